// The graph filter and blend frame over software Graphs: the fixed clip order, the fit to
// the destination, the type and handle checks, the in-place down-scale and its clearing,
// the YUV chroma size check, the blends, and each filter run end to end through its worker.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "Morvane.h"
#include "ZkBaseImageModule.h"
#include "ZkGraphFilter.h"
#include "ZkGraphFilterDevice.h"
#include "ZkGraphFilterSoft.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"

namespace {

uint32_t Px(int r, int g, int b, int a) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
constexpr uint32_t kSentinel = 0x5A3C1E0F;

// A pattern that names its position: every pixel differs.
uint32_t Pattern(int x, int y) { return Px(x * 3 & 255, y * 5 & 255, (x + y) & 255, 255); }
uint32_t Inverted(uint32_t p) { return p ^ 0x00FFFFFFu; }

int Blend(int source, int blendGraph, int destination, int ratio, int type, int x1, int y1, int x2, int y2, int bx,
          int by, int dx, int dy, ...) {
  va_list args;
  va_start(args, dy);
  const int r = RunGraphFilterOrBlend(1, source, blendGraph, destination, ratio, type, x1, y1, x2, y2, bx, by, 0, dx,
                                      dy, args);
  va_end(args);
  return r;
}

class GraphFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    SetupBaseImageModule();
    SetUpFakeGraphics(0, 4096, 0);
  }
  void TearDown() override {
    for (int h : graphs_) ReleaseGraph(h);
    TearDownFakeGraphics();
  }
  // A software Graph with alpha, every pixel from `fill(x, y)`.
  template <typename Fill>
  int Make(int w, int h, Fill fill) {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 1, 0);
    const int handle = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
    EXPECT_GE(handle, 0);
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[size_t(y) * w + x] = fill(x, y);
    Put(handle, w, h, px);
    graphs_.push_back(handle);
    return handle;
  }
  int Flat(int w, int h, uint32_t v) {
    return Make(w, h, [v](int, int) { return v; });
  }
  static void Put(int handle, int w, int h, std::vector<uint32_t>& px) {
    BaseImage image{};
    SetARGB8ColorFormat(&image.format);
    image.width = w;
    image.height = h;
    image.pitch = w * 4;
    image.pixels = px.data();
    const ZkIntRect whole = {0, 0, w, h};
    ASSERT_EQ(BltImageToGraphCore(&whole, 0, 0, handle, &image, nullptr, 0, 0, 0, 0), 0);
  }
  static std::vector<uint32_t> Read(int handle) {
    BaseImage image;
    EXPECT_EQ(FilterSoft_ReadGraphRect(handle, &image, nullptr), 0);
    std::vector<uint32_t> px(size_t(image.width) * image.height);
    if (image.pixels != nullptr) std::memcpy(px.data(), image.pixels, px.size() * 4);
    FreeBaseImagePixels(&image);
    return px;
  }
  static uint32_t At(int handle, int x, int y) {
    int w = 0;
    GetGraphDimensions(handle, &w, nullptr);
    return Read(handle)[size_t(y) * w + x];
  }
  std::vector<int> graphs_;
};

TEST_F(GraphFilter, ClipOrderAndFitToTheDestination) {
  struct Case {
    const char* what;
    int x1, y1, x2, y2, dx, dy;
    int result;
    // The source rectangle that lands, and where.
    int sx, sy, w, h, tx, ty;
  } cases[] = {
      {"plain", 2, 3, 12, 9, 4, 5, 0, 2, 3, 10, 6, 4, 5},
      {"x1 = -5 starts at 0 and moves the destination right", -5, 0, 10, 4, 0, 0, 0, 0, 0, 10, 4, 5, 0},
      {"destination x -3 grows x1 by 3", 0, 0, 10, 4, -3, 0, 0, 3, 0, 7, 4, 0, 0},
      {"destination y -2 grows y1 by 2", 0, 0, 4, 10, 0, -2, 0, 0, 2, 4, 8, 0, 0},
      {"cut at the destination's right edge", 0, 0, 30, 4, 15, 0, 0, 0, 0, 5, 4, 15, 0},
      {"limited to the source", 30, 20, 99, 99, 0, 0, 0, 30, 20, 10, 12, 0, 0},
      {"destination wholly outside", 0, 0, 10, 10, 20, 0, 0, 0, 0, 0, 0, 0, 0},
      {"source wholly outside", 40, 0, 50, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"empty rectangle", 5, 0, 5, 10, 0, 0, -1, 0, 0, 0, 0, 0, 0},
      {"inverted rectangle", 5, 6, 9, 2, 0, 0, -1, 0, 0, 0, 0, 0, 0},
  };
  const int src = Make(40, 32, Pattern);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int dst = Flat(20, 16, kSentinel);
    EXPECT_EQ(FilterGraphRectToGraph(src, dst, c.x1, c.y1, c.x2, c.y2, c.dx, c.dy, kFilterInvert), c.result);
    const std::vector<uint32_t> got = Read(dst);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 20; x++) {
        const bool in = x >= c.tx && x < c.tx + c.w && y >= c.ty && y < c.ty + c.h;
        const uint32_t want = in ? Inverted(Pattern(c.sx + x - c.tx, c.sy + y - c.ty)) : kSentinel;
        ASSERT_EQ(got[size_t(y) * 20 + x], want) << "at " << x << "," << y;
      }
  }
}

