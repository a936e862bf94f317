#!/usr/bin/python3
"""Idle is idle: once the window has listed a drop and removed the checked
descriptions, and the pointer is off the window, the process uses no CPU.
Its CPU time (utime + stime in /proc/PID/stat) is read, the scenario waits
10 s, and reads it again.

On the way the band is read (OCR, where tesseract is installed): after the
scan it says how many files were found, by kind, and how many are checked.
The five files are copies of camera samples: three camera texts, one blank
and one written caption.
"""

import os
import shutil
import sys
import tempfile
import time

import harness
import lintwick_screen as screen
import screen_text
import xdnd_source
from harness import check, log

IDLE_SECONDS = 10
SLACK_TICKS = 1  # the kernel charges CPU time by sampling: one tick of noise
FIVE_KINDS = ["Konica_Minolta_DiMAGE_Z3.jpg", "Samsung_Digimax_i50_MP3.jpg", "WWL_(Polaroid)_ION230.jpg",
              "Nikon_COOLPIX_P1.jpg", "long_description.jpg"]


def cpu_ticks(pid):
    """utime + stime of the process, in clock ticks."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat(5)


def band_text(image):
    width = image.width
    return screen_text.text(image, (0, screen.MENU_BAR_HEIGHT, width - 189, screen.BAND_HEIGHT))


def scenario(args):
    work = tempfile.mkdtemp(prefix="lintwick-e2e-idle-")
    try:
        dropped = os.path.join(work, "photos")
        os.mkdir(dropped)
        for name in FIVE_KINDS:
            shutil.copyfile(os.path.join(args.corpus, "jpg", name), os.path.join(dropped, name))

        with harness.Session(args.app, args.artefacts, screen=(1280, 1024)) as session:
            window = session.wait_for_window("Lintwick")[0]
            painted = harness.wait_until(lambda: session.screenshot(window, "started").getpixel(
                (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
            check(painted, "the window was not painted within 20 s")
            session.place_window(window, 0, 0, 600, 400)

            xdnd_source.drop_files(session.disp, window, [dropped], 300, 200, timeout=15, log=log)

            def five_rows(image):
                rows, _ = screen.visible_rows(image)
                return ("done", None) if rows == 5 else ("wait", "%d rows, not 5" % rows)

            listed = session.watch(window, "listed", five_rows, 60)

            if screen_text.available():
                said = screen_text.squeezed(band_text(listed))
                log("the band reads %r" % said)
                expected = screen_text.squeezed("5 files with a description: 3 camera text, 1 blank, 1 written; 5 checked")
                check(screen_text.distance(said, expected) <= 3,
                      "the band does not give the counts after the scan: %r" % said)
            else:
                log("tesseract is not installed: the band's counts are not read")

            left, top, right, bottom = screen.button_box(600)
            session.click(window, (left + right) // 2, (top + bottom) // 2)
            session.move_pointer_away()

            def emptied(image):
                rows, _ = screen.visible_rows(image)
                return ("done", None) if rows == 0 else ("wait", "%d rows still listed" % rows)

            session.watch(window, "removed", emptied, 60)

            # Let repaints and the pointer's leaving settle.
            time.sleep(4)
            pid = session.app.pid
            before = cpu_ticks(pid)
            time.sleep(IDLE_SECONDS)
            after = cpu_ticks(pid)
            log("CPU time while idle for %d s: %d ticks (%d -> %d)" % (IDLE_SECONDS, after - before, before, after))
            check(session.app.poll() is None, "the application exited")
            check(after - before <= SLACK_TICKS,
                  "the idle application used %d ticks of CPU in %d s" % (after - before, IDLE_SECONDS))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="the camera samples folder")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
