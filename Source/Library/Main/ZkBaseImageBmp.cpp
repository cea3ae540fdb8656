// ZkBaseImageBmp: the BMP loader of the loader table. It decodes the common layouts itself
// and keeps their native pixel format (palettes of 1, 4 and 8 bits, RLE8 and RLE4, RGB24,
// 16-bit 555 and 565, 32-bit with alpha, XRGB8 and red on top, and bit-field layouts with an
// alpha mask), with rows turned top-down; any other layout is drawn by GDI into RGB24
// (BaseImagePF_DrawDIBAsRGB24).
// Headers: the 12-byte core header, the 40-byte info header and the longer ones (V3, V4, V5):
// bit-field masks are read from the bytes after the first 40 header bytes (inside the longer
// headers, after the short one), the alpha mask too where the header holds one (56 bytes and
// more), the colour table right after the whole header.
// A 32-bit file of compression 0 takes its fourth byte as alpha, unless that byte is 0 in
// every pixel (the common writers' unused byte): such a file loads opaque.
// Depends on ZkBaseImageDIB, ZkBaseImageLoaderSupport, ZkMemory. Pure.
//
// A BMP file is outside input: the data offset must lie inside the file, the pixel data
// must hold every row of an uncompressed image, RLE data that ends before the image does is
// refused before the image is allocated, and every size is checked in 64 bits against the
// image cap first. A file that starts with "BM" but cannot be decoded gives -1 and one log
// line.
#include <cstring>

#include "ZkBaseImageDIB.h"
#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImageBmp.cpp"

