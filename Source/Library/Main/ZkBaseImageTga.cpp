// ZkBaseImageTga: two loaders of the loader table: TGA files (colour-mapped and true-colour,
// raw and run-length encoded, 16, 24 and 32 bits, any of the four orientations, with or
// without the 2.0 footer) and the library's own raw "BGRA" format (a 16-byte header and B,
// G, R, A pixels of 8 or 16 bits per channel). Both give top-down images: TGA in 16-bit
// 555, RGB24 or ARGB8 by its depth, "BGRA" always in ARGB8.
// Depends on ZkBaseImageLoaderSupport, ZkMemory. Pure.
//
// Files are outside input: sizes are checked in 64 bits against the image cap, colour-map
// entries past the 256 the table holds are read and dropped, a true-colour file's colour
// map is skipped, and data that ends before the last pixel is refused. A file that passes
// the format's header tests but cannot be decoded gives -1 and one log line.
#include <cstring>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImageTga.cpp"

namespace {

constexpr ZkWChar kTgaName[] = ZK_W("ＴＧＡ");
constexpr ZkWChar kTgaFunction[] = ZK_W("LoadTgaImage");
constexpr ZkWChar kBgraName[] = ZK_W("ＢＧＲＡ");
constexpr ZkWChar kBgraFunction[] = ZK_W("LoadBgraRawImage");

int FailTga(const char* reason) {
  ImageLoad_LogFailure(kTgaName, reason, kTgaFunction);
  return -1;
}

int FailBgra(const char* reason) {
  ImageLoad_LogFailure(kBgraName, reason, kBgraFunction);
  return -1;
}

constexpr char kTgaSignature[18] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// The 2.0 footer: the last 26 bytes, ending in the signature, with no extension area.
bool HasFooter(StreamRef* stream) {
  uint8_t footer[26];
  if (stream->funcs.Seek(stream->data, -26, 2) != 0) return false;
  const int64_t at = stream->funcs.Tell(stream->data);
  if (at < 0 || ImageStream_BytesLeft(stream) != 26) return false;
  if (ImageStream_ReadExact(stream, footer, sizeof(footer)) != 0) return false;
  return std::memcmp(footer + 8, kTgaSignature, sizeof(kTgaSignature)) == 0 && ImageLE32(footer) == 0;
}

// Expands run-length packets of `unit`-byte values into `count` values at `out`, a value
// `v` being stored as map(v). A packet that would write more is cut short. 0, or -1 when
// the data ends first.
template <typename Store>
int DecodeTgaRle(const uint8_t* data, uint64_t size, int unit, uint64_t count, Store store) {
  uint64_t pos = 0, written = 0;
  while (written < count) {
    if (pos >= size) return -1;
    const uint8_t head = data[pos++];
    uint64_t n = uint64_t(head & 0x7F) + 1;
    if (n > count - written) n = count - written;
    if (head & 0x80) {
      if (size - pos < uint64_t(unit)) return -1;
      for (uint64_t i = 0; i < n; i++) store(written++, data + pos);
      pos += uint64_t(unit);
    } else {
      if ((size - pos) / uint64_t(unit) < n) return -1;
      for (uint64_t i = 0; i < n; i++, pos += uint64_t(unit)) store(written++, data + pos);
    }
  }
  return 0;
}

}  // namespace

int LoadTgaImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  const bool footer = HasFooter(stream);
  stream->funcs.Seek(stream->data, 0, 0);
  uint8_t h[18];
  if (ImageStream_ReadExact(stream, h, sizeof(h)) != 0) return -1;
  const int idLength = h[0], mapType = h[1], type = h[2];
  const int mapFirst = ImageLE16(h + 3), mapLength = ImageLE16(h + 5), mapEntryBits = h[7];
  const int originX = ImageLE16(h + 8), originY = ImageLE16(h + 10);
  const int width = ImageLE16(h + 12), height = ImageLE16(h + 14);
  const int pixelBits = h[16], descriptor = h[17];
  const bool mapped = type == 1 || type == 9;
  const int depth = mapped ? mapEntryBits : pixelBits;
  // Colour-mapped or true-colour, raw or RLE (grey images are not taken), at the origin,
  // 16, 24 or 32 bits deep: anything else is not taken as a TGA file.
  if ((type & ~0x0B) != 0 || type == 0 || type == 3 || type == 8 || type == 11) return -1;
  if (originX != 0 || originY != 0 || width > 0x8000 || height > 0x8000) return -1;
  if (depth != 16 && depth != 24 && depth != 32) return -1;

  if (width < 1 || height < 1) return FailTga("empty image");
  if (mapped && pixelBits != 8) return FailTga("colour-map indices other than 8 bits");
  if (mapped && (mapType == 0 || mapLength == 0)) return FailTga("colour-mapped image without a colour map");
  const int bpp = depth / 8;
  ColorFormat format;
  if (depth == 16) {
    BuildColorFormatFromMasks(&format, 16, 0x7C00u, 0x03E0u, 0x001Fu, 0, 0, 0, 0);
  } else {
    BuildColorFormatFromMasks(&format, depth, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, depth == 32 ? 0xFF000000u : 0,
                              0, 0, 0);
  }
  const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
  const uint64_t bytes = BaseImage_CheckedSize(int64_t(width) * bpp, height);
  if (bytes == 0) return FailTga("image too large");
  image->format = format;
  image->width = width;
  image->height = height;
  image->pitch = width * bpp;
  image->pixels = nullptr;
  if (headerOnly) return 0;

  if (ImageStream_Skip(stream, idLength) != 0) {
    std::memset(image, 0, sizeof(*image));
    return FailTga("truncated image ID");
  }
  // The colour map: every entry is read, those that land past entry 255 are dropped. A
  // true-colour file may carry one too; it is skipped.
  uint8_t table[256 * 4];
  std::memset(table, 0, sizeof(table));
  if (mapType != 0 && mapLength > 0) {
    const int entryBytes = (mapEntryBits + 7) / 8;
    if (mapped) {
      uint8_t entry[4];
      for (int i = 0; i < mapLength; i++) {
        if (ImageStream_ReadExact(stream, entry, uint64_t(entryBytes)) != 0) {
          std::memset(image, 0, sizeof(*image));
          return FailTga("truncated colour map");
        }
        if (mapFirst + i < 256) std::memcpy(table + (mapFirst + i) * bpp, entry, size_t(bpp));
      }
    } else if (ImageStream_Skip(stream, int64_t(mapLength) * entryBytes) != 0) {
      std::memset(image, 0, sizeof(*image));
      return FailTga("truncated colour map");
    }
  }

  // The data must be able to hold every pixel before anything is allocated for them: raw
  // data byte for byte, RLE data at least one packet (a header and a value) per 128 pixels.
  const bool rle = type == 9 || type == 10;
  const uint64_t unit = mapped ? 1 : uint64_t(bpp);
  uint64_t dataLeft = uint64_t(ImageStream_BytesLeft(stream));
  if (rle && footer) dataLeft = dataLeft >= 26 ? dataLeft - 26 : 0;
  const uint64_t least = rle ? (pixelCount + 127) / 128 * (unit + 1) : pixelCount * unit;
  if (dataLeft < least) {
    std::memset(image, 0, sizeof(*image));
    return FailTga(rle ? "RLE data ends before the image" : "pixel data truncated");
  }
  uint8_t* pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
  if (!pixels) {
    std::memset(image, 0, sizeof(*image));
    return FailTga("out of memory");
  }
  const char* failure = nullptr;
  if (!rle && !mapped) {
    if (ImageStream_ReadExact(stream, pixels, bytes) != 0) failure = "pixel data truncated";
  } else {
    // Raw indices, or RLE data up to the footer (or the end of the file).
    uint64_t size = mapped && !rle ? pixelCount : uint64_t(ImageStream_BytesLeft(stream));
    if (rle && footer) size = size >= 26 ? size - 26 : 0;
    // Packets of one value each are the longest coding of the image.
    const uint64_t longest = pixelCount * (uint64_t(mapped ? 1 : bpp) + 1);
    if (rle && size > longest) size = longest;
    uint8_t* data = static_cast<uint8_t*>(ZK_ALLOC(size > 0 ? size_t(size) : 1));
    if (!data) {
      failure = "out of memory";
    } else if (ImageStream_ReadExact(stream, data, size) != 0) {
      failure = "pixel data truncated";
    } else {
      auto fromMap = [&](uint64_t i, const uint8_t* v) { std::memcpy(pixels + i * bpp, table + *v * bpp, size_t(bpp)); };
      auto asIs = [&](uint64_t i, const uint8_t* v) { std::memcpy(pixels + i * bpp, v, size_t(bpp)); };
      if (!rle) {
        for (uint64_t i = 0; i < pixelCount; i++) fromMap(i, data + i);
      } else if ((mapped ? DecodeTgaRle(data, size, 1, pixelCount, fromMap)
                         : DecodeTgaRle(data, size, bpp, pixelCount, asIs)) != 0) {
        failure = "RLE data ends before the image";
      }
    }
    if (data) MemFree(data);
  }
  if (failure) {
    MemFree(pixels);
    std::memset(image, 0, sizeof(*image));
    return FailTga(failure);
  }

  // Rows run bottom-up unless bit 5 says top-down; bit 4 says right to left.
  const bool flipRows = (descriptor & 0x20) == 0, flipColumns = (descriptor & 0x10) != 0;
  if (flipRows || flipColumns) {
    uint8_t* turned = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
    if (!turned) {
      MemFree(pixels);
      std::memset(image, 0, sizeof(*image));
      return FailTga("out of memory");
    }
    const size_t row = size_t(width) * size_t(bpp);
    for (int y = 0; y < height; y++) {
      const uint8_t* src = pixels + size_t(flipRows ? height - 1 - y : y) * row;
      uint8_t* dst = turned + size_t(y) * row;
      if (!flipColumns) {
        std::memcpy(dst, src, row);
        continue;
      }
      for (int x = 0; x < width; x++) std::memcpy(dst + size_t(x) * bpp, src + size_t(width - 1 - x) * bpp, size_t(bpp));
    }
    MemFree(pixels);
    pixels = turned;
  }
  image->pixels = pixels;
  return 0;
}

int LoadBgraRawImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  uint8_t h[16];
  if (ImageStream_ReadExact(stream, h, sizeof(h)) != 0) return -1;
  const uint32_t layout = ImageLE32(h + 4);
  if (std::memcmp(h, "BGRA", 4) != 0 || (layout != 0x08080808u && layout != 0x10101010u)) return -1;
  const int32_t width = int32_t(ImageLE32(h + 8)), height = int32_t(ImageLE32(h + 12));
  if (width <= 0 || height <= 0) return -1;
  const uint64_t bytes = BaseImage_CheckedSize(int64_t(width) * 4, height);
  if (bytes == 0) return FailBgra("image too large");

  ColorFormat format;
  SetARGB8ColorFormat(&format);
  uint8_t* pixels = nullptr;
  if (!headerOnly) {
    // The file must hold every pixel before anything is allocated for them.
    const uint64_t stored = layout == 0x08080808u ? bytes : bytes * 2;
    if (uint64_t(ImageStream_BytesLeft(stream)) < stored) return FailBgra("pixel data truncated");
    pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
    if (!pixels) return FailBgra("out of memory");
    if (layout == 0x08080808u) {
      if (ImageStream_ReadExact(stream, pixels, bytes) != 0) {
        MemFree(pixels);
        return FailBgra("pixel data truncated");
      }
    } else {
      // 16 bits per channel: the high byte of each little-endian channel.
      uint8_t* row = static_cast<uint8_t*>(ZK_ALLOC(size_t(width) * 8));
      if (!row) {
        MemFree(pixels);
        return FailBgra("out of memory");
      }
      for (int32_t y = 0; y < height; y++) {
        if (ImageStream_ReadExact(stream, row, uint64_t(width) * 8) != 0) {
          MemFree(row);
          MemFree(pixels);
          return FailBgra("pixel data truncated");
        }
        uint8_t* out = pixels + size_t(y) * size_t(width) * 4;
        for (size_t i = 0; i < size_t(width) * 4; i++) out[i] = row[2 * i + 1];
      }
      MemFree(row);
    }
  }
  image->format = format;
  image->width = width;
  image->height = height;
  image->pitch = width * 4;
  image->pixels = pixels;
  return 0;
}
