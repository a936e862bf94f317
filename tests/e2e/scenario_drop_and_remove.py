#!/usr/bin/python3
"""The main path as a user walks it: drop a folder of camera files on the
window through XDND, see one table row for every file that carries a
description, press "Remove descriptions", and find every description gone
from the disk while nothing else changed.

The files are copies of the camera samples in a temporary folder whose name
needs percent-encoding in a file:// URI. The expected list comes from the
exiv2 command-line tool. The window is made tall enough for every expected
row, and rows are counted on screenshots by their silver separator lines.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import harness
import lintwick_screen as screen
import xdnd_source
from harness import check, log

SCAN_TIMEOUT = 120
REMOVAL_TIMEOUT = 120
SCREEN = (1280, 2048)
WIDTH = 600


def exiv2_description(path):
    """What `exiv2 -q -K Exif.Image.ImageDescription -Pv` prints for the file,
    without the newline that ends the value; b"" when it prints nothing."""
    result = subprocess.run(["exiv2", "-q", "-K", "Exif.Image.ImageDescription", "-Pv", path],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    text = result.stdout
    if text.endswith(b"\n"):
        text = text[:-1]
    return text


def files_below(folder):
    found = []
    for parent, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(parent, name), folder) for name in names]
    return sorted(found)


def copy_writable(source, destination):
    """Copies the tree with the owner allowed to write every file and folder
    (the corpus is read-only, and a read-only file is one the application
    must refuse to change)."""
    shutil.copytree(source, destination, copy_function=shutil.copyfile)
    for parent, _, names in os.walk(destination):
        os.chmod(parent, 0o755)
        for name in names:
            os.chmod(os.path.join(parent, name), 0o644)


def decoded_pixels(path):
    """The image's decoded pixels as (mode, size, bytes), or None when PIL
    cannot decode it."""
    from PIL import Image

    try:
        with Image.open(path) as image:
            image.load()
            return image.mode, image.size, image.tobytes()
    except Exception:
        return None


def disk_problems(corpus, dropped, files, described):
    """What is wrong on disk after the removal: files added or lost, a
    description left, pixels changed, or a file without a description that
    is no longer byte-identical to its original."""
    problems = []

    now = files_below(dropped)
    if now != files:
        problems.append("the folder's files changed: new %s, gone %s"
                        % (sorted(set(now) - set(files)), sorted(set(files) - set(now))))

    for name in files:
        original = os.path.join(corpus, name)
        copy = os.path.join(dropped, name)
        if not os.path.exists(copy):
            continue

        if name in described:
            left_over = exiv2_description(copy)
            if left_over != b"":
                problems.append("%s still has the description %r" % (name, left_over))
            pixels = decoded_pixels(original)
            if pixels is not None and decoded_pixels(copy) != pixels:
                problems.append("%s no longer decodes to the same pixels" % name)
        else:
            with open(original, "rb") as a, open(copy, "rb") as b:
                if a.read() != b.read():
                    problems.append("%s had no description but was changed" % name)

    return problems


def scenario(args):
    work = tempfile.mkdtemp(prefix="lintwick-e2e-")
    try:
        # Blanks, "%", "+" and a non-ASCII letter: all must survive the URI.
        dropped = os.path.join(work, "camera samples (100% copy) + \u00dc")
        copy_writable(args.corpus, dropped)
        files = files_below(dropped)
        described = {f for f in files if exiv2_description(os.path.join(dropped, f)) != b""}
        log("%d files copied to %s; exiv2 reads a description in %d of them"
            % (len(files), dropped, len(described)))
        check(described, "the corpus holds no file with a description; the scenario needs some")

        with harness.Session(args.app, args.artefacts, screen=SCREEN) as session:
            walk_main_path(session, args.corpus, dropped, files, described)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def walk_main_path(session, corpus, dropped, files, described):
    window = session.wait_for_window("Lintwick")[0]

    # A resize that reaches the window before its first paint can be lost
    # (JUCE), and no user is that quick: wait for the first paint.
    painted = harness.wait_until(lambda: session.screenshot(window, "started").getpixel(
        (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
    check(painted, "the window was not painted within 20 s")

    # Tall enough for every expected row and one more, so that a row too
    # many would show, where the window's limits allow.
    height = min(2000, SCREEN[1], max(400, screen.BAND_HEIGHT + screen.HEADER_HEIGHT
                                      + screen.ROW_HEIGHT * (len(described) + 1) + 20))
    session.place_window(window, 0, 0, WIDTH, height)
    expected_rows = min(len(described), screen.rows_that_fit(height))
    log("window resized to %d x %d: expecting %d visible rows" % (WIDTH, height, expected_rows))

    def waiting(image):
        frame, _ = screen.frame_colours(image)
        if image.height == height and all(c == screen.LIGHT_GREY for c in frame) \
                and screen.ink_box(image) is not None:
            return "done", None
        return "wait", "the window does not show its empty drop area at %d x %d" % (WIDTH, height)

    before = session.watch(window, "before-drop", waiting, 20)
    disabled_button = screen.button_image(before)

    # The drop, with a look at the frame while the drag hovers.
    hovering = []

    def while_hovering():
        def green_frame(image):
            frame, _ = screen.frame_colours(image)
            hovering.append(frame)
            if all(c == screen.GREEN for c in frame):
                return "done", None
            return "wait", "the frame did not turn green while a drag hovered: %s" % (frame,)

        session.watch(window, "hovering", green_frame, 10, interval=0.2)

    drop_x, drop_y = WIDTH // 2, (screen.BAND_HEIGHT + height) // 2
    log("dropping %r at (%d, %d) through XDND" % (dropped, drop_x, drop_y))
    fetched = xdnd_source.drop_files(session.disp, window, [dropped], drop_x, drop_y,
                                     hover=while_hovering, timeout=15, log=log)
    log("drop finished; the window fetched the URI list %d time(s)" % fetched)

    # The scan.
    def listing(image):
        rows, stray = screen.visible_rows(image)
        if stray:
            return "wrong", "silver lines off the 50-px row pitch at y = %s, after %d rows" % (stray, rows)
        if rows > expected_rows:
            return "wrong", "the table shows %d rows; exiv2 reads %d descriptions" % (rows, len(described))
        if rows == expected_rows:
            return "done", None
        return "wait", "the table shows %d rows, not %d" % (rows, expected_rows)

    listed = session.watch(window, "listing", listing, SCAN_TIMEOUT)
    log("the table shows %d rows" % expected_rows)
    check(not screen.images_equal(screen.button_image(listed), disabled_button),
          "with the table filled the button still looks as disabled as at start")

    # The removal.
    left, top, right, bottom = screen.button_box(WIDTH)
    log("clicking Remove descriptions")
    session.click(window, (left + right) // 2, (top + bottom) // 2)
    session.move_pointer_away()

    def emptied(image):
        rows, stray = screen.visible_rows(image)
        button_disabled = screen.images_equal(screen.button_image(image), disabled_button)
        if rows == 0 and not stray and button_disabled:
            return "done", None
        return "wait", ("the window still shows %d rows%s and a button that looks %s"
                        % (rows, " (and silver lines at %s)" % stray if stray else "",
                           "disabled" if button_disabled else "enabled"))

    try:
        after, window_failure = session.watch(window, "after-removal", emptied, REMOVAL_TIMEOUT), None
    except harness.TestFailure as failure:
        after, window_failure = None, failure

    # The disk first, whatever the window shows: it tells which files failed.
    problems = disk_problems(corpus, dropped, files, described)
    check(not problems, "%d problem(s) on disk:\n  %s" % (len(problems), "\n  ".join(problems)))
    log("on disk: %d descriptions removed, %d other files byte-identical"
        % (len(described), len(files) - len(described)))

    if window_failure is not None:
        raise window_failure

    colours = screen.row_area_colours(after)
    check(len(colours) == 1, "the table's row area is not empty: colours %s" % colours[:5])
    check(screen.count_colour(after, screen.LIGHT_BLUE) == 0,
          "the drop area shows its hint again instead of the emptied table")
    log("the table is empty and the button looks disabled again")

    session.send_delete_window(window)
    status = session.wait_for_exit(10)
    check(status == 0, "after the removal the application did not exit with status 0 when closed "
          "(status %s)" % status)


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
