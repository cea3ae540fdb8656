// ZkArchive_Huffman: the library's byte-wise Huffman coder. The stream carries the 256
// symbol weights (delta-coded 16-bit values) instead of a code table; coder and decoder
// build the same 511-node tree from them. The header is read most significant bit first,
// the code data least significant bit first.
// The decoder reads up to 12 code bits per table step, which resolves up to three short
// codes at once or the first 12 bits of a long one, and walks the tree bit by bit past the
// table and where too little input is left. On long streams it decodes in several places
// at once: four when every code fits the table (DecodeManyPlaces, with no check per table
// step), else two (DecodeTwoPlaces). Every way gives the same bytes.
#include <cstring>

#include "ZkArchive_Coder.h"

namespace {

constexpr int kLeaves = 256;
constexpr int kNodes = 511;
constexpr int kRoot = kNodes - 1;

struct Tree {
  uint16_t child[2][kNodes - kLeaves];  // children of the nodes 256-510
  uint16_t parent[kNodes];
};

// Joins the two lightest parentless nodes until one is left: the lighter (on equal weights
// the lower index) becomes child 0. A binary heap ordered by (weight, index) yields the
// same choice as scanning all parentless nodes in index order.
void BuildTree(const uint16_t weights[kLeaves], Tree& tree) {
  uint64_t weight[kNodes];
  uint16_t heap[kNodes];
  int count = 0;
  auto less = [&](uint16_t a, uint16_t b) { return weight[a] < weight[b] || (weight[a] == weight[b] && a < b); };
  auto push = [&](uint16_t node) {
    int i = count++;
    heap[i] = node;
    while (i > 0) {
      int up = (i - 1) / 2;
      if (!less(heap[i], heap[up])) break;
      uint16_t t = heap[i];
      heap[i] = heap[up];
      heap[up] = t;
      i = up;
    }
  };
  auto pop = [&]() {
    uint16_t top = heap[0];
    heap[0] = heap[--count];
    int i = 0;
    for (;;) {
      int l = 2 * i + 1;
      int r = l + 1;
      int m = i;
      if (l < count && less(heap[l], heap[m])) m = l;
      if (r < count && less(heap[r], heap[m])) m = r;
      if (m == i) break;
      uint16_t t = heap[i];
      heap[i] = heap[m];
      heap[m] = t;
      i = m;
    }
    return top;
  };
  for (int i = 0; i < kLeaves; i++) {
    weight[i] = weights[i];
    push(static_cast<uint16_t>(i));
  }
  for (int n = kLeaves; n < kNodes; n++) {
    uint16_t a = pop();
    uint16_t b = pop();
    weight[n] = weight[a] + weight[b];
    tree.child[0][n - kLeaves] = a;
    tree.child[1][n - kLeaves] = b;
    tree.parent[a] = static_cast<uint16_t>(n);
    tree.parent[b] = static_cast<uint16_t>(n);
    push(static_cast<uint16_t>(n));
  }
  tree.parent[kRoot] = 0;
}

// Header bits, most significant bit first, never past the input.
struct HeaderReader {
  const uint8_t* data;
  uint64_t bitLength;
  uint64_t bit;
  bool failed;

