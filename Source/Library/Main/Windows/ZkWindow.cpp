// ZkWindow: the window layer's state record, the main window's set-up (timers, random
// seed, second-instance refusal, class, window, workers) and its end, the queries other
// layers use and the settings a program makes before start-up.
// Depends on: the system API table, ZkWinAPI, the log, the asynchronous-load layer, the
// file layer, the graphics core (screen size, display information), the input layer
// (IME setting, key-input fields), ZkWindowCalc.
// The window extras (menu, tool bar, shape, layered window, dropped files) are in
// ZkWindowExtras.cpp; the set-up rebuilds the menu's item list, and the end takes them down.
// Leaves out: the hook library file: nothing in the library writes one.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkWindow.cpp"

#include "ZkWindow.h"

#include <cstring>

#include "ZkASyncLoad.h"
#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkFile.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkPrint.h"
#include "ZkRandom.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkSystemCore.h"
#include "ZkWinAPI.h"

// Brings the program's main window up and takes it down again, with one shared record,
// g_WindowState, carrying the settings, handles and progress flags between the two. Setters may
// write to the record before start-up; SetupMainWindow then clears the rest of it, prepares
// loading, files and timers, and either creates a window or takes over the program's own. Creation
// works from style row to monitor and DPI, to client size, to outer frame. A set-up failure is
// logged, requests the library's end and returns -1. CloseWindowSystem undoes the work in an order
// that keeps messages, workers and the window class alive for as long as something still uses
// them.
WindowState g_WindowState = {};

// Rows are picked by g_WindowState.styleIndex, which the readers here do not range-check, so
// whoever sets the index must keep it below WINDOW_STYLE_COUNT. Window mode and full screen read
// different columns of the same row.
const WindowStyleRow g_WindowStyleTable[WINDOW_STYLE_COUNT] = {
    {5, 0x80CA0000u, 0x100u, 0x80000000u, 0x8u}, {5, 0x80080000u, 0x100u, 0x80000000u, 0x8u},
    {5, 0x80080000u, 0x0u, 0x80000000u, 0x8u},   {5, 0x80CA0000u, 0x80u, 0x80000000u, 0x8u},
    {5, 0x80080000u, 0x80u, 0x80000000u, 0x8u},  {5, 0x80C80000u, 0x100u, 0x80000000u, 0x8u},
    {5, 0x80CA0000u, 0x100u, 0x80000000u, 0x8u}, {5, 0x80CB0000u, 0x100u, 0x80000000u, 0x8u},
    {3, 0x81CB0000u, 0x100u, 0x80000000u, 0x8u}, {5, 0x80CA0000u, 0x100u, 0x80000000u, 0x8u},
    {5, 0x80CB0000u, 0x100u, 0x80000000u, 0x8u}, {5, 0x80C00000u, 0x100u, 0x80000000u, 0x8u},
};

