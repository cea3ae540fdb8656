#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets of three readers of outside bytes, and hand-made LZ
blocks for the LZ decoder's fuzz target.

    tools/reader-fuzz-seeds.py --write DIR

DIR/font     inputs of tests/native/ZkFontDataFuzz.cpp: an options byte, a text, and a font
             data file ("FNTF": 24-byte head, LZ-packed header block, glyph images);
DIR/archive  ZKA archives for tests/native/ZkArchiveFileFuzz.cpp, not scrambled, their
             header block stored as it is, files stored as they are or LZ-packed;
DIR/lz       the LZ blocks of those archives alone (tests/fuzz/ZkaFuzzLZ.cpp);
DIR/network  inputs of tests/native/ZkNetworkReceiveFuzz.cpp: a limit, arrival steps and
             the peer's byte stream of length-prefixed messages.

Everything is written here from the formats' rules, with Python's own modules only: the LZ
blocks by the small writer below (literals, the escape doubled, runs of one byte as matches
at distance 1, and matches placed by hand), not by the library's coder. The hand-made blocks
end with a short match 12 to 27 bytes before the output's end and enough code after it (the
rest as escaped literals, two code bytes each) for the decoder's block loop to take it,
where a block copy of 32 bytes would pass the output's end; one more ends with a long run
exactly at the end, after matches of a 2-byte distance and of the previous distance plus
one.
"""
import argparse
import os
import struct

ESCAPE = 0xF7


def lz_code_byte(length, form, escape=ESCAPE):
    field = length - 4
    v = (field & 31) << 3 | (4 if field >= 32 else 0) | form
    assert v != 255
    out = [escape, v + 1 if v >= escape else v]
    if field >= 32:
        out.append(field >> 5)
    return out


def lz_block(code, unpacked, escape=ESCAPE):
    return struct.pack("<IIB", unpacked, 9 + len(code), escape) + bytes(code)


def lz_literals_and_runs(data, escape=ESCAPE):
    """The data as literals, with every run of 5 or more copies of the byte before it as a
    match at distance 1."""
    code = []
    i = 0
    while i < len(data):
        run = 0
        while i > 0 and i + run < len(data) and data[i + run] == data[i - 1] and run < 8195:
            run += 1
        if run >= 5:
            code += lz_code_byte(run, 0, escape) + [0]
            i += run
            continue
        code.append(data[i])
        if data[i] == escape:
            code.append(escape)
        i += 1
    return lz_block(code, len(data), escape)


def near_end_match(distance, length, tail, escaped_tail, escape=0xE5):
    """Literals, one match with a 1-byte distance, then `tail` literals (each the escape
    doubled when `escaped_tail`)."""
    lead = max(distance, 16)
    code = [1 + k for k in range(lead)]
    out = list(code)
    code += lz_code_byte(length, 0, escape) + [distance - 1]
    for _ in range(length):
        out.append(out[-distance])
    for k in range(tail):
        b = escape if escaped_tail else 0x80 + k
        code += [b, b] if escaped_tail else [b]
        out.append(b)
    return lz_block(code, len(out), escape), bytes(out)


def hand_made_lz():
    """(name, block, output) of the hand-made LZ blocks."""
    blocks = []
    for distance, length, tail in [(16, 4, 16), (16, 4, 20), (16, 4, 24), (16, 4, 27), (17, 5, 22), (31, 16, 17),
                                   (16, 20, 12), (15, 4, 20)]:
        block, out = near_end_match(distance, length, tail, True)
        blocks.append(("near-end-d%d-l%d-t%d" % (distance, length, tail), block, out))
    # A match with an extra length byte that ends exactly at the end, after one at a 2-byte
    # distance and a form-3 match (the previous distance plus one).
    lead = bytes((k * 7 + 3) & 0x7F for k in range(300))
    out = bytearray(lead)
    code = list(lead)
    code += lz_code_byte(6, 1) + [299 & 0xFF, 299 >> 8]  # distance 300, 2 bytes
    out += out[-300:-300 + 6]
    code += lz_code_byte(5, 3)  # distance 301
    for _ in range(5):
        out.append(out[-301])
    code += lz_code_byte(100, 0) + [0]  # a run of 100 at distance 1
    for _ in range(100):
        out.append(out[-1])
    blocks.append(("forms-and-long-run", lz_block(code, len(out)), bytes(out)))
    return blocks


# --- Font data files ------------------------------------------------------------------------

def glyph_image(depth, width, height, seed):
    pitch = (width + 7) // 8 if depth == 0 else (width + 1) // 2 if depth == 1 else width
    rows = []
    for y in range(height):
        rows.append(bytes(((x * 37 + y * 11 + seed) * 29) & 0xFF for x in range(pitch)))
    return pitch, b"".join(rows)


def font_file(glyphs, depth=0, version=1, font_height=18, widest=16, kerning=(), face="Seed"):
    """glyphs: (code, width, height, packed) in file order, or (code, width, height, packed,
    offset, pitch) with the image placed by the caller at the end of the area."""
    area = bytearray()
    records = []
    largest = 0
    for n, g in enumerate(glyphs):
        code, width, height, packed = g[:4]
        pitch, image = glyph_image(depth, width, height, n)
        largest = max(largest, len(image))
        stored = lz_literals_and_runs(image) if packed else image
        offset = len(area)
        area += stored
        records.append(struct.pack("<IBBhhhHHII8x", code, 1 if packed else 0, 0, n % 3 - 1, 2 + n % 4, width + 1,
                                   width, height, offset, pitch))
    name = face.encode("utf-16-le").ljust(256, b"\0")
    param = struct.pack("<HHHHBBHHHHHI40x", 6, 16, font_height, 0, 0, 0, widest, 1, 0xFFFF, 15, 0, len(kerning))
    if version == 0:
        param = param[:20]
    header = name + param + bytes([depth]) + bytes(67) + b"".join(records)
    header += b"".join(struct.pack("<IIiI", a, b, amount, 0) for a, b, amount in kerning)
    packed_header = lz_literals_and_runs(header)
    wide = sum(1 for g in glyphs if g[0] >= 0x10000)
    image_area = 24 + len(packed_header)
    head = b"FNTF" + struct.pack("<HHIIII", version, 0, image_area, largest, len(glyphs), wide)
    return head + packed_header + bytes(area)


def font_input(options, text, file):
    units = text.encode("utf-16-le")
    return bytes([options, len(units) // 2]) + units + file


def font_seeds():
    seeds = {}
    letters = [(ord(c), 8 + k, 12 + k % 5, k % 2 == 1) for k, c in enumerate("ABCDEFGH")]
    seeds["1bit"] = font_input(0x00, "ABCD EFGH\nAB", font_file(letters + [(0x20, 0, 0, False)],
                                                                  kerning=[(0x41, 0x42, -2), (0x41, 0x43, 1)]))
    seeds["1bit-edge-texture"] = font_input(0x81 | 0x40, "HGFEDCBA", font_file(letters, widest=15))
    seeds["4bit-packed"] = font_input(0x04 | 0x20, "ABCDEFGH", font_file(letters, depth=1))
    seeds["8bit-vertical"] = font_input(0x12 | 0x40, "ABCDEFGH", font_file(letters, depth=2))
    seeds["8bit-texture-grey"] = font_input(0x88 | 0x20, "ABCDEFGH", font_file(letters, depth=2, widest=20))
    seeds["wide-codes"] = font_input(0x00, "A\U0001F600B\U0001F601",
                                     font_file([(0x41, 8, 8, False), (0x1F600, 12, 12, True),
                                                (0x1F601, 12, 12, False), (0x42, 8, 8, True)]))
    seeds["version0"] = font_input(0x00, "ABC", font_file(letters[:3], version=0))
    seeds["large-glyph"] = font_input(0x80, "AB", font_file([(0x41, 100, 60, False), (0x42, 3, 90, True)], widest=8))
    # A line height and a widest glyph of 0 with no edge: no cell.
    seeds["no-cell"] = font_input(0x00, "A", font_file([(0x41, 8, 2, False)], font_height=0, widest=0))
    seeds["no-cell-edge"] = font_input(0x01, "A", font_file([(0x41, 8, 2, False)], font_height=0, widest=0))
    # The last glyph's image ends exactly at the file's end.
    seeds["image-at-the-end"] = font_input(0x00, "AB", font_file([(0x41, 8, 2, False), (0x42, 16, 3, False)]))
    return seeds


# --- ZKA archives ---------------------------------------------------------------------------

def search_form(name):
    form = name.upper()
    pad = 4 - len(form) % 4
    form += b"\0" * pad
    return form


def zka_archive(tree, code_page=932):
    """tree: a list of (name, content) where content is bytes (stored as it is), a tuple
    ("lz", block, unpacked size) or a list (a folder)."""
    names = bytearray()
    files = []   # ZKAFileEntry fields, in table order
    dirs = []    # ZKADirEntry fields
    data = bytearray()

    def add_name(name):
        offset = len(names)
        form = search_form(name)
        names.extend(struct.pack("<HH", len(form) // 4, sum(form) & 0xFFFF) + form + name + b"\0")
        while len(names) % 4:
            names.append(0)
        return offset

    def add_dir(entries, own, parent):
        index = len(dirs)
        dirs.append(None)
        first = len(files)
        files.extend([None] * len(entries))
        for k, (name, content) in enumerate(entries):
            entry_offset = (first + k) * 72
            name_offset = add_name(name)
            if isinstance(content, list):
                sub = add_dir(content, entry_offset, index * 32)
                files[first + k] = (name_offset, 0x10, sub * 32, 0, -1, -1)
            elif isinstance(content, tuple):
                _, block, size = content
                files[first + k] = (name_offset, 0x20, len(data), size, len(block), -1)
                data.extend(block)
            else:
                files[first + k] = (name_offset, 0x20, len(data), len(content), -1, -1)
                data.extend(content)
        dirs[index] = (own, parent, len(entries), first * 72)
        return index

    add_dir(tree, 0, -1)
    file_table = b"".join(struct.pack("<QQQQQQQqq", n, attr, 0x01D0000000000000, 0, 0x01D0000000000000, off, size,
                                      lz, huff) for n, attr, off, size, lz, huff in files)
    dir_table = b"".join(struct.pack("<Qqqq", own, parent, count, first) for own, parent, count, first in dirs)
    block = bytes(names) + file_table + dir_table
    data_start = 64
    header_offset = data_start + len(data)
    head = b"ZK" + struct.pack("<HIQQQQIIB15x", 8, len(block), data_start, header_offset, len(names),
                               len(names) + len(file_table), code_page, 3, 255)
    return head + bytes(data) + block


def archive_seeds(blocks):
    seeds = {}
    lz_files = [(name.upper().encode() + b".BIN", ("lz", block, len(out))) for name, block, out in blocks]
    seeds["hand-made-lz"] = zka_archive(lz_files + [(b"A.TXT", b"a plain file\n")])
    seeds["folders"] = zka_archive([
        (b"A.TXT", b"The boss shot a card.\n" * 3),
        (b"EMPTY", b""),
        (b"STAGE", [(b"Back.png", bytes(range(256))),
                    (b"DEEP", [(b"x.lz", ("lz", blocks[0][1], len(blocks[0][2])))])]),
        (b"RUNS", ("lz", lz_literals_and_runs(b"\0" * 5000 + b"end"), 5003)),
    ])
    return seeds


# --- Network streams ------------------------------------------------------------------------

def message(payload):
    return struct.pack("<i", len(payload)) + payload


def network_input(limit_byte, steps, stream):
    """steps: (arriving bytes, action) with the actions of the target's head comment."""
    out = bytes([limit_byte, len(steps)])
    for n, action in steps:
        out += struct.pack("<H", n | action << 12)
    return out + stream


