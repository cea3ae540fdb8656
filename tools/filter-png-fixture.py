#!/usr/bin/env python3
"""Writes tests/fixtures/filters/Swatches.png, the picture the device filter test loads.

    filter-png-fixture.py OUT.png

64 x 32, 8-bit RGBA: the left 48 columns sweep the hue along x and the brightness and
saturation down y, with alpha stepping through 0..255 in a diagonal pattern; the right 16
columns are blocks of flat colours (black, white, greys, a colour the replacement filter
looks for, pure primaries) at several alphas. Standard-library Python only; the file is
committed and this script writes the same bytes again.
"""
import colorsys
import struct
import sys
import zlib

W, H = 64, 32


def pixel(x, y):
    if x < 48:
        h = x / 48.0
        s = 1.0 - (y % 8) / 10.0
        v = 1.0 - (y // 2) / 18.0
        r, g, b = colorsys.hsv_to_rgb(h, s, v)
        a = (x * 37 + y * 23) % 256 if (x + y) % 5 else 255
        return int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5), a
    blocks = [(0, 0, 0), (255, 255, 255), (128, 128, 128), (200, 50, 50),
              (255, 0, 0), (0, 255, 0), (0, 0, 255), (60, 200, 220)]
    r, g, b = blocks[(y // 8) * 2 + (x - 48) // 8]
    alphas = [255, 192, 128, 64, 1, 0, 255, 255]
    return r, g, b, alphas[(x + y) % 8] if (y // 8) % 2 else 255


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        for x in range(W):
            raw.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
