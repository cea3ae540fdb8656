// The DIB hand-over both ways: base images described as DIBs (own rows or copies), DIBs taken
// over directly or drawn through GDI, the load call's DIB mode, and (under Wine) the GDI
// bitmaps made from DIBs and from image files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkBaseImageDIB.h"
#include "ZkBaseImageLoad.h"
#include "ZkImageTestSupport.h"
#include "ZkMemory.h"

#ifndef MORVANE_HOST_BUILD
#include <windows.h>
#endif

namespace {

// An image over a buffer of the test's own.
struct Image {
  std::vector<uint8_t> bytes;
  BaseImage image;
  Image(void (*setFormat)(ColorFormat*), int width, int height, int pitch) : bytes(size_t(pitch) * height) {
    std::memset(&image, 0, sizeof(image));
    setFormat(&image.format);
    image.width = width;
    image.height = height;
    image.pitch = pitch;
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + 3);
    image.pixels = bytes.data();
  }
};

void Rgb24(ColorFormat* f) { SetRGB24ColorFormat(f); }
void Argb8(ColorFormat* f) { SetARGB8ColorFormat(f); }
void Palette8(ColorFormat* f) {
  SetPalette8ColorFormat(f);
  for (int i = 0; i < 256; i++) f->palette[i] = PaletteEntry{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
}

DibInfoHeader HeaderOf(const std::vector<uint8_t>& block) {
  DibInfoHeader h;
  std::memcpy(&h, block.data(), sizeof(h));
  return h;
}

TEST(ZkBaseImageDIB, ImagesAsDibRows) {
  std::vector<uint8_t> header(kDibHeaderBlockBytes);
  void* rows = nullptr;
  // RGB24, 3 wide with pitch 9: rows of 12 bytes copied.
  Image narrow(Rgb24, 3, 2, 9);
  ASSERT_EQ(ConvertBaseImageToDIBBits(&narrow.image, header.data(), &rows, 0, 0), 1);
  DibInfoHeader h = HeaderOf(header);
  EXPECT_EQ(h.size, 40u);
  EXPECT_EQ(h.width, 3);
  EXPECT_EQ(h.height, -2);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bitCount, 24);
  EXPECT_EQ(h.compression, kDibRgb);
  const uint8_t* r = static_cast<const uint8_t*>(rows);
  EXPECT_EQ(std::memcmp(r, narrow.bytes.data(), 9), 0);
  EXPECT_EQ(std::memcmp(r + 12, narrow.bytes.data() + 9, 9), 0);
  MemFree(rows);
  // 4 wide with pitch 12: the image's own rows.
  Image wide(Rgb24, 4, 2, 12);
  EXPECT_EQ(ConvertBaseImageToDIBBits(&wide.image, header.data(), &rows, 0, 0), 0);
  EXPECT_EQ(rows, wide.image.pixels);
  // Forced copy: a new buffer with the same pixels.
  ASSERT_EQ(ConvertBaseImageToDIBBits(&wide.image, header.data(), &rows, 1, 0), 1);
  EXPECT_NE(rows, wide.image.pixels);
  EXPECT_EQ(std::memcmp(rows, wide.bytes.data(), 24), 0);
  MemFree(rows);

  // A palette image: an 8-bit DIB with the whole palette, or 24 bits through the palette.
  Image pal(Palette8, 5, 2, 8);
  ASSERT_EQ(ConvertBaseImageToDIBBits(&pal.image, header.data(), &rows, 0, 0), 0);
  EXPECT_EQ(HeaderOf(header).bitCount, 8);
  EXPECT_EQ(std::memcmp(header.data() + 40, pal.image.format.palette, 1024), 0);
  ASSERT_EQ(ConvertBaseImageToDIBBits(&pal.image, header.data(), &rows, 0, 1), 1);
  EXPECT_EQ(HeaderOf(header).bitCount, 24);
  const uint8_t index = pal.bytes[1];
  const uint8_t* second = static_cast<const uint8_t*>(rows) + 3;
  EXPECT_EQ(second[0], index);                // B
  EXPECT_EQ(second[1], uint8_t(255 - index));  // G
  EXPECT_EQ(second[2], uint8_t(index / 2));    // R
  MemFree(rows);

  // ARGB8 is converted to B, G, R rows; block data is refused until decoded.
  Image argb(Argb8, 2, 1, 8);
  ASSERT_EQ(ConvertBaseImageToDIBBits(&argb.image, header.data(), &rows, 0, 0), 1);
  EXPECT_EQ(std::memcmp(rows, argb.bytes.data(), 3), 0);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(rows) + 3, argb.bytes.data() + 4, 3), 0);
  MemFree(rows);
  argb.image.format.kind = kColorKindDXT1;
  EXPECT_EQ(ConvertBaseImageToDIBBits(&argb.image, header.data(), &rows, 0, 0), -1);
}

