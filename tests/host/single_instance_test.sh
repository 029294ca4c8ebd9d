#!/bin/sh
# One Reader per session: a second launch hands its files to the first over the session bus.
# Without a session bus each launch still runs a window of its own.
#   single_instance_test.sh PROGRAM ZIP
set -eu
program="$1"
sample="$2"
desktop_tests=$(cd "$(dirname "$0")/../desktop" && pwd)
# The launch without a session bus keeps its library here, away from the user's.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data"

# A display and a session bus of this test's own, so that no other test's window takes the
# key presses and no other Reader answers on the bus.
display_from=$((100 + $$ % 400))
xvfb-run -a -n "$display_from" -s "-screen 0 1280x1024x24 -noreset" sh -c '
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent timeout 5 "$1" "$2"
  status=$?
  [ "$status" -eq 124 ] || { echo "without a session bus the Reader exited with $status"; exit 1; }
  echo "without a session bus the Reader ran on its own"
  exec dbus-run-session -- /usr/bin/python3 "$3/launch_test.py" second-launch "$1" "$2"
' sh "$program" "$sample" "$desktop_tests"
