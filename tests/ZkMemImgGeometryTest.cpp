// Where the image draws put their pixels: the stretched blit's sampled columns and rows
// (also in rows wider than its column table, at every vector level), mirroring, clipping and
// hand-off; the rotated blit's placement, scale, turn and refusals;
// the four-corner blit's box test, diagonal and mirrors; the triangle rasteriser's coverage,
// texel columns and the quirks of its walk. Sources encode their pixel positions
// (R = column + 1, G = row + 1), so a destination pixel tells which source pixel it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZkMemImgDraw.h"
#include "ZkMemImgDrawLoops.h"
#include "ZkMemImgKernelSimd.h"
#include "ZkMemImgBlitModel.h"
#include "ZkMemImgTestRandom.h"
#include "ZkMemImgTestSupport.h"

namespace {

constexpr uint32_t kEmpty = 0;
constexpr double kPi = 3.14159265358979323846;

// A 32-bit source of w x h whose pixel (x, y) is C32(x + 1, y + 1, 0).
class CodedSource : public TestImage {
 public:
  CodedSource(int w, int h, int pixelType = 1) : TestImage(w, h, pixelType) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) Set(x, y, pixelType == 1 ? C32(x + 1, y + 1, 0) : C16(x + 1, y + 1, 0));
  }
};

// The source column and row a coded destination pixel shows, or -1, -1 for an empty one.
struct Shown {
  int column, row;
};
Shown ShownAt(TestImage& dst, int x, int y) {
  const uint32_t v = dst.Get(x, y);
  if (v == kEmpty) return Shown{-1, -1};
  return Shown{int((v >> 16) & 0xFF) - 1, int((v >> 8) & 0xFF) - 1};
}

// The source columns shown along row y from x = from to x = to - 1 (-1 where empty).
std::vector<int> Columns(TestImage& dst, int y, int from, int to) {
  std::vector<int> out;
  for (int x = from; x < to; x++) out.push_back(ShownAt(dst, x, y).column);
  return out;
}
std::vector<int> Rows(TestImage& dst, int x, int from, int to) {
  std::vector<int> out;
  for (int y = from; y < to; y++) out.push_back(ShownAt(dst, x, y).row);
  return out;
}

int CountDrawn(TestImage& dst) {
  int n = 0;
  for (int y = 0; y < dst.get()->Height; y++)
    for (int x = 0; x < dst.get()->Width; x++) n += dst.Get(x, y) != kEmpty ? 1 : 0;
  return n;
}

void Copy(int w, int h) { SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, w, h); }

// --- Stretched blit ----------------------------------------------------------------------

TEST(ZkMemImgStretched, SampledColumns) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int sourceWidth, x1, x2, areaLeft, areaRight;
    std::vector<int> columns;  // of destination columns 0 .. 11
  };
  const std::vector<Case> cases = {
      {"2 to 3", 2, 0, 3, 0, 12, {0, 0, 1, -1}},
      {"2 to 3 mirrored", 2, 3, 0, 0, 12, {1, 1, 0, -1}},
      {"4 to 3: the last column is not shown", 4, 0, 3, 0, 12, {0, 1, 2, -1}},
      {"5 to 3", 5, 0, 3, 0, 12, {0, 1, 3, -1}},
      {"3 to 10", 3, 0, 10, 0, 12, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, -1}},
      {"3 to 10 mirrored", 3, 10, 0, 0, 12, {2, 2, 2, 2, 1, 1, 1, 0, 0, 0, -1}},
      {"5 to 10 cut to columns 3 to 7", 5, 0, 10, 3, 8, {-1, -1, -1, 1, 2, 2, 3, 3, -1, -1, -1}},
      {"2 to 4 at 4, mirrored", 2, 8, 4, 0, 12, {-1, -1, -1, -1, 1, 1, 0, 0, -1}},
      {"same size mirrored: through the stretched path", 3, 3, 0, 0, 12, {2, 1, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodedSource src(c.sourceWidth, 1);
    TestImage dst(12, 1, 1);
    dst.Fill(kEmpty);
    SetMemImgDraw(0, 255, 0xFFFFFF, c.areaLeft, 0, c.areaRight, 1);
    const int32_t rect[4] = {c.x1, 0, c.x2, 1};
    MemImgDraw_Stretched(dst.get(), src.get(), rect, 0, nullptr);
    EXPECT_EQ(Columns(dst, 0, 0, int(c.columns.size())), c.columns);
  }
}

TEST(ZkMemImgStretched, RowsBlocksAndMirrors) {
  BuildMemImgBlendTables();
  CodedSource src(2, 2);
  TestImage dst(8, 8, 1);
  dst.Fill(kEmpty);
  Copy(8, 8);
  const int32_t up[4] = {0, 0, 4, 4};
  MemImgDraw_Stretched(dst.get(), src.get(), up, 0, nullptr);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      ASSERT_EQ(ShownAt(dst, x, y).column, x / 2);
      ASSERT_EQ(ShownAt(dst, x, y).row, y / 2);
    }
  EXPECT_EQ(CountDrawn(dst), 16);

  dst.Fill(kEmpty);
  const int32_t both[4] = {4, 4, 0, 0};  // mirrored both ways
  MemImgDraw_Stretched(dst.get(), src.get(), both, 0, nullptr);
  EXPECT_EQ(Columns(dst, 0, 0, 4), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(Rows(dst, 0, 0, 4), (std::vector<int>{1, 1, 0, 0}));

  // A source 3 rows high drawn 10 rows down the draw area's top edge at 3.
  CodedSource tall(1, 3);
  TestImage column(1, 12, 1);
  column.Fill(kEmpty);
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 3, 1, 12);
  const int32_t down[4] = {0, 0, 1, 10};
  MemImgDraw_Stretched(column.get(), tall.get(), down, 0, nullptr);
  EXPECT_EQ(Rows(column, 0, 0, 12), (std::vector<int>{-1, -1, -1, 0, 1, 1, 1, 2, 2, 2, -1, -1}));
}

// A rectangle of the source's size with ordered corners is the plain blit; with one axis
// reversed it goes through the stretched path. An opaque alpha pixel in mode 0 without the
// flag tells them apart: the plain blit copies it whole, the image draws move 255/256.
TEST(ZkMemImgStretched, SameSizeGoesToThePlainBlit) {
  BuildMemImgBlendTables();
  TestImage src(1, 1, 1, 0, 1);
  src.Set(0, 0, C32(255, 255, 255, 255));
  TestImage dst(1, 1, 1);
  Copy(1, 1);
  dst.Set(0, 0, 0);
  const int32_t same[4] = {0, 0, 1, 1};
  MemImgDraw_Stretched(dst.get(), src.get(), same, 0, nullptr);
  EXPECT_EQ(dst.Get(0, 0), C32(255, 255, 255, 255));
  dst.Set(0, 0, 0);
  const int32_t mirrored[4] = {1, 0, 0, 1};
  MemImgDraw_Stretched(dst.get(), src.get(), mirrored, 0, nullptr);
  EXPECT_EQ(dst.Get(0, 0), C32(254, 254, 254, 0));
}

// Calls that draw nothing leave every pixel of the destination as it was.
TEST(ZkMemImgStretched, Refusals) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int sw, sh, srcType, srcPal, srcAlpha;  // the source
    int dstType, dstPal, dstAlpha;          // the destination
    int32_t rect[4];
    int mode, p;
  };
  const Case cases[] = {
      {"no width", 2, 2, 1, 0, 0, 1, 0, 0, {10, 10, 10, 50}, 0, 0},
      {"no height", 2, 2, 1, 0, 0, 1, 0, 0, {10, 10, 50, 10}, 0, 0},
      {"a source of no width", 0, 2, 1, 0, 0, 1, 0, 0, {0, 0, 5, 5}, 0, 0},
      {"a source of no height", 2, 0, 1, 0, 0, 1, 0, 0, {0, 0, 5, 5}, 0, 0},
      {"a ratio of less than one step", 70000, 1, 1, 0, 0, 1, 0, 0, {0, 0, 1, 1}, 0, 0},
      {"a walk past the source's last column", 70000, 1, 1, 0, 0, 1, 0, 0, {-69990, 0, 11, 1}, 0, 0},
      {"a 32-bit source onto a 16-bit image", 2, 2, 1, 0, 0, 0, 0, 0, {0, 0, 5, 5}, 0, 0},
      {"onto a paletted image", 2, 2, 1, 0, 0, 1, 1, 0, {0, 0, 5, 5}, 0, 0},
      {"onto an image with alpha", 2, 2, 1, 0, 0, 1, 0, 1, {0, 0, 5, 5}, 0, 0},
      {"an 8-bit source", 2, 2, 2, 0, 0, 2, 0, 0, {0, 0, 5, 5}, 0, 0},
      {"blend mode 7", 2, 2, 1, 0, 0, 1, 0, 0, {0, 0, 5, 5}, 7, 128},
      {"blend mode 1 at 0", 2, 2, 1, 0, 0, 1, 0, 0, {0, 0, 5, 5}, 1, 0},
      {"outside the draw area", 2, 2, 1, 0, 0, 1, 0, 0, {20, 0, 25, 5}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage src(c.sw, c.sh, c.srcType, c.srcPal, c.srcAlpha);
    TestImage dst(12, 6, c.dstType, c.dstPal, c.dstAlpha);
    ASSERT_TRUE(src.ok() && dst.ok());
    if (c.sw > 0 && c.sh > 0) src.Fill(0x01010101);
    std::memset(dst.At(0, 0), 0x5A, dst.MemoryBytes());
    SetMemImgDraw(c.mode, c.p, 0xFFFFFF, 0, 0, 12, 6);
    MemImgDraw_Stretched(dst.get(), src.get(), c.rect, 0, nullptr);
    for (size_t i = 0; i < dst.MemoryBytes(); i++) ASSERT_EQ(dst.At(0, 0)[i], 0x5A) << "byte " << i;
  }
}

