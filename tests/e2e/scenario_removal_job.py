#!/usr/bin/python3
"""The removal of thousands of descriptions as a user sees it: it runs in the
background, shows its progress, stops when asked, explains what it could not
change, and a window closed during a run finishes its files in hand first.

1. A folder of about 6,000 described copies of camera samples and one photo
   that may not be changed (immutable as root, in a read-only folder
   otherwise) is dropped on the window; the table fills.
2. "Remove descriptions" is pressed. Screenshots of the band taken while it
   runs differ (the progress moves) and OCR reads its count "N of M".
3. Cancel is pressed midway. Every photo is then either byte-identical to
   its original or has exactly lost its description (the bytes a removal
   of that one file gives), both kinds exist, and the band says "Stopped".
4. "Remove descriptions" again: the files the first run did not reach are
   all still listed, so all of them lose their description now; the one
   photo that may not be changed stays in the table, and OCR reads
   "read-only" in its row.
5. Another folder of copies is dropped and removed, and the window is
   closed while that runs: the application exits with status 0 on its own,
   and every photo is old or new, none damaged.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import harness
import lintwick_screen as screen
import screen_text
import xdnd_source
from harness import check, log

SCREEN = (1280, 1024)
WIDTH, HEIGHT = 700, 500
COPIES = 6000
SAMPLES = [
    "jpg/WWL_(Polaroid)_ION230.jpg", "jpg/Nikon_COOLPIX_P1.jpg", "jpg/long_description.jpg",
    "jpg/xmp/BlueSquare.jpg", "jpg/Konica_Minolta_DiMAGE_Z3.jpg", "jpg/Samsung_Digimax_i50_MP3.jpg",
    "jpg/exif-org/sanyo-vpcg250.jpg", "jpg/exif-org/olympus-c960.jpg", "jpg/gps/DSCN0029.jpg",
    "jpg/exif-org/nikon-e950.jpg", "jpg/tests/33-type_error.jpg", "jpg/xmp/no_exif.jpg",
]
STATUS_BOX = (8, 25, WIDTH - 189 - 8, 55)  # the band left of the button, below the menu bar
PROGRESS_BOX = (8, 28, WIDTH - 189 - 8, 52)  # inside the progress bar


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def exiv2_description(path):
    result = subprocess.run(["exiv2", "-q", "-K", "Exif.Image.ImageDescription", "-Pv", path],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    return result.stdout.rstrip(b"\n")


def make_copies(corpus, folder, count):
    """count copies of the samples, cycled, in folders of 500; returns
    {path: sample}."""
    copies = {}
    for i in range(count):
        sample = SAMPLES[i % len(SAMPLES)]
        sub = os.path.join(folder, "d%d" % (i // 500))
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, "%04d-%s" % (i, os.path.basename(sample)))
        shutil.copyfile(os.path.join(corpus, sample), path)
        os.chmod(path, 0o644)
        copies[path] = sample
    return copies


def removed_versions(cli, corpus, work):
    """Each sample's digest with exactly its description removed, as
    lintwick-cli makes it from a copy of that one file."""
    folder = os.path.join(work, "reference")
    os.makedirs(folder)
    for sample in SAMPLES:
        shutil.copyfile(os.path.join(corpus, sample), os.path.join(folder, os.path.basename(sample)))
    subprocess.run([cli, "remove", folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=120)
    versions = {}
    for sample in SAMPLES:
        path = os.path.join(folder, os.path.basename(sample))
        check(exiv2_description(path) == b"", "the reference copy of %s kept its description" % sample)
        versions[sample] = digest(path)
    return versions


def classify(copies, originals, removed):
    """(old, new, damaged) lists of the copies' paths."""
    old, new, damaged = [], [], []
    for path, sample in copies.items():
        now = digest(path)
        if now == originals[sample]:
            old.append(path)
        elif now == removed[sample]:
            new.append(path)
        else:
            damaged.append(path)
    return old, new, damaged


def make_unchangeable(path):
    """Makes the photo one the application may not change, as it is run
    here: immutable for root (who may write anything else), a read-only
    folder for anyone else. Returns how to undo it."""
    if os.geteuid() == 0:
        if subprocess.run(["chattr", "+i", path], stderr=subprocess.DEVNULL).returncode != 0:
            raise harness.ScenarioSkipped("chattr +i is not possible here")
        return lambda: subprocess.run(["chattr", "-i", path], stderr=subprocess.DEVNULL)
    folder = os.path.dirname(path)
    os.chmod(folder, 0o555)
    return lambda: os.chmod(folder, 0o755)


