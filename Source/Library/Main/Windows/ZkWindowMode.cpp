// ZkWindowMode: switching between window mode and full screen, the window styles of the
// style table, the window geometry that follows the draw screen and the size rates
// (refit, centring beside the task bar, the maximised rate), the cursor's visibility and
// bringing the window to the foreground.
// Depends on: the window state, the graphics core (screen size, chosen display mode, the
// screen-mode change), the window extras (tool bar height, menu), ZkWindowCalc.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkWindowMode.cpp"

#include "ZkWindow.h"

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkSystem.h"
#include "ZkWinAPI.h"

namespace {

// Set only around the MoveWindow call in RefitWindowSize. MoveWindow sends size messages to the
// window procedure before it returns, and a refit started from there would move the window again
// inside the first move.
int g_refitRunning = 0;

// The comparison is strict and takes the absolute difference, because rates such as dpi / 96.0 are
// doubles that should not be compared with ==.
int AbsDiffBelow(double a, double b, double limit) { return (a > b ? a - b : b - a) < limit; }

// Tests against the stored client rectangle in screen coordinates; right and bottom are exclusive.
// If the cursor position cannot be read, it counts as inside.
int ReadCursorOutsideClient() {
  POINT point;
  if (!g_SystemApi.GetCursorPos(&point)) return 0;
  const ZkIntRect& client = g_WindowState.clientRect;
  return !(point.x >= client.left && point.x < client.right && point.y >= client.top && point.y < client.bottom);
}

void PlaceWithZOrder(HWND window, int x, int y, int width, int height, UINT flags) {
  const int index = g_WindowState.zOrderIndex;
  // Index 0 needs two calls: HWND_NOTOPMOST takes away the topmost state that full screen set, and
  // HWND_TOP then raises the window among the ordinary ones. HWND_TOP alone would leave it
  // topmost.
  if (index == 0) {
    g_SystemApi.SetWindowPos(window, HWND_NOTOPMOST, x, y, width, height, flags);
    g_SystemApi.SetWindowPos(window, HWND_TOP, x, y, width, height, flags);
  } else {
    g_SystemApi.SetWindowPos(window, Window_ZOrderInsertAfter(), x, y, width, height, flags);
  }
}

// Expects the window and client rectangles as they were before the styles change, because both may
// be reused below as the size or position to keep. The monitor, the size rates and the style table
// supply the rest.
void ApplyWindowModeStyle(HWND window, int centre, const RECT& windowRect, const RECT& clientRect) {
  WindowState& s = g_WindowState;
  AppendLogTextUTF16LE(ZK_W("ウインドウスタイルをウインドウモード用に変更します... "));
  DWORD style = 0;
  DWORD exStyle = 0;
  Window_ComposeWindowModeStyle(&style, &exStyle);
  WinAPI_SetWindowLong(window, GWL_EXSTYLE, LONG(exStyle));
  WinAPI_SetWindowLong(window, GWL_STYLE, LONG(style));

  double rateX = 1.0;
  double rateY = 1.0;
  QueryWindowSizeRate(&rateX, &rateY);
  ZkIntRect monitor;
  int dpiX = 96;
  int dpiY = 96;
  Window_QueryMonitor(&monitor, &dpiX, &dpiY);
  // True when the rate is 1 or equals the monitor's own scaling on both axes. At 120 dpi, 120 /
  // 96.0 = 1.25, so rates of 1.0 and 1.25 both pass while 1.5 does not.
  int dpiExact = AbsDiffBelow(rateX, 1.0, 1e-7) && AbsDiffBelow(rateY, 1.0, 1e-7);
  if (!dpiExact && (dpiX != 96 || dpiY != 96)) {
    dpiExact = AbsDiffBelow(rateX, dpiX / 96.0, 1e-7) && AbsDiffBelow(rateY, dpiY / 96.0, 1e-7);
  }

  int baseWidth = 0;
  int baseHeight = 0;
  QueryDefaultClientSize(&baseWidth, &baseHeight);
  int width = 0;
  int height = 0;
  // A client size set by the program wins, then the present client size, then the draw screen
  // times the rate. Only the last adds the tool bar: 640x480 at rate 1.5 gives 960 by 720 plus the
  // bar's height.
  if (s.clientSizeSet) {
    width = s.clientWidth;
    height = s.clientHeight;
  } else if (s.sizeWithoutScaling) {
    width = clientRect.right - clientRect.left;
    height = clientRect.bottom - clientRect.top;
  } else {
    width = int(baseWidth * rateX);
    height = int(baseHeight * rateY) + QueryToolBarHeight();
  }
  const RECT adjusted = Window_AdjustForFrame(width, height, style, exStyle);
  int windowWidth = adjusted.right - adjusted.left;
  int windowHeight = adjusted.bottom - adjusted.top;
  int x = adjusted.left;
  int y = adjusted.top;
  // Outside a rate or mode change the window keeps its present outer size, which is how the size
  // RefitWindowSize has just set survives its own call to ApplyWindowStyle. SetWindowSizeRate and
  // ChangeWindowMode raise their flags so that the computed size is used instead.
  if (!s.rateChangeInProgress && !s.inStyleChange && dpiExact) {
    windowWidth = windowRect.right - windowRect.left;
    windowHeight = windowRect.bottom - windowRect.top;
    x = windowRect.left;
    y = windowRect.top;
  }
  if (centre) {
    // Shell_TrayWnd is the window class of the Windows task bar. When it is not found or has no
    // rectangle, a null bar is passed on and only the monitor is used for centring.
    HWND taskBarWindow = WinAPI_FindWindow(ZK_W("Shell_TrayWnd"), nullptr);
    RECT taskBar;
    const int haveTaskBar = taskBarWindow != nullptr && g_SystemApi.GetWindowRect(taskBarWindow, &taskBar);
    const ZkIntRect bar = haveTaskBar ? FromRect(taskBar) : ZkIntRect{};
    CentreBesideTaskBar(monitor, haveTaskBar ? &bar : nullptr, windowWidth, windowHeight, &x, &y);
  } else {
    x = windowRect.left;
    y = windowRect.top;
  }
  // Comes last so that a position set by the program overrides both centring and the old position.
  if (s.positionSet) {
    x = s.positionX;
    y = s.positionY;
  }
  PlaceWithZOrder(window, x, y, windowWidth, windowHeight, s.noActivateOnPlacement ? SWP_NOACTIVATE : 0);

  Window_ReadClientRectOnScreen();
  if (!s.positionSet && (s.clientRect.left < monitor.left || s.clientRect.top < monitor.top)) {
    RECT placed;
    if (g_SystemApi.GetWindowRect(window, &placed)) {
      const int moveX = s.clientRect.left < monitor.left ? -s.clientRect.left : 0;
      const int moveY = s.clientRect.top < monitor.top ? -s.clientRect.top : 0;
      PlaceWithZOrder(window, placed.left + moveX, placed.top + moveY, placed.right - placed.left,
                      placed.bottom - placed.top, s.noActivateOnPlacement ? SWP_NOACTIVATE : 0);
      Window_ReadClientRectOnScreen();
    }
  }
  UpdateCursorVisibility(1);
}

// Styles go in before the window is shown and sized. The client rectangle is written directly,
// since the window is placed at 0,0 with the full default client size. Cursor setting 0 asks for
// hiding, but a menu in use can still keep it visible.
void ApplyFullscreenStyle(HWND window) {
  WindowState& s = g_WindowState;
  AppendLogTextUTF16LE(ZK_W("ウインドウスタイルをフルスクリーンモード用に変更します... "));
  const WindowStyleRow& row = g_WindowStyleTable[s.styleIndex];
  WinAPI_SetWindowLong(window, GWL_EXSTYLE, LONG(row.fullscreenExStyle | (s.dropAccept ? WS_EX_ACCEPTFILES : 0)));
  WinAPI_SetWindowLong(window, GWL_STYLE, LONG(row.fullscreenStyle));
  int width = 0;
  int height = 0;
  QueryDefaultClientSize(&width, &height);
  s.clientRect = ZkIntRect{0, 0, width, height};
  g_SystemApi.ShowWindow(window, SW_SHOW);
  g_SystemApi.UpdateWindow(window);
  g_SystemApi.SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, SWP_NOREDRAW);
  UpdateCursorVisibility(0);
}

}  // namespace

