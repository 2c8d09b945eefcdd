#!/usr/bin/env python3
"""Draws the camera icon of the KestraSource library's property page.

Writes kestra_source.ico (16, 32 and 48 pixels, 32-bit with alpha) next to
this script: a blue camera body with a white lens and a viewfinder bump.
Run it again after changing the drawing; the .ico is kept in the repository
so that the build needs no Python.
"""
import math
import os
import struct


def coverage(size, x, y):
    """How much of pixel (x, y) the camera covers, 0..1, as (body, lens)."""
    samples = 4
    body = lens = 0
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples) / size
            v = (y + (sy + 0.5) / samples) / size
            inside_body = in_round_rect(u, v, 0.06, 0.30, 0.94, 0.86, 0.10)
            inside_bump = in_round_rect(u, v, 0.30, 0.16, 0.62, 0.34, 0.05)
            d = math.hypot(u - 0.50, v - 0.58)
            if inside_body or inside_bump:
                if 0.10 < d < 0.19:
                    lens += 1  # the lens ring; its centre shows the body
                else:
                    body += 1
    n = samples * samples
    return body / n, lens / n


def in_round_rect(u, v, left, top, right, bottom, radius):
    if not (left <= u <= right and top <= v <= bottom):
        return False
    cx = min(max(u, left + radius), right - radius)
    cy = min(max(v, top + radius), bottom - radius)
    return math.hypot(u - cx, v - cy) <= radius


def image(size):
    body_rgb = (0x1e, 0x6f, 0xd9)
    lens_rgb = (0xff, 0xff, 0xff)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(size):
            body, lens = coverage(size, x, y)
            alpha = body + lens
            if alpha == 0:
                row += bytes(4)
                continue
            rgb = [(body * b + lens * l) / alpha for b, l in zip(body_rgb, lens_rgb)]
            row += bytes((round(rgb[2]), round(rgb[1]), round(rgb[0]), round(255 * min(alpha, 1))))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # the alpha channel decides
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestra_source.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