def status_text(image):
    return screen_text.text(image, STATUS_BOX)


def scenario(args):
    check(screen_text.available(), "tesseract is not installed (scripts/setup.sh installs it)")
    cli = args.cli
    check(os.access(cli, os.X_OK), "no lintwick-cli at %s" % cli)

    work = tempfile.mkdtemp(prefix="lintwick-e2e-removal-")
    undo = None
    try:
        removed = removed_versions(cli, args.corpus, work)
        originals = {sample: digest(os.path.join(args.corpus, sample)) for sample in SAMPLES}

        dropped = os.path.join(work, "photos")
        copies = make_copies(args.corpus, os.path.join(dropped, "copies"), COPIES)
        locked = os.path.join(dropped, "locked", "locked.jpg")
        os.makedirs(os.path.dirname(locked))
        shutil.copyfile(os.path.join(args.corpus, SAMPLES[7]), locked)
        undo = make_unchangeable(locked)
        log("%d described copies and one photo that may not be changed in %s" % (len(copies), dropped))

        with harness.Session(args.app, args.artefacts, screen=SCREEN) as session:
            window = session.wait_for_window("Lintwick")[0]
            painted = harness.wait_until(lambda: session.screenshot(window, "started").getpixel(
                (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
            check(painted, "the window was not painted within 20 s")
            session.place_window(window, 0, 0, WIDTH, HEIGHT)
            disabled_button = screen.button_image(session.screenshot(window, "empty"))

            enabled_button = drop_and_wait_for_the_table(session, window, dropped, disabled_button, "first")
            cancel_midway(session, window, copies, originals, removed, enabled_button)
            remove_the_rest(session, window, copies, originals, removed, locked, disabled_button)
            close_during_a_run(session, window, args.corpus, work, originals, removed, disabled_button)
    finally:
        if undo is not None:
            undo()
        shutil.rmtree(work, ignore_errors=True)


def band_shows_no_bar(image):
    """True when the band left of the button holds only blue and the white
    text at rest (blends of the two keep a full blue channel), not the
    light grey progress bar."""
    pixels = image.crop(STATUS_BOX).getdata()
    return all(b == 255 and r <= g for r, g, b in pixels)


def drop_and_wait_for_the_table(session, window, folder, disabled_button, label):
    rows = screen.rows_that_fit(HEIGHT)
    log("dropping %s" % folder)
    xdnd_source.drop_files(session.disp, window, [folder], WIDTH // 2, (screen.BAND_HEIGHT + HEIGHT) // 2,
                           timeout=15, log=log)

    def listed(image):
        shown, _ = screen.visible_rows(image)
        band_quiet = band_shows_no_bar(image)
        enabled = not screen.images_equal(screen.button_image(image), disabled_button)
        if shown == rows and band_quiet and enabled:
            return "done", None
        return "wait", "the table shows %d of %d rows, the band is %s, the button %s" % (
            shown, rows, "quiet" if band_quiet else "busy", "enabled" if enabled else "disabled")

    image = session.watch(window, "listed-" + label, listed, 120)
    log("the table is full and the scan has ended")
    return screen.button_image(image)


def click_button(session, window):
    left, top, right, bottom = screen.button_box(WIDTH)
    session.click(window, (left + right) // 2, (top + bottom) // 2)


def wait_for_the_end(session, window, enabled_or_disabled_button, label):
    """Waits until the button shows again as given and the band holds text."""
    def ended(image):
        same_button = screen.images_equal(screen.button_image(image), enabled_or_disabled_button)
        text_shown = screen.count_colour(image, screen.WHITE, STATUS_BOX) > 50
        if same_button and text_shown:
            return "done", None
        return "wait", "the run has not ended on screen"

    return session.watch(window, label, ended, 180, interval=0.25)


def cancel_midway(session, window, copies, originals, removed, enabled_button):
    click_button(session, window)
    started = time.monotonic()

    # The band while it runs: looks apart must differ. They are taken before
    # Cancel and read after it, since on many cores the run is over in a
    # second or two.
    shots = []
    while len(shots) < 3 and time.monotonic() - started < 20:
        time.sleep(0.1)
        shots.append(session.screenshot(window, "running-%d" % len(shots)).crop((0, 0, WIDTH, screen.BAND_HEIGHT)))

    click_button(session, window)  # Cancel sits where the button was
    log("Cancel pressed %.1f s after the start" % (time.monotonic() - started))
    session.move_pointer_away()

    check(not screen.images_equal(shots[0], shots[-1]), "the band looked the same across %d looks during the run"
          % len(shots))
    # The bar's filled part lies under the first letters of the text once
    # the run is some way in, where OCR loses them: the count and the total
    # (the copies and the locked photo) are read further on, in the first
    # look that shows them. A thousands comma read as a full stop is gone
    # from the squeezed text.
    total = format(len(copies) + 1, ",").replace(",", ",?")
    read = [screen_text.text(shot, PROGRESS_BOX) for shot in shots]
    shown = [text for text in read if re.search(r"\d[\d,]*of" + total, screen_text.squeezed(text))]
    check(shown, "OCR does not read the progress in the band: %r" % read)
    log("the band moved while the run went on: %r" % shown[0])

    after = wait_for_the_end(session, window, enabled_button, "cancelled")
    said = screen_text.squeezed(status_text(after))
    log("the band says %r" % status_text(after))
    check("stopped" in said and "notreached" in said, "the band does not say that the run stopped: %r" % said)

    old, new, damaged = classify(copies, originals, removed)
    check(not damaged, "%d photos are neither old nor new, e.g. %s" % (len(damaged), damaged[:3]))
    check(old and new, "Cancel did not land midway: %d photos new, %d old" % (len(new), len(old)))
    for path in new[:: max(1, len(new) // 10)]:
        check(exiv2_description(path) == b"", "exiv2 still reads a description in %s" % path)
    log("after Cancel: %d photos lost exactly their description, %d are byte-identical" % (len(new), len(old)))


def remove_the_rest(session, window, copies, originals, removed, locked, disabled_button):
    click_button(session, window)
    session.move_pointer_away()

    # One row stays: the photo that may not be changed, so the button stays
    # enabled; wait for the band's summary and one row.
    def one_row_left(image):
        rows, _ = screen.visible_rows(image)
        busy = screen.count_colour(image, screen.WHITE, STATUS_BOX) < 50
        if rows == 1 and not busy:
            return "done", None
        return "wait", "%d rows shown" % rows

    after = session.watch(window, "rest-removed", one_row_left, 180, interval=0.25)

    old, new, damaged = classify(copies, originals, removed)
    check(not damaged and not old, "after the second run %d photos are old and %d damaged: the files a "
          "Cancel did not reach were not all listed" % (len(old), len(damaged)))

    row = (0, screen.BAND_HEIGHT + screen.HEADER_HEIGHT, WIDTH, screen.BAND_HEIGHT + screen.HEADER_HEIGHT + screen.ROW_HEIGHT)
    row_text = screen_text.text(after, row)
    log("the row left reads %r; the band %r" % (row_text.replace("\n", " | "), status_text(after)))
    check("readonly" in screen_text.squeezed(row_text).replace("-", ""),
          "OCR does not read the reason 'read-only' in the row left: %r" % row_text)
    check("locked" in screen_text.squeezed(row_text), "the row left is not the locked photo: %r" % row_text)
    check(digest(locked) == originals[SAMPLES[7]], "the photo that may not be changed was changed")
    check("readonly" in screen_text.squeezed(status_text(after)).replace("-", ""),
          "the summary does not group the failure as read-only: %r" % status_text(after))


def close_during_a_run(session, window, corpus, work, originals, removed, disabled_button):
    folder = os.path.join(work, "more")
    copies = make_copies(corpus, folder, 1500)
    drop_and_wait_for_the_table(session, window, folder, disabled_button, "second")

    click_button(session, window)
    session.move_pointer_away()
    time.sleep(0.5)
    session.send_delete_window(window)
    log("the window was closed during the run")

    status = session.wait_for_exit(60)
    check(status == 0, "closed during a run, the application did not exit with status 0 (%s)" % status)

    old, new, damaged = classify(copies, originals, removed)
    check(not damaged, "%d photos are neither old nor new after the close, e.g. %s" % (len(damaged), damaged[:3]))
    check(not [f for f in os.listdir(os.path.join(folder, "d0")) if ".lintwick-" in f],
          "temporary files were left behind by a run that ended normally")
    log("closed during the run: %d photos new, %d old, none damaged" % (len(new), len(old)))


def arguments(parser):
    parser.add_argument("--corpus", required=True, help="folder of camera sample files (read only)")
    parser.add_argument("--cli", required=True, help="the lintwick-cli binary, which makes the reference copies")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
