// ZkMemImgKernelVec.inl: the vector forms of the software renderer's pixel loops, written once
// over a vector of ZK_MEMIMG_VEC_BYTES bytes. ZkMemImgKernelSimd.h includes this file twice,
// inside namespace MemImgKernel::Sse2 with 16-byte vectors and inside MemImgKernel::Avx2 with
// 32-byte vectors compiled for AVX2, so that one text gives both instruction sets; nothing
// else includes it.
//
// The forms reproduce the scalar kernels of ZkMemImgKernel.h bit for bit. 32-bit pixels are
// worked on as 16-bit lanes, one per byte (B, G, R and byte 3 of each pixel); 565 pixels as
// three vectors of 16-bit lanes, one lane per pixel, for B, G and R. Each scalar formula
// becomes lane arithmetic that is exact because its true value fits the lane:
//  - a weighted move d + floor((t - d) * w / 2^K), K = 8: (d << 8) + (t - d) * w lies in
//    [0, 65536) for w <= 255, so the wrapped lane is the true value (Move8);
//  - K = 16 with w < 2^16: d + floor(x * w / 2^16) for the signed difference x is the high
//    half of the unsigned product of x's 16-bit pattern and w, less w where x < 0 (Move16);
//  - K = 24 with w = wh * 2^16 + wl: the high 16 bits of the 32-bit true value are
//    (d << 8) + x * wh + floor(x * wl / 2^16), which the lanes hold exactly; shifted by 8
//    they are the result (Move24); the fine green rule of mode 11 is the same with K = 21;
//  - S[r][x] = floor(x * r / 255) is (x * r * 0x8081) >> 23 for x * r <= 65025 (ScaleBy255);
//    the signed-difference row D[p] is the same on |x| with the sign put back (TableMove);
//  - products of up to four 8-bit factors are split into 16-bit pairs whose high halves
//    (and, where a shift is below 16, low halves) give the shifted value.
// The packed add and subtract run on 32-bit lanes as in the scalar code; for 565 pixels on
// 16-bit lanes, with the bit that leaves the lane (the carry out of R, the subtract's top
// guard) recovered by a saturating operation.

// The rows' entry points (Run) are called from the scalar loops through the level's choice;
// they are kept out of line so that the SSE2 forms are not copied into every caller.
#define ZK_MEMIMG_VECTOR_ENTRY __attribute__((noinline))
// Everything below them is inlined into them: vector values stay in registers (the Windows
// calling convention would pass them through memory).
#define ZK_MEMIMG_LANE inline __attribute__((always_inline))

// Counts a call of one of this instruction set's forms (g_MemImgVectorEntries).
ZK_MEMIMG_LANE void CountEntry() {
  std::atomic<uint64_t>& count = g_MemImgVectorEntries[ZK_MEMIMG_VEC_BYTES == 16 ? 0 : 1];
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Columns 2k and 2k + 1 of a column table, read as one 8-byte value: the loads of a gather
// are what bounds it, and this halves those of the table.
ZK_MEMIMG_LANE void ColumnPair(const int32_t* cols, ptrdiff_t* c0, ptrdiff_t* c1) {
  uint64_t pair;
  std::memcpy(&pair, cols, 8);
  *c0 = static_cast<int32_t>(static_cast<uint32_t>(pair));
  *c1 = static_cast<int64_t>(pair) >> 32;
}
// The 4-byte pixels at s + 4 * cols[i].
ZK_MEMIMG_LANE __m128i Gather32x4(const uint8_t* s, const int32_t* cols) {
  ptrdiff_t c0, c1, c2, c3;
  ColumnPair(cols, &c0, &c1);
  ColumnPair(cols + 2, &c2, &c3);
  const __m128i p0 = _mm_cvtsi32_si128(static_cast<int>(Load32(s + 4 * c0)));
  const __m128i p1 = _mm_cvtsi32_si128(static_cast<int>(Load32(s + 4 * c1)));
  const __m128i p2 = _mm_cvtsi32_si128(static_cast<int>(Load32(s + 4 * c2)));
  const __m128i p3 = _mm_cvtsi32_si128(static_cast<int>(Load32(s + 4 * c3)));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3));
}

#if ZK_MEMIMG_VEC_BYTES == 16

// -------------------------------------------------------------------------------------
// Operations on 16-byte vectors (SSE2)
// -------------------------------------------------------------------------------------

using Vec = __m128i;
constexpr int kVecBytes = 16;

ZK_MEMIMG_LANE Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZK_MEMIMG_LANE void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
ZK_MEMIMG_LANE void StoreAligned(uint8_t* p, Vec v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
ZK_MEMIMG_LANE Vec LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
ZK_MEMIMG_LANE __m128i Low128(Vec v) { return v; }
ZK_MEMIMG_LANE Vec Zero() { return _mm_setzero_si128(); }
ZK_MEMIMG_LANE Vec Set16(uint32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
ZK_MEMIMG_LANE Vec Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
// b0 b1 b2 b3 in the 16-bit lanes of every pixel of unpacked 32-bit pixels.
ZK_MEMIMG_LANE Vec SetPerPixel16(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return _mm_set_epi16(short(b3), short(b2), short(b1), short(b0), short(b3), short(b2), short(b1), short(b0));
}
ZK_MEMIMG_LANE Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
ZK_MEMIMG_LANE Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
ZK_MEMIMG_LANE Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
// ~a & b.
ZK_MEMIMG_LANE Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
ZK_MEMIMG_LANE Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
ZK_MEMIMG_LANE Vec Sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
ZK_MEMIMG_LANE Vec AddSat8(Vec a, Vec b) { return _mm_adds_epu8(a, b); }
ZK_MEMIMG_LANE Vec AddSat16(Vec a, Vec b) { return _mm_adds_epu16(a, b); }
ZK_MEMIMG_LANE Vec SubSat16(Vec a, Vec b) { return _mm_subs_epu16(a, b); }
ZK_MEMIMG_LANE Vec Mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
ZK_MEMIMG_LANE Vec Mulhi16(Vec a, Vec b) { return _mm_mulhi_epu16(a, b); }
template <int K>
ZK_MEMIMG_LANE Vec Srli16(Vec a) {
  return _mm_srli_epi16(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Slli16(Vec a) {
  return _mm_slli_epi16(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Srai16(Vec a) {
  return _mm_srai_epi16(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Srli32(Vec a) {
  return _mm_srli_epi32(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Slli32(Vec a) {
  return _mm_slli_epi32(a, K);
}
ZK_MEMIMG_LANE Vec Add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
ZK_MEMIMG_LANE Vec Sub32(Vec a, Vec b) { return _mm_sub_epi32(a, b); }
ZK_MEMIMG_LANE Vec CmpEq16(Vec a, Vec b) { return _mm_cmpeq_epi16(a, b); }
ZK_MEMIMG_LANE Vec CmpEq32(Vec a, Vec b) { return _mm_cmpeq_epi32(a, b); }
ZK_MEMIMG_LANE Vec UnpackLo8(Vec a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
ZK_MEMIMG_LANE Vec UnpackHi8(Vec a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
ZK_MEMIMG_LANE Vec PackUs16(Vec lo, Vec hi) { return _mm_packus_epi16(lo, hi); }
// Lane 3 of every pixel of unpacked 32-bit pixels copied into its four lanes.
ZK_MEMIMG_LANE Vec SpreadLane3(Vec h) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, 0xFF), 0xFF); }
// Byte 3 of every pixel of v in the 16-bit lanes of that pixel in UnpackLo8(v) (Byte3LanesLo)
// or UnpackHi8(v) (Byte3LanesHi).
ZK_MEMIMG_LANE Vec Byte3LanesLo(Vec v) { return SpreadLane3(UnpackLo8(v)); }
ZK_MEMIMG_LANE Vec Byte3LanesHi(Vec v) { return SpreadLane3(UnpackHi8(v)); }
// Bytes of `a` where `mask` (all ones or all zeros in each byte) is set, else of `b`.
ZK_MEMIMG_LANE Vec Select(Vec mask, Vec a, Vec b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
// Every byte of a mask set, or none.
ZK_MEMIMG_LANE bool AllSet(Vec m) { return _mm_movemask_epi8(m) == 0xFFFF; }
ZK_MEMIMG_LANE bool NoneSet(Vec m) { return _mm_movemask_epi8(m) == 0; }
// The low 16 bits of the 4-byte pixels of p0 then p1, one 16-bit lane each.
ZK_MEMIMG_LANE Vec LowWords(Vec p0, Vec p1) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(p0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16));
}
// Byte 2 of the 4-byte pixels of p0 then p1, one 16-bit lane each.
ZK_MEMIMG_LANE Vec Byte2Words(Vec p0, Vec p1) {
  const Vec ff = _mm_set1_epi32(0xFF);
  return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), ff), _mm_and_si128(_mm_srli_epi32(p1, 16), ff));
}
// Whether v has no bit of `mask` set anywhere, or every bit of it everywhere.
ZK_MEMIMG_LANE bool NoneUnder(Vec v, Vec mask) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, mask), _mm_setzero_si128())) == 0xFFFF;
}
ZK_MEMIMG_LANE bool AllUnder(Vec v, Vec mask) { return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, mask), mask)) == 0xFFFF; }
// The 4-byte pixels at s + 4 * cols[i].
ZK_MEMIMG_LANE Vec Gather32(const uint8_t* s, const int32_t* cols) { return Gather32x4(s, cols); }
// A vector of the 32-bit values f(0) .. f(3), or of the 16-bit values f(0) .. f(7).
template <class F>
ZK_MEMIMG_LANE Vec Lanes32(F f) {
  return _mm_setr_epi32(f(0), f(1), f(2), f(3));
}
template <class F>
ZK_MEMIMG_LANE Vec Lanes16(F f) {
  return _mm_setr_epi16(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7));
}

