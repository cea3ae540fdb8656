// The BMP, JPEG, TGA, DDS, TIFF and raw BGRA loaders against the fixtures of
// tools/image-fixtures.py (committed in tests/fixtures/images, embedded at build time): each
// file goes through the load call (LoadBaseImage from memory, so through the whole loader
// table) and must give exactly the record and pixels of the reference decode, or -1 with no
// log line (not this format), or -1 with the loader's log line (malformed), never a leaked
// block. Block-compressed files are also decoded and compared with the reference decoder.
// Then the results the formats' rules name one by one (block decoding, Exif, the backing
// store, strips, files cut short) and the loaders against streams that lie about their size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkImageTestSupport.h"
#include "ZkMemory.h"
#include "ZkStream.h"
#include "ZkUseCLibJpeg.h"

extern "C" {
#include <jpeglib.h>
}

#include "ZkJpegScanSplit.h"

#ifndef MORVANE_HOST_BUILD
#include "ZkLogFileSupport.h"
#endif

namespace {

enum FixtureExpect { kFixtureLoads, kFixtureNotThisFormat, kFixtureMalformed, kFixtureGdi };

struct FixtureLayout {
  int depth, bpp;
  uint32_t masks[4];
  int channels, bits, floatFlag, kind, maxPaletteIndex;
};

struct ImageFixture {
  const char* name;
  const char* loader;
  const unsigned char* data;
  size_t size;
  FixtureExpect expect;
  FixtureLayout format;
  int width, height, pitch, mipCount, cubeFlag;
  const unsigned char* pixels;  // rows of width x bytes per pixel, or the whole buffer (whole)
  size_t pixelBytes;
  int whole;
  int uniform;                   // every pixel equals the first one
  const unsigned char* palette;  // 1024 bytes
  const unsigned char* decoded;  // ARGB8 of every face after block decoding
  size_t decodedBytes;
  int exif;       // the Exif block's length in Exif mode (-1: none); 0 when not asked
  int tolerance;  // how far each byte may lie from the reference's
};

#include "ImageFixtures.inc"

struct LoaderName {
  const char* name;
  ImageLoaderFunc function;
  const char16_t* failureLine;
};
const LoaderName kLoaders[] = {
    {"bmp", LoadBmpImage, u"ＢＭＰ画像の読み込みに失敗しました : "},
    {"jpeg", LoadJpegImage, u"ＪＰＥＧ画像の読み込みに失敗しました : "},
    {"tga", LoadTgaImage, u"ＴＧＡ画像の読み込みに失敗しました : "},
    {"dds", LoadDdsImage, u"ＤＤＳ画像の読み込みに失敗しました : "},
    {"tiff", LoadTiffImage, u"ＴＩＦＦ画像の読み込みに失敗しました : "},
    {"bgra", LoadBgraRawImage, u"ＢＧＲＡ画像の読み込みに失敗しました : "},
};

const LoaderName& LoaderOf(const ImageFixture& f) {
  for (const LoaderName& l : kLoaders) {
    if (std::string(l.name) == f.loader) return l;
  }
  ADD_FAILURE() << "no loader " << f.loader;
  return kLoaders[0];
}

const ImageFixture& Fixture(const char* name) {
  for (const ImageFixture& f : kImageFixtures) {
    if (std::string(f.name) == name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return kImageFixtures[0];
}

#ifdef MORVANE_HOST_BUILD
std::u16string LogText() { return HostLogText(); }
void ClearLog() { HostLogClear(); }
// GDI converts the layouts the loader does not keep; natively there is none.
constexpr bool kHaveGdi = false;
#else
size_t g_logStart = 0;
std::u16string LogText() {
  // The process's first log line makes the file anew: a shorter file is read from its start.
  if (LogFileSize() < g_logStart) g_logStart = 0;
  const std::wstring text = LogSince(g_logStart);
  return std::u16string(text.begin(), text.end());
}
void ClearLog() { g_logStart = LogFileSize(); }
constexpr bool kHaveGdi = true;
#endif

// The load call the graphics core makes, from a memory image.
int LoadFromMemory(const ImageFixture& f, BaseImage* image, int headerOnly) {
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, headerOnly);
  std::memset(image, 0, sizeof(*image));
  return LoadBaseImage(&settings, nullptr, f.data, f.size, 1, 0, 0, 0, image, nullptr, nullptr);
}

// As the loader table calls one loader: at offset 0 with a zeroed record.
int LoadWith(ImageLoaderFunc loader, const void* data, size_t size, BaseImage* image, int headerOnly) {
  StreamRef stream;
  stream.funcs = *GetMemStreamOps();
  stream.data = MemStream_Open(data, size);
  std::memset(image, 0, sizeof(*image));
  const int result = loader(&stream, image, headerOnly);
  stream.funcs.Close(stream.data);
  return result;
}

// A header-only load reads no pixel data: it may leave the pitch 0 (JPEG, the layouts GDI
// converts) and cannot know of a level chain that the file cuts short.
void ExpectRecord(const ImageFixture& f, const BaseImage& image, bool headerOnly = false) {
  const ColorFormat& c = image.format;
  EXPECT_EQ(c.bitDepth, f.format.depth);
  EXPECT_EQ(c.bytesPerPixel, f.format.bpp);
  EXPECT_EQ(c.rMask, f.format.masks[0]);
  EXPECT_EQ(c.gMask, f.format.masks[1]);
  EXPECT_EQ(c.bMask, f.format.masks[2]);
  EXPECT_EQ(c.aMask, f.format.masks[3]);
  EXPECT_EQ(c.channelCount, f.format.channels);
  EXPECT_EQ(c.bitsPerChannel, f.format.bits);
  EXPECT_EQ(c.floatFlag, f.format.floatFlag);
  EXPECT_EQ(c.kind, f.format.kind);
  EXPECT_EQ(c.maxPaletteIndex, f.format.maxPaletteIndex);
  EXPECT_EQ(image.width, f.width);
  EXPECT_EQ(image.height, f.height);
  if (!headerOnly || image.pitch != 0) {
    EXPECT_EQ(image.pitch, f.pitch);
  }
  if (headerOnly) {
    EXPECT_GE(image.mipCount, f.mipCount);
  } else {
    EXPECT_EQ(image.mipCount, f.mipCount);
  }
  EXPECT_EQ(image.cubeFlag, f.cubeFlag);
  if (f.palette) {
    EXPECT_EQ(std::memcmp(c.palette, f.palette, sizeof(c.palette)), 0) << "palette";
  }
}

// The first differing byte of the pixels, as "row r, byte b"; empty when they match.
std::string PixelDifference(const ImageFixture& f, const BaseImage& image) {
  const uint8_t* got = static_cast<const uint8_t*>(image.pixels);
  if (f.whole) {
    for (size_t i = 0; i < f.pixelBytes; i++) {
      if (got[i] != f.pixels[i]) return "byte " + std::to_string(i);
    }
    return "";
  }
  const size_t row = size_t(f.width) * size_t(f.format.bpp);
  for (int y = 0; y < f.height; y++) {
    const uint8_t* line = got + size_t(y) * size_t(image.pitch);
    for (size_t i = 0; i < row; i++) {
      const uint8_t want = f.uniform ? f.pixels[i % size_t(f.format.bpp)] : f.pixels[size_t(y) * row + i];
      if (std::abs(int(line[i]) - int(want)) > f.tolerance) {
        return "row " + std::to_string(y) + " byte " + std::to_string(i) + ": " + std::to_string(line[i]) +
               " for " + std::to_string(want);
      }
    }
  }
  return "";
}

// The fixture loads, and its pixels are those of its reference decode.
void ExpectLoadsAsItsReference(const ImageFixture& f) {
  BaseImage image;
  ASSERT_EQ(LoadFromMemory(f, &image, 0), 0);
  EXPECT_EQ(PixelDifference(f, image), "");
  FreeBaseImagePixels(&image);
}

void ExpectLoads(const ImageFixture& f) {
  BaseImage image;
  ASSERT_EQ(LoadFromMemory(f, &image, 0), 0);
  ExpectRecord(f, image);
  ASSERT_NE(image.pixels, nullptr);
  if (!f.uniform && !f.whole) {
    ASSERT_EQ(size_t(f.width) * f.format.bpp * f.height, f.pixelBytes);
  }
  EXPECT_EQ(PixelDifference(f, image), "");
  if (f.decoded) {
    // The block decoder against the reference decoder: every face's first level.
    ASSERT_EQ(DecompressBlockBaseImage(&image, 1), 0);
    EXPECT_EQ(image.format.kind, kColorKindPlain);
    EXPECT_EQ(image.format.aMask, 0xFF000000u);
    EXPECT_EQ(image.pitch, f.width * 4);
    EXPECT_EQ(image.mipCount, 1);
    ASSERT_EQ(CalcBaseImagePixelBytes(&image), f.decodedBytes);
    const uint8_t* got = static_cast<const uint8_t*>(image.pixels);
    for (size_t i = 0; i < f.decodedBytes; i++) {
      ASSERT_EQ(got[i], f.decoded[i]) << "decoded byte " << i << " (pixel " << i / 4 << ")";
    }
  }
  FreeBaseImagePixels(&image);

  // Header only: the same record, no pixels.
  ASSERT_EQ(LoadFromMemory(f, &image, 1), 0);
  ExpectRecord(f, image, true);
  EXPECT_EQ(image.pixels, nullptr);
  // The loader named for the format takes the file on its own as well.
  EXPECT_EQ(LoadWith(LoaderOf(f).function, f.data, f.size, &image, 1), 0);
}

TEST(ZkImageLoaders, EveryFixtureThroughTheLoadCall) {
  ASSERT_TRUE(g_BaseImageState.initialised || SetupBaseImageModule() == 0);
  for (const ImageFixture& f : kImageFixtures) {
    SCOPED_TRACE(f.name);
    const int blocks = LiveBlocks();
    ClearLog();
    const bool loads = f.expect == kFixtureLoads || (f.expect == kFixtureGdi && kHaveGdi);
    if (loads) {
      ExpectLoads(f);
    } else {
      for (int headerOnly = 0; headerOnly < 2; headerOnly++) {
        BaseImage image;
        const int result = LoadFromMemory(f, &image, headerOnly);
        // Some files are broken only past their headers.
        if (headerOnly && result == 0) continue;
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(IsZero(image));
      }
      // The named loader refuses it on its own too.
      BaseImage image;
      EXPECT_EQ(LoadWith(LoaderOf(f).function, f.data, f.size, &image, 0), -1);
      EXPECT_TRUE(IsZero(image));
      const std::u16string log = LogText();
      if (f.expect == kFixtureNotThisFormat) {
        EXPECT_EQ(log.find(u"画像の読み込みに失敗しました"), std::u16string::npos)
            << "a file of another format is refused without a log line";
      } else {
        EXPECT_NE(log.find(LoaderOf(f).failureLine), std::u16string::npos) << "the loader's log line";
      }
    }
    EXPECT_EQ(LiveBlocks(), blocks) << "leaked blocks";
  }
}

// Every loader sees every fixture: a loader takes only files of its own format, and none
// trips over another format's bytes.
TEST(ZkImageLoaders, NoLoaderTakesAnotherFormatsFile) {
  const int blocks = LiveBlocks();
  for (const ImageFixture& f : kImageFixtures) {
    if (f.expect != kFixtureLoads) continue;
    for (const LoaderName& l : kLoaders) {
      if (std::string(l.name) == f.loader) continue;
      BaseImage image;
      const int result = LoadWith(l.function, f.data, f.size, &image, 0);
      EXPECT_EQ(result, -1) << l.name << " took " << f.name;
      if (result == 0) FreeBaseImagePixels(&image);
    }
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// ---------------------------------------------------------------- block decoding

// A 4 x 4 image of one block.
struct OneBlock {
  BaseImage image;
  OneBlock(int kind, const std::vector<uint8_t>& block) {
    std::memset(&image, 0, sizeof(image));
    SetARGB8ColorFormat(&image.format);
    image.format.kind = uint8_t(kind);
    image.width = image.height = 4;
    image.pixels = MemAlloc(block.size(), __FILE__, __LINE__);
    std::memcpy(image.pixels, block.data(), block.size());
  }
  ~OneBlock() { FreeBaseImagePixels(&image); }
  uint32_t Pixel(int i) {
    if (image.format.kind != kColorKindPlain) {
      EXPECT_EQ(DecompressBlockBaseImage(&image, 1), 0);
    }
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(image.pixels) + 4 * i, 4);
    return v;
  }
};

TEST(ZkImageLoaders, BlockDecodingRules) {
  // DXT1: c0 0xF800, c1 0x001F, indices all 2: (2 red + blue) / 3; c0 = c1 = white, index 3:
  // the transparent entry keeps the halfway colour.
  EXPECT_EQ(OneBlock(kColorKindDXT1, {0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA}).Pixel(5), 0xFFAA0055u);
  EXPECT_EQ(OneBlock(kColorKindDXT1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).Pixel(0), 0x00FFFFFFu);
  // DXT5 alpha ramps: pixel i takes index i (3 bits each).
  auto ramp = [](uint8_t a0, uint8_t a1) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= uint64_t(i) << (3 * i);
    std::vector<uint8_t> b = {a0, a1};
    for (int i = 0; i < 6; i++) b.push_back(uint8_t(bits >> (8 * i)));
    for (uint8_t v : {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}) b.push_back(v);
    OneBlock block(kColorKindDXT5, b);
    std::vector<int> alphas;
    for (int i = 0; i < 8; i++) alphas.push_back(int(block.Pixel(i) >> 24));
    return alphas;
  };
  EXPECT_EQ(ramp(255, 0), (std::vector<int>{255, 0, 218, 182, 145, 109, 72, 36}));
  EXPECT_EQ(ramp(0, 255), (std::vector<int>{0, 255, 51, 102, 153, 204, 0, 255}));
  // DXT2 and DXT4 are premultiplied. Colour 0x4210 is R 65, G 64, B 131; DXT2's 4-bit alpha 8
  // is 136, which divides the colour out again (v x 255 / 136); alpha 0 blanks DXT2's colour
  // and keeps DXT4's.
  std::vector<uint8_t> dxt2 = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x10, 0x42, 0x10, 0x42, 0, 0, 0, 0};
  EXPECT_EQ(OneBlock(kColorKindDXT2, dxt2).Pixel(0), 0x887978F5u);
  dxt2[0] = 0x00;
  EXPECT_EQ(OneBlock(kColorKindDXT2, dxt2).Pixel(0), 0x00000000u);
  const std::vector<uint8_t> dxt4 = {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x42, 0x10, 0x42, 0, 0, 0, 0};
  EXPECT_EQ(OneBlock(kColorKindDXT4, dxt4).Pixel(0), 0x00414083u);
  // BC7: a reserved mode byte decodes to transparent black.
  EXPECT_EQ(OneBlock(kColorKindBC7, std::vector<uint8_t>(16, 0)).Pixel(7), 0u);
  // BC7 mode 6, both endpoints 0x7F with p-bit 1 (255) and every index 0: opaque white.
  std::vector<uint8_t> mode6(16, 0);
  uint8_t* p = mode6.data();
  p[0] = 0x40;  // mode 6, then R0 R1 G0 G1 B0 B1 A0 A1 (7 bits each), p-bits, indices
  auto put = [&](int at, int bits, uint32_t v) {
    for (int i = 0; i < bits; i++) p[(at + i) / 8] |= uint8_t((v >> i & 1) << ((at + i) % 8));
  };
  for (int e = 0; e < 8; e++) put(7 + 7 * e, 7, 0x7F);
  put(63, 1, 1);
  put(64, 1, 1);
  EXPECT_EQ(OneBlock(kColorKindBC7, mode6).Pixel(15), 0xFFFFFFFFu);
}

TEST(ZkImageLoaders, DecodedBlockImagesHoldOneLevel) {
  // A DXT5 chain of 5 levels decodes to its first level only; the record says so.
  BaseImage image;
  ASSERT_EQ(LoadFromMemory(Fixture("dds_dxt5_mips"), &image, 0), 0);
  EXPECT_EQ(image.mipCount, 5);
  ASSERT_EQ(DecompressBlockBaseImage(&image, 1), 0);
  EXPECT_EQ(image.mipCount, 1);
  EXPECT_EQ(CalcBaseImagePixelBytes(&image), size_t(16 * 8 * 4));
  FreeBaseImagePixels(&image);
  // Pixel reads and rectangle copies decode block data first.
  ASSERT_EQ(LoadFromMemory(Fixture("dds_dxt1_edge_blocks"), &image, 0), 0);
  int r = 0, g = 0, b = 0, a = 0;
  ASSERT_EQ(ReadBaseImagePixel(&image, 1, 1, &r, &g, &b, &a), 0);
  EXPECT_EQ(image.format.kind, kColorKindPlain);
  EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{170, 0, 85, 255}));
  FreeBaseImagePixels(&image);
  // Without pixels there is nothing to decode.
  ASSERT_EQ(LoadFromMemory(Fixture("dds_bc7"), &image, 1), 0);
  EXPECT_EQ(DecompressBlockBaseImage(&image, 1), -1);
  EXPECT_EQ(image.format.kind, kColorKindBC7);
}

