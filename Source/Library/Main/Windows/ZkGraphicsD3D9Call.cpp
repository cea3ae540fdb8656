// ZkGraphicsD3D9Call: the Direct3D 9 call wrappers, d3d9.dll, the Direct3D object and the
// device creation (see ZkGraphicsD3D9Call.h).
#include "Windows/ZkGraphicsD3D9Call.h"

#include <cstddef>
#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMainThreadHandOver.h"
#include "ZkMemImg.h"
#include "ZkSystem.h"
#include "ZkSystemApi.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

// Gives the Direct3D 9 back end one place from which it reaches the API, with the module, the
// Direct3D object, the device and the swap chain held in one shared record. The order is fixed:
// load d3d9.dll, create the object, then create the device; release goes the other way. Most
// wrappers forward one call and use the object or device without a test. The _AnyThread forms
// either call directly or hand the same arguments to the main thread, where a _Replay function
// runs the same plain function. At the end, small adapters with platform-neutral parameters are
// put into a call table for the pure half.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9Call.cpp"

// The values are positional, so they have to follow the member order of D3D9Interfaces.
D3D9Interfaces g_D3D9Interfaces = {nullptr, -1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
// All zero means that the extended path is tried first and that hardware vertex processing is
// allowed, since both flags read below switch something off when they are non-zero.
D3D9CreationState g_D3D9Creation = {};

// The pure half's records are the platform's.
static_assert(sizeof(ZkD3D9Viewport) == sizeof(D3DVIEWPORT9), "viewport");
// Equal sizes would not reveal reordered fields, so one offset is pinned as well: MinZ follows
// four DWORDs, at byte 16. PureViewport reinterprets the pointer and copies no fields, so a
// mismatch would pass wrong values without an error.
static_assert(offsetof(D3DVIEWPORT9, MinZ) == offsetof(ZkD3D9Viewport, MinZ), "viewport depth range");
static_assert(sizeof(ZkD3D9Rect) == sizeof(RECT), "rectangle");
static_assert(sizeof(ZkD3D9VertexElement) == sizeof(D3DVERTEXELEMENT9), "vertex element");
static_assert(offsetof(D3DVERTEXELEMENT9, UsageIndex) == offsetof(ZkD3D9VertexElement, UsageIndex), "element");
static_assert(sizeof(ZkD3D9Material) == sizeof(D3DMATERIAL9), "material");
static_assert(sizeof(ZkD3D9Light) == sizeof(D3DLIGHT9), "light");
static_assert(offsetof(D3DLIGHT9, Range) == offsetof(ZkD3D9Light, range), "light range");
// PureTransform passes a Mat4F by cast. This check covers the size only, sixteen floats or 64
// bytes; the meaning of rows and columns has to agree as well.
static_assert(sizeof(Mat4F) == sizeof(D3DMATRIX), "matrix");

namespace {

// A short name for the shared record; a change through it is seen by every file that uses
// g_D3D9Interfaces.
D3D9Interfaces& I = g_D3D9Interfaces;

// Takes the pointer by reference so that the caller's own variable becomes null. It gives back one
// reference and accepts null, so calling it twice on the same variable is harmless.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Layer members

int LoadD3D9Library() {
  EnsureSystemApi();
  // A module that is already held is kept, so repeated calls do not load it again and the single
  // FreeLibrary in FreeD3D9Library is enough.
  if (I.d3d9Module != nullptr) return 0;
  I.d3d9Module = SysApi_LoadSystemDll("d3d9.dll");
  if (I.d3d9Module == nullptr) {
    AppendLogTextUTF16LE(ZK_W("d3d9.dll の読み込みに失敗しました\n"));
    return -1;
  }
  return 0;
}

// The methods of the Direct3D object and of the device are code inside this module, so both have
// to be released before this call. With no module loaded it does nothing and still returns 0.
int FreeD3D9Library() {
  if (I.d3d9Module == nullptr) return 0;
  AppendLogTextUTF16LE(ZK_W("d3d9.dll の解放 1\n"));
  FreeLibrary(I.d3d9Module);
  I.d3d9Module = nullptr;
  return 0;
}

// Returns the reference count that remains after the release. A value above 0 means that something
// still holds the object, for example a device that was not released first; 0 is also the answer
// when there was no object.
int ReleaseDirect3D9Object() {
  if (I.direct3D == nullptr) return 0;
  const ULONG left = I.direct3D->Release();
  I.direct3D = nullptr;
  // The extended pointer is another name for the same object and owns no reference of its own, so
  // it is cleared without a Release.
  I.direct3DEx = nullptr;
  I.objectReferencesLeft = left;
  return int(left);
}

int ReleaseD3D9Device() {
  // The swap chain goes first because Call_IDirect3D9_CreateDevice took a reference on it, and it
  // belongs to the device. Releasing it afterwards would leave the device's remaining count,
  // stored just below, higher than it needs to be.
  ReleaseAndClear(I.swapChain);
  if (I.device != nullptr) {
    AppendLogTextUTF16LE(ZK_W("Direct3DDevice9 の解放 2\n"));
    I.deviceReferencesLeft = I.device->Release();
    I.device = nullptr;
  }
  // NOTE: the extended device is the same object: its pointer goes with the device.
  I.deviceEx = nullptr;
  return 0;
}

int HasD3D9Object() { return I.direct3D != nullptr ? 1 : 0; }
int HasD3D9ExObject() { return I.direct3DEx != nullptr ? 1 : 0; }
int HasD3D9Device() { return I.device != nullptr ? 1 : 0; }
// Any answer but D3D_OK counts as lost, so a device that is ready to be reset
// (D3DERR_DEVICENOTRESET) also gives 1. The wrapper uses the device without a test, so
// HasD3D9Device has to be 1 before this is asked.
int IsD3D9DeviceLost() { return Call_IDirect3DDevice9_TestCooperativeLevel() != D3D_OK ? 1 : 0; }

// A zero argument does nothing; it does not stop a timer that is already running.
int D3D9_StartFrontScreenTimer(int start) {
  // The window timer of the graphics core (id 0x7fff, 32 ms) that copies the back screen to
  // the front while the front screen is drawn.
  if (start != 0) GraphicsPF_StartFrontScreenTimer();
  return 0;
}

// ---------------------------------------------------------------------------------------
// IDirect3D9

HRESULT Call_IDirect3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT targetFormat, D3DFORMAT depthFormat) {
  // The IDirect3D9 wrappers use I.direct3D without a test, so Call_Direct3DCreate9 must have
  // succeeded before any of them is called.
  return I.direct3D->CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat);
}

HRESULT Call_IDirect3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                          D3DRESOURCETYPE resourceType, D3DFORMAT format) {
  return I.direct3D->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
}

namespace {

// The callback through which G_D3D_MultiSampleProbe asks about one sample count. The first
// parameter is the probe's context, passed as null and not used here. On success the level count
// is one more than the highest usable quality: 3 levels allow qualities 0 to 2. The window mode is
// part of the question because support can differ between a window and full screen.
int32_t QueryMultiSample(void*, int32_t format, int32_t count, uint32_t* levels) {
  // Starting from zero means that a failed query reports no quality levels instead of an undefined
  // number.
  DWORD quality = 0;
  const HRESULT hr = I.direct3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFORMAT(format),
                                                            QueryWindowModeFlag() != 0 ? TRUE : FALSE,
                                                            D3DMULTISAMPLE_TYPE(count), &quality);
  *levels = quality;
  return hr;
}

}  // namespace