TEST_F(GraphFilter, BadCallsAreRefused) {
  const int g = Flat(8, 8, Px(1, 2, 3, 255));
  EXPECT_EQ(FilterGraphInPlace(g, 27), -1);
  EXPECT_EQ(FilterGraphInPlace(g, -1), -1);
  EXPECT_EQ(FilterGraphInPlace(-5, kFilterInvert), -1);
  EXPECT_EQ(FilterGraphToGraph(g, 12345, kFilterInvert), -1);
  EXPECT_EQ(Blend(g, -1, g, 255, kBlendNormal, 0, 0, 8, 8, 0, 0, 0, 0), -1);
  EXPECT_EQ(Blend(g, g, g, 255, 34, 0, 0, 8, 8, 0, 0, 0, 0), -1);
  EXPECT_EQ(At(g, 3, 3), Px(1, 2, 3, 255));
  // Type 26 (replacement on premultiplied pixels) runs.
  EXPECT_EQ(FilterGraphInPlace(g, kFilterReplacement_PMA, 1, 2, 3, 255, 9, 8, 7, 255), 0);
  EXPECT_EQ(At(g, 3, 3), Px(9, 8, 7, 255));
  // Bicubic and Lanczos-3 need the device's filter shaders: 0, nothing drawn.
  EXPECT_EQ(FilterGraphToGraph(g, g, kFilterBicubic, 4, 4), 0);
  EXPECT_EQ(FilterGraphToGraph(g, g, kFilterLanczos3, 4, 4), 0);
  EXPECT_EQ(At(g, 0, 0), Px(9, 8, 7, 255));
}

TEST_F(GraphFilter, DownScaleFactorsAndInPlaceClearing) {
  const struct {
    int asked, factor;
  } factors[] = {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {100, 8}};
  for (const auto& f : factors) {
    SCOPED_TRACE(f.asked);
    const int src = Flat(32, 32, Px(40, 80, 120, 255));
    const int dst = Flat(32, 32, kSentinel);
    ASSERT_EQ(FilterGraphToGraph(src, dst, kFilterDownScale, f.asked), 0);
    const int side = 32 / f.factor;
    EXPECT_EQ(At(dst, side - 1, side - 1), Px(40, 80, 120, 255));
    EXPECT_EQ(At(dst, side, 0), kSentinel);
  }
  // In place over 64 x 64 with factor 2: the 32 x 32 result at (0, 0), clear elsewhere.
  const int g = Make(64, 64, [](int x, int y) { return Px(x * 4 & 255, y * 4 & 255, 9, 255); });
  ASSERT_EQ(FilterGraphInPlace(g, kFilterDownScale, 2), 0);
  const std::vector<uint32_t> px = Read(g);
  EXPECT_EQ(px[0], Px((0 + 4 + 0 + 4) / 4, (0 + 0 + 4 + 4) / 4, 9, 255));
  EXPECT_EQ(px[size_t(31) * 64 + 31], Px((248 + 252) / 2, (248 + 252) / 2, 9, 255));
  EXPECT_EQ(px[size_t(0) * 64 + 32], 0u);
  EXPECT_EQ(px[size_t(40) * 64 + 5], 0u);
  EXPECT_EQ(px[size_t(63) * 64 + 63], 0u);
  // A cut at the destination's edge is a whole multiple of the factor: a 30-wide rectangle
  // at x 12 of a 20-wide destination becomes 16 wide (8 result pixels).
  const int wide = Flat(40, 8, Px(1, 1, 1, 255));
  const int narrow = Flat(20, 8, kSentinel);
  ASSERT_EQ(FilterGraphRectToGraph(wide, narrow, 0, 0, 30, 8, 12, 0, kFilterDownScale, 2), 0);
  EXPECT_EQ(At(narrow, 19, 0), Px(1, 1, 1, 255));
  EXPECT_EQ(At(narrow, 11, 0), kSentinel);
  // A down-scale that produces nothing (a 1 x 1 rectangle) fails in the worker and leaves
  // the source as it was instead of clearing it.
  const int tiny = Flat(8, 8, Px(7, 7, 7, 255));
  EXPECT_EQ(FilterGraphRectToGraph(tiny, tiny, 5, 5, 6, 6, 5, 5, kFilterDownScale, 2), 0);
  EXPECT_EQ(At(tiny, 5, 5), Px(7, 7, 7, 255));
}

