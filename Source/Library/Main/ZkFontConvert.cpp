// ZkFontConvert: one rendered glyph into its cache slot (`ConvertGlyphToCache`): the slot's
// metrics from the image's (floor divisions for images rendered s times larger), the image
// brought to one of a few level ranges (nibbles, byte levels, the 4x and 8x reduction of
// 1-bit images), the pixel writer of ZkFontWriter, the changed area for the next upload and
// the slot's entry in the code map or the overflow list.
// Depends on ZkFont.h, ZkBaseImage (clearing texture cells) and the level tables of
// `g_FontSystem`. Device-independent; the rasterisers (GDI, font data files) call it.
#include <cstring>

#include "ZkFont.h"

namespace {

// floor(a / b) for b > 0.
inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int CeilDiv(int a, int b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }

void UnregisterSlot(FontRecord* font, FontGlyphSlot* slot) {
  if (slot->registered != 1) return;
  if (slot->mapEntry != nullptr) {
    slot->mapEntry->cached = 0;
    slot->mapEntry->slot = nullptr;
  } else {
    for (int i = 0; i < font->overflowCount; i++) {
      if (font->overflowList[i] != slot) continue;
      std::memmove(&font->overflowList[i], &font->overflowList[i + 1],
                   sizeof(FontGlyphSlot*) * static_cast<size_t>(font->overflowCount - i - 1));
      font->overflowCount--;
      break;
    }
  }
  slot->registered = 0;
}

void RegisterSlot(FontRecord* font, FontGlyphSlot* slot, uint32_t code, uint32_t variant) {
  if (code < 0x10000 && variant == 0) {
    FontCodeMapEntry* entry = &font->codeMap[code];
    entry->cached = 1;
    entry->slot = slot;
    slot->mapEntry = entry;
  } else {
    slot->mapEntry = nullptr;
    if (font->overflowCount >= FONT_OVERFLOW_LIMIT) {
      // Full: the oldest entry that is not this slot leaves the cache.
      int drop = 0;
      while (drop < font->overflowCount && font->overflowList[drop] == slot) drop++;
      if (drop < font->overflowCount) {
        font->overflowList[drop]->registered = 0;
        std::memmove(&font->overflowList[drop], &font->overflowList[drop + 1],
                     sizeof(FontGlyphSlot*) * static_cast<size_t>(font->overflowCount - drop - 1));
        font->overflowCount--;
      }
    }
    font->overflowList[font->overflowCount++] = slot;
  }
  slot->registered = 1;
  slot->isImage = 0;
}

void FindKerning(const FontRecord* font, FontGlyphSlot* slot, uint32_t code) {
  slot->kerning = nullptr;
  slot->kerningCount = 0;
  if (font->kerningPairs == nullptr) return;
  for (uint32_t i = 0; i < font->kerningCount; i++) {
    if (font->kerningPairs[i].first != code) continue;
    uint32_t n = 0;
    while (i + n < font->kerningCount && font->kerningPairs[i + n].first == code) n++;
    slot->kerning = &font->kerningPairs[i];
    slot->kerningCount = n;
    return;
  }
}

// The 4x and 8x reduction of a 1-bit image of h rows (source rows above the image read as
// empty) into `out`, `outHeight` rows of `outWidth` pixels at `outPitch`. Block rows start
// r rows above the image. Returns the kind of the levels written (6 or 7).
int ReduceOneBitImage(const FontRecord* font, int s, const uint8_t* image, int pitch, int h, int r, uint8_t* out,
                      int outPitch, int outWidth, int outHeight) {
  const uint8_t* bits = g_FontSystem.bitCount;
  const bool wide = font->usesTextureCache && font->textureBits == 32;
  const int bytesPerRow = s == 4 ? outWidth / 2 : outWidth;
  const int readBytes = bytesPerRow < pitch ? bytesPerRow : pitch;
  for (int outRow = 0; outRow < outHeight; outRow++) {
    uint8_t* o = out + outRow * outPitch;
    for (int k = 0; k < s; k++) {
      const int srcRow = outRow * s + k - r;
      if (srcRow < 0 || srcRow >= h) continue;
      const uint8_t* in = image + static_cast<size_t>(srcRow) * pitch;
      if (s == 4) {
        for (int i = 0; i < readBytes; i++) {
          o[2 * i] = static_cast<uint8_t>(o[2 * i] + bits[in[i] & 0xF0]);
          o[2 * i + 1] = static_cast<uint8_t>(o[2 * i + 1] + bits[in[i] & 0x0F]);
        }
      } else {
        for (int i = 0; i < readBytes; i++) o[i] = static_cast<uint8_t>(o[i] + bits[in[i]]);
      }
    }
    // Sums are 0-16 (s = 4) or 0-64 (s = 8); bring them to the range of the sheet.
    for (int x = 0; x < outWidth; x++) {
      if (s == 4) {
        if (wide) o[x] = static_cast<uint8_t>(o[x] * 4);
      } else if (!wide) {
        o[x] = static_cast<uint8_t>(o[x] >> 2);
      }
    }
  }
  return wide ? FONT_IMAGE_LEVEL64 : FONT_IMAGE_LEVEL16;
}

}  // namespace