// A DIB: 40-byte header, then masks or a colour table, with rows of its own.
struct Dib {
  std::vector<uint8_t> info = std::vector<uint8_t>(40 + 1024);
  std::vector<uint8_t> rows;
  Dib(int width, int height, int bits, uint32_t compression, std::vector<uint32_t> masks = {}) {
    DibInfoHeader h;
    std::memset(&h, 0, sizeof(h));
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = uint16_t(bits);
    h.compression = compression;
    std::memcpy(info.data(), &h, sizeof(h));
    if (!masks.empty()) std::memcpy(info.data() + 40, masks.data(), masks.size() * 4);
    rows.resize(size_t(DibRowBytes(width, bits)) * size_t(height < 0 ? -height : height));
    for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t(i * 13 + 1);
  }
};

TEST(ZkBaseImageDIB, DibsAsImages) {
  const int blocks = LiveBlocks();
  BaseImage image;
  // Top-down 32-bit bit fields of XRGB8: that layout, its top byte unused.
  Dib xrgb(3, -2, 32, kDibBitFields, {0x00FF0000u, 0x0000FF00u, 0x000000FFu});
  ASSERT_EQ(ConvertDIBToBaseImage(xrgb.info.data(), xrgb.rows.data(), &image, 0), 0);
  EXPECT_EQ(image.pixels, xrgb.rows.data());
  EXPECT_EQ(image.format.bytesPerPixel, 4);
  EXPECT_EQ(image.format.rMask, 0x00FF0000u);
  EXPECT_EQ(image.format.aWidth, 0);
  EXPECT_EQ(image.format.unusedMask, 0xFF000000u);
  EXPECT_EQ(image.pitch, 12);
  EXPECT_EQ(image.height, 2);
  ASSERT_EQ(ConvertDIBToBaseImage(xrgb.info.data(), xrgb.rows.data(), &image, 1), 1);
  EXPECT_NE(image.pixels, xrgb.rows.data());
  EXPECT_EQ(std::memcmp(image.pixels, xrgb.rows.data(), xrgb.rows.size()), 0);
  FreeBaseImagePixels(&image);
  // A zero mask is an absent channel.
  Dib noBlue(2, -1, 16, kDibBitFields, {0xF800u, 0x07E0u, 0});
  ASSERT_EQ(ConvertDIBToBaseImage(noBlue.info.data(), noBlue.rows.data(), &image, 0), 0);
  EXPECT_EQ(image.format.bWidth, 0);
  EXPECT_EQ(image.format.bShift, 0);
  EXPECT_EQ(image.format.unusedMask, 0x001Fu);
  // Top-down 16-bit plain: 555; top-down 32-bit plain is refused.
  Dib rgb555(3, -2, 16, kDibRgb);
  ASSERT_EQ(ConvertDIBToBaseImage(rgb555.info.data(), rgb555.rows.data(), &image, 0), 0);
  EXPECT_EQ(image.format.rMask, 0x7C00u);
  EXPECT_EQ(image.format.unusedMask, 0x8000u);
  EXPECT_EQ(image.pitch, 8);
  Dib plain32(2, -2, 32, kDibRgb);
  EXPECT_EQ(ConvertDIBToBaseImage(plain32.info.data(), plain32.rows.data(), &image, 1), -1);
  EXPECT_EQ(LiveBlocks(), blocks);

  // A bottom-up 8-bit DIB goes through GDI into RGB24: its last stored row is row 0.
  Dib pal(3, 2, 8, kDibRgb);
  for (int i = 0; i < 256; i++) {
    const uint8_t e[4] = {uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i), 0};
    std::memcpy(pal.info.data() + 40 + 4 * i, e, 4);
  }
