#!/usr/bin/env python3
"""Plans the Direct3D 9 model shader code: which variant slot of which family carries code, and
the template macros of each distinct compiled shader (Shaders/ZkModelD3D9.hlsl).

usage: d3d9-model-shaders.py --variants FILE --slots FILE
       d3d9-model-shaders.py --variants FILE --slots FILE --compiled DIR --checked FILE --reduced DIR

--variants  written: one line per distinct shader, "<name> <entry> <profile> <macro>..."
--slots     written: for each family in order, one little-endian u16 per slot: 0 for a slot
            without code, else 1 + the shader's line number in the variants file (from 0)
--compiled  with --checked and --reduced, after the build compiled the shaders into DIR: reads
            the variants and slots files (not written), writes each shader to the --reduced
            folder under its own name, weighted vertex shaders (SKIN) with their palette reads
            addressed (d3d9_bytecode.address_palette; code it cannot rewrite stops the build),
            vertex and 3.0 pixel shaders after the temporary-register
            pass of d3d9_bytecode.py (the compiler keeps a temporary per constant and input it
            reads, far more than the profiles have), and writes to --checked the slot table with
            every slot emptied whose shader still uses more temporary registers than its profile
            has (12 for 2.0, 32 for 3.0): a runtime that checks refuses such a shader when it is
            made, and Wine's linker fails on r32 and above and the draw writes garbage. Their
            lists take the fixed-function pipeline, as for a slot without code. Prints one
            line with the most temporaries per profile before and after the pass and the
            count left out per profile. Code that cannot be read stops the build.

Run by the build at configure time (Shaders/D3D9Shaders.cmake), the check at build time. Slots that read a digit the
shaders do not use (a vertex shader's specular digit, normal maps) share one shader. The lit
slots with the shadow-map digit read the shadow maps, with shader model 3.0 only (the 2.0
profiles lack the registers and the length): their 2.0 slots stay empty. Weighted (four- and
eight-weight) lists have vertex shaders of their own (SKIN): the check step points their
palette reads at the blend indices (d3d9_bytecode.address_palette) before the register pass.
The per-pixel families (shader model 3.0) hold one pixel shader per set of light types of
slots 0-5 and shadow-map digit, for plain and for toon materials; the normal-mapped 3.0 slots
of the per-vertex pixel families (shadowed or not) stay empty, so that those materials are lit per
pixel.
Material types 3-8 draw unlit: the texture times the vertex stage's colour.
"""
import argparse
import multiprocessing
import os
import struct

import d3d9_bytecode

# Family sizes, in the back end's family order.
FAMILIES = [
    ("vs_lit", 3840), ("vs_unlit", 12), ("vs_kind1", 3), ("vs_kind2", 12), ("vs_per_pixel", 48),
    ("ps_special", 9), ("ps_lit", 1600), ("ps_unlit", 5), ("ps_lit_extended", 7680),
    ("ps_unlit_extended", 4), ("ps_kind1_extended", 12), ("ps_kind1", 1), ("ps_kind2", 1),
    ("ps_per_pixel0", 6720), ("ps_per_pixel1", 32256),
]


def combinations(values, length):
    """Non-increasing digit sequences in lexicographic order."""
    out = []

    def walk(prefix, top):
        if len(prefix) == length:
            out.append(tuple(prefix))
            return
        for v in range(0, top + 1):
            walk(prefix + [v], v)

    walk([], values - 1)
    return out


THREE_LIGHTS = combinations(4, 3)
assert len(THREE_LIGHTS) == 20
SIX_LIGHTS = combinations(4, 6)
assert len(SIX_LIGHTS) == 84


class Plan:
    def __init__(self):
        self.variants = []
        self.index = {}

    def shader(self, stage, profile, macros):
        entry = "VsMain" if stage == "vs" else "PsMain"
        key = (stage, profile, tuple(macros))
        if key not in self.index:
            name = "v%d.bin" % len(self.variants)
            self.index[key] = len(self.variants)
            stage_macro = "ZK_VERTEX_STAGE=1" if stage == "vs" else "ZK_PIXEL_STAGE=1"
            self.variants.append((name, entry, profile, [stage_macro] + list(macros)))
        return self.index[key] + 1


def digits(value, places):
    """Mixed-radix digits: places is a list of (name, base), least significant first."""
    out = {}
    for name, base in places:
        out[name] = value % base
        value //= base
    return out


