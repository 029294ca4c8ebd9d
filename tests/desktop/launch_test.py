#!/usr/bin/env python3
"""The Reader started the way the desktop starts it, driven over AT-SPI and real key presses.

  launch_test.py play PROGRAM ZIP
      PROGRAM ZIP shows the ZIP as the pending download; ticking the box and pressing
      "Open a keepsake" with the keyboard imports it into the library and plays it.
  launch_test.py second-launch PROGRAM ZIP
      While PROGRAM runs, launching it again with files hands them to the running window and
      exits with 0; each hand-over waits as a line of its own; nothing is imported unasked.
  launch_test.py close-then-launch PROGRAM ZIP
      20 rounds in which the window is closed (Ctrl+Q) and PROGRAM ZIP is launched at once:
      whether the closing Reader takes the ZIP or the launch becomes the Reader, the ZIP is
      never lost: a Reader shows it as waiting.

Run inside a session bus of its own (dbus-run-session) and a display of its own: the key
presses go to the focused window, and any other Reader on the bus would take the files."""
import os
import signal
import subprocess
import time

import pyatspi

from reader_desktop import Keyboard, Reader, find_visible, run, running_readers, wait_for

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
        assert find_visible(main, LABEL, ready_to_add(sample)) is not None, \
            "the second hand-over replaced the first"
        assert len(running_readers()) == 1, "a second Reader is running"
        assert reader.process.poll() is None, "the first Reader quit"
        assert reader.keepsakes() == [], "imported without the acknowledgement"
    finally:
        reader.stop()
    print("second and third launches handed their files to the first and exited with 0")


def shown_by_any_reader(text):
    """The Reader whose window shows the label `text`, whichever process it is."""
    for app in running_readers():
        try:
            for window in app:
                if window is not None and find_visible(window, LABEL, text) is not None:
                    return app
        except Exception:  # a Reader leaving the bus meanwhile
            continue
    return None


def close_then_launch(program, sample, rounds=20):
    # The closing Reader is frozen a moment after Ctrl+Q, at a different stage of going away in
    # each round, while the launch comes: as a slow exit (a busy or sanitized process) leaves
    # it, owning the Reader's name on the bus but no longer answering.
    delays = [0.01, 0.02, 0.04, 0.07, 0.1]
    taken_by = {"closing Reader": 0, "launch": 0}
    for round in range(rounds):
        wait_for(lambda: not running_readers(), "no Reader left from the round before", 30)
        reader = Reader(program)
        launch = None
        try:
            main = reader.main_window()
            reader.find(main, BUTTON, "Open a keepsake")
            Keyboard(reader).focus_window("Quorvane Reader")
            subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
            time.sleep(delays[round % len(delays)])
            os.kill(reader.process.pid, signal.SIGSTOP)
            launch = subprocess.Popen([program, sample], env=reader.env)
            time.sleep(1)
            os.kill(reader.process.pid, signal.SIGCONT)

            try:
                shown = wait_for(lambda: shown_by_any_reader(ready_to_add(sample)),
                                 "a Reader showing the launched file", 30)
            except AssertionError as lost:
                raise AssertionError(f"round {round}: {lost}; the launch "
                                     f"{'runs' if launch.poll() is None else 'exited with %d' % launch.returncode}, "
                                     f"the closed Reader {'runs' if reader.process.poll() is None else 'exited'}") from None
            if shown.get_process_id() == launch.pid:
                taken_by["launch"] += 1
            else:
                assert shown.get_process_id() == reader.process.pid, "an unknown Reader"
                status = launch.wait(30)
                assert status == 0, f"round {round}: the handing launch exited with {status}"
                taken_by["closing Reader"] += 1
            wait_for(lambda: len(running_readers()) == 1, f"round {round}: one Reader", 30)
        finally:
            if launch is not None and launch.poll() is None:
                launch.terminate()
                launch.wait(30)
            reader.stop()
    print(f"{rounds} rounds of close-then-launch, no file lost: {taken_by}")


def main(scenario, program, sample):
    {"play": play, "second-launch": second_launch,
     "close-then-launch": close_then_launch}[scenario](program, sample)
    return 0


if __name__ == "__main__":
    run(main)
