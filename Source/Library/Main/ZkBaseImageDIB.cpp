// ZkBaseImageDIB: the pure half of the DIB interop. See ZkBaseImageDIB.h.
#include "ZkBaseImageDIB.h"

#include <cstring>

#include "ZkColorConvert.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImageDIB.cpp"

// Rounds the row's bits up to whole 32-bit words: width 5 at 24 bits is 120 bits, (120 + 31) / 32
// = 4 words, so 16 bytes for 15 bytes of pixels. Callers must treat 0 as failure.
uint64_t DibRowBytes(int64_t width, int bitCount) {
  if (width <= 0 || bitCount <= 0 || uint64_t(width) > kBaseImageMaxBytes) return 0;
  const uint64_t bytes = (uint64_t(width) * uint64_t(bitCount) + 31) / 32 * 4;
  return bytes <= kBaseImageMaxBytes ? bytes : 0;
}

namespace {

// Only this exact layout, with blue in the lowest byte, lets 24-bit rows be shared or copied
// without converting pixels.
bool IsRgb24Layout(const ColorFormat& f) {
  return f.kind == kColorKindPlain && f.channelCount == 0 && f.bitDepth == 24 && f.bytesPerPixel == 3 &&
         f.rMask == 0x00FF0000u && f.gMask == 0x0000FF00u && f.bMask == 0x000000FFu;
}

// Copies `rowBytes` of each row into rows of `dibRow` bytes (padding zeroed).
void* CopyRows(const BaseImage* image, uint64_t rowBytes, uint64_t dibRow) {
  // The product relies on the caller having passed the row size and height through
  // BaseImage_CheckedSize.
  uint8_t* rows = static_cast<uint8_t*>(ZK_ALLOC(size_t(dibRow * uint64_t(image->height))));
  if (!rows) return nullptr;
  for (int y = 0; y < image->height; y++) {
    uint8_t* dst = rows + uint64_t(y) * dibRow;
    std::memcpy(dst, static_cast<const uint8_t*>(image->pixels) + int64_t(y) * image->pitch, size_t(rowBytes));
    std::memset(dst + rowBytes, 0, size_t(dibRow - rowBytes));
  }
  return rows;
}

}  // namespace

int ConvertBaseImageToDIBBits(const BaseImage* image, void* header, void** outRows, int forceCopy, int force24) {
  const ColorFormat& f = image->format;
  if (f.kind != kColorKindPlain || !image->pixels || image->height < 1) return -1;
  const bool paletted = f.bitDepth == 8 && force24 == 0;
  const uint64_t dibRow = DibRowBytes(image->width, paletted ? 8 : 24);
  // DibRowBytes bounds a single row; this second check bounds the whole image before any buffer is
  // allocated.
  if (dibRow == 0 || BaseImage_CheckedSize(int64_t(dibRow), image->height) == 0) return -1;

  DibInfoHeader info;
  std::memset(&info, 0, sizeof(info));
  info.size = 40;
  info.width = image->width;
  // The negative height marks the rows as top-down, so the image's own buffer can be handed out
  // without flipping it.
  info.height = -image->height;
  info.planes = 1;
  info.bitCount = uint16_t(paletted ? 8 : 24);
  info.compression = kDibRgb;
  // The whole block is cleared, so the caller must supply kDibHeaderBlockBytes even when a 24-bit
  // header is written.
  std::memset(header, 0, kDibHeaderBlockBytes);
  std::memcpy(header, &info, sizeof(info));

  if (paletted) {
    std::memcpy(static_cast<uint8_t*>(header) + sizeof(info), f.palette, sizeof(f.palette));
    // An 8-bit image 5 pixels wide needs 8-byte rows; with a pitch of 5 it is copied. On result 0
    // the rows still belong to the image and must not be freed separately.
    if (uint64_t(image->pitch) == dibRow && forceCopy != 1) {
      *outRows = image->pixels;
      return 0;
    }
    *outRows = CopyRows(image, uint64_t(image->width), dibRow);
    return *outRows ? 1 : -1;
  }
  // With forceCopy 1 even an RGB24 image goes on to the conversion below, which also yields a new
  // buffer.
  if (IsRgb24Layout(f) && forceCopy != 1) {
    if (uint64_t(image->pitch) == dibRow) {
      *outRows = image->pixels;
      return 0;
    }
    *outRows = CopyRows(image, uint64_t(image->width) * 3, dibRow);
    return *outRows ? 1 : -1;
  }
  uint8_t* rows = static_cast<uint8_t*>(ZK_ALLOC(size_t(dibRow * uint64_t(image->height))));
  if (!rows) return -1;
  std::memset(rows, 0, size_t(dibRow * uint64_t(image->height)));
  ColorFormat rgb24;
  std::memset(&rgb24, 0, sizeof(rgb24));
  SetRGB24ColorFormat(&rgb24);
  const ImagePoint at = {0, 0};
  const ImageRect rect = {0, 0, image->width, image->height};
  ConvertPixelRect(rows, int32_t(dibRow), &rgb24, image->pixels, image->pitch, &image->format, nullptr, 0, nullptr, at,
                   rect, 0, 0, 0, 0, 0, 0, 0, 0);
  *outRows = rows;
  return 1;
}

