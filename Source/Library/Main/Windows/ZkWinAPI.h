// ZkWinAPI: the wrappers through which the library calls the Win32 functions that take
// text. The library's text is UTF-16; each wrapper calls the W entry point of the system
// API table when its wide-works flag is set, and otherwise the A entry point with every
// text argument converted into the char format of CharCodeState (text results converted
// back). A few have no narrow road or use the library's own string code instead, and
// WinAPI_CoCreateInstance can have its call made by the main thread.
// Depends on: ZkSystemApi (callers have made sure it is loaded), ZkChar, ZkCodeStr,
// ZkMemory (conversion buffers of long texts), ZkMainThreadCall.
// Every wrapper takes the arguments of its Win32 function in the wide form and returns
// that function's result; the only failure of its own is a conversion buffer that cannot
// be allocated on the narrow road (then 0, null or -1 without calling the system).
#pragma once

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "ZkMainThreadCall.h"

DWORD WinAPI_CharLowerBuff(LPWSTR text, DWORD length);
HDC WinAPI_CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW* mode);
HANDLE WinAPI_CreateFile(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile);
HFONT WinAPI_CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                        DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                        DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
HWND WinAPI_CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
LRESULT WinAPI_DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WinAPI_DeleteFile(LPCWSTR fileName);
LRESULT WinAPI_DispatchMessage(const MSG* message);
UINT WinAPI_DragQueryFile(HDROP drop, UINT index, LPWSTR file, UINT count);
BOOL WinAPI_EnumDisplayDevices(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW displayDevice, DWORD flags);
BOOL WinAPI_EnumDisplaySettings(LPCWSTR device, DWORD modeNumber, DEVMODEW* mode);
int WinAPI_EnumFontFamiliesEx(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW proc, LPARAM lParam, DWORD flags);
HANDLE WinAPI_FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATAW findData);
BOOL WinAPI_FindNextFile(HANDLE find, LPWIN32_FIND_DATAW findData);
HWND WinAPI_FindWindow(LPCWSTR className, LPCWSTR windowName);
DWORD WinAPI_GetCharacterPlacement(HDC dc, LPCWSTR text, int count, int maxExtent, LPGCP_RESULTSW results,
                                   DWORD flags);
DWORD WinAPI_GetCurrentDirectory(DWORD bufferLength, LPWSTR buffer);
DWORD WinAPI_GetGlyphOutline(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                             LPVOID buffer, const MAT2* matrix);
BOOL WinAPI_GetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
HMODULE WinAPI_GetModuleHandle(LPCWSTR moduleName);
BOOL WinAPI_GetMonitorInfo(HMONITOR monitor, LPMONITORINFO info);
UINT WinAPI_GetTempFileName(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
DWORD WinAPI_GetTempPath(DWORD bufferLength, LPWSTR buffer);
BOOL WinAPI_GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, LPSIZE size);
BOOL WinAPI_GetTextMetrics(HDC dc, LPTEXTMETRICW metrics);
BOOL WinAPI_GetVersionEx(LPOSVERSIONINFOW info);
LONG_PTR WinAPI_GetWindowLongPtr(HWND window, int index);
BOOL WinAPI_IsDialogMessage(HWND dialog, LPMSG message);
HCURSOR WinAPI_LoadCursor(HINSTANCE instance, LPCWSTR cursorName);
HICON WinAPI_LoadIcon(HINSTANCE instance, LPCWSTR iconName);
int WinAPI_MessageBox(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
void WinAPI_OutputDebugString(LPCWSTR text);
BOOL WinAPI_PeekMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL WinAPI_PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG WinAPI_RegEnumKey(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LONG WinAPI_RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG WinAPI_RegOpenKey(HKEY key, LPCWSTR subKey, PHKEY result);
LONG WinAPI_RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD dataSize);
ATOM WinAPI_RegisterClassEx(const WNDCLASSEXW* windowClass);
LRESULT WinAPI_SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WinAPI_SetCurrentDirectory(LPCWSTR pathName);
LONG_PTR WinAPI_SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG WinAPI_SetWindowLong(HWND window, int index, LONG value);
BOOL WinAPI_SystemParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
BOOL WinAPI_TextOut(HDC dc, int x, int y, LPCWSTR text, int count);
int WinAPI_TranslateAccelerator(HWND window, HACCEL accelerators, LPMSG message);
BOOL WinAPI_UnregisterClass(LPCWSTR className, HINSTANCE instance);
BOOL WinAPI_VerifyVersionInfo(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);
// With mainThread 0 the object is created at once; otherwise the main thread creates it
// (RequestMainThreadCall) while the caller waits, and the request's result is returned.
HRESULT WinAPI_CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID* object,
                                int32_t mainThread);
// The main thread's half: the eleven argument slots hold the class id as four words, the
// outer object, the context, the interface id as four words and the out pointer.
int32_t WinAPI_CoCreateInstanceReplay(MainThreadRequest* request);
// The narrow road of these four is the library's own string code (wide format).
int WinAPI_lstrcmp(LPCWSTR a, LPCWSTR b);
LPWSTR WinAPI_lstrcpy(LPWSTR dest, LPCWSTR source);
LPWSTR WinAPI_lstrcpyn(LPWSTR dest, LPCWSTR source, int maxLength);
int WinAPI_lstrlen(LPCWSTR text);
