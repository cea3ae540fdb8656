// Reading a Graph's pixels back for the device tests: the ARGB8 pixels of the whole Graph,
// row after row (through the filters' read of a Graph, which reads device textures back).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZkBaseImage.h"
#include "ZkGraphFilter.h"

inline std::vector<uint32_t> ReadGraphPixels(int handle) {
  BaseImage image;
  EXPECT_EQ(FilterSoft_ReadGraphRect(handle, &image, nullptr), 0);
  std::vector<uint32_t> px(size_t(image.width) * image.height);
  if (image.pixels != nullptr) {
    for (int y = 0; y < image.height; y++) {
      std::memcpy(&px[size_t(y) * image.width], static_cast<const uint8_t*>(image.pixels) + size_t(y) * image.pitch,
                  size_t(image.width) * 4);
    }
  }
  FreeBaseImagePixels(&image);
  return px;
}
