#!/usr/bin/python3
"""What the window says after a removal that an earlier one left unfinished.

1. lintwick-cli removes the descriptions of two photos with the window's own
   undo journal (~/.Lintwick/Lintwick.journal). The journal is then made to
   hold what a kill in the middle of that run leaves: the run's end is not
   noted, and each photo is half written (one of the changed places has its
   old bytes again, the others their new ones). Another program has written
   into one of them since, so nothing can make it whole.
2. The application is started on their folder; the table lists them and a
   third photo. "Remove descriptions" is pressed.
3. Once the run has ended, OCR reads in the band that one file the
   interrupted run had left half written was set right, and that one was
   left alone, by name; pointing at the band shows a tooltip whose text
   names the file left alone with its path and the reason. The photo set
   right then lost exactly its description (byte for byte as lintwick-cli
   left it), and the one left alone has the other program's bytes.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import harness
import lintwick_screen as screen
import screen_text
from harness import check, log

SCREEN = (1280, 1024)
WIDTH, HEIGHT = 600, 400  # the window as it first opens
STATUS_BOX = (8, 25, WIDTH - 189 - 8, 55)  # the band left of the button, below the menu bar
MULTI_SPAN_SAMPLE = "jpg/long_description.jpg"  # its removal changes several places
PLAIN_SAMPLE = "jpg/Konica_Minolta_DiMAGE_Z3.jpg"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def copy(corpus, sample, path):
    shutil.copyfile(os.path.join(corpus, sample), path)
    os.chmod(path, 0o644)


def interrupt(journal, cut_short, changed_since):
    """Makes the journal and the photos what a kill between two of the
    places of each photo leaves, as the journal's own records tell them."""
    with open(journal) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    check(any(line["type"] == "finished" for line in lines), "the removal noted no end in the journal")
    records = {line["path"]: line for line in lines if line["type"] == "file"}

    with open(journal, "w") as f:
        for line in lines:
            if line["type"] != "finished":
                f.write(json.dumps(line) + "\n")
    os.chmod(journal, 0o600)

    for path in (cut_short, changed_since):
        regions = records[os.path.realpath(path)].get("regions", [])
        check(len(regions) >= 2, "the removal of %s changed %d place(s), not several" % (path, len(regions)))
        with open(path, "r+b") as f:
            f.seek(regions[0]["at"])
            f.write(base64.b64decode(regions[0]["bytes"]))

    # Another program writes into the half-written head meanwhile.
    with open(changed_since, "r+b") as f:
        f.seek(4)
        byte = f.read(1)
        f.seek(4)
        f.write(bytes([byte[0] ^ 0x55]))


def click_button(session, window):
    left, top, right, bottom = screen.button_box(WIDTH)
    session.click(window, (left + right) // 2, (top + bottom) // 2)


def scenario(args):
    check(screen_text.available(), "tesseract is not installed (scripts/setup.sh installs it)")
    check(os.access(args.cli, os.X_OK), "no lintwick-cli at %s" % args.cli)

    work = tempfile.mkdtemp(prefix="lintwick-e2e-interrupted-")
    try:
        home = os.path.join(work, "home")
        photos = os.path.join(work, "photos")
        elsewhere = os.path.join(work, "elsewhere")
        for folder in (home, photos, elsewhere):
            os.makedirs(folder)
        journal = os.path.join(home, ".Lintwick", "Lintwick.journal")

        cut_short = os.path.join(photos, "cut-short.jpg")
        changed_since = os.path.join(elsewhere, "changed.jpg")
        for path in (cut_short, changed_since):
            copy(args.corpus, MULTI_SPAN_SAMPLE, path)
        before = digest(cut_short)

        subprocess.run([args.cli, "remove", "--journal", journal, cut_short, changed_since],
                       stdout=subprocess.DEVNULL, check=True, timeout=120, env=dict(os.environ, HOME=home))
        after = digest(cut_short)
        interrupt(journal, cut_short, changed_since)
        check(digest(cut_short) not in (before, after), "the photo is not half written")
        with open(changed_since, "rb") as f:
            edited = f.read()
        copy(args.corpus, PLAIN_SAMPLE, os.path.join(photos, "plain.jpg"))
        log("a journal whose run was cut short in the middle of %s and %s" % (cut_short, changed_since))

        with harness.Session(args.app, args.artefacts, screen=SCREEN, home=home, app_arguments=[photos]) as session:
            window = session.wait_for_window("Lintwick")[0]
            session.place_window(window, 0, 0, WIDTH, HEIGHT)

            def listed(image):
                rows, _ = screen.visible_rows(image)
                if rows >= 1 and screen.count_colour(image, screen.WHITE, STATUS_BOX) > 50:
                    return "done", None
                return "wait", "the table shows %d rows" % rows

            image = session.watch(window, "listed", listed, 60)
            log("listed: %r" % screen_text.text(image, STATUS_BOX))

            click_button(session, window)
            session.move_pointer_away()
            started = time.monotonic()

            def told(image):
                said = screen_text.squeezed(screen_text.text(image, STATUS_BOX))
                if "descriptionsremoved" in said:
                    return "done", None
                return "wait", "the band says %r" % said

            image = session.watch(window, "removed", told, 60, interval=0.5)
            said = screen_text.text(image, STATUS_BOX)
            log("after %.1f s the band says %r" % (time.monotonic() - started, said))
            check(screen_text.holds(said, "1 file that an interrupted earlier run had left half written was set right"),
                  "the band does not say that a file was set right: %r" % said)
            check(screen_text.holds(said, "1 file it was changing was left alone: changed.jpg"),
                  "the band does not name the file left alone: %r" % said)

            # Pointing at the band: the file's path and why it was left alone.
            x, y, _, _ = session.geometry(window)
            session.move_pointer(x + 40, y + 40)
            check(harness.wait_until(lambda: session.popups(), 10), "no tooltip showed over the band")
            time.sleep(0.5)
            tip = screen_text.text(session.screenshot(session.popups()[0], "tooltip"))
            log("the tooltip reads %r" % tip)
            check(screen_text.holds(tip, "Left alone: " + changed_since), "the tooltip does not give the path of the file left alone: %r" % tip)
            check(screen_text.holds(tip, "left as it is"), "the tooltip does not say why the file was left alone: %r" % tip)
            session.move_pointer_away()

        check(digest(cut_short) == after, "the photo the interrupted run left half written did not lose exactly its description")
        with open(changed_since, "rb") as f:
            check(f.read() == edited, "the photo left alone was changed")
        log("%s was set right and lost its description; %s was left as the other program wrote it" % (cut_short, changed_since))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")
    parser.add_argument("--cli", required=True, help="the lintwick-cli binary, which writes the journal")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