// ---------------------------------------------------------------- JPEG

TEST(ZkImageLoaders, JpegExifMode) {
  auto exif = [](const ImageFixture& f, void* buffer, int size) {
    StreamRef stream;
    stream.funcs = *GetMemStreamOps();
    stream.data = MemStream_Open(f.data, f.size);
    BaseImage image;
    const int result = DecodeJpegImage(&stream, &image, 0, 1, buffer, size);
    stream.funcs.Close(stream.data);
    return result;
  };
  const ImageFixture& withExif = Fixture("jpeg_exif_3000");
  EXPECT_EQ(exif(withExif, nullptr, 0), 3000);
  std::vector<uint8_t> small(2000), room(4000);
  EXPECT_EQ(exif(withExif, small.data(), int(small.size())), -1);
  ASSERT_EQ(exif(withExif, room.data(), int(room.size())), 3000);
  EXPECT_EQ(std::memcmp(room.data(), "Exif\0\0", 6), 0);
  EXPECT_EQ(room[6 + 10], uint8_t(70));  // the block's own bytes: (i x 7) & 255 at i = 10
  // The first APP1 is an XMP block: no Exif, even though one follows.
  EXPECT_EQ(exif(Fixture("jpeg_xmp_before_exif"), nullptr, 0), -1);
  ClearLog();
}

