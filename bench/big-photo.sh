#!/usr/bin/env bash
# Removing the description from one big photo: lintwick-cli remove against the
# exiv2 tool, on fresh copies of one generated uncompressed RGB TIFF that
# carries a description. For each run: wall time and peak memory
# (/usr/bin/time -v), whether the file reads as before without the tag (exiv2
# and exiftool as readers), whether its pixel bytes are the same, and how many
# bytes changed. The same on an XFS image in a loop file, where copies are
# reflinks, when the machine allows loop mounts. lintwick-cli restore, the
# undo of its removal, is timed the same way. Then lintwick-cli is killed
# with SIGKILL at several moments of its run: the photo must be whole, old or
# new, and no temporary file may be left after the next run.
#
#   [RUNS=3] bench/big-photo.sh [MEGABYTES]     (default 300)
#
# Prints every run, the disappointing ones too. Needs root for the loop mount
# (skipped otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes="${1:-300}"
runs="${RUNS:-3}"
description="A big scan of a panorama, described by the scanner"

scripts/setup.sh
build_dir="${LINTWICK_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build_dir" --target lintwick-cli lintwick-copy-bench --parallel "$(nproc)" > /dev/null
cli="$(pwd)/$build_dir/cli/lintwick-cli"
copy_bench="$(pwd)/$build_dir/bench/lintwick-copy-bench"

work="$(mktemp -d /tmp/lintwick-big-XXXXXX)"
xfs_mount="$work/xfs"
cleanup()
{
    if mountpoint -q "$xfs_mount" 2>/dev/null; then umount "$xfs_mount" || umount -l "$xfs_mount"; fi
    rm -rf "$work"
}
trap cleanup EXIT

#------------------------------------------------------------------------------
# The photo: random pixels (a shifted or lost byte shows) in strips of 16
# rows, written by the tests' generator; exiftool then adds the description.
echo "Making a ${megabytes} MB TIFF in $work ..." >&2
/usr/bin/python3 -B tests/metadata/big_tiff.py "$work/source.tif" "$megabytes"
exiftool -q -overwrite_original -ImageDescription="$description" "$work/source.tif"
source_size=$(stat -c %s "$work/source.tif")
[ "$(exiv2 -q -K Exif.Image.ImageDescription -Pv "$work/source.tif")" = "$description" ]

# What every result must read as: the source's metadata without the tag.
exiv2_dump() { exiv2 -q -pa "$1" 2>/dev/null | grep -v '^Exif.Image.ImageDescription ' || true; }
exiftool_dump() { exiftool -a -G1 -s -n -x ImageDescription -x System:all -x File:all "$1" 2>/dev/null; }
pixel_digest() # the bytes of every strip, in strip order
{
    local offsets counts
    offsets=$(exiv2 -q -K Exif.Image.StripOffsets -Pv "$1")
    counts=$(exiv2 -q -K Exif.Image.StripByteCounts -Pv "$1")
    /usr/bin/python3 - "$1" "$offsets" "$counts" <<'PYTHON'
import hashlib, sys
digest = hashlib.sha256()
with open(sys.argv[1], "rb") as f:
    for offset, count in zip(map(int, sys.argv[2].split()), map(int, sys.argv[3].split())):
        f.seek(offset)
        digest.update(f.read(count))
print(digest.hexdigest())
PYTHON
}
exiv2_dump "$work/source.tif" > "$work/expected.exiv2"
exiftool_dump "$work/source.tif" > "$work/expected.exiftool"
expected_pixels=$(pixel_digest "$work/source.tif")
source_sum=$(sha256sum < "$work/source.tif")

