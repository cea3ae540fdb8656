// ZkBaseImage: base images, colour formats, colour codes and half floats. See ZkBaseImage.h.
#include "ZkBaseImage.h"

#include <climits>
#include <cstring>

#include "ZkColorConvert.h"
#include "ZkMemory.h"

// Describes pixel layouts by masks, shifts and widths, and uses them to allocate, fill, copy,
// measure and read images. A format has to be set first, by the mask builder or a preset, because
// colour codes and pixel access rely on its shifts and widths agreeing with its masks. Painting
// packs a colour once and writes the code's bytes lowest first; reading gathers the bytes in the
// same order and splits them. CopyBaseImageRect and the single-pixel read and write first bring a
// block-compressed image to plain pixels, while the fills leave such an image alone.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImage.cpp"

namespace {

// Lowest set bit and length of the run of set bits from there; both 0 for an empty mask.
void MaskRun(uint32_t mask, uint8_t* shift, uint8_t* width) {
  *shift = 0;
  *width = 0;
  // An empty mask has no set bit at which the search below could stop.
  if (mask == 0) return;
  int s = 0;
  while (!(mask & (1u << s))) s++;
  // The run ends at the first clear bit, so a mask with a gap is described by its lowest run:
  // 0xF0F gives shift 0 and width 4. The bound of 32 is tested first because a mask reaching bit
  // 31 would otherwise cause an undefined shift by 32.
  int w = 0;
  while (s + w < 32 && (mask & (1u << (s + w)))) w++;
  *shift = uint8_t(s);
  *width = uint8_t(w);
}

uint32_t DepthBits(int bitDepth) {
  // Shifting a 32-bit value by 32 is undefined, so the full mask is returned directly. A depth of
  // 16 gives 0xFFFF.
  if (bitDepth >= 32) return 0xFFFFFFFFu;
  if (bitDepth <= 0) return 0;
  return (1u << bitDepth) - 1;
}

// One 8-bit component placed into a channel of `width` bits at `shift`. Channels wider
// than 8 bits take the component in their top bits.
uint32_t PlaceComponent(int c, int width, int shift) {
  const uint32_t v = uint32_t(c) & 0xFFu;
  if (width == 0) return 0;
  // A 5-bit channel takes 255 >> 3 = 31, its maximum; a 10-bit channel takes 255 << 2 = 1020,
  // slightly below its maximum of 1023.
  const uint64_t field = width <= 8 ? uint64_t(v >> (8 - width)) : uint64_t(v) << (width - 8);
  return uint32_t(field << shift);
}

// ((code & mask) >> shift) scaled to 0..255.
int ScaleTo255(uint32_t code, uint32_t mask, int shift, int width) {
  if (width == 0) return 0;
  // 64 bits hold both the product with 255 and, for a 32-bit channel, the shift by 32. In a 5-bit
  // channel 31 gives 255 and 16 gives 4080 / 31 = 131.
  const uint64_t v = (code & mask) >> shift;
  const uint64_t max = (uint64_t(1) << width) - 1;
  return int(v * 255 / max);
}

// value x 255 truncated towards zero; NaN reads 0 and the range is held to int's.
int FloatTo255(float v) {
  // The limits are tested in double before the cast, since converting NaN or an out-of-range value
  // to int is undefined. 0.5 gives 127, and 2.0 gives 510: nothing is held to 255 here.
  const double x = double(v) * 255.0;
  if (!(x == x)) return 0;
  if (x >= double(INT_MAX)) return INT_MAX;
  if (x <= double(INT_MIN)) return INT_MIN;
  return int(x);
}

bool IsPlainWithPixels(const BaseImage* image) {
  return image->format.kind == kColorKindPlain && image->pixels != nullptr;
}

// Block-compressed images are decoded in place (old buffer freed) before pixel work.
int EnsurePlainPixels(BaseImage* image) { return DecompressBlockBaseImage(image, 1); }

// The offsets are widened before multiplying so that large images do not overflow int. Pitch is in
// bytes, and the coordinates are not tested, so callers must have checked or clipped them.
uint8_t* PixelAt(const BaseImage* image, int x, int y) {
  return static_cast<uint8_t*>(image->pixels) + ptrdiff_t(y) * image->pitch + ptrdiff_t(x) * image->format.bytesPerPixel;
}

// Writes `code` into every pixel of the rectangle (first level, 1-4 bytes per pixel).
void FillRect(BaseImage* image, int x, int y, int w, int h, uint32_t code) {
  const int bpp = image->format.bytesPerPixel;
  for (int row = 0; row < h; row++) {
    uint8_t* p = PixelAt(image, x, y + row);
    // A one-byte pixel needs no loop. The loop below writes two bytes unconditionally, which is
    // why callers admit 1 to 4 bytes per pixel and nothing else.
    if (bpp == 1) {
      std::memset(p, int(code & 0xFF), size_t(w));
      continue;
    }
    for (int i = 0; i < w; i++, p += bpp) {
      p[0] = uint8_t(code);
      p[1] = uint8_t(code >> 8);
      if (bpp >= 3) p[2] = uint8_t(code >> 16);
      if (bpp == 4) p[3] = uint8_t(code >> 24);
    }
  }
}

// The clipping that PaintBaseImageRect and ZeroBaseImageRect share: -1 for a rectangle
// that starts past the image or is empty; else the rectangle cut to the image (possibly
// empty, *w or *h 0).
int ClipFillRect(const BaseImage* image, int* x, int* y, int* w, int* h) {
  if (*x >= image->width || *y >= image->height || *w <= 0 || *h <= 0) return -1;
  // The far edges are computed in 64 bits because x + w may exceed int. In an image 100 wide, x =
  // -5 with w = 10 becomes x = 0, w = 5; x = -20 with w = 10 ends left of the image and gives w =
  // 0, still with result 0.
  int64_t x0 = *x, y0 = *y, x1 = int64_t(*x) + *w, y1 = int64_t(*y) + *h;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > image->width) x1 = image->width;
  if (y1 > image->height) y1 = image->height;
  *x = int(x0);
  *y = int(y0);
  *w = x1 > x0 ? int(x1 - x0) : 0;
  *h = y1 > y0 ? int(y1 - y0) : 0;
  return 0;
}

