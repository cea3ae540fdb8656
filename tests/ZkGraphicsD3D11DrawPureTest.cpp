// The Direct3D 11 back end's drawing without a device: the shader choice as one table
// (transparency, blend mode, texture, blend kind, alpha-test request -> blend row, class,
// pixel-shader index, alpha test, skip flag), the vertex rules of boxes, outlines, circles
// and grids, the rotation frames with their centre, sub-pixel and snap rules, UV clipping,
// four-point quads and the maximum-brightness scaling; then the draw preparation and the
// draws themselves against a recording fake of the device (the batch's vertices, the bound
// pixel shader and blend row, the skip flag, the common-buffer draws).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D9GraphPure.h"
#include "ZkMemory.h"

namespace {

// These are references to the back end's own globals, not copies, so a test that writes through C,
// B or G changes the state the draw functions work on. The fixture further down resets or restores
// that state around each of its tests. The pure tests pass their inputs as arguments instead.
D3D11DeviceStateCache& C = g_D3D11StateCache;
D3D11VertexBatch& B = g_D3D11VertexBatch;
GraphicsState& G = g_GraphicsState;

// Radians in one degree. Tests give angles in degrees and multiply by this before they reach the
// draw code, so 90 * kDegree is about 1.5708.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// ---------------------------------------------------------------------------------------
// Shader choice

struct ChoiceRow {
  // Printed through SCOPED_TRACE when a row fails, so it should state the rule the row checks
  // rather than its numbers.
  const char* what;
  D3D11NormalDrawInput in;
  // The expected outcome, filled by position from the table: blend row, class, textured flag,
  // shader index, then the alpha test's switch, mode and reference, then the skip flag. These are
  // eight neighbouring integers, so a value put in the wrong column still compiles.
  int32_t row, blendClass, textured, index, on, mode, ref, skip;
};

// The plain starting input that the With... helpers extend. A requestedAlphaTestMode of -1 means
// that no test was asked for, which leaves the decision to the transparency flags. It has to be
// set by hand, because the zero the other fields keep would count as a mode.
D3D11NormalDrawInput Input(int32_t mode, int32_t texture, int32_t colorKey, int32_t alpha) {
  D3D11NormalDrawInput in = {};
  in.requestedBlendMode = mode;
  in.hasTexture = texture;
  in.colorKey = colorKey;
  in.alpha = alpha;
  in.requestedAlphaTestMode = -1;
  return in;
}

// Puts one number into both blendRatio and borderParam, because the kinds read different fields:
// kind 0 takes it as the cross-fade ratio, and kind 1 as the border of the wipe. A row therefore
// needs only one value whichever kind it tests, and kind 2 rows pass 0.
D3D11NormalDrawInput WithBlend(D3D11NormalDrawInput in, int32_t kind, int32_t ratioOrParam, int32_t range) {
  in.hasBlendTexture = 1;
  in.blendKind = kind;
  in.blendRatio = ratioOrParam;
  in.borderParam = ratioOrParam;
  in.borderRange = range;
  return in;
}

// Asks for an explicit alpha test. In the table an untextured draw asking for mode 7 with
// reference 100 gets exactly that, and moves from shader index 0 to 1, while a request for mode 5
// keeps index 0.
D3D11NormalDrawInput WithRequest(D3D11NormalDrawInput in, int32_t mode, int32_t ref) {
  in.requestedAlphaTestMode = mode;
  in.requestedAlphaTestRef = ref;
  return in;
}

// Marks that more than one render target is bound. The unblended untextured draw then takes blend
// row 14 instead of row 0, and the rest of the choice stays as it was.
D3D11NormalDrawInput WithExtraTargets(D3D11NormalDrawInput in) {
  in.extraTargets = 1;
  return in;
}

// Switches the depth test on, which keeps an opaque texture off the opaque shader variant: the
// index is 0 where the same draw without depth gets 2.
D3D11NormalDrawInput WithDepth(D3D11NormalDrawInput in) {
  in.depthTestOn = 1;
  return in;
}

// Sets the colour-multiply axis, which adds 4 to the textured index: an opaque texture goes from 2
// to 6.
D3D11NormalDrawInput WithMultiply(D3D11NormalDrawInput in) {
  in.colorMultiply = 1;
  return in;
}

// Textured indices follow block x 56 + ((class x 2 + multiply) x 2 + opaque) x 2 + test variant.
// For example the premultiplied class 4 gives 4 x 2 x 2 x 2 = 32, and a hard wipe over an opaque
// texture gives 2 x 56 + 2 + 1 = 115. Untextured ones are class x 2 + variant, so class 2 gives 4.
TEST(ZkGraphicsD3D11DrawChoice, Table) {
  const ChoiceRow rows[] = {
      {"untextured, no blending", Input(0, 0, 0, 0), 0, 0, 0, 0, 0, 5, -1, 0},
      {"untextured with a second target: row 14", WithExtraTargets(Input(0, 0, 0, 0)), 14, 0, 0, 0, 0, 5, -1, 0},
      {"subtract is drawn as reverse subtract", Input(3, 0, 0, 0), 16, 0, 0, 0, 0, 5, -1, 0},
      {"inverted colour class", Input(10, 0, 0, 0), 10, 2, 0, 4, 0, 5, -1, 0},
      {"a mode past the table keeps the target: row 8", Input(28, 0, 0, 0), 8, 0, 0, 0, 0, 5, -1, 0},
      {"a mode below it, alpha texture: row 8, no test", Input(-1, 1, 0, 1), 8, 0, 1, 0, 0, 5, -1, 0},
      {"a mode far past it, opaque texture: row 8", Input(1000, 1, 0, 0), 8, 0, 1, 2, 0, 5, -1, 0},
      {"untextured test asked for: full-compare variant", WithRequest(Input(0, 0, 0, 0), 7, 100), 0, 0, 0, 1, 1, 7,
       100, 0},
      {"a requested mode 5 keeps the plain variant", WithRequest(Input(0, 0, 0, 0), 5, 20), 0, 0, 0, 0, 1, 5, 20, 0},
      {"alpha texture in mode 0 blends as row 1", Input(0, 1, 0, 1), 1, 0, 1, 0, 1, 5, 0, 0},
      {"colour key unblended against 16", Input(0, 1, 1, 0), 0, 0, 1, 0, 1, 5, 16, 0},
      {"opaque texture: opaque variant, no test", Input(0, 1, 0, 0), 0, 0, 1, 2, 0, 5, -1, 0},
      {"opaque texture with depth: not the opaque variant", WithDepth(Input(0, 1, 0, 0)), 0, 0, 1, 0, 0, 5, -1, 0},
      {"additive alpha texture", Input(2, 1, 0, 1), 2, 0, 1, 0, 1, 5, 0, 0},
      {"multiply row without the default test", Input(4, 1, 0, 1), 4, 0, 1, 0, 0, 5, -1, 0},
      {"premultiplied class", Input(17, 1, 0, 1), 17, 4, 1, 32, 1, 5, 0, 0},
      {"textured request other than 5", WithRequest(Input(0, 1, 0, 1), 4, 50), 1, 0, 1, 1, 1, 4, 50, 0},
      {"colour multiply axis", WithMultiply(Input(0, 1, 0, 0)), 0, 0, 1, 6, 0, 5, -1, 0},
      {"cross-fade of an alpha texture", WithBlend(Input(0, 1, 0, 1), 0, 255, 0), 1, 0, 1, 56, 1, 5, 0, 0},
      {"cross-fade of an opaque texture", WithBlend(Input(0, 1, 0, 0), 0, 128, 0), 0, 0, 1, 58, 0, 5, -1, 0},
      {"hard wipe: row 0, test 7 against the border", WithBlend(Input(0, 1, 0, 0), 1, 100, 0), 0, 0, 1, 115, 1, 7,
       100, 0},
      {"hard wipe at 255 skips the batch", WithBlend(Input(0, 1, 0, 0), 1, 255, 1), 0, 0, 1, 115, 1, 7, 255, 1},
      {"hard wipe at 0 of a transparent texture tests 1", WithBlend(Input(0, 1, 0, 1), 1, 0, 0), 0, 0, 1, 113, 1, 7, 1,
       0},
      {"soft wipe: no test", WithBlend(Input(0, 1, 0, 0), 1, 128, 64), 1, 0, 1, 114, 0, 5, -1, 0},
      {"blend alpha of an alpha texture", WithBlend(Input(0, 1, 0, 1), 2, 0, 0), 1, 0, 1, 168, 1, 5, 0, 0},
      {"blend alpha of an opaque texture", WithBlend(Input(0, 1, 0, 0), 2, 0, 0), 0, 0, 1, 170, 0, 5, -1, 0},
  };
  // The checks are EXPECTs, so one wrong field does not hide the others, and the loop goes on to
  // the remaining rows.
  for (const ChoiceRow& r : rows) {
    SCOPED_TRACE(r.what);
    D3D11NormalDrawChoice c;
    G_D3D11_ChooseNormalDraw(&r.in, &c);
    EXPECT_EQ(c.row, r.row);
    EXPECT_EQ(c.blendClass, r.blendClass);
    EXPECT_EQ(c.textured, r.textured);
    EXPECT_EQ(c.shaderIndex, r.index);
    EXPECT_EQ(c.alphaTestOn, r.on);
    EXPECT_EQ(c.alphaTestMode, r.mode);
    EXPECT_EQ(c.alphaTestRef, r.ref);
    EXPECT_EQ(c.skip, r.skip);
    // The texture mode has no column because it follows from the input alone: 0 without a texture,
    // 1 with one, 2 when a blend texture lies over it. A blend texture without a draw texture
    // would still expect 0.
    EXPECT_EQ(c.textureMode, r.in.hasTexture ? (r.in.hasBlendTexture ? 2 : 1) : 0);
  }
}

// Pins the constant colour handed to the blend shaders. A cross-fade puts the ratio in the fourth
// component, so 128 becomes 128 / 255. A wipe leaves the first two at 0, puts a scale that depends
// on the range in the third, and an offset that depends on the border in the fourth.
TEST(ZkGraphicsD3D11DrawChoice, BlendFactorColours) {
  struct Row {
    D3D11NormalDrawInput in;
    float factor[4];
  };
  const Row rows[] = {
      {WithBlend(Input(0, 1, 0, 0), 0, 128, 0), {1.0f, 1.0f, 1.0f, 128.0f / 255.0f}},
      {WithBlend(Input(0, 1, 0, 0), 1, 100, 1), {0.0f, 0.0f, 1.0f, 0.0f}},
      // a = 1280 - 128 x 1280 / 255 = 638 below 1024: -(255 - 638 x 255 / 1024) / 255.
      {WithBlend(Input(0, 1, 0, 0), 1, 128, 64), {0.0f, 0.0f, 4.0f, -97.0f / 255.0f}},
      // a = 768 at border 0: (768 - 512) x 128 / 256 / 255.
      {WithBlend(Input(0, 1, 0, 0), 1, 0, 100), {0.0f, 0.0f, 2.0f, 128.0f / 255.0f}},
      {WithBlend(Input(0, 1, 0, 0), 1, 255, 200), {0.0f, 0.0f, 1.0f, -1.0f}},
  };
  for (const Row& r : rows) {
    D3D11NormalDrawChoice c;
    G_D3D11_ChooseNormalDraw(&r.in, &c);
    // An ASSERT, since comparing the four factors means nothing when the choice reports that it
    // has none.
    ASSERT_EQ(c.hasFactor, 1);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(c.factor[i], r.factor[i]) << i;
  }
  D3D11NormalDrawChoice c;
  // Blending by the blend texture's alpha (kind 2) needs no constant, so the choice must say so
  // through hasFactor. The input has a name of its own because the function takes its address.
  const D3D11NormalDrawInput blendAlpha = WithBlend(Input(0, 1, 0, 0), 2, 0, 0);
  G_D3D11_ChooseNormalDraw(&blendAlpha, &c);
  EXPECT_EQ(c.hasFactor, 0);
}

// Says when a colour key stays a key and when it turns into alpha blending. The key survives in
// blend modes 0 and 8 with nearest sampling, or with pixel-exact drawing even when the draw mode
// is bilinear. In other cases, such as additive mode 2, the flag comes out as alpha. Without both
// the textured and the transparency flag, neither output is set.
TEST(ZkGraphicsD3D11DrawChoice, TransparencyFlags) {
  struct Row {
    int32_t flags, blendMode, drawMode, colorKey, alpha;
  };
  // The two flags that must both be present before a texture's own transparency counts. The last
  // two rows each leave one of them out and expect zeros although the alpha flag is there.
  const int32_t T = D3D11_DRAWFLAG_TEXTURED | D3D11_DRAWFLAG_TRANS;
  const Row rows[] = {
      {T | D3D11_DRAWFLAG_TEX_ALPHA, 0, 0, 0, 1},
      {T | D3D11_DRAWFLAG_TEX_COLORKEY | D3D11_DRAWFLAG_PIXEL_EXACT, 0, 1, 1, 0},
      {T | D3D11_DRAWFLAG_TEX_COLORKEY, 0, 1, 0, 1},  // bilinear would mix the key in
      {T | D3D11_DRAWFLAG_TEX_COLORKEY, 0, 0, 1, 0},
      {T | D3D11_DRAWFLAG_TEX_COLORKEY, 8, 0, 1, 0},
      {T | D3D11_DRAWFLAG_TEX_COLORKEY, 2, 0, 0, 1},
      {T | D3D11_DRAWFLAG_TEX_COLORKEY | D3D11_DRAWFLAG_TEX_ALPHA, 0, 0, 1, 1},
      {T, 0, 0, 0, 0},
      {D3D11_DRAWFLAG_TEXTURED | D3D11_DRAWFLAG_TEX_ALPHA, 0, 0, 0, 0},
      {D3D11_DRAWFLAG_TRANS | D3D11_DRAWFLAG_TEX_ALPHA, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // Starting from -1, a value that no row expects, shows that the function writes both outputs
    // even when the answer is 0.
    int32_t key = -1, alpha = -1;
    G_D3D11_TransparencyFlags(r.flags, r.blendMode, r.drawMode, &key, &alpha);
    EXPECT_EQ(key, r.colorKey) << std::hex << r.flags << " mode " << r.blendMode;
    EXPECT_EQ(alpha, r.alpha) << std::hex << r.flags << " mode " << r.blendMode;
  }
}

// ---------------------------------------------------------------------------------------
// Colours, boxes, circles, grids

TEST(ZkGraphicsD3D11DrawRules, PackedAndPrimitiveColours) {
  // Arguments are the BGRA switch, blend mode, blend parameter, then red, green and blue. Mode 0
  // forces alpha to 0xFF, while mode 1 puts the parameter there, so 128 gives 0x80. With BGRA on,
  // 255, 128, 0 packs as 0xFF8000 below the alpha byte.
  EXPECT_EQ(G_D3D11_PackDrawColorValue(1, 0, 17, 255, 128, 0), 0xFFFF8000u) << "mode 0 ignores the parameter";
  EXPECT_EQ(G_D3D11_PackDrawColorValue(1, 1, 128, 255, 128, 0), 0x80FF8000u);
  EXPECT_EQ(G_D3D11_PackDrawColorValue(0, 1, 128, 255, 128, 0), 0x800080FFu) << "red in byte 0 without BGRA";
  // White multiplied by the packed brightness must give the brightness back channel by channel, so
  // the bytes 255, 128, 0 chosen here show up unchanged and also reveal any exchange of channels.
  const uint32_t bright = G_D3D11_PackDrawColorValue(1, 0, 0, 255, 128, 0);
  const uint32_t white = G_D3D11_PrimitiveColor(bright, 0xFFFFFF, 1);
  EXPECT_EQ(white & 0xFF, 0u);                 // blue
  EXPECT_EQ((white >> 8) & 0xFF, 128u);        // green
  EXPECT_EQ((white >> 16) & 0xFF, 255u);       // red
  EXPECT_EQ(G_D3D11_PrimitiveColor(0xFFFFFFFFu, 0x808080, 1), 0xFF808080u);
  // Alpha comes from the packed brightness and not from the colour argument: the result keeps 0x80
  // although the top byte of 0x00FF0000 is zero.
  EXPECT_EQ(G_D3D11_PrimitiveColor(0x80FFFFFFu, 0x00FF0000, 0), 0x800000FFu) << "red goes to byte 0";
}

// Corners may arrive in any order and are changed in place. Here x runs from 50 to 5: the pair is
// sorted to 5..50 and then cut at the area's left edge to 10..50, while y is cut from 300 to the
// bottom edge, 200. A return of 0 means that nothing is left to draw.
TEST(ZkGraphicsD3D11DrawRules, FilledBoxAndOutline) {
  const int32_t area[4] = {10, 20, 100, 200};
  int32_t x1 = 50, y1 = 60, x2 = 5, y2 = 300;
  ASSERT_EQ(G_D3D11_ClipFilledBox(area, &x1, &y1, &x2, &y2), 1);
  EXPECT_EQ(std::make_tuple(x1, y1, x2, y2), std::make_tuple(10, 60, 50, 200));
  x1 = 0, y1 = 0, x2 = 5, y2 = 50;  // wholly left of the area
  EXPECT_EQ(G_D3D11_ClipFilledBox(area, &x1, &y1, &x2, &y2), 0);
  x1 = 30, y1 = 40, x2 = 30, y2 = 80;  // zero width
  EXPECT_EQ(G_D3D11_ClipFilledBox(area, &x1, &y1, &x2, &y2), 0);

  // Corner order is top-left, top-right, bottom-left, bottom-right, and the other quads in these
  // tests use the same order. The byte comparison is sound because whole numbers this small are
  // exact in float.
  float quad[4][2];
  G_D3D11_QuadPositions(1, 2, 3, 4, quad);
  const float expected[4][2] = {{1, 2}, {3, 2}, {1, 4}, {3, 4}};
  EXPECT_EQ(std::memcmp(quad, expected, sizeof(quad)), 0);

  // The outline's strips cover each edge pixel exactly once: count the covered pixels.
  auto covered = [](const float corners[16][2]) {
    std::map<std::pair<int, int>, int> count;
    for (int s = 0; s < 4; s++) {
      // Corners 0 and 3 of a strip are its top-left and bottom-right. The loops stop short of the
      // right and bottom coordinates, so a strip from 10 to 15 covers pixels 10 to 14.
      const float* tl = corners[s * 4];
      const float* br = corners[s * 4 + 3];
      for (int y = int(tl[1]); y < int(br[1]); y++) {
        for (int x = int(tl[0]); x < int(br[0]); x++) count[{x, y}]++;
      }
    }
    return count;
  };
  float outline[16][2];
  G_D3D11_BoxOutlinePositions(10, 20, 15, 24, outline);
  const auto pixels = covered(outline);
  // The box is 5 pixels wide and 4 high. Two full rows of 5 plus the two side columns over the 2
  // rows between them make 14 pixels. Side strips that also covered the corners would raise a
  // count above 1.
  EXPECT_EQ(pixels.size(), 2u * 5 + 2u * 2);
  for (const auto& p : pixels) {
    EXPECT_EQ(p.second, 1);
    const bool edge = p.first.first == 10 || p.first.first == 14 || p.first.second == 20 || p.first.second == 23;
    EXPECT_TRUE(edge) << p.first.first << "," << p.first.second;
  }
  // x2 < x1 with y2 >= y1: (x2, y2) becomes the top-left corner, the axes are not sorted
  // separately.
  G_D3D11_BoxOutlinePositions(15, 20, 10, 24, outline);
  EXPECT_EQ(outline[0][0], 10.0f);
  EXPECT_EQ(outline[0][1], 24.0f);
}

// Collects what a circle routine emits, in order and without removing duplicates, so that tests
// can check both the shape and whether something was drawn twice.
struct Gathered {
  std::vector<std::pair<float, float>> points;
  std::vector<std::tuple<float, float, float, float>> lines;
};

// Packs a Gathered and two callbacks into the sink form the circle routines take. The lambdas
// capture nothing and get the Gathered back from the context pointer. The sink only points at it,
// so the Gathered must outlive the sink, and each new Gathered needs a sink of its own.
D3D11CircleSink SinkOf(Gathered* g) {
  return D3D11CircleSink{
      g, [](void* c, float x, float y) { static_cast<Gathered*>(c)->points.push_back({x, y}); },
      [](void* c, float x1, float y1, float x2, float y2) {
        static_cast<Gathered*>(c)->lines.push_back({x1, y1, x2, y2});
      }};
}

// The pixels a list of span lines covers (a line from a + 0.1 to b + 1.1 covers a..b).
std::set<std::pair<int, int>> SpanPixels(const Gathered& g) {
  // Flooring both ends turns a line back into pixels: from 10.1 to 16.1 gives columns 10 to 15.
  // The row is the floor of the line's first y.
  std::set<std::pair<int, int>> pixels;
  for (const auto& l : g.lines) {
    const int y = int(std::floor(std::get<1>(l)));
    for (int x = int(std::floor(std::get<0>(l))); x < int(std::floor(std::get<2>(l))); x++) {
      // A set refuses a value it already holds, so a failed insert means that two spans overlap.
      // This matters for blended circles, where an overlap would show as a darker or brighter
      // pixel.
      EXPECT_TRUE(pixels.insert({x, y}).second) << "pixel drawn twice";
    }
  }
  return pixels;
}

TEST(ZkGraphicsD3D11DrawRules, CircleOutlinePoints) {
  const int32_t area[4] = {0, 0, 640, 480};
  Gathered r0, r1, r5;
  D3D11CircleSink sink = SinkOf(&r0);
  G_D3D11_CircleOutlinePoints(100, 100, 0, area, &sink);
  // The octant symmetry collapses to one position at radius 0, and the routine still emits its
  // first four points there. Comparing with 100.1f exactly also pins the 0.1 offset that is added
  // to the coordinates.
  ASSERT_EQ(r0.points.size(), 4u) << "radius 0: the same point four times";
  for (const auto& p : r0.points) EXPECT_EQ(p, std::make_pair(100.1f, 100.1f));

  sink = SinkOf(&r1);
  G_D3D11_CircleOutlinePoints(100, 100, 1, area, &sink);
  const std::set<std::pair<float, float>> axis = {{99.1f, 100.1f}, {101.1f, 100.1f}, {100.1f, 101.1f}, {100.1f, 99.1f}};
  // The set drops repeats, so the shape is compared first. The size check on the raw list then
  // shows that none of the four axis points was emitted twice.
  const std::set<std::pair<float, float>> got(r1.points.begin(), r1.points.end());
  EXPECT_EQ(got, axis);
  EXPECT_EQ(r1.points.size(), 4u);

  sink = SinkOf(&r5);
  G_D3D11_CircleOutlinePoints(100, 100, 5, area, &sink);
  std::set<std::pair<int, int>> pixels;
  // The cast comes before the subtraction on purpose. 95.1 becomes 95 and then -5, whereas 95.1 -
  // 100 = -4.9 would truncate towards zero to -4 and pull the left and upper halves of the circle
  // inwards.
  for (const auto& p : r5.points) pixels.insert({int(p.first) - 100, int(p.second) - 100});
  EXPECT_EQ(r5.points.size(), 28u);
  // The same number of distinct pixels as of points means no pixel is drawn twice, also where two
  // octants meet.
  EXPECT_EQ(pixels.size(), 28u);
  for (const auto& p : pixels) {
    const double d = std::sqrt(double(p.first * p.first + p.second * p.second));
    EXPECT_NEAR(d, 5.0, 0.5) << p.first << "," << p.second;
  }

  // Points outside [left, right) x [top, bottom) are skipped.
  Gathered clipped;
  sink = SinkOf(&clipped);
  const int32_t small[4] = {100, 100, 105, 105};
  // Right and bottom edges are exclusive, so of this radius-5 circle the point (105, 100) on the
  // axis is already outside the area, although it lies on its edge.
  G_D3D11_CircleOutlinePoints(100, 100, 5, small, &sink);
  for (const auto& p : clipped.points) {
    EXPECT_GE(p.first, 100.0f);
    EXPECT_LT(p.first, 105.0f);
  }
  // Only (104, 103) and (103, 104) of the radius-5 circle lie in [100, 105) on both axes.
  EXPECT_EQ(clipped.points.size(), 2u);
}

TEST(ZkGraphicsD3D11DrawRules, CircleFillSpans) {
  const int32_t area[4] = {0, 0, 640, 480};
  // Runs one fill and returns its lines. The routine needs a scratch array with one byte per row
  // up to the bottom of the area, zeroed before the call, so a fresh one is made each time. The
  // circle is always centred at (200, 200).
  auto fill = [&](int r, const int32_t* a) {
    std::vector<uint8_t> flags(size_t(a[3]), 0);
    Gathered g;
    D3D11CircleSink sink = SinkOf(&g);
    G_D3D11_CircleFillSpans(200, 200, r, a, flags.data(), &sink);
    // Span lines sit 0.2 below the top of their pixel row. The check has a tolerance because 200.2
    // is not exact in float.
    for (const auto& l : g.lines) EXPECT_NEAR(std::get<1>(l) - std::floor(std::get<1>(l)), 0.2f, 1e-4);
    return g;
  };
  EXPECT_EQ(SpanPixels(fill(0, area)), (std::set<std::pair<int, int>>{{200, 200}}));
  EXPECT_EQ(SpanPixels(fill(1, area)),
            (std::set<std::pair<int, int>>{{200, 199}, {199, 200}, {200, 200}, {201, 200}, {200, 201}}));
  const auto disc = SpanPixels(fill(5, area));
  // The total follows from the half widths below: 11 pixels in the middle row, then twice 11, 11,
  // 9, 7 and 5 for the rows above and below, which is 11 + 86 = 97.
  EXPECT_EQ(disc.size(), 97u);
  const int halfWidth[6] = {5, 5, 5, 4, 3, 2};
  // Both end pixels of a row must be there and the pixels just beyond them must not, which fixes
  // the row's width on each side without listing the disc.
  for (int dy = -5; dy <= 5; dy++) {
    const int h = halfWidth[std::abs(dy)];
    EXPECT_TRUE(disc.count({200 - h, 200 + dy}) && disc.count({200 + h, 200 + dy})) << dy;
    EXPECT_FALSE(disc.count({200 - h - 1, 200 + dy}) || disc.count({200 + h + 1, 200 + dy})) << dy;
  }
  // Clipped to the area's columns and rows.
  const int32_t part[4] = {198, 199, 640, 201};
  const auto clipped = SpanPixels(fill(5, part));
  // Rows 199 and 200 remain because the bottom edge 201 is exclusive. In each of them the columns
  // run from the clipped left edge 198 to 205, which is 8 pixels.
  EXPECT_EQ(clipped.size(), 2u * 8u);
  for (const auto& p : clipped) {
    EXPECT_GE(p.first, 198);
    EXPECT_GE(p.second, 199);
    EXPECT_LT(p.second, 201);
  }
}

TEST(ZkGraphicsD3D11DrawRules, ThickCircleSpans) {
  // The table is indexed by screen row, so it needs an entry for the rows up to the area's bottom,
  // 10. Rows left at their default carry no flags and draw nothing: only the three rows filled in
  // below lead to lines.
  std::vector<CircleSpan> table(10);
  table[3] = CircleSpan{10, 30, 15, 25, 0xF};  // a ring row: two spans
  table[4] = CircleSpan{10, 30, 0, 0, 0x3};    // outer edge only: one span
  table[5] = CircleSpan{-4, 30, 0, 0, 0x3};  // reaching left of the screen
  const int32_t area[4] = {0, 2, 100, 10};
  Gathered g;
  D3D11CircleSink sink = SinkOf(&g);
  G_D3D11_CircleThickSpans(table.data(), area, &sink);
  // Two lines for the ring row and one for each of the other two. A span covers both its end
  // columns, so 10 to 15 becomes a line from 10.1 to 16.1. The row that starts at -4 is cut to
  // begin at column 0.
  ASSERT_EQ(g.lines.size(), 4u);
  EXPECT_EQ(g.lines[0], std::make_tuple(10.1f, 3.1f, 16.1f, 3.1f));
  EXPECT_EQ(g.lines[1], std::make_tuple(25.1f, 3.1f, 31.1f, 3.1f));
  EXPECT_EQ(g.lines[2], std::make_tuple(10.1f, 4.1f, 31.1f, 4.1f));
  EXPECT_EQ(g.lines[3], std::make_tuple(0.1f, 5.1f, 31.1f, 5.1f));
}

// The triangles a list of strips draws, without the degenerate joins.
std::set<std::set<int>> StripTriangles(const std::vector<std::vector<uint16_t>>& lists) {
  // Triangles are kept as sets of vertex numbers, which ignores both their winding and the order
  // in which they were drawn. That lets a grid split over several lists be compared with a plain
  // count of its cells.
  std::set<std::set<int>> triangles;
  for (const auto& list : lists) {
    for (size_t i = 2; i < list.size(); i++) {
      const std::set<int> t = {list[i - 2], list[i - 1], list[i]};
      // A join repeats an index, so a triangle that contains one has fewer than three different
      // vertices and drops out here.
      if (t.size() == 3) triangles.insert(t);
    }
  }
  return triangles;
}

TEST(ZkGraphicsD3D11DrawRules, GridStrips) {
  // Wraps the strip builder so that each list it hands over is copied into a vector. The copy
  // matters because a large grid calls back several times, and the index pointer need not stay
  // valid after the callback returns.
  auto build = [](int c, int n, std::vector<std::vector<uint16_t>>* lists) {
    return G_D3D11_BuildGridStrips(c, n, lists, [](void* context, const uint16_t* indices, int32_t count) {
      static_cast<std::vector<std::vector<uint16_t>>*>(context)->emplace_back(indices, indices + count);
    });
  };
  std::vector<std::vector<uint16_t>> lists;
  ASSERT_EQ(build(8, 8, &lists), 0);
  ASSERT_EQ(lists.size(), 1u) << "an 8 x 8 grid goes out in one draw";
  // Seven strips of 16 indices are 112, and six joins of two indices between them add 12, which
  // makes 124. The first strip starts on the second row (8) and alternates with the first row (0).
  EXPECT_EQ(lists[0].size(), 124u);
  EXPECT_EQ(std::vector<uint16_t>(lists[0].begin(), lists[0].begin() + 4), (std::vector<uint16_t>{8, 0, 9, 1}));
  EXPECT_EQ(lists[0][15], 7);
  EXPECT_EQ(lists[0][16], 7) << "the last index of a strip repeated";
  EXPECT_EQ(lists[0][17], 16) << "the join: the first index of the next strip";
  EXPECT_EQ(StripTriangles(lists).size(), 2u * 7 * 7);

  // A wide grid goes out in several lists, none longer than 1,000, covering every cell.
  lists.clear();
  ASSERT_EQ(build(100, 10, &lists), 0);
  EXPECT_GT(lists.size(), 1u);
  for (const auto& list : lists) EXPECT_LE(list.size(), 1000u);
  const auto triangles = StripTriangles(lists);
  // 99 cells across and 9 down, two triangles each. Breaking the list between strips must neither
  // lose triangles nor add any that link the end of one strip with the start of another.
  EXPECT_EQ(triangles.size(), 2u * 99 * 9);
  for (const auto& t : triangles) {
    // The set is sorted, so its first and last elements are the smallest and largest index, and
    // dividing them by the 100 columns gives their rows. A wrong join would show as a triangle
    // reaching over more than one row.
    int lo = *t.begin(), hi = *t.rbegin();
    EXPECT_LE(hi / 100 - lo / 100, 1) << "a triangle within one row pair";
  }

  // Grids the list cannot hold are refused instead of overrunning it.
  EXPECT_EQ(build(1, 8, &lists), -1);
  EXPECT_EQ(build(8, 1, &lists), -1);
  // One strip takes two indices a column: 499 columns need 998 and are accepted, while 500 columns
  // need 1,000 and are refused. This is the exact limit for a single strip.
  EXPECT_EQ(build(499, 2, &lists), 0);
  EXPECT_EQ(build(500, 2, &lists), -1);
  EXPECT_EQ(build(300, 300, &lists), -1) << "90,000 vertices need more than 16-bit indices";
}

// ---------------------------------------------------------------------------------------
// Graph quads

D3D11RotateInput Rotation(int w, int h, double angleDegrees, int integerPos = 1, double scale = 1.0) {
  // The integer and the float position agree here, so sub-pixel placement stays off until a test
  // moves xf or yf away from them.
  D3D11RotateInput in = {};
  in.x = 100;
  in.y = 50;
  in.xf = 100.0f;
  in.yf = 50.0f;
  in.scale = scale;
  in.angle = angleDegrees * kDegree;
  in.width = w;
  in.height = h;
  in.widthF = float(w);
  in.heightF = float(h);
  in.integerPos = integerPos;
  in.drawMode = 0;
  return in;
}

TEST(ZkGraphicsD3D11DrawRules, RotationCentres) {
  struct Row {
    const char* what;
    D3D11RotateInput in;
    double cx, cy, px, py;
    int subPixel, centred, snap;
  };
  // An integer-position draw whose xf is 100.3 while x is 100. The mismatch selects sub-pixel
  // placement, and the frame then sits at 100.5 and 50.5 instead of at the given fraction.
  D3D11RotateInput subPixel = Rotation(4, 4, 90);
  subPixel.xf = 100.3f;
  // A float-position draw with draw mode 1. It keeps the fraction 100.25 as given, turns about the
  // true middle of its 5 x 3 pixels and is not snapped.
  D3D11RotateInput bilinear = Rotation(5, 3, 90, 0);
  bilinear.drawMode = 1;
  bilinear.xf = 100.25f;
  const Row rows[] = {
      {"4 x 3 turns about (2, 1): the odd axis loses 0.5", Rotation(4, 3, 90), 2.0, 1.0, 100, 50, 0, 0, 1},
      {"3 x 3 about (1.5, 1.5), moved up-left by 0.5", Rotation(3, 3, 90), 1.5, 1.5, 99.5, 49.5, 0, 1, 1},
      {"even sizes about the whole centre", Rotation(4, 4, 90), 2.0, 2.0, 100, 50, 0, 0, 0},
      {"a scaled Graph is centred", Rotation(3, 3, 90, 1, 2.0), 1.5, 1.5, 100, 50, 0, 1, 1},
      {"a float position differing from the integer one: sub-pixel", subPixel, 2.0, 2.0, 100.5, 50.5, 1, 0, 0},
      {"float drawing with bilinear filtering", bilinear, 2.5, 1.5, 100.25, 50, 0, 1, 0},
      {"odd at 45 degrees: no snap", Rotation(3, 3, 45), 1.5, 1.5, 99.5, 49.5, 0, 1, 0},
      {"odd within 4 degrees of 180: snap", Rotation(3, 5, 183), 1.5, 2.5, 99.5, 49.5, 0, 1, 1},
      {"odd at 5 degrees: no snap", Rotation(3, 3, 5), 1.5, 1.5, 99.5, 49.5, 0, 1, 0},
      {"odd below -4 degrees: snap", Rotation(3, 3, -10), 1.5, 1.5, 99.5, 49.5, 0, 1, 1},
      {"angle 0: no rotation, no snap", Rotation(3, 3, 0), 1.5, 1.5, 99.5, 49.5, 0, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    D3D11RotateFrame f;
    G_D3D11_RotateFrame(&r.in, &f);
    // The centre is a whole or half number and must match to within rounding. The position may
    // come from a float, so it gets a small absolute tolerance instead.
    EXPECT_DOUBLE_EQ(f.cx, r.cx);
    EXPECT_DOUBLE_EQ(f.cy, r.cy);
    EXPECT_NEAR(f.px, r.px, 1e-6);
    EXPECT_NEAR(f.py, r.py, 1e-6);
    EXPECT_EQ(f.subPixel, r.subPixel);
    EXPECT_EQ(f.centred, r.centred);
    EXPECT_EQ(f.snap, r.snap);
    EXPECT_EQ(f.rotate, r.in.angle != 0.0 ? 1 : 0);
  }
}

// The four corners of a w x h Graph rotated with the frame, shifted by the rules.
void RotatedQuad(const D3D11RotateInput& in, D3D11QuadCorner q[4]) {
  D3D11RotateFrame f;
  G_D3D11_RotateFrame(&in, &f);
  // Corner order is top-left, top-right, bottom-left, bottom-right, in the Graph's own pixels
  // before rotation.
  const float gx[4] = {0, float(in.width), 0, float(in.width)}, gy[4] = {0, 0, float(in.height), float(in.height)};
  for (int k = 0; k < 4; k++) {
    q[k] = {};
    G_D3D11_RotatePoint(&f, gx[k], gy[k], &q[k].x, &q[k].y);
  }
  // The shift works on the finished corners, so it has to come after all four have been rotated.
  // Whether it moves them depends on the frame's snap decision and on where the edges ended up.
  G_D3D11_RotateShift(&f, 1, q);
}

TEST(ZkGraphicsD3D11DrawRules, RotationShift) {
  D3D11QuadCorner q[4];
  // 3 x 3 at 90 degrees: turned about the middle of pixel 99, its edges fall on whole
  // coordinates (98..101): on the pixel grid already, so nothing is moved.
  RotatedQuad(Rotation(3, 3, 90), q);
  // The frame sits at (99.5, 49.5). The corner lies at (-1.5, -1.5) from the centre, a quarter
  // turn takes that to (1.5, -1.5), and the result is (101, 48).
  EXPECT_NEAR(q[0].x, 101.0f, 1e-4);  // the top-left corner turned to the right
  EXPECT_NEAR(q[0].y, 48.0f, 1e-4);
  EXPECT_NEAR(q[2].x, 98.0f, 1e-4);
  // 4 x 3 at 90 degrees: likewise on the grid.
  RotatedQuad(Rotation(4, 3, 90), q);
  EXPECT_NEAR(q[2].x, 98.0f, 1e-4);
  EXPECT_NEAR(q[0].y, 48.0f, 1e-4);
  // 3 x 3 scaled by 3 at 90 degrees: edges through pixel centres (104.5, 45.5) are moved
  // by half a pixel onto the grid.
  RotatedQuad(Rotation(3, 3, 90, 1, 3.0), q);
  // A scaled Graph is placed at (100, 50) without the half-pixel move. The corner offset is 1.5 x
  // 3 = 4.5, so the turned corner is (104.5, 45.5) before the shift and (104, 45) after it.
  EXPECT_NEAR(q[0].x, 104.0f, 1e-4);
  EXPECT_NEAR(q[0].y, 45.0f, 1e-4);
  // Sub-pixel placement of an even Graph: (x + 0.5, y + 0.5) puts the edges on pixel
  // centres; at 90 degrees they are moved onto the grid.
  D3D11RotateInput subPixel = Rotation(4, 4, 90);
  subPixel.xf = 100.3f;
  RotatedQuad(subPixel, q);
  // The frame is at (100.5, 50.5) and the turned offset is (2, -2), giving (102.5, 48.5). The
  // shift then takes half a pixel off both coordinates.
  EXPECT_NEAR(q[0].x, 102.0f, 1e-4);
  EXPECT_NEAR(q[0].y, 48.0f, 1e-4);
  // At 45 degrees nothing is moved.
  RotatedQuad(Rotation(3, 3, 45, 1, 3.0), q);
  D3D11RotateFrame f;
  const D3D11RotateInput in45 = Rotation(3, 3, 45, 1, 3.0);
  G_D3D11_RotateFrame(&in45, &f);
  float x, y;
  // Works out the unshifted corner directly from the frame. It must equal what RotatedQuad
  // returned, which shows that the shift left the 45 degree quad alone.
  G_D3D11_RotatePoint(&f, 0, 0, &x, &y);
  EXPECT_FLOAT_EQ(q[0].x, x);
  EXPECT_FLOAT_EQ(q[0].y, y);
  // Angle 0: no correction, even with edges on pixel centres.
  D3D11RotateInput still = subPixel;
  still.angle = 0.0;
  RotatedQuad(still, q);
  // 100.5 - 2 = 98.5: the same sub-pixel frame as above, but with its half kept because there is
  // no rotation.
  EXPECT_FLOAT_EQ(q[0].x, 98.5f);
  EXPECT_FLOAT_EQ(q[0].y, 48.5f);
  // Flips mirror about the centre.
  D3D11RotateInput flipped = Rotation(4, 4, 0);
  flipped.flipX = 1;
  RotatedQuad(flipped, q);
  // The first corner, normally at 98, lands at 102 and the second at 98. The corners change places
  // on screen but keep their slots, so texture coordinates assigned to the slots come out
  // mirrored.
  EXPECT_FLOAT_EQ(q[0].x, 102.0f);
  EXPECT_FLOAT_EQ(q[1].x, 98.0f);
}

TEST(ZkGraphicsD3D11DrawRules, QuadClipping) {
  // A 10 x 10 tile of a 16 x 16 texture placed at (-3, 95) in a 0..100 area.
  D3D11QuadCorner q[4] = {{-3, 95, 0, 0, 0, 0},
                          {7, 95, 10.0f / 16, 0, 10.0f / 32, 0},
                          {-3, 105, 0, 10.0f / 16, 0, 10.0f / 32},
                          {7, 105, 10.0f / 16, 10.0f / 16, 10.0f / 32, 10.0f / 32}};
  const float area[4] = {0, 0, 100, 100};
  // After the area come the texture size, the x and y scale, and the blend texture size. Corner 0
  // moves 3 pixels right, so u grows by 3 / 16 and the blend position by 3 / 32. The lower corners
  // move 5 pixels up, which takes v from 10 / 16 to 5 / 16.
  G_D3D11_ClipQuad(q, area, 16, 16, 1, 1, 32, 32);
  EXPECT_FLOAT_EQ(q[0].x, 0.0f);
  EXPECT_FLOAT_EQ(q[0].u, 3.0f / 16);
  EXPECT_FLOAT_EQ(q[0].bu, 3.0f / 32);
  EXPECT_FLOAT_EQ(q[2].y, 100.0f);
  EXPECT_FLOAT_EQ(q[2].v, 5.0f / 16);
  EXPECT_FLOAT_EQ(q[1].u, 10.0f / 16) << "an inside corner keeps its coordinates";
  // Stretched twice as wide and mirrored: u moves by the distance over (size x scale);
  // the blend position by the distance alone.
  D3D11QuadCorner m[4] = {{10, 0, 0, 0, 0, 0}, {-10, 0, 10.0f / 16, 0, 0, 0}, {10, 5, 0, 0, 0, 0}, {-10, 5, 0, 0, 0, 0}};
  G_D3D11_ClipQuad(m, area, 16, 16, -2, 1, 32, 32);
  EXPECT_FLOAT_EQ(m[1].x, 0.0f);
  // The corner moves 10 pixels at a scale of -2, which is 5 texels back: u goes from 10 / 16 to 5
  // / 16. The blend texture is laid on the screen unscaled, so its position moves by the full 10
  // of 32 texels.
  EXPECT_FLOAT_EQ(m[1].u, 10.0f / 16 + 10.0f / (16 * -2));
  EXPECT_FLOAT_EQ(m[1].bu, 10.0f / 32);
}

TEST(ZkGraphicsD3D11DrawRules, FourPoints) {
  const float square[4][2] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const float sheared[4][2] = {{0, 0}, {10, 0}, {5, 10}, {15, 10}};
  const float trapezoid[4][2] = {{0, 0}, {10, 0}, {-5, 10}, {15, 10}};
  const float mirrored[4][2] = {{10, 0}, {0, 0}, {10, 10}, {0, 10}};
  // A count of 2 marks a parallelogram, with the square and the sheared shape both qualifying, and
  // the trapezoid gives 0. The order check tells the plain corner order (0) from the one with left
  // and right exchanged (1).
  EXPECT_EQ(G_D3D11_ParallelogramCount(square), 2);
  EXPECT_EQ(G_D3D11_ParallelogramCount(sheared), 2);
  EXPECT_EQ(G_D3D11_ParallelogramCount(trapezoid), 0);
  EXPECT_EQ(G_D3D11_FourPointOrder(square), 0);
  EXPECT_EQ(G_D3D11_FourPointOrder(mirrored), 1);

  // Ten by ten texels that end at u and v of 0.5, so the right and bottom sides lie inside the
  // texture while the left and top sides are its own edges. This one tile therefore covers both
  // cases of the pull-in rule.
  GraphDrawTile tile = {};
  tile.corner[0] = {0, 0, 0, 0};
  tile.corner[1] = {10, 0, 0.5f, 0};
  tile.corner[2] = {0, 10, 0, 0.5f};
  tile.corner[3] = {10, 10, 0.5f, 0.5f};
  VERTEX2D grid[64];
  G_D3D11_BuildFourPointGrid(trapezoid, &tile, 0.2f, 0xFFFFFFFFu, grid);
  EXPECT_FLOAT_EQ(grid[0].x, 0.0f);
  EXPECT_FLOAT_EQ(grid[0].u, 0.0f) << "the texture's own edge is not pulled in";
  // Grid vertices are stored row by row, eight to a row, so 0, 7, 56 and 63 are the four corners
  // of the quad.
  EXPECT_NEAR(grid[7].x, 10.0f, 1e-4);
  EXPECT_NEAR(grid[56].x, -5.0f, 1e-4);
  EXPECT_NEAR(grid[63].x, 15.0f, 1e-4);
  EXPECT_NEAR(grid[63].y, 10.0f, 1e-4);
  // The edge moves in by a thousandth of a texel. One texel is 0.5 / 10 = 0.05 wide here, so u
  // becomes 0.5 - 0.00005 = 0.49995.
  EXPECT_NEAR(grid[63].u, 0.5f - 0.5f / 10 * 0.001f, 1e-6) << "an inner edge is pulled in";
  EXPECT_EQ(grid[9].z, 0.2f);
  EXPECT_EQ(grid[9].rhw, 1.0f);
}

// The grid builders of both back ends: Direct3D 11's and Direct3D 9's (whose texture
// coordinates differ only at edges that are not the texture's own).
struct GridBuilder {
  const char* name;
  // A common signature for both builders, so that the edge test can run the same quads through
  // each. The entries are lambdas without captures, which convert to this plain function pointer.
  // Depth and colour are fixed in them because the test compares positions only.
  void (*build)(const float corners[4][2], const GraphDrawTile* tile, VERTEX2D out[64]);
};
const GridBuilder kGridBuilders[] = {
    {"Direct3D 11",
     [](const float corners[4][2], const GraphDrawTile* tile, VERTEX2D out[64]) {
       G_D3D11_BuildFourPointGrid(corners, tile, 0.0f, 0xFFFFFFFFu, out);
     }},
    {"Direct3D 9",
     [](const float corners[4][2], const GraphDrawTile* tile, VERTEX2D out[64]) {
       // The Direct3D 9 builder takes the x and the y coordinates as separate arrays, in the same
       // corner order.
       const float px[4] = {corners[0][0], corners[1][0], corners[2][0], corners[3][0]};
       const float py[4] = {corners[0][1], corners[1][1], corners[2][1], corners[3][1]};
       G_D3D_BuildTileGrid(px, py, tile, 0.0f, 0xFFFFFFFFu, out);
     }},
};

// Grids of quads that share two corners, on both back ends: the shared edge's eight grid
// vertices of one quad are those of the other, bit for bit, whichever edge of each quad it
// is and whichever way each quad walks it (mirrored and turned neighbours); the outer rows and
// columns end on the corners themselves; and every edge vertex lies on the straight edge, at
// its own seventh (worked out in double from the corners). Besides edges at any slant, edges
// that are exactly upright (bx == ax) and exactly level (ay == by), the second quad walking
// them the other way from the first.
TEST(ZkGraphicsD3D11DrawRules, FourPointGridsShareTheirEdges) {
  // The tile spans the whole texture, so its sides are the texture's own edges. Texture
  // coordinates play no part in this test, only positions do.
  GraphDrawTile tile = {};
  tile.corner[0] = {0, 0, 0, 0};
  tile.corner[1] = {32, 0, 1, 0};
  tile.corner[2] = {0, 32, 0, 1};
  tile.corner[3] = {32, 32, 1, 1};
  tile.widthF = tile.heightF = 32.0f;
  // The grid index of edge e (0 top, 1 right, 2 bottom, 3 left) at step i from its first end:
  // top TL->TR, right TR->BR, bottom BL->BR, left TL->BL.
  auto at = [](int e, int i) { return e == 0 ? i : e == 1 ? i * 8 + 7 : e == 2 ? 56 + i : i * 8; };
  // The corner slots (0 TL, 1 TR, 2 BL, 3 BR) at the ends of each edge.
  const int ends[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};
  // Each builder on its own, so that a fault on one still lets the other run.
  auto check = [&](const GridBuilder& builder) {
    SCOPED_TRACE(builder.name);
    // A fixed seed makes a failure repeatable, and since it is set inside the lambda, both
    // builders get the same quads. The multiplication wraps around, which is well defined for
    // unsigned numbers.
    uint32_t seed = 12345;
    auto next = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      // Uses the upper 24 bits, giving a value from 0 up to but not including 1. Because 1 is not
      // reached, int(next() * 4) below stays within 0 to 3.
      return double(seed >> 8) / double(1u << 24);
    };
    const char* const kinds[] = {"slanted", "upright", "level"};
    int edgesCompared[3] = {0, 0, 0};
    for (int round = 0; round < 600; round++) {
      // Two shared corners a and b at awkward float positions, and for each quad two more
      // corners off to its own side of the line a-b (trapezoids, never parallelograms).
      const int kind = round < 400 ? 0 : round < 500 ? 1 : 2;
      // The added 1/3 and 0.1 have no exact binary form, so the corners use their full float
      // precision and a builder that depended on the direction of travel would show rounding
      // differences.
      const double ax = 100 + next() * 400 + 1.0 / 3, ay = 50 + next() * 300 + 0.1;
      const double length = (20 + next() * 90) * (next() < 0.5 ? -1.0 : 1.0);
      const double bx = kind == 0 ? ax + (next() - 0.5) * 120 : kind == 1 ? ax : ax + length;
      const double by = kind == 0 ? ay + 20 + next() * 90 : kind == 1 ? ay + length : ay;
      // (nx, ny) is perpendicular to the edge a-b. Dividing by its length further down makes d1
      // and d2 distances in pixels, and the sign in `side` puts the two quads on opposite sides of
      // the edge.
      const double nx = by - ay, ny = -(bx - ax), len = std::hypot(nx, ny);
      float quads[2][4][2];
      int shared[2];
      bool reversed[2];
      for (int q = 0; q < 2; q++) {
        const double side = q == 0 ? 1.0 : -1.0;
        const double d1 = (10 + next() * 40) / len * side, d2 = (25 + next() * 40) / len * side;
        const float other[2][2] = {{float(ax + nx * d1 + 0.37), float(ay + ny * d1)},
                                   {float(bx + nx * d2 - 0.21), float(by + ny * d2 + 0.3)}};
        // Which edge of the quad is the shared one, and which way it walks it: on the upright
        // and level edges the second quad walks it against the first.
        shared[q] = int(next() * 4) & 3;
        // The second expression is only drawn for slanted edges and for the first quad. On upright
        // and level edges quad 1 takes the opposite of quad 0, so these rounds always compare the
        // two directions.
        reversed[q] = kind != 0 && q == 1 ? !reversed[0] : next() < 0.5;
        const int first = ends[shared[q]][0], second = ends[shared[q]][1];
        // Both quads get the same float values for the shared corners. Rounding separately for
        // each quad could make the edges differ before a builder has even run.
        const float a[2] = {float(ax), float(ay)}, b[2] = {float(bx), float(by)};
        const float* p = reversed[q] ? b : a;
        const float* r = reversed[q] ? a : b;
        quads[q][first][0] = p[0];
        quads[q][first][1] = p[1];
        quads[q][second][0] = r[0];
        quads[q][second][1] = r[1];
        // The other two corners: the one next to `first` across the quad gets the point beside
        // p, the one next to `second` the point beside r.
        const int opposite[4] = {3, 2, 1, 0};
        // The slot diagonal to an edge's second end is the one beside its first end. For the top
        // edge, first 0 and second 1, opposite[1] = 2 is the bottom-left corner, which lies next
        // to the top-left one. This keeps the quad from crossing itself.
        const int nearFirst = opposite[second], nearSecond = opposite[first];
        // The outer points belong to a and b in that order, so they are exchanged together with
        // the ends when the quad walks the edge from b to a.
        const float* besideP = reversed[q] ? other[1] : other[0];
        const float* besideR = reversed[q] ? other[0] : other[1];
        quads[q][nearFirst][0] = besideP[0];
        quads[q][nearFirst][1] = besideP[1];
        quads[q][nearSecond][0] = besideR[0];
        quads[q][nearSecond][1] = besideR[1];
      }
      VERTEX2D grids[2][64];
      for (int q = 0; q < 2; q++) {
        builder.build(quads[q], &tile, grids[q]);
        for (int c = 0; c < 4; c++) {
          const int index = c == 0 ? 0 : c == 1 ? 7 : c == 2 ? 56 : 63;
          // Exact equality is intended: the outer vertices must be the corners themselves, not a
          // result close to them. A failed ASSERT leaves only the lambda, so the other builder is
          // still tested.
          ASSERT_EQ(grids[q][index].x, quads[q][c][0]) << "corner " << c << " of quad " << q << ", round " << round;
          ASSERT_EQ(grids[q][index].y, quads[q][c][1]) << "corner " << c << " of quad " << q << ", round " << round;
        }
      }
      for (int i = 0; i < 8; i++) {
        // Step i from a on each quad's shared edge.
        const VERTEX2D& v0 = grids[0][at(shared[0], reversed[0] ? 7 - i : i)];
        const VERTEX2D& v1 = grids[1][at(shared[1], reversed[1] ? 7 - i : i)];
        ASSERT_EQ(v0.x, v1.x) << kinds[kind] << " edge, step " << i << ", round " << round << ", edges " << shared[0]
                              << "/" << shared[1] << (reversed[0] ? " reversed" : "")
                              << (reversed[1] ? " reversed" : "");
        ASSERT_EQ(v0.y, v1.y) << kinds[kind] << " edge, step " << i << ", round " << round << ", edges " << shared[0]
                              << "/" << shared[1] << (reversed[0] ? " reversed" : "")
                              << (reversed[1] ? " reversed" : "");
        // The reference line is worked out from the corners after rounding to float, because those
        // are what the builder received. Using the unrounded doubles would add an error that is
        // not the builder's.
        const double fa[2] = {double(float(ax)), double(float(ay))}, fb[2] = {double(float(bx)), double(float(by))};
        EXPECT_NEAR(v0.x, fa[0] + (fb[0] - fa[0]) * i / 7.0, 1e-3) << "step " << i << ", round " << round;
        EXPECT_NEAR(v0.y, fa[1] + (fb[1] - fa[1]) * i / 7.0, 1e-3) << "step " << i << ", round " << round;
      }
      ++edgesCompared[kind];
    }
    // Confirms that the rounds split as planned into 400 slanted, 100 upright and 100 level edges,
    // so that no kind drops out unnoticed if the round limits are changed.
    EXPECT_EQ(edgesCompared[0], 400);
    EXPECT_EQ(edgesCompared[1], 100);
    EXPECT_EQ(edgesCompared[2], 100);
  };
  for (const GridBuilder& builder : kGridBuilders) check(builder);
}

TEST(ZkGraphicsD3D11DrawRules, MaxBrightness) {
  struct Row {
    int r, g, b;
    uint8_t R, G, B;
  };
  // The largest channel goes to 255 and the others keep their ratio, rounded down: 100, 50, 0
  // gives 255 x 50 / 100 = 127 for green. Black has no ratio to keep and becomes white, and an
  // input above 255, such as 300, ends at 255.
  const Row rows[] = {{0, 0, 0, 255, 255, 255},     {10, 10, 10, 255, 255, 255}, {100, 50, 0, 255, 127, 0},
                      {200, 100, 0, 255, 127, 0},   {0, 0, 50, 0, 0, 255},       {300, 0, 0, 255, 0, 0},
                      {0, 128, 255, 0, 128, 255},   {100, 100, 0, 255, 255, 0}};
  for (const Row& r : rows) {
    // The outputs for green and blue are called Gc and Bc so that they do not hide the file's
    // references G and B.
    uint8_t R, Gc, Bc;
    ScaleRGBToMaxBrightness(r.r, r.g, r.b, &R, &Gc, &Bc);
    EXPECT_EQ(std::make_tuple(int(R), int(Gc), int(Bc)), std::make_tuple(int(r.R), int(r.G), int(r.B)))
        << r.r << "," << r.g << "," << r.b;
  }
}

TEST(ZkGraphicsD3D11DrawRules, ReadBackPixelsAndShaderVersions) {
  ColorFormat half4;
  BuildColorFormatFromMasks(&half4, 64, 0, 0, 0, 0, 4, 16, 1);
  // The halves cover an ordinary value and both clamps: 0.5 becomes 127 (0x7F), 2.0 is held at
  // 0xFF, -1.0 at 0x00, and the fourth channel gives the alpha 0xFF.
  const uint16_t halves[4] = {FloatToHalf(0.5f), FloatToHalf(2.0f), FloatToHalf(-1.0f), FloatToHalf(1.0f)};
  EXPECT_EQ(G_D3D11_ReadBackPixelColor(&half4, halves), 0xFF7FFF00u);
  ColorFormat float1;
  BuildColorFormatFromMasks(&float1, 32, 0, 0, 0, 0, 1, 32, 1);
  const float quarter = 0.25f;
  // 0.25 x 255 is 63.75 and is cut to 63, or 0x3F, in red.
  EXPECT_EQ(G_D3D11_ReadBackPixelColor(&float1, &quarter), 0xFF3FFFFFu) << "missing channels read as 1.0";
  ColorFormat argb;
  SetARGB8ColorFormat(&argb);
  const uint32_t pixel = 0x80123456u;
  // The stored alpha of 0x80 is not passed on: the colour is reported as opaque whatever the pixel
  // holds.
  EXPECT_EQ(G_D3D11_ReadBackPixelColor(&argb, &pixel), 0xFF123456u);
  ColorFormat gray;
  SetGray8ColorFormat(&gray);
  const uint8_t byte = 200;
  EXPECT_EQ(G_D3D11_ReadBackPixelColor(&gray, &byte), 0xFF000000u) << "an 8-bit pixel is not read";

  EXPECT_EQ(G_D3D11_ShaderVersionForLevel(ZK_D3D_FEATURE_LEVEL_11_1), 500);
  EXPECT_EQ(G_D3D11_ShaderVersionForLevel(ZK_D3D_FEATURE_LEVEL_10_0), 400);
  EXPECT_EQ(G_D3D11_ShaderVersionForLevel(ZK_D3D_FEATURE_LEVEL_9_3), 200);
  // A value between two known levels and one above the highest known level both give 0. The
  // function matches the levels it knows and does not round to a neighbouring one.
  EXPECT_EQ(G_D3D11_ShaderVersionForLevel(0x9400), 0);
  EXPECT_EQ(G_D3D11_ShaderVersionForLevel(0xc000), 0);
}

// ---------------------------------------------------------------------------------------
// The draws against a recording device.

struct FakeDevice {
  // Only shader binds, texture binds and draws are written here, so an empty log means that a draw
  // call changed neither of these binds and sent nothing to the device.
  std::vector<std::string> calls;
  // The bytes behind each fake buffer, found by the buffer's address. Batch vertices written
  // through a mapping end up here.
  std::map<const void*, std::vector<uint8_t>> memory;
  // The next made-up object address. It starts above the shader addresses the fixture uses and
  // below the texture addresses of FakeGraph, so the ranges stay apart in a test.
  uintptr_t next = 0x10000;
  int draws = 0;
  // One draw through the common buffer, with copies of its vertices and indices. These are kept
  // apart from `draws`, which counts only Draw and DrawIndexed on the device.
  struct Common {
    int format, topology, count, indexCount;
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
  };
  std::vector<Common> common;
};
// The fake calls capture nothing, so they reach the current recorder through this pointer. The
// fixture sets it before installing the calls and clears it after removing them.
FakeDevice* g_fake = nullptr;

template <typename T>
T* NewObject() {
  // The result is just a distinct address with no object behind it. It can be stored, compared and
  // passed back to the fake calls, but must not be dereferenced.
  T* object = reinterpret_cast<T*>(g_fake->next);
  g_fake->next += 16;
  return object;
}

D3D11DeviceCalls FakeCalls() {
  // Starts from an empty table, so a device function the draw code begins to use later stays null
  // until it is added here.
  D3D11DeviceCalls t = {};
  t.HasDevice = [] { return int32_t(1); };
  t.CountDrawCall = [] {};
  t.IsEndRequested = [] { return int32_t(0); };
  t.FlushHeldModelDraw = [] {};
  t.VSSetShader = [](ID3D11VertexShader*) {};
  t.PSSetShader = [](ID3D11PixelShader*) { g_fake->calls.push_back("PSSetShader"); };
  t.GSSetShader = [](ID3D11GeometryShader*) {};
  t.ClearUnusedStages = [] {};
  t.VSSetConstantBuffers = [](uint32_t, uint32_t, ID3D11Buffer* const*) {};
  t.PSSetConstantBuffers = [](uint32_t, uint32_t, ID3D11Buffer* const*) {};
  // The first slot and the count go into the text, so that a failing check on the log shows which
  // binding happened.
  t.PSSetShaderResources = [](uint32_t first, uint32_t count, ID3D11ShaderResourceView* const*) {
    g_fake->calls.push_back("PSSetShaderResources " + std::to_string(first) + " " + std::to_string(count));
  };
  t.PSSetSamplers = [](uint32_t, uint32_t, ID3D11SamplerState* const*) {};
  t.IASetInputLayout = [](ID3D11InputLayout*) {};
  t.IASetVertexBuffer = [](ID3D11Buffer*, uint32_t) {};
  t.IASetIndexBuffer = [](ID3D11Buffer*, int32_t) {};
  t.IASetPrimitiveTopology = [](int32_t) {};
  t.OMSetBlendState = [](ID3D11BlendState*, const float*, uint32_t) {};
  t.OMSetDepthStencilState = [](ID3D11DepthStencilState*, uint32_t) {};
  t.OMSetRenderTargets = [](uint32_t, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*) {};
  t.RSSetState = [](ID3D11RasterizerState*) {};
  t.RSSetViewport = [](const ZkD3D11Viewport*) {};
  t.Draw = [](uint32_t count, uint32_t) {
    g_fake->draws++;
    g_fake->calls.push_back("Draw " + std::to_string(count));
  };
  t.DrawIndexed = [](uint32_t count, uint32_t, int32_t) {
    g_fake->draws++;
    g_fake->calls.push_back("DrawIndexed " + std::to_string(count));
  };
  // Hands out the buffer's own bytes, sized by CreateBuffer. The pointer stays good after
  // unmapping because the vector is not resized again, and adding other buffers to a std::map does
  // not move existing entries. That is why a test can read the batch at any time.
  t.MapBuffer = [](ID3D11Buffer* buffer, int32_t, ZkD3D11Mapped* mapped) {
    *mapped = {g_fake->memory[buffer].data(), 0, 0};
    return int32_t(0);
  };
  t.UnmapBuffer = [](ID3D11Buffer*) {};
  t.UpdateBuffer = [](ID3D11Buffer*, const void*) {};
  t.CreateBuffer = [](const ZkD3D11BufferDesc* desc, const ZkD3D11SubresourceData*, ID3D11Buffer** out, int32_t) {
    *out = NewObject<ID3D11Buffer>();
    // Filled with zeros at the size in the descriptor, so the vertices a test reads were written
    // by the draw code.
    g_fake->memory[*out].assign(desc->ByteWidth, 0);
    return int32_t(0);
  };
  t.CreateBlendState = [](const ZkD3D11BlendDesc*, ID3D11BlendState** out) {
    *out = NewObject<ID3D11BlendState>();
    return int32_t(0);
  };
  t.CreateDepthStencilState = [](const ZkD3D11DepthStencilDesc*, ID3D11DepthStencilState** out) {
    *out = NewObject<ID3D11DepthStencilState>();
    return int32_t(0);
  };
  t.CreateRasterizerState = [](const ZkD3D11RasterizerDesc*, ID3D11RasterizerState** out) {
    *out = NewObject<ID3D11RasterizerState>();
    return int32_t(0);
  };
  t.CreateSamplerState = [](const ZkD3D11SamplerDesc*, ID3D11SamplerState** out) {
    *out = NewObject<ID3D11SamplerState>();
    return int32_t(0);
  };
  // Releasing does nothing, and a buffer's bytes remain until SetUp puts in a new recorder. These
  // tests therefore do not notice a missing or a doubled release.
  t.ReleaseBuffer = [](ID3D11Buffer*) {};
  t.ReleaseBlendState = [](ID3D11BlendState*) {};
  t.ReleaseDepthStencilState = [](ID3D11DepthStencilState*) {};
  t.ReleaseRasterizerState = [](ID3D11RasterizerState*) {};
  t.ReleaseSamplerState = [](ID3D11SamplerState*) {};
  t.GetTextureDesc = [](ID3D11Texture2D*, ZkD3D11Texture2DDesc* desc) { *desc = {}; };
  t.GetRenderTargetViewMip = [](ID3D11RenderTargetView*) { return int32_t(0); };
  return t;
}

int FakeDrawCommon(int format, int topology, const void* vertices, int count, int) {
  const int stride = G_D3D11_VertexFormatStride(format);
  const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
  // Copies the vertices because the caller may fill the same scratch buffer again for its next
  // draw. The stride comes from the back end's own format table, so the byte count follows the
  // vertex format.
  g_fake->common.push_back({format, topology, count, 0, std::vector<uint8_t>(bytes, bytes + count * stride), {}});
  return 0;
}

// As above, with the index list copied too. Indices are read as 16-bit numbers, and both counts
// are kept because the grid tests check them separately.
int FakeDrawIndexedCommon(int format, int topology, const void* vertices, int count, const void* indices,
                          int indexCount, int, int) {
  const int stride = G_D3D11_VertexFormatStride(format);
  const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
  const uint16_t* list = static_cast<const uint16_t*>(indices);
  g_fake->common.push_back({format, topology, count, indexCount,
                            std::vector<uint8_t>(bytes, bytes + count * stride),
                            std::vector<uint16_t>(list, list + indexCount)});
  return 0;
}

// A Graph of one body split into `tiles` draw tiles side by side, each tile `tileWidth`
// wide in a texture of `textureSize` texels.
struct FakeGraph {
  // The record points at the body, the body at bodyTiles, and the tiles at devices, all inside
  // this same object. A copied or moved FakeGraph would still point into the old one, so create it
  // in place and keep it alive while draws use it. There is room for four tiles.
  GraphImageBody body = {};
  GraphBodyTile bodyTiles[4] = {};
  GraphTileDevice devices[4] = {};
  GraphRecord record = {};

  FakeGraph(int width, int height, int tiles, int textureSize, int alpha, int colorKey) {
    body.request.texture = 1;
    body.request.alpha = uint8_t(alpha);
    body.request.alphaTest = uint8_t(colorKey);
    body.width = width;
    body.height = height;
    body.tileCount = tiles;
    body.tiles = bodyTiles;
    record.body = &body;
    record.width = width;
    record.height = height;
    record.widthF = float(width);
    record.heightF = float(height);
    record.drawTileCount = tiles;
    // Whole-number division, so the width should be a multiple of the tile count, or the last
    // columns belong to no tile.
    const int tileWidth = width / tiles;
    for (int i = 0; i < tiles; i++) {
      GraphBodyTile& t = bodyTiles[i];
      t.device = &devices[i];
      t.textureWidth = t.textureHeight = textureSize;
      t.usedWidth = tileWidth;
      t.usedHeight = height;
      D3D11TileDevice* d = D3D11_TileDevice(&t);
      // The address depends on the tile number alone, so tile 0 of two FakeGraphs has the same
      // texture. Comparing with Texture(i) therefore tells tiles apart but not Graphs.
      d->texture = reinterpret_cast<ID3D11Texture2D*>(uintptr_t(0x50000 + i * 0x100));
      d->shaderResourceView = reinterpret_cast<ID3D11ShaderResourceView*>(uintptr_t(0x60000 + i * 0x100));
      GraphDrawTile& dt = record.drawTiles[i];
      dt.tile = &t;
      // Positions are in the pixels of the whole Graph, while texture coordinates start again in
      // each tile. With 20 pixels in two tiles on 16-texel textures, tile 1 runs from x 10 to 20
      // and from u 0 to 10 / 16.
      const float x0 = float(i * tileWidth), x1 = float((i + 1) * tileWidth), s = float(textureSize);
      dt.corner[0] = {x0, 0, 0, 0};
      dt.corner[1] = {x1, 0, tileWidth / s, 0};
      dt.corner[2] = {x0, float(height), 0, height / s};
      dt.corner[3] = {x1, float(height), tileWidth / s, height / s};
      for (uint8_t& above : dt.cornerAboveDiagonal) above = 1;
    }
  }
  ID3D11Texture2D* Texture(int i) { return D3D11_TileDevice(&bodyTiles[i])->texture; }
};

// Runs the real draw code with the device replaced by the recorder. Order matters on both sides:
// the fake calls must be in place before buffers are created, and must stay until the constant
// buffers have been deleted.
class ZkGraphicsD3D11Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh recorder for each test, followed by a reset of the cached state, so that neither the
    // log nor a remembered binding carries over.
    fake_ = FakeDevice();
    g_fake = &fake_;
    D3D11Cache_ResetRecord();
    g_D3D11Calls = FakeCalls();
    g_D3D11CommonDraws = {FakeDrawCommon, FakeDrawIndexedCommon};
    ASSERT_EQ(G_D3D11_CreateStandardVertexBuffer(), 0);
    ASSERT_EQ(G_D3D11_CreateStandardConstantBuffers(), 0);
    // The address of each fake shader encodes its table index, which is how BoundUntextured and
    // BoundTextured can tell which one the draw code picked. The counts 14 and 224 are the sizes
    // of the two tables.
    for (int i = 0; i < 14; i++) C.shaders.untexturedPS[i] = reinterpret_cast<ID3D11PixelShader*>(uintptr_t(0x1000 + i));
    for (int i = 0; i < 224; i++) C.shaders.texturedPS[i] = reinterpret_cast<ID3D11PixelShader*>(uintptr_t(0x2000 + i));
    // The device defaults that matter here.
    C.rasterizer.desc = {ZK_D3D11_FILL_SOLID, ZK_D3D11_CULL_NONE, 0, 0, 0.0f, 0.0f, 1, 0, 1, 0};
    for (ZkD3D11SamplerDesc& s : C.samplers.desc) {
      s = {ZK_D3D11_FILTER_MIN_MAG_MIP_POINT, 3, 3, 3, 0.0f, 16, ZK_D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0}, 0, 0};
    }
    C.drawMode = 0;
    C.depthStencil.desc.DepthFunc = ZK_D3D11_COMPARISON_LESS_EQUAL;