namespace {

// The screen-saver setting found at set-up, put back by the window end. Only a value the
// set-up changed is put back, so a crash never leaves the user's own choice altered for
// longer than the run.
int g_screenSaverChanged = 0;
// Read back only while g_screenSaverChanged is 1.
BOOL g_screenSaverWasActive = FALSE;

// Used when the program set neither a class name nor a title. Programs that leave both unset share
// this class name, so the second-instance search of one finds the window of another.
const ZkWChar kDefaultClassName[] = ZK_W("Z740215K");
// Copied into the record just before window creation, after the class name has been settled, so
// this default never turns into a class name.
const ZkWChar kDefaultTitle[] = ZK_W("Morvane");
// The title and class name go to the W calls as they are: they are copied as UTF-16 units
// whatever the wchar_t format setting is.

// Clears the record but the settings made before start-up, the system information, the
// hook settings and the window handles that a program can hand over.
void ResetWindowState() {
  // Static storage keeps a copy of the whole record off the stack. It also means two threads must
  // not run this function at once.
  static WindowState saved;
  saved = g_WindowState;
  // Everything not copied back below starts the run as zero, including endRequested,
  // closeRequested and the saved window procedure. A new setting that a program may make before
  // start-up must be added to the list below, or the set-up silently loses it.
  std::memset(&g_WindowState, 0, sizeof(g_WindowState));
  WindowState& s = g_WindowState;
  s.mainWindow = saved.mainWindow;
  s.userChildWindow = saved.userChildWindow;
  s.userWindowMode = saved.userWindowMode;
  std::memcpy(s.className, saved.className, sizeof(s.className));
  std::memcpy(s.title, saved.title, sizeof(s.title));
  s.titleSet = saved.titleSet;
  s.iconId = saved.iconId;
  s.iconHandle = saved.iconHandle;
  std::memcpy(s.startDirectory, saved.startDirectory, sizeof(s.startDirectory));
  s.windowMode = saved.windowMode;
  s.styleIndex = saved.styleIndex;
  s.zOrderIndex = saved.zOrderIndex;
  s.noActivateOnPlacement = saved.noActivateOnPlacement;
  s.resizable = saved.resizable;
  s.modeSwitchAllowed = saved.modeSwitchAllowed;
  s.maximiseAsRequest = saved.maximiseAsRequest;
  s.modeSwitchCallback = saved.modeSwitchCallback;
  s.modeSwitchData = saved.modeSwitchData;
  s.startHidden = saved.startHidden;
  s.startMinimised = saved.startMinimised;
  s.sizeRateSet = saved.sizeRateSet;
  s.rateX = saved.rateX;
  s.rateY = saved.rateY;
  s.clientSizeSet = saved.clientSizeSet;
  s.clientWidth = saved.clientWidth;
  s.clientHeight = saved.clientHeight;
  s.clearSizeLater = saved.clearSizeLater;
  s.sizeWithoutScaling = saved.sizeWithoutScaling;
  s.positionSet = saved.positionSet;
  s.positionX = saved.positionX;
  s.positionY = saved.positionY;
  s.maxSizeSet = saved.maxSizeSet;
  s.maxWidth = saved.maxWidth;
  s.maxHeight = saved.maxHeight;
  s.minSizeSet = saved.minSizeSet;
  s.minWidth = saved.minWidth;
  s.minHeight = saved.minHeight;
  s.windowRegion = saved.windowRegion;
  s.layeredColorKey = saved.layeredColorKey;
  s.layeredAlpha = saved.layeredAlpha;
  s.clipCursor = saved.clipCursor;
  s.cursorVisibleSetting = saved.cursorVisibleSetting;
  s.backgroundColorSet = saved.backgroundColorSet;
  s.backgroundRed = saved.backgroundRed;
  s.backgroundGreen = saved.backgroundGreen;
  s.backgroundBlue = saved.backgroundBlue;
  s.runInBackground = saved.runInBackground;
  s.allowSecondInstance = saved.allowSecondInstance;
  s.closeDoesNotDestroy = saved.closeDoesNotDestroy;
  s.noQuitOnDestroy = saved.noQuitOnDestroy;
  s.noPaintProcessing = saved.noPaintProcessing;
  s.charRepeatIntervalSet = saved.charRepeatIntervalSet;
  s.charRepeatInterval = saved.charRepeatInterval;
  s.activationCallback = saved.activationCallback;
  s.activationData = saved.activationData;
  s.dialogWindow = saved.dialogWindow;
  std::memcpy(s.extraWindows, saved.extraWindows, sizeof(s.extraWindows));
  s.extraWindowCount = saved.extraWindowCount;
  s.acceleratorTable = saved.acceleratorTable;
  s.userMessageHook = saved.userMessageHook;
  s.menuInUse = saved.menuInUse;
  s.menuHandle = saved.menuHandle;
  s.menuHidden = saved.menuHidden;
  s.menuAlwaysShown = saved.menuAlwaysShown;
  s.menuCommandCallback = saved.menuCommandCallback;
  s.menuNameCallback = saved.menuNameCallback;
  s.resourceModule = saved.resourceModule;
  s.dropAccept = saved.dropAccept;
  s.inactiveScreenImage = saved.inactiveScreenImage;
  // This field and inactiveWaitStartTime start at -1, not at the zero the memset leaves.
  s.inactiveScreenGraph = -1;
  s.endSessionCallback = saved.endSessionCallback;
  s.endSessionData = saved.endSessionData;
  std::memcpy(s.endSessionReason, saved.endSessionReason, sizeof(s.endSessionReason));
  s.hookLibraryFlag = saved.hookLibraryFlag;
  std::memcpy(s.hookLibraryName, saved.hookLibraryName, sizeof(s.hookLibraryName));
  s.inactiveWaitStartTime = -1;
}

// Measures physical memory in units of 1048576 bytes and stores it in g_SystemInfo before logging
// it: 8589934592 bytes become 8192.00MB. The extended call is tried first because its counts are
// 64 bits wide; the older one serves as the fallback.
void LogMemoryStatus() {
  typedef BOOL(WINAPI * GlobalMemoryStatusExFunction)(LPMEMORYSTATUSEX);
  double totalMB = 0.0;
  double freeMB = 0.0;
  if (g_SystemInfo.osVersionCode >= SYSTEM_OS_WIN2000) {
    // The function is looked up at run time instead of being linked, so a system without it yields
    // a null pointer and falls through to the older call.
    HMODULE kernel = WinAPI_GetModuleHandle(ZK_W("Kernel32.dll"));
    auto statusEx = kernel != nullptr ? reinterpret_cast<GlobalMemoryStatusExFunction>(reinterpret_cast<void*>(
                                            GetProcAddress(kernel, "GlobalMemoryStatusEx")))
                                      : nullptr;
    MEMORYSTATUSEX status = {};
    // Windows reads dwLength to learn which structure it was given and fails the call when the
    // size is not set.
    status.dwLength = sizeof(status);
    if (statusEx != nullptr && statusEx(&status)) {
      totalMB = double(status.ullTotalPhys) / 1048576.0;
      freeMB = double(status.ullAvailPhys) / 1048576.0;
    }
  }
  // A total of 0.0 stands for every way the first road can fail: an older system, a missing
  // function or a failed call.
  if (totalMB == 0.0) {
    MEMORYSTATUS status = {};
    status.dwLength = sizeof(status);
    g_SystemApi.GlobalMemoryStatus(&status);
    totalMB = double(status.dwTotalPhys) / 1048576.0;
    freeMB = double(status.dwAvailPhys) / 1048576.0;
    ZkWChar text[64];
    CodeStr_PrintN(TCF_UTF16LE, 1, CharCode_CharFormat(), TCF_UTF16LE, text, 64, ZK_W("%.2fMB\n"), freeMB);
    WinAPI_OutputDebugString(text);
  }
  g_SystemInfo.memoryTotalMB = totalMB;
  g_SystemInfo.memoryFreeMB = freeMB;
  AppendLogFormatUTF16LE(ZK_W("メモリ総量:%.2fMB  空きメモリ領域:%.2fMB "), totalMB, freeMB);
}

// Counts how often each clock changes within 1000 ms (or until one has changed 60 times)
// and keeps the performance counter only when it is the finer one.
void TestTimerPrecision() {
  // Without a performance counter there is nothing to choose between. Clearing the same flag
  // further down is how this test rejects the counter.
  if (!g_PerfClock.available) return;
  AppendLogTextUTF16LE(ZK_W("タイマーの精度を検査します\n"));
  int multimediaChanges = 0;
  int counterChanges = 0;
  DWORD lastTime = g_SystemApi.timeGetTime();
  const DWORD start = lastTime;
  LARGE_INTEGER lastCount;
  g_SystemApi.QueryPerformanceCounter(&lastCount);
  while (multimediaChanges < 60 && counterChanges < 60) {
    const DWORD time = g_SystemApi.timeGetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps: from start 0xFFFFFF00 to
    // time 0x00000010 it gives 0x110, or 272 ms.
    if (time - start >= 1000) break;
    LARGE_INTEGER count;
    g_SystemApi.QueryPerformanceCounter(&count);
    // Counts changes between neighbouring passes, not elapsed time. A counter that moves on every
    // pass reaches 60 and ends the loop long before the full second is over.
    if (time != lastTime) multimediaChanges++;
    if (count.QuadPart != lastCount.QuadPart) counterChanges++;
    lastTime = time;
    lastCount = count;
  }
  AppendLogFormatUTF16LE(ZK_W("精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d"),
                         multimediaChanges, counterChanges);
  // A tie keeps the performance counter. With 60 multimedia changes against 12 of the counter, the
  // counter is dropped for the run; with 1 against 60 it stays.
  if (multimediaChanges > counterChanges) {
    AppendLogFormatUTF16LE(ZK_W("Multi Media Timer を使用します Timer 精度 : %d.00 ms "), SysTimer_MinimumPeriod());
    g_PerfClock.available = 0;
  } else {
    AppendLogFormatUTF16LE(ZK_W("パフォーマンスカウンターを使用します タイマー精度 : %lf KHz "),
                           double(g_PerfClock.frequency) / 1000.0);
  }
}

// If the setting cannot be read, nothing is changed and g_screenSaverChanged stays 0, so
// RestoreScreenSaver leaves the system alone too.
void SwitchScreenSaverOff() {
  BOOL active = FALSE;
  if (!WinAPI_SystemParametersInfo(SPI_GETSCREENSAVEACTIVE, 0, &active, 0)) return;
  g_screenSaverWasActive = active;
  // SPIF_SENDCHANGE tells other programs of the change; without SPIF_UPDATEINIFILE the new value
  // is not written to the user's profile.
  if (active && WinAPI_SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE)) {
    g_screenSaverChanged = 1;
  }
}

