// ZkLogScreen: the drawing half of the on-screen log: whether it can be drawn, its own
// font (size 16, thickness 4, an edge font of the default face) and the drawing of its
// stored lines over the frame.
// Depends on the log's store (ZkLog.h), the window layer, the dispatch layer and the fonts.
// Main thread only.
#include "Morvane.h"
#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkSystemWindow.h"

int CanDrawOnScreenLog() {
  if (QueryMainWindow() == nullptr) return 0;
  // Direct3D 11 draws text with its device; software drawing and Direct3D 9 need the
  // DirectDraw object as well.
  if (IsHardwareDrawing() && g_GraphicsWinState.selector == kBackEndD3D11) return GHw_IsDeviceValid() ? 1 : 0;
  if (IsHardwareDrawing() && g_GraphicsWinState.selector != kBackEndD3D9) return 0;
  return GHw_GetDirectDrawObject() != nullptr ? 1 : 0;
}

int CreateOnScreenLogFont() {
  OnScreenLogState& s = g_OnScreenLog;
  if (!s.setUp && SetupOnScreenLog() < 0) return 0;
  if (!s.fontLost) return 0;
  FontCreateParam param;
  CopyFontCreateParam(&param);
  const int handle = CreateFontToHandle(&param, nullptr, s.fontSize, 4, FONT_TYPE_EDGE, -1, -1, 0, -1, 0);
  if (handle < 0) {
    s.ownFont = FONT_DEFAULT_HANDLE;
  } else {
    s.ownFont = handle;
    AttachFontDeleteFlag(handle, &s.fontLost);
  }
  s.fontLost = 0;
  return 0;
}

int DrawOnScreenLog() {
  OnScreenLogState& s = g_OnScreenLog;
  if (!s.setUp && SetupOnScreenLog() < 0) return 0;
  int left = s.areaLeft, top = s.areaTop, right = s.areaRight, bottom = s.areaBottom;
  if (right == left || bottom == top) {
    left = top = 0;
    GetMainScreenSize(&right, &bottom);
  }
  CreateOnScreenLogFont();
  int font = s.ownFont, size = s.fontSize;
  const int userSize = s.userFont > 0 ? QueryFontSize(s.userFont) : -1;
  if (userSize >= 0) {
    font = s.userFont;
    size = userSize;
  } else {
    s.userFont = 0;
  }
  if (size <= 0) return 0;
  int lines = (bottom - top) / size;
  if (lines <= 0) return 0;
  if (lines > ONSCREEN_LOG_LINES) lines = ONSCREEN_LOG_LINES;
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  const unsigned int black = MakeScreenColorCode(0, 0, 0);
  for (int n = 0; n < lines; n++) {
    DrawTextWithFont(left, top + n * size, s.lines[n], -1, white, font, black, 0);
  }
  return 0;
}
