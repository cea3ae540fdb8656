// The input layer in the running library under Wine: keys injected with SendInput (the
// keyboard state follows real input only; a posted WM_KEYDOWN leaves it alone) are seen by
// TestKeyDown within two frames and let go after key-up, through the window's keyboard
// state and, on request, DirectInput's keyboard device; typed text reaches the character
// ring and an active key-input field, whose editing keys and modifiers act, and a paste
// from the clipboard brings no control characters in as commands; mouse clicks
// and touch input (through a fake touch reader) reach their logs; the log of the start.
#include <gtest/gtest.h>

#include <windows.h>

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <dinput.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkInput.h"
#include "ZkSystemApi.h"
#include "ZkSystemWindow.h"

namespace {

HWND MainWindow() { return static_cast<HWND>(QueryMainWindow()); }

std::wstring ReadLog() { return Utf16Text(ReadFileBytes(L"Log.txt")); }

bool IsExtendedKey(WORD key) {
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_DELETE:
    case VK_PRIOR:
    case VK_NEXT: return true;
    default: return false;
  }
}

INPUT KeyInput(WORD key, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = WORD(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0);
  return input;
}

// Real input from another thread, as a user's keyboard would give it.
void Inject(std::vector<INPUT> inputs) {
  std::thread sender([&inputs] { SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)); });
  sender.join();
}
void Press(WORD key) { Inject({KeyInput(key, false)}); }
void Release(WORD key) { Inject({KeyInput(key, true)}); }
// Presses and lets go of each key in turn.
void Type(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    inputs.push_back(KeyInput(key, false));
    inputs.push_back(KeyInput(key, true));
  }
  Inject(inputs);
}

// Frames run until the condition holds: the frame number (1 = the first), or -1.
int FramesUntil(const std::function<bool()>& condition, int maxFrames = 30) {
  for (int frame = 1; frame <= maxFrames; frame++) {
    if (PumpMessages() != 0) return -1;
    if (condition()) return frame;
    Sleep(5);
  }
  return -1;
}

std::wstring FieldText(int field) {
  wchar_t text[256];
  if (ReadKeyInputText(field, text, 256) < 0) return L"<bad handle>";
  return text;
}

class ZkInputWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DeleteFileW(L"Log.txt");
    ChangeWindowMode(1);
    started_ = InitLibrary() == 0;
    if (!started_) return;
    SetForegroundWindow(MainWindow());
    SetFocus(MainWindow());
    for (int i = 0; i < 5; i++) PumpMessages();
  }
  static void TearDownTestSuite() { EndLibrary(); }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_EQ(GetForegroundWindow(), MainWindow());
  }
  static bool started_;
};
bool ZkInputWine::started_ = false;

TEST_F(ZkInputWine, TheGameKeysAreSeenWithinTwoFramesAndLetGoAfterKeyUp) {
  struct Case {
    WORD key;
    int code;
  };
  const Case cases[] = {{VK_UP, 200}, {VK_DOWN, 208}, {VK_LEFT, 203}, {VK_RIGHT, 205},
                        {'Z', 44},    {'X', 45},      {VK_SPACE, 57}, {VK_ESCAPE, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TestKeyDown(c.code), 0);
    Press(c.key);
    const int down = FramesUntil([&] { return TestKeyDown(c.code) == 1; });
    EXPECT_GE(down, 1);
    EXPECT_LE(down, 2);
    for (const Case& other : cases) {
      if (other.code != c.code) {
        EXPECT_EQ(TestKeyDown(other.code), 0) << other.code;
      }
    }
    // Held: down on every frame.
    for (int frame = 0; frame < 3; frame++) {
      ASSERT_EQ(PumpMessages(), 0);
      EXPECT_EQ(TestKeyDown(c.code), 1);
    }
    Release(c.key);
    const int up = FramesUntil([&] { return TestKeyDown(c.code) == 0; });
    EXPECT_GE(up, 1);
    EXPECT_LE(up, 2);
  }
  EXPECT_EQ(TestKeyDown(-1), 0);
  EXPECT_EQ(TestKeyDown(256), 0);
}