int ConvertDIBToBaseImage(const void* header, const void* rows, BaseImage* image, int copy) {
  DibInfoHeader info;
  std::memcpy(&info, header, sizeof(info));
  // INT32_MIN has no positive counterpart, so negating it below would overflow.
  if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN) return -1;
  const int32_t width = info.width, height = info.height < 0 ? -info.height : info.height;
  std::memset(image, 0, sizeof(*image));
  const int bits = info.bitCount;
  // A 24-bit plain DIB with height -10 is taken directly; with height 10 its rows run bottom-up
  // and it has to be drawn.
  const bool direct = info.height < 0 && (bits == 16 || bits == 24 || bits == 32) &&
                      (info.compression == kDibBitFields || (info.compression == kDibRgb && bits != 32));
  // This must come before the fallback, which would otherwise draw such a DIB.
  if (info.compression == kDibRgb && bits == 32 && info.height < 0) return -1;
  if (!direct) {
    if (BaseImagePF_DrawDIBAsRGB24(header, rows, image) != 0) return -1;
    return 1;
  }

  const uint64_t pitch = DibRowBytes(width, bits);
  const uint64_t bytes = BaseImage_CheckedSize(int64_t(pitch), height);
  if (pitch == 0 || bytes == 0) return -1;
  ColorFormat& f = image->format;
  if (info.compression == kDibBitFields) {
    // The masks are the three words after the 40-byte header; a zero mask is an absent channel.
    uint32_t masks[3];
    std::memcpy(masks, static_cast<const uint8_t*>(header) + sizeof(info), sizeof(masks));
    BuildColorFormatFromMasks(&f, bits, masks[0], masks[1], masks[2], 0, 0, 0, 0);
  } else if (bits == 16) {
    // A plain 16-bit DIB has five bits per channel, with the top bit unused.
    BuildColorFormatFromMasks(&f, 16, 0x7C00u, 0x03E0u, 0x001Fu, 0, 0, 0, 0);
  } else {
    SetRGB24ColorFormat(&f);
  }
  CalcUnusedBitMask(&f);
  image->width = width;
  image->height = height;
  image->pitch = int32_t(pitch);
  if (copy != 1) {
    // The image only borrows the rows here: they must outlive it, and writes to its pixels change
    // the caller's memory.
    image->pixels = const_cast<void*>(rows);
    return 0;
  }
  image->pixels = ZK_ALLOC(size_t(bytes));
  if (!image->pixels) {
    std::memset(image, 0, sizeof(*image));
    return -1;
  }
  std::memcpy(image->pixels, rows, size_t(bytes));
  return 1;
}