#------------------------------------------------------------------------------
# The commands measured, each given the photo's path as its last argument.
lintwick_remove=("$cli" remove)
exiv2_remove=(exiv2 -q -M"del Exif.Image.ImageDescription")
exiv2_remove_and_sync=(sh -c 'exiv2 -q -M"del Exif.Image.ImageDescription" "$1" && sync "$1"' exiv2-and-sync)

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# One run of a command on a fresh copy in folder; prints a table row.
measure() # label folder command...
{
    local label="$1" folder="$2"
    shift 2
    local photo="$folder/photo.tif"
    rm -f "$photo"
    cp "$work/source.tif" "$photo"
    sync
    local status=0
    /usr/bin/time -v -o "$work/time.txt" "$@" "$photo" > "$work/out.txt" 2>&1 || status=$?
    local seconds peak
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time.txt")
    peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")

    local reads="yes" pixels="same" changed
    if [ "$status" -ne 0 ]; then reads="exit $status: $(head -c 120 "$work/out.txt" | tr '\n' ' ')"; fi
    [ -z "$(exiv2 -q -K Exif.Image.ImageDescription -Pv "$photo" 2>/dev/null)" ] || reads="no: the tag is still there"
    if ! diff <(exiv2_dump "$photo") "$work/expected.exiv2" > "$work/diff.txt"; then
        reads="no: exiv2 reads other metadata"
        notes+=("$label, exiv2 reads (< after, > before): $(grep '^[<>]' "$work/diff.txt" | head -4 | cut -c 1-90 | tr -s ' ' | tr '\n' ';')")
    fi
    if ! diff <(exiftool_dump "$photo") "$work/expected.exiftool" > "$work/diff.txt"; then
        reads="${reads/yes/no: exiftool reads other metadata}"
        notes+=("$label, exiftool reads (< after, > before): $(grep '^[<>]' "$work/diff.txt" | head -4 | cut -c 1-90 | tr -s ' ' | tr '\n' ';')")
    fi
    [ "$(pixel_digest "$photo")" = "$expected_pixels" ] || pixels="DIFFERENT"
    if [ "$(stat -c %s "$photo")" = "$source_size" ]; then
        changed=$({ cmp -l "$work/source.tif" "$photo" || true; } | wc -l)
    else
        changed="size $(stat -c %s "$photo")"
    fi
    echo "| $label | $seconds | $(mib "$peak") | $reads | $pixels | $changed |"
}

# One restore on a fresh copy whose description lintwick-cli removed (not
# timed), with a journal of its own; prints a table row.
measure_restore() # folder
{
    local photo="$1/photo.tif" journal="$work/restore-journal"
    rm -f "$photo" "$journal"
    cp "$work/source.tif" "$photo"
    "$cli" remove --journal "$journal" "$photo" > /dev/null
    sync
    local status=0
    /usr/bin/time -v -o "$work/time.txt" "$cli" restore --journal "$journal" "$photo" > "$work/out.txt" 2>&1 || status=$?
    local seconds peak result="byte for byte the original"
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time.txt")
    peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    [ "$(sha256sum < "$photo")" = "$source_sum" ] || result="NOT the original"
    if [ "$status" -ne 0 ]; then result="exit $status: $(head -c 120 "$work/out.txt" | tr '\n' ' ')"; fi
    echo "| lintwick-cli restore (undo of its removal) | $seconds | $(mib "$peak") | $result | | |"
}

