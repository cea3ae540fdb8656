// Text on the hardware path under Wine, as the game draws it: "%.1f" at (0, 0) in white and
// "かち！" / "まけ！" at scale 3, drawn into the back screen with the default font from its
// cache texture and read back: text pixels appear inside the text's box and nowhere else,
// a second draw of the same text makes no glyph, and a device re-creation followed by the
// restore leaves the number of live fonts as it was, every font made again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "Morvane.h"
#include "ZkBaseFn.h"
#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkLog.h"
#include "ZkSystemApi.h"

namespace {

struct Box {
  int left, top, right, bottom;
};

struct Counts {
  int inside = 0;
  int outside = 0;
  int notWhite = 0;
};

// Non-black pixels of the back screen inside and outside the box.
Counts ReadBack(const Box& box) {
  Counts counts;
  const ZkIntRect rect = {0, 0, 640, 480};
  BaseImage image = {};
  EXPECT_EQ(LockDrawScreenPixels(&rect, &image, -1, -1, -1, 1, 0), 0);
  if (image.pixels == nullptr) return counts;
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) {
      const uint32_t pixel = ReadPixelAsARGB8(&image, x, y) & 0xFFFFFFu;
      if (pixel == 0) continue;
      const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      (in ? counts.inside : counts.outside)++;
      if (pixel != 0xFFFFFFu) counts.notWhite++;
    }
  }
  UnlockDrawScreenPixels();
  return counts;
}

int LiveFonts() { return g_HandleTypeTable[HANDLETYPE_FONT].count; }

// The back screen's pixels as 0xRRGGBB, row by row.
std::vector<uint32_t> Screen() {
  std::vector<uint32_t> pixels(640 * 480, 0);
  const ZkIntRect rect = {0, 0, 640, 480};
  BaseImage image = {};
  EXPECT_EQ(LockDrawScreenPixels(&rect, &image, -1, -1, -1, 1, 0), 0);
  if (image.pixels == nullptr) return pixels;
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) pixels[static_cast<size_t>(y) * 640 + x] = ReadPixelAsARGB8(&image, x, y) & 0xFFFFFFu;
  }
  UnlockDrawScreenPixels();
  return pixels;
}

class FontDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(g_GraphicsWinState.selector, kBackEndD3D11) << "these tests need the Direct3D 11 device";
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(EnsureDefaultFont(), 0);
    font_ = LookupFontRecord(FONT_DEFAULT_HANDLE);
    ASSERT_NE(font_, nullptr);
    ASSERT_EQ(font_->usesTextureCache, 1);
  }
  void TearDown() override { EndLibrary(); }

  // The measured size of a text with the default font.
  void Measure(const ZkWChar* text, int32_t size[2]) {
    const int32_t clip[4] = {0, 0, 640, 480};
    LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, text, 0xFFFFFF, nullptr, clip, font_, 0, -1, 0, size);
  }

  FontRecord* font_ = nullptr;
};

TEST_F(FontDraw, FrameRateTextAtTheTopLeft) {
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  int32_t size[2] = {0, 0};
  Measure(ZK_W("59.9"), size);
  const int top = -(font_->topCut / 2);
  const Box box = {0, top, size[0] + 1, top + font_->fontHeight};

  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawFormatText(0, 0, white, "%.1f", 59.94), 0);
  const Counts first = ReadBack(box);
  EXPECT_GT(first.inside, 30);
  EXPECT_EQ(first.outside, 0);
  EXPECT_EQ(first.notWhite, 0);

  // The same text again is drawn from the cache: no glyph is made.
  const uint32_t made = g_FontSystem.glyphsMade;
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawFormatText(0, 0, white, "%.1f", 59.94), 0);
  EXPECT_EQ(g_FontSystem.glyphsMade, made);
  const Counts second = ReadBack(box);
  EXPECT_EQ(second.inside, first.inside);
  EXPECT_EQ(second.outside, 0);
  EXPECT_EQ(FlipScreen(), 0);
}

