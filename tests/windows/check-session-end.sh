#!/usr/bin/env bash
# Inside a test desktop: starts tockwell.exe under Wine, knocks once, ends the Windows session
# (wineboot --end-session sends WM_QUERYENDSESSION and WM_ENDSESSION, as a log-off does)
# and checks that the program ended with status 0 and had saved the knock in its totals on
# the way out (well before their own save, 3 s after a knock): a clean end, not a kill.
#
#   tests/e2e/desktop-session.sh tests/windows/check-session-end.sh <tockwell.exe>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/fish-window.sh"
program=${1:?usage: check-session-end.sh <tockwell.exe>}

totals=$(winepath -u 'C:\users' 2>/dev/null)/$(id -un)/AppData/Roaming/Tockwell/tockwell/totals.json
total() { sed -n 's/.*"total":\([0-9]*\).*/\1/p' "$totals" 2>/dev/null; }
before=$(total)

start_fish "$program"
pid=$fish_pid
window=$(wait_for_fish_window 30) || { echo "no window"; kill "$pid"; exit 1; }
sleep 1
read -r x y w _ < <(window_geometry "$window")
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
