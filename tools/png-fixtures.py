#!/usr/bin/env python3
"""Writes the PNG test fixtures of the image loader, at build time.

    png-fixtures.py --out DIR

DIR receives:
  - one .png file per fixture (also the seed corpus of the PNG fuzzer);
  - PngFixtures.inc, a C++ fragment with every fixture's bytes and the BaseImage the
    loader must produce from it (format, size, pitch, pixel bytes, palette), or, for the
    malformed files, that the load must fail and whether it must write a log line;
  - Pictures.zkam, a zkapack manifest that packs the fixtures, in every stored form,
    into an archive standing for a folder (with an image and its "_a" alpha image under
    Japanese names in a subfolder), for the loads through the file layer;
  - PngLargeFixtures.inc, files too large to list byte by byte (compressed data padded out
    to a megabyte), each as a head, a piece repeated a number of times and a tail, which the
    test puts together. They are not written as files.

The PNG writer is written here from the file format alone (zlib and CRC-32 from the
standard library), so the expected pixels come from the samples the writer encoded, not
from a decoder. Every colour type and bit depth is covered, with and without tRNS, with
all five row filters, split IDAT chunks and Adam7 interlacing.
"""
import argparse
import os
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
GRAY, RGB, PALETTE, GRAY_ALPHA, RGBA = 0, 2, 3, 4, 6
CHANNELS = {GRAY: 1, RGB: 3, PALETTE: 1, GRAY_ALPHA: 2, RGBA: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data, bad_crc=False):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    if bad_crc:
        crc ^= 0x00010000
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def ihdr(width, height, depth, ctype, interlace=0):
    return struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, interlace)


