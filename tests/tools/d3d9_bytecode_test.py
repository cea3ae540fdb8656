"""Tests of tools/d3d9_bytecode.py: the temporary-register pass over small hand-made shaders.

Each rewritten shader is run beside the original by a small interpreter of the instructions
the build's compiler emits, on the same inputs and constants; both must write the same
outputs. The interpreter runs four lanes, a 2x2 block of pixels (the derivatives read their
neighbours), each with its own inputs; texture reads give a fixed function of the sampler,
the coordinates and the read's kind; a texkill marks its lane. Temporaries start at zero, so
a value the pass places where the original read an unwritten component shows as a changed
output. Weighted vertex code, whose palette reads the build points at each vertex's blend
indices, is run against the same code reading the palette matrices those indices name as
fixed constants. The last tests run the build step of tools/d3d9-model-shaders.py on a few
such shaders.
"""
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import d3d9_bytecode as bc  # noqa: E402

OPCODES = {
    "mov": 0x01, "add": 0x02, "sub": 0x03, "mad": 0x04, "mul": 0x05, "rcp": 0x06, "rsq": 0x07,
    "dp3": 0x08, "dp4": 0x09, "min": 0x0A, "max": 0x0B, "slt": 0x0C, "sge": 0x0D, "exp": 0x0E,
    "log": 0x0F, "frc": 0x13, "m4x4": 0x14, "rep": 0x26, "endrep": 0x27, "pow": 0x20,
    "crs": 0x21, "abs": 0x23, "nrm": 0x24, "mova": 0x2E, "dcl": 0x1F, "def": 0x51, "lrp": 0x12,
    "sincos": 0x25, "texkill": 0x41, "texld": 0x42, "cmp": 0x58, "dp2add": 0x5A, "dsx": 0x5B,
    "dsy": 0x5C, "if": 0x28, "endif": 0x2B,
}
TYPES = {"r": 0, "v": 1, "c": 2, "a": 3, "o": 6, "i": 7, "oPos": 4, "oC": 8, "oDepth": 9, "s": 10, "b": 14}
MISC_REGISTERS = {"vPos": 0, "vFace": 1}
COMPONENTS = "xyzw"
NO_DESTINATION = {0x26, 0x27, 0x28, 0x2B}
SAMPLER = 10


def register(text):
    if text in MISC_REGISTERS:
        return bc.MISC, MISC_REGISTERS[text]
    m = re.fullmatch(r"(oPos|oC|oDepth|[rvcaoisb])(\d*)", text)
    return TYPES[m.group(1)], int(m.group(2) or 0)


def param(kind, number):
    return 0x80000000 | bc.with_register(0, kind, number)


def destination(text):
    name, _, mask = text.partition(".")
    kind, number = register(name)
    bits = sum(1 << COMPONENTS.index(ch) for ch in mask) if mask else 0xF
    return [param(kind, number) | bits << 16]


def source(text):
    negate = text.startswith("-")
    text = text.lstrip("-")
    absolute = text.startswith("|")
    text = text.strip("|")
    m = re.fullmatch(r"(\w+?)(?:\[a0\.x\+(\d+)\])?(?:\.([xyzw]{1,4}))?", text)
    name, offset, swizzle = m.groups()
    kind, number = register(name) if offset is None else (TYPES["c"], int(offset))
    swizzle = (swizzle or "xyzw").ljust(4, (swizzle or "w")[-1])
    bits = sum(COMPONENTS.index(ch) << 2 * i for i, ch in enumerate(swizzle))
    modifier = (0xC if negate else 0xB) if absolute else (1 if negate else 0)
    token = param(kind, number) | bits << 16 | modifier << 24
    if offset is None:
        return [token]
    return [token | bc.RELATIVE, param(TYPES["a"], 0)]  # a0.x


USAGES = {"": 0, "blendweight": 1, "blendindices": 2}


def assemble(text, pixel=False, major=3):
    """Tokens of a small shader: one instruction a line, "op[_sat] dst, src, ..."; sources may
    be "-r0", "|r0|" (absolute value), "-|r0|", "c[a0.x+94]"; "def c0 1 2 3 4", "dcl v0"
    (position usage), "dcl_blendindices1 v7" (a usage and its index); '#' lines become a
    comment block."""
    tokens = [(0xFFFF0000 if pixel else 0xFFFE0000) | major << 8]
    for line in text.strip().splitlines():
        line = line.strip()
        if line.startswith("#"):
            words = line[1:].encode().ljust(8, b"\0")[:8]
            tokens += [0xFFFE | 2 << 16] + list(struct.unpack("<2I", words))
            continue
        op, _, rest = line.partition(" ")
        args = [a.strip() for a in rest.split(",")] if rest.strip() else []
        op, saturate = (op[:-4], True) if op.endswith("_sat") else (op, False)
        usage = 0
        if op.startswith("dcl"):
            name, number = re.fullmatch(r"dcl_?([a-z]*)(\d*)", op).groups()
            op, usage = "dcl", USAGES[name] | int(number or 0) << 16
        code = OPCODES[op]
        if op == "def":
            c, *values = rest.split()
            params = destination(c) + [struct.unpack("<I", struct.pack("<f", float(v)))[0] for v in values]
        elif op == "dcl":
            params = [0x80000000 | usage] + destination(args[0])
        elif code in NO_DESTINATION:
            params = [p for a in args for p in (source(a) if a[0] != "i" else [param(7, int(a[1:])) | 0xE4 << 16])]
        else:
            params = destination(args[0]) + [p for a in args[1:] for p in source(a)]
            if saturate:
                params[0] |= 1 << 20
        tokens.append(code | len(params) << 24)
        tokens += params
    tokens.append(0xFFFF)
    return struct.pack("<%dI" % len(tokens), *tokens)


