#!/usr/bin/env bash
# Import benchmark: times `keepsake-tool import` of three downloads against bsdtar extracting
# the same ZIPs and against `cp -r` of the extracted tree (the most a copy from the page cache
# to the page cache can do), in one run, alternating, and measures the import's peak memory.
# It also times the same import with the download read in its own process instead of the
# confined helper (unconfined-import), to show what the helper costs.
#   bench/import.sh [ROUNDS]      (default 5)
# The downloads are made once and kept in build/bench-data/: a book of about 1.5 GB in some
# 5,000 entries written by make-bench-zip, a media-heavy one of about 1.1 GB (mostly large
# photos and videos) that make-bench-zip writes as files and Info-ZIP's zip -6 deflates, as
# desktop archivers do, and 2,000 pages of 256 KiB made of nothing but script tags naming one
# script (make-bench-zip --script-tags), for the MB/s of HTML the import's script check gets
# through. QUORVANE_BENCH_BUILD names another build directory than build/normal.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${1:-5}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }
build="${QUORVANE_BENCH_BUILD:-build/normal}"
data=build/bench-data
book_zip="$data/bench-keepsake.zip"
media_zip="$data/media-keepsake.zip"
script_tags_zip="$data/script-tags-keepsake.zip"
work="$data/run"

# Both ZIPs, the media files while they are zipped, the extracted tree that cp copies, one
# extracted copy and the page cache's slack.
mkdir -p "$data"
source bench/bench_data.sh
require_room import "$data" $((9 * 1024 * 1024)) "$book_zip" "$media_zip"

scripts/install-deps.sh bench
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target keepsake-tool make-bench-zip unconfined-import >/dev/null
tool="$build/tools/keepsake-tool"
unconfined="$build/bench/unconfined-import"

if [ ! -f "$book_zip" ]; then
  echo "Writing the benchmark download $book_zip (once; about a minute)..."
  rm -f "$book_zip".*  # libzip's temporary files from an interrupted run
  "$build/bench/make-bench-zip" "$book_zip"
fi
make_media_download "$build" "$data" "$media_zip"
if [ ! -f "$script_tags_zip" ]; then
  echo "Writing the benchmark download $script_tags_zip (once; a few seconds)..."
  rm -f "$script_tags_zip".*
  "$build/bench/make-bench-zip" --script-tags "$script_tags_zip" >/dev/null
fi

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time; appends "<seconds> <peak KiB>" to the file $1. The
# seconds are read from the shell's clock, to the millisecond: the imports take a few tenths
# of a second, and time's hundredths would be steps of several percent.
timed() {
  local results="$1" start end
  shift
  start=${EPOCHREALTIME/,/.}
  /usr/bin/time -f "%M" -o "$work/time" "$@"
  end=${EPOCHREALTIME/,/.}
  echo "$(awk -v start="$start" -v end="$end" 'BEGIN { printf "%.3f", end - start }')" \
       "$(cat "$work/time")" >>"$results"
}

# Files and bytes under a directory, to check that both produced the same content.
content_of() {
  find "$1" -type f -printf '%s\n' | awk '{ files++; bytes += $1 } END { print files, bytes }'
}

run_import() {
  local round="$1" zip="$2" library="$work/library"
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
    find "$content" -type f -name '*.html' -printf '%s\n' |
      awk '{ pages++; bytes += $1 } END { print pages + 0, bytes + 0 }' >"$work/import.html"
  fi
  rm -rf "$library"
  sync
}

run_unconfined() {
  local target="$work/unconfined"
  rm -rf "$target"
  sync
  timed "$work/unconfined.times" "$unconfined" "$target" "$2" >/dev/null
  rm -rf "$target"
  sync
}

# Copies the download's extracted tree, which extract_tree made before the timing.
run_cp() {
  local target="$work/cp"
  rm -rf "$target"
  sync
  timed "$work/cp.times" cp -r "$work/tree" "$target"
  rm -rf "$target"
  sync
}

