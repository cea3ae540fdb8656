// The Direct3D 11 back end on a real device (Wine over Xvfb here): the start at feature
// level 11_1 with every base-pack shader made, the device defaults, a cleared frame read
// back and presented, the hand-over wrappers, a refused sub back buffer, the shader blit and
// the state it restores, the buffers following a resized client area, a first 3D draw
// making its shaders on demand (and a refused one logged, ending the draw with -1), and the
// release of every device object down to live counts of 0 - in window mode, and for a
// program that starts full screen and then switches to a window.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D11ShaderPacks.h"
#include "ZkBaseImage.h"
#include "ZkD3D11TestWindow.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkSystemApi.h"
#include "ZkSystemWindow.h"

namespace {

D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;

size_t CountOf(const std::u16string& text, const std::u16string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

int32_t LiveTotal() {
  int32_t total = 0;
  for (int32_t count : g_D3DInterfaces.liveCounts) total += count;
  return total;
}

class ZkGraphicsD3D11Device : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A log of its own: other test programs write Log.txt in the same folder at once.
    SetLogFileName(ZK_W("ZkGraphicsD3D11DeviceTest.log"));
    window_ = OpenD3D11TestWindow(L"ZkGraphicsD3D11DeviceTest");
  }
  static void TearDownTestSuite() {
    if (window_) DestroyWindow(window_);
  }

  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    UseAsD3D11MainWindow(window_);
    g_GraphicsState.fullscreenScalingRequest = 0;
    g_GraphicsState.fullscreenDisplayKind = 0;
  }

  void TearDown() override {
    G_D3D11_PF_Terminate();
    g_GraphicsWinState.selector = kBackEndNone;
  }

  // The device start as the graphics core runs it: the start, then the defaults.
  void StartDevice() {
    ASSERT_EQ(G_D3D11_PF_InitStage0(), 0);
    ASSERT_EQ(G_D3D11_ResetDeviceStates(), 0);
  }

  void ExpectNothingLive() {
    for (int32_t kind = 0; kind < D3D11_OBJECT_KIND_COUNT; kind++) {
      EXPECT_EQ(g_D3DInterfaces.liveCounts[kind], 0) << "object kind " << kind;
    }
  }

  static HWND window_;
};

HWND ZkGraphicsD3D11Device::window_ = nullptr;

