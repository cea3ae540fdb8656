// The graph filters on the device under Wine: one table of cases (filter, parameters,
// fixture), each run twice on the same fixture Graph, once through the software workers
// (reading the device Graph back) and once through the device's filter shaders, and the two
// results read back and compared within 2 per channel. The frame's own cases (in place, a
// rectangle at an offset, destinations that cannot be drawn to, larger than the source, with
// the result at several places, a source that is a rectangle of a larger sheet Graph) run
// the same way. Passes that cannot draw (a Graph gone, a select-mix shader that cannot be
// made) fail on either device and leave the pixels alone, as does a final copy into the
// destination that cannot be made.
// The back end is the one the library starts with: Direct3D 11, or Direct3D 9 when Wine's
// Direct3D 11 is switched off (the same program is registered for both). On Direct3D 9 a
// filter whose device half is not built yet runs in software there, and its cases skip.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "ZkBaseImage.h"
#include "ZkGraphFilter.h"
#include "ZkGraphFilterDevice.h"
#include "ZkGraphFilterSoft.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphicsShader.h"
#include "ZkGraphReadBack.h"

namespace {

// Power-of-two sizes: the Graph fills its texture, so the device's samples beyond the
// edges clamp where the software ones do.
constexpr int kW = 64, kH = 32;

uint32_t Px(int r, int g, int b, int a) {
  return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// Fixtures, each kW x kH.
// Opaque: smooth ramps, every channel used.
uint32_t Ramps(int x, int y) { return Px(x * 5 & 255, y * 7 & 255, (x * 3 + y * 2) & 255, 255); }
// Premultiplied-valid pixels with alpha 32-255 (no channel above alpha).
uint32_t Translucent(int x, int y) {
  const int a = 32 + (x * 7 + y * 3) % 224;
  return Px(a * (x % 8) / 7, a * (y % 6) / 5, a * ((x + y) % 5) / 4, a);
}
// Blocks of six colours whose brightness lies far from 128 (the threshold cases).
uint32_t Palette(int x, int y) {
  static const uint32_t colours[6] = {Px(0, 0, 0, 255),     Px(255, 255, 255, 255), Px(200, 50, 50, 255),
                                      Px(50, 200, 50, 200), Px(40, 40, 220, 255),   Px(250, 250, 0, 128)};
  return colours[(x / 8 + y / 8 * 3) % 6];
}

// A sprite: an opaque disc with a half-transparent rim on fully transparent pixels (alpha 0,
// the colour kept, black in the lower half).
uint32_t Sprite(int x, int y) {
  const int dx = x - 20, dy = y - 14, d = dx * dx + dy * dy;
  if (d < 100) return Px(x * 6 & 255, 200 - y * 5, 90, 255);
  if (d < 144) return Px(30, 160, 90, 128);
  return y < kH / 2 ? Px(x * 4 & 255, 70, y * 8 & 255, 0) : 0u;
}

using Fixture = uint32_t (*)(int, int);

struct FilterCase {
  const char* name;
  Fixture fixture;
  // Runs the filter from the source Graph into the destination Graph (or in place when
  // they are the same handle); `gradient` is a 256 x 1 gradient Graph.
  std::function<int(int source, int destination, int gradient)> run;
  bool inPlace;
  // Blends only: the blend type (the blend Graph is BlendPixel's fixture); -1 for filters.
  int blendType = -1;
  // YUV only: the size of the chroma Graph (ChromaPixel's fixture) passed as the third Graph.
  int chromaWidth = 0, chromaHeight = 0;
  // The size of the source and destination Graphs.
  int width = kW, height = kH;
  // A destination of its own size (0: the source's), and one that cannot be drawn to.
  int destWidth = 0, destHeight = 0;
  bool plainDestination = false;
  // The source is the fixture's rectangle inside a larger sheet Graph (a Graph made with
  // MakeSubRectGraph, as the parts of a divided picture are): its pixels lie at an offset in
  // a texture shared with other pixels.
  bool inSheet = false;
};

// The sheet of the sheet cases: twice the fixture's size, the fixture at (kSheetX, kSheetY),
// opaque ramps around it.
constexpr int kSheetX = 40, kSheetY = 24;

int ToGraph(int s, int d, int type, int a = 0, int b = 0, int c = 0, int e = 0, int f = 0, int g = 0, int h = 0,
            int i = 0) {
  return FilterGraphToGraph(s, d, type, a, b, c, e, f, g, h, i);
}

// A blend of the whole source with the blend Graph (drawn over the whole source) into the
// destination.
int BlendWhole(int source, int blendGraph, int destination, int ratio, int type, ...) {
  va_list args;
  va_start(args, type);
  const int r = RunGraphFilterOrBlend(1, source, blendGraph, destination, ratio, type, 0, 0, kW, kH, 0, 0, 0, 0, 0,
                                      args);
  va_end(args);
  return r;
}

std::vector<FilterCase> Cases() {
  const unsigned red = 0xFF2010u, blue = 0x1030F0u;
  return {
      {"Mono", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterMono, 0, 0); }, false},
      {"MonoTinted", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterMono, 120, -60); }, false},
      {"Invert", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterInvert); }, false},
      {"InvertPma", Translucent, [](int s, int d, int) { return ToGraph(s, d, 22); }, false},
      {"PremultiplyAlpha", Translucent, [](int s, int d, int) { return ToGraph(s, d, kFilterPremultipliedAlpha); },
       false},
      {"UndoPremultipliedAlpha", Translucent,
       [](int s, int d, int) { return ToGraph(s, d, kFilterInterpolatedAlpha); }, false},
      {"ClipLessKeep", Palette, [](int s, int d, int) { return ToGraph(s, d, kFilterBrightClip, 2, 128, 0); },
       false},
      {"ClipGreaterFill", Palette,
       [red](int s, int d, int) { return ToGraph(s, d, kFilterBrightClip, 5, 128, 1, int(red), 200); }, false},
      {"ClipLessFillPma", Palette,
       [blue](int s, int d, int) { return ToGraph(s, d, 19, 2, 128, 1, int(blue), 160); }, false},
      {"TwoColour", Palette,
       [red, blue](int s, int d, int) { return ToGraph(s, d, kFilterTwoColor, 128, int(red), 255, int(blue), 90); },
       false},
      {"TwoColourPma", Palette,
       [red, blue](int s, int d, int) { return ToGraph(s, d, 24, 128, int(red), 100, int(blue), 255); }, false},
      {"GradientMap", Ramps, [](int s, int d, int g) { return ToGraph(s, d, kFilterGradientMap, g, 0); }, false},
      {"GradientMapReversed", Ramps, [](int s, int d, int g) { return ToGraph(s, d, kFilterGradientMap, g, 1); },
       false},
      {"GradientMapPma", Translucent, [](int s, int d, int g) { return ToGraph(s, d, 25, g, 0); }, false},
      {"Replacement", Palette,
       [](int s, int d, int) { return ToGraph(s, d, kFilterReplacement, 200, 50, 50, 255, 10, 20, 30, 255); },
       false},
      {"ReplacementPma", Palette,
       [](int s, int d, int) { return ToGraph(s, d, 26, 255, 255, 255, 255, 0, 255, 0, 64); }, false},
      {"Level", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterLevel, 20, 230, 150, 10, 240); }, false},
      {"LevelDarkGamma", Palette, [](int s, int d, int) { return ToGraph(s, d, kFilterLevel, 0, 255, 40, 0, 255); },
       false},
      {"LevelPma", Translucent, [](int s, int d, int) { return ToGraph(s, d, 23, 30, 200, 100, 50, 200); }, false},
      {"BrightScale", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterBrightnessScale, 40, 200); }, false},
      {"BrightScalePma", Translucent, [](int s, int d, int) { return ToGraph(s, d, 20, 0, 128); }, false},
      {"BrightScalePmaNarrow", Translucent, [](int s, int d, int) { return ToGraph(s, d, 20, 60, 220); }, false},
      {"HueShift", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterHsb, 0, 70, 60, 40); }, false},
      {"HueShiftBack", Palette, [](int s, int d, int) { return ToGraph(s, d, kFilterHsb, 0, -150, -100, -90); },
       false},
      {"HueSet", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterHsb, 1, 200, 30, 0); }, false},
      {"HueSetPma", Translucent, [](int s, int d, int) { return ToGraph(s, d, 21, 1, 300, -50, 20); }, false},
      // A hue shift takes two passes on Direct3D 9: premultiplied, the half turn both ways
      // with full saturation, a hue mode other than 0 and 1 (a shift of 0 to 1 turn), and a
      // rectangle moved (the first pass writes where the second reads).
      {"HueShiftPma", Translucent, [](int s, int d, int) { return ToGraph(s, d, 21, 0, 120, 40, -30); }, false},
      {"HueShiftHalfTurn", Palette, [](int s, int d, int) { return ToGraph(s, d, kFilterHsb, 0, 180, 100, 25); },
       false},
      {"HueShiftHalfTurnBack", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterHsb, 0, -180, 100, -100); },
       false},
      {"HueShiftOtherMode", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterHsb, 2, 300, -20, 100); },
       false},
      {"HueShiftRectMoved", Ramps,
       [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 4, 6, 30, 20, 15, 9, kFilterHsb, 0, 70, 60, 40); },
       false},
      {"Gauss8", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterGauss, 8, 100); }, false},
      {"Gauss16", Translucent, [](int s, int d, int) { return ToGraph(s, d, kFilterGauss, 16, 400); }, false},
      {"Gauss32", Palette, [](int s, int d, int) { return ToGraph(s, d, kFilterGauss, 32, 2500); }, false},
      {"GaussInPlace", Palette, [](int s, int, int) { return FilterGraphInPlace(s, kFilterGauss, 16, 900); }, true},
      {"DownScale2", Ramps, [](int s, int d, int) { return ToGraph(s, d, kFilterDownScale, 2); }, false},
      {"DownScale4", Translucent, [](int s, int d, int) { return ToGraph(s, d, kFilterDownScale, 4); }, false},
      {"DownScale8InPlace", Palette, [](int s, int, int) { return FilterGraphInPlace(s, kFilterDownScale, 8); },
       true},
      // The frame: in place (the pass goes to a work Graph and is copied back), a rectangle
      // moved to another place, the back-to-back passes of one Graph.
      {"InvertInPlace", Ramps, [](int s, int, int) { return FilterGraphInPlace(s, kFilterInvert); }, true},
      {"InvertRectMoved", Ramps,
       [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 4, 6, 30, 20, 15, 9, kFilterInvert); }, false},
      // In place on a sprite with transparent pixels: the alpha stays as it was.
      {"MonoInPlaceSprite", Sprite, [](int s, int, int) { return FilterGraphInPlace(s, kFilterMono, 0, 0); }, true},
      {"MonoTintedInPlaceSprite", Sprite,
       [](int s, int, int) { return FilterGraphInPlace(s, kFilterMono, -90, 200); }, true},
      {"MonoRectInPlaceMoved", Ramps,
       [](int s, int, int) { return FilterGraphRectToGraph(s, s, 0, 0, 20, 16, 25, 14, kFilterMono, 0, 0); },
       true},
  };
}

