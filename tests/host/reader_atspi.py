"""The running Reader as assistive technologies see it, over AT-SPI."""

import subprocess
import time

import pyatspi


class NotFound(AssertionError):
    pass


def wait_for(what, find, timeout=30):
    """Polls `find` until it returns something, failing with `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under us while the program draws
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise NotFound("not seen within %d s: %s" % (timeout, what))
        time.sleep(0.2)


def readers():
    """Every running Reader registered on the accessibility bus."""
    desktop = pyatspi.Registry.getDesktop(0)
    return [app for app in desktop if app is not None and app.name == "quorvane-reader"]


def the_reader(timeout=30):
    return wait_for("the Reader on the accessibility bus", lambda: readers()[0], timeout)


def visible(accessible):
    return accessible.getState().contains(pyatspi.STATE_VISIBLE)


def find(root, role, name=None):
    """The first visible element with this role (and name) under `root`, or None."""
    def matches(accessible):
        return (accessible is not None and accessible.getRoleName() == role
                and (name is None or accessible.name == name) and visible(accessible))
    return pyatspi.findDescendant(root, matches)


def wait_for_element(root, role, name=None, timeout=30):
    return wait_for("%s %r" % (role, name), lambda: find(root, role, name), timeout)


def press(accessible):
    """Runs the element's first action (click, toggle), as a screen reader user would."""
    accessible.queryAction().doAction(0)


def enabled(accessible):
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def focused(accessible):
    return accessible.getState().contains(pyatspi.STATE_FOCUSED)


def key(name):
    """A real key press in the focused window."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def focus_window(title):
    """Gives the window the keyboard focus (there is no window manager under Xvfb to do it)."""
    subprocess.run(["xdotool", "search", "--sync", "--name", title, "windowactivate", "--sync"],
                   check=False, capture_output=True)
    subprocess.run(["xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync"],
                   check=True, capture_output=True)


def tab_to(accessible, presses=60):
    """Presses Tab until `accessible` has the keyboard focus."""
    for _ in range(presses):
        if focused(accessible):
            return
        key("Tab")
        time.sleep(0.1)
    raise NotFound("Tab never reached %s %r" % (accessible.getRoleName(), accessible.name))