# --------------------------------------------------------------------------------------------
# The interpreter


def run(code, inputs, constants):
    """Runs straight-line shader code on four lanes (a 2x2 block of pixels, lane 2y + x) whose
    inputs are `inputs` moved a little per lane. Returns (outputs by (lane, type, number) and
    ("kill", lane), temporaries used). Every temporary starts at zero."""
    version, instructions, _ = bc.read(code)
    consts = dict(constants)
    lanes = []
    for lane in range(4):
        x, y = lane & 1, lane >> 1
        lanes.append({
            "inputs": {n: [v + 0.31 * x * (1 + c) - 0.17 * y * (2 - c) for c, v in enumerate(value)]
                       for n, value in inputs.items()},
            "misc": {0: [10.5 + x, 20.5 + y, 0.0, 0.0], 1: [1.0 if inputs[0][0] >= 0 else -1.0] * 4},
            "temps": {}, "address": [0, 0, 0, 0], "outputs": {}, "kill": False})

    def fetch(state, p, rel):
        kind, n = bc.register_type(p), bc.register_number(p)
        if kind == bc.TEMP:
            value = state["temps"].get(n, [0.0] * 4)
        elif kind == bc.INPUT:
            value = state["inputs"][n]
        elif kind == bc.MISC:
            value = state["misc"][n]
        elif kind == bc.CONST:
            if rel is not None:
                n += state["address"][0]
            value = consts.get(n, [0.0] * 4)
        elif kind == SAMPLER:
            return n
        else:
            raise AssertionError("source kind %d" % kind)
        value = [value[bc.swizzle_component(bc.swizzle_of(p), c)] for c in range(4)]
        modifier = (p >> 24) & 0xF
        if modifier in (0xB, 0xC):
            value = [abs(x) for x in value]
        if modifier in (1, 0xC):
            value = [-x for x in value]
        elif modifier not in (0, 0xB):
            raise AssertionError("modifier %d" % modifier)
        return value

    for ins in instructions:
        op = ins.opcode
        if op == bc.OP_DEF:
            consts[bc.register_number(ins.params[0])] = list(struct.unpack("<4f", struct.pack("<4I", *ins.params[1:5])))
            continue
        if op in (bc.COMMENT, bc.OP_DCL):
            continue
        ops = bc.Operands(ins, version)
        if op == bc.OP_TEXKILL:
            # Its operand names a register and a mask; a lane with a masked component below
            # zero is discarded.
            d = ins.params[0]
            for state in lanes:
                value = state["temps"].get(bc.register_number(d), [0.0] * 4)
                state["kill"] |= any(value[c] < 0 for c in range(4) if bc.mask_of(d) >> c & 1)
            continue
        read = [[fetch(state, ins.params[a], rel) for a, rel in ops.sources] for state in lanes]
        if op in (0x5B, 0x5C):
            # The derivative across the block: the difference to the neighbour in x or y.
            step = 1 if op == 0x5B else 2
            results = []
            for lane in range(4):
                low = lane & ~step
                results.append([b - a for a, b in zip(read[low][0], read[low | step][0])])
        else:
            results = [evaluate(op, s, ins.token) for s in read]
        d = ins.params[ops.dest]
        kind, n = bc.register_type(d), bc.register_number(d)
        for state, result in zip(lanes, results):
            if (d >> 20) & 1:
                result = [min(max(x, 0.0), 1.0) for x in result]
            if kind == bc.TEMP:
                target = state["temps"].setdefault(n, [0.0] * 4)
            elif kind == 3:
                target = state["address"]
                result = [float(math.floor(x + 0.5)) for x in result]
            else:
                target = state["outputs"].setdefault((kind, n), [0.0] * 4)
            for c in range(4):
                if bc.mask_of(d) >> c & 1:
                    target[c] = int(result[c]) if target is state["address"] else result[c]
    outputs = {}
    for lane, state in enumerate(lanes):
        outputs.update({(lane,) + key: value for key, value in state["outputs"].items()})
        outputs[("kill", lane)] = [float(state["kill"])]
    return outputs, bc.temporaries(code)[2]


def sample(sampler, coordinates, control):
    """A texture read: a fixed function of the sampler, every coordinate and the read's kind."""
    u = sum(w * x for w, x in zip((1.7, 2.3, 0.9, 0.4), coordinates)) + 0.61 * sampler + 0.37 * control
    return [math.sin(u + 1.1 * c) for c in range(4)]


