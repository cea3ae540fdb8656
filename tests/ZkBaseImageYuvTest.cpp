// The YUV routines of the movie frames: the video-range conversion's results, which pixels
// each layout's chroma sharing lets it write, where each layout keeps its chroma, and the
// plane splits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkBaseImageModule.h"
#include "ZkBaseImageYuv.h"
#include "ZkMemory.h"

namespace {

// An XRGB8 target whose every byte starts as 0xEE, so untouched pixels show.
struct Target {
  BaseImage image;
  Target(int w, int h) {
    EXPECT_EQ(AllocXRGB8BaseImage(w, h, &image), 0);
    std::memset(image.pixels, 0xEE, size_t(image.pitch) * size_t(h));
  }
  ~Target() { FreeBaseImagePixels(&image); }
  uint32_t At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(image.pixels) + y * image.pitch + 4 * x, 4);
    return v;
  }
};

// The conversion reads the module's tables, built once at start-up.
class ZkBaseImageYuv : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetupBaseImageModule(); }
};

// One YUY2 pixel pair of the same Y, U, V, decoded.
uint32_t Convert(int y, int u, int v) {
  const uint8_t frame[4] = {uint8_t(y), uint8_t(u), uint8_t(y), uint8_t(v)};
  Target t(2, 1);
  DecodeYUY2ToXRGB8(frame, 2, 1, &t.image);
  EXPECT_EQ(t.At(0, 0), t.At(1, 0));
  return t.At(0, 0);
}

// Video range: luma 16 is black and 235 white (254 after the tables' rounding down), values
// outside the range clamp, and BT.601 red (81, 90, 240) comes back red.
TEST_F(ZkBaseImageYuv, VideoRangeConversion) {
  const struct {
    int y, u, v;
    uint32_t xrgb;
  } cases[] = {
      {16, 128, 128, 0xFF000000u},  {0, 128, 128, 0xFF000000u},   {126, 128, 128, 0xFF808080u},
      {128, 128, 128, 0xFF828282u}, {235, 128, 128, 0xFFFEFEFEu}, {255, 128, 128, 0xFFFFFFFFu},
      {255, 255, 255, 0xFFFF7DFFu}, {81, 90, 240, 0xFFFE0000u},   {0, 0, 0, 0xFF008700u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Convert(c.y, c.u, c.v), c.xrgb) << c.y << " " << c.u << " " << c.v;
  }
}

// Every layout with one colour in all its chroma and luma 128 except the pixels it shares
// out last: the written pixels must be grey 0xFF828282, the rest untouched.
TEST_F(ZkBaseImageYuv, WhichPixelsEachLayoutWrites) {
  const uint32_t grey = 0xFF828282u, untouched = 0xEEEEEEEEu;
  std::vector<uint8_t> frame(64 * 64, 128);
  {
    // NV12 of 5 x 3: column 4 and row 2 are not written.
    Target t(5, 3);
    DecodeNV12ToXRGB8(frame.data(), 5, 3, &t.image);
    EXPECT_EQ(t.At(3, 1), grey);
    EXPECT_EQ(t.At(4, 0), untouched);
    EXPECT_EQ(t.At(0, 2), untouched);
  }
  {
    // YV12 of 4 x 3 likewise leaves row 2.
    Target t(4, 3);
    DecodeYV12ToXRGB8(frame.data(), 4, 3, &t.image);
    EXPECT_EQ(t.At(3, 1), grey);
    EXPECT_EQ(t.At(3, 2), untouched);
  }
  {
    // NV11 of 6 x 2: columns 0-3 of each row.
    Target t(6, 2);
    DecodeNV11ToXRGB8(frame.data(), 6, 2, &t.image);
    EXPECT_EQ(t.At(3, 1), grey);
    EXPECT_EQ(t.At(4, 0), untouched);
    EXPECT_EQ(t.At(5, 1), untouched);
  }
  for (auto decode : {DecodeYUY2ToXRGB8, DecodeUYVYToXRGB8, DecodeYVYUToXRGB8}) {
    // The packed layouts: every row, the first 2 x (w / 2) columns.
    Target t(3, 2);
    decode(frame.data(), 3, 2, &t.image);
    EXPECT_EQ(t.At(1, 1), grey);
    EXPECT_EQ(t.At(2, 0), untouched);
  }
  {
    // Nothing at all when a side leaves no whole group.
    Target t(1, 4);
    DecodeNV12ToXRGB8(frame.data(), 1, 4, &t.image);
    DecodeYUY2ToXRGB8(frame.data(), 1, 4, &t.image);
    EXPECT_EQ(t.At(0, 3), untouched);
  }
}

