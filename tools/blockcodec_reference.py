"""Reference decoders of the 4 x 4 block formats, written from the public descriptions of the
formats (DXT1-DXT5 and BC7), for the image fixtures of tools/image-fixtures.py.

Every function takes one block (bytes) and returns 16 pixels, row by row, each (r, g, b, a).
The DXT rules are the library's exact integer ones: endpoints widened as v x 255 / 31 and
v x 255 / 63, thirds and halves truncated, DXT1's three-colour blocks (c0 <= c1) with a
transparent fourth entry of the halfway colour, 4-bit alphas as v x 255 / 15, the DXT5 alpha
ramps divided by 7 or 5, and premultiplied colour undone for DXT2 and DXT4. BC7 follows the
format's fixed-point rules.
"""

# Subset of pixel i for the two-subset partitions: bit i of the mask.
PARTITIONS2 = [
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
]

# Subset of each pixel for the three-subset partitions, pixel by pixel.
PARTITIONS3 = [
    "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111",
    "0000000011221122", "0011001100220022", "0022002211111111", "0011001122112211",
    "0000000011112222", "0000111111112222", "0000111122222222", "0012001200120012",
    "0112011201120112", "0122012201220122", "0011011211221222", "0011200122002220",
    "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
    "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210",
    "0122012200110000", "0012001211222222", "0110122112210110", "0000011012211221",
    "0022110211020022", "0110011020022222", "0011012201220011", "0000200022112221",
    "0000000211221222", "0222002200120011", "0011001200220222", "0120012001200120",
    "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
    "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122",
    "0022001100220011", "0220122102201221", "0101222222220101", "0000212121212121",
    "0101010101012222", "0222011102220111", "0002111200021112", "0000211221122112",
    "0222011101110222", "0002111211120002", "0110011001102222", "0000000021122112",
    "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
    "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220",
]

ANCHOR2 = [
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2,
    15, 15, 6, 8, 2, 8, 15, 15, 2, 8, 2, 2, 2, 15, 15, 6, 6, 2, 6, 8, 15, 15, 2, 2, 15, 15, 15, 15, 15, 2, 2, 15,
]
ANCHOR3A = [
    3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3, 3, 3, 8, 15, 3, 3, 6, 10, 5, 8, 8, 6, 8, 5, 15, 15,
    8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5, 5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3, 3,
]
ANCHOR3B = [
    15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8, 15, 8, 15, 3, 15, 8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8,
    15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8, 15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8,
]

WEIGHTS = {
    2: [0, 21, 43, 64],
    3: [0, 9, 18, 27, 37, 46, 55, 64],
    4: [0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64],
}

# mode: subsets, partition bits, rotation bits, index-selection bits, colour bits, alpha bits,
# p-bit per endpoint, p-bit per subset, index bits, second index bits
BC7_MODES = [
    (3, 4, 0, 0, 4, 0, 1, 0, 3, 0),
    (2, 6, 0, 0, 6, 0, 0, 1, 3, 0),
    (3, 6, 0, 0, 5, 0, 0, 0, 2, 0),
    (2, 6, 0, 0, 7, 0, 1, 0, 2, 0),
    (1, 0, 2, 1, 5, 6, 0, 0, 2, 3),
    (1, 0, 2, 0, 7, 8, 0, 0, 2, 2),
    (1, 0, 0, 0, 7, 7, 1, 0, 4, 0),
    (2, 6, 0, 0, 5, 5, 1, 0, 2, 0),
]


def _check_tables():
    for p in range(64):
        assert PARTITIONS2[p] & 1 == 0 and (PARTITIONS2[p] >> ANCHOR2[p]) & 1 == 1
        row = PARTITIONS3[p]
        assert row[0] == "0" and row[ANCHOR3A[p]] == "1" and row[ANCHOR3B[p]] == "2"


_check_tables()