TEST_F(FontDraw, WinAndLoseTextsAtScaleThree) {
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  // The game's texts are Shift-JIS char strings.
  const char win[] = "\x82\xa9\x82\xbf\x81\x49";   // かち！
  const char lose[] = "\x82\xdc\x82\xaf\x81\x49";  // まけ！
  const struct {
    const char* text;
    const ZkWChar* wide;
  } texts[] = {{win, ZK_W("かち！")}, {lose, ZK_W("まけ！")}};
  for (const auto& t : texts) {
    int32_t size[2] = {0, 0};
    Measure(t.wide, size);
    ASSERT_GT(size[0], 24);
    // A glyph with its one-pixel border stretched three times: the box reaches three
    // pixels beyond the text on every side.
    const int x = 260, y = 200;
    const int top = y - (font_->topCut / 2) * 3;
    const Box box = {x - 3, top - 3, x + size[0] * 3 + 3, top + font_->fontHeight * 3 + 3};

    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(DrawFormatTextScaled(x, y, 3.0, 3.0, white, t.text), 0);
    const Counts first = ReadBack(box);
    EXPECT_GT(first.inside, 300);
    EXPECT_EQ(first.outside, 0);
    EXPECT_EQ(first.notWhite, 0);

    const uint32_t made = g_FontSystem.glyphsMade;
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(DrawFormatTextScaled(x, y, 3.0, 3.0, white, t.text), 0);
    EXPECT_EQ(g_FontSystem.glyphsMade, made);
    EXPECT_EQ(ReadBack(box).inside, first.inside);
  }
}

TEST_F(FontDraw, ADeviceReCreationKeepsTheFonts) {
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  FontCreateParam param = {};
  const int own = CreateFontToHandle(&param, nullptr, 20, 6, FONT_TYPE_EDGE, -1, 1, 0, -1, 0);
  ASSERT_GE(own, 0);
  ASSERT_EQ(DrawFormatText(0, 0, white, "%d", 123), 0);
  const int live = LiveFonts();
  const int defaultFont = QueryDefaultFont();
  int cacheGraph = LookupFontRecord(FONT_DEFAULT_HANDLE)->cacheGraph;

  for (int round = 0; round < 3; round++) {
    // The device rebuilt at the current mode (what RebuildGraphicsDevice runs).
    ASSERT_EQ(GHw_ResetScreenMode(0, -1, -1, -1, -1), 0);
    // The Direct3D 11 rebuild leaves every texture empty and does not run the restore
    // itself; the restore (Graphs refilled, every font re-created) is run here as the
    // Direct3D 9 rebuild runs it.
    ASSERT_EQ(RunGraphRestore(), 0);
    EXPECT_EQ(LiveFonts(), live) << round;
    EXPECT_EQ(QueryDefaultFont(), defaultFont) << round;
    EXPECT_EQ(CheckFontHandleAlive(own), 1) << round;

    // Every font was made again with a new cache texture: drawing after the rebuild makes
    // the glyphs again.
    const FontRecord* font = LookupFontRecord(FONT_DEFAULT_HANDLE);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font->cacheGraph, cacheGraph) << round;
    cacheGraph = font->cacheGraph;
    const uint32_t made = g_FontSystem.glyphsMade;
    ASSERT_EQ(DrawFormatText(0, 0, white, "%d", 123), 0);
    EXPECT_EQ(g_FontSystem.glyphsMade - made, 3u) << round;
    EXPECT_EQ(LiveFonts(), live) << round;
  }
  DeleteHandle(own);
}

HFONT WINAPI NoFont(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR) {
  return nullptr;
}

// The lit pixels (any colour but black) of a rectangle of the back screen, row by row.
std::vector<bool> Lit(const std::vector<uint32_t>& screen, int left, int top, int width, int height) {
  std::vector<bool> lit;
  for (int y = top; y < top + height; y++) {
    for (int x = left; x < left + width; x++) lit.push_back(screen[size_t(y) * 640 + size_t(x)] != 0);
  }
  return lit;
}

