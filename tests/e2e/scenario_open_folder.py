#!/usr/bin/python3
"""Open Image Folder end to end, across a restart.

First run, with a fresh HOME that has an empty Pictures folder: Ctrl+O in
the main window opens the folder dialog at Pictures; the user types the path
of a copy of the camera samples into its "file:" box, goes there and presses
Open; the table lists one row for every file that exiv2 reads a description
in (rows counted on screenshots by their separator lines). Closing the
window (WM_DELETE_WINDOW) leaves the settings file holding exactly two
records: "lastOpenedFolder", the folder's path, and "windowBounds", where
the window was left ("0 0 600 HEIGHT").

Second run, same HOME: the window opens where the first one was left;
Ctrl+O opens the dialog at that folder (OCR reads its
path and its subfolders jpg and tiff). Cancel changes nothing: no rows, and
the settings file keeps its bytes and its time stamp, also after the 3 s in
which a change would be saved. Ctrl+O again and Open, without typing, lists
the folder's images: the dialog really stood in it. Closing the window
leaves the settings file as it was.
"""

import os
import shutil
import struct
import sys
import tempfile
import time

import folder_dialog
import harness
import lintwick_screen as screen
import screen_text
from harness import check, log
from scenario_drop_and_remove import copy_writable, exiv2_description, files_below

SCAN_TIMEOUT = 120
SCREEN = (1280, 2048)
WIDTH = 600
# Longer than the settings' 3000-ms save delay.
SAVE_DELAY_AND_MARGIN = 4.5


def settings_values(content):
    """The records of a settings file: the number of entries as a
    little-endian int32, then key and value, each UTF-8 and zero-terminated."""
    count = struct.unpack("<i", content[:4])[0]
    fields = content[4:].split(b"\0")
    check(len(fields) == 2 * count + 1 and fields[-1] == b"", "the settings file is not %d records: %r" % (count, content))
    return {fields[2 * i].decode(): fields[2 * i + 1].decode() for i in range(count)}


def window_height(described):
    """The height the scenario gives the window: every row and one more,
    where the screen allows."""
    return min(2000, SCREEN[1], max(400, screen.BAND_HEIGHT + screen.HEADER_HEIGHT
                                    + screen.ROW_HEIGHT * (described + 1) + 20))


def make_work_folder():
    """A new folder in the temporary folder whose name OCR reads without
    doubt: letters, dashes and digits, no random letters."""
    base = os.path.join(tempfile.gettempdir(), "lintwick-e2e-open-%d" % os.getpid())
    for attempt in range(100):
        path = base if attempt == 0 else "%s-%d" % (base, attempt)
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    raise harness.TestFailure("could not make a work folder next to %s" % base)


def scenario(args):
    check(screen_text.available(), "tesseract is not installed (scripts/setup.sh installs it)")
    folder_dialog.require_own_dialog()

    work = make_work_folder()
    try:
        home = os.path.join(work, "home")
        pictures = os.path.join(home, "Pictures")
        os.makedirs(pictures)
        folder = os.path.join(work, "camera samples")
        copy_writable(args.corpus, folder)
        described = [f for f in files_below(folder) if exiv2_description(os.path.join(folder, f)) != b""]
        log("copied the camera samples to %s; exiv2 reads a description in %d files"
            % (folder, len(described)))
        check(described, "the corpus holds no file with a description; the scenario needs some")

        settings = os.path.join(home, ".Lintwick", "Lintwick.settings")
        expected = {"lastOpenedFolder": folder, "windowBounds": "0 0 %d %d" % (WIDTH, window_height(len(described)))}

        with harness.Session(args.app, args.artefacts, screen=SCREEN, home=home) as session:
            first_run(session, pictures, folder, len(described))
            check(os.path.exists(settings), "closing the application left no settings file at %s" % settings)
            with open(settings, "rb") as stored:
                record = stored.read()
            check(settings_values(record) == expected, "the settings file holds %r, not %r" % (record, expected))
            log("the settings file holds the folder and the window's place: %r" % expected)

            session.restart_app()
            window = session.wait_for_window("Lintwick")[0]
            placed = harness.wait_until(lambda: session.geometry(window) == (0, 0, WIDTH, window_height(len(described))), 10)
            check(placed, "the window reopened at %s, not where it was left" % (session.geometry(window),))
            log("the window reopened where it was left")
            second_run(session, folder, settings, record, len(described))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ----------------------------------------------------------------------
