// ZkBaseImageDIBWin: images handed to GDI as DIB sections, for the window extras (the tool
// bar's pictures, the window shape): LoadDIBFromImageFile decodes a file through the image
// loaders into a 24-bit top-down DIB section, CreateDIBGraph copies a bitmap description and
// its pixels into one.
// Depends on: the image loaders and the colour conversion (ZkBaseImageLoad, ZkColorConvert),
// the system API table.
// Leaves out: 8-bit palette DIBs; every image becomes 24-bit RGB rows (alpha is dropped).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkBaseImageDIBWin.cpp"

#include <cstring>

#include "ZkBaseImage.h"
#include "ZkBaseImageLoad.h"
#include "ZkColorConvert.h"
#include "ZkSystemApi.h"

HBITMAP LoadDIBFromImageFile(const ZkWChar* fileName);
HBITMAP CreateDIBGraph(const BITMAPINFO* info, const void* pixels);

namespace {

// A top-down DIB section of the given depth; null on failure.
HBITMAP NewDIBSection(int width, int height, int bitCount, void** bits) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = WORD(bitCount);
  info.bmiHeader.biCompression = BI_RGB;
  *bits = nullptr;
  HBITMAP bitmap = g_SystemApi.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
  if (bitmap != nullptr && *bits == nullptr) {
    g_SystemApi.DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

}  // namespace

HBITMAP LoadDIBFromImageFile(const ZkWChar* fileName) {
  if (fileName == nullptr) return nullptr;
  EnsureSystemApi();
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  BaseImage image;
  std::memset(&image, 0, sizeof image);
  if (LoadBaseImage(&settings, fileName, nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr) < 0) return nullptr;
  HBITMAP bitmap = nullptr;
  // Block-compressed images have no rows to convert.
  if (image.pixels != nullptr && image.pitch > 0 && image.width > 0 && image.height > 0) {
    void* bits = nullptr;
    bitmap = NewDIBSection(image.width, image.height, 24, &bits);
    if (bitmap != nullptr) {
      ColorFormat rgb24;
      BuildColorFormatFromMasks(&rgb24, 24, 0xFF0000u, 0xFF00u, 0xFFu, 0, 0, 0, 0);
      const int32_t pitch = ((image.width * 3) + 3) & ~3;
      if (ConvertPixelRect(bits, pitch, &rgb24, image.pixels, image.pitch, &image.format, nullptr, 0, nullptr,
                           ImagePoint{0, 0}, ImageRect{0, 0, image.width, image.height}, 0, 0, 0, 0, 0, 0, 0,
                           0) < 0) {
        g_SystemApi.DeleteObject(bitmap);
        bitmap = nullptr;
      }
    }
  }
  FreeBaseImagePixels(&image);
  return bitmap;
}

HBITMAP CreateDIBGraph(const BITMAPINFO* info, const void* pixels) {
  if (info == nullptr || pixels == nullptr) return nullptr;
  EnsureSystemApi();
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biPlanes != 1) return nullptr;
  if (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) return nullptr;
  const int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : int64_t(header.biHeight);
  const uint64_t rowBytes = ((uint64_t(header.biWidth) * header.biBitCount + 31) / 32) * 4;
  if (BaseImage_CheckedSize(int64_t(rowBytes), height) == 0) return nullptr;
  // The description as the caller gave it (colour table or masks included) makes the section.
  void* bits = nullptr;
  HBITMAP bitmap = g_SystemApi.CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) g_SystemApi.DeleteObject(bitmap);
    return nullptr;
  }
  std::memcpy(bits, pixels, size_t(rowBytes * uint64_t(height)));
  return bitmap;
}
