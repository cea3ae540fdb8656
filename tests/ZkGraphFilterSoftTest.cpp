// The pixel loops of the software graph filters and blends, on small ARGB8 images: the
// worked values of each filter (one table per filter), the blur's fixed-point kernel, the
// exact YUV triples and the blend targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageModule.h"
#include "ZkGraphFilterSoft.h"

namespace {

uint32_t Px(int r, int g, int b, int a) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
int R(uint32_t p) { return int(p >> 16 & 255); }
int G(uint32_t p) { return int(p >> 8 & 255); }
int B(uint32_t p) { return int(p & 255); }
int A(uint32_t p) { return int(p >> 24); }

// An ARGB8 image over a vector of pixels.
struct Img {
  std::vector<uint32_t> px;
  BaseImage image{};
  Img(int w, int h, uint32_t fill = 0) : px(size_t(w) * h, fill) {
    SetARGB8ColorFormat(&image.format);
    image.width = w;
    image.height = h;
    image.pitch = w * 4;
    image.pixels = px.data();
  }
  uint32_t& at(int x, int y) { return px[size_t(y) * image.width + x]; }
};

// One pixel through a point filter.
template <typename Loop>
uint32_t One(uint32_t in, Loop loop) {
  Img s(1, 1, in), o(1, 1, 0xDEADBEEF);
  loop(&s.image, &o.image);
  return o.px[0];
}

class FilterSoft : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetupBaseImageModule(); }
};

TEST_F(FilterSoft, MonoKeepsLuminanceAndShiftsChroma) {
  const auto mono = [](uint32_t p, float cb, float cr) {
    return One(p, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Mono(s, o, cb, cr); });
  };
  // No chroma: grey at Y >> 12; white gives 254 because the weights add up to 4094.
  EXPECT_EQ(mono(Px(255, 255, 255, 200), 0, 0), Px(254, 254, 254, 200));
  EXPECT_EQ(mono(Px(0, 0, 0, 255), 0, 0), Px(0, 0, 0, 255));
  const uint32_t grey = Px(128, 128, 128, 255);
  const int y = (1224 * 128 + 2404 * 128 + 466 * 128) >> 12;
  EXPECT_EQ(mono(grey, 0, 0), Px(y, y, y, 255));
  // Cb = 255 (0.5 after the frame's scaling) raises blue and lowers green; Cr raises red.
  const uint32_t blue = mono(grey, 0.5f, 0), red = mono(grey, 0, 0.5f);
  EXPECT_GT(B(blue), y);
  EXPECT_LT(G(blue), y);
  EXPECT_EQ(R(blue), y);
  EXPECT_GT(R(red), y);
  EXPECT_LT(G(red), y);
  EXPECT_EQ(B(red), y);
}

TEST_F(FilterSoft, DownScaleAveragesWholeBlocksOnly) {
  Img s(5, 3);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) s.at(x, y) = Px(x * 10, y * 10, 4 * x + y, 4 * (x + y));
  s.at(4, 0) = s.at(0, 2) = Px(255, 255, 255, 255);  // the unused column and row
  Img o(2, 1);
  FilterLoop_DownScale(&s.image, &o.image, 2);
  // Block (0..1, 0..1): R = (0 + 10 + 0 + 10) / 4 = 5; G = (0 + 0 + 10 + 10) / 4 = 5.
  EXPECT_EQ(o.at(0, 0), Px(5, 5, (0 + 4 + 1 + 5) >> 2, (0 + 4 + 4 + 8) >> 2));
  EXPECT_EQ(o.at(1, 0), Px(25, 5, (8 + 12 + 9 + 13) >> 2, (8 + 12 + 12 + 16) >> 2));
  // Factor 8 truncates the mean of 64 pixels.
  Img big(8, 8, Px(3, 3, 3, 3));
  big.at(0, 0) = Px(66, 3, 3, 3);
  Img one(1, 1);
  FilterLoop_DownScale(&big.image, &one.image, 8);
  EXPECT_EQ(one.px[0], Px((66 + 63 * 3) >> 6, 3, 3, 3));
}

