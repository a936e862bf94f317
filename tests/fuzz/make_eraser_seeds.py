#!/usr/bin/env python3
"""Writes the eraser fuzz target's seed files into a fresh folder.

Usage: make_eraser_seeds.py CORPUS_FOLDER OUTPUT_FOLDER [MAX_BYTES]

Seeds are every image of CORPUS_FOLDER/camera-samples and CORPUS_FOLDER/formats,
a described copy of each container sample (tests/metadata/
described_formats.py) and small described PNGs whose Exif sits in each kind of
chunk exiv2 reads it from, and the inputs in eraser-found/ beside this script
(ones the fuzzer once found exiv2 reading differently after an erasure, so
that every run checks them again), each cut to its first MAX_BYTES bytes (65536 unless
given): where the Exif lies near the start, as in JPEG, a cut file still
leads the fuzzer to it, and small inputs keep each run short.
"""

import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def png_chunks(data):
    pos, chunks = 8, []
    while pos + 12 <= len(data):
        length, = struct.unpack(">I", data[pos:pos + 4])
        chunks.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]))
        pos += 12 + length
    return chunks


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_described_pngs(folder):
    """exiv2 writes the Exif as a zTXt raw profile and the XMP as iTXt; the
    same profile as tEXt and as iTXt, and exiftool's eXIf chunk, follow."""
    from PIL import Image

    described = folder / "zTXt.png"
    Image.new("RGB", (8, 8), (200, 120, 40)).save(described)
    subprocess.run(["exiv2", "-q", "-M", "set Exif.Image.ImageDescription OLYMPUS DIGITAL CAMERA",
                    "-M", "set Exif.Image.Make Acme",
                    "-M", "set Xmp.dc.description lang=x-default OLYMPUS DIGITAL CAMERA", str(described)], check=True)
    data = described.read_bytes()

    for kind, fields in ((b"tEXt", b""), (b"iTXt", b"\0\0\0\0")):
        out = data[:8]
        for chunk_kind, body in png_chunks(data):
            if chunk_kind == b"zTXt" and body.startswith(b"Raw profile type exif"):
                keyword, _, rest = body.partition(b"\0")
                chunk_kind, body = kind, keyword + b"\0" + fields + zlib.decompress(rest[1:])
            out += png_chunk(chunk_kind, body)
        (folder / (kind.decode() + ".png")).write_bytes(out)

    exif_chunk = folder / "eXIf.png"
    Image.new("RGB", (8, 8), (40, 120, 200)).save(exif_chunk)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-IFD0:ImageDescription=OLYMPUS DIGITAL CAMERA",
                    "-XMP-dc:Description=OLYMPUS DIGITAL CAMERA", str(exif_chunk)], check=True)


def main():
    corpus, output = Path(sys.argv[1]), Path(sys.argv[2])
    max_bytes = int(sys.argv[3]) if len(sys.argv) > 3 else 65536

    shutil.rmtree(output, ignore_errors=True)
    output.mkdir(parents=True)

    def add(path, name):
        with open(path, "rb") as source:
            (output / name).write_bytes(source.read(max_bytes))

    for folder in ("camera-samples", "formats"):
        for path in sorted((corpus / folder).rglob("*")):
            if path.is_file() and path.suffix != ".md" and path.name != "README":
                add(path, folder + "-" + "-".join(path.relative_to(corpus / folder).parts))

    with tempfile.TemporaryDirectory() as described:
        subprocess.run([sys.executable, "-B", str(HERE.parent / "metadata" / "described_formats.py"),
                        str(corpus / "formats"), described], check=True, stdout=subprocess.DEVNULL)
        for path in sorted(Path(described).iterdir()):
            add(path, "described-" + path.name)

    with tempfile.TemporaryDirectory() as pngs:
        write_described_pngs(Path(pngs))
        for path in sorted(Path(pngs).iterdir()):
            add(path, "png-" + path.name)

    for path in sorted((HERE / "eraser-found").iterdir()):
        add(path, "found-" + path.name)

    print(len(list(output.iterdir())), "seeds in", output)


if __name__ == "__main__":
    main()