run_bsdtar() {
  local round="$1" zip="$2" target="$work/bsdtar"
  rm -rf "$target"
  mkdir "$target"
  sync
  timed "$work/bsdtar.times" bsdtar -xf "$zip" -C "$target"
  [ "$round" -eq 1 ] && content_of "$target" >"$work/bsdtar.content"
  rm -rf "$target"
  sync
}

median() {
  cut -d' ' -f1 "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
runs() { cut -d' ' -f1 "$1" | paste -sd' '; }

# Times each contestant on one download, $rounds rounds alternating, and checks that the
# import and bsdtar extracted the same content.
time_contestants() {
  local label="$1" zip="$2" round
  rm -f "$work"/*.times "$work"/*.content "$work"/*.html
  # Untimed warm-up: every contestant then reads the ZIP, or its extracted tree, from the page
  # cache.
  cat "$zip" >/dev/null
  rm -rf "$work/tree"
  mkdir "$work/tree"
  bsdtar -xf "$zip" -C "$work/tree"
  echo "$label: timing $rounds rounds of each, alternating..."
  for ((round = 1; round <= rounds; round++)); do
    # The order turns by one each round, so each takes every place and follows every other
    # equally often.
    local contestants=(run_import run_bsdtar run_unconfined run_cp) turn
    for turn in 0 1 2 3; do
      "${contestants[(round + turn) % 4]}" "$round" "$zip"
    done
  done
  rm -rf "$work/tree"

  if ! cmp -s "$work/import.content" "$work/bsdtar.content"; then
    echo "The import and bsdtar extracted different content:" \
         "$(cat "$work/import.content") against $(cat "$work/bsdtar.content") (files, bytes)" >&2
    exit 1
  fi
}

# Times one download and prints its figures.
bench_download() {
  local label="$1" zip="$2"
  time_contestants "$label" "$zip"
  local files bytes
  read -r files bytes <"$work/bsdtar.content"
  local import_s bsdtar_s unconfined_s cp_s peak_kib
  import_s=$(median "$work/import.times")
  unconfined_s=$(median "$work/unconfined.times")
  bsdtar_s=$(median "$work/bsdtar.times")
  cp_s=$(median "$work/cp.times")
  peak_kib=$(cut -d' ' -f2 "$work/import.times" | sort -n | tail -1)

  awk -v zip_bytes="$(stat -c %s "$zip")" -v files="$files" -v bytes="$bytes" \
      -v import_s="$import_s" -v bsdtar_s="$bsdtar_s" -v unconfined_s="$unconfined_s" \
      -v cp_s="$cp_s" -v peak_kib="$peak_kib" -v unconfined_runs="$(runs "$work/unconfined.times")" \
      -v rounds="$rounds" -v label="$label" -v cp_runs="$(runs "$work/cp.times")" \
      -v import_runs="$(runs "$work/import.times")" -v bsdtar_runs="$(runs "$work/bsdtar.times")" '
  BEGIN {
    printf "%s: %.0f MB ZIP, %d files, %.0f MB extracted\n", label, zip_bytes / 1e6, files, bytes / 1e6
    printf "  Median of %d runs:\n", rounds
    printf "    keepsake-tool import  %7.3f s  %6.0f MB/s   (runs: %s s)\n", import_s, bytes / 1e6 / import_s, import_runs
    printf "    bsdtar -xf            %7.3f s  %6.0f MB/s   (runs: %s s)\n", bsdtar_s, bytes / 1e6 / bsdtar_s, bsdtar_runs
    printf "    without the helper    %7.3f s  %6.0f MB/s   (runs: %s s)\n", unconfined_s, bytes / 1e6 / unconfined_s, unconfined_runs
    printf "    cp -r of the tree     %7.3f s  %6.0f MB/s   (runs: %s s)\n", cp_s, bytes / 1e6 / cp_s, cp_runs
    ratio = bsdtar_s / import_s
    printf "  Ratio bsdtar / import:  %.2f  (goal >= 1.6: %s)\n", ratio, (ratio >= 1.6 ? "met" : "not met")
    copy = cp_s / import_s
    printf "  Ratio cp -r / import:   %.2f  (goal >= 0.8: %s)\n", copy, (copy >= 0.8 ? "met" : "not met")
    cost = import_s / unconfined_s
    printf "  Ratio import / without the helper:  %.3f  (goal <= 1.05: %s)\n", cost, (cost <= 1.05 ? "met" : "not met")
    peak = peak_kib / 1024
    printf "  Import peak memory:     %.1f MiB  (goal < 48 MiB: %s)\n", peak, (peak < 48 ? "met" : "not met")
  }'
}

# Times the download of script-tag pages and prints the MB/s of HTML the import checks.
bench_script_tags() {
  local label="$1" zip="$2"
  time_contestants "$label" "$zip"
  local files bytes pages html_bytes import_s bsdtar_s unconfined_s cp_s peak_kib
  read -r files bytes <"$work/bsdtar.content"
  read -r pages html_bytes <"$work/import.html"
  import_s=$(median "$work/import.times")
  unconfined_s=$(median "$work/unconfined.times")
  bsdtar_s=$(median "$work/bsdtar.times")
  cp_s=$(median "$work/cp.times")
  peak_kib=$(cut -d' ' -f2 "$work/import.times" | sort -n | tail -1)

  awk -v zip_bytes="$(stat -c %s "$zip")" -v files="$files" -v pages="$pages" \
      -v html_bytes="$html_bytes" -v import_s="$import_s" -v bsdtar_s="$bsdtar_s" \
      -v unconfined_s="$unconfined_s" -v cp_s="$cp_s" -v peak_kib="$peak_kib" \
      -v rounds="$rounds" -v label="$label" -v import_runs="$(runs "$work/import.times")" \
      -v cp_runs="$(runs "$work/cp.times")" \
      -v bsdtar_runs="$(runs "$work/bsdtar.times")" \
      -v unconfined_runs="$(runs "$work/unconfined.times")" '
  BEGIN {
    printf "%s: %.1f MB ZIP, %d files, %.0f MB of HTML in %d pages\n", label, zip_bytes / 1e6, files, html_bytes / 1e6, pages
    printf "  Median of %d runs:\n", rounds
    printf "    keepsake-tool import  %7.3f s  %6.0f MB/s of HTML   (runs: %s s)\n", import_s, html_bytes / 1e6 / import_s, import_runs
    printf "    bsdtar -xf            %7.3f s  %6.0f MB/s of HTML   (runs: %s s)\n", bsdtar_s, html_bytes / 1e6 / bsdtar_s, bsdtar_runs
    printf "    without the helper    %7.3f s  %6.0f MB/s of HTML   (runs: %s s)\n", unconfined_s, html_bytes / 1e6 / unconfined_s, unconfined_runs
    printf "    cp -r of the tree     %7.3f s  %6.0f MB/s of HTML   (runs: %s s)\n", cp_s, html_bytes / 1e6 / cp_s, cp_runs
    rate = html_bytes / 1e6 / import_s
    printf "  HTML checked by the import:  %.0f MB/s  (goal >= 100 MB/s: %s)\n", rate, (rate >= 100 ? "met" : "not met")
    printf "  Import peak memory:     %.1f MiB\n", peak_kib / 1024
  }'
}

echo "Machine load before timing: $(cut -d' ' -f1-3 /proc/loadavg)"
bench_download "Book download" "$book_zip"
bench_download "Media-heavy download" "$media_zip"
bench_script_tags "Script-tag download" "$script_tags_zip"
echo "Machine load after timing: $(cut -d' ' -f1-3 /proc/loadavg)"