table() # title folder
{
    local title="$1" folder="$2"
    echo
    echo "$title: one ${source_size}-byte TIFF, fresh copy for each run, $runs runs each"
    echo
    echo "| tool | seconds | peak MiB | reads as before without the tag | pixel bytes | bytes changed |"
    echo "|---|---|---|---|---|---|"
    notes=()
    for _ in $(seq "$runs"); do measure "lintwick-cli remove" "$folder" "${lintwick_remove[@]}"; done
    for _ in $(seq "$runs"); do measure_restore "$folder"; done
    for _ in $(seq "$runs"); do measure "exiv2 -M\"del ...\" (in place)" "$folder" "${exiv2_remove[@]}"; done
    for _ in $(seq "$runs"); do measure "exiv2 -M\"del ...\", then sync of the file" "$folder" "${exiv2_remove_and_sync[@]}"; done
    rm -f "$folder/photo.tif"

    # The steps of the patched copy alone, with each way of copying.
    cp "$work/source.tif" "$folder/steps.tif"
    sync
    echo
    echo "| copy made by | copy s | patch s | fsync s | check s |"
    echo "|---|---|---|---|---|"
    for method in "" kernel streamed; do
        for _ in $(seq "$runs"); do
            "$copy_bench" "$folder/steps.tif" $method | awk -F'\t' '{ printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5 }'
        done
    done
    rm -f "$folder/steps.tif"

    if [ ${#notes[@]} -gt 0 ]; then
        echo
        printf '%s\n' "${notes[@]}" | sort -u | sed 's/^/- /'
    fi
}

echo "Removing on $(df --output=fstype "$work" | tail -1) ..." >&2
table "$(df --output=fstype "$work" | tail -1) ($(df --output=source "$work" | tail -1))" "$work"

#------------------------------------------------------------------------------
xfs_ready=no
if command -v mkfs.xfs > /dev/null && [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$xfs_mount"
    truncate -s "$((source_size * 3 / 1048576 + 400))M" "$work/xfs.img"
    if mkfs.xfs -q -m reflink=1 "$work/xfs.img" > /dev/null 2>&1 && mount -o loop "$work/xfs.img" "$xfs_mount" 2> /dev/null; then
        xfs_ready=yes
    fi
fi

if [ "$xfs_ready" = yes ]; then
    echo "Removing on XFS with reflinks ..." >&2
    table "XFS with reflinks, in a loop file on the same disk" "$xfs_mount"
else
    echo
    echo "No XFS with reflinks: mkfs.xfs missing, not root, or loop mounts refused here."
fi

#------------------------------------------------------------------------------
# SIGKILL at several moments of a run, spread over the time one run takes;
# the next run must finish the job and leave no temporary file.
echo "Killing lintwick-cli during its run ..." >&2
cp "$work/source.tif" "$work/reference.tif"
sync
started=$(date +%s.%N)
"${lintwick_remove[@]}" "$work/reference.tif" > /dev/null
run_seconds=$(echo "$started $(date +%s.%N)" | awk '{ print $2 - $1 }')
removed_sum=$(sha256sum < "$work/reference.tif")
rm -f "$work/reference.tif"

mkdir -p "$work/kill"
photo="$work/kill/photo.tif"
echo
echo "lintwick-cli remove killed (SIGKILL) after a delay (one whole run took $run_seconds s), then run again"
echo
echo "| killed after | photo after the kill | temporary files after the kill | after the next run | temporary files after it |"
echo "|---|---|---|---|---|"
for fraction in 0.02 0.1 0.25 0.4 0.55 0.7 0.85 1.0; do
    delay=$(echo "$run_seconds $fraction" | awk '{ printf "%.2f", $1 * $2 }')
    rm -f "$work"/kill/.photo* "$photo"
    cp "$work/source.tif" "$photo"
    sync
    "$cli" remove "$photo" > /dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true

    state_of()
    {
        case "$(sha256sum < "$photo")" in
            "$source_sum") echo "old, whole" ;;
            "$removed_sum") echo "new, whole" ;;
            *) echo "DAMAGED" ;;
        esac
    }
    after_kill=$(state_of)
    leftovers_after_kill=$(find "$work/kill" -name '.photo.tif.lintwick-*' | wc -l)
    "$cli" remove "$photo" > /dev/null 2>&1 || true
    after_next=$(state_of)
    leftovers_after_next=$(find "$work/kill" -name '.photo.tif.lintwick-*' | wc -l)
    echo "| ${delay} s | $after_kill | $leftovers_after_kill | $after_next | $leftovers_after_next |"
done

echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), $(uname -r); exiv2 $(exiv2 --version | head -1 | awk '{ print $2 }')"
