// ZkFontWinGlyph: asks GDI for the glyph of one code (optionally with a variation
// selector) in the form the font type needs, and hands it to ConvertGlyphToCache: 1-bit
// images (at 4 or 8 times the size for the reduced kinds), grey levels, or for faces
// without outlines the TextOut image of the character in the font's DIB.
// Runs inside a glyph batch (FontPF_BeginGlyphs) on its device context; main thread only.
// Depends on the system API table, the WinAPI_ text wrappers and the glyph conversion.
#include <cstring>

#include "ZkChar.h"
#include "ZkFontWinInternal.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkWinAPI.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkFontWinGlyph.cpp"

namespace {

struct GlyphRequest {
  UINT format;
  int kind;
};

GlyphRequest RequestFor(const FontRecord* font) {
  switch (font->fontType) {
    case FONT_TYPE_ANTIALIASING_4X4:
    case FONT_TYPE_ANTIALIASING_4X4_EDGE:
      return {GGO_BITMAP, FONT_IMAGE_1BIT_X4};
    case FONT_TYPE_ANTIALIASING_8X8:
    case FONT_TYPE_ANTIALIASING_8X8_EDGE:
      return {GGO_BITMAP, FONT_IMAGE_1BIT_X8};
    case FONT_TYPE_ANTIALIASING:
    case FONT_TYPE_ANTIALIASING_EDGE:
      if (font->usesTextureCache && font->textureBits == 32) return {GGO_GRAY8_BITMAP, FONT_IMAGE_LEVEL64};
      return {GGO_GRAY4_BITMAP, FONT_IMAGE_LEVEL16};
    default:
      return {GGO_BITMAP, FONT_IMAGE_1BIT};
  }
}

// The code and its variation selector as UTF-16LE; the number of units.
int EncodeCode(uint32_t code, uint32_t variant, WCHAR (&text)[16]) {
  std::memset(text, 0, sizeof text);
  int bytes = WriteCodeChar(code, TCF_UTF16LE, text, sizeof text);
  if (variant != 0)
    bytes += WriteCodeChar(variant, TCF_UTF16LE, reinterpret_cast<uint8_t*>(text) + bytes,
                           sizeof text - static_cast<uint64_t>(bytes));
  return bytes / 2;
}

bool InRanges(const GLYPHSET* ranges, uint32_t code) {
  for (DWORD i = 0; i < ranges->cRanges; i++) {
    const uint32_t low = ranges->ranges[i].wcLow;
    if (code >= low && code < low + ranges->ranges[i].cGlyphs) return true;
  }
  return false;
}

// The glyph index of a code above 0xFFFF or of a code with a variant; false (logged) when
// the system cannot tell it.
bool GlyphIndexOf(FontWinPart* part, uint32_t code, uint32_t variant, UINT* index) {
  WCHAR text[16];
  const int units = EncodeCode(code, variant, text);
  HDC dc = g_GlyphDC.glyphDC;
  if (variant != 0) {
    if (g_SystemApi.ScriptShape == nullptr || g_SystemApi.ScriptItemize == nullptr) {
      AppendLogTextUTF16LE(ZK_W("Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n"));
      return false;
    }
    SCRIPT_ITEM items[3] = {};
    int itemCount = 0;
    g_SystemApi.ScriptItemize(text, units, 2, nullptr, nullptr, items, &itemCount);
    WORD glyphs[22] = {};
    WORD clusters[16] = {};
    SCRIPT_VISATTR attributes[22] = {};
    int glyphCount = 0;
    const HRESULT result = g_SystemApi.ScriptShape(dc, &part->scriptCache, text, units, 22, &items[0].a, glyphs,
                                                   clusters, attributes, &glyphCount);
    if (result != 0) {
      AppendLogTextUTF16LE(ZK_W("Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n"));
      return false;
    }
    *index = glyphs[0];
    return true;
  }
  WCHAR glyphs[2] = {};
  GCP_RESULTSW results = {};
  results.lStructSize = sizeof results;
  results.lpGlyphs = glyphs;
  results.nGlyphs = 2;
  if (WinAPI_GetCharacterPlacement(dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0) {
    AppendLogTextUTF16LE(ZK_W("Win32API GetCharacterPlacement が失敗しました\n"));
    return false;
  }
  *index = glyphs[0];
  return true;
}

}  // namespace

int RasterizeGlyphGDI(FontRecord* font, FontGlyphSlot* slot, uint32_t code, uint32_t variant, int dirtyArea) {
  EnsureSystemApi();
  FontWinPart* part = WinPartOf(font);
  HDC dc = g_GlyphDC.glyphDC;
  const bool blank = code == 0x20 || code == static_cast<uint32_t>(static_cast<uint16_t>(g_FontSystem.fullWidthSpace));

  // With substitute fonts a code the face lacks is left to them.
  if (!blank && font->substituteCount > 0 && part->unicodeRanges != nullptr && !InRanges(part->unicodeRanges, code)) {
    return -1;
  }

  if (part->bitmapFont) {
    WCHAR text[16];
    const int units = EncodeCode(code, variant, text);
    SIZE extent = {};
    WinAPI_GetTextExtentPoint32(dc, text, units, &extent);
    WinAPI_TextOut(dc, 0, 0, text, units);
    // NOTE: the DIB is read right after TextOut; the system API table has no GdiFlush.
    // The image cannot be larger than the DIB, one cell square.
    const int width = extent.cx < font->cellSize ? static_cast<int>(extent.cx) : font->cellSize;
    const int height = extent.cy < font->cellSize ? static_cast<int>(extent.cy) : font->cellSize;
    ConvertGlyphToCache(font, slot, code, variant, 0, FONT_IMAGE_INK_BYTE,
                        static_cast<const uint8_t*>(part->cacheDibBits), width, height, part->cacheDibPitch, 0, 0,
                        static_cast<int>(extent.cx), dirtyArea);
    return 0;
  }

  GlyphRequest request = RequestFor(font);
  UINT glyph = code;
  if (code > 0xFFFF || variant != 0) {
    if (!GlyphIndexOf(part, code, variant, &glyph)) return -1;
    request.format |= GGO_GLYPH_INDEX;
  }

  GLYPHMETRICS metrics = {};
  const DWORD bytes = WinAPI_GetGlyphOutline(dc, glyph, request.format, &metrics, 0, nullptr, FontIdentityTransform());
  if (bytes == GDI_ERROR) {
    AppendLogTextUTF16LE(ZK_W("Win32API GetGlyphOutline が失敗しました\n"));
    return -1;
  }
  if (blank) {
    ConvertGlyphToCache(font, slot, code, variant, 1, request.kind, nullptr, 0, 0, 0, 0, 0, metrics.gmCellIncX, 0);
    return 0;
  }
  // Nothing to draw: a control character, or a black box without rows.
  if (bytes == 0 || metrics.gmBlackBoxY == 0) {
    ConvertGlyphToCache(font, slot, code, variant, 0, FONT_IMAGE_1BIT, nullptr, 0, 0, 0, 0, 0, 0, 0);
    return 0;
  }

  const uint32_t rows = metrics.gmBlackBoxY;
  const uint32_t pitch = (bytes / rows) & ~3u;
  const uint32_t need = bytes + (rows + 2) * pitch;
  if (part->glyphBufferSize < need) {
    MemFree(part->glyphBuffer);
    part->glyphBuffer = static_cast<uint8_t*>(ZK_ALLOC(need));
    part->glyphBufferSize = part->glyphBuffer != nullptr ? need : 0;
    if (part->glyphBuffer == nullptr) {
      AppendLogTextUTF16LE(ZK_W("アンチエイリアス文字取得用バッファの確保に失敗しました"));
      return -1;
    }
  }
  std::memset(part->glyphBuffer, 0, need);
  uint8_t* image = part->glyphBuffer + (rows + 1) * pitch;
  const DWORD result =
      WinAPI_GetGlyphOutline(dc, glyph, request.format, &metrics, bytes, image, FontIdentityTransform());
  if (result == GDI_ERROR) {
    AppendLogTextUTF16LE(ZK_W("Win32API GetGlyphOutline が失敗しました\n"));
    return -1;
  }
  ConvertGlyphToCache(font, slot, code, variant, 0, request.kind, image, static_cast<int>(metrics.gmBlackBoxX),
                      static_cast<int>(rows), static_cast<int>((result / rows) & ~3u), metrics.gmptGlyphOrigin.x,
                      g_GlyphDC.glyphDCMetrics.tmAscent - metrics.gmptGlyphOrigin.y, metrics.gmCellIncX, dirtyArea);
  return 0;
}