void RestoreScreenSaver() {
  if (!g_screenSaverChanged) return;
  WinAPI_SystemParametersInfo(SPI_SETSCREENSAVEACTIVE, g_screenSaverWasActive, nullptr, SPIF_SENDCHANGE);
  // Clearing the flag makes a second call do nothing, so it cannot overwrite a choice the user
  // makes later.
  g_screenSaverChanged = 0;
}

// Always returns -1, so that a caller can log, request the end and leave in one return statement.
int FailSetup(int code, const ZkWChar* text) {
  AppendLogErrorUTF16LE(code, text);
  Window_RequestEnd();
  return -1;
}

void RegisterWindowClass() {
  WindowState& s = g_WindowState;
  // Stays 1 while the window is created and first shown; SetupMainWindow clears it once the window
  // has its size. A program's own window never passes through here.
  s.settingUp = 1;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  // 80 bytes is the 64-bit size of the structure, so a 32-bit build stops at this line.
  static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW size");
  windowClass.style = CS_VREDRAW | CS_HREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = static_cast<HINSTANCE>(s.moduleInstance);
  // An icon handle given by the program wins over a resource id. An id of 0 counts as not set.
  windowClass.hIcon = s.iconHandle != nullptr
                          ? static_cast<HICON>(s.iconHandle)
                          : WinAPI_LoadIcon(windowClass.hInstance, MAKEINTRESOURCEW(s.iconId != 0 ? s.iconId : 32512));
  windowClass.hCursor = WinAPI_LoadCursor(nullptr, MAKEINTRESOURCEW(32512));
  // With the null brush Windows paints no background of its own before the window procedure draws.
  windowClass.hbrBackground = static_cast<HBRUSH>(g_SystemApi.GetStockObject(NULL_BRUSH));
  windowClass.lpszClassName = s.className;
  AppendLogTextUTF16LE(ZK_W("ウインドウクラスを登録します... "));
  // Failure is not returned to the caller; it shows only through the end request.
  if (WinAPI_RegisterClassEx(&windowClass) != 0) {
    AppendLogTextUTF16LE(ZK_W("登録に成功しました\n"));
  } else {
    Window_RequestEnd();
  }
}

