#!/usr/bin/env python3
"""Finding, zooming, printing and the full-screen notice on the playback screen, through real
key presses, wheel clicks and the desktop's own print dialog, with the page holding the focus:

- Ctrl+F opens the find bar; typing highlights the page's matches whatever their case, and the
  bar counts them ("3 of 5"); Enter, F3 and Ctrl+G go to the next one, Shift+Enter, Shift+F3 and
  Ctrl+Shift+G to the previous one, wrapping at both ends, and the page's own selection follows
  the count; Escape closes the bar and gives the focus back to the page, which never sees these
  keys; F3 with the bar closed opens it;
- Ctrl+plus, Ctrl+=, Ctrl+minus, Ctrl+0, their keypad keys and Ctrl with the wheel zoom the page
  in the browsers' steps (its layout width follows), an indicator shows the level with a way
  back to 100 %, and the level is kept for the keepsake across a restart, beside the library and
  not inside the keepsake, until the keepsake is removed;
- Ctrl+P opens the desktop's print dialog, which prints the page to a PDF file;
- F11 and the page's own request for full screen both show "Press Escape to leave full screen"
  over the page, for three seconds;
- the Keyboard Shortcuts window lists these keys.

The pages tell what they saw through their bookmarks, which the Reader writes beside the
keepsake. Full screen is the window manager's to grant, so the test runs one (openbox).

usage: reading_comfort_test.py READER_PROGRAM  (inside dbus-run-session, on an X display)"""
import json
import pathlib
import shutil
import subprocess
import tempfile
import time

import pyatspi

from reader_desktop import (Keyboard, Reader, back_shown, find_visible, focused,
                            full_screen, library, run, wait_for)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL
NOTICE = "Press Escape to leave full screen"

# Five matches of "apple" in five cases, each in an element of its own; the page says which one
# holds its selection, how wide its layout is and which keys it saw.
FIND_PAGE = """<!doctype html><title>find</title>
<body style="font-size:28px">
<p>An <span id="m1">apple</span> a day keeps the doctor away.</p>
<p>Baked <span id="m2">APPLE</span> pie, then an <span id="m3">Apple</span> tart.</p>
<p>A <span id="m4">pineAPPLE</span> is no <span id="m5">aPPle</span> at all.</p>
<script>
const seen = [];
const tell = (name, text) => QuorvaneReaderBookmarks.save(name, { pageId: String(text) });
tell("width", innerWidth);
addEventListener("resize", () => tell("width", innerWidth));
document.addEventListener("selectionchange", () => {
  const selection = getSelection();
  const holder = selection.anchorNode && selection.anchorNode.parentElement;
  tell("match", holder && holder.id ? holder.id : "none");
});
addEventListener("keydown", (event) => {
  if (["Control", "Shift", "Alt", "NumLock"].includes(event.key)) return;
  seen.push((event.ctrlKey ? "Control+" : "") + event.key);
  tell("keys", seen.join(" ").slice(-256));
});
tell("ready", "yes");
</script>"""

# A page that asks for full screen itself, as a video's full-screen button does.
FULL_PAGE = """<!doctype html><title>full</title>
<button style="position:fixed;inset:0" onclick="document.documentElement.requestFullscreen()">
Whole screen</button>"""

# Every key that moves through the matches, and the match it reaches, wrapping both ways.
MOVES = [("Return", 2), ("F3", 3), ("ctrl+g", 4), ("Return", 5), ("F3", 1),
         ("shift+Return", 5), ("shift+F3", 4), ("ctrl+shift+g", 3), ("ctrl+shift+g", 2),
         ("shift+Return", 1), ("shift+Return", 5)]

