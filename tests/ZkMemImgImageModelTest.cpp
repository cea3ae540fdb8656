// The image draws against the reference model (with the image draws' rules): for every blend
// mode, random draws over both pixel types, every source kind (direct, direct with alpha,
// paletted), blend graph, bright colour and transparent flag, with parameters at and around
// the special values, through each of the three drivers:
//  - the stretched blit, whose destination pixel x shows source column
//    floor((x - left) * 65536 / ratio) (from the right when mirrored), ratio being
//    floor(size * 65536 / source size);
//  - the rotated blit at angle 0 with scales of 1 and 2 either way, where the mapping is
//    exact: u = (x - centre x) * 262144 / scale + (width / 2) * 262144;
//  - the four-corner blit in the upright placement of a square source (at a corner not left
//    of or above 0), where every pixel
//    of the square takes its own source pixel and the pixels of the shared diagonal are
//    drawn twice.
// The destination is a view inside a sentinel-filled image, with a draw area inside it, and
// the whole image must equal the model bit for bit: nothing outside may change.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ZkMemImgBlitModel.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgTestRandom.h"
#include "ZkMemImgTestSupport.h"

namespace {

enum Kind { kDirect, kAlpha, kPal };
enum Driver { kStretched, kRotated, kFourCorner };

struct Combo {
  int mode, depth;
  Kind kind;
  bool graph, bright, trans;
  int p;
};

// A random source of the combination's kind with its blend graph, factor table, bright
// colour and key, and the model's view of each of its pixels.
class Source {
 public:
  Source(const Combo& c, int w, int h, MemImgRandom& rnd)
      : c_(c),
        src_(w, h, c.depth == 32 ? 1 : 0, c.kind == kPal, c.kind == kAlpha),
        graph_(w + rnd.Between(0, 2), h + rnd.Between(0, 2), 2) {
    if (c.kind == kPal) {
      for (int i = 0; i < 256; i++) src_.SetPalette(i, rnd.Pixel(c.depth));
    }
    const uint32_t key = c.kind == kPal ? rnd.Below(256) : rnd.Pixel(c.depth);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t v;
        if (c.kind == kAlpha && c.depth == 32) {
          v = (rnd.Pixel(32) & 0xFFFFFF) | rnd.Alpha() << 24;
        } else if (c.kind == kAlpha) {
          v = rnd.Pixel(16) | rnd.Alpha() << 16 | (rnd.Bits() & 0xFF) << 24;  // byte 3 is not read
        } else if (rnd.Below(4) == 0) {
          v = key;
        } else {
          v = c.kind == kPal ? rnd.Below(256) : rnd.Pixel(c.depth);
        }
        src_.Set(x, y, v);
      }
    src_.base()->TransColor = key;
    for (int y = 0; y < graph_.get()->Height; y++)
      for (int x = 0; x < graph_.get()->Width; x++) graph_.Set(x, y, rnd.Bits() & 0xFF);
    for (int v = 0; v < 256; v++) {
      const uint32_t r = rnd.Below(4);
      g_MemImgBlendTables.GraphFactor[v] = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rnd.Below(256));
    }
    bright_ = 0xFFFFFF | (rnd.Bits() & 0xFF000000u);
    if (c.bright) {
      do {
        bright_ = C32(rnd.Channel(255), rnd.Channel(255), rnd.Channel(255), rnd.Bits() & 0xFF);
      } while ((bright_ & 0xFFFFFF) == 0xFFFFFF);
    }
  }

  MEMIMG* image() { return src_.get(); }
  const MEMIMG* graph() { return c_.graph ? graph_.get() : nullptr; }
  uint32_t bright() const { return bright_; }

  BlitModelDraw ModelDraw() {
    return BlitModelDraw{c_.depth, c_.mode,  c_.p,     bright_, c_.graph, c_.kind == kAlpha, c_.kind == kPal,
                         c_.trans, src_.base()->TransColor, true};
  }
  BlitModelSource ModelSource(int i, int j) {
    const uint32_t stored = src_.Get(i, j);
    BlitModelSource s;
    s.compared = c_.kind == kAlpha && c_.depth == 16 ? (stored & 0xFFFF) : stored;
    s.colour = stored;
    if (c_.kind == kPal) {
      s.colour = 0;
      std::memcpy(&s.colour, src_.base()->Palette + stored * (c_.depth == 32 ? 4 : 2), c_.depth == 32 ? 4 : 2);
    } else if (c_.depth == 16) {
      s.colour = stored & 0xFFFF;
    }
    s.alpha = c_.depth == 32 ? stored >> 24 : (stored >> 16) & 0xFF;
    s.g = g_MemImgBlendTables.GraphFactor[graph_.Get(i, j)];
    return s;
  }

 private:
  Combo c_;
  TestImage src_;
  TestImage graph_;
  uint32_t bright_ = 0xFFFFFF;
};

