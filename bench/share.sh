#!/usr/bin/env bash
# Lintwick on a model of a photo share on a LAN: bench/slow-share.c, a
# pass-through FUSE file system that waits SHARE_DELAY_US (1000: 1 ms) before
# it answers each request, and answers them side by side. Its listings give
# no file types, as FUSE and some NFS servers do. Needs root (to mount it and
# to drop the page cache). Prints a table of every run.
#
#   bench/share.sh [FILES]
#
# FILES (default 1880) copies of the camera samples' JPEGs. Every run is cold:
# the share is mounted again and the page cache dropped before it. Timed,
# SHARE_RUNS times each (default 3), taking turns:
# - the scan: lintwick-cli scan; the exiv2 tool on N cores
#   (find | xargs -P N -n 128 exiv2 -K ... -Pv); opening, reading the first
#   4 KiB of and closing every file on 64 threads (lintwick-head-read-bench,
#   which lists a folder on the thread that opened it);
# - the removal from the described copies among them, a fresh copy of those
#   on the share for every run: lintwick-cli remove (its undo journal on the
#   local disk) against find | xargs -P N -n B exiv2 -M'del ...', where B
#   spreads the files over the N processes (at most 128 each);
# - lintwick-cli restore of the removal it made, checked byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."

files="${1:-1880}"
runs="${SHARE_RUNS:-3}"
delay="${SHARE_DELAY_US:-1000}"
cores="$(nproc)"

if [ "$(id -u)" -ne 0 ]; then
    echo "bench/share.sh needs root: it mounts a FUSE file system and drops the page cache." >&2
    exit 1
fi

build_dir="${LINTWICK_BUILD_DIR:-build}"
cli="$(pwd)/$build_dir/cli/lintwick-cli"
head_bench="$(pwd)/$build_dir/bench/lintwick-head-read-bench"
share_bin="$(pwd)/$build_dir/bench/slow-share"
samples="$(cd ../shared/corpus/camera-samples && pwd)"

# shellcheck disable=SC2046
cc -O2 -Wall -o "$share_bin" bench/slow-share.c $(pkg-config --cflags --libs fuse3)

