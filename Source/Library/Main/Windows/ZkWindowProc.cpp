// ZkWindowProc: the procedure of the library's window class. It turns window messages into
// the library's state: activation changes (queued for the pump), the end of the program,
// the window's rectangles, repainting from the back screen, typed characters, mouse
// buttons, the wheel, dropped files and touch, frame-drag limits, and the system commands
// the library blocks. Socket events are handed to the network layer.
// Depends on: the window state, the pump (QueueActivation, HandleActivation), the graphics
// core (screen size, draw screen, back-to-front copy), the input layer (typed ring, IME,
// mouse and touch logs), sound, movies, network, masks, ZkWindowCalc.
// Menu and tool-bar commands, the end of the session and the full-screen menu's half of
// WM_SETCURSOR are handed to the window extras (ZkWindowExtras.cpp).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkWindowProc.cpp"

#include "ZkWindow.h"

#include "ZkGraphics.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMemory.h"
#include "ZkMovie.h"
#include "ZkNetwork.h"
#include "ZkSound.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkSystemCore.h"
#include "ZkWinAPI.h"

namespace {

// A failed cursor query counts as outside. The test is half-open and leaves out the tool bar
// strip: with a client area from y 100 to 580 and a bar 28 high, rows 128 to 579 are inside.
int IsCursorInClientArea() {
  POINT point;
  if (!g_SystemApi.GetCursorPos(&point)) return 0;
  const ZkIntRect& client = g_WindowState.clientRect;
  return point.x >= client.left && point.x < client.right && point.y >= client.top + QueryToolBarHeight() &&
         point.y < client.bottom;
}

// In full screen the pointer position is not asked for, so only cursorShown decides. In window
// mode the pointer also stays visible outside the client area, where the user needs it for the
// frame and the tool bar.
void ApplyCursorRule() {
  if (g_WindowState.cursorShown || (g_WindowState.windowMode && !IsCursorInClientArea())) {
    Window_ShowCursorUntilVisible();
  } else {
    g_SystemApi.SetCursor(nullptr);
    Window_HideCursorUntilHidden();
  }
}

void StoreWindowRect(HWND window) {
  RECT rect;
  if (g_SystemApi.GetWindowRect(window, &rect)) g_WindowState.windowRect = FromRect(rect);
}

int IsWindows10OrLater() { return g_SystemInfo.osVersionCode >= SYSTEM_OS_WIN10; }

// Windows runs its own message loop during a frame drag or an open menu, so the pump does not get
// control back meanwhile. The deactivation is therefore handled directly here, as a queued one
// would wait until the drag is over. The flag makes SC_MOVE followed by WM_ENTERSIZEMOVE pause
// once.
void PauseForModalLoop() {
  if (g_WindowState.windowMode && !g_WindowState.pausedByMenuOrMove) {
    g_WindowState.pausedByMenuOrMove = 1;
    HandleActivation(0, 0, 0, 1);
  }
}

// Does nothing unless PauseForModalLoop set the flag, so extra calls are harmless. WM_SETCURSOR
// calls it too, which ends a pause begun by a right click on the frame that no exit message
// follows.
void ResumeAfterModalLoop() {
  if (g_WindowState.pausedByMenuOrMove) {
    g_WindowState.pausedByMenuOrMove = 0;
    QueueActivation(1, 0, 0, 1);
  }
}

void OnWindowMove(LPARAM lParam) {
  WindowState& s = g_WindowState;
  if (s.userWindowMode) return;
  RECT client;
  if (!g_SystemApi.GetClientRect(MainWindowHandle(), &client)) return;
  // The halves are signed: a window left of the primary monitor has negative coordinates, and
  // 0xFFEC must read as -20, not 65516.
  const int x = short(LOWORD(lParam));
  const int y = short(HIWORD(lParam));
  // GetClientRect starts at 0,0 and gives only the size; the message gives the origin on the
  // screen. An 800 by 600 client area moved to (-20, 30) becomes {-20, 30, 780, 630}.
  s.clientRect = ZkIntRect{x, y, x + (client.right - client.left), y + (client.bottom - client.top)};
  if (GetCurrentDrawScreen() == DRAW_SCREEN_FRONT) {
    // The mask screen follows the window when it is switched off and on again.
    const int enabled = IsMaskScreenEnabled();
    EnableMaskScreen(0);
    EnableMaskScreen(enabled);
  }
}

// The maximised rectangles used by the point mapping, the size rate and the refit.
void RememberMaximisedRects(HWND window) {
  WindowState& s = g_WindowState;
  RECT client;
  RECT windowRect;
  if (!g_SystemApi.GetClientRect(window, &client) || !g_SystemApi.GetWindowRect(window, &windowRect)) return;
  const ZkIntRect previous = s.maximisedWindowRect;
  // The new rectangle is shifted by the distance between the stored one and the refit's, so that
  // it can be compared with the stored one. With stored left 0 and refit left -8, dx is 8, and a
  // window at -8 is compared as 0.
  const int dx = previous.left - s.refitMaximisedWindowRect.left;
  const int dy = previous.top - s.refitMaximisedWindowRect.top;
  const ZkIntRect moved = {windowRect.left + dx, windowRect.top + dy, windowRect.right + dx, windowRect.bottom + dy};
  const int same = (moved.left == previous.left) + (moved.top == previous.top) + (moved.right == previous.right) +
                   (moved.bottom == previous.bottom);
  // Three equal edges count as the same place, so a change of one edge alone leaves both stored
  // rectangles as they are.
  if (same >= 3) return;
  s.maximisedClientRect = FromRect(client);
  s.maximisedWindowRect = moved;
}

void OnSize(HWND window, WPARAM wParam) {
  WindowState& s = g_WindowState;
  StoreWindowRect(window);
  // Both old states are read before the lines below overwrite them. Minimising clears maximised,
  // so on the way back to maximised only wasMinimised keeps the remembered rectangles from being
  // taken again.
  const int wasMaximised = s.maximised;
  const int wasMinimised = s.minimised;
  if (wParam != SIZE_MAXIMIZED) s.maximised = 0;
  s.minimised = wParam == SIZE_MINIMIZED;
  if (wParam == SIZE_MAXIMIZED && s.modeSwitchAllowed) {
    // Where mode switching is allowed, maximising asks for full screen instead;
    // Library_PumpMessages carries out the request later. Sizes that come from a style change or
    // the set-up must not ask, or a switch could trigger another one.
    if (!s.inStyleChange && !s.settingUp && s.windowMode) s.toggleRequested = 1;
  } else if (wParam == SIZE_MAXIMIZED) {
    if (!wasMaximised && !wasMinimised) RememberMaximisedRects(window);
    if (!wasMaximised) s.maximised = 1;
    RefitWindowSize();
  } else {
    RefitWindowSize();
  }
}

void OnDisplayChange(HWND window, WPARAM wParam) {
  WindowState& s = g_WindowState;
  const int depth = int(wParam);
  // A new colour depth in window mode ends the program when no restore handler exists, and with 8
  // or 24 bits even when one does. Other depths only resume the movies. In neither case is
  // displayChanged set; a change of resolution at the same depth does reach it.
  if (s.windowMode && !s.inStyleChange && depth != GetScreenColorBits()) {
    if (g_GraphicsState.restoreHandler == nullptr || depth == 8 || depth == 24) {
      AppendLogTextUTF16LE(
          ZK_W("復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n"));
      Window_PostCloseOnce(window);
    } else {
      ResumeAllMovies();
    }
    return;
  }
  s.displayChanged = 1;
}

void OnKeyDown(WPARAM wParam) {
  WindowState& s = g_WindowState;
  // A full ring drops the key. From Windows 10 on, keys pressed during an IME composition are left
  // to the IME.
  if (IsInputCharRingFull() || (IsWindows10OrLater() && IsImeCompositionActive())) return;
  const int code = MapKeyDownToInputCode(int(wParam));
  if (code == 0) return;
  const int now = QueryNowMilliCount();
  // lastCharCode and lastCharTime are shared with OnChar, so a key is compared with the last entry
  // from either handler. A dropped repeat returns before they are updated, so the interval still
  // counts from the last accepted one.
  if (IsWindows10OrLater() && IsRepeatedChar(code, now, s.lastCharCode, s.lastCharTime, 40, 1)) return;
  s.lastCharCode = code;
  s.lastCharTime = now;
  PushInputChar(code);
}

void OnChar(WPARAM wParam) {
  WindowState& s = g_WindowState;
  const int unit = int(wParam & 0xFFFF);
  const int now = QueryNowMilliCount();
  if (IsWindows10OrLater()) {
    // With the IME on, units from 0x20 up are skipped here, while control characters such as Enter
    // (13) still pass unless a composition is active.
    if ((IsImeInputOn() && unit >= 0x20) || IsImeCompositionActive()) return;
    const int interval = s.charRepeatIntervalSet ? s.charRepeatInterval : 40;
    if (IsRepeatedChar(unit, now, s.lastCharCode, s.lastCharTime, interval, 0)) return;
  }
  // The raw unit is remembered, not the mapped one, because the repeat test above compares raw
  // units. It is stored even when the mapping yields nothing to push.
  s.lastCharCode = unit;
  s.lastCharTime = now;
  const int pushed = MapCharToInputUnit(unit);
  if (pushed >= 0) PushInputChar(pushed);
}

// Windows takes the drag rectangle back from the same memory, so writing to proposed is what
// limits the drag. CalcSizingRect does the arithmetic; this function only gathers its input from
// the live window and the stored limits.
void OnSizing(WPARAM edge, RECT* proposed) {
  WindowState& s = g_WindowState;
  if (!s.windowMode || s.userWindowMode || proposed == nullptr) return;
  HWND window = MainWindowHandle();
  RECT windowRect;
  RECT client;
  if (!g_SystemApi.GetWindowRect(window, &windowRect) || !g_SystemApi.GetClientRect(window, &client)) return;
  ZkIntRect monitor;
  int dpiX = 96;
  int dpiY = 96;
  Window_QueryMonitor(&monitor, &dpiX, &dpiY);
  SizingInput input = {};
  input.windowRect = FromRect(windowRect);
  input.clientRect = FromRect(client);
  input.monitorWidth = monitor.right - monitor.left;
  input.monitorHeight = monitor.bottom - monitor.top;
  QueryDefaultClientSize(&input.screenWidth, &input.screenHeight);
  input.freeResize = s.clientSizeSet || s.sizeWithoutScaling;
  QueryWindowSizeRate(&input.rateX, &input.rateY);
  input.maxSizeSet = s.maxSizeSet;
  input.maxWidth = s.maxWidth;
  input.maxHeight = s.maxHeight;
  input.minSizeSet = s.minSizeSet;
  input.minWidth = s.minWidth;
  input.minHeight = s.minHeight;
  ZkIntRect rect = FromRect(*proposed);
  double rate = 1.0;
  // A nonzero result also changes the scale: one rate serves both axes, so the picture keeps its
  // proportions. The rectangle is written back in either case.
  if (CalcSizingRect(input, int(edge), &rect, &rate)) {
    s.rateX = rate;
    s.rateY = rate;
    s.sizeRateSet = 1;
  }
  *proposed = ToRect(rect);
}

void OnDropFiles(HDROP drop) {
  WindowState& s = g_WindowState;
  // The index 0xFFFFFFFF asks for the number of files rather than a name.
  const UINT count = WinAPI_DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count && s.droppedFileCount < DROPPED_FILE_LIMIT; i++) {
    // A null buffer makes the call return the length without the terminator, hence the extra unit
    // in the allocation and in the size passed below.
    const UINT length = WinAPI_DragQueryFile(drop, i, nullptr, 0);
    ZkWChar* name = static_cast<ZkWChar*>(ZK_ALLOC((size_t(length) + 1) * sizeof(ZkWChar)));
    if (name == nullptr) break;
    // A name that can't be copied becomes an empty string but still takes a slot in the list.
    if (WinAPI_DragQueryFile(drop, i, name, length + 1) == 0) name[0] = 0;
    name[length] = 0;
    // The list keeps the allocated block, so it must not be freed here.
    s.droppedFiles[s.droppedFileCount++] = name;
  }
  // This frees the drop handle, so it comes after the last name query. It is also reached when the
  // limit or a failed allocation ends the loop early.
  g_SystemApi.DragFinish(drop);
}

