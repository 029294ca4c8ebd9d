#!/usr/bin/env bash
# Import benchmark: times `keepsake-tool import` of a large download against bsdtar extracting
# the same ZIP, in one run, alternating, and measures the import's peak memory.
#   bench/import.sh [ROUNDS]      (default 5)
# The download, about 1.5 GB in some 5,000 entries, is made once by make-bench-zip and kept in
# build/bench-data/. QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"
data=build/bench-data
zip="$data/bench-keepsake.zip"
work="$data/run"

# The ZIP, one extracted copy of it and the page cache's slack.
mkdir -p "$data"
needed_kib=$((5 * 1024 * 1024))
[ -f "$zip" ] && needed_kib=$((needed_kib - $(stat -c %s "$zip") / 1024))
free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$needed_kib" ]; then
  echo "The import benchmark needs about $((needed_kib / 1024 / 1024 + 1)) GB free in $data;" \
       "only $((free_kib / 1024 / 1024)) GB are. Free some space and run it again." >&2
  exit 1
fi

scripts/install-deps.sh bench
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target keepsake-tool make-bench-zip >/dev/null
tool="$build/tools/keepsake-tool"

if [ ! -f "$zip" ]; then
  echo "Writing the benchmark download $zip (once; about a minute)..."
  rm -f "$zip".*  # libzip's temporary files from an interrupted run
  "$build/bench/make-bench-zip" "$zip"
fi

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Untimed warm-up: both contestants then read the ZIP from the page cache.
cat "$zip" >/dev/null

# Runs a command under /usr/bin/time; appends "<seconds> <peak KiB>" to the file $1.
timed() {
  local results="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  cat "$work/time" >>"$results"
}

# Files and bytes under a directory, to check that both produced the same content.
content_of() {
  find "$1" -type f -printf '%s\n' | awk '{ files++; bytes += $1 } END { print files, bytes }'
}

run_import() {
  local round="$1" library="$work/library"
  rm -rf "$library"
  sync
  if ! timed "$work/import.times" "$tool" import "$library" "$zip" >"$work/import.out"; then
    echo "keepsake-tool import failed (round $round)" >&2
    exit 1
  fi
  local content="$library/$(cat "$work/import.out")/content"
  if [ "$round" -eq 1 ]; then
    [ -d "$content" ] || { echo "The import did not make $content" >&2; exit 1; }
    content_of "$content" >"$work/import.content"
  fi
  rm -rf "$library"
  sync
}

run_bsdtar() {
  local round="$1" target="$work/bsdtar"
  rm -rf "$target"
  mkdir "$target"
  sync
  timed "$work/bsdtar.times" bsdtar -xf "$zip" -C "$target"
  [ "$round" -eq 1 ] && content_of "$target" >"$work/bsdtar.content"
  rm -rf "$target"
  sync
}

echo "Timing $rounds rounds of each, alternating..."
for ((round = 1; round <= rounds; round++)); do
  # Either one goes first every other round, so neither always follows the other's writes.
  if ((round % 2)); then
    run_import "$round"
    run_bsdtar "$round"
  else
    run_bsdtar "$round"
    run_import "$round"
  fi
done

if ! cmp -s "$work/import.content" "$work/bsdtar.content"; then
  echo "The import and bsdtar extracted different content:" \
       "$(cat "$work/import.content") against $(cat "$work/bsdtar.content") (files, bytes)" >&2
  exit 1
fi
read -r files bytes <"$work/bsdtar.content"

median() {
  cut -d' ' -f1 "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
import_s=$(median "$work/import.times")
bsdtar_s=$(median "$work/bsdtar.times")
peak_kib=$(cut -d' ' -f2 "$work/import.times" | sort -n | tail -1)

runs() { cut -d' ' -f1 "$1" | paste -sd' '; }
awk -v zip_bytes="$(stat -c %s "$zip")" -v files="$files" -v bytes="$bytes" \
    -v import_s="$import_s" -v bsdtar_s="$bsdtar_s" -v peak_kib="$peak_kib" -v rounds="$rounds" \
    -v import_runs="$(runs "$work/import.times")" -v bsdtar_runs="$(runs "$work/bsdtar.times")" '
BEGIN {
  printf "Download: %.0f MB ZIP, %d files, %.0f MB extracted\n", zip_bytes / 1e6, files, bytes / 1e6
  printf "Median of %d runs:\n", rounds
  printf "  keepsake-tool import  %7.2f s  %6.0f MB/s   (runs: %s s)\n", import_s, bytes / 1e6 / import_s, import_runs
  printf "  bsdtar -xf            %7.2f s  %6.0f MB/s   (runs: %s s)\n", bsdtar_s, bytes / 1e6 / bsdtar_s, bsdtar_runs
  ratio = bsdtar_s / import_s
  printf "Ratio bsdtar / import:  %.2f  (goal >= 1.3: %s)\n", ratio, (ratio >= 1.3 ? "met" : "not met")
  peak = peak_kib / 1024
  printf "Import peak memory:     %.1f MiB  (goal < 32 MiB: %s)\n", peak, (peak < 32 ? "met" : "not met")
}'
