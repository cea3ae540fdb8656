#!/usr/bin/env python3
"""Writes the movie test fixtures (tests/fixtures/Movies) from their formulas.

Each movie is a 64x48 test pattern at 10 frames per second, 20 frames (2 s), encoded to Ogg
Theora by Debian's theora_encoder_example (package libtheora-bin) from a YUV4MPEG2 stream:
- Pattern420.ogv, Pattern422.ogv, Pattern444.ogv: the pattern in 4:2:0, 4:2:2 and 4:4:4;
- Pattern420Sound.ogv: the 4:2:0 pattern with an Ogg Vorbis track (a 440 Hz sine at 0.25 of
  full scale, 44100 Hz mono, 3 s, so the sound outlasts the movie).
- Long420.ogv: a 16x16 4:2:0 movie of 1,201 frames at 10 frames per second, long enough for
  the decoder's frame tables to grow past their first 1,000 entries. Frame f is flat: its
  left half grey level 16 + (29 f mod 220), its right half 16 + (53 f mod 220) (luma of
  video range, chroma 128), so that neighbouring frames differ.

Pattern of frame f (full-range RGB before the encoder's conversion, every frame different):
four vertical colour bars (red, green, blue, white) over the left half, a grey ramp over the
right half, and a black 8x8 square whose left edge moves 2 pixels a frame along row 20.
RGB becomes video-range BT.601 Y'CbCr here (the encoder takes Y'CbCr as it comes).

Beside each movie, its reference decode by theora_dump_video (the same libtheora):
<name>.yuv holds the planes of frames 0, 7, 13 and 19 (Long420: 0, 999, 1000 and 1200) back to back (per frame Y, then Cb,
then Cr, each at the picture size of its plane), the form the tests read their expected
frames from.
Needs python3, theora_encoder_example and theora_dump_video (libtheora-bin).
Run it again after a change and commit the output; the tests read the committed files.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

W, H, FPS, FRAMES = 64, 48, 10, 20
REF_FRAMES = (0, 7, 13, 19)
LONG_W, LONG_H, LONG_FRAMES = 16, 16, 1201
LONG_REF_FRAMES = (0, 999, 1000, 1200)
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "tests", "fixtures", "Movies")


def rgb_of(f, x, y):
    if 20 <= y < 28 and 2 * f <= x < 2 * f + 8:
        return (0, 0, 0)
    if x < W // 2:
        return [(220, 30, 30), (30, 200, 40), (40, 50, 210), (235, 235, 235)][x // 8]
    g = 16 + (x - W // 2) * 7
    return (g, g, g)


def ycbcr(r, g, b):
    y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255
    cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255
    cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255
    return [max(0, min(255, int(round(v)))) for v in (y, cb, cr)]


def y4m(layout):
    cw, ch = {"420": (W // 2, H // 2), "422": (W // 2, H), "444": (W, H)}[layout]
    tag = {"420": "420jpeg", "422": "422", "444": "444"}[layout]
    out = bytearray(f"YUV4MPEG2 W{W} H{H} F{FPS}:1 Ip A1:1 C{tag}\n".encode())
    for f in range(FRAMES):
        full = [[ycbcr(*rgb_of(f, x, y)) for x in range(W)] for y in range(H)]
        out += b"FRAME\n"
        out += bytes(full[y][x][0] for y in range(H) for x in range(W))
        sx, sy = W // cw, H // ch
        for c in (1, 2):
            for y in range(ch):
                for x in range(cw):
                    total = sum(full[y * sy + j][x * sx + i][c] for j in range(sy) for i in range(sx))
                    out.append((total + sx * sy // 2) // (sx * sy))
    return bytes(out)


def sine_wav(seconds=3.0, rate=44100):
    n = int(seconds * rate)
    data = b"".join(struct.pack("<h", int(round(0.25 * 32767 * math.sin(2 * math.pi * 440 * i / rate))))
                    for i in range(n))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def long_y4m():
    out = bytearray(f"YUV4MPEG2 W{LONG_W} H{LONG_H} F{FPS}:1 Ip A1:1 C420jpeg\n".encode())
    for f in range(LONG_FRAMES):
        left, right = 16 + (29 * f) % 220, 16 + (53 * f) % 220
        out += b"FRAME\n"
        out += bytes(left if x < LONG_W // 2 else right for y in range(LONG_H) for x in range(LONG_W))
        out += bytes([128]) * (2 * (LONG_W // 2) * (LONG_H // 2))
    return bytes(out)


def encode(name, layout, sound, tmp, stream=None, size=(W, H), frames=FRAMES, ref_frames=REF_FRAMES):
    w, h = size
    video = os.path.join(tmp, name + ".y4m")
    with open(video, "wb") as fh:
        fh.write(stream if stream is not None else y4m(layout))
    target = os.path.join(OUT, name + ".ogv")
    cmd = ["theora_encoder_example", "-v", "8", "-k", "8", "-o", target]
    if sound:
        audio = os.path.join(tmp, "sine.wav")
        with open(audio, "wb") as fh:
            fh.write(sine_wav())
        cmd += ["-a", "2", audio]
    cmd.append(video)
    subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL)
    dump = subprocess.run(["theora_dump_video", target], check=True, capture_output=True).stdout
    header, _, rest = dump.partition(b"\n")
    planes = bytearray()
    frame = 0
    while rest:
        line, _, rest = rest.partition(b"\n")
        if not line.startswith(b"FRAME"):
            raise SystemExit(f"{name}: unexpected dump line {line[:20]!r}")
        cw, ch = {"420": (w // 2, h // 2), "422": (w // 2, h), "444": (w, h)}[layout]
        size = w * h + 2 * cw * ch
        if frame in ref_frames:
            planes += rest[:size]
        rest = rest[size:]
        frame += 1
    if frame != frames or len(planes) != len(ref_frames) * (w * h + 2 * cw * ch):
        raise SystemExit(f"{name}: reference decode has {len(planes)} bytes ({header!r})")
    with open(os.path.join(OUT, name + ".yuv"), "wb") as fh:
        fh.write(planes)


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        encode("Pattern420", "420", False, tmp)
        encode("Pattern422", "422", False, tmp)
        encode("Pattern444", "444", False, tmp)
        encode("Pattern420Sound", "420", True, tmp)
        encode("Long420", "420", False, tmp, long_y4m(), (LONG_W, LONG_H), LONG_FRAMES, LONG_REF_FRAMES)
    return 0


if __name__ == "__main__":
    sys.exit(main())
