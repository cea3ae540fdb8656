// ZkFontWriter: the last step of a glyph's conversion: it stores a normalised glyph image in
// its cell of the font's memory sheet (software drawing) or texture sheet (hardware
// drawing), in the per-pixel form the text drawing and the cache texture expect. Edge
// types also grow an outline of `edgeSize` pixels around the glyph.
// Depends on ZkFont.h (the record) and ZkBaseImage (the texture sheet's format).
// The caller clips the glyph to its cell (ConvertGlyphToCache): nothing here checks bounds
// beyond the cell, which FontCellGlyphLimit sizes for the glyph, its edge and its border.
#include "ZkFont.h"

namespace {

// Ink images: kind 0 is 1 bit per pixel (most significant bit leftmost), kind 5 a byte.
inline bool InkAt(const uint8_t* row, int x, int kind) {
  return kind == FONT_IMAGE_1BIT ? ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0 : row[x] != 0;
}

// Half-widths, per row of the (2e + 1) x (2e + 1) square, of the disc masks of e = 2 to 4.
const int8_t kDisc2[5] = {1, 2, 2, 2, 1};
const int8_t kDisc3[7] = {0, 2, 2, 3, 2, 2, 0};
const int8_t kDisc4[9] = {2, 3, 4, 4, 4, 4, 4, 3, 2};

// Calls f(dx, dy) for every offset of the edge neighbourhood N(e). e = 1 is the four direct
// neighbours on a memory sheet and the eight surrounding pixels on a texture sheet; 2 to 4
// the disc masks (the pixel itself included); from 5 on the whole square.
template <typename F>
void ForEachNeighbour(int e, bool memory, F&& f) {
  if (e <= 0) return;
  if (e == 1) {
    for (int dy = -1; dy <= 1; dy++) {
      for (int dx = -1; dx <= 1; dx++) {
        if (dx == 0 && dy == 0) continue;
        if (memory && dx != 0 && dy != 0) continue;
        f(dx, dy);
      }
    }
    return;
  }
  const int8_t* disc = e == 2 ? kDisc2 : e == 3 ? kDisc3 : e == 4 ? kDisc4 : nullptr;
  for (int row = 0; row <= 2 * e; row++) {
    const int half = disc != nullptr ? disc[row] : e;
    for (int dx = -half; dx <= half; dx++) f(dx, row - e);
  }
}

// ---------------------------------------------------------------------------------------
// Memory sheet
// ---------------------------------------------------------------------------------------

int WriteMemoryPlain(FontRecord* font, int kind, const uint8_t* image, int pitch, int width, int height, int y0) {
  uint8_t* sheet = font->memSheet + static_cast<size_t>(y0) * font->memSheetPitch;
  const int sheetPitch = font->memSheetPitch;
  switch (font->fontType) {
    case FONT_TYPE_NORMAL:
      if (kind == FONT_IMAGE_1BIT) {
        const int bytes = (width + 7) / 8;
        for (int y = 0; y < height; y++) {
          for (int i = 0; i < bytes; i++) sheet[y * sheetPitch + i] = image[y * pitch + i];
        }
        return 0;
      }
      if (kind == FONT_IMAGE_INK_BYTE) {
        for (int y = 0; y < height; y++) {
          uint8_t* out = sheet + y * sheetPitch;
          const uint8_t* in = image + y * pitch;
          uint8_t bits = 0;
          int x = 0;
          for (; x < width; x++) {
            bits = static_cast<uint8_t>(bits << 1 | (in[x] != 0 ? 1 : 0));
            if ((x & 7) == 7) {
              out[x >> 3] = bits;
              bits = 0;
            }
          }
          if ((x & 7) != 0) out[x >> 3] = static_cast<uint8_t>(bits << (8 - (x & 7)));
        }
        return 0;
      }
      return -1;
    case FONT_TYPE_ANTIALIASING:
    case FONT_TYPE_ANTIALIASING_4X4:
    case FONT_TYPE_ANTIALIASING_8X8:
      if (kind != FONT_IMAGE_LEVEL16) return -1;
      for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
          const uint8_t v = image[y * pitch + x];
          if (v != 0) sheet[y * sheetPitch + x] = static_cast<uint8_t>(v - 1);
        }
      }
      return 0;
    default:
      return 0;
  }
}