// Rectangles beyond the int range's middle sample without overflow: the 64-bit set-up.
TEST(ZkMemImgStretched, HugeRectanglesSampleInside) {
  BuildMemImgBlendTables();
  CodedSource src(3, 2);
  TestImage dst(16, 4, 1);
  dst.Fill(kEmpty);
  Copy(16, 4);
  const int32_t rect[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  MemImgDraw_Stretched(dst.get(), src.get(), rect, 0, nullptr);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 16; x++) {
      // The middle of the rectangle: source column 1 (of 0 .. 2), row 1 (of 0 .. 1).
      ASSERT_EQ(ShownAt(dst, x, y).column, 1);
      ASSERT_EQ(ShownAt(dst, x, y).row, 1);
    }
}

// Rectangles whose corners lie beyond the int range (held in 64 bits, as the graphics core
// hands over a far F coordinate), plain and mirrored: every pixel shows the source pixel of
// the sampling rule, column floor((x - left) 65536 / ratio) with ratio = floor(width 65536 /
// source width), counted from the right when mirrored, and rows alike.
TEST(ZkMemImgStretched, FarRectanglesSampleByTheRule) {
  BuildMemImgBlendTables();
  constexpr int kW = 16, kH = 6, kSourceW = 7, kSourceH = 3;
  const int64_t kFar = 3000000000, kFarther = int64_t(1) << 40;
  const int64_t rects[][4] = {{-kFar, -2, 11, 5},      {11, -2, -kFar, 5},          {-5, kFar, 9, -kFar},
                              {-kFarther, 0, kFarther, kH}, {kFarther, -kFar, -kFarther, 4}, {3, -kFarther, 9, 2}};
  auto sample = [](int64_t a, int64_t b, int64_t size, int64_t at) {
    const int64_t lo = a < b ? a : b, extent = (a < b ? b - a : a - b);
    const int64_t ratio = (extent << 16) / size;
    const int64_t j = (int64_t(at - lo) << 16) / ratio;
    return a < b ? j : size - 1 - j;
  };
  for (const auto& r : rects) {
    SCOPED_TRACE(testing::Message() << "rectangle " << r[0] << ", " << r[1] << " - " << r[2] << ", " << r[3]);
    CodedSource src(kSourceW, kSourceH);
    TestImage dst(kW, kH, 1);
    dst.Fill(kEmpty);
    Copy(kW, kH);
    MemImgDraw_Stretched(dst.get(), src.get(), r, 0, nullptr);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const bool inside = x >= std::min(r[0], r[2]) && x < std::max(r[0], r[2]) && y >= std::min(r[1], r[3]) &&
                            y < std::max(r[1], r[3]);
        if (!inside) {
          ASSERT_EQ(dst.Get(x, y), kEmpty) << x << "," << y;
          continue;
        }
        ASSERT_EQ(ShownAt(dst, x, y).column, sample(r[0], r[2], kSourceW, x)) << x << "," << y;
        ASSERT_EQ(ShownAt(dst, x, y).row, sample(r[1], r[3], kSourceH, y)) << x << "," << y;
      }
  }
}

// A row wider than the column table the draw fills at a time (1,024 columns): 7 source
// columns stretched to 2,100 pixels show each column on exactly 300 pixels in a row, plain
// and mirrored, at both pixel sizes and at every vector level; the same with the rectangle
// starting 50 pixels left of the draw area, so that the table's chunks start elsewhere in
// the walk. Every row of the rectangle is the same, and nothing right of it is drawn.
TEST(ZkMemImgStretched, RowsWiderThanTheColumnTable) {
  using MemImgKernel::g_MemImgVectorLevel;
  BuildMemImgBlendTables();
  constexpr int kSourceW = 7, kWide = 2100, kDestW = 2120, kRows = 3;
  struct Case {
    const char* what;
    int32_t x1, x2;
    int shift;  // destination column x shows the walk's pixel x + shift
  };
  const Case cases[] = {
      {"plain", 0, kWide, 0},
      {"mirrored", kWide, 0, 0},
      {"50 pixels cut on the left", -50, kWide - 50, 50},
      {"mirrored, 50 pixels cut on the left", kWide - 50, -50, 50},
  };
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  for (int level = 0; level <= top; level++) {
    g_MemImgVectorLevel = level;
    for (int type : {1, 0})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vector level " << level << ", " << (type == 1 ? 32 : 16) << "-bit, "
                                        << c.what);
        CodedSource src(kSourceW, 2, type);
        TestImage dst(kDestW, kRows, type);
        dst.Fill(kEmpty);
        SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, kDestW, kRows);
        const int32_t rect[4] = {c.x1, 0, c.x2, kRows};
        MemImgDraw_Stretched(dst.get(), src.get(), rect, 0, nullptr);
        const bool mirrored = c.x1 > c.x2;
        const int drawn = kWide - c.shift;
        for (int y = 0; y < kRows; y++) {
          std::vector<int> perColumn(kSourceW, 0);
          for (int x = 0; x < kDestW; x++) {
            const uint32_t v = dst.Get(x, y);
            if (x >= drawn) {
              ASSERT_EQ(v, kEmpty) << "drawn right of the rectangle at " << x << ", " << y;
              continue;
            }
            const int column = int(type == 1 ? (v >> 16) & 0xFF : v >> 11) - 1;
            const int row = int(type == 1 ? (v >> 8) & 0xFF : (v >> 5) & 0x3F) - 1;
            const int walked = (x + c.shift) / 300;
            ASSERT_EQ(column, mirrored ? kSourceW - 1 - walked : walked) << "at " << x << ", " << y;
            ASSERT_EQ(row, y * 2 / kRows) << "at " << x << ", " << y;
            perColumn[size_t(column)]++;
          }
          std::vector<int> expected(kSourceW, 300);
          expected[mirrored ? kSourceW - 1 : 0] -= c.shift;
          EXPECT_EQ(perColumn, expected) << "row " << y;
        }
      }
  }
  g_MemImgVectorLevel = top;
}

// --- Rotated blit --------------------------------------------------------------------------

// Every pixel of the square image shows the source pixel (i, j) that texel(x, y) gives, or
// none when it gives one outside the w x h source.
void ExpectShown(TestImage& dst, int size, int w, int h, const std::function<std::pair<int, int>(int, int)>& texel) {
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      const auto [i, j] = texel(x, y);
      const bool inside = i >= 0 && i < w && j >= 0 && j < h;
      ASSERT_EQ(ShownAt(dst, x, y).column, inside ? i : -1) << x << "," << y;
      ASSERT_EQ(ShownAt(dst, x, y).row, inside ? j : -1) << x << "," << y;
    }
}

TEST(ZkMemImgRotated, AngleZeroPlacesTheCentrePixel) {
  BuildMemImgBlendTables();
  for (int w : {3, 4})
    for (int h : {1, 2}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h);
      CodedSource src(w, h);
      TestImage dst(16, 16, 1);
      dst.Fill(kEmpty);
      Copy(16, 16);
      MemImgDraw_Rotated(dst.get(), src.get(), 7, 8, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
      ExpectShown(dst, 16, w, h, [&](int x, int y) { return std::make_pair(x - (7 - w / 2), y - (8 - h / 2)); });
    }
}

TEST(ZkMemImgRotated, ScaleAndQuarterTurn) {
  BuildMemImgBlendTables();
  CodedSource square(2, 2);
  TestImage dst(20, 20, 1);
  dst.Fill(kEmpty);
  Copy(20, 20);
  MemImgDraw_Rotated(dst.get(), square.get(), 10, 10, 0.0f, 2.0f, 2.0f, 0, 0, 0, nullptr);
  for (int y = 8; y < 12; y++)
    for (int x = 8; x < 12; x++) {
      ASSERT_EQ(ShownAt(dst, x, y).column, (x - 8) / 2);
      ASSERT_EQ(ShownAt(dst, x, y).row, (y - 8) / 2);
    }
  EXPECT_EQ(CountDrawn(dst), 16);

  // A 3 x 1 bar turned by a quarter about (5, 5): its column 1 (the corner of which is the
  // turning point) runs down from (5, 5); the bar's top edge lies on x 5 and its bottom edge
  // on x 4, the left one on the screen, so the samples on x 4 take it.
  CodedSource bar(3, 1);
  dst.Fill(kEmpty);
  MemImgDraw_Rotated(dst.get(), bar.get(), 5, 5, float(kPi / 2), 1.0f, 1.0f, 0, 0, 0, nullptr);
  EXPECT_EQ(ShownAt(dst, 4, 4).column, 0);
  EXPECT_EQ(ShownAt(dst, 4, 5).column, 1);
  EXPECT_EQ(ShownAt(dst, 4, 6).column, 2);
  EXPECT_EQ(CountDrawn(dst), 3);

  // A negative scale mirrors through the mapping: the bar between x 3 and 6, its column 1 on
  // the left of the turning point.
  dst.Fill(kEmpty);
  MemImgDraw_Rotated(dst.get(), bar.get(), 5, 5, 0.0f, -1.0f, 1.0f, 0, 0, 0, nullptr);
  EXPECT_EQ(Columns(dst, 5, 2, 7), (std::vector<int>{-1, 2, 1, 0, -1}));
}

