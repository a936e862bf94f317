#!/usr/bin/python3
"""A minimal XDND drag source: drops a list of files onto an X11 window.

It plays the part of a file manager in the X drag-and-drop protocol, version 3
(the version JUCE speaks): it owns the XdndSelection, announces one type,
text/uri-list, in XdndEnter, moves over a point of the target window with
XdndPosition messages, hands out the file:// URIs when the target asks for
them, waits for the target's XdndStatus, sends XdndDrop and waits for
XdndFinished.

As a module:

    from Xlib import display
    import xdnd_source

    xdnd_source.drop_files(display.Display(":5"), target_window_id,
                           ["/tmp/a folder"], x=300, y=200)

From the command line:

    xdnd_source.py --display :5 --name Lintwick --x 300 --y 200 PATH...
"""

import argparse
import os
import select
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

XDND_VERSION = 3
URI_LIST = "text/uri-list"

# A single ChangeProperty request must stay below the server's request size;
# the INCR protocol for larger transfers is not implemented.
MAX_SELECTION_BYTES = 200000


class XdndError(Exception):
    """The drag could not be completed as the protocol describes."""


def uri_list_for_paths(paths):
    """The text/uri-list body for the paths: one file:// URI per path, each
    byte outside the unreserved set and '/' percent-encoded, CRLF after every
    line."""
    lines = []

    for path in paths:
        raw = os.fsencode(os.path.abspath(path))
        lines.append("file://" + urllib.parse.quote_from_bytes(raw, safe="/"))

    return "".join(line + "\r\n" for line in lines).encode("ascii")


def window_name(window):
    """The window's WM_NAME as text, whatever type it was stored with (JUCE
    stores UTF8_STRING, which Xlib's get_wm_name does not read); None when
    the window has no name."""
    try:
        prop = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
    except xerror.XError:
        return None

    if prop is None or prop.format != 8:
        return None

    value = prop.value
    if isinstance(value, str):
        return value

    return bytes(value).decode("utf-8", errors="replace")


def find_windows_by_name(disp, name):
    """Every window below the root, at any depth, whose WM_NAME is name."""
    found = []
    pending = [disp.screen().root]

    while pending:
        window = pending.pop()
        try:
            children = window.query_tree().children
        except xerror.XError:
            continue

        for child in children:
            if window_name(child) == name:
                found.append(child)
            pending.append(child)

    return found


class XdndSource:
    """One drag from a private, unmapped source window to a target window."""

    def __init__(self, disp, target, paths, log=None):
        self.disp = disp
        self.root = disp.screen().root
        self.target = disp.create_resource_object("window", target) if isinstance(target, int) else target
        self.data = uri_list_for_paths(paths)
        self.log = log or (lambda message: None)

        if len(self.data) > MAX_SELECTION_BYTES:
            raise XdndError("the URI list is %d bytes; at most %d fit in one transfer"
                            % (len(self.data), MAX_SELECTION_BYTES))

        names = ("XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus",
                 "XdndLeave", "XdndDrop", "XdndFinished", "XdndActionCopy", "TARGETS", URI_LIST)
        self.atoms = {name: disp.intern_atom(name) for name in names}

        self.window = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
        self.statuses = []      # every XdndStatus, as (accepted, action atom)
        self.requests = 0       # selection requests answered with the URI list
        self.finished = None    # the XdndFinished message's data, once it came

    # ---------------------------------------------------------------------
    def target_version(self):
        prop = self.target.get_full_property(self.atoms["XdndAware"], X.AnyPropertyType)
        if prop is None or len(prop.value) == 0:
            return None
        return int(prop.value[0])

    def take_selection(self):
        self.window.set_selection_owner(self.atoms["XdndSelection"], X.CurrentTime)
        self.disp.flush()

        if self.disp.get_selection_owner(self.atoms["XdndSelection"]) != self.window:
            raise XdndError("could not take ownership of XdndSelection")

    def send(self, message_type, data):
        words = list(data) + [0] * (5 - len(data))
        event = protocol.event.ClientMessage(window=self.target,
                                             client_type=self.atoms[message_type],
                                             data=(32, words))
        self.target.send_event(event, event_mask=0)
        self.disp.flush()
        self.log("sent %s %s" % (message_type, words))

    def root_point(self, x, y):
        """The root coordinates of the point (x, y) of the target window."""
        translated = self.root.translate_coords(self.target, x, y)
        return translated.x, translated.y

    # ---------------------------------------------------------------------
    def answer_selection_request(self, event):
        """Serves the URI list (or the TARGETS list) to a requestor."""
        reply_property = event.property if event.property != X.NONE else event.target

        if event.selection != self.atoms["XdndSelection"]:
            reply_property = X.NONE
        elif event.target == self.atoms[URI_LIST]:
            event.requestor.change_property(reply_property, self.atoms[URI_LIST], 8, self.data)
            self.requests += 1
        elif event.target == self.atoms["TARGETS"]:
            event.requestor.change_property(reply_property, Xatom.ATOM, 32,
                                            [self.atoms["TARGETS"], self.atoms[URI_LIST]])
        else:
            reply_property = X.NONE

        notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                selection=event.selection, target=event.target,
                                                property=reply_property)
        event.requestor.send_event(notify, event_mask=0)
        self.disp.flush()
        self.log("answered a selection request for %s" % self.disp.get_atom_name(event.target))

    def handle(self, event):
        if event.type == X.SelectionRequest:
            self.answer_selection_request(event)
        elif event.type == X.ClientMessage:
            _, words = event.data
            if event.client_type == self.atoms["XdndStatus"]:
                self.statuses.append((bool(words[1] & 1), words[4]))
                self.log("got XdndStatus %s" % list(words))
            elif event.client_type == self.atoms["XdndFinished"]:
                self.finished = list(words)
                self.log("got XdndFinished %s" % list(words))

    def pump_until(self, condition, timeout):
        """Handles events until condition() holds; False when the time ran
        out first."""
        deadline = time.monotonic() + timeout

        while not condition():
            if self.disp.pending_events() == 0:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                select.select([self.disp.fileno()], [], [], min(remaining, 0.1))
                continue

            self.handle(self.disp.next_event())

        return True

    # ---------------------------------------------------------------------
    def enter(self):
        version = self.target_version()
        if version is None:
            raise XdndError("window 0x%x is not XdndAware" % self.target.id)
        if version < XDND_VERSION:
            raise XdndError("window 0x%x speaks XDND version %d, below %d"
                            % (self.target.id, version, XDND_VERSION))

        self.take_selection()
        self.send("XdndEnter", [self.window.id, XDND_VERSION << 24, self.atoms[URI_LIST], 0, 0])

    def move(self, x, y, timeout):
        """Sends XdndPosition over the point (x, y) of the target window and
        waits for the XdndStatus that answers it; returns (accepted, action)."""
        root_x, root_y = self.root_point(x, y)
        seen = len(self.statuses)
        self.send("XdndPosition", [self.window.id, 0, (root_x << 16) | (root_y & 0xffff),
                                   X.CurrentTime, self.atoms["XdndActionCopy"]])

        if not self.pump_until(lambda: len(self.statuses) > seen, timeout):
            raise XdndError("no XdndStatus within %.1f s of XdndPosition" % timeout)

        return self.statuses[-1]

    def wait_for_request(self, timeout):
        """Waits until the target has fetched the URI list at least once;
        False when it has not asked within the time."""
        return self.pump_until(lambda: self.requests > 0, timeout)

    def drop(self, timeout):
        self.send("XdndDrop", [self.window.id, 0, X.CurrentTime])

        if not self.pump_until(lambda: self.finished is not None, timeout):
            raise XdndError("no XdndFinished within %.1f s of XdndDrop" % timeout)

        return self.finished

    def leave(self):
        self.send("XdndLeave", [self.window.id])

    def close(self):
        """Destroys the source window, which also gives up the selection."""
        self.window.destroy()
        self.disp.flush()


