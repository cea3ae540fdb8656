// ZkInputWinJoypad: joypads and their vibration. XInput controllers come first, then the
// game controllers DirectInput 8 enumerates (with a sine and a constant-force effect as
// the two motors), or, when DirectInput could not be created, the multimedia joysticks.
// Vibration is timed once per frame by the millisecond clock and sent to the devices only
// while the window is active.
// Depends on: ZkInputWin.cpp (the start that loads XInput and creates DirectInput, the data
// formats), ZkInput.cpp (pad records, motor timer), the window layer (activity, inactive
// wait), the clock and the log.
// Leaves out: reading pad states and starting vibration (no caller in this library).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkInputWinJoypad.cpp"

#include "ZkInputWinInternal.h"

#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkLog.h"
#include "ZkSystemClock.h"

namespace {

constexpr LONG kSinePeriod = 1500000;  // microseconds

// Device names are UTF-16 from DirectInput, kept as they are.
void CopyName(ZkWChar (&to)[260], const WCHAR* from) { CodeStr_CopyBounded(TCF_UTF16LE, to, sizeof(to), from); }

void SetAxisRange(IDirectInputDevice8W* device, DWORD offset, const ZkWChar* failure) {
  DIPROPRANGE range = {};
  range.diph.dwSize = sizeof(DIPROPRANGE);
  range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  range.diph.dwObj = offset;
  range.diph.dwHow = DIPH_BYOFFSET;
  range.lMin = -1000;
  range.lMax = 1000;
  if (FAILED(device->SetProperty(DIPROP_RANGE, &range.diph))) AppendLogTextUTF16LE(failure);
}

void SetAxisDeadZone(IDirectInputDevice8W* device, DWORD offset, DWORD value, const ZkWChar* failure) {
  DIPROPDWORD zone = {};
  zone.diph.dwSize = sizeof(DIPROPDWORD);
  zone.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  zone.diph.dwObj = offset;
  zone.diph.dwHow = DIPH_BYOFFSET;
  zone.dwData = value;
  if (FAILED(device->SetProperty(DIPROP_DEADZONE, &zone.diph))) AppendLogTextUTF16LE(failure);
}

// The type-specific parameters of a motor's effect at the given magnitude: motor 1 is a
// sine, motor 0 a constant force.
struct MotorParams {
  DIPERIODIC periodic;
  DICONSTANTFORCE constant;
  void Fill(DIEFFECT* effect, int motor, LONG magnitude) {
    if (motor == 1) {
      periodic = {};
      periodic.dwMagnitude = DWORD(magnitude);
      periodic.dwPeriod = kSinePeriod;
      effect->cbTypeSpecificParams = sizeof(DIPERIODIC);
      effect->lpvTypeSpecificParams = &periodic;
    } else {
      constant.lMagnitude = magnitude;
      effect->cbTypeSpecificParams = sizeof(DICONSTANTFORCE);
      effect->lpvTypeSpecificParams = &constant;
    }
  }
};

HRESULT SetMotorMagnitude(IDirectInputEffect* effect, int motor, LONG magnitude, DWORD flags) {
  DIEFFECT params = {};
  params.dwSize = sizeof(DIEFFECT);
  MotorParams storage;
  storage.Fill(&params, motor, magnitude);
  return effect->SetParameters(&params, flags);
}

void CreateMotorEffects(IDirectInputDevice8W* device, JoypadRecord* pad) {
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG directions[2] = {0, 0};
  DIENVELOPE envelope = {};
  envelope.dwSize = sizeof(DIENVELOPE);
  envelope.dwAttackLevel = 0;
  envelope.dwAttackTime = 500000;
  envelope.dwFadeLevel = 0;
  envelope.dwFadeTime = 1000000;
  bool failed = false;
  for (int motor = 1; motor >= 0; motor--) {
    DIEFFECT effect = {};
    effect.dwSize = sizeof(DIEFFECT);
    effect.dwFlags = DIEFF_OBJECTOFFSETS | (motor == 1 ? DIEFF_POLAR : DIEFF_CARTESIAN);
    effect.dwDuration = INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = directions;
    effect.lpEnvelope = motor == 1 ? &envelope : nullptr;
    MotorParams params;
    params.Fill(&effect, motor, 10000);
    IDirectInputEffect* created = nullptr;
    if (FAILED(device->CreateEffect(motor == 1 ? D_GUID_Sine : D_GUID_ConstantForce, &effect, &created, nullptr))) {
      created = nullptr;
      failed = true;
    }
    pad->motors[motor].effect = created;
  }
  if (failed) AppendLogTextUTF16LE(ZK_W("周期的エフェクトの作成に失敗しました。\n"));
  for (JoypadMotor& motor : pad->motors) {
    motor.playing = 0;
    motor.power = 10000;
  }
}

void ReleaseMotorEffects(JoypadRecord* pad) {
  for (JoypadMotor& motor : pad->motors) {
    IDirectInputEffect* effect = Input_MotorEffect(motor);
    if (effect == nullptr) continue;
    effect->Stop();
    effect->Unload();
    effect->Release();
    motor.effect = nullptr;
  }
}

BOOL CALLBACK OnJoypadFoundCallback(LPCDIDEVICEINSTANCEW instance, LPVOID) {
  return InputPF_OnJoypadFound(instance) ? DIENUM_CONTINUE : DIENUM_STOP;
}

int HasXInputPad() {
  for (int i = 0; i < g_InputSystem.joypadCount; i++) {
    if (g_InputSystem.joypads[i].xinputIndex >= 0) return 1;
  }
  return 0;
}

// Marks a motor stopped; the next InputPF_ApplyVibration tells the device.
void StopMotorRecord(JoypadMotor* motor) {
  motor->playing = 0;
  motor->power = 10000;
}

// Stops a motor that is playing and updates the devices.
void HaltMotor(int index, int motor) {
  if (!InputPF_IsVibrationAvailable(index, motor)) return;
  JoypadMotor& m = g_InputSystem.joypads[index].motors[motor];
  if (!m.playing) return;
  StopMotorRecord(&m);
  InputPF_ApplyVibration();
}

}  // namespace