// The shader-availability flag as the library set it at its start; the cases switch it
// and put it back.
int g_libraryShaders = 0;

// One library life for the whole program (a start takes seconds under Wine).
class LibraryLife : public ::testing::Environment {
 public:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    g_libraryShaders = g_GraphFilterGlobals.shaderAvailable;
  }
  void TearDown() override { EndLibrary(); }
};
const ::testing::Environment* const g_life = ::testing::AddGlobalTestEnvironment(new LibraryLife);

bool OnD3D9() { return g_GraphicsWinState.selector == 1; }
bool FilterShadersBuilt() { return g_GraphicsWinState.selector == 2 || OnD3D9(); }

// The back end's own work-Graph cache (integer colour, 32 bits on Direct3D 9).
int WorkTarget(int width, int height, int slot) {
  return OnD3D9() ? G_D3D_Filter_GetWorkTarget(0, 32, width, height, slot)
                  : G_D3D11_Filter_GetWorkTarget(0, width, height, slot);
}

// A Graph of w x h holding `px` (row after row), drawable or plain.
int MakeFrom(std::vector<uint32_t> px, int w, int h, bool drawable) {
  GraphSetupParams p;
  if (drawable) {
    InitGraphSetupParamsRenderTarget(&p, 32, 1);
  } else {
    InitGraphSetupParamsPlain(&p, 32, 1, 0);
  }
  const int handle = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  if (handle < 0) return -1;
  BaseImage image{};
  SetARGB8ColorFormat(&image.format);
  image.width = w;
  image.height = h;
  image.pitch = w * 4;
  image.pixels = px.data();
  const ZkIntRect whole = {0, 0, w, h};
  EXPECT_EQ(BltImageToGraphCore(&whole, 0, 0, handle, &image, nullptr, 0, 0, 0, 0), 0);
  return handle;
}

// The w x h pixels of `fill` (a marker colour for none), row after row.
std::vector<uint32_t> Pixels(Fixture fill, int w, int h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px[size_t(y) * w + x] = fill != nullptr ? fill(x, y) : Px(9, 8, 7, 6);
  return px;
}

// A Graph of w x h filled from `fill`, drawable or plain.
int Make(Fixture fill, int w, int h, bool drawable) { return MakeFrom(Pixels(fill, w, h), w, h, drawable); }
std::vector<uint32_t> Read(int handle) { return ReadGraphPixels(handle); }

// The pixels of a sheet of the sheet cases, with `inside` (w x h) at the sheet offset.
std::vector<uint32_t> SheetPixels(const std::vector<uint32_t>& inside, int w, int h) {
  const int sw = 2 * w, sh = 2 * h;
  std::vector<uint32_t> px(size_t(sw) * sh);
  for (int y = 0; y < sh; y++)
    for (int x = 0; x < sw; x++) px[size_t(y) * sw + x] = Px((255 - x * 3) & 255, (x * 2 + y * 5) & 255, 200, 255);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) px[size_t(y + kSheetY) * sw + x + kSheetX] = inside[size_t(y) * w + x];
  return px;
}

class GraphFilterDevice : public ::testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  }
  void TearDown() override { g_GraphFilterGlobals.shaderAvailable = g_libraryShaders; }

  static uint32_t GradientPixel(int x, int) { return Px(x, 255 - x, x / 2, 255 - x / 3); }
  // The chroma Graph of the YUV cases: U in blue, V in green.
  static uint32_t ChromaPixel(int x, int y) { return Px(0, 128 + (x * 9 - y * 5) % 100, 60 + (x * 4 + y * 7) % 140, 255); }
  // The blend Graph of the blend cases: premultiplied-valid, alpha 20-255.
  static uint32_t BlendPixel(int x, int y) {
    const int a = 20 + (x * 11 + y * 5) % 236;
    return Px(a * ((x + 2 * y) % 9) / 8, a * (x % 4) / 3, a * (y % 7) / 6, a);
  }

  // One run of the case on a fresh fixture; the destination's pixels afterwards (the whole
  // sheet's for a sheet case in place).
  std::vector<uint32_t> RunOnce(const FilterCase& c, int shaders) {
    if (c.inSheet && shaders == 0) {
      // The software workers cannot read a rectangle of a Graph at an offset in its texture:
      // their result is the fixture filtered as a Graph of its own, placed in the sheet.
      FilterCase alone = c;
      alone.inSheet = false;
      const std::vector<uint32_t> result = RunOnce(alone, 0);
      return c.inPlace ? SheetPixels(result, c.width, c.height) : result;
    }
    g_GraphFilterGlobals.shaderAvailable = shaders;
    const int sheet = c.inSheet ? MakeFrom(SheetPixels(Pixels(c.fixture, c.width, c.height), c.width, c.height),
                                           2 * c.width, 2 * c.height, false)
                                : -1;
    const int source = c.inSheet ? MakeSubRectGraph(kSheetX, kSheetY, c.width, c.height, sheet)
                                 : Make(c.fixture, c.width, c.height, false);
    const int destination =
        c.inPlace ? source
                  : Make(nullptr, c.destWidth > 0 ? c.destWidth : c.width, c.destHeight > 0 ? c.destHeight : c.height,
                         !c.plainDestination);
    const int gradient = c.blendType >= 0      ? Make(BlendPixel, kW, kH, false)
                         : c.chromaWidth > 0 ? Make(ChromaPixel, c.chromaWidth, c.chromaHeight, false)
                                             : Make(GradientPixel, 256, 1, false);
    EXPECT_GE(source, 0);
    EXPECT_GE(destination, 0);
    EXPECT_GE(gradient, 0);
    const int drawsBefore = g_GraphicsState.drawCallsThisFrame;
    EXPECT_EQ(c.run(source, destination, gradient), 0);
    deviceDraws = g_GraphicsState.drawCallsThisFrame - drawsBefore;
    std::vector<uint32_t> px = Read(c.inSheet && c.inPlace ? sheet : destination);
    ReleaseGraph(gradient);
    if (destination != source) ReleaseGraph(destination);
    ReleaseGraph(source);
    if (c.inSheet) ReleaseGraph(sheet);
    g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
    return px;
  }

  // The draws of the last run (none when it ran in software).
  int deviceDraws = 0;
};

