#!/usr/bin/env python3
"""Writes the sound test fixtures (tests/fixtures/Sounds) from their formulas.

Ramp.wav: RIFF WAVE, integer PCM, 44100 Hz, 2 channels, 16 bits, 4410 frames (0.1 s);
frame i holds left = (i * 37) % 2000 - 1000 and right = (i * 91) % 3000 - 1500.
Looped_loop.txt: the loop text of a copy of Ramp.wav (the archive names it Looped.wav):
UTF-8 with a byte-order mark, LOOPSTART=441 and LOOPLENGTH=2205.

tests/fixtures/SoundDecoders: the decoder table's files, each with its reference samples
(the .raw beside it: little-endian PCM as the decoder must deliver it):
- Pcm8.wav, Pcm16.wav, Pcm24.wav, Pcm32.wav: sines written by Python's wave module; the
  reference is the module's own readframes.
- Float32.wav: IEEE float (tag 3) with values past full scale and a NaN; the reference is
  each value x 32768, cut toward zero, saturated to 16 bits, NaN as 0.
- Rf64Loop.wav: RF64 (the data size in ds64, 0xFFFFFFFF in the chunk) with a smpl loop
  100..300 after the data; the reference is its 16-bit data.
- SmplLoop.wav and SmplLoopEnd.wav: mono 16-bit 44100 Hz sweeps written by sox, 4410 frames,
  with a smpl chunk appended after the data (one forward loop, endless: 1000..3000, and
  2000..4409, the file's last frame). A smpl loop's start and end are sample frames and the
  end frame is played too (the loop holds end - start + 1 frames). SmplLoopPlayed.raw and
  SmplLoopEndPlayed.raw hold what playing each with its loop sounds like, from that rule:
  frames 0 .. end, then start .. end over and over, 12000 frames in all.
- Vorbis.ogg (stereo 44100 Hz, LOOPSTART=4410 and LOOPLENGTH=8820) and VorbisMono.ogg
  (mono 22050 Hz, LOOPSTART=1000 alone) by oggenc; references by oggdec (16-bit signed,
  and Vorbis8.raw: 8-bit unsigned of Vorbis.ogg).
- Opus.opus (stereo, made from 44100 Hz, with a LOOPSTART comment that Opus ignores) and
  OpusMono.opus (mono 48000 Hz) by opusenc; references by opusdec at 48000 Hz without
  dither (the library dithers its 16-bit output, so the test allows a few steps).
- Opus60.opus: mono 48000 Hz in 60 ms frames (opusenc --framesize 60); reference by opusdec.
- OpusBadGranule.opus: a 2 s stereo 48000 Hz sine by opusenc whose second audio page has its
  granule position set to 0 (the page's checksum made again): it plays through, but opusfile
  refuses seeks from 1.08 s on; reference by opusdec. The damaged granule throws opusdec's
  trimming of the end: it decodes the 96000 frames of the undamaged file alike, then the
  encoder's padding after them (checked here against opusdec's decode of the undamaged file).
- OpusGranuleBack.opus: a 3 s stereo 48000 Hz sine by opusenc whose third page (the second
  audio page) has its granule position moved back from 96000 to 76000 (the checksum made
  again): the positions still rise, and opusfile's seek lands 20000 frames late from 1 s to
  about 1.6 s on and refuses some places after that; reference by opusdec, which decodes it
  as the undamaged file (checked).
- VorbisChained.ogg: two chained links by oggenc, a 4 s stereo 22050 Hz sine (several pages)
  and a 0.3 s mono one; no reference (a test compares it with its first link alone).
- Chained Ogg Vorbis files, each the oggenc files of its links joined end to end (links:
  A stereo 44100 Hz 4410 frames with LOOPSTART=1000 in ChainRate's copy, B stereo 44100 Hz
  3087 frames, C stereo 22050 Hz 4410 frames, M mono 44100 Hz 4410 frames, D stereo
  44100 Hz 2205 frames): ChainSame.ogg (A B), ChainRate.ogg (A C), ChainMono.ogg (A M),
  ChainThree.ogg (A B D) and ChainThreeRate.ogg (A B C). A chain plays its links up to the
  first one of another channel count or rate. Each .raw reference is oggdec's decode of the
  chain read from a pipe (so that it reads the links in order and stops at the first one
  whose format changes), checked against oggdec's decodes of the playing links one by one.
- OpusChain.opus: two stereo Opus files by opusenc joined; reference by opusdec.
- OpusChainMono.opus: a mono Opus file (24000 frames at 48000 Hz) and a stereo one (12345
  frames) by opusenc joined: the sound is the mono link alone. The reference is opusdec's
  decode of the mono file, checked against opusdec's decode of the chain (which it turns
  into stereo from the first link on: both channels of its first 24000 frames).
- VorbisOneSecond.ogg (stereo 44100 Hz) and OpusOneSecond.opus (stereo 48000 Hz): one-second
  sines without comments, longer than what a memory stream decodes ahead when it is primed;
  references by oggdec and opusdec.
- Damaged Vorbis files, mutations of oggenc output with their page checksums made right
  again, each refused by a reader that plays only what the file holds:
  VorbisNoAudioPage.ogg (Vorbis.ogg with its audio page's capture pattern broken: a total
  of 0 and nothing to decode), VorbisNoAudioPackets.ogg (a noise file of several audio pages
  with every audio packet's type bit set, so that each is taken for a header: the last page
  still claims its samples and nothing decodes) and VorbisChannels147.ogg (VorbisMono.ogg
  whose identification header names 147 channels: the packets run out of bits after the
  first channel and decode to silence). oggdec must decode nothing from the first two and
  only zeros from the third.
- VorbisRate1.ogg and VorbisRate7.ogg: oggenc files of 6 and 21 frames of stereo noise at
  44100 Hz whose identification header then claims 1 Hz and 7 Hz (checksums made again):
  a second of sound holds less than a frame of each stream amount. References by oggdec,
  which decodes them as it does the files before the change.
- FiveOne.ogg (22050 Hz) and FiveOne.opus: 5.1 sound whose six channels carry tones of their
  own, written as a WAVE file in the WAVE channel order (front left 300 Hz, front right
  500 Hz, centre 700 Hz, LFE 90 Hz, back left 1100 Hz, back right 1300 Hz), encoded by
  oggenc and opusenc (which store it in the Vorbis channel order); references by oggdec and
  opusdec as raw samples in the order the decoders give them.
- OpusNoise.opus (stereo noise) and OpusTone.opus (440 Hz left, 660 Hz right): one second
  each at 48000 Hz by opusenc; references by opusdec. What a decoder gives after a move is
  compared with them.
- OpusHybrid.opus and OpusSilk.opus: one second of a loud sung line (eleven harmonics of a
  note with vibrato, a new note every half second) by opusenc tuned for speech, mono at
  48 kbit/s, whose every audio packet is hybrid (SILK and CELT), and at 12 kbit/s, whose every
  audio packet is SILK (checked); references by opusdec. Their decoder keeps an echo of what
  came before that a move cannot rebuild (OpusNoise.opus and OpusTone.opus are CELT).
- Granule positions of 2^63 - 1: OpusGranuleMaxFirst.opus and OpusGranuleMaxLast.opus
  (OpusNoise.opus with its first or its last audio page claiming that position), and
  VorbisGranuleMaxFirst.ogg, VorbisGranuleMaxMiddle.ogg and VorbisGranuleMaxLast.ogg (oggenc's
  one second of stereo noise at 44100 Hz, several audio pages, with its first, a middle or its
  last audio page claiming it); checksums made again. No reference: a test compares each
  loaded whole with it streamed. VorbisGranuleLowMiddle.ogg: the same noise with a middle audio
  page telling a position 576 frames below what its packets reach (reference by oggdec);
  VorbisPageLost.ogg: the same noise with that page left out. OpusGranuleMaxEnd.opus: OpusNoise.opus with every audio
  page's position moved up alike, so that its last page claims 2^63 - 1, which its packets
  (the encoder's end trim included) pass; the positions stay right relative to each other.
Needs python3, sox, oggenc/oggdec (vorbis-tools) and opusenc/opusdec (opus-tools).
Run it again after a change and commit the output; the tests read the committed files.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

def ramp_wav():
    frames = 4410
    data = b"".join(struct.pack("<hh", (i * 37) % 2000 - 1000, (i * 91) % 3000 - 1500) for i in range(frames))
    fmt = struct.pack("<HHIIHHH", 1, 2, 44100, 44100 * 4, 4, 16, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body

def sine_frames(rate, channels, frames, freq, level, bits):
    full = (1 << (bits - 1)) - 1
    out = []
    for i in range(frames):
        for c in range(channels):
            v = level * math.sin(2 * math.pi * freq * (c + 1) * i / rate)
            out.append(int(round(v * full)))
    return out

def pack_samples(values, bits):
    b = bytearray()
    for v in values:
        if bits == 8:
            b.append(v + 128)
        else:
            b += int(v).to_bytes(bits // 8, "little", signed=True)
    return bytes(b)

def tone_frames(rate, frames, freqs, level):
    full = (1 << 15) - 1
    return [int(round(level * full * math.sin(2 * math.pi * f * i / rate))) for i in range(frames) for f in freqs]

# The 5.1 fixtures' tones, channel by channel in the WAVE order.
FIVE_ONE_TONES = [300, 500, 700, 90, 1100, 1300]

def write_wave_module(path, rate, channels, bits, data):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(data)
    with wave.open(path, "rb") as r:
        return r.readframes(r.getnframes())

def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")

def float_wav():
    values = [math.sin(2 * math.pi * 440 * i / 8000) * 0.9 for i in range(400)]
    values[10:14] = [1.5, -1.5, 1.0, -1.0]
    raw = b"".join(struct.pack("<f", v) for v in values)
    raw = raw[:14 * 4] + struct.pack("<I", 0x7FC00000) + raw[15 * 4:]
    values = list(struct.unpack("<%df" % len(values), raw))
    ref = []
    for v in values:
        if v != v:
            ref.append(0)
            continue
        x = v * 32768.0
        ref.append(-32768 if x <= -32768.0 else 32767 if x >= 32767.0 else int(x))
    fmt = struct.pack("<HHIIHHH", 3, 1, 8000, 8000 * 4, 4, 32, 0)
    body = b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", raw)
    return b"RIFF" + struct.pack("<I", len(body)) + body, struct.pack("<%dh" % len(ref), *ref)

def rf64_loop_wav():
    data = pack_samples(sine_frames(8000, 2, 400, 300, 0.5, 16), 16)
    fmt = struct.pack("<HHIIHHH", 1, 2, 8000, 8000 * 4, 4, 16, 0)
    smpl = bytearray(60)
    struct.pack_into("<II", smpl, 44, 100, 300)
    ds64 = struct.pack("<QQQI", 0, len(data), 400, 0)
    body = (b"WAVE" + chunk(b"ds64", ds64) + chunk(b"fmt ", fmt) + b"data" + struct.pack("<I", 0xFFFFFFFF) + data
            + chunk(b"smpl", bytes(smpl)))
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body, data

def smpl_chunk(rate, start, end):
    # The sampler chunk: manufacturer, product, sample period (ns), MIDI unity note, pitch
    # fraction, SMPTE format and offset, the number of loops and of sampler data bytes; then
    # each loop: identifier, type (0: forward), start, end (the last frame played), fraction
    # and play count (0: endless).
    head = struct.pack("<9I", 0, 0, 1000000000 // rate, 60, 0, 0, 0, 1, 0)
    return chunk(b"smpl", head + struct.pack("<6I", 0, 0, start, end, 0, 0))

def smpl_loop_fixtures(tmp):
    """The sox sweep with each loop appended, and the frames it plays (mono 16-bit)."""
    path = os.path.join(tmp, "sweep.wav")
    run("sox", "-D", "-r", "44100", "-n", "-b", "16", "-c", "1", "-e", "signed-integer", path,
        "synth", "4410s", "sine", "200-5000", "vol", "0.6")
    with open(path, "rb") as f:
        wav = f.read()
    if wav[:4] != b"RIFF" or wav[8:12] != b"WAVE":
        raise SystemExit("sox wrote no RIFF WAVE file")
    with wave.open(path, "rb") as r:
        assert (r.getnchannels(), r.getsampwidth(), r.getframerate(), r.getnframes()) == (1, 2, 44100, 4410)
        frames = list(struct.unpack("<%dh" % r.getnframes(), r.readframes(r.getnframes())))
    out = []
    for name, start, end in (("SmplLoop", 1000, 3000), ("SmplLoopEnd", 2000, len(frames) - 1)):
        body = wav[12:] + smpl_chunk(44100, start, end)
        played = frames[:end + 1]
        while len(played) < 12000:
            played += frames[start:end + 1]
        out.append((name + ".wav", b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body))
        out.append((name + "Played.raw", struct.pack("<12000h", *played[:12000])))
    return out

def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc

def ogg_page_copies(data):
    # Each page as a bytearray of its own, for changing it in place.
    pages, at = [], 0
    while at < len(data):
        if data[at:at + 4] != b"OggS":
            raise SystemExit("not an Ogg page at %d" % at)
        count = data[at + 26]
        size = 27 + count + sum(data[at + 27:at + 27 + count])
        pages.append(bytearray(data[at:at + size]))
        at += size
    return pages

def with_granule(page, granule):
    page[6:14] = struct.pack("<q", granule)
    page[22:26] = b"\0\0\0\0"
    page[22:26] = struct.pack("<I", ogg_crc(bytes(page)))
    return page

def opus_granule_moved(tmp, out, name, frames, granule, expected=None):
    """opusenc's stereo 440 Hz sine of `frames` frames at 48000 Hz whose second audio page claims
    granule position `granule` (checked to claim `expected` first, when given). Writes NAME.opus
    and opusdec's NAME.raw; gives opusdec's decode of the damaged and of the undamaged file."""
    src = os.path.join(tmp, name + ".wav")
    write_wave_module(src, 48000, 2, 16, pack_samples(sine_frames(48000, 2, frames, 440, 0.5, 16), 16))
    good = os.path.join(tmp, name + "-good.opus")
    run("opusenc", "--quiet", "--serial", "4242", "--bitrate", "64", src, good)
    with open(good, "rb") as f:
        pages = ogg_page_copies(f.read())
    # Pages 0 and 1 hold the identification and comment headers.
    if expected is not None and struct.unpack("<q", bytes(pages[3][6:14]))[0] != expected:
        raise SystemExit("opusenc's second audio page does not end at granule position %d" % expected)
    with_granule(pages[3], granule)
    path = os.path.join(out, name + ".opus")
    with open(path, "wb") as f:
        f.write(b"".join(bytes(p) for p in pages))
    raw = os.path.join(out, name + ".raw")
    opusdec_raw(path, raw)
    good_raw = os.path.join(tmp, name + "-good.raw")
    opusdec_raw(good, good_raw)
    with open(raw, "rb") as f:
        damaged = f.read()
    with open(good_raw, "rb") as f:
        undamaged = f.read()
    return damaged, undamaged

def opus_bad_granule(tmp, out):
    """An opusenc file whose second audio page claims granule position 0."""
    damaged, undamaged = opus_granule_moved(tmp, out, "OpusBadGranule", 96000, 0)
    if len(undamaged) != 96000 * 4 or len(damaged) <= len(undamaged) or damaged[:len(undamaged)] != undamaged:
        raise SystemExit("opusdec decodes OpusBadGranule.opus otherwise than its undamaged file and a padding")

def opus_granule_back(tmp, out):
    """An opusenc file whose second audio page claims granule position 76000 for 96000."""
    damaged, undamaged = opus_granule_moved(tmp, out, "OpusGranuleBack", 144000, 76000, expected=96000)
    if len(damaged) != 144000 * 4 or damaged != undamaged:
        raise SystemExit("opusdec decodes OpusGranuleBack.opus otherwise than its undamaged file")

def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def opusdec_raw(src, dst):
    """The reference decode of an Opus file: 16-bit samples at 48000 Hz, without dither."""
    run("opusdec", "--quiet", "--rate", "48000", "--no-dither", src, dst)

def opus_chain(tmp, name, links):
    """A chained Opus file tmp/name: each (wave, serial) of links encoded by opusenc at
    64 kbit/s beside its wave, the files joined end to end. Gives the chain's path."""
    parts = []
    for wav, serial in links:
        path = wav.replace(".wav", ".opus")
        run("opusenc", "--quiet", "--serial", str(serial), "--bitrate", "64", wav, path)
        with open(path, "rb") as f:
            parts.append(f.read())
    chain = os.path.join(tmp, name)
    with open(chain, "wb") as f:
        f.write(b"".join(parts))
    return chain

