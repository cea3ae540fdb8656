// ZkGraphicsWin: the Windows half of the graphics core's software paths: the monitors and
// display modes as the system reports them, the desktop display-mode change, the copy of
// the software screen into the window, and the front-screen timer.
// Depends on the system API table and the wide-or-narrow wrappers, the window layer (the
// display window, its size rate, its placement) and the graphics state.
#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkInput.h"
#include "ZkSystemApi.h"
#include "ZkSystemWindow.h"
#include "ZkWinAPI.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsWin.cpp"

static_assert(sizeof(RECT) == sizeof(ZkIntRect), "ZkIntRect is laid out as RECT");

namespace {

// SetTimer and KillTimer both name the timer by this identifier and the window, so setting it
// again replaces the running timer instead of adding a second one.
constexpr UINT_PTR kFrontScreenTimer = 0x7FFF;
constexpr UINT kFrontScreenPeriodMs = 32;

void ReadDeviceCaps(HDC dc, MonitorDisplayInfo* record) {
  record->width = g_SystemApi.GetDeviceCaps(dc, HORZRES);
  record->height = g_SystemApi.GetDeviceCaps(dc, VERTRES);
  record->desktopWidth = g_SystemApi.GetDeviceCaps(dc, DESKTOPHORZRES);
  record->desktopHeight = g_SystemApi.GetDeviceCaps(dc, DESKTOPVERTRES);
  // Where the system gives no desktop size, the size seen by the device context stands in for it.
  if (record->desktopWidth < 1 || record->desktopHeight < 1) {
    record->desktopWidth = record->width;
    record->desktopHeight = record->height;
  }
  // Depth is bits per pixel times colour planes, so 32 bits on one plane give 32.
  record->colorBits = g_SystemApi.GetDeviceCaps(dc, BITSPIXEL) * g_SystemApi.GetDeviceCaps(dc, PLANES);
  record->refreshRate = g_SystemApi.GetDeviceCaps(dc, VREFRESH);
}

// Travels through EnumDisplayMonitors as its LPARAM. The counter is both the index of the next
// record and, at the end, the number of monitors found.
struct MonitorEnumContext {
  MonitorDisplayInfo* records;
  int capacity;
  int counter;
};

// EnumDisplayMonitors' callback: counts every monitor and fills a record only while the
// array has room.
BOOL CALLBACK GHw_MonitorEnumProc(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MonitorEnumContext* context = reinterpret_cast<MonitorEnumContext*>(data);
  // Counting comes before the tests, so with a capacity of 2 and three monitors, records 0 and 1
  // are filled and EnumMonitors returns 3.
  const int index = context->counter++;
  if (context->records == nullptr || index >= context->capacity) return TRUE;

  MonitorDisplayInfo* record = &context->records[index];
  MONITORINFOEXW info = {};
  info.cbSize = sizeof info;
  // A monitor that can't be queried keeps its counted place, and its record stays as the caller
  // passed it. Returning TRUE goes on to the next monitor; FALSE would end the enumeration.
  if (!WinAPI_GetMonitorInfo(monitor, &info)) return TRUE;
  record->primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0 ? 1 : 0;
  record->rect[0] = info.rcMonitor.left;
  record->rect[1] = info.rcMonitor.top;
  record->rect[2] = info.rcMonitor.right;
  record->rect[3] = info.rcMonitor.bottom;
  CodeStr_CopyBounded(TCF_UTF16LE, record->deviceName, sizeof record->deviceName, info.szDevice);
  // A device context made from the monitor's own device name reports that monitor's size and
  // depth, not the primary one's. If it can't be made, those fields are left untouched.
  if (HDC dc = WinAPI_CreateDC(info.szDevice, info.szDevice, nullptr, nullptr)) {
    ReadDeviceCaps(dc, record);
    g_SystemApi.DeleteDC(dc);
  }
  record->monitor = monitor;
  // Older Windows has no GetDpiForMonitor, so the table entry is tested first; without it the DPI
  // fields keep the caller's values.
  if (g_SystemApi.GetDpiForMonitor) {
    UINT x = 0, y = 0;
    if (g_SystemApi.GetDpiForMonitor.Get()(monitor, MDT_EFFECTIVE_DPI, &x, &y) == S_OK) {
      record->dpiX = x;
      record->dpiY = y;
    }
  }
  return TRUE;
}

// Decides by Windows version: 0 for platform ids below 2 or a major version below 5, else 1.
// Platform 1 gives 0; platform 2 with version 5.1 gives 1. A failed version query also gives 1.
int MultiMonitor() {
  EnsureSystemApi();
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!g_SystemApi.GetVersionExA(&version)) return 1;
  return version.dwPlatformId < 2 || version.dwMajorVersion < 5 ? 0 : 1;
}

