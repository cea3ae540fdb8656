"""Direct3D 9 shader bytecode: the token reader of the build's tools, and a pass that brings down
the number of temporary registers a compiled shader uses without changing what it computes.

The build's shader compiler keeps a temporary copy of every constant and input register a
shader reads (`mov rN, cM` at the top, each live to its last use), so its vertex shaders and
its 3.0 pixel shaders use far more temporaries than their profile has. `reduce_temporaries`
rewrites such code (vertex code and 3.0 pixel code; 2.0 pixel code, whose swizzles are limited,
is left as it is):

1. Copies: a `mov rN[.mask], X` without modifiers (X a constant without relative address, an
   input, or another temporary) is taken out, and each later read of what it wrote reads X
   directly, the swizzles composed, while rN still holds the copy. A constant or input goes
   only into plain arithmetic (which takes any register kind in every source) that then reads
   at most one constant register and at most one input register (pixel code: input, position
   and face registers together), the read rule of every vertex profile and within the pixel
   one; a temporary only while its copied components are unchanged, and never into texkill
   (whose operand is written like a destination). Reads the rule refuses keep rN and its
   copy. Writes never read go too.
2. Registers: liveness per component over the instruction stream (a read of a component not
   written before keeps it live from the start); the components one operand names form one
   value; values share a register where they do not overlap in time or in components, and in
   vertex code a value whose every write computes its components alike (per component, or
   one result in all) may move to other components, the masks and swizzles that name it
   following (pixel values keep their components). Instructions whose destination must differ
   from their sources keep them apart (texld among them). The sampler, colour and depth output
   registers of pixel code are named as they are.
3. Order: a second try moves each value's instruction down to just before its first reader,
   where the temporaries it reads stay live to there anyway; the try that takes fewer
   registers is kept.

Code with flow control (if, loops, subroutines), predication, the matrix macros (which read
several registers at once) or an instruction this reader does not know is left unchanged.
The version token, comments (the constant table among them), dcl and def tokens are kept.
Instructions that read a constant relative to the address register never move past a write
of it.
Every length in the code is checked; `BytecodeError` reports code that is not whole.

`address_palette` turns the fixed palette reads of a weighted (skinned) model vertex shader
into reads relative to a0, which it loads with each weight's blend index (see there).
"""
import itertools
import struct

COMMENT = 0xFFFE
END = 0xFFFF

OP_MOV = 0x01
OP_MIN = 0x0A
OP_MOVA = 0x2E
OP_DCL = 0x1F
OP_DEFB = 0x2F
OP_DEFI = 0x30
OP_DEF = 0x51
OP_TEXKILL = 0x41

# Register types ((token >> 28) & 7 | (token >> 8) & 0x18).
TEMP = 0
INPUT = 1
CONST = 2
ADDR = 3
CONST_INT = 7
CONST_FLOAT_BANKS = (2, 11, 12, 13)
CONST_BOOL = 14
MISC = 17  # pixel position and face

RELATIVE = 0x2000
PREDICATED = 0x10000000

# Instructions whose every operand is a destination then sources, each a single register, and
# whose result component c reads component c (through the swizzle) of each source.
PER_COMPONENT = {
    0x01: "mov", 0x02: "add", 0x03: "sub", 0x04: "mad", 0x05: "mul", 0x0A: "min", 0x0B: "max",
    0x0C: "slt", 0x0D: "sge", 0x12: "lrp", 0x13: "frc", 0x23: "abs", 0x2E: "mova", 0x58: "cmp",
}
# Single-register operands as well, but a result component may read any source component: the
# reads are every component the swizzle names.
WHOLE_SOURCE = {
    0x06: "rcp", 0x07: "rsq", 0x08: "dp3", 0x09: "dp4", 0x0E: "exp", 0x0F: "log", 0x10: "lit",
    0x11: "dst", 0x20: "pow", 0x21: "crs", 0x24: "nrm", 0x25: "sincos", 0x4E: "expp",
    0x4F: "logp", 0x42: "texld", 0x5A: "dp2add", 0x5B: "dsx", 0x5C: "dsy", 0x5D: "texldd",
    0x5F: "texldl",
}
# Where a temporary that held a copy may take the copied constant or input instead: plain
# arithmetic, which reads any register kind in every source, in every profile. (lrp, cmp,
# texld, sincos and the rest have profile rules on their sources' kinds.)
COPY_TARGETS = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D}
# Instructions that may write the register they read (a source is read before the result is
# written); for the others the destination is kept apart from every source.
MAY_OVERWRITE = COPY_TARGETS | {0x13, 0x23}
# Instructions whose result may go to other components: per component, or one value in all.
MOVABLE_RESULT = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                  0x0F, 0x12, 0x13, 0x20, 0x23}
# Source modifiers that a composed read keeps as they are: none, negate.
PLAIN_MODIFIERS = (0, 1)


