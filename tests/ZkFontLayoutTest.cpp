// Text layout: measuring (line feeds, line pitch, spacing, missing glyphs, kerning, vertical
// text) and the software glyph writer into MEMIMGs (colours by screen depth and font type,
// clipping, the quarter turn of vertical text).
#include <gtest/gtest.h>

#include "ZkFontTestSupport.h"
#include "ZkGraphics.h"
#include "ZkMemImg.h"

namespace {

using fonttest::MemoryDataFont;

// Tests here overwrite g_GraphicsState.colorBits, which is shared by the whole program. SetUp
// saves it and TearDown puts it back, also when an ASSERT ends a test early. The base tables for
// the font levels are built first because the glyph conversion and drawing below run without a
// full library start.
class ZkFontLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildFontLevelTables();
    savedBits_ = g_GraphicsState.colorBits;
  }
  void TearDown() override { g_GraphicsState.colorBits = savedBits_; }

  // A 1-bit data font: A (3 x 2 at 1, 2, advance 9), B (advance 7), V (advance 9), a space
  // (advance 5) and L (a corner shape); line height 18.
  static void AddLetters(MemoryDataFont& data) {
    // Each '#' is a set pixel; the three numbers are the x and y offset from the pen and the
    // advance.
    data.AddGlyph('A', {"###", "###"}, 1, 2, 9);
    data.AddGlyph('B', {"##"}, 0, 0, 7);
    data.AddGlyph('V', {"#"}, 0, 0, 9);
    data.AddGlyph(' ', {}, 0, 0, 5);
    data.AddGlyph('L', {"#..", "###"}, 0, 0, 4);
  }

  // The leading 0 and the null image make this a measuring call: nothing is written except the
  // size. The return value is the pen extent, which for vertical text runs down the screen.
  static int Measure(FontRecord* font, const ZkWChar* text, int vertical, int32_t* size) {
    const int32_t clip[4] = {0, 0, 640, 480};
    return LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, text, 0xFFFFFF, nullptr, clip, font, 0, -1, vertical, size);
  }

 private:
  int32_t savedBits_ = 0;
};

TEST_F(ZkFontLayout, MeasuringLinesAndAdvances) {
  struct Case {
    const char* name;
    const ZkWChar* text;
    int space, lineSpace, topCut, vertical;
    int wantPen, wantWidth, wantHeight;
  };
  // Worked from line height 18: two lines give 2 * 18 = 36, a line space of 10 gives 10 + 18 = 28,
  // and a top cut of 2 gives 18 - 2 = 16. "A Z" with spacing 2 is (9 + 2) + (5 + 2) + (0 + 2) =
  // 20. In "A\nB" the extent is 9, from A, although the last line is only 7 wide. Vertical text
  // swaps width and height.
  const Case cases[] = {
      {"two lines", ZK_W("A\nB"), 0, -1, 0, 0, 9, 9, 36},
      {"line feed at the end", ZK_W("A\n"), 0, -1, 0, 0, 9, 9, 36},
      {"line space between lines only", ZK_W("A\nB"), 0, 10, 0, 0, 9, 9, 28},
      {"top cut", ZK_W("B"), 0, -1, 2, 0, 7, 7, 16},
      // A space advances; a character without a glyph advances by the spacing alone.
      {"spacing and a missing glyph", ZK_W("A Z"), 2, -1, 0, 0, 20, 20, 18},
      {"vertical", ZK_W("A\nB"), 0, -1, 0, 1, 9, 36, 9},
      {"empty", ZK_W(""), 0, -1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryDataFont data(FONT_TYPE_NORMAL, 16, 18, 8);
    AddLetters(data);
    FontRecord* font = data.get();
    font->space = c.space;
    font->topCut = static_cast<uint16_t>(c.topCut);
    // Only a value of 0 or more replaces the font's own line pitch; -1 leaves lineSpaceSet as the
    // font was built.
    if (c.lineSpace >= 0) {
      font->lineSpaceSet = 1;
      font->lineSpace = c.lineSpace;
    }
    // Starting from -1 shows that the empty text really writes zeros.
    int32_t size[2] = {-1, -1};
    EXPECT_EQ(Measure(font, c.text, c.vertical, size), c.wantPen) << c.name;
    EXPECT_EQ(size[0], c.wantWidth) << c.name;
    EXPECT_EQ(size[1], c.wantHeight) << c.name;
  }
}

TEST_F(ZkFontLayout, KerningMovesThePenAlsoWhenMeasuring) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 16, 18, 8);
  // The pair is ordered: A before V gives 9 + 9 - 2 = 16, while V before A finds no pair and stays
  // at 18.
  FontKerningPair pairs[1] = {{'A', 'V', -2, 0}};
  data.get()->kerningPairs = pairs;
  data.get()->kerningCount = 1;
  AddLetters(data);
  int32_t size[2];
  EXPECT_EQ(Measure(data.get(), ZK_W("AV"), 0, size), 16);
  EXPECT_EQ(Measure(data.get(), ZK_W("VA"), 0, size), 18);
  // The pairs live on this test's stack and go out of scope before data does, so the font must let
  // go of them first.
  data.get()->kerningPairs = nullptr;
}

TEST_F(ZkFontLayout, MemoryCacheFontsRefuseScaling) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 16, 18, 8);
  AddLetters(data);
  const int32_t clip[4] = {0, 0, 640, 480};
  EXPECT_EQ(LayoutAndDrawText(0, 0, 0, 1, 3.0, 3.0, ZK_W("A"), 0, nullptr, clip, data.get(), 0, -1, 0, nullptr), -1);
  // The refused call must also leave no text drawing marked as running.
  EXPECT_EQ(IsTextDrawingActive(), 0);
}

