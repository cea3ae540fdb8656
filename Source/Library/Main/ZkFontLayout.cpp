// ZkFontLayout: `LayoutAndDrawText`, the one routine that lays a text out and measures or
// draws it. It walks the text's codes with a pen, fetches each glyph from the font's cache
// (or an image glyph, or a substitute font), applies the font's spacing, line pitch and
// kerning, and draws every glyph: with the graphics hardware from the cache texture (plain,
// scaled, or turned a quarter for vertical text), or in software by writing pixels into a
// MEMIMG from the memory sheet. The only control code is the line feed.
// Depends on the glyph cache, the graphics core's draw state and Graph draws, and the
// software image layer. Main thread only.
#include <cstring>

#include "Morvane.h"
#include "ZkFont.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkMemImg.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkFontLayout.cpp"

namespace {

constexpr int kStaticTextUnits = 1024;
constexpr uint32_t kFullWidthSpace = 0x3000;

// The text-drawing flag is 1 on every path out of LayoutAndDrawText.
struct TextDrawingScope {
  TextDrawingScope() { g_FontSystem.textDrawing = 1; }
  ~TextDrawingScope() { g_FontSystem.textDrawing = 0; }
  TextDrawingScope(const TextDrawingScope&) = delete;
  TextDrawingScope& operator=(const TextDrawingScope&) = delete;
};

// A colour split into 8-bit channels and, for the software screens, its pixel value.
struct TextColour {
  int r, g, b;
  uint32_t code;  // the colour code without its alpha bits
};

struct SoftwareTarget {
  MEMIMG* image;
  int bits;   // 8, 16 or 32
  int bytes;  // bytes per pixel of the image
  const ColorFormat* format;
};

// Channel values of a 16-bit R5G6B5 code.
inline int Field565(uint32_t code, int c) { return c == 0 ? (code >> 11) & 31 : c == 1 ? (code >> 5) & 63 : code & 31; }

uint32_t MixedColour(const SoftwareTarget& t, const TextColour& glyph, const TextColour& edge, int g, int e,
                     uint32_t* alpha) {
  const int a = 16 * g + e * (15 - g);
  const int tt = (g * 4096) / a;
  *alpha = static_cast<uint32_t>(a);
  if (t.bits == 32) {
    const int r = edge.r + ((glyph.r - edge.r) * tt) / 256;
    const int gr = edge.g + ((glyph.g - edge.g) * tt) / 256;
    const int b = edge.b + ((glyph.b - edge.b) * tt) / 256;
    return static_cast<uint32_t>(r << 16 | gr << 8 | b);
  }
  uint32_t out = 0;
  const int shifts[3] = {11, 5, 0};
  for (int c = 0; c < 3; c++) {
    const int ge = Field565(edge.code, c), gg = Field565(glyph.code, c);
    out |= static_cast<uint32_t>(ge + ((gg - ge) * tt) / 256) << shifts[c];
  }
  return out;
}

void StorePixel(const SoftwareTarget& t, int x, int y, uint32_t value) {
  uint8_t* p = t.image->Pixels + static_cast<size_t>(y) * t.image->Base->Pitch + static_cast<size_t>(x) * t.bytes;
  switch (t.bytes) {
    case 1:
      *p = static_cast<uint8_t>(value);
      break;
    case 2:
      std::memcpy(p, &value, 2);
      break;
    default:
      std::memcpy(p, &value, 4);
      break;
  }
}

// With an alpha level: 32-bit screens carry it in the top byte, 16-bit ones in the third.
inline uint32_t WithAlpha(const SoftwareTarget& t, uint32_t colour, uint32_t alpha) {
  return t.bits == 32 ? (colour & 0xFFFFFFu) | alpha << 24 : (colour & 0xFFFFu) | alpha << 16;
}

// Writes one cached glyph from the memory sheet into the target. (dx, dy) is the glyph's
// destination top-left for horizontal text, or its right edge and top for vertical text.
void WriteGlyphPixels(const FontRecord* font, const FontGlyphSlot* slot, const SoftwareTarget& t, int dx, int dy,
                      int vertical, const int32_t* clip, const TextColour& colour, const TextColour& edge) {
  const int w = slot->width, h = slot->height;
  int32_t rect[4];
  if (!vertical) {
    rect[0] = dx;
    rect[1] = dy;
    rect[2] = dx + w;
    rect[3] = dy + h;
  } else {
    rect[0] = dx - h;
    rect[1] = dy;
    rect[2] = dx;
    rect[3] = dy + w;
  }
  const int32_t unclipped[4] = {rect[0], rect[1], rect[2], rect[3]};
  if (font->memSheet == nullptr) return;
  ClampRectInside(rect, clip);
  if (rect[0] >= rect[2] || rect[1] >= rect[3]) return;

  const uint8_t* sheet = font->memSheet + static_cast<size_t>(slot->row) * font->cellSize * font->memSheetPitch;
  const int pitch = font->memSheetPitch;
  const uint32_t type = font->fontType;
  for (int y = rect[1]; y < rect[3]; y++) {
    for (int x = rect[0]; x < rect[2]; x++) {
      // The source pixel: horizontal text maps directly; vertical text reads source rows as
      // destination columns, the first row being the rightmost column.
      int sx, sy;
      if (!vertical) {
        sx = x - unclipped[0];
        sy = y - unclipped[1];
      } else {
        sx = y - unclipped[1];
        sy = unclipped[2] - 1 - x;
      }
      const uint8_t* row = sheet + static_cast<size_t>(sy) * pitch;
      if (type == FONT_TYPE_NORMAL) {
        if (((row[sx >> 3] >> (7 - (sx & 7))) & 1) == 0) continue;
        StorePixel(t, x, y, colour.code);
        continue;
      }
      const uint8_t v = row[sx];
      if (v == 0) continue;
      if (type == FONT_TYPE_EDGE) {
        StorePixel(t, x, y, v == 1 ? colour.code : edge.code);
        continue;
      }
      if (t.bits == 8) continue;
      if (!FontTypeHasEdge(type)) {
        StorePixel(t, x, y, WithAlpha(t, colour.code, static_cast<uint32_t>(v) * 16));
        continue;
      }
      const int g = v & 0x0F, e = v >> 4;
      if (g == 15) {
        StorePixel(t, x, y, WithAlpha(t, colour.code, 255));
      } else if (g == 0) {
        if (e > 0) StorePixel(t, x, y, WithAlpha(t, edge.code, static_cast<uint32_t>(e) * 16));
      } else {
        uint32_t alpha = 0;
        const uint32_t mixed = MixedColour(t, colour, edge, g, e, &alpha);
        StorePixel(t, x, y, WithAlpha(t, mixed, alpha));
      }
    }
  }
}

// Splits a colour code into 8-bit channels: with hardware drawing it is 0x00RRGGBB, in
// software a pixel value of the screen's format.
TextColour SplitColour(uint32_t code, const ColorFormat* format) {
  TextColour c;
  if (format == nullptr) {
    c.r = static_cast<int>((code >> 16) & 0xFF);
    c.g = static_cast<int>((code >> 8) & 0xFF);
    c.b = static_cast<int>(code & 0xFF);
    c.code = code & 0xFFFFFFu;
    return c;
  }
  SplitColorCodeForFormat(format, code, &c.r, &c.g, &c.b, nullptr);
  c.code = code & ~format->aMask;
  return c;
}

TextColour ApplyBright(TextColour c, const ColorFormat* format) {
  const GraphicsState& g = g_GraphicsState;
  if (g.brightR == 255 && g.brightG == 255 && g.brightB == 255) return c;
  c.r = c.r * g.brightR / 255;
  c.g = c.g * g.brightG / 255;
  c.b = c.b * g.brightB / 255;
  c.code = format == nullptr ? static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b)
                             : MakeColorCodeForFormat(format, c.r, c.g, c.b, 0) & ~format->aMask;
  return c;
}

