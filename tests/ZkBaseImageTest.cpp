// Base images and colour formats: format records from masks, colour codes, pixel access,
// filling and copying with their clipping, buffer sizes and half floats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkBaseImage.h"

namespace {

// The last three arguments stay 0, so the format is described by its masks and depth. A non-zero
// channel count, as in the float formats below, makes the masks count for nothing.
ColorFormat Masks(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  ColorFormat f;
  BuildColorFormatFromMasks(&f, depth, r, g, b, a, 0, 0, 0);
  return f;
}

// An image over a caller-owned buffer with room around it, to catch writes outside.
struct Framed {
  // The image points into this vector's storage, so the vector must not be resized, and a copied
  // Framed would still refer to the buffer of the first one.
  std::vector<uint8_t> bytes;
  BaseImage image;
  static constexpr int kGuard = 64;
  // A 5 x 3 image at 4 bytes per pixel takes 64 + 60 + 64 = 188 bytes, with the pixels at 64 to
  // 123. The pixels start out as 0xEE too, so a test that expects zeros has to clear them itself.
  Framed(const ColorFormat& f, int w, int h) : bytes(size_t(kGuard * 2 + w * h * f.bytesPerPixel), 0xEE) {
    // Clears the fields not set below, such as mipCount and cubeFlag, which change the computed
    // buffer size.
    std::memset(&image, 0, sizeof(image));
    image.format = f;
    image.width = w;
    image.height = h;
    // Rows are packed without padding, so a write past the end of a row lands in the next row. The
    // guards notice just what runs before the first row or past the last one.
    image.pitch = w * f.bytesPerPixel;
    image.pixels = bytes.data() + kGuard;
  }
  // Walks inwards from both ends of the buffer at once. A stray write goes unseen if it stores
  // 0xEE or lands more than 64 bytes outside the pixels.
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; i++) {
      if (bytes[size_t(i)] != 0xEE || bytes[bytes.size() - 1 - size_t(i)] != 0xEE) return false;
    }
    return true;
  }
  // Reads the raw bytes, lowest first, without the library's own pixel readers, so an error shared
  // by its reading and writing cannot hide. A 3-byte pixel leaves the top byte 0, and at most four
  // bytes are gathered.
  uint32_t Pixel(int x, int y) const {
    const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + y * image.pitch + x * image.format.bytesPerPixel;
    uint32_t v = 0;
    for (int i = 0; i < image.format.bytesPerPixel && i < 4; i++) v |= uint32_t(p[i]) << (8 * i);
    return v;
  }
};

TEST(ZkBaseImage, BuildColorFormatFromMasks) {
  struct Row {
    int depth;
    uint32_t r, g, b, a;
    uint8_t widths[4], shifts[4];
    uint32_t unused;
    uint8_t unusedShift, unusedWidth;
  };
  // The unused bits are what the masks leave over: 0x7C00, 0x03E0 and 0x001F cover 0x7FFF of 16
  // bits, which leaves 0x8000, one bit at shift 15. Widths and shifts are listed in the order r,
  // g, b, a.
  const Row rows[] = {
      {16, 0xF800, 0x07E0, 0x001F, 0, {5, 6, 5, 0}, {11, 5, 0, 0}, 0, 0, 0},
      {16, 0x7C00, 0x03E0, 0x001F, 0, {5, 5, 5, 0}, {10, 5, 0, 0}, 0x8000, 15, 1},
      {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, {8, 8, 8, 0}, {16, 8, 0, 0}, 0xFF000000u, 24, 8},
      {32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000u, {8, 8, 8, 8}, {16, 8, 0, 24}, 0, 0, 0},
      {32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0, {10, 10, 10, 0}, {20, 10, 0, 0}, 0xC0000000u, 30, 2},
  };
  for (const Row& row : rows) {
    const ColorFormat f = Masks(row.depth, row.r, row.g, row.b, row.a);
    EXPECT_EQ(f.bytesPerPixel, row.depth / 8);
    EXPECT_EQ(f.rWidth, row.widths[0]);
    EXPECT_EQ(f.gWidth, row.widths[1]);
    EXPECT_EQ(f.bWidth, row.widths[2]);
    EXPECT_EQ(f.aWidth, row.widths[3]);
    EXPECT_EQ(f.rShift, row.shifts[0]);
    EXPECT_EQ(f.gShift, row.shifts[1]);
    EXPECT_EQ(f.bShift, row.shifts[2]);
    EXPECT_EQ(f.aShift, row.shifts[3]);
    EXPECT_EQ(f.unusedMask, row.unused);
    EXPECT_EQ(f.unusedShift, row.unusedShift);
    EXPECT_EQ(f.unusedWidth, row.unusedWidth);
  }
  ColorFormat f;
  // With a channel count given, the pixel size comes from the channels, 4 * 16 / 8 = 8 bytes, and
  // the depth of 32 and the masks 1 to 4 are dropped, so rMask and bitDepth read 0.
  BuildColorFormatFromMasks(&f, 32, 1, 2, 3, 4, 4, 16, 1);
  EXPECT_EQ(f.channelCount, 4);
  EXPECT_EQ(f.bitsPerChannel, 16);
  EXPECT_EQ(f.floatFlag, 1);
  EXPECT_EQ(f.bytesPerPixel, 8);
  EXPECT_EQ(f.rMask, 0u);
  EXPECT_EQ(f.bitDepth, 0);
}

