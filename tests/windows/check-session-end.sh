#!/usr/bin/env bash
# Inside a test desktop: starts tockwell.exe under Wine, knocks once, ends the Windows session
# (wineboot --end-session sends WM_QUERYENDSESSION and WM_ENDSESSION, as a log-off does)
# and checks that the program ended with status 0 and had saved the knock in its totals on
# the way out (well before their own save, 3 s after a knock): a clean end, not a kill.
#
#   tests/e2e/desktop-session.sh tests/windows/check-session-end.sh <tockwell.exe>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
program=${1:?usage: check-session-end.sh <tockwell.exe>}

totals=$(winepath -u 'C:\users' 2>/dev/null)/$(id -un)/AppData/Roaming/Tockwell/tockwell/totals.json
total() { sed -n 's/.*"total":\([0-9]*\).*/\1/p' "$totals" 2>/dev/null; }
before=$(total)

TOCKWELL_STATS_ENDPOINT=http://127.0.0.1:1 TOCKWELL_REPORT_ENDPOINT=http://127.0.0.1:1 wine "$program" &
pid=$!
# (grep reads all of xwininfo's output: with pipefail, grep -q would fail on the broken pipe)
shown() { xwininfo -root -tree | grep '"Tockwell for Windows"' >/dev/null; }
for _ in $(seq 150); do
    shown && break
    sleep 0.2
done
shown || { echo "no window"; kill "$pid"; exit 1; }
sleep 1
read -r x y w < <(xwininfo -id "$(xwininfo -root -tree | awk '/"Tockwell for Windows"/ && !found { print $1; found = 1 }')" \
    | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } END { print x, y, w }')
# The middle of the fish's body: the picture's box is the lower middle 60 % of the window.
xdotool mousemove $((x + w / 2)) $((y + w * 86 / 100)) click 1
knocked=$(date +%s%N)
sleep 0.5
wineboot --end-session >/dev/null 2>&1 &
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "still running 10 s after the session's end"
    kill "$pid"
    exit 1
fi
ended_ms=$((($(date +%s%N) - knocked) / 1000000))
wait "$pid"
status=$?
after=$(total)
echo "the session's end: the program ended with status $status ${ended_ms} ms after the knock;" \
     "totals.json: total ${before:-none} -> ${after:-none}"
[[ $status -eq 0 && $ended_ms -lt 2500 && ${after:-0} -eq $((${before:-0} + 1)) ]]