  uint64_t Read(int n) {
    if (failed || bitLength - bit < static_cast<uint64_t>(n)) {
      failed = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; i++, bit++) v = (v << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
  }
};

struct Header {
  uint64_t size;
  uint64_t codeStart;  // byte offset of the code data
  uint16_t weights[kLeaves];
};

bool ReadHeader(const uint8_t* in, uint64_t length, Header& h) {
  // Streams beyond 2^60 bytes cannot exist; the bound keeps the bit count in 64 bits.
  if (length >= (1ull << 60)) return false;
  HeaderReader r = {in, length * 8, 0, false};
  int sizeBits = static_cast<int>(r.Read(6)) + 1;
  h.size = r.Read(sizeBits);
  int packedBits = static_cast<int>(r.Read(6)) + 1;
  r.Read(packedBits);  // the stream's own size: not needed, the caller gives the length
  uint16_t previous = 0;
  for (int k = 0; k < kLeaves; k++) {
    int w = static_cast<int>(r.Read(3));
    uint64_t negative = r.Read(1);
    uint16_t magnitude = static_cast<uint16_t>(r.Read((w + 1) * 2));
    uint16_t value;
    if (k == 0) {
      value = magnitude;
    } else {
      value = static_cast<uint16_t>(negative ? previous - magnitude : previous + magnitude);
    }
    h.weights[k] = value;
    previous = value;
  }
  if (r.failed) return false;
  h.codeStart = (r.bit + 7) / 8;
  return true;
}

// The decoder's tables, over the next `bits` code bits (the first code bit in the lowest
// index bit). `single` gives for each index the leaf whose code is a prefix of those bits,
// or the internal node reached after all of them: the symbol or node in bits 0-8, the bits
// consumed in bits 9-12. `multi` packs as many whole codes as fit (up to three) into one
// entry, in one of two layouts. For the lanes below (complete tables of kMaxTableBits):
// their symbols in bits 0-23 (the first in bits 0-7, so that the entry stored as it is
// writes them in order), the bits they consume in bits 24-27 and their count in bits
// 30-31. For the bit readers (every other table): the bits consumed in bits 0-5 (so that
// the entry itself is the shift count, which keeps a step's chain of dependent
// instructions short), the count in bits 6-7 and the symbols in bits 8-31. A count of 0
// marks a code longer than the table, with the internal node reached after all the
// table's bits in bits 0-8 or 8-16.
constexpr int kMaxTableBits = 12;

struct Tables {
  int bits;
  bool complete;    // every code fits the table: no entry leads to an internal node
  bool laneLayout;  // complete with kMaxTableBits: `multi` in the lanes' layout
  uint16_t single[1 << kMaxTableBits];
  uint32_t multi[1 << kMaxTableBits];
  uint8_t advance[1 << kMaxTableBits];  // lanes' layout: the bits each `multi` entry consumes
};

void BuildTables(const Tree& tree, int bits, Tables& t) {
  t.bits = bits;
  // Depth-first over the top `bits` levels: a leaf of depth d fills every index whose low d
  // bits are its code.
  struct Pending {
    uint16_t node;
    uint8_t depth;
    uint16_t code;
  };
  Pending stack[2 * (kMaxTableBits + 1)];
  int top = 0;
  stack[top++] = {static_cast<uint16_t>(kRoot), 0, 0};
  while (top > 0) {
    const Pending n = stack[--top];
    if (n.node < kLeaves || n.depth == bits) {
      const uint16_t entry = static_cast<uint16_t>(n.node | (n.depth << 9));
      for (int x = n.code; x < (1 << bits); x += 1 << n.depth) t.single[x] = entry;
      continue;
    }
    for (int b = 0; b < 2; b++) {
      stack[top++] = {tree.child[b][n.node - kLeaves], static_cast<uint8_t>(n.depth + 1),
                      static_cast<uint16_t>(n.code | (b << n.depth))};
    }
  }
  // A later code's entry is valid only when its code lies wholly within the table's bits:
  // the index bits above them are zeros, not code.
  t.complete = true;
  for (int x = 0; x < (1 << bits); x++) {
    const uint16_t first = t.single[x];
    if ((first & 0x1FF) >= kLeaves) {
      t.multi[x] = static_cast<uint32_t>(bits) << 24 | (first & 0x1FFu);
      t.complete = false;
      continue;
    }
    uint32_t symbols = first & 0xFFu;
    int used = first >> 9;
    int count = 1;
    while (count < 3) {
      const uint16_t next = t.single[x >> used];
      const int length = next >> 9;
      if ((next & 0x1FF) >= kLeaves || used + length > bits) break;
      symbols |= static_cast<uint32_t>(next & 0xFFu) << (8 * count);
      used += length;
      count++;
    }
    t.multi[x] = symbols | static_cast<uint32_t>(used) << 24 | static_cast<uint32_t>(count) << 30;
  }
  t.laneLayout = t.complete && bits == kMaxTableBits;
  if (t.laneLayout) {
    for (int x = 0; x < (1 << bits); x++) t.advance[x] = static_cast<uint8_t>((t.multi[x] >> 24) & 15);
  } else {
    for (int x = 0; x < (1 << bits); x++) {
      const uint32_t e = t.multi[x];
      t.multi[x] = ((e >> 24) & 15) | (e >> 30) << 6 | (e & 0xFFFFFFu) << 8;
    }
  }
}

// Table width for an output of `size` bytes: a small output does not repay a large table.
int TableBits(uint64_t size) { return size >= 16384 ? kMaxTableBits : size >= 1024 ? 10 : 8; }

// Code bits, least significant first, from `p` on; the next bit is bit 0 of `buffer`.
struct BitReader {
  const uint8_t* p;  // next byte to load
  uint64_t buffer;
  int count;  // bits in the buffer

