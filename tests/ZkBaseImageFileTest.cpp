// Loads by file name through the file layer. Every PNG fixture of tools/png-fixtures.py is
// written under a temporary folder as Disk/Pictures/<name>.png (the image with an alpha
// image as 画像/顔.png beside 画像/顔_a.png) and loaded by its name: valid files give the
// generator's pixels, malformed ones -1 (natively also the log line), and every file the
// load opens is closed again. Under Wine the table is the library's own (archives on), and
// the same tree is read a second time from Game/Pictures.zka, packed at build time by
// tools/zkapack, which stands for the folder Game/Pictures that does not exist on disk.
// Natively the table is the host stand-in over stdio.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkFile.h"
#include "ZkImageTestSupport.h"
#include "ZkMemory.h"

#ifndef MORVANE_HOST_BUILD
extern const unsigned char kZka_PngPictures[];
extern const size_t kZka_PngPictures_size;
#endif

namespace fs = std::filesystem;

namespace {

#include "PngFixtures.inc"

// The name of a fixture in the picture folder, as the generator's archive manifest has it.
std::u16string PictureName(const std::string& fixture) {
  if (fixture == "face") return u"画像/顔.png";
  if (fixture == "face_a") return u"画像/顔_a.png";
  return std::u16string(fixture.begin(), fixture.end()) + u".png";
}

const PngFixture& Fixture(const std::string& name) {
  for (const PngFixture& f : kPngFixtures) {
    if (name == f.name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return kPngFixtures[0];
}

// The table in force, with its Open and Close counted: how many files a load opened, how
// many of them came from an archive, and how many it closed.
struct CountingTable {
  static FileAccessTable real;
  static int opens, closes, fromArchive;

  static uintptr_t Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
    const uintptr_t handle = real.Open(path, useCache, blockRead, asyncRead);
    if (handle != 0) {
      opens++;
      if (real.IsArchive(handle) == 1) fromArchive++;
    }
    return handle;
  }
  static int Close(uintptr_t handle) {
    closes++;
    return real.Close(handle);
  }
  static ImageLoadSettings Settings() {
    ImageLoadSettings s;
    CaptureImageLoadSettings(&s, 0);
    real = s.fileAccess;
    s.fileAccess.Open = Open;
    s.fileAccess.Close = Close;
    opens = closes = fromArchive = 0;
    return s;
  }
};
FileAccessTable CountingTable::real;
int CountingTable::opens, CountingTable::closes, CountingTable::fromArchive;

void WriteBytes(const fs::path& path, const void* data, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Checks a loaded image against a valid fixture; `mirrored` when its rows were reversed.
void ExpectFixturePixels(const BaseImage& image, const PngFixture& f, bool mirrored = false) {
  const ColorFormat want = ExpectedFormat(f);
  EXPECT_EQ(std::memcmp(&image.format, &want, sizeof(want)), 0) << "format";
  EXPECT_EQ(image.width, f.width);
  EXPECT_EQ(image.height, f.height);
  ASSERT_EQ(image.pitch, f.pitch);
  ASSERT_NE(image.pixels, nullptr);
  const int bpp = image.format.bytesPerPixel;
  const uint8_t* got = static_cast<const uint8_t*>(image.pixels);
  for (int y = 0; y < f.height; y++) {
    for (int x = 0; x < f.width; x++) {
      const int from = mirrored ? f.width - 1 - x : x;
      ASSERT_EQ(std::memcmp(got + y * f.pitch + x * bpp, f.pixels + y * f.pitch + from * bpp, size_t(bpp)), 0)
          << "pixel " << x << "," << y;
    }
  }
}

class FileLoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_BaseImageState.initialised) SetupBaseImageModule();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = new fs::path(fs::temp_directory_path() / ("ZkBaseImageFile" + std::to_string(stamp)));
    for (const PngFixture& f : kPngFixtures) WriteBytes(Picture(u"Disk", f.name), f.data, f.size);
#ifndef MORVANE_HOST_BUILD
    WriteBytes(*root_ / "Game" / "Pictures.zka", kZka_PngPictures, kZka_PngPictures_size);
#endif
  }
  static void TearDownTestSuite() {
#ifndef MORVANE_HOST_BUILD
    // Archives stay open for reuse until nothing refers to them.
    ZKA_Folder_CloseUnusedArchives();
#endif
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
    delete root_;
  }

  // The folders a picture is read from: the plain folder, and under Wine the archive.
  static std::vector<std::u16string> Bases() {
#ifdef MORVANE_HOST_BUILD
    return {u"Disk"};
#else
    return {u"Disk", u"Game"};
#endif
  }
  static bool IsArchiveBase(const std::u16string& base) { return base == u"Game"; }

  static fs::path Picture(const std::u16string& base, const std::string& fixture) {
    return (*root_ / fs::path(base) / "Pictures" / fs::path(PictureName(fixture))).make_preferred();
  }
  // The path in the library's wide format, terminated.
  static std::vector<ZkWChar> Wide(const fs::path& path) {
    const std::u16string text = path.u16string();
    std::vector<ZkWChar> out(text.begin(), text.end());
    out.push_back(0);
    return out;
  }
  static std::vector<ZkWChar> PictureW(const std::u16string& base, const std::string& fixture) {
    return Wide(Picture(base, fixture));
  }

  static fs::path* root_;
};
fs::path* FileLoads::root_ = nullptr;

