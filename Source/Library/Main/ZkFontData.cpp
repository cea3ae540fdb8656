// ZkFontData: fonts built from font data files ("FNTF": a 24-byte head, an LZ-packed header
// with face name, parameter block, glyph records and kerning pairs, then glyph images that
// may be LZ-packed), and the fallback default font made from the built-in 73-byte file
// when no operating-system font can be made.
// Depends on the handle manager, the asynchronous-load layer, the archive's LZ coder and
// the glyph cache. A data file is outside input: every size, count and offset in it is
// checked against the file before it is used.
// The fallback font's characters 0-127 are image glyphs cut from a 128 x 128 image of
// 8 x 16 cells that the program carries as a packed text (Fonts/FallbackGlyphs.png).
#include <cstdint>
#include <cstring>

#include "Morvane.h"
#include "ZkASyncLoad.h"
#include "ZkArchive_Coder.h"
#include "ZkChar.h"
#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"
#include "ZkMemory.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkFontData.cpp"

namespace {

// Face "ＭＳ ゴシック", size 16, font height 18, widest glyph 40, charset option 1, ascent 15,
// 1-bit, no glyphs.
const uint8_t kBuiltinFontData[73] = {
    0x46, 0x4E, 0x54, 0x46, 0x01, 0x00, 0x00, 0x00, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x84, 0x01, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0xFE, 0x2D, 0xFF, 0x33, 0xFF, 0x20,
    0x00, 0xB4, 0x30, 0xB7, 0x30, 0xC3, 0x30, 0xAF, 0x30, 0x00, 0xFE, 0x7C, 0x07, 0x00, 0x10, 0x00, 0x12, 0xFE, 0x08,
    0x07, 0x28, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x0F, 0xFE, 0xCC, 0x01, 0x4B, 0xFE, 0x94, 0x01, 0x00};

constexpr int kHeadBytes = 24;
constexpr int kHeaderEnd = 412;  // glyph records start here (from the file start)
constexpr int kParamOffset = 280;
constexpr int kDepthOffset = 344;
constexpr int kVersion0Shift = 44;  // version 0 lacks the parameter block's last 44 bytes
constexpr uint64_t kMaxHeaderBytes = uint64_t(64) << 20;
constexpr uint32_t kMaxGlyphImageBytes = 16u << 20;
constexpr int kMaxCellSide = 1024;

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t AlignUp8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// Bytes one image row needs at the depth (0: 1 bit, 1: 4 bits, 2: 8 bits per pixel).
uint64_t RowBytes(int depth, uint32_t width) {
  return depth == 0 ? (uint64_t(width) + 7) / 8 : depth == 1 ? (uint64_t(width) + 1) / 2 : width;
}

void RunLoadFontDataJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  FontCreateParam param;
  std::memcpy(&param, UnpackASyncParamStruct(block, &offset), sizeof param);
  const int handle = UnpackASyncParamInt(block, &offset);
  const void* image = reinterpret_cast<const void*>(static_cast<intptr_t>(UnpackASyncParamInt64(block, &offset)));
  const int size = UnpackASyncParamInt(block, &offset);
  const int edgeSize = UnpackASyncParamInt(block, &offset);
  const int result = LoadFontDataFile(&param, handle, image, size, edgeSize, 1);
  DecreaseHandleLoadCount(handle);
  if (result < 0) DeleteHandle(handle);
}

struct LoadFontDataJobArgs {
  const FontCreateParam* param;
  int handle;
  const void* image;
  int size;
  int edgeSize;
};

int PackLoadFontDataJob(uint8_t* block, int32_t* offset, const void* args) {
  const LoadFontDataJobArgs& a = *static_cast<const LoadFontDataJobArgs*>(args);
  if (PackASyncParamStruct(block, offset, a.param, sizeof *a.param) < 0) return -1;
  PackASyncParamInt(block, offset, a.handle);
  PackASyncParamPointer(block, offset, static_cast<int64_t>(reinterpret_cast<intptr_t>(a.image)));
  PackASyncParamInt(block, offset, a.size);
  PackASyncParamInt(block, offset, a.edgeSize);
  return 0;
}

