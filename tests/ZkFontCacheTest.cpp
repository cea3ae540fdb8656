// The glyph cache: the sheet and slot geometry of both caches, the slot ring and the code
// map as slots are reused, the overflow list of wide codes, and the turning of a text into
// codes (surrogates, variation selectors, one batch per text).
#include <gtest/gtest.h>

#include "ZkFontTestSupport.h"

namespace {

using fonttest::MemoryDataFont;

TEST(ZkFontCache, TextureSheetGrowsUntilTheScreenIsCovered) {
  struct Case {
    const char* name;
    int cell, edge, maxTexture, screenWidth, screenHeight, slotRequest;
    int wantWidth, wantHeight, wantSlots;
  };
  const Case cases[] = {
      // 16 x 8, 16 x 16, ..., 512 x 256, 512 x 512: the first area not below 85 % of 307,200.
      {"24-pixel cell, 640 x 480", 24, 0, 8192, 640, 480, 0, 512, 512, 441},
      // Edge fonts need the sheet twice as wide: the glyph half stops at half the texture.
      {"edge font, small textures", 24, 1, 256, 640, 480, 0, 128, 256, 50},
      // A slot request stops the growth as soon as it is met.
      {"slot request", 16, 0, 8192, 640, 480, 5, 64, 32, 8},
      {"never more than 2024 slots", 8, 0, 8192, 8192, 8192, 0, 512, 256, 2024},
      // A cell larger than the largest texture side leaves no slot: the font must fall
      // back to the memory cache.
      {"cell larger than the texture", 4096, 0, 2048, 640, 480, 0, 2048, 2048, 0},
  };
  for (const Case& c : cases) {
    const FontTextureSheetSize s =
        ComputeFontTextureSheet(c.cell, c.edge, c.maxTexture, c.screenWidth, c.screenHeight, c.slotRequest);
    EXPECT_EQ(s.sheetWidth, c.wantWidth) << c.name;
    EXPECT_EQ(s.sheetHeight, c.wantHeight) << c.name;
    EXPECT_EQ(s.slots, c.wantSlots) << c.name;
  }
}

TEST(ZkFontCache, MemorySheetSlots) {
  EXPECT_EQ(ComputeFontMemorySlots(136, 0), 20);  // 0x50000 / 18,496 = 17, raised to 20
  EXPECT_EQ(ComputeFontMemorySlots(24, 0), 0x50000 / (24 * 24));
  EXPECT_EQ(ComputeFontMemorySlots(8, 0), FONT_SLOT_LIMIT);
  EXPECT_EQ(ComputeFontMemorySlots(24, 7), 7);
  EXPECT_EQ(ComputeFontMemorySlots(24, 5000), FONT_SLOT_LIMIT);
}

TEST(ZkFontCache, CellAndLineHeightRounding) {
  auto font = fonttest::NewRecord();
  font->cellSize = 20;
  font->fontHeight = 17;
  RoundFontCellMetrics(font.get());
  EXPECT_EQ(font->cellSize, 24);
  EXPECT_EQ(font->fontHeight, 18);
  // Edge types grow both by twice the edge; a line taller than the cell makes the cell.
  font->fontType = FONT_TYPE_EDGE;
  font->edgeSize = 2;
  font->cellSize = 12;
  font->fontHeight = 19;
  RoundFontCellMetrics(font.get());
  EXPECT_EQ(font->fontHeight, 24);
  EXPECT_EQ(font->cellSize, 24);
  font->cellSize = 8;
  font->fontHeight = 13;
  font->edgeSize = 0;
  font->fontType = FONT_TYPE_NORMAL;
  RoundFontCellMetrics(font.get());
  EXPECT_EQ(font->cellSize, 14);  // not a multiple of 8 then
}

TEST(ZkFontCache, MemoryCacheLaysSlotsOutInOneColumn) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 16, 16, 0);
  FontRecord* font = data.get();
  EXPECT_EQ(font->usesTextureCache, 0);
  EXPECT_EQ(font->memSheetBits, 1u);
  EXPECT_EQ(font->memSheetPitch, 2);
  EXPECT_EQ(font->slotCount, 0x50000 / 256);
  EXPECT_EQ(font->cellsPerColumn, font->slotCount);
  EXPECT_EQ(font->sheetHeight, font->slotCount * 16);
  EXPECT_EQ(font->slots[5].column, 0);
  EXPECT_EQ(font->slots[5].row, 5);
  EXPECT_EQ(font->slots[font->slotCount].index, -1);
  EXPECT_EQ(font->nextSlot, 0u);
}

