#!/usr/bin/env bash
# Regenerates the desktop icons in packaging/linux/icons/hicolor from tools/muyu.svg.
# Needs: rsvg-convert (librsvg2-bin).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
svg="$root/tools/muyu.svg"
hicolor="$root/packaging/linux/icons/hicolor"

# The menu sizes desktops ask for most; anything between is scaled from the nearest.
for size in 16 32 48 64 128 256; do
    png="$hicolor/${size}x${size}/apps/tockwell.png"
    mkdir -p "$(dirname "$png")"
    rsvg-convert --width "$size" --height "$size" --format png --output "$png" "$svg"
    echo "wrote $png"
done

scalable="$hicolor/scalable/apps/tockwell.svg"
mkdir -p "$(dirname "$scalable")"
cp "$svg" "$scalable"
echo "wrote $scalable"