def pack_row(samples, depth):
    """Samples of one row (already flattened over channels) to bytes."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out = bytearray()
    per_byte = 8 // depth
    for i in range(0, len(samples), per_byte):
        byte = 0
        group = samples[i:i + per_byte]
        for j, s in enumerate(group):
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp, first_filter):
    """Applies the five filter types in turn, starting with first_filter."""
    out = bytearray()
    prior = bytes(len(rows[0])) if rows else b""
    for n, row in enumerate(rows):
        ftype = (first_filter + n) % 5
        out.append(ftype)
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][ftype]
            out.append((x - pred) & 0xFF)
        prior = row
    return bytes(out)


def image_data(width, height, depth, ctype, pixel, interlace, first_filter=0):
    """The uncompressed, filtered image data. pixel(x, y) gives the channel samples."""
    channels = CHANNELS[ctype]
    bpp = max(1, channels * depth // 8)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    data = b""
    for n, (x0, y0, dx, dy) in enumerate(passes):
        xs = list(range(x0, width, dx))
        ys = list(range(y0, height, dy))
        if not xs or not ys:
            continue
        rows = [pack_row([s for x in xs for s in pixel(x, y)], depth) for y in ys]
        data += filter_rows(rows, bpp, first_filter + n)
    return data


def encode(width, height, depth, ctype, pixel, interlace=0, plte=None, trns=None, idat_parts=3, extra=b""):
    raw = image_data(width, height, depth, ctype, pixel, interlace)
    packed = zlib.compress(raw, 9)
    out = SIGNATURE + chunk(b"IHDR", ihdr(width, height, depth, ctype, interlace))
    if plte is not None:
        out += chunk(b"PLTE", b"".join(bytes(e) for e in plte))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += extra
    step = max(1, -(-len(packed) // idat_parts))
    for i in range(0, len(packed), step):
        out += chunk(b"IDAT", packed[i:i + step])
    return out + chunk(b"IEND", b"")


def sample(x, y, c, depth, salt):
    """A deterministic sample that reaches both ends of the range."""
    top = (1 << depth) - 1
    v = (x * 37 + y * 91 + c * 53 + salt * 17 + (x * y) % 7) % (top + 1)
    if (x + y + c) % 11 == 0:
        v = top
    if (x + 2 * y + c) % 13 == 0:
        v = 0
    return v


def scale_grey(v, depth):
    if depth == 16:
        return v >> 8
    return v * 255 // ((1 << depth) - 1)


def to8(v, depth):
    return v >> 8 if depth == 16 else v


class Fixture:
    def __init__(self, name, data, expect=None, log=True):
        self.name, self.data = name, data
        self.expect = expect  # None: the load must fail
        self.log = log        # a failed load writes a log line


def grey_fixture(name, w, h, depth, trns=None, interlace=0, salt=0):
    def pixel(x, y):
        return [sample(x, y, 0, depth, salt)]
    trns_bytes = None if trns is None else struct.pack(">H", trns)
    data = encode(w, h, depth, GRAY, pixel, interlace, trns=trns_bytes)
    if trns is None:
        pixels = bytes(scale_grey(pixel(x, y)[0], depth) for y in range(h) for x in range(w))
        return Fixture(name, data, ("Gray8", w, h, w, pixels, None))
    out = bytearray()
    for y in range(h):
        for x in range(w):
            v = pixel(x, y)[0]
            g = scale_grey(v, depth)
            out += bytes([g, g, g, 0 if v == trns else 255])
    return Fixture(name, data, ("ARGB8", w, h, w * 4, bytes(out), None))


def grey_alpha_fixture(name, w, h, depth, interlace=0):
    def pixel(x, y):
        return [sample(x, y, 0, depth, 1), sample(x, y, 1, depth, 2)]
    data = encode(w, h, depth, GRAY_ALPHA, pixel, interlace)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            g, a = (to8(v, depth) for v in pixel(x, y))
            out += bytes([g, g, g, a])
    return Fixture(name, data, ("ARGB8", w, h, w * 4, bytes(out), None))


def rgb_fixture(name, w, h, depth, trns=None, interlace=0, magenta=False):
    def pixel(x, y):
        if trns is not None and (x + y) % 4 == 0:
            return list(trns)
        if trns is not None and depth == 16 and (x + y) % 4 == 1:
            # Same high bytes as the key, another low byte: not transparent at file depth.
            return [trns[0] ^ 1, trns[1], trns[2]]
        return [sample(x, y, c, depth, 3) for c in range(3)]
    trns_bytes = None if trns is None else struct.pack(">HHH", *trns)
    data = encode(w, h, depth, RGB, pixel, interlace, trns=trns_bytes)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            p = pixel(x, y)
            r, g, b = (to8(v, depth) for v in p)
            out += bytes([b, g, r])
            if trns is not None:
                out.append(0 if p == list(trns) else 255)
    if trns is None:
        return Fixture(name, data, ("RGB24", w, h, w * 3, bytes(out), None))
    return Fixture(name, data, ("ARGB8", w, h, w * 4, bytes(out), None))


def rgba_fixture(name, w, h, depth, interlace=0):
    def pixel(x, y):
        return [sample(x, y, c, depth, 5) for c in range(4)]
    data = encode(w, h, depth, RGBA, pixel, interlace)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            r, g, b, a = (to8(v, depth) for v in pixel(x, y))
            out += bytes([b, g, r, a])
    return Fixture(name, data, ("ARGB8", w, h, w * 4, bytes(out), None))


def palette_fixture(name, w, h, depth, entries, trns_count=None, interlace=0):
    plte = [((i * 53) & 0xFF, (i * 97 + 11) & 0xFF, (255 - i * 29) & 0xFF) for i in range(entries)]

    def pixel(x, y):
        return [(x * 7 + y * 3 + (x * y) % 5) % entries]
    trns = None if trns_count is None else bytes((i * 40 + 3) & 0xFF for i in range(trns_count))
    data = encode(w, h, depth, PALETTE, pixel, interlace, plte=plte, trns=trns)
    pixels = bytes(pixel(x, y)[0] for y in range(h) for x in range(w))
    palette = bytearray(1024)
    for i, (r, g, b) in enumerate(plte):
        if trns is None:
            a = 0
        else:
            a = trns[i] if i < len(trns) else 255
        palette[4 * i:4 * i + 4] = bytes([b, g, r, a])
    return Fixture(name, data, ("Palette8", w, h, w, pixels, (bytes(palette), trns is not None)))


def valid_fixtures():
    f = []
    for depth in (1, 2, 4, 8, 16):
        f.append(grey_fixture("grey%d" % depth, 13, 7, depth, salt=depth))
        trns = (1 << depth) - 1 if depth < 16 else sample(3, 2, 0, 16, 16)
        f.append(grey_fixture("grey%d_trns" % depth, 11, 6, depth, trns=trns, salt=depth))
    for depth in (8, 16):
        f.append(grey_alpha_fixture("grey_alpha%d" % depth, 9, 5, depth))
        f.append(rgb_fixture("rgb%d" % depth, 10, 6, depth))
        f.append(rgba_fixture("rgba%d" % depth, 12, 5, depth))
    f.append(rgb_fixture("rgb8_trns_magenta", 9, 6, 8, trns=(255, 0, 255)))
    f.append(rgb_fixture("rgb16_trns", 9, 6, 16, trns=(0xFF12, 0x0034, 0xFF56)))
    for depth in (1, 2, 4, 8):
        entries = min(1 << depth, 200)
        f.append(palette_fixture("palette%d" % depth, 10, 5, depth, entries))
        f.append(palette_fixture("palette%d_trns_full" % depth, 10, 5, depth, entries, trns_count=entries))
    f.append(palette_fixture("palette4_trns3", 7, 4, 4, 16, trns_count=3))
    f.append(palette_fixture("palette1_w10", 10, 3, 1, 2))
    # Adam7: sizes that leave some passes partial or empty.
    f.append(rgba_fixture("rgba8_adam7", 13, 11, 8, interlace=1))
    f.append(rgb_fixture("rgb8_adam7", 3, 2, 8, interlace=1))
    f.append(grey_fixture("grey16_adam7", 9, 9, 16, interlace=1, salt=4))
    f.append(grey_fixture("grey2_trns_adam7", 10, 7, 2, trns=2, interlace=1, salt=6))
    f.append(palette_fixture("palette2_adam7", 17, 9, 2, 4, trns_count=2, interlace=1))
    f.append(grey_alpha_fixture("grey_alpha16_adam7", 6, 5, 16, interlace=1))
    f.append(rgba_fixture("rgba8_1x1", 1, 1, 8))
    # Pictures larger than the first rows the loader decodes before it makes the picture
    # (64 KiB): the rest of the rows go straight into the picture.
    f.append(rgba_fixture("rgba8_300x60", 300, 60, 8))
    f.append(rgba_fixture("rgba8_adam7_300x60", 300, 60, 8, interlace=1))
    f.append(grey_fixture("grey8_1000x70", 1000, 70, 8, salt=3))
    # Interlaced, the first 64 KiB ending inside the sixth pass (grey) and the seventh (RGB).
    f.append(grey_fixture("grey8_adam7_520x260", 520, 260, 8, interlace=1, salt=5))
    f.append(rgb_fixture("rgb8_adam7_160x160", 160, 160, 8, interlace=1))
    # An image and its alpha image (named as the alpha file beside it is named).
    f.append(rgb_fixture("face", 8, 8, 8))
    f.append(grey_fixture("face_a", 8, 8, 8, salt=9))
    return f


def malformed_fixtures(valid):
    base = next(v for v in valid if v.name == "rgba8_adam7").data
    f = []
    # Cut inside the image data.
    idat = base.index(b"IDAT")
    f.append(Fixture("bad_truncated_idat", base[:idat + 40]))
    f.append(Fixture("bad_truncated_header", base[:8 + 12]))
    f.append(Fixture("bad_no_iend", base[:base.index(b"IEND") - 4]))

    def pixel(x, y):
        return [x & 0xFF, y & 0xFF, 7, 255]
    small = image_data(4, 3, 8, RGBA, pixel, 0)
    good = zlib.compress(small)
    head = SIGNATURE
    f.append(Fixture("bad_crc_ihdr", head + chunk(b"IHDR", ihdr(4, 3, 8, RGBA), bad_crc=True) +
                     chunk(b"IDAT", good) + chunk(b"IEND", b"")))
    f.append(Fixture("bad_crc_idat", head + chunk(b"IHDR", ihdr(4, 3, 8, RGBA)) +
                     chunk(b"IDAT", good, bad_crc=True) + chunk(b"IEND", b"")))
    f.append(Fixture("bad_zlib", head + chunk(b"IHDR", ihdr(4, 3, 8, RGBA)) +
                     chunk(b"IDAT", b"\x78\x9c" + bytes(range(40))) + chunk(b"IEND", b"")))
    f.append(Fixture("bad_not_enough_data", head + chunk(b"IHDR", ihdr(4, 3, 8, RGBA)) +
                     chunk(b"IDAT", zlib.compress(small[:len(small) // 2])) + chunk(b"IEND", b"")))
    # Declared sizes: above the image cap (libpng accepts them), above libpng's limits, zero.
    tiny = zlib.compress(b"\x00" * 64)
    for name, w, h in (("bad_huge_size", 100000, 100000), ("bad_huge_width", 2000000, 1),
                       ("bad_zero_width", 0, 4), ("bad_zero_height", 4, 0)):
        f.append(Fixture(name, head + chunk(b"IHDR", ihdr(w, h, 8, RGBA)) + chunk(b"IDAT", tiny) +
                         chunk(b"IEND", b"")))
    f.append(Fixture("bad_palette_without_plte", head + chunk(b"IHDR", ihdr(4, 3, 8, PALETTE)) +
                     chunk(b"IDAT", zlib.compress(b"\x00" * 15)) + chunk(b"IEND", b"")))
    f.append(Fixture("bad_depth_for_type", head + chunk(b"IHDR", ihdr(4, 3, 16, PALETTE)) +
                     chunk(b"IDAT", tiny) + chunk(b"IEND", b"")))
    # An ancillary chunk declaring 2 GiB, of which the file holds a few bytes: it must be
    # refused or skipped without allocating what it declares.
    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sPLT", b"pCAL", b"sCAL"):
        body = head + chunk(b"IHDR", ihdr(4, 3, 8, RGBA))
        body += struct.pack(">I", 0x7FFFFFFF) + kind + b"Comment\0" + bytes(range(32, 96))
        body += chunk(b"IDAT", good) + chunk(b"IEND", b"")
        f.append(Fixture("bad_huge_" + kind.decode(), body))
    f += tall_claim_fixtures()
    f.append(interlaced_tall_claim_fixture())
    f.append(damaged_fixture())
    # Not PNG at all: refused by the signature, nothing logged.
    f.append(Fixture("not_png_5_bytes", SIGNATURE[:5], log=False))
    f.append(Fixture("not_png_bmp", b"BM" + bytes(60), log=False))
    return f


def tall_claim_fixtures():
    """Files of about a kilobyte that claim 1,000,000 rows (37 wide in every colour type, 37
    wide interlaced, and 268 wide RGBA: 37 MB to 1 GB of picture) and whose data ends after a
    few rows: the zlib stream stops there, unfinished, and IEND follows."""
    f = []
    height = 1000000
    for name, width, ctype, rows, interlace in (("grey", 37, GRAY, 24, 0), ("palette", 37, PALETTE, 40, 0),
                                                ("rgb", 37, RGB, 12, 0), ("rgba", 37, RGBA, 8, 0),
                                                ("grey_alpha", 37, GRAY_ALPHA, 12, 0),
                                                ("rgba_adam7", 37, RGBA, 40, 1), ("rgba", 268, RGBA, 1, 0)):
        channels = CHANNELS[ctype]

        def pixel(x, y):
            return [sample(x, y, c, 8, 9) % (16 if ctype == PALETTE else 256) for c in range(channels)]
        # The first rows of the picture (of its first pass when interlaced: every eighth row
        # and column).
        step = 8 if interlace else 1
        lines = [pack_row([s for x in range(0, width, step) for s in pixel(x, y)], 8)
                 for y in range(0, rows * step, step)]
        data = filter_rows(lines, channels, 0)
        c = zlib.compressobj(9)
        packed = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)
        out = SIGNATURE + chunk(b"IHDR", ihdr(width, height, 8, ctype, interlace))
        if ctype == PALETTE:
            out += chunk(b"PLTE", b"".join(bytes((i * 16, 255 - i * 16, i * 5)) for i in range(16)))
        out += chunk(b"IDAT", packed) + chunk(b"IEND", b"")
        assert len(out) < 1536, (name, len(out))
        f.append(Fixture("bad_tall_%dx%d_%s" % (width, height, name), out))
    return f


def interlaced_tall_claim_fixture():
    """A hundred bytes claiming 37 x 1,000,000 interlaced RGBA (148 MB of picture) whose data holds
    1,000 rows of the first pass, all zero: the first 8,000 rows of the picture as far as that
    pass goes, but only 21,000 bytes of the file's own rows, and nothing of its other passes."""
    rows = bytes(1000 * (1 + 5 * 4))
    c = zlib.compressobj(9)
    packed = c.compress(rows) + c.flush(zlib.Z_SYNC_FLUSH)
    out = SIGNATURE + chunk(b"IHDR", ihdr(37, 1000000, 8, RGBA, 1)) + chunk(b"IDAT", packed) + chunk(b"IEND", b"")
    assert len(out) < 1536, len(out)
    return Fixture("bad_tall_37x1000000_rgba_adam7_first_pass_rows", out)


