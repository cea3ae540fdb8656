// The 2D draw calls: the circle span table against an exact ring, the affected rectangles,
// and (with the recording back end of the native build) the common frame of the calls:
// empty area, bad handles, the subtractive-blend emulation, the flipped and sub-rectangle
// forms and the vertex-list colour scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Morvane.h"
#include "ZkBaseImageLoad.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkSystem.h"

namespace {

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpFakeGraphics(1, 1024, 0); }
  void TearDown() override { TearDownFakeGraphics(); }

  static void SetArea(int left, int top, int right, int bottom) {
    GraphicsState& g = g_GraphicsState;
    const int a[4] = {left, top, right, bottom};
    for (int i = 0; i < 4; i++) {
      g.drawArea[i] = a[i];
      g.drawAreaF[i] = float(a[i]);
    }
    g.drawAreaEmpty = left >= right || top >= bottom ? 1 : 0;
  }
  static int Blank(int w, int h) {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 0, 0);
    return CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  }
  static std::vector<CircleSpan> Spans(int x, int y, int r, int t) {
    std::vector<CircleSpan> table(size_t(g_GraphicsState.drawArea[3]));
    BuildCircleSpanTable(x, y, r, t, table.data());
    return table;
  }
};

// The columns a row of the table draws, as the thick circles draw them.
std::vector<int> RowPixels(const CircleSpan& s) {
  std::vector<int> xs;
  if (s.flags == 0) return xs;
  const bool hole = (s.flags & (CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT)) != 0 && s.innerLeft < s.innerRight;
  for (int x = s.outerLeft; x <= s.outerRight; x++) {
    if (!hole || x <= s.innerLeft || x >= s.innerRight) xs.push_back(x);
  }
  return xs;
}

// --- Rings --------------------------------------------------------------------------------

TEST_F(DrawTest, RingRadiiGiveTheThicknessInPixels) {
  EXPECT_EQ(RingOuterRadius(10, 2), 11);
  EXPECT_EQ(RingInnerRadius(10, 2), 10);
  EXPECT_EQ(RingOuterRadius(10, 3), 11);
  EXPECT_EQ(RingInnerRadius(10, 3), 9);
  EXPECT_EQ(RingOuterRadius(10, 4), 12);
  EXPECT_EQ(RingInnerRadius(10, 4), 9);
}

TEST_F(DrawTest, CircleSpanTableMatchesAnExactRing) {
  const struct {
    int r, t;
  } rings[] = {{10, 2}, {10, 3}, {10, 4}, {25, 7}, {3, 6}, {60, 1}};
  const int cx = 200, cy = 150;
  for (const auto& ring : rings) {
    SCOPED_TRACE(::testing::Message() << "r " << ring.r << " t " << ring.t);
    const int outer = RingOuterRadius(ring.r, ring.t), inner = RingInnerRadius(ring.r, ring.t);
    const std::vector<CircleSpan> table = Spans(cx, cy, ring.r, ring.t);
    for (int row = 0; row < int(table.size()); row++) {
      const int dy = row - cy;
      const CircleSpan& s = table[size_t(row)];
      if (std::abs(dy) > outer) {
        EXPECT_EQ(s.flags, 0) << "row " << row;
        continue;
      }
      ASSERT_NE(s.flags & CIRCLE_SPAN_OUTER_LEFT, 0) << "row " << row;
      EXPECT_EQ(s.outerLeft + s.outerRight, 2 * cx) << "symmetric, row " << row;
      // The outer boundary pixel lies within half a pixel of the circle, the next one out
      // beyond it.
      EXPECT_LE(std::hypot(s.outerRight - cx, dy), outer + 0.5) << "row " << row;
      EXPECT_GT(std::hypot(s.outerRight + 1 - cx, dy), outer) << "row " << row;
      if (std::abs(dy) <= inner) {
        ASSERT_NE(s.flags & CIRCLE_SPAN_INNER_LEFT, 0) << "row " << row;
        EXPECT_EQ(s.innerLeft + s.innerRight, 2 * cx) << "row " << row;
        EXPECT_LE(std::hypot(s.innerRight - cx, dy), inner + 0.5) << "row " << row;
        // The hole is inside the inner circle.
        if (s.innerRight - 1 > s.innerLeft) {
          EXPECT_LT(std::hypot(s.innerRight - 1 - cx, dy), inner) << "row " << row;
        }
      } else {
        EXPECT_EQ(s.flags & CIRCLE_SPAN_INNER_LEFT, 0) << "row " << row;
      }
      // Every drawn pixel lies in the ring; every pixel of the ring's core is drawn.
      const std::vector<int> xs = RowPixels(s);
      for (int x : xs) {
        const double d = std::hypot(double(x - cx), double(dy));
        EXPECT_GE(d, inner - 1.0) << "row " << row << " x " << x;
        EXPECT_LE(d, outer + 1.0) << "row " << row << " x " << x;
      }
      for (int x = cx - outer; x <= cx + outer; x++) {
        const double d = std::hypot(double(x - cx), double(dy));
        if (d >= inner + 0.5 && d <= outer - 0.5) {
          EXPECT_NE(std::find(xs.begin(), xs.end(), x), xs.end()) << "row " << row << " x " << x;
        }
      }
    }
    // On the centre row the ring is t pixels wide on each side.
    const std::vector<int> centre = RowPixels(table[size_t(cy)]);
    if (ring.t != 1) {
      EXPECT_EQ(int(centre.size()), 2 * ring.t) << "centre row";
    }
  }
}

