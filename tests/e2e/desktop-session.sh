#!/usr/bin/env bash
# Runs a command inside a private, throw-away test desktop and tears it down afterwards,
# whatever happens; returns the command's exit status (125 if the desktop failed to start).
#
#   tests/e2e/desktop-session.sh ctest --test-dir build -L e2e --output-on-failure
#
# The desktop: Xvfb 1920x1080x24 with Composite on a free display, openbox as window
# manager, xcompmgr as compositor (so ARGB windows really are see-through), a private
# PulseAudio whose default sink is the null sink "tockwell_sink" (record what is played
# from "tockwell_sink.monitor"), and a check that a CJK font is installed.
# Exported to the command: DISPLAY, PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR and
# private XDG config/cache/data dirs. Logs stay in a temporary dir, shown only on failure.
# Debian packages: xvfb x11-utils openbox xcompmgr pulseaudio pulseaudio-utils fontconfig
# fonts-wqy-microhei (or any CJK font). Runs as root too.
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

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
    # Newest first: the command, then the sound server, the compositor and the window
    # manager go before their X server.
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
    echo "desktop-session: $*" >&2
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

for tool in Xvfb xdpyinfo xprop xwininfo openbox xcompmgr pulseaudio pactl fc-list; do
    command -v "$tool" >/dev/null || fail "missing program: $tool"
done
[[ -n $(fc-list :lang=zh family 2>/dev/null) ]] || fail "no CJK font installed (e.g. fonts-wqy-microhei)"

# Nothing of the caller's desktop may leak in.
unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER PULSE_SINK PULSE_SOURCE QT_QPA_PLATFORM
export XDG_SESSION_TYPE=x11
export XDG_RUNTIME_DIR=$runtime_dir
export XDG_CONFIG_HOME=$session_dir/config XDG_CACHE_HOME=$session_dir/cache
export XDG_DATA_HOME=$session_dir/data XDG_STATE_HOME=$session_dir/state
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"

# X server: -displayfd picks a free display number and writes it once connections work.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 +extension Composite \
    3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q '[0-9]' "$session_dir/display" || fail "Xvfb did not start"
export DISPLAY=:$(tr -dc '0-9' <"$session_dir/display")
wait_for 10 xdpyinfo || fail "Xvfb on $DISPLAY does not answer"

cat >"$session_dir/openbox.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <menu><file>/dev/null</file></menu>
  <!-- Windows never gives the focus to its notification area; Wine, finding no tray on this
       desktop, shows the icons in a window of its own, which must not take it either. -->
  <applications><application title="Wine System Tray"><focus>no</focus></application></applications>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
EOF
openbox --sm-disable --config-file "$session_dir/openbox.xml" >"$session_dir/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for 10 wm_ready || fail "openbox did not start"

xcompmgr -n >"$session_dir/xcompmgr.log" 2>&1 &
pids+=($!)
# xcompmgr names the window that owns the _NET_WM_CM_S0 selection after itself.
compositor_ready() { xwininfo -root -children | grep -q '"xcompmgr"'; }
wait_for 10 compositor_ready || fail "xcompmgr did not start"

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

echo "desktop-session: DISPLAY=$DISPLAY, sound to tockwell_sink; running: $*" >&2
# In the background so that a signal to this script is handled at once, not after the command.
"$@" <&0 &
pids+=($!)
wait "${pids[-1]}"
