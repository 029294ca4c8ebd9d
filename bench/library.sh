#!/usr/bin/env bash
# Library benchmark: the library screen, in the program's own window, over libraries of
# keepsakes of two documents each, one fresh process per size. Prints for each size (a) the
# process's CPU time, every thread, from its start to a settled window (list read, drawn and
# painted, no event waiting), against an empty library's in the same run, and (b) the wall time
# of one removal of a document (the median of 5), then the growth from 1,000 to 10,000
# keepsakes (10 = linear); at the largest size (c) the time to filter the list for each letter of
# a six-letter search, (d) the time to change the order, and (e) the CPU to settle with a cover
# in the cache for every keepsake; and whether each goal is met. Goals: 10,000 keepsakes settle
# in under 1 s of CPU; one removal under 50 ms; growth no worse than linear (at most 10x); each
# letter filtered in under 16 ms; each change of order under 50 ms; the covers within 1.1 times
# the CPU without them and under 1 s beyond an empty library.
#   bench/library.sh [SIZES...]      (default 100 1000 10000)
# Without a display it runs under Xvfb, with the same rendering settings as the tests.
# QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

for size in "$@"; do
  [[ "$size" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SIZES...]" >&2; exit 2; }
done
build="${QUORVANE_BENCH_BUILD:-build/normal}"

scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target library-bench >/dev/null

run=("$build/bench/library-bench" "$@")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${run[@]}"
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 GSK_RENDERER=cairo
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}" 2> >(grep -vE '^(ALSA lib|AL lib)' >&2)
fi
