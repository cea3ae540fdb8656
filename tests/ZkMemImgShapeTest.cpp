// The one-colour shapes: the worked values of their colour kernels (checked against the
// reference model too), random shapes against the model in every mode, the filled box's
// rectangles, the circle's rows and doubly plotted points, the line's pixel lists and
// clipping, and the refusals: paletted and alpha destinations, and 16-bit colours whose bits
// above 15 are no colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ZkMemImgBlitModel.h"
#include "ZkMemImgCircle.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgKernelSimd.h"
#include "ZkMemImgTestRandom.h"
#include "ZkMemImgTestSupport.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFF;

std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// --- Colour kernels ------------------------------------------------------------------------

struct ShapeCase {
  const char* what;
  int depth, mode, p;
  uint32_t bright, colour, dst, expect;
};

// Each row through a 1 x 1 filled box, a line and a circle of radius 0 (filled), all of
// which colour the one pixel once, and through the model.
void RunShapeCases(const std::vector<ShapeCase>& cases) {
  BuildMemImgBlendTables();
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit, mode " << c.mode << ": " << c.what);
    for (int shape = 0; shape < 3; shape++) {
      TestImage dst(1, 1, c.depth == 32 ? 1 : 0);
      dst.Set(0, 0, c.dst);
      SetMemImgDraw(c.mode, c.p, c.bright, 0, 0, 1, 1);
      if (shape == 0) MemImgDraw_FilledBox(dst.get(), nullptr, c.colour);
      if (shape == 1) MemImgDraw_Line(dst.get(), 0, 0, 1, 0, c.colour);
      if (shape == 2) MemImgDraw_Circle(dst.get(), 0, 0, 0, c.colour, 1, 0, 0);
      EXPECT_EQ(Hex(dst.Get(0, 0)), Hex(c.expect)) << "shape " << shape;
    }
    const ShapeModelDraw d = {c.depth, c.mode, c.p, c.bright, false};
    EXPECT_EQ(Hex(ShapeModelPixel(d, c.colour, c.dst)), Hex(c.expect)) << "model";
  }
}

TEST(ZkMemImgShapeCases, ColourKernels) {
  const uint32_t w32 = C32(255, 255, 255), w16 = C16(31, 63, 31);
  RunShapeCases({
      {"white bright: the colour untouched", 32, 0, 0, 0x55FFFFFF, C32(1, 2, 3, 4), 0, C32(1, 2, 3, 4)},
      {"bright R 254 on white: 253, 254, 254", 32, 0, 0, 0xFEFFFF, w32, 0, C32(253, 254, 254)},
      {"bright R 254 on 16-bit white: 30, 62, 30", 16, 0, 0, 0xFEFFFF, w16, 0, C16(30, 62, 30)},
      {"mode 1 at 255 writes the colour with its byte 3", 32, 1, 255, kNone, C32(1, 2, 3, 4), C32(9, 9, 9, 9),
       C32(1, 2, 3, 4)},
      {"mode 1 at 0 changes nothing", 32, 1, 0, kNone, w32, C32(9, 9, 9, 9), C32(9, 9, 9, 9)},
      {"mode 2 at 0 changes nothing", 32, 2, 0, kNone, w32, C32(9, 9, 9, 9), C32(9, 9, 9, 9)},
      {"mode 3 at 0 changes nothing", 16, 3, 0, kNone, w16, 0x1234, 0x1234},
      {"mode 10 at 255, black over black: 254", 32, 10, 255, kNone, 0, 0, C32(254, 254, 254)},
      {"mode 10 at 0 rewrites the pixel with its own value", 32, 10, 0, kNone, w32, C32(1, 2, 3, 4),
       C32(1, 2, 3, 4)},
      {"mode 11 at 0 rewrites the pixel with its own value", 16, 11, 0, kNone, 0, 0x1234, 0x1234},
      {"16-bit alpha at 128: 31 over 0", 16, 1, 128, kNone, w16, 0, C16(15, 31, 15)},
      {"16-bit alpha at 128: 0 over 31", 16, 1, 128, kNone, 0, w16, C16(16, 32, 16)},
      {"32-bit alpha at 128: 255 over 0", 32, 1, 128, kNone, w32, 0, C32(127, 127, 127)},
      {"32-bit alpha at 128: 0 over 255", 32, 1, 128, kNone, 0, w32, C32(127, 127, 127)},
      {"32-bit add of 128 to 128 in B", 32, 2, 255, kNone, C32(0, 0, 128), C32(0, 0, 128), C32(0, 1, 255)},
      {"32-bit subtract of 1, 1, 1 from 128s", 32, 3, 255, kNone, C32(1, 1, 1), C32(128, 128, 128, 7),
       C32(129, 129, 127, 0)},
      {"16-bit add of 0x0001 onto white", 16, 2, 255, kNone, 0x0001, 0xFFFF, 0xFFFF},
      {"16-bit subtract of nothing from white", 16, 3, 255, kNone, 0, 0xFFFF, 0xFFDF},
      {"16-bit subtract of nothing from black", 16, 3, 255, kNone, 0, 0, 0x0800},
      {"32-bit subtract of nothing", 32, 3, 17, kNone, 0, C32(0x10, 0x20, 0x30, 0xFF), C32(0x11, 0x21, 0x30, 0)},
      {"16-bit multiply of white by white", 16, 4, 0, kNone, w16, w16, 0xF7DE},
      {"mode 10 inverts the brightened colour", 32, 10, 255, 0x808080, 0, 0, C32(254, 254, 254)},
      {"mode 11 at 128", 32, 11, 128, kNone, C32(128, 0, 255), C32(200, 200, 200, 9), C32(150, 100, 199, 9)},
  });
}

