#!/usr/bin/env bash
# Many-openings benchmark: opens a page of the tests' fixture keepsake in the playback screen
# and leaves it OPENINGS times in one process, and prints the growth of its open file
# descriptors, threads and resident memory. Descriptors and threads must come back to where
# they were after the first opening; memory must level off.
#   bench/many_openings.sh [OPENINGS]      (default 200)
# Without a display it runs under Xvfb, with the same rendering settings as the tests.
# QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

openings="${1:-200}"
[[ "$openings" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [OPENINGS]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"

scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target many-openings >/dev/null

run=("$build/bench/many-openings" tests/data/playback "$openings")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${run[@]}"
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 GSK_RENDERER=cairo
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}" 2> >(grep -vE '^(ALSA lib|AL lib)' >&2)
fi