void OnTouch(WPARAM wParam, LPARAM lParam) {
  if (!g_SystemApi.GetTouchInputInfo || !g_SystemApi.CloseTouchInputHandle) return;
  const UINT count = LOWORD(wParam);
  HTOUCHINPUT touch = reinterpret_cast<HTOUCHINPUT>(lParam);
  TOUCHINPUT local[16];
  static_assert(sizeof(TOUCHINPUT) == 48, "TOUCHINPUT size");
  TOUCHINPUT* inputs = local;
  // Up to 16 contacts fit on the stack. If the larger block can't be allocated, no record is
  // added, but the touch handle is still closed below.
  if (count > 16) inputs = static_cast<TOUCHINPUT*>(ZK_ALLOC(sizeof(TOUCHINPUT) * count));
  if (inputs != nullptr && count > 0 &&
      g_SystemApi.GetTouchInputInfo.Get()(touch, count, inputs, int(sizeof(TOUCHINPUT)))) {
    TouchRecord record = {};
    // The time arrives in milliseconds and is stored in microseconds: 5000 becomes 5000000.
    record.time = int64_t(inputs[0].dwTime) * 1000;
    for (UINT i = 0; i < count && record.pointCount < 16; i++) {
      // Lifted contacts are left out. When the last finger goes up, a record with no points is
      // still added, and that is how the release shows in the log.
      if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
      TouchPoint& point = record.points[record.pointCount++];
      point.device = 0;
      point.id = int32_t(inputs[i].dwID);
      // Touch positions are in hundredths of a pixel on the screen: 45678 is pixel 456, and with
      // the client area starting at 100 it becomes 356 before the mapping.
      const int screenX = inputs[i].x / 100;
      const int screenY = inputs[i].y / 100;
      ScreenPointToDrawScreen(screenX - g_WindowState.clientRect.left, screenY - g_WindowState.clientRect.top,
                              &point.x, &point.y);
    }
    AddTouchRecord(&record);
  }
  g_SystemApi.CloseTouchInputHandle.Get()(touch);
  if (inputs != local) MemFree(inputs);
}

