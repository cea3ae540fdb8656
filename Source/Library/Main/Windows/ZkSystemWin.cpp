// ZkSystemWin: the library's life cycle: InitLibrary, PumpMessages and EndLibrary under
// the library call lock, the start-up and shut-down sequences with their fixed order and
// log lines, the start-up switches, and the fatal error stop.
// Depends on: every subsystem's start and end entry points (some still in their least
// form, see their headers), the window layer (ZkWindow*.cpp), the log, the memory layer
// and the system API table.
// Leaves out: the call lock's 4096 per-slot events are created on first use and live until
// EndLibrary or the fatal stop closes them.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSystemWin.cpp"

#include "ZkSystemWinInternal.h"

#include <mutex>

#include "Morvane.h"
#include "ZkBaseFn.h"
#include "ZkBaseImageModule.h"
#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMainThreadCall.h"
#include "ZkMemory.h"
#include "ZkLive2DCubism4.h"
#include "ZkModel.h"
#include "ZkMovie.h"
#include "ZkNetwork.h"
#include "ZkSoftImage.h"
#include "ZkSound.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkSystemCore.h"
#include "ZkThread.h"
#include "ZkWinAPI.h"

LibraryRunState g_LibraryRunState = {};

// ---------------------------------------------------------------------------------------
// Library call lock
// ---------------------------------------------------------------------------------------