// Turned by a quarter, a half and three quarters, at scales 1 and 2, sources of even and
// odd sizes: every sample (at the pixel's top-left corner) takes the texel whose square holds
// it, and a sample on a boundary between texels, or on the source's edge, the texel whose
// left or top edge the boundary is on the screen (the rule of the other draws), so that the
// turned source covers whole pixels the way its unturned self does. The source's point (w div
// 2, h div 2) lies on the centre point (10, 10).
TEST(ZkMemImgRotated, QuarterTurnsTakeTheTopLeftRuleAtBoundaries) {
  BuildMemImgBlendTables();
  const int sizes[][2] = {{4, 2}, {3, 5}, {6, 6}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    CodedSource src(w, h);
    for (int quarter = 0; quarter < 4; quarter++) {
      for (int scale : {1, 2}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << ", " << quarter << " quarter turns, scale " << scale);
        TestImage dst(24, 24, 1);
        dst.Fill(kEmpty);
        Copy(24, 24);
        MemImgDraw_Rotated(dst.get(), src.get(), 10, 10, float(quarter * kPi / 2), float(scale), float(scale), 0, 0, 0,
                           nullptr);
        // The screen's axes in the source: (x, y) - (10, 10) turned back, over the scale.
        const int cs[4] = {1, 0, -1, 0}, sn[4] = {0, 1, 0, -1};
        const int c = cs[quarter], s = sn[quarter];
        ExpectShown(dst, 24, w, h, [&](int x, int y) {
          const double dx = x - 10, dy = y - 10;
          const double u = (w / 2) + (dx * c + dy * s) / scale, v = (h / 2) + (dy * c - dx * s) / scale;
          // On a boundary the texel on the side where the position grows to the right (or, not
          // changing along a row, downward) takes the sample.
          const bool uUp = c > 0 || (c == 0 && s > 0), vUp = -s > 0 || (s == 0 && c > 0);
          return std::make_pair(int(uUp ? std::floor(u) : std::ceil(u) - 1), int(vUp ? std::floor(v) : std::ceil(v) - 1));
        });
      }
    }
  }
}

// A 4 x 4 source at scale 10,000 about a centre 15,000 pixels left of the image: its corners
// lie 20,000 pixels from the centre, beyond what 14.18 values hold in 32 bits, and the image
// covers the whole destination. The scan (corner samples) shows source column 3 there, the
// left-to-right mirror (through the four-corner blit, centre samples) column 0; both show row
// 1 above row 20 and row 2 from it (within the scan's rounding), at angle 0 and turned by a
// hair.
TEST(ZkMemImgRotated, ScaledFarBeyondTheFixedPointRange) {
  BuildMemImgBlendTables();
  CodedSource src(4, 4);
  for (int mirror = 0; mirror < 2; mirror++) {
    SCOPED_TRACE(mirror ? "mirrored" : "unmirrored");
    TestImage dst(48, 48, 1);
    dst.Fill(kEmpty);
    Copy(48, 48);
    MemImgDraw_Rotated(dst.get(), src.get(), -15000, 20, 0.0f, 10000.0f, 10000.0f, 0, mirror, 0, nullptr);
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) {
        ASSERT_NE(dst.Get(x, y), kEmpty) << x << "," << y;
        ASSERT_EQ(ShownAt(dst, x, y).column, mirror ? 0 : 3) << x << "," << y;
        // Row 20 starts source row 2 exactly; the scan steps its rows by whole 14.18 units, so
        // the rows next to it may show either.
        if (y < 18 || y > 22) {
          ASSERT_EQ(ShownAt(dst, x, y).row, y < 20 ? 1 : 2) << x << "," << y;
        }
      }
    dst.Fill(kEmpty);
    MemImgDraw_Rotated(dst.get(), src.get(), -15000, 20, 1e-6f, 10000.0f, 10000.0f, 0, mirror, 0, nullptr);
    EXPECT_EQ(CountDrawn(dst), 48 * 48);
  }
}

