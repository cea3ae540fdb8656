// ZkColorConvert: ConvertPixelRect's entry, its route choice and the general rule that
// every conversion follows unless a dedicated route (ZkColorConvertRoutes.cpp,
// ZkColorConvertPairs.cpp) takes it. The general rule is also the reference the dedicated
// routes are tested against. See ZkColorConvert.h.
#include "ZkColorConvert.h"

#include "ZkColorConvertInternal.h"

// A 4 by 4 threshold grid stored row by row, with each value from 0 to 15 held once. DitherGain
// indexes it through (y & 3) * 4 + (x & 3), and SetupDither scales it to the number of dropped
// bits.
const uint8_t OrderedDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

namespace {

// Takes the place of a null alpha format, so that the general rule can describe its channels and
// read its pixel size without a null test. Its zero pixel size also makes the alpha column step
// zero.
const ColorFormat kZeroFormat = {};

bool SameMasks(const ColorFormat* a, const ColorFormat* b) {
  return a->rMask == b->rMask && a->gMask == b->gMask && a->bMask == b->bMask && a->aMask == b->aMask;
}

bool IsMaskDepth(int depth) { return depth == 16 || depth == 24 || depth == 32; }

}  // namespace

// Returns the index in kPixelLayouts that the format matches exactly, or kLayoutNone. ChooseRoute
// looks up pair kernels by this index, so a near match must not pass.
int ColorConvert_LayoutOf(const ColorFormat* f) {
  if (f->kind != kColorKindPlain || f->channelCount != 0) return kLayoutNone;
  for (int i = 0; i < kPixelLayoutCount; i++) {
    const PixelLayoutDesc& d = kPixelLayouts[i];
    if (f->bitDepth != d.bitDepth || f->bytesPerPixel != d.bitDepth / 8) continue;
    if (f->rMask != d.r || f->gMask != d.g || f->bMask != d.b || f->aMask != d.a) continue;
    if (d.bitDepth == 16 || d.bitDepth == 32) {
      const uint32_t depthBits = d.bitDepth == 32 ? 0xFFFFFFFFu : 0xFFFFu;
      // The general rule ORs the unused mask into 16-bit and 32-bit pixels, so the mask is part of
      // the layout. A 32-bit format with only three 8-bit colour fields in the low 24 bits must
      // have 0xFF000000 here. The depth is tested because 24-bit pixels are stored without that
      // mask.
      if (f->unusedMask != (depthBits & ~(d.r | d.g | d.b | d.a))) return kLayoutNone;
    }
    return i;
  }
  return kLayoutNone;
}

// Turns an RGB key (red in bits 16-23, blue in the low byte) into channel values at the source's
// own precision. The general rule can then compare them with the unscaled fields of each pixel.
void ColorConvert_KeyChannels(const ColorFormat* src, uint32_t transColor, uint32_t out[3]) {
  const int kr = int((transColor >> 16) & 0xFF), kg = int((transColor >> 8) & 0xFF), kb = int(transColor & 0xFF);
  const uint32_t packed = MakeColorCodeForFormat(src, kr, kg, kb, 255);
  if (src->bitDepth == 8) {
    // For a palette source the packed key is an index. Its entry's colour is returned instead, so
    // every index that has the same colour matches the key.
    const PaletteEntry& e = src->palette[packed & 0xFF];
    out[0] = e.r;
    out[1] = e.g;
    out[2] = e.b;
    return;
  }
  out[0] = (packed & src->rMask) >> src->rShift;
  out[1] = (packed & src->gMask) >> src->gShift;
  out[2] = (packed & src->bMask) >> src->bShift;
}

