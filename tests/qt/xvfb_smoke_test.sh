#!/usr/bin/env bash
# The real program on a private Xvfb display: its first frame (grid and panel), the keys
# right after Escape closed a menu, a click that draws a cell, a run of 99999999999999
# generations a tick during which F2 hides the panel (the time it took is printed) and F6 stops, files
# dropped on the window, and Exit through the question (No keeps it, Yes ends it with exit
# code 0); then the program started with a pattern named on its command line, and with one
# that is missing. Screenshots stay in the output folder. Every wait polls for what it waits for
# and gives up only after 30 s, which only a hang misses however loaded the machine is.
set -euo pipefail
zelk=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/files"
rm -f "$out"/*.png "$out"/*.ppm
# Two cells 39 columns apart, far from the origin: loaded from (0, 0), at a zoom of 1:16 or more.
printf '#Life 1.06\n-100 -100\n-61 -100\n' >"$out/files/wide.lif"
printf '!Name: pair\nO.O\n' >"$out/files/pair.cells"
rm -f "$out/files/missing.rle"

. "$here/xvfb_fixture.sh"
xvfb_start "$out"

zelk_start "$out/zelk.log"

shot() { import -window root "$out/$1.png"; }
check() { python3 "$here/frame_check.py" "$out/$1.png" "$wx" "$wy" "$ww" "$wh" "${@:2}"; }
first_frame_ok() { shot first_frame && check first_frame first; }
wait_for first_frame_ok || { check first_frame first || true; fail "first frame"; }
report=$(check first_frame first)
echo "$report"
menu=$(sed -n 's/.*menu bar \([0-9]*\) px.*/\1/p' <<<"$report")

# A menu closed with Escape leaves the keys with the cell area: F2 hides the panel at once.
xdotool mousemove $((wx + 15)) $((wy + menu / 2)) click 1
sleep 0.3
xdotool key Escape
sleep 0.2
xdotool mousemove $((wx + 200)) $((wy + menu + 200))
xdotool key F2
hidden_ok() { shot menu_escape_f2 && check menu_escape_f2 grid "$menu"; }
wait_for hidden_ok || { check menu_escape_f2 grid "$menu" || true; fail "F2 after Escape from a menu"; }
xdotool key F2
wait_for first_frame_ok || fail "F2 did not bring the panel back"

# A click at client pixel (20, 5) makes cell (1, 0) alive.
xdotool mousemove $((wx + 20)) $((wy + menu + 5)) click 1
cell_ok() { shot cell && check cell cell 1 0 "$menu"; }
wait_for cell_ok || { check cell cell 1 0 "$menu" || true; fail "the click drew no cell"; }
check cell cell 1 0 "$menu"