// A negative start moves the other side's start on and shortens the run by as much.
void ClipStart(int64_t* start, int64_t* other, int64_t* length) {
  // A start of -3 with the other start at 10 and a length of 8 becomes 0, 13 and 5, so the
  // remaining pixels keep their pairing.
  if (*start >= 0) return;
  *other -= *start;
  *length += *start;
  *start = 0;
}

int LevelSize(int size, int level) {
  // An int shifted by 31 has nothing left, and larger shifts are undefined. A size of 100 is 12 at
  // level 3 and stays at 1 from level 7 on.
  if (level >= 31) return 1;
  const int s = size >> level;
  return s < 1 ? 1 : s;
}

// Overwrites the record without releasing pixels it may already hold, so the caller must free
// those first. On failure the result is -1 and pixels is null, though format and size are filled
// in. The new pixels are not given a colour here.
int AllocFormatted(int width, int height, BaseImage* image, int (*setFormat)(ColorFormat*)) {
  std::memset(image, 0, sizeof(*image));
  setFormat(&image->format);
  image->width = width;
  image->height = height;
  // The width limit keeps the 4-byte pitch within int; a pitch of 0 marks a bad width for the test
  // below.
  image->pitch = width > 0 && width <= INT_MAX / 4 ? width * 4 : 0;
  const uint64_t bytes = width > 0 && height > 0 ? uint64_t(width) * 4 * uint64_t(height) : 0;
  if (image->pitch == 0 || bytes == 0 || bytes > SIZE_MAX) return -1;
  image->pixels = ZK_ALLOC(size_t(bytes));
  return image->pixels ? 0 : -1;
}

}  // namespace

