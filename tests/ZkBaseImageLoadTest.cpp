// Image loading: the module's tables, the loader table's order and its contract (offset 0
// and a zeroed record for every loader), the steps after decoding, the alpha-image name,
// loads from memory images with their alpha images, and loads by file name through the
// settings' file-access table (here a table over named memory images that records every
// open and close; ZkBaseImageFileTest loads real files).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkImageTestSupport.h"
#include "ZkMemory.h"
#include "ZkStream.h"


namespace {

class ModuleStarted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_BaseImageState.initialised) {
      ASSERT_EQ(SetupBaseImageModule(), 0);
    }
  }
};

TEST(ZkBaseImageLoad, ModuleStartAndStop) {
  if (g_BaseImageState.initialised) {
    ASSERT_EQ(ShutdownBaseImageModule(), 0);
  }
  EXPECT_EQ(ShutdownBaseImageModule(), -1);
  EXPECT_EQ(SetupBaseImageModule(), 0);
  EXPECT_EQ(SetupBaseImageModule(), -1);
  const BaseImageState& s = g_BaseImageState;
  EXPECT_EQ(s.ByteClampTable[0], 0);
  EXPECT_EQ(s.ByteClampTable[600], 88);
  EXPECT_EQ(s.ByteClampTable[512 + 200], 200);
  EXPECT_EQ(s.ByteClampTable[1279], 255);
  EXPECT_EQ(s.AlphaDivideTable[128][255], 128);
  EXPECT_EQ(s.AlphaDivideTable[200][100], 255);
  for (int v = 0; v < 256; v++) EXPECT_EQ(s.AlphaDivideTable[v][0], 0);
  EXPECT_EQ(s.AlphaMultiplyTable[255][128], 128);
  EXPECT_EQ(s.AlphaMultiplyTable[77][200], s.AlphaMultiplyTable[200][77]);
  EXPECT_EQ(s.YuvTableY[16], 0);
  EXPECT_EQ(s.YuvTableY[235], 4176330);
  EXPECT_EQ(s.YuvTableUB[255], 4198874);
  EXPECT_EQ(s.YuvTableVR[128], 0);
  // Video range through the tables: Y 235 gives 254 (the shift truncates), Y 236 255.
  auto red = [&](int y) { return s.ByteClampTable[((s.YuvTableY[y] + s.YuvTableVR[128]) >> 14) + 512]; };
  EXPECT_EQ(red(16), 0);
  EXPECT_EQ(red(235), 254);
  EXPECT_EQ(red(236), 255);
  EXPECT_EQ(red(126), 128);
}

// ---------------------------------------------------------------- the loader table

// A memory stream over a vector, with the library's memory-stream operations.
struct Stream {
  std::vector<uint8_t> data;
  StreamRef ref;
  explicit Stream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
    ref.funcs = *GetMemStreamOps();
    ref.data = MemStream_Open(data.data(), data.size());
  }
  ~Stream() { ref.funcs.Close(ref.data); }
};

std::vector<std::string> g_calls;

// Reads 3 bytes, scribbles over the record and refuses.
int GreedyRefuser(StreamRef* s, BaseImage* image) {
  uint8_t b[3];
  s->funcs.Read(b, 1, 3, s->data);
  std::memset(image, 0x5A, sizeof(*image));
  g_calls.push_back("greedy");
  return -1;
}

// Accepts when it finds itself at offset 0 on a zeroed record; makes a 2 x 1 XRGB8 image.
int CheckingAcceptor(StreamRef* s, BaseImage* image) {
  g_calls.push_back(s->funcs.Tell(s->data) == 0 && IsZero(*image) ? "clean" : "dirty");
  if (AllocXRGB8BaseImage(2, 1, image) != 0) return -1;
  const uint32_t pixels[2] = {0x00FF00FFu, 0x00123456u};
  std::memcpy(image->pixels, pixels, 8);
  return 0;
}

ImageLoadSettings Settings(std::initializer_list<ImageUserLoaderFunc> users) {
  ImageLoadSettings s;
  CaptureImageLoadSettings(&s, 0);
  for (ImageUserLoaderFunc f : users) s.userLoaders[s.userLoaderCount++] = f;
  return s;
}