int InputPF_SetupJoypads() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  IDirectInput8W* directInput = Input_DirectInput();
  if (directInput == nullptr) return -1;
  InputPF_ReleaseJoypads();
  AppendLogTextUTF16LE(ZK_W("ジョイパッドの初期化... \n"));
  s.joypadCount = 0;
  if (s.xinputGetState != nullptr) {
    D_PFN_XInputGetState getState = reinterpret_cast<D_PFN_XInputGetState>(s.xinputGetState);
    for (DWORD user = 0; user < 4 && s.joypadCount < INPUT_JOYPAD_MAX; user++) {
      XINPUT_STATE state = {};
      if (getState(user, &state) != ERROR_SUCCESS) continue;
      AppendLogFormatUTF16LE(ZK_W("ジョイパッドナンバー %d は Xbox360 Controller です"), s.joypadCount + 1);
      JoypadRecord& pad = s.joypads[s.joypadCount++];
      Input_ResetJoypad(&pad);
      pad.xinputIndex = int32_t(user);
      CopyName(pad.instanceName, L"Controller (XBOX 360 For Windows)");
      CopyName(pad.productName, L"Controller (XBOX 360 For Windows)");
    }
  }
  if (s.joypadCount < INPUT_JOYPAD_MAX) {
    directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, OnJoypadFoundCallback, nullptr, DIEDFL_ATTACHEDONLY);
  }
  return 0;
}

