#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the Reader needs.
# Safe to run again: it only asks apt when something is missing.
#   scripts/install-deps.sh           build, run and test
#   scripts/install-deps.sh release   only build, run and package: no test tools
#   scripts/install-deps.sh fuzz      also clang and libFuzzer, for scripts/fuzz.sh
#   scripts/install-deps.sh bench     also the reference tools of bench/
#   scripts/install-deps.sh screenshot  also ImageMagick, for scripts/screenshot.sh
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  libgtkmm-4.0-dev libwebkitgtk-6.0-dev libboost1.81-dev libzip-dev zlib1g-dev
  libdeflate-dev libisal-dev libpcre2-dev nlohmann-json3-dev libseccomp-dev
  # symbolic icons are SVG
  librsvg2-common
  # media decoding in the web view
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # packaging (CPack's DEB generator finds ELF files with file and dependencies with
  # dpkg-shlibdeps) and the checks of the package
  dpkg-dev file lintian
)
test_packages=(
  # tests
  libgtest-dev libgmock-dev xvfb xauth python3
  # screen tests click outside dialogs with real pointer events
  libxtst-dev
  # other readers judge the ZIPs the Reader writes
  libarchive-tools unzip
  # the checks of the installed files
  desktop-file-utils appstream
  # desktop tests: the real program (installed or built) over the accessibility bus, with
  # its own session bus and real key presses
  dbus at-spi2-core python3-pyatspi xdotool
  # full screen is a window manager's to grant: the shortcuts test runs one and reads its state
  openbox x11-utils
  # the reading test reads back the text of the page it printed to a PDF file
  poppler-utils
)
with_tests=1
for group in "$@"; do
  case "$group" in
    release) with_tests=0 ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    bench) packages+=(libarchive-tools zip time nginx-light wrk) ;;
    screenshot) packages+=(imagemagick) ;;
    *) echo "unknown group: $group" >&2; exit 2 ;;
  esac
done

[ "$with_tests" -eq 0 ] || packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
