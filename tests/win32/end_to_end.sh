#!/usr/bin/env bash
# Drives the real zelk.exe under 32-bit Wine on a private X server, the way a user
# would, and checks what it shows: window titles, field texts and message boxes
# through window_probe.exe, the picture through screenshots of the client area.
#   end_to_end.sh zelk.exe window_probe.exe work_folder
# Screenshots of the main states are kept in work_folder/shots. Every wait polls for what it
# waits for and gives up only after 30 s or more, which only a hang misses however loaded the
# machine is.
set -uo pipefail

exe=$1
probe_exe=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine_run.sh
check="python3 $here/frame_check.py"
pattern="python3 $here/pattern_check.py"

rm -rf "$work/shots" "$work/frames" "$work/files"
mkdir -p "$work/shots" "$work/frames" "$work/files"
export ZELK_WINEPREFIX=$work/wineprefix
export LC_ALL=C.UTF-8
title_base="Zelk v1.9.0.0"

xvfb_pid=
zelk_pid=
failures=0

cleanup() {
  [ -n "$zelk_pid" ] && kill "$zelk_pid" 2>/dev/null
  WINEPREFIX=$ZELK_WINEPREFIX wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

step() { echo "--- $*"; }
bad() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
fatal() {
  echo "FAILED: $*"
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds, at most SECONDS long, never less than 30.
wait_for() {
  local deadline=$((SECONDS + ($1 > 30 ? $1 : 30)))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

probe() { timeout 20 "$wine_run" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }
title_is() { [ "$(probe main | sed -n 's/^title //p')" = "$1" ]; }
no_box() { [ -z "$(probe boxes)" ]; }
box_shown() { [ -n "$(probe boxes)" ]; }
box_with_text() { probe boxes | grep -qF "text=$1"; }
main_enabled() { probe main | grep -qx 'enabled 1'; }

# The display: the first free number from 90 on.
for display in $(seq 90 150); do
  [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ] || break
done
Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:$display
wait_for 30 xdpyinfo >/dev/null 2>&1 || fatal "Xvfb did not start on $DISPLAY"

# The prefix is made on the first run; later runs reuse it. Wine's menu font has no
# ☰, ╋ or ▶: linking DejaVu Sans to it lets the screenshots show the menu texts whole.
"$wine_run" "$probe_exe" boxes >/dev/null 2>&1
"$wine_run" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >/dev/null 2>&1

step "start"
"$wine_run" "$exe" >"$work/zelk.log" 2>&1 &
zelk_pid=$!
wait_for 60 title_is "$title_base" || fatal "no window titled \"$title_base\""
xwindow=$(xdotool search --name "^$title_base\$" | head -1)
[ -n "$xwindow" ] || bad "X has no window named \"$title_base\""
geometry() {
  read -r _ cx cy cw ch < <(probe main | grep '^client')
  echo "client area at $cx,$cy, $cw x $ch"
  [ "${cw:-0}" -gt 400 ] && [ "${ch:-0}" -gt 520 ] || fatal "client area too small: ${cw:-?} x ${ch:-?}"
  panel_x=$((cw - 100))
}
geometry

# frame NAME: screenshot of the client area as frames/NAME.ppm (and shots/NAME.png with KEEP=1).
frame() {
  # PPM: compressing a PNG of the whole screen takes longer than the capture.
  import -window root "$work/frames/screen.ppm" 2>/dev/null
  convert "$work/frames/screen.ppm" -crop "${cw}x${ch}+${cx}+${cy}" +repage -depth 8 "$work/frames/$1.ppm"
  if [ "${KEEP:-0}" = 1 ]; then convert "$work/frames/$1.ppm" "$work/shots/$1.png"; fi
}
cells() { frame "$1" && $check cells "$work/frames/$1.ppm" | tr '\n' ' ' | sed 's/ $//'; }
cells_are() { [ "$(cells "$1")" = "$2" ]; }
expect_cells() {
  wait_for 30 cells_are "$1" "$2" || bad "$1: live cells \"$(cells "$1")\", expected \"$2\""
}
# frame_shows NAME CHECK [ARGS...]: takes frame NAME until "frame_check CHECK NAME.ppm ARGS" holds.
frame_shows() {
  local name=$1 what=$2
  shift 2
  frame "$name" && $check "$what" "$work/frames/$name.ppm" "$@" >/dev/null 2>&1
}
# frame_differs NAME FROM: takes frame NAME until it differs from frame FROM.
frame_differs() { frame "$1" && ! $check same "$work/frames/$2.ppm" "$work/frames/$1.ppm" 2>/dev/null; }
# frame_same NAME FROM: takes frame NAME until it is frame FROM.
frame_same() { frame "$1" && $check same "$work/frames/$2.ppm" "$work/frames/$1.ppm" 2>/dev/null; }
# frame_dark NAME: takes frame NAME until it shows a dark pixel (a live cell).
frame_dark() { frame "$1" && [ "$($check dark "$work/frames/$1.ppm")" -gt 0 ]; }
# stopped NAME: two frames of NAME, apart by more than a tick of 1000 ms, are the same.
stopped() {
  frame "$1_a"
  sleep 1.5
  frame_same "$1_b" "$1_a"
}
# Screen position of a client pixel, and of the middle of cell (x, y) at zoom 1:16.
move_to_pixel() { xdotool mousemove $((cx + $1)) $((cy + $2)); }
move_to_cell() { move_to_pixel $(($1 * 16 + 7)) $(($2 * 16 + 7)); }
click_cell() {
  move_to_cell "$1" "$2"
  xdotool click 1
  sleep 0.3
}
fields_are() { [ "$(probe fields | tr '\n' '|')" = "$1" ]; }
focus_is() { [ "$(probe focus)" = "focus $1" ]; }
key() {
  xdotool key "$@"
  sleep 0.4
}
# After a box closed: the main window takes input again and the screen has caught up.
settle() {
  wait_for 30 no_box || bad "a box stays open: $(probe boxes)"
  wait_for 30 main_enabled || bad "the main window stays disabled"
  frame settle_a
  local deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    sleep 0.3
    frame settle_b
    $check same "$work/frames/settle_a.ppm" "$work/frames/settle_b.ppm" 2>/dev/null && return 0
    mv "$work/frames/settle_b.ppm" "$work/frames/settle_a.ppm"
  done
}

# Park the pointer on the panel so that hover repaints do not move the shown cell.
move_to_pixel $((panel_x + 50)) 600
sleep 1
KEEP=1 wait_for 30 frame_shows 01_start grid || bad "first frame: white with grey 222 lines every 16 px and the panel"
# The whole window as X has it: menu bar and client area.
import -window "$xwindow" "$work/shots/00_window.png" 2>/dev/null || bad "no screenshot of the window"
wait_for 30 fields_are "field $panel_x 465 100 14 0000|field $panel_x 505 100 14 1|" ||
  bad "fields after start: $(probe fields | tr '\n' '|')"

step "F1 shows the about box, Esc closes it"
key F1
if wait_for 30 box_shown; then
  KEEP=1 frame 01_about
  about=$(probe boxes)
  echo "$about"
  for part in "caption=О программе Zelk owner=main" "text=Zelk v1.9.0.0" "text=(x32_Release)" "button=О Программе (" \
    "button=ОК"; do
    grep -qF "$part" <<<"$about" || bad "about box without \"$part\""
  done
  key Escape
  wait_for 30 no_box || bad "Esc did not close the about box"
  settle
else
  bad "F1 showed no about box"
fi

step "a resize redraws the whole frame at the new size and moves the panel"
client_width_is() { probe main | grep -q "^client [0-9]* [0-9]* $1 "; }
xdotool windowsize "$xwindow" 1100 800
wait_for 30 client_width_is 1100 || bad "the window did not take the new size: $(probe main | grep client)"
geometry
settle
KEEP=1 wait_for 30 frame_shows 01_resized grid || bad "frame after the resize"
wait_for 30 fields_are "field $panel_x 465 100 14 0000|field $panel_x 505 100 14 1|" ||
  bad "fields after the resize: $(probe fields | tr '\n' '|')"
move_to_pixel $((panel_x + 50)) 600

step "a click toggles a cell"
click_cell 1 0
KEEP=1 expect_cells 02_click "1,0"
click_cell 1 0
expect_cells 02_click_again ""

step "a drag draws a stroke"
move_to_cell 2 4
xdotool mousedown 1
for x in 3 4 5 6 7 8 9; do
  move_to_pixel $((x * 16 + 3)) $((4 * 16 + 9))
  sleep 0.05
done
xdotool mouseup 1
sleep 0.3
KEEP=1 expect_cells 03_stroke "2,4 3,4 4,4 5,4 6,4 7,4 8,4 9,4"

step "New clears"
key ctrl+n
wait_for 30 title_is "* - $title_base" || bad "title after New: $(probe main | grep title)"
expect_cells 03_new ""

step "a click on the shown panel edits no cell; hidden, that area is grid"
panel_click() {
  move_to_pixel $((panel_x + 50)) 300
  xdotool click 1
  sleep 0.3
}
panel_click
key F2
wait_for 30 frame_shows 03_panel_click panel hidden || bad "a click on the shown panel drew a cell under it"
panel_click
dark_panel() { frame "$1" && [ "$($check dark_panel "$work/frames/$1.ppm")" -gt 0 ]; }
KEEP=1 wait_for 30 dark_panel 03_hidden_panel_click || bad "a click where the hidden panel was drew no cell"
panel_click
key F2
move_to_pixel $((panel_x + 50)) 600

step "the right button pans, the wheel zooms about the pointer"
click_cell 2 2
move_to_cell 2 2
xdotool mousedown 3
for d in 8 16 24 32; do
  move_to_pixel $((2 * 16 + 7 + d)) $((2 * 16 + 7 + d / 2))
  sleep 0.05
done
xdotool mouseup 3
sleep 0.3
KEEP=1 expect_cells 04_panned "4,3"
# Near the block's lower right corner: a zoom about a point further down and right,
# such as the screen position taken for a client one, moves the block away from it.
move_to_pixel $((4 * 16 + 13)) $((3 * 16 + 13))
for _ in $(seq 10); do
  xdotool click 4
  sleep 0.05
done
# From start-up the first notch only fills the remainder; nine steps make 1:25, blocks of 24 pixels.
zoomed() {
  frame 04_zoomed
  run=$($check run "$work/frames/04_zoomed.ppm" $((4 * 16 + 13)) $((3 * 16 + 13)))
  [ "$run" = 24 ]
}
KEEP=1 wait_for 30 zoomed || bad "after ten wheel notches the block under the pointer is $run pixels wide, expected 24"
key ctrl+n

step "a blinker drawn with the mouse; keys in a field do nothing, Enter returns the focus"
move_to_cell 5 3
xdotool mousedown 1
move_to_cell 5 4
sleep 0.05
move_to_cell 5 5
sleep 0.05
xdotool mouseup 1
sleep 0.3
vertical="5,3 5,4 5,5"
horizontal="4,4 5,4 6,4"
expect_cells 04_blinker "$vertical"
move_to_pixel $((panel_x + 30)) 472
xdotool click 1
wait_for 30 focus_is slowdown || bad "a click on the interval field does not focus it"
key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 50 1000
key F5
move_to_pixel $((panel_x + 50)) 600
sleep 1
# Nothing happens, so there is nothing to wait for: a second without a tick.
cells_are 04_f5_in_field "$vertical" || bad "F5 in a field ran the pattern: cells \"$(cells 04_f5_in_field)\""
key Return
wait_for 30 focus_is main || bad "Enter in a field does not give the focus back"
wait_for 30 fields_are "field $panel_x 465 100 14 1000|field $panel_x 505 100 14 1|" ||
  bad "fields after typing: $(probe fields | tr '\n' '|')"

step "F5 runs, F6 stops"
key F5
seen_vertical=0
seen_horizontal=0
# A frame every few hundred milliseconds, even on a loaded machine, against ticks of 1000 ms:
# a sampling period near a multiple of the interval would see one phase only.
i=0
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ] && { [ $seen_vertical = 0 ] || [ $seen_horizontal = 0 ]; }; do
  i=$((i + 1))
  got=$(cells "run_$i")
  case "$got" in
    "$vertical") seen_vertical=1 ;;
    "$horizontal")
      seen_horizontal=1
      [ -e "$work/shots/05_running.png" ] || convert "$work/frames/run_$i.ppm" "$work/shots/05_running.png"
      ;;
    *) bad "while running: cells \"$got\" are no phase of the blinker" ;;
  esac
  sleep 0.1
