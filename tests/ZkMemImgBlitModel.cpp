// The reference model of the plain blit; see ZkMemImgBlitModel.h.
#include "ZkMemImgBlitModel.h"

namespace {

using i64 = int64_t;

// Division rounding toward minus infinity.
i64 FloorDiv(i64 a, i64 b) {
  i64 q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) q--;
  return q;
}
// Division rounding toward zero (C++'s own).
i64 TruncDiv(i64 a, i64 b) { return a / b; }
i64 Pow2(int k) { return i64(1) << k; }
i64 Min(i64 a, i64 b) { return a < b ? a : b; }
i64 Bit(bool b) { return b ? 1 : 0; }

// floor(i * r / 255): the scaled value.
i64 Scaled(i64 r, i64 i) { return FloorDiv(i * r, 255); }

enum Choice { kSkip, kCopy, kOpaque, kAlpha };

// Channel c (0 B, 1 G, 2 R) of a pixel at its own width.
int Width(int depth, int c) { return depth == 32 ? 8 : c == 1 ? 6 : 5; }
int Shift(int depth, int c) { return depth == 32 ? 8 * c : c == 0 ? 0 : c == 1 ? 5 : 11; }
i64 Max(int depth, int c) { return Pow2(Width(depth, c)) - 1; }
i64 Channel(int depth, uint32_t v, int c) { return (v >> Shift(depth, c)) & Max(depth, c); }
uint32_t Join(int depth, const i64 ch[3], uint32_t byte3) {
  uint32_t v = 0;
  for (int c = 0; c < 3; c++) v |= static_cast<uint32_t>(ch[c]) << Shift(depth, c);
  return depth == 32 ? v | (byte3 << 24) : v;
}

bool BrightSet(uint32_t bright) { return (bright & 0xFFFFFFu) != 0xFFFFFFu; }
i64 BrightByte(uint32_t bright, int c) { return (bright >> (8 * c)) & 0xFF; }

// Mode 1 with parameter 255 draws as mode 0.
int EffectiveMode(const BlitModelDraw& d) { return d.mode == 1 && d.p == 255 ? 0 : d.mode; }

// The case tree and the per-pixel choice.
Choice Choose(const BlitModelDraw& d, const BlitModelSource& s) {
  const int mode = EffectiveMode(d);
  const bool copyLeaf = mode == 0 && !d.graph && !BrightSet(d.bright);
  const bool withAlpha = d.alphaSource && !d.paletted;
  if (!withAlpha) {
    if (d.trans && s.compared == d.key) return kSkip;
    return copyLeaf ? kCopy : kOpaque;
  }
  if (d.trans) {
    const bool zeroSkips = mode == 0 || mode == 1 || mode == 2 || mode == 3;
    if (zeroSkips && s.alpha == 0) return kSkip;
    if (s.alpha == 255) return copyLeaf ? kCopy : kOpaque;
    return kAlpha;
  }
  if (copyLeaf) return kCopy;
  return kAlpha;
}

// d + floor((t - d) * f / 2^k).
i64 ShiftMove(i64 d, i64 t, i64 f, int k) { return d + FloorDiv((t - d) * f, Pow2(k)); }

// Modes 1, 10 and 11 move a channel toward a target by these rules.
i64 FadeToward(const BlitModelDraw& d, bool alphaForm, i64 dc, i64 t, i64 g, i64 a) {
  const i64 p = d.p;
  if (!alphaForm && !d.graph) {
    if (d.depth == 32) return ShiftMove(dc, t, p, 8);
    return dc + TruncDiv((t - dc) * p, 255);
  }
  if (!alphaForm) return ShiftMove(dc, t, p * g, 16);
  if (!d.graph) return ShiftMove(dc, t, p * a, 16);
  return ShiftMove(dc, t, p * g * a, 24);
}

// The amount that modes 2 and 3 add or subtract.
i64 Term(const BlitModelDraw& d, bool alphaForm, int c, i64 sc, i64 g, i64 a) {
  const i64 p = d.p;
  const bool br = BrightSet(d.bright);
  const i64 b = BrightByte(d.bright, c);
  const i64 sb = br ? Scaled(b, sc) : sc;
  if (d.depth == 32) {
    if (!alphaForm && !d.graph) return Scaled(p, sb);
    if (!alphaForm) return FloorDiv(sb * g * p, Pow2(16));
    if (!d.graph) return FloorDiv(sb * a * p, Pow2(16));
    return FloorDiv(sb * a * g * p, Pow2(24));
  }
  if (!alphaForm && !d.graph) return Scaled(p, sb);
  if (!alphaForm) return Scaled(p, FloorDiv(sb * g, Pow2(8)));
  if (d.graph) return Scaled(p, FloorDiv(sb * a * g, Pow2(16)));
  // Without a blend graph the alpha comes before the bright colour.
  const i64 weighted = FloorDiv(sc * a, Pow2(8));
  return Scaled(p, br ? Scaled(b, weighted) : weighted);
}

