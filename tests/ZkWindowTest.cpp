// The library's life cycle with its window under Wine: start, frames, close by WM_CLOSE,
// end and a second start; the class and title; the switch from full screen to window
// mode; the frame-drag limits and Alt+Enter through the real window procedure; the hold of
// a minimised window (a wait, not a busy loop) and the bounded shut-down; the clipboard.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkGraphics.h"
#include "ZkLog.h"
#include "ZkSystem.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

namespace {

int CountOf(const std::wstring& text, const std::wstring& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) count++;
  return count;
}

HWND MainWindow() { return static_cast<HWND>(QueryMainWindow()); }

double ThreadCpuSeconds() {
  FILETIME creation, exit, kernel, user;
  GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

class ZkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each run of the library creates its log afresh: a test's run starts its own Log.txt.
    logStart_ = 0;
    ChangeWindowMode(1);
  }
  void TearDown() override {
    EndLibrary();
    // Settings survive a start and an end; put back what a test changed.
    g_WindowState.runInBackground = 0;
    g_WindowState.modeSwitchAllowed = 0;
    g_WindowState.closeDoesNotDestroy = 0;
    g_WindowState.sizeRateSet = 0;
    g_WindowState.rateX = 0;
    g_WindowState.rateY = 0;
    g_WindowState.titleSet = 0;
    g_WindowState.title[0] = 0;
    SetMainWindowClassNameW(ZK_W(""));
  }
  std::wstring NewLog() const { return LogSince(logStart_); }
  size_t logStart_ = 0;
};

TEST_F(ZkWindow, StartsPumpsClosesAndEnds) {
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(InitLibrary(), 0);  // running already: nothing happens
  HWND window = FindWindowW(L"Z740215K", L"Morvane");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, MainWindow());
  for (int frame = 0; frame < 10; frame++) ASSERT_EQ(PumpMessages(), 0) << "frame " << frame;
  EXPECT_EQ(IsWindowActive(), 1);
  int width = 0;
  int height = 0;
  int dpiX = 0;
  ASSERT_EQ(QueryDisplayInfo(&width, &height, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &dpiX, nullptr), 0);
  EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(IsLibraryEndRequested(), 1);
  EXPECT_EQ(FindWindowW(L"Z740215K", nullptr), nullptr);
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(EndLibrary(), 0);

  const std::wstring log = NewLog();
  EXPECT_EQ(CountOf(log, L"Ｍｏｒｖａｎｅの初期化処理開始"), 1);
  EXPECT_EQ(CountOf(log, L"Ｍｏｒｖａｎｅの初期化処理終了"), 1);
  EXPECT_NE(log.find(L"ウインドウを閉じようとしています"), std::wstring::npos);
  EXPECT_NE(log.find(L"ウインドウが破棄されようとしています"), std::wstring::npos);
  EXPECT_NE(log.find(L"ウィンドウ関連の終了処理... 完了"), std::wstring::npos);
}

// A second start after an end runs the whole start-up again, with a log of its own: the
// file is created afresh (byte-order mark, then the new run's lines) and its stamps count
// from the new start.
TEST_F(ZkWindow, StartsAgainAfterAnEndWithALogOfItsOwn) {
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(PumpMessages(), 0);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(FindWindowW(L"Z740215K", nullptr), nullptr);
  Sleep(1200);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_NE(FindWindowW(L"Z740215K", nullptr), nullptr);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(EndLibrary(), 0);
  const std::string bytes = ReadFileBytes(L"Log.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::wstring log = Utf16Text(bytes.substr(2));
  EXPECT_EQ(CountOf(log, L"Ｍｏｒｖａｎｅの初期化処理開始"), 1);
  EXPECT_EQ(CountOf(log, L"Ｍｏｒｖａｎｅの初期化処理終了"), 1);
  EXPECT_NE(log.find(L":Ｍｏｒｖａｎｅの初期化処理開始"), std::wstring::npos);
  EXPECT_LT(_wtoi(log.c_str()), 1000) << "the stamps count from the second start";
}

TEST_F(ZkWindow, ATitleWithoutAClassNameNamesTheClass) {
  ASSERT_EQ(SetMainWindowTitleW(ZK_W("窓のテスト")), 0);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(FindWindowW(L"窓のテスト", L"窓のテスト"), MainWindow());
  EXPECT_EQ(FindWindowW(L"Z740215K", nullptr), nullptr);
}

// A title set while the library runs goes to the live window at once, in window mode and in
// full screen: the window's own text, read back from the system, is the start's default
// title before and each new title (ASCII, then Japanese) after, also once messages are
// pumped; a switch from full screen to window mode keeps the last one.
TEST_F(ZkWindow, ATitleSetWhileRunningReachesTheWindow) {
  auto windowText = [] {
    wchar_t text[256] = {};
    const int length = GetWindowTextW(MainWindow(), text, 256);
    return std::wstring(text, size_t(length > 0 ? length : 0));
  };
  const struct {
    const char* what;
    int windowMode;
  } modes[] = {{"window mode", 1}, {"full screen", 0}};
  const wchar_t* const titles[] = {L"Title set while running", L"実行中に付けた題名：ウインドウ"};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.what);
    // Each start begins with no title of the program's (as the fixture leaves it).
    g_WindowState.titleSet = 0;
    g_WindowState.title[0] = 0;
    ASSERT_EQ(SetMainWindowClassNameW(ZK_W("")), 0);
    ChangeWindowMode(mode.windowMode);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(QueryWindowModeFlag(), mode.windowMode);
    ASSERT_NE(MainWindow(), nullptr);
    EXPECT_EQ(windowText(), L"Morvane");
    for (const wchar_t* title : titles) {
      SCOPED_TRACE(::testing::Message() << "title of " << std::wcslen(title) << " units");
      ASSERT_EQ(SetMainWindowTitleW(title), 0);
      EXPECT_EQ(windowText(), title);
      EXPECT_EQ(PumpMessages(), 0);
      EXPECT_EQ(windowText(), title);
      EXPECT_EQ(FindWindowW(L"Z740215K", title), MainWindow());
    }
    if (mode.windowMode == 0) {
      ASSERT_EQ(ChangeWindowMode(1), 0);
      EXPECT_EQ(PumpMessages(), 0);
      EXPECT_EQ(windowText(), titles[1]);
    }
    ASSERT_EQ(EndLibrary(), 0);
  }
}