TEST(ZkMemImgShapeCases, ModesWithoutLoopsDrawNothing) {
  BuildMemImgBlendTables();
  for (int mode : {5, 6, 7, 8, 9, 12, -1}) {
    SCOPED_TRACE(mode);
    TestImage dst(8, 8, 1);
    dst.Fill(0x01020304);
    SetMemImgDraw(mode, 128, kNone, 0, 0, 8, 8);
    MemImgDraw_FilledBox(dst.get(), nullptr, 0xFFFFFFFF);
    MemImgDraw_Line(dst.get(), 0, 0, 7, 5, 0xFFFFFFFF);
    MemImgDraw_Circle(dst.get(), 4, 4, 3, 0xFFFFFFFF, 1, 0, 0);
    MemImgDraw_Circle(dst.get(), 4, 4, 3, 0xFFFFFFFF, 0, 0, 0);
    const MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {7, 0, 0, 0}, {0, 7, 0, 0}};
    MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, 0xFFFFFFFF);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) ASSERT_EQ(dst.Get(x, y), 0x01020304u);
  }
}

// Random boxes and flat triangles in every mode against the model: every covered pixel
// once, nothing else changed.
TEST(ZkMemImgShapeModel, BoxesAndFlatTriangles) {
  BuildMemImgBlendTables();
  MemImgRandom rnd(0x5AAB);
  const int params[] = {0, 1, 127, 128, 254, 255, -1};
  for (int mode : {0, 1, 2, 3, 4, 10, 11})
    for (int depth : {16, 32})
      for (int p : params)
        for (int bright = 0; bright < 2; bright++)
          for (int shape = 0; shape < 2 && !testing::Test::HasFailure(); shape++) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << depth << "-bit, p " << p << ", bright "
                                            << bright << ", shape " << shape);
            const int param = p < 0 ? int(rnd.Below(256)) : p;
            uint32_t b = 0xFFFFFF | (rnd.Bits() & 0xFF000000u);
            if (bright != 0) {
              do {
                b = C32(rnd.Channel(255), rnd.Channel(255), rnd.Channel(255), rnd.Bits() & 0xFF);
              } while ((b & 0xFFFFFF) == 0xFFFFFF);
            }
            TestImage dst(9, 7, depth == 32 ? 1 : 0);
            for (int y = 0; y < 7; y++)
              for (int x = 0; x < 9; x++) dst.Set(x, y, rnd.Pixel(depth));
            std::vector<uint32_t> before;
            for (int y = 0; y < 7; y++)
              for (int x = 0; x < 9; x++) before.push_back(dst.Get(x, y));
            const uint32_t colour = rnd.Pixel(depth);
            SetMemImgDraw(mode, param, b, 1, 1, 8, 6);
            const ShapeModelDraw d = {depth, mode, param, b, shape == 1};
            // The box (2, 0) to (6, 7) cut by the area; the triangle (1, 1), (8, 1), (1, 6)
            // covers the pixels whose centre (x + 0.5, y + 0.5) lies left of its long edge,
            // x = 8 - 7 * (y - 1) / 5: 10 x + 5 < 80 - 14 (y - 0.5), rows 1 to 5.
            auto covered = [&](int x, int y) {
              if (x < 1 || x >= 8 || y < 1 || y >= 6) return false;
              if (shape == 0) return x >= 2 && x < 6;
              return 10 * x + 14 * y < 82;
            };
            if (shape == 0) {
              const int32_t rect[4] = {6, 7, 2, 0};
              MemImgDraw_FilledBox(dst.get(), rect, colour);
            } else {
              const MemImgTriangleVertex v[3] = {{1, 1, 0, 0}, {8, 1, 0, 0}, {1, 6, 0, 0}};
              MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, colour);
            }
            for (int y = 0; y < 7; y++)
              for (int x = 0; x < 9; x++) {
                const uint32_t was = before[size_t(y) * 9 + x];
                const uint32_t want = covered(x, y) ? ShapeModelPixel(d, colour, was) : was;
                ASSERT_EQ(Hex(dst.Get(x, y)), Hex(want)) << x << "," << y;
              }
          }
}

