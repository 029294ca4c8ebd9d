"""Starts the real Reader under the accessibility bus and reads and drives its windows the way
a screen reader and a keyboard user do.

Run inside `dbus-run-session` on an X display (Xvfb): GTK finds the session's accessibility bus
(at-spi2-core starts it on demand) and publishes every window's tree there."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

# Roles a person operates: each must be announced with a name.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_TEXT,
    pyatspi.ROLE_PAGE_TAB,
}
# The terms box's sentence, which names it.
TERMS = ("I agree to the Terms of Use, including the customer-content responsibilities and "
         "limitations of liability. I confirm that I have the necessary rights and permissions "
         "for my content and its intended sharing and use.")
# What toolkits fall back to when a widget has no name: its class name.
CLASS_NAME = re.compile(r"^(gtkmm__|Gtk[A-Z]|Gdk[A-Z]|WebKit[A-Z][a-z])|CustomObject")


def describe(node):
    path = []
    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
        path.append(f"{node.getRoleName()} {node.name!r}")
        node = node.parent
    return " < ".join(path)


def visible_nodes(root):
    """Every node of `root`'s tree that is on screen, skipping hidden subtrees."""
    for _, node in _visible_with_depth(root, 0):
        yield node


def _visible_with_depth(node, depth):
    # A screen that is being left goes while it is walked: what vanished is no longer visible.
    try:
        if not node.getState().contains(pyatspi.STATE_VISIBLE):
            return
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except GLib.GError:
        return
    yield depth, node
    for child in children:
        if child is not None:
            yield from _visible_with_depth(child, depth + 1)


def naming_faults(root):
    """What a screen reader would announce badly in `root`: a control without a name, or any
    node announced by its class name."""
    faults = []
    for node in visible_nodes(root):
        try:
            name = node.name or ""
            role = node.getRole()
            selectable = role == pyatspi.ROLE_LABEL and node.getState().contains(
                pyatspi.STATE_FOCUSABLE)
        except GLib.GError:
            # Gone between the walk and its reading, as the walk's own nodes may go.
            continue
        if CLASS_NAME.search(name):
            faults.append(f"class name as name: {describe(node)}")
        elif (role in CONTROL_ROLES or selectable) and not name.strip():
            faults.append(f"unnamed control: {describe(node)}")
    return faults


def find_visible(root, roles, name):
    """The first visible node under `root` of one of `roles` (or one role) whose name is
    `name`, or passes `name` when it is a test; None when there is none."""
    roles = roles if isinstance(roles, (set, tuple, list)) else {roles}
    matches = name if callable(name) else lambda text: text == name
    return next((node for node in visible_nodes(root)
                 if node.getRole() in roles and matches(node.name)), None)


def back_shown(main):
    """Whether the title bar offers the way back: a keepsake is open."""
    return find_visible(main, pyatspi.ROLE_PUSH_BUTTON, "Back") is not None


def full_screen(window):
    """Whether the X window `window` (an id) is full screen."""
    state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], check=True,
                           capture_output=True, text=True).stdout
    return "_NET_WM_STATE_FULLSCREEN" in state