TEST_F(GraphFilter, GaussThroughTheFrame) {
  const int g = Flat(24, 24, 0xFFFFFFFF);
  ASSERT_EQ(FilterGraphInPlace(g, kFilterGauss, 8, 100), 0);
  EXPECT_EQ(At(g, 12, 12), 0xFDFDFDFDu);
  // Strength 0 (and any negative) copies; strength 0.01 reproduces the image.
  const int src = Make(16, 16, Pattern);
  for (const int strength : {0, -7, 1}) {
    SCOPED_TRACE(strength);
    const int dst = Flat(16, 16, kSentinel);
    ASSERT_EQ(FilterGraphToGraph(src, dst, kFilterGauss, 16, strength), 0);
    EXPECT_EQ(Read(dst), Read(src));
  }
  // A rectangle one pixel wide: every horizontal neighbour is the pixel itself.
  const int column = Flat(1, 9, 0xFFFFFFFF);
  ASSERT_EQ(FilterGraphInPlace(column, kFilterGauss, 8, 100), 0);
  EXPECT_EQ(At(column, 0, 4), 0xFDFDFDFDu);
}

TEST_F(GraphFilter, WorkerParametersAndCaches) {
  const struct {
    const char* what;
    uint32_t in;
    int type;
    int args[10];
    uint32_t out;
  } cases[] = {
      {"mono with no chroma", Px(255, 255, 255, 255), kFilterMono, {0, 0}, Px(254, 254, 254, 255)},
      {"clip kind 3 is refused", Px(9, 9, 9, 255), kFilterBrightClip, {3, 100, 0}, Px(9, 9, 9, 255)},
      {"clip with fill colour", Px(9, 9, 9, 255), kFilterBrightClip, {2, 100, 1, 0x00FF0000, 255},
       Px(255, 0, 0, 255)},
      {"clip without fill keeps the pixel", Px(9, 9, 9, 255), kFilterBrightClip, {2, 100, 0}, Px(9, 9, 9, 255)},
      {"brightness scale 100..100 uses 100..101", Px(200, 200, 200, 255), kFilterBrightnessScale, {100, 100},
       Px(254, 254, 254, 255)},
      {"brightness scale 300..300 uses 254..255", Px(200, 200, 200, 255), kFilterBrightnessScale, {300, 300},
       Px(0, 0, 0, 255)},
      {"level identity", Px(128, 0, 255, 255), kFilterLevel, {0, 255, 100, 0, 255}, Px(127, 0, 254, 255)},
      {"level gamma 0 uses 0.001", Px(128, 0, 255, 255), kFilterLevel, {0, 255, 0, 0, 255}, Px(0, 0, 254, 255)},
      {"two colours", Px(10, 10, 10, 255), kFilterTwoColor, {128, 0x0000FF, 200, 0xFFFFFF, 255},
       Px(0, 0, 255, 200)},
      {"invert", Px(10, 20, 30, 255), kFilterInvert, {}, Px(245, 235, 225, 255)},
      {"hsb set green", Px(200, 40, 40, 255), kFilterHsb, {1, 120, 0, 0}, Px(40, 198, 40, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int g = Flat(4, 4, c.in);
    const int* a = c.args;
    EXPECT_EQ(FilterGraphInPlace(g, c.type, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]), 0);
    EXPECT_EQ(At(g, 2, 2), c.out);
  }
  // The software gamma table is rebuilt only when the gamma moves.
  const int g = Flat(4, 4, Px(1, 1, 1, 255));
  FilterGraphInPlace(g, kFilterLevel, 0, 255, 150, 0, 255);
  EXPECT_FLOAT_EQ(g_GraphFilterGlobals.gammaTableValue, 1.5f);
  FilterGraphInPlace(g, kFilterLevel, 0, 255, 151, 0, 255);
  EXPECT_FLOAT_EQ(g_GraphFilterGlobals.gammaTableValue, 1.51f);
  ResetFilterShaderHandles();
  ResetFilterShaderHandles();
  for (int i = 0; i < kFilterSlotLevelGammaValue; i++) ASSERT_EQ(g_GraphFilterGlobals.shaderHandles[i], -1);
}

TEST_F(GraphFilter, GradientMapFromAGraph) {
  const int gradient = Make(256, 1, [](int x, int) { return Px(x, 0, 255 - x, 255); });
  const int g = Flat(4, 4, Px(0, 0, 0, 255));
  ASSERT_EQ(FilterGraphInPlace(g, kFilterGradientMap, gradient, 1), 0);
  EXPECT_EQ(At(g, 1, 1), Px(255, 0, 0, 255));  // reversed: black takes the last column
  EXPECT_EQ(FilterGraphInPlace(g, kFilterGradientMap, 98765, 0), 0);  // worker fails; run ends 0
  EXPECT_EQ(At(g, 1, 1), Px(255, 0, 0, 255));
}

TEST_F(GraphFilter, YuvChromaSizesAndRightHalfAlpha) {
  const int luma = Flat(96, 64, 128);
  const int dst = Flat(96, 64, kSentinel);
  const struct {
    int cw, ch, result;
  } sizes[] = {{32, 64, -1}, {48, 32, 0}, {24, 64, 0}, {96, 64, 0}, {48, 20, -1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.cw << "x" << s.ch);
    const int chroma = Flat(s.cw, s.ch, 64 | 192 << 8);
    EXPECT_EQ(FilterGraphToGraph(luma, dst, kFilterY2uv1ToRgb, chroma), s.result);
  }
  const FilterColor8 p = FilterSoft_YuvPixel(128, 64, 192);
  EXPECT_EQ(At(dst, 95, 63), Px(p.r, p.g, p.b, 255));
  // Types 13 and 15 have no software form: the destination stays as it was.
  const int untouched = Flat(96, 64, kSentinel);
  EXPECT_EQ(FilterGraphToGraph(luma, untouched, kFilterY2uv2ToRgb), 0);
  EXPECT_EQ(FilterGraphRectToGraph(luma, untouched, 0, 0, 48, 64, 0, 0, kFilterY2uv2ToRgb_RRA), 0);
  EXPECT_EQ(At(untouched, 10, 10), kSentinel);
  // Type 16 over the left half; any other rectangle leaves the destination alone.
  const int frame = Make(64, 8, [](int x, int) { return uint32_t(x < 32 ? 60 : 128); });
  const int chroma = Flat(64, 8, 128 | 192 << 8);
  const int half = Flat(32, 8, kSentinel);
  EXPECT_EQ(FilterGraphRectToGraph(frame, half, 0, 0, 31, 8, 0, 0, kFilterY2uv1ToRgb_RRA, chroma), 0);
  EXPECT_EQ(At(half, 0, 0), kSentinel);
  EXPECT_EQ(FilterGraphRectToGraph(frame, half, 1, 0, 33, 8, 0, 0, kFilterY2uv1ToRgb_RRA, chroma), 0);
  EXPECT_EQ(At(half, 0, 0), kSentinel);
  EXPECT_EQ(FilterGraphRectToGraph(frame, half, 0, 0, 32, 8, 0, 0, kFilterY2uv1ToRgb_RRA, chroma), 0);
  const FilterColor8 c = FilterSoft_YuvPixel(60, 128, 192);
  EXPECT_EQ(At(half, 5, 5), Px(c.r, c.g, c.b, 217));
}

TEST_F(GraphFilter, BlendsThroughTheFrame) {
  const int src = Flat(8, 8, Px(0, 0, 0, 255));
  const int blend = Make(16, 16, [](int x, int y) { return x < 8 && y < 8 ? Px(255, 255, 255, 255) : Px(0, 0, 0, 0); });
  const int dst = Flat(8, 8, kSentinel);
  ASSERT_EQ(Blend(src, blend, dst, 255, kBlendNormal, 0, 0, 8, 8, 0, 0, 0, 0), 0);
  EXPECT_EQ(At(dst, 7, 7), Px(254, 254, 254, 255));
  ASSERT_EQ(Blend(src, blend, dst, 300, kBlendNormal, 0, 0, 8, 8, 0, 0, 0, 0), 0);  // ratio clamped to 255
  EXPECT_EQ(At(dst, 0, 0), Px(254, 254, 254, 255));
  ASSERT_EQ(Blend(src, blend, dst, 0, kBlendNormal, 0, 0, 8, 8, 0, 0, 0, 0), 0);
  EXPECT_EQ(At(dst, 0, 0), Px(0, 0, 0, 255));
  // The select-mix: grey of the blend alpha with the source alpha.
  ASSERT_EQ(Blend(src, blend, dst, 255, kBlendRGBAMix, 0, 0, 8, 8, 0, 0, 0, 0, 7, 7, 7, 3), 0);
  EXPECT_EQ(At(dst, 3, 3), Px(255, 255, 255, 255));
  // Alpha-channel normal of a clear source over a clear blend writes nothing: the output is
  // clear, not left-over memory.
  const int clearSrc = Flat(8, 8, Px(5, 5, 5, 0));
  const int clearBlend = Flat(8, 8, Px(9, 9, 9, 0));
  ASSERT_EQ(Blend(clearSrc, clearBlend, dst, 255, kBlendNormal_AlphaCh, 0, 0, 8, 8, 0, 0, 0, 0), 0);
  EXPECT_EQ(At(dst, 3, 3), 0u);
}

}  // namespace

