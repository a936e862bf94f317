#!/usr/bin/env bash
# Benchmarks Lintwick against the exiv2 command-line tool and exiftool and
# prints a table. Installs what is missing (exiftool and hyperfine among it),
# builds, and makes its own corpora from copies of the camera samples.
#
#   bench/run.sh [SCAN_FILES] [REMOVE_FILES] [APP_SCAN_FILES] [APP_REMOVE_FILES] [MAKER_NOTE_FILES]
#
# Defaults: 10000 files for the scans; 1350 described files for the
# removals (the 27 samples that carry a description, 50 times each); 100000
# files for the application's scan (copies of the samples below 256 kB, some
# 8 GB); 10000 described files for the application's removal
# (copies of the described samples below 256 kB, so that they take 0.8 GB,
# not 3 GB); 5400 files for the library where every file carries a
# description and a maker note (copies of the described samples that have
# one).
#
# Every tool gets the same work: the removal corpus holds only files with a
# description, so each tool rewrites each file, and hyperfine gives each run
# a fresh copy of it (--prepare, not timed). Times are hyperfine's mean and
# fastest of the runs. lintwick-cli writes its undo journal (each file's
# record flushed before the file changes) to a journal of the benchmark's own.
#
# Scans are also raced warm (page cache filled) and, when run as root, cold
# (the page cache dropped before every run), every tool on the same files in
# the same run, beside the physical limit: opening each file, reading its
# first 4 KiB and closing it, with nothing parsed (lintwick-head-read-bench).
# The scanners take turns, round after round, so that a machine busy with
# other work slows them alike; each reports its best round, and the CPU time
# of it. The warm race is run on the scan corpus and on the maker-note
# library. lintwick-cli's scan is also timed at 1,000 files (copies of two of the
# scan corpus's folders) and on the application's corpus, with its peak memory.
#
# The exiv2 tool and exiftool also run on every core, as a user types it
# (find | xargs -0 -P N -n 128 ...; for a removal the batches are made
# smaller, so that its files spread over the N processes), beside their runs
# on one. A scaling table then times lintwick-cli's scan and removal and the
# exiv2 tool's on 1, 2, 4, 8 and N cores (taskset), every run printed, with
# the open-read-close limit on as many threads and cores beside the scan, and
# each one's speed-up over one core set against 0.6 times the cores. When
# run as root, bench/share.sh follows: the same tools on a model of a network
# share (SHARE=0 leaves it out).
#
# BENCH_CPUS=0,1 bench/run.sh runs everything (every tool, and the
# benchmark's own steps) on those CPUs only, as on a machine with that many
# cores: Lintwick reads and writes on one thread per core it may use, the
# exiv2 tool and exiftool on one.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${BENCH_CPUS:-}" ] && [ -z "${BENCH_PINNED:-}" ]; then
    export BENCH_PINNED=1
    exec taskset -c "$BENCH_CPUS" "$0" "$@"
fi

scan_files="${1:-10000}"
remove_files="${2:-1350}"
app_files="${3:-100000}"
app_remove_files="${4:-10000}"
maker_note_files="${5:-5400}"
runs="${BENCH_RUNS:-5}"
scan_runs=5

scripts/setup.sh
scripts/build.sh -DLINTWICK_BUILD_TESTS=ON > /dev/null

build_dir="${LINTWICK_BUILD_DIR:-build}"
cli="$(pwd)/$build_dir/cli/lintwick-cli"
scan_bench="$(pwd)/$build_dir/bench/lintwick-scan-bench"
removal_bench="$(pwd)/$build_dir/bench/lintwick-removal-bench"
journal_bench="$(pwd)/$build_dir/bench/lintwick-journal-bench"
head_bench="$(pwd)/$build_dir/bench/lintwick-head-read-bench"
io_threads=16 # the scan's header prefetcher (scanning/HeaderPrefetcher.h)
cores="$(nproc)"
remove_batch=$(( (remove_files + cores - 1) / cores ))
[ "$remove_batch" -gt 128 ] && remove_batch=128
samples="$(cd ../shared/corpus/camera-samples && pwd)"