  uint64_t Position(const uint8_t* start) const { return static_cast<uint64_t>(p - start) * 8 - count; }
  // At least 56 bits; needs 8 bytes at p. Reloading bytes already in the buffer ORs in the
  // same bits again.
  void RefillFast() {
    uint64_t word;
    std::memcpy(&word, p, 8);  // little-endian: byte i lands in bits 8i..8i+7
    buffer |= word << count;
    p += (63 - count) >> 3;
    count |= 56;
  }
  // As many bits as fit, never past `end`.
  void Refill(const uint8_t* end) {
    if (end - p >= 8) {
      RefillFast();
      return;
    }
    while (count <= 56 && p < end) {
      buffer |= static_cast<uint64_t>(*p++) << count;
      count += 8;
    }
  }
  void Skip(int n) {
    buffer >>= n;
    count -= n;
  }
};

struct Decoder {
  const Tree& tree;
  const Tables& tables;
  uint64_t mask;
  const uint8_t* start;  // the code data
  const uint8_t* end;

  // Walks from an internal node to its leaf bit by bit; -1 when the code data runs out.
  int Walk(BitReader& r, int node) const {
    while (node >= kLeaves) {
      if (r.count == 0) {
        r.Refill(end);
        if (r.count == 0) return -1;
      }
      node = tree.child[r.buffer & 1u][node - kLeaves];
      r.Skip(1);
    }
    return node;
  }

  // One symbol, using the table only while its bits are all code; -1 when the code ends.
  int Symbol(BitReader& r) const {
    if (r.count < tables.bits) r.Refill(end);
    int node = kRoot;
    if (r.count >= tables.bits) {
      const uint16_t e = tables.single[r.buffer & mask];
      r.Skip(e >> 9);
      node = e & 0x1FF;
    }
    return Walk(r, node);
  }

  // One refill and up to four table steps (at most 48 bits), writing four bytes per step
  // (so 16 bytes of room are needed). Needs 8 bytes at r.p. Returns false, with the reader
  // before it, at a code longer than the table. kLane: the table is in the lanes' layout.
  template <bool kLane>
  bool Steps(BitReader& r, uint8_t*& out) const {
    r.RefillFast();
    for (int step = 0; step < 4; step++) {
      const uint32_t e = tables.multi[r.buffer & mask];
      if constexpr (kLane) {
        if ((e >> 30) == 0) return false;
        r.Skip(static_cast<int>((e >> 24) & 15));
        std::memcpy(out, &e, 4);
        out += e >> 30;
      } else {
        if ((e & 0xC0) == 0) return false;
        r.Skip(static_cast<int>(e & 63));
        const uint32_t symbols = e >> 8;
        std::memcpy(out, &symbols, 4);
        out += (e >> 6) & 3;
      }
    }
    return true;
  }

