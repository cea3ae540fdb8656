// The platform movie players' arithmetic: the renderer filter's frame formats (sizes, the
// refusals of widths and heights a layout cannot hold, short samples), the copy of a sample
// into the frame buffer, the IYUV plane-alignment guess and conversion, and the frame-time
// formulas. Pure; also run natively with the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkBaseImage.h"
#include "ZkBaseImageLoad.h"
#include "ZkMoviePlatformCalc.h"

namespace {

class MoviePlatformCalc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetupBaseImageModule(); }
};

TEST_F(MoviePlatformCalc, FormatTableGivesTheBufferAndPlaneSizesOfEachKind) {
  const struct {
    int kind;
    int32_t w, h;
    int32_t pitch, yw, yh, yp, uvw, uvh, uvp;
    uint64_t sampleBytes;
    int32_t bottomUp;
  } rows[] = {
      {MRK_RGB24, 6, 4, 20, 0, 0, 0, 0, 0, 0, 80, 1},  // 18-byte rows padded to 20
      {MRK_RGB24, 6, -4, 20, 0, 0, 0, 0, 0, 0, 80, 0},
      {MRK_RGB32, 5, 3, 20, 0, 0, 0, 0, 0, 0, 60, 1},
      {MRK_YV12, 8, 6, 32, 8, 6, 8, 4, 3, 8, 72, 0},
      {MRK_NV12, 8, -6, 32, 8, 6, 8, 4, 3, 8, 72, 0},
      {MRK_YUY2, 6, 5, 24, 6, 5, 6, 3, 5, 6, 60, 0},
      {MRK_UYVY, 6, 5, 24, 6, 5, 6, 3, 5, 6, 60, 0},
      {MRK_YVYU, 6, 5, 24, 6, 5, 6, 3, 5, 6, 60, 0},
      {MRK_NV11, 8, 3, 32, 8, 3, 8, 2, 3, 4, 36, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << r.kind << " " << r.w << "x" << r.h);
    MovieRenderFormat f;
    ASSERT_EQ(MovieRender_SetupFormat(r.kind, r.w, r.h, &f), 0);
    EXPECT_EQ(f.Width, r.w);
    EXPECT_EQ(f.Height, r.h < 0 ? -r.h : r.h);
    EXPECT_EQ(f.FramePitch, r.pitch);
    EXPECT_EQ(f.YWidth, r.yw);
    EXPECT_EQ(f.YHeight, r.yh);
    EXPECT_EQ(f.YPitch, r.yp);
    EXPECT_EQ(f.UVWidth, r.uvw);
    EXPECT_EQ(f.UVHeight, r.uvh);
    EXPECT_EQ(f.UVPitch, r.uvp);
    EXPECT_EQ(f.SampleBytes, r.sampleBytes);
    EXPECT_EQ(f.BottomUp, r.bottomUp);
    EXPECT_EQ(f.FrameBytes, uint64_t(r.pitch) * uint64_t(f.Height));
    EXPECT_EQ(f.PlaneBytes, uint64_t(r.yp) * uint64_t(r.yh) + uint64_t(r.uvp) * uint64_t(r.uvh));
  }
}

TEST_F(MoviePlatformCalc, SizesALayoutCannotHoldAreRefused) {
  const struct {
    int kind;
    int32_t w, h;
  } rows[] = {
      {MRK_YV12, 7, 6},  {MRK_NV12, 8, 5},   {MRK_YUY2, 5, 4},  {MRK_UYVY, 3, 4},      {MRK_YVYU, 1, 1},
      {MRK_NV11, 6, 4},  {MRK_NV11, 10, 2},  {MRK_RGB24, 0, 4}, {MRK_RGB32, 4, 0},     {MRK_RGB32, -4, 4},
      {MRK_RGB32, 16385, 1}, {MRK_RGB24, 1, -16385}, {8, 4, 4}, {-1, 4, 4},
  };
  for (const auto& r : rows) {
    MovieRenderFormat f;
    EXPECT_EQ(MovieRender_SetupFormat(r.kind, r.w, r.h, &f), -1) << r.kind << " " << r.w << "x" << r.h;
  }
  // Odd sizes are fine where nothing is shared.
  MovieRenderFormat f;
  EXPECT_EQ(MovieRender_SetupFormat(MRK_RGB24, 3, 3, &f), 0);
  EXPECT_EQ(MovieRender_SetupFormat(MRK_YUY2, 4, 3, &f), 0);
}

