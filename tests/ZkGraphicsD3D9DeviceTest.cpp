// The Direct3D 9 back end on a real device (Wine over Xvfb here): the start in window mode
// with its log, every base shader made from the packed shader code, the device's base
// states, a cleared frame read back and presented, and the end, after which the device and
// the Direct3D object had no references left (nothing the back end made outlived them).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkD3D9TestWindow.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"

namespace {

D3D9DeviceInfo& Info = g_D3D9DeviceInfo;
D3D9DeviceStateCache& C = g_D3D9StateCache;
GraphicsState& G = g_GraphicsState;

class ZkGraphicsD3D9Device : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetLogFileName(ZK_W("ZkGraphicsD3D9DeviceTest.log"));
    window_ = OpenD3D9TestWindow(L"ZkGraphicsD3D9DeviceTest");
  }
  static void TearDownTestSuite() {
    if (window_) DestroyWindow(window_);
  }
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    UseAsD3D9MainWindow(window_);
  }
  void TearDown() override {
    G_D3D_PF_Terminate();
    g_GraphicsWinState.selector = kBackEndNone;
    G.devicePresent = 0;
  }
  static HWND window_;
};

HWND ZkGraphicsD3D9Device::window_ = nullptr;

TEST_F(ZkGraphicsD3D9Device, WindowModeLifecycle) {
  const std::u16string before = LogFileText();
  ASSERT_EQ(StartD3D9Device(), 0);
  EXPECT_EQ(HasD3D9Device(), 1);
  EXPECT_EQ(G.devicePresent, 1);
  const std::u16string all = LogFileText();
  ASSERT_GE(all.size(), before.size());
  const std::u16string log = all.substr(before.size());
  EXPECT_NE(log.find(u"IDirect3D9Ex オブジェクトを取得します.... 成功"), std::u16string::npos) << "the extended object";
  EXPECT_NE(log.find(u"IDirect3DDevice9Ex オブジェクトを取得します.... "), std::u16string::npos);
  EXPECT_NE(log.find(u"画面のフォーマットは D3DFMT_X8R8G8B8 です"), std::u16string::npos);
  EXPECT_NE(log.find(u"32bit カラーフォーマットは D3DFMT_X8R8G8B8 です"), std::u16string::npos);
  EXPECT_NE(log.find(u"プログラマブルシェーダーを使用します"), std::u16string::npos);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(g_SystemInfo.graphicsApiName)), u"DirectX 9");
  EXPECT_EQ(G.colorBits, 32);

  // Every base shader of the archive became a device shader.
  EXPECT_EQ(G.shadersAvailable, 1);
  EXPECT_NE(Info.base2DVertexShader, nullptr);
  for (IDirect3DPixelShader9* s : Info.untexturedPS) EXPECT_NE(s, nullptr);
  for (IDirect3DPixelShader9* s : Info.blendPS) EXPECT_NE(s, nullptr);
  EXPECT_NE(Info.maskPS, nullptr);
  for (int i = 0; i < 4; i++) {
    EXPECT_NE(Info.maskGraphPS[i], nullptr);
    EXPECT_NE(Info.maskGraphReversePS[i], nullptr);
  }
  for (IDirect3DVertexDeclaration9* d : Info.baseDeclarations) EXPECT_NE(d, nullptr);
  EXPECT_NE(Info.depthStencil, nullptr);
  EXPECT_EQ(Info.depthWidth, 1024u);
  EXPECT_EQ(Info.depthHeight, 512u);
  EXPECT_EQ(G_D3D_PF_GetShaderVersion() >= 200, true);

  // A cleared frame reads back and presents.
  G.clearColor[0] = 10;
  G.clearColor[1] = 20;
  G.clearColor[2] = 30;
  ASSERT_EQ(G_D3D_PF_ClearDrawTargets(nullptr), 0);
  EXPECT_EQ(uint32_t(G_D3D_PF_ReadScreenPixel(3, 4)), 0xFF0A141Eu);
  EXPECT_EQ(uint32_t(G_D3D_PF_ReadScreenPixel(639, 479)), 0xFF0A141Eu);
  EXPECT_EQ(G_D3D_PF_PresentScreen(), 0);

  // The end, as the graphics core ends (the pools first), leaves nothing behind.
  EXPECT_EQ(G_D3D_PF_ResetTextureCaches(), 0);
  EXPECT_EQ(G_D3D_PF_Terminate(), 0);
  EXPECT_EQ(HasD3D9Device(), 0);
  EXPECT_EQ(HasD3D9Object(), 0);
  EXPECT_EQ(g_D3D9Interfaces.deviceEx, nullptr) << "the extended device goes with the device";
  EXPECT_EQ(g_D3D9Interfaces.swapChain, nullptr);
  EXPECT_EQ(g_D3D9Interfaces.d3d9Module, nullptr);
  EXPECT_EQ(g_D3D9Interfaces.directDraw, nullptr);
  EXPECT_EQ(g_D3D9Interfaces.deviceReferencesLeft, 0u) << "objects of the device outlived it";
  EXPECT_EQ(g_D3D9Interfaces.objectReferencesLeft, 0u);
  EXPECT_EQ(Info.base2DVertexShader, nullptr);
  EXPECT_EQ(Info.depthStencil, nullptr);
}

}  // namespace
