#!/usr/bin/env bash
# The workbench in the real program on a private Xvfb display: the RLE text of an
# R-pentomino on the clipboard, Ctrl+V and a click beside a block drawn by hand, Space four
# times and a save (the pattern four generations on, where it was placed); Ctrl+Z four times
# and a save (as pasted); Ctrl+A and Ctrl+C (the clipboard holds the pattern's RLE); a run,
# F6, Ctrl+R and a save (the start again); Ctrl+Z on a Russian layout. The expected files come
# from zelkrun. Every wait is bounded.
set -euo pipefail
zelk=$1
zelkrun=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"

. "$here/xvfb_fixture.sh"
xvfb_start "$out"

zelk_start "$out/zelk.log"
shot() { import -window root "$out/$1.png"; }
first_frame_ok() { shot first_frame && python3 "$here/frame_check.py" "$out/first_frame.png" "$wx" "$wy" "$ww" "$wh" first; }
wait_for first_frame_ok || fail "first frame"
menu=$(python3 "$here/frame_check.py" "$out/first_frame.png" "$wx" "$wy" "$ww" "$wh" first |
  sed -n 's/.*menu bar \([0-9]*\) px.*/\1/p')

# Client pixel of cell (cx, cy) at 1:16 with the origin at 0.
at_cell() { echo $((wx + $1 * 16 + 7)) $((wy + menu + $2 * 16 + 7)); }
click_cell() {
  # shellcheck disable=SC2046
  xdotool mousemove $(at_cell "$1" "$2") click 1
  sleep 0.1
}
keys() {
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.15
  done
}

# The pattern to paste and what each step must give, by zelkrun from the same cells.
rpentomino='#N R-pentomino
x = 3, y = 3, rule = B3/S23
b2o$2o$bo!'
# A block at cells (0, 0) .. (1, 1), the R-pentomino's box at (20, 8).
printf '#Life 1.06\n0 0\n1 0\n0 1\n1 1\n21 8\n22 8\n20 9\n21 9\n21 10\n' >"$out/placed.lif"
"$zelkrun" "$out/placed.lif" --generations 0 --out "$out/expected_pasted.rle" >/dev/null
"$zelkrun" "$out/placed.lif" --generations 4 --out "$out/expected_four.rle" >/dev/null

save_as() {  # save_as NAME: Ctrl+S, the name typed into the dialog, the title then names it
  xdotool key ctrl+s
  local dialog=
  dialog_shown() {
    dialog=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$window" | head -n1 || true)
    [ -n "$dialog" ]
  }
  wait_for dialog_shown || fail "Ctrl+S showed no dialog"
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
  keys ctrl+a
  xdotool type --delay 10 "$out/$1"
  keys Return
  local name=${1//./\\.}
  wait_for title_is "$name - Zelk v1\\.9\\.0\\.0" || fail "the save of $1 gave no title"
  # shellcheck disable=SC2046
  xdotool mousemove $(at_cell 30 20)
  sleep 0.2
}

same_cells() {  # same_cells A B: the two RLE files hold the same cells
  cmp -s "$1" "$2" || {
    echo "--- $1" >&2
    cat "$1" >&2
    echo "--- $2" >&2
    cat "$2" >&2
    return 1
  }
}

for cell in "0 0" "1 0" "0 1" "1 1"; do
  # shellcheck disable=SC2086
  click_cell $cell
done
printf '%s\n' "$rpentomino" >"$out/clipboard.rle"
xclip -selection clipboard -quiet <"$out/clipboard.rle" >"$out/xclip.log" 2>&1 &
xclip_pid=$!
clipboard_holds() { cmp -s <(xclip -selection clipboard -o 2>/dev/null) "$1"; }
wait_for clipboard_holds "$out/clipboard.rle" || fail "xclip did not take the clipboard"
# shellcheck disable=SC2046
xdotool mousemove $(at_cell 25 15)
keys ctrl+v
# shellcheck disable=SC2046
xdotool mousemove $(at_cell 20 8)
sleep 0.2
shot floating
click_cell 20 8
keys space space space space
save_as four.rle
same_cells "$out/four.rle" "$out/expected_four.rle" || fail "four generations on are not the pasted pattern's"
echo "pasted, placed by a click and stepped four times with Space"

keys ctrl+z ctrl+z ctrl+z ctrl+z
save_as pasted.rle
same_cells "$out/pasted.rle" "$out/expected_pasted.rle" || fail "four undos do not give the pattern as pasted"
echo "four undos give the pattern as pasted"

keys ctrl+a ctrl+c
if ! wait_for clipboard_holds "$out/expected_pasted.rle"; then
  xclip -selection clipboard -o >"$out/copied.rle" 2>&1 || true
  same_cells "$out/copied.rle" "$out/expected_pasted.rle" || true
  fail "Ctrl+C did not copy the pattern's RLE"
fi
echo "Ctrl+A, Ctrl+C: the clipboard holds the pattern's RLE"

keys F5
sleep 0.5
keys F6
keys ctrl+r
save_as start.rle
same_cells "$out/start.rle" "$out/expected_pasted.rle" || fail "Ctrl+R after a run does not give the start"
echo "a run, F6 and Ctrl+R give the start again"

# On a Russian layout Ctrl+Я, the key of Z, undoes the back to the start.
setxkbmap -layout ru
sleep 0.2
keys ctrl+Cyrillic_ya
setxkbmap -layout us
save_as russian.rle
cmp -s "$out/russian.rle" "$out/expected_pasted.rle" && fail "Ctrl+Z on a Russian layout did nothing"
echo "Ctrl+Z works on a Russian layout"