    // Keeps the whole graphics state so that TearDown can put it back. It must happen before the
    // assignments below.
    saved_ = G;
    G.drawArea[0] = 0, G.drawArea[1] = 0, G.drawArea[2] = 640, G.drawArea[3] = 480;
    // The area exists as integers and as floats, and both have to agree because clipping may use
    // either form.
    for (int i = 0; i < 4; i++) G.drawAreaF[i] = float(G.drawArea[i]);
    // An uncommon depth value, so the vertex checks for 0.2 show that it was taken from here and
    // not left at a default.
    G.drawZ = 0.2f;
    G.brightR = G.brightG = G.brightB = 255;
    G.blendMode = 0;
    G.blendParam = 255;
    G.drawMode = 0;
    // No alpha test requested, so the transparency rules of the shader choice decide, as in the
    // table test.
    G.alphaTestMode = -1;
    G.alphaTestRef = 0;
    G.fillMode = 3;
    G.cullMode = 0;
    G.maxAnisotropy = 1;
    for (int i = 0; i < 16; i++) G.texAddressU[i] = G.texAddressV[i] = G.texAddressW[i] = 3;
    G.depth2D = DepthSettings{0, 0, 4, 0};
    G.depth3D = DepthSettings{0, 0, 4, 0};
    G.bgraVertexColors = 1;
    G.shadersAvailable = 1;
    G.textureTransformSent = 1;
    G.lightingOff = 1;
    G.shadowMapSlotCount = 0;
    G.settingsChanged = 1;
    // The temporary buffers start empty, so what TearDown frees was allocated during the test. The
    // pointers from before are safe in saved_ and come back with it.
    for (void*& p : G.tempBuffer) p = nullptr;
    for (size_t& s : G.tempBufferSize) s = 0;