void ColorConvert_Prepare(ConvertCall* c, void* destPixels, int32_t destPitch, const ColorFormat* destFormat,
                          const void* srcPixels, int32_t srcPitch, const ColorFormat* srcFormat,
                          const void* alphaPixels, int32_t alphaPitch, const ColorFormat* alphaFormat,
                          ImagePoint destPoint, ImageRect srcRect, int mirrorX, int transColorToAlpha,
                          uint32_t transColor, int ditherMode, int clearColorChannels, int redToAlpha,
                          int skipTransColor, int remapPalette) {
  c->dest = static_cast<uint8_t*>(destPixels);
  c->destPitch = destPitch;
  c->destFormat = destFormat;
  c->src = static_cast<const uint8_t*>(srcPixels);
  c->srcPitch = srcPitch;
  c->srcFormat = srcFormat;
  c->alpha = static_cast<const uint8_t*>(alphaPixels);
  c->alphaPitch = alphaPitch;
  c->alphaFormat = alphaFormat ? alphaFormat : &kZeroFormat;
  c->x = destPoint.x;
  c->y = destPoint.y;
  c->left = srcRect.left;
  c->top = srcRect.top;
  // The 64-bit subtraction cannot overflow for far apart edges. An inverted rectangle such as left
  // 10, right 4 gives -6, is stored as 0, and ChooseRoute then picks kRouteEmpty.
  const int64_t w = int64_t(srcRect.right) - srcRect.left;
  const int64_t h = int64_t(srcRect.bottom) - srcRect.top;
  c->w = w > 0 ? int32_t(w) : 0;
  c->h = h > 0 ? int32_t(h) : 0;
  c->mirrorX = mirrorX;
  c->transColorToAlpha = transColorToAlpha;
  c->transColor = transColor;
  c->ditherMode = ditherMode;
  c->clearColorChannels = clearColorChannels;
  c->redToAlpha = redToAlpha;
  c->skipTransColor = skipTransColor;
  c->remapPalette = remapPalette;
  c->destHasAlpha = destFormat->aWidth != 0;
  c->alphaAvailable = c->destHasAlpha && (alphaPixels != nullptr || srcFormat->aWidth != 0);
  // The source's own alpha has precedence: an alpha image counts only when the source format has
  // no alpha field and the destination has one.
  c->alphaImageInUse = c->destHasAlpha && alphaPixels != nullptr && srcFormat->aWidth == 0;
  // The key makes alpha only as the last resort: the destination must have alpha, neither the
  // source nor an alpha image may supply it, and redToAlpha must be off. Reads the two flags set
  // above, so the order of these lines matters.
  c->keyToAlpha = transColorToAlpha && !c->alphaAvailable && c->destHasAlpha && !redToAlpha;
  // Mirroring switches key skipping off, so a mirrored call writes the key-coloured pixels too.
  c->skipKey = skipTransColor && !mirrorX;
}

