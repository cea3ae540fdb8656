// ZkFontCache: every font's glyph cache. Glyph images live in square cells on one sheet: a
// texture (texture cache, drawn by the graphics hardware) or a block of system memory
// (memory cache, read by the software text drawing). Glyphs are made on demand into the
// next slot in ring order; a code finds its slot through a direct map (codes below
// 0x10000 without a variation selector) or a short overflow list (all other codes). Image
// glyphs and substitute fonts also answer a lookup.
// Depends on ZkFont.h, the graphics core (cache Graph, upload, device test), the back end
// (glyph batches and rasterising) and the archive's LZ coder (packed data-font glyphs).
#include <cstring>

#include "Morvane.h"
#include "ZkArchive_Coder.h"
#include "ZkChar.h"
#include "ZkFont.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsTexFormat.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkFontCache.cpp"

namespace {

constexpr int kLargestTextureSide = 8192;
constexpr int kStaticTextUnits = 1024;

void FreeSheetImage(FontRecord* font) {
  FreeBaseImagePixels(&font->sheetImage);
  font->sheetImage.pixels = nullptr;
}

// The glyph of a data font: its record for (code, variant), or null.
const FontDataGlyphRecord* FindDataGlyph(const FontRecord* font, uint32_t code, uint32_t variant) {
  if (variant != 0) return nullptr;
  if (code < 0x10000) return font->dataCodeTable[code];
  uint32_t wideCount = 0;
  std::memcpy(&wideCount, font->dataHeader + 20, sizeof wideCount);
  for (uint32_t i = 0; i < wideCount; i++) {
    if (font->dataWideCodes[i]->code == code) return font->dataWideCodes[i];
  }
  return nullptr;
}

// Makes one data-font glyph into the slot; false when the font has no such glyph.
bool MakeDataGlyph(FontRecord* font, FontGlyphSlot* slot, uint32_t code, uint32_t variant, int dirtyArea) {
  const FontDataGlyphRecord* glyph = FindDataGlyph(font, code, variant);
  if (glyph == nullptr) return false;
  const uint8_t* image = font->dataImages + glyph->imageOffset;
  if (glyph->packed) {
    // The unpacked image must fill its rows; the loader checked the rest of the record.
    const uint8_t* fileEnd = font->dataBlock + font->dataSize;
    uint32_t largest = 0;
    std::memcpy(&largest, font->dataHeader + 12, sizeof largest);
    const int64_t size = LZ_Unpack(image, static_cast<uint64_t>(fileEnd - image), font->dataUnpackBuffer, largest);
    if (size < static_cast<int64_t>(glyph->pitch) * glyph->height) return false;
    image = font->dataUnpackBuffer;
  }
  ConvertGlyphToCache(font, slot, code, variant, 0, static_cast<int>(font->dataImageKind), image, glyph->width,
                      glyph->height, static_cast<int>(glyph->pitch), glyph->offsetX, glyph->offsetY, glyph->advance,
                      dirtyArea);
  return true;
}

// The image glyph registered for (code, variant), or null.
FontGlyphSlot* FindImageGlyph(FontRecord* font, uint32_t code, uint32_t variant) {
  for (int i = 0; i < font->imageGlyphCount; i++) {
    FontGlyphSlot* glyph = &font->imageGlyphs[i];
    if (glyph->code == code && glyph->variant == variant) return glyph;
  }
  return nullptr;
}

// The cached slot of a code the direct map does not hold, or null.
FontGlyphSlot* FindOverflowSlot(FontRecord* font, uint32_t code, uint32_t variant) {
  for (int i = 0; i < font->overflowCount; i++) {
    FontGlyphSlot* slot = font->overflowList[i];
    if (slot->code == code && slot->variant == variant) return slot;
  }
  return nullptr;
}

}  // namespace

void RoundFontCellMetrics(FontRecord* font) {
  int cell = font->cellSize;
  int height = font->fontHeight;
  if (FontTypeHasEdge(font->fontType)) {
    cell += 2 * font->edgeSize;
    height += 2 * font->edgeSize;
  }
  cell = (cell + 7) & ~7;
  height = (height + 1) & ~1;
  if (height > cell) cell = height;
  font->cellSize = static_cast<uint16_t>(cell);
  font->fontHeight = static_cast<uint16_t>(height);
}

