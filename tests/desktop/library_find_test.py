#!/usr/bin/env python3
"""Finding a keepsake in the real Reader, as its users do, over AT-SPI and with real key presses:
Ctrl+F and typing in the list search (case and accents aside), Escape and "Clear search" show
every keepsake again, and the count a screen reader hears follows; the sort menu orders the list
by title in natural order and newest first, and the choice is there in the next run; the first
opening of a keepsake keeps its cover in the cache, a removal deletes it; Home, End, Page Up and
Page Down move through a long list.

usage: library_find_test.py READER_PROGRAM  (inside dbus-run-session, on an X display)"""
import json
import pathlib
import stat
import struct
import time

import pyatspi

from reader_desktop import Keyboard, Reader, focused, library, run, visible_nodes, wait_for

BUTTON = pyatspi.ROLE_PUSH_BUTTON
ON_DEVICE = "On this device"


def keepsakes():
    """Keepsakes of one document named as the keepsake, added an hour apart, "Story 1" first."""
    titles = [f"Story {n}" for n in (1, 2, 9, 10, 11, 12, 20, 100)]
    titles += ["Café in Paris", "Grandma's Garden", "Winter Letters"]
    titles += [f"Album {n:02d}" for n in range(1, 31)]
    return titles


def write_library(data_home, titles):
    for index, title in enumerate(titles):
        root = library(data_home) / f"k{index:03d}"
        (root / "content").mkdir(parents=True)
        (root / "content" / f"{title}.html").write_text(f"<!doctype html><title>{title}</title>"
                                                        f"<h1>{title}</h1>")
        added = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1700000000 + index * 3600))
        (root / "package.json").write_text(json.dumps(
            {"title": title, "documents": [f"{title}.html"], "added": added, "size": 100}))


def rows(main):
    """The names of the rows in sight, top to bottom: their open buttons."""
    found = [node for node in visible_nodes(main) if node.getRole() == BUTTON and
             node.description == ON_DEVICE]
    found.sort(key=lambda node: node.queryComponent().getExtents(pyatspi.WINDOW_COORDS).y)
    return [node.name for node in found]


def heading(main):
    return next(node.name for node in visible_nodes(main)
                if node.getRole() == BUTTON and node.name.startswith("My keepsakes, "))


def wait_rows(main, test, what):
    try:
        return wait_for(lambda: rows(main) if test(rows(main)) else None, what, 10)
    except AssertionError:
        raise AssertionError(f"{what}: the rows in sight are {rows(main)}, {heading(main)!r}")


def sort_button(main):
    """The sort menu's button, the control a person presses."""
    return next((node for node in visible_nodes(main) if node.getRole() == BUTTON and
                 node.name.startswith("Sort: ") and
                 node.getState().contains(pyatspi.STATE_FOCUSABLE)), None)


def png_size(path):
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