def skin_macros(digit):
    # The skinning digit: 0 rigid, 1 four weights, 2 eight. Rigid shaders keep the macro list
    # they had before weighted ones existed.
    return ["SKIN=%d" % digit] if digit else []


def vertex_lit(plan, slot):
    d = digits(slot, [("a0", 2), ("L", 20), ("a40", 4), ("a160", 2), ("a320", 3), ("a960", 2), ("a1920", 2)])
    if d["L"] == 0 or (d["a960"] and not d["a1920"]):
        return 0
    t = THREE_LIGHTS[d["L"]]
    profile = "vs_3_0" if d["a1920"] else "vs_2_0"
    return plan.shader("vs", profile, ["FAMILY=0", "FOG_MODE=%d" % d["a40"], "LIGHT0=%d" % t[0],
                                       "LIGHT1=%d" % t[1], "LIGHT2=%d" % t[2], "SM3=%d" % d["a1920"],
                                       "SHADOW=%d" % d["a960"]] + skin_macros(d["a320"]))


def vertex_plain(plan, slot, family):
    d = digits(slot, [("a40", 4), ("a320", 3)])
    return plan.shader("vs", "vs_2_0", ["FAMILY=%d" % family, "FOG_MODE=%d" % d["a40"]] + skin_macros(d["a320"]))


def pixel_lit(plan, slot):
    d = digits(slot, [("c0", 2), ("L", 10), ("c20", 2), ("c40", 2), ("c3840", 5), ("c19200", 2), ("c38400", 2)])
    if d["L"] == 0 or (d["c19200"] and not d["c38400"]):
        return 0
    # A normal-mapped plain material on shader model 3.0 is lit per pixel, with shadow maps or
    # without: without code here the pick takes the per-pixel pair, which reads the normal map
    # (and the shadow maps). On 2.0 the slot keeps the per-vertex code (unshadowed: the map is
    # not applied; shadowed 2.0 slots have none, so those lists draw fixed-function).
    if d["c20"] and d["c38400"]:
        return 0
    profile = "ps_3_0" if d["c38400"] else "ps_2_0"
    return plan.shader("ps", profile, ["LIT=1", "SPECULAR=%d" % d["c0"], "SPECMAP=%d" % d["c40"],
                                       "LAYER=%d" % d["c3840"], "SM3=%d" % d["c38400"], "SHADOW=%d" % d["c19200"]])


def pixel_lit_extended(plan, slot):
    d = digits(slot, [("c0", 2), ("L", 10), ("c20", 2), ("c40", 2), ("c80", 2), ("c160", 2), ("c320", 3),
                      ("c960", 2), ("c19200", 2), ("c38400", 2)])
    if d["L"] == 0 or (d["c19200"] and not d["c38400"]):
        return 0
    # Normal-mapped toon materials on shader model 3.0 are lit per pixel, as plain ones are.
    if d["c20"] and d["c38400"]:
        return 0
    profile = "ps_3_0" if d["c38400"] else "ps_2_0"
    toon = 2 if d["c960"] else 1
    # Sphere digit 1 multiplies (kind 2), 2 adds (kind 1); only toon with sphere map has one.
    sphere = d["c320"] if toon == 2 else 0
    return plan.shader("ps", profile, ["LIT=1", "SPECULAR=%d" % d["c0"], "SPECMAP=%d" % d["c40"],
                                       "TOON=%d" % toon, "TOON_DIFFUSE=%d" % d["c160"],
                                       "TOON_SPECULAR=%d" % d["c80"], "SPHERE=%d" % sphere,
                                       "SM3=%d" % d["c38400"], "SHADOW=%d" % d["c19200"]])


def vertex_depth(plan, slot):
    # Shadow-map depth (the slot is the skinning digit).
    return plan.shader("vs", "vs_2_0", ["FAMILY=1"] + skin_macros(slot))


def shadow_macros(digit):
    # Unshadowed per-pixel shaders keep the macro list they had before shadowed ones existed.
    return ["SHADOW=1"] if digit else []