// Checks the file and builds the record's data block; false for a file that is not a
// well-formed font data file (or memory that runs out).
bool BuildDataBlock(FontRecord* font, const uint8_t* file, int fileSize) {
  if (file == nullptr || fileSize < kHeadBytes + LZ_HEAD_SIZE) return false;
  if (file[0] != 'F' || file[1] != 'N' || file[2] != 'T' || file[3] != 'F') return false;
  const uint16_t version = ReadU16(file + 4);
  if (version > 1) return false;
  const uint64_t size = static_cast<uint64_t>(fileSize);
  const uint32_t imageArea = ReadU32(file + 8);
  const uint32_t largest = ReadU32(file + 12);
  const uint32_t glyphCount = ReadU32(file + 16);
  const uint32_t wideCount = ReadU32(file + 20);
  if (imageArea > size || largest > kMaxGlyphImageBytes || wideCount > glyphCount) return false;

  const int64_t headerBytes = LZ_Unpack(file + kHeadBytes, size - kHeadBytes, nullptr, 0);
  if (headerBytes < 0 || static_cast<uint64_t>(headerBytes) > kMaxHeaderBytes) return false;
  const uint64_t shift = version == 0 ? kVersion0Shift : 0;
  const uint64_t headerTotal = kHeadBytes + static_cast<uint64_t>(headerBytes) + shift;
  if (headerTotal < kHeaderEnd) return false;
  if (uint64_t(glyphCount) * 32 > headerTotal - kHeaderEnd) return false;

  // One block: the file, the header, the code table, the wide-code list, the unpack buffer.
  const uint64_t fileRoom = AlignUp8(size);
  const uint64_t headerRoom = AlignUp8(headerTotal);
  const uint64_t tableRoom = uint64_t(FONT_CODE_MAP_SIZE) * sizeof(FontDataGlyphRecord*);
  const uint64_t wideRoom = uint64_t(wideCount) * sizeof(FontDataGlyphRecord*);
  const uint64_t total = fileRoom + headerRoom + tableRoom + wideRoom + largest;
  uint8_t* block = static_cast<uint8_t*>(ZK_ALLOC(static_cast<size_t>(total)));
  if (block == nullptr) return false;
  font->dataBlock = block;
  font->dataSize = fileSize;
  std::memcpy(block, file, static_cast<size_t>(size));
  uint8_t* header = block + fileRoom;
  font->dataHeader = header;
  font->dataCodeTable = reinterpret_cast<FontDataGlyphRecord**>(header + headerRoom);
  font->dataWideCodes = font->dataCodeTable + FONT_CODE_MAP_SIZE;
  font->dataUnpackBuffer = reinterpret_cast<uint8_t*>(font->dataWideCodes + wideCount);

  std::memcpy(header, file, kHeadBytes);
  if (LZ_Unpack(file + kHeadBytes, size - kHeadBytes, header + kHeadBytes, static_cast<uint64_t>(headerBytes)) !=
      headerBytes) {
    return false;
  }
  if (version == 0) {
    // Everything after the parameter block's first 20 bytes lies 44 bytes earlier.
    const uint64_t tail = headerTotal - kVersion0Shift - 300;
    std::memmove(header + 300 + kVersion0Shift, header + 300, static_cast<size_t>(tail));
    std::memset(header + 300, 0, kVersion0Shift);
  }
  const uint32_t kerningCount = ReadU32(header + kParamOffset + 20);
  const uint64_t glyphBytes = uint64_t(glyphCount) * 32;
  if (uint64_t(kerningCount) * 16 > headerTotal - kHeaderEnd - glyphBytes) return false;
  const int depth = header[kDepthOffset];
  if (depth > 2) return false;
  const uint16_t widest = ReadU16(header + kParamOffset + 10);
  const uint16_t fontHeight = ReadU16(header + kParamOffset + 4);
  if (widest > kMaxCellSide || fontHeight > kMaxCellSide) return false;
  // The face name ends within its 128 units.
  header[kHeadBytes + 254] = 0;
  header[kHeadBytes + 255] = 0;

  font->dataGlyphs = reinterpret_cast<FontDataGlyphRecord*>(header + kHeaderEnd);
  font->kerningPairs =
      kerningCount != 0 ? reinterpret_cast<FontKerningPair*>(header + kHeaderEnd + glyphBytes) : nullptr;
  font->dataImages = block + imageArea;
  font->dataImageKind = depth == 0 ? 0u : depth == 1 ? 4u : 8u;

  std::memset(font->dataCodeTable, 0, static_cast<size_t>(tableRoom));
  const uint64_t areaBytes = size - imageArea;
  uint32_t wideSeen = 0;
  for (uint32_t i = 0; i < glyphCount; i++) {
    FontDataGlyphRecord* glyph = &font->dataGlyphs[i];
    if (glyph->pitch < RowBytes(depth, glyph->width)) return false;
    const uint64_t imageBytes = uint64_t(glyph->pitch) * glyph->height;
    if (glyph->imageOffset > areaBytes) return false;
    if (glyph->packed) {
      if (imageBytes > largest) return false;
    } else if (imageBytes > areaBytes - glyph->imageOffset) {
      return false;
    }
    if (glyph->code < 0x10000) {
      font->dataCodeTable[glyph->code] = glyph;
    } else {
      if (wideSeen >= wideCount) return false;
      font->dataWideCodes[wideSeen++] = glyph;
    }
  }
  // The cache looks the wide codes up by the head's count: keep only those entered.
  std::memcpy(header + 20, &wideSeen, sizeof wideSeen);
  return true;
}

}  // namespace