#ifdef MORVANE_HOST_BUILD
  EXPECT_EQ(ConvertDIBToBaseImage(pal.info.data(), pal.rows.data(), &image, 1), -1);
#else
  ASSERT_EQ(ConvertDIBToBaseImage(pal.info.data(), pal.rows.data(), &image, 1), 1);
  EXPECT_EQ(image.format.bitDepth, 24);
  EXPECT_EQ(image.pitch, 12);
  const uint8_t last = pal.rows[4];  // first index of the second stored row
  const uint8_t* first = static_cast<const uint8_t*>(image.pixels);
  EXPECT_EQ(first[0], last);
  EXPECT_EQ(first[1], uint8_t(last ^ 0x55));
  EXPECT_EQ(first[2], uint8_t(255 - last));
  FreeBaseImagePixels(&image);
#endif
  EXPECT_EQ(LiveBlocks(), blocks);
}

// A raw "BGRA" file of w x h pixels, each B, G, R, A = i, i + 1, i + 2, 255 for pixel i.
std::vector<uint8_t> BgraFile(int w, int h) {
  std::vector<uint8_t> file = {'B', 'G', 'R', 'A', 8, 8, 8, 8};
  for (int v : {w, h}) {
    for (int i = 0; i < 4; i++) file.push_back(uint8_t(v >> (8 * i)));
  }
  for (int i = 0; i < w * h; i++) {
    for (int c : {i, i + 1, i + 2, 255}) file.push_back(uint8_t(c));
  }
  return file;
}

TEST(ZkBaseImageDIB, TheLoadCallHandsOverADib) {
  ASSERT_TRUE(g_BaseImageState.initialised || SetupBaseImageModule() == 0);
  const int blocks = LiveBlocks();
  const std::vector<uint8_t> file = BgraFile(3, 2);
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  BaseImage image;
  void* header = nullptr;
  void* rows = nullptr;
  ASSERT_EQ(LoadBaseImage(&settings, nullptr, file.data(), file.size(), 1, 1, 0, 0, &image, &header, &rows), 0);
  ASSERT_NE(header, nullptr);
  ASSERT_NE(rows, nullptr);
  DibInfoHeader h;
  std::memcpy(&h, header, sizeof(h));
  EXPECT_EQ(h.bitCount, 24);
  EXPECT_EQ(h.height, -2);
  const uint8_t* r = static_cast<const uint8_t*>(rows);
  EXPECT_EQ((std::vector<int>{r[3], r[4], r[5], r[12]}), (std::vector<int>{1, 2, 3, 3}));
  EXPECT_TRUE(IsZero(image));
  MemFree(rows);
  MemFree(header);
  // A file no loader takes hands over nothing.
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(LoadBaseImage(&settings, nullptr, junk, sizeof(junk), 1, 1, 0, 0, &image, &header, &rows), -1);
  EXPECT_EQ(header, nullptr);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(LiveBlocks(), blocks);
}

#ifndef MORVANE_HOST_BUILD
// The section's pixels as stored (rows of its own width in bytes).
std::vector<uint8_t> SectionBytes(HBITMAP bitmap, DIBSECTION* section) {
  EXPECT_EQ(GetObjectW(bitmap, sizeof(*section), section), int(sizeof(*section)));
  const uint8_t* bits = static_cast<const uint8_t*>(section->dsBm.bmBits);
  return std::vector<uint8_t>(bits, bits + size_t(section->dsBm.bmWidthBytes) * section->dsBm.bmHeight);
}