FontTextureSheetSize ComputeFontTextureSheet(int cellSize, int edge, int maxTextureSize, int screenWidth,
                                             int screenHeight, int slotRequest) {
  FontTextureSheetSize out = {8, 8, 0};
  if (cellSize <= 0) return out;
  const int largestSide =
      maxTextureSize < kLargestTextureSide ? (maxTextureSize > 0 ? maxTextureSize : 0) : kLargestTextureSide;
  const int largestWidth = edge ? largestSide / 2 : largestSide;
  const int64_t screenArea = static_cast<int64_t>(screenWidth) * screenHeight * 85 / 100;
  int w = 8, h = 8;
  auto slotsOf = [cellSize](int width, int height) { return (width / cellSize) * (height / cellSize); };
  int slots = slotsOf(w, h);
  while (slots < FONT_SLOT_LIMIT) {
    const bool grow = slotRequest > 0 ? slots < slotRequest : (static_cast<int64_t>(w) * h < screenArea || slots < 10);
    if (!grow) break;
    if (w < largestWidth) {
      if (h < largestSide && w > h) {
        h *= 2;
      } else {
        w *= 2;
      }
    } else if (h < largestSide) {
      h *= 2;
    } else {
      break;
    }
    slots = slotsOf(w, h);
  }
  out.sheetWidth = w;
  out.sheetHeight = h;
  out.slots = slots > FONT_SLOT_LIMIT ? FONT_SLOT_LIMIT : slots;
  return out;
}

int ComputeFontMemorySlots(int cellSize, int slotRequest) {
  int slots = slotRequest;
  if (slots <= 0) {
    slots = 0x50000 / (cellSize * cellSize);
    if (slots < 20) slots = 20;
  }
  return slots > FONT_SLOT_LIMIT ? FONT_SLOT_LIMIT : slots;
}

int PrepareFontCache(const FontCreateParam* param, FontRecord* font, int async) {
  RoundFontCellMetrics(font);
  const int cell = font->cellSize;
  // A cell of no pixels (a font data file that gives both its line height and its widest
  // glyph as 0, and no edge) holds no glyph: the font cannot be drawn, and the sheet sizes
  // would divide by the cell. Nothing has been allocated yet.
  if (cell <= 0) return -1;
  const bool edge = FontTypeHasEdge(font->fontType);
  const bool antialiased = FontTypeIsAntialiased(font->fontType);
  const GraphicsState& g = g_GraphicsState;

  font->usesTextureCache = IsHardwareDrawing() != 0 && param->noTextureCache == 0 ? 1 : 0;
  font->textureBits = font->usesTextureCache && antialiased && param->sixteenBitTexture == 0 ? 32 : 16;
  font->greyLevels = static_cast<uint32_t>(param->greyLevels);
  font->dirty = font->dirtyLeft = font->dirtyTop = font->dirtyRight = font->dirtyBottom = 0;

  if (font->usesTextureCache) {
    const FontTextureSheetSize sheet =
        ComputeFontTextureSheet(cell, edge, g.maxTextureSize, g.screenWidth > 0 ? g.screenWidth : 640,
                                g.screenHeight > 0 ? g.screenHeight : 480, param->slotRequest);
    if (sheet.slots <= 0) {
      // The cell does not fit the largest texture: no slot could be placed on the sheet.
      AppendLogTextUTF16LE(ZK_W("テクスチャ文字キャッシュの作成に失敗しました\n"));
      font->usesTextureCache = 0;
    } else {
      font->sheetWidth = sheet.sheetWidth;
      font->sheetHeight = sheet.sheetHeight;
      font->slotCount = sheet.slots;
      font->cellsPerColumn = sheet.sheetHeight / cell;
      const ColorFormat* format =
          GetTexColorDataFor(antialiased ? 1 : 0, antialiased ? 0 : 1, font->textureBits == 32 ? 1 : 0, 0);
      BaseImage& image = font->sheetImage;
      image = BaseImage{};
      image.format = *format;
      image.width = (edge ? 2 : 1) * sheet.sheetWidth;
      image.height = sheet.sheetHeight;
      image.pitch = image.width * format->bytesPerPixel;
      image.pixels = ZK_ALLOC(static_cast<size_t>(image.pitch) * image.height);
      if (image.pixels == nullptr) {
        AppendLogTextUTF16LE(ZK_W("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n"));
        return -1;
      }
      const int empty = font->greyLevels != 0 ? 0 : 255;
      ClearBaseImageToColor(&image, empty, empty, empty, 0);
      font->cacheLost = 1;
      if (CreateFontCacheTexture(font, async) < 0) {
        AppendLogTextUTF16LE(ZK_W("テクスチャ文字キャッシュの作成に失敗しました\n"));
        font->usesTextureCache = 0;
        FreeSheetImage(font);
      }
    }
  }

  if (!font->usesTextureCache) {
    font->memSheetBits = font->fontType == FONT_TYPE_NORMAL ? 1 : 8;
    const int slots = ComputeFontMemorySlots(cell, param->slotRequest);
    font->sheetWidth = cell;
    font->sheetHeight = slots * cell;
    font->memSheetPitch = (cell * static_cast<int>(font->memSheetBits) + 7) / 8;
    font->slotCount = slots;
    font->cellsPerColumn = slots;
    // Two bytes more: the 1-bit reader loads 16 pixels at a time and may touch the byte
    // after the last row.
    font->memSheet = static_cast<uint8_t*>(ZK_CALLOC(static_cast<size_t>(font->memSheetPitch) * font->sheetHeight + 2));
    if (font->memSheet == nullptr) {
      AppendLogTextUTF16LE(ZK_W("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle"));
      return -1;
    }
    if (CreateFontCacheTexture(font, async) < 0) {
      AppendLogTextUTF16LE(ZK_W("フォント用描画スクリーンの作成に失敗しました\n"));
      return -1;
    }
  }

  font->workBufferSize = static_cast<uint32_t>((cell + 4) * (cell + 4));
  font->workBuffer = static_cast<uint8_t*>(ZK_ALLOC(font->workBufferSize));
  if (font->workBuffer == nullptr) {
    font->workBufferSize = 0;
    AppendLogTextUTF16LE(ZK_W("フォントの作業用バッファの作成に失敗しました\n"));
    return -1;
  }

  if (CreateFontCacheDIB(param, font, async) < 0) return -1;
  ClearFontGlyphCache(font);
  return 0;
}