TEST(ZkFontCache, TheRingReusesTheOldestSlotAndForgetsItsCode) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 3);
  FontRecord* font = data.get();
  for (char c : {'A', 'B', 'C', 'D'}) data.AddGlyph(static_cast<uint32_t>(c), {"#"}, 0, 0, 8);
  ASSERT_EQ(font->slotCount, 3);
  FontRecord* from = nullptr;
  int x = 0, y = 0;
  FontGlyphSlot* a = FindFontGlyph(font, 'A', 0, &from, &x, &y, 1, 0);
  FontGlyphSlot* b = FindFontGlyph(font, 'B', 0, &from, &x, &y, 1, 0);
  FontGlyphSlot* c = FindFontGlyph(font, 'C', 0, &from, &x, &y, 1, 0);
  EXPECT_EQ(a, &font->slots[0]);
  EXPECT_EQ(b, &font->slots[1]);
  EXPECT_EQ(c, &font->slots[2]);
  EXPECT_EQ(font->nextSlot, 0u);

  const uint32_t made = g_FontSystem.glyphsMade;
  EXPECT_EQ(FindFontGlyph(font, 'B', 0, &from, &x, &y, 1, 0), b);  // a hit makes nothing
  EXPECT_EQ(g_FontSystem.glyphsMade, made);

  FontGlyphSlot* d = FindFontGlyph(font, 'D', 0, &from, &x, &y, 1, 0);
  EXPECT_EQ(d, &font->slots[0]);
  EXPECT_EQ(font->codeMap['A'].cached, 0);
  EXPECT_EQ(font->codeMap['A'].slot, nullptr);
  EXPECT_EQ(font->codeMap['D'].slot, d);
  EXPECT_EQ(d->mapEntry, &font->codeMap['D']);
  // A comes back into the next slot, pushing B out.
  EXPECT_EQ(FindFontGlyph(font, 'A', 0, &from, &x, &y, 1, 0), &font->slots[1]);
  EXPECT_EQ(font->codeMap['B'].cached, 0);
  EXPECT_EQ(font->codeMap['C'].slot, &font->slots[2]);
}

TEST(ZkFontCache, WideCodesLiveInTheOverflowList) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 4);
  FontRecord* font = data.get();
  data.AddGlyph(0x1F600, {"##"}, 0, 0, 9);
  FontRecord* from = nullptr;
  int x = 0, y = 0;
  FontGlyphSlot* slot = FindFontGlyph(font, 0x1F600, 0, &from, &x, &y, 1, 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->mapEntry, nullptr);
  ASSERT_EQ(font->overflowCount, 1);
  EXPECT_EQ(font->overflowList[0], slot);
  EXPECT_EQ(slot->advance, 9);
  // A data font has no variant glyphs, and a glyph it lacks is not found.
  EXPECT_EQ(FindFontGlyph(font, 0x1F600, 0xE0100, &from, &x, &y, 1, 0), nullptr);
  EXPECT_EQ(FindFontGlyph(font, 'Q', 0, &from, &x, &y, 1, 0), nullptr);
  EXPECT_EQ(font->nextSlot, 1u);  // failed codes leave the ring where it was
}

TEST(ZkFontCache, ImageGlyphsAnswerBeforeTheCache) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 4);
  FontRecord* font = data.get();
  data.AddGlyph('A', {"#"}, 0, 0, 8);
  FontGlyphSlot& image = font->imageGlyphs[font->imageGlyphCount++];
  image.code = 'A';
  image.registered = 1;
  image.isImage = 1;
  image.index = 12345;
  FontRecord* from = nullptr;
  int x = 0, y = 0;
  EXPECT_EQ(FindFontGlyph(font, 'A', 0, &from, &x, &y, 1, 0), &image);
  EXPECT_EQ(FindFontGlyph(font, 'A', 0, &from, &x, &y, 0, 0), &font->slots[0]);
}

TEST(ZkFontCache, PrepareTextCodesDecodesAndMakesNewGlyphsInOneBatch) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 8);
  FontRecord* font = data.get();
  for (char c : {'A', 'B'}) data.AddGlyph(static_cast<uint32_t>(c), {"#"}, 0, 0, 8);
  data.AddGlyph(0x20B9F, {"#"}, 0, 0, 8);

  // A, B, A, a surrogate pair followed by a variation selector (another pair), a unit 0.
  const ZkWChar text[] = {'A', 'B', 'A', 0xD842, 0xDF9F, 0xDB40, 0xDD00, 0, 'B'};
  uint32_t codes[16] = {}, variants[16] = {};
  int count = 0;
  const uint32_t made = g_FontSystem.glyphsMade;
  ASSERT_EQ(PrepareTextCodes(font, text, 9, codes, variants, &count), 0);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(codes[0], 'A');
  EXPECT_EQ(codes[3], 0x20B9Fu);
  EXPECT_EQ(variants[3], 0xE0100u);
  EXPECT_EQ(codes[4], 0u);
  EXPECT_EQ(codes[5], 'B');
  // A, B, the variant pair and code 0 were queued once each; the variant pair and code 0
  // have no glyph in a data font, so only A and B were made.
  EXPECT_EQ(g_FontSystem.glyphsMade - made, 2u);
  EXPECT_EQ(font->codeMap['A'].cached, 1);
  EXPECT_EQ(font->codeMap['B'].cached, 1);
  EXPECT_EQ(font->codeMap[0].cached, 0);  // the queue mark does not stay behind

  // A high surrogate at the end of the length ends the walk.
  const ZkWChar cut[] = {'A', 0xD842};
  ASSERT_EQ(PrepareTextCodes(font, cut, 2, codes, variants, &count), 0);
  EXPECT_EQ(count, 1);
}

TEST(ZkFontCache, AtMostOneSlotRingOfCodesIsQueuedPerText) {
  MemoryDataFont data(FONT_TYPE_NORMAL, 8, 8, 3);
  FontRecord* font = data.get();
  for (char c : {'A', 'B', 'C', 'D', 'E'}) data.AddGlyph(static_cast<uint32_t>(c), {"#"}, 0, 0, 8);
  const ZkWChar text[] = {'A', 'B', 'C', 'D', 'E', 0};
  const uint32_t made = g_FontSystem.glyphsMade;
  ASSERT_EQ(PrepareTextCodes(font, text, -1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_FontSystem.glyphsMade - made, 3u);
  EXPECT_EQ(font->codeMap['C'].cached, 1);
  EXPECT_EQ(font->codeMap['D'].cached, 0);
}

}  // namespace
