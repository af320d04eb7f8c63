#!/usr/bin/env python3
"""Reads a screenshot of Zelk's client area (a binary PPM) for the end-to-end script.

  frame_check.py cells FRAME.ppm          live cells at zoom 1:16 with the origin at 0, left of the panel
  frame_check.py grid FRAME.ppm           the empty first frame: white, grey 222 lines, the panel
  frame_check.py panel FRAME.ppm shown|hidden
  frame_check.py dark FRAME.ppm           number of black pixels left of the panel
  frame_check.py dark_panel FRAME.ppm     number of black pixels in the panel's box
  frame_check.py colour FRAME.ppm R G B   number of pixels of that colour left of the panel
  frame_check.py run FRAME.ppm X Y        length of the row of black pixels through (X, Y), 0 if it is not black
  frame_check.py same A.ppm B.ppm         the two frames are equal

Exit code 0 when the check holds; a failed check says why on stderr.
"""
import sys

PANEL_WIDTH = 100
PANEL_HEIGHT = 505
CELL = 16
GRID_GREY = (222, 222, 222)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


class Frame:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        assert fields[0] == b"P6" and fields[3] == b"255", "expected an 8-bit binary PPM"
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    @property
    def panel_x(self):
        return self.width - PANEL_WIDTH


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def live_cells(frame):
    cells = []
    for cy in range(frame.height // CELL):
        for cx in range(frame.panel_x // CELL):
            x0, y0 = cx * CELL, cy * CELL
            block = {frame.at(x0 + dx, y0 + dy) for dx in (0, 7, 14) for dy in (0, 7, 14)}
            if block == {BLACK}:
                cells.append((cx, cy))
            elif BLACK in block:
                fail(f"cell {cx},{cy} is partly black: {sorted(block)}")
    return cells


def check_grid(frame, right):
    for y in range(frame.height):
        for x in range(right):
            expected = GRID_GREY if x % CELL == CELL - 1 or y % CELL == CELL - 1 else WHITE
            if frame.at(x, y) != expected:
                fail(f"pixel {x},{y} is {frame.at(x, y)}, expected {expected}")


def dark_in(frame, x0, y0, x1, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if max(frame.at(x, y)) < 128)


def check_panel(frame, shown):
    top = min(PANEL_HEIGHT, frame.height)
    text = dark_in(frame, frame.panel_x, 0, frame.width, min(top, 450))
    grey = sum(1 for y in range(top) for x in range(frame.panel_x, frame.width) if frame.at(x, y) == GRID_GREY)
    if shown and (text == 0 or grey != 0):
        fail(f"panel expected: {text} dark pixels of text, {grey} grid pixels in its box")
    if not shown and (text != 0 or grey == 0):
        fail(f"no panel expected: {text} dark pixels, {grey} grid pixels where its box was")


def main(argv):
    command, frame = argv[1], Frame(argv[2])
    if command == "cells":
        for cx, cy in live_cells(frame):
            print(f"{cx},{cy}")
    elif command == "grid":
        check_grid(frame, frame.panel_x)
        check_panel(frame, True)
    elif command == "panel":
        check_panel(frame, argv[3] == "shown")
    elif command == "dark":
        print(dark_in(frame, 0, 0, frame.panel_x, frame.height))
    elif command == "dark_panel":
        print(dark_in(frame, frame.panel_x, 0, frame.width, min(PANEL_HEIGHT, frame.height)))
    elif command == "colour":
        colour = tuple(int(c) for c in argv[3:6])
        print(sum(1 for y in range(frame.height) for x in range(frame.panel_x) if frame.at(x, y) == colour))
    elif command == "run":
        x, y = int(argv[3]), int(argv[4])
        if frame.at(x, y) != BLACK:
            print(0)
            return
        left, right = x, x
        while left > 0 and frame.at(left - 1, y) == BLACK:
            left -= 1
        while right + 1 < frame.width and frame.at(right + 1, y) == BLACK:
            right += 1
        print(right - left + 1)
    elif command == "same":
        other = Frame(argv[3])
        if (frame.width, frame.height, frame.pixels) != (other.width, other.height, other.pixels):
            fail("the frames differ")
    else:
        fail(f"unknown check {command}")


if __name__ == "__main__":
    main(sys.argv)