# Every way to zoom, and the level it reaches.
WHEEL_UP = ["keydown", "ctrl", "click", "4", "keyup", "ctrl"]
WHEEL_DOWN = ["keydown", "ctrl", "click", "5", "keyup", "ctrl"]
ZOOMS = [("ctrl+plus", 110), ("ctrl+equal", 125), ("ctrl+plus", 150), ("ctrl+minus", 125),
         ("ctrl+0", 100), ("ctrl+minus", 90), ("ctrl+KP_Add", 100), ("ctrl+KP_Add", 110),
         ("ctrl+KP_Subtract", 100), (WHEEL_UP, 110), (WHEEL_UP, 125), (WHEEL_DOWN, 110),
         ("ctrl+KP_0", 100), ("ctrl+minus", 90), ("ctrl+minus", 80), ("ctrl+minus", 67),
         ("ctrl+minus", 50), ("ctrl+minus", 30), ("ctrl+minus", 30), ("ctrl+0", 100)]


def window_id(reader):
    return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           str(reader.process.pid), "--name", "^Quorvane Reader$"], check=True,
                          capture_output=True, text=True).stdout.split()[-1]


class Book:
    """The keepsake of the two pages, and what its pages last said."""

    def __init__(self, data_home):
        self.folder = library(data_home) / "book"
        (self.folder / "content" / "find.html").write_text(FIND_PAGE)
        (self.folder / "content" / "full.html").write_text(FULL_PAGE)

    def said(self, name, document="find.html"):
        try:
            stored = json.loads((self.folder / "reader-bookmarks.json").read_text())
        except (FileNotFoundError, json.JSONDecodeError):
            return ""
        return stored.get(json.dumps([document, name], separators=(",", ":")),
                          {}).get("pageId", "")

    def files(self):
        """Everything in the keepsake's folder but what its bookmarks keep there."""
        return sorted(str(path.relative_to(self.folder)) for path in self.folder.rglob("*")
                      if "reader-bookmarks" not in path.name)


def play(reader, main, book, name):
    (book.folder / "reader-bookmarks.json").unlink(missing_ok=True)
    reader.press_button(main, name)
    wait_for(lambda: back_shown(main), f"{name} playing", 30)
    if name == "find":
        wait_for(lambda: book.said("ready") == "yes", "the find page's script", 30)
    wait_for(lambda: find_visible(main, {pyatspi.ROLE_ANIMATION, pyatspi.ROLE_FILLER,
                                         pyatspi.ROLE_PANEL, pyatspi.ROLE_PROGRESS_BAR},
                                  "Loading") is None, f"{name} shown", 30)


def find_bar_open(main):
    return find_visible(main, pyatspi.ROLE_ENTRY, "Find in page") is not None


def width_at(width, percent):
    """The page's layout width at `percent`, from its width at 100 %."""
    return width * 100 / percent


def check_find(reader, keys, main, book, window):
    subprocess.run(["xdotool", "mousemove", "--window", window, "600", "700", "click", "1"],
                   check=True)
    keys.press("ctrl+f")
    wait_for(lambda: find_bar_open(main), "the find bar from Ctrl+F", 10)
    wait_for(lambda: focused(main) is not None and "Find in page" in focused(main).name,
             "the find bar's entry focused", 10)
    keys.type("apple")
    reader.find(main, LABEL, "1 of 5")
    wait_for(lambda: book.said("match") == "m1", "the first match selected", 10)
    for key, match in MOVES:
        keys.press(key)
        reader.find(main, LABEL, f"{match} of 5")
        wait_for(lambda: book.said("match") == f"m{match}",
                 f"match {match} selected after {key} (the page has {book.said('match')})", 10)
    keys.type("s")
    reader.find(main, LABEL, "No matches")
    # Escape closes the bar first: playback stays, and the next key goes to the page.
    keys.press("Escape")
    wait_for(lambda: not find_bar_open(main), "the find bar closed by Escape", 10)
    assert back_shown(main), "Escape in the find bar left playback"
    keys.press("q")
    wait_for(lambda: book.said("keys").endswith("q"), "the page focused again", 10)
    seen = book.said("keys")
    assert seen == "q", f"the page saw the find keys: {seen}"
    # F3 with no search open opens the bar.
    keys.press("F3")
    wait_for(lambda: find_bar_open(main), "the find bar from F3", 10)
    keys.press("Escape")
    wait_for(lambda: not find_bar_open(main), "the find bar closed again", 10)
    assert back_shown(main), "Escape in the find bar left playback"


