// The public header's graphics and image sections, called as a program would call them:
// this file includes Morvane.h and no other header of the library (the PNG writer is the
// tests' own). Graphs are loaded from a file and from memory, drawn by every draw call onto
// the back screen, read back as pixels, and deleted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../ZkGraphicsTestPng.h"
#include "Morvane.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// An 8 x 4 picture: the left half red, the right half blue.
std::vector<uint8_t> HalvesPng() {
  return zktest::MakeTestPng(8, 4, [](int x, int) { return x < 4 ? kRed : kBlue; });
}

uint32_t Pixel(int x, int y) { return uint32_t(ReadScreenPixel(x, y)) & 0xFFFFFFu; }

class PublicHeaderGraphics : public ::testing::Test {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(SetDrawClipRect(0, 0, 640, 480), 0);
  }
};

}  // namespace

TEST_F(PublicHeaderGraphics, ScreensModesAndDrawState) {
  // Settings that are taken only before the start answer -1 now.
  EXPECT_EQ(SetVSyncWait(1), -1);
  EXPECT_EQ(GetVSyncWaitFlag(), 1);
  EXPECT_EQ(SetHardwareDrawingRequest(1), -1);
  EXPECT_EQ(IsHardwareDrawing(), 1);
  // A screen mode change restarts the graphics system, so it comes first here.
  EXPECT_EQ(SetScreenMode(640, 480, 32, 0), 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  int width = 0;
  int height = 0;
  int bits = 0;
  EXPECT_EQ(GetMainScreenSize(&width, &height), 0);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(GetScreenColorBits(), 32);
  EXPECT_EQ(GetScreenModeState(&width, &height, &bits), 0);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(IsFullScreenMode(), 0);
  const int modes = CountDisplayModes(0);
  ASSERT_GE(modes, 1);
  EXPECT_GT(GetDisplayModeEntry(0, 0).width, 0);
  EXPECT_EQ(GetDisplayModeEntry(modes, 0).width, -1);
  EXPECT_EQ(GetCurrentDrawScreen(), -2);
  EXPECT_EQ(BindRenderTargetSlot(0, -2, 0, 0), 0);

  EXPECT_EQ(SetBlendModeState(1, 300), 0);
  int mode = 0;
  int parameter = 0;
  EXPECT_EQ(GetBlendModeState(&mode, &parameter), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(parameter, 255) << "clamped";
  EXPECT_EQ(SetBlendModeState(0, 255), 0);
  EXPECT_EQ(SetDrawBrightRGB(255, 255, 255), 0);
  EXPECT_EQ(SetTextureFilterMode(0), 0);
  EXPECT_EQ(SetAlphaTestMode(-1, 0), 0);
  EXPECT_EQ(SelectBlendGraph(-1, 0, 0), 0);
  EXPECT_EQ(SelectBlendGraphWithKind(-1, 2), 0);
  EXPECT_EQ(EnableFog(0), 0);
  EXPECT_EQ(SetTransparentColor(1, 2, 3), 0);
  int red = 0;
  int green = 0;
  int blue = 0;
  EXPECT_EQ(GetTransparentColor(&red, &green, &blue), 0);
  EXPECT_EQ(red * 65536 + green * 256 + blue, 0x010203);
  EXPECT_EQ(SetTransparentColor(0, 0, 0), 0);
  EXPECT_EQ(SplitScreenColorCode(MakeScreenColorCode(10, 20, 30), &red, &green, &blue), 0);
  EXPECT_EQ(red * 65536 + green * 256 + blue, 0x0A141E);

  // Shapes, read back from the back screen.
  const unsigned int white = MakeScreenColorCode(255, 255, 255);
  EXPECT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  EXPECT_EQ(DrawRectangle(10, 10, 30, 30, MakeScreenColorCode(255, 0, 0), 1), 0);
  EXPECT_EQ(DrawCircleShape(100, 20, 8, white, 1, 1), 0);
  EXPECT_EQ(DrawTriangleShape(200, 10, 230, 10, 200, 40, MakeScreenColorCode(0, 0, 255), 1), 0);
  EXPECT_EQ(Pixel(20, 20), 0xFF0000u);
  EXPECT_EQ(Pixel(100, 20), 0xFFFFFFu);
  EXPECT_EQ(Pixel(205, 15), 0x0000FFu);
  EXPECT_EQ(Pixel(300, 300), 0u);
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(CopyBackScreenToFront(), 0);
}

TEST_F(PublicHeaderGraphics, GraphsLoadDrawAndGo) {
  const std::vector<uint8_t> png = HalvesPng();
  // From memory.
  const int graph = CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(CheckGraphHandle(graph), 1);
  int width = 0;
  int height = 0;
  EXPECT_EQ(GetGraphDimensions(graph, &width, &height), 0);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 4);
  EXPECT_EQ(GetGraphTextureDimensions(graph, &width, &height), 0);
  EXPECT_GE(width, 8);
  int parts[2] = {-1, -1};
  EXPECT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 2, 2, 1, 4, 4, parts), 0);

  // From a file, by every load call.
  const char* file = "ZkHeaderHalves.png";
  FILE* out = std::fopen(file, "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(png.data(), 1, png.size(), out);
  std::fclose(out);
  std::vector<int> loaded = {LoadGraphFile(file, 0), LoadGraphFileNarrow(file, 1, 0, 0),
                             LoadGraphFileWide(L"ZkHeaderHalves.png", 1, 1, 0)};
  for (int handle : loaded) EXPECT_GE(handle, 0);
  int divided[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  EXPECT_EQ(LoadDividedGraph(file, 2, 2, 1, 4, 4, divided[0], 0), 0);
  EXPECT_EQ(LoadDividedGraphNarrow(file, 2, 2, 1, 4, 4, divided[1], 1, 0), 0);
  EXPECT_EQ(LoadDividedGraphWide(L"ZkHeaderHalves.png", 2, 2, 1, 0, 4, 4.0f, 4, 4.0f, divided[2], 1, 0), 0);
  EXPECT_EQ(GetGraphDimensions(divided[2][1], &width, &height), 0);
  EXPECT_EQ(width, 4);
  std::remove(file);
  const int sub = MakeSubRectGraph(4, 0, 4, 4, graph);
  ASSERT_GE(sub, 0);

  // Every draw call at its own place, then the pixels: red left, blue right unless mirrored.
  EXPECT_EQ(DrawGraphAt(10, 10, graph, 1), 0);
  EXPECT_EQ(DrawGraphAtF(30.0f, 10.0f, graph, 1), 0);
  EXPECT_EQ(DrawGraphStretched(50, 10, 66, 18, graph, 1), 0);
  EXPECT_EQ(DrawGraphStretchedF(70.0f, 10.0f, 86.0f, 18.0f, graph, 1), 0);
  EXPECT_EQ(DrawGraphQuadF(90, 10, 98, 10, 98, 14, 90, 14, graph, 1), 0);
  EXPECT_EQ(DrawGraphFlipped(110, 10, graph, 1, 1, 0), 0);
  EXPECT_EQ(DrawGraphFlippedF(130.0f, 10.0f, graph, 1, 1, 1), 0);
  EXPECT_EQ(DrawSubRectAt(150, 10, 4, 0, 4, 4, graph, 1, 0, 0), 0);
  EXPECT_EQ(DrawSubRectAtF(170.0f, 10.0f, 0, 0, 4, 4, graph, 1, 0, 0), 0);
  EXPECT_EQ(DrawSubRectStretchedF(190.0f, 10.0f, 198.0f, 18.0f, 4, 0, 4, 4, graph, 1), 0);
  EXPECT_EQ(DrawGraphRotated(214, 12, 1.0, 3.14159265358979, graph, 1, 0, 0), 0);
  EXPECT_EQ(DrawGraphAt(230, 10, sub, 1), 0);
  EXPECT_EQ(DrawGraphAt(250, 10, divided[0][0], 1), 0);
  EXPECT_EQ(DrawGraphAt(260, 10, loaded[2], 1), 0);  // loaded mirrored
  const VERTEX2D quad[4] = {{270, 10, 0, 1, 0xFFFFFFFFu, 0, 0},
                            {278, 10, 0, 1, 0xFFFFFFFFu, 1, 0},
                            {270, 14, 0, 1, 0xFFFFFFFFu, 0, 1},
                            {278, 14, 0, 1, 0xFFFFFFFFu, 1, 1}};
  EXPECT_EQ(DrawVertexList2D(quad, 4, 5, graph, 1), 0);
  struct Expect {
    int x, y;
    uint32_t rgb;
  };
  const Expect expects[] = {
      {11, 11, 0xFF0000u},  {16, 11, 0x0000FFu},  // at
      {31, 11, 0xFF0000u},  {36, 11, 0x0000FFu},  // at, float
      {52, 12, 0xFF0000u},  {63, 16, 0x0000FFu},  // stretched to 16 x 8
      {72, 12, 0xFF0000u},  {83, 16, 0x0000FFu},  // stretched, float
      {91, 11, 0xFF0000u},  {96, 12, 0x0000FFu},  // four corners
      {111, 11, 0x0000FFu}, {116, 11, 0xFF0000u},  // mirrored
      {131, 11, 0x0000FFu}, {136, 11, 0xFF0000u},  // turned over
      {151, 11, 0x0000FFu}, {155, 11, 0u},         // the right half only
      {171, 11, 0xFF0000u}, {175, 11, 0u},         // the left half only
      {191, 11, 0x0000FFu}, {197, 17, 0x0000FFu},  // the right half stretched
      {211, 11, 0x0000FFu}, {216, 11, 0xFF0000u},  // rotated by half a turn
      {231, 11, 0x0000FFu}, {235, 11, 0u},         // the sub-rectangle Graph
      {251, 11, 0xFF0000u}, {255, 11, 0u},         // the first part of the divided load
      {261, 11, 0x0000FFu}, {266, 11, 0xFF0000u},  // loaded mirrored
      {271, 11, 0xFF0000u}, {276, 12, 0x0000FFu},  // vertex list
  };
  for (const Expect& e : expects) EXPECT_EQ(Pixel(e.x, e.y), e.rgb) << e.x << "," << e.y;

  // Graph contents: a filled rectangle, and the screen copied back into a Graph.
  EXPECT_EQ(FillGraphRect(graph, 0, 0, 4, 4, 0, 255, 0, 255), 0);
  EXPECT_EQ(FillGraphRect(graph, 6, 0, 4, 4, 0, 0, 0, 255), -1) << "past the right edge";
  EXPECT_EQ(DrawGraphAt(300, 10, graph, 0), 0);
  EXPECT_EQ(Pixel(301, 11), 0x00FF00u);
  EXPECT_EQ(Pixel(306, 11), 0x0000FFu);
  // The screen's copy of the Graph's left (red) half, copied into the sub-rectangle Graph.
  EXPECT_EQ(CopyScreenRectToGraph(10, 10, 18, 14, sub), -1) << "the rectangle is not the Graph's size";
  EXPECT_EQ(CopyScreenRectToGraph(10, 10, 14, 14, sub), 0);
  EXPECT_EQ(DrawGraphAt(320, 10, sub, 0), 0);
  EXPECT_EQ(Pixel(321, 11), 0xFF0000u);

  // Lost flags, the reset mark and the deletes.
  int lost = 7;
  EXPECT_EQ(AttachGraphLostFlag(graph, &lost), 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(MarkGraphDeleteOnReset(graph, 0), 0);
  EXPECT_EQ(ReleaseGraph(sub), 0);
  EXPECT_EQ(CheckGraphHandle(sub), 0);
  EXPECT_EQ(IsHandleLoading(graph), 0);
  EXPECT_EQ(WaitHandleLoading(graph), 0);
  EXPECT_EQ(DeleteHandle(graph), 0);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(DeleteHandle(graph), -1);
  for (int handle : loaded) EXPECT_EQ(DeleteHandle(handle), 0);
  for (auto& pair : divided) {
    for (int handle : pair) EXPECT_EQ(DeleteHandle(handle), 0);
  }
  for (int handle : parts) EXPECT_EQ(DeleteHandle(handle), 0);
}
