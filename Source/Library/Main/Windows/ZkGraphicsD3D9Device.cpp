// ZkGraphicsD3D9Device: the Direct3D 9 back end's device: the DirectDraw 7 vertical-blank
// waits, the device creation with its fallbacks and the survey of the new device, the depth
// buffer, the base shaders from the packed shader code, the vertex declarations, and the
// start and end of the back end.
#include <ddraw.h>

#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "Windows/ZkGraphicsD3D9ShaderPack.h"
#include "Windows/ZkWinAPI.h"
#include "ZkArchive.h"
#include "ZkArchive_Coder.h"
#include "ZkBaseImage.h"
#include "ZkChar.h"
#include "ZkGraphFilter.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11Pure.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkLog.h"
#include "ZkMemImg.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkSystem.h"
#include "ZkSystemApi.h"
#include "ZkSystemClock.h"
#include "ZkSystemWindow.h"
#include "Morvane.h"

// Brings a Direct3D 9 device up, measures what it can do, builds the objects the drawing code
// needs, and takes everything down again. G_D3D_PF_InitStage0 runs G_D3D_InitDevice, which goes
// from library and DirectDraw object to Direct3D object, device, depth buffer, shaders and
// declarations; G_D3D_PF_InitStage1 then tunes span offsets by drawing and reading pixels. Results
// pass between steps through shared globals rather than arguments, so order matters: capabilities
// and back-buffer format must be recorded before the format checks and shader setup read them.
// Teardown releases device objects while the device still exists, then the device, the Direct3D
// object and the libraries.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9Device.cpp"

namespace {

D3D9Interfaces& I = g_D3D9Interfaces;
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;
D3D9DeviceStateCache& C = g_D3D9StateCache;

// {3C305196-50DB-11D3-9CFE-00C04FD930C5} and {15E65EC0-3B9C-11D2-B92F-00609797EA5B}.
const GUID kClsidDirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
const GUID kIidDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

// Clearing the pointer after the release lets cleanup paths overlap: BackBufferReadPass releases
// its surfaces inside the timed part and again at its end, where the second call finds null and
// does nothing.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object != nullptr) Call_IUnknown_Release(object);
  object = nullptr;
}

// The adapter ordinal for every Direct3D 9 query made here. Without a chosen monitor it is 0, the
// default adapter.
UINT Adapter() {
  const GraphicsState& g = g_GraphicsState;
  return g.useChosenMonitor != 0 ? UINT(g.chosenMonitor) : 0;
}

// ---------------------------------------------------------------------------------------
// DirectDraw 7 timing port

uint64_t PortNow(void*) { return uint64_t(QueryNowPerfCount()); }
uint64_t PortMs(void*, int32_t ms) { return MilliSecToPerfCount(uint64_t(ms)); }
// Blocks until the vertical blank begins. With no DirectDraw object it returns at once, so a loop
// that counts on it to wait must not be entered; the DD7 functions below return early in that
// case.
void PortWait(void*) {
  if (I.directDraw != nullptr) I.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}
void PortSleep(void*, int32_t ms) { g_SystemApi.Sleep(DWORD(ms)); }
// The timing routines get their clock, blank wait and sleep through this table. None of the four
// functions reads the context pointer, so it is null.
const D3D9VBlankPort kPort = {nullptr, PortNow, PortMs, PortWait, PortSleep};

}  // namespace

// ---------------------------------------------------------------------------------------
// DirectDraw 7

int DD7_Open() {
  EnsureSystemApi();
  ReleaseAndClear(I.directDraw);
  AppendLogTextUTF16LE(ZK_W("DirectDraw オブジェクトの取得を行います....  "));
  void* object = nullptr;
  if (FAILED(g_SystemApi.CoCreateInstance(kClsidDirectDraw7, nullptr, 0x17, kIidDirectDraw7, &object)) ||
      object == nullptr) {
    AppendLogErrorUTF16LE(0x1020001, ZK_W("オブジェクトの取得に失敗しました\n"));
    return -1;
  }
  I.directDraw = static_cast<IDirectDraw7*>(object);
  AppendLogTextUTF16LE(ZK_W("成功\n"));
  AppendLogTextUTF16LE(ZK_W("引き続き初期化処理... "));
  // An object made through CoCreateInstance must be initialised before its other methods work; the
  // null GUID picks the active display driver. On failure the pointer is dropped, so later waits
  // see no object.
  if (FAILED(I.directDraw->Initialize(nullptr))) {
    AppendLogErrorUTF16LE(0x1020002, ZK_W("DirectDrawオブジェクトの初期化に失敗しました\n"));
    ReleaseAndClear(I.directDraw);
    return -1;
  }
  AppendLogTextUTF16LE(ZK_W("初期化に成功しました\n"));
  // NOTE: the window layer keeps no FPU-precision setting; DDSCL_FPUPRESERVE is not asked for.
  // The object only waits for the vertical blank, which needs no window, so it is bound to
  // none: bound to the main window, DirectDraw can claim the window's pixel format (Wine
  // draws DirectDraw with OpenGL), and a Direct3D 9 device on the same window then sets its
  // own format back at every present, re-making the window's drawable twice a frame.
  I.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  if (g_GraphicsWinState.desktopCompositionMode == 2) ApplyAeroSetting(0);
  return 0;
}

int DD7_Close() {
  ReleaseAndClear(I.directDraw);
  return 0;
}

// The interval is set to -1 first, so that value remains when there is no DirectDraw object.
// G_D3D_CreateDeviceWithFallback calls this after each successful creation, and DD7_WaitNextVBlank
// hands the stored interval and last blank time on to the wait.
int DD7_MeasureVBlankInterval() {
  EnsureSystemApi();
  I.vblankInterval = -1;
  if (I.directDraw == nullptr) return 0;
  G_D3D_MeasureVBlankWith(&kPort, &I.vblankInterval, &I.lastVBlankTime);
  return 0;
}

int DD7_WaitNextVBlank() {
  EnsureSystemApi();
  if (I.directDraw == nullptr) return 0;
  G_D3D_WaitNextVBlankWith(&kPort, I.vblankInterval, &I.lastVBlankTime);
  return 0;
}

void* DD7_GetObject() { return I.directDraw; }

// ---------------------------------------------------------------------------------------
// Device creation with fallbacks and the survey

int G_D3D_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                           D3DFORMAT depthFormat) {
  // Two separate questions: whether the format can be a depth surface under this display format at
  // all, and whether it can be paired with the given render-target format. A format may pass the
  // first and fail the second, so 0 needs both.
  if (FAILED(Call_IDirect3D9_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                               depthFormat))) {
    return -1;
  }
  if (FAILED(Call_IDirect3D9_CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat))) {
    return -1;
  }
  return 0;
}

