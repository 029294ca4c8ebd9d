#!/usr/bin/env bash
# Builds the Reader into build/<variant>: "normal" (default) or "sanitize"
# (AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

variant="${1:-normal}"
case "$variant" in
  normal) options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) options=(-DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON) ;;
  *) echo "usage: $0 [normal|sanitize]" >&2; exit 2 ;;
esac

cmake -S . -B "build/$variant" -G Ninja "${options[@]}" >/dev/null
cmake --build "build/$variant"