TEST_F(ModuleStarted, EveryLoaderStartsAtOffsetZeroOnAZeroedRecord) {
  g_calls.clear();
  const ImageLoadSettings settings = Settings({GreedyRefuser, CheckingAcceptor});
  Stream stream({1, 2, 3, 4, 5, 6, 7, 8, 9});
  BaseImage image;
  ASSERT_EQ(DetectAndLoadImage(&settings, &stream.ref, &image), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"greedy", "clean"}));
  EXPECT_EQ(image.width, 2);
  FreeBaseImagePixels(&image);
}

TEST_F(ModuleStarted, DataNoLoaderKnowsLeavesTheRecordZero) {
  const int blocks = LiveBlocks();
  const ImageLoadSettings settings = Settings({GreedyRefuser});
  std::vector<uint8_t> junk(300);
  for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(i * 7 + 3);
  {
    Stream stream(junk);
    BaseImage image;
    EXPECT_EQ(DetectAndLoadImage(&settings, &stream.ref, &image), -1);
    EXPECT_TRUE(IsZero(image));
  }
  // The PNG loader saw the data after the BMP and JPEG entries and refused it as well.
  EXPECT_EQ(BuiltInImageLoaderTable[0], &LoadBmpImage);
  EXPECT_EQ(BuiltInImageLoaderTable[1], &LoadJpegImage);
  EXPECT_EQ(BuiltInImageLoaderTable[2], &LoadPngImage);
  EXPECT_EQ(BuiltInImageLoaderTable[6], &LoadBgraRawImage);
  EXPECT_EQ(BuiltInImageLoaderTable[7], nullptr);
  EXPECT_EQ(ExtraImageLoaderList[0], nullptr);
  EXPECT_EQ(LiveBlocks(), blocks);
}

// ---------------------------------------------------------------- after decoding

TEST_F(ModuleStarted, MirrorReversesRowsOfEveryPixelSize) {
  for (int bpp = 1; bpp <= 4; bpp++) {
    BaseImage image;
    std::memset(&image, 0, sizeof(image));
    image.format.bytesPerPixel = uint8_t(bpp);
    image.width = 3;
    image.height = 2;
    image.pitch = 3 * bpp + 1;
    std::vector<uint8_t> bytes(size_t(image.pitch * 2));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
    const std::vector<uint8_t> before = bytes;
    image.pixels = bytes.data();
    ASSERT_EQ(MirrorBaseImage(&image), 0);
    for (int y = 0; y < 2; y++) {
      for (int x = 0; x < 3; x++) {
        EXPECT_EQ(std::memcmp(&bytes[size_t(y * image.pitch + x * bpp)], &before[size_t(y * image.pitch + (2 - x) * bpp)],
                              size_t(bpp)),
                  0);
      }
      EXPECT_EQ(bytes[size_t(y * image.pitch + 3 * bpp)], before[size_t(y * image.pitch + 3 * bpp)]);
    }
  }
  BaseImage empty;
  std::memset(&empty, 0, sizeof(empty));
  EXPECT_EQ(MirrorBaseImage(&empty), -1);
}

TEST_F(ModuleStarted, Premultiply) {
  BaseImage image;
  ASSERT_EQ(AllocARGB8BaseImage(1, 1, &image), 0);
  const uint32_t v = 0x80FF8040u;
  std::memcpy(image.pixels, &v, 4);
  EXPECT_EQ(PremultiplyBaseImageAlpha(&image), 0);
  uint32_t out;
  std::memcpy(&out, image.pixels, 4);
  EXPECT_EQ(out, 0x80804020u);
  FreeBaseImagePixels(&image);
  // Without alpha nothing changes.
  ASSERT_EQ(AllocXRGB8BaseImage(1, 1, &image), 0);
  std::memcpy(image.pixels, &v, 4);
  EXPECT_EQ(PremultiplyBaseImageAlpha(&image), 0);
  std::memcpy(&out, image.pixels, 4);
  EXPECT_EQ(out, v);
  FreeBaseImagePixels(&image);
}

