#!/usr/bin/python3
"""Reviewing a library by text, in a wide window started as a file manager's
"Open With" starts it: `Lintwick FOLDER` lists the folder's described files,
and the texts view beside the table shows each distinct description with its
number of files, most files first (read on screen by OCR). A click on the
table's Filename header sorts the rows by name, a second click reverses
them. Selecting a row shows its photo in the preview pane (the pane's
picture area is not flat). A second start with another folder exits with
status 0 and its files appear in the first window, which stays the only one.
Finally every file is unchecked, one text is checked in the texts view, and
"Remove descriptions" erases exactly the files that carry that text.
"""

import collections
import os
import shutil
import sys
import tempfile

import harness
import lintwick_screen as screen
import screen_text
from harness import check, log
from scenario_drop_and_remove import copy_writable, exiv2_description, files_below

SIZE = (1200, 900)
TIMEOUT = 120

# The layout of a window this wide (content coordinates).
SIDE = min(420, max(240, SIZE[0] * 28 // 100))
TABLE_LEFT, TABLE_RIGHT = SIDE, SIZE[0] - SIDE
FILTER_HEIGHT = 28
TEXTS_TOP = screen.BAND_HEIGHT + FILTER_HEIGHT + screen.HEADER_HEIGHT
TEXT_ROW = 26
PREVIEW_PICTURE = (TABLE_RIGHT + 8, screen.BAND_HEIGHT + 8, SIZE[0] - 8,
                   screen.BAND_HEIGHT + 8 + (SIZE[1] - screen.BAND_HEIGHT - 16) * 3 // 5)
FIRST_ROW_NAME = (TABLE_LEFT + 34, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + 4,
                  TABLE_LEFT + (TABLE_RIGHT - TABLE_LEFT) // 2 - 4, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + 46)

# The second start brings these in; the first folder has none of them.
SECOND_FOLDER = "tests"


def grouped(description):
    """The text the texts view groups a description under: trimmed of spaces
    and NULs at both ends, as the kinds judge it; a blank one whole."""
    trimmed = description.strip(b" \0")
    return trimmed if trimmed else description


def described_files(folder):
    """{relative path: description bytes} of the files exiv2 finds a description in."""
    found = {}
    for name in files_below(folder):
        text = exiv2_description(os.path.join(folder, name))
        if text != b"":
            found[name] = text
    return found


def shown_text(description):
    """What the texts view writes for a description (a blank one as "(N blanks)")."""
    text = description.decode("utf-8", "replace")
    if text.strip(" \0") == "":
        return "(%d blank%s)" % (len(text), "" if len(text) == 1 else "s")
    return text


def texts_rows(image, count):
    """(count, text) as each of the texts view's first rows reads on screen."""
    rows = []
    for row in range(count):
        top = TEXTS_TOP + row * TEXT_ROW
        number = screen_text.single_line(image, (30, top, 92, top + TEXT_ROW - 1))
        text = screen_text.single_line(image, (94, top, SIDE - 2, top + TEXT_ROW - 1))
        rows.append((number.replace(",", ""), text))
    return rows


def reads_as(read, text):
    """OCR's reading of a row's text matches the start of the text shown."""
    wanted = screen_text.squeezed(text)[:10]
    return screen_text.distance(screen_text.squeezed(read)[:len(wanted)], wanted) <= 2


def region_variance(image, box):
    grey = image.crop(box).convert("L")
    values = list(grey.getdata())
    mean = sum(values) / len(values)
    return sum((v - mean) ** 2 for v in values) / len(values)


def first_row_name(image):
    return screen_text.squeezed(screen_text.text(image, FIRST_ROW_NAME))


def scenario(args):
    if not screen_text.available():
        raise harness.ScenarioSkipped("tesseract is not installed")

    work = tempfile.mkdtemp(prefix="lintwick-e2e-texts-")
    try:
        first = os.path.join(work, "library")
        copy_writable(args.corpus, first)
        second = os.path.join(work, "more")
        shutil.move(os.path.join(first, "jpg", SECOND_FOLDER), second)

        in_first = described_files(first)
        in_second = described_files(second)
        check(in_first and in_second, "the corpus lacks described files for both folders")
        groups = collections.Counter(grouped(text) for text in in_first.values())
        log("%d described files in the first folder, %d distinct texts; %d in the second"
            % (len(in_first), len(groups), len(in_second)))

        with harness.Session(args.app, args.artefacts, app_arguments=[first]) as session:
            session.watch_top_level_windows()
            window = session.wait_for_window("Lintwick")[0]

            # The first start shows the table alone; View's keys add the panes.
            check(session.geometry(window)[2:] == (600, 400), "the first start is not 600 x 400")
            session.xdotool("key", "--window", window.id, "ctrl+shift+t")
            session.xdotool("key", "--window", window.id, "ctrl+shift+p")
            check(harness.wait_until(lambda: session.geometry(window)[2] > 900, 10),
                  "the window did not widen for the texts view and the preview")
            session.place_window(window, 0, 0, *SIZE)
            session.move_pointer_away()

            check_texts_view(session, window, groups)
            check_header_sorts(session, window, list(in_first))
            check_preview(session, window)
            check_second_start(session, window, second, in_second, in_first)
            check_removal_by_text(session, window, first, in_first, groups)

            session.send_delete_window(window)
            check(session.wait_for_exit(10) == 0, "the application did not exit with status 0 when closed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_texts_view(session, window, groups):
    expected = sorted(groups.items(), key=lambda item: (-item[1], item[0].lower()))

    def judge(image):
        rows = texts_rows(image, len(expected))
        for (number, read), (text, count) in zip(rows, expected):
            if number != str(count):
                return "wait", "a row reads %r where %d files were expected; rows: %r" % (number, count, rows)
            # Texts with equal counts may come in either order of their kinds.
            if not any(reads_as(read, shown_text(t)) for t, c in expected if c == count):
                return "wait", "the row %r is none of the texts of %d files; rows: %r" % (read, count, rows)
        return "done", None

    session.watch(window, "texts-view", judge, TIMEOUT)
    log("the texts view reads, most files first: %s"
        % ", ".join("%d %r" % (c, shown_text(t)) for t, c in expected))


def natural_key(name):
    import re
    return [int(part) if part.isdigit() else part.lower() for part in re.split(r"(\d+)", os.path.basename(name))]


def check_header_sorts(session, window, names):
    ordered = sorted(names, key=natural_key)
    header = (TABLE_LEFT + 60, screen.BAND_HEIGHT + screen.HEADER_HEIGHT // 2)

    for clicks, expected in ((1, os.path.basename(ordered[0])), (2, os.path.basename(ordered[-1]))):
        session.click(window, *header)
        session.move_pointer_away()
        wanted = screen_text.squeezed(expected)

        def judge(image):
            read = first_row_name(image)
            if screen_text.distance(read[:len(wanted)], wanted) <= 3:
                return "done", None
            return "wait", "after %d header click(s) the first row reads %r, not %r" % (clicks, read, expected)

        session.watch(window, "sorted-%d" % clicks, judge, 20)
        log("after %d header click(s) the first row is %s" % (clicks, expected))


def check_preview(session, window):
    before = session.screenshot(window, "before-preview")
    flat = region_variance(before, PREVIEW_PICTURE)
    session.click(window, TABLE_LEFT + 120, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + 25)
    session.move_pointer_away()

    def judge(image):
        variance = region_variance(image, PREVIEW_PICTURE)
        if variance > 200:
            return "done", None
        return "wait", "the preview's picture area is flat (variance %.1f; %.1f before)" % (variance, flat)

    image = session.watch(window, "preview", judge, 20)
    log("the preview shows a picture (variance %.0f in its area, %.0f before)"
        % (region_variance(image, PREVIEW_PICTURE), flat))


def check_second_start(session, window, second, in_second, in_first):
    marker = next(t for t in sorted(in_second.values()) if t not in in_first.values() and t.strip())
    word = screen_text.squeezed(max((w for w in marker.decode("utf-8", "replace").split() if w.isalpha()), key=len))
    session.top_level_events()

    rows_before = len(set(in_first.values()))
    shown_before = texts_rows(session.screenshot(window, "before-second-start"), rows_before + 1)
    check(not any(word in screen_text.squeezed(text) for _, text in shown_before),
          "the texts view shows %r before the second start" % word)

    other = session.start_another_app("second-start", [second])
    try:
        status = other.wait(timeout=20)
    except Exception:
        raise harness.TestFailure("the second start still runs after 20 s")
    check(status == 0, "the second start exited with status %s" % status)

    rows_after = len({grouped(t) for t in in_first.values()} | {grouped(t) for t in in_second.values()})

    def judge(image):
        rows = texts_rows(image, rows_after)
        if any(word in screen_text.squeezed(text) for _, text in rows):
            return "done", None
        return "wait", "the first window's texts view does not show %r: %r" % (word, rows)

    session.watch(window, "after-second-start", judge, TIMEOUT)
    mapped = [w for kind, w in session.top_level_events() if kind == "map" and w != window.id]
    check(not mapped, "the second start mapped windows of its own: %s" % [hex(w) for w in mapped])
    check(len(session.top_level_windows("Lintwick")) == 1, "more than one Lintwick window")
    log("the second start handed %s over and exited 0; the first window lists its texts" % second)


def check_removal_by_text(session, window, first, in_first, groups):
    # A text with more than one file, not the first row: a click must find it.
    target = next((t for t, c in groups.items() if c > 1 and b"SANYO" in t), None) \
        or next(t for t, c in groups.items() if c > 1 and t.strip())
    label = shown_text(target)

    session.click(window, 200, 40)  # the band: the keyboard focus, nothing else
    session.move_pointer_away()
    session.xdotool("key", "ctrl+shift+u")

    image = session.screenshot(window, "unchecked")
    rows = texts_rows(image, len(groups) + 3)
    row = next((i for i, (_, text) in enumerate(rows) if reads_as(text, label)), None)
    check(row is not None, "no row of the texts view reads %r: %r" % (label, rows))
    session.click(window, 14, TEXTS_TOP + row * TEXT_ROW + TEXT_ROW // 2)
    session.move_pointer_away()

    left, top, right, bottom = screen.button_box(SIZE[0])
    log("checked %r (%d files) in the texts view; clicking Remove descriptions" % (label, groups[target]))
    session.click(window, (left + right) // 2, (top + bottom) // 2)
    session.move_pointer_away()

    chosen = sorted(n for n, t in in_first.items() if grouped(t) == target)
    done = harness.wait_until(lambda: all(exiv2_description(os.path.join(first, n)) == b"" for n in chosen), TIMEOUT)
    check(done, "the files of %r still have their description" % label)
    session.screenshot(window, "removed")

    for name, text in in_first.items():
        if grouped(text) != target:
            check(exiv2_description(os.path.join(first, name)) == text, "%s lost its description %r" % (name, text))
    log("exactly the %d files of %r lost their description" % (len(chosen), label))


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
