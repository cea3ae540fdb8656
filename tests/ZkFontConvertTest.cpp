// The conversion of one glyph into its cache cell: the slot's metrics (floor divisions for
// images rendered 4 or 8 times larger), the reductions and level mappings, the pixel
// writers of both sheets, clipping to the cell, and the slot's registration.
#include <gtest/gtest.h>

#include "ZkFontTestSupport.h"

namespace {

using fonttest::FontPtr;
using fonttest::MemoryDataFont;
using fonttest::MemoryPixel;
using fonttest::NewTextureSheetFont;
using fonttest::OneBitImage;
using fonttest::SheetPixel;

class ZkFontConvert : public ::testing::Test {
 protected:
  void SetUp() override { BuildFontLevelTables(); }
};

TEST_F(ZkFontConvert, MetricsOfScaledImagesUseFloorDivision) {
  struct Case {
    const char* name;
    uint32_t type;
    int edge;
    int kind, width, height, offsetX, offsetY, advance, blank;
    bool image;
    int wantOffsetX, wantOffsetY, wantWidth, wantHeight, wantAdvance;
  };
  const Case cases[] = {
      // r = 1 row of the 4x image lies above the glyph's first font row.
      {"4x", FONT_TYPE_ANTIALIASING_4X4, 0, FONT_IMAGE_1BIT_X4, 33, 17, 2, -3, 38, 0, true, 0, -1, 9, 5, 9},
      {"8x negative offset", FONT_TYPE_ANTIALIASING_8X8, 0, FONT_IMAGE_1BIT_X8, 8, 8, -8, 0, 16, 0, true, -1, 0, 1, 1,
       2},
      {"1x", FONT_TYPE_NORMAL, 0, FONT_IMAGE_1BIT, 5, 7, -1, 3, 8, 0, true, -1, 3, 5, 7, 8},
      {"space with edge", FONT_TYPE_ANTIALIASING_4X4_EDGE, 2, FONT_IMAGE_1BIT_X4, 0, 0, 0, 0, 38, 1, false, 0, 0, 0, 0,
       13},
      {"nothing to draw", FONT_TYPE_NORMAL, 0, FONT_IMAGE_1BIT, 0, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryDataFont data(c.type, 24, 18, 4, c.edge);
    FontRecord* font = data.get();
    const std::vector<uint8_t> ink(64 * 40, 0xFF);
    FontGlyphSlot* slot = &font->slots[0];
    EXPECT_EQ(ConvertGlyphToCache(font, slot, 'A', 0, c.blank, c.kind, c.image ? ink.data() : nullptr, c.width,
                                  c.height, 8, c.offsetX, c.offsetY, c.advance, 0),
              0)
        << c.name;
    EXPECT_EQ(slot->offsetX, c.wantOffsetX) << c.name;
    EXPECT_EQ(slot->offsetY, c.wantOffsetY) << c.name;
    EXPECT_EQ(slot->width, c.wantWidth) << c.name;
    EXPECT_EQ(slot->height, c.wantHeight) << c.name;
    EXPECT_EQ(slot->advance, c.wantAdvance) << c.name;
    EXPECT_EQ(slot->registered, 1) << c.name;
    EXPECT_EQ(font->codeMap['A'].slot, slot) << c.name;
  }
}

TEST_F(ZkFontConvert, FourTimesReductionSumsBlocksAndReadsRowsAboveAsEmpty) {
  // A 4 x 4 ink block whose top lies one row below a block row: r = 3, so the first output
  // row sums three empty rows and one ink row, the second the other three.
  MemoryDataFont data(FONT_TYPE_ANTIALIASING_4X4, 16, 16, 4);
  FontRecord* font = data.get();
  const auto image = OneBitImage({"####", "####", "####", "####"}, 4);
  FontGlyphSlot* slot = &font->slots[0];
  ConvertGlyphToCache(font, slot, 'B', 0, 0, FONT_IMAGE_1BIT_X4, image.data(), 4, 4, 4, 0, -1, 4, 0);
  EXPECT_EQ(slot->offsetY, -1);
  EXPECT_EQ(slot->height, 2);
  EXPECT_EQ(slot->width, 1);
  // Memory sheet bytes are level - 1.
  EXPECT_EQ(MemoryPixel(font, 0, 0), 4 - 1);
  EXPECT_EQ(MemoryPixel(font, 0, 1), 12 - 1);
  EXPECT_EQ(MemoryPixel(font, 1, 0), 0);
}

TEST_F(ZkFontConvert, EightTimesReductionKeeps64LevelsOnlyFor32BitTextures) {
  const auto image =
      OneBitImage({"########", "########", "########", "########", "########", "########", "########", "########"}, 4);
  {
    MemoryDataFont data(FONT_TYPE_ANTIALIASING_8X8, 16, 16, 4);
    ConvertGlyphToCache(data.get(), &data.get()->slots[0], 'C', 0, 0, FONT_IMAGE_1BIT_X8, image.data(), 8, 8, 4, 0, 0,
                        8, 0);
    EXPECT_EQ(MemoryPixel(data.get(), 0, 0), 15);  // 64 >> 2 = 16, stored as 15
  }
  {
    FontPtr font = NewTextureSheetFont(FONT_TYPE_ANTIALIASING_8X8, 16, 0, 1, 0);
    ConvertGlyphToCache(font.get(), &font->slots[0], 'C', 0, 0, FONT_IMAGE_1BIT_X8, image.data(), 8, 8, 4, 0, 0, 8, 0);
    EXPECT_EQ(SheetPixel(font.get(), 1, 1), 0xFCFFFFFFu);  // level 64: alpha (64 - 1) << 2
    EXPECT_EQ(SheetPixel(font.get(), 2, 1), 0x00FFFFFFu);  // outside the glyph: white, alpha 0
  }
}

TEST_F(ZkFontConvert, LevelImagesAreMappedToTheSheetsRange) {
  // Kind 4 (nibbles), kind 7 (0-64) and kind 8 (0-255) into the memory sheet's 16 levels.
  MemoryDataFont data(FONT_TYPE_ANTIALIASING, 16, 16, 4);
  FontRecord* font = data.get();
  const uint8_t nibbles[2] = {0xF1, 0x0F};
  ConvertGlyphToCache(font, &font->slots[0], 'D', 0, 0, FONT_IMAGE_4BIT, nibbles, 4, 1, 2, 0, 0, 4, 0);
  EXPECT_EQ(MemoryPixel(font, 0, 0), 15);  // 15 -> 16
  EXPECT_EQ(MemoryPixel(font, 1, 0), 1);   // 1 -> 2
  EXPECT_EQ(MemoryPixel(font, 2, 0), 0);
  EXPECT_EQ(MemoryPixel(font, 3, 0), 15);
  const uint8_t level64[2] = {64, 9};
  ConvertGlyphToCache(font, &font->slots[1], 'E', 0, 0, FONT_IMAGE_LEVEL64, level64, 2, 1, 2, 0, 0, 2, 0);
  EXPECT_EQ(MemoryPixel(font, 0, 16), 15);  // 64 >> 2 = 16
  EXPECT_EQ(MemoryPixel(font, 1, 16), 1);   // 9 >> 2 = 2
  const uint8_t level255[2] = {255, 128};
  ConvertGlyphToCache(font, &font->slots[2], 'F', 0, 0, FONT_IMAGE_LEVEL255, level255, 2, 1, 2, 0, 0, 2, 0);
  EXPECT_EQ(MemoryPixel(font, 0, 32), 15);  // 16 * 255 / 255 = 16
  EXPECT_EQ(MemoryPixel(font, 1, 32), 7);   // 16 * 128 / 255 = 8
}

TEST_F(ZkFontConvert, MemoryWriters) {
  {
    // Type 1, e = 1, one ink pixel: 1 at the pixel, 2 at its four direct neighbours.
    MemoryDataFont data(FONT_TYPE_EDGE, 16, 16, 4, 1);
    const auto image = OneBitImage({"#"}, 1);
    ConvertGlyphToCache(data.get(), &data.get()->slots[0], 'A', 0, 0, FONT_IMAGE_1BIT, image.data(), 1, 1, 1, 0, 0, 1,
                        0);
    FontRecord* f = data.get();
    EXPECT_EQ(MemoryPixel(f, 1, 1), 1);
    EXPECT_EQ(MemoryPixel(f, 0, 1), 2);
    EXPECT_EQ(MemoryPixel(f, 2, 1), 2);
    EXPECT_EQ(MemoryPixel(f, 1, 0), 2);
    EXPECT_EQ(MemoryPixel(f, 1, 2), 2);
    EXPECT_EQ(MemoryPixel(f, 0, 0), 0);
    EXPECT_EQ(MemoryPixel(f, 2, 2), 0);
    EXPECT_EQ(f->slots[0].width, 3);
    EXPECT_EQ(f->slots[0].advance, 3);
  }
  {
    // Type 3, levels 16 and 4 side by side: each keeps its own level, the pixels next to the
    // level-16 pixel get edge level 15.
    MemoryDataFont data(FONT_TYPE_ANTIALIASING_EDGE, 16, 16, 4, 1);
    const uint8_t levels[2] = {16, 4};
    ConvertGlyphToCache(data.get(), &data.get()->slots[0], 'A', 0, 0, FONT_IMAGE_LEVEL16, levels, 2, 1, 2, 0, 0, 2, 0);
    FontRecord* f = data.get();
    EXPECT_EQ(MemoryPixel(f, 1, 1) & 0x0F, 15);
    EXPECT_EQ(MemoryPixel(f, 2, 1) & 0x0F, 3);
    EXPECT_EQ(MemoryPixel(f, 2, 1) >> 4, 15);  // right of the level-16 pixel
    EXPECT_EQ(MemoryPixel(f, 0, 1) >> 4, 15);
    EXPECT_EQ(MemoryPixel(f, 1, 0) >> 4, 15);
    EXPECT_EQ(MemoryPixel(f, 3, 1) >> 4, 3);  // only the level-4 pixel is next to it
  }
  {
    // Type 0 from an ink-byte image (a face drawn with TextOut): packed most significant first.
    MemoryDataFont data(FONT_TYPE_NORMAL, 16, 16, 4);
    const uint8_t bytes[10] = {1, 0, 1, 1, 0, 0, 0, 0, 0, 7};
    ConvertGlyphToCache(data.get(), &data.get()->slots[0], 'A', 0, 0, FONT_IMAGE_INK_BYTE, bytes, 10, 1, 10, 0, 0, 10,
                        0);
    EXPECT_EQ(data.get()->memSheet[0], 0xB0);
    EXPECT_EQ(data.get()->memSheet[1], 0x40);
  }
}

TEST_F(ZkFontConvert, TextureWriters) {
  struct Case {
    const char* name;
    int bits32;
    uint8_t level;
    int kind;
    int grey;
    uint32_t want;
  };
  // 16-bit sheets have 4-bit channels (A4R4G4B4), 32-bit ones 8-bit channels.
  const Case cases[] = {
      {"kind 6, 16 bits, level 16", 0, 16, FONT_IMAGE_LEVEL16, 0, 0xFFFF},
      {"kind 6, 16 bits, level 1", 0, 1, FONT_IMAGE_LEVEL16, 0, 0x0FFF},
      {"kind 6, 16 bits, level 0", 0, 0, FONT_IMAGE_LEVEL16, 0, 0x0FFF},
      {"kind 6, 16 bits, grey level 8", 0, 8, FONT_IMAGE_LEVEL16, 1, 0x8888},
      {"kind 7, 32 bits, level 64", 1, 64, FONT_IMAGE_LEVEL64, 0, 0xFCFFFFFF},
      {"kind 7, 32 bits, level 1", 1, 1, FONT_IMAGE_LEVEL64, 0, 0x00FFFFFF},
      {"kind 7, 32 bits, grey level 64", 1, 64, FONT_IMAGE_LEVEL64, 1, 0xFFFFFFFF},
      {"kind 8, 32 bits, level 200", 1, 200, FONT_IMAGE_LEVEL255, 0, 0xC8FFFFFF},
  };
  for (const Case& c : cases) {
    FontPtr font = NewTextureSheetFont(FONT_TYPE_ANTIALIASING, 8, 0, c.bits32, c.grey);
    ConvertGlyphToCache(font.get(), &font->slots[0], 'A', 0, 0, c.kind, &c.level, 1, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(SheetPixel(font.get(), 1, 1), c.want) << c.name;
  }
  {
    // Type 0 (16-bit sheet with alpha test): ink is alpha plus white, the rest white.
    FontPtr font = NewTextureSheetFont(FONT_TYPE_NORMAL, 8, 0, 0, 0);
    const auto image = OneBitImage({"#."}, 1);
    ConvertGlyphToCache(font.get(), &font->slots[0], 'A', 0, 0, FONT_IMAGE_1BIT, image.data(), 2, 1, 1, 0, 0, 2, 1);
    EXPECT_EQ(SheetPixel(font.get(), 1, 1), 0xFFFFu);
    EXPECT_EQ(SheetPixel(font.get(), 2, 1), 0x7FFFu);
    EXPECT_EQ(font->dirty, 1);
    EXPECT_EQ(font->dirtyRight, 8);
    EXPECT_EQ(font->dirtyBottom, 8);
  }
}

TEST_F(ZkFontConvert, TextureEdgeWriters) {
  {
    // Type 1, e = 1, one ink pixel: the body at the pixel; the edge at the eight pixels
    // around it and, emptied, at the pixel itself.
    FontPtr font = NewTextureSheetFont(FONT_TYPE_EDGE, 8, 1, 0, 0);
    const auto image = OneBitImage({"#"}, 1);
    ConvertGlyphToCache(font.get(), &font->slots[0], 'A', 0, 0, FONT_IMAGE_1BIT, image.data(), 1, 1, 1, 0, 0, 1, 0);
    const int half = font->sheetWidth;
    EXPECT_EQ(SheetPixel(font.get(), 2, 2), 0xFFFFu);         // A | RGB
    EXPECT_EQ(SheetPixel(font.get(), half + 2, 2), 0x7FFFu);  // RGB
    for (int dy = -1; dy <= 1; dy++) {
      for (int dx = -1; dx <= 1; dx++) {
        if (dx == 0 && dy == 0) continue;
        EXPECT_EQ(SheetPixel(font.get(), half + 2 + dx, 2 + dy), 0xFFFFu) << dx << "," << dy;
        EXPECT_EQ(SheetPixel(font.get(), 2 + dx, 2 + dy), 0x7FFFu) << dx << "," << dy;
      }
    }
  }
  {
    // Kind 7, a fully covered glyph pixel: alpha 0xFF in the body, 0 in the edge half.
    FontPtr font = NewTextureSheetFont(FONT_TYPE_ANTIALIASING_EDGE, 8, 1, 1, 0);
    const uint8_t level = 64;
    ConvertGlyphToCache(font.get(), &font->slots[0], 'A', 0, 0, FONT_IMAGE_LEVEL64, &level, 1, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(SheetPixel(font.get(), 2, 2) >> 24, 0xFFu);
    EXPECT_EQ(SheetPixel(font.get(), font->sheetWidth + 2, 2) >> 24, 0u);
    EXPECT_EQ(SheetPixel(font.get(), font->sheetWidth + 1, 2) >> 24, 0xFFu);  // T(64) = 255
  }
  {
    // Kind 6: the edge level of a pixel between two glyph pixels of level 8 builds up to
    // 8, then 8 + ((16 - 8) * 8 >> 4) = 12.
    FontPtr font = NewTextureSheetFont(FONT_TYPE_ANTIALIASING_EDGE, 8, 1, 0, 0);
    const uint8_t levels[3] = {8, 0, 8};
    ConvertGlyphToCache(font.get(), &font->slots[0], 'A', 0, 0, FONT_IMAGE_LEVEL16, levels, 3, 1, 3, 0, 0, 3, 0);
    // Finished with t = 12 for A4R4G4B4: (12 << 12) - 1 | RGB.
    EXPECT_EQ(SheetPixel(font.get(), font->sheetWidth + 3, 2), ((12u << 12) - 1) | 0x0FFFu);
  }
}

TEST_F(ZkFontConvert, GlyphsLargerThanTheCellAreClippedToIt) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 4);
  FontRecord* font = data.get();
  std::vector<const char*> rows(12, "############");
  const auto image = OneBitImage(rows, 2);
  // A sentinel in the next cell.
  font->memSheet[8 * font->memSheetPitch] = 0x5A;
  ConvertGlyphToCache(font, &font->slots[0], 'W', 0, 0, FONT_IMAGE_1BIT, image.data(), 12, 12, 2, 0, 0, 12, 0);
  EXPECT_EQ(font->slots[0].width, 8);
  EXPECT_EQ(font->slots[0].height, 8);
  EXPECT_EQ(font->slots[0].advance, 12);
  EXPECT_EQ(font->memSheet[8 * font->memSheetPitch], 0x5A);

  // The texture keeps a border and the edge: an 8-pixel cell holds 6 pixels, 4 with e = 1.
  FontPtr texture = NewTextureSheetFont(FONT_TYPE_EDGE, 8, 1, 0, 0);
  ConvertGlyphToCache(texture.get(), &texture->slots[0], 'W', 0, 0, FONT_IMAGE_1BIT, image.data(), 12, 12, 2, 0, 0, 12,
                      0);
  EXPECT_EQ(texture->slots[0].width, 4 + 2);
  EXPECT_EQ(SheetPixel(texture.get(), 8, 0), 0u);  // the next cell stays empty
}

TEST_F(ZkFontConvert, ReuseReleasesTheSlotsPreviousCode) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 4);
  FontRecord* font = data.get();
  const auto image = OneBitImage({"#"}, 1);
  FontGlyphSlot* slot = &font->slots[0];
  ConvertGlyphToCache(font, slot, 'A', 0, 0, FONT_IMAGE_1BIT, image.data(), 1, 1, 1, 0, 0, 1, 0);
  ConvertGlyphToCache(font, slot, 0x1F600, 0, 0, FONT_IMAGE_1BIT, image.data(), 1, 1, 1, 0, 0, 1, 0);
  EXPECT_EQ(font->codeMap['A'].cached, 0);
  EXPECT_EQ(font->codeMap['A'].slot, nullptr);
  ASSERT_EQ(font->overflowCount, 1);
  EXPECT_EQ(font->overflowList[0], slot);
  EXPECT_EQ(slot->mapEntry, nullptr);
  ConvertGlyphToCache(font, slot, 'B', 0, 0, FONT_IMAGE_1BIT, image.data(), 1, 1, 1, 0, 0, 1, 0);
  EXPECT_EQ(font->overflowCount, 0);
  EXPECT_EQ(font->codeMap['B'].slot, slot);
}