TEST_P(GraphFilterDevice, MatchesTheSoftwareResult) {
  const FilterCase& c = GetParam();
  const std::vector<uint32_t> software = RunOnce(c, 0);
  const std::vector<uint32_t> device = RunOnce(c, 1);
  if (OnD3D9() && deviceDraws == 0) GTEST_SKIP() << "runs in software on Direct3D 9";
  EXPECT_GT(deviceDraws, 0);
  ASSERT_EQ(software.size(), device.size());
  int worst = 0, worstAt = 0;
  for (size_t i = 0; i < software.size(); i++) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = std::abs(int(software[i] >> shift & 255) - int(device[i] >> shift & 255));
      if (d > worst) {
        worst = d;
        worstAt = int(i);
      }
    }
  }
  const int dw = c.destWidth > 0 && !c.inPlace ? c.destWidth : c.inSheet && c.inPlace ? 2 * c.width : c.width;
  EXPECT_LE(worst, 2) << "pixel (" << worstAt % dw << ", " << worstAt / dw << "): software " << std::hex
                      << software[size_t(worstAt)] << ", device " << device[size_t(worstAt)];
}

// Every basic blend type, straight and premultiplied, at two ratios.
std::vector<FilterCase> BlendCases() {
  static const char* const names[17] = {"Normal", "", "Multiple", "Difference", "Add", "Screen",
                                        "Overlay", "Dodge", "Burn", "Darken", "Lighten", "SoftLight",
                                        "HardLight", "Exclusion", "NormalAlphaCh", "AddAlphaCh", "MultipleAOnly"};
  static std::vector<std::string> labels;
  std::vector<FilterCase> cases;
  for (int type = 0; type <= kBlendTypeMax; type++) {
    if (type == kBlendRGBAMix || type == kBlendRGBAMix_PMA) continue;
    const bool pma = type >= 17;
    for (int ratio : {255, 100}) {
      labels.push_back(std::string(names[pma ? type - 17 : type]) + (pma ? "Pma" : "") + "Ratio" +
                       std::to_string(ratio));
      FilterCase c;
      c.name = labels.back().c_str();
      c.fixture = pma ? Translucent : Ramps;
      c.run = [type, ratio](int s, int d, int blend) { return BlendWhole(s, blend, d, ratio, type); };
      c.inPlace = false;
      c.blendType = type;
      cases.push_back(c);
    }
  }
  // The select-mix: selectors 0-3 the source's R, G, B, A, 4-7 the blend Graph's.
  struct Mix {
    const char* name;
    int r, g, b, a, type;
  };
  static const Mix mixes[] = {{"MixSwapRedBlue", 2, 1, 0, 3, kBlendRGBAMix},
                              {"MixAllFromBlend", 5, 4, 7, 6, kBlendRGBAMix},
                              {"MixBlendAlpha", 0, 1, 2, 7, kBlendRGBAMix},
                              {"MixGreyFromBlend", 4, 4, 4, 3, kBlendRGBAMix},
                              {"MixScatteredPma", 1, 6, 3, 0, kBlendRGBAMix_PMA},
                              {"MixGreenGreyBlendRed", 1, 1, 1, 4, kBlendRGBAMix},
                              {"MixBlendBlueGreySourceAlphaPma", 6, 6, 6, 3, kBlendRGBAMix_PMA},
                              {"MixColourKeptBlendGreen", 0, 1, 2, 5, kBlendRGBAMix},
                              {"MixBlendColourSourceBlue", 4, 5, 6, 2, kBlendRGBAMix}};
  for (const Mix& m : mixes) {
    labels.push_back(m.name);
    FilterCase c;
    c.fixture = m.type == kBlendRGBAMix_PMA ? Translucent : Ramps;
    c.run = [m](int s, int d, int blend) { return BlendWhole(s, blend, d, 255, m.type, m.r, m.g, m.b, m.a); };
    c.inPlace = false;
    c.blendType = m.type;
    cases.push_back(c);
  }
  // The labels must not move once names point into them.
  for (size_t i = 0; i < cases.size(); i++) cases[i].name = labels[labels.size() - cases.size() + i].c_str();
  return cases;
}

// YUV to RGB with a chroma Graph of each layout, and with the alpha plane in the right
// halves.
std::vector<FilterCase> YuvCases() {
  auto yuv = [](const char* name, int cw, int ch) {
    FilterCase c;
    c.name = name;
    c.fixture = Ramps;
    c.run = [](int s, int d, int chroma) { return FilterGraphToGraph(s, d, kFilterY2uv1ToRgb, chroma); };
    c.inPlace = false;
    c.chromaWidth = cw;
    c.chromaHeight = ch;
    return c;
  };
  std::vector<FilterCase> cases = {yuv("Yuv444", kW, kH), yuv("Yuv420", kW / 2, kH / 2), yuv("Yuv422", kW / 2, kH),
                                   yuv("Yuv411", kW / 4, kH)};
  FilterCase alpha = yuv("Yuv420AlphaRight", kW / 2, kH / 2);
  alpha.run = [](int s, int d, int chroma) {
    return FilterGraphRectToGraph(s, d, 0, 0, kW / 2, kH, 0, 0, kFilterY2uv1ToRgb_RRA, chroma);
  };
  cases.push_back(alpha);
  return cases;
}

// A case of the given fixture and run; the other fields as they start.
FilterCase MakeCase(const char* name, Fixture fixture, std::function<int(int, int, int)> run, bool inPlace) {
  FilterCase c;
  c.name = name;
  c.fixture = fixture;
  c.run = std::move(run);
  c.inPlace = inPlace;
  return c;
}

// Blurs of Graphs whose size is not a power of two and of rectangles inside a Graph: the
// samples beyond the rectangle's edges repeat its edge pixels, as in the software form,
// whatever the texture holds around it.
std::vector<FilterCase> EdgeCases() {
  auto sized = [](const char* name, Fixture fixture, int w, int h, std::function<int(int, int, int)> run,
                  bool inPlace) {
    FilterCase c = MakeCase(name, fixture, std::move(run), inPlace);
    c.width = w;
    c.height = h;
    return c;
  };
  return {
      sized("Gauss8Odd", Ramps, 40, 24, [](int s, int d, int) { return ToGraph(s, d, kFilterGauss, 8, 300); }, false),
      sized("Gauss32OddInPlace", Palette, 40, 24,
            [](int s, int, int) { return FilterGraphInPlace(s, kFilterGauss, 32, 1500); }, true),
      sized("Gauss16Tall", Translucent, 24, 40, [](int s, int d, int) { return ToGraph(s, d, kFilterGauss, 16, 600); },
            false),
      sized("Gauss16Rect", Palette, kW, kH,
            [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 8, 4, 40, 28, 8, 4, kFilterGauss, 16, 800); },
            false),
      sized("Gauss8RectMoved", Ramps, kW, kH,
            [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 20, 10, 50, 30, 3, 1, kFilterGauss, 8, 400); },
            false),
  };
}

// Destinations that cannot be drawn to (the passes go through a work Graph and are copied
// back), larger than the source, with the result at several places: beyond the source's own
// texture size to the right, below, and both; one- and two-pass filters, a down-scale.
std::vector<FilterCase> PlainDestinationCases() {
  auto into = [](const char* name, Fixture fixture, std::function<int(int, int, int)> run) {
    FilterCase c = MakeCase(name, fixture, std::move(run), false);
    c.width = 32;
    c.height = 32;
    c.destWidth = 256;
    c.destHeight = 128;
    c.plainDestination = true;
    return c;
  };
  const auto rect = [](int x, int y, int type) {
    return [x, y, type](int s, int d, int) { return FilterGraphRectToGraph(s, d, 0, 0, 32, 32, x, y, type); };
  };
  return {
      into("InvertIntoPlainAtTheCorner", Ramps, rect(0, 0, kFilterInvert)),
      into("InvertIntoPlainRight", Ramps, rect(16, 0, kFilterInvert)),
      into("InvertIntoPlainBelow", Ramps, rect(0, 40, kFilterInvert)),
      into("InvertIntoPlainRightAndBelow", Ramps, rect(100, 40, kFilterInvert)),
      into("InvertIntoPlainAtTheFarCorner", Translucent, rect(224, 96, kFilterInvert)),
      into("MonoIntoPlainMoved", Palette,
           [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 0, 0, 32, 32, 70, 20, kFilterMono, 0, 0); }),
      into("Gauss16IntoPlainMoved", Ramps,
           [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 0, 0, 32, 32, 100, 40, kFilterGauss, 16, 400); }),
      into("HueShiftIntoPlainMoved", Ramps,
           [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 0, 0, 32, 32, 130, 70, kFilterHsb, 0, 70, 60, 40); }),
      into("DownScale2IntoPlainMoved", Palette,
           [](int s, int d, int) { return FilterGraphRectToGraph(s, d, 0, 0, 32, 32, 200, 90, kFilterDownScale, 2); }),
  };
}