work="$(mktemp -d /tmp/lintwick-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

mapfile -t all_samples < <(find "$samples" -type f ! -name '*.md' ! -name README | sort)
# The samples that carry a description, as exiv2 reads them.
described_samples=()
small_samples=() # below 256 KiB
small_described_samples=()
maker_note_samples=() # described, and with a maker note
for file in "${all_samples[@]}"; do
    [ "$(stat -c %s "$file")" -lt 262144 ] && small_samples+=("$file")
    if [ -n "$(exiv2 -q -K Exif.Image.ImageDescription -Pv "$file" 2>/dev/null)" ]; then
        described_samples+=("$file")
        [ "$(stat -c %s "$file")" -lt 262144 ] && small_described_samples+=("$file")
        [ -n "$(exiv2 -q -K Exif.Photo.MakerNote -Pk "$file" 2>/dev/null)" ] && maker_note_samples+=("$file")
    fi
done

# make_corpus; the script runs in the repository's folder (see above).
source bench/corpus.sh

echo "Building the corpora in $work ..." >&2
make_corpus "$work/scan" "$scan_files" "${all_samples[@]}"
make_corpus "$work/remove-source" "$remove_files" "${described_samples[@]}"
make_corpus "$work/maker-notes" "$maker_note_files" "${maker_note_samples[@]}"
cat "$work"/scan/*/* "$work"/maker-notes/*/* > /dev/null # warm the page cache

fresh_copy="rm -rf $work/remove && cp -r $work/remove-source $work/remove && sync"

# hyperfine's mean and fastest time of each command, as "mean min" lines.
measure() # json-file [hyperfine options and commands...]
{
    local json="$1"
    shift
    # --ignore-failure: the exiv2 tool exits with 1 for files without the key.
    hyperfine --style basic --ignore-failure --runs "$runs" --export-json "$json" "$@" > /dev/null 2>&1
    /usr/bin/python3 -c '
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    print("%.3f %.3f" % (result["mean"], result["min"]))' "$json"
}

echo "Scanning ($scan_files files, $runs runs each) ..." >&2
mapfile -t scan_times < <(measure "$work/scan.json" --warmup 1 \
    "'$cli' scan '$work/scan'" \
    "find '$work/scan' -type f -print0 | xargs -0 -n 2000 exiv2 -q -K Exif.Image.ImageDescription -Pv" \
    "exiftool -r -q -q -if '\$ImageDescription' -ImageDescription '$work/scan'" \
    "find '$work/scan' -type f -print0 | xargs -0 -P $cores -n 128 exiv2 -q -K Exif.Image.ImageDescription -Pv" \
    "find '$work/scan' -type f -print0 | xargs -0 -P $cores -n 128 exiftool -q -q -if '\$ImageDescription' -ImageDescription")

# Dropping the page cache needs root; without it only warm races are run.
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
race() # warm|cold corpus-folder scanner...
{
    local mode="$1" corpus="$2" wall cpu key
    shift 2
    for _ in $(seq "$scan_runs"); do
        for scanner in "$@"; do
            [ "$mode" = cold ] && drop_caches
            read -r wall cpu < <(timed "$scanner" "$corpus")
            key="$mode $corpus $scanner"
            if [ -z "${best_wall[$key]:-}" ] || awk -v a="$wall" -v b="${best_wall[$key]}" 'BEGIN { exit !(a < b) }'; then
                best_wall[$key]=$wall
                best_cpu[$key]=$cpu
            fi
        done
    done
}

rate() { echo "$1 $2" | awk '{ printf "%.0f", $1 / $2 }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $2 / $1 }'; }

