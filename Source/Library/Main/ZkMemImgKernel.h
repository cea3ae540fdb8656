// ZkMemImgKernel: the pixel arithmetic of the software renderer, written once as templates.
// Every software draw combines one source pixel with one destination pixel under the blend
// mode of MemImgDrawState. The pieces here are independent of how a draw walks its pixels:
//  - pixel layouts (Px32: bytes B, G, R, X; Px565: one R5G6B5 value), channel by channel;
//  - source readers (direct, direct with alpha, paletted, for each layout): where a
//    source pixel's colour, alpha and transparent-compare value come from;
//  - the classifier: which form a source pixel takes (skipped, whole copy, opaque form,
//    alpha form). It is the one place where families of draws differ in their rules;
//  - one kernel per blend mode (0, 1, 2, 3, 4, 10, 11) and layout, applying a form with or
//    without a blend graph and a bright colour;
//  - the exact helpers they share (weighted moves, the packed saturating add and the
//    packed clamped subtract with their guard bits).
// A draw's pixel loop is an instance of ScalarRow<...> (or of a driver's loop) over these
// policies, behind its vector form (see ZkMemImgBlit.h for the plain blit's walk and
// dispatch table, ZkMemImgKernelSimd.h for the vector forms). Each combination of mode, layout, source
// kind, blend graph, bright colour and transparent flag is its own instance, so nothing
// that is fixed for a call is tested per pixel.
// Arithmetic: every "wraps" is uint32_t arithmetic; the true value of each wrapped sum lies
// in [0, 2^32), so the wrapped result is exact. Pixels are loaded and stored with memcpy.
// Pure: no Windows header, no state.
#pragma once

#include <cstdint>
#include <cstring>

#include "ZkMemImg.h"