// WM_MOUSEMOVE comes here too; it leaves button at 0 and logs nothing. A press goes into both the
// click log and the event log, a release into the event log only.
void OnMouseButton(UINT message, LPARAM lParam) {
  int x = 0;
  int y = 0;
  ScreenPointToDrawScreen(short(LOWORD(lParam)), short(HIWORD(lParam)), &x, &y);
  int button = 0;
  int up = 0;
  switch (message) {
    case WM_LBUTTONDOWN: button = 1; break;
    case WM_LBUTTONUP: button = 1; up = 1; break;
    case WM_RBUTTONDOWN: button = 2; break;
    case WM_RBUTTONUP: button = 2; up = 1; break;
    case WM_MBUTTONDOWN: button = 4; break;
    case WM_MBUTTONUP: button = 4; up = 1; break;
    default: break;
  }
  if (button != 0) {
    if (!up) LogMouseClick(button, x, y);
    LogMouseButtonEvent(button, x, y, up, 0);
  }
}

// Turning the wheel the other way discards what had built up: a total of 240 and a delta of -120
// give -120, not 120. In the same direction the steps add up, 240 and 120 to 360.
void AddWheel(int32_t* total, int delta) {
  if ((delta < 0 && *total > 0) || (delta > 0 && *total < 0)) {
    *total = delta;
  } else {
    *total += delta;
  }
}

}  // namespace