// When no font of the system can be made, the default font is the fallback font: the
// built-in data file whose characters 0 to 127 are cells of the glyph image the library
// carries. Its text shows each character's 8 x 16 cell, tinted with the text colour,
// advancing by 8 pixels.
TEST_F(FontDraw, TheFallbackFontDrawsTextWhenNoSystemFontCanBeMade) {
  ASSERT_EQ(DeleteHandle(QueryDefaultFont()), 0);
  const auto savedCreateFont = g_SystemApi.CreateFontW;
  g_SystemApi.CreateFontW = NoFont;
  const int made = EnsureDefaultFont();
  g_SystemApi.CreateFontW = savedCreateFont;
  ASSERT_EQ(made, 0);
  ASSERT_EQ(g_FontSystem.fallbackInUse, 1);
  ASSERT_GT(g_FontSystem.fallbackGlyphs[0], 0);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphDimensions(g_FontSystem.fallbackGlyphs['A'], &width, &height), 0);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 16);

  // The cells of "A" and "B" on their own, white, then the text in red.
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawGraphAt(300, 100, g_FontSystem.fallbackGlyphs['A'], 1), 0);
  ASSERT_EQ(DrawGraphAt(308, 100, g_FontSystem.fallbackGlyphs['B'], 1), 0);
  ASSERT_EQ(DrawFormatText(100, 100, MakeScreenColorCode(255, 0, 0), "%s", "AB"), 0);
  const std::vector<uint32_t> screen = Screen();
  const std::vector<bool> cells = Lit(screen, 300, 100, 16, 16);
  int ink = 0;
  for (bool lit : cells) ink += lit;
  EXPECT_GT(ink, 30) << "the cells hold glyphs";
  EXPECT_LT(ink, 16 * 16 / 2) << "and the magenta around them is transparent";
  // The text lies within two rows of the line's top; find it and compare it with the cells.
  bool found = false;
  for (int dy = -2; dy <= 2 && !found; dy++) found = Lit(screen, 100, 100 + dy, 16, 16) == cells;
  EXPECT_TRUE(found) << "the text shows the two cells side by side";
  int red = 0, other = 0;
  for (int y = 90; y < 130; y++) {
    for (int x = 90; x < 130; x++) {
      const uint32_t pixel = screen[size_t(y) * 640 + size_t(x)];
      if (pixel == 0) continue;
      (pixel == 0xFF0000u ? red : other)++;
    }
  }
  EXPECT_EQ(red, ink);
  EXPECT_EQ(other, 0) << "tinted with the text colour";
}

TEST_F(FontDraw, VerticalTextIsTheHorizontalTextTurnedAQuarter) {
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  const ZkWChar text[] = ZK_W("Ag");
  const int half = font_->topCut / 2;
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawTextWithFont(100, 100, text, -1, white, FONT_DEFAULT_HANDLE, 0, 0), 0);
  const std::vector<uint32_t> horizontal = Screen();
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawTextWithFont(300, 100, text, -1, white, FONT_DEFAULT_HANDLE, 0, 1), 0);
  const std::vector<uint32_t> vertical = Screen();

  // A pixel (u, v) from the line's origin of the horizontal text lies, turned clockwise, at
  // (origin x + line height - 1 - v, origin y + u) of the vertical text.
  int ink = 0, mismatches = 0;
  for (int v = -2; v < font_->fontHeight + 2; v++) {
    for (int u = -2; u < 40; u++) {
      const uint32_t h = horizontal[static_cast<size_t>(100 - half + v) * 640 + (100 + u)];
      const uint32_t t = vertical[static_cast<size_t>(100 + u) * 640 + (300 - half + font_->fontHeight - 1 - v)];
      ink += h != 0 ? 1 : 0;
      mismatches += h != t ? 1 : 0;
    }
  }
  EXPECT_GT(ink, 30);
  EXPECT_EQ(mismatches, 0);
}

TEST_F(FontDraw, TheOnScreenLogDrawsItsLinesWithItsOwnEdgeFont) {
  ASSERT_EQ(SetupOnScreenLog(), 0);
  const ZkWChar first[] = ZK_W("LOG");
  std::memcpy(g_OnScreenLog.lines[0], first, sizeof first);
  g_OnScreenLog.lines[1][0] = 'X';
  g_OnScreenLog.lines[1][1] = 0;
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawOnScreenLog(), 0);
  const FontRecord* own = LookupFontRecord(g_OnScreenLog.ownFont);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->fontType, FONT_TYPE_EDGE);
  EXPECT_EQ(own->edgeSize, 1);
  EXPECT_EQ(g_OnScreenLog.fontLost, 0);
  const Box box = {0, -own->topCut, 60, 2 * 16 + own->fontHeight};
  const Counts counts = ReadBack(box);
  EXPECT_GT(counts.inside, 30);
  EXPECT_EQ(counts.outside, 0);
  EXPECT_EQ(counts.notWhite, 0);  // the edge is black, the clear colour

  // Deleting the log's font marks it lost; the next draw makes it again.
  DeleteHandle(g_OnScreenLog.ownFont);
  EXPECT_EQ(g_OnScreenLog.fontLost, 1);
  ASSERT_EQ(DrawOnScreenLog(), 0);
  EXPECT_EQ(CheckFontHandleAlive(g_OnScreenLog.ownFont), 1);
  std::memset(g_OnScreenLog.lines, 0, sizeof g_OnScreenLog.lines);
}