// Owns one MEMIMG for its lifetime. It is cleared to 0 at the start, so a nonzero pixel is one
// that the text writer has set.
struct Image {
  MEMIMG image = {};
  Image(int width, int height, int pixelType, int alpha) {
    EXPECT_EQ(SetupMemImg(&image, width, height, 0, pixelType, 0, alpha), 0);
    FillMemImgRect(&image, nullptr, 0);
  }
  ~Image() { ReleaseMemImg(&image); }
  // Copies just the bytes one pixel has into the low end of a zeroed value, so pixels shorter than
  // four bytes compare cleanly and need no alignment.
  uint32_t At(int x, int y) const {
    const int bytes = image.Base->Format->bytesPerPixel;
    const uint8_t* p = image.Pixels + static_cast<size_t>(y) * image.Base->Pitch + static_cast<size_t>(x) * bytes;
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
  }
  int CountSet() const {
    int n = 0;
    for (int y = 0; y < image.Height; y++) {
      for (int x = 0; x < image.Width; x++) n += At(x, y) != 0 ? 1 : 0;
    }
    return n;
  }
};

TEST_F(ZkFontLayout, SoftwareGlyphsAreWrittenInsideTheClip) {
  g_GraphicsState.colorBits = 32;
  MemoryDataFont data(FONT_TYPE_NORMAL, 16, 18, 8);
  AddLetters(data);
  Image target(40, 30, 1, 0);
  const int32_t whole[4] = {0, 0, 40, 30};
  // The pen (5, 4) plus the glyph offset (1, 2) puts the 3 x 2 block at x 6 to 8 and y 6 to 7, six
  // pixels in all.
  LayoutAndDrawText(1, 5, 4, 0, 1.0, 1.0, ZK_W("A"), 0xFF0000, &target.image, whole, data.get(), 0, -1, 0, nullptr);
  EXPECT_EQ(target.CountSet(), 6);
  for (int y = 6; y < 8; y++) {
    for (int x = 6; x < 9; x++) EXPECT_EQ(target.At(x, y), 0xFF0000u) << x << "," << y;
  }

  Image clipped(40, 30, 1, 0);
  // The right edge of the clip is exclusive: with 7, only column 6 of the block survives, one
  // pixel in each of two rows.
  const int32_t left[4] = {0, 0, 7, 30};
  LayoutAndDrawText(1, 5, 4, 0, 1.0, 1.0, ZK_W("A"), 0xFF0000, &clipped.image, left, data.get(), 0, -1, 0, nullptr);
  EXPECT_EQ(clipped.CountSet(), 2);
  EXPECT_EQ(clipped.At(6, 6), 0xFF0000u);
  EXPECT_EQ(clipped.At(7, 6), 0u);
}

TEST_F(ZkFontLayout, VerticalTextTurnsGlyphsAQuarterClockwise) {
  g_GraphicsState.colorBits = 32;
  MemoryDataFont data(FONT_TYPE_NORMAL, 16, 18, 8);
  AddLetters(data);
  Image target(40, 30, 1, 0);
  const int32_t whole[4] = {0, 0, 40, 30};
  LayoutAndDrawText(1, 0, 0, 0, 1.0, 1.0, ZK_W("L"), 0x00FF00, &target.image, whole, data.get(), 0, -1, 1, nullptr);
  // The glyph's first row is the rightmost column (x 17), read downwards.
  EXPECT_EQ(target.CountSet(), 4);
  // Glyph row v lands in column 18 - 1 - v: row 0 in column 17 and row 1 in column 16, where its
  // three pixels run down y 0 to 2.
  EXPECT_EQ(target.At(17, 0), 0x00FF00u);
  EXPECT_EQ(target.At(16, 0), 0x00FF00u);
  EXPECT_EQ(target.At(16, 1), 0x00FF00u);
  EXPECT_EQ(target.At(16, 2), 0x00FF00u);
}

TEST_F(ZkFontLayout, AntialiasedLevelsGoToTheAlphaByteOnSixteenBitScreens) {
  g_GraphicsState.colorBits = 16;
  struct Case {
    uint32_t type;
    int edge;
    uint32_t want;
  };
  // A full-coverage pixel: level 15 as alpha 0xF0; with an edge type, alpha 255.
  const Case cases[] = {{FONT_TYPE_ANTIALIASING, 0, 0x00F0F800u}, {FONT_TYPE_ANTIALIASING_EDGE, 1, 0x00FFF800u}};
  for (const Case& c : cases) {
    MemoryDataFont data(c.type, 16, 18, 8, c.edge);
    FontRecord* font = data.get();
    const uint8_t level = 16;
    ConvertGlyphToCache(font, &font->slots[0], 'A', 0, 0, FONT_IMAGE_LEVEL16, &level, 1, 1, 1, 0, 0, 2, 0);
    // Slot 0 was filled directly and not through the glyph lookup, so the next free slot is moved
    // past it by hand.
    font->nextSlot = 1;
    Image target(20, 20, 0, 1);
    const int32_t whole[4] = {0, 0, 20, 20};
    LayoutAndDrawText(1, 2, 2, 0, 1.0, 1.0, ZK_W("A"), 0xF800, &target.image, whole, font, 0x001F, -1, 0, nullptr);
    // The edge pushes the glyph body in by its own size, so the body pixel is at (2, 2) without an
    // edge and at (3, 3) with an edge of 1.
    EXPECT_EQ(target.At(2 + c.edge, 2 + c.edge), c.want) << c.type;
  }
}

}  // namespace