TEST_F(FilterSoft, BrightClipByLuminance) {
  const FilterColor8 fill{1, 2, 3, 4};
  const uint32_t dark = Px(10, 10, 10, 255), light = Px(250, 250, 250, 255), kept = 0xDEADBEEF;
  struct Case {
    const char* what;
    int kind, threshold, fillFlag;
    uint32_t in, out;
  } cases[] = {
      {"less than 0 clips nothing", 2, 0, 1, dark, dark},
      {"greater than 255 clips nothing", 5, 255 * 4096, 1, light, light},
      {"less than 128 fills a dark pixel", 2, 128 * 4096, 1, dark, Px(3, 2, 1, 4)},
      {"less than 128 copies a light pixel", 2, 128 * 4096, 1, light, light},
      {"greater than 128 without fill keeps the destination", 5, 128 * 4096, 0, light, kept},
      {"greater than 128 copies a dark pixel", 5, 128 * 4096, 0, dark, dark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(One(c.in, [&](const BaseImage* s, BaseImage* o) {
                FilterLoop_BrightClip(s, o, c.kind, c.threshold, c.fillFlag, fill, 0);
              }),
              c.out);
  }
  // The premultiplied fill colour is premultiplied once by its own alpha.
  const float half[4] = {1.0f, 1.0f, 1.0f, 128.0f / 255.0f};
  const FilterColor8 f = FilterSoft_ColorFromFloats(half, 1);
  EXPECT_EQ(f.r, 128);
  EXPECT_EQ(f.a, 128);
}

TEST_F(FilterSoft, PointFilters) {
  const uint32_t black = Px(0, 0, 0, 255), white = Px(255, 255, 255, 255);
  struct Case {
    const char* what;
    uint32_t in, out;
    void (*loop)(const BaseImage*, BaseImage*);
  } cases[] = {
      {"invert", Px(10, 20, 30, 40), Px(245, 235, 225, 40),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_Invert(s, o, 0); }},
      {"invert premultiplied", Px(100, 0, 50, 100), Px(0, 100, 50, 100),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_Invert(s, o, 1); }},
      {"two colours at 256: all low", white, Px(1, 1, 1, 11),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_TwoColor(s, o, 256 * 4096, {1, 1, 1, 11}, {2, 2, 2, 22}, 0); }},
      {"two colours at 0: all high", black, Px(2, 2, 2, 22),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_TwoColor(s, o, 0, {1, 1, 1, 11}, {2, 2, 2, 22}, 0); }},
      {"to premultiplied shifts by 8", white, Px(254, 254, 254, 255),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_PremultipliedAlpha(s, o); }},
      {"to premultiplied half alpha", Px(200, 100, 0, 128), Px(100, 50, 0, 128),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_PremultipliedAlpha(s, o); }},
      {"from premultiplied keeps transparent black", Px(0, 0, 0, 0), Px(0, 0, 0, 0),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_InterpolatedAlpha(s, o); }},
      {"from premultiplied clears colour of alpha 0", Px(9, 9, 9, 0), Px(0, 0, 0, 0),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_InterpolatedAlpha(s, o); }},
      {"from premultiplied divides and limits", Px(100, 200, 10, 128), Px(199, 255, 19, 128),
       [](const BaseImage* s, BaseImage* o) { FilterLoop_InterpolatedAlpha(s, o); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(One(c.in, c.loop), c.out);
  }
}

TEST_F(FilterSoft, GradientMapTakesTheFirstRow) {
  Img grad(256, 2, 0);
  for (int x = 0; x < 256; x++) grad.at(x, 0) = Px(x, 255 - x, 7, 255);
  uint32_t table[256], reversed[256];
  FilterSoft_BuildGradientTable(&grad.image, 0, 0, table);
  FilterSoft_BuildGradientTable(&grad.image, 1, 0, reversed);
  for (int k = 0; k < 256; k++) ASSERT_EQ(table[k], grad.at(k, 0));
  const auto map = [](const uint32_t* t, uint32_t p) {
    return One(p, [&](const BaseImage* s, BaseImage* o) { FilterLoop_GradientMap(s, o, t, 0); });
  };
  EXPECT_EQ(map(table, Px(0, 0, 0, 9)), grad.at(0, 0));
  EXPECT_EQ(map(reversed, Px(0, 0, 0, 9)), grad.at(255, 0));  // black takes the last column
  EXPECT_EQ(map(table, Px(255, 255, 255, 255)), grad.at(254, 0));  // white reaches entry 254
  // A narrow gradient: entry k takes column (k x width) >> 8.
  Img four(4, 1);
  for (int x = 0; x < 4; x++) four.at(x, 0) = Px(x, 0, 0, 255);
  FilterSoft_BuildGradientTable(&four.image, 0, 0, table);
  EXPECT_EQ(R(table[63]), 0);
  EXPECT_EQ(R(table[64]), 1);
  EXPECT_EQ(R(table[255]), 3);
}

