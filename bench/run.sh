#!/usr/bin/env bash
# Benchmarks Lintwick against the exiv2 command-line tool and exiftool and
# prints a table. Installs what is missing (exiftool among it), builds, and
# makes its own corpus from copies of the camera samples.
#
#   bench/run.sh [SCAN_FILES] [REMOVE_FILES] [APP_SCAN_FILES]
#
# Defaults: 10000 files for the scans, 2000 for the removals, 100000 for the
# application's scan (hard links to the scan corpus, so that it costs no disk).
#
# Scans are timed warm (page cache filled) and, when run as root, cold (the
# page cache dropped before every run), every tool on the same files in the
# same run, beside the physical limit: opening each file, reading its first
# 4 KiB and closing it, with nothing parsed (lintwick-head-read-bench). The
# scanners take turns, round after round, so that a machine busy with other
# work slows them alike; each reports its best round, and the CPU time of it.
set -euo pipefail
cd "$(dirname "$0")/.."

scan_files="${1:-10000}"
remove_files="${2:-2000}"
app_files="${3:-100000}"
runs=3
scan_runs=5

scripts/setup.sh
scripts/build.sh -DLINTWICK_BUILD_TESTS=ON > /dev/null

build_dir="${LINTWICK_BUILD_DIR:-build}"
cli="$build_dir/cli/lintwick-cli"
scan_bench="$build_dir/bench/lintwick-scan-bench"
head_bench="$build_dir/bench/lintwick-head-read-bench"
io_threads=16 # the scan's header prefetcher (scanning/HeaderPrefetcher.h)
samples="$(cd ../shared/corpus/camera-samples && pwd)"

work="$(mktemp -d /tmp/lintwick-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(find "$samples" -type f | sort)

# Copies of the samples, cycled, in folders of 500.
make_corpus() # folder count
{
    local folder="$1" count="$2" i=0
    while [ "$i" -lt "$count" ]; do
        local sub="$folder/d$((i / 500))"
        mkdir -p "$sub"
        local source="${sources[$((i % ${#sources[@]}))]}"
        cp "$source" "$sub/$i-$(basename "$source")"
        i=$((i + 1))
    done
    chmod -R u+w "$folder"
}

now() { date +%s.%N; }