TEST_F(DrawTest, SoftwareThickCircleRowOfTheExample) {
  // Radius 10, thickness 4: outer radius 12, inner radius 9; on the centre row the lines
  // (x - 12) .. (x - 8) and (x + 9) .. (x + 13), end exclusive.
  const std::vector<CircleSpan> table = Spans(100, 50, 10, 4);
  const CircleSpan& s = table[50];
  EXPECT_EQ(s.outerLeft, 88);
  EXPECT_EQ(s.innerLeft + 1, 92);
  EXPECT_EQ(s.innerRight, 109);
  EXPECT_EQ(s.outerRight + 1, 113);
}

TEST_F(DrawTest, SpanTableKeepsToTheDrawAreaAndNegativeColumns) {
  SetArea(0, 95, 640, 480);
  const std::vector<CircleSpan> table = Spans(-3, 100, 10, 4);
  for (int row = 0; row < 95; row++) EXPECT_EQ(table[size_t(row)].flags, 0) << row;
  EXPECT_NE(table[95].flags, 0);
  EXPECT_EQ(table[100].outerLeft, -15);
  EXPECT_EQ(table[100].outerRight, 9);
}

// --- Affected rectangles ------------------------------------------------------------------

bool SameRect(const ZkIntRect& a, const ZkIntRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(DrawTest, AffectedRectangles) {
  EXPECT_TRUE(SameRect(AffectedRectOfCircle(100, 100, 10, 1), ZkIntRect{89, 89, 111, 111}));
  // A thick ring reaches out to r + t/2: its whole band is covered.
  EXPECT_TRUE(SameRect(AffectedRectOfCircle(100, 100, 10, 6), ZkIntRect{86, 86, 114, 114}));
  EXPECT_TRUE(SameRect(AffectedRectOfCircle(100, 100, 10, 2), ZkIntRect{88, 88, 112, 112}));
  EXPECT_TRUE(SameRect(AffectedRectOfTriangle(5, 40, 30, 10, 20, 25), ZkIntRect{5, 10, 30, 40}));
  EXPECT_TRUE(SameRect(AffectedRectOfRotatedGraph(100, 100, 40, 20, 2.0, 0.0), ZkIntRect{55, 75, 145, 125}));
  const ZkIntRect turned = AffectedRectOfRotatedGraph(100, 100, 40, 20, 1.0, 3.14159265358979 / 2);
  EXPECT_NEAR(turned.left, 85, 1);
  EXPECT_NEAR(turned.top, 75, 1);
  EXPECT_NEAR(turned.right, 115, 1);
  EXPECT_NEAR(turned.bottom, 125, 1);
  const float quad[8] = {10.5f, 20.9f, 40.2f, 18.0f, 42.0f, 60.7f, 8.9f, 55.0f};
  EXPECT_TRUE(SameRect(AffectedRectOfQuad(quad), ZkIntRect{8, 18, 42, 60}));
  GraphRectEntry entries[2] = {};
  entries[0].corner[0] = {10, 10, 0, 0};
  entries[0].corner[3] = {20, 20, 0, 0};
  entries[1].corner[1] = {50, 12, 0, 0};
  entries[1].corner[2] = {30, 31.5f, 0, 0};
  for (GraphRectEntry& e : entries) {
    for (GraphRectEntry::Corner& c : e.corner) {
      if (c.x == 0 && c.y == 0) c = {15, 15, 0, 0};
    }
  }
  const GraphRectList list = {2, entries, 0, 0};
  EXPECT_TRUE(SameRect(AffectedRectOfRectList(&list), ZkIntRect{9, 9, 51, 32}));
  SetArea(10, 20, 300, 200);
  EXPECT_TRUE(SameRect(ClampRectToDrawArea(ZkIntRect{-5, 30, 700, 500}), ZkIntRect{10, 30, 300, 200}));
}

// --- The frame (recording back end) -------------------------------------------------------

TEST_F(DrawTest, EmptyAreasNegativeRadiiAndBadHandlesDrawNothing) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  EXPECT_EQ(DrawCircleShape(10, 10, -1, 0xFFFFFFFFu, 1, 1), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, 12345, 1), -1);
  EXPECT_EQ(DrawGraphRotated(0, 0, 1.0, 0.0, -1, 1, 0, 0), -1);
  SetArea(10, 10, 10, 50);
  EXPECT_EQ(DrawRectangle(0, 0, 5, 5, 0xFFFFFFFFu, 1), 0);
  EXPECT_EQ(DrawCircleShape(10, 10, 5, 0xFFFFFFFFu, 1, 1), 0);
  EXPECT_TRUE(g_FakeBackEnd.calls.empty());
  // The vertex list has no empty-area test.
  const VERTEX2D v[3] = {};
  EXPECT_EQ(DrawVertexList2D(v, 3, 4, -5, 1), 0);
  EXPECT_EQ(g_FakeBackEnd.Count("DrawVertexArray"), 1);
}

