// The PNG loader against the fixtures that tools/png-fixtures.py writes at build time:
// every colour type and bit depth, with and without tRNS, interlaced, and malformed files.
// Each valid file must give exactly the BaseImage the generator computed from the samples
// it encoded; each malformed one -1, a zeroed record, no leaked block and one log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkImageTestSupport.h"
#include "ZkMemory.h"
#include "ZkStream.h"


namespace {

#include "PngFixtures.inc"

const char16_t kFailureLine[] = u"ＰＮＧ画像の読み込みに失敗しました";

struct MemoryStream {
  StreamRef ref;
  MemoryStream(const void* data, size_t size) {
    ref.funcs = *GetMemStreamOps();
    ref.data = MemStream_Open(data, size);
  }
  ~MemoryStream() { ref.funcs.Close(ref.data); }
};

// As the loader table calls a loader: at offset 0 with a zeroed record.
int Load(const PngFixture& f, BaseImage* image, int headerOnly) {
  MemoryStream stream(f.data, f.size);
  std::memset(image, 0, sizeof(*image));
  return LoadPngImage(&stream.ref, image, headerOnly);
}

const PngFixture& Fixture(const char* name) {
  for (const PngFixture& f : kPngFixtures) {
    if (std::string(f.name) == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return kPngFixtures[0];
}

TEST(ZkUseCLibPng, EveryValidFixtureLoadsToItsPixels) {
  int valid = 0;
  for (const PngFixture& f : kPngFixtures) {
    if (!f.valid) continue;
    valid++;
    SCOPED_TRACE(f.name);
    const int blocks = LiveBlocks();
    BaseImage image;
    ASSERT_EQ(Load(f, &image, 0), 0);
    const ColorFormat want = ExpectedFormat(f);
    EXPECT_EQ(std::memcmp(&image.format, &want, sizeof(want)), 0) << "format";
    EXPECT_EQ(image.width, f.width);
    EXPECT_EQ(image.height, f.height);
    EXPECT_EQ(image.pitch, f.pitch);
    EXPECT_EQ(image.mipCount, 0);
    EXPECT_EQ(image.cubeFlag, 0);
    ASSERT_NE(image.pixels, nullptr);
    ASSERT_EQ(size_t(image.pitch) * size_t(image.height), f.pixelBytes);
    const uint8_t* got = static_cast<const uint8_t*>(image.pixels);
    for (size_t i = 0; i < f.pixelBytes; i++) {
      ASSERT_EQ(got[i], f.pixels[i]) << "byte " << i << " (row " << i / size_t(f.pitch) << ")";
    }
    FreeBaseImagePixels(&image);

    // Header only: the same record without pixels.
    ASSERT_EQ(Load(f, &image, 1), 0);
    EXPECT_EQ(std::memcmp(&image.format, &want, sizeof(want)), 0);
    EXPECT_EQ(image.width, f.width);
    EXPECT_EQ(image.pitch, f.pitch);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(LiveBlocks(), blocks);
  }
  EXPECT_GE(valid, 30);
}

TEST(ZkUseCLibPng, DocumentedResults) {
  BaseImage image;
  // 1-bit palette of width 10: one index byte per pixel, two entries with alpha 0.
  ASSERT_EQ(Load(Fixture("palette1_w10"), &image, 0), 0);
  EXPECT_EQ(image.pitch, 10);
  EXPECT_EQ(image.format.aWidth, 0);
  EXPECT_EQ(image.format.palette[1].a, 0);
  EXPECT_EQ(PaletteEntryValue(image.format.palette[2]), 0u);
  FreeBaseImagePixels(&image);
  // 16 entries and 3 tRNS values: file alphas, then 255 up to 15, then 0.
  ASSERT_EQ(Load(Fixture("palette4_trns3"), &image, 0), 0);
  EXPECT_EQ(image.format.aWidth, 8);
  EXPECT_EQ(image.format.palette[0].a, 3);
  EXPECT_EQ(image.format.palette[2].a, 83);
  EXPECT_EQ(image.format.palette[3].a, 255);
  EXPECT_EQ(image.format.palette[15].a, 255);
  EXPECT_EQ(PaletteEntryValue(image.format.palette[16]), 0u);
  EXPECT_EQ(image.format.maxPaletteIndex, 255);
  FreeBaseImagePixels(&image);
  // 4-bit grey with tRNS 15: level 15 is white with alpha 0.
  ASSERT_EQ(Load(Fixture("grey4_trns"), &image, 0), 0);
  const uint32_t* argb = static_cast<const uint32_t*>(image.pixels);
  int keyed = 0;
  for (int i = 0; i < image.width * image.height; i++) {
    if ((argb[i] >> 24) == 0) {
      EXPECT_EQ(argb[i], 0x00FFFFFFu);
      keyed++;
    }
  }
  EXPECT_GT(keyed, 0);
  FreeBaseImagePixels(&image);
  // RGB with tRNS magenta; 16-bit tRNS is compared before the samples are cut to 8 bits.
  for (const char* name : {"rgb8_trns_magenta", "rgb16_trns"}) {
    ASSERT_EQ(Load(Fixture(name), &image, 0), 0);
    argb = static_cast<const uint32_t*>(image.pixels);
    int transparent = 0, lookalike = 0;
    for (int i = 0; i < image.width * image.height; i++) {
      if ((argb[i] >> 24) == 0) transparent++;
      if ((argb[i] & 0xFFFFFF) == (argb[0] & 0xFFFFFF) && (argb[i] >> 24) == 255) lookalike++;
    }
    EXPECT_EQ(argb[0], 0x00FF00FFu) << name;  // both keys are magenta at 8 bits
    EXPECT_GT(transparent, 0) << name;
    if (std::string(name) == "rgb16_trns") {
      EXPECT_GT(lookalike, 0);
    }
    FreeBaseImagePixels(&image);
  }
}

TEST(ZkUseCLibPng, MalformedFilesFailCleanly) {
  int malformed = 0;
  for (const PngFixture& f : kPngFixtures) {
    if (f.valid) continue;
    malformed++;
    SCOPED_TRACE(f.name);
    const int blocks = LiveBlocks();
#ifdef MORVANE_HOST_BUILD
    HostLogClear();
#endif
    for (int headerOnly = 0; headerOnly < 2; headerOnly++) {
      BaseImage image;
      const int result = Load(f, &image, headerOnly);
      // Some files are broken only past the header.
      if (headerOnly && result == 0) {
        EXPECT_EQ(image.pixels, nullptr);
        continue;
      }
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(IsZero(image));
    }
    EXPECT_EQ(LiveBlocks(), blocks);
#ifdef MORVANE_HOST_BUILD
    const std::u16string log = HostLogText();
    if (f.logs) {
      EXPECT_NE(log.find(kFailureLine), std::u16string::npos);
      EXPECT_NE(log.find(u" in LoadPngImage\n"), std::u16string::npos);
    } else {
      EXPECT_TRUE(log.empty());
    }
#endif
  }
  EXPECT_GE(malformed, 12);
}

TEST(ZkUseCLibPng, ShortReadsAreTheEndOfTheData) {
  const PngFixture& f = Fixture("rgba8_adam7");
  const int blocks = LiveBlocks();
  for (size_t cut : {size_t(40), f.size / 2, f.size - 13}) {
    LyingStream lying{f.data, cut, 0};
    StreamRef ref = lying.Ref();
    BaseImage image;
    std::memset(&image, 0, sizeof(image));
    EXPECT_EQ(LoadPngImage(&ref, &image, 0), -1) << cut;
    EXPECT_TRUE(IsZero(image));
  }
  EXPECT_EQ(LiveBlocks(), blocks);
}

TEST(ZkUseCLibPng, LoadsThroughTheLoaderTable) {
  // A PNG file is tried by the BMP and JPEG entries first and taken by the PNG entry.
  const PngFixture& f = Fixture("rgba8_adam7");
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  MemoryStream stream(f.data, f.size);
  BaseImage image;
  ASSERT_EQ(DetectAndLoadImage(&settings, &stream.ref, &image), 0);
  EXPECT_EQ(image.width, f.width);
  EXPECT_EQ(std::memcmp(image.pixels, f.pixels, f.pixelBytes), 0);
  FreeBaseImagePixels(&image);
}

}  // namespace
