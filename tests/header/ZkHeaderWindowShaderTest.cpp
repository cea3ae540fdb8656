// The public header's window-extras and shader sections, called as a program would call them:
// this file includes Morvane.h and no other header of the library (the PNG writer is the
// tests' own, the window messages the system's). The menu, tool bar and dropped files are
// driven by the messages the system would send; the shaders are the test shaders compiled by
// the build, and what they draw is read back.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../ZkGraphicsTestPng.h"
#include "../ZkUserShaderCode.h"
#include "Morvane.h"

namespace {

// Drops the top byte, so the expected colours are written as plain RRGGBB whatever that byte
// holds: 0xFFFF0000 compares as 0xFF0000.
uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)) & 0xFFFFFFu; }

HWND Window() { return static_cast<HWND>(QueryMainWindow()); }

// Writes a picture of a single 0xAARRGGBB colour into the working directory and gives back its
// name, or an empty string when the file cannot be opened; callers check for that before they use
// the name.
std::string WritePng(const char* name, int width, int height, uint32_t colour) {
  const std::vector<uint8_t> png = zktest::MakeTestPng(width, height, [colour](int, int) { return colour; });
  FILE* out = std::fopen(name, "wb");
  if (out == nullptr) return std::string();
  std::fwrite(png.data(), 1, png.size(), out);
  std::fclose(out);
  return name;
}

// The menu callbacks take no user pointer, so what they receive is passed to the test through
// these globals. The name is copied into a string and so does not depend on the caller's buffer
// after the callback returns.
int g_chosen = 0;
std::string g_chosenName;
void OnMenu(int id) { g_chosen = id; }
void OnMenuName(const char* name, int) { g_chosenName = name; }
void OnSessionEnd(void*) {}

// Every field not set here is zero, because the whole structure is cleared first. x runs from -1
// at the left to 1 at the right, y from 1 at the top to -1 at the bottom.
ShaderVertex3D Clip(float x, float y, unsigned int colour) {
  ShaderVertex3D v;
  std::memset(&v, 0, sizeof(v));
  v.x = x;
  v.y = y;
  v.diffuse = colour;
  return v;
}

class PublicHeaderWindowShader : public ::testing::Test {
 protected:
  // The window mode is chosen before the start. InitLibrary also answers 0 when the library is
  // running already, so each test can call it. The clear matters to the tests that expect
  // untouched pixels to read 0.
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
};

}  // namespace