TEST_F(ModuleStarted, TransparentColourBecomesAlphaWithThePremultiplyOption) {
  ImageLoadSettings settings = Settings({CheckingAcceptor});
  settings.premultiply = 1;
  settings.transColorFlag = 1;
  settings.transColor = 0xFF00FF;
  Stream stream({0});
  BaseImage image;
  ASSERT_EQ(ImageLoad_DecodeStream(&settings, &stream.ref, 0, 0, &image), 0);
  EXPECT_EQ(image.format.aMask, 0xFF000000u);
  uint32_t px[2];
  std::memcpy(px, image.pixels, 8);
  EXPECT_EQ(px[0], 0x00000000u);
  EXPECT_EQ(px[1], 0xFF123456u);
  FreeBaseImagePixels(&image);
  // keepColourKey: the XRGB8 image comes back as it was.
  ASSERT_EQ(ImageLoad_DecodeStream(&settings, &stream.ref, 0, 1, &image), 0);
  EXPECT_EQ(image.format.aMask, 0u);
  std::memcpy(px, image.pixels, 8);
  EXPECT_EQ(px[0], 0x00FF00FFu);
  FreeBaseImagePixels(&image);
  // mirror 1 reverses the row first.
  settings.premultiply = 0;
  ASSERT_EQ(ImageLoad_DecodeStream(&settings, &stream.ref, 1, 0, &image), 0);
  std::memcpy(px, image.pixels, 8);
  EXPECT_EQ(px[0], 0x00123456u);
  FreeBaseImagePixels(&image);
}

TEST(ZkBaseImageLoad, AlphaFileNames) {
  struct Row {
    const char16_t* in;
    const char16_t* out;
  };
  const Row rows[] = {
      {u"img/pic.png", u"img/pic_a.png"},
      {u"img.old/pic", u"img_a.old/pic"},
      {u"pic", u"pic_a"},
      {u"a.b.c", u"a.b_a.c"},
      {u"画像/顔.png", u"画像/顔_a.png"},
      {u"", u"_a"},
  };
  for (const Row& row : rows) {
    std::vector<ZkWChar> in(row.in, row.in + std::char_traits<char16_t>::length(row.in) + 1);
    ZkWChar out[64];
    ASSERT_EQ(MakeAlphaFileName(in.data(), out, sizeof(out)), 0);
    EXPECT_EQ(std::u16string(out, out + std::char_traits<ZkWChar>::length(out)), std::u16string(row.out));
  }
  // Cut to the buffer and always terminated.
  const ZkWChar longName[] = {'a', 'b', 'c', 'd', '.', 'p', 'n', 'g', 0};
  ZkWChar small[5];
  std::memset(small, 0x55, sizeof(small));
  MakeAlphaFileName(longName, small, sizeof(small));
  EXPECT_EQ(std::u16string(small, small + 4), u"abcd");
  EXPECT_EQ(small[4], 0);
}

// ---------------------------------------------------------------- loads from memory images

// A 2 x 1 RGB PNG (red, blue) and a 2 x 1 grey PNG (0x40, 0xC0), small enough to keep
// here, so that this test needs no generated fixture.
const uint8_t kRgbPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff,
    0x3d, 0x7d, 0x8c, 0x49, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
const uint8_t kGreyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0xd1, 0x49, 0x20, 0x56, 0x00, 0x00, 0x00,
    0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x70, 0x38, 0x00, 0x00, 0x01, 0x43, 0x01, 0x01, 0x96, 0xb5,
    0x00, 0x9b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

TEST_F(ModuleStarted, LoadsFromMemoryImagesWithTheirAlphaImage) {
  const int blocks = LiveBlocks();
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  BaseImage image, alpha;
  std::memset(&alpha, 0, sizeof(alpha));
  ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, sizeof(kRgbPng), 1, kGreyPng, sizeof(kGreyPng), 1,
                                       &image, &alpha, 0, 0),
            0);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.format.bitDepth, 24);
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
  EXPECT_EQ(p[2], 0xFF);  // red: B, G, R
  EXPECT_EQ(p[3], 0xFF);  // blue
  EXPECT_EQ(alpha.format.bytesPerPixel, 1);
  EXPECT_EQ(static_cast<const uint8_t*>(alpha.pixels)[1], 0xC0);
  FreeBaseImagePixels(&image);
  FreeBaseImagePixels(&alpha);

  // Mirrored: the alpha image is mirrored too.
  ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, sizeof(kRgbPng), 1, kGreyPng, sizeof(kGreyPng), 1,
                                       &image, &alpha, 1, 0),
            0);
  EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[0], 0xFF);
  EXPECT_EQ(static_cast<const uint8_t*>(alpha.pixels)[0], 0xC0);
  FreeBaseImagePixels(&image);
  FreeBaseImagePixels(&alpha);

  // An alpha image that fails to load is not an error: 1, and the image is valid.
  ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, sizeof(kRgbPng), 1, kGreyPng, 20, 1, &image,
                                       &alpha, 0, 0),
            1);
  EXPECT_NE(image.pixels, nullptr);
  EXPECT_TRUE(IsZero(alpha));
  FreeBaseImagePixels(&image);
  // No alpha record, or an unknown alpha source: 1.
  EXPECT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, sizeof(kRgbPng), 1, nullptr, 0, 1, &image,
                                       nullptr, 0, 0),
            1);
  FreeBaseImagePixels(&image);
  EXPECT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, sizeof(kRgbPng), 1, nullptr, 0, 7, &image, &alpha,
                                       0, 0),
            1);
  FreeBaseImagePixels(&image);
  // The image itself failing: -1.
  EXPECT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, 30, 1, kGreyPng, sizeof(kGreyPng), 1, &image,
                                       &alpha, 0, 0),
            -1);
  EXPECT_EQ(LiveBlocks(), blocks);
}

