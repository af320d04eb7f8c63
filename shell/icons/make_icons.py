#!/usr/bin/env python3
"""Draws Zelk's icon, a glider of black cells on a white rounded square, and
writes it as the two Windows icons (48 x 48, 32 bits) and a PNG for Linux.

Run from anywhere; the files land beside this script. Standard library only.
"""
import os
import struct
import zlib

SIZE = 48
SUPERSAMPLE = 4
GLIDER = [(1, 0), (2, 1), (0, 2), (1, 2), (2, 2)]


def inside_rounded_square(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def draw(cell, gap, grid):
    """Returns SIZE x SIZE pixels as (r, g, b, a) tuples, top row first."""
    board = 3 * cell + 2 * gap
    offset = (SIZE - board) / 2
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            cover = border = black = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = px + (sx + 0.5) / SUPERSAMPLE
                    y = py + (sy + 0.5) / SUPERSAMPLE
                    if not inside_rounded_square(x, y, 1, SIZE - 1, 9):
                        continue
                    cover += 1
                    if not inside_rounded_square(x, y, 2.5, SIZE - 2.5, 7.5):
                        border += 1
                        continue
                    gx, gy = x - offset, y - offset
                    if 0 <= gx < board and 0 <= gy < board:
                        col, cx = divmod(gx, cell + gap)
                        line, cy = divmod(gy, cell + gap)
                        if (int(col), int(line)) in GLIDER and cx < cell and cy < cell:
                            black += 1
            total = SUPERSAMPLE * SUPERSAMPLE
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            white = cover - border - black
            shade = (white * 255 + border * 96 + black * 0) / cover
            if grid and black == 0 and border == 0 and is_grid_line(px, py, offset, cell, gap):
                shade = 222
            value = round(shade)
            row.append((value, value, value, round(cover * 255 / total)))
        pixels.append(row)
    return pixels


def is_grid_line(px, py, offset, cell, gap):
    lines = [round(offset + i * (cell + gap) - gap) for i in range(1, 3)]
    lo, hi = round(offset), round(offset + 3 * cell + 2 * gap)
    on_x = any(line <= px < line + gap for line in lines) and lo <= py < hi
    on_y = any(line <= py < line + gap for line in lines) and lo <= px < hi
    return on_x or on_y


def ico_bytes(pixels):
    # One 32-bit image: BITMAPINFOHEADER of double height, BGRA rows bottom-up, then the AND mask.
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = (SIZE + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(pixels):
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    large = draw(cell=10, gap=2, grid=True)
    # The small icon is shown at 16 x 16: bigger cells, no grid.
    small = draw(cell=12, gap=1, grid=False)
    outputs = {
        "zelk.ico": ico_bytes(large),
        "zelk_small.ico": ico_bytes(small),
        "zelk.png": png_bytes(large),
    }
    for name, data in outputs.items():
        with open(os.path.join(here, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