TEST_F(DrawTest, ShapesReachTheirDispatchers) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  EXPECT_EQ(DrawRectangle(1, 2, 3, 4, 0xFF010203u, 1), 0);
  EXPECT_EQ(DrawRectangle(1, 2, 3, 4, 0xFF010203u, 0), 0);
  EXPECT_EQ(DrawCircleShape(50, 60, 7, 0xFF00FF00u, 0, 1), 0);
  EXPECT_EQ(DrawCircleShape(50, 60, 7, 0xFF00FF00u, 1, 3), 0);
  EXPECT_EQ(DrawTriangleShape(0, 0, 10, 0, 0, 10, 0xFFFFFFFFu, 1), 0);
  ASSERT_EQ(g_FakeBackEnd.calls.size(), size_t(5));
  EXPECT_EQ(g_FakeBackEnd.calls[0].name, "DrawFilledBox");
  EXPECT_EQ(g_FakeBackEnd.calls[1].name, "DrawBoxOutline");
  EXPECT_EQ(g_FakeBackEnd.calls[2].name, "DrawCircle");
  EXPECT_EQ(g_FakeBackEnd.calls[3].name, "DrawCircleThick");
  EXPECT_EQ(g_FakeBackEnd.calls[3].args[4], 3);
  EXPECT_EQ(g_FakeBackEnd.calls[4].name, "DrawTriangle");
}

TEST_F(DrawTest, SubtractiveBlendIsEmulatedWhereTheDeviceCannotSubtract) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  GraphicsState& g = g_GraphicsState;
  g.subtractBlendAvailable = 0;
  SetBlendModeState(3, 100);
  SetDrawBrightRGB(200, 180, 160);
  SetArea(0, 0, 100, 100);
  EXPECT_EQ(DrawRectangle(-10, 20, 40, 150, 0xFF102030u, 1), 0);
  const std::vector<FakeCall> boxes = g_FakeBackEnd.Named("DrawFilledBox");
  ASSERT_EQ(boxes.size(), size_t(3));
  // An inverting white fill over the clamped rectangle, the draw in blend mode 5, and
  // another inversion.
  const std::vector<int64_t> clamped = {0, 20, 40, 100, 0xFFFFFFFFLL};
  EXPECT_EQ(boxes[0].args, clamped);
  EXPECT_EQ(boxes[0].blendMode, 3);
  EXPECT_EQ(boxes[0].blendParam, 255);
  EXPECT_EQ(boxes[1].args[0], -10);
  EXPECT_EQ(boxes[1].blendMode, 5);
  EXPECT_EQ(boxes[1].blendParam, 100);
  EXPECT_EQ(boxes[2].args, clamped);
  EXPECT_EQ(g.blendMode, 3);
  EXPECT_EQ(g.blendParam, 100);
  EXPECT_EQ(g.brightR, 200);
  EXPECT_EQ(g.brightB, 160);
  // With the device's own subtraction the draw goes straight through.
  g_FakeBackEnd.calls.clear();
  g.subtractBlendAvailable = 1;
  DrawRectangle(0, 0, 5, 5, 0xFF102030u, 1);
  EXPECT_EQ(g_FakeBackEnd.Count("DrawFilledBox"), 1);
}