HWND CreateWindowModeWindow() {
  WindowState& s = g_WindowState;
  AppendLogTextUTF16LE(ZK_W("ウインドウモード起動用のウインドウを作成します\n"));
  DWORD style = 0;
  DWORD exStyle = 0;
  // The style has to be settled first, because the frame thickness added to the client size below
  // depends on it.
  Window_ComposeWindowModeStyle(&style, &exStyle);
  s.windowStyleInUse = 1;
  ZkIntRect monitor;
  int dpiX = 96;
  int dpiY = 96;
  Window_QueryMonitor(&monitor, &dpiX, &dpiY);
  int screenWidth = 0;
  int screenHeight = 0;
  QueryDefaultClientSize(&screenWidth, &screenHeight);
  int width = 0;
  int height = 0;
  // Also takes the size rates by pointer, so the monitor's DPI can alter the rates kept in the
  // record, not just the size returned here.
  CalcInitialClientSize(screenWidth, screenHeight, s.clientSizeSet, s.clientWidth, s.clientHeight,
                        s.sizeWithoutScaling, dpiX, dpiY, &s.sizeRateSet, &s.rateX, &s.rateY, &width, &height);
  // CreateWindowEx expects the outer size while the program's settings speak of the client area.
  // The call also records the frame widths in g_WindowState.
  const RECT rect = Window_AdjustForFrame(width, height, style, exStyle);
  const int windowWidth = rect.right - rect.left;
  const int windowHeight = rect.bottom - rect.top;
  const int monitorWidth = monitor.right - monitor.left;
  const int monitorHeight = monitor.bottom - monitor.top;
  int x = rect.left + monitor.left + (monitorWidth - windowWidth) / 2;
  int y = rect.top + monitor.top + (monitorHeight - windowHeight) / 2;
  // A position set by the program replaces the computed one as it is, without the monitor's origin
  // being added. It names the corner of the outer frame, not of the client area.
  if (s.positionSet) {
    x = s.positionX;
    y = s.positionY;
  }
  // A menu the program hid stays off the window.
  const int withMenu = s.menuInUse && s.menuHandle != nullptr && !s.menuHidden;
  HWND window = WinAPI_CreateWindowEx(exStyle, s.className, s.title, style, x, y, windowWidth, windowHeight, nullptr,
                                      static_cast<HMENU>(withMenu ? s.menuHandle : nullptr),
                                      static_cast<HINSTANCE>(s.moduleInstance), nullptr);
  // Records what really happened: a failed creation leaves the menu marked as not attached even
  // when one was wanted.
  s.menuAttached = window != nullptr && withMenu;
  s.menuDisplayState = s.menuAttached;
  return window;
}

// Creates the window at the monitor's top left corner with the library's screen size, not the
// monitor's. No menu is passed and no frame is computed, so the frame widths in the record are not
// touched here.
HWND CreateFullscreenWindow() {
  WindowState& s = g_WindowState;
  AppendLogTextUTF16LE(ZK_W("フルスクリーンモード用のウインドウを作成します\n"));
  ZkIntRect monitor;
  int dpiX = 96;
  int dpiY = 96;
  Window_QueryMonitor(&monitor, &dpiX, &dpiY);
  // Full screen skips CalcInitialClientSize, so the DPI is worked into the rates by this separate
  // call.
  ApplyDpiToRates(dpiX, dpiY, &s.sizeRateSet, &s.rateX, &s.rateY);
  s.windowStyleInUse = 0;
  int width = 0;
  int height = 0;
  GetMainScreenSize(&width, &height);
  const WindowStyleRow& row = g_WindowStyleTable[s.styleIndex];
  return WinAPI_CreateWindowEx(row.fullscreenExStyle, s.className, s.title, row.fullscreenStyle, monitor.left,
                               monitor.top, width, height, nullptr, nullptr,
                               static_cast<HINSTANCE>(s.moduleInstance), nullptr);
}

}  // namespace

