#!/usr/bin/env bash
# Bridge-flood benchmark: opens, in the playback screen, a page whose own script sends CALLS
# bookmark calls of MIB MiB each at once, and prints the Reader process's resident memory
# growth, the worst delay of a 10 ms timer on its main loop and whether the page's load was
# reported, against a quiet page of the same keepsake opened just before in the same run.
# Goals: growth under 64 MiB, no delay over 100 ms, the load reported.
#   bench/bridge_flood.sh [CALLS [MIB]]      (default 3000 calls of 1 MiB)
# Without a display it runs under Xvfb, with the web view compositing as on users' desktops.
# QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

calls="${1:-3000}"
call_mib="${2:-1}"
[[ "$calls" =~ ^[1-9][0-9]*$ && "$call_mib" =~ ^[0-9]*\.?[0-9]+$ ]] ||
  { echo "usage: $0 [CALLS [MIB]]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"

scripts/install-deps.sh
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bridge-flood >/dev/null

echo "Machine load before: $(cut -d' ' -f1-3 /proc/loadavg)"
run=("$build/bench/bridge-flood" "$calls" "$call_mib")
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${run[@]}" || status=$?
else
  # The web view composites as it does on users' desktops: without it, each paint of the
  # view waits up to half a second for the page's process, which the flood keeps busy, and
  # that wait is the setting's, not the Reader's.
  unset WEBKIT_DISABLE_COMPOSITING_MODE
  export GSK_RENDERER=cairo
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}" \
    2> >(grep -vE '^(ALSA lib|AL lib)' >&2) || status=$?
fi
echo "Machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