def vertex_per_pixel(plan, slot):
    # The point, its normal frame (tangents with a normal map) and its base colours for the
    # per-pixel pixel shaders; with the shadow-map digit also the point's place in each map.
    d = digits(slot, [("fog", 4), ("tangent", 2), ("skin", 3), ("shadow", 2)])
    return plan.shader("vs", "vs_3_0", ["FAMILY=4", "FOG_MODE=%d" % d["fog"], "TANGENT_FRAME=%d" % d["tangent"],
                                        "SM3=1"] + shadow_macros(d["shadow"]) + skin_macros(d["skin"]))


def pixel_per_pixel(plan, slot):
    # Plain materials, one shader per light set of slots 0-5 and shadow-map digit: the normal
    # map, the specular digit, the specular map and the second layer are read from constants
    # the draw writes, so every slot of a light set shares its code.
    d = digits(slot, [("q0", 2), ("L", 84), ("q168", 2), ("q336", 2), ("q16128", 5), ("q80640", 2)])
    if d["L"] == 0:
        return 0
    t = SIX_LIGHTS[d["L"]]
    return plan.shader("ps", "ps_3_0", ["FAMILY=4", "LIT=1", "SM3=1"] +
                       ["LIGHT%d=%d" % (k, t[k]) for k in range(6)] + shadow_macros(d["q80640"]))


def pixel_per_pixel_toon(plan, slot):
    # Toon materials, one shader per light set of slots 0-5 and shadow-map digit: the
    # gradation kinds and the sphere map are read from constants as the other options are.
    d = digits(slot, [("q0", 2), ("L", 84), ("q168", 2), ("q336", 2), ("q672", 2), ("q1344", 2), ("q2688", 3),
                      ("q8064", 2), ("q80640", 2)])
    if d["L"] == 0:
        return 0
    t = SIX_LIGHTS[d["L"]]
    return plan.shader("ps", "ps_3_0", ["FAMILY=4", "LIT=1", "SM3=1", "TOON=1"] +
                       ["LIGHT%d=%d" % (k, t[k]) for k in range(6)] + shadow_macros(d["q80640"]))


# Temporary registers per shader model; a shader that uses more is left out.
TEMPORARY_LIMIT = {2: 12, 3: 32}


def pack_one(job):
    """The build step for one shader: (number, fields, compiled folder, reduced folder) ->
    (number, error text or None, major version, temporaries as compiled, after, left as is,
    whether its palette reads were addressed). Writes the packed copy."""
    number, fields, compiled, reduced = job
    name, profile = fields[0], fields[2]
    skin = next((int(m[5:]) for m in fields[3:] if m.startswith("SKIN=")), 0)
    with open("%s/%s" % (compiled, name), "rb") as f:
        code = f.read()
    left_as_is = None
    try:
        kind, major, used = d3d9_bytecode.temporaries(code)
        if "%s_%d_0" % (kind, major) != profile:
            return number, "%s: compiled as %s_%d_0, planned as %s" % (name, kind, major, profile), 0, 0, 0, None, 0
        if skin:
            # Weighted lists: the palette reads, compiled as fixed registers, become reads
            # through a0 at each weight's blend index.
            try:
                code = d3d9_bytecode.address_palette(code, 4 * skin)
            except d3d9_bytecode.PaletteError as e:
                return number, "%s (%s): palette reads not addressed: %s" % (name, profile, e), 0, 0, 0, None, 0
        if kind == "vs" or major >= 3:
            # The compiler's code keeps a temporary per constant and input it reads; 2.0
            # pixel code is within its profile's count as compiled and is packed as it is.
            result = d3d9_bytecode.reduce_temporaries(code)
            left_as_is = result.left_as_is
            code, after = result.code, result.after
        else:
            after = used
    except d3d9_bytecode.BytecodeError as e:
        return number, "%s (%s): unreadable shader code: %s" % (name, profile, e), 0, 0, 0, None, 0
    with open("%s/%s" % (reduced, name), "wb") as f:
        f.write(code)
    return number, None, major, used, after, left_as_is, 1 if skin else 0