def evaluate(op, s, token=0):
    def scalar(f):
        try:
            return [f(s[0][0])] * 4
        except (ValueError, ZeroDivisionError, OverflowError):
            return [float("nan")] * 4
    if op == 0x01 or op == 0x2E:
        return s[0]
    if op == 0x02:
        return [a + b for a, b in zip(s[0], s[1])]
    if op == 0x03:
        return [a - b for a, b in zip(s[0], s[1])]
    if op == 0x04:
        return [a * b + c for a, b, c in zip(*s)]
    if op == 0x05:
        return [a * b for a, b in zip(s[0], s[1])]
    if op == 0x06:
        return scalar(lambda x: 1.0 / x)
    if op == 0x07:
        return scalar(lambda x: 1.0 / math.sqrt(abs(x)))
    if op == 0x08:
        return [sum(a * b for a, b in zip(s[0][:3], s[1][:3]))] * 4
    if op == 0x09:
        return [sum(a * b for a, b in zip(s[0], s[1]))] * 4
    if op == 0x0A:
        return [min(a, b) for a, b in zip(s[0], s[1])]
    if op == 0x0B:
        return [max(a, b) for a, b in zip(s[0], s[1])]
    if op == 0x0C:
        return [1.0 if a < b else 0.0 for a, b in zip(s[0], s[1])]
    if op == 0x0D:
        return [1.0 if a >= b else 0.0 for a, b in zip(s[0], s[1])]
    if op == 0x0E:
        return scalar(lambda x: 2.0 ** x)
    if op == 0x0F:
        return scalar(lambda x: math.log2(abs(x)))
    if op == 0x12:
        return [a * (b - c) + c for a, b, c in zip(*s)]
    if op == 0x13:
        return [a - math.floor(a) for a in s[0]]
    if op == 0x20:
        try:
            return [abs(s[0][0]) ** s[1][0]] * 4
        except (ZeroDivisionError, OverflowError):
            return [float("nan")] * 4
    if op == 0x21:
        a, b = s[0], s[1]
        return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0]
    if op == 0x23:
        return [abs(a) for a in s[0]]
    if op == 0x24:
        length = math.sqrt(sum(a * a for a in s[0][:3])) or float("nan")
        return [a / length for a in s[0]]
    if op == 0x25:
        return [math.cos(s[0][0]), math.sin(s[0][0]), 0.0, 0.0]
    if op == 0x42:
        return sample(s[1], s[0], (token >> 16) & 0xFF)
    if op == 0x58:
        return [b if a >= 0 else c for a, b, c in zip(*s)]
    if op == 0x5A:
        return [s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[2][0]] * 4
    raise AssertionError("instruction %#x" % op)


def same(a, b):
    if a.keys() != b.keys():
        return False
    for key in a:
        for x, y in zip(a[key], b[key]):
            if not (x == y or (math.isnan(x) and math.isnan(y))):
                return False
    return True


def random_state(seed):
    rng = random.Random(seed)
    inputs = {n: [rng.uniform(-2, 2) for _ in range(4)] for n in range(16)}
    constants = {n: [rng.uniform(-2, 2) for _ in range(4)] for n in range(256)}
    return inputs, constants


def same_results(testcase, original, rewritten):
    for seed in range(3):
        inputs, constants = random_state(seed)
        want, _ = run(original, inputs, constants)
        got, _ = run(rewritten, inputs, constants)
        testcase.assertTrue(same(want, got), "outputs differ:\n%r\n%r" % (want, got))


def within_read_rule(testcase, code):
    """At most one constant and one input register per instruction, as every profile allows."""
    version, instructions, _ = bc.read(code)
    for ins in instructions:
        if ins.opcode in (bc.OP_DEF, bc.OP_DCL, bc.COMMENT):
            continue
        constants, inputs = bc._kinds_read(ins, bc.Operands(ins, version))
        testcase.assertLessEqual(len(constants), 1)
        testcase.assertLessEqual(len(inputs), 1)


def listing(code):
    version, instructions, _ = bc.read(code)
    return [(ins.token, tuple(ins.params)) for ins in instructions]


# --------------------------------------------------------------------------------------------


class ReallocationTest(unittest.TestCase):
    """Register renumbering only (no copies taken out)."""

    CASES = [
        # (name, code, temporaries after)
        ("disjoint ranges share one register", """
            mov r0, v0
            mul o0, r0, c0
            mov r1, v1
            mul o1, r1, c0
            mov r2, v2
            add o2, r2, c1
        """, 1),
        ("overlapping ranges keep their own", """
            mov r0, v0
            mov r1, v1
            mov r2, v2
            mul r3, r0, r1
            add o0, r3, r2
        """, 3),
        ("scalars in other components overlap in one register", """
            mov r0.x, v0.x
            mov r1.y, v1.y
            mov r2.z, v2.z
            mul r3.w, r0.x, r1.y
            add o0, r3.w, r2.z
        """, 1),
        ("a partial write keeps the other components of the register", """
            mov r0, v0
            mov r0.x, v1.y
            mov r1, v2
            add o0, r0, r1
        """, 2),
        ("a component read before any write stays live from the start", """
            mov r1, v1
            mov r2, v2
            add r5, r1, r2
            mov o1, r5
            mov r0.x, v0.x
            add o0, r0.xyxx, c0
        """, 3),
        ("a write never read still needs a register that holds nothing live", """
            mov r0, v0
            mov r1, v1
            mov r2, v2
            add r3, r0, r1
            add o0, r0, r2
            mov o1, r1
        """, 4),
        ("scalars in one component move to others", """
            mov r0.x, v0.x
            mov r1.x, v1.y
            mov r2.x, v2.z
            mov r3.x, v3.w
            add r4.x, r0.x, r1.x
            add r5.x, r2.x, r3.x
            add o0, r4.x, -r5.x
        """, 1),
        ("a cross product's result keeps its components", """
            mov r0, v0
            mov r1, v1
            mov r5.x, v2.x
            crs r2.xyz, r0, r1
            add o0.xyz, r2, r5.x
        """, 4),
        ("a dot product reads every component its swizzle names", """
            mov r0, v0
            mov r1, v1
            mov r2.yzw, v2
            dp4 o0, r0, r1
            mov o1.yzw, r2
        """, 3),
        ("a cross product keeps its destination apart from its sources", """
            mov r0, v0
            mov r1, v1
            crs r2.xyz, r0, r1
            mov o0.xyz, r2
        """, 3),
    ]

    def test_cases(self):
        for name, text, want in self.CASES:
            with self.subTest(name):
                original = assemble(text)
                result = bc.reduce_temporaries(original, copies=False)
                self.assertIsNone(result.left_as_is)
                self.assertEqual(result.after, want)
                self.assertEqual(bc.temporaries(result.code)[2], want)
                same_results(self, original, result.code)

    def test_spread_out_registers_are_numbered_from_zero(self):
        original = assemble("""
            mov r7, v0
            mov r30, v1
            add o0, r7, r30
        """)
        result = bc.reduce_temporaries(original, copies=False)
        self.assertEqual((result.before, result.after), (31, 2))
        same_results(self, original, result.code)


