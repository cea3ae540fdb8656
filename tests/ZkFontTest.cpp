// Fonts of installed faces through GDI under Wine, without a graphics device (memory
// caches): creation defaults and the charset options, the fitting of the face to the size,
// glyphs rasterised by GDI in every font type, image glyphs and delete flags, the default
// font's settings and its rebuild, the rebuild of every font after a device re-creation,
// face-name listing, font data files, and text written in software.
// The default face name is mapped to IPAGothic by the Wine prefix (tools/wine-run).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkArchive_Coder.h"
#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkMemImg.h"
#include "ZkMemory.h"
#include "ZkSystemWindow.h"

namespace {

// Counts every live font handle, the default font included, so tests compare it with an earlier
// reading and not with a fixed number.
int LiveFonts() { return g_HandleTypeTable[HANDLETYPE_FONT].count; }

// The font system is started once for the whole suite, so fonts and default-font settings carry
// over from one test to the next. Each test therefore deletes the fonts it makes and puts changed
// global settings back.
class ZkFont : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No device: every font keeps a memory cache.
    SetHardwareDrawingRequest(0);
    ASSERT_EQ(StartFontSystem(), 0);
  }
  static void TearDownTestSuite() { StopFontSystem(); }

  // The zeroed parameter block asks for nothing special, a null face means the default face, and
  // the final 0 makes the font at once instead of as a loading job.
  static int Create(int size, int thickness, int type, int charset, int edge, const ZkWChar* face = nullptr) {
    FontCreateParam param = {};
    return CreateFontToHandle(&param, face, size, thickness, type, charset, edge, 0, -1, 0);
  }
};

// Ink pixels of a slot's image in the memory sheet, and ink outside it in the cell.
struct CellInk {
  int inside = 0;
  int outside = 0;
};

// Walks the slot's whole square cell, not just the glyph's rectangle, so pixels that spill over or
// remain in the cell are counted as outside.
CellInk InkOf(const FontRecord* font, const FontGlyphSlot* slot) {
  CellInk ink;
  const int cell = font->cellSize;
  for (int y = 0; y < cell; y++) {
    const uint8_t* row = font->memSheet + static_cast<size_t>(slot->row * cell + y) * font->memSheetPitch;
    for (int x = 0; x < cell; x++) {
      // One-bit sheets store the leftmost pixel in the highest bit: x = 10 is byte 1, bit 5. Other
      // sheets hold one byte per pixel, and any nonzero level counts as ink.
      const int v = font->memSheetBits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
      if (v == 0) continue;
      if (x < slot->width && y < slot->height) {
        ink.inside++;
      } else {
        ink.outside++;
      }
    }
  }
  return ink;
}

