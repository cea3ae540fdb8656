// The input layer's paths that cannot run for real under Wine and Xvfb (no joypad, no
// IME, no force feedback), against small fakes of the platform calls: XInput functions, a
// DirectInput object with its devices and effects, the multimedia joystick and keyboard
// calls and the IMM functions of the system API table, and a Text Services thread manager
// with its UI element manager and candidate-list element. No window is opened.
#include <gtest/gtest.h>

#include "Windows/ZkInputWinInternal.h"

#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkLogFileSupport.h"
#include "ZkChar.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"

namespace {

// Decodes the log as it stands at the time of the call, so a test has to fetch it after the action
// whose lines it looks for; a string taken earlier does not grow.
std::wstring ReadLog() { return Utf16Text(ReadFileBytes(L"Log.txt")); }

// ---------------------------------------------------------------------------------------
// DirectInput fakes
// ---------------------------------------------------------------------------------------

struct FakeEffect final : IDirectInputEffect {
  // Starts at one, the reference that CreateEffect hands to its caller. Release only counts down
  // and never deletes, so a test can still read an effect whose count has reached zero; the
  // FakeDevice that made it deletes it in its destructor.
  LONG refs = 1;
  GUID kind = {};
  int starts = 0;
  int stops = 0;
  int unloads = 0;
  // No force has been set yet. A silenced effect has magnitude 0, so -1 keeps "never set" apart
  // from "set to nothing".
  LONG magnitude = -1;
  DWORD lastFlags = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetEffectGuid(LPGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetParameters(LPDIEFFECT, DWORD) override { return S_OK; }
  // Tells the two kinds of effect apart by the size of the type-specific block: a DIPERIODIC has
  // four 32-bit members (16 bytes), a DICONSTANTFORCE one (4 bytes). The block is read whatever
  // the flags say, so each call must pass a valid one. Any size other than DIPERIODIC's is taken
  // as a constant force.
  HRESULT STDMETHODCALLTYPE SetParameters(LPCDIEFFECT effect, DWORD flags) override {
    lastFlags = flags;
    if (effect->cbTypeSpecificParams == sizeof(DIPERIODIC)) {
      magnitude = LONG(static_cast<const DIPERIODIC*>(effect->lpvTypeSpecificParams)->dwMagnitude);
    } else {
      magnitude = static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) override {
    starts++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    stops++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEffectStatus(LPDWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Download() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Unload() override {
    unloads++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return S_OK; }
};

// Records what the input layer does to one device and fails on request. The failure fields are
// counters or flags which a test sets beforehand; the other fields are read afterwards. It serves
// as a joypad and, through `keys` and GetDeviceState, as the keyboard.
struct FakeDevice final : IDirectInputDevice8W {
  std::wstring name;
  // Counted like the effect's: Release never deletes, so a test may look at a device that has been
  // let go. A count of 0 after the pads are released shows that the creator's reference was given
  // back.
  LONG refs = 1;
  DWORD dataSize = 0;
  bool failDataFormat = false;
  int acquireFailures = 0;  // Acquire fails this many times
  int acquires = 0;
  int unacquires = 0;
  // Each level asked for, in order, so a fallback shows as a second entry: the foreground flags
  // followed by the background flags.
  std::vector<DWORD> cooperation;
  // Keyed by the header's dwObj, which for the axes is the DIJOFS_ offset of the object, so X and
  // Y are checked apart.
  std::map<DWORD, std::pair<LONG, LONG>> ranges;
  std::map<DWORD, DWORD> deadZones;
  DWORD bufferSize = 0;
  HANDLE event = nullptr;
  // Owned by the device, in order of creation. The input layer holds the same pointers, but its
  // Release only lowers a count.
  std::vector<FakeEffect*> effects;
  bool failEffects = false;
  // Keyboard: GetDeviceState fails this many times, then copies `keys`.
  int stateFailures = 0;
  // Indexed by DirectInput key code, with 0x80 for a key held down.
  uint8_t keys[256] = {};

  // The effects live as long as the device does, so joypad records pointing at them have to be
  // released before the device is deleted.
  ~FakeDevice() {
    for (FakeEffect* e : effects) delete e;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Claims force feedback for every device, so whether effects get created depends on the input
  // layer's own conditions, such as background mode.
  HRESULT STDMETHODCALLTYPE GetCapabilities(LPDIDEVCAPS caps) override {
    caps->dwFlags = DIDC_ATTACHED | DIDC_FORCEFEEDBACK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW, LPVOID, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetProperty(REFGUID, LPDIPROPHEADER) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProperty(REFGUID property, LPCDIPROPHEADER header) override {
    // The DIPROP_ names are small integers dressed up as GUID references, not GUIDs in memory.
    // Only their addresses can be compared; IsEqualGUID would read from an invalid address.
    if (&property == &DIPROP_RANGE) {
      // The property header is the first member of DIPROPRANGE and DIPROPDWORD, so the pointer to
      // it can be cast back to the whole structure.
      const DIPROPRANGE* range = reinterpret_cast<const DIPROPRANGE*>(header);
      ranges[header->dwObj] = {range->lMin, range->lMax};
    } else if (&property == &DIPROP_DEADZONE) {
      deadZones[header->dwObj] = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    } else if (&property == &DIPROP_BUFFERSIZE) {
      bufferSize = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Acquire() override {
    // Counted before the refusal, so refused tries are included: with acquireFailures at 2 and two
    // tries, acquires is 2 and neither succeeded.
    acquires++;
    if (acquireFailures > 0) {
      acquireFailures--;
      return DIERR_OTHERAPPHASPRIO;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override {
    unacquires++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override {
    if (stateFailures > 0) {
      stateFailures--;
      return DIERR_NOTACQUIRED;
    }
    // Copies no more than the 256 bytes there are; if the caller asks for more, the rest of its
    // buffer stays as it was.
    std::memcpy(data, keys, size < 256 ? size : 256);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, LPDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override {
    // Fails before dataSize is set, so a refused device keeps dataSize 0.
    if (failDataFormat) return DIERR_INVALIDPARAM;
    dataSize = format->dwDataSize;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE e) override {
    event = e;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD flags) override {
    cooperation.push_back(flags);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObjectInfo(LPDIDEVICEOBJECTINSTANCEW, DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(LPDIDEVICEINSTANCEW info) override {
    info->dwDevType = DI8DEVTYPE_GAMEPAD;
    lstrcpynW(info->tszInstanceName, name.c_str(), MAX_PATH);
    // The suffix makes the product name differ from the instance name, so a record that mixed up
    // the two would be noticed.
    lstrcpynW(info->tszProductName, (name + L" product").c_str(), MAX_PATH);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID kind, LPCDIEFFECT params, LPDIRECTINPUTEFFECT* out,
                                         LPUNKNOWN) override {
    if (failEffects) return DIERR_DEVICEFULL;
    FakeEffect* effect = new FakeEffect();
    effect->kind = kind;
    // Stores the force given at creation through the same path as a later change. The flags are
    // passed as 0, so a nonzero lastFlags always comes from a later SetParameters call by the
    // input layer.
    effect->SetParameters(params, 0);
    effect->lastFlags = 0;
    effects.push_back(effect);
    *out = effect;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKW, LPVOID, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetEffectInfo(LPDIEFFECTINFOW, REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Escape(LPDIEFFESCAPE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Poll() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, LPCDIDEVICEOBJECTDATA, LPDWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCWSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCWSTR, DWORD, LPDIFILEEFFECT, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BuildActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActionMap(LPDIACTIONFORMATW, LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetImageInfo(LPDIDEVICEIMAGEINFOHEADERW) override { return S_OK; }
};

// Lists `names` as attached game controllers; each CreateDevice makes a FakeDevice.
struct FakeDirectInput : IDirectInput8W {
  // The index of a name doubles as the device's identity: EnumDevices puts it into
  // guidInstance.Data1 and CreateDevice looks the name up by it again.
  std::vector<std::wstring> names;
  // In the order of the CreateDevice calls, including devices which the input layer rejects. The
  // fake owns them.
  std::vector<FakeDevice*> created;
  int enumerated = 0;
  // Applied to each device as it is made.
  bool failDataFormatOf1 = false;
  // Concerns the device at index 1 alone, so its neighbours show that one failing pad does not
  // take the others with it.
  int acquireFailuresOf1 = 0;

  // Deletes the devices whatever their reference counts, so the joypads have to be released before
  // the fake goes. For the fixture's own fake TearDown does this, as it runs before the members
  // are destroyed.
  ~FakeDirectInput() {
    for (FakeDevice* d : created) delete d;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers: the lifetime of this object belongs to the test, and nothing checks its
  // reference count.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8W* out, LPUNKNOWN) override {
    FakeDevice* device = new FakeDevice();
    // No range check: the GUID must be one that EnumDevices gave out while `names` was the same.
    device->name = names[guid.Data1];
    if (guid.Data1 == 1) {
      device->failDataFormat = failDataFormatOf1;
      device->acquireFailures = acquireFailuresOf1;
    }
    created.push_back(device);
    *out = device;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKW callback, LPVOID data,
                                        DWORD flags) override {
    EXPECT_EQ(deviceClass, DWORD(DI8DEVCLASS_GAMECTRL));
    EXPECT_EQ(flags, DWORD(DIEDFL_ATTACHEDONLY));
    for (size_t i = 0; i < names.size(); i++) {
      DIDEVICEINSTANCEW instance = {};
      instance.dwSize = sizeof(instance);
      instance.guidInstance.Data1 = DWORD(i);
      lstrcpynW(instance.tszInstanceName, names[i].c_str(), MAX_PATH);
      // Counted before the callback runs, so the device at which the callback answers DIENUM_STOP
      // is included.
      enumerated++;
      if (callback(&instance, data) == DIENUM_STOP) break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCWSTR, LPGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(LPCWSTR, LPDIACTIONFORMATW, LPDIENUMDEVICESBYSEMANTICSCBW, LPVOID,
                                                   DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK, LPDICONFIGUREDEVICESPARAMSW, DWORD,
                                             LPVOID) override {
    return S_OK;
  }
};

// XInput: users 0 and 2 are connected; every XInputSetState call is recorded.
struct XInputCall {
  DWORD user;
  WORD left;
  WORD right;
};
// Shared by the tests and emptied in SetUp, so an index into it counts the calls of the current
// test.
std::vector<XInputCall> g_xinputCalls;
DWORD WINAPI FakeXInputGetState(DWORD user, XINPUT_STATE* state) {
  std::memset(state, 0, sizeof(*state));
  // The gap at user 1 is deliberate: it makes the joypad index differ from the XInput user number,
  // as joypads[1] belongs to user 2.
  return user == 0 || user == 2 ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED;
}
DWORD WINAPI FakeXInputSetState(DWORD user, XINPUT_VIBRATION* vibration) {
  g_xinputCalls.push_back({user, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed});
  return ERROR_SUCCESS;
}

// Puts the fakes in place of DirectInput and XInput and starts each test with the window active,
// no joypads set up and no recorded calls. The setup itself is left to the test, which first sets
// the device names and options.
class ZkInputJoypads : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSystemApi();
    // The state is cleared while the layer counts as not started and is marked as started
    // afterwards. The fake pointers are installed after the clearing so that they cannot be wiped
    // by it.
    g_InputSystem.started = 0;
    Input_ClearStateKeepingSettings();
    g_InputSystem.started = 1;
    g_InputSystem.directInput = static_cast<IDirectInput8W*>(&fake_);
    g_InputSystem.xinputGetState = reinterpret_cast<void*>(FakeXInputGetState);
    g_InputSystem.xinputSetState = reinterpret_cast<void*>(FakeXInputSetState);
    g_WindowState.active = 1;
    g_xinputCalls.clear();
  }
  void TearDown() override {
    // Comes first, while the DirectInput and XInput pointers are still set and the fake's devices
    // still exist. The settings after it are put back so that the next test starts from the
    // defaults.
    InputPF_ReleaseJoypads();
    g_InputSystem.directInput = nullptr;
    g_InputSystem.xinputGetState = nullptr;
    g_InputSystem.xinputSetState = nullptr;
    g_InputSystem.started = 0;
    g_InputSystem.joypadBackgroundMode = 0;
    g_InputSystem.keepXInputInDirectInput = 0;
  }
  FakeDirectInput fake_;
};

// XInput users 0 and 2 take the first two places. The first DirectInput name matches an XInput
// controller and is dropped, so only the second is added: 2 + 1 = 3 pads.
TEST_F(ZkInputJoypads, XInputPadsComeFirstAndAreNotListedTwice) {
  fake_.names = {L"Controller (XBOX 360 For Windows)", L"Gamepad F310"};
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  ASSERT_EQ(g_InputSystem.joypadCount, 3);
  EXPECT_EQ(g_InputSystem.joypads[0].xinputIndex, 0);
  EXPECT_EQ(g_InputSystem.joypads[1].xinputIndex, 2);
  EXPECT_EQ(std::wstring(g_InputSystem.joypads[0].instanceName), L"Controller (XBOX 360 For Windows)");
  const JoypadRecord& pad = g_InputSystem.joypads[2];
  EXPECT_EQ(pad.xinputIndex, -1);
  EXPECT_EQ(std::wstring(pad.instanceName), L"Gamepad F310");
  EXPECT_EQ(std::wstring(pad.productName), L"Gamepad F310 product");
  // The XInput controller's DirectInput twin was opened, looked at and let go.
  ASSERT_EQ(fake_.created.size(), 2u);
  EXPECT_EQ(fake_.created[0]->refs, 0);
  FakeDevice* device = fake_.created[1];
  EXPECT_EQ(device->dataSize, sizeof(DIJOYSTATE));
  EXPECT_EQ(device->cooperation, (std::vector<DWORD>{DISCL_EXCLUSIVE | DISCL_FOREGROUND}));
  EXPECT_EQ(device->ranges[DIJOFS_X], std::make_pair(LONG(-1000), LONG(1000)));
  EXPECT_EQ(device->ranges[DIJOFS_Y], std::make_pair(LONG(-1000), LONG(1000)));
  // Agrees with the pad's own dead zone of 22937 out of 65535, carried over to DirectInput's scale
  // of 0 to 10000 and rounded down: 22937 * 10000 / 65535 = 3499.96, hence 3499.
  EXPECT_EQ(device->deadZones[DIJOFS_X], 3499u);
  EXPECT_EQ(device->deadZones[DIJOFS_Y], 3499u);
  EXPECT_NE(device->event, nullptr);
  EXPECT_EQ(device->acquires, 1);
  ASSERT_EQ(device->effects.size(), 2u);
  // Motor 1 plays the sine and motor 0 the constant force. This fixes which branch of
  // FakeEffect::SetParameters a motor reaches.
  EXPECT_TRUE(IsEqualGUID(static_cast<FakeEffect*>(pad.motors[1].effect)->kind, D_GUID_Sine));
  EXPECT_TRUE(IsEqualGUID(static_cast<FakeEffect*>(pad.motors[0].effect)->kind, D_GUID_ConstantForce));
  EXPECT_EQ(pad.motors[0].power, 10000);
  EXPECT_EQ(pad.motors[1].playing, 0);
  EXPECT_EQ(pad.deadZone, 22937);
  // DirectInput reports a centred hat as -1, so the state before the first reading has to hold
  // this value; 0 would mean that the hat is pushed up.
  for (uint32_t hat : pad.state.pov) EXPECT_EQ(hat, 0xFFFFFFFFu);

  // Let go: every device and effect is released.
  ASSERT_EQ(EndJoypads(), 0);
  EXPECT_EQ(g_InputSystem.joypadCount, 0);
  // `device` can still be read here because the fake's Release does not delete it. `pad` is a
  // reference into the joypad table and is not used after the release.
  EXPECT_EQ(device->refs, 0);
  EXPECT_GE(device->unacquires, 1);
  EXPECT_EQ(device->event, nullptr);
  for (FakeEffect* e : device->effects) {
    EXPECT_EQ(e->refs, 0);
    EXPECT_EQ(e->unloads, 1);
  }
}

// With keepXInputInDirectInput set, the DirectInput twin stays in the list beside the two XInput
// pads, which makes 3. Its record is at index 2, behind both of them.
TEST_F(ZkInputJoypads, KeptXInputDevicesAndBackgroundModeAreHonoured) {
  fake_.names = {L"Controller (XBOX 360 For Windows)"};
  g_InputSystem.keepXInputInDirectInput = 1;
  g_InputSystem.joypadBackgroundMode = 1;
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  ASSERT_EQ(g_InputSystem.joypadCount, 3);
  FakeDevice* device = fake_.created[0];
  EXPECT_EQ(device->cooperation, (std::vector<DWORD>{DISCL_NONEXCLUSIVE | DISCL_BACKGROUND}));
  // No force feedback in the background.
  EXPECT_TRUE(device->effects.empty());
  EXPECT_EQ(InputPF_IsVibrationAvailable(2, 0), 0);
  // Background mode takes the force feedback from the DirectInput pad only; the XInput pad at
  // index 0 still has its motors.
  EXPECT_EQ(InputPF_IsVibrationAvailable(0, 1), 1);
}

TEST_F(ZkInputJoypads, ASeventeenthPadIsNotAdded) {
  // With no XInput function there are no XInput pads ahead of the list, so the DirectInput devices
  // alone fill the 16 places.
  g_InputSystem.xinputGetState = nullptr;
  for (int i = 0; i < 20; i++) fake_.names.push_back(L"Pad " + std::to_wstring(i));
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  EXPECT_EQ(g_InputSystem.joypadCount, 16);
  EXPECT_EQ(fake_.enumerated, 16);  // the enumeration stopped at the sixteenth
}

TEST_F(ZkInputJoypads, DevicesThatFailTheirSetUpAreLeftOut) {
  g_InputSystem.xinputGetState = nullptr;
  fake_.names = {L"Good", L"Broken", L"Also good"};
  fake_.failDataFormatOf1 = true;
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  EXPECT_EQ(g_InputSystem.joypadCount, 2);
  // The rejected device was created and then released. Its place in the joypad table goes to the
  // next device, so "Also good" is at index 1 there although it was created third.
  EXPECT_EQ(fake_.created[1]->refs, 0);
  EXPECT_EQ(std::wstring(g_InputSystem.joypads[1].instanceName), L"Also good");
  InputPF_ReleaseJoypads();

  // Refused access twice: the second try runs in the background, then the pad goes.
  FakeDirectInput second;
  second.names = {L"Good", L"Locked"};
  // One refusal for the foreground and one for the background. With a single refusal the second
  // try would succeed and the pad would stay.
  second.acquireFailuresOf1 = 2;
  g_InputSystem.directInput = static_cast<IDirectInput8W*>(&second);
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  EXPECT_EQ(g_InputSystem.joypadCount, 1);
  FakeDevice* locked = second.created[1];
  EXPECT_EQ(locked->refs, 0);
  EXPECT_EQ(locked->acquires, 2);
  EXPECT_EQ(locked->cooperation.back(), DWORD(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  // By the time the last Acquire is refused the device may already have effects, and those have to
  // be released along with it.
  for (FakeEffect* e : locked->effects) EXPECT_EQ(e->refs, 0);
  // `second` is a local object, so its pads are released before it goes out of scope, and
  // directInput is pointed back at fake_ for TearDown.
  InputPF_ReleaseJoypads();
  g_InputSystem.directInput = static_cast<IDirectInput8W*>(&fake_);
}

// INPUT_MULTIMEDIA_JOYSTICKS is a marker, not an object, so the DirectInput functions must answer
// -1 rather than call through it. The second half has a real fake but a layer that is not started,
// which the checked functions refuse as well.
TEST_F(ZkInputJoypads, WithoutDirectInputNothingIsSetUp) {
  g_InputSystem.directInput = INPUT_MULTIMEDIA_JOYSTICKS;
  EXPECT_EQ(InputPF_SetupJoypads(), -1);
  EXPECT_EQ(InputPF_ReleaseJoypads(), -1);
  g_InputSystem.started = 0;
  g_InputSystem.directInput = static_cast<IDirectInput8W*>(&fake_);
  EXPECT_EQ(SetupJoypadsChecked(), -1);
  EXPECT_EQ(EndJoypads(), -1);
  g_InputSystem.started = 1;
}

// After an activation change the pads take the foreground again, or the background while
// the window is inactive or in background mode; a refused foreground falls back.
TEST_F(ZkInputJoypads, AnActivationChangeAcquiresTheDevicesAgain) {
  g_InputSystem.xinputGetState = nullptr;
  fake_.names = {L"Pad", L"Busy pad"};
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  ASSERT_EQ(g_InputSystem.joypadCount, 2);
  // The keyboard shares the reacquire path with the pads. It is a local object, so the global
  // pointer to it is cleared at the end of the test.
  FakeDevice keyboard;
  g_InputSystem.keyboardDevice = static_cast<IDirectInputDevice8W*>(&keyboard);
  constexpr DWORD kFront = DISCL_EXCLUSIVE | DISCL_FOREGROUND;
  constexpr DWORD kBack = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  struct Case {
    const char* name;
    int active;
    int backgroundMode;
    int busyAcquireFailures;
    std::vector<DWORD> padLevels;   // what the first pad is set to
    std::vector<DWORD> busyLevels;  // and the second
    int busyAcquires;
  };
  const Case cases[] = {
      {"active: the foreground", 1, 0, 0, {kFront}, {kFront}, 1},
      {"inactive: the background", 0, 0, 0, {kBack}, {kBack}, 1},
      {"background mode", 1, 1, 0, {kBack}, {kBack}, 1},
      {"a refused acquire retries in the background", 1, 0, 1, {kFront}, {kFront, kBack}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice* pad = fake_.created[0];
    FakeDevice* busy = fake_.created[1];
    // Setting up the pads has already recorded levels and acquires, and so has each earlier case.
    // Clearing them makes the counts below belong to the one InputPF_ReacquireDevices call.
    for (FakeDevice* d : {pad, busy, &keyboard}) {
      d->cooperation.clear();
      d->acquires = 0;
      d->unacquires = 0;
    }
    // Only the second pad is made to refuse. In the last case its first Acquire fails in the
    // foreground and its second succeeds in the background, giving two levels and two acquires,
    // while the first pad keeps the foreground with one.
    busy->acquireFailures = c.busyAcquireFailures;
    g_WindowState.active = c.active;
    g_InputSystem.joypadBackgroundMode = c.backgroundMode;
    EXPECT_EQ(InputPF_ReacquireDevices(), 0);
    EXPECT_EQ(pad->unacquires, 1);
    EXPECT_EQ(pad->cooperation, c.padLevels);
    EXPECT_EQ(pad->acquires, 1);
    EXPECT_EQ(busy->cooperation, c.busyLevels);
    EXPECT_EQ(busy->acquires, c.busyAcquires);
    EXPECT_EQ(keyboard.unacquires, 1);
    EXPECT_EQ(keyboard.acquires, 1);
    // The keyboard is let go and acquired again, but its cooperative level is left as it was, even
    // when the pads change to the background.
    EXPECT_TRUE(keyboard.cooperation.empty());
  }
  g_InputSystem.keyboardDevice = nullptr;
  g_WindowState.active = 1;
}

// Sets the motor fields by hand and then drives the two functions that send them:
// ProcessJoypadVibration, which also advances the time, and RefreshJoypadVibration, called after
// the window's activation changes.
TEST_F(ZkInputJoypads, XInputMotorsAreTimedSentAndSilencedWhileInactive) {
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  ASSERT_EQ(g_InputSystem.joypadCount, 2);
  JoypadMotor& left = g_InputSystem.joypads[0].motors[0];
  left.playing = 1;
  left.power = 5000;
  left.duration = 500;
  // Time is counted from the last update, so a stale value here could use up the 500 ms in the
  // first call.
  left.lastUpdate = QueryNowMilliCount();
  ProcessJoypadVibration();
  ASSERT_EQ(g_xinputCalls.size(), 1u);
  EXPECT_EQ(g_xinputCalls[0].user, 0u);
  // Power runs from 0 to 10000 and XInput's motor speed from 0 to 65535: 5000 * 65535 / 10000 =
  // 32767.5, cut to 32767. Full power of 10000 gives 65535, as the right motor shows further down.
  EXPECT_EQ(g_xinputCalls[0].left, 32767);
  EXPECT_EQ(g_xinputCalls[0].right, 0);
  ProcessJoypadVibration();
  EXPECT_EQ(g_xinputCalls.size(), 1u);  // nothing changed, nothing sent

  // Inactive: silent, still playing; active again: it resumes.
  g_WindowState.active = 0;
  RefreshJoypadVibration();
  ASSERT_EQ(g_xinputCalls.size(), 2u);
  EXPECT_EQ(g_xinputCalls[1].left, 0);
  EXPECT_EQ(left.playing, 1);
  g_WindowState.active = 1;
  RefreshJoypadVibration();
  ASSERT_EQ(g_xinputCalls.size(), 3u);
  EXPECT_EQ(g_xinputCalls[2].left, 32767);

  // The frame in which 500 ms have passed stops it.
  left.elapsed = 499;
  // Sets the last update at least 1 ms into the past, so 499 + 1 reaches the duration of 500 in
  // this call however fast the test runs.
  left.lastUpdate = QueryNowMilliCount() - 1;
  ProcessJoypadVibration();
  EXPECT_EQ(left.playing, 0);
  // A motor that has run out goes back to full power, so the 5000 set above does not carry over to
  // its next use.
  EXPECT_EQ(left.power, 10000);
  ASSERT_EQ(g_xinputCalls.size(), 4u);
  EXPECT_EQ(g_xinputCalls[3].left, 0);

  // An endless motor runs on; HaltPadMotor stops it (the pad number may carry 0x1000).
  JoypadMotor& right = g_InputSystem.joypads[1].motors[1];
  right.playing = 1;
  right.power = 10000;
  right.duration = -1;
  // An elapsed time far beyond any real duration shows that with a duration of -1 it is not
  // compared at all.
  right.elapsed = 1 << 30;
  ProcessJoypadVibration();
  EXPECT_EQ(right.playing, 1);
  EXPECT_EQ(g_xinputCalls.back().user, 2u);
  EXPECT_EQ(g_xinputCalls.back().right, 65535);
  EXPECT_EQ(HaltPadMotor(9, -1), 0);  // no such pad
  EXPECT_EQ(right.playing, 1);
  // Pad numbers start at 1 here, so 2 means joypads[1], which is XInput user 2. The 0x1000 bit is
  // ignored, and -1 in place of a motor number reaches motor 1 too. The stop is sent at once,
  // without another ProcessJoypadVibration.
  EXPECT_EQ(HaltPadMotor(2 | 0x1000, -1), 0);
  EXPECT_EQ(right.playing, 0);
  EXPECT_EQ(g_xinputCalls.back().right, 0);
}

TEST_F(ZkInputJoypads, DirectInputEffectsStartChangeAndStop) {
  g_InputSystem.xinputGetState = nullptr;
  fake_.names = {L"Wheel"};
  ASSERT_EQ(SetupJoypadsChecked(), 0);
  // Motor 1 holds the sine effect, so its power arrives as the dwMagnitude of a DIPERIODIC. No
  // scaling is needed, as both run from 0 to 10000.
  JoypadMotor& motor = g_InputSystem.joypads[0].motors[1];
  FakeEffect* effect = static_cast<FakeEffect*>(motor.effect);
  motor.playing = 1;
  motor.power = 7000;
  motor.duration = -1;
  InputPF_ApplyVibration();
  EXPECT_EQ(effect->magnitude, 7000);
  // For a motor that is not yet running, the parameters are set without DIEP_START and the effect
  // is started by a separate Start call.
  EXPECT_EQ(effect->lastFlags, DWORD(DIEP_TYPESPECIFICPARAMS));
  EXPECT_EQ(effect->starts, 1);
  motor.power = 3000;
  InputPF_ApplyVibration();
  EXPECT_EQ(effect->magnitude, 3000);
  // For a running motor the new force is sent with DIEP_START in the same call. The fake does not
  // count this as a start, so `starts` still being 1 below means that Start was not called again,
  // neither for the change nor for the unchanged call after it.
  EXPECT_EQ(effect->lastFlags, DWORD(DIEP_TYPESPECIFICPARAMS | DIEP_START));
  InputPF_ApplyVibration();
  EXPECT_EQ(effect->starts, 1);
  // Inactive: stopped; on activation started again.
  g_WindowState.active = 0;
  InputPF_ApplyVibration();
  EXPECT_EQ(effect->stops, 1);
  // `started` follows the device, `playing` the wish of the program. Inactivity clears just the
  // first, which is why the next call in an active window can start the effect again.
  EXPECT_EQ(motor.started, 0);
  g_WindowState.active = 1;
  InputPF_ApplyVibration();
  EXPECT_EQ(effect->starts, 2);
  // Pad number 1 is joypads[0], while the motor number counts from 0. Halting both stops the
  // effect and sets its force to 0.
  EXPECT_EQ(HaltPadMotor(1, 1), 0);
  EXPECT_EQ(effect->stops, 2);
  EXPECT_EQ(effect->magnitude, 0);
  EXPECT_EQ(motor.playing, 0);
}

// ---------------------------------------------------------------------------------------
// Platform calls of the system API table
// ---------------------------------------------------------------------------------------

std::vector<JOYCAPSW> g_joysticks;
// The joystick id is the index into g_joysticks, so the ids in use have no gaps. Any id past the
// end counts as unplugged, which limits the pad count to the size of the vector.
MMRESULT WINAPI FakeJoyGetDevCaps(UINT_PTR id, LPJOYCAPSW caps, UINT) {
  if (id >= g_joysticks.size()) return JOYERR_UNPLUGGED;
  *caps = g_joysticks[id];
  return JOYERR_NOERROR;
}

// Indexed by virtual-key code, unlike FakeDevice::keys, which goes by DirectInput key code. In
// both 0x80 marks a key held down.
uint8_t g_keyboardState[256];
BOOL WINAPI FakeGetKeyboardState(PBYTE state) {
  std::memcpy(state, g_keyboardState, 256);
  return TRUE;
}

// Replaces two entries of the system API table and the reported Windows version, and puts them
// back afterwards. No pad or keyboard device is installed; a test that needs one sets the global
// pointer itself and clears it again.
class ZkInputPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSystemApi();
    saved_ = g_SystemApi.joyGetDevCapsW;
    savedKeyboard_ = g_SystemApi.GetKeyboardState;
    g_SystemApi.joyGetDevCapsW = FakeJoyGetDevCaps;
    g_SystemApi.GetKeyboardState = FakeGetKeyboardState;
    std::memset(g_keyboardState, 0, sizeof(g_keyboardState));
    savedOs_ = g_SystemInfo.osVersionCode;
    // The version takes part in choosing between the DirectInput keyboard and the window's key
    // state. A fixed value keeps the tests independent of the system they run on.
    g_SystemInfo.osVersionCode = SYSTEM_OS_WIN7;
  }
  void TearDown() override {
    g_SystemApi.joyGetDevCapsW = saved_;
    g_SystemApi.GetKeyboardState = savedKeyboard_;
    g_InputSystem.noDirectInput = 0;
    g_InputSystem.useDirectInputKeyboard = 0;
    g_SystemInfo.osVersionCode = savedOs_;
    g_WindowState.mainThreadId = 0;
  }
  int32_t savedOs_ = 0;
  decltype(g_SystemApi.joyGetDevCapsW) saved_ = nullptr;
  decltype(g_SystemApi.GetKeyboardState) savedKeyboard_ = nullptr;
};

TEST_F(ZkInputPlatform, WithoutDirectInputTheMultimediaJoysticksServe) {
  g_joysticks.assign(2, JOYCAPSW{});
  g_joysticks[0].wNumButtons = 4;
  g_joysticks[1].wCaps = JOYCAPS_HASZ | JOYCAPS_HASR;
  g_InputSystem.noDirectInput = 1;
  // Makes StartInputSystem fill the key map again; without this the check of keyMap below might
  // see what an earlier start left there.
  g_InputSystem.keyMapSetUp = 0;
  ASSERT_EQ(StartInputSystem(), 0);
  EXPECT_EQ(g_InputSystem.directInput, INPUT_MULTIMEDIA_JOYSTICKS);
  ASSERT_EQ(g_InputSystem.joypadCount, 2);
  EXPECT_EQ(g_InputSystem.joypads[0].buttonCount, 4);
  EXPECT_EQ(g_InputSystem.joypads[0].hasZAndR, 0);
  // Pad 1 reports both the Z and the R axis and pad 0 neither, so the two records show both values
  // of the flag.
  EXPECT_EQ(g_InputSystem.joypads[1].hasZAndR, 1);
  EXPECT_EQ(g_InputSystem.joypads[1].deadZone, 22937);
  EXPECT_EQ(g_InputSystem.keyMap[0][1], 208);
  // No vibration without DirectInput.
  g_InputSystem.joypads[0].motors[0].playing = 1;
  EXPECT_EQ(InputPF_IsVibrationAvailable(0, 0), 0);
  EXPECT_EQ(StopInputSystem(), 0);
  EXPECT_EQ(g_InputSystem.directInput, nullptr);
  // The first stop has already ended the layer, so a second one is refused rather than repeated.
  EXPECT_EQ(StopInputSystem(), -1);
  const std::wstring log = ReadLog();
  EXPECT_NE(log.find(L"パッドの数は 2 個です"), std::wstring::npos);
  EXPECT_NE(log.find(L"入力関連の初期化をしました"), std::wstring::npos);
  EXPECT_NE(log.find(L"入力関連の終了処理... 完了"), std::wstring::npos);
}

TEST_F(ZkInputPlatform, TheWindowsKeyboardPathTranslatesAndReadsOncePerMillisecond) {
  g_InputSystem.directInput = nullptr;
  // The window's key state belongs to the thread that receives its messages, so
  // InputPF_ReadKeyboard reads it only on the thread recorded here.
  g_WindowState.mainThreadId = GetCurrentThreadId();
  g_keyboardState['Z'] = 0x80;
  g_keyboardState[VK_RETURN] = 0x80;
  g_keyboardState[VK_XBUTTON2] = 0x80;
  // Five milliseconds back, so the call is not taken for a repeat within the same millisecond. The
  // later readings that must take place do the same.
  g_InputSystem.lastKeyboardRefresh = QueryNowMilliCount() - 5;
  EXPECT_EQ(InputPF_ReadKeyboard(0), 1);
  EXPECT_EQ(Input_IsKeyBitSet(44), 1);
  EXPECT_EQ(Input_IsKeyBitSet(0x1C), 1);
  // Windows has one virtual key for both Enter keys, so VK_RETURN sets the main one (0x1C) and the
  // keypad one (0x9C) together.
  EXPECT_EQ(Input_IsKeyBitSet(0x9C), 1);
  // The mouse buttons come from the same key state: the second extra button is index 4, and the
  // left button at index 0 is up.
  EXPECT_EQ(g_InputSystem.mouseButtons[4], 1);
  EXPECT_EQ(g_InputSystem.mouseButtons[0], 0);
  EXPECT_EQ(g_InputSystem.mouseButtonsValid, 1);
  // Within the millisecond of the last reading the state is not read again.
  g_keyboardState['Z'] = 0;
  int result = -1;
  for (int tries = 0; tries < 100; tries++) {
    const int now = QueryNowMilliCount();
    g_InputSystem.lastKeyboardRefresh = now;
    result = InputPF_ReadKeyboard(0);
    if (QueryNowMilliCount() == now) break;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Input_IsKeyBitSet(44), 1);
  g_InputSystem.lastKeyboardRefresh = QueryNowMilliCount() - 5;
  EXPECT_EQ(InputPF_ReadKeyboard(0), 1);
  EXPECT_EQ(Input_IsKeyBitSet(44), 0);
  // Another thread does not read at all.
  g_keyboardState['Z'] = 0x80;
  // No running thread has the id 0, so this thread no longer counts as the main one. The call
  // answers 0, and the newly pressed Z does not show up, as the old key state stays in place.
  g_WindowState.mainThreadId = 0;
  g_InputSystem.lastKeyboardRefresh = QueryNowMilliCount() - 5;
  EXPECT_EQ(InputPF_ReadKeyboard(0), 0);
  EXPECT_EQ(Input_IsKeyBitSet(44), 0);
  // The key table is global, so Enter, which is still set from this test, would otherwise be seen
  // by the next one.
  std::memset(g_InputSystem.keys, 0, sizeof(g_InputSystem.keys));
}

TEST_F(ZkInputPlatform, TheDirectInputKeyboardIsReadWhenAskedFor) {
  FakeDirectInput directInput;
  FakeDevice keyboard;
  keyboard.keys[44] = 0x80;
  keyboard.keys[0x36] = 0x80;  // replaced by the window's right Shift
  // The first GetDeviceState answers DIERR_NOTACQUIRED. The layer then acquires the device and
  // reads again, so the call as a whole still succeeds.
  keyboard.stateFailures = 1;
  // Code 0x36 is the right Shift. The device says it is down and the window's state says it is up,
  // so the expected 0 shows which of the two wins.
  g_keyboardState[VK_RSHIFT] = 0;
  g_InputSystem.directInput = static_cast<IDirectInput8W*>(&directInput);
  g_InputSystem.keyboardDevice = static_cast<IDirectInputDevice8W*>(&keyboard);
  g_InputSystem.useDirectInputKeyboard = 1;
  g_InputSystem.lastKeyboardRefresh = QueryNowMilliCount() - 5;
  EXPECT_EQ(InputPF_ReadKeyboard(0), 1);
  EXPECT_EQ(keyboard.acquires, 1);  // the failed read acquired the device again
  EXPECT_EQ(Input_IsKeyBitSet(44), 1);
  EXPECT_EQ(Input_IsKeyBitSet(0x36), 0);
  // Without the request the window's state serves from Vista on.
  g_InputSystem.useDirectInputKeyboard = 0;
  g_WindowState.mainThreadId = GetCurrentThreadId();
  g_InputSystem.lastKeyboardRefresh = QueryNowMilliCount() - 5;
  EXPECT_EQ(InputPF_ReadKeyboard(0), 1);
  // Z is down on the fake device but up in g_keyboardState, so a cleared bit proves that this
  // reading came from the window's state.
  EXPECT_EQ(Input_IsKeyBitSet(44), 0);
  g_InputSystem.keyboardDevice = nullptr;
  g_InputSystem.directInput = nullptr;
}

// ---------------------------------------------------------------------------------------
// IME
// ---------------------------------------------------------------------------------------

HIMC const kContext = reinterpret_cast<HIMC>(0x5150);

// The state behind all the Imm fakes below: what the IME would answer, how it should fail, and a
// log of the calls made to it. The fixture replaces it with a fresh one before each test.
struct FakeIme {
  std::wstring composition;
  std::wstring result;
  LONG cursor = 0;
  LONG clauseBytes = 0;
  bool negative = false;  // every read answers IMM_ERROR_GENERAL
  bool overstate = false;  // reads claim more bytes than they were given
  std::vector<uint8_t> candidates;
  bool failCandidateRead = false;
  BOOL openStatus = TRUE;
  // Holds the calls that change something, in order. Queries such as reading the composition
  // string or the open status are not logged, so tests can compare the whole list.
  std::vector<std::wstring> calls;
  // What the reconversion query does to the request's composition part.
  DWORD reconvertOffset = 0;
  DWORD reconvertLength = 0;
  BOOL acceptReconvert = TRUE;
  HIMC associated = kContext;
};
FakeIme g_ime;

HIMC WINAPI FakeImmGetContext(HWND) { return kContext; }
BOOL WINAPI FakeImmReleaseContext(HWND, HIMC) { return TRUE; }
// Follows ImmGetCompositionStringW: sizes are in bytes, a buffer size of 0 asks for the length
// needed, and no terminator is written. The caller has to end the string itself from the answered
// length.
LONG WINAPI FakeImmGetCompositionString(HIMC, DWORD index, LPVOID buffer, DWORD bytes) {
  if (g_ime.negative) return IMM_ERROR_GENERAL;
  std::wstring text;
  switch (index) {
    case GCS_COMPSTR: text = g_ime.composition; break;
    case GCS_RESULTSTR: text = g_ime.result; break;
    case GCS_CURSORPOS: return g_ime.cursor;
    case GCS_COMPCLAUSE: {
      // Clears as many bytes as both the buffer and the clause data allow. With a buffer size of 0
      // this answers 0 instead of the length needed, so the clause data must be read straight into
      // a buffer.
      const DWORD n = std::min<DWORD>(bytes, DWORD(g_ime.clauseBytes));
      std::memset(buffer, 0, n);
      return g_ime.overstate ? 100000 : LONG(n);
    }
    case GCS_COMPATTR: return 0;
    default: return 0;
  }
  const DWORD needed = DWORD(text.size() * 2);
  if (bytes == 0) return LONG(needed);
  const DWORD copied = std::min(needed, bytes);
  std::memcpy(buffer, text.data(), copied);
  // When overstating, the answer exceeds the buffer although the copy does not: 600 characters are
  // 1200 bytes, and 1264 is claimed. A caller that placed its terminator by this number would
  // write outside its buffer.
  return g_ime.overstate ? LONG(needed + 64) : LONG(copied);
}
DWORD WINAPI FakeImmGetCandidateList(HIMC, DWORD, LPCANDIDATELIST list, DWORD size) {
  // The size query succeeds even when failCandidateRead is set, so the failure comes between
  // asking for the size and reading the data.
  if (size == 0) return DWORD(g_ime.candidates.size());
  if (g_ime.failCandidateRead) return 0;
  std::memcpy(list, g_ime.candidates.data(), std::min<size_t>(size, g_ime.candidates.size()));
  return DWORD(g_ime.candidates.size());
}
BOOL WINAPI FakeImmGetOpenStatus(HIMC) { return g_ime.openStatus; }
BOOL WINAPI FakeImmSetOpenStatus(HIMC, BOOL open) {
  g_ime.calls.push_back(open ? L"open" : L"close");
  return TRUE;
}
BOOL WINAPI FakeImmNotifyIME(HIMC, DWORD action, DWORD index, DWORD) {
  if (action == NI_COMPOSITIONSTR && index == CPS_CANCEL) g_ime.calls.push_back(L"cancel");
  return TRUE;
}
BOOL WINAPI FakeImmSetCompositionString(HIMC, DWORD index, LPVOID comp, DWORD bytes, LPVOID, DWORD) {
  if (index == SCS_SETSTR) {
    // The text comes with its length in bytes, two for each UTF-16 unit, and need not be
    // terminated.
    g_ime.calls.push_back(L"set:" + std::wstring(static_cast<const wchar_t*>(comp), bytes / 2));
    return TRUE;
  }
  RECONVERTSTRING* request = static_cast<RECONVERTSTRING*>(comp);
  if (index == SCS_QUERYRECONVERTSTRING) {
    // In a RECONVERTSTRING the offsets are in bytes, dwStrOffset counting from the start of the
    // structure, while the lengths are in characters. The text is taken by its length.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(reinterpret_cast<uint8_t*>(request) + request->dwStrOffset);
    g_ime.calls.push_back(L"query:" + std::wstring(text, request->dwStrLen));
    // Plays the part of an IME that picks the piece to convert: it overwrites the composition
    // range, which the caller reads back afterwards. The values come from the test unchecked and
    // may lie outside the text.
    request->dwCompStrOffset = g_ime.reconvertOffset;
    request->dwCompStrLen = g_ime.reconvertLength;
    return g_ime.acceptReconvert;
  }
  if (index == SCS_SETRECONVERTSTRING) g_ime.calls.push_back(L"reconvert");
  return TRUE;
}
HIMC WINAPI FakeImmAssociateContext(HWND, HIMC context) {
  g_ime.calls.push_back(context == nullptr ? L"detach" : L"attach");
  // Returns the context that was attached before, as the real function does. The input layer keeps
  // it in savedImeContext so that it can attach it again later.
  HIMC previous = g_ime.associated;
  g_ime.associated = context;
  return previous;
}
BOOL WINAPI FakeWINNLSEnableIME(HWND, BOOL enable) {
  g_ime.calls.push_back(enable ? L"enable" : L"disable");
  return TRUE;
}

// Runs the IME message handler and the key input fields against g_ime. Messages go straight to
// IMEMessageHandler without a window, so each step takes effect before Send returns.
class ZkInputIme : public ::testing::Test {
 protected:
  // The replaced members of the system API table, put back after each test.
  struct Saved {
    decltype(g_SystemApi.ImmGetContext) getContext;
    decltype(g_SystemApi.ImmReleaseContext) releaseContext;
    decltype(g_SystemApi.ImmGetCompositionStringW) getComposition;
    decltype(g_SystemApi.ImmGetCandidateListW) getCandidates;
    decltype(g_SystemApi.ImmGetOpenStatus) getOpenStatus;
    decltype(g_SystemApi.ImmSetOpenStatus) setOpenStatus;
    decltype(g_SystemApi.ImmNotifyIME) notify;
    decltype(g_SystemApi.ImmSetCompositionStringW) setComposition;
    decltype(g_SystemApi.ImmAssociateContext) associate;
    decltype(g_SystemApi.WINNLSEnableIME) enable;
  };
  void SetUp() override {
    EnsureSystemApi();
    SystemApiTable& api = g_SystemApi;
    saved_ = {api.ImmGetContext,           api.ImmReleaseContext, api.ImmGetCompositionStringW,
              api.ImmGetCandidateListW,    api.ImmGetOpenStatus,  api.ImmSetOpenStatus,
              api.ImmNotifyIME,            api.ImmSetCompositionStringW, api.ImmAssociateContext,
              api.WINNLSEnableIME};
    api.ImmGetContext = FakeImmGetContext;
    api.ImmReleaseContext = FakeImmReleaseContext;
    api.ImmGetCompositionStringW = FakeImmGetCompositionString;
    api.ImmGetCandidateListW = FakeImmGetCandidateList;
    api.ImmGetOpenStatus = FakeImmGetOpenStatus;
    api.ImmSetOpenStatus = FakeImmSetOpenStatus;
    api.ImmNotifyIME = FakeImmNotifyIME;
    api.ImmSetCompositionStringW = FakeImmSetCompositionString;
    api.ImmAssociateContext = FakeImmAssociateContext;
    api.WINNLSEnableIME = FakeWINNLSEnableIME;
    g_ime = FakeIme();
    ClearInputCharRing();
    g_InputChar.composition[0] = 0;
    g_InputChar.composing = 0;
    g_InputChar.compositionCursor = 0;
  }
  void TearDown() override {
    // The candidate list and the input fields go before the table is restored, so any IME call
    // made on the way still reaches the fakes and not the system.
    Input_DropCandidateList();
    KeyInput_DeleteAll();
    ClearInputCharRing();
    // Tests point these two at objects on their own stack, which no longer exist once the test
    // body has ended.
    g_InputChar.threadMgr = nullptr;
    g_InputChar.uiElementSink = nullptr;
    g_InputChar.imeEnabled = 0;
    g_InputChar.imeOpenStatus = 0;
    g_InputChar.imeOnForField = 0;
    g_InputChar.imeRestoreStep = 0;
    g_InputChar.savedImeContext = nullptr;
    SystemApiTable& api = g_SystemApi;
    api.ImmGetContext = saved_.getContext;
    api.ImmReleaseContext = saved_.releaseContext;
    api.ImmGetCompositionStringW = saved_.getComposition;
    api.ImmGetCandidateListW = saved_.getCandidates;
    api.ImmGetOpenStatus = saved_.getOpenStatus;
    api.ImmSetOpenStatus = saved_.setOpenStatus;
    api.ImmNotifyIME = saved_.notify;
    api.ImmSetCompositionStringW = saved_.setComposition;
    api.ImmAssociateContext = saved_.associate;
    api.WINNLSEnableIME = saved_.enable;
  }
  static intptr_t Send(UINT message, WPARAM wParam, LPARAM lParam) {
    // The window is null, which the fakes allow because they ignore it. WM_IME_REQUEST gives its
    // size through the return value, so tests check that as well.
    return IMEMessageHandler(nullptr, message, wParam, lParam);
  }
  Saved saved_ = {};
};

// The fake IME claims more data than it was given room for. The handler has to trust its own
// buffer sizes instead of the answer: 600 characters are cut to INPUT_COMPOSITION_UNITS - 1, which
// leaves room for the terminator.
TEST_F(ZkInputIme, CompositionStringsStayWithinTheirBuffers) {
  EXPECT_EQ(Send(WM_IME_STARTCOMPOSITION, 0, 0), 0);
  EXPECT_EQ(IsImeCompositionActive(), 1);
  g_ime.composition = std::wstring(600, L'k');
  g_ime.overstate = true;
  EXPECT_EQ(Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR), 0);
  EXPECT_EQ(std::wstring(g_InputChar.composition), std::wstring(INPUT_COMPOSITION_UNITS - 1, L'k'));
  g_ime.clauseBytes = 12;
  Send(WM_IME_COMPOSITION, 0, GCS_COMPCLAUSE);
  // Each clause entry is a 32-bit offset, so the count is bytes / 4. The claimed 100000 bytes are
  // cut to the buffer's INPUT_CLAUSE_BYTES; the honest answer of 12 bytes below gives 3.
  EXPECT_EQ(g_InputChar.clauseCount, INPUT_CLAUSE_BYTES / 4);
  g_ime.overstate = false;
  Send(WM_IME_COMPOSITION, 0, GCS_COMPCLAUSE);
  EXPECT_EQ(g_InputChar.clauseCount, 3);
  // A failed read is an empty string.
  g_ime.negative = true;
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_RESULTSTR | GCS_CURSORPOS | GCS_COMPCLAUSE);
  EXPECT_EQ(g_InputChar.composition[0], 0);
  EXPECT_EQ(g_InputChar.clauseCount, 0);
  EXPECT_EQ(g_InputChar.compositionCursor, 0);
  ZkWChar out[2];
  // A failed result read must put nothing into the ring, so there is no character to take out.
  EXPECT_EQ(PopInputChar(out, 1), 0);
  EXPECT_EQ(Send(WM_IME_ENDCOMPOSITION, 0, 0), 0);
  EXPECT_EQ(IsImeCompositionActive(), 0);
}

TEST_F(ZkInputIme, AResultGoesIntoTheRingAndTheCursorCountsCharacters) {
  g_ime.composition = L"\xD842\xDFB7" L"あい";
  g_ime.cursor = 3;  // after the pair and one more
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  // The IME counts the cursor in UTF-16 units, the input layer in characters. Three units are the
  // surrogate pair (two units, one character) and one kana, hence 2.
  EXPECT_EQ(g_InputChar.compositionCursor, 2);
  g_ime.result = L"漢字";
  g_ime.composition = L"";
  Send(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  // The message names only the result, yet the composition is emptied too, because its text has
  // just been taken over as the result.
  EXPECT_EQ(g_InputChar.composition[0], 0);
  ZkWChar out[2];
  ASSERT_EQ(PopInputChar(out, 1), 1);
  EXPECT_EQ(out[0], L'漢');
  ASSERT_EQ(PopInputChar(out, 1), 1);
  EXPECT_EQ(out[0], L'字');
  // A cursor past the composition's end stays at its end.
  g_ime.composition = L"ab";
  g_ime.cursor = 50;
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  // The cursor of 50 is held to the two characters of "ab".
  EXPECT_EQ(g_InputChar.compositionCursor, 2);
}

TEST_F(ZkInputIme, CandidatesComeFromImmUnlessTextServicesServeThem) {
  g_ime.candidates.assign(40, 0);
  // In a CANDIDATELIST dwSize is at byte 0, dwStyle at 4 and dwCount at 8, so in little-endian
  // order this byte makes the count 2. The handler keeps the block as it came, all 40 bytes.
  g_ime.candidates[8] = 2;  // count
  EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0), 0);
  ASSERT_NE(g_InputChar.candidateList, nullptr);
  EXPECT_EQ(g_InputChar.candidateListSize, 40);
  EXPECT_EQ(g_InputChar.candidateList[8], 2);
  EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 0), 0);
  EXPECT_EQ(g_InputChar.candidateList, nullptr);
  g_ime.failCandidateRead = true;
  Send(WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 0);
  EXPECT_EQ(g_InputChar.candidateList, nullptr);
  // The size in the message is the one that the size query answered before the read itself failed.
  // No half-filled list may be left behind.
  EXPECT_NE(ReadLog().find(L"漢字変換候補の取得に失敗しました  BufSize:40"), std::wstring::npos);
  g_ime.failCandidateRead = false;
  int stand = 0;
  // With a thread manager and a sink both present, Text Services supplies the candidates and the
  // IMM message is passed over. The pointers lead to a plain int, so this path may test them for
  // null but not call through them.
  g_InputChar.threadMgr = &stand;
  g_InputChar.uiElementSink = &stand;
  Send(WM_IME_NOTIFY, IMN_SETCANDIDATEPOS, 0);
  EXPECT_EQ(g_InputChar.candidateList, nullptr);
}

TEST_F(ZkInputIme, TheOpenStatusIsReadAfterItChangesAndTheImeReopensAfterActivation) {
  g_InputChar.imeEnabled = 1;
  Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  EXPECT_EQ(g_InputChar.imeOpenStatus, 1);
  EXPECT_EQ(IsImeInputOn(), 1);
  RequestImeRestoreIfOpen(nullptr);
  // The request only sets the step; the IME calls come with the next ProcessKeyInput, which brings
  // the step back to 0.
  EXPECT_EQ(g_InputChar.imeRestoreStep, 1);
  g_ime.composition = L"へんかん";
  ProcessKeyInput();
  EXPECT_EQ(g_InputChar.imeRestoreStep, 0);
  // The order matters: cancelling throws the composition away, so its text has to be read
  // beforehand in order to be set again as the last step, once the IME is open.
  EXPECT_EQ(g_ime.calls, (std::vector<std::wstring>{L"cancel", L"close", L"open", L"open", L"set:へんかん"}));
  // Closed: no re-open is asked for.
  g_ime.openStatus = FALSE;
  Send(WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  RequestImeRestoreIfOpen(nullptr);
  EXPECT_EQ(g_InputChar.imeRestoreStep, 0);
}

TEST_F(ZkInputIme, EnablingFollowsTheUseSettingAndTheActiveField) {
  // A window handle for the fakes: the contexts are moved on and off it.
  void* const savedWindow = g_WindowState.mainWindow;
  // Never used as a real window; it only has to be non-null. The previous value is kept because
  // the handle is global and TearDown does not restore it.
  g_WindowState.mainWindow = reinterpret_cast<void*>(0x777);
  g_InputChar.imeEnabled = 0;
  g_InputChar.imeUse = 0;
  const int field = CreateKeyInput(10, 0, 0, 0, 0, 0);
  // Differs from the other field in the fourth argument alone; activating it is expected to turn
  // the IME off, and going back to the first turns it on.
  const int numbers = CreateKeyInput(10, 0, 0, 1, 0, 0);
  g_ime.associated = kContext;
  ASSERT_EQ(ActivateKeyInput(field), 0);
  EXPECT_EQ(g_InputChar.imeEnabled, 1);
  ASSERT_EQ(ActivateKeyInput(numbers), 0);
  EXPECT_EQ(g_InputChar.imeEnabled, 0);
  EXPECT_EQ(g_InputChar.savedImeContext, kContext);
  // The first activation has no "attach", because the context is still in place at that point. It
  // is detached only for the second field, and from then on savedImeContext holds what the return
  // to the first field attaches.
  EXPECT_EQ(g_ime.calls, (std::vector<std::wstring>{L"enable", L"disable", L"detach"}));
  ASSERT_EQ(ActivateKeyInput(field), 0);
  EXPECT_EQ(g_ime.calls.back(), L"attach");
  EXPECT_EQ(DeleteAllKeyInputs(), 0);
  EXPECT_EQ(g_InputChar.imeEnabled, 0);
  // Deleting all the fields makes the old handle invalid, so activating it fails instead of
  // reaching a deleted field.
  EXPECT_EQ(ActivateKeyInput(field), -1);
  g_WindowState.mainWindow = savedWindow;
}

TEST_F(ZkInputIme, AReconversionHandsTheTextToTheImeAndTakesItsPartOut) {
  BaseFn_SetCharCodeFormat(TCF_UTF8);
  const int field = CreateKeyInput(20, 0, 0, 0, 0, 0);
  ASSERT_EQ(WriteKeyInputText(field, L"abcde"), 0);
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 0);  // no active field
  ASSERT_EQ(ActivateKeyInput(field), 0);
  // A null lParam asks for the size needed: the RECONVERTSTRING header of eight 32-bit members is
  // 32 bytes, and "abcde" with its terminator is 6 * 2 = 12 more, 44 in all. For "xy" further down
  // it is 32 + 6 = 38.
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, 0), 44);
  // A buffer smaller than asked for is refused.
  alignas(8) uint8_t buffer[64] = {};
  RECONVERTSTRING* request = reinterpret_cast<RECONVERTSTRING*>(buffer);
  request->dwSize = 40;
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(request)), 0);
  request->dwSize = 44;
  // The offset is in bytes and the length in characters, so 2 and 2 pick out "bc", the second and
  // third characters. They are removed from the field for the IME to convert, which leaves "ade".
  g_ime.reconvertOffset = 2;
  g_ime.reconvertLength = 2;
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(request)), 44);
  EXPECT_EQ(request->dwStrLen, 5u);
  // One query although three requests were sent with the field active: neither the size question
  // nor the buffer that was too small reaches the IME.
  EXPECT_EQ(g_ime.calls, (std::vector<std::wstring>{L"enable", L"query:abcde", L"reconvert"}));
  wchar_t text[16];
  EXPECT_EQ(ReadKeyInputText(field, text, 16), 3);
  EXPECT_EQ(std::wstring(text), L"ade");
  // An IME part outside the text is kept within it.
  ASSERT_EQ(WriteKeyInputText(field, L"xy"), 0);
  request->dwSize = 44;
  // Byte 400 lies far beyond the four bytes of "xy". The range is held to the text, which leaves
  // nothing to take out, so both characters stay.
  g_ime.reconvertOffset = 400;
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(request)), 38);
  EXPECT_EQ(ReadKeyInputText(field, text, 16), 2);
  // Refused: the text stays.
  g_ime.acceptReconvert = FALSE;
  g_ime.reconvertOffset = 0;
  EXPECT_EQ(Send(WM_IME_REQUEST, IMR_RECONVERTSTRING, reinterpret_cast<LPARAM>(request)), 38);
  EXPECT_EQ(ReadKeyInputText(field, text, 16), 2);
}

// ---------------------------------------------------------------------------------------
// Text Services candidate sink
// ---------------------------------------------------------------------------------------

struct FakeCandidates : D_ITfCandidateListUIElement {
  // One reference belongs to the test. The sink has to give back what it takes through
  // QueryInterface and GetUIElement, so the count must be 1 again at the end.
  LONG refs = 1;
  std::vector<const wchar_t*> strings;  // null: GetString fails
  UINT selection = 0;
  // Grants the candidate interface and its two bases. The sink asks for the first to find out
  // whether an element is a candidate list at all; FakePlainElement refuses it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, D_IID_ITfCandidateListUIElement) || IsEqualGUID(iid, __uuidof(ITfUIElement)) ||
        IsEqualGUID(iid, __uuidof(IUnknown))) {
      *out = this;
      refs++;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsShown(BOOL* shown) override {
    *shown = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr** manager) override {
    *manager = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = UINT(strings.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSelection(UINT* index) override {
    *index = selection;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR* text) override {
    if (strings[index] == nullptr) {
      *text = nullptr;
      return E_FAIL;
    }
    *text = SysAllocString(strings[index]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageIndex(UINT*, UINT, UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPageIndex(UINT*, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT* page) override {
    *page = 0;
    return S_OK;
  }
};

// An element that is not a candidate list (a tool tip, say).
struct FakePlainElement : ITfUIElement {
  LONG refs = 1;
  // Refuses every interface, so the sink's question for the candidate list fails while the element
  // itself remains valid and still has to be released.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsShown(BOOL* shown) override {
    *shown = FALSE;
    return S_OK;
  }
};

struct FakeElementMgr : ITfUIElementMgr {
  FakeCandidates* candidates = nullptr;
  FakePlainElement* plain = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE BeginUIElement(ITfUIElement*, BOOL*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndUIElement(DWORD) override { return E_NOTIMPL; }
  // Knows id 7 as the candidate list and id 8 as the plain element; anything else, or one whose
  // pointer was not set, is E_INVALIDARG. The element is returned with a reference added, which
  // the caller must release.
  HRESULT STDMETHODCALLTYPE GetUIElement(DWORD id, ITfUIElement** element) override {
    *element = id == 7 ? static_cast<ITfUIElement*>(candidates) : id == 8 ? static_cast<ITfUIElement*>(plain) : nullptr;
    if (*element == nullptr) return E_INVALIDARG;
    (*element)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumUIElements(IEnumTfUIElements**) override { return E_NOTIMPL; }
};

// Stands in for the thread manager: the sink only asks it for its UI element manager.
struct FakeThreadMgr : IUnknown {
  FakeElementMgr* manager = nullptr;
  // Hands out the element manager without adding a reference, as the manager's count is a fixed
  // number here.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, __uuidof(ITfUIElementMgr))) {
      *out = manager;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

TEST_F(ZkInputIme, TheSinkHidesTheSystemWindowAndKeepsTheCandidates) {
  FakeCandidates candidates;
  candidates.strings = {L"候補", L"x", nullptr};
  candidates.selection = 1;
  FakePlainElement plain;
  FakeElementMgr manager;
  manager.candidates = &candidates;
  manager.plain = &plain;
  FakeThreadMgr threadMgr;
  threadMgr.manager = &manager;
  // Cast to IUnknown before it is stored, because threadMgr is an untyped pointer and has to hold
  // exactly the interface address that is read back from it.
  g_InputChar.threadMgr = static_cast<IUnknown*>(&threadMgr);
  g_InputChar.uiElementCount = 0;

  Morvane::ZK_UIElementSink* sink = Morvane::ZK_UIElementSink::Create();
  ASSERT_NE(sink, nullptr);
  void* same = nullptr;
  EXPECT_EQ(sink->QueryInterface(__uuidof(IUnknown), nullptr), E_INVALIDARG);
  EXPECT_EQ(sink->QueryInterface(__uuidof(ITfUIElementSink), &same), S_OK);
  EXPECT_EQ(same, static_cast<ITfUIElementSink*>(sink));
  EXPECT_EQ(sink->QueryInterface(__uuidof(ITfSource), &same), E_NOINTERFACE);
  EXPECT_EQ(same, nullptr);
  // Gives back the reference gained by the one successful QueryInterface, so the sink is down to
  // the reference from Create.
  EXPECT_EQ(sink->Release(), 1u);

  BOOL show = TRUE;
  EXPECT_EQ(sink->BeginUIElement(99, &show), E_INVALIDARG);
  // The system's own window is suppressed even when the element cannot be found, so `show` is
  // cleared before the lookup can end the call.
  EXPECT_EQ(show, FALSE);
  show = TRUE;
  EXPECT_EQ(sink->BeginUIElement(8, &show), S_OK);
  EXPECT_EQ(show, FALSE);
  EXPECT_EQ(g_InputChar.candidateList, nullptr);
  show = TRUE;
  EXPECT_EQ(sink->BeginUIElement(7, &show), S_OK);
  EXPECT_EQ(show, FALSE);
  ASSERT_NE(g_InputChar.candidateList, nullptr);
  // 24-byte header, three offsets, "候補", "x" and an empty string for the missing one.
  const DWORD* header = reinterpret_cast<const DWORD*>(g_InputChar.candidateList);
  // With terminators "候補" takes 6 bytes, "x" 4 and the empty string 2. Behind the header of 24
  // bytes and the offsets of 3 * 4 this makes 48. A string that cannot be read still gets its
  // entry, so the count and the selection keep their meaning.
  EXPECT_EQ(header[0], 24u + 12u + 6u + 4u + 2u);
  EXPECT_EQ(g_InputChar.candidateListSize, 48);
  EXPECT_EQ(header[2], 3u);
  EXPECT_EQ(header[3], 1u);
  // The 24-byte header is six 32-bit values, so the offsets start at header[6]. They are counted
  // in bytes from the start of the block.
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(g_InputChar.candidateList + header[6])), L"候補");
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(g_InputChar.candidateList + header[7])), L"x");
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(g_InputChar.candidateList + header[8])), L"");

  // The selection is still 1 while no candidates are left. The list shrinks to its header, and the
  // stored selection is 0 instead of an index past the end.
  candidates.strings.clear();
  EXPECT_EQ(sink->UpdateUIElement(7), S_OK);
  // Read again because an update may put a new block in place of the old one, which would leave
  // the earlier pointer dangling.
  header = reinterpret_cast<const DWORD*>(g_InputChar.candidateList);
  EXPECT_EQ(header[0], 24u);
  EXPECT_EQ(header[2], 0u);
  EXPECT_EQ(header[3], 0u);
  EXPECT_EQ(sink->EndUIElement(7), S_OK);
  EXPECT_EQ(g_InputChar.candidateList, nullptr);
  // Three elements were begun (99, 8 and 7) but only 7 was ended, so the unknown element and the
  // plain one must not have been left in the count.
  EXPECT_EQ(g_InputChar.uiElementCount, 0);
  EXPECT_EQ(candidates.refs, 1);
  EXPECT_EQ(plain.refs, 1);
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
