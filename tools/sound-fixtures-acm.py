#!/usr/bin/env python3
"""Writes the fixtures of the Audio Compression Manager readers (tests/fixtures/SoundDecoders),
each with its reference samples (the .raw beside it: 16-bit signed little-endian PCM):

- AcmIma.wav: IMA ADPCM WAVE (format tag 0x11, a "fact" chunk between fmt and data) by sox
  from a 0.5 s stereo 44100 Hz sine pair (440 Hz left, 660 Hz right, -6 dB); the reference
  is sox's own decode of it.
- AcmMp3.mp3: the same sound as MPEG-1 Layer III, 128 kbit/s, by lame, with an ID3v2 tag in
  front and a 128-byte ID3v1 "TAG" at the end; the reference is lame's decode (which drops
  the encoder delay, so a test aligns the two).
- AcmMp3Mono.mp3: a 0.5 s 22050 Hz mono 440 Hz sine as MPEG-2 Layer III, 64 kbit/s, no tags;
  reference by lame's decode.
- AcmMsAdpcm.wav: the stereo sine pair as Microsoft ADPCM WAVE (format tag 2) by sox; the
  reference is sox's own decode of it.
- AcmGsm.wav: a 2 s 8000 Hz mono 440 Hz sine as GSM 6.10 WAVE (format tag 0x31, 65-byte
  blocks of 320 samples) by sox; the reference is sox's own decode of it.
Needs python3, sox and lame (tools/setup installs them). sox runs without dither, so every
run writes the same files. Run it again after a change and commit the output; the tests read
the committed files.
"""
import os
import subprocess
import sys
import tempfile

OUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "fixtures", "SoundDecoders")

def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def main():
    with tempfile.TemporaryDirectory() as tmp:
        stereo = os.path.join(tmp, "stereo.wav")
        mono = os.path.join(tmp, "mono.wav")
        run("sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", stereo, "synth", "0.5", "sine", "440", "sine", "660",
            "gain", "-6")
        run("sox", "-D", "-n", "-r", "22050", "-c", "1", "-b", "16", mono, "synth", "0.5", "sine", "440", "gain", "-6")
        mono8k = os.path.join(tmp, "mono8k.wav")
        run("sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "16", mono8k, "synth", "2", "sine", "440", "gain", "-6")

        ima = os.path.join(OUT, "AcmIma.wav")
        run("sox", "-D", stereo, "-e", "ima-adpcm", ima)
        run("sox", ima, "-t", "raw", "-e", "signed", "-b", "16", "-L", os.path.join(OUT, "AcmIma.raw"))

        msadpcm = os.path.join(OUT, "AcmMsAdpcm.wav")
        run("sox", "-D", stereo, "-e", "ms-adpcm", msadpcm)
        run("sox", msadpcm, "-t", "raw", "-e", "signed", "-b", "16", "-L", os.path.join(OUT, "AcmMsAdpcm.raw"))

        gsm = os.path.join(OUT, "AcmGsm.wav")
        run("sox", "-D", mono8k, "-e", "gsm-full-rate", gsm)
        run("sox", gsm, "-t", "raw", "-e", "signed", "-b", "16", "-L", os.path.join(OUT, "AcmGsm.raw"))

        mp3 = os.path.join(OUT, "AcmMp3.mp3")
        run("lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "Morvane test", "--ta", "Morvane", stereo, mp3)
        run("lame", "--quiet", "--decode", "-t", mp3, os.path.join(OUT, "AcmMp3.raw"))

        mp3mono = os.path.join(OUT, "AcmMp3Mono.mp3")
        run("lame", "--quiet", "-m", "m", "-b", "64", mono, mp3mono)
        run("lame", "--quiet", "--decode", "-t", mp3mono, os.path.join(OUT, "AcmMp3Mono.raw"))

if __name__ == "__main__":
    sys.exit(main())