// Boxes in every mode that reads the destination, of every width from 1 to 70 pixels (up to
// four vectors of 16-bit pixels at the AVX2 level, and what is left) and a few longer ones,
// starting at every pixel of a 32-byte span, at every vector level, against the model: every
// pixel in the box changed once, every pixel around it unchanged. The vector forms work out a
// row's first and last vector, where the row starts or ends between vector boundaries, which
// overlap the vectors between them, before storing anything of the row; an operation applied
// twice to a pixel would show here. Rows that start and end on boundaries run without them;
// spans narrower than a vector are drawn in parts of a 16-byte vector (8, 4 and 2 bytes), at
// the AVX2 level too (widths below 8 and 16 pixels there take the SSE2 form). 32-bit rows also
// start off the pixel grid (1 to 3 bytes past it), where the vectors run from the row's start.
TEST(ZkMemImgShapeModel, BoxesOfEveryWidthAndStartAtEveryLevel) {
  BuildMemImgBlendTables();
  MemImgRandom rnd(0xB0E5);
  std::vector<int> widths;
  for (int w = 1; w <= 70; w++) widths.push_back(w);
  for (int w : {127, 128, 129, 255, 256, 257, 640}) widths.push_back(w);
  for (int level = 0; level <= MemImgKernel::MemImgVectorLevelSupported(); level++) {
    MemImgKernel::g_MemImgVectorLevel = level;
    for (int mode : {1, 2, 3, 4, 10, 11})
      for (int depth : {32, 16}) {
        const int bytes = depth / 8, perSpan = 32 / bytes;
        for (int off = 0; off < (depth == 32 ? 4 : 1); off++)
          for (int w : widths)
            for (int start = 0; start < perSpan; start += off == 0 ? 1 : 5) {
              if (off != 0 && w > 24) break;
              if (testing::Test::HasFailure()) break;
              const int param = 1 + int(rnd.Below(254));
              const uint32_t colour = rnd.Pixel(depth);
              SCOPED_TRACE(testing::Message() << "level " << level << ", mode " << mode << " at " << param << ", "
                                              << depth << "-bit, " << off << " bytes off the grid, width " << w
                                              << ", from " << start);
              const int width = w + 2 * perSpan;
              TestImage image(width, 4, depth == 32 ? 1 : 0);
              ASSERT_TRUE(image.ok());
              for (int y = 0; y < 4; y++)
                for (int x = 0; x < width; x++) image.Set(x, y, rnd.Pixel(depth));
              // The view: the image itself, or its pixels `off` bytes on (the record shares the
              // base and is not released).
              MEMIMG view = *image.get();
              view.Pixels += off;
              const int pitch = view.Base->Pitch;
              auto at = [&](int x, int y) {
                uint32_t v = 0;
                std::memcpy(&v, view.Pixels + y * pitch + x * bytes, bytes);
                return v;
              };
              // Every whole pixel of the view: its last pixel reaches past the row when off the
              // grid, and is left out.
              const int columns = off == 0 ? width : width - 1;
              std::vector<uint32_t> before;
              for (int y = 0; y < 4; y++)
                for (int x = 0; x < columns; x++) before.push_back(at(x, y));
              SetMemImgDraw(mode, param, kNone, 0, 0, width, 4);
              const int32_t box[4] = {start, 1, start + w, 3};
              MemImgDraw_FilledBox(&view, box, colour);
              const ShapeModelDraw d = {depth, mode, param, kNone, false};
              for (int y = 0; y < 4; y++)
                for (int x = 0; x < columns; x++) {
                  const uint32_t was = before[size_t(y) * columns + x];
                  const bool in = y >= 1 && y < 3 && x >= start && x < start + w;
                  const uint32_t want = in ? ShapeModelPixel(d, colour, was) : was;
                  ASSERT_EQ(at(x, y), want) << Hex(at(x, y)) << " for " << Hex(want) << " at " << x << "," << y;
                }
            }
      }
  }
  MemImgKernel::g_MemImgVectorLevel = MemImgKernel::MemImgVectorLevelSupported();
}

// --- Filled box ----------------------------------------------------------------------------