def network_seeds():
    seeds = {}
    take_all, take_none, take_half, take_one, take_too_many = 0, 8, 12, 14, 15
    three = message(b"x") + message(bytes(range(9))) + message(bytes(300))
    seeds["pieces"] = network_input(0, [(1, take_all)] * 6 + [(7, take_half), (5, take_one), (40, take_too_many)], three)
    # Limit 256: a 200-byte message held, a 100-byte one waits for room until it is taken.
    seeds["room"] = network_input(16, [(204, take_none), (104, take_none), (0, take_half), (0, take_all)],
                                  message(bytes(200)) + message(bytes([7]) * 100))
    # A whole message and a lying length in the same arrival.
    for name, lie in [("lie-1000001", 0x01000001), ("lie-ffffffff", 0xFFFFFFFF), ("lie-80000000", 0x80000000),
                      ("lie-7fffffff", 0x7FFFFFFF)]:
        stream = message(bytes(range(100))) + struct.pack("<I", lie) + bytes(20)
        seeds[name] = network_input(0, [(len(stream), take_none)], stream)
    seeds["empty-messages"] = network_input(4, [(3, take_all), (9, take_all)],
                                            message(b"") + message(b"ab") + message(b"") + message(b"cdef"))
    # Limit 1: a message at the limit, then one past it.
    seeds["at-the-limit"] = network_input(1, [(5, take_all)], message(b"z") + message(b"zz"))
    seeds["header-in-halves"] = network_input(0, [(2, take_all), (2, take_all), (3, take_all)], message(b"abc"))
    return seeds


def write(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--write", required=True, metavar="DIR")
    args = parser.parse_args()
    blocks = hand_made_lz()
    write(os.path.join(args.write, "font"), font_seeds())
    write(os.path.join(args.write, "archive"), archive_seeds(blocks))
    write(os.path.join(args.write, "lz"), {name + ".lz": block for name, block, _ in blocks})
    write(os.path.join(args.write, "network"), network_seeds())


if __name__ == "__main__":
    main()
