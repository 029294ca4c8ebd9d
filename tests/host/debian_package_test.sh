#!/bin/sh
# The Debian package made from the build: its files, its dependencies, and lintian's verdict.
#   debian_package_test.sh BUILD_DIR
set -eu
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/quorvane-reader_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = quorvane-reader ] || fail "wrong package name"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$')
expected="./usr/bin/quorvane-reader
./usr/lib/quorvane-reader/libquorvane_app.so
./usr/lib/quorvane-reader/quorvane-import-helper
./usr/share/applications/io.quorvane.Reader.desktop
./usr/share/doc/quorvane-reader/changelog.gz
./usr/share/doc/quorvane-reader/copyright
./usr/share/icons/hicolor/scalable/apps/io.quorvane.Reader.svg
./usr/share/icons/hicolor/symbolic/apps/io.quorvane.Reader-symbolic.svg
./usr/share/man/man1/quorvane-reader.1.gz
./usr/share/metainfo/io.quorvane.Reader.metainfo.xml"
[ "$(printf '%s\n' "$files" | sort)" = "$expected" ] || fail "package files:
$files"

# What the program links, from shlibdeps, and the decoders the web view loads at run time.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for package in libc6 libstdc++6 libglib2.0-0 libgtk-4-1 libgtkmm-4.0-0 libwebkitgtk-6.0-4 \
               libzip4 libisal2 libdeflate0 libpcre2-8-0 libseccomp2 \
               gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav; do
  printf '%s\n' "$depends" | grep -qx "$package" || fail "no dependency on $package: $depends"
done

# Unpacked anywhere, the program finds every library: its own beside it, the rest on the system.
dpkg-deb -x "$deb" "$work/root"
libraries=$(ldd "$work/root/usr/bin/quorvane-reader")
if printf '%s\n' "$libraries" | grep -q 'not found'; then fail "missing libraries: $libraries"; fi
app=$(printf '%s\n' "$libraries" | sed -n 's/.*libquorvane_app.so => \([^ ]*\).*/\1/p')
[ "$(realpath "$app")" = "$work/root/usr/lib/quorvane-reader/libquorvane_app.so" ] ||
  fail "the App library is not the package's own: $app"

lintian --fail-on error "$deb" 2>/dev/null || fail "lintian found errors"
echo "package $(basename "$deb"): files, dependencies and lintian checked"