// Count and quality are both input and output: the caller passes what it wants and reads back what
// the probe settled on. They are written back whatever the result is, so a caller that needs its
// original request has to keep a copy.
int Call_IDirect3D9_CheckDeviceMultiSampleType(D3DFORMAT format, int* count, DWORD* quality, int noLowering) {
  int32_t c = *count;
  // DWORD is unsigned long on Windows, a different type from uint32_t although both have 32 bits,
  // so the probe gets the address of a local and not the caller's pointer.
  uint32_t q = *quality;
  const int result = G_D3D_MultiSampleProbe(QueryMultiSample, nullptr, int32_t(format), &c, &q, noLowering);
  *count = c;
  *quality = q;
  return result;
}
// The main-thread half of the hand-over. The target function is a template argument, so the types
// used to read the request come from its signature. The arguments therefore have to be handed over
// in exactly that function's parameter order, without the thread flag; the other _Replay functions
// work the same way.
int32_t Call_IDirect3D9_CheckDeviceMultiSampleType_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3D9_CheckDeviceMultiSampleType>(r);
}
int Call_IDirect3D9_CheckDeviceMultiSampleType_AnyThread(D3DFORMAT format, int* count, DWORD* quality, int noLowering,
                                                         int thread) {
  // Here just the value 1 hands the call over, while the other _AnyThread wrappers in this file do
  // so for any non-zero value.
  if (thread == 1) {
    return HandOverMainThreadCall(&Call_IDirect3D9_CheckDeviceMultiSampleType_Replay, format, count, quality,
                                  noLowering);
  }
  return Call_IDirect3D9_CheckDeviceMultiSampleType(format, count, quality, noLowering);
}

HRESULT Call_IDirect3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
  return I.direct3D->GetAdapterIdentifier(adapter, flags, identifier);
}
HMONITOR Call_IDirect3D9_GetAdapterMonitor(UINT adapter) { return I.direct3D->GetAdapterMonitor(adapter); }
HRESULT Call_IDirect3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  return I.direct3D->GetDeviceCaps(adapter, type, caps);
}

// ---------------------------------------------------------------------------------------
// Object and device creation

int Call_Direct3DCreate9() {
  EnsureSystemApi();
  // Starting over drops the earlier object, so the function can be called again after a failed
  // device creation. The extended pointer named the same object and is cleared without a second
  // Release.
  ReleaseAndClear(I.direct3D);
  I.direct3DEx = nullptr;
  // Call_IDirect3D9_CreateDevice sets this flag when the extended device cannot be made. The next
  // call here then skips the extended object, which in turn makes CreateOnce use the plain
  // creation path.
  if (g_D3D9Creation.extendedPathDisabled == 0) {
    AppendLogTextUTF16LE(ZK_W("IDirect3D9Ex オブジェクトを取得します.... "));
    typedef HRESULT(WINAPI * CreateEx)(UINT, IDirect3D9Ex**);
    // The entry point is looked up at run time because systems older than Windows Vista have a
    // d3d9.dll without it; linking to it directly would stop the program from starting there. A
    // missing module gives a null pointer and leads to the plain object below.
    CreateEx create =
        I.d3d9Module != nullptr ? reinterpret_cast<CreateEx>(reinterpret_cast<void*>(GetProcAddress(I.d3d9Module, "Direct3DCreate9Ex"))) : nullptr;
    if (create != nullptr && SUCCEEDED(create(D3D_SDK_VERSION, &I.direct3DEx)) && I.direct3DEx != nullptr) {
      // No AddRef: both pointers share the one reference that creation returned, which is why the
      // release code calls Release through direct3D alone.
      I.direct3D = I.direct3DEx;
    } else {
      // A failed call must not leave a value here, because a non-null direct3DEx is what later
      // selects CreateDeviceEx.
      I.direct3DEx = nullptr;
    }
  }
  // Reached both when the extended path is switched off and when it was tried and failed, so a
  // failed attempt ends in the plain object and not in an error.
  if (I.direct3D == nullptr) {
    AppendLogTextUTF16LE(ZK_W("IDirect3D9 オブジェクトを取得します.... "));
    typedef IDirect3D9*(WINAPI * Create)(UINT);
    Create create =
        I.d3d9Module != nullptr ? reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(I.d3d9Module, "Direct3DCreate9"))) : nullptr;
    if (create == nullptr) {
      AppendLogTextUTF16LE(ZK_W("Direct3DCreate9 APIのアドレス取得に失敗しました\n"));
      return -1;
    }
    // This entry point returns the object itself and no HRESULT, so null is its sign of failure.
    I.direct3D = create(D3D_SDK_VERSION);
    if (I.direct3D == nullptr) {
      AppendLogTextUTF16LE(ZK_W("IDirect3D9 オブジェクトの取得に失敗しました\n"));
      return -1;
    }
  }
  AppendLogTextUTF16LE(ZK_W("成功\n"));
  return 0;
}

namespace {

// Copies at most units - 1 characters and then writes the terminator, so a longer text is cut:
// with units 4, "DirectX 9" becomes "Dir". units has to be at least 1, because the terminator is
// written in every case.
void CopyWide(ZkWChar* dest, size_t units, const wchar_t* source) {
  size_t i = 0;
  for (; source[i] && i + 1 < units; i++) dest[i] = ZkWChar(source[i]);
  dest[i] = 0;
}

// The full-screen back-buffer format for a colour depth; D3DFMT_UNKNOWN for other depths.
D3DFORMAT FullscreenFormat(UINT adapter, int bits) {
  // 32 bits needs no question to the adapter. For 16 bits the adapter is asked whether it has any
  // R5G6B5 mode, and X1R5G5B5 is taken when it has none. A depth such as 24 gives D3DFMT_UNKNOWN,
  // which the caller turns into an error.
  if (bits == 32) return D3DFMT_X8R8G8B8;
  if (bits != 16) return D3DFMT_UNKNOWN;
  return I.direct3D->GetAdapterModeCount(adapter, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
}

// One creation: the extended path with the display mode (or none), else the plain path.
HRESULT CreateOnce(UINT adapter, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp, D3DDISPLAYMODEEX* mode) {
  // The type of the Direct3D object decides the path, and the new device lands in deviceEx or in
  // device accordingly. The display mode matters to the extended path alone.
  if (I.direct3DEx != nullptr) {
    // Direct3D may write into the presentation parameters during creation. Working on a copy lets
    // a second attempt start from the same request as the first.
    D3DPRESENT_PARAMETERS copy = *pp;
    return I.direct3DEx->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, focus, flags, &copy, mode, &I.deviceEx);
  }
  D3DPRESENT_PARAMETERS copy = *pp;
  return I.direct3D->CreateDevice(adapter, D3DDEVTYPE_HAL, focus, flags, &copy, &I.device);
}

}  // namespace