TEST_F(ZkFontConvert, TheOverflowListDropsItsOldestEntryWhenFull) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 2024);
  FontRecord* font = data.get();
  ASSERT_GE(font->slotCount, FONT_OVERFLOW_LIMIT + 1);
  for (int i = 0; i <= FONT_OVERFLOW_LIMIT; i++) {
    ConvertGlyphToCache(font, &font->slots[i], 'A', 0xE0100 + static_cast<uint32_t>(i % 240), 0, FONT_IMAGE_1BIT,
                        nullptr, 0, 0, 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(font->overflowCount, FONT_OVERFLOW_LIMIT);
  EXPECT_EQ(font->slots[0].registered, 0);
  EXPECT_EQ(font->overflowList[0], &font->slots[1]);
  EXPECT_EQ(font->overflowList[FONT_OVERFLOW_LIMIT - 1], &font->slots[FONT_OVERFLOW_LIMIT]);
}

TEST_F(ZkFontConvert, KerningOfTheSlotsCode) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 4);
  FontRecord* font = data.get();
  FontKerningPair pairs[3] = {{0x41, 0x56, -2, 0}, {0x41, 0x57, -1, 0}, {0x42, 0x41, 1, 0}};
  font->kerningPairs = pairs;
  font->kerningCount = 3;
  ConvertGlyphToCache(font, &font->slots[0], 0x41, 0, 1, FONT_IMAGE_1BIT, nullptr, 0, 0, 0, 0, 0, 5, 0);
  EXPECT_EQ(font->slots[0].kerning, &pairs[0]);
  EXPECT_EQ(font->slots[0].kerningCount, 2u);
  ConvertGlyphToCache(font, &font->slots[1], 0x43, 0, 1, FONT_IMAGE_1BIT, nullptr, 0, 0, 0, 0, 0, 5, 0);
  EXPECT_EQ(font->slots[1].kerning, nullptr);
  font->kerningPairs = nullptr;
}

}  // namespace