// Where each layout keeps U and V: a frame whose luma is 0 and whose chroma bytes are given
// at the places the layout names gives pure red (V 255, U 128 -> R 184) only if read there.
TEST_F(ZkBaseImageYuv, ChromaPlaces) {
  const uint32_t red = Convert(0, 128, 255);
  ASSERT_EQ(red, 0xFFB80000u);
  {
    // NV12 4 x 2: Y plane (8 bytes), then U, V pairs.
    std::vector<uint8_t> f = {0, 0, 0, 0, 0, 0, 0, 0, 128, 255, 128, 255};
    Target t(4, 2);
    DecodeNV12ToXRGB8(f.data(), 4, 2, &t.image);
    EXPECT_EQ(t.At(3, 1), red);
  }
  {
    // YV12 4 x 2: Y plane, then V plane (2 bytes), then U plane.
    std::vector<uint8_t> f = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 128, 128};
    Target t(4, 2);
    DecodeYV12ToXRGB8(f.data(), 4, 2, &t.image);
    EXPECT_EQ(t.At(2, 0), red);
  }
  {
    // NV11 4 x 1: Y plane, then one U, V pair for four pixels.
    std::vector<uint8_t> f = {0, 0, 0, 0, 128, 255};
    Target t(4, 1);
    DecodeNV11ToXRGB8(f.data(), 4, 1, &t.image);
    EXPECT_EQ(t.At(3, 0), red);
  }
  const std::vector<std::pair<decltype(&DecodeYUY2ToXRGB8), std::vector<uint8_t>>> packed = {
      {DecodeYUY2ToXRGB8, {0, 128, 0, 255}}, {DecodeUYVYToXRGB8, {128, 0, 255, 0}}, {DecodeYVYUToXRGB8, {0, 255, 0, 128}}};
  for (const auto& [decode, f] : packed) {
    Target t(2, 1);
    decode(f.data(), 2, 1, &t.image);
    EXPECT_EQ(t.At(1, 0), red);
  }
}

TEST_F(ZkBaseImageYuv, PlaneSplits) {
  // YUY2 4 x 2: a UV plane of 2 rows of 4 bytes; NV12 of the same size: 1 row.
  std::vector<uint8_t> yuy2(16);
  for (size_t i = 0; i < yuy2.size(); i++) yuy2[i] = uint8_t(i);
  std::vector<uint8_t> y(8, 0xEE), uv(8, 0xEE);
  SplitYUY2ToYUVPlanes(yuy2.data(), 4, 2, y.data(), uv.data());
  EXPECT_EQ(y, (std::vector<uint8_t>{0, 2, 4, 6, 8, 10, 12, 14}));
  EXPECT_EQ(uv, (std::vector<uint8_t>{1, 3, 5, 7, 9, 11, 13, 15}));
  std::fill(uv.begin(), uv.end(), 0xEE);
  SplitUYVYToYUVPlanes(yuy2.data(), 4, 2, y.data(), uv.data());
  EXPECT_EQ(y[0], 1);
  EXPECT_EQ(uv[0], 0);
  EXPECT_EQ(uv[1], 2);
  SplitYVYUToYUVPlanes(yuy2.data(), 4, 2, y.data(), uv.data());
  EXPECT_EQ(uv[0], 3);  // U is the fourth byte of a YVYU group
  EXPECT_EQ(uv[1], 1);

  std::vector<uint8_t> nv12(12);
  for (size_t i = 0; i < nv12.size(); i++) nv12[i] = uint8_t(100 + i);
  std::fill(uv.begin(), uv.end(), 0xEE);
  SplitNV12ToYUVPlanes(nv12.data(), 4, 2, y.data(), uv.data());
  EXPECT_EQ(uv, (std::vector<uint8_t>{108, 109, 110, 111, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(y[7], 107);

  // YV12 stores V first; the split writes U first in each pair.
  std::vector<uint8_t> yv12 = {0, 0, 0, 0, 0, 0, 0, 0, /* V */ 1, 2, /* U */ 3, 4};
  std::fill(uv.begin(), uv.end(), 0xEE);
  SplitYV12ToYUVPlanes(yv12.data(), 4, 2, y.data(), uv.data());
  EXPECT_EQ(uv, (std::vector<uint8_t>{3, 1, 4, 2, 0xEE, 0xEE, 0xEE, 0xEE}));

  // NV11 6 x 1: four luma bytes and one pair, into a UV row of w / 2 = 3 bytes.
  std::vector<uint8_t> nv11 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::fill(y.begin(), y.end(), 0xEE);
  std::fill(uv.begin(), uv.end(), 0xEE);
  SplitNV11ToYUVPlanes(nv11.data(), 6, 1, y.data(), uv.data());
  EXPECT_EQ(y, (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(uv, (std::vector<uint8_t>{7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
