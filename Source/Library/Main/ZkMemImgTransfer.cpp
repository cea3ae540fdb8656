// ZkMemImgTransfer: putting pixels into software images without blending: a converting
// copy from a decoded image (with its palette and the transparent-colour switch), a
// converting copy between software images, and the fill of a rectangle with one raw pixel
// value. None of them reads the draw state. The copies clip nothing: callers pass
// rectangles that fit both images. Depends on ZkColorConvert (ConvertPixelRect).
#include <cstring>

#include "ZkColorConvert.h"
#include "ZkMemImg.h"
#include "ZkMemImgDraw.h"

namespace {

// The source rectangle of a copy, or false when its far edges leave the int32 range.
bool CopyRect(int x, int y, int64_t width, int64_t height, ImageRect* rect) {
  const int64_t right = x + width, bottom = y + height;
  if (right > INT32_MAX || bottom > INT32_MAX) return false;
  *rect = {x, y, static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
  return true;
}

// A paletted image takes all 256 entries of the decoded image's palette (B, G, R, A), as
// R5G6B5 values or as B, G, R, 0.
void RebuildPalette(MemImgBase* base, const ColorFormat& from) {
  for (int i = 0; i < 256; i++) {
    const PaletteEntry& e = from.palette[i];
    if (base->PixelType == 0) {
      const uint16_t v = static_cast<uint16_t>(((e.r & 0xF8) << 8) | ((e.g & 0xFC) << 3) | (e.b >> 3));
      std::memcpy(base->Palette + 2 * i, &v, 2);
    } else {
      const uint32_t v = e.b | (uint32_t(e.g) << 8) | (uint32_t(e.r) << 16);
      std::memcpy(base->Palette + 4 * i, &v, 4);
    }
  }
}

}  // namespace

int CopyBaseImageIntoMemImg(const BaseImage* image, const BaseImage* alphaImage, MEMIMG* target, int srcX, int srcY,
                            int width, int height, int destX, int destY, int transFlag) {
  if (image == nullptr || target == nullptr || !IsMemImgValid(target)) return -1;
  MemImgBase* base = target->Base;
  ImageRect rect;
  if (!CopyRect(srcX, srcY, width, height, &rect)) return -1;
  const ImagePoint at = {destX, destY};
  if (base->PixelType == 2) {
    // A single-channel image: the converter's two single-channel options, no alpha image,
    // no transparent colour; palette and flags do not apply.
    const int r = ConvertPixelRect(target->Pixels, base->Pitch, base->Format, image->pixels, image->pitch,
                                   &image->format, nullptr, 0, nullptr, at, rect, 0, 0, 0, 0, 1, 1, 0, 0);
    return r < 0 ? r : 0;
  }
  const bool withAlpha = alphaImage != nullptr;
  const int r = ConvertPixelRect(target->Pixels, base->Pitch, base->Format, image->pixels, image->pitch, &image->format,
                                 withAlpha ? alphaImage->pixels : nullptr, withAlpha ? alphaImage->pitch : 0,
                                 withAlpha ? &alphaImage->format : nullptr, at, rect, 0, transFlag, base->TransColor, 0,
                                 0, 0, 0, 0);
  if (r < 0) return r;
  if (base->Paletted == 1) RebuildPalette(base, image->format);
  // An image without alpha keeps its transparent colour only when the copy asked for it;
  // images with alpha keep the switch they have.
  if (base->HasAlpha == 0) base->TransColorOn = transFlag != 0 ? 1 : 0;
  return 0;
}

int CopyMemImgRect(MEMIMG* target, const MEMIMG* src, const int32_t rect[4], int destX, int destY) {
  if (target == nullptr || src == nullptr || rect == nullptr || !IsMemImgValid(target) || !IsMemImgValid(src)) {
    return -1;
  }
  const MemImgBase* tb = target->Base;
  const MemImgBase* sb = src->Base;
  const ImageRect r = {rect[0], rect[1], rect[2], rect[3]};
  return ConvertPixelRect(target->Pixels, tb->Pitch, tb->Format, src->Pixels, sb->Pitch, sb->Format, nullptr, 0,
                          nullptr, {destX, destY}, r, 0, 0, 0, 0, 0, 0, 0, 0);
}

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
