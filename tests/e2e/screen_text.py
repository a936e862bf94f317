"""Reads the words on a screenshot with the tesseract OCR engine, so that a
scenario can find a menu or a button by its text and check what a window
says, the way a user reads the screen.

JUCE draws its small UI fonts with few pixels; tesseract reads them well
once the picture is grey, stretched to full contrast and scaled up four
times, which is what words() does before asking it.
"""

import collections
import io
import shutil
import subprocess

from PIL import Image, ImageOps

SCALE = 4
PADDING = 8

Word = collections.namedtuple("Word", "text left top right bottom")
Line = collections.namedtuple("Line", "text left top right bottom words")


def available():
    return shutil.which("tesseract") is not None


def words(image, box=None):
    """The words that tesseract reads in the image, or in the box (left,
    top, right, bottom) of it, each with its bounding box in the image's
    own coordinates, in reading order."""
    left, top = (box[0], box[1]) if box is not None else (0, 0)
    region = image.crop(box) if box is not None else image

    grey = ImageOps.autocontrast(region.convert("L"))
    big = grey.resize((grey.width * SCALE, grey.height * SCALE), Image.LANCZOS)
    background = big.getpixel((0, 0))
    padded = ImageOps.expand(big, border=PADDING, fill=background)

    png = io.BytesIO()
    padded.save(png, "PNG")
    result = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "11", "tsv"],
                            input=png.getvalue(), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=60, check=True)

    found = []
    for row in result.stdout.decode("utf-8", "replace").splitlines()[1:]:
        fields = row.split("\t")
        if len(fields) < 12 or fields[0] != "5" or not fields[11].strip():
            continue
        x, y, width, height = (int(v) for v in fields[6:10])

        def back(value):
            return (value - PADDING) // SCALE

        found.append(Word(fields[11].strip(),
                          left + back(x), top + back(y),
                          left + back(x + width + SCALE - 1), top + back(y + height + SCALE - 1)))
    return found


def single_line(image, box):
    """The text of one line of text in the box (left, top, right, bottom),
    read as one line: short items such as a lone digit, which the sparse
    reading of words() may drop, are kept."""
    region = image.crop(box)
    grey = ImageOps.autocontrast(region.convert("L"))
    big = grey.resize((grey.width * SCALE, grey.height * SCALE), Image.LANCZOS)
    padded = ImageOps.expand(big, border=PADDING, fill=big.getpixel((0, 0)))

    png = io.BytesIO()
    padded.save(png, "PNG")
    result = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7"],
                            input=png.getvalue(), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=60, check=True)
    return " ".join(result.stdout.decode("utf-8", "replace").split())


def lines(image, box=None):
    """The words grouped into lines, top to bottom: words whose vertical
    extents overlap by half the smaller height belong to one line, and a
    line's text is its words left to right, joined by single blanks."""
    grouped = []

    for word in sorted(words(image, box), key=lambda w: (w.top, w.left)):
        for line in grouped:
            overlap = min(line[-1].bottom, word.bottom) - max(line[-1].top, word.top)
            smaller = min(line[-1].bottom - line[-1].top, word.bottom - word.top)
            if overlap * 2 >= smaller:
                line.append(word)
                break
        else:
            grouped.append([word])

    result = []
    for group in grouped:
        group.sort(key=lambda w: w.left)
        result.append(Line(" ".join(w.text for w in group),
                           min(w.left for w in group), min(w.top for w in group),
                           max(w.right for w in group), max(w.bottom for w in group), group))
    return sorted(result, key=lambda l: l.top)


def text(image, box=None):
    """Everything read, one line of text per line found."""
    return "\n".join(line.text for line in lines(image, box))


def centre(item):
    """The middle of a word's or line's box."""
    return (item.left + item.right) // 2, (item.top + item.bottom) // 2


def squeezed(value):
    """The text in lower case without blanks and full stops, for comparing
    what OCR reads with what is expected where it cannot tell "..." from an
    ellipsis or count the blanks around a "+"."""
    return "".join(c for c in value.lower() if not c.isspace() and c not in ".\u2026")


def distance(a, b):
    """The Levenshtein distance: how many letters must be inserted, deleted
    or replaced to turn a into b."""
    previous = list(range(len(b) + 1))
    for i, letter in enumerate(a, 1):
        current = [i]
        for j, other in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (letter != other)))
        previous = current
    return previous[-1]


def holds(value, expected):
    """Whether the text read holds the expected words, squeezed, with a few
    letters misread (about one in ten: "earller", "changed.)pg")."""
    value, expected = squeezed(value), squeezed(expected)
    if expected in value:
        return True
    slack = max(2, len(expected) // 10)
    return any(distance(value[start:start + len(expected)], expected) <= slack
               for start in range(max(1, len(value) - len(expected) + 1)))
