#!/usr/bin/python3
"""The README's screenshot: the main window under openbox, with its title
bar, listing the camera samples after they were dropped on it, with the
texts view and the preview shown (View > Texts, View > Preview, by their keys).

The scenario drops a copy of the camera samples, waits until the table shows
as many rows as fit (one for every file with a description, as exiv2 reads
them), with the "Remove descriptions" button enabled, selects the first
row and waits for its photo in the preview beside the table, and saves the
window with its frame as screenshot.png in the artefact folder, and with
--output also there (docs/screenshot.png is made so).
"""

import os
import shutil
import sys
import tempfile

from PIL import Image
from Xlib import X

import harness
import lintwick_screen as screen
import xdnd_source
from harness import check, log
from scenario_drop_and_remove import copy_writable, exiv2_description, files_below

SIZE = (1100, 620)
SCAN_TIMEOUT = 120


def frame_of(session, window):
    """The window manager's frame around the window: its ancestor that is a
    child of the root window."""
    while True:
        parent = window.query_tree().parent
        if parent.id == session.root.id:
            return window
        window = parent


def scenario(args):
    work = tempfile.mkdtemp(prefix="lintwick-e2e-shot-")
    try:
        folder = os.path.join(work, "camera samples")
        copy_writable(args.corpus, folder)
        described = [f for f in files_below(folder) if exiv2_description(os.path.join(folder, f)) != b""]
        check(described, "the corpus holds no file with a description")

        with harness.Session(args.app, args.artefacts, window_manager="openbox") as session:
            image = take_screenshot(session, folder, len(described))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    targets = [os.path.join(args.artefacts, "screenshot.png")] + ([args.output] if args.output else [])
    for target in targets:
        image.save(target, optimize=True)
        with Image.open(target) as saved:
            check(saved.format == "PNG" and saved.size == image.size, "%s is not the PNG just taken" % target)
        log("saved %s (%d x %d, %d bytes)" % ((target,) + image.size + (os.path.getsize(target),)))


def take_screenshot(session, folder, described):
    window = session.wait_for_window("Lintwick")[0]
    painted = harness.wait_until(lambda: session.screenshot(window, "started").getpixel(
        (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
    check(painted, "the window was not painted within 20 s")

    frame = frame_of(session, window)
    session.xdotool("key", "--window", window.id, "ctrl+shift+t")
    session.xdotool("key", "--window", window.id, "ctrl+shift+p")
    check(harness.wait_until(lambda: session.geometry(window)[2] > 900, 10),
          "the window did not widen for the texts view and the preview")
    # Wholly on the screen with its frame, whatever the widening did.
    window.configure(x=(session.screen[0] - SIZE[0]) // 2, y=80, width=SIZE[0], height=SIZE[1])
    session.disp.sync()
    check(harness.wait_until(lambda: session.geometry(window)[2:] == SIZE, 10),
          "the window did not take the size %d x %d" % SIZE)
    session.watch(window, "before-drop", lambda image: (
        ("done", None) if image.size == SIZE and screen.ink_box(image) is not None
        else ("wait", "the window does not show its empty drop area at %d x %d" % SIZE)), 20)
    disabled_button = screen.button_image(session.screenshot(window, "before-drop"))

    log("dropping %s on the window" % folder)
    xdnd_source.drop_files(session.disp, window, [folder], SIZE[0] // 2, SIZE[1] // 2,
                           timeout=15, log=log)
    expected_rows = min(described, screen.rows_that_fit(SIZE[1]))
    table = screen.table_columns(SIZE[0], panes=True)

    def listing(image):
        rows, stray = screen.visible_rows(image, table)
        enabled = not screen.images_equal(screen.button_image(image), disabled_button)
        if rows == expected_rows and not stray and enabled:
            return "done", None
        return "wait", ("the table shows %d rows (expected %d) and the button looks %s"
                        % (rows, expected_rows, "enabled" if enabled else "disabled"))

    session.move_pointer_away()
    session.watch(window, "listing", listing, SCAN_TIMEOUT)

    # A row selected: its photo and whole description in the preview.
    session.click(window, table[0] + 120, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + 25)
    session.move_pointer_away()
    picture = (table[1] + 8, screen.BAND_HEIGHT + 8, SIZE[0] - 8,
               screen.BAND_HEIGHT + 8 + (SIZE[1] - screen.BAND_HEIGHT - 16) * 3 // 5)

    def previewing(image):
        grey = list(image.crop(picture).convert("L").getdata())
        mean = sum(grey) / len(grey)
        variance = sum((v - mean) ** 2 for v in grey) / len(grey)
        if variance > 200:
            return "done", None
        return "wait", "the preview shows no picture (variance %.1f)" % variance

    session.watch(window, "preview", previewing, 20)

    # The selected row is drawn highlighted (a light blue), the next one not.
    shot = session.screenshot(window, "selected")
    x = (table[0] + table[1]) // 2 - 6
    selected = shot.getpixel((x, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + 44))
    unselected = shot.getpixel((x, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + screen.ROW_HEIGHT + 44))
    check(selected != screen.WHITE and selected[2] > selected[0] and min(selected) > 150 and unselected == screen.WHITE,
          "the selected row is not highlighted: %s, the next row %s" % (selected, unselected))
    log("the selected row is highlighted in %s" % (selected,))

    x, y, width, height = session.geometry(frame)
    raw = session.root.get_image(x, y, width, height, X.ZPixmap, 0xffffffff)
    image = Image.frombytes("RGB", (width, height), raw.data, "raw", "BGRX")
    log("the window with its frame: %d x %d at (%d, %d)" % (width, height, x, y))
    return image


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")
    parser.add_argument("--output", help="also save the screenshot here")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