const uint8_t* GetBuiltinFontData(int* size) {
  if (size != nullptr) *size = static_cast<int>(sizeof kBuiltinFontData);
  return kBuiltinFontData;
}

int LoadFontDataFile(const FontCreateParam* param, int handle, const void* image, int size, int edgeSize, int async) {
  FontRecord* font = reinterpret_cast<FontRecord*>(GetHandleObjectOfType(handle, HANDLETYPE_FONT));
  if (font == nullptr) return -1;
  font->isDataFont = 1;
  const bool built = BuildDataBlock(font, static_cast<const uint8_t*>(image), size);
  bool ok = built;
  if (ok) {
    const int depth = font->dataHeader[kDepthOffset];
    const uint32_t edge = edgeSize > 0 ? 1u : 0u;
    font->fontType = (depth == 0   ? FONT_TYPE_NORMAL
                      : depth == 1 ? FONT_TYPE_ANTIALIASING_4X4
                                   : FONT_TYPE_ANTIALIASING_8X8) |
                     edge;
    std::memcpy(FontParamBlock(font), font->dataHeader + kParamOffset, FONT_PARAM_BLOCK_BYTES);
    font->edgeSize = edgeSize < 0 ? 0 : edgeSize;
    font->space = 0;
    font->lineSpaceSet = 0;
    font->lineSpace = 0;
    font->codeFormat = -1;
    font->faceName[0] = 0;
    ConvertCodeString(font->dataHeader + kHeadBytes, -1, TCF_UTF16LE, font->faceName, sizeof font->faceName,
                      CharCode_WideFormat());
    ConvertCodeString(font->faceName, -1, CharCode_WideFormat(), font->faceNameChar, sizeof font->faceNameChar,
                      CharCode_CharFormat());
    font->deleteFlag = nullptr;
    ok = CFont(param, font, 0) == 0 && PrepareFontCache(param, font, async) == 0;
  }
  if (ok) return 0;
  FontPF_ReleaseFont(font);
  MemFree(font->dataBlock);
  font->dataBlock = nullptr;
  font->kerningPairs = nullptr;
  return -1;
}

int LoadFontDataFileToHandle(const FontCreateParam* param, const void* image, int size, int edgeSize, int handle,
                             int async) {
  WaitWhileInactive();
  const int newHandle = CreateHandle(HANDLETYPE_FONT, 0, handle);
  if (newHandle < 0) return -1;
  if (!async) {
    if (LoadFontDataFile(param, newHandle, image, size, edgeSize, 0) < 0) {
      DeleteHandle(newHandle);
      return -1;
    }
    return newHandle;
  }
  const LoadFontDataJobArgs args = {param, newHandle, image, size, edgeSize};
  if (QueueFontJob(newHandle, RunLoadFontDataJob, PackLoadFontDataJob, &args) == 0) return newHandle;
  DeleteHandle(newHandle);
  return -1;
}

int LoadFontDataFileToHandle(const void* image, int size, int edgeSize, int handle, int async) {
  FontCreateParam param;
  CopyFontCreateParam(&param);
  return LoadFontDataFileToHandle(&param, image, size, edgeSize, handle, async);
}

