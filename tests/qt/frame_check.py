#!/usr/bin/env python3
"""Checks a screenshot of the Zelk window.

frame_check.py SHOT.png X Y WIDTH HEIGHT first       the first frame: grid and panel
frame_check.py SHOT.png X Y WIDTH HEIGHT cell CX CY TOP  cell (CX, CY) at 1:16 is black,
                                                     the client area starting TOP rows down
frame_check.py SHOT.png X Y WIDTH HEIGHT panel TOP shown|hidden  the panel's texts are there or not
frame_check.py SHOT.png X Y WIDTH HEIGHT grid TOP    an empty grid over the whole width: no panel
X, Y, WIDTH, HEIGHT: the window's geometry on the screen. Prints why a check fails.
"""
import subprocess
import sys

PANEL_WIDTH = 100
PANEL_HEIGHT = 505


def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return width, height, pixels


class Shot:
    def __init__(self, path, x, y):
        self.width, self.height, self.pixels = load(path)
        self.x, self.y = x, y

    def rgb(self, wx, wy):
        i = ((self.y + wy) * self.width + self.x + wx) * 3
        return tuple(self.pixels[i:i + 3])


def grid_matches(shot, top, width, rows):
    """The client area's grid at 1:16 from (0, top) of the window: lines on column and row 15 of each cell."""
    for cy in range(rows):
        for cx in range(width):
            on_line = cx % 16 == 15 or cy % 16 == 15
            want = (222, 222, 222) if on_line else (255, 255, 255)
            if shot.rgb(cx, top + cy) != want:
                return (cx, cy, shot.rgb(cx, top + cy), want)
    return None


def client_top(shot, width, height):
    """The first window row where the grid starts: the height of the menu bar."""
    for top in range(0, min(80, height)):
        if grid_matches(shot, top, min(64, width), 48) is None:
            return top
    return None


def panel_pixels(shot, top, width):
    """The dark and the white pixels of the panel's box."""
    dark = white = 0
    for cy in range(PANEL_HEIGHT):
        for cx in range(width - PANEL_WIDTH, width):
            r, g, b = shot.rgb(cx, top + cy)
            dark += max(r, g, b) < 100
            white += (r, g, b) == (255, 255, 255)
    return dark, white


def main():
    path, x, y, width, height, mode = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    shot = Shot(path, x, y)
    if mode == "first":
        top = client_top(shot, width - PANEL_WIDTH, height)
        if top is None:
            print("no grid of 16-pixel cells with grey 222 lines below the menu bar")
            return 1
        rows = min(height - top, PANEL_HEIGHT + 40)
        mismatch = grid_matches(shot, top, width - PANEL_WIDTH, rows)
        if mismatch:
            print("grid differs at client pixel (%d, %d): %s, expected %s" % mismatch)
            return 1
        dark, white = panel_pixels(shot, top, width)
        if dark < 500:
            print("the panel holds %d dark pixels: its texts are missing" % dark)
            return 1
        if white < PANEL_WIDTH * PANEL_HEIGHT // 2:
            print("the panel's box is not white (%d white pixels)" % white)
            return 1
        print("first frame: menu bar %d px, grid from the client's top-left, panel with %d dark pixels" % (top, dark))
        return 0
    if mode == "grid":
        top = int(sys.argv[7])
        mismatch = grid_matches(shot, top, width, min(height - top, PANEL_HEIGHT + 40))
        if mismatch:
            print("the grid differs at client pixel (%d, %d): %s, expected %s" % mismatch)
            return 1
        print("an empty grid over the whole width")
        return 0
    if mode == "cell":
        cx, cy, top = int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9])
        for py in range(cy * 16, cy * 16 + 15):
            for px in range(cx * 16, cx * 16 + 15):
                if shot.rgb(px, top + py) != (0, 0, 0):
                    print("cell (%d, %d) is not black at client pixel (%d, %d)" % (cx, cy, px, py))
                    return 1
        print("cell (%d, %d) is a black 15 x 15 block" % (cx, cy))
        return 0
    if mode == "panel":
        top, shown = int(sys.argv[7]), sys.argv[8] == "shown"
        dark, _ = panel_pixels(shot, top, width)
        if (dark >= 500) != shown:
            print("the panel's box holds %d dark pixels: it is not %s" % (dark, sys.argv[8]))
            return 1
        print("the panel is %s (%d dark pixels)" % (sys.argv[8], dark))
        return 0
    print("unknown mode " + mode)
    return 2


if __name__ == "__main__":
    sys.exit(main())