// Any non-zero argument means window mode, and asking for the present mode does nothing. Without a
// main window, or with a window owned by the user, only the flags are stored.
int ChangeWindowMode(int windowMode) {
  AppendLogTextUTF16LE(ZK_W("ChangeWindowMode実行 \n"));
  WindowState& s = g_WindowState;
  const int flag = windowMode != 0;
  if (flag == s.windowMode) return 0;
  s.windowVisibleStyle = 1;
  s.displayChanged = 0;
  StoreWindowModeFlag(flag);
  if (s.mainWindow == nullptr || s.userWindowMode) return 0;
  // Must stay set through both calls below. It stops ApplyWindowModeStyle from keeping the
  // full-screen outer rectangle as the new window size.
  s.inStyleChange = 1;
  ApplyWindowStyle(1);
  const int result = ChangeScreenModeCore(-1, -1, -1, 1, -1);
  s.inStyleChange = 0;
  // A count left over from window mode would make UpdateCursorVisibility keep the cursor shown in
  // full screen.
  if (!s.windowMode) s.menuOpenCount = 0;
  return result;
}

int StoreWindowModeFlag(int flag) {
  g_WindowState.windowMode = flag != 0;
  AppendLogTextUTF16LE(flag ? ZK_W("ウインドウモードフラグが立てられました\n")
                            : ZK_W("ウインドウモードフラグが倒されました\n"));
  WindowState& s = g_WindowState;
  // NOTE: a menu the program hid stays off the window in window mode too.
  if (s.menuInUse && s.mainWindow != nullptr && !s.userWindowMode) {
    EnsureSystemApi();
    // The menu is attached only in window mode and only when not hidden. Passing null to SetMenu
    // detaches the menu without destroying it, so the same handle can be attached again later.
    const int attach = flag && !s.menuHidden ? 1 : 0;
    g_SystemApi.SetMenu(MainWindowHandle(), attach ? static_cast<HMENU>(s.menuHandle) : nullptr);
    s.menuAttached = attach;
    s.menuDisplayState = attach;
  }
  return 0;
}

