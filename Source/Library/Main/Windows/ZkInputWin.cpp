// ZkInputWin: the Windows half of keyboard and mouse input. The start loads XInput (from
// the system folder), creates DirectInput 8 with its system mouse and keyboard devices and
// sets up the joypads; without DirectInput the multimedia joystick functions serve. The
// keyboard state that TestKeyDown reads comes from GetKeyboardState translated to
// DirectInput key codes, or from DirectInput's keyboard device on request and before Vista.
// Depends on: the system API table, the window layer (main window, pump, inactive wait),
// the clock, ZkInput.cpp (key table), ZkInputWinJoypad.cpp (joypads).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkInputWin.cpp"

#include "ZkInputWinInternal.h"

#include "Morvane.h"
#include "ZkLog.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkWinAPI.h"

// ---------------------------------------------------------------------------------------
// DirectInput identities and data formats
// ---------------------------------------------------------------------------------------

#define ZK_DI_GUID(name, a, b, c) \
  const GUID name = {a, b, c, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
ZK_DI_GUID(D_CLSID_DirectInput8, 0x25E609E4, 0xB259, 0x11CF)
ZK_DI_GUID(D_GUID_SysMouse, 0x6F1D2B60, 0xD5A0, 0x11CF)
ZK_DI_GUID(D_GUID_SysKeyboard, 0x6F1D2B61, 0xD5A0, 0x11CF)
ZK_DI_GUID(D_GUID_XAxis, 0xA36D02E0, 0xC9F3, 0x11CF)
ZK_DI_GUID(D_GUID_YAxis, 0xA36D02E1, 0xC9F3, 0x11CF)
#undef ZK_DI_GUID
const GUID D_IID_IDirectInput8W = {0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// The effect identifiers end in other bytes than the ones the macro supplies, so they are written
// out in full.
const GUID D_GUID_ConstantForce = {0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID D_GUID_Sine = {0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

namespace {

// DirectInput matches a device's objects against these type identifiers; a table entry with a null
// identifier, as the buttons have, accepts any type.
const GUID kGuidZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidRxAxis = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidRyAxis = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidRzAxis = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidSlider = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidPov = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kGuidKey = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// DIDFT_OPTIONAL lets SetDataFormat succeed on a device that lacks the object, and
// DIDFT_ANYINSTANCE takes the next one not yet assigned. Without the optional flag, a mouse with
// no wheel would be refused.
constexpr DWORD kOptionalAxis = DIDFT_OPTIONAL | DIDFT_AXIS | DIDFT_ANYINSTANCE;
constexpr DWORD kOptionalButton = DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE;

// Three 4-byte axes at offsets 0, 4 and 8, then four button bytes at 12 to 15: the 16 bytes that
// D_DataFormatMouse declares. Only X and Y are required.
DIOBJECTDATAFORMAT g_mouseObjects[7] = {
    {&D_GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&D_GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&kGuidZAxis, 8, kOptionalAxis, 0},
    {nullptr, 12, kOptionalButton, 0},
    {nullptr, 13, kOptionalButton, 0},
    {nullptr, 14, kOptionalButton, 0},
    {nullptr, 15, kOptionalButton, 0},
};

// Entry i puts key i at byte i, so the state buffer can be indexed directly by DirectInput key
// code, as the right Shift at 0x36 is. DIDFT_MAKEINSTANCE ties each entry to its own key rather
// than to the next free one.
struct KeyboardObjects {
  DIOBJECTDATAFORMAT objects[256];
  KeyboardObjects() {
    for (DWORD i = 0; i < 256; i++) {
      objects[i] = {&kGuidKey, i, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i), 0};
    }
  }
};
KeyboardObjects g_keyboardObjects;

// The offsets must reproduce DIJOYSTATE: six axes at 0 to 20, two sliders at 24 and 28, four hats
// at 32 to 44, and 32 button bytes from 48 to 79. That is 6 + 2 + 4 + 32 = 44 entries, the count
// D_DataFormatJoystick states.
struct JoystickObjects {
  DIOBJECTDATAFORMAT objects[44];
  JoystickObjects() {
    const GUID* axes[6] = {&D_GUID_XAxis, &D_GUID_YAxis, &kGuidZAxis, &kGuidRxAxis, &kGuidRyAxis, &kGuidRzAxis};
    int n = 0;
    // DIDOI_ASPECTPOSITION accepts only objects that report a position, so a velocity or force
    // axis can't land in these slots.
    for (DWORD i = 0; i < 6; i++) objects[n++] = {axes[i], i * 4, kOptionalAxis, DIDOI_ASPECTPOSITION};
    for (DWORD i = 0; i < 2; i++) objects[n++] = {&kGuidSlider, 24 + i * 4, kOptionalAxis, DIDOI_ASPECTPOSITION};
    for (DWORD i = 0; i < 4; i++) {
      objects[n++] = {&kGuidPov, 32 + i * 4, DIDFT_OPTIONAL | DIDFT_POV | DIDFT_ANYINSTANCE, 0};
    }
    for (DWORD i = 0; i < 32; i++) objects[n++] = {nullptr, 48 + i, kOptionalButton, 0};
  }
};
JoystickObjects g_joystickObjects;

}  // namespace

// Relative axes make each read report movement since the last one, not a place. The size and
// object count must agree with g_mouseObjects, or SetDataFormat fails.
const DIDATAFORMAT D_DataFormatMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 16, 7,
                                        g_mouseObjects};
// The axis mode has no effect here, as the table holds no axes.
const DIDATAFORMAT D_DataFormatKeyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256,
                                           g_keyboardObjects.objects};
// Absolute axes: a stick held still keeps reporting its position.
const DIDATAFORMAT D_DataFormatJoystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS,
                                           sizeof(DIJOYSTATE), 44, g_joystickObjects.objects};

