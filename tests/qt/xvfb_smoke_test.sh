#!/usr/bin/env bash
# The real program on a private Xvfb display: its first frame (grid and panel), a
# click that draws a cell, a run of 999999999999999999 generations a tick during which
# F2 hides the panel within a second and F6 stops, and Exit through the question (No
# keeps it, Yes ends it with exit code 0). Screenshots stay in the output folder. Every wait is bounded.
set -euo pipefail
zelk=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.ppm "$out/display"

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

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$out/display" ] && break
  sleep 0.1
done
[ -s "$out/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$out/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

wait_for() {  # wait_for TENTHS COMMAND...: true once COMMAND succeeds
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
visible() { xdotool search --onlyvisible --name "$1"; }

"$zelk" >"$out/zelk.log" 2>&1 &
zelk_pid=$!
wait_for 100 visible '^Zelk v1\.9\.0\.0$' || fail "no window titled Zelk v1.9.0.0"
window=$(visible '^Zelk v1\.9\.0\.0$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT

shot() { import -window root "$out/$1.png"; }
check() { python3 "$here/frame_check.py" "$out/$1.png" "$wx" "$wy" "$ww" "$wh" "${@:2}"; }
first_frame_ok() { shot first_frame && check first_frame first; }
wait_for 50 first_frame_ok || { check first_frame first || true; fail "first frame"; }
report=$(check first_frame first)
echo "$report"
menu=$(sed -n 's/.*menu bar \([0-9]*\) px.*/\1/p' <<<"$report")

# A click at client pixel (20, 5) makes cell (1, 0) alive.
xdotool mousemove $((wx + 20)) $((wy + menu + 5)) click 1
cell_ok() { shot cell && check cell cell 1 0 "$menu"; }
wait_for 30 cell_ok || { check cell cell 1 0 "$menu" || true; fail "the click drew no cell"; }
check cell cell 1 0 "$menu"

# A run of 999999999999999999 generations a tick: the window still answers at once.
xdotool mousemove $((wx + ww - 50)) $((wy + menu + 505 + 7)) click 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 999999999999999999
xdotool key Return
xdotool mousemove $((wx + ww / 3)) $((wy + menu + 300))
xdotool key F5
sleep 1
shot run_a
sleep 0.5
shot run_b
compare -metric AE "$out/run_a.png" "$out/run_b.png" null: 2>/dev/null && fail "the panel does not move during the run"
panel_is() { shot panel && check panel panel "$menu" "$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Screenshots as fast as they come for a second (PPM: PNG's compression takes longer than
# the capture); the first that shows the panel hidden is timed to its end.
pressed=$(now_ms)
xdotool key F2
shots=()
while [ $(($(now_ms) - pressed)) -le 1000 ]; do
  import -window root "$out/panel_${#shots[@]}.ppm"
  shots+=($(($(now_ms) - pressed)))
done
hidden_after=
for i in "${!shots[@]}"; do
  if python3 "$here/frame_check.py" "$out/panel_$i.ppm" "$wx" "$wy" "$ww" "$wh" panel "$menu" hidden >/dev/null; then
    hidden_after=${shots[$i]}
    break
  fi
done
echo "screenshots at ${shots[*]} ms after F2" >&2
[ -n "$hidden_after" ] || fail "F2 did not hide the panel within a second of the run"
echo "F2 hid the panel of the running program within $hidden_after ms"
xdotool key F2
wait_for 30 panel_is shown || fail "F2 again did not show the panel"
xdotool key F6
sleep 0.5
shot stopped_a
sleep 1
shot stopped_b
compare -metric AE "$out/stopped_a.png" "$out/stopped_b.png" null: 2>/dev/null || fail "the panel still moves after F6"
echo "F6 stopped the run"

choose_exit() {
  # "&Файл" is the bar's first item; Up in the open popup selects its last one, Exit.
  xdotool mousemove $((wx + 15)) $((wy + menu / 2)) click 1
  sleep 0.3
  xdotool key Up Return
  wait_for 50 visible '^Zelk$' || fail "Exit asked no question"
  local box
  box=$(visible '^Zelk$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$box")"
  # Without a window manager the keys go to the window under the pointer.
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
}

choose_exit
shot exit_question
xdotool key Escape
gone() { ! visible '^Zelk$'; }
wait_for 30 gone || fail "the question stayed open after No"
kill -0 "$zelk_pid" 2>/dev/null || fail "No ended the program"
visible '^Zelk v1\.9\.0\.0$' >/dev/null || fail "No closed the window"

choose_exit
xdotool key Return
exited() { ! kill -0 "$zelk_pid" 2>/dev/null; }
wait_for 100 exited || fail "Yes did not end the program"
status=0
wait "$zelk_pid" || status=$?
zelk_pid=
[ "$status" -eq 0 ] || fail "exit code $status"
echo "closed through the exit question with exit code 0"