class CopyTest(unittest.TestCase):
    """Copies of constants, inputs and temporaries taken out where the reader stays legal."""

    CASES = [
        # (name, code, instructions taken out, temporaries after)
        ("a constant copy read by one instruction", """
            mov r0, c3
            mul o0, r0.yzwx, v0
        """, 1, 0),
        ("swizzles compose", """
            mov r0, c3.wzyx
            mov r1.xy, c4.zw
            add r2, r0.xxyy, v0
            mul o0, r2, r1.yyxx
        """, 2, 1),
        ("two constants in one instruction are not allowed", """
            mov r0, c3
            add o0, r0, c4
        """, 0, 1),
        ("the same constant twice is one register", """
            mov r0, c3
            mad o0, r0, v0, c3.x
        """, 1, 0),
        ("two inputs in one instruction are not allowed", """
            mov r0, v1
            add o0, r0, v2
        """, 0, 1),
        ("a relative-addressed constant is left alone", """
            mova a0.x, v0.x
            mov r0, c[a0.x+2]
            mul o0, r0, v1
        """, 0, 1),
        ("a constant does not go into a cross product", """
            mov r0, c1
            mov r1, v0
            crs r2.xyz, r0, r1
            mov o0.xyz, r2
        """, 0, 3),
        ("a copy partly written again keeps the other components", """
            mov r0, c1
            mul r1, r0, v0
            mov r0.x, v1.y
            add o0, r0, r1
        """, 0, 2),
        ("reads after a whole rewrite keep the new value", """
            mov r0, c1
            mul o1, r0, v0
            mov r0, v1
            add o0, r0, c2
        """, 2, 0),
        ("a temporary copy is read in place of its copy while it is unchanged", """
            mul r0, v0, c0
            mov r1.xy, r0.yx
            add r0.z, r0.z, c1.x
            mul o0, r1.xyxy, v1
            mov o1, r0
        """, 1, 1),
        ("a temporary copy whose source changed stays", """
            mul r0, v0, c0
            mov r1, r0
            add r0, r0, c1
            mul o0, r1, v1
            mov o1, r0
        """, 0, 2),
        ("writes never read are taken out", """
            mul r0, v0, c0
            add r1, v1, c1
            mov o0, r1
        """, 1, 1),
    ]

    def test_cases(self):
        for name, text, copies, after in self.CASES:
            with self.subTest(name):
                original = assemble(text)
                result = bc.reduce_temporaries(original)
                self.assertIsNone(result.left_as_is)
                self.assertEqual((result.removed, bc.temporaries(result.code)[2]), (copies, after))
                same_results(self, original, result.code)
                within_read_rule(self, result.code)