// The first matching test wins, so the order is part of the rule: later tests rely on earlier ones
// having taken their cases. Reads the flags that Prepare derived, and touches no pixels.
ConvertRoute ColorConvert_ChooseRoute(const ConvertCall& c) {
  const ColorFormat* src = c.srcFormat;
  const ColorFormat* dst = c.destFormat;
  if (c.w <= 0 || c.h <= 0) return kRouteEmpty;

  // Wide formats must leave here, because the tests below compare bit depths and masks, which do
  // not describe float or 16-bit channels.
  if (ColorConvert_IsWideChannelFormat(src) || ColorConvert_IsWideChannelFormat(dst)) {
    const bool sameKind = src->floatFlag == dst->floatFlag && src->bitsPerChannel == dst->bitsPerChannel &&
                          src->channelCount == dst->channelCount && src->bytesPerPixel == dst->bytesPerPixel;
    if (sameKind && !c.keyToAlpha && !c.alphaImageInUse && !c.clearColorChannels && !c.redToAlpha) {
      return kRouteSameFormatCopy;
    }
    return kRouteGeneral;
  }

  if (dst->bitDepth == 4) return kRouteTo4Bit;

  // Must come before the index copy, which would accept the same call and keep the indexes
  // although they stand for other colours in the destination palette. With equal palettes the call
  // goes on to the tests below.
  if (c.remapPalette && src->bitDepth == 8 && dst->bitDepth == 8 && !c.mirrorX &&
      std::memcmp(src->palette, dst->palette, sizeof(src->palette)) != 0) {
    return kRoutePaletteRemap;
  }

  // An 8-bit source that needs skipping, mirroring, clearing or redToAlpha falls through to the
  // later tests, as does a 16-, 24- or 32-bit source with redToAlpha. Sources of other depths end
  // here with nothing written.
  if (dst->bitDepth == 8) {
    if (src->bitDepth == 8 && !c.clearColorChannels && !c.skipKey && !c.redToAlpha && !c.mirrorX) {
      return kRouteIndexCopy;
    }
    if (IsMaskDepth(src->bitDepth) && !c.redToAlpha) return kRouteNearestColour;
    if (src->bitDepth != 8 && !IsMaskDepth(src->bitDepth)) return kRouteNothing;
  }

  // Neither skipKey, mirrorX nor the dither mode is tested, so calls that set them can take this
  // route as well. Dithering has no part in it, since equal layouts narrow no channel.
  if (!c.keyToAlpha && !c.alphaImageInUse && !c.clearColorChannels && !c.redToAlpha && src->channelCount == 0 &&
      dst->channelCount == 0 && src->bitDepth == dst->bitDepth && SameMasks(src, dst)) {
    return kRouteSameLayoutCopy;
  }

  if (!c.skipKey) {
    // Only the colour masks are compared: keyToAlpha implies a source without alpha and a
    // destination with it, so the alpha masks are expected to differ.
    if (c.keyToAlpha && !c.clearColorChannels && !c.redToAlpha && src->bitDepth == dst->bitDepth &&
        IsMaskDepth(dst->bitDepth) && src->rMask == dst->rMask && src->gMask == dst->gMask &&
        src->bMask == dst->bMask) {
      return kRouteSameLayoutAlphaKey;
    }
    // Dithering, clearing, redToAlpha, mirroring or merely passing an alpha image, even one that
    // is not in use, sends the call past both fast routes to the general rule.
    if (c.ditherMode == 0 && !c.clearColorChannels && !c.redToAlpha && !c.mirrorX && c.alpha == nullptr) {
      if (!c.keyToAlpha && ColorConvert_HasChannel8Route(src, dst)) return kRouteChannel8;
      if (ColorConvert_FindPairKernel(ColorConvert_LayoutOf(src), ColorConvert_LayoutOf(dst), c.keyToAlpha)) {
        return kRoutePair;
      }
    }
  } else if (ColorConvert_LayoutOf(src) == kLayoutXRGB8 && ColorConvert_LayoutOf(dst) == kLayoutARGB8 &&
             !c.clearColorChannels && !c.alphaImageInUse && !c.alphaAvailable && !c.redToAlpha && !c.keyToAlpha &&
             !c.mirrorX) {
    // Besides the copies chosen further up, this is the one dedicated route for key skipping.
    // Other layouts with skipKey go to the general rule.
    return kRouteKeyedCopy;
  }
  return kRouteGeneral;
}

// An empty rectangle gives -1, while kRouteNothing gives 0 without writing. A route added to the
// enum but not to this switch ends in the general rule.
int ColorConvert_RunRoute(const ConvertCall& c, ConvertRoute route) {
  switch (route) {
    case kRouteEmpty:
      return -1;
    case kRouteSameFormatCopy:
      return ColorConvert_SameFormatCopy(c);
    case kRouteTo4Bit:
      return ColorConvert_To4Bit(c);
    case kRoutePaletteRemap:
      return ColorConvert_PaletteRemap(c);
    case kRouteIndexCopy:
      return ColorConvert_IndexCopy(c);
    case kRouteNearestColour:
      return ColorConvert_NearestColour(c);
    case kRouteNothing:
      return 0;
    case kRouteSameLayoutCopy:
      return ColorConvert_SameLayoutCopy(c);
    case kRouteSameLayoutAlphaKey:
      return ColorConvert_SameLayoutAlphaKey(c);
    case kRouteChannel8:
      return ColorConvert_Channel8(c);
    case kRoutePair:
      return ColorConvert_Pair(c);
    case kRouteKeyedCopy:
      return ColorConvert_KeyedCopy(c);
    case kRouteGeneral:
      break;
  }
  return ColorConvert_General(c);
}

int ConvertPixelRect(void* destPixels, int32_t destPitch, const ColorFormat* destFormat, const void* srcPixels,
                     int32_t srcPitch, const ColorFormat* srcFormat, const void* alphaPixels, int32_t alphaPitch,
                     const ColorFormat* alphaFormat, ImagePoint destPoint, ImageRect srcRect, int mirrorX,
                     int transColorToAlpha, uint32_t transColor, int ditherMode, int clearColorChannels,
                     int redToAlpha, int skipTransColor, int remapPalette) {
  ConvertCall c;
  ColorConvert_Prepare(&c, destPixels, destPitch, destFormat, srcPixels, srcPitch, srcFormat, alphaPixels,
                       alphaPitch, alphaFormat, destPoint, srcRect, mirrorX, transColorToAlpha, transColor,
                       ditherMode, clearColorChannels, redToAlpha, skipTransColor, remapPalette);
  // Prepare has to run first, since the choice depends on its derived flags and clamped size.
  return ColorConvert_RunRoute(c, ColorConvert_ChooseRoute(c));
}

