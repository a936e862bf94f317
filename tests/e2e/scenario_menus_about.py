#!/usr/bin/python3
"""The menus and the About window as a user meets them, under openbox.

The menu bar across the top of the main window reads File, Edit, View and
Help. Clicking each (where OCR finds its name) opens one popup right below
it: File holds "Open Image Folder..." with ctrl + O, which opens the folder
dialog, and "Quit" with ctrl + Q; View holds "Texts" and "Preview", and
choosing Texts widens the 600-px window by the texts view; Help holds "About Lintwick...", which opens one window named
"About Lintwick", centred, 400 x 350 inside, which the user may move and
close but not resize or maximise, showing the name, "v" and the version
given by --expected-version, the copyright line and the black line drawing
on its light background. Choosing the item again while that window is moved
aside and behind the main window brings the same window to the front with
the keyboard focus instead of building a second one, and leaves it where it
was. Escape with Shift or Control leaves it open; plain Escape closes it,
and the next one is centred again; the window manager's close closes it
without quitting the application. Quitting with an About window open exits
with status 0, and the cancelled folder dialog has left no folder in the
settings file (which keeps the window's place and the View menu's choice).
"""

import os
import sys
import time

import folder_dialog
import harness
import lintwick_screen as screen
import screen_text
from harness import check, log
from Xlib import X

ABOUT_TITLE = "About Lintwick"
ABOUT_SIZE = (400, 350)
ABOUT_BACKGROUND = (0xF3, 0xF3, 0xF8)
BLACK = (0, 0, 0)
PICTURE_BOX = (57, 28, 57 + 324, 28 + 294)  # left, top, right, bottom (exclusive)
NAME_LABEL = (7, 24, 7 + 160, 24 + 32)
VERSION_LABEL = (168, 32, 168 + 64, 32 + 19)
COPYRIGHT_LABEL = (7, 80, 7 + 208, 80 + 21)

MWM_DECOR_RESIZEH = 0x4
MWM_DECOR_MINIMIZE = 0x20
MWM_DECOR_MAXIMIZE = 0x40

# How long a key press that must change nothing is given to change
# something anyway before the scenario looks.
SETTLE = 1.5


def scenario(args):
    check(screen_text.available(), "tesseract is not installed (scripts/setup.sh installs it)")
    folder_dialog.require_own_dialog()

    with harness.Session(args.app, args.artefacts, window_manager="openbox") as session:
        main = session.wait_for_window("Lintwick")[0]
        painted = harness.wait_until(lambda: session.screenshot(main, "started").getpixel(
            (2, screen.BAND_HEIGHT - 2)) == screen.DODGER_BLUE, 20)
        check(painted, "the main window was not painted within 20 s")

        items = read_menu_bar(session, main)
        check_file_menu(session, main, items["File"])
        check_view_menu(session, main, items["View"])
        about = check_about_from_help_menu(session, main, items["Help"], args.expected_version)
        check_second_request(session, main, items["Help"], about)
        check_escape_keys(session, about)
        check_close_button_and_quit(session, main, items["Help"])

        settings = os.path.join(session.home, ".Lintwick", "Lintwick.settings")
        with open(settings, "rb") as stored:
            content = stored.read()
        check(b"lastOpenedFolder" not in content and b"showTextsView\x001\x00" in content,
              "the settings file holds %r: a folder although the only folder dialog was cancelled, "
              "or not the texts view shown" % content)
        log("the settings file holds no folder, and the texts view shown")


# ----------------------------------------------------------------------
def read_menu_bar(session, main):
    """The words of the menu bar by name, read with the pointer away from it
    (a hovered item is drawn highlighted)."""
    session.move_pointer_away()
    image = session.screenshot(main, "menu-bar")
    width = image.width
    bar = (0, 0, width - 189 - 8, screen.MENU_BAR_HEIGHT)
    words = screen_text.words(image, bar)
    names = [w.text for w in words]
    log("the menu bar reads %s" % names)
    check(names == ["File", "Edit", "View", "Help"], "the menu bar reads %s, not File, Edit, View and Help" % names)
    return {w.text: w for w in words}