TEST_F(FontDraw, APresentDrawsTheShownLogAndPutsTheDrawStateBack) {
  ASSERT_EQ(SetupOnScreenLog(), 0);
  const ZkWChar line[] = ZK_W("shown");
  std::memcpy(g_OnScreenLog.lines[0], line, sizeof line);
  ASSERT_EQ(SetDrawClipRect(10, 20, 300, 200), 0);
  ASSERT_EQ(SetBlendModeState(1, 128), 0);
  ASSERT_EQ(SetDrawBrightRGB(10, 20, 30), 0);
  const GraphicsState& g = g_GraphicsState;

  // Hidden, the present draws nothing of the log; shown, it draws the line.
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(FlipScreen(), 0);
  const int hiddenCalls = g.drawCallsLastFrame;
  g_OnScreenLog.drawFlag = 1;
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(FlipScreen(), 0);
  g_OnScreenLog.drawFlag = 0;
  EXPECT_GT(g.drawCallsLastFrame, hiddenCalls);
  EXPECT_EQ(g.logDrawGuard, 0);

  // The caller's draw area, blend mode and bright are as they were.
  EXPECT_EQ(g.drawArea[0], 10);
  EXPECT_EQ(g.drawArea[1], 20);
  EXPECT_EQ(g.drawArea[2], 300);
  EXPECT_EQ(g.drawArea[3], 200);
  EXPECT_EQ(g.blendMode, 1);
  EXPECT_EQ(g.blendParam, 128);
  EXPECT_EQ(g.brightR, 10);
  EXPECT_EQ(g.brightG, 20);
  EXPECT_EQ(g.brightB, 30);
  std::memset(g_OnScreenLog.lines, 0, sizeof g_OnScreenLog.lines);
}

TEST_F(FontDraw, AFontMadeAsAJobIsUsableOnceLoaded) {
  FontCreateParam param = {};
  const int live = LiveFonts();
  const int handle = CreateFontToHandle(&param, ZK_W("IPAGothic"), 24, 6, FONT_TYPE_ANTIALIASING, 1, -1, 0, -1, 1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(WaitHandleLoading(handle), 0);
  EXPECT_EQ(CheckFontHandleAlive(handle), 1);
  const FontRecord* font = LookupFontRecord(handle);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->fontSize, 24);
  EXPECT_EQ(font->usesTextureCache, 1);
  EXPECT_EQ(font->textureBits, 32u);
  EXPECT_EQ(BaseFn_WideCompare(font->faceName, ZK_W("IPAGothic")), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  EXPECT_EQ(DrawTextWithFont(10, 10, ZK_W("Job"), -1, MakeScreenColorCode(255, 255, 255), handle, 0, 0), 0);
  EXPECT_GT(ReadBack(Box{0, 0, 640, 480}).inside, 30);
  EXPECT_EQ(LiveFonts(), live + 1);
  DeleteHandle(handle);
}

// Software drawing: the glyphs of a plain font are written straight into the screen image.
TEST(FontDrawSoftware, FrameRateTextIsWrittenIntoTheScreenImage) {
  ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  FontRecord* font = LookupFontRecord(FONT_DEFAULT_HANDLE);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->usesTextureCache, 0);
  const int32_t clip[4] = {0, 0, 640, 480};
  int32_t size[2] = {0, 0};
  LayoutAndDrawText(0, 0, 0, 0, 1.0, 1.0, ZK_W("59.9"), 0, nullptr, clip, font, 0, -1, 0, size);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawFormatText(0, 0, MakeScreenColorCode(255, 255, 255), "%.1f", 59.94), 0);
  const int top = -(font->topCut / 2);
  int inside = 0, outside = 0;
  for (int y = 0; y < 480; y++) {
    for (int x = 0; x < 640; x++) {
      const int pixel = ReadScreenPixel(x, y) & 0xFFFFFF;
      if (pixel == 0) continue;
      const bool in = x < size[0] && y >= top && y < top + font->fontHeight;
      (in ? inside : outside)++;
    }
  }
  EXPECT_GT(inside, 30);
  EXPECT_EQ(outside, 0);
  EndLibrary();
  SetHardwareDrawingRequest(1);
}

}  // namespace
