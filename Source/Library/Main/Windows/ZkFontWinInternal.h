// ZkFontWinInternal: what the two files of the Windows font back end share: the per-font
// platform part (`FontWinPart`, laid over the record's FontPlatformArea) and the device
// context of the glyph batch being rendered (`GlyphDCState`).
#pragma once

#include "ZkFont.h"
#include "ZkSystemApi.h"

struct FontWinPart {
  int32_t bitmapFont;  // the face has no outlines: glyphs are drawn with TextOut
  HBITMAP cacheDib;    // 8-bit DIB, TextOut target of a face without outlines
  void* cacheDibBits;
  int32_t cacheDibPitch;
  HFONT gdiFont;
  GLYPHSET* unicodeRanges;  // owned copy of the face's coverage; null when not available
  uint8_t* glyphBuffer;     // GetGlyphOutline images; grows, never shrinks
  uint32_t glyphBufferSize;
  // The shaping cache of variant glyphs, kept per font. NOTE: the system API table has no
  // ScriptFreeCache, so the cache is given up (not freed) with the font.
  SCRIPT_CACHE scriptCache;
};
static_assert(sizeof(FontWinPart) <= sizeof(FontPlatformArea), "the platform part fits the record's area");

inline FontWinPart* WinPartOf(FontRecord* font) { return reinterpret_cast<FontWinPart*>(font->platformPart.bytes); }

// Valid between FontPF_BeginGlyphs and FontPF_EndGlyphs; main thread only.
struct GlyphDCState {
  HDC glyphDC;
  HGDIOBJ glyphDCOldFont;
  HGDIOBJ glyphDCOldBitmap;
  TEXTMETRICW glyphDCMetrics;
};
extern GlyphDCState g_GlyphDC;

// The identity transform of GetGlyphOutline.
const MAT2* FontIdentityTransform();
