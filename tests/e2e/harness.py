"""Runs the real Lintwick binary on a private X server for end-to-end tests.

A Session starts its own Xvfb (the server picks a free display number and
reports it through -displayfd), optionally the openbox window manager, and
then the application with a fresh HOME. It finds the application's window,
grabs screenshots of it into the scenario's artefact folder, clicks with
xdotool, and on leaving stops every process it started, also when the
scenario failed or was interrupted.

run_scenario() wraps a scenario function into a test program: exit status 0
when it passes, 1 when it fails (the screenshots are then kept and their
folder printed), 77 when Xvfb is not installed or the scenario raises
ScenarioSkipped.
"""

import argparse
import ctypes
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import traceback

from PIL import Image
from Xlib import X, display as xdisplay, protocol

import xdnd_source

SKIP_EXIT_CODE = 77

_started = time.monotonic()


class TestFailure(Exception):
    """A check of the scenario did not hold."""


class ScenarioSkipped(Exception):
    """The scenario cannot run on this machine; the message says why."""


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def log(message):
    """Prints a line with the seconds since the scenario started."""
    print("[%7.2f] %s" % (time.monotonic() - _started, message), flush=True)


def wait_until(predicate, timeout, interval=0.25):
    """Calls predicate() until it returns something true or the time is up;
    returns its last result."""
    deadline = time.monotonic() + timeout

    while True:
        result = predicate()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