namespace {

// Reads Info.backBufferFormat as the display format, so it gives meaningful answers only after
// G_D3D_CreateDeviceWithFallback has stored that field. The result is the raw HRESULT, negative
// when the format is refused.
int32_t CheckTextureFormat(void*, uint32_t usage, int32_t format) {
  return Call_IDirect3D9_CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL, D3DFORMAT(Info.backBufferFormat), usage,
                                           D3DRTYPE_TEXTURE, D3DFORMAT(format));
}

// The back-buffer format stands both for the display and for the render target, since the depth
// buffer is used together with the back buffer. The usage argument is ignored.
int32_t CheckDepth(void*, uint32_t, int32_t format) {
  const D3DFORMAT back = D3DFORMAT(Info.backBufferFormat);
  return G_D3D_CheckDepthFormat(Adapter(), D3DDEVTYPE_HAL, back, back, D3DFORMAT(format));
}

// Turns the device's capability record into the fields the rest of the back end reads.
// LogCapabilities and G_D3D_InitShaders depend on these values, so this has to run after each
// device creation and before them.
void PublishCaps() {
  GraphicsState& g = g_GraphicsState;
  D3DCAPS9& caps = g_D3D9Creation.caps;
  std::memset(&caps, 0, sizeof(caps));
  Call_IDirect3DDevice9_GetDeviceCaps(&caps);
  Info.maxTextureBlendStages = caps.MaxTextureBlendStages;
  // Capped at 8: a device reporting 4 targets gives 4, one reporting 16 gives 8.
  g.renderTargetCount = int32_t(caps.NumSimultaneousRTs < 8 ? caps.NumSimultaneousRTs : 8);
  g.bgraVertexColors = 1;
  g.integerPixelCenters = 0;
  Info.stageTempRegister = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
  Info.subtractBlend = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
  g.subtractBlendAvailable = Info.subtractBlend;
  g.separateAlphaBlend = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) ? 1 : 0;
  g.pow2Only = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) ? 1 : 0;
  g.squareTexturesOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;
  g.nonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
  // Values no caller passes, so that the next set always reaches the device.
  C.vertexDiffuseUse = 255;
  C.vertexSpecularUse = 255;
  C.stateChanged = 1;
  // A reported size of 0 is replaced by 256, so the limits below are never zero. The single size
  // limit is the smaller side: 4096 by 2048 gives 2048.
  if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
  if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
  g.maxTextureWidth = int32_t(caps.MaxTextureWidth);
  g.maxTextureHeight = int32_t(caps.MaxTextureHeight);
  g.maxTextureSize = g.maxTextureWidth < g.maxTextureHeight ? g.maxTextureWidth : g.maxTextureHeight;
  g.maxPrimitiveCount = int32_t(caps.MaxPrimitiveCount);
  g.maxVertexIndex = int32_t(caps.MaxVertexIndex);
  Info.maxAnisotropy = int32_t(caps.MaxAnisotropy);
  Info.vertexShaderVersion = caps.VertexShaderVersion;
  Info.pixelShaderVersion = caps.PixelShaderVersion;
  Info.stretchRectFilterCaps = caps.StretchRectFilterCaps;

  // Shader flags: vertex 2.0, pixel 2.0, vertex 3.0, pixel 3.0 (3.0 only as a pair).
  std::memset(Info.shaderFlags, 0, sizeof(Info.shaderFlags));
  // With software vertex processing only, all four flags stay 0, and G_D3D_InitShaders then leaves
  // programmable shaders off whatever versions the device reports.
  if (g_D3D9Creation.softwareVertexProcessingOnly == 0) {
    // The low word holds major and minor version, the high word the shader type: 0xFFFE0300
    // becomes 0x300, version 3.0, and can be compared directly with 0x200 and 0x300.
    const uint32_t v = caps.VertexShaderVersion & 0xFFFF, p = caps.PixelShaderVersion & 0xFFFF;
    Info.shaderFlags[0] = v >= 0x200;
    Info.shaderFlags[1] = p >= 0x200;
    Info.shaderFlags[2] = v >= 0x300;
    Info.shaderFlags[3] = p >= 0x300;
    // Vertex 3.0 with pixel 2.0 first gives 1, 1, 1, 0 and ends as 1, 1, 0, 0, so
    // G_D3D_InitShaders falls back to the 2.0 pair. Direct3D 9 does not allow a 3.0 shader to be
    // mixed with an older one.
    if (!(Info.shaderFlags[2] && Info.shaderFlags[3])) Info.shaderFlags[2] = Info.shaderFlags[3] = 0;
  }
}

void LogAdapter() {
  D3DADAPTER_IDENTIFIER9 id = {};
  Call_IDirect3D9_GetAdapterIdentifier(Adapter(), 0, &id);
  D3D9WideText driver(id.Driver), description(id.Description);
  AppendLogFormatW(ZK_W("Driver:%s  Description:%s"), driver.text, description.text);
  // NOTE: the window layer keeps no driver-name text; the description becomes the graphics
  // device name of the system information.
  ZkWChar wide[256];
  // When the conversion yields nothing, the device name already in the system information is kept.
  if (ConvertCodeString(id.Description, -1, TCF_ASCII, wide, sizeof(wide), TCF_UTF16LE) > 0) {
    std::memcpy(g_SystemInfo.graphicsDeviceName, wide, sizeof(wide));
  }
}

// Asks, for five colour formats, whether a vertex shader may sample a texture of that format. The
// answers go only to the log; nothing is stored for later decisions.
void LogVertexTextureFetch() {
  struct Row {
    D3DFORMAT format;
    const ZkWChar* yes;
    const ZkWChar* no;
  };
  static const Row rows[] = {
      {D3DFMT_A8R8G8B8, ZK_W("A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n"),
       ZK_W("A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n")},
      {D3DFMT_X8R8G8B8, ZK_W("X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n"),
       ZK_W("X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n")},
      {D3DFMT_R5G6B5, ZK_W("R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n"),
       ZK_W("R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n")},
      {D3DFMT_A1R5G5B5, ZK_W("A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n"),
       ZK_W("A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n")},
      {D3DFMT_X1R5G5B5, ZK_W("X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n"),
       ZK_W("X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n")},
  };
  for (const Row& r : rows) {
    const HRESULT hr = Call_IDirect3D9_CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL, D3DFORMAT(Info.backBufferFormat),
                                                         D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, r.format);
    AppendLogTextW(SUCCEEDED(hr) ? r.yes : r.no);
  }
}

