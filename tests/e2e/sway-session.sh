#!/usr/bin/env bash
# Runs a command beside a private, throw-away headless sway (a tiling Wayland compositor) and
# tears it down afterwards, whatever happens; returns the command's exit status (125 if sway
# failed to start).
#
#   tests/e2e/sway-session.sh COMMAND [ARG...]
#
# sway: wlroots' headless backend with one 1920x1080 output, software rendering, no input
# devices (a client adds a virtual pointer), no XWayland, and focus_on_window_activation
# "focus" (its default only marks an activated window urgent).
# Exported to the command: WAYLAND_DISPLAY (an absolute path) and SWAYSOCK. Everything else
# of the caller's environment stays, the test desktop's sound server among it.
#
# sway refuses to run as root. As root, sway runs as the system user tockwell-sway (made by
# scripts/install-deps --test), switched to with setpriv: no login, no PAM session, only the
# user and group ids change; only sway runs as that user, and its clients connect to it as
# the caller. Otherwise sway runs as the caller.
# Debian packages: sway (with its swaymsg).
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

sway_user=tockwell-sway
session_dir=$(mktemp -d "${TMPDIR:-/tmp}/tockwell-sway.XXXXXX") || exit 125
chmod 755 "$session_dir"
pids=()

cleanup() {
    local pid
    # Newest first: the command goes before sway.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
    echo "sway-session: $*" >&2
    [[ -s $session_dir/sway.log ]] && tail -n 20 "$session_dir/sway.log" >&2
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

for tool in sway swaymsg; do
    command -v "$tool" >/dev/null || fail "missing program: $tool"
done

as_sway_user=()
if [[ $(id -u) -eq 0 ]]; then
    id "$sway_user" >/dev/null 2>&1 || fail "no user $sway_user to run sway as: run scripts/install-deps --test"
    as_sway_user=(setpriv --reuid="$sway_user" --regid="$sway_user" --clear-groups)
fi

# sway's runtime directory holds its sockets; Wayland wants it private to sway's user.
runtime_dir=$session_dir/runtime
mkdir -m 700 "$runtime_dir"
cat >"$session_dir/config" <<'EOF'
output HEADLESS-1 resolution 1920x1080 position 0 0
xwayland disable
focus_on_window_activation focus
EOF
chmod 644 "$session_dir/config"
[[ ${#as_sway_user[@]} -gt 0 ]] && chown "$sway_user:" "$runtime_dir"

# A clean environment: nothing of the caller's desktop may reach sway.
env -i PATH="$PATH" HOME="$runtime_dir" XDG_RUNTIME_DIR="$runtime_dir" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    "${as_sway_user[@]}" sway --config "$session_dir/config" >"$session_dir/sway.log" 2>&1 &
pids+=($!)

socket_in() { compgen -G "$runtime_dir/$1" | head -n 1; }
ipc_listens() { [[ -S $(socket_in 'sway-ipc.*.sock') ]]; }
wait_for 20 ipc_listens || fail "sway did not start"
export SWAYSOCK
SWAYSOCK=$(socket_in 'sway-ipc.*.sock')
wait_for 10 swaymsg -t get_version || fail "sway does not answer on $SWAYSOCK"
# The Wayland socket is there before sway answers its IPC.
wayland_socket=$(socket_in 'wayland-[0-9]')
[[ -S $wayland_socket ]] || fail "sway made no Wayland socket"
export WAYLAND_DISPLAY=$wayland_socket

echo "sway-session: WAYLAND_DISPLAY=$WAYLAND_DISPLAY; running: $*" >&2
# In the background so that a signal to this script is handled at once, not after the command.
"$@" <&0 &
pids+=($!)
wait "${pids[-1]}"
