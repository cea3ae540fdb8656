// Texture-format requests and their index, the colour formats kept per index, texture
// size lists and mip sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkGraphicsTexFormat.h"

namespace {

// Table-driven tests that follow a texture from its setup parameters to a request, from the
// request to a format index, and from the index to a colour format, with tile splitting and mip
// sizes tested beside them. Request zero-fills the whole record before it sets the listed fields,
// so a row names only what matters and an expected record can be compared byte by byte. Plain and
// kDevice are the baseline that each request row then alters. Rows carry a label that is printed
// when a check fails.
TextureFormatRequest Request(std::initializer_list<std::pair<uint8_t TextureFormatRequest::*, int>> fields) {
  TextureFormatRequest r;
  std::memset(&r, 0, sizeof r);
  for (const auto& f : fields) r.*(f.first) = static_cast<uint8_t>(f.second);
  return r;
}

using R = TextureFormatRequest;

TEST(ZkGraphicsTexFormat, SelectTexFormatIndex) {
  struct Case {
    const char* name;
    TextureFormatRequest request;
    int index;
  };
  // With bits 0, the colour depth is shared among the channels: 2 channels with colour 32 mean 16
  // bits each, so the float row expects 33, the same as the row that asks for 16 bits outright.
  // Drawable one- and two-channel formats lie 14 above the plain ones, as with 28 and 42. Block
  // kind k gives 11 + k, so kind 6 is 17 whatever the other fields say.
  const Case cases[] = {
      {"2 channels, float, bits 0, colour 32", Request({{&R::channelCount, 2}, {&R::floatChannels, 1}, {&R::colorBits, 32}}), 33},
      {"2 channels, float, bits 0, colour 64", Request({{&R::channelCount, 2}, {&R::floatChannels, 1}, {&R::colorBits, 64}}), 34},
      {"2 channels, integer, bits 0, colour 16", Request({{&R::channelCount, 2}, {&R::colorBits, 16}}), 31},
      {"2 channels, integer, bits 0, colour 32", Request({{&R::channelCount, 2}, {&R::colorBits, 32}}), 32},
      {"2 channels, float, 16 bits each", Request({{&R::channelCount, 2}, {&R::floatChannels, 1}, {&R::bitsPerChannel, 16}}), 33},
      {"2 channels, drawable, 32-bit float", Request({{&R::channelCount, 2}, {&R::drawable, 1}, {&R::floatChannels, 1}, {&R::bitsPerChannel, 32}}), 48},
      {"2 channels, drawable, 8-bit", Request({{&R::channelCount, 2}, {&R::drawable, 1}, {&R::bitsPerChannel, 8}}), 45},
      {"1 channel, 8-bit", Request({{&R::channelCount, 1}, {&R::bitsPerChannel, 8}}), 27},
      {"1 channel, bits 0 takes colour 16", Request({{&R::channelCount, 1}, {&R::colorBits, 16}}), 28},
      {"1 channel, 16-bit float", Request({{&R::channelCount, 1}, {&R::floatChannels, 1}, {&R::bitsPerChannel, 16}}), 29},
      {"1 channel, 32-bit float", Request({{&R::channelCount, 1}, {&R::floatChannels, 1}, {&R::bitsPerChannel, 32}}), 30},
      {"1 channel, drawable, 16-bit", Request({{&R::channelCount, 1}, {&R::drawable, 1}, {&R::bitsPerChannel, 16}}), 42},
      {"plain 24-bit", Request({{&R::colorBits, 24}}), 7},
      {"16-bit with alpha", Request({{&R::colorBits, 16}, {&R::alpha, 1}}), 8},
      {"32-bit with alpha", Request({{&R::colorBits, 32}, {&R::alpha, 1}}), 9},
      {"16-bit alpha test", Request({{&R::colorBits, 16}, {&R::alphaTest, 1}}), 10},
      {"32-bit alpha test", Request({{&R::colorBits, 32}, {&R::alphaTest, 1}}), 11},
      {"alpha flag 2 counts when not drawable", Request({{&R::colorBits, 32}, {&R::alpha, 2}}), 9},
      {"plain 16-bit", Request({{&R::colorBits, 16}}), 6},
      {"4-bit palette", Request({{&R::colorBits, 4}}), 0},
      {"8-bit palette with alpha", Request({{&R::colorBits, 8}, {&R::alpha, 1}}), 3},
      {"4-bit palette with alpha test", Request({{&R::colorBits, 4}, {&R::alphaTest, 1}}), 4},
      {"block kind 6, other fields ignored",
       Request({{&R::blockKind, 6}, {&R::channelCount, 2}, {&R::drawable, 1}, {&R::colorBits, 4}}), 17},
      {"block kind 1", Request({{&R::blockKind, 1}}), 12},
      {"block kind 11", Request({{&R::blockKind, 11}}), 22},
      {"float, bits 0, colour 64", Request({{&R::floatChannels, 1}, {&R::colorBits, 64}}), 25},
      {"float, bits 0, colour 128", Request({{&R::floatChannels, 1}, {&R::colorBits, 128}}), 26},
      {"float, 32 bits per channel", Request({{&R::floatChannels, 1}, {&R::bitsPerChannel, 32}, {&R::colorBits, 32}}), 26},
      {"16 bits per channel integer", Request({{&R::bitsPerChannel, 16}, {&R::colorBits, 32}}), 24},
      {"drawable 16-bit", Request({{&R::drawable, 1}, {&R::colorBits, 16}}), 35},
      {"drawable 32-bit", Request({{&R::drawable, 1}, {&R::colorBits, 32}}), 36},
      {"drawable alpha", Request({{&R::drawable, 1}, {&R::colorBits, 16}, {&R::alpha, 1}}), 37},
      {"drawable alpha test", Request({{&R::drawable, 1}, {&R::colorBits, 32}, {&R::alphaTest, 1}}), 37},
      {"drawable: alpha 2 is not 1", Request({{&R::drawable, 1}, {&R::colorBits, 32}, {&R::alpha, 2}}), 36},
      {"drawable float, bits 0, colour 64", Request({{&R::drawable, 1}, {&R::floatChannels, 1}, {&R::colorBits, 64}}), 39},
      {"drawable float, 32 bits per channel", Request({{&R::drawable, 1}, {&R::floatChannels, 1}, {&R::bitsPerChannel, 32}}), 40},
      {"drawable 16 bits per channel", Request({{&R::drawable, 1}, {&R::bitsPerChannel, 16}, {&R::colorBits, 32}}), 38},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectTexFormatIndex(&c.request), c.index) << c.name;
}

// The 16 is the screen depth that texture rows without alpha expect as their colorBits; the
// request test overwrites only devicePresent in its copy.
const TexFormatDeviceInfo kDevice = {1, 16, 4096, 0, 0, 640};

GraphSetupParams Plain() {
  GraphSetupParams p;
  std::memset(&p, 0, sizeof p);
  p.transColor = 0xFF00FF;
  p.managedTexture = 1;
  // A setting of 1 means a single level. One row changes it to -1 for the full chain: 5 x 3, 2 x 1
  // and 1 x 1 make the expected 3 levels.
  p.mipSetting = 1;
  p.requestFlag1 = p.requestFlag2 = 1;
  return p;
}

TEST(ZkGraphicsTexFormat, BuildTextureFormatRequest) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the rows cannot capture anything.
    void (*setup)(GraphSetupParams*);
    // A mips value of -1 leaves the count to the mip setting, while the row that passes 4 expects
    // exactly 4. The kind column becomes blockKind.
    int width, height, alpha, palette, paletteBits, kind, mips;
    int devicePresent;
    TextureFormatRequest expected;
  };
  const Case cases[] = {
      {"texture, no alpha: screen bits", [](GraphSetupParams*) {}, 64, 32, 0, 0, 0, 0, -1, 1,
       Request({{&R::texture, 1}, {&R::managedTexture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 1},
                {&R::colorBits, 16}})},
      {"texture with alpha: 32 bits, alpha test dropped", [](GraphSetupParams* p) { p->alphaTest = 1; }, 64, 32, 1, 0, 0,
       0, -1, 1,
       Request({{&R::texture, 1}, {&R::managedTexture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 1},
                {&R::alpha, 1}, {&R::colorBits, 32}})},
      {"full mip chain of 5 x 3", [](GraphSetupParams* p) { p->mipSetting = -1; }, 5, 3, 0, 0, 0, 0, -1, 1,
       Request({{&R::texture, 1}, {&R::managedTexture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 3},
                {&R::colorBits, 16}})},
      {"mip setting 0 is 1; explicit count wins", [](GraphSetupParams* p) { p->mipSetting = 0; }, 64, 64, 0, 0, 0, 5, 4, 1,
       Request({{&R::texture, 1}, {&R::managedTexture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 4},
                {&R::blockKind, 5}, {&R::colorBits, 16}})},
      {"4-bit palette", [](GraphSetupParams*) {}, 8, 8, 0, 1, 4, 0, -1, 1,
       Request({{&R::texture, 1}, {&R::managedTexture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 1},
                {&R::colorBits, 4}})},
      {"blend image: 32-bit alpha",
       [](GraphSetupParams* p) {
         // The blend image overrides both the 8-bit palette of this row and the alpha test: the
         // request expects 32 bits with alpha and no alphaTest.
         p->blendImage = 1;
         p->alphaTest = 1;
       },
       8, 8, 0, 1, 8, 0, -1, 1,
       Request({{&R::texture, 1}, {&R::managedTexture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 1},
                {&R::colorBits, 32}, {&R::alpha, 1}, {&R::blendImage, 1}})},
      {"render target",
       [](GraphSetupParams* p) {
         // The alpha argument of this row is 0, so the expected alpha comes from drawableAlpha.
         // The managedTexture flag from the baseline is expected to vanish for a drawable.
         p->drawable = 1;
         p->drawableAlpha = 1;
         p->colorBits = 32;
         // Even with 0 here, the request must end up with one level.
         p->drawableMipCount = 0;
         p->drawableChannelCount = 2;
         p->bitsPerChannel = 16;
         p->drawableFloat = 1;
         p->multisampleCount = 4;
         p->multisampleQuality = 2;
         // Set only to show that a drawable ignores them: neither alphaTest nor blendImage appears
         // in the expected request.
         p->alphaTest = 1;
         p->blendImage = 1;
       },
       640, 480, 0, 0, 0, 0, -1, 1,
       Request({{&R::texture, 1}, {&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::mipCount, 1}, {&R::drawable, 1},
                {&R::alpha, 1}, {&R::colorBits, 32}, {&R::channelCount, 2}, {&R::bitsPerChannel, 16},
                {&R::floatChannels, 1}, {&R::multisampleCount, 4}, {&R::multisampleQuality, 2}})},
      {"software body",
       [](GraphSetupParams* p) {
         // None of these four settings may reach the request, nor may the block kind 3 and the 5
         // mips of the row. The palette is kept as a flag, and the depth stays at 16 despite the
         // alpha.
         p->alphaTest = 1;
         p->channelCount = 1;
         p->bitsPerChannel = 16;
         p->cubeMap = 1;
       },
       64, 32, 1, 1, 8, 3, 5, 0,
       Request({{&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::alpha, 1}, {&R::colorBits, 16}, {&R::palette, 1},
                {&R::drawable, 1}, {&R::softwareBody, 1}})},
      {"software blend image is not drawable", [](GraphSetupParams* p) { p->blendImage = 1; }, 64, 32, 0, 0, 0, 0, -1, 0,
       Request({{&R::requestFlag1, 1}, {&R::requestFlag2, 1}, {&R::colorBits, 16}, {&R::blendImage, 1},
                {&R::softwareBody, 1}})},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh baseline, so what one setup changes cannot leak into the next
    // row.
    GraphSetupParams p = Plain();
    c.setup(&p);
    TexFormatDeviceInfo device = kDevice;
    device.devicePresent = c.devicePresent;
    TextureFormatRequest r;
    // Filled with a non-zero pattern so that a field the builder forgets to write shows up as 0xCD
    // instead of passing as a zero.
    std::memset(&r, 0xCD, sizeof r);
    EXPECT_EQ(BuildTextureFormatRequest(&r, &p, c.width, c.height, c.alpha, c.palette, c.paletteBits, c.kind, c.mips,
                                        &device),
              0);
    for (size_t i = 0; i < sizeof r; i++) {
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r)[i], reinterpret_cast<const uint8_t*>(&c.expected)[i])
          << c.name << ", field " << i;
    }
  }
}