# --- Ogg pages, for joining and mutating encoder output ---------------------------------------

def ogg_crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if r & 0x80000000 else (r << 1) & 0xFFFFFFFF
        table.append(r)
    return table

OGG_CRC = ogg_crc_table()

def ogg_pages(data):
    # (offset, length, lacing values) of each page; stops at the first bytes that are no page.
    pages = []
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        count = data[at + 26]
        lacing = list(data[at + 27:at + 27 + count])
        pages.append((at, 27 + count + sum(lacing), lacing))
        at += pages[-1][1]
    return pages

def ogg_fix_crcs(data):
    data = bytearray(data)
    for at, length, _ in ogg_pages(data):
        data[at + 22:at + 26] = b"\0\0\0\0"
        crc = 0
        for byte in data[at:at + length]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ OGG_CRC[((crc >> 24) & 0xFF) ^ byte]
        data[at + 22:at + 26] = struct.pack("<I", crc)
    return bytes(data)

def ogg_packet_starts(data, page):
    # Offsets of the packets that begin on this page (not a packet continued from the last).
    at, _, lacing = page
    pos = at + 27 + len(lacing)
    starts = []
    begins = not (data[at + 5] & 1)
    for lace in lacing:
        if begins:
            starts.append(pos)
        pos += lace
        begins = lace < 255
    return starts