void LogCapabilities() {
  const GraphicsState& g = g_GraphicsState;
  const D3DCAPS9& caps = g_D3D9Creation.caps;
  AppendLogFormatW(ZK_W("一度に描画できるプリミティブの最大数:%d"), g.maxPrimitiveCount);
  AppendLogFormatW(ZK_W("対応している最大頂点インデックス:%d"), g.maxVertexIndex);
  AppendLogFormatW(ZK_W("同時にレンダリングできるバッファの数:%d"), g.renderTargetCount);
  AppendLogFormatW(ZK_W("最大テクスチャサイズ　幅:%d 高さ:%d"), g.maxTextureWidth, g.maxTextureHeight);
  AppendLogFormatW(ZK_W("テクスチャステージテンポラリレジスタ：%s"),
                   Info.stageTempRegister ? ZK_W("使用可") : ZK_W("使用不可"));
  AppendLogFormatW(ZK_W("減算合成のハードウェア対応：%s"), Info.subtractBlend ? ZK_W("ネイティブ") : ZK_W("エミュレート"));
  // With hardware vertex processing the device's own version is the hardware's. Otherwise the
  // device reports the version of the software emulation, so the hardware figure comes from the
  // adapter value kept separately.
  if (Info.hardwareVertexProcessing) {
    AppendLogFormatW(ZK_W("ハードウェア頂点シェーダーバージョンコード：%x"), unsigned(caps.VertexShaderVersion & 0xFFFF));
    AppendLogFormatW(ZK_W("エミュレーション頂点シェーダーバージョンコード：エミュレーション無し"));
  } else {
    AppendLogFormatW(ZK_W("ハードウェア頂点シェーダーバージョンコード：%x"),
                     unsigned(Info.adapterVertexShaderVersion & 0xFFFF));
    AppendLogFormatW(ZK_W("エミュレーション頂点シェーダーバージョンコード：%x"),
                     unsigned(caps.VertexShaderVersion & 0xFFFF));
  }
  AppendLogFormatW(ZK_W("ピクセルシェーダーバージョンコード：%x"), unsigned(caps.PixelShaderVersion & 0xFFFF));
}

// One pass of the back-buffer read test: the lock time and the render-target time (each 0
// when its method did not complete).
void BackBufferReadPass(int n, uint64_t* lockTime, uint64_t* targetTime) {
  *lockTime = 0;
  *targetTime = 0;
  const D3DFORMAT format = D3DFORMAT(Info.backBufferFormat);
  const ColorFormat* cf = G_D3D_GetPresetColorFormat(Info.backBufferFormat);
  // Bytes copied per row, without pitch padding: 256 pixels at 4 bytes make 1024. A format with no
  // preset entry is counted as 4 bytes per pixel.
  const size_t rowBytes = size_t(n) * (cf != nullptr ? cf->bytesPerPixel : 4);
  IDirect3DSurface9* scratch = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  // An n of 0 still asks for a 1 by 1 surface, because a surface cannot have zero size.
  const UINT size = UINT(n > 0 ? n : 1);
  if (FAILED(Call_IDirect3DDevice9_CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &scratch,
                                                               nullptr))) {
    return;
  }
  const RECT rect = {0, 0, n, n};
  D3DLOCKED_RECT scratchLock = {};
  // The scratch surface is created and locked before either clock starts and stays locked for the
  // whole pass, so both methods copy into the same memory and its own cost counts for neither.
  if (FAILED(Call_IDirect3DSurface9_LockRect(scratch, &scratchLock, &rect, D3DLOCK_READONLY))) {
    Call_IUnknown_Release(scratch);
    return;
  }
  // Copies row by row because each surface has its own pitch, which can be larger than the row's
  // pixel bytes.
  auto copyRows = [&](const D3DLOCKED_RECT& from) {
    for (int y = 0; y < n; y++) {
      std::memcpy(static_cast<uint8_t*>(scratchLock.pBits) + size_t(y) * size_t(scratchLock.Pitch),
                  static_cast<const uint8_t*>(from.pBits) + size_t(y) * size_t(from.Pitch), rowBytes);
    }
  };
  // Runs once; a break jumps to the shared cleanup below. A time that was not reached stays 0, so
  // a failed lock leaves both at 0 and a failed render-target step leaves only the second at 0.
  do {
    // The lock.
    uint64_t start = uint64_t(QueryNowPerfCount());
    D3DLOCKED_RECT back = {};
    if (FAILED(Call_IDirect3DSurface9_LockRect(Info.backBuffer, &back, &rect, D3DLOCK_READONLY))) break;
    copyRows(back);
    Call_IDirect3DSurface9_UnlockRect(Info.backBuffer);
    *lockTime = uint64_t(QueryNowPerfCount()) - start;
    // A lock too quick for the counter is raised to 1, because 0 means that the method failed.
    if (*lockTime == 0) *lockTime = 1;
    // The render target.
    start = uint64_t(QueryNowPerfCount());
    // The second method: copy the back buffer into a temporary render target, then bring that into
    // system memory. GetRenderTargetData needs source and destination of equal size and format,
    // hence the same size and format for both. Creating the surfaces is inside the timed span, as
    // part of the cost of this method.
    if (FAILED(Call_IDirect3DDevice9_CreateRenderTarget(size, size, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                        nullptr)) ||
        FAILED(Call_IDirect3DDevice9_CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &copy,
                                                                 nullptr)) ||
        FAILED(Call_IDirect3DDevice9_StretchRect(Info.backBuffer, &rect, target, &rect, D3DTEXF_NONE)) ||
        FAILED(Call_IDirect3DDevice9_GetRenderTargetData(target, copy))) {
      break;
    }
    D3DLOCKED_RECT copied = {};
    if (FAILED(Call_IDirect3DSurface9_LockRect(copy, &copied, nullptr, D3DLOCK_READONLY))) break;
    copyRows(copied);
    Call_IDirect3DSurface9_UnlockRect(copy);
    // Released before the clock is read, so the release counts towards the time too. The pointers
    // become null, which turns the cleanup after the loop into a no-op for them.
    ReleaseAndClear(target);
    ReleaseAndClear(copy);
    *targetTime = uint64_t(QueryNowPerfCount()) - start;
    if (*targetTime == 0) *targetTime = 1;
  } while (false);
  Call_IDirect3DSurface9_UnlockRect(scratch);
  ReleaseAndClear(target);
  ReleaseAndClear(copy);
  Call_IUnknown_Release(scratch);
}