// Null records make this a pure count. The result can exceed the capacity, so it is no measure of
// how many records were filled.
int EnumMonitors(MonitorDisplayInfo* records, int capacity) {
  EnsureSystemApi();
  MonitorEnumContext context = {records, capacity, 0};
  g_SystemApi.EnumDisplayMonitors(nullptr, nullptr, GHw_MonitorEnumProc, reinterpret_cast<LPARAM>(&context));
  return context.counter;
}

int FillSingleMonitor(MonitorDisplayInfo* record) {
  EnsureSystemApi();
  record->primary = 1;
  HDC dc = g_SystemApi.GetDC(nullptr);
  if (dc != nullptr) {
    ReadDeviceCaps(dc, record);
    g_SystemApi.ReleaseDC(nullptr, dc);
  }
  // This path reports the screen size as the desktop size.
  record->desktopWidth = record->width;
  record->desktopHeight = record->height;
  record->rect[0] = 0;
  record->rect[1] = 0;
  record->rect[2] = record->width;
  record->rect[3] = record->height;
  CodeStr_CopyBounded(TCF_UTF16LE, record->deviceName, sizeof record->deviceName, L"DISPLAY");
  return 0;
}

// Returns -1 once the index is past the last device, which ends a loop counting up from 0. The
// capacity is in characters and is turned into bytes for the copy; with 0 or less, only the
// device's existence is tested.
int DisplayDeviceName(int index, ZkWChar* name, int capacity) {
  EnsureSystemApi();
  DISPLAY_DEVICEW device = {};
  device.cb = sizeof device;
  if (!WinAPI_EnumDisplayDevices(nullptr, DWORD(index), &device, 0)) return -1;
  if (capacity > 0) CodeStr_CopyBounded(TCF_UTF16LE, name, uint64_t(capacity) * sizeof(ZkWChar), device.DeviceName);
  return 0;
}

// Modes are numbered from 0, and -1 is returned past the last one. Windows refreshes its cached
// mode list when index 0 is asked for, so an enumeration has to begin there.
int DisplayMode(const ZkWChar* deviceName, int index, DisplayModeInfo* mode) {
  EnsureSystemApi();
  DEVMODEW settings = {};
  settings.dmSize = sizeof settings;
  if (!WinAPI_EnumDisplaySettings(deviceName, DWORD(index), &settings)) return -1;
  mode->width = int32_t(settings.dmPelsWidth);
  mode->height = int32_t(settings.dmPelsHeight);
  mode->colorBits = int32_t(settings.dmBitsPerPel);
  mode->refreshRate = int32_t(settings.dmDisplayFrequency);
  return 0;
}

// The entries are matched by position, so their order must follow the fields of DisplayEnumFuncs.
const DisplayEnumFuncs kSystemDisplayEnum = {MultiMonitor, EnumMonitors, FillSingleMonitor, DisplayDeviceName,
                                             DisplayMode};