def enabled(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def running_readers():
    """Every Reader on the accessibility bus, whoever started it."""
    return [app for app in pyatspi.Registry.getDesktop(0)
            if app is not None and app.name == "quorvane-reader"]


def library(data_home):
    return pathlib.Path(data_home) / "quorvane-reader" / "keepsakes"


def write_keepsake(data_home, folder, title, documents):
    """A keepsake stored straight into the library, as an import leaves it."""
    root = library(data_home) / folder
    for document in documents:
        page = root / "content" / document
        page.parent.mkdir(parents=True, exist_ok=True)
        page.write_text(f"<!doctype html><title>{document}</title><p>{document}</p>")
    (root / "package.json").write_text(json.dumps({"title": title, "documents": documents}))


class Reader:
    """The real program with a data folder of its own; `stop` ends it and removes the folder.
    Given `data_home`, it runs on that folder instead, as a restart does, and leaves it."""

    def __init__(self, program, args=(), keepsakes=(), data_home=None, prepare=None):
        """`prepare`, when given, writes into the data folder before the program starts."""
        self.owns_data_home = data_home is None
        self.data_home = data_home or tempfile.mkdtemp(prefix="quorvane-desktop-")
        for keepsake in keepsakes:
            write_keepsake(self.data_home, *keepsake)
        if prepare is not None:
            prepare(self.data_home)
        # As tall as the display: the page shows its first keepsakes without scrolling.
        state = pathlib.Path(self.data_home) / "quorvane-reader" / "window-state.ini"
        state.parent.mkdir(parents=True, exist_ok=True)
        state.write_text("[window]\nwidth=960\nheight=1000\nmaximized=false\n")
        self.program = program
        self.env = dict(os.environ, XDG_DATA_HOME=self.data_home,
                        XDG_CACHE_HOME=os.path.join(self.data_home, "cache"),
                        XDG_CONFIG_HOME=os.path.join(self.data_home, "config"),
                        XDG_DATA_DIRS=_shared_data_without_applications(self.data_home))
        self.process = subprocess.Popen([program, *args], env=self.env)
        # A sanitized build on a busy machine takes a while to start.
        self.app = wait_for(self._application, f"{program} on the accessibility bus", 90)

    def _application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.process.pid and \
                        app.childCount > 0:
                    return app
            except Exception:  # an application leaving the bus meanwhile
                continue
        return None

    def windows(self):
        return [window for window in self.app if window is not None and
                window.getState().contains(pyatspi.STATE_VISIBLE)]

    def window(self, title, timeout=10):
        return wait_for(lambda: next((w for w in self.windows() if w.name == title), None),
                        f"a window titled {title!r}", timeout)

    def main_window(self):
        return self.window("Quorvane Reader")

    def find(self, root, roles, name, timeout=10):
        """Waits for `find_visible(root, roles, name)` and returns it."""
        return wait_for(lambda: find_visible(root, roles, name),
                        f"a node of {roles} named {name!r}", timeout)

    def press(self, node):
        """Activates `node` through its accessible action, as a screen reader's user does."""
        action = node.queryAction()
        action.doAction(0)
        time.sleep(0.3)

    def press_button(self, root, name):
        self.press(self.find(root, pyatspi.ROLE_PUSH_BUTTON, name))

    def keepsakes(self):
        """The folders of the keepsakes in the library, as the Reader lists them."""
        root = library(self.data_home)
        return sorted(entry for entry in root.iterdir() if not entry.name.startswith(".")) \
            if root.is_dir() else []

    def launch_again(self, *args):
        """Starts the program once more in the same session and folders, as the desktop does
        for files opened with it, and returns its exit status."""
        return subprocess.run([self.program, *args], env=self.env, timeout=30).returncode

    def restart(self):
        """Ends the program and starts it again over the same folders, as a next run."""
        self.end()
        self.process = subprocess.Popen([self.program], env=self.env)
        self.app = wait_for(self._application, f"{self.program} on the accessibility bus", 90)

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def stop(self):
        self.end()
        if self.owns_data_home:
            shutil.rmtree(self.data_home, ignore_errors=True)


def _shared_data_without_applications(folder):
    """The system's shared data (schemas, icons, MIME types) without its applications, so that
    no browser or mail application opens during a test and the Reader's fallback shows."""
    share = pathlib.Path(folder) / "share"
    if share.is_dir():
        return str(share)
    share.mkdir()
    for entry in pathlib.Path("/usr/share").iterdir():
        if entry.name != "applications":
            (share / entry.name).symlink_to(entry)
    return str(share)


def run(test):
    """Runs `test` with the command line's arguments as a CTest test: 77 (skipped) without an X
    display to run the Reader on, else 1 when it fails."""
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        sys.exit(77)
    sys.exit(test(*sys.argv[1:]))


def wait_for(probe, what, timeout):
    end = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except GLib.GError:  # a node went while it was looked at: the screen is changing
            found = None
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


def dump(root):
    """The visible tree as text, for failure messages."""
    return "\n".join("  " * depth + f"{node.getRoleName()} {node.name!r}"
                     for depth, node in _visible_with_depth(root, 0))


def focused(root):
    """The node that has the keyboard focus under `root`, if any."""
    for node in visible_nodes(root):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


class Keyboard:
    """Real key presses through the X server (xdotool), into the Reader's focused window."""

    def __init__(self, reader):
        self.reader = reader

    def focus_window(self, title):
        """Gives the X input focus to the Reader's window titled `title`, as a click would."""
        ids = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              str(self.reader.process.pid), "--name", f"^{re.escape(title)}$"],
                             check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["xdotool", "windowfocus", "--sync", ids[-1]], check=True)

    def press(self, *keys):
        subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True)
        time.sleep(0.3)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)

    def add_pending_download(self, main):
        """Ticks the terms box and presses "Open a keepsake" with Tab and Space, as a keyboard
        user adds the download waiting on the library screen."""
        self.focus_window("Quorvane Reader")
        self.tab_to(main, pyatspi.ROLE_CHECK_BOX, TERMS)
        self.press("space")
        button = self.reader.find(main, pyatspi.ROLE_PUSH_BUTTON, "Open a keepsake")
        wait_for(lambda: enabled(button), "Open a keepsake enabled", 10)
        self.tab_to(main, pyatspi.ROLE_PUSH_BUTTON, "Open a keepsake")
        self.press("space")

    def tab_to(self, window, role, name, limit=40):
        """Presses Tab until the control `role` named `name` has the focus; fails otherwise."""
        for _ in range(limit):
            node = focused(window)
            if node is not None and node.getRole() == role and node.name == name:
                return node
            self.press("Tab")
        raise AssertionError(f"Tab never reached {name!r}; the focus ends on "
                             f"{describe(focused(window)) if focused(window) else 'nothing'}")
