// ZkWindow: the Windows-side declarations of the window layer shared by its files
// (ZkWindow.cpp set-up and end, ZkWindowProc.cpp window procedure, ZkWindowPump.cpp
// per-frame processing and activation, ZkWindowMode.cpp window mode and styles).
// The layer's state and its calls for other layers are in Main/ZkSystemWindow.h.
#pragma once

#include "ZkSystemWinInternal.h"

// One row of the window-style table.
struct WindowStyleRow {
  int32_t showCommand;
  uint32_t windowStyle;
  uint32_t windowExStyle;
  uint32_t fullscreenStyle;
  uint32_t fullscreenExStyle;
};
extern const WindowStyleRow g_WindowStyleTable[WINDOW_STYLE_COUNT];

// The procedure of the library's window class.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The current monitor's rectangle and DPI (the graphics core's display information, built
// when missing; the primary screen at 96 DPI when there is none).
void Window_QueryMonitor(ZkIntRect* rect, int* dpiX, int* dpiY);
// The window-mode style and ex style of the current settings (table row plus the
// maximise box, thick frame, visible and layered bits).
void Window_ComposeWindowModeStyle(DWORD* style, DWORD* exStyle);
// Reads the client rectangle of the display window in screen coordinates into the state.
void Window_ReadClientRectOnScreen();
// The window's z-order as a SetWindowPos insert-after value.
HWND Window_ZOrderInsertAfter();
// Pumps until the window is destroyed, at most `maxCalls` times, on the main thread only.
void Window_PumpUntilDestroyed(int maxCalls);
// The frame around a client area of the given size with these styles (AdjustWindowRectEx,
// no menu): stores the frame widths and returns the adjusted rectangle.
RECT Window_AdjustForFrame(int clientWidth, int clientHeight, DWORD style, DWORD exStyle);
// ShowCursor keeps a per-thread display count; these move it across 0 (bounded, so that a
// count driven far off by other code cannot hold the window).
void Window_ShowCursorUntilVisible();
void Window_HideCursorUntilHidden();
// Frees the stored dropped-file names; 0.
int ClearDroppedFiles();
// Asks for the end of the program: the window layer's flag and the library's end request.
void Window_RequestEnd();
// Posts WM_CLOSE to the window unless a close was requested already.
void Window_PostCloseOnce(HWND window);
// Tells the message-hook library to let go of the window and unloads it (nothing when
// none is loaded).
void Window_UnloadHookLibrary();

// The graphics core's device rebuild (RebuildGraphicsDevice), which the activation handling
// calls in full screen.
#include "ZkGraphicsRestore.h"