TEST_F(ZkWindow, AFullScreenStartSwitchesToWindowModeOnce) {
  ChangeWindowMode(0);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(QueryWindowModeFlag(), 0);
  EXPECT_EQ(GetWindowLongW(MainWindow(), GWL_STYLE) & WS_CAPTION, 0);
  const size_t before = LogFileSize();
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(QueryWindowModeFlag(), 1);
  EXPECT_EQ(GetWindowLongW(MainWindow(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(PumpMessages(), 0);
  const std::wstring log = LogSince(before);
  EXPECT_EQ(CountOf(log, L"ChangeWindowMode実行 "), 2);
  EXPECT_EQ(CountOf(log, L"ウインドウモードフラグが立てられました"), 1);
  EXPECT_EQ(CountOf(log, L"ウインドウスタイルをフルスクリーンモード用に変更します"), 0);
}

TEST_F(ZkWindow, ACornerDragKeepsTheAspectRatio) {
  ASSERT_EQ(InitLibrary(), 0);
  RECT window;
  RECT client;
  GetWindowRect(MainWindow(), &window);
  GetClientRect(MainWindow(), &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  const int frameWidth = (window.right - window.left) - client.right;
  const int frameHeight = (window.bottom - window.top) - client.bottom;
  RECT proposed = {100, 100, 100 + frameWidth + 800, 100 + frameHeight + 500};
  SendMessageW(MainWindow(), WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
  EXPECT_EQ(proposed.right - proposed.left - frameWidth, 800);
  EXPECT_EQ(proposed.bottom - proposed.top - frameHeight, 600);
  double rateX = 0;
  double rateY = 0;
  QueryWindowSizeRate(&rateX, &rateY);
  EXPECT_DOUBLE_EQ(rateX, 1.25);
  EXPECT_DOUBLE_EQ(rateY, 1.25);
}

TEST_F(ZkWindow, AltEnterIsSwallowedAndSwitchesOnlyWhenAllowed) {
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(SendMessageW(MainWindow(), WM_SYSCHAR, 13, 0), 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(QueryWindowModeFlag(), 1);
  g_WindowState.modeSwitchAllowed = 1;
  EXPECT_EQ(SendMessageW(MainWindow(), WM_SYSCHAR, 13, 0), 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(QueryWindowModeFlag(), 0);
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(QueryWindowModeFlag(), 1);
}

// Sends the move command and returns whether the program was paused meanwhile. The system's
// own move loop that follows the command is watched from a helper thread for 200 ms (the
// pause flag read while it runs) and then ended with Escape, posted until the command
// returns; a pause left behind after it returns counts too.
bool PausedByTheMoveCommand(HWND window) {
  std::atomic<bool> done{false};
  std::atomic<bool> paused{false};
  std::thread watcher([&] {
    for (int i = 0; i < 40 && !done; i++) {
      if (g_WindowState.pausedByMenuOrMove) paused = true;
      Sleep(5);
    }
    while (!done) {
      PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
      Sleep(20);
    }
  });
  SendMessageW(window, WM_SYSCOMMAND, SC_MOVE, 0);
  done = true;
  watcher.join();
  if (g_WindowState.pausedByMenuOrMove) paused = true;
  SendMessageW(window, WM_EXITSIZEMOVE, 0, 0);  // resumes whatever was paused
  return paused;
}

// The move command pauses the program like a drag of the frame, in window mode only: in full
// screen it does not.
TEST_F(ZkWindow, TheMoveCommandPausesOnlyInWindowMode) {
  ChangeWindowMode(0);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_FALSE(PausedByTheMoveCommand(MainWindow())) << "full screen";
  ASSERT_EQ(ChangeWindowMode(1), 0);
  EXPECT_TRUE(PausedByTheMoveCommand(MainWindow())) << "window mode";
  EXPECT_EQ(g_WindowState.pausedByMenuOrMove, 0);
}

TEST_F(ZkWindow, ACloseThatMustNotDestroyKeepsTheWindowUntilTheEnd) {
  g_WindowState.closeDoesNotDestroy = 1;
  ASSERT_EQ(InitLibrary(), 0);
  SendMessageW(MainWindow(), WM_CLOSE, 0, 0);
  SendMessageW(MainWindow(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(MainWindow()));
  EXPECT_EQ(g_WindowState.shuttingDown, 4);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(FindWindowW(L"Z740215K", nullptr), nullptr);
}

TEST_F(ZkWindow, AMinimisedWindowHoldsThePumpWithoutSpinning) {
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(PumpMessages(), 0);
  HWND window = MainWindow();
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  std::thread restorer([window] {
    Sleep(600);
    ShowWindow(window, SW_RESTORE);
  });
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  EXPECT_EQ(PumpMessages(), 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only this thread's time: the device and the system run threads of their own.
  const double cpu = ThreadCpuSeconds() - cpuStart;
  restorer.join();
  EXPECT_GE(wall, 0.5);
  EXPECT_LT(wall, 10.0);
  EXPECT_LT(cpu, wall * 0.5) << "the hold is a busy loop";
  EXPECT_FALSE(IsIconic(window));

  // Running in the background, a minimised window does not hold the program.
  SetRunInBackground(1);
  ShowWindow(window, SW_MINIMIZE);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(PumpMessages(), 0);
  // A hold would last until the window is restored, which nothing does here.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count(), 5.0);
  ShowWindow(window, SW_RESTORE);
}

TEST_F(ZkWindow, TheEndFinishesWhileTheWindowIsMinimised) {
  ASSERT_EQ(InitLibrary(), 0);
  ShowWindow(MainWindow(), SW_MINIMIZE);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  EXPECT_EQ(FindWindowW(L"Z740215K", nullptr), nullptr);
}

TEST_F(ZkWindow, ClipboardTextIsBoundedByTheCallersBuffer) {
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(ClipboardPF_SetText(ZK_W("abc")), 0);
  EXPECT_GE(ClipboardPF_GetText(nullptr, 0), 9);
  ZkWChar buffer[16];
  for (auto& unit : buffer) unit = 0x7777;
  ASSERT_EQ(ClipboardPF_GetText(buffer, 3), 0);
  EXPECT_EQ(std::wstring(buffer), L"ab");
  EXPECT_EQ(buffer[3], 0x7777);
  ASSERT_EQ(ClipboardPF_GetText(buffer, 16), 0);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  EXPECT_EQ(ClipboardPF_GetText(buffer, 0), -1);

  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(ClipboardPF_GetText(buffer, 16), -1);
  EXPECT_EQ(ClipboardPF_SetText(nullptr), -1);
}

TEST_F(ZkWindow, TheScreenSaverSettingIsPutBackAsItWas) {
  BOOL original = FALSE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &original, 0));
  for (BOOL before : {FALSE, TRUE}) {
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, before, nullptr, 0);
    ASSERT_EQ(InitLibrary(), 0);
    BOOL during = TRUE;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &during, 0);
    EXPECT_FALSE(during);
    ASSERT_EQ(EndLibrary(), 0);
    BOOL after = !before;
    SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &after, 0);
    EXPECT_EQ(after, before) << "the setting was " << before << " before the run";
  }
  SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, original, nullptr, 0);
}

TEST_F(ZkWindow, ATwentyFourBitDepthIsRefusedWithoutAShutDown) {
  g_GraphicsState.colorBits = 24;  // no setter takes 24; the configured depth is injected
  EXPECT_EQ(InitLibrary(), -1);
  g_GraphicsState.colorBits = 0;
  EXPECT_EQ(GetLastErrorCode(), ZK_ERROR_24BIT_COLOR);
  EXPECT_EQ(g_LibraryRunState.started, 0);
  EXPECT_EQ(g_LibraryRunState.startingUp, 0);
  EXPECT_EQ(FindWindowW(L"Z740215K", nullptr), nullptr);
  const std::wstring log = NewLog();
  EXPECT_NE(log.find(L"Ｍｏｒｖａｎｅは２４ビットカラーモードに対応していません"), std::wstring::npos);
  const size_t failed = log.find(L"Ｍｏｒｖａｎｅの初期化処理失敗");
  ASSERT_NE(failed, std::wstring::npos);
  EXPECT_EQ(log[failed - 1], L':') << "not at the outer level";
  // Nothing was left half started that keeps the next start from running.
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(PumpMessages(), 0);
}

// Messages that end a window or that a window may read as a reason to end (a display
// change), as they reach the thread's windows (posted or sent), with their parameters and
// the time since the hook was set: the evidence when a window closes that nobody closed.
struct CloseWatch {
  static inline std::wstring seen;
  static inline DWORD start = 0;
  static void Note(const wchar_t* how, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool closing = message == WM_CLOSE || message == WM_DESTROY || message == WM_QUIT ||
                         message == WM_QUERYENDSESSION || message == WM_ENDSESSION || message == WM_DISPLAYCHANGE ||
                         (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE);
    if (!closing) return;
    wchar_t line[160];
    swprintf(line, 160, L"%lu ms %ls window %p message 0x%04X wParam 0x%llX lParam 0x%llX\n",
             static_cast<unsigned long>(GetTickCount() - start), how, static_cast<void*>(window), message,
             static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
    seen += line;
  }
  static LRESULT CALLBACK Posted(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && wParam == PM_REMOVE) {
      const MSG* m = reinterpret_cast<const MSG*>(lParam);
      Note(L"posted", m->hwnd, m->message, m->wParam, m->lParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static LRESULT CALLBACK Sent(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0) {
      const CWPSTRUCT* c = reinterpret_cast<const CWPSTRUCT*>(lParam);
      Note(wParam != 0 ? L"sent by this thread" : L"sent by another thread", c->hwnd, c->message, c->wParam, c->lParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
};

// A window whose title (and so its class name) holds Japanese text runs 5 s of frames with
// every processor kept busy by the test's own threads, from its start on: no message closes
// it, PumpMessages never gives -1, the window stays, and the log holds no close.
TEST_F(ZkWindow, ANonAsciiTitleStaysOpenWhileEveryProcessorIsBusy) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < processors; i++) {
    load.emplace_back([&stop] {
      volatile uint64_t spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  CloseWatch::seen.clear();
  CloseWatch::start = GetTickCount();
  HHOOK posted = SetWindowsHookExW(WH_GETMESSAGE, CloseWatch::Posted, nullptr, GetCurrentThreadId());
  HHOOK sent = SetWindowsHookExW(WH_CALLWNDPROC, CloseWatch::Sent, nullptr, GetCurrentThreadId());
  ASSERT_EQ(SetMainWindowTitleW(ZK_W("input 日本")), 0);
  const int started = InitLibrary();
  int frames = 0;
  int ended = 0;
  HWND window = nullptr;
  if (started == 0) {
    window = MainWindow();
    const DWORD from = GetTickCount();
    while (GetTickCount() - from < 5000) {
      if (PumpMessages() != 0) {
        ended = 1;
        break;
      }
      ClearCurrentDrawScreen(nullptr);
      DrawRectangle(frames % 600, 100, frames % 600 + 40, 140, MakeScreenColorCode(255, 255, 255), 1);
      FlipScreen();
      frames++;
    }
  }
  const bool windowLives = window != nullptr && IsWindow(window) && FindWindowW(L"input 日本", nullptr) == window;
  UnhookWindowsHookEx(posted);
  UnhookWindowsHookEx(sent);
  stop = true;
  for (std::thread& t : load) t.join();
  const std::wstring seen = CloseWatch::seen;
  const std::wstring log = NewLog();
  ASSERT_EQ(started, 0);
  EXPECT_EQ(ended, 0) << "PumpMessages gave -1 after " << frames << " frames; messages:\n" << seen;
  EXPECT_GT(frames, 0);
  EXPECT_TRUE(windowLives) << seen;
  EXPECT_EQ(log.find(L"ウインドウを閉じようとしています"), std::wstring::npos);
  EXPECT_EQ(IsLibraryEndRequested(), 0);
}

// A fatal error on another thread while the window runs: the shut-down cannot destroy a
// window it does not own, so it must ask the owner and go on instead of trying forever.
TEST(ZkWindowDeathTest, AFatalStopOnAWorkerThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ChangeWindowMode(1);
        if (InitLibrary() != 0) ExitProcess(3);
        PumpMessages();
        std::thread worker([] { AbortWithError(ZK_W("作業スレッドからの停止")); });
        worker.join();
        ExitProcess(4);
      },
      ::testing::ExitedWithCode(-1), "");
}

}  // namespace