def oggdec_raw(path=None, data=None):
    # oggdec's 16-bit signed little-endian decode of a file, or of bytes read from a pipe
    # (not seekable: the links are read in order, up to the first whose format changes).
    args = ["oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", "-", path if path else "-"]
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout

def noise_frames(frames, channels, seed):
    # A fixed pseudo-random noise, the same on every machine.
    out = []
    x = seed
    for _ in range(frames * channels):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(((x >> 8) % 16001) - 8000)
    return out

def chained_fixtures(tmp, put):
    def link(name, rate, channels, frames, freq, serial, comments=()):
        wav = os.path.join(tmp, name + ".wav")
        write_wave_module(wav, rate, channels, 16, pack_samples(sine_frames(rate, channels, frames, freq, 0.5, 16), 16))
        path = os.path.join(tmp, name + ".ogg")
        args = ["oggenc", "-Q", "-q", "0", "--serial", str(serial), "-o", path]
        for c in comments:
            args += ["-c", c]
        run(*(args + [wav]))
        with open(path, "rb") as f:
            return f.read()
    a = link("a", 44100, 2, 4410, 440, 5001)
    a_loop = link("aloop", 44100, 2, 4410, 440, 5011, ["LOOPSTART=1000"])
    b = link("b", 44100, 2, 3087, 660, 5002)
    c = link("c", 22050, 2, 4410, 550, 5003)
    m = link("m", 44100, 1, 4410, 330, 5004)
    d = link("d", 44100, 2, 2205, 880, 5005)
    chains = [("ChainSame", [a, b], 2), ("ChainRate", [a_loop, c], 1), ("ChainMono", [a, m], 1),
              ("ChainThree", [a, b, d], 3), ("ChainThreeRate", [a, b, c], 2)]
    for name, links, playing in chains:
        chain = b"".join(links)
        reference = oggdec_raw(data=chain)
        alone = b""
        for i, part in enumerate(links[:playing]):
            path = os.path.join(tmp, "%s%d.ogg" % (name, i))
            with open(path, "wb") as f:
                f.write(part)
            alone += oggdec_raw(path=path)
        if not reference or reference != alone:
            raise SystemExit("oggdec decodes %s otherwise than its playing links one by one" % name)
        put(name + ".ogg", chain)
        put(name + ".raw", reference)

    stereo48 = os.path.join(tmp, "o1.wav")
    write_wave_module(stereo48, 48000, 2, 16, pack_samples(sine_frames(48000, 2, 9600, 440, 0.5, 16), 16))
    stereo48b = os.path.join(tmp, "o2.wav")
    write_wave_module(stereo48b, 48000, 2, 16, pack_samples(sine_frames(48000, 2, 4800, 660, 0.5, 16), 16))
    chain = opus_chain(tmp, "OpusChain.opus", ((stereo48, 6001), (stereo48b, 6002)))
    opusdec_raw(chain, os.path.join(tmp, "OpusChain.raw"))
    for name in ("OpusChain.opus", "OpusChain.raw"):
        with open(os.path.join(tmp, name), "rb") as f:
            put(name, f.read())

    # A mono link and a stereo one: what plays is the mono link.
    mono48 = os.path.join(tmp, "om.wav")
    write_wave_module(mono48, 48000, 1, 16, pack_samples(sine_frames(48000, 1, 24000, 440, 0.5, 16), 16))
    stereo48c = os.path.join(tmp, "os.wav")
    write_wave_module(stereo48c, 48000, 2, 16, pack_samples(sine_frames(48000, 2, 12345, 660, 0.5, 16), 16))
    chain = opus_chain(tmp, "OpusChainMono.opus", ((mono48, 6003), (stereo48c, 6004)))
    first = os.path.join(tmp, "om.raw")
    opusdec_raw(mono48.replace(".wav", ".opus"), first)
    whole = os.path.join(tmp, "oms.raw")
    opusdec_raw(chain, whole)
    with open(first, "rb") as f:
        reference = f.read()
    with open(whole, "rb") as f:
        both = f.read()
    frames = len(reference) // 2
    if frames != 24000:
        raise SystemExit("opusdec decodes %d frames of the mono link" % frames)
    mono = struct.unpack("<%dh" % frames, reference)
    stereo = struct.unpack("<%dh" % (frames * 2), both[:frames * 4])
    if list(stereo[0::2]) != list(mono) or list(stereo[1::2]) != list(mono):
        raise SystemExit("opusdec decodes the mono link of OpusChainMono.opus otherwise than alone")
    with open(chain, "rb") as f:
        put("OpusChainMono.opus", f.read())
    put("OpusChainMono.raw", reference)

