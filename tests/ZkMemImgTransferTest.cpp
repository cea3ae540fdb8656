// Transfers into software images: the fill of a rectangle (clamped, by pixel size), the
// converting copy from a decoded image (palette rebuilt, transparent-colour switch, a refused
// conversion changing nothing) and the copy between software images.
#include <gtest/gtest.h>

#include <vector>

#include "ZkMemImgDraw.h"
#include "ZkMemImgTestSupport.h"

namespace {

TEST(ZkMemImgTransfer, FillClampsTheRectangle) {
  struct Case {
    bool whole;
    int32_t rect[4];
    int left, top, right, bottom;  // what gets written
  };
  const Case cases[] = {
      {true, {0, 0, 0, 0}, 0, 0, 10, 10},
      {false, {-5, -5, 3, 3}, 0, 0, 3, 3},
      {false, {8, 2, 20, 4}, 8, 2, 10, 4},
      {false, {5, 5, 2, 9}, 0, 0, 0, 0},      // width 0 once made non-inverted
      {false, {20, 20, 30, 30}, 0, 0, 0, 0},  // outside
      {false, {-30, 3, -10, 6}, 0, 0, 0, 0},  // outside on the left
      {false, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect[0] << "," << c.rect[1] << "," << c.rect[2] << "," << c.rect[3]);
    TestImage img(10, 10, 1);
    img.Fill(0);
    FillMemImgRect(img.get(), c.whole ? nullptr : c.rect, 0xA1B2C3D4);
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 10; x++) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        ASSERT_EQ(img.Get(x, y), inside ? 0xA1B2C3D4u : 0u) << x << "," << y;
      }
  }
}

TEST(ZkMemImgTransfer, FillWritesThePixelSize) {
  struct Case {
    int type, paletted, alpha;
    uint32_t written;
  };
  const Case cases[] = {
      {0, 0, 0, 0x5678},      // 16-bit: the low 16 bits
      {2, 0, 0, 0x78},        // 8-bit: the low byte
      {1, 1, 0, 0x78},        // paletted: an index byte
      {0, 0, 1, 0x12345678},  // 16-bit with alpha: 4-byte pixels, the whole value
      {1, 0, 0, 0x12345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " paletted " << c.paletted << " alpha " << c.alpha);
    TestImage img(5, 3, c.type, c.paletted, c.alpha);
    std::memset(img.At(0, 0), 0, img.MemoryBytes());
    FillMemImgRect(img.get(), nullptr, 0x12345678);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++) ASSERT_EQ(img.Get(x, y), c.written);
    // Nothing past the last pixel of a row.
    EXPECT_EQ(img.At(0, 0)[5 * img.bytes()], 0);
  }
}

// A decoded 8-bit paletted image whose palette runs B = i, G = 255 - i, R = i / 2, A = 7,
// with entry 1 set to B, G, R = 0xFF, 0x80, 0x10.
BaseImage PalettedImage(std::vector<uint8_t>* pixels, int w, int h) {
  BaseImage img;
  std::memset(&img, 0, sizeof img);
  SetPalette8ColorFormat(&img.format);
  for (int i = 0; i < 256; i++) img.format.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 7};
  img.format.palette[1] = {0xFF, 0x80, 0x10, 0x99};
  pixels->assign(size_t(w) * h, 1);
  img.width = w;
  img.height = h;
  img.pitch = w;
  img.pixels = pixels->data();
  return img;
}

TEST(ZkMemImgTransfer, CopyIntoAPalettedImageRebuildsThePalette) {
  std::vector<uint8_t> pixels;
  const BaseImage img = PalettedImage(&pixels, 4, 2);
  for (int type : {0, 1}) {
    SCOPED_TRACE(type == 0 ? "16-bit palette" : "32-bit palette");
    TestImage dst(4, 2, type, 1);
    std::memset(dst.At(0, 0), 0, dst.MemoryBytes());
    ASSERT_GE(CopyBaseImageIntoMemImg(&img, nullptr, dst.get(), 0, 0, 4, 2, 0, 0, 0), 0);
    EXPECT_EQ(dst.Get(3, 1), 1u);  // the indices themselves
    const uint8_t* pal = dst.base()->Palette;
    uint32_t entry1 = 0, entry200 = 0;
    std::memcpy(&entry1, pal + (type == 0 ? 2 : 4), type == 0 ? 2 : 4);
    std::memcpy(&entry200, pal + 200 * (type == 0 ? 2 : 4), type == 0 ? 2 : 4);
    // Every entry is rebuilt, also those the pixels do not use; the source's A is dropped.
    if (type == 0) {
      EXPECT_EQ(entry1, 0x141Fu);
      EXPECT_EQ(entry200, uint32_t(((100 & 0xF8) << 8) | ((55 & 0xFC) << 3) | (200 >> 3)));
    } else {
      EXPECT_EQ(entry1, 0x001080FFu);
      EXPECT_EQ(entry200, C32(100, 55, 200, 0));
    }
  }
}