# One table row of a scanner's best round, against lintwick-cli's.
race_row() # warm|cold scanner label [corpus-folder files task]
{
    local corpus="${4:-$work/scan}" files="${5:-$scan_files}" task="${6:-scan $scan_files files}"
    local wall="${best_wall[$1 $corpus $2]}" reference="${best_wall[$1 $corpus lintwick_scan]}"
    echo "| $task, $1 | $3 | $wall | ${best_cpu[$1 $corpus $2]} | $(rate "$files" "$wall") | $(ratio "$reference" "$wall") |"
}

exiv2_scan() { find "$1" -type f -print0 | xargs -0 -n 2000 exiv2 -q -K Exif.Image.ImageDescription -Pv; }
exiv2_scan_parallel() { find "$1" -type f -print0 | xargs -0 -P "$cores" -n 128 exiv2 -q -K Exif.Image.ImageDescription -Pv; }
lintwick_scan() { "$cli" scan "$1"; }
head_read_one() { "$head_bench" --threads 1 --bytes 4096 "$1"; }
head_read_many() { "$head_bench" --threads "$io_threads" --bytes 4096 "$1"; }

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "Racing the scans ($scan_files files, warm, best of $scan_runs rounds) ..." >&2
race warm "$work/scan" lintwick_scan exiv2_scan exiv2_scan_parallel head_read_one head_read_many

echo "Racing the scans of the maker-note library ($maker_note_files files, warm, best of $scan_runs rounds) ..." >&2
race warm "$work/maker-notes" lintwick_scan exiv2_scan exiv2_scan_parallel
maker_note_task="scan $maker_note_files described files with maker notes"
maker_note_rows="$(race_row warm lintwick_scan "lintwick-cli scan" "$work/maker-notes" "$maker_note_files" "$maker_note_task")
$(race_row warm exiv2_scan "exiv2 -Pv" "$work/maker-notes" "$maker_note_files" "$maker_note_task")
$(race_row warm exiv2_scan_parallel "xargs -P $cores -n 128 exiv2 -Pv" "$work/maker-notes" "$maker_note_files" "$maker_note_task")"

if can_drop_caches; then
    echo "Racing the scans ($scan_files files, cold: page cache dropped before each scan, best of $scan_runs rounds) ..." >&2
    race cold "$work/scan" lintwick_scan exiv2_scan exiv2_scan_parallel head_read_one head_read_many
    cold_rows="$(race_row cold lintwick_scan "lintwick-cli scan")
