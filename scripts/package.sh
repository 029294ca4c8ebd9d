#!/usr/bin/env bash
# Builds the Reader and its Debian package, and prints the package's path.
#   scripts/package.sh
# Install it with: sudo apt install ./<printed path>
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh normal >&2

out="$PWD/build/normal/package"
rm -rf "$out"
(cd build/normal && cpack -G DEB -B "$out" >&2)
deb=("$out"/quorvane-reader_*.deb)
lintian --fail-on error "${deb[0]}" >&2
echo "${deb[0]}"