// Always fills all three outputs. Display information is gathered on first use, and the chosen
// monitor is taken when one was chosen, otherwise the current one. Should that fail, the primary
// screen at 96 DPI is reported, so callers need no error path.
void Window_QueryMonitor(ZkIntRect* rect, int* dpiX, int* dpiY) {
  EnsureSystemApi();
  if (g_GraphicsState.displayInfo == nullptr) GHw_SetupDisplayInfo();
  const int index = g_GraphicsState.useChosenMonitor ? g_GraphicsState.chosenMonitor : g_GraphicsState.currentMonitor;
  // The index is checked because the chosen monitor number may not exist on this machine.
  if (g_GraphicsState.displayInfo != nullptr && index >= 0 && index < g_GraphicsState.monitorCount) {
    const MonitorDisplayInfo& info = g_GraphicsState.displayInfo[index];
    *rect = ZkIntRect{info.rect[0], info.rect[1], info.rect[2], info.rect[3]};
    *dpiX = info.dpiX != 0 ? int(info.dpiX) : 96;
    *dpiY = info.dpiY != 0 ? int(info.dpiY) : 96;
    return;
  }
  *rect = ZkIntRect{0, 0, g_SystemApi.GetSystemMetrics(SM_CXSCREEN), g_SystemApi.GetSystemMetrics(SM_CYSCREEN)};
  *dpiX = 96;
  *dpiY = 96;
}

// Turns a client size into an outer rectangle whose left and top are usually negative. With
// borders of 8 and a top edge of 31, a 640 x 480 client gives {-8, -31, 648, 488}, which is 656 x
// 519 outside, and stores frame widths of 8, 31, 8 and 8. The FALSE argument leaves the height of
// a menu bar out.
RECT Window_AdjustForFrame(int clientWidth, int clientHeight, DWORD style, DWORD exStyle) {
  RECT rect = {0, 0, clientWidth, clientHeight};
  g_SystemApi.AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  WindowState& s = g_WindowState;
  s.frameLeft = -rect.left;
  s.frameTop = -rect.top;
  s.frameRight = rect.right - clientWidth;
  s.frameBottom = rect.bottom - clientHeight;
  return rect;
}

// ShowCursor moves a display counter and returns its new value; the cursor shows from 0 upwards. A
// counter at -3 takes three calls. The limit of 64 stops the loop if the counter never gets there.
void Window_ShowCursorUntilVisible() {
  for (int i = 0; i < 64 && g_SystemApi.ShowCursor(TRUE) < 0; i++) {
  }
}

// The mirror of the loop above, ending at the first value below 0: from 1 it takes two calls,
// through 0 to -1. At least one call is made even when the cursor is already hidden, which pushes
// the counter lower still.
void Window_HideCursorUntilHidden() {
  for (int i = 0; i < 64 && g_SystemApi.ShowCursor(FALSE) >= 0; i++) {
  }
}

// Builds both words afresh from the style row and the current settings, so a setting switched off
// simply drops its bit. For example, a windowStyle of 0x80CA0000 with resizable set becomes
// 0x80CE0000. Used for creation, it must give the same answer for any later re-style.
void Window_ComposeWindowModeStyle(DWORD* style, DWORD* exStyle) {
  const WindowState& s = g_WindowState;
  const WindowStyleRow& row = g_WindowStyleTable[s.styleIndex];
  // NOTE: the accept setting of dropped files lives in the ex style too; a re-style that
  // left it out would stop the drops.
  *exStyle = row.windowExStyle | ((s.layeredColorKey || s.layeredAlpha) ? WS_EX_LAYERED : 0) |
             (s.dropAccept ? WS_EX_ACCEPTFILES : 0);
  *style = row.windowStyle | (s.modeSwitchAllowed ? WS_MAXIMIZEBOX : 0) | (s.windowVisibleStyle ? WS_VISIBLE : 0) |
           (s.resizable ? WS_THICKFRAME : 0);
}

