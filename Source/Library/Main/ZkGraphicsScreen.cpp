// ZkGraphicsScreen: draw screens (the back screen -2, the front screen -4, render-target
// Graphs), the render-target slots, clearing, presenting (FlipScreen), single-pixel reads and
// locked pixel access; and the screen modes: the screen size and depth, the mode change
// that restarts the graphics system with its fallbacks, the full-screen display-mode choice
// and the rectangle the screen is scaled into.
// Depends on the draw state and the transforms (area and camera reset after every target
// change), the dispatch layer, the window layer (inactive wait, window styles, the message
// pump) and the software image layer.
#include <cstring>

#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkSystem.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

// Records the current draw target, the stored screen mode and the fit rectangle in the shared
// g_GraphicsState, and picks device calls or memory images by whether a device is present.
// Selecting a target ends what was open on the old one, binds the new one, then resets clip area
// and camera. A mode change shuts graphics down, stores the new values, tries initialisation
// through a chain of fallbacks, then refills the kept Graphs and rebinds the target. For full
// screen, a display mode is chosen first, the fit rectangle is computed from it, and window points
// are mapped back through that rectangle.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsScreen.cpp"

namespace {

bool Hardware() { return g_GraphicsState.devicePresent != 0; }

// The software image of a draw target: a Graph's view, or the screen image.
MEMIMG* TargetImage(int handle) {
  // A handle that finds no Graph, and a Graph whose body holds a device texture, both fall through
  // to the screen image. The result is never null but may be an invalid image, so callers test it
  // with IsMemImgValid.
  GraphRecord* graph = LookupGraphRecord(handle, 0);
  if (graph != nullptr && graph->body != nullptr && graph->body->request.texture == 0) return &graph->view;
  return &g_GraphicsState.screenImage;
}

// A mode-change snapshot: what ChangeScreenModeCore falls back to.
struct ScreenModeValues {
  int width, height, bits, refresh;
};

void StoreScreenMode(const ScreenModeValues& m) {
  GraphicsState& g = g_GraphicsState;
  StoreMainScreenSize(m.width, m.height);
  g.colorBits = m.bits;
  g.refreshRate = m.refresh;
  // Only 32 bits selects type 1; 8 and 16 both select 0.
  AssignMemImgDefaultColorType(m.bits == 32 ? 1 : 0);
}

}  // namespace

// --- Draw screens --------------------------------------------------------------------------

int GetDrawTargetDimensions(int handle, int* width, int* height) { return GetGraphDimensions(handle, width, height); }

