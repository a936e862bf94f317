#!/usr/bin/env python3
"""Writes many small photos of several containers, each with its own caption
in Exif, in XMP dc:description and, for the JPEGs, in IPTC.

Usage: mixed_xmp_photos.py FORMATS_FOLDER CAMERA_SAMPLES_FOLDER OUTPUT_FOLDER COUNT

One template per kind is described by exiftool with the caption
"Caption 000000" (and XMP xmp:CreatorTool, so that its packet declares the XMP
basic namespace under the prefix "xmp"); Photoshop's BlueSquare sample keeps
its own packet, which declares that namespace as "xap", and gets its number
in place of the word "XMPFiles" that starts its caption. The COUNT copies take
turns over the kinds, and each copy's caption carries its own number, written
over the template's bytes (same length, so nothing else in the file moves).

Prints one line per file: NAME<TAB>CAPTION<TAB>PLACES, where PLACES is "xmp"
or "xmp,iptc": the copies of the caption that exiv2 reads besides Exif.
"""

import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "metadata"))
import described_formats  # noqa: E402

TEMPLATE_CAPTION = "Caption 000000"


def describe(path, *extra):
    subprocess.run(["exiftool", "-q", "-q", "-m", "-overwrite_original",
                    "-ImageDescription=" + TEMPLATE_CAPTION, "-XMP-dc:Description=" + TEMPLATE_CAPTION,
                    "-XMP-xmp:CreatorTool=Lintwick test", *extra, str(path)], check=True)


def main():
    formats, samples, output, count = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]), int(sys.argv[4])
    templates = output / ".templates"
    templates.mkdir(parents=True, exist_ok=True)

    def copy(source, name):
        target = templates / name
        shutil.copyfile(source, target)
        target.chmod(0o644)
        return target

    avif = copy(formats / "QuickTime.heic", "avif.avif")
    describe(avif)
    for repair in (described_formats.repair_item_info, described_formats.repair_item_offsets, described_formats.as_avif):
        described_formats.rewrite(avif, repair)

    container_jxl = copy(formats / "JXL2.jxl", "container.jxl")
    describe(container_jxl)
    wrapped_jxl = copy(formats / "JXL.jxl", "wrapped.jxl")
    describe(wrapped_jxl)
    tiff = copy(samples / "tiff" / "Jobagent.tiff", "tiff.tiff")
    describe(tiff)
    jpeg = copy(samples / "jpg" / "Konica_Minolta_DiMAGE_Z3.jpg", "jpeg.jpg")
    describe(jpeg, "-IPTC:Caption-Abstract=" + TEMPLATE_CAPTION)
    older_jpeg = copy(samples / "jpg" / "xmp" / "BlueSquare.jpg", "older.jpg")

    # (template, the template's bytes to number, how many times they occur,
    # the caption a number gives, the copies besides Exif)
    kinds = [
        (avif, TEMPLATE_CAPTION, 2, lambda n: "Caption %06d" % n, "xmp"),
        (container_jxl, TEMPLATE_CAPTION, 2, lambda n: "Caption %06d" % n, "xmp"),
        (wrapped_jxl, TEMPLATE_CAPTION, 2, lambda n: "Caption %06d" % n, "xmp"),
        (tiff, TEMPLATE_CAPTION, 2, lambda n: "Caption %06d" % n, "xmp"),
        (jpeg, TEMPLATE_CAPTION, 3, lambda n: "Caption %06d" % n, "xmp,iptc"),
        (older_jpeg, "XMPFiles", 3,
         lambda n: "%08d BlueSquare test file, created in Photoshop CS2, saved as .psd, .jpg, and .tif." % n, "xmp,iptc"),
    ]

    contents = []
    for template, placeholder, occurrences, _, _ in kinds:
        data = template.read_bytes()
        found = data.count(placeholder.encode())
        if found != occurrences:
            sys.exit("%s holds %r %d times, not %d" % (template.name, placeholder, found, occurrences))
        contents.append(data)

    for number in range(count):
        kind = number % len(kinds)
        template, placeholder, _, caption, places = kinds[kind]
        numbered = caption(number)
        token = numbered[:len(placeholder)] if placeholder == "XMPFiles" else numbered
        name = "%05d-%s" % (number, template.name)
        (output / name).write_bytes(contents[kind].replace(placeholder.encode(), token.encode()))
        print("%s\t%s\t%s" % (name, numbered, places))

    shutil.rmtree(templates)


if __name__ == "__main__":
    main()