// The level is bound to the main window, which must exist by now. DirectInput refuses a change on
// an acquired device, so the caller unacquires it first.
HRESULT Input_SetCooperation(IDirectInputDevice8W* device, DWORD flags) {
  return device->SetCooperativeLevel(MainWindowHandle(), flags);
}

// ---------------------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------------------

namespace {

// XInput, once loaded, stays loaded until the process ends: the system's XInput may run a
// thread of its own, and unloading the DLL under that thread ends the process.
HMODULE g_xinputModule = nullptr;

void LoadXInput() {
  InputSystemState& s = g_InputSystem;
  AppendLogTextUTF16LE(ZK_W("XInput DLL の読み込み中... "));
  static const char* const kNames[3] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};
  // The first name that loads wins and the rest are passed over. After a stop and a new start the
  // module is still held, so nothing is loaded again.
  for (const char* name : kNames) {
    if (g_xinputModule == nullptr) g_xinputModule = SysApi_LoadSystemDll(name);
  }
  HMODULE module = g_xinputModule;
  if (module == nullptr) {
    AppendLogTextUTF16LE(ZK_W("失敗、XInputは使用しません\n"));
    return;
  }
  AppendLogTextUTF16LE(ZK_W("成功\n"));
  s.xinputLibrary = module;
  // GetProcAddress gives null for a name the DLL doesn't export, so a loaded library alone doesn't
  // prove that these pointers are set.
  s.xinputGetState = reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState"));
  s.xinputSetState = reinterpret_cast<void*>(GetProcAddress(module, "XInputSetState"));
}

// Returns an interface the caller owns, or null. InputPF_Start keeps it in the input state and
// InputPF_Stop releases it.
IDirectInput8W* CreateDirectInput() {
  AppendLogTextUTF16LE(ZK_W("DirectInput7 の取得中... "));
  AppendLogTextUTF16LE(ZK_W("DirectInput8 の取得を試みます..."));
  IDirectInput8W* object = nullptr;
  if (FAILED(WinAPI_CoCreateInstance(D_CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, D_IID_IDirectInput8W,
                                     reinterpret_cast<void**>(&object), 0)) ||
      object == nullptr) {
    AppendLogTextUTF16LE(ZK_W("取得に失敗。"));
    return nullptr;
  }
  AppendLogTextUTF16LE(ZK_W("成功\n"));
  IndentLog();
  AppendLogTextUTF16LE(ZK_W("引き続き初期化処理... "));
  // An object made through CoCreateInstance must be initialized before other use. On failure the
  // reference is released here, as the caller sees only null.
  if (FAILED(object->Initialize(g_SystemApi.GetModuleHandleW(nullptr), 0x800))) {
    AppendLogTextUTF16LE(ZK_W("初期化に失敗。"));
    OutdentLog();
    object->Release();
    return nullptr;
  }
  AppendLogTextUTF16LE(ZK_W("初期化成功\n"));
  OutdentLog();
  return object;
}

