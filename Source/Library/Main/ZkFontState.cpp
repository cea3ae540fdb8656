// ZkFontState: the font system's globals (`FontSystemState`) and the level tables the glyph
// conversion reads. Kept apart from the lifecycle so that the conversion and the cache
// build without the handle manager.
#include "ZkChar.h"
#include "ZkFont.h"

FontSystemState g_FontSystem = [] {
  FontSystemState s = {};
  s.defaultSize = 16;
  s.defaultThickness = 6;
  s.defaultEdgeSize = 1;
  s.charsetChanged = 1;
  return s;
}();

void BuildFontLevelTables() {
  FontSystemState& s = g_FontSystem;
  for (int v = 0; v < 256; v++) {
    int bits = 0;
    for (int b = v; b != 0; b >>= 1) bits += b & 1;
    s.bitCount[v] = static_cast<uint8_t>(bits);
    s.level16[v] = static_cast<uint8_t>(16 * v / 255);
  }
  for (int v = 0; v < 16; v++) {
    s.nibbleTo16[v] = static_cast<uint8_t>(v == 0 ? 0 : v + 1);
    s.nibbleTo64[v] = static_cast<uint8_t>(64 * v / 15);
  }
  // U+3000 in the wide format (one unit in UTF-16 of either byte order).
  const uint16_t ideographicSpace = 0x3000;
  ZkWChar converted[2] = {0, 0};
  ConvertCodeString(&ideographicSpace, 1, TCF_UTF16LE, converted, sizeof converted, CharCode_WideFormat());
  s.fullWidthSpace = converted[0];
}

int IsTextDrawingActive() { return g_FontSystem.textDrawing; }

uint16_t FontCharsetCodePage(int charset) {
  static const uint16_t kCodePages[8] = {0xFFFF,           TCF_SHIFTJIS,        TCF_UHC, TCF_BIG5, TCF_GB2312,
                                         TCF_WINDOWS_1252, TCF_ISO_IEC_8859_15, TCF_UTF8};
  return charset >= 0 && charset < 8 ? kCodePages[charset] : 0xFFFF;
}
