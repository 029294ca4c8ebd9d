#!/usr/bin/env bash
# Builds the Reader and its Debian package, and prints the package's path.
#   scripts/package.sh
# Install it with: sudo apt install ./<printed path>
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh release
# A release build of its own, without the tests and their tools.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >&2
cmake --build build/release >&2

out="$PWD/build/release/package"
rm -rf "$out"
(cd build/release && cpack -G DEB -B "$out" >&2)
deb=("$out"/quorvane-reader_*.deb)
lintian --fail-on error "${deb[0]}" >&2
echo "${deb[0]}"
