#!/usr/bin/env bash
# Benchmarks Lintwick against the exiv2 command-line tool and exiftool and
# prints a table. Installs what is missing (exiftool among it), builds, and
# makes its own corpus from copies of the camera samples.
#
#   bench/run.sh [SCAN_FILES] [REMOVE_FILES] [APP_SCAN_FILES]
#
# Defaults: 10000 files for the scans, 2000 for the removals, 100000 for the
# application's scan (hard links to the scan corpus, so that it costs no disk).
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
journal_bench="$build_dir/bench/lintwick-journal-bench"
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
# With its undo journal (each file's record flushed before the file changes),
# kept out of the user's own journal.
lintwick_remove() { "$cli" remove --journal "$work/undo.journal" "$1"; }

echo "Building the corpora in $work ..." >&2
make_corpus "$work/scan" "$scan_files"
make_corpus "$work/remove-source" "$remove_files"
cat "$work"/scan/*/* > /dev/null # warm the page cache

rate() { echo "$1 $2" | awk '{ printf "%.0f", $1 / $2 }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $2 / $1 }'; }

echo "Scanning ($scan_files files, best of $runs) ..." >&2
t_lintwick_scan=$(best_time lintwick_scan "$work/scan")
t_exiv2_scan=$(best_time exiv2_scan "$work/scan")
t_exiftool_scan=$(best_time exiftool_scan "$work/scan")

echo "Removing ($remove_files files, fresh copies, best of $runs) ..." >&2
t_lintwick_remove=$(removal_time lintwick_remove)
t_exiv2_remove=$(removal_time exiv2_remove)
t_exiftool_remove=$(removal_time exiftool_remove)

echo "Restoring the removal ($remove_files files, best of $runs) ..." >&2
t_lintwick_restore=""
for _ in $(seq "$runs"); do
    rm -rf "$work/remove" "$work/restore.journal"
    cp -r "$work/remove-source" "$work/remove"
    "$cli" remove --journal "$work/restore.journal" "$work/remove" > /dev/null 2>&1 || true
    sync
    start=$(now)
    "$cli" restore --journal "$work/restore.journal" > /dev/null 2>&1 || true
    end=$(now)
    t_lintwick_restore=$(echo "$start $end ${t_lintwick_restore:-999999}" | awk '{ t = $2 - $1; print (t < $3 ? t : $3) }')
done
restored_identical=$(cd "$work/remove-source" && find . -type f -exec sha256sum {} + | sort | (cd "$work/remove" && sha256sum -c --quiet - > /dev/null 2>&1) && echo yes || echo no)

echo "The undo journal's costs ..." >&2
journal_lines=$("$journal_bench" "$work/remove-source" "$work/bench.journal")

echo "The application's scan ($app_files files) ..." >&2
links=0
while [ "$links" -lt "$app_files" ]; do
    cp -al "$work/scan" "$work/app/copy$((links / scan_files))" 2>/dev/null || { mkdir -p "$work/app"; continue; }
    links=$((links + scan_files))
done
app_line=$("$scan_bench" "$work/app")

cat <<TABLE

Lintwick benchmark, $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m)

| task | tool | seconds | files/s | Lintwick's rate / tool's |
|---|---|---|---|---|
| scan $scan_files files | lintwick-cli scan | $t_lintwick_scan | $(rate "$scan_files" "$t_lintwick_scan") | 1.00 |
| scan $scan_files files | exiv2 -Pv | $t_exiv2_scan | $(rate "$scan_files" "$t_exiv2_scan") | $(ratio "$t_lintwick_scan" "$t_exiv2_scan") |
| scan $scan_files files | exiftool -if | $t_exiftool_scan | $(rate "$scan_files" "$t_exiftool_scan") | $(ratio "$t_lintwick_scan" "$t_exiftool_scan") |
| remove from $remove_files files | lintwick-cli remove | $t_lintwick_remove | $(rate "$remove_files" "$t_lintwick_remove") | 1.00 |
| remove from $remove_files files | exiv2 -M del | $t_exiv2_remove | $(rate "$remove_files" "$t_exiv2_remove") | $(ratio "$t_lintwick_remove" "$t_exiv2_remove") |
| remove from $remove_files files | exiftool | $t_exiftool_remove | $(rate "$remove_files" "$t_exiftool_remove") | $(ratio "$t_lintwick_remove" "$t_exiftool_remove") |

Restore of that removal with lintwick-cli restore: $t_lintwick_restore s ($(rate "$remove_files" "$t_lintwick_restore") files/s); every file byte-identical afterwards: $restored_identical

The undo journal (lintwick-journal-bench on the removal corpus):
$journal_lines

The application's scan of $app_files files: $app_line
TABLE
