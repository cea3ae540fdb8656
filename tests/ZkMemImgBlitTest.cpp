// The plain blit's frame: clipping to the draw area (the draw area itself clamped to the
// destination), the blend graph aligned with the source, the refusals, the blend modes that
// draw nothing, and the transparent-colour compare (whole value, byte 3 included; paletted
// sources by index; the source's switch).
#include <gtest/gtest.h>

#include <climits>

#include "ZkMemImgDraw.h"
#include "ZkMemImgTestSupport.h"

namespace {

// A source whose pixel (x, y) holds x | y << 12 with byte 3 set.
void Encode(TestImage& img) {
  for (int y = 0; y < img.get()->Height; y++)
    for (int x = 0; x < img.get()->Width; x++) img.Set(x, y, uint32_t(x) | uint32_t(y) << 12 | 0x7F000000u);
}

class ZkMemImgBlit : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildMemImgBlendTables();
    BuildBlendGraphFactorTable(128, 255);  // factor = blend-graph byte
  }
};

TEST_F(ZkMemImgBlit, ClipsToTheDrawAreaAndReadsTheBlendGraphAtTheSource) {
  struct Case {
    int x, y;
    int32_t area[4];
    int drawnW, drawnH;  // from the clipped rectangle's top-left
    int left, top;       // destination of the first pixel drawn
    int srcX, srcY;      // the source pixel that lands there
  };
  const Case cases[] = {
      {-10, -5, {0, 0, 640, 480}, 90, 45, 0, 0, 10, 5},  {600, 470, {0, 0, 640, 480}, 40, 10, 600, 470, 0, 0},
      {20, 30, {0, 0, 640, 480}, 100, 50, 20, 30, 0, 0}, {20, 30, {50, 40, 60, 45}, 10, 5, 50, 40, 30, 10},
      {-100, 0, {0, 0, 640, 480}, 0, 0, 0, 0, 0, 0},     // left of the area
      {640, 0, {0, 0, 640, 480}, 0, 0, 0, 0, 0, 0},      // right of it
      {0, -50, {0, 0, 640, 480}, 0, 0, 0, 0, 0, 0},      // above
      {0, 480, {0, 0, 640, 480}, 0, 0, 0, 0, 0, 0},      // below
      {10, 10, {0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},          // an empty area
      {10, 10, {300, 300, 200, 200}, 0, 0, 0, 0, 0, 0},  // an inverted area
  };
  TestImage src(100, 50, 1);
  Encode(src);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << ") area " << c.area[0] << "," << c.area[1] << ","
                                    << c.area[2] << "," << c.area[3]);
    TestImage dst(640, 480, 1);
    dst.Fill(0xEEEEEEEE);
    SetMemImgDraw(0, 255, 0xFFFFFF, c.area[0], c.area[1], c.area[2], c.area[3]);
    MemImgDraw_Image(dst.get(), src.get(), c.x, c.y, 0, nullptr);
    int drawn = 0;
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++) {
        const uint32_t v = dst.Get(x, y);
        if (v == 0xEEEEEEEE) continue;
        drawn++;
        ASSERT_EQ(v, src.Get(x - c.x, y - c.y)) << "at " << x << "," << y;
      }
    EXPECT_EQ(drawn, c.drawnW * c.drawnH);
    if (drawn > 0) {
      EXPECT_EQ(dst.Get(c.left, c.top), src.Get(c.srcX, c.srcY));
    }
  }

  // The blend graph is read at the source's own position however the source is clipped:
  // white over black through a checkerboard of factors 255 and 0.
  TestImage white(100, 50, 1), graph(100, 50, 2), dst(640, 480, 1);
  white.Fill(0xFFFFFFFF);
  for (int y = 0; y < 50; y++)
    for (int x = 0; x < 100; x++) graph.Set(x, y, (x + y) % 2 ? 255 : 0);
  dst.Fill(0);
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 640, 480);
  MemImgDraw_Image(dst.get(), white.get(), -10, -5, 0, graph.get());
  for (int y = 0; y < 45; y++)
    for (int x = 0; x < 90; x++)
      ASSERT_EQ(dst.Get(x, y), (x + 10 + y + 5) % 2 ? C32(254, 254, 254) : 0u) << x << "," << y;
}

