// Fixtures of the font tests: font records made by hand, outside the handle manager, so that
// the cache, the conversion and the layout run without a device and without GDI.
// A memory-cache data font takes its glyphs from 1-bit images the test gives; a texture
// sheet fixture has a sheet image of the format the graphics core gives for cache textures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ZkFont.h"
#include "ZkGraphicsTexFormat.h"
#include "ZkMemory.h"

namespace fonttest {

struct FontDeleter {
  void operator()(FontRecord* font) const {
    MemFree(font->memSheet);
    MemFree(font->workBuffer);
    FreeBaseImagePixels(&font->sheetImage);
    std::free(font);
  }
};
using FontPtr = std::unique_ptr<FontRecord, FontDeleter>;

inline FontPtr NewRecord() {
  FontRecord* font = static_cast<FontRecord*>(std::calloc(1, sizeof(FontRecord)));
  font->platform = &font->platformPart;
  font->cacheGraph = -1;
  font->edgeGraph = -1;
  font->codeFormat = -1;
  font->codePage = 0xFFFF;
  return FontPtr(font);
}

// A data font in a memory cache whose glyphs are 1-bit images added with AddGlyph.
class MemoryDataFont {
 public:
  MemoryDataFont(uint32_t type, int cellSize, int fontHeight, int slotRequest, int edgeSize = 0)
      : font_(NewRecord()), table_(FONT_CODE_MAP_SIZE, nullptr) {
    records_.reserve(256);
    images_.reserve(1 << 16);
    FontRecord* f = font_.get();
    f->isDataFont = 1;
    f->fontType = type;
    f->edgeSize = edgeSize;
    f->cellSize = static_cast<uint16_t>(cellSize);
    f->fontHeight = static_cast<uint16_t>(fontHeight);
    f->fontSize = 16;
    f->dataImageKind = 0;
    std::memset(header_, 0, sizeof header_);
    f->dataHeader = header_;
    f->dataCodeTable = table_.data();
    f->dataWideCodes = wide_;
    FontCreateParam param = {};
    param.noTextureCache = 1;
    param.slotRequest = slotRequest;
    EXPECT_EQ(PrepareFontCache(&param, f, 0), 0);
  }

  FontRecord* get() const { return font_.get(); }

  // A glyph of width x height whose ink is `rows` (bit strings, '#' = ink).
  void AddGlyph(uint32_t code, const std::vector<const char*>& rows, int offsetX, int offsetY, int advance) {
    const int height = static_cast<int>(rows.size());
    const int width = height > 0 ? static_cast<int>(std::strlen(rows[0])) : 0;
    const int pitch = (width + 7) / 8 > 0 ? (width + 7) / 8 : 1;
    FontDataGlyphRecord r = {};
    r.code = code;
    r.offsetX = static_cast<int16_t>(offsetX);
    r.offsetY = static_cast<int16_t>(offsetY);
    r.advance = static_cast<int16_t>(advance);
    r.width = static_cast<uint16_t>(width);
    r.height = static_cast<uint16_t>(height);
    r.pitch = static_cast<uint32_t>(pitch);
    r.imageOffset = static_cast<uint32_t>(images_.size());
    for (const char* row : rows) {
      std::vector<uint8_t> bytes(static_cast<size_t>(pitch), 0);
      for (int x = 0; x < width; x++) {
        if (row[x] == '#') bytes[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      images_.insert(images_.end(), bytes.begin(), bytes.end());
    }
    records_.push_back(r);
    // The records and images never move: both were reserved up front.
    FontDataGlyphRecord* stored = &records_.back();
    if (code < 0x10000) {
      table_[code] = stored;
    } else {
      uint32_t count = 0;
      std::memcpy(&count, header_ + 20, 4);
      wide_[count++] = stored;
      std::memcpy(header_ + 20, &count, 4);
    }
    font_->dataImages = images_.data();
    font_->dataBlock = images_.data();
    font_->dataSize = static_cast<int32_t>(images_.size());
  }

 private:
  FontPtr font_;
  std::vector<FontDataGlyphRecord*> table_;
  FontDataGlyphRecord* wide_[64] = {};
  std::vector<FontDataGlyphRecord> records_;
  std::vector<uint8_t> images_;
  uint8_t header_[24];
};

// A texture-cache record with a sheet image (no Graph) for the conversion and writers.
inline FontPtr NewTextureSheetFont(uint32_t type, int cellSize, int edgeSize, int bits32, int grey, int cells = 2) {
  FontPtr font = NewRecord();
  FontRecord* f = font.get();
  f->fontType = type;
  f->edgeSize = FontTypeHasEdge(type) ? edgeSize : 0;
  f->cellSize = static_cast<uint16_t>(cellSize);
  f->usesTextureCache = 1;
  f->textureBits = bits32 ? 32 : 16;
  f->greyLevels = static_cast<uint32_t>(grey);
  f->sheetWidth = cellSize * cells;
  f->sheetHeight = cellSize;
  f->slotCount = cells;
  f->cellsPerColumn = 1;
  const bool aa = FontTypeIsAntialiased(type);
  const ColorFormat* format = GetTexColorDataFor(aa ? 1 : 0, aa ? 0 : 1, bits32, 0);
  BaseImage& image = f->sheetImage;
  image.format = *format;
  image.width = (FontTypeHasEdge(type) ? 2 : 1) * f->sheetWidth;
  image.height = f->sheetHeight;
  image.pitch = image.width * format->bytesPerPixel;
  image.pixels = MemCalloc(static_cast<size_t>(image.pitch) * image.height, __FILE__, __LINE__);
  f->workBufferSize = static_cast<uint32_t>((cellSize + 4) * (cellSize + 4));
  f->workBuffer = static_cast<uint8_t*>(MemAlloc(f->workBufferSize, __FILE__, __LINE__));
  ClearFontGlyphCache(f);
  return font;
}

inline uint32_t SheetPixel(const FontRecord* font, int x, int y) {
  const BaseImage& image = font->sheetImage;
  const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch +
                     static_cast<size_t>(x) * image.format.bytesPerPixel;
  uint32_t v = 0;
  std::memcpy(&v, p, image.format.bytesPerPixel);
  return v;
}

// Byte (or bit for 1-bit sheets) at (x, y) of the memory sheet.
inline int MemoryPixel(const FontRecord* font, int x, int y) {
  const uint8_t* row = font->memSheet + static_cast<size_t>(y) * font->memSheetPitch;
  if (font->memSheetBits == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  return row[x];
}

// 1-bit image rows for ConvertGlyphToCache: '#' = ink, rows padded to `pitch` bytes.
inline std::vector<uint8_t> OneBitImage(const std::vector<const char*>& rows, int pitch) {
  std::vector<uint8_t> out(rows.size() * static_cast<size_t>(pitch), 0);
  for (size_t y = 0; y < rows.size(); y++) {
    for (size_t x = 0; rows[y][x] != 0; x++) {
      if (rows[y][x] == '#') out[y * static_cast<size_t>(pitch) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return out;
}

}  // namespace fonttest
