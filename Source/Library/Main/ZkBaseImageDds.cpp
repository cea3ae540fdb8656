// ZkBaseImageDds: the DDS loader of the loader table. Block-compressed data (DXT1-DXT5, and
// BC7 through the DX10 header) stays compressed for the back ends to upload; uncompressed
// data keeps the layout that a Direct3D 9 format number or the header's channel masks
// describe. Mipmap chains and cube maps (six faces, each with all its levels) are read whole.
// Depends on ZkBaseImageLoaderSupport, ZkMemory. Pure.
//
// A DDS file is outside input: the level count is held to what the size allows, a header
// pitch below a row's bytes is refused, 8-bit mask formats get a palette made from their
// masks, and every size is checked in 64 bits against the image cap. A file that starts
// with "DDS" but cannot be loaded gives -1 and one log line.
#include <cstring>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImageDds.cpp"

namespace {

constexpr ZkWChar kFormatName[] = ZK_W("ＤＤＳ");
constexpr ZkWChar kFunctionName[] = ZK_W("LoadDdsImage");

int Fail(const char* reason) {
  ImageLoad_LogFailure(kFormatName, reason, kFunctionName);
  return -1;
}

// Direct3D 9 format numbers accepted as a FourCC: channel masks, or per-channel layouts.
struct DdsFormatRow {
  int32_t number;
  uint8_t bits;
  uint32_t r, g, b, a;
  uint8_t channels, bitsPerChannel, floatFlag;
};
constexpr DdsFormatRow DdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},                 // R8G8B8
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},        // A8R8G8B8
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},                 // X8R8G8B8
    {23, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},                 // R5G6B5
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},                 // X1R5G5B5
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},            // A1R5G5B5
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},            // A4R4G4B4
    {27, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},                        // R3G3B2
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},                  // A8R3G3B2
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},                 // X4R4G4B4
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},    // A2B10G10R10
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},        // A8B8G8R8
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},                 // X8B8G8R8
    {34, 32, 0, 0, 0, 0, 2, 16, 0},                               // G16R16
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},    // A2R10G10B10
    {36, 64, 0, 0, 0, 0, 4, 16, 0},                               // A16B16G16R16
    {81, 16, 0, 0, 0, 0, 1, 16, 0},                               // L16
    {111, 16, 0, 0, 0, 0, 1, 16, 1},                              // R16F
    {112, 32, 0, 0, 0, 0, 2, 16, 1},                              // G16R16F
    {113, 64, 0, 0, 0, 0, 4, 16, 1},                              // A16B16G16R16F
    {114, 32, 0, 0, 0, 0, 1, 32, 1},                              // R32F
    {115, 64, 0, 0, 0, 0, 2, 32, 1},                              // G32R32F
    {116, 128, 0, 0, 0, 0, 4, 32, 1},                             // A32B32G32R32F
    {-1, 0, 0, 0, 0, 0, 0, 0, 0},
};

constexpr uint32_t kHeaderPitch = 0x8, kHeaderMipCount = 0x20000;
constexpr uint32_t kPixelFourCC = 0x4, kPixelRgb = 0x40;
constexpr uint32_t kCapsComplexMipmap = 0x400008, kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00;
constexpr uint32_t kDxgiBc7 = 98, kDxgiBc7Srgb = 99;

uint32_t FourCC(const char* s) { return ImageLE32(reinterpret_cast<const uint8_t*>(s)); }

// A mask format of 8, 16, 24 or 32 bits. An 8-bit one is a palette format whose entries are
// the colours its masks give each byte.
bool MaskFormat(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a, ColorFormat* format) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  BuildColorFormatFromMasks(format, bits, r, g, b, a, 0, 0, 0);
  if (bits != 8) return true;
  ColorFormat masks = *format;
  SetPalette8ColorFormat(format);
  if (masks.aWidth) {
    format->aMask = 0xFF000000u;
    format->aWidth = 8;
    format->aShift = 24;
  }
  for (int i = 0; i < 256; i++) {
    int c[4] = {0, 0, 0, 0};
    SplitColorCodeForFormat(&masks, uint32_t(i), &c[0], &c[1], &c[2], &c[3]);
    format->palette[i] = PaletteEntry{uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), uint8_t(masks.aWidth ? c[3] : 0)};
  }
  return true;
}

int64_t Level(int64_t size, int level) {
  const int64_t s = size >> level;
  return s < 1 ? 1 : s;
}

}  // namespace