# Best of $runs timings of a command, in seconds.
best_time() # command...
{
    local best=""
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        "$@" > /dev/null 2>&1 || true
        end=$(now)
        best=$(echo "$start $end ${best:-999999}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
    done
    echo "$best"
}

# Dropping the page cache needs root; without it only warm figures are taken.
can_drop_caches() { [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# Runs a command; prints its wall-clock seconds and the CPU seconds (user and
# system) of it and its children.
timed() # command...
{
    local TIMEFORMAT='%R %U %S'
    { time { "$@" > /dev/null 2>&1 || true; }; } 2>&1 | awk '{ print $1, $2 + $3 }'
}

declare -A best_wall best_cpu

# $scan_runs rounds in which every scanner scans the corpus once, with the
# page cache dropped before each scan when cold; keeps each one's best round.
race() # warm|cold scanner...
{
    local mode="$1" wall cpu key
    shift
    for _ in $(seq "$scan_runs"); do
        for scanner in "$@"; do
            [ "$mode" = cold ] && drop_caches
            read -r wall cpu < <(timed "$scanner" "$work/scan")
            key="$mode $scanner"
            if [ -z "${best_wall[$key]:-}" ] || awk -v a="$wall" -v b="${best_wall[$key]}" 'BEGIN { exit !(a < b) }'; then
                best_wall[$key]=$wall
                best_cpu[$key]=$cpu
            fi
        done
    done
}

# One table row of a scanner's best round, against lintwick-cli's.
race_row() # warm|cold scanner label
{
    local wall="${best_wall[$1 $2]}" reference="${best_wall[$1 lintwick_scan]}"
    echo "| scan $scan_files files, $1 | $3 | $wall | ${best_cpu[$1 $2]} | $(rate "$scan_files" "$wall") | $(ratio "$reference" "$wall") |"
}

# One timing of a command on a fresh copy of the removal corpus.
removal_time() # command... (the corpus folder is appended)
{
    local best=""
    for _ in $(seq "$runs"); do
        rm -rf "$work/remove"
        cp -r "$work/remove-source" "$work/remove"
        sync
        local start end
        start=$(now)
        "$@" "$work/remove" > /dev/null 2>&1 || true
        end=$(now)
        best=$(echo "$start $end ${best:-999999}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
    done
    echo "$best"
}

exiv2_scan() { find "$1" -type f -print0 | xargs -0 -n 2000 exiv2 -q -K Exif.Image.ImageDescription -Pv; }
exiftool_scan() { exiftool -r -q -q -if '$ImageDescription' -ImageDescription "$1"; }
lintwick_scan() { "$cli" scan "$1"; }
head_read_one() { "$head_bench" --threads 1 --bytes 4096 "$1"; }
head_read_many() { "$head_bench" --threads "$io_threads" --bytes 4096 "$1"; }

exiv2_remove() { find "$1" -type f -print0 | xargs -0 -n 2000 exiv2 -q -M"del Exif.Image.ImageDescription"; }
exiftool_remove() { exiftool -r -q -q -overwrite_original -ImageDescription= "$1"; }
lintwick_remove() { "$cli" remove "$1"; }

echo "Building the corpora in $work ..." >&2
make_corpus "$work/scan" "$scan_files"
make_corpus "$work/remove-source" "$remove_files"
cat "$work"/scan/*/* > /dev/null # warm the page cache

rate() { echo "$1 $2" | awk '{ printf "%.0f", $1 / $2 }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $2 / $1 }'; }

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "Scanning ($scan_files files, warm, best of $scan_runs rounds) ..." >&2
race warm lintwick_scan exiv2_scan head_read_one head_read_many
t_exiftool_scan=$(best_time exiftool_scan "$work/scan")

if can_drop_caches; then
    echo "Scanning ($scan_files files, cold: page cache dropped before each scan, best of $scan_runs rounds) ..." >&2
    race cold lintwick_scan exiv2_scan head_read_one head_read_many
    cold_rows="$(race_row cold lintwick_scan "lintwick-cli scan")
$(race_row cold exiv2_scan "exiv2 -Pv")
$(race_row cold head_read_one "limit: open, read 4 KiB, close; 1 thread")
$(race_row cold head_read_many "limit: the same, $io_threads threads")"
else
    echo "Not root: no cold scans (dropping the page cache needs root)." >&2
    cold_rows="| scan $scan_files files, cold | (not measured: needs root) | | | | |"
fi

load_after_scans=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "Removing ($remove_files files, fresh copies, best of $runs) ..." >&2
t_lintwick_remove=$(removal_time lintwick_remove)
t_exiv2_remove=$(removal_time exiv2_remove)
t_exiftool_remove=$(removal_time exiftool_remove)

echo "The application's scan ($app_files files) ..." >&2
links=0
while [ "$links" -lt "$app_files" ]; do
    cp -al "$work/scan" "$work/app/copy$((links / scan_files))" 2>/dev/null || { mkdir -p "$work/app"; continue; }
    links=$((links + scan_files))
done
app_line=$("$scan_bench" "$work/app")

cat <<TABLE

Lintwick benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m)
Load average before the scans: $load_before; after them: $load_after_scans

| task | tool | seconds | CPU seconds | files/s | Lintwick's rate / tool's |
|---|---|---|---|---|---|
$(race_row warm lintwick_scan "lintwick-cli scan")
$(race_row warm exiv2_scan "exiv2 -Pv")
| scan $scan_files files, warm | exiftool -if | $t_exiftool_scan | | $(rate "$scan_files" "$t_exiftool_scan") | $(ratio "${best_wall[warm lintwick_scan]}" "$t_exiftool_scan") |
$(race_row warm head_read_one "limit: open, read 4 KiB, close; 1 thread")
$(race_row warm head_read_many "limit: the same, $io_threads threads")
$cold_rows

| task | tool | seconds | files/s | Lintwick's rate / tool's |
|---|---|---|---|---|
| remove from $remove_files files | lintwick-cli remove | $t_lintwick_remove | $(rate "$remove_files" "$t_lintwick_remove") | 1.00 |
| remove from $remove_files files | exiv2 -M del | $t_exiv2_remove | $(rate "$remove_files" "$t_exiv2_remove") | $(ratio "$t_lintwick_remove" "$t_exiv2_remove") |
| remove from $remove_files files | exiftool | $t_exiftool_remove | $(rate "$remove_files" "$t_exiftool_remove") | $(ratio "$t_lintwick_remove" "$t_exiftool_remove") |

The application's scan of $app_files files: $app_line
TABLE