TEST(ZkMemImgFilledBox, Rectangles) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    bool whole;  // no rectangle
    int32_t rect[4];
    int32_t area[4];
    int32_t covers[4];  // left, top, right, bottom of what is filled; all 0: nothing
  };
  const Case cases[] = {
      {"ordered", false, {0, 0, 5, 5}, {0, 0, 16, 16}, {0, 0, 5, 5}},
      {"reversed", false, {5, 5, 0, 0}, {0, 0, 16, 16}, {0, 0, 5, 5}},
      {"no width", false, {3, 0, 3, 9}, {0, 0, 16, 16}, {0, 0, 0, 0}},
      {"no height", false, {0, 4, 9, 4}, {0, 0, 16, 16}, {0, 0, 0, 0}},
      {"cut at the area's edges", false, {-5, -5, 20, 20}, {2, 3, 10, 12}, {2, 3, 10, 12}},
      {"outside the area", false, {11, 0, 15, 5}, {2, 3, 10, 12}, {0, 0, 0, 0}},
      {"no rectangle: the whole image in the area", true, {0, 0, 0, 0}, {1, 2, 15, 16}, {1, 2, 15, 16}},
      {"an area beyond the image is held to it", false, {-9, -9, 99, 99}, {-5, -5, 50, 50}, {0, 0, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage dst(16, 16, 1);
    dst.Fill(0);
    SetMemImgDraw(0, 0, kNone, c.area[0], c.area[1], c.area[2], c.area[3]);
    MemImgDraw_FilledBox(dst.get(), c.whole ? nullptr : c.rect, 0xFF123456);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const bool in = x >= c.covers[0] && x < c.covers[2] && y >= c.covers[1] && y < c.covers[3];
        ASSERT_EQ(dst.Get(x, y), in ? 0xFF123456u : 0u) << x << "," << y;
      }
  }
}

// Shapes never draw on paletted or alpha images, nor on 8-bit ones.
TEST(ZkMemImgShapes, RefusedDestinations) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int type, paletted, alpha;
  };
  const Case cases[] = {
      {"paletted 32-bit", 1, 1, 0}, {"paletted 16-bit", 0, 1, 0}, {"32-bit with alpha", 1, 0, 1},
      {"16-bit with alpha", 0, 0, 1}, {"8-bit", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage dst(12, 12, c.type, c.paletted, c.alpha);
    std::memset(dst.At(0, 0), 0x5A, dst.MemoryBytes());
    SetMemImgDraw(0, 255, kNone, 0, 0, 12, 12);
    MemImgDraw_FilledBox(dst.get(), nullptr, 0xFFFFFFFF);
    MemImgDraw_Circle(dst.get(), 6, 6, 5, 0xFFFFFFFF, 1, 0, 0);
    MemImgDraw_Circle(dst.get(), 6, 6, 5, 0xFFFFFFFF, 0, 0, 0);
    MemImgDraw_Line(dst.get(), 0, 0, 11, 11, 0xFFFFFFFF);
    const MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {11, 0, 0, 0}, {0, 11, 0, 0}};
    MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, 0xFFFFFFFF);
    for (size_t i = 0; i < dst.MemoryBytes(); i++) ASSERT_EQ(dst.At(0, 0)[i], 0x5A) << "byte " << i;
  }
}

// A 16-bit colour is its low 16 bits: bits above them change nothing, in every mode and
// with a bright colour (they would otherwise index past the tables).
TEST(ZkMemImgShapes, SixteenBitColoursAreTheirLowBits) {
  BuildMemImgBlendTables();
  for (int mode : {0, 1, 2, 3, 4, 10, 11})
    for (uint32_t bright : {0xFFFFFFu, 0x80C0E0u}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", bright " << std::hex << bright);
      TestImage plain(16, 16, 0), high(16, 16, 0);
      plain.Fill(0x5A5A);
      high.Fill(0x5A5A);
      SetMemImgDraw(mode, 200, bright, 0, 0, 16, 16);
      const MemImgTriangleVertex v[3] = {{0, 8, 0, 0}, {15, 8, 0, 0}, {0, 15, 0, 0}};
      for (uint32_t top : {0u, 0xFFFF0000u}) {
        TestImage& dst = top == 0 ? plain : high;
        const int32_t box[4] = {0, 0, 4, 4};
        MemImgDraw_FilledBox(dst.get(), box, top | 0xC3A5);
        MemImgDraw_Circle(dst.get(), 10, 3, 3, top | 0xC3A5, 1, 0, 0);
        MemImgDraw_Line(dst.get(), 0, 5, 15, 7, top | 0xC3A5);
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, top | 0xC3A5);
      }
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) ASSERT_EQ(Hex(high.Get(x, y)), Hex(plain.Get(x, y))) << x << "," << y;
    }
}