// ---------------------------------------------------------------- the general rule

namespace {

// One bit field of a packed pixel. Red of a 5-6-5 pixel has mask 0xF800, shift 11 and width 5,
// which gives max 0xF800 >> 11 = 31. A channel that the format lacks has mask, width and max 0.
struct Channel {
  uint32_t mask;
  int shift;
  int width;
  uint32_t max;  // mask >> shift
};

Channel MakeChannel(uint32_t mask, int shift, int width) { return Channel{mask, shift, width, mask >> shift}; }

// The channel description of a mask format: R, G, B, A.
void DescribeChannels(const ColorFormat* f, Channel out[4]) {
  out[0] = MakeChannel(f->rMask, f->rShift, f->rWidth);
  out[1] = MakeChannel(f->gMask, f->gShift, f->gWidth);
  out[2] = MakeChannel(f->bMask, f->bShift, f->bWidth);
  out[3] = MakeChannel(f->aMask, f->aShift, f->aWidth);
}

// A float or 16-bit-channel side stands as ARGB8 in the integer steps.
void DescribeARGB8(Channel out[4]) {
  // These positions must agree with the word that WideToARGB8 builds. If one of the two changes
  // alone, the general rule cuts the wrong bits.
  out[0] = MakeChannel(0x00FF0000u, 16, 8);
  out[1] = MakeChannel(0x0000FF00u, 8, 8);
  out[2] = MakeChannel(0x000000FFu, 0, 8);
  out[3] = MakeChannel(0xFF000000u, 24, 8);
}

// How pixels of a side are read or written, chosen once per call.
enum PixelKind { kPixelInt16, kPixelInt24, kPixelInt32, kPixelPalette, kPixelFloat32, kPixelHalf, kPixelU16, kPixelOther };

PixelKind KindOf(const ColorFormat* f) {
  // The wide test comes before the bit depth, so that a wide format of 32 bits per pixel is not
  // taken for a packed integer.
  if (ColorConvert_IsWideChannelFormat(f)) {
    if (!f->floatFlag) return kPixelU16;
    return f->bitsPerChannel == 16 ? kPixelHalf : kPixelFloat32;
  }
  switch (f->bitDepth) {
    case 8:
      return kPixelPalette;
    case 16:
      return kPixelInt16;
    case 24:
      return kPixelInt24;
    case 32:
      return kPixelInt32;
    default:
      return kPixelOther;
  }
}

// Reads an integer-side pixel: 2, 3 or 4 bytes, or the palette entry. Formats of other
// depths read their own bytes per pixel (at most 4), so that no read leaves the pixel.
uint32_t ReadIntegerPixel(const uint8_t* p, PixelKind kind, const ColorFormat* f) {
  switch (kind) {
    case kPixelInt16:
      return ColorConvert_LoadLE(p, 2);
    case kPixelInt24:
      return ColorConvert_LoadLE(p, 3);
    case kPixelInt32:
      return ColorConvert_LoadLE(p, 4);
    case kPixelPalette:
      // The caller splits this value with the source format's masks, so the masks of a palette
      // format must describe the layout of PaletteEntryValue.
      return PaletteEntryValue(f->palette[p[0]]);
    default:
      return ColorConvert_LoadLE(p, f->bytesPerPixel);
  }
}

// The channels of a float or 16-bit-channel pixel, R, G, B, A; missing channels read 1.0
// (floats) or 0xFFFF (16-bit).
void ReadWideFloat(const uint8_t* p, PixelKind kind, int channels, float out[4]) {
  for (int i = 0; i < 4; i++) {
    if (i >= channels) {
      out[i] = 1.0f;
    } else if (kind == kPixelFloat32) {
      // memcpy lets the pixel lie at any address, since neither the pitch nor the rectangle
      // guarantees alignment for a float.
      std::memcpy(&out[i], p + 4 * i, 4);
    } else {
      uint16_t h;
      std::memcpy(&h, p + 2 * i, 2);
      out[i] = HalfToFloat(h);
    }
  }
}

void ReadWideU16(const uint8_t* p, int channels, uint32_t out[4]) {
  for (int i = 0; i < 4; i++) {
    if (i >= channels) {
      out[i] = 0xFFFF;
    } else {
      uint16_t v;
      std::memcpy(&v, p + 2 * i, 2);
      out[i] = v;
    }
  }
}

// Truncates instead of rounding: 0.5 gives 127. The range tests come before the cast because
// converting an out-of-range float to an integer is undefined. Negative values fail both tests and
// give 0.
uint32_t FloatTo8(float v) {
  if (v > 1.0f) return 255;
  if (v > 0.0f) return uint32_t(v * 255.0f);
  return 0;  // NaN included
}

uint32_t FloatTo16(float v) {
  if (v > 1.0f) return 0xFFFF;
  if (v > 0.0f) return uint32_t(v * 65535.0f);
  return 0;
}

// A float or 16-bit-channel source pixel as an ARGB8 word.
uint32_t WideToARGB8(const uint8_t* p, PixelKind kind, int channels) {
  uint32_t c[4];
  if (kind == kPixelU16) {
    uint32_t v[4];
    ReadWideU16(p, channels, v);
    for (int i = 0; i < 4; i++) c[i] = v[i] >> 8;
  } else {
    float v[4];
    ReadWideFloat(p, kind, channels, v);
    for (int i = 0; i < 4; i++) c[i] = FloatTo8(v[i]);
  }
  return c[3] << 24 | c[0] << 16 | c[1] << 8 | c[2];
}

// Writes one pixel of a float or 16-bit-channel destination from the source pixel.
void WriteWidePixel(uint8_t* d, PixelKind destKind, int destChannels, const uint8_t* s, PixelKind srcKind,
                    const ColorFormat* srcFormat, const Channel srcChannels[4]) {
  // The source pixel is brought to both forms, floats in f and 16-bit values in u, and the loop at
  // the end stores the one that the destination uses.
  float f[4];
  uint32_t u[4];
  const bool floatDest = destKind != kPixelU16;
  if (srcKind == kPixelFloat32 || srcKind == kPixelHalf) {
    ReadWideFloat(s, srcKind, srcFormat->channelCount, f);
    for (int i = 0; i < 4; i++) u[i] = FloatTo16(f[i]);
  } else if (srcKind == kPixelU16) {
    ReadWideU16(s, srcFormat->channelCount, u);
    for (int i = 0; i < 4; i++) f[i] = float(double(u[i]) / 65535.0);
  } else {
    const uint32_t p = ReadIntegerPixel(s, srcKind, srcFormat);
    for (int i = 0; i < 4; i++) {
      const Channel& ch = srcChannels[i];
      // A missing channel counts as full, as in the wide readers. The test also keeps the
      // divisions below away from a zero max.
      if (ch.width == 0 || ch.max == 0) {
        f[i] = 1.0f;
        u[i] = 0xFFFF;
      } else {
        const uint32_t v = (p & ch.mask) >> ch.shift;
        f[i] = float(double(v) / double(ch.max));
        // Maps 0..max onto 0..0xFFFF, rounding down: 16 of 31 gives 16 * 65535 / 31 = 33824, and
        // 31 gives 65535. The 64-bit product leaves room for fields wider than 16 bits.
        u[i] = uint32_t(uint64_t(v) * 0xFFFF / ch.max);
      }
    }
  }
  for (int i = 0; i < destChannels && i < 4; i++) {
    if (!floatDest) {
      const uint16_t v = uint16_t(u[i]);
      std::memcpy(d + 2 * i, &v, 2);
    } else if (destKind == kPixelHalf) {
      const uint16_t v = FloatToHalf(f[i]);
      std::memcpy(d + 2 * i, &v, 2);
    } else {
      std::memcpy(d + 4 * i, &f[i], 4);
    }
  }
}

void WriteIntegerPixel(uint8_t* d, PixelKind kind, const ColorFormat* f, uint32_t packed) {
  switch (kind) {
    case kPixelInt16:
      // Unused bits are written as ones: with unused mask 0xFF000000, 0x00123456 is stored as
      // 0xFF123456.
      ColorConvert_StoreLE(d, 2, packed | f->unusedMask);
      break;
    case kPixelInt24:
      ColorConvert_StoreLE(d, 3, packed);
      break;
    case kPixelInt32:
      ColorConvert_StoreLE(d, 4, packed | f->unusedMask);
      break;
    case kPixelPalette:
      d[0] = uint8_t(packed);
      break;
    default:
      ColorConvert_StoreLE(d, f->bytesPerPixel, packed);
      break;
  }
}

// Per-channel dither state: the bits a narrowing drops and the thresholds or carry.
struct DitherChannel {
  bool active;          // this channel is narrowed
  uint32_t dropMask;    // (2^k - 1) << source shift
  uint32_t threshold[16];
  // Used by the carried mode only. It is cleared once in SetupDither and then runs on from pixel
  // to pixel and row to row through the whole call.
  uint64_t carry;
};

void SetupDither(DitherChannel* dc, int mode, int srcWidth, int srcShift, int destWidth) {
  dc->active = false;
  dc->carry = 0;
  const int k = srcWidth - destWidth;
  // A channel that keeps or gains width needs no dither. The drop mask and thresholds stay unset
  // then, so callers must test active before DitherGain.
  if (k <= 0) return;
  dc->active = true;
  // Narrowing 8 bits at shift 16 to 5 bits gives k = 3 and the mask 7 << 16 = 0x70000. The mask
  // stays in source position because DitherGain is given the unshifted source pixel.
  dc->dropMask = uint32_t(((uint64_t(1) << k) - 1) << srcShift);
  if (mode == kImageDitherOrdered) {
    for (int i = 0; i < 16; i++) {
      // Scales the grid to the range of the dropped bits: with k = 3, the grid value 10 gives 8 *
      // 10 >> 4 = 5, shifted to the source position.
      dc->threshold[i] = uint32_t((((uint64_t(1) << k) * OrderedDitherMatrix[i]) >> 4) << srcShift);
    }
  }
}

// True when the channel's field gains 1.
bool DitherGain(DitherChannel* dc, int mode, uint32_t sourceBits, int x, int y) {
  const uint32_t dropped = sourceBits & dc->dropMask;
  // The strict comparison means that dropped bits of zero gain nothing. With k = 3 a dropped value
  // of 4 exceeds the thresholds 0 to 3, which are 8 of the 16 cells, so half of such pixels gain
  // 1.
  if (mode == kImageDitherOrdered) return dropped > dc->threshold[(y & 3) * 4 + (x & 3)];
  // Adds up the dropped bits and gives a gain when they pass one whole step, keeping the rest.
  // With mask 7 and 5 dropped each time, the carry goes 5, 10 (gain, 2 left), 7, 12 (gain, 4
  // left).
  dc->carry += dropped;
  const bool gain = dc->carry > dc->dropMask;
  dc->carry &= dc->dropMask;
  return gain;
}

}  // namespace