def check_zoom(reader, keys, main, book, support):
    width = float(book.said("width"))
    for key, percent in ZOOMS:
        if isinstance(key, list):
            subprocess.run(["xdotool", *key], check=True)
        else:
            keys.press(key)
        reader.find(main, LABEL, f"Zoom {percent}%")
        wait_for(lambda: abs(float(book.said("width")) - width_at(width, percent)) <= 1,
                 f"the page {width_at(width, percent):.0f} wide at {percent}% after {key} "
                 f"(it is {book.said('width')})", 10)
    assert "Control+" not in book.said("keys"), f"the page saw zoom keys: {book.said('keys')}"
    # The indicator's button goes back to 100 %.
    keys.press("ctrl+plus")
    reader.press_button(main, "Reset zoom to 100%")
    reader.find(main, LABEL, "Zoom 100%")
    wait_for(lambda: abs(float(book.said("width")) - width) <= 1, "the page back at 100%", 10)
    # The indicator goes after a moment.
    wait_for(lambda: find_visible(main, LABEL, "Zoom 100%") is None, "the indicator gone", 10)
    for _ in range(3):
        keys.press("ctrl+plus")
    wait_for(lambda: abs(float(book.said("width")) - width_at(width, 150)) <= 1, "150%", 10)
    levels = support / "page-zoom.json"
    wait_for(lambda: levels.is_file() and
             json.loads(levels.read_text()) == {"version": 1, "levels": {"book": 150}},
             f"the level kept beside the library ({levels.read_text() if levels.is_file() else ''})",
             10)
    assert levels.stat().st_mode & 0o777 == 0o600, oct(levels.stat().st_mode)
    return width


def check_print(reader, keys, main, documents):
    keys.press("ctrl+p")
    dialog = reader.window("Print", 30)
    printers = wait_for(lambda: next(iter(pyatspi.findAllDescendants(
        dialog, lambda node: node.getRole() == pyatspi.ROLE_LIST)), None), "the printers", 10)
    reader.find(printers, LABEL, "Print to File")
    printers.querySelection().selectChild(0)
    reader.find(dialog, LABEL, "File:")
    reader.press_button(dialog, "_Print Print")
    pdf = documents / "Book.pdf"
    wait_for(lambda: pdf.is_file() and
             "keeps the doctor away" in subprocess.run(["pdftotext", str(pdf), "-"],
                                                       capture_output=True, text=True).stdout,
             "the page printed to a PDF file", 60)
    wait_for(lambda: all(w.name != "Print" for w in reader.windows()), "the dialog closed", 10)


def check_notice(main, since):
    """The notice shows at once, still shows 2 s after `since` (before full screen began) and
    is gone a little after its 3 s."""
    wait_for(lambda: find_visible(main, LABEL, NOTICE), "the full-screen notice", 10)
    time.sleep(max(0.0, since + 2.0 - time.monotonic()))
    assert find_visible(main, LABEL, NOTICE) is not None, "the notice went before 3 seconds"
    wait_for(lambda: find_visible(main, LABEL, NOTICE) is None, "the notice gone", 5)