void SetupMouseDevice(IDirectInput8W* directInput) {
  AppendLogTextUTF16LE(ZK_W("マウスデバイスの初期化... "));
  IDirectInputDevice8W* mouse = nullptr;
  // The steps run from left to right and stop at the first failure, after which any device already
  // made is released. A missing mouse device doesn't stop the start. The device is not acquired
  // here.
  if (FAILED(directInput->CreateDevice(D_GUID_SysMouse, &mouse, nullptr)) || mouse == nullptr ||
      FAILED(mouse->SetDataFormat(&D_DataFormatMouse)) || FAILED(Input_SetCooperation(mouse, INPUT_COOP_BACKGROUND))) {
    if (mouse != nullptr) mouse->Release();
    AppendLogTextUTF16LE(ZK_W("マウスデバイスの取得に失敗しました\n"));
    return;
  }
  g_InputSystem.mouseDevice = mouse;
  AppendLogTextUTF16LE(ZK_W("初期化成功\n"));
}

void SetupKeyboardDevice(IDirectInput8W* directInput) {
  InputSystemState& s = g_InputSystem;
  AppendLogTextUTF16LE(ZK_W("キーボードデバイスの初期化... "));
  IDirectInputDevice8W* keyboard = nullptr;
  HANDLE event = nullptr;
  // Setting the pointer to null after the release makes each later step skip itself, so every
  // failure ends in the one message at the bottom.
  auto drop = [&]() {
    if (keyboard != nullptr) keyboard->Release();
    keyboard = nullptr;
  };
  if (FAILED(directInput->CreateDevice(D_GUID_SysKeyboard, &keyboard, nullptr))) keyboard = nullptr;
  if (keyboard != nullptr && FAILED(keyboard->SetDataFormat(&D_DataFormatKeyboard))) drop();
  if (keyboard != nullptr) {
    // The foreground level is tried only when exclusive use was asked for; if it is refused, the
    // background level is the fallback, and only its failure gives up the device.
    const bool exclusive = s.exclusiveKeyboard && SUCCEEDED(Input_SetCooperation(keyboard, INPUT_COOP_FOREGROUND));
    if (!exclusive && FAILED(Input_SetCooperation(keyboard, INPUT_COOP_BACKGROUND))) drop();
  }
  if (keyboard != nullptr) {
    // DirectInput checks both sizes in the header before it reads the value, here room for 100
    // buffered events. A failure is only logged because the keyboard is read through
    // GetDeviceState, which needs no buffer.
    DIPROPDWORD property = {};
    property.diph.dwSize = sizeof(DIPROPDWORD);
    property.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    property.diph.dwHow = DIPH_DEVICE;
    property.dwData = 100;
    if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &property.diph))) {
      AppendLogTextUTF16LE(ZK_W("キーボードのプロパティ設定に失敗しました\n"));
    }
  }
  if (keyboard != nullptr) {
    // The event is manual-reset and starts unsignalled: once a key changes, it stays signalled
    // until ReadKeyboardThroughDirectInput resets it. It must be attached before Acquire, since an
    // acquired device refuses it.
    event = g_SystemApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A polled device answers DI_POLLEDDEVICE, a success code.
    if (event == nullptr || FAILED(keyboard->SetEventNotification(event))) {
      AppendLogTextUTF16LE(ZK_W("キーボードイベントのセットアップが失敗しました\n"));
      // The device goes first, so it never refers to a closed event handle.
      drop();
      if (event != nullptr) g_SystemApi.CloseHandle(event);
      event = nullptr;
    }
  }
  // Failing twice is tolerated: the device is kept, and the reader acquires it again when a read
  // fails.
  if (keyboard != nullptr && FAILED(keyboard->Acquire())) keyboard->Acquire();
  if (keyboard == nullptr) {
    AppendLogTextUTF16LE(ZK_W("キーボードデバイスの取得に失敗しました\n"));
    return;
  }
  s.keyboardDevice = keyboard;
  s.keyboardEvent = event;
  AppendLogTextUTF16LE(ZK_W("初期化成功\n"));
}

}  // namespace