def open_menu(session, main, item, label):
    """Clicks the menu bar item and returns the popup window that opens and
    the lines of text OCR reads in it."""
    log("clicking %s in the menu bar" % item.text)
    session.click(main, *screen_text.centre(item))
    popups = session.wait_for_window("menu", timeout=10)
    check(len(popups) == 1, "%d popup windows opened, not one" % len(popups))
    popup = popups[0]

    main_x, main_y, _, _ = session.geometry(main)
    x, y, width, height = session.geometry(popup)
    check(abs(y - (main_y + screen.MENU_BAR_HEIGHT)) <= 2,
          "the %s popup's top is at y %d, not right below the menu bar (y %d)"
          % (item.text, y, main_y + screen.MENU_BAR_HEIGHT))
    check(main_x + item.left - 20 <= x <= main_x + item.left,
          "the %s popup's left edge is at x %d, not under the item (x %d)"
          % (item.text, x, main_x + item.left))

    image = session.screenshot(popup, label)
    lines = screen_text.lines(image, (2, 2, width - 2, height - 2))  # inside its border
    log("the %s popup (%d x %d) reads %s" % (item.text, width, height, [l.text for l in lines]))
    return popup, lines


def choose_item(session, popup, line, label):
    """Points at the item, waits until the popup shows it highlighted and
    clicks. (JUCE's popup menu triggers the item it has highlighted; a click
    that comes before the popup noticed the pointer over the item is lost.)"""
    before = session.screenshot(popup, label)
    left, top, _, _ = session.geometry(popup)
    x, y = screen_text.centre(line)
    session.move_pointer(left + x, top + y)
    session.watch(popup, label, lambda image: (
        ("done", None) if not screen.images_equal(image, before)
        else ("wait", "the popup does not highlight the item under the pointer")), 10, interval=0.1)
    session.xdotool("click", "1")

    # On a loaded machine the popup can still drop a click (it takes one only
    # once it has been shown for a moment); it is still open then, with the
    # pointer on the item, so a second click chooses the same item.
    if not session.wait_for_no_window("menu", timeout=5):
        log("the popup is still open 5 s after the click: clicking again")
        session.xdotool("click", "1")


def close_menu(session, name):
    session.xdotool("key", "Escape")
    check(session.wait_for_no_window("menu"), "the %s popup stayed open after Escape" % name)


def check_file_menu(session, main, item):
    _, lines = open_menu(session, main, item, "file-menu")
    check(len(lines) == 2, "the File popup holds %d lines of text, not two items" % len(lines))
    check(screen_text.squeezed(lines[0].text) == screen_text.squeezed("Open Image Folder... ctrl + O"),
          "the File popup's item reads %r, not 'Open Image Folder... ctrl + O'" % lines[0].text)
    check(screen_text.squeezed(lines[1].text) == screen_text.squeezed("Quit ctrl + Q"),
          "the File popup's second item reads %r, not 'Quit ctrl + Q'" % lines[1].text)
    close_menu(session, "File")

    popup, lines = open_menu(session, main, item, "file-menu")
    log("choosing Open Image Folder...")
    choose_item(session, popup, lines[0], "file-menu-item")
    dialog = folder_dialog.wait_for_dialog(session)
    view = folder_dialog.read(session, dialog, "folder-dialog")
    check(view.title == folder_dialog.TITLE,
          "the folder dialog's title reads %r, not %r" % (view.title, folder_dialog.TITLE))

    log("cancelling the folder dialog with Escape")
    session.xdotool("key", "Escape")
    check(session.wait_for_no_window(folder_dialog.TITLE), "Escape did not close the folder dialog")
    check(session.app.poll() is None, "the application exited when the folder dialog was cancelled")


def check_view_menu(session, main, item):
    popup, lines = open_menu(session, main, item, "view-menu")
    texts = [screen_text.squeezed(line.text) for line in lines]
    check(len(lines) == 2 and texts[0].startswith(screen_text.squeezed("Texts"))
          and texts[1].startswith(screen_text.squeezed("Preview")),
          "the View popup reads %r, not Texts and Preview" % [line.text for line in lines])

    _, _, width, height = session.geometry(main)
    check(width == 600, "the main window is %d px wide before the texts view, not 600" % width)
    log("choosing View > Texts")
    choose_item(session, popup, lines[0], "view-menu-item")
    check(harness.wait_until(lambda: session.geometry(main)[2] > width, 10),
          "choosing Texts did not widen the window (%d px)" % session.geometry(main)[2])
    log("the window widened to %d px for the texts view" % session.geometry(main)[2])


# ----------------------------------------------------------------------
def choose_about(session, main, help_item, label):
    popup, lines = open_menu(session, main, help_item, label)
    check(len(lines) == 1, "the Help popup holds %d lines of text, not one item" % len(lines))
    check(screen_text.squeezed(lines[0].text) == screen_text.squeezed("About Lintwick..."),
          "the Help popup's item reads %r, not 'About Lintwick...'" % lines[0].text)
    log("choosing About Lintwick...")
    choose_item(session, popup, lines[0], "help-menu-item")
    check(session.wait_for_no_window("menu"), "the Help popup stayed open after its item was chosen")


