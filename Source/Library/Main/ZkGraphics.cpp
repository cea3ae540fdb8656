// ZkGraphics: the graphics system's start and end, its state record, the scratch buffers
// the back ends share, and the software screen images used when no device exists.
// Depends on the handle manager (the six graphics handle types), the dispatch layer (back
// end choice, device start and end), the software image layer, fonts and masks.
#include "ZkGraphics.h"

#include "ZkBaseImage.h"
#include "ZkFont.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMemory.h"
#include "ZkLive2DCubism4.h"
#include "ZkModel.h"
#include "ZkSystem.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphics.cpp"

GraphicsState g_GraphicsState = [] {
  GraphicsState s = {};
  s.defaultLight = -1;
  s.blendGraph = -1;
  s.depthBufferGraph = DRAW_SCREEN_BACK;
  s.whiteTextureGraph = -1;
  s.alphaTestMode = -1;
  s.brightB = s.brightG = s.brightR = 255;
  s.settingsChanged = 1;
  s.viewportScale = 1.0f;
  for (RenderTargetSlot& slot : s.renderTargets) slot.handle = -1;
  s.renderTargets[0].handle = DRAW_SCREEN_BACK;
  return s;
}();

namespace {

// The six graphics handle types, in the order they are registered.
struct GraphicsHandleType {
  int32_t type;
  int32_t recordSize;
  int32_t maxCount;
  HandleInitCallback init;
  HandleDeleteCallback remove;
  const ZkWChar* name;
};

const GraphicsHandleType kHandleTypes[] = {
    {HANDLETYPE_GRAPH, int32_t(sizeof(GraphRecord)), 0x40000, nullptr, OnGraphDelete, ZK_W("Graph")},
    {HANDLETYPE_SHADER, int32_t(sizeof(ShaderRecord)), 4096, OnShaderOrBufferInit, OnShaderDelete, ZK_W("Shader")},
    {HANDLETYPE_SHADERCONSTANTBUFFER, int32_t(sizeof(ShaderConstantBufferRecord)), 0x8000, OnConstantBufferInit,
     OnConstantBufferDelete, ZK_W("ShaderConstantBuffer")},
    {HANDLETYPE_VERTEXBUFFER, int32_t(sizeof(VertexBufferRecord)), 0x4000, OnShaderOrBufferInit,
     OnVertexOrIndexBufferDelete, ZK_W("VertexBuffer")},
    {HANDLETYPE_INDEXBUFFER, int32_t(sizeof(VertexBufferRecord)), 0x4000, OnShaderOrBufferInit,
     OnVertexOrIndexBufferDelete, ZK_W("IndexBuffer")},
    {HANDLETYPE_SHADOWMAP, int32_t(sizeof(ShadowMapRecord)), 8192, OnShadowMapInit, OnShadowMapDelete,
     ZK_W("ShadowMap")},
};

void FreeScratchBuffers() {
  GraphicsState& g = g_GraphicsState;
  for (int i = 0; i < 3; i++) {
    MemFree(g.tempBuffer[i]);
    g.tempBuffer[i] = nullptr;
    g.tempBufferSize[i] = 0;
  }
}

void ReleaseSoftwareScreen() {
  GraphicsState& g = g_GraphicsState;
  ReleaseMemImg(&g.screenImage);
  ReleaseMemImg(&g.auxImage);
  ReleaseMemImg(&g.workImage[0]);
  ReleaseMemImg(&g.workImage[1]);
  if (g.drawImage == &g.screenImage) g.drawImage = nullptr;
}

}  // namespace

int InitGraphicsSystem() {
  GraphicsState& g = g_GraphicsState;
  if (g.initialised != 0) return 0;

  if (g.screenWidth == 0 || g.screenHeight == 0) StoreMainScreenSize(640, 480);
  if (g.colorBits == 0) {
    g.colorBits = 16;
    AssignMemImgDefaultColorType(0);
  }

  // A restart after a failed selection finds the types still registered; that is fine.
  for (const GraphicsHandleType& t : kHandleTypes) {
    RegisterHandleType(t.type, t.recordSize, t.maxCount, t.init, t.remove, t.name);
  }

  if (GHw_SelectBackEnd() < 0) {
    ShutdownGraphicsSystem();
    return -1;
  }

  g.initialised = 1;
  if (g.devicePresent != 0) {
    GHw_InitDevice();
  } else if (CreateSoftwareScreen() < 0) {
    // Without a screen image every software draw would have nowhere to go.
    ShutdownGraphicsSystem();
    return -1;
  }

  ResetDrawSettings();

  BuildMemImgBlendTables();
  StartFontSystem();
  InitializeMaskSystem();

  if (GHw_InitLateStep() < 0) {
    ShutdownGraphicsSystem();
    return -1;
  }
  for (int i = 0; i < 6; i++) {
    ClearDrawScreenRect(nullptr);
    g.presenting = 1;
    GHw_PresentFrame();
    g.presenting = 0;
  }
  return 0;
}

