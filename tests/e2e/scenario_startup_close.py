#!/usr/bin/python3
"""Start-up and close: the application shows exactly one top-level window
named "Lintwick" with a 600 x 400 content area in its starting state
(centred on the screen where no window manager places it), and exits with
status 0 soon after that window is asked to close the way a window
manager's close button asks (WM_DELETE_WINDOW), or after Ctrl+Q.

Without --window-manager the scenario sends WM_DELETE_WINDOW itself on a
bare X server; with --window-manager openbox it asks openbox to close the
window (_NET_CLOSE_WINDOW) and openbox sends it. With --close-with ctrl+q it
presses Ctrl+Q (File > Quit) in the window instead.
"""

import subprocess
import sys

import harness
import lintwick_screen as screen
from harness import check, log

EXIT_TIMEOUT = 10


def scenario(args):
    with harness.Session(args.app, args.artefacts, window_manager=args.window_manager) as session:
        windows = session.wait_for_window("Lintwick")
        check(len(windows) == 1, "expected one top-level window named Lintwick, found %d" % len(windows))
        window = windows[0]

        x, y, width, height = session.geometry(window)
        log("window 0x%x, content %d x %d at (%d, %d)" % (window.id, width, height, x, y))
        check((width, height) == (600, 400), "the content is %d x %d, not 600 x 400" % (width, height))

        if args.window_manager is None:
            centred = ((session.screen[0] - width) // 2, (session.screen[1] - height) // 2)
            check((x, y) == centred, "the window is at (%d, %d), not centred at %s" % ((x, y) + (centred,)))

        # The starting state as drawn: blue band, white drop area with its
        # light grey frame and the hint in the middle.
        image = harness.wait_until(lambda: _painted(session.screenshot(window, "started")), 15)
        check(image, "the window was not painted within 15 s: no blue band below the menu strip")

        problems = screen.band_problems(image)
        check(not problems, "the band is not dodger blue everywhere: %s" % problems)

        frame, inside = screen.frame_colours(image)
        check(all(c == screen.LIGHT_GREY for c in frame),
              "the drop area's frame is not a 2-px light grey line: %s" % frame)
        check(all(c == screen.WHITE for c in inside),
              "the drop area is not white inside its frame: %s" % inside)

        hint = screen.ink_box(image)
        check(hint is not None, "the drop area shows no hint")
        centre_x = (hint[0] + hint[2]) / 2
        centre_y = (hint[1] + hint[3]) / 2
        area_centre_y = (screen.BAND_HEIGHT + height) / 2
        check(abs(centre_x - width / 2) <= 10 and abs(centre_y - area_centre_y) <= 12,
              "the hint %s is not centred in the drop area" % (hint,))
        light_blue = screen.count_colour(image, screen.LIGHT_BLUE, hint)
        check(light_blue >= 100, "the hint is not drawn in light blue (%d such pixels)" % light_blue)

        if args.close_with == "ctrl+q":
            # The window may be gone before xdotool sends the key's release,
            # which it then reports as an error: the exit status below tells.
            log("pressing Ctrl+Q")
            try:
                session.xdotool("key", "--window", window.id, "ctrl+q")
            except subprocess.CalledProcessError:
                log("xdotool could not finish: the window went during the key press")
        elif args.window_manager is None:
            log("sending WM_DELETE_WINDOW")
            session.send_delete_window(window)
        else:
            log("asking %s to close the window" % args.window_manager)
            session.request_close_from_window_manager(window)

        status = session.wait_for_exit(EXIT_TIMEOUT)
        if status is None:
            session.screenshot(window, "still-open")
        check(status is not None, "the application still runs %d s after the close request" % EXIT_TIMEOUT)
        check(status == 0, "the application exited with status %d" % status)
        log("the application exited with status 0")


def _painted(image):
    pixels = image.load()
    return image if pixels[2, screen.BAND_HEIGHT - 2] == screen.DODGER_BLUE else None


def arguments(parser):
    parser.add_argument("--window-manager", choices=["openbox"], default=None,
                        help="run a window manager and let it close the window")
    parser.add_argument("--close-with", choices=["ctrl+q"], default=None,
                        help="quit with this key instead of closing the window")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