    B.textureMode = 1;
    B.drawColor = 0xFFFFFFFFu;
    // Maps the vertex buffer created above, which gives Batch() an address to read from as soon as
    // a draw has added vertices.
    D3D11Batch_MapIfNeeded();
  }

  void TearDown() override {
    // Frees the test's buffers before the state is restored. In the other order the restore would
    // overwrite these pointers, and the buffers that belong to the saved state would be freed
    // instead.
    for (int i = 0; i < 3; i++) MemFree(G.tempBuffer[i]);
    G = saved_;
    // Deletion goes through the call table, so it has to come before the table is emptied.
    G_D3D11_DeleteStandardConstantBuffers();
    D3D11Cache_ResetRecord();
    g_D3D11Calls = {};
    g_D3D11CommonDraws = {};
    g_fake = nullptr;
  }

  // The vertices of the batch (four corners a quad).
  template <typename V>
  std::vector<V> Batch() {
    // Reads the open batch directly from the mapped memory. V must be the vertex type of the
    // current texture mode, since nothing here checks it. Call this before a flush, because a
    // flush ends the batch that vertexCount describes.
    const V* v = reinterpret_cast<const V*>(B.mappedBase + B.batchStart);
    return std::vector<V>(v, v + B.vertexCount);
  }
  // Subtracts the base address set in SetUp. The result is an index only while a shader from the
  // matching table is bound; otherwise it is a number outside that table, and the comparison
  // fails.
  int BoundUntextured() { return int(reinterpret_cast<uintptr_t>(C.pixelShader) - 0x1000); }
  int BoundTextured() { return int(reinterpret_cast<uintptr_t>(C.pixelShader) - 0x2000); }

  FakeDevice fake_;
  GraphicsState saved_;
};