uint64_t BaseImage_CheckedSize(int64_t rowBytes, int64_t rows) {
  if (rowBytes <= 0 || rows <= 0) return 0;
  // Each factor is limited before the multiplication because a wrapped product could look small
  // enough to pass. The result 0 always means refused.
  if (uint64_t(rowBytes) > kBaseImageMaxBytes || uint64_t(rows) > kBaseImageMaxBytes) return 0;
  const uint64_t total = uint64_t(rowBytes) * uint64_t(rows);  // both below 2^30: no overflow
  return total <= kBaseImageMaxBytes ? total : 0;
}

// ---------------------------------------------------------------- records and formats

int BuildColorFormatFromMasks(ColorFormat* format, int bitDepth, uint32_t rMask, uint32_t gMask, uint32_t bMask,
                              uint32_t aMask, int channelCount, int bitsPerChannel, int floatFlag) {
  std::memset(format, 0, sizeof(*format));
  // A nonzero channel count and size select the per-channel layout, and the masks and bitDepth
  // stay zero. Four channels of 16 bits give 4 * 16 / 8 = 8 bytes per pixel.
  if (channelCount != 0 && bitsPerChannel != 0) {
    format->kind = kColorKindPlain;
    format->channelCount = uint8_t(channelCount);
    format->bitsPerChannel = uint8_t(bitsPerChannel);
    format->floatFlag = uint8_t(floatFlag);
    format->bytesPerPixel = uint8_t(channelCount * bitsPerChannel / 8);
    return 0;
  }
  format->bitDepth = uint8_t(bitDepth);
  format->bytesPerPixel = uint8_t(bitDepth / 8);
  format->rMask = rMask;
  format->gMask = gMask;
  format->bMask = bMask;
  format->aMask = aMask;
  MaskRun(rMask, &format->rShift, &format->rWidth);
  MaskRun(gMask, &format->gShift, &format->gWidth);
  MaskRun(bMask, &format->bShift, &format->bWidth);
  MaskRun(aMask, &format->aShift, &format->aWidth);
  // Bits of the pixel that no channel claims. A depth of 32 with three 8-bit colour masks and no
  // alpha leaves 0xFF000000, so shift 24 and width 8.
  format->unusedMask = DepthBits(bitDepth) & ~(rMask | gMask | bMask | aMask);
  MaskRun(format->unusedMask, &format->unusedShift, &format->unusedWidth);
  return 0;
}

int CalcUnusedBitMask(ColorFormat* format) {
  const int widths = format->rWidth + format->gWidth + format->bWidth + format->aWidth;
  // Widths that add up to the depth are taken to cover the pixel: ARGB8 has 8 * 4 = 32. XRGB8
  // reaches just 24 and gets 0xFF000000 from the other branch.
  if (widths == format->bitDepth) {
    format->unusedMask = 0;
  } else {
    // NOTE: overlapping channel masks (software pixel types whose channels share bits)
    // would make a subtraction wrap; clearing the masks' bits gives the intended value.
    format->unusedMask = DepthBits(format->bitDepth) & ~(format->rMask | format->gMask | format->bMask | format->aMask);
  }
  return 0;
}

namespace {
// The fields the presets share: kind 0, a mask format with the colour masks of ARGB8.
void SetPresetBase(ColorFormat* f, int bytesPerPixel, int bitDepth) {
  // The palette and the unused-bit fields are not touched here; the preset that calls this sets
  // those it needs.
  f->kind = kColorKindPlain;
  f->channelCount = 0;
  f->bitsPerChannel = 0;
  f->floatFlag = 0;
  f->bytesPerPixel = uint8_t(bytesPerPixel);
  f->bitDepth = uint8_t(bitDepth);
  f->rMask = 0x00FF0000u;
  f->gMask = 0x0000FF00u;
  f->bMask = 0x000000FFu;
  f->rWidth = f->gWidth = f->bWidth = 8;
  f->rShift = 16;
  f->gShift = 8;
  f->bShift = 0;
  f->aMask = 0;
  f->aWidth = 0;
  f->aShift = 0;
  f->maxPaletteIndex = 0;
}
}  // namespace