namespace MemImgKernel {

// -------------------------------------------------------------------------------------
// Per-call values
// -------------------------------------------------------------------------------------

// What a draw takes from the draw state and the tables once, before its loops.
struct Ctx {
  const int32_t* Sp;       // S[p], the scaled-value row of the blend parameter
  const int32_t* Dp;       // the centre (entry 255) of D[p], indexed by a signed difference
  const int32_t* Sb[3];    // S[b] of the bright colour's B, G and R bytes
  const uint8_t* G;        // blend-graph factor of each blend-graph byte
  uint32_t p;              // blend parameter, 0..255
  uint32_t key;            // the source's transparent colour (raw value or index)
  const uint8_t* palette;  // the source's palette, for paletted sources
};

// The form a source pixel takes. Copy stores the source pixel whole; Opaque and Alpha are
// each mode's per-channel rule without and with the source alpha as a factor.
enum class Form : uint8_t { Skip, Copy, Opaque, Alpha };

// Families of draws that share the kernels but choose forms by rules of their own: the
// plain blit, and the image draws (stretched, rotated, textured triangle).
enum class Family : uint8_t { PlainBlit, ImageDraw };

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store16(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

// -------------------------------------------------------------------------------------
// Exact helpers
// -------------------------------------------------------------------------------------

// d + floor((t - d) * w / 2^K) for channels d, t < 2^8 and a weight w < 2^K: the true sum
// (d << K) + (t - d) * w lies between d << K and t << K, so in [0, 2^32).
template <int K>
inline uint32_t WMove(uint32_t d, uint32_t t, uint32_t w) {
  return ((d << K) + (t - d) * w) >> K;
}

// d + trunc((t - d) * p / 255) through the centre of the signed-difference row D[p].
inline uint32_t TabMove(const int32_t* dp, uint32_t d, uint32_t t) {
  return static_cast<uint32_t>(static_cast<int32_t>(d) + dp[static_cast<int32_t>(t) - static_cast<int32_t>(d)]);
}

// Saturating add of B, G, R in one operation. G and R are added with their upper seven
// bits, their lowest bits ORed; the carry out of B sets the lowest bit of G, the carry out
// of G that of R, and the carry out of R lands in byte 3, which is 1 or 0 afterwards.
inline uint32_t PackedAdd32(uint32_t d, uint32_t t) {
  const uint32_t f = (t & 0xFEFEFFu) + (d & 0xFEFEFFu);
  const uint32_t c = f & 0x1010100u;
  return f | (c - (c >> 8)) | ((t | d) & 0x10100u);
}

// The 565 form: B whole, G with its upper five bits, R with its upper four bits. A
// saturating G becomes 62 unless one of its lowest-bit sources sets bit 0.
inline uint32_t PackedAdd565(uint32_t d, uint32_t t) {
  const uint32_t f = (t & 0xF7DEF7DFu) + (d & 0xF7DEF7DFu);
  const uint32_t c = f & 0x8210820u;
  return (f | (c - (c >> 5)) | ((t | d) & 0x8210820u)) & 0xFFFFu;
}

// Clamped subtract of B, G, R in one operation: bits 8, 16 and 24 guard the borrows. G and
// R are subtracted at seven bits, their lowest bit reporting that the channel below did not
// borrow; byte 3 becomes 0.
inline uint32_t PackedSub32(uint32_t d, uint32_t t) {
  const uint32_t r = (d | 0x1010100u) - (t & 0xFEFEFEFFu);
  const uint32_t f = r & 0x1010100u;
  return r & (f - (f >> 8));
}

// The 565 form: guards at bits 5, 11 and 16; the lowest bit of G always ends 0.
inline uint32_t PackedSub565(uint32_t d, uint32_t t) {
  const uint32_t r = (d | 0x8210820u) - (t & 0xF7DEF7DFu);
  const uint32_t f = r & 0x8210820u;
  return (r & (f - (f >> 5))) & 0xFFFFu;
}

// -------------------------------------------------------------------------------------
// Pixel layouts. Channel 0 is B, 1 is G, 2 is R, matching the bytes of the bright colour.
// -------------------------------------------------------------------------------------

struct Px32 {
  static constexpr int kBytes = 4;
  static constexpr int kDepth = 32;
  static constexpr int Width(int) { return 8; }
  static constexpr int Shift(int c) { return 8 * c; }
  static constexpr uint32_t Max(int) { return 255; }
  static uint32_t Load(const uint8_t* p) { return Load32(p); }
  static void Store(uint8_t* p, uint32_t v) { Store32(p, v); }
  static uint32_t Get(uint32_t v, int c) { return (v >> Shift(c)) & 0xFFu; }
  // The channels put back over `keep`, whose byte 3 stays.
  static uint32_t Put(uint32_t keep, uint32_t b, uint32_t g, uint32_t r) {
    return (keep & 0xFF000000u) | b | (g << 8) | (r << 16);
  }
  static uint32_t PackedAdd(uint32_t d, uint32_t t) { return PackedAdd32(d, t); }
  static uint32_t PackedSub(uint32_t d, uint32_t t) { return PackedSub32(d, t); }
};

struct Px565 {
  static constexpr int kBytes = 2;
  static constexpr int kDepth = 16;
  static constexpr int Width(int c) { return c == 1 ? 6 : 5; }
  static constexpr int Shift(int c) { return c == 0 ? 0 : c == 1 ? 5 : 11; }
  static constexpr uint32_t Max(int c) { return c == 1 ? 63u : 31u; }
  static uint32_t Load(const uint8_t* p) { return Load16(p); }
  static void Store(uint8_t* p, uint32_t v) { Store16(p, v); }
  static uint32_t Get(uint32_t v, int c) { return (v >> Shift(c)) & Max(c); }
  static uint32_t Put(uint32_t, uint32_t b, uint32_t g, uint32_t r) { return b | (g << 5) | (r << 11); }
  static uint32_t PackedAdd(uint32_t d, uint32_t t) { return PackedAdd565(d, t); }
  static uint32_t PackedSub(uint32_t d, uint32_t t) { return PackedSub565(d, t); }
};

// Applies f(channel, destination channel, source channel) to B, G and R.
template <class P, class F>
inline uint32_t EachChannel(uint32_t d, uint32_t s, F f) {
  const uint32_t b = f(0, P::Get(d, 0), P::Get(s, 0));
  const uint32_t g = f(1, P::Get(d, 1), P::Get(s, 1));
  const uint32_t r = f(2, P::Get(d, 2), P::Get(s, 2));
  return P::Put(d, b, g, r);
}

// A source channel scaled by the bright colour's byte for it, at the channel's own width.
template <bool BR>
inline uint32_t Bright(const Ctx& x, int c, uint32_t v) {
  if constexpr (BR) {
    return static_cast<uint32_t>(x.Sb[c][v]);
  } else {
    return v;
  }
}

// -------------------------------------------------------------------------------------
// Source readers. Color() is what the kernels read (for a 32-bit source all four bytes, so
// that the whole copy can store them; for a 16-bit source the R5G6B5 value); Key() is what
// the transparent colour is compared with; Alpha() the source alpha where there is one.
// -------------------------------------------------------------------------------------

template <class P, bool A, bool PAL>
struct Reader;

// 32-bit direct: bytes B, G, R, A. Compared whole, byte 3 included.
template <bool A>
struct Reader<Px32, A, false> {
  using Px = Px32;
  static constexpr int kStep = 4;
  static constexpr bool kAlpha = A;
  static constexpr bool kPaletted = false;
  static uint32_t Key(const uint8_t* s) { return Load32(s); }
  static uint32_t Color(const uint8_t* s, const Ctx&) { return Load32(s); }
  static uint32_t Alpha(const uint8_t* s) { return s[3]; }
};

// 16-bit direct: the R5G6B5 value, 2 bytes a pixel; with alpha 4 bytes, the alpha in byte 2.
template <bool A>
struct Reader<Px565, A, false> {
  using Px = Px565;
  static constexpr int kStep = A ? 4 : 2;
  static constexpr bool kAlpha = A;
  static constexpr bool kPaletted = false;
  static uint32_t Key(const uint8_t* s) { return Load16(s); }
  static uint32_t Color(const uint8_t* s, const Ctx&) { return Load16(s); }
  static uint32_t Alpha(const uint8_t* s) { return s[2]; }
};

// Paletted: one index byte; compared as the index, coloured through the source's palette
// (4-byte B, G, R, 0 entries or 2-byte R5G6B5 entries). Never drawn with alpha.
template <class P>
struct Reader<P, false, true> {
  using Px = P;
  static constexpr int kStep = 1;
  static constexpr bool kAlpha = false;
  static constexpr bool kPaletted = true;
  static uint32_t Key(const uint8_t* s) { return s[0]; }
  static uint32_t Color(const uint8_t* s, const Ctx& x) { return P::Load(x.palette + P::kBytes * s[0]); }
  static uint32_t Alpha(const uint8_t*) { return 255; }
};

// -------------------------------------------------------------------------------------
// The classifier
// -------------------------------------------------------------------------------------

// The form of one source pixel. Both families agree without alpha (direct or paletted):
// skipped when the transparent flag is set and the compare value equals the key; else the
// opaque form, which in mode 0 without blend graph and bright colour is the whole copy.
// With alpha they differ on purpose, and only here:
//  - the plain blit, flag set: a = 0 skipped in modes 0-3; a = 255 the opaque form; else
//    the alpha form. Modes 4, 10 and 11 give a = 0 the alpha form: in mode 4 that blackens
//    the pixel; in modes 10 and 11 it moves nothing, so those pass the pixel by;
//  - the plain blit, flag clear: the alpha form, except mode 0 without blend graph and
//    bright colour, which copies the pixel whole without looking at its alpha;
//  - the image draws, flag set: a = 0 skipped in every mode (multiply too); a = 255 the
//    opaque form; else the alpha form;
//  - the image draws, flag clear: the alpha form for every pixel, a = 0 and a = 255 too, so
//    that mode 0 moves 255/256 of the way even for an opaque pixel.
template <Family F, int M, class R, bool BG, bool BR, bool TR>
inline Form Classify(const uint8_t* s, const Ctx& x) {
  constexpr bool kCopies = M == 0 && !BG && !BR;
  if constexpr (!R::kAlpha) {
    if constexpr (TR) {
      if (R::Key(s) == x.key) return Form::Skip;
    }
    return kCopies ? Form::Copy : Form::Opaque;
  } else if constexpr (TR) {
    const uint32_t a = R::Alpha(s);
    if ((F == Family::ImageDraw || M != 4) && a == 0) return Form::Skip;
    if (a == 255) return kCopies ? Form::Copy : Form::Opaque;
    return Form::Alpha;
  } else if constexpr (F == Family::ImageDraw) {
    return Form::Alpha;
  } else {
    return kCopies ? Form::Copy : Form::Alpha;
  }
}

// -------------------------------------------------------------------------------------
// Kernels. Kernel<P, M>::Apply<BG, BR, FORM>(d, s, g, a, x) returns the new destination
// pixel for destination pixel d, source colour s (Reader::Color), blend-graph factor g and
// source alpha a. FORM is never Skip.
// -------------------------------------------------------------------------------------

template <class P, int M>
struct Kernel;

// The weighted move of modes 1, 10 and 11 toward a target t: by p (32-bit) or through
// D[p] (16-bit) in the opaque form without blend graph, else by p * g, p * a or
// p * g * a over 2^16, 2^16 or 2^24.
template <class P, bool BG, Form FORM>
inline uint32_t FadeMove(uint32_t d, uint32_t t, uint32_t g, uint32_t a, const Ctx& x) {
  if constexpr (FORM == Form::Opaque) {
    if constexpr (BG) {
      return WMove<16>(d, t, x.p * g);
    } else if constexpr (P::kDepth == 32) {
      return WMove<8>(d, t, x.p);
    } else {
      return TabMove(x.Dp, d, t);
    }
  } else if constexpr (BG) {
    return WMove<24>(d, t, x.p * g * a);
  } else {
    return WMove<16>(d, t, x.p * a);
  }
}

// Mode 0, no blending: a copy, or a move toward the source by g, a or g * a.
template <class P>
struct Kernel<P, 0> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    if constexpr (FORM == Form::Copy) {
      return P::kDepth == 16 ? (s & 0xFFFFu) : s;
    } else {
      return EachChannel<P>(d, s, [&](int c, uint32_t dc, uint32_t sc) -> uint32_t {
        const uint32_t t = Bright<BR>(x, c, sc);
        if constexpr (FORM == Form::Opaque && !BG) {
          return t;
        } else if constexpr (FORM == Form::Opaque) {
          return WMove<8>(dc, t, g);
        } else if constexpr (BG) {
          return WMove<16>(dc, t, g * a);
        } else {
          return WMove<8>(dc, t, a);
        }
      });
    }
  }
};

