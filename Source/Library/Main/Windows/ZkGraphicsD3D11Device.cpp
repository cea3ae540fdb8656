// ZkGraphicsD3D11Device: the Direct3D 11 back end's start (libraries, factory, adapter
// survey, device, capabilities, format probe and the objects every draw relies on), its
// device defaults, the re-send of the draw transforms, the release of every device object
// and the terminate; the dispatch layer's twins among the state-cache setters.
// Depends on: every other file of the back end, the graphics core (GraphicsState, handle
// records), the window layer (display window, window mode) and the system information.
// Leaves out: movie frame surfaces.
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D11PF.h"

#include <cfloat>
#include <cstring>

#include "ZkBaseImage.h"
#include "ZkGraphFilter.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMainThreadCall.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"
#include "ZkMovie.h"

// Runs the life of the Direct3D 11 device. G_D3D11_PF_InitStage0 builds everything through
// G_D3D11_InitDevice, and G_D3D11_PF_InitStage1 then sends the cached states and clears the draw
// targets. Device objects live in E and I, the current draw settings in C, and the limits and
// matrices in g_GraphicsState. G_D3D11_ReleaseDeviceResources is the common way down, used by a
// failed start, by the release of all objects and by the terminate. Objects owned by handles must
// go before it, while the device and its libraries are still loaded.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Device.cpp"

// Starts zeroed, so a null pointer or a zero flag means "not made yet". The create functions test
// for exactly that before they make an object.
D3D11BackEndState g_D3D11BackEnd = {};