work="$(mktemp -d /tmp/lintwick-share-XXXXXX)"
mounted=""
cleanup()
{
    [ -n "$mounted" ] && umount "$work/mnt" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mapfile -t jpegs < <(find "$samples" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
described=()
for file in "${jpegs[@]}"; do
    [ -n "$(exiv2 -q -K Exif.Image.ImageDescription -Pv "$file" 2>/dev/null)" ] && described+=("$file")
done

# make_corpus; the script runs in the repository's folder (see above).
source bench/corpus.sh

mkdir -p "$work/source" "$work/mnt"
make_corpus "$work/source/scan" "$files" "${jpegs[@]}"
# The removal's files: as many as the scan corpus holds described copies.
remove_files=$("$cli" scan "$work/source/scan" | wc -l)
make_corpus "$work/remove-source" "$remove_files" "${described[@]}"

unmount() { if [ -n "$mounted" ]; then umount "$work/mnt"; mounted=""; fi; }
# Mounted afresh, with the page cache dropped: nothing of the share cached.
cold_mount()
{
    unmount
    sync
    echo 3 > /proc/sys/vm/drop_caches
    "$share_bin" --delay-us "$delay" "$work/source" "$work/mnt" -o allow_other,default_permissions
    mounted=yes
}

timed() # command... -> "wall cpu"
{
    local TIMEFORMAT='%R %U %S'
    { time { "$@" > /dev/null 2>&1 || true; }; } 2>&1 | awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}

lintwick_scan() { "$cli" scan "$work/mnt/scan"; }
exiv2_scan() { find "$work/mnt/scan" -type f -print0 | xargs -0 -P "$cores" -n 128 exiv2 -q -K Exif.Image.ImageDescription -Pv; }
head_read() { "$head_bench" --threads 64 --bytes 4096 "$work/mnt/scan"; }

batch=$(( (remove_files + cores - 1) / cores ))
[ "$batch" -gt 128 ] && batch=128
fresh_removal_copy() { rm -rf "$work/source/remove"; cp -r "$work/remove-source" "$work/source/remove"; sync; }
lintwick_remove() { "$cli" remove --journal "$work/undo.journal" "$work/mnt/remove"; }
exiv2_remove() { find "$work/mnt/remove" -type f -print0 | xargs -0 -P "$cores" -n "$batch" exiv2 -q -M'del Exif.Image.ImageDescription'; }
lintwick_restore() { "$cli" restore --journal "$work/undo.journal"; }

declare -A best
rows=()
note() # task tool "wall cpu"
{
    local wall cpu
    read -r wall cpu <<< "$3"
    rows+=("| $1 | $2 | $wall | $cpu |")
    if [ -z "${best[$1 $2]:-}" ] || awk -v a="$wall" -v b="${best[$1 $2]}" 'BEGIN { exit !(a < b) }'; then
        best[$1 $2]=$wall
    fi
}

load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
scan_task="scan $files camera JPEGs"
remove_task="remove from $remove_files described JPEGs"
restored_identical=yes

for round in $(seq "$runs"); do
    echo "Round $round of $runs on the share ..." >&2
    for scanner in lintwick_scan exiv2_scan head_read; do
        cold_mount
        note "$scan_task" "$scanner" "$(timed "$scanner")"
    done

    for remover in lintwick_remove exiv2_remove; do
        unmount
        rm -f "$work/undo.journal"
        fresh_removal_copy
        cold_mount
        note "$remove_task" "$remover" "$(timed "$remover")"
    done

    # The restore of lintwick-cli's removal: make it, then restore it cold.
    unmount
    rm -f "$work/undo.journal"
    fresh_removal_copy
    cold_mount
    lintwick_remove > /dev/null
    left=$("$cli" scan "$work/mnt/remove" | wc -l)
    [ "$left" -eq 0 ] || echo "warning: lintwick-cli left $left descriptions on the share" >&2
    cold_mount
    note "restore of that removal" lintwick_restore "$(timed lintwick_restore)"
    (cd "$work/remove-source" && find . -type f -exec sha256sum {} + | sort) > "$work/before.sums"
    (cd "$work/mnt/remove" && sha256sum -c --quiet "$work/before.sums" > /dev/null 2>&1) || restored_identical=no
done
unmount

ratio() { echo "$1 $2" | awk '{ printf "%.2f", $2 / $1 }'; }

cat <<TABLE

Lintwick on the share (bench/slow-share.c, ${delay} µs before each answer), $(date -u +%Y-%m-%d), $cores cores, cold every run, load average before $load_before, after $(cut -d ' ' -f 1-3 /proc/loadavg)

| task | tool | seconds | CPU seconds |
|---|---|---|---|
$(printf '%s\n' "${rows[@]}")

Best runs: scan, lintwick-cli ${best[$scan_task lintwick_scan]} s, \`xargs -P $cores -n 128 exiv2\` ${best[$scan_task exiv2_scan]} s ($(ratio "${best[$scan_task lintwick_scan]}" "${best[$scan_task exiv2_scan]}")×), open-read-close on 64 threads ${best[$scan_task head_read]} s (lintwick-cli takes $(ratio "${best[$scan_task head_read]}" "${best[$scan_task lintwick_scan]}")× its time); removal, lintwick-cli ${best[$remove_task lintwick_remove]} s, \`xargs -P $cores -n $batch exiv2 -M del\` ${best[$remove_task exiv2_remove]} s ($(ratio "${best[$remove_task lintwick_remove]}" "${best[$remove_task exiv2_remove]}")×); restore ${best[restore of that removal lintwick_restore]} s, every file byte-identical afterwards: $restored_identical
TABLE
