// ZkInputWin: TODO least form of the input layer's entry points (keyboard, mouse, touch,
// text input and IME, menu and tool bar, key-input fields, joypads). No device is opened
// and no state is kept: TestKeyDown reports every key up, typed characters and clicks go
// nowhere, the IME messages go to the default window procedure. Nothing is logged.
// Replaced as a whole by the input layer.
#include "ZkSystemApi.h"

#include "Morvane.h"
#include "ZkInput.h"
#include "ZkWinAPI.h"

int StartInputSystem() { return 0; }
int StopInputSystem() { return 0; }

int TestKeyDown(int keyCode) {
  (void)keyCode;
  return 0;
}

int RefreshKeyboardState(int pumpFirst) {
  (void)pumpFirst;
  return 0;
}

int InputPF_ReacquireDevices() { return 0; }
void LogMouseClick(int button, int x, int y) {
  (void)button;
  (void)x;
  (void)y;
}
void LogMouseButtonEvent(int button, int x, int y, int up, int synthetic) {
  (void)button;
  (void)x;
  (void)y;
  (void)up;
  (void)synthetic;
}
int AddTouchRecord(const TouchRecord* record) {
  (void)record;
  return 0;
}
void Input_SetHookKeyState(int functionKey, int down) {
  (void)functionKey;
  (void)down;
}

int StartCharInputBuffer() { return 0; }
int StopCharInputBuffer() { return 0; }
int PushInputChar(int unit) {
  (void)unit;
  return 0;
}
int IsInputCharRingFull() { return 0; }
int IsImeCompositionActive() { return 0; }
int IsImeInputOn() { return 0; }
int QueryImeUseSetting() { return 0; }
void RequestImeRestoreIfOpen(void* window) { (void)window; }

intptr_t IMEMessageHandler(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  EnsureSystemApi();
  return WinAPI_DefWindowProc(static_cast<HWND>(window), message, wParam, lParam);
}

int UpdateFullscreenMenu() { return 0; }
int QueryToolBarHeight() { return 0; }
int ApplyDropFileAccept() { return 0; }

int ProcessKeyInput() { return 0; }
int DeleteAllKeyInputs() { return 0; }

int ProcessJoypadVibration() { return 0; }
int RefreshJoypadVibration() { return 0; }
