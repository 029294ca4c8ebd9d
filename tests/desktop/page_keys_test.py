#!/usr/bin/env python3
"""Keys while a page has the focus, through real key presses: Alt+Left, Ctrl+W, F11 and Ctrl+Q
belong to the Reader and the page never sees them; Escape goes to the page first, and leaves
full screen and then the keepsake only when the page did not handle it. The pages tell what
they saw through their bookmarks, which the Reader writes beside the keepsake.

Full screen is the window manager's to grant, so the test runs one (openbox) on the display.

usage: page_keys_test.py READER_PROGRAM  (inside dbus-run-session, on an X display)"""
import json
import shutil
import subprocess
import time

import pyatspi

from reader_desktop import (Keyboard, Reader, back_shown, find_visible, full_screen,
                            library, run, wait_for)

BUTTON = pyatspi.ROLE_PUSH_BUTTON

# A text field over the whole page that records every key the page sees.
FIELD_PAGE = """<!doctype html><title>field</title>
<input id="field" aria-label="Notes" style="position:fixed;inset:0;font-size:40px">
<script>
const seen = [];
QuorvaneReaderBookmarks.save("keys", { pageId: "ready" });
addEventListener("keydown", (event) => {
  seen.push((event.altKey ? "Alt+" : "") + (event.ctrlKey ? "Control+" : "") + event.key);
  QuorvaneReaderBookmarks.save("keys", { pageId: seen.join(" ").slice(-256) });
});
</script>"""

# Pages with a dialog of their own holding a text field, which Escape closes; the pages then
# take no key. One closes its dialog itself and says it handled the key, the other leaves that
# to the engine: a modal dialog element.
DIALOG_PAGE = """<!doctype html><title>dialog</title>
<div id="note" role="dialog" aria-label="Page note" style="position:fixed;inset:0">
<input aria-label="Note" style="width:100%;height:100%;font-size:40px"></div>
<script>
const seen = [];
const record = () => QuorvaneReaderBookmarks.save("keys", { pageId: seen.join(" ").slice(-256) });
QuorvaneReaderBookmarks.save("keys", { pageId: "ready" });
addEventListener("keydown", (event) => {
  seen.push(event.key);
  const note = document.getElementById("note");
  if (event.key === "Escape" && note) {
    event.preventDefault();
    note.remove();
    seen.push("closed");
  }
  record();
});
</script>"""
MODAL_PAGE = """<!doctype html><title>modal</title>
<dialog id="note" aria-label="Page note" style="width:90%;height:90%">
<input aria-label="Note" style="width:100%;height:100%;font-size:40px"></dialog>
<script>
const seen = [];
const record = () => QuorvaneReaderBookmarks.save("keys", { pageId: seen.join(" ").slice(-256) });
const note = document.getElementById("note");
note.addEventListener("close", () => { seen.push("closed"); record(); });
addEventListener("keydown", (event) => { seen.push(event.key); record(); });
note.showModal();
QuorvaneReaderBookmarks.save("keys", { pageId: "ready" });
</script>"""


class Pages:
    """The keepsake of the two pages and what each page last recorded."""

    def __init__(self, reader, keys, main, window):
        self.reader, self.keys, self.main, self.window = reader, keys, main, window
        self.folder = library(reader.data_home) / "pages"
        (self.folder / "content" / "field.html").write_text(FIELD_PAGE)
        (self.folder / "content" / "dialog.html").write_text(DIALOG_PAGE)
        (self.folder / "content" / "modal.html").write_text(MODAL_PAGE)

    def seen(self, document):
        try:
            stored = json.loads((self.folder / "reader-bookmarks.json").read_text())
        except (FileNotFoundError, json.JSONDecodeError):
            return ""
        return stored.get(json.dumps([document, "keys"], separators=(",", ":")),
                          {}).get("pageId", "")

    def open_with_focus(self, name):
        """Plays `name`, clicks into its text field and types into it: the page has the focus."""
        document = name + ".html"
        (self.folder / "reader-bookmarks.json").unlink(missing_ok=True)
        self.reader.press_button(self.main, name)
        wait_for(lambda: back_shown(self.main), f"{name} playing", 30)
        # The page says when its script has run; the screen's cover goes once it has painted.
        wait_for(lambda: self.seen(document) == "ready", f"{name} loaded", 30)
        wait_for(lambda: find_visible(self.main, {pyatspi.ROLE_ANIMATION, pyatspi.ROLE_FILLER,
                                                  pyatspi.ROLE_PANEL, pyatspi.ROLE_PROGRESS_BAR},
                                      "Loading") is None, f"{name} shown", 30)
        subprocess.run(["xdotool", "mousemove", "--window", self.window, "400", "400",
                        "click", "1"], check=True)
        self.keys.press("x", "y")
        wait_for(lambda: self.seen(document).endswith("x y"), f"{name} typed into", 10)

    def leaves_with(self, *keys):
        self.keys.press(*keys)
        wait_for(lambda: not back_shown(self.main), f"{' '.join(keys)} back to the library", 10)


def main(program):
    if shutil.which("openbox") is None or shutil.which("xprop") is None:
        raise AssertionError("openbox and xprop are needed: scripts/install-deps.sh installs them")
    manager = subprocess.Popen(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
    time.sleep(1)
    reader = Reader(program, keepsakes=[("pages", "Pages", ["dialog.html", "field.html", "modal.html"])])
    keys = Keyboard(reader)
    try:
        main = reader.main_window()
        keys.focus_window("Quorvane Reader")
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                 str(reader.process.pid), "--name", "^Quorvane Reader$"],
                                check=True, capture_output=True, text=True).stdout.split()[-1]
        pages = Pages(reader, keys, main, window)

        # The Reader's keys, however the page would take them: the page sees none of them.
        for leave in (["alt+Left"], ["ctrl+w"]):
            pages.open_with_focus("field")
            pages.leaves_with(*leave)
            seen = pages.seen("field.html")
            assert "ArrowLeft" not in seen and "Control+w" not in seen, seen

        pages.open_with_focus("field")
        keys.press("F11")
        wait_for(lambda: full_screen(window), "full screen from F11 in the page", 10)
        assert "F11" not in pages.seen("field.html"), pages.seen("field.html")
        # Escape goes to the page, which does nothing with it: full screen ends, then playback.
        keys.press("Escape")
        wait_for(lambda: not full_screen(window), "Escape out of full screen", 10)
        assert back_shown(main), "Escape left playback before leaving full screen"
        pages.leaves_with("Escape")
        assert pages.seen("field.html").endswith("x y Escape Escape"), pages.seen("field.html")

        # A page that closes its own dialog with Escape keeps the keepsake open; the next Escape,
        # which the page leaves, goes back.
        for name in ("dialog", "modal"):
            pages.open_with_focus(name)
            keys.press("Escape")
            wait_for(lambda: pages.seen(name + ".html").endswith("Escape closed"),
                     f"the {name} page's dialog closed", 10)
            time.sleep(1.5)
            assert back_shown(main), f"the {name} page's Escape left playback"
            pages.leaves_with("Escape")

        pages.open_with_focus("field")
        keys.press("ctrl+q")
        reader.process.wait(30)
        assert reader.process.returncode == 0, reader.process.returncode
        assert "Control+q" not in pages.seen("field.html"), pages.seen("field.html")
    finally:
        reader.stop()
        manager.terminate()
        manager.wait()
    print("page keys passed")
    return 0


if __name__ == "__main__":
    run(main)
