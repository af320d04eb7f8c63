# Sourced by the Qt window tests: a private Xvfb display, DISPLAY pointing at it, and the
# helpers every script waits with. Call xvfb_start OUT_FOLDER once; the display, with any
# zelk or xclip the script started (zelk_pid, xclip_pid), ends when the script does.
xvfb_pid=
zelk_pid=
xclip_pid=
cleanup() {
  for pid in "$xclip_pid" "$zelk_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for COMMAND...: true once COMMAND succeeds, polled; false after 30 s, which only a hang
# misses however loaded the machine is.
wait_for() {
  local deadline=$((SECONDS + 30))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
visible() { xdotool search --onlyvisible --name "$1"; }
title_is() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }

# Xvfb picks a free display itself and writes its number.
xvfb_start() {
  local out=$1
  rm -f "$out/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for test -s "$out/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$out/display")"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# zelk_start LOG [NAME=VALUE...]: the program ($zelk) with nothing loaded, its output in LOG,
# until its main window shows; window is that window, wx, wy, ww and wh its place and size.
zelk_start() {
  env "${@:2}" "$zelk" >"$1" 2>&1 &
  zelk_pid=$!
  wait_for visible '^Zelk v1\.9\.0\.0$' || fail "no window titled Zelk v1.9.0.0"
  window=$(visible '^Zelk v1\.9\.0\.0$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}