// Turned images go through the four-corner blit with their corners swapped: both turn
// flags give the image turned by a further half turn.
TEST(ZkMemImgRotated, TurnedImagesThroughTheFourCornerBlit) {
  BuildMemImgBlendTables();
  CodedSource src(4, 3);
  struct Case {
    const char* what;
    int flipX, flipY;
    int64_t corners[4][2];  // where the four-corner blit must send the corners
  };
  // At angle 0 about (10, 10): TL (8, 8), TR (12, 8), BL (8, 11), BR (12, 11) in whole
  // pixels (the half extents are 2 and 1.5; 8.5 and 11.5 are taken toward zero).
  const Case cases[] = {
      {"x", 1, 0, {{12, 8}, {8, 8}, {12, 11}, {8, 11}}},
      {"y", 0, 1, {{8, 11}, {12, 11}, {8, 8}, {12, 8}}},
      {"both", 1, 1, {{12, 11}, {8, 11}, {12, 8}, {8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage turned(24, 24, 1), expected(24, 24, 1);
    turned.Fill(kEmpty);
    expected.Fill(kEmpty);
    Copy(24, 24);
    MemImgDraw_Rotated(turned.get(), src.get(), 10, 10, 0.0f, 1.0f, 1.0f, 0, c.flipX, c.flipY, nullptr);
    MemImgDraw_FourCorner(expected.get(), src.get(), c.corners, 0, nullptr);
    EXPECT_GT(CountDrawn(expected), 0);
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 24; x++) ASSERT_EQ(turned.Get(x, y), expected.Get(x, y)) << x << "," << y;
  }
}

TEST(ZkMemImgRotated, ParameterShortcutsAndRefusals) {
  BuildMemImgBlendTables();
  CodedSource src(4, 4);
  TestImage pal(4, 4, 1, 1);
  pal.Fill(3);
  pal.SetPalette(3, C32(50, 60, 70));
  struct Case {
    const char* what;
    const MEMIMG* source;
    int mode, p;
    float angle, scaleX, scaleY;
    int dstType, dstPal, dstAlpha;
    bool draws;
  };
  const float inf = INFINITY, nan = NAN;
  const Case cases[] = {
      {"mode 3 at 0, direct: nothing", src.get(), 3, 0, 0.5f, 1, 1, 1, 0, 0, false},
      {"mode 3 at 0, paletted: a subtract of nothing", pal.get(), 3, 0, 0.5f, 1, 1, 1, 0, 0, true},
      {"mode 1 at 0: nothing", src.get(), 1, 0, 0.5f, 1, 1, 1, 0, 0, false},
      {"mode 2 at 0: nothing", src.get(), 2, 0, 0.5f, 1, 1, 1, 0, 0, false},
      {"mode 9: nothing", src.get(), 9, 128, 0.5f, 1, 1, 1, 0, 0, false},
      {"scale x 0", src.get(), 0, 0, 0.5f, 0, 1, 1, 0, 0, false},
      {"scale y 0", src.get(), 0, 0, 0.5f, 1, 0, 1, 0, 0, false},
      {"infinite scale", src.get(), 0, 0, 0.5f, inf, 1, 1, 0, 0, false},
      {"scale not a number", src.get(), 0, 0, 0.5f, 1, nan, 1, 0, 0, false},
      {"angle not a number", src.get(), 0, 0, nan, 1, 1, 1, 0, 0, false},
      {"infinite angle", src.get(), 0, 0, -inf, 1, 1, 1, 0, 0, false},
      {"onto a 16-bit image", src.get(), 0, 0, 0.5f, 1, 1, 0, 0, 0, false},
      {"onto a paletted image", src.get(), 0, 0, 0.5f, 1, 1, 1, 1, 0, false},
      {"onto an image with alpha", src.get(), 0, 0, 0.5f, 1, 1, 1, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int flip = 0; flip < 2; flip++) {
      TestImage dst(12, 12, c.dstType, c.dstPal, c.dstAlpha);
      std::memset(dst.At(0, 0), 0x5A, dst.MemoryBytes());
      SetMemImgDraw(c.mode, c.p, 0xFFFFFF, 0, 0, 12, 12);
      MemImgDraw_Rotated(dst.get(), c.source, 6, 6, c.angle, c.scaleX, c.scaleY, 0, flip, 0, nullptr);
      bool changed = false;
      for (size_t i = 0; i < dst.MemoryBytes(); i++) changed = changed || dst.At(0, 0)[i] != 0x5A;
      EXPECT_EQ(changed, c.draws) << "flip " << flip;
      if (c.draws && c.source == pal.get() && flip == 0) {
        // (D | 0x10100) & 0xFFFFFF: the low bits of G and R set, byte 3 cleared.
        EXPECT_EQ(dst.Get(6, 6), 0x005B5B5Au);
      }
    }
  }
}

// The source's rows are found from its pitch: a source taller than 4096 rows draws whole.
TEST(ZkMemImgRotated, TallSources) {
  BuildMemImgBlendTables();
  TestImage tall(1, 5000, 1);
  for (int y = 0; y < 5000; y++) tall.Set(0, y, uint32_t(y + 1));
  TestImage dst(3, 5004, 1);
  dst.Fill(kEmpty);
  Copy(3, 5004);
  MemImgDraw_Rotated(dst.get(), tall.get(), 1, 2502, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  for (int y = 0; y < 5000; y++) ASSERT_EQ(dst.Get(1, y + 2), uint32_t(y + 1)) << y;
}

TEST(ZkMemImgRotated, OutsideTheAreaDrawsNothing) {
  BuildMemImgBlendTables();
  CodedSource src(4, 4);
  TestImage dst(16, 16, 1);
  dst.Fill(kEmpty);
  Copy(16, 16);
  MemImgDraw_Rotated(dst.get(), src.get(), 100, 5, 0.3f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  MemImgDraw_Rotated(dst.get(), src.get(), -8000, 5, 0.3f, 1.0f, 1.0f, 0, 1, 0, nullptr);
  MemImgDraw_Rotated(dst.get(), src.get(), INT32_MAX, INT32_MIN, 0.3f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  SetMemImgDraw(0, 255, 0xFFFFFF, 5, 0, 5, 16);  // no width
  MemImgDraw_Rotated(dst.get(), src.get(), 5, 5, 0.3f, 1.0f, 1.0f, 0, 0, 0, nullptr);
  EXPECT_EQ(CountDrawn(dst), 0);
}

// --- Four-corner blit ----------------------------------------------------------------------

TEST(ZkMemImgFourCorner, TheBoxTestAgainstTheArea) {
  using MemImgKernel::FourCornerBoxMeetsArea;
  const int32_t area[4] = {0, 0, 640, 480};
  auto at = [](int x, int y, int w, int h) {
    std::vector<int32_t> c = {x, y, x + w, y, x, y + h, x + w, y + h};
    return c;
  };
  struct Case {
    const char* what;
    std::vector<int32_t> corners;
    bool meets;
  };
  const std::vector<Case> cases = {
      {"smallest x 641", at(641, 100, 10, 10), true},
      {"smallest x 642", at(642, 100, 10, 10), false},
      {"largest x -3", at(-13, 100, 10, 10), true},
      {"largest x -4", at(-14, 100, 10, 10), false},
      {"smallest y 481", at(100, 481, 10, 10), true},
      {"smallest y 482", at(100, 482, 10, 10), false},
      {"largest y -3", at(100, -13, 10, 10), true},
      {"largest y -4", at(100, -14, 10, 10), false},
      {"all four on one point", at(100, 100, 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t corners[4][2];
    for (int i = 0; i < 4; i++) corners[i][0] = c.corners[2 * i], corners[i][1] = c.corners[2 * i + 1];
    EXPECT_EQ(FourCornerBoxMeetsArea(corners, area), c.meets);
  }
  const int32_t corners[4][2] = {{10, 10}, {20, 10}, {10, 20}, {20, 20}};
  const int32_t noWidth[4] = {15, 0, 15, 480}, noHeight[4] = {0, 15, 640, 15};
  EXPECT_FALSE(FourCornerBoxMeetsArea(corners, noWidth));
  EXPECT_FALSE(FourCornerBoxMeetsArea(corners, noHeight));
}

// Upright, 16 x 16 at (4, 4): every pixel of the square takes its own source pixel, and every
// one of them is drawn once, the pixels along the diagonal that the two triangles share too.
TEST(ZkMemImgFourCorner, UprightWithEveryPixelDrawnOnce) {
  BuildMemImgBlendTables();
  CodedSource coded(16, 16);
  TestImage dst(24, 24, 1);
  dst.Fill(kEmpty);
  Copy(24, 24);
  const int64_t corners[4][2] = {{4, 4}, {20, 4}, {4, 20}, {20, 20}};
  MemImgDraw_FourCorner(dst.get(), coded.get(), corners, 0, nullptr);
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      const bool inside = x >= 4 && x < 20 && y >= 4 && y < 20;
      ASSERT_EQ(ShownAt(dst, x, y).column, inside ? x - 4 : -1) << x << "," << y;
      ASSERT_EQ(ShownAt(dst, x, y).row, inside ? y - 4 : -1) << x << "," << y;
    }

  TestImage white(16, 16, 1);
  white.Fill(C32(255, 255, 255));
  dst.Fill(0);
  SetMemImgDraw(1, 128, 0xFFFFFF, 0, 0, 24, 24);
  MemImgDraw_FourCorner(dst.get(), white.get(), corners, 0, nullptr);
  // Mode 1 at 128 over black: 127 once, 191 twice.
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      const bool inside = x >= 4 && x < 20 && y >= 4 && y < 20;
      ASSERT_EQ(dst.Get(x, y), inside ? C32(127, 127, 127) : 0u) << x << "," << y;
    }
}

// Quads of other shapes (the two triangles share the diagonal from the top-right to the
// bottom-left corner): in mode 2 with a colour of 1, every pixel counts its draws, and none
// is drawn twice; the pixels counted are those whose centre lies inside the quad, or on its
// left or top edges.
TEST(ZkMemImgFourCorner, QuadsOfManyShapesDrawEachPixelOnce) {
  BuildMemImgBlendTables();
  TestImage src(8, 8, 1);
  src.Fill(C32(0, 0, 1));
  struct Case {
    const char* what;
    int64_t corners[4][2];  // top-left, top-right, bottom-left, bottom-right
  };
  const Case cases[] = {
      {"slanted", {{10, 2}, {40, 2}, {3, 30}, {33, 30}}},
      {"uneven", {{4, 8}, {38, 2}, {10, 40}, {44, 30}}},
      {"diamond", {{24, 2}, {46, 24}, {2, 24}, {24, 46}}},
      {"thin", {{2, 20}, {46, 18}, {2, 23}, {46, 21}}},
      {"steep", {{20, 1}, {23, 1}, {22, 47}, {25, 47}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage dst(48, 48, 1);
    dst.Fill(0);
    SetMemImgDraw(2, 255, 0xFFFFFF, 0, 0, 48, 48);
    MemImgDraw_FourCorner(dst.get(), src.get(), c.corners, 0, nullptr);
    // The quad's outline, in order around it.
    const int64_t(*k)[2] = c.corners;
    const double outline[4][2] = {{double(k[0][0]), double(k[0][1])},
                                  {double(k[1][0]), double(k[1][1])},
                                  {double(k[3][0]), double(k[3][1])},
                                  {double(k[2][0]), double(k[2][1])}};
    int drawn = 0;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++) {
        const uint32_t count = dst.Get(x, y) & 0xFF;
        ASSERT_LE(count, 1u) << x << "," << y;
        drawn += int(count);
        // Clearly inside (more than half a pixel from every edge): drawn.
        bool inside = true;
        for (int e = 0; e < 4; e++) {
          const double* a = outline[e];
          const double* b = outline[(e + 1) % 4];
          const double cross = (b[0] - a[0]) * (y + 0.5 - a[1]) - (b[1] - a[1]) * (x + 0.5 - a[0]);
          inside = inside && cross / std::hypot(b[0] - a[0], b[1] - a[1]) > 0.5;
        }
        if (inside) {
          ASSERT_EQ(count, 1u) << x << "," << y;
        }
      }
    // The area of the quad (shoelace), which the drawn pixels match within its outline.
    double area = 0;
    for (int e = 0; e < 4; e++) {
      const double* a = outline[e];
      const double* b = outline[(e + 1) % 4];
      area += a[0] * b[1] - b[0] * a[1];
    }
    area = std::fabs(area) / 2;
    EXPECT_NEAR(drawn, area, area * 0.1 + 8);
  }
}

TEST(ZkMemImgFourCorner, Mirrors) {
  BuildMemImgBlendTables();
  CodedSource coded(6, 6);
  TestImage dst(16, 16, 1);
  Copy(16, 16);
  // Left to right: columns 2 to 7, column x showing source column 7 - x (the whole source).
  dst.Fill(kEmpty);
  const int64_t mirrorX[4][2] = {{8, 2}, {2, 2}, {8, 8}, {2, 8}};
  MemImgDraw_FourCorner(dst.get(), coded.get(), mirrorX, 0, nullptr);
  for (int y = 2; y < 8; y++) EXPECT_EQ(Columns(dst, y, 0, 11), (std::vector<int>{-1, -1, 5, 4, 3, 2, 1, 0, -1, -1, -1}));
  EXPECT_EQ(Columns(dst, 1, 0, 11), std::vector<int>(11, -1));
  EXPECT_EQ(Columns(dst, 8, 0, 11), std::vector<int>(11, -1));
  // Top to bottom: rows 2 to 7, row y showing source row 7 - y.
  dst.Fill(kEmpty);
  const int64_t mirrorY[4][2] = {{2, 8}, {8, 8}, {2, 2}, {8, 2}};
  MemImgDraw_FourCorner(dst.get(), coded.get(), mirrorY, 0, nullptr);
  for (int x = 2; x < 8; x++) EXPECT_EQ(Rows(dst, x, 0, 11), (std::vector<int>{-1, -1, 5, 4, 3, 2, 1, 0, -1, -1, -1}));
}

// A sub-view maps only its own pixels: u runs to the view's width, not the base's.
TEST(ZkMemImgFourCorner, SubViewSource) {
  BuildMemImgBlendTables();
  CodedSource whole(10, 10);
  MEMIMG view;
  std::memset(&view, 0, sizeof view);
  MakeMemImgSubView(&view, whole.get(), 3, 2, 4, 4);
  TestImage dst(12, 12, 1);
  dst.Fill(kEmpty);
  Copy(12, 12);
  const int64_t corners[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
  MemImgDraw_FourCorner(dst.get(), &view, corners, 0, nullptr);
  ReleaseMemImg(&view);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) {
      const bool inside = x < 8 && y < 8;
      ASSERT_EQ(ShownAt(dst, x, y).column, inside ? 3 + x / 2 : -1) << x << "," << y;
      ASSERT_EQ(ShownAt(dst, x, y).row, inside ? 2 + y / 2 : -1) << x << "," << y;
    }
}

// --- Triangle -----------------------------------------------------------------------------

// Counts per pixel: each covered pixel gains 1 in B (mode 2, a colour of 1).
class Coverage {
 public:
  Coverage(int w, int h) : image_(w, h, 1) { image_.Fill(0); }
  void Triangle(std::vector<MemImgTriangleVertex> v, int areaLeft = 0, int areaTop = 0) {
    SetMemImgDraw(2, 255, 0xFFFFFF, areaLeft, areaTop, image_.get()->Width, image_.get()->Height);
    MemImgDraw_Triangle(image_.get(), nullptr, v.data(), 0, nullptr, 1);
  }
  int At(int x, int y) { return int(image_.Get(x, y) & 0xFF); }
  int Total() {
    int n = 0;
    for (int y = 0; y < image_.get()->Height; y++)
      for (int x = 0; x < image_.get()->Width; x++) n += At(x, y);
    return n;
  }
  // The covered columns of row y, as "first-last" runs.
  std::string Row(int y) {
    std::string out;
    for (int x = 0; x < image_.get()->Width; x++) {
      if (At(x, y) == 0) continue;
      int end = x;
      while (end + 1 < image_.get()->Width && At(end + 1, y) != 0) end++;
      out += (out.empty() ? "" : " ") + std::to_string(x) + "-" + std::to_string(end);
      x = end;
    }
    return out;
  }

 private:
  TestImage image_;
};

// Row r is sampled at r + 0.5: the long edge of (0, 0), (10, 0), (0, 10) crosses it at
// 9.5 - r, so the row takes the pixels whose centre lies left of that, 0 to 8 - r.
TEST(ZkMemImgTriangle, Coverage) {
  BuildMemImgBlendTables();
  Coverage c(16, 16);
  c.Triangle({{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}});
  for (int r = 0; r < 9; r++) EXPECT_EQ(c.Row(r), "0-" + std::to_string(8 - r)) << "row " << r;
  EXPECT_EQ(c.Row(9), "");
  EXPECT_EQ(c.Total(), 45);
  // The other half takes the rest of the square, 9 - r to 9, and nothing twice.
  c.Triangle({{10, 0, 0, 0}, {0, 10, 0, 0}, {10, 10, 0, 0}});
  EXPECT_EQ(c.Total(), 100);
  for (int r = 0; r < 10; r++) {
    EXPECT_EQ(c.Row(r), "0-9") << "row " << r;
    for (int x = 0; x < 10; x++) EXPECT_EQ(c.At(x, r), 1) << x << "," << r;
  }
  EXPECT_EQ(c.Row(10), "");
}

TEST(ZkMemImgTriangle, NothingForFlatOrCollinearCorners) {
  BuildMemImgBlendTables();
  Coverage c(16, 16);
  c.Triangle({{1, 1, 0, 0}, {5, 5, 0, 0}, {9, 9, 0, 0}});
  c.Triangle({{1, 1, 0, 0}, {1, 1, 0, 0}, {9, 3, 0, 0}});
  c.Triangle({{1, 4, 0, 0}, {5, 4, 0, 0}, {12, 4, 0, 0}});
  c.Triangle({{3, 3, 0, 0}, {3, 3, 0, 0}, {3, 3, 0, 0}});
  EXPECT_EQ(c.Total(), 0);
}

// Above row 0 the rows are the same as below it: a triangle moved up keeps its shape, its
// bottom corner's row is not drawn, and the row of a middle corner where the left side turns
// is drawn once.
TEST(ZkMemImgTriangle, AboveRowZero) {
  BuildMemImgBlendTables();
  Coverage below(32, 16);
  below.Triangle({{0, -5, 0, 0}, {20, 5, 0, 0}, {0, 10, 0, 0}});
  EXPECT_NE(below.Row(9), "");
  EXPECT_EQ(below.Row(10), "");
  Coverage once(32, 16);
  once.Triangle({{0, -5, 0, 0}, {-10, 5, 0, 0}, {20, 10, 0, 0}});
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) EXPECT_LE(once.At(x, y), 1) << x << "," << y;
  EXPECT_NE(once.Row(5), "");
  // A corner at row -1: row 0 is row 1 of the same triangle one row lower.
  Coverage shifted(16, 16), lower(16, 16);
  shifted.Triangle({{0, -1, 0, 0}, {10, -1, 0, 0}, {0, 9, 0, 0}});
  lower.Triangle({{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}});
  EXPECT_EQ(shifted.Row(0), "0-7");
  for (int r = 0; r < 9; r++) EXPECT_EQ(shifted.Row(r), lower.Row(r + 1)) << "row " << r;
}

// The draw area cuts rows and spans. Pixel 0 is drawn when its centre (0.5) lies left of the
// right crossing: a right corner at x 0 draws nothing, one at x 2 reaches 1.3 on rows 4 and 5.
TEST(ZkMemImgTriangle, ClippingAndPixelZero) {
  BuildMemImgBlendTables();
  Coverage c(16, 16);
  c.Triangle({{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}}, 3, 2);
  EXPECT_EQ(c.Row(1), "");
  EXPECT_EQ(c.Row(2), "3-6");
  EXPECT_EQ(c.Row(5), "3-3");
  EXPECT_EQ(c.Row(6), "");
  Coverage left(16, 16);
  left.Triangle({{-5, 0, 0, 0}, {0, 5, 0, 0}, {-5, 10, 0, 0}});
  EXPECT_EQ(left.Total(), 0);
  Coverage reach(16, 16);
  reach.Triangle({{-5, 0, 0, 0}, {2, 5, 0, 0}, {-5, 10, 0, 0}});
  EXPECT_EQ(reach.Row(4), "0-0");
  EXPECT_EQ(reach.Row(5), "0-0");
  EXPECT_EQ(reach.Row(3), "");
}

TEST(ZkMemImgTriangle, TexelColumns) {
  BuildMemImgBlendTables();
  CodedSource src(3, 3);
  TestImage dst(16, 16, 1);
  dst.Fill(kEmpty);
  Copy(16, 16);
  // Ten pixels over three texels, each pixel at its centre: x + 0.5 times 0.3.
  const MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {10, 0, 3, 0}, {0, 10, 0, 3}};
  MemImgDraw_Triangle(dst.get(), src.get(), v, 0, nullptr, 0);
  EXPECT_EQ(Columns(dst, 0, 0, 12), (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2, -1, -1, -1}));
  EXPECT_EQ(Rows(dst, 0, 0, 11), (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2, -1, -1}));

  // A span starting left of the area takes, at the area's edge, the texel the whole span has
  // there.
  TestImage clipped(16, 16, 1);
  clipped.Fill(kEmpty);
  SetMemImgDraw(0, 255, 0xFFFFFF, 5, 0, 16, 16);
  MemImgDraw_Triangle(clipped.get(), src.get(), v, 0, nullptr, 0);
  EXPECT_EQ(Columns(clipped, 0, 0, 12), (std::vector<int>{-1, -1, -1, -1, -1, 1, 1, 2, 2, -1, -1, -1}));
}

// Four-corner, 10 x 10 source on (0, 0) to (10, 10): exactly the pixels 0 to 9 of rows 0 to 9
// change, each once.
TEST(ZkMemImgTriangle, TheSquareOfTheSourceOnce) {
  BuildMemImgBlendTables();
  TestImage src(10, 10, 1);
  src.Fill(C32(0, 0, 1));
  const int64_t corners[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  SetMemImgDraw(2, 255, 0xFFFFFF, 0, 0, 16, 16);
  TestImage dst(16, 16, 1);
  dst.Fill(0);
  MemImgDraw_FourCorner(dst.get(), src.get(), corners, 0, nullptr);
  int changed = 0, twice = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const uint32_t v = dst.Get(x, y) & 0xFF;
      ASSERT_EQ(v != 0, x < 10 && y < 10) << x << "," << y;
      changed += v != 0 ? 1 : 0;
      twice += v == 2 ? 1 : 0;
    }
  EXPECT_EQ(changed, 100);
  EXPECT_EQ(twice, 0);
}

TEST(ZkMemImgTriangle, Refusals) {
  BuildMemImgBlendTables();
  CodedSource src32(4, 4);
  CodedSource src16(4, 4, 0);
  struct Case {
    const char* what;
    const MEMIMG* source;
    int dstType, dstPal, dstAlpha;
    int64_t far;  // a corner coordinate
  };
  const Case cases[] = {
      {"paletted destination", nullptr, 1, 1, 0, 8},
      {"destination with alpha", nullptr, 1, 0, 1, 8},
      {"textured, paletted destination", src32.get(), 1, 1, 0, 8},
      {"a 16-bit source onto a 32-bit image", src16.get(), 1, 0, 0, 8},
      {"a corner beyond the reach", nullptr, 1, 0, 0, MemImgTriangleReach + 1},
      {"a corner beyond minus the reach", nullptr, 1, 0, 0, -MemImgTriangleReach - 1},
      {"textured, a corner beyond the reach", src32.get(), 1, 0, 0, MemImgTriangleReach + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage dst(12, 12, c.dstType, c.dstPal, c.dstAlpha);
    std::memset(dst.At(0, 0), 0x5A, dst.MemoryBytes());
    SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 12, 12);
    const MemImgTriangleVertex64 v[3] = {{0, 0, 0, 0}, {c.far, 0, 4, 0}, {0, 8, 0, 4}};
    MemImgDraw_Triangle64(dst.get(), c.source, v, 0, nullptr, 0x11223344);
    for (size_t i = 0; i < dst.MemoryBytes(); i++) ASSERT_EQ(dst.At(0, 0)[i], 0x5A) << "byte " << i;
  }
  // At the reach itself the triangle draws.
  TestImage dst(12, 12, 1);
  dst.Fill(kEmpty);
  SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 12, 12);
  const MemImgTriangleVertex64 atReach[3] = {{0, 0, 0, 0}, {MemImgTriangleReach, 0, 0, 0}, {0, 8, 0, 0}};
  MemImgDraw_Triangle64(dst.get(), nullptr, atReach, 0, nullptr, 0x11223344);
  EXPECT_EQ(CountDrawn(dst), 12 * 8);
}

// --- Textured triangles against the exact rule ----------------------------------------------

// The rule worked out here on its own, in whole numbers on doubled coordinates (a pixel's
// centre (x + 0.5, y + 0.5) is (2 x + 1, 2 y + 1)): a pixel is covered when its centre lies
// strictly inside the triangle's three edges, or on an edge that has the inside to its right
// (a left edge; corners are whole, so no centre lies on a level edge or on a corner). A
// textured pixel's source position at its centre, at texel corners, is the corners' u and v
// weighed by the edge values (barycentric), and the pixel is drawn when it lies in
// [0, width] x [0, height].
// The model's sums are held in 128 bits (a compiler type of GCC and Clang), so that corners far
// beyond the image are worked out exactly too.
using Wide = __int128;

struct ModelCorner {
  int64_t x, y, u, v;
};

Wide EdgeValue(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
  return Wide(bx - ax) * (py - ay) - Wide(by - ay) * (px - ax);
}

struct ModelPixel {
  bool covered;      // by the triangle's rule
  bool inSource;     // and its exact position lies in the source
  double u, v;       // the exact position
  int64_t uWhole, vWhole;  // its whole parts, worked out exactly (a double may round them up)
  bool uOnFar, vOnFar;  // exactly on the source's right or bottom edge
};

ModelPixel ModelAt(const ModelCorner c[3], int64_t w, int64_t h, int x, int y) {
  ModelPixel out = {};
  const Wide area = EdgeValue(c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y);
  if (area == 0) return out;
  const int64_t s = area > 0 ? 1 : -1;
  const int64_t px = 2 * int64_t(x) + 1, py = 2 * int64_t(y) + 1;
  Wide e[3];  // e[i]: the edge opposite corner i
  for (int i = 0; i < 3; i++) {
    const ModelCorner& a = c[(i + 1) % 3];
    const ModelCorner& b = c[(i + 2) % 3];
    e[i] = EdgeValue(2 * a.x, 2 * a.y, 2 * b.x, 2 * b.y, px, py);
    const bool left = s * (a.y - b.y) > 0;
    if (!(s * e[i] > 0 || (e[i] == 0 && left))) return out;
  }
  out.covered = true;
  const Wide whole = 4 * area * s;  // the doubled area, made positive
  const Wide un = s * (c[0].u * e[0] + c[1].u * e[1] + c[2].u * e[2]);
  const Wide vn = s * (c[0].v * e[0] + c[1].v * e[1] + c[2].v * e[2]);
  out.inSource = un >= 0 && un <= w * whole && vn >= 0 && vn <= h * whole;
  out.u = double((long double)(un) / (long double)(whole));
  out.v = double((long double)(vn) / (long double)(whole));
  out.uOnFar = un == w * whole;
  out.vOnFar = vn == h * whole;
  auto floorDiv = [whole](Wide n) { return int64_t(n >= 0 ? n / whole : -((-n + whole - 1) / whole)); };
  out.uWhole = floorDiv(un);
  out.vWhole = floorDiv(vn);
  return out;
}

// Whether a shown texel index fits an exact position p (whole part `whole`) in a source of n
// texels: its whole part, the last texel for a position on the far edge, and either neighbour
// where p lies within `reach` (a rounding step) of an inner texel boundary.
bool TexelFits(int shown, double p, int64_t whole, bool onFar, int n, double reach) {
  if (onFar) return shown == n - 1;
  if (shown == whole) return true;
  const double nearest = std::round(p);
  return nearest > 0 && nearest < n && std::fabs(p - nearest) < reach &&
         (shown == int(nearest) || shown == int(nearest) - 1);
}

// A triangle's corners as the traces print them: (x,y u,v) each.
std::string CornersText(const ModelCorner tri[3]) {
  std::string out;
  for (int i = 0; i < 3; i++) {
    out += (i ? " (" : "(") + std::to_string(tri[i].x) + "," + std::to_string(tri[i].y) + " " + std::to_string(tri[i].u) +
           "," + std::to_string(tri[i].v) + ")";
  }
  return out;
}

// The triangle drawn textured (mode 0) from a source that tells each texel's column and row,
// onto `shown` filled with kEmpty, and flat (mode 2, a colour of 1) onto `flat` filled with 0,
// both inside the draw area.
void DrawTexturedAndFlat(const ModelCorner tri[3], TestImage& coded, TestImage* shown, TestImage* flat,
                         const int32_t area[4]) {
  MemImgTriangleVertex64 v[3];
  for (int i = 0; i < 3; i++) v[i] = {tri[i].x, tri[i].y, int32_t(tri[i].u), int32_t(tri[i].v)};
  shown->Fill(kEmpty);
  SetMemImgDraw(0, 255, 0xFFFFFF, area[0], area[1], area[2], area[3]);
  MemImgDraw_Triangle64(shown->get(), coded.get(), v, 0, nullptr, 0);
  flat->Fill(0);
  SetMemImgDraw(2, 255, 0xFFFFFF, area[0], area[1], area[2], area[3]);
  MemImgDraw_Triangle64(flat->get(), nullptr, v, 0, nullptr, 1);
}

// Whether pixel (x, y) of a textured draw from a coded source (of `type`) is drawn exactly when
// `drawn` says, showing a texel that fits the model's exact position within `reach`; adds a
// failure and returns false when not.
bool TexturedPixelFits(TestImage& shown, int type, int x, int y, bool drawn, const ModelPixel& m, int w, int h,
                       double reach) {
  const uint32_t got = shown.Get(x, y);
  const int column = type == 1 ? int((got >> 16) & 0xFF) - 1 : int(got >> 11) - 1;
  const int row = type == 1 ? int((got >> 8) & 0xFF) - 1 : int((got >> 5) & 63) - 1;
  if ((got != kEmpty) != drawn) {
    ADD_FAILURE() << "textured: pixel (" << x << ", " << y << ") " << (drawn ? "left out" : "drawn")
                  << ", exact position (" << m.u << ", " << m.v << ")";
    return false;
  }
  if (drawn && (!TexelFits(column, m.u, m.uWhole, m.uOnFar, w, reach) ||
                !TexelFits(row, m.v, m.vWhole, m.vOnFar, h, reach))) {
    ADD_FAILURE() << "textured: pixel (" << x << ", " << y << ") shows texel (" << column << ", " << row
                  << ") for the exact position (" << m.u << ", " << m.v << ")";
    return false;
  }
  return true;
}

// Draws the triangle textured and flat onto images of size x size (the whole image the draw
// area) and checks every pixel against the model: the textured one drawn exactly where the
// rule covers a position in the source, showing a texel that fits it within `reach`; the flat
// one drawing the rule's pixels once. Adds the drawn and covered pixels to the counts; gives
// the number of pixels found wrong (it stops after a few).
int CheckTriangleAgainstTheModel(const ModelCorner tri[3], int w, int h, int type, int size, double reach,
                                 int* drawnTextured, int* coveredFlat) {
  const int32_t area[4] = {0, 0, size, size};
  CodedSource coded(w, h, type);
  TestImage shown(size, size, type), flat(size, size, type);
  DrawTexturedAndFlat(tri, coded, &shown, &flat, area);
  int wrong = 0;
  for (int y = 0; y < size && wrong < 4; y++) {
    for (int x = 0; x < size && wrong < 4; x++) {
      const ModelPixel m = ModelAt(tri, w, h, x, y);
      const bool drawn = m.covered && m.inSource;
      if (!TexturedPixelFits(shown, type, x, y, drawn, m, w, h, reach)) wrong++;
      *drawnTextured += drawn ? 1 : 0;
      *coveredFlat += m.covered ? 1 : 0;
      const int flatCount = int(flat.Get(x, y) & 0x1F);
      if (flatCount != (m.covered ? 1 : 0)) {
        ADD_FAILURE() << "flat: pixel (" << x << ", " << y << ") drawn " << flatCount << " times";
        wrong++;
      }
    }
  }
  return wrong;
}

// The triangle checked against the model (CheckTriangleAgainstTheModel) at every vector level
// and both pixel sizes, the traces naming the round; the processor's level is set again after.
void CheckAtEveryLevelAndSize(const ModelCorner tri[3], int w, int h, int size, double reach, int round,
                              int* drawnTextured, int* coveredFlat) {
  using MemImgKernel::g_MemImgVectorLevel;
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  for (int level = 0; level <= top; level++) {
    g_MemImgVectorLevel = level;
    for (int type : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", vector level " << level << ", "
                                      << (type == 1 ? 32 : 16) << "-bit, source " << w << " x " << h << ", corners "
                                      << CornersText(tri));
      ASSERT_EQ(CheckTriangleAgainstTheModel(tri, w, h, type, size, reach, drawnTextured, coveredFlat), 0);
    }
  }
  g_MemImgVectorLevel = top;
}

