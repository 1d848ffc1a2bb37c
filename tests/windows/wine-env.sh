# Sourced by the Windows checks: one private 64-bit Wine prefix, kept beside the Qt cache,
# and a quiet Wine that asks nothing. Wine hands the Unix environment to Windows programs;
# a WINE-prefixed variable overrides the one without (QT_QPA_PLATFORM is unset in the test
# desktop, so WINEQT_... is how a check sets it for a Windows program alone).
export WINEPREFIX=${WINEPREFIX:-${TOCKWELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tockwell}/wine64-prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs: Tockwell needs neither .NET nor HTML.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