TEST_F(FilterSoft, ReplacementMatchesAllFourBytes) {
  const FilterColor8 target{30, 20, 10, 255}, repl{3, 2, 1, 128};
  const auto rep = [&](uint32_t p, int pma) {
    return One(p, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Replacement(s, o, target, repl, pma); });
  };
  EXPECT_EQ(rep(Px(10, 20, 30, 255), 0), Px(1, 2, 3, 128));
  EXPECT_EQ(rep(Px(10, 20, 30, 254), 0), Px(10, 20, 30, 254));
  EXPECT_EQ(rep(Px(11, 20, 30, 255), 0), Px(11, 20, 30, 255));
  // Premultiplied: the new colour is premultiplied by its alpha; a pixel of alpha 0 compares
  // as colour 0, 0, 0.
  EXPECT_EQ(rep(Px(10, 20, 30, 255), 1), Px(0, 1, 1, 128));
  const FilterColor8 clear{0, 0, 0, 0};
  EXPECT_EQ(One(Px(9, 9, 9, 0), [&](const BaseImage* s, BaseImage* o) { FilterLoop_Replacement(s, o, clear, repl, 1); }),
            Px(0, 1, 1, 128));
}

TEST_F(FilterSoft, BrightnessScaleStretchesLightness) {
  const auto scale = [](uint32_t p, int lo, int hi) {
    return One(p, [&](const BaseImage* s, BaseImage* o) { FilterLoop_BrightScale(s, o, lo, hi, 0); });
  };
  EXPECT_EQ(scale(Px(128, 128, 128, 77), 0, 255), Px(128, 128, 128, 77));
  EXPECT_EQ(scale(Px(255, 255, 255, 255), 0, 255), Px(254, 254, 254, 255));
  EXPECT_EQ(scale(Px(0, 0, 0, 255), 0, 255), Px(0, 0, 0, 255));
  // Lightness 100 between 100 and 101 goes to 0; 101 and above to the top.
  EXPECT_EQ(scale(Px(100, 100, 100, 255), 100, 101), Px(0, 0, 0, 255));
  EXPECT_EQ(scale(Px(200, 200, 200, 255), 100, 101), Px(254, 254, 254, 255));
  // A pure red keeps its hue.
  const uint32_t red = scale(Px(200, 0, 0, 255), 0, 255);
  EXPECT_GT(R(red), 150);
  EXPECT_EQ(G(red), 0);
  EXPECT_EQ(B(red), 0);
}

