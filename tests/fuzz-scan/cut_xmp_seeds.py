#!/usr/bin/env python3
"""Fills a folder with seeds for the XMP caption reader's fuzz target: the
XMP packet of every JPEG among the samples (the first APP1 segment with the
XMP signature), and the hand-made packets of another folder.

    tests/fuzz-scan/cut_xmp_seeds.py SAMPLES_FOLDER HAND_MADE_FOLDER SEED_FOLDER
"""
import pathlib
import shutil
import struct
import sys

SIGNATURE = b"http://ns.adobe.com/xap/1.0/\0"


def xmp_packet(data):
    """The packet of the first XMP segment before the image data, if any."""
    if data[:2] != b"\xff\xd8":
        return None
    position = 2
    while position + 4 <= len(data) and data[position] == 0xFF:
        marker = data[position + 1]
        if marker == 0xDA or marker == 0xD9:
            return None
        (length,) = struct.unpack(">H", data[position + 2:position + 4])
        segment = data[position + 4:position + 2 + length]
        if marker == 0xE1 and segment.startswith(SIGNATURE):
            return segment[len(SIGNATURE):]
        position += 2 + length
    return None


def main():
    samples, hand_made, seeds = (pathlib.Path(p) for p in sys.argv[1:4])
    shutil.rmtree(seeds, ignore_errors=True)
    seeds.mkdir(parents=True)
    for number, path in enumerate(sorted(p for p in samples.rglob("*") if p.is_file())):
        packet = xmp_packet(path.read_bytes())
        if packet:
            (seeds / f"sample-{number}.xmp").write_bytes(packet)
    for path in sorted(hand_made.iterdir()):
        shutil.copyfile(path, seeds / f"hand-{path.name}")


main()
