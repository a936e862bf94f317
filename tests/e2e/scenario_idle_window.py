#!/usr/bin/python3
"""An idle window rests: the application is started with a folder of camera
files, the list arrives, and once the pointer has left the window and the
window has had a moment to settle, the process may use at most a couple of
clock ticks of CPU time in 10 s (utime + stime of all its threads); the same
with the pointer resting over the table (where tooltips are to be had); then
with the filter field focused, whose caret blinks. A timer that polls
or a window that repaints for nothing costs ten times that and more.
"""

import os
import shutil
import sys
import tempfile
import time

import harness
from cpu_ticks import process_ticks, thread_ticks
from harness import check, log

MEASURED_SECONDS = 10
SETTLE_SECONDS = 8   # the list has arrived and the last repaints are done
RESTING_TICKS = 2    # 20 ms of CPU time in 10 s; it was 11 to 31 before the window rested, then 4
POINTER_OVER_TICKS = 2  # it was 7 while the tooltip window polled the pointer
BLINKING_TICKS = 10  # the caret's two repaints a second; it was 27


def measure(session, what, limit):
    time.sleep(SETTLE_SECONDS)
    pid = session.app.pid
    threads_before, before = thread_ticks(pid), process_ticks(pid)
    time.sleep(MEASURED_SECONDS)
    used, threads_after = process_ticks(pid) - before, thread_ticks(pid)
    busy = ["%s: %d" % (name, ticks - threads_before.get(name, 0))
            for name, ticks in sorted(threads_after.items()) if ticks != threads_before.get(name, 0)]
    log("%s: %d ticks in %d s (%s)" % (what, used, MEASURED_SECONDS, ", ".join(busy) or "no thread ran"))
    check(used <= limit, "%s: the process used %d clock ticks in %d s, more than %d (%s)"
          % (what, used, MEASURED_SECONDS, limit, ", ".join(busy)))


def scenario(args):
    folder = tempfile.mkdtemp(prefix="lintwick-idle-")
    try:
        samples = os.path.join(args.corpus, "jpg")
        for name in sorted(os.listdir(samples))[:12]:
            if name.lower().endswith(".jpg"):
                shutil.copy(os.path.join(samples, name), folder)

        with harness.Session(args.app, args.artefacts, app_arguments=[folder]) as session:
            window = session.wait_for_window("Lintwick")[0]
            session.move_pointer_away()
            measure(session, "the window at rest", RESTING_TICKS)

            # Over a file name, whose tooltip (its path) shows once the pointer stops.
            x, y, width, height = session.geometry(window)
            check(not session.popups(), "a popup shows before the pointer is over the window")
            session.move_pointer(x + width // 4, y + 56 + 30 + 25)
            check(harness.wait_until(lambda: session.popups(), 5), "no tooltip showed over a file name")
            measure(session, "the pointer resting over the table", POINTER_OVER_TICKS)
            check(session.popups(), "the tooltip went while the pointer rested")
            session.move_pointer_away()
            check(harness.wait_until(lambda: not session.popups(), 5), "the tooltip stayed after the pointer left")

            session.xdotool("key", "--window", window.id, "ctrl+f")
            session.move_pointer_away()
            measure(session, "the filter field focused", BLINKING_TICKS)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="the camera samples folder")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