int InputPF_Start() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  // A non-null directInput means input already runs. The guard covers the time before that, when a
  // call made from within the start would otherwise begin a second one.
  if (s.directInput != nullptr || s.startGuard) return 0;
  Input_ClearStateKeepingSettings();
  // Set after the state is cleared, so that the clearing can't undo it.
  s.startGuard = 1;
  s.directInput8 = 1;

  const ZkWChar* message = ZK_W("入力関連の初期化をしました\n");
  IDirectInput8W* directInput = nullptr;
  if (!s.noDirectInput) {
    AppendLogTextUTF16LE(ZK_W("DirectInput関係初期化処理\n"));
    IndentLog();
    if (!s.noXInput) LoadXInput();
    directInput = CreateDirectInput();
    if (directInput == nullptr) {
      AppendLogTextUTF16LE(ZK_W("DirectInput を使用しません。\n"));
      OutdentLog();
      s.noDirectInput = 1;
    }
  }
  if (directInput != nullptr) {
    // Stored before messages are pumped and the joypads set up, so code reached from there already
    // finds the interface.
    s.directInput = directInput;
    Library_PumpMessages();
    SetupJoypadsChecked();
    SetupMouseDevice(directInput);
    if (!s.noDirectInputKeyboard) SetupKeyboardDevice(directInput);
    s.lastKeyboardRefresh = QueryNowMilliCount();
    OutdentLog();
    message = ZK_W("DirectInput 関連の初期化は正常に終了しました\n");
  } else {
    InputPF_SetupMultimediaJoysticks();
    // A non-null marker, not an interface: it makes later starts return early, and InputPF_Stop
    // must compare against it before it treats the pointer as an object to release.
    s.directInput = INPUT_MULTIMEDIA_JOYSTICKS;
  }
  AppendLogTextUTF16LE(message);
  // The default key map is built only once, so a restart keeps the one in use.
  if (!s.keyMapSetUp) Input_FillDefaultKeyMap();
  s.startGuard = 0;
  return 0;
}

int InputPF_Stop() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  if (s.directInput == nullptr) return 0;
  if (s.directInput == INPUT_MULTIMEDIA_JOYSTICKS) {
    AppendLogTextUTF16LE(ZK_W("入力関連の終了処理... 完了\n"));
    s.directInput = nullptr;
    for (JoypadRecord& pad : s.joypads) Input_ResetJoypad(&pad);
    s.joypadCount = 0;
    return 0;
  }
  AppendLogTextUTF16LE(ZK_W("DirectInput 関連の終了処理... 完了\n"));
  // Devices are released before the DirectInput object that made them, which goes last.
  InputPF_ReleaseJoypads();
  if (s.keyboardDevice != nullptr) {
    IDirectInputDevice8W* keyboard = static_cast<IDirectInputDevice8W*>(s.keyboardDevice);
    keyboard->SetEventNotification(nullptr);
    keyboard->Unacquire();
    keyboard->Release();
    s.keyboardDevice = nullptr;
  }
  // The event is closed only after the keyboard that signals it has been released.
  if (s.keyboardEvent != nullptr) {
    g_SystemApi.CloseHandle(static_cast<HANDLE>(s.keyboardEvent));
    s.keyboardEvent = nullptr;
  }
  if (s.mouseDevice != nullptr) {
    IDirectInputDevice8W* mouse = static_cast<IDirectInputDevice8W*>(s.mouseDevice);
    mouse->Unacquire();
    mouse->Release();
    s.mouseDevice = nullptr;
  }
  static_cast<IDirectInput8W*>(s.directInput)->Release();
  s.directInput = nullptr;
  // XInput itself stays loaded (see LoadXInput).
  s.xinputLibrary = nullptr;
  // The module itself stays in g_xinputModule, from which LoadXInput fetches these pointers again
  // at the next start.
  s.xinputGetState = nullptr;
  s.xinputSetState = nullptr;
  return 0;
}