// Sources that are a rectangle of a larger sheet Graph (as the parts of a divided picture
// are): a sprite with transparent pixels filtered in place keeps its alpha, and the sheet
// around it keeps its pixels; one- and two-pass filters, and from a part into a drawable
// destination.
std::vector<FilterCase> SheetCases() {
  auto part = [](const char* name, Fixture fixture, std::function<int(int, int, int)> run, bool inPlace) {
    FilterCase c = MakeCase(name, fixture, std::move(run), inPlace);
    c.inSheet = true;
    return c;
  };
  return {
      part("MonoInPlaceSpriteInSheet", Sprite, [](int s, int, int) { return FilterGraphInPlace(s, kFilterMono, 0, 0); },
           true),
      part("MonoTintedInPlaceSpriteInSheet", Sprite,
           [](int s, int, int) { return FilterGraphInPlace(s, kFilterMono, -90, 200); }, true),
      part("InvertInPlaceTranslucentInSheet", Translucent,
           [](int s, int, int) { return FilterGraphInPlace(s, kFilterInvert); }, true),
      part("GaussInPlaceSpriteInSheet", Sprite,
           [](int s, int, int) { return FilterGraphInPlace(s, kFilterGauss, 16, 500); }, true),
      part("HueShiftInPlaceSpriteInSheet", Sprite,
           [](int s, int, int) { return FilterGraphInPlace(s, kFilterHsb, 0, 70, 60, 40); }, true),
      part("MonoFromSheetIntoDrawable", Sprite, [](int s, int d, int) { return ToGraph(s, d, kFilterMono, 30, 0); },
           false),
  };
}

