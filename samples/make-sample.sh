#!/bin/sh
# Builds the sample keepsake "Our Story.zip" from samples/our-story/ and prints its path.
#   samples/make-sample.sh [BUILD_DIRECTORY]     (default build/normal)
# Every build makes it too, as the target sample_keepsake; this builds that target alone.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/normal}"
scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sample_keepsake >/dev/null
echo "$build/samples/Our Story.zip"