def stored_deflate(raw, final):
    """Raw data as stored deflate blocks (no compression), so that one byte of it can be
    damaged without making the stream itself invalid."""
    out = b""
    for i in range(0, len(raw), 65535):
        piece = raw[i:i + 65535]
        last = final and i + 65535 >= len(raw)
        out += bytes([1 if last else 0]) + struct.pack("<HH", len(piece), len(piece) ^ 0xFFFF) + piece
    return out


def damaged_fixture():
    """A 32x32 RGBA file with one damaged byte in the middle of its image data, its chunk
    CRCs computed over the damaged bytes: only the zlib checksum tells, and it comes in an
    IDAT chunk of its own, read after the last row."""
    def pixel(x, y):
        return [(x * 8) & 0xFF, (y * 8) & 0xFF, (x * y) & 0xFF, 255]
    raw = image_data(32, 32, 8, RGBA, pixel, 0)
    adler = zlib.adler32(raw) & 0xFFFFFFFF
    damaged = bytearray(raw)
    damaged[len(raw) // 2 + 1] ^= 0x40
    stream = b"\x78\x01" + stored_deflate(bytes(damaged), True)
    out = SIGNATURE + chunk(b"IHDR", ihdr(32, 32, 8, RGBA)) + chunk(b"IDAT", stream)
    out += chunk(b"IDAT", struct.pack(">I", adler)) + chunk(b"IEND", b"")
    return Fixture("bad_damaged_idat", out)


def padded_fixture():
    """A 32x32 RGBA file whose zlib stream carries a megabyte of compressed zeros (about a
    gigabyte inflated) after the image, with a correct checksum. As (head, piece, count,
    tail): the piece is a self-contained run of deflate blocks, repeated."""
    def pixel(x, y):
        return [(x * 5) & 0xFF, (y * 9) & 0xFF, 128, 255]
    raw = image_data(32, 32, 8, RGBA, pixel, 0)
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    image = c.compress(raw) + c.flush(zlib.Z_FULL_FLUSH)
    zeros = 1 << 20
    r = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_RLE)
    piece = r.compress(bytes(zeros)) + r.flush(zlib.Z_FULL_FLUSH)
    count = (1 << 20) // len(piece)
    # Adler-32 of the image data and count x zeros zero bytes: A stays, B grows by n x A.
    adler = zlib.adler32(raw) & 0xFFFFFFFF
    a, b = adler & 0xFFFF, adler >> 16
    b = (b + (count * zeros % 65521) * a) % 65521
    end = b"\x03\x00" + struct.pack(">I", (b << 16) | a)  # an empty final block, the checksum
    data_length = 2 + len(image) + count * len(piece) + len(end)
    crc = zlib.crc32(b"IDAT" + b"\x78\xda" + image)
    for _ in range(count):
        crc = zlib.crc32(piece, crc)
    crc = zlib.crc32(end, crc) & 0xFFFFFFFF
    head = SIGNATURE + chunk(b"IHDR", ihdr(32, 32, 8, RGBA)) + struct.pack(">I", data_length) + b"IDAT"
    head += b"\x78\xda" + image
    tail = end + struct.pack(">I", crc) + chunk(b"IEND", b"")
    return ("bad_padded_idat", head, piece, count, tail)


