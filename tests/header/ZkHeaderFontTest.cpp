// The public header's font and text section, called as a program would call it: this file
// includes Morvane.h and no other header of the library (the PNG writer is the tests' own).
// A font handle is made, queried, changed, drawn with (the pixels read back) and deleted; a
// font is loaded from a font data file in memory; a Graph stands in for a character.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../ZkGraphicsTestPng.h"
#include "Morvane.h"

namespace {

// A font data file without glyphs: face "ＭＳ ゴシック", size 16, font height 18.
const unsigned char kGlyphlessFontData[73] = {
    0x46, 0x4E, 0x54, 0x46, 0x01, 0x00, 0x00, 0x00, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x84, 0x01, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0xFE, 0x2D, 0xFF, 0x33, 0xFF, 0x20,
    0x00, 0xB4, 0x30, 0xB7, 0x30, 0xC3, 0x30, 0xAF, 0x30, 0x00, 0xFE, 0x7C, 0x07, 0x00, 0x10, 0x00, 0x12, 0xFE, 0x08,
    0x07, 0x28, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x0F, 0xFE, 0xCC, 0x01, 0x4B, 0xFE, 0x94, 0x01, 0x00};

// Lit pixels (not black) of the back screen inside the rectangle, every `step`th pixel of
// every `step`th row (each read goes back to the device, so the large areas are sampled).
int LitPixels(int left, int top, int right, int bottom, int step = 1) {
  int lit = 0;
  for (int y = top; y < bottom; y += step) {
    for (int x = left; x < right; x += step) lit += (ReadScreenPixel(x, y) & 0xFFFFFF) != 0;
  }
  return lit;
}

class PublicHeaderFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
};

}  // namespace

TEST_F(PublicHeaderFonts, AFontIsMadeUsedAndDeleted) {
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  const int font = CreateFontToHandle(nullptr, 20, -1, 0, -1, -1, 0, -1, 0);
  ASSERT_GE(font, 0);
  EXPECT_EQ(CheckFontHandleAlive(font), 1);
  EXPECT_EQ(QueryFontSize(font), 20);
  EXPECT_EQ(QueryFontSpace(font), 0);
  wchar_t face[256] = {};
  int size = 0;
  int thickness = 0;
  EXPECT_EQ(QueryFontInfo(face, &size, &thickness, font, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(size, 20);
  EXPECT_EQ(thickness, 6);
  EXPECT_GT(QueryFontCodeFormat(font), 0);
  int deleted = 7;
  EXPECT_EQ(AttachFontDeleteFlag(font, &deleted), 0);
  EXPECT_EQ(deleted, 0);

  EXPECT_EQ(DrawTextWithFont(10, 10, L"Morvane", -1, white, font, 0, 0), 0);
  EXPECT_GT(LitPixels(10, 10, 110, 34, 2), 5);
  EXPECT_EQ(LitPixels(110, 10, 200, 34, 3), 0) << "nothing right of the text";
  EXPECT_EQ(DrawTextScaledWithFont(10, 50, 2.0, 2.0, L"Mo", 2, white, font, 0, 0), 0);
  EXPECT_GT(LitPixels(10, 50, 80, 98, 3), 5);
  EXPECT_EQ(ChangeFontSpace(4, font), 0);
  EXPECT_EQ(QueryFontSpace(font), 4);
  EXPECT_EQ(SetFontLineSpace(30, font), 0);
  EXPECT_EQ(SetFontCodeFormat(1200, font), 0);  // UTF-16LE
  EXPECT_EQ(QueryFontCodeFormat(font), 1200);
  const char16_t utf16[] = u"ab";
  EXPECT_EQ(DrawTextInFontFormat(10, 110, utf16, white, font, 0, 0), 0);
  EXPECT_GT(LitPixels(10, 110, 60, 134, 2), 3);
  EXPECT_EQ(DrawTextScaledInFontFormat(10, 140, 1.5, 1.5, utf16, white, font, 0, 0), 0);
  EXPECT_GT(LitPixels(10, 140, 70, 180, 3), 3);

  // A Graph stands in for a character: a 6 x 6 white square for "#" (in the font's code
  // format, UTF-16LE now) and for "@".
  const std::vector<uint8_t> png = zktest::MakeTestPng(6, 6, [](int, int) { return 0xFFFFFFFFu; });
  const int square = CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
  ASSERT_GE(square, 0);
  const char16_t hash[] = u"#";
  EXPECT_EQ(AddFontImageGlyph(font, hash, square, 0, 0, 8), 0);
  EXPECT_EQ(AddFontImageGlyphW(font, L"@", square, 0, 0, 8), 0);
  EXPECT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  EXPECT_EQ(DrawTextWithFont(300, 300, L"#@", -1, white, font, 0, 0), 0);
  EXPECT_EQ(LitPixels(300, 300, 320, 310), 72) << "two squares of 36 pixels";

  EXPECT_EQ(DeleteHandle(font), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(CheckFontHandleAlive(font), 0);
  EXPECT_EQ(QueryFontSize(font), -1);
  EXPECT_EQ(DeleteHandle(square), 0);
}

TEST_F(PublicHeaderFonts, DataFilesTheDefaultFontAndFaceNames) {
  const int data = LoadFontDataFileToHandle(kGlyphlessFontData, int(sizeof kGlyphlessFontData), 0, -1, 0);
  ASSERT_GE(data, 0);
  EXPECT_EQ(QueryFontSize(data), 16);
  EXPECT_EQ(DeleteHandle(data), 0);
  EXPECT_EQ(LoadFontDataFileToHandle(kGlyphlessFontData, 20, 0, -1, 0), -1) << "a cut file";

  EXPECT_EQ(ConfigureDefaultFont(nullptr, -1, -1, -1, -1, -1, -1), 0);
  EXPECT_EQ(ChangeDefaultFontSpace(0), 0);
  EXPECT_EQ(DrawFormatText(0, 0, MakeScreenColorCode(255, 255, 255), "%d", 42), 0);
  EXPECT_GT(LitPixels(0, 0, 40, 20, 2), 2);
  EXPECT_EQ(DrawFormatTextScaled(0, 40, 2.0, 2.0, MakeScreenColorCode(255, 255, 255), "%s", "x"), 0);
  EXPECT_GT(LitPixels(0, 40, 40, 80, 3), 2);
  EXPECT_GT(QueryDefaultFont(), 0) << "made by the draws";

  const int count = EnumFontFaceNames(nullptr, 0, nullptr, -1);
  EXPECT_GT(count, 0);
  wchar_t names[2][64] = {};
  EXPECT_EQ(EnumFontFaceNames(names, 2, nullptr, -1), count < 2 ? count : 2);
  EXPECT_NE(names[0][0], 0);
}