inline void SetBright(const TextColour& c) { SetDrawBrightRGB(c.r, c.g, c.b); }

// The kerning amount when `next` follows the glyph (or, without a glyph, the code).
int KerningAmount(const FontRecord* from, const FontGlyphSlot* slot, uint32_t code, uint32_t next) {
  if (from->kerningPairs == nullptr) return 0;
  if (slot != nullptr) {
    if (slot->isImage || slot->kerning == nullptr) return 0;
    for (uint32_t i = 0; i < slot->kerningCount; i++) {
      if (slot->kerning[i].second == next) return slot->kerning[i].amount;
    }
    return 0;
  }
  for (uint32_t i = 0; i < from->kerningCount; i++) {
    if (from->kerningPairs[i].first != code) continue;
    for (uint32_t j = i; j < from->kerningCount && from->kerningPairs[j].first == code; j++) {
      if (from->kerningPairs[j].second == next) return from->kerningPairs[j].amount;
    }
    return 0;
  }
  return 0;
}

// Draws the whole Graph (graphWidth x graphHeight) turned a quarter clockwise so that its
// texel (u, v) lands at (X - (v - v0), Y + (u - u0)): the glyph's top-left (u0, v0) at (X, Y).
void DrawTurnedGraph(int graph, float X, float Y, float u0, float v0, float graphWidth, float graphHeight,
                     float shift) {
  const float leftX = X + v0 + shift, topY = Y - u0 + shift;
  DrawGraphQuadF(leftX, topY, leftX, topY + graphWidth, leftX - graphHeight, topY + graphWidth, leftX - graphHeight,
                 topY, graph, 1);
}

}  // namespace