int ShutdownGraphicsSystem() {
  GraphicsState& g = g_GraphicsState;
  StopFontSystem();
  if (g.initialised == 0) return 0;

  TerminateMaskSystem();
  DeleteAllModelHandles();
  DeleteAllModelBaseHandles();
  DeleteAllLive2DModelHandles();

  DeleteHandlesOfType(HANDLETYPE_GRAPH, QueryGraphKeepFlag);
  // A screen-mode change restarts the graphics system: the Graphs with the keep flag stay
  // (their handle type stays registered below) and get textures from the new device once
  // the start has run (RecreateKeptGraphs); the old device's go with the old device.
  if (g.modeChangeRunning != 0) ReleaseKeptGraphTextures();
  DeleteHandlesOfType(HANDLETYPE_SHADOWMAP, nullptr);
  GHw_ResetTextureCaches();
  DeleteHandlesOfType(HANDLETYPE_VERTEXBUFFER, nullptr);
  DeleteHandlesOfType(HANDLETYPE_INDEXBUFFER, nullptr);
  DeleteHandlesOfType(HANDLETYPE_SHADERCONSTANTBUFFER, nullptr);
  DeleteHandlesOfType(HANDLETYPE_SHADER, nullptr);

  ReleaseAllLights();
  ReleaseLight(g.defaultLight);
  g.defaultLight = -1;

  ReleaseSoftwareScreen();
  GHw_Shutdown();

  MemFree(g.vertexColorBuffer);
  g.vertexColorBuffer = nullptr;
  g.vertexColorBufferSize = 0;

  const int32_t unregisterOrder[] = {HANDLETYPE_SHADOWMAP, HANDLETYPE_VERTEXBUFFER, HANDLETYPE_INDEXBUFFER,
                                     HANDLETYPE_SHADER, HANDLETYPE_SHADERCONSTANTBUFFER, HANDLETYPE_GRAPH};
  for (int32_t type : unregisterOrder) {
    if (type == HANDLETYPE_GRAPH && g.modeChangeRunning != 0) continue;
    UnregisterHandleType(type);
  }

  FreeScratchBuffers();
  g.initialised = 0;
  return 0;
}

int EnsureTempBufferSize(int index, size_t size) {
  if (static_cast<unsigned>(index) > 2u) return -1;
  GraphicsState& g = g_GraphicsState;
  if (size <= g.tempBufferSize[index] && g.tempBuffer[index] != nullptr) return 0;
  // A failed grow keeps the old block and its size: the pointer and the size recorded
  // beside it always agree.
  void* grown = ZK_RESIZE(g.tempBuffer[index], size);
  if (grown == nullptr) return -1;
  g.tempBuffer[index] = grown;
  g.tempBufferSize[index] = size;
  return 0;
}

int EnsureVertexColorBufferSize(size_t size) {
  GraphicsState& g = g_GraphicsState;
  if (size <= g.vertexColorBufferSize && g.vertexColorBuffer != nullptr) return 0;
  MemFree(g.vertexColorBuffer);
  g.vertexColorBuffer = ZK_ALLOC(size);
  g.vertexColorBufferSize = g.vertexColorBuffer != nullptr ? size : 0;
  return g.vertexColorBuffer != nullptr ? 0 : -1;
}

int IsHardwareDrawing() {
  if (g_LibraryRunState.started == 0) return g_GraphicsState.softwareDrawRequest == 0 ? 1 : 0;
  return g_GraphicsState.devicePresent != 0 ? 1 : 0;
}

int UsesIntegerPixelCenters() { return g_GraphicsState.integerPixelCenters; }

int SetHardwareDrawingRequest(int flag) {
  if (g_LibraryRunState.started != 0 || g_LibraryRunState.startingUp != 0) return -1;
  g_GraphicsState.softwareDrawRequest = flag == 0 ? 1 : 0;
  return 0;
}

int CreateSoftwareScreen() {
  GraphicsState& g = g_GraphicsState;
  // A rebuild for a new mode starts from released records: InitScreenMemImg clears them.
  ReleaseSoftwareScreen();
  const int pixelType = g.colorBits == 16 ? 0 : 1;
  if (InitScreenMemImg(&g.screenImage, g.screenWidth, g.screenHeight, pixelType) < 0) {
    AppendLogTextW(ZK_W("仮画面用の MEMIMG の作成に失敗しました\n"));
    return -1;
  }
  if (InitScreenMemImg(&g.auxImage, g.screenWidth, g.screenHeight, pixelType) < 0) {
    ReleaseMemImg(&g.screenImage);
    AppendLogTextW(ZK_W("補助用の MEMIMG の作成に失敗しました\n"));
    return -1;
  }
  // The text drawing's work images; their failure leaves them empty, which the text code
  // checks before use.
  g.workImage[0] = MEMIMG{};
  g.workImage[1] = MEMIMG{};
  SetupMemImg(&g.workImage[0], g.screenWidth, g.screenHeight, 0, pixelType, 0, 0);
  SetupMemImg(&g.workImage[1], g.screenWidth, g.screenHeight, 0, pixelType, 0, 1);

  const uint32_t clear = MakeColorCodeForFormat(g.screenImage.Base->Format, g.clearColor[0], g.clearColor[1],
                                                g.clearColor[2], g.clearColor[3]);
  FillMemImgRect(&g.screenImage, nullptr, clear);
  g.drawImage = &g.screenImage;
  return 0;
}

TexFormatDeviceInfo GetTexFormatDeviceInfo() {
  const GraphicsState& g = g_GraphicsState;
  TexFormatDeviceInfo info;
  info.devicePresent = g.devicePresent;
  info.screenColorBits = g.colorBits != 0 ? g.colorBits : 16;
  info.maxTextureSize = g.maxTextureSize;
  info.pow2Only = g.pow2Only;
  info.nonPow2Conditional = g.nonPow2Conditional;
  info.screenWidth = g.screenWidth != 0 ? g.screenWidth : 640;
  return info;
}
