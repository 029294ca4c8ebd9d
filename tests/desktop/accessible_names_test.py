#!/usr/bin/env python3
"""Walks every screen and dialog of the real Reader over AT-SPI, as a screen reader reads
them, and fails on any control without a name and on any class name read out as a name.

usage: accessible_names_test.py READER_PROGRAM  (inside dbus-run-session, on an X display)"""
import os
import sys

import pyatspi

from reader_desktop import Reader, dump, naming_faults

BUTTON = pyatspi.ROLE_PUSH_BUTTON


def main(program):
    faults = []

    def check(screen, root):
        found = naming_faults(root)
        if found:
            faults.append(f"== {screen}\n" + "\n".join(found) + "\n-- tree:\n" + dump(root))
        print(f"{screen}: {len(found)} faults")

    reader = Reader(program)
    try:
        main = reader.main_window()
        reader.find(main, pyatspi.ROLE_LABEL, "Your saved keepsakes will appear here.")
        check("library, empty", main)

        reader.press(reader.find(main, BUTTON, "Opening separate files?"))
        check("library, separate-files hint open", main)

        reader.press(reader.find(main, BUTTON, "Terms of Use"))
        terms = reader.window("Terms of Use")
        check("Terms of Use dialog", terms)
        reader.press(reader.find(terms, BUTTON, "Quorvane Terms of Use"))
        fallback = reader.window("Open this link")
        check("link fallback dialog", fallback)
        reader.press(reader.find(fallback, BUTTON, "Close"))
        reader.press(reader.find(terms, BUTTON, "Close"))

        reader.press(reader.find(main, BUTTON, "Software licenses"))
        licenses = reader.window("Software licenses")
        check("Software licenses", licenses)
        for page in ("Credits", "License"):
            tab = next((node for node in _all(licenses) if node.name == page and
                        node.getRole() in (pyatspi.ROLE_TOGGLE_BUTTON, BUTTON,
                                           pyatspi.ROLE_PAGE_TAB)), None)
            if tab is not None:
                reader.press(tab)
                check(f"Software licenses, {page}", licenses)
        reader.press(reader.find(licenses, BUTTON, "Close"))

        reader.press(reader.find(main, BUTTON, "Guidance and FAQ"))
        reader.press(reader.find(main, BUTTON, "How do I add my keepsake to the Reader?"))
        check("guidance and FAQ, a card open", main)
    finally:
        reader.stop()

    reader = Reader(program, keepsakes=[("a", "Our Story", ["index.html"]),
                                        ("b", "Holiday", ["index.html", "photos/Beach.html"])])
    try:
        main = reader.main_window()
        reader.find(main, BUTTON, "Beach")
        check("library with keepsakes", main)

        reader.press(reader.find(main, BUTTON, "Remove library copy"))
        confirmation = reader.window("Remove this library copy?")
        check("removal confirmation", confirmation)
        reader.press(reader.find(confirmation, BUTTON, "Keep"))

        reader.press(reader.find(main, BUTTON, "Beach"))
        reader.find(main, BUTTON, "Back")
        check("playback screen", main)
    finally:
        reader.stop()

    if faults:
        print("\n\n".join(faults))
        return 1
    return 0


def _all(root):
    yield root
    for child in root:
        if child is not None:
            yield from _all(child)


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        print("no display: skipped")
        sys.exit(77)
    sys.exit(main(sys.argv[1]))
