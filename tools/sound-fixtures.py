#!/usr/bin/env python3
"""Writes the sound test fixtures (tests/fixtures/Sounds) from their formulas.

Ramp.wav: RIFF WAVE, integer PCM, 44100 Hz, 2 channels, 16 bits, 4410 frames (0.1 s);
frame i holds left = (i * 37) % 2000 - 1000 and right = (i * 91) % 3000 - 1500.
Run it again after a change and commit the output; the tests read the committed files.
"""
import os
import struct
import sys

def ramp_wav():
    frames = 4410
    data = b"".join(struct.pack("<hh", (i * 37) % 2000 - 1000, (i * 91) % 3000 - 1500) for i in range(frames))
    fmt = struct.pack("<HHIIHHH", 1, 2, 44100, 44100 * 4, 4, 16, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body

def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(top, "tests", "fixtures", "Sounds")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "Ramp.wav"), "wb") as f:
        f.write(ramp_wav())
    return 0

if __name__ == "__main__":
    sys.exit(main())
