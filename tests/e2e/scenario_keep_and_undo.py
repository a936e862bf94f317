#!/usr/bin/python3
"""Keeping what people wrote, and taking a removal back, as a user does it:
drop a folder that mixes camera texts, a blank description and a written
caption, press Ctrl+Shift+K (Check Camera Text and Blanks Only), press
"Remove descriptions": the written caption is untouched and still listed,
the others lost their description (read by the exiv2 tool). Then Ctrl+Shift+A
and "Remove descriptions" again take the caption too. Then Ctrl+Z twice walks
back: first the caption, then the others, each file byte-identical to before,
at the access and modification times it had, and listed again.
"""

import os
import shutil
import sys
import tempfile

import harness
import lintwick_screen as screen
import xdnd_source
from harness import check, log
from scenario_drop_and_remove import copy_writable, exiv2_description

TIMEOUT = 120
WIDTH, HEIGHT = 600, 400

# The camera texts, the blank and the written caption.
SAMPLES = {
    "olympus.jpg": ("jpg/exif-org/olympus-c960.jpg", "camera text"),
    "konica.jpg": ("jpg/Konica_Minolta_DiMAGE_Z3.jpg", "camera text"),
    "nikon.jpg": ("jpg/Nikon_COOLPIX_P1.jpg", "blank"),
    "caption.jpg": ("jpg/long_description.jpg", "written"),
}


def contents(folder):
    """The files' bytes, read without moving their access times (the test
    runs as root, or as the files' owner)."""
    result = {}
    for name in sorted(os.listdir(folder)):
        fd = os.open(os.path.join(folder, name), os.O_RDONLY | getattr(os, "O_NOATIME", 0))
        with os.fdopen(fd, "rb") as f:
            result[name] = f.read()
    return result


def times_of(path):
    info = os.stat(path)
    return info.st_atime_ns, info.st_mtime_ns


def rows_judge(expected):
    def judge(image):
        rows, stray = screen.visible_rows(image)
        if stray:
            return "wrong", "silver lines off the row pitch at y = %s" % stray
        if rows == expected:
            return "done", None
        return "wait", "the table shows %d rows, not %d" % (rows, expected)
    return judge


def press_keys(session, window, keys):
    """Gives the window the keyboard focus with a click on the band, then
    presses the keys."""
    session.click(window, 200, 40)
    check(harness.wait_until(lambda: session.input_focus() == window.id, 5),
          "a click on the main window did not give it the keyboard focus")
    session.move_pointer_away()
    log("pressing %s" % keys)
    session.xdotool("key", keys)


def scenario(args):
    work = tempfile.mkdtemp(prefix="lintwick-e2e-")
    try:
        source = os.path.join(work, "source")
        os.mkdir(source)
        for name, (sample, _) in SAMPLES.items():
            shutil.copyfile(os.path.join(args.corpus, sample), os.path.join(source, name))
        dropped = os.path.join(work, "mixed")
        copy_writable(source, dropped)
        check(all(exiv2_description(os.path.join(dropped, n)) != b"" for n in SAMPLES),
              "every sample must carry a description")
        before = contents(dropped)
        # From 2015, read last a month later: a read would move such a file's
        # access time.
        times = {}
        for i, name in enumerate(sorted(SAMPLES)):
            times[name] = (1433147400 * 10**9 + 111 + i, 1430474400 * 10**9 + 222 + i)
            os.utime(os.path.join(dropped, name), ns=times[name])

        with harness.Session(args.app, args.artefacts) as session:
            window = session.wait_for_window("Lintwick")[0]
            painted = harness.wait_until(lambda: session.screenshot(window, "started").getpixel(
                (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
            check(painted, "the window was not painted within 20 s")
            session.place_window(window, 0, 0, WIDTH, HEIGHT)

            drop_x, drop_y = WIDTH // 2, (screen.BAND_HEIGHT + HEIGHT) // 2
            xdnd_source.drop_files(session.disp, window, [dropped], drop_x, drop_y, timeout=15, log=log)
            session.watch(window, "listed", rows_judge(len(SAMPLES)), TIMEOUT)
            log("the table lists the %d files" % len(SAMPLES))

            press_keys(session, window, "ctrl+shift+k")
            left, top, right, bottom = screen.button_box(WIDTH)
            log("clicking Remove descriptions")
            session.click(window, (left + right) // 2, (top + bottom) // 2)
            session.move_pointer_away()
            session.watch(window, "kept", rows_judge(1), TIMEOUT)

            after_removal = contents(dropped)
            for name, (_, kind) in SAMPLES.items():
                if kind == "written":
                    check(after_removal[name] == before[name], "the written caption of %s was touched" % name)
                else:
                    left_over = exiv2_description(os.path.join(dropped, name))
                    check(left_over == b"", "%s (%s) still has its description %r" % (name, kind, left_over))
            log("the written caption is untouched and listed; the camera texts and the blank are gone")

            press_keys(session, window, "ctrl+shift+a")
            log("clicking Remove descriptions again")
            session.click(window, (left + right) // 2, (top + bottom) // 2)
            session.move_pointer_away()
            session.watch(window, "all removed", rows_judge(0), TIMEOUT)
            check(exiv2_description(os.path.join(dropped, "caption.jpg")) == b"", "the caption was not removed")

            # Each Ctrl+Z takes back the removal before the last one's.
            for step, names in (("caption back", ["caption.jpg"]),
                                ("all back", [n for n, (_, kind) in SAMPLES.items() if kind != "written"])):
                press_keys(session, window, "ctrl+z")
                session.watch(window, step, rows_judge(len(SAMPLES) if step == "all back" else 1), TIMEOUT)
                for name in names:
                    check(times_of(os.path.join(dropped, name)) == times[name],
                          "%s is not at its old times after the undo: %s, not %s"
                          % (name, times_of(os.path.join(dropped, name)), times[name]))
                restored = contents(dropped)
                for name in names:
                    check(restored[name] == before[name], "%s is not byte-identical after the undo" % name)
                log("after Ctrl+Z (%s) %s are byte-identical, at their old times, and listed" % (step, ", ".join(names)))

            session.send_delete_window(window)
            status = session.wait_for_exit(10)
            check(status == 0, "the application did not exit with status 0 when closed (status %s)" % status)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
