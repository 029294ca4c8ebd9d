# The downloads the benchmarks share in build/bench-data/: sourced by bench/import.sh and
# bench/safety.sh, not run on its own.

# Exits unless DATA has NEEDED_KIB free, less what the ZIPs named after it already take.
#   require_room NAME DATA NEEDED_KIB ZIP...
require_room() {
  local name="$1" data="$2" needed_kib="$3" zip free_kib
  shift 3
  for zip in "$@"; do
    [ -f "$zip" ] && needed_kib=$((needed_kib - $(stat -c %s "$zip") / 1024))
  done
  free_kib=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -lt "$needed_kib" ]; then
    echo "The $name benchmark needs about $((needed_kib / 1024 / 1024 + 1)) GB free in $data;" \
         "only $((free_kib / 1024 / 1024)) GB are. Free some space and run it again." >&2
    exit 1
  fi
}

# Makes the media-heavy download ZIP once, unless it is there: make-bench-zip writes its files
# and Info-ZIP's zip -6 deflates them, as desktop archivers do.
#   make_media_download BUILD DATA ZIP
make_media_download() {
  local build="$1" data="$2" zip="$3"
  [ -f "$zip" ] && return
  echo "Writing the benchmark download $zip (once; a few minutes)..."
  local folder="$data/media-folder" partial="$data/media-keepsake.partial.zip"
  rm -rf "$folder" "$partial"
  "$build/bench/make-bench-zip" --media-folder "$folder"
  (cd "$folder" && zip -6 -r -q "$OLDPWD/$partial" .)
  mv "$partial" "$zip"
  rm -rf "$folder"
}
