#!/usr/bin/env python3
"""The Reader's keyboard shortcuts and the mouse's back button, through real key presses and a
real button event: Ctrl+O does nothing before the terms box is ticked and opens the desktop's
chooser after; F1 opens the guidance and Escape leaves it; Ctrl+? lists the shortcuts; the
playback header names the keepsake; F11 makes the window full screen and Escape leaves full
screen before it leaves playback; a page's own request makes the window full screen too, and
leaving playback ends it; Ctrl+W and the back button leave playback; Ctrl+Q quits.

Full screen is the window manager's to grant, so the test runs one (openbox) on the display.

usage: shortcuts_test.py READER_PROGRAM KEEPSAKE_ZIP  (inside dbus-run-session, on an X display)"""
import shutil
import subprocess
import time

import pyatspi

from reader_desktop import TERMS, Keyboard, Reader, find_visible, library, run, wait_for

BUTTON = pyatspi.ROLE_PUSH_BUTTON


def back_shown(main):
    return find_visible(main, BUTTON, "Back") is not None


def window_id(reader, title):
    return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           str(reader.process.pid), "--name", f"^{title}$"], check=True,
                          capture_output=True, text=True).stdout.split()[-1]


def full_screen(window):
    state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], check=True,
                           capture_output=True, text=True).stdout
    return "_NET_WM_STATE_FULLSCREEN" in state


def open_row(reader, keys, main, name):
    """Plays the keepsake row `name` with Tab and Enter."""
    keys.tab_to(main, BUTTON, name)
    keys.press("Return")
    wait_for(lambda: back_shown(main), f"{name} playing", 30)


def main(program, keepsake_zip):
    if shutil.which("openbox") is None or shutil.which("xprop") is None:
        raise AssertionError("openbox and xprop are needed: scripts/install-deps.sh installs them")
    manager = subprocess.Popen(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
    time.sleep(1)
    reader = Reader(program, keepsakes=[("films", "Films", ["clip.html"])])
    # A page that asks for full screen itself, as a video's full-screen button does.
    (library(reader.data_home) / "films" / "content" / "clip.html").write_text(
        "<!doctype html><title>clip</title><button style='position:fixed;inset:0' onclick="
        "\"document.documentElement.requestFullscreen()\">Whole screen</button>")
    keys = Keyboard(reader)
    try:
        main = reader.main_window()
        keys.focus_window("Quorvane Reader")

        # Before the terms box is ticked, Ctrl+O opens nothing.
        keys.press("ctrl+o")
        time.sleep(1.5)
        assert [w.name for w in reader.windows()] == ["Quorvane Reader"], reader.windows()

        keys.press("F1")
        wait_for(lambda: find_visible(main, pyatspi.ROLE_LABEL, "Guidance and FAQ"),
                 "the guidance screen from F1", 10)
        keys.press("Escape")
        wait_for(lambda: not back_shown(main), "Escape back from the guidance", 10)

        keys.press("ctrl+question")
        reader.window("Keyboard Shortcuts")
        keys.focus_window("Keyboard Shortcuts")
        keys.press("Escape")
        wait_for(lambda: all(w.name != "Keyboard Shortcuts" for w in reader.windows()),
                 "the shortcuts window closed", 10)

        keys.focus_window("Quorvane Reader")
        keys.tab_to(main, pyatspi.ROLE_CHECK_BOX, TERMS)
        keys.press("space")
        keys.press("ctrl+o")
        chooser = wait_for(lambda: next((w for w in reader.windows() if w.name != main.name),
                                        None), "the file chooser from Ctrl+O", 10)
        keys.focus_window(chooser.name)
        keys.press("ctrl+l")
        keys.type(keepsake_zip)
        keys.press("Return")
        wait_for(lambda: back_shown(main), "the new keepsake playing", 60)
        # A keepsake of one document goes by its own name.
        reader.find(main, pyatspi.ROLE_LABEL, "Our Story")

        keys.focus_window("Quorvane Reader")
        window = window_id(reader, "Quorvane Reader")
        keys.press("F11")
        wait_for(lambda: full_screen(window), "full screen from F11", 10)
        keys.press("Escape")
        wait_for(lambda: not full_screen(window), "Escape out of full screen", 10)
        assert back_shown(main), "Escape left playback before leaving full screen"
        keys.press("F11")
        wait_for(lambda: full_screen(window), "full screen again", 10)
        keys.press("Escape")
        wait_for(lambda: not full_screen(window), "Escape out of full screen again", 10)
        keys.press("Escape")
        wait_for(lambda: not back_shown(main), "Escape back to the library", 10)

        row = wait_for(lambda: next((n for n in pyatspi.findAllDescendants(
            main, lambda n: n.getRole() == BUTTON and
            (n.description or "").startswith("Our Story"))), None), "the sample's row", 10)
        # Leaving playback in full screen gives the window back as it was.
        open_row(reader, keys, main, row.name)
        keys.press("F11")
        wait_for(lambda: full_screen(window), "full screen before Ctrl+W", 10)
        keys.press("ctrl+w")
        wait_for(lambda: not back_shown(main), "Ctrl+W back to the library", 10)
        wait_for(lambda: not full_screen(window), "the window out of full screen", 10)

        open_row(reader, keys, main, row.name)
        subprocess.run(["xdotool", "mousemove", "--window", window, "200", "300", "click", "8"],
                       check=True)
        wait_for(lambda: not back_shown(main), "the mouse's back button back to the library", 10)

        # The page's own request, and leaving playback from it.
        reader.press_button(main, "clip")
        wait_for(lambda: back_shown(main), "clip playing", 30)
        wait_for(lambda: find_visible(main, pyatspi.ROLE_ANIMATION, "Loading") is None and
                 find_visible(main, {pyatspi.ROLE_ANIMATION, pyatspi.ROLE_PROGRESS_BAR,
                                     pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL},
                              "Loading") is None, "the page loaded", 30)
        # A real click on the page's button, which fills the page.
        subprocess.run(["xdotool", "mousemove", "--window", window, "480", "400", "click", "1"],
                       check=True)
        wait_for(lambda: full_screen(window), "full screen at the page's request", 10)
        keys.focus_window("Quorvane Reader")
        keys.press("ctrl+w")
        wait_for(lambda: not back_shown(main), "Ctrl+W back from the page's full screen", 10)
        wait_for(lambda: not full_screen(window), "the window given back", 10)

        keys.press("ctrl+q")
        reader.process.wait(30)
        assert reader.process.returncode == 0, reader.process.returncode
    finally:
        reader.stop()
        manager.terminate()
        manager.wait()
    print("shortcuts passed")
    return 0


if __name__ == "__main__":
    run(main)