TEST_F(MoviePlatformCalc, RgbSamplesAreCopiedUprightAndShortSamplesRefused) {
  MovieRenderFormat up, down;
  ASSERT_EQ(MovieRender_SetupFormat(MRK_RGB24, 3, 2, &up), 0);
  ASSERT_EQ(MovieRender_SetupFormat(MRK_RGB24, 3, -2, &down), 0);
  // Two rows of 9 bytes padded to 12: row 0 filled with 1s, row 1 with 2s.
  std::vector<uint8_t> sample(24, 0);
  std::memset(sample.data(), 1, 9);
  std::memset(sample.data() + 12, 2, 9);
  std::vector<uint8_t> frame(24, 0xEE);
  ASSERT_EQ(MovieRender_CopyFrame(&up, sample.data(), sample.size(), frame.data(), nullptr), 0);
  EXPECT_EQ(frame[0], 2);  // the bottom-up source's first row is the picture's last
  EXPECT_EQ(frame[12], 1);
  ASSERT_EQ(MovieRender_CopyFrame(&down, sample.data(), sample.size(), frame.data(), nullptr), 0);
  EXPECT_EQ(frame[0], 1);
  EXPECT_EQ(frame[12], 2);
  // One byte short of a frame: refused, the frame buffer untouched.
  std::vector<uint8_t> before = frame;
  EXPECT_EQ(MovieRender_CopyFrame(&up, sample.data(), sample.size() - 1, frame.data(), nullptr), -1);
  EXPECT_EQ(frame, before);
  EXPECT_EQ(MovieRender_CopyFrame(&up, nullptr, 24, frame.data(), nullptr), -1);
  EXPECT_EQ(MovieRender_CopyFrame(&up, sample.data(), 24, nullptr, nullptr), -1);
}

TEST_F(MoviePlatformCalc, YuvSamplesAreConvertedAndSplitOnlyWhenWhole) {
  MovieRenderFormat f;
  ASSERT_EQ(MovieRender_SetupFormat(MRK_YUY2, 4, 2, &f), 0);
  // Grey 128 everywhere but the first pixel pair, which is white (Y 255).
  std::vector<uint8_t> sample(16, 128);
  sample[0] = sample[2] = 255;
  BaseImage convert{};
  ASSERT_EQ(AllocXRGB8BaseImage(4, 2, &convert), 0);
  std::vector<uint8_t> frame(size_t(f.FrameBytes), 0);
  ASSERT_EQ(MovieRender_CopyFrame(&f, sample.data(), sample.size(), frame.data(), &convert), 0);
  EXPECT_GE(frame[0], 250);  // B of the white pixel
  EXPECT_EQ(frame[3], 0xFF);
  EXPECT_EQ(frame[2 * 4], 130);  // the grey third pixel: video-range 128 is (128 - 16) x 255 / 219
  EXPECT_EQ(MovieRender_CopyFrame(&f, sample.data(), 15, frame.data(), &convert), -1);
  // A convert image of another size is refused, not overrun.
  BaseImage small{};
  ASSERT_EQ(AllocXRGB8BaseImage(2, 2, &small), 0);
  EXPECT_EQ(MovieRender_CopyFrame(&f, sample.data(), 16, frame.data(), &small), -1);
  std::vector<uint8_t> planes(size_t(f.PlaneBytes), 0);
  ASSERT_EQ(MovieRender_SplitPlanes(&f, sample.data(), 16, planes.data()), 0);
  EXPECT_EQ(planes[0], 255);
  EXPECT_EQ(planes[2], 128);
  EXPECT_EQ(MovieRender_SplitPlanes(&f, sample.data(), 15, planes.data()), -1);
  MovieRenderFormat rgb;
  ASSERT_EQ(MovieRender_SetupFormat(MRK_RGB32, 4, 2, &rgb), 0);
  EXPECT_EQ(MovieRender_SplitPlanes(&rgb, sample.data(), 32, planes.data()), -1);
  FreeBaseImagePixels(&convert);
  FreeBaseImagePixels(&small);
}