#else

// -------------------------------------------------------------------------------------
// Operations on 32-byte vectors (AVX2). Unpacks and packs work within each 16-byte half;
// every unpack below is undone by the matching pack, so pixel order comes back unchanged.
// -------------------------------------------------------------------------------------

using Vec = __m256i;
constexpr int kVecBytes = 32;

ZK_MEMIMG_LANE Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ZK_MEMIMG_LANE void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
ZK_MEMIMG_LANE void StoreAligned(uint8_t* p, Vec v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
ZK_MEMIMG_LANE Vec LoadAligned(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
ZK_MEMIMG_LANE __m128i Low128(Vec v) { return _mm256_castsi256_si128(v); }
ZK_MEMIMG_LANE Vec Zero() { return _mm256_setzero_si256(); }
ZK_MEMIMG_LANE Vec Set16(uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
ZK_MEMIMG_LANE Vec Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
ZK_MEMIMG_LANE Vec SetPerPixel16(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return _mm256_set1_epi64x(static_cast<long long>(uint64_t(b3 & 0xFFFF) << 48 | uint64_t(b2 & 0xFFFF) << 32 |
                                                   uint64_t(b1 & 0xFFFF) << 16 | uint64_t(b0 & 0xFFFF)));
}
ZK_MEMIMG_LANE Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
ZK_MEMIMG_LANE Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
ZK_MEMIMG_LANE Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
ZK_MEMIMG_LANE Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
ZK_MEMIMG_LANE Vec Add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
ZK_MEMIMG_LANE Vec Sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
ZK_MEMIMG_LANE Vec AddSat8(Vec a, Vec b) { return _mm256_adds_epu8(a, b); }
ZK_MEMIMG_LANE Vec AddSat16(Vec a, Vec b) { return _mm256_adds_epu16(a, b); }
ZK_MEMIMG_LANE Vec SubSat16(Vec a, Vec b) { return _mm256_subs_epu16(a, b); }
ZK_MEMIMG_LANE Vec Mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
ZK_MEMIMG_LANE Vec Mulhi16(Vec a, Vec b) { return _mm256_mulhi_epu16(a, b); }
template <int K>
ZK_MEMIMG_LANE Vec Srli16(Vec a) {
  return _mm256_srli_epi16(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Slli16(Vec a) {
  return _mm256_slli_epi16(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Srai16(Vec a) {
  return _mm256_srai_epi16(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Srli32(Vec a) {
  return _mm256_srli_epi32(a, K);
}
template <int K>
ZK_MEMIMG_LANE Vec Slli32(Vec a) {
  return _mm256_slli_epi32(a, K);
}
ZK_MEMIMG_LANE Vec Add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
ZK_MEMIMG_LANE Vec Sub32(Vec a, Vec b) { return _mm256_sub_epi32(a, b); }
ZK_MEMIMG_LANE Vec CmpEq16(Vec a, Vec b) { return _mm256_cmpeq_epi16(a, b); }
ZK_MEMIMG_LANE Vec CmpEq32(Vec a, Vec b) { return _mm256_cmpeq_epi32(a, b); }
ZK_MEMIMG_LANE Vec UnpackLo8(Vec a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
ZK_MEMIMG_LANE Vec UnpackHi8(Vec a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
ZK_MEMIMG_LANE Vec PackUs16(Vec lo, Vec hi) { return _mm256_packus_epi16(lo, hi); }
ZK_MEMIMG_LANE Vec SpreadLane3(Vec h) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(h, 0xFF), 0xFF); }
// One byte shuffle: byte 3 of pixel 0 or 2 (then 1 or 3) of each half into the B, G and R
// lanes, 0 into byte 3's lane.
ZK_MEMIMG_LANE Vec Byte3LanesLo(Vec v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1, 3, -1, 3, -1,
                                                 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1));
}
ZK_MEMIMG_LANE Vec Byte3LanesHi(Vec v) {
  return _mm256_shuffle_epi8(v, _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1, 11, -1,
                                                 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1));
}
ZK_MEMIMG_LANE Vec Select(Vec mask, Vec a, Vec b) { return _mm256_blendv_epi8(b, a, mask); }
ZK_MEMIMG_LANE bool AllSet(Vec m) { return _mm256_movemask_epi8(m) == -1; }
ZK_MEMIMG_LANE bool NoneSet(Vec m) { return _mm256_testz_si256(m, m) != 0; }
// The in-half pack leaves the quarters in the order 0, 2, 1, 3.
ZK_MEMIMG_LANE Vec LowWords(Vec p0, Vec p1) {
  const Vec packed = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(p0, 16), 16),
                                        _mm256_srai_epi32(_mm256_slli_epi32(p1, 16), 16));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}
ZK_MEMIMG_LANE Vec Byte2Words(Vec p0, Vec p1) {
  const Vec ff = _mm256_set1_epi32(0xFF);
  const Vec packed =
      _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(p0, 16), ff), _mm256_and_si256(_mm256_srli_epi32(p1, 16), ff));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}
ZK_MEMIMG_LANE bool NoneUnder(Vec v, Vec mask) { return _mm256_testz_si256(v, mask) != 0; }
ZK_MEMIMG_LANE bool AllUnder(Vec v, Vec mask) { return _mm256_testc_si256(v, mask) != 0; }
// Pixel by pixel, as the SSE2 form: the gather instruction is slower than eight loads on the
// processors the forms are chosen on.
ZK_MEMIMG_LANE Vec Gather32(const uint8_t* s, const int32_t* cols) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Gather32x4(s, cols)), Gather32x4(s, cols + 4), 1);
}
template <class F>
ZK_MEMIMG_LANE Vec Lanes32(F f) {
  return _mm256_setr_epi32(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7));
}
template <class F>
ZK_MEMIMG_LANE Vec Lanes16(F f) {
  return _mm256_setr_epi16(f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12), f(13),
                           f(14), f(15));
}

#endif


// Writes a span of `bytes` bytes at d, a whole number of `unit`-byte pixels with d on a pixel
// boundary: the pixels up to a 16-byte boundary, 16 bytes up to a vector boundary, a cache
// line a step on vector boundaries, then what is left in pieces of 32, 16, 8, 4 and 2 bytes,
// each at most once. The pieces of a rectangle's rows are the same from row to row, so their
// branches are predicted, where loops over them would mispredict at every row's end.
// W::Piece<N>(i) writes N (2, 4 or 8) bytes at offset i, W::Half(i) 16 bytes and
// W::Line(i) 64 bytes, both on their boundaries, W::Whole(i) kVecBytes on theirs.
template <int kUnit, class W>
ZK_MEMIMG_LANE void AlignedSpan(uint8_t* d, ptrdiff_t bytes, const W& w) {
  static_assert(kUnit == 2 || kUnit == 4, "2- or 4-byte pixels");
  ptrdiff_t i = 0;
  ptrdiff_t lead = static_cast<ptrdiff_t>((0 - reinterpret_cast<uintptr_t>(d)) & 15);
  if (lead > bytes) lead = bytes;
  if (kUnit == 2 && (lead & 2) != 0) {
    w.template Piece<2>(i);
    i += 2;
  }
  if ((lead & 4) != 0) {
    w.template Piece<4>(i);
    i += 4;
  }
  if ((lead & 8) != 0) {
    w.template Piece<8>(i);
    i += 8;
  }
  if (kVecBytes > 16 && ((reinterpret_cast<uintptr_t>(d) + i) & (kVecBytes - 1)) != 0 && i + 16 <= bytes) {
    w.Half(i);
    i += 16;
  }
  for (; i + 64 <= bytes; i += 64) w.Line(i);
  const ptrdiff_t rest = bytes - i;
  if ((rest & 32) != 0) {
    if constexpr (kVecBytes == 32) {
      w.Whole(i);
    } else {
      w.Half(i);
      w.Half(i + 16);
    }
    i += 32;
  }
  if ((rest & 16) != 0) {
    w.Half(i);
    i += 16;
  }
  if ((rest & 8) != 0) {
    w.template Piece<8>(i);
    i += 8;
  }
  if ((rest & 4) != 0) {
    w.template Piece<4>(i);
    i += 4;
  }
  if (kUnit == 2 && (rest & 2) != 0) w.template Piece<2>(i);
}
// Rows of one colour: `rows` spans of `bytes` bytes from d, `pitch` bytes apart, each a whole
// number of kUnit-byte pixels, with the colour in every pixel of cv and, repeated over 8
// bytes, in `pattern`. Every store starts a whole number of pixels from its row's start, so
// stores may overlap (a byte written twice takes the same value): a span of up to two
// vectors takes two stores of the widest size (kVecBytes, 16, 8, 4 or 2 bytes) that it
// holds, one from its start and one ending with it (one when the span is that size); a
// longer span a vector from its start, the vectors on boundaries after it up to the last
// one, and a vector ending with it. Rows whose starts lie alike against the boundaries (the
// pitch a whole number of vectors) share one plan, worked out once, and rows of up to seven
// vectors on boundaries run a loop with that many stores and no branch inside; the others
// work out their own. The vectors on boundaries start on pixels only where the row does: a
// row off the pixel grid takes whole vectors from its start instead.
template <int kUnit>
struct ColourRows {
  uint8_t* d;
  ptrdiff_t bytes;
  int32_t rows;
  ptrdiff_t pitch;
  Vec cv;
  uint64_t pattern;

