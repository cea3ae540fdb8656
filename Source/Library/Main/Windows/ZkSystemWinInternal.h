// ZkSystemWinInternal: helpers shared by the Windows halves of the system and window layer
// (ZkSystemWin*.cpp, ZkWindow*.cpp): log writing with formatting and without an appended
// line feed, rectangle conversions, and the multimedia timer period kept balanced.
// Windows-side header: includes the system API table.
#pragma once

#include "ZkSystemApi.h"

#include "ZkSystemWindow.h"

static_assert(sizeof(ZkIntRect) == sizeof(RECT), "ZkIntRect has the RECT layout");

inline RECT ToRect(const ZkIntRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
inline ZkIntRect FromRect(const RECT& r) { return ZkIntRect{r.left, r.top, r.right, r.bottom}; }
inline HWND MainWindowHandle() { return static_cast<HWND>(g_WindowState.mainWindow); }
// 1 on the thread that set up the main window (only it receives the window's messages).
inline int IsMainWindowThread() { return g_SystemApi.GetCurrentThreadId() == g_WindowState.mainThreadId; }

// Formats a UTF-16LE format string (library printf; %s takes UTF-16LE text) and writes it
// as it is: texts that end in a line feed end their line, others leave it open.
int SysLog_Text(const ZkWChar* format, ...);

// The multimedia timer period: one begin, ended once by the window end; a second begin
// while one is in force does nothing. Its minimum period (1 when unknown).
int SysTimer_BeginPeriod();
int SysTimer_EndPeriod();
int SysTimer_MinimumPeriod();
