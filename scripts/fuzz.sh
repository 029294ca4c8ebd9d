#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build/fuzz and runs each in turn.
#   scripts/fuzz.sh [SECONDS]     seconds for each fuzzer, 60 unless given
# A fuzzer starts from its seeds in fuzz/corpus/<name>/ and keeps what it finds in
# build/fuzz/corpus/<name>/. A crash stops the script and leaves its input in
# build/fuzz/artifacts/; run the fuzzer with that file as its argument to replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
scripts/install-deps.sh fuzz

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
fuzzers=()
for source in fuzz/*_fuzzer.cpp; do fuzzers+=("$(basename "$source" .cpp)"); done
cmake --build "$build" --parallel "$(nproc)" --target "${fuzzers[@]}"

export ASAN_OPTIONS="abort_on_error=1" \
       LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
       UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
# Files the fuzzers write go to a scratch folder, in memory where there is one (three times
# the inputs a second of a disk), removed at the end whatever happens.
scratch_root=/dev/shm
[ -d "$scratch_root" ] && [ -w "$scratch_root" ] || scratch_root="$PWD/$build"
scratch="$(mktemp -d "$scratch_root/quorvane-fuzz-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

for name in "${fuzzers[@]}"; do
  corpus="$build/corpus/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  mkdir -p "$corpus"
  echo "== $name: ${seconds} s"
  status=0
  TMPDIR="$scratch" "$build/fuzz/$name" -max_total_time="$seconds" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "$corpus" "${seeds[@]}" || status=$?
  [ "$status" -eq 0 ] || { echo "$name failed; its input is in $build/artifacts/" >&2; exit 1; }
done
echo "All fuzzers ran ${seconds} s each without a failure."