TEST_F(PublicHeaderWindowShader, MenuToolBarShapeAndDroppedFiles) {
  const WindowMenuItem menu[] = {{0, 0, "File"}, {1, 101, "Open"}, {1, 0, nullptr}, {1, 102, "Quit"}};
  ASSERT_EQ(SetWindowMenuItems(menu, 4), 0);
  EXPECT_NE(GetMenu(Window()), nullptr);
  EXPECT_EQ(ShowWindowMenu(1), 0);
  EXPECT_EQ(SetWindowMenuAlwaysShown(0), 0);
  EXPECT_EQ(EnableWindowMenuItem(102, 0), 0);
  EXPECT_EQ(IsWindowMenuItemEnabled(102), 0);
  EXPECT_EQ(CheckWindowMenuItem(101, 1), 0);
  EXPECT_EQ(IsWindowMenuItemChecked(101), 1);
  // An id that no item has answers -1, which keeps it apart from 0 for an item without a check
  // mark.
  EXPECT_EQ(IsWindowMenuItemChecked(999), -1);
  char name[16];
  // The result counts the characters without the terminator: "Open" gives 4.
  EXPECT_EQ(ReadWindowMenuItemName(101, name, sizeof name), 4);
  EXPECT_STREQ(name, "Open");
  EXPECT_EQ(SetWindowMenuCallback(OnMenu), 0);
  EXPECT_EQ(SetWindowMenuNameCallback(OnMenuName), 0);
  // SendMessageW returns only after the window procedure has handled the message, so the globals
  // can be checked at once without pumping messages. The low word of wParam carries the item id.
  SendMessageW(Window(), WM_COMMAND, 101, 0);
  EXPECT_EQ(g_chosen, 101);
  EXPECT_EQ(g_chosenName, "Open");
  // Asking takes the selection away: the first call answers 1, the second 0. The callbacks that
  // ran before did not use it up.
  EXPECT_EQ(TakeWindowMenuSelection(101), 1);
  EXPECT_EQ(TakeWindowMenuSelection(101), 0);
  SetWindowMenuCallback(nullptr);
  SetWindowMenuNameCallback(nullptr);
  ASSERT_EQ(SetWindowMenuItems(nullptr, 0), 0);
  EXPECT_EQ(GetMenu(Window()), nullptr);

  const std::string buttons = WritePng("ZkHeaderToolBar.png", 32, 16, 0xFF00FF00u);
  ASSERT_FALSE(buttons.empty());
  ASSERT_EQ(CreateToolBar(buttons.c_str(), 2, -1), 0);
  ASSERT_EQ(AddToolBarButton(0, 0, 7, 0), 0);
  ASSERT_EQ(AddToolBarButton(1, 0, 8, 1), 0);
  // No click was sent to the button, so there is none to take.
  EXPECT_EQ(TakeToolBarButtonClick(7), 0);
  EXPECT_EQ(SetToolBarButtonState(8, 1), 0);
  EXPECT_EQ(GetToolBarButtonState(8), 1);
  EXPECT_EQ(GetToolBarButtonState(99), -1);
  EXPECT_EQ(RemoveToolBarButtons(), 0);
  EXPECT_EQ(CreateToolBar(nullptr, 0, -1), 0);

  const std::string shape = WritePng("ZkHeaderShape.png", 64, 64, 0xFFFFFFFFu);
  EXPECT_EQ(ShapeWindowFromImage(shape.c_str()), 0);
  // A name that cannot be loaded is an error, while a null name is accepted.
  EXPECT_EQ(ShapeWindowFromImage("ZkHeaderNoSuchShape.png"), -1);
  EXPECT_EQ(ShapeWindowFromImage(nullptr), 0);
  EXPECT_EQ(SetWindowLayered(1), 0);
  EXPECT_EQ(SetWindowLayered(0), 0);

  ASSERT_EQ(SetDragFileAccept(1), 0);
  // The written \0 and the literal's own terminator make the two zeros that end a dropped file
  // list; sizeof counts both, so the copy below carries them along.
  const wchar_t dropped[] = L"C:\\a.png\0";
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + sizeof(dropped));
  DROPFILES* drop = static_cast<DROPFILES*>(GlobalLock(block));
  // pFiles is the distance in bytes from the start of the block to the names. It must agree with
  // the copy to drop + 1, the first byte after the structure.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(drop + 1, dropped, sizeof(dropped));
  GlobalUnlock(block);
  // The block is not freed here: under the WM_DROPFILES convention the receiver releases it with
  // DragFinish.
  SendMessageW(Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
  ASSERT_EQ(CountDroppedFiles(), 1);
  // A null buffer asks for the size needed, terminator included: 8 characters and 1 give 9. The
  // file stays in the list; the read into a real buffer removes it, so the read after that answers
  // -1.
  EXPECT_EQ(ReadDroppedFile(nullptr, 0), int(sizeof "C:\\a.png"));
  EXPECT_EQ(ReadDroppedFile(name, sizeof name), 0);
  EXPECT_STREQ(name, "C:\\a.png");
  EXPECT_EQ(ReadDroppedFile(name, sizeof name), -1);
  EXPECT_EQ(ClearDroppedFiles(), 0);
  EXPECT_EQ(SetDragFileAccept(0), 0);

  EXPECT_EQ(SetInactiveScreenImage(shape.c_str()), 0);
  EXPECT_EQ(SetInactiveScreenImage(nullptr), 0);
  EXPECT_EQ(SetEndSessionCallback(OnSessionEnd, nullptr, "saving"), 0);
  EXPECT_EQ(SetEndSessionCallback(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SetUserWindow(nullptr), -1) << "taken before the start only";
}

TEST_F(PublicHeaderWindowShader, ShadersBuffersAndShadowMapsDraw) {
  // Geometry shaders and constant buffers need shader model 4.
  ASSERT_GE(GetShaderModelVersion(), 400);
  const std::vector<uint8_t> vsCode = ShaderCode("VsClip");
  const std::vector<uint8_t> psCode = ShaderCode("PsVertexColor");
  const std::vector<uint8_t> tintCode = ShaderCode("PsTint");
  ASSERT_FALSE(vsCode.empty());
  ASSERT_FALSE(psCode.empty());
  ASSERT_FALSE(tintCode.empty());
  const int vs = CreateVertexShaderFromMemory(vsCode.data(), int(vsCode.size()));
  const int ps = CreatePixelShaderFromMemory(psCode.data(), int(psCode.size()));
  const int tint = CreatePixelShaderFromMemory(tintCode.data(), int(tintCode.size()));
  ASSERT_GE(vs, 0);
  ASSERT_GE(ps, 0);
  ASSERT_GE(tint, 0);
  // Pixel-shader code is no geometry shader; garbage is no shader.
  EXPECT_EQ(CreateGeometryShaderFromMemory(psCode.data(), int(psCode.size())), -1);
  const uint8_t garbage[16] = {1, 2, 3};
  EXPECT_EQ(CreatePixelShaderFromMemory(garbage, sizeof garbage), -1);
  // The handle is a live shader but of the wrong kind, so it is refused; 0 is accepted and selects
  // none.
  EXPECT_EQ(SelectGeometryShader(ps), -1);
  EXPECT_EQ(SelectGeometryShader(0), 0);

  // Immediate 3D vertices in clip space: a red triangle over the upper-left quarter.
  ASSERT_EQ(SelectVertexShader(vs), 0);
  ASSERT_EQ(SelectPixelShader(ps), 0);
  // On a 640 x 480 screen these corners fall on (0, 0), (320, 0) and (0, 240). Pixel (10, 10) lies
  // inside, and (630, 470) must stay black for the buffer draw to prove itself there.
  const ShaderVertex3D corner[3] = {Clip(-1, 1, 0xFFFF0000u), Clip(0, 1, 0xFFFF0000u), Clip(-1, 0, 0xFFFF0000u)};
  ASSERT_EQ(DrawWithShaders3D(corner, 3, 4), 0);
  EXPECT_EQ(Pixel(10, 10), 0xFF0000u);
  EXPECT_EQ(Pixel(630, 470), 0u);

  // Buffers: a green quad over the lower-right quarter.
  const int vertices = CreateVertexBufferHandle(4, 0);
  const int indices = CreateIndexBufferHandle(6, 0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  const ShaderVertex3D quad[4] = {Clip(0, 0, 0xFF00FF00u), Clip(1, 0, 0xFF00FF00u), Clip(0, -1, 0xFF00FF00u),
                                  Clip(1, -1, 0xFF00FF00u)};
  // Two triangles share the edge between vertices 1 and 2, and both turn the same way, so culling
  // would treat them alike.
  const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(WriteVertexBufferData(0, quad, 4, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(0, order, 6, indices), 0);
  // Starting at 4, six indices would end at 10 in a buffer of 6, so the write is refused.
  EXPECT_EQ(WriteIndexBufferData(4, order, 6, indices), -1);
  ASSERT_EQ(DrawBuffersWithShaders(vertices, indices, 4, 0, 6), 0);
  EXPECT_EQ(Pixel(630, 470), 0x00FF00u);

  // A constant buffer in slot 4 gives the tint's colour; the library's 2D vertex stage
  // feeds the pixel shader.
  const int constants = CreateShaderConstantBuffer(16);
  ASSERT_GE(constants, 0);
  const float blue[4] = {0, 0, 1, 1};
  ASSERT_EQ(WriteShaderConstantBuffer(constants, 0, blue, sizeof blue), 0);
  // 16 bytes from offset 8 would end at 24, past the buffer's 16.
  EXPECT_EQ(WriteShaderConstantBuffer(constants, 8, blue, sizeof blue), -1);
  ASSERT_EQ(BindShaderConstantBuffer(constants, 1, 4), 0);
  ASSERT_EQ(SelectVertexShader(0), 0);
  ASSERT_EQ(SelectPixelShader(tint), 0);
  // These positions are screen pixels, not clip space. The vertices are white, so the blue read
  // back at (310, 110) can only come from the constant buffer.
  const ShaderVertex2D screen[3] = {{300, 100, 0, 1, 0xFFFFFFFFu, 0, 0},
                                    {400, 100, 0, 1, 0xFFFFFFFFu, 0, 0},
                                    {300, 200, 0, 1, 0xFFFFFFFFu, 0, 0}};
  ASSERT_EQ(DrawWithShaders2D(screen, 3, 4), 0);
  EXPECT_EQ(Pixel(310, 110), 0x0000FFu);
  // Empties the slot before the buffer is deleted further down.
  ASSERT_EQ(BindShaderConstantBuffer(-1, 1, 4), 0);
  EXPECT_EQ(BindShaderTexture(0, -1), 0);

  // A shadow map is made, framed, drawn into and used.
  const int map = CreateShadowMap(256, 256);
  ASSERT_GE(map, 0);
  EXPECT_EQ(SetShadowMapLightDirection(map, 0, -1, 1), 0);
  // A zero vector has no direction, so it is refused.
  EXPECT_EQ(SetShadowMapLightDirection(map, 0, 0, 0), -1);
  EXPECT_EQ(SetShadowMapArea(map, -10, -10, -10, 10, 10, 10), 0);
  ASSERT_EQ(BeginShadowMapPass(map), 0);
  EXPECT_EQ(EndShadowMapPass(), 0);
  // The pass draws into the map, so its end has to bring back the screen that was selected before.
  EXPECT_EQ(GetCurrentDrawScreen(), -2);
  EXPECT_EQ(UseShadowMapSlot(0, map), 0);
  // The slot lets go of the map before the map is deleted.
  EXPECT_EQ(UseShadowMapSlot(0, -1), 0);

  ASSERT_EQ(SelectPixelShader(0), 0);
  EXPECT_EQ(DrawWithShaders2D(screen, 3, 4), -1) << "no pixel shader";
  EXPECT_EQ(DeleteShadowMap(map), 0);
  EXPECT_EQ(DeleteShaderConstantBuffer(constants), 0);
  EXPECT_EQ(DeleteVertexBuffer(vertices), 0);
  EXPECT_EQ(DeleteIndexBuffer(indices), 0);
  for (int shader : {vs, ps, tint}) EXPECT_EQ(DeleteShader(shader), 0);
  // A second delete of the same handle is refused, which shows that the first one ended it.
  EXPECT_EQ(DeleteShader(vs), -1);
}