class PixelCodeTest(unittest.TestCase):
    """3.0 pixel code: texture reads, cmp, lrp, dp2add, derivatives, texkill, the colour and depth
    outputs, modifiers; constant and input copies only where the reader stays within the rules."""

    CASES = [
        # (name, code, instructions taken out, temporaries after)
        ("the compiler's copies at the top go and its registers are shared", """
            dcl v0
            dcl v1
            mov r0, v0
            mov r1, v1
            mov r2, c4
            mov r3, c5
            mul r4, r0, r2
            texld r5, r4, s0
            mad r6, r5, r1, r3
            mov oC0, r6
            mov oDepth.x, r5.z
        """, 4, 2),
        ("a texture read takes a temporary copy's register, the swizzles composed", """
            mul r0, v0, c0
            mov r1.xy, r0.yx
            texld r2, r1.xyxx, s1
            mov oC0, r2
        """, 1, 2),
        ("constant and input copies stay before texld and cmp", """
            mov r0, c3
            mov r1, v1
            texld r2, r0, s0
            cmp r3, r1, r2, c4
            mov oC0, r3
        """, 0, 3),
        ("a copy does not go into texkill, which keeps every component live", """
            mul r0, v0, c0
            mov r1, r0.yxzw
            texkill r1
            mov oC0, r0
        """, 0, 2),
        ("derivatives read their values where the originals did", """
            mul r0, v0, c0
            mul r1, v1, c1
            dsx r2, r0
            dsy r3, r1.yxzw
            add oC0, r2, r3
        """, 0, 3),
        ("the face register counts as an input", """
            mov r0, v0
            mul r1, r0, vFace.x
            add oC0, r1, c0
        """, 0, 1),
        ("saturated results and absolute sources", """
            mov r0, c2
            add_sat r1, v0, r0
            mov r2, r1.yzxw
            mul r3, |r2|, -|r1|
            dp2add r4, r3, r2, r1.x
            lrp_sat oC0, r4.x, r3, r1
        """, 2, 3),
    ]

    def test_cases(self):
        for name, text, copies, after in self.CASES:
            with self.subTest(name):
                original = assemble(text, pixel=True)
                result = bc.reduce_temporaries(original)
                self.assertIsNone(result.left_as_is)
                self.assertEqual((result.removed, bc.temporaries(result.code)[2]), (copies, after))
                same_results(self, original, result.code)
                within_read_rule(self, result.code)

    def test_the_interpreter_sees_what_the_pixel_instructions_read(self):
        # Each pair differs in one thing a pixel instruction reads: the interpreter must tell
        # them apart, or the comparisons above would miss a pass that changed it.
        for name, a, b in [
            ("the sampler", "texld r0, v0, s0", "texld r0, v0, s1"),
            ("the coordinate's w", "texld r0, v0, s0", "texld r0, v0.xyzx, s0"),
            ("the x neighbour", "dsx r0, v0", "dsy r0, v0"),
            ("a texkill component", "mov r1, v0\ntexkill r1.x", "mov r1, v0\ntexkill r1.y"),
            ("the dp2add addend", "dp2add r0, v0, v1, v2.x", "dp2add r0, v0, v1, v2.y"),
            ("saturation", "add r0, v0, v1", "add_sat r0, v0, v1"),
            ("an absolute source", "mov r0, v0", "mov r0, |v0|"),
        ]:
            with self.subTest(name):
                first = assemble(a + "\nmov oC0, r0", pixel=True)
                second = assemble(b + "\nmov oC0, r0", pixel=True)
                inputs, constants = random_state(0)
                inputs[0] = [0.3, -0.6, 1.4, 0.8]
                self.assertFalse(same(run(first, inputs, constants)[0], run(second, inputs, constants)[0]))


class SinkTest(unittest.TestCase):
    """Values made just before their first use where that saves a register."""

    CASES = [
        # (name, code, temporaries after)
        ("a value made early moves to its use", """
            mul r0, v0, c0
            mul r1, v1, c1
            mul r2, v2, c2
            add r3, r1, r2
            mul r4, r3, c3
            add o0, r4, r0
        """, 2),
        ("a value does not pass a write of what it reads", """
            add r0, v0, c0
            mul r1, r0, c1
            add r0, v1, c2
            mul r2, v2, c3
            mul r3, r2, c4
            add r4, r3, r0
            mad o0, r4, r1, r0
        """, 3),
        ("a value does not pass a write of the components it writes", """
            mul r1.xy, v0, c0
            add r2, v1, c1
            add r1.x, v2.x, c2.x
            mul r3, r2, c3
            add o0, r3, r1.xyxx
        """, 2),
        ("a relative read does not pass a write of the address register", """
            mova a0.x, v0.x
            mov r0, c[a0.x+20]
            mova a0.x, v1.x
            mov r1, c[a0.x+20]
            add r2, r1, v2
            add o0, r2, r0
        """, 2),
        ("a value does not pass a read of the register it writes", """
            add r0, v0, c0
            add r1, v1, c1
            mul r0.x, r1.x, c2.x
            mul r2, v2, c3
            add r3, r2, r1
            mul o1, r0, c4
            add o0, r3, r0.x
        """, 3),
    ]

    def test_cases(self):
        for name, text, want in self.CASES:
            with self.subTest(name):
                original = assemble(text)
                result = bc.reduce_temporaries(original)
                self.assertEqual(result.after, want)
                same_results(self, original, result.code)
                # The moves alone, whether or not they save a register.
                version, instructions, tail = bc.read(original)
                bc.sink_values(instructions, [None if ins.opcode == bc.COMMENT else bc.Operands(ins, version)
                                              for ins in instructions])
                same_results(self, original, bc.write(version, instructions, tail))


class KeptAsItIsTest(unittest.TestCase):

    def test_tokens_other_than_instructions_are_kept(self):
        original = assemble("""
            # ctab
            dcl v0
            def c7 1 2 3 4
            mov r5, v0
            mov r9, c7
            add o0, r5, r9
        """)
        result = bc.reduce_temporaries(original)
        self.assertEqual(result.after, 0)
        self.assertEqual(result.code[:4], original[:4])
        self.assertEqual(listing(result.code)[:3], listing(original)[:3])
        same_results(self, original, result.code)

    def test_code_the_pass_does_not_handle_is_unchanged(self):
        for name, text in [
            ("a loop", """
                mov r0, c0
                mov r1, v0
                rep i0
                add r1, r1, r0
                endrep
                mov o0, r1
            """),
            ("a matrix macro", """
                mov r1, c0
                mov r2, c1
                mov r3, c2
                mov r4, c3
                m4x4 o0, v0, r1
            """),
        ]:
            with self.subTest(name):
                original = assemble(text)
                result = bc.reduce_temporaries(original)
                self.assertIsNotNone(result.left_as_is)
                self.assertEqual(result.code, original)
                self.assertEqual(result.after, result.before)

    def test_pixel_code_of_model_2_is_unchanged(self):
        # Its swizzles are limited: composed or moved ones could leave the profile.
        original = assemble("""
            mov r0, c0
            mov r1, v0
            mul r2, r1, r0
            mov oC0, r2
        """, pixel=True, major=2)
        result = bc.reduce_temporaries(original)
        self.assertEqual(result.left_as_is, "pixel shader model 2")
        self.assertEqual(result.code, original)

    def test_nothing_saved_keeps_the_code(self):
        original = assemble("""
            mov r0, v0
            mul r1, r0, v1
            add o0, r1, r0
        """)
        self.assertEqual(bc.reduce_temporaries(original).code, original)


