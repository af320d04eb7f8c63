#!/usr/bin/env bash
# The real program on a private Xvfb display, left alone: it paints its cell area at most
# twice in three seconds and uses next to no processor time, with nothing loaded, with the
# panel hidden and with area by living on; a run paints about once per tick. The paints are
# counted from Qt's own painting log.
set -euo pipefail
zelk=$1
out=$2
mkdir -p "$out"
rm -f "$out"/*.log

. "$(dirname "$0")/xvfb_fixture.sh"
xvfb_start "$out"

zelk_start "$out/zelk.log" QT_LOGGING_RULES=qt.widgets.painting=true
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
