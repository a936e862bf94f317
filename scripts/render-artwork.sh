#!/usr/bin/env bash
# Renders the About picture and the application icon from their SVG sources.
# The PNGs are committed; run this only after changing an SVG
# (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources"
rsvg-convert --width 1280 --height 1163 about.svg > about.png
rsvg-convert --width 256 --height 256 icon.svg > icon.png
