// ZkColorConvertRoutes: the routes of ConvertPixelRect that are not format pairs: copies
// between equal formats, the 4-bit destination, the palette routes, the alpha key between
// equal colour layouts, the per-channel 8-bit routes and the keyed XRGB8-to-ARGB8 copy.
// Each runs only under the conditions ColorConvert_ChooseRoute checked.
#include "ZkColorConvertInternal.h"

namespace {

const uint8_t* SrcStart(const ConvertCall& c, int bpp) {
  return c.src + ptrdiff_t(c.top) * c.srcPitch + ptrdiff_t(c.left) * bpp;
}

uint8_t* DestStart(const ConvertCall& c, int bpp) { return c.dest + ptrdiff_t(c.y) * c.destPitch + ptrdiff_t(c.x) * bpp; }

// Copies rows of whole pixels, in reverse order with mirrorX.
void CopyPixels(const ConvertCall& c, int bpp) {
  const uint8_t* s = SrcStart(c, bpp);
  uint8_t* d = DestStart(c, bpp);
  const size_t rowBytes = size_t(c.w) * size_t(bpp);
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    if (!c.mirrorX) {
      std::memmove(d, s, rowBytes);
      continue;
    }
    for (int i = 0; i < c.w; i++) std::memcpy(d + ptrdiff_t(c.w - 1 - i) * bpp, s + ptrdiff_t(i) * bpp, size_t(bpp));
  }
}

// Widens a channel narrower than 8 bits (or narrows a wider one) to 0..255 for the
// palette search, which compares with the palette's bytes.
int ChannelTo255(uint32_t pixel, uint32_t mask, int shift, int width) {
  if (width == 0) return 0;
  const uint32_t v = (pixel & mask) >> shift;
  if (width == 8) return int(v);
  const uint32_t max = mask >> shift;
  return max ? int(uint64_t(v) * 255 / max) : 0;
}

}  // namespace

int ColorConvert_SameFormatCopy(const ConvertCall& c) {
  CopyPixels(c, c.srcFormat->bytesPerPixel);
  return 0;
}

int ColorConvert_To4Bit(const ConvertCall& c) {
  if (c.srcFormat->bitDepth != 8 || (c.x & 1) != 0) return -1;
  const uint8_t* s = SrcStart(c, 1);
  uint8_t* d = c.dest + ptrdiff_t(c.y) * c.destPitch + c.x / 2;
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    int i = 0;
    for (; i + 1 < c.w; i += 2) d[i / 2] = uint8_t((s[i + 1] << 4) | s[i]);
    if (i < c.w) d[i / 2] = s[i];
  }
  return 0;
}

int ColorConvert_PaletteRemap(const ConvertCall& c) {
  // Each source index maps to the destination entry nearest to its colour; the 256 answers
  // are found on first use.
  uint8_t map[256];
  bool known[256] = {};
  const uint8_t* s = SrcStart(c, 1);
  uint8_t* d = DestStart(c, 1);
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    for (int i = 0; i < c.w; i++) {
      const uint8_t index = s[i];
      if (!known[index]) {
        const PaletteEntry& e = c.srcFormat->palette[index];
        map[index] = uint8_t(MakeColorCodeForFormat(c.destFormat, e.r, e.g, e.b, 0));
        known[index] = true;
      }
      d[i] = map[index];
    }
  }
  return 0;
}

int ColorConvert_IndexCopy(const ConvertCall& c) {
  const uint8_t* s = SrcStart(c, 1);
  uint8_t* d = DestStart(c, 1);
  int highest = 0;
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    std::memmove(d, s, size_t(c.w));
    for (int i = 0; i < c.w; i++) {
      if (s[i] > highest) highest = s[i];
    }
  }
  return highest;
}

int ColorConvert_NearestColour(const ConvertCall& c) {
  const ColorFormat* f = c.srcFormat;
  const int bpp = f->bitDepth / 8;
  const uint8_t* s = SrcStart(c, bpp);
  uint8_t* dRow = DestStart(c, 1);
  bool haveLast = false;
  uint32_t lastPixel = 0;
  uint8_t lastIndex = 0;
  for (int y = 0; y < c.h; y++, s += c.srcPitch, dRow += c.destPitch) {
    for (int i = 0; i < c.w; i++) {
      const uint32_t p = ColorConvert_LoadLE(s + ptrdiff_t(i) * bpp, bpp);
      // Runs of one colour are common; the search is a 256-entry scan.
      if (!haveLast || p != lastPixel) {
        lastIndex = uint8_t(MakeColorCodeForFormat(
            c.destFormat, ChannelTo255(p, f->rMask, f->rShift, f->rWidth), ChannelTo255(p, f->gMask, f->gShift, f->gWidth),
            ChannelTo255(p, f->bMask, f->bShift, f->bWidth), ChannelTo255(p, f->aMask, f->aShift, f->aWidth)));
        lastPixel = p;
        haveLast = true;
      }
      dRow[c.mirrorX ? c.w - 1 - i : i] = lastIndex;
    }
  }
  return 0;
}

