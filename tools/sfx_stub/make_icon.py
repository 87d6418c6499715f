#!/usr/bin/env python3
"""Writes the stub's default icon: one 32x32 image, 32 bits per pixel, a
blue box with a light downward arrow, drawn here so no image file is needed."""
import struct
import sys


def pixel(x, y):
    # y counts from the top.
    if x < 2 or x > 29 or y < 2 or y > 29:
        return (0, 0, 0, 0)
    shaft = 13 <= x <= 18 and 6 <= y <= 17
    head = 17 <= y <= 25 and abs(x - 15.5) <= 25 - y
    if shaft or head:
        return (240, 240, 250, 255)
    return (40, 90, 200, 255)


def icon():
    rows = []
    for y in range(31, -1, -1):  # bottom-up rows
        rows.append(b"".join(bytes((b, g, r, a)) for r, g, b, a in (pixel(x, y) for x in range(32))))
    xor = b"".join(rows)
    mask = b"\0" * (4 * 32)
    bih = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = bih + xor + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(image), 22) + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(icon())
