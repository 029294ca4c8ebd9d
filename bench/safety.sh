#!/usr/bin/env bash
# Safety benchmark: times `keepsake-tool check` of a library holding the media-heavy download of
# bench/import.sh against `cat` of the same files, and `keepsake-tool export` of that keepsake
# against `cp` of the same files followed by `sync` (the copy is flushed to disk before it is
# renamed into place; cp's own time without the flush is printed beside it), in one run,
# alternating.
#   bench/safety.sh [ROUNDS]      (default 5)
# The download is made once and kept in build/bench-data/, shared with bench/import.sh.
# QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"
data=build/bench-data
media_zip="$data/media-keepsake.zip"
work="$data/safety"

# The ZIP, its keepsake and two copies of it.
mkdir -p "$data"
source bench/bench_data.sh
require_room safety "$data" $((5 * 1024 * 1024)) "$media_zip"

scripts/install-deps.sh bench
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target keepsake-tool make-bench-zip >/dev/null
tool="$build/tools/keepsake-tool"

make_media_download "$build" "$data" "$media_zip"

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
library="$work/library"
id=$("$tool" import "$library" "$media_zip")
content="$library/$id/content"
read -r files bytes < <(find "$content" -type f -printf '%s\n' |
                          awk '{ files++; bytes += $1 } END { print files, bytes }')

# Runs a command under /usr/bin/time; appends its seconds to the file $1.
timed() {
  local results="$1"
  shift
  /usr/bin/time -f "%e" -o "$work/time" "$@"
  cat "$work/time" >>"$results"
}

run_check() {
  local out="$work/check.out"
  if ! timed "$work/check.times" "$tool" check "$library" >"$out"; then
    echo "keepsake-tool check found damage: $(cat "$out")" >&2
    exit 1
  fi
  [ "$(cat "$out")" = "$id	ok" ] || { echo "unexpected check output: $(cat "$out")" >&2; exit 1; }
}
run_cat() {
  timed "$work/cat.times" sh -c 'find "$1" -type f -print0 | xargs -0 cat >/dev/null' sh "$content"
}
run_export() {
  rm -f "$work/copy.zip"
  sync
  timed "$work/export.times" "$tool" export "$library" "$id" "$work/copy.zip"
  rm -f "$work/copy.zip"
  sync
}
run_cp() {
  rm -rf "$work/cp"
  sync
  timed "$work/cp.times" cp -r "$content" "$work/cp"
  rm -rf "$work/cp"
  sync
}
run_cp_sync() {
  rm -rf "$work/cp"
  sync
  timed "$work/cp-sync.times" sh -c 'cp -r "$1" "$2" && sync -f "$2"' sh "$content" "$work/cp"
  rm -rf "$work/cp"
  sync
}

median() {
  sort -g "$1" |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
runs() { paste -sd' ' "$1"; }

echo "Machine load before timing: $(cut -d' ' -f1-3 /proc/loadavg)"
# Untimed warm-up: every contestant then reads the files from the page cache.
run_cat
# The check first, and a proof that the copy imports back to the same files.
run_check
"$tool" export "$library" "$id" "$work/copy.zip"
again=$("$tool" import "$work/again" "$work/copy.zip")
if ! diff -rq "$content" "$work/again/$again/content" >/dev/null; then
  echo "The copy did not import back to the same files" >&2
  exit 1
fi
rm -rf "$work/again" "$work/copy.zip" "$work"/*.times

echo "Media-heavy download: timing $rounds rounds of each, alternating..."
for ((round = 1; round <= rounds; round++)); do
  # The order turns by one each round, so each pair takes both places equally often.
  if ((round % 2)); then
    run_check; run_cat; run_export; run_cp_sync; run_cp
  else
    run_cat; run_check; run_cp_sync; run_cp; run_export
  fi
done

awk -v files="$files" -v bytes="$bytes" -v rounds="$rounds" \
    -v check_s="$(median "$work/check.times")" -v cat_s="$(median "$work/cat.times")" \
    -v export_s="$(median "$work/export.times")" -v cp_s="$(median "$work/cp.times")" \
    -v cp_sync_s="$(median "$work/cp-sync.times")" \
    -v check_runs="$(runs "$work/check.times")" -v cat_runs="$(runs "$work/cat.times")" \
    -v export_runs="$(runs "$work/export.times")" -v cp_runs="$(runs "$work/cp.times")" \
    -v cp_sync_runs="$(runs "$work/cp-sync.times")" '
BEGIN {
  printf "Media-heavy keepsake: %d files, %.0f MB\n", files, bytes / 1e6
  printf "  Median of %d runs:\n", rounds
  printf "    keepsake-tool check   %7.2f s  %6.0f MB/s   (runs: %s s)\n", check_s, bytes / 1e6 / check_s, check_runs
  printf "    cat                   %7.2f s  %6.0f MB/s   (runs: %s s)\n", cat_s, bytes / 1e6 / cat_s, cat_runs
  printf "    keepsake-tool export  %7.2f s  %6.0f MB/s   (runs: %s s)\n", export_s, bytes / 1e6 / export_s, export_runs
  printf "    cp -r, then sync      %7.2f s  %6.0f MB/s   (runs: %s s)\n", cp_sync_s, bytes / 1e6 / cp_sync_s, cp_sync_runs
  printf "    cp -r alone           %7.2f s  %6.0f MB/s   (runs: %s s; its copy still in the page cache)\n", cp_s, bytes / 1e6 / cp_s, cp_runs
  ratio = cat_s / check_s
  printf "  Check speed / cat speed:  %.2f  (goal >= 0.8: %s)\n", ratio, (ratio >= 0.8 ? "met" : "not met")
  ratio = cp_sync_s / export_s
  printf "  Export speed / cp speed (both on disk):  %.2f  (goal >= 0.8: %s)\n", ratio, (ratio >= 0.8 ? "met" : "not met")
  printf "  Export speed / cp alone:  %.2f\n", cp_s / export_s
}'
echo "Machine load after timing: $(cut -d' ' -f1-3 /proc/loadavg)"