TEST_F(FilterSoft, HsbSetsShiftsAndScales) {
  const auto hsb = [](uint32_t p, int mode, float hue, float sat, float bright) {
    const FilterHsbConstants k = FilterSoft_HsbConstants(mode, hue, sat, bright, nullptr, nullptr, nullptr);
    return One(p, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Hsb(s, o, k, 0); });
  };
  // Mode 1, hue 120: coloured pixels turn green; grey stays grey.
  const uint32_t g = hsb(Px(200, 40, 40, 255), 1, 120, 0, 0);
  EXPECT_GT(G(g), R(g));
  EXPECT_EQ(R(g), B(g));
  EXPECT_EQ(hsb(Px(90, 90, 90, 255), 1, 120, 0, 0), Px(90, 90, 90, 255));
  // Shift by 0 keeps the colour's place: a pure red stays red (at lightness 127 the rebuild
  // gives 253).
  EXPECT_EQ(hsb(Px(255, 0, 0, 255), 0, 0, 0, 0), Px(253, 0, 0, 255));
  // Mode 0 clamps 360 degrees to half a turn: red becomes cyan.
  const uint32_t cyan = hsb(Px(255, 0, 0, 255), 0, 360, 0, 0);
  EXPECT_EQ(R(cyan), 0);
  EXPECT_EQ(G(cyan), B(cyan));
  EXPECT_GT(G(cyan), 200);
  // Saturation -255 greys out at the pixel's lightness.
  const uint32_t grey = hsb(Px(200, 40, 40, 255), 0, 0, -255 * 100.0f / 255, 0);
  EXPECT_EQ(R(grey), G(grey));
  EXPECT_EQ(G(grey), B(grey));
  EXPECT_EQ(R(grey), (200 + 40) >> 1);
  // Bright -255 is black, +255 the rebuild's top end 254.
  EXPECT_EQ(hsb(Px(200, 40, 90, 255), 0, 0, 0, -100.0f), Px(0, 0, 0, 255));
  EXPECT_EQ(hsb(Px(200, 40, 90, 255), 0, 0, 0, 100.0f), Px(254, 254, 254, 255));
  // +255 saturation is a factor of 6, limited to 256.
  EXPECT_EQ(FilterSoft_HsbConstants(0, 0, 100.0f, 0, nullptr, nullptr, nullptr).saturation, 1536);
  // A bright far outside the parameter range stays within the channels.
  EXPECT_EQ(hsb(Px(200, 40, 90, 255), 0, 0, 0, 100000.0f), Px(254, 254, 254, 255));
}

TEST_F(FilterSoft, LevelMapsThroughTheGammaTable) {
  int32_t t[256];
  FilterSoft_BuildGammaTable(1.0f, t);
  for (int i = 0; i < 256; i++) ASSERT_EQ(t[i], i);
  const auto level = [&](int c, int lo, int range, int outLo, int outRange) {
    return R(One(Px(c, c, c, 255), [&](const BaseImage* s, BaseImage* o) {
      FilterLoop_Level(s, o, t, lo, range, outLo, outRange, 0);
    }));
  };
  const struct {
    int c, lo, range, outLo, outRange, out;
  } cases[] = {
      {128, 0, 255, 0, 255, 127}, {255, 0, 255, 0, 255, 254}, {0, 0, 255, 0, 255, 0},
      {200, 0, 255, 0, 255, (200 * 255) >> 8}, {50, 100, 100, 0, 255, 0}, {250, 100, 100, 0, 255, 254},
      {150, 100, 100, 0, 255, (128 * 255) >> 8}, {77, 0, 255, 100, 0, 100},
      {10, 50, 0, 0, 255, 254},  // an empty input range counts every channel as above it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(level(c.c, c.lo, c.range, c.outLo, c.outRange), c.out);
  }
  // Gamma 2 lifts the middle: pow(128 / 255, 0.5) x 255.
  FilterSoft_BuildGammaTable(2.0f, t);
  EXPECT_EQ(t[128], int(std::pow(128.0f / 255.0f, 0.5f) * 255.0f));
  EXPECT_EQ(t[255], 255);
}

TEST_F(FilterSoft, GaussKernelAndCache) {
  EXPECT_EQ(FilterSoft_GaussWidth(0), 8);
  EXPECT_EQ(FilterSoft_GaussWidth(-5), 8);
  EXPECT_EQ(FilterSoft_GaussWidth(8), 8);
  EXPECT_EQ(FilterSoft_GaussWidth(9), 16);
  EXPECT_EQ(FilterSoft_GaussWidth(16), 16);
  EXPECT_EQ(FilterSoft_GaussWidth(17), 32);
  EXPECT_EQ(FilterSoft_GaussWidth(1000), 32);
  float last = -10000000.0f, w[16];
  int lastWidth = 0;
  int32_t fw[16];
  // Strength 1.0, width 8: the fixed weights add up to 65534.
  ASSERT_EQ(FilterSoft_GaussWeights(8, 1.0f, &last, &lastWidth, w), 1);
  FilterSoft_GaussFixed(8, w, fw);
  EXPECT_EQ(fw[0] + 2 * (fw[1] + fw[2] + fw[3]), 65534);
  // The same strength and width reuse the weights; another width recomputes them.
  EXPECT_EQ(FilterSoft_GaussWeights(8, 1.0f, &last, &lastWidth, w), 0);
  EXPECT_EQ(FilterSoft_GaussWeights(8, 1.0001f, &last, &lastWidth, w), 0);
  EXPECT_EQ(FilterSoft_GaussWeights(16, 1.0f, &last, &lastWidth, w), 1);
  // Strength 0.01: weights 1, 0, 0, ...
  ASSERT_EQ(FilterSoft_GaussWeights(8, 0.01f, &last, &lastWidth, w), 1);
  FilterSoft_GaussFixed(8, w, fw);
  EXPECT_EQ(fw[0], 65536);
  EXPECT_EQ(fw[1] + fw[2] + fw[3], 0);
}