INSTANTIATE_TEST_SUITE_P(Sheet, GraphFilterDevice, ::testing::ValuesIn(SheetCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(PlainDestination, GraphFilterDevice, ::testing::ValuesIn(PlainDestinationCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Edges, GraphFilterDevice, ::testing::ValuesIn(EdgeCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Yuv, GraphFilterDevice, ::testing::ValuesIn(YuvCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Blends, GraphFilterDevice, ::testing::ValuesIn(BlendCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Filters, GraphFilterDevice, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// The filters without a software form (the scalings, and YUV to RGB with the chroma in the
// source's own pixels) against a reference computed here: one table of cases, each run on
// the device and read back; the pixels around the result keep what they held.
struct ReferenceCase {
  const char* name;
  Fixture fixture;
  int sourceWidth, sourceHeight;
  int destWidth, destHeight;  // 0 x 0: in place
  int type;
  int x1, y1, x2, y2, destX, destY;
  int newWidth, newHeight;  // the scalings' result
};

// Cubic convolution (a = -0.5) and Lanczos-3 weights.
double ScaleWeight(int type, double x) {
  x = std::fabs(x);
  if (type == kFilterBicubic) {
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
  }
  if (x < 1e-5) return 1.0;
  if (x >= 3.0) return 0.0;
  const double pi = 3.14159265358979;
  return 3.0 * std::sin(pi * x) * std::sin(pi * x / 3.0) / (pi * pi * x * x);
}

// The expected destination: `before` with the case's result drawn over it.
std::vector<uint32_t> Expected(const ReferenceCase& c, const std::vector<uint32_t>& source,
                               const std::vector<uint32_t>& before) {
  const bool inPlace = c.destWidth == 0;
  const int dw = inPlace ? c.sourceWidth : c.destWidth, dh = inPlace ? c.sourceHeight : c.destHeight;
  std::vector<uint32_t> out = before;
  const auto at = [&](int x, int y) { return source[size_t(y) * c.sourceWidth + x]; };
  if (c.type == kFilterBicubic || c.type == kFilterLanczos3) {
    const int taps = c.type == kFilterBicubic ? 4 : 6, back = taps / 2 - 1;
    const double w = c.x2 - c.x1, h = c.y2 - c.y1;
    for (int j = 0; j < c.newHeight && c.destY + j < dh; j++) {
      const double py = c.y1 + (j + 0.5) * h / c.newHeight - 0.5;
      const int fy = int(std::floor(py));
      for (int i = 0; i < c.newWidth && c.destX + i < dw; i++) {
        const double px = c.x1 + (i + 0.5) * w / c.newWidth - 0.5;
        const int fx = int(std::floor(px));
        double sum[4] = {0, 0, 0, 0}, sumX = 0, sumY = 0;
        for (int k = 0; k < taps; k++) {
          sumX += ScaleWeight(c.type, px - fx - (k - back));
          sumY += ScaleWeight(c.type, py - fy - (k - back));
        }
        for (int ky = 0; ky < taps; ky++) {
          const int ty = std::min(std::max(fy + ky - back, c.y1), c.y2 - 1);
          const double wy = ScaleWeight(c.type, py - fy - (ky - back));
          for (int kx = 0; kx < taps; kx++) {
            const int tx = std::min(std::max(fx + kx - back, c.x1), c.x2 - 1);
            const double weight = wy * ScaleWeight(c.type, px - fx - (kx - back));
            for (int ch = 0; ch < 4; ch++) sum[ch] += weight * double(at(tx, ty) >> (8 * ch) & 255);
          }
        }
        uint32_t p = 0;
        for (int ch = 0; ch < 4; ch++) {
          const double v = std::floor(sum[ch] / (sumX * sumY) + 0.5);
          p |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * ch);
        }
        out[size_t(c.destY + j) * dw + c.destX + i] = p;
      }
    }
    return out;
  }
  // YUV with the chroma in each pixel: Y blue, U green, V red; the alpha form takes its
  // alpha from the pixel half the source's width to the right (the red of its conversion).
  for (int y = c.y1; y < c.y2; y++) {
    for (int x = c.x1; x < c.x2; x++) {
      const uint32_t p = at(x, y);
      const FilterColor8 rgb = FilterSoft_YuvPixel(int(p & 255), int(p >> 8 & 255), int(p >> 16 & 255));
      int a = 255;
      if (c.type == kFilterY2uv2ToRgb_RRA) {
        const uint32_t r = at(x + c.sourceWidth / 2, y);
        a = FilterSoft_YuvPixel(int(r & 255), int(r >> 8 & 255), int(r >> 16 & 255)).r;
      }
      out[size_t(c.destY + y - c.y1) * dw + c.destX + x - c.x1] = Px(rgb.r, rgb.g, rgb.b, a);
    }
  }
  return out;
}

// A table of cases that needs the device's filter shaders; the shader flag is put back after
// each case.
template <typename Case>
class FilterShaderCases : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  }
  void TearDown() override { g_GraphFilterGlobals.shaderAvailable = g_libraryShaders; }
};

class GraphFilterReference : public FilterShaderCases<ReferenceCase> {};

TEST_P(GraphFilterReference, DrawsTheReferenceResult) {
  const ReferenceCase& c = GetParam();
  const bool inPlace = c.destWidth == 0;
  const int source = Make(c.fixture, c.sourceWidth, c.sourceHeight, false);
  const int destination = inPlace ? source : Make(nullptr, c.destWidth, c.destHeight, true);
  ASSERT_GE(source, 0);
  ASSERT_GE(destination, 0);
  const std::vector<uint32_t> sourcePixels = Read(source), before = Read(destination);
  g_GraphFilterGlobals.shaderAvailable = 1;
  EXPECT_EQ(FilterGraphRectToGraph(source, destination, c.x1, c.y1, c.x2, c.y2, c.destX, c.destY, c.type,
                                   c.newWidth, c.newHeight),
            0);
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
  const std::vector<uint32_t> device = Read(destination), expected = Expected(c, sourcePixels, before);
  ASSERT_EQ(device.size(), expected.size());
  const int dw = inPlace ? c.sourceWidth : c.destWidth;
  int worst = 0, worstAt = 0;
  for (size_t i = 0; i < device.size(); i++) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = std::abs(int(expected[i] >> shift & 255) - int(device[i] >> shift & 255));
      if (d > worst) {
        worst = d;
        worstAt = int(i);
      }
    }
  }
  EXPECT_LE(worst, 2) << "pixel (" << worstAt % dw << ", " << worstAt / dw << "): expected " << std::hex
                      << expected[size_t(worstAt)] << ", device " << device[size_t(worstAt)];
  if (!inPlace) ReleaseGraph(destination);
  ReleaseGraph(source);
}

// Hard-edged 3 x 3 blocks of two colours far apart in every channel: scaled up, the kernels
// overshoot beyond 0-255 next to each edge, so a pass that kept its rows' result in bytes
// would lose what the column pass needs.
uint32_t Checks(int x, int y) { return (x / 3 + y / 3) % 2 != 0 ? Px(255, 10, 250, 255) : Px(5, 240, 0, 40); }

// Y in blue, U in green, V in red, over the whole range.
uint32_t YuvPixels(int x, int y) { return Px((x * 9 + y * 4) & 255, (x * 5 + 60 + y * 11) & 255, (x * 3 + y * 13) & 255, 255); }

const ReferenceCase kReferenceCases[] = {
    {"BicubicDoubled", Ramps, 32, 16, 96, 48, kFilterBicubic, 0, 0, 32, 16, 0, 0, 64, 32},
    {"BicubicShrunkMoved", Palette, 64, 32, 96, 48, kFilterBicubic, 0, 0, 64, 32, 10, 6, 40, 20},
    {"BicubicOddSource", Translucent, 40, 24, 96, 48, kFilterBicubic, 0, 0, 40, 24, 3, 2, 60, 36},
    {"BicubicInPlaceShrunk", Ramps, 64, 32, 0, 0, kFilterBicubic, 0, 0, 64, 32, 20, 10, 30, 14},
    {"Lanczos3RectGrown", Palette, 64, 32, 96, 48, kFilterLanczos3, 4, 2, 36, 26, 5, 9, 50, 30},
    {"Lanczos3Identity", Ramps, 64, 32, 64, 32, kFilterLanczos3, 0, 0, 64, 32, 0, 0, 64, 32},
    {"Lanczos3ClippedAtTheEdge", Translucent, 32, 16, 96, 48, kFilterLanczos3, 0, 0, 32, 16, 40, 20, 80, 40},
    {"BicubicOvershootAtEdges", Checks, 24, 12, 96, 48, kFilterBicubic, 0, 0, 24, 12, 0, 0, 60, 30},
    {"Lanczos3OvershootAtEdges", Checks, 24, 12, 96, 48, kFilterLanczos3, 0, 0, 24, 12, 2, 1, 84, 42},
    // Results far larger than the destination: only the part inside it is drawn.
    {"BicubicFarWiderThanTheDestination", Ramps, 64, 32, 96, 48, kFilterBicubic, 0, 0, 64, 32, 30, 4, 4000, 40},
    {"Lanczos3InPlaceFarLarger", Palette, 64, 32, 0, 0, kFilterLanczos3, 8, 4, 40, 28, 20, 10, 700, 300},
    {"YuvOwnChroma", YuvPixels, 64, 32, 64, 32, kFilterY2uv2ToRgb, 0, 0, 64, 32, 0, 0, 0, 0},
    {"YuvOwnChromaRectMoved", YuvPixels, 64, 32, 64, 32, kFilterY2uv2ToRgb, 6, 3, 40, 20, 12, 9, 0, 0},
    {"YuvOwnChromaAlphaRight", YuvPixels, 64, 32, 64, 32, kFilterY2uv2ToRgb_RRA, 0, 0, 32, 32, 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(NoSoftwareForm, GraphFilterReference, ::testing::ValuesIn(kReferenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                           return std::string(info.param.name);
                         });

// Without filter shaders the scalings draw nothing and fail.
TEST(GraphFilterScaling, WithoutShadersDrawsNothing) {
  const int source = Make(Ramps, 32, 16, false), destination = Make(nullptr, 64, 32, true);
  const std::vector<uint32_t> before = Read(destination);
  g_GraphFilterGlobals.shaderAvailable = 0;
  EXPECT_EQ(FilterGraphToGraph(source, destination, kFilterBicubic, 64, 32), -1);
  EXPECT_EQ(FilterGraphToGraph(source, destination, kFilterLanczos3, 64, 32), -1);
  EXPECT_EQ(Read(destination), before);
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
  ReleaseGraph(destination);
  ReleaseGraph(source);
}

// A result size of zero or less is refused on the device: nothing is drawn and the call fails.
TEST(GraphFilterScaling, EmptyResultSizeDrawsNothing) {
  if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  const int source = Make(Ramps, 32, 16, false), destination = Make(nullptr, 64, 32, true);
  const std::vector<uint32_t> before = Read(destination);
  const int sizes[][2] = {{0, 32}, {64, 0}, {-5, 20}, {-1, -1}};
  for (int type : {kFilterBicubic, kFilterLanczos3}) {
    for (const auto& size : sizes) {
      EXPECT_EQ(FilterGraphToGraph(source, destination, type, size[0], size[1]), -1) << type << " " << size[0];
      EXPECT_EQ(Read(destination), before) << type << " " << size[0] << " x " << size[1];
    }
  }
  ReleaseGraph(destination);
  ReleaseGraph(source);
}

// The library starts the device with its filter shaders on, so the public calls run on the
// device: a scaling (Direct3D 11) or YUV to RGB with the chroma in the source's pixels
// (Direct3D 9), which only the device can draw, changes the destination.
TEST(GraphFilterScaling, PublicCallsUseTheDeviceFromTheStart) {
  if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  EXPECT_EQ(g_libraryShaders, 1);
  const int source = Make(Ramps, 32, 16, false), destination = Make(nullptr, 64, 32, true);
  const std::vector<uint32_t> before = Read(destination);
  if (OnD3D9()) {
    EXPECT_EQ(FilterGraphToGraph(source, destination, kFilterY2uv2ToRgb), 0);
  } else {
    EXPECT_EQ(FilterGraphToGraph(source, destination, kFilterLanczos3, 64, 32), 0);
  }
  EXPECT_NE(Read(destination), before);
  ReleaseGraph(destination);
  ReleaseGraph(source);
}

// A pass whose draw cannot happen fails, on either device, and the destination keeps its
// pixels: the filter's shader exists (a first run through the public calls made it), but the
// pass is handed a source or blend Graph that is gone.
struct FailedPassCase {
  const char* name;
  int type;
  bool blend;  // a blend: the blend Graph is gone; a filter: the source
  // Makes the pass's shader through the public calls.
  std::function<int(int source, int blend, int destination)> prepare;
  // The pass, through the device's half.
  std::function<int(GraphFilterJob*)> pass;
};

const float kFill[4] = {1.0f, 0.0f, 0.5f, 1.0f};
const FailedPassCase kFailedPassCases[] = {
    {"Mono", kFilterMono, false, [](int s, int, int d) { return ToGraph(s, d, kFilterMono, 0, 0); },
     [](GraphFilterJob* j) { return FilterDispatch_Mono(j, 0.0f, 0.0f); }},
    {"Invert", kFilterInvert, false, [](int s, int, int d) { return ToGraph(s, d, kFilterInvert); },
     [](GraphFilterJob* j) { return FilterDispatch_Invert(j, 0); }},
    {"ClipGreaterFill", kFilterBrightClip, false,
     [](int s, int, int d) { return ToGraph(s, d, kFilterBrightClip, 5, 128, 1, 0xFF2010, 200); },
     [](GraphFilterJob* j) { return FilterDispatch_BrightClip(j, 5, 0.5f, 1, kFill, 0); }},
    {"Replacement", kFilterReplacement, false,
     [](int s, int, int d) { return ToGraph(s, d, kFilterReplacement, 200, 50, 50, 255, 10, 20, 30, 255); },
     [](GraphFilterJob* j) { return FilterDispatch_Replacement(j, 0xFFC83232u, 0xFF0A141Eu, 0); }},
    {"PremultiplyAlpha", kFilterPremultipliedAlpha, false,
     [](int s, int, int d) { return ToGraph(s, d, kFilterPremultipliedAlpha); },
     [](GraphFilterJob* j) { return FilterDispatch_PremultipliedAlpha(j); }},
    {"BlendNormal", kBlendNormal, true, [](int s, int b, int d) { return BlendWhole(s, b, d, 255, kBlendNormal); },
     [](GraphFilterJob* j) { return FilterDispatch_BlendBasic(j); }},
    {"MixColourKeptBlendGreen", kBlendRGBAMix, true,
     [](int s, int b, int d) { return BlendWhole(s, b, d, 255, kBlendRGBAMix, 0, 1, 2, 5); },
     [](GraphFilterJob* j) { return FilterDispatch_BlendChannelMix(j, 0, 1, 2, 5, 0); }},
    {"MixScattered", kBlendRGBAMix, true,
     [](int s, int b, int d) { return BlendWhole(s, b, d, 255, kBlendRGBAMix, 1, 6, 3, 0); },
     [](GraphFilterJob* j) { return FilterDispatch_BlendChannelMix(j, 1, 6, 3, 0, 0); }},
};

class GraphFilterFailedPass : public FilterShaderCases<FailedPassCase> {};

// A source, a blend Graph and a drawable destination, each kW x kH, released at the end.
struct SourceBlendDestination {
  const int source = Make(Ramps, kW, kH, false), blend = Make(Translucent, kW, kH, false);
  const int destination = Make(nullptr, kW, kH, true);
  bool Made() const { return source >= 0 && blend >= 0 && destination >= 0; }
  ~SourceBlendDestination() {
    ReleaseGraph(destination);
    ReleaseGraph(blend);
    ReleaseGraph(source);
  }
};

TEST_P(GraphFilterFailedPass, FailsAndDrawsNothing) {
  const FailedPassCase& c = GetParam();
  g_GraphFilterGlobals.shaderAvailable = 1;
  const SourceBlendDestination graphs;
  ASSERT_TRUE(graphs.Made());
  const int source = graphs.source, blend = graphs.blend, destination = graphs.destination;
  ASSERT_EQ(c.prepare(source, blend, destination), 0);
  ASSERT_EQ(FillGraphRect(destination, 0, 0, kW, kH, 9, 8, 7, 6), 0);
  const std::vector<uint32_t> before = Read(destination);
  // The Graph the pass is handed is gone.
  const int gone = Make(Ramps, kW, kH, false);
  ASSERT_GE(gone, 0);
  ReleaseGraph(gone);
  GraphFilterJob job;
  std::memset(&job, 0, sizeof job);
  job.type = c.type;
  job.blendFlag = c.blend ? 1 : 0;
  job.source = c.blend ? source : gone;
  job.blendGraph = c.blend ? gone : -1;
  job.target = destination;
  job.blendRatio = 1.0f;
  job.x2 = kW;
  job.y2 = kH;
  job.scale = 1;
  GraphFilterParams params;
  std::memset(&params, 0, sizeof params);
  ASSERT_EQ(FilterDispatch_BltBegin(&job, &params), 0);
  const int result = c.pass(&job);
  FilterDispatch_BltEnd();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Read(destination), before);
}

INSTANTIATE_TEST_SUITE_P(GoneGraph, GraphFilterFailedPass, ::testing::ValuesIn(kFailedPassCases),
                         [](const ::testing::TestParamInfo<FailedPassCase>& info) {
                           return std::string(info.param.name);
                         });

// A select-mix whose precompiled shader cannot be made fails and draws nothing, on either
// device: the device's table of precompiled shaders is taken away for the run.
TEST(GraphFilterMix, MissingPrecompiledShaderFailsAndDrawsNothing) {
  if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  g_GraphFilterGlobals.shaderAvailable = 1;
  const SourceBlendDestination graphs;
  ASSERT_TRUE(graphs.Made());
  const int source = graphs.source, blend = graphs.blend, destination = graphs.destination;
  const std::vector<uint32_t> before = Read(destination);
  // Red and blue exchanged, from the source alone (2, 1, 0, 3): table entry 294; and the
  // same from the blend Graph (6, 5, 4, 7).
  const int index = 2 * 128 + 1 * 32 + 0 * 8 + 3 * 2;
  int32_t& slot = g_GraphFilterGlobals.shaderHandles[121 + index];
  if (slot >= 0 && LookupShaderRecord(slot, 0) != nullptr) DeleteShader(slot);
  ASSERT_LT(slot, 0);
  int32_t* packUnpacked = OnD3D9() ? nullptr : &g_D3D11BackEnd.packs[D3D11_PACK_CHANNEL_MIX].unpacked;
  const int32_t kept = packUnpacked != nullptr ? *packUnpacked : 0;
  if (OnD3D9()) {
    G_D3D_FreeShaderCode();
  } else {
    *packUnpacked = 0;
  }
  EXPECT_EQ(BlendWhole(source, blend, destination, 255, kBlendRGBAMix, 2, 1, 0, 3), -1);
  EXPECT_EQ(BlendWhole(source, blend, destination, 255, kBlendRGBAMix, 6, 5, 4, 7), -1);
  if (OnD3D9()) {
    ASSERT_EQ(G_D3D_UnpackShaderCode(), 1);
  } else {
    *packUnpacked = kept;
  }
  EXPECT_LT(slot, 0);
  EXPECT_EQ(Read(destination), before);
  // With the table back the same mix draws.
  EXPECT_EQ(BlendWhole(source, blend, destination, 255, kBlendRGBAMix, 2, 1, 0, 3), 0);
  EXPECT_NE(Read(destination), before);
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
}

// The final copy of a run, from the last pass's target into the destination, on either
// device: when the copy cannot be made (the last target is too small to hold the result
// rectangle) the call fails and the destination keeps every pixel; from a target that holds
// the rectangle the same call brings exactly that rectangle over. A result moved to another
// place in a second Graph, and one in place.
TEST(GraphFilterCopy, FailedCopyIntoTheDestinationFailsAndKeepsIt) {
  if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  g_GraphFilterGlobals.shaderAvailable = 1;
  const int source = Make(Sprite, kW, kH, false), destination = Make(nullptr, kW, kH, true);
  const int small = Make(Ramps, kW / 2, kH / 2, true), work = Make(Ramps, kW, kH, true);
  ASSERT_GE(source, 0);
  ASSERT_GE(destination, 0);
  ASSERT_GE(small, 0);
  ASSERT_GE(work, 0);
  const std::vector<uint32_t> ramps = Read(work);
  ASSERT_EQ(ramps.size(), size_t(kW) * kH);
  struct Case {
    const char* name;
    bool inPlace;
    int x1, y1, x2, y2, destX, destY;
  };
  const Case cases[] = {
      {"moved", false, 0, 0, 40, 24, 16, 6},
      {"in place", true, 8, 4, 56, 28, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(FillGraphRect(destination, 0, 0, kW, kH, 9, 8, 7, 6), 0);
    const std::vector<uint32_t> before = Read(destination);
    GraphFilterJob job;
    std::memset(&job, 0, sizeof job);
    job.type = kFilterMono;
    job.source = c.inPlace ? destination : source;
    job.blendGraph = -1;
    job.target = destination;
    job.blendRatio = 1.0f;
    job.x1 = c.x1;
    job.y1 = c.y1;
    job.x2 = c.x2;
    job.y2 = c.y2;
    job.destX = c.destX;
    job.destY = c.destY;
    job.scale = 1;
    job.passCount = 1;
    job.workCopy = 1;
    EXPECT_EQ(FilterDispatch_CopyToDest(&job, small, 0), -1);
    EXPECT_EQ(Read(destination), before);
    // The rectangle at the destination position, from a target that holds it.
    std::vector<uint32_t> expected = before;
    for (int y = c.destY; y < c.destY + (c.y2 - c.y1); y++)
      for (int x = c.destX; x < c.destX + (c.x2 - c.x1); x++) expected[size_t(y) * kW + x] = ramps[size_t(y) * kW + x];
    EXPECT_EQ(FilterDispatch_CopyToDest(&job, work, 0), 0);
    EXPECT_EQ(Read(destination), expected);
  }
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
  ReleaseGraph(work);
  ReleaseGraph(small);
  ReleaseGraph(destination);
  ReleaseGraph(source);
}

// Every colour-filter shader named in the table is in the archive and creates.
class GraphFilterShaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  }
};

// Direct3D 9: every name of the filter archive and every entry of the channel-mix table.
TEST_F(GraphFilterShaders, EveryDirect3D9ShaderCreates) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 only";
  std::vector<std::string> names;
  for (int index = 0; index < kD3D9FilterNameCount - 4; index++) {
    if (g_D3D9FilterShaderNames[index][0] == 0) continue;
    names.push_back(g_D3D9FilterShaderNames[index]);
  }
  for (const char* colour : {"SRSRSR", "SGSGSG", "SBSBSB", "SRSGSB"}) {
    for (char alpha : std::string("RGBA")) {
      for (const char* pma : {"", "_PMA"}) names.push_back(std::string("RGBAMix_") + colour + "B" + alpha + pma + ".pso");
    }
  }
  for (const std::string& name : names) {
    const int shader = G_D3D_Filter_CreateShader(name.c_str(), 1);
    EXPECT_GE(shader, 0) << name;
    if (shader >= 0) DeleteShader(shader);
  }
  EXPECT_LT(G_D3D_Filter_CreateShader("NoSuchFilter.pso", 1), 0);
  EXPECT_LT(G_D3D_Filter_CreateShader("", 1), 0);
  // The channel-mix table: all 512 entries hold a shader (both PMA entries the same one).
  for (int index = 0; index < 512; index++) {
    const void* code = nullptr;
    int size = 0;
    ASSERT_EQ(G_D3D_FilterMixCode(index, &code, &size), 0) << index;
    EXPECT_GT(size, 0);
    const int shader = CreateShaderFromMemory(1, code, size, 0, 0, 0);
    EXPECT_GE(shader, 0) << "channel-mix entry " << index;
    if (shader >= 0) DeleteShader(shader);
  }
  EXPECT_NE(G_D3D_FilterMixCode(512, nullptr, nullptr), 0);
  EXPECT_NE(G_D3D_FilterMixCode(-1, nullptr, nullptr), 0);
}

TEST_F(GraphFilterShaders, EveryBuiltShaderCreates) {
  if (OnD3D9()) GTEST_SKIP() << "Direct3D 11 only";
  // The name-table entries of every filter.
  const int built[] = {78, 79, 38, 39, 40, 41, 42, 43, 0, 1, 2, 3, 4, 5, 6, 16, 17, 18, 19, 20, 21, 26, 27, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37};
  std::vector<int> names(std::begin(built), std::end(built));
  for (int type = 0; type <= kBlendTypeMax; type++) {
    if (type != kBlendRGBAMix && type != kBlendRGBAMix_PMA) names.push_back(44 + type);
  }
  for (int index : names) {
    const char* name = g_D3D11FilterShaderNames[index];
    const int shader = G_D3D11_Filter_CreateShader(name, 1);
    EXPECT_GE(shader, 0) << name;
    if (shader >= 0) DeleteShader(shader);
  }
  // The named select-mix forms: one channel as grey (R, G, B) or the colour unchanged, with
  // each alpha channel, straight and premultiplied.
  for (const char* colour : {"SRSRSR", "SGSGSG", "SBSBSB", "SRSGSB"}) {
    for (char alpha : std::string("RGBA")) {
      for (const char* pma : {"", "_PMA"}) {
        const std::string name = std::string("RGBAMix_") + colour + "B" + alpha + pma + ".pso";
        const int shader = G_D3D11_Filter_CreateShader(name.c_str(), 1);
        EXPECT_GE(shader, 0) << name;
        if (shader >= 0) DeleteShader(shader);
      }
    }
  }
  EXPECT_LT(G_D3D11_Filter_CreateShader("NoSuchFilter.pso", 1), 0);
  EXPECT_LT(G_D3D11_Filter_CreateShader("", 1), 0);
}

// A shader is made on the first pass that needs it and kept: a second blur of the same
// width on another Graph of the same size runs with the same shader and work Graph.
// (Direct3D 9: an inversion in place, which goes through work slot 1.)
TEST_F(GraphFilterShaders, ShadersAndWorkGraphsAreMadeOnceAndKept) {
  g_GraphFilterGlobals.shaderAvailable = 1;
  const int first = Make(Ramps, kW, kH, false), second = Make(Palette, kW, kH, false);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const auto run = [](int graph) {
    return OnD3D9() ? FilterGraphInPlace(graph, kFilterInvert) : FilterGraphInPlace(graph, kFilterGauss, 16, 300);
  };
  const int slot = OnD3D9() ? 23 : 1, workSlot = OnD3D9() ? 1 : 0;
  ASSERT_EQ(run(first), 0);
  const int shader = g_GraphFilterGlobals.shaderHandles[slot];
  EXPECT_GE(shader, 0);
  const int work = WorkTarget(kW, kH, workSlot);
  ASSERT_EQ(run(second), 0);
  EXPECT_EQ(g_GraphFilterGlobals.shaderHandles[slot], shader);
  EXPECT_EQ(WorkTarget(kW, kH, workSlot), work);
  // Deleted, the shader's slot empties itself and the next run makes it again.
  DeleteShader(shader);
  EXPECT_LT(g_GraphFilterGlobals.shaderHandles[slot], 0);
  ASSERT_EQ(run(first), 0);
  EXPECT_GE(g_GraphFilterGlobals.shaderHandles[slot], 0);
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
  ReleaseGraph(second);
  ReleaseGraph(first);
}

// Direct3D 9: a hue shift (any hue mode but 1) takes two passes, a hue set one.
TEST_F(GraphFilterShaders, Direct3D9HueShiftTakesTwoPasses) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 only";
  struct Run {
    int type, hueMode, passes;
  };
  const Run runs[] = {{kFilterHsb, 0, 2},      {kFilterHsb, 2, 2},      {kFilterHsb, 1, 1},
                      {kFilterHsb + 16, 0, 2}, {kFilterHsb + 16, 1, 1}, {kFilterInvert, 0, 1}};
  g_GraphFilterGlobals.shaderAvailable = 1;
  for (const Run& r : runs) {
    GraphFilterJob job;
    std::memset(&job, 0, sizeof job);
    job.type = r.type;
    GraphFilterParams params;
    std::memset(&params, 0, sizeof params);
    params.hueMode = r.hueMode;
    EXPECT_EQ(G_D3D_Filter_BltBegin(&job, &params), 0);
    EXPECT_EQ(job.passCount, r.passes) << "type " << r.type << ", hue mode " << r.hueMode;
    G_D3D_Filter_BltEnd();
  }
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
}