TEST(ZkBaseImage, CalcUnusedBitMaskHandlesSharedChannelBits) {
  ColorFormat f = Masks(16, 0x7C00, 0x03E0, 0x001F, 0);
  // Cleared first, so that the 0x8000 below must come from CalcUnusedBitMask and not from the
  // builder.
  f.unusedMask = 0;
  CalcUnusedBitMask(&f);
  EXPECT_EQ(f.unusedMask, 0x8000u);
  // Four masks on the same byte (a software pixel type): widths add to 32, not 8.
  ColorFormat grey = Masks(8, 0xFF, 0xFF, 0xFF, 0xFF);
  CalcUnusedBitMask(&grey);
  EXPECT_EQ(grey.unusedMask, 0u);
}

TEST(ZkBaseImage, ColorCodes) {
  ColorFormat argb, xrgb;
  SetARGB8ColorFormat(&argb);
  SetXRGB8ColorFormat(&xrgb);
  // XRGB8 has no alpha channel, so the 4 is dropped and the unused byte is set to 0xFF; ARGB8
  // stores the 4 there.
  EXPECT_EQ(MakeColorCodeForFormat(&xrgb, 1, 2, 3, 4), 0xFF010203u);
  EXPECT_EQ(MakeColorCodeForFormat(&argb, 1, 2, 3, 4), 0x04010203u);
  const ColorFormat r565 = Masks(16, 0xF800, 0x07E0, 0x001F, 0);
  EXPECT_EQ(MakeColorCodeForFormat(&r565, 255, 255, 255, 0), 0xFFFFu);
  // Narrow channels keep the top bits of the component: 0x80 >> 3 = 16 for red and blue, 0x80 >> 2
  // = 32 for green, giving 0x8000 + 0x0400 + 0x0010.
  EXPECT_EQ(MakeColorCodeForFormat(&r565, 0x80, 0x80, 0x80, 0), 0x8410u);
  // Channels wider than 8 bits take the component in their top bits.
  const ColorFormat r10 = Masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000u);
  // Red is 0xFF << 2 = 0x3FC, green 0x200 and blue 4, each then moved to its shift. The 2-bit
  // alpha keeps the top bits of 0xFF, which is 3, or 0xC0000000 in place.
  EXPECT_EQ(MakeColorCodeForFormat(&r10, 0xFF, 0x80, 0x01, 0xFF), 0xFFC80004u);

  // Nearest palette entry; the lowest index wins a tie.
  ColorFormat pal;
  std::memset(&pal, 0, sizeof(pal));
  SetPalette8ColorFormat(&pal);
  // Every entry starts far from the colours looked up, and 3 and 7 then get the same near one, so
  // just the tie rule decides between them.
  for (auto& e : pal.palette) e = PaletteEntry{200, 200, 200, 0};
  pal.palette[3] = PaletteEntry{30, 20, 10, 0};
  pal.palette[7] = PaletteEntry{30, 20, 10, 0};
  EXPECT_EQ(MakeColorCodeForFormat(&pal, 10, 20, 30, 0), 3u);
  EXPECT_EQ(MakeColorCodeForFormat(&pal, 12, 21, 29, 0), 3u);

  // Splitting: 8-bit channels unscaled, narrow ones scaled, absent ones 0.
  int r = -1, g = -1, b = -1, a = -1;
  SplitColorCodeForFormat(&argb, 0x80402010u, &r, &g, &b, &a);
  EXPECT_EQ(r, 0x40);
  EXPECT_EQ(g, 0x20);
  EXPECT_EQ(b, 0x10);
  EXPECT_EQ(a, 0x80);
  SplitColorCodeForFormat(&r565, 0xFFFF, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(a, 0);
  const ColorFormat noGreen = Masks(16, 0xF800, 0, 0x001F, 0);
  // Preset to -1, so the 0 expected for the absent channel must have been written by the call. The
  // null alpha output is accepted.
  g = -1;
  EXPECT_EQ(SplitColorCodeForFormat(&noGreen, 0xFFFF, &r, &g, &b, nullptr), 0);
  EXPECT_EQ(g, 0);
  // Only the low byte of each component counts: 0x101 packs as 0x01 and 0x1FF as 0xFF.
  EXPECT_EQ(PackARGB8Color(0x101, 2, 3, 0x1FF), 0xFF010203u);
}

