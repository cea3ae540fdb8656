// ZkInput: the input layer. InputSystemState holds the keyboard state that TestKeyDown
// reads (DirectInput key codes), the mouse button and click logs, the touch history and up
// to 16 joypads with two vibration motors each; InputCharState holds the typed-character
// ring that the window procedure and the IME fill, the IME's composition and candidate
// list, and the key-input (text entry) fields that the per-frame editor applies the typed
// units to.
// Device-independent halves: ZkInput.cpp (key table, mouse and touch logs, key map) and
// ZkInputString.cpp (typed ring, key-input records and their editor). Windows halves:
// Windows/ZkInputWin.cpp (start, end, keyboard through GetKeyboardState or DirectInput 8),
// Windows/ZkInputWinJoypad.cpp (XInput, DirectInput and multimedia joysticks, vibration),
// Windows/ZkInputWinIME.cpp (IME messages, the Text Services candidate sink, the
// per-frame key-input processing and the key-input field calls).
// This header includes no Windows header: device and library handles are void*.
// Leaves out: drawing key-input fields and the IME's composition and candidates (the font
// layer's), the queries of the mouse logs, touch history and joypad states, and functions
// that start vibration (no caller in this library).
#pragma once

#include "ZkCommon.h"

// ---------------------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------------------

constexpr int INPUT_KEY_COUNT = 256;
constexpr int INPUT_JOYPAD_MAX = 16;
constexpr int INPUT_MOUSE_LOG_MAX = 64;
constexpr int INPUT_TOUCH_HISTORY = 120;
constexpr int INPUT_TOUCH_POINT_MAX = 16;
// Keyboard-to-joypad map: 16 pads x 32 inputs, each up to 4 DirectInput key codes.
constexpr int INPUT_KEYMAP_INPUTS = 32;
constexpr int INPUT_KEYMAP_ROWS = INPUT_JOYPAD_MAX * INPUT_KEYMAP_INPUTS;
// Dead zone defaults: on a 0..65535 scale and as a rate.
constexpr int INPUT_DEFAULT_DEAD_ZONE = 22937;
constexpr double INPUT_DEFAULT_DEAD_ZONE_RATE = 0.35;

// ---------------------------------------------------------------------------------------
// Keyboard, mouse, touch and joypad state
// ---------------------------------------------------------------------------------------

struct TouchPoint {
  int32_t device;
  int32_t id;
  int32_t x;
  int32_t y;
};
struct TouchRecord {
  int64_t time;  // microseconds
  int32_t pointCount;
  TouchPoint points[INPUT_TOUCH_POINT_MAX];
};

struct MouseClickEntry {
  int32_t flag;
  int32_t button;
  int32_t x;
  int32_t y;
  int32_t reserved;
};
struct MouseButtonEntry {
  int32_t up;      // 0 down, 1 up
  int32_t button;  // 1 left, 2 right, 4 middle
  int32_t x;
  int32_t y;
  int32_t synthetic;
};
struct MouseLastEvent {
  int32_t pending;
  MouseButtonEntry entry;
};

struct JoypadMotor {
  int32_t playing;
  int32_t power;     // 0..10000
  int32_t duration;  // ms, -1 endless
  int32_t elapsed;   // ms
  int32_t lastUpdate;  // millisecond clock
  int32_t started;     // the device effect runs
  // The value last sent: the effect's magnitude, or for an XInput pad the motor speed.
  int32_t appliedPower;
  void* effect;  // DirectInput effect
};

// Laid out as DirectInput's DIJOYSTATE.
struct JoypadInputState {
  int32_t x, y, z;
  int32_t rx, ry, rz;
  int32_t sliders[2];
  uint32_t pov[4];  // hundredths of a degree, 0xFFFFFFFF (-1) centred
  uint8_t buttons[32];
};

struct JoypadRecord {
  JoypadMotor motors[2];  // 0 the left (strong) motor, 1 the right one
  int32_t deadZone;       // 0..65535
  double deadZoneRate;
  uint32_t capsFlags;
  int32_t buttonCount;  // multimedia joysticks
  int32_t hasZAndR;     // multimedia joysticks: both a Z and an R axis
  int32_t xinputIndex;  // XInput user index, -1 for a DirectInput or multimedia pad
  void* device;         // DirectInput device
  void* event;          // its notification event
  JoypadInputState state;
  ZkWChar instanceName[260];
  ZkWChar productName[260];
};