// Direct3D 9: the registers of a Gaussian pass, as its shaders read them: c0 the source's
// texture size and, in z and w, the centres of the rectangle's first and last texels along
// the pass's axis (the samples stay between them); c1-c4 the 16 weights (whole 65536ths);
// c5-c20 one offset each, 0, 1.5, 3.5 ... 29.5 texels along x in pass 0 and along y in pass 1.
TEST_F(GraphFilterShaders, Direct3D9GaussRegisters) {
  if (!OnD3D9()) GTEST_SKIP() << "Direct3D 9 only";
  g_GraphFilterGlobals.shaderAvailable = 1;
  const int source = Make(Ramps, 40, 24, false), destination = Make(nullptr, 40, 24, true);
  ASSERT_GE(source, 0);
  ASSERT_GE(destination, 0);
  int tw = 0, th = 0;
  ASSERT_EQ(GetGraphTextureDimensions(source, &tw, &th), 0);
  const float TW = float(tw), TH = float(th);
  float weights[16];
  float lastStrength = -10000000.0f;
  int lastWidth = 0;
  FilterSoft_GaussWeights(16, 4.0f, &lastStrength, &lastWidth, weights);
  int32_t fixed[16];
  FilterSoft_GaussFixed(16, weights, fixed);
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    GraphFilterJob job;
    std::memset(&job, 0, sizeof job);
    job.type = kFilterGauss;
    job.source = source;
    job.target = destination;
    job.x1 = 4, job.y1 = 2, job.x2 = 36, job.y2 = 22;
    job.destX = 4, job.destY = 2;
    job.scale = 1;
    GraphFilterParams params;
    std::memset(&params, 0, sizeof params);
    ASSERT_EQ(FilterDispatch_BltBegin(&job, &params), 0);
    job.passIndex = pass;
    const int result = FilterDispatch_Gauss(&job, 16, 4.0f, weights);
    FilterDispatch_BltEnd();
    ASSERT_EQ(result, 0);
    const float* c =
        reinterpret_cast<const float*>(g_D3D9ShaderConstants.blocks[D3D9_CONST_PS_FLOAT][1].values);
    EXPECT_FLOAT_EQ(c[0], TW);
    EXPECT_FLOAT_EQ(c[1], TH);
    EXPECT_FLOAT_EQ(c[2], pass == 0 ? 4.5f / TW : 2.5f / TH);
    EXPECT_FLOAT_EQ(c[3], pass == 0 ? 35.5f / TW : 21.5f / TH);
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(c[4 + k], float(fixed[k])) << "weight " << k;
    for (int k = 0; k < 16; k++) {
      const float* r = c + 4 * (5 + k);
      const float o = k == 0 ? 0.0f : float(2 * k) - 0.5f;
      EXPECT_FLOAT_EQ(r[0], pass == 0 ? o / TW : 0.0f) << "offset " << k;
      EXPECT_FLOAT_EQ(r[1], pass == 0 ? 0.0f : o / TH) << "offset " << k;
      EXPECT_FLOAT_EQ(r[2], 0.0f);
      EXPECT_FLOAT_EQ(r[3], 0.0f);
    }
  }
  g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
  ReleaseGraph(destination);
  ReleaseGraph(source);
}