namespace {

constexpr int kCallLockSlots = 4096;

struct LibraryCallLockSlot {
  uint64_t threadId;
  HANDLE event;
};

struct LibraryCallLock {
  int32_t count;
  int32_t locked;
  uint32_t owner;
  LibraryCallLockSlot slots[kCallLockSlots];
  int32_t initialised;
  int32_t waiting;
  TracedCriticalSection section;
};

LibraryCallLock g_LibraryCallLock = {};
// Guards the first-use creation and the closing of the lock's events, so that two
// threads making their first call at once create them once.
std::mutex g_callLockSetupMutex;

void EnsureCallLockCreated() {
  std::lock_guard<std::mutex> guard(g_callLockSetupMutex);
  LibraryCallLock& lock = g_LibraryCallLock;
  if (lock.initialised) return;
  for (int i = 0; i < kCallLockSlots; i++) {
    lock.slots[i].threadId = 0;
    lock.slots[i].event = g_SystemApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  CreateTracedLock(&lock.section);
  lock.count = 0;
  lock.locked = 0;
  lock.owner = 0xFFFFFFFFu;
  lock.waiting = 0;
  lock.initialised = 1;
}

}  // namespace

void EnterLibraryCallLock() {
  EnsureSystemApi();
  EnsureCallLockCreated();
  LibraryCallLock& lock = g_LibraryCallLock;
  const uint32_t self = g_SystemApi.GetCurrentThreadId();
  for (;;) {
    ZK_ENTER_LOCK(&lock.section);
    int take = 0;
    if (lock.locked) {
      take = lock.owner == self;
    } else if (lock.waiting == 0 || lock.owner == self) {
      take = 1;
    } else if (lock.slots[0].threadId == self) {
      // The woken head of the queue leaves it; its event goes to the end of the used slots.
      HANDLE headEvent = lock.slots[0].event;
      if (lock.waiting > 1) {
        for (int i = 1; i < lock.waiting; i++) lock.slots[i - 1] = lock.slots[i];
        lock.slots[lock.waiting - 1].event = headEvent;
        lock.slots[lock.waiting - 1].threadId = 0;
      } else {
        lock.slots[0].threadId = 0;
      }
      lock.waiting--;
      take = 1;
    }
    if (take) {
      lock.count++;
      lock.locked = 1;
      lock.owner = self;
      LeaveTracedLock(&lock.section);
      return;
    }
    if (lock.waiting == kCallLockSlots) {
      LeaveTracedLock(&lock.section);
      g_SystemApi.Sleep(1);
      continue;
    }
    lock.slots[lock.waiting].threadId = self;
    HANDLE event = lock.slots[lock.waiting].event;
    lock.waiting++;
    LeaveTracedLock(&lock.section);
    g_SystemApi.WaitForSingleObject(event, INFINITE);
    g_SystemApi.ResetEvent(event);
  }
}

void LeaveLibraryCallLock() {
  EnsureSystemApi();
  LibraryCallLock& lock = g_LibraryCallLock;
  if (!lock.initialised) return;
  ZK_ENTER_LOCK(&lock.section);
  if (lock.count <= 0 || lock.owner != g_SystemApi.GetCurrentThreadId()) {
    // Not the holder: nothing to undo.
    LeaveTracedLock(&lock.section);
    return;
  }
  HANDLE wake = nullptr;
  if (lock.count == 1) {
    lock.locked = 0;
    lock.owner = 0xFFFFFFFFu;
    if (lock.waiting > 0) wake = lock.slots[0].event;
  }
  lock.count--;
  LeaveTracedLock(&lock.section);
  if (wake != nullptr) {
    g_SystemApi.SetEvent(wake);
    g_SystemApi.Sleep(0);
  }
}

void CloseLibraryCallLock() {
  EnsureSystemApi();
  std::lock_guard<std::mutex> guard(g_callLockSetupMutex);
  LibraryCallLock& lock = g_LibraryCallLock;
  if (!lock.initialised) return;
  lock.initialised = 0;
  for (int i = 0; i < kCallLockSlots; i++) {
    if (lock.slots[i].event != nullptr) g_SystemApi.CloseHandle(lock.slots[i].event);
    lock.slots[i].event = nullptr;
    lock.slots[i].threadId = 0;
  }
  lock.count = 0;
  lock.locked = 0;
  lock.waiting = 0;
  DeleteTracedLock(&lock.section);
}

int CountLibraryCallLockWaiters() {
  LibraryCallLock& lock = g_LibraryCallLock;
  if (!lock.initialised) return 0;
  ZK_ENTER_LOCK(&lock.section);
  const int waiting = lock.waiting;
  LeaveTracedLock(&lock.section);
  return waiting;
}

// ---------------------------------------------------------------------------------------
// Public life cycle
// ---------------------------------------------------------------------------------------

int InitLibrary() {
  if (g_LibraryRunState.started) return 0;
  EnterLibraryCallLock();
  const int result = Library_Startup();
  LeaveLibraryCallLock();
  return result;
}

int EndLibrary() {
  if (!g_LibraryRunState.started) return 0;
  EnterLibraryCallLock();
  const int result = Library_Shutdown();
  LeaveLibraryCallLock();
  // The shut-down freed the system API table; the common entry rule loads it again.
  EnsureSystemApi();
  CloseLibraryCallLock();
  return result;
}

int PumpMessages() {
  EnterLibraryCallLock();
  const int result = Library_PumpMessages();
  LeaveLibraryCallLock();
  return result;
}

int SetLibraryStartupSwitches(int noWindow, int noGraphics, int noSound, int noInput) {
  if (g_LibraryRunState.started) return -1;
  g_LibraryRunState.noWindowMode = noWindow != 0;
  g_LibraryRunState.noGraphicsMode = noGraphics != 0;
  g_LibraryRunState.noSoundMode = noSound != 0;
  g_LibraryRunState.noInputMode = noInput != 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------

namespace {

// The full-screen display-mode check: logs the configured mode and whether the current
// monitor offers it; a missing 640 x 480 x 16 gets one more round at 32 bits. Start-up
// goes on whatever it finds.
void CheckFullscreenDisplayMode() {
  int accept32 = 0;
  for (int round = 0; round < 2; round++) {
    int width = 0;
    int height = 0;
    const int bits = GetScreenColorBits();
    GetMainScreenSize(&width, &height);
    AppendLogFormatUTF16LE(ZK_W("設定されている画面設定 %dx%d %dbit color"), width, height, bits);
    if (g_GraphicsState.displayInfo == nullptr) GHw_SetupDisplayInfo();
    const int monitor = g_GraphicsState.useChosenMonitor ? g_GraphicsState.chosenMonitor
                                                         : g_GraphicsState.currentMonitor;
    const int count = CountDisplayModes(monitor);
    for (int i = 0; i < count; i++) {
      const DisplayModeInfo mode = GetDisplayModeEntry(i, monitor);
      if (mode.width == width && mode.height == height &&
          (mode.colorBits == bits || (accept32 && mode.colorBits == 32))) {
        return;
      }
    }
    AppendLogFormatUTF16LE(ZK_W("対応している画面モードなし"));
    if (round == 1 || width != 640 || height != 480 || bits != 16) return;
    if (g_GraphicsState.softwareDrawRequest) {
      accept32 = 1;
    } else {
      SetScreenMode(640, 480, 32, g_GraphicsState.refreshRate);
    }
  }
}

// 1 when the desktop (window mode) or the configured depth is 24 bits per pixel.
int IsTwentyFourBitColor() {
  if (GetScreenColorBits() == 24) return 1;
  if (g_WindowState.windowMode != 1) return 0;
  HDC screen = g_SystemApi.GetDC(nullptr);
  if (screen == nullptr) return 0;
  const int planes = g_SystemApi.GetDeviceCaps(screen, PLANES);
  const int bitsPerPixel = g_SystemApi.GetDeviceCaps(screen, BITSPIXEL);
  g_SystemApi.ReleaseDC(nullptr, screen);
  return planes * bitsPerPixel == 24;
}

int StartupFailed() {
  Library_Shutdown();
  OutdentLog();
  AppendLogFormatUTF16LE(ZK_W("Ｍｏｒｖａｎｅの初期化処理失敗"));
  g_LibraryRunState.startingUp = 0;
  return -1;
}

}  // namespace

int Library_Startup() {
  if (g_LibraryRunState.started) return 0;
  // Each run writes a log of its own; a second copy in the same folder leaves the running
  // copy's log alone (ZkLog.h: ReleaseLogFileHold).
  BeginLogRun();
  AppendLogFormatUTF16LE(ZK_W("Ｍｏｒｖａｎｅの初期化処理開始"));
  IndentLog();
  EnsureSystemApi();
  g_WindowState.endRequested = 0;
  g_LibraryRunState.startingUp = 1;

  ClearLibraryEndRequest();
  StartCharCodeSystem();
  BaseFn_Initialize();
  ApplyDefaultCodeFormats();
  ZKA_StartFolderLayer();
  SelectStreamFunctions(nullptr);
  StreamFunc_GetDirBounded(g_WindowState.startDirectory, sizeof(g_WindowState.startDirectory));
  OpenLogFile();

  if (g_WindowState.windowMode == 0) CheckFullscreenDisplayMode();

  if (!g_LibraryRunState.noWindowMode && IsTwentyFourBitColor()) {
    AppendLogTextUTF16LE(ZK_W("Ｍｏｒｖａｎｅは２４ビットカラーモードに対応していません\n"));
    OutdentLog();
    AppendLogErrorFormatUTF16LE(ZK_ERROR_24BIT_COLOR, ZK_W("Ｍｏｒｖａｎｅの初期化処理失敗"));
    g_LibraryRunState.startingUp = 0;
    return -1;
  }

  LogSystemInfo();
  SetGraphRestoreHandler(nullptr);
  StartCom();

  if (SetupMainWindow() == -1) return StartupFailed();
  if (!g_LibraryRunState.noInputMode && StartInputSystem() == -1) return StartupFailed();
  if (!g_LibraryRunState.noSoundMode) {
    StartupSoundConvert();
    InitializeSoundSystem();
  }
  if (!g_LibraryRunState.noGraphicsMode) {
    SetupBaseImageModule();
    RegisterSoftImageHandles();
    InitializeMovieSystem();
    if (InitGraphicsSystem() < 0) return StartupFailed();
  }
  StartCharInputBuffer();
  g_LibraryRunState.started = 1;

  if (g_WindowState.windowMode == 0 && !g_WindowState.userWindowMode) {
    ForceForegroundWindow(g_WindowState.mainWindow, 1);
  }
  SetupOnScreenLog();
  SelectDrawScreen(DRAW_SCREEN_BACK);
  SelectDrawScreen(DRAW_SCREEN_FRONT);

  if (!g_LibraryRunState.noGraphicsMode) {
    if (InitializeModelSystem() < 0) return StartupFailed();
    InitializeLive2DSystem();
  }

  if (g_WindowState.clearSizeLater) g_WindowState.clientSizeSet = 0;
  g_LibraryRunState.startingUp = 0;
  OutdentLog();
  AppendLogFormatUTF16LE(ZK_W("Ｍｏｒｖａｎｅの初期化処理終了"));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shut-down
// ---------------------------------------------------------------------------------------

namespace {

// Destroys the main window when it outlived the window end. Only its owner thread can
// destroy it, and a few tries suffice: another thread asks the owner to close it instead,
// so that a shut-down from a worker (the fatal stop) never spins here.
void DestroyLeftoverWindow(const ZkWChar* className) {
  HWND window = MainWindowHandle();
  if (window == nullptr || WinAPI_FindWindow(className, nullptr) != window) return;
  if (g_SystemApi.GetWindowThreadProcessId(window, nullptr) != g_SystemApi.GetCurrentThreadId()) {
    g_SystemApi.PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  for (int attempt = 0; attempt < 10 && WinAPI_FindWindow(className, nullptr) == window; attempt++) {
    g_SystemApi.DestroyWindow(window);
    g_SystemApi.Sleep(100);
  }
  // The class could not be unregistered while its window lived.
  WinAPI_UnregisterClass(className, static_cast<HINSTANCE>(g_WindowState.moduleInstance));
}

}  // namespace

int Library_Shutdown() {
  if (!g_LibraryRunState.started) return 0;
  EnsureSystemApi();
  g_WindowState.shuttingDown = 1;

  DeleteAllSoftImages();
  ShutdownOnScreenLog();
  TerminateNetworkSystem();
  TerminateLive2DSystem();
  StopCurrentMusic();
  TerminateModelSystem();
  ShutdownGraphicsSystem();
  ShutdownBaseImageModule();
  UnregisterSoftImageHandles();
  TerminateMovieSystem();
  StopInputSystem();
  StopCharInputBuffer();
  TerminateSoundSystem();
  ShutdownSoundConvert();
  CloseWindowSystem();
  StopCom();

  g_LibraryRunState.started = 0;

  if (!g_LibraryRunState.noWindowMode && IsMainThread()) {
    // Each pump ends after at most 10 rounds while shutting down; the window end has
    // normally destroyed the window already, so this loop ends at once.
    for (int i = 0; i < 100; i++) {
      if (Library_PumpMessages() != 0 || g_WindowState.endRequested || g_WindowState.windowDestroyed) break;
    }
  }
  ZkWChar className[256];
  for (int i = 0; i < 256; i++) className[i] = g_WindowState.className[i];
  WinAPI_UnregisterClass(className, static_cast<HINSTANCE>(g_WindowState.moduleInstance));
  if (!g_LibraryRunState.noWindowMode) DestroyLeftoverWindow(className);
  // The handle names a window that no longer exists (a program's own window stays).
  if (!g_WindowState.userWindowMode) g_WindowState.mainWindow = nullptr;

  StreamFunc_ChDir(g_WindowState.startDirectory);
  ZKA_StopFolderLayer();
  DumpMemAllocs();
  CloseLogFile();
  ShutdownMemory();
  FreeSystemApiTable();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Fatal error stop
// ---------------------------------------------------------------------------------------

void AbortWithErrorUTF16(const ZkWChar* text) {
  // The text is UTF-16LE whatever the wchar_t format is, so it is logged as such.
  if (text != nullptr) AppendLogTextUTF16LE(text);
  AppendLogTextUTF16LE(ZK_W("\n"));
  Library_Shutdown();
  EnsureSystemApi();
  CloseLibraryCallLock();
  g_SystemApi.ExitProcess(UINT(-1));
  for (;;) {
  }
}

void AbortWithError(const ZkWChar* text) {
  const int32_t wideFormat = CharCode_WideFormat();
  if (text == nullptr || wideFormat == TCF_UTF16LE) AbortWithErrorUTF16(text);
  ZkWChar local[512];
  ZkWChar* buffer = local;
  uint64_t bufferBytes = sizeof(local);
  const int32_t need = ConvertCodeString(text, -1, wideFormat, nullptr, 0, TCF_UTF16LE);
  if (need > 0 && uint64_t(need) + 16 * sizeof(ZkWChar) > sizeof(local)) {
    ZkWChar* block = static_cast<ZkWChar*>(ZK_ALLOC(size_t(need) + 16 * sizeof(ZkWChar)));
    // Without memory the message is cut to the local buffer: the stop must happen anyway.
    if (block != nullptr) {
      buffer = block;
      bufferBytes = uint64_t(need) + 16 * sizeof(ZkWChar);
    }
  }
  if (ConvertCodeString(text, -1, wideFormat, buffer, bufferBytes, TCF_UTF16LE) <= 0) buffer[0] = 0;
  // The stop ends the process; the block is not freed.
  AbortWithErrorUTF16(buffer);
}
