// ZkWindowPump: the per-frame message processing (Library_PumpMessages), the hold while
// the window is inactive, the deferred activation queue and the activation handling that
// pauses and resumes sound and movies and leaves and re-enters full screen.
// Depends on: the window state and procedure, the graphics core and its dispatch layer,
// sound, movies, network, input, the asynchronous-load layer (main-thread requests), the
// memory clock, ZkWindowCalc (the queue).
// The optional message-hook library is loaded only from the program's own folder by an
// absolute path; nothing in the library names one, so it stays unloaded.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkWindowPump.cpp"

#include "ZkWindow.h"

#include "Morvane.h"
#include "ZkGraphicsD3D11.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMainThreadCall.h"
#include "ZkMemory.h"
#include "ZkMovie.h"
#include "ZkNetwork.h"
#include "ZkSound.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkSystemCore.h"
#include "ZkWinAPI.h"

namespace {

// Set only while the key-input processing runs, so that a pump reached from it returns.
int g_pumpReentryGuard = 0;

int IsHeldInactive() {
  const WindowState& s = g_WindowState;
  return (!s.active || s.minimised) && !s.runInBackground;
}

void ClipCursorToClient() {
  WindowState& s = g_WindowState;
  if (!s.clipCursor || !s.active || s.minimised || !s.windowMode || s.cursorClipped) return;
  POINT point;
  if (!g_SystemApi.GetCursorPos(&point)) return;
  const ZkIntRect& client = s.clientRect;
  if (client.left < point.x && point.x <= client.right && client.top < point.y && point.y <= client.bottom) {
    s.cursorClipped = 1;
    const RECT rect = ToRect(client);
    g_SystemApi.ClipCursor(&rect);
  }
}

void ProcessSoundWithoutThread() {
  if (g_SystemInfo.logicalProcessorCount <= 1) {
    ProcessAllStreamSounds();
    ProcessAllSoftSoundPlayers();
    ProcessPlayingBufferCycles();
  }
}

void RunIdleServices() {
  UpdateMemoryClock();
  ProcessNetworkMessages(1);
  ProcessSoundWithoutThread();
  DeleteFinishedSounds();
  GHw_IdleProcess();
  ServeMainThreadRequests();
  g_SystemApi.Sleep(24);
}

// Removes the next message for this thread. 0 when there is none. One look at "any message"
// of the thread also covers its thread messages and the main window's (a look for those
// alone can only find a subset), and each look is a round trip to Wine's server, which a
// frame pays again on every pass.
int TakeNextMessage(MSG* message) {
  return WinAPI_PeekMessage(message, nullptr, 0, 0, PM_REMOVE) != 0;
}

void DispatchOne(MSG* message) {
  const WindowState& s = g_WindowState;
  if (s.acceleratorTable != nullptr &&
      WinAPI_TranslateAccelerator(MainWindowHandle(), static_cast<HACCEL>(s.acceleratorTable), message)) {
    return;
  }
  g_SystemApi.TranslateMessage(message);
  WinAPI_DispatchMessage(message);
}

// One pass over the waiting messages. Returns the number dispatched, or -1 when the end
// was requested before a message could be handled (the rounds end at once).
int DispatchWaitingMessages() {
  WindowState& s = g_WindowState;
  int dispatched = 0;
  MSG message;
  while (TakeNextMessage(&message)) {
    dispatched++;
    HWND dialog = static_cast<HWND>(s.dialogWindow);
    if (dialog == nullptr || !WinAPI_IsDialogMessage(dialog, &message)) {
      if (message.message == WM_ACTIVATEAPP && s.windowMode) s.active = LOWORD(message.wParam) != 0;
      if (s.endRequested) return -1;
      if (message.message == WM_QUIT) Window_RequestEnd();
      DispatchOne(&message);
    }
    if (dialog != nullptr && WinAPI_PeekMessage(&message, dialog, 0, 0, PM_REMOVE)) {
      WinAPI_IsDialogMessage(dialog, &message);
    }
    for (int i = 0; i < s.extraWindowCount && i < EXTRA_WINDOW_LIMIT; i++) {
      HWND extra = static_cast<HWND>(s.extraWindows[i]);
      if (extra != nullptr && WinAPI_PeekMessage(&message, extra, 0, 0, PM_REMOVE)) DispatchOne(&message);
    }
  }
  return dispatched;
}

void RunMessageRounds() {
  WindowState& s = g_WindowState;
  int previousDispatched = 0;
  int waitNoted = 0;
  for (int round = 0;; round++) {
    if (round > 0 && (s.closeRequested || s.activationQueue.count > 0 || s.runInBackground ||
                      (s.active && !s.minimised))) {
      if (previousDispatched == 0 || s.endRequested) break;
    }
    if (!waitNoted && IsHeldInactive()) {
      s.inactiveWaitStartTime = QueryNowMilliCount();
      s.inactiveWaitStarted = 1;
      waitNoted = 1;
    }
    // One short sleep per round: a loop here would never end, as nothing inside it could
    // change the activation.
    if (IsHeldInactive()) {
      g_SystemApi.Sleep(1);
      const int now = QueryNowMilliCount();
      if (s.paintPending && QueryMilliElapsed(s.lastPaintTime, now) > 64) {
        if (s.inactiveScreenImage == nullptr) CopyBackScreenToFront();
        s.lastPaintTime = now;
        s.paintPending = 0;
      }
    }
    previousDispatched = DispatchWaitingMessages();
    if (previousDispatched < 0) break;
    if (IsHeldInactive()) RunIdleServices();
    if (s.endRequested || !IsMainWindowThread()) break;
    if (s.shuttingDown != 0 && round + 1 >= 10) break;
  }
}

void DrainActivationQueue() {
  if (g_WindowState.closeRequested) return;
  ActivationEntry entry;
  while (ActivationQueue_Pop(&g_WindowState.activationQueue, &entry)) {
    HandleActivation(entry.word, entry.second, entry.fromActivateApp, 0);
  }
}

void RunFrameServices() {
  ProcessSoundWithoutThread();
  DeleteFinishedSounds();
  GHw_IdleProcess();
  if (!g_WindowState.endRequested) ServeMainThreadRequests();
  ProcessMusicHandles();
  RefreshKeyboardState(0);
  ProcessJoypadVibration();
  ProcessNetworkMessages(1);
  UpdateMemoryClock();
  g_pumpReentryGuard = 1;
  ProcessKeyInput();
  g_pumpReentryGuard = 0;
}

void PauseMedia() {
  PauseAllMovies();
  PauseAllSounds(1);
  PauseSoftSoundPlayers(1);
}

void ResumeMedia() {
  ResumeAllMovies();
  PauseAllSounds(0);
  PauseSoftSoundPlayers(0);
}

// The message-hook library: only a plain file name, looked up beside the program by an
// absolute path. Anything with a folder in it is refused, so that no other folder (the
// current one, a temporary one) can supply code.
HMODULE LoadHookLibrary() {
  const ZkWChar* name = g_WindowState.hookLibraryName;
  if (name[0] == 0) return nullptr;
  for (const ZkWChar* p = name; *p != 0; p++) {
    if (*p == '\\' || *p == '/' || *p == ':') return nullptr;
  }
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  DWORD folderEnd = length;
  while (folderEnd > 0 && path[folderEnd - 1] != L'\\' && path[folderEnd - 1] != L'/') folderEnd--;
  DWORD at = folderEnd;
  for (const ZkWChar* p = name; *p != 0; p++) {
    if (at >= MAX_PATH) return nullptr;
    path[at++] = wchar_t(*p);
  }
  path[at] = 0;
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

typedef void(WINAPI* HookLibraryEntry)(HWND, uint64_t*, int);

void StepHookLibrary(int active) {
  WindowState& s = g_WindowState;
  if (s.hookLibraryModule == nullptr && active) {
    HMODULE module = LoadHookLibrary();
    if (module == nullptr) return;
    void* entry = reinterpret_cast<void*>(GetProcAddress(module, "SetMSGHookDll"));
    if (entry == nullptr) {
      FreeLibrary(module);
      return;
    }
    s.hookLibraryModule = module;
    s.hookLibraryEntry = entry;
    reinterpret_cast<HookLibraryEntry>(entry)(MainWindowHandle(), &s.hookLibraryData, 1);
  } else if (!active) {
    Window_UnloadHookLibrary();
  }
}

}  // namespace

void Window_UnloadHookLibrary() {
  WindowState& s = g_WindowState;
  if (s.hookLibraryModule == nullptr) return;
  if (s.hookLibraryEntry != nullptr) {
    reinterpret_cast<HookLibraryEntry>(s.hookLibraryEntry)(MainWindowHandle(), &s.hookLibraryData, 0);
  }
  FreeLibrary(static_cast<HMODULE>(s.hookLibraryModule));
  s.hookLibraryModule = nullptr;
  s.hookLibraryEntry = nullptr;
  s.hookLibraryData = 0;
}

int Library_PumpMessages() {
  if (g_pumpReentryGuard) return 0;
  EnsureSystemApi();
  WindowState& s = g_WindowState;
  s.inPump = 1;
  ClipCursorToClient();
  if (!g_LibraryRunState.noWindowMode) {
    if (s.mainWindow == nullptr) {
      s.inPump = 0;
      return s.endRequested ? -1 : 0;
    }
    if (!s.userWindowMode) {
      if (s.toggleRequested && s.modeSwitchAllowed && IsMainWindowThread()) {
        s.toggleRequested = 0;
        ChangeWindowMode(s.windowMode ? 0 : 1);
        if (s.modeSwitchCallback != nullptr) s.modeSwitchCallback(s.modeSwitchData);
      }
      RunMessageRounds();
      if (IsMainWindowThread() && !s.menuAlwaysShown) UpdateFullscreenMenu();
    }
    DrainActivationQueue();
  }
  RunFrameServices();
  s.inPump = 0;
  return s.endRequested ? -1 : 0;
}

int QueueActivation(uint64_t word, uint64_t second, int fromActivateApp, int noRepaint) {
  WindowState& s = g_WindowState;
  if (s.inPump && !s.settingUp && ActivationQueue_Push(&s.activationQueue, word, second, fromActivateApp) == 0) {
    return 0;
  }
  HandleActivation(word, second, fromActivateApp, noRepaint);
  return 0;
}

int HandleActivation(uint64_t word, uint64_t second, int fromActivateApp, int noRepaint) {
  EnsureSystemApi();
  WindowState& s = g_WindowState;
  s.inActivationChange = 1;
  const int lowWord = int(word & 0xFFFF);
  const int highWord = int((word >> 16) & 0xFFFF);
  (void)second;
  if (s.settingUp) {
    s.active = lowWord != 0;
    s.inActivationChange = 0;
    return 0;
  }
  const int newActive = lowWord != 0 && highWord == 0;
  if (newActive == s.active) {
    s.inActivationChange = 0;
    return 0;
  }
  s.active = newActive;
  int reacquire = 1;
  if (newActive) {
    RequestImeRestoreIfOpen(MainWindowHandle());
    if (s.windowMode) GHw_OnActivate();
    if (!s.windowMode && g_LibraryRunState.started) {
      if (g_GraphicsWinState.selector == kBackEndD3D11) {
        G_D3D11_SwitchFullscreenState(1);
      } else {
        RebuildGraphicsDevice();
      }
      s.fullScreenLeft = 0;
      ResumeMedia();
    } else if (!s.runInBackground) {
      ResumeMedia();
    }
  } else if (!s.windowMode) {
    if (!g_LibraryRunState.noGraphicsMode) {
      if (g_GraphicsWinState.selector == kBackEndD3D11) {
        G_D3D11_SwitchFullscreenState(0);
      } else {
        GHw_ReleaseDeviceObjects();
      }
    }
    if (g_SystemInfo.osVersionCode >= SYSTEM_OS_VISTA || !g_GraphicsState.devicePresent) {
      g_SystemApi.ChangeDisplaySettingsA(nullptr, 0);
      g_SystemApi.ShowWindow(MainWindowHandle(), SW_MINIMIZE);
    }
    if (GHw_GetDirectDrawObject() != nullptr) {
      if (s.aeroDisabled) ApplyAeroSetting(1);
      if (g_GraphicsState.restoreHandler == nullptr && !s.userWindowMode) {
        AppendLogTextUTF16LE(ZK_W("復元関数が登録されていないため終了します\n"));
        Window_PostCloseOnce(MainWindowHandle());
        s.inActivationChange = 0;
        return -1;
      }
      PauseMedia();
      s.fullScreenLeft = 1;
      reacquire = 0;
    } else if (!s.runInBackground) {
      PauseMedia();
    }
  } else if (!s.runInBackground) {
    PauseMedia();
  }
  if (reacquire) InputPF_ReacquireDevices();

  if (!newActive) {
    if (s.clipCursor) {
      g_SystemApi.ClipCursor(nullptr);
      s.cursorClipped = 0;
    }
    if (!noRepaint && s.inactiveScreenImage != nullptr) {
      // The image goes to the window through the back end's present, which draws into the
      // window's own device context.
      DrawInactiveScreenImage();
    }
  }
  RefreshJoypadVibration();
  if (s.activationCallback != nullptr && !fromActivateApp) s.activationCallback(newActive, s.activationData);
  if (s.hookLibraryFlag) {
    if (g_SystemInfo.osVersionCode < SYSTEM_OS_NT351) {
      WinAPI_SystemParametersInfo(97, UINT(newActive), nullptr, 0);
    } else {
      StepHookLibrary(newActive);
    }
  }
  s.inActivationChange = 0;
  return 0;
}

// Only the window's own thread is held: its pump is what sees the activation come back. A
// call on another thread (a play from another thread, which plays at once during the pause)
// goes on, as the window's thread could otherwise be waiting for that very call.
void WaitWhileInactive() {
  const WindowState& s = g_WindowState;
  if (g_GraphicsState.presenting || s.inPaint || (s.active && !s.minimised) || s.userWindowMode ||
      g_LibraryRunState.noWindowMode || s.runInBackground || s.endRequested || s.mainWindow == nullptr ||
      !IsMainWindowThread()) {
    return;
  }
  g_WindowState.inactiveWaitStartTime = QueryNowMilliCount();
  g_WindowState.inactiveWaitStarted = 1;
  while (Library_PumpMessages() == 0 && !(g_WindowState.active && !g_WindowState.minimised)) {
  }
}