int StartInputSystem() {
  InputSystemState& s = g_InputSystem;
  if (s.started) return 0;
  // Set before the work starts, so a call arriving while the start pumps messages sees input as
  // started and doesn't start it again; a failure takes it back.
  s.started = 1;
  if (InputPF_Start() != 0) {
    s.started = 0;
    return -1;
  }
  return 0;
}

int StopInputSystem() {
  if (!g_InputSystem.started) return -1;
  InputPF_Stop();
  g_InputSystem.started = 0;
  return 0;
}

int AutoStartInput() {
  // Once closing has been requested, input is not brought up again; the 0 reads as success or as a
  // key that is up.
  if (g_WindowState.closeRequested) return 0;
  return StartInputSystem();
}

// ---------------------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------------------

namespace {

int ReadKeyboardThroughWindows(int pumpFirst) {
  InputSystemState& s = g_InputSystem;
  // Windows keeps the keyboard state per thread, fed by that thread's messages, so another thread
  // would read a state of its own. Returning 0 means the keys were left as they were.
  if (!IsMainWindowThread()) return 0;
  const int now = QueryNowMilliCount();
  // At most one read per millisecond; further calls within it use the stored keys.
  if (now == s.lastKeyboardRefresh) return 0;
  s.lastKeyboardRefresh = now;
  // GetKeyboardState changes only as messages leave the queue, so without pumping first a loop
  // that just tests keys would keep seeing the old state.
  if (pumpFirst == 1 && Library_PumpMessages() != 0) return 0;
  BYTE state[256] = {};
  if (!g_SystemApi.GetKeyboardState(state)) return 0;
  Input_TranslateKeyboardState(state, s.keys);
  static const int kButtons[5] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_XBUTTON1, VK_XBUTTON2};
  const int buttons = g_SystemInfo.osVersionCode > SYSTEM_OS_WINXP ? 5 : 3;
  // The top bit means held and the lowest is the toggle, so 0x81 shifted by 7 gives 1 and 0x01
  // gives 0. Up to Windows XP the two extra buttons are set to 0.
  for (int i = 0; i < 5; i++) s.mouseButtons[i] = i < buttons ? (state[kButtons[i]] >> 7) & 1 : 0;
  s.mouseButtonsValid = 1;
  return 1;
}

int ReadKeyboardThroughDirectInput(int pumpFirst) {
  InputSystemState& s = g_InputSystem;
  IDirectInputDevice8W* keyboard = static_cast<IDirectInputDevice8W*>(s.keyboardDevice);
  HANDLE event = static_cast<HANDLE>(s.keyboardEvent);
  const int now = QueryNowMilliCount();
  // A wait of zero time only tests the event. A signalled key change forces a read even when this
  // millisecond already had one.
  const bool signalled = event != nullptr && g_SystemApi.WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  if (now == s.lastKeyboardRefresh && !signalled) return 0;
  if (pumpFirst == 1 && Library_PumpMessages() != 0) return 0;
  // The device can be lost, for instance on a change of focus, so it is acquired once more and
  // read again before giving up.
  if (FAILED(keyboard->GetDeviceState(INPUT_KEY_COUNT, s.keys))) {
    keyboard->Acquire();
    if (FAILED(keyboard->GetDeviceState(INPUT_KEY_COUNT, s.keys))) return 0;
  }
  s.lastKeyboardRefresh = now;
  // A manual-reset event stays signalled until this call; left alone, it would defeat the
  // once-per-millisecond limit.
  if (event != nullptr && g_SystemApi.WaitForSingleObject(event, 0) == WAIT_OBJECT_0) g_SystemApi.ResetEvent(event);
  // The device reports the right Shift key only through the window's keyboard state.
  BYTE state[256] = {};
  // Both sources mark a held key by the top bit, so the byte is copied unchanged over whatever the
  // device put there.
  if (g_SystemApi.GetKeyboardState(state)) s.keys[0x36] = state[VK_RSHIFT];
  return 1;
}

}  // namespace