def write_table(path, out, declaration, entries):
    """Ends the fragment with the table of its entries and writes it in one rename."""
    out += ["", "static const %s[] = {" % declaration] + entries + ["};"]
    tmp = path + ".tmp"
    with open(tmp, "w") as fh:
        fh.write("\n".join(out) + "\n")
    os.replace(tmp, path)


def write_large_inc(path, large):
    out = ["// Generated by tools/png-fixtures.py; do not edit.", ""]
    entries = []
    for name, head, piece, count, tail in large:
        for part, data in (("Head", head), ("Piece", piece), ("Tail", tail)):
            out.append("static const unsigned char kPngLarge%s_%s[] = %s;" % (part, name, c_bytes(data)))
        entries.append('  {"%s", kPngLargeHead_%s, %d, kPngLargePiece_%s, %d, %d, kPngLargeTail_%s, %d},'
                       % (name, name, len(head), name, len(piece), count, name, len(tail)))
    write_table(path, out, "PngLargeFixture kPngLargeFixtures", entries)


def c_bytes(data):
    if not data:
        return "{0}"
    parts = []
    for i in range(0, len(data), 24):
        parts.append("".join("0x%02x," % b for b in data[i:i + 24]))
    return "{\n" + "\n".join(parts) + "\n}"


def write_inc(path, fixtures):
    out = ["// Generated by tools/png-fixtures.py; do not edit.", ""]
    entries = []
    for fx in fixtures:
        ident = fx.name
        out.append("static const unsigned char kPngFile_%s[] = %s;" % (ident, c_bytes(fx.data)))
        if fx.expect is None:
            entries.append('  {"%s", kPngFile_%s, %d, false, %s, kFixtureFormatNone, 0, 0, 0, nullptr, 0, nullptr, false},'
                           % (fx.name, ident, len(fx.data), "true" if fx.log else "false"))
            continue
        fmt, w, h, pitch, pixels, palette = fx.expect
        out.append("static const unsigned char kPngPixels_%s[] = %s;" % (ident, c_bytes(pixels)))
        pal_ref, pal_alpha = "nullptr", "false"
        if palette is not None:
            out.append("static const unsigned char kPngPalette_%s[] = %s;" % (ident, c_bytes(palette[0])))
            pal_ref, pal_alpha = "kPngPalette_" + ident, "true" if palette[1] else "false"
        entries.append('  {"%s", kPngFile_%s, %d, true, false, kFixtureFormat%s, %d, %d, %d, kPngPixels_%s, %d, %s, %s},'
                       % (fx.name, ident, len(fx.data), fmt, w, h, pitch, ident, len(pixels), pal_ref, pal_alpha))
    write_table(path, out, "PngFixture kPngFixtures", entries)


