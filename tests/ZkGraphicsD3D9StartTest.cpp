// A whole library life cycle on Direct3D 9, run with Direct3D 11 switched off (the test runs
// with d3d11.dll disabled in Wine's DLL overrides): the back-end choice falls through to
// Direct3D 9 and the log says so, every base shader is made, boxes drawn through the public
// calls land exactly on their rectangles in the blend modes 0 to 3, frames present, and the
// end leaves no reference to the device or the Direct3D object.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkD3D9TestWindow.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsHw.h"
#include "ZkSystem.h"

namespace {

uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)); }

TEST(ZkGraphicsD3D9Start, LibraryRunsOnDirect3D9WithoutDirect3D11) {
  if (GetModuleHandleW(L"d3d11.dll") == nullptr && LoadLibraryW(L"d3d11.dll") != nullptr) {
    GTEST_SKIP() << "Direct3D 11 is not switched off for this run";
  }
  const std::u16string before = LogFileText();
  ChangeWindowMode(1);
  ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(g_GraphicsWinState.selector, kBackEndD3D9);
  EXPECT_EQ(g_GraphicsState.devicePresent, 1);
  const std::u16string all = LogFileText();
  const std::u16string log = all.size() >= before.size() ? all.substr(before.size()) : all;
  EXPECT_NE(log.find(u"IDirect3D9Ex オブジェクトを取得します.... 成功"), std::u16string::npos);
  EXPECT_NE(log.find(u"ハードウエア頂点演算を使用します"), std::u16string::npos);
  EXPECT_NE(log.find(u"プログラマブルシェーダーを使用します"), std::u16string::npos);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(g_SystemInfo.graphicsApiName)), u"DirectX 9");
  EXPECT_EQ(g_GraphicsState.shadersAvailable, 1);
  for (IDirect3DPixelShader9* s : g_D3D9DeviceInfo.blendPS) ASSERT_NE(s, nullptr);

  ASSERT_EQ(SelectDrawScreen(-2), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  draw_cases::PublicBoxesInTheBlendModes();
  ASSERT_EQ(DrawCircleShape(300, 300, 20, MakeScreenColorCode(0, 255, 0), 1, 1), 0);
  EXPECT_EQ(Pixel(300, 300), 0xFF00FF00u);
  EXPECT_EQ(Pixel(280, 300), 0xFF00FF00u);
  EXPECT_EQ(Pixel(279, 300), 0xFF000000u);
  for (int frame = 0; frame < 3; frame++) ASSERT_EQ(FlipScreen(), 0);

  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_EQ(HasD3D9Device(), 0);
  EXPECT_EQ(g_D3D9Interfaces.deviceReferencesLeft, 0u) << "objects of the device outlived it";
  EXPECT_EQ(g_D3D9Interfaces.objectReferencesLeft, 0u);
}

}  // namespace