// --- Circle -------------------------------------------------------------------------------

// How many times each pixel was coloured: mode 2 with a colour of 1 adds 1 to B each time.
class Plots {
 public:
  Plots(int w, int h) : image_(w, h, 1) { image_.Fill(0); }
  void Circle(int x, int y, int r, int fill, int ax, int ay, int32_t left = 0, int32_t top = 0, int32_t right = -1,
              int32_t bottom = -1) {
    SetMemImgDraw(2, 255, kNone, left, top, right < 0 ? image_.get()->Width : right,
                  bottom < 0 ? image_.get()->Height : bottom);
    MemImgDraw_Circle(image_.get(), x, y, r, 1, fill, ax, ay);
  }
  void Line(int x1, int y1, int x2, int y2, int32_t right = -1, int32_t bottom = -1) {
    SetMemImgDraw(2, 255, kNone, 0, 0, right < 0 ? image_.get()->Width : right,
                  bottom < 0 ? image_.get()->Height : bottom);
    MemImgDraw_Line(image_.get(), x1, y1, x2, y2, 1);
  }
  int At(int x, int y) { return int(image_.Get(x, y) & 0xFF); }
  // The number of coloured pixels in row y, and in all rows.
  int InRow(int y) {
    int n = 0;
    for (int x = 0; x < image_.get()->Width; x++) n += At(x, y) != 0 ? 1 : 0;
    return n;
  }
  int Distinct() {
    int n = 0;
    for (int y = 0; y < image_.get()->Height; y++) n += InRow(y);
    return n;
  }
  // The pixels coloured more than once, as "x,y" in row order.
  std::vector<std::string> Repeated() {
    std::vector<std::string> out;
    for (int y = 0; y < image_.get()->Height; y++)
      for (int x = 0; x < image_.get()->Width; x++)
        if (At(x, y) > 1) out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
  }
  // The coloured pixels, as "x,y" in the order of the rows.
  std::vector<std::string> Pixels() {
    std::vector<std::string> out;
    for (int y = 0; y < image_.get()->Height; y++)
      for (int x = 0; x < image_.get()->Width; x++)
        if (At(x, y) != 0) out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
  }

 private:
  TestImage image_;
};

TEST(ZkMemImgCircle, RowsAndRepeatedPoints) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int r, fill, ax, ay;
    std::vector<int> rows;  // coloured pixels in rows cy - 4 .. cy + 4
    std::vector<std::string> repeated;  // with (cx, cy) = (8, 8)
  };
  const std::vector<Case> cases = {
      {"filled r 0", 0, 1, 0, 0, {0, 0, 0, 0, 1, 0, 0, 0, 0}, {}},
      {"outline r 0: the centre four times", 0, 0, 0, 0, {0, 0, 0, 0, 1, 0, 0, 0, 0}, {"8,8"}},
      {"filled r 1: a plus", 1, 1, 0, 0, {0, 0, 0, 1, 3, 1, 0, 0, 0}, {}},
      {"outline r 1: four around the centre", 1, 0, 0, 0, {0, 0, 0, 1, 2, 1, 0, 0, 0}, {}},
      {"filled r 3: 37 pixels", 3, 1, 0, 0, {0, 3, 5, 7, 7, 7, 5, 3, 0}, {}},
      {"outline r 3: 16 pixels, four of them twice", 3, 0, 0, 0, {0, 3, 2, 2, 2, 2, 2, 3, 0},
       {"6,6", "10,6", "6,10", "10,10"}},
      {"filled r 3 with both flags: 24 pixels", 3, 1, 1, 1, {0, 2, 4, 6, 6, 4, 2, 0, 0}, {}},
      {"outline r 3 with both flags: 12 pixels, four of them twice", 3, 0, 1, 1, {0, 2, 2, 2, 2, 2, 2, 0, 0},
       {"6,6", "9,6", "6,9", "9,9"}},
      {"filled r 1 with both flags: nothing", 1, 1, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"outline r 0 with both flags: nothing", 0, 0, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plots p(17, 17);
    p.Circle(8, 8, c.r, c.fill, c.ax, c.ay);
    std::vector<int> rows;
    for (int y = 4; y <= 12; y++) rows.push_back(p.InRow(y));
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(p.Repeated(), c.repeated);
  }
  // The filled r 3 circle's columns: 3, 5, 7, 7, 7, 5, 3 centred on the centre.
  Plots filled(17, 17);
  filled.Circle(8, 8, 3, 1, 0, 0);
  EXPECT_EQ(filled.Distinct(), 37);
  EXPECT_EQ(filled.At(7, 5) + filled.At(9, 5) + filled.At(8, 11), 3);
  EXPECT_EQ(filled.At(10, 5), 0);
  Plots flagged(17, 17);
  flagged.Circle(8, 8, 3, 1, 1, 1);
  EXPECT_EQ(flagged.Distinct(), 24);
  EXPECT_EQ(flagged.At(7, 5) + flagged.At(8, 5) + flagged.At(5, 7) + flagged.At(10, 7), 4);
}

