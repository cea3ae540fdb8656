// ZkGraphicsTexFormat: texture-format requests, their index, the colour formats kept per
// index, texture size lists and mip sizes. See ZkGraphicsTexFormat.h.
#include "ZkGraphicsTexFormat.h"

#include <cstring>

namespace {

uint8_t Byte(int v) { return static_cast<uint8_t>(v); }

// Rules 2 and 3: one or two channels. Indices are given as
// {16-bit float, 32-bit float, 8-bit integer, 16-bit integer} for plain and drawable.
int ChannelIndex(const TextureFormatRequest* r, int floatThreshold, int intThreshold, const int plain[4],
                 const int drawable[4]) {
  int bits = r->bitsPerChannel != 0 ? r->bitsPerChannel : r->colorBits;
  int slot;
  if (r->floatChannels) {
    slot = bits < floatThreshold ? 0 : 1;
  } else {
    slot = bits < intThreshold ? 2 : 3;
  }
  return r->drawable ? drawable[slot] : plain[slot];
}

// Rules 5 and 6: a float colour format; 16-bit or 32-bit float channels.
int FloatIndex(const TextureFormatRequest* r, int half, int full) {
  if (r->bitsPerChannel == 0) return r->colorBits < 128 ? half : full;
  return r->bitsPerChannel < 32 ? half : full;
}

struct TexColorTable {
  ColorFormat entry[TEX_FORMAT_COUNT];
};

void Masks(ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  BuildColorFormatFromMasks(f, depth, r, g, b, a, 0, 0, 0);
}

void Channels(ColorFormat* f, int count, int bits, int isFloat) {
  BuildColorFormatFromMasks(f, count * bits, 0, 0, 0, 0, count, bits, isFloat);
}

TexColorTable BuildTable() {
  TexColorTable t;
  std::memset(&t, 0, sizeof t);  // 0-5 and 23 stay zero
  ColorFormat* e = t.entry;
  Masks(&e[6], 16, 0xF800, 0x07E0, 0x001F, 0);
  Masks(&e[7], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
  Masks(&e[8], 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
  Masks(&e[9], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
  Masks(&e[10], 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
  e[11] = e[9];
  for (int kind = 1; kind <= 11; kind++) {
    e[11 + kind] = e[9];
    e[11 + kind].kind = Byte(kind);
    e[11 + kind].bitDepth = kind == 1 ? 4 : 8;
  }
  Channels(&e[24], 4, 16, 0);
  Channels(&e[25], 4, 16, 1);
  Channels(&e[26], 4, 32, 1);
  for (int c = 1; c <= 2; c++) {
    ColorFormat* base = &e[c == 1 ? 27 : 31];
    Channels(&base[0], c, 8, 0);
    Channels(&base[1], c, 16, 0);
    Channels(&base[2], c, 16, 1);
    Channels(&base[3], c, 32, 1);
  }
  e[35] = e[6];
  e[36] = e[7];
  e[37] = e[9];
  for (int i = 0; i < 11; i++) e[38 + i] = e[24 + i];
  return t;
}

}  // namespace

int SelectTexFormatIndex(const TextureFormatRequest* r) {
  if (r->blockKind >= 1 && r->blockKind <= 11) return 11 + r->blockKind;

  if (r->channelCount == 1) {
    static const int plain[4] = {29, 30, 27, 28}, drawable[4] = {43, 44, 41, 42};
    return ChannelIndex(r, 32, 16, plain, drawable);
  }
  if (r->channelCount == 2) {
    static const int plain[4] = {33, 34, 31, 32}, drawable[4] = {47, 48, 45, 46};
    // Without bits per channel the colour bits count both channels.
    if (r->bitsPerChannel == 0) return ChannelIndex(r, 64, 32, plain, drawable);
    return ChannelIndex(r, 32, 16, plain, drawable);
  }

  if (r->colorBits == 4) return r->alpha ? 2 : r->alphaTest ? 4 : 0;
  if (r->colorBits == 8) return r->alpha ? 3 : r->alphaTest ? 5 : 1;

  const bool bits16 = r->colorBits == 16;
  if (!r->drawable) {
    if (r->floatChannels) return FloatIndex(r, 25, 26);
    if (r->bitsPerChannel >= 9) return 24;
    if (r->alpha) return bits16 ? 8 : 9;
    if (r->alphaTest) return bits16 ? 10 : 11;
    return bits16 ? 6 : 7;
  }
  if (r->floatChannels) return FloatIndex(r, 39, 40);
  if (r->bitsPerChannel >= 9) return 38;
  if (r->alpha == 1 || r->alphaTest == 1) return 37;
  return bits16 ? 35 : 36;
}

int BuildTextureFormatRequest(TextureFormatRequest* request, const GraphSetupParams* params, int width, int height,
                              int alpha, int palette, int paletteBits, int blockKind, int mips,
                              const TexFormatDeviceInfo* device) {
  TextureFormatRequest& r = *request;
  std::memset(&r, 0, sizeof r);
  r.texture = device->devicePresent ? 1 : 0;
  r.managedTexture = Byte(params->managedTexture);
  r.cubeMap = Byte(params->cubeMap);
  r.requestFlag1 = Byte(params->requestFlag1);
  r.requestFlag2 = Byte(params->requestFlag2);
  r.blockKind = Byte(blockKind);

  int mipCount = mips;
  if (mips == -1) {
    if (params->mipSetting == -1) {
      mipCount = 1;
      for (int w = width, h = height; w > 1 || h > 1; mipCount++) {
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
      }
    } else {
      mipCount = params->mipSetting == 0 ? 1 : params->mipSetting;
    }
  }
  // The count is one byte: a larger one means "as many as there can be".
  r.mipCount = Byte(mipCount < 0 ? 0 : mipCount > 255 ? 255 : mipCount);

  if (params->drawable) {
    r.drawable = 1;
    r.alpha = Byte(params->drawableAlpha);
    r.mipCount = 1;
    r.alphaTest = 0;
    r.blendImage = 0;
    r.managedTexture = 0;
  } else {
    r.drawable = 0;
    r.alpha = Byte(alpha);
    r.alphaTest = Byte(params->alphaTest);
    r.blendImage = Byte(params->blendImage);
  }

  const int colorBits = params->colorBits;
  if (r.texture) {
    r.colorBits = Byte(colorBits != 0 ? colorBits : alpha == 1 ? 32 : device->screenColorBits);
    r.channelCount = Byte(params->channelCount);
    r.bitsPerChannel = Byte(params->channelCount >= 1 ? params->bitsPerChannel : 0);
    r.floatChannels = Byte(params->floatChannels);
    r.softwareBody = 0;
    if (r.alpha) r.alphaTest = 0;
    if (r.blendImage) {
      r.colorBits = 32;
      r.alpha = 1;
      r.drawable = 0;
      r.alphaTest = 0;
    } else if (r.drawable) {
      r.mipCount = Byte(params->drawableMipCount < 1 ? 1 : params->drawableMipCount > 255 ? 255 : params->drawableMipCount);
      r.channelCount = Byte(params->drawableChannelCount);
      r.bitsPerChannel = Byte(params->bitsPerChannel);
      r.floatChannels = Byte(params->drawableFloat);
      r.multisampleCount = Byte(params->multisampleCount);
      r.multisampleQuality = Byte(params->multisampleQuality);
    } else if (palette) {
      r.colorBits = paletteBits == 4 ? 4 : 8;
    }
  } else {
    r.blockKind = 0;
    r.colorBits = Byte(colorBits != 0 ? colorBits : device->screenColorBits);
    r.palette = Byte(palette);
    r.drawable = r.blendImage == 0 ? 1 : 0;
    r.channelCount = 0;
    r.bitsPerChannel = 0;
    r.alphaTest = 0;
    r.floatChannels = 0;
    r.softwareBody = 1;
    r.managedTexture = 0;
    r.cubeMap = 0;
    r.mipCount = 0;
    r.multisampleCount = 0;
    r.multisampleQuality = 0;
  }
  return 0;
}

const ColorFormat* BuildTexColorData(int index) {
  // Built on the first call; the initialisation of a function-local static is
  // thread-safe, so a loading thread may be the first caller.
  static const TexColorTable table = BuildTable();
  if (index < 0 || index >= TEX_FORMAT_COUNT) return nullptr;
  return &table.entry[index];
}

const ColorFormat* GetTexColorDataFor(int alpha, int alphaTest, int bits32, int drawable) {
  TextureFormatRequest r;
  std::memset(&r, 0, sizeof r);
  r.alpha = Byte(alpha);
  r.alphaTest = Byte(alphaTest);
  r.drawable = Byte(drawable);
  r.colorBits = bits32 ? 32 : 16;
  return BuildTexColorData(SelectTexFormatIndex(&r));
}

int SplitTextureSizes(int size, uint16_t* sizes, int noTiling, int pow2, int maxSize, int blockAligned,
                      const TexFormatDeviceInfo* device) {
  const int minSize = blockAligned ? 4 : 1;
  int m = maxSize != 0 ? maxSize : device->maxTextureSize;
  // A maximum below the minimum (no device yet, a bad setting) would never shrink the
  // remainder; one above 32768 would not fit the 16-bit list.
  if (m < minSize) m = minSize;
  if (m > 32768) m = 32768;
  int s = size;
  auto single = [sizes](int v) {
    if (sizes != nullptr) sizes[0] = static_cast<uint16_t>(v);
    return 1;
  };

  const bool exactAllowed = !pow2 && (!device->pow2Only || device->nonPow2Conditional);
  if (exactAllowed && s <= m) return single(blockAligned ? (s + 3) / 4 * 4 : s);
  if (s <= minSize) return single(minSize);

  int p = m;  // the largest m / 2^k not above s
  while (p > minSize && p > s) p /= 2;

  if ((noTiling || (maxSize == 0 && s <= device->screenWidth)) && 2 * p <= m) return single(p < s ? 2 * p : p);

  // Tiles: the largest fitting size first, then ever smaller ones; a remainder of more
  // than three quarters of the current size takes one tile of twice that size. The last
  // entry is held back until the end, so a list sized by a counting call is never
  // written past its final count.
  int count = 0, prev = 0, last = 0;
  for (;;) {
    if (count > 0) {
      if (sizes != nullptr) sizes[count - 1] = static_cast<uint16_t>(last);
      prev = last;
    }
    last = p;
    count++;
    s -= p;
    if (s < 1) break;
    if (s > 3 * p / 4 && p < m) {
      last = 2 * p;
      break;
    }
    while (s < p && p > minSize) p /= 2;
  }

  // Two equal smallest tiles become one of twice the size where that fits.
  if (count >= 2 && prev == last && 2 * last <= m) {
    count--;
    last *= 2;
  }
  if (sizes != nullptr) sizes[count - 1] = static_cast<uint16_t>(last);
  return count;
}

int CalcMipLevelSize(int width, int height, int level, int* outWidth, int* outHeight) {
  for (int i = 0; i < level && (width != 0 || height != 0); i++) {
    width /= 2;
    height /= 2;
  }
  if (outWidth != nullptr) *outWidth = width < 1 ? 1 : width;
  if (outHeight != nullptr) *outHeight = height < 1 ? 1 : height;
  return 0;
}
