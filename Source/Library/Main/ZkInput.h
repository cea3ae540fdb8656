// ZkInput: keyboard, mouse, touch, text input and IME, window extras (menu, tool bar,
// dropped-file acceptance), key-input fields and joypads, as far as the library's start,
// end, message processing and window procedure reach them, plus the public key test.
// TODO: least form of the input layer; the input layer replaces this header and
// Windows/ZkInputWin.cpp. In this form no device is opened: no key is ever down, nothing
// is logged, typed characters go nowhere.
#pragma once

#include <cstdint>

// --- Keyboard, mouse and touch ---
// 0 (there is nothing to start in this form; the start-up goes on).
int StartInputSystem();
int StopInputSystem();
// The keyboard refresh of the per-frame processing; `pumpFirst` 1 pumps messages first.
int RefreshKeyboardState(int pumpFirst);
// Re-acquires the input devices after an activation change.
int InputPF_ReacquireDevices();
void LogMouseClick(int button, int x, int y);
void LogMouseButtonEvent(int button, int x, int y, int up, int synthetic);

struct TouchPoint {
  int32_t device;
  int32_t id;
  int32_t x;
  int32_t y;
};
struct TouchRecord {
  int64_t time;  // microseconds
  int32_t pointCount;
  TouchPoint points[16];
};
int AddTouchRecord(const TouchRecord* record);
// F10 (10) and F12 (12) states reported by the message-hook library.
void Input_SetHookKeyState(int functionKey, int down);

// --- Text input and IME ---
int StartCharInputBuffer();
int StopCharInputBuffer();
// 0, or -1 when the typed-character ring is full.
int PushInputChar(int unit);
int IsInputCharRingFull();
// 1 between the start and the end of an IME composition.
int IsImeCompositionActive();
// 1 while the IME is switched on for text entry.
int IsImeInputOn();
// The key-input IME setting: 1 when the window is to start with the IME enabled.
int QueryImeUseSetting();
// On activation: asks for the IME to be re-opened next frame when it was open.
void RequestImeRestoreIfOpen(void* window);
// The window procedure's result for the WM_IME_* messages.
intptr_t IMEMessageHandler(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// --- Menu, tool bar, dropped files ---
int UpdateFullscreenMenu();
int QueryToolBarHeight();
int ApplyDropFileAccept();

// --- Key-input fields ---
int ProcessKeyInput();
int DeleteAllKeyInputs();

// --- Joypads ---
int ProcessJoypadVibration();
int RefreshJoypadVibration();
