#!/bin/sh
# Draws graphic-lines.png, the library screen's background: two bands of thin flowing lines,
# which the screen's stylesheet darkens strongly. Run from this folder; needs ImageMagick.
set -eu
width=1600
height=1000
out="${1:-graphic-lines.png}"

set -- -size "${width}x${height}" xc:'#061426' -fill none -strokewidth 1.6
# One cubic curve per line, each a little further on than the last: "colour|path".
while IFS='|' read -r colour path; do
  set -- "$@" -stroke "$colour" -draw "path '$path'"
done <<LINES
$(awk -v w="$width" -v h="$height" 'BEGIN {
  for (band = 0; band < 2; band++) {
    for (i = 0; i < 28; i++) {
      t = i / 27
      if (band == 0) {
        y0 = h * (0.18 + 0.30 * t); y1 = h * (-0.05 + 0.45 * t)
        y2 = h * (0.70 + 0.20 * t); y3 = h * (0.30 + 0.35 * t)
        colour = "rgba(132,190,214,0.55)"
      } else {
        y0 = h * (0.72 + 0.22 * t); y1 = h * (0.95 - 0.30 * t)
        y2 = h * (0.35 + 0.25 * t); y3 = h * (0.62 + 0.30 * t)
        colour = (i % 7 == 3) ? "rgba(239,227,174,0.60)" : "rgba(132,190,214,0.40)"
      }
      printf "%s|M 0,%.1f C %.1f,%.1f %.1f,%.1f %.1f,%.1f\n", colour, y0, w * 0.33, y1, w * 0.66, y2, w, y3
    }
  }
}')
LINES

convert "$@" -alpha off -depth 8 -colors 64 -strip -define png:compression-level=9 "PNG8:$out"
