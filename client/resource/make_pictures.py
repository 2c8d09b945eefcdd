#!/usr/bin/env python3
"""Draws the idle screen's pictures and the program's icon (standard library only).

    make_pictures.py OUTDIR   writes phone.png, computer.png and tavro.ico

Shapes are filled with 4 x 4 samples a pixel, so their edges are smooth.
"""
import struct
import sys
import zlib

SS = 4  # samples per pixel side


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def render(size, layers):
    """layers: (shape(x, y) in units of a 256-unit square, (r, g, b)), back to front."""
    scale = 256.0 / size
    pixels = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) * scale
                    y = (py + (sy + 0.5) / SS) * scale
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            i = (py * size + px) * 4
            if a:
                pixels[i:i + 4] = bytes((round(r / a), round(g / a), round(b / a), round(255 * a / (SS * SS))))
    return pixels


def png(size, rgba):
    rows = b"".join(b"\0" + bytes(rgba[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib(size, rgba):
    """An icon image as a 32-bit DIB: BGRA rows bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            rows += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        row = bytearray(mask_stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(rows) + bytes(mask)


DARK = (60, 63, 68)
GREY = (154, 160, 166)
BLUE = (47, 143, 208)
SKY = (143, 208, 234)
PALE = (232, 244, 250)
WHITE = (255, 255, 255)

PHONE = [
    (rounded_rect(72, 16, 184, 240, 20), DARK),
    (rounded_rect(82, 40, 174, 208, 4), SKY),
    (rounded_rect(112, 26, 144, 31, 2.5), GREY),
    (circle(128, 224, 8), GREY),
]

COMPUTER = [
    (rounded_rect(16, 36, 240, 184, 10), DARK),
    (rounded_rect(28, 48, 228, 166, 3), PALE),
    (rounded_rect(112, 182, 144, 212, 0), (107, 112, 119)),
    (rounded_rect(76, 208, 180, 222, 6), DARK),
]

ICON = [
    (circle(128, 128, 124), BLUE),
    (ring(128, 128, 58, 82), WHITE),
    (circle(128, 128, 30), WHITE),
    (rounded_rect(176, 44, 206, 66, 6), WHITE),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(f"{out}/phone.png", "wb") as f:
        f.write(png(128, render(128, PHONE)))
    with open(f"{out}/computer.png", "wb") as f:
        f.write(png(256, render(256, COMPUTER)))
    images = []
    for size in (16, 32, 48, 256):
        rgba = render(size, ICON)
        images.append((size, png(size, rgba) if size == 256 else dib(size, rgba)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(f"{out}/tavro.ico", "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