TEST_F(ZkGraphicsD3D11Draw, BoxAfterGraphPreparesOnceMore) {
  FakeGraph graph(16, 16, 1, 16, 0, 0);
  ASSERT_EQ(D3D11Draw_GraphAt(0, 0, 0.0f, 0.0f, &graph.record, nullptr, 0, 1), 0);
  EXPECT_EQ(C.drawTexture, graph.Texture(0));
  EXPECT_EQ(B.textureMode, 1);
  // The textured table's index: block x 56 + ((class x 2 + colour multiply) x 2 + opaque) x
  // 2 + alpha-test variant; here no blend texture, class 0, no multiply, opaque, variant 0.
  EXPECT_EQ(BoundTextured(), 2);

  ASSERT_EQ(D3D11Draw_FilledBox(10, 20, 30, 40, 0xFFFFFF), 0);
  EXPECT_EQ(C.drawTexture, nullptr);
  EXPECT_EQ(C.drawFlags, 32);
  EXPECT_EQ(B.textureMode, 0);
  EXPECT_EQ(BoundUntextured(), 0);
  EXPECT_EQ(C.stateChanged, 1) << "the set-up leaves the state-changed flag set";
  // Empties the log so that the checks below see only what the second and third box cause.
  fake_.calls.clear();

  ASSERT_EQ(D3D11Draw_FilledBox(10, 50, 30, 60, 0xFFFFFF), 0);
  EXPECT_EQ(C.stateChanged, 0) << "the second box prepared once more";
  // The message is evaluated only when the check fails, and then the log has at least one entry,
  // so reading calls[0] is in range.
  EXPECT_TRUE(fake_.calls.empty()) << fake_.calls[0];
  ASSERT_EQ(D3D11Draw_FilledBox(10, 70, 30, 80, 0xFFFFFF), 0);
  EXPECT_TRUE(fake_.calls.empty());

  const auto v = Batch<VERTEX_NOTEX_2D>();
  ASSERT_EQ(v.size(), 12u) << "three boxes in one batch";
  // This is a flag and not a count: it is 1 with three boxes in the batch, and a line list resets
  // it to 0.
  EXPECT_EQ(B.quads, 1);
  const float expected[4][2] = {{10, 20}, {30, 20}, {10, 40}, {30, 40}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(v[i].x, expected[i][0]);
    EXPECT_EQ(v[i].y, expected[i][1]);
    EXPECT_EQ(v[i].z, 0.2f);
    EXPECT_EQ(v[i].rhw, 1.0f);
    EXPECT_EQ(v[i].color, 0xFFFFFFFFu);
  }
}