def damaged_vorbis_fixtures(tmp, out, put):
    with open(os.path.join(out, "Vorbis.ogg"), "rb") as f:
        vorbis = f.read()
    with open(os.path.join(out, "VorbisMono.ogg"), "rb") as f:
        mono = f.read()
    # The audio page's capture pattern broken: only the header pages are left.
    pages = ogg_pages(vorbis)
    b = bytearray(vorbis)
    b[pages[2][0] + 3] = ord("T")
    no_page = bytes(b)
    # Noise over several pages, every audio packet taken for a header.
    wav = os.path.join(tmp, "noise.wav")
    write_wave_module(wav, 22050, 1, 16, pack_samples(noise_frames(33075, 1, 77), 16))
    noise_path = os.path.join(tmp, "noise.ogg")
    run("oggenc", "-Q", "-q", "0", "--serial", "4242", "-o", noise_path, wav)
    with open(noise_path, "rb") as f:
        noise = f.read()
    pages = ogg_pages(noise)
    if len(pages) < 4:
        raise SystemExit("the noise file has fewer than two audio pages")
    b = bytearray(noise)
    for page in pages[2:]:
        for start in ogg_packet_starts(noise, page):
            b[start] |= 1
    no_packets = ogg_fix_crcs(b)
    # The identification header's channel count (byte 11 of the first packet) set to 147.
    b = bytearray(mono)
    if b[28:35] != b"\x01vorbis" or b[39] != 1:
        raise SystemExit("VorbisMono.ogg does not begin with a mono identification header")
    b[39] = 147
    channels147 = ogg_fix_crcs(b)
    for name, data, want in (("VorbisNoAudioPage.ogg", no_page, "nothing"),
                             ("VorbisNoAudioPackets.ogg", no_packets, "nothing"),
                             ("VorbisChannels147.ogg", channels147, "zeros")):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        decoded = oggdec_raw(path=path)
        silent = len(decoded) > 0 and decoded.count(0) == len(decoded)
        if (want == "nothing" and decoded) or (want == "zeros" and not silent):
            raise SystemExit("oggdec decodes %d bytes from %s" % (len(decoded), name))
        put(name, data)