def expand565(c):
    return ((c >> 11) * 255 // 31, (c >> 5 & 0x3F) * 255 // 63, (c & 0x1F) * 255 // 31)


def colour_block(block, three_colour):
    c0 = block[0] | block[1] << 8
    c1 = block[2] | block[3] << 8
    p0, p1 = expand565(c0), expand565(c1)
    if three_colour and c0 <= c1:
        half = tuple((a + b) // 2 for a, b in zip(p0, p1))
        palette = [p0 + (255,), p1 + (255,), half + (255,), half + (0,)]
    else:
        p2 = tuple((2 * a + b) // 3 for a, b in zip(p0, p1))
        p3 = tuple((a + 2 * b) // 3 for a, b in zip(p0, p1))
        palette = [p0 + (255,), p1 + (255,), p2 + (255,), p3 + (255,)]
    bits = int.from_bytes(block[4:8], "little")
    return [palette[bits >> (2 * i) & 3] for i in range(16)]


def _unpremultiply(pixels, blank_transparent):
    out = []
    for r, g, b, a in pixels:
        if a == 0:
            out.append((0, 0, 0, 0) if blank_transparent else (r, g, b, 0))
        else:
            out.append(tuple(min(v * 255 // a, 255) for v in (r, g, b)) + (a,))
    return out


def decode_dxt(kind, block):
    """kind 1-5 (DXT1-DXT5)."""
    if kind == 1:
        return colour_block(block, True)
    colours = colour_block(block[8:16], False)
    if kind in (2, 3):
        bits = int.from_bytes(block[0:8], "little")
        alphas = [(bits >> (4 * i) & 15) * 255 // 15 for i in range(16)]
    else:
        a0, a1 = block[0], block[1]
        table = [a0, a1]
        if a0 > a1:
            table += [((8 - i) * a0 + (i - 1) * a1) // 7 for i in range(2, 8)]
        else:
            table += [((6 - i) * a0 + (i - 1) * a1) // 5 for i in range(2, 6)] + [0, 255]
        bits = int.from_bytes(block[2:8], "little")
        alphas = [table[bits >> (3 * i) & 7] for i in range(16)]
    pixels = [c[:3] + (a,) for c, a in zip(colours, alphas)]
    if kind == 2:
        pixels = _unpremultiply(pixels, True)
    elif kind == 4:
        pixels = _unpremultiply(pixels, False)
    return pixels


def decode_bc7(block):
    value = int.from_bytes(block, "little")
    pos = 0

    def read(n):
        nonlocal pos
        v = value >> pos & ((1 << n) - 1)
        pos += n
        return v

    mode = 0
    while mode < 8 and not (block[0] >> mode & 1):
        mode += 1
    if mode == 8:
        return [(0, 0, 0, 0)] * 16
    ns, pb, rb, isb, cb, ab, epb, spb, ib, ib2 = BC7_MODES[mode]
    read(mode + 1)
    partition, rotation, selector = read(pb), read(rb), read(isb)
    ends = 2 * ns
    ep = [[0, 0, 0, 255] for _ in range(ends)]
    for c in range(3):
        for e in range(ends):
            ep[e][c] = read(cb)
    if ab:
        for e in range(ends):
            ep[e][3] = read(ab)
    pbits = [0] * ends
    if epb:
        pbits = [read(1) for _ in range(ends)]
    elif spb:
        shared = [read(1) for _ in range(ns)]
        pbits = [shared[e // 2] for e in range(ends)]
    for e in range(ends):
        for c in range(4):
            width = cb if c < 3 else ab
            if width == 0:
                continue
            v = ep[e][c]
            if epb or spb:
                v = v << 1 | pbits[e]
                width += 1
            v <<= 8 - width
            ep[e][c] = v | v >> width

    if ns == 1:
        subset = [0] * 16
        anchors = [0]
    elif ns == 2:
        subset = [PARTITIONS2[partition] >> i & 1 for i in range(16)]
        anchors = [0, ANCHOR2[partition]]
    else:
        subset = [int(ch) for ch in PARTITIONS3[partition]]
        anchors = [0, ANCHOR3A[partition], ANCHOR3B[partition]]
    index = [read(ib - (1 if i in anchors else 0)) for i in range(16)]
    index2 = [read(ib2 - (1 if i == 0 else 0)) for i in range(16)] if ib2 else index
    cw, aw = WEIGHTS[ib], WEIGHTS[ib2] if ib2 else WEIGHTS[ib]
    ci, ai = index, index2
    if selector:
        cw, aw, ci, ai = aw, cw, ai, ci
    out = []
    for i in range(16):
        e0, e1 = ep[2 * subset[i]], ep[2 * subset[i] + 1]
        px = [((64 - cw[ci[i]]) * e0[c] + cw[ci[i]] * e1[c] + 32) >> 6 for c in range(3)]
        px.append(((64 - aw[ai[i]]) * e0[3] + aw[ai[i]] * e1[3] + 32) >> 6)
        if rotation:
            px[3], px[rotation - 1] = px[rotation - 1], px[3]
        out.append(tuple(px))
    return out


def decode_block(kind, block):
    """kind 1-5 DXT1-DXT5, 6-7 BC7."""
    return decode_dxt(kind, block) if kind <= 5 else decode_bc7(block)


def decode_image(kind, data, width, height):
    """The first level of one face: rows of (r, g, b, a)."""
    size = 8 if kind == 1 else 16
    bx, by = (width + 3) // 4, (height + 3) // 4
    rows = [[None] * width for _ in range(height)]
    for j in range(by):
        for i in range(bx):
            at = (j * bx + i) * size
            pixels = decode_block(kind, data[at:at + size])
            for y in range(4):
                for x in range(4):
                    if 4 * j + y < height and 4 * i + x < width:
                        rows[4 * j + y][4 * i + x] = pixels[4 * y + x]
    return rows
