// The public header's Windows bitmap section, called as a program would call it: this file
// includes Morvane.h and no other header of the library (the PNG writer is the tests' own).
// A DIB built here and a picture file become GDI bitmaps whose pixels are read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "../ZkGraphicsTestPng.h"
#include "Morvane.h"

namespace {

// The bitmap's section, checked to be one.
DIBSECTION SectionOf(void* bitmap) {
  DIBSECTION section;
  std::memset(&section, 0, sizeof(section));
  EXPECT_EQ(GetObjectW(static_cast<HBITMAP>(bitmap), sizeof(section), &section), int(sizeof(section)));
  return section;
}

// The blue, green and red bytes of a pixel of a 24-bit section.
std::vector<int> Bgr(const DIBSECTION& section, int x, int y) {
  const uint8_t* row = static_cast<const uint8_t*>(section.dsBm.bmBits) + size_t(y) * section.dsBm.bmWidthBytes;
  return {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
}

}  // namespace

TEST(PublicHeaderBitmap, DibsAndFilesBecomeGdiBitmaps) {
  // A top-down 2 x 1 DIB of 24 bits: a red pixel then a blue one (rows padded to 4 bytes).
  BITMAPINFO info;
  std::memset(&info, 0, sizeof(info));
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const uint8_t bits[8] = {0, 0, 255, 255, 0, 0, 0, 0};
  void* plain = CreateDIBGraph(&info, bits, 0, nullptr);
  ASSERT_NE(plain, nullptr);
  DIBSECTION section = SectionOf(plain);
  EXPECT_EQ(section.dsBm.bmWidth, 2);
  EXPECT_EQ(Bgr(section, 0, 0), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(Bgr(section, 1, 0), (std::vector<int>{255, 0, 0}));
  DeleteObject(static_cast<HBITMAP>(plain));
  void* mirrored = CreateDIBGraph(&info, bits, 1, nullptr);
  ASSERT_NE(mirrored, nullptr);
  section = SectionOf(mirrored);
  EXPECT_EQ(Bgr(section, 0, 0), (std::vector<int>{255, 0, 0})) << "right to left";
  DeleteObject(static_cast<HBITMAP>(mirrored));

  // A picture file: 3 x 2, green on the left column, white elsewhere.
  const std::vector<uint8_t> png =
      zktest::MakeTestPng(3, 2, [](int x, int) { return x == 0 ? 0xFF00FF00u : 0xFFFFFFFFu; });
  const char* file = "ZkHeaderBitmap.png";
  FILE* out = std::fopen(file, "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), out), png.size());
  std::fclose(out);
  void* loaded = LoadDIBFromImageFile(L"ZkHeaderBitmap.png", 0, nullptr);
  ASSERT_NE(loaded, nullptr);
  section = SectionOf(loaded);
  EXPECT_EQ(section.dsBm.bmWidth, 3);
  EXPECT_EQ(section.dsBm.bmHeight, 2);
  // Whichever way the rows are stored, every row starts green and ends white.
  for (int y = 0; y < 2; y++) {
    if (section.dsBmih.biBitCount != 24) break;
    EXPECT_EQ(Bgr(section, 0, y), (std::vector<int>{0, 255, 0})) << y;
    EXPECT_EQ(Bgr(section, 2, y), (std::vector<int>{255, 255, 255})) << y;
  }
  EXPECT_EQ(section.dsBmih.biBitCount, 24);
  DeleteObject(static_cast<HBITMAP>(loaded));
  std::remove(file);
  EXPECT_EQ(LoadDIBFromImageFile(L"ZkHeaderNoSuchPicture.png", 0, nullptr), nullptr);
}
