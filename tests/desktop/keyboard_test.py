#!/usr/bin/env python3
"""The Reader's main path with the keyboard alone, through real key presses: Tab to the terms
box, Space ticks it, Enter on "Open a keepsake" opens the desktop's chooser, a typed location
imports the keepsake and it plays; Alt+Left goes back, to its row; Enter on the row plays it
again, and Alt+Left comes back to the row; the row's remove button is reachable and Enter in
its confirmation keeps the keepsake; Alt+Left leaves the guidance screen too.

usage: keyboard_test.py READER_PROGRAM KEEPSAKE_ZIP  (inside dbus-run-session, on an X display)"""
import time

import pyatspi

from reader_desktop import TERMS, Keyboard, Reader, focused, run, visible_nodes, wait_for

BUTTON = pyatspi.ROLE_PUSH_BUTTON


def buttons(root):
    return [node for node in visible_nodes(root) if node.getRole() == BUTTON]


def back_shown(main):
    """Whether a pushed screen is on top: only those have the back button."""
    return any(node.name == "Back" for node in buttons(main))


def main(program, keepsake_zip):
    reader = Reader(program)
    keys = Keyboard(reader)
    try:
        main = reader.main_window()
        keys.focus_window("Quorvane Reader")

        box = keys.tab_to(main, pyatspi.ROLE_CHECK_BOX, TERMS)
        assert not box.getState().contains(pyatspi.STATE_CHECKED)
        keys.press("space")
        wait_for(lambda: box.getState().contains(pyatspi.STATE_CHECKED), "the box ticked", 5)

        keys.tab_to(main, BUTTON, "Open a keepsake")
        keys.press("Return")
        chooser = wait_for(lambda: next((w for w in reader.windows() if w.name != main.name),
                                        None), "the file chooser", 10)
        keys.focus_window(chooser.name)
        keys.press("ctrl+l")
        keys.type(keepsake_zip)
        keys.press("Return")

        # The new keepsake plays at once: the playback screen with its back button.
        wait_for(lambda: back_shown(main), "the new keepsake playing", 60)
        assert len(reader.keepsakes()) == 1, reader.keepsakes()
        keys.focus_window("Quorvane Reader")
        keys.press("alt+Left")
        wait_for(lambda: not back_shown(main), "Alt+Left back to the library", 10)

        rows = [node for node in buttons(main) if node.name != "Remove library copy" and
                (node.description or "").endswith("On this device")]
        assert len(rows) == 1, [node.name for node in rows]
        # Back from the keepsake just added, the focus is on its new row.
        wait_for(lambda: focused(main) is not None and focused(main).name == rows[0].name,
                 "the focus on the new keepsake's row", 5)
        keys.tab_to(main, BUTTON, rows[0].name)
        keys.press("Return")
        wait_for(lambda: back_shown(main), "Enter on the row playing it", 30)
        keys.press("alt+Left")
        wait_for(lambda: not back_shown(main), "Alt+Left back again", 10)
        wait_for(lambda: focused(main) is not None and focused(main).name == rows[0].name,
                 "the focus back on the row", 5)

        keys.tab_to(main, BUTTON, "Remove library copy")
        keys.press("Return")
        confirmation = reader.window("Remove this library copy?")
        wait_for(lambda: focused(confirmation) is not None and
                 focused(confirmation).name == "Keep", "the focus on Keep", 5)
        keys.focus_window("Remove this library copy?")
        keys.press("Return")
        wait_for(lambda: all(w.name != "Remove this library copy?" for w in reader.windows()),
                 "the confirmation closed", 10)
        time.sleep(2)  # a removal would have run by now
        assert len(reader.keepsakes()) == 1, "Enter in the confirmation removed it"
        assert any(node.name == rows[0].name for node in buttons(main))

        # Alt+Left leaves every pushed screen, the guidance screen too.
        keys.focus_window("Quorvane Reader")
        keys.tab_to(main, BUTTON, "Guidance and FAQ")
        keys.press("Return")
        wait_for(lambda: back_shown(main), "the guidance screen", 10)
        keys.press("alt+Left")
        wait_for(lambda: not back_shown(main), "Alt+Left back from the guidance screen", 10)
    finally:
        reader.stop()
    print("keyboard path passed")
    return 0


if __name__ == "__main__":
    run(main)
