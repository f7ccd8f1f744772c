#!/usr/bin/env python3
"""Draws the program's logo and icon into qml/: LOGO.png (1024 x 1024 RGBA) and Nuvrel.ico
(ten images: 256 PNG-compressed; 128, 64, 48, 32 and 16 at 32 bits; 64, 48, 32 and 16 at 8 bits).

Standard library only. The picture is a white padlock on a rounded blue square, drawn from
signed distances so every size gets smooth edges. Run it again after changing the picture:

    python3 scripts/draw_images.py
"""

import math
import os
import struct
import zlib
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "qml")

TOP = (0x6d, 0x8f, 0xf0)     # gradient of the tile, top to bottom, around the primary blue #5b7fe2
BOTTOM = (0x3f, 0x5f, 0xc8)
WHITE = (0xff, 0xff, 0xff)


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def shackle(px, py):
    """A stroke along the upper half of a circle and two short legs below it."""
    cx, cy, radius, leg, width = 0.5, 0.40, 0.135, 0.12, 0.07
    if py <= cy:
        d = abs(math.hypot(px - cx, py - cy) - radius)
    else:
        dy = max(py - (cy + leg), 0.0)
        d = min(math.hypot(px - (cx - radius), dy), math.hypot(px - (cx + radius), dy))
    return d - width / 2


def keyhole(px, py):
    circle = math.hypot(px - 0.5, py - 0.605) - 0.042
    stem = rounded_box(px, py, 0.5, 0.665, 0.02, 0.06, 0.01)
    return min(circle, stem)


def coverage(distance, aa):
    return min(max(0.5 - distance / aa, 0.0), 1.0)


def render(size):
    """Rows of (r, g, b, a) tuples, straight (not premultiplied) alpha."""
    aa = 1.0 / size
    rows = []
    for y in range(size):
        py = (y + 0.5) / size
        t = py
        bg = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3))
        row = []
        for x in range(size):
            px = (x + 0.5) / size
            tile = coverage(rounded_box(px, py, 0.5, 0.5, 0.47, 0.47, 0.2), aa)
            if tile <= 0.0:
                row.append((0, 0, 0, 0))
                continue
            body = coverage(rounded_box(px, py, 0.5, 0.64, 0.23, 0.18, 0.045), aa)
            lock = max(coverage(shackle(px, py), aa), body)
            lock *= 1.0 - coverage(keyhole(px, py), aa)
            colour = tuple(round(bg[i] + (WHITE[i] - bg[i]) * lock) for i in range(3))
            row.append(colour + (round(255 * tile),))
        rows.append(row)
    return rows


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def and_mask(rows):
    """1 bit per pixel, 1 = transparent, bottom row first, rows padded to 32 bits."""
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, pixel in enumerate(row):
            if pixel[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def dib_header(size, bits, image_bytes, colours):
    # Height counts the colour bitmap and the mask together.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, image_bytes, 0, 0,
                       colours, 0)


def bmp32(rows):
    size = len(rows)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = and_mask(rows)
    return dib_header(size, 32, len(pixels) + len(mask), 0) + pixels + mask


def palette_for(rows):
    """Up to 256 colours: exact when the picture has that few, else the most frequent of a
    4-bit-per-channel reduction."""
    opaque = [pixel[:3] for row in rows for pixel in row if pixel[3] >= 128]
    exact = Counter(opaque)
    if len(exact) <= 255:
        colours = [c for c, _ in exact.most_common()]
    else:
        reduced = Counter(tuple((v >> 4) * 17 for v in c) for c in opaque)
        colours = [c for c, _ in reduced.most_common(255)]
    return [(0, 0, 0)] + colours  # index 0: behind the transparent pixels


def bmp8(rows):
    size = len(rows)
    palette = palette_for(rows)
    lookup = {}

    def nearest(colour):
        if colour not in lookup:
            lookup[colour] = min(range(1, len(palette)),
                                 key=lambda i: sum((palette[i][k] - colour[k]) ** 2
                                                   for k in range(3)))
        return lookup[colour]

    stride = (size + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, pixel in enumerate(row):
            line[x] = nearest(pixel[:3]) if pixel[3] >= 128 else 0
        pixels += line
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    table += bytes(4 * (256 - len(palette)))
    mask = and_mask(rows)
    return dib_header(size, 8, len(pixels) + len(mask), 256) + table + bytes(pixels) + mask


def ico(images):
    """images: (size, bits, data). A size of 256 is written as 0 in the directory."""
    offset = 6 + 16 * len(images)
    directory, blobs = b"", b""
    for size, bits, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data),
                                 offset)
        offset += len(data)
        blobs += data
    return struct.pack("<HHH", 0, 1, len(images)) + directory + blobs


def main():
    renders = {size: render(size) for size in (256, 128, 64, 48, 32, 16)}
    images = [(256, 32, png(renders[256]))]
    images += [(size, 32, bmp32(renders[size])) for size in (128, 64, 48, 32, 16)]
    images += [(size, 8, bmp8(renders[size])) for size in (64, 48, 32, 16)]
    with open(os.path.join(OUT, "Nuvrel.ico"), "wb") as f:
        f.write(ico(images))
    with open(os.path.join(OUT, "LOGO.png"), "wb") as f:
        f.write(png(render(1024)))


if __name__ == "__main__":
    main()