int CreateFontCacheTexture(FontRecord* font, int async) {
  if (font->cacheLost != 1) return 0;
  // A Graph that survived the loss of its contents is made anew; the old one goes first
  // (deleting it raises cacheLost again, so that comes before the flag is cleared).
  if (font->edgeGraph >= 0) ReleaseGraph(font->edgeGraph);
  if (font->cacheGraph >= 0) ReleaseGraph(font->cacheGraph);
  font->edgeGraph = -1;
  font->cacheGraph = -1;
  font->cacheLost = 0;

  const bool edge = FontTypeHasEdge(font->fontType);
  const bool antialiased = FontTypeIsAntialiased(font->fontType);
  GraphSetupParams params;
  InitGraphSetupParamsPlain(&params, antialiased ? static_cast<int>(font->textureBits) : 16, antialiased ? 1 : 0,
                            antialiased ? 0 : 1);
  params.requestFlag1 = 1;
  params.requestFlag2 = 1;

  const int oldRequest = IsHardwareDrawing();
  SetHardwareDrawingRequest(1);
  const int width = (edge ? 2 : 1) * font->sheetWidth;
  font->cacheGraph = CreateBlankGraph(&params, width, font->sheetHeight, 0, 0, 0, 0, async);
  if (edge && font->cacheGraph >= 0) {
    font->edgeGraph = MakeSubRectGraphF(0, font->sheetWidth, static_cast<float>(font->sheetWidth), 0, 0.0f,
                                        font->sheetWidth, static_cast<float>(font->sheetWidth), font->sheetHeight,
                                        static_cast<float>(font->sheetHeight), font->cacheGraph, async);
  }
  SetHardwareDrawingRequest(oldRequest);
  if (font->cacheGraph < 0) return -1;

  AttachGraphLostFlag(font->cacheGraph, &font->cacheLost);
  int textureWidth = 0, textureHeight = 0;
  GetGraphTextureDimensions(font->cacheGraph, &textureWidth, &textureHeight);
  font->textureWidth = textureWidth;
  font->textureHeight = textureHeight;
  font->invTextureWidth = textureWidth > 0 ? static_cast<float>(1.0 / textureWidth) : 0.0f;
  font->invTextureHeight = textureHeight > 0 ? static_cast<float>(1.0 / textureHeight) : 0.0f;
  ClearFontGlyphCache(font);
  return 0;
}

