"""The Reader started the way the desktop starts it, driven over AT-SPI and real key presses.

  desktop_launch_test.py play PROGRAM ZIP DATA
      PROGRAM ZIP shows the ZIP as the pending download; ticking the box and pressing
      "Open a keepsake" with the keyboard imports it into DATA's library and plays it.
  desktop_launch_test.py second-launch PROGRAM ZIP DATA
      While PROGRAM runs, launching it again with files hands them to the running window and
      exits with 0; a newer hand-over replaces the pending one; nothing is imported unasked.

Run inside a session bus of its own (dbus-run-session) and a display of its own, with
XDG_DATA_HOME pointing at DATA.
"""

import os
import subprocess
import sys

import reader_atspi as reader

TITLE = "Quorvane Reader"


def start(program, *files):
    return subprocess.Popen([program, *files])


def library(data):
    root = os.path.join(data, "quorvane-reader", "keepsakes")
    return sorted(os.listdir(root)) if os.path.isdir(root) else []


def play(program, sample, data):
    running = start(program, sample)
    try:
        app = reader.the_reader()
        reader.wait_for_element(app, "label", "Ready to add: " + os.path.basename(sample))
        assert library(data) == [], "imported before the terms were acknowledged"

        reader.focus_window(TITLE)
        box = reader.wait_for_element(app, "check box")
        reader.tab_to(box)
        reader.key("space")
        button = reader.wait_for_element(app, "push button", "Open a keepsake")
        reader.wait_for("Open a keepsake enabled", lambda: reader.enabled(button), 10)
        reader.tab_to(button)
        reader.key("space")

        # The playback screen: its back button, the document's name as the title and as the
        # web view's name.
        reader.wait_for_element(app, "push button", "Back", 90)
        reader.wait_for_element(app, "label", "index")
        reader.wait_for_element(app, "filler", "index")
        keepsakes = library(data)
        assert len(keepsakes) == 1, keepsakes
        stored = os.path.join(data, "quorvane-reader", "keepsakes", keepsakes[0])
        assert os.path.isfile(os.path.join(stored, "package.json")), stored
        assert os.path.isdir(os.path.join(stored, "content")), stored
        assert running.poll() is None, "the Reader quit"
    finally:
        running.terminate()
        running.wait(30)
    print("imported from the command line and playing:", keepsakes[0])


def second_launch(program, sample, data):
    running = start(program)
    try:
        app = reader.the_reader()
        reader.wait_for_element(app, "push button", "Open a keepsake")

        second = subprocess.run([program, sample], timeout=30)
        assert second.returncode == 0, "the second launch exited with %d" % second.returncode
        reader.wait_for_element(app, "label", "Ready to add: " + os.path.basename(sample))
        assert len(reader.readers()) == 1, "a second Reader is running"

        other = os.path.join(data, "index.html")
        with open(other, "w") as page:
            page.write("<p>a page</p>")
        third = subprocess.run([program, other, sample], timeout=30)
        assert third.returncode == 0, "the third launch exited with %d" % third.returncode
        reader.wait_for_element(app, "label", "Ready to add: 2 files")
        assert reader.find(app, "label", "Ready to add: " + os.path.basename(sample)) is None
        assert len(reader.readers()) == 1, "a second Reader is running"
        assert running.poll() is None, "the first Reader quit"
        assert library(data) == [], "imported without the acknowledgement"
    finally:
        running.terminate()
        running.wait(30)
    print("second and third launches handed their files to the first and exited with 0")


if __name__ == "__main__":
    scenario, program, sample, data = sys.argv[1:5]
    {"play": play, "second-launch": second_launch}[scenario](program, sample, data)