// Builds the device in steps: format and size, multisampling, presentation, vertex processing,
// creation with a software fallback, then the first clears. Returns 0 on success and -1 on
// failure. It returns -2 when the extended device failed; the caller can then run
// Call_Direct3DCreate9 again, which now makes a plain object, and come back here. The colour depth
// and the multisampling values in the graphics state are updated on the way, also when creation
// fails later.
int Call_IDirect3D9_CreateDevice() {
  EnsureSystemApi();
  GraphicsState& g = g_GraphicsState;
  const UINT adapter = g.useChosenMonitor != 0 ? UINT(g.chosenMonitor) : 0;
  const bool windowed = QueryWindowModeFlag() != 0;
  HWND display = static_cast<HWND>(QueryDisplayWindow());
  D3DPRESENT_PARAMETERS pp = {};
  // The size for window mode; the full-screen branch replaces both values with those of the chosen
  // display mode.
  pp.BackBufferWidth = UINT(g.screenWidth);
  pp.BackBufferHeight = UINT(g.screenHeight);
  D3DDISPLAYMODEEX modeEx = {};
  // Stays null in window mode, because CreateDeviceEx accepts a display mode for full screen only.
  D3DDISPLAYMODEEX* modeArgument = nullptr;

  if (windowed) {
    D3DDISPLAYMODE desktop = {};
    // A windowed back buffer takes the format of the desktop, and the colour depth of the core
    // follows it. With a desktop format outside the two cases below, colorBits and the default
    // image type stay as they were.
    I.direct3D->GetAdapterDisplayMode(0, &desktop);
    pp.BackBufferFormat = desktop.Format;
    if (desktop.Format == D3DFMT_X8R8G8B8) {
      g.colorBits = 32;
      AssignMemImgDefaultColorType(1);
    } else if (desktop.Format >= D3DFMT_R5G6B5 && desktop.Format <= D3DFMT_A1R5G5B5) {
      // The range test works because the three 16-bit formats have neighbouring values: R5G6B5 is
      // 23, X1R5G5B5 is 24 and A1R5G5B5 is 25.
      g.colorBits = 16;
      AssignMemImgDefaultColorType(0);
    }
    // The composition setting guards both branches: the value 2 skips the call for a window, and
    // the value 1 skips the matching call for full screen further down.
    if (g_GraphicsWinState.desktopCompositionMode != 2) ApplyAeroSetting(1);
  } else {
    // Has to come before g.chosenDisplayMode is read, since the size, depth and refresh rate below
    // are all taken from that record.
    SelectFullscreenDisplayMode();
    const DisplayModeInfo& m = g.chosenDisplayMode;
    pp.BackBufferFormat = FullscreenFormat(adapter, m.colorBits);
    if (pp.BackBufferFormat == D3DFMT_UNKNOWN) {
      AppendLogTextUTF16LE(ZK_W("非対応のバックバッファービット深度が指定されました\n"));
      return -1;
    }
    pp.BackBufferWidth = UINT(m.width);
    pp.BackBufferHeight = UINT(m.height);
    pp.FullScreen_RefreshRateInHz = UINT(m.refreshRate);
    // Direct3D rejects the structure when Size is not set. Width, height, refresh rate and format
    // have to agree with the presentation parameters, so both are filled from the same mode.
    modeEx.Size = sizeof(D3DDISPLAYMODEEX);
    modeEx.Width = UINT(m.width);
    modeEx.Height = UINT(m.height);
    modeEx.RefreshRate = UINT(m.refreshRate);
    modeEx.Format = pp.BackBufferFormat;
    modeEx.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    modeArgument = &modeEx;
    AppendLogFormatUTF16LE(ZK_W("画面解像度を %u x %u  リフレッシュレートを %dHz に変更します"), unsigned(m.width),
                           unsigned(m.height), m.refreshRate);
    if (g_GraphicsWinState.desktopCompositionMode != 1) ApplyAeroSetting(0);
    if (g_SystemApi.DwmEnableComposition != nullptr) {
      AppendLogTextUTF16LE(ZK_W("Desktop Window Manager を無効にしました\n"));
    }
  }

  // Multisampling, lowered to what the adapter offers.
  int count = g.multisampleCount;
  DWORD quality = DWORD(g.multisampleQuality);
  if (count != 0) {
    // The final 0 allows lowering, so count may come back smaller, or as 0 when no multisampling
    // is possible. A quality without samples has no meaning and is therefore set to 0 with it.
    Call_IDirect3D9_CheckDeviceMultiSampleType(pp.BackBufferFormat, &count, &quality, 0);
    if (count == 0) quality = 0;
  } else {
    quality = 0;
  }
  // The state now holds what the device is asked for, not what the program wished. If the probe
  // lowers 8 samples to 4, later readers of g.multisampleCount see 4.
  g.multisampleCount = count;
  g.multisampleQuality = int32_t(quality);
  pp.MultiSampleType = D3DMULTISAMPLE_TYPE(count);
  pp.MultiSampleQuality = quality;
  pp.BackBufferCount = 1;
  // Copy in full screen too, unless multisampled (which needs discard): every device made on
  // the window then asks for the same pixel format. Under Wine a window keeps the format its
  // first device set, and a later device with another one sets its own and puts the old one
  // back around every use, re-making the window's drawable each time (a few frames a second
  // after the game's change from full screen to a window).
  pp.SwapEffect = count != 0 ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = display;
  pp.Windowed = windowed ? TRUE : FALSE;
  // Direct3D makes no depth buffer of its own here, so no depth surface is bound after creation;
  // that is why the clears at the end touch the colour target alone.
  pp.EnableAutoDepthStencil = FALSE;
  // A multisampled back buffer cannot be lockable, so the flag is requested just for a count of 0.
  // Code that locks the back buffer directly depends on this flag.
  pp.Flags = count == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  // Interval ONE makes a present wait for the vertical blank, IMMEDIATE does not.
  pp.PresentationInterval = g.vsyncOff != 0 ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;

  // Vertex processing. NOTE: the window layer keeps no FPU-precision setting and the graphics
  // core no multithreaded-device setting: neither flag is asked for.
  D3D9DeviceInfo& info = g_D3D9DeviceInfo;
  DWORD processing;
  const bool softwareOnly = g_D3D9Creation.softwareVertexProcessingOnly != 0;
  if (softwareOnly) {
    // On this path the capabilities are not read, so info.adapterVertexShaderVersion keeps its
    // earlier value.
    processing = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    info.hardwareVertexProcessing = 0;
  } else {
    // Zeroed first, so that a failed query counts as shader version 0 and leads to software vertex
    // processing.
    D3DCAPS9 caps = {};
    I.direct3D->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps);
    // The low word of a version holds major and minor numbers, the high word the shader kind. A
    // vertex shader 3.0 adapter reports 0xFFFE0300, which masks to 0x300 and passes the test for
    // 0x200 (2.0). Vertex and pixel shaders both have to reach 2.0; without the mask the high word
    // would make every version pass.
    info.hardwareVertexProcessing =
        ((caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200) ? 1 : 0;
    info.adapterVertexShaderVersion = caps.VertexShaderVersion;
    // Mixed processing lets the device switch between hardware and software vertex work after
    // creation; a device made for software cannot switch.
    processing = info.hardwareVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  }
  // The focus window is the main window, while frames appear in the display window set above; the
  // two come from different queries and need not be the same.
  HWND focus = static_cast<HWND>(QueryMainWindow());
  if (I.direct3DEx != nullptr) {
    AppendLogTextUTF16LE(ZK_W("IDirect3DDevice9Ex オブジェクトを取得します.... "));
    // With software processing forced, E_FAIL stands in for a first attempt, so control goes
    // straight to the software creation below and the device is made by one piece of code.
    HRESULT hr = softwareOnly ? E_FAIL : CreateOnce(adapter, focus, processing, &pp, modeArgument);
    if (FAILED(hr)) {
      // The record has to follow the fallback: from here on the device works in software, whatever
      // the adapter's capabilities said.
      info.hardwareVertexProcessing = 0;
      processing = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
      I.deviceEx = nullptr;
      hr = CreateOnce(adapter, focus, processing, &pp, modeArgument);
    }
    if (FAILED(hr) || I.deviceEx == nullptr) {
      I.deviceEx = nullptr;
      // The flag stays set, so later creations go straight to the plain path. The present extended
      // object is not released here; the next Call_Direct3DCreate9 does that.
      g_D3D9Creation.extendedPathDisabled = 1;
      AppendLogTextUTF16LE(ZK_W("Direct3DDevice9Ex の作成に失敗しました\n"));
      return -2;
    }
    // The same object under its base type, without another reference. The wrappers use I.device,
    // and ReleaseD3D9Device releases through it alone.
    I.device = I.deviceEx;
    // Lets at most one frame queue up ahead of the display, which keeps the delay between input
    // and picture short. The plain interface has no such call.
    I.deviceEx->SetMaximumFrameLatency(1);
  } else {
    AppendLogTextUTF16LE(ZK_W("IDirect3DDevice9 オブジェクトを取得します.... "));
    // The same two attempts as on the extended path. The display mode is passed as null because
    // plain creation takes the full-screen mode from the presentation parameters.
    HRESULT hr = softwareOnly ? E_FAIL : CreateOnce(adapter, focus, processing, &pp, nullptr);
    if (FAILED(hr)) {
      info.hardwareVertexProcessing = 0;
      processing = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
      I.device = nullptr;
      hr = CreateOnce(adapter, focus, processing, &pp, nullptr);
    }
    if (FAILED(hr) || I.device == nullptr) {
      I.device = nullptr;
      AppendLogTextUTF16LE(ZK_W("Direct3DDevice9 の作成に失敗しました\n"));
      return -1;
    }
  }
  // Reads the final value of processing, so after a fallback the log names software although
  // hardware was tried first.
  AppendLogTextUTF16LE(processing == D3DCREATE_MIXED_VERTEXPROCESSING ? ZK_W("ハードウエア頂点演算を使用します\n")
                                                                      : ZK_W("ソフトウエア頂点演算を使用します\n"));

  // The first frames: four clears with a present between each two.
  const D3DCOLOR clear = (windowed || g.fullscreenDisplayKind == 1)
                             ? D3DCOLOR(uint32_t(g.clearColor[3] & 0xFF) << 24 | uint32_t(g.clearColor[0] & 0xFF) << 16 |
                                        uint32_t(g.clearColor[1] & 0xFF) << 8 | uint32_t(g.clearColor[2] & 0xFF))
                             : 0;
  // Depth testing starts switched off on a device made without an automatic depth buffer, so it is
  // switched on explicitly. The clear colour above is packed as ARGB: clearColor {16, 32, 48, 255}
  // becomes 0xFF102030. In full screen with a fullscreenDisplayKind other than 1 it is 0, which is
  // black.
  I.device->SetRenderState(D3DRS_ZENABLE, 1);
  for (int i = 0; i < 4; i++) {
    // Clearing after each present matters because the discard swap effect leaves the back buffer
    // undefined. The fourth clear is not presented; it leaves a clean buffer for the first real
    // frame.
    if (i > 0) I.device->Present(nullptr, nullptr, display, nullptr);
    I.device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
  }
  // This adds a reference on the swap chain, which ReleaseD3D9Device gives back.
  I.device->GetSwapChain(0, &I.swapChain);
  CopyWide(g_SystemInfo.graphicsApiName, 256, L"DirectX 9");
  return 0;
}

