#!/usr/bin/env bash
# Regenerates assets/images/muyu.png and assets/audio/muyu.mp3.
# Needs: rsvg-convert (librsvg2-bin), sox, lame.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
svg="$root/tools/muyu.svg"
png="$root/assets/images/muyu.png"
mp3="$root/assets/audio/muyu.mp3"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$(dirname "$png")" "$(dirname "$mp3")"

# Picture: transparent background, anti-aliased alpha edge.
rsvg-convert --width 512 --height 512 --format png --output "$png" "$svg"

# Sound: a dry wooden knock.
# -R fixes sox's random seed (noise, dither) so reruns are byte-identical.
# Fade type "l" is an exponential decay (-100 dB over its length);
# a zero fade-in keeps the onset on the very first sample.
len=0.15
fmt=(-r 44100 -c 1 -b 32 -e floating-point)
sox -R -n "${fmt[@]}" "$tmp/body.wav"  synth "$len" sine 950  fade l 0 "$len" "$len"
sox -R -n "${fmt[@]}" "$tmp/ring.wav"  synth 0.06   sine 2400 fade l 0 0.06 0.06
sox -R -n "${fmt[@]}" "$tmp/click.wav" synth 0.004  whitenoise highpass 3000 fade l 0 0.004 0.004
# -m pads the shorter parts with silence; -D keeps the quiet tail free of dither.
sox -R -D -m -v 1.0 "$tmp/body.wav" -v 0.35 "$tmp/ring.wav" -v 0.5 "$tmp/click.wav" \
    -r 44100 -c 1 -b 16 "$tmp/knock.wav" norm -1

# lame writes the LAME/Xing header, so decoders can trim the encoder delay.
lame --silent --cbr -b 128 -q 2 -m m "$tmp/knock.wav" "$mp3"

echo "wrote $png"
echo "wrote $mp3"
