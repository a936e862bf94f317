#!/usr/bin/env python3
"""Writes one described file per container into a folder.

Usage: described_formats.py FORMATS_FOLDER OUTPUT_FOLDER

FORMATS_FOLDER holds one small sample per container (../shared/corpus/formats).
Each copy is given a description by exiftool, as another program would, then
checked to read back with the exiv2 tool; what fails is reported and left out.
Three samples need a hand first:
  - CanonRaw.cr3: the sample's preview box keeps the original preview's length
    while its data was cut to a placeholder, and exiv2 refuses a box longer
    than its parent; the length is set to what is there.
  - QuickTime.heic: exiv2 0.27 finds no item in it, for two habits of its
    BMFF reader. It reads an iinf box's item count as 16 bits, while this one
    is version 2 with a 32-bit count: the box is rewritten as version 0 (two
    bytes shorter, the offsets after it follow). And it reads an 18-byte item
    location's base offset only, while exiftool places the new Exif item at
    extent offset N with base offset 0: the same bytes are given as base
    offset N and extent offset 0, as the sample's own items are.
  - an AVIF is the HEIF with its brands changed: exiv2 reads both alike.
The JPEG XL sample with Brotli-compressed (brob) Exif is copied unchanged as
brotli-exif.jxl: exiv2 0.27 does not read brob boxes.
Prints one line per file written: NAME<TAB>container.
"""

import shutil
import struct
import subprocess
import sys
from pathlib import Path

DESCRIPTION = "Written by another program"


def describe(path, *options):
    # -m: the stubs' image data is cut short, which exiftool minds only a little.
    subprocess.run(["exiftool", "-q", "-q", "-m", "-overwrite_original", *options,
                    "-ImageDescription=" + DESCRIPTION, str(path)], check=True)


def exiv2_description(path):
    result = subprocess.run(["exiv2", "-q", "-K", "Exif.Image.ImageDescription", "-Pv", str(path)],
                            capture_output=True, text=True)
    return result.stdout.strip()


def boxes(data, start, end):
    """(offset, type, size) of each ISO BMFF box in data[start:end]."""
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
        if size < 8 or start + size > end:
            return
        yield start, kind, size
        start += size


def repair_canon_preview(data):
    canon_preview = bytes.fromhex("eaf42b5e1c984b88b9fbb7dc406e4d16")
    for start, kind, size in boxes(data, 0, len(data)):
        if kind == b"uuid" and data[start + 8:start + 24] == canon_preview:
            preview = start + 24 + 8
            if data[preview + 4:preview + 8] == b"PRVW":
                struct.pack_into(">I", data, preview, start + size - preview)
    return data


def item_locations(data):
    """Offsets of the (base offset, extent offset) fields of every item of
    the iloc boxes laid out as exiftool writes them here: version 0, 4-byte
    offsets, lengths and base offsets, one extent an item."""
    for start, kind, size in boxes(data, 0, len(data)):
        if kind != b"meta":
            continue
        for child, child_kind, _ in boxes(data, start + 12, start + size):
            if child_kind != b"iloc" or data[child + 8] != 0 or data[child + 12:child + 14] != b"\x44\x40":
                continue
            for i in range(struct.unpack(">H", data[child + 14:child + 16])[0]):
                item = child + 16 + 18 * i
                if struct.unpack(">H", data[item + 8:item + 10])[0] == 1:
                    yield item + 4, item + 10


def repair_item_info(data):
    for start, kind, size in boxes(data, 0, len(data)):
        if kind != b"meta":
            continue
        for child, child_kind, child_size in boxes(data, start + 12, start + size):
            if child_kind != b"iinf" or data[child + 8] == 0:
                continue
            count_at = child + 12
            count = struct.unpack(">I", data[count_at:count_at + 4])[0]
            for base, extent in item_locations(data):
                for field in (base, extent):
                    value = struct.unpack(">I", data[field:field + 4])[0]
                    if value > count_at:
                        struct.pack_into(">I", data, field, value - 2)
            struct.pack_into(">I", data, start, size - 2)
            struct.pack_into(">I", data, child, child_size - 2)
            return data[:child + 8] + b"\0\0\0\0" + struct.pack(">H", count) + data[count_at + 4:]
    return data


def repair_item_offsets(data):
    for base, extent in item_locations(data):
        if struct.unpack(">I", data[base:base + 4])[0] == 0:
            data[base:base + 4] = data[extent:extent + 4]
            data[extent:extent + 4] = b"\0\0\0\0"
    return data


def as_avif(data):
    if data[4:8] == b"ftyp":
        size = struct.unpack(">I", data[0:4])[0]
        data[8:12] = b"avif"
        for at in range(16, size, 4):
            data[at:at + 4] = b"avif" if data[at:at + 4] in (b"mif1", b"heic") else data[at:at + 4]
    return data


def rewrite(path, repair):
    path.write_bytes(bytes(repair(bytearray(path.read_bytes()))))


def main():
    formats, output = Path(sys.argv[1]), Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)

    def copy(sample, name):
        target = output / name
        shutil.copyfile(formats / sample, target)
        target.chmod(0o644)
        return target

    made = {}

    for sample, name, container in [
        ("FujiFilm.raf", "fujifilm.raf", "RAF, the embedded JPEG"),
        ("Panasonic.rw2", "panasonic.rw2", "RW2, the preview in its TIFF variant"),
        ("Minolta.mrw", "minolta.mrw", "MRW, the TTW block"),
        ("Photoshop.psd", "photoshop.psd", "Photoshop, image resource 0x0422"),
        ("Jpeg2000.jp2", "jpeg2000.jp2", "JPEG 2000, the Exif uuid box"),
        ("JXL2.jxl", "container.jxl", "JPEG XL, an Exif box after brob boxes"),
        ("CanonRaw.cr2", "canon.cr2", "CR2"),
        ("Nikon.nef", "nikon.nef", "NEF"),
        ("DNG.dng", "adobe.dng", "DNG"),
    ]:
        describe(copy(sample, name))
        made[name] = container

    describe(copy("JXL.jxl", "wrapped.jxl"))
    made["wrapped.jxl"] = "JPEG XL, a bare codestream exiftool wraps with an Exif box"

    cr3 = copy("CanonRaw.cr3", "canon.cr3")
    rewrite(cr3, repair_canon_preview)
    describe(cr3)
    made["canon.cr3"] = "CR3, the CMT1 box in Canon's uuid box"

    heic = copy("QuickTime.heic", "quicktime.heic")
    describe(heic)
    rewrite(heic, repair_item_info)
    rewrite(heic, repair_item_offsets)
    made["quicktime.heic"] = "HEIF, the Exif item through iloc"

    avif = output / "quicktime.avif"
    avif.write_bytes(bytes(as_avif(bytearray(heic.read_bytes()))))
    made["quicktime.avif"] = "AVIF, the Exif item through iloc"

    # exiv2's own sidecar, extracted by the exiv2 tool.
    source = copy("FujiFilm.raf", "sidecar.raf")
    describe(source)
    subprocess.run(["exiv2", "-q", "-f", "ex", str(source)], check=True)
    source.unlink()
    made["sidecar.exv"] = "exiv2's .exv"

    for name, container in made.items():
        if exiv2_description(output / name) == DESCRIPTION:
            print(name + "\t" + container)
        else:
            print("exiv2 does not read the description of " + name, file=sys.stderr)
            (output / name).unlink()

    copy("JXL2.jxl", "brotli-exif.jxl")
    print("brotli-exif.jxl\tJPEG XL, Exif only in a Brotli-compressed brob box")


if __name__ == "__main__":
    main()