// Branches on the stored mode flag, so StoreWindowModeFlag has to run first when the mode changes.
// Both rectangles are read before any style is touched, and start as zeros in case a query fails.
int ApplyWindowStyle(int centre) {
  WindowState& s = g_WindowState;
  if (s.mainWindow == nullptr || s.userWindowMode) return 0;
  EnsureSystemApi();
  HWND window = MainWindowHandle();
  RECT windowRect = {};
  RECT clientRect = {};
  g_SystemApi.GetWindowRect(window, &windowRect);
  g_SystemApi.GetClientRect(window, &clientRect);
  if (s.windowMode) {
    ApplyWindowModeStyle(window, centre, windowRect, clientRect);
  } else {
    ApplyFullscreenStyle(window);
  }
  AppendLogTextUTF16LE(ZK_W("完了\n"));
  if (!s.noActivateOnPlacement) g_SystemApi.SetActiveWindow(window);
  g_SystemApi.PostMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0);
  return 0;
}

// Resizes the window by the difference between the wanted and the present client size, so the
// frame's thickness never has to be computed. Does nothing before the window exists, for a user's
// window, or while a refit is already running.
int RefitWindowSize() {
  WindowState& s = g_WindowState;
  if (s.userWindowMode || s.mainWindow == nullptr || g_refitRunning) return 0;
  EnsureSystemApi();
  HWND window = MainWindowHandle();
  int baseWidth = 0;
  int baseHeight = 0;
  QueryDefaultClientSize(&baseWidth, &baseHeight);
  double rateX = 1.0;
  double rateY = 1.0;
  QueryWindowSizeRate(&rateX, &rateY);
  RECT windowRect;
  RECT client;
  if (!g_SystemApi.GetWindowRect(window, &windowRect) || !g_SystemApi.GetClientRect(window, &client)) return 0;
  const int clientWidth = client.right - client.left;
  const int clientHeight = client.bottom - client.top;
  s.clientRect.right = s.clientRect.left + clientWidth;
  s.clientRect.bottom = s.clientRect.top + clientHeight;

  int wantedWidth = int(baseWidth * rateX);
  int wantedHeight = int(baseHeight * rateY);
  // The fixed size acts only as an upper bound: with a wanted width of 640, a fixed 800 leaves 640
  // and a fixed 500 gives 500.
  if (s.clientSizeSet || s.sizeWithoutScaling) {
    const int fixedWidth = s.clientSizeSet ? s.clientWidth : clientWidth;
    const int fixedHeight = s.clientSizeSet ? s.clientHeight : clientHeight;
    if (wantedWidth > fixedWidth) wantedWidth = fixedWidth;
    if (wantedHeight > fixedHeight) wantedHeight = fixedHeight;
    if (s.resizable || s.sizeWithoutScaling) {
      // During start-up the set size is still needed by later steps, so its clearing is only
      // noted; afterwards it is dropped at once.
      if (g_LibraryRunState.startingUp) {
        s.clearSizeLater = 1;
      } else {
        s.clientSizeSet = 0;
      }
    }
    ClampToSizeLimits(s.minSizeSet, s.minWidth, s.minHeight, s.maxSizeSet, s.maxWidth, s.maxHeight, &wantedWidth,
                      &wantedHeight);
  }
  RECT rect = windowRect;
  // With window edges 100 and 756, a client width of 640 and 800 wanted, the right edge becomes
  // 756 + 160 = 916. The frame's 16 pixels are kept.
  rect.right = windowRect.right + (wantedWidth - clientWidth);
  rect.bottom = windowRect.bottom - clientHeight + wantedHeight + QueryToolBarHeight();
  if (s.positionSet) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    rect = RECT{s.positionX, s.positionY, s.positionX + width, s.positionY + height};
    // A set position is used once and then released, except during start-up or a screen-mode
    // change, where it stays for the next refit.
    if (!g_LibraryRunState.startingUp && !g_GraphicsState.modeChangeRunning) s.positionSet = 0;
    if (s.layeredColorKey || s.layeredAlpha) {
      // WS_CAPTION is made of two style bits, so the masked value is compared with the whole mask;
      // a window with only a border has just one of them.
      const int caption = (WinAPI_GetWindowLongPtr(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? s.frameTop : 0;
      rect.right = rect.left + baseWidth;
      rect.bottom = rect.top + baseHeight + caption;
    }
  } else if (s.maximised) {
    // A maximised window ignores the size computed above and goes back to its stored rectangle.
    rect = ToRect(s.maximisedWindowRect);
    s.refitMaximisedWindowRect = s.maximisedWindowRect;
  }
  g_refitRunning = 1;
  g_SystemApi.MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  g_refitRunning = 0;
  // The flag is raised before the call, so the styles are applied here once, on the first refit in
  // window mode of a window not started hidden.
  if (s.windowMode && !s.windowVisibleStyle && !s.startHidden) {
    s.windowVisibleStyle = 1;
    ApplyWindowStyle(1);
  }
  return 0;
}

// Repairs stored rates that are zero or negative, then gives the rate in effect: 1 in full screen,
// one common rate for both axes when maximised without a fixed size, otherwise the stored pair.
// Either pointer may be null; the x rate is also returned.
double QueryWindowSizeRate(double* x, double* y) {
  WindowState& s = g_WindowState;
  if (s.rateX <= 0.0) s.rateX = 1.0;
  if (s.rateY <= 0.0) s.rateY = 1.0;
  double rateX = s.rateX;
  double rateY = s.rateY;
  if (!s.windowMode) {
    rateX = 1.0;
    rateY = 1.0;
  } else if (s.maximised && !s.clientSizeSet && !s.sizeWithoutScaling) {
    int screenWidth = 0;
    int screenHeight = 0;
    QueryDefaultClientSize(&screenWidth, &screenHeight);
    const ZkIntRect& client = s.maximisedClientRect;
    rateX = CalcMaximisedSizeRate(client.right - client.left, client.bottom - client.top, screenWidth, screenHeight);
    rateY = rateX;
  }
  if (x != nullptr) *x = rateX;
  if (y != nullptr) *y = rateY;
  return rateX;
}

int SetWindowSizeRate(double x, double y) {
  WindowState& s = g_WindowState;
  // The order matters: y borrows x before x is repaired. (2, 0) gives 2 and 2, (0, 3) gives 1 and
  // 3, and (0, 0) gives 1 and 1.
  if (y <= 0.0) y = x;
  if (x <= 0.0) x = 1.0;
  if (y <= 0.0) y = 1.0;
  if (s.sizeRateSet && s.rateX == x && s.rateY == y) return 0;
  s.sizeRateSet = 1;
  s.rateX = x;
  s.rateY = y;
  // A fixed client size would take precedence over the rate in ApplyWindowModeStyle, so it is
  // dropped first.
  s.clientSizeSet = 0;
  if (s.windowMode && s.mainWindow != nullptr) {
    s.rateChangeInProgress = 1;
    ApplyWindowStyle(1);
    s.rateChangeInProgress = 0;
  }
  return 0;
}

// Before the window exists RefitWindowSize returns early, and the position stays pending for a
// later placement.
int PlaceWindowAt(int x, int y) {
  g_WindowState.positionX = x;
  g_WindowState.positionY = y;
  g_WindowState.positionSet = 1;
  RefitWindowSize();
  return 0;
}

// A setting of -1 keeps the stored setting but evaluates it again and skips the early return, for
// use when the menu or the cursor position has changed. Only the value 1 asks for a visible
// cursor.
int UpdateCursorVisibility(int setting) {
  EnsureSystemApi();
  WindowState& s = g_WindowState;
  if (setting != -1) s.cursorVisibleSetting = setting;
  const int shown = s.cursorVisibleSetting == 1 ||
                    (s.mainWindow != nullptr && s.menuInUse && !s.menuHidden &&
                     (s.menuAlwaysShown || s.windowMode || s.menuOpenCount != 0));
  if (setting != -1 && shown == s.cursorShown) return 0;
  // In window mode the cursor stays visible outside the client area even when hidden by setting,
  // while cursorShown still records the hidden state.
  if (shown || (s.windowMode && ReadCursorOutsideClient())) {
    Window_ShowCursorUntilVisible();
  } else {
    Window_HideCursorUntilHidden();
  }
  if (s.mainWindow != nullptr) {
    g_SystemApi.PostMessageW(MainWindowHandle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(s.mainWindow), 0);
  }
  s.cursorShown = shown;
  return 0;
}

// Windows restricts which process may take the foreground. Joining the input of the present
// foreground thread and setting the lock timeout to zero ease that, and both are undone after the
// call.
void ForceForegroundWindow(void* window, int topmost) {
  EnsureSystemApi();
  HWND target = static_cast<HWND>(window);
  HWND foreground = g_SystemApi.GetForegroundWindow();
  const DWORD targetThread = g_SystemApi.GetWindowThreadProcessId(target, nullptr);
  const DWORD foregroundThread = foreground != nullptr ? g_SystemApi.GetWindowThreadProcessId(foreground, nullptr) : 0;
  const int attached = foregroundThread != 0 && foregroundThread != targetThread &&
                       g_SystemApi.AttachThreadInput(targetThread, foregroundThread, TRUE);
  DWORD timeout = 0;
  const int haveTimeout = WinAPI_SystemParametersInfo(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0) != 0;
  WinAPI_SystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  g_SystemApi.SetForegroundWindow(target);
  // The old timeout is put back only if it was read. This action takes the number itself in the
  // pointer argument, not an address.
  if (haveTimeout) {
    WinAPI_SystemParametersInfo(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(uintptr_t(timeout)), 0);
  }
  if (attached) g_SystemApi.AttachThreadInput(targetThread, foregroundThread, FALSE);
  if (topmost) {
    g_SystemApi.SetWindowPos(MainWindowHandle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
  }
}

int ApplyAeroSetting(int enable) {
  EnsureSystemApi();
  // Compares with the program's own record, not the system's state. The record is updated even
  // when DwmEnableComposition is not available.
  const int enabledNow = !g_WindowState.aeroDisabled;
  const int wanted = enable != 0;
  if (wanted == enabledNow) return 0;
  if (g_SystemApi.DwmEnableComposition != nullptr) {
    g_SystemApi.DwmEnableComposition(wanted ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
  }
  g_WindowState.aeroDisabled = !wanted;
  return 0;
}

// Full screen with a chosen display mode uses that mode's size. Otherwise the draw screen's size
// counts, replaced by 640x480 under 320x240 emulation. Either pointer may be null.
void QueryDefaultClientSize(int* width, int* height) {
  int w = 0;
  int h = 0;
  if (!g_WindowState.windowMode && g_GraphicsState.chosenDisplayMode.width > 0) {
    w = g_GraphicsState.chosenDisplayMode.width;
    h = g_GraphicsState.chosenDisplayMode.height;
  } else {
    GetMainScreenSize(&w, &h);
    if (g_GraphicsState.emulation320x240) {
      w = 640;
      h = 480;
    }
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}
