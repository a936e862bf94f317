#!/usr/bin/env bash
# Fills a folder with seeds for the quick reader's fuzz target: the first
# 64 KiB of every JPEG among the camera samples (their Exif blocks, maker
# notes, XMP and ICC segments), and of copies that exiftool described and
# stripped of maker notes and XMP, which the quick reader settles itself.
#
#   tests/fuzz-scan/make-seeds.sh CAMERA_SAMPLES_FOLDER SEED_FOLDER
set -euo pipefail

samples="$1"
seeds="$2"
rm -rf "$seeds"
mkdir -p "$seeds/plain"

i=0
while IFS= read -r -d '' file; do
    if [ "$(head -c 2 "$file" | od -An -tx1 | tr -d ' ')" = "ffd8" ]; then
        head -c 65536 "$file" > "$seeds/sample-$i"
        cp "$file" "$seeds/plain/$i.jpg"
        i=$((i + 1))
    fi
done < <(find "$samples" -type f -print0 | sort -z)

if command -v exiftool > /dev/null; then
    exiftool -q -q -m -overwrite_original -MakerNotes:all= -XMP:all= -Photoshop:all= \
        -ImageDescription='OLYMPUS DIGITAL CAMERA' "$seeds/plain" > /dev/null 2>&1 || true
    for file in "$seeds"/plain/*.jpg; do
        head -c 65536 "$file" > "$seeds/plain-$(basename "$file" .jpg)"
    done
fi

rm -rf "$seeds/plain"
