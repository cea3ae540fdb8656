// The Direct3D 9 back end's plain rules for Graphs and shaders: the constant table read from
// compiled shader code (good and malformed tables), the snap window of rotated draws, mip
// level and transfer rectangles, quad clipping with its texture correction, the grid strips
// and the model shader light-combination tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ZkGraphicsD3D9GraphPure.h"

namespace {

// Runs the back end's device-free rules on small hand-made inputs and compares the results with
// values worked out by hand. The tests share no state, so they can run in any order. Most walk a
// local table of cases; the shader test builds its input bytes first, and the grid and combination
// tests check properties of the whole output instead of listing it. Angles are written in degrees
// and turned into the radians the code takes by the factor below.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// A shader: version token, a comment of `commentWords` words holding "CTAB" and a table
// header (constants, record offset inside the table), then padding to `totalWords`.
std::vector<uint8_t> ShaderWithTable(uint32_t commentWords, const char fourcc[4], uint32_t constants,
                                     uint32_t records, size_t totalWords) {
  // The two sizes are independent on purpose: commentWords is only what the token claims,
  // totalWords is what the buffer holds, so a comment can claim more than is there. Words 0 to 2
  // are the version, the comment token and the four letters, so the table starts at byte 12.
  std::vector<uint32_t> words(totalWords, 0);
  words[0] = 0xFFFF0200;  // ps_2_0
  words[1] = 0xFFFE | (commentWords << 16);
  std::memcpy(&words[2], fourcc, 4);
  words[3] = 28;  // header size
  words[6] = constants;
  words[7] = records;
  std::vector<uint8_t> bytes(totalWords * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

TEST(ZkGraphicsD3D9ConstantTable, GoodAndMalformedTables) {
  struct Case {
    const char* what;
    uint32_t commentWords;
    const char* fourcc;
    uint32_t constants, records;
    size_t totalWords;
    int sizeCut;  // bytes removed from the end of the code
    int result, count, offset;
  };
  // A record takes 5 words, so 1 + 7 + 10 is the letters, the header and exactly two records; a
  // third would need 88 bytes of table where 68 exist. The count 0x7FFFFFFF is chosen to wrap:
  // times 20 plus 28 is 8 in 32 bits, which would seem to fit. Offsets in the good rows count from
  // the start of the code, hence 12 + 28.
  const Case cases[] = {
      {"two records right behind the header", 1 + 7 + 10, "CTAB", 2, 28, 40, 0, 0, 2, 12 + 28},
      {"no constants", 1 + 7, "CTAB", 0, 28, 20, 0, 0, 0, 12 + 28},
      {"another comment", 1 + 7 + 10, "DBUG", 2, 28, 40, 0, -1, 0, 0},
      {"records past the comment", 1 + 7 + 10, "CTAB", 3, 28, 40, 0, -1, 0, 0},
      {"a count that would run far past the code", 1 + 7 + 10, "CTAB", 0x7FFFFFFF, 28, 40, 0, -1, 0, 0},
      {"a record offset beyond the table", 1 + 7 + 10, "CTAB", 1, 0xFFFFFF00u, 40, 0, -1, 0, 0},
      {"a comment longer than the code", 200, "CTAB", 1, 28, 40, 0, -1, 0, 0},
      {"a comment too short for the header", 3, "CTAB", 0, 28, 40, 0, -1, 0, 0},
      {"code cut inside the header", 1 + 7, "CTAB", 0, 28, 20, 60, -1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> code = ShaderWithTable(c.commentWords, c.fourcc, c.constants, c.records, c.totalWords);
    // Starting at -5 shows that both outputs are written on failure too, where they must become 0.
    int32_t count = -5, offset = -5;
    EXPECT_EQ(G_D3D_ReadConstantTable(code.data(), int32_t(code.size()) - c.sizeCut, &count, &offset), c.result)
        << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
  }
  // No comment token after the version.
  std::vector<uint8_t> plain = ShaderWithTable(18, "CTAB", 1, 28, 40);
  // Changes the low byte of the token from 0xFE to 0x01. The table behind it stays well formed, so
  // only the token check can refuse this code.
  plain[4] = 0x01;
  int32_t count = -5, offset = -5;
  EXPECT_EQ(G_D3D_ReadConstantTable(plain.data(), int32_t(plain.size()), &count, &offset), -1);
  EXPECT_EQ(G_D3D_ReadConstantTable(nullptr, 100, &count, &offset), -1);
}

TEST(ZkGraphicsD3D9Rotation, SnapWindow) {
  struct Case {
    double degrees;
    int in;
  };
  // The edge lies between 3.9 and 4.0 degrees around the quarter turns. The answers do not simply
  // repeat after a full turn: 365 and -5 are inside although 4.0 and 5.73 are not, so reducing the
  // angle to one turn first could change them.
  const Case cases[] = {{0, 1},    {3.9, 1},   {4.0, 0},   {-3.9, 1}, {45, 0},  {86.1, 1}, {90, 1},
                        {93.9, 1}, {94.1, 0},  {180, 1},   {270, 1},  {359, 1}, {365, 1},  {-5, 1},
                        {2.87, 1}, {5.73, 0}};  // 0.05 and 0.1 radians
  for (const Case& c : cases) EXPECT_EQ(G_D3D_InSnapWindow(c.degrees * kDegree), c.in) << c.degrees;
}

TEST(ZkGraphicsD3D9Transfer, PowersAndMipLevelRectangles) {
  EXPECT_EQ(G_D3D_PowerOfTwoAtLeast(0), 1);
  EXPECT_EQ(G_D3D_PowerOfTwoAtLeast(1), 1);
  EXPECT_EQ(G_D3D_PowerOfTwoAtLeast(3), 4);
  EXPECT_EQ(G_D3D_PowerOfTwoAtLeast(64), 64);
  EXPECT_EQ(G_D3D_PowerOfTwoAtLeast(65), 128);

  struct Case {
    int32_t rect[4];
    int32_t level;
    int32_t want[4];
  };
  // Each edge is divided by two to the level, then an empty side is widened from its left or top
  // edge. At level 3, 32 and 33 both give 4, so the width becomes 4 to 5; at level 6, a height of
  // 32 gives 0 and becomes 1.
  const Case cases[] = {
      {{0, 0, 64, 32}, 0, {0, 0, 64, 32}},
      {{0, 0, 64, 32}, 1, {0, 0, 32, 16}},
      {{0, 0, 64, 32}, 6, {0, 0, 1, 1}},         // an empty size widens to 1
      {{32, 16, 48, 24}, 2, {8, 4, 12, 6}},     // a rectangle away from the origin keeps its place
      {{32, 16, 33, 17}, 3, {4, 2, 5, 3}},
  };
  for (const Case& c : cases) {
    int32_t out[4] = {};
    G_D3D_MipLevelRect(c.rect, c.level, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), std::vector<int32_t>(c.want, c.want + 4)) << c.level;
  }

  // A single-level transfer that ends at the used size of a larger texture locks one more
  // column and row, which repeat the image's edge.
  const int32_t dest[4] = {0, 0, 3, 2};
  int32_t lock[4] = {}, right = 0, bottom = 0;
  G_D3D_NoMipLockRect(dest, 3, 2, 4, 4, lock, &right, &bottom);
  EXPECT_EQ(std::vector<int32_t>(lock, lock + 4), (std::vector<int32_t>{0, 0, 4, 3}));
  EXPECT_EQ(right, 1);
  EXPECT_EQ(bottom, 1);
  // With a texture of exactly the used size there is no spare column or row. The two flags still
  // hold 1 from the call before, so this also shows that they are reset.
  G_D3D_NoMipLockRect(dest, 3, 2, 3, 2, lock, &right, &bottom);
  EXPECT_EQ(std::vector<int32_t>(lock, lock + 4), (std::vector<int32_t>{0, 0, 3, 2}));
  EXPECT_EQ(right + bottom, 0);

  uint32_t bits[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {0, 0, 0, 0}};
  // Rows are 16 bytes apart with 4 bytes a pixel. The corner must end up as 6, the repeat of the
  // last image pixel, so the added row has to include the added column.
  G_D3D_RepeatTransferEdges(reinterpret_cast<uint8_t*>(bits), 16, 4, 0, 0, 3, 2, 12, 2, 1, 1);
  const uint32_t want[3][4] = {{1, 2, 3, 3}, {4, 5, 6, 6}, {4, 5, 6, 6}};
  EXPECT_EQ(std::memcmp(bits, want, sizeof bits), 0);
}

TEST(ZkGraphicsD3D9Quads, ClippingMovesTheTexturePositions) {
  // A 20 x 10 quad at (-5, 470) on a 640 x 480 screen, texture 0..1 across.
  D3D9QuadCorner q[4] = {{-5, 470, 0, 0, 0, 0}, {15, 470, 1, 0, 1, 0}, {-5, 480 + 0, 0, 1, 0, 1}, {15, 480, 1, 1, 1, 1}};
  q[2].y = q[3].y = 480;
  const float bounds[4] = {0, 0, 640, 475};
  // The steps are texture distance per pixel. Five pixels cut from the left move u from 0 to 5 /
  // 20 = 0.25 in both coordinate sets, and five cut from the bottom move v from 1 to 0.5. The
  // right edge at 15 is inside and keeps its values.
  G_D3D_ClipQuadCorners(q, bounds, 1.0f / 20, 1.0f / 10, 1.0f / 20, 1.0f / 10);
  EXPECT_FLOAT_EQ(q[0].x, 0);
  EXPECT_FLOAT_EQ(q[0].u, 0.25f);
  EXPECT_FLOAT_EQ(q[0].bu, 0.25f);
  EXPECT_FLOAT_EQ(q[1].x, 15);
  EXPECT_FLOAT_EQ(q[1].u, 1);
  EXPECT_FLOAT_EQ(q[2].y, 475);
  EXPECT_FLOAT_EQ(q[2].v, 0.5f);
  EXPECT_FLOAT_EQ(q[3].v, 0.5f);

  const float x[4] = {0, 10, 0, 10}, y[4] = {0, 0, 10, 10};
  EXPECT_EQ(G_D3D_IsNearParallelogram(x, y), 1);
  // The fourth corner sits 2 pixels too far right, making the bottom edge 12 wide against 10 at
  // the top, which is more than the tolerance allows.
  const float skewX[4] = {0, 10, 0, 12}, skewY[4] = {0, 0, 10, 10};
  EXPECT_EQ(G_D3D_IsNearParallelogram(skewX, skewY), 0);
  EXPECT_EQ(G_D3D_IsMirroredQuad(x, y), 0);
  const float mirroredX[4] = {10, 0, 10, 0};
  EXPECT_EQ(G_D3D_IsMirroredQuad(mirroredX, y), 1);
}

TEST(ZkGraphicsD3D9Quads, GridStripsCoverEveryCellOnce) {
  struct Context {
    std::vector<std::vector<uint16_t>> lists;
  } context;
  // The callback captures nothing and reaches the recorder through the context pointer. It copies
  // the indices, so the lists do not depend on the caller's buffer after the call returns.
  auto draw = [](void* c, const uint16_t* indices, int32_t count) {
    static_cast<Context*>(c)->lists.emplace_back(indices, indices + count);
  };
  // A single column has no cells, so the call fails before anything is drawn.
  EXPECT_EQ(G_D3D_GridStrips(1, 5, draw, &context), -1);
  EXPECT_TRUE(context.lists.empty());
  for (const int32_t columns : {2, 9, 300}) {
    context.lists.clear();
    const int32_t rows = 9;
    ASSERT_EQ(G_D3D_GridStrips(columns, rows, draw, &context), 0);
    // Every non-degenerate triangle of the strips, as a sorted vertex triple.
    std::vector<std::vector<int>> triangles;
    for (const auto& list : context.lists) {
      EXPECT_LE(int32_t(list.size()), D3D9_GRID_INDEX_LIST);
      for (size_t i = 2; i < list.size(); i++) {
        std::vector<int> t = {list[i - 2], list[i - 1], list[i]};
        // Triangles with a repeated vertex cover no area and may join strip rows, so they do not
        // count as cells.
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
        std::sort(t.begin(), t.end());
        triangles.push_back(t);
      }
    }
    std::sort(triangles.begin(), triangles.end());
    // Sorting each triple and then the list puts equal triangles side by side, which std::unique
    // needs. With 9 columns and 9 rows, 8 x 8 cells must give 128 triangles.
    EXPECT_EQ(std::unique(triangles.begin(), triangles.end()), triangles.end()) << "no triangle twice";
    EXPECT_EQ(int(triangles.size()), 2 * (columns - 1) * (rows - 1)) << columns;
  }
}

TEST(ZkGraphicsD3D9ModelShader, CombinationTablesRoundTrip) {
  struct Table {
    int32_t count, digits;
    int32_t (*toDigits)(int32_t, int32_t*);
    int32_t (*fromTypes)(const int32_t*);
  };
  const Table tables[] = {
      {D3D9_SIX_LIGHT_COMBINATIONS, 6, G_D3D_SixLightDigits, G_D3D_SixLightCombination},
      {D3D9_THREE_LIGHT_COMBINATIONS, 3, G_D3D_ThreeLightDigits, G_D3D_ThreeLightCombination},
      {D3D9_CLASS_COMBINATIONS, 3, G_D3D_ClassDigits, G_D3D_ClassCombination},
  };
  // Each number is turned into digits and back. The round trip rules out two numbers sharing the
  // same digits, since is_sorted alone would accept equal neighbours. The count itself is the
  // first number out of range.
  for (const Table& t : tables) {
    std::vector<std::vector<int32_t>> seen;
    for (int32_t n = 0; n < t.count; n++) {
      int32_t digits[6] = {};
      ASSERT_EQ(t.toDigits(n, digits), 0) << n;
      for (int32_t i = 1; i < t.digits; i++) EXPECT_LE(digits[i], digits[i - 1]) << "non-increasing, " << n;
      EXPECT_EQ(t.fromTypes(digits), n) << "combination " << n << " of " << t.count;
      seen.emplace_back(digits, digits + t.digits);
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "numbered in lexicographic order";
    int32_t digits[6] = {};
    EXPECT_EQ(t.toDigits(t.count, digits), -1);
    EXPECT_EQ(t.toDigits(-1, digits), -1);
  }
}

}  // namespace