TEST_F(ZkMemImgBlit, TheDrawAreaIsClampedToTheDestination) {
  // An area larger than the destination (or partly negative) draws only inside it; the
  // sanitizer build checks that nothing around the pixels is touched.
  TestImage src(40, 40, 0), dst(10, 8, 0);
  src.Fill(0x1234);
  dst.Fill(0);
  SetMemImgDraw(0, 255, 0xFFFFFF, -20, -20, 640, 480);
  MemImgDraw_Image(dst.get(), src.get(), -5, -5, 0, nullptr);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++) ASSERT_EQ(dst.Get(x, y), 0x1234u);

  // A destination that is a view: its own size bounds the draw, not its parent's.
  TestImage parent(20, 20, 1);
  parent.Fill(0xCCCCCCCC);
  MEMIMG view;
  std::memset(&view, 0, sizeof view);
  MakeMemImgSubView(&view, parent.get(), 5, 5, 4, 4);
  TestImage src32(20, 20, 1);
  src32.Fill(0x01020304);
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 640, 480);
  MemImgDraw_Image(&view, src32.get(), 0, 0, 0, nullptr);
  ReleaseMemImg(&view);
  int drawn = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) drawn += parent.Get(x, y) == 0x01020304 ? 1 : 0;
  EXPECT_EQ(drawn, 16);
  EXPECT_EQ(parent.Get(5, 5), 0x01020304u);
  EXPECT_EQ(parent.Get(9, 9), 0xCCCCCCCCu);

  // A position near the int32 limits clips away without overflowing.
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 10, 8);
  MemImgDraw_Image(dst.get(), src.get(), INT_MAX - 5, INT_MAX - 5, 0, nullptr);
  MemImgDraw_Image(dst.get(), src.get(), INT_MIN, INT_MIN, 0, nullptr);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++) ASSERT_EQ(dst.Get(x, y), 0x1234u);
}

TEST_F(ZkMemImgBlit, RefusedCallsDrawNothing) {
  struct Image {
    int type, paletted, alpha;
  };
  struct Case {
    const char* what;
    Image dst, src;
    int graphType, graphW, graphH;  // graphType -1: no blend graph
    int mode, param;
  };
  const Case cases[] = {
      {"16-bit onto 32-bit", {1, 0, 0}, {0, 0, 0}, -1, 0, 0, 0, 255},
      {"32-bit onto 16-bit", {0, 0, 0}, {1, 0, 0}, -1, 0, 0, 0, 255},
      {"onto a paletted image", {1, 1, 0}, {1, 0, 0}, -1, 0, 0, 0, 255},
      {"onto an image with alpha", {1, 0, 1}, {1, 0, 0}, -1, 0, 0, 0, 255},
      {"onto a 16-bit image with alpha", {0, 0, 1}, {0, 0, 0}, -1, 0, 0, 0, 255},
      {"8-bit onto 8-bit", {2, 0, 0}, {2, 0, 0}, -1, 0, 0, 0, 255},
      {"blend graph narrower than the source", {1, 0, 0}, {1, 0, 0}, 2, 7, 8, 0, 255},
      {"blend graph lower than the source", {1, 0, 0}, {1, 0, 0}, 2, 8, 7, 0, 255},
      {"blend graph of 32-bit pixels", {1, 0, 0}, {1, 0, 0}, 1, 8, 8, 0, 255},
      {"mode 5", {1, 0, 0}, {1, 0, 0}, -1, 0, 0, 5, 255},
      {"mode 9", {0, 0, 0}, {0, 1, 0}, -1, 0, 0, 9, 255},
      {"mode 12", {1, 0, 0}, {1, 0, 0}, -1, 0, 0, 12, 255},
      {"mode -1", {1, 0, 0}, {1, 0, 0}, -1, 0, 0, -1, 255},
      {"mode 1 at 0", {1, 0, 0}, {1, 0, 0}, -1, 0, 0, 1, 0},
      {"mode 2 at 0", {0, 0, 0}, {0, 1, 0}, -1, 0, 0, 2, 0},
      {"mode 3 at 0, direct", {0, 0, 0}, {0, 0, 1}, -1, 0, 0, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage dst(8, 8, c.dst.type, c.dst.paletted, c.dst.alpha);
    TestImage src(8, 8, c.src.type, c.src.paletted, c.src.alpha, 0x12345678);
    TestImage graph(c.graphW, c.graphH, c.graphType < 0 ? 2 : c.graphType);
    std::memset(dst.At(0, 0), 0x5A, dst.MemoryBytes());
    std::memset(src.At(0, 0), 0xFF, src.MemoryBytes());
    std::memset(graph.At(0, 0), 0xFF, graph.MemoryBytes());
    SetMemImgDraw(c.mode, c.param, 0xFFFFFF, 0, 0, 8, 8);
    MemImgDraw_Image(dst.get(), src.get(), 0, 0, 0, c.graphType < 0 ? nullptr : graph.get());
    for (size_t i = 0; i < dst.MemoryBytes(); i++) ASSERT_EQ(dst.At(0, 0)[i], 0x5A) << "byte " << i;
  }

  // Records that are not set up (a released source, a released destination).
  TestImage dst(4, 4, 1), live(4, 4, 1);
  dst.Fill(0x11111111);
  live.Fill(0x22222222);
  MEMIMG gone;
  std::memset(&gone, 0, sizeof gone);
  ASSERT_EQ(SetupMemImg(&gone, 4, 4, 0, 1, 0, 0), 0);
  ReleaseMemImg(&gone);
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 4, 4);
  MemImgDraw_Image(dst.get(), &gone, 0, 0, 0, nullptr);
  MemImgDraw_Image(&gone, live.get(), 0, 0, 0, nullptr);
  MemImgDraw_Image(dst.get(), live.get(), 0, 0, 0, &gone);
  EXPECT_EQ(dst.Get(3, 3), 0x11111111u);
  // A larger blend graph is fine: factor 255 moves 0x11 toward 0x22 by 255/256.
  TestImage big(9, 5, 2);
  std::memset(big.At(0, 0), 0xFF, big.MemoryBytes());
  MemImgDraw_Image(dst.get(), live.get(), 0, 0, 0, big.get());
  EXPECT_EQ(dst.Get(3, 3), 0x11212121u);
}

