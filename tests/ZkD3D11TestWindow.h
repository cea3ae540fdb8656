// A visible 640x480 window for the Direct3D 11 tests that drive the back end without the
// library's own start-up, and the window state those tests hand to it.
#pragma once

#include <windows.h>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkSystemApi.h"
#include "ZkSystemWindow.h"

// Registers the class `name` and opens a window with a 640x480 client area; null on failure.
inline HWND OpenD3D11TestWindow(const wchar_t* name) {
  EnsureSystemApi();
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = name;
  RegisterClassW(&windowClass);
  RECT rect = {0, 0, 640, 480};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  return CreateWindowW(name, name, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, rect.right - rect.left,
                       rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Makes `window` the active main window of a 640x480, 32-bit screen in window mode, drawn by
// Direct3D 11.
inline void UseAsD3D11MainWindow(HWND window) {
  g_WindowState.mainWindow = window;
  g_WindowState.windowMode = 1;
  g_WindowState.active = 1;
  g_WindowState.inStyleChange = 0;
  RECT client;
  GetClientRect(window, &client);
  g_WindowState.clientRect = {client.left, client.top, client.right, client.bottom};
  StoreMainScreenSize(640, 480);
  g_GraphicsState.colorBits = 32;
  g_GraphicsWinState.selector = kBackEndD3D11;
}

// The graphics core's draw state as after its start: the back screen, the whole 640x480
// screen as draw area, 2D drawing, no blending, white bright.
inline void UseCoreDrawStateAfterStart() {
  GraphicsState& g = g_GraphicsState;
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
}
