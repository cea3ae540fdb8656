// ZkFontNullBackEnd: the font back end of builds without Windows (the native build of the
// pure code): no operating-system font can be made, so CFont refuses every font that is not
// built from a font data file and no glyph is rasterised; data fonts need nothing of it.
// The Windows build takes Windows/ZkFontWin.cpp and Windows/ZkFontWinGlyph.cpp instead.
#include "ZkFont.h"

#if !defined(_WIN32)

int CFont(const FontCreateParam*, FontRecord* font, int) { return font->isDataFont ? 0 : -1; }
int FontPF_ReleaseFont(FontRecord*) { return 0; }
int FontPF_EnumFaceNames(FaceNameEnumState*, int, int) { return -1; }
int FontPF_BeginGlyphs(FontRecord*) { return -1; }
int FontPF_EndGlyphs(FontRecord*) { return 0; }
int CreateFontCacheDIB(const FontCreateParam*, FontRecord*, int) { return 0; }
int FontPF_TerminateFont(FontRecord*) { return 0; }
int RasterizeGlyphGDI(FontRecord*, FontGlyphSlot*, uint32_t, uint32_t, int) { return -1; }

#endif