// The float kinds of the work-Graph cache (a float destination's passes, the first pass of
// a Direct3D 9 hue shift) are float Graphs, on Direct3D 9 of their channel bits.
TEST_F(GraphFilterShaders, FloatWorkGraphsHaveFloatChannels) {
  struct Kind {
    int floatFlag, channelBits, expectFloat, expectBits;
  };
  const Kind kinds[] = {{0, 32, 0, 0}, {1, 16, 1, 16}, {1, 32, 1, 32}};
  for (const Kind& k : kinds) {
    if (!OnD3D9() && k.channelBits == 32 && k.floatFlag != 0) continue;  // one float kind on Direct3D 11
    const int work = OnD3D9() ? G_D3D_Filter_GetWorkTarget(k.floatFlag, k.channelBits, 16, 8, 0)
                              : G_D3D11_Filter_GetWorkTarget(k.floatFlag, 16, 8, 0);
    ASSERT_GE(work, 0);
    const GraphRecord* record = LookupGraphRecord(work, 0);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->body, nullptr);
    EXPECT_EQ(record->body->request.floatChannels, k.expectFloat) << "float " << k.floatFlag << ", " << k.channelBits;
    if (k.expectFloat != 0 && OnD3D9()) {
      EXPECT_EQ(record->body->request.bitsPerChannel, k.expectBits);
    }
    ReleaseGraph(work);
  }
}

