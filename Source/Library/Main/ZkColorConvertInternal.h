// ZkColorConvertInternal: what the pieces of ConvertPixelRect share - the per-call state,
// the route choice, the named pixel layouts and the dedicated pair kernels. The tests use
// it too, to run a route and the general rule on the same prepared call.
// Pure; not part of the library's interface.
#pragma once

#include <cstring>

#include "ZkColorConvert.h"

// The named mask layouts (bit depth and four masks). R5G6B5A8 is the software images'
// 16-bit colour with alpha: R5G6B5 in bytes 0-1, alpha in byte 2, byte 3 unused. The two
// palette layouts are 8-bit palettes whose entries have the colour masks of XRGB8, without
// and with alpha.
enum PixelLayout : int {
  kLayoutNone = -1,
  kLayoutARGB8 = 0,
  kLayoutXRGB8,
  kLayoutABGR8,
  kLayoutXBGR8,
  kLayoutRGB24,
  kLayoutR5G6B5,
  kLayoutX1R5G5B5,
  kLayoutA1R5G5B5,
  kLayoutA4R4G4B4,
  kLayoutX4R4G4B4,
  kLayoutR5G5B5A1,
  kLayoutR5G5B5X1,
  kLayoutR5G6B5A8,
  kLayoutPalette8,
  kLayoutPalette8Alpha,
  kPixelLayoutCount
};

struct PixelLayoutDesc {
  int bitDepth;
  uint32_t r, g, b, a;
  const char* name;
};

constexpr PixelLayoutDesc kPixelLayouts[kPixelLayoutCount] = {
    {32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, "ARGB8"},
    {32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, "XRGB8"},
    {32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u, "ABGR8"},
    {32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0, "XBGR8"},
    {24, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0, "RGB24"},
    {16, 0xF800u, 0x07E0u, 0x001Fu, 0, "R5G6B5"},
    {16, 0x7C00u, 0x03E0u, 0x001Fu, 0, "X1R5G5B5"},
    {16, 0x7C00u, 0x03E0u, 0x001Fu, 0x8000u, "A1R5G5B5"},
    {16, 0x0F00u, 0x00F0u, 0x000Fu, 0xF000u, "A4R4G4B4"},
    {16, 0x0F00u, 0x00F0u, 0x000Fu, 0, "X4R4G4B4"},
    {16, 0xF800u, 0x07C0u, 0x003Eu, 0x0001u, "R5G5B5A1"},
    {16, 0xF800u, 0x07C0u, 0x003Eu, 0, "R5G5B5X1"},
    {32, 0xF800u, 0x07E0u, 0x001Fu, 0x00FF0000u, "R5G6B5A8"},
    {8, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, "Palette8"},
    {8, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u, "Palette8Alpha"},
};

// The layout a format has, or kLayoutNone. A layout needs a mask format whose bytes per
// pixel match the depth and, for 16 and 32 bits, whose unused mask is the bits no channel
// covers (the value every write ORs in).
int ColorConvert_LayoutOf(const ColorFormat* format);

// The arguments of one call and the state worked out from them at entry.
struct ConvertCall {
  uint8_t* dest;
  int32_t destPitch;
  const ColorFormat* destFormat;
  const uint8_t* src;
  int32_t srcPitch;
  const ColorFormat* srcFormat;
  const uint8_t* alpha;
  int32_t alphaPitch;
  const ColorFormat* alphaFormat;  // never null: a missing format reads as all zero
  int32_t x, y;                    // destination point
  int32_t left, top, w, h;         // source rectangle (w, h > 0 once the call runs)
  int mirrorX;
  int transColorToAlpha;
  uint32_t transColor;
  int ditherMode;
  int clearColorChannels;
  int redToAlpha;
  int skipTransColor;
  int remapPalette;
  // Derived.
  bool destHasAlpha;
  bool alphaAvailable;
  bool alphaImageInUse;
  bool keyToAlpha;
  bool skipKey;
};

enum ConvertRoute {
  kRouteEmpty,             // empty rectangle: -1
  kRouteSameFormatCopy,    // float / 16-bit-channel formats of one kind
  kRouteTo4Bit,            // 4-bit destination (may refuse)
  kRoutePaletteRemap,      // palette to palette, palettes differ
  kRouteIndexCopy,         // palette to palette, indices copied
  kRouteNearestColour,     // 16/24/32-bit source into a palette
  kRouteNothing,           // palette destination from a source no route reads
  kRouteSameLayoutCopy,    // equal layouts: plain, mirrored or skipping the key
  kRouteSameLayoutAlphaKey,
  kRouteChannel8,          // per-channel 8-bit formats
  kRoutePair,              // a dedicated pair kernel
  kRouteKeyedCopy,         // XRGB8 to ARGB8 skipping the key
  kRouteGeneral,
};