int WriteMemoryEdge(FontRecord* font, int kind, const uint8_t* image, int pitch, int width, int height, int y0) {
  const int e = font->edgeSize;
  const int sheetPitch = font->memSheetPitch;
  uint8_t* origin = font->memSheet + static_cast<size_t>(y0 + e) * sheetPitch + e;
  switch (font->fontType) {
    case FONT_TYPE_EDGE:
      if (kind != FONT_IMAGE_1BIT && kind != FONT_IMAGE_INK_BYTE) return -1;
      for (int y = 0; y < height; y++) {
        const uint8_t* in = image + y * pitch;
        for (int x = 0; x < width; x++) {
          if (!InkAt(in, x, kind)) continue;
          uint8_t* p = origin + y * sheetPitch + x;
          *p = 1;
          ForEachNeighbour(e, true, [&](int dx, int dy) {
            uint8_t* q = p + dy * sheetPitch + dx;
            if (*q != 1) *q = 2;
          });
        }
      }
      return 0;
    case FONT_TYPE_ANTIALIASING_EDGE:
    case FONT_TYPE_ANTIALIASING_4X4_EDGE:
    case FONT_TYPE_ANTIALIASING_8X8_EDGE:
      if (kind != FONT_IMAGE_LEVEL16) return -1;
      for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
          const uint8_t v = image[y * pitch + x];
          if (v == 0) continue;
          const uint8_t u = static_cast<uint8_t>(v - 1);
          uint8_t* p = origin + y * sheetPitch + x;
          *p = static_cast<uint8_t>(*p | u);
          // The edge level is the largest glyph level around the pixel.
          ForEachNeighbour(e, true, [&](int dx, int dy) {
            uint8_t* q = p + dy * sheetPitch + dx;
            if ((*q >> 4) < u) *q = static_cast<uint8_t>((*q & 0x0F) | (u << 4));
          });
        }
      }
      return 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Texture sheet
// ---------------------------------------------------------------------------------------

// The channel layout of the sheet's format, for the formulas of the writers.
struct TexelLayout {
  int bytes;         // 2 or 4
  uint32_t allOnes;  // 0xFFFF or 0xFFFFFFFF
  uint32_t rgb;      // the R, G and B masks together
  uint32_t a;        // the alpha mask
  int shift[4];      // A, R, G, B
  int width[4];
};

TexelLayout MakeTexelLayout(const ColorFormat& f) {
  TexelLayout t;
  t.bytes = f.bytesPerPixel;
  t.allOnes = t.bytes >= 4 ? 0xFFFFFFFFu : 0xFFFFu;
  t.rgb = f.rMask | f.gMask | f.bMask;
  t.a = f.aMask;
  t.shift[0] = f.aShift;
  t.shift[1] = f.rShift;
  t.shift[2] = f.gShift;
  t.shift[3] = f.bShift;
  t.width[0] = f.aWidth;
  t.width[1] = f.rWidth;
  t.width[2] = f.gWidth;
  t.width[3] = f.bWidth;
  return t;
}

// v shifted left by n (right for a negative n), computed wide and cut to the pixel width,
// so that a shift out of the top falls off as it would in the pixel.
inline uint64_t ShiftBy(uint64_t v, int n) { return n >= 0 ? v << n : v >> -n; }

inline uint32_t Cut(const TexelLayout& t, uint64_t v) { return static_cast<uint32_t>(v) & t.allOnes; }

// The OR over A, R, G, B of v << (shift + width - top), for levels of `topBits` bits.
inline uint32_t AllChannels(const TexelLayout& t, uint32_t v, int topBits) {
  uint64_t out = 0;
  for (int c = 0; c < 4; c++) {
    if (t.width[c] == 0) continue;
    out |= ShiftBy(v, t.shift[c] + t.width[c] - topBits);
  }
  return Cut(t, out);
}

struct Texels {
  uint8_t* base;
  int pitch;
  int bytes;
  uint32_t Get(int x, int y) const {
    const uint8_t* p = base + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes;
    return bytes >= 4 ? *reinterpret_cast<const uint32_t*>(p) : *reinterpret_cast<const uint16_t*>(p);
  }
  void Set(int x, int y, uint32_t v) const {
    uint8_t* p = base + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes;
    if (bytes >= 4) {
      *reinterpret_cast<uint32_t*>(p) = v;
    } else {
      *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
    }
  }
};