int SetARGB8ColorFormat(ColorFormat* format) {
  SetPresetBase(format, 4, 32);
  format->aMask = 0xFF000000u;
  format->aWidth = 8;
  format->aShift = 24;
  format->unusedMask = 0;
  format->unusedShift = 0;
  format->unusedWidth = 0;
  return 0;
}

int SetXRGB8ColorFormat(ColorFormat* format) {
  SetPresetBase(format, 4, 32);
  format->unusedMask = 0xFF000000u;
  format->unusedShift = 24;
  format->unusedWidth = 8;
  return 0;
}

int SetRGB24ColorFormat(ColorFormat* format) {
  SetPresetBase(format, 3, 24);
  format->unusedMask = 0;
  return 0;
}

int SetGray8ColorFormat(ColorFormat* format) {
  SetPresetBase(format, 1, 8);
  format->unusedMask = 0xFF000000u;
  format->maxPaletteIndex = 255;
  // Entry i holds gray i, so a stored byte is its own brightness and the nearest match for the
  // colour (n, n, n) is index n.
  for (int i = 0; i < 256; i++) format->palette[i] = PaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return 0;
}

// Leaves the palette entries as they were. The caller has to supply them before colours are
// matched or pixels read through this format.
int SetPalette8ColorFormat(ColorFormat* format) {
  SetPresetBase(format, 1, 8);
  format->unusedMask = 0xFF000000u;
  format->maxPaletteIndex = 255;
  return 0;
}

int AllocARGB8BaseImage(int width, int height, BaseImage* image) {
  return AllocFormatted(width, height, image, SetARGB8ColorFormat);
}

int AllocXRGB8BaseImage(int width, int height, BaseImage* image) {
  return AllocFormatted(width, height, image, SetXRGB8ColorFormat);
}

int FreeBaseImagePixels(BaseImage* image) {
  if (image->pixels) MemFree(image->pixels);
  // Clearing the record removes the stale pointer, so a second call finds null and frees nothing.
  std::memset(image, 0, sizeof(*image));
  return 0;
}

// The view borrows the image's pixels and keeps its pitch, so stepping down a row still crosses
// the full parent row. It must not outlive that buffer or be used to free it. x1 and y1 are
// exclusive, and an empty rectangle is refused.
int MakeSubBaseImage(const BaseImage* image, int x0, int y0, int x1, int y1, BaseImage* view) {
  if (!(0 <= x0 && x0 < x1 && x1 <= image->width && 0 <= y0 && y0 < y1 && y1 <= image->height)) return -1;
  // One offset and pitch can describe a rectangle of a single plain level, but not of compressed
  // blocks or a chain of levels.
  if (image->format.kind != kColorKindPlain || image->mipCount > 1) return -1;
  *view = *image;
  view->width = x1 - x0;
  view->height = y1 - y0;
  view->pixels = image->pixels ? PixelAt(image, x0, y0) : nullptr;
  return 0;
}

// ---------------------------------------------------------------- filling and copying

int ClearBaseImageToColor(BaseImage* image, int r, int g, int b, int a) {
  const int bpp = image->format.bytesPerPixel;
  if (!IsPlainWithPixels(image) || bpp < 1 || bpp > 4) return 0;
  // For one-byte pixels r is the raw palette index to store; no nearest-colour search takes place,
  // and g, b and a are ignored.
  const uint32_t code = bpp == 1 ? uint32_t(r) : MakeColorCodeForFormat(&image->format, r, g, b, a);
  FillRect(image, 0, 0, image->width, image->height, code);
  return 0;
}

// Returns -1 when the rectangle starts past the right or bottom edge or has no size. One that
// clips away to nothing, or an image that cannot be filled, returns 0 with no pixel changed.
int PaintBaseImageRect(BaseImage* image, int x, int y, int w, int h, int r, int g, int b, int a) {
  if (ClipFillRect(image, &x, &y, &w, &h) != 0) return -1;
  const int bpp = image->format.bytesPerPixel;
  if (w == 0 || h == 0 || !IsPlainWithPixels(image) || bpp < 1 || bpp > 4) return 0;
  const uint32_t code = bpp == 1 ? uint32_t(r) : MakeColorCodeForFormat(&image->format, r, g, b, a);
  FillRect(image, x, y, w, h, code);
  return 0;
}