TEST_F(ZkGraphicsD3D11Device, WindowModeLifecycle) {
  const std::u16string logBefore = LogFileText();
  StartDevice();
  EXPECT_EQ(HasD3D11Device(), 1);
  EXPECT_EQ(g_GraphicsState.devicePresent, 1);
  EXPECT_EQ(E.featureLevel, ZK_D3D_FEATURE_LEVEL_11_1);
  const std::u16string all = LogFileText();
  ASSERT_GE(all.size(), logBefore.size());
  const std::u16string log = all.substr(logBefore.size());
  EXPECT_NE(log.find(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします"), std::u16string::npos);
  EXPECT_NE(log.find(u"使用する機能レベル:D3D_FEATURE_LEVEL_11_1"), std::u16string::npos);
  EXPECT_NE(log.find(u"シェーダーコード関係の初期化.... 成功"), std::u16string::npos);
  EXPECT_NE(log.find(u"画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です"), std::u16string::npos);

  // Every slot of the base pack made its shader.
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_VERTEX_SHADER], 9);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_PIXEL_SHADER], ZK_D3D11_BASE_SHADER_SLOTS - 9);
  for (ID3D11PixelShader* ps : C.shaders.texturedPS) ASSERT_NE(ps, nullptr);
  for (ID3D11InputLayout* layout : C.shaders.baseLayout) ASSERT_NE(layout, nullptr);
  EXPECT_EQ(G_D3D11_FormatToColorFormat(ZK_DXGI_FORMAT_BC1_UNORM), nullptr);

  // The defaults.
  EXPECT_EQ(C.depthStencil.desc.DepthEnable, 0);
  EXPECT_EQ(C.rasterizer.desc.CullMode, ZK_D3D11_CULL_NONE);
  EXPECT_EQ(C.blend.blendMode, 0);
  EXPECT_EQ(g_D3D11BlendModeTable[0].blendEnable, 0);
  for (const ZkD3D11SamplerDesc& s : C.samplers.desc) {
    EXPECT_EQ(s.Filter, ZK_D3D11_FILTER_MIN_MAG_MIP_POINT);
    EXPECT_EQ(s.AddressU, ZK_D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(s.MaxAnisotropy, 16u);
  }
  EXPECT_EQ(C.topology, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  EXPECT_EQ(g_D3D11VertexBatch.textureMode, 1);
  EXPECT_NE(g_D3D11VertexBatch.mappedBase, nullptr);
  const D3D11OutputWindow& main = E.outputs[0];
  EXPECT_EQ(C.renderTargetTexture[0], main.backBuffer);
  EXPECT_EQ(main.backBufferDesc.Width, 640u);
  EXPECT_EQ(G_D3D11_AddOutputWindow(window_, 1), 0) << "the same window again: the same record";
  EXPECT_EQ(E.outputCount, 1);
  EXPECT_EQ(G_D3D11_ResizeOutputBuffers(0, 0, 480), -1);

  // A cleared frame, read back within the level and presented.
  const FLOAT color[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  Call_ID3D11DeviceContext_ClearRenderTargetView(main.renderTargetView, color);
  const int32_t liveBefore = LiveTotal();
  BaseImage image = {};
  ID3D11Texture2D* staging = nullptr;
  const RECT rect = {10, 20, 110, 70};
  ASSERT_EQ(G_D3D11_ReadBackTexture(main.backBuffer, 0, 0, &rect, &image, &staging), 0);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 50);
  const uint8_t* pixel = static_cast<const uint8_t*>(image.pixels);
  EXPECT_NEAR(pixel[0], 51, 1);
  EXPECT_NEAR(pixel[1], 102, 1);
  EXPECT_NEAR(pixel[2], 153, 1);
  EXPECT_EQ(pixel[3], 255);
  Call_ID3D11DeviceContext_Unmap(staging, 0);
  Call_ID3D11Texture2D_Release(staging);
  const RECT outside = {600, 0, 700, 10};
  EXPECT_EQ(G_D3D11_ReadBackTexture(main.backBuffer, 0, 0, &outside, &image, &staging), -1);
  EXPECT_EQ(staging, nullptr);
  EXPECT_EQ(LiveTotal(), liveBefore) << "a refused read-back leaves nothing behind";
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), 0);
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), 0);

  // Hand-over forms give what the direct calls give (on the main thread they run at once).
  D3D11_BUFFER_DESC desc = {256, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ID3D11Buffer* buffer = nullptr;
  const int32_t buffers = g_D3DInterfaces.liveCounts[D3D11_OBJECT_BUFFER];
  EXPECT_EQ(Call_ID3D11Device_CreateBuffer_AnyThread(&desc, nullptr, &buffer, 1), S_OK);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_BUFFER], buffers + 1);
  desc.ByteWidth = 100;  // not a multiple of 16: refused, nothing counted
  ID3D11Buffer* refused = nullptr;
  EXPECT_NE(Call_ID3D11Device_CreateBuffer_AnyThread(&desc, nullptr, &refused, 1), S_OK);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_BUFFER], buffers + 1);
  Call_ID3D11Buffer_Release_AnyThread(buffer, 1);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_BUFFER], buffers);
  EXPECT_EQ(G_D3D11_FlushVertexBatch(0, 1), 0);

  // A sub back buffer that cannot be made leaves nothing, so a later call tries again.
  // (Counted from here: the present above may make shared state objects of its own.)
  const int32_t liveBeforeSubBuffer = LiveTotal();
  StoreMainScreenSize(40000, 480);
  EXPECT_EQ(G_D3D11_SetupSubBackBuffer(), -1);
  EXPECT_EQ(E.subBackBuffer, nullptr);
  EXPECT_EQ(LiveTotal(), liveBeforeSubBuffer);
  StoreMainScreenSize(640, 480);
  ASSERT_EQ(G_D3D11_SetupSubBackBuffer(), 0);
  EXPECT_EQ(C.renderTargetTexture[0], E.subBackBuffer) << "the back screen now draws into it";

  // The shader blit with no rectangles copies the whole source, then binds the cached
  // targets and viewport again.
  const FLOAT green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  Call_ID3D11DeviceContext_ClearRenderTargetView(E.subBackBufferRTV, green);
  ASSERT_EQ(G_D3D11_DrawTextureWithShader(E.subBackBuffer, E.subBackBufferSRV, nullptr, main.backBuffer,
                                          main.renderTargetView, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr),
            0);
  for (const RECT& corner : {RECT{0, 0, 1, 1}, RECT{639, 479, 640, 480}}) {
    ASSERT_EQ(G_D3D11_ReadBackTexture(main.backBuffer, 0, 0, &corner, &image, &staging), 0);
    const uint8_t* p = static_cast<const uint8_t*>(image.pixels);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 255);
    Call_ID3D11DeviceContext_Unmap(staging, 0);
    Call_ID3D11Texture2D_Release(staging);
  }
  ID3D11RenderTargetView* bound = nullptr;
  ID3D11DepthStencilView* boundDepth = nullptr;
  g_D3DInterfaces.context->OMGetRenderTargets(1, &bound, &boundDepth);
  EXPECT_EQ(bound, C.renderTargetView[0]);
  // The depth view goes with the targets only while the depth-stencil state uses it.
  EXPECT_EQ(boundDepth, C.boundDepthView);
  EXPECT_EQ(C.boundDepthView, C.depthStencil.desc.DepthEnable || C.depthStencil.desc.StencilEnable ? C.depthTargetView : nullptr);
  if (bound) bound->Release();  // the query's own references, not the library's
  if (boundDepth) boundDepth->Release();
  D3D11_VIEWPORT viewport = {};
  UINT viewports = 1;
  g_D3DInterfaces.context->RSGetViewports(&viewports, &viewport);
  EXPECT_EQ(viewport.Width, C.viewport.Width);
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), 0);

  // A client area of another size: the swap chain's buffers follow it at the next present.
  g_WindowState.clientRect = {0, 0, 800, 600};
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), 0);
  EXPECT_EQ(E.outputs[0].backBufferDesc.Width, 800u);
  EXPECT_EQ(E.outputs[0].backBufferDesc.Height, 600u);
  EXPECT_NE(E.outputs[0].renderTargetView, nullptr);

  // The standard 3D pack is unpacked once; a 3D draw makes its two shaders on demand. The
  // model pack's lit vertex shader of eight weights with tangents takes its input layout.
  EXPECT_EQ(G_D3D11_UnpackStandardShaderCode(), 1);
  EXPECT_EQ(G_D3D11_UnpackStandardShaderCode(), 1);
  EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
  const VERTEX3D triangle[3] = {};
  EXPECT_EQ(G_D3D11_DrawCommon(D3D11_VERTEX3D, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, triangle, 3, 1), 0);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_VERTEX_SHADER], 10);
  EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(1, 2), 0);
  EXPECT_EQ(g_D3DInterfaces.liveCounts[D3D11_OBJECT_VERTEX_SHADER], 11) << "the model layout's vertex shader";

  // A standard 3D shader that the device refuses (here an emptied code slot) is logged and
  // the 3D draw ends with -1; with its code back the same draw makes it. Lighting off and
  // fog mode 2 choose the third vertex shader of the unlit group; the flipped alpha-test
  // variant a pixel shader not made yet.
  D3D11ShaderCodeSlot* std3d = E.packs[D3D11_PACK_STANDARD3D].slots;
  const int32_t savedLighting = C.lightingEnable, savedFog = C.fogEnable, savedFogMode = C.fogMode;
  C.lightingEnable = 0;
  C.fogEnable = 1;
  C.fogMode = 2;
  const int unlitFog2 = D3D11_STD3D_VS_UNLIT + 2;
  ASSERT_EQ(E.standard3DVS[unlitFog2], nullptr);
  const D3D11ShaderCodeSlot vsCode = std3d[unlitFog2];
  std3d[unlitFog2] = D3D11ShaderCodeSlot{nullptr, 0};
  const std::u16string vsFailure = u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました";
  const size_t vsFailuresBefore = CountOf(LogFileText(), vsFailure);
  EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 0);
  EXPECT_EQ(G_D3D11_DrawCommon(D3D11_VERTEX3D, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, triangle, 3, 1), -1);
  EXPECT_EQ(CountOf(LogFileText(), vsFailure), vsFailuresBefore + 2);
  std3d[unlitFog2] = vsCode;
  ASSERT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
  EXPECT_NE(E.standard3DVS[unlitFog2], nullptr);
  EXPECT_EQ(C.vertexShader, E.standard3DVS[unlitFog2]);

  int boundPS = -1;
  for (int i = D3D11_STD3D_PS_UNLIT; i < D3D11_STD3D_PS_UNLIT + 14; i++) {
    if (E.standard3DPS[i] != nullptr && E.standard3DPS[i] == C.pixelShader) boundPS = i;
  }
  ASSERT_GE(boundPS, 0) << "an unlit pixel shader is bound";
  const int otherPS = D3D11_STD3D_PS_UNLIT + ((boundPS - D3D11_STD3D_PS_UNLIT) ^ 1);
  ASSERT_EQ(E.standard3DPS[otherPS], nullptr);
  const D3D11ShaderCodeSlot psCode = std3d[otherPS];
  std3d[otherPS] = D3D11ShaderCodeSlot{nullptr, 0};
  const int32_t savedVariant = C.alphaTestVariant;
  C.alphaTestVariant = (boundPS - D3D11_STD3D_PS_UNLIT) % 2 == 0 ? 1 : 0;
  const std::u16string psFailure = u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました";
  const size_t psFailuresBefore = CountOf(LogFileText(), psFailure);
  EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 0);
  EXPECT_EQ(CountOf(LogFileText(), psFailure), psFailuresBefore + 1);
  std3d[otherPS] = psCode;
  EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
  EXPECT_EQ(C.pixelShader, E.standard3DPS[otherPS]);
  C.alphaTestVariant = savedVariant;
  C.lightingEnable = savedLighting;
  C.fogEnable = savedFog;
  C.fogMode = savedFogMode;

  // The release: with no handles, every live count is back at 0.
  G_D3D11_PF_ReleaseAllObjects();
  EXPECT_EQ(HasD3D11Device(), 0);
  ExpectNothingLive();
  const std::u16string end = LogFileText();
  EXPECT_NE(end.rfind(u"Direct3D11 のオブジェクト合計数 : 0"), std::u16string::npos);
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), -1);
  EXPECT_EQ(G_D3D11_FlushVertexBatch(0, 0), -1);
}