// Stores the client area in screen coordinates. A 640 x 480 client whose corner lies at (100, 131)
// becomes {100, 131, 740, 611}. Without a window, or when the query fails, the old rectangle
// stays.
void Window_ReadClientRectOnScreen() {
  HWND window = static_cast<HWND>(QueryDisplayWindow());
  RECT client;
  if (window == nullptr || !g_SystemApi.GetClientRect(window, &client)) return;
  POINT topLeft = {client.left, client.top};
  POINT bottomRight = {client.right, client.bottom};
  g_SystemApi.ClientToScreen(window, &topLeft);
  g_SystemApi.ClientToScreen(window, &bottomRight);
  g_WindowState.clientRect = ZkIntRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

// Gives the insert-after value for placing the window in the stack. Index 0 and unknown values
// share HWND_TOP with index 2; only 3 makes the window stay above ordinary ones.
HWND Window_ZOrderInsertAfter() {
  switch (g_WindowState.zOrderIndex) {
    case 1: return HWND_BOTTOM;
    case 2: return HWND_TOP;
    case 3: return HWND_TOPMOST;
    default: return HWND_TOP;
  }
}

// Lets a posted close take effect before the caller goes on. It ends when windowDestroyed is set,
// when the pump returns non-zero or after maxCalls rounds, so a window that refuses to go cannot
// hang the shut-down.
void Window_PumpUntilDestroyed(int maxCalls) {
  // Only the thread that owns the window receives its messages; another thread would pump
  // in vain.
  if (!IsMainThread()) return;
  for (int i = 0; i < maxCalls && !g_WindowState.windowDestroyed; i++) {
    if (Library_PumpMessages() != 0) break;
  }
}

// Notes the end in the window record and passes it on to the library. It returns normally, so
// callers must still leave by themselves.
void Window_RequestEnd() {
  g_WindowState.endRequested = 1;
  RequestLibraryEnd();
}

void Window_PostCloseOnce(HWND window) {
  if (g_WindowState.closeRequested) return;
  // Set before the message is posted, so a repeated request cannot queue a second WM_CLOSE.
  // SetupMainWindow clears it for the next window. Posting returns at once; the close happens when
  // messages are next pumped.
  g_WindowState.closeRequested = 1;
  g_SystemApi.PostMessageW(window, WM_CLOSE, 0, 0);
}

int ClearDroppedFiles() {
  for (int i = 0; i < g_WindowState.droppedFileCount; i++) {
    MemFree(g_WindowState.droppedFiles[i]);
    // Nulling each pointer and zeroing the count lets this be called repeatedly without freeing a
    // name twice.
    g_WindowState.droppedFiles[i] = nullptr;
  }
  g_WindowState.droppedFileCount = 0;
  return 0;
}

// Keeps a class name the program gave; otherwise an explicitly set title doubles as the class
// name. It must run before the second-instance search, which looks windows up by this name. The
// sizeof passes the buffer size in bytes, not in characters.
void ApplyDefaultClassName() {
  WindowState& s = g_WindowState;
  if (s.className[0] != 0) return;
  CodeStr_CopyBounded(TCF_UTF16LE, s.className, sizeof(s.className), s.titleSet ? s.title : kDefaultClassName);
}

// Returns 0 on success and -1 after a failure that has already been logged. Without window mode,
// everything about windows is skipped, but timers, files and loading workers are still set up.
int SetupMainWindow() {
  ResetWindowState();
  EnsureSystemApi();
  WindowState& s = g_WindowState;
  // A null name asks for the module of the running executable. Class registration, window creation
  // and the later unregistration all use this same handle.
  s.moduleInstance = WinAPI_GetModuleHandle(nullptr);
  s.mainThreadId = g_SystemApi.GetCurrentThreadId();

  SetupASyncLoad(s.mainThreadId);
  StartFileSystem();
  ApplyDefaultClassName();

  LogMemoryStatus();

  RefreshPerfClockFrequency();
  SysTimer_BeginPeriod();
  // The test reads g_PerfClock and measures timeGetTime, so the clock refresh and the timer period
  // come before it.
  TestTimerPrecision();
  Mt19937Seed(uint32_t(QueryNowMilliCount()));
  SwitchScreenSaverOff();

  if (!g_LibraryRunState.noWindowMode) {
    AppendLogTextUTF16LE(ZK_W("ソフトの二重起動検査... "));
    // Must come before this copy creates its own window, or the search would find that one.
    if (WinAPI_FindWindow(s.className, nullptr) != nullptr) {
      if (!s.allowSecondInstance) {
        return FailSetup(ZK_ERROR_SECOND_INSTANCE, ZK_W("二重起動されています、ソフトを終了します\n"));
      }
      AppendLogTextUTF16LE(ZK_W("二重起動されていますが続行します\n"));
    } else {
      AppendLogTextUTF16LE(ZK_W("二重起動はされていませんでした\n"));
    }
    // A log file held back for another running copy is written from here on: this copy
    // goes on.
    ReleaseLogFileHold();

    if (s.menuInUse) BuildMenuItemList(s.menuHandle);

    if (s.userWindowMode) {
      // The program's window keeps its own procedure, which the library's calls first.
      HWND window = MainWindowHandle();
      // The old procedure is read before it is replaced; afterwards it could no longer be learnt,
      // and CloseWindowSystem needs it to give the window back.
      s.userWindowProc = reinterpret_cast<void*>(WinAPI_GetWindowLongPtr(window, GWLP_WNDPROC));
      WinAPI_SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MainWindowProc));
    } else {
      RegisterWindowClass();
      // titleSet stays 0, so the record still tells a default title from one the program chose.
      if (!s.titleSet) CodeStr_CopyBounded(TCF_UTF16LE, s.title, sizeof(s.title), kDefaultTitle);
      HWND window = s.windowMode ? CreateWindowModeWindow() : CreateFullscreenWindow();
      if (window == nullptr) {
        return FailSetup(ZK_ERROR_WINDOW_CREATE, ZK_W("ウインドウの作成に失敗しました\n"));
      }
      // CreateWindowEx already sends messages to MainWindowProc before it returns, and during
      // those this field does not hold the new window yet.
      s.mainWindow = window;
      AppendLogTextUTF16LE(ZK_W("ウインドウの作成に成功しました\n"));
      // Hidden wins over minimised when both are set. UpdateWindow makes the first paint happen
      // now instead of when messages are next pumped.
      if (s.startHidden) {
        g_SystemApi.ShowWindow(window, SW_HIDE);
      } else if (s.startMinimised) {
        g_SystemApi.ShowWindow(window, SW_MINIMIZE);
        g_SystemApi.UpdateWindow(window);
      } else {
        AppendLogTextUTF16LE(ZK_W("ウインドウを表示します\n"));
        g_SystemApi.ShowWindow(window, g_WindowStyleTable[s.styleIndex].showCommand);
        g_SystemApi.UpdateWindow(window);
      }
      // Older systems lack this function, so the table entry is tested before it is called.
      if (g_SystemApi.RegisterTouchWindow) g_SystemApi.RegisterTouchWindow.Get()(window, 0);
    }

    ApplyDropFileAccept();
    s.closeRequested = 0;
    s.windowDestroyed = 0;
    s.active = 1;
    if (!s.windowMode) {
      AppendLogTextUTF16LE(ZK_W("カーソルを不可視にしました\n"));
      g_SystemApi.SetCursor(nullptr);
    }
    AppendLogTextUTF16LE(ZK_W("ＩＭＥを無効にしました\n"));
    // With the IME unused and a minimised start, neither call is made and its state stays as it
    // was.
    if (QueryImeUseSetting()) {
      g_SystemApi.WINNLSEnableIME(MainWindowHandle(), TRUE);
    } else if (!s.startMinimised) {
      g_SystemApi.WINNLSEnableIME(MainWindowHandle(), FALSE);
    }
    if (s.windowMode) Window_ReadClientRectOnScreen();
    UpdateCursorVisibility(s.windowMode ? 1 : 0);
    s.shuttingDown = 0;
    if (!s.userWindowMode) {
      if (!s.startHidden && !s.startMinimised) {
        g_SystemApi.BringWindowToTop(MainWindowHandle());
        // Comes after the window has been shown and raised, and while settingUp is still 1.
        RefitWindowSize();
      }
      s.settingUp = 0;
    }
    // A set position serves one creation. ResetWindowState carries the flag over, so leaving it
    // set would force the old position on the next set-up.
    s.positionSet = 0;
  }

  // Runs last and also in no-window mode, sized by the number of logical processors. A failure
  // here leaves the window in existence, for the shut-down to close.
  if (StartASyncLoadWorkers(g_SystemInfo.logicalProcessorCount) < 0) {
    return FailSetup(ZK_ERROR_WORKER_THREADS, ZK_W("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n"));
  }
  return 0;
}

