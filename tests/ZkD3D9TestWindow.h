// The Direct3D 9 tests that drive the back end without the library's own start-up: the
// window and window state they hand to it, the start as the graphics core runs it, and the
// log read back as text.
#pragma once

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Windows/ZkGraphicsD3D9.h"
#include "Morvane.h"
#include "ZkD3D11TestWindow.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"

inline HWND OpenD3D9TestWindow(const wchar_t* name) { return OpenD3D11TestWindow(name); }

// Makes `window` the active main window of a 640x480, 32-bit screen in window mode, drawn by
// Direct3D 9.
inline void UseAsD3D9MainWindow(HWND window) {
  UseAsD3D11MainWindow(window);
  g_GraphicsWinState.selector = kBackEndD3D9;
}

// The device start as the graphics core runs it: the start, the base states and the late
// step; the core's draw state as after its start (the back screen, the whole screen as draw
// area, 2D drawing, no blending, white bright).
inline int StartD3D9Device() {
  GraphicsState& g = g_GraphicsState;
  if (G_D3D_PF_InitStage0() != 0) return -1;
  G_D3D_InitDeviceState();
  g.renderTargets[0] = RenderTargetSlot{DRAW_SCREEN_BACK, 0, 0};
  for (int slot = 1; slot < RENDER_TARGET_SLOTS; slot++) g.renderTargets[slot] = RenderTargetSlot{-1, 0, 0};
  g.drawTargetWidth = 640;
  g.drawTargetHeight = 480;
  ResetDrawSettings();
  g.brightR = g.brightG = g.brightB = 255;
  g.blendMode = 0;
  g.blendParam = 255;
  g.lightingOff = 1;
  SetDrawClipRect(0, 0, 640, 480);
  Batch_Begin2D();
  GHw_ApplyDrawBright();
  return G_D3D_PF_InitStage1();
}

// The log as text, whatever its byte-order mark says.
inline std::u16string ReadLogText() {
  ZkWChar path[1024];
  if (BuildLogFilePath(path, sizeof(path)) != 0) return u"";
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::u16string text;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    }
  } else {
    const size_t start = bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF ? 3 : 0;
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, int(bytes.size() - start), nullptr, 0);
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, int(bytes.size() - start), wide.data(), units);
    text.assign(wide.begin(), wide.end());
  }
  return text;
}