TEST_F(ZkFont, CreationDefaultsAndCharsetOptions) {
  struct Case {
    const char* name;
    int size, thickness, type, charset, edge;
    int wantSize, wantThickness, wantType, wantEdge, wantCharset, wantCodePage;
  };
  // The library's charset under Wine with LANG=C: Shift-JIS.
  const int libraryCharset = BaseFn_GetCharSet();
  ASSERT_EQ(libraryCharset, 1);
  // The columns are the five requested values, then the six expected in the record. -1 picks a
  // default, such as edge 1 for an edge type, while a plain type drops a given edge of 5 to 0. An
  // explicit charset option brings its code page (1 gives 932, 3 gives 950); option 0 and the
  // library charset leave 0xFFFF.
  const Case cases[] = {
      {"all defaults", -1, -1, -1, 0, -1, 16, 6, 0, 0, 0, 0xFFFF},
      {"edge type, default edge", 12, 3, 1, 1, -1, 12, 3, 1, 1, 1, 932},
      {"plain type ignores the edge", 12, 3, 0, 1, 5, 12, 3, 0, 0, 1, 932},
      {"Big5 option", 16, 6, 0, 3, 0, 16, 6, 0, 0, 3, 950},
      {"library charset", 16, 6, 0, -1, 0, 16, 6, 0, 0, libraryCharset, 0xFFFF},
      // A face not listed for the library's charset is made with the default charset.
      {"face without the library charset", 16, 6, 0, -1, 0, 16, 6, 0, 0, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    // Only the rows with charset -1 name a face. The wanted charset selects which: IPAGothic where
    // the library's charset should hold, DejaVu Sans where creation should fall back to 0.
    const bool named = c.charset < 0;
    const ZkWChar* face = !named ? nullptr : c.wantCharset != 0 ? ZK_W("IPAGothic") : ZK_W("DejaVu Sans");
    const int handle = Create(c.size, c.thickness, c.type, c.charset, c.edge, face);
    ASSERT_GE(handle, 0) << c.name;
    const FontRecord* font = LookupFontRecord(handle);
    ASSERT_NE(font, nullptr) << c.name;
    EXPECT_EQ(font->fontSize, c.wantSize) << c.name;
    EXPECT_EQ(font->thickness, c.wantThickness) << c.name;
    EXPECT_EQ(font->fontType, static_cast<uint32_t>(c.wantType)) << c.name;
    EXPECT_EQ(font->edgeSize, c.wantEdge) << c.name;
    EXPECT_EQ(font->charset, c.wantCharset) << c.name;
    EXPECT_EQ(font->codePage, c.wantCodePage) << c.name;
    EXPECT_EQ(font->usesTextureCache, 0) << c.name;
    EXPECT_EQ(DeleteHandle(handle), 0) << c.name;
  }

  // Palette screens cannot show levels: anti-aliased types lose bit 1.
  const int32_t savedBits = g_GraphicsState.colorBits;
  // The type is settled when the font is created, so the depth is needed only around the two calls
  // and is restored before the checks.
  g_GraphicsState.colorBits = 8;
  const int aa = Create(16, 6, FONT_TYPE_ANTIALIASING, 1, 1);
  const int aaEdge = Create(16, 6, FONT_TYPE_ANTIALIASING_EDGE, 1, 1);
  g_GraphicsState.colorBits = savedBits;
  EXPECT_EQ(LookupFontRecord(aa)->fontType, FONT_TYPE_NORMAL);
  EXPECT_EQ(LookupFontRecord(aaEdge)->fontType, FONT_TYPE_EDGE);
  DeleteHandle(aa);
  DeleteHandle(aaEdge);
}

TEST_F(ZkFont, TheDefaultFaceIsFittedToTheSize) {
  FontCreateParam keep = {};
  // Turns the fitting off, which gives an uncut font of the same requested size to compare with.
  keep.keepCellHeight = 1;
  const int fitted = Create(16, 6, 0, 1, 0);
  const int kept = CreateFontToHandle(&keep, nullptr, 16, 6, 0, 1, 0, 0, -1, 0);
  const FontRecord* f = LookupFontRecord(fitted);
  const FontRecord* k = LookupFontRecord(kept);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(BaseFn_WideCompare(f->faceName, ZK_W("ＭＳ ゴシック")), 0);
  EXPECT_EQ(k->topCut, 0);
  // Fitting makes the cell without its leading the requested size: the cell grows by the
  // leading that is cut off the top.
  EXPECT_GE(f->fontHeight, k->fontHeight);
  // The height is even after fitting, and the square cell must be at least that high to hold a
  // glyph.
  EXPECT_EQ(f->fontHeight % 2, 0);
  EXPECT_GE(f->cellSize, f->fontHeight);
  EXPECT_GT(f->ascent, 0);
  DeleteHandle(fitted);
  DeleteHandle(kept);
}

TEST_F(ZkFont, GlyphsAreRasterisedInEveryFontType) {
  // 18 and 34 are type 2 with 16 or 32 added, and 19 and 35 are type 3 with the same additions, so
  // each combination runs with and without an edge.
  const int types[] = {0, 1, 2, 3, 18, 19, 34, 35};
  for (int type : types) {
    const int handle = Create(24, 6, type, 1, 2);
    FontRecord* font = LookupFontRecord(handle);
    ASSERT_NE(font, nullptr) << type;
    FontRecord* from = nullptr;
    int x = 0, y = 0;
    // The font is new, so this lookup has to rasterise the glyph before it can return a slot.
    const FontGlyphSlot* a = FindFontGlyph(font, 'A', 0, &from, &x, &y, 1, 1);
    ASSERT_NE(a, nullptr) << type;
    // An edge of 2 adds two pixels on both sides, so an edged glyph must be wider and higher than
    // 4 to contain any body at all. Plain types ignore the edge passed to Create.
    const int e = FontTypeHasEdge(font->fontType) ? 2 : 0;
    EXPECT_GT(a->width, 2 * e) << type;
    EXPECT_GT(a->height, 2 * e) << type;
    EXPECT_GT(a->advance, 2 * e) << type;
    EXPECT_LE(a->width, font->cellSize) << type;
    const CellInk ink = InkOf(font, a);
    EXPECT_GT(ink.inside, 10) << type;
    EXPECT_EQ(ink.outside, 0) << type;

    const FontGlyphSlot* space = FindFontGlyph(font, ' ', 0, &from, &x, &y, 1, 1);
    ASSERT_NE(space, nullptr) << type;
    // A blank glyph has no image, and not even an edge type may give it one; it only moves the
    // pen.
    EXPECT_EQ(space->width, 0) << type;
    EXPECT_GT(space->advance, 0) << type;
    DeleteHandle(handle);
  }
}

TEST_F(ZkFont, JapaneseGlyphsOfTheDefaultFace) {
  FontRecord* font = LookupFontRecord(FONT_DEFAULT_HANDLE);
  ASSERT_NE(font, nullptr);
  FontRecord* from = nullptr;
  int x = 0, y = 0;
  for (uint32_t code : {0x304Bu, 0x3061u, 0x307Eu, 0x3051u, 0xFF01u}) {  // か ち ま け ！
    const FontGlyphSlot* slot = FindFontGlyph(font, code, 0, &from, &x, &y, 1, 1);
    ASSERT_NE(slot, nullptr) << code;
    EXPECT_GT(InkOf(font, slot).inside, 10) << code;
    // The default size is 16, so 12 leaves room for the metrics of the installed face while still
    // ruling out half-width glyphs.
    EXPECT_GE(slot->advance, 12) << code;  // full-width
  }
}

TEST_F(ZkFont, ImageGlyphsAndDeleteFlags) {
  const int handle = Create(16, 6, 0, 1, 0);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(AddFontImageGlyphW(handle, ZK_W("A"), 101, 1, 2, 9), 0);
  // Adding a code that is already present replaces its entry: the count stays at 1 and the new
  // image and advance win.
  EXPECT_EQ(AddFontImageGlyphW(handle, ZK_W("A"), 102, 3, 4, 11), 0);
  const FontRecord* font = LookupFontRecord(handle);
  EXPECT_EQ(font->imageGlyphCount, 1);
  EXPECT_EQ(font->imageGlyphs[0].index, 102);
  EXPECT_EQ(font->imageGlyphs[0].advance, 11);
  // Starts at 1 because 'A' already holds entry 0; the distinct codes from 0x4E01 on then fill the
  // table exactly to its limit.
  for (int i = 1; i < FONT_IMAGE_GLYPH_LIMIT; i++) {
    const ZkWChar text[2] = {static_cast<ZkWChar>(0x4E00 + i), 0};
    ASSERT_EQ(AddFontImageGlyphW(handle, text, 200 + i, 0, 0, 8), 0) << i;
  }
  // A full table refuses a new code.
  EXPECT_EQ(AddFontImageGlyphW(handle, ZK_W("B"), 999, 0, 0, 8), -1);
  EXPECT_EQ(AddFontImageGlyphW(handle, ZK_W("A"), 103, 0, 0, 8), 0);  // an existing code still changes
  // The font-format form converts first: a text past the stack buffer takes a block.
  const std::vector<char> longText = [] {
    std::vector<char> text(600, 'A');
    text.push_back(0);
    return text;
  }();
  const struct {
    const char* text;
    int graph;
  } fontFormatCases[] = {{"A", 104}, {longText.data(), 105}};
  for (const auto& c : fontFormatCases) {
    EXPECT_EQ(AddFontImageGlyph(handle, c.text, c.graph, 0, 0, 8), 0) << c.graph;
    EXPECT_EQ(font->imageGlyphs[0].index, c.graph);
  }
  // Neither form added an entry: 600 times 'A' still addresses the one entry that 'A' has.
  EXPECT_EQ(font->imageGlyphCount, FONT_IMAGE_GLYPH_LIMIT);

  // 7 is neither state of the flag, so the checks see attaching write 0 and deleting write 1. The
  // font holds the address until then, so the variable must outlive it.
  int32_t deleted = 7;
  EXPECT_EQ(AttachFontDeleteFlag(handle, &deleted), 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(DeleteHandle(handle), 0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(AddFontImageGlyphW(handle, ZK_W("A"), 1, 0, 0, 8), -1);
}

TEST_F(ZkFont, DefaultFontSettings) {
  ASSERT_EQ(EnsureDefaultFont(), 0);
  int size = 0, type = -1, edge = -1;
  // Every output is optional; a query with none of them still succeeds for a valid handle.
  EXPECT_EQ(QueryFontInfo(nullptr, nullptr, nullptr, FONT_DEFAULT_HANDLE, nullptr, nullptr, nullptr, nullptr), 0);

  // The sixth argument sets the edge: 2 turns the default font into an edge type with edge size 2,
  // and 1 turns it back into a plain type.
  ConfigureDefaultFont(nullptr, 16, 6, 0, BaseFn_GetCharSet(), 2, 0);
  QueryFontInfo(nullptr, &size, nullptr, FONT_DEFAULT_HANDLE, &type, nullptr, &edge, nullptr);
  EXPECT_EQ(type, FONT_TYPE_EDGE);
  EXPECT_EQ(edge, 2);
  ConfigureDefaultFont(nullptr, 16, 6, 0, BaseFn_GetCharSet(), 1, 0);
  QueryFontInfo(nullptr, &size, nullptr, FONT_DEFAULT_HANDLE, &type, nullptr, &edge, nullptr);
  EXPECT_EQ(type, FONT_TYPE_NORMAL);

  // The same charset again keeps the font; another one rebuilds it once.
  const int before = QueryDefaultFont();
  ConfigureDefaultFont(nullptr, 16, 6, 0, BaseFn_GetCharSet(), 1, 0);
  EXPECT_EQ(QueryDefaultFont(), before);
  ConfigureDefaultFont(nullptr, 16, 6, 0, 0, 1, 0);
  const int rebuilt = QueryDefaultFont();
  EXPECT_NE(rebuilt, before);
  // The font already matches its settings, so ensuring it must not build another one.
  EXPECT_EQ(EnsureDefaultFont(), 0);
  EXPECT_EQ(QueryDefaultFont(), rebuilt);
  // Puts the library's charset back before the next step.
  ConfigureDefaultFont(nullptr, 16, 6, 0, BaseFn_GetCharSet(), 1, 0);

  // Settings made while the system is stopped are used for the first default font.
  StopFontSystem();
  ConfigureDefaultFont(nullptr, 20, 6, 0, BaseFn_GetCharSet(), 1, 0);
  ChangeDefaultFontSpace(3);
  ASSERT_EQ(StartFontSystem(), 0);
  EXPECT_EQ(QueryFontSize(FONT_DEFAULT_HANDLE), 20);
  EXPECT_EQ(QueryFontSpace(FONT_DEFAULT_HANDLE), 3);
  // Size and spacing return to the values the other tests expect, this time applied to a live
  // default font.
  ConfigureDefaultFont(nullptr, 16, 6, 0, BaseFn_GetCharSet(), 1, 0);
  ChangeDefaultFontSpace(0);
  EXPECT_EQ(QueryFontSize(FONT_DEFAULT_HANDLE), 16);
}

TEST_F(ZkFont, RecreatingEveryFontKeepsHandlesAndOwners) {
  ASSERT_EQ(EnsureDefaultFont(), 0);
  const int plain = Create(16, 6, 0, 1, 0);
  const int edged = Create(20, 6, 3, 1, 2);
  ASSERT_GE(plain, 0);
  ASSERT_GE(edged, 0);
  ChangeFontSpace(3, edged);
  SetFontLineSpace(25, edged);
  SetFontCodeFormat(TCF_UTF8, edged);
  // Attaching sets this to 0. Re-creation must leave it there, because to the owner the font was
  // never deleted.
  int32_t deleted = -5;
  AttachFontDeleteFlag(plain, &deleted);
  const int defaultFont = QueryDefaultFont();
  const int live = LiveFonts();

  // Several rounds show that a re-created font carries everything the next re-creation needs, not
  // just what the first one does.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(RecreateAllFonts(), 0);
    EXPECT_EQ(LiveFonts(), live) << round;
    EXPECT_EQ(CheckFontHandleAlive(plain), 1) << round;
    EXPECT_EQ(QueryDefaultFont(), defaultFont) << round;
    // The re-created default font must be recognised as present; otherwise a second one would
    // appear and raise the live count.
    EXPECT_EQ(EnsureDefaultFont(), 0) << round;
    EXPECT_EQ(QueryDefaultFont(), defaultFont) << round;
    EXPECT_EQ(LiveFonts(), live) << round;
    EXPECT_EQ(deleted, 0) << round;
    const FontRecord* font = LookupFontRecord(edged);
    ASSERT_NE(font, nullptr) << round;
    EXPECT_EQ(font->space, 3) << round;
    EXPECT_EQ(font->lineSpaceSet, 1) << round;
    EXPECT_EQ(font->lineSpace, 25) << round;
    EXPECT_EQ(QueryFontCodeFormat(edged), TCF_UTF8) << round;
    EXPECT_EQ(font->edgeSize, 2) << round;
  }
  DeleteHandle(plain);
  // The link to the owner's flag survived the rounds, so a real deletion still reports itself.
  EXPECT_EQ(deleted, 1);
  DeleteHandle(edged);
}

TEST_F(ZkFont, FaceNamesAreCountedWithoutAFixedBuffer) {
  // A null buffer with room for 0 names only counts the matches.
  const int all = EnumFontFaceNames(nullptr, 0, ZK_W("IPAGothic"), 0);
  EXPECT_GE(all, 1);
  ZkWChar one[1][64] = {};
  // With a buffer, the result is limited to the names that fit, here one.
  EXPECT_EQ(EnumFontFaceNames(one, 1, ZK_W("IPAGothic"), 0), 1);
  EXPECT_NE(one[0][0], 0);
  EXPECT_EQ(EnumFontFaceNames(nullptr, 0, ZK_W("NoSuchFaceAnywhere"), 0), 0);
}

TEST_F(ZkFont, NoFontAfterTheWindowWasDestroyed) {
  const int32_t saved = g_WindowState.windowDestroyed;
  // With this flag set, creation must fail before a handle is left behind, which the unchanged
  // live count shows. The flag is global and is put back at the end.
  g_WindowState.windowDestroyed = 1;
  const int live = LiveFonts();
  EXPECT_EQ(Create(16, 6, 0, 1, 0), -1);
  EXPECT_EQ(LiveFonts(), live);
  g_WindowState.windowDestroyed = saved;
}

TEST_F(ZkFont, TheBuiltInDataFile) {
  int size = 0;
  const uint8_t* file = GetBuiltinFontData(&size);
  ASSERT_EQ(size, 73);
  FontCreateParam param = {};
  // The parameter block is zeroed and the edge argument is -1, so the size, height, charset and
  // face checked below come from the file.
  const int handle = LoadFontDataFileToHandle(&param, file, size, 0, -1, 0);
  ASSERT_GE(handle, 0);
  const FontRecord* font = LookupFontRecord(handle);
  EXPECT_EQ(font->isDataFont, 1);
  EXPECT_EQ(font->fontSize, 16);
  EXPECT_EQ(font->fontHeight, 18);
  EXPECT_EQ(font->cellSize, 40);
  EXPECT_EQ(font->charset, 1);
  EXPECT_EQ(font->ascent, 15);
  EXPECT_EQ(font->fontType, FONT_TYPE_NORMAL);
  EXPECT_EQ(font->kerningPairs, nullptr);
  EXPECT_EQ(BaseFn_WideCompare(font->faceName, ZK_W("ＭＳ ゴシック")), 0);
  DeleteHandle(handle);
}

// A font data file of one 1-bit glyph, built here: version 0 or 1.
std::vector<uint8_t> DataFile(int version, uint32_t glyphCount, uint32_t wideCount, uint32_t code) {
  // The unpacked header is 412 - 24 = 388 bytes followed by one 32-byte glyph record, 420 in all.
  std::vector<uint8_t> header(412 - 24 + 32, 0);
  const char16_t face[] = u"Test";
  std::memcpy(header.data(), face, sizeof face);
  uint8_t* param = header.data() + 256;
  const uint16_t values[] = {6, 16, 18, 0};
  std::memcpy(param, values, sizeof values);
  const uint16_t widest = 8, charset = 1, codePage = 0xFFFF, ascent = 15;
  std::memcpy(param + 10, &widest, 2);
  std::memcpy(param + 12, &charset, 2);
  std::memcpy(param + 14, &codePage, 2);
  std::memcpy(param + 16, &ascent, 2);
  FontDataGlyphRecord glyph = {};
  glyph.code = code;
  glyph.width = 8;
  glyph.height = 2;
  glyph.pitch = 1;
  glyph.advance = 9;
  std::memcpy(header.data() + 388, &glyph, sizeof glyph);
  // Removing bytes 276 to 319 moves the glyph record from offset 388 to 344, so it must be written
  // before this step.
  if (version == 0) header.erase(header.begin() + 276, header.begin() + 320);  // 44 bytes shorter
  std::vector<uint8_t> packed(LZ_PackBound(header.size()));
  std::vector<uint8_t> work(LZ_WORK_SIZE);
  // The buffer is sized for the worst case first, then cut to the length the packer returns.
  packed.resize(static_cast<size_t>(LZ_Pack(header.data(), header.size(), packed.data(), work.data())));
  // Offset of the glyph images from the start of the file, known only once the header is packed.
  const uint32_t area = static_cast<uint32_t>(24 + packed.size());
  std::vector<uint8_t> file(area + 2, 0);
  std::memcpy(file.data(), "FNTF", 4);
  file[4] = static_cast<uint8_t>(version);
  const uint32_t fields[] = {area, 2, glyphCount, wideCount};
  std::memcpy(file.data() + 8, fields, sizeof fields);
  std::memcpy(file.data() + 24, packed.data(), packed.size());
  // The two rows of the 8 x 2 glyph, one byte each: a full row, then only the first and last
  // pixel.
  file[area] = 0xFF;
  file[area + 1] = 0x81;
  return file;
}

TEST_F(ZkFont, DataFilesAreCheckedBeforeUse) {
  FontCreateParam param = {};
  for (int version : {0, 1}) {
    const std::vector<uint8_t> file = DataFile(version, 1, 0, 'A');
    const int handle = LoadFontDataFileToHandle(&param, file.data(), static_cast<int>(file.size()), 0, -1, 0);
    ASSERT_GE(handle, 0) << version;
    FontRecord* font = LookupFontRecord(handle);
    EXPECT_EQ(font->kerningCount, 0u) << version;
    EXPECT_EQ(font->fontHeight, 18) << version;
    FontRecord* from = nullptr;
    int x = 0, y = 0;
    const FontGlyphSlot* slot = FindFontGlyph(font, 'A', 0, &from, &x, &y, 1, 0);
    ASSERT_NE(slot, nullptr) << version;
    EXPECT_EQ(slot->width, 8) << version;
    EXPECT_EQ(slot->advance, 9) << version;
    // The file holds a plain 'A' only. Asking for it with the variation selector 0xE0100 must find
    // nothing and not fall back to the plain glyph.
    EXPECT_EQ(FindFontGlyph(font, 'A', 0xE0100, &from, &x, &y, 1, 0), nullptr) << version;
    DeleteHandle(handle);
  }
  struct Bad {
    const char* name;
    std::vector<uint8_t> file;
  };
  // Each entry departs from an otherwise well-formed file in one respect, so a refusal can be
  // traced to that one check.
  std::vector<Bad> bad;
  bad.push_back({"version 2", DataFile(1, 1, 0, 'A')});
  bad.back().file[4] = 2;
  bad.push_back({"bad magic", DataFile(1, 1, 0, 'A')});
  bad.back().file[0] = 'X';
  // 40 records of 32 bytes need 1280 bytes, while the unpacked header has room for one.
  bad.push_back({"more glyphs than the header holds", DataFile(1, 40, 0, 'A')});
  // 0x1F600 lies above 0xFFFF, so the head would have to count one wide code, but it says 0.
  bad.push_back({"a wide code the head does not count", DataFile(1, 1, 0, 0x1F600)});
  bad.push_back({"cut in the header", DataFile(1, 1, 0, 'A')});
  bad.back().file.resize(40);
  bad.push_back({"image outside the file", DataFile(1, 1, 0, 'A')});
  // Drops both image bytes while the head still announces two.
  bad.back().file.pop_back();
  bad.back().file.pop_back();
  const int live = LiveFonts();
  for (const Bad& b : bad) {
    EXPECT_EQ(LoadFontDataFileToHandle(&param, b.file.data(), static_cast<int>(b.file.size()), 0, -1, 0), -1) << b.name;
    // A refused file must not leave a half-made font behind.
    EXPECT_EQ(LiveFonts(), live) << b.name;
  }
}

TEST_F(ZkFont, TextWrittenInSoftwareStaysInItsBoxAndHitsTheCache) {
  FontRecord* font = LookupFontRecord(FONT_DEFAULT_HANDLE);
  ASSERT_NE(font, nullptr);
  const int32_t savedBits = g_GraphicsState.colorBits;
  g_GraphicsState.colorBits = 32;
  MEMIMG image = {};
  ASSERT_EQ(SetupMemImg(&image, 200, 60, 0, 1, 0, 0), 0);
  const int32_t clip[4] = {0, 0, 200, 60};
  for (const ZkWChar* text : {ZK_W("60.0"), ZK_W("かち！"), ZK_W("まけ！")}) {
    // The image is shared by all three texts, so the ink of the previous one has to go first.
    FillMemImgRect(&image, nullptr, 0);
    int32_t size[2] = {0, 0};
    LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, text, 0xFFFFFF, nullptr, clip, font, 0, -1, 0, size);
    // Read after measuring, which already makes the glyphs; drawing the same text must then add
    // none.
    const uint32_t made = g_FontSystem.glyphsMade;
    LayoutAndDrawText(1, 10, 5, 0, 1.0, 1.0, text, 0xFFFFFF, &image, clip, font, 0, -1, 0, nullptr);
    EXPECT_EQ(g_FontSystem.glyphsMade, made) << "measured glyphs are cached";
    int inside = 0, outside = 0;
    for (int y = 0; y < image.Height; y++) {
      // The pitch is in bytes, so the row is found on the byte pointer before the cast to 32-bit
      // pixels.
      const uint32_t* row = reinterpret_cast<const uint32_t*>(image.Pixels + y * image.Base->Pitch);
      for (int x = 0; x < image.Width; x++) {
        if (row[x] == 0) continue;
        // The text is raised by half the top cut: drawn at y = 5 with a cut of 4, its box would
        // start at 3.
        const int top = 5 - font->topCut / 2;
        const bool in = x >= 10 && x < 10 + size[0] && y >= top && y < top + font->fontHeight;
        (in ? inside : outside)++;
        // The default font is plain, so a pixel is either untouched or the full text colour, with
        // no levels between.
        EXPECT_EQ(row[x], 0xFFFFFFu);
      }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
  }
  ReleaseMemImg(&image);
  g_GraphicsState.colorBits = savedBits;
}

}  // namespace
