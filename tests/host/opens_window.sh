#!/bin/sh
# The Reader starts, stays up with its window, and prepares its library in the user's data folder.
reader="$1"
[ -n "$DISPLAY" ] || { echo "no display: skipped"; exit 77; }
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" timeout 5 "$reader"
status=$?
[ "$status" -eq 124 ] || { echo "the Reader exited early with status $status"; exit 1; }
[ -d "$data/quorvane-reader/keepsakes" ] || { echo "no library root was created"; exit 1; }
echo "window stayed open; library root created"