done
[ $seen_vertical = 1 ] && [ $seen_horizontal = 1 ] || bad "the blinker did not alternate ($seen_vertical, $seen_horizontal)"
key F6
wait_for 30 stopped stopped || bad "the frame still changes after F6"

step "F2 hides and shows the panel"
key F2
KEEP=1 wait_for 30 frame_shows 06_panel_hidden panel hidden || bad "F2 did not hide the panel"
wait_for 30 fields_are "field -100 -100 100 14 1000|field -100 -100 100 14 1|" ||
  bad "hidden fields: $(probe fields | tr '\n' '|')"
key F2
wait_for 30 frame_shows 06_panel_back panel shown || bad "F2 again did not show the panel"
wait_for 30 fields_are "field $panel_x 465 100 14 1000|field $panel_x 505 100 14 1|" ||
  bad "shown fields: $(probe fields | tr '\n' '|')"

step "a run of 999999999999999999 generations a tick leaves the window answering: F2, F6"
huge=999999999999999999
# Typed, the field takes only the digits that fit in its 100 pixels, having no horizontal
# scrolling (11 here); set as a program sets it, it takes all 18.
move_to_pixel $((panel_x + 30)) 512
xdotool click 1
sleep 0.3
probe settext step $huge
key Return
move_to_pixel $((panel_x + 50)) 600
wait_for 30 fields_are "field $panel_x 465 100 14 1000|field $panel_x 505 100 14 $huge|" ||
  bad "fields after setting the count: $(probe fields | tr '\n' '|')"