// The outline at radius 0 blends the centre four times: in 32-bit mode 1 at 128, a channel
// of 255 over 0 ends at 239 (127, 191, 223, 239).
TEST(ZkMemImgCircle, OutlineRadiusZeroBlendsFourTimes) {
  BuildMemImgBlendTables();
  TestImage dst(3, 3, 1);
  dst.Fill(0);
  SetMemImgDraw(1, 128, kNone, 0, 0, 3, 3);
  MemImgDraw_Circle(dst.get(), 1, 1, 0, C32(255, 255, 255), 0, 0, 0);
  EXPECT_EQ(dst.Get(1, 1), C32(239, 239, 239));
  MemImgDraw_Circle(dst.get(), 1, 1, 0, C32(255, 255, 255), 1, 0, 0);
  EXPECT_EQ(dst.Get(1, 1), C32(247, 247, 247)) << "the filled form blends once";
}

TEST(ZkMemImgCircle, TheDrawArea) {
  BuildMemImgBlendTables();
  // Centred on the area's last row: that row is coloured, nothing below.
  Plots bottom(20, 20);
  bottom.Circle(10, 9, 4, 1, 0, 0, 0, 0, 20, 10);
  EXPECT_EQ(bottom.InRow(9), 9);
  EXPECT_EQ(bottom.InRow(10), 0);
  EXPECT_EQ(bottom.InRow(5), 3);
  // Crossing the right edge at 12: cut at column 11.
  Plots right(20, 20);
  right.Circle(10, 10, 4, 1, 0, 0, 0, 0, 12, 20);
  EXPECT_EQ(right.InRow(10), 6);
  EXPECT_EQ(right.At(11, 10), 1);
  EXPECT_EQ(right.At(12, 10), 0);
  // Wholly outside: nothing.
  Plots outside(20, 20);
  outside.Circle(40, 10, 4, 1, 0, 0);
  outside.Circle(40, 10, 4, 0, 0, 0);
  EXPECT_EQ(outside.Distinct(), 0);
  // The outline partly outside: exactly its points inside.
  Plots cut(20, 20);
  cut.Circle(10, 10, 3, 0, 0, 0, 0, 0, 10, 20);
  EXPECT_EQ(cut.Pixels(), (std::vector<std::string>{"9,7", "8,8", "7,9", "7,10", "7,11", "8,12", "9,13"}));
  EXPECT_EQ(cut.Repeated(), (std::vector<std::string>{"8,8", "8,12"}));
}