// Takes a point relative to the client area, so callers with screen coordinates must subtract the
// client origin first, as OnTouch does. Window mode maps by client size, tool bar and size rate;
// in full screen a failed mapping passes the point through unchanged.
void ScreenPointToDrawScreen(int clientX, int clientY, int* outX, int* outY) {
  const WindowState& s = g_WindowState;
  if (s.windowMode) {
    int screenWidth = 0;
    int screenHeight = 0;
    QueryDefaultClientSize(&screenWidth, &screenHeight);
    double rateX = 1.0;
    double rateY = 1.0;
    QueryWindowSizeRate(&rateX, &rateY);
    const ZkIntRect& client = s.maximised ? s.maximisedClientRect : s.clientRect;
    MapClientPointToScreen(clientX, clientY, QueryToolBarHeight(), s.maximised && !s.clientSizeSet,
                           client.right - client.left, client.bottom - client.top, screenWidth, screenHeight, rateX,
                           rateY, outX, outY);
    return;
  }
  if (MapWindowPointToScreen(clientX, clientY, outX, outY) < 0) {
    *outX = clientX;
    *outY = clientY;
  }
}

void OnWindowPaint(void* deviceContext, const ZkIntRect* rect, int force) {
  WindowState& s = g_WindowState;
  s.painted = 1;
  if (s.noPaintProcessing) return;
  // While the program is held inactive and has an image for that state, the image replaces the
  // normal repaint; a minimised window draws nothing.
  if (!(s.active || s.inactiveScreenImage == nullptr || s.runInBackground)) {
    if (!s.minimised) DrawInactiveScreenImage();
    return;
  }
  HDC dc = static_cast<HDC>(deviceContext);
  const int started = g_LibraryRunState.started;
  // Before the library has started there is no back screen to show, so the area is filled with a
  // plain colour, unless the window has a region. A forced call fills in any case.
  if (((!started && s.windowRegion == nullptr) || force) && dc != nullptr && rect != nullptr) {
    const RECT fill = ToRect(*rect);
    HBRUSH brush = nullptr;
    if (s.backgroundColorSet) {
      brush = g_SystemApi.CreateSolidBrush(RGB(s.backgroundRed, s.backgroundGreen, s.backgroundBlue));
    }
    if (brush != nullptr) {
      g_SystemApi.FillRect(dc, &fill, brush);
      // Only the brush created here is deleted; the stock brush used as the fallback belongs to
      // the system.
      g_SystemApi.DeleteObject(brush);
    } else {
      g_SystemApi.FillRect(dc, &fill, static_cast<HBRUSH>(g_SystemApi.GetStockObject(BLACK_BRUSH)));
    }
  }
  if ((started || s.windowRegion != nullptr) && GetCurrentDrawScreen() == DRAW_SCREEN_BACK && rect != nullptr) {
    RECT client = {};
    g_SystemApi.GetClientRect(MainWindowHandle(), &client);
    const int whole = rect->left <= client.left && rect->top <= client.top && rect->right >= client.right &&
                      rect->bottom >= client.bottom;
    // The copy must not wait for the vertical blank inside a paint.
    const int vsyncOff = g_GraphicsState.vsyncOff;
    g_GraphicsState.vsyncOff = 1;
    const int now = QueryNowMilliCount();
    // A repaint of the whole client area copies at once. Partial ones are thinned out: with calls
    // at 0, 30 and 70 ms, the first only notes the time, the second is skipped and the third
    // copies. While the window is held inactive, RunMessageRounds does the copy still pending.
    if (whole) {
      CopyBackScreenToFront();
    } else if (!s.paintPending) {
      s.paintPending = 1;
      s.lastPaintTime = now;
    } else if (QueryMilliElapsed(s.lastPaintTime, now) > 64) {
      CopyBackScreenToFront();
      s.lastPaintTime = now;
    }
    g_GraphicsState.vsyncOff = vsyncOff;
  }
}