key F5
sleep 0.5
frame huge_a
# With 1000 ms ticks, a panel that moves between two ticks shows the slices of one tick.
KEEP=1 wait_for 30 frame_differs 06_huge_run huge_a || bad "the panel does not move during the run"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
pressed=$(now_ms)
xdotool key F2
shots=()
hidden_after=
while [ -z "$hidden_after" ] && [ $(($(now_ms) - pressed)) -le 30000 ]; do
  i=${#shots[@]}
  frame "huge_$i"
  shots+=($(($(now_ms) - pressed)))
  if $check panel "$work/frames/huge_$i.ppm" hidden 2>/dev/null; then hidden_after=${shots[$i]}; fi
done
echo "screenshots at ${shots[*]} ms after F2"
if [ -n "$hidden_after" ]; then
  echo "F2 hid the panel of the running program within $hidden_after ms"
else
  bad "F2 did not hide the panel of the run within 30 s"
fi
key F2
key F6
wait_for 30 stopped huge_stopped || bad "the frame still changes after F6"
$check panel "$work/frames/huge_stopped_b.ppm" shown || bad "F2 again did not show the panel"

# file_dialog PATH: types PATH into the open file dialog and accepts it.
file_dialog() {
  wait_for 30 box_shown || {
    bad "no file dialog"
    return 1
  }
  sleep 0.5
  probe boxes
  key End shift+Home
  xdotool type --delay 20 "$1"
  key Return
  wait_for 30 no_box || bad "the file dialog did not close: $(probe boxes)"
}
windows_path() { echo "Z:$1" | tr / '\\'; }

step "Ctrl+S writes the pattern through the Save dialog"
key ctrl+n
for c in "4 2" "5 3" "3 4" "4 4" "5 4"; do click_cell $c; done
expect_cells 07_glider "4,2 5,3 3,4 4,4 5,4"
saved=$work/files/saved.rle
key ctrl+s
file_dialog "$(windows_path "$saved")"
wait_for 30 test -s "$saved" || bad "nothing saved at $saved"
printf 'x = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!' >"$work/files/expected.rle"
cmp "$saved" "$work/files/expected.rle" || bad "saved bytes: $(od -c "$saved" | head -5)"
wait_for 30 title_is "saved.rle - $title_base" || bad "title after Save: $(probe main | grep title)"
settle
KEEP=1 frame 07_saved

# save_to FILE: Ctrl+S through the Save dialog into a new FILE.
save_to() {
  key ctrl+s
  file_dialog "$(windows_path "$1")"
  wait_for 30 test -s "$1" || bad "nothing saved at $1"
  settle
}
# saved_holds FILE GENERATIONS: FILE holds the pasted pattern after GENERATIONS.
saved_holds() {
  $pattern holds "$1" "$pasted" "$2" || bad "$(basename "$1") does not hold the pattern $2 generations on: $(cat "$1")"
}
placed() { $pattern cells "$pasted" 10 8 "${1:-0}" | tr '\n' ' ' | sed 's/ $//'; }

step "RLE text on the clipboard: Ctrl+V, a click places it; Space four times; Ctrl+Z four times; Ctrl+A, Ctrl+C"
key ctrl+n
# The R-pentomino: after four generations it has another shape, and a box of another size.
pasted=$work/files/pasted.rle
printf 'x = 3, y = 3, rule = B3/S23\r\nb2o$2o$bo!\r\n' >"$pasted"
# xclip serves the X clipboard, which Wine bridges, until another program takes it; Wine
# learns of the new owner on its own time.
xclip -selection clipboard -i "$pasted"
wine_sees_pasted() { [ "$(probe clipboard)" = 'x = 3, y = 3, rule = B3/S23\nb2o$2o$bo!\n' ]; }
wait_for 30 wine_sees_pasted || bad "Wine does not see the X clipboard: $(probe clipboard)"
move_to_cell 10 8
key ctrl+v
move_to_cell 11 9
move_to_cell 10 8
paste_colour="208 112 32"
# colour_above NAME COUNT: takes frame NAME until more than COUNT of its pixels have the paste's colour.
colour_above() { frame "$1" && [ "$($check colour "$work/frames/$1.ppm" $paste_colour)" -gt "$2" ]; }
# Its five cells of 15 x 15 pixels, less what the outline of its box covers.
KEEP=1 wait_for 30 colour_above 14_paste_floating 500 || bad "the floating paste is not shown"
[ -z "$(cells 14_paste_floating_cells)" ] || bad "the floating paste is in the cells before the click"
xdotool click 1
sleep 0.3
move_to_pixel $((panel_x + 50)) 600
KEEP=1 expect_cells 14_pasted "$(placed)"
no_colour() { ! colour_above "$1" 0; }
wait_for 30 no_colour 14_pasted || bad "the placed paste still floats"
for _ in 1 2 3 4; do key space; done
KEEP=1 expect_cells 14_four_generations "$(placed 4)"
save_to "$work/files/four_on.rle"
saved_holds "$work/files/four_on.rle" 4
for _ in 1 2 3 4; do key ctrl+z; done
KEEP=1 expect_cells 14_undone "$(placed)"
save_to "$work/files/undone.rle"
saved_holds "$work/files/undone.rle" 0
# Something else on the clipboard first, so that only Ctrl+C can put the pattern there.
printf 'no pattern' | xclip -selection clipboard -i
key ctrl+a
key ctrl+c
copied_holds() {
  timeout 10 xclip -selection clipboard -o >"$work/files/copied.rle" 2>/dev/null &&
    $pattern holds "$work/files/copied.rle" "$pasted" 0 2>/dev/null
}
wait_for 30 copied_holds || bad "the clipboard after Ctrl+C: $(cat "$work/files/copied.rle")"
key Escape

step "Tab, Ctrl+Shift+Z, the arrows, + and - and Delete reach the cell area; in a field the keys are the field's"
key Tab
expect_cells 14_tab "$(placed 1)"
key ctrl+z
key ctrl+shift+z
expect_cells 14_redone "$(placed 1)"
# With Ctrl and Alt together (AltGr on many layouts) a key is a character, not a shortcut.
key ctrl+alt+z
expect_cells 14_ctrl_alt "$(placed 1)"
key ctrl+z
frame 14_before_pan
key Left
wait_for 30 frame_differs 14_panned_left 14_before_pan || bad "Left did not pan"
key Right
expect_cells 14_panned_back "$(placed)"
key KP_Add
wait_for 30 frame_differs 14_zoomed_in 14_before_pan || bad "keypad + did not zoom"
key minus
expect_cells 14_zoomed_back "$(placed)"
key ctrl+a
key Delete
key Escape
expect_cells 14_cleared ""
key ctrl+z
move_to_pixel $((panel_x + 30)) 512
xdotool click 1
wait_for 30 focus_is step || bad "a click on the step field does not focus it"
key space Tab Left Right ctrl+z
focus_is step || bad "the keys moved the focus out of the step field: $(probe focus)"
key Return
move_to_pixel $((panel_x + 50)) 600
expect_cells 14_keys_in_field "$(placed)"
wait_for 30 fields_are "field $panel_x 465 100 14 0000|field $panel_x 505 100 14 1|" ||
  bad "fields after keys in a field: $(probe fields | tr '\n' '|')"

step "a run, F6, Ctrl+R: back to the state before the run"
key F5
run_changed() { [ "$(cells 15_run_going)" != "$(placed)" ]; }
wait_for 30 run_changed || bad "the run changed nothing"
key F6
key ctrl+r
KEEP=1 expect_cells 15_back_to_start "$(placed)"
save_to "$work/files/start_again.rle"
saved_holds "$work/files/start_again.rle" 0

step "a Tab of 999999999999999999 generations goes on in slices, and F6 ends it"
probe settext step 999999999999999999
# The leaps may reach the end of so long a Tab within a slice or two: what must show is progress
# from the frame before it, and a frame that stands still once F6 is pressed.
frame tab_a
key Tab
KEEP=1 wait_for 30 frame_differs 15_long_tab tab_a || bad "the long Tab shows no progress"
key F6
wait_for 30 stopped tab_stopped || bad "the frame still changes after F6 ends the Tab"
key ctrl+z
expect_cells 15_tab_undone "$(placed)"

step "text dropped on the window is pasted as Ctrl+V pastes"
key ctrl+n
/usr/bin/python3 "$here/../xdnd_drop.py" --text $'x = 3, y = 1\r\n3o!' $((cx + 200)) $((cy + 200)) ||
  bad "the window did not take the text drop"
move_to_cell 20 6
sleep 0.3
xdotool click 1
sleep 0.3
move_to_pixel $((panel_x + 50)) 600
KEEP=1 expect_cells 16_text_dropped "20,6 21,6 22,6"

step "Ctrl+O loads a file through the Open dialog"
printf 'x = 5, y = 2, rule = B3/S23\r\n2o2bo$o2b2o!' >"$work/files/opened.rle"
key ctrl+o
file_dialog "$(windows_path "$work/files/opened.rle")"
wait_for 30 title_is "opened.rle - $title_base" || bad "title after Open: $(probe main | grep title)"
settle
KEEP=1 wait_for 30 frame_dark 08_opened || bad "the opened pattern shows no cell"
wait_for 30 fields_are "field $panel_x 465 100 14 0000|field $panel_x 505 100 14 1|" ||
  bad "fields after Open: $(probe fields | tr '\n' '|')"

step "files dropped from the desktop open as Open would: of several the first; failures say so"
# Two cells far from the origin, loaded from (0, 0); a plaintext pair; a compressed glider cut short.
printf '#Life 1.06\r\n-100 -100\r\n-61 -100\r\n' >"$work/files/wide.lif"
printf '!Name: pair\r\nO.O\r\n' >"$work/files/pair.cells"
python3 - "$work/files/cut.rle.gz" <<'PY'
import gzip, sys
data = gzip.compress(b"x = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!\r\n" + b"#C " + b"filler " * 4000)
open(sys.argv[1], "wb").write(data[:len(data) // 2])
PY
drop() { /usr/bin/python3 "$here/../xdnd_drop.py" $((cx + 200)) $((cy + 200)) "$@"; }
fields_reset="field $panel_x 465 100 14 0000|field $panel_x 505 100 14 1|"
fake_fields() {
  move_to_pixel $((panel_x + 30)) 472
  xdotool click 1
  key End BackSpace BackSpace BackSpace BackSpace
  xdotool type --delay 50 77
  key Return
}
fake_fields
drop "$work/files/wide.lif" "$work/files/pair.cells" || bad "the window did not take the drop"
wait_for 30 title_is "wide.lif - $title_base" || bad "title after the drop: $(probe main | grep title)"
settle
KEEP=1 wait_for 30 frame_dark 08_dropped || bad "the dropped pattern shows no cell"
wait_for 30 fields_are "$fields_reset" || bad "fields after the drop: $(probe fields | tr '\n' '|')"
# dropped_box FILE TEXT SHOT: the drop of FILE ends in a box of the main window saying TEXT.
dropped_box() {
  drop "$1" || bad "the window did not take the drop of $1"
  if wait_for 30 box_with_text "$2"; then
    probe boxes | grep -q 'caption=Zelk owner=main button=OK' || bad "the box after dropping $1: $(probe boxes)"
    KEEP=1 frame "$3"
    key Return
    settle
  else
    bad "no box \"$2\" after dropping $1: $(probe boxes)"
  fi
}
dropped_box "$work/files/missing.rle" 'Cannot open the file\nНе удалось открыть файл' 08_drop_failed
title_is "wide.lif - $title_base" || bad "a failed drop changed the title: $(probe main | grep title)"
dropped_box "$work/files/cut.rle.gz" 'The file is damaged\nФайл повреждён' 08_damaged
wait_for 30 title_is "cut.rle.gz - $title_base" || bad "title after the damaged file: $(probe main | grep title)"
wait_for 30 frame_dark 08_damaged_loaded || bad "the glider before the damage is not shown"
# A macrocell of another rule: it loads and runs as B3/S23, and one box names its rule.
printf '[M2] (golly 2.0)\r\n#R B36/S23\r\n.*$..*$***$\r\n4 0 0 1 0\r\n' >"$work/files/highlife.mc"
dropped_box "$work/files/highlife.mc" "The pattern's rule B36/S23 is not B3/S23; it runs as B3/S23\nПравило узора B36/S23 не B3/S23; узор живёт по правилу B3/S23" 08_other_rule
wait_for 30 title_is "highlife.mc - $title_base" || bad "title after the macrocell: $(probe main | grep title)"
no_box || bad "more than one box for the rule: $(probe boxes)"
wait_for 30 frame_dark 08_other_rule_loaded || bad "the macrocell glider is not shown"

step "a pattern beyond the record limit: the overflow message once, then the program goes on"
# 5,000 rows of 1,000 cells two columns apart, rows three apart: about 30,000,000 records.
python3 - "$work/files/overflow.rle" <<'PY'
import sys
with open(sys.argv[1], "wb") as out:
    out.write(b"x = 1999, y = 14998, rule = B3/S23\r\n")
    row = b"ob" * 999 + b"o"
    lines = [row[i:i + 70] for i in range(0, len(row), 70)]
    body = b"\r\n".join(lines)
    out.write(b"3$\r\n".join([body] * 5000) + b"!")
PY
overflow_text='Zelk Overflow\nДостигнут предел количества живых клеток!'
key ctrl+o
file_dialog "$(windows_path "$work/files/overflow.rle")"
if wait_for 180 box_with_text "$overflow_text"; then
  KEEP=1 frame 09_overflow
  probe boxes
  [ "$(probe boxes | wc -l)" = 1 ] || bad "more than one box: $(probe boxes)"
  key Return
  sleep 3
  no_box || bad "a box after the overflow message: $(probe boxes)"
  settle
else
  bad "no overflow message: $(probe boxes)"
fi
kill -0 "$zelk_pid" 2>/dev/null || fatal "zelk.exe ended after the overflow"
grep -E '^(VmPeak|VmHWM)' "/proc/$zelk_pid/status" 2>/dev/null | tr -s ' \t' ' '
wait_for 30 title_is "overflow.rle - $title_base" || bad "title after the large Open: $(probe main | grep title)"
KEEP=1 frame 10_after_overflow
# Zoomed far out there is no grid: hiding must change the frame, showing must restore it.
key F2
wait_for 30 frame_differs 10_panel_hidden 10_after_overflow || bad "F2 after the overflow changed nothing"
key F2
wait_for 30 frame_same 10_panel_back 10_after_overflow ||
  bad "F2 twice after the overflow did not bring the same frame back"
key ctrl+n
wait_for 60 title_is "* - $title_base" || bad "New after the overflow: $(probe main | grep title)"
click_cell 1 0
expect_cells 10_new_after_overflow "1,0"

step "closing asks first: No keeps the window, Yes ends with exit code 0"
exit_question='Exit the program?\nЗакрыть программу?'
# The menu's Exit command, from the keyboard: F10 opens the bar, Down the File popup,
# Up goes round to its last item.
key F10
key Down
KEEP=1 frame 11_file_menu
key Up
key Return
wait_for 30 box_with_text "$exit_question" || bad "no exit question: $(probe boxes)"
KEEP=1 frame 12_exit_question
probe boxes | grep -q 'caption=Zelk .*button=&Yes button=&No' || bad "exit question: $(probe boxes)"
key n
settle
title_is "* - $title_base" || bad "the window is gone after No"
expect_cells 11_after_no "1,0"
kill -0 "$zelk_pid" 2>/dev/null || bad "zelk.exe ended after No"
key alt+F4
wait_for 30 box_with_text "$exit_question" || bad "no exit question the second time"
key y
deadline=$((SECONDS + 60))
while kill -0 "$zelk_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if kill -0 "$zelk_pid" 2>/dev/null; then
  bad "zelk.exe still runs after Yes"
else
  wait "$zelk_pid"
  code=$?
  zelk_pid=
  [ "$code" = 0 ] || bad "exit code $code"
fi

step "zelk.exe PATTERN opens it at start; one that cannot be opened gives the error box and the empty program"
close_with_yes() {
  key alt+F4
  wait_for 30 box_with_text "$exit_question" || bad "no exit question"
  key y
  local deadline=$((SECONDS + 60))
  while kill -0 "$zelk_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  kill -0 "$zelk_pid" 2>/dev/null && bad "zelk.exe still runs after Yes"
  zelk_pid=
}
"$wine_run" "$exe" "$(windows_path "$work/files/wide.lif")" >"$work/zelk_named.log" 2>&1 &
zelk_pid=$!
if wait_for 60 title_is "wide.lif - $title_base"; then
  geometry
  settle
  KEEP=1 wait_for 30 frame_dark 13_named || bad "the named pattern shows no cell"
  # The file opened at start is an undo step: before it, the window as it was made.
  key ctrl+z
  wait_for 30 title_is "$title_base" || bad "title after undoing the file at start: $(probe main | grep title)"
  wait_for 30 frame_shows 13_named_undone grid || bad "undoing the file at start does not give the empty program"
  key ctrl+y
  wait_for 30 title_is "wide.lif - $title_base" || bad "title after redoing the file at start: $(probe main | grep title)"
  close_with_yes
else
  bad "zelk.exe PATTERN: title $(probe main | grep title)"
fi
"$wine_run" "$exe" "$(windows_path "$work/files/missing.rle")" >"$work/zelk_missing.log" 2>&1 &
zelk_pid=$!
if wait_for 60 box_with_text 'Cannot open the file\nНе удалось открыть файл'; then
  geometry
  KEEP=1 frame 13_named_missing
  key Return
  settle
  title_is "$title_base" || bad "title after a named file that cannot be opened: $(probe main | grep title)"
  wait_for 30 frame_shows 13_empty grid || bad "the program is not empty after the error box"
  close_with_yes
else
  bad "zelk.exe MISSING showed no error box: $(probe boxes)"
fi

rm -f "$work/files/overflow.rle" "$work/frames/"*.ppm
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed; screenshots in $work/shots"
  exit 1
fi
echo "all end-to-end checks passed; screenshots in $work/shots"