namespace {

D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;
D3DInterfaces& I = g_D3DInterfaces;

// Becomes 1 after the first reset of the cache record. Later starts skip that reset, so settings
// that the device release leaves in the record live on to the next device.
int32_t g_cacheRecordReady = 0;

// An ASCII name as wide text for the wide log formats.
struct WideName {
  // Room for 63 characters and the terminator; a longer name is cut. The text lives inside the
  // object, so a temporary passed to a log call stays valid until that call has returned.
  ZkWChar text[64];
  explicit WideName(const char* name) {
    size_t i = 0;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into wrong wide
    // characters.
    for (; name[i] && i < 63; i++) text[i] = ZkWChar(static_cast<unsigned char>(name[i]));
    text[i] = 0;
  }
};

// Copies at most units - 1 characters and terminates the result, so 256 units hold 255 characters.
// The capacity must be at least 1, because the terminator is written even when nothing is copied.
void CopyWide(ZkWChar* dest, size_t units, const wchar_t* source) {
  size_t i = 0;
  for (; source[i] && i + 1 < units; i++) dest[i] = ZkWChar(source[i]);
  dest[i] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start

int G_D3D11_PF_InitStage0() { return G_D3D11_InitDevice(); }

// Needs the device that G_D3D11_PF_InitStage0 made, since both calls below work on it.
int G_D3D11_PF_InitStage1() {
  G_D3D11_ApplyAllStates();
  G_D3D11_PF_ClearDrawTargets(nullptr);
  CopyWide(g_SystemInfo.graphicsApiName, 256, L"DirectX 11");
  return 0;
}

// Returns 0 only when the whole chain succeeded. The steps are joined with &&, so the first
// failure skips the rest and leads to the release at the end; devicePresent is set only after the
// last step.
int G_D3D11_InitDevice() {
  D3D11_InstallDeviceCalls();
  if (!g_cacheRecordReady) {
    D3D11Cache_ResetRecord();
    g_cacheRecordReady = 1;
  }
  // The order matters: the libraries supply the entry points for the device, and the device makes
  // the buffers, shaders and input layouts that follow.
  bool ok = LoadD3D11Library() == 0 && LoadDXGILibrary() == 0 && G_D3D11_CreateDevice() == 0 &&
            G_D3D11_CreateStandardVertexBuffer() == 0 && G_D3D11_InitShaders() == 0 &&
            G_D3D11_CreateStandardConstantBuffers() == 0 && G_D3D11_CreateBaseInputLayouts() == 0;
  if (ok) {
    // The result is not looked at, so the start goes on even if this volume could not be made.
    G_D3D11_CreateMaxBrightnessVolume();
    ok = G_D3D11_CreateSimpleTransferStates() == 0 && G_D3D11_CreateDepthBuffer() == 0;
  }
  // The sub back buffer is set up only when the window mode flag is 0, the same condition under
  // which G_D3D11_CreateDevice fills the monitor rectangle.
  if (ok && QueryWindowModeFlag() == 0) ok = G_D3D11_SetupSubBackBuffer() == 0;
  // A half-built device is taken down by the same function as a complete one, which also frees the
  // libraries, so that a later start begins from nothing.
  if (!ok) {
    G_D3D11_ReleaseDeviceResources();
    return -1;
  }
  g_GraphicsState.devicePresent = 1;
  return 0;
}

// Fills E.adapters with descriptions only; no adapter or output interface is kept. The survey runs
// once, and later calls return at the surveyDone test. It can be called before any device exists,
// in which case it brings its own factory.
int G_D3D11_SurveyAdapters() {
  if (E.surveyDone) return 0;
  bool madeFactory = false;
  // Remember whether the factory was made here. When G_D3D11_CreateDevice calls, the factory
  // already exists and must outlive the survey.
  if (!IsDXGIFactoryCreated()) {
    if (LoadDXGILibrary() != 0) return -1;
    if (CreateDXGIFactoryAny() != 0) {
      FreeDXGILibrary();
      return -1;
    }
    madeFactory = true;
  }
  AppendLogTextW(ZK_W("IDXGIAdapter を列挙\n"));
  E.adapterCount = 0;
  for (int32_t n = 0; n < D3D11_ADAPTERS; n++) {
    IDXGIAdapter* adapter = nullptr;
    // DXGI reports the end of the list as a failure, so a failed call ends the loop and is not an
    // error of the survey. The adapters found so far are kept.
    if (FAILED(Call_IDXGIFactory_EnumAdapters(UINT(n), &adapter)) || !adapter) break;
    D3D11AdapterInfo& info = E.adapters[n];
    std::memset(&info, 0, sizeof(info));
    Call_IDXGIAdapter_GetDesc(adapter, &info.desc);
    AppendLogFormatW(ZK_W("\tAdapter No.%d Desc:%s"), n, info.desc.Description);
    info.outputCount = 0;
    // Bounded by the size of the outputs array; further outputs of the adapter are left out.
    while (info.outputCount < D3D11_ADAPTER_OUTPUTS) {
      IDXGIOutput* output = nullptr;
      if (FAILED(Call_IDXGIAdapter_EnumOutputs(adapter, UINT(info.outputCount), &output)) || !output) break;
      DXGI_OUTPUT_DESC& desc = info.outputs[info.outputCount];
      Call_IDXGIOutput_GetDesc(output, &desc);
      AppendLogFormatW(ZK_W("\t\tOutput Device No.%d Name:%s"), info.outputCount, desc.DeviceName);
      // Each enumeration hands out a reference, which has to be given back once the description is
      // copied.
      Call_IUnknown_Release(output);
      info.outputCount++;
    }
    Call_IUnknown_Release(adapter);
    E.adapterCount++;
  }
  // Undo only what this call set up. Releasing a factory made by the caller would take it away in
  // the middle of device creation.
  if (madeFactory) {
    ReleaseDXGIFactory();
    FreeDXGILibrary();
  }
  E.surveyDone = 1;
  return 0;
}

namespace {

// Callback for G_D3D11_ProbeFormats. A failed query answers 0, no support bits, so the probe
// treats the format as unsupported. The context pointer is not used.
uint32_t ProbeSupport(void*, int32_t format) {
  UINT support = 0;
  if (FAILED(Call_ID3D11Device_CheckFormatSupport(DXGI_FORMAT(format), &support))) return 0;
  return support;
}

// Copies the limits of the feature level into g_GraphicsState, where the rest of the library reads
// them. The values set as plain constants hold for whatever level the device got.
void ApplyLevelCapabilities(int32_t level) {
  GraphicsState& g = g_GraphicsState;
  const D3D11LevelCaps caps = G_D3D11_LevelCaps(level);
  g.maxPrimitiveCount = caps.maxPrimitiveCount;
  g.maxTextureWidth = caps.maxTextureSize;
  g.maxTextureHeight = caps.maxTextureSize;
  g.maxTextureSize = caps.maxTextureSize;
  // Clamped to 8, the number of render targets Direct3D 11 can bind at once.
  g.renderTargetCount = caps.renderTargetCount > 8 ? 8 : caps.renderTargetCount;
  g.bgraVertexColors = caps.bgraVertexColors;
  g.nonPow2Conditional = 1;
  // A negative value means the level has no say in this, and pow2Only keeps its earlier value.
  if (caps.powerOfTwoOnly >= 0) g.pow2Only = caps.powerOfTwoOnly;
  // 65535 is the largest value a 16-bit index can hold.
  g.maxVertexIndex = 0xFFFF;
  g.separateAlphaBlend = 1;
  g.subtractBlendAvailable = 1;
  g.squareTexturesOnly = 0;
  g.integerPixelCenters = 1;
  // Lower levels, such as 9_3, lose per-pixel lighting. From 10_0 upwards the setting is left as
  // it was, not switched on.
  if (level < ZK_D3D_FEATURE_LEVEL_10_0) E.perPixelLighting = 0;
  C.stateChanged = 1;
}

}  // namespace

// Drops an earlier device first, then goes factory, survey, device, main output window. On failure
// it returns -1 without cleaning up; G_D3D11_InitDevice does that for the whole start.
int G_D3D11_CreateDevice() {
  ReleaseD3D11DeviceObjects();
  if (CreateDXGIFactoryAny() != 0 || G_D3D11_SurveyAdapters() != 0 || Call_D3D11CreateDevice() != 0) return -1;
  // The display window has to be the first output window, because other code here takes the main
  // back buffer and swap chain from E.outputs[0].
  if (G_D3D11_AddOutputWindow(static_cast<HWND>(QueryDisplayWindow()), 1) < 0) return -1;
  E.mainOutput = 0;

  GraphicsState& g = g_GraphicsState;
  if (QueryWindowModeFlag() == 0) {
    if (!g.displayInfo) GHw_SetupDisplayInfo();
    const int32_t monitor = g.useChosenMonitor ? g.chosenMonitor : g.currentMonitor;
    // The monitor index is checked against the list before use. If it lies outside, or there is no
    // display information, monitorRect keeps its old contents.
    if (g.displayInfo && monitor >= 0 && monitor < g.monitorCount) {
      std::memcpy(g.monitorRect, g.displayInfo[monitor].rect, sizeof(g.monitorRect));
    }
  }
  // Has to come before the log lines below, which print the render target count and texture sizes
  // stored here.
  ApplyLevelCapabilities(E.featureLevel);

  // Zeroed first, so that without an adapter the description is an empty string and the log and
  // the device name still get valid text.
  DXGI_ADAPTER_DESC adapterDesc = {};
  if (I.adapter) Call_IDXGIAdapter_GetDesc(I.adapter, &adapterDesc);
  AppendLogFormatW(ZK_W("Graphics Device:%s"), adapterDesc.Description);
  CopyWide(g_SystemInfo.graphicsDeviceName, 256, adapterDesc.Description);

  // The probe asks the live device through ProbeSupport, so it cannot run before the device is
  // created. The outcome stays in E.formats.
  G_D3D11_ProbeFormats(ProbeSupport, nullptr, g.colorBits, &E.formats);
  G_D3D11_LogFormatTable(&E.formats);
  AppendLogFormatW(ZK_W("使用する機能レベル:%s"), WideName(G_D3D11_FeatureLevelName(E.featureLevel)).text);
  AppendLogFormatW(ZK_W("同時にレンダリングできるバッファの数:%d"), g.renderTargetCount);
  AppendLogFormatW(ZK_W("最大テクスチャサイズ　幅:%d 高さ:%d"), g.maxTextureWidth, g.maxTextureHeight);
  // The result is dropped on purpose: the first call builds the static colour format table, so
  // later lookups only search it.
  G_D3D11_FormatToColorFormat(ZK_DXGI_FORMAT_R8G8B8A8_UNORM);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Format probe: log lines and colour formats

void G_D3D11_LogFormatTable(const D3D11FormatTable* t) {
  // Writes one line with the name of a DXGI format. The WideName temporary lasts until the end of
  // the statement, so its text is still there while the line is formatted.
  auto named = [](const ZkWChar* format, int32_t value) {
    AppendLogFormatW(format, WideName(G_D3D11_DxgiFormatName(value)).text);
  };
  named(ZK_W("画面のフォーマットは %s です"), t->screenFormat);
  named(ZK_W("16bit Zバッファフォーマットは %s です"), t->depthView[0]);
  named(ZK_W("24bit Zバッファフォーマットは %s です"), t->depthView[1]);
  named(ZK_W("32bit Zバッファフォーマットは %s です"), t->depthView[2]);
  named(ZK_W("16bit カラーフォーマットは %s です"), t->format[6]);
  named(ZK_W("32bit カラーフォーマットは %s です"), t->format[7]);
  named(ZK_W("アルファ付き 16bit カラーフォーマットは %s です"), t->format[8]);
  named(ZK_W("アルファ付き 32bit カラーフォーマットは %s です"), t->format[9]);
  named(ZK_W("アルファテスト用 16bit カラーフォーマットは %s です"), t->format[10]);
  named(ZK_W("アルファテスト用 32bit カラーフォーマットは %s です"), t->format[11]);

  // One block-compressed format: its slot in the format table, the DXGI value expected there, the
  // line to log and the text to put in when the format is usable.
  struct Compressed {
    int32_t index;
    int32_t format;
    const ZkWChar* line;
    const ZkWChar* taken;
  };
  static const Compressed kCompressed[] = {
      {12, ZK_DXGI_FORMAT_BC1_UNORM, ZK_W("ＤＸＴ１テクスチャフォーマットは%s"), ZK_W(" DXGI_FORMAT_BC1_UNORM です")},
      {14, ZK_DXGI_FORMAT_BC2_UNORM, ZK_W("ＤＸＴ３テクスチャフォーマットは%s"), ZK_W(" DXGI_FORMAT_BC2_UNORM です")},
      {16, ZK_DXGI_FORMAT_BC3_UNORM, ZK_W("ＤＸＴ５テクスチャフォーマットは%s"), ZK_W(" DXGI_FORMAT_BC3_UNORM です")},
      {17, ZK_DXGI_FORMAT_BC7_UNORM, ZK_W("BC7_UNORM テクスチャフォーマットは%s"), ZK_W(" DXGI_FORMAT_BC7_UNORM です")},
      {18, ZK_DXGI_FORMAT_BC7_UNORM_SRGB, ZK_W("BC7_UNORM_SRGB テクスチャフォーマットは%s"),
       ZK_W(" DXGI_FORMAT_BC7_UNORM_SRGB です")},
  };
  for (const Compressed& c : kCompressed) {
    // DXT2 and DXT4 have no slot of their own and are always logged as unusable. Writing them just
    // before slots 14 and 16 keeps the log in the order DXT1 to DXT5.
    if (c.index == 14) AppendLogTextW(ZK_W("ＤＸＴ２テクスチャフォーマットは使えません\n"));
    if (c.index == 16) AppendLogTextW(ZK_W("ＤＸＴ４テクスチャフォーマットは使えません\n"));
    // The format counts as usable only if the probe stored exactly the expected value; 0 or
    // anything else gives the "unusable" text.
    AppendLogFormatW(c.line, t->format[c.index] == c.format ? c.taken : ZK_W("使えません"));
  }

  struct Optional {
    const ZkWChar* found;
    const ZkWChar* none;
  };
  // The row order is tied to the format table: row i describes slot 24 + i. A row added, removed
  // or moved here needs the same change in the slots.
  static const Optional kOptional[25] = {
      {ZK_W("ABGR 整数 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("１チャンネル整数 8 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("１チャンネル整数 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("２チャンネル整数 8 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("２チャンネル整数 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用 16bit カラーフォーマットは %s です"),
       ZK_W("使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n")},
      {ZK_W("描画用 32bit カラーフォーマットは %s です"),
       ZK_W("使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n")},
      {ZK_W("描画用アルファ付き 32bit カラーフォーマットは %s です"),
       ZK_W("使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n")},
      {ZK_W("描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n")},
      {ZK_W("描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です"),
       ZK_W("使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n")},
  };
  for (int32_t i = 0; i < 25; i++) {
    // Rows 0 to 24 read slots 24 to 48. Row 11, the 16-bit drawing format, reads slot 35.
    const int32_t value = t->format[24 + i];
    // 0 is DXGI_FORMAT_UNKNOWN, which stands for "no usable format found" in this slot.
    if (value != 0) {
      named(kOptional[i].found, value);
    } else {
      AppendLogTextW(kOptional[i].none);
    }
  }
}

// Looks a DXGI format up among 17 known ones and returns a pointer into a static table. The caller
// must not free it, and it stays valid until the program ends.
const ColorFormat* G_D3D11_FormatToColorFormat(int32_t format) {
  // An entry describes its format in one of two ways. The first six use bit masks and leave the
  // channel fields 0; the other eleven leave the masks 0 and give channel count, bits per channel
  // and the float flag, where bits equals channels times channelBits, as in 4 * 16 = 64.
  struct Entry {
    int32_t format;
    int32_t bits;
    uint32_t r, g, b, a;
    int32_t channels, channelBits, isFloat;
  };
  // Masks apply to the pixel read as a little-endian integer. In R8G8B8A8 red is the first byte
  // and so gets 0x000000FF. In B5G6R5 blue takes the low 5 bits (0x001F), green the next 6
  // (0x07E0) and red the top 5 (0xF800).
  static const Entry kEntries[17] = {
      {ZK_DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
      {ZK_DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
      {ZK_DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
      {ZK_DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, 0, 0},
      {ZK_DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0},
      {ZK_DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0, 0, 0},
      {ZK_DXGI_FORMAT_R16G16B16A16_UNORM, 64, 0, 0, 0, 0, 4, 16, 0},
      {ZK_DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 0, 0, 0, 0, 4, 16, 1},
      {ZK_DXGI_FORMAT_R32G32B32A32_FLOAT, 128, 0, 0, 0, 0, 4, 32, 1},
      {ZK_DXGI_FORMAT_R8_UNORM, 8, 0, 0, 0, 0, 1, 8, 0},
      {ZK_DXGI_FORMAT_R16_UNORM, 16, 0, 0, 0, 0, 1, 16, 0},
      {ZK_DXGI_FORMAT_R16_FLOAT, 16, 0, 0, 0, 0, 1, 16, 1},
      {ZK_DXGI_FORMAT_R32_FLOAT, 32, 0, 0, 0, 0, 1, 32, 1},
      {ZK_DXGI_FORMAT_R8G8_UNORM, 16, 0, 0, 0, 0, 2, 8, 0},
      {ZK_DXGI_FORMAT_R16G16_UNORM, 32, 0, 0, 0, 0, 2, 16, 0},
      {ZK_DXGI_FORMAT_R16G16_FLOAT, 32, 0, 0, 0, 0, 2, 16, 1},
      {ZK_DXGI_FORMAT_R32G32_FLOAT, 64, 0, 0, 0, 0, 2, 32, 1},
  };
  static ColorFormat formats[17];
  static int32_t built = 0;
  if (!built) {
    for (int32_t i = 0; i < 17; i++) {
      const Entry& e = kEntries[i];
      BuildColorFormatFromMasks(&formats[i], e.bits, e.r, e.g, e.b, e.a, e.channels, e.channelBits, e.isFloat);
    }
    built = 1;
  }
  // Relies on formats and kEntries having the same order, since the index found in one is used in
  // the other.
  for (int32_t i = 0; i < 17; i++) {
    if (kEntries[i].format == format) return &formats[i];
  }
  // Formats outside the table, the block-compressed ones among them, give null, so callers have to
  // test the result.
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Device defaults

int G_D3D11_ResetDeviceStates() {
  // The filters make their shaders again on the new device, when they first need them.
  ResetFilterShaderHandles();
  // The state descriptions are written straight into the cache here; the change calls further down
  // and the final G_D3D11_ApplyAllStates carry them to the device.
  D3D11DepthStencilCache& ds = C.depthStencil;
  std::memset(&ds.desc, 0, sizeof(ds.desc));
  ds.desc.DepthEnable = 0;
  ds.desc.DepthWriteMask = ZK_D3D11_DEPTH_WRITE_MASK_ZERO;
  ds.desc.DepthFunc = ZK_D3D11_COMPARISON_LESS_EQUAL;
  ds.desc.StencilEnable = 0;
  ds.desc.StencilReadMask = 0xFF;
  ds.desc.StencilWriteMask = 0xFF;
  ds.desc.FrontFace = {ZK_D3D11_STENCIL_OP_KEEP, ZK_D3D11_STENCIL_OP_KEEP, ZK_D3D11_STENCIL_OP_KEEP,
                       ZK_D3D11_COMPARISON_ALWAYS};
  ds.desc.BackFace = ds.desc.FrontFace;
  // With culling off, triangles of either winding are drawn, so mirrored images do not vanish.
  C.rasterizer.desc = {ZK_D3D11_FILL_SOLID, ZK_D3D11_CULL_NONE, 0, 0, 0.0f, 0.0f, 1, 0, 1, 0};
  std::memset(&C.blend.desc, 0, sizeof(C.blend.desc));
  // Blending is disabled on every target, and the factors ONE and ZERO would give the plain source
  // colour anyway. The write mask 0xF lets all four channels through.
  for (ZkD3D11RenderTargetBlend& target : C.blend.desc.RenderTarget) {
    target = {0,
              ZK_D3D11_BLEND_ONE,
              ZK_D3D11_BLEND_ZERO,
              ZK_D3D11_BLEND_OP_ADD,
              ZK_D3D11_BLEND_ONE,
              ZK_D3D11_BLEND_ZERO,
              ZK_D3D11_BLEND_OP_ADD,
              0xF};
  }
  for (ZkD3D11SamplerDesc& sampler : C.samplers.desc) {
    // The mip range from -FLT_MAX to FLT_MAX puts no limit on the levels used.
    sampler = {ZK_D3D11_FILTER_MIN_MAG_MIP_POINT,
               ZK_D3D11_TEXTURE_ADDRESS_CLAMP,
               ZK_D3D11_TEXTURE_ADDRESS_CLAMP,
               ZK_D3D11_TEXTURE_ADDRESS_CLAMP,
               0.0f,
               16,
               ZK_D3D11_COMPARISON_ALWAYS,
               {0.0f, 0.0f, 0.0f, 0.0f},
               -FLT_MAX,
               FLT_MAX};
  }
  // From here the change calls have to go through even where a default equals the recorded value,
  // because a new device knows nothing of that record.
  C.refresh = 1;

  GraphicsState& g = g_GraphicsState;
  for (int32_t i = 0; i < 16; i++) {
    // Address modes start at 1 in Direct3D 11, so 0 means "never set" and becomes clamp. A mode
    // chosen earlier survives the reset.
    if (g.texAddressU[i] == 0) g.texAddressU[i] = ZK_D3D11_TEXTURE_ADDRESS_CLAMP;
    if (g.texAddressV[i] == 0) g.texAddressV[i] = ZK_D3D11_TEXTURE_ADDRESS_CLAMP;
    if (g.texAddressW[i] == 0) g.texAddressW[i] = ZK_D3D11_TEXTURE_ADDRESS_CLAMP;
  }
  G_D3D11_ChangeSamplerFilter(ZK_D3D11_FILTER_MIN_MAG_MIP_POINT, -1);
  G_D3D11_ChangeMaxAnisotropy(16, -1);

  Mat4F identity;
  Mat4Identity(&identity);
  G_D3D11_ChangeTextureMatrix(0, &identity);
  D3D11Cache_ChangeLightingEnable(1);

  // A light grey material; the members not set here stay zero from the initialisation.
  MaterialParams material = {};
  material.diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
  material.specular = {0.8f, 0.8f, 0.8f, 0.0f};
  material.power = 20.0f;
  G_D3D11_ChangeMaterial(&material);
  G_D3D11_ChangeVertexDiffuseUse(1);
  G_D3D11_ChangeVertexSpecularUse(1);
  G_D3D11_ChangeSpecularUse(1);

  G_D3D11_ChangeFogEnable(0);
  G_D3D11_ChangeFogColor(0);
  G_D3D11_ChangeFogMode(0);
  G_D3D11_ChangeFogStartEnd(0.0f, 1.0f);
  G_D3D11_ChangeFogDensity(1.0f);
  const float noAmbient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  G_D3D11_ChangeGlobalAmbient(noAmbient);

  G_D3D11_ChangeViewportRect(0.0f, 0.0f, float(g.screenWidth), float(g.screenHeight));
  G_D3D11_ChangeColorMultiply(0);
  G_D3D11_ChangeIgnoreTextureAlpha(0);
  G_D3D11_ChangeKeepTargetAlpha(0);
  // Needs the main output window from G_D3D11_CreateDevice; its back buffer becomes the draw
  // target.
  const D3D11OutputWindow& main = E.outputs[0];
  G_D3D11_ChangeRenderTarget(main.backBuffer, main.renderTargetView, 0);

  G_D3D11_ChangeBlendMode(0, 0);
  G_D3D11_ChangePrimitiveTopology(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  G_D3D11_ChangeAlphaTest(-1, 0);
  G_D3D11_ChangeDrawTexture(nullptr, nullptr);
  const int32_t noBlendParam[2] = {-1, 0};
  G_D3D11_ChangeBlendGraph(nullptr, nullptr, 0, 0);
  G_D3D11_ChangeBlendGraphParam(0, noBlendParam);
  G_D3D11_ChangeDrawBlendMode(0, 0, 0);

  // Normal comparison against the record is back before the collected states are sent.
  C.refresh = 0;
  G_D3D11_ApplyAllStates();

  // An empty batch with opaque white as the draw colour. Vertices collected before the reset are
  // dropped, not drawn.
  D3D11VertexBatch& b = g_D3D11VertexBatch;
  b.vertexCount = 0;
  b.vertexClass = 0;
  b.textureMode = 1;
  b.drawColor = 0xFFFFFFFFu;
  b.skip = 0;
  C.stateChanged = 1;
  g.settingsChanged = 1;
  D3D11Batch_MapIfNeeded();
  return 0;
}

// Sends settings that are already recorded once more: values are read from the cache or
// g_GraphicsState and handed back to their own setters. Without a device it returns -1 and changes
// nothing.
int G_D3D11_ApplyDrawTransforms() {
  if (!HasD3D11Device()) return -1;
  GraphicsState& g = g_GraphicsState;
  // Vertices still waiting in the batch are discarded without a flush.
  g_D3D11VertexBatch.vertexCount = 0;
  G_D3D11_ChangeBlendGraph(nullptr, nullptr, 0, 0);
  // Everything below passes the recorded value itself, so without this flag the setters would find
  // no difference and send nothing.
  C.refresh = 1;
  G_D3D11_ChangeDrawBlendMode(C.requestedBlendMode, 0, 0);
  G_D3D11_ChangeColorMultiply(C.colorMultiply);
  G_D3D11_ChangeIgnoreTextureAlpha(C.ignoreTextureAlpha);
  G_D3D11_ChangeKeepTargetAlpha(C.keepTargetAlpha);
  G_D3D11_ChangeMaxAnisotropy(g.maxAnisotropy, -1);
  for (int32_t i = 0; i < 16; i++) {
    G_D3D11_ChangeTextureAddressU(g.texAddressU[i], i);
    G_D3D11_ChangeTextureAddressV(g.texAddressV[i], i);
    G_D3D11_ChangeTextureAddressW(g.texAddressW[i], i);
  }
  // Copied first because the setter writes to the same record; a pointer into the cache would make
  // source and destination the same memory. The ambient colour and the lights below are copied for
  // this reason too.
  const Mat4F textureMatrix = C.textureMatrix;
  G_D3D11_ChangeTextureMatrix(C.textureMatrixEnable, &textureMatrix);
  G_D3D11_ChangePrimitiveTopology(C.topology);
  G_D3D11_ChangeFogEnable(C.fogEnable);
  G_D3D11_ChangeFogMode(C.fogMode);
  G_D3D11_ChangeFogColor(C.fogColor);
  G_D3D11_ChangeFogStartEnd(C.fogStart, C.fogEnd);
  G_D3D11_ChangeFogDensity(C.fogDensity);
  SetWorldTransformD(&g.world.d);
  SetViewTransformD(&g.view.d);
  SetProjectionTransformD(&g.projection.d);
  SetViewportTransformD(&g.viewport.d);
  const float ambient[4] = {C.globalAmbient[0], C.globalAmbient[1], C.globalAmbient[2], C.globalAmbient[3]};
  G_D3D11_ChangeGlobalAmbient(ambient);
  D3D11Cache_ChangeLightingEnable(C.lightingEnable);
  for (int32_t i = 0; i < 6; i++) {
    // Type 0 marks a slot that never got a light, or lost it in the device release. Neither its
    // parameters nor its enable flag are sent.
    if (C.lights[i].type == 0) continue;
    const LightParams light = C.lights[i];
    D3D11Cache_ChangeLight(i, &light);
    D3D11Cache_ChangeLightEnable(i, C.lightEnable[i]);
  }
  C.refresh = 0;
  G_D3D11_ApplyAllStates();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Simple-transfer states

int G_D3D11_CreateSimpleTransferStates() {
  AppendLogTextW(ZK_W("画像の単純転送処理の初期化... "));
  // Each object is made only if its pointer is still null, so a repeated call keeps what exists
  // and makes what is missing. On failure the objects made so far stay in E until
  // G_D3D11_ReleaseSimpleTransferStates.
  if (!E.copyBlendState || !E.alphaBlendState) {
    D3D11_BLEND_DESC desc = {};
    for (D3D11_RENDER_TARGET_BLEND_DESC& target : desc.RenderTarget) {
      target = {TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
                D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    }
    if (!E.copyBlendState && FAILED(Call_ID3D11Device_CreateBlendState(&desc, &E.copyBlendState))) {
      E.copyBlendState = nullptr;
      AppendLogTextW(ZK_W("単純転送用の ID3D11BlendState の作成に失敗しました\n"));
      return -1;
    }
    // Only target 0 changes: IndependentBlendEnable is FALSE in the zeroed description, so
    // Direct3D applies target 0 to all. A source of 0.8 with alpha 0.25 over 0.4 gives 0.8 * 0.25
    // + 0.4 * 0.75 = 0.5. The alpha channel uses the same factors, so 0.5 over 1.0 gives 0.75.
    desc.RenderTarget[0] = {TRUE,
                            D3D11_BLEND_SRC_ALPHA,
                            D3D11_BLEND_INV_SRC_ALPHA,
                            D3D11_BLEND_OP_ADD,
                            D3D11_BLEND_SRC_ALPHA,
                            D3D11_BLEND_INV_SRC_ALPHA,
                            D3D11_BLEND_OP_ADD,
                            D3D11_COLOR_WRITE_ENABLE_ALL};
    if (!E.alphaBlendState && FAILED(Call_ID3D11Device_CreateBlendState(&desc, &E.alphaBlendState))) {
      E.alphaBlendState = nullptr;
      AppendLogTextW(ZK_W("単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n"));
      return -1;
    }
  }
  D3D11_SAMPLER_DESC sampler = {D3D11_FILTER_MIN_MAG_MIP_POINT,
                                D3D11_TEXTURE_ADDRESS_CLAMP,
                                D3D11_TEXTURE_ADDRESS_CLAMP,
                                D3D11_TEXTURE_ADDRESS_CLAMP,
                                0.0f,
                                16,
                                D3D11_COMPARISON_ALWAYS,
                                {0.0f, 0.0f, 0.0f, 0.0f},
                                -FLT_MAX,
                                FLT_MAX};
  if (!E.pointSampler && FAILED(Call_ID3D11Device_CreateSamplerState(&sampler, &E.pointSampler))) {
    E.pointSampler = nullptr;
    AppendLogTextW(ZK_W("最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"));
    return -1;
  }
  // The bilinear sampler shares all other fields with the point sampler, so this must come after
  // the point sampler is made.
  sampler.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  if (!E.bilinearSampler && FAILED(Call_ID3D11Device_CreateSamplerState(&sampler, &E.bilinearSampler))) {
    E.bilinearSampler = nullptr;
    AppendLogTextW(ZK_W("バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n"));
    return -1;
  }
  // Back faces are culled here, unlike in the drawing defaults. FrontCounterClockwise is FALSE, so
  // transfer quads need clockwise vertices or they disappear.
  const D3D11_RASTERIZER_DESC rasterizer = {D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f,
                                            0.0f,             TRUE,            FALSE, FALSE, FALSE};
  if (!E.transferRasterizer && FAILED(Call_ID3D11Device_CreateRasterizerState(&rasterizer, &E.transferRasterizer))) {
    E.transferRasterizer = nullptr;
    AppendLogTextW(ZK_W("単純転送用の ID3D11RasterizerState の作成に失敗しました\n"));
    return -1;
  }
  D3D11_DEPTH_STENCIL_DESC depth = {};
  // Transfers neither test nor write depth, so they cover the target whatever the depth buffer
  // holds.
  depth.DepthEnable = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
  depth.StencilEnable = FALSE;
  depth.StencilReadMask = 0xFF;
  depth.StencilWriteMask = 0xFF;
  depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  depth.BackFace = depth.FrontFace;
  if (!E.transferDepthStencil && FAILED(Call_ID3D11Device_CreateDepthStencilState(&depth, &E.transferDepthStencil))) {
    E.transferDepthStencil = nullptr;
    AppendLogTextW(ZK_W("単純転送用の ID3D11DepthStencilState の作成に失敗しました\n"));
    return -1;
  }
  // Completes the log line begun at the top of the function.
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// The pointers are cleared after the release, because the create function skips whatever is not
// null and would otherwise keep dead objects.
int G_D3D11_ReleaseSimpleTransferStates() {
  Call_ID3D11SamplerState_Release(E.pointSampler);
  Call_ID3D11SamplerState_Release(E.bilinearSampler);
  Call_ID3D11RasterizerState_Release(E.transferRasterizer);
  Call_ID3D11DepthStencilState_Release(E.transferDepthStencil);
  Call_ID3D11BlendState_Release(E.copyBlendState);
  Call_ID3D11BlendState_Release(E.alphaBlendState);
  E.pointSampler = E.bilinearSampler = nullptr;
  E.transferRasterizer = nullptr;
  E.transferDepthStencil = nullptr;
  E.copyBlendState = E.alphaBlendState = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Release and terminate

int G_D3D11_PF_ReleaseAllObjects() {
  // The mask screen goes with the device; RestoreMaskSurface makes it again.
  DropMaskSurface();
  // Handle objects go first: the next call releases the device and unloads the libraries whose
  // code their release needs.
  G_D3D11_ReleaseGraphObjects();
  G_D3D11_ReleaseDeviceResources();
  return 0;
}

namespace {
// The cache's pointers to objects that the device release takes away.
void ForgetBoundObjects() {
  // Clears the pointers without releasing anything. If they stayed, a new object that happened to
  // get an old address could pass for one already bound, and the bind would be skipped.
  std::memset(C.psViews, 0, sizeof(C.psViews));
  C.inputLayout = nullptr;
  C.vertexShader = nullptr;
  C.pixelShader = nullptr;
  C.vertexBuffer = nullptr;
  C.vertexStride = 0;
  std::memset(C.renderTargetTexture, 0, sizeof(C.renderTargetTexture));
  std::memset(C.renderTargetView, 0, sizeof(C.renderTargetView));
  C.depthTargetTexture = nullptr;
  C.depthTargetView = nullptr;
  C.boundDepthView = nullptr;
  C.pendingDepthClear = nullptr;
}
}  // namespace

// Takes the device objects out of graphs, shadow maps, buffers and shaders but leaves the handle
// records alive, so the handles stay valid and can be filled again on a new device.
int G_D3D11_ReleaseGraphObjects() {
  D3D11_ForEachHandleRecord(HANDLETYPE_GRAPH, true, [](HandleHeader* record) {
    GraphRecord* graph = reinterpret_cast<GraphRecord*>(record);
    if (graph->body) GHw_ReleaseGraphTextures(graph->body);
    // A movie number of 0 or more means the graph shows a movie, which has a surface of its own to
    // give up.
    if (graph->body != nullptr && graph->body->movie >= 0) ReleaseMovieSurface(graph->body->movie);
  });
  D3D11_ForEachHandleRecord(HANDLETYPE_SHADOWMAP, true, [](HandleHeader* record) {
    G_D3D11_PF_ReleaseShadowMap(reinterpret_cast<ShadowMapRecord*>(record));
  });
  // Index buffer records are read through VertexBufferRecord as well, so the two record types must
  // agree in the position of backEnd, and both must hold a D3D11BufferArea there.
  for (int32_t type : {int32_t(HANDLETYPE_VERTEXBUFFER), int32_t(HANDLETYPE_INDEXBUFFER)}) {
    D3D11_ForEachHandleRecord(type, true, [](HandleHeader* record) {
      VertexBufferRecord* buffer = reinterpret_cast<VertexBufferRecord*>(record);
      if (!buffer->backEnd) return;
      D3D11BufferArea* area = reinterpret_cast<D3D11BufferArea*>(buffer->backEnd->bytes);
      Call_ID3D11Buffer_Release(area->buffer);
      area->buffer = nullptr;
    });
  }
  // NOTE: constant buffers of handles die with the device like every other object; their
  // system copies stay, so that the buffers come back with their contents.
  G_D3D11_ReleaseUserConstantBuffers();
  D3D11_ForEachHandleRecord(HANDLETYPE_SHADER, true, [](HandleHeader* record) {
    ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(record);
    if (!shader->backEnd) return;
    D3D11ShaderArea* area = reinterpret_cast<D3D11ShaderArea*>(shader->backEnd->bytes);
    // The kind decides which one of the three pointers holds the shader: 0 vertex, 1 pixel, 2
    // geometry. The by-handle setters near the end use the same numbers.
    switch (shader->kind) {
      case 0: Call_ID3D11VertexShader_Release(area->vertexShader); break;
      case 1: Call_ID3D11PixelShader_Release(area->pixelShader); break;
      case 2: Call_ID3D11GeometryShader_Release(area->geometryShader); break;
      default: break;
    }
    D3D11_ReleaseUserShaderLayouts(area);
    area->vertexShader = nullptr;
    area->pixelShader = nullptr;
    area->geometryShader = nullptr;
  });
  // The cache may still name the buffers, shaders and textures just released.
  ForgetBoundObjects();
  return 0;
}

// Goes from the dependent objects to what they depend on: states, buffers and shaders, then
// targets and output windows, then device, factory and libraries. It also runs after a start that
// stopped halfway, so no step may assume that the earlier ones of the start succeeded.
int G_D3D11_ReleaseDeviceResources() {
  // The terminate can get here without a start having run, so the device calls are installed here
  // too.
  D3D11_InstallDeviceCalls();
  VQ7_ReleaseAllVertexBuffers();
  G_D3D11_ReleaseSimpleTransferStates();
  // This is system memory, not a device object. Setting the size to 0 makes
  // Graphics_D3D11_Texture_SetupCommonBuffer allocate again.
  if (E.commonBuffer) MemFree(E.commonBuffer);
  E.commonBuffer = nullptr;
  E.commonBufferSize = 0;
  G_D3D11_ForgetScreenCopy();

  G_D3D11_ReleaseSamplerStates();
  G_D3D11_ReleaseRasterizerStates();
  G_D3D11_ReleaseDepthStencilStates();
  G_D3D11_ReleaseBlendStates();

  G_D3D11_ReleaseCommonVertexBuffer();
  G_D3D11_ReleaseCommonIndexBuffer();

  G_D3D11_ReleaseStandardVertexBuffer();

  G_D3D11_ReleaseBaseInputLayouts();
  G_D3D11_ReleaseModelInputLayouts();
  G_D3D11_ReleaseAllShaders();
  G_D3D11_DeleteStandardConstantBuffers();

  // DXGI does not allow a swap chain to be released while it is full screen, so it goes back to
  // windowed before the output windows are removed below.
  if (E.fullscreenState && E.outputs[0].swapChain) {
    if (I.context) I.context->ClearState();
    Call_IDXGISwapChain_SetFullscreenState(E.outputs[0].swapChain, FALSE, nullptr);
    E.fullscreenState = 0;
  }

  G_D3D11_ReleaseDepthBuffer();
  G_D3D11_ReleaseSubBackBuffer();
  Call_ID3D11ShaderResourceView_Release(E.maxBrightnessView);
  E.maxBrightnessView = nullptr;
  Call_ID3D11Texture3D_Release(E.maxBrightnessVolume);
  E.maxBrightnessVolume = nullptr;

  for (int32_t i = 0; i < D3D11_OUTPUT_WINDOWS; i++) {
    if (E.outputs[i].used) G_D3D11_RemoveOutputWindow(nullptr, i);
  }

  // The device goes after everything made from it, and the libraries go last, because each release
  // call runs code inside them.
  ReleaseD3D11DeviceObjects();
  ReleaseDXGIFactory();
  FreeD3D11Library();
  FreeDXGILibrary();
  // Logged after the last release, so a count above zero points to an object that was not given
  // back.
  LogD3D11ObjectCounts();

  // Only the bound objects are forgotten; the state descriptions stay and can be turned into
  // objects on the next device.
  std::memset(C.samplers.bound, 0, sizeof(C.samplers.bound));
  C.rasterizer.bound = nullptr;
  C.depthStencil.bound = nullptr;
  C.blend.bound = nullptr;
  ForgetBoundObjects();
  C.geometryShader = nullptr;
  C.indexBuffer = nullptr;
  std::memset(C.vsConstantBuffers, 0, sizeof(C.vsConstantBuffers));
  std::memset(C.psConstantBuffers, 0, sizeof(C.psConstantBuffers));
  C.drawTexture = nullptr;
  C.drawTextureView = nullptr;
  C.blendTexture = nullptr;
  C.blendTextureView = nullptr;
  // Lights are wiped altogether, unlike fog or the texture matrix. G_D3D11_ApplyDrawTransforms
  // therefore finds type 0 in every slot after this and sends no light until one is set again.
  std::memset(C.lightEnable, 0, sizeof(C.lightEnable));
  std::memset(C.lights, 0, sizeof(C.lights));
  C.highestLight = 0;
  C.lightingEnable = 0;
  std::memset(C.globalAmbient, 0, sizeof(C.globalAmbient));
  return 0;
}

// The shader code is freed only here. G_D3D11_ReleaseDeviceResources leaves it in memory, so a
// device made again in between can use it.
int G_D3D11_PF_Terminate() {
  G_D3D11_ReleaseDeviceResources();
  G_D3D11_FreeBaseShaderCode();
  G_D3D11_FreeStandardAndModelShaderCode();
  return 0;
}

// Makes the shared transfer buffer at least size bytes long. It only grows: with 4096 bytes
// present, a request for 1024 changes nothing and one for 8192 allocates anew. The old block is
// freed first, so its contents are lost and earlier pointers into it become invalid.
int Graphics_D3D11_Texture_SetupCommonBuffer(uint64_t size) {
  if (E.commonBuffer && E.commonBufferSize >= size) return 0;
  if (E.commonBuffer) MemFree(E.commonBuffer);
  E.commonBuffer = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
  // After a failed allocation buffer and size are both empty, so the next call tries again and
  // does not trust a stale size.
  if (!E.commonBuffer) {
    E.commonBufferSize = 0;
    AppendLogTextW(
        ZK_W("テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n"));
    return -1;
  }
  E.commonBufferSize = size;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Twins of the dispatch layer over the state cache

int G_D3D11_ChangeViewMatrix(const Mat4F* m) { return D3D11Cache_ChangeViewMatrix(m); }
int G_D3D11_ChangeWorldMatrix(const Mat4F* m) { return D3D11Cache_ChangeWorldMatrix(m); }
int G_D3D11_ChangeLightEnable(int index, int on) { return D3D11Cache_ChangeLightEnable(index, on); }
int G_D3D11_ChangeLight(int index, const LightParams* light) { return D3D11Cache_ChangeLight(index, light); }
int G_D3D11_ChangeLightingEnable(int on) { return D3D11Cache_ChangeLightingEnable(on); }

namespace {
// The device objects of a live Shader handle of the given kind, or null.
D3D11ShaderArea* ShaderAreaOf(int handle, int kind) {
  // The kind has to match, because the area has one pointer per shader kind and only the matching
  // one is filled. The result points into the shader's own record and must not be kept beyond the
  // handle's life.
  ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(GetLoadedHandleObject(handle, HANDLETYPE_SHADER));
  if (!shader || shader->kind != kind || !shader->backEnd) return nullptr;
  return reinterpret_cast<D3D11ShaderArea*>(shader->backEnd->bytes);
}
}  // namespace

// A dead handle, or one of another shader kind, gives -1 and leaves the current vertex shader in
// place. The pixel and geometry versions below work the same way.
int G_D3D11_ChangeVertexShaderByHandle(int handle) {
  D3D11ShaderArea* area = ShaderAreaOf(handle, 0);
  return area ? G_D3D11_ChangeVertexShader(area->vertexShader, 0) : -1;
}

int G_D3D11_ChangePixelShaderByHandle(int handle) {
  D3D11ShaderArea* area = ShaderAreaOf(handle, 1);
  return area ? G_D3D11_ChangePixelShader(area->pixelShader, 0) : -1;
}

int G_D3D11_ChangeGeometryShaderByHandle(int handle) {
  D3D11ShaderArea* area = ShaderAreaOf(handle, 2);
  return area ? G_D3D11_ChangeGeometryShader(area->geometryShader) : -1;
}

// Runs when the main thread takes up the request. It passes 0 for handOver, so the flush is done
// there and not queued a second time.
int32_t G_D3D11_FlushVertexBatch_Replay(MainThreadRequest* request) {
  return G_D3D11_FlushVertexBatch(int32_t(int64_t(request->arguments[0])), 0);
}

// With handOver set, the flush is packed into a request for the main thread and that request's
// result is returned; otherwise the batch is flushed at once on the calling thread.
int G_D3D11_FlushVertexBatch(int vertexClass, int handOver) {
  if (handOver) {
    MainThreadRequest request = {};
    request.function = G_D3D11_FlushVertexBatch_Replay;
    // Widened through int64_t so that a negative class survives the trip: -1 is stored as
    // 0xFFFFFFFFFFFFFFFF and the replay turns it back into -1.
    request.arguments[0] = uint64_t(int64_t(vertexClass));
    return RequestMainThreadCall(&request);
  }
  return D3D11Batch_Flush(vertexClass);
}