  template <int S>
  ZK_MEMIMG_LANE void Put(uint8_t* p) const {
    if constexpr (S == kVecBytes) {
      Store(p, cv);
    } else if constexpr (S == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Low128(cv));
    } else {
      std::memcpy(p, &pattern, S);
    }
  }
  template <int S>
  ZK_MEMIMG_LANE void Narrow() const {
    uint8_t* p = d;
    const ptrdiff_t last = bytes - S;
    if (last == 0) {
      for (int32_t y = 0; y < rows; y++, p += pitch) Put<S>(p);
      return;
    }
    for (int32_t y = 0; y < rows; y++, p += pitch) {
      Put<S>(p);
      Put<S>(p + last);
    }
  }
  // N vectors on boundaries from a.
  template <int N>
  ZK_MEMIMG_LANE static void Aligned(uint8_t* a, Vec v) {
    StoreAligned(a, v);
    if constexpr (N > 1) Aligned<N - 1>(a + kVecBytes, v);
  }
  static constexpr int kShift = kVecBytes == 32 ? 5 : 4;
  // A span over two vectors long from p, on the pixel grid: a vector from p, the m vectors
  // on boundaries from p + first (the first boundary after p; m reaches the last boundary
  // before the span's last vector), and the span's last vector. M is m when it is below 8,
  // else 0: eight vectors a step, then 4, 2 and 1 as m has those bits.
  template <int M>
  ZK_MEMIMG_LANE void Span(uint8_t* p, ptrdiff_t first, ptrdiff_t m) const {
    Store(p, cv);
    uint8_t* a = p + first;
    if constexpr (M != 0) {
      Aligned<M>(a, cv);
    } else {
      for (ptrdiff_t k = m >> 3; k > 0; k--, a += 8 * kVecBytes) Aligned<8>(a, cv);
      if (m & 4) {
        Aligned<4>(a, cv);
        a += 4 * kVecBytes;
      }
      if (m & 2) {
        Aligned<2>(a, cv);
        a += 2 * kVecBytes;
      }
      if (m & 1) StoreAligned(a, cv);
    }
    Store(p + bytes - kVecBytes, cv);
  }
  ZK_MEMIMG_LANE ptrdiff_t First(const uint8_t* p) const {
    return kVecBytes - static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(p) & (kVecBytes - 1));
  }
  ZK_MEMIMG_LANE ptrdiff_t Count(ptrdiff_t first) const {
    return (bytes - kVecBytes - first + (kVecBytes - 1)) >> kShift;
  }
  // Rows that share their plan: their starts lie alike against the boundaries.
  template <int M>
  ZK_MEMIMG_LANE void Planned(ptrdiff_t first, ptrdiff_t m) const {
    uint8_t* p = d;
    for (int32_t y = 0; y < rows; y++, p += pitch) Span<M>(p, first, m);
  }
  // Rows that do not: each its own plan, or, off the pixel grid, whole vectors from its start
  // and the last one.
  ZK_MEMIMG_LANE void Wide() const {
    uint8_t* p = d;
    for (int32_t y = 0; y < rows; y++, p += pitch) {
      if (reinterpret_cast<uintptr_t>(p) % kUnit == 0) {
        const ptrdiff_t first = First(p);
        Span<0>(p, first, Count(first));
      } else {
        uint8_t* const last = p + bytes - kVecBytes;
        for (uint8_t* a = p; a < last; a += kVecBytes) Store(a, cv);
        Store(last, cv);
      }
    }
  }
  ZK_MEMIMG_LANE void Run() const {
    if (bytes > 2 * kVecBytes) {
      if (reinterpret_cast<uintptr_t>(d) % kUnit != 0 || (pitch % kVecBytes != 0 && rows > 1)) return Wide();
      const ptrdiff_t first = First(d), m = Count(first);
      switch (m) {
        case 1: return Planned<1>(first, m);
        case 2: return Planned<2>(first, m);
        case 3: return Planned<3>(first, m);
        case 4: return Planned<4>(first, m);
        case 5: return Planned<5>(first, m);
        case 6: return Planned<6>(first, m);
        case 7: return Planned<7>(first, m);
        default: return Planned<0>(first, m);
      }
    }
    if (bytes >= kVecBytes) return Narrow<kVecBytes>();
    if constexpr (kVecBytes > 16) {
      if (bytes >= 16) return Narrow<16>();
    }
    if (bytes >= 8) return Narrow<8>();
    if constexpr (kUnit == 2) {
      if (bytes < 4) return Narrow<2>();
    }
    return Narrow<4>();
  }
};

ZK_MEMIMG_LANE Vec LoadFrom(const uint32_t* p) { return Load(reinterpret_cast<const uint8_t*>(p)); }
ZK_MEMIMG_LANE Vec LoadFrom(const uint16_t* p) { return Load(reinterpret_cast<const uint8_t*>(p)); }

// Pixels a vector holds.
constexpr int kPixels32 = kVecBytes / 4;
constexpr int kPixels16 = kVecBytes / 2;

// -------------------------------------------------------------------------------------
// Exact lane arithmetic (see the top of the file)
// -------------------------------------------------------------------------------------

// floor(x * m / 255) for x * m <= 65025.
ZK_MEMIMG_LANE Vec ScaleBy255(Vec x, Vec m) { return Srli16<7>(Mulhi16(Mullo16(x, m), Set16(0x8081))); }

// floor(x * w / 2^16) modulo 2^16 for a signed 16-bit x and an unsigned 16-bit w.
ZK_MEMIMG_LANE Vec MulhiSigned(Vec x, Vec w) { return Sub16(Mulhi16(x, w), And(Srai16<15>(x), w)); }

ZK_MEMIMG_LANE Vec Move8(Vec d, Vec t, Vec w) { return Srli16<8>(Add16(Slli16<8>(d), Mullo16(Sub16(t, d), w))); }
ZK_MEMIMG_LANE Vec Move16(Vec d, Vec t, Vec w) { return Add16(d, MulhiSigned(Sub16(t, d), w)); }
ZK_MEMIMG_LANE Vec Move24(Vec d, Vec t, Vec wh, Vec wl) {
  const Vec x = Sub16(t, d);
  return Srli16<8>(Add16(Add16(Slli16<8>(d), MulhiSigned(x, wl)), Mullo16(x, wh)));
}
// d + D[p][t - d] = d + trunc((t - d) * p / 255).
ZK_MEMIMG_LANE Vec TableMove(Vec d, Vec t, Vec p) {
  const Vec x = Sub16(t, d);
  const Vec sign = Srai16<15>(x);
  const Vec q = ScaleBy255(Sub16(Xor(x, sign), sign), p);
  return Add16(d, Sub16(Xor(q, sign), sign));
}
// (t * f * d) >> (W + 8) for t * d < 2^16 and f <= 255, through the 32-bit product's halves.
template <int W>
ZK_MEMIMG_LANE Vec ProductShift(Vec td, Vec f) {
  return Or(Slli16<8 - W>(Mulhi16(td, f)), Srli16<W + 8>(Mullo16(td, f)));
}

// The packed add: each byte of the sum saturates as the guard bits make it (B whole, G and R
// at their upper seven bits, byte 3 left 0), and the sum's carries out of B, G and R sit in
// bits 8, 16 and 24 of the wrapped 32-bit sum, where the scalar form leaves them.
ZK_MEMIMG_LANE Vec PackedAdd32(Vec d, Vec t) {
  const Vec keep = Set32(0xFEFEFF);
  const Vec tk = And(t, keep), dk = And(d, keep);
  const Vec carries = And(Add32(tk, dk), Set32(0x1010100));
  return Or(Or(AddSat8(tk, dk), carries), And(Or(t, d), Set32(0x10100)));
}
ZK_MEMIMG_LANE Vec PackedSub32(Vec d, Vec t) {
  const Vec r = Sub32(Or(d, Set32(0x1010100)), And(t, Set32(0xFEFEFEFF)));
  const Vec f = And(r, Set32(0x1010100));
  return And(r, Sub32(f, Srli32<8>(f)));
}
// The 565 forms on 16-bit lanes. The add's carry out of R (bit 16 of the scalar sum) is where
// the saturating sum differs from the wrapped one; it saturates R.
ZK_MEMIMG_LANE Vec PackedAdd565(Vec d, Vec t) {
  const Vec keep = Set16(0xF7DF);
  const Vec tk = And(t, keep), dk = And(d, keep);
  const Vec f = Add16(tk, dk);
  const Vec carryR = AndNot(CmpEq16(AddSat16(tk, dk), f), Set16(0xF800));
  const Vec c = And(f, Set16(0x820));
  return Or(Or(Or(f, Sub16(c, Srli16<5>(c))), carryR), And(Or(t, d), Set16(0x820)));
}
// The subtract's top guard (bit 16) stays when the guarded destination is not below the
// amount, and then keeps R.
ZK_MEMIMG_LANE Vec PackedSub565(Vec d, Vec t) {
  const Vec dg = Or(d, Set16(0x820)), tk = And(t, Set16(0xF7DF));
  const Vec r = Sub16(dg, tk);
  const Vec keepR = And(CmpEq16(SubSat16(tk, dg), Zero()), Set16(0xF800));
  const Vec f = And(r, Set16(0x820));
  return And(r, Or(Sub16(f, Srli16<5>(f)), keepR));
}