int InputPF_OnJoypadFound(const void* deviceInstance) {
  InputSystemState& s = g_InputSystem;
  IDirectInput8W* directInput = Input_DirectInput();
  if (directInput == nullptr || s.joypadCount >= INPUT_JOYPAD_MAX) return 0;
  const DIDEVICEINSTANCEW* found = static_cast<const DIDEVICEINSTANCEW*>(deviceInstance);
  JoypadRecord& pad = s.joypads[s.joypadCount];
  Input_ResetJoypad(&pad);

  IDirectInputDevice8W* device = nullptr;
  if (FAILED(directInput->CreateDevice(found->guidInstance, &device, nullptr)) || device == nullptr) {
    AppendLogTextUTF16LE(ZK_W("入力装置の取得に失敗しました\n"));
    return 1;
  }
  DIDEVICEINSTANCEW info = {};
  info.dwSize = sizeof(info);
  if (FAILED(device->GetDeviceInfo(&info))) info = *found;

  if (!s.keepXInputInDirectInput && HasXInputPad()) {
    ZkWChar upper[260];
    int i = 0;
    for (; i < 259 && info.tszInstanceName[i] != 0; i++) {
      const WCHAR c = info.tszInstanceName[i];
      upper[i] = (c >= L'a' && c <= L'z') ? ZkWChar(c - L'a' + L'A') : ZkWChar(c);
    }
    upper[i] = 0;
    if (Input_IsXInputDeviceName(upper)) {
      device->Release();
      return 1;
    }
  }

  AppendLogTextUTF16LE(ZK_W("入力装置を見つけました\n"));
  CopyName(pad.instanceName, info.tszInstanceName);
  CopyName(pad.productName, info.tszProductName);
  IndentLog();
  AppendLogFormatUTF16LE(ZK_W("Device Instance Name : %s"), pad.instanceName);
  AppendLogFormatUTF16LE(ZK_W("Device Product Name  : %s"), pad.productName);
  OutdentLog();

  if (FAILED(device->SetDataFormat(&D_DataFormatJoystick))) {
    device->Release();
    AppendLogTextUTF16LE(ZK_W("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n"));
    return 1;
  }
  if (s.joypadBackgroundMode) {
    if (FAILED(Input_SetCooperation(device, INPUT_COOP_BACKGROUND))) {
      AppendLogTextUTF16LE(ZK_W("ジョイパッドデバイスの協調レベルの設定に失敗しました\n"));
    }
  } else if (FAILED(Input_SetCooperation(device, INPUT_COOP_FOREGROUND)) &&
             FAILED(Input_SetCooperation(device, INPUT_COOP_BACKGROUND))) {
    AppendLogTextUTF16LE(ZK_W("ジョイパッドデバイスの協調レベルの設定に失敗しました\n"));
  }

  SetAxisRange(device, DIJOFS_X, ZK_W("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n"));
  SetAxisRange(device, DIJOFS_Y, ZK_W("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n"));
  pad.deadZone = INPUT_DEFAULT_DEAD_ZONE;
  pad.deadZoneRate = INPUT_DEFAULT_DEAD_ZONE_RATE;
  DIDEVCAPS caps = {};
  caps.dwSize = sizeof(caps);
  if (SUCCEEDED(device->GetCapabilities(&caps))) pad.capsFlags = caps.dwFlags;
  const DWORD zone = DWORD(INPUT_DEFAULT_DEAD_ZONE) * 10000 / 65536;
  SetAxisDeadZone(device, DIJOFS_X, zone, ZK_W("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n"));
  SetAxisDeadZone(device, DIJOFS_Y, zone, ZK_W("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n"));

  if (!s.joypadBackgroundMode) CreateMotorEffects(device, &pad);

  HANDLE event = g_SystemApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool usable = true;
  if (event == nullptr || FAILED(device->SetEventNotification(event))) {
    AppendLogTextUTF16LE(ZK_W("ジョイパッドイベントのセットアップが失敗しました\n"));
    usable = false;
  } else if (FAILED(device->Acquire())) {
    Input_SetCooperation(device, INPUT_COOP_BACKGROUND);
    if (FAILED(device->Acquire())) {
      AppendLogTextUTF16LE(ZK_W("ジョイパッドのアクセス権の取得に失敗しました\n"));
      usable = false;
    }
  }
  if (!usable) {
    ReleaseMotorEffects(&pad);
    device->SetEventNotification(nullptr);
    device->Release();
    if (event != nullptr) g_SystemApi.CloseHandle(event);
    Input_ResetJoypad(&pad);
    return 1;
  }
  // The record's state is still the fresh one Input_ResetJoypad made above.
  pad.device = device;
  pad.event = event;
  s.joypadCount++;
  AppendLogTextUTF16LE(ZK_W("ジョイパッドの追加は正常に終了しました\n"));
  return s.joypadCount < INPUT_JOYPAD_MAX ? 1 : 0;
}

int InputPF_ReleaseJoypads() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  if (Input_DirectInput() == nullptr) return -1;
  for (int i = 0; i < s.joypadCount && i < INPUT_JOYPAD_MAX; i++) {
    JoypadRecord& pad = s.joypads[i];
    IDirectInputDevice8W* device = Input_PadDevice(pad);
    if (device != nullptr) {
      device->Unacquire();
      device->SetEventNotification(nullptr);
      ReleaseMotorEffects(&pad);
      device->Release();
    }
    if (pad.event != nullptr) g_SystemApi.CloseHandle(static_cast<HANDLE>(pad.event));
  }
  for (JoypadRecord& pad : s.joypads) Input_ResetJoypad(&pad);
  s.joypadCount = 0;
  return 0;
}

int InputPF_SetupMultimediaJoysticks() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  IndentLog();
  s.joypadCount = 0;
  for (UINT id = 0; id < UINT(INPUT_JOYPAD_MAX); id++) {
    JOYCAPSW caps = {};
    if (g_SystemApi.joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
    JoypadRecord& pad = s.joypads[s.joypadCount++];
    Input_ResetJoypad(&pad);
    pad.capsFlags = caps.wCaps;
    pad.buttonCount = int32_t(caps.wNumButtons);
    pad.hasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR) ? 1 : 0;
  }
  SysLog_Text(ZK_W("パッドの数は %d 個です\n"), s.joypadCount);
  OutdentLog();
  return 0;
}