// A filled triangle joins the batch's quads as a quad whose fourth corner repeats its third
// (the second triangle has no area); an outlined one is a line list of its own.
TEST_F(ZkGraphicsD3D11Draw, TrianglesJoinTheQuadsOfBoxes) {
  ASSERT_EQ(D3D11Draw_FilledBox(0, 0, 4, 4, 0xFFFFFF), 0);
  ASSERT_EQ(D3D11Draw_Triangle(10, 10, 20, 10, 10, 20, 0xFFFFFF, 1), 0);
  ASSERT_EQ(D3D11Draw_BoxOutline(30, 30, 40, 40, 0xFFFFFF), 0);
  EXPECT_EQ(fake_.draws, 0);
  const auto v = Batch<VERTEX_NOTEX_2D>();
  // The box takes 4 vertices, the filled triangle 4 and the outline 16 for its four edge strips,
  // together 24. The triangle is in slots 4 to 7, between the other two.
  ASSERT_EQ(v.size(), 24u);
  const float triangle[4][2] = {{10, 10}, {20, 10}, {10, 20}, {10, 20}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(v[4 + i].x, triangle[i][0]);
    EXPECT_EQ(v[4 + i].y, triangle[i][1]);
  }
  // Lines cannot share a batch with quads, so this call sends the 24 waiting vertices first and
  // then starts a line list. Its own 6 vertices, two for each side, are still waiting at the end.
  ASSERT_EQ(D3D11Draw_Triangle(10, 10, 20, 10, 10, 20, 0xFFFFFF, 0), 0);
  EXPECT_EQ(fake_.draws, 1);
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(), "DrawIndexed 36"), 1) << "six quads, six indices each";
  EXPECT_EQ(B.quads, 0);
  EXPECT_EQ(B.topology, ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
  EXPECT_EQ(B.vertexCount, 6);
}

