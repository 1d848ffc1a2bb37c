# What every test desktop script shares: sourced by desktop-session.sh and mutter-session.sh,
# which start their own display server and window manager in between.
#
# On sourcing: checks the arguments, makes the session's temporary and runtime folders, sets
# the teardown and exports the private XDG folders. Then the script starts its processes,
# adds each one's PID to `pids` (torn down newest first) and ends with start_sound_server and
# run_command "$@".

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
session_name=$(basename "$0" .sh)

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/tockwell-desktop.XXXXXX") || exit 125
chmod 700 "$session_dir"
# A desktop's runtime directory lives in memory (/run/user/UID is a tmpfs): the lock files
# and sockets made there must cost what they cost for a user, not a disk's sync.
runtime_dir=$session_dir/runtime
if [[ -d /dev/shm && -w /dev/shm ]]; then
    runtime_dir=$(mktemp -d /dev/shm/tockwell-runtime.XXXXXX) || exit 125
fi
pids=()

cleanup() {
    local pid
    # A compositor that a test started again (Desktop::startCompositor) is no child of this shell.
    [[ -s $session_dir/compositor.pid ]] && pids+=("$(<"$session_dir/compositor.pid")")
    # Newest first: the command, then the sound server, the compositor and the window
    # manager go before their display server.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$session_dir" "$runtime_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
    echo "$session_name: $*" >&2
    local log
    for log in "$session_dir"/*.log; do
        [[ -s $log ]] || continue
        echo "--- $(basename "$log")" >&2
        tail -n 20 "$log" >&2
    done
    exit 125
}

# Polls "$@" every 0.1 s until it succeeds or `seconds` pass.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Fails unless every named program is installed.
require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "missing program: $tool"
    done
}

require pulseaudio pactl fc-list
[[ -n $(fc-list :lang=zh family 2>/dev/null) ]] || fail "no CJK font installed (e.g. fonts-wqy-microhei)"

# Nothing of the caller's desktop may leak in.
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER PULSE_SINK PULSE_SOURCE QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$runtime_dir
export XDG_CONFIG_HOME=$session_dir/config XDG_CACHE_HOME=$session_dir/cache
export XDG_DATA_HOME=$session_dir/data XDG_STATE_HOME=$session_dir/state
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"

# A private PulseAudio whose default sink is the null sink "tockwell_sink".
start_sound_server() {
    export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
    export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native
    mkdir -p -m 700 "$PULSE_RUNTIME_PATH"
    # As root pulseaudio only warns in per-user mode; -n skips the system's default.pa.
    pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --use-pid-file=false \
        --disallow-module-loading=false --log-target=stderr \
        --load="module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
        --load="module-null-sink sink_name=tockwell_sink rate=44100" \
        >"$session_dir/pulseaudio.log" 2>&1 &
    pids+=($!)
    wait_for 10 pactl info || fail "pulseaudio did not start"
    pactl set-default-sink tockwell_sink || fail "cannot make tockwell_sink the default sink"
}

run_command() {
    echo "$session_name: DISPLAY=$DISPLAY, sound to tockwell_sink; running: $*" >&2
    # In the background so that a signal to this script is handled at once, not after the command.
    "$@" <&0 &
    pids+=($!)
    wait "${pids[-1]}"
}