def check(args):
    with open(args.variants) as f:
        variants = [line.split() for line in f if line.strip()]
    with open(args.slots, "rb") as f:
        table = bytearray(f.read())
    os.makedirs(args.reduced, exist_ok=True)
    dropped = set()
    most = {}  # profile -> [most temporaries as compiled, most after the pass]
    unchanged = {}
    addressed = 0
    jobs = [(number, fields, args.compiled, args.reduced) for number, fields in enumerate(variants)]
    # The shaders are packed side by side, as many at once as the build's job count.
    workers = max(1, int(os.environ.get("MORVANE_JOBS") or os.cpu_count() or 1))
    with multiprocessing.Pool(min(workers, max(1, len(jobs)))) as pool:
        results = pool.map(pack_one, jobs, chunksize=8)
    for number, error, major, used, after, left_as_is, skinned in results:
        if error is not None:
            raise SystemExit(error)
        profile = variants[number][2]
        if left_as_is:
            unchanged[profile] = unchanged.get(profile, 0) + 1
        addressed += skinned
        entry = most.setdefault(profile, [0, 0])
        entry[0], entry[1] = max(entry[0], used), max(entry[1], after)
        if after > TEMPORARY_LIMIT[major]:
            dropped.add(number + 1)
    emptied = 0
    for at in range(0, len(table) - 1, 2):
        if struct.unpack_from("<H", table, at)[0] in dropped:
            struct.pack_into("<H", table, at, 0)
            emptied += 1
    counts = {}
    for number in dropped:
        profile = variants[number - 1][2]
        counts[profile] = counts.get(profile, 0) + 1

    def listed(values):
        return ", ".join("%s %d" % (p, values[p]) for p in sorted(values)) or "none"
    print("Direct3D 9 model shaders, most temporary registers as compiled -> packed: %s; over their "
          "profile's count (%s), left out: %s (%d slots empty, their lists drawn fixed-function); code "
          "the register pass left as it is: %s; weighted vertex shaders with their palette reads "
          "addressed: %d"
          % (", ".join("%s %d -> %d" % (p, most[p][0], most[p][1]) for p in sorted(most)),
             ", ".join("%d.0 %d" % (m, TEMPORARY_LIMIT[m]) for m in sorted(TEMPORARY_LIMIT)),
             listed(counts), emptied, listed(unchanged), addressed))
    with open(args.checked, "wb") as f:
        f.write(bytes(table))


def main():
    parser = argparse.ArgumentParser(description="Plans the Direct3D 9 model shader code.")
    parser.add_argument("--variants", required=True)
    parser.add_argument("--slots", required=True)
    parser.add_argument("--compiled")
    parser.add_argument("--checked")
    parser.add_argument("--reduced")
    args = parser.parse_args()
    if not ((args.compiled is None) == (args.checked is None) == (args.reduced is None)):
        parser.error("--compiled, --checked and --reduced go together")
    if args.checked is not None:
        check(args)
        return
    plan = Plan()
    table = bytearray()
    for name, size in FAMILIES:
        for slot in range(size):
            if name == "vs_lit":
                code = vertex_lit(plan, slot)
            elif name == "vs_unlit":
                code = vertex_plain(plan, slot, 2)
            elif name == "vs_kind1":
                code = vertex_depth(plan, slot)
            elif name in ("ps_kind1_extended", "ps_kind1", "ps_kind2"):
                # Every material writes the same depth; its alpha still meets the alpha test.
                code = plan.shader("ps", "ps_2_0", ["DEPTH=1"])
            elif name == "vs_kind2":
                code = vertex_plain(plan, slot, 3)
            elif name == "ps_lit":
                code = pixel_lit(plan, slot)
            elif name == "ps_unlit":
                code = plan.shader("ps", "ps_2_0", ["LAYER=%d" % slot])
            elif name == "ps_lit_extended":
                code = pixel_lit_extended(plan, slot)
            elif name == "ps_special":
                code = plan.shader("ps", "ps_2_0", ["LAYER=0"]) if 3 <= slot <= 8 else 0
            elif name == "ps_unlit_extended":
                code = plan.shader("ps", "ps_2_0", ["LAYER=0"])
            elif name == "vs_per_pixel":
                code = vertex_per_pixel(plan, slot)
            elif name == "ps_per_pixel0":
                code = pixel_per_pixel(plan, slot)
            elif name == "ps_per_pixel1":
                code = pixel_per_pixel_toon(plan, slot)
            else:
                code = 0
            table += struct.pack("<H", code)
    text = "".join("%s %s %s %s\n" % (n, e, p, " ".join(m)) for n, e, p, m in plan.variants)
    # Written only when changed, so that a new configure rebuilds nothing.
    for path, data in ((args.variants, text.encode()), (args.slots, bytes(table))):
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except OSError:
            pass
        with open(path, "wb") as f:
            f.write(data)

if __name__ == "__main__":
    main()