// Everything that holds for the whole call is settled before the loops. Each pixel is then read,
// tested against the skip key, split into fields, given its alpha, scaled, repacked, dithered and
// stored, in that order.
int ColorConvert_General(const ConvertCall& c) {
  const ColorFormat* srcF = c.srcFormat;
  const ColorFormat* dstF = c.destFormat;
  const ColorFormat* alphaF = c.alphaFormat;
  const PixelKind srcKind = KindOf(srcF);
  const PixelKind dstKind = KindOf(dstF);
  const bool srcWide = srcKind == kPixelFloat32 || srcKind == kPixelHalf || srcKind == kPixelU16;
  const bool dstWide = dstKind == kPixelFloat32 || dstKind == kPixelHalf || dstKind == kPixelU16;
  const int srcBpp = srcF->bytesPerPixel;
  const int dstBpp = dstF->bytesPerPixel;
  const int alphaBpp = alphaF->bytesPerPixel;

  bool skipKey = c.skipKey, keyToAlpha = c.keyToAlpha, alphaImage = c.alphaImageInUse;
  // With a wide format on either side, key skipping, key alpha and the alpha image have no effect.
  if (srcWide || dstWide) skipKey = keyToAlpha = alphaImage = false;

  // S and D are the fields used by the integer steps, and describe ARGB8 for a wide side. srcOwn
  // keeps the source's real masks for WriteWidePixel.
  Channel S[4], D[4], srcOwn[4];
  DescribeChannels(srcF, srcOwn);
  if (srcWide) {
    DescribeARGB8(S);
  } else {
    DescribeChannels(srcF, S);
  }
  if (dstWide) {
    DescribeARGB8(D);
  } else {
    DescribeChannels(dstF, D);
  }
  const Channel AR = MakeChannel(alphaF->rMask, alphaF->rShift, alphaF->rWidth);
  const PixelKind alphaKind = KindOf(alphaF);

  // Governs both scaling and dithering. When it is false, the fields are only moved to their new
  // positions, as when red and blue change places between two 8-bit layouts.
  const bool widthConv =
      !dstWide && (S[0].width != D[0].width || S[1].width != D[1].width || (alphaImage && AR.width != D[3].width));

  uint32_t key[3] = {0, 0, 0};
  if (keyToAlpha) ColorConvert_KeyChannels(srcF, c.transColor, key);

  const uint32_t srcAllMasks = S[0].mask | S[1].mask | S[2].mask | S[3].mask;
  uint32_t skipValue = 0;
  if (skipKey) {
    if (keyToAlpha) {
      skipValue = c.transColor;
    } else if (srcKind == kPixelPalette) {
      skipValue = c.transColor & 0xFF;
    } else if (srcKind == kPixelInt16) {
      // Without key alpha the key is a raw pixel code of the source, and is masked like the pixels
      // it is compared with. In a 5-5-5 format with masks 0x7FFF, a key of 0xFC1F becomes 0x7C1F
      // and matches pixels whichever way their top bit is set.
      skipValue = c.transColor & 0xFFFF & srcAllMasks;
    } else if (srcKind == kPixelInt24) {
      skipValue = c.transColor & 0xFFFFFF & srcAllMasks;
    } else {
      skipValue = c.transColor & srcAllMasks;
    }
  }

  // The alpha value's origin decides whether it is converted (and dithered).
  enum AlphaSource { kAlphaKey, kAlphaImage, kAlphaDestMax, kAlphaZero, kAlphaSource };
  AlphaSource alphaSource;
  if (keyToAlpha) {
    alphaSource = kAlphaKey;
  } else if (alphaImage) {
    alphaSource = kAlphaImage;
  } else if (S[3].width == 0) {
    alphaSource = kAlphaDestMax;
  } else if (D[3].width == 0) {
    alphaSource = kAlphaZero;
  } else {
    alphaSource = kAlphaSource;
  }
  // Key alpha is 0 or the destination's maximum, already in the destination's range, so scaling it
  // again would spoil it. With redToAlpha the value is replaced anyway.
  const bool alphaConverted = !c.redToAlpha && alphaSource != kAlphaKey;
  const Channel& alphaFrom = alphaSource == kAlphaImage ? AR : S[3];

  const bool dither = widthConv && (c.ditherMode == kImageDitherOrdered || c.ditherMode == kImageDitherCarried);
  DitherChannel dc[4];
  if (dither) {
    for (int i = 0; i < 3; i++) SetupDither(&dc[i], c.ditherMode, S[i].width, S[i].shift, D[i].width);
    // Only alpha read from a pixel has dropped bits to dither. The other origins give constants.
    if (alphaConverted && (alphaSource == kAlphaImage || alphaSource == kAlphaSource)) {
      SetupDither(&dc[3], c.ditherMode, alphaFrom.width, alphaFrom.shift, D[3].width);
    } else {
      dc[3].active = false;
    }
  }
  const uint32_t destAllMasks = D[0].mask | D[1].mask | D[2].mask | D[3].mask;
  const uint32_t destAlphaMax = D[3].max;

  // Widening before the multiplication keeps large images from overflowing 32 bits: row 40000 with
  // a pitch of 65536 lies 2621440000 bytes in.
  const uint8_t* srcRow = c.src + ptrdiff_t(c.top) * c.srcPitch + ptrdiff_t(c.left) * srcBpp;
  // The alpha image is addressed with the source rectangle's left and top, so it must line up with
  // the source, not with the destination.
  const uint8_t* alphaRow =
      c.alpha ? c.alpha + ptrdiff_t(c.top) * c.alphaPitch + ptrdiff_t(c.left) * alphaBpp : nullptr;
  uint8_t* dstRow = c.dest + ptrdiff_t(c.y) * c.destPitch + ptrdiff_t(c.x) * dstBpp;
  const ptrdiff_t dstStep = c.mirrorX ? -ptrdiff_t(dstBpp) : ptrdiff_t(dstBpp);
  // Mirroring reads the source forwards and writes backwards from the last pixel of the row: with
  // w 5 and 4 bytes per pixel, writing starts 16 bytes in and steps by -4.
  if (c.mirrorX) dstRow += ptrdiff_t(c.w - 1) * dstBpp;

  for (int y = 0; y < c.h; y++) {
    const uint8_t* s = srcRow;
    const uint8_t* a = alphaRow;
    uint8_t* d = dstRow;
    // The pointers step in the loop header, so the continue statements below still move all of
    // them on. A null alpha pointer stays null.
    for (int x = 0; x < c.w; x++, s += srcBpp, d += dstStep, a = a ? a + alphaBpp : a) {
      if (dstWide) {
        // Wide destinations take the channels straight from the source pixel. The alpha choice,
        // redToAlpha, clearing and dithering below do not apply to them.
        WriteWidePixel(d, dstKind, dstF->channelCount, s, srcKind, srcF, srcOwn);
        continue;
      }
      const uint32_t p = srcWide ? WideToARGB8(s, srcKind, srcF->channelCount) : ReadIntegerPixel(s, srcKind, srcF);
      if (skipKey) {
        const uint32_t test = srcKind == kPixelPalette ? s[0] : (p & srcAllMasks);
        // The destination pixel keeps its old content, and the skipped pixel adds nothing to the
        // dither carry.
        if (test == skipValue) continue;
      }
      uint32_t ch[3];
      for (int i = 0; i < 3; i++) ch[i] = (p & S[i].mask) >> S[i].shift;
      // Saved before scaling and clearing, so redToAlpha passes on the source's red as read, even
      // when clearColorChannels zeroes the colour fields.
      const uint32_t red = ch[0];

      uint32_t alpha = 0;
      uint32_t alphaPixel = 0;
      switch (alphaSource) {
        case kAlphaKey:
          // Compared before scaling, because key holds values at the source's precision.
          alpha = (ch[0] == key[0] && ch[1] == key[1] && ch[2] == key[2]) ? 0 : destAlphaMax;
          break;
        case kAlphaImage:
          alphaPixel = ReadIntegerPixel(a, alphaKind, alphaF);
          // An alpha image supplies its values through its red channel.
          alpha = (alphaPixel & AR.mask) >> AR.shift;
          break;
        case kAlphaDestMax:
          alpha = destAlphaMax;
          break;
        case kAlphaZero:
          alpha = 0;
          break;
        case kAlphaSource:
          alpha = (p & S[3].mask) >> S[3].shift;
          break;
      }
      if (widthConv) {
        for (int i = 0; i < 3; i++) ch[i] = ColorConvert_ScaleChannel(ch[i], S[i].width, D[i].width, S[i].max);
        if (alphaConverted) alpha = ColorConvert_ScaleChannel(alpha, alphaFrom.width, D[3].width, alphaFrom.max);
      }
      if (c.redToAlpha) alpha = red;
      if (c.clearColorChannels) ch[0] = ch[1] = ch[2] = 0;

      uint32_t packed = alpha << D[3].shift | ch[2] << D[2].shift | ch[1] << D[1].shift | ch[0] << D[0].shift;

      if (dither) {
        bool gain[4] = {false, false, false, false};
        for (int i = 0; i < 3; i++) {
          // x and y count from the corner of the rectangle, not of the image, so converting an
          // image in pieces whose offsets are not multiples of 4 shifts the ordered pattern.
          if (dc[i].active) gain[i] = DitherGain(&dc[i], c.ditherMode, p, x, y);
        }
        if (dc[3].active) gain[3] = DitherGain(&dc[3], c.ditherMode, alphaSource == kAlphaImage ? alphaPixel : p, x, y);
        uint32_t fields = 0;
        for (int i = 0; i < 4; i++) {
          uint64_t field = packed & D[i].mask;
          if (gain[i]) field += uint64_t(1) << D[i].shift;
          // Holds a full field at its maximum, so that a gain cannot spill into the next one:
          // 0xF800 + 0x800 = 0x10000 goes back to 0xF800. The 64-bit field also catches the carry
          // out of a field at bit 31.
          if (field > D[i].mask) field = D[i].mask;
          fields |= uint32_t(field);
        }
        packed = (packed & ~destAllMasks) | fields;
      }
      WriteIntegerPixel(d, dstKind, dstF, packed);
    }
    srcRow += c.srcPitch;
    if (alphaRow) alphaRow += c.alphaPitch;
    dstRow += c.destPitch;
  }
  return 0;
}