int InputPF_IsVibrationAvailable(int padIndex, int motor) {
  const InputSystemState& s = g_InputSystem;
  if (padIndex < 0 || padIndex >= s.joypadCount || padIndex >= INPUT_JOYPAD_MAX || motor < 0 || motor > 1) return 0;
  const JoypadRecord& pad = s.joypads[padIndex];
  return pad.xinputIndex >= 0 || pad.motors[motor].effect != nullptr ? 1 : 0;
}

int InputPF_ApplyVibration() {
  EnsureSystemApi();
  InputSystemState& s = g_InputSystem;
  if (Input_DirectInput() == nullptr) return 0;
  D_PFN_XInputSetState setState = reinterpret_cast<D_PFN_XInputSetState>(s.xinputSetState);
  const bool active = g_WindowState.active != 0;
  for (int i = 0; i < s.joypadCount && i < INPUT_JOYPAD_MAX; i++) {
    JoypadRecord& pad = s.joypads[i];
    if (pad.xinputIndex >= 0) {
      int speeds[2];
      for (int m = 0; m < 2; m++) {
        const JoypadMotor& motor = pad.motors[m];
        speeds[m] = active ? (motor.playing ? motor.power : 0) * 65535 / 10000 : 0;
        if (speeds[m] < 0) speeds[m] = 0;
        if (speeds[m] > 65535) speeds[m] = 65535;
      }
      if (speeds[0] != pad.motors[0].appliedPower || speeds[1] != pad.motors[1].appliedPower) {
        if (setState != nullptr) {
          XINPUT_VIBRATION vibration = {WORD(speeds[0]), WORD(speeds[1])};
          setState(DWORD(pad.xinputIndex), &vibration);
        }
        pad.motors[0].appliedPower = speeds[0];
        pad.motors[1].appliedPower = speeds[1];
      }
      continue;
    }
    for (int m = 0; m < 2; m++) {
      JoypadMotor& motor = pad.motors[m];
      IDirectInputEffect* effect = Input_MotorEffect(motor);
      if (effect == nullptr) continue;
      if (!active) {
        // The playing flags stay, so that the motors resume on activation.
        if (motor.started) {
          effect->Stop();
          motor.started = 0;
          motor.appliedPower = 0;
        }
        continue;
      }
      const int power = motor.playing ? motor.power : 0;
      if (power == motor.appliedPower && motor.started == (power > 0 ? 1 : 0)) continue;
      if (power < 1) {
        if (motor.started) effect->Stop();
        if (power != motor.appliedPower) SetMotorMagnitude(effect, m, power, DIEP_TYPESPECIFICPARAMS);
      } else if (motor.started) {
        SetMotorMagnitude(effect, m, power, DIEP_TYPESPECIFICPARAMS | DIEP_START);
      } else {
        if (power != motor.appliedPower) SetMotorMagnitude(effect, m, power, DIEP_TYPESPECIFICPARAMS);
        effect->Start(INFINITE, 0);
      }
      motor.started = power > 0 ? 1 : 0;
      motor.appliedPower = power;
    }
  }
  return 0;
}

int ProcessJoypadVibration() {
  InputSystemState& s = g_InputSystem;
  if (!s.started) return 0;
  const int now = QueryNowMilliCount();
  for (int i = 0; i < s.joypadCount && i < INPUT_JOYPAD_MAX; i++) {
    for (int m = 0; m < 2; m++) {
      if (!InputPF_IsVibrationAvailable(i, m)) continue;
      // The stop skips HaltPadMotor's inactive wait (this runs inside the pump); the one
      // apply below sends it.
      JoypadMotor& motor = s.joypads[i].motors[m];
      if (Input_AdvanceMotor(&motor, now)) StopMotorRecord(&motor);
    }
  }
  InputPF_ApplyVibration();
  return 0;
}

int HaltPadMotor(int pad, int motor) {
  if (!g_WindowState.active && !g_WindowState.inActivationChange) WaitWhileInactive();
  if (!g_InputSystem.started) return AutoStartInput();
  const int index = (pad & ~0x1000) - 1;
  if (index < 0 || index >= g_InputSystem.joypadCount) return 0;
  if (motor == -1) {
    HaltMotor(index, 0);
    HaltMotor(index, 1);
  } else if (motor == 0 || motor == 1) {
    HaltMotor(index, motor);
  }
  return 0;
}

int RefreshJoypadVibration() {
  if (g_InputSystem.started) InputPF_ApplyVibration();
  return 0;
}

int SetupJoypadsChecked() {
  if (!g_InputSystem.started || InputPF_SetupJoypads() != 0) return -1;
  AppendLogTextUTF16LE(ZK_W("ジョイパッドの初期化は正常に終了しました\n"));
  return 0;
}

int EndJoypads() {
  if (!g_InputSystem.started || InputPF_ReleaseJoypads() != 0) return -1;
  return 0;
}