int LoadDdsImage(StreamRef* stream, BaseImage* image, int headerOnly) {
  uint8_t magic[4];
  if (ImageStream_ReadExact(stream, magic, 4) != 0 || std::memcmp(magic, "DDS", 3) != 0) return -1;
  uint8_t h[124];
  if (ImageStream_ReadExact(stream, h, 4) != 0) return Fail("truncated header");
  if (ImageLE32(h) != 124) return Fail("header size other than 124");
  if (ImageStream_ReadExact(stream, h + 4, 120) != 0) return Fail("truncated header");
  const uint32_t flags = ImageLE32(h + 4), height = ImageLE32(h + 8), width = ImageLE32(h + 12);
  const uint32_t headerPitch = ImageLE32(h + 16), headerMips = ImageLE32(h + 24);
  const uint32_t pixelFlags = ImageLE32(h + 76), fourCC = ImageLE32(h + 80), bitCount = ImageLE32(h + 84);
  const uint32_t masks[4] = {ImageLE32(h + 88), ImageLE32(h + 92), ImageLE32(h + 96), ImageLE32(h + 100)};
  const uint32_t caps = ImageLE32(h + 104), caps2 = ImageLE32(h + 108);

  // The pixel format.
  ColorFormat format;
  std::memset(&format, 0, sizeof(format));
  int kind = kColorKindPlain;
  const DdsFormatRow* row = nullptr;
  if (pixelFlags == kPixelFourCC) {
    for (const DdsFormatRow* r = DdsFormatTable; r->number >= 0; r++) {
      if (uint32_t(r->number) == fourCC) row = r;
    }
  }
  if (row) {
    if (row->channels) {
      BuildColorFormatFromMasks(&format, 0, 0, 0, 0, 0, row->channels, row->bitsPerChannel, row->floatFlag);
    } else {
      MaskFormat(row->bits, row->r, row->g, row->b, row->a, &format);
    }
  } else {
    if (pixelFlags & kPixelFourCC) {
      if (fourCC == FourCC("DX10")) {
        uint8_t dx10[20];
        if (ImageStream_ReadExact(stream, dx10, sizeof(dx10)) != 0) return Fail("truncated DX10 header");
        const uint32_t dxgi = ImageLE32(dx10);
        if (dxgi != kDxgiBc7 && dxgi != kDxgiBc7Srgb) return Fail("unsupported DXGI format");
        kind = dxgi == kDxgiBc7 ? kColorKindBC7 : kColorKindBC7SRGB;
      } else {
        static const char* const kDxt[5] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
        for (int i = 0; i < 5; i++) {
          if (fourCC == FourCC(kDxt[i])) kind = kColorKindDXT1 + i;
        }
      }
    }
    if (kind == kColorKindPlain) {
      if (!(pixelFlags & kPixelRgb)) return Fail("unsupported pixel format");
      if (!MaskFormat(int(bitCount), masks[0], masks[1], masks[2], masks[3], &format)) {
        return Fail("unsupported bit count");
      }
    }
  }
  if (kind != kColorKindPlain) {
    SetARGB8ColorFormat(&format);
    format.kind = uint8_t(kind);
    format.bitDepth = kind == kColorKindDXT1 ? 4 : 8;
  }
  const int bpp = format.bytesPerPixel;
  if (kind == kColorKindPlain && bpp < 1) return Fail("unsupported pixel format");

  // Size, levels (at most those down to 1 x 1) and faces.
  if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return Fail("bad image size");
  int levels = 1;
  if ((flags & kHeaderMipCount) && (caps & kCapsComplexMipmap) == kCapsComplexMipmap && headerMips > 1) {
    int most = 1;
    while ((uint64_t(width > height ? width : height) >> most) > 0) most++;
    levels = headerMips < uint32_t(most) ? int(headerMips) : most;
  }
  const int faces = (caps2 & kCaps2Cube) && (caps2 & kCaps2AllFaces) == kCaps2AllFaces ? 6 : 1;

  // The bytes of each level of one face.
  int64_t pitch = 0;
  uint64_t levelBytes[32];
  uint64_t faceBytes = 0;
  for (int i = 0; i < levels; i++) {
    const int64_t w = Level(width, i), hl = Level(height, i);
    uint64_t bytes;
    if (kind != kColorKindPlain) {
      bytes = uint64_t((w + 3) / 4) * uint64_t((hl + 3) / 4) * (kind == kColorKindDXT1 ? 8 : 16);
    } else {
      int64_t rowBytes = w * bpp;
      if (i == 0) {
        // A single level may have padded rows; a level chain is packed.
        pitch = (flags & kHeaderPitch) && levels == 1 ? int64_t(headerPitch) : rowBytes;
        if (pitch < rowBytes) return Fail("pitch shorter than a row");
        rowBytes = pitch;
      }
      bytes = BaseImage_CheckedSize(rowBytes, hl);
    }
    if (bytes == 0 || bytes > kBaseImageMaxBytes) return Fail("image too large");
    levelBytes[i] = bytes;
    faceBytes += bytes;
  }
  const uint64_t total = faceBytes * uint64_t(faces);
  if (total > kBaseImageMaxBytes || pitch > 0x7FFFFFFF) return Fail("image too large");

  image->format = format;
  image->width = int32_t(width);
  image->height = int32_t(height);
  image->pitch = int32_t(pitch);
  image->pixels = nullptr;
  image->mipCount = levels > 1 ? levels : 0;
  image->cubeFlag = faces == 6 ? 6 : 0;
  if (headerOnly) return 0;

  // The file must hold the data (a single face's chain at least its first level) before
  // anything is allocated for it.
  const bool partialChain = faces == 1 && levels > 1 && kind == kColorKindPlain;
  if (uint64_t(ImageStream_BytesLeft(stream)) < (partialChain ? levelBytes[0] : total)) {
    std::memset(image, 0, sizeof(*image));
    return Fail("pixel data truncated");
  }
  uint8_t* pixels = static_cast<uint8_t*>(ZK_ALLOC(size_t(total)));
  if (!pixels) {
    std::memset(image, 0, sizeof(*image));
    return Fail("out of memory");
  }
  // The file holds face after face, each with its levels from the largest: the buffer's own
  // layout. A single face's chain that ends early keeps the levels read whole.
  if (partialChain) {
    uint64_t at = 0;
    int read = 0;
    for (; read < levels; read++) {
      if (ImageStream_ReadExact(stream, pixels + at, levelBytes[read]) != 0) break;
      at += levelBytes[read];
    }
    if (read == 0) {
      MemFree(pixels);
      std::memset(image, 0, sizeof(*image));
      return Fail("pixel data truncated");
    }
    image->mipCount = read > 1 ? read : 0;
  } else if (ImageStream_ReadExact(stream, pixels, total) != 0) {
    MemFree(pixels);
    std::memset(image, 0, sizeof(*image));
    return Fail("pixel data truncated");
  }
  image->pixels = pixels;
  return 0;
}
