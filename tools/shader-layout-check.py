#!/usr/bin/env python3
"""Checks the constant-buffer layout of compiled shaders against the table the back end
writes by (Source/Library/Shaders/ConstantLayouts.txt).

usage: shader-layout-check.py --hlslc COMPILER --layouts TABLE --list FILE --stamp FILE
  --list   one compiled shader file a line (DXBC)
  --stamp  written (touched) only when every shader matches
Each shader's "morvane-hlslc --reflect" output must name only buffers of the table, with the
table's size, and exactly the table's variables at the table's offsets and sizes. Every buffer
of the table must appear in at least one shader. Any difference fails the build.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys


def parse_layout(lines, origin):
    """Parses "cbuffer <name> <size>" / "<variable> <offset> <size>" lines into
    {name: (size, {variable: (offset, size)})}."""
    buffers = {}
    current = None
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        fields = line.split()
        if len(fields) != 3:
            raise ValueError("%s:%d: expected three fields: %r" % (origin, number, line))
        if fields[0] in ("cbuffer", "tbuffer", "buffer"):
            name = fields[1]
            if name in buffers:
                raise ValueError("%s:%d: buffer %s listed twice" % (origin, number, name))
            current = {}
            buffers[name] = (int(fields[2]), current)
        else:
            if current is None:
                raise ValueError("%s:%d: variable before any buffer" % (origin, number))
            current[fields[0]] = (int(fields[1]), int(fields[2]))
    return buffers


def reflect(hlslc, path):
    result = subprocess.run([hlslc, "--reflect", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise ValueError("%s: reflection failed: %s" % (path, result.stderr.strip()))
    return parse_layout(result.stdout.splitlines(), path)


def compare(path, found, expected):
    errors = []
    for name, (size, variables) in found.items():
        if name not in expected:
            errors.append("%s: buffer %s is not in the layout table" % (path, name))
            continue
        want_size, want_variables = expected[name]
        if size != want_size:
            errors.append("%s: buffer %s has %d bytes, the table says %d" % (path, name, size, want_size))
        for variable, place in variables.items():
            if variable not in want_variables:
                errors.append("%s: %s.%s is not in the layout table" % (path, name, variable))
            elif place != want_variables[variable]:
                errors.append("%s: %s.%s at offset %d size %d, the table says offset %d size %d"
                              % ((path, name, variable) + place + want_variables[variable]))
        for variable in want_variables:
            if variable not in variables:
                errors.append("%s: %s.%s of the table is missing" % (path, name, variable))
    return errors


def main():
    parser = argparse.ArgumentParser(description="Checks compiled constant-buffer layouts.")
    parser.add_argument("--hlslc", required=True)
    parser.add_argument("--layouts", required=True)
    parser.add_argument("--list", required=True)
    parser.add_argument("--stamp", required=True)
    args = parser.parse_args()

    try:
        with open(args.layouts, encoding="utf-8") as f:
            expected = parse_layout(f.readlines(), args.layouts)
        with open(args.list, encoding="utf-8") as f:
            paths = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            reflections = list(pool.map(lambda p: (p, reflect(args.hlslc, p)), paths))
    except (OSError, ValueError) as error:
        sys.stderr.write("shader-layout-check: %s\n" % error)
        return 1

    errors = []
    seen = set()
    for path, found in reflections:
        errors.extend(compare(path, found, expected))
        seen.update(found)
    for name in expected:
        if name not in seen:
            errors.append("buffer %s of the table appears in no shader" % name)
    if errors:
        for error in errors[:50]:
            sys.stderr.write("shader-layout-check: %s\n" % error)
        sys.stderr.write("shader-layout-check: %d difference(s) against %s\n" % (len(errors), args.layouts))
        return 1
    with open(args.stamp, "w", encoding="utf-8") as f:
        f.write("%d shaders match %s\n" % (len(paths), args.layouts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
