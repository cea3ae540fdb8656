// ZkMemImgTransfer: putting pixels into software images without blending. So far the fill
// of a rectangle with one raw pixel value (the software screen's clear).
// TODO: the converting copies (CopyBaseImageIntoMemImg, CopyMemImgRect) come with the
// software renderer.
#include <cstring>

#include "ZkMemImg.h"

void FillMemImgRect(MEMIMG* image, const int32_t* rect, uint32_t value) {
  if (!IsMemImgValid(image)) return;
  int32_t left = 0, top = 0, right = image->Width, bottom = image->Height;
  if (rect != nullptr) {
    left = rect[0];
    top = rect[1];
    right = rect[2] > rect[0] ? rect[2] : rect[0];
    bottom = rect[3] > rect[1] ? rect[3] : rect[1];
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    left = clamp(left, image->Width);
    right = clamp(right, image->Width);
    top = clamp(top, image->Height);
    bottom = clamp(bottom, image->Height);
  }
  const int32_t width = right - left;
  const int32_t height = bottom - top;
  if (width <= 0 || height <= 0) return;

  const int bytes = image->Base->Format->bytesPerPixel;
  if (bytes != 1 && bytes != 2 && bytes != 4) return;
  const ptrdiff_t pitch = image->Base->Pitch;
  uint8_t* row = image->Pixels + top * pitch + static_cast<ptrdiff_t>(left) * bytes;
  const uint8_t v8 = static_cast<uint8_t>(value);
  const uint16_t v16 = static_cast<uint16_t>(value);
  for (int32_t y = 0; y < height; y++, row += pitch) {
    switch (bytes) {
      case 1:
        std::memset(row, v8, static_cast<size_t>(width));
        break;
      case 2:
        for (int32_t x = 0; x < width; x++) std::memcpy(row + x * 2, &v16, 2);
        break;
      default:
        for (int32_t x = 0; x < width; x++) std::memcpy(row + x * 4, &value, 4);
        break;
    }
  }
}