TEST_F(ZkGraphicsD3D11Device, FullScreenStartThenWindow) {
  g_WindowState.windowMode = 0;
  StartDevice();
  EXPECT_EQ(E.fullscreenState, 1);
  EXPECT_NE(E.subBackBuffer, nullptr) << "full screen draws into the sub back buffer";
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), 0);
  const int32_t fullScreenLive = LiveTotal();

  // The program switches to a window: the whole device is released and made again.
  const size_t starts = CountOf(LogFileText(), u"使用する機能レベル:D3D_FEATURE_LEVEL_11_1");
  const size_t surveys = CountOf(LogFileText(), u"IDXGIAdapter を列挙");
  g_WindowState.windowMode = 1;
  g_WindowState.inStyleChange = 1;
  EXPECT_EQ(G_D3D11_PF_ChangeScreenMode(1, 640, 480, 32, 0), 0);
  g_WindowState.inStyleChange = 0;
  ASSERT_EQ(HasD3D11Device(), 1);
  ASSERT_EQ(G_D3D11_ResetDeviceStates(), 0);
  EXPECT_EQ(CountOf(LogFileText(), u"使用する機能レベル:D3D_FEATURE_LEVEL_11_1"), starts + 1);
  EXPECT_EQ(CountOf(LogFileText(), u"IDXGIAdapter を列挙"), surveys) << "the adapters are surveyed once";
  EXPECT_EQ(E.fullscreenState, 0);
  EXPECT_EQ(E.outputs[0].fullScreen, 0);
  EXPECT_EQ(E.outputs[0].backBufferDesc.Width, 640u);
  EXPECT_EQ(E.outputCount, 1);
  EXPECT_LE(LiveTotal(), fullScreenLive);
  EXPECT_EQ(G_D3D11_PF_PresentScreen(), 0);

  G_D3D11_PF_ReleaseAllObjects();
  ExpectNothingLive();
}

}  // namespace