int ZeroBaseImageRect(BaseImage* image, int x, int y, int w, int h) {
  if (ClipFillRect(image, &x, &y, &w, &h) != 0) return -1;
  const int bpp = image->format.bytesPerPixel;
  if (w == 0 || h == 0 || !IsPlainWithPixels(image) || bpp < 1 || bpp > 4) return 0;
  // Zero goes into every byte of the pixel, including unused bits, which PaintBaseImageRect would
  // set through the colour code.
  for (int row = 0; row < h; row++) std::memset(PixelAt(image, x, y + row), 0, size_t(w) * size_t(bpp));
  return 0;
}

int CopyBaseImageRect(int srcX, int srcY, int w, int h, int dstX, int dstY, BaseImage* src, BaseImage* dst) {
  // Decoding comes before anything else because it can replace the pixel buffer and format, which
  // is also why src is not const.
  if (EnsurePlainPixels(src) != 0 || EnsurePlainPixels(dst) != 0) return -1;
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, cw = w, ch = h;
  ClipStart(&sx, &dx, &cw);
  ClipStart(&sy, &dy, &ch);
  // The source starts are already at 0 or more and these calls can only raise them, so one pass is
  // enough. With srcX -3, dstX -5 and w 20, the first clip gives dx = -2 and cw = 17, and this one
  // gives sx = 2, dx = 0 and cw = 15.
  ClipStart(&dx, &sx, &cw);
  ClipStart(&dy, &sy, &ch);
  if (cw > dst->width - dx) cw = dst->width - dx;
  if (cw > src->width - sx) cw = src->width - sx;
  if (ch > dst->height - dy) ch = dst->height - dy;
  if (ch > src->height - sy) ch = src->height - sy;
  // Nothing left to copy counts as success, even when an image has no pixels.
  if (cw <= 0 || ch <= 0) return 0;
  if (!src->pixels || !dst->pixels) return -1;
  const ImagePoint at = {int32_t(dx), int32_t(dy)};
  // The source rectangle is passed as edges, with right and bottom exclusive, not as a size.
  const ImageRect rect = {int32_t(sx), int32_t(sy), int32_t(sx + cw), int32_t(sy + ch)};
  ConvertPixelRect(dst->pixels, dst->pitch, &dst->format, src->pixels, src->pitch, &src->format, nullptr, 0, nullptr,
                   at, rect, 0, 0, 0, 0, 0, 0, 0, 1);
  return 0;
}

// ---------------------------------------------------------------- sizes and palettes

size_t CalcBaseImagePixelBytes(const BaseImage* image) {
  const ColorFormat& f = image->format;
  const int levels = image->mipCount > 1 ? image->mipCount : 1;
  uint64_t total = 0;
  for (int i = 0; i < levels; i++) {
    const uint64_t w = uint64_t(LevelSize(image->width, i));
    const uint64_t h = uint64_t(LevelSize(image->height, i));
    if (f.kind == kColorKindPlain) {
      // The first level counts whole rows by pitch, padding included; smaller levels are counted
      // as tightly packed.
      total += i == 0 ? uint64_t(int64_t(image->pitch) * image->height) : w * f.bytesPerPixel * h;
    } else if (f.kind <= kColorKindBC7SRGB) {
      // Partial blocks count as whole 4 x 4 blocks: 5 x 5 pixels need 2 * 2 = 4 blocks, which is
      // 32 bytes for DXT1 and 64 for the other block kinds.
      const uint64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
      total += blocks * (f.kind == kColorKindDXT1 ? 8 : 16);
    } else {
      // An unknown kind gives SIZE_MAX as a failure mark, so callers must test for it before
      // allocating.
      return SIZE_MAX;
    }
  }
  if (image->cubeFlag == 6) total *= 6;
  return size_t(total);
}