TEST_F(ZkMemImgBlit, TransparentColourCompare) {
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 16, 1);
  struct Case {
    const char* what;
    int type, paletted;
    uint32_t key;
    int trans, transOn;
    uint32_t pixels[4];
    bool drawn[4];
  };
  const Case cases[] = {
      {"32-bit: byte 3 counts", 1, 0, 0, 1, 1, {0, 0xFF000000, 0x00000001, 0}, {false, true, true, false}},
      {"32-bit: switch off", 1, 0, 0, 1, 0, {0, 0xFF000000, 1, 0}, {true, true, true, true}},
      {"32-bit: flag clear", 1, 0, 0, 0, 1, {0, 0xFF000000, 1, 0}, {true, true, true, true}},
      {"16-bit", 0, 0, 0xF81F, 1, 1, {0xF81F, 0x1F, 0xF81F, 0}, {false, true, false, true}},
      {"16-bit: a key above 16 bits never matches",
       0,
       0,
       0x1F81F,
       1,
       1,
       {0xF81F, 0xF81F, 0, 0},
       {true, true, true, true}},
      {"paletted: by index", 1, 1, 3, 1, 1, {3, 4, 3, 5}, {false, true, false, true}},
      {"paletted: a key above 255 never matches", 0, 1, 259, 1, 1, {3, 4, 3, 255}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The four pixels repeated over a row wide enough for the vector forms.
    TestImage src(16, 1, c.type, c.paletted, 0, c.key);
    TestImage dst(16, 1, c.type);
    src.base()->TransColorOn = c.transOn;
    for (int x = 0; x < 16; x++) src.Set(x, 0, c.pixels[x % 4]);
    if (c.paletted) {
      // Indices 3 and 4 stand for the same colour; the compare tells them apart.
      for (int i = 0; i < 256; i++) src.SetPalette(i, c.type == 1 ? 0x00ABCDEF : 0xABCD);
    }
    dst.Fill(c.type == 1 ? 0x99999999 : 0x9999);
    MemImgDraw_Image(dst.get(), src.get(), 0, 0, c.trans, nullptr);
    for (int x = 0; x < 16; x++) {
      const uint32_t expect = c.paletted ? (c.type == 1 ? 0x00ABCDEF : 0xABCD) : c.pixels[x % 4];
      EXPECT_EQ(dst.Get(x, 0), c.drawn[x % 4] ? expect : (c.type == 1 ? 0x99999999 : 0x9999)) << "pixel " << x;
    }
  }
}

TEST_F(ZkMemImgBlit, ParameterIsClampedToItsRange) {
  // The draw state stores the parameter as given; the blit reads its tables only in range.
  TestImage src(2, 1, 1), dst(2, 1, 1);
  src.Fill(C32(255, 255, 255, 0x40));
  dst.Fill(0);
  SetMemImgDraw(1, 300, 0xFFFFFF, 0, 0, 2, 1);  // as 255: mode 0's whole copy
  MemImgDraw_Image(dst.get(), src.get(), 0, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(1, 0), C32(255, 255, 255, 0x40));
  dst.Fill(0);
  SetMemImgDraw(3, -7, 0xFFFFFF, 0, 0, 2, 1);  // as 0: a direct source draws nothing
  MemImgDraw_Image(dst.get(), src.get(), 0, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(1, 0), 0u);
}

}  // namespace
