#!/usr/bin/env python3
"""Walks every screen and dialog of the real Reader over AT-SPI, as a screen reader reads
them, and fails on any control without a name and on any class name read out as a name.

usage: accessible_names_test.py READER_PROGRAM KEEPSAKE_ZIP
       (inside dbus-run-session, on an X display)"""

import json
import os
import shutil
import tempfile
import zipfile

import pyatspi

from reader_desktop import TERMS, Keyboard, Reader, dump, naming_faults, run

BUTTON = pyatspi.ROLE_PUSH_BUTTON
# The licence page's switches between its pages.
PAGE_SWITCHES = (pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_PAGE_TAB)


def main(program, keepsake_zip):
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
        reader.find(main, pyatspi.ROLE_CHECK_BOX, TERMS)
        check("library, empty", main)

        reader.press_button(main, "Opening separate files?")
        reader.find(main, pyatspi.ROLE_LABEL, lambda text: text.startswith("If your HTML"))
        check("library, separate-files hint open", main)

        reader.press_button(main, "Terms of Use")
        terms = reader.window("Terms of Use")
        check("Terms of Use dialog", terms)
        reader.press_button(terms, "Quorvane Terms of Use")
        fallback = reader.window("Open this link")
        check("link fallback dialog", fallback)
        reader.press_button(fallback, "Close")
        reader.press_button(terms, "Close")

        reader.press_button(main, "Software licenses")
        licenses = reader.window("Software licenses")
        check("Software licenses", licenses)
        for page in ("Credits", "License"):
            reader.press(reader.find(licenses, PAGE_SWITCHES, page))
            check(f"Software licenses, {page}", licenses)
        reader.press_button(licenses, "Close")

        reader.press_button(main, "Guidance and FAQ")
        reader.press_button(main, "How do I add my keepsake to the Reader?")
        reader.find(main, pyatspi.ROLE_LABEL, lambda text: text.startswith("On Linux:"))
        check("guidance and FAQ, a card open", main)
    finally:
        reader.stop()

    reader = Reader(program, keepsakes=[("a", "Our Story", ["index.html"]),
                                        ("b", "Holiday", ["index.html", "photos/Beach.html"])])
    try:
        main = reader.main_window()
        reader.find(main, BUTTON, "Beach")
        check("library with keepsakes", main)

        # Each row saves a copy of its keepsake, named after it; a check of keepsakes stored
        # before checks were kept says so in their rows.
        reader.find(main, BUTTON, "Save a copy of Our Story...")
        reader.find(main, BUTTON, "Save a copy of Holiday...")
        reader.press_button(main, "Check my keepsakes")
        reader.find(main, pyatspi.ROLE_LABEL,
                    "Holiday \u00b7 Not checked: added before checks were kept.", timeout=30)
        check("library after a check", main)

        reader.press_button(main, "Remove library copy")
        confirmation = reader.window("Remove this library copy?")
        check("removal confirmation", confirmation)
        reader.press_button(confirmation, "Keep")

        reader.press_button(main, "Beach")
        reader.find(main, BUTTON, "Back")
        check("playback screen", main)
    finally:
        reader.stop()

    # A download handed over on the command line waits on the library screen.
    reader = Reader(program, args=[keepsake_zip])
    try:
        main = reader.main_window()
        reader.find(main, pyatspi.ROLE_LABEL, lambda text: text.startswith("Ready to add:"))
        check("library with a pending download", main)
    finally:
        reader.stop()

    # Download names are bytes, as old archives and USB sticks give them: each is handed over,
    # imported and played, every screen read on the way, its name shown in its display form.
    odd_names = [(b"Our\xe9Story", "Our\ufffdStory"),          # Latin-1
                 (b"Our\x80Story", "Our\ufffdStory"),          # a lone continuation byte
                 (b"Our\xc0\xafStory", "Our\ufffd\ufffdStory"),  # an overlong sequence
                 (b"Our\nStory", "Our\nStory"),                # a newline
                 ("Our\u200fStory".encode(), "Our\u200fStory")]  # a right-to-left mark
    for raw, shown in odd_names:
        folder = tempfile.mkdtemp(prefix="quorvane-odd-name-")
        odd = os.path.join(os.fsencode(folder), raw + b".zip")
        shutil.copyfile(keepsake_zip, odd)
        reader = Reader(program, args=[odd])
        keys = Keyboard(reader)
        try:
            main = reader.main_window()
            reader.find(main, pyatspi.ROLE_LABEL, f"Ready to add: {shown}.zip")
            check(f"library with the download {raw!r}", main)
            keys.add_pending_download(main)
            reader.find(main, BUTTON, "Back", timeout=90)
            check(f"playback of the download {raw!r}", main)
            reader.press_button(main, "Back")
            reader.find(main, BUTTON, "index")
            check(f"library holding the download {raw!r}", main)
            reader.press_button(main, "Check my keepsakes")
            reader.find(main, pyatspi.ROLE_LABEL,
                        f"{shown} \u00b7 Checked: every file is as it was added.", timeout=30)
            keepsakes = reader.keepsakes()
            title = json.loads((keepsakes[0] / "package.json").read_text())["title"] \
                if len(keepsakes) == 1 else None
            if title != shown:
                faults.append(f"== the download {raw!r} was stored with the title {title!r}")
            if raw == odd_names[0][0]:
                # "Save a copy..." through the desktop's own save dialog, typed into as a person
                # does: the ZIP holds exactly the keepsake's files.
                target = os.path.join(folder, "copy of the keepsake.zip")
                reader.press_button(main, f"Save a copy of {shown}...")
                # The toolkit's own dialog, whose names are the toolkit's.
                reader.window("Save a copy")
                keys.focus_window("Save a copy")
                keys.press("ctrl+a")
                keys.type(target)
                keys.press("Return")
                reader.find(main, pyatspi.ROLE_LABEL,
                            lambda text: text.startswith("A copy of "), timeout=60)
                content = keepsakes[0] / "content"
                stored = sorted(str(path.relative_to(content)) for path in content.rglob("*")
                                if path.is_file())
                with zipfile.ZipFile(target) as copy:
                    if copy.testzip() is not None or sorted(copy.namelist()) != stored:
                        faults.append(f"== the copy holds {sorted(copy.namelist())}, "
                                      f"the keepsake {stored}")
        finally:
            reader.stop()
            shutil.rmtree(folder, ignore_errors=True)

    if faults:
        print("\n\n".join(faults))
        return 1
    return 0


if __name__ == "__main__":
    run(main)