TEST(ZkGraphicsTexFormat, SplitTextureSizes) {
  struct Case {
    const char* name;
    // A maxSize of 0 leaves the limit to the device record.
    int size, noTiling, pow2, maxSize, blockAligned;
    TexFormatDeviceInfo device;
    std::vector<int> sizes;
  };
  // The two records differ in their maximum and in the fourth value, which makes the device demand
  // powers of two. One row below also sets the fifth value, and 300 is then accepted as it is.
  const TexFormatDeviceInfo any = {1, 16, 4096, 0, 0, 640};
  const TexFormatDeviceInfo pow2Device = {1, 16, 2048, 1, 0, 640};
  // With tiling and powers of two, 300 splits exactly into 256 + 32 + 8 + 4. Without tiling the
  // rest is rounded up instead: 5000 leaves 904 after 4096, which becomes 1024. For 13 with block
  // alignment, 8 leaves 5, which takes a 4 and another 4 for the last 1, and the equal pair merges
  // into 8. The screen width of 640 decides the last two rows: 600 stays one texture of 1024,
  // while 700 is tiled.
  const Case cases[] = {
      {"300, powers of two, max 4096, no tiling", 300, 1, 1, 4096, 0, any, {512}},
      {"5000, max 4096", 5000, 1, 0, 4096, 0, any, {4096, 1024}},
      {"1000, max 256, tiling", 1000, 0, 0, 256, 0, any, {256, 256, 256, 256}},
      {"300, max 256, powers of two", 300, 0, 1, 256, 0, any, {256, 32, 8, 4}},
      {"200, max 256, powers of two, no tiling", 200, 1, 1, 256, 0, any, {256}},
      {"two equal last tiles merge", 13, 0, 1, 256, 1, any, {8, 8}},
      {"exact size", 300, 0, 0, 0, 0, any, {300}},
      {"exact size, block-aligned", 6, 0, 0, 0, 1, any, {8}},
      {"small, block-aligned", 3, 0, 1, 0, 1, any, {4}},
      {"device needs powers of two", 300, 0, 0, 0, 0, pow2Device, {512}},
      {"device allows others with conditions", 300, 0, 0, 0, 0, {1, 16, 2048, 1, 1, 640}, {300}},
      {"within the screen width: one texture", 600, 0, 1, 0, 0, pow2Device, {1024}},
      {"wider than the screen: tiles", 700, 0, 1, 0, 0, pow2Device, {512, 128, 64}},
  };
  for (const auto& c : cases) {
    uint16_t list[64];
    // Every entry becomes 0xEEEE, a value that no row expects, so the entry just after the
    // returned count reveals a write too many.
    std::memset(list, 0xEE, sizeof list);
    int n = SplitTextureSizes(c.size, list, c.noTiling, c.pow2, c.maxSize, c.blockAligned, &c.device);
    // A count outside 1 to 63 yields an empty vector, so the comparison fails instead of reading
    // beyond the list.
    EXPECT_EQ(std::vector<int>(list, list + (n > 0 && n < 64 ? n : 0)), c.sizes) << c.name;
    EXPECT_EQ(SplitTextureSizes(c.size, nullptr, c.noTiling, c.pow2, c.maxSize, c.blockAligned, &c.device), n)
        << c.name << ": counting without a list";
    EXPECT_EQ(list[n], 0xEEEE) << c.name << ": written past the count";
  }
}