TEST(ZkBaseImage, ScreenColorCodes) {
  // The device flag and the depth come in as arguments, so these calls need no global state. A
  // device flag of 1 outweighs the depth of 16.
  EXPECT_EQ(BaseImage_MakeScreenColorCode(1, 16, 1, 2, 3), 0xFF010203u);
  EXPECT_EQ(BaseImage_MakeScreenColorCode(0, 32, 1, 2, 3), 0xFF010203u);
  EXPECT_EQ(BaseImage_MakeScreenColorCode(0, 16, 255, 255, 255), 0xFFFFu);
  int r, g, b;
  BaseImage_SplitScreenColorCode(0, 16, 0xF800, &r, &g, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  BaseImage_SplitScreenColorCode(1, 16, 0xFF102030u, &r, &g, &b);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(b, 0x30);
}

TEST(ZkBaseImage, HalfFloats) {
  // The exponent bias is 15: 0x3C00 holds exponent 15, so 2^0, and 0x3800 holds 14, so 2^-1. By
  // the same rule 0x8000 below, with exponent 0, reads as -2^-15.
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0x3800), 0.5f);
  EXPECT_EQ(HalfToFloat(0x0000), 0.0f);
  EXPECT_EQ(HalfToFloat(0x8000), -1.0f / 32768.0f);  // no special case for signed zero
  EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
  // 131072 is 2^17, whose biased exponent of 32 does not fit in five bits, so it stops at 31 with
  // an empty mantissa.
  EXPECT_EQ(FloatToHalf(131072.0f), 0x7C00);  // exponent clamped
  // About 2^-20, below the smallest normal half; it becomes 0 and not a subnormal.
  EXPECT_EQ(FloatToHalf(1e-6f), 0);
  EXPECT_EQ(FloatToHalf(-0.5f), 0xB800);
}