# Where the archive of the fixtures puts an image under another name.
ARCHIVE_RENAMES = {"face": "画像/顔.png", "face_a": "画像/顔_a.png"}
ARCHIVE_FORMS = ("stored", "lz", "huffman", "lz+huffman")


def write_manifest(path, fixtures):
    out = ["# Generated by tools/png-fixtures.py; do not edit.",
           "# The PNG fixtures as a folder, stored forms in turn.", "codepage 932"]
    for n, fx in enumerate(fixtures):
        name = ARCHIVE_RENAMES.get(fx.name, fx.name + ".png")
        out.append("file %s %s file:%s.png" % (name, ARCHIVE_FORMS[n % len(ARCHIVE_FORMS)], fx.name))
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write("\n".join(out) + "\n")
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    valid = valid_fixtures()
    fixtures = valid + malformed_fixtures(valid)
    for fx in fixtures:
        with open(os.path.join(args.out, fx.name + ".png"), "wb") as fh:
            fh.write(fx.data)
    write_manifest(os.path.join(args.out, "Pictures.zkam"), fixtures)
    write_inc(os.path.join(args.out, "PngFixtures.inc"), fixtures)
    write_large_inc(os.path.join(args.out, "PngLargeFixtures.inc"), [padded_fixture()])


if __name__ == "__main__":
    main()