// ---------------------------------------------------------------------------------------
// IDirect3DDevice9

HRESULT Call_IDirect3DDevice9_BeginScene() { return I.device->BeginScene(); }
// The device is used without a test here and in the wrappers below that do not check it
// themselves, so HasD3D9Device has to be 1 first. Error codes go back unchanged, which leaves the
// handling of a lost device to the caller.
HRESULT Call_IDirect3DDevice9_EndScene() { return I.device->EndScene(); }
HRESULT Call_IDirect3DDevice9_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                    DWORD stencil) {
  return I.device->Clear(count, rects, flags, color, z, stencil);
}

HRESULT Call_IDirect3DDevice9_ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  return I.device->ColorFill(surface, rect, color);
}
int32_t Call_IDirect3DDevice9_ColorFill_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_ColorFill>(r);
}
// Returns nothing on either path, so a failed fill stays unnoticed by the caller.
void Call_IDirect3DDevice9_ColorFill_AnyThread(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color,
                                               int thread) {
  if (thread) {
    HandOverMainThreadCall(&Call_IDirect3DDevice9_ColorFill_Replay, surface, rect, color);
  } else {
    Call_IDirect3DDevice9_ColorFill(surface, rect, color);
  }
}

HRESULT Call_IDirect3DDevice9_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DCubeTexture9** out, HANDLE* shared) {
  return I.device->CreateCubeTexture(edge, levels, usage, format, pool, out, shared);
}
int32_t Call_IDirect3DDevice9_CreateCubeTexture_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreateCubeTexture>(r);
}
HRESULT Call_IDirect3DDevice9_CreateCubeTexture_AnyThread(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                          D3DPOOL pool, IDirect3DCubeTexture9** out, HANDLE* shared,
                                                          int thread) {
  // The out pointer itself is handed over and written by the main thread, so the variable it
  // points to has to stay alive until the call has run there. The same holds for the other
  // creation and lock wrappers.
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateCubeTexture_Replay, edge, levels, usage, format, pool,
                                  out, shared);
  }
  return Call_IDirect3DDevice9_CreateCubeTexture(edge, levels, usage, format, pool, out, shared);
}

HRESULT Call_IDirect3DDevice9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                        BOOL discard, IDirect3DSurface9** out, HANDLE* shared) {
  // discard set to TRUE allows the driver to drop the depth contents as soon as another depth
  // surface is bound.
  return I.device->CreateDepthStencilSurface(width, height, format, multisample, quality, discard, out, shared);
}
int32_t Call_IDirect3DDevice9_CreateDepthStencilSurface_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreateDepthStencilSurface>(r);
}
HRESULT Call_IDirect3DDevice9_CreateDepthStencilSurface_AnyThread(UINT width, UINT height, D3DFORMAT format,
                                                                  D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                                  BOOL discard, IDirect3DSurface9** out,
                                                                  HANDLE* shared, int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateDepthStencilSurface_Replay, width, height, format,
                                  multisample, quality, discard, out, shared);
  }
  return Call_IDirect3DDevice9_CreateDepthStencilSurface(width, height, format, multisample, quality, discard, out,
                                                         shared);
}

namespace {

int CreateIndexBufferNow(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out) {
  // Tested again although the _AnyThread form already did so: a handed-over request runs later on
  // the main thread, and the device may have gone in between. Unlike the wrappers that return an
  // HRESULT, this pair reduces every outcome to 0 or -1.
  if (I.device == nullptr) return -1;
  return SUCCEEDED(I.device->CreateIndexBuffer(length, usage, format, pool, out, nullptr)) ? 0 : -1;
}

// An fvf of 0 makes a buffer without a fixed vertex format, for use with a vertex declaration.
int CreateVertexBufferNow(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out) {
  if (I.device == nullptr) return -1;
  return SUCCEEDED(I.device->CreateVertexBuffer(length, usage, fvf, pool, out, nullptr)) ? 0 : -1;
}

}  // namespace

int32_t Call_IDirect3DDevice9_CreateIndexBuffer_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&CreateIndexBufferNow>(r);
}
int Call_IDirect3DDevice9_CreateIndexBuffer_AnyThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DIndexBuffer9** out, int thread) {
  // Without a device the answer is given here, and the main thread is not troubled with a request
  // that cannot succeed.
  if (I.device == nullptr) return -1;
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateIndexBuffer_Replay, length, usage, format, pool, out);
  }
  return CreateIndexBufferNow(length, usage, format, pool, out);
}

int32_t Call_IDirect3DDevice9_CreateVertexBuffer_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&CreateVertexBufferNow>(r);
}
int Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                       IDirect3DVertexBuffer9** out, int thread) {
  if (I.device == nullptr) return -1;
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateVertexBuffer_Replay, length, usage, fvf, pool, out);
  }
  return CreateVertexBufferNow(length, usage, fvf, pool, out);
}

