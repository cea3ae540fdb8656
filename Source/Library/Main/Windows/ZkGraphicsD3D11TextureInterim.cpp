// ZkGraphicsD3D11TextureInterim: TODO least form of HalveImageForMip, the image layer's
// halving of a 16- or 32-bit image into the next mip level, which the Direct3D 11 upload of
// mip-mapped Graphs calls. Delete this file when the image layer defines it.
#include "ZkBaseImage.h"

#include <cstring>

int HalveImageForMip(const ColorFormat* format, void* dst, int dstPitch, const void* src, int srcPitch, int dstX,
                     int dstY, int srcX, int srcY, int srcWidth, int srcHeight) {
  if ((srcWidth % 2 != 0 && srcWidth != 1) || (srcHeight % 2 != 0 && srcHeight != 1)) return -1;
  const int bytes = format->bitDepth / 8;
  if (format->bitDepth != 16 && format->bitDepth != 32) {
    return srcWidth == 1 && srcHeight == 1 ? 0 : -1;
  }
  const uint32_t masks[4] = {format->rMask, format->gMask, format->bMask, format->aMask};
  const uint8_t shifts[4] = {format->rShift, format->gShift, format->bShift, format->aShift};
  auto read = [&](int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(src) + size_t(srcY + y) * size_t(srcPitch) + size_t(srcX + x) * bytes,
                size_t(bytes));
    return v;
  };
  const int outWidth = srcWidth > 1 ? srcWidth / 2 : 1, outHeight = srcHeight > 1 ? srcHeight / 2 : 1;
  const int sx = srcWidth > 1 ? 2 : 1, sy = srcHeight > 1 ? 2 : 1;
  for (int j = 0; j < outHeight; j++) {
    for (int i = 0; i < outWidth; i++) {
      uint32_t pixels[4];
      int n = 0;
      for (int y = 0; y < sy; y++) {
        for (int x = 0; x < sx; x++) pixels[n++] = read(i * sx + x, j * sy + y);
      }
      uint32_t out = 0;
      for (int c = 0; c < 4; c++) {
        if (masks[c] == 0) continue;
        uint32_t sum = 0;
        for (int k = 0; k < n; k++) sum += (pixels[k] & masks[c]) >> shifts[c];
        out |= ((sum / uint32_t(n)) << shifts[c]) & masks[c];
      }
      std::memcpy(static_cast<uint8_t*>(dst) + size_t(dstY + j) * size_t(dstPitch) + size_t(dstX + i) * bytes, &out,
                  size_t(bytes));
    }
  }
  return 0;
}
