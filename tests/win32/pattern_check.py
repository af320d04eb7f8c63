#!/usr/bin/env python3
"""Patterns for the end-to-end script: what an RLE text holds, placed and run under B3/S23.

  pattern_check.py cells PATTERN.rle X Y [GENERATIONS]
      the live cells of the pattern with its box's top-left cell at (X, Y), after GENERATIONS
      (default 0), one "x,y" a line in the order frame_check.py lists a frame's cells
  pattern_check.py holds FILE.rle PATTERN.rle [GENERATIONS]
      FILE holds the pattern after GENERATIONS, wherever its box lies; FILE's lines may end
      in "\\r\\n" or "\\n"

Exit code 0 when the check holds; a failed check says why on stderr.
"""
import sys


def read_rle(path):
    cells, x, y, count = set(), 0, 0, ""
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").splitlines()
    body = "".join(line.strip() for line in lines if line.strip() and not line.lstrip().startswith(("#", "x")))
    for c in body:
        if c.isdigit():
            count += c
            continue
        n = int(count or "1")
        count = ""
        if c == "b":
            x += n
        elif c == "o":
            cells.update((x + i, y) for i in range(n))
            x += n
        elif c == "$":
            x, y = 0, y + n
        elif c == "!":
            break
        else:
            raise ValueError(f"{path}: unexpected {c!r}")
    return cells


def step(cells):
    counts = {}
    for x, y in cells:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if dx or dy:
                    counts[(x + dx, y + dy)] = counts.get((x + dx, y + dy), 0) + 1
    return {c for c, n in counts.items() if n == 3 or (n == 2 and c in cells)}


def normalised(cells):
    if not cells:
        return set()
    left, top = min(x for x, _ in cells), min(y for _, y in cells)
    return {(x - left, y - top) for x, y in cells}


def run(cells, generations):
    for _ in range(generations):
        cells = step(cells)
    return cells


def main(argv):
    command = argv[1]
    if command == "cells":
        cells = normalised(read_rle(argv[2]))
        x0, y0 = int(argv[3]), int(argv[4])
        cells = run({(x + x0, y + y0) for x, y in cells}, int(argv[5]) if len(argv) > 5 else 0)
        for x, y in sorted(cells, key=lambda c: (c[1], c[0])):
            print(f"{x},{y}")
    elif command == "holds":
        got = normalised(read_rle(argv[2]))
        expected = normalised(run(read_rle(argv[3]), int(argv[4]) if len(argv) > 4 else 0))
        if got != expected:
            print(f"{argv[2]} holds {sorted(got)}, expected {sorted(expected)}", file=sys.stderr)
            sys.exit(1)
    else:
        print(f"unknown command {command}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main(sys.argv)