int FindMaxPaletteIndexUsed(const BaseImage* image) {
  if (image->format.kind != kColorKindPlain || image->format.bytesPerPixel != 1 || !image->pixels) return -1;
  int highest = 0;
  for (int y = 0; y < image->height; y++) {
    const uint8_t* row = PixelAt(image, 0, y);
    for (int x = 0; x < image->width; x++) {
      // No byte can be higher than 255, so the scan can stop here.
      if (row[x] == 255) return 255;
      if (row[x] > highest) highest = row[x];
    }
  }
  return highest;
}

// ---------------------------------------------------------------- colour codes

uint32_t MakeColorCodeForFormat(const ColorFormat* format, int r, int g, int b, int a) {
  if (format->bytesPerPixel == 1) {
    // Nearest palette entry by squared RGB distance; the lowest index wins a tie.
    const int cr = r & 0xFF, cg = g & 0xFF, cb = b & 0xFF;
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < 256; i++) {
      const PaletteEntry& e = format->palette[i];
      const int dr = e.r - cr, dg = e.g - cg, db = e.b - cb;
      const int d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
        if (d == 0) break;
      }
    }
    return uint32_t(best);
  }
  // The channels occupy separate bits, so adding them equals combining them. In a 565 format (255,
  // 128, 0) gives 31 << 11 plus 32 << 5, which is 0xFC00.
  uint32_t code = PlaceComponent(r, format->rWidth, format->rShift) + PlaceComponent(g, format->gWidth, format->gShift) +
                  PlaceComponent(b, format->bWidth, format->bShift);
  if (format->aWidth != 0) code += PlaceComponent(a, format->aWidth, format->aShift);
  // Unused bits are set in the code, so an opaque-looking 0xFF lands in the top byte of an XRGB8
  // pixel.
  return code + format->unusedMask;
}

int SplitColorCodeForFormat(const ColorFormat* format, uint32_t code, int* r, int* g, int* b, int* a) {
  const ColorFormat& f = *format;
  // Channels of 8 bits need no scaling. Any output pointer may be null when that component is not
  // wanted.
  if (f.rWidth == 8 && f.gWidth == 8 && f.bWidth == 8) {
    if (r) *r = int((code & f.rMask) >> f.rShift);
    if (g) *g = int((code & f.gMask) >> f.gShift);
    if (b) *b = int((code & f.bMask) >> f.bShift);
    // NOTE: a format without alpha leaves *a as it was here; callers that read such
    // formats do not use the alpha they get back.
    if (a && f.aWidth == 8) *a = int((code & f.aMask) >> f.aShift);
    if (a && f.aWidth != 0 && f.aWidth != 8) *a = ScaleTo255(code, f.aMask, f.aShift, f.aWidth);
    return 0;
  }
  // Narrow channels are stretched to the full range, so a round trip may shift a value: 128 stored
  // in 6 bits is 32 and reads back as 32 * 255 / 63 = 129.
  if (r) *r = ScaleTo255(code, f.rMask, f.rShift, f.rWidth);
  if (g) *g = ScaleTo255(code, f.gMask, f.gShift, f.gWidth);
  if (b) *b = ScaleTo255(code, f.bMask, f.bShift, f.bWidth);
  if (a) *a = ScaleTo255(code, f.aMask, f.aShift, f.aWidth);
  return 0;
}

namespace {
// The software screen formats: 16-bit 565 for a 16-bit screen, else XRGB8.
void SoftwareScreenFormat(int screenBitDepth, ColorFormat* format) {
  if (screenBitDepth == 16) {
    BuildColorFormatFromMasks(format, 16, 0xF800u, 0x07E0u, 0x001Fu, 0, 0, 0, 0);
  } else {
    BuildColorFormatFromMasks(format, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0, 0, 0, 0);
  }
}
}  // namespace