HRESULT Call_IDirect3DDevice9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                          IDirect3DSurface9** out, HANDLE* shared) {
  return I.device->CreateOffscreenPlainSurface(width, height, format, pool, out, shared);
}
int32_t Call_IDirect3DDevice9_CreateOffscreenPlainSurface_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreateOffscreenPlainSurface>(r);
}
HRESULT Call_IDirect3DDevice9_CreateOffscreenPlainSurface_AnyThread(UINT width, UINT height, D3DFORMAT format,
                                                                    D3DPOOL pool, IDirect3DSurface9** out,
                                                                    HANDLE* shared, int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateOffscreenPlainSurface_Replay, width, height, format,
                                  pool, out, shared);
  }
  return Call_IDirect3DDevice9_CreateOffscreenPlainSurface(width, height, format, pool, out, shared);
}

// No length is passed: Direct3D reads the shader tokens up to their end token, so code has to
// point to complete, DWORD-aligned byte code. The vertex shader wrapper has the same requirement.
HRESULT Call_IDirect3DDevice9_CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out) {
  return I.device->CreatePixelShader(code, out);
}
int32_t Call_IDirect3DDevice9_CreatePixelShader_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreatePixelShader>(r);
}
HRESULT Call_IDirect3DDevice9_CreatePixelShader_AnyThread(const DWORD* code, IDirect3DPixelShader9** out, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreatePixelShader_Replay, code, out);
  return Call_IDirect3DDevice9_CreatePixelShader(code, out);
}

HRESULT Call_IDirect3DDevice9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                                 IDirect3DSurface9** out, HANDLE* shared) {
  // lockable sits where the depth-surface wrapper has discard. Both are BOOL, so the compiler
  // would not notice if the two were confused.
  return I.device->CreateRenderTarget(width, height, format, multisample, quality, lockable, out, shared);
}
int32_t Call_IDirect3DDevice9_CreateRenderTarget_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreateRenderTarget>(r);
}
HRESULT Call_IDirect3DDevice9_CreateRenderTarget_AnyThread(UINT width, UINT height, D3DFORMAT format,
                                                           D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                           BOOL lockable, IDirect3DSurface9** out, HANDLE* shared,
                                                           int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateRenderTarget_Replay, width, height, format, multisample,
                                  quality, lockable, out, shared);
  }
  return Call_IDirect3DDevice9_CreateRenderTarget(width, height, format, multisample, quality, lockable, out, shared);
}

HRESULT Call_IDirect3DDevice9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared) {
  // A levels value of 0 asks for the full mip chain down to 1 x 1; for 256 x 256 that is 9 levels.
  return I.device->CreateTexture(width, height, levels, usage, format, pool, out, shared);
}
int32_t Call_IDirect3DDevice9_CreateTexture_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreateTexture>(r);
}
HRESULT Call_IDirect3DDevice9_CreateTexture_AnyThread(UINT width, UINT height, UINT levels, DWORD usage,
                                                      D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out,
                                                      HANDLE* shared, int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateTexture_Replay, width, height, levels, usage, format,
                                  pool, out, shared);
  }
  return Call_IDirect3DDevice9_CreateTexture(width, height, levels, usage, format, pool, out, shared);
}

HRESULT Call_IDirect3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                      IDirect3DVertexDeclaration9** out) {
  // The element array has no count; it has to end with the D3DDECL_END entry.
  return I.device->CreateVertexDeclaration(elements, out);
}

HRESULT Call_IDirect3DDevice9_CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out) {
  return I.device->CreateVertexShader(code, out);
}
int32_t Call_IDirect3DDevice9_CreateVertexShader_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_CreateVertexShader>(r);
}
HRESULT Call_IDirect3DDevice9_CreateVertexShader_AnyThread(const DWORD* code, IDirect3DVertexShader9** out,
                                                           int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DDevice9_CreateVertexShader_Replay, code, out);
  return Call_IDirect3DDevice9_CreateVertexShader(code, out);
}

HRESULT Call_IDirect3DDevice9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** out,
                                                  HANDLE* shared) {
  return I.device->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, out, shared);
}

HRESULT Call_IDirect3DDevice9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                                   UINT vertexCount, UINT startIndex, UINT primitiveCount) {
  // primitiveCount counts primitives and not indices: two triangles of a triangle list read 6
  // indices from startIndex on. minIndex and vertexCount describe the range of vertices those
  // indices use, counted from baseVertex.
  return I.device->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
}
HRESULT Call_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                     UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                                     const void* vertices, UINT stride) {
  // After this call Direct3D has unset stream 0 and the index buffer. Code that remembers the
  // bound buffers has to forget them, or it will skip a binding that the next buffer draw needs.
  return I.device->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices, indexFormat, vertices,
                                          stride);
}
HRESULT Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                              UINT stride) {
  // Also unsets stream 0, so a remembered vertex buffer binding is no longer true afterwards.
  return I.device->DrawPrimitiveUP(type, primitiveCount, vertices, stride);
}
HRESULT Call_IDirect3DDevice9_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9** out) {
  // The surface comes back with an added reference that the caller has to release. A back-buffer
  // reference still held would make a device reset fail.
  return I.device->GetBackBuffer(swapChain, index, type, out);
}
HRESULT Call_IDirect3DDevice9_GetDepthStencilSurface(IDirect3DSurface9** out) {
  // Adds a reference as well, and fails when no depth surface is bound.
  return I.device->GetDepthStencilSurface(out);
}
HRESULT Call_IDirect3DDevice9_GetDeviceCaps(D3DCAPS9* caps) { return I.device->GetDeviceCaps(caps); }
HRESULT Call_IDirect3DDevice9_GetMaterial(D3DMATERIAL9* material) { return I.device->GetMaterial(material); }
HRESULT Call_IDirect3DDevice9_GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest) {
  // Copies from video memory to a system-memory surface of the same size and format; the target
  // may not be multisampled. The CPU has to wait for the drawing to finish, which makes this a
  // slow call.
  return I.device->GetRenderTargetData(target, dest);
}
HRESULT Call_IDirect3DDevice9_LightEnable(DWORD index, BOOL enable) { return I.device->LightEnable(index, enable); }
HRESULT Call_IDirect3DDevice9_SetLight(DWORD index, const D3DLIGHT9* light) { return I.device->SetLight(index, light); }
HRESULT Call_IDirect3DDevice9_SetMaterial(const D3DMATERIAL9* material) { return I.device->SetMaterial(material); }
HRESULT Call_IDirect3DDevice9_SetDepthStencilSurface(IDirect3DSurface9* surface) {
  // Null is a valid surface and unbinds the depth buffer.
  return I.device->SetDepthStencilSurface(surface);
}
int Call_IDirect3DDevice9_SetDialogBoxMode(int on) {
  // Does its own device test, unlike most wrappers around it. Direct3D accepts dialog-box mode
  // only with a lockable back buffer without multisampling, so a device created with samples gives
  // -1 here.
  if (I.device == nullptr) return -1;
  return SUCCEEDED(I.device->SetDialogBoxMode(on != 0 ? TRUE : FALSE)) ? 0 : -1;
}
// The fixed vertex format and the vertex declaration share one device setting: whichever was set
// last is in force, so a cache of one is out of date after setting the other.
HRESULT Call_IDirect3DDevice9_SetFVF(DWORD fvf) { return I.device->SetFVF(fvf); }
HRESULT Call_IDirect3DDevice9_SetIndices(IDirect3DIndexBuffer9* buffer) { return I.device->SetIndices(buffer); }
HRESULT Call_IDirect3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  return I.device->SetRenderState(state, value);
}
HRESULT Call_IDirect3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  // Setting target 0 also resets the viewport to the full size of the new surface, so a smaller
  // viewport has to be set again afterwards.
  return I.device->SetRenderTarget(index, surface);
}
HRESULT Call_IDirect3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  return I.device->SetSamplerState(sampler, type, value);
}
HRESULT Call_IDirect3DDevice9_SetScissorRect(const RECT* rect) { return I.device->SetScissorRect(rect); }
HRESULT Call_IDirect3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  return I.device->SetStreamSource(stream, buffer, offset, stride);
}
HRESULT Call_IDirect3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  // The device holds a reference on the bound texture until another texture or null takes the
  // stage, so releasing a bound texture does not free it at once.
  return I.device->SetTexture(stage, texture);
}
HRESULT Call_IDirect3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  return I.device->SetTextureStageState(stage, type, value);
}
HRESULT Call_IDirect3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  return I.device->SetTransform(type, matrix);
}
HRESULT Call_IDirect3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  return I.device->SetVertexDeclaration(declaration);
}
HRESULT Call_IDirect3DDevice9_SetViewport(const D3DVIEWPORT9* viewport) { return I.device->SetViewport(viewport); }
HRESULT Call_IDirect3DDevice9_SetPixelShader(IDirect3DPixelShader9* shader) { return I.device->SetPixelShader(shader); }
HRESULT Call_IDirect3DDevice9_SetVertexShader(IDirect3DVertexShader9* shader) {
  return I.device->SetVertexShader(shader);
}
HRESULT Call_IDirect3DDevice9_SetPixelShaderConstantF(UINT first, const float* values, UINT count) {
  // count is in registers of four floats: a count of 2 reads 8 floats from values. The integer
  // form likewise reads four ints per register.
  return I.device->SetPixelShaderConstantF(first, values, count);
}
HRESULT Call_IDirect3DDevice9_SetPixelShaderConstantI(UINT first, const int* values, UINT count) {
  return I.device->SetPixelShaderConstantI(first, values, count);
}
HRESULT Call_IDirect3DDevice9_SetPixelShaderConstantB(UINT first, const BOOL* values, UINT count) {
  // Boolean registers hold one value each, so a count of 2 reads two BOOLs, not eight.
  return I.device->SetPixelShaderConstantB(first, values, count);
}
HRESULT Call_IDirect3DDevice9_SetVertexShaderConstantF(UINT first, const float* values, UINT count) {
  return I.device->SetVertexShaderConstantF(first, values, count);
}
HRESULT Call_IDirect3DDevice9_SetVertexShaderConstantI(UINT first, const int* values, UINT count) {
  return I.device->SetVertexShaderConstantI(first, values, count);
}
HRESULT Call_IDirect3DDevice9_SetVertexShaderConstantB(UINT first, const BOOL* values, UINT count) {
  return I.device->SetVertexShaderConstantB(first, values, count);
}
HRESULT Call_IDirect3DDevice9_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                          const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  // Besides scaling, this call can resolve a multisampled source into a plain surface.
  return I.device->StretchRect(source, sourceRect, dest, destRect, filter);
}