class MalformedCodeTest(unittest.TestCase):

    def test_every_length_is_checked(self):
        good = assemble("""
            def c1 1 2 3 4
            mov r0, c1
            add o0, r0, v0
        """)
        mov_at = 4 + 4 * 6  # version, def and its five parameters
        cases = [
            ("empty", b""),
            ("not whole tokens", good[:-1]),
            ("no version token", struct.pack("<2I", 0x12345678, 0xFFFF)),
            ("shader model 1", struct.pack("<2I", 0xFFFE0101, 0xFFFF)),
            ("no end token", good[:-4]),
            ("instruction past the end", good[:mov_at] + struct.pack("<I", 0x01 | 9 << 24) + good[mov_at + 4:]),
            ("comment past the end", good[:4] + struct.pack("<I", 0xFFFE | 0x7FFF << 16) + good[4:]),
            ("relative address past the instruction",
             good[:mov_at] + struct.pack("<3I", 0x01 | 2 << 24, 0x800F0000, 0xA0E40001 | bc.RELATIVE) + good[mov_at + 12:]),
        ]
        for name, code in cases:
            with self.subTest(name):
                with self.assertRaises(bc.BytecodeError):
                    bc.reduce_temporaries(code)


# --------------------------------------------------------------------------------------------
# Palette reads of weighted vertex code