// A plain glyph pixel of kind 6, 7 or 8 (v = its level).
uint32_t PlainLevelTexel(const TexelLayout& t, int kind, uint32_t v, bool grey) {
  const int sA = t.shift[0], wA = t.width[0];
  if (!grey) {
    switch (kind) {
      case FONT_IMAGE_LEVEL16:
        return v == 0 ? t.rgb : Cut(t, (ShiftBy(v, sA + wA - 4) - 1) | t.rgb);
      case FONT_IMAGE_LEVEL64:
        return v == 0 ? t.rgb : Cut(t, ShiftBy(v - 1, sA + wA - 6) | t.rgb);
      default:
        return Cut(t, ShiftBy(v, sA + wA - 8) | t.rgb);
    }
  }
  switch (kind) {
    case FONT_IMAGE_LEVEL16:
      return v == 16 ? t.allOnes : v == 0 ? 0 : AllChannels(t, v, 4);
    case FONT_IMAGE_LEVEL64:
      return v == 64 ? t.allOnes : v == 0 ? 0 : AllChannels(t, v, 6);
    default:
      return AllChannels(t, v, 8);
  }
}

int WriteTexturePlain(FontRecord* font, int kind, const uint8_t* image, int pitch, int width, int height, int x0,
                      int y0) {
  BaseImage& sheet = font->sheetImage;
  const TexelLayout t = MakeTexelLayout(sheet.format);
  const Texels texels = {static_cast<uint8_t*>(sheet.pixels), sheet.pitch, t.bytes};
  const bool grey = font->greyLevels != 0;
  const int gx = x0 + 1, gy = y0 + 1;
  switch (kind) {
    case FONT_IMAGE_1BIT:
    case FONT_IMAGE_INK_BYTE:
      for (int y = 0; y < height; y++) {
        const uint8_t* in = image + y * pitch;
        for (int x = 0; x < width; x++) {
          const bool ink = InkAt(in, x, kind);
          uint32_t v;
          if (grey) {
            v = ink ? (t.a | t.rgb) : 0;
          } else {
            v = ink ? (t.a | t.rgb) : t.rgb;
          }
          texels.Set(gx + x, gy + y, v);
        }
      }
      return 0;
    case FONT_IMAGE_LEVEL16:
    case FONT_IMAGE_LEVEL64:
    case FONT_IMAGE_LEVEL255:
      for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
          texels.Set(gx + x, gy + y, PlainLevelTexel(t, kind, image[y * pitch + x], grey));
        }
      }
      return 0;
    default:
      return -1;
  }
}