TEST_F(MoviePlatformCalc, IyuvAlignmentIsTheFirstThatTheSampleHolds) {
  const struct {
    int32_t w, h;
    uint64_t length;
    int32_t align, yPitch, uvPitch;
  } rows[] = {
      {64, 48, 64 * 48 * 3 / 2, 16, 64, 32},           // already aligned: 16 fits
      {20, 10, 32 * 16 + 2 * 16 * 8, 16, 32, 16},      // padded to 16
      {20, 10, 24 * 16 + 2 * 12 * 8, 8, 24, 12},       // padded to 8
      {20, 10, 20 * 12 + 2 * 10 * 6, 4, 20, 10},       // padded to 4
      {21, 11, 22 * 12 + 2 * 10 * 5, 2, 22, 10},       // padded to 2
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " in " << r.length);
    IyuvLayout layout;
    ASSERT_EQ(MovieIyuv_FindLayout(r.w, r.h, r.length, &layout), 0);
    EXPECT_EQ(layout.Align, r.align);
    EXPECT_EQ(layout.YPitch, r.yPitch);
    EXPECT_EQ(layout.UVPitch, r.uvPitch);
    EXPECT_LE(layout.VOffset + uint64_t(layout.UVPitch) * uint64_t(layout.UVRows), r.length);
  }
  IyuvLayout layout;
  EXPECT_EQ(MovieIyuv_FindLayout(20, 10, 20 * 10 + 2 * 10 * 5 - 1, &layout), -1);  // one byte short
  EXPECT_EQ(MovieIyuv_FindLayout(0, 10, 1000, &layout), -1);
}

TEST_F(MoviePlatformCalc, IyuvFramesConvertByTablesOrPerPixel) {
  // A 4x2 and a 3x3 frame: Y 16 (black) on the left half, 235 (white) on the right, U = V = 128.
  for (int32_t w : {4, 3}) {
    const int32_t h = w == 4 ? 2 : 3;
    SCOPED_TRACE(w);
    std::vector<uint8_t> sample(64 * 16, 128);
    IyuvLayout layout;
    ASSERT_EQ(MovieIyuv_FindLayout(w, h, sample.size(), &layout), 0);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) sample[size_t(y) * size_t(layout.YPitch) + size_t(x)] = x < w / 2 ? 16 : 235;
    }
    std::vector<uint8_t> yPlane(16 * 3), uvPlane(16 * 2, 0xAA), pixels(size_t(w) * 4 * size_t(h));
    MovieIyuv_CopyPlanes(sample.data(), w, h, &layout, yPlane.data(), 16, uvPlane.data(), 16);
    EXPECT_EQ(uvPlane[0], 128);
    EXPECT_EQ(uvPlane[1], 128);
    MovieIyuv_PlanesToXRGB8(yPlane.data(), 16, uvPlane.data(), 16, w, h, pixels.data(), w * 4);
    for (int y = 0; y < h; y++) {
      EXPECT_EQ(pixels[size_t(y) * size_t(w) * 4 + 0], 0);
      EXPECT_GE(pixels[size_t(y) * size_t(w) * 4 + size_t(w - 1) * 4 + 1], 254);
      EXPECT_EQ(pixels[size_t(y) * size_t(w) * 4 + size_t(w - 1) * 4 + 3], 255);
    }
  }
}

TEST_F(MoviePlatformCalc, FrameTimeFormulas) {
  // 30000/1001 fps, 10 s.
  EXPECT_EQ(MovieMF_FrameTime100ns(30000, 1001), 333666u);
  EXPECT_EQ(MovieMF_FrameTime100ns(0, 1), 166666u);
  EXPECT_EQ(MovieMF_FrameCount(100000000, 30000, 1001), 299u);
  EXPECT_EQ(MovieMF_FrameCount(20000000, 10, 1), 20u);
  EXPECT_EQ(MovieMF_FrameCount(~0ULL, 0, 1), 0u);
  EXPECT_EQ(MovieMF_FrameCount(~0ULL, 1, 0), 0u);
  // Sample stamps a little early or late still name their frame.
  EXPECT_EQ(MovieMF_SampleFrame(7000000 - 100, 1000000, 10, 1), 7);
  EXPECT_EQ(MovieMF_SampleFrame(7000000 + 100, 1000000, 10, 1), 7);
  EXPECT_EQ(MovieMF_SampleFrame(-5, 1000000, 10, 1), 0);
  EXPECT_EQ(MovieMF_DueFrame(750000, 10, 1), 7);
  EXPECT_EQ(MovieMF_DueFrame(799999, 10, 1), 7);
  EXPECT_EQ(MovieMF_DueFrame(800000, 10, 1), 8);
  EXPECT_EQ(MovieMF_DueFrame(INT64_MAX, 10, 1) > 0, true);  // no overflow into negatives
  EXPECT_EQ(MovieMF_FrameStart100ns(7, 10, 1), 7000000);
  EXPECT_EQ(MovieMF_FrameStartUs(7, 30000, 1001), 233566);
  EXPECT_EQ(MovieMF_FrameStartUs(7, 0, 1), 0);
}

}  // namespace