// The blur by the direct formula, pixel by pixel, as a reference for the row-wise passes.
void ReferencePass(const Img& s, Img& o, int width, const int32_t* fw, bool vertical) {
  const int n = width / 2, w = s.image.width, h = s.image.height;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++) {
        const auto P = [&](int i) {
          const int xx = vertical ? x : std::min(std::max(i, 0), w - 1);
          const int yy = vertical ? std::min(std::max(i, 0), h - 1) : y;
          return int(s.px[size_t(yy) * w + xx] >> (8 * c) & 255);
        };
        const int at = vertical ? y : x;
        int S = 0;
        for (int k = 1; k < n; k++) S += fw[k] * (P(at - 2 * k + 1) + P(at - 2 * k) + P(at + 2 * k - 1) + P(at + 2 * k));
        const int r = (fw[0] * P(at) + (S >> 1)) >> 16;
        uint32_t& q = o.px[size_t(y) * w + x];
        q = (q & ~(255u << (8 * c))) | uint32_t(r) << (8 * c);
      }
}

TEST_F(FilterSoft, GaussPassesMatchTheDirectFormula) {
  float last = -10000000.0f, w[16];
  int lastWidth = 0;
  int32_t fw[16];
  const int top = FilterSoftVectorLevelSupported();
  // A flat 255 area at strength 1.0, width 8: 254 after one pass, 253 after both.
  FilterSoft_GaussWeights(8, 1.0f, &last, &lastWidth, w);
  FilterSoft_GaussFixed(8, w, fw);
  for (int level = 0; level <= top; level++) {
    SCOPED_TRACE(::testing::Message() << "vector level " << level);
    g_FilterSoftVectorLevel = level;
    Img flat(9, 7, 0xFFFFFFFF), mid(9, 7), out(9, 7), whole(9, 7);
    FilterLoop_GaussPass(&flat.image, &mid.image, 8, fw, 0);
    FilterLoop_GaussPass(&mid.image, &out.image, 8, fw, 1);
    EXPECT_EQ(mid.at(4, 3), 0xFEFEFEFEu);
    EXPECT_EQ(out.at(4, 3), 0xFDFDFDFDu);
    ASSERT_EQ(FilterLoop_Gauss(&flat.image, &whole.image, 8, fw), 0);
    EXPECT_EQ(whole.px, out.px);
  }
  // Random images of odd sizes, every width, both directions and the whole blur, one pixel
  // wide and high, at every vector level.
  uint32_t seed = 12345;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const struct {
    int w, h, width, strength;
  } cases[] = {{37, 5, 8, 100}, {5, 41, 16, 400}, {70, 3, 32, 1500}, {1, 9, 32, 900}, {9, 1, 16, 250}, {2, 2, 8, 50},
                 // Wide enough for the vectored rows and their tails (rows of whole and part
                 // steps of both vector sizes), and a narrow kernel whose centre weight is
                 // above 32767.
                 {600, 9, 16, 400}, {261, 70, 32, 1600}, {131, 37, 8, 30}, {67, 29, 32, 20}, {8, 8, 8, 100},
                 {16, 12, 8, 100}, {24, 3, 16, 400},
                 // Heights about the rows the blur keeps (the reach of 6, 14 and 30 rows each
                 // side, its rings of reach + 2 and 2 reach rows).
                 {45, 6, 8, 100}, {45, 7, 8, 100}, {45, 8, 8, 100}, {45, 13, 8, 100}, {33, 14, 16, 400},
                 {33, 15, 16, 400}, {33, 29, 16, 400}, {19, 30, 32, 1600}, {19, 31, 32, 1600}, {19, 61, 32, 1600},
                 // Widths about the whole blur's pieces of 512 row bytes on rows of 1024
                 // pixels or more, each made after the pair sums it reads (up to 2 n - 1
                 // pixels past it, in runs of 64 bytes): the last width without pieces and
                 // the first with them, and the last width of 7 pieces and the first of 8.
                 {1023, 3, 8, 100}, {1024, 3, 8, 100}, {1023, 2, 16, 400}, {1024, 2, 16, 400}, {1041, 3, 8, 100},
                 {1042, 3, 8, 100}, {1057, 3, 32, 1600}, {1058, 3, 32, 1600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " width " << c.width);
    FilterSoft_GaussWeights(c.width, c.strength / 100.0f, &last, &lastWidth, w);
    FilterSoft_GaussFixed(c.width, w, fw);
    Img s(c.w, c.h);
    for (uint32_t& p : s.px) p = next();
    Img wantH(c.w, c.h), wantV(c.w, c.h), wantBoth(c.w, c.h);
    ReferencePass(s, wantH, c.width, fw, false);
    ReferencePass(s, wantV, c.width, fw, true);
    ReferencePass(wantH, wantBoth, c.width, fw, true);
    for (int level = 0; level <= top; level++) {
      SCOPED_TRACE(::testing::Message() << "vector level " << level);
      g_FilterSoftVectorLevel = level;
      Img gotH(c.w, c.h), gotV(c.w, c.h), gotBoth(c.w, c.h);
      FilterLoop_GaussPass(&s.image, &gotH.image, c.width, fw, 0);
      FilterLoop_GaussPass(&s.image, &gotV.image, c.width, fw, 1);
      ASSERT_EQ(FilterLoop_Gauss(&s.image, &gotBoth.image, c.width, fw), 0);
      EXPECT_EQ(gotH.px, wantH.px) << "horizontal";
      EXPECT_EQ(gotV.px, wantV.px) << "vertical";
      EXPECT_EQ(gotBoth.px, wantBoth.px) << "both";
    }
  }
  g_FilterSoftVectorLevel = top;
  // Strength 0.01 reproduces the image exactly.
  FilterSoft_GaussWeights(16, 0.01f, &last, &lastWidth, w);
  FilterSoft_GaussFixed(16, w, fw);
  Img s(13, 11), a(13, 11), b(13, 11), both(13, 11);
  for (uint32_t& p : s.px) p = next();
  FilterLoop_GaussPass(&s.image, &a.image, 16, fw, 0);
  FilterLoop_GaussPass(&a.image, &b.image, 16, fw, 1);
  EXPECT_EQ(b.px, s.px);
  ASSERT_EQ(FilterLoop_Gauss(&s.image, &both.image, 16, fw), 0);
  EXPECT_EQ(both.px, s.px);
}