void ColorConvert_Prepare(ConvertCall* call, void* destPixels, int32_t destPitch, const ColorFormat* destFormat,
                          const void* srcPixels, int32_t srcPitch, const ColorFormat* srcFormat,
                          const void* alphaPixels, int32_t alphaPitch, const ColorFormat* alphaFormat,
                          ImagePoint destPoint, ImageRect srcRect, int mirrorX, int transColorToAlpha,
                          uint32_t transColor, int ditherMode, int clearColorChannels, int redToAlpha,
                          int skipTransColor, int remapPalette);
ConvertRoute ColorConvert_ChooseRoute(const ConvertCall& call);
int ColorConvert_RunRoute(const ConvertCall& call, ConvertRoute route);
// The general rule: every conversion that no dedicated route takes, and the reference the
// routes are tested against.
int ColorConvert_General(const ConvertCall& call);

// Routes of their own.
int ColorConvert_SameFormatCopy(const ConvertCall& call);
int ColorConvert_To4Bit(const ConvertCall& call);
int ColorConvert_PaletteRemap(const ConvertCall& call);
int ColorConvert_IndexCopy(const ConvertCall& call);
int ColorConvert_NearestColour(const ConvertCall& call);
int ColorConvert_SameLayoutCopy(const ConvertCall& call);
int ColorConvert_SameLayoutAlphaKey(const ConvertCall& call);
int ColorConvert_Channel8(const ConvertCall& call);
bool ColorConvert_HasChannel8Route(const ColorFormat* src, const ColorFormat* dest);
int ColorConvert_KeyedCopy(const ConvertCall& call);

// Dedicated pair kernels, one per (source layout, destination layout, key to alpha).
struct PairArgs {
  uint8_t* dest;  // first destination pixel
  int32_t destPitch;
  const uint8_t* src;  // first source pixel
  int32_t srcPitch;
  int32_t w, h;
  const ColorFormat* srcFormat;  // palette sources read their entries here
  uint32_t transColor;
};
typedef void (*PairKernel)(const PairArgs& args);
PairKernel ColorConvert_FindPairKernel(int srcLayout, int destLayout, bool keyToAlpha);
int ColorConvert_Pair(const ConvertCall& call);

// The key's channel values in source units (general rule): for a palette source the R, G
// and B bytes of the entry nearest to the key, else the key's components truncated to the
// source's widths.
void ColorConvert_KeyChannels(const ColorFormat* srcFormat, uint32_t transColor, uint32_t out[3]);

// Little-endian pixel access of 1-4 bytes.
inline uint32_t ColorConvert_LoadLE(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return p[0];
    case 2:
      return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    case 3:
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    case 4:
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    default:
      return 0;
  }
}

inline void ColorConvert_StoreLE(uint8_t* p, int bytes, uint32_t v) {
  switch (bytes) {
    case 4:
      p[3] = uint8_t(v >> 24);
      [[fallthrough]];
    case 3:
      p[2] = uint8_t(v >> 16);
      [[fallthrough]];
    case 2:
      p[1] = uint8_t(v >> 8);
      [[fallthrough]];
    case 1:
      p[0] = uint8_t(v);
      break;
    default:
      break;
  }
}

// Float and 16-bit-channel formats: per-channel formats with floats or 16-bit integers.
inline bool ColorConvert_IsWideChannelFormat(const ColorFormat* f) {
  return f->channelCount != 0 && (f->floatFlag != 0 || f->bitsPerChannel == 16);
}

// The general rule's widening and narrowing of a channel value from s to t bits, with m
// the source channel's maximum (mask >> shift). Widening is exact:
// floor(v x (2^t - 1) / (2^s - 1)) for a full-width channel.
inline uint32_t ColorConvert_ScaleChannel(uint32_t v, int s, int t, uint32_t m) {
  if (s == t || m == 0) return v;
  if (s > t) return s - t >= 32 ? 0 : v >> (s - t);
  const int d = t - s;
  const uint64_t wide = (uint64_t(v) << d) + uint64_t(v) * ((uint64_t(1) << d) - 1) / m;
  return uint32_t(wide);
}