// The device halves' choice of the RGBA select-mix shader: one table of selections with the
// shader kind, slot, name, Graph exchange and the selectors the shader reads.
TEST(GraphFilterMixChoice, EachSelectionPicksItsShader) {
  struct Row {
    int r, g, b, a, pma;
    FilterMixChoice::Kind kind;
    int slot;
    const char* name;
    bool swap;
    int selectors[4];
  };
  const Row rows[] = {
      // All of the source: the precompiled shader 0 x 128 + 1 x 32 + 2 x 8 + 3 x 2 = 54.
      {0, 1, 2, 3, 0, FilterMixChoice::kPrecompiled, 175, "", false, {0, 1, 2, 3}},
      // All of the blend Graph: exchanged, the same entry.
      {4, 5, 6, 7, 0, FilterMixChoice::kPrecompiled, 175, "", true, {0, 1, 2, 3}},
      {3, 3, 3, 3, 1, FilterMixChoice::kPrecompiled, 121 + 511, "", false, {3, 3, 3, 3}},
      // The blend Graph's colour with the source's red as alpha: exchanged, colour kept.
      {4, 5, 6, 0, 0, FilterMixChoice::kNamed, 81, "RGBAMix_SRSGSBBR.pso", true, {0, 1, 2, 4}},
      {1, 1, 1, 6, 0, FilterMixChoice::kNamed, 101, "RGBAMix_SGSGSGBB.pso", false, {1, 1, 1, 6}},
      {6, 6, 6, 3, 1, FilterMixChoice::kNamed, 89 + 1 + 2 * 3 + 8 * 2, "RGBAMix_SBSBSBBA_PMA.pso", true, {2, 2, 2, 7}},
      {0, 1, 2, 5, 1, FilterMixChoice::kNamed, 81 + 2 + 1, "RGBAMix_SRSGSBBG_PMA.pso", false, {0, 1, 2, 5}},
      // Alpha as grey, a mix of both Graphs, selectors beyond 7 or below 0: the general shader.
      {3, 3, 3, 7, 0, FilterMixChoice::kGeneral, 79, "", false, {3, 3, 3, 7}},
      {1, 6, 3, 0, 1, FilterMixChoice::kGeneral, 80, "", false, {1, 6, 3, 0}},
      {9, 1, 2, 3, 0, FilterMixChoice::kGeneral, 79, "", false, {9, 1, 2, 3}},
      {-1, 1, 2, 3, 0, FilterMixChoice::kGeneral, 79, "", false, {-1, 1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.r << row.g << row.b << row.a << " pma " << row.pma);
    const FilterMixChoice c = FilterChooseMix(row.r, row.g, row.b, row.a, row.pma);
    EXPECT_EQ(c.kind, row.kind);
    EXPECT_EQ(c.slot, row.slot);
    EXPECT_STREQ(c.name, row.name);
    EXPECT_EQ(c.swap, row.swap);
    for (int i = 0; i < 4; i++) EXPECT_EQ(c.selectors[i], row.selectors[i]) << i;
  }
}