// Level 0 runs no vector form of the blur, level 1 only SSE2 forms, level 2 only AVX2 forms.
TEST_F(FilterSoft, GaussEachLevelKeepsToItsForms) {
  float last = -10000000.0f, w[16];
  int lastWidth = 0;
  int32_t fw[16];
  const int top = FilterSoftVectorLevelSupported();
  Img s(64, 16), o(64, 16);
  for (size_t i = 0; i < s.px.size(); i++) s.px[i] = uint32_t(i * 2654435761u);
  for (const int width : {8, 16, 32}) {
    FilterSoft_GaussWeights(width, 4.0f, &last, &lastWidth, w);
    FilterSoft_GaussFixed(width, w, fw);
    for (int level = 0; level <= top; level++) {
      SCOPED_TRACE(::testing::Message() << "width " << width << ", vector level " << level);
      g_FilterSoftVectorLevel = level;
      const uint64_t sse0 = g_FilterSoftVectorEntries[0].load(), avx0 = g_FilterSoftVectorEntries[1].load();
      ASSERT_EQ(FilterLoop_Gauss(&s.image, &o.image, width, fw), 0);
      FilterLoop_GaussPass(&s.image, &o.image, width, fw, 0);
      FilterLoop_GaussPass(&s.image, &o.image, width, fw, 1);
      const uint64_t sse = g_FilterSoftVectorEntries[0].load() - sse0, avx = g_FilterSoftVectorEntries[1].load() - avx0;
      EXPECT_EQ(sse > 0, level == 1) << sse;
      EXPECT_EQ(avx > 0, level == 2) << avx;
    }
  }
  g_FilterSoftVectorLevel = top;
}

