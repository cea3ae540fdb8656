// ZkGraphicsTexFormat: the texture a Graph wants. Before a Graph's body is made the
// graphics core describes the wanted texture in a `TextureFormatRequest`, reduces it to a
// texture format index 0-48, lists the texture sizes that cover the image, and keeps a
// `ColorFormat` per index for the pixel conversions. The back ends map the index to a
// device format.
// Depends on ZkBaseImage (ColorFormat, BuildColorFormatFromMasks). Reads no global state:
// what it needs of the graphics core's state comes in a TexFormatDeviceInfo.
//
// Texture format indices:
//   0, 1 4/8-bit palette     2, 3 palette with alpha      4, 5 palette with alpha test
//   6 16-bit colour          7 32-bit colour              8 16-bit with alpha
//   9 32-bit with alpha      10 16-bit with alpha test    11 32-bit with alpha test
//   12-22 block kinds 1-11   23 not used
//   24-26 4 channels: 16-bit integer, 16-bit float, 32-bit float
//   27-30 1 channel: 8-bit, 16-bit integer, 16-bit float, 32-bit float
//   31-34 2 channels: as 27-30
//   35 drawable 16-bit       36 drawable 32-bit           37 drawable 32-bit with alpha
//   38-40 drawable as 24-26  41-44 drawable as 27-30      45-48 drawable as 31-34
// 49 and 50 are the back ends' own; software bodies use 51-54 instead.
#pragma once

#include <cstdint>

#include "ZkBaseImage.h"
#include "ZkGraphicsSetupParams.h"

constexpr int TEX_FORMAT_COUNT = 49;

struct TextureFormatRequest {
  uint8_t texture;             // 1: device textures; 0: a software image
  uint8_t cubeMap;             // six faces
  uint8_t alpha;               // an alpha channel
  uint8_t drawable;            // render target; for a software body: not a blend image
  uint8_t softwareBody;
  uint8_t managedTexture;      // the Direct3D 11 back end clears it when it makes the textures
  uint8_t requestFlag1;
  uint8_t requestFlag2;
  uint8_t blockKind;           // 0 none, 1-5 DXT1-DXT5, 6 BC7, 7 BC7 sRGB, 8-11 further kinds
  uint8_t mipCount;
  uint8_t alphaTest;
  uint8_t floatChannels;
  uint8_t colorBits;           // 4, 8, 16 or 32; for channel formats the width the rules use
  uint8_t channelCount;        // 0: a colour format
  uint8_t bitsPerChannel;      // 0: take colorBits
  uint8_t blendImage;
  uint8_t palette;             // software body
  uint8_t multisampleCount;    // 0 or 1: none
  uint8_t multisampleQuality;
};
static_assert(sizeof(TextureFormatRequest) == 19, "nineteen one-byte fields");

// What the format decisions read of the graphics core's state (`GraphicsState`).
struct TexFormatDeviceInfo {
  int32_t devicePresent;       // hardware drawing: a back end made its device
  int32_t screenColorBits;     // the screen's colour bits
  int32_t maxTextureSize;      // device caps: the largest texture side
  int32_t pow2Only;            // device caps: textures must be powers of two
  int32_t nonPow2Conditional;  // device caps: other sizes are allowed with conditions
  int32_t screenWidth;         // the configured main screen width
};

// The texture format index of a request (0-48); cannot fail.
int SelectTexFormatIndex(const TextureFormatRequest* request);
// Fills `request` from the creation options and the image's properties. `mips` -1
// takes the options' mip setting. Returns 0.
int BuildTextureFormatRequest(TextureFormatRequest* request, const GraphSetupParams* params, int width, int height,
                              int alpha, int palette, int paletteBits, int blockKind, int mips,
                              const TexFormatDeviceInfo* device);
// The ColorFormat kept for an index 0-48 (indices 0-5 and 23: all zero), or null
// outside that range. The table is built once, on the first call.
const ColorFormat* BuildTexColorData(int index);
// The ColorFormat of a plain colour texture with these flags and 32 or 16 bits.
const ColorFormat* GetTexColorDataFor(int alpha, int alphaTest, int bits32, int drawable);
// The number of textures that cover `size` pixels on one axis; their sizes go to `sizes`
// when it is not null (call once without a list to size it). `maxSize` 0 takes the
// device's. The maximum is kept within the minimum size (4 block-aligned, else 1) and
// 32768, so every size fits the list and the count stays bounded.
int SplitTextureSizes(int size, uint16_t* sizes, int noTiling, int pow2, int maxSize, int blockAligned,
                      const TexFormatDeviceInfo* device);
// Width and height of mip level `level`; either output may be null. Returns 0.
int CalcMipLevelSize(int width, int height, int level, int* outWidth, int* outHeight);