int LayoutAndDrawText(int mode, int x, int y, int scaled, double scaleX, double scaleY, const ZkWChar* text,
                      uint32_t colour, MEMIMG* dest, const int32_t* clip, FontRecord* font, uint32_t edgeColour,
                      int length, int vertical, int32_t* outSize) {
  if (font->usesTextureCache && !GHw_IsDeviceValid()) return -1;
  const TextDrawingScope scope;
  if (outSize != nullptr) outSize[0] = outSize[1] = 0;
  GraphicsState& g = g_GraphicsState;

  const bool hardware = dest == nullptr && font->usesTextureCache;
  // Only the hardware path scales.
  if (!hardware && scaled) return -1;
  if (!scaled) scaleX = scaleY = 1.0;

  // Colours: 0x00RRGGBB with hardware drawing, else pixel values of the screen's format.
  SoftwareTarget target = {};
  const ColorFormat* format = nullptr;
  if (dest != nullptr) {
    target.image = dest;
    target.bytes = dest->Base != nullptr ? dest->Base->Format->bytesPerPixel : 0;
    target.bits = dest->Base == nullptr ? 0 : dest->Base->PixelType == 1 ? 32 : dest->Base->PixelType == 0 ? 16 : 8;
    format = PickMemImgColorFormat(g.colorBits == 32 ? 1 : 0, 0, 0);
  }
  const TextColour textColour = ApplyBright(SplitColour(colour, format), format);
  const TextColour textEdge = ApplyBright(SplitColour(edgeColour, format), format);
  const uint8_t savedBright[3] = {g.brightR, g.brightG, g.brightB};

  if (text == nullptr || text[0] == 0 || length == 0) return 0;
  if (length < 0) {
    length = 0;
    while (text[length] != 0) length++;
  }

  static uint32_t staticCodes[kStaticTextUnits], staticVariants[kStaticTextUnits];
  uint32_t* codes = staticCodes;
  uint32_t* variants = staticVariants;
  uint32_t* block = nullptr;
  if (length > kStaticTextUnits) {
    block = static_cast<uint32_t*>(ZK_ALLOC(sizeof(uint32_t) * 2 * static_cast<size_t>(length)));
    if (block == nullptr) return -1;
    codes = block;
    variants = block + length;
  }
  int count = 0;
  if (PrepareTextCodes(font, text, length, codes, variants, &count) < 0) {
    MemFree(block);
    return -1;
  }

  const double lineScale = vertical ? scaleX : scaleY;
  const double advanceScale = vertical ? scaleY : scaleX;
  const int cellHeight = font->fontHeight - font->topCut;
  const double linePitch = (font->lineSpaceSet ? font->lineSpace : cellHeight) * lineScale;
  const int originShift = font->topCut != 0 ? static_cast<int>((font->topCut / 2) * scaleY) : 0;
  const int shiftedX = vertical ? x - originShift : x;
  const int shiftedY = vertical ? y : y - originShift;
  const bool edgeFont = FontTypeHasEdge(font->fontType);
  const float quadShift = hardware && !UsesIntegerPixelCenters() ? -0.5f : 0.0f;

  // A selected blend Graph would blend the glyphs; it is set aside for the text.
  const int savedBlendGraph = g.blendGraph;
  const int savedBlendKind = g.blendGraphKind;
  const int savedBlendValues[2] = {g.blendGraphBorderParam, g.blendGraphBorderRange};
  const bool draw = mode == 1;
  if (draw && hardware && savedBlendGraph > 0) SetBlendGraphState(-1, 0, nullptr);
  if (draw && !edgeFont) SetBright(textColour);

  double pen = 0.0, lineOffset = 0.0, largest = 0.0;
  for (int k = 0; k < count; k++) {
    const uint32_t code = codes[k], variant = variants[k];
    FontRecord* from = font;
    FontGlyphSlot* slot = nullptr;
    int offX = 0, offY = 0;
    if (draw || code != 10) slot = FindFontGlyph(font, code, variant, &from, &offX, &offY, 1, 0);

    // The pen origin: the font's own glyphs start at the shifted origin; a substitute's
    // glyph at its offsets, less half of its own top cut across the line.
    int baseX = shiftedX, baseY = shiftedY;
    if (from != font) {
      baseX = x + offX;
      baseY = y + offY;
      const int cut = static_cast<int>((from->topCut / 2) * scaleY);
      if (vertical) {
        baseX -= cut;
      } else {
        baseY -= cut;
      }
    }

    if (draw && slot != nullptr && code != 10 && code != 32 && code != kFullWidthSpace &&
        !(slot->width == 0 && slot->height == 0)) {
      const int w = slot->width, h = slot->height;
      const int cellX = slot->column * from->cellSize, cellY = slot->row * from->cellSize;
      if (slot->isImage) {
        if (edgeFont) SetBright(textColour);
        if (!vertical) {
          if (!scaled) {
            DrawGraphAt(baseX + static_cast<int>(pen) + slot->offsetX,
                        baseY + slot->offsetY + static_cast<int>(lineOffset), slot->index, 1);
          } else {
            const float left = static_cast<float>(baseX + pen + slot->offsetX * scaleX);
            const float top = static_cast<float>(baseY + lineOffset + slot->offsetY * scaleY);
            DrawGraphStretchedF(left, top, static_cast<float>(left + w * scaleX), static_cast<float>(top + h * scaleY),
                                slot->index, 1);
          }
        } else {
          const float X = static_cast<float>(baseX + (from->fontHeight - slot->offsetY) * scaleX - lineOffset);
          const float Y = static_cast<float>(y + slot->offsetX * scaleY + pen);
          const float along = static_cast<float>(w * scaleY), across = static_cast<float>(h * scaleX);
          DrawGraphQuadF(X, Y, X, Y + along, X - across, Y + along, X - across, Y, slot->index, 1);
        }
      } else if (dest != nullptr) {
        int dx, dy;
        if (!vertical) {
          dx = baseX + static_cast<int>(pen) + slot->offsetX;
          dy = baseY + slot->offsetY + static_cast<int>(lineOffset);
        } else {
          dx = baseX + from->fontHeight - slot->offsetY - static_cast<int>(lineOffset);
          dy = y + slot->offsetX + static_cast<int>(pen);
        }
        WriteGlyphPixels(from, slot, target, dx, dy, vertical, clip, textColour, textEdge);
      } else if (hardware) {
        for (int part = edgeFont ? 0 : 1; part < 2; part++) {
          const int graph = part == 0 ? from->edgeGraph : from->cacheGraph;
          if (edgeFont) SetBright(part == 0 ? textEdge : textColour);
          if (!vertical && !scaled) {
            DrawSubRectAt(baseX + static_cast<int>(pen) + slot->offsetX,
                          baseY + slot->offsetY + static_cast<int>(lineOffset), cellX + 1, cellY + 1, w, h, graph, 1, 0,
                          0);
          } else if (!vertical) {
            const float left = static_cast<float>(baseX + pen + (slot->offsetX - 1) * scaleX);
            const float top = static_cast<float>(baseY + lineOffset + (slot->offsetY - 1) * scaleY);
            DrawSubRectStretchedF(left, top, static_cast<float>(left + (w + 2) * scaleX),
                                  static_cast<float>(top + (h + 2) * scaleY), cellX, cellY, w + 2, h + 2, graph, 1);
          } else if (!scaled) {
            const int X = baseX + from->fontHeight - slot->offsetY - static_cast<int>(lineOffset);
            const int Y = y + slot->offsetX + static_cast<int>(pen);
            const int32_t savedArea[4] = {g.drawArea[0], g.drawArea[1], g.drawArea[2], g.drawArea[3]};
            int32_t area[4] = {X - h - 1, Y, X + 1, Y + w};
            ClampRectInside(area, savedArea);
            SetDrawClipRect(area[0], area[1], area[2], area[3]);
            int graphWidth = 0, graphHeight = 0;
            GetGraphDimensions(graph, &graphWidth, &graphHeight);
            DrawTurnedGraph(graph, static_cast<float>(X), static_cast<float>(Y), static_cast<float>(cellX + 1),
                            static_cast<float>(cellY + 1), static_cast<float>(graphWidth),
                            static_cast<float>(graphHeight), quadShift);
            SetDrawClipRect(savedArea[0], savedArea[1], savedArea[2], savedArea[3]);
          } else {
            const double X = baseX + (from->fontHeight - slot->offsetY) * scaleX - lineOffset;
            const double Y = y + slot->offsetX * scaleY + pen;
            const int piece = MakeSubRectGraph(cellX, cellY, w + 2, h + 2, graph);
            if (piece >= 0) {
              const float right = static_cast<float>(X + scaleX), left = static_cast<float>(X - (h + 1) * scaleX);
              const float top = static_cast<float>(Y - scaleY), bottom = static_cast<float>(Y + (w + 1) * scaleY);
              const int32_t savedArea[4] = {g.drawArea[0], g.drawArea[1], g.drawArea[2], g.drawArea[3]};
              int32_t area[4] = {static_cast<int32_t>(left) - 1, static_cast<int32_t>(top) - 1,
                                 static_cast<int32_t>(right) + 1, static_cast<int32_t>(bottom) + 1};
              ClampRectInside(area, savedArea);
              SetDrawClipRect(area[0], area[1], area[2], area[3]);
              DrawGraphQuadF(right + quadShift, top + quadShift, right + quadShift, bottom + quadShift,
                             left + quadShift, bottom + quadShift, left + quadShift, top + quadShift, piece, 1);
              SetDrawClipRect(savedArea[0], savedArea[1], savedArea[2], savedArea[3]);
              ReleaseGraph(piece);
            }
          }
        }
      }
    }

    if (code == 10) {
      lineOffset += linePitch;
      pen = 0.0;
    } else {
      pen += ((slot != nullptr ? slot->advance : 0) + from->space) * advanceScale;
    }
    if (k + 1 < count) {
      const int amount = KerningAmount(from, slot, code, codes[k + 1]);
      if (amount != 0) pen += amount * advanceScale;
    }
    if (pen > largest) largest = pen;
  }
  lineOffset += cellHeight * lineScale;

  if (draw && hardware && savedBlendGraph > 0) SetBlendGraphState(savedBlendGraph, savedBlendKind, savedBlendValues);
  if (draw) SetDrawBrightRGB(savedBright[0], savedBright[1], savedBright[2]);
  if (outSize != nullptr) {
    outSize[vertical ? 1 : 0] = static_cast<int32_t>(largest);
    outSize[vertical ? 0 : 1] = static_cast<int32_t>(lineOffset);
  }
  MemFree(block);
  return static_cast<int>(largest);
}
