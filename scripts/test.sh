#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in a normal build and in
# one with AddressSanitizer and UndefinedBehaviorSanitizer. Stops at the first failing run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Screens and the web view need a display: every run gets its own Xvfb. It never resets: a
# server resetting as its last client leaves refuses the next test's program for that moment.
# They also run where a desktop program runs, with a session bus: every run gets its own D-Bus
# session (tests that must be alone on the bus start one more of their own). Without one GLib
# tries to start a bus with dbus-launch, which a fresh machine does not have.
# The screens draw with cairo, so GDK never needs GL: with it disabled, no Mesa driver is loaded
# and unloaded again, leaving an allocation behind that LeakSanitizer can no longer trace.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 GSK_RENDERER=cairo GDK_DEBUG=gl-disable
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
       LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for variant in normal sanitize; do
  echo "== $variant build"
  scripts/build.sh "$variant"
  echo "== $variant tests"
  (cd "build/$variant" && dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
      ctest --output-on-failure --parallel "$(nproc)")
done