// Random triangles and quads whose edges run through pixel centres (edge steps of odd x and
// odd y), with the corners at the source's corners, so that many pixels sample exactly on the
// source's edges (u or v of 0, of the width or of the height), and triangles whose corners go
// past the source; parts of them off the image or outside a smaller draw area. At every
// vector level and both pixel sizes: a textured triangle draws exactly the pixels of the rule
// whose exact position lies in the source, each showing the texel under that position (the
// edge texel for a position on the far edge); a flat triangle of the same corners draws the
// rule's pixels; and a four-corner draw of a source and the flat triangles of its two halves
// cover the two halves' pixels once each.
TEST(ZkMemImgTriangle, TexturedCoversTheRuleAtTheSourceEdges) {
  using MemImgKernel::g_MemImgVectorLevel;
  BuildMemImgBlendTables();
  constexpr int kSize = 72;
  std::mt19937 random(20261217);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto oddStep = [&](int most) { return (2 * pick(0, most) + 1) * (pick(0, 1) ? 1 : -1); };
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  int checkedOnEdges = 0, checkedFar = 0;
  for (int round = 0; round < 240; round++) {
    const int w = pick(1, 24), h = pick(1, 24);
    const int ax = pick(-8, kSize - 8), ay = pick(-8, kSize - 8);
    const int k1 = pick(1, 6), k2 = pick(1, 6);
    const int e1x = k1 * oddStep(3), e1y = k1 * oddStep(3), e2x = k2 * oddStep(3), e2y = k2 * oddStep(3);
    // The quad's corners: top-left, top-right, bottom-left, bottom-right (a parallelogram or
    // one with its last corner moved).
    const int jitter = round % 3 == 0 ? 0 : 2 * pick(-2, 2);
    const int64_t quad[4][2] = {
        {ax, ay}, {ax + e1x, ay + e1y}, {ax + e2x, ay + e2y}, {ax + e1x + e2x + jitter, ay + e1y + e2y - jitter}};
    // A single triangle: the quad's first half with the source's corners in a random order,
    // or (every fourth round) with positions reaching past the source.
    const int64_t cornerUV[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    ModelCorner tri[3];
    for (int i = 0; i < 3; i++) {
      const int k = pick(0, 3);
      tri[i] = {quad[i][0], quad[i][1], cornerUV[k][0], cornerUV[k][1]};
      if (round % 4 == 3) {
        tri[i].u = pick(-w, 2 * w);
        tri[i].v = pick(-h, 2 * h);
      }
    }
    const ModelCorner halves[2][3] = {
        {{quad[0][0], quad[0][1], 0, 0}, {quad[1][0], quad[1][1], w, 0}, {quad[2][0], quad[2][1], 0, h}},
        {{quad[1][0], quad[1][1], w, 0}, {quad[2][0], quad[2][1], 0, h}, {quad[3][0], quad[3][1], w, h}}};
    const int32_t area[4] = {round % 5 == 1 ? pick(0, 20) : 0, round % 5 == 1 ? pick(0, 20) : 0,
                             round % 5 == 1 ? pick(40, kSize) : kSize, round % 5 == 1 ? pick(40, kSize) : kSize};
    auto inArea = [&area](int x, int y) { return x >= area[0] && x < area[2] && y >= area[1] && y < area[3]; };
    for (int level = 0; level <= top; level++) {
      g_MemImgVectorLevel = level;
      for (int type : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", vector level " << level << ", "
                                        << (type == 1 ? 32 : 16) << "-bit, source " << w << " x " << h << ", corners "
                                        << CornersText(tri) << ", fourth corner " << quad[3][0] << "," << quad[3][1]);
        // The textured triangle, from a source that tells each texel's column and row, and the
        // flat triangle of the same corners, counting.
        CodedSource coded(w, h, type);
        TestImage shown(kSize, kSize, type), flat(kSize, kSize, type);
        DrawTexturedAndFlat(tri, coded, &shown, &flat, area);
        // The four-corner draw of a source of 1s and the flat triangles of its halves, counting.
        TestImage ones(w, h, type);
        ones.Fill(type == 1 ? C32(0, 0, 1) : C16(0, 0, 1));
        TestImage quadTextured(kSize, kSize, type), quadFlat(kSize, kSize, type);
        quadTextured.Fill(0);
        quadFlat.Fill(0);
        MemImgDraw_FourCorner(quadTextured.get(), ones.get(), quad, 0, nullptr);
        for (const auto& half : halves) {
          MemImgTriangleVertex hv[3];
          for (int i = 0; i < 3; i++) hv[i] = {int32_t(half[i].x), int32_t(half[i].y), 0, 0};
          MemImgDraw_Triangle(quadFlat.get(), nullptr, hv, 0, nullptr, 1);
        }
        int wrong = 0;
        for (int y = 0; y < kSize && wrong < 4; y++) {
          for (int x = 0; x < kSize && wrong < 4; x++) {
            const ModelPixel m = ModelAt(tri, w, h, x, y);
            const bool drawn = m.covered && m.inSource && inArea(x, y);
            if (!TexturedPixelFits(shown, type, x, y, drawn, m, w, h, 1e-3)) wrong++;
            if (drawn && (m.u == 0 || m.v == 0 || m.uOnFar || m.vOnFar)) checkedOnEdges++;
            if (drawn && (m.uOnFar || m.vOnFar)) checkedFar++;
            const int flatCount = int(flat.Get(x, y) & 0x1F);
            if (flatCount != (m.covered && inArea(x, y) ? 1 : 0)) {
              ADD_FAILURE() << "flat: pixel (" << x << ", " << y << ") drawn " << flatCount << " times";
              wrong++;
            }
            int halvesCover = 0;
            for (const auto& half : halves) halvesCover += ModelAt(half, w, h, x, y).covered && inArea(x, y) ? 1 : 0;
            const int quadCount = int(quadTextured.Get(x, y) & 0x1F), quadFlatCount = int(quadFlat.Get(x, y) & 0x1F);
            if (quadCount != halvesCover || quadFlatCount != halvesCover) {
              ADD_FAILURE() << "quad: pixel (" << x << ", " << y << ") drawn " << quadCount << " times textured and "
                            << quadFlatCount << " times flat, covered by " << halvesCover << " halves";
              wrong++;
            }
          }
        }
        ASSERT_EQ(wrong, 0);
      }
    }
  }
  g_MemImgVectorLevel = top;
  // The shapes did put samples on the source's edges, the far ones among them.
  EXPECT_GT(checkedOnEdges, 1000);
  EXPECT_GT(checkedFar, 300);
}