TEST_F(DrawTest, GraphDrawsFlippedQuadAndSubRectangleForms) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const int graph = Blank(40, 20);
  ASSERT_GE(graph, 0);
  g_FakeBackEnd.calls.clear();

  EXPECT_EQ(DrawGraphFlipped(100, 50, graph, 1, 1, 1), 0);
  ASSERT_EQ(g_FakeBackEnd.Count("DrawStretchedGraph"), 1);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args, (std::vector<int64_t>{140, 70, 100, 50, graph, 1, 1}))
      << "turned by 180 degrees in place";
  DrawGraphFlipped(100, 50, graph, 0, 0, 1);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args, (std::vector<int64_t>{100, 70, 140, 50, graph, 0, 1}));

  g_FakeBackEnd.calls.clear();
  EXPECT_EQ(DrawGraphQuadF(0, 0, 10, 0, 10, 10, 0, 10, graph, 1), 0);
  ASSERT_EQ(g_FakeBackEnd.Count("DrawGraphFourCorners"), 1);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args, (std::vector<int64_t>{0, 0, 10, 0, 0, 10, 10, 10, 1}))
      << "top-left, top-right, bottom-left, bottom-right";

  // A sub-rectangle narrows the draw area for its draw and leaves it exactly as it was.
  SetArea(10, 10, 200, 200);
  g_FakeBackEnd.calls.clear();
  EXPECT_EQ(DrawSubRectAt(5, 5, 8, 4, 50, 50, graph, 1, 0, 0), 0);
  ASSERT_EQ(g_FakeBackEnd.Count("DrawGraphAt"), 1);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args[0], -3);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args[1], 1);
  const GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(g.drawArea[0], 10);
  EXPECT_EQ(g.drawArea[2], 200);
  EXPECT_EQ(g.drawAreaF[3], 200.0f);
  EXPECT_EQ(g.drawAreaEmpty, 0);
  EXPECT_EQ(g_MemImgDrawState.DrawArea[2], 200);
  EXPECT_EQ(DrawSubRectAt(5, 5, 0, 0, 0, 5, graph, 1, 0, 0), -1);
  // Left of and above the draw area (as text is where it starts off the screen): the part
  // inside the area is drawn.
  g_FakeBackEnd.calls.clear();
  EXPECT_EQ(DrawSubRectAt(-3, -2, 8, 4, 50, 50, graph, 1, 0, 0), 0);
  ASSERT_EQ(g_FakeBackEnd.Count("DrawGraphAt"), 1);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args[0], -11);
  EXPECT_EQ(g_FakeBackEnd.calls.back().args[1], -6);
  EXPECT_EQ(g.drawArea[0], 10);
  // Flipped: the sub-rectangle's own pixels land in place, mirrored.
  DrawSubRectAt(60, 60, 8, 4, 10, 10, graph, 1, 1, 0);
  EXPECT_EQ(g_FakeBackEnd.calls.back().name, "DrawStretchedGraph");
  EXPECT_EQ(g_FakeBackEnd.calls.back().args[2], 60 + 8 + 10 - 40);

  // A sub-rectangle drawn in float coordinates goes through a temporary Graph.
  const int handles = CountGraphHandles();
  EXPECT_EQ(DrawSubRectStretchedF(0, 0, 20, 20, 4, 4, 8, 8, graph, 1), 0);
  EXPECT_EQ(CountGraphHandles(), handles);
}

