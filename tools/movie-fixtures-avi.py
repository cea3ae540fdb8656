#!/usr/bin/env python3
"""Writes the uncompressed AVI movie fixtures (tests/fixtures/Movies) that the platform
players open: no codec is needed, so the platform's AVI splitter hands the frames straight to
the library's renderer filter.

Each movie is 64x48 at 10 frames per second, 20 frames (2 s), one video stream, no sound:
- PatternRGB24.avi: 24-bit DIB frames, bottom row first (as DIBs are stored);
- PatternYUY2.avi: YUY2 frames (4:2:2), from the same RGB through the BT.601 matrix in the
  video range (studio swing: luma 16..235, chroma 16..240), chroma of each pixel pair averaged.

Frame f: four quadrants, top-left red (200, 30, 30), top-right green (30, 200, 40),
bottom-left blue (40, 50, 210), bottom-right white (235, 235, 235); a black 8x8 square whose
left edge is at x = 2f on rows 20..27 tells the frames apart.
Needs python3 only. Run it again after a change and commit the output.
"""
import os
import struct

W, H, FPS, FRAMES = 64, 48, 10, 20
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "tests", "fixtures", "Movies")


def rgb_of(f, x, y):
    if 20 <= y < 28 and 2 * f <= x < 2 * f + 8:
        return (0, 0, 0)
    top, left = y < H // 2, x < W // 2
    if top:
        return (200, 30, 30) if left else (30, 200, 40)
    return (40, 50, 210) if left else (235, 235, 235)


def clamp(v):
    return max(0, min(255, int(round(v))))


def rgb24_frame(f):
    pitch = (W * 3 + 3) & ~3
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(W):
            r, g, b = rgb_of(f, x, y)
            row += bytes((b, g, r))
        row += b"\0" * (pitch - len(row))
        rows.append(bytes(row))
    return b"".join(rows)


def yuv_of(r, g, b):
    # Video range: Y = 16 + 219 x luma, U and V = 128 + 224 x colour difference (RGB in 0..1).
    y = 0.299 * r + 0.587 * g + 0.114 * b
    u = (-0.168736 * r - 0.331264 * g + 0.5 * b) * 224 / 255
    v = (0.5 * r - 0.418688 * g - 0.081312 * b) * 224 / 255
    return 16 + y * 219 / 255, 128 + u, 128 + v


def yuy2_frame(f):
    out = bytearray()
    for y in range(H):
        for x in range(0, W, 2):
            y0, u0, v0 = yuv_of(*rgb_of(f, x, y))
            y1, u1, v1 = yuv_of(*rgb_of(f, x + 1, y))
            out += bytes((clamp(y0), clamp((u0 + u1) / 2), clamp(y1), clamp((v0 + v1) / 2)))
    return bytes(out)


def chunk(fourcc, data):
    pad = b"\0" if len(data) % 2 else b""
    return fourcc + struct.pack("<I", len(data)) + data + pad


def riff_list(kind, fourcc, body):
    return kind + struct.pack("<I", len(body) + 4) + fourcc + body


def write_avi(path, handler, compression, bit_count, frames, chunk_id):
    size = len(frames[0])
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // FPS, size * FPS, 0, 0x10, len(frames), 0, 1, size, W, H,
                       0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", handler, 0, 0, 0, 0, 1, FPS, 0, len(frames), size,
                       0xFFFFFFFF, 0, 0, 0, W, H)
    strf = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bit_count, compression, size, 0, 0, 0, 0)
    strl = riff_list(b"LIST", b"strl", chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = riff_list(b"LIST", b"hdrl", chunk(b"avih", avih) + strl)
    movi_body = b""
    index = b""
    for data in frames:
        index += struct.pack("<4sIII", chunk_id, 0x10, 4 + len(movi_body), len(data))
        movi_body += chunk(chunk_id, data)
    movi = riff_list(b"LIST", b"movi", movi_body)
    body = hdrl + movi + chunk(b"idx1", index)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"AVI " + body)


def main():
    os.makedirs(OUT, exist_ok=True)
    write_avi(os.path.join(OUT, "PatternRGB24.avi"), b"DIB ", 0, 24, [rgb24_frame(f) for f in range(FRAMES)],
              b"00db")
    yuy2 = struct.unpack("<I", b"YUY2")[0]
    write_avi(os.path.join(OUT, "PatternYUY2.avi"), b"YUY2", yuy2, 16, [yuy2_frame(f) for f in range(FRAMES)],
              b"00dc")


if __name__ == "__main__":
    main()