// The confined walk (ZkMemImgCircle.h) against the full walk of the decision value 3 - 2r,
// here by its own recursion: for random radii, centres and areas, the steps it takes are in
// the order of the full walk with the full walk's X, Y and decision, and they include every
// step that its callers need: a step whose row at X lies in the area, and a step whose row at
// Y does and that is, by the mode, any step with its column in the area (an outline's
// points), the last of its run of one Y (a filled circle, a ring's outer edge) or the first
// (a ring's inner edge). Huge radii take a few steps per row and column of the area.
TEST(ZkMemImgCircle, TheConfinedWalkTakesTheNeededStepsOfTheFullWalk) {
  struct Step {
    int64_t x, y;
    bool down;
    bool operator==(const Step& o) const { return x == o.x && y == o.y && down == o.down; }
  };
  auto fullWalk = [](int64_t r) {
    std::vector<Step> steps;
    int64_t X = 0, Y = r, d = 3 - 2 * r;
    while (X <= Y) {
      if (X > 0) steps.push_back({X, Y, d >= 0});
      if (d >= 0) {
        d += 4 * (X - Y) + 10;
        Y--;
      } else {
        d += 4 * X + 6;
      }
      X++;
    }
    return steps;
  };
  using circle_walk::YRows;
  MemImgRandom random(46);
  int checked = 0;
  for (int round = 0; round < 3000; round++) {
    const int64_t r = round < 300 ? round : random.Between(2, round % 30 == 0 ? 100000 : 2000);
    // A centre and an area somewhere around the circle, often cutting it near its diagonal.
    const int64_t reach = r + 20;
    const int64_t cx = random.Between(-int(reach), int(reach)), cy = random.Between(-int(reach), int(reach));
    const int64_t w = random.Between(1, 300), h = random.Between(1, 300);
    const int64_t sx = random.Below(2), sy = random.Below(2);
    const circle_walk::Reach rows = circle_walk::MakeReach(cy, sy, 0, h - 1);
    const circle_walk::Reach cols = circle_walk::MakeReach(cx, sx, 0, w - 1);
    auto inRows = [&](int64_t k) { return (cy + k - sy >= 0 && cy + k - sy < h) || (cy - k >= 0 && cy - k < h); };
    auto inCols = [&](int64_t k) { return (cx + k - sx >= 0 && cx + k - sx < w) || (cx - k >= 0 && cx - k < w); };
    const std::vector<Step> full = fullWalk(r);
    for (YRows mode : {YRows::kEvery, YRows::kLast, YRows::kFirst}) {
      SCOPED_TRACE(::testing::Message() << "r " << r << " centre " << cx << "," << cy << " area " << w << "x" << h
                                        << " shifts " << sx << sy << " mode " << int(mode));
      std::vector<Step> walked;
      circle_walk::WalkOctant(r, circle_walk::Window{rows, cols, mode},
                              [&](int64_t x, int64_t y, bool down) { walked.push_back({x, y, down}); });
      size_t at = 0, needed = 0;
      for (size_t i = 0; i < full.size(); i++) {
        const Step& s = full[i];
        const bool firstOfRun = i == 0 ? s.y != r : full[i - 1].y != s.y;
        const bool yNeeded = mode == YRows::kEvery ? inCols(s.x) : mode == YRows::kLast ? s.down : firstOfRun;
        const bool need = inRows(s.x) || (inRows(s.y) && yNeeded);
        if (at < walked.size() && walked[at] == s) {
          at++;
        } else {
          ASSERT_FALSE(need) << "step " << s.x << " (Y " << s.y << ") was not taken";
        }
        needed += need;
      }
      ASSERT_EQ(at, walked.size()) << "a step not of the full walk, or out of its order";
      // Each needed step, and few others: runs of needed steps begin and end on them.
      EXPECT_LE(walked.size(), 2 * needed + 2);
      checked++;
    }
  }
  EXPECT_EQ(checked, 9000);

  // Huge radii: a few steps per row and column of a 640 x 480 area.
  const struct {
    int64_t cx, cy, r;
  } huge[] = {{320, 240, 2147483647},        {320, 1000000100, 1000000000},      {320 - 2147483647LL, 240, 2147483647},
              {300, 2147483647, 2147483547}, {-1000000000, -1000000000, 1414213000}, {320, 240, 3221225470LL}};
  for (const auto& c : huge) {
    for (YRows mode : {YRows::kEvery, YRows::kLast, YRows::kFirst}) {
      const uint64_t before = g_CircleWalkSteps.load();
      uint64_t calls = 0;
      circle_walk::WalkOctant(c.r,
                              circle_walk::Window{circle_walk::MakeReach(c.cy, 0, 0, 479),
                                                  circle_walk::MakeReach(c.cx, 0, 0, 639), mode},
                              [&](int64_t, int64_t, bool) { calls++; });
      EXPECT_EQ(g_CircleWalkSteps.load() - before, calls);
      EXPECT_LE(calls, uint64_t(4 * (640 + 480))) << c.cx << "," << c.cy << " r " << c.r << " mode " << int(mode);
    }
  }
}

// --- Lines --------------------------------------------------------------------------------

TEST(ZkMemImgLine, PixelLists) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int x1, y1, x2, y2;
    int area;  // the area is (0, 0, area, area)
    std::vector<std::string> pixels;  // in row order
  };
  // Columns from .. to of row y.
  auto run = [](int from, int to, int y) {
    std::vector<std::string> out;
    for (int x = from; x <= to; x++) out.push_back(std::to_string(x) + "," + std::to_string(y));
    return out;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> diagonal, steep;
  for (int i = 0; i < 10; i++) diagonal.push_back(std::to_string(i) + "," + std::to_string(i));
  for (int y = 0; y < 10; y++) steep.push_back(std::string(y < 5 ? "0," : "1,") + std::to_string(y));
  const std::vector<Case> cases = {
      {"a point", 5, 5, 5, 5, 12, {}},
      {"right: the second end left out", 0, 0, 10, 0, 12, run(0, 9, 0)},
      {"left: from 10 down to 1", 10, 0, 0, 0, 12, run(1, 10, 0)},
      {"x-major, one row down", 0, 0, 10, 1, 12, join(run(0, 4, 0), run(5, 9, 1))},
      {"y-major, one column right", 0, 0, 1, 10, 12, steep},
      {"from left of the area", -10, 5, 6, 5, 10, run(0, 5, 5)},
      {"to right of the area", 5, 5, 15, 5, 10, run(5, 9, 5)},
      {"through the corner from outside", -5, -5, 15, 15, 10, diagonal},
      {"missing the corner: one pixel", -20, 10, 10, -20, 100, {"0,0"}},
      {"above the area", 0, -3, 9, -1, 10, {}},
      {"left of the area", -9, 0, -1, 9, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plots p(c.area < 20 ? 20 : c.area, c.area < 20 ? 20 : c.area);
    p.Line(c.x1, c.y1, c.x2, c.y2, c.area, c.area);
    std::vector<std::string> want = c.pixels;
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      const int ax = std::stoi(a), ay = std::stoi(a.substr(a.find(',') + 1));
      const int bx = std::stoi(b), by = std::stoi(b.substr(b.find(',') + 1));
      return ay != by ? ay < by : ax < bx;
    });
    EXPECT_EQ(p.Pixels(), want);
    EXPECT_EQ(p.Repeated(), std::vector<std::string>{});
  }
}