// Decides whether later reads lock the back buffer directly or go through a temporary render
// target. It returns 0 on every path, so a slow or refused lock never makes device creation fail.
int BackBufferReadTest() {
  const GraphicsState& g = g_GraphicsState;
  Info.backBufferLock = 0;
  // A multisampled Direct3D 9 back buffer cannot be locked, so the test is skipped and the flag
  // stays 0.
  if (g.multisampleCount != 0) {
    AppendLogTextW(ZK_W("フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n"));
    return 0;
  }
  // The test square is halved until it fits the screen: 640 by 480 keeps 256, while 320 by 200
  // drops to 128.
  int n = 256;
  while (n > 0 && (n > g.screenWidth || n > g.screenHeight)) n /= 2;
  uint64_t lockTime = 0, targetTime = 0;
  // Each pass overwrites both times, so only the third counts; the first two serve as warm-up.
  for (int pass = 0; pass < 3; pass++) BackBufferReadPass(n, &lockTime, &targetTime);
  if (lockTime == 0) {
    AppendLogTextW(ZK_W("バックバッファはロックできません\n"));
    return 0;
  }
  AppendLogFormatW(ZK_W("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec"),
                   int(PerfCountToNanoSec(lockTime)), int(PerfCountToNanoSec(targetTime)));
  // The lock wins when it is strictly faster or when the other method failed. With 300 against 500
  // the lock is used; with equal times it is not.
  if (targetTime == 0 || lockTime < targetTime) {
    Info.backBufferLock = 1;
    AppendLogTextW(ZK_W("バックバッファロックを使用します\n"));
  } else {
    AppendLogTextW(ZK_W("バックバッファロックを使用しません\n"));
  }
  return 0;
}

}  // namespace

// Creates the device, records its properties and surveys its formats. It returns 0 on success, -2
// when the caller should make a new Direct3D object and call again, and another negative value on
// failure. Any existing device is released first, so callers must already have dropped or be ready
// to rebuild what belonged to it.
int G_D3D_CreateDeviceWithFallback() {
  EnsureSystemApi();
  GraphicsState& g = g_GraphicsState;
  if (!HasD3D9Object()) return -1;
  ReleaseD3D9Device();
  g_D3D9VertexBatch.sceneOpen = 0;
  // No device exists yet, so the shader model is below 2.0: no multisampling on this device.
  g.multisampleCount = 0;
  g.multisampleQuality = 0;

  // The attempts. NOTE: a refused extended device returns at once with the screen settings
  // as they were, so that the caller's retry on a plain Direct3D object starts from them.
  const int savedWidth = g.screenWidth, savedHeight = g.screenHeight, savedBits = g.colorBits;
  int result = Call_IDirect3D9_CreateDevice();
  // At most four creations: the settings as given, then 32-bit colour, then 800 by 600, then 1024
  // by 768. Changes add up, so the last two also use 32-bit colour. A result of -2 stops the loop
  // at once.
  for (int attempt = 1; result < 0 && result != -2 && attempt < 4; attempt++) {
    if (attempt == 1) {
      g.colorBits = 32;
      AssignMemImgDefaultColorType(1);
    } else {
      StoreMainScreenSize(attempt == 2 ? 800 : 1024, attempt == 2 ? 600 : 768);
    }
    result = Call_IDirect3D9_CreateDevice();
  }
  if (result == -2) {
    if (g.screenWidth != savedWidth || g.screenHeight != savedHeight) StoreMainScreenSize(savedWidth, savedHeight);
    if (g.colorBits != savedBits) {
      g.colorBits = savedBits;
      AssignMemImgDefaultColorType(savedBits == 32 ? 1 : 0);
    }
    return -2;
  }
  if (result < 0) return result;

  DD7_MeasureVBlankInterval();

  // The cache mirrors what is bound on the device. A new device has none of the old objects bound,
  // so entries left from the former one would describe bindings that do not exist.
  C.vertexShader = nullptr;
  C.pixelShader = nullptr;
  C.vertexDeclaration = nullptr;
  C.indexBuffer = nullptr;
  C.vertexBuffer = nullptr;
  C.fvf = 0;
  C.stride = 0;
  // GetBackBuffer adds a reference that Info.backBuffer owns. G_D3D_ReleaseDeviceResources, or the
  // failure path of G_D3D_InitDevice, gives it back before the device is released.
  Call_IDirect3DDevice9_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &Info.backBuffer);
  AppendLogTextW(ZK_W("成功\n"));

  if (QueryWindowModeFlag() == 0) {
    MONITORINFOEXW monitor = {};
    // GetMonitorInfo goes by this size to tell which structure it was given and fails without it.
    // When the call fails, the monitor rectangle keeps its former values.
    monitor.cbSize = sizeof(monitor);
    if (WinAPI_GetMonitorInfo(Call_IDirect3D9_GetAdapterMonitor(Adapter()), &monitor)) {
      g.monitorRect[0] = monitor.rcMonitor.left;
      g.monitorRect[1] = monitor.rcMonitor.top;
      g.monitorRect[2] = monitor.rcMonitor.right;
      g.monitorRect[3] = monitor.rcMonitor.bottom;
    }
  }

  PublishCaps();
  LogAdapter();

  // The back buffer and the format survey.
  D3DSURFACE_DESC desc = {};
  if (Info.backBuffer != nullptr) Info.backBuffer->GetDesc(&desc);
  // Must be stored before the checks that follow: CheckDepth, CheckTextureFormat,
  // LogVertexTextureFetch and the read test all take the format from this field. Without a back
  // buffer the zeroed description gives 0, D3DFMT_UNKNOWN.
  Info.backBufferFormat = int32_t(desc.Format);
  const char* name = "";
  // Another format is only logged as unsupported; creation goes on, and the texture format survey
  // below can still end it with -1.
  if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5) {
    name = G_D3D_FormatName(int32_t(desc.Format));
  } else {
    AppendLogFormatW(ZK_W("バックバッファが対応していないフォーマット %d です"), int(desc.Format));
  }
  D3D9WideText wideName(name);
  AppendLogFormatW(ZK_W("画面のフォーマットは %s です"), wideName.text);
  const D3D9FormatCheck depthCheck = {nullptr, CheckDepth};
  // Fills the list whose first entry G_D3D_CreateDepthBuffer uses, so the depth buffer can only be
  // made after this survey.
  G_D3D_ChooseDepthFormats(&depthCheck, Info.depthFormats);
  const D3D9FormatCheck textureCheck = {nullptr, CheckTextureFormat};
  if (G_D3D_SurveyTextureFormats(&textureCheck, Info.backBufferFormat, g.colorBits, Info.textureFormats) != 0) {
    return -1;
  }
  LogVertexTextureFetch();
  LogCapabilities();
  return BackBufferReadTest();
}