int ColorConvert_SameLayoutCopy(const ConvertCall& c) {
  const int bpp = c.srcFormat->bytesPerPixel;
  if (!c.skipKey || bpp < 1 || bpp > 4) {
    CopyPixels(c, bpp);
    return 0;
  }
  const uint32_t key = bpp == 4 ? c.transColor : c.transColor & ((uint32_t(1) << (8 * bpp)) - 1);
  const uint8_t* s = SrcStart(c, bpp);
  uint8_t* d = DestStart(c, bpp);
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    for (int i = 0; i < c.w; i++) {
      const uint32_t p = ColorConvert_LoadLE(s + ptrdiff_t(i) * bpp, bpp);
      if (p != key) ColorConvert_StoreLE(d + ptrdiff_t(i) * bpp, bpp, p);
    }
  }
  return 0;
}

int ColorConvert_SameLayoutAlphaKey(const ConvertCall& c) {
  const ColorFormat* f = c.destFormat;
  const int bpp = f->bitDepth / 8;
  const uint32_t colourMask = f->rMask | f->gMask | f->bMask;
  const uint32_t k = MakeColorCodeForFormat(f, int((c.transColor >> 16) & 0xFF), int((c.transColor >> 8) & 0xFF),
                                            int(c.transColor & 0xFF), 255) &
                     colourMask;
  const uint8_t* s = SrcStart(c, bpp);
  uint8_t* dRow = DestStart(c, bpp);
  for (int y = 0; y < c.h; y++, s += c.srcPitch, dRow += c.destPitch) {
    for (int i = 0; i < c.w; i++) {
      uint32_t p = ColorConvert_LoadLE(s + ptrdiff_t(i) * bpp, bpp);
      // A 32-bit pixel has its bits outside the colour set first, as the general rule's
      // unused bits read 1.
      if (bpp == 4) p |= ~colourMask;
      p = (p & colourMask) == k ? p & ~f->aMask : p | f->aMask;
      ColorConvert_StoreLE(dRow + ptrdiff_t(c.mirrorX ? c.w - 1 - i : i) * bpp, bpp, p);
    }
  }
  return 0;
}

namespace {
bool IsChannel8(const ColorFormat* f, int channels) {
  return f->channelCount == channels && f->bitsPerChannel == 8 && f->floatFlag == 0 &&
         f->bytesPerPixel == channels;
}

// 32-bit with the colour masks of XRGB8 or of XBGR8, any alpha mask.
bool IsGrey32Target(const ColorFormat* f) {
  if (f->channelCount != 0 || f->bitDepth != 32 || f->bytesPerPixel != 4 || f->gMask != 0x0000FF00u) return false;
  return (f->rMask == 0x00FF0000u && f->bMask == 0x000000FFu) || (f->rMask == 0x000000FFu && f->bMask == 0x00FF0000u);
}
}  // namespace

bool ColorConvert_HasChannel8Route(const ColorFormat* src, const ColorFormat* dest) {
  if (IsChannel8(src, 1)) return IsChannel8(dest, 1) || IsChannel8(dest, 2) || IsGrey32Target(dest);
  if (IsChannel8(src, 2)) return IsChannel8(dest, 2) || IsGrey32Target(dest);
  return false;
}

int ColorConvert_Channel8(const ConvertCall& c) {
  const int sc = c.srcFormat->channelCount;
  const int dbpp = c.destFormat->bytesPerPixel;
  const uint8_t* s = SrcStart(c, sc);
  uint8_t* d = DestStart(c, dbpp);
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    for (int i = 0; i < c.w; i++) {
      const uint8_t c0 = s[i * sc];
      const uint8_t c1 = sc == 2 ? s[i * sc + 1] : c0;
      uint8_t* o = d + ptrdiff_t(i) * dbpp;
      o[0] = c0;
      if (dbpp >= 2) o[1] = c1;
      if (dbpp == 4) {
        o[2] = c0;
        o[3] = c1;
      }
    }
  }
  return 0;
}

int ColorConvert_KeyedCopy(const ConvertCall& c) {
  const uint8_t* s = SrcStart(c, 4);
  uint8_t* d = DestStart(c, 4);
  const uint32_t key = c.transColor & 0xFFFFFFu;
  for (int y = 0; y < c.h; y++, s += c.srcPitch, d += c.destPitch) {
    for (int i = 0; i < c.w; i++) {
      const uint32_t p = ColorConvert_LoadLE(s + 4 * i, 4);
      if ((p & 0xFFFFFFu) != key) ColorConvert_StoreLE(d + 4 * i, 4, p | 0xFF000000u);
    }
  }
  return 0;
}