namespace {
// Moves pixels from a system-memory surface to one in the default pool; the formats have to be the
// same and nothing is scaled. A null sourceRect means the whole source, and a null destPoint the
// top left corner.
HRESULT UpdateSurfaceNow(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                         const POINT* destPoint) {
  return I.device->UpdateSurface(source, sourceRect, dest, destPoint);
}
}  // namespace

int32_t Call_IDirect3DDevice9_UpdateSurface_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&UpdateSurfaceNow>(r);
}
HRESULT Call_IDirect3DDevice9_UpdateSurface_AnyThread(IDirect3DSurface9* source, const RECT* sourceRect,
                                                      IDirect3DSurface9* dest, const POINT* destPoint, int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DDevice9_UpdateSurface_Replay, source, sourceRect, dest, destPoint);
  }
  return UpdateSurfaceNow(source, sourceRect, dest, destPoint);
}

HRESULT Call_IDirect3DDevice9_UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  // Copies the regions of the source that were marked dirty since the last update, from a
  // system-memory texture to one in the default pool. Pixels written under a lock with
  // D3DLOCK_NO_DIRTY_UPDATE are therefore not carried over by themselves.
  return I.device->UpdateTexture(source, dest);
}
int32_t Call_IDirect3DDevice9_UpdateTexture_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DDevice9_UpdateTexture>(r);
}
HRESULT Call_IDirect3DDevice9_UpdateTexture_AnyThread(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest,
                                                      int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DDevice9_UpdateTexture_Replay, source, dest);
  return Call_IDirect3DDevice9_UpdateTexture(source, dest);
}

HRESULT Call_IDirect3DDevice9_TestCooperativeLevel() { return I.device->TestCooperativeLevel(); }

// ---------------------------------------------------------------------------------------
// Other objects

int32_t Call_IUnknown_Release_Replay(MainThreadRequest* r) { return ReplayMainThreadCall<&Call_IUnknown_Release>(r); }
// The pointer is passed by value, so the caller has to clear its own copy. The remaining reference
// count is not returned.
void Call_IUnknown_Release_AnyThread(IUnknown* object, int thread) {
  if (thread) {
    HandOverMainThreadCall(&Call_IUnknown_Release_Replay, object);
  } else {
    Call_IUnknown_Release(object);
  }
}

namespace {
// These small functions turn interface methods into plain functions with the object as first
// parameter, the form that the replay template and the hand-over need. The surface returned here
// carries a reference that the caller has to release.
HRESULT CubeGetSurface(IDirect3DCubeTexture9* t, D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out) {
  return t->GetCubeMapSurface(face, level, out);
}
// A successful lock needs a CubeUnlock with the same face and level before the texture is used for
// drawing or as an update source.
HRESULT CubeLock(IDirect3DCubeTexture9* t, D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                 DWORD flags) {
  return t->LockRect(face, level, locked, rect, flags);
}
HRESULT CubeUnlock(IDirect3DCubeTexture9* t, D3DCUBEMAP_FACES face, UINT level) { return t->UnlockRect(face, level); }
HRESULT BufferUnlock(IDirect3DIndexBuffer9* b) { return b->Unlock(); }
HRESULT TextureLock(IDirect3DTexture9* t, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  return t->LockRect(level, locked, rect, flags);
}
HRESULT TextureUnlock(IDirect3DTexture9* t, UINT level) { return t->UnlockRect(level); }
}  // namespace

int32_t Call_IDirect3DCubeTexture9_GetCubeMapSurface_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&CubeGetSurface>(r);
}
HRESULT Call_IDirect3DCubeTexture9_GetCubeMapSurface_AnyThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                                               UINT level, IDirect3DSurface9** out, int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DCubeTexture9_GetCubeMapSurface_Replay, texture, face, level, out);
  }
  return CubeGetSurface(texture, face, level, out);
}
int32_t Call_IDirect3DCubeTexture9_LockRect_Replay(MainThreadRequest* r) { return ReplayMainThreadCall<&CubeLock>(r); }
HRESULT Call_IDirect3DCubeTexture9_LockRect_AnyThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                                      UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                                      DWORD flags, int thread) {
  if (thread) {
    return HandOverMainThreadCall(&Call_IDirect3DCubeTexture9_LockRect_Replay, texture, face, level, locked, rect,
                                  flags);
  }
  return CubeLock(texture, face, level, locked, rect, flags);
}
int32_t Call_IDirect3DCubeTexture9_UnlockRect_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&CubeUnlock>(r);
}
HRESULT Call_IDirect3DCubeTexture9_UnlockRect_AnyThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                                        UINT level, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DCubeTexture9_UnlockRect_Replay, texture, face, level);
  return CubeUnlock(texture, face, level);
}