// (0, 95) to (200, 105) in the area (0, 0, 100, 100) is clipped to (0, 95) to (100, 100): 90
// pixels, rows 95 to 99, nothing on row 100.
TEST(ZkMemImgLine, ClippedSecondEnd) {
  BuildMemImgBlendTables();
  Plots p(110, 110);
  p.Line(0, 95, 200, 105, 100, 100);
  EXPECT_EQ(p.Distinct(), 90);
  EXPECT_EQ(p.InRow(95), 10);
  EXPECT_EQ(p.InRow(99), 20);
  EXPECT_EQ(p.At(89, 99), 1);
  EXPECT_EQ(p.InRow(100), 0);
}

// A box outline as four chained lines colours its 14 border pixels once each; a line set of
// no lines or a negative count draws nothing.
TEST(ZkMemImgLine, LineSets) {
  BuildMemImgBlendTables();
  TestImage dst(20, 20, 1);
  dst.Fill(0);
  SetMemImgDraw(2, 255, kNone, 0, 0, 20, 20);
  const MemImgLine box[4] = {{10, 10, 14, 10, 1, 0}, {14, 10, 14, 13, 1, 0}, {14, 13, 10, 13, 1, 0},
                             {10, 13, 10, 10, 1, 0}};
  MemImgDraw_LineSet(dst.get(), box, 4);
  int coloured = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      const bool border = x >= 10 && x <= 14 && y >= 10 && y <= 13 && (x == 10 || x == 14 || y == 10 || y == 13);
      ASSERT_EQ(dst.Get(x, y), border ? 1u : 0u) << x << "," << y;
      coloured += border ? 1 : 0;
    }
  EXPECT_EQ(coloured, 14);
  MemImgDraw_LineSet(dst.get(), box, 0);
  MemImgDraw_LineSet(dst.get(), box, -3);
  MemImgDraw_LineSet(dst.get(), nullptr, 4);
  int after = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) after += int(dst.Get(x, y));
  EXPECT_EQ(after, 14);
}

// Lines of every slope from inside and outside the area colour only pixels inside it, each
// once; the walk never reaches past the destination.
TEST(ZkMemImgLine, RandomLinesStayInTheArea) {
  BuildMemImgBlendTables();
  MemImgRandom rnd(0x11E5);
  for (int i = 0; i < 2000 && !testing::Test::HasFailure(); i++) {
    TestImage outer(26, 26, 1);
    outer.Fill(0);
    MEMIMG dest;
    std::memset(&dest, 0, sizeof dest);
    MakeMemImgSubView(&dest, outer.get(), 3, 3, 20, 20);
    const int32_t area[4] = {rnd.Between(0, 5), rnd.Between(0, 5), rnd.Between(10, 20), rnd.Between(10, 20)};
    SetMemImgDraw(2, 255, kNone, area[0], area[1], area[2], area[3]);
    const int x1 = rnd.Between(-40, 60), y1 = rnd.Between(-40, 60), x2 = rnd.Between(-40, 60),
              y2 = rnd.Between(-40, 60);
    MemImgDraw_Line(&dest, x1, y1, x2, y2, 1);
    ReleaseMemImg(&dest);
    for (int y = 0; y < 26; y++)
      for (int x = 0; x < 26; x++) {
        const uint32_t v = outer.Get(x, y);
        const bool inside = x - 3 >= area[0] && x - 3 < area[2] && y - 3 >= area[1] && y - 3 < area[3];
        ASSERT_LE(v, inside ? 1u : 0u) << "line " << x1 << "," << y1 << " to " << x2 << "," << y2 << " at " << x - 3
                                       << "," << y - 3;
      }
  }
}

}  // namespace