TEST(ZkBaseImage, PixelAccess) {
  BaseImage image;
  ASSERT_EQ(AllocARGB8BaseImage(3, 2, &image), 0);
  EXPECT_EQ(image.pitch, 12);
  EXPECT_EQ(WriteBaseImagePixel(&image, 2, 1, 10, 20, 30, 40), 0);
  int r, g, b, a;
  EXPECT_EQ(ReadBaseImagePixel(&image, 2, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(a, 40);
  // Alpha is on top: 40, 10, 20, 30 are 0x28, 0x0A, 0x14, 0x1E.
  EXPECT_EQ(ReadPixelAsARGB8(&image, 2, 1), 0x280A141Eu);
  EXPECT_EQ(ReadBaseImagePixel(&image, 3, 0, &r, &g, &b, &a), -1);
  EXPECT_EQ(ReadBaseImagePixel(&image, -1, 0, &r, &g, &b, &a), -1);
  EXPECT_EQ(WriteBaseImagePixel(&image, 0, 2, 1, 1, 1, 1), -1);
  FreeBaseImagePixels(&image);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.width, 0);

  // One 16-bit float channel: pixel x lies at 2x bytes, only R is written.
  ColorFormat half;
  BuildColorFormatFromMasks(&half, 0, 0, 0, 0, 0, 1, 16, 1);
  Framed f(half, 4, 1);
  std::memset(f.image.pixels, 0, 8);
  // The component range 0 to 255 maps to 0.0 to 1.0, so 255 is stored as the half 0x3C00 and reads
  // back as 255.
  EXPECT_EQ(WriteBaseImagePixel(&f.image, 3, 0, 255, 9, 9, 9), 0);
  EXPECT_EQ(f.Pixel(3, 0), 0x3C00u);
  // The -7 marks outputs the read leaves alone: a channel missing from a float format is not set
  // to 0, unlike in SplitColorCodeForFormat.
  r = g = b = a = -7;
  EXPECT_EQ(ReadBaseImagePixel(&f.image, 3, 0, &r, &g, &b, &a), 0);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, -7);
  EXPECT_EQ(a, -7);
  EXPECT_TRUE(f.GuardsIntact());

  // 565 pixels read through ReadPixelAsARGB8 keep their bits at the top of each byte.
  Framed s(Masks(16, 0xF800, 0x07E0, 0x001F, 0), 1, 1);
  std::memset(s.image.pixels, 0xFF, 2);
  // White gives 31 << 3 = 0xF8 and 63 << 2 = 0xFC, not the 255 that SplitColorCodeForFormat scales
  // to, and alpha is 0.
  EXPECT_EQ(ReadPixelAsARGB8(&s.image, 0, 0), 0x00F8FCF8u);
}

TEST(ZkBaseImage, PaintClipsToTheImage) {
  ColorFormat argb;
  SetARGB8ColorFormat(&argb);
  Framed f(argb, 5, 3);
  std::memset(f.image.pixels, 0, 60);
  // Columns -5 to 9 are cut to 0 to 4. The width must shrink by the part cut off on the left, or
  // the fill would run on into row 2.
  EXPECT_EQ(PaintBaseImageRect(&f.image, -5, 1, 5 + 10, 1, 1, 2, 3, 4), 0);
  for (int x = 0; x < 5; x++) {
    EXPECT_EQ(f.Pixel(x, 0), 0u);
    EXPECT_EQ(f.Pixel(x, 1), 0x04010203u);
    EXPECT_EQ(f.Pixel(x, 2), 0u);
  }
  EXPECT_TRUE(f.GuardsIntact());
  // A start at or past the right or bottom edge, or a zero size, is an error. A rectangle that
  // lies wholly to the left of the image is not: it returns 0 and paints nothing.
  EXPECT_EQ(PaintBaseImageRect(&f.image, 5, 0, 1, 1, 0, 0, 0, 0), -1);
  EXPECT_EQ(PaintBaseImageRect(&f.image, 0, 3, 1, 1, 0, 0, 0, 0), -1);
  EXPECT_EQ(PaintBaseImageRect(&f.image, 0, 0, 0, 1, 0, 0, 0, 0), -1);
  EXPECT_EQ(PaintBaseImageRect(&f.image, -3, 0, 2, 1, 9, 9, 9, 9), 0);  // empty after clipping
  EXPECT_EQ(f.Pixel(0, 0), 0u);
  // Rows -2 to 1 become 0 and 1, and columns from 3 on stop at 4, so pixel (2, 1) keeps its
  // colour.
  EXPECT_EQ(ZeroBaseImageRect(&f.image, 3, -2, 100, 4), 0);
  EXPECT_EQ(f.Pixel(2, 1), 0x04010203u);
  EXPECT_EQ(f.Pixel(3, 1), 0u);
  EXPECT_EQ(f.Pixel(4, 1), 0u);
  EXPECT_TRUE(f.GuardsIntact());
  // The bottom and right edges past the image: the fill stops at its last row and column.
  EXPECT_EQ(PaintBaseImageRect(&f.image, 1, 2, 2, 1000, 5, 6, 7, 8), 0);
  EXPECT_EQ(f.Pixel(1, 2), 0x08050607u);
  EXPECT_EQ(f.Pixel(2, 2), 0x08050607u);
  EXPECT_EQ(f.Pixel(3, 2), 0u);
  EXPECT_EQ(f.Pixel(1, 1), 0x04010203u);
  EXPECT_EQ(ZeroBaseImageRect(&f.image, 4, 1, 1000, 1000), 0);
  EXPECT_EQ(f.Pixel(3, 2), 0u);
  EXPECT_TRUE(f.GuardsIntact());

  // A 1-byte image is filled with r itself.
  ColorFormat grey;
  std::memset(&grey, 0, sizeof(grey));
  SetGray8ColorFormat(&grey);
  Framed g(grey, 4, 2);
  EXPECT_EQ(ClearBaseImageToColor(&g.image, 77, 1, 2, 3), 0);
  EXPECT_EQ(g.Pixel(3, 1), 77u);
  EXPECT_TRUE(g.GuardsIntact());
}