// Mode 1, alpha blending (p = 1..254; the frame sends 255 to mode 0 and draws nothing at 0).
template <class P>
struct Kernel<P, 1> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    return EachChannel<P>(d, s, [&](int c, uint32_t dc, uint32_t sc) -> uint32_t {
      return FadeMove<P, BG, FORM>(dc, Bright<BR>(x, c, sc), g, a, x);
    });
  }
};

// The amount that modes 2 and 3 add or subtract, per channel. 32-bit: one product shifted
// once, S[p] only without blend graph and alpha. 16-bit: alpha and blend-graph factor
// applied first by shifts, S[p] last; without a blend graph the alpha comes before the
// bright colour.
template <class P, bool BG, bool BR, Form FORM>
inline uint32_t AddSubTerm(int c, uint32_t sc, uint32_t g, uint32_t a, const Ctx& x) {
  if constexpr (P::kDepth == 32) {
    const uint32_t s = Bright<BR>(x, c, sc);
    if constexpr (FORM == Form::Opaque && !BG) {
      return static_cast<uint32_t>(x.Sp[s]);
    } else if constexpr (FORM == Form::Opaque) {
      return (s * g * x.p) >> 16;
    } else if constexpr (BG) {
      return (s * a * g * x.p) >> 24;
    } else {
      return (s * a * x.p) >> 16;
    }
  } else {
    if constexpr (FORM == Form::Opaque && !BG) {
      return static_cast<uint32_t>(x.Sp[Bright<BR>(x, c, sc)]);
    } else if constexpr (FORM == Form::Opaque) {
      return static_cast<uint32_t>(x.Sp[(Bright<BR>(x, c, sc) * g) >> 8]);
    } else if constexpr (BG) {
      return static_cast<uint32_t>(x.Sp[(Bright<BR>(x, c, sc) * a * g) >> 16]);
    } else {
      return static_cast<uint32_t>(x.Sp[Bright<BR>(x, c, (sc * a) >> 8)]);
    }
  }
}