// -------------------------------------------------------------------------------------
// Per-call values as vectors
// -------------------------------------------------------------------------------------

struct VecCtx {
  Vec p;          // the blend parameter in every lane
  Vec bright[3];  // 32-bit: bright[0] holds B, G, R, 0 per pixel; 565: the B, G, R bytes
  Vec key;        // the transparent colour: 32-bit lanes (32-bit) or 16-bit lanes (565)
  bool keyNever;  // a 565 key above 16 bits, which no value matches
};

template <class P>
ZK_MEMIMG_LANE VecCtx MakeVecCtx(const Ctx& x) {
  VecCtx k;
  k.p = Set16(x.p);
  // S[b][255] = b: the bright colour's bytes from its scaled-value rows.
  const uint32_t b0 = uint32_t(x.Sb[0][255]), b1 = uint32_t(x.Sb[1][255]), b2 = uint32_t(x.Sb[2][255]);
  if constexpr (P::kDepth == 32) {
    k.bright[0] = SetPerPixel16(b0, b1, b2, 0);
    k.bright[1] = k.bright[2] = k.bright[0];
    k.key = Set32(x.key);
    k.keyNever = false;
  } else {
    k.bright[0] = Set16(b0);
    k.bright[1] = Set16(b1);
    k.bright[2] = Set16(b2);
    k.key = Set16(x.key);
    k.keyNever = x.key > 0xFFFF;
  }
  return k;
}

// -------------------------------------------------------------------------------------
// The kernels on lanes. W is the channel width (8 for the lanes of 32-bit pixels, 5 or 6 for
// a 565 channel); d, s, a, g the destination and source channel, the alpha and the
// blend-graph factor in the same lanes; b the bright colour's byte; top the channel maximum.
// -------------------------------------------------------------------------------------

template <bool BR>
ZK_MEMIMG_LANE Vec BrightLanes(Vec v, Vec b) {
  if constexpr (BR) {
    return ScaleBy255(v, b);
  } else {
    return v;
  }
}

// FadeMove of ZkMemImgKernel.h.
template <int W, bool BG, Form FORM>
ZK_MEMIMG_LANE Vec FadeLanes(Vec d, Vec t, Vec a, Vec g, const VecCtx& k) {
  if constexpr (FORM == Form::Opaque) {
    if constexpr (BG) {
      return Move16(d, t, Mullo16(k.p, g));
    } else if constexpr (W == 8) {
      return Move8(d, t, k.p);
    } else {
      return TableMove(d, t, k.p);
    }
  } else if constexpr (BG) {
    const Vec ga = Mullo16(g, a);
    return Move24(d, t, Mulhi16(ga, k.p), Mullo16(ga, k.p));
  } else {
    return Move16(d, t, Mullo16(k.p, a));
  }
}

// The amount of modes 2 and 3 (AddSubTerm of ZkMemImgKernel.h).
template <int W, bool BG, bool BR, Form FORM>
ZK_MEMIMG_LANE Vec AmountLanes(Vec s, Vec a, Vec g, Vec b, const VecCtx& k) {
  if constexpr (W == 8) {
    const Vec t = BrightLanes<BR>(s, b);
    if constexpr (FORM == Form::Opaque && !BG) {
      return ScaleBy255(t, k.p);
    } else if constexpr (FORM == Form::Opaque) {
      return Mulhi16(Mullo16(t, g), k.p);
    } else if constexpr (BG) {
      return Srli16<8>(Mulhi16(Mullo16(t, a), Mullo16(g, k.p)));
    } else {
      return Mulhi16(Mullo16(t, a), k.p);
    }
  } else {
    if constexpr (FORM == Form::Opaque && !BG) {
      return ScaleBy255(BrightLanes<BR>(s, b), k.p);
    } else if constexpr (FORM == Form::Opaque) {
      return ScaleBy255(Srli16<8>(Mullo16(BrightLanes<BR>(s, b), g)), k.p);
    } else if constexpr (BG) {
      return ScaleBy255(Mulhi16(Mullo16(BrightLanes<BR>(s, b), a), g), k.p);
    } else {
      return ScaleBy255(BrightLanes<BR>(Srli16<8>(Mullo16(s, a)), b), k.p);
    }
  }
}

// The new channel of modes 0 (not the whole copy), 1, 4, 10 and 11. FINE: the fine green
// rule of the 565 alpha form of mode 11.
template <int M, int W, bool BG, bool BR, Form FORM, bool FINE>
ZK_MEMIMG_LANE Vec ChannelLanes(Vec d, Vec s, Vec a, Vec g, Vec b, Vec top, const VecCtx& k) {
  if constexpr (M == 0) {
    const Vec t = BrightLanes<BR>(s, b);
    if constexpr (FORM == Form::Opaque && !BG) {
      return t;
    } else if constexpr (FORM == Form::Opaque) {
      return Move8(d, t, g);
    } else if constexpr (BG) {
      return Move16(d, t, Mullo16(g, a));
    } else {
      return Move8(d, t, a);
    }
  } else if constexpr (M == 1) {
    return FadeLanes<W, BG, FORM>(d, BrightLanes<BR>(s, b), a, g, k);
  } else if constexpr (M == 10) {
    return FadeLanes<W, BG, FORM>(d, BrightLanes<BR>(Sub16(top, s), b), a, g, k);
  } else if constexpr (M == 4) {
    const Vec td = Mullo16(BrightLanes<BR>(s, b), d);
    if constexpr (FORM == Form::Opaque && !BG) {
      return Srli16<W>(td);
    } else if constexpr (FORM == Form::Opaque) {
      return ProductShift<W>(td, g);
    } else if constexpr (BG) {
      return Srli16<W>(Mulhi16(td, Mullo16(g, a)));
    } else {
      return ProductShift<W>(td, a);
    }
  } else {
    static_assert(M == 11, "a mode with a per-channel kernel");
    const Vec t = BrightLanes<BR>(s, b);
    if constexpr (FINE) {
      // (dG << 21) + (((t * dG) >> 1) - 32 dG) * p * a, shifted down by 21.
      const Vec x = Sub16(Srli16<1>(Mullo16(t, d)), Slli16<5>(d));
      return Srli16<5>(Add16(Slli16<5>(d), MulhiSigned(x, Mullo16(k.p, a))));
    } else {
      return FadeLanes<W, BG, FORM>(d, Srli16<W>(Mullo16(t, d)), a, g, k);
    }
  }
}

// -------------------------------------------------------------------------------------
// Whole vectors of pixels in one form
// -------------------------------------------------------------------------------------

// The amounts of modes 2 and 3 for 32-bit source colours s (byte 3 the alpha of an alpha
// source; g32 each pixel's blend-graph factor in its byte 3), packed as pixels with byte 3 0.
// P255: p is 255, where S[p] is the identity.
template <bool BG, bool BR, Form FORM, bool P255>
ZK_MEMIMG_LANE Vec Amount32(Vec s, Vec g32, const VecCtx& k) {
  if constexpr (FORM == Form::Opaque && !BG && !BR && P255) return And(s, Set32(0xFFFFFF));
  const Vec sl = UnpackLo8(s), sh = UnpackHi8(s);
  Vec al = Zero(), ah = Zero(), gl = Zero(), gh = Zero();
  if constexpr (FORM == Form::Alpha) {
    al = Byte3LanesLo(s);
    ah = Byte3LanesHi(s);
  }
  if constexpr (BG) {
    gl = Byte3LanesLo(g32);
    gh = Byte3LanesHi(g32);
  }
  return And(PackUs16(AmountLanes<8, BG, BR, FORM>(sl, al, gl, k.bright[0], k),
                      AmountLanes<8, BG, BR, FORM>(sh, ah, gh, k.bright[0], k)),
             Set32(0xFFFFFF));
}