# A run of 99999999999999 generations a tick: the window still answers at once. (With the
# universe empty after the first generation, 10^18 a tick would fill the generation counter in
# 19 ticks and end the run.)
xdotool mousemove $((wx + ww - 50)) $((wy + menu + 505 + 7)) click 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 99999999999999
xdotool key Return
xdotool mousemove $((wx + ww / 3)) $((wy + menu + 300))
xdotool key F5
sleep 1
shot run_a
moved() { shot run_b && ! compare -metric AE "$out/run_a.png" "$out/run_b.png" null: 2>/dev/null; }
wait_for moved || fail "the panel does not move during the run"
panel_is() { shot panel && check panel panel "$menu" "$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Screenshots as fast as they come (PPM: PNG's compression takes longer than the capture)
# until one shows the panel hidden, which is timed to its end.
pressed=$(now_ms)
xdotool key F2
shots=()
hidden_after=
while [ -z "$hidden_after" ] && [ $(($(now_ms) - pressed)) -le 30000 ]; do
  i=${#shots[@]}
  import -window root "$out/panel_$i.ppm"
  shots+=($(($(now_ms) - pressed)))
  if python3 "$here/frame_check.py" "$out/panel_$i.ppm" "$wx" "$wy" "$ww" "$wh" panel "$menu" hidden >/dev/null; then
    hidden_after=${shots[$i]}
  fi
done
echo "screenshots at ${shots[*]} ms after F2" >&2
[ -n "$hidden_after" ] || fail "F2 did not hide the panel of the run within 30 s"
echo "F2 hid the panel of the running program within $hidden_after ms"
xdotool key F2
wait_for panel_is shown || fail "F2 again did not show the panel"
xdotool key F6
# Stopped: two screenshots a second apart are the same.
still() {
  shot stopped_a
  sleep 1
  shot stopped_b
  compare -metric AE "$out/stopped_a.png" "$out/stopped_b.png" null: 2>/dev/null
}
wait_for still || fail "the panel still moves after F6"
echo "F6 stopped the run"

drop() { /usr/bin/python3 "$here/../xdnd_drop.py" $((wx + 300)) $((wy + menu + 300)) "$@"; }

# Files dropped from the desktop: of several, the first opens as Open would open it.
drop "$out/files/wide.lif" "$out/files/pair.cells" || fail "the window did not take the drop"
wait_for title_is 'wide\.lif - Zelk v1\.9\.0\.0' || fail "the dropped file gave no title"
dropped_ok() { shot dropped && check dropped cell 0 0 "$menu"; }
wait_for dropped_ok || { check dropped cell 0 0 "$menu" || true; fail "the dropped pattern is not shown"; }
# One that cannot be opened says so and leaves the pattern as it was.
drop "$out/files/missing.rle" || fail "the window did not take the second drop"
wait_for title_is Zelk || fail "no box for a dropped file that cannot be opened"
shot dropped_missing
box=$(xdotool search --onlyvisible --name '^Zelk$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Return
box_gone() { ! title_is Zelk; }
wait_for box_gone || fail "the error box stayed open"
title_is 'wide\.lif - Zelk v1\.9\.0\.0' || fail "a failed drop changed the title"
shot dropped_missing_after
cmp -s <(convert "$out/dropped.png" rgb:-) <(convert "$out/dropped_missing_after.png" rgb:-) ||
  fail "a failed drop changed the picture"

choose_exit() {
  # "&Файл" is the bar's first item; Up in the open popup selects its last one, Exit.
  xdotool mousemove $((wx + 15)) $((wy + menu / 2)) click 1
  sleep 0.3
  xdotool key Up Return
  wait_for visible '^Zelk$' || fail "Exit asked no question"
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
wait_for gone || fail "the question stayed open after No"
kill -0 "$zelk_pid" 2>/dev/null || fail "No ended the program"
title_is 'wide\.lif - Zelk v1\.9\.0\.0' || fail "No closed the window"

choose_exit
xdotool key Return
exited() { ! kill -0 "$zelk_pid" 2>/dev/null; }
wait_for exited || fail "Yes did not end the program"
status=0
wait "$zelk_pid" || status=$?
zelk_pid=
[ "$status" -eq 0 ] || fail "exit code $status"
echo "closed through the exit question with exit code 0"

# zelk PATTERN opens it at start; a relative name is taken from the current folder.
(cd "$out/files" && exec "$zelk" wide.lif) >"$out/zelk_named.log" 2>&1 &
zelk_pid=$!
wait_for title_is 'wide\.lif - Zelk v1\.9\.0\.0' || fail "zelk wide.lif shows no title wide.lif"
named_ok() { shot named && check named cell 0 0 "$menu"; }
wait_for named_ok || { check named cell 0 0 "$menu" || true; fail "the named pattern is not shown"; }
kill "$zelk_pid"
wait "$zelk_pid" 2>/dev/null || true

# A name that cannot be opened: the error box, then the empty program.
"$zelk" "$out/files/missing.rle" >"$out/zelk_missing.log" 2>&1 &
zelk_pid=$!
wait_for title_is Zelk || fail "no box for a named file that cannot be opened"
shot named_missing
box=$(xdotool search --onlyvisible --name '^Zelk$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Return
wait_for box_gone || fail "the error box stayed open"
wait_for title_is 'Zelk v1\.9\.0\.0' || fail "no empty program after the error box"
empty_ok() { shot named_missing_after && check named_missing_after first; }
wait_for empty_ok || fail "the program after the error box is not empty"
echo "drops and the command line open patterns as Open does"