TEST(ZkBaseImage, CopyClipsBothSides) {
  ColorFormat argb;
  SetARGB8ColorFormat(&argb);
  Framed src(argb, 4, 4), dst(argb, 4, 4);
  for (int y = 0; y < 4; y++) {
    // Each pixel carries its own position, x in red and y in green, so a copied value tells where
    // it came from.
    for (int x = 0; x < 4; x++) WriteBaseImagePixel(&src.image, x, y, x, y, 0, 255);
  }
  std::memset(dst.image.pixels, 0, 64);
  // A negative destination point copies only what lands inside, from the matching part.
  EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, -1, -2, &src.image, &dst.image), 0);
  // With the destination at (-1, -2), pixel (0, 0) comes from source (1, 2) and (2, 1) from (3,
  // 3). Pixel (3, 1) would need source column 4, so it stays 0.
  EXPECT_EQ(dst.Pixel(0, 0), 0xFF010200u);
  EXPECT_EQ(dst.Pixel(2, 1), 0xFF030300u);
  EXPECT_EQ(dst.Pixel(3, 1), 0u);
  EXPECT_EQ(dst.Pixel(0, 2), 0u);
  // A negative source point moves the destination instead.
  std::memset(dst.image.pixels, 0, 64);
  EXPECT_EQ(CopyBaseImageRect(-2, 0, 4, 1, 0, 0, &src.image, &dst.image), 0);
  EXPECT_EQ(dst.Pixel(1, 0), 0u);
  // Source columns -2 and -1 do not exist, so source column 0 lands at destination column 2.
  EXPECT_EQ(dst.Pixel(2, 0), 0xFF000000u);
  EXPECT_EQ(dst.Pixel(3, 0), 0xFF010000u);
  EXPECT_EQ(CopyBaseImageRect(0, 0, 4, 4, 4, 0, &src.image, &dst.image), 0);  // nothing inside
  EXPECT_TRUE(dst.GuardsIntact());

  // Into RGB24: the format changes on the way.
  ColorFormat rgb24;
  SetRGB24ColorFormat(&rgb24);
  Framed narrow(rgb24, 2, 1);
  EXPECT_EQ(CopyBaseImageRect(2, 3, 2, 1, 0, 0, &src.image, &narrow.image), 0);
  // Source pixel (3, 3) without its alpha. The target row is just 6 bytes long, so a 4-byte write
  // to its last pixel would touch the guard.
  EXPECT_EQ(narrow.Pixel(1, 0), 0x030300u);
  EXPECT_TRUE(narrow.GuardsIntact());
}