  // A code longer than the table: its first table bits, then the rest bit by bit.
  template <bool kLane>
  int LongSymbol(BitReader& r) const {
    const uint32_t e = tables.multi[r.buffer & mask];
    r.Skip(tables.bits);
    return Walk(r, static_cast<int>(kLane ? e & 0x1FF : e >> 8));
  }
};

// Decoding in two places at once. A Huffman code resynchronises: a reader started at an
// arbitrary bit soon reaches a code boundary of the true decoding and from there gives the
// same symbols. So while reader A decodes a segment into the output, reader B starts one
// segment further on and decodes into a scratch buffer; the two chains of table look-ups
// are independent, and the processor runs them side by side. At the end of its segment A
// steps one symbol at a time until it stands on a boundary that B passed (B keeps its
// first boundaries); B's symbols from there are the true ones and are copied into place,
// and A goes on from where B stopped. When A passes the kept boundaries without meeting
// one, B's work is dropped and A decodes on by itself, so the output never depends on B.
// This form serves tables with codes longer than the table; DecodeManyPlaces below serves
// complete ones.
constexpr uint64_t kSegmentBytes = 4096;  // code bytes per reader and round
constexpr int kWindow = 64;               // boundaries B keeps for meeting A
// B stops once fewer than one round of table steps (48 bits) is left of its segment; it
// writes at most one symbol per bit and four bytes past its last symbol.
constexpr uint64_t kScratchBytes = kSegmentBytes * 8 + 16;

struct Segment {
  BitReader reader;
  uint64_t begin;  // bit position where the reader starts
  uint8_t* out;
  int boundaries;
  uint64_t boundary[kWindow];  // where each of its first symbols begins
  uint8_t scratch[kScratchBytes];
};

// Steps `a` one symbol at a time until it stands on one of the boundaries that `b` kept;
// returns that boundary's index, -1 when it passes them all or the output is complete,
// -2 when the code ends early.
int Meet(const Decoder& d, BitReader& a, const Segment& b, uint8_t*& out, uint8_t* const outEnd) {
  int k = 0;
  while (out < outEnd) {
    const uint64_t at = a.Position(d.start);
    if (at >= b.begin) {
      while (k < b.boundaries && b.boundary[k] < at) k++;
      if (k == b.boundaries) return -1;
      if (b.boundary[k] == at) return k;
    }
    const int leaf = d.Symbol(a);
    if (leaf < 0) return -2;
    *out++ = static_cast<uint8_t>(leaf);
  }
  return -1;
}

// Decodes with two readers while at least three segments of code remain; returns -1 when
// the code ends early, else 0 with `a` and `out` advanced.
[[gnu::always_inline]] inline int TwoPlaces(const Decoder& d, BitReader& a, uint8_t*& out, uint8_t* const outEnd) {
  Segment b;
  for (;;) {
    const uint64_t byte = (a.Position(d.start) + 7) / 8 + kSegmentBytes;
    if (static_cast<uint64_t>(d.end - d.start) < byte + 2 * kSegmentBytes || outEnd - out < 16) return 0;
    b.reader = {d.start + byte, 0, 0};
    b.begin = byte * 8;
    b.out = b.scratch;
    b.boundaries = 0;
    bool running = true;
    // B's first symbols one at a time, keeping where each begins.
    while (b.boundaries < kWindow) {
      b.boundary[b.boundaries++] = b.reader.Position(d.start);
      if (b.reader.count < d.tables.bits) b.reader.RefillFast();
      const uint16_t e = d.tables.single[b.reader.buffer & d.mask];
      if ((e & 0x1FF) >= kLeaves) {
        running = false;
        break;
      }
      b.reader.Skip(e >> 9);
      *b.out++ = static_cast<uint8_t>(e);
    }
    // Both readers side by side until A nears B's start.
    BitReader r = b.reader;
    uint8_t* bOut = b.out;
    const uint64_t stopB = b.begin + kSegmentBytes * 8 - 48;
    while (a.Position(d.start) + 48 < b.begin && outEnd - out >= 16) {
      if (!d.Steps<false>(a, out)) {
        const int leaf = d.LongSymbol<false>(a);
        if (leaf < 0) return -1;
        *out++ = static_cast<uint8_t>(leaf);
      }
      if (running) running = r.Position(d.start) < stopB && d.Steps<false>(r, bOut);
    }
    b.reader = r;
    b.out = bOut;
    const int met = Meet(d, a, b, out, outEnd);
    if (met == -2) return -1;
    if (out == outEnd) return 0;
    if (met < 0) continue;
    const uint64_t available = static_cast<uint64_t>(b.out - b.scratch) - static_cast<uint64_t>(met);
    const uint64_t room = static_cast<uint64_t>(outEnd - out);
    std::memcpy(out, b.scratch + met, static_cast<size_t>(available < room ? available : room));
    if (available >= room) {
      out = outEnd;
      return 0;
    }
    out += available;
    a = b.reader;
  }
}

// ---------------------------------------------------------------------------------------
// Complete tables of kMaxTableBits (every code within the table's bits, as in most real
// data): no step needs a check of its own.
//
// A lane reads the code at bit position q (8 × byte + bit, from the code's start) and
// writes at `out`. Each group of four table steps loads the 8 bytes at byte q / 8 afresh
// and shifts the word right by q mod 8: 57 or more code bits, enough for four steps. A
// step takes the bits to consume from the `advance` table, which the processor reads
// beside the entry itself, so the next step's index is ready one shift after the load.
// A lane's whole state is two values, so four lanes stay in registers.
struct Lane {
  uint64_t q;  // bit position in the code
  uint8_t* out;

