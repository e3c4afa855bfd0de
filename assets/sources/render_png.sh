#!/usr/bin/env bash
# Re-renders the shipped PNG assets from their SVG drawings in this folder: the logo, the tray
# clock and the application icon at the hicolor theme's sizes (the scalable one is logo.svg itself).
# Run after changing logo.svg or tray_clock.svg; the PNGs are committed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
assets="$(dirname "$here")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -fPIC -O1 "$here/render_png.cpp" -o "$work/render_png" $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
export QT_QPA_PLATFORM=offscreen
"$work/render_png" "$here/logo.svg" "$assets/images/logo.png" 256 256
"$work/render_png" "$here/tray_clock.svg" "$assets/tray/clock.png" 44 44
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$assets/icons/hicolor/${size}x${size}/apps"
  "$work/render_png" "$here/logo.svg" "$assets/icons/hicolor/${size}x${size}/apps/velmora.png" "$size" "$size"
done
echo "rendered $assets/images/logo.png, $assets/tray/clock.png and $assets/icons/hicolor"
