#!/usr/bin/env python3
"""Writes a big uncompressed RGB TIFF, as a scanner or a panorama tool would.

Usage: big_tiff.py OUTPUT MEGABYTES

10000 pixels wide, as many rows as make about MEGABYTES million bytes, in
strips of 16 rows of random pixels (a shifted or lost byte shows), little-
endian, with its directory at the end. No description: give it one with
exiftool, as another program would.
"""

import os
import struct
import sys


def main():
    path, megabytes = sys.argv[1], int(sys.argv[2])
    width = 10000
    height = max(16, megabytes * 1000 * 1000 // (width * 3))
    rows_per_strip = 16
    strips = (height + rows_per_strip - 1) // rows_per_strip

    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 0))
        offsets, counts = [], []

        for strip in range(strips):
            rows = min(rows_per_strip, height - strip * rows_per_strip)
            offsets.append(f.tell())
            counts.append(width * 3 * rows)
            f.write(os.urandom(width * 3 * rows))

        if f.tell() % 2:
            f.write(b"\0")

        bits_at = f.tell()
        f.write(struct.pack("<3H", 8, 8, 8))
        offsets_at = f.tell()
        f.write(struct.pack("<%dI" % strips, *offsets))
        counts_at = f.tell()
        f.write(struct.pack("<%dI" % strips, *counts))
        resolution_at = f.tell()
        f.write(struct.pack("<2I", 300, 1))

        # (tag, type, count, value or offset); type 3 is SHORT, 4 LONG, 5 RATIONAL
        entries = sorted([
            (256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_at), (259, 3, 1, 1),
            (262, 3, 1, 2), (273, 4, strips, offsets_at), (277, 3, 1, 3), (278, 4, 1, rows_per_strip),
            (279, 4, strips, counts_at), (282, 5, 1, resolution_at), (283, 5, 1, resolution_at),
            (284, 3, 1, 1), (296, 3, 1, 2)])

        ifd_at = f.tell()
        f.write(struct.pack("<H", len(entries)))

        for tag, kind, count, value in entries:
            if kind == 3 and count == 1:
                f.write(struct.pack("<HHIHH", tag, kind, count, value, 0))
            else:
                f.write(struct.pack("<HHII", tag, kind, count, value))

        f.write(struct.pack("<I", 0))
        f.seek(4)
        f.write(struct.pack("<I", ifd_at))


if __name__ == "__main__":
    main()
