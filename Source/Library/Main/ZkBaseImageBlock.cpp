// ZkBaseImageBlock: decoding of block-compressed images (DXT1-DXT5 and BC7, 4 x 4 pixel
// blocks) into ARGB8. The graphics core calls it when a back end cannot take the compressed
// texture, the image operations before they touch pixels, and the load steps before
// mirroring, premultiplying or the hand-over as a DIB.
// DXT colours and alphas use exact integer arithmetic (endpoints v x 255 / 31 and / 63,
// thirds and halves truncated); DXT2 and DXT4 hold premultiplied colour, which is undone.
// BC7 follows the format's fixed-point rules (endpoints widened by repeating their top bits,
// 6-bit interpolation weights); reserved mode bytes decode to transparent black.
// Depends on ZkBaseImage, ZkMemory. Pure.
#include <cstring>

#include "ZkBaseImage.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkBaseImageBlock.cpp"

namespace {

// One decoded block: 16 pixels, each B, G, R, A, row by row.
using BlockPixels = uint8_t[16][4];

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// ---------------------------------------------------------------- DXT

// The 8-byte colour block. With `threeColour` (DXT1) a block whose c0 <= c1 has the halfway
// colour and a transparent entry of the same colour.
void DecodeColourBlock(const uint8_t* block, bool threeColour, BlockPixels out) {
  const uint16_t c0 = Le16(block), c1 = Le16(block + 2);
  uint8_t p[4][4];
  auto expand = [](uint16_t c, uint8_t* e) {
    e[0] = uint8_t((c & 0x1F) * 255 / 31);
    e[1] = uint8_t((c >> 5 & 0x3F) * 255 / 63);
    e[2] = uint8_t((c >> 11) * 255 / 31);
    e[3] = 255;
  };
  expand(c0, p[0]);
  expand(c1, p[1]);
  if (threeColour && c0 <= c1) {
    for (int c = 0; c < 3; c++) p[2][c] = p[3][c] = uint8_t((p[0][c] + p[1][c]) / 2);
    p[2][3] = 255;
    p[3][3] = 0;
  } else {
    for (int c = 0; c < 3; c++) {
      p[2][c] = uint8_t((2 * p[0][c] + p[1][c]) / 3);
      p[3][c] = uint8_t((p[0][c] + 2 * p[1][c]) / 3);
    }
    p[2][3] = p[3][3] = 255;
  }
  const uint32_t indices = Le32(block + 4);
  for (int i = 0; i < 16; i++) std::memcpy(out[i], p[indices >> (2 * i) & 3], 4);
}

// DXT2 and DXT3: 4-bit alphas.
void DecodeExplicitAlpha(const uint8_t* block, BlockPixels out) {
  for (int i = 0; i < 16; i++) {
    const int v = block[i / 2] >> (4 * (i % 2)) & 0x0F;
    out[i][3] = uint8_t(v * 255 / 15);
  }
}

// DXT4 and DXT5: two alpha endpoints and 3-bit indices into eight alphas.
void DecodeInterpolatedAlpha(const uint8_t* block, BlockPixels out) {
  const int a0 = block[0], a1 = block[1];
  int table[8] = {a0, a1};
  if (a0 > a1) {
    for (int i = 2; i < 8; i++) table[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (int i = 2; i < 6; i++) table[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    table[6] = 0;
    table[7] = 255;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; i++) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; i++) out[i][3] = uint8_t(table[bits >> (3 * i) & 7]);
}

// Undoes premultiplied colour: DXT2 blanks fully transparent pixels, DXT4 leaves them.
void Unpremultiply(BlockPixels out, bool blankTransparent) {
  for (int i = 0; i < 16; i++) {
    const int a = out[i][3];
    for (int c = 0; c < 3; c++) {
      if (a == 0) {
        if (blankTransparent) out[i][c] = 0;
        continue;
      }
      const int v = out[i][c] * 255 / a;
      out[i][c] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

// ---------------------------------------------------------------- BC7

// Subset of each pixel for the 64 two-subset partitions (bit i = pixel i).
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Subset of each pixel for the 64 three-subset partitions (two bits per pixel, pixel i at
// bits 2i).
constexpr uint32_t kPartitions3[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254,
};

// The pixel whose index drops its top bit: subset 1 of the two-subset partitions, subsets 1
// and 2 of the three-subset ones (subset 0's is always pixel 0).
constexpr uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8,  2,  2,  8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};
constexpr uint8_t kAnchor3a[64] = {
    3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8,  6,  8,  5,  15, 15, 8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
constexpr uint8_t kAnchor3b[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

struct Bc7Mode {
  uint8_t subsets, partitionBits, rotationBits, selectorBits;
  uint8_t colourBits, alphaBits, endpointPBits, sharedPBits;
  uint8_t indexBits, index2Bits;
};
constexpr Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Reads the 128-bit block from its lowest bit up.
struct BitReader {
  uint64_t lo, hi;
  int pos = 0;
  explicit BitReader(const uint8_t* block) {
    lo = hi = 0;
    for (int i = 0; i < 8; i++) {
      lo |= uint64_t(block[i]) << (8 * i);
      hi |= uint64_t(block[8 + i]) << (8 * i);
    }
  }
  uint32_t Read(int count) {
    if (count == 0) return 0;
    uint64_t v;
    if (pos >= 64) {
      v = hi >> (pos - 64);
    } else if (pos + count <= 64) {
      v = lo >> pos;
    } else {
      v = lo >> pos | hi << (64 - pos);
    }
    pos += count;
    return uint32_t(v & ((uint64_t(1) << count) - 1));
  }
};

int Interpolate(int e0, int e1, int weight) { return ((64 - weight) * e0 + weight * e1 + 32) >> 6; }

const uint8_t* WeightsFor(int bits) { return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4; }

void DecodeBc7Block(const uint8_t* block, BlockPixels out) {
  int mode = 0;
  while (mode < 8 && !(block[0] & (1 << mode))) mode++;
  if (mode == 8) {
    std::memset(out, 0, sizeof(BlockPixels));
    return;
  }
  const Bc7Mode& m = kBc7Modes[mode];
  BitReader bits(block);
  bits.Read(mode + 1);
  const int partition = int(bits.Read(m.partitionBits));
  const int rotation = int(bits.Read(m.rotationBits));
  const int selector = int(bits.Read(m.selectorBits));

  // Endpoints: [subset * 2 + end][channel R, G, B, A].
  int endpoints[6][4];
  const int ends = m.subsets * 2;
  for (int c = 0; c < 3; c++) {
    for (int e = 0; e < ends; e++) endpoints[e][c] = int(bits.Read(m.colourBits));
  }
  for (int e = 0; e < ends; e++) endpoints[e][3] = m.alphaBits ? int(bits.Read(m.alphaBits)) : 255;
  int pbits[6] = {};
  if (m.endpointPBits) {
    for (int e = 0; e < ends; e++) pbits[e] = int(bits.Read(1));
  } else if (m.sharedPBits) {
    for (int s = 0; s < m.subsets; s++) pbits[2 * s] = pbits[2 * s + 1] = int(bits.Read(1));
  }
  const bool hasP = m.endpointPBits || m.sharedPBits;
  for (int e = 0; e < ends; e++) {
    for (int c = 0; c < 4; c++) {
      int width = c < 3 ? m.colourBits : m.alphaBits;
      if (width == 0) continue;  // alpha of the colour-only modes stays 255
      int v = endpoints[e][c];
      if (hasP) {
        v = v << 1 | pbits[e];
        width++;
      }
      v <<= 8 - width;
      endpoints[e][c] = v | v >> width;
    }
  }

  // Subset and anchor of each pixel.
  uint8_t subsetOf[16] = {};
  int anchors[3] = {0, 0, 0};
  if (m.subsets == 2) {
    for (int i = 0; i < 16; i++) subsetOf[i] = uint8_t(kPartitions2[partition] >> i & 1);
    anchors[1] = kAnchor2[partition];
  } else if (m.subsets == 3) {
    for (int i = 0; i < 16; i++) subsetOf[i] = uint8_t(kPartitions3[partition] >> (2 * i) & 3);
    anchors[1] = kAnchor3a[partition];
    anchors[2] = kAnchor3b[partition];
  }
  auto isAnchor = [&](int i) {
    for (int s = 0; s < m.subsets; s++) {
      if (anchors[s] == i) return true;
    }
    return false;
  };
  uint8_t index[16], index2[16] = {};
  for (int i = 0; i < 16; i++) index[i] = uint8_t(bits.Read(m.indexBits - (isAnchor(i) ? 1 : 0)));
  if (m.index2Bits) {
    for (int i = 0; i < 16; i++) index2[i] = uint8_t(bits.Read(m.index2Bits - (i == 0 ? 1 : 0)));
  }

  // Colour and alpha weights: mode 4's selector swaps which index set each one takes.
  const uint8_t* colourWeights = WeightsFor(m.indexBits);
  const uint8_t* alphaWeights = m.index2Bits ? WeightsFor(m.index2Bits) : colourWeights;
  const uint8_t* colourIndex = index;
  const uint8_t* alphaIndex = m.index2Bits ? index2 : index;
  if (selector) {
    std::swap(colourWeights, alphaWeights);
    std::swap(colourIndex, alphaIndex);
  }
  for (int i = 0; i < 16; i++) {
    const int* e0 = endpoints[2 * subsetOf[i]];
    const int* e1 = endpoints[2 * subsetOf[i] + 1];
    const int wc = colourWeights[colourIndex[i]], wa = alphaWeights[alphaIndex[i]];
    int rgba[4] = {Interpolate(e0[0], e1[0], wc), Interpolate(e0[1], e1[1], wc), Interpolate(e0[2], e1[2], wc),
                   Interpolate(e0[3], e1[3], wa)};
    if (rotation) std::swap(rgba[3], rgba[rotation - 1]);
    out[i][0] = uint8_t(rgba[2]);
    out[i][1] = uint8_t(rgba[1]);
    out[i][2] = uint8_t(rgba[0]);
    out[i][3] = uint8_t(rgba[3]);
  }
}

// ---------------------------------------------------------------- blocks into rows

void DecodeBlock(int kind, const uint8_t* block, BlockPixels out) {
  switch (kind) {
    case kColorKindDXT1:
      DecodeColourBlock(block, true, out);
      return;
    case kColorKindDXT2:
    case kColorKindDXT3:
      DecodeColourBlock(block + 8, false, out);
      DecodeExplicitAlpha(block, out);
      if (kind == kColorKindDXT2) Unpremultiply(out, true);
      return;
    case kColorKindDXT4:
    case kColorKindDXT5:
      DecodeColourBlock(block + 8, false, out);
      DecodeInterpolatedAlpha(block, out);
      if (kind == kColorKindDXT4) Unpremultiply(out, false);
      return;
    default:
      DecodeBc7Block(block, out);
      return;
  }
}

int64_t Level(int64_t size, int level) {
  const int64_t s = level >= 62 ? 0 : size >> level;
  return s < 1 ? 1 : s;
}

// Decodes one face's first level; `dst` has rows of width x 4 bytes.
void DecodeFace(int kind, const uint8_t* src, int width, int height, uint8_t* dst) {
  const int blockBytes = kind == kColorKindDXT1 ? 8 : 16;
  const int blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
  const size_t pitch = size_t(width) * 4;
  BlockPixels pixels;
  for (int by = 0; by < blocksY; by++) {
    const int rows = height - by * 4 < 4 ? height - by * 4 : 4;
    for (int bx = 0; bx < blocksX; bx++, src += blockBytes) {
      DecodeBlock(kind, src, pixels);
      const int columns = width - bx * 4 < 4 ? width - bx * 4 : 4;
      uint8_t* out = dst + size_t(by) * 4 * pitch + size_t(bx) * 16;
      for (int y = 0; y < rows; y++) std::memcpy(out + size_t(y) * pitch, pixels[4 * y], size_t(columns) * 4);
    }
  }
}

}  // namespace

int DecompressBlockBaseImage(BaseImage* image, int freeOld) {
  const int kind = image->format.kind;
  if (kind == kColorKindPlain) return 0;
  if (kind > kColorKindBC7SRGB || !image->pixels || image->width < 1 || image->height < 1) return -1;
  const int faces = image->cubeFlag == 6 ? 6 : 1;
  const int levels = image->mipCount > 1 ? image->mipCount : 1;
  const uint64_t blockBytes = kind == kColorKindDXT1 ? 8 : 16;
  uint64_t faceBytes = 0;  // one face's blocks, every level
  for (int i = 0; i < levels; i++) {
    faceBytes += uint64_t((Level(image->width, i) + 3) / 4) * uint64_t((Level(image->height, i) + 3) / 4) * blockBytes;
  }
  const uint64_t outFace = BaseImage_CheckedSize(int64_t(image->width) * 4, image->height);
  if (outFace == 0 || outFace * uint64_t(faces) > kBaseImageMaxBytes) return -1;
  uint8_t* out = static_cast<uint8_t*>(ZK_ALLOC(size_t(outFace * uint64_t(faces))));
  if (!out) return -1;
  const uint8_t* src = static_cast<const uint8_t*>(image->pixels);
  for (int f = 0; f < faces; f++) {
    DecodeFace(kind, src + uint64_t(f) * faceBytes, image->width, image->height, out + uint64_t(f) * outFace);
  }
  if (freeOld) MemFree(image->pixels);
  SetARGB8ColorFormat(&image->format);
  image->pitch = image->width * 4;
  image->pixels = out;
  image->mipCount = 1;
  return 0;
}
