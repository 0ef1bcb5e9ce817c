#!/usr/bin/env python3
"""Writes the small hostile page files of this folder.

Each one is a page the service must refuse quickly and in little memory:

  rle8-claims-46340.bmp  1 KB RLE8 bitmap whose header claims 46340 x 46340;
                         its data ends after a few rows.
  png-claims-30000.png   a PNG of under 1 KB whose header claims
                         30000 x 30000 (its data holds a 64 x 64 picture).
  jpeg-claims-20000.jpg  a 1 KB JPEG whose header claims 20000 x 20000.
  jpeg-early-eoi.jpg     a 400 x 300 JPEG whose scan data is cut after about
                         three fifths and closed with an EOI marker.

Run from anywhere: python3 make.py (needs cjpeg, from libjpeg-turbo-progs).
"""
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def bmp_rle8(width, height, data):
    palette = b"".join(bytes((k * 17, k * 17, k * 17, 0)) for k in range(16))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 3780, 3780, 16, 0)
    offset = 14 + len(info) + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    return head + info + palette + data


def rle8_rows(width, rows):
    out = bytearray()
    for y in range(rows):
        x = 0
        while x < width:
            n = min(255, width - x)
            out += bytes((n, (x // 255 + y) % 16))
            x += n
        out += b"\x00\x00"  # end of line
    return bytes(out)


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png_claiming(claimed_width, claimed_height):
    width = height = 64
    raw = b"".join(b"\x00" + bytes(v for x in range(width) for v in (255 * (x // 8 % 2), 4 * y, 128))
                   for y in range(height))
    ihdr = struct.pack(">IIBBBBB", claimed_width, claimed_height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def jpeg_of(width, height, pixel, quality):
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "in.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height))
            f.write(bytes(v for y in range(height) for x in range(width) for v in pixel(x, y)))
        return subprocess.run(["cjpeg", "-quality", str(quality), "-baseline", ppm],
                              check=True, capture_output=True).stdout


def sof_at(jpeg):
    i = 2
    while True:
        marker, length = jpeg[i + 1], struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            return i
        i += 2 + length


def scan_start(jpeg):
    i = 2
    while True:
        marker, length = jpeg[i + 1], struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        if marker == 0xDA:
            return i + 2 + length
        i += 2 + length


def main():
    write("rle8-claims-46340.bmp", bmp_rle8(46340, 46340, rle8_rows(46340, 2)[:700]))
    write("png-claims-30000.png", png_claiming(30000, 30000))

    small = bytearray(jpeg_of(64, 64, lambda x, y: ((x * 4) % 256, (y * 4) % 256, 90), 75))
    sof = sof_at(small)
    small[sof + 5:sof + 9] = struct.pack(">HH", 20000, 20000)
    write("jpeg-claims-20000.jpg", bytes(small))

    whole = jpeg_of(400, 300, lambda x, y: (255 * ((x // 16 + y // 16) % 2), (x + y) % 256, y % 256), 75)
    start = scan_start(whole)
    cut = start + (len(whole) - 2 - start) * 3 // 5
    write("jpeg-early-eoi.jpg", whole[:cut] + b"\xff\xd9")


if __name__ == "__main__":
    main()