// The new 32-bit pixels for destination pixels d and source colours s in form FORM.
template <int M, bool BG, bool BR, Form FORM, bool P255 = false>
ZK_MEMIMG_LANE Vec Result32(Vec d, Vec s, Vec g32, const VecCtx& k) {
  if constexpr (FORM == Form::Copy) {
    return s;
  } else if constexpr (M == 2) {
    return PackedAdd32(d, Amount32<BG, BR, FORM, P255>(s, g32, k));
  } else if constexpr (M == 3) {
    return PackedSub32(d, Amount32<BG, BR, FORM, P255>(s, g32, k));
  } else {
    const Vec dl = UnpackLo8(d), dh = UnpackHi8(d), sl = UnpackLo8(s), sh = UnpackHi8(s);
    Vec al = Zero(), ah = Zero(), gl = Zero(), gh = Zero();
    if constexpr (FORM == Form::Alpha) {
      al = Byte3LanesLo(s);
      ah = Byte3LanesHi(s);
    }
    if constexpr (BG) {
      gl = Byte3LanesLo(g32);
      gh = Byte3LanesHi(g32);
    }
    const Vec top = Set16(255);
    const Vec r = PackUs16(ChannelLanes<M, 8, BG, BR, FORM, false>(dl, sl, al, gl, k.bright[0], top, k),
                           ChannelLanes<M, 8, BG, BR, FORM, false>(dh, sh, ah, gh, k.bright[0], top, k));
    return Select(Set32(0xFF000000u), d, r);  // byte 3 kept
  }
}

// The amounts of modes 2 and 3 for 565 colours c.
template <bool BG, bool BR, Form FORM, bool P255>
ZK_MEMIMG_LANE Vec Amount565(Vec c, Vec a, Vec g, const VecCtx& k) {
  if constexpr (FORM == Form::Opaque && !BG && !BR && P255) return c;
  const Vec cb = And(c, Set16(31)), cg = And(Srli16<5>(c), Set16(63)), cr = Srli16<11>(c);
  return Or(Or(AmountLanes<5, BG, BR, FORM>(cb, a, g, k.bright[0], k),
               Slli16<5>(AmountLanes<6, BG, BR, FORM>(cg, a, g, k.bright[1], k))),
            Slli16<11>(AmountLanes<5, BG, BR, FORM>(cr, a, g, k.bright[2], k)));
}

// 565 pixels d and source colours c; a and g the alpha and blend-graph factor per pixel.
template <int M, bool BG, bool BR, Form FORM, bool P255 = false>
ZK_MEMIMG_LANE Vec Result565(Vec d, Vec c, Vec a, Vec g, const VecCtx& k) {
  if constexpr (FORM == Form::Copy) {
    return c;
  } else if constexpr (M == 2) {
    return PackedAdd565(d, Amount565<BG, BR, FORM, P255>(c, a, g, k));
  } else if constexpr (M == 3) {
    return PackedSub565(d, Amount565<BG, BR, FORM, P255>(c, a, g, k));
  } else {
    const Vec m5 = Set16(31), m6 = Set16(63);
    const Vec cb = And(c, m5), cg = And(Srli16<5>(c), m6), cr = Srli16<11>(c);
    constexpr bool kFine = M == 11 && FORM == Form::Alpha && !BG && !BR;
    const Vec db = And(d, m5), dg = And(Srli16<5>(d), m6), dr = Srli16<11>(d);
    const Vec b = ChannelLanes<M, 5, BG, BR, FORM, false>(db, cb, a, g, k.bright[0], m5, k);
    const Vec gr = ChannelLanes<M, 6, BG, BR, FORM, kFine>(dg, cg, a, g, k.bright[1], m6, k);
    const Vec r = ChannelLanes<M, 5, BG, BR, FORM, false>(dr, cr, a, g, k.bright[2], m5, k);
    return Or(Or(b, Slli16<5>(gr)), Slli16<11>(r));
  }
}

// -------------------------------------------------------------------------------------
// Blocks of source pixels, classified and drawn. A block holds the source colours, the key
// matches (a transparent flag without alpha) and the blend-graph factors of one vector of
// destination pixels; Draw applies the classifier's rules of the family (ZkMemImgKernel.h,
// Classify) and stores the vector, leaving skipped pixels as they were.
// -------------------------------------------------------------------------------------

struct Block {
  Vec colour;  // 32-bit: whole source pixels; 565: R5G6B5 values
  Vec alpha;   // 565 with alpha: the alpha per pixel (32-bit pixels carry it in byte 3)
  Vec hit;     // pixels equal to the key
  Vec graph;   // blend-graph factors: 32-bit in byte 3 of each pixel, 565 per 16-bit lane
};

template <Family F, int M, class R, bool BG, bool BR, bool TR, bool P255>
struct BlockDraw {
  using P = typename R::Px;
  static constexpr bool kCopies = M == 0 && !BG && !BR;
  static constexpr Form kSolid = kCopies ? Form::Copy : Form::Opaque;
  // Whether a clear pixel (alpha 0) under the flag is skipped: always but in the plain
  // blit's mode 4, where it takes the alpha form.
  static constexpr bool kSkipsClear = F == Family::ImageDraw || M != 4;
  // Whether the alpha form leaves a pixel of alpha 0 as it was, so that skipping it needs no
  // select: modes 0, 1, 10 and 11 move the destination by a weight that holds the alpha as a
  // factor (and keep byte 3).
  static constexpr bool kClearStays = M == 0 || M == 1 || M == 10 || M == 11;
  // Whether the solid form costs next to nothing (the whole copy, or the amounts of modes 2
  // and 3 at p = 255 without blend graph and bright colour), so that Mixed computes it for
  // every pixel rather than test whether any pixel needs it.
  static constexpr bool kCheapSolid = kSolid == Form::Copy || ((M == 2 || M == 3) && P255 && !BG && !BR);

  template <Form FORM>
  ZK_MEMIMG_LANE static Vec Result(Vec d, const Block& b, const VecCtx& k) {
    if constexpr (P::kDepth == 32) {
      return Result32<M, BG, BR, FORM, P255>(d, b.colour, b.graph, k);
    } else {
      return Result565<M, BG, BR, FORM, P255>(d, b.colour, b.alpha, b.graph, k);
    }
  }
  template <Form FORM>
  ZK_MEMIMG_LANE static Vec Amount(const Block& b, const VecCtx& k) {
    if constexpr (P::kDepth == 32) {
      return Amount32<BG, BR, FORM, P255>(b.colour, b.graph, k);
    } else {
      return Amount565<BG, BR, FORM, P255>(b.colour, b.alpha, b.graph, k);
    }
  }
  // Pixels of both forms: the solid one where `full` is set. Modes 2 and 3 choose between
  // the amounts and add or subtract once.
  ZK_MEMIMG_LANE static Vec Mixed(Vec d, const Block& b, Vec full, const VecCtx& k) {
    if constexpr (M == 2 || M == 3) {
      const Vec t = Select(full, Amount<kSolid>(b, k), Amount<Form::Alpha>(b, k));
      if constexpr (P::kDepth == 32) {
        return M == 2 ? PackedAdd32(d, t) : PackedSub32(d, t);
      } else {
        return M == 2 ? PackedAdd565(d, t) : PackedSub565(d, t);
      }
    } else {
      return Select(full, Result<kSolid>(d, b, k), Result<Form::Alpha>(d, b, k));
    }
  }

  ZK_MEMIMG_LANE static void Draw(uint8_t* d, const Block& b, const VecCtx& k) {
    if constexpr (!R::kAlpha) {
      if constexpr (TR) {
        if (AllSet(b.hit)) return;
      }
      const Vec dv = Load(d);
      const Vec r = Result<kSolid>(dv, b, k);
      Store(d, TR ? Select(b.hit, dv, r) : r);
    } else if constexpr (TR) {
      // Whole vectors of clear or of opaque pixels first (the bulk of a sprite).
      const Vec alphaBits = P::kDepth == 32 ? Set32(0xFF000000u) : Set16(0xFF);
      const Vec alphaWord = P::kDepth == 32 ? b.colour : b.alpha;
      if constexpr (kSkipsClear) {
        if (NoneUnder(alphaWord, alphaBits)) return;
      }
      const Vec dv = Load(d);
      if (AllUnder(alphaWord, alphaBits)) {
        Store(d, Result<kSolid>(dv, b, k));
        return;
      }
      const Vec alpha = And(alphaWord, alphaBits);
      const Vec full = P::kDepth == 32 ? CmpEq32(alpha, alphaBits) : CmpEq16(alpha, alphaBits);
      Vec r = NoneSet(full) ? Result<Form::Alpha>(dv, b, k) : Mixed(dv, b, full, k);
      if constexpr (kSkipsClear && !kClearStays) {
        r = Select(P::kDepth == 32 ? CmpEq32(alpha, Zero()) : CmpEq16(alpha, Zero()), dv, r);
      }
      Store(d, r);
    } else if constexpr (F == Family::PlainBlit && kCopies) {
      Store(d, b.colour);
    } else {
      Store(d, Result<Form::Alpha>(Load(d), b, k));
    }
  }

  // A vector of pixels with alpha under the transparent flag, drawn without the tests of the
  // whole vector that Draw makes first: where the pixels of a block are known to be neither
  // all clear nor all opaque (a sprite's rim), those tests cost more than they save. Clear
  // pixels come out as they were, as Draw leaves them.
  ZK_MEMIMG_LANE static void DrawEach(uint8_t* d, const Block& b, const VecCtx& k) {
    static_assert(R::kAlpha && TR && kSkipsClear, "a draw that skips clear pixels");
    const Vec alphaBits = P::kDepth == 32 ? Set32(0xFF000000u) : Set16(0xFF);
    const Vec alpha = And(P::kDepth == 32 ? b.colour : b.alpha, alphaBits);
    const Vec full = P::kDepth == 32 ? CmpEq32(alpha, alphaBits) : CmpEq16(alpha, alphaBits);
    const Vec dv = Load(d);
    Vec r;
    if constexpr (kCheapSolid) {
      r = Mixed(dv, b, full, k);
    } else {
      r = NoneSet(full) ? Result<Form::Alpha>(dv, b, k) : Mixed(dv, b, full, k);
    }
    if constexpr (!kClearStays) {
      r = Select(P::kDepth == 32 ? CmpEq32(alpha, Zero()) : CmpEq16(alpha, Zero()), dv, r);
    }
    Store(d, r);
  }
};