TEST(ZkBaseImageDIB, GdiBitmapsFromDibs) {
  Dib rgb(3, -2, 24, kDibRgb);
  DIBSECTION section;
  HBITMAP plain = static_cast<HBITMAP>(CreateDIBGraph(rgb.info.data(), rgb.rows.data(), 0, nullptr));
  ASSERT_NE(plain, nullptr);
  std::vector<uint8_t> bytes = SectionBytes(plain, &section);
  EXPECT_EQ(section.dsBmih.biBitCount, 24);
  for (int y = 0; y < 2; y++) EXPECT_EQ(std::memcmp(&bytes[size_t(y) * 12], &rgb.rows[size_t(y) * 12], 9), 0) << y;
  DeleteObject(plain);

  // Mirrored: each row right to left.
  HBITMAP mirrored = static_cast<HBITMAP>(CreateDIBGraph(rgb.info.data(), rgb.rows.data(), 1, nullptr));
  ASSERT_NE(mirrored, nullptr);
  bytes = SectionBytes(mirrored, &section);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(std::memcmp(&bytes[size_t(y) * 12 + size_t(x) * 3], &rgb.rows[size_t(y) * 12 + size_t(2 - x) * 3], 3), 0)
          << x << ", " << y;
    }
  }
  DeleteObject(mirrored);
  // A bottom-up DIB mirrored: its last stored row on top, right to left.
  Dib up(3, 2, 24, kDibRgb);
  mirrored = static_cast<HBITMAP>(CreateDIBGraph(up.info.data(), up.rows.data(), 1, nullptr));
  ASSERT_NE(mirrored, nullptr);
  bytes = SectionBytes(mirrored, &section);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 3; x++) {
      EXPECT_EQ(std::memcmp(&bytes[size_t(y) * 12 + size_t(x) * 3], &up.rows[size_t(1 - y) * 12 + size_t(2 - x) * 3], 3), 0)
          << x << ", " << y;
    }
  }
  DeleteObject(mirrored);

  // A 16-bit format asks for a bit-field section of its masks; a 32-bit format with a 24-bit
  // DIB gives a 24-bit section and says so.
  ColorFormat format;
  BuildColorFormatFromMasks(&format, 16, 0xF800u, 0x07E0u, 0x001Fu, 0, 0, 0, 0);
  HBITMAP sixteen = static_cast<HBITMAP>(CreateDIBGraph(rgb.info.data(), rgb.rows.data(), 0, &format));
  ASSERT_NE(sixteen, nullptr);
  SectionBytes(sixteen, &section);
  EXPECT_EQ(section.dsBmih.biBitCount, 16);
  EXPECT_EQ(section.dsBitfields[0], 0xF800u);
  DeleteObject(sixteen);
  SetXRGB8ColorFormat(&format);
  HBITMAP wide = static_cast<HBITMAP>(CreateDIBGraph(rgb.info.data(), rgb.rows.data(), 0, &format));
  ASSERT_NE(wide, nullptr);
  SectionBytes(wide, &section);
  EXPECT_EQ(section.dsBmih.biBitCount, 24);
  EXPECT_EQ(format.bitDepth, 24);
  DeleteObject(wide);

  // An 8-bit DIB keeps its colour table.
  Dib pal(4, -1, 8, kDibRgb);
  const uint8_t entry[4] = {10, 20, 30, 0};
  std::memcpy(pal.info.data() + 40 + 4 * pal.rows[0], entry, 4);
  HBITMAP eight = static_cast<HBITMAP>(CreateDIBGraph(pal.info.data(), pal.rows.data(), 0, nullptr));
  ASSERT_NE(eight, nullptr);
  bytes = SectionBytes(eight, &section);
  EXPECT_EQ(section.dsBmih.biBitCount, 8);
  EXPECT_EQ(bytes[0], pal.rows[0]);
  DeleteObject(eight);
}

TEST(ZkBaseImageDIB, GdiBitmapsFromImageFiles) {
  ASSERT_TRUE(g_BaseImageState.initialised || SetupBaseImageModule() == 0);
  const std::vector<uint8_t> file = BgraFile(2, 2);
  HBITMAP bitmap = static_cast<HBITMAP>(LoadDIBFromImageFiles(nullptr, file.data(), file.size(), 1, 0, nullptr));
  ASSERT_NE(bitmap, nullptr);
  DIBSECTION section;
  const std::vector<uint8_t> bytes = SectionBytes(bitmap, &section);
  EXPECT_EQ(section.dsBmih.biBitCount, 24);
  EXPECT_EQ((std::vector<int>{bytes[3], bytes[4], bytes[5]}), (std::vector<int>{1, 2, 3}));
  DeleteObject(bitmap);
  const uint8_t junk[4] = {9, 9, 9, 9};
  EXPECT_EQ(LoadDIBFromImageFiles(nullptr, junk, sizeof(junk), 1, 0, nullptr), nullptr);
}
#endif

}  // namespace
