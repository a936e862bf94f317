#!/usr/bin/python3
"""Teaching a text in the window, as a user does: `Lintwick FOLDER` lists a
Canon photo whose description is "hdr" (which the rules call written) and an
Olympus camera text. A right-click on the "hdr" row of the texts view opens
its context menu, and a click chooses its first item, "Treat as Camera
Text". The choice is then in the file beside the settings, and lintwick-cli,
started with the same HOME and no option, calls that photo camera text.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness
import lintwick_screen as screen
from harness import check, log
from scenario_review_by_text import SIZE, TEXTS_TOP, TEXT_ROW, region_variance

# "hdr" sorts before "OLYMPUS DIGITAL CAMERA": one file each, then by text.
HDR_ROW = (100, TEXTS_TOP + 2, 300, TEXTS_TOP + TEXT_ROW - 2)
MENU_FIRST_ITEM = 11  # below the pointer, the middle of "Treat as Camera Text"


def cli_kinds(cli, home, folder):
    """{file name: kind} as `lintwick-cli scan --json` names them."""
    env = dict(os.environ, HOME=home)
    result = subprocess.run([cli, "scan", "--json", folder], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    check(result.returncode == 0, "lintwick-cli scan exited with %d: %s" % (result.returncode, result.stderr))
    return {os.path.basename(json.loads(line)["path"]): json.loads(line)["kind"]
            for line in result.stdout.decode().splitlines() if line}


def scenario(args):
    work = tempfile.mkdtemp(prefix="lintwick-e2e-teach-")
    try:
        folder = os.path.join(work, "photos")
        os.makedirs(folder)
        hdr = os.path.join(folder, "hdr.jpg")
        shutil.copyfile(os.path.join(args.corpus, "jpg", "Canon_40D.jpg"), hdr)
        shutil.copyfile(os.path.join(args.corpus, "jpg", "exif-org", "olympus-c960.jpg"), os.path.join(folder, "olympus.jpg"))
        subprocess.run(["exiv2", "-M", "set Exif.Image.ImageDescription hdr", hdr], check=True, timeout=60)

        with harness.Session(args.app, args.artefacts, app_arguments=[folder]) as session:
            before = cli_kinds(args.cli, session.home, folder)
            check(before == {"hdr.jpg": "written", "olympus.jpg": "cameraText"}, "before: %r" % before)

            window = session.wait_for_window("Lintwick")[0]

            # The first start shows the table alone; View's key adds the texts view.
            session.xdotool("key", "--window", window.id, "ctrl+shift+t")
            check(harness.wait_until(lambda: session.geometry(window)[2] > 600, 10),
                  "the window did not widen for the texts view")
            session.place_window(window, 0, 0, *SIZE)
            session.move_pointer_away()

            def listed(image):
                if region_variance(image, HDR_ROW) > 100:
                    return "done", None
                return "wait", "the texts view shows no first row yet"

            session.watch(window, "listed", listed, 60)

            # The menu opens below and right of the pointer, its first item
            # just under it.
            x, y = (HDR_ROW[0] + HDR_ROW[2]) // 2, (HDR_ROW[1] + HDR_ROW[3]) // 2
            session.move_pointer(session.geometry(window)[0] + x, session.geometry(window)[1] + y)
            session.xdotool("click", "3")
            session.xdotool("sleep", "0.5")
            session.screenshot(window, "context-menu")
            session.click(window, x + 60, y + MENU_FIRST_ITEM)

            taught = os.path.join(session.home, ".Lintwick", "Lintwick.camera-texts")
            check(harness.wait_until(lambda: os.path.exists(taught) and "camera text: hdr\n" in open(taught).read(), 20),
                  "after the menu's first item the file beside the settings does not teach hdr")
            log("the file beside the settings holds: %r" % open(taught).read().splitlines()[-1])

            after = cli_kinds(args.cli, session.home, folder)
            check(after == {"hdr.jpg": "cameraText", "olympus.jpg": "cameraText"}, "after: %r" % after)
            log("lintwick-cli now calls hdr.jpg camera text")

            session.send_delete_window(window)
            check(session.wait_for_exit(10) == 0, "the application did not exit with status 0 when closed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def extra_arguments(parser):
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--cli", required=True)


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, extra_arguments))
