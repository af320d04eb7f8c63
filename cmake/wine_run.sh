#!/usr/bin/env bash
# Runs a cross-built Windows program under 32-bit Wine with a private prefix, so
# that tests neither touch nor depend on the user's own Wine set-up.
#   wine_run.sh program.exe [arguments...]
# With ZELK_DISPLAY_FILE set, the program gets the X display written in that file.
# The prefix is ZELK_WINEPREFIX if set, else "wineprefix" beside the program's
# build folder root (found by CMakeCache.txt), else beside the program.
set -euo pipefail

program=$1
shift

if [ -z "${ZELK_WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$program")" && pwd)
  root=$dir
  while [ "$root" != / ] && [ ! -e "$root/CMakeCache.txt" ]; do root=$(dirname "$root"); done
  [ "$root" = / ] && root=$dir
  ZELK_WINEPREFIX=$root/wineprefix
fi
export WINEPREFIX=$ZELK_WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Tests that need windows name the file in which their X server's display is kept.
if [ -n "${ZELK_DISPLAY_FILE:-}" ] && [ -s "$ZELK_DISPLAY_FILE" ]; then
  DISPLAY=$(cat "$ZELK_DISPLAY_FILE")
  export DISPLAY
fi
# Console tests need no display; an empty DISPLAY keeps Wine from trying one.
if [ -z "${DISPLAY:-}" ]; then unset DISPLAY; fi

# The first run creates the prefix; parallel tests wait for it under a lock.
if [ ! -e "$WINEPREFIX/.zelk-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.zelk-ready" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w || true
      touch "$WINEPREFIX/.zelk-ready"
    fi
  ) 9>"$WINEPREFIX/.init-lock"
fi

exec wine "$program" "$@"