uint32_t BaseImage_MakeScreenColorCode(int hardware, int screenBitDepth, int r, int g, int b) {
  // The hardware layout is fixed, with the top byte set to 0xFF, and ignores the screen depth.
  if (hardware) return 0xFF000000u | (uint32_t(r) & 0xFF) << 16 | (uint32_t(g) & 0xFF) << 8 | (uint32_t(b) & 0xFF);
  ColorFormat f;
  SoftwareScreenFormat(screenBitDepth, &f);
  return PlaceComponent(r, f.rWidth, f.rShift) + PlaceComponent(g, f.gWidth, f.gShift) +
         PlaceComponent(b, f.bWidth, f.bShift) + f.unusedMask;
}

int BaseImage_SplitScreenColorCode(int hardware, int screenBitDepth, uint32_t code, int* r, int* g, int* b) {
  if (hardware) {
    if (r) *r = int((code >> 16) & 0xFF);
    if (g) *g = int((code >> 8) & 0xFF);
    if (b) *b = int(code & 0xFF);
    return 0;
  }
  ColorFormat f;
  SoftwareScreenFormat(screenBitDepth, &f);
  // Must use the same depth as the call that made the code, since 565 and XRGB8 place the channels
  // differently.
  if (r) *r = ScaleTo255(code, f.rMask, f.rShift, f.rWidth);
  if (g) *g = ScaleTo255(code, f.gMask, f.gShift, f.gWidth);
  if (b) *b = ScaleTo255(code, f.bMask, f.bShift, f.bWidth);
  return 0;
}

uint32_t PackARGB8Color(int r, int g, int b, int a) {
  // Components are cut to their low 8 bits, not clamped: 256 becomes 0.
  return (uint32_t(a) & 0xFF) << 24 | (uint32_t(r) & 0xFF) << 16 | (uint32_t(g) & 0xFF) << 8 | (uint32_t(b) & 0xFF);
}

float* MakeColorF(float* out, float r, float g, float b, float a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
  return out;
}

// ---------------------------------------------------------------- single pixels

int ReadBaseImagePixel(BaseImage* image, int x, int y, int* r, int* g, int* b, int* a) {
  if (EnsurePlainPixels(image) != 0) return -1;
  // As unsigned values, negative coordinates become very large, so one comparison per axis rejects
  // both sides.
  if (unsigned(x) >= unsigned(image->width) || unsigned(y) >= unsigned(image->height) || !image->pixels) return -1;
  const ColorFormat& f = image->format;
  const uint8_t* p = PixelAt(image, x, y);
  if (f.floatFlag) {
    int* out[4] = {r, g, b, a};
    // Channels are stored in the order r, g, b, a. Outputs beyond the format's channel count are
    // left unchanged.
    for (int c = 0; c < 4 && c < f.channelCount; c++) {
      float v;
      if (f.bitsPerChannel == 16) {
        uint16_t h;
        std::memcpy(&h, p + c * 2, 2);
        v = HalfToFloat(h);
      } else if (f.bitsPerChannel == 32) {
        std::memcpy(&v, p + c * 4, 4);
      } else {
        return -1;
      }
      if (out[c]) *out[c] = FloatTo255(v);
    }
    return 0;
  }
  switch (f.bytesPerPixel) {
    case 1: {
      const PaletteEntry& e = f.palette[p[0]];
      if (r) *r = e.r;
      if (g) *g = e.g;
      if (b) *b = e.b;
      if (a) *a = e.a;
      return 0;
    }
    case 2:
    case 3:
    case 4: {
      uint32_t code = 0;
      // The bytes are joined lowest first, matching the order the write functions use: 0x10, 0x20,
      // 0x30 give the code 0x302010.
      for (int i = 0; i < f.bytesPerPixel; i++) code |= uint32_t(p[i]) << (8 * i);
      return SplitColorCodeForFormat(&f, code, r, g, b, a);
    }
    default:
      return -1;
  }
}

