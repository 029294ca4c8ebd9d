#!/usr/bin/env bash
# First-paint benchmark: the time from pushing the playback screen to its page's load finishing,
# for a small page of the tests' fixture keepsake, against a bare web view (the engine's
# defaults) loading the same page from a reader server that already listens, in the same run.
# Prints the medians and their ratio, and the run's first screen, which also starts the
# engine's shared processes; the goal is the playback screen's median at most 1.5 times the bare
# web view's, and under 150 ms.
#   bench/first_paint.sh [ROUNDS]      (default 7)
# Without a display it runs under Xvfb, with the same rendering settings as the tests.
# QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-7}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"

scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target first-paint >/dev/null

run=("$build/bench/first-paint" tests/data/playback "$rounds")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${run[@]}"
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 GSK_RENDERER=cairo
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}" 2> >(grep -vE '^(ALSA lib|AL lib)' >&2)
fi