// On request the keyboard is read through DirectInput's keyboard device instead.
TEST_F(ZkInputWine, TheDirectInputKeyboardSeesTheKeysWhenAskedFor) {
  ASSERT_NE(g_InputSystem.keyboardDevice, nullptr);
  g_InputSystem.useDirectInputKeyboard = 1;
  IDirectInputDevice8W* device = static_cast<IDirectInputDevice8W*>(g_InputSystem.keyboardDevice);
  Press('X');
  const int down = FramesUntil([] { return TestKeyDown(45) == 1; });
  // The device itself holds the key: the state did not come from the window's keyboard.
  uint8_t keys[256] = {};
  EXPECT_EQ(device->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[45] & 0x80, 0x80);
  Release('X');
  const int up = FramesUntil([] { return TestKeyDown(45) == 0; });
  g_InputSystem.useDirectInputKeyboard = 0;
  EXPECT_GE(down, 1);
  EXPECT_LE(down, 2);
  EXPECT_GE(up, 1);
  EXPECT_LE(up, 2);
}

TEST_F(ZkInputWine, APostedKeyDownLeavesTheKeyStateAlone) {
  PostMessageW(MainWindow(), WM_KEYDOWN, VK_RIGHT, 0x014D0001);
  for (int frame = 0; frame < 3; frame++) {
    ASSERT_EQ(PumpMessages(), 0);
    EXPECT_EQ(TestKeyDown(205), 0);
  }
}

TEST_F(ZkInputWine, TypedTextReachesTheRingAndTheActiveField) {
  // No field listens: the characters wait in the ring.
  ClearInputCharRing();
  Type({'Q'});
  ZkWChar unit[2] = {};
  EXPECT_GE(FramesUntil([&] { return PopInputChar(unit, 0) == 1; }), 1);
  EXPECT_EQ(unit[0], L'q');

  const int field = CreateKeyInput(20, 1, 0, 0, 0, 0);
  ASSERT_GE(field, 0);
  ASSERT_EQ(ActivateKeyInput(field), 0);
  EXPECT_EQ(IsInputCharRingFull(), 0);
  Type({'A', 'B', '1'});
  EXPECT_GE(FramesUntil([&] { return FieldText(field) == L"ab1"; }), 1) << FieldText(field).c_str();
  // Left, c: "abc1"; Home, Delete: "bc1"; End, Backspace: "bc".
  Type({VK_LEFT, 'C', VK_HOME, VK_DELETE, VK_END, VK_BACK});
  EXPECT_GE(FramesUntil([&] { return FieldText(field) == L"bc"; }), 1) << FieldText(field).c_str();
  // Shift held: Home selects, a typed character replaces the selection.
  Inject({KeyInput(VK_LSHIFT, false)});
  EXPECT_GE(FramesUntil([] { return TestKeyDown(42) == 1; }), 1);
  Type({VK_HOME});
  FramesUntil([] { return false; }, 2);
  Inject({KeyInput(VK_LSHIFT, true)});
  EXPECT_GE(FramesUntil([] { return TestKeyDown(42) == 0; }), 1);
  Type({'X'});
  EXPECT_GE(FramesUntil([&] { return FieldText(field) == L"x"; }), 1) << FieldText(field).c_str();
  EXPECT_EQ(QueryKeyInputState(field), 0);
  Type({VK_RETURN});
  EXPECT_GE(FramesUntil([&] { return QueryKeyInputState(field) == 1; }), 1);
  EXPECT_EQ(FieldText(field), L"x");

  // Escape cancels a field that allows it; a multi-line field takes Enter as a line.
  const int lines = CreateKeyInput(20, 0, 0, 0, 0, 1);
  ASSERT_EQ(ActivateKeyInput(lines), 0);
  Type({'A', VK_RETURN, 'B', VK_ESCAPE});
  EXPECT_GE(FramesUntil([&] { return FieldText(lines) == L"a\nb"; }), 1) << FieldText(lines).c_str();
  EXPECT_EQ(QueryKeyInputState(lines), 0);
  // A single-byte field (the IME stays off for it) that may be cancelled. (On Windows 10
  // the window drops a character typed again within 40 ms, so the keys differ.)
  const int code = CreateKeyInput(8, 1, 1, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(code), 0);
  EXPECT_EQ(IsImeInputOn(), 0);
  Type({'K', VK_ESCAPE, 'L'});
  EXPECT_GE(FramesUntil([&] { return QueryKeyInputState(code) == 2; }), 1);
  EXPECT_EQ(FieldText(code), L"k");
  EXPECT_EQ(g_InputChar.activeKeyInput, -1);
  EXPECT_EQ(DeleteKeyInput(code), 0);
  EXPECT_EQ(DeleteKeyInput(field), 0);
  EXPECT_EQ(DeleteKeyInput(lines), 0);
  EXPECT_EQ(QueryKeyInputState(field), -1);
}