def drop_files(disp, target, paths, x, y, hover=None, timeout=10.0, log=None):
    """Drags the paths onto the point (x, y) of the target window and drops
    them there.

    The drag enters, moves to (x, y), waits (up to timeout) for the target to
    fetch the URI list, moves one pixel further so that a target which only
    reports hovering once it knows the files does so, calls hover() if given
    (the drag is then hovering over the target), and drops. Raises XdndError
    when the target refuses the drop or does not answer; returns the number
    of times the target fetched the URI list."""
    source = XdndSource(disp, target, paths, log)

    try:
        source.enter()
        accepted, _ = source.move(x, y, timeout)
        source.wait_for_request(timeout)
        accepted, _ = source.move(x + 1, y + 1, timeout)

        if not accepted:
            source.leave()
            raise XdndError("the target does not accept the drop at (%d, %d)" % (x + 1, y + 1))

        if hover is not None:
            hover()
            source.pump_until(lambda: False, 0.0)

        source.drop(timeout)

        if source.requests == 0:
            raise XdndError("the target finished the drop without fetching the URI list")

        return source.requests
    finally:
        source.close()


def main(argv):
    parser = argparse.ArgumentParser(description="Drop files onto an X11 window through XDND.")
    parser.add_argument("--display", default=os.environ.get("DISPLAY"), help="X display, e.g. :5")
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--window", type=lambda text: int(text, 0), help="target window id")
    target.add_argument("--name", help="WM_NAME of the target window (must be unique)")
    parser.add_argument("--x", type=int, required=True, help="x in the target window")
    parser.add_argument("--y", type=int, required=True, help="y in the target window")
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for each answer")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args(argv)

    disp = xdisplay.Display(args.display)

    if args.name is not None:
        windows = find_windows_by_name(disp, args.name)
        if len(windows) != 1:
            print("found %d windows named %r" % (len(windows), args.name), file=sys.stderr)
            return 2
        window = windows[0]
    else:
        window = disp.create_resource_object("window", args.window)

    log = (lambda message: print(message, file=sys.stderr)) if args.verbose else None

    try:
        requests = drop_files(disp, window, args.paths, args.x, args.y, timeout=args.timeout, log=log)
    except (XdndError, xerror.XError) as failure:
        print("drop failed: %s" % failure, file=sys.stderr)
        return 1
    finally:
        disp.close()

    print("dropped %d path(s); the target fetched the list %d time(s)" % (len(args.paths), requests))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