TEST_F(FilterSoft, YuvTriplesAreExact) {
  const struct {
    int y, u, v, b, g, r;
  } cases[] = {
      {0, 128, 128, 0, 0, 0},       {255, 128, 128, 255, 255, 255}, {16, 128, 128, 16, 16, 16},
      {128, 64, 192, 14, 104, 217}, {255, 255, 255, 255, 120, 255}, {0, 0, 0, 0, 135, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << "," << c.u << "," << c.v);
    const FilterColor8 p = FilterSoft_YuvPixel(c.y, c.u, c.v);
    EXPECT_EQ(p.b, c.b);
    EXPECT_EQ(p.g, c.g);
    EXPECT_EQ(p.r, c.r);
    EXPECT_EQ(p.a, 255);
  }
}

TEST_F(FilterSoft, YuvLayoutsAndBlocks) {
  EXPECT_EQ(FilterSoft_YuvLayout(96, 64, 96, 64), kYuv444);
  EXPECT_EQ(FilterSoft_YuvLayout(96, 64, 48, 32), kYuv420);
  EXPECT_EQ(FilterSoft_YuvLayout(96, 64, 48, 64), kYuv422);
  EXPECT_EQ(FilterSoft_YuvLayout(96, 64, 96, 32), kYuv440);
  EXPECT_EQ(FilterSoft_YuvLayout(96, 64, 24, 64), kYuv411);
  EXPECT_EQ(FilterSoft_YuvLayout(96, 64, 24, 32), kYuvNone);
  EXPECT_EQ(FilterSoft_YuvLayout(97, 65, 48, 32), kYuv420);  // integer halves
  // 4:2:0 over a 5 x 3 output: two blocks per row, one row of blocks; the odd column and row
  // are not written.
  Img luma(5, 3), chroma(2, 1), out(5, 3, 0x12345678);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 5; x++) luma.at(x, y) = uint32_t(40 * x + 10 * y);
  chroma.at(0, 0) = 128 | 128 << 8;
  chroma.at(1, 0) = 64 | 192 << 8;
  FilterLoop_YuvToRgb(&luma.image, &chroma.image, &out.image, kYuv420, 0);
  const FilterColor8 p00 = FilterSoft_YuvPixel(0, 128, 128), p31 = FilterSoft_YuvPixel(130, 64, 192);
  EXPECT_EQ(out.at(0, 0), Px(p00.r, p00.g, p00.b, 255));
  EXPECT_EQ(out.at(3, 1), Px(p31.r, p31.g, p31.b, 255));
  EXPECT_EQ(out.at(4, 0), 0x12345678u);
  EXPECT_EQ(out.at(0, 2), 0x12345678u);
  // Alpha from the right half: the red value of the right-half pixel with its own chroma.
  Img wide(4, 1), wideChroma(4, 1), half(2, 1);
  wide.at(0, 0) = 50;
  wide.at(2, 0) = 128;
  wideChroma.at(0, 0) = 128 | 128 << 8;
  wideChroma.at(2, 0) = 128 | 192 << 8;
  FilterLoop_YuvToRgb(&wide.image, &wideChroma.image, &half.image, kYuv444, 1);
  EXPECT_EQ(A(half.at(0, 0)), 217);
  EXPECT_EQ(R(half.at(0, 0)), 50);
}

