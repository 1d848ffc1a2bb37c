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
# TOCKWELL_E2E_DESKTOP=openbox tells the tests which desktop they run on;
# TOCKWELL_E2E_COMPOSITOR_PIDFILE names the file with the compositor's process id.
# TOCKWELL_E2E_CLIENT_PRESS=no leaves out openbox's press binding on windows (focus and raise
# on a click), and with it its grab of every press: to tell the window manager's part in a
# lost click from the program's.
# Debian packages: xvfb x11-utils openbox xcompmgr pulseaudio pulseaudio-utils fontconfig
# fonts-wqy-microhei (or any CJK font). Runs as root too.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session-common.sh"

require Xvfb xdpyinfo xprop xwininfo openbox xcompmgr
export XDG_SESSION_TYPE=x11 TOCKWELL_E2E_DESKTOP=openbox

# X server: -displayfd picks a free display number and writes it once connections work.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 +extension Composite \
    3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q '[0-9]' "$session_dir/display" || fail "Xvfb did not start"
export DISPLAY=:$(tr -dc '0-9' <"$session_dir/display")
wait_for 10 xdpyinfo || fail "Xvfb on $DISPLAY does not answer"

client_press='<mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>'
[[ ${TOCKWELL_E2E_CLIENT_PRESS:-yes} == no ]] && client_press=
cat >"$session_dir/openbox.xml" <<EOF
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
      $client_press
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
# A test may stop it and start another (Desktop::stopCompositor): the one running at the end
# is the one named here.
export TOCKWELL_E2E_COMPOSITOR_PIDFILE=$session_dir/compositor.pid
echo $! >"$TOCKWELL_E2E_COMPOSITOR_PIDFILE"
# xcompmgr names the window that owns the _NET_WM_CM_S0 selection after itself.
compositor_ready() { xwininfo -root -children | grep -q '"xcompmgr"'; }
wait_for 10 compositor_ready || fail "xcompmgr did not start"

start_sound_server
run_command "$@"
