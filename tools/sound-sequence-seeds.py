#!/usr/bin/env python3
"""Writes the seeds of the sound sequence fuzzer (tests/native/ZkSoundSequenceFuzz.cpp).

    tools/sound-sequence-seeds.py [--short] --write DIR

Each seed is a script of Sound calls and a sound file (the fuzzer's head comment gives the
format). The files are the decoder fixtures of tests/fixtures/SoundDecoders (their reference
samples left out) and files made from them and from formulas here:
- NoiseLoop.wav: 30000 frames of 16-bit stereo noise at 44100 Hz with a smpl loop
  14700..29400;
- Short8.wav and ShortFloat.wav, shorter than what a stream writes ahead at its load (its
  ring holds the whole file from then on): 0.6 s of 8-bit stereo noise at 8000 Hz, and 20000
  frames of 32-bit float stereo noise at 44100 Hz;
- the Vorbis fixtures with their first link claiming 1 Hz or 7 Hz;
- the Opus fixtures with the granule position of their third and fourth page moved back by
  20000 (each page's checksum made again), and with those two pages' checksums broken.
Every file gets the general scripts below; some files get the scripts of the cases they were
made for. Python's own modules only (no encoder runs).
"""
import argparse
import importlib.util
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "SoundDecoders")

_spec = importlib.util.spec_from_file_location("sound_fixtures", os.path.join(HERE, "sound-fixtures.py"))
sound_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sound_fixtures)

# Options (script byte 0).
FILE_RATE, FILE_LOOP, LOOP_TEXT, SECOND_SOUND, SECOND_SAME = 1, 2, 4, 8, 16
# Play types by the script's code: 0 waits, 1 returns, 2 loops, 3 plays once (type 2).
WAIT, BACK, LOOP, OTHER = 0, 1, 2, 3


def play(kind, top):
    return [0, kind | top << 2]

STOP, PAUSE, RESUME, STEP, DELETE = [1], [2], [3], [12], [13]


