# Sourced by the Windows checks that run inside a test desktop: starting tockwell.exe under
# Wine and finding its window. Reports go to a port where nothing listens.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

# start_fish <tockwell.exe>: starts it in the background; its process id is in fish_pid.
start_fish() {
    TOCKWELL_STATS_ENDPOINT=http://127.0.0.1:1 TOCKWELL_REPORT_ENDPOINT=http://127.0.0.1:1 wine "$1" &
    fish_pid=$!
}

# The id of the fish's window, or nothing. awk reads all of xwininfo's output: under pipefail
# an early exit (or grep -q) would fail the pipe.
fish_window() {
    xwininfo -root -tree | awk '/"Tockwell for Windows"/ && !found { print $1; found = 1 }'
}

# Polls for the window for up to `seconds`; prints its id.
wait_for_fish_window() {
    local deadline=$((SECONDS + $1)) id
    until id=$(fish_window) && [[ -n $id ]]; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
    echo "$id"
}

# "x y width height" of a window, in root coordinates.
window_geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                             /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }'
}