TEST(ZkBaseImage, SubImagesSizesAndPalettes) {
  BaseImage image;
  ASSERT_EQ(AllocXRGB8BaseImage(8, 4, &image), 0);
  BaseImage view;
  // The rectangle is given as left, top, right, bottom with the last two exclusive: 9 exceeds the
  // width of 8, and the next one is empty because left equals right.
  EXPECT_EQ(MakeSubBaseImage(&image, 0, 0, 9, 4, &view), -1);
  EXPECT_EQ(MakeSubBaseImage(&image, 2, 2, 2, 4, &view), -1);
  ASSERT_EQ(MakeSubBaseImage(&image, 0, 0, 8, 4, &view), 0);
  EXPECT_EQ(std::memcmp(&view, &image, sizeof(view)), 0);
  ASSERT_EQ(MakeSubBaseImage(&image, 1, 2, 3, 4, &view), 0);
  // One pixel is 4 bytes and a row 8 * 4 = 32. The view shares the pixels of the image, so just
  // the image is freed.
  EXPECT_EQ(view.pixels, static_cast<uint8_t*>(image.pixels) + 4 + 2 * 32);
  EXPECT_EQ(view.width, 2);
  EXPECT_EQ(FindMaxPaletteIndexUsed(&image), -1);
  EXPECT_EQ(CalcBaseImagePixelBytes(&image), 128u);
  image.mipCount = 3;  // 8x4, 4x2, 2x1
  EXPECT_EQ(CalcBaseImagePixelBytes(&image), 128u + 32u + 8u);
  image.cubeFlag = 6;
  // Each of the six faces has the full chain of 128 + 32 + 8 = 168 bytes.
  EXPECT_EQ(CalcBaseImagePixelBytes(&image), 6u * 168u);
  // The counts were set by hand on a buffer allocated for a single level, so they are put back
  // before it is freed.
  image.mipCount = 0;
  image.cubeFlag = 0;
  FreeBaseImagePixels(&image);

  BaseImage dxt;
  std::memset(&dxt, 0, sizeof(dxt));
  dxt.format.kind = kColorKindDXT1;
  dxt.width = 5;
  dxt.height = 4;
  // Compressed sizes count 4 x 4 blocks, rounded up: a width of 5 takes two blocks and a height of
  // 4 takes one, at 8 bytes each for DXT1 and 16 for DXT5.
  EXPECT_EQ(CalcBaseImagePixelBytes(&dxt), 2u * 1u * 8u);
  dxt.format.kind = kColorKindDXT5;
  EXPECT_EQ(CalcBaseImagePixelBytes(&dxt), 2u * 1u * 16u);
  dxt.format.kind = 9;
  // An unknown kind yields SIZE_MAX, not 0, so a caller must check for it before allocating or
  // adding to the size.
  EXPECT_EQ(CalcBaseImagePixelBytes(&dxt), SIZE_MAX);

  ColorFormat pal;
  std::memset(&pal, 0, sizeof(pal));
  SetPalette8ColorFormat(&pal);
  Framed p(pal, 3, 2);
  const uint8_t indices[6] = {1, 9, 4, 3, 2, 0};
  std::memcpy(p.image.pixels, indices, 6);
  EXPECT_EQ(FindMaxPaletteIndexUsed(&p.image), 9);
  // The last pixel of the last row, so the scan has to reach the end of the image.
  static_cast<uint8_t*>(p.image.pixels)[5] = 255;
  EXPECT_EQ(FindMaxPaletteIndexUsed(&p.image), 255);
}

TEST(ZkBaseImage, SizesFromFilesAreCheckedAgainstTheCap) {
  EXPECT_EQ(BaseImage_CheckedSize(4096, 1024), 4096u * 1024u);
  // 0 is the refusal value, given for an empty or negative side as well as for a size over the
  // cap.
  EXPECT_EQ(BaseImage_CheckedSize(0, 10), 0u);
  EXPECT_EQ(BaseImage_CheckedSize(10, -1), 0u);
  EXPECT_EQ(BaseImage_CheckedSize(int64_t(32768) * 4, 32768), 0u);  // 4 GiB: would wrap in 32 bits
  // The product does not fit in 64 signed bits either, so the limit has to hold without relying on
  // a wrapped product.
  EXPECT_EQ(BaseImage_CheckedSize(INT64_MAX, 2), 0u);
  // 2^15 * 2^15 = 2^30 is exactly the cap, which is still allowed.
  EXPECT_EQ(BaseImage_CheckedSize(int64_t(1) << 15, int64_t(1) << 15), kBaseImageMaxBytes);
  BaseImage image;
  EXPECT_EQ(AllocARGB8BaseImage(0, 5, &image), -1);
  EXPECT_EQ(image.pixels, nullptr);
  // 2^30 pixels of 4 bytes are 4 GiB, which would be 0 in 32 bits. A failed allocation leaves
  // pixels null.
  EXPECT_EQ(AllocARGB8BaseImage(0x40000000, 1, &image), -1);
  EXPECT_EQ(image.pixels, nullptr);
}

