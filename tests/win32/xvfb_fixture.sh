#!/usr/bin/env bash
# Starts or stops a private X server for the tests that need windows.
#   xvfb_fixture.sh start STATE_FOLDER   writes STATE_FOLDER/display (":N") and xvfb.pid
#   xvfb_fixture.sh stop STATE_FOLDER    also ends the Wine server of STATE_FOLDER/wineprefix
set -uo pipefail
action=$1
state=$2
mkdir -p "$state"
case "$action" in
  start)
    for display in $(seq 160 220); do
      [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ] || break
    done
    setsid Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$state/xvfb.log" 2>&1 </dev/null &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 100); do
      if DISPLAY=:$display xdpyinfo >/dev/null 2>&1; then
        echo ":$display" >"$state/display"
        exit 0
      fi
      sleep 0.1
    done
    echo "Xvfb did not start on :$display" >&2
    exit 1
    ;;
  stop)
    # The Wine server of the tests' own prefix goes first; it holds the display.
    if [ -d "$state/wineprefix" ]; then WINEPREFIX=$state/wineprefix wineserver -k 2>/dev/null; fi
    [ -s "$state/xvfb.pid" ] && kill "$(cat "$state/xvfb.pid")" 2>/dev/null
    rm -f "$state/xvfb.pid" "$state/display"
    exit 0
    ;;
esac