// The source pixel that destination pixel (x, y) shows, and how many times it is drawn
// there (0: not drawn).
struct Sample {
  int i, j, times;
};
using Mapping = std::function<Sample(int x, int y)>;

// One random draw of the combination through the driver, checked against the model.
void CheckDraw(const Combo& c, Driver driver, MemImgRandom& rnd) {
  SCOPED_TRACE(testing::Message() << "driver " << driver << ", mode " << c.mode << ", " << c.depth << "-bit, kind "
                                  << c.kind << ", graph " << c.graph << ", bright " << c.bright << ", trans "
                                  << c.trans << ", p " << c.p);
  const int type = c.depth == 32 ? 1 : 0;
  int sw = rnd.Between(1, 9), sh = rnd.Between(1, 5);
  if (driver == kFourCorner) sh = sw;
  const int dw = rnd.Between(4, 24), dh = rnd.Between(3, 14);
  TestImage outer(dw + 6, dh + 4, type);
  ASSERT_TRUE(outer.ok());
  std::memset(outer.At(0, 0), 0xA5, outer.MemoryBytes());
  MEMIMG dest;
  std::memset(&dest, 0, sizeof dest);
  MakeMemImgSubView(&dest, outer.get(), 3, 2, dw, dh);
  const int bytes = outer.bytes(), pitch = outer.base()->Pitch;
  for (int y = 0; y < dh; y++)
    for (int x = 0; x < dw; x++) {
      const uint32_t v = rnd.Pixel(c.depth);
      std::memcpy(dest.Pixels + y * pitch + x * bytes, &v, bytes);
    }
  Source source(c, sw, sh, rnd);
  const int32_t area[4] = {rnd.Between(0, 2), rnd.Between(0, 1), dw - rnd.Between(0, 2), dh - rnd.Between(0, 1)};
  SetMemImgDraw(c.mode, c.p, source.bright(), area[0], area[1], area[2], area[3]);

  Mapping map;
  std::function<void()> draw;
  if (driver == kStretched) {
    // Any rectangle but the unmirrored one of the source's own size (the plain blit's).
    int x1, y1, x2, y2;
    do {
      x1 = rnd.Between(-4, dw);
      y1 = rnd.Between(-3, dh);
      x2 = x1 + (rnd.Below(2) ? 1 : -1) * rnd.Between(1, 2 * sw + 3);
      y2 = y1 + (rnd.Below(2) ? 1 : -1) * rnd.Between(1, 2 * sh + 3);
    } while (x2 - x1 == sw && y2 - y1 == sh);
    const int left = x1 < x2 ? x1 : x2, top = y1 < y2 ? y1 : y2;
    const int64_t rx = (int64_t(std::abs(x2 - x1)) << 16) / sw, ry = (int64_t(std::abs(y2 - y1)) << 16) / sh;
    map = [=](int x, int y) {
      if (x < left || x >= left + std::abs(x2 - x1) || y < top || y >= top + std::abs(y2 - y1)) {
        return Sample{0, 0, 0};
      }
      int i = int((int64_t(x - left) << 16) / rx), j = int((int64_t(y - top) << 16) / ry);
      if (x1 > x2) i = sw - 1 - i;
      if (y1 > y2) j = sh - 1 - j;
      return Sample{i, j, 1};
    };
    draw = [&, x1, y1, x2, y2] {
      const int32_t rect[4] = {x1, y1, x2, y2};
      MemImgDraw_Stretched(&dest, source.image(), rect, c.trans ? 1 : 0, source.graph());
    };
  } else if (driver == kRotated) {
    static const int kScales[] = {1, 2, -1, -2};
    const int sx = kScales[rnd.Below(4)], sy = kScales[rnd.Below(4)];
    const int cx = rnd.Between(-3, dw + 3), cy = rnd.Between(-3, dh + 3);
    // A sample on a texel boundary goes to the texel whose left or top edge it is on the
    // screen: where a mirror makes the source position fall along the screen's axis, that is
    // the texel below the boundary, which one unit less gives.
    map = [=](int x, int y) {
      const int64_t u = int64_t(x - cx) * 262144 / sx + int64_t(sw >> 1) * 262144 - (sx < 0 ? 1 : 0);
      const int64_t v = int64_t(y - cy) * 262144 / sy + int64_t(sh >> 1) * 262144 - (sy < 0 ? 1 : 0);
      if (u < 0 || v < 0 || u >= int64_t(sw) << 18 || v >= int64_t(sh) << 18) return Sample{0, 0, 0};
      return Sample{int(u >> 18), int(v >> 18), 1};
    };
    draw = [&, sx, sy, cx, cy] {
      MemImgDraw_Rotated(&dest, source.image(), cx, cy, 0.0f, float(sx), float(sy), c.trans ? 1 : 0, 0, 0,
                         source.graph());
    };
  } else {
    // The upright square, each pixel once (the diagonal that its triangles share too),
    // wherever its corner lies; the draw area still cuts it.
    const int n = sw, x0 = rnd.Between(-3, dw), y0 = rnd.Between(-3, dh);
    map = [=](int x, int y) {
      if (x < x0 || x >= x0 + n || y < y0 || y >= y0 + n) return Sample{0, 0, 0};
      return Sample{x - x0, y - y0, 1};
    };
    draw = [&, n, x0, y0] {
      const int64_t corners[4][2] = {{x0, y0}, {x0 + n, y0}, {x0, y0 + n}, {x0 + n, y0 + n}};
      MemImgDraw_FourCorner(&dest, source.image(), corners, c.trans ? 1 : 0, source.graph());
    };
  }

  std::vector<uint8_t> expected(outer.At(0, 0), outer.At(0, 0) + outer.MemoryBytes());
  const BlitModelDraw d = source.ModelDraw();
  for (int y = area[1]; y < area[3]; y++)
    for (int x = area[0]; x < area[2]; x++) {
      const Sample s = map(x, y);
      if (s.times == 0) continue;
      uint8_t* at = expected.data() + (y + 2) * pitch + (x + 3) * bytes;
      uint32_t value = 0;
      std::memcpy(&value, at, bytes);
      for (int t = 0; t < s.times; t++) value = BlitModelPixel(d, source.ModelSource(s.i, s.j), value);
      std::memcpy(at, &value, bytes);
    }

  draw();
  ReleaseMemImg(&dest);
  const uint8_t* got = outer.At(0, 0);
  for (size_t i = 0; i < expected.size(); i++) {
    if (got[i] != expected[i]) {
      ADD_FAILURE() << "first difference at outer pixel (" << int(i % pitch) / bytes << ", " << int(i / pitch)
                    << "): got " << int(got[i]) << ", model " << int(expected[i]) << "; source " << sw << " x " << sh
                    << ", destination " << dw << " x " << dh;
      return;
    }
  }
}