// Work Graphs are rounded up to powers of two, kept per size and slot, and made again when
// their handle is gone.
TEST_F(GraphFilterShaders, WorkGraphsAreCachedBySizeAndSlot) {
  const int a = WorkTarget(300, 1, 0);
  ASSERT_GE(a, 0);
  int w = 0, h = 0;
  GetGraphDimensions(a, &w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(WorkTarget(257, 1, 0), a);
  const int other = WorkTarget(300, 1, 1);
  EXPECT_GE(other, 0);
  EXPECT_NE(other, a);
  ReleaseGraph(a);
  const int again = WorkTarget(300, 1, 0);
  EXPECT_GE(again, 0);
  EXPECT_NE(LookupGraphRecord(again, 0), nullptr);
  ReleaseGraph(again);
  ReleaseGraph(other);
}

// A float work Graph is made as a float render target (the float flag of a render target
// is its own field of the setup record), with 16- or 32-bit channels on Direct3D 9; the
// integer one is not float.
TEST_F(GraphFilterShaders, FloatWorkGraphsAreFloatRenderTargets) {
  struct Kind {
    int bits;  // Direct3D 9 channel bits; 0 on Direct3D 11
  };
  const std::vector<Kind> kinds = OnD3D9() ? std::vector<Kind>{{16}, {32}} : std::vector<Kind>{{0}};
  for (const Kind& k : kinds) {
    const int handle = OnD3D9() ? G_D3D_Filter_GetWorkTarget(1, k.bits, 8, 8, 0) : G_D3D11_Filter_GetWorkTarget(1, 8, 8, 0);
    ASSERT_GE(handle, 0) << k.bits;
    const GraphRecord* graph = LookupGraphRecord(handle, 0);
    ASSERT_TRUE(graph != nullptr && graph->body != nullptr);
    EXPECT_EQ(graph->body->request.floatChannels, 1) << k.bits;
    EXPECT_EQ(graph->body->request.drawable, 1) << k.bits;
    if (k.bits != 0) {
      EXPECT_EQ(graph->body->request.bitsPerChannel, k.bits);
    }
    ReleaseGraph(handle);
  }
  const int integer = WorkTarget(8, 8, 0);
  ASSERT_GE(integer, 0);
  EXPECT_EQ(LookupGraphRecord(integer, 0)->body->request.floatChannels, 0);
  ReleaseGraph(integer);
}

// A picture loaded from a PNG file (tests/fixtures/filters/Swatches.png, written by
// tools/filter-png-fixture.py: hue, saturation and brightness sweeps and flat blocks, alpha
// from 0 to 255), filtered in place through the public calls, drawn opaque into a drawable
// Graph standing for the screen and read back: once with the library's device filters as it
// started them, once through the software workers. The filtered Graph itself (every channel,
// alpha too) and the drawn screen (colour) agree within the case's tolerance per channel.
struct PngFilterCase {
  const char* name;
  std::function<int(int graph, int gradient)> run;
  // The largest difference allowed per channel.
  int tolerance = 1;
};

std::string SourceFile(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

uint32_t PngGradientPixel(int x, int) { return Px(x, 255 - x, x / 2, 255 - x / 3); }

const PngFilterCase kPngFilterCases[] = {
    {"Mono", [](int g, int) { return FilterGraphInPlace(g, kFilterMono, 0, 0); }},
    {"MonoTinted", [](int g, int) { return FilterGraphInPlace(g, kFilterMono, 120, -60); }},
    {"Blur16", [](int g, int) { return FilterGraphInPlace(g, kFilterGauss, 16, 400); }},
    {"Blur16Strong", [](int g, int) { return FilterGraphInPlace(g, kFilterGauss, 16, 1600); }},
    {"Invert", [](int g, int) { return FilterGraphInPlace(g, kFilterInvert); }},
    {"Level", [](int g, int) { return FilterGraphInPlace(g, kFilterLevel, 20, 230, 150, 10, 240); }},
    {"LevelDarkGamma", [](int g, int) { return FilterGraphInPlace(g, kFilterLevel, 0, 255, 40, 0, 255); }},
    {"HsbShift", [](int g, int) { return FilterGraphInPlace(g, kFilterHsb, 0, 70, 60, 40); }},
    {"HsbShiftBack", [](int g, int) { return FilterGraphInPlace(g, kFilterHsb, 0, -150, -100, -90); }},
    {"HsbSetHue", [](int g, int) { return FilterGraphInPlace(g, kFilterHsb, 1, 200, 30, 0); }},
    {"TwoColour", [](int g, int) {
       return FilterGraphInPlace(g, kFilterTwoColor, 128, int(0xFF2010u), 255, int(0x1030F0u), 90);
     }},
    {"GradientMap", [](int g, int gradient) { return FilterGraphInPlace(g, kFilterGradientMap, gradient, 0); }},
    {"GradientMapReversed",
     [](int g, int gradient) { return FilterGraphInPlace(g, kFilterGradientMap, gradient, 1); }},
    {"Replacement",
     [](int g, int) { return FilterGraphInPlace(g, kFilterReplacement, 200, 50, 50, 255, 10, 20, 30, 255); }},
};

class GraphFilterPng : public ::testing::TestWithParam<PngFilterCase> {
 protected:
  void SetUp() override {
    if (!FilterShadersBuilt()) GTEST_SKIP() << "the filter shaders of this device are not built";
  }
  void TearDown() override { g_GraphFilterGlobals.shaderAvailable = g_libraryShaders; }

  struct Result {
    std::vector<uint32_t> graph, screen;
  };
  // The picture loaded, filtered and drawn; `software` switches the device filters off.
  static Result RunOnce(const PngFilterCase& c, bool software) {
    Result out;
    if (software) g_GraphFilterGlobals.shaderAvailable = 0;
    const int graph = LoadGraphFile(SourceFile("tests/fixtures/filters/Swatches.png").c_str(), 0);
    const int gradient = Make(PngGradientPixel, 256, 1, false);
    const int screen = Make(nullptr, kW, kH, true);
    EXPECT_GE(graph, 0);
    EXPECT_GE(gradient, 0);
    EXPECT_GE(screen, 0);
    int w = 0, h = 0;
    GetGraphDimensions(graph, &w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(c.run(graph, gradient), 0);
    g_GraphFilterGlobals.shaderAvailable = g_libraryShaders;
    out.graph = Read(graph);
    int mode = 0, parameter = 0;
    GetBlendModeState(&mode, &parameter);
    EXPECT_EQ(SelectDrawScreen(screen), 0);
    EXPECT_EQ(SetBlendModeState(0, 255), 0);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    SetBlendModeState(mode, parameter);
    EXPECT_EQ(SelectDrawScreen(-2), 0);
    out.screen = Read(screen);
    ReleaseGraph(screen);
    ReleaseGraph(gradient);
    ReleaseGraph(graph);
    return out;
  }

  // The largest difference of one channel among those in `mask`, and where it is.
  static int Worst(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, uint32_t mask, std::string* at) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
      for (int shift = 0; shift < 32; shift += 8) {
        if ((mask >> shift & 255) == 0) continue;
        const int d = std::abs(int(a[i] >> shift & 255) - int(b[i] >> shift & 255));
        if (d > worst) {
          worst = d;
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d): software %08x, device %08x", int(i) % kW, int(i) / kW,
                        unsigned(a[i]), unsigned(b[i]));
          *at = text;
        }
      }
    }
    return worst;
  }
};

TEST_P(GraphFilterPng, DrawnResultMatchesTheSoftwareFilter) {
  const PngFilterCase& c = GetParam();
  // The library started with its device filters on: the public calls below use them.
  ASSERT_EQ(g_libraryShaders, 1);
  const Result software = RunOnce(c, true), device = RunOnce(c, false);
  ASSERT_EQ(software.graph.size(), size_t(kW) * kH);
  ASSERT_EQ(device.graph.size(), software.graph.size());
  ASSERT_EQ(device.screen.size(), software.screen.size());
  // The filter changed the picture (the software and device runs are not both a no-op).
  const Result untouched = RunOnce({"None", [](int, int) { return 0; }}, true);
  EXPECT_NE(software.graph, untouched.graph);
  std::string at;
  const int graphWorst = Worst(software.graph, device.graph, 0xFFFFFFFFu, &at);
  EXPECT_LE(graphWorst, c.tolerance) << "filtered Graph at " << at;
  const int screenWorst = Worst(software.screen, device.screen, 0x00FFFFFFu, &at);
  EXPECT_LE(screenWorst, c.tolerance) << "drawn screen at " << at;
  RecordProperty("WorstGraph", graphWorst);
  RecordProperty("WorstScreen", screenWorst);
  std::printf("%s: largest difference %d (Graph), %d (screen)\n", c.name, graphWorst, screenWorst);
}

INSTANTIATE_TEST_SUITE_P(Filters, GraphFilterPng, ::testing::ValuesIn(kPngFilterCases),
                         [](const ::testing::TestParamInfo<PngFilterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