// ---------------------------------------------------------------- loads by file name

// A file-access table over named memory images. It records the names asked for, open flags
// other than (0, 1, 0), and every open and close.
struct FakeFiles {
  static std::vector<std::pair<std::u16string, std::vector<uint8_t>>> files;
  static std::vector<std::u16string> asked;
  static int badFlags, opens, closes;

  static void Reset() {
    files.clear();
    asked.clear();
    badFlags = opens = closes = 0;
  }
  static void Add(const std::u16string& name, const uint8_t* data, size_t size) {
    files.emplace_back(name, std::vector<uint8_t>(data, data + size));
  }
  static uintptr_t Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
    const std::u16string name(path, path + std::char_traits<ZkWChar>::length(path));
    asked.push_back(name);
    if (useCache != 0 || blockRead != 1 || asyncRead != 0) badFlags++;
    for (const auto& f : files) {
      if (f.first != name) continue;
      opens++;
      return reinterpret_cast<uintptr_t>(MemStream_Open(f.second.data(), f.second.size()));
    }
    return 0;
  }
  static int Close(uintptr_t handle) {
    closes++;
    return MemStream_Release(reinterpret_cast<void*>(handle));
  }
  static int StreamClose(void*) {
    ADD_FAILURE() << "a file is closed through the table that opened it";
    return -1;
  }
};
std::vector<std::pair<std::u16string, std::vector<uint8_t>>> FakeFiles::files;
std::vector<std::u16string> FakeFiles::asked;
int FakeFiles::badFlags, FakeFiles::opens, FakeFiles::closes;

ImageLoadSettings FakeFileSettings(int headerOnly = 0) {
  ImageLoadSettings s;
  CaptureImageLoadSettings(&s, headerOnly);
  s.fileAccess.Open = FakeFiles::Open;
  s.fileAccess.Close = FakeFiles::Close;
  s.fileStreamOps = *GetMemStreamOps();
  s.fileStreamOps.Close = FakeFiles::StreamClose;
  return s;
}