def _die_with_parent():
    """Runs in each child before exec: the kernel kills the child when this
    script dies, so that no Xvfb or application outlives a killed test."""
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Session:
    """One X server with the application running on it."""

    def __init__(self, app, artefacts, screen=(1280, 1024), window_manager=None, home=None,
                 start_app=True, app_arguments=()):
        """home: a folder the scenario prepared and removes itself; by
        default the session makes a temporary one and removes it. With
        start_app False the scenario starts the application itself
        (start_app()), for instance after it has begun to watch the screen."""
        self.app_path = app
        self.artefacts = artefacts
        self.screen = screen
        self.window_manager = window_manager
        self.processes = {}
        self.logs = []
        self.display_name = None
        self.disp = None
        self.home = home
        self.own_home = home is None
        self.app_starts = 0
        self.shot_names = {}
        self.start_app_on_enter = start_app
        self.app_arguments = list(app_arguments)

    # ------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start_server()
            if self.window_manager == "openbox":
                self._start_openbox()
            if self.start_app_on_enter:
                self._start_app()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _log_file(self, name):
        handle = open(os.path.join(self.artefacts, name), "wb")
        self.logs.append(handle)
        return handle

    def _spawn(self, name, argv, env, log_name=None, **kwargs):
        """Starts a process whose output goes to name.log (or log_name.log)."""
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                   stdout=self._log_file((log_name or name) + ".log"),
                                   stderr=subprocess.STDOUT,
                                   preexec_fn=_die_with_parent, **kwargs)
        self.processes[name] = process
        return process

    def _start_server(self):
        read_end, write_end = os.pipe()
        width, height = self.screen

        try:
            server = self._spawn("xvfb",
                                 ["Xvfb", "-displayfd", str(write_end),
                                  "-screen", "0", "%dx%dx24" % (width, height),
                                  "-noreset", "-nolisten", "tcp"],
                                 env=os.environ.copy(), pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1

            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                check(remaining > 0 and server.poll() is None,
                      "Xvfb did not report a display number (see xvfb.log)")
                if select.select([read_end], [], [], min(remaining, 0.5))[0]:
                    chunk = os.read(read_end, 32)
                    check(chunk, "Xvfb exited before reporting a display number (see xvfb.log)")
                    number += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)

        self.display_name = ":" + number.decode().strip()
        self.disp = xdisplay.Display(self.display_name)
        self.root = self.disp.screen().root
        log("Xvfb runs on display %s, screen %dx%d" % (self.display_name, width, height))

        # JUCE asks for WM_DELETE_WINDOW only if the atom already exists when
        # it starts. A window manager would have made these; -noreset keeps
        # them alive on the server.
        for name in ("WM_PROTOCOLS", "WM_DELETE_WINDOW"):
            self.disp.intern_atom(name)
        self.disp.sync()

    def _client_env(self):
        if self.home is None:
            self.home = tempfile.mkdtemp(prefix="lintwick-e2e-home-")
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": self.home,
                "LANG": "C.UTF-8",
                "DISPLAY": self.display_name}

    def _start_openbox(self):
        self._spawn("openbox", ["openbox", "--sm-disable"], env=self._client_env())
        check_atom = self.disp.intern_atom("_NET_SUPPORTING_WM_CHECK")

        running = wait_until(lambda: self.root.get_full_property(check_atom, X.AnyPropertyType)
                             is not None or self.processes["openbox"].poll() is not None, 30)
        check(running and self.processes["openbox"].poll() is None,
              "openbox did not start (see openbox.log)")
        log("openbox manages the screen")

    def _start_app(self):
        check(os.access(self.app_path, os.X_OK), "no application binary at %s" % self.app_path)
        self.app_starts += 1
        log_name = "app" if self.app_starts == 1 else "app-%d" % self.app_starts
        self._spawn("app", [self.app_path] + self.app_arguments, env=self._client_env(), log_name=log_name)
        log("started %s (pid %d)" % (self.app_path, self.app.pid))

    def start_another_app(self, name, arguments):
        """Starts the application once more beside the running one, on the
        same display with the same HOME, as a file manager's "Open With"
        does; returns its process, whose output goes to name.log."""
        process = self._spawn(name, [self.app_path] + list(arguments), env=self._client_env())
        log("started %s %s (pid %d)" % (self.app_path, " ".join(arguments), process.pid))
        return process

    def restart_app(self):
        """Starts the application again on the same display with the same
        HOME, once the one started before has exited; its output goes to
        app-N.log."""
        check(self.app.poll() is not None, "the application still runs; it cannot be started again")
        self._start_app()

    def start_app(self):
        """Starts the application on a session made with start_app=False, or
        again once the one started before has exited."""
        if "app" in self.processes:
            self.restart_app()
        else:
            self._start_app()

    # ------------------------------------------------------------------
    def watch_top_level_windows(self):
        """From now on the server reports each window created, mapped,
        unmapped or destroyed directly on the root window; top_level_events()
        collects the reports."""
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.disp.sync()

    def top_level_events(self):
        """The reports that arrived since the last call, as ("create" |
        "map" | "unmap" | "destroy", window id), in the order the server sent
        them."""
        kinds = {X.CreateNotify: "create", X.MapNotify: "map",
                 X.UnmapNotify: "unmap", X.DestroyNotify: "destroy"}
        events = []
        self.disp.sync()
        while self.disp.pending_events():
            event = self.disp.next_event()
            if event.type in kinds:
                events.append((kinds[event.type], event.window.id))
        return events

    @property
    def app(self):
        return self.processes["app"]

    # ------------------------------------------------------------------
    def close(self):
        """Stops every process started here, the application first, and
        removes the temporary HOME."""
        if self.disp is not None:
            try:
                self.disp.close()
            except Exception:
                pass
            self.disp = None

        others = [name for name in self.processes if name not in ("app", "openbox", "xvfb")]
        for name in ["app"] + others + ["openbox", "xvfb"]:
            process = self.processes.get(name)
            if process is None or process.poll() is not None:
                continue
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                log("%s (pid %d) ignored SIGTERM; killing it" % (name, process.pid))
                process.kill()
                process.wait()

        for handle in self.logs:
            handle.close()
        self.logs = []

        if self.home is not None and self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    # ------------------------------------------------------------------
    def top_level_windows(self, name):
        """The viewable windows named name that a window manager would call
        top-level: children of the root, or client windows (those with
        WM_STATE) inside a window manager's frames."""
        wm_state = self.disp.intern_atom("WM_STATE")
        found = []

        for frame in self.root.query_tree().children:
            candidates = [frame]
            if self.window_manager is not None:
                candidates += [w for w in _descendants(frame)
                               if w.get_full_property(wm_state, X.AnyPropertyType) is not None]

            for window in candidates:
                if xdnd_source.window_name(window) != name:
                    continue
                if window.get_attributes().map_state == X.IsViewable:
                    found.append(window)

        return found

    def wait_for_window(self, name, timeout=30, settle=1.0):
        """The viewable top-level windows named name, once there is at least
        one and the set has stayed the same for settle seconds, so that a
        window replaced soon after it was shown is not taken for the final
        one (scenario_one_window_per_start.py checks that none is)."""
        deadline = time.monotonic() + timeout
        ids, since = None, time.monotonic()

        while True:
            check(self.app.poll() is None,
                  "the application exited with status %s before its window settled (see app.log)"
                  % self.app.returncode)
            try:
                windows = self.top_level_windows(name)
            except Exception:
                windows = None  # a window went away while it was being read

            now = [w.id for w in windows] if windows is not None else None
            if now != ids:
                ids, since = now, time.monotonic()
            elif ids and time.monotonic() - since >= settle:
                return windows

            check(time.monotonic() < deadline,
                  "no settled viewable window named %r within %d s (last seen: %s)"
                  % (name, timeout, [hex(i) for i in ids or []]))
            time.sleep(0.05)

    def popups(self):
        """The mapped override-redirect windows on the screen: tooltips and menus."""
        found = []
        for child in self.root.query_tree().children:
            attributes = child.get_attributes()
            if attributes.override_redirect and attributes.map_state == X.IsViewable:
                found.append(child)
        return found

    def wait_for_no_window(self, name, timeout=10):
        """Waits until no viewable top-level window is named name; returns
        whether that happened within the time."""
        def none_left():
            try:
                return not self.top_level_windows(name)
            except Exception:
                return False  # a window went away while it was being read

        return wait_until(none_left, timeout, interval=0.1)

    def input_focus(self):
        """The id of the window that has the keyboard focus (X11's input
        focus), or None when the focus is None or PointerRoot."""
        focus = self.disp.get_input_focus().focus
        return focus.id if hasattr(focus, "id") else None

    def geometry(self, window):
        """(x, y, width, height) of the window's content, x and y on the
        root window."""
        g = window.get_geometry()
        origin = self.root.translate_coords(window, 0, 0)
        return origin.x, origin.y, g.width, g.height

    def screenshot(self, window, label):
        """The window's content as the screen shows it, as a PIL image; also
        saved as NN-label.png in the artefact folder, NN counting the labels
        in the order of their first use. A label used again (while polling)
        overwrites its file, so the folder keeps the latest of each."""
        x, y, width, height = self.geometry(window)
        raw = self.root.get_image(x, y, width, height, X.ZPixmap, 0xffffffff)
        image = Image.frombytes("RGB", (width, height), raw.data, "raw", "BGRX")

        if label not in self.shot_names:
            self.shot_names[label] = "%02d-%s.png" % (len(self.shot_names) + 1, label)
        path = os.path.join(self.artefacts, self.shot_names[label])
        image.save(path)
        return image

    def watch(self, window, label, judge, timeout, interval=0.5):
        """Takes screenshots until the picture settles in a state judge
        accepts, and returns that screenshot.

        judge(image) returns (verdict, note): "done" when the picture shows
        what is awaited, "wrong" when it shows a fault, anything else to go
        on waiting. "done" counts once two screenshots in a row are identical
        and judged so, which leaves out pictures caught in the middle of a
        repaint; "wrong" fails the scenario once three identical screenshots
        in a row are judged so. When the time is up the scenario fails with
        the last note."""
        deadline = time.monotonic() + timeout
        previous, repeats, note = None, 0, None

        while True:
            check(self.app.poll() is None,
                  "the application exited with status %s (see app.log)" % self.app.returncode)
            image = self.screenshot(window, label)
            verdict, note = judge(image)

            same = previous is not None and image.tobytes() == previous.tobytes()
            repeats = repeats + 1 if same else 1
            previous = image

            if verdict == "done" and repeats >= 2:
                return image
            if verdict == "wrong" and repeats >= 3:
                raise TestFailure(note)
            check(time.monotonic() < deadline, "after %d s: %s" % (timeout, note))
            time.sleep(interval)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self._client_env(),
                       check=True, stdout=subprocess.DEVNULL, timeout=30)

    def click(self, window, x, y):
        """Moves the pointer to (x, y) of the window and clicks button 1."""
        left, top, _, _ = self.geometry(window)
        self.move_pointer(left + x, top + y)
        self.xdotool("click", "1")

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) of the screen. (xdotool's --sync waits
        about 15 s for a motion that never comes when the pointer is there
        already.)"""
        pointer = self.root.query_pointer()
        if (pointer.root_x, pointer.root_y) != (x, y):
            self.xdotool("mousemove", "--sync", x, y)

    def move_pointer_away(self):
        self.move_pointer(self.screen[0] - 1, self.screen[1] - 1)

    def place_window(self, window, x, y, width, height):
        """Moves and resizes the window, as a user dragging its frame would,
        and waits until the server reports the new size."""
        window.configure(x=x, y=y, width=width, height=height)
        self.disp.sync()
        done = wait_until(lambda: self.geometry(window)[2:] == (width, height), 10)
        check(done, "the window did not take the size %dx%d; it is %dx%d"
              % ((width, height) + tuple(self.geometry(window)[2:])))

    def send_delete_window(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when its close
        button is pressed."""
        protocols = self.disp.intern_atom("WM_PROTOCOLS")
        delete = self.disp.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=0)
        self.disp.sync()

    def request_close_from_window_manager(self, window):
        """Asks the running window manager to close the window
        (_NET_CLOSE_WINDOW, as a task bar does); the window manager then
        sends the window WM_DELETE_WINDOW itself."""
        close = self.disp.intern_atom("_NET_CLOSE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=close,
                                             data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.disp.sync()

    def wait_for_exit(self, timeout):
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None


def _descendants(window):
    pending = [window]
    while pending:
        for child in pending.pop().query_tree().children:
            yield child
            pending.append(child)


# ----------------------------------------------------------------------
def run_scenario(scenario, description, extra_arguments=None):
    """The test program around one scenario function, called as
    scenario(args) with the parsed command line; returns the exit status."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--app", required=True, help="the Lintwick binary")
    parser.add_argument("--artefacts", required=True,
                        help="folder for screenshots and logs (emptied first)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the screenshots of a passing run too")
    if extra_arguments is not None:
        extra_arguments(parser)
    args = parser.parse_args()

    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        return SKIP_EXIT_CODE

    def interrupted(signum, frame):
        raise KeyboardInterrupt("signal %d" % signum)

    signal.signal(signal.SIGTERM, interrupted)

    shutil.rmtree(args.artefacts, ignore_errors=True)
    os.makedirs(args.artefacts)

    try:
        scenario(args)
    except ScenarioSkipped as reason:
        print("SKIP: %s" % reason)
        return SKIP_EXIT_CODE
    except TestFailure as failure:
        print("FAIL: %s" % failure)
        print("Screenshots and logs of this run: %s" % args.artefacts)
        return 1
    except BaseException:
        traceback.print_exc()
        print("FAIL: the scenario stopped with an error")
        print("Screenshots and logs of this run: %s" % args.artefacts)
        return 1

    print("PASS")
    if args.keep:
        print("Screenshots and logs of this run: %s" % args.artefacts)
    else:
        shutil.rmtree(args.artefacts, ignore_errors=True)
    return 0