// A progressive file whose coefficient arrays (1.5 MB) pass the codec's working limit: its
// first row of blocks is taken in under the limit (the backing stores are opened), then the
// arrays are kept whole in memory, and nothing is copied through a store.
TEST(ZkImageLoaders, JpegArraysBeyondTheLimitAreKeptWholeOnceTheFirstRowDecodes) {
  const long before = JpegBackingStoreOpenCount();
  JpegResetMemoryRecord();
  BaseImage image;
  ASSERT_EQ(LoadFromMemory(Fixture("jpeg_progressive_flat_512"), &image, 0), 0);
  EXPECT_GT(JpegBackingStoreOpenCount(), before);
  EXPECT_EQ(JpegMemoryRecordOfThisThread().storeBytes, 0u);
  EXPECT_GE(JpegMemoryRecordOfThisThread().largestBlock, size_t(512) * 512 * 2);
  FreeBaseImagePixels(&image);
  // A small baseline image stays within the limit.
  const long after = JpegBackingStoreOpenCount();
  ASSERT_EQ(LoadFromMemory(Fixture("jpeg_colour_420"), &image, 0), 0);
  EXPECT_EQ(JpegBackingStoreOpenCount(), after);
  // A colour file: the first pixel is stored B, G, R.
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
  EXPECT_EQ(image.format.bitDepth, 24);
  EXPECT_EQ(p[0], Fixture("jpeg_colour_420").pixels[0]);
  FreeBaseImagePixels(&image);
}

// A photo-like picture of smooth light, edges and noise, as R, G, B.
std::vector<uint8_t> PhotoLikeRgb(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      noise = noise * 1103515245u + 12345u;
      const int grain = int(noise >> 16 & 15) - 8;
      const int v[3] = {100 + 100 * x / w + ((x / 37 + y / 23) % 2) * 30, 60 + 150 * y / h,
                        (x - w / 2) * (x - w / 2) + (y - h / 3) * (y - h / 3) < h * h / 9 ? 220 : 40};
      for (int c = 0; c < 3; c++) rgb[(size_t(y) * w + x) * 3 + c] = uint8_t(std::clamp(v[c] + grain, 0, 255));
    }
  }
  return rgb;
}

void CodecQuiet(j_common_ptr) {}

// libjpeg's own encoder: quality 90, 4:2:0 for colour, grey from the red samples, its
// progression (with dcScansApart its first scan, the DC of every component, made one scan per
// component, as some encoders write them).
std::vector<uint8_t> EncodeWithCodec(const std::vector<uint8_t>& rgb, int w, int h, int components, bool arithmetic,
                                     bool dcScansApart = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> scans;
  if (dcScansApart) SplitFirstDcScan(&c, &scans);
  c.arith_code = arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> grey(static_cast<size_t>(w));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * w * 3]);
    if (components == 1) {
      for (int x = 0; x < w; x++) grey[size_t(x)] = row[3 * x];
      row = grey.data();
    }
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// The codec alone in its plain mode, from memory (its source ends cut data with an end marker
// too), its arrays without a memory limit as its stock memory layer keeps them: the rows as
// it puts them out (R, G, B or grey).
std::vector<uint8_t> DecodeWithCodecAlone(const std::vector<uint8_t>& file) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  err.output_message = CodecQuiet;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  d.mem->max_memory_to_use = LONG_MAX;
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  const size_t pitch = size_t(d.output_width) * size_t(d.output_components);
  std::vector<uint8_t> pixels(pitch * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + size_t(d.output_scanline) * pitch;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

// Progressive files whose arrays pass the working limit (1024 x 768: 2.4 MB of coefficients in
// colour, 1.6 MB in grey), Huffman- and arithmetic-coded, colour and grey, colour whose first
// DC scans hold one component each, and a colour one cut in a later scan: they load as the
// codec alone decodes them, with their arrays whole in memory (the luma array, 1.6 MB, in one
// block) and no byte copied through a backing store, but for the file of a DC scan per
// component: it is taken in under the limit until every component has decoded its first row of
// blocks, so its DC scans but the last pass through the store once (at most the luma and blue
// difference arrays, 2 MB at 4:2:0).
TEST(ZkImageLoaders, JpegFilesOfSeveralScansLoadAsTheCodecAloneWithoutAStore) {
  const int w = 1024, h = 768;
  const std::vector<uint8_t> rgb = PhotoLikeRgb(w, h);
  const std::vector<uint8_t> colour = EncodeWithCodec(rgb, w, h, 3, false);
  const uint64_t lumaAndBlue = uint64_t(w) * h * 2 + uint64_t(w / 2) * (h / 2) * 2;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int components;
    uint64_t storeAtMost;
  } cases[] = {
      {"colour", colour, 3, 0},
      {"colour, arithmetic-coded", EncodeWithCodec(rgb, w, h, 3, true), 3, 0},
      {"colour, a DC scan per component", EncodeWithCodec(rgb, w, h, 3, false, true), 3, lumaAndBlue},
      {"grey", EncodeWithCodec(rgb, w, h, 1, false), 1, 0},
      {"colour, cut at 3/5 of its length", std::vector<uint8_t>(colour.begin(), colour.begin() + colour.size() * 3 / 5),
       3, 0},
  };
  const int blocks = LiveBlocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> want = DecodeWithCodecAlone(c.file);
    ASSERT_EQ(want.size(), size_t(w) * h * size_t(c.components));
    JpegResetMemoryRecord();
    BaseImage image;
    ASSERT_EQ(LoadWith(LoadJpegImage, c.file.data(), c.file.size(), &image, 0), 0);
    const JpegMemoryRecord record = JpegMemoryRecordOfThisThread();
    EXPECT_LE(record.storeBytes, c.storeAtMost);
    EXPECT_GE(record.largestBlock, size_t(w) * h * 2);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    ASSERT_EQ(image.pitch, w * c.components);
    const uint8_t* got = static_cast<const uint8_t*>(image.pixels);
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); i += size_t(c.components)) {
      if (c.components == 1) {
        differ += got[i] != want[i];
      } else {
        differ += got[i] != want[i + 2] || got[i + 1] != want[i + 1] || got[i + 2] != want[i];
      }
    }
    EXPECT_EQ(differ, 0u);
    FreeBaseImagePixels(&image);
  }
  EXPECT_EQ(LiveBlocks(), blocks);
}