TEST(ZkMemImgTransfer, CopySetsTheTransparentSwitchOfImagesWithoutAlpha) {
  BaseImage img;
  ASSERT_EQ(AllocXRGB8BaseImage(3, 3, &img), 0);
  std::memset(img.pixels, 0x40, size_t(img.pitch) * 3);
  TestImage plain(3, 3, 1), alpha(3, 3, 1, 0, 1);
  ASSERT_EQ(CopyBaseImageIntoMemImg(&img, nullptr, plain.get(), 0, 0, 3, 3, 0, 0, 0), 0);
  EXPECT_EQ(plain.base()->TransColorOn, 0);
  ASSERT_EQ(CopyBaseImageIntoMemImg(&img, nullptr, plain.get(), 0, 0, 3, 3, 0, 0, 1), 0);
  EXPECT_EQ(plain.base()->TransColorOn, 1);
  EXPECT_EQ(plain.Get(2, 2) & 0xFFFFFF, 0x404040u);
  // An image with alpha keeps the switch it has.
  ASSERT_EQ(CopyBaseImageIntoMemImg(&img, nullptr, alpha.get(), 0, 0, 3, 3, 0, 0, 0), 0);
  EXPECT_EQ(alpha.base()->TransColorOn, 1);

  // The plain blit then ignores its transparent flag for the image.
  ASSERT_EQ(CopyBaseImageIntoMemImg(&img, nullptr, plain.get(), 0, 0, 3, 3, 0, 0, 0), 0);
  plain.base()->TransColor = plain.Get(0, 0);
  TestImage dst(3, 3, 1);
  dst.Fill(0);
  BuildMemImgBlendTables();
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 3, 3);
  MemImgDraw_Image(dst.get(), plain.get(), 0, 0, 1, nullptr);
  EXPECT_EQ(dst.Get(1, 1), plain.Get(1, 1));

  // A refused conversion (an empty rectangle) leaves palette and switch as they were.
  std::vector<uint8_t> pixels;
  const BaseImage pal = PalettedImage(&pixels, 2, 2);
  TestImage palDst(2, 2, 1, 1);
  palDst.base()->TransColorOn = 0;
  EXPECT_LT(CopyBaseImageIntoMemImg(&pal, nullptr, palDst.get(), 0, 0, 0, 2, 0, 0, 1), 0);
  EXPECT_EQ(palDst.base()->TransColorOn, 0);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(palDst.base()->Palette[i], 0) << i;
  EXPECT_LT(CopyBaseImageIntoMemImg(&img, nullptr, plain.get(), 0, 0, 3, -1, 0, 0, 1), 0);
  EXPECT_EQ(plain.base()->TransColorOn, 0);
  FreeBaseImagePixels(&img);
}

TEST(ZkMemImgTransfer, CopyIntoASingleChannelImage) {
  BaseImage img;
  ASSERT_EQ(AllocARGB8BaseImage(2, 1, &img), 0);
  const uint32_t px[2] = {0xFF336699u, 0x80C0FFEEu};
  std::memcpy(img.pixels, px, sizeof px);
  TestImage graph(2, 1, 2);
  graph.base()->TransColorOn = 1;
  std::memset(graph.At(0, 0), 0, graph.MemoryBytes());
  EXPECT_EQ(CopyBaseImageIntoMemImg(&img, nullptr, graph.get(), 0, 0, 2, 1, 0, 0, 0), 0);
  // A blend image keeps the red channel as its byte; its switch is not touched.
  EXPECT_EQ(graph.Get(0, 0), 0x33u);
  EXPECT_EQ(graph.Get(1, 0), 0xC0u);
  EXPECT_EQ(graph.base()->TransColorOn, 1);
  FreeBaseImagePixels(&img);
}

TEST(ZkMemImgTransfer, CopyBetweenImages) {
  TestImage src(6, 4, 1), dst(6, 4, 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) src.Set(x, y, C32(x * 40, y * 60, 255));
  dst.Fill(0);
  const int32_t rect[4] = {1, 1, 4, 3};
  EXPECT_EQ(CopyMemImgRect(dst.get(), src.get(), rect, 2, 0), 0);
  EXPECT_EQ(dst.Get(2, 0), C16(40 >> 3, 60 >> 2, 31));
  EXPECT_EQ(dst.Get(4, 1), C16(120 >> 3, 120 >> 2, 31));
  EXPECT_EQ(dst.Get(1, 0), 0u);
  EXPECT_EQ(dst.Get(5, 0), 0u);
  // The converter's refusal is the result; nothing is written.
  const int32_t empty[4] = {3, 1, 3, 3};
  EXPECT_LT(CopyMemImgRect(dst.get(), src.get(), empty, 0, 0), 0);
  EXPECT_EQ(dst.Get(0, 0), 0u);
  // The palette and switch of the target are not touched.
  TestImage palSrc(2, 2, 1, 1), palDst(2, 2, 1, 1);
  palSrc.SetPalette(1, 0x00FF00FF);
  palSrc.Fill(1);
  palDst.base()->TransColorOn = 0;
  const int32_t all[4] = {0, 0, 2, 2};
  EXPECT_GE(CopyMemImgRect(palDst.get(), palSrc.get(), all, 0, 0), 0);
  EXPECT_EQ(palDst.Get(1, 1), 1u);
  EXPECT_EQ(palDst.base()->Palette[4], 0);
  EXPECT_EQ(palDst.base()->TransColorOn, 0);
}

}  // namespace
