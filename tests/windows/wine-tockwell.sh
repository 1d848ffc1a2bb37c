#!/usr/bin/env bash
# Runs build-windows/tockwell.exe under Wine in place of the Linux program, for the
# end-to-end tests (TOCKWELL_BINARY): same arguments, same environment, same exit status.
# exec keeps the process id, so the fixture finds the window by its _NET_WM_PID.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-env.sh"
exec wine "${TOCKWELL_WINDOWS_BINARY:?the tockwell.exe to run}" "$@"