// Progressive frames that claim 12000 x 12000 pixels (432 MB of coefficients in colour) and
// whose data ends inside the first row of blocks (none at all; 24 bytes), and claims whose
// first scan holds the luma's DC alone and whose data ends before the other components have a
// row of blocks (6000 x 6000 at 1 x 1 sampling, 1,387 bytes, cut in that scan's second row;
// 12000 x 12000, cut right after its first row), are refused after the codec has taken no
// more than the rows of blocks it works on at a time under its working limit and the rows it
// decoded: no block of the codec or its backing stores over 4 MB, nothing near their claimed
// arrays (natively, no block of the process over 16 MB).
TEST(ZkImageLoaders, JpegHugeProgressiveClaimsWithoutARowOfBlocksCostNoArrays) {
  for (const char* name : {"jpeg_bad_progressive_frame_12000_no_scan_data",
                           "jpeg_bad_progressive_frame_12000_cut_in_the_first_row",
                           "jpeg_bad_progressive_6000_luma_dc_first_cut",
                           "jpeg_bad_progressive_12000_luma_dc_first_cut_after_its_row"}) {
    SCOPED_TRACE(name);
    ClearLog();
    JpegResetMemoryRecord();
    BaseImage image;
    int result = 0;
#ifdef ZK_HAVE_MALLOC_HOOK
    const size_t largest = LargestAllocationDuring([&] { result = LoadFromMemory(Fixture(name), &image, 0); });
    std::printf("%s (%zu bytes): largest allocation %zu bytes, largest codec block %zu bytes\n", name,
                Fixture(name).size, largest, JpegMemoryRecordOfThisThread().largestBlock);
    EXPECT_LE(largest, size_t(16) << 20);
#else
    result = LoadFromMemory(Fixture(name), &image, 0);
#endif
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(IsZero(image));
    EXPECT_LE(JpegMemoryRecordOfThisThread().largestBlock, size_t(4) << 20);
    EXPECT_NE(LogText().find(u"ＪＰＥＧ画像の読み込みに失敗しました : the scan data ends inside the first row of blocks"),
              std::u16string::npos);
  }
  ClearLog();
}