// One record for the whole layer. "kept" fields survive the platform start's clearing.
struct InputSystemState {
  int32_t started;               // kept
  int32_t joypadBackgroundMode;  // kept
  int32_t lastKeyboardRefresh;   // millisecond clock
  uint8_t keys[INPUT_KEY_COUNT];  // per DirectInput key code; bit 7 = down
  int32_t keyMapSetUp;                    // kept
  int32_t keyMap[INPUT_KEYMAP_ROWS][4];   // kept
  int32_t mouseButtonsValid;
  uint8_t mouseButtons[5];  // left, right, middle, X1, X2; bit 0 = down
  int32_t clickCount;
  MouseClickEntry clicks[INPUT_MOUSE_LOG_MAX];
  int32_t buttonLogCount;
  MouseButtonEntry buttonLog[INPUT_MOUSE_LOG_MAX];
  MouseLastEvent lastButtonEvent[3];  // left, right, middle
  int32_t joypadCount;
  JoypadRecord joypads[INPUT_JOYPAD_MAX];
  int32_t f10Down;
  int32_t f12Down;
  TouchRecord touchRing[INPUT_TOUCH_HISTORY];
  int32_t touchRingCount;
  int32_t touchRingHead;  // index of the oldest record
  TouchPoint touchLog[INPUT_TOUCH_HISTORY];
  int32_t touchLogCount;
  int32_t touchLogHead;
  TouchRecord previousTouch;
  int32_t primaryTouchDevice;  // -1 none
  int32_t primaryTouchId;      // -1 none
  int32_t primaryTouchIndex;   // -1 none
  void* xinputLibrary;
  void* xinputGetState;  // DWORD (WINAPI*)(DWORD, XINPUT_STATE*)
  void* xinputSetState;  // DWORD (WINAPI*)(DWORD, XINPUT_VIBRATION*)
  // Settings (kept), except directInput8.
  int32_t noXInput;
  int32_t noDirectInput;
  int32_t useDirectInputKeyboard;
  int32_t noDirectInputKeyboard;
  int32_t exclusiveKeyboard;
  int32_t keepXInputInDirectInput;
  int32_t directInput8;
  // The DirectInput object, or INPUT_MULTIMEDIA_JOYSTICKS when the multimedia joystick
  // functions serve instead.
  void* directInput;
  void* mouseDevice;
  void* keyboardDevice;
  void* keyboardEvent;
  int32_t refreshGuard;
  int32_t startGuard;
};
extern InputSystemState g_InputSystem;

// The marker value of InputSystemState::directInput without DirectInput.
#define INPUT_MULTIMEDIA_JOYSTICKS (reinterpret_cast<void*>(static_cast<intptr_t>(-1)))
// 1 when the layer holds a DirectInput object of its own (not null, not the marker).
inline int Input_HasDirectInput() {
  return g_InputSystem.directInput != nullptr && g_InputSystem.directInput != INPUT_MULTIMEDIA_JOYSTICKS;
}

// ---------------------------------------------------------------------------------------
// Keyboard, mouse and touch (ZkInput.cpp, Windows/ZkInputWin.cpp)
// ---------------------------------------------------------------------------------------

// 0, or -1 when the platform start failed (it never does: a missing device is left out).
int StartInputSystem();
int StopInputSystem();
// The keyboard refresh of the per-frame processing under the refresh guard; `pumpFirst` 1
// pumps messages first. 1 when the state was read, else 0.
int RefreshKeyboardState(int pumpFirst);
// 0 when the window was asked to close, else StartInputSystem's result.
int AutoStartInput();
// The cursor position in draw-screen coordinates.
void ReadCursorInDrawScreen(int* x, int* y);
void LogMouseClick(int button, int x, int y);
void LogMouseButtonEvent(int button, int x, int y, int up, int synthetic);
int AddTouchRecord(const TouchRecord* record);
// F10 and F12 as reported by the message-hook library; each 0.
int Input_SetF10Down();
int Input_ClearF10Down();
int Input_SetF12Down();
int Input_ClearF12Down();

// The Windows half.
int InputPF_Start();
int InputPF_Stop();
int InputPF_ReadKeyboard(int pumpFirst);
// Re-acquires the input devices after an activation change; 0.
int InputPF_ReacquireDevices();