// Ctrl+V pastes the clipboard's text as typed; its control characters are no commands
// (a pasted Ctrl+V does not paste again, a tab or escape does nothing), and only a
// multi-line field keeps the line breaks, as line feeds.
TEST_F(ZkInputWine, CtrlVPastesTheClipboardWithoutItsControlCharacters) {
  ASSERT_EQ(WriteClipboardText(L"p\tq\x16r\x1b\r\ns"), 0);
  const int single = CreateKeyInput(20, 1, 0, 0, 0, 0);
  const int multi = CreateKeyInput(20, 1, 0, 0, 0, 1);
  struct Case {
    int field;
    const wchar_t* text;
  };
  const Case cases[] = {{single, L"pqrs"}, {multi, L"pqr\ns"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field == multi ? "multi-line" : "single-line");
    ASSERT_EQ(ActivateKeyInput(c.field), 0);
    // On Windows 10 the window drops a character typed again within 40 ms.
    Sleep(50);
    Inject({KeyInput(VK_CONTROL, false), KeyInput('V', false), KeyInput('V', true), KeyInput(VK_CONTROL, true)});
    EXPECT_GE(FramesUntil([&] { return FieldText(c.field) == c.text; }), 1) << FieldText(c.field).c_str();
    FramesUntil([] { return false; }, 3);
    EXPECT_EQ(FieldText(c.field), c.text);
    EXPECT_EQ(QueryKeyInputState(c.field), 0);
  }
  EXPECT_EQ(DeleteKeyInput(single), 0);
  EXPECT_EQ(DeleteKeyInput(multi), 0);
}

TEST_F(ZkInputWine, AClickInTheWindowIsLogged) {
  RECT client;
  GetClientRect(MainWindow(), &client);
  POINT point = {100, 50};
  ClientToScreen(MainWindow(), &point);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dx = LONG((point.x * 65536 + screenWidth / 2) / screenWidth);
    input.mi.dy = LONG((point.y * 65536 + screenHeight / 2) / screenHeight);
  }
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  const int clicks = g_InputSystem.clickCount;
  const int events = g_InputSystem.buttonLogCount;
  Inject(std::vector<INPUT>(inputs, inputs + 3));
  EXPECT_GE(FramesUntil([&] { return g_InputSystem.buttonLogCount == events + 2; }), 1);
  ASSERT_EQ(g_InputSystem.clickCount, clicks + 1);
  const MouseClickEntry& click = g_InputSystem.clicks[clicks];
  EXPECT_EQ(click.button, 1);
  EXPECT_NEAR(click.x, 100, 1);
  EXPECT_NEAR(click.y, 50, 1);
  EXPECT_EQ(g_InputSystem.buttonLog[events].up, 0);
  EXPECT_EQ(g_InputSystem.buttonLog[events + 1].up, 1);
  int x = 0;
  int y = 0;
  ReadCursorInDrawScreen(&x, &y);
  EXPECT_NEAR(x, 100, 1);
  EXPECT_NEAR(y, 50, 1);
}