int WriteBaseImagePixel(BaseImage* image, int x, int y, int r, int g, int b, int a) {
  if (EnsurePlainPixels(image) != 0) return -1;
  if (unsigned(x) >= unsigned(image->width) || unsigned(y) >= unsigned(image->height) || !image->pixels) return -1;
  const ColorFormat& f = image->format;
  uint8_t* p = PixelAt(image, x, y);
  if (f.floatFlag) {
    if (f.bitsPerChannel != 16 && f.bitsPerChannel != 32) return -1;
    const int in[4] = {r, g, b, a};
    for (int c = 0; c < 4 && c < f.channelCount; c++) {
      // Float formats keep values outside 0 to 255, so 510 is stored as 2.0; the integer formats
      // below keep just the low 8 bits of each component.
      const float v = float(in[c]) / 255.0f;
      if (f.bitsPerChannel == 16) {
        const uint16_t h = FloatToHalf(v);
        std::memcpy(p + c * 2, &h, 2);
      } else {
        std::memcpy(p + c * 4, &v, 4);
      }
    }
    return 0;
  }
  if (f.bytesPerPixel < 1 || f.bytesPerPixel > 4) return -1;
  const uint32_t code = MakeColorCodeForFormat(&f, r, g, b, a);
  for (int i = 0; i < f.bytesPerPixel; i++) p[i] = uint8_t(code >> (8 * i));
  return 0;
}

// The coordinates are not checked, so the caller must keep them inside the image. A result of 0
// can be a real pixel as well as a missing buffer or an unsupported pixel size.
uint32_t ReadPixelAsARGB8(const BaseImage* image, int x, int y) {
  if (!image->pixels) return 0;
  const ColorFormat& f = image->format;
  const int bpp = f.bytesPerPixel;
  if (bpp < 2 || bpp > 4) return 0;
  const uint8_t* p = PixelAt(image, x, y);
  uint32_t code = 0;
  for (int i = 0; i < bpp; i++) code |= uint32_t(p[i]) << (8 * i);
  // Each channel's bits go to the top of its byte; wider channels keep their top bits.
  auto place = [code](uint32_t mask, int shift, int width, int top) -> uint32_t {
    if (width == 0) return 0;
    const uint32_t v = (code & mask) >> shift;
    // Bits are moved up without stretching, so a full 5-bit channel gives 31 << 3 = 248, where
    // SplitColorCodeForFormat gives 255.
    return width <= 8 ? v << (top - width) : (v >> (width - 8)) << (top - 8);
  };
  uint32_t out = place(f.bMask, f.bShift, f.bWidth, 8) | place(f.gMask, f.gShift, f.gWidth, 16) |
                 place(f.rMask, f.rShift, f.rWidth, 24);
  if (f.aWidth != 0) out |= place(f.aMask, f.aShift, f.aWidth, 32);
  return out;
}

// ---------------------------------------------------------------- half floats

float HalfToFloat(uint16_t h) {
  // Zero is handled apart because the rebasing below would turn its exponent field of 0 into 112,
  // which is 2^-15.
  if (h == 0) return 0.0f;
  // Adding 112 moves the exponent from bias 15 to bias 127, and the 10 mantissa bits go to the top
  // of the 23-bit field. 0x3C00 has exponent 15, which becomes 127 and gives 1.0.
  const uint32_t bits = uint32_t(h & 0x8000u) << 16 | ((uint32_t(h >> 10) & 0x1Fu) + 112) << 23 |
                        uint32_t(h & 0x3FFu) << 13;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint16_t FloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  if (bits == 0) return 0;
  // Reverses the rebasing in HalfToFloat: 1.0 has exponent 127, which becomes 15 and gives 0x3C00.
  int e = int((bits >> 23) & 0xFF) - 112;
  // Magnitudes below 2^-15 have no exponent left and become 0 without their sign.
  if (e < 0) return 0;
  // Holding the exponent to its 5 bits keeps a large value from spilling into the sign bit.
  if (e > 31) e = 31;
  // The lower 13 mantissa bits are dropped, not rounded.
  return uint16_t((bits >> 31) << 15 | uint32_t(e) << 10 | ((bits >> 13) & 0x3FFu));
}
