#!/usr/bin/env python3
"""Draws the installer's application icon and writes kestrune/res/Kestrune.ico.

The icon group holds 13 images, in this order: 48, 32, 24 and 16 pixels with
16 colours (4 bits), the same sizes with 256 colours (8 bits), 256 pixels with
32 bits (stored as PNG), and the four sizes again with 32 bits. The picture: a
box on a teal tile with an arrow pointing into it.

Usage: make-kestrune-icon.py [output.ico]   (standard library only)
"""
import os
import struct
import sys
import zlib

TEAL = (24, 104, 132)
WHITE = (255, 255, 255)
ORANGE = (240, 140, 30)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The picture at (x, y) in the unit square, y downwards; None is clear."""
    if not inside_round_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.18):
        return None
    # Arrow: a shaft and a head pointing down into the box.
    if 0.43 <= x <= 0.57 and 0.14 <= y <= 0.44:
        return WHITE
    if 0.44 <= y <= 0.62 and abs(x - 0.5) <= (0.62 - y) * 1.2:
        return WHITE
    # Open box: bottom and two walls.
    if 0.68 <= y <= 0.80 and 0.20 <= x <= 0.80:
        return ORANGE
    if 0.50 <= y <= 0.80 and (0.20 <= x <= 0.30 or 0.70 <= x <= 0.80):
        return ORANGE
    return TEAL


def render(size, samples=4):
    """RGBA rows, top row first, with supersampled edges."""
    rows = []
    n = samples * samples
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
         (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
         (0, 255, 255), (255, 255, 255)]


def palette256():
    levels = [0, 51, 102, 153, 204, 255]
    colours = [(r, g, b) for r in levels for g in levels for b in levels]
    colours += [(v, v, v) for v in range(8, 256, 16)]
    colours += [(0, 0, 0)] * (256 - len(colours))
    return colours


def nearest(palette, rgb, cache):
    if rgb not in cache:
        cache[rgb] = min(range(len(palette)),
                         key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))
    return cache[rgb]


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def and_mask(rows, size):
    out = b""
    for row in reversed(rows):
        bits = bytearray((size + 7) // 8)
        for x, px in enumerate(row):
            if px[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += padded(bytes(bits))
    return out


def bitmap_image(rows, size, bits):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    body = b""
    if bits == 32:
        for row in reversed(rows):
            body += b"".join(bytes((b, g, r, a)) for (r, g, b, a) in row)
        table = b""
    else:
        palette = VGA16 if bits == 4 else palette256()
        table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
        cache = {}
        for row in reversed(rows):
            idx = [0 if px[3] < 128 else nearest(palette, px[:3], cache) for px in row]
            if bits == 4:
                line = bytes(((idx[i] << 4) | (idx[i + 1] if i + 1 < size else 0)) for i in range(0, size, 2))
            else:
                line = bytes(idx)
            body += padded(line)
    return header + table + body + and_mask(rows, size)


def png_image(rows, size):
    raw = b"".join(b"\0" + b"".join(bytes(px) for px in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


LAYOUT = [(48, 4), (32, 4), (24, 4), (16, 4), (48, 8), (32, 8), (24, 8), (16, 8), (256, 32), (48, 32), (32, 32),
          (24, 32), (16, 32)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "kestrune", "res", "Kestrune.ico")
    pictures = {}
    images = []
    for size, bits in LAYOUT:
        if size not in pictures:
            pictures[size] = render(size, 2 if size > 64 else 4)
        rows = pictures[size]
        images.append(png_image(rows, size) if size == 256 else bitmap_image(rows, size, bits))
    out = struct.pack("<HHH", 0, 1, len(LAYOUT))
    offset = 6 + 16 * len(LAYOUT)
    for (size, bits), data in zip(LAYOUT, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(output, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