int CloseWindowSystem() {
  EnsureSystemApi();
  WindowState& s = g_WindowState;
  if (s.mainWindow == nullptr) return 0;
  AppendLogTextUTF16LE(ZK_W("ウィンドウ関連の終了処理... "));
  RestoreScreenSaver();
  if (g_LibraryRunState.noWindowMode) {
    Window_RequestEnd();
  } else {
    HWND window = MainWindowHandle();
    g_SystemApi.WINNLSEnableIME(window, TRUE);
    UpdateCursorVisibility(1);
    // The hook is removed before the hook library is unloaded; otherwise Windows could call into
    // code that is no longer mapped.
    if (s.windowsHook != nullptr) {
      g_SystemApi.UnhookWindowsHookEx(static_cast<HHOOK>(s.windowsHook));
      s.windowsHook = nullptr;
    }
    Window_UnloadHookLibrary();
    if (s.windowRegion != nullptr) {
      // The window owns a region once set; dropping it hands it back to the system.
      g_SystemApi.SetWindowRgn(window, nullptr, FALSE);
      s.windowRegion = nullptr;
    }
    CloseWindowExtras();
    if (s.userWindowMode) {
      if (s.userWindowProc != nullptr) {
        // The program's window outlives the library, so it gets its own procedure back and is not
        // closed.
        WinAPI_SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s.userWindowProc));
        s.userWindowProc = nullptr;
      }
      Window_RequestEnd();
    } else {
      Window_PostCloseOnce(window);
      // The three steps depend on their order: the close is only posted, pumping carries it out,
      // and a class cannot be unregistered while a window of it still exists.
      Window_PumpUntilDestroyed(1000);
      WinAPI_UnregisterClass(s.className, static_cast<HINSTANCE>(s.moduleInstance));
    }
    DeleteAllKeyInputs();
    ClearDroppedFiles();
  }
  // Stopping the workers waits for every one of them to leave, so a shut-down running on a
  // worker (the fatal stop) would wait for itself; the process ends right after it anyway.
  const int onMainThread = IsMainThread();
  if (onMainThread) StopASyncLoadWorkers();
  // On the main thread the workers have left by now, so none of them is reading when the file
  // system stops.
  StopFileSystem();
  if (onMainThread) ShutdownASyncLoad();
  // Ends the timer period begun in SetupMainWindow; Windows expects the two to be paired.
  SysTimer_EndPeriod();
  AppendLogTextUTF16LE(ZK_W("完了\n"));
  return 0;
}

