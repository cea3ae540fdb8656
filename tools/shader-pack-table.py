#!/usr/bin/env python3
"""Writes one shader code pack of a back end before packing: a table of N
unsigned 16-bit little-endian sizes, then the compiled shaders back to back in slot order.
A slot that the list does not name gets size 0 (an empty slot).

usage: shader-pack-table.py --slots N [--list FILE] [--require-all] [--d3d9] --output FILE
  --list         lines "<slot> <compiled shader file>"; blank lines and '#' lines are skipped
  --require-all  fail unless every slot 0..N-1 is named (the base pack must be complete)
  --d3d9         the codes are Direct3D 9 pixel shaders (version token ps_2_0 or ps_3_0), not DXBC
Written by the build (Source/Library/Shaders/CMakeLists.txt); fails on a slot out of range,
a slot named twice, an empty shader file or one of 65536 bytes or more.
"""
import argparse
import os
import struct
import sys


def fail(message):
    sys.stderr.write("shader-pack-table: %s\n" % message)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description="Writes a size-table shader pack.")
    parser.add_argument("--slots", type=int, required=True)
    parser.add_argument("--list")
    parser.add_argument("--require-all", action="store_true")
    parser.add_argument("--d3d9", action="store_true")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    if args.slots <= 0 or args.slots > 65535:
        fail("slot count %d out of range" % args.slots)

    files = [None] * args.slots
    if args.list:
        with open(args.list, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                slot_text, _, path = line.partition(" ")
                try:
                    slot = int(slot_text)
                except ValueError:
                    fail("%s:%d: bad slot %r" % (args.list, number, slot_text))
                if not 0 <= slot < args.slots:
                    fail("%s:%d: slot %d outside 0..%d" % (args.list, number, slot, args.slots - 1))
                if files[slot] is not None:
                    fail("%s:%d: slot %d named twice" % (args.list, number, slot))
                files[slot] = path.strip()

    if args.require_all:
        missing = [str(i) for i, path in enumerate(files) if path is None]
        if missing:
            fail("slots without a shader: %s" % ", ".join(missing[:20]))

    sizes = []
    codes = []
    for slot, path in enumerate(files):
        if path is None:
            sizes.append(0)
            continue
        with open(path, "rb") as f:
            code = f.read()
        if not code or len(code) > 0xFFFF:
            fail("slot %d: %s has %d bytes (1..65535 fit the size table)" % (slot, path, len(code)))
        if args.d3d9:
            if code[:4] not in (b"\x00\x02\xff\xff", b"\x00\x03\xff\xff"):
                fail("slot %d: %s is not a Direct3D 9 pixel shader" % (slot, path))
        elif code[:4] != b"DXBC":
            fail("slot %d: %s is not DXBC" % (slot, path))
        sizes.append(len(code))
        codes.append(code)

    data = struct.pack("<%dH" % args.slots, *sizes) + b"".join(codes)
    temporary = args.output + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