def main(program):
    titles = keepsakes()
    reader = Reader(program, prepare=lambda data_home: write_library(data_home, titles))
    keys = Keyboard(reader)
    data_home = reader.data_home
    try:
        main = reader.main_window()
        total = len(titles)
        wait_for(lambda: heading(main) == f"My keepsakes, {total} saved keepsakes",
                 "the library listed", 20)
        keys.focus_window("Quorvane Reader")

        # Ctrl+F, and a search that ignores case and accents.
        keys.press("ctrl+f")
        wait_for(lambda: focused(main) if focused(main) is not None and
                         focused(main).name == "Search my keepsakes" else None,
                         "the search field focused by Ctrl+F", 10)
        keys.type("CAFE")
        wait_rows(main, lambda shown: shown == ["Café in Paris"], "only Café in Paris")
        assert heading(main) == f"My keepsakes, 1 of {total} keepsakes", heading(main)
        keys.press("Escape")
        wait_for(lambda: heading(main) == f"My keepsakes, {total} saved keepsakes",
                 "every keepsake again after Escape", 10)

        # Every word, anywhere in the name.
        keys.type("tory 1")
        wait_for(lambda: heading(main) == f"My keepsakes, 5 of {total} keepsakes",
                 "the five stories with a 1", 10)
        wait_rows(main, lambda shown: shown and all(t.startswith("Story 1") for t in shown),
                  "only stories with a 1")
        keys.press("ctrl+a", "BackSpace")

        # Nothing matches: the list says so, and "Clear search" shows every keepsake again.
        keys.type("zzz")
        reader.find(main, pyatspi.ROLE_LABEL, "No keepsakes match \u201czzz\u201d.")
        assert heading(main) == f"My keepsakes, 0 of {total} keepsakes", heading(main)
        reader.press_button(main, "Clear search")
        wait_for(lambda: heading(main) == f"My keepsakes, {total} saved keepsakes",
                 "every keepsake again after Clear search", 10)

        # Typing while a row has the focus searches too.
        keys.tab_to(main, BUTTON, rows(main)[0], limit=60)
        keys.type("garden")
        wait_rows(main, lambda shown: shown == ["Grandma's Garden"], "Grandma's Garden alone")
        # The letters went to the search field, which has the focus now.
        assert focused(main) is not None and focused(main).name == "Search my keepsakes"
        keys.press("Escape")
        wait_for(lambda: heading(main) == f"My keepsakes, {total} saved keepsakes",
                 "every keepsake again", 10)

        # The sort menu: by title, in natural order, and then newest first.
        def choose(order):
            """The sort menu opened and `order` chosen in it with the keyboard."""
            keys.focus_window("Quorvane Reader")
            reader.press(sort_button(main))
            wait_for(lambda: any(node.name == order for window in reader.windows()
                                 for node in visible_nodes(window)), "the sort menu", 10)
            for _ in range(8):
                keys.press("Down")
                chosen = next((node for window in reader.windows()
                               for node in visible_nodes(window)
                               if node.getState().contains(pyatspi.STATE_FOCUSED)), None)
                if chosen is not None and chosen.name == order:
                    break
            keys.press("Return")
            wait_for(lambda: sort_button(main).name == f"Sort: {order}",
                     f"the sort menu's button naming {order!r}", 10)

        choose("Title")
        keys.press("ctrl+f")
        keys.type("story")
        natural = ["Story 1", "Story 2", "Story 9", "Story 10", "Story 11", "Story 12",
                   "Story 20", "Story 100"]
        wait_rows(main, lambda shown: len(shown) >= 3 and shown == natural[:len(shown)],
                  "the stories in natural order")
        keys.press("Escape")
        choose("Newest added first")
        keys.press("ctrl+f")
        keys.type("album")
        wait_rows(main, lambda shown: shown[:3] == ["Album 30", "Album 29", "Album 28"],
                  "the newest first")
        keys.press("Escape")
        state = pathlib.Path(data_home) / "quorvane-reader" / "reader-state.ini"
        wait_for(lambda: state.exists() and "order=newest" in state.read_text(),
                 "the order kept in the state file", 10)
        assert stat.S_IMODE(state.stat().st_mode) == 0o600, oct(state.stat().st_mode)

        # The next run lists the keepsakes in the order chosen.
        reader.restart()
        main = reader.main_window()
        wait_for(lambda: sort_button(main) is not None and
                 sort_button(main).name == "Sort: Newest added first",
                 "the order of the last run", 30)
        wait_rows(main, lambda shown: shown[:1] == ["Album 30"], "the newest first")

        # Home, End, Page Down and Page Up go through the whole list.
        keys.focus_window("Quorvane Reader")
        keys.tab_to(main, BUTTON, "Album 30", limit=60)
        keys.press("End")
        wait_for(lambda: focused(main) is not None and focused(main).name == "Story 1",
                 "End on the oldest keepsake", 10)
        keys.press("Home")
        wait_for(lambda: focused(main) is not None and focused(main).name == "Album 30",
                 "Home on the newest keepsake", 10)
        keys.press("Page_Down")
        wait_for(lambda: focused(main) if focused(main) is not None and
                        focused(main).name.startswith("Album") and
                        focused(main).name < "Album 28" else None, "Page Down a page on", 10)
        keys.press("Page_Up")
        wait_for(lambda: focused(main) is not None and focused(main).name == "Album 30",
                 "Page Up a page back", 10)

        # The first opening keeps a cover of the page; a removal deletes it.
        covers = pathlib.Path(data_home) / "cache" / "quorvane-reader" / "covers"
        reader.press_button(main, "Album 30")
        reader.find(main, BUTTON, "Back", timeout=30)
        folder = f"k{titles.index('Album 30'):03d}"
        cover = covers / f"{folder}.png"
        wait_for(cover.exists, "the cover kept in the cache", 30)
        assert png_size(cover) == (64, 48), png_size(cover)
        assert stat.S_IMODE(cover.stat().st_mode) == 0o600, oct(cover.stat().st_mode)
        assert stat.S_IMODE(covers.stat().st_mode) == 0o700, oct(covers.stat().st_mode)
        reader.press_button(main, "Back")
        reader.find(main, BUTTON, "Album 30")
        remove = next(node for node in visible_nodes(main) if node.getRole() == BUTTON and
                      node.name == "Remove library copy" and
                      (node.description or "").startswith("Album 30 "))
        reader.press(remove)
        confirmation = reader.window("Remove this library copy?")
        reader.press_button(confirmation, "Remove")
        wait_for(lambda: not (library(data_home) / folder).exists(), "the keepsake removed", 20)
        wait_for(lambda: not cover.exists(), "its cover deleted", 10)
    finally:
        reader.stop()
    print("finding keepsakes passed")
    return 0


if __name__ == "__main__":
    run(main)
