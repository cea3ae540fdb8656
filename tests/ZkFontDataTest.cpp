// Font data files from outside, natively too (under the sanitizers): files written here from
// the file format (the header block by the test's own LZ writer, not the library's coder),
// loaded with LoadFontDataFileToHandle and drawn in software on a 640 x 480 screen image.
// A file whose cell rounds to no pixels, and one whose unpacked glyph image starts inside
// the image area but runs past the file's end, are refused; their neighbours on the other
// side of each line load and draw their glyph from the file's own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkHandle.h"
#include "ZkMemImg.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) (*b)[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The LZ block form (a 9-byte head: unpacked size, packed size, escape), written from its
// rules: a byte other than the escape is a literal, the escape twice is the escape itself,
// and a run of 5 or more copies of the byte before it is a match at distance 1 (code byte
// (length - 4) << 3 | 4 when the length field needs its extra byte, form 0, shifted up by one
// from the escape on; the extra byte; the distance byte 0).
Bytes LzLiteralsAndRuns(const Bytes& data) {
  const uint8_t escape = 0xF7;
  Bytes code;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 0;
    while (i > 0 && i + run < data.size() && data[i + run] == data[i - 1] && run < 8195) run++;
    if (run >= 5) {
      const unsigned field = static_cast<unsigned>(run - 4);
      const unsigned v = (field & 31u) << 3 | (field >= 32 ? 4u : 0u);
      code.push_back(escape);
      code.push_back(static_cast<uint8_t>(v >= escape ? v + 1 : v));
      if (field >= 32) code.push_back(static_cast<uint8_t>(field >> 5));
      code.push_back(0);
      i += run;
      continue;
    }
    code.push_back(data[i]);
    if (data[i] == escape) code.push_back(escape);
    i++;
  }
  Bytes block(9);
  Put32(&block, 0, static_cast<uint32_t>(data.size()));
  Put32(&block, 4, static_cast<uint32_t>(9 + code.size()));
  block[8] = escape;
  block.insert(block.end(), code.begin(), code.end());
  return block;
}

struct Glyph {
  uint32_t code;
  uint16_t width, height;
  uint32_t pitch, offset;  // the offset from the start of the image area
};

// A version-1 font data file of 1-bit glyphs: face "Data", size 16, charset option 1, ascent
// 15, the line height and widest glyph given, and `area` as its glyph-image area.
Bytes FontFile(uint16_t fontHeight, uint16_t widest, const std::vector<Glyph>& glyphs, const Bytes& area) {
  Bytes header(412 - 24 + 32 * glyphs.size(), 0);
  const char16_t face[] = u"Data";
  std::memcpy(header.data(), face, sizeof face);
  const size_t param = 256;
  Put16(&header, param + 0, 6);
  Put16(&header, param + 2, 16);
  Put16(&header, param + 4, fontHeight);
  Put16(&header, param + 10, widest);
  Put16(&header, param + 12, 1);
  Put16(&header, param + 14, 0xFFFF);
  Put16(&header, param + 16, 15);
  for (size_t g = 0; g < glyphs.size(); g++) {
    const size_t at = 388 + 32 * g;
    Put32(&header, at, glyphs[g].code);
    Put16(&header, at + 10, glyphs[g].width + 1);  // advance
    Put16(&header, at + 12, glyphs[g].width);
    Put16(&header, at + 14, glyphs[g].height);
    Put32(&header, at + 16, glyphs[g].offset);
    Put32(&header, at + 20, glyphs[g].pitch);
  }
  const Bytes packed = LzLiteralsAndRuns(header);
  Bytes file(24, 0);
  std::memcpy(file.data(), "FNTF", 4);
  Put16(&file, 4, 1);
  Put32(&file, 8, static_cast<uint32_t>(24 + packed.size()));
  Put32(&file, 12, 64);  // largest unpacked image
  Put32(&file, 16, static_cast<uint32_t>(glyphs.size()));
  file.insert(file.end(), packed.begin(), packed.end());
  file.insert(file.end(), area.begin(), area.end());
  return file;
}

