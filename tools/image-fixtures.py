#!/usr/bin/env python3
"""Writes the image-file fixtures of the BMP, TGA, raw BGRA, DDS, JPEG and TIFF loaders.

    image-fixtures.py --write DIR      write the fixtures and their references into DIR
    image-fixtures.py --check DIR      write them again elsewhere and compare with DIR
    image-fixtures.py --embed DIR OUT  turn DIR into the C++ fragment OUT (standard library only)
    image-fixtures.py --bench DIR      write the TIFF files of the loading benchmark into DIR

DIR (tests/fixtures/images in the repository, committed) receives one file per fixture, the
reference pixels of each fixture that must load (NAME.pix, and NAME.pal for a palette,
NAME.dec for the decoded pixels of block-compressed data) and manifest.json, which says for
every fixture what the loader table must make of it: the image record and its pixels, "not
this format" (-1, nothing logged), or "malformed" (-1 and one log line).

The files are written here from the formats' descriptions. The references come from an
independent decoder: Pillow for BMP, TGA, JPEG and TIFF; for DDS the block decoders of
tools/blockcodec_reference.py (checked here against Pillow's BC7 decoder) and, for the
uncompressed layouts the loader keeps as they are, the file's own bytes. Where the loader's
format differs from what Pillow hands out, the reference is derived from Pillow's pixels by
the loader's rule, named at the fixture: 16-bit 555/565 keep the file's values (Pillow's
8-bit channels map back to them one to one), a 32-bit BMP takes its fourth byte as alpha
(opaque when that byte is 0 in every pixel), bit-field BMPs with an alpha mask keep their
pixels as stored, padding bytes that no channel uses keep the file's value, CMYK JPEGs are
turned into RGB as B = c2 x c3 / 255 from the codec's output, and TIFF alpha is handed out
straight, as Pillow divides associated alpha out (v x 255 / a). 16-bit TIFFs with associated
alpha take as reference the straight colours they are made from, within 1 (Pillow divides
their samples' high bytes, which at low alpha keeps only a few levels).
JPEG files cut short and TIFF files of the JPEG and Deflate codecs (written by libtiff's
tiffcp) take their references from the codecs' own programs: libjpeg-turbo's djpeg, which
ends cut data as the loader does, and libtiff's tiff2rgba.
"""
import argparse
import filecmp
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

LOADS, NOT_THIS, MALFORMED, GDI = "loads", "not-this-format", "malformed", "gdi"


class Fixture:
    def __init__(self, name, ext, data, expect, loader, **ref):
        self.name, self.ext, self.data, self.expect, self.loader = name, ext, data, expect, loader
        self.ref = ref  # format fields, size, pitch, pixels, palette, decoded, ...


# ---------------------------------------------------------------- formats of the records

def fmt(depth, bpp, masks=(0, 0, 0, 0), channels=0, bits=0, flt=0, kind=0, max_pal=0):
    return {"depth": depth, "bpp": bpp, "masks": list(masks), "channels": channels, "bits": bits, "float": flt,
            "kind": kind, "maxPal": max_pal}


ARGB8 = fmt(32, 4, (0xFF0000, 0xFF00, 0xFF, 0xFF000000))
XRGB8 = fmt(32, 4, (0xFF0000, 0xFF00, 0xFF, 0))
RGB24 = fmt(24, 3, (0xFF0000, 0xFF00, 0xFF, 0))
GRAY8 = fmt(8, 1, (0xFF0000, 0xFF00, 0xFF, 0), max_pal=255)
RGB565 = fmt(16, 2, (0xF800, 0x07E0, 0x001F, 0))
RGB555 = fmt(16, 2, (0x7C00, 0x03E0, 0x001F, 0))
RED_TOP = fmt(32, 4, (0xFF000000, 0xFF0000, 0xFF00, 0))


def pal8(max_pal, alpha=False):
    return fmt(8, 1, (0xFF0000, 0xFF00, 0xFF, 0xFF000000 if alpha else 0), max_pal=max_pal)


def palette_bytes(entries):
    """Entries (r, g, b, a) as the 1024-byte {B, G, R, A} table."""
    out = bytearray(1024)
    for i, (r, g, b, a) in enumerate(entries):
        out[4 * i:4 * i + 4] = bytes((b, g, r, a))
    return bytes(out)


def sample(x, y, c, salt=0):
    """A deterministic 8-bit sample that reaches both ends of the range."""
    v = (x * 37 + y * 91 + c * 53 + salt * 17 + (x * y) % 7) % 256
    if (x + y + c) % 11 == 0:
        v = 255
    if (x + 2 * y + c) % 13 == 0:
        v = 0
    return v


def pillow(data):
    from PIL import Image
    im = Image.open(io.BytesIO(data))
    im.load()
    return im


def bgr_from(im):
    rgb = im.convert("RGB")
    return bytes(v for (r, g, b) in rgb.getdata() for v in (b, g, r))


def bgra_from(im):
    rgba = im.convert("RGBA")
    return bytes(v for (r, g, b, a) in rgba.getdata() for v in (b, g, r, a))


def to5(v):
    return (v * 31 + 127) // 255


def to6(v):
    return (v * 63 + 127) // 255


def widened_back(v, bits):
    """Pillow's 8-bit value of a channel of `bits` bits, mapped back to the file's value: both
    widenings (by repeated bits and by v x 255 / max) map back alike."""
    n = to5(v) if bits == 5 else to6(v)
    top = (1 << bits) - 1
    assert v in ((n << (8 - bits)) | (n >> (2 * bits - 8)), n * 255 // top, (n * 255 + top // 2) // top), (v, bits)
    return n


# ---------------------------------------------------------------- BMP

def bmp_rows(width, height, bits, pixel):
    """File rows (bottom-up order handled by the caller) of packed pixels, padded to 4 bytes."""
    rows = []
    for y in range(height):
        out = bytearray()
        if bits < 8:
            per = 8 // bits
            for x0 in range(0, width, per):
                byte = 0
                for k, x in enumerate(range(x0, min(x0 + per, width))):
                    byte |= pixel(x, y) << (8 - bits * (k + 1))
                out.append(byte)
        else:
            for x in range(width):
                out += pixel(x, y)
        out += bytes(-len(out) % 4)
        rows.append(bytes(out))
    return rows


def bmp_file(width, height, bits, data, palette=(), compression=0, masks=None, header=40, clr_used=0,
             top_down=False, offset=None, core_palette=False):
    if palette and len(palette) < (1 << bits) and not clr_used and header != 12:
        clr_used = len(palette)  # a short colour table says how long it is
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
        table = b"".join(bytes((b, g, r)) for (r, g, b) in palette)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits, compression,
                           len(data), 2835, 2835, clr_used, 0)
        if header >= 52:
            m = list(masks or (0, 0, 0)) + [0]
            info += struct.pack("<IIII", *m[:4]) if header >= 56 else struct.pack("<III", *m[:3])
        if header >= 108:
            info += struct.pack("<I", 0x73524742) + bytes(36) + bytes(12)
        if header >= 124:
            info += bytes(16)
        info += bytes(header - len(info))
        if header == 40 and masks is not None:
            info += b"".join(struct.pack("<I", m) for m in masks)
        table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    head = info + table
    if offset is None:
        offset = 14 + len(head)
    body = head + bytes(max(0, offset - 14 - len(head))) + data
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body


def bmp_palette(n, salt=0):
    return [((i * 53 + salt) & 255, (i * 97 + 11) & 255, (255 - i * 29) & 255) for i in range(n)]


def bmp_palette_ref(palette, count):
    return palette_bytes([p + (0,) for p in palette[:count]])


def bmp_indexed(name, width, height, bits, top_down=False, clr_used=0, header=40, colours=None):
    n = colours or (1 << bits)
    palette = bmp_palette(n if header == 12 or not clr_used else clr_used, salt=bits)
    count = len(palette)

    def index(x, y):
        return (x * 7 + y * 3 + (x * y) % 5) % count

    rows = bmp_rows(width, height, bits, (lambda x, y: bytes((index(x, y),))) if bits == 8 else index)
    data = b"".join(rows if top_down else rows[::-1])
    file = bmp_file(width, height, bits, data, palette, header=header, clr_used=clr_used, top_down=top_down)
    im = pillow(file)
    assert im.mode == "P", (name, im.mode)
    pixels = bytes(im.getdata())
    assert pixels == bytes(index(x, y) for y in range(height) for x in range(width))
    pal = im.getpalette()
    entries = [tuple(pal[3 * i:3 * i + 3]) for i in range(count)]
    pitch = (width + 3) & ~3
    return Fixture(name, "bmp", file, LOADS, "bmp", format=pal8(15 if bits < 8 else 255), width=width, height=height,
                   pitch=pitch, pixels=pixels, palette=bmp_palette_ref(entries, count))