// -------------------------------------------------------------------------------------
// Building blocks. Contiguous: the plain blit's source row. Gathered: one source pointer
// (and blend-graph pointer) per pixel, for the stretched and texel rows.
// -------------------------------------------------------------------------------------

template <class R, bool BG, bool TR>
struct Fetch {
  using P = typename R::Px;
  static constexpr int kPixels = P::kDepth == 32 ? kPixels32 : kPixels16;

  ZK_MEMIMG_LANE static Vec KeyHits(Vec v, const VecCtx& k) {
    if constexpr (P::kDepth == 32) {
      return CmpEq32(v, k.key);
    } else {
      return k.keyNever ? Zero() : CmpEq16(v, k.key);
    }
  }

  // The blend-graph factors of kPixels graph bytes from g.
  ZK_MEMIMG_LANE static Vec Factors(const uint8_t* g, const Ctx& x) {
    if constexpr (P::kDepth == 32) {
      return Lanes32([&](int i) { return static_cast<int>(uint32_t(x.G[g[i]]) << 24); });
    } else {
      return Lanes16([&](int i) { return static_cast<short>(x.G[g[i]]); });
    }
  }

  // The blend-graph factors of the bytes at gp[i] (32-bit pixels).
  ZK_MEMIMG_LANE static Vec FactorsAt(const uint8_t* const* gp, const Ctx& x) {
    return Lanes32([&](int i) { return static_cast<int>(uint32_t(x.G[*gp[i]]) << 24); });
  }

  ZK_MEMIMG_LANE static Block Contiguous(const uint8_t* s, const uint8_t* g, const Ctx& x, const VecCtx& k) {
    Block b;
    b.alpha = b.hit = b.graph = Zero();
    if constexpr (R::kPaletted) {
      const uint8_t* sp[kPixels16];
      const uint8_t* gp[kPixels16];
      for (int i = 0; i < kPixels; i++) {
        sp[i] = s + i;
        gp[i] = BG ? g + i : g;
      }
      return Gathered(sp, gp, x);
    } else if constexpr (P::kDepth == 32) {
      b.colour = Load(s);
      if constexpr (TR && !R::kAlpha) b.hit = KeyHits(b.colour, k);
    } else if constexpr (R::kAlpha) {
      const Vec p0 = Load(s), p1 = Load(s + kVecBytes);
      b.colour = LowWords(p0, p1);
      b.alpha = Byte2Words(p0, p1);
    } else {
      b.colour = Load(s);
      if constexpr (TR) b.hit = KeyHits(b.colour, k);
    }
    if constexpr (BG) b.graph = Factors(g, x);
    return b;
  }

  // sp[i]: pixel i's source; gp (with a blend graph) its blend-graph byte. The vectors are
  // put together from the values (a narrow store read back as a vector would stall).
  ZK_MEMIMG_LANE static Block Gathered(const uint8_t* const* sp, const uint8_t* const* gp, const Ctx& x) {
    Block b;
    b.alpha = b.hit = b.graph = Zero();
    if constexpr (P::kDepth == 32) {
      auto colour = [&](int i) { return static_cast<int>(R::Color(sp[i], x)); };
      auto hit = [&](int i) { return R::Key(sp[i]) == x.key ? -1 : 0; };
      auto graph = [&](int i) { return static_cast<int>(uint32_t(x.G[*gp[i]]) << 24); };
      b.colour = Lanes32(colour);
      if constexpr (TR && !R::kAlpha) b.hit = Lanes32(hit);
      if constexpr (BG) b.graph = Lanes32(graph);
    } else {
      auto colour = [&](int i) { return static_cast<short>(R::Color(sp[i], x)); };
      auto alpha = [&](int i) { return static_cast<short>(R::Alpha(sp[i])); };
      auto hit = [&](int i) { return static_cast<short>(R::Key(sp[i]) == x.key ? -1 : 0); };
      auto graph = [&](int i) { return static_cast<short>(x.G[*gp[i]]); };
      b.colour = Lanes16(colour);
      if constexpr (R::kAlpha) b.alpha = Lanes16(alpha);
      if constexpr (TR && !R::kAlpha) b.hit = Lanes16(hit);
      if constexpr (BG) b.graph = Lanes16(graph);
    }
    return b;
  }
};

// -------------------------------------------------------------------------------------
// Rows. Modes 2 and 3 without blend graph or bright colour take their amounts as they are at
// p = 255: their rows are made twice, and the call picks one.
// -------------------------------------------------------------------------------------

template <int M, bool BG, bool BR>
constexpr bool kHasIdentityParam = (M == 2 || M == 3) && !BG && !BR;

// The plain blit's rectangle: draws whole vectors from the start of every row and returns
// how many pixels of each row it drew. Job: RectJob of ZkMemImgBlit.h.
template <Family F, int M, class R, bool BG, bool BR, bool TR>
struct PlainRect {
  using P = typename R::Px;
  using Get = Fetch<R, BG, TR>;
  static constexpr int kPixels = Get::kPixels;

  template <class Job>
  ZK_MEMIMG_VECTOR_ENTRY static int32_t Run(const Job& j) {
    CountEntry();
    if (j.w < kPixels) return 0;
    if constexpr (kHasIdentityParam<M, BG, BR>) {
      if (j.x.p == 255) return Rows<true>(j);
    }
    return Rows<false>(j);
  }

  template <bool P255, class Job>
  static int32_t Rows(const Job& j) {
    using Draw = BlockDraw<F, M, R, BG, BR, TR, P255>;
    if constexpr (P::kDepth == 32 && R::kAlpha && TR && Draw::kSkipsClear) {
      return SpriteRows<P255>(j);
    } else {
      const int32_t n = j.w;
      const VecCtx k = MakeVecCtx<P>(j.x);
      const int32_t done = n - n % kPixels;
      for (int32_t y = 0; y < j.h; y++) {
        uint8_t* d = j.d + y * j.dPitch;
        const uint8_t* s = j.s + y * j.sPitch;
        const uint8_t* g = BG ? j.g + y * j.gPitch : nullptr;
        for (int32_t i = 0; i + kPixels <= n; i += kPixels) {
          Draw::Draw(d + i * P::kBytes, Get::Contiguous(s + i * R::kStep, BG ? g + i : g, j.x, k), k);
        }
      }
      return done;
    }
  }

  // Sprites (32-bit pixels with alpha, clear ones skipped): two vectors of clear or of opaque
  // pixels at a time.
  template <bool P255, class Job>
  static int32_t SpriteRows(const Job& j) {
    using Draw = BlockDraw<F, M, R, BG, BR, TR, P255>;
    const int32_t n = j.w;
    const VecCtx k = MakeVecCtx<P>(j.x);
    const Vec alphaBits = Set32(0xFF000000u);
    for (int32_t y = 0; y < j.h; y++) {
      uint8_t* d = j.d + y * j.dPitch;
      const uint8_t* s = j.s + y * j.sPitch;
      const uint8_t* g = BG ? j.g + y * j.gPitch : nullptr;
      int32_t i = 0;
      for (; i + 2 * kPixels <= n; i += 2 * kPixels) {
        const uint8_t* at = s + i * R::kStep;
        uint8_t* out = d + i * P::kBytes;
        const Vec s0 = Load(at), s1 = Load(at + kVecBytes);
        if (NoneUnder(Or(s0, s1), alphaBits)) continue;
        const Block b0 = Get::Contiguous(at, BG ? g + i : g, j.x, k);
        const Block b1 = Get::Contiguous(at + kVecBytes, BG ? g + i + kPixels : g, j.x, k);
        if (AllUnder(And(s0, s1), alphaBits)) {
          Store(out, Draw::template Result<Draw::kSolid>(Load(out), b0, k));
          Store(out + kVecBytes, Draw::template Result<Draw::kSolid>(Load(out + kVecBytes), b1, k));
          continue;
        }
        if constexpr (Draw::kCheapSolid || kVecBytes == 16) {
          Draw::DrawEach(out, b0, k);
          Draw::DrawEach(out + kVecBytes, b1, k);
        } else {
          // A block of 16 pixels holds more vectors of clear or of opaque pixels, which the
          // tests of Draw spare the cost of a computed solid form.
          Draw::Draw(out, b0, k);
          Draw::Draw(out + kVecBytes, b1, k);
        }
      }
      for (; i + kPixels <= n; i += kPixels) {
        Draw::Draw(d + i * P::kBytes, Get::Contiguous(s + i * R::kStep, BG ? g + i : g, j.x, k), k);
      }
    }
    return n - n % kPixels;
  }
};