class ZkFontData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetUpFakeSoftwareScreen(), 0);
    Clear();
    StartFontSystem();
    live_ = g_HandleTypeTable[HANDLETYPE_FONT].count;
  }
  void TearDown() override {
    StopFontSystem();
    TearDownFakeSoftwareScreen();
  }

  static void Clear() {
    const MEMIMG& s = g_GraphicsState.screenImage;
    for (int y = 0; y < 480; y++) std::memset(s.Pixels + y * s.Base->Pitch, 0, 640 * 4);
  }
  static bool Lit(int x, int y) {
    const MEMIMG& s = g_GraphicsState.screenImage;
    uint32_t v;
    std::memcpy(&v, s.Pixels + y * s.Base->Pitch + x * 4, 4);
    return (v & 0xFFFFFF) != 0;
  }
  // The lit pixels of the screen as rows of '#' and '.', cut to their bounding box.
  static std::vector<std::string> LitBox() {
    int left = 640, top = 480, right = -1, bottom = -1;
    for (int y = 0; y < 480; y++) {
      for (int x = 0; x < 640; x++) {
        if (!Lit(x, y)) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; y++) {
      std::string row;
      for (int x = left; x <= right; x++) row += Lit(x, y) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  static int Load(const Bytes& file, int edgeSize) {
    FontCreateParam param = {};
    return LoadFontDataFileToHandle(&param, file.data(), static_cast<int>(file.size()), edgeSize, -1, 0);
  }
  int LiveFonts() const { return g_HandleTypeTable[HANDLETYPE_FONT].count - live_; }

 private:
  int live_ = 0;
};

// The glyph of 'A' (8 x 2, rows 0xFF and 0x81) at the end of a 6-byte image area.
const Bytes kArea = {0x00, 0x00, 0x00, 0x00, 0xFF, 0x81};
const std::vector<std::string> kGlyphA = {"########", "#......#"};

// The cell is the widest glyph (plus twice the edge) rounded up to 8, and at least the line
// height rounded up to even. A file giving 0 for both, without an edge, leaves a cell of no
// pixels: nothing could be drawn, and the cache sizes divide by the cell's area.
TEST_F(ZkFontData, ACellOfNoPixelsIsRefused) {
  struct Case {
    const char* name;
    uint16_t fontHeight, widest;
    int edgeSize;
    int cell;  // 0: refused
  };
  const Case cases[] = {
      {"height 0, widest 0", 0, 0, 0, 0},
      {"height 0, widest 0, with an edge", 0, 0, 1, 8},
      {"height 0, widest 1", 0, 1, 0, 8},
      {"height 1, widest 0", 1, 0, 0, 2},
      {"height 18, widest 8", 18, 8, 0, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = FontFile(c.fontHeight, c.widest, {{'A', 8, 2, 1, 4}}, kArea);
    const int handle = Load(file, c.edgeSize);
    if (c.cell == 0) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(LiveFonts(), 0);
      continue;
    }
    ASSERT_GE(handle, 0);
    const FontRecord* font = LookupFontRecord(handle);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->cellSize, c.cell);
    EXPECT_GE(font->slotCount, 20);
    DeleteHandle(handle);
  }
}

// An unpacked glyph image is read in place: it must end inside the file. The 2-byte image
// of 'A' at each offset around the end of the 6-byte image area.
TEST_F(ZkFontData, UnpackedGlyphImagesEndInsideTheFile) {
  struct Case {
    uint32_t offset;
    uint16_t height;
    bool loads;
  };
  const Case cases[] = {
      {4, 2, true},   // the last two bytes
      {5, 2, false},  // starts on the last byte, one byte past the end
      {6, 2, false},  // starts at the end
      {7, 2, false},  // starts past the end
      {6, 0, true},   // an empty image at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " height " + std::to_string(c.height));
    Clear();
    const Bytes file = FontFile(18, 8, {{'A', 8, c.height, 1, c.offset}}, kArea);
    const int handle = Load(file, 0);
    if (!c.loads) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(LiveFonts(), 0);
      continue;
    }
    ASSERT_GE(handle, 0);
    EXPECT_EQ(DrawTextWithFont(100, 100, ZK_W("A"), -1, 0xFFFFFF, handle, 0, 0), 0);
    if (c.height == 0) {
      EXPECT_TRUE(LitBox().empty());
    } else {
      EXPECT_EQ(LitBox(), kGlyphA);
    }
    DeleteHandle(handle);
  }
}

}  // namespace