void ClearFontGlyphCache(FontRecord* font) {
  std::memset(font->codeMap, 0, sizeof font->codeMap);
  std::memset(font->slots, 0, sizeof font->slots);
  std::memset(font->overflowList, 0, sizeof font->overflowList);
  font->overflowCount = 0;
  const int perColumn = font->cellsPerColumn > 0 ? font->cellsPerColumn : 1;
  for (int i = 0; i < font->slotCount; i++) {
    font->slots[i].index = i;
    font->slots[i].column = i / perColumn;
    font->slots[i].row = i % perColumn;
  }
  font->slots[font->slotCount].index = -1;
  font->nextSlot = 0;
}

FontGlyphSlot* AddGlyphsToCache(int count, const uint32_t* codes, const uint32_t* variants, FontRecord* font,
                                int dirtyArea) {
  if (font->usesTextureCache && !GHw_IsDeviceValid()) return nullptr;
  if (font->slotCount <= 0) return nullptr;
  if (!font->isDataFont && FontPF_BeginGlyphs(font) < 0) return nullptr;

  FontGlyphSlot* last = nullptr;
  for (int i = 0; i < count; i++) {
    FontGlyphSlot* slot = &font->slots[font->nextSlot];
    bool made;
    if (font->isDataFont) {
      made = MakeDataGlyph(font, slot, codes[i], variants[i], dirtyArea);
    } else {
      made = RasterizeGlyphGDI(font, slot, codes[i], variants[i], dirtyArea) >= 0;
    }
    if (made) {
      font->nextSlot++;
      if (font->nextSlot >= static_cast<uint32_t>(font->slotCount)) font->nextSlot = 0;
      last = slot;
    } else {
      last = nullptr;
    }
  }

  UploadFontCacheDirtyArea(font);
  if (!font->isDataFont && FontPF_EndGlyphs(font) < 0) return nullptr;
  return last;
}

void UploadFontCacheDirtyArea(FontRecord* font) {
  if (!font->dirty) return;
  font->dirty = 0;
  if (!font->usesTextureCache || font->cacheGraph < 0) return;
  // Glyphs already queued in the vertex batch may show a cell that is being overwritten.
  FlushDrawBatch();
  const ZkIntRect rect = {font->dirtyLeft, font->dirtyTop, font->dirtyRight, font->dirtyBottom};
  BltImageRectToGraph(&font->sheetImage, nullptr, &rect, rect.left, rect.top, font->cacheGraph, 0, 0);
  if (FontTypeHasEdge(font->fontType)) {
    const int shift = font->sheetImage.width / 2;
    const ZkIntRect edgeRect = {rect.left + shift, rect.top, rect.right + shift, rect.bottom};
    BltImageRectToGraph(&font->sheetImage, nullptr, &edgeRect, edgeRect.left, edgeRect.top, font->cacheGraph, 0, 0);
  }
}

FontGlyphSlot* FindFontGlyph(FontRecord* font, uint32_t code, uint32_t variant, FontRecord** outFont, int* outX,
                             int* outY, int imageGlyphs, int log) {
  // Substitute fonts may name each other; the depth keeps such a loop finite.
  static int depth = 0;
  *outFont = font;
  *outX = 0;
  *outY = 0;
  if (imageGlyphs) {
    if (FontGlyphSlot* glyph = FindImageGlyph(font, code, variant)) return glyph;
  }
  if (code < 0x10000 && variant == 0) {
    const FontCodeMapEntry& entry = font->codeMap[code];
    if (entry.cached && entry.slot != nullptr) return entry.slot;
  } else if (FontGlyphSlot* slot = FindOverflowSlot(font, code, variant)) {
    return slot;
  }
  const uint32_t oneCode = code, oneVariant = variant;
  if (FontGlyphSlot* slot = AddGlyphsToCache(1, &oneCode, &oneVariant, font, 1)) return slot;

  if (depth < FONT_SUBSTITUTE_LIMIT) {
    depth++;
    for (int i = 0; i < font->substituteCount;) {
      const SubstituteFontEntry entry = font->substitutes[i];
      FontRecord* substitute = entry.handle != FONT_DEFAULT_HANDLE ? LookupFontRecord(entry.handle) : nullptr;
      if (substitute == nullptr) {
        RemoveSubstituteFont(font->head.handle, entry.handle);
        i = 0;
        continue;
      }
      FontRecord* from = nullptr;
      int x = 0, y = 0;
      if (FontGlyphSlot* slot = FindFontGlyph(substitute, code, variant, &from, &x, &y, imageGlyphs, 0)) {
        depth--;
        *outFont = from;
        *outX += entry.x + x;
        *outY += entry.y + y;
        return slot;
      }
      i++;
    }
    depth--;
  }
  if (log) AppendLogTextUTF16LE(ZK_W("テキストキャッシュの追加に失敗しました\n"));
  return nullptr;
}

