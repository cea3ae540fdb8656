// The PNG loader against files that cost memory or time out of proportion to their image,
// and a corrupt file that only its zlib checksum gives away. All are written by
// tools/png-fixtures.py: ancillary chunks declaring 2 GiB (the natively built test runs under
// a cap of 256 MiB per allocation, so allocating what they declare fails the test), a 32x32
// image whose zlib stream carries a megabyte of compressed zeros after the image, and one
// damaged byte in the image data with its chunk CRCs made to match. Each must give -1, leave
// nothing allocated and a zeroed record; no timing is asserted. Files of about a kilobyte
// that claim a million rows and hold a few: natively under AddressSanitizer, the largest
// allocation of their load is measured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkImageTestSupport.h"
#include "ZkStream.h"

#if defined(__SANITIZE_ADDRESS__)
// A memory cap on this test program: an allocation above it ends the program with a report.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }
#endif

namespace {

#include "PngFixtures.inc"

struct PngLargeFixture {
  const char* name;
  const unsigned char* head;
  size_t headSize;
  const unsigned char* piece;
  size_t pieceSize;
  size_t count;
  const unsigned char* tail;
  size_t tailSize;
};
#include "PngLargeFixtures.inc"

int Load(const void* data, size_t size, int headerOnly, BaseImage* image) {
  StreamRef stream;
  stream.funcs = *GetMemStreamOps();
  stream.data = MemStream_Open(data, size);
  std::memset(image, 0, sizeof(*image));
  const int result = LoadPngImage(&stream, image, headerOnly);
  stream.funcs.Close(stream.data);
  return result;
}

void ExpectRefused(const void* data, size_t size, int headerOnly) {
  const int blocks = LiveBlocks();
  BaseImage image;
  EXPECT_EQ(Load(data, size, headerOnly, &image), -1);
  BaseImage zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&image, &zero, sizeof(image)), 0) << "the record is not zeroed";
  EXPECT_EQ(LiveBlocks(), blocks);
}

TEST(ZkUseCLibPngLimits, AncillaryChunksDeclaringGigabytesAreNotAllocated) {
  int seen = 0;
  for (const PngFixture& f : kPngFixtures) {
    if (std::string(f.name).rfind("bad_huge_", 0) != 0 || std::string(f.name).find("size") != std::string::npos ||
        std::string(f.name).find("width") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(f.name);
    seen++;
    ExpectRefused(f.data, f.size, 1);
    ExpectRefused(f.data, f.size, 0);
  }
  EXPECT_EQ(seen, 6);
}

TEST(ZkUseCLibPngLimits, CompressedDataPastTheImageIsRefused) {
  for (const PngLargeFixture& f : kPngLargeFixtures) {
    SCOPED_TRACE(f.name);
    std::vector<unsigned char> file(f.head, f.head + f.headSize);
    for (size_t i = 0; i < f.count; i++) file.insert(file.end(), f.piece, f.piece + f.pieceSize);
    file.insert(file.end(), f.tail, f.tail + f.tailSize);
    ExpectRefused(file.data(), file.size(), 0);
    // The header alone is sound.
    BaseImage image;
    EXPECT_EQ(Load(file.data(), file.size(), 1, &image), 0);
    EXPECT_EQ(image.width, 32);
  }
}

#ifdef ZK_HAVE_MALLOC_HOOK
// Files of about a kilobyte that claim 1,000,000 rows (37 wide in every colour type and
// interlaced, 37 MB to 148 MB of picture; 268 wide, 1 GB) and hold a few rows: each is refused
// having cost the first rows, not the picture. The first rows are counted in the file's own
// rows: an interlaced file whose first pass covers the first 8,000 rows of the picture, but
// holds only 21,000 bytes of rows, is refused too. Files larger than those first rows, whose
// data is all there, still make their whole picture (interlaced ones with the first 64 KiB
// ending inside the sixth and the seventh pass).
TEST(ZkUseCLibPngLimits, TallClaimsAreRefusedBeforeThePictureIsMade) {
  int seen = 0;
  for (const PngFixture& f : kPngFixtures) {
    if (std::string(f.name).rfind("bad_tall_", 0) != 0) continue;
    SCOPED_TRACE(f.name);
    seen++;
    EXPECT_LT(f.size, size_t(1536));
    int result = 0;
    const size_t largest = LargestAllocationDuring([&] {
      BaseImage image;
      result = Load(f.data, f.size, 0, &image);
      if (result == 0) FreeBaseImagePixels(&image);
    });
    std::printf("%s (%zu bytes): largest allocation %zu bytes\n", f.name, f.size, largest);
    EXPECT_EQ(result, -1);
    EXPECT_GT(largest, size_t(0)) << "the allocation hook is not installed";
    EXPECT_LE(largest, size_t(1) << 20);
    ExpectRefused(f.data, f.size, 0);
  }
  EXPECT_EQ(seen, 8);
  for (const char* name :
       {"rgba8_300x60", "rgba8_adam7_300x60", "grey8_1000x70", "grey8_adam7_520x260", "rgb8_adam7_160x160"}) {
    SCOPED_TRACE(name);
    const PngFixture* f = nullptr;
    for (const PngFixture& g : kPngFixtures) {
      if (std::string(g.name) == name) f = &g;
    }
    ASSERT_NE(f, nullptr);
    ASSERT_GT(f->pixelBytes, size_t(64 * 1024));
    int result = -1;
    const size_t largest = LargestAllocationDuring([&] {
      BaseImage image;
      result = Load(f->data, f->size, 0, &image);
      if (result == 0) {
        EXPECT_EQ(std::memcmp(image.pixels, f->pixels, f->pixelBytes), 0);
        FreeBaseImagePixels(&image);
      }
    });
    EXPECT_EQ(result, 0);
    EXPECT_GE(largest, f->pixelBytes);
  }
}
#endif

TEST(ZkUseCLibPngLimits, ADamagedByteThatOnlyTheChecksumShowsIsRefused) {
  for (const PngFixture& f : kPngFixtures) {
    if (std::string(f.name) != "bad_damaged_idat") continue;
    ExpectRefused(f.data, f.size, 0);
    return;
  }
  ADD_FAILURE() << "no fixture bad_damaged_idat";
}

}  // namespace