def low_rate_vorbis_fixtures(tmp, put):
    for rate, frames in ((1, 6), (7, 21)):
        wav = os.path.join(tmp, "rate%d.wav" % rate)
        write_wave_module(wav, 44100, 2, 16, pack_samples(noise_frames(frames, 2, 5 + rate), 16))
        path = os.path.join(tmp, "rate%d.ogg" % rate)
        run("oggenc", "-Q", "-q", "2", "--serial", "4242", "-o", path, wav)
        with open(path, "rb") as f:
            b = bytearray(f.read())
        # The identification header: "\x01vorbis", version, channels, then the rate.
        if b[28:35] != b"\x01vorbis" or struct.unpack("<I", b[40:44])[0] != 44100:
            raise SystemExit("the low-rate file does not begin with a 44100 Hz identification header")
        b[40:44] = struct.pack("<I", rate)
        data = ogg_fix_crcs(b)
        name = "VorbisRate%d" % rate
        changed = os.path.join(tmp, name + ".ogg")
        with open(changed, "wb") as f:
            f.write(data)
        decoded = oggdec_raw(path=changed)
        if len(decoded) != frames * 4 or decoded != oggdec_raw(path=path):
            raise SystemExit("oggdec decodes %s otherwise than the file before the change" % name)
        put(name + ".ogg", data)
        put(name + ".raw", decoded)