int SelectDrawScreen(int handle) {
  GraphicsState& g = g_GraphicsState;
  if (g.initialised == 0) return -1;
  WaitWhileInactive();

  GraphRecord* graph = nullptr;
  ShadowMapRecord* shadowMap = nullptr;
  // While a shadow map is being set up, the handle must name a shadow map; a Graph or a screen
  // handle is refused. All the refusals in this function come before the target state changes, so
  // a -1 leaves the old target recorded.
  if (g.shadowMapSettingUp != 0) {
    shadowMap = LookupShadowMapRecord(handle, 0);
    if (shadowMap == nullptr) return -1;
  } else if (GetHandleObjectOfType(handle, HANDLETYPE_GRAPH) != nullptr) {
    graph = LookupGraphRecord(handle, 0);
    if (graph == nullptr || graph->body == nullptr || graph->body->request.drawable == 0) return -1;
    // Without a device, drawing goes straight into the Graph's memory image, so the image must
    // exist and carry no alpha, either beside it or inside its pixels.
    if (!Hardware() && (graph->body->request.alpha != 0 || graph->body->image.Base == nullptr ||
                        graph->body->image.Base->HasAlpha != 0)) {
      return -1;
    }
  } else if (handle != DRAW_SCREEN_BACK && handle != DRAW_SCREEN_OTHER1 && handle != DRAW_SCREEN_FRONT &&
             handle != DRAW_SCREEN_OTHER2) {
    shadowMap = LookupShadowMapRecord(handle, 0);
    if (shadowMap == nullptr) return -1;
  }

  // Leaving the front screen shows what was drawn on it.
  if (g.renderTargets[0].handle == DRAW_SCREEN_FRONT) {
    if (Hardware()) GHw_CopyBackToFront();
    FlipScreenCore();
  }
  // A shadow-map pass lasts until the next target selection and has to end while slot 0 still
  // names its map.
  if (g.shadowMapDrawing != 0) FinishShadowMapPass();

  // The mask is held off while target and size change, and its former state is put back once the
  // new target, clip area and camera are in place.
  const int maskEnabled = g_MaskState.enabled;
  EnableMaskScreen(0);

  // Copied before slot 0 is overwritten: the device call below needs the surface and mip of the
  // target being left.
  const RenderTargetSlot old = g.renderTargets[0];
  // Seeded with the current size because the result of the size query is not tested.
  int width = g.drawTargetWidth, height = g.drawTargetHeight;
  GetGraphDimensions(handle, &width, &height);
  if (g.shadowMapSettingUp == 0 && g_MaskState.screenExists != 0) CreateMaskScreenBuffer(1, width, height);

  g.renderTargets[0] = RenderTargetSlot{handle, 0, 0};
  g.drawTargetWidth = width;
  g.drawTargetHeight = height;
  GHw_UpdateTargetAlphaFlag();

  if (Hardware()) {
    GraphRecord* oldGraph = LookupGraphRecord(old.handle, 0);
    GHw_SetRenderTarget(handle, old.surface, old.mip, graph, oldGraph, shadowMap, 0);
  } else if (g_MaskState.active != 0 && g_MaskState.screenImage != nullptr) {
    g.drawImage = g_MaskState.screenImage;
  } else {
    g.drawImage = graph != nullptr ? &graph->view : &g.screenImage;
  }

  // A clip area set for the old target does not survive; the new one starts with its whole surface
  // open.
  SetDrawClipRect(0, 0, width, height);
  ResetCameraForDrawTarget();
  EnableMaskScreen(maskEnabled);

  // Setup becomes drawing only after the target is bound. The next selection sees shadowMapDrawing
  // and finishes the pass, so this step links the two calls.
  if (g.shadowMapSettingUp != 0) {
    g.shadowMapSettingUp = 0;
    g.shadowMapDrawing = 1;
    g.shadowMapPassHandle = handle;
  }
  GHw_AfterDrawScreenChange(handle);
  return 0;
}

int BindRenderTargetSlot(int slot, int handle, int surface, int mip) {
  GraphicsState& g = g_GraphicsState;
  if (slot < 0 || slot >= g.renderTargetCount || slot >= RENDER_TARGET_SLOTS) return -1;
  // The plain case of slot 0 takes the full selection path, with its mask, clip and shadow-map
  // handling. Other bindings need a device and only replace the slot, leaving the clip area alone.
  if (slot == 0 && surface == 0 && mip == 0) return SelectDrawScreen(handle);
  if (!Hardware()) return -1;

  const int oldHandle = g.renderTargets[0].handle;
  g.renderTargets[slot] = RenderTargetSlot{handle, surface, mip};
  // Slot 0 alone defines the drawing size, which follows the chosen mip level instead of the full
  // Graph. Binding a further slot changes neither the size nor the camera.
  if (slot == 0) {
    int width = g.drawTargetWidth, height = g.drawTargetHeight;
    if (GetGraphDimensions(handle, &width, &height) == 0) CalcMipLevelSize(width, height, mip, &width, &height);
    g.drawTargetWidth = width;
    g.drawTargetHeight = height;
  }
  GHw_UpdateTargetAlphaFlag();
  if (GHw_BindRenderTarget(slot, handle, surface, mip) < 0) return -1;
  if (slot == 0) SetupCameraForTarget(oldHandle);
  return 0;
}

int GetCurrentDrawScreen() { return g_GraphicsState.renderTargets[0].handle; }

