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
# 4 KiB and closing it, with nothing parsed (lintwick-head-read-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

scan_files="${1:-10000}"
remove_files="${2:-2000}"
app_files="${3:-100000}"
runs=3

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

# Best of $runs timings of a command, the page cache dropped before each.
best_cold_time() # command...
{
    local best=""
    for _ in $(seq "$runs"); do
        drop_caches
        local start end
        start=$(now)
        "$@" > /dev/null 2>&1 || true
        end=$(now)
        best=$(echo "$start $end ${best:-999999}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
    done
    echo "$best"
}

# The physical limit: open, read the first 4 KiB, close. Prints seconds.
head_read() # threads
{
    "$head_bench" --threads "$1" --bytes 4096 "$work/scan" | awk '{ for (i = 1; i < NF; ++i) if ($i == "seconds") print $(i + 1) }'
}

best_head_read() # threads cold|warm
{
    local best=""
    for _ in $(seq "$runs"); do
        [ "$2" = cold ] && drop_caches
        local t
        t=$(head_read "$1")
        best=$(echo "$t ${best:-999999}" | awk '{ print ($1 < $2 ? $1 : $2) }')
    done
    echo "$best"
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

echo "Scanning ($scan_files files, warm, best of $runs) ..." >&2
t_lintwick_scan=$(best_time lintwick_scan "$work/scan")
t_exiv2_scan=$(best_time exiv2_scan "$work/scan")
t_exiftool_scan=$(best_time exiftool_scan "$work/scan")
t_head_warm_1=$(best_head_read 1 warm)
t_head_warm_n=$(best_head_read "$io_threads" warm)

cold_rows=""
if can_drop_caches; then
    echo "Scanning ($scan_files files, cold: page cache dropped before each run, best of $runs) ..." >&2
    t_lintwick_cold=$(best_cold_time lintwick_scan "$work/scan")
    t_exiv2_cold=$(best_cold_time exiv2_scan "$work/scan")
    t_head_cold_1=$(best_head_read 1 cold)
    t_head_cold_n=$(best_head_read "$io_threads" cold)
    cold_rows="| scan $scan_files files, cold | lintwick-cli scan | $t_lintwick_cold | $(rate "$scan_files" "$t_lintwick_cold") | 1.00 |
| scan $scan_files files, cold | exiv2 -Pv | $t_exiv2_cold | $(rate "$scan_files" "$t_exiv2_cold") | $(ratio "$t_lintwick_cold" "$t_exiv2_cold") |
| limit, cold | open, read 4 KiB, close; 1 thread | $t_head_cold_1 | $(rate "$scan_files" "$t_head_cold_1") | $(ratio "$t_lintwick_cold" "$t_head_cold_1") |
| limit, cold | the same, $io_threads threads | $t_head_cold_n | $(rate "$scan_files" "$t_head_cold_n") | $(ratio "$t_lintwick_cold" "$t_head_cold_n") |"
else
    echo "Not root: no cold scans (dropping the page cache needs root)." >&2
    cold_rows="| scan $scan_files files, cold | (not measured: needs root) | | | |"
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

| task | tool | seconds | files/s | Lintwick's rate / tool's |
|---|---|---|---|---|
| scan $scan_files files, warm | lintwick-cli scan | $t_lintwick_scan | $(rate "$scan_files" "$t_lintwick_scan") | 1.00 |
| scan $scan_files files, warm | exiv2 -Pv | $t_exiv2_scan | $(rate "$scan_files" "$t_exiv2_scan") | $(ratio "$t_lintwick_scan" "$t_exiv2_scan") |
| scan $scan_files files, warm | exiftool -if | $t_exiftool_scan | $(rate "$scan_files" "$t_exiftool_scan") | $(ratio "$t_lintwick_scan" "$t_exiftool_scan") |
| limit, warm | open, read 4 KiB, close; 1 thread | $t_head_warm_1 | $(rate "$scan_files" "$t_head_warm_1") | $(ratio "$t_lintwick_scan" "$t_head_warm_1") |
| limit, warm | the same, $io_threads threads | $t_head_warm_n | $(rate "$scan_files" "$t_head_warm_n") | $(ratio "$t_lintwick_scan" "$t_head_warm_n") |
$cold_rows
| remove from $remove_files files | lintwick-cli remove | $t_lintwick_remove | $(rate "$remove_files" "$t_lintwick_remove") | 1.00 |
| remove from $remove_files files | exiv2 -M del | $t_exiv2_remove | $(rate "$remove_files" "$t_exiv2_remove") | $(ratio "$t_lintwick_remove" "$t_exiv2_remove") |
| remove from $remove_files files | exiftool | $t_exiftool_remove | $(rate "$remove_files" "$t_exiftool_remove") | $(ratio "$t_lintwick_remove" "$t_exiftool_remove") |

The application's scan of $app_files files: $app_line
TABLE
