"""Drives the folder dialog of Open Image Folder as a user does: reads it,
types a path into its "file:" box, presses Open or Cancel.

The dialog is JUCE's own file chooser (FileChooserDialogBox), which JUCE
shows on Linux when neither zenity nor kdialog is installed: a top-level
window titled "Choose an image folder" with, from the top, the title, a box
with the folder it shows, that folder's subfolders, the "file:" box and the
buttons Cancel and Open. Where zenity or kdialog is installed JUCE runs that
program instead, which these functions cannot drive: require_own_dialog()
then skips the scenario.
"""

import shutil

import harness
import screen_text
from harness import check, log

TITLE = "Choose an image folder"

# The folder box shows a temporary path that changes from run to run; OCR
# misreads a letter of one now and then (";" for "/").
OCR_SLIPS = 2


def require_own_dialog():
    native = [name for name in ("zenity", "kdialog") if shutil.which(name)]
    if native:
        raise harness.ScenarioSkipped(
            "%s is installed, so the application shows that program's folder dialog; "
            "this scenario drives JUCE's own" % " and ".join(native))


def wait_for_dialog(session, timeout=20):
    """The one dialog window, once it has appeared."""
    windows = session.wait_for_window(TITLE, timeout=timeout)
    check(len(windows) == 1, "%d windows named %r are open, not one" % (len(windows), TITLE))
    return windows[0]


class View:
    """What one screenshot of the dialog shows, as OCR reads it."""

    def __init__(self, image):
        self.image = image
        self.lines = screen_text.lines(image)
        self.title = self.lines[0].text if self.lines else ""

        # The folder box: the first line that reads like an absolute path.
        # Its text may end in a stray letter read off the box's arrow and
        # the go-up button.
        folder_lines = [line for line in self.lines if line.text.startswith("/")]
        self.folder_line = folder_lines[0] if folder_lines else None

        file_labels = [line for line in self.lines if line.words[0].text == "file:"]
        self.file_line = file_labels[0] if file_labels else None

        # The list between the two boxes: the shown folder's subfolders, each
        # after a folder icon that OCR may read as a stray character.
        if self.folder_line is not None and self.file_line is not None:
            self.entries = [line for line in self.lines
                            if self.folder_line.bottom < line.top and line.bottom < self.file_line.top]
        else:
            self.entries = []

    def entry_words(self):
        return {word.text for line in self.entries for word in line.words}

    def shows_folder(self, path):
        """Whether the folder box reads path, allowing OCR_SLIPS misread
        letters. (A path differs from the folders the dialog could show by
        mistake, its parent or the Pictures folder, in many more.)"""
        if self.folder_line is None:
            return False
        words = [w.text for w in self.folder_line.words]
        readings = [" ".join(words)]
        if len(words) > 1 and len(words[-1]) == 1:
            readings.append(" ".join(words[:-1]))
        return min(screen_text.distance(reading, path) for reading in readings) <= OCR_SLIPS

    def button(self, name):
        """The button's word below the "file:" box, or None."""
        below = self.file_line.bottom if self.file_line is not None else 0
        for line in self.lines:
            for word in line.words:
                if word.text == name and word.top > below:
                    return word
        return None

    def describe(self):
        return " | ".join(line.text for line in self.lines)


def read(session, window, label):
    return View(session.screenshot(window, label))


def wait_for_view(session, window, label, accept, timeout=20):
    """Reads the dialog until accept(view) holds (once the picture has
    settled) and returns that view."""
    views = {}

    def judge(image):
        view = View(image)
        views["last"] = view
        if accept(view):
            return "done", None
        return "wait", "the dialog reads: %s" % view.describe()

    session.watch(window, label, judge, timeout)
    return views["last"]  # the view of the screenshot that watch() accepted


def press_button(session, window, view, name):
    word = view.button(name)
    check(word is not None, "the dialog shows no %s button: %s" % (name, view.describe()))
    log("pressing %s in the folder dialog" % name)
    session.click(window, *screen_text.centre(word))


def choose_folder(session, window, path):
    """Types path into the "file:" box, presses Return to go there, waits
    until the dialog shows that folder and presses Open."""
    view = wait_for_view(session, window, "dialog-opened", lambda v: v.file_line is not None)
    box = view.file_line.words[0]
    log("typing %r into the dialog's file: box" % path)
    session.click(window, box.right + 60, screen_text.centre(box)[1])
    session.xdotool("key", "ctrl+a")
    session.xdotool("type", "--delay", "15", path)
    session.xdotool("key", "Return")

    view = wait_for_view(session, window, "dialog-at-folder",
                         lambda v: v.shows_folder(path) and v.button("Open") is not None)
    press_button(session, window, view, "Open")
    check(session.wait_for_no_window(TITLE), "the dialog is still open after Open was pressed")