HRESULT Call_IDirect3DIndexBuffer9_Lock(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                                        DWORD flags) {
  // An offset and size of 0 lock the whole buffer. The address written to data is valid until
  // Unlock.
  return buffer->Lock(offset, size, data, flags);
}
int32_t Call_IDirect3DIndexBuffer9_Lock_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DIndexBuffer9_Lock>(r);
}
HRESULT Call_IDirect3DIndexBuffer9_Lock_AnyThread(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                                                  DWORD flags, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DIndexBuffer9_Lock_Replay, buffer, offset, size, data, flags);
  return Call_IDirect3DIndexBuffer9_Lock(buffer, offset, size, data, flags);
}
int32_t Call_IDirect3DIndexBuffer9_Unlock_Replay(MainThreadRequest* r) { return ReplayMainThreadCall<&BufferUnlock>(r); }
HRESULT Call_IDirect3DIndexBuffer9_Unlock_AnyThread(IDirect3DIndexBuffer9* buffer, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DIndexBuffer9_Unlock_Replay, buffer);
  return BufferUnlock(buffer);
}

HRESULT Call_IDirect3DSurface9_LockRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect,
                                        DWORD flags) {
  // A null rect locks the whole surface. Rows have to be stepped by the returned Pitch, which may
  // exceed the pixel bytes: a row of 100 pixels at 32 bits needs 400 bytes but can be spaced
  // wider.
  return surface->LockRect(locked, rect, flags);
}
int32_t Call_IDirect3DSurface9_LockRect_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DSurface9_LockRect>(r);
}
HRESULT Call_IDirect3DSurface9_LockRect_AnyThread(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked,
                                                  const RECT* rect, DWORD flags, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DSurface9_LockRect_Replay, surface, locked, rect, flags);
  return Call_IDirect3DSurface9_LockRect(surface, locked, rect, flags);
}
HRESULT Call_IDirect3DSurface9_UnlockRect(IDirect3DSurface9* surface) { return surface->UnlockRect(); }
int32_t Call_IDirect3DSurface9_UnlockRect_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DSurface9_UnlockRect>(r);
}
// The result is dropped on both paths, unlike in the texture unlock wrappers, which return it.
void Call_IDirect3DSurface9_UnlockRect_AnyThread(IDirect3DSurface9* surface, int thread) {
  if (thread) {
    HandOverMainThreadCall(&Call_IDirect3DSurface9_UnlockRect_Replay, surface);
  } else {
    Call_IDirect3DSurface9_UnlockRect(surface);
  }
}

HRESULT Call_IDirect3DTexture9_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** out) {
  // The surface holds its own reference, which the caller has to release. Level 0 is the full-size
  // image.
  return texture->GetSurfaceLevel(level, out);
}
int32_t Call_IDirect3DTexture9_GetSurfaceLevel_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&Call_IDirect3DTexture9_GetSurfaceLevel>(r);
}
HRESULT Call_IDirect3DTexture9_GetSurfaceLevel_AnyThread(IDirect3DTexture9* texture, UINT level,
                                                         IDirect3DSurface9** out, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DTexture9_GetSurfaceLevel_Replay, texture, level, out);
  return Call_IDirect3DTexture9_GetSurfaceLevel(texture, level, out);
}
int32_t Call_IDirect3DTexture9_LockRect_Replay(MainThreadRequest* r) { return ReplayMainThreadCall<&TextureLock>(r); }
HRESULT Call_IDirect3DTexture9_LockRect_AnyThread(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked,
                                                  const RECT* rect, DWORD flags, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DTexture9_LockRect_Replay, texture, level, locked, rect, flags);
  return TextureLock(texture, level, locked, rect, flags);
}
int32_t Call_IDirect3DTexture9_UnlockRect_Replay(MainThreadRequest* r) {
  return ReplayMainThreadCall<&TextureUnlock>(r);
}
HRESULT Call_IDirect3DTexture9_UnlockRect_AnyThread(IDirect3DTexture9* texture, UINT level, int thread) {
  if (thread) return HandOverMainThreadCall(&Call_IDirect3DTexture9_UnlockRect_Replay, texture, level);
  return TextureUnlock(texture, level);
}

HRESULT Call_IDirect3DVolumeTexture9_LockBox(IDirect3DVolumeTexture9* texture, UINT level, D3DLOCKED_BOX* locked,
                                             const D3DBOX* box, DWORD flags) {
  // A volume has two strides, RowPitch between rows and SlicePitch between depth slices, and both
  // can include padding. A null box locks the whole level.
  return texture->LockBox(level, locked, box, flags);
}
HRESULT Call_IDirect3DVolumeTexture9_UnlockBox(IDirect3DVolumeTexture9* texture, UINT level) {
  return texture->UnlockBox(level);
}

// ---------------------------------------------------------------------------------------
// The pure half's call table

