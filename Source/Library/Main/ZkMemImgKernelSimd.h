// ZkMemImgKernelSimd: the vector forms of the software renderer's pixel loops and their
// choice at run time. Each vector form draws a prefix of a row (the plain blit's row, the
// stretched row over its column table, the texel row over positions inside the source, a
// shape's span), bit for bit as the scalar loop (ZkMemImgKernel.h, ZkMemImgDrawLoops.h) would
// draw it, and returns how many pixels it drew; the scalar loop draws the rest. Every blend
// mode, source kind, blend graph, bright colour and transparent flag has a vector form.
// The forms are written once (ZkMemImgKernelVec.inl, which says why they are exact) and
// compiled twice: for SSE2, the x86-64 baseline, and, with GCC, for AVX2 (a target attribute
// on every function of the second copy, so the rest of the program stays at the baseline).
// g_MemImgVectorLevel, set from the processor at start-up, caps them; at the AVX2 level each
// kernel runs the form that is the faster of its two (see the calls below).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ZkMemImgKernel.h"

#if !defined(__SSE2__) && !defined(_M_X64)
#error "the software renderer's vector forms are written for x86-64 (SSE2 and up)"
#endif
#include <emmintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define ZK_MEMIMG_AVX2 1
#endif

namespace MemImgKernel {

// The widest vector forms the draws use: 0 none (scalar loops only), 1 SSE2, 2 AVX2. Set
// from the processor at start-up; the tests lower it to hold every form to the scalar loops.
extern int g_MemImgVectorLevel;
// The level this build and processor support.
int MemImgVectorLevelSupported();

// Calls of the vector forms since start-up, [0] of the SSE2 forms and [1] of the AVX2 forms,
// one a call (a rectangle, a row, a box): the tests read them to see that a level keeps to
// its forms. A plain load and store, no locked add: counts of threads drawing at the same
// time may be lost.
inline std::atomic<uint64_t> g_MemImgVectorEntries[2];

// One span of a batch of a shape's spans: n pixels (n > 0) from d.
struct SpanAt {
  uint8_t* d;
  int32_t n;
};

namespace Sse2 {
#define ZK_MEMIMG_VEC_BYTES 16
#include "ZkMemImgKernelVec.inl"
#undef ZK_MEMIMG_VEC_BYTES
}  // namespace Sse2

#if defined(ZK_MEMIMG_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace Avx2 {
#define ZK_MEMIMG_VEC_BYTES 32
#include "ZkMemImgKernelVec.inl"
#undef ZK_MEMIMG_VEC_BYTES
}  // namespace Avx2
#pragma GCC pop_options
#else
// Without GCC's per-function targets the AVX2 level draws with the SSE2 forms.
namespace Avx2 = Sse2;
#endif

// Runs AvxRow or SseRow as the level allows; 0 pixels drawn at level 0. AvxRow is the form
// a kernel runs at the AVX2 level: its AVX2 form, or its SSE2 form where that is the faster.
template <class AvxRow, class SseRow, class... A>
inline int32_t VectorCall(const A&... args) {
  if (g_MemImgVectorLevel >= 2) return AvxRow::Run(args...);
  if (g_MemImgVectorLevel >= 1) return SseRow::Run(args...);
  return 0;
}

// Sources read through a palette, and draws with a blend graph, gather bytes from tables for
// every pixel; their AVX2 forms would gain little over the SSE2 ones, so they draw with the
// SSE2 forms at both levels and the program carries one copy of them.
template <class R, bool BG>
constexpr bool kWideForms = !R::kPaletted && !BG;
template <class R, bool BG, class AvxRow, class SseRow>
using WidestRow = std::conditional_t<kWideForms<R, BG>, AvxRow, SseRow>;

// The plain blit over a rectangle (RectJob of ZkMemImgBlit.h): the pixels drawn from the
// start of every row.
template <Family F, int M, class R, bool BG, bool BR, bool TR, class Job>
inline int32_t VectorPlainRect(const Job& j) {
  using P = typename R::Px;
  // Mode 0 without blend graph, bright colour or transparent flag copies direct pixels whole
  // (an alpha source's alpha is not consulted).
  if constexpr (F == Family::PlainBlit && M == 0 && !BG && !BR && !TR && !R::kPaletted && R::kStep == P::kBytes) {
    return VectorCall<Avx2::CopyRect<P::kBytes>, Sse2::CopyRect<P::kBytes>>(j);
  } else {
    using Sse = Sse2::PlainRect<F, M, R, BG, BR, TR>;
    return VectorCall<WidestRow<R, BG, Avx2::PlainRect<F, M, R, BG, BR, TR>, Sse>, Sse>(j);
  }
}

// The stretched row: destination pixel i of n shows the source pixel cols[i] columns from s.
// Its pixels are read one by one through the column table, and those loads bound it: the
// AVX2 form (the same loads, or a gather instruction, which is slower still) is no faster
// than the SSE2 form, which draws at both levels.
template <int M, class R, bool BG, bool BR, bool TR>
inline int32_t VectorColumnRow(uint8_t* d, const uint8_t* s, const uint8_t* g, const int32_t* cols, int32_t n,
                               const Ctx& x) {
  using Sse = Sse2::ColumnRow<M, R, BG, BR, TR>;
  return VectorCall<Sse, Sse>(d, s, g, cols, n, x);
}

// The texel row over n positions from (u, v), all inside the source.
template <int M, class R, bool BG, bool BR, bool TR, class Job>
inline int32_t VectorInsideTexelRow(const Job& j, uint8_t* d, int32_t n, int64_t u, int64_t v) {
  using Sse = Sse2::InsideTexelRow<M, R, BG, BR, TR>;
  return VectorCall<WidestRow<R, BG, Avx2::InsideTexelRow<M, R, BG, BR, TR>, Sse>, Sse>(j, d, n, u, v);
}

// A shape's `rows` spans of n pixels, `pitch` bytes apart, with the prepared operand c: the
// pixels drawn from the start of each. Spans narrower than an AVX2 vector take the SSE2 form
// at both levels: it draws them in 16-byte vectors and parts of one, the AVX2 form not at all.
template <class P, int M>
inline int32_t VectorShapeRect(uint8_t* d, int32_t n, int32_t rows, ptrdiff_t pitch, uint32_t c, const Ctx& x) {
  if (g_MemImgVectorLevel >= 2 && n >= Avx2::ShapeRect<P, M>::kPixels) return Avx2::ShapeRect<P, M>::Run(d, n, rows, pitch, c, x);
  if (g_MemImgVectorLevel >= 1) return Sse2::ShapeRect<P, M>::Run(d, n, rows, pitch, c, x);
  return 0;
}

// A batch of a shape's spans, each drawn whole, with the prepared operand c: false at level 0,
// where nothing is drawn.
template <class P, int M>
inline bool VectorShapeSpans(const SpanAt* spans, int32_t count, uint32_t c, const Ctx& x) {
  if (g_MemImgVectorLevel >= 2) {
    Avx2::ShapeRect<P, M>::Spans(spans, count, c, x);
    return true;
  }
  if (g_MemImgVectorLevel >= 1) {
    Sse2::ShapeRect<P, M>::Spans(spans, count, c, x);
    return true;
  }
  return false;
}

}  // namespace MemImgKernel
