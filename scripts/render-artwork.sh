#!/usr/bin/env bash
# Renders the About picture and the application icon from their SVG sources:
# icon.png for the framework, and the sizes that Linux desktops look up in the
# hicolor icon theme (the SVG itself is installed as the scalable one).
# The PNGs are committed; run this only after changing an SVG
# (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources"
rsvg-convert --width 1280 --height 1163 about.svg > about.png
rsvg-convert --width 256 --height 256 icon.svg > icon.png

for size in 16 24 32 48 64 128 256; do
    folder="linux/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$folder"
    rsvg-convert --width "$size" --height "$size" icon.svg > "$folder/lintwick.png"
done