// Triangles whose corners lie anywhere in the range the rasteriser takes, -8192..8191, with
// one corner on the image so that long edges cross it: a flat triangle draws the rule's pixels
// once; a textured one, from a small source mapped at its corners or from positions anywhere
// in the range, draws the rule's pixels whose exact position lies in the source, each showing
// a texel within the reach of the 14.18 stepping: half a unit a pixel of the way from the
// corner where the stepping starts, at most 1/16 of a texel this far out. Every vector level,
// both pixel sizes.
TEST(ZkMemImgTriangle, CornersAnywhereInTheRangeDrawTheRule) {
  BuildMemImgBlendTables();
  constexpr int kSize = 72;
  constexpr double kReach = 1.0 / 16 + 1e-3;
  std::mt19937 random(8191);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int drawnTextured = 0;
  for (int round = 0; round < 500; round++) {
    const int w = pick(1, 24), h = pick(1, 24);
    const int64_t cornerUV[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    ModelCorner tri[3];
    for (int i = 0; i < 3; i++) {
      const int k = pick(0, 3);
      tri[i] = {i == 0 ? pick(0, kSize) : pick(-8192, 8191), i == 0 ? pick(0, kSize) : pick(-8192, 8191),
                round % 4 == 3 ? pick(-8192, 8191) : cornerUV[k][0], round % 4 == 3 ? pick(-8192, 8191) : cornerUV[k][1]};
    }
    int covered = 0;
    ASSERT_NO_FATAL_FAILURE(CheckAtEveryLevelAndSize(tri, w, h, kSize, kReach, round, &drawnTextured, &covered));
  }
  EXPECT_GT(drawnTextured, 100000);
}

// Slivers: triangles at most 4 pixels wide and 100 to 190 rows tall, upright or leaning, the
// middle corner right or left of the long edge, mapped to the source's corners (rows of a few
// pixels each, and many more rows than the rasteriser hands over at once) or, every fourth, to
// positions past the source. Every vector level, both pixel sizes: a textured sliver draws
// exactly the rule's pixels whose exact position lies in the source, each showing the texel
// under that position within the 14.18 stepping's reach (half a unit a pixel and a row away
// from the left corner: under 1/1000 of a texel here); a flat one draws the rule's pixels once.
TEST(ZkMemImgTriangle, SliversDrawTheRule) {
  BuildMemImgBlendTables();
  constexpr int kSize = 200;
  std::mt19937 random(4601);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int drawnTextured = 0, coveredFlat = 0, pastTheSource = 0;
  for (int round = 0; round < 32; round++) {
    const int w = pick(1, 24), h = pick(1, 24);
    const int y0 = pick(-4, 6), y1 = y0 + pick(100, 190), ym = pick(y0 + 1, y1 - 1);
    const int x0 = pick(10, 180), lean = pick(-8, 8);
    // The middle corner beside the long edge's crossing of its row, 1 to 4 pixels away.
    const int xm = x0 + lean * (ym - y0) / (y1 - y0) + (round % 2 == 0 ? 1 : -1) * pick(1, 4);
    const int64_t cornerUV[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    const int64_t xy[3][2] = {{x0, y0}, {x0 + lean, y1}, {xm, ym}};
    ModelCorner tri[3];
    for (int i = 0; i < 3; i++) {
      const int k = pick(0, 3);
      tri[i] = {xy[i][0], xy[i][1], cornerUV[k][0], cornerUV[k][1]};
      if (round % 4 == 3) tri[i].u = pick(-w, 2 * w), tri[i].v = pick(-h, 2 * h);
      pastTheSource += tri[i].u < 0 || tri[i].u > w || tri[i].v < 0 || tri[i].v > h ? 1 : 0;
    }
    ASSERT_NO_FATAL_FAILURE(CheckAtEveryLevelAndSize(tri, w, h, kSize, 1e-3, round, &drawnTextured, &coveredFlat));
  }
  // The slivers covered their rows, most of them drawn textured, some positions past the source.
  EXPECT_GT(coveredFlat, 10000);
  EXPECT_GT(drawnTextured, 7000);
  EXPECT_GT(pastTheSource, 4);
}

// Triangles with corners far beyond the image, up to the rasteriser's reach (2^41 pixels):
// one corner on the image and the others thousands to trillions of pixels away, or all three
// away with an edge across the image, from a small source mapped at its corners or from
// positions anywhere in the int range (both beyond the range whose sums fit 64 bits, and
// at its edge, 8191 and 8192): a flat triangle draws the rule's pixels once; a textured one
// draws the rule's pixels whose exact position lies in the source, each showing the texel
// under that position: within a thousandth of a texel beyond the near range (the position
// rounded at each span's start), and within the reach of the near range's stepping (1/16 of
// a texel) inside it. Both pixel sizes, at the processor's vector level.
TEST(ZkMemImgTriangle, FarCornersDrawTheRule) {
  BuildMemImgBlendTables();
  constexpr int kSize = 48;
  std::mt19937_64 random(86);
  auto pick = [&random](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); };
  const int64_t reaches[] = {8191, 8192, 20000, 100000, 1000000000, int64_t(1) << 40, MemImgTriangleReach};
  int drawnTextured = 0, coveredFlat = 0;
  for (int round = 0; round < 420; round++) {
    const int64_t reach = reaches[round % 7];
    const int w = int(pick(1, 16)), h = int(pick(1, 16));
    const int64_t cornerUV[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    ModelCorner tri[3];
    for (int i = 0; i < 3; i++) {
      const int k = int(pick(0, 3));
      tri[i] = {pick(-reach, reach), pick(-reach, reach), cornerUV[k][0], cornerUV[k][1]};
      if (round % 4 == 3) tri[i].u = pick(INT32_MIN, INT32_MAX), tri[i].v = pick(INT32_MIN, INT32_MAX);
    }
    if (round % 3 == 0) {
      // An edge from far left to far right across the image.
      tri[0].x = -reach, tri[0].y = pick(0, kSize);
      tri[1].x = reach, tri[1].y = pick(0, kSize);
    } else {
      tri[0].x = pick(-4, kSize + 4), tri[0].y = pick(-4, kSize + 4);
    }
    bool near = true;
    for (const ModelCorner& k : tri) {
      for (int64_t value : {k.x, k.y, k.u, k.v}) near = near && value >= -8192 && value <= 8191;
    }
    const double texelReach = near ? 1.0 / 16 + 1e-3 : 1e-3;
    for (int type : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << (type == 1 ? 32 : 16) << "-bit, source " << w
                                      << " x " << h << ", corners " << CornersText(tri));
      ASSERT_EQ(CheckTriangleAgainstTheModel(tri, w, h, type, kSize, texelReach, &drawnTextured, &coveredFlat), 0);
    }
  }
  EXPECT_GT(coveredFlat, 200000);
  EXPECT_GT(drawnTextured, 100000);
}

// A 4 x 2 source on a quad from x -19,990 to 20,010 (two triangles, corners beyond the range
// of 64-bit sums): each texel 10,000 pixels wide, so the boundary between columns 1 and 2
// lies between pixels 9 and 10 of the image, or 329 and 330 with the quad moved 320 pixels
// right. Rows 640 pixels long keep the boundary in place to the pixel: the step's rounding
// does not carry it along the row.
TEST(ZkMemImgTriangle, FarMagnifiedTexelsKeepTheirBoundaries) {
  BuildMemImgBlendTables();
  CodedSource src(4, 2);
  for (int32_t shift : {0, 320}) {
    SCOPED_TRACE(testing::Message() << "quad moved by " << shift);
    TestImage dst(640, 4, 1);
    dst.Fill(kEmpty);
    Copy(640, 4);
    const int64_t left = -19990 + shift, right = 20010 + shift, top = -10, bottom = 19990;
    const MemImgTriangleVertex64 first[3] = {{left, top, 0, 0}, {right, top, 4, 0}, {left, bottom, 0, 2}};
    const MemImgTriangleVertex64 second[3] = {{right, top, 4, 0}, {left, bottom, 0, 2}, {right, bottom, 4, 2}};
    MemImgDraw_Triangle64(dst.get(), src.get(), first, 0, nullptr, 0);
    MemImgDraw_Triangle64(dst.get(), src.get(), second, 0, nullptr, 0);
    // Column 2 starts at x 10 + shift.
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 640; x++) ASSERT_EQ(ShownAt(dst, x, y).column, x - shift < 10 ? 1 : 2) << x << "," << y;
  }
}