template <class P, bool BG, bool BR, Form FORM>
inline uint32_t AddSubOperand(uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
  return P::Put(0, AddSubTerm<P, BG, BR, FORM>(0, P::Get(s, 0), g, a, x),
                AddSubTerm<P, BG, BR, FORM>(1, P::Get(s, 1), g, a, x),
                AddSubTerm<P, BG, BR, FORM>(2, P::Get(s, 2), g, a, x));
}

// Mode 2, addition.
template <class P>
struct Kernel<P, 2> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    return P::PackedAdd(d, AddSubOperand<P, BG, BR, FORM>(s, g, a, x));
  }
};

// Mode 3, subtraction.
template <class P>
struct Kernel<P, 3> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    return P::PackedSub(d, AddSubOperand<P, BG, BR, FORM>(s, g, a, x));
  }
};

// Mode 4, multiplication: (s' * d) >> w, the blend-graph factor and the alpha as further
// factors of 8 bits each. Products reach 255^4, within uint32_t.
template <class P>
struct Kernel<P, 4> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    return EachChannel<P>(d, s, [&](int c, uint32_t dc, uint32_t sc) -> uint32_t {
      const uint32_t t = Bright<BR>(x, c, sc);
      const int w = P::Width(c);
      if constexpr (FORM == Form::Opaque && !BG) {
        return (t * dc) >> w;
      } else if constexpr (FORM == Form::Opaque) {
        return (t * g * dc) >> (w + 8);
      } else if constexpr (BG) {
        return (t * g * a * dc) >> (w + 16);
      } else {
        return (t * a * dc) >> (w + 8);
      }
    });
  }
};