$(race_row cold exiv2_scan "exiv2 -Pv")
$(race_row cold exiv2_scan_parallel "xargs -P $cores -n 128 exiv2 -Pv")
$(race_row cold head_read_one "limit: open, read 4 KiB, close; 1 thread")
$(race_row cold head_read_many "limit: the same, $io_threads threads")"
    cat "$work"/scan/*/* > /dev/null # warm the page cache again
else
    echo "Not root: no cold scans (dropping the page cache needs root)." >&2
    cold_rows="| scan $scan_files files, cold | (not measured: needs root) | | | | |"
fi

load_after_scans=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "Removing ($remove_files described files, a fresh copy for each run, $runs runs each) ..." >&2
mapfile -t remove_times < <(measure "$work/remove.json" --prepare "$fresh_copy" \
    "'$cli' remove --journal '$work/undo.journal' '$work/remove'" \
    "find '$work/remove' -type f -print0 | xargs -0 -n 2000 exiv2 -q -M'del Exif.Image.ImageDescription'" \
    "exiftool -r -q -q -overwrite_original -ImageDescription= '$work/remove'" \
    "find '$work/remove' -type f -print0 | xargs -0 -P $cores -n $remove_batch exiv2 -q -M'del Exif.Image.ImageDescription'" \
    "find '$work/remove' -type f -print0 | xargs -0 -P $cores -n $remove_batch exiftool -q -q -overwrite_original -ImageDescription=")

# Every tool must have done the work: no description left.
eval "$fresh_copy"
"$cli" remove --journal "$work/restore.journal" "$work/remove" > /dev/null
left=$("$cli" scan "$work/remove" | wc -l)
[ "$left" -eq 0 ] || echo "warning: lintwick-cli left $left descriptions" >&2

# The restore of that removal, once: a second restore would find nothing to do.
echo "Restoring the removal ($remove_files files) ..." >&2
sync
restore_start=$(date +%s.%N)
"$cli" restore --journal "$work/restore.journal" > /dev/null 2>&1 || true
restore_end=$(date +%s.%N)
t_restore=$(echo "$restore_start $restore_end" | awk '{ printf "%.2f", $2 - $1 }')
restored_identical=$(cd "$work/remove-source" && find . -type f -exec sha256sum {} + | sort \
    | (cd "$work/remove" && sha256sum -c --quiet - > /dev/null 2>&1) && echo yes || echo no)

echo "The undo journal's costs ..." >&2
journal_lines=$("$journal_bench" "$work/remove-source" "$work/bench.journal")

echo "The application's scan ($app_files files) ..." >&2
# Distinct files, not hard links: the walk reads each file once, by device
# and inode. Copies of the samples below 256 KiB keep the corpus near 8 GB.
base_files=$(( app_files < scan_files ? app_files : scan_files ))
make_corpus "$work/app/copy0" "$base_files" "${small_samples[@]}"
links=$base_files
while [ "$links" -lt "$app_files" ]; do
    cp -r "$work/app/copy0" "$work/app/copy$((links / base_files))"
    links=$((links + base_files))
done
app_scan_line=$("$scan_bench" "$work/app")

# lintwick-cli scan at 1,000 files and at the application's count: the best
# of three runs each, warm, with the peak memory of the larger one.
echo "lintwick-cli scan at 1000 and $links files ..." >&2
mkdir -p "$work/small"
cp -r "$work/scan/d0" "$work/scan/d1" "$work/small/"
small_files=$(find "$work/small" -type f | wc -l)
scaled_scan() # folder -> "seconds peak-KiB" of the best of three runs
{
    local best="" best_rss=0 seconds rss
    for _ in 1 2 3; do
        read -r seconds rss < <(/usr/bin/time -f '%e %M' "$cli" scan "$1" 2>&1 > /dev/null | tail -1)
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds
        fi
        [ "$rss" -gt "$best_rss" ] && best_rss=$rss
    done
    echo "$best $best_rss"
}
read -r small_seconds small_rss < <(scaled_scan "$work/small")
read -r large_seconds large_rss < <(scaled_scan "$work/app")
scaling_line="$small_files files in $small_seconds s ($(rate "$small_files" "$small_seconds") files/s, peak $((small_rss / 1024)) MiB); $links files in $large_seconds s ($(rate "$links" "$large_seconds") files/s, peak $((large_rss / 1024)) MiB)"
rm -rf "$work/app" "$work/small"

echo "The application's removal ($app_remove_files described files) ..." >&2
make_corpus "$work/app-remove" "$app_remove_files" "${small_described_samples[@]}"
sync
app_remove_line=$("$removal_bench" "$work/app-remove")

# The scaling table: each tool on the first C cores, every run printed
# ("wall/CPU" seconds). Scans warm, three runs each; removals once each,
# on a fresh copy of the removal corpus.
scaling_rows=""
if [ -z "${BENCH_CPUS:-}" ]; then
    echo "The scaling table (1, 2, 4, 8 and $cores cores) ..." >&2
    counts=(1 2 4 8 "$cores")
    scaling_runs() # cores prepare-or-empty runs command...
    {
        local c="$1" prepare="$2" n="$3" out="" wall cpu
        shift 3
        for _ in $(seq "$n"); do
            [ -n "$prepare" ] && eval "$prepare"
            read -r wall cpu < <(timed taskset -c "0-$((c - 1))" "$@")
            out="$out $wall/$(printf '%.2f' "$cpu")"
        done
        echo "${out# }"
    }
    fastest() { echo "$1" | tr ' ' '\n' | cut -d/ -f1 | sort -g | head -1; } # of scaling_runs' output
    header="| work | tool |"; rule="|---|---|"
    for c in "${counts[@]}"; do header="$header $c |"; rule="$rule---|"; done
    line_scan_lw="| scan $scan_files files, warm | lintwick-cli scan |"
    line_scan_limit="| scan $scan_files files, warm | limit: open, read 4 KiB, close; C threads |"
    line_scan_ex="| scan $scan_files files, warm | xargs -P C -n 128 exiv2 -Pv |"
    speedups=""
    line_rm_lw="| remove from $remove_files described files | lintwick-cli remove |"
    line_rm_ex="| remove from $remove_files described files | xargs -P C exiv2 -M del |"
    for c in "${counts[@]}"; do
        runs_lw=$(scaling_runs "$c" "" 3 "$cli" scan "$work/scan")
        runs_limit=$(scaling_runs "$c" "" 3 "$head_bench" --threads "$c" --bytes 4096 "$work/scan")
        line_scan_lw="$line_scan_lw $runs_lw |"
        line_scan_limit="$line_scan_limit $runs_limit |"
        read -r best_lw best_limit < <(echo "$(fastest "$runs_lw") $(fastest "$runs_limit")")
        if [ "$c" -eq 1 ]; then
            one_lw=$best_lw; one_limit=$best_limit
        else
            speedups="$speedups; $c: $(ratio "$best_lw" "$one_lw")× (limit $(ratio "$best_limit" "$one_limit")×, 0.6·$c = $(echo "$c" | awk '{ printf "%.1f", 0.6 * $1 }')×; $(ratio "$best_limit" "$best_lw") times the limit's time)"
        fi
        line_scan_ex="$line_scan_ex $(scaling_runs "$c" "" 3 bash -c "find '$work/scan' -type f -print0 | xargs -0 -P $c -n 128 exiv2 -q -K Exif.Image.ImageDescription -Pv") |"
        line_rm_lw="$line_rm_lw $(scaling_runs "$c" "rm -f '$work/scaling.journal'; $fresh_copy" 1 "$cli" remove --journal "$work/scaling.journal" "$work/remove") |"
        rm_batch=$(( (remove_files + c - 1) / c )); [ "$rm_batch" -gt 128 ] && rm_batch=128
        line_rm_ex="$line_rm_ex $(scaling_runs "$c" "$fresh_copy" 1 bash -c "find '$work/remove' -type f -print0 | xargs -0 -P $c -n $rm_batch exiv2 -q -M'del Exif.Image.ImageDescription'") |"
    done
    scaling_rows="$header
$rule
$line_scan_lw
$line_scan_limit
$line_scan_ex
$line_rm_lw
$line_rm_ex

The warm scan on C cores against one core, best runs, beside the same for the open-read-close limit on C threads (the file system's own scaling), and 0.6·C: ${speedups#; }"
fi
load_after_scaling=$(cut -d ' ' -f 1-3 /proc/loadavg)

# System calls per file (strace -f -c, every thread): the total and the
# calls made most, each per file.
syscalls_per_file() # files command...
{
    local files="$1"
    shift
    strace -f -c -o "$work/strace.txt" "$@" > /dev/null 2>&1 || true
    local table="$work/strace.txt" total top
    total=$(awk '/^-+ / { section++; next } section == 2 && $NF == "total" { print $4 }' "$table")
    top=$(awk '/^-+ / { section++; next } section == 1 && NF >= 5 { print $4, $NF }' "$table" \
        | sort -k1,1nr | head -8 | awk -v files="$files" '{ printf " %s %.2f", $2, $1 / files }')
    echo "$total $files" | awk -v top="$top" '{ printf "%.1f a file:%s\n", $1 / $2, top }'
}
echo "System calls per file ..." >&2
scan_syscalls=$(syscalls_per_file "$scan_files" "$cli" scan "$work/scan")
eval "$fresh_copy"
remove_syscalls=$(syscalls_per_file "$remove_files" "$cli" remove --journal "$work/strace.journal" "$work/remove")

row() # task tool "mean min" files baseline-mean
{
    local task="$1" tool="$2" times="$3" files="$4" baseline="$5"
    echo "$times $files $baseline" | awk -v task="$task" -v tool="$tool" \
        '{ printf "| %s | %s | %.2f | %.2f | %.0f | %.2f |\n", task, tool, $1, $2, $3 / $1, $1 / $4 }'
}

lw_scan_mean=$(echo "${scan_times[0]}" | cut -d' ' -f1)
lw_remove_mean=$(echo "${remove_times[0]}" | cut -d' ' -f1)

cat <<TABLE

Lintwick benchmark, $(date -u +%Y-%m-%d), $(nproc) cores${BENCH_CPUS:+ (CPUs $BENCH_CPUS of $(nproc --all))}, $(uname -m), load average $(cut -d' ' -f1-3 /proc/loadavg)

| task | tool | mean s | fastest s | files/s (mean) | tool's time / Lintwick's |
|---|---|---|---|---|---|
$(row "scan $scan_files files" "lintwick-cli scan" "${scan_times[0]}" "$scan_files" "$lw_scan_mean")
$(row "scan $scan_files files" "exiv2 -Pv" "${scan_times[1]}" "$scan_files" "$lw_scan_mean")
$(row "scan $scan_files files" "exiftool -if" "${scan_times[2]}" "$scan_files" "$lw_scan_mean")
$(row "scan $scan_files files" "xargs -P $cores -n 128 exiv2 -Pv" "${scan_times[3]}" "$scan_files" "$lw_scan_mean")
$(row "scan $scan_files files" "xargs -P $cores -n 128 exiftool -if" "${scan_times[4]}" "$scan_files" "$lw_scan_mean")
$(row "remove from $remove_files described files" "lintwick-cli remove" "${remove_times[0]}" "$remove_files" "$lw_remove_mean")
$(row "remove from $remove_files described files" "exiv2 -M del" "${remove_times[1]}" "$remove_files" "$lw_remove_mean")
$(row "remove from $remove_files described files" "exiftool" "${remove_times[2]}" "$remove_files" "$lw_remove_mean")
$(row "remove from $remove_files described files" "xargs -P $cores -n $remove_batch exiv2 -M del" "${remove_times[3]}" "$remove_files" "$lw_remove_mean")
$(row "remove from $remove_files described files" "xargs -P $cores -n $remove_batch exiftool" "${remove_times[4]}" "$remove_files" "$lw_remove_mean")

The scans raced round after round (load average before: $load_before; after: $load_after_scans):

| task | tool | seconds | CPU seconds | files/s | Lintwick's rate / tool's |
|---|---|---|---|---|---|
$(race_row warm lintwick_scan "lintwick-cli scan")
$(race_row warm exiv2_scan "exiv2 -Pv")
$(race_row warm exiv2_scan_parallel "xargs -P $cores -n 128 exiv2 -Pv")
$(race_row warm head_read_one "limit: open, read 4 KiB, close; 1 thread")
$(race_row warm head_read_many "limit: the same, $io_threads threads")
$cold_rows
$maker_note_rows

lintwick-cli scan, warm, best of three runs each: $scaling_line

System calls (strace -f -c): lintwick-cli scan of the $scan_files files, $scan_syscalls; lintwick-cli remove of the $remove_files described files, $remove_syscalls

Restore of that removal with lintwick-cli restore (one run): $t_restore s; every file byte-identical afterwards: $restored_identical

The undo journal (lintwick-journal-bench on the removal corpus):
$journal_lines

The application's scan of $app_files files: $app_scan_line
The application's removal of $app_remove_files described files: $app_remove_line

Scaling: each tool on the first C cores (taskset), every run as wall/CPU seconds (load average after: $load_after_scaling):

$scaling_rows
TABLE

if [ "$(id -u)" -eq 0 ] && [ "${SHARE:-1}" != 0 ]; then
    bench/share.sh
fi
