#!/usr/bin/env python3
"""The Reader started the way the desktop starts it, driven over AT-SPI and real key presses.

  launch_test.py play PROGRAM ZIP
      PROGRAM ZIP shows the ZIP as the pending download; ticking the box and pressing
      "Open a keepsake" with the keyboard imports it into the library and plays it.
  launch_test.py second-launch PROGRAM ZIP
      While PROGRAM runs, launching it again with files hands them to the running window and
      exits with 0; a newer hand-over replaces the pending one; nothing is imported unasked.

Run inside a session bus of its own (dbus-run-session) and a display of its own: the key
presses go to the focused window, and any other Reader on the bus would take the files."""
import os

import pyatspi

from reader_desktop import Keyboard, Reader, find_visible, run, running_readers

LABEL = pyatspi.ROLE_LABEL
BUTTON = pyatspi.ROLE_PUSH_BUTTON


def ready_to_add(sample):
    return "Ready to add: " + os.path.basename(sample)


def play(program, sample):
    reader = Reader(program, args=[sample])
    keys = Keyboard(reader)
    try:
        main = reader.main_window()
        reader.find(main, LABEL, ready_to_add(sample), 30)
        assert reader.keepsakes() == [], "imported before the terms were acknowledged"

        keys.add_pending_download(main)

        # The playback screen: its back button, the keepsake's name as the title and as the
        # web view's name.
        reader.find(main, BUTTON, "Back", 90)
        reader.find(main, LABEL, "Our Story")
        reader.find(main, pyatspi.ROLE_FILLER, "Our Story")
        keepsakes = reader.keepsakes()
        assert len(keepsakes) == 1, keepsakes
        assert (keepsakes[0] / "package.json").is_file(), keepsakes[0]
        assert (keepsakes[0] / "content").is_dir(), keepsakes[0]
        assert reader.process.poll() is None, "the Reader quit"
    finally:
        reader.stop()
    print("imported from the command line and playing:", keepsakes[0].name)


def second_launch(program, sample):
    reader = Reader(program)
    try:
        main = reader.main_window()
        reader.find(main, BUTTON, "Open a keepsake")

        status = reader.launch_again(sample)
        assert status == 0, f"the second launch exited with {status}"
        reader.find(main, LABEL, ready_to_add(sample))
        assert len(running_readers()) == 1, "a second Reader is running"

        other = os.path.join(reader.data_home, "index.html")
        with open(other, "w") as page:
            page.write("<p>a page</p>")
        status = reader.launch_again(other, sample)
        assert status == 0, f"the third launch exited with {status}"
        reader.find(main, LABEL, "Ready to add: 2 files")
        assert find_visible(main, LABEL, ready_to_add(sample)) is None
        assert len(running_readers()) == 1, "a second Reader is running"
        assert reader.process.poll() is None, "the first Reader quit"
        assert reader.keepsakes() == [], "imported without the acknowledgement"
    finally:
        reader.stop()
    print("second and third launches handed their files to the first and exited with 0")


def main(scenario, program, sample):
    {"play": play, "second-launch": second_launch}[scenario](program, sample)
    return 0


if __name__ == "__main__":
    run(main)