class BytecodeError(ValueError):
    """Code that is not whole, well-formed Direct3D 9 tokens."""


class Instruction:
    """One instruction: its opcode token and its parameter tokens (for a comment, its text)."""

    def __init__(self, token, params):
        self.token = token
        self.params = list(params)

    @property
    def opcode(self):
        return self.token & 0xFFFF


def register_type(param):
    return ((param >> 28) & 7) | ((param >> 8) & 0x18)


def register_number(param):
    return param & 0x7FF


def with_register(param, kind, number):
    """The parameter token with another register type and number (modifiers kept)."""
    return (param & ~(0x7FF | 0x1800 | 0x70000000)) | (number & 0x7FF) | ((kind & 7) << 28) | \
        ((kind & 0x18) << 8)


def read(code):
    """Splits bytecode into (version token, instructions, tokens after the end token). Raises
    BytecodeError on code that is not whole tokens, lacks the version or end token, or has an
    instruction that runs past the end."""
    if len(code) < 8 or len(code) % 4 != 0:
        raise BytecodeError("not whole tokens")
    tokens = struct.unpack("<%dI" % (len(code) // 4), code)
    version = tokens[0]
    if version >> 16 not in (0xFFFE, 0xFFFF):
        raise BytecodeError("no version token")
    if (version >> 8) & 0xFF < 2:
        raise BytecodeError("shader model %d" % ((version >> 8) & 0xFF))
    out = []
    i = 1
    while True:
        if i >= len(tokens):
            raise BytecodeError("no end token")
        token = tokens[i]
        opcode = token & 0xFFFF
        if opcode == END:
            return version, out, list(tokens[i + 1:])
        length = ((token >> 16) & 0x7FFF) if opcode == COMMENT else ((token >> 24) & 0xF)
        if i + 1 + length > len(tokens):
            raise BytecodeError("instruction past the end")
        out.append(Instruction(token, tokens[i + 1:i + 1 + length]))
        i += 1 + length


def write(version, instructions, tail=()):
    tokens = [version]
    for ins in instructions:
        tokens.append(ins.token)
        tokens.extend(ins.params)
    tokens.append(END)
    tokens.extend(tail)
    return struct.pack("<%dI" % len(tokens), *tokens)


def register_params(ins):
    """Indices of the parameter tokens that name a register (relative-address tokens too)."""
    opcode = ins.opcode
    if opcode == COMMENT:
        return []
    if opcode == OP_DCL:
        return [1] if len(ins.params) > 1 else []  # the usage token, then the register
    if opcode in (OP_DEF, OP_DEFI, OP_DEFB):
        return [0] if ins.params else []  # the register, then its values
    return list(range(len(ins.params)))


def profile(version):
    kind = "ps" if version >> 16 == 0xFFFF else "vs"
    return kind, (version >> 8) & 0xFF


def temporaries(code):
    """Returns (kind, major version, temporaries used: the highest rN + 1)."""
    version, instructions, _ = read(code)
    used = 0
    for ins in instructions:
        for at in register_params(ins):
            p = ins.params[at]
            if register_type(p) == TEMP:
                used = max(used, register_number(p) + 1)
    kind, major = profile(version)
    return kind, major, used


# ---------------------------------------------------------------------------------------------
# Operands


class Unsupported(Exception):
    """Code the pass leaves as it is."""


def mask_of(param):
    return (param >> 16) & 0xF


def swizzle_of(param):
    return (param >> 16) & 0xFF


def swizzle_component(swizzle, c):
    return (swizzle >> (2 * c)) & 3


def compose(outer, inner):
    """The swizzle reading, through `outer`, a register that holds `inner` of another one."""
    out = 0
    for c in range(4):
        out |= swizzle_component(inner, swizzle_component(outer, c)) << (2 * c)
    return out


class Operands:
    """An instruction's destination (parameter index or None) and sources (parameter indices,
    each with the index of its relative-address token or None)."""

    def __init__(self, ins, version):
        opcode = ins.opcode
        self.dest = None
        self.sources = []
        if opcode not in PER_COMPONENT and opcode not in WHOLE_SOURCE and opcode != OP_TEXKILL:
            raise Unsupported("instruction %#x" % opcode)
        if ins.token & PREDICATED:
            raise Unsupported("predication")
        at = 0
        if opcode == OP_TEXKILL:
            # Its one operand is written like a destination, and read.
            if len(ins.params) != 1:
                raise Unsupported("texkill operands")
            self.sources.append((0, None))
            self.kill = True
            return
        self.kill = False
        if not ins.params:
            raise Unsupported("no operands")
        if ins.params[0] & RELATIVE:
            raise Unsupported("relative destination")
        self.dest = 0
        at = 1
        while at < len(ins.params):
            p = ins.params[at]
            if p & RELATIVE:
                if at + 1 >= len(ins.params):
                    raise BytecodeError("relative address past the instruction")
                if register_type(p) == TEMP:
                    raise Unsupported("relative temporary")
                self.sources.append((at, at + 1))
                at += 2
            else:
                self.sources.append((at, None))
                at += 1


def source_reads(ins, operands, at):
    """The components of the source at parameter index `at` that the instruction reads."""
    p = ins.params[at]
    if operands.kill:
        return 0xF  # every component kept live, whatever its mask names
    swizzle = swizzle_of(p)
    if ins.opcode in PER_COMPONENT:
        wanted = mask_of(ins.params[operands.dest])
        positions = [c for c in range(4) if wanted >> c & 1]
    else:
        positions = range(4)
    reads = 0
    for c in positions:
        reads |= 1 << swizzle_component(swizzle, c)
    return reads


# ---------------------------------------------------------------------------------------------
# The pass


def _analyse(version, instructions):
    """Operands of every instruction that touches registers (None for dcl, def, comments)."""
    out = []
    for ins in instructions:
        if ins.opcode in (COMMENT, OP_DCL, OP_DEF, OP_DEFI, OP_DEFB):
            out.append(None)
        else:
            out.append(Operands(ins, version))
    return out


def _kinds_read(ins, operands):
    """Distinct (type, number) of the constant and input registers the instruction reads."""
    constants, inputs = set(), set()
    for at, rel in operands.sources:
        p = ins.params[at]
        kind = register_type(p)
        key = (kind, register_number(p), rel is not None)
        if kind in CONST_FLOAT_BANKS or kind in (CONST_INT, CONST_BOOL):
            constants.add(key)
        elif kind in (INPUT, MISC):
            inputs.add(key)
    return constants, inputs


def _writes_temporary(ins, ops, number):
    d = ops.dest
    return d is not None and register_type(ins.params[d]) == TEMP and register_number(ins.params[d]) == number


def propagate_copies(instructions, operands):
    """Takes out copies (`mov` without modifiers) into a temporary where every read of what the
    copy wrote can take the copied register directly: a constant or input register where the
    reading instruction stays within the read rules, a temporary until it is written again.
    Returns the number taken out."""
    removed = 0
    i = 0
    while i < len(instructions):
        ins, ops = instructions[i], operands[i]
        if ops is None or ins.opcode != OP_MOV or ops.dest is None or len(ops.sources) != 1:
            i += 1
            continue
        dest = ins.params[ops.dest]
        at, rel = ops.sources[0]
        source = ins.params[at]
        kind = register_type(source)
        if register_type(dest) != TEMP or (dest >> 20) & 0xF or (dest >> 24) & 0xF or \
                rel is not None or (source >> 24) & 0xF or kind not in (CONST, INPUT, TEMP) or \
                (kind == TEMP and register_number(source) == register_number(dest)):
            i += 1
            continue
        replaced = _copy_reads(instructions, operands, i)
        if replaced is None:
            i += 1
            continue
        for j, a in replaced:
            p = instructions[j].params[a]
            p = with_register(p, kind, register_number(source))
            p = (p & ~(0xFF << 16)) | (compose(swizzle_of(p), swizzle_of(source)) << 16)
            instructions[j].params[a] = p
        del instructions[i]
        del operands[i]
        removed += 1
    return removed


def _copy_reads(instructions, operands, i):
    """The reads (instruction, parameter index) of the components that the copy at instruction i
    wrote, while they hold the copy; None where one of them cannot take the copied register."""
    copy = instructions[i]
    dest, source = copy.params[operands[i].dest], copy.params[operands[i].sources[0][0]]
    number, kind = register_number(dest), register_type(source)
    key = (kind, register_number(source), False)
    held = mask_of(dest)  # components still holding the copy
    source_changed = 0  # components of a copied temporary written since the copy
    out = []
    for j in range(i + 1, len(instructions)):
        later, lops = instructions[j], operands[j]
        if lops is None:
            continue
        here = []
        for a, _ in lops.sources:
            p = later.params[a]
            if register_type(p) != TEMP or register_number(p) != number:
                continue
            reads = source_reads(later, lops, a)
            if not reads & held:
                continue  # reads only what was written after the copy
            if reads & ~held:
                return None  # part of the copy and part of something else
            if lops.kill:
                return None  # its operand is a mask, not a swizzle to compose
            if kind == TEMP:
                wanted = 0
                for c in range(4):
                    if reads >> c & 1:
                        wanted |= 1 << swizzle_component(swizzle_of(source), c)
                if wanted & source_changed:
                    return None  # the copied temporary no longer holds those values
            elif (p >> 24) & 0xF not in PLAIN_MODIFIERS:
                return None
            here.append(a)
        if here:
            if kind == TEMP:
                if later.opcode not in MAY_OVERWRITE and \
                        _writes_temporary(later, lops, register_number(source)):
                    return None  # its destination must differ from its sources
            else:
                if later.opcode not in COPY_TARGETS:
                    return None
                constants, inputs = _kinds_read(later, lops)
                (constants if kind == CONST else inputs).add(key)
                if len(constants) > 1 or len(inputs) > 1:
                    return None
            out.extend((j, a) for a in here)
        if kind == TEMP and _writes_temporary(later, lops, register_number(source)):
            source_changed |= mask_of(later.params[lops.dest])
        if _writes_temporary(later, lops, number):
            held &= ~mask_of(later.params[lops.dest])
            if not held:
                break
    return out


def remove_dead_writes(instructions, operands):
    """Takes out instructions whose result is never read (only a temporary's unread components
    written) and moves of a temporary onto itself. Returns the number taken out."""
    removed = 0
    live = {}
    for i in range(len(instructions) - 1, -1, -1):
        ins, ops = instructions[i], operands[i]
        if ops is None or ops.dest is None:
            live = _step_back(live, ins, ops)
            continue
        d = ins.params[ops.dest]
        n = register_number(d)
        if register_type(d) == TEMP and (not live.get(n, 0) & mask_of(d) or _moves_onto_itself(ins, ops)):
            del instructions[i]
            del operands[i]
            removed += 1
            continue
        live = _step_back(live, ins, ops)
    return removed


def sink_values(instructions, operands):
    """Moves each instruction that writes only a temporary down to just before the first
    instruction that reads what it wrote, where every temporary it reads stays live to there
    anyway: its result then holds a register for a shorter time and nothing else longer. It
    passes no instruction that reads or writes the components it writes, or writes what it
    reads (the address register among them). Returns the number moved."""
    moved = 0
    i = len(instructions) - 1
    while i >= 0:
        ins, ops = instructions[i], operands[i]
        if ops is None or ops.dest is None or register_type(ins.params[ops.dest]) != TEMP:
            i -= 1
            continue
        d = ins.params[ops.dest]
        number, mask = register_number(d), mask_of(d)
        reads = {}
        for at, _ in ops.sources:
            if register_type(ins.params[at]) == TEMP:
                n = register_number(ins.params[at])
                reads[n] = reads.get(n, 0) | source_reads(ins, ops, at)
        relative = any(rel is not None for _, rel in ops.sources)
        j = i + 1
        while j < len(instructions):
            later, lops = instructions[j], operands[j]
            if lops is not None:
                if relative and lops.dest is not None and register_type(later.params[lops.dest]) == ADDR:
                    break  # the address it reads through changes there
                if any(register_type(later.params[a]) == TEMP and register_number(later.params[a]) == number
                       and source_reads(later, lops, a) & mask for a, _ in lops.sources):
                    break
                if lops.dest is not None and register_type(later.params[lops.dest]) == TEMP:
                    n, m = register_number(later.params[lops.dest]), mask_of(later.params[lops.dest])
                    if (n == number and m & mask) or reads.get(n, 0) & m:
                        break
            j += 1
        if j > i + 1 and j < len(instructions):
            live = _liveness(instructions[j:], operands[j:])[0]
            if all(live.get(n, 0) & m == m for n, m in reads.items()):
                instructions.insert(j - 1, instructions.pop(i))
                operands.insert(j - 1, operands.pop(i))
                moved += 1
        i -= 1
    return moved


def _moves_onto_itself(ins, ops):
    if ins.opcode != OP_MOV or len(ops.sources) != 1:
        return False
    d, s = ins.params[ops.dest], ins.params[ops.sources[0][0]]
    if register_type(s) != TEMP or register_number(s) != register_number(d) or (d >> 20) & 0xFF or \
            (s >> 24) & 0xF:
        return False
    return all(swizzle_component(swizzle_of(s), c) == c for c in range(4) if mask_of(d) >> c & 1)


def _step_back(live, ins, ops):
    """Live temporaries before the instruction, from those after it."""
    if ops is None:
        return live
    live = dict(live)
    if ops.dest is not None:
        d = ins.params[ops.dest]
        if register_type(d) == TEMP:
            n = register_number(d)
            left = live.get(n, 0) & ~mask_of(d)
            if left:
                live[n] = left
            else:
                live.pop(n, None)
    for at, _ in ops.sources:
        p = ins.params[at]
        if register_type(p) == TEMP:
            n = register_number(p)
            live[n] = live.get(n, 0) | source_reads(ins, ops, at)
    return live


def _liveness(instructions, operands):
    """Live temporaries (register -> component mask) before each instruction, and after the last."""
    live = {}
    before = [None] * len(instructions)
    for i in range(len(instructions) - 1, -1, -1):
        live = _step_back(live, instructions[i], operands[i])
        before[i] = live
    return before + [{}]


def reallocate(instructions, operands, move=True):
    """Numbers the temporaries again: values whose live ranges do not overlap share a register,
    and so do values that overlap in time but not in components. Returns the count used."""
    live = _liveness(instructions, operands)
    count = len(instructions)
    # A run: a component of a register, live over consecutive gaps (gap g is before instruction
    # g); it occupies the points lo..hi (gap g is point 2g, instruction i point 2i + 1).
    run_at = {}  # (register, component, gap) -> run id
    runs = []  # run id -> [component, lo, hi]
    for g in range(count + 1):
        for n, mask in live[g].items():
            for c in range(4):
                if mask >> c & 1:
                    rid = run_at.get((n, c, g - 1))
                    if rid is None:
                        rid = len(runs)
                        runs.append([c, 2 * g, 2 * g])
                    run_at[(n, c, g)] = rid
                    runs[rid][2] = 2 * g
    # The components one operand names stay in one register: their runs form a web.
    parent = list(range(len(runs)))

    def root(r):
        while parent[r] != r:
            parent[r] = parent[parent[r]]
            r = parent[r]
        return r

    def join(group):
        for r in group[1:]:
            parent[root(r)] = root(group[0])

    places = []  # (instruction, parameter index, a run of the operand)
    apart = []  # runs of operands of one instruction that must be other registers
    for i, (ins, ops) in enumerate(zip(instructions, operands)):
        if ops is None:
            continue
        touched = []
        for at, _ in ops.sources:
            p = ins.params[at]
            if register_type(p) == TEMP:
                reads = source_reads(ins, ops, at)
                group = [run_at[(register_number(p), c, i)] for c in range(4) if reads >> c & 1]
                if not group:
                    places.append((i, at, None))  # reads nothing of it
                    continue
                join(group)
                places.append((i, at, group[0]))
                touched.append(group[0])
        if ops.dest is not None and register_type(ins.params[ops.dest]) == TEMP:
            d = ins.params[ops.dest]
            group = []
            for c in range(4):
                if mask_of(d) >> c & 1:
                    rid = run_at.get((register_number(d), c, i + 1))
                    if rid is None:
                        # Written, never read: it still holds the component at this instruction.
                        rid = len(runs)
                        runs.append([c, 2 * i + 1, 2 * i + 1])
                        parent.append(rid)
                    group.append(rid)
            if not group:
                places.append((i, ops.dest, None))  # writes nothing
                continue
            join(group)
            places.append((i, ops.dest, group[0]))
            touched.append(group[0])
        if ins.opcode not in MAY_OVERWRITE and len(touched) > 1:
            apart.append(touched)  # the destination must differ from every source
    webs = {}
    for rid in range(len(runs)):
        webs.setdefault(root(rid), []).append(runs[rid])
    kept_apart = set()
    for touched in apart:
        kept_apart.update((root(a), root(b)) for a in touched for b in touched if root(a) != root(b))
    # A value may move to other components where every instruction that writes it computes
    # each component alike (per component, or one result in all of them); the swizzles and
    # masks that name it follow.
    fixed = set(webs) if not move else set()
    for i, at, rid in places:
        if rid is not None and (at == operands[i].dest and instructions[i].opcode not in MOVABLE_RESULT
                                or operands[i].kill):
            fixed.add(root(rid))

    def placements(web):
        components = sorted({r[0] for r in webs[web]})
        if web in fixed:
            return [{c: c for c in components}]
        return [dict(zip(components, slots)) for slots in itertools.permutations(range(4), len(components))]

    # First fit in order of the first point: a register, and where the value's components go.
    where = {}  # web -> (register, component map)
    taken = []  # register -> ([runs (lo, hi) per component], webs)
    for web in sorted(webs, key=lambda w: min(r[1] for r in webs[w])):
        options = placements(web)
        for reg, (slots, held) in enumerate(taken):
            if any((web, other) in kept_apart for other in held):
                continue
            for mapping in options:
                if not any(lo <= r[2] and r[1] <= hi for r in webs[web] for lo, hi in slots[mapping[r[0]]]):
                    break
            else:
                continue
            break
        else:
            reg, mapping = len(taken), options[0]
            taken.append(([[], [], [], []], []))
        where[web] = (reg, mapping)
        taken[reg][1].append(web)
        for r in webs[web]:
            taken[reg][0][mapping[r[0]]].append((r[1], r[2]))
    dest_maps = {}  # instruction -> (component map of its destination, its write mask before)
    for i, at, rid in places:
        if rid is not None and at == operands[i].dest:
            dest_maps[i] = (where[root(rid)][1], mask_of(instructions[i].params[at]))
    for i, at, rid in places:
        ins = instructions[i]
        p = ins.params[at]
        if rid is None:
            ins.params[at] = with_register(p, TEMP, 0)
            continue
        reg, mapping = where[root(rid)]
        p = with_register(p, TEMP, reg)
        if at == operands[i].dest:
            mask = sum(1 << mapping[c] for c in range(4) if mask_of(p) >> c & 1)
            p = (p & ~(0xF << 16)) | mask << 16
        elif operands[i].kill:
            pass  # a mask and result modifiers, on a value that keeps its components
        else:
            p = (p & ~(0xFF << 16)) | _moved_swizzle(ins, operands[i], p, mapping, *dest_maps.get(i, (None, 0))) << 16
        ins.params[at] = p
    # Constant and input sources of an instruction whose destination moved.
    for i, (dest_map, mask) in dest_maps.items():
        ins, ops = instructions[i], operands[i]
        for at, _ in ops.sources:
            if register_type(ins.params[at]) != TEMP:
                p = ins.params[at]
                ins.params[at] = (p & ~(0xFF << 16)) | _moved_swizzle(ins, ops, p, None, dest_map, mask) << 16
    return len(taken)


def _moved_swizzle(ins, ops, p, source_map, dest_map, mask):
    """The swizzle of source token `p` with its register's components moved by `source_map`
    (None: not moved) and, for a per-component instruction, its destination's (write mask
    `mask` before the move) by `dest_map`."""
    old = [swizzle_component(swizzle_of(p), c) for c in range(4)]
    if source_map is not None:
        old = [source_map.get(c) for c in old]
    if ins.opcode in PER_COMPONENT and dest_map is not None:
        new = [None] * 4
        for c in range(4):
            if mask >> c & 1:
                new[dest_map[c]] = old[c]
    else:
        new = old
    # Positions nobody reads take a component that is read.
    fill = next((c for c in new if c is not None), 0)
    out = 0
    for position, c in enumerate(new):
        out |= (fill if c is None else c) << (2 * position)
    return out


class Result:
    def __init__(self, code, before, after, removed, left_as_is):
        self.code = code
        self.before = before
        self.after = after
        self.removed = removed  # instructions taken out: copies and writes never read
        self.left_as_is = left_as_is  # the reason the code was left unchanged, or None


def reduce_temporaries(code, copies=True):
    """Rewrites the code to use fewer temporaries (see the module's text). Returns a Result;
    the code is the input unchanged where the pass does not apply or saves nothing. `copies`
    False keeps every instruction and only numbers the registers again."""
    version, instructions, tail = read(code)
    before = temporaries(code)[2]
    kind, major = profile(version)
    if kind == "ps" and major < 3:
        return Result(code, before, before, 0, "pixel shader model %d" % major)
    try:
        operands = _analyse(version, instructions)
    except Unsupported as e:
        return Result(code, before, before, 0, str(e))
    removed = 0
    while copies:
        taken = propagate_copies(instructions, operands) + remove_dead_writes(instructions, operands)
        if not taken:
            break
        removed += taken
    # Pixel values keep their components (texld, texkill and the derivatives read them as they
    # are; moving saves nothing the compiled pixel code needs).
    move = kind == "vs"
    after = reallocate(instructions, operands, move=move)
    if copies:
        # Values made just before their use, where that takes fewer registers.
        _, sunk, _ = read(write(version, instructions, tail))
        sunk_operands = _analyse(version, sunk)
        if sink_values(sunk, sunk_operands):
            fewer = reallocate(sunk, sunk_operands, move=move)
            if fewer < after:
                instructions, after = sunk, fewer
    if after >= before:
        return Result(code, before, before, 0, None)
    out = write(version, instructions, tail)
    return Result(out, before, temporaries(out)[2], removed, None)


# ---------------------------------------------------------------------------------------------
# Palette reads of weighted model vertex shaders

USAGE_BLENDINDICES = 2
PALETTE_BASE = 94  # the first palette register of the model vertex shaders
PALETTE_LAST = 159  # the highest blend index byte read: the 54th matrix (three registers each)
INPUT_REGISTERS = 16


class PaletteError(ValueError):
    """Weighted vertex code whose palette reads cannot be addressed."""


def _param(kind, number, bits=0):
    return 0x80000000 | with_register(0, kind, number) | bits


def address_palette(code, weights, base=PALETTE_BASE, last=PALETTE_LAST):
    """Rewrites the palette reads of a weighted model vertex shader. The shader reads weight k's
    matrix rows as the fixed constants c(base + 3k), c(base + 3k + 1), c(base + 3k + 2) (k below
    `weights`, 4 or 8); each such read becomes a read of c[a0.x + base + row], a0.x loaded just
    before with the weight's blend index: component k % 4 of the input with the blend-indices
    usage k // 4 (declared here where the shader does not), clamped to `last` by a constant this
    adds (`def`, outside the palette), through a new temporary:

        min rS.x, vI.c, cD.x
        mova a0.x, rS.x

    The index bytes are three times the matrix number, so they step whole matrices. A copy of
    a palette register (`mov rN, cM`, the compiler puts those at the top) first moves down to
    just before the first instruction that reads or writes what it wrote, so that each read
    loads a0 where it is used; a0 is loaded again only where the weight changes. Raises
    PaletteError for code it cannot rewrite soundly: no palette read, flow control or an
    instruction it does not know, the address register already in use, a palette register read
    other than as a weight's rows, one instruction reading two weights' rows or a second
    constant register, a constant defined inside the palette. Returns the code."""
    version, instructions, tail = read(code)
    kind, _ = profile(version)
    if kind != "vs":
        raise PaletteError("not vertex code")
    if weights not in (4, 8):
        raise PaletteError("%d weights" % weights)
    rows_end, palette_end = base + 3 * weights, base + last + 3
    operands = []
    used_constants, used_inputs, index_inputs = set(), set(), {}
    for ins in instructions:
        opcode = ins.opcode
        if opcode == COMMENT:
            operands.append(None)
            continue
        if opcode == OP_DCL:
            if len(ins.params) >= 2 and register_type(ins.params[1]) == INPUT:
                number = register_number(ins.params[1])
                used_inputs.add(number)
                if ins.params[0] & 0x1F == USAGE_BLENDINDICES:
                    index_inputs[(ins.params[0] >> 16) & 0xF] = number
            operands.append(None)
            continue
        if opcode in (OP_DEF, OP_DEFI, OP_DEFB):
            if opcode == OP_DEF and ins.params:
                number = register_number(ins.params[0])
                if base <= number < palette_end:
                    raise PaletteError("c%d defined inside the palette" % number)
                used_constants.add(number)
            operands.append(None)
            continue
        try:
            ops = Operands(ins, version)
        except Unsupported as e:
            raise PaletteError(str(e))
        if ops.dest is not None and register_type(ins.params[ops.dest]) == ADDR:
            raise PaletteError("the address register is written")
        weight_read = set()
        constants = set()
        for at, rel in ops.sources:
            p = ins.params[at]
            if rel is not None:
                raise PaletteError("a relative read")
            if register_type(p) != CONST:
                continue
            number = register_number(p)
            constants.add(number)
            if base <= number < rows_end:
                weight_read.add((number - base) // 3)
            elif base <= number < palette_end:
                raise PaletteError("c%d of the palette read directly" % number)
            else:
                used_constants.add(number)
        if len(weight_read) > 1:
            raise PaletteError("rows of two weights in one instruction")
        if weight_read and len(constants) > 1:
            raise PaletteError("a palette row and another constant in one instruction")
        ops.weight = weight_read.pop() if weight_read else None
        operands.append(ops)
    if not any(ops is not None and ops.weight is not None for ops in operands):
        raise PaletteError("no palette read")

    # Copies of palette rows move down to their first reader.
    for i in range(len(instructions) - 1, -1, -1):
        ins, ops = instructions[i], operands[i]
        if ops is None or ops.weight is None or ins.opcode != OP_MOV or \
                register_type(ins.params[ops.dest]) != TEMP:
            continue
        d = ins.params[ops.dest]
        number, mask = register_number(d), mask_of(d)
        j = i + 1
        while j < len(instructions):
            later, lops = instructions[j], operands[j]
            if lops is not None:
                if any(register_type(later.params[a]) == TEMP and register_number(later.params[a]) == number
                       and source_reads(later, lops, a) & mask for a, _ in lops.sources):
                    break
                if lops.dest is not None and register_type(later.params[lops.dest]) == TEMP and \
                        register_number(later.params[lops.dest]) == number and \
                        mask_of(later.params[lops.dest]) & mask:
                    break
            j += 1
        if j > i + 1:
            instructions.insert(j - 1, instructions.pop(i))
            operands.insert(j - 1, operands.pop(i))

    # The blend-index inputs, the clamp constant and the scratch temporary.
    declarations = []
    for usage in range((weights + 3) // 4):
        if usage not in index_inputs:
            free = [n for n in range(INPUT_REGISTERS) if n not in used_inputs]
            if not free:
                raise PaletteError("no input register left for the blend indices")
            index_inputs[usage] = free[0]
            used_inputs.add(free[0])
            declarations.append(Instruction(OP_DCL | 2 << 24, [0x80000000 | USAGE_BLENDINDICES | usage << 16,
                                                               _param(INPUT, free[0], 0xF << 16)]))
    clamp = next(n for n in range(256) if n not in used_constants and not base <= n < palette_end)
    declarations.append(Instruction(OP_DEF | 5 << 24, [_param(CONST, clamp, 0xF << 16)] +
                                    list(struct.unpack("<4I", struct.pack("<4f", float(last), 0.0, 0.0, 0.0)))))
    scratch = temporaries(code)[2]

    out = []
    loaded = None  # the weight whose index a0.x holds
    for ins, ops in zip(instructions, operands):
        if ops is None or ops.weight is None:
            out.append(ins)
            continue
        k = ops.weight
        if loaded != k:
            component = k % 4
            out.append(Instruction(OP_MIN | 3 << 24, [
                _param(TEMP, scratch, 1 << 16),
                _param(INPUT, index_inputs[k // 4], (component * 0x55) << 16),
                _param(CONST, clamp)]))
            out.append(Instruction(OP_MOVA | 2 << 24, [_param(ADDR, 0, 1 << 16), _param(TEMP, scratch)]))
            loaded = k
        params = list(ins.params[:ops.sources[0][0]])
        for at, _ in ops.sources:
            p = ins.params[at]
            if register_type(p) == CONST and base <= register_number(p) < rows_end:
                row = (register_number(p) - base) % 3
                params += [with_register(p, CONST, base + row) | RELATIVE, _param(ADDR, 0)]
            else:
                params.append(p)
        out.append(Instruction((ins.token & ~(0xF << 24)) | len(params) << 24, params))
    # The declarations go before the first instruction that is not one.
    first = next(n for n, ins in enumerate(out) if ins.opcode not in (COMMENT, OP_DCL, OP_DEF, OP_DEFI, OP_DEFB))
    out[first:first] = declarations
    return write(version, out, tail)