def mix(frames, step=True):
    v = max(0, (frames - 1) // 8)
    return [10 if step else 11, v & 255, v >> 8]


def at_start():
    return [0, 0]

def at_end():
    return [1, 0]

def before_end(d):
    return [2, d]

def near_loop_start(d):
    return [3, d + 128]

def near_loop_end(d):
    return [4, d + 128]

def fraction(d):
    return [5, d]

def frame(n):
    return [6, n >> 8, n & 255]

def frame16(n):
    return [7, (n // 16) >> 8, (n // 16) & 255]

def past_end(d):
    return [8, d]


def move(target):
    return [4] + target

def move_time(target):
    return [5] + target

def loop(start, end):
    return [6] + start + end

def frequency(i):
    return [7, i]

def volume(i):
    return [8, i]

def pan(i):
    return [9, i]


def move_byte(target, inside):
    """A move to a byte of the target frame: `inside` bytes past its first."""
    return [14] + target + [inside]

def move_ms(ms):
    return [15, ms >> 8, ms & 255]

def removed():
    return [9, 0]

def loop_point(target):
    return [16] + target

def loop_jump(target):
    return [17] + target

def loop_point_ms(ms):
    return [18, ms >> 8, ms & 255]

def loop_jump_ms(ms):
    return [19, ms >> 8, ms & 255]

def loop_ms(start, end):
    return [20, start >> 8, start & 255, end >> 8, end & 255]

def hertz(hz):
    v = hz // 4
    return [21, v >> 8, v & 255]

def play_any(kind, top):
    return [22, kind & 255, top & 255]


def seed(options, ops, data, extra=()):
    script = [options] + list(extra) + ops
    assert len(script) < 256
    return bytes([len(script)] + script) + data


GENERAL = {
    # Pause all while a stream plays, a move, the resume (the first fault's case).
    "pause-move-resume": (FILE_RATE, play(BACK, 1) + mix(13230) + PAUSE + move(fraction(128)) + RESUME
                          + mix(48000 * 2)),
    "loop-wrap": (0, loop(fraction(64), fraction(192)) + play(LOOP, 1) + mix(4800) + move(near_loop_end(-100))
                  + mix(24000) + STOP + move(at_start()) + play(BACK, 0) + mix(9600)),
    "short-loops": (FILE_RATE, loop(frame(441), frame(442)) + play(LOOP, 1) + mix(2000) + loop(frame(441), frame(541))
                    + play(LOOP, 1) + mix(3000) + loop(frame(441), frame(741)) + mix(3000)
                    + loop(frame(441), frame(881)) + mix(3000) + loop(frame(441), frame(883)) + mix(3000)),
    "ends": (0, play(BACK, 1) + mix(2400) + move(before_end(3)) + mix(2400) + move(at_start()) + mix(480)
             + move_time(fraction(200)) + mix(4800, False) + STEP + move(past_end(0)) + mix(960)
             + play(BACK, 2) + mix(4800) + move(at_end()) + mix(960)),
    "settings": (0, frequency(4) + volume(2) + pan(1) + play(BACK, 1) + mix(4800) + frequency(0) + pan(3)
                 + mix(4800, False) + STEP + frequency(11) + mix(2400) + volume(3) + mix(960) + DELETE + play(BACK, 1)
                 + mix(480)),
    "wait": (0, move(fraction(220)) + play(WAIT, 0) + mix(960) + play(OTHER, 1) + mix(4800) + STOP + play(WAIT, 2)),
    "pause-stop": (0, play(LOOP, 1) + mix(3000) + PAUSE + STOP + RESUME + mix(2000) + play(BACK, 0) + PAUSE
                   + mix(1000) + RESUME + mix(48000)),
    # A loop jump set behind where a Sound plays (a Sound loaded whole stops first), with and
    # without a stream step between the move and the jump; then a loop point behind it too.
    "jump-behind": (0, play(BACK, 1) + move(before_end(3)) + loop_jump(fraction(10)) + mix(2400) + play(BACK, 1)
                    + mix(2400) + move(before_end(3)) + STEP + loop_jump(fraction(5)) + mix(2400) + play(LOOP, 1)
                    + move(fraction(128)) + loop_point(fraction(20)) + mix(9600)),
    # Played again from the top in the other kind of play while it plays, with and without a
    # stream step between.
    "top-other-kind": (0, play(BACK, 1) + STEP + play(LOOP, 1) + mix(9600) + play(BACK, 1) + mix(4800)
                       + play(LOOP, 1) + mix(48000)),
    # A loop of two frames near the start, and one near the end (a sound of a few frames has
    # no place far enough from both ends of a short jump).
    "few-frame-loops": (FILE_RATE, loop(frame(1), frame(3)) + play(LOOP, 1) + mix(9600)
                        + loop(before_end(3), before_end(1)) + mix(9600) + move(at_start()) + mix(4800)),
    # Moves to bytes inside a frame, in a loop and without; a time in milliseconds.
    "odd-bytes": (FILE_RATE, play(BACK, 1) + mix(4800) + move_byte(fraction(40), 2) + mix(4800) + STOP
                  + loop(fraction(64), fraction(192)) + play(LOOP, 1) + mix(2400) + move_byte(near_loop_end(-100), 1)
                  + mix(9600) + STOP + move_byte(near_loop_end(-50), 3) + play(LOOP, 0) + mix(9600)
                  + move_ms(333) + mix(4800)),
    # Loop jumps at, before and after the loop point, set one by one, and removed.
    "jump-before-point": (0, loop_point(frame(100)) + loop_jump(frame(0)) + play(BACK, 1) + mix(9600)
                          + loop_jump(frame(50)) + mix(4800) + play(LOOP, 1) + mix(4800) + loop_jump(frame(100))
                          + mix(9600) + loop_jump(removed()) + mix(4800) + loop_point(removed()) + mix(4800)),
    # Moved while it does not play (never played), then played in looping play and once where it
    # stands; and stopped part of the way through one kind of play, played in the other: a file
    # that fits the ring whole goes on from where it stands.
    "moved-stopped-other-kind": (0, move(fraction(100)) + play(LOOP, 0) + mix(9600) + STOP + move_time(fraction(200))
                                 + play(BACK, 0) + mix(9600) + STOP + move_byte(fraction(30), 1) + play(LOOP, 0)
                                 + mix(24000)),
    "stopped-other-kind": (FILE_RATE, play(BACK, 1) + mix(2400) + STOP + play(LOOP, 0) + mix(9600) + STOP
                           + play(BACK, 0) + mix(9600) + play(LOOP, 2) + mix(4800)),
    # Looped through its end, then played once where it stands (a stream starts over).
    "looped-then-once": (0, play(LOOP, 1) + mix(48000) + STOP + play(BACK, 0) + mix(9600) + move(fraction(64))
                         + play(LOOP, 0) + mix(9600)),
    "jump-alone": (0, loop_jump(frame(0)) + play(LOOP, 1) + mix(9600) + play(BACK, 1) + mix(2400)
                   + loop_jump(fraction(128)) + play(LOOP, 1) + mix(9600) + loop_point(fraction(192)) + mix(9600)),
    "loop-times": (FILE_RATE, loop_point_ms(100) + loop_jump_ms(300) + play(LOOP, 1) + mix(24000)
                   + loop_ms(50, 80) + mix(9600) + loop_jump_ms(0xFFFF) + mix(9600) + hertz(30000) + mix(4800)
                   + play_any(-1, 5) + mix(4800) + play_any(7, -3) + mix(4800)),
    # A second thread plays, tests and stops a silent second Sound, and the Sound of the calls.
    "second-thread": (SECOND_SOUND, play(BACK, 1) + mix(4800) + move(fraction(100)) + mix(9600) + play(WAIT, 1)
                      + STOP + play(LOOP, 1) + mix(9600) + PAUSE + RESUME + mix(4800)),
    "second-thread-same": (SECOND_SAME, play(BACK, 1) + mix(4800) + STOP + mix(4800) + play(WAIT, 1) + mix(9600)
                           + move(fraction(100)) + mix(4800) + DELETE + mix(960)),
}


def noise_loop_wav():
    rnd = random.Random(68)
    frames = 30000
    data = struct.pack("<%dh" % (frames * 2), *[rnd.randint(-20000, 20000) for _ in range(frames * 2)])
    fmt = struct.pack("<HHIIHHH", 1, 2, 44100, 44100 * 4, 4, 16, 0)
    body = (b"WAVE" + sound_fixtures.chunk(b"fmt ", fmt) + sound_fixtures.chunk(b"data", data)
            + sound_fixtures.smpl_chunk(44100, 14700, 29400))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def short_8bit_wav():
    rnd = random.Random(84)
    data = bytes(rnd.randint(1, 255) for _ in range(4800 * 2))
    fmt = struct.pack("<HHIIHHH", 1, 2, 8000, 8000 * 2, 2, 8, 0)
    body = b"WAVE" + sound_fixtures.chunk(b"fmt ", fmt) + sound_fixtures.chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def short_float_wav():
    rnd = random.Random(85)
    data = struct.pack("<%df" % (20000 * 2), *[rnd.randint(-30000, 30000) / 32768.0 for _ in range(20000 * 2)])
    fmt = struct.pack("<HHIIHHH", 3, 2, 44100, 44100 * 8, 8, 32, 0)
    body = b"WAVE" + sound_fixtures.chunk(b"fmt ", fmt) + sound_fixtures.chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vorbis_rate(data, rate):
    """The first link's identification header claims this rate."""
    at = data.find(b"\x01vorbis")
    if at < 0:
        return None
    data = bytearray(data)
    data[at + 12:at + 16] = struct.pack("<I", rate)
    return sound_fixtures.ogg_fix_crcs(data)


def opus_granules_back(data, by):
    pages = sound_fixtures.ogg_pages(data)
    if len(pages) < 4:
        return None
    data = bytearray(data)
    for at, _, _ in pages[2:4]:
        granule = struct.unpack_from("<q", data, at + 6)[0]
        struct.pack_into("<q", data, at + 6, max(0, granule - by))
    return sound_fixtures.ogg_fix_crcs(data)


def opus_bad_checksums(data):
    """The third and fourth page keep their bytes but not their checksums: the reader skips them."""
    pages = sound_fixtures.ogg_pages(data)
    if len(pages) < 5:
        return None
    data = bytearray(data)
    for at, _, _ in pages[2:4]:
        data[at + 22] ^= 0x5A
    return bytes(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--write", required=True)
    parser.add_argument("--short", action="store_true", help="a few files only (the short run of the tests)")
    args = parser.parse_args()
    out = args.write
    os.makedirs(out, exist_ok=True)
    files = {}
    for name in sorted(os.listdir(FIXTURES)):
        if name.endswith(".raw"):
            continue
        with open(os.path.join(FIXTURES, name), "rb") as f:
            files[name] = f.read()
    made = {"NoiseLoop.wav": noise_loop_wav(), "Short8.wav": short_8bit_wav(), "ShortFloat.wav": short_float_wav()}
    for name, data in files.items():
        if name.endswith(".ogg"):
            for rate in (1, 7):
                damaged = vorbis_rate(data, rate)
                if damaged is not None:
                    made["%s-%dHz.ogg" % (name[:-4], rate)] = damaged
        if name.endswith(".opus"):
            damaged = opus_granules_back(data, 20000)
            if damaged is not None:
                made[name[:-5] + "-granules.opus"] = damaged
            damaged = opus_bad_checksums(data)
            if damaged is not None:
                made[name[:-5] + "-checksums.opus"] = damaged
    files.update(made)

    seeds = {}
    for name, data in files.items():
        for script, (options, ops) in GENERAL.items():
            seeds["%s.%s" % (name, script)] = seed(options, ops, data)
        # The file's own loop, and a loop text over its second quarter.
        seeds[name + ".file-loop"] = seed(FILE_RATE | FILE_LOOP, play(LOOP, 1) + mix(9600) + move(near_loop_end(-64))
                                          + mix(9600) + PAUSE + RESUME + mix(4800), data)
        seeds[name + ".loop-text"] = seed(LOOP_TEXT, play(LOOP, 1) + mix(9600) + move(near_loop_start(-1)) + mix(9600),
                                          data, extra=(64, 128))
    # The cases of the faults.
    noise = made["NoiseLoop.wav"]
    seeds["NoiseLoop.wav.move-near-loop-end"] = seed(FILE_RATE | FILE_LOOP, play(LOOP, 1) + mix(4410)
                                                     + move(frame(29100)) + mix(44100), noise)
    # A short file moved while it does not play, played in looping play (the first fault of its
    # kind): moved to byte 7800; a loop 5000..15000 moved to frame 14000.
    seeds["Short8.wav.moved-7800-looping"] = seed(FILE_RATE, move_byte(frame(3900), 0) + play(LOOP, 0) + mix(24000),
                                                  made["Short8.wav"])
    seeds["ShortFloat.wav.loop-moved-14000"] = seed(FILE_RATE, loop(frame(5000), frame(15000)) + move(frame(14000))
                                                    + play(LOOP, 0) + mix(88200), made["ShortFloat.wav"])
    for name, data in files.items():
        if name.endswith(".opus"):
            seeds[name + ".move-60000"] = seed(0, play(BACK, 1) + mix(4800) + move(frame(60000)) + mix(48000 * 2), data)
    if args.short:
        keep = ("Pcm8.wav", "Pcm16.wav", "SmplLoop.wav", "NoiseLoop.wav", "Short8.wav", "ShortFloat.wav",
                "VorbisOneSecond", "ChainRate", "Opus.opus", "OpusBadGranule")
        seeds = {k: v for k, v in seeds.items() if k.startswith(keep)}
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