int InputPF_ReadKeyboard(int pumpFirst) {
  EnsureSystemApi();
  const InputSystemState& s = g_InputSystem;
  // DirectInput's keyboard is used only if its device exists, it isn't switched off, and the
  // system is XP or older or it was asked for. On newer Windows without that request, the Windows
  // path runs although the device was set up.
  const bool windowsPath = !Input_HasDirectInput() || s.noDirectInputKeyboard || s.keyboardDevice == nullptr ||
                           (g_SystemInfo.osVersionCode > SYSTEM_OS_WINXP && !s.useDirectInputKeyboard);
  return windowsPath ? ReadKeyboardThroughWindows(pumpFirst) : ReadKeyboardThroughDirectInput(pumpFirst);
}

int RefreshKeyboardState(int pumpFirst) {
  InputSystemState& s = g_InputSystem;
  // Reading can pump messages, and a window procedure may ask for keys again. The guard makes that
  // inner call return 0 instead of recursing.
  if (!s.started || s.refreshGuard) return 0;
  s.refreshGuard = 1;
  const int result = InputPF_ReadKeyboard(pumpFirst);
  s.refreshGuard = 0;
  return result;
}

int TestKeyDown(int keyCode) {
  if (!g_WindowState.active && !g_WindowState.inActivationChange) WaitWhileInactive();
  // The call that starts input returns the start's result, not a key state: 0 on success, so the
  // key counts as up until the next call.
  if (!g_InputSystem.started) return AutoStartInput();
  // The result is ignored on purpose: when the refresh is skipped, the last stored keys answer the
  // test.
  RefreshKeyboardState(1);
  return Input_IsKeyBitSet(keyCode);
}

int InputPF_ReacquireDevices() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  if (!Input_HasDirectInput()) return 0;
  // Foreground access is tried only while the window is active and the joypads aren't set to work
  // in the background.
  const bool foreground = !s.joypadBackgroundMode && g_WindowState.active;
  for (int i = 0; i < s.joypadCount && i < INPUT_JOYPAD_MAX; i++) {
    IDirectInputDevice8W* device = Input_PadDevice(s.joypads[i]);
    if (device == nullptr) continue;
    // The cooperation level can't be changed while the device is acquired, so this has to come
    // first.
    device->Unacquire();
    if (!foreground || FAILED(Input_SetCooperation(device, INPUT_COOP_FOREGROUND))) {
      Input_SetCooperation(device, INPUT_COOP_BACKGROUND);
    }
    // Windows can refuse a foreground device when the window isn't in front; falling back to the
    // background level still gets the joypad going.
    if (FAILED(device->Acquire())) {
      Input_SetCooperation(device, INPUT_COOP_BACKGROUND);
      device->Acquire();
    }
  }
  if (s.keyboardDevice != nullptr) {
    // The keyboard keeps the level chosen at its setup and is only acquired anew.
    IDirectInputDevice8W* keyboard = static_cast<IDirectInputDevice8W*>(s.keyboardDevice);
    keyboard->Unacquire();
    keyboard->Acquire();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Mouse
// ---------------------------------------------------------------------------------------

void ReadCursorInDrawScreen(int* x, int* y) {
  EnsureSystemApi();
  POINT point = {};
  g_SystemApi.GetCursorPos(&point);
  // The cursor is in screen coordinates, so the client area's corner is taken off first: a cursor
  // at 500, 300 with the corner at 100, 50 gives 400, 250, which is then converted to the draw
  // screen.
  ScreenPointToDrawScreen(point.x - g_WindowState.clientRect.left, point.y - g_WindowState.clientRect.top, x, y);
}