// Flat triangles of any slope, large and small, many reaching far past the image and the draw
// area (so that the walk starts and turns at rows outside it), draw exactly the rule's pixels,
// each once, at every vector level.
TEST(ZkMemImgTriangle, FlatTrianglesOfAnySlopeDrawTheRule) {
  using MemImgKernel::g_MemImgVectorLevel;
  BuildMemImgBlendTables();
  constexpr int kW = 160, kH = 120;
  std::mt19937 random(1217);
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  int covered = 0;
  for (int round = 0; round < 150; round++) {
    // Corners near the image, or up to several times its size away.
    const int reach = round % 3 == 0 ? 600 : round % 3 == 1 ? 60 : 12;
    const int cx = pick(0, kW), cy = pick(0, kH);
    ModelCorner c[3];
    for (auto& corner : c) corner = {cx + pick(-reach, reach), cy + pick(-reach, reach), 0, 0};
    const int32_t area[4] = {pick(0, 30), pick(0, 30), pick(kW - 30, kW), pick(kH - 30, kH)};
    const MemImgTriangleVertex v[3] = {{int32_t(c[0].x), int32_t(c[0].y), 0, 0},
                                       {int32_t(c[1].x), int32_t(c[1].y), 0, 0},
                                       {int32_t(c[2].x), int32_t(c[2].y), 0, 0}};
    for (int level = 0; level <= top; level++) {
      g_MemImgVectorLevel = level;
      SCOPED_TRACE(testing::Message() << "round " << round << ", vector level " << level << ", corners (" << c[0].x << ","
                                      << c[0].y << ") (" << c[1].x << "," << c[1].y << ") (" << c[2].x << "," << c[2].y
                                      << "), area " << area[0] << "," << area[1] << " - " << area[2] << "," << area[3]);
      TestImage image(kW, kH, 1);
      image.Fill(0);
      SetMemImgDraw(2, 255, 0xFFFFFF, area[0], area[1], area[2], area[3]);
      MemImgDraw_Triangle(image.get(), nullptr, v, 0, nullptr, 1);
      int wrong = 0;
      for (int y = 0; y < kH && wrong < 4; y++) {
        for (int x = 0; x < kW && wrong < 4; x++) {
          const bool inArea = x >= area[0] && x < area[2] && y >= area[1] && y < area[3];
          const int expected = inArea && ModelAt(c, 1, 1, x, y).covered ? 1 : 0;
          const int got = int(image.Get(x, y) & 0xFF);
          covered += expected;
          if (got != expected) {
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") drawn " << got << " times, the rule " << expected;
            wrong++;
          }
        }
      }
      ASSERT_EQ(wrong, 0);
    }
  }
  g_MemImgVectorLevel = top;
  EXPECT_GT(covered, 100000);
}