TEST_F(ZkGraphicsD3D11Draw, TransparencyChoosesBlendRowAndTest) {
  FakeGraph alpha(8, 8, 1, 8, 1, 0);
  ASSERT_EQ(D3D11Draw_GraphAt(0, 0, 0, 0, &alpha.record, nullptr, 1, 1), 0);
  EXPECT_EQ(C.blend.blendMode, 1) << "an alpha Graph in mode 0 blends as mode 1";
  EXPECT_EQ(C.alphaTestMode, 5);
  EXPECT_EQ(C.alphaTestRef, 0);

  FakeGraph keyed(8, 8, 1, 8, 0, 1);
  ASSERT_EQ(D3D11Draw_GraphAt(0, 0, 0, 0, &keyed.record, nullptr, 1, 1), 0);
  EXPECT_EQ(C.blend.blendMode, 0) << "a colour key with nearest sampling stays unblended";
  EXPECT_EQ(C.alphaTestMode, 5);
  EXPECT_EQ(C.alphaTestRef, 16);

  G.drawMode = 1;  // bilinear and not pixel-exact: the key must blend
  // The key now comes from a filtered texture, whose edge texels are mixtures, so the draw moves
  // from the unblended row 0 to row 1.
  ASSERT_EQ(D3D11Draw_StretchedGraph(0, 0, 16, 16, 0, 0, 16, 16, &keyed.record, nullptr, 1, 1), 0);
  EXPECT_EQ(C.blend.blendMode, 1);

  G.drawMode = 0;
  // The blend mode is written straight into the state, without a setter, and the next draw takes
  // it up.
  G.blendMode = 3;
  ASSERT_EQ(D3D11Draw_FilledBox(0, 0, 4, 4, 0), 0);
  EXPECT_EQ(C.blend.blendMode, 16) << "subtract uses the reverse-subtract row";
}

