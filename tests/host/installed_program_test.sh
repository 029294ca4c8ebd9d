#!/bin/sh
# `cmake --install` into a temporary prefix puts a working Reader there: its files, valid for
# the desktop and the software centre, and the installed program imports and plays a ZIP named
# on its command line.
#   installed_program_test.sh BUILD_DIR ZIP
set -eu
build="$1"
sample="$2"
desktop_tests=$(cd "$(dirname "$0")/../desktop" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quorvane-reader \
            share/applications/io.quorvane.Reader.desktop \
            share/metainfo/io.quorvane.Reader.metainfo.xml \
            share/icons/hicolor/scalable/apps/io.quorvane.Reader.svg \
            share/icons/hicolor/symbolic/apps/io.quorvane.Reader-symbolic.svg; do
  [ -s "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/quorvane-reader" ] || fail "the command is not executable"

# The App library is private: in the program's own folder, found through a relative run path.
libraries=$(cd "$prefix" && find . -name '*.so*' | sort)
case "$libraries" in
  ./lib/quorvane-reader/libquorvane_app.so | ./lib*/*/quorvane-reader/libquorvane_app.so) ;;
  *) fail "shared libraries installed: $libraries" ;;
esac
# So is the helper that checks each download, beside it.
helper=$(dirname "$(cd "$prefix" && find "$PWD" -name libquorvane_app.so)")/quorvane-import-helper
[ -x "$helper" ] || fail "the import helper is not installed beside the App library"
runpath=$(readelf -d "$prefix/bin/quorvane-reader" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case "$runpath" in
  '$ORIGIN/'*) ;;
  *) fail "the program's run path is not relative to it: $runpath" ;;
esac
resolved=$(ldd "$prefix/bin/quorvane-reader" | sed -n 's/.*libquorvane_app.so => \([^ ]*\).*/\1/p')
case "$resolved" in
  "$prefix"/*) ;;
  *) fail "the App library comes from elsewhere: $resolved" ;;
esac

desktop=$(desktop-file-validate "$prefix/share/applications/io.quorvane.Reader.desktop" 2>&1) ||
  fail "desktop-file-validate: $desktop"
[ -z "$desktop" ] || fail "desktop-file-validate: $desktop"
grep -qx 'Exec=quorvane-reader %F' "$prefix/share/applications/io.quorvane.Reader.desktop" ||
  fail "the desktop entry does not pass files to the command"
metainfo=$(appstreamcli validate --no-net "$prefix/share/metainfo/io.quorvane.Reader.metainfo.xml" 2>&1) ||
  fail "appstreamcli: $metainfo"
if printf '%s\n' "$metainfo" | grep -q '^[EW]:'; then fail "appstreamcli: $metainfo"; fi
echo "installed files in place and valid"

# The installed program on a display and a session bus of its own, for each scenario.
display_from=$((100 + $$ % 400))
xvfb-run -a -n "$display_from" -s "-screen 0 1280x1024x24 -noreset" \
  dbus-run-session -- /usr/bin/python3 "$desktop_tests/launch_test.py" play \
  "$prefix/bin/quorvane-reader" "$sample"
# A launch at the moment the window closes loses no file, whichever Reader takes it.
xvfb-run -a -n "$display_from" -s "-screen 0 1280x1024x24 -noreset" \
  dbus-run-session -- /usr/bin/python3 "$desktop_tests/launch_test.py" close-then-launch \
  "$prefix/bin/quorvane-reader" "$sample"