TEST(ZkBaseImage, HalvingForTheNextMipLevel) {
  ColorFormat argb = {};
  SetARGB8ColorFormat(&argb);

  // A 2 x 2 block averages its four pixels channel by channel, truncating.
  const uint32_t block[4] = {0xFF000000u, 0xFF0000FFu, 0x00000000u, 0x000000FFu};
  uint32_t out = 0;
  // After the two pitches, in bytes, come the destination x and y, the source x and y, and the
  // size of the source area. Alpha and blue are each (255 + 255 + 0 + 0) / 4 = 127, or 0x7F.
  EXPECT_EQ(HalveImageForMip(&argb, &out, 4, block, 8, 0, 0, 0, 0, 2, 2), 0);
  EXPECT_EQ(out, 0x7F00007Fu);

  // A column of 8 becomes a column of 4, each the average of two rows; a row likewise.
  const uint32_t column[8] = {0x02020202u, 0x04040404u, 0, 0x00000010u, 0xFF, 0xFF, 0x10000000u, 0x30000000u};
  uint32_t half[4] = {};
  EXPECT_EQ(HalveImageForMip(&argb, half, 4, column, 4, 0, 0, 0, 0, 1, 8), 0);
  EXPECT_EQ(half[0], 0x03030303u);
  EXPECT_EQ(half[1], 0x00000008u);
  EXPECT_EQ(half[2], 0x000000FFu);
  EXPECT_EQ(half[3], 0x20000000u);
  // Cleared so that the values below must come from the second call, which reads the same eight
  // pixels as one row of 32 bytes.
  std::memset(half, 0, sizeof half);
  EXPECT_EQ(HalveImageForMip(&argb, half, 16, column, 32, 0, 0, 0, 0, 8, 1), 0);
  EXPECT_EQ(half[0], 0x03030303u);
  EXPECT_EQ(half[3], 0x20000000u);

  // Odd sides other than 1 and depths other than 16 or 32 bits are refused, writing nothing.
  uint32_t untouched = 0x12345678u;
  EXPECT_EQ(HalveImageForMip(&argb, &untouched, 4, column, 12, 0, 0, 0, 0, 3, 2), -1);
  ColorFormat rgb = {};
  SetRGB24ColorFormat(&rgb);
  EXPECT_EQ(HalveImageForMip(&rgb, &untouched, 6, column, 12, 0, 0, 0, 0, 2, 2), -1);
  EXPECT_EQ(HalveImageForMip(&rgb, &untouched, 3, column, 3, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(untouched, 0x12345678u);

  // 1 x 1 is copied as it is, bits outside the channels included.
  ColorFormat xrgb = {};
  SetXRGB8ColorFormat(&xrgb);
  // The top byte is not 0xFF, so a copy that rebuilt the pixel from its channels would show.
  const uint32_t single = 0xAB102030u;
  EXPECT_EQ(HalveImageForMip(&xrgb, &out, 4, &single, 4, 0, 0, 0, 0, 1, 1), 0);
  EXPECT_EQ(out, single);

  // Positions in both images: the 2 x 2 block at (1, 1) of a 4 x 4 source lands at (1, 0).
  std::vector<uint32_t> source(16, 0), target(4, 0);
  source[1 * 4 + 1] = source[1 * 4 + 2] = source[2 * 4 + 1] = source[2 * 4 + 2] = 0x40404040u;
  // Four equal pixels average to themselves, so this checks placement alone: a swapped position or
  // a pitch counted in pixels would miss the block or its target.
  EXPECT_EQ(HalveImageForMip(&argb, target.data(), 8, source.data(), 16, 1, 0, 1, 1, 2, 2), 0);
  EXPECT_EQ(target[1], 0x40404040u);
  EXPECT_EQ(target[0], 0u);
}

}  // namespace
