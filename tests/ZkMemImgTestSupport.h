// Small helpers of the software image tests: an image that releases itself, pixel access by
// position, packed colours, and the draw state set in one call.
#pragma once

#include <cstdint>
#include <cstring>

#include "ZkMemImg.h"

// R5G6B5 from its fields; a 32-bit pixel from R, G, B and its fourth byte.
constexpr uint32_t C16(uint32_t r, uint32_t g, uint32_t b) { return (r << 11) | (g << 5) | b; }
constexpr uint32_t C32(uint32_t r, uint32_t g, uint32_t b, uint32_t x = 0) {
  return (x << 24) | (r << 16) | (g << 8) | b;
}

class TestImage {
 public:
  TestImage(int width, int height, int pixelType, int paletted = 0, int alpha = 0, uint32_t transColor = 0) {
    std::memset(&image_, 0, sizeof image_);
    ok_ = SetupMemImg(&image_, width, height, transColor, pixelType, paletted, alpha) == 0;
  }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
  ~TestImage() { ReleaseMemImg(&image_); }

  bool ok() const { return ok_; }
  MEMIMG* get() { return &image_; }
  MemImgBase* base() { return image_.Base; }
  int bytes() const { return image_.Base->Format->bytesPerPixel; }
  uint8_t* At(int x, int y) { return image_.Pixels + y * image_.Base->Pitch + x * bytes(); }
  uint32_t Get(int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), bytes());
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, bytes()); }
  void Fill(uint32_t v) {
    for (int y = 0; y < image_.Height; y++)
      for (int x = 0; x < image_.Width; x++) Set(x, y, v);
  }
  // Palette entry i of a paletted image (2 or 4 bytes).
  void SetPalette(int i, uint32_t v) {
    const int entry = image_.Base->PixelType == 0 ? 2 : 4;
    std::memcpy(image_.Base->Palette + entry * i, &v, entry);
  }
  // The whole pixel memory, padding included.
  size_t MemoryBytes() const { return size_t(image_.Base->Pitch) * image_.Height; }

 private:
  MEMIMG image_;
  bool ok_ = false;
};

// The draw state of the software draws, all of it at once.
inline void SetMemImgDraw(int mode, int param, uint32_t bright, int32_t left, int32_t top, int32_t right,
                          int32_t bottom) {
  const int32_t area[4] = {left, top, right, bottom};
  AssignMemImgDrawArea(area);
  AssignMemImgBlendMode(mode, param);
  AssignMemImgBright(bright);
}
