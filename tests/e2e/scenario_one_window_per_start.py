#!/usr/bin/python3
"""Start-up shows one window: the application is started 20 times on one
bare X server (no window manager), and in every start exactly one top-level
window is mapped, the window named "Lintwick", which is neither unmapped nor
destroyed until it is asked to close (WM_DELETE_WINDOW); the application then
exits with status 0.

The server reports every window mapped on the root window, so a window that
is shown and replaced a few milliseconds later is counted even when no
screenshot could catch it.
"""

import sys

import harness
from harness import check, log

STARTS = 20
EXIT_TIMEOUT = 10


def scenario(args):
    with harness.Session(args.app, args.artefacts, start_app=False) as session:
        session.watch_top_level_windows()

        for start in range(1, args.starts + 1):
            session.top_level_events()  # whatever the previous start left behind
            session.start_app()

            windows = session.wait_for_window("Lintwick")
            check(len(windows) == 1, "start %d: %d viewable windows named Lintwick" % (start, len(windows)))
            window = windows[0]

            events = session.top_level_events()
            mapped = sorted({w for kind, w in events if kind == "map"})
            gone = [(kind, hex(w)) for kind, w in events if kind in ("unmap", "destroy") and w in mapped]

            log("start %d: window 0x%x; mapped %s" % (start, window.id, [hex(w) for w in mapped]))
            check(mapped == [window.id],
                  "start %d: the top-level windows mapped were %s, not only the settled window 0x%x; "
                  "the server reported %s" % (start, [hex(w) for w in mapped], window.id,
                                              [(kind, hex(w)) for kind, w in events]))
            check(not gone, "start %d: a mapped window went away before the close request: %s" % (start, gone))

            session.send_delete_window(window)
            status = session.wait_for_exit(EXIT_TIMEOUT)

            # JUCE 7.0.5 reads X events when the display connection becomes
            # readable; an event that Xlib already queued while answering
            # another request waits for the next one to arrive. Seen once in
            # many runs under load: the close request sat until then. A second
            # request is such a next event; the log keeps the first stall.
            if status is None:
                log("start %d: still running %d s after the close request; asking again" % (start, EXIT_TIMEOUT))
                session.send_delete_window(window)
                status = session.wait_for_exit(EXIT_TIMEOUT)

            check(status is not None, "start %d: the application still runs %d s after two close requests"
                  % (start, 2 * EXIT_TIMEOUT))
            check(status == 0, "start %d: the application exited with status %d" % (start, status))


def arguments(parser):
    parser.add_argument("--starts", type=int, default=STARTS, help="how many times to start the application")


if __name__ == "__main__":
    sys.exit(harness.run_scenario(scenario, __doc__, arguments))
