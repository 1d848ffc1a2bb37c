#!/usr/bin/env bash
# Regenerates assets/images/muyu.png and assets/audio/muyu.mp3.
# Needs: rsvg-convert (librsvg2-bin), convert (imagemagick), sox, lame.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
svg="$root/tools/muyu.svg"
png="$root/assets/images/muyu.png"
mp3="$root/assets/audio/muyu.mp3"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$(dirname "$png")" "$(dirname "$mp3")"

# Picture: transparent background, anti-aliased alpha edge. Only the alpha is ever used, so
# it is stored as grey and alpha: half the bytes to inflate at every start. No dates, so
# reruns are byte-identical.
rsvg-convert --width 512 --height 512 --format png --output "$tmp/muyu-rgba.png" "$svg"
convert "$tmp/muyu-rgba.png" -strip -define png:exclude-chunks=date,time -type GrayscaleAlpha "$png"

# Sound: a mallet on a wooden block. A struck block rings in a few inharmonic modes, each
# dying away exponentially, the higher ones sooner, after a short noisy hit of the mallet.
# -R fixes sox's random seed (noise, dither) so reruns are byte-identical. Fade type "l"
# falls by 100 dB over its length, so a mode lasting T60 / 0.6 s is 60 dB down at T60; a
# zero fade-in keeps the onset on the very first sample.
fmt=(-r 44100 -c 1 -b 32 -e floating-point)
mode() { # NAME FREQUENCY_HZ AMPLITUDE T60_S
    local length
    length=$(awk -v t60="$4" 'BEGIN { printf "%.4f", t60 / 0.6 }')
    sox -R -n "${fmt[@]}" "$tmp/$1.wav" synth "$length" sine "$2" fade l 0 "$length" "$length" vol "$3"
}
mode low    410 0.25 0.07
mode main   820 1.00 0.26
mode second 1993 0.45 0.11 # 2.43 x the main mode: wood is not a string
mode third  3452 0.22 0.05
mode fourth 5297 0.10 0.025
sox -R -n "${fmt[@]}" "$tmp/mallet.wav" synth 0.008 whitenoise bandpass 2500 1.2q fade l 0 0.008 0.008 vol 0.6
# -m pads the shorter parts with silence; -D keeps the quiet tail free of dither; the main
# mode is 69 dB down when the sound ends at 0.3 s.
sox -R -D -m "$tmp"/{main,low,second,third,fourth,mallet}.wav -r 44100 -c 1 -b 16 "$tmp/knock.wav" \
    trim 0 0.3 norm -1

# How it looks, for the README: its spectrogram up to 8 kHz and its envelope (peak per 2 ms, dB).
sox "$tmp/knock.wav" -n rate 16k spectrogram -x 600 -y 257 -z 80 -t "knock: spectrogram" \
    -o "$root/docs/knock-spectrogram.png"
sox "$tmp/knock.wav" -t dat - | awk '
    /^;/ { next }
    { slot = int($1 / 0.002); v = $2 < 0 ? -$2 : $2; if (v > peak[slot]) peak[slot] = v; last = slot }
    END {
        printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"220\">"
        printf "<rect width=\"600\" height=\"220\" fill=\"white\"/>"
        for (db = 0; db >= -80; db -= 20)
            printf "<line x1=\"40\" x2=\"590\" y1=\"%d\" y2=\"%d\" stroke=\"#ddd\"/><text x=\"4\" y=\"%d\" font-size=\"11\" font-family=\"sans-serif\">%d dB</text>", 10 - db * 2.5, 10 - db * 2.5, 14 - db * 2.5, db
        printf "<text x=\"480\" y=\"214\" font-size=\"11\" font-family=\"sans-serif\">0 to 300 ms</text>"
        printf "<polyline fill=\"none\" stroke=\"#3a7bd5\" stroke-width=\"1.5\" points=\""
        for (i = 0; i <= last; i++) {
            db = peak[i] > 0 ? 20 * log(peak[i]) / log(10) : -80
            if (db < -80) db = -80
            printf "%.1f,%.1f ", 40 + i * 550 / (last + 1), 10 - db * 2.5
        }
        printf "\"/></svg>\n"
    }' >"$tmp/envelope.svg"
rsvg-convert --format png --output "$root/docs/knock-envelope.png" "$tmp/envelope.svg"

# lame writes the LAME/Xing header, so decoders can trim the encoder delay.
lame --silent --cbr -b 128 -q 2 -m m "$tmp/knock.wav" "$mp3"

echo "wrote $png"
echo "wrote $mp3, docs/knock-spectrogram.png and docs/knock-envelope.png"