std::vector<ZkWChar> Name(const std::u16string& text) {
  std::vector<ZkWChar> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

TEST(ZkBaseImageLoad, CaptureCopiesTheTablesInForce) {
  ImageLoadSettings s;
  std::memset(&s, 0x5A, sizeof(s));
  ASSERT_EQ(CaptureImageLoadSettings(&s, 1), 0);
  EXPECT_EQ(std::memcmp(&s.fileAccess, StreamFunc_GetTable(), sizeof(s.fileAccess)), 0);
  EXPECT_EQ(std::memcmp(&s.fileStreamOps, GetFileStreamOps(), sizeof(s.fileStreamOps)), 0);
  EXPECT_EQ(std::memcmp(&s.memStreamOps, GetMemStreamOps(), sizeof(s.memStreamOps)), 0);
  EXPECT_EQ(s.headerOnly, 1);
  EXPECT_EQ(s.userLoaderCount, 0);
  EXPECT_EQ(s.premultiply, 0);
}

TEST_F(ModuleStarted, LoadsAFileByNameAndClosesItOnceOnEveryPath) {
  const int blocks = LiveBlocks();
  FakeFiles::Reset();
  const std::vector<uint8_t> junk(64, 0x33);
  FakeFiles::Add(u"pics/pic.png", kRgbPng, sizeof(kRgbPng));
  FakeFiles::Add(u"junk.png", junk.data(), junk.size());
  FakeFiles::Add(u"cut.png", kRgbPng, 50);
  ImageLoadSettings settings = FakeFileSettings();
  BaseImage image;

  ASSERT_EQ(LoadBaseImage(&settings, Name(u"pics/pic.png").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr),
            0);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[2], 0xFF);
  FreeBaseImagePixels(&image);
  EXPECT_EQ(FakeFiles::asked, std::vector<std::u16string>{u"pics/pic.png"});
  EXPECT_EQ(FakeFiles::closes, 1);

  // Data no loader takes, and a file cut short: -1 and the file closed.
  EXPECT_EQ(LoadBaseImage(&settings, Name(u"junk.png").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr), -1);
  EXPECT_EQ(LoadBaseImage(&settings, Name(u"cut.png").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr), -1);
  EXPECT_EQ(FakeFiles::closes, 3);
  // A file that cannot be opened: -1, nothing to close.
  EXPECT_EQ(LoadBaseImage(&settings, Name(u"absent.png").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr),
            -1);
  EXPECT_EQ(FakeFiles::closes, 3);

  // Header only: the record without pixels, the file closed.
  settings = FakeFileSettings(1);
  ASSERT_EQ(LoadBaseImage(&settings, Name(u"pics/pic.png").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr),
            0);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(FakeFiles::closes, 4);

  EXPECT_EQ(FakeFiles::opens, FakeFiles::closes);
  EXPECT_EQ(FakeFiles::badFlags, 0) << "files are opened with (name, 0, 1, 0)";
  EXPECT_EQ(LiveBlocks(), blocks);
}

// The file stream's reads, counted; with shortBy set, the first read delivers that many
// bytes fewer than asked.
struct CountedReads {
  static int count;
  static uint64_t shortBy;
  static uint64_t Read(void* buffer, uint64_t itemSize, uint64_t itemCount, void* data) {
    count++;
    uint64_t bytes = itemSize * itemCount;
    if (count == 1 && bytes >= shortBy) bytes -= shortBy;
    return GetMemStreamOps()->Read(buffer, 1, bytes, data) / (itemSize > 0 ? itemSize : 1);
  }
};
int CountedReads::count;
uint64_t CountedReads::shortBy;

// A small file is read in one piece and decoded from memory, with the same result as read
// in steps; a header-only load, a file over 1 MiB and a file whose one-piece read comes short
// are read as a stream.
TEST_F(ModuleStarted, SmallFilesAreReadInOnePiece) {
  const int blocks = LiveBlocks();
  FakeFiles::Reset();
  FakeFiles::Add(u"pic.png", kRgbPng, sizeof(kRgbPng));
  // A 24-bit BMP of 640 x 600 pixels, 1,152,054 bytes.
  std::vector<uint8_t> big(54 + 640 * 600 * 3, 0);
  const uint32_t fields[] = {uint32_t(big.size()), 0, 54, 40, 640, 600};
  big[0] = 'B';
  big[1] = 'M';
  std::memcpy(&big[2], &fields[0], 4);
  std::memcpy(&big[10], &fields[2], 16);
  big[26] = 1;
  big[28] = 24;
  big[54 + 5] = 0x77;
  FakeFiles::Add(u"big.bmp", big.data(), big.size());
  ImageLoadSettings settings = FakeFileSettings();
  settings.fileStreamOps.Read = CountedReads::Read;
  auto load = [&](const char16_t* name, uint64_t shortBy, int headerOnly, BaseImage* image) {
    CountedReads::count = 0;
    CountedReads::shortBy = shortBy;
    settings.headerOnly = headerOnly;
    return LoadBaseImage(&settings, Name(name).data(), nullptr, 0, 0, 0, 0, 0, image, nullptr, nullptr);
  };
  BaseImage whole, stepwise;
  ASSERT_EQ(load(u"pic.png", 0, 0, &whole), 0);
  EXPECT_EQ(CountedReads::count, 1);
  ASSERT_EQ(load(u"pic.png", 1, 0, &stepwise), 0);
  EXPECT_GT(CountedReads::count, 2) << "the short read is followed by the loaders' own";
  EXPECT_EQ(whole.width, stepwise.width);
  EXPECT_EQ(whole.pitch, stepwise.pitch);
  EXPECT_EQ(std::memcmp(whole.pixels, stepwise.pixels, size_t(whole.pitch) * size_t(whole.height)), 0);
  FreeBaseImagePixels(&whole);
  FreeBaseImagePixels(&stepwise);
  ASSERT_EQ(load(u"pic.png", 0, 1, &whole), 0);
  EXPECT_GT(CountedReads::count, 1);
  EXPECT_EQ(whole.pixels, nullptr);
  ASSERT_EQ(load(u"big.bmp", 0, 0, &whole), 0);
  EXPECT_GT(CountedReads::count, 1);
  EXPECT_EQ(whole.width, 640);
  EXPECT_EQ(static_cast<const uint8_t*>(whole.pixels)[599 * 1920 + 5], 0x77);  // the last row is the file's first
  FreeBaseImagePixels(&whole);
  EXPECT_EQ(FakeFiles::opens, FakeFiles::closes);
  EXPECT_EQ(LiveBlocks(), blocks);
}