int WriteTextureEdge(FontRecord* font, int kind, const uint8_t* image, int pitch, int width, int height, int x0,
                     int y0) {
  if (kind != FONT_IMAGE_1BIT && kind != FONT_IMAGE_INK_BYTE && kind != FONT_IMAGE_LEVEL16 &&
      kind != FONT_IMAGE_LEVEL64 && kind != FONT_IMAGE_LEVEL255) {
    return -1;
  }
  BaseImage& sheet = font->sheetImage;
  const TexelLayout t = MakeTexelLayout(sheet.format);
  const Texels texels = {static_cast<uint8_t*>(sheet.pixels), sheet.pitch, t.bytes};
  const bool grey = font->greyLevels != 0;
  const int e = font->edgeSize;
  const int half = font->sheetWidth;
  const bool ink = kind == FONT_IMAGE_1BIT || kind == FONT_IMAGE_INK_BYTE;
  const uint32_t top = kind == FONT_IMAGE_LEVEL16 ? 16 : kind == FONT_IMAGE_LEVEL64 ? 64 : 255;
  const int shiftTop = kind == FONT_IMAGE_LEVEL16 ? 4 : kind == FONT_IMAGE_LEVEL64 ? 6 : 8;

  // 1. Spreading: raw levels in both halves, the edge building up like the coverage of
  // overlapping shapes.
  const int gx = x0 + 1 + e, gy = y0 + 1 + e;
  for (int y = 0; y < height; y++) {
    const uint8_t* in = image + y * pitch;
    for (int x = 0; x < width; x++) {
      uint32_t v;
      if (ink) {
        if (!InkAt(in, x, kind)) continue;
        v = 1;
      } else {
        v = in[x];
        if (v == 0) continue;
      }
      texels.Set(gx + x, gy + y, v);
      ForEachNeighbour(e, false, [&](int dx, int dy) {
        const int ex = gx + x + dx + half, ey = gy + y + dy;
        if (ink) {
          texels.Set(ex, ey, 1);
        } else {
          const uint32_t p = texels.Get(ex, ey);
          texels.Set(ex, ey, p + (((top - p) * v) >> shiftTop));
        }
      });
    }
  }

  // 2. Finishing: levels into pixels; where the glyph covers fully the edge half empties,
  // so the edge shows only outside the glyph.
  const int sA = t.shift[0], wA = t.width[0];
  const uint32_t alphaRgb = t.a | t.rgb;
  auto levelPixel = [&](uint32_t v) -> uint32_t {
    // One half's level when the glyph does not cover the pixel fully.
    switch (kind) {
      case FONT_IMAGE_LEVEL16:
        if (!grey) return v == 0 ? t.rgb : Cut(t, (ShiftBy(v, sA + wA - 4) - 1) | t.rgb);
        return v == 0 ? 0 : AllChannels(t, v, 4);
      case FONT_IMAGE_LEVEL64: {
        const uint32_t tv = v == 0 ? 0 : 4 * v - 1;
        if (!grey) return v == 0 ? t.rgb : Cut(t, ShiftBy(tv, sA) | t.rgb);
        return v == 0 ? 0 : AllChannels(t, tv, t.width[0]);
      }
      default:
        if (!grey) return Cut(t, ShiftBy(v, sA) | t.rgb);
        return AllChannels(t, v, t.width[0]);
    }
  };
  for (int y = 0; y < height + 2 * e; y++) {
    for (int x = 0; x < width + 2 * e; x++) {
      const int bx = x0 + 1 + x, by = y0 + 1 + y;
      const uint32_t b = texels.Get(bx, by);
      const uint32_t ev = texels.Get(bx + half, by);
      uint32_t outB, outE;
      if (ink) {
        if (b != 0) {
          outB = alphaRgb;
          outE = grey ? 0 : t.rgb;
        } else {
          outB = grey ? 0 : t.rgb;
          outE = ev != 0 ? alphaRgb : (grey ? 0 : t.rgb);
        }
      } else if (b == top && kind != FONT_IMAGE_LEVEL255) {
        if (kind == FONT_IMAGE_LEVEL16) {
          outB = grey ? t.allOnes : Cut(t, (ShiftBy(16, sA + wA - 4) - 1) | t.rgb);
        } else {
          outB = grey ? t.allOnes : alphaRgb;
        }
        outE = grey ? 0 : t.rgb;
      } else {
        outB = levelPixel(b);
        outE = grey && ev == top && kind != FONT_IMAGE_LEVEL255 ? t.allOnes : levelPixel(ev);
      }
      texels.Set(bx, by, outB);
      texels.Set(bx + half, by, outE);
    }
  }
  return 0;
}

}  // namespace

int FontCellGlyphLimit(const FontRecord* font) {
  const int e = FontTypeHasEdge(font->fontType) ? font->edgeSize : 0;
  // The texture keeps a one-pixel border on every side, which scaled drawing reads.
  const int border = font->usesTextureCache ? 2 : 0;
  const int limit = font->cellSize - border - 2 * e;
  return limit > 0 ? limit : 0;
}

int WriteGlyphToSheet(FontRecord* font, int kind, const uint8_t* image, int pitch, int width, int height, int x0,
                      int y0) {
  const bool edge = FontTypeHasEdge(font->fontType);
  if (!font->usesTextureCache) {
    return edge ? WriteMemoryEdge(font, kind, image, pitch, width, height, y0)
                : WriteMemoryPlain(font, kind, image, pitch, width, height, y0);
  }
  return edge ? WriteTextureEdge(font, kind, image, pitch, width, height, x0, y0)
              : WriteTexturePlain(font, kind, image, pitch, width, height, x0, y0);
}