// Rows copied whole (the plain blit's mode 0 copy of direct pixels of the destination's
// size): all of every row, stored on vector boundaries. Source and destination rows are
// fetched a row ahead (a line of each for every line copied): a rectangle the size of a
// sprite fills the second-level cache, and the processor's own prefetch starts late on the
// destination's rows, which are far apart.
template <int kUnit>
struct CopyRect {
  struct Copier {
    uint8_t* d;
    const uint8_t* s;
    ptrdiff_t dNext, sNext;  // the next row's offsets, 0 on the last row
    template <int N>
    ZK_MEMIMG_LANE void Piece(ptrdiff_t i) const {
      std::memcpy(d + i, s + i, N);
    }
    ZK_MEMIMG_LANE void Half(ptrdiff_t i) const {
      _mm_store_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    }
    ZK_MEMIMG_LANE void Whole(ptrdiff_t i) const { StoreAligned(d + i, Load(s + i)); }
    // Every load ahead of the stores.
    ZK_MEMIMG_LANE void Line(ptrdiff_t i) const {
      _mm_prefetch(reinterpret_cast<const char*>(d + i + dNext), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(s + i + sNext), _MM_HINT_T0);
      if constexpr (kVecBytes == 16) {
        const Vec a = Load(s + i), b = Load(s + i + 16), c = Load(s + i + 32), e = Load(s + i + 48);
        StoreAligned(d + i, a);
        StoreAligned(d + i + 16, b);
        StoreAligned(d + i + 32, c);
        StoreAligned(d + i + 48, e);
      } else {
        const Vec a = Load(s + i), b = Load(s + i + 32);
        StoreAligned(d + i, a);
        StoreAligned(d + i + 32, b);
      }
    }
  };
  template <class Job>
  ZK_MEMIMG_VECTOR_ENTRY static int32_t Run(const Job& j) {
    CountEntry();
    const ptrdiff_t bytes = ptrdiff_t(j.w) * kUnit;
    for (int32_t y = 0; y < j.h; y++) {
      uint8_t* d = j.d + y * j.dPitch;
      const uint8_t* s = j.s + y * j.sPitch;
      if (reinterpret_cast<uintptr_t>(d) % kUnit == 0) {
        const bool last = y + 1 == j.h;
        AlignedSpan<kUnit>(d, bytes, Copier{d, s, last ? 0 : j.dPitch, last ? 0 : j.sPitch});
      } else {
        std::memcpy(d, s, size_t(bytes));
      }
    }
    return j.w;
  }
};

// The stretched row over a column table: destination pixel i shows the source pixel
// cols[i] columns from s (negative when mirrored), and the blend-graph byte as far from g.
template <int M, class R, bool BG, bool BR, bool TR>
struct ColumnRow {
  using P = typename R::Px;
  static constexpr int kPixels = Fetch<R, BG, TR>::kPixels;

  ZK_MEMIMG_VECTOR_ENTRY static int32_t Run(uint8_t* d, const uint8_t* s, const uint8_t* g, const int32_t* cols, int32_t n, const Ctx& x) {
    CountEntry();
    if (n < kPixels) return 0;
    if constexpr (kHasIdentityParam<M, BG, BR>) {
      if (x.p == 255) return Pixels<true>(d, s, g, cols, n, x);
    }
    return Pixels<false>(d, s, g, cols, n, x);
  }

  template <bool P255>
  static int32_t Pixels(uint8_t* d, const uint8_t* s, const uint8_t* g, const int32_t* cols, int32_t n, const Ctx& x) {
    using Draw = BlockDraw<Family::ImageDraw, M, R, BG, BR, TR, P255>;
    const VecCtx k = MakeVecCtx<P>(x);
    int32_t i = 0;
    if constexpr (P::kDepth == 32 && !R::kPaletted) {
      // 32-bit pixels gathered whole, by the columns as indices.
      if constexpr (Draw::kSolid == Form::Copy && !TR && !R::kAlpha) {
        // Copies: two vectors a step.
        for (; i + 2 * kPixels <= n; i += 2 * kPixels) {
          const Vec a = Gather32(s, cols + i), b = Gather32(s, cols + i + kPixels);
          Store(d + i * P::kBytes, a);
          Store(d + (i + kPixels) * P::kBytes, b);
        }
      }
      for (; i + kPixels <= n; i += kPixels) {
        Block b;
        b.colour = Gather32(s, cols + i);
        b.alpha = b.hit = b.graph = Zero();
        if constexpr (TR && !R::kAlpha) b.hit = Fetch<R, BG, TR>::KeyHits(b.colour, k);
        if constexpr (BG) {
          const uint8_t* gp[kPixels32];
          for (int j = 0; j < kPixels; j++) gp[j] = g + cols[i + j];
          b.graph = Fetch<R, BG, TR>::FactorsAt(gp, x);
        }
        Draw::Draw(d + i * P::kBytes, b, k);
      }
      return i;
    }
    for (; i + kPixels <= n; i += kPixels) {
      const uint8_t* sp[kPixels16];
      const uint8_t* gp[kPixels16];
      for (int j = 0; j < kPixels; j++) {
        sp[j] = s + ptrdiff_t(cols[i + j]) * R::kStep;
        if constexpr (BG) gp[j] = g + cols[i + j];
      }
      Draw::Draw(d + i * P::kBytes, Fetch<R, BG, TR>::Gathered(sp, gp, x), k);
    }
    return i;
  }
};

// The texel row over positions known to lie inside the source: pixel i reads the texel at
// (u + i du, v + i dv) >> 18.
template <int M, class R, bool BG, bool BR, bool TR>
struct InsideTexelRow {
  using P = typename R::Px;
  static constexpr int kPixels = Fetch<R, BG, TR>::kPixels;

  template <class Job>
  ZK_MEMIMG_VECTOR_ENTRY static int32_t Run(const Job& j, uint8_t* d, int32_t n, int64_t u, int64_t v) {
    CountEntry();
    if (n < kPixels) return 0;
    if constexpr (kHasIdentityParam<M, BG, BR>) {
      if (j.x.p == 255) return Pixels<true>(j, d, n, u, v);
    }
    return Pixels<false>(j, d, n, u, v);
  }

  template <bool P255, class Job>
  static int32_t Pixels(const Job& j, uint8_t* d, int32_t n, int64_t u, int64_t v) {
    using Draw = BlockDraw<Family::ImageDraw, M, R, BG, BR, TR, P255>;
    const VecCtx k = MakeVecCtx<P>(j.x);
    int32_t i = 0;
#if ZK_MEMIMG_VEC_BYTES == 32
    if constexpr (P::kDepth == 32 && !R::kPaletted && !BG) {
      // Positions, texel offsets (in pixels) and the gather in 32-bit lanes, where the frame
      // found that they fit (FitTexelLanes).
      if (j.lanes32) {
        const int64_t pitch = j.sPitch / 4;
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        __m256i uv = _mm256_add_epi32(_mm256_set1_epi32(int32_t(u)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(j.du))));
        __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(int32_t(v)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(j.dv))));
        const __m256i du8 = _mm256_set1_epi32(int32_t(8 * j.du)), dv8 = _mm256_set1_epi32(int32_t(8 * j.dv));
        const __m256i pitchv = _mm256_set1_epi32(int32_t(pitch));
        const int* base = reinterpret_cast<const int*>(j.src);
        for (; i + kPixels <= n; i += kPixels) {
          const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(vv, 18), pitchv), _mm256_srai_epi32(uv, 18));
          Block b;
          b.colour = _mm256_i32gather_epi32(base, at, 4);
          b.alpha = b.hit = b.graph = Zero();
          if constexpr (TR && !R::kAlpha) b.hit = Fetch<R, BG, TR>::KeyHits(b.colour, k);
          Draw::Draw(d + i * P::kBytes, b, k);
          uv = _mm256_add_epi32(uv, du8);
          vv = _mm256_add_epi32(vv, dv8);
        }
        return i;
      }
    }
#endif
    for (; i + kPixels <= n; i += kPixels) {
      const uint8_t* sp[kPixels16];
      const uint8_t* gp[kPixels16];
      for (int m = 0; m < kPixels; m++, u += j.du, v += j.dv) {
        const ptrdiff_t col = static_cast<ptrdiff_t>(u >> 18), row = static_cast<ptrdiff_t>(v >> 18);
        sp[m] = j.src + row * j.sPitch + col * R::kStep;
        if constexpr (BG) gp[m] = j.graph + row * j.gPitch + col;
      }
      Draw::Draw(d + i * P::kBytes, Fetch<R, BG, TR>::Gathered(sp, gp, j.x), k);
    }
    return i;
  }
};

// A shape's spans: `rows` spans of n pixels, `pitch` bytes apart, every pixel changed by the
// mode's operation with the prepared operand c (ShapeOp of ZkMemImgKernel.h). Returns how
// many pixels of each span it drew.
template <class P, int M>
struct ShapeRect {
  static constexpr int kPixels = P::kDepth == 32 ? kPixels32 : kPixels16;

  // The operation on a whole vector of destination pixels.
  struct Op {
    Vec cv;
    VecCtx k;
    Vec weight, term;  // 32-bit modes 1 and 10: the lanes' weights and the colour's share