def move_and_granule_fixtures(tmp, out, put):
    # Noise near half of full scale, and two tones.
    noise = os.path.join(tmp, "movenoise.wav")
    write_wave_module(noise, 48000, 2, 16, pack_samples([2 * v for v in noise_frames(48000, 2, 91)], 16))
    tone = os.path.join(tmp, "movetone.wav")
    tones = [int(round(0.4 * 32767 * math.sin(2 * math.pi * (440 if c == 0 else 660) * i / 48000)))
             for i in range(48000) for c in range(2)]
    write_wave_module(tone, 48000, 2, 16, pack_samples(tones, 16))
    for src, name in ((noise, "OpusNoise"), (tone, "OpusTone")):
        path = os.path.join(out, name + ".opus")
        run("opusenc", "--quiet", "--serial", "4242", "--bitrate", "96", src, path)
        opusdec_raw(path, os.path.join(out, name + ".raw"))
    granule_max = (1 << 63) - 1
    with open(os.path.join(out, "OpusNoise.opus"), "rb") as f:
        pages = ogg_page_copies(f.read())
    # Pages 0 and 1 hold the headers; the audio pages follow.
    if len(pages) < 4:
        raise SystemExit("OpusNoise.opus has fewer than two audio pages")
    for which, index in (("First", 2), ("Last", len(pages) - 1)):
        changed = [bytearray(p) for p in pages]
        with_granule(changed[index], granule_max)
        put("OpusGranuleMax%s.opus" % which, b"".join(bytes(p) for p in changed))
    granules = [struct.unpack("<q", bytes(p[6:14]))[0] for p in pages]
    shift = granule_max - granules[-1]
    changed = [bytearray(p) for p in pages]
    for index in range(2, len(pages)):
        with_granule(changed[index], granules[index] + shift)
    put("OpusGranuleMaxEnd.opus", b"".join(bytes(p) for p in changed))
    vorbis_noise = os.path.join(tmp, "vorbisnoise.wav")
    write_wave_module(vorbis_noise, 44100, 2, 16, pack_samples(noise_frames(44100, 2, 93), 16))
    vorbis = os.path.join(tmp, "vorbisnoise.ogg")
    run("oggenc", "-Q", "-q", "2", "--serial", "4242", "-o", vorbis, vorbis_noise)
    with open(vorbis, "rb") as f:
        pages = ogg_page_copies(f.read())
    # Page 0 holds the identification header, page 1 the comment and setup headers.
    if len(pages) < 5:
        raise SystemExit("the Vorbis noise file has fewer than three audio pages")
    for which, index in (("First", 2), ("Middle", (2 + len(pages) - 1) // 2), ("Last", len(pages) - 1)):
        changed = [bytearray(p) for p in pages]
        with_granule(changed[index], granule_max)
        put("VorbisGranuleMax%s.ogg" % which, b"".join(bytes(p) for p in changed))
    # A middle audio page that tells a granule position 576 frames (the overlap of a long and a
    # short block) below what its packets reach, the positions still rising, and the same file
    # with that page lost: vorbisfile's seek places the packets of that page and of those after
    # it by the positions. The reference is oggdec's decode from the start.
    middle = (2 + len(pages) - 1) // 2
    changed = [bytearray(p) for p in pages]
    with_granule(changed[middle], struct.unpack("<q", bytes(changed[middle][6:14]))[0] - 576)
    low = b"".join(bytes(p) for p in changed)
    put("VorbisGranuleLowMiddle.ogg", low)
    put("VorbisGranuleLowMiddle.raw", oggdec_raw(data=low))
    put("VorbisPageLost.ogg", b"".join(bytes(p) for i, p in enumerate(pages) if i != middle))

def sung_frames(rate, frames, level):
    # A sung line: eleven harmonics of a note with vibrato, a new note every half second.
    notes = [196.0, 246.94, 220.0, 293.66]
    full = (1 << 15) - 1
    peak = sum(1 / h ** 0.7 for h in range(1, 12))
    out = []
    for i in range(frames):
        t = i / rate
        f = notes[int(t * 2) % len(notes)] * (1 + 0.01 * math.sin(2 * math.pi * 5 * t))
        v = sum(math.sin(2 * math.pi * f * h * t) / h ** 0.7 for h in range(1, 12)) / peak
        out.append(int(round(level * full * v)))
    return out

def opus_audio_modes(data):
    # The coding modes ("silk", "hybrid", "celt") of an Opus file's audio packets, from the
    # configuration in each packet's first byte (0-11 SILK, 12-15 hybrid, 16-31 CELT).
    packets, piece = [], b""
    for at, length, lacing in ogg_pages(data):
        pos = at + 27 + len(lacing)
        for lace in lacing:
            piece += data[pos:pos + lace]
            pos += lace
            if lace < 255:
                packets.append(piece)
                piece = b""
    modes = set()
    for packet in packets[2:]:
        if packet:
            config = packet[0] >> 3
            modes.add("silk" if config < 12 else "hybrid" if config < 16 else "celt")
    return modes

def move_kind_fixtures(tmp, out):
    sung = os.path.join(tmp, "sung.wav")
    write_wave_module(sung, 48000, 1, 16, pack_samples(sung_frames(48000, 48000, 0.9), 16))
    for name, bitrate, mode in (("OpusHybrid", "48", "hybrid"), ("OpusSilk", "12", "silk")):
        path = os.path.join(out, name + ".opus")
        run("opusenc", "--quiet", "--serial", "4242", "--speech", "--bitrate", bitrate, sung, path)
        with open(path, "rb") as f:
            modes = opus_audio_modes(f.read())
        if modes != {mode}:
            raise SystemExit("%s.opus holds %s packets, not %s packets alone" % (name, sorted(modes), mode))
        opusdec_raw(path, os.path.join(out, name + ".raw"))

def decoder_fixtures(out):
    os.makedirs(out, exist_ok=True)
    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    for bits in (8, 16, 24, 32):
        channels = 1 if bits == 8 else 2
        data = pack_samples(sine_frames(8000, channels, 400, 440, 0.7, bits), bits)
        path = os.path.join(out, "Pcm%d.wav" % bits)
        put("Pcm%d.raw" % bits, write_wave_module(path, 8000, channels, bits, data))
    wav, ref = float_wav()
    put("Float32.wav", wav)
    put("Float32.raw", ref)
    wav, ref = rf64_loop_wav()
    put("Rf64Loop.wav", wav)
    put("Rf64Loop.raw", ref)
    with tempfile.TemporaryDirectory() as tmp:
        def sine_wav(name, rate, channels, seconds):
            path = os.path.join(tmp, name)
            frames = int(rate * seconds)
            write_wave_module(path, rate, channels, 16, pack_samples(sine_frames(rate, channels, frames, 440, 0.5, 16), 16))
            return path
        stereo = sine_wav("s.wav", 44100, 2, 0.5)
        mono = sine_wav("m.wav", 22050, 1, 0.3)
        mono48 = sine_wav("m48.wav", 48000, 1, 0.3)
        def ogg(src, name, comments):
            args = ["oggenc", "-Q", "-q", "2", "--serial", "4242", "-o", os.path.join(out, name)]
            for c in comments:
                args += ["-c", c]
            run(*args, src)
        ogg(stereo, "Vorbis.ogg", ["LOOPSTART=4410", "LOOPLENGTH=8820"])
        ogg(mono, "VorbisMono.ogg", ["LOOPSTART=1000"])
        run("oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", os.path.join(out, "Vorbis.raw"),
            os.path.join(out, "Vorbis.ogg"))
        run("oggdec", "-Q", "-R", "-b", "8", "-s", "0", "-o", os.path.join(out, "Vorbis8.raw"),
            os.path.join(out, "Vorbis.ogg"))
        run("oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", os.path.join(out, "VorbisMono.raw"),
            os.path.join(out, "VorbisMono.ogg"))
        def opus(src, name, comments):
            args = ["opusenc", "--quiet", "--serial", "4242", "--bitrate", "64"]
            for c in comments:
                args += ["--comment", c]
            run(*args, src, os.path.join(out, name))
            opusdec_raw(os.path.join(out, name), os.path.join(out, name.replace(".opus", ".raw")))
        opus(stereo, "Opus.opus", ["LOOPSTART=4410"])
        opus(mono48, "OpusMono.opus", [])
        ogg(sine_wav("s1.wav", 44100, 2, 1.0), "VorbisOneSecond.ogg", [])
        run("oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", os.path.join(out, "VorbisOneSecond.raw"),
            os.path.join(out, "VorbisOneSecond.ogg"))
        opus(sine_wav("s1-48.wav", 48000, 2, 1.0), "OpusOneSecond.opus", [])
        for name, data in smpl_loop_fixtures(tmp):
            put(name, data)
        stereo4 = sine_wav("s4.wav", 22050, 2, 4.0)
        first, second = os.path.join(tmp, "first.ogg"), os.path.join(tmp, "second.ogg")
        run("oggenc", "-Q", "-q", "-1", "--serial", "4242", "-o", first, stereo4)
        run("oggenc", "-Q", "-q", "-1", "--serial", "4343", "-o", second, mono)
        with open(os.path.join(out, "VorbisChained.ogg"), "wb") as f:
            for part in (first, second):
                with open(part, "rb") as p:
                    f.write(p.read())
        mono48long = sine_wav("m48long.wav", 48000, 1, 0.5)
        run("opusenc", "--quiet", "--serial", "4242", "--bitrate", "64", "--framesize", "60", mono48long,
            os.path.join(out, "Opus60.opus"))
        opusdec_raw(os.path.join(out, "Opus60.opus"), os.path.join(out, "Opus60.raw"))
        def five_one_wav(name, rate, seconds):
            path = os.path.join(tmp, name)
            frames = int(rate * seconds)
            write_wave_module(path, rate, 6, 16, pack_samples(tone_frames(rate, frames, FIVE_ONE_TONES, 0.3), 16))
            return path
        ogg(five_one_wav("six22.wav", 22050, 0.3), "FiveOne.ogg", [])
        run("oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", os.path.join(out, "FiveOne.raw"),
            os.path.join(out, "FiveOne.ogg"))
        run("opusenc", "--quiet", "--serial", "4242", "--bitrate", "192", five_one_wav("six48.wav", 48000, 0.2),
            os.path.join(out, "FiveOne.opus"))
        opusdec_raw(os.path.join(out, "FiveOne.opus"), os.path.join(out, "FiveOneOpus.raw"))
        opus_bad_granule(tmp, out)
        opus_granule_back(tmp, out)
        chained_fixtures(tmp, put)
        damaged_vorbis_fixtures(tmp, out, put)
        low_rate_vorbis_fixtures(tmp, put)
        move_and_granule_fixtures(tmp, out, put)
        move_kind_fixtures(tmp, out)

def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(top, "tests", "fixtures", "Sounds")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "Ramp.wav"), "wb") as f:
        f.write(ramp_wav())
    with open(os.path.join(out, "Looped_loop.txt"), "wb") as f:
        f.write(b"\xef\xbb\xbf; loop of the ramp\r\nLOOPSTART=441\r\nLOOPLENGTH=2205\r\n")
    decoder_fixtures(os.path.join(top, "tests", "fixtures", "SoundDecoders"))
    return 0

if __name__ == "__main__":
    sys.exit(main())