// The touch reader of the system API table, replaced: two touches, one of them lifting.
BOOL WINAPI FakeGetTouchInputInfo(HTOUCHINPUT, UINT count, PTOUCHINPUT inputs, int size) {
  if (count != 2 || size != int(sizeof(TOUCHINPUT))) return FALSE;
  POINT point = {30, 40};
  ClientToScreen(MainWindow(), &point);
  inputs[0] = {};
  inputs[0].x = point.x * 100;
  inputs[0].y = point.y * 100;
  inputs[0].dwID = 7;
  inputs[0].dwTime = 5;
  inputs[1] = inputs[0];
  inputs[1].dwID = 8;
  inputs[1].dwFlags = TOUCHEVENTF_UP;
  return TRUE;
}
int g_touchClosed = 0;
BOOL WINAPI FakeCloseTouchInputHandle(HTOUCHINPUT) {
  g_touchClosed++;
  return TRUE;
}

TEST_F(ZkInputWine, TouchInputReachesTheTouchHistory) {
  auto savedRead = g_SystemApi.GetTouchInputInfo.entry;
  auto savedClose = g_SystemApi.CloseTouchInputHandle.entry;
  g_SystemApi.GetTouchInputInfo.entry = FakeGetTouchInputInfo;
  g_SystemApi.CloseTouchInputHandle.entry = FakeCloseTouchInputHandle;
  const int before = g_InputSystem.touchRingCount;
  SendMessageW(MainWindow(), WM_TOUCH, 2, 0x1234);
  g_SystemApi.GetTouchInputInfo.entry = savedRead;
  g_SystemApi.CloseTouchInputHandle.entry = savedClose;
  EXPECT_EQ(g_touchClosed, 1);
  ASSERT_EQ(g_InputSystem.touchRingCount, before + 1);
  const TouchRecord& record = g_InputSystem.previousTouch;
  EXPECT_EQ(record.time, 5000);
  ASSERT_EQ(record.pointCount, 1);
  EXPECT_EQ(record.points[0].id, 7);
  EXPECT_EQ(record.points[0].x, 30);
  EXPECT_EQ(record.points[0].y, 40);
  EXPECT_EQ(g_InputSystem.primaryTouchId, 7);
}

TEST_F(ZkInputWine, TheHookLibraryKeysReachTheirFlags) {
  SendMessageW(MainWindow(), WM_USER + 111, 1, 0);
  SendMessageW(MainWindow(), WM_USER + 112, 1, 0);
  EXPECT_EQ(g_InputSystem.f10Down, 1);
  EXPECT_EQ(g_InputSystem.f12Down, 1);
  SendMessageW(MainWindow(), WM_USER + 111, 0, 0);
  EXPECT_EQ(g_InputSystem.f10Down, 0);
  EXPECT_EQ(g_InputSystem.f12Down, 1);
  SendMessageW(MainWindow(), WM_USER + 112, 0, 0);
  EXPECT_EQ(g_InputSystem.f12Down, 0);
}

// Last: ends the library and reads the whole log.
TEST_F(ZkInputWine, TheStartAndTheEndAreLogged) {
  ASSERT_EQ(EndLibrary(), 0);
  const std::wstring log = ReadLog();
  const size_t start = log.find(L"DirectInput関係初期化処理");
  const size_t end = log.find(L"DirectInput 関連の初期化は正常に終了しました");
  ASSERT_NE(start, std::wstring::npos);
  ASSERT_NE(end, std::wstring::npos);
  const std::wstring input = log.substr(start, end - start);
  EXPECT_NE(input.find(L"XInput DLL の読み込み中... 成功"), std::wstring::npos);
  EXPECT_NE(input.find(L"DirectInput7 の取得中... DirectInput8 の取得を試みます...成功"), std::wstring::npos);
  EXPECT_NE(input.find(L"引き続き初期化処理... 初期化成功"), std::wstring::npos);
  EXPECT_NE(input.find(L"ジョイパッドの初期化は正常に終了しました"), std::wstring::npos);
  EXPECT_NE(input.find(L"マウスデバイスの初期化... 初期化成功"), std::wstring::npos);
  EXPECT_NE(input.find(L"キーボードデバイスの初期化... 初期化成功"), std::wstring::npos);
  EXPECT_EQ(input.find(L"失敗"), std::wstring::npos);
  EXPECT_NE(log.find(L"文字コードバッファの初期化を行います... 完了しました"), std::wstring::npos);
  EXPECT_NE(log.find(L"DirectInput 関連の終了処理... 完了"), std::wstring::npos);
}

}  // namespace