void CheckMode(int mode) {
  BuildMemImgBlendTables();
  MemImgRandom rnd(0x1A6E0000u + uint32_t(mode));
  const int params[] = {0, 1, 128, 254, 255, -1};
  for (Driver driver : {kStretched, kRotated, kFourCorner})
    for (int depth : {16, 32})
      for (Kind kind : {kDirect, kAlpha, kPal})
        for (int axes = 0; axes < 8; axes++)
          for (int p : params) {
            if (testing::Test::HasFailure()) return;
            const Combo c = {mode,           depth,          kind, (axes & 4) != 0, (axes & 2) != 0, (axes & 1) != 0,
                             p < 0 ? int(rnd.Below(256)) : p};
            CheckDraw(c, driver, rnd);
          }
}

TEST(ZkMemImgImageModel, Mode0) { CheckMode(0); }
TEST(ZkMemImgImageModel, Mode1) { CheckMode(1); }
TEST(ZkMemImgImageModel, Mode2) { CheckMode(2); }
TEST(ZkMemImgImageModel, Mode3) { CheckMode(3); }
TEST(ZkMemImgImageModel, Mode4) { CheckMode(4); }
TEST(ZkMemImgImageModel, Mode10) { CheckMode(10); }
TEST(ZkMemImgImageModel, Mode11) { CheckMode(11); }

// Modes that draw nothing leave every pixel as it was, through every driver.
TEST(ZkMemImgImageModel, ModesWithoutLoopsDrawNothing) {
  BuildMemImgBlendTables();
  MemImgRandom rnd(0x0DD);
  for (int mode : {5, 6, 7, 8, 9, 12, -1})
    for (Driver driver : {kStretched, kRotated, kFourCorner}) {
      const Combo c = {mode, 32, kDirect, false, false, false, 128};
      CheckDraw(c, driver, rnd);
    }
}

}  // namespace
