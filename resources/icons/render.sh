#!/usr/bin/env bash
# Regenerates the PNG icons from their SVG sources. The build uses the committed PNGs, so
# this is needed only after an SVG changes. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }
for n in 1 2 3 4 5 6 7 8; do
  rsvg-convert -w 32 -h 32 -f png -o "toolbar_icon$n.png" "toolbar_icon$n.svg"
done
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -f png -o "vorkal_$size.png" vorkal.svg
done