namespace {

// The adapters from here on give the wrappers signatures without Windows types. Enum arguments are
// plain integers holding Direct3D's own values and are cast, not translated, so the pure half has
// to use the same numbers.
int32_t PureHasObject() { return HasD3D9Object(); }
int32_t PureHasDevice() { return HasD3D9Device(); }
int32_t PureEndRequested() { return IsLibraryEndRequested(); }
int32_t PureRenderState(int32_t state, uint32_t value) {
  return Call_IDirect3DDevice9_SetRenderState(D3DRENDERSTATETYPE(state), value);
}
int32_t PureSamplerState(uint32_t sampler, int32_t type, uint32_t value) {
  return Call_IDirect3DDevice9_SetSamplerState(sampler, D3DSAMPLERSTATETYPE(type), value);
}
int32_t PureStageState(uint32_t stage, int32_t type, uint32_t value) {
  return Call_IDirect3DDevice9_SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value);
}
int32_t PureTexture(uint32_t stage, IDirect3DBaseTexture9* texture) {
  return Call_IDirect3DDevice9_SetTexture(stage, texture);
}
int32_t PureTransform(int32_t type, const Mat4F* m) {
  // The cast relies on the size check at the top of the file; the sixteen floats are read in
  // place.
  return Call_IDirect3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE(type), reinterpret_cast<const D3DMATRIX*>(m));
}
int32_t PureViewport(const ZkD3D9Viewport* v) {
  return Call_IDirect3DDevice9_SetViewport(reinterpret_cast<const D3DVIEWPORT9*>(v));
}
int32_t PureScissor(const ZkD3D9Rect* r) { return Call_IDirect3DDevice9_SetScissorRect(reinterpret_cast<const RECT*>(r)); }
int32_t PureRenderTarget(uint32_t index, IDirect3DSurface9* surface) {
  return Call_IDirect3DDevice9_SetRenderTarget(index, surface);
}
void PureSurfaceSize(IDirect3DSurface9* surface, uint32_t* width, uint32_t* height) {
  // Zeroed so that a failed GetDesc reports a size of 0 x 0. The surface itself has to be
  // non-null.
  D3DSURFACE_DESC desc = {};
  surface->GetDesc(&desc);
  *width = desc.Width;
  *height = desc.Height;
}
int32_t PureSetMaterial(const ZkD3D9Material* m) {
  return Call_IDirect3DDevice9_SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(m));
}
int32_t PureGetMaterial(ZkD3D9Material* m) {
  return Call_IDirect3DDevice9_GetMaterial(reinterpret_cast<D3DMATERIAL9*>(m));
}
int32_t PureLightEnable(uint32_t index, int32_t enable) { return Call_IDirect3DDevice9_LightEnable(index, enable); }
int32_t PureSetLight(uint32_t index, const ZkD3D9Light* light) {
  return Call_IDirect3DDevice9_SetLight(index, reinterpret_cast<const D3DLIGHT9*>(light));
}
int32_t PureIndices(IDirect3DIndexBuffer9* b) { return Call_IDirect3DDevice9_SetIndices(b); }
int32_t PureStream(uint32_t stream, IDirect3DVertexBuffer9* b, uint32_t offset, uint32_t stride) {
  return Call_IDirect3DDevice9_SetStreamSource(stream, b, offset, stride);
}
int32_t PureFVF(uint32_t fvf) { return Call_IDirect3DDevice9_SetFVF(fvf); }
int32_t PureDeclaration(IDirect3DVertexDeclaration9* d) { return Call_IDirect3DDevice9_SetVertexDeclaration(d); }
int32_t PureVertexShader(IDirect3DVertexShader9* s) { return Call_IDirect3DDevice9_SetVertexShader(s); }
int32_t PurePixelShader(IDirect3DPixelShader9* s) { return Call_IDirect3DDevice9_SetPixelShader(s); }
int32_t PureConstants(int32_t file, uint32_t first, const void* values, uint32_t count) {
  // file selects the register file and with it the type that values must point to, since the void
  // pointer hides it. count is in registers, so D3D9_CONST_VS_INT with a count of 3 reads 12 ints,
  // while a boolean file reads 3 BOOLs. An unknown file returns an error without touching the
  // device.
  switch (file) {
    case D3D9_CONST_VS_FLOAT:
      return Call_IDirect3DDevice9_SetVertexShaderConstantF(first, static_cast<const float*>(values), count);
    case D3D9_CONST_VS_INT:
      return Call_IDirect3DDevice9_SetVertexShaderConstantI(first, static_cast<const int*>(values), count);
    case D3D9_CONST_VS_BOOL:
      return Call_IDirect3DDevice9_SetVertexShaderConstantB(first, static_cast<const BOOL*>(values), count);
    case D3D9_CONST_PS_FLOAT:
      return Call_IDirect3DDevice9_SetPixelShaderConstantF(first, static_cast<const float*>(values), count);
    case D3D9_CONST_PS_INT:
      return Call_IDirect3DDevice9_SetPixelShaderConstantI(first, static_cast<const int*>(values), count);
    case D3D9_CONST_PS_BOOL:
      return Call_IDirect3DDevice9_SetPixelShaderConstantB(first, static_cast<const BOOL*>(values), count);
    default:
      return E_INVALIDARG;
  }
}
int32_t PureBeginScene() { return Call_IDirect3DDevice9_BeginScene(); }
int32_t PureEndScene() { return Call_IDirect3DDevice9_EndScene(); }
int32_t PureDrawUP(int32_t type, uint32_t count, const void* vertices, uint32_t stride) {
  return Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE(type), count, vertices, stride);
}
int32_t PureDrawIndexedUP(int32_t type, uint32_t minIndex, uint32_t vertexCount, uint32_t primitives,
                          const uint16_t* indices, const void* vertices, uint32_t stride) {
  // The index format is fixed to match the uint16_t parameter, so one draw can reach vertex
  // numbers up to 65535.
  return Call_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(type), minIndex, vertexCount, primitives,
                                                      indices, D3DFMT_INDEX16, vertices, stride);
}
int32_t PureCreateVertexShader(const void* code, IDirect3DVertexShader9** out) {
  return Call_IDirect3DDevice9_CreateVertexShader(static_cast<const DWORD*>(code), out);
}
int32_t PureCreatePixelShader(const void* code, IDirect3DPixelShader9** out) {
  return Call_IDirect3DDevice9_CreatePixelShader(static_cast<const DWORD*>(code), out);
}
int32_t PureSysMemSurface(uint32_t width, uint32_t height, int32_t format, IDirect3DSurface9** out) {
  // The system-memory pool makes the surface lockable by the CPU and usable as a source for
  // UpdateSurface. Such objects also survive a device reset, unlike those in the default pool.
  return Call_IDirect3DDevice9_CreateOffscreenPlainSurface(width, height, D3DFORMAT(format), D3DPOOL_SYSTEMMEM, out,
                                                           nullptr);
}
int32_t PureSysMemTexture(int32_t cube, uint32_t width, uint32_t height, uint32_t levels, int32_t format,
                          IDirect3DBaseTexture9** out) {
  HRESULT hr;
  // A cube has square faces, so width serves as the edge length and height is ignored.
  if (cube) {
    // Each branch needs a pointer of its exact type, because a pointer to a base-texture pointer
    // cannot be passed to the creation calls. Starting from null means that out receives null when
    // creation fails without writing a result.
    IDirect3DCubeTexture9* texture = nullptr;
    hr = Call_IDirect3DDevice9_CreateCubeTexture(width, levels, D3DUSAGE_DYNAMIC, D3DFORMAT(format), D3DPOOL_SYSTEMMEM,
                                                 &texture, nullptr);
    *out = texture;
  } else {
    IDirect3DTexture9* texture = nullptr;
    hr = Call_IDirect3DDevice9_CreateTexture(width, height, levels, D3DUSAGE_DYNAMIC, D3DFORMAT(format),
                                             D3DPOOL_SYSTEMMEM, &texture, nullptr);
    *out = texture;
  }
  return hr;
}
// The void pointer is taken as an IUnknown as it stands, so object must be a COM interface pointer
// and not the address of a variable that holds one.
void PureRelease(void* object) { Call_IUnknown_Release(static_cast<IUnknown*>(object)); }

}  // namespace

// Fills the table through which the pure half reaches Direct3D, so it has to run before that half
// makes its first call. It stores functions and no device pointer: it can run before a device
// exists, and the table stays valid when the device is made again, because the wrappers read
// I.device at each call. A new member of D3D9DeviceCalls needs its own assignment here.
void D3D9_InstallDeviceCalls() {
  D3D9DeviceCalls& c = g_D3D9Calls;
  c.HasObject = PureHasObject;
  c.HasDevice = PureHasDevice;
  c.IsEndRequested = PureEndRequested;
  c.SetRenderState = PureRenderState;
  c.SetSamplerState = PureSamplerState;
  c.SetTextureStageState = PureStageState;
  c.SetTexture = PureTexture;
  c.SetTransform = PureTransform;
  c.SetViewport = PureViewport;
  c.SetScissorRect = PureScissor;
  c.SetRenderTarget = PureRenderTarget;
  c.GetSurfaceSize = PureSurfaceSize;
  c.SetMaterial = PureSetMaterial;
  c.GetMaterial = PureGetMaterial;
  c.LightEnable = PureLightEnable;
  c.SetLight = PureSetLight;
  c.SetIndices = PureIndices;
  c.SetStreamSource = PureStream;
  c.SetFVF = PureFVF;
  c.SetVertexDeclaration = PureDeclaration;
  c.SetVertexShader = PureVertexShader;
  c.SetPixelShader = PurePixelShader;
  c.SetShaderConstants = PureConstants;
  c.BeginScene = PureBeginScene;
  c.EndScene = PureEndScene;
  c.DrawPrimitiveUP = PureDrawUP;
  c.DrawIndexedPrimitiveUP = PureDrawIndexedUP;
  c.CreateVertexShader = PureCreateVertexShader;
  c.CreatePixelShader = PureCreatePixelShader;
  c.CreateSysMemSurface = PureSysMemSurface;
  c.CreateSysMemTexture = PureSysMemTexture;
  c.ReleaseObject = PureRelease;
}