TEST_F(ZkGraphicsD3D11Draw, BorderWipeAt255SilencesOnlyItsOwnDraws) {
  FakeGraph graph(8, 8, 1, 8, 0, 0);
  FakeGraph blend(8, 8, 1, 8, 0, 0);
  const D3D11TileDevice* blendDevice = D3D11_TileDevice(&blend.bodyTiles[0]);
  G_D3D11_ChangeBlendGraph(blendDevice->texture, blendDevice->shaderResourceView, 8, 8);
  // The border is 255 and the range 0, which is the hard wipe that the choice table marks with the
  // skip flag.
  const int32_t params[2] = {255, 0};
  G_D3D11_ChangeBlendGraphParam(1, params);
  ASSERT_EQ(D3D11Draw_GraphAt(0, 0, 0, 0, &graph.record, &blend.record, 0, 1), 0);
  EXPECT_EQ(B.textureMode, 2);
  EXPECT_EQ(B.skip, 1);
  // The vertices are still collected. It is the flush that drops them, because the flag belongs to
  // the batch and not to the single draw.
  EXPECT_EQ(B.vertexCount, 4);
  D3D11Batch_Flush(-1);
  EXPECT_EQ(fake_.draws, 0) << "the wipe at 255 draws nothing";

  // The blend Graph goes; the next box must be drawn.
  G_D3D11_ChangeBlendGraph(nullptr, nullptr, 0, 0);
  ASSERT_EQ(D3D11Draw_FilledBox(0, 0, 4, 4, 0), 0);
  EXPECT_EQ(B.skip, 0);
  D3D11Batch_Flush(-1);
  // Exactly one draw: the box was sent, and the silenced quad did not come back with it.
  EXPECT_EQ(fake_.draws, 1);
}

TEST_F(ZkGraphicsD3D11Draw, GraphAtWithClippingAndBlendCoordinates) {
  FakeGraph graph(10, 10, 1, 16, 0, 0);
  ASSERT_EQ(D3D11Draw_GraphAt(100, 200, 100.0f, 200.0f, &graph.record, nullptr, 0, 1), 0);
  auto v = Batch<VERTEX2D>();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(std::make_tuple(v[0].x, v[0].y, v[0].u, v[0].v), std::make_tuple(100.0f, 200.0f, 0.0f, 0.0f));
  EXPECT_EQ(std::make_tuple(v[3].x, v[3].y, v[3].u, v[3].v),
            std::make_tuple(110.0f, 210.0f, 10.0f / 16, 10.0f / 16));
  EXPECT_EQ(C.drawFlags, D3D11_DRAWFLAG_TEXTURED | D3D11_DRAWFLAG_PIXEL_EXACT);

  // Partly left of the area: the visible part with undistorted texels.
  D3D11Batch_Flush(-1);
  // Four of the ten columns fall left of the area. The visible part is x 0 to 6, and u starts at 4
  // / 16 instead of 0 while the right side stays at 10 / 16.
  ASSERT_EQ(D3D11Draw_GraphAt(-4, 0, -4.0f, 0.0f, &graph.record, nullptr, 0, 1), 0);
  v = Batch<VERTEX2D>();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].x, 0.0f);
  EXPECT_FLOAT_EQ(v[0].u, 4.0f / 16);
  EXPECT_EQ(v[1].x, 6.0f);
  EXPECT_FLOAT_EQ(v[1].u, 10.0f / 16);

  // With a blend Graph the vertices carry blend-texture positions.
  D3D11Batch_Flush(-1);
  FakeGraph blend(32, 32, 1, 32, 0, 0);
  const D3D11TileDevice* blendDevice = D3D11_TileDevice(&blend.bodyTiles[0]);
  G_D3D11_ChangeBlendGraph(blendDevice->texture, blendDevice->shaderResourceView, 32, 32);
  const int32_t ratio[1] = {128};
  G_D3D11_ChangeBlendGraphParam(0, ratio);
  ASSERT_EQ(D3D11Draw_GraphAt(0, 0, 0, 0, &graph.record, &blend.record, 0, 1), 0);
  EXPECT_EQ(B.textureMode, 2);
  const auto b = Batch<VERTEX_BLENDTEX_2D>();
  ASSERT_EQ(b.size(), 4u);
  // The first coordinate pair belongs to the blend texture and the second to the drawn one. The
  // same 10 pixels are 10 / 32 of the one and 10 / 16 of the other.
  EXPECT_FLOAT_EQ(b[3].u1, 10.0f / 32);  // blend texture
  EXPECT_FLOAT_EQ(b[3].u2, 10.0f / 16);  // draw texture
  EXPECT_EQ(BoundTextured(), 56 + 2) << "the block of blend kind 0";
  // 3 x 56 + ((6 x 2 + 1) x 2 + 1) x 2 + 1 = 168 + 55 = 223: the highest value on each axis lands
  // exactly on the last table entry.
  EXPECT_EQ(G_D3D11_TexturedShaderIndex(3, 6, 1, 1, 1), 223) << "the last of the 224";
}

TEST_F(ZkGraphicsD3D11Draw, TilesBindTheirTextures) {
  FakeGraph graph(20, 10, 2, 16, 0, 0);
  // Two tiles of 10 pixels are stretched to 20 each. A batch holds one texture, so binding the
  // second tile's texture sends the first tile's quad, and only the quad from 20 to 40 is left to
  // read.
  ASSERT_EQ(D3D11Draw_StretchedGraph(0, 0, 40, 10, 0, 0, 40, 10, &graph.record, nullptr, 0, 1), 0);
  EXPECT_EQ(C.drawTexture, graph.Texture(1));
  const auto v = Batch<VERTEX2D>();
  ASSERT_EQ(v.size(), 4u) << "the first tile went out when the second tile's texture was bound";
  EXPECT_EQ(v[0].x, 20.0f);
  EXPECT_EQ(v[1].x, 40.0f);
  EXPECT_EQ(fake_.draws, 1);
  // A target of zero width is refused with -1.
  EXPECT_EQ(D3D11Draw_StretchedGraph(5, 0, 5, 10, 5, 0, 5, 10, &graph.record, nullptr, 0, 1), -1);

  // Even an empty list is refused for this Graph, so the tile count is checked whether or not
  // there is a rectangle to draw.
  GraphRectList list = {0, nullptr, 0, 0};
  EXPECT_EQ(D3D11Draw_GraphRectList(&list, &graph.record, nullptr), -1) << "more than one tile";
}

