// ZkFont: fonts and text, as far as the graphics core (start, end, screen-mode change, the
// device restore) and the log's on-screen drawing reach them. TODO: least form of the fonts
// subsystem: no Font handle type is registered and no font is ever created; the fonts
// subsystem replaces this header and ZkFont.cpp.
#pragma once

#include "ZkCommon.h"

// 0, or -1 when started already.
int StartFontSystem();
// 0, or -1 when not started.
int StopFontSystem();
// 1 when `handle` (-2: the default font) is a live font that is not loading, else 0.
int CheckFontHandleAlive(int handle);
// The default font's handle value (-1: none).
int QueryDefaultFont();
// Fills the given outputs (each may be null); -1 for a bad handle.
int QueryFontInfo(ZkWChar* name, int* size, int* thickness, int handle, int* fontType, int* charSet, int* edgeSize,
                  int* italic);
// The font's extra character spacing, or -1 for a bad handle.
int QueryFontSpace(int handle);
// Stores the default-font settings (negative size 16, negative thickness 6); 0.
int ConfigureDefaultFont(const ZkWChar* name, int size, int thickness, int fontType, int charSet, int edgeSize,
                         int italic);
// Applies the spacing to the default font, or keeps it for the next start; 0.
int ChangeDefaultFontSpace(int spacing);
// Re-creates every live font after a device rebuild; 0.
int RecreateAllFonts();