TEST_F(FilterSoft, BlendTargets) {
  const struct {
    int type, s, b, t;
  } cases[] = {
      {0, 10, 200, 200},  {3, 100, 150, 0},  {3, 150, 100, 50},  {4, 200, 100, 255}, {7, 0, 255, 255},
      {7, 1, 254, 255},   {8, 255, 0, 255},  {8, 255, 200, 255}, {8, 0, 0, 0},       {9, 30, 20, 20},
      {10, 30, 20, 30},   {2, 255, 255, 254}, {5, 0, 0, 1},      {13, 0, 0, 0},
      {11, 64, 255, int(float(std::pow(double(64.0f / 255.0f), 0.5)) * 255.0f)},
      {11, 200, 0, int(float(std::pow(double(200.0f / 255.0f), 2.0)) * 255.0f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " s " << c.s << " b " << c.b);
    EXPECT_EQ(FilterSoft_BlendTarget(c.type, c.s, c.b), c.t);
  }
}

TEST_F(FilterSoft, BlendPixels) {
  const auto blend = [](uint32_t s, uint32_t b, int type, int ratio, int pma) {
    Img si(1, 1, s), bi(1, 1, b), o(1, 1, 0xABABABAB);
    FilterLoop_BlendBasic(&si.image, &bi.image, &o.image, type, float(ratio) / 255.0f, pma);
    return o.px[0];
  };
  const struct {
    const char* what;
    uint32_t s, b;
    int type, ratio, pma;
    uint32_t out;
  } cases[] = {
      {"normal at ratio 0 keeps the source", Px(1, 2, 3, 4), Px(200, 200, 200, 255), 0, 0, 0, Px(1, 2, 3, 4)},
      {"normal over a clear blend keeps the source", Px(1, 2, 3, 4), Px(200, 200, 200, 0), 0, 255, 0, Px(1, 2, 3, 4)},
      {"normal at 255 stops one short upward", Px(0, 0, 0, 255), Px(255, 255, 255, 255), 0, 255, 0,
       Px(254, 254, 254, 255)},
      {"normal at 255 reaches downward", Px(255, 255, 255, 255), Px(0, 0, 0, 255), 0, 255, 0, Px(0, 0, 0, 255)},
      {"difference", Px(150, 100, 0, 255), Px(100, 150, 0, 255), 3, 255, 0, Px(50, 0, 0, 255)},
      {"alpha-channel normal onto clear", Px(0, 0, 0, 0), Px(10, 20, 30, 255), 14, 255, 0, Px(10, 20, 30, 255)},
      {"alpha-channel normal of two clear writes nothing", Px(5, 5, 5, 0), Px(7, 7, 7, 0), 14, 255, 0, 0xABABABAB},
      {"alpha-only multiply by a clear blend", Px(9, 8, 7, 255), Px(1, 1, 1, 0), 16, 255, 0, Px(9, 8, 7, 0)},
      {"premultiplied normal of opaque pixels", Px(0, 0, 0, 255), Px(255, 255, 255, 255), 17, 255, 1,
       Px(254, 254, 254, 255)},
      {"straight type with the premultiplied flag works as its twin", Px(0, 0, 0, 255), Px(255, 255, 255, 255), 0,
       255, 1, Px(254, 254, 254, 255)},
      {"alpha-channel add", Px(100, 100, 100, 255), Px(100, 100, 100, 255), 15, 255, 0, Px(200, 200, 200, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(blend(c.s, c.b, c.type, c.ratio, c.pma), c.out);
  }
}

TEST_F(FilterSoft, ChannelMixCopiesChosenChannels) {
  Img s(1, 1, Px(10, 20, 30, 40)), b(1, 1, Px(50, 60, 70, 80)), o(1, 1, 0xABABABAB);
  const int grey[4] = {7, 7, 7, 3};
  FilterLoop_BlendChannelMix(&s.image, &b.image, &o.image, grey);
  EXPECT_EQ(o.px[0], Px(80, 80, 80, 40));
  const int mixed[4] = {4, 1, 6, 9};  // selector 9 leaves alpha unwritten
  FilterLoop_BlendChannelMix(&s.image, &b.image, &o.image, mixed);
  EXPECT_EQ(o.px[0], Px(50, 20, 70, 40));
}

}  // namespace