TEST_F(ZkGraphicsD3D11Draw, RotatedAndFourCorners) {
  FakeGraph graph(3, 3, 1, 4, 0, 0);
  ASSERT_EQ(D3D11Draw_RotatedGraph(100, 50, 100.0f, 50.0f, 3.0, 90 * kDegree, &graph.record, nullptr, 0, 0, 0, 1), 0);
  auto v = Batch<VERTEX2D>();
  ASSERT_EQ(v.size(), 4u);
  // The same 3 x 3 case at scale 3 as in RotationShift, now through the whole draw: (104.5, 45.5)
  // is moved to (104, 45).
  EXPECT_NEAR(v[0].x, 104.0f, 1e-4);
  EXPECT_NEAR(v[0].y, 45.0f, 1e-4);
  EXPECT_EQ(D3D11Draw_RotatedGraph(0, 0, 0, 0, 0.0, 0.0, &graph.record, nullptr, 0, 0, 0, 1), -1);

  D3D11Batch_Flush(-1);
  const float rectangle[4][2] = {{0, 0}, {30, 0}, {0, 30}, {30, 30}};
  ASSERT_EQ(D3D11Draw_GraphFourCorners(rectangle, &graph.record, nullptr, 0), 0);
  v = Batch<VERTEX2D>();
  ASSERT_EQ(v.size(), 4u) << "an upright rectangle is one quad";
  EXPECT_EQ(std::make_tuple(v[0].u, v[0].v, v[3].u, v[3].v), std::make_tuple(0.0f, 0.0f, 0.75f, 0.75f))
      << "the tile's own texture rectangle, as a stretch maps it";
  EXPECT_TRUE(fake_.common.empty());
  D3D11Batch_Flush(-1);

  const float trapezoid[4][2] = {{0, 0}, {30, 0}, {-10, 30}, {40, 30}};
  // The sides are not parallel, so one quad of two triangles would bend the texture along its
  // diagonal. The grid's 64 vertices and 124 strip indices go through the common buffer instead of
  // the batch.
  ASSERT_EQ(D3D11Draw_GraphFourCorners(trapezoid, &graph.record, nullptr, 0), 0);
  ASSERT_EQ(fake_.common.size(), 1u) << "a trapezoid is an 8 x 8 grid";
  EXPECT_EQ(fake_.common[0].count, 64);
  EXPECT_EQ(fake_.common[0].indexCount, 124);
  EXPECT_EQ(fake_.common[0].topology, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
}

// An edge between two vertices by their positions' bits, the lesser end first.
std::pair<std::pair<float, float>, std::pair<float, float>> EdgeKey(const VERTEX2D& a, const VERTEX2D& b) {
  // Pairs compare by x and then by y, so the smaller end comes first and both directions of an
  // edge give the same key. Positions must match exactly, which is what the rim comparison needs.
  const std::pair<float, float> p = {a.x, a.y}, q = {b.x, b.y};
  return p < q ? std::make_pair(p, q) : std::make_pair(q, p);
}

// A parallelogram that is no upright rectangle goes into the batch as 13 quads (26 triangles)
// cut at the grid's rim points: they cover it once (every triangle wound as the quad, their
// areas adding up to its area), the edges used by one triangle only are exactly the 28
// segments between the rim points of the grid the same corners give (so a neighbour drawn as
// a grid meets it point for point), and the texture is the parallelogram's one affine map
// with the tile's own corners at its corners (nothing pulled in). Upright rectangles, also
// mirrored or turned a quarter, stay one quad with the tile's corners.
TEST_F(ZkGraphicsD3D11Draw, ParallelogramsAreCutAtTheGridsRimPoints) {
  FakeGraph graph(24, 20, 1, 32, 0, 0);
  const float u1 = 24.0f / 32, v1 = 20.0f / 32;
  struct Shape {
    const char* name;
    float corners[4][2];  // top-left, top-right, bottom-left, bottom-right
    bool exact;           // an exact parallelogram (else within a pixel of one)
  };
  auto turned = [](double cx, double cy, double w, double h, double angle, bool mirror) {
    Shape s = {"", {}, true};
    const double local[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {-w / 2, h / 2}, {w / 2, h / 2}};
    for (int k = 0; k < 4; k++) {
      // Mirroring negates x before the turn, so the left and right corners change places and the
      // quad is wound the other way.
      const double x = mirror ? -local[k][0] : local[k][0], y = local[k][1];
      s.corners[k][0] = float(cx + x * std::cos(angle) - y * std::sin(angle));
      s.corners[k][1] = float(cy + x * std::sin(angle) + y * std::cos(angle));
    }
    // The fourth corner from the other three, so that the float corners are a parallelogram.
    s.corners[3][0] = s.corners[1][0] + s.corners[2][0] - s.corners[0][0];
    s.corners[3][1] = s.corners[1][1] + s.corners[2][1] - s.corners[0][1];
    return s;
  };
  std::vector<Shape> shapes = {
      {"sheared", {{0, 0}, {30, 0}, {10, 30}, {40, 30}}, true},
      {"nearly a parallelogram", {{0.25f, 0.5f}, {30.5f, 0}, {10, 30.25f}, {41.0f, 30.0f}}, false},
  };
  shapes.push_back(turned(200.3, 150.7, 48.6, 40.2, 0.4, false));
  shapes.back().name = "turned";
  shapes.push_back(turned(321.9, 77.13, 31.7, 55.1, 2.2, true));
  shapes.back().name = "turned and mirrored";
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const float(*p)[2] = shape.corners;
    ASSERT_EQ(G_D3D11_ParallelogramCount(p), 2);
    ASSERT_EQ(D3D11Draw_GraphFourCorners(p, &graph.record, nullptr, 0), 0);
    // Copied before the flush, which ends the batch. The flush gives the next shape an empty batch
    // to start with.
    const std::vector<VERTEX2D> v = Batch<VERTEX2D>();
    D3D11Batch_Flush(-1);
    // A polygon with 28 rim points and no inner points splits into 28 - 2 = 26 triangles, which
    // are 13 quads of 4 vertices.
    ASSERT_EQ(v.size(), 52u);
    EXPECT_TRUE(fake_.common.empty()) << "no grid";
    // Twice the signed area of the triangle a, b, c. Its sign gives the winding and its size the
    // area, and both are used below.
    auto cross = [](double ax, double ay, double bx, double by, double cx, double cy) {
      return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    const double wound = cross(p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1]);
    const double area = std::fabs(wound + cross(p[3][0], p[3][1], p[2][0], p[2][1], p[1][0], p[1][1])) / 2;
    // The triangles, and how many of them use each edge (by its end points' bits).
    double covered = 0;
    std::map<std::pair<std::pair<float, float>, std::pair<float, float>>, int> uses;
    for (size_t q = 0; q < 13; q++) {
      // How the index buffer splits a quad, with both triangles listed so that they wind the same
      // way.
      const int triangles[2][3] = {{0, 1, 2}, {3, 2, 1}};
      for (const auto& t : triangles) {
        const VERTEX2D &a = v[q * 4 + size_t(t[0])], &b = v[q * 4 + size_t(t[1])], &c = v[q * 4 + size_t(t[2])];
        const double w = cross(a.x, a.y, b.x, b.y, c.x, c.y);
        // The product is positive only when both have the same sign, so this also fails for a
        // triangle without area.
        EXPECT_GT(w * wound, 0.0) << "triangle of quad " << q << " wound against the quad";
        covered += std::fabs(w) / 2;
        const VERTEX2D* ends[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
        for (const auto& e : ends) ++uses[EdgeKey(*e[0], *e[1])];
      }
    }
    EXPECT_NEAR(covered, area, area * 1e-5) << "covered once";
    // The rim segments of the grid of the same corners.
    GraphDrawTile tile = graph.record.drawTiles[0];
    VERTEX2D grid[64];
    G_D3D11_BuildFourPointGrid(p, &tile, 0.0f, 0xFFFFFFFFu, grid);
    // Walks once around the grid's border: 8 points along the top, 7 more down the right side, 7
    // back along the bottom and 6 up the left side, 28 in all with no corner listed twice.
    std::vector<int> rim;
    for (int j = 0; j < 8; j++) rim.push_back(j);
    for (int k = 1; k < 8; k++) rim.push_back(k * 8 + 7);
    for (int j = 6; j >= 0; j--) rim.push_back(56 + j);
    for (int k = 6; k >= 1; k--) rim.push_back(k * 8);
    ASSERT_EQ(rim.size(), 28u);
    std::set<std::pair<std::pair<float, float>, std::pair<float, float>>> gridRim, once;
    // The remainder joins the last rim point to the first and so closes the loop.
    for (size_t i = 0; i < rim.size(); i++) gridRim.insert(EdgeKey(grid[rim[i]], grid[rim[(i + 1) % rim.size()]]));
    for (const auto& [edge, count] : uses) {
      EXPECT_LE(count, 2) << "an edge of more than two triangles";
      // An edge inside the shape is shared by two triangles, so the edges used once form the
      // outline. A rim point missed by the cut would leave one long edge here instead of two short
      // ones.
      if (count == 1) once.insert(edge);
    }
    EXPECT_EQ(once, gridRim) << "the outline is the grid's rim, segment for segment";
    // The texture: the tile's corners at the corners, and one affine map over the shape.
    const float want[4][2] = {{0, 0}, {u1, 0}, {0, v1}, {u1, v1}};
    int cornersSeen = 0;
    for (const VERTEX2D& x : v) {
      for (int k = 0; k < 4; k++) {
        // Corners are found by exact position, so the texture coordinates are tested only at
        // vertices that are the given corners. cornersSeen makes sure that this really happened.
        if (x.x == p[k][0] && x.y == p[k][1]) {
          EXPECT_EQ(x.u, want[k][0]) << "corner " << k;
          EXPECT_EQ(x.v, want[k][1]) << "corner " << k;
          ++cornersSeen;
        }
      }
      // A shape that is only nearly a parallelogram has no single affine map through all four
      // corners, so the check on the points between them is left to the exact shapes.
      if (!shape.exact) continue;
      // (x, y) = TL + s (TR - TL) + t (BL - TL)
      const double ex = p[1][0] - p[0][0], ey = p[1][1] - p[0][1], fx = p[2][0] - p[0][0], fy = p[2][1] - p[0][1];
      // Solves the two equations for s and t by determinants. det is the signed area spanned by
      // the two sides, and it is not zero for these shapes.
      const double det = ex * fy - ey * fx, dx = x.x - p[0][0], dy = x.y - p[0][1];
      const double sAt = (dx * fy - dy * fx) / det, tAt = (ex * dy - ey * dx) / det;
      EXPECT_NEAR(x.u, sAt * u1, 2e-6) << "at (" << x.x << ", " << x.y << ")";
      EXPECT_NEAR(x.v, tAt * v1, 2e-6) << "at (" << x.x << ", " << x.y << ")";
    }
    // At least four, not exactly four, because several of the cut quads may meet at one corner and
    // repeat its vertex.
    EXPECT_GE(cornersSeen, 4);
  }

  // Upright rectangles: one quad whatever the corner order.
  const Shape upright[] = {
      {"upright", {{10.5f, 20.25f}, {60.5f, 20.25f}, {10.5f, 70.75f}, {60.5f, 70.75f}}, true},
      {"mirrored", {{60.5f, 20.25f}, {10.5f, 20.25f}, {60.5f, 70.75f}, {10.5f, 70.75f}}, true},
      {"a quarter turn", {{100, 50}, {100, 80}, {60, 50}, {60, 80}}, true},
  };
  for (const Shape& shape : upright) {
    SCOPED_TRACE(shape.name);
    ASSERT_EQ(D3D11Draw_GraphFourCorners(shape.corners, &graph.record, nullptr, 0), 0);
    const std::vector<VERTEX2D> v = Batch<VERTEX2D>();
    D3D11Batch_Flush(-1);
    ASSERT_EQ(v.size(), 4u);
    const float want[4][2] = {{0, 0}, {u1, 0}, {0, v1}, {u1, v1}};
    for (const VERTEX2D& x : v) {
      // Looks up which corner the vertex sits on, since the batch may list the corners in another
      // order than the caller. The texture coordinates must then be those of that corner.
      int k = 0;
      while (k < 4 && !(x.x == shape.corners[k][0] && x.y == shape.corners[k][1])) k++;
      ASSERT_LT(k, 4) << "a vertex off the corners";
      EXPECT_EQ(std::make_pair(x.u, x.v), std::make_pair(want[k][0], want[k][1])) << "corner " << k;
    }
  }
}

TEST_F(ZkGraphicsD3D11Draw, MirroredStretchAndFourCornersWithABlendGraph) {
  FakeGraph graph(10, 10, 1, 16, 0, 0);
  ASSERT_EQ(D3D11Draw_StretchedGraph(40, 0, 20, 10, 40, 0, 20, 10, &graph.record, nullptr, 0, 1), 0);
  auto v = Batch<VERTEX2D>();
  ASSERT_EQ(v.size(), 4u);
  // Corner slot 0 keeps u = 0 but stands at x = 40, so the texture runs from right to left. No
  // separate flip flag is involved.
  EXPECT_EQ(std::make_tuple(v[0].x, v[0].u), std::make_tuple(40.0f, 0.0f)) << "x2 < x1 mirrors";
  EXPECT_EQ(std::make_tuple(v[1].x, v[1].u), std::make_tuple(20.0f, 10.0f / 16));
  D3D11Batch_Flush(-1);

  FakeGraph blend(16, 16, 1, 16, 0, 0);
  const D3D11TileDevice* blendDevice = D3D11_TileDevice(&blend.bodyTiles[0]);
  G_D3D11_ChangeBlendGraph(blendDevice->texture, blendDevice->shaderResourceView, 16, 16);
  const int32_t none[2] = {0, 0};
  G_D3D11_ChangeBlendGraphParam(2, none);
  // An axis-aligned rectangle (after truncation) goes through the stretched draw.
  const float rectangle[4][2] = {{10.7f, 20.2f}, {50.1f, 20.9f}, {10.3f, 60.5f}, {50.9f, 60.1f}};
  ASSERT_EQ(D3D11Draw_GraphFourCorners(rectangle, &graph.record, &blend.record, 0), 0);
  auto b = Batch<VERTEX_BLENDTEX_2D>();
  ASSERT_EQ(b.size(), 4u);
  // With a blend Graph the corners are cut to whole numbers first: 10.7 and 10.3 both become 10,
  // and 50.1 and 50.9 both become 50. That is what makes this slightly crooked shape an upright
  // rectangle.
  EXPECT_EQ(std::make_tuple(b[0].x, b[0].y, b[3].x, b[3].y), std::make_tuple(10.0f, 20.0f, 50.0f, 60.0f));
  EXPECT_FLOAT_EQ(b[3].u1, 10.0f / 16) << "the blend Graph laid over the drawn one, pixel for pixel";
  D3D11Batch_Flush(-1);
  // Any other shape goes through the two-map split: one quad per tile, no grid.
  const float trapezoid[4][2] = {{0, 0}, {30, 0}, {-10, 30}, {40, 30}};
  ASSERT_EQ(D3D11Draw_GraphFourCorners(trapezoid, &graph.record, &blend.record, 0), 0);
  b = Batch<VERTEX_BLENDTEX_2D>();
  // Unlike the draw without a blend Graph, the trapezoid stays in the batch as a single quad with
  // its corners untouched, and the common buffer is not used.
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(std::make_tuple(b[2].x, b[2].y), std::make_tuple(-10.0f, 30.0f));
  EXPECT_TRUE(fake_.common.empty());
  EXPECT_EQ(C.drawFlags & D3D11_DRAWFLAG_PIXEL_EXACT, D3D11_DRAWFLAG_PIXEL_EXACT);
}

TEST_F(ZkGraphicsD3D11Draw, CirclesGoThroughTheCommonBuffer) {
  ASSERT_EQ(D3D11Draw_Circle(100, 100, 5, 0xFF0000, 0, 0, 0), 0);
  ASSERT_EQ(fake_.common.size(), 1u);
  EXPECT_EQ(fake_.common[0].topology, ZK_D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  // The same 28 points that CircleOutlinePoints counts for radius 5.
  EXPECT_EQ(fake_.common[0].count, 28);
  VERTEX_NOTEX_2D first;
  std::memcpy(&first, fake_.common[0].vertices.data(), sizeof(first));
  EXPECT_EQ(first.color, 0xFFFF0000u);

  ASSERT_EQ(D3D11Draw_Circle(100, 100, 5, 0xFF0000, 1, 0, 0), 0);
  ASSERT_EQ(fake_.common.size(), 2u);
  EXPECT_EQ(fake_.common[1].topology, ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
  EXPECT_EQ(fake_.common[1].count, 22) << "11 rows, one span each";

  // A draw area of more than 1,000 rows sends a large filled circle in several draws.
  fake_.common.clear();
  G.drawArea[3] = 1200;
  // The rows run from 600 - 590 = 10 to 1190, which is 1,181 lines or 2,362 vertices. One draw
  // takes at most 2,000 of them, so the second carries the remaining 362.
  ASSERT_EQ(D3D11Draw_Circle(300, 600, 590, 0xFFFFFF, 1, 0, 0), 0);
  ASSERT_EQ(fake_.common.size(), 2u);
  EXPECT_EQ(fake_.common[0].count, 2000);
  EXPECT_EQ(fake_.common[1].count, 2 * 1181 - 2000);

  EXPECT_EQ(D3D11Draw_CircleThick(100, 100, 5, 0xFFFFFF, 1), -1);
}

TEST_F(ZkGraphicsD3D11Draw, VertexListKeepsTheCallersColours) {
  VERTEX2D list[3] = {{0, 0, 0, 1, 0x80112233u, 0, 0}, {10, 0, 0, 1, 0x80112233u, 0, 0}, {0, 10, 0, 1, 0x80112233u, 0, 0}};
  // With BGRA colours off, the draw has to exchange red and blue. It does so on a copy, so the
  // caller can use the same list again for the next draw.
  G.bgraVertexColors = 0;
  ASSERT_EQ(D3D11Draw_VertexArray(list, 3, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, nullptr, 0, 0, 0), 0);
  ASSERT_EQ(fake_.common.size(), 1u);
  VERTEX2D sent;
  std::memcpy(&sent, fake_.common[0].vertices.data(), sizeof(sent));
  EXPECT_EQ(sent.color, 0x80332211u) << "red and blue exchanged for the R8G8B8A8 layout";
  EXPECT_EQ(list[0].color, 0x80112233u) << "the caller's list is unchanged";
  EXPECT_EQ(C.drawFlags, 0x5000);

  G.bgraVertexColors = 1;
  FakeGraph graph(8, 8, 1, 8, 1, 0);
  ASSERT_EQ(D3D11Draw_VertexArray(list, 3, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, &graph.record, 1, 1, 0), 0);
  // The Graph's own texture is bound here, and its alpha appears in the draw flags because
  // transparency was asked for in this call.
  EXPECT_EQ(C.drawTexture, graph.Texture(0));
  EXPECT_EQ(C.drawFlags, 0x5880 | D3D11_DRAWFLAG_TEXTURED | D3D11_DRAWFLAG_TEX_ALPHA | 1);
  EXPECT_EQ(D3D11Draw_VertexArray(list, 3, 4, &graph.record, 0, 0, 1), -1) << "no tile 1";

  // One column forms no cells, so the grid is refused, as the strip builder refuses a 1 x 8 grid.
  EXPECT_EQ(D3D11Draw_VertexGrid(list, 1, 3), -1);
}

}  // namespace
