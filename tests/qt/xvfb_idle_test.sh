#!/usr/bin/env bash
# The real program on a private Xvfb display, left alone: it paints its cell area at most
# twice in three seconds and uses next to no processor time, with nothing loaded, with the
# panel hidden and with area by living on; a run paints about once per tick. The paints are
# counted from Qt's own painting log.
set -euo pipefail
zelk=$1
out=$2
mkdir -p "$out"
rm -f "$out/display" "$out"/*.log

xvfb_pid=
zelk_pid=
cleanup() {
  if [ -n "$zelk_pid" ]; then kill "$zelk_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
[ -s "$out/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$out/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

wait_for() {  # wait_for COMMAND...: true once COMMAND succeeds, false after 30 s
  local deadline=$((SECONDS + 30))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
visible() { xdotool search --onlyvisible --name "$1"; }

QT_LOGGING_RULES='qt.widgets.painting=true' "$zelk" >"$out/zelk.log" 2>&1 &
zelk_pid=$!
wait_for visible '^Zelk v1\.9\.0\.0$' || fail "no window titled Zelk v1.9.0.0"
window=$(visible '^Zelk v1\.9\.0\.0$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y
# Without a window manager the keys go to the window under the pointer.
xdotool mousemove $((wx + 200)) $((wy + 300))

paints() { grep -c 'Drawing .* of QWidget([^)]*name="cells")' "$out/zelk.log" || true; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$zelk_pid/stat"; }
hz=$(getconf CLK_TCK)

# Waits until the window has painted nothing for a second, then counts for three.
idle() {
  local what=$1 before settled
  settled() {
    local seen
    seen=$(paints)
    sleep 1
    [ "$(paints)" -eq "$seen" ]
  }
  wait_for settled || fail "$what: the window never stops painting ($(paints) paints)"
  before=$(paints)
  local cpu_before
  cpu_before=$(cpu_ticks)
  sleep 3
  local painted=$(($(paints) - before)) cpu=$(($(cpu_ticks) - cpu_before))
  echo "$what: $painted paints and $((cpu * 1000 / hz)) ms of processor time in 3 s"
  [ "$painted" -le 2 ] || fail "$what: $painted paints in 3 s"
  # A window that painted without end took most of a core.
  [ $((cpu * 1000 / hz)) -le 300 ] || fail "$what: $((cpu * 1000 / hz)) ms of processor time in 3 s"
}

idle "nothing loaded"
xdotool key F2
idle "the panel hidden"
xdotool key F2
xdotool mousemove $((wx + 20)) $((wy + 300)) click 1
xdotool mousemove $((wx + 200)) $((wy + 300))
xdotool key F8
idle "area by living"

# A blinker run at the default interval, which the timer raises to 10 ms, for three seconds.
xdotool mousemove $((wx + 36)) $((wy + 300)) click 1
xdotool mousemove $((wx + 52)) $((wy + 300)) click 1
xdotool mousemove $((wx + 200)) $((wy + 300))
idle "a blinker drawn"
before=$(paints)
start=$(date +%s%N)
xdotool key F5
sleep 3
xdotool key F6
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
painted=$(($(paints) - before))
ticks=$((elapsed_ms / 10 + 1))
echo "a run of ${elapsed_ms} ms at 10 ms a tick: $painted paints"
[ "$painted" -ge 3 ] || fail "a run painted $painted times"
[ "$painted" -le $((ticks + 2)) ] || fail "a run of at most $ticks ticks painted $painted times"
