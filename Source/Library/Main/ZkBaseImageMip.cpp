// ZkBaseImageMip: halving a 16- or 32-bit image into the next smaller mipmap level, which
// the texture uploads of the hardware back ends use for every level after the first.
// Pure.
#include <cstring>

#include "ZkBaseImage.h"

int HalveImageForMip(const ColorFormat* format, void* dst, int dstPitch, const void* src, int srcPitch, int dstX,
                     int dstY, int srcX, int srcY, int srcWidth, int srcHeight) {
  if ((srcWidth % 2 != 0 && srcWidth != 1) || (srcHeight % 2 != 0 && srcHeight != 1)) return -1;
  const bool one = srcWidth == 1 && srcHeight == 1;
  if (format->bitDepth != 16 && format->bitDepth != 32) return one ? 0 : -1;
  const size_t bytes = format->bitDepth / 8;
  const uint8_t* from = static_cast<const uint8_t*>(src);
  uint8_t* to = static_cast<uint8_t*>(dst);
  auto source = [&](int x, int y) { return from + size_t(srcY + y) * size_t(srcPitch) + size_t(srcX + x) * bytes; };
  auto target = [&](int x, int y) { return to + size_t(dstY + y) * size_t(dstPitch) + size_t(dstX + x) * bytes; };
  if (one) {
    std::memcpy(target(0, 0), source(0, 0), bytes);
    return 0;
  }

  // Each output pixel averages the 2 (a side of 1) or 4 source pixels it covers, channel by
  // channel; bits that belong to no channel come out 0.
  const uint32_t masks[4] = {format->rMask, format->gMask, format->bMask, format->aMask};
  const uint8_t shifts[4] = {format->rShift, format->gShift, format->bShift, format->aShift};
  const int stepX = srcWidth > 1 ? 2 : 1, stepY = srcHeight > 1 ? 2 : 1;
  const uint32_t count = uint32_t(stepX * stepY);
  for (int j = 0; j < srcHeight / stepY; j++) {
    for (int i = 0; i < srcWidth / stepX; i++) {
      uint32_t sums[4] = {};
      for (int y = 0; y < stepY; y++) {
        for (int x = 0; x < stepX; x++) {
          uint32_t pixel = 0;
          std::memcpy(&pixel, source(i * stepX + x, j * stepY + y), bytes);
          for (int c = 0; c < 4; c++) sums[c] += (pixel & masks[c]) >> shifts[c];
        }
      }
      uint32_t out = 0;
      for (int c = 0; c < 4; c++) out |= ((sums[c] / count) << shifts[c]) & masks[c];
      std::memcpy(target(i, j), &out, bytes);
    }
  }
  return 0;
}