// Mode 10, toward the inverted source: the complement first, then the bright colour, then
// the moves of mode 1 (with no shortcut for p).
template <class P>
struct Kernel<P, 10> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    return EachChannel<P>(d, s, [&](int c, uint32_t dc, uint32_t sc) -> uint32_t {
      return FadeMove<P, BG, FORM>(dc, Bright<BR>(x, c, P::Max(c) - sc), g, a, x);
    });
  }
};

// Mode 11, faded multiplication: m = (s' * d) >> w, then the moves of mode 1 toward m. The
// 16-bit alpha form without blend graph and bright colour keeps five more bits of the green
// product: G' = dG + floor(((sG * dG >> 1) - 32 dG) * p * a / 2^21).
template <class P>
struct Kernel<P, 11> {
  template <bool BG, bool BR, Form FORM>
  static uint32_t Apply(uint32_t d, uint32_t s, uint32_t g, uint32_t a, const Ctx& x) {
    return EachChannel<P>(d, s, [&](int c, uint32_t dc, uint32_t sc) -> uint32_t {
      const uint32_t t = Bright<BR>(x, c, sc);
      if constexpr (P::kDepth == 16 && FORM == Form::Alpha && !BG && !BR) {
        // The true sum dG * 2^21 + (m5 - 32 dG) * p * a stays above 0 since p * a < 2^16.
        if (c == 1) return ((dc << 21) + (((t * dc) >> 1) - 32 * dc) * (x.p * a)) >> 21;
      }
      return FadeMove<P, BG, FORM>(dc, (t * dc) >> P::Width(c), g, a, x);
    });
  }
};

