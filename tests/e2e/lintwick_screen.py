"""Reads Lintwick's main window from a screenshot of its content.

The window's layout, in content coordinates (W x H): a dodger-blue band 56 px
high at the top, the "Remove descriptions" button at (W - 189, 12, 180 x 32)
inside it, and below it the drop area: white with a 2-px frame and a centred
hint until paths arrive, then a table with a 30-px header and 50-px rows,
each row with a 1-px silver line along its bottom edge. With the View menu's
panes shown, the table sits in the middle, between the texts view (with a
filter field above it) and the preview, each 28 % of the width (240 to
420 px, the preview up to 480 px).
"""

DODGER_BLUE = (0x1E, 0x90, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)
LIGHT_GREY = (0xD3, 0xD3, 0xD3)
GREEN = (0x00, 0x80, 0x00)
LIGHT_BLUE = (0xAD, 0xD8, 0xE6)
SILVER = (0xC0, 0xC0, 0xC0)

BAND_HEIGHT = 56
MENU_BAR_HEIGHT = 24
HEADER_HEIGHT = 30
ROW_HEIGHT = 50


def button_box(width):
    """(left, top, right, bottom) of the button, right and bottom exclusive."""
    return width - 189, 12, width - 189 + 180, 12 + 32


def button_image(image):
    return image.crop(button_box(image.width))


def images_equal(a, b):
    return a.size == b.size and a.tobytes() == b.tobytes()


def band_problems(image):
    """Pixels of the band below the menu bar's strip that are not dodger
    blue, leaving out the button and a 2-px margin around it; returns a
    list of (x, y, colour), at most a few."""
    left, top, right, bottom = button_box(image.width)
    pixels = image.load()
    wrong = []

    for y in range(MENU_BAR_HEIGHT, BAND_HEIGHT):
        for x in range(image.width):
            if left - 2 <= x < right + 2 and top - 2 <= y < bottom + 2:
                continue
            if pixels[x, y] != DODGER_BLUE:
                wrong.append((x, y, pixels[x, y]))
                if len(wrong) >= 5:
                    return wrong

    return wrong


def frame_colours(image):
    """The colours of the drop area's 2-px frame, sampled at the middle of
    each edge (both pixel lines), and of the pixels just inside it."""
    pixels = image.load()
    top, bottom = BAND_HEIGHT, image.height - 1
    right = image.width - 1
    middle_x, middle_y = image.width // 2, (top + bottom) // 2

    frame = [pixels[0, middle_y], pixels[1, middle_y],
             pixels[right, middle_y], pixels[right - 1, middle_y],
             pixels[middle_x, top], pixels[middle_x, top + 1],
             pixels[middle_x, bottom], pixels[middle_x, bottom - 1]]
    inside = [pixels[2, middle_y], pixels[right - 2, middle_y],
              pixels[middle_x, top + 2], pixels[middle_x, bottom - 2]]
    return frame, inside


def ink_box(image, background=WHITE, margin=3):
    """(left, top, right, bottom) of the pixels inside the drop area, frame
    excluded, that differ from the background; None when there are none."""
    area = image.crop((margin, BAND_HEIGHT + margin, image.width - margin, image.height - margin))
    pixels = area.load()
    xs, ys = [], []

    for y in range(area.height):
        for x in range(area.width):
            if pixels[x, y] != background:
                xs.append(x)
                ys.append(y)

    if not xs:
        return None

    return (min(xs) + margin, min(ys) + BAND_HEIGHT + margin,
            max(xs) + 1 + margin, max(ys) + 1 + BAND_HEIGHT + margin)


def count_colour(image, colour, box=None):
    region = image.crop(box) if box is not None else image
    return sum(1 for pixel in region.getdata() if pixel == colour)


def rows_that_fit(height):
    """How many whole rows the table shows in a window of this content
    height."""
    return max(0, (height - BAND_HEIGHT - HEADER_HEIGHT) // ROW_HEIGHT)


def separator_lines(image, table=None):
    """The y of every line in the table's row area that is silver across the
    row width (sampled every 7 px between x = 4 and 40 px from the right
    edge, which leaves room for a scroll bar; 90 % of the samples must be
    silver). table: (left, right) of the table where it does not span the
    window (a wide window shows the texts view and the preview beside it)."""
    pixels = image.load()
    first = BAND_HEIGHT + HEADER_HEIGHT
    left, right = table if table is not None else (0, image.width)
    xs = list(range(left + 4, right - 40, 7))
    lines = []

    for y in range(first, image.height):
        silver = sum(1 for x in xs if pixels[x, y] == SILVER)
        if silver >= 0.9 * len(xs):
            lines.append(y)

    return lines


def visible_rows(image, table=None):
    """(rows, stray) where rows is the number of consecutive rows, from the
    first, whose separator line lies where the 50-px pitch puts it, and stray
    lists silver lines found anywhere else."""
    first = BAND_HEIGHT + HEADER_HEIGHT
    lines = separator_lines(image, table)
    expected = [first + ROW_HEIGHT * k + ROW_HEIGHT - 1 for k in range(len(lines))]

    rows = 0
    while rows < len(lines) and lines[rows] == expected[rows]:
        rows += 1

    return rows, lines[rows:]


def row_area_colours(image):
    """The distinct colours below the table's header, with their counts,
    most frequent first."""
    area = image.crop((0, BAND_HEIGHT + HEADER_HEIGHT, image.width, image.height))
    counts = area.getcolors(maxcolors=1 << 24)
    return sorted(counts, reverse=True)


def table_columns(width, panes=False):
    """(left, right) of the table in a window of this content width, with
    the texts view and the preview beside it or not (View menu)."""
    if not panes:
        return 0, width
    texts = min(420, max(240, width * 28 // 100))
    preview = min(480, max(240, width * 28 // 100))
    return texts, width - preview
