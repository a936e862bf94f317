#!/usr/bin/python3
"""The band's counts as a user reads them: after a drop of five camera files
(three camera texts, one blank, one written caption) the band says what was
found, by kind, and how many are checked (naming the checked written
captions). The same folder dropped again through a link, with one of its
files, and a second start with the folder under another name, list no file
twice: the band still counts five. After Edit > Uncheck All it says that
none is checked. Typing a filter (Ctrl+F) that keeps one file, a line above
the table says "1 of 5 shown". With Edit > Check Only Camera Text and Blanks
at Start chosen, a second folder of the same five lists its written caption
unchecked: "...; 4 checked". A right click on the table's header offers the
Folder column alone, which then shows. Read with OCR (skipped without tesseract).

With --idle-seconds N it then measures, for a benchmark, how much CPU the
idle window uses over N seconds once the pointer has left it, by thread
(utime + stime in /proc/PID/task/*/stat), and prints the figures.
"""

import os
import shutil
import sys
import tempfile
import time

import harness
import scenario_menus_about
from cpu_ticks import process_ticks, thread_ticks
import lintwick_screen as screen
import screen_text
import xdnd_source
from harness import check, log

FIVE_KINDS = ["Konica_Minolta_DiMAGE_Z3.jpg", "Samsung_Digimax_i50_MP3.jpg", "WWL_(Polaroid)_ION230.jpg",
              "Nikon_COOLPIX_P1.jpg", "long_description.jpg"]


def band_text(image):
    width = image.width
    return screen_text.text(image, (0, screen.MENU_BAR_HEIGHT, width - 189, screen.BAND_HEIGHT))


def idle_figures(session, seconds):
    """Prints the CPU ticks the process and each busy thread used in the next
    seconds."""
    pid = session.app.pid
    threads_before = thread_ticks(pid)
    before = process_ticks(pid)
    time.sleep(seconds)
    after = process_ticks(pid)
    threads_after = thread_ticks(pid)
    print("idle_seconds %d cpu_ticks %d ticks_per_second %d" % (seconds, after - before, os.sysconf("SC_CLK_TCK")))
    for thread, ticks in sorted(threads_after.items()):
        if ticks != threads_before.get(thread, 0):
            print("  thread %s: %d ticks" % (thread, ticks - threads_before.get(thread, 0)))


def scenario(args):
    if not screen_text.available():
        raise harness.ScenarioSkipped("tesseract is not installed: the band cannot be read")
    work = tempfile.mkdtemp(prefix="lintwick-e2e-counts-")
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

            def band_says(label, expected):
                wanted = screen_text.squeezed(expected)

                def judge(image):
                    said = screen_text.squeezed(band_text(image))
                    if screen_text.distance(said, wanted) <= 3:
                        return "done", None
                    return "wait", "the band reads %r, not %r" % (said, wanted)

                session.watch(window, label, judge, 60)
                log("the band says %r" % expected)

            band_says("listed", "5 files with a description: 3 camera text, 1 blank, 1 written; 5 checked (1 written)")

            # One folder by two names, and a file of it: no row twice.
            link = os.path.join(work, "linked photos")
            os.symlink(dropped, link)
            xdnd_source.drop_files(session.disp, window, [link, os.path.join(dropped, FIVE_KINDS[0])], 300, 200,
                                   timeout=15, log=log)
            second = session.start_another_app("second", [os.path.join(link, ".")])
            check(second.wait(30) == 0, "the second start did not hand its path over and exit 0")
            time.sleep(3)  # a scan of the new names would have started by now
            band_says("listed-again", "5 files with a description: 3 camera text, 1 blank, 1 written; 5 checked (1 written)")

            session.xdotool("key", "--window", window.id, "ctrl+shift+u")
            band_says("unchecked", "5 files with a description: 3 camera text, 1 blank, 1 written; 0 checked")

            # A filter that keeps one file: said above the table.
            session.xdotool("key", "--window", window.id, "ctrl+f")
            session.xdotool("type", "--window", window.id, "Konica")
            line = (0, screen.BAND_HEIGHT + 28, 600 - 90, screen.BAND_HEIGHT + 28 + 26)

            def narrowed(image):
                said = screen_text.squeezed(screen_text.text(image, line))
                if screen_text.distance(said, screen_text.squeezed("1 of 5 shown")) <= 2:
                    return "done", None
                return "wait", "the line above the table reads %r, not '1 of 5 shown'" % said

            session.watch(window, "narrowed", narrowed, 20)
            log("the line above the table says 1 of 5 shown")

            # The setting, chosen from the Edit menu: the next folder's written caption starts unchecked.
            session.xdotool("key", "--window", window.id, "Escape")
            items = scenario_menus_about.read_menu_bar(session, window)
            popup, lines = scenario_menus_about.open_menu(session, window, items["Edit"], "edit-menu")
            wanted = screen_text.squeezed("Check Only Camera Text and Blanks at Start")
            line = next((l for l in lines if screen_text.distance(screen_text.squeezed(l.text)[:len(wanted)], wanted) <= 3), None)
            check(line is not None, "the Edit menu has no Check Only Camera Text and Blanks at Start: %r"
                  % [l.text for l in lines])
            scenario_menus_about.choose_item(session, popup, line, "edit-menu-item")
            more = os.path.join(work, "more")
            shutil.copytree(dropped, more)
            xdnd_source.drop_files(session.disp, window, [more], 300, 200, timeout=15, log=log)
            band_says("more", "10 files with a description: 6 camera text, 2 blank, 2 written; 4 checked")

            # The header's menu offers the Folder column alone; chosen, the header names it.
            header = (0, screen.BAND_HEIGHT, 600, screen.BAND_HEIGHT + screen.HEADER_HEIGHT)
            left, top, _, _ = session.geometry(window)
            session.move_pointer(left + 100, top + screen.BAND_HEIGHT + screen.HEADER_HEIGHT // 2)
            session.xdotool("click", "3")
            popups = session.wait_for_window("menu", timeout=10)
            check(len(popups) == 1, "a right click on the header opened %d popups, not one" % len(popups))
            # It opens under the pointer with its one item highlighted (which OCR
            # does not read): one item high, and a click on it chooses it.
            x, y, width, height = session.geometry(popups[0])
            check(height < 40, "the header's menu is %d px high: more than one item" % height)
            session.move_pointer(x + width // 2, y + height // 2)
            session.xdotool("click", "1")
            check(session.wait_for_no_window("menu"), "the header's menu stayed open")
            session.move_pointer_away()

            def folder_shown(image):
                words = [screen_text.squeezed(w.text) for w in screen_text.words(image, header)]
                if screen_text.squeezed("Folder") in words:
                    return "done", None
                return "wait", "the header reads %r" % words

            session.watch(window, "folder-column", folder_shown, 20)
            log("the header shows the Folder column")

            if args.idle_seconds:
                session.move_pointer_away()
                time.sleep(4)  # repaints and the pointer's leaving settle
                idle_figures(session, args.idle_seconds)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="the camera samples folder")
    parser.add_argument("--idle-seconds", type=int, default=0,
                        help="afterwards, print the idle window's CPU use over this many seconds")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