int RemoveSubstituteFont(int handle, int substitute) {
  FontRecord* font = LookupFontRecord(handle);
  if (font == nullptr) return -1;
  for (int i = 0; i < font->substituteCount; i++) {
    if (font->substitutes[i].handle != substitute) continue;
    std::memmove(&font->substitutes[i], &font->substitutes[i + 1],
                 sizeof(SubstituteFontEntry) * static_cast<size_t>(font->substituteCount - i - 1));
    font->substituteCount--;
    return 0;
  }
  return -1;
}

int PrepareTextCodes(FontRecord* font, const ZkWChar* text, int length, uint32_t* codes, uint32_t* variants,
                     int* outCount) {
  static uint32_t staticCodes[kStaticTextUnits], staticVariants[kStaticTextUnits];
  static uint32_t staticQueueCodes[kStaticTextUnits], staticQueueVariants[kStaticTextUnits];
  if (length < 0) {
    length = 0;
    while (text[length] != 0) length++;
  }
  uint32_t* block = nullptr;
  uint32_t *ownCodes = staticCodes, *ownVariants = staticVariants;
  uint32_t *queueCodes = staticQueueCodes, *queueVariants = staticQueueVariants;
  if (length > kStaticTextUnits) {
    block = static_cast<uint32_t*>(ZK_ALLOC(sizeof(uint32_t) * 4 * static_cast<size_t>(length)));
    if (block == nullptr) return -1;
    ownCodes = block;
    ownVariants = block + length;
    queueCodes = block + 2 * static_cast<size_t>(length);
    queueVariants = block + 3 * static_cast<size_t>(length);
  }
  if (codes == nullptr) codes = ownCodes;
  if (variants == nullptr) variants = ownVariants;

  const bool bigEndian = CharCode_WideFormat() != TCF_UTF16LE;
  auto unitAt = [&](int i) -> uint32_t {
    const uint16_t u = static_cast<uint16_t>(text[i]);
    return bigEndian ? static_cast<uint32_t>((u >> 8) | ((u & 0xFF) << 8)) : u;
  };
  // One character from unit i: its code and units, or 0 units when it would run past the
  // length.
  auto decode = [&](int i, uint32_t* code) -> int {
    const uint32_t unit = unitAt(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= length) return 0;
      *code = (((unit & 0x3FF) << 10) | (unitAt(i + 1) & 0x3FF)) + 0x10000;
      return 2;
    }
    *code = unit;
    return 1;
  };

  int count = 0;
  for (int i = 0; i < length;) {
    uint32_t code = 0;
    const int units = decode(i, &code);
    if (units == 0) break;
    i += units;
    uint32_t variant = 0;
    if (i < length) {
      uint32_t next = 0;
      const int nextUnits = decode(i, &next);
      if (nextUnits != 0 && next >= 0xE0100 && next <= 0xE01EF) {
        variant = next;
        i += nextUnits;
      }
    }
    codes[count] = code;
    variants[count] = variant;
    count++;
  }

  int queued = 0;
  for (int k = 0; k < count && queued < font->slotCount; k++) {
    const uint32_t code = codes[k], variant = variants[k];
    if (FindImageGlyph(font, code, variant) != nullptr) continue;
    if (code < 0x10000 && variant == 0) {
      // The cached flag marks the code as queued for the moment, so repeats stay out.
      if (font->codeMap[code].cached) continue;
      font->codeMap[code].cached = 1;
    } else {
      bool seen = FindOverflowSlot(font, code, variant) != nullptr;
      for (int q = 0; q < queued && !seen; q++) seen = queueCodes[q] == code && queueVariants[q] == variant;
      if (seen) continue;
    }
    queueCodes[queued] = code;
    queueVariants[queued] = variant;
    queued++;
  }
  for (int q = 0; q < queued; q++) {
    if (queueCodes[q] < 0x10000 && queueVariants[q] == 0) font->codeMap[queueCodes[q]].cached = 0;
  }
  if (queued > 0) AddGlyphsToCache(queued, queueCodes, queueVariants, font, 1);

  if (outCount != nullptr) *outCount = count;
  MemFree(block);
  return 0;
}