def start_main_window(session, described, label):
    """The main window, painted, made tall enough for every row and one
    more where the screen allows; returns it and the number of rows it can
    show."""
    window = session.wait_for_window("Lintwick")[0]
    painted = harness.wait_until(lambda: session.screenshot(window, label).getpixel(
        (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
    check(painted, "the window was not painted within 20 s")

    height = window_height(described)
    session.place_window(window, 0, 0, WIDTH, height)
    session.watch(window, label, empty_drop_area(height), 20)
    return window, min(described, screen.rows_that_fit(height))


def empty_drop_area(height):
    def judge(image):
        frame, _ = screen.frame_colours(image)
        if image.height == height and all(c == screen.LIGHT_GREY for c in frame) \
                and screen.ink_box(image) is not None and not screen.separator_lines(image):
            return "done", None
        return "wait", "the window does not show its empty drop area with the hint"
    return judge


def listing(expected_rows):
    def judge(image):
        rows, stray = screen.visible_rows(image)
        if stray:
            return "wrong", "silver lines off the 50-px row pitch at y = %s, after %d rows" % (stray, rows)
        if rows > expected_rows:
            return "wrong", "the table shows %d rows, not %d" % (rows, expected_rows)
        if rows == expected_rows:
            return "done", None
        return "wait", "the table shows %d rows, not %d" % (rows, expected_rows)
    return judge


def press_ctrl_o(session, window):
    """Clicks the band below the menu bar, which gives the window the
    keyboard focus, presses Ctrl+O and returns the dialog that opens."""
    session.click(window, 200, 40)
    check(harness.wait_until(lambda: session.input_focus() == window.id, 5),
          "a click on the main window did not give it the keyboard focus")
    session.move_pointer_away()
    log("pressing Ctrl+O")
    session.xdotool("key", "ctrl+o")
    return folder_dialog.wait_for_dialog(session)


def quit_app(session, window):
    session.send_delete_window(window)
    status = session.wait_for_exit(10)
    check(status == 0, "the application did not exit with status 0 when closed (status %s)" % status)
    log("the application exited with status 0")


def first_run(session, pictures, folder, described):
    window, expected_rows = start_main_window(session, described, "first-run")
    dialog = press_ctrl_o(session, window)

    view = folder_dialog.wait_for_view(session, dialog, "first-dialog",
                                       lambda v: v.folder_line is not None)
    check(view.title == folder_dialog.TITLE,
          "the dialog's title reads %r, not %r" % (view.title, folder_dialog.TITLE))
    check(view.shows_folder(pictures),
          "on the first run the dialog shows %r, not the Pictures folder %r"
          % (view.folder_line.text, pictures))
    log("the dialog opened at %s" % pictures)

    folder_dialog.choose_folder(session, dialog, folder)
    session.watch(window, "listing", listing(expected_rows), SCAN_TIMEOUT)
    log("the table lists %d rows" % expected_rows)
    quit_app(session, window)


def second_run(session, folder, settings, record, described):
    window, expected_rows = start_main_window(session, described, "second-run")

    dialog = press_ctrl_o(session, window)
    view = folder_dialog.wait_for_view(
        session, dialog, "dialog-after-restart",
        lambda v: v.shows_folder(folder) and {"jpg", "tiff"} <= v.entry_words())
    log("after the restart the dialog opened at %s, listing %s" % (folder, sorted(view.entry_words())))

    before = os.stat(settings).st_mtime_ns
    folder_dialog.press_button(session, dialog, view, "Cancel")
    check(session.wait_for_no_window(folder_dialog.TITLE), "Cancel did not close the dialog")
    time.sleep(SAVE_DELAY_AND_MARGIN)
    with open(settings, "rb") as stored:
        check(stored.read() == record and os.stat(settings).st_mtime_ns == before,
              "cancelling the dialog changed the settings file")
    height = session.geometry(window)[3]
    image = session.screenshot(window, "after-cancel")
    check(empty_drop_area(height)(image)[0] == "done",
          "after Cancel the window no longer shows its empty drop area")
    log("Cancel changed nothing")

    dialog = press_ctrl_o(session, window)
    view = folder_dialog.wait_for_view(session, dialog, "dialog-again", lambda v: v.shows_folder(folder))
    folder_dialog.press_button(session, dialog, view, "Open")
    check(session.wait_for_no_window(folder_dialog.TITLE), "Open did not close the dialog")
    session.watch(window, "listing-after-restart", listing(expected_rows), SCAN_TIMEOUT)
    log("Open without typing listed the remembered folder's %d rows" % expected_rows)

    quit_app(session, window)
    with open(settings, "rb") as stored:
        content = stored.read()
    check(content == record, "after the second run the settings file holds %r, not %r" % (content, record))


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