def skinned_text(weights, order="by weight", copies=True, indices_declared=False):
    """Vertex code in the compiler's style that sums weight k's palette rows (c94 + 3k + row),
    each times the weight from v1 (k < 4) or v2, into three rows, and transforms v0's point by
    them into o0. `copies`: the rows are copied into temporaries at the top (as the compiler
    does) rather than read by the arithmetic; `order` "by row" reads every weight's first row,
    then every weight's second one, and so on."""
    lines = ["dcl v0", "dcl_blendweight v1"] + (["dcl_blendweight1 v2"] if weights > 4 else [])
    if indices_declared:
        lines.append("dcl_blendindices v9")
    reads = [(k, row) for k in range(weights) for row in range(3)]
    if order == "by row":
        reads.sort(key=lambda kr: (kr[1], kr[0]))
    temp = {}
    if copies:
        for n, (k, row) in enumerate(sorted(reads)):
            temp[(k, row)] = "r%d" % (10 + n)
            lines.append("mov r%d, c%d" % (10 + n, 94 + 3 * k + row))
    for k, row in reads:
        weight = "v%d.%s" % (1 + k // 4, "xyzw"[k % 4])
        matrix = temp.get((k, row), "c%d" % (94 + 3 * k + row))
        if k == 0:
            lines.append("mul r%d, %s, %s" % (row, weight, matrix))
        else:
            lines.append("mad r%d, %s, %s, r%d" % (row, weight, matrix, row))
    lines += ["dp4 o0.x, v0, r0", "dp4 o0.y, v0, r1", "dp4 o0.z, v0, r2", "mov o0.w, v0.w"]
    return "\n".join(lines)


def index_inputs(code):
    """Blend-indices usage -> the input register the code declares for it."""
    version, instructions, _ = bc.read(code)
    return {(ins.params[0] >> 16) & 0xF: bc.register_number(ins.params[1]) for ins in instructions
            if ins.opcode == bc.OP_DCL and ins.params[0] & 0x1F == bc.USAGE_BLENDINDICES}


def count_op(code, opcode):
    return sum(ins.opcode == opcode for ins in bc.read(code)[1])


# Index bytes (three times the matrix number) per vertex: in the palette, repeated, at its
# last matrix (159), and past it (clamped to 159).
INDEX_SETS = [[0, 3, 6, 9, 12, 15, 18, 21], [159, 159, 0, 3, 81, 159, 6, 0],
              [255, 171, 162, 160, 240, 3, 161, 159], [6, 0, 6, 0, 150, 153, 156, 42]]


def expect_palette_read(testcase, original, rewritten, weights):
    """Lane 0 of `rewritten` with the real palette and the indices in the inputs writes what
    `original` writes with weight k's rows set to the matrix its index names."""
    inputs_of = index_inputs(rewritten)
    testcase.assertEqual(sorted(inputs_of), list(range((weights + 3) // 4)))
    for n, indices in enumerate(INDEX_SETS):
        inputs, constants = random_state(n)
        for usage, register_number in inputs_of.items():
            inputs[register_number] = [float(b) for b in indices[4 * usage:4 * usage + 4]]
        resolved = dict(constants)
        for k in range(weights):
            for row in range(3):
                resolved[94 + 3 * k + row] = constants[94 + min(indices[k], 159) + row]
        want, _ = run(original, inputs, resolved)
        got, _ = run(rewritten, inputs, constants)
        lane0 = [{key: v for key, v in out.items() if key[0] == 0} for out in (want, got)]
        testcase.assertTrue(same(*lane0), "indices %r:\n%r\n%r" % (indices[:weights], lane0[0], lane0[1]))


class PaletteTest(unittest.TestCase):
    """address_palette: fixed palette reads turned into reads through a0 at the blend indices."""

    CASES = [
        # (name, weights, code, loads of a0 expected)
        ("four weights, rows copied at the top", 4, skinned_text(4), 4),
        ("eight weights, two index inputs", 8, skinned_text(8), 8),
        ("rows read by the arithmetic", 4, skinned_text(4, copies=False), 4),
        ("rows of the weights taken in turn", 4, skinned_text(4, order="by row"), 12),
        ("indices declared by the shader", 4, skinned_text(4, indices_declared=True), 4),
    ]

    def test_cases(self):
        for name, weights, text, loads in self.CASES:
            with self.subTest(name):
                original = assemble(text, major=2)
                rewritten = bc.address_palette(original, weights)
                expect_palette_read(self, original, rewritten, weights)
                self.assertEqual(count_op(rewritten, bc.OP_MOVA), loads)
                within_read_rule(self, rewritten)
                if "declared" in name:
                    self.assertEqual(index_inputs(rewritten), {0: 9})
                # Every relative read names a row of the first matrix: c94, c95 or c96.
                version, instructions, _ = bc.read(rewritten)
                for ins in instructions:
                    for at, p in enumerate(ins.params):
                        if p & bc.RELATIVE and ins.opcode not in (bc.OP_DCL, bc.OP_DEF):
                            self.assertIn(bc.register_number(p), (94, 95, 96))
                            self.assertEqual(bc.register_type(ins.params[at + 1]), bc.ADDR)
                # The clamp constant lies outside the palette (c94-c255).
                defs = [bc.register_number(ins.params[0]) for ins in instructions if ins.opcode == bc.OP_DEF]
                self.assertTrue(defs and all(not 94 <= n < 256 for n in defs))
                # The register pass keeps what the rewritten code reads; the copied rows need
                # no register of their own each.
                reduced = bc.reduce_temporaries(rewritten)
                self.assertLessEqual(reduced.after, 5)
                expect_palette_read(self, original, reduced.code, weights)

    def test_code_it_cannot_rewrite_soundly_is_refused(self):
        for name, text, pixel in [
            ("pixel code", "mov r0, c94\nmov oC0, r0", True),
            ("no palette read", "mov o0, v0", False),
            ("two weights' rows in one instruction", "add r0, c94, c97\nmov o0, r0", False),
            ("a row and another constant", "mul r0, c94, c5\nmov o0, r0", False),
            ("a palette register past the weights' rows", "mov r0, c94\nadd o0, r0, c120", False),
            ("a constant defined inside the palette", "def c200 1 2 3 4\nmov r0, c94\nmov o0, r0", False),
            ("a loop", "mov r0, c94\nrep i0\nadd r0, r0, v0\nendrep\nmov o0, r0", False),
            ("the address register in use", "mova a0.x, v1.x\nmov r0, c94\nmov o0, r0", False),
            ("a relative read", "mov r1, c[a0.x+10]\nmov r0, c94\nadd o0, r0, r1", False),
        ]:
            with self.subTest(name):
                with self.assertRaises(bc.PaletteError):
                    bc.address_palette(assemble(text, pixel=pixel), 4)
        with self.assertRaises(bc.PaletteError):
            bc.address_palette(assemble(skinned_text(4)), 6)


def looping_shader(top, major=3):
    """Vertex code with a loop (left as it is by the pass) naming temporaries r1 and r`top`."""
    return assemble("""
        mov r%d, c0
        mov r1, v0
        rep i0
        add r1, r1, r%d
        endrep
        mov o0, r1
    """ % (top, top), major=major)


class BuildStepTest(unittest.TestCase):
    """d3d9-model-shaders.py --compiled: the packed copies and the checked slot table."""

    def run_step(self, shaders, slots=(1, 2, 0, 1)):
        """shaders: code, (code, profile) pairs or (code, profile, macros); the profile is read
        from the code's version token by default, the macros are "STAGE=1" by default. slots:
        the slot table (0 for no code, else 1 + the shader's number)."""
        shaders = [s if isinstance(s, tuple) else (s, "%s_%d_0" % bc.profile(struct.unpack_from("<I", s)[0]))
                   for s in shaders]
        shaders = [s if len(s) == 3 else s + ("STAGE=1",) for s in shaders]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "variants.txt"), "w") as f:
            for n, (_, profile, macros) in enumerate(shaders):
                f.write("v%d.bin Main %s %s\n" % (n, profile, macros))
        for n, (code, _, _) in enumerate(shaders):
            with open(os.path.join(folder, "v%d.bin" % n), "wb") as f:
                f.write(code)
        with open(os.path.join(folder, "slots.bin"), "wb") as f:
            f.write(struct.pack("<%dH" % len(slots), *slots))
        tool = os.path.join(os.path.dirname(bc.__file__), "d3d9-model-shaders.py")
        done = subprocess.run([sys.executable, tool, "--variants", os.path.join(folder, "variants.txt"),
                               "--slots", os.path.join(folder, "slots.bin"), "--compiled", folder,
                               "--checked", os.path.join(folder, "checked.bin"),
                               "--reduced", os.path.join(folder, "reduced")], capture_output=True, text=True)
        return folder, done

    def test_reduced_code_is_packed_and_what_stays_over_32_is_left_out(self):
        reducible = assemble("""
            mov r40, c3
            mov r35, v0
            mul o0, r35, r40
        """)
        looping = looping_shader(33)
        # Slots 0 and 3 name the first shader, slot 1 the second, slot 2 none.
        folder, done = self.run_step([reducible, looping])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(folder, "checked.bin"), "rb") as f:
            self.assertEqual(struct.unpack("<4H", f.read()), (1, 0, 0, 1))
        with open(os.path.join(folder, "reduced", "v0.bin"), "rb") as f:
            self.assertLessEqual(bc.temporaries(f.read())[2], 1)
        with open(os.path.join(folder, "reduced", "v1.bin"), "rb") as f:
            self.assertEqual(f.read(), looping)
        self.assertIn("vs_3_0 41 -> 34", done.stdout)
        self.assertIn("left out: vs_3_0 1 (1 slots empty", done.stdout)
        self.assertIn("left as it is: vs_3_0 1", done.stdout)

    def test_each_profile_is_held_to_its_own_count(self):
        # Code the pass leaves as it is, with the highest temporary it names: 2.0 has 12
        # temporaries, 3.0 has 32.
        cases = [("vs_2_0", 11, True), ("vs_2_0", 12, False), ("vs_3_0", 12, True), ("vs_3_0", 31, True),
                 ("vs_3_0", 32, False)]
        shaders = [(looping_shader(top, major=int(profile[3])), profile) for profile, top, _ in cases]
        # Each shader in one slot, the first in a second one too, then a slot without code.
        folder, done = self.run_step(shaders, slots=list(range(1, len(cases) + 1)) + [1, 0])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(folder, "checked.bin"), "rb") as f:
            checked = struct.unpack("<%dH" % (len(cases) + 2), f.read())
        for n, (profile, top, kept) in enumerate(cases):
            with self.subTest(profile=profile, highest=top):
                self.assertEqual(checked[n], n + 1 if kept else 0)
        self.assertEqual(checked[len(cases):], (1, 0))
        self.assertIn("vs_2_0 13 -> 13, vs_3_0 33 -> 33", done.stdout)
        self.assertIn("over their profile's count (2.0 12, 3.0 32), left out: vs_2_0 1, vs_3_0 1 (2 slots empty",
                      done.stdout)

    def test_pixel_code_of_model_3_is_reduced_and_of_model_2_packed_as_it_is(self):
        pixel3 = assemble("""
            mov r40, c3
            mov r35, v0
            texld r36, r35, s0
            mul oC0, r36, r40
        """, pixel=True)
        pixel2 = assemble("""
            mov r10, c3
            mov r11, v0
            mul oC0, r11, r10
        """, pixel=True, major=2)
        folder, done = self.run_step([pixel3, pixel2])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(folder, "checked.bin"), "rb") as f:
            self.assertEqual(struct.unpack("<4H", f.read()), (1, 2, 0, 1))
        with open(os.path.join(folder, "reduced", "v0.bin"), "rb") as f:
            reduced = f.read()
        self.assertEqual(bc.temporaries(reduced)[2], 2)
        same_results(self, pixel3, reduced)
        with open(os.path.join(folder, "reduced", "v1.bin"), "rb") as f:
            self.assertEqual(f.read(), pixel2)
        self.assertIn("ps_2_0 12 -> 12, ps_3_0 41 -> 2", done.stdout)
        self.assertIn("left out: none", done.stdout)

    def test_weighted_shaders_read_the_palette_at_their_blend_indices(self):
        four, eight = assemble(skinned_text(4), major=2), assemble(skinned_text(8))
        rigid = assemble("mov r3, c94\nmov r4, v0\nmul o0, r4, r3", major=2)
        folder, done = self.run_step([(four, "vs_2_0", "FAMILY=0 SKIN=1"), (eight, "vs_3_0", "FAMILY=0 SKIN=2"),
                                      (rigid, "vs_2_0", "FAMILY=0")], slots=(1, 2, 3, 0))
        self.assertEqual(done.returncode, 0, done.stderr)
        for name, original, weights in (("v0.bin", four, 4), ("v1.bin", eight, 8)):
            with self.subTest(name):
                with open(os.path.join(folder, "reduced", name), "rb") as f:
                    packed = f.read()
                expect_palette_read(self, original, packed, weights)
                self.assertLessEqual(bc.temporaries(packed)[2], 12)
        # A rigid shader reads its world rows (c94-c96) as they are.
        with open(os.path.join(folder, "reduced", "v2.bin"), "rb") as f:
            self.assertEqual(count_op(f.read(), bc.OP_MOVA), 0)
        self.assertIn("weighted vertex shaders with their palette reads addressed: 2", done.stdout)
        self.assertIn("left out: none", done.stdout)

    def test_a_weighted_shader_without_palette_reads_stops_the_build(self):
        folder, done = self.run_step([(assemble("mov o0, v0"), "vs_3_0", "SKIN=1")], slots=(1,))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("v0.bin (vs_3_0): palette reads not addressed: no palette read", done.stderr)

    def test_malformed_code_stops_the_build(self):
        folder, done = self.run_step([assemble("mov o0, v0")[:-4], assemble("mov o0, v0")])
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("v0.bin (vs_3_0): unreadable shader code: no end token", done.stderr)


if __name__ == "__main__":
    unittest.main()
