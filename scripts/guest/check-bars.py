#!/usr/bin/env python3
"""Checks that a camera application received the phone's picture: the last
frame_*.bmp the camera probe saved in DIR shows the colour bars of
tests/data/media-bars.flv (a white band over rows 0-47, then eight 100% bars
of 80 px: white, yellow, cyan, green, magenta, red, blue, black), sampled in
the middle of each bar away from the band's edges.

Usage: check-bars.py DIR [TOLERANCE]"""
import glob
import os
import struct
import sys

BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
WHITE_ROWS = (0, 48)


def read_bmp24(path):
    """(width, height, rows) of a 24-bit BMP; rows top-down, each bytes of BGR."""
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset = struct.unpack("<I", data[10:14])[0]
    width, height, _, bits = struct.unpack("<iiHH", data[18:30])
    if bits != 24:
        raise ValueError("%d bits a pixel, expected 24" % bits)
    stride = (width * 3 + 3) & ~3
    rows = [data[offset + r * stride: offset + r * stride + width * 3] for r in range(abs(height))]
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def check(path, tolerance):
    width, height, rows = read_bmp24(path)
    bar = width // 8
    for y in range(0, height, 4):
        white = WHITE_ROWS[0] <= y < WHITE_ROWS[1]
        if any(e - 4 <= y < e + 4 for e in WHITE_ROWS if e > 0):
            continue
        for i in range(8):
            x = i * bar + bar // 2
            b, g, r = rows[y][3 * x:3 * x + 3]
            want = (255, 255, 255) if white else BARS[i]
            if max(abs(r - want[0]), abs(g - want[1]), abs(b - want[2])) > tolerance:
                return "pixel (%d,%d) is rgb(%d,%d,%d), expected rgb%s" % (x, y, r, g, b, want)
    return ""


def main():
    folder = sys.argv[1]
    tolerance = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    frames = sorted(glob.glob(os.path.join(folder, "frame_*.bmp")))
    if not frames:
        print("%s: no frames" % folder)
        return 1
    problem = check(frames[-1], tolerance)
    print("%s: %s" % (frames[-1], problem or "the phone's colour bars"))
    return 1 if problem else 0


if __name__ == "__main__":
    sys.exit(main())
