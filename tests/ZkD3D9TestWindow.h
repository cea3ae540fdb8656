// The Direct3D 9 tests that drive the back end without the library's own start-up: the
// window and window state they hand to it, and the start as the graphics core runs it.
#pragma once

#include <windows.h>


#include "Windows/ZkGraphicsD3D9.h"
#include "ZkD3D11TestWindow.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkLogFileSupport.h"

inline HWND OpenD3D9TestWindow(const wchar_t* name) { return OpenD3D11TestWindow(name); }

// Makes `window` the active main window of a 640x480, 32-bit screen in window mode, drawn by
// Direct3D 9.
inline void UseAsD3D9MainWindow(HWND window) {
  UseAsD3D11MainWindow(window);
  g_GraphicsWinState.selector = kBackEndD3D9;
}

// The device start as the graphics core runs it: the start, the base states, the core's draw
// state as after its start, and the late step, which the core runs with itself marked
// started (its probe draws through the public shape calls).
inline int StartD3D9Device() {
  if (G_D3D_PF_InitStage0() != 0) return -1;
  G_D3D_InitDeviceState();
  UseCoreDrawStateAfterStart();
  const int32_t initialised = g_GraphicsState.initialised;
  g_GraphicsState.initialised = 1;
  const int result = G_D3D_PF_InitStage1();
  g_GraphicsState.initialised = initialised;
  return result;
}