// Pure helpers.
// The virtual-key table: rows of (virtual key, DirectInput key code).
constexpr int INPUT_VIRTUAL_KEY_ROWS = 109;
extern const uint8_t g_InputVirtualKeyTable[INPUT_VIRTUAL_KEY_ROWS][2];
// Clears `keys` and copies each table row's virtual-key state into it.
void Input_TranslateKeyboardState(const uint8_t virtualKeys[256], uint8_t keys[INPUT_KEY_COUNT]);
// 1 when bit 7 of the key's byte is set; 0 also for codes outside 0..255.
int Input_IsKeyBitSet(int code);
// Clears the record but for its kept fields.
void Input_ClearStateKeepingSettings();
// Fills the keyboard-to-joypad map with its defaults and marks it set up.
void Input_FillDefaultKeyMap();
// 1 when the upper-cased device name names an XInput controller as DirectInput lists it.
int Input_IsXInputDeviceName(const ZkWChar* name);
// A fresh joypad record: no device, dead zone defaults, centred hats, motors idle at power
// 10000.
void Input_ResetJoypad(JoypadRecord* pad);
// Advances a playing motor's elapsed time to `now` (milliseconds); 1 when it has run for
// its duration and must stop.
int Input_AdvanceMotor(JoypadMotor* motor, int now);

// ---------------------------------------------------------------------------------------
// Joypads and vibration (Windows/ZkInputWinJoypad.cpp)
// ---------------------------------------------------------------------------------------

int ProcessJoypadVibration();
// Pad number 1 = first (bit 0x1000 ignored); motor 0, 1 or -1 for both; 0.
int HaltPadMotor(int pad, int motor);
int RefreshJoypadVibration();
int SetupJoypadsChecked();
int EndJoypads();
int InputPF_SetupJoypads();
// The DirectInput enumeration's callback: 1 to go on, 0 to stop.
int InputPF_OnJoypadFound(const void* deviceInstance);
int InputPF_ReleaseJoypads();
int InputPF_ApplyVibration();
int InputPF_IsVibrationAvailable(int padIndex, int motor);
// The multimedia joysticks of a start without DirectInput.
int InputPF_SetupMultimediaJoysticks();

// ---------------------------------------------------------------------------------------
// Text input, IME and key-input fields
// ---------------------------------------------------------------------------------------

constexpr int INPUT_CHAR_RING_UNITS = 1025;  // one slot stays free
constexpr int INPUT_COMPOSITION_UNITS = 512;
constexpr int INPUT_CLAUSE_BYTES = 4096;
constexpr int INPUT_ATTRIBUTE_BYTES = 1024;
constexpr int KEY_INPUT_MAX = 256;
constexpr int KEY_INPUT_COLOR_COUNT = 23;
constexpr int32_t KEY_INPUT_HANDLE_TYPE = 9;

struct KeyInputRecord {
  int32_t inUse;
  int32_t checkValue;
  int32_t ended;
  int32_t cancelled;
  int32_t length;     // UTF-16 units
  int32_t maxLength;  // units of the current char format
  int32_t selectionStart;  // the anchor; -1 none
  int32_t selectionEnd;
  int32_t displayStart;
  int32_t cursor;
  ZkWChar* text;          // zero-terminated
  int32_t textCapacity;   // units, terminator included
  void* convertBuffer;
  int32_t convertBufferSize;
  int32_t cancelAllowed;
  int32_t singleByteOnly;
  int32_t numbersOnly;
  int32_t doubleByteOnly;
  int32_t multiLine;
};

// A key-input colour: red, green and blue, and whether it is used. The colour code is
// made by the drawing from these, for the screen it draws on.
struct KeyInputColor {
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t used;
};

struct InputCharState {
  ZkWChar ring[INPUT_CHAR_RING_UNITS];
  int32_t ringRead;
  int32_t ringWrite;
  int32_t composing;
  int32_t compositionCursor;  // characters
  ZkWChar composition[INPUT_COMPOSITION_UNITS];
  ZkWChar savedComposition[INPUT_COMPOSITION_UNITS];
  uint8_t* candidateList;  // MemAlloc block laid out as CANDIDATELIST
  int32_t candidateListSize;
  int32_t imeUse;          // kept
  int32_t imeOnForField;
  int32_t imeEnabled;      // kept
  void* savedImeContext;   // kept
  int32_t imeOpenStatus;
  int32_t imeRestoreStep;  // 0..4
  int32_t noTextServices;  // kept
  uint8_t clauses[INPUT_CLAUSE_BYTES];
  int32_t clauseCount;
  uint8_t attributes[INPUT_ATTRIBUTE_BYTES];
  int32_t attributeLength;
  int32_t imeUsed;
  int32_t lastInputTime;
  int32_t cursorShown;
  KeyInputColor colors[KEY_INPUT_COLOR_COUNT];
  int32_t overflowMode;
  int32_t limitCompositionToField;
  int32_t maxCompositionLength;
  int32_t blinkTime;
  int32_t blinkInterval;
  int32_t activeKeyInput;  // handle, -1 none
  KeyInputRecord keyInputs[KEY_INPUT_MAX];
  int32_t nextCheckValue;
  void* threadMgr;     // ITfThreadMgrEx
  void* uiElementSink;  // Morvane::ZK_UIElementSink
  int32_t uiElementCount;
  uint32_t sinkCookie;
  int32_t openStatusGuard;
};
extern InputCharState g_InputChar;

