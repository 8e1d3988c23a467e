#!/usr/bin/env bash
# Makes the reminders' two icons, the packaged images "icon" (small) and "logo"
# (large): assets/images/icon.png and assets/images/logo.png, the project's own
# drawing of a gold star on a dark disc; and the same drawing as the desktop's
# application icon at its usual sizes, packaging/icons/<size>.png (beside
# packaging/icons/scalable.svg, drawn by hand to match). The generated files are committed; run this again
# (needs ImageMagick, see bootstrap.sh) only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p assets/images

# $1 file, $2 size in pixels
draw() {
  local size=$2 r=$(( $2 / 2 )) edge=$(( $2 / 16 ))
  convert -size "${size}x${size}" xc:none \
    -fill '#FFB800' -draw "circle $r,$r $r,$edge" \
    -fill '#12131A' -draw "circle $r,$r $r,$(( edge * 3 ))" \
    -fill '#FFB800' -font DejaVu-Sans-Bold -pointsize $(( size * 11 / 20 )) -gravity center -annotate 0 '★' \
    -strip "$1"
}
draw assets/images/icon.png 64
draw assets/images/logo.png 256
mkdir -p packaging/icons
for size in 16 24 32 48 64 128 256 512; do
  draw "packaging/icons/$size.png" "$size"
done
echo "wrote assets/images/icon.png assets/images/logo.png packaging/icons/*.png"