    ZK_MEMIMG_LANE static Op Make(uint32_t c, const Ctx& x) {
      Op o;
      o.cv = P::kDepth == 32 ? Set32(c) : Set16(c);
      o.k = MakeVecCtx<P>(x);
      o.weight = o.term = Zero();
      if constexpr (P::kDepth == 32 && (M == 1 || M == 10)) {
        // d + floor((t - d) p / 256) = floor((d (256 - p) + t p) / 256), whose true value is
        // below 65536; byte 3's lanes take the weight 256 and no share, and stay.
        const uint32_t p = x.p;
        o.weight = SetPerPixel16(256 - p, 256 - p, 256 - p, 256);
        o.term = SetPerPixel16((c & 0xFF) * p, ((c >> 8) & 0xFF) * p, ((c >> 16) & 0xFF) * p, 0);
      }
      return o;
    }
    ZK_MEMIMG_LANE Vec operator()(Vec d) const {
      // Mode 10's operand is the complement already: it moves as mode 1.
      constexpr int kMode = M == 10 ? 1 : M;
      if constexpr (P::kDepth == 32) {
        if constexpr (M == 2 || M == 3) {
          return M == 2 ? PackedAdd32(d, cv) : PackedSub32(d, cv);
        } else if constexpr (kMode == 1) {
          return PackUs16(Srli16<8>(Add16(Mullo16(UnpackLo8(d), weight), term)),
                          Srli16<8>(Add16(Mullo16(UnpackHi8(d), weight), term)));
        } else {
          return Result32<kMode, false, false, Form::Opaque>(d, cv, Zero(), k);
        }
      } else {
        if constexpr (M == 2 || M == 3) {
          return M == 2 ? PackedAdd565(d, cv) : PackedSub565(d, cv);
        } else {
          return Result565<kMode, false, false, Form::Opaque>(d, cv, Zero(), Zero(), k);
        }
      }
    }
  };

  ZK_MEMIMG_VECTOR_ENTRY static int32_t Run(uint8_t* d, int32_t n, int32_t rows, ptrdiff_t pitch, uint32_t c, const Ctx& x) {
    CountEntry();
    const ptrdiff_t bytes = ptrdiff_t(n) * P::kBytes;
    if constexpr (M == 0) {
      const Vec cv = P::kDepth == 32 ? Set32(c) : Set16(c);
      const uint64_t pattern = P::kDepth == 32 ? (uint64_t(c) << 32 | c) : uint64_t(c & 0xFFFF) * 0x0001000100010001u;
      ColourRows<P::kBytes>{d, bytes, rows, pitch, cv, pattern}.Run();
      return n;
    } else {
      const Op op = Op::Make(c, x);
      if (n < kPixels) {
#if ZK_MEMIMG_VEC_BYTES == 16
        // Spans narrower than a vector: the operation on an 8-, 4- and 2-byte part of a
        // vector (its other lanes are worked out and dropped).
        for (int32_t y = 0; y < rows; y++, d += pitch) NarrowRow(d, bytes, op);
        return n;
#else
        return 0;  // the SSE2 form draws these (VectorShapeRect)
#endif
      }
      // Each row whole in vectors: the vectors from the first vector boundary on (from the
      // row's start when the row is not on pixel boundaries) up to the last boundary inside
      // the row, then, where the row starts or ends between boundaries, its first or last
      // vector, which overlap those. The first and last are loaded and worked out before
      // anything of the row is stored, and stored after the others: every store of a pixel
      // writes the operation on the pixel's original value, so no pixel is changed twice.
      // Rows a whole number of vectors apart share where their boundaries fall, and so
      // their plan, worked out once.
      if (pitch % kVecBytes == 0 || rows == 1) {
        RowsOfPlan(d, bytes, rows, pitch, op);
      } else {
        for (int32_t y = 0; y < rows; y++, d += pitch) RowsOfPlan(d, bytes, 1, 0, op);
      }
      return n;
    }
  }

  // Spans of one row each, anywhere, of any width, drawn whole: the operation is prepared
  // once for all of them (a triangle's rows). Each is drawn as Run draws it; at the AVX2
  // level the spans narrower than a vector take the SSE2 form.
  ZK_MEMIMG_VECTOR_ENTRY static void Spans(const SpanAt* spans, int32_t count, uint32_t c, const Ctx& x) {
    CountEntry();
    if constexpr (M == 0) {
      const Vec cv = P::kDepth == 32 ? Set32(c) : Set16(c);
      const uint64_t pattern = P::kDepth == 32 ? (uint64_t(c) << 32 | c) : uint64_t(c & 0xFFFF) * 0x0001000100010001u;
      for (int32_t i = 0; i < count; i++) {
        ColourRows<P::kBytes>{spans[i].d, ptrdiff_t(spans[i].n) * P::kBytes, 1, 0, cv, pattern}.Run();
      }
    } else {
      const Op op = Op::Make(c, x);
      for (int32_t i = 0; i < count; i++) {
        uint8_t* const d = spans[i].d;
        const int32_t n = spans[i].n;
        if (n >= kPixels) {
          RowsOfPlan(d, ptrdiff_t(n) * P::kBytes, 1, 0, op);
        } else {
#if ZK_MEMIMG_VEC_BYTES == 16
          NarrowRow(d, ptrdiff_t(n) * P::kBytes, op);
#else
          ::MemImgKernel::Sse2::ShapeRect<P, M>::Run(d, n, 1, 0, c, x);
#endif
        }
      }
    }
  }

#if ZK_MEMIMG_VEC_BYTES == 16
  ZK_MEMIMG_LANE static void NarrowRow(uint8_t* d, ptrdiff_t bytes, const Op& op) {
    if (bytes & 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), op(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d))));
      d += 8;
    }
    if (bytes & 4) {
      Store32(d, static_cast<uint32_t>(_mm_cvtsi128_si32(op(_mm_cvtsi32_si128(static_cast<int>(Load32(d)))))));
      d += 4;
    }
    if constexpr (P::kBytes == 2) {
      if (bytes & 2) {
        uint16_t v;
        std::memcpy(&v, d, 2);
        v = static_cast<uint16_t>(_mm_cvtsi128_si32(op(_mm_cvtsi32_si128(v))));
        std::memcpy(d, &v, 2);
      }
    }
  }
#endif

  // The rows from d, each `bytes` long (at least a vector), whose vector boundaries fall
  // where those of the first row do.
  ZK_MEMIMG_LANE static void RowsOfPlan(uint8_t* d, ptrdiff_t bytes, int32_t rows, ptrdiff_t pitch, const Op& op) {
    const bool onGrid = reinterpret_cast<uintptr_t>(d) % P::kBytes == 0;
    const ptrdiff_t first = onGrid ? ptrdiff_t(-reinterpret_cast<uintptr_t>(d) & (kVecBytes - 1)) : 0;
    const ptrdiff_t middle = (bytes - first) / kVecBytes * kVecBytes;
    const bool head = first != 0, tail = first + middle != bytes;
    if (!onGrid) {
      if (tail) return Rows<false, true, false>(d, bytes, rows, pitch, first, middle, op);
      return Rows<false, false, false>(d, bytes, rows, pitch, first, middle, op);
    }
    if (head) {
      if (tail) return Rows<true, true, true>(d, bytes, rows, pitch, first, middle, op);
      return Rows<true, false, true>(d, bytes, rows, pitch, first, middle, op);
    }
    if (tail) return Rows<false, true, true>(d, bytes, rows, pitch, first, middle, op);
    return Rows<false, false, true>(d, bytes, rows, pitch, first, middle, op);
  }

  template <bool kAligned>
  ZK_MEMIMG_LANE static Vec LoadAt(const uint8_t* p) {
    return kAligned ? LoadAligned(p) : Load(p);
  }
  template <bool kAligned>
  ZK_MEMIMG_LANE static void StoreAt(uint8_t* p, Vec v) {
    if constexpr (kAligned) {
      StoreAligned(p, v);
    } else {
      Store(p, v);
    }
  }

  // The vectors of `middle` bytes from `first` (on vector boundaries when kAligned), and the
  // overlapping first and last vector of the row when kHead and kTail.
  template <bool kHead, bool kTail, bool kAligned>
  ZK_MEMIMG_LANE static void Rows(uint8_t* d, ptrdiff_t bytes, int32_t rows, ptrdiff_t pitch, ptrdiff_t first,
                                  ptrdiff_t middle, const Op& op) {
    for (int32_t y = 0; y < rows; y++, d += pitch) {
      Vec head = Zero(), tail = Zero();
      if constexpr (kHead) head = op(Load(d));
      if constexpr (kTail) tail = op(Load(d + bytes - kVecBytes));
      uint8_t* at = d + first;
      uint8_t* const stop = at + middle;
      for (; at + 2 * kVecBytes <= stop; at += 2 * kVecBytes) {
        const Vec a = LoadAt<kAligned>(at), b = LoadAt<kAligned>(at + kVecBytes);
        StoreAt<kAligned>(at, op(a));
        StoreAt<kAligned>(at + kVecBytes, op(b));
      }
      if (at < stop) StoreAt<kAligned>(at, op(LoadAt<kAligned>(at)));
      if constexpr (kHead) Store(d, head);
      if constexpr (kTail) Store(d + bytes - kVecBytes, tail);
    }
  }
};

#undef ZK_MEMIMG_VECTOR_ENTRY
#undef ZK_MEMIMG_LANE