// A one-shot step that arms itself again: the timer is killed first, so no tick falls due during
// the copy, and set again only at the end. Either early return therefore leaves it stopped until
// GraphicsPF_StartFrontScreenTimer is called.
VOID CALLBACK GHw_FrontScreenTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  EnsureSystemApi();
  g_SystemApi.KillTimer(window, kFrontScreenTimer);
  const RenderTargetSlot& slot = g_GraphicsState.renderTargets[0];
  if (slot.handle != DRAW_SCREEN_FRONT || slot.surface != 0) return;
  if (IsWindowActive() == 0) return;
  CopyBackScreenToFront();
  g_SystemApi.SetTimer(window, kFrontScreenTimer, kFrontScreenPeriodMs, GHw_FrontScreenTimerProc);
}

// The bitmap description of a software screen image: top-down rows of the image's pitch,
// with the colour masks of its format.
struct ScreenBitmapInfo {
  BITMAPINFOHEADER header;
  // BI_BITFIELDS makes GDI read three masks directly after the header, where BITMAPINFO has its
  // colour table. The cast in GraphicsPF_PresentSoftwareScreen depends on this placement.
  DWORD masks[3];
};

}  // namespace

const DisplayEnumFuncs* GraphicsPF_DisplayEnum() { return &kSystemDisplayEnum; }