TEST(ZkGraphicsTexFormat, SplitTextureSizesWithoutADeviceMaximumEnds) {
  // No device yet (maximum 0): the walk must still end, with tiles of the minimum size.
  const TexFormatDeviceInfo none = {0, 16, 0, 0, 0, 640};
  // The minimum tile is 1 here, giving 100 tiles. With block alignment it is 4, giving 25, and the
  // negative maximum counts as no limit.
  EXPECT_EQ(SplitTextureSizes(100, nullptr, 0, 1, 0, 0, &none), 100);
  EXPECT_EQ(SplitTextureSizes(100, nullptr, 0, 1, -5, 1, &none), 25);
  std::vector<uint16_t> list(64);
  // A maximum above what the 16-bit list can hold is kept at 32768.
  const TexFormatDeviceInfo huge = {1, 16, 1 << 20, 1, 0, 640};
  // 40000 minus 32768 leaves 7232, which rounds up to 8192. The assertion stops the test before
  // entries that were not written are read.
  ASSERT_EQ(SplitTextureSizes(40000, list.data(), 1, 1, 0, 0, &huge), 2);
  EXPECT_EQ(list[0], 32768);
  EXPECT_EQ(list[1], 8192);
}

TEST(ZkGraphicsTexFormat, ColorData) {
  // 49 and -1 lie just outside the valid indices, 0 to 48, and must give null.
  EXPECT_EQ(BuildTexColorData(49), nullptr);
  EXPECT_EQ(BuildTexColorData(-1), nullptr);
  ColorFormat zero;
  std::memset(&zero, 0, sizeof zero);
  // These indices, the palette formats among them, have an entry, but every byte of it is zero;
  // that differs from the null of an invalid index.
  for (int i : {0, 1, 2, 3, 4, 5, 23}) {
    ASSERT_NE(BuildTexColorData(i), nullptr);
    EXPECT_EQ(std::memcmp(BuildTexColorData(i), &zero, sizeof zero), 0) << i;
  }
  struct Masks {
    int index, depth, bytes;
    uint32_t r, g, b, a;
  };
  // Index 7 is chosen for 24-bit requests but stores 4 bytes per pixel and has no alpha mask.
  // Indices 9 and 11 share their masks, whereas at 16 bits alpha gets 4 bits (8) and alpha test a
  // single bit (10).
  const Masks masks[] = {
      {6, 16, 2, 0xF800, 0x07E0, 0x001F, 0},
      {7, 32, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
      {8, 16, 2, 0x0F00, 0x00F0, 0x000F, 0xF000},
      {9, 32, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
      {10, 16, 2, 0x7C00, 0x03E0, 0x001F, 0x8000},
      {11, 32, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
  };
  for (const auto& m : masks) {
    const ColorFormat* f = BuildTexColorData(m.index);
    EXPECT_EQ(f->bitDepth, m.depth) << m.index;
    EXPECT_EQ(f->bytesPerPixel, m.bytes) << m.index;
    EXPECT_EQ(f->rMask, m.r) << m.index;
    EXPECT_EQ(f->gMask, m.g) << m.index;
    EXPECT_EQ(f->bMask, m.b) << m.index;
    EXPECT_EQ(f->aMask, m.a) << m.index;
    EXPECT_EQ(f->kind, 0) << m.index;
  }
  // Block kinds 1 to 11 occupy indices 12 to 22, the same offset of 11 that the index selection
  // uses.
  for (int kind = 1; kind <= 11; kind++) {
    const ColorFormat* f = BuildTexColorData(11 + kind);
    EXPECT_EQ(f->kind, kind);
    EXPECT_EQ(f->bitDepth, kind == 1 ? 4 : 8);
    EXPECT_EQ(f->aMask, 0xFF000000u);
  }
  struct Channels {
    int index, count, bits, isFloat;
  };
  const Channels channels[] = {{24, 4, 16, 0}, {25, 4, 16, 1}, {26, 4, 32, 1}, {27, 1, 8, 0},  {28, 1, 16, 0},
                               {29, 1, 16, 1}, {30, 1, 32, 1}, {31, 2, 8, 0},  {32, 2, 16, 0}, {34, 2, 32, 1}};
  for (const auto& c : channels) {
    const ColorFormat* f = BuildTexColorData(c.index);
    EXPECT_EQ(f->channelCount, c.count) << c.index;
    EXPECT_EQ(f->bitsPerChannel, c.bits) << c.index;
    EXPECT_EQ(f->floatFlag, c.isFloat) << c.index;
    // For example, index 26 has 4 channels of 32 bits, so 4 * 32 / 8 = 16 bytes.
    EXPECT_EQ(f->bytesPerPixel, c.count * c.bits / 8) << c.index;
  }
  // Drawable indices keep the formats of their plain twins.
  const int twins[][2] = {{35, 6}, {36, 7}, {37, 9}, {38, 24}, {40, 26}, {41, 27}, {44, 30}, {45, 31}, {48, 34}};
  // From 38 on, the pairs lie 14 apart, as with 38 and 24 or 48 and 34. The first three do not
  // follow that: 35, 36 and 37 share the formats of 6, 7 and 9.
  for (const auto& t : twins) {
    EXPECT_EQ(std::memcmp(BuildTexColorData(t[0]), BuildTexColorData(t[1]), sizeof(ColorFormat)), 0) << t[0];
  }
  // These compare pointers, not contents, so the lookup must return the very entry that the index
  // has and not an equal copy.
  EXPECT_EQ(GetTexColorDataFor(1, 0, 1, 0), BuildTexColorData(9));
  EXPECT_EQ(GetTexColorDataFor(0, 1, 0, 0), BuildTexColorData(10));
  EXPECT_EQ(GetTexColorDataFor(0, 0, 0, 1), BuildTexColorData(35));
  EXPECT_EQ(GetTexColorDataFor(1, 1, 0, 1), BuildTexColorData(37));
}

TEST(ZkGraphicsTexFormat, CalcMipLevelSize) {
  struct Case {
    int width, height, level, outWidth, outHeight;
  };
  // Each level halves the size, rounding down, and stops at 1: 1024 x 2 at level 4 gives 64 and,
  // for the 2, 1 instead of 0. Level 40 exceeds the width of an int, so a bare shift by the level
  // would be undefined there.
  const Case cases[] = {{5, 3, 2, 1, 1}, {640, 480, 3, 80, 60}, {640, 480, 0, 640, 480}, {1, 1, 20, 1, 1},
                        {1024, 2, 4, 64, 1}, {7, 9, 40, 1, 1}};
  for (const auto& c : cases) {
    // Starting from -1 makes an output that was never written fail the check.
    int w = -1, h = -1;
    EXPECT_EQ(CalcMipLevelSize(c.width, c.height, c.level, &w, &h), 0);
    EXPECT_EQ(w, c.outWidth) << c.width << "x" << c.height << " level " << c.level;
    EXPECT_EQ(h, c.outHeight) << c.width << "x" << c.height << " level " << c.level;
  }
  int w = 0;
  // Either size may be wanted alone: a null height pointer is accepted, and the width is still
  // written.
  EXPECT_EQ(CalcMipLevelSize(8, 8, 1, &w, nullptr), 0);
  EXPECT_EQ(w, 4);
}

}  // namespace