// The transparency flag of the Graph draws reaches the back end as 0 or 1 whatever the
// caller passed: any other value would set unrelated bits of the back end's draw flags.
TEST_F(DrawTest, AnyNonZeroTransparencyFlagIsOne) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const int graph = Blank(8, 8);
  ASSERT_GE(graph, 0);
  VERTEX2D v[3] = {};
  for (const int trans : {0, 1, 2, 0x80, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(trans);
    const int64_t expected = trans != 0 ? 1 : 0;
    g_FakeBackEnd.calls.clear();
    DrawGraphAt(1, 1, graph, trans);
    DrawGraphAtF(1.5f, 1.5f, graph, trans);
    DrawGraphStretched(0, 0, 20, 20, graph, trans);
    DrawGraphStretchedF(0, 0, 20, 20, graph, trans);
    DrawGraphRotated(10, 10, 1.0, 0.5, graph, trans, 0, 0);
    DrawGraphQuadF(0, 0, 10, 0, 10, 10, 0, 10, graph, trans);
    DrawGraphFlipped(5, 5, graph, trans, 1, 0);
    DrawSubRectAt(5, 5, 1, 1, 4, 4, graph, trans, 0, 0);
    DrawVertexList2D(v, 3, 4, graph, trans);
    // Where each recorded draw carries the flag.
    const std::pair<const char*, size_t> transAt[] = {{"DrawGraphAt", 4},     {"DrawStretchedGraph", 5},
                                                      {"DrawRotatedGraph", 3}, {"DrawGraphFourCorners", 8},
                                                      {"DrawVertexArray", 3}};
    int draws = 0;
    for (const auto& call : g_FakeBackEnd.calls) {
      for (const auto& [name, at] : transAt) {
        if (call.name != name) continue;
        draws++;
        EXPECT_EQ(call.args[at], expected) << name;
      }
    }
    EXPECT_EQ(draws, 9);
  }
}

TEST_F(DrawTest, VertexListColoursAreScaledIntoACopy) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  SetDrawBrightRGB(128, 255, 255);
  SetBlendModeState(1, 128);
  VERTEX2D v[3] = {};
  for (VERTEX2D& vertex : v) vertex.color = 0xFF804020u;
  EXPECT_EQ(DrawVertexList2D(v, 3, 4, -5, 1), 0);
  ASSERT_EQ(g_FakeBackEnd.lastVertices.size(), size_t(3));
  const uint32_t c = g_FakeBackEnd.lastVertices[0].color;
  EXPECT_EQ(c >> 24, 0xFFu * 128 / 255);
  EXPECT_EQ(c >> 16 & 255, 0x80u * 128 / 255);
  EXPECT_EQ(c >> 8 & 255, 0x40u);
  EXPECT_EQ(c & 255, 0x20u);
  EXPECT_EQ(v[0].color, 0xFF804020u) << "the caller's list is not changed";
}

TEST_F(DrawTest, RectListsNeedTheRunningLibraryAndATextureGraph) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const int graph = Blank(16, 16);
  GraphRectEntry entry = {};
  GraphRectList list = {1, &entry, graph, 0};
  EXPECT_EQ(DrawGraphRectList(&list), 0);
  EXPECT_EQ(g_FakeBackEnd.Count("DrawGraphRectList"), 1);
  list.graph = -1;
  EXPECT_EQ(DrawGraphRectList(&list), -1);
  g_LibraryRunState.started = 0;
  list.graph = graph;
  EXPECT_EQ(DrawGraphRectList(&list), -1);
  EXPECT_EQ(DrawGraphAt(0, 0, graph, 1), -1);
  EXPECT_EQ(g_FakeBackEnd.Count("DrawGraphRectList"), 1);
}

TEST_F(DrawTest, SoftwareDrawsRefuseABlendGraphSmallerThanTheGraph) {
  g_GraphicsState.devicePresent = 0;
  const int large = Blank(32, 32);
  const int small = Blank(16, 16);
  ASSERT_GE(large, 0);
  ASSERT_GE(small, 0);
  g_GraphicsState.blendGraph = small;
  EXPECT_EQ(DrawGraphAt(0, 0, large, 1), -1);
  EXPECT_EQ(DrawGraphAt(0, 0, small, 1), 0);
  g_GraphicsState.blendGraph = -1;
  EXPECT_EQ(DrawGraphAt(0, 0, large, 1), 0);
  // Without a device the thick circle builds its span table in scratch buffer 1.
  EXPECT_EQ(DrawCircleShape(100, 50, 10, 0xFFFFu, 0, 4), 0);
  const CircleSpan* table = static_cast<const CircleSpan*>(g_GraphicsState.tempBuffer[1]);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[50].outerLeft, 88);
  EXPECT_EQ(table[50].innerRight, 109);
}

}  // namespace
