// GameScriptWin: the scripted game's key transitions sent as real keyboard input
// (SendInput with the virtual key and its scan code), so that they travel the library's own
// keyboard path, and the screenshot handshake with the driving test (two named events the
// test creates). Belongs to the test-only MorvaneGameScripted program.
#include <windows.h>

#include "GameScript.h"

namespace {

// The script's DirectInput codes with the virtual keys Wine needs to update the key state
// (it does not derive a virtual key from a bare scan code).
struct ScriptKey {
  int code;
  WORD virtualKey;
};

const ScriptKey kScriptKeys[] = {
    {200, VK_UP}, {208, VK_DOWN}, {203, VK_LEFT},  {205, VK_RIGHT},
    {44, 'Z'},    {45, 'X'},      {57, VK_SPACE}, {1, VK_ESCAPE},
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND *>(found) = window;
  return FALSE;
}

// Keyboard input goes to the active window: make sure it is the game's, whatever else
// was started on the same display.
void TakeKeyboard() {
  HWND window = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindVisibleWindow, reinterpret_cast<LPARAM>(&window));
  if (window != nullptr && GetForegroundWindow() != window) SetForegroundWindow(window);
}

}  // namespace

void GameScript_SendKey(int code, bool down) {
  WORD virtualKey = 0;
  for (const ScriptKey &key : kScriptKeys) {
    if (key.code == code) virtualKey = key.virtualKey;
  }
  if (virtualKey == 0) return;
  TakeKeyboard();
  // DirectInput codes are scan codes; 0x80 and above are the extended keys (the arrows).
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = (WORD)(code & 0x7F);
  if (code & 0x80) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) input.ki.dwFlags |= KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof input);
}

void GameScript_WaitForShot(int) {
  // Without the test's events (a run by hand) there is nobody to wait for.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"MorvaneGameShotReady");
  HANDLE taken = OpenEventW(SYNCHRONIZE, FALSE, L"MorvaneGameShotTaken");
  if (ready != nullptr && taken != nullptr) {
    // A message wait, not a plain one: Wine shows what GDI drew into the window (software
    // drawing) when the thread waits for messages, and the shot must see this frame.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
    SetEvent(ready);
    // Bounded: a test that died must not leave the game hanging.
    MsgWaitForMultipleObjects(1, &taken, FALSE, 30000, 0);
  }
  if (ready != nullptr) CloseHandle(ready);
  if (taken != nullptr) CloseHandle(taken);
}