// A JPEG file that ends early loads as the same bytes followed by an end marker do: the data
// it holds, and the rest as the codec fills it in.
TEST(ZkImageLoaders, JpegCutShortLoadsAsWithAnEndMarker) {
  const int blocks = LiveBlocks();
  for (const char* name : {"jpeg_cut_mid_scan", "jpeg_cut_grey", "jpeg_cut_progressive"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    std::vector<uint8_t> ended(f.data, f.data + f.size);
    ended.push_back(0xFF);
    ended.push_back(0xD9);
    BaseImage cut, marked;
    ASSERT_EQ(LoadWith(LoadJpegImage, f.data, f.size, &cut, 0), 0);
    ASSERT_EQ(LoadWith(LoadJpegImage, ended.data(), ended.size(), &marked, 0), 0);
    EXPECT_EQ(cut.width, marked.width);
    EXPECT_EQ(cut.height, marked.height);
    EXPECT_EQ(cut.pitch, marked.pitch);
    EXPECT_EQ(cut.format.bitDepth, marked.format.bitDepth);
    EXPECT_EQ(std::memcmp(cut.pixels, marked.pixels, size_t(cut.pitch) * size_t(cut.height)), 0);
    FreeBaseImagePixels(&cut);
    FreeBaseImagePixels(&marked);
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

#ifdef MORVANE_HOST_BUILD
// Headers that claim a large frame and hold no scan data are refused before the output is
// made: the 623-byte file of 16,000 x 16,000 (768 MB of output), its arithmetic twin (also
// with an end marker right after the scan header) and its progressive twin cost no block near
// their claimed size; so does a two-row picture cut inside its first row.
TEST(ZkImageLoaders, JpegWithoutOneRowOfScanDataIsRefusedBeforeTheImageIsMade) {
  for (const char* name : {"jpeg_bad_frame_16000_no_scan_data", "jpeg_bad_arithmetic_frame_16000_no_scan_data",
                           "jpeg_bad_arithmetic_frame_16000_end_marker_only",
                           "jpeg_bad_progressive_frame_12000_no_scan_data", "jpeg_bad_two_rows_cut_in_the_first"}) {
    SCOPED_TRACE(name);
    HostResetLargestBlock();
    BaseImage image;
    EXPECT_EQ(LoadFromMemory(Fixture(name), &image, 0), -1);
    EXPECT_LE(HostLargestBlock(), size_t(1) << 20);
    EXPECT_NE(LogText().find(u"ＪＰＥＧ画像の読み込みに失敗しました : the scan data ends inside the first row of blocks"),
              std::u16string::npos);
    ClearLog();
  }
  // A file cut after its first rows of blocks still loads whole.
  HostResetLargestBlock();
  BaseImage image;
  ASSERT_EQ(LoadFromMemory(Fixture("jpeg_cut_progressive"), &image, 0), 0);
  EXPECT_GE(HostLargestBlock(), size_t(image.pitch) * size_t(image.height));
  FreeBaseImagePixels(&image);
  ClearLog();
}
#endif

// A picture no taller than one row of blocks is all in that row and costs what a row costs:
// data that runs short in it (the end marker missing from an arithmetic-coded file, whose
// decoder reads on past its data; a Huffman-coded file cut inside its last bytes), and a scan
// that holds no data at all (an arithmetic-coded block of value 128 codes to no bytes, in one
// scan, progressive or DC first; headers without scan data; a file cut right after a first
// data byte 0xFF), load as djpeg decodes them, as a taller picture cut in its last row does.
// Refused on the other side: the same empty scans and cuts in pictures of two rows of blocks
// (8 x 9 grey, 8 x 16 grey, 16 x 17 at 2 x 2 sampling), and a two-row picture cut in the first.
TEST(ZkImageLoaders, JpegPicturesOfOneRowOfBlocksLoadWhereTheRowDecodes) {
  const struct {
    const char* name;
    bool loads;
  } cases[] = {
      {"jpeg_one_row_arithmetic_227x12_no_end_marker", true},
      {"jpeg_one_row_arithmetic_15x12_no_end_marker", true},
      {"jpeg_one_row_arithmetic_16x16_no_end_marker", true},
      {"jpeg_one_row_arithmetic_1000x12_no_end_marker", true},
      {"jpeg_one_row_cut_in_its_data", true},
      {"jpeg_no_end_marker", true},
      {"jpeg_arithmetic_1x1_128_sequential_empty_scan", true},
      {"jpeg_arithmetic_1x1_128_progressive_empty_scan", true},
      {"jpeg_arithmetic_1x1_128_dc_first_empty_scan", true},
      {"jpeg_arithmetic_8x8_128_sequential_empty_scan", true},
      {"jpeg_arithmetic_8x8_128_progressive_empty_scan", true},
      {"jpeg_arithmetic_8x8_128_dc_first_empty_scan", true},
      {"jpeg_one_row_frame_1000x16_no_scan_data", true},
      {"jpeg_one_row_arithmetic_grey_8x8_cut_after_first_byte_ff", true},
      {"jpeg_one_row_arithmetic_colour_16x16_cut_after_first_byte_ff", true},
      {"jpeg_bad_arithmetic_8x9_sequential_empty_scan", false},
      {"jpeg_bad_arithmetic_8x9_progressive_empty_scan", false},
      {"jpeg_bad_arithmetic_grey_8x16_cut_after_first_byte_ff", false},
      {"jpeg_bad_arithmetic_colour_16x17_cut_after_first_byte_ff", false},
      {"jpeg_bad_two_rows_cut_in_the_first", false},
  };
  const int blocks = LiveBlocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFixture& f = Fixture(c.name);
    ClearLog();
    BaseImage image;
    if (!c.loads) {
      EXPECT_EQ(LoadFromMemory(f, &image, 0), -1);
      EXPECT_TRUE(IsZero(image));
      EXPECT_NE(LogText().find(u"ＪＰＥＧ画像の読み込みに失敗しました : the scan data ends inside the first row of blocks"),
                std::u16string::npos);
      continue;
    }
    ASSERT_EQ(f.expect, kFixtureLoads);
    ASSERT_EQ(LoadFromMemory(f, &image, 0), 0);
    ExpectRecord(f, image);
    EXPECT_EQ(PixelDifference(f, image), "");
    FreeBaseImagePixels(&image);
    EXPECT_EQ(LogText().find(u"画像の読み込みに失敗しました"), std::u16string::npos);
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// A cut JPEG fixture that must load as its reference (`loads`), and one that must be refused
// with the log line of scan data that ends inside the first row of blocks (`refused`).
void ExpectCutLoadsAndCutInTheFirstRowIsRefused(const std::string& loads, const std::string& refused) {
  const ImageFixture& second = Fixture(loads.c_str());
  ClearLog();
  BaseImage image;
  ASSERT_EQ(second.expect, kFixtureLoads);
  const int loaded = LoadFromMemory(second, &image, 0);
  EXPECT_EQ(loaded, 0);
  if (loaded == 0) {
    ExpectRecord(second, image);
    EXPECT_EQ(PixelDifference(second, image), "");
    FreeBaseImagePixels(&image);
    EXPECT_EQ(LogText().find(u"画像の読み込みに失敗しました"), std::u16string::npos);
  }

  const ImageFixture& first = Fixture(refused.c_str());
  ClearLog();
  EXPECT_EQ(LoadFromMemory(first, &image, 0), -1);
  EXPECT_TRUE(IsZero(image));
  EXPECT_NE(LogText().find(u"ＪＰＥＧ画像の読み込みに失敗しました : the scan data ends inside the first row of blocks"),
            std::u16string::npos);
}

// Pictures of two rows of blocks (16 x 32 and 227 x 24 at 2 x 2 sampling; Huffman- and
// arithmetic-coded, and progressive: arithmetic-coded, and Huffman-coded with a restart marker
// after each row of blocks) whose data ends a few bytes into the second row of the first scan
// hold their first row: they load as djpeg decodes them. Cut halfway into the first row's
// data, they are refused. (Files of several scans are the ones whose first scan is read row
// by row before the picture is made, so there the second row meets the first row's rule.)
TEST(ZkImageLoaders, JpegCutInTheSecondRowOfBlocksLoadsAndInTheFirstIsRefused) {
  const int blocks = LiveBlocks();
  for (const char* kind : {"16x32_huffman", "16x32_arithmetic", "227x24_huffman", "227x24_arithmetic",
                           "227x24_arithmetic_progressive", "227x24_huffman_progressive_restarts"}) {
    SCOPED_TRACE(kind);
    ExpectCutLoadsAndCutInTheFirstRowIsRefused(std::string("jpeg_two_rows_") + kind + "_cut_in_the_second",
                                               std::string("jpeg_bad_two_rows_") + kind + "_cut_in_the_first");
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// Progressive files of three rows of blocks (227 x 40 at 2 x 2 sampling), Huffman- and
// arithmetic-coded, cut 4 bytes into the data of their second scan (inside that scan's first
// row of blocks, as a restart marker after each row shows): their first scan is whole, so they
// load as djpeg decodes them. The same files cut halfway into the first row of blocks of
// their first scan are refused.
TEST(ZkImageLoaders, JpegProgressiveCutInTheSecondScanLoadsAndInTheFirstRowIsRefused) {
  const int blocks = LiveBlocks();
  for (const char* kind : {"huffman", "arithmetic"}) {
    SCOPED_TRACE(kind);
    ExpectCutLoadsAndCutInTheFirstRowIsRefused(std::string("jpeg_progressive_") + kind + "_cut_in_the_second_scan",
                                               std::string("jpeg_bad_progressive_") + kind + "_cut_in_the_first_row");
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// A progressive picture of 227 x 40 whose DC scans hold one component each (the luma's, the
// blue difference's, the red difference's), then its AC scans: whole, it loads as djpeg
// decodes it. Huffman- and arithmetic-coded with a restart marker after each row of blocks,
// cut 4 bytes into the second row of the last DC scan (every component has decoded its first
// row), it loads as djpeg decodes it; cut halfway into that scan's first row (the red
// difference has shown no row: the picture's first row of blocks is not whole) it is refused.
TEST(ZkImageLoaders, JpegProgressiveScansOfOneComponentLoadOnceEveryComponentHasARow) {
  const int blocks = LiveBlocks();
  ExpectLoadsAsItsReference(Fixture("jpeg_progressive_dc_scans_apart"));
  for (const char* kind : {"huffman", "arithmetic"}) {
    SCOPED_TRACE(kind);
    ExpectCutLoadsAndCutInTheFirstRowIsRefused(
        std::string("jpeg_progressive_dc_scans_apart_") + kind + "_cut_in_the_last_second_row",
        std::string("jpeg_bad_progressive_dc_scans_apart_") + kind + "_cut_in_the_last_first_row");
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// ---------------------------------------------------------------- BMP RLE data

#ifdef MORVANE_HOST_BUILD
// RLE data that ends before the image is found before the image is made: the 148-byte RLE4
// file for 366,314 x 1,648 pixels costs no block larger than the file, not 600 MB cleared.
TEST(ZkImageLoaders, RleDataThatEndsEarlyIsRefusedBeforeTheImageIsMade) {
  const ImageFixture& f = Fixture("bmp_bad_rle4_huge_short");
  ASSERT_EQ(f.size, size_t(148));
  HostResetLargestBlock();
  BaseImage image;
  EXPECT_EQ(LoadFromMemory(f, &image, 0), -1);
  EXPECT_LE(HostLargestBlock(), size_t(4096));
  // A whole file of the same codes is decoded as before.
  HostResetLargestBlock();
  ASSERT_EQ(LoadFromMemory(Fixture("bmp_rle4"), &image, 0), 0);
  EXPECT_GE(HostLargestBlock(), size_t(image.pitch) * size_t(image.height));
  FreeBaseImagePixels(&image);
  ClearLog();
}
#endif

// ---------------------------------------------------------------- TIFF pictures that claim too much

#ifdef ZK_HAVE_MALLOC_HOOK
// The largest allocation of a load through the load call (every block of the process counts,
// libtiff's own included).
size_t LargestAllocationOfLoad(const ImageFixture& f, int* result) {
  const size_t largest = LargestAllocationDuring([&] {
    BaseImage image;
    *result = LoadFromMemory(f, &image, 0);
    if (*result == 0) FreeBaseImagePixels(&image);
  });
  EXPECT_GT(largest, size_t(0)) << "the allocation hook is not installed";
  return largest;
}

// Files of under 1 KB that claim pictures of up to 1 GB and whose data fails at once: each
// is refused having cost one small piece of the picture, not the picture and a strip of it.
TEST(ZkImageLoaders, TiffHugeClaimsAreRefusedAfterOnePiece) {
  for (const char* name : {"tiff_bad_huge_deflate", "tiff_bad_huge_group4", "tiff_bad_huge_uncompressed",
                           "tiff_bad_huge_planar_lzw"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    ASSERT_LT(f.size, size_t(1024));
    int result = 0;
    const size_t largest = LargestAllocationOfLoad(f, &result);
    std::printf("%s (%zu bytes): largest allocation %zu bytes\n", name, f.size, largest);
    EXPECT_EQ(result, -1);
    EXPECT_LE(largest, size_t(4) << 20);
  }
  // A file that holds its picture makes it whole.
  const ImageFixture& whole = Fixture("tiff_long_strip_deflate");
  int result = -1;
  EXPECT_GE(LargestAllocationOfLoad(whole, &result), size_t(whole.pitch) * size_t(whole.height));
  EXPECT_EQ(result, 0);
  ClearLog();
}

// Files of under 1 KB that claim pictures of 100 MB to 1 GB and whose first rows decode
// (Deflate streams of a few rows of zeros, which then end), in one strip, in strips of 40 and
// of 400 rows, as planes and as subsampled YCbCr: each strip is taller than a piece. Their data
// fills a few rows of the picture (Deflate gives at most about 1,032 bytes a byte): each is
// refused having cost no more than those rows justify, never the picture or a whole strip.
TEST(ZkImageLoaders, TiffHugeClaimsWhoseFirstRowsDecodeCostWhatTheirDataFills) {
  for (const char* name : {"tiff_bad_huge_deflate_rows_one_strip", "tiff_bad_huge_deflate_rows_strips40",
                           "tiff_bad_huge_deflate_rows_strips400", "tiff_bad_huge_deflate_rows_planar",
                           "tiff_bad_huge_deflate_rows_ycbcr"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    ASSERT_LT(f.size, size_t(1024));
    BaseImage header;
    ASSERT_EQ(LoadFromMemory(f, &header, 1), 0);
    const size_t claimed = size_t(header.pitch) * size_t(header.height);
    ASSERT_GE(claimed, size_t(100000000));
    int result = 0;
    const size_t largest = LargestAllocationOfLoad(f, &result);
    std::printf("%s (%zu bytes, claims %zu): largest allocation %zu bytes\n", name, f.size, claimed, largest);
    EXPECT_EQ(result, -1);
    EXPECT_LE(largest, size_t(4) << 20);
  }
  ClearLog();
}

// Files whose data ends long before their rows: Group 4, CCITT RLE and RLE/W files of about
// 150 bytes for 16,000 x 16,000 pixels (1 GB) whose data is one white row and the end-of-data
// code (the fax decoders then fill every further row white, saying so only in warnings and
// errors, or fail), the RLE/W file of 6 bytes that libtiff reads as 4,000 rows of 4,000 pixels
// (64 MB), and uncompressed files whose strips all point at one run of bytes: 40 KB whose
// 2,048 strips point at its one row (48 MB of samples), 93 KB whose 2,858 strips point at one
// 70 KB run (205 MB). Each is refused having allocated about what its data decodes, never the
// picture.
TEST(ZkImageLoaders, TiffDataThatEndsBeforeItsRowsCostsWhatItDecodes) {
  for (const char* name : {"tiff_bad_fax_g4_data_ends_early", "tiff_bad_fax_rle_data_ends_early",
                           "tiff_bad_fax_rlew_data_ends_early", "tiff_bad_fax_rlew_rows_without_data",
                           "tiff_bad_uncompressed_shared_strips", "tiff_bad_uncompressed_strips_share_a_70k_run"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    BaseImage header;
    ASSERT_EQ(LoadFromMemory(f, &header, 1), 0);
    const size_t claimed = size_t(header.pitch) * size_t(header.height);
    ASSERT_GE(claimed, size_t(48) << 20);
    int result = 0;
    const size_t largest = LargestAllocationOfLoad(f, &result);
    std::printf("%s (%zu bytes, claims %zu): largest allocation %zu bytes\n", name, f.size, claimed, largest);
    EXPECT_EQ(result, -1);
    EXPECT_LE(largest, size_t(512) << 10);
  }
  ClearLog();
}

// A PackBits strip of 40 KB of literals that claims 4 MB, 100 times its data: PackBits makes at
// most 64 bytes of a byte, so the data cannot fill the strip, which is decoded a piece at a time
// from its start and refused at the first, having cost about that piece (64 KB), not a buffer
// of the whole strip.
TEST(ZkImageLoaders, TiffPackBitsStripThatItsDataCannotFillCostsAboutOnePiece) {
  const ImageFixture& f = Fixture("tiff_bad_packbits_strip_claims_100x_its_data");
  BaseImage header;
  ASSERT_EQ(LoadFromMemory(f, &header, 1), 0);
  ASSERT_GT(size_t(header.width) * size_t(header.height), 64 * f.size);
  int result = 0;
  const size_t largest = LargestAllocationOfLoad(f, &result);
  std::printf("%s (%zu bytes): largest allocation %zu bytes\n", f.name, f.size, largest);
  EXPECT_EQ(result, -1);
  EXPECT_LE(largest, size_t(128) << 10);
  ClearLog();
}
#endif

// ---------------------------------------------------------------- TIFF data that ends early

// The files whose data ends long before their rows (Group 4, CCITT RLE and RLE/W of one white
// row and the end-of-data code for 16,000 x 16,000 pixels, the uncompressed file whose 2,048
// strips all point at its one row), the Group 4 file of one row's data and 200 rows in a strip
// shorter than a piece, which the codec decodes whole without a word of its end, and the
// RLE/W file of 6 bytes that libtiff reads as 4,000 rows (a bad code takes no bits, so every
// row after it is made up): each is refused, the record left empty. Whole fax files of the same
// codecs load as libtiff reads them: CCITT RLE/W ones in one strip (as their picture) and, of
// rows that libtiff's decoder misreads, reporting bad code words, in one strip and in strips of
// 64 and of 7 rows (as tiff2rgba reads them).
TEST(ZkImageLoaders, TiffDataThatEndsBeforeItsRowsIsRefused) {
  const int blocks = LiveBlocks();
  for (const char* name : {"tiff_bad_fax_g4_data_ends_early", "tiff_bad_fax_rle_data_ends_early",
                           "tiff_bad_fax_rlew_data_ends_early", "tiff_bad_fax_rlew_rows_without_data",
                           "tiff_bad_uncompressed_shared_strips", "tiff_bad_fax_g4_short_strip_data_ends_early"}) {
    SCOPED_TRACE(name);
    BaseImage image;
    EXPECT_EQ(LoadFromMemory(Fixture(name), &image, 0), -1);
    EXPECT_TRUE(IsZero(image));
  }
  for (const char* name : {"tiff_fax_g4_one_strip", "tiff_fax_g3_one_strip", "tiff_fax_g3_2d_one_strip",
                           "tiff_fax_rlew_one_strip", "tiff_fax_rlew_misread_one_strip", "tiff_fax_rlew_misread_rows64",
                           "tiff_fax_rlew_misread_rows7"}) {
    SCOPED_TRACE(name);
    ExpectLoadsAsItsReference(Fixture(name));
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// ---------------------------------------------------------------- TIFF strips that share their bytes

// A little-endian TIFF of 16-bit RGB, uncompressed, whose `strips` strips of `rows` rows of
// `width` pixels all point at the one strip the file holds (row r, column x: red x + 3r,
// green 5x + 40r, blue 7x, each 8-bit value v stored as v x 257). Written here from the format's
// description: the directory, the three bits-per-sample values, the strip, its offsets, its
// byte counts.
std::vector<uint8_t> SharedStripTiff(uint32_t width, uint32_t rows, uint32_t strips) {
  const uint32_t stripBytes = width * rows * 6;
  std::vector<uint8_t> out;
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const uint32_t entries = 9, dataAt = 8 + 2 + entries * 12 + 4;
  const uint32_t stripAt = dataAt + 6, offsetsAt = stripAt + stripBytes, countsAt = offsetsAt + 4 * strips;
  out = {'I', 'I', 42, 0};
  put32(8);
  put16(entries);
  const uint32_t table[9][4] = {{256, 4, 1, width},         {257, 4, 1, rows * strips}, {258, 3, 3, dataAt},
                                {259, 3, 1, 1},             {262, 3, 1, 2},             {273, 4, strips, offsetsAt},
                                {277, 3, 1, 3},             {278, 4, 1, rows},          {279, 4, strips, countsAt}};
  for (const auto& e : table) {
    put16(e[0]);
    put16(e[1]);
    put32(e[2]);
    if (e[1] == 3 && e[2] == 1) {
      put16(e[3]);
      put16(0);
    } else {
      put32(e[3]);
    }
  }
  put32(0);
  for (int k = 0; k < 3; k++) put16(16);
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t x = 0; x < width; x++) {
      for (uint32_t v : {(x + 3 * r) & 255, (5 * x + 40 * r) & 255, (7 * x) & 255}) put16(v * 257);
    }
  }
  for (uint32_t i = 0; i < strips; i++) put32(stripAt);
  for (uint32_t i = 0; i < strips; i++) put32(stripBytes);
  EXPECT_EQ(out.size(), size_t(countsAt + 4 * strips));
  return out;
}

// Uncompressed strips that share their bytes load as libtiff reads them, their rows repeated,
// while all their samples are at most 1,032 times the file's bytes (what Deflate makes of a
// byte at most): the grey picture of two strips of 50 rows at one offset (tiff2rgba's
// reference); files whose strips of 8 rows of 344 16-bit RGB pixels (16,512 bytes) all point
// at the one strip they hold, 2,080 of them (a file of 33,280 bytes: its samples are exactly
// 1,032 times that) load, every row as the strip's; 2,081 of them are refused. (The 93 KB file
// whose 2,858 strips point at one 70 KB run is refused beside the files whose data ends early.)
TEST(ZkImageLoaders, TiffUncompressedStripsMayShareTheirBytesUpToTheDeflateBound) {
  const int blocks = LiveBlocks();
  ExpectLoadsAsItsReference(Fixture("tiff_uncompressed_two_strips_one_offset"));
  const uint32_t width = 344, rows = 8;
  for (uint32_t strips : {2080u, 2081u}) {
    SCOPED_TRACE(strips);
    const std::vector<uint8_t> file = SharedStripTiff(width, rows, strips);
    const uint64_t samples = uint64_t(width) * rows * 6 * strips;
    ASSERT_EQ(samples <= 1032 * uint64_t(file.size()), strips == 2080) << samples << " for " << file.size();
    BaseImage image;
    const int result = LoadWith(LoadTiffImage, file.data(), file.size(), &image, 0);
    if (strips == 2081) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(IsZero(image));
      continue;
    }
    ASSERT_EQ(result, 0);
    ASSERT_EQ(image.width, int(width));
    ASSERT_EQ(image.height, int(rows * strips));
    size_t differ = 0;
    for (uint32_t y = 0; y < rows * strips; y++) {
      const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch);
      const uint32_t r = y % rows;
      for (uint32_t x = 0; x < width; x++, p += 4) {
        differ += p[0] != ((7 * x) & 255) || p[1] != ((5 * x + 40 * r) & 255) || p[2] != ((x + 3 * r) & 255) ||
                  p[3] != 255;
      }
    }
    EXPECT_EQ(differ, 0u);
    FreeBaseImagePixels(&image);
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

// ---------------------------------------------------------------- TIFF subsampled YCbCr

// Subsampled YCbCr 4 x 4 of an odd number of blocks a row (227 and 300 pixels wide), in strips
// of 8 and 64 rows and in one strip taller than a piece: every block is decoded whole and read
// only from what was decoded. Natively every block the loader makes ends at a page that cannot
// be read, so a read past a buffer ends the test even from inside libtiff. Each file loads to
// its reference, and the same twice.
TEST(ZkImageLoaders, TiffSubsampledYCbCrReadsOnlyWhatItDecoded) {
  const int blocks = LiveBlocks();
  for (const char* name : {"tiff_ycbcr44_w300_rows64_deflate", "tiff_ycbcr44_w227_rows8",
                           "tiff_ycbcr44_w300_one_strip_deflate"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    std::vector<uint8_t> first;
    for (int round = 0; round < 2; round++) {
      BaseImage image;
#ifdef MORVANE_HOST_BUILD
      HostGuardBlockEnds(true);
#endif
      const int result = LoadFromMemory(f, &image, 0);
#ifdef MORVANE_HOST_BUILD
      HostGuardBlockEnds(false);
#endif
      ASSERT_EQ(result, 0);
      ExpectRecord(f, image);
      EXPECT_EQ(PixelDifference(f, image), "");
      const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
      const std::vector<uint8_t> picture(p, p + size_t(image.pitch) * size_t(image.height));
      if (round == 0) first = picture;
      EXPECT_TRUE(picture == first) << "the second load differs from the first";
      FreeBaseImagePixels(&image);
    }
  }
  EXPECT_EQ(LiveBlocks(), blocks);
}

#ifdef MORVANE_HOST_BUILD
// Every TIFF fixture, good or bad, loaded with every block the loader makes ending at a page
// that cannot be read: nothing reads or writes past a buffer, in the loader or in libtiff.
TEST(ZkImageLoaders, TiffFixturesReadNothingPastTheirBuffers) {
  const int blocks = LiveBlocks();
  for (const ImageFixture& f : kImageFixtures) {
    if (std::string(f.loader) != "tiff") continue;
    SCOPED_TRACE(f.name);
    BaseImage image;
    HostGuardBlockEnds(true);
    const int result = LoadFromMemory(f, &image, 0);
    HostGuardBlockEnds(false);
    EXPECT_EQ(result, f.expect == kFixtureLoads ? 0 : -1);
    if (result == 0) {
      EXPECT_EQ(PixelDifference(f, image), "");
      FreeBaseImagePixels(&image);
    }
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}
#endif

// ---------------------------------------------------------------- TIFF strips and orientations

// A memory stream that counts the bytes read through it.
struct CountingStream {
  const uint8_t* data;
  size_t size;
  size_t position;
  size_t bytesRead;
  static int64_t Tell(void* s) { return int64_t(static_cast<CountingStream*>(s)->position); }
  static int Seek(void* p, int64_t offset, int origin) {
    CountingStream* s = static_cast<CountingStream*>(p);
    int64_t target = origin == 2 ? int64_t(s->size) + offset : origin == 1 ? int64_t(s->position) + offset : offset;
    s->position = size_t(std::clamp<int64_t>(target, 0, int64_t(s->size)));
    return 0;
  }
  static uint64_t Read(void* buffer, uint64_t itemSize, uint64_t count, void* p) {
    CountingStream* s = static_cast<CountingStream*>(p);
    const uint64_t items = itemSize ? std::min<uint64_t>(count, (s->size - s->position) / itemSize) : 0;
    if (items) std::memcpy(buffer, s->data + s->position, size_t(items * itemSize));
    s->position += size_t(items * itemSize);
    s->bytesRead += size_t(items * itemSize);
    return items;
  }
  static int Eof(void* p) { return static_cast<CountingStream*>(p)->position >= static_cast<CountingStream*>(p)->size; }
  static int Idle(void*) { return 1; }
  static int Close(void*) { return 0; }
  StreamRef Ref() {
    StreamRef ref;
    ref.funcs = StreamFuncs{Tell, Seek, Read, Eof, Idle, Close};
    ref.data = this;
    return ref;
  }
};

// Strips of 128 rows of 4096 pixels, far more than the first piece: each strip's data is read
// and decoded once, and the first strip's once more for the first piece (libtiff reads a
// strip's whole data for any part of it). Four equal strips: at most 5/4 of the file is read.
// And one strip of more rows than a piece in the layouts decoded from a strip's start or of a
// codec of no bound (three planes of LZW, of PackBits and of JPEG, 200 rows; subsampled YCbCr
// in PackBits, 400): its data is read once.
TEST(ZkImageLoaders, TiffStripsAreDecodedOnce) {
  for (const char* name : {"tiff_flat_deflate_4096x512_rows128", "tiff_once_planar_lzw", "tiff_once_planar_packbits",
                           "tiff_once_planar_jpeg", "tiff_once_ycbcr22_packbits"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    if (std::string(name) == "tiff_flat_deflate_4096x512_rows128") {
      ASSERT_TRUE(f.uniform);
    }
    CountingStream counting{f.data, f.size, 0, 0};
    StreamRef ref = counting.Ref();
    BaseImage image;
    std::memset(&image, 0, sizeof(image));
    ASSERT_EQ(LoadTiffImage(&ref, &image, 0), 0);
    EXPECT_EQ(PixelDifference(f, image), "");
    FreeBaseImagePixels(&image);
    std::printf("%s: %zu bytes read of a file of %zu\n", name, counting.bytesRead, f.size);
    EXPECT_GE(counting.bytesRead, f.size);
    EXPECT_LE(counting.bytesRead, f.size * 5 / 4);
  }
}

// One strip of 400 rows whose PackBits runs and literals cross from row to row (8-bit RGB and
// YCbCr 1 x 1): read as libtiff's whole-picture read reads them, every row.
TEST(ZkImageLoaders, TiffPackBitsRunsAcrossRowsAreReadWhole) {
  for (const char* name : {"tiff_packbits_across_rows_rgb", "tiff_packbits_across_rows_ycbcr11"}) {
    SCOPED_TRACE(name);
    const ImageFixture& f = Fixture(name);
    BaseImage image;
    ASSERT_EQ(LoadFromMemory(f, &image, 0), 0);
    ASSERT_EQ(image.height, 400);
    EXPECT_EQ(PixelDifference(f, image), "");
    FreeBaseImagePixels(&image);
  }
}

// One picture in every orientation, in strips of 8 rows, of 1 row and in one strip: every
// layout comes out as libtiff's tiff2rgba reads the whole picture the right way up (bottom-up
// files turned upside down as a whole, not strip by strip), so the three are the same picture.
TEST(ZkImageLoaders, TiffOrientationsTurnTheWholePictureWhateverItsStrips) {
  const int blocks = LiveBlocks();
  for (int orientation = 1; orientation <= 8; orientation++) {
    std::vector<uint8_t> first;
    for (const char* layout : {"rows8", "rows1", "one_strip"}) {
      const std::string name = "tiff_orientation" + std::to_string(orientation) + "_" + layout;
      SCOPED_TRACE(name);
      const ImageFixture& f = Fixture(name.c_str());
      BaseImage image;
      ASSERT_EQ(LoadFromMemory(f, &image, 0), 0);
      ExpectRecord(f, image);
      EXPECT_EQ(PixelDifference(f, image), "");
      const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
      const std::vector<uint8_t> picture(p, p + size_t(image.pitch) * size_t(image.height));
      if (first.empty()) first = picture;
      EXPECT_TRUE(picture == first) << "differs from the picture in strips of 8 rows";
      FreeBaseImagePixels(&image);
    }
  }
  // The other ways rows are put: grey, planes, JPEG of YCbCr.
  for (const char* name : {"tiff_orientation3_grey_deflate_rows4", "tiff_orientation4_grey_deflate_rows4",
                           "tiff_orientation3_planar_rows8", "tiff_orientation4_planar_rows8",
                           "tiff_orientation3_jpeg_rows16", "tiff_orientation4_jpeg_rows16"}) {
    SCOPED_TRACE(name);
    ExpectLoadsAsItsReference(Fixture(name));
  }
  EXPECT_EQ(LiveBlocks(), blocks);
}

// ---------------------------------------------------------------- TIFF and TGA results

TEST(ZkImageLoaders, NamedResults) {
  BaseImage image;
  // The 3 x 5 TIFF of two-row strips: the top row is the file's first, its first pixel red.
  ASSERT_EQ(LoadFromMemory(Fixture("tiff_3x5_two_rows_per_strip"), &image, 0), 0);
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 0, 255, 255}));
  FreeBaseImagePixels(&image);
  // A 4-bit BMP of width 5: pitch 8, indices 0-15, max palette index 15.
  ASSERT_EQ(LoadFromMemory(Fixture("bmp_pal4"), &image, 0), 0);
  EXPECT_EQ(image.pitch, 8);
  EXPECT_EQ(image.format.maxPaletteIndex, 15);
  FreeBaseImagePixels(&image);
  // A bottom-up 24-bit BMP of width 3: pitch 12, the last file row is row 0.
  const ImageFixture& bmp = Fixture("bmp_rgb24_w3");
  ASSERT_EQ(LoadFromMemory(bmp, &image, 0), 0);
  EXPECT_EQ(image.pitch, 12);
  const size_t lastFileRow = bmp.size - 12;
  EXPECT_EQ(std::memcmp(image.pixels, bmp.data + lastFileRow, 9), 0);
  FreeBaseImagePixels(&image);
  // A 32-bit BMP of compression 0 takes its fourth byte as alpha; when no pixel uses it (all
  // 0), the image is opaque.
  ASSERT_EQ(LoadFromMemory(Fixture("bmp_rgb32_alpha"), &image, 0), 0);
  EXPECT_EQ(image.format.aWidth, 8);
  EXPECT_NE(static_cast<const uint8_t*>(image.pixels)[3], 255);
  FreeBaseImagePixels(&image);
  ASSERT_EQ(LoadFromMemory(Fixture("bmp_rgb32_fourth_byte_zero"), &image, 0), 0);
  EXPECT_EQ(image.format.aWidth, 8);
  p = static_cast<const uint8_t*>(image.pixels);
  for (int i = 0; i < image.width * image.height; i++) EXPECT_EQ(p[4 * i + 3], 255) << "pixel " << i;
  FreeBaseImagePixels(&image);
  // A straight-alpha TIFF pixel of (195, 198, 204) at alpha 95 loads as stored, not multiplied.
  ASSERT_EQ(LoadFromMemory(Fixture("tiff_rgba_unassociated_one_pixel"), &image, 0), 0);
  p = static_cast<const uint8_t*>(image.pixels);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{204, 198, 195, 95}));
  FreeBaseImagePixels(&image);
  // The raw BGRA file of 16-bit channels: the high bytes.
  ASSERT_EQ(LoadFromMemory(Fixture("bgra_16_first_pixel"), &image, 0), 0);
  uint32_t v;
  std::memcpy(&v, image.pixels, 4);
  EXPECT_EQ(v, 0xDE9A5612u);
  FreeBaseImagePixels(&image);
}

TEST(ZkImageLoaders, ShortReadsAreTheEndOfTheData) {
  const int blocks = LiveBlocks();
  for (const char* name : {"bmp_pal8", "bmp_rle8", "tga_type10_32", "tga_type1_map24", "bgra_8", "dds_dxt1",
                           "dds_256x64_9_levels", "jpeg_colour_420", "jpeg_progressive", "tiff_lzw"}) {
    const ImageFixture& f = Fixture(name);
    for (size_t cut : {size_t(20), f.size / 2, f.size - 3}) {
      LyingStream lying{f.data, cut, 0};
      StreamRef ref = lying.Ref();
      BaseImage image;
      std::memset(&image, 0, sizeof(image));
      const int result = LoaderOf(f).function(&ref, &image, 0);
      // A DDS chain cut after its first level keeps the levels it read; a JPEG cut in its
      // scan data loads whole, what is missing filled in by the codec.
      if (result == 0) {
        const bool jpeg = std::string(f.loader) == "jpeg";
        EXPECT_TRUE(std::string(name) == "dds_256x64_9_levels" || (jpeg && cut > 20)) << cut;
        if (jpeg) {
          EXPECT_EQ(image.width, f.width);
          EXPECT_EQ(image.height, f.height);
        }
        FreeBaseImagePixels(&image);
        continue;
      }
      EXPECT_TRUE(IsZero(image)) << name << " " << cut;
    }
  }
  EXPECT_EQ(LiveBlocks(), blocks);
  ClearLog();
}

}  // namespace