// Flat triangles in every mode that draws, on 32-bit and 565 images, at every vector level,
// against the rule and the shape model: rows from one pixel at the corners to several vectors,
// starting anywhere against the vector boundaries, every covered pixel changed once by the
// mode and nothing else changed. The rows of a triangle are drawn together, with the mode's
// operation prepared once for many of them, unlike a box's or a circle's.
TEST(ZkMemImgTriangle, FlatTrianglesInEveryModeAtEveryLevel) {
  using MemImgKernel::g_MemImgVectorLevel;
  BuildMemImgBlendTables();
  constexpr int kW = 100, kH = 90;
  MemImgRandom rnd(0x7A1E);
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  int covered = 0;
  for (int mode : {0, 1, 2, 3, 4, 10, 11})
    for (int depth : {16, 32})
      for (int round = 0; round < 10 && !testing::Test::HasFailure(); round++) {
        ModelCorner c[3];
        for (auto& corner : c) corner = {int64_t(rnd.Below(kW + 20)) - 10, int64_t(rnd.Below(kH + 20)) - 10, 0, 0};
        const MemImgTriangleVertex v[3] = {{int32_t(c[0].x), int32_t(c[0].y), 0, 0},
                                           {int32_t(c[1].x), int32_t(c[1].y), 0, 0},
                                           {int32_t(c[2].x), int32_t(c[2].y), 0, 0}};
        const int param = round % 4 == 0 ? 255 : round % 4 == 1 ? 128 : int(1 + rnd.Below(254));
        const uint32_t colour = rnd.Pixel(depth);
        std::vector<uint32_t> before(size_t(kW) * kH);
        for (uint32_t& p : before) p = rnd.Pixel(depth);
        const ShapeModelDraw d = {depth, mode, param, 0xFFFFFF, true};
        for (int level = 0; level <= top; level++) {
          g_MemImgVectorLevel = level;
          SCOPED_TRACE(testing::Message() << "mode " << mode << " at " << param << ", " << depth << "-bit, level " << level
                                          << ", corners (" << c[0].x << "," << c[0].y << ") (" << c[1].x << "," << c[1].y
                                          << ") (" << c[2].x << "," << c[2].y << ")");
          TestImage image(kW, kH, depth == 32 ? 1 : 0);
          for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) image.Set(x, y, before[size_t(y) * kW + x]);
          SetMemImgDraw(mode, param, 0xFFFFFF, 0, 0, kW, kH);
          MemImgDraw_Triangle(image.get(), nullptr, v, 0, nullptr, colour);
          int wrong = 0;
          for (int y = 0; y < kH && wrong < 4; y++)
            for (int x = 0; x < kW && wrong < 4; x++) {
              const uint32_t was = before[size_t(y) * kW + x];
              const bool in = ModelAt(c, 1, 1, x, y).covered;
              covered += in ? 1 : 0;
              const uint32_t want = in ? ShapeModelPixel(d, colour, was) : was;
              if (image.Get(x, y) != want) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << image.Get(x, y) << ", the model "
                              << want << " (was " << was << ")";
                wrong++;
              }
            }
          ASSERT_EQ(wrong, 0);
        }
      }
  g_MemImgVectorLevel = top;
  EXPECT_GT(covered, 100000);
}

}  // namespace
