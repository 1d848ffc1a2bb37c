#!/usr/bin/env bash
# Inside a test desktop: installs Tockwell's Windows installer silently under Wine, starts the
# installed program and waits for its window, then uninstalls it and waits for its files to go.
#
#   tests/e2e/desktop-session.sh tests/windows/check-installer.sh <installer.exe> <screenshot.png>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/fish-window.sh"
installer=${1:?usage: check-installer.sh <installer.exe> <screenshot.png>}
screenshot=${2:?usage: check-installer.sh <installer.exe> <screenshot.png>}

fail() { echo "check-installer: $*" >&2; exit 1; }
# Polls "$@" every 0.2 s for up to `seconds`.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

wine "$installer" /S
install_dir=$(winepath -u 'C:\Program Files\Tockwell' 2>/dev/null)
program=$install_dir/bin/tockwell.exe
[[ -f $program ]] || fail "no $program after the silent install"
for file in bin/Qt6Widgets.dll bin/platforms/qwindows.dll \
            bin/assets/images/muyu.png bin/assets/audio/muyu.mp3 Uninstall.exe; do
    [[ -f $install_dir/$file ]] || fail "installed without $file"
done
echo "installed: $(cd "$install_dir" && find . -type f | wc -l) files in $install_dir"
shortcut=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Tockwell.lnk' -print -quit)
[[ -n $shortcut ]] || fail "no Start menu entry"
echo "Start menu entry: ${shortcut#"$WINEPREFIX/"}"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null \
    | grep 'Uninstall.exe' >/dev/null || fail "no uninstaller entry in the registry"
echo "uninstaller entry: present"

# The installed program, started as a user's would be.
start_fish "$program"
window=$(wait_for_fish_window 60) || { kill "$fish_pid" 2>/dev/null; fail "the installed program showed no window"; }
sleep 1 # the first frame after the map
import -window root "$screenshot"
echo "window $window: $(window_geometry "$window")"
kill "$fish_pid"
wait "$fish_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true

wine "$install_dir/Uninstall.exe" /S
# The uninstaller runs a copy of itself from the temporary folder and returns at once.
gone() { [[ ! -e $program && ! -e $install_dir/Uninstall.exe ]]; }
wait_for 60 gone || fail "files still there after the uninstall: $(find "$install_dir" -type f | head -n 5)"
echo "uninstalled: $install_dir is empty or gone"