// Saturating add, channel by channel, with the low bits of G and R ORed.
uint32_t AddRule(int depth, uint32_t dest, const i64 t[3]) {
  i64 dc[3], out[3];
  for (int c = 0; c < 3; c++) dc[c] = Channel(depth, dest, c);
  const i64 maxB = Max(depth, 0);
  const i64 sumB = dc[0] + t[0];
  out[0] = Min(sumB, maxB);
  const bool carryB = sumB > maxB;
  if (depth == 32) {
    const i64 hG = (dc[1] & 0xFE) + (t[1] & 0xFE);
    const i64 hR = (dc[2] & 0xFE) + (t[2] & 0xFE);
    out[1] = hG >= 256 ? 255 : hG | (dc[1] & 1) | (t[1] & 1) | Bit(carryB);
    out[2] = hR >= 256 ? 255 : hR | (dc[2] & 1) | (t[2] & 1) | Bit(hG >= 256);
    return Join(32, out, hR >= 256 ? 1 : 0);
  }
  const i64 hG = (dc[1] & 0x3E) + (t[1] & 0x3E);
  const i64 hR = (dc[2] & 0x1E) + (t[2] & 0x1E);
  out[1] = (hG < 64 ? hG : 62) | (dc[1] & 1) | (t[1] & 1) | Bit(carryB);
  out[2] = hR >= 32 ? 31 : hR | (dc[2] & 1) | (t[2] & 1) | Bit(hG >= 64);
  return Join(16, out, 0);
}

// Clamped subtract, channel by channel: G and R at one bit less, their lowest bit telling
// that the channel below did not go under 0 (G of a 16-bit pixel always ends even).
uint32_t SubRule(int depth, uint32_t dest, const i64 t[3]) {
  i64 dc[3], out[3];
  for (int c = 0; c < 3; c++) dc[c] = Channel(depth, dest, c);
  const bool okB = dc[0] >= t[0];
  const bool okG = (dc[1] >> 1) >= (t[1] >> 1);
  const bool okR = (dc[2] >> 1) >= (t[2] >> 1);
  out[0] = okB ? dc[0] - t[0] : 0;
  if (depth == 32) {
    out[1] = okG ? 2 * ((dc[1] >> 1) - (t[1] >> 1)) + Bit(okB) : 0;
  } else {
    out[1] = okG ? 2 * ((dc[1] >> 1) - (t[1] >> 1)) : 0;
  }
  out[2] = okR ? 2 * ((dc[2] >> 1) - (t[2] >> 1)) + Bit(okG) : 0;
  return Join(depth, out, 0);
}

}  // namespace

bool BlitModelDraws(const BlitModelDraw& d) {
  const int m = d.mode;
  if (!(m == 0 || m == 1 || m == 2 || m == 3 || m == 4 || m == 10 || m == 11)) return false;
  if ((m == 1 || m == 2) && d.p == 0) return false;
  if (m == 3 && d.p == 0 && !d.paletted) return false;
  return true;
}

uint32_t BlitModelPixel(const BlitModelDraw& d, const BlitModelSource& s, uint32_t dest) {
  if (!BlitModelDraws(d)) return dest;
  const Choice choice = Choose(d, s);
  if (choice == kSkip) return dest;
  const int depth = d.depth;
  if (choice == kCopy) return depth == 32 ? s.colour : (s.colour & 0xFFFF);

  const int mode = EffectiveMode(d);
  const bool alphaForm = choice == kAlpha;
  const bool br = BrightSet(d.bright);
  const i64 g = s.g;
  const i64 a = s.alpha;
  const uint32_t byte3 = dest >> 24;
  i64 sc[3], dc[3], out[3];
  for (int c = 0; c < 3; c++) {
    sc[c] = Channel(depth, s.colour, c);
    dc[c] = Channel(depth, dest, c);
  }

  if (mode == 2 || mode == 3) {
    i64 t[3];
    for (int c = 0; c < 3; c++) t[c] = Term(d, alphaForm, c, sc[c], g, a);
    return mode == 2 ? AddRule(depth, dest, t) : SubRule(depth, dest, t);
  }

  for (int c = 0; c < 3; c++) {
    const int w = Width(depth, c);
    const i64 b = BrightByte(d.bright, c);
    const i64 sb = br ? Scaled(b, sc[c]) : sc[c];  // s'
    switch (mode) {
      case 0:
        if (!alphaForm && !d.graph) {
          out[c] = sb;
        } else if (!alphaForm) {
          out[c] = ShiftMove(dc[c], sb, g, 8);
        } else if (!d.graph) {
          out[c] = ShiftMove(dc[c], sb, a, 8);
        } else {
          out[c] = ShiftMove(dc[c], sb, g * a, 16);
        }
        break;
      case 1:
        out[c] = FadeToward(d, alphaForm, dc[c], sb, g, a);
        break;
      case 4:
        if (!alphaForm && !d.graph) {
          out[c] = FloorDiv(sb * dc[c], Pow2(w));
        } else if (!alphaForm) {
          out[c] = FloorDiv(sb * g * dc[c], Pow2(w + 8));
        } else if (!d.graph) {
          out[c] = FloorDiv(sb * a * dc[c], Pow2(w + 8));
        } else {
          out[c] = FloorDiv(sb * g * a * dc[c], Pow2(w + 16));
        }
        break;
      case 10: {
        // The complement first, the bright colour second.
        const i64 t = Max(depth, c) - sc[c];
        out[c] = FadeToward(d, alphaForm, dc[c], br ? Scaled(b, t) : t, g, a);
        break;
      }
      case 11: {
        const i64 m = FloorDiv(sb * dc[c], Pow2(w));
        if (depth == 16 && !alphaForm && !d.graph) {
          // The table fade rounds its step toward d.
          out[c] = dc[c] - FloorDiv(d.p * (dc[c] - m), 255);
        } else if (depth == 16 && alphaForm && !d.graph && !br && c == 1) {
          // Green keeps five more bits of the product.
          const i64 m5 = FloorDiv(sc[1] * dc[1], 2);
          out[c] = dc[1] + FloorDiv((m5 - 32 * dc[1]) * d.p * a, Pow2(21));
        } else {
          out[c] = FadeToward(d, alphaForm, dc[c], m, g, a);
        }
        break;
      }
      default:
        return dest;
    }
  }
  return Join(depth, out, byte3);
}