def wait_for_one_about_window(session):
    windows = session.wait_for_window(ABOUT_TITLE, timeout=20)
    check(len(windows) == 1, "%d windows named %r are open, not one" % (len(windows), ABOUT_TITLE))
    return windows[0]


def check_centred(session, window, what):
    x, y, width, height = session.geometry(window)
    centre_x = (session.screen[0] - width) // 2
    centre_y = (session.screen[1] - height) // 2
    check(abs(x - centre_x) <= 1 and abs(y - centre_y) <= 1,
          "%s lies at (%d, %d), not centred at (%d, %d)" % (what, x, y, centre_x, centre_y))


def has_focus(session, window):
    return harness.wait_until(lambda: session.input_focus() == window.id, 5)


def check_about_from_help_menu(session, main, help_item, expected_version):
    choose_about(session, main, help_item, "help-menu")
    about = wait_for_one_about_window(session)

    _, _, width, height = session.geometry(about)
    check((width, height) == ABOUT_SIZE, "the About window's content is %d x %d, not %d x %d"
          % ((width, height) + ABOUT_SIZE))
    check_centred(session, about, "the About window")
    check(has_focus(session, about), "the new About window does not have the keyboard focus")

    # What openbox lets the user do with the window, worked out from what
    # the application asked for; openbox keeps minimising (from its menu and
    # keys) for every window, so the buttons are read from the application's
    # Motif hints (flags, functions, decorations, ...).
    allowed = set(atom_names(session, about, "_NET_WM_ALLOWED_ACTIONS"))
    check({"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_CLOSE"} <= allowed,
          "the About window cannot be moved and closed by the user: allowed %s" % sorted(allowed))
    forbidden = allowed & {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                           "_NET_WM_ACTION_MAXIMIZE_VERT"}
    check(not forbidden, "the user may resize or maximise the About window: %s" % sorted(forbidden))

    motif = about.get_full_property(session.disp.intern_atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
    decorations = motif.value[2] if motif is not None and len(motif.value) >= 3 else None
    check(decorations is not None and decorations & (MWM_DECOR_RESIZEH | MWM_DECOR_MINIMIZE
                                                     | MWM_DECOR_MAXIMIZE) == 0,
          "the About window asks for a resize handle, a minimise or a maximise button "
          "(Motif decorations %s)" % decorations)

    image = session.watch(about, "about", lambda image: (
        ("done", None) if image.getpixel((width - 2, height - 2)) == ABOUT_BACKGROUND
        else ("wait", "the About window's corner is %s, not the background %s"
              % (image.getpixel((width - 2, height - 2)), ABOUT_BACKGROUND))), 15)
    check_about_picture(image)
    check_about_texts(image, expected_version)
    return about


def check_about_picture(image):
    counts = sorted(image.getcolors(maxcolors=1 << 24), reverse=True)
    share = counts[0][0] / float(image.width * image.height)
    check(counts[0][1] == ABOUT_BACKGROUND and share >= 0.6,
          "the About window's most common colour is %s (%.0f %%), not the background %s"
          % (counts[0][1], 100 * share, ABOUT_BACKGROUND))

    pixels = image.load()
    left, top, right, bottom = PICTURE_BOX
    inside, outside = [], []
    for y in range(image.height):
        for x in range(image.width):
            if pixels[x, y] == BLACK:
                (inside if left <= x < right and top <= y < bottom else outside).append((x, y))

    check(not outside, "%d black pixels lie outside the picture's rectangle, e.g. %s"
          % (len(outside), outside[:3]))
    check(len(inside) >= 2000, "the picture's rectangle holds only %d black line pixels" % len(inside))

    xs = [x for x, _ in inside]
    ys = [y for _, y in inside]
    ink_width, ink_height = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
    check(ink_width >= (right - left) // 2 and ink_height >= (bottom - top) // 2,
          "the drawing covers only %d x %d of the %d x %d rectangle: not scaled to fit"
          % (ink_width, ink_height, right - left, bottom - top))
    log("the picture: %d black line pixels within (%d, %d)-(%d, %d)"
        % (len(inside), min(xs), min(ys), max(xs), max(ys)))


def check_about_texts(image, expected_version):
    name = screen_text.text(image, NAME_LABEL)
    version = screen_text.text(image, VERSION_LABEL)
    copyright_line = screen_text.text(image, COPYRIGHT_LABEL)
    log("the About window reads %r, %r, %r" % (name, version, copyright_line))

    check(name == "Lintwick", "the name label reads %r, not 'Lintwick'" % name)
    check(version == "v" + expected_version,
          "the version label reads %r, not 'v%s'" % (version, expected_version))
    words = copyright_line.split()
    check(any(w.isdigit() and len(w) == 4 for w in words) and "Lintwick developers" in copyright_line,
          "the copyright line %r names no year and not the Lintwick developers" % copyright_line)


# ----------------------------------------------------------------------
def atom_names(session, window, property_name):
    value = window.get_full_property(session.disp.intern_atom(property_name), X.AnyPropertyType)
    return [session.disp.get_atom_name(atom) for atom in value.value] if value is not None else []


def is_above(session, upper, lower):
    """Whether the window manager stacks upper above lower (both must be
    managed windows)."""
    order = session.root.get_full_property(session.disp.intern_atom("_NET_CLIENT_LIST_STACKING"),
                                           X.AnyPropertyType)
    ids = list(order.value) if order is not None else []
    return upper.id in ids and lower.id in ids and ids.index(upper.id) > ids.index(lower.id)


def check_second_request(session, main, help_item, about):
    """Moves the About window aside and clicks the main window, which openbox
    then raises over it and focuses, and asks for About again."""
    centred_at = session.geometry(about)[:2]
    # Into the screen's bottom right corner, clear of the main window's band.
    about.configure(x=session.screen[0] - 440, y=session.screen[1] - 400)
    session.disp.sync()
    check(harness.wait_until(lambda: session.geometry(about)[:2] != centred_at, 10),
          "the About window could not be moved")
    moved_to = session.geometry(about)[:2]

    session.click(main, 200, 40)  # the blue band below the menu bar
    check(has_focus(session, main), "a click on the main window did not give it the focus")
    check(harness.wait_until(lambda: is_above(session, main, about), 5),
          "a click on the main window did not raise it over the About window")

    choose_about(session, main, help_item, "help-menu-again")
    in_front = harness.wait_until(lambda: is_above(session, about, main), 5)
    again = wait_for_one_about_window(session)
    check(again.id == about.id, "asking again replaced the About window 0x%x by 0x%x" % (about.id, again.id))
    check(session.geometry(about)[:2] == moved_to,
          "asking again moved the About window from %s to %s" % (moved_to, session.geometry(about)[:2]))
    check(in_front, "asking again left the About window behind the main window")
    check(has_focus(session, about), "asking again did not give the About window the keyboard focus")
    log("asking again brought the same About window to the front, with the focus")


def check_escape_keys(session, about):
    # Alt+Escape is openbox's own key (it lowers the focused window).
    for keys in ("shift+Escape", "ctrl+Escape"):
        check(session.input_focus() == about.id, "the About window lost the focus before %s" % keys)
        session.xdotool("key", keys)
        time.sleep(SETTLE)
        windows = session.top_level_windows(ABOUT_TITLE)
        check([w.id for w in windows] == [about.id], "%s closed or replaced the About window" % keys)
        log("%s left the About window open" % keys)

    session.xdotool("key", "Escape")
    check(session.wait_for_no_window(ABOUT_TITLE), "plain Escape did not close the About window")
    check(session.app.poll() is None, "the application exited when the About window closed")
    log("plain Escape closed the About window")


def check_close_button_and_quit(session, main, help_item):
    choose_about(session, main, help_item, "help-menu-third")
    about = wait_for_one_about_window(session)
    check_centred(session, about, "the About window opened after the moved one closed")

    log("closing the About window through the window manager (its close button)")
    session.request_close_from_window_manager(about)
    check(session.wait_for_no_window(ABOUT_TITLE), "the window manager's close did not close the About window")
    time.sleep(SETTLE)
    check(session.app.poll() is None, "closing the About window quit the application")
    check(len(session.top_level_windows("Lintwick")) == 1, "the main window went away with the About window")

    choose_about(session, main, help_item, "help-menu-fourth")
    wait_for_one_about_window(session)
    log("quitting with the About window open")
    session.request_close_from_window_manager(main)
    status = session.wait_for_exit(10)
    check(status == 0, "with the About window open the application did not exit with status 0 "
          "when its main window was closed (status %s)" % status)


def arguments(parser):
    parser.add_argument("--expected-version", required=True,
                        help="the version the About window shows (the project's version)")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
