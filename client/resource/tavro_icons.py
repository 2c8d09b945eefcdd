#!/usr/bin/env python3
"""Draws the client's phone icons (16, 32 and 48 pixels, 32-bit with alpha).

  client/resource/media/phone_connected.ico  tray icon while a phone is connected (green)
  client/resource/media/phone_waiting.ico    tray icon while none is (grey)
  client/resource/media/tavro_about.ico      the About dialog's product icon (blue)

A phone seen from the front: a rounded body, a light screen and a dot for
the button. Run it again after changing the drawing; the .ico files are kept
in the repository so that the build needs no Python.
"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICONS = {
    "client/resource/media/phone_connected.ico": (0x2E, 0xA0, 0x43),
    "client/resource/media/phone_waiting.ico": (0x80, 0x80, 0x80),
    "client/resource/media/tavro_about.ico": (0x1E, 0x6F, 0xD9),
}
SCREEN = (0xF4, 0xF7, 0xFA)


def inside_rounded(u, v, left, top, right, bottom, r):
    if not (left <= u <= right and top <= v <= bottom):
        return False
    cx = min(max(u, left + r), right - r)
    cy = min(max(v, top + r), bottom - r)
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r


def shade(u, v):
    """What covers the point (u, v) of the unit square: 'body', 'screen' or None."""
    if not inside_rounded(u, v, 0.24, 0.04, 0.76, 0.96, 0.09):
        return None
    if inside_rounded(u, v, 0.30, 0.12, 0.70, 0.78, 0.02):
        return "screen"
    return "body"


def image(size, body_rgb):
    n = 4
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    what = shade((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if what:
                        rgb = SCREEN if what == "screen" else body_rgb
                        acc = [a + c for a, c in zip(acc, rgb)]
                        hits += 1
            if not hits:
                row += bytes(4)
                continue
            r, g, b = (round(a / hits) for a in acc)
            row += bytes((b, g, r, round(255 * hits / (n * n))))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    mask = bytes(((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def write_icon(path, body_rgb):
    sizes = (16, 32, 48)
    images = [image(s, body_rgb) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    for relative, colour in ICONS.items():
        path = os.path.join(ROOT, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_icon(path, colour)