int ClearDrawScreenRect(const ZkIntRect* rect) {
  GraphicsState& g = g_GraphicsState;
  ApplyPendingMaskUpdate();
  // A negative left or top turns the call into a whole clear and is not clipped: {-5, 0, 100, 100}
  // clears the entire target, just as a null rectangle does.
  if (rect != nullptr && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  if (Hardware()) {
    // A rectangle the device could not clear is reported (Direct3D 11 without its 11.1
    // interface); a whole clear keeps its 0.
    const int result = GHw_ClearDrawScreen(rect);
    return rect != nullptr && result < 0 ? -1 : 0;
  }
  MEMIMG* image = TargetImage(g.renderTargets[0].handle);
  // With no valid memory image there is nothing to clear, and that counts as success.
  if (!IsMemImgValid(image)) return 0;
  const uint32_t value = MakeColorCodeForFormat(image->Base->Format, g.clearColor[0], g.clearColor[1],
                                                g.clearColor[2], g.clearColor[3]);
  if (rect != nullptr) {
    const int32_t area[4] = {rect->left, rect->top, rect->right, rect->bottom};
    FillMemImgRect(image, area, value);
  } else {
    FillMemImgRect(image, nullptr, value);
  }
  return 0;
}

int ClearCurrentDrawScreen(const struct tagRECT* clearRect) {
  if (clearRect == nullptr) return ClearDrawScreenRect(nullptr);
  // The Windows RECT and ZkIntRect share their layout: four 32-bit edges.
  ZkIntRect rect;
  std::memcpy(&rect, static_cast<const void*>(clearRect), sizeof rect);
  return ClearDrawScreenRect(&rect);
}

namespace {

// Draws the on-screen log over the whole screen, opaque and in white, and puts the caller's
// draw area, blend mode and bright back afterwards. The guard keeps a present made from
// inside the log's drawing from presenting.
void DrawLogOverFrame() {
  GraphicsState& g = g_GraphicsState;
  // The setters below overwrite this shared state, so the values are copied out first; references
  // to it would read back the log's own settings.
  int area[4];
  std::memcpy(area, g.drawArea, sizeof area);
  const int blendMode = g.blendMode, blendParam = g.blendParam;
  const int red = g.brightR, green = g.brightG, blue = g.brightB;
  SetDrawClipRect(0, 0, g.screenWidth, g.screenHeight);
  SetBlendModeState(0, 0);
  SetDrawBrightRGB(255, 255, 255);
  g.logDrawGuard = 1;
  DrawOnScreenLog();
  g.logDrawGuard = 0;
  SetDrawClipRect(area[0], area[1], area[2], area[3]);
  SetBlendModeState(blendMode, blendParam);
  SetDrawBrightRGB(red, green, blue);
}

}  // namespace

int FlipScreenCore() {
  GraphicsState& g = g_GraphicsState;
  g.presenting = 1;
  // A present requested by the log's own drawing ends here with 0, which stops FlipScreenCore and
  // DrawLogOverFrame from calling each other without end.
  if (g.logDrawGuard != 0) {
    g.presenting = 0;
    return 0;
  }
  // Presenting fails before the library has started and once its end has been requested, so a main
  // loop can use the -1 as its signal to leave.
  if (g_LibraryRunState.started == 0 || IsLibraryEndRequested() != 0) {
    g.presenting = 0;
    return -1;
  }
  // The mask is applied before the log is drawn, so the log lies on top of the masked picture.
  ApplyPendingMaskUpdate();
  if (IsLogDrawEnabled() != 0) DrawLogOverFrame();
  const int result = GHw_PresentFrame();
  // The counter moves over after the present and restarts at zero, so drawCallsLastFrame describes
  // a completed frame.
  g.drawCallsLastFrame = g.drawCallsThisFrame;
  g.drawCallsThisFrame = 0;
  g.presenting = 0;
  return result;
}

int FlipScreen() { return FlipScreenCore(); }

int CopyBackScreenToFront() {
  if (Hardware()) GHw_CopyBackToFront();
  return FlipScreenCore();
}

int SetVSyncWait(int flag) {
  // The choice is accepted only before the library starts; later calls return -1 and change
  // nothing. It is stored inverted: flag 0 sets vsyncOff to 1.
  if (g_LibraryRunState.started != 0) return -1;
  g_GraphicsState.vsyncOff = flag == 0 ? 1 : 0;
  return 0;
}

int GetVSyncWaitFlag() { return g_GraphicsState.vsyncOff == 0 ? 1 : 0; }

int ReadScreenPixel(int x, int y) {
  GraphicsState& g = g_GraphicsState;
  if (x < 0 || y < 0 || x >= g.drawTargetWidth || y >= g.drawTargetHeight) return -1;
  if (Hardware()) return GHw_ReadPixel(x, y);
  const MEMIMG* image = TargetImage(g.renderTargets[0].handle);
  // The first check used the target size; this one uses the image itself, since the read below
  // goes directly through its pixel pointer.
  if (!IsMemImgValid(image) || x >= image->Width || y >= image->Height) return -1;
  // Rows are Pitch bytes apart. With a pitch of 1280, the 16-bit pixel (3, 2) lies at 2 * 1280 + 3
  // * 2 = 2566 bytes. The copies below read it without relying on alignment.
  const uint8_t* row = image->Pixels + static_cast<ptrdiff_t>(y) * image->Base->Pitch;
  if (g.colorBits == 16) {
    uint16_t v;
    std::memcpy(&v, row + x * 2, 2);
    return v;
  }
  if (g.colorBits == 32) {
    uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    // The bits are returned unchanged, so a 32-bit pixel with its top bit set comes out as a
    // negative number.
    return static_cast<int>(v);
  }
  return -1;
}

int LockDrawScreenPixels(const ZkIntRect* rect, BaseImage* image, int handle, int surface, int mip, int flag1,
                         int flag2) {
  GraphicsState& g = g_GraphicsState;
  // Handle -1 stands for the current target together with its bound surface and mip, overriding
  // those arguments. With an explicit handle, a surface or mip of -1 means 0.
  if (handle == -1) {
    handle = g.renderTargets[0].handle;
    surface = g.renderTargets[0].surface;
    mip = g.renderTargets[0].mip;
  } else {
    if (surface == -1) surface = 0;
    if (mip == -1) mip = 0;
  }
  GraphRecord* graph = LookupGraphRecord(handle, 0);
  int width = g.drawTargetWidth, height = g.drawTargetHeight;
  if (graph != nullptr) CalcMipLevelSize(graph->width, graph->height, mip, &width, &height);
  // Right and bottom are exclusive, and the rectangle must be non-empty and wholly inside. On a
  // 640-wide target, 0 to 640 is accepted, while 0 to 641 fails instead of being clipped.
  if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
      rect->top >= rect->bottom || rect->bottom > height) {
    return -1;
  }
  if (!Hardware()) {
    const MEMIMG* source = graph != nullptr && graph->body != nullptr && graph->body->request.texture == 0
                               ? &graph->view
                               : &g.screenImage;
    if (!IsMemImgValid(source)) return -1;
    std::memset(image, 0, sizeof *image);
    image->format = *source->Base->Format;
    // The caller gets a window into the source pixels, not a copy, so writes take effect directly
    // and the memory stays owned by the source. The pitch remains that of the full image, because
    // stepping down a row must skip the pixels outside the rectangle.
    image->pitch = source->Base->Pitch;
    // For left 10, top 5, a pitch of 1280 and 2 bytes per pixel, the start is 5 * 1280 + 10 * 2 =
    // 6420 bytes in.
    image->pixels = source->Pixels + static_cast<ptrdiff_t>(rect->top) * source->Base->Pitch +
                    static_cast<ptrdiff_t>(rect->left) * source->Base->Format->bytesPerPixel;
    image->width = rect->right - rect->left;
    image->height = rect->bottom - rect->top;
    image->mipCount = 0;
  } else if (GHw_LockDrawScreen(rect, image, 0, graph, surface, mip, flag1, flag2) < 0) {
    return -1;
  }
  g.drawScreenLocked = 1;
  return 0;
}