int ConvertGlyphToCache(FontRecord* font, FontGlyphSlot* slot, uint32_t code, uint32_t variant, int blank, int kind,
                        const uint8_t* image, int width, int height, int pitch, int offsetX, int offsetY, int advance,
                        int dirtyArea) {
  UnregisterSlot(font, slot);
  g_FontSystem.glyphsMade++;

  const int s = kind == FONT_IMAGE_1BIT_X4 ? 4 : kind == FONT_IMAGE_1BIT_X8 ? 8 : 1;
  const int e = FontTypeHasEdge(font->fontType) ? font->edgeSize : 0;
  slot->code = code;
  slot->variant = variant;
  FindKerning(font, slot, code);

  int result = 0;
  if (blank) {
    slot->offsetX = slot->offsetY = 0;
    slot->width = slot->height = 0;
    slot->advance = static_cast<int16_t>(FloorDiv(advance + s / 4, s) + 2 * e);
  } else if (image == nullptr) {
    slot->offsetX = slot->offsetY = slot->advance = 0;
    slot->width = slot->height = 0;
  } else {
    int glyphOffsetX = FloorDiv(offsetX + s / 4, s);
    int glyphWidth = CeilDiv(width, s);
    const int glyphAdvance = FloorDiv(advance + s / 4, s);
    const int glyphOffsetY = FloorDiv(offsetY, s);
    const int r = offsetY - s * glyphOffsetY;
    int glyphHeight = CeilDiv(height + r, s);
    // A glyph larger than its cell (overhanging faces, glyphs a face borrows from another
    // font, data files) keeps its top-left part: writing it whole would run into the
    // neighbouring cells and past the sheet.
    const int limit = FontCellGlyphLimit(font);
    if (glyphWidth > limit) glyphWidth = limit;
    if (glyphHeight > limit) glyphHeight = limit;
    if (glyphWidth < 0) glyphWidth = 0;
    if (glyphHeight < 0) glyphHeight = 0;
    slot->offsetX = static_cast<int16_t>(glyphOffsetX);
    slot->width = static_cast<uint16_t>(glyphWidth);
    slot->advance = static_cast<int16_t>(glyphAdvance);
    slot->offsetY = static_cast<int16_t>(glyphOffsetY);
    slot->height = static_cast<uint16_t>(glyphHeight);

    const int cell = font->cellSize;
    const int x0 = slot->column * cell;
    const int y0 = slot->row * cell;
    if (!font->usesTextureCache) {
      std::memset(font->memSheet + static_cast<size_t>(y0) * font->memSheetPitch, 0,
                  static_cast<size_t>(cell) * font->memSheetPitch);
    } else if (font->greyLevels != 0 || e != 0) {
      ZeroBaseImageRect(&font->sheetImage, x0, y0, cell, cell);
      if (e != 0) ZeroBaseImageRect(&font->sheetImage, x0 + font->sheetWidth, y0, cell, cell);
    } else {
      PaintBaseImageRect(&font->sheetImage, x0, y0, cell, cell, 255, 255, 255, 0);
    }

    // Normalising into the work buffer.
    const FontSystemState& fs = g_FontSystem;
    const bool memory = !font->usesTextureCache;
    const bool narrowTexture = font->usesTextureCache && font->textureBits != 32;
    uint8_t* work = font->workBuffer;
    const uint8_t* data = image;
    int dataPitch = pitch;
    int dataKind = kind;
    if (kind == FONT_IMAGE_4BIT) {
      const uint8_t* table = memory || narrowTexture ? fs.nibbleTo16 : fs.nibbleTo64;
      for (int y = 0; y < glyphHeight; y++) {
        for (int x = 0; x < glyphWidth; x++) {
          const uint8_t byte = image[y * pitch + x / 2];
          work[y * glyphWidth + x] = table[(x & 1) == 0 ? byte >> 4 : byte & 0x0F];
        }
      }
      data = work;
      dataPitch = glyphWidth;
      dataKind = memory || narrowTexture ? FONT_IMAGE_LEVEL16 : FONT_IMAGE_LEVEL64;
    } else if ((memory || narrowTexture) && (kind == FONT_IMAGE_LEVEL64 || kind == FONT_IMAGE_LEVEL255)) {
      // 16-level sheets: the memory sheet's nibbles, and 16-bit textures, which a 64- or
      // 256-level image would overflow.
      for (int y = 0; y < glyphHeight; y++) {
        for (int x = 0; x < glyphWidth; x++) {
          const uint8_t v = image[y * pitch + x];
          work[y * glyphWidth + x] = kind == FONT_IMAGE_LEVEL64 ? static_cast<uint8_t>(v >> 2) : fs.level16[v];
        }
      }
      data = work;
      dataPitch = glyphWidth;
      dataKind = FONT_IMAGE_LEVEL16;
    } else if (s != 1) {
      const int w2 = (glyphWidth + 1) & ~1;
      const int outPitch = w2 + 4;
      std::memset(work, 0, static_cast<size_t>(glyphHeight + 2) * outPitch);
      dataKind = ReduceOneBitImage(font, s, image, pitch, height, r, work + outPitch, outPitch, w2, glyphHeight);
      data = work + outPitch;
      dataPitch = outPitch;
    }

    result = WriteGlyphToSheet(font, dataKind, data, dataPitch, glyphWidth, glyphHeight, x0, y0);
    if (result == 0) {
      if (font->usesTextureCache && dirtyArea) {
        const int right = x0 + cell, bottom = y0 + cell;
        if (!font->dirty) {
          font->dirty = 1;
          font->dirtyLeft = x0;
          font->dirtyTop = y0;
          font->dirtyRight = right;
          font->dirtyBottom = bottom;
        } else {
          if (x0 < font->dirtyLeft) font->dirtyLeft = x0;
          if (y0 < font->dirtyTop) font->dirtyTop = y0;
          if (right > font->dirtyRight) font->dirtyRight = right;
          if (bottom > font->dirtyBottom) font->dirtyBottom = bottom;
        }
      }
      slot->advance = static_cast<int16_t>(slot->advance + 2 * e);
      slot->width = static_cast<uint16_t>(slot->width + 2 * e);
      slot->height = static_cast<uint16_t>(slot->height + 2 * e);
    }
  }
  if (result != 0) return -1;
  RegisterSlot(font, slot, code, variant);
  return 0;
}