// -------------------------------------------------------------------------------------
// One row of pixels: the scalar form, behind any vector form of the same combination.
// -------------------------------------------------------------------------------------

// One source pixel s, already classified (never Skip), drawn onto the destination pixel d,
// with the blend-graph byte gb when there is a blend graph.
template <int M, class R, bool BG, bool BR>
inline void DrawPixel(uint8_t* d, const uint8_t* s, Form form, uint32_t gb, const Ctx& x) {
  using P = typename R::Px;
  using K = Kernel<P, M>;
  // The form a drawn pixel takes when it is not the alpha form.
  constexpr Form kSolid = M == 0 && !BG && !BR ? Form::Copy : Form::Opaque;
  const uint32_t gf = BG ? x.G[gb] : 0;
  uint32_t out;
  if constexpr (R::kAlpha) {
    if (form == Form::Alpha) {
      out = K::template Apply<BG, BR, Form::Alpha>(P::Load(d), R::Color(s, x), gf, R::Alpha(s), x);
    } else {
      out = K::template Apply<BG, BR, kSolid>(P::Load(d), R::Color(s, x), gf, 255, x);
    }
  } else {
    out = K::template Apply<BG, BR, kSolid>(P::Load(d), R::Color(s, x), gf, 255, x);
  }
  P::Store(d, out);
}

template <Family F, int M, class R, bool BG, bool BR, bool TR>
struct ScalarRow {
  using P = typename R::Px;
  // Draws n pixels from d, s and (with a blend graph) g, each advancing one pixel.
  static void Run(uint8_t* d, const uint8_t* s, const uint8_t* g, int32_t n, const Ctx& x) {
    for (int32_t i = 0; i < n; i++, d += P::kBytes, s += R::kStep) {
      const Form form = Classify<F, M, R, BG, BR, TR>(s, x);
      if (form == Form::Skip) continue;
      DrawPixel<M, R, BG, BR>(d, s, form, BG ? g[i] : 0, x);
    }
  }
};

// -------------------------------------------------------------------------------------
// One-colour shapes (filled box, circle, line, flat triangle). The colour, a raw pixel value
// of the destination's layout, is prepared once per call; every covered pixel then takes the
// opaque form of its mode's kernel without blend graph or bright colour, except that mode 0
// stores the colour whole (byte 3 included) and that modes 2, 3 and 10 take their per-call
// operand (the scaled amounts, the complement) once instead of per pixel.
// -------------------------------------------------------------------------------------

template <class P, int M>
struct ShapeOp {
  uint32_t c;  // mode 0: the colour; 2, 3: the amounts; 10: the complement; else the colour
  Ctx x;

  // `colour` prepared already (bright colour applied). x needs Sp and Dp and p.
  static ShapeOp Make(uint32_t colour, const Ctx& x) {
    ShapeOp op{colour, x};
    if constexpr (P::kDepth == 16) op.c &= 0xFFFFu;
    if constexpr (M == 2 || M == 3) {
      op.c = AddSubOperand<P, false, false, Form::Opaque>(op.c, 0, 255, x);
    } else if constexpr (M == 10) {
      // Every channel's complement; byte 3 plays no part in the move.
      op.c = P::kDepth == 16 ? (~op.c & 0xFFFFu) : (op.c ^ 0xFFFFFFu);
    }
    return op;
  }
  uint32_t operator()(uint32_t d) const {
    if constexpr (M == 0) {
      return c;
    } else if constexpr (M == 2) {
      return P::PackedAdd(d, c);
    } else if constexpr (M == 3) {
      return P::PackedSub(d, c);
    } else if constexpr (M == 10) {
      return Kernel<P, 1>::template Apply<false, false, Form::Opaque>(d, c, 0, 255, x);
    } else {
      return Kernel<P, M>::template Apply<false, false, Form::Opaque>(d, c, 0, 255, x);
    }
  }
};

}  // namespace MemImgKernel