TEST_F(FileLoads, EveryFixtureLoadsFromItsFile) {
  for (const std::u16string& base : Bases()) {
    SCOPED_TRACE(IsArchiveBase(base) ? "archive" : "folder");
    ImageLoadSettings settings = CountingTable::Settings();
    BaseImage image;
    // The first load from an archive opens the archive itself, which then stays open.
    ASSERT_EQ(LoadBaseImage(&settings, PictureW(base, "rgb8").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr),
              0);
    FreeBaseImagePixels(&image);
    const int blocks = LiveBlocks();
    int valid = 0, malformed = 0;
    for (const PngFixture& f : kPngFixtures) {
      SCOPED_TRACE(f.name);
#ifdef MORVANE_HOST_BUILD
      HostLogClear();
#endif
      const int result =
          LoadBaseImage(&settings, PictureW(base, f.name).data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr);
      if (f.valid) {
        valid++;
        ASSERT_EQ(result, 0);
        ExpectFixturePixels(image, f);
        FreeBaseImagePixels(&image);
        continue;
      }
      malformed++;
      EXPECT_EQ(result, -1);
#ifdef MORVANE_HOST_BUILD
      EXPECT_EQ(HostLogText().find(u"ＰＮＧ画像の読み込みに失敗しました") != std::u16string::npos, f.logs);
#endif
    }
    EXPECT_GE(valid, 30);
    EXPECT_GE(malformed, 12);
    EXPECT_EQ(CountingTable::opens, valid + malformed + 1) << "every file was found";
    EXPECT_EQ(CountingTable::closes, CountingTable::opens);
    EXPECT_EQ(CountingTable::fromArchive, IsArchiveBase(base) ? CountingTable::opens : 0);
    EXPECT_EQ(LiveBlocks(), blocks);
  }
#ifndef MORVANE_HOST_BUILD
  EXPECT_EQ(g_ZKAFolder.fileCount, 0) << "every file is closed";
#endif
}

TEST_F(FileLoads, AlphaFileBesideTheImage) {
  const PngFixture& face = Fixture("face");
  const PngFixture& faceAlpha = Fixture("face_a");
  for (const std::u16string& base : Bases()) {
    SCOPED_TRACE(IsArchiveBase(base) ? "archive" : "folder");
    const ImageLoadSettings settings = CountingTable::Settings();
    for (int mirror = 0; mirror < 2; mirror++) {
      BaseImage image, alpha;
      std::memset(&alpha, 0, sizeof(alpha));
      ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, PictureW(base, "face").data(), nullptr, 0, 0, nullptr, 0, 0,
                                           &image, &alpha, mirror, 0),
                0);
      ExpectFixturePixels(image, face, mirror == 1);
      ExpectFixturePixels(alpha, faceAlpha, mirror == 1);
      FreeBaseImagePixels(&image);
      FreeBaseImagePixels(&alpha);
    }
    // No rgb8_a.png beside rgb8.png: 1, a valid image and the alpha record untouched.
    BaseImage image, alpha;
    std::memset(&alpha, 0, sizeof(alpha));
    ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, PictureW(base, "rgb8").data(), nullptr, 0, 0, nullptr, 0, 0, &image,
                                         &alpha, 0, 0),
              1);
    ExpectFixturePixels(image, Fixture("rgb8"));
    EXPECT_EQ(alpha.pixels, nullptr);
    EXPECT_EQ(alpha.width, 0);
    FreeBaseImagePixels(&image);
    // A malformed alpha file is not an error either (written on disk only: the archive is
    // as it was packed).
    if (!IsArchiveBase(base)) {
      const fs::path folder = Picture(base, "face").parent_path();
      const PngFixture& broken = Fixture("bad_crc_idat");
      WriteBytes(folder / "broken_a.png", broken.data, broken.size);
      WriteBytes(folder / "broken.png", face.data, face.size);
      ASSERT_EQ(LoadBaseImageWithAlphaFile(&settings, Wide(folder / "broken.png").data(), nullptr, 0, 0, nullptr, 0, 0,
                                           &image, &alpha, 0, 0),
                1);
      EXPECT_EQ(alpha.pixels, nullptr);
      FreeBaseImagePixels(&image);
    }
    // The image itself missing: -1, and no alpha file is looked for.
    const int opensBefore = CountingTable::opens;
    EXPECT_EQ(LoadBaseImageWithAlphaFile(&settings, PictureW(base, "absent").data(), nullptr, 0, 0, nullptr, 0, 0,
                                         &image, &alpha, 0, 0),
              -1);
    EXPECT_EQ(CountingTable::opens, opensBefore);
    EXPECT_EQ(CountingTable::closes, CountingTable::opens);
  }
}

TEST_F(FileLoads, FoldersAndMissingFilesFail) {
  const ImageLoadSettings settings = CountingTable::Settings();
  BaseImage image;
  for (const std::u16string& base : Bases()) {
    const fs::path folder = Picture(base, "face").parent_path();
    EXPECT_EQ(LoadBaseImage(&settings, Wide(folder).data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr), -1);
    EXPECT_EQ(LoadBaseImage(&settings, Wide(folder / "nothing.png").data(), nullptr, 0, 0, 0, 0, 0, &image, nullptr,
                            nullptr),
              -1);
  }
  EXPECT_EQ(CountingTable::closes, CountingTable::opens);
}

}  // namespace