  const uint8_t* Byte(const uint8_t* start) const { return start + (q >> 3); }
};

// The table that the lanes read, and where the code starts.
struct LaneTables {
  const uint32_t* multi;
  const uint8_t* advance;
  const uint8_t* start;
};

// Four table steps: at most 48 code bits read and 12 bytes written, with 4 written past
// them; the load reads the 8 bytes at byte q / 8.
[[gnu::always_inline]] inline void LaneGroup(const LaneTables& t, Lane& lane) {
  uint64_t word;
  std::memcpy(&word, lane.Byte(t.start), 8);  // little-endian: byte i lands in bits 8i..8i+7
  uint64_t bits = word >> (lane.q & 7);
  for (int step = 0; step < 4; step++) {
    const uint32_t index = static_cast<uint32_t>(bits) & ((1u << kMaxTableBits) - 1);
    const uint32_t used = t.advance[index];
    bits >>= used;
    lane.q += used;
    const uint32_t e = t.multi[index];
    std::memcpy(lane.out, &e, 4);
    lane.out += e >> 30;
  }
}

// How many LaneGroups a lane may run in a row with every load before `stop` and every
// write before `outStop` (0 or less: none). Each group moves on by at most 6 bytes.
ptrdiff_t GroupsLeft(const LaneTables& t, const Lane& lane, const uint8_t* stop, const uint8_t* outStop) {
  const ptrdiff_t byInput = (stop - lane.Byte(t.start) - 8) / 6;
  const ptrdiff_t byOutput = (outStop - lane.out - 16) / 12;
  return byInput < byOutput ? byInput : byOutput;
}

// Groups while GroupsLeft allows, checking once per run of groups.
void RunLane(const LaneTables& shared, Lane& state, const uint8_t* stop, const uint8_t* outStop) {
  const LaneTables t = shared;
  Lane lane = state;
  for (;;) {
    const ptrdiff_t n = GroupsLeft(t, lane, stop, outStop);
    if (n <= 0) break;
    for (ptrdiff_t i = 0; i < n; i++) LaneGroup(t, lane);
  }
  state = lane;
}

// One symbol through the single table; needs 8 bytes at byte q / 8.
inline void LaneSymbol(const uint16_t* single, const uint8_t* start, Lane& lane) {
  uint64_t word;
  std::memcpy(&word, lane.Byte(start), 8);
  const uint16_t e = single[(word >> (lane.q & 7)) & ((1u << kMaxTableBits) - 1)];
  *lane.out++ = static_cast<uint8_t>(e);
  lane.q += e >> 9;
}

// Decoding in several places at once, as DecodeTwoPlaces does with two, here with
// kLanes - 1 helpers on the next segments, each into a scratch buffer of its own. All
// lanes run whole groups side by side for as many groups as every one of them may run.
// Then the output is put together in order: the lane that stands on a true code boundary
// decodes on by itself up to the next helper, meets one of its kept boundaries and takes
// that helper's symbols and place; a helper that is not met is dropped and its segment
// decoded again by the lane before it. A helper that fills its scratch buffer stops there,
// and the lane before it decodes the rest of its segment.
constexpr int kLanes = 4;
// A helper writes 16 bytes past its last symbol.
constexpr uint64_t kLaneScratchBytes = 16384 + 16;

// Code bytes per segment. Longer segments leave less of each round to the single steps at
// their starts and ends; a segment of 2048 bytes fills the scratch buffer only with codes
// of one bit, and longer ones are taken while the stream's mean code length would fill
// at most 80 % of it: 16384 × 0.8 symbols of codeBytes × 8 / size bits each. The last
// rounds take shorter segments, down to kShortestSegment, so that little of the code is
// left to a single lane.
constexpr uint64_t kShortestSegment = 2048;
uint64_t LaneSegmentBytes(uint64_t codeBytes, uint64_t size) {
  constexpr uint64_t kLongest = 8192;
  if (codeBytes >= size || codeBytes >= (1ull << 40)) return kLongest;
  const uint64_t bytes = codeBytes * 13107 / size;
  return bytes < kShortestSegment ? kShortestSegment : bytes > kLongest ? kLongest : bytes;
}

struct Helper {
  Lane lane;
  uint64_t begin;  // bit position where the helper starts
  int boundaries;
  uint64_t boundary[kWindow];  // where each of its first symbols begins
  uint8_t scratch[kLaneScratchBytes];
};

// `n` groups on every lane, the lanes taking turns; their state stays in local variables
// (so in registers) for the whole run.
void GroupsSideBySide(const LaneTables& shared, ptrdiff_t n, Lane& a, Helper* helpers) {
  static_assert(kLanes == 4, "four lanes");
  const LaneTables t = shared;
  Lane l0 = a, l1 = helpers[0].lane, l2 = helpers[1].lane, l3 = helpers[2].lane;
  for (ptrdiff_t i = 0; i < n; i++) {
    LaneGroup(t, l0);
    LaneGroup(t, l1);
    LaneGroup(t, l2);
    LaneGroup(t, l3);
  }
  a = l0;
  helpers[0].lane = l1;
  helpers[1].lane = l2;
  helpers[2].lane = l3;
}

// Steps `a` one symbol at a time until it stands on one of the boundaries that `b` kept:
// returns that boundary's index, or -1 when it passes them all or the output is complete.
// The caller makes sure the code goes on well past the helper's segment.
int MeetHelper(const Decoder& d, Lane& a, const Helper& b, uint8_t* const outEnd) {
  int k = 0;
  while (a.out < outEnd) {
    if (a.q >= b.begin) {
      while (k < b.boundaries && b.boundary[k] < a.q) k++;
      if (k == b.boundaries) return -1;
      if (b.boundary[k] == a.q) return k;
    }
    LaneSymbol(d.tables.single, d.start, a);
  }
  return -1;
}

// Decodes with kLanes lanes while enough code remains for a round; returns with `a`
// moved on (nothing here can run out of code).
[[gnu::always_inline]] inline void ManyPlaces(const Decoder& d, const LaneTables& t, Lane& a, uint8_t* const outEnd) {
  Helper helpers[kLanes - 1];
  const uint64_t codeBytes = static_cast<uint64_t>(d.end - d.start);
  const uint64_t longest = LaneSegmentBytes(codeBytes, static_cast<uint64_t>(outEnd - a.out));
  for (;;) {
    // The lane's own segment, the helpers' and one more after the last helper for meeting
    // it: kLanes + 1 segments of code from the lane's byte on.
    const uint64_t at = (a.q + 7) / 8;
    const uint64_t fit = at < codeBytes ? (codeBytes - at) / (kLanes + 1) : 0;
    const uint64_t segment = fit < longest ? fit : longest;
    if (segment < kShortestSegment || outEnd - a.out < 16) return;
    const uint64_t first = at + segment;
    for (int h = 0; h < kLanes - 1; h++) {
      Helper& b = helpers[h];
      const uint64_t byte = first + static_cast<uint64_t>(h) * segment;
      b.lane = {byte * 8, b.scratch};
      b.begin = byte * 8;
      b.boundaries = kWindow;
    }
    // The helpers' first symbols one at a time, keeping where each begins; the helpers
    // take turns.
    for (int k = 0; k < kWindow; k++) {
      for (int h = 0; h < kLanes - 1; h++) {
        Helper& b = helpers[h];
        b.boundary[k] = b.lane.q;
        LaneSymbol(d.tables.single, d.start, b.lane);
      }
    }
    // All lanes side by side, each up to the next one's start, the last to the end of its
    // segment.
    for (;;) {
      ptrdiff_t n = GroupsLeft(t, a, d.start + first, outEnd);
      for (int h = 0; h < kLanes - 1; h++) {
        const Helper& b = helpers[h];
        const ptrdiff_t m =
            GroupsLeft(t, b.lane, d.start + b.begin / 8 + segment, b.scratch + kLaneScratchBytes);
        n = m < n ? m : n;
      }
      if (n <= 0) break;
      GroupsSideBySide(t, n, a, helpers);
    }
    // The output in order.
    for (int h = 0; h < kLanes - 1; h++) {
      const Helper& b = helpers[h];
      // Groups until the lane is at most 6 bytes short of the helper's start (or up to 7
      // bits past it, still among the boundaries kept), then single steps.
      RunLane(t, a, d.start + b.begin / 8 + 8, outEnd);
      const int met = MeetHelper(d, a, b, outEnd);
      if (a.out == outEnd) return;
      if (met < 0) continue;
      const uint64_t available = static_cast<uint64_t>(b.lane.out - b.scratch) - static_cast<uint64_t>(met);
      const uint64_t room = static_cast<uint64_t>(outEnd - a.out);
      std::memcpy(a.out, b.scratch + met, static_cast<size_t>(available < room ? available : room));
      if (available >= room) {
        a.out = outEnd;
        return;
      }
      a = {b.lane.q, a.out + available};
    }
  }
}

// The two ways above as functions of their own, so that only one of their scratch
// buffers is on the stack at a time. Each works on copies of the decoder and of the
// reader's state in its own variables: a byte written through the output could, as far
// as the compiler knows, change anything reached through a reference, which would make
// it keep the state in memory.
[[gnu::noinline]] int DecodeTwoPlaces(const Decoder& shared, BitReader& state, uint8_t*& outState,
                                      uint8_t* const outEnd) {
  const Decoder d = shared;
  BitReader a = state;
  uint8_t* out = outState;
  const int result = TwoPlaces(d, a, out, outEnd);
  state = a;
  outState = out;
  return result;
}

[[gnu::noinline]] Lane DecodeManyPlaces(const Decoder& shared, Lane a, uint8_t* const outEnd) {
  const Decoder d = shared;
  const LaneTables t = {d.tables.multi, d.tables.advance, d.start};
  ManyPlaces(d, t, a, outEnd);
  RunLane(t, a, d.end, outEnd);
  return a;
}

// The rest of the output with one reader: table steps while 8 bytes of code and 16 of
// room remain, then one symbol at a time. -1 when the code ends early.
template <bool kLane>
int64_t Finish(const Decoder& shared, BitReader r, uint8_t* out, uint8_t* const outEnd) {
  const Decoder d = shared;
  while (d.end - r.p >= 8 && outEnd - out >= 16) {
    if (!d.Steps<kLane>(r, out)) {
      const int leaf = d.LongSymbol<kLane>(r);
      if (leaf < 0) return -1;
      *out++ = static_cast<uint8_t>(leaf);
    }
  }
  while (out < outEnd) {
    const int leaf = d.Symbol(r);
    if (leaf < 0) return -1;
    *out++ = static_cast<uint8_t>(leaf);
  }
  return 0;
}

}  // namespace

int64_t Huffman_Unpack(const void* input, uint64_t inputLength, void* output, uint64_t outputCapacity) {
  if (!input) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(input);
  Header h;
  if (!ReadHeader(in, inputLength, h)) return -1;
  if (h.size > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (!output) return static_cast<int64_t>(h.size);
  if (h.size > outputCapacity) return -1;
  if (h.size == 0) return 0;

  Tree tree;
  BuildTree(h.weights, tree);
  Tables tables;
  BuildTables(tree, TableBits(h.size), tables);
  const Decoder d = {tree, tables, (1u << tables.bits) - 1, in + h.codeStart, in + inputLength};
  uint8_t* out = static_cast<uint8_t*>(output);
  uint8_t* const outEnd = out + h.size;
  BitReader r = {d.start, 0, 0};
  if (tables.laneLayout) {
    const Lane a = DecodeManyPlaces(d, {0, out}, outEnd);
    // On with a bit reader from the lane's position.
    out = a.out;
    r.p = a.Byte(d.start);
    if ((a.q & 7) > 0) {
      r.Refill(d.end);  // the lane's byte is inside the code
      r.Skip(static_cast<int>(a.q & 7));
    }
    return Finish<true>(d, r, out, outEnd) < 0 ? -1 : static_cast<int64_t>(h.size);
  }
  if (DecodeTwoPlaces(d, r, out, outEnd) < 0) return -1;
  if (Finish<false>(d, r, out, outEnd) < 0) return -1;
  return static_cast<int64_t>(h.size);
}

// ---------------------------------------------------------------------------------------
// Coder.

namespace {

// Header (at most 6 + 64 + 6 + 64 + 256 × 20 bits) plus padding.
constexpr uint64_t kHeaderBound = (6 + 64 + 6 + 64 + kLeaves * 20) / 8 + 2;

int BitWidth(uint64_t v) {
  int n = 1;
  while (n < 64 && (v >> n) != 0) n++;
  return n;
}

struct BitWriter {
  uint8_t* data;
  uint64_t bit;
  void PutMsbFirst(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--, bit++) {
      if ((v >> i) & 1u) data[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
    }
  }
  void PutLsbFirst(uint32_t bitValue) {
    if (bitValue) data[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    bit++;
  }
};

// Header bits after the two size fields.
uint64_t WeightBits(const uint16_t weights[kLeaves], int* widths, uint64_t* magnitudes, uint32_t* signs) {
  uint64_t bits = 0;
  for (int k = 0; k < kLeaves; k++) {
    uint32_t magnitude;
    uint32_t negative = 0;
    if (k == 0) {
      magnitude = weights[0];
    } else {
      uint32_t up = static_cast<uint16_t>(weights[k] - weights[k - 1]);
      if (up <= 0x8000u) {
        magnitude = up;
      } else {
        magnitude = 0x10000u - up;
        negative = 1;
      }
    }
    int w = 0;
    while (w < 7 && (magnitude >> ((w + 1) * 2)) != 0) w++;
    widths[k] = w;
    magnitudes[k] = magnitude;
    signs[k] = negative;
    bits += 4 + static_cast<uint64_t>(w + 1) * 2;
  }
  return bits;
}

}  // namespace

uint64_t Huffman_PackBound(uint64_t length) { return kHeaderBound + length * 5 + 8; }

uint64_t Huffman_Pack(const void* input, uint64_t length, void* output) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint64_t counts[kLeaves] = {0};
  for (uint64_t i = 0; i < length; i++) counts[in[i]]++;
  uint64_t largest = 0;
  for (uint64_t c : counts) largest = c > largest ? c : largest;

  // Counts above 16 bits are scaled down; a used byte keeps a non-zero weight. The shift
  // keeps count × 0xFFFF within 64 bits.
  int shift = 0;
  while ((largest >> shift) >= (1ull << 47)) shift++;
  uint16_t weights[kLeaves];
  for (int k = 0; k < kLeaves; k++) {
    uint64_t c = counts[k];
    if (largest > 0xFFFF && c) {
      c = ((c >> shift) * 0xFFFF) / (largest >> shift);
      if (c == 0) c = 1;
    }
    weights[k] = static_cast<uint16_t>(c);
  }

  Tree tree;
  uint8_t lengths[kLeaves];
  uint8_t paths[kLeaves][kLeaves];  // code bits root first; a code is at most 255 bits
  for (int attempt = 0; attempt < 2; attempt++) {
    BuildTree(weights, tree);
    uint64_t codeBits = 0;
    for (int k = 0; k < kLeaves; k++) {
      int depth = 0;
      for (int n = k; n != kRoot; n = tree.parent[n]) depth++;
      lengths[k] = static_cast<uint8_t>(depth);
      int i = depth;
      for (int n = k; n != kRoot; n = tree.parent[n]) {
        int up = tree.parent[n];
        paths[k][--i] = tree.child[1][up - kLeaves] == n ? 1 : 0;
      }
      codeBits += counts[k] * static_cast<uint64_t>(depth);
    }
    // Scaled weights can stretch a rare byte's code; equal weights give every byte an 8-bit
    // code, which always fits the bound.
    if (codeBits <= length * 8 * 4) break;
    for (auto& w : weights) w = 1;
  }

  int widths[kLeaves];
  uint64_t magnitudes[kLeaves];
  uint32_t signs[kLeaves];
  uint64_t weightBits = WeightBits(weights, widths, magnitudes, signs);
  uint64_t codeBits = 0;
  for (int k = 0; k < kLeaves; k++) codeBits += counts[k] * lengths[k];
  const int sizeBits = BitWidth(length);
  // The stream's own size sits in the header, whose width depends on it: settle the width.
  int packedBits = 1;
  uint64_t total = 0;
  for (;;) {
    uint64_t headerBits = 6 + static_cast<uint64_t>(sizeBits) + 6 + static_cast<uint64_t>(packedBits) + weightBits;
    total = (headerBits + 7) / 8 + (codeBits + 7) / 8;
    int needed = BitWidth(total);
    if (needed <= packedBits) break;
    packedBits = needed;
  }

  uint8_t* out = static_cast<uint8_t*>(output);
  std::memset(out, 0, static_cast<size_t>(total));
  BitWriter w = {out, 0};
  w.PutMsbFirst(static_cast<uint64_t>(sizeBits - 1), 6);
  w.PutMsbFirst(length, sizeBits);
  w.PutMsbFirst(static_cast<uint64_t>(packedBits - 1), 6);
  w.PutMsbFirst(total, packedBits);
  for (int k = 0; k < kLeaves; k++) {
    w.PutMsbFirst(static_cast<uint64_t>(widths[k]), 3);
    w.PutMsbFirst(signs[k], 1);
    w.PutMsbFirst(magnitudes[k], (widths[k] + 1) * 2);
  }
  w.bit = (w.bit + 7) & ~static_cast<uint64_t>(7);
  for (uint64_t i = 0; i < length; i++) {
    const uint8_t* path = paths[in[i]];
    for (int b = 0; b < lengths[in[i]]; b++) w.PutLsbFirst(path[b]);
  }
  return total;
}
