// ZkInputWinInternal: what the Windows halves of the input layer share (ZkInputWin.cpp,
// ZkInputWinJoypad.cpp, ZkInputWinIME.cpp): the DirectInput 8 declarations, the class and
// interface identities and data formats the layer passes to DirectInput (kept here, so that
// the library links no import library for them), and the typed views of the state's
// void* members.
// Windows-side header: includes the system API table and the DirectInput and XInput
// headers.
#pragma once

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif

#include "ZkSystemWinInternal.h"

#include <dinput.h>
#include <msctf.h>
#include <xinput.h>

#include "ZkInput.h"

// Identities of the DirectInput 8 objects and device kinds.
extern const GUID D_CLSID_DirectInput8;
extern const GUID D_IID_IDirectInput8W;
extern const GUID D_GUID_SysMouse;
extern const GUID D_GUID_SysKeyboard;
extern const GUID D_GUID_XAxis;
extern const GUID D_GUID_YAxis;
extern const GUID D_GUID_Sine;
extern const GUID D_GUID_ConstantForce;

// The data formats of the system mouse (DIMOUSESTATE), the keyboard (256 key bytes) and
// joysticks (DIJOYSTATE).
extern const DIDATAFORMAT D_DataFormatMouse;
extern const DIDATAFORMAT D_DataFormatKeyboard;
extern const DIDATAFORMAT D_DataFormatJoystick;

static_assert(sizeof(JoypadInputState) == sizeof(DIJOYSTATE), "JoypadInputState has the DIJOYSTATE layout");

typedef DWORD(WINAPI* D_PFN_XInputGetState)(DWORD userIndex, XINPUT_STATE* state);
typedef DWORD(WINAPI* D_PFN_XInputSetState)(DWORD userIndex, XINPUT_VIBRATION* vibration);

inline IDirectInput8W* Input_DirectInput() {
  return Input_HasDirectInput() ? static_cast<IDirectInput8W*>(g_InputSystem.directInput) : nullptr;
}
inline IDirectInputDevice8W* Input_PadDevice(const JoypadRecord& pad) {
  return static_cast<IDirectInputDevice8W*>(pad.device);
}
inline IDirectInputEffect* Input_MotorEffect(const JoypadMotor& motor) {
  return static_cast<IDirectInputEffect*>(motor.effect);
}

// The Text Services Framework's candidate-list element, which the platform headers lack.
extern const GUID D_IID_ITfCandidateListUIElement;
extern const GUID D_CLSID_TF_ThreadMgr;
// ActivateEx flag: the client draws the UI elements it asks for itself.
constexpr DWORD D_TF_TMAE_UIELEMENTENABLEDONLY = 0x00000004;
struct D_ITfCandidateListUIElement : public ITfUIElement {
  virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr** documentMgr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT* index, UINT size, UINT* pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT* index, UINT pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT* page) = 0;
};

namespace Morvane {
// The library's UI element sink: it hides the system's candidate window and keeps the
// candidates for the library's own drawing. The thread manager it asks for elements is
// the one in InputCharState. Deletes itself when its count falls to 0.
class ZK_UIElementSink final : public ITfUIElementSink {
 public:
  // Made with MemAlloc, reference count 1; null when memory ran out.
  static ZK_UIElementSink* Create();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD id, BOOL* show) override;
  HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) override;
  HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) override;

 private:
  ZK_UIElementSink() = default;
  ~ZK_UIElementSink() = default;
  LONG refCount_ = 1;
};
}  // namespace Morvane

// Rebuilds the candidate list from a Text Services candidate-list element.
void Input_ReadTextServiceCandidates(D_ITfCandidateListUIElement* list);
// Frees the candidate list.
void Input_DropCandidateList();

// The cooperative levels the layer asks for: shared in the background, or exclusive in the
// foreground.
constexpr DWORD INPUT_COOP_BACKGROUND = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
constexpr DWORD INPUT_COOP_FOREGROUND = DISCL_EXCLUSIVE | DISCL_FOREGROUND;
// Sets a device's cooperative level on the main window; the DirectInput result.
HRESULT Input_SetCooperation(IDirectInputDevice8W* device, DWORD flags);