int UnlockDrawScreenPixels() {
  GraphicsState& g = g_GraphicsState;
  // The device is asked to unlock only when a lock succeeded earlier, so an extra call does
  // nothing and still returns 0.
  if (g.drawScreenLocked != 0 && Hardware()) GHw_UnlockDrawScreen();
  g.drawScreenLocked = 0;
  return 0;
}

int PrepareDepthBufferForTarget() { return GHw_PrepareDepthBuffer(); }

const ColorFormat* GetScreenColorFormat(int index) {
  struct Formats {
    ColorFormat f[5];
  };
  // The table is built once, on the first call, and lives until the program ends, so callers may
  // keep the returned pointers.
  static const Formats formats = [] {
    Formats t;
    // Entry 0 has masks of 5, 6 and 5 bits. Entries 1 and 2 have 5 bits each, leaving the lowest
    // or the highest bit unused, and entries 3 and 4 are 32-bit with the byte order reversed
    // between them.
    BuildColorFormatFromMasks(&t.f[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    BuildColorFormatFromMasks(&t.f[1], 16, 0xF800, 0x07C0, 0x003E, 0, 0, 0, 0);
    BuildColorFormatFromMasks(&t.f[2], 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0);
    BuildColorFormatFromMasks(&t.f[3], 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0, 0, 0, 0);
    BuildColorFormatFromMasks(&t.f[4], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0);
    return t;
  }();
  // The unsigned cast turns a negative index into a huge value, so one comparison rejects both
  // ends of the range.
  if (static_cast<unsigned>(index) > 4u) return nullptr;
  return &formats.f[index];
}

// --- Screen modes --------------------------------------------------------------------------

int StoreMainScreenSize(int width, int height) {
  GraphicsState& g = g_GraphicsState;
  g.screenWidth = width;
  g.screenHeight = height;
  // The raw size keeps a zero as "not set", while the reported size replaces each zero edge on its
  // own: 0 by 600 is reported as 640 by 600.
  g.reportedWidth = width != 0 ? width : 640;
  g.reportedHeight = height != 0 ? height : 480;
  StoreMathScreenSize(g.reportedWidth, g.reportedHeight);
  return 0;
}

int GetMainScreenSize(int* width, int* height) {
  if (width != nullptr) *width = g_GraphicsState.reportedWidth != 0 ? g_GraphicsState.reportedWidth : 640;
  if (height != nullptr) *height = g_GraphicsState.reportedHeight != 0 ? g_GraphicsState.reportedHeight : 480;
  return 0;
}

int GetScreenModeState(int* width, int* height, int* bits) {
  if (width != nullptr) *width = g_GraphicsState.screenWidth;
  if (height != nullptr) *height = g_GraphicsState.screenHeight;
  if (bits != nullptr) *bits = g_GraphicsState.colorBits;
  return 0;
}

int GetScreenColorBits() { return g_GraphicsState.colorBits != 0 ? g_GraphicsState.colorBits : 16; }

int IsFullScreenMode() { return QueryWindowModeFlag() == 0 ? 1 : 0; }

int SetScreenMode(int width, int height, int bits, int refresh) {
  GraphicsState& g = g_GraphicsState;
  // Emulation replaces the requested size before it is checked, so even a size of zero passes
  // here.
  if (g.emulation320x240 != 0) {
    width = 320;
    height = 240;
  } else if (width < 1 || height < 1) {
    return -1;
  }
  if (bits == 0) bits = 16;
  if (bits != 8 && bits != 16 && bits != 32) return -1;

  // Before the start, the values are only stored for the later initialisation to use.
  if (g_LibraryRunState.started == 0) {
    StoreScreenMode(ScreenModeValues{width, height, bits, refresh});
    return 0;
  }

  const ScreenModeValues old = {g.screenWidth, g.screenHeight, g.colorBits, g.refreshRate};
  // The return value is not used, because the core also returns 0 when a fallback mode worked.
  // Success is judged below by the mode actually in force.
  ChangeScreenModeCore(width, height, bits, 0, refresh);

  const bool fullScreen = IsFullScreenMode() != 0;
  // In full screen only the size has to match; in a window, depth and refresh rate must match as
  // well.
  if (g.screenWidth == width && g.screenHeight == height &&
      (fullScreen || (g.colorBits == bits && g.refreshRate == refresh))) {
    return 0;
  }
  const bool changed = old.width != g.screenWidth || old.height != g.screenHeight || old.bits != g.colorBits ||
                       old.refresh != g.refreshRate;
  // Landing on 640x480 from a different mode gives -2. Asking for 1280x720 from 1024x768 and
  // ending at 640x480 in full screen returns -2; ending back at 1024x768 returns -1.
  if (changed && g.screenWidth == 640 && g.screenHeight == 480 &&
      (fullScreen || (g.colorBits == 16 && g.refreshRate == 0))) {
    return -2;
  }
  return -1;
}

int ChangeScreenModeCore(int width, int height, int bits, int force, int refresh) {
  GraphicsState& g = g_GraphicsState;
  // Every exit below has to clear this flag again.
  g.modeChangeRunning = 1;
  FlushDrawBatch();

  if (width == -1) width = g.screenWidth;
  if (height == -1) height = g.screenHeight;
  if (bits == -1) bits = g.colorBits;
  if (refresh == -1) refresh = g.refreshRate;
  // Once each -1 has been replaced by the current value, an identical mode costs nothing unless
  // `force` asks for the restart.
  if (width == g.screenWidth && height == g.screenHeight && bits == g.colorBits && refresh == g.refreshRate &&
      force == 0) {
    g.modeChangeRunning = 0;
    return 0;
  }

  AppendLogTextW(ZK_W("画面モード変更処理を開始します\n"));
  IndentLog();

  // The default font is made again with the new screen; keep its settings.
  struct {
    int valid;
    ZkWChar name[256];
    int size, thickness, fontType, charSet, edgeSize, italic, space;
  } font = {};
  // The settings must be read before the shutdown, and they count as valid only if the query
  // succeeds.
  if (g.initialised != 0 && CheckFontHandleAlive(-2) != 0) {
    font.valid = QueryFontInfo(font.name, &font.size, &font.thickness, -2, &font.fontType, &font.charSet,
                               &font.edgeSize, &font.italic) == 0;
    font.space = QueryFontSpace(-2);
  }

  g.previousScreenWidth = g.screenWidth;
  g.previousScreenHeight = g.screenHeight;
  const ScreenModeValues old = {g.screenWidth, g.screenHeight, g.colorBits, g.refreshRate};
  const RenderTargetSlot oldSlot = g.renderTargets[0];

  if (g_LibraryRunState.startingUp == 0 && g_LibraryRunState.started == 0) {
    OutdentLog();
    g.modeChangeRunning = 0;
    return 0;
  }

  if (g.initialised != 0) ShutdownGraphicsSystem();

  StoreScreenMode(ScreenModeValues{width, height, bits, refresh});
  // Back to 0, so that SelectFullscreenDisplayMode considers the desktop mode first again.
  g.fullscreenDisplayKind = 0;
  if (font.valid != 0) {
    ConfigureDefaultFont(font.name, font.size, font.thickness, font.fontType, font.charSet, font.edgeSize,
                         font.italic);
    ChangeDefaultFontSpace(font.space);
  }

  // Each later attempt runs only if the one before failed: special handling for 320x240, the old
  // mode, 640x480 in 16 bits, then 640x480 in 32 bits.
  bool started = InitGraphicsSystem() == 0;
  if (!started && width == 320 && height == 240) {
    StoreMainScreenSize(640, 480);
    // During startup, the emulation flag makes SetScreenMode store 320x240 again before the retry.
    // After startup, the retry runs with the 640x480 stored just above.
    if (g_LibraryRunState.started == 0) {
      g.emulation320x240 = 1;
      SetScreenMode(320, 240, bits, refresh);
    }
    started = InitGraphicsSystem() == 0;
  }
  if (!started) {
    StoreScreenMode(old);
    started = InitGraphicsSystem() == 0;
  }
  if (!started) {
    StoreScreenMode(ScreenModeValues{640, 480, 16, 0});
    started = InitGraphicsSystem() == 0;
  }
  if (!started) {
    StoreScreenMode(ScreenModeValues{640, 480, 32, 0});
    started = InitGraphicsSystem() == 0;
  }
  if (!started) {
    AppendLogTextW(ZK_W("予期せぬ画面モード変更不能現象が起きました2\n"));
    OutdentLog();
    g.modeChangeRunning = 0;
    return -1;
  }

  if (QueryWindowModeFlag() != 0) ApplyWindowStyle(1);
  OutdentLog();
  AppendLogTextW(ZK_W("画面モード変更処理は正常に終了しました\n"));
  Library_PumpMessages();
  // The Graphs come back before the target is bound, since the old target may itself be a kept
  // Graph whose texture must exist by then.
  RecreateKeptGraphs();
  BindRenderTargetSlot(0, oldSlot.handle, oldSlot.surface, oldSlot.mip);
  if (Hardware()) {
    // Only slot 0 is carried over; the further slots are emptied with handle -1.
    for (int slot = 1; slot < g.renderTargetCount && slot < RENDER_TARGET_SLOTS; slot++) {
      g.renderTargets[slot] = RenderTargetSlot{-1, 0, 0};
      GHw_UpdateTargetAlphaFlag();
      GHw_BindRenderTarget(slot, -1, 0, 0);
    }
  }
  ApplyDropFileAccept();
  g.modeChangeRunning = 0;
  return 0;
}

// --- Display modes and the fit rectangle ------------------------------------------------

namespace {

const MonitorDisplayInfo* CurrentMonitor() {
  const GraphicsState& g = g_GraphicsState;
  if (g.displayInfo == nullptr || g.monitorCount < 1) return nullptr;
  // An index outside the monitor list falls back to the first monitor.
  const int index = g.currentMonitor >= 0 && g.currentMonitor < g.monitorCount ? g.currentMonitor : 0;
  return &g.displayInfo[index];
}

// The display list is gathered on first use and then reused.
bool EnsureDisplayInfo() { return g_GraphicsState.displayInfo != nullptr || GHw_SetupDisplayInfo() == 0; }

}  // namespace

int CountDisplayModes(int monitor) {
  if (!EnsureDisplayInfo()) return -1;
  const GraphicsState& g = g_GraphicsState;
  if (monitor < 0 || monitor >= g.monitorCount) return -1;
  return g.displayInfo[monitor].modeCount;
}

DisplayModeInfo GetDisplayModeEntry(int modeIndex, int monitor) {
  const DisplayModeInfo empty = {-1, -1, -1, -1};
  if (!EnsureDisplayInfo()) return empty;
  const GraphicsState& g = g_GraphicsState;
  if (monitor < 0 || monitor >= g.monitorCount) return empty;
  const MonitorDisplayInfo& m = g.displayInfo[monitor];
  if (modeIndex < 0 || modeIndex >= m.modeCount) return empty;
  return m.modes[modeIndex];
}

int SelectFullscreenDisplayMode() {
  GraphicsState& g = g_GraphicsState;
  if (g.screenWidth == 0 || g.screenHeight == 0) StoreMainScreenSize(640, 480);
  EnsureDisplayInfo();
  if (g.colorBits == 0) {
    g.colorBits = 16;
    AssignMemImgDefaultColorType(0);
  }

  const MonitorDisplayInfo* monitor = CurrentMonitor();
  // If the desktop is at least as large as the screen in both directions, the desktop mode is kept
  // and the screen is scaled into it. Otherwise kind 2 picks from the listed modes.
  if (g.fullscreenDisplayKind == 0 && monitor != nullptr && monitor->desktopWidth >= g.screenWidth &&
      monitor->desktopHeight >= g.screenHeight) {
    g.chosenDisplayMode = DisplayModeInfo{monitor->desktopWidth, monitor->desktopHeight, monitor->colorBits,
                                          monitor->refreshRate};
    return 0;
  }

  g.fullscreenDisplayKind = 2;
  // These -1 values remain when no monitor or mode is known, and the call still returns 0.
  g.chosenDisplayMode = DisplayModeInfo{-1, -1, -1, -1};
  if (monitor == nullptr || monitor->modeCount < 1) return 0;
  const DisplayModeInfo* largest = nullptr;
  const DisplayModeInfo* largestOfDepth = nullptr;
  for (int i = 0; i < monitor->modeCount; i++) {
    const DisplayModeInfo& m = monitor->modes[i];
    const int64_t area = int64_t(m.width) * m.height;
    if (largest == nullptr || area > int64_t(largest->width) * largest->height) largest = &m;
    if (m.colorBits == g.colorBits &&
        (largestOfDepth == nullptr || area > int64_t(largestOfDepth->width) * largestOfDepth->height)) {
      largestOfDepth = &m;
    }
  }
  g.chosenDisplayMode = *largest;
  // The wanted depth wins only if it costs no area. With 1920x1080 in 32 bits and 1280x1024 in 16
  // bits, a 16-bit screen still gets the former; a 1920x1080 mode in 16 bits would be preferred.
  if (largestOfDepth != nullptr &&
      int64_t(largestOfDepth->width) * largestOfDepth->height >= int64_t(largest->width) * largest->height) {
    g.chosenDisplayMode = *largestOfDepth;
  }
  return 0;
}

int UpdateWindowFitRect() {
  GraphicsState& g = g_GraphicsState;
  if (g.fullscreenDisplayKind != 0 && g.fullscreenDisplayKind != 2) return 0;
  int displayWidth, displayHeight;
  if (g.fullscreenDisplayKind == 2) {
    displayWidth = g.chosenDisplayMode.width;
    displayHeight = g.chosenDisplayMode.height;
  } else {
    const MonitorDisplayInfo* monitor = CurrentMonitor();
    if (monitor == nullptr) return -1;
    displayWidth = monitor->desktopWidth;
    displayHeight = monitor->desktopHeight;
  }
  const int64_t w = g.screenWidth, h = g.screenHeight;
  if (w < 1 || h < 1) return -1;
  // Full height is tried first, in 64-bit arithmetic. A 640x480 screen on 1920x1080 gives 1080 *
  // 640 / 480 = 1440, hence columns 240 to 1680. A 1280x720 screen on 1280x1024 would need 1820
  // columns, so the width is capped at 1280 and the height becomes 720, rows 152 to 872.
  int64_t fitWidth = displayHeight * w / h;
  int64_t fitHeight = displayHeight;
  if (fitWidth >= displayWidth) {
    fitWidth = displayWidth;
    fitHeight = displayWidth * h / w;
  }
  g.fitRect[0] = static_cast<int32_t>((displayWidth - fitWidth) / 2);
  g.fitRect[2] = static_cast<int32_t>(g.fitRect[0] + fitWidth);
  g.fitRect[1] = static_cast<int32_t>((displayHeight - fitHeight) / 2);
  g.fitRect[3] = static_cast<int32_t>(g.fitRect[1] + fitHeight);
  return 0;
}

int MapWindowPointToScreen(int x, int y, int* screenX, int* screenY) {
  GraphicsState& g = g_GraphicsState;
  int outX, outY;
  if (g.fullscreenDisplayKind == 0 || g.fullscreenDisplayKind == 2) {
    // Recomputed on each call, so the mapping follows the current screen size and display.
    if (UpdateWindowFitRect() < 0) return -1;
    const int64_t fitWidth = g.fitRect[2] - g.fitRect[0];
    const int64_t fitHeight = g.fitRect[3] - g.fitRect[1];
    if (fitWidth < 1 || fitHeight < 1) return -1;
    // With the monitor at 0 and columns 240 to 1680 for a 640-wide screen, x = 960 gives 720 * 640
    // / 1440 = 320. Points on the side bars are not clamped: x = 0 gives -106.
    outX = static_cast<int>((int64_t(x) - g.monitorRect[0] - g.fitRect[0]) * g.screenWidth / fitWidth);
    outY = static_cast<int>((int64_t(y) - g.monitorRect[1] - g.fitRect[1]) * g.screenHeight / fitHeight);
  } else {
    outX = x - g.monitorRect[0];
    outY = y - g.monitorRect[1];
  }
  // Either output may be null, and neither is written when the call fails.
  if (screenX != nullptr) *screenX = outX;
  if (screenY != nullptr) *screenY = outY;
  return 0;
}