void* QueryMainWindow() { return g_WindowState.mainWindow; }

// In a program's own window the library may draw into a child, and client measurements must then
// be taken from that child. QueryMainWindow still returns the top window.
void* QueryDisplayWindow() {
  if (g_WindowState.userWindowMode && g_WindowState.userChildWindow != nullptr) return g_WindowState.userChildWindow;
  return g_WindowState.mainWindow;
}

int IsWindowActive() { return g_WindowState.active; }
int QueryRunInBackground() { return g_WindowState.runInBackground; }
int QueryWindowModeFlag() { return g_WindowState.windowMode; }
int QueryCloseRequested() { return g_WindowState.closeRequested; }
int QueryWindowStyleChanging() { return g_WindowState.inStyleChange; }

// Any output may be null when the caller does not want it. Unlike Window_QueryMonitor it has no
// fallback: an unknown monitor gives -1 with every output untouched, and a DPI of 0 is reported as
// 0.
int QueryDisplayInfo(int* width, int* height, int* colorBits, int* refreshRate, int* left, int* top,
                     int* desktopWidth, int* desktopHeight, int* dpiX, int* dpiY) {
  if (g_GraphicsState.displayInfo == nullptr) GHw_SetupDisplayInfo();
  const int index = g_GraphicsState.useChosenMonitor ? g_GraphicsState.chosenMonitor : g_GraphicsState.currentMonitor;
  if (g_GraphicsState.displayInfo == nullptr || index < 0 || index >= g_GraphicsState.monitorCount) return -1;
  const MonitorDisplayInfo& info = g_GraphicsState.displayInfo[index];
  const int values[10] = {info.width,        info.height,        info.colorBits,  info.refreshRate,
                          info.rect[0],      info.rect[1],       info.desktopWidth, info.desktopHeight,
                          int(info.dpiX),    int(info.dpiY)};
  // The order must match that of values entry by entry, since the loop pairs them by index alone.
  int* const outs[10] = {width, height, colorBits, refreshRate, left, top, desktopWidth, desktopHeight, dpiX, dpiY};
  for (int i = 0; i < 10; i++) {
    if (outs[i] != nullptr) *outs[i] = values[i];
  }
  return 0;
}

// Works before and after start-up. Earlier, the title waits in the record, survives the reset and
// may also become the class name. Later, it goes to the live window too, except for a program's
// own window, where it is only stored.
int SetMainWindowTitleW(const ZkWChar* title) {
  if (title == nullptr) return -1;
  CodeStr_CopyBounded(TCF_UTF16LE, g_WindowState.title, sizeof(g_WindowState.title), title);
  g_WindowState.titleSet = 1;
  if (g_WindowState.mainWindow != nullptr && !g_WindowState.userWindowMode) {
    EnsureSystemApi();
    g_SystemApi.SetWindowTextW(MainWindowHandle(), g_WindowState.title);
  }
  return 0;
}

int SetMainWindowClassNameW(const ZkWChar* className) {
  // Refused once the library has started, because the class is registered and later unregistered
  // under the name in the record; changing it in between would break that match.
  if (className == nullptr || g_LibraryRunState.started) return -1;
  CodeStr_CopyBounded(TCF_UTF16LE, g_WindowState.className, sizeof(g_WindowState.className), className);
  return 0;
}

int SetRunInBackground(int flag) {
  g_WindowState.runInBackground = flag != 0;
  return 0;
}