namespace {

constexpr int kFallbackColumns = 16;
constexpr int kFallbackRows = 8;
constexpr int kFallbackCellWidth = 8;
constexpr int kFallbackCellHeight = 16;

void ReleaseFallbackGlyphGraphs() {
  for (int32_t& graph : g_FontSystem.fallbackGlyphs) {
    if (graph >= 1) ReleaseGraph(graph);
    graph = 0;
  }
}

// The glyph image file, decoded once from its packed text and unpacked into a zeroed block.
int UnpackFallbackImage() {
  FontSystemState& s = g_FontSystem;
  if (s.fallbackImage != nullptr) return 0;
  if (!s.fallbackDecoded) {
    const int64_t packed = Base64TextToBinary(g_FontFallbackGlyphText, g_FontFallbackGlyphText);
    if (packed < 0 || packed > INT32_MAX) return -1;
    s.fallbackPackedBytes = static_cast<int32_t>(packed);
    s.fallbackDecoded = 1;
  }
  const uint64_t packedBytes = static_cast<uint64_t>(s.fallbackPackedBytes);
  const int64_t bytes = LZ_Unpack(g_FontFallbackGlyphText, packedBytes, nullptr, 0);
  if (bytes <= 0 || bytes > INT32_MAX) return -1;
  uint8_t* image = static_cast<uint8_t*>(ZK_CALLOC(static_cast<size_t>(bytes)));
  if (image == nullptr) return -1;
  if (LZ_Unpack(g_FontFallbackGlyphText, packedBytes, image, static_cast<uint64_t>(bytes)) != bytes) {
    MemFree(image);
    return -1;
  }
  s.fallbackImage = image;
  s.fallbackImageBytes = static_cast<int32_t>(bytes);
  return 0;
}

// The 128 glyph Graphs, cut with magenta as the transparent colour; each handle variable
// becomes its Graph's lost flag.
void MakeFallbackGlyphGraphs() {
  FontSystemState& s = g_FontSystem;
  if (s.fallbackGlyphs[0] >= 1) return;
  // Glyphs left over from an earlier cut (their first one was deleted) go first.
  ReleaseFallbackGlyphGraphs();
  int red = 0;
  int green = 0;
  int blue = 0;
  GetTransparentColor(&red, &green, &blue);
  SetTransparentColor(255, 0, 255);
  const int result =
      CreateGraphFromMemoryImage(s.fallbackImage, s.fallbackImageBytes, nullptr, 0, kFallbackColumns * kFallbackRows,
                                 kFallbackColumns, kFallbackRows, kFallbackCellWidth, kFallbackCellHeight,
                                 s.fallbackGlyphs);
  SetTransparentColor(red, green, blue);
  if (result != 0) {
    for (int32_t& graph : s.fallbackGlyphs) graph = 0;
    return;
  }
  for (int32_t& graph : s.fallbackGlyphs) SetHandleLostFlagPointer(graph, &graph);
}

}  // namespace

int MakeFallbackDefaultFont() {
  FontSystemState& s = g_FontSystem;
  FontCreateParam param;
  CopyFontCreateParam(&param);
  const int handle = LoadFontDataFileToHandle(&param, kBuiltinFontData, static_cast<int>(sizeof kBuiltinFontData), 0,
                                              -1, GetASyncLoadMode());
  s.defaultFont = handle;
  if (UnpackFallbackImage() < 0) return -1;
  MakeFallbackGlyphGraphs();
  // Character 16 x row + column is the Graph of that cell, advancing by its width.
  if (handle >= 0 && s.fallbackGlyphs[0] >= 1) {
    for (int code = 0; code < kFallbackColumns * kFallbackRows; code++) {
      const ZkWChar text[2] = {static_cast<ZkWChar>(code), 0};
      AddFontImageGlyphW(handle, text, s.fallbackGlyphs[code], 0, 0, kFallbackCellWidth);
    }
  }
  s.fallbackInUse = 1;
  if (handle >= 0) SetHandleLostFlagPointer(handle, &s.defaultFont);
  return 0;
}

int FallbackFontUsable() { return g_FontSystem.fallbackGlyphs[0] > 0 ? 1 : 0; }

void ReleaseFallbackFont() {
  FontSystemState& s = g_FontSystem;
  MemFree(s.fallbackImage);
  s.fallbackImage = nullptr;
  s.fallbackImageBytes = 0;
  ReleaseFallbackGlyphGraphs();
  s.fallbackInUse = 0;
}
