#!/usr/bin/env bash
# Installs the Reader into a temporary prefix, starts the installed program under Xvfb with a
# temporary data directory holding the sample keepsake, and saves a picture of its library
# screen (default: docs/library-screen.png).
#   scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/library-screen.png}"

scripts/install-deps.sh screenshot
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal --target quorvane_reader package_documents keepsake-tool sample_keepsake

prefix=$(mktemp -d)
data=$(mktemp -d)
trap 'rm -rf "$prefix" "$data"' EXIT
cmake --install build/normal --prefix "$prefix" >/dev/null
mkdir -p "$data/quorvane-reader/keepsakes"
build/normal/tools/keepsake-tool import "$data/quorvane-reader/keepsakes" \
  "build/normal/samples/Our Story.zip" >/dev/null

mkdir -p "$(dirname "$out")"
# Inside the virtual display: start the Reader, give it time to draw its loaded library,
# take its window, and close it.
XDG_DATA_HOME="$data" GSK_RENDERER=cairo xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  "$1/bin/quorvane-reader" &
  reader=$!
  sleep 8
  import -window "Quorvane Reader" "$0"
  kill "$reader"
' "$out" "$prefix"
echo "saved $out"