int GraphicsPF_ChangeDisplayMode(int width, int height, int colorBits, int refreshRate, int fullscreenFlag) {
  EnsureSystemApi();
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  mode.dmBitsPerPel = DWORD(colorBits);
  mode.dmPelsWidth = DWORD(width);
  mode.dmPelsHeight = DWORD(height);
  // dmFields tells Windows which members to honour, so a rate of 0 leaves the choice of refresh
  // rate to the system.
  if (refreshRate != 0) {
    mode.dmDisplayFrequency = DWORD(refreshRate);
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  // CDS_FULLSCREEN marks the mode as temporary. Neither flag value stores it in the registry,
  // which is why GraphicsPF_RestoreDisplayMode can go back by passing a null mode.
  const LONG result = g_SystemApi.ChangeDisplaySettingsA(&mode, fullscreenFlag != 0 ? CDS_FULLSCREEN : 0);
  return result == DISP_CHANGE_SUCCESSFUL ? 0 : -1;
}

int GraphicsPF_RestoreDisplayMode() {
  EnsureSystemApi();
  return g_SystemApi.ChangeDisplaySettingsA(nullptr, 0) == DISP_CHANGE_SUCCESSFUL ? 0 : -1;
}

int GraphicsPF_PresentSoftwareScreen(const MEMIMG* source) {
  EnsureSystemApi();
  GraphicsState& g = g_GraphicsState;
  const int screenWidth = g.screenWidth, screenHeight = g.screenHeight;
  const bool windowMode = QueryWindowModeFlag() != 0;

  int outputWidth = screenWidth, outputHeight = screenHeight;
  if (windowMode) {
    double rateX = 1.0, rateY = 1.0;
    QueryWindowSizeRate(&rateX, &rateY);
    // The scaled size is cut to whole pixels. At a rate of 1.5, 640x480 becomes 960x720; with a
    // tool bar the height stays unscaled, giving 960x480.
    outputWidth = int(screenWidth * rateX);
    outputHeight = QueryToolBarHeight() > 0 ? screenHeight : int(screenHeight * rateY);
  }

  const ColorFormat* format = source->Base->Format;
  ScreenBitmapInfo info = {};
  info.header.biSize = sizeof info.header;
  // The width is taken from the pitch so that row padding counts as pixels: a pitch of 2576 at 4
  // bytes each gives 644. The draws below still take only screenWidth columns.
  info.header.biWidth = source->Base->Pitch / format->bytesPerPixel;
  // A negative height tells GDI that the first row in memory is the top one; a positive one would
  // show the picture upside down.
  info.header.biHeight = -screenHeight;
  info.header.biPlanes = 1;
  info.header.biBitCount = WORD(format->bitDepth);
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = format->rMask;
  info.masks[1] = format->gMask;
  info.masks[2] = format->bMask;
  const BITMAPINFO* bitmap = reinterpret_cast<const BITMAPINFO*>(&info);
  const void* pixels = source->Pixels;

  HWND window = static_cast<HWND>(g_GraphicsWinState.presentWindowOverride);
  if (window == nullptr) window = static_cast<HWND>(QueryDisplayWindow());
  HDC dc = g_SystemApi.GetDC(window);
  if (dc == nullptr) return 0;

  if (windowMode) {
    // The emulated 320x240 picture is shown doubled at a fixed 640x480, whatever the window's size
    // rate.
    if (g.emulation320x240 != 0) {
      g_SystemApi.StretchDIBits(dc, 0, 0, 640, 480, 0, 0, 320, 240, pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
    } else if (outputWidth == screenWidth && outputHeight == screenHeight) {
      g_SystemApi.SetDIBitsToDevice(dc, 0, 0, DWORD(screenWidth), DWORD(screenHeight), 0, 0, 0, UINT(screenHeight),
                                    pixels, bitmap, DIB_RGB_COLORS);
    } else {
      g_SystemApi.StretchDIBits(dc, 0, 0, outputWidth, outputHeight, 0, 0, screenWidth, screenHeight, pixels,
                                bitmap, DIB_RGB_COLORS, SRCCOPY);
    }
  } else {
    // For as many full-screen presents as the countdown holds, the window is put back at the
    // origin and the display painted black, clearing what lies outside the picture.
    if (g_GraphicsWinState.desktopRepaintCountdown > 0) {
      g_GraphicsWinState.desktopRepaintCountdown--;
      PlaceWindowAt(0, 0);
      int displayWidth = g.chosenDisplayMode.width, displayHeight = g.chosenDisplayMode.height;
      // Kind 0 paints the current monitor's desktop size instead of the chosen mode's, provided
      // the monitor table exists and the index lies within it.
      if (g.fullscreenDisplayKind == 0 && g.displayInfo != nullptr && g.currentMonitor < g.monitorCount) {
        displayWidth = g.displayInfo[g.currentMonitor].desktopWidth;
        displayHeight = g.displayInfo[g.currentMonitor].desktopHeight;
      }
      HGDIOBJ previous = g_SystemApi.SelectObject(dc, g_SystemApi.GetStockObject(BLACK_BRUSH));
      g_SystemApi.Rectangle(dc, 0, 0, displayWidth, displayHeight);
      // The former brush goes back before the context is released; the stock brush isn't ours to
      // delete.
      g_SystemApi.SelectObject(dc, previous);
    }
    if (g.fullscreenDisplayKind == 1) {
      g_SystemApi.SetDIBitsToDevice(dc, 0, 0, DWORD(screenWidth), DWORD(screenHeight), 0, 0, 0, UINT(screenHeight),
                                    pixels, bitmap, DIB_RGB_COLORS);
    } else {
      // The rectangle must be brought up to date before it is read. It holds edges, not sizes:
      // 240, 0, 1680, 1080 draws 1440x1080 starting at x 240.
      UpdateWindowFitRect();
      const int32_t* fit = g.fitRect;
      g_SystemApi.StretchDIBits(dc, fit[0], fit[1], fit[2] - fit[0], fit[3] - fit[1], 0, 0, screenWidth,
                                screenHeight, pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
    }
  }
  g_SystemApi.ReleaseDC(window, dc);
  return 0;
}

// The ticks arrive through the main window's message queue, so the window must exist and messages
// must be pumped. Calling this while the timer runs merely restarts its period.
int GraphicsPF_StartFrontScreenTimer() {
  EnsureSystemApi();
  HWND window = static_cast<HWND>(QueryMainWindow());
  if (window == nullptr) return -1;
  return g_SystemApi.SetTimer(window, kFrontScreenTimer, kFrontScreenPeriodMs, GHw_FrontScreenTimerProc) != 0 ? 0
                                                                                                            : -1;
}