namespace {

constexpr ZkWChar kFormatName[] = ZK_W("ＢＭＰ");
constexpr ZkWChar kFunctionName[] = ZK_W("LoadBmpImage");

// What the headers say, in the info header's terms.
struct BmpHeaders {
  uint32_t dataOffset;
  uint32_t headerSize;
  int64_t width;
  int64_t height;  // negative: top-down
  int bitCount;
  uint32_t compression;
  uint32_t masks[4];
  int paletteCount;         // colour-table entries read (and copied)
  PaletteEntry palette[256];
};

int Fail(const char* reason) {
  ImageLoad_LogFailure(kFormatName, reason, kFunctionName);
  return -1;
}

bool IsBitCountKnown(int bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Reads the info header (or the core header, turned into the info header's terms), the
// masks and the colour table. 0, or -1 after logging why.
int ReadHeaders(StreamRef* stream, int64_t fileSize, BmpHeaders* h) {
  uint8_t b[64];
  if (ImageStream_ReadExact(stream, b, 4) != 0) return Fail("truncated info header");
  h->headerSize = ImageLE32(b);
  int entryBytes = 4;
  uint32_t clrUsed = 0;
  if (h->headerSize == 12) {
    if (ImageStream_ReadExact(stream, b + 4, 8) != 0) return Fail("truncated core header");
    h->width = ImageLE16(b + 4);
    h->height = ImageLE16(b + 6);
    h->bitCount = ImageLE16(b + 10);
    h->compression = kDibRgb;
    entryBytes = 3;
  } else {
    if (h->headerSize < 40 || int64_t(h->headerSize) > fileSize) return Fail("unsupported info header size");
    if (ImageStream_ReadExact(stream, b + 4, 36) != 0) return Fail("truncated info header");
    h->width = int32_t(ImageLE32(b + 4));
    h->height = int32_t(ImageLE32(b + 8));
    h->bitCount = ImageLE16(b + 14);
    h->compression = ImageLE32(b + 16);
    clrUsed = ImageLE32(b + 32);
    // Masks follow the first 40 bytes: inside a longer header, after a 40-byte one. Headers
    // of 56 bytes and more hold the alpha mask after the three colour masks.
    const int maskCount =
        h->compression == kDibBitFields ? (h->headerSize >= 56 ? 4 : 3) : h->compression == 6 ? 4 : 0;
    if (maskCount > 0) {
      if (ImageStream_ReadExact(stream, b + 40, uint64_t(maskCount) * 4) != 0) return Fail("truncated bit-field masks");
      for (int i = 0; i < maskCount; i++) h->masks[i] = ImageLE32(b + 40 + 4 * i);
    }
  }
  if (!IsBitCountKnown(h->bitCount)) return Fail("unsupported bit count");
  if (h->width <= 0 || h->height == 0) return Fail("bad image size");

  // The colour table follows the whole header: 2^bits entries, fewer when the file says so.
  if (h->bitCount <= 8) {
    int count = 1 << h->bitCount;
    if (clrUsed > 0 && clrUsed < uint32_t(count)) count = int(clrUsed);
    if (stream->funcs.Seek(stream->data, 14 + int64_t(h->headerSize), 0) != 0) return Fail("truncated colour table");
    uint8_t table[256 * 4];
    if (ImageStream_ReadExact(stream, table, uint64_t(count) * uint64_t(entryBytes)) != 0) {
      return Fail("truncated colour table");
    }
    for (int i = 0; i < count; i++) {
      const uint8_t* e = table + i * entryBytes;
      h->palette[i] = PaletteEntry{e[0], e[1], e[2], 0};
    }
    h->paletteCount = count;
  }
  return 0;
}

void SetPaletteFormat(const BmpHeaders& h, int maxIndex, ColorFormat* format) {
  SetPalette8ColorFormat(format);
  std::memset(format->palette, 0, sizeof(format->palette));
  std::memcpy(format->palette, h.palette, sizeof(PaletteEntry) * size_t(h.paletteCount));
  format->maxPaletteIndex = maxIndex;
}

// A mask is one run of set bits.
bool IsOneRun(uint32_t mask) {
  const uint32_t low = mask & (~mask + 1);
  return ((mask + low) & mask) == 0;
}

// A bit-field file's alpha mask is used when the four masks are runs of bits inside the
// pixel that share no bit; any other alpha mask is left out, as in a file without one.
bool IsAlphaMaskUsable(const BmpHeaders& h) {
  const uint32_t* m = h.masks;
  if (m[3] == 0 || (h.bitCount != 16 && h.bitCount != 32)) return false;
  const uint32_t pixelBits = h.bitCount == 32 ? 0xFFFFFFFFu : 0xFFFFu;
  uint32_t seen = 0;
  for (int i = 0; i < 4; i++) {
    if (m[i] == 0 || !IsOneRun(m[i]) || (m[i] & ~pixelBits) != 0 || (m[i] & seen) != 0) return false;
    seen |= m[i];
  }
  return true;
}

// The layouts kept in their own format (compression 0 at 8 bits and more, the four
// recognised bit-field layouts, and bit-field layouts with an alpha mask): the format, or
// false for one that goes to GDI.
bool NativeDirectFormat(const BmpHeaders& h, ColorFormat* format) {
  const uint32_t r = h.masks[0], g = h.masks[1], b = h.masks[2], a = h.masks[3];
  if (h.compression == kDibRgb) {
    switch (h.bitCount) {
      case 8:
        SetPaletteFormat(h, 255, format);
        return true;
      case 16:
        BuildColorFormatFromMasks(format, 16, 0x7C00u, 0x03E0u, 0x001Fu, 0, 0, 0, 0);
        return true;
      case 24:
        SetRGB24ColorFormat(format);
        return true;
      case 32:
        // The fourth byte is taken as alpha (see OpaqueIfNoAlpha).
        SetARGB8ColorFormat(format);
        return true;
      default:
        return false;
    }
  }
  if (h.compression != kDibBitFields) return false;
  if (IsAlphaMaskUsable(h)) {
    if (h.bitCount == 32 && r == 0x00FF0000u && g == 0x0000FF00u && b == 0x000000FFu && a == 0xFF000000u) {
      SetARGB8ColorFormat(format);
    } else {
      BuildColorFormatFromMasks(format, h.bitCount, r, g, b, a, 0, 0, 0);
    }
    return true;
  }
  if (h.bitCount == 16 && r == 0xF800u && g == 0x07E0u && b == 0x001Fu) {
    BuildColorFormatFromMasks(format, 16, r, g, b, 0, 0, 0, 0);
    return true;
  }
  if (h.bitCount == 16 && r == 0x7C00u && g == 0x03E0u && b == 0x001Fu) {
    BuildColorFormatFromMasks(format, 16, r, g, b, 0, 0, 0, 0);
    return true;
  }
  if (h.bitCount == 32 && r == 0x00FF0000u && g == 0x0000FF00u && b == 0x000000FFu) {
    SetXRGB8ColorFormat(format);
    return true;
  }
  if (h.bitCount == 32 && r == 0xFF000000u && g == 0x00FF0000u && b == 0x0000FF00u) {
    BuildColorFormatFromMasks(format, 32, r, g, b, 0, 0, 0, 0);
    return true;
  }
  return false;
}

enum class Layout { kRle, kUnpack, kDirect, kGdi };

// Expands RLE8 or RLE4 data into one index byte per pixel. Writes outside the image are
// dropped; 0, or -1 when the data ends before end-of-bitmap while pixels remain unwritten.
// Without `out` it only walks the codes, to find whether the data is whole.
int DecodeRle(const uint8_t* data, uint64_t size, bool nibbles, int64_t width, int64_t rows, bool bottomUp,
              uint8_t* out, int64_t pitch) {
  int64_t x = 0, row = 0;  // row counts in file order
  uint64_t pos = 0;
  auto put = [&](uint8_t v) {
    if (x >= 0 && x < width && row < rows) out[(bottomUp ? rows - 1 - row : row) * pitch + x] = v;
    x++;
  };
  while (row < rows) {
    // Data that ends without end-of-bitmap is whole only when the last row is full.
    if (size - pos < 2) return row == rows - 1 && x >= width ? 0 : -1;
    const uint8_t n = data[pos], v = data[pos + 1];
    pos += 2;
    if (n > 0) {
      if (!out) {
        x += n;
        continue;
      }
      for (int i = 0; i < n; i++) put(nibbles ? uint8_t(i % 2 == 0 ? v >> 4 : v & 0x0F) : v);
    } else if (v == 0) {
      x = 0;
      row++;
    } else if (v == 1) {
      return 0;
    } else if (v == 2) {
      if (size - pos < 2) return -1;
      x += data[pos];
      row += data[pos + 1];
      pos += 2;
    } else {
      // An absolute run of v pixels, its bytes padded to an even count.
      uint64_t bytes = nibbles ? (uint64_t(v) + 1) / 2 : v;
      bytes += bytes & 1;
      if (size - pos < bytes) return -1;
      if (!out) {
        x += v;
        pos += bytes;
        continue;
      }
      for (int i = 0; i < v; i++) {
        const uint8_t byte = data[pos + (nibbles ? i / 2 : i)];
        put(nibbles ? uint8_t(i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
      }
      pos += bytes;
    }
  }
  return 0;
}

// A 32-bit file of compression 0 whose fourth byte is 0 in every pixel does not use it as
// alpha: it is made opaque.
void OpaqueIfNoAlpha(uint8_t* pixels, int64_t width, int64_t rows, uint64_t pitch) {
  for (int64_t y = 0; y < rows; y++) {
    const uint8_t* row = pixels + uint64_t(y) * pitch;
    for (int64_t x = 0; x < width; x++) {
      if (row[4 * x + 3] != 0) return;
    }
  }
  for (int64_t y = 0; y < rows; y++) {
    uint8_t* row = pixels + uint64_t(y) * pitch;
    for (int64_t x = 0; x < width; x++) row[4 * x + 3] = 0xFF;
  }
}

}  // namespace

int LoadBmpImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  uint8_t fileHeader[14];
  const int64_t fileSize = ImageStream_BytesLeft(stream);
  const uint64_t got = stream->funcs.Read(fileHeader, 1, sizeof(fileHeader), stream->data);
  if (got < 2 || fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;
  if (got < sizeof(fileHeader)) return Fail("truncated file header");

  BmpHeaders h;
  std::memset(&h, 0, sizeof(h));
  h.dataOffset = ImageLE32(fileHeader + 10);
  if (ReadHeaders(stream, fileSize, &h) != 0) return -1;
  if (int64_t(h.dataOffset) > fileSize) return Fail("pixel data offset past the end of the file");

  const bool bottomUp = h.height > 0;
  const int64_t width = h.width;
  const int64_t rows = bottomUp ? h.height : -h.height;
  const uint64_t fileRow = DibRowBytes(width, h.bitCount);
  const uint64_t fileBytes = BaseImage_CheckedSize(int64_t(fileRow), rows);
  const uint64_t byteRow = (uint64_t(width) + 3) & ~uint64_t(3);
  const uint64_t byteBytes = BaseImage_CheckedSize(int64_t(byteRow), rows);
  if (fileRow == 0 || fileBytes == 0 || byteBytes == 0) return Fail("image too large");

  // The layout by compression and bit count.
  ColorFormat format;
  std::memset(&format, 0, sizeof(format));
  Layout layout;
  int64_t pitch;
  if (h.compression == kDibRle8 || h.compression == kDibRle4) {
    const bool rle4 = h.compression == kDibRle4;
    if (h.bitCount != (rle4 ? 4 : 8)) return Fail("RLE compression with another bit count");
    layout = Layout::kRle;
    SetPaletteFormat(h, 255, &format);
    pitch = int64_t(rle4 ? byteRow : fileRow);
  } else if (h.compression == kDibRgb && (h.bitCount == 1 || h.bitCount == 4)) {
    layout = Layout::kUnpack;
    SetPaletteFormat(h, 15, &format);
    pitch = int64_t(byteRow);
  } else if (NativeDirectFormat(h, &format)) {
    layout = Layout::kDirect;
    pitch = int64_t(fileRow);
  } else if (h.compression == kDibRgb || h.compression == kDibBitFields || h.compression == 6) {
    layout = Layout::kGdi;
    SetRGB24ColorFormat(&format);
    pitch = 0;
  } else {
    return Fail("unsupported compression");
  }
  auto fillRecord = [&](void* pixels) {
    image->format = format;
    image->width = int32_t(width);
    image->height = int32_t(rows);
    image->pitch = int32_t(pitch);
    image->pixels = pixels;
    return 0;
  };
  if (headerOnly) return fillRecord(nullptr);

  // The pixel data: every row of an uncompressed image, all that follows for RLE.
  if (stream->funcs.Seek(stream->data, h.dataOffset, 0) != 0) return Fail("pixel data offset past the end of the file");
  const uint64_t available = uint64_t(fileSize - int64_t(h.dataOffset));
  uint64_t dataBytes = fileBytes;
  if (layout == Layout::kRle) {
    dataBytes = available < kBaseImageMaxBytes ? available : kBaseImageMaxBytes;
  } else if (available < fileBytes) {
    return Fail("pixel data truncated");
  }
  uint8_t* data = static_cast<uint8_t*>(ZK_ALLOC(dataBytes > 0 ? size_t(dataBytes) : 1));
  if (!data) return Fail("out of memory");
  if (ImageStream_ReadExact(stream, data, dataBytes) != 0) {
    MemFree(data);
    return Fail("pixel data truncated");
  }

  uint8_t* pixels = nullptr;
  switch (layout) {
    case Layout::kRle: {
      // The codes are walked once before the image is allocated and cleared: data that ends
      // early costs no more than its own size.
      const bool rle4 = h.compression == kDibRle4;
      if (DecodeRle(data, dataBytes, rle4, width, rows, bottomUp, nullptr, pitch) != 0) {
        MemFree(data);
        return Fail("RLE data ends before the image");
      }
      pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(uint64_t(pitch) * uint64_t(rows))));
      if (!pixels) break;
      std::memset(pixels, 0, size_t(uint64_t(pitch) * uint64_t(rows)));
      DecodeRle(data, dataBytes, rle4, width, rows, bottomUp, pixels, pitch);
      break;
    }
    case Layout::kUnpack: {
      pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(byteBytes)));
      if (!pixels) break;
      const int bits = h.bitCount, perByte = 8 / bits, mask = (1 << bits) - 1;
      for (int64_t y = 0; y < rows; y++) {
        const uint8_t* src = data + uint64_t(bottomUp ? rows - 1 - y : y) * fileRow;
        uint8_t* dst = pixels + uint64_t(y) * byteRow;
        for (int64_t x = 0; x < width; x++) {
          const int shift = 8 - bits * (int(x % perByte) + 1);
          dst[x] = uint8_t(src[x / perByte] >> shift & mask);
        }
        std::memset(dst + width, 0, size_t(byteRow - uint64_t(width)));
      }
      break;
    }
    case Layout::kDirect:
      if (!bottomUp) {
        pixels = data;  // the read buffer itself
        data = nullptr;
        break;
      }
      pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(fileBytes)));
      if (!pixels) break;
      for (int64_t y = 0; y < rows; y++) {
        std::memcpy(pixels + uint64_t(y) * fileRow, data + uint64_t(rows - 1 - y) * fileRow, size_t(fileRow));
      }
      break;
    case Layout::kGdi: {
      // GDI reads a 40-byte header followed by the colour table (2^bits entries) or masks.
      uint8_t info[sizeof(DibInfoHeader) + 256 * 4];
      std::memset(info, 0, sizeof(info));
      DibInfoHeader header;
      std::memset(&header, 0, sizeof(header));
      header.size = 40;
      header.width = int32_t(width);
      header.height = int32_t(h.height);
      header.planes = 1;
      header.bitCount = uint16_t(h.bitCount);
      header.compression = h.compression;
      std::memcpy(info, &header, sizeof(header));
      if (h.bitCount <= 8) {
        std::memcpy(info + sizeof(header), h.palette, sizeof(PaletteEntry) * size_t(h.paletteCount));
      } else {
        std::memcpy(info + sizeof(header), h.masks, sizeof(h.masks));
      }
      BaseImage converted;
      std::memset(&converted, 0, sizeof(converted));
      const int result = BaseImagePF_DrawDIBAsRGB24(info, data, &converted);
      MemFree(data);
      if (result != 0) return Fail("GDI could not convert the layout");
      *image = converted;
      return 0;
    }
  }
  if (data) MemFree(data);
  if (!pixels) return Fail("out of memory");
  if (layout == Layout::kDirect && h.compression == kDibRgb && h.bitCount == 32) {
    OpaqueIfNoAlpha(pixels, width, rows, fileRow);
  }
  return fillRecord(pixels);
}