TEST_F(ModuleStarted, AlphaFileBesideTheImage) {
  const int blocks = LiveBlocks();
  FakeFiles::Reset();
  FakeFiles::Add(u"pics/pic.png", kRgbPng, sizeof(kRgbPng));
  FakeFiles::Add(u"pics/pic_a.png", kGreyPng, sizeof(kGreyPng));
  FakeFiles::Add(u"img.old/pic", kRgbPng, sizeof(kRgbPng));
  const ImageLoadSettings settings = FakeFileSettings();
  BaseImage image, alpha;
  std::memset(&alpha, 0, sizeof(alpha));

  ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, Name(u"pics/pic.png").data(), nullptr, 0, 0, nullptr, 0, 0, &image,
                                       &alpha, 1, 0),
            0);
  EXPECT_EQ(FakeFiles::asked, (std::vector<std::u16string>{u"pics/pic.png", u"pics/pic_a.png"}));
  // Mirrored, both of them.
  EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[0], 0xFF);
  EXPECT_EQ(static_cast<const uint8_t*>(alpha.pixels)[0], 0xC0);
  FreeBaseImagePixels(&image);
  FreeBaseImagePixels(&alpha);

  // No alpha file: 1 with a valid image. The name comes from the last dot of the whole name.
  FakeFiles::asked.clear();
  ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, Name(u"img.old/pic").data(), nullptr, 0, 0, nullptr, 0, 0, &image,
                                       &alpha, 0, 0),
            1);
  EXPECT_EQ(FakeFiles::asked, (std::vector<std::u16string>{u"img.old/pic", u"img_a.old/pic"}));
  EXPECT_NE(image.pixels, nullptr);
  EXPECT_TRUE(IsZero(alpha));
  FreeBaseImagePixels(&image);

  // A memory image has no name to take an alpha file from.
  FakeFiles::asked.clear();
  EXPECT_EQ(LoadBaseImageWithAlphaFile(&settings, nullptr, kRgbPng, sizeof(kRgbPng), 1, nullptr, 0, 0, &image, &alpha,
                                       0, 0),
            1);
  EXPECT_TRUE(FakeFiles::asked.empty());
  FreeBaseImagePixels(&image);

  // The alpha name must fit the 1536-unit name buffer whole; a cut one would name another
  // file, so a name two units too long for it has no alpha file.
  for (size_t length : {size_t(1533), size_t(1534)}) {
    std::u16string name(length - 4, u'n');
    name += u".png";
    FakeFiles::Add(name, kRgbPng, sizeof(kRgbPng));
    FakeFiles::asked.clear();
    EXPECT_EQ(LoadBaseImageWithAlphaFile(&settings, Name(name).data(), nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0,
                                         0),
              1);
    FreeBaseImagePixels(&image);
    if (length == 1533) {
      ASSERT_EQ(FakeFiles::asked.size(), 2u);
      EXPECT_EQ(FakeFiles::asked[1], std::u16string(length - 4, u'n') + u"_a.png");
    } else {
      EXPECT_EQ(FakeFiles::asked.size(), 1u);
    }
  }
  EXPECT_EQ(FakeFiles::opens, FakeFiles::closes);
  EXPECT_EQ(LiveBlocks(), blocks);
}

}  // namespace