def bmp_direct(name, width, height, bits, compression=0, masks=None, top_down=False, header=40, expect=LOADS,
               no_alpha=False):
    """16-, 24- and 32-bit files; the pixel bytes run through `encode`. no_alpha: a 32-bit
    file whose fourth byte is 0 in every pixel."""
    def raw(x, y):
        r, g, b, a = (sample(x, y, c, bits) for c in range(4))
        if no_alpha:
            a = 0
        if bits == 24:
            return bytes((b, g, r))
        if bits == 32:
            if masks == (0xFF000000, 0xFF0000, 0xFF00):
                return struct.pack("<I", r << 24 | g << 16 | b << 8 | a)
            if masks == (0xFF, 0xFF00, 0xFF0000, 0xFF000000):
                return struct.pack("<I", a << 24 | b << 16 | g << 8 | r)
            return bytes((b, g, r, a))
        if masks == (0xF800, 0x07E0, 0x001F):
            return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
        if masks == (0x0F00, 0x00F0, 0x000F):
            return struct.pack("<H", (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4)
        return struct.pack("<H", (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)

    rows = bmp_rows(width, height, bits, raw)
    data = b"".join(rows if top_down else rows[::-1])
    file = bmp_file(width, height, bits, data, compression=compression, masks=masks, top_down=top_down,
                    header=header)
    row_bytes = len(rows[0])
    if expect == GDI:
        # GDI hands out RGB24: the reference is Pillow's colours, or the channels widened
        # by repeating their bits where Pillow has no decoder for the layout.
        if masks == (0x0F00, 0x00F0, 0x000F):
            pixels = bytes(v for y in range(height) for x in range(width)
                           for v in (lambda p: ((p & 15) * 17, (p >> 4 & 15) * 17, (p >> 8 & 15) * 17))(
                               struct.unpack("<H", raw(x, y))[0]))
        else:
            pixels = bgr_from(pillow(file))
        return Fixture(name, "bmp", file, GDI, "bmp", format=RGB24, width=width, height=height,
                       pitch=(width * 3 + 3) & ~3, pixels=pixels)
    im = pillow(file).convert("RGB")
    out = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b = im.getpixel((x, y))
            stored = raw(x, y)
            if bits == 24:
                out += bytes((b, g, r))
            elif bits == 32 and masks == (0xFF000000, 0xFF0000, 0xFF00):
                out += bytes((stored[0], b, g, r))  # the unused low byte as stored
            elif bits == 32 and no_alpha and masks is None:
                out += bytes((b, g, r, 255))  # no pixel uses the fourth byte: opaque
            elif bits == 32:
                out += bytes((b, g, r, stored[3]))  # the fourth byte as stored (alpha or unused)
            elif masks == (0xF800, 0x07E0, 0x001F):
                out += struct.pack("<H", widened_back(r, 5) << 11 | widened_back(g, 6) << 5 | widened_back(b, 5))
            else:
                top = struct.unpack("<H", stored)[0] & 0x8000  # the unused bit as stored
                out += struct.pack("<H", top | widened_back(r, 5) << 10 | widened_back(g, 5) << 5 |
                                   widened_back(b, 5))
    if bits == 24:
        layout = RGB24
    elif bits == 32:
        layout = {None: ARGB8, (0xFF0000, 0xFF00, 0xFF): XRGB8, (0xFF000000, 0xFF0000, 0xFF00): RED_TOP}[masks]
    else:
        layout = RGB565 if masks == (0xF800, 0x07E0, 0x001F) else RGB555
    return Fixture(name, "bmp", file, LOADS, "bmp", format=layout, width=width, height=height, pitch=row_bytes,
                   pixels=bytes(out))


def bmp_alpha_bitfields(name, width, height, bits, masks, header, pillow_header=None):
    """A bit-field file with an alpha mask in its header (56 bytes and more): the loader keeps
    the pixels as stored, in the layout of the four masks. Pillow checks the stored values
    where it reads the layout (32 bits), or the colour channels where it reads them without
    alpha (555); pillow_header names a header Pillow reads when it does not read this one."""
    def value(x, y):
        r, g, b, a = (sample(x, y, c, bits + 1) for c in range(4))
        v = 0
        for m, c in zip(masks, (r, g, b, a)):
            width_bits = bin(m).count("1")
            shift = (m & -m).bit_length() - 1
            v |= (c >> (8 - width_bits)) << shift
        return v

    def raw(x, y):
        return struct.pack("<I" if bits == 32 else "<H", value(x, y))

    rows = bmp_rows(width, height, bits, raw)
    data = b"".join(rows[::-1])
    file = bmp_file(width, height, bits, data, compression=3, masks=masks, header=header)
    stored = b"".join(raw(x, y) for y in range(height) for x in range(width))
    check = bmp_file(width, height, bits, data, compression=3, masks=masks, header=pillow_header or header)
    if bits == 32 and masks in ((0xFF0000, 0xFF00, 0xFF, 0xFF000000), (0xFF, 0xFF00, 0xFF0000, 0xFF000000)):
        im = pillow(check)
        assert im.mode == "RGBA", im.mode
        got = bytearray()
        for r, g, b, a in im.getdata():
            v = 0
            for m, c in zip(masks, (r, g, b, a)):
                v |= c << ((m & -m).bit_length() - 1)
            got += struct.pack("<I", v)
        assert bytes(got) == stored, name
    elif masks[:3] == (0x7C00, 0x03E0, 0x001F):
        # Pillow reads the three colour masks of a 40-byte header and no alpha.
        rgb = pillow(bmp_file(width, height, bits, data, compression=3, masks=masks[:3])).convert("RGB")
        for y in range(height):
            for x in range(width):
                r, g, b = rgb.getpixel((x, y))
                v = value(x, y)
                assert (v >> 10 & 31, v >> 5 & 31, v & 31) == (widened_back(r, 5), widened_back(g, 5),
                                                                 widened_back(b, 5)), name
    layout = fmt(bits, bits // 8, masks)
    return Fixture(name, "bmp", file, LOADS, "bmp", format=layout, width=width, height=height, pitch=len(rows[0]),
                   pixels=stored)


def rle_rows(stream, width, height, rle4):
    """The BMP format's reading of RLE codes: rows top-down, writes outside the image dropped,
    pixels not written 0."""
    rows = [[0] * width for _ in range(height)]
    x = row = pos = 0

    def put(v):
        nonlocal x
        if 0 <= x < width and row < height:
            rows[height - 1 - row][x] = v
        x += 1

    while row < height and pos + 2 <= len(stream):
        n, v = stream[pos], stream[pos + 1]
        pos += 2
        if n:
            for i in range(n):
                put((v >> 4 if i % 2 == 0 else v & 15) if rle4 else v)
        elif v == 0:
            x, row = 0, row + 1
        elif v == 1:
            break
        elif v == 2:
            x, row = x + stream[pos], row + stream[pos + 1]
            pos += 2
        else:
            count = (v + 1) // 2 if rle4 else v
            body = stream[pos:pos + count]
            for i in range(v):
                put((body[i // 2] >> 4 if i % 2 == 0 else body[i // 2] & 15) if rle4 else body[i])
            pos += count + (count & 1)
    return rows


def bmp_rle(name, width, height, rle4, stream, palette_size, pillow_reads_otherwise=False):
    """An RLE file from explicit codes. The reference is Pillow's decode; Pillow reads delta
    escapes and an end of bitmap before the last row otherwise than the format describes, so
    files with those (pillow_reads_otherwise) take the format's reading (rle_rows)."""
    palette = bmp_palette(palette_size, salt=7)
    bits = 4 if rle4 else 8
    file = bmp_file(width, height, bits, bytes(stream), palette, compression=2 if rle4 else 1)
    own = bytes(v for row in rle_rows(bytes(stream), width, height, rle4) for v in row)
    if pillow_reads_otherwise:
        pixels = own
    else:
        im = pillow(file)
        assert im.mode == "P", im.mode
        pixels = bytes(im.getdata())
        assert pixels == own, name
    pitch = (width + 3) & ~3
    return Fixture(name, "bmp", file, LOADS, "bmp", format=pal8(255), width=width, height=height, pitch=pitch,
                   pixels=pixels, palette=bmp_palette_ref(palette, palette_size))


def bmp_fixtures():
    f = []
    for bits, w in ((1, 13), (4, 5), (8, 7)):
        f.append(bmp_indexed("bmp_pal%d" % bits, w, 5, bits))
        f.append(bmp_indexed("bmp_pal%d_topdown" % bits, w, 4, bits, top_down=True))
    f.append(bmp_indexed("bmp_pal4_short_palette", 9, 3, 4, clr_used=6))
    f.append(bmp_indexed("bmp_pal8_short_palette", 6, 3, 8, clr_used=20))
    f.append(bmp_indexed("bmp_pal8_v4_header", 5, 3, 8, header=108))
    f.append(bmp_indexed("bmp_pal8_v5_header", 6, 4, 8, header=124))
    f.append(bmp_indexed("bmp_pal8_core_header", 7, 3, 8, header=12))
    f.append(bmp_indexed("bmp_pal1_core_header", 9, 2, 1, header=12))
    f.append(bmp_direct("bmp_rgb24_w3", 3, 4, 24))
    f.append(bmp_direct("bmp_rgb24_topdown", 5, 3, 24, top_down=True))
    f.append(bmp_direct("bmp_rgb24_v5_header", 4, 3, 24, header=124))
    f.append(bmp_direct("bmp_rgb32_alpha", 4, 3, 32))
    f.append(bmp_direct("bmp_rgb32_fourth_byte_zero", 5, 3, 32, no_alpha=True))
    f.append(bmp_direct("bmp_rgb555", 3, 3, 16))
    f.append(bmp_direct("bmp_bitfields_565", 5, 3, 16, 3, (0xF800, 0x07E0, 0x001F)))
    f.append(bmp_direct("bmp_bitfields_555", 3, 2, 16, 3, (0x7C00, 0x03E0, 0x001F)))
    f.append(bmp_direct("bmp_bitfields_565_v4_header", 4, 2, 16, 3, (0xF800, 0x07E0, 0x001F), header=108))
    f.append(bmp_direct("bmp_bitfields_xrgb", 3, 3, 32, 3, (0xFF0000, 0xFF00, 0xFF)))
    f.append(bmp_direct("bmp_bitfields_red_on_top", 3, 2, 32, 3, (0xFF000000, 0xFF0000, 0xFF00), top_down=True))
    f.append(bmp_direct("bmp_gdi_bitfields_4444", 5, 3, 16, 3, (0x0F00, 0x00F0, 0x000F), expect=GDI))
    # Alpha masks in V3, V4 and V5 headers: the pixels keep their layout, alpha included.
    f.append(bmp_alpha_bitfields("bmp_bitfields_argb_v5", 4, 3, 32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 124))
    f.append(bmp_alpha_bitfields("bmp_bitfields_argb_v3", 3, 2, 32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 56,
                                 pillow_header=124))
    f.append(bmp_alpha_bitfields("bmp_bitfields_rgba_v5", 3, 3, 32, (0xFF, 0xFF00, 0xFF0000, 0xFF000000), 124))
    f.append(bmp_alpha_bitfields("bmp_bitfields_1555_v4", 5, 2, 16, (0x7C00, 0x03E0, 0x001F, 0x8000), 108))
    f.append(bmp_alpha_bitfields("bmp_bitfields_4444_v5", 3, 2, 16, (0x0F00, 0x00F0, 0x000F, 0xF000), 124))
    # An alpha mask that shares bits with green is left out: the file loads as it does
    # without one (XRGB8, the fourth byte unused).
    xrgb = bmp_direct("x", 3, 2, 32, 3, (0xFF0000, 0xFF00, 0xFF))
    f.append(Fixture("bmp_bitfields_xrgb_v5_overlapping_alpha", "bmp",
                     bmp_file(3, 2, 32, xrgb.data[14 + 40 + 12:], compression=3,
                              masks=(0xFF0000, 0xFF00, 0xFF, 0x00FF00), header=124), LOADS, "bmp", **xrgb.ref))
    # RLE8: runs, an odd absolute run (padded), end of line, a last row without end of bitmap.
    f.append(bmp_rle("bmp_rle8", 8, 3, False, [
        3, 1, 0, 3, 4, 5, 6, 0, 2, 2, 0, 0,  # 1 1 1 4 5 6 2 2
        8, 7, 0, 0,                          # 7 x 8
        2, 3, 0, 5, 1, 2, 3, 4, 5, 0, 1, 6], 9))
    # A delta (2 right, 1 up), a run past the row's end, and end of bitmap with rows left.
    f.append(bmp_rle("bmp_rle8_delta", 8, 4, False, [
        3, 1, 0, 3, 4, 5, 6, 0, 2, 2, 0, 0,
        0, 2, 2, 1, 2, 7,
        8, 3, 0, 1], 9, pillow_reads_otherwise=True))
    # Runs past the last row and a delta out of the image: nothing is written there.
    f.append(bmp_rle("bmp_rle8_outside", 4, 2, False, [
        2, 5, 0, 2, 9, 0, 3, 6, 0, 0, 0, 0, 4, 4, 1, 0, 0, 2, 1, 3, 1, 0, 1], 7, pillow_reads_otherwise=True))
    # RLE4: runs alternate the two nibbles; absolute runs take two pixels a byte. Pillow reads
    # odd absolute runs otherwise (their bytes padded to an even count) and deltas too.
    f.append(bmp_rle("bmp_rle4", 7, 3, True, [
        3, 0x12, 0, 4, 0x34, 0x56, 0, 0,     # 1 2 1 3 4 5 6
        7, 0x56, 0, 0,                       # 5 6 5 6 5 6 5
        0, 6, 0x89, 0xAB, 0xCD, 0, 1, 0xEE, 0, 1], 16))
    # RLE8 with a colour table of 12 entries: runs, absolute runs (one padded), an end of
    # line on every row and an end of bitmap.
    f.append(bmp_rle("bmp_rle8_short_palette", 9, 4, False, [
        4, 1, 0, 5, 2, 3, 4, 5, 6, 0, 0, 0,  # 1 1 1 1 2 3 4 5 6
        9, 7, 0, 0,                          # 7 x 9
        0, 3, 8, 9, 10, 0, 6, 11, 0, 0,      # 8 9 10 11 11 11 11 11 11
        2, 0, 3, 5, 0, 4, 1, 2, 3, 4, 0, 0, 0, 1], 12))
    f.append(bmp_rle("bmp_rle4_odd_runs_delta", 7, 3, True, [
        0, 5, 0x89, 0xAB, 0xC0, 0, 2, 0x11, 0, 0,
        0, 2, 1, 1, 3, 0x67, 0, 3, 0x9A, 0xB0, 0, 1], 16, pillow_reads_otherwise=True))

    # Files that are not BMP, and BMP files that cannot be loaded.
    good = bmp_indexed("x", 7, 5, 8).data
    rle = bmp_file(8, 4, 8, bytes([3, 1, 0, 3, 4, 5, 6, 0, 2, 2, 0, 0, 4, 4]), bmp_palette(9), compression=1)
    f.append(Fixture("bmp_not_bmp", "bmp", b"BX" + good[2:], NOT_THIS, "bmp"))
    f.append(Fixture("bmp_bad_truncated_pixels", "bmp", good[:-9], MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_truncated_header", "bmp", good[:30], MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_truncated_palette", "bmp", good[:54 + 100], MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_offset_past_end", "bmp", good[:10] + struct.pack("<I", len(good) + 100) + good[14:],
                     MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_rle8_cut", "bmp", rle, MALFORMED, "bmp"))
    # Absolute runs that ask for more bytes than the data has left: far more, and one more.
    pal9, pal16 = bmp_palette(9), bmp_palette(16)
    for name, rle4, stream in (("bmp_bad_rle8_run_past_data", False, [2, 5, 0, 0, 0, 40, 1, 2, 3, 4]),
                               ("bmp_bad_rle8_run_one_byte_short", False, [2, 5, 0, 0, 0, 6, 1, 2, 3, 4, 5]),
                               ("bmp_bad_rle4_run_past_data", True, [0, 60, 0x12, 0x34]),
                               ("bmp_bad_rle4_run_one_byte_short", True, [4, 0x12, 0, 0, 0, 12, 1, 2, 3, 4, 5])):
        f.append(Fixture(name, "bmp", bmp_file(8, 4, 4 if rle4 else 8, bytes(stream), pal16 if rle4 else pal9,
                                               compression=2 if rle4 else 1), MALFORMED, "bmp"))
    # Absolute runs whose bytes read as codes (end of bitmap; end of line, then end of
    # bitmap), in data that ends after the run, rows left and no end of bitmap: cut short, as
    # Pillow finds too. Read as codes, the run's bytes would end the bitmap in time.
    for name, rle4, stream in (("bmp_bad_rle8_codes_in_run_cut", False, [0, 4, 0, 1, 0, 1]),
                               ("bmp_bad_rle4_codes_in_run_cut", True, [0, 8, 0, 0, 0, 1])):
        file = bmp_file(8, 4, 4 if rle4 else 8, bytes(stream), pal16 if rle4 else pal9, compression=2 if rle4 else 1)
        try:
            pillow(file)
            raise AssertionError(name + ": Pillow loads it")
        except ValueError:
            pass
        f.append(Fixture(name, "bmp", file, MALFORMED, "bmp"))
    # RLE4 data of 30 bytes for 366,314 x 1,648 pixels, ending without end-of-bitmap: refused
    # before an image of 600 MB is made.
    huge = bytes([255, 0x12, 255, 0x34, 0, 0, 0, 2, 200, 100, 0, 4, 0x56, 0x78, 0, 0] + [16, 0x9A] * 7)
    f.append(Fixture("bmp_bad_rle4_huge_short", "bmp", bmp_file(366314, 1648, 4, huge, pal16, compression=2),
                     MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_huge", "bmp", bmp_file(100000, 100000, 24, bytes(64)), MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_negative_width", "bmp", bmp_file(-4, 4, 24, bytes(64)), MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_header_size", "bmp", bmp_file(2, 2, 24, bytes(16), header=40)[:14] +
                     struct.pack("<I", 20) + bytes(40), MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_bit_count", "bmp", bmp_file(2, 2, 3, bytes(16)), MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_rle_bit_count", "bmp", bmp_file(2, 2, 24, bytes(16), compression=1), MALFORMED, "bmp"))
    f.append(Fixture("bmp_bad_jpeg_inside", "bmp", bmp_file(2, 2, 0, bytes(16), compression=4), MALFORMED, "bmp"))
    return f


# ---------------------------------------------------------------- TGA and BGRA

TGA_FOOTER = struct.pack("<II", 0, 0) + b"TRUEVISION-XFILE.\0"


def tga_file(width, height, kind, depth, descriptor, body, cmap=None, cmap_first=0, cmap_bits=0, image_id=b"",
             footer=False, extension=None, origin=(0, 0)):
    cmap_data = b"" if cmap is None else cmap
    cmap_len = 0 if cmap is None else len(cmap) // ((cmap_bits + 7) // 8)
    head = struct.pack("<BBBHHBHHHHBB", len(image_id), 1 if cmap is not None else 0, kind, cmap_first, cmap_len,
                       cmap_bits, origin[0], origin[1], width, height, depth, descriptor)
    out = head + image_id + cmap_data + body
    if extension is not None:
        ext_at = len(out)
        out += extension
        out += struct.pack("<II", ext_at, 0) + b"TRUEVISION-XFILE.\0"
    elif footer:
        out += TGA_FOOTER
    return out


def tga_pixel(x, y, depth, salt):
    r, g, b, a = (sample(x, y, c, salt) for c in range(4))
    if depth == 16:
        return struct.pack("<H", (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    if depth == 24:
        return bytes((b, g, r))
    return bytes((b, g, r, a))


def tga_rle(values, unit, runs=True):
    """Packets: runs of equal values (up to 128), raw packets for the rest."""
    out = bytearray()
    i = 0
    while i < len(values):
        j = i
        while runs and j + 1 < len(values) and values[j + 1] == values[i] and j - i < 127:
            j += 1
        if j > i:
            out.append(0x80 | (j - i))
            out += values[i]
            i = j + 1
            continue
        k = i
        while k + 1 < len(values) and k - i < 127 and not (runs and values[k + 1] == values[k]):
            k += 1
        out.append(k - i)
        for v in values[i:k + 1]:
            out += v
        i = k + 1
    return bytes(out)


def tga_reference(name, file, width, height, depth, values_top_down, pillow_reads_otherwise=False):
    """Pillow's pixels in the loader's layout; 16-bit values keep the file's attribute bit.
    Pillow has no reading of 32-bit colour maps, of maps past entry 255 or of a colour map in
    a true-colour file:
    those files take the format's own reading (the stored values, the loader's layout)."""
    if pillow_reads_otherwise:
        return Fixture(name, "tga", file, LOADS, "tga", format=ARGB8 if depth == 32 else RGB24, width=width,
                       height=height, pitch=width * depth // 8,
                       pixels=b"".join(v for row in values_top_down for v in row))
    im = pillow(file)
    if depth == 32:
        pixels = bgra_from(im)
        layout = ARGB8
    elif depth == 24:
        pixels = bgr_from(im)
        layout = RGB24
    else:
        rgb = im.convert("RGB")
        out = bytearray()
        for y in range(height):
            for x in range(width):
                r, g, b = rgb.getpixel((x, y))
                top = struct.unpack("<H", values_top_down[y][x])[0] & 0x8000
                out += struct.pack("<H", top | widened_back(r, 5) << 10 | widened_back(g, 5) << 5 | widened_back(b, 5))
        pixels = bytes(out)
        layout = RGB555
    return Fixture(name, "tga", file, LOADS, "tga", format=layout, width=width, height=height,
                   pitch=width * depth // 8, pixels=pixels)


def tga_truecolour(name, width, height, depth, orientation=0x20, rle=False, pillow_reads_otherwise=False, **extra):
    salt = depth + orientation
    grid = [[tga_pixel(x if not (x * y) % 3 else 0, y, depth, salt) for x in range(width)] for y in range(height)]
    stored = grid if orientation & 0x20 else grid[::-1]
    if orientation & 0x10:
        stored = [row[::-1] for row in stored]
    values = [v for row in stored for v in row]
    body = tga_rle(values, depth // 8) if rle else b"".join(values)
    file = tga_file(width, height, 10 if rle else 2, depth, orientation | (8 if depth == 32 else 0), body, **extra)
    return tga_reference(name, file, width, height, depth, grid, pillow_reads_otherwise)


def tga_mapped(name, width, height, cmap_bits, first=0, rle=False, entries=20, **extra):
    own = cmap_bits == 32
    unit = cmap_bits // 8
    cmap = b"".join(tga_pixel(i, 3, cmap_bits, 5) for i in range(entries))
    index = [[first + (x * 5 + y * 3) % entries for x in range(width)] for y in range(height)]
    stored = index[::-1]
    values = [bytes((v,)) for row in stored for v in row]
    body = tga_rle(values, 1) if rle else b"".join(values)
    file = tga_file(width, height, 9 if rle else 1, 8, 0, body, cmap=cmap, cmap_first=first, cmap_bits=cmap_bits,
                    **extra)
    grid = [[cmap[(v - first) * unit:(v - first + 1) * unit] for v in row] for row in index]
    return tga_reference(name, file, width, height, cmap_bits, grid, pillow_reads_otherwise=own)


def bgra_file(width, height, sixteen, pixel):
    layout = 0x10101010 if sixteen else 0x08080808
    out = b"BGRA" + struct.pack("<Iii", layout, width, height)
    for y in range(height):
        for x in range(width):
            v = pixel(x, y)
            out += struct.pack("<HHHH", *v) if sixteen else bytes(v)
    return out


def tga_bgra_fixtures():
    f = []
    for depth in (16, 24, 32):
        f.append(tga_truecolour("tga_type2_%d" % depth, 5, 4, depth, orientation=0))
        f.append(tga_truecolour("tga_type10_%d" % depth, 9, 5, depth, orientation=0, rle=True))
    for orientation, label in ((0x00, "bottom_left"), (0x10, "bottom_right"), (0x20, "top_left"),
                               (0x30, "top_right")):
        f.append(tga_truecolour("tga_orientation_" + label, 4, 3, 24, orientation=orientation))
    f.append(tga_truecolour("tga_rle_right_to_left", 6, 3, 32, orientation=0x30, rle=True))
    f.append(tga_mapped("tga_type1_map24", 5, 4, 24))
    f.append(tga_mapped("tga_type1_map32", 4, 4, 32))
    f.append(tga_mapped("tga_type1_map16_first3", 6, 3, 16, first=3))
    f.append(tga_mapped("tga_type9_map24", 7, 5, 24, rle=True))
    f.append(tga_mapped("tga_type9_no_footer_last_packet", 3, 2, 24, rle=True, entries=4))
    f.append(tga_truecolour("tga_image_id", 3, 3, 24, image_id=b"Morvane fixture"))
    f.append(tga_truecolour("tga_footer", 4, 2, 24, rle=True, footer=True))
    f.append(tga_truecolour("tga_footer_extension", 4, 2, 32, rle=True, extension=bytes(495)))
    # Pillow takes a colour map in a true-colour file for a palette image.
    f.append(tga_truecolour("tga_truecolour_with_map", 3, 2, 24, cmap=bytes(range(30)), cmap_bits=24,
                            pillow_reads_otherwise=True))
    # A map whose entries run past the 256 the table holds (first 250, 10 entries): the
    # indices in use stay below 256. Pillow refuses such a map.
    cmap = b"".join(tga_pixel(i, 1, 24, 2) for i in range(10))
    idx = bytes(250 + (x + y) % 6 for y in range(2) for x in range(4))
    file = tga_file(4, 2, 1, 8, 0x20, idx, cmap=cmap, cmap_first=250, cmap_bits=24)
    grid = [[cmap[(v - 250) * 3:(v - 249) * 3] for v in idx[4 * y:4 * y + 4]] for y in range(2)]
    f.append(tga_reference("tga_map_past_256", file, 4, 2, 24, grid, pillow_reads_otherwise=True))
    # The same with 32-bit entries, whose table rows fill the table to its end: entries past
    # 255 would land outside it.
    cmap = b"".join(tga_pixel(i, 1, 32, 4) for i in range(10))
    file = tga_file(4, 2, 1, 8, 0x20, idx, cmap=cmap, cmap_first=250, cmap_bits=32)
    grid = [[cmap[(v - 250) * 4:(v - 249) * 4] for v in idx[4 * y:4 * y + 4]] for y in range(2)]
    f.append(tga_reference("tga_map_past_256_32", file, 4, 2, 32, grid, pillow_reads_otherwise=True))
    # Maps of 300 entries from entry 0: entries 256-299 are read and dropped, and the
    # indices 0-43 keep their own entries. Pillow reads the file with the first 256 entries.
    idx = bytes((0, 1, 43, 44, 128, 200, 254, 255)[(x + 3 * y) % 8] for y in range(3) for x in range(5))
    for bits in (24, 32):
        cmap = b"".join(tga_pixel(i % 97, i // 97, bits, 6) for i in range(300))
        unit = bits // 8
        file = tga_file(5, 3, 1, 8, 0x20, idx, cmap=cmap, cmap_bits=bits)
        grid = [[cmap[v * unit:(v + 1) * unit] for v in idx[5 * y:5 * y + 5]] for y in range(3)]
        fx = tga_reference("tga_map_300_entries_%d" % bits, file, 5, 3, bits, grid, pillow_reads_otherwise=True)
        if bits == 24:
            cut = tga_reference("x", tga_file(5, 3, 1, 8, 0x20, idx, cmap=cmap[:256 * unit], cmap_bits=bits), 5, 3,
                                bits, grid)
            assert cut.ref["pixels"] == fx.ref["pixels"]
        f.append(fx)

    good = tga_truecolour("x", 6, 4, 24, orientation=0x20, rle=True).data
    raw = tga_truecolour("x", 6, 4, 24).data
    f.append(Fixture("tga_not_grey_type3", "tga", tga_file(2, 2, 3, 8, 0x20, bytes(4)), NOT_THIS, "tga"))
    f.append(Fixture("tga_not_y_origin_480", "tga", tga_file(2, 2, 2, 24, 0x20, bytes(12), origin=(0, 480)),
                     NOT_THIS, "tga"))
    # A top-down file whose Y origin is its height, as some writers make them.
    f.append(Fixture("tga_not_y_origin_height", "tga", tga_file(2, 3, 2, 24, 0x20, bytes(18), origin=(0, 3)),
                     NOT_THIS, "tga"))
    f.append(Fixture("tga_not_depth8", "tga", tga_file(2, 2, 2, 8, 0x20, bytes(4)), NOT_THIS, "tga"))
    f.append(Fixture("tga_bad_rle_cut", "tga", good[:-7], MALFORMED, "tga"))
    f.append(Fixture("tga_bad_raw_cut", "tga", raw[:-5], MALFORMED, "tga"))
    f.append(Fixture("tga_bad_index16", "tga", tga_file(2, 2, 1, 16, 0x20, bytes(8), cmap=bytes(6), cmap_bits=24),
                     MALFORMED, "tga"))
    f.append(Fixture("tga_bad_map_cut", "tga", tga_file(2, 2, 1, 8, 0x20, b"", cmap=bytes(6), cmap_bits=24)[:22],
                     MALFORMED, "tga"))
    f.append(Fixture("tga_bad_mapped_without_map", "tga", tga_file(2, 2, 1, 8, 0x20, bytes(4), cmap_bits=24),
                     MALFORMED, "tga"))
    f.append(Fixture("tga_bad_huge", "tga", tga_file(32768, 32768, 2, 32, 0x20, bytes(16)), MALFORMED, "tga"))

    # Raw BGRA: no other decoder knows the format; the reference is its own definition.
    def px8(x, y):
        return tuple(sample(x, y, c, 9) for c in range(4))

    def px16(x, y):
        return tuple(sample(x, y, c, 9) << 8 | sample(x, y, c, 3) for c in range(4))

    for sixteen, px, name in ((False, px8, "bgra_8"), (True, px16, "bgra_16")):
        w, h = 5, 3
        file = bgra_file(w, h, sixteen, px)
        pixels = bytes((v >> 8 if sixteen else v) for y in range(h) for x in range(w) for v in px(x, y))
        f.append(Fixture(name, "bgra", file, LOADS, "bgra", format=ARGB8, width=w, height=h, pitch=w * 4,
                         pixels=pixels))
    file = bgra_file(1, 1, True, lambda x, y: (0x1234, 0x5678, 0x9ABC, 0xDEF0))
    f.append(Fixture("bgra_16_first_pixel", "bgra", file, LOADS, "bgra", format=ARGB8, width=1, height=1, pitch=4,
                     pixels=struct.pack("<I", 0xDE9A5612)))
    f.append(Fixture("bgra_bad_short", "bgra", bgra_file(5, 3, False, px8)[:-3], MALFORMED, "bgra"))
    f.append(Fixture("bgra_not_layout", "bgra", b"BGRA" + struct.pack("<Iii", 0x08080800, 1, 1) + bytes(4),
                     NOT_THIS, "bgra"))
    f.append(Fixture("bgra_bad_huge", "bgra", b"BGRA" + struct.pack("<Iii", 0x08080808, 0x7FFFFFFF, 2), MALFORMED,
                     "bgra"))
    return f


# ---------------------------------------------------------------- DDS

def dds_file(width, height, data, pf_flags, fourcc=b"\0\0\0\0", bits=0, masks=(0, 0, 0, 0), mips=0, cube=False,
             pitch=None, dxgi=None, header_size=124):
    flags = 0x1 | 0x2 | 0x4 | 0x1000
    caps = 0x1000
    if mips:
        flags |= 0x20000
        caps |= 0x400008
    if pitch is not None:
        flags |= 0x8
    caps2 = 0xFE00 if cube else 0
    if isinstance(fourcc, int):
        fourcc = struct.pack("<I", fourcc)
    head = struct.pack("<IIIIIII", header_size, flags, height, width, pitch or 0, 0, mips) + bytes(44)
    head += struct.pack("<II4sIIIII", 32, pf_flags, fourcc, bits, *masks)
    head += struct.pack("<IIIII", caps, caps2, 0, 0, 0)
    if dxgi is not None:
        head += struct.pack("<IIIII", dxgi, 3, 0, 1, 0)
    return b"DDS " + head + data


def levels_of(width, height, mips):
    n = max(1, mips)
    return [(max(1, width >> i), max(1, height >> i)) for i in range(n)]


def random_blocks(kind, count, rnd):
    size = 8 if kind == 1 else 16
    out = bytearray()
    for i in range(count):
        b = bytearray(rnd.getrandbits(8) for _ in range(size))
        if kind >= 6:
            mode = i % 9  # 8: a reserved mode byte
            b[0] = 0 if mode == 8 else ((b[0] << (mode + 1)) | (1 << mode)) & 0xFF
        elif kind == 1 or True:
            colour = b if kind == 1 else memoryview(b)[8:]
            c0, c1 = struct.unpack("<HH", bytes(colour[0:4]))
            # Both orders of the endpoints, and equal ones.
            if i % 3 == 0 and c0 <= c1:
                c0, c1 = c1 | 1, c0 & ~1
            elif i % 3 == 1 and c0 > c1:
                c0, c1 = c1, c0
            elif i % 3 == 2:
                c1 = c0
            colour[0:4] = struct.pack("<HH", c0, c1)
            if kind in (4, 5) and i % 2:
                b[0], b[1] = min(b[0], b[1]), max(b[0], b[1])
        out += b
    return bytes(out)


def decoded_argb(kind, data, width, height, faces, face_bytes):
    import blockcodec_reference as bc
    out = bytearray()
    for f in range(faces):
        rows = bc.decode_image(kind, data[f * face_bytes:(f + 1) * face_bytes], width, height)
        for row in rows:
            for (r, g, b, a) in row:
                out += bytes((b, g, r, a))
    return bytes(out)


def block_fixture(name, kind, width, height, rnd, mips=0, cube=False, blocks=None):
    size = 8 if kind == 1 else 16
    face_blocks = sum(((w + 3) // 4) * ((h + 3) // 4) for w, h in levels_of(width, height, mips))
    faces = 6 if cube else 1
    data = blocks if blocks is not None else random_blocks(kind, face_blocks * faces, rnd)
    if kind >= 6:
        file = dds_file(width, height, data, 0x4, b"DX10", mips=mips, cube=cube, dxgi=92 + kind)
    else:
        file = dds_file(width, height, data, 0x4, b"DXT%d" % kind, mips=mips, cube=cube)
    if kind >= 6 and not cube and not mips:
        # The block decoder of tools/blockcodec_reference.py agrees with Pillow's BC7 decoder
        # (checked without the reserved-mode blocks, which Pillow makes opaque black and the
        # format makes transparent black).
        valid = b"".join(data[i:i + 16] if data[i] else b"\x40" + data[i + 1:i + 16] for i in range(0, len(data), 16))
        checked = dds_file(width, height, valid, 0x4, b"DX10", dxgi=92 + kind)
        assert bgra_from(pillow(checked)) == decoded_argb(kind, valid, width, height, 1, len(valid)), name
    layout = dict(ARGB8, kind=kind, depth=4 if kind == 1 else 8)
    return Fixture(name, "dds", file, LOADS, "dds", format=layout, width=width, height=height, pitch=0,
                   mips=mips if mips > 1 else 0, cube=6 if cube else 0, pixels=data, whole=1,
                   decoded=decoded_argb(kind, data, width, height, faces, face_blocks * size))


def raw_dds_fixture(name, width, height, layout, bpp, rnd, pf_flags=0x4, fourcc=0, bits=0, masks=(0, 0, 0, 0),
                    mips=0, cube=False, pitch=None, cut=0):
    levels = levels_of(width, height, mips)
    face = b""
    for i, (w, h) in enumerate(levels):
        row = (pitch if (pitch and i == 0) else w * bpp)
        face += bytes(rnd.getrandbits(8) for _ in range(row * h))
    faces = 6 if cube else 1
    data = b"".join(bytes((v + f * 41) & 255 for v in face) for f in range(faces))
    file = dds_file(width, height, data, pf_flags, fourcc, bits, masks, mips=mips, cube=cube, pitch=pitch)
    kept_levels = len(levels)
    if cut:
        file = file[:-cut]
        size = 0
        kept_levels = 0
        for w, h in levels:
            if size + w * bpp * h > len(data) - cut:
                break
            size += w * bpp * h
            kept_levels += 1
        data = data[:size]
    # The loader keeps these layouts as stored: the reference is the file's data itself.
    return Fixture(name, "dds", file, LOADS, "dds", format=layout, width=width, height=height,
                   pitch=pitch or width * bpp, mips=kept_levels if kept_levels > 1 else 0, cube=6 if cube else 0,
                   pixelsInFile=[128, len(data)], whole=1)


def dds_fixtures():
    rnd = random.Random(23)
    f = []
    # The two DXT1 blocks of the edge cases: c0 0xF800, c1 0x001F, indices 2; c0 = c1 = 0xFFFF,
    # indices 3.
    edge = struct.pack("<HHI", 0xF800, 0x001F, 0xAAAAAAAA) + struct.pack("<HHI", 0xFFFF, 0xFFFF, 0xFFFFFFFF)
    f.append(block_fixture("dds_dxt1_edge_blocks", 1, 8, 4, rnd, blocks=edge))
    f.append(block_fixture("dds_dxt1", 1, 16, 8, rnd))
    f.append(block_fixture("dds_dxt1_6x6", 1, 6, 6, rnd))
    for kind in (2, 3, 4, 5):
        f.append(block_fixture("dds_dxt%d" % kind, kind, 12, 8, rnd))
    f.append(block_fixture("dds_dxt5_mips", 5, 16, 8, rnd, mips=5))
    f.append(block_fixture("dds_dxt1_cube", 1, 8, 8, rnd, cube=True))
    f.append(block_fixture("dds_bc7", 6, 24, 12, rnd))
    f.append(block_fixture("dds_bc7_5x7", 6, 5, 7, rnd))
    f.append(block_fixture("dds_bc7_srgb", 7, 8, 8, rnd))
    f.append(block_fixture("dds_bc7_cube_mips", 6, 8, 8, rnd, mips=4, cube=True))

    table = [(21, ARGB8, 4), (23, RGB565, 2), (31, fmt(32, 4, (0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000)), 4),
             (34, fmt(0, 4, channels=2, bits=16), 4), (36, fmt(0, 8, channels=4, bits=16), 8),
             (81, fmt(0, 2, channels=1, bits=16), 2), (111, fmt(0, 2, channels=1, bits=16, flt=1), 2),
             (113, fmt(0, 8, channels=4, bits=16, flt=1), 8), (114, fmt(0, 4, channels=1, bits=32, flt=1), 4),
             (116, fmt(0, 16, channels=4, bits=32, flt=1), 16)]
    for number, layout, bpp in table:
        f.append(raw_dds_fixture("dds_fourcc_%d" % number, 5, 3, layout, bpp, rnd, fourcc=number))
    # R3G3B2: a palette made from its masks.
    r332 = raw_dds_fixture("dds_fourcc_27_r3g3b2", 4, 2, fmt(8, 1, (0xFF0000, 0xFF00, 0xFF, 0), max_pal=255), 1,
                           rnd, fourcc=27)
    r332.ref["palette"] = palette_bytes([((i >> 5) * 255 // 7, (i >> 2 & 7) * 255 // 7, (i & 3) * 255 // 3, 0)
                                         for i in range(256)])
    f.append(r332)
    f.append(raw_dds_fixture("dds_rgb_masks_24", 3, 3, RGB24, 3, rnd, pf_flags=0x40, bits=24,
                             masks=(0xFF0000, 0xFF00, 0xFF, 0)))
    f.append(raw_dds_fixture("dds_rgb_alpha_masks_abgr", 3, 2, fmt(32, 4, (0xFF, 0xFF00, 0xFF0000, 0xFF000000)), 4,
                             rnd, pf_flags=0x41, bits=32, masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000)))
    f.append(raw_dds_fixture("dds_256x64_9_levels", 256, 64, RGB565, 2, rnd, fourcc=23, mips=9))
    f.append(raw_dds_fixture("dds_mips_clamped_to_size", 4, 2, ARGB8, 4, rnd, fourcc=21, mips=3))
    f.append(raw_dds_fixture("dds_cube_mips", 4, 4, ARGB8, 4, rnd, fourcc=21, mips=3, cube=True))
    f.append(raw_dds_fixture("dds_padded_pitch", 3, 4, ARGB8, 4, rnd, fourcc=21, pitch=16))
    f.append(raw_dds_fixture("dds_mip_chain_cut", 16, 8, ARGB8, 4, rnd, fourcc=21, mips=5, cut=20))
    # The level count is held to the levels down to 1 x 1 (40 asked, 3 kept).
    many = raw_dds_fixture("x", 4, 2, ARGB8, 4, rnd, fourcc=21, mips=3).data
    f.append(Fixture("dds_mip_count_40", "dds", many[:28] + struct.pack("<I", 40) + many[32:], LOADS, "dds",
                     format=ARGB8, width=4, height=2, pitch=16, mips=3, cube=0, pixelsInFile=[128, len(many) - 128],
                     whole=1))

    dxt = block_fixture("x", 1, 8, 8, rnd).data
    f.append(Fixture("dds_not_dds", "dds", b"DDX " + dxt[4:], NOT_THIS, "dds"))
    f.append(Fixture("dds_bad_header_200", "dds", dxt[:4] + struct.pack("<I", 200) + dxt[8:], MALFORMED, "dds"))
    f.append(Fixture("dds_bad_dxgi_28", "dds", dds_file(4, 4, bytes(64), 0x4, b"DX10", dxgi=28), MALFORMED, "dds"))
    f.append(Fixture("dds_bad_truncated", "dds", dxt[:-5], MALFORMED, "dds"))
    f.append(Fixture("dds_bad_short_pitch", "dds", dds_file(4, 2, bytes(32), 0x4, 21, pitch=12), MALFORMED, "dds"))
    f.append(Fixture("dds_bad_huge", "dds", dds_file(100000, 100000, bytes(64), 0x4, b"DXT1"), MALFORMED, "dds"))
    f.append(Fixture("dds_bad_bit_count_12", "dds", dds_file(2, 2, bytes(8), 0x40, bits=12, masks=(0xF00, 0xF0, 0xF, 0)),
                     MALFORMED, "dds"))
    f.append(Fixture("dds_bad_unknown_fourcc", "dds", dds_file(2, 2, bytes(16), 0x4, b"ATI2"), MALFORMED, "dds"))
    f.append(Fixture("dds_bad_zero_size", "dds", dds_file(0, 4, bytes(16), 0x4, b"DXT1"), MALFORMED, "dds"))
    return f


# ---------------------------------------------------------------- JPEG

def photo(width, height, salt=0):
    """A smooth picture with edges, for the codec to have something to do."""
    from PIL import Image
    im = Image.new("RGB", (width, height))
    im.putdata([(int(128 + 100 * ((x * 3 + salt) % 17 - 8) / 8) if (x // 8 + y // 8) % 2 else (x * 255) // max(1, width),
                 (y * 255) // max(1, height), ((x + y) * 7 + salt) % 256) for y in range(height) for x in range(width)])
    return im


def jpeg_bytes(im, **options):
    buf = io.BytesIO()
    im.save(buf, "JPEG", **options)
    return buf.getvalue()


def ppm(im):
    buf = io.BytesIO()
    im.save(buf, "PPM")
    return buf.getvalue()


def insert_after_soi(data, *segments):
    """APPn segments (marker, payload) right after the start marker and the JFIF block."""
    at = 2
    if data[2:4] == b"\xff\xe0":
        at = 4 + struct.unpack(">H", data[4:6])[0]
    extra = b"".join(bytes((0xFF, m)) + struct.pack(">H", len(p) + 2) + p for m, p in segments)
    return data[:at] + extra + data[at:]


def frame_without_scan_data(data, width, height):
    """The file's headers up to and with its first scan header, the frame's size replaced."""
    out = bytearray(data)
    for marker in (b"\xff\xc0", b"\xff\xc2"):
        at = out.find(marker)
        if at >= 0:
            out[at + 5:at + 9] = struct.pack(">HH", height, width)
            break
    else:
        raise ValueError("no frame header")
    sos = out.index(b"\xff\xda")
    return bytes(out[:sos + 2 + struct.unpack(">H", out[sos + 2:sos + 4])[0]])


def jpeg_reference(name, data, **ref):
    im = pillow(data)
    if im.mode == "L":
        return Fixture(name, "jpg", data, LOADS, "jpeg", format=GRAY8, width=im.width, height=im.height,
                       pitch=im.width, pixels=bytes(im.getdata()), **ref)
    if im.mode == "CMYK":
        # Pillow hands out an Adobe file's values turned back; the codec's output c is 255 - v.
        out = bytearray()
        for c, m, y, k in im.getdata():
            c0, c1, c2, c3 = 255 - c, 255 - m, 255 - y, 255 - k
            out += bytes((c2 * c3 // 255, c1 * c3 // 255, c0 * c3 // 255))
        pixels = bytes(out)
    else:
        pixels = bgr_from(im)
    return Fixture(name, "jpg", data, LOADS, "jpeg", format=RGB24, width=im.width, height=im.height,
                   pitch=im.width * 3, pixels=pixels, **ref)


def run_tool(args, data, out_name="out", warned=None):
    """Runs a Debian codec program on `data` (the file "{in}") in a temporary folder; returns
    the bytes it wrote to `out_name` ("-" for its standard output). `warned` is the exit code
    by which the program says it met a warning (djpeg: 2), which is expected here."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in")
        with open(source, "wb") as fh:
            fh.write(data)
        target = os.path.join(tmp, out_name)
        argv = [a.replace("{in}", source).replace("{out}", target) for a in args]
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if result.returncode not in (0, warned):
            raise subprocess.CalledProcessError(result.returncode, argv)
        if out_name == "-":
            return result.stdout
        with open(target, "rb") as fh:
            return fh.read()


def djpeg_reference(name, data):
    """A file cut short, decoded by libjpeg-turbo's djpeg: its source ends the data with an end
    marker as the loader's does, and the codec fills in what is missing."""
    im = pillow(run_tool(["djpeg", "-pnm", "{in}"], data, "-", warned=2))
    if im.mode == "L":
        return Fixture(name, "jpg", data, LOADS, "jpeg", format=GRAY8, width=im.width, height=im.height,
                       pitch=im.width, pixels=bytes(im.getdata()))
    return Fixture(name, "jpg", data, LOADS, "jpeg", format=RGB24, width=im.width, height=im.height,
                   pitch=im.width * 3, pixels=bgr_from(im))


def jpeg_fixtures():
    from PIL import Image
    f = []
    grey = photo(100, 50).convert("L")
    f.append(jpeg_reference("jpeg_grey_100x50", jpeg_bytes(grey, quality=90)))
    for sub, label in ((2, "420"), (1, "422"), (0, "444")):
        f.append(jpeg_reference("jpeg_colour_" + label, jpeg_bytes(photo(37, 23, sub), quality=85, subsampling=sub)))
    f.append(jpeg_reference("jpeg_progressive", jpeg_bytes(photo(64, 48, 5), quality=80, progressive=True)))
    f.append(jpeg_reference("jpeg_optimized_q100", jpeg_bytes(photo(17, 9, 3), quality=100, optimize=True)))
    cmyk = Image.merge("CMYK", [photo(12, 10, s).convert("L") for s in range(4)])
    f.append(jpeg_reference("jpeg_adobe_cmyk", jpeg_bytes(cmyk, quality=95)))
    # 512 x 512 progressive of one colour: a few hundred bytes, 1.5 MB of coefficients, more
    # than the codec's working limit, so its arrays go to the in-memory backing store.
    flat = jpeg_bytes(Image.new("RGB", (512, 512), (90, 160, 30)), quality=90, subsampling=0, progressive=True)
    big = jpeg_reference("jpeg_progressive_flat_512", flat)
    big.ref["pixels"] = big.ref["pixels"][:3]
    big.ref["uniform"] = 1
    f.append(big)
    base = jpeg_bytes(photo(24, 16, 9), quality=90)
    exif = b"Exif\0\0" + bytes((i * 7) & 255 for i in range(2994))
    f.append(jpeg_reference("jpeg_exif_3000", insert_after_soi(base, (0xE1, exif)), exif=3000))
    xmp = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"
    f.append(jpeg_reference("jpeg_xmp_before_exif", insert_after_soi(base, (0xE1, xmp), (0xE1, exif)), exif=-1))

    # Files that end early load as far as their data goes, as with an end marker after it.
    scan = jpeg_bytes(photo(64, 64, 2), quality=90)
    cut = scan[:len(scan) * 2 // 3]
    f.append(djpeg_reference("jpeg_cut_mid_scan", cut))
    assert djpeg_reference("x", cut + b"\xff\xd9").ref == f[-1].ref
    grey = jpeg_bytes(photo(48, 40, 7).convert("L"), quality=90)
    sos = grey.index(b"\xff\xda")
    f.append(djpeg_reference("jpeg_cut_grey", grey[:sos + (len(grey) - sos) // 2]))
    progressive = jpeg_bytes(photo(64, 64, 4), quality=90, progressive=True)
    f.append(djpeg_reference("jpeg_cut_progressive", progressive[:900]))
    f.append(djpeg_reference("jpeg_no_end_marker", scan[:-2]))
    assert f[-1].ref["pixels"] == jpeg_reference("x", scan).ref["pixels"]
    f.append(Fixture("jpeg_bad_single_ff", "jpg", b"\xff", MALFORMED, "jpeg"))
    f.append(Fixture("jpeg_bad_not_a_jpeg", "jpg", b"\xff\x00" + bytes(40), MALFORMED, "jpeg"))
    # Cut inside the tables, before the scan: there is no image to decode.
    f.append(Fixture("jpeg_bad_cut_before_scan", "jpg", scan[:scan.index(b"\xff\xda") - 20], MALFORMED, "jpeg"))
    # A frame of 60000 x 60000 pixels with a few bytes of scan data stays over the size cap.
    sof = scan.index(b"\xff\xc0")
    huge = scan[:sof + 5] + struct.pack(">HH", 60000, 60000) + scan[sof + 9:scan.index(b"\xff\xda") + 40]
    f.append(Fixture("jpeg_bad_huge_cut", "jpg", huge, MALFORMED, "jpeg"))
    f.append(Fixture("jpeg_not_empty", "jpg", b"", NOT_THIS, "jpeg"))
    # Headers that claim a large frame, then no scan data: not one row of blocks decodes, so
    # there is no picture (a reader that fills in what is missing would make 768 MB of grey
    # from the 623 bytes). The same in arithmetic coding (the frame marker turned into SOF9:
    # the Huffman tables stay, unused) and as a progressive file.
    headers = frame_without_scan_data(jpeg_bytes(photo(40, 24, 6), quality=90), 16000, 16000)
    f.append(Fixture("jpeg_bad_frame_16000_no_scan_data", "jpg", headers, MALFORMED, "jpeg"))
    arithmetic = bytearray(headers)
    arithmetic[arithmetic.index(b"\xff\xc0") + 1] = 0xC9
    f.append(Fixture("jpeg_bad_arithmetic_frame_16000_no_scan_data", "jpg", bytes(arithmetic), MALFORMED, "jpeg"))
    # The same with the end marker right after the scan header: the arithmetic decoder takes a
    # marker as the end of its data and decodes on from zeros, so only the empty scan tells.
    f.append(Fixture("jpeg_bad_arithmetic_frame_16000_end_marker_only", "jpg", bytes(arithmetic) + b"\xff\xd9",
                     MALFORMED, "jpeg"))
    progressive = jpeg_bytes(photo(40, 24, 8).convert("L"), quality=90, progressive=True)
    f.append(Fixture("jpeg_bad_progressive_frame_12000_no_scan_data", "jpg",
                     frame_without_scan_data(progressive, 12000, 12000), MALFORMED, "jpeg"))
    # Pictures one row of blocks tall (16 rows at most at 2 x 2 sampling): that row is all of
    # the picture, so data that runs short in it loads as a taller picture cut in its last row
    # does. Arithmetic-coded files without their end marker (the arithmetic decoder reads past
    # the end of its data by design), and a Huffman-coded file cut by three bytes, the last
    # byte of its data and the end marker, which djpeg decodes to the whole file's picture.
    for w, h in ((227, 12), (15, 12), (16, 16), (1000, 12)):
        whole = run_tool(["cjpeg", "-arithmetic", "-quality", "90", "{in}"], ppm(photo(w, h, 3)), "-")
        fx = djpeg_reference("jpeg_one_row_arithmetic_%dx%d_no_end_marker" % (w, h), whole[:-2])
        assert fx.ref == djpeg_reference("x", whole).ref, fx.name
        f.append(fx)
    whole = jpeg_bytes(photo(15, 12, 1), quality=90)
    fx = djpeg_reference("jpeg_one_row_cut_in_its_data", whole[:-3])
    assert fx.ref == djpeg_reference("x", whole).ref
    f.append(fx)
    # A one-row picture whose scan holds no data at all loads too, as djpeg decodes it (the
    # first block from zero bits, the rest grey): it costs one row. The other side: a picture
    # of two rows of blocks (1000 x 17) cut inside the first row.
    f.append(djpeg_reference("jpeg_one_row_frame_1000x16_no_scan_data",
                             frame_without_scan_data(jpeg_bytes(photo(40, 24, 6), quality=90), 1000, 16)))
    two_rows = jpeg_bytes(photo(1000, 17, 2), quality=90)
    sos = two_rows.index(b"\xff\xda")
    f.append(Fixture("jpeg_bad_two_rows_cut_in_the_first", "jpg", two_rows[:sos + (len(two_rows) - sos) // 4],
                     MALFORMED, "jpeg"))
    # A frame header that says 2 components.
    two = bytearray(jpeg_bytes(photo(8, 8, 1).convert("L"), quality=90))
    sof = two.index(b"\xff\xc0")
    two[sof + 9] = 2
    f.append(Fixture("jpeg_bad_two_components", "jpg", bytes(two), MALFORMED, "jpeg"))
    f += jpeg_empty_scan_fixtures()
    f += jpeg_two_row_cut_fixtures()
    f += jpeg_later_scan_fixtures()
    f += jpeg_component_first_row_fixtures()
    return f


def cjpeg(image, *options):
    """Debian's cjpeg over a Pillow picture (grey or RGB)."""
    return run_tool(["cjpeg"] + list(options) + ["{in}"], ppm(image), "-")


def scan_data_start(data):
    """The offset of the first scan's entropy-coded data."""
    sos = data.index(b"\xff\xda")
    return sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]


def scan_data_length(data):
    """The bytes of the first scan's entropy-coded data (up to the marker that ends it)."""
    start = at = scan_data_start(data)
    while True:
        at = data.index(b"\xff", at)
        if data[at + 1] != 0 and not 0xD0 <= data[at + 1] <= 0xD7:
            return at - start
        at += 2


def with_frame_size(data, width, height):
    out = bytearray(data)
    for marker in (b"\xff\xc0", b"\xff\xc1", b"\xff\xc2", b"\xff\xc9", b"\xff\xca"):
        at = out.find(marker)
        if at >= 0:
            out[at + 5:at + 9] = struct.pack(">HH", height, width)
            return bytes(out)
    raise ValueError("no frame header")


def jpeg_empty_scan_fixtures():
    """Scans that hold no bytes. An arithmetic-coded grey picture of one block of value 128
    codes to no bytes at all (every difference is zero): 1 x 1 and 8 x 8, of one scan,
    progressive, and of a DC scan then an AC scan. A picture of one row of blocks loads as
    djpeg decodes it; the same files made two rows tall (8 x 9: a grey row of blocks is 8 rows)
    are refused. Likewise files cut right after their first data byte when it is 0xFF (so that
    no byte says whether a marker comes): one row loads, two rows are refused."""
    from PIL import Image
    f = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "dc-first.scans")
        with open(script, "w") as fh:
            fh.write("0: 0 0 0 0;\n0: 1 63 0 0;\n")
        kinds = (("sequential", ["-arithmetic"]), ("progressive", ["-arithmetic", "-progressive"]),
                 ("dc_first", ["-arithmetic", "-scans", script]))
        for size in (1, 8):
            for label, options in kinds:
                data = cjpeg(Image.new("L", (size, size), 128), *options)
                assert scan_data_length(data) == 0, (size, label)
                fx = djpeg_reference("jpeg_arithmetic_%dx%d_128_%s_empty_scan" % (size, size, label), data)
                assert fx.ref["pixels"] == b"\x80" * (size * size), fx.name
                f.append(fx)
                if size == 8 and label != "dc_first":
                    f.append(Fixture("jpeg_bad_arithmetic_8x9_%s_empty_scan" % label, "jpg",
                                     with_frame_size(data, 8, 9), MALFORMED, "jpeg"))
    # (Black grey and blue colour pictures happen to code to a first byte 0xFF; rows of blocks
    # are 8 rows tall in grey, 16 at the 2 x 2 sampling of colour.)
    for label, image, one_row in (("grey_8x8", Image.new("L", (8, 8), 0), True),
                                  ("colour_16x16", Image.new("RGB", (16, 16), (0, 0, 255)), True),
                                  ("grey_8x16", Image.new("L", (8, 16), 0), False),
                                  ("colour_16x17", Image.new("RGB", (16, 17), (0, 0, 255)), False)):
        data = cjpeg(image, "-arithmetic")
        start = scan_data_start(data)
        assert data[start] == 0xFF, label
        cut = data[:start + 1]
        if one_row:
            f.append(djpeg_reference("jpeg_one_row_arithmetic_%s_cut_after_first_byte_ff" % label, cut))
        else:
            f.append(Fixture("jpeg_bad_arithmetic_%s_cut_after_first_byte_ff" % label, "jpg", cut, MALFORMED, "jpeg"))
    return f


def jpeg_two_row_cut_fixtures():
    """Pictures of two rows of blocks (2 x 2 sampling: 16 x 32 and 227 x 24), Huffman- and
    arithmetic-coded, and progressive (arithmetic, and Huffman with restart markers), cut a few bytes after the data of
    their first row of blocks in the first scan: they load as djpeg decodes them; cut halfway
    into the first row's data, they are refused. Where the first row's data ends is measured
    on the same encoder's file of the picture's first 16 rows alone: its scan data starts with
    the same bytes (fixed Huffman tables; the arithmetic coder adapts as it goes), then ends."""
    f = []
    kinds = (("huffman", []), ("arithmetic", ["-arithmetic"]), ("arithmetic_progressive", ["-arithmetic", "-progressive"]))
    # (The first scan of a progressive 16 x 32 file is a few bytes in all.)
    for w, h, label, options in [(16, 32) + k for k in kinds[:2]] + [(227, 24) + k for k in kinds]:
        picture = photo(w, h, 11)
        whole = cjpeg(picture, "-quality", "90", *options)
        one_row = cjpeg(picture.crop((0, 0, w, 16)), "-quality", "90", *options)
        start, first_row = scan_data_start(whole), scan_data_length(one_row)
        head = scan_data_start(one_row)
        assert one_row[head:head + first_row - 3] == whole[start:start + first_row - 3], (w, h, label)
        assert scan_data_length(whole) > first_row + 8, (w, h, label)
        name = "%dx%d_%s" % (w, h, label)
        f.append(djpeg_reference("jpeg_two_rows_%s_cut_in_the_second" % name, whole[:start + first_row + 4]))
        f.append(Fixture("jpeg_bad_two_rows_%s_cut_in_the_first" % name, "jpg", whole[:start + first_row // 2],
                         MALFORMED, "jpeg"))
    # Progressive Huffman tables are made for each file, so there the first row's data is
    # marked by a restart marker after every row of blocks: cut 4 bytes past the first.
    whole = cjpeg(photo(227, 24, 11), "-quality", "90", "-progressive", "-restart", "1")
    start = scan_data_start(whole)
    first_row = whole.index(b"\xff\xd0", start) - start
    assert scan_data_length(whole) > first_row + 2 + 8
    name = "227x24_huffman_progressive_restarts"
    f.append(djpeg_reference("jpeg_two_rows_%s_cut_in_the_second" % name, whole[:start + first_row + 2 + 4]))
    f.append(Fixture("jpeg_bad_two_rows_%s_cut_in_the_first" % name, "jpg", whole[:start + first_row // 2],
                     MALFORMED, "jpeg"))
    return f


def scan_starts(data):
    """The offsets of every scan's entropy-coded data, in file order."""
    starts, at = [], 0
    while True:
        at = data.find(b"\xff\xda", at)
        if at < 0:
            return starts
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
        starts.append(at)


def jpeg_later_scan_fixtures():
    """Progressive files of three rows of blocks (227 x 40 at 2 x 2 sampling), Huffman- and
    arithmetic-coded, with a restart marker after every row of blocks of each scan (the marker
    shows where a row's data ends). Cut 4 bytes into the second scan's data, inside that scan's
    first row of blocks, they hold the whole first scan: they load as djpeg decodes them. Cut
    halfway into the first row of the first scan, they are refused. And a progressive frame
    that claims 12000 x 12000 pixels with the first 24 bytes of a small file's first scan:
    its data ends inside the first row of blocks, so it holds no picture."""
    f = []
    for label, options in (("huffman", []), ("arithmetic", ["-arithmetic"])):
        whole = cjpeg(photo(227, 40, 13), "-quality", "90", "-progressive", "-restart", "1", *options)
        starts = scan_starts(whole)
        assert len(starts) >= 3, label
        first_row = whole.index(b"\xff\xd0", starts[0]) - starts[0]
        second_row = whole.index(b"\xff\xd0", starts[1]) - starts[1]
        assert first_row > 8 and second_row > 4 + 8, (label, first_row, second_row)
        cut = whole[:starts[1] + 4]
        fx = djpeg_reference("jpeg_progressive_%s_cut_in_the_second_scan" % label, cut)
        assert fx.ref["pixels"] != djpeg_reference("x", whole).ref["pixels"], label
        f.append(fx)
        f.append(Fixture("jpeg_bad_progressive_%s_cut_in_the_first_row" % label, "jpg",
                         whole[:starts[0] + first_row // 2], MALFORMED, "jpeg"))
    small = cjpeg(photo(40, 24, 8), "-quality", "90", "-progressive")
    start = scan_starts(small)[0]
    assert scan_data_length(small) > 24
    huge = frame_without_scan_data(small, 12000, 12000) + small[start:start + 24]
    f.append(Fixture("jpeg_bad_progressive_frame_12000_cut_in_the_first_row", "jpg", huge, MALFORMED, "jpeg"))
    return f



def jpeg_component_first_row_fixtures():
    """Progressive files whose first scan holds one component (the luma's DC), as cjpeg writes
    them with a scan script of one DC scan per component before the AC scans, at 4:2:0 and with
    a restart marker after every row of blocks (the marker shows where a row's data ends):
    227 x 40 whole, and, Huffman- and arithmetic-coded, cut 4 bytes into the second row of the
    last DC scan (every component has shown its first row: they load as djpeg decodes them)
    and halfway into its first row (the red difference has shown no row: refused). And two
    claims of a huge frame whose first scan is the luma's DC, cut before the other components
    have a row: 6,000 x 6,000 at 1 x 1 sampling, 1,387 bytes, cut in the second row of blocks of
    that scan; 12,000 x 12,000 at 2 x 2, cut at the end of the scan's first row of blocks."""
    f = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "dc-apart.scans")
        with open(script, "w") as fh:
            fh.write("0: 0 0 0 0;\n1: 0 0 0 0;\n2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n")
        whole = cjpeg(photo(227, 40, 14), "-quality", "90", "-scans", script)
        f.append(djpeg_reference("jpeg_progressive_dc_scans_apart", whole))
        for label, options in (("huffman", []), ("arithmetic", ["-arithmetic"])):
            data = cjpeg(photo(227, 40, 14), "-quality", "90", "-restart", "1", "-scans", script, *options)
            starts = scan_starts(data)
            assert len(starts) == 6, label
            last_dc = starts[2]
            first_row = data.index(b"\xff\xd0", last_dc) - last_dc
            second_row = data.index(b"\xff\xd1", last_dc) - last_dc - first_row - 2
            assert first_row > 8 and second_row > 4, (label, first_row, second_row)
            cut = data[:last_dc + first_row + 2 + 4]
            fx = djpeg_reference("jpeg_progressive_dc_scans_apart_%s_cut_in_the_last_second_row" % label, cut)
            assert fx.ref["pixels"] != djpeg_reference("x", data).ref["pixels"], label
            f.append(fx)
            f.append(Fixture("jpeg_bad_progressive_dc_scans_apart_%s_cut_in_the_last_first_row" % label, "jpg",
                             data[:last_dc + first_row // 2], MALFORMED, "jpeg"))
        wide = with_frame_size(cjpeg(photo(6000, 16, 15), "-quality", "90", "-sample", "1x1", "-scans", script),
                               6000, 6000)
        start = scan_starts(wide)[0]
        assert len(wide) > 1387 and start + scan_data_length(wide) // 2 < 1387 < start + scan_data_length(wide)
        f.append(Fixture("jpeg_bad_progressive_6000_luma_dc_first_cut", "jpg", wide[:1387], MALFORMED, "jpeg"))
        wider = with_frame_size(cjpeg(photo(12000, 16, 16), "-quality", "90", "-scans", script), 12000, 12000)
        start = scan_starts(wider)[0]
        f.append(Fixture("jpeg_bad_progressive_12000_luma_dc_first_cut_after_its_row", "jpg",
                         wider[:start + scan_data_length(wider)], MALFORMED, "jpeg"))
    return f

# ---------------------------------------------------------------- TIFF

def tiff_file(width, height, spp, bits, photometric, strips, rows_per_strip=None, big_endian=False, colormap=None,
              extra_samples=None, compression=1, tiles=None, planar=1, orientation=None, byte_counts=None,
              extra_tags=(), shared_strips=0):
    """strips: list of byte strings (or tiles). Entries sorted by tag. byte_counts: the strip
    byte counts to write in place of the strips' lengths (a file that claims more data).
    extra_tags: more entries (tag, kind 3 or 4, values). shared_strips: that many strips, each
    the first one (its offset and count), which alone is written."""
    if shared_strips:
        assert len(strips) == 1 and byte_counts is None
        byte_counts = [len(strips[0])] * shared_strips
    e = ">" if big_endian else "<"
    entries = []
    blobs = []

    def add(tag, kind, values):
        entries.append((tag, kind, values))

    add(256, 4, [width])
    add(257, 4, [height])
    add(258, 3, [bits] * spp)
    add(259, 3, [compression])
    add(262, 3, [photometric])
    if tiles is None:
        add(273, 4, ["strips"])
        if orientation is not None:
            add(274, 3, [orientation])
        add(277, 3, [spp])
        if rows_per_strip is not None:
            add(278, 4, [rows_per_strip])
        add(279, 4, byte_counts or [len(s) for s in strips])
    else:
        add(277, 3, [spp])
    add(284, 3, [planar])
    if colormap is not None:
        add(320, 3, colormap)
    if tiles is not None:
        add(322, 4, [tiles[0]])
        add(323, 4, [tiles[1]])
        add(324, 4, ["strips"])
        add(325, 4, [len(s) for s in strips])
    if extra_samples is not None:
        add(338, 3, [extra_samples])
    for tag, kind, values in extra_tags:
        add(tag, kind, list(values))
    entries.sort()
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = ifd_at + ifd_size
    extra = bytearray()
    strip_at = []
    pos = data_at
    for s in strips:
        strip_at.append(pos)
        extra += s
        pos += len(s)
    if shared_strips:
        strip_at *= shared_strips
    out_entries = bytearray()
    for tag, kind, values in entries:
        if values == ["strips"]:
            values = strip_at
        size = {3: 2, 4: 4}[kind]
        packed = b"".join(struct.pack(e + ("H" if kind == 3 else "I"), v) for v in values)
        if len(packed) <= 4:
            out_entries += struct.pack(e + "HHI", tag, kind, len(values)) + packed + bytes(4 - len(packed))
        else:
            out_entries += struct.pack(e + "HHII", tag, kind, len(values), data_at + len(extra))
            extra += packed
        del size
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, ifd_at)
    return head + struct.pack(e + "H", len(entries)) + bytes(out_entries) + struct.pack(e + "I", 0) + bytes(extra)


def tiff_reference(name, data, **ref):
    im = pillow(data)
    rgba = im.convert("RGBA")
    out = bytes(v for (r, g, b, a) in rgba.getdata() for v in (b, g, r, a))
    return Fixture(name, "tif", data, LOADS, "tiff", format=ARGB8, width=im.width, height=im.height,
                   pitch=im.width * 4, pixels=out, **ref)


def tiffcp(data, *options):
    """The file rewritten by libtiff's tiffcp with the given options (a codec, ...)."""
    return run_tool(["tiffcp"] + list(options) + ["{in}", "{out}"], data)


def tiff2rgba_reference(name, data):
    """libtiff's own RGBA reading of the whole picture the right way up, by tiff2rgba (its
    strip-by-strip mode, -b, turns each strip of a bottom-up file on its own); every pixel
    here is opaque, so its associated alpha equals straight alpha."""
    im = pillow(run_tool(["tiff2rgba", "-c", "none", "{in}", "{out}"], data))
    rgba = im.convert("RGBA")
    assert all(a == 255 for (_, _, _, a) in rgba.getdata()), name
    out = bytes(v for (r, g, b, a) in rgba.getdata() for v in (b, g, r, a))
    return Fixture(name, "tif", data, LOADS, "tiff", format=ARGB8, width=im.width, height=im.height,
                   pitch=im.width * 4, pixels=out)


def tiff_pillow(im, **options):
    buf = io.BytesIO()
    im.save(buf, "TIFF", **options)
    return buf.getvalue()


def tiff_fixtures():
    f = []
    w, h = 3, 5
    rows = [bytes(v for x in range(w) for v in ((255, 0, 0) if (x, y) == (0, 0) else
                                                 (sample(x, y, 0), sample(x, y, 1), sample(x, y, 2))))
            for y in range(h)]
    strips = [b"".join(rows[i:i + 2]) for i in range(0, h, 2)]
    f.append(tiff_reference("tiff_3x5_two_rows_per_strip", tiff_file(w, h, 3, 8, 2, strips, rows_per_strip=2)))
    f.append(tiff_reference("tiff_no_rows_per_strip", tiff_file(w, h, 3, 8, 2, [b"".join(rows)], big_endian=True)))
    grey = [bytes(sample(x, y, 0, 4) for x in range(6)) for y in range(4)]
    f.append(tiff_reference("tiff_grey8", tiff_file(6, 4, 1, 8, 1, [b"".join(grey)], rows_per_strip=4)))
    cmap = [(i * 257 * 3) & 0xFFFF for i in range(256)] + [(i * 257 * 7) & 0xFFFF for i in range(256)] + \
           [(65535 - i * 257) for i in range(256)]
    idx = bytes((x * 9 + y * 31) & 255 for y in range(3) for x in range(5))
    f.append(tiff_reference("tiff_palette8", tiff_file(5, 3, 1, 8, 3, [idx], rows_per_strip=3, colormap=cmap)))
    # Alpha is handed out straight: unassociated alpha as stored, associated alpha divided out
    # as Pillow does (v x 255 / a, 0 where a is 0).
    rgba = [(sample(x, y, 0, 1), sample(x, y, 1, 1), sample(x, y, 2, 1), (x * 80 + y * 40 + 15) % 256)
            for y in range(3) for x in range(4)]
    solid = bytes(v for y in range(3) for x in range(4) for v in
                  ((sample(x, y, 0, 2), sample(x, y, 1, 2), sample(x, y, 2, 2), 255) if (x + y) % 3 else (0, 0, 0, 0)))
    f.append(tiff_reference("tiff_rgba_associated", tiff_file(4, 3, 4, 8, 2, [solid], rows_per_strip=3,
                                                             extra_samples=1)))
    premultiplied = bytes(v for (r, g, b, a) in rgba for v in ((r * a + 127) // 255, (g * a + 127) // 255,
                                                                (b * a + 127) // 255, a))
    f.append(tiff_reference("tiff_rgba_associated_partial", tiff_file(4, 3, 4, 8, 2, [premultiplied[:32],
                                                                                   premultiplied[32:]],
                                                                     rows_per_strip=2, extra_samples=1)))
    f.append(tiff_reference("tiff_rgba_unassociated", tiff_file(4, 3, 4, 8, 2, [bytes(v for p in rgba for v in p)],
                                                               rows_per_strip=3, extra_samples=2)))
    # The issue's pixel: (195, 198, 204) at alpha 95 stays so.
    f.append(tiff_reference("tiff_rgba_unassociated_one_pixel", tiff_file(1, 1, 4, 8, 2, [bytes((195, 198, 204, 95))],
                                                                         rows_per_strip=1, extra_samples=2)))
    planes = [bytes(p[c] for p in rgba) for c in range(4)]
    f.append(tiff_reference("tiff_rgba_unassociated_planar", tiff_file(4, 3, 4, 8, 2, planes, rows_per_strip=3,
                                                                      extra_samples=2, planar=2)))
    sixteen_alpha = b"".join(struct.pack("<HHHH", *(v * 257 for v in p)) for p in rgba)
    f.append(tiff_reference("tiff_rgba16_unassociated", tiff_file(4, 3, 4, 16, 2, [sixteen_alpha],
                                                                 rows_per_strip=3, extra_samples=2)))
    sixteen = b"".join(struct.pack("<HHH", *(sample(x, y, c, 2) * 257 for c in range(3)))
                       for y in range(3) for x in range(3))
    f.append(tiff_reference("tiff_rgb16", tiff_file(3, 3, 3, 16, 2, [sixteen], rows_per_strip=3)))
    pic = photo(19, 11, 6)
    f.append(tiff_reference("tiff_lzw", tiff_pillow(pic, compression="tiff_lzw")))
    f.append(tiff_reference("tiff_packbits", tiff_pillow(pic, compression="packbits")))
    bw = photo(21, 9, 1).convert("1")
    f.append(tiff_reference("tiff_group4", tiff_pillow(bw, compression="group4")))
    f.append(tiff_reference("tiff_group3", tiff_pillow(bw, compression="group3")))
    # Deflate and JPEG, as libtiff's tiffcp writes them (JPEG of RGB: YCbCr, 2 x 2 subsampled).
    plain = tiff_pillow(photo(37, 21, 8))
    f.append(tiff2rgba_reference("tiff_deflate", tiffcp(plain, "-c", "zip", "-r", "8")))
    f.append(tiff2rgba_reference("tiff_adobe_deflate_predictor", tiffcp(plain, "-c", "zip:2", "-r", "16")))
    f.append(tiff2rgba_reference("tiff_jpeg_ycbcr", tiffcp(plain, "-c", "jpeg:90", "-r", "16")))
    f.append(tiff2rgba_reference("tiff_jpeg_rgb", tiffcp(plain, "-c", "jpeg:r:90", "-r", "8")))
    f.append(tiff2rgba_reference("tiff_jpeg_grey", tiffcp(tiff_pillow(photo(24, 20, 3).convert("L")), "-c",
                                                          "jpeg:75")))

    f += tiff_sixteen_associated_fixtures()
    f += tiff_long_strip_fixtures()
    f += tiff_orientation_fixtures()

    full = tiff_file(w, h, 3, 8, 2, strips, rows_per_strip=2)
    f.append(Fixture("tiff_not_im", "tif", b"IM" + full[2:], NOT_THIS, "tiff"))
    tile = bytes(16 * 16 * 3)
    f.append(Fixture("tiff_bad_tiled", "tif", tiff_file(16, 16, 3, 8, 2, [tile], tiles=(16, 16)), MALFORMED, "tiff"))
    f.append(Fixture("tiff_bad_truncated_strip", "tif", full[:-4], MALFORMED, "tiff"))
    f.append(Fixture("tiff_bad_ifd_past_end", "tif", full[:4] + struct.pack("<I", len(full) + 50) + full[8:],
                     MALFORMED, "tiff"))
    f.append(Fixture("tiff_bad_huge", "tif", tiff_file(100000, 100000, 3, 8, 2, [bytes(30)], rows_per_strip=1),
                     MALFORMED, "tiff"))
    # Compressions whose libraries the build does not have stay refused.
    f.append(Fixture("tiff_bad_lzma", "tif", tiffcp(plain, "-c", "lzma"), MALFORMED, "tiff"))
    # A Deflate strip whose compressed data is damaged in the middle.
    deflate = bytearray(tiffcp(plain, "-c", "zip", "-r", "32"))
    tags = pillow(bytes(deflate)).tag_v2
    middle = tags[273][0] + tags[279][0] // 2
    deflate[middle:middle + 16] = b"\xff" * 16
    f.append(Fixture("tiff_bad_deflate_damaged", "tif", bytes(deflate), MALFORMED, "tiff"))
    f += tiff_huge_claim_fixtures()
    f += tiff_ycbcr_fixtures()
    f.append(tiff_planar_long_strip_fixture())
    f += tiff_layout_fixtures()
    f += tiff_huge_claim_decoding_fixtures()
    f += tiff_data_end_fixtures()
    f += tiff_rlew_fixtures()
    f += tiff_shared_strip_fixtures()
    f.append(tiff_packbits_claim_fixture())
    f += tiff_packbits_cross_row_fixtures()
    f += tiff_decoded_once_fixtures()
    f += tiff_converted_layout_fixtures()
    return f


def tiff_sixteen_associated_fixtures():
    """16-bit RGB with associated alpha, contiguous and in planes. The files are made from
    straight colours (8-bit values widened to 16 bits) and 16-bit alphas, each colour sample
    multiplied by its alpha and rounded; the reference is those straight colours and the alpha
    narrowed with rounding, within 1 (what dividing the alpha out at 16 bits, then narrowing,
    gives back). Low alphas with 16-bit detail are in on purpose: narrowed before the division,
    a pixel of 8-bit alpha 1 keeps only 0 or 255 in its colours. Pillow reads such files from
    the samples' high bytes, so it cannot be the reference at low alpha; it checks the layout:
    its pixels lie within 255 / (the alpha's high byte) + 1 of the straight colours."""
    width, height = 8, 4
    alphas = [0, 257, 300, 385, 450, 514, 640, 777, 1000, 1500, 2570, 4000, 7777, 12345, 20000, 30000,
              33333, 40000, 45678, 50000, 55555, 60000, 62000, 64000, 65000, 65280, 65535, 65535, 3000, 9000, 600, 350]
    pixels = []
    for y in range(height):
        for x in range(width):
            a = alphas[y * width + x]
            straight = [sample(x, y, c, 5) for c in range(3)]
            pixels.append((straight, a))
    premultiplied = [[(v * 257 * a + 32767) // 65535 for v in straight] + [a] for straight, a in pixels]
    reference = bytes(v for straight, a in pixels for v in
                      ((0, 0, 0, 0) if a == 0 else (straight[2], straight[1], straight[0], (a + 128) // 257)))
    contig = b"".join(struct.pack("<HHHH", *p) for p in premultiplied)
    # The planes in Deflate strips of two rows (Pillow reads planes of 16-bit samples only
    # through libtiff's codecs).
    import zlib
    rows_per_strip = 2
    planar_strips = []
    for c in range(4):
        for top in range(0, height, rows_per_strip):
            planar_strips.append(zlib.compress(b"".join(struct.pack("<H", premultiplied[y * width + x][c])
                                                        for y in range(top, top + rows_per_strip)
                                                        for x in range(width)), 9))
    f = []
    for name, data in (("tiff_rgba16_associated", tiff_file(width, height, 4, 16, 2, [contig], rows_per_strip=height,
                                                             extra_samples=1)),
                       ("tiff_rgba16_associated_planar", tiff_file(width, height, 4, 16, 2, planar_strips,
                                                                    rows_per_strip=rows_per_strip, extra_samples=1,
                                                                    planar=2, compression=8))):
        im = pillow(data).convert("RGBA")
        assert im.size == (width, height), name
        for (r, g, b, a), (straight, a16) in zip(im.getdata(), pixels):
            if a16 == 0:
                continue
            slack = 255 // max(1, a16 >> 8) + 1
            assert all(abs(got - want) <= slack for got, want in zip((r, g, b), straight)), (name, straight, a16)
            assert abs(a - (a16 + 128) // 257) <= 1, name
        f.append(Fixture(name, "tif", data, LOADS, "tiff", format=ARGB8, width=width, height=height, pitch=width * 4,
                         pixels=reference, tolerance=1))
    return f


def tiff_long_strip_fixtures():
    """Strips of more rows than the loader decodes at a time (it reads 64 KiB of output of a
    strip first, here 128 rows, then pieces as large as what the strip has given): the picture
    comes out as one read of the strip gives it. References: Pillow, and libtiff's tiff2rgba
    for JPEG."""
    import zlib
    width, height = 128, 160
    grey = bytes((x * 5 + (y * 3 ^ x) + (x * y) % 11) & 255 for y in range(height) for x in range(width))
    one_strip = tiff_file(width, height, 1, 8, 1, [zlib.compress(grey, 9)], rows_per_strip=height, compression=8)
    f = [tiff_reference("tiff_long_strip_deflate", one_strip)]
    # Bottom-up rows (orientation 4) in one strip: the strip is turned upside down, so the
    # file's last row is the top one, as Pillow hands the picture out.
    bottom_up = tiff_file(width, height, 1, 8, 1, [zlib.compress(grey, 9)], rows_per_strip=height, compression=8,
                          orientation=4)
    reference = tiff_reference("tiff_long_strip_bottom_up", bottom_up)
    top_row = reference.ref["pixels"][:width * 4:4]
    assert top_row == grey[(height - 1) * width:], "Pillow reads the bottom-up file upside down"
    f.append(reference)
    # Strips much larger than the first piece, 4096 x 512 of one grey in Deflate strips of 128
    # rows: each strip is decoded once (the loader's test counts the bytes it reads).
    flat_rows = 128
    flat = zlib.compress(bytes([77]) * 4096 * flat_rows, 9)
    fx = tiff_reference("tiff_flat_deflate_4096x512_rows128",
                        tiff_file(4096, 512, 1, 8, 1, [flat] * 4, rows_per_strip=flat_rows, compression=8))
    assert fx.ref["pixels"] == bytes((77, 77, 77, 255)) * 4096 * 512
    fx.ref["pixels"] = fx.ref["pixels"][:4]
    fx.ref["uniform"] = 1
    f.append(fx)
    # JPEG of YCbCr (2 x 2 subsampled) in one strip.
    f.append(tiff2rgba_reference("tiff_long_strip_jpeg", tiffcp(tiff_pillow(photo(width, height, 2)), "-c", "jpeg:50",
                                                                "-r", str(height))))
    return f


def tiff_orientation_fixtures():
    """Every orientation in strips of 8 rows, of 1 row and in one strip: one picture comes out
    the same whatever its strip layout, as libtiff's tiff2rgba reads the whole picture. Bottom-up
    files (orientations 3, 4, 7 and 8) are the whole picture turned upside down, right-to-left
    ones (2, 3, 6 and 7) mirrored; libtiff makes no row and column swap for 5 to 8. The
    generator checks this of the references from the rows it wrote. Then the other ways rows
    are put: grey (Deflate), planes, and JPEG of YCbCr in strips of 16 rows."""
    import zlib
    f = []
    w, h = 5, 19
    rows = [bytes(v for x in range(w) for v in (sample(x, y, 0, 7), sample(x, y, 1, 7), sample(x, y, 2, 7)))
            for y in range(h)]
    for orientation in range(1, 9):
        bottom_up = orientation in (3, 4, 7, 8)
        mirrored = orientation in (2, 3, 6, 7)
        shown = rows[::-1] if bottom_up else rows
        want = bytes(v for row in shown for x in (range(w - 1, -1, -1) if mirrored else range(w))
                     for v in (row[3 * x + 2], row[3 * x + 1], row[3 * x], 255))
        for label, rps in (("rows8", 8), ("rows1", 1), ("one_strip", h)):
            strips = [b"".join(rows[i:i + rps]) for i in range(0, h, rps)]
            data = tiff_file(w, h, 3, 8, 2, strips, rows_per_strip=rps, orientation=orientation)
            fx = tiff2rgba_reference("tiff_orientation%d_%s" % (orientation, label), data)
            assert fx.ref["pixels"] == want, fx.name
            f.append(fx)
    # Grey in Deflate strips of 4 rows, bottom-up and bottom-up mirrored.
    gw, gh = 7, 13
    grey = [bytes(sample(x, y, 0, 8) for x in range(gw)) for y in range(gh)]
    for orientation in (3, 4):
        strips = [zlib.compress(b"".join(grey[i:i + 4]), 9) for i in range(0, gh, 4)]
        data = tiff_file(gw, gh, 1, 8, 1, strips, rows_per_strip=4, orientation=orientation, compression=8)
        fx = tiff2rgba_reference("tiff_orientation%d_grey_deflate_rows4" % orientation, data)
        assert fx.ref["pixels"][:gw * 4:4] == (grey[-1][::-1] if orientation == 3 else grey[-1]), fx.name
        f.append(fx)
    # Planes (one strip of 8 rows per plane and band).
    for orientation in (3, 4):
        planes = [b"".join(bytes(row[3 * x + c] for x in range(w)) for row in rows[i:i + 8])
                  for c in range(3) for i in range(0, h, 8)]
        data = tiff_file(w, h, 3, 8, 2, planes, rows_per_strip=8, orientation=orientation, planar=2)
        fx = tiff2rgba_reference("tiff_orientation%d_planar_rows8" % orientation, data)
        assert fx.ref["pixels"] == f[(orientation - 1) * 3].ref["pixels"], fx.name
        f.append(fx)
    # JPEG of YCbCr (2 x 2 subsampled), 21 x 37 in strips of 16 rows, as tiffcp writes it.
    for orientation in (3, 4):
        plain = tiff_file(21, 37, 3, 8, 2, [bytes(photo(21, 37, 5).tobytes())], rows_per_strip=37,
                          orientation=orientation)
        f.append(tiff2rgba_reference("tiff_orientation%d_jpeg_rows16" % orientation,
                                     tiffcp(plain, "-c", "jpeg:90", "-r", "16")))
    return f


def tiff_huge_claim_fixtures():
    """Files of under 1 KB that claim pictures of hundreds of megabytes and whose data fails
    at once: each is refused having cost no more than a small piece of the picture (the
    loader's test measures the largest allocation)."""
    import zlib
    big = 16000
    # Deflate data that goes wrong after two rows, one strip for the whole picture.
    deflate = zlib.compress(bytes(big * 3 * 2), 9)[:40] + bytes(range(200, 256))
    # Group 4 codes of nothing but zero bits: no row decodes.
    f = [Fixture("tiff_bad_huge_deflate", "tif", tiff_file(big, big, 3, 8, 2, [deflate], compression=8),
                 MALFORMED, "tiff"),
         Fixture("tiff_bad_huge_group4", "tif", tiff_file(65535, 4000, 1, 1, 0, [bytes(64)], compression=4,
                                                          rows_per_strip=4000), MALFORMED, "tiff"),
         # Uncompressed, claiming a strip of 768,000,000 bytes and holding 64.
         Fixture("tiff_bad_huge_uncompressed", "tif", tiff_file(big, big, 3, 8, 2, [bytes(range(64))],
                                                                rows_per_strip=big, byte_counts=[big * big * 3]),
                 MALFORMED, "tiff"),
         # Three planes of LZW codes beyond the table.
         Fixture("tiff_bad_huge_planar_lzw", "tif", tiff_file(big, big, 3, 8, 2, [b"\xff" * 32] * 3, compression=5,
                                                              rows_per_strip=big, planar=2), MALFORMED, "tiff")]
    for fx in f:
        assert len(fx.data) < 1024, fx.name
    return f


def ycbcr_strips(width, height, rows_per_strip, salt, blocks=None):
    """Subsampled YCbCr 4 x 4 data of photo(width, height, salt): each strip as its sampling
    blocks (16 Y, then Cb and Cr) row of blocks after row of blocks, samples past the picture's
    edge taken from its last column and row. blocks: the blocks per row to write (more than
    the width needs: the same blocks with more after them)."""
    im = photo(width, height, salt).convert("YCbCr")
    px = im.load()
    across = blocks or (width + 3) // 4
    strips = []
    for top in range(0, height, rows_per_strip):
        data = bytearray()
        for by in range(top, min(top + rows_per_strip, height), 4):
            for bx in range(across):
                ys, cb, cr = [], 0, 0
                for dy in range(4):
                    for dx in range(4):
                        y, u, v = px[min(bx * 4 + dx, width - 1), min(by + dy, height - 1)]
                        ys.append(y)
                        cb += u
                        cr += v
                data += bytes(ys) + bytes((cb // 16, cr // 16))
        strips.append(bytes(data))
    return strips


def tiff_ycbcr_fixtures():
    """Subsampled YCbCr 4 x 4 of an odd number of blocks a row (227 and 300 pixels wide): the
    codec's rows of such data are whole rows of blocks, whose bytes libtiff's size of one row
    (a fourth of them, rounded down) does not add up to. libtiff's own whole-picture read
    decodes each strip by that measure and so leaves the last bytes of each strip undecoded
    (zero samples in the last blocks; the generator checks that it does), so the reference is
    tiff2rgba's reading of a twin file whose rows hold one block more (an even number, which
    adds up), cut to the width: the same blocks, decoded whole. Strips of 64 rows (Deflate) and
    of 8 rows (uncompressed), and one strip of 200 rows, more than the loader decodes at once."""
    import zlib
    f = []
    for name, width, height, rows, deflate in (("tiff_ycbcr44_w300_rows64_deflate", 300, 72, 64, True),
                                               ("tiff_ycbcr44_w227_rows8", 227, 37, 8, False),
                                               ("tiff_ycbcr44_w300_one_strip_deflate", 300, 200, 200, True)):
        blocks = (width + 3) // 4
        assert blocks % 2 == 1 and (blocks * 18) % 4 != 0, name
        tags = [(530, 3, (4, 4))]
        strips = ycbcr_strips(width, height, rows, 9)
        data = tiff_file(width, height, 3, 8, 6, [zlib.compress(s, 9) for s in strips] if deflate else strips,
                         rows_per_strip=rows, compression=8 if deflate else 1, extra_tags=tags)
        twin = tiff_file((blocks + 1) * 4, height, 3, 8, 6, ycbcr_strips(width, height, rows, 9, blocks + 1),
                         rows_per_strip=rows, extra_tags=tags)
        im = pillow(run_tool(["tiff2rgba", "-c", "none", "{in}", "{out}"], twin)).convert("RGBA")
        im = im.crop((0, 0, width, height))
        assert all(a == 255 for (_, _, _, a) in im.getdata()), name
        # libtiff's own read of the file differs, in the last rows of blocks of the strips only.
        short = pillow(run_tool(["tiff2rgba", "-c", "none", "{in}", "{out}"], data)).convert("RGBA")
        differ = [(x, y) for y in range(height) for x in range(width) if short.getpixel((x, y)) != im.getpixel((x, y))]
        assert differ, name
        last_rows = set()
        for top in range(0, height, rows):
            bottom = min(top + rows, height)
            last_rows.update(range((bottom - 1) // 4 * 4, bottom))
        assert all(y in last_rows for _, y in differ), name
        out = bytes(v for (r, g, b, a) in im.getdata() for v in (b, g, r, a))
        f.append(Fixture(name, "tif", data, LOADS, "tiff", format=ARGB8, width=width, height=height,
                         pitch=width * 4, pixels=out))
    return f


def tiff_planar_long_strip_fixture():
    """16-bit RGB in three Deflate planes of one strip of 96 rows, more than the loader decodes
    of the planes at once: the rows come out as one read of the strips gives them (tiff2rgba)."""
    import zlib
    width, height = 128, 96
    planes = [zlib.compress(b"".join(struct.pack("<H", ((x % 16) * 16 + (y * 5 + c * 3) % 16) * 256 + y)
                                     for y in range(height) for x in range(width)), 9) for c in range(3)]
    return tiff2rgba_reference("tiff_planar_rgb16_long_strip", tiff_file(width, height, 3, 16, 2, planes,
                                                                         rows_per_strip=height, planar=2,
                                                                         compression=8))


def tiff_layout_fixtures():
    """The layouts that libtiff's tables or routines of the loader's own put into the image's
    byte order, as tiffcp writes them in strips of a few rows, against tiff2rgba: 16-bit grey,
    4-bit palette, bilevel, 8-bit grey, 8-bit RGB in planes, 16-bit RGB."""
    width, height = 23, 17
    pic = photo(width, height, 11)
    grey16 = tiff_file(width, height, 1, 16, 1, [b"".join(struct.pack("<H", v * 257 + (i * 13) % 257)
                                                           for i, v in enumerate(pic.convert("L").tobytes()))],
                       rows_per_strip=height)
    indices = bytes(((x * 5 + y * 3) % 16) << 4 | ((x * 5 + 1 + y * 3) % 16) for y in range(height)
                    for x in range(0, width + 1, 2))
    cmap = [(i * 4111) & 0xFFFF for i in range(16)] + [(65535 - i * 3000) for i in range(16)] + \
           [(i * 9000) & 0xFFFF for i in range(16)]
    palette4 = tiff_file(width, height, 1, 4, 3, [indices], rows_per_strip=height, colormap=cmap)
    rgb16 = tiff_file(width, height, 3, 16, 2, [b"".join(struct.pack("<H", v * 257 + (i * 7) % 257)
                                                          for i, v in enumerate(pic.tobytes()))],
                      rows_per_strip=height)
    return [tiff2rgba_reference("tiff_layout_grey16_deflate", tiffcp(grey16, "-c", "zip", "-r", "5")),
            tiff2rgba_reference("tiff_layout_palette4_lzw", tiffcp(palette4, "-c", "lzw", "-r", "4")),
            tiff2rgba_reference("tiff_layout_bilevel_packbits", tiffcp(tiff_pillow(pic.convert("1")), "-c", "packbits",
                                                                       "-r", "7")),
            tiff2rgba_reference("tiff_layout_grey8_packbits", tiffcp(tiff_pillow(pic.convert("L")), "-c", "packbits",
                                                                     "-r", "3")),
            tiff2rgba_reference("tiff_layout_rgb8_planar_lzw", tiffcp(tiff_pillow(pic), "-c", "lzw", "-p", "separate",
                                                                      "-r", "6")),
            tiff2rgba_reference("tiff_layout_rgb16_deflate", tiffcp(rgb16, "-c", "zip", "-r", "8"))]


def tiff_huge_claim_decoding_fixtures():
    """Files of under 1 KB that claim pictures of hundreds of megabytes and whose first rows
    decode: Deflate streams of a few rows of zeros that then end, in one strip of 16,000 rows,
    in strips of 40 and of 400 rows (the strips after the first hold a byte), as planes, and as
    subsampled YCbCr. Each is refused having
    cost no more than the rows its data fills justify (the loader's test measures the largest
    allocation)."""
    import zlib
    big = 16000
    rows = zlib.compress(bytes(big * 3 * 4), 9)
    wide = 65535
    f = [Fixture("tiff_bad_huge_deflate_rows_one_strip", "tif", tiff_file(big, big, 3, 8, 2, [rows], compression=8,
                                                                          rows_per_strip=big), MALFORMED, "tiff"),
         Fixture("tiff_bad_huge_deflate_rows_strips40", "tif",
                 tiff_file(wide, 400, 3, 8, 2, [zlib.compress(bytes(wide * 3 * 2), 9)] + [b"x"] * 9, compression=8,
                           rows_per_strip=40), MALFORMED, "tiff"),
         Fixture("tiff_bad_huge_deflate_rows_strips400", "tif",
                 tiff_file(wide, 4000, 3, 8, 2, [zlib.compress(bytes(wide * 3 * 2), 9)] + [b"x"] * 9, compression=8,
                           rows_per_strip=400), MALFORMED, "tiff"),
         Fixture("tiff_bad_huge_deflate_rows_planar", "tif",
                 tiff_file(big, big, 3, 8, 2, [zlib.compress(bytes(big * 8), 9)] * 3, compression=8,
                           rows_per_strip=big, planar=2), MALFORMED, "tiff"),
         Fixture("tiff_bad_huge_deflate_rows_ycbcr", "tif",
                 tiff_file(big, big, 3, 8, 6, [zlib.compress(bytes(big // 4 * 18 * 2), 9)], compression=8,
                           rows_per_strip=big, extra_tags=[(530, 3, (4, 4))]), MALFORMED, "tiff")]
    for fx in f:
        assert len(fx.data) < 1024, (fx.name, len(fx.data))
    return f


def tiff_set_fields(data, values):
    """A little-endian classic TIFF with the one value of some entries of its first directory
    replaced (values: tag -> value; each entry holds one SHORT or LONG)."""
    data = bytearray(data)
    assert data[:4] == b"II*\0"
    ifd = struct.unpack_from("<I", data, 4)[0]
    done = set()
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        at = ifd + 2 + 12 * i
        tag, kind, count = struct.unpack_from("<HHI", data, at)
        if tag in values:
            assert count == 1 and kind in (3, 4), tag
            struct.pack_into("<H" if kind == 3 else "<I", data, at + 8, values[tag])
            done.add(tag)
    assert done == set(values), values
    return bytes(data)


def bit_string_bytes(bits):
    """A string of "0" and "1", first bit the highest of the first byte, padded with zeros."""
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def tiff_data_end_fixtures():
    """Files of a few hundred bytes whose data ends long before their rows: libtiff's fax
    decoders then fill every further row white and only warn, so each claims a 16,000 x 16,000
    picture (1 GB) that its data does not make. Group 4 as tiffcp writes a white row of 16,000
    pixels (one code and the end-of-data code, 4 bytes), the picture's height and the strip's
    rows then raised to 16,000; CCITT RLE of the same row (its modified Huffman codes: six
    runs of 2,560, one of 640 and one of 0, checked here by tiffcp's decode of the one-row file)
    followed by the Group 4 strip's own bytes with its row's one-bit code cleared: the bits of
    its end-of-data code (two end-of-line codes) in the places tiffcp wrote them. And an uncompressed picture of 8,192 x 2,048 whose 2,048
    strips of one row all point at the one row the file holds (40 KB for 48 MB of samples).
    And Group 4 made so of a row of 2,048 pixels raised to 200 rows: a strip of fewer bytes than
    the loader decodes at once, which libtiff's decode of the whole strip ends after the first
    row without a word (the Group 4 decoder takes the end-of-data code for the strip's end).
    Beside them, whole fax files as tiffcp writes them (Group 4, Group 3 1-D and 2-D) of a
    picture of 128 x 80 pixels in one strip, against tiff2rgba."""
    width, tall = 16000, 16000
    white = tiff_file(width, 1, 1, 1, 0, [bytes(width // 8)], rows_per_strip=1)
    g4_row = tiffcp(white, "-c", "g4")
    tags = pillow(g4_row).tag_v2
    assert tags[279] == (4,)
    g4_strip = g4_row[tags[273][0]:tags[273][0] + 4]
    assert g4_strip[0] & 0x80  # the row's code, V0: "1"
    end_of_data = bytes([g4_strip[0] & 0x7F]) + g4_strip[1:]
    assert "".join("{:08b}".format(b) for b in end_of_data).strip("0").count("1") == 2
    g4 = tiff_set_fields(g4_row, {257: tall, 278: tall})
    short_row = tiffcp(tiff_file(2048, 1, 1, 1, 0, [bytes(256)], rows_per_strip=1), "-c", "g4")
    assert pillow(short_row).tag_v2[279] == (4,)
    g4_short = tiff_set_fields(short_row, {257: 200, 278: 200})
    rle_row = bit_string_bytes("000000011111" * 6 + "01100111" + "00110101")
    decoded = tiffcp(tiff_file(width, 1, 1, 1, 0, [rle_row], rows_per_strip=1, compression=2), "-c", "none")
    assert pillow(decoded).tobytes() == pillow(white).tobytes()
    assert pillow(decoded).getextrema() == (255, 255)  # white, as a 1-bit picture
    rle = tiff_file(width, tall, 1, 1, 0, [rle_row + end_of_data], rows_per_strip=tall, compression=2)
    wide, high = 8192, 2048
    row = bytes((x * 7 + c * 50) % 256 for x in range(wide) for c in range(3))
    shared = tiff_file(wide, high, 3, 8, 2, [row], rows_per_strip=1, shared_strips=high)
    bands = banded_photo(128, 80, 3, 2).convert("L").point(lambda v: 255 if v >= 128 else 0).convert("1")
    f = [tiff2rgba_reference("tiff_fax_g4_one_strip", tiffcp(tiff_pillow(bands), "-c", "g4", "-r", "80")),
         tiff2rgba_reference("tiff_fax_g3_one_strip", tiffcp(tiff_pillow(bands), "-c", "g3", "-r", "80")),
         tiff2rgba_reference("tiff_fax_g3_2d_one_strip", tiffcp(tiff_pillow(bands), "-c", "g3:2d", "-r", "80")),
         Fixture("tiff_bad_fax_g4_data_ends_early", "tif", g4, MALFORMED, "tiff"),
         Fixture("tiff_bad_fax_rle_data_ends_early", "tif", rle, MALFORMED, "tiff"),
         Fixture("tiff_bad_uncompressed_shared_strips", "tif", shared, MALFORMED, "tiff"),
         Fixture("tiff_bad_fax_g4_short_strip_data_ends_early", "tif", g4_short, MALFORMED, "tiff")]
    assert len(f[3].data) < 200 and len(f[4].data) < 200 and len(f[5].data) < 50000
    return f



# The modified Huffman codes of CCITT RLE (ITU-T T.4) for the runs the RLE/W pictures use:
# terminating codes of 0 to 8 pixels and the make-up codes of 64 and (white) 512, white and
# black, and the make-up code of 2,560 that both colours share.
MH_WHITE = {0: "00110101", 1: "000111", 2: "0111", 3: "1000", 4: "1011", 5: "1100", 6: "1110", 7: "1111",
            8: "10011", 64: "11011", 512: "01100101", 2560: "000000011111"}
MH_BLACK = {0: "0000110111", 1: "010", 2: "11", 3: "10", 4: "011", 5: "0011", 6: "0010", 7: "00011",
            8: "000101", 64: "0000001111", 2560: "000000011111"}


def mh_row_codes(runs):
    """The codes of one row of runs (white first, which may be 0 long, then black, white, ...)
    as (code, make-up) pairs: a run of 64 or more is make-up codes, the largest first, and then
    the terminating code of what is left."""
    codes = []
    for i, run in enumerate(runs):
        table = MH_WHITE if i % 2 == 0 else MH_BLACK
        for size in sorted((k for k in table if k >= 64), reverse=True):
            while run >= size:
                codes.append((table[size], True))
                run -= size
        codes.append((table[run], False))
    return codes


def libtiff_rlew_row_lands(codes, fetched):
    """Whether libtiff's RLE/W decoder, reading a row that starts on a word boundary with
    `fetched` bits (0 or 16) already in its bit register, lands on the word boundary after the
    row's codes, and the bits then left in its register. It fetches a byte at a time before each
    code until it holds 12 bits (white) or 13 (black), and at the row's end drops the bits
    above a multiple of 16 in its register, then a byte more when it holds none and its read
    pointer lies at an odd address (an odd offset in a strip read whole into its buffer)."""
    used, white = 0, True
    for code, makeup in codes:
        while fetched - used < (12 if white else 13):
            fetched += 8
        used += len(code)
        if not makeup:
            white = not white
    kept = (fetched - used) // 16 * 16
    position = fetched - kept
    if kept == 0 and fetched // 8 % 2:
        position += 8
    return position == -(-used // 16) * 16, kept


def rlew_picture(width, height, seed, libtiff_reads_right):
    """Rows of runs of 1 to 8 pixels (mostly 1, so that the data is long), a few rows all white
    or all black. With libtiff_reads_right, only rows that libtiff's decoder reads right whether
    its register holds 0 or 16 bits at the row's start: its word alignment goes by the bits its
    register holds, which the format's rule does not know, so it misreads many a valid row."""
    rnd = random.Random(seed)
    rows = []
    while len(rows) < height:
        kind = rnd.random()
        if kind < 0.02:
            runs = [64]
        elif kind < 0.04:
            runs = [0, 64]
        else:
            runs, total, white = ([0], 0, False) if rnd.random() < 0.3 else ([], 0, True)
            while total < width:
                run = rnd.choice((1,) * 30 + ((2, 3, 5, 8) if white else (2, 4, 6, 7)))
                runs.append(min(run, width - total))
                total += runs[-1]
                white = not white
        codes = mh_row_codes(runs)
        if not libtiff_reads_right or all(libtiff_rlew_row_lands(codes, fetched)[0] for fetched in (0, 16)):
            rows.append(runs)
    return rows


def rlew_strip(rows):
    """The RLE/W data of rows of runs: each row's codes, then zero bits to a 16-bit boundary."""
    bits = ""
    for runs in rows:
        bits += "".join(code for code, _ in mh_row_codes(runs))
        bits += "0" * (-len(bits) % 16)
    return bit_string_bytes(bits)


def picture_of_runs(width, rows):
    from PIL import Image
    pixels = []
    for runs in rows:
        value = 255
        for run in runs:
            pixels += [value] * run
            value = 255 - value
    picture = Image.new("L", (width, len(rows)))
    picture.putdata(pixels)
    return picture


def tiff_rlew_fixtures():
    """CCITT RLE/W (compression 32771) pictures of 64 x 160 pixels written by this script from
    the modified Huffman codes, each row on a word boundary: one of rows libtiff reads right,
    in one strip, which loads as its picture; and one of rows of every kind, in one strip and in
    strips of 64 and of 7 rows, whose rows libtiff's decoder misreads (with reports of bad code
    words), which load as libtiff's read of whole strips (tiff2rgba) gives them. And files that
    hold less than a word of data a row, which libtiff's decoder fills with made-up rows: a
    16,000 x 16,000 picture whose data is one white row and the end-of-data code (as the CCITT
    RLE one of tiff_data_end_fixtures); 6 bytes that libtiff reads as 4,000 rows of 4,000
    pixels, every row's first code a bad one that takes no bits."""
    width, height = 64, 160
    rows = rlew_picture(width, height, 7, True)
    fx = tiff2rgba_reference("tiff_fax_rlew_one_strip", tiff_file(width, height, 1, 1, 0, [rlew_strip(rows)],
                                                                  rows_per_strip=height, compression=32771))
    assert fx.ref["pixels"] == bgra_from(picture_of_runs(width, rows).convert("RGB"))
    f = [fx]
    rows = rlew_picture(width, height, 8, False)
    for label, rows_per_strip in (("one_strip", height), ("rows64", 64), ("rows7", 7)):
        strips = [rlew_strip(rows[i:i + rows_per_strip]) for i in range(0, height, rows_per_strip)]
        fx = tiff2rgba_reference("tiff_fax_rlew_misread_" + label,
                                 tiff_file(width, height, 1, 1, 0, strips, rows_per_strip=rows_per_strip,
                                           compression=32771))
        assert fx.ref["pixels"] != bgra_from(picture_of_runs(width, rows).convert("RGB")), label
        f.append(fx)
    # One white row of 16,000 pixels (make-up codes of 2,560 x 6 and 640, then white 0), the
    # row's word filled, then two end-of-line codes: the same bits as tiff_bad_fax_rle_data_ends_early.
    row = bit_string_bytes("000000011111" * 6 + "01100111" + "00110101")
    row += bytes(len(row) % 2)
    end_of_data = bit_string_bytes("0" * 11 + "1" + "0" * 11 + "1")
    f.append(Fixture("tiff_bad_fax_rlew_data_ends_early", "tif",
                     tiff_file(16000, 16000, 1, 1, 0, [row + end_of_data], rows_per_strip=16000, compression=32771),
                     MALFORMED, "tiff"))
    without = tiff_file(4000, 4000, 1, 1, 0, [bytes.fromhex("505e00c5167e")], rows_per_strip=4000, compression=32771)
    f.append(Fixture("tiff_bad_fax_rlew_rows_without_data", "tif", without, MALFORMED, "tiff"))
    return f


def tiff_shared_strip_fixtures():
    """Uncompressed strips that share their bytes: a grey picture of 227 x 100 in two strips of
    50 rows at one offset (the file holds half its samples), which libtiff reads as the same
    rows twice (tiff2rgba); and a 93 KB file of 2,858 strips of 10 rows of 7,168 grey pixels,
    all at one 70 KB run: 205 MB of samples, about 2,200 times the file's bytes."""
    half = photo(227, 50, 12).convert("L").tobytes()
    f = [tiff2rgba_reference("tiff_uncompressed_two_strips_one_offset",
                             tiff_file(227, 100, 1, 8, 1, [half], rows_per_strip=50, shared_strips=2))]
    run = bytes((i * 7 + i // 7168 * 40) % 256 for i in range(7168 * 10))
    big = tiff_file(7168, 28580, 1, 8, 1, [run], rows_per_strip=10, shared_strips=2858)
    assert 92 * 1024 < len(big) < 93 * 1024
    f.append(Fixture("tiff_bad_uncompressed_strips_share_a_70k_run", "tif", big, MALFORMED, "tiff"))
    return f


def tiff_packbits_claim_fixture():
    """One PackBits strip of 40 KB of literals (317 codes of 128 bytes) in a grey picture of
    1,024 x 4,000 pixels: the strip claims 4 MB, 100 times its data, which PackBits (at most
    128 bytes for two) cannot fill."""
    data = b"".join(bytes([127]) + bytes((i * 13 + k) % 256 for k in range(128)) for i in range(317))
    claim = 1024 * 4000
    assert claim >= 100 * len(data) > 64 * len(data)
    return Fixture("tiff_bad_packbits_strip_claims_100x_its_data", "tif",
                   tiff_file(1024, 4000, 1, 8, 1, [data], rows_per_strip=4000, compression=32773),
                   MALFORMED, "tiff")

def packbits_across_rows(data):
    """PackBits of a whole strip as one stream: runs of up to 128 equal bytes and literals of
    up to 128 bytes, wherever rows begin and end."""
    out = bytearray()
    i, n = 0, len(data)
    while i < n:
        j = i
        while j < n and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i >= 3:
            out += bytes([257 - (j - i)]) + data[i:i + 1]
            i = j
            continue
        j = i
        while j < n and j - i < 128 and not (j + 2 < n and data[j] == data[j + 1] == data[j + 2]):
            j += 1
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out)


def packbits_codes_crossing(data, row_bytes):
    """How many codes of a PackBits stream give bytes of two rows (row_bytes each)."""
    i, at, crossing = 0, 0, 0
    while i < len(data):
        n = data[i] if data[i] < 128 else data[i] - 256
        count = 0 if n == -128 else (n + 1 if n >= 0 else 1 - n)
        i += 1 + (n + 1 if n >= 0 else (1 if n != -128 else 0))
        if count and at // row_bytes != (at + count - 1) // row_bytes:
            crossing += 1
        at += count
    return crossing


def banded_photo(width, height, salt, every, mode="RGB"):
    """The photo-like picture in one band of 16 rows of `every`, in the others rows of three
    equal samples (RGB grey, or for mode YCbCr the same level of Y, Cb and Cr), one level a
    pair of rows: runs in PackBits, a small file of many rows."""
    im = photo(width, height, salt).convert(mode)
    px = im.load()
    for y in range(height):
        if (y // 16) % every:
            for x in range(width):
                px[x, y] = ((y // 2 * 5) % 256,) * 3
    return im


def tiff_packbits_cross_row_fixtures():
    """One strip of 400 rows of 64 pixels (more than a piece of the loader's) in PackBits
    whose runs and literals cross from row to row (outside the format's rules, but read by
    libtiff's whole-picture read): 8-bit RGB and YCbCr 1 x 1. References: tiff2rgba, and for
    RGB also the picture itself."""
    width, height = 64, 400
    im = banded_photo(width, height, 5, 4)
    f = []
    for name, photometric, samples, tags in (("tiff_packbits_across_rows_rgb", 2, im.tobytes(), []),
                                             ("tiff_packbits_across_rows_ycbcr11", 6,
                                              banded_photo(width, height, 5, 4, "YCbCr").tobytes(),
                                              [(530, 3, (1, 1))])):
        data = packbits_across_rows(samples)
        assert packbits_codes_crossing(data, width * 3) > 100, name
        fx = tiff2rgba_reference(name, tiff_file(width, height, 3, 8, photometric, [data], rows_per_strip=height,
                                                 compression=32773, extra_tags=tags))
        if photometric == 2:
            assert fx.ref["pixels"] == bytes(v for (r, g, b) in im.getdata() for v in (b, g, r, 255)), name
        f.append(fx)
    return f


def ycbcr22_strip(im, width, height):
    """Subsampled YCbCr 2 x 2 of a YCbCr picture of even width and height, one strip: blocks of
    four Y (left to right, top to bottom), then Cb and Cr (the means)."""
    px = im.load()
    data = bytearray()
    for by in range(0, height, 2):
        for bx in range(0, width, 2):
            cells = [px[bx + dx, by + dy] for dy in range(2) for dx in range(2)]
            data += bytes(c[0] for c in cells) + bytes((sum(c[1] for c in cells) // 4, sum(c[2] for c in cells) // 4))
    return bytes(data)


def tiff_decoded_once_fixtures():
    """Valid strips taller than a piece of the loader's, in layouts decoded from the strip's
    start or of no bound: 8-bit RGB in three planes of LZW, of PackBits and of JPEG (tiffcp),
    128 x 200 in one strip, and subsampled YCbCr 2 x 2 in PackBits, 128 x 400 in one strip.
    References: tiff2rgba."""
    width, height = 128, 400
    im = banded_photo(width, 200, 8, 8)
    blocks = ycbcr22_strip(banded_photo(width, height, 8, 8, "YCbCr"), width, height)
    ycbcr = tiff_file(width, height, 3, 8, 6, [packbits_across_rows(blocks)],
                      rows_per_strip=height, compression=32773, extra_tags=[(530, 3, (2, 2))])
    return [tiff2rgba_reference("tiff_once_planar_lzw", tiffcp(tiff_pillow(im), "-c", "lzw", "-p", "separate", "-r",
                                                              "200")),
            tiff2rgba_reference("tiff_once_planar_packbits", tiffcp(tiff_pillow(im), "-c", "packbits", "-p",
                                                                   "separate", "-r", "200")),
            tiff2rgba_reference("tiff_once_planar_jpeg", tiffcp(tiff_pillow(im), "-c", "jpeg:r:90", "-p",
                                                               "separate", "-r", "200")),
            tiff2rgba_reference("tiff_once_ycbcr22_packbits", ycbcr)]


def ycbcr_sampled_strip(im, width, height, across, down):
    """Subsampled YCbCr of a YCbCr picture, one strip: blocks of across x down Y (left to
    right, top to bottom), then Cb and Cr (their means), samples past the picture's edge taken
    from its last column and row."""
    px = im.load()
    data = bytearray()
    for by in range(0, height, down):
        for bx in range(0, width, across):
            cells = [px[min(bx + dx, width - 1), min(by + dy, height - 1)] for dy in range(down) for dx in range(across)]
            n = len(cells)
            data += bytes(c[0] for c in cells) + bytes((sum(c[1] for c in cells) // n, sum(c[2] for c in cells) // n))
    return bytes(data)


def tiff_converted_layout_fixtures():
    """The layouts libtiff converts by its own formulas, 23 x 17 pixels: subsampled YCbCr of
    every sampling but 4 x 4 (whose odd blocks libtiff's whole-picture read leaves short; see
    tiff_ycbcr_fixtures) in one uncompressed strip, and in Deflate strips of 5 rows (4 for two
    rows a block); 8-bit CMYK (Pillow's) and CIE L*a*b* (Pillow's samples), in LZW strips of 4
    rows (tiffcp). References:
    tiff2rgba."""
    import zlib
    width, height = 23, 17
    ycbcr = photo(width, height, 13).convert("YCbCr")
    f = []
    for across, down in ((4, 2), (4, 1), (2, 2), (2, 1), (1, 2), (1, 1)):
        data = ycbcr_sampled_strip(ycbcr, width, height, across, down)
        tags = [(530, 3, (across, down))]
        name = "tiff_layout_ycbcr%d%d" % (across, down)
        f.append(tiff2rgba_reference(name, tiff_file(width, height, 3, 8, 6, [data], rows_per_strip=height,
                                                     extra_tags=tags)))
        rows = 5 if down == 1 else 4
        block_row = len(data) // ((height + down - 1) // down)
        strips = [data[top // down * block_row:min(top + rows, height + down - 1) // down * block_row]
                  for top in range(0, height, rows)]
        if rows % down == 0:
            f.append(tiff2rgba_reference(name + "_deflate_rows%d" % rows,
                                         tiff_file(width, height, 3, 8, 6, [zlib.compress(t, 9) for t in strips],
                                                   rows_per_strip=rows, compression=8, extra_tags=tags)))
    pic = photo(width, height, 14)
    cmyk = cmyk_of(pic)
    f.append(tiff2rgba_reference("tiff_layout_cmyk8_lzw", tiffcp(tiff_pillow(cmyk), "-c", "lzw", "-r", "4")))
    lab = tiff_file(width, height, 3, 8, 8, [pic.convert("LAB").tobytes()], rows_per_strip=height)
    f.append(tiff2rgba_reference("tiff_layout_cielab8_lzw", tiffcp(lab, "-c", "lzw", "-r", "4")))
    return f


def cmyk_of(pic):
    """A CMYK picture whose four inks all vary: C, M, Y from the picture's inverted channels,
    K from a diagonal ramp."""
    from PIL import Image, ImageChops
    r, g, b = pic.split()
    k = Image.linear_gradient("L").resize(pic.size).point(lambda v: v // 2)
    return Image.merge("CMYK", [ImageChops.invert(r), ImageChops.invert(g), ImageChops.invert(b), k])


# ---------------------------------------------------------------- benchmark files

def photo_large(width, height):
    """A photo-like picture of any size: the small picture enlarged smoothly, with grain from a
    seeded tile of noise (+-8 levels) laid over it."""
    from PIL import Image, ImageChops
    base = photo(width // 8 + 1, height // 8 + 1, 4).resize((width, height), Image.BICUBIC)
    rnd = random.Random(62)
    side = 256
    tile = Image.frombytes("L", (side, side), bytes(rnd.randrange(17) for _ in range(side * side)))
    grain = Image.new("L", (width, height))
    for y in range(0, height, side):
        for x in range(0, width, side):
            grain.paste(tile, (x, y))
    grain = Image.merge("RGB", (grain, grain.transpose(Image.FLIP_LEFT_RIGHT), grain.transpose(Image.FLIP_TOP_BOTTOM)))
    return ImageChops.add(base, grain, 1.0, -8)


# The TIFF loading benchmark's files, as libtiff's tiffcp writes them: (name, size, options).
BENCH_TIFF = [
    ("deflate_12mp_64_rows.tif", (4240, 2832), ("-c", "zip", "-r", "64")),
    ("jpeg_12mp_64_rows.tif", (4240, 2832), ("-c", "jpeg:90", "-r", "64")),
    ("lzw_4mp_16_rows.tif", (2448, 1632), ("-c", "lzw", "-r", "16")),
    ("deflate_4mp_one_strip.tif", (2448, 1632), ("-c", "zip", "-r", "1632")),
    ("none_4mp_8_rows.tif", (2448, 1632), ("-c", "none", "-r", "8")),
    ("packbits_4mp_64_rows.tif", (2448, 1632), ("-c", "packbits", "-r", "64")),
]


def write_bench(out):
    os.makedirs(out, exist_ok=True)
    pictures = {}
    for name, size, options in BENCH_TIFF:
        if size not in pictures:
            pictures[size] = tiff_pillow(photo_large(*size))
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(tiffcp(pictures[size], *options))
        print(os.path.join(out, name))
    write_bench_layouts(out)


# The benchmark's files of the other layouts, 4 MP in strips of 64 rows as tiffcp writes them:
# (name, layout, tiffcp's options).
BENCH_TIFF_LAYOUTS = [
    ("layout_grey8_deflate.tif", "grey8", ("-c", "zip")),
    ("layout_grey8_packbits.tif", "grey8", ("-c", "packbits")),
    ("layout_bilevel_packbits.tif", "bilevel", ("-c", "packbits")),
    ("layout_palette8_lzw.tif", "palette8", ("-c", "lzw")),
    ("layout_grey16_deflate.tif", "grey16", ("-c", "zip")),
    ("layout_rgb8_planar_deflate.tif", "rgb8", ("-c", "zip", "-p", "separate")),
    ("layout_rgb16_deflate.tif", "rgb16", ("-c", "zip")),
    ("layout_rgba16_deflate.tif", "rgba16", ("-c", "zip")),
    ("layout_rgb8_planar_lzw.tif", "rgb8", ("-c", "lzw", "-p", "separate")),
    ("layout_cmyk8_deflate.tif", "cmyk8", ("-c", "zip")),
    ("layout_cielab8_deflate.tif", "cielab8", ("-c", "zip")),
    ("layout_rgba16_associated_deflate.tif", "rgba16associated", ("-c", "zip")),
]

# Subsampled YCbCr 2 x 2 in strips of 64 rows, which tiffcp does not rewrite: written here with
# each strip's blocks in one PackBits stream or one zlib stream. (name, codec)
BENCH_TIFF_YCBCR = [
    ("layout_ycbcr22_packbits.tif", "packbits"),
    ("layout_ycbcr22_deflate.tif", "zip"),
]


def widened16(data):
    """8-bit samples as 16-bit little-endian ones (v x 257)."""
    out = bytearray(2 * len(data))
    out[0::2] = data
    out[1::2] = data
    return bytes(out)


def bench_layout_file(layout, width, height):
    """An uncompressed TIFF of the photo-like picture in one layout, for tiffcp to rewrite."""
    from PIL import Image
    im = photo_large(width, height)
    if layout == "grey8":
        return tiff_pillow(im.convert("L"))
    if layout == "bilevel":
        return tiff_pillow(im.convert("1"))
    if layout == "palette8":
        return tiff_pillow(im.convert("P", palette=Image.ADAPTIVE, colors=256))
    if layout == "grey16":
        return tiff_file(width, height, 1, 16, 1, [widened16(im.convert("L").tobytes())], rows_per_strip=height)
    if layout == "rgb8":
        return tiff_pillow(im)
    if layout == "rgb16":
        return tiff_file(width, height, 3, 16, 2, [widened16(im.tobytes())], rows_per_strip=height)
    if layout == "cmyk8":
        return tiff_pillow(cmyk_of(im))
    if layout == "cielab8":
        return tiff_file(width, height, 3, 8, 8, [im.convert("LAB").tobytes()], rows_per_strip=height)
    alpha = Image.linear_gradient("L").resize((width, height)).point(lambda v: 40 + v * 215 // 255)
    rgba = im.copy()
    rgba.putalpha(alpha)
    if layout == "rgba16associated":
        # The colours multiplied by the alpha at 16 bits: v x 257 x a x 257 / 65535, rounded.
        samples = rgba.tobytes()
        out = bytearray(2 * len(samples))
        for i in range(0, len(samples), 4):
            a = samples[i + 3] * 257
            for c in range(3):
                struct.pack_into("<H", out, 2 * (i + c), (samples[i + c] * 257 * a + 32767) // 65535)
            struct.pack_into("<H", out, 2 * (i + 3), a)
        return tiff_file(width, height, 4, 16, 2, [bytes(out)], rows_per_strip=height, extra_samples=1)
    return tiff_file(width, height, 4, 16, 2, [widened16(rgba.tobytes())], rows_per_strip=height, extra_samples=2)


def bench_ycbcr_file(codec, width, height, rows=64):
    """Subsampled YCbCr 2 x 2 of the photo-like picture in strips of `rows` rows, each strip's
    blocks in one PackBits stream (runs within the strip) or one zlib stream."""
    import zlib
    data = ycbcr_sampled_strip(photo_large(width, height).convert("YCbCr"), width, height, 2, 2)
    block_row = len(data) // ((height + 1) // 2)
    strips = [data[top // 2 * block_row:min(top + rows, height + 1) // 2 * block_row] for top in range(0, height, rows)]
    packed = [packbits_across_rows(t) if codec == "packbits" else zlib.compress(t, 6) for t in strips]
    return tiff_file(width, height, 3, 8, 6, packed, rows_per_strip=rows, compression=32773 if codec == "packbits" else 8,
                     extra_tags=[(530, 3, (2, 2))])


def write_bench_layouts(out):
    width, height = 2448, 1632
    for name, layout, options in BENCH_TIFF_LAYOUTS:
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(tiffcp(bench_layout_file(layout, width, height), *options, "-r", "64"))
        print(os.path.join(out, name))
    for name, codec in BENCH_TIFF_YCBCR:
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(bench_ycbcr_file(codec, width, height))
        print(os.path.join(out, name))


# ---------------------------------------------------------------- writing, checking, embedding

def all_fixtures():
    return bmp_fixtures() + tga_bgra_fixtures() + dds_fixtures() + jpeg_fixtures() + tiff_fixtures()


def write(out):
    os.makedirs(out, exist_ok=True)
    manifest = []
    for fx in all_fixtures():
        entry = {"name": fx.name, "file": "%s.%s" % (fx.name, fx.ext), "expect": fx.expect, "loader": fx.loader}
        with open(os.path.join(out, entry["file"]), "wb") as fh:
            fh.write(fx.data)
        ref = dict(fx.ref)
        for key, ext in (("pixels", "pix"), ("palette", "pal"), ("decoded", "dec")):
            if key in ref:
                path = "%s.%s" % (fx.name, ext)
                with open(os.path.join(out, path), "wb") as fh:
                    fh.write(ref.pop(key))
                entry[key] = path
        entry.update(ref)
        manifest.append(entry)
    with open(os.path.join(out, "manifest.json"), "w") as fh:
        fh.write("[\n" + ",\n".join(json.dumps(e, sort_keys=True) for e in manifest) + "\n]\n")


def check(committed):
    with tempfile.TemporaryDirectory() as tmp:
        write(tmp)
        fresh = sorted(os.listdir(tmp))
        old = sorted(os.listdir(committed))
        if fresh != old:
            print("file lists differ:", sorted(set(fresh) ^ set(old)))
            return 1
        _, mismatch, errors = filecmp.cmpfiles(tmp, committed, fresh, shallow=False)
        if mismatch or errors:
            print("files differ:", mismatch + errors)
            return 1
    print("%d files match" % len(fresh))
    return 0


def c_bytes(data):
    if not data:
        return "{0}"
    return "{\n" + "\n".join("".join("%d," % b for b in data[i:i + 32]) for i in range(0, len(data), 32)) + "\n}"


def embed(directory, out):
    with open(os.path.join(directory, "manifest.json")) as fh:
        manifest = json.load(fh)
    lines = ["// Generated by tools/image-fixtures.py --embed from %s; do not edit." % os.path.basename(directory), ""]
    rows = []
    expect = {LOADS: "kFixtureLoads", NOT_THIS: "kFixtureNotThisFormat", MALFORMED: "kFixtureMalformed",
              GDI: "kFixtureGdi"}
    for e in manifest:
        ident = e["name"]

        def array(kind, path):
            with open(os.path.join(directory, path), "rb") as fh:
                data = fh.read()
            lines.append("static const unsigned char k%s_%s[] = %s;" % (kind, ident, c_bytes(data)))
            return "k%s_%s" % (kind, ident), len(data)

        file_ref, file_size = array("File", e["file"])
        pix, pix_n = array("Pixels", e["pixels"]) if "pixels" in e else ("nullptr", 0)
        if "pixelsInFile" in e:
            pix, pix_n = "%s + %d" % (file_ref, e["pixelsInFile"][0]), e["pixelsInFile"][1]
        pal, _ = array("Palette", e["palette"]) if "palette" in e else ("nullptr", 0)
        dec, dec_n = array("Decoded", e["decoded"]) if "decoded" in e else ("nullptr", 0)
        f = e.get("format", fmt(0, 0))
        rows.append('  {"%s", "%s", %s, %d, %s, {%d, %d, {%s}, %d, %d, %d, %d, %d}, %d, %d, %d, %d, %d, '
                    '%s, %d, %d, %d, %s, %s, %d, %d, %d},' % (
                        e["name"], e["loader"], file_ref, file_size, expect[e["expect"]], f["depth"], f["bpp"],
                        ", ".join("0x%Xu" % m for m in f["masks"]), f["channels"], f["bits"], f["float"], f["kind"],
                        f["maxPal"], e.get("width", 0), e.get("height", 0), e.get("pitch", 0), e.get("mips", 0),
                        e.get("cube", 0), pix, pix_n, e.get("whole", 0), e.get("uniform", 0), pal, dec, dec_n,
                        e.get("exif", 0), e.get("tolerance", 0)))
    lines += ["", "static const ImageFixture kImageFixtures[] = {"] + rows + ["};"]
    tmp = out + ".tmp"
    with open(tmp, "w") as fh:
        fh.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--write", metavar="DIR")
    group.add_argument("--check", metavar="DIR")
    group.add_argument("--embed", nargs=2, metavar=("DIR", "OUT"))
    group.add_argument("--bench", metavar="DIR")
    args = parser.parse_args()
    if args.bench:
        write_bench(args.bench)
        return 0
    if args.write:
        write(args.write)
        return 0
    if args.check:
        return check(args.check)
    embed(*args.embed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
