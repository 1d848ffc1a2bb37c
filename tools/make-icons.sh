#!/usr/bin/env bash
# Regenerates the desktop icons in packaging/linux/icons/hicolor from tools/muyu.svg, and
# from those the Windows icon packaging/windows/tockwell.ico.
# Needs: rsvg-convert (librsvg2-bin), convert (imagemagick).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
svg="$root/tools/muyu.svg"
hicolor="$root/packaging/linux/icons/hicolor"
ico="$root/packaging/windows/tockwell.ico"

# The menu sizes desktops ask for most; anything between is scaled from the nearest.
pngs=()
for size in 16 32 48 64 128 256; do
    png="$hicolor/${size}x${size}/apps/tockwell.png"
    mkdir -p "$(dirname "$png")"
    rsvg-convert --width "$size" --height "$size" --format png --output "$png" "$svg"
    pngs+=("$png")
    echo "wrote $png"
done

# The same six sizes in one .ico for the executable, its Start menu entry and the installer.
mkdir -p "$(dirname "$ico")"
convert "${pngs[@]}" "$ico"
echo "wrote $ico"

scalable="$hicolor/scalable/apps/tockwell.svg"
mkdir -p "$(dirname "$scalable")"
cp "$svg" "$scalable"
echo "wrote $scalable"