def main(program):
    for tool in ("openbox", "xprop", "pdftotext"):
        if shutil.which(tool) is None:
            raise AssertionError(f"{tool} is needed: scripts/install-deps.sh installs it")
    manager = subprocess.Popen(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
    time.sleep(1)
    # One data folder for both runs.
    data_home = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-desktop-"))
    support = data_home / "quorvane-reader"
    # The desktop's Documents folder, where the print dialog puts its files.
    documents = data_home / "Documents"
    documents.mkdir()
    (data_home / "config").mkdir()
    (data_home / "config" / "user-dirs.dirs").write_text(f'XDG_DOCUMENTS_DIR="{documents}"\n')
    reader = Reader(program, keepsakes=[("book", "Book", ["find.html", "full.html"])],
                    data_home=str(data_home))
    book = Book(data_home)
    stored = book.files()
    keys = Keyboard(reader)
    try:
        main = reader.main_window()
        keys.focus_window("Quorvane Reader")
        window = window_id(reader)

        # The Keyboard Shortcuts window lists the keys.
        keys.press("ctrl+question")
        shortcuts = reader.window("Keyboard Shortcuts")
        for title in ("Find in page", "Next match", "Previous match", "Close the find bar",
                      "Zoom in", "Zoom out", "Back to 100%", "Print the page"):
            reader.find(shortcuts, LABEL, title)
        keys.focus_window("Keyboard Shortcuts")
        keys.press("Escape")
        wait_for(lambda: all(w.name != "Keyboard Shortcuts" for w in reader.windows()),
                 "the shortcuts window closed", 10)
        keys.focus_window("Quorvane Reader")

        play(reader, main, book, "find")
        check_find(reader, keys, main, book, window)
        width = check_zoom(reader, keys, main, book, support)
        check_print(reader, keys, main, documents)

        keys.focus_window("Quorvane Reader")
        keys.press("F11")
        wait_for(lambda: full_screen(window), "full screen from F11", 10)
        check_notice(main, time.monotonic())
        keys.press("Escape")
        wait_for(lambda: not full_screen(window), "Escape out of full screen", 10)
        keys.press("ctrl+q")
        reader.process.wait(30)
        reader.stop()
        assert book.files() == stored, f"the keepsake changed: {book.files()} from {stored}"

        # Kept across a restart: the page opens at 150 %.
        reader = Reader(program, data_home=str(data_home))
        keys = Keyboard(reader)
        main = reader.main_window()
        keys.focus_window("Quorvane Reader")
        window = window_id(reader)
        play(reader, main, book, "find")
        wait_for(lambda: abs(float(book.said("width")) - width_at(width, 150)) <= 1,
                 f"the page at 150% again (it is {book.said('width')} wide)", 10)
        keys.press("alt+Left")
        wait_for(lambda: not back_shown(main), "back to the library", 10)

        # The page's own request for full screen shows the notice too.
        play(reader, main, book, "full")
        subprocess.run(["xdotool", "mousemove", "--window", window, "480", "400", "click", "1"],
                       check=True)
        wait_for(lambda: full_screen(window), "full screen at the page's request", 10)
        check_notice(main, time.monotonic())
        keys.focus_window("Quorvane Reader")
        keys.press("ctrl+w")
        wait_for(lambda: not back_shown(main), "back from the page's full screen", 10)

        # Removing one document keeps the keepsake and its level; removing the last forgets it.
        levels = support / "page-zoom.json"
        for remaining in (1, 0):
            reader.press_button(main, "Remove library copy")
            confirmation = reader.window("Remove this library copy?")
            reader.press_button(confirmation, "Remove")
            wait_for(lambda: len([b for b in pyatspi.findAllDescendants(
                main, lambda n: n.getRole() == BUTTON and n.name == "Remove library copy")])
                == remaining, f"{remaining} documents left", 20)
            expected = {"book": 150} if remaining else {}
            wait_for(lambda: json.loads(levels.read_text())["levels"] == expected,
                     f"the levels {expected} (the file says {levels.read_text()})", 10)

        keys.press("ctrl+q")
        reader.process.wait(30)
        assert reader.process.returncode == 0, reader.process.returncode
    finally:
        reader.stop()
        shutil.rmtree(data_home, ignore_errors=True)
        manager.terminate()
        manager.wait()
    print("reading comfort passed")
    return 0


if __name__ == "__main__":
    run(main)
