// The public test images of the codecs' Debian source packages (libjpeg-turbo's testimages,
// libtiff's test images), unpacked at build time by tools/conformance-images.py with the
// reference decode of each: every file goes through the load call and either loads to
// exactly the reference's pixels or is refused (-1, nothing leaked). Native build only: the
// files come from the build machine's package cache.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkImageTestSupport.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Entry {
  std::string name, expect, layout, reference, note;
  int width = 0, height = 0;
};

std::vector<Entry> Manifest() {
  std::ifstream in(std::string(MORVANE_CONFORMANCE_DIR) + "/manifest.txt");
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Entry e;
    std::string w, h;
    std::getline(fields, e.name, '\t');
    std::getline(fields, e.expect, '\t');
    std::getline(fields, e.layout, '\t');
    std::getline(fields, w, '\t');
    std::getline(fields, h, '\t');
    std::getline(fields, e.reference, '\t');
    std::getline(fields, e.note, '\t');
    e.width = std::stoi(w);
    e.height = std::stoi(h);
    entries.push_back(e);
  }
  return entries;
}

std::vector<uint8_t> Unpack(const std::string& path, size_t size) {
  const std::vector<uint8_t> packed = ReadFile(path);
  std::vector<uint8_t> out(size);
  uLongf length = uLongf(size);
  EXPECT_EQ(uncompress(out.data(), &length, packed.data(), uLong(packed.size())), Z_OK) << path;
  EXPECT_EQ(length, size);
  return out;
}

TEST(ZkImageConformance, DebianTestImages) {
  ASSERT_TRUE(g_BaseImageState.initialised || SetupBaseImageModule() == 0);
  const std::vector<Entry> entries = Manifest();
  ASSERT_GE(entries.size(), 40u);
  int loaded = 0, refused = 0;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name + " (" + e.note + ")");
    const std::vector<uint8_t> file = ReadFile(std::string(MORVANE_CONFORMANCE_DIR) + "/images/" + e.name);
    const int blocks = LiveBlocks();
    ImageLoadSettings settings;
    CaptureImageLoadSettings(&settings, 0);
    BaseImage image;
    std::memset(&image, 0, sizeof(image));
    // libtiff's images load with every block the loader makes ending at a page that cannot be
    // read: nothing reads past a buffer, in the loader or in libtiff.
    const bool guard = e.name.rfind("tiff-", 0) == 0;
    if (guard) HostGuardBlockEnds(true);
    const int result = LoadBaseImage(&settings, nullptr, file.data(), file.size(), 1, 0, 0, 0, &image, nullptr, nullptr);
    if (guard) HostGuardBlockEnds(false);
    if (e.expect == "refused") {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(IsZero(image));
      refused++;
    } else {
      ASSERT_EQ(result, 0);
      loaded++;
      EXPECT_EQ(image.width, e.width);
      EXPECT_EQ(image.height, e.height);
      const int bpp = e.layout == "RGB24" ? 3 : 4;
      EXPECT_EQ(image.format.bytesPerPixel, bpp);
      EXPECT_EQ(image.format.aWidth, bpp == 4 ? 8 : 0);
      if (e.reference != "-" && image.width == e.width && image.height == e.height) {
        const size_t row = size_t(e.width) * bpp;
        const std::vector<uint8_t> want =
            Unpack(std::string(MORVANE_CONFORMANCE_DIR) + "/" + e.reference, row * size_t(e.height));
        const uint8_t* got = static_cast<const uint8_t*>(image.pixels);
        for (int y = 0; y < e.height; y++) {
          const uint8_t* line = got + size_t(y) * size_t(image.pitch);
          const uint8_t* ref = want.data() + size_t(y) * row;
          if (std::memcmp(line, ref, row) != 0) {
            size_t i = 0;
            while (line[i] == ref[i]) i++;
            ADD_FAILURE() << "row " << y << " byte " << i << ": " << int(line[i]) << " for " << int(ref[i]);
            break;
          }
        }
      }
      FreeBaseImagePixels(&image);
    }
    EXPECT_EQ(LiveBlocks(), blocks);
  }
  EXPECT_GE(loaded, 20);
  EXPECT_GE(refused, 10);
}

}  // namespace
