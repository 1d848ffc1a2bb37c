#!/usr/bin/env bash
# Inside a test desktop: starts tockwell.exe under Wine at 125 % and 150 % display scaling and
# checks that its window is square and still 100 logical pixels from the right and bottom
# edges of the screen (within one physical pixel: logical sizes turn fractional).
#
#   tests/e2e/desktop-session.sh tests/windows/check-scaling.sh <tockwell.exe>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/fish-window.sh"
program=${1:?usage: check-scaling.sh <tockwell.exe>}

read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ { split($2, s, "x"); print s[1], s[2] }')
desktop_key='HKCU\Control Panel\Desktop'
restore() { wine reg delete "$desktop_key" /v LogPixels /f >/dev/null 2>&1 || true; wineserver -k 2>/dev/null || true; }
trap restore EXIT

failed=0
for percent in 125 150; do
    wineserver -k 2>/dev/null || true
    wine reg add "$desktop_key" /v LogPixels /t REG_DWORD /d $((96 * percent / 100)) /f >/dev/null 2>&1
    start_fish "$program"
    geometry=
    # Until the window manager has placed it.
    for _ in $(seq 150); do
        id=$(fish_window)
        [[ -n $id ]] && geometry=$(window_geometry "$id") && [[ $geometry != "0 0 "* ]] && break
        sleep 0.2
    done
    kill "$fish_pid" 2>/dev/null; wait "$fish_pid" 2>/dev/null || true
    if [[ -z $geometry ]]; then
        echo "$percent %: no window"; failed=1; continue
    fi
    read -r x y w h <<<"$geometry"
    # Margins in logical pixels, times 100 to stay in integers; one physical pixel of slack.
    right=$(( (screen_width - x - w) * 10000 / percent ))
    bottom=$(( (screen_height - y - h) * 10000 / percent ))
    slack=$(( 10000 / percent ))
    verdict=ok
    (( w == h )) || verdict="not square"
    (( right >= 10000 - slack && right <= 10000 + slack )) || verdict="right margin $((right / 100)).$((right % 100)) logical px"
    (( bottom >= 10000 - slack && bottom <= 10000 + slack )) || verdict="bottom margin $((bottom / 100)).$((bottom % 100)) logical px"
    echo "$percent %: window ${w}x${h} at $x,$y on ${screen_width}x${screen_height}: $verdict"
    [[ $verdict == ok ]] || failed=1
done
exit "$failed"