// ---------------------------------------------------------------------------------------
// Depth buffer

int G_D3D_CreateDepthBuffer() {
  if (!HasD3D9Device()) return -1;
  ReleaseAndClear(Info.depthStencil);
  AppendLogTextW(ZK_W("Ｚバッファを作成します.... "));
  const GraphicsState& g = g_GraphicsState;
  // The smallest power of two not below v: 640 gives 1024, 480 gives 512, 1024 stays. Zero or a
  // negative value gives 1. The upper limit stops the shift before p would overflow to 0 and loop
  // forever.
  auto pow2 = [](int v) {
    uint32_t p = 1;
    while (int64_t(p) < v && p < 0x40000000u) p <<= 1;
    return p;
  };
  Info.depthWidth = pow2(g.screenWidth);
  Info.depthHeight = pow2(g.screenHeight);
  Info.depthBits = 16;
  // Direct3D 9 requires the depth surface to have the same multisample type and quality as the
  // render target it is used with, so both come from the same settings. TRUE is the discard flag:
  // the contents need not survive when another depth surface is set.
  const HRESULT hr = Call_IDirect3DDevice9_CreateDepthStencilSurface(
      Info.depthWidth, Info.depthHeight, D3DFORMAT(Info.depthFormats[0]), D3DMULTISAMPLE_TYPE(g.multisampleCount),
      DWORD(g.multisampleQuality), TRUE, &Info.depthStencil, nullptr);
  if (FAILED(hr) || Info.depthStencil == nullptr) {
    Info.depthStencil = nullptr;
    AppendLogTextW(ZK_W("Ｚバッファの作成に失敗しました\n"));
    return -1;
  }
  // The surface is bound first because Clear works on the bound one. Depth starts at 1.0, the
  // farthest value; colour is left alone.
  Call_IDirect3DDevice9_SetDepthStencilSurface(Info.depthStencil);
  Call_IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shader code and base shaders

namespace {

// The unpacked shader code and how far it has got. The decoded marks and sizes are kept apart from
// the unpacked flag because the texts are decoded in place: G_D3D_FreeShaderCode drops the images,
// but the decoded texts remain and must not be decoded again.
struct ShaderCodeState {
  int32_t unpacked;
  int32_t textDecoded[3];
  int64_t decodedSize[3];
  uint8_t* images[3];  // base archive, filter code table, filter archive
  uint64_t imageSizes[3];
  ZKAArchive baseArchive;
  ZKAArchive filterArchive;
  int32_t archivesOpen;
  D3D11ShaderCodeSlot filterCode[512];
};
ShaderCodeState g_code = {};

char* const kPackedTexts[3] = {g_D3D9BaseShaderArchiveText, g_D3D9FilterShaderCodeText, g_D3D9FilterShaderArchiveText};

// Skips null entries and clears the others, so it also works on a list that unpacking left half
// filled.
void FreeImages() {
  for (uint8_t*& image : g_code.images) {
    if (image != nullptr) MemFree(image);
    image = nullptr;
  }
}

// The code of a file of the base archive, or null.
const DWORD* BaseShaderCode(const char* name) {
  int32_t offset = 0, size = 0;
  // An entry of zero size counts as missing. The pointer returned below leads into the archive's
  // memory image, so it must not be used after G_D3D_FreeShaderCode.
  if (ZKA_LookupFileInfo(&g_code.baseArchive, TCF_ASCII, name, &offset, &size) != 0 || size <= 0) return nullptr;
  const uint8_t* image = static_cast<const uint8_t*>(ZKA_GetMemoryImage(&g_code.baseArchive));
  return image != nullptr ? reinterpret_cast<const DWORD*>(image + offset) : nullptr;
}

// Creates a pixel shader from a base file: 0, or -1 when it is missing or refused.
int CreateBasePixelShader(const char* name, IDirect3DPixelShader9** out) {
  const DWORD* code = BaseShaderCode(name);
  if (code == nullptr) return -1;
  return SUCCEEDED(Call_IDirect3DDevice9_CreatePixelShader(code, out)) && *out != nullptr ? 0 : -1;
}

}  // namespace

// Decodes and unpacks the three packed texts, then opens the two archives and indexes the filter
// code. It returns 1 when the code is ready, also at once on repeated calls, and 0 after a
// failure, with all images freed so that a later call can start over.
int G_D3D_UnpackShaderCode() {
  if (g_code.unpacked) return 1;
  for (int i = 0; i < 3; i++) {
    // Marked before decoding because the output replaces the input: a second pass would treat
    // binary data as text. Base64 turns 4 characters into 3 bytes, so writing never overtakes
    // reading.
    if (!g_code.textDecoded[i]) {
      g_code.textDecoded[i] = 1;
      g_code.decodedSize[i] = Base64TextToBinary(kPackedTexts[i], kPackedTexts[i]);
    }
    const int64_t packed = g_code.decodedSize[i];
    // The call without a destination only asks for the unpacked size; the second call does the
    // work and must report the same size. The extra byte keeps the request above zero when the
    // size is 0.
    const int64_t size = packed > 0 ? LZ_Unpack(kPackedTexts[i], uint64_t(packed), nullptr, 0) : -1;
    uint8_t* image = size >= 0 ? static_cast<uint8_t*>(ZK_ALLOC(size_t(size) + 1)) : nullptr;
    if (image == nullptr || LZ_Unpack(kPackedTexts[i], uint64_t(packed), image, uint64_t(size)) != size) {
      if (image != nullptr) MemFree(image);
      FreeImages();
      return 0;
    }
    g_code.images[i] = image;
    g_code.imageSizes[i] = uint64_t(size);
  }
  // Both records are initialised before either is opened, because the failure path closes and
  // frees both, whichever step failed.
  ZKA_InitRecord(&g_code.baseArchive);
  ZKA_InitRecord(&g_code.filterArchive);
  if (ZKA_OpenFromMemory(&g_code.baseArchive, g_code.images[0], g_code.imageSizes[0], 0, 0, nullptr, nullptr) != 0 ||
      ZKA_OpenFromMemory(&g_code.filterArchive, g_code.images[2], g_code.imageSizes[2], 0, 0, nullptr, nullptr) != 0 ||
      G_D3D11_WalkShaderPack(g_code.images[1], g_code.imageSizes[1], 512, g_code.filterCode) != 0) {
    ZKA_Close(&g_code.baseArchive);
    ZKA_Close(&g_code.filterArchive);
    ZKA_FreeRecord(&g_code.baseArchive);
    ZKA_FreeRecord(&g_code.filterArchive);
    FreeImages();
    return 0;
  }
  g_code.archivesOpen = 1;
  g_code.unpacked = 1;
  return 1;
}

ZKAArchive* G_D3D_FilterShaderArchive() { return g_code.unpacked && g_code.archivesOpen ? &g_code.filterArchive : nullptr; }

// Gives the code of one filter slot. Before unpacking, for an index outside 0 to 511 or for an
// empty slot it returns -1 and leaves both outputs untouched.
int G_D3D_FilterMixCode(int index, const void** code, int* size) {
  if (!g_code.unpacked || index < 0 || index >= 512 || g_code.filterCode[index].size == 0 ||
      g_code.filterCode[index].code == nullptr) {
    return -1;
  }
  *code = g_code.filterCode[index].code;
  *size = static_cast<int>(g_code.filterCode[index].size);
  return 0;
}

int G_D3D_FreeShaderCode() {
  if (!g_code.unpacked) return 1;
  // The archives were opened on the images in memory, so they are closed before FreeImages takes
  // that memory away. The slot table is cleared afterwards so that no old entry can be handed out.
  if (g_code.archivesOpen) {
    ZKA_Close(&g_code.baseArchive);
    ZKA_Close(&g_code.filterArchive);
    ZKA_FreeRecord(&g_code.baseArchive);
    ZKA_FreeRecord(&g_code.filterArchive);
    g_code.archivesOpen = 0;
  }
  FreeImages();
  std::memset(g_code.filterCode, 0, sizeof(g_code.filterCode));
  g_code.unpacked = 0;
  return 1;
}

namespace {

// Before shaders or declarations go: none bound (the pixel shader also when forced).
void UnbindShadersAndDeclaration() {
  G_D3D_ClearVertexShader(0);
  if (C.force || C.pixelShader != nullptr) {
    Call_IDirect3DDevice9_SetPixelShader(nullptr);
    C.pixelShader = nullptr;
    C.pixelShaderKind = 0;
  }
  C.stateChanged = 1;
}

}  // namespace

// Filters are switched off before the device check, so they are off even when there is no device.
// Without a device the shader pointers are left as they are, so this has to run before the device
// is released.
int G_D3D_ReleaseShaders() {
  g_GraphFilterGlobals.shaderAvailable = 0;
  if (!HasD3D9Device()) return 0;
  UnbindShadersAndDeclaration();
  ReleaseAndClear(Info.base2DVertexShader);
  for (IDirect3DPixelShader9*& s : Info.untexturedPS) ReleaseAndClear(s);
  for (IDirect3DPixelShader9*& s : Info.blendPS) ReleaseAndClear(s);
  ReleaseAndClear(Info.maskPS);
  for (IDirect3DPixelShader9*& s : Info.maskGraphPS) ReleaseAndClear(s);
  for (IDirect3DPixelShader9*& s : Info.maskGraphReversePS) ReleaseAndClear(s);
  D3D9_ReleaseModelShaders();
  return 0;
}

// Always returns 1; callers read g.shadersAvailable for the outcome, since running without shaders
// is a valid state. Shaders created before a failure stay in Info until G_D3D_ReleaseShaders drops
// them.
int G_D3D_InitShaders() {
  GraphicsState& g = g_GraphicsState;
  G_D3D_ReleaseShaders();
  g.shadersAvailable = 0;
  const bool v3 = Info.shaderFlags[2] && Info.shaderFlags[3], v2 = Info.shaderFlags[0] && Info.shaderFlags[1];
  bool ok = false;
  if (v3 || v2) {
    g.shadersAvailable = 1;
    if (G_D3D_UnpackShaderCode() == 0) {
      AppendLogTextW(ZK_W("シェーダーコードを展開するメモリ領域の確保に失敗しました\n"));
    } else {
      ok = true;
      // Only a refused creation clears ok here; when the archive has no such file, the vertex
      // shader stays null and the work continues.
      if (const DWORD* code = BaseShaderCode("Base2DVertexShader.vso")) {
        if (FAILED(Call_IDirect3DDevice9_CreateVertexShader(code, &Info.base2DVertexShader))) {
          Info.base2DVertexShader = nullptr;
          AppendLogTextW(ZK_W("２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n"));
          ok = false;
        }
      }
      // NOTE: a base pixel shader missing from the archive counts as a failed creation, so
      // that no draw binds a shader that is not there.
      char name[64];
      bool pixel = ok;
      // Two variants for each of seven kinds, stored at t * 2 + a: t 3 with a 1 goes to slot 7.
      // The pixel flag in both loop conditions stops at the first failure.
      for (int t = 0; pixel && t < 7; t++) {
        for (int a = 0; pixel && a < 2; a++) {
          G_D3D_UntexturedShaderName(t, a, name);
          pixel = CreateBasePixelShader(name, &Info.untexturedPS[t * 2 + a]) == 0;
        }
      }
      // The index is split into mixed-radix digits: one of 56, one of 8 running 0 to 6, then three
      // binary ones. Index 100 splits into 1, 5, 1, 0, 0, as 56 + 40 + 4. Code that picks a shader
      // must build the index with the same weights.
      for (int index = 0; pixel && index < D3D9_BLEND_SHADERS; index++) {
        G_D3D_BlendShaderName(index / 56, index / 8 % 7, index / 4 % 2, index / 2 % 2, index % 2, name);
        pixel = CreateBasePixelShader(name, &Info.blendPS[index]) == 0;
      }
      if (ok && !pixel) {
        AppendLogTextW(ZK_W("基本シェーダーオブジェクトの作成に失敗しました\n"));
        ok = false;
      }
      if (ok) {
        bool mask = CreateBasePixelShader("ps_mask_blend.pso", &Info.maskPS) == 0;
        for (int i = 0; mask && i < 4; i++) {
          G_D3D_MaskShaderName(i, 0, name);
          mask = CreateBasePixelShader(name, &Info.maskGraphPS[i]) == 0;
          G_D3D_MaskShaderName(i, 1, name);
          mask = mask && CreateBasePixelShader(name, &Info.maskGraphReversePS[i]) == 0;
        }
        if (!mask) {
          AppendLogTextW(ZK_W("マスク処理用シェーダーオブジェクトの作成に失敗しました\n"));
          ok = false;
        }
      }
    }
    if (ok) AppendLogTextW(ZK_W("プログラマブルシェーダーを使用します\n"));
    // The filters run on the device while its filter shaders are there; they make their
    // shaders again on a new device, when they first need them.
    ResetFilterShaderHandles();
    // The filters need both the base shaders and the filter archive, so a failure of either keeps
    // them off the device.
    g_GraphFilterGlobals.shaderAvailable = ok && G_D3D_FilterShaderArchive() != nullptr ? 1 : 0;
  }
  if (!ok) {
    g.shadersAvailable = 0;
    AppendLogTextW(ZK_W("プログラマブルシェーダーを使用しません\n"));
  }
  D3D9_WriteBaseConstants();
  return 1;
}

// ---------------------------------------------------------------------------------------
// Vertex declarations

int G_D3D_ReleaseVertexDeclarations() {
  // Without a device this does nothing, so it too must come before the device's release. Unbinding
  // first keeps the cache from naming a declaration that is gone.
  if (!HasD3D9Device()) return 0;
  UnbindShadersAndDeclaration();
  for (IDirect3DVertexDeclaration9*& d : Info.modelDeclarations) ReleaseAndClear(d);
  for (IDirect3DVertexDeclaration9*& d : Info.baseDeclarations) ReleaseAndClear(d);
  return 0;
}

int G_D3D_CreateVertexDeclarations() {
  G_D3D_ReleaseVertexDeclarations();
  ZkD3D9VertexElement elements[D3D9_DECLARATION_ELEMENTS];
  for (int slot = 0; slot < D3D9_MODEL_DECLARATIONS; slot++) {
    // One element array is refilled for each slot; the device keeps its own copy. The cast below
    // relies on ZkD3D9VertexElement having exactly the layout of D3DVERTEXELEMENT9.
    G_D3D_ModelDeclarationElements(slot, elements, nullptr);
    if (FAILED(Call_IDirect3DDevice9_CreateVertexDeclaration(reinterpret_cast<const D3DVERTEXELEMENT9*>(elements),
                                                             &Info.modelDeclarations[slot]))) {
      // A refused declaration leaves its slot null and the loop goes on; the function still
      // returns 0, so a user of a slot must expect null.
      Info.modelDeclarations[slot] = nullptr;
    }
  }
  for (int slot = 0; slot < D3D9_BASE_DECLARATIONS; slot++) {
    G_D3D_BaseDeclarationElements(slot, elements, nullptr);
    if (FAILED(Call_IDirect3DDevice9_CreateVertexDeclaration(reinterpret_cast<const D3DVERTEXELEMENT9*>(elements),
                                                             &Info.baseDeclarations[slot]))) {
      Info.baseDeclarations[slot] = nullptr;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Start and end

int G_D3D_MakeSubBackBuffer() {
  if (Info.subBackBuffer != nullptr) return 0;
  if (!HasD3D9Device()) return -1;
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();
  const GraphicsState& g = g_GraphicsState;
  Info.subBackBufferTexture = nullptr;
  // Direct3D 9 textures cannot be multisampled, so the texture is tried only without
  // multisampling. Otherwise, or when its creation is refused, the plain render target further
  // down takes its place.
  if (g.multisampleCount == 0 && g.multisampleQuality == 0) {
    auto size = [&](int v) {
      // Sides are rounded up only when the device demands powers of two: 640 by 480 then becomes
      // 1024 by 512.
      if (!g.pow2Only) return v;
      int p = 1;
      while (p < v) p <<= 1;
      return p;
    };
    Info.subBackBufferWidth = size(g.screenWidth);
    Info.subBackBufferHeight = size(g.screenHeight);
    Info.subBackBufferFormat = Info.backBufferFormat;
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(Call_IDirect3DDevice9_CreateTexture_AnyThread(UINT(Info.subBackBufferWidth),
                                                             UINT(Info.subBackBufferHeight), 1, D3DUSAGE_RENDERTARGET,
                                                             D3DFORMAT(Info.backBufferFormat), D3DPOOL_DEFAULT,
                                                             &texture, nullptr, 0))) {
      AppendLogFormatUTF16LE(ZK_W("サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n"),
                             Info.backBufferFormat, Info.subBackBufferWidth, Info.subBackBufferHeight);
    } else {
      Info.subBackBufferTexture = texture;
      if (FAILED(Call_IDirect3DTexture9_GetSurfaceLevel_AnyThread(texture, 0, &Info.subBackBuffer, 0))) {
        Info.subBackBuffer = nullptr;
        AppendLogTextW(ZK_W("サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n"));
        return -1;
      }
    }
  }
  if (Info.subBackBuffer == nullptr) {
    if (FAILED(Call_IDirect3DDevice9_CreateRenderTarget(UINT(g.screenWidth), UINT(g.screenHeight),
                                                        D3DFORMAT(Info.backBufferFormat),
                                                        D3DMULTISAMPLE_TYPE(g.multisampleCount),
                                                        DWORD(g.multisampleQuality), FALSE, &Info.subBackBuffer,
                                                        nullptr))) {
      Info.subBackBuffer = nullptr;
      AppendLogTextW(ZK_W("サブバックバッファの作成に失敗しました\n"));
      return -1;
    }
  }
  // The present picture is carried over before the back buffer is filled with black, so the order
  // of these two calls must stay.
  Call_IDirect3DDevice9_StretchRect(Info.backBuffer, nullptr, Info.subBackBuffer, nullptr, D3DTEXF_NONE);
  Call_IDirect3DDevice9_ColorFill(Info.backBuffer, nullptr, 0);
  // Force is raised around this one call so that the switch is carried out whatever the cache
  // says, then lowered so that later changes are compared with the cache again.
  C.force = 1;
  G_D3D_ApplyRenderTarget(Info.subBackBuffer, 0);
  C.force = 0;
  return 0;
}

// Buffers, declarations and shaders go first because the release functions for declarations and
// shaders return early once the device is gone, which would leave their references behind. The
// unpacked shader code is not touched, so a rebuild can use it again.
int G_D3D_ReleaseDeviceResources() {
  EnsureSystemApi();
  VQ7_ReleaseAllVertexBuffers();
  G_D3D_ReleaseVertexDeclarations();
  G_D3D_ReleaseShaders();
  // A null mode with no flags returns the display to the mode stored in the registry. Clearing the
  // flag first means that a second call does not switch again.
  if (g_GraphicsWinState.displayModeChanged != 0) {
    g_GraphicsWinState.displayModeChanged = 0;
    g_SystemApi.ChangeDisplaySettingsA(nullptr, 0);
  }
  ReleaseAndClear(Info.depthStencil);
  ReleaseAndClear(Info.subBackBuffer);
  ReleaseAndClear(Info.subBackBufferTexture);
  ReleaseAndClear(Info.backBuffer);
  if (Info.maxBrightnessVolume != nullptr) Call_IUnknown_Release(static_cast<IUnknown*>(Info.maxBrightnessVolume));
  Info.maxBrightnessVolume = nullptr;
  // Mirrors of objects that are gone.
  std::memset(C.renderTargets, 0, sizeof(C.renderTargets));
  for (D3D9StageEntry& e : C.stages) e.texture = nullptr;
  C.drawTexture = C.blendTexture = nullptr;
  C.vertexShader = nullptr;
  C.pixelShader = nullptr;
  C.vertexDeclaration = nullptr;
  // The device goes after its surfaces and before the Direct3D object that made it; the Direct3D 9
  // library is freed last because the objects run its code.
  ReleaseD3D9Device();
  g_D3D9VertexBatch.sceneOpen = 0;
  ReleaseDirect3D9Object();
  DD7_Close();
  FreeD3D9Library();
  // NOTE: the monitor records belong to the graphics core, which frees them itself when the
  // graphics system ends.
  return 0;
}

int G_D3D_InitDevice() {
  GraphicsState& g = g_GraphicsState;
  g.devicePresent = 0;
  D3D9_InstallDeviceCalls();
  bool ok = LoadD3D9Library() == 0 && DD7_Open() == 0;
  // Loops only on -2: the next round makes the Direct3D object again and retries. Any other result
  // ends the loop, with 0 as the only success.
  while (ok) {
    if (Call_Direct3DCreate9() != 0) {
      ok = false;
      break;
    }
    const int result = G_D3D_CreateDeviceWithFallback();
    if (result == -2) continue;
    ok = result == 0;
    break;
  }
  if (ok) ok = G_D3D_CreateDepthBuffer() == 0;
  // Undoes whatever was reached; the pointers may still be null at this point. Shaders and
  // declarations do not exist yet, so they need no release here.
  if (!ok) {
    ReleaseAndClear(Info.depthStencil);
    ReleaseAndClear(Info.backBuffer);
    ReleaseD3D9Device();
    g_D3D9VertexBatch.sceneOpen = 0;
    ReleaseDirect3D9Object();
    FreeD3D9Library();
    DD7_Close();
    return -1;
  }
  // The result is not checked because a device without shaders is still usable. The declarations,
  // the brightness volume and the sub back buffer are made only when shaders are available.
  G_D3D_InitShaders();
  if (g.shadersAvailable) {
    G_D3D_CreateVertexDeclarations();
    G_D3D_CreateMaxBrightnessVolume();
    if (QueryWindowModeFlag() == 0) G_D3D_MakeSubBackBuffer();
  }
  g.devicePresent = 1;
  return 0;
}

int G_D3D_PF_InitStage0() {
  if (G_D3D_InitDevice() != 0) return -1;
  G_D3D_InitShaderConstTable(&g_D3D9ShaderConstants);
  G_D3D_SelectShaderConstSets(&g_D3D9ShaderConstants, 1);
  return 0;
}

// Tunes the two span offsets for this device by drawing and reading back, so it needs the device
// from G_D3D_PF_InitStage0. Each side starts at -0.5, moves to -0.1 when the first probe is wrong
// there, and to 0.0 when the second still is; a side that was right keeps its value.
int G_D3D_PF_InitStage1() {
  G_D3D_ReapplyAllStates();
  Info.spanStartOffset = -0.5f;
  Info.spanEndOffset = -0.5f;
  // The probe: a filled white circle of radius 10 at (16, 16) must leave (5, 16) unlit and
  // light (26, 16). NOTE: "lit" is a colour other than the clear colour: the read gives the
  // pixel with its alpha set, never 0.
  const GraphicsState& g = g_GraphicsState;
  // Packed as red, green, blue without alpha, to match the masked pixels below: a clear colour of
  // 255, 128, 0 gives 0xFF8000.
  const uint32_t clear = uint32_t(g.clearColor[0] & 0xFF) << 16 | uint32_t(g.clearColor[1] & 0xFF) << 8 |
                         uint32_t(g.clearColor[2] & 0xFF);
  auto probe = [&](bool* leftLit, bool* rightLit) {
    DrawCircleShape(16, 16, 10, MakeScreenColorCode(255, 255, 255), 1, 1);
    const int left = ReadScreenPixel(5, 16), right = ReadScreenPixel(26, 16);
    // Paints the clear colour over the circle, which spans about 6 to 26, so the second probe
    // starts from an empty area and nothing of the test remains on the screen.
    DrawRectangle(5, 5, 28, 28, MakeScreenColorCode(g.clearColor[0], g.clearColor[1], g.clearColor[2]), 1);
    *leftLit = (uint32_t(left) & 0xFFFFFF) != clear;
    *rightLit = (uint32_t(right) & 0xFFFFFF) != clear;
  };
  bool leftLit = false, rightLit = true;
  probe(&leftLit, &rightLit);
  if (leftLit) Info.spanStartOffset = -0.1f;
  if (!rightLit) Info.spanEndOffset = -0.1f;
  if (!leftLit && rightLit) return 0;
  // Both sides are drawn and read again even if only one was wrong. Nothing is checked after this:
  // 0.0 is the last value tried.
  probe(&leftLit, &rightLit);
  if (leftLit) Info.spanStartOffset = 0.0f;
  if (!rightLit) Info.spanEndOffset = 0.0f;
  return 0;
}

// The device resources go first, then the shader code memory. Only this full shutdown frees the
// code.
int G_D3D_PF_Terminate() {
  G_D3D_ReleaseDeviceResources();
  G_D3D_FreeShaderCode();
  return 0;
}

// The open scene is ended before the mode changes. The device's answer is ignored, so 0 is
// returned even if it refuses.
int G_D3D_PF_SetDialogMode(int on) {
  if (!HasD3D9Device()) return 0;
  G_D3D_EnsureSceneEnded();
  Call_IDirect3DDevice9_SetDialogBoxMode(on);
  return 0;
}

// Rebuilds only when the device is reported lost; an ordinary activation just ends the open scene.
int G_D3D_PF_OnActivate() {
  if (!HasD3D9Device()) return 0;
  G_D3D_EnsureSceneEnded();
  if (IsD3D9DeviceLost()) RebuildGraphicsDevice();
  return 0;
}

// The device is called only when the wanted fog setting differs from the cached one.
int G_D3D_PF_ApplyFogSetting() {
  if (g_GraphicsState.fogEnabled != C.fogEnable) G_D3D_ApplyFogEnable(g_GraphicsState.fogEnabled);
  return 0;
}
