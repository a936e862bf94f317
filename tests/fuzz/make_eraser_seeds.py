#!/usr/bin/env python3
"""Writes the eraser fuzz target's seed files into a fresh folder.

Usage: make_eraser_seeds.py CORPUS_FOLDER OUTPUT_FOLDER [MAX_BYTES]

Seeds are every image of CORPUS_FOLDER/camera-samples and CORPUS_FOLDER/formats
and a described copy of each container sample (tests/metadata/
described_formats.py), each cut to its first MAX_BYTES bytes (65536 unless
given): where the Exif lies near the start, as in JPEG, a cut file still
leads the fuzzer to it, and small inputs keep each run short.
"""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent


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

    print(len(list(output.iterdir())), "seeds in", output)


if __name__ == "__main__":
    main()