// The ring (ZkInputString.cpp).
// 0, or -1 when the ring is full.
int PushInputChar(int unit);
// Takes one character (one unit or a surrogate pair) into out[0..1]; `remove` 0 only
// peeks. The units taken: 0, 1 or 2 (0 also while a pair's second unit is missing).
int PopInputChar(ZkWChar* out, int remove);
int IsInputCharRingFull();
// Empties the ring; 0.
int ClearInputCharRing();
// Characters (a surrogate pair counts once) within the first `units` units.
int CountCharsInUnits(const ZkWChar* text, int units);
// 0 single unit, 1 first of a pair, 2 second of a pair, -1 at or past the terminator.
int CharKindAt(const ZkWChar* text, int index);

// The IME (Windows/ZkInputWinIME.cpp).
int StartCharInputBuffer();
int StopCharInputBuffer();
intptr_t IMEMessageHandler(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void ApplyImeEnableState(int force);
// 1 between the start and the end of an IME composition.
int IsImeCompositionActive();
// 1 while the IME is enabled for the window and open.
int IsImeInputOn();
// The IME-use setting: 1 when the window is to start with the IME enabled.
int QueryImeUseSetting();
// On activation: asks for the IME to be re-opened next frame when it was open.
void RequestImeRestoreIfOpen(void* window);

// Key-input fields.
int ProcessKeyInput();
int DeleteAllKeyInputs();
int SetDefaultInputColor(int index);

// The pure half of the key-input fields (ZkInputString.cpp).
// The platform calls the editor needs; the Windows half passes the real ones, tests fakes.
struct KeyInputEnv {
  int (*testKeyDown)(int code);
  int32_t (*readClipboard)(ZkWChar* buffer, int64_t capacityUnits);
  int32_t (*writeClipboard)(const ZkWChar* text);
  int (*nowMilli)();
};
// The record of a valid key-input handle (type 9, index within the table, in use, check
// value equal), else null.
KeyInputRecord* KeyInput_Lookup(int handle);
// A new record; the handle, or -1 when the table is full or memory ran out.
int KeyInput_Create(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                    int multiLine);
// Frees a record; -1 for a bad handle.
int KeyInput_Delete(int handle);
// Frees every record and clears the active one; the records left before (0 or more).
int KeyInput_DeleteAll();
// Replaces the text (cursor at its end, no selection); -1 for a bad handle or a text
// longer than the field allows.
int KeyInput_SetText(int handle, const ZkWChar* text);
// Steps 2 and 4 of the per-frame processing: applies the typed units to the active field.
// 0, or -1 when the active handle is not a valid key-input handle.
int KeyInput_ProcessTyped(const KeyInputEnv* env);
// Applies one character or editing unit to a field.
void KeyInput_ApplyChar(KeyInputRecord* field, const ZkWChar* units, int count, const KeyInputEnv* env);
// The text's length in units of the current char format.
int KeyInput_MeasureInCharFormat(const ZkWChar* text, int units);
// Removes the selected text (nothing without a selection): the cursor goes to its start.
void KeyInput_DeleteSelection(KeyInputRecord* field);

// ---------------------------------------------------------------------------------------
// Single key-input fields
// ---------------------------------------------------------------------------------------
// Not offered to programs: the library makes no field of its own, so these exist for the
// input tests, which type into a field through the real message path (Windows/ZkInputWinIME.cpp).

// A text-entry field for at most maxLength units of the char text format (bytes of a
// multi-byte format). Escape cancels it when cancelAllowed is 1; the other flags limit it
// to single-byte characters, to a number (digits, a leading minus, one point), or to
// double-byte characters, or let it take several lines. The handle, or -1.
int CreateKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                   int multiLine);
// 0, or -1 for a bad handle.
int DeleteKeyInput(int handle);
// Makes the field the one that receives typed characters (-1: none) and starts it editing
// again; 0 or -1.
int ActivateKeyInput(int handle);
// 0 while editing, 1 ended by Enter, 2 cancelled by Escape, -1 for a bad handle.
int QueryKeyInputState(int handle);
// Copies the field's text (at most capacityUnits - 1 units and a terminator); the text's
// length in units, or -1.
int ReadKeyInputText(int handle, wchar_t *buffer, int capacityUnits);
// Replaces the field's text and puts the cursor at its end; -1 for a bad handle or a text
// longer than the field takes.
int WriteKeyInputText(int handle, const wchar_t *text);