// A case that breaks goes on to the default procedure, or returns userResult in a window of the
// program's own; a case that returns ends the message there.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EnsureSystemApi();
  WindowState& s = g_WindowState;
  // In a window of the program's own, its procedure runs first and its result stands.
  LRESULT userResult = 0;
  if (s.userWindowMode && s.userWindowProc != nullptr) {
    userResult = CallWindowProcW(reinterpret_cast<WNDPROC>(s.userWindowProc), window, message, wParam, lParam);
  }
  if (s.userMessageHook != nullptr) {
    int handled = 0;
    const intptr_t result = s.userMessageHook(window, message, wParam, lParam, &handled);
    if (handled) return result;
  }

  switch (message) {
    case WM_CREATE:
      if (s.windowRegion != nullptr) g_SystemApi.SetWindowRgn(window, static_cast<HRGN>(s.windowRegion), FALSE);
      break;
    case WM_DESTROY:
      if (s.userWindowMode) break;
      AppendLogTextUTF16LE(ZK_W("ウインドウが破棄されようとしています\n"));
      s.windowDestroyed = 1;
      // noQuitOnDestroy only holds back the quit message; the end is requested either way.
      if (!s.noQuitOnDestroy) g_SystemApi.PostQuitMessage(0);
      Window_RequestEnd();
      AppendLogTextUTF16LE(ZK_W("ソフトを終了する準備が整いました\n"));
      break;
    case WM_MOVE:
      StoreWindowRect(window);
      if (s.windowMode && !s.inStyleChange) OnWindowMove(lParam);
      break;
    case WM_SIZE:
      OnSize(window, wParam);
      if (s.toolBarPresent && s.toolBarWindow != nullptr) {
        WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), WM_SIZE, wParam, lParam);
      }
      break;
    case WM_PAINT: {
      s.painted = 1;
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint run in full screen too, as they mark the area as painted;
      // otherwise Windows would keep sending WM_PAINT. While inPaint is set, WaitWhileInactive
      // returns at once instead of holding the thread inside the paint.
      HDC dc = g_SystemApi.BeginPaint(window, &paint);
      if (s.windowMode) {
        s.inPaint = 1;
        const ZkIntRect rect = FromRect(paint.rcPaint);
        OnWindowPaint(dc, &rect, 0);
        s.inPaint = 0;
      }
      g_SystemApi.EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      if (s.userWindowMode) break;
      AppendLogTextUTF16LE(ZK_W("ウインドウを閉じようとしています\n"));
      if (!s.closeDoesNotDestroy || s.shuttingDown == 1) g_SystemApi.DestroyWindow(window);
      // Only the first close sets the state, so a shutdown already under way keeps its own value.
      // Any nonzero value limits RunMessageRounds to ten rounds.
      if (s.shuttingDown == 0) s.shuttingDown = 4;
      return 0;
    case WM_ENDSESSION:
      Window_OnEndSession(window, wParam != 0);
      break;
    case WM_ACTIVATE:
      QueueActivation(wParam, uint64_t(lParam), 0, 0);
      break;
    case WM_ACTIVATEAPP:
      // Only the loss of activation is passed on; gaining it is left to WM_ACTIVATE. The 1 keeps
      // HandleActivation from calling the program's activation callback.
      if (wParam == 0) QueueActivation(0, uint64_t(lParam), 1, 0);
      break;
    case WM_SETCURSOR:
      ResumeAfterModalLoop();
      Window_OnSetCursorMenu(window, LOWORD(lParam));
      ApplyCursorRule();
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      OnMouseButton(message, lParam);
      ApplyCursorRule();
      break;
    case WM_MOUSEWHEEL:
      AddWheel(&s.wheelTotal, short(HIWORD(wParam)));
      break;
    case WM_MOUSEHWHEEL:
      AddWheel(&s.hWheelTotal, short(HIWORD(wParam)));
      break;
    case WM_NCHITTEST:
      // In full screen the top 8 rows count as the menu.
      if (g_GraphicsState.devicePresent && !s.windowMode && HIWORD(lParam) < 8) return HTMENU;
      break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      PauseForModalLoop();
      break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      ResumeAfterModalLoop();
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits itself: dragging by the title bar sends 0xF012, which the
      // mask turns into SC_MOVE (0xF010).
      switch (wParam & 0xFFF0) {
        case SC_MOVE:
          PauseForModalLoop();
          break;
        case SC_MAXIMIZE:
          if (s.maximiseAsRequest) {
            s.maximiseRequested = 1;
            return 1;
          }
          break;
        case SC_KEYMENU:
          if (s.hookLibraryFlag) return 0;
          break;
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
          // Returning without the default procedure keeps the screen saver and monitor power-down
          // from starting.
          return 1;
        default:
          break;
      }
      break;
    case WM_DISPLAYCHANGE:
      OnDisplayChange(window, wParam);
      break;
    case WM_KEYDOWN:
      OnKeyDown(wParam);
      break;
    case WM_CHAR:
      OnChar(wParam);
      break;
    case WM_SYSCHAR:
      s.lastSysChar = int32_t(wParam);
      // 13 is Enter, so this is Alt+Enter. The switch itself waits for the pump, and returning 0
      // keeps the default procedure from treating the key as a menu shortcut.
      if (wParam == 13 && s.modeSwitchAllowed) s.toggleRequested = 1;
      return 0;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST:
      return IMEMessageHandler(window, message, wParam, lParam);
    case WM_COMMAND:
      Window_OnCommand(LOWORD(wParam));
      break;
    case WM_SIZING:
      OnSizing(wParam, reinterpret_cast<RECT*>(lParam));
      break;
    case WM_MOVING:
      StoreWindowRect(window);
      if (!s.windowMode && lParam != 0) {
        RECT current;
        // In full screen the proposed position is overwritten with the current one, which pins the
        // window in place.
        if (g_SystemApi.GetWindowRect(MainWindowHandle(), &current)) *reinterpret_cast<RECT*>(lParam) = current;
      }
      break;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      break;
    case WM_TOUCH:
      OnTouch(wParam, lParam);
      break;
    case MM_MCINOTIFY:
      HandleMciNotify();
      break;
    case WM_USER + 111:
      if (wParam == 1) {
        Input_SetF10Down();
      } else {
        Input_ClearF10Down();
      }
      break;
    case WM_USER + 112:
      if (wParam == 1) {
        Input_SetF12Down();
      } else {
        Input_ClearF12Down();
      }
      break;
    case WM_USER + 0x105:
      return HandleSocketMessage(window, message, wParam, lParam);
    default:
      break;
  }
  if (s.userWindowMode) return userResult;
  return WinAPI_DefWindowProc(window, message, wParam, lParam);
}
