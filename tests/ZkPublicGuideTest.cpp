// What Morvane.h tells a program, checked through the calls a program makes and nothing else
// of the library (and the tests' own PNG writer): the start-up defaults and the refusal of a
// second window of the same class; the draw calls and draw-state setters before the start;
// the colour bits a start takes; every blend mode on one pixel, against the blend formulas; a
// Graph with alpha (fully transparent pixels included) in every blend mode with trans 0 and
// 1, unscaled and stretched, against the lines of each device; the mirror flags of every
// value; parts of a sprite sheet stretched with bilinear sampling; the direction and centre
// of a quarter turn; the cut of a sub-rectangle past its Graph; the sound volume in decibels,
// measured in what the file sound device received; the buffer counts of the sound loaders;
// and a file read through an archive that the project's packer made of its folder.
// One program, run once per device (tests/ZkHeaderTests.cmake): Direct3D 11 with the file
// sound device (MORVANE_TEST_DEVICE=d3d11), Direct3D 9 with Direct3D 11 switched off in Wine
// (d3d9) and software drawing (software, which declines the device); the two later runs
// start and draw only.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmreg.h>
#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Morvane.h"
#include "ZkGraphicsTestPng.h"

namespace {

const char* ExpectedDevice() {
  const char* device = std::getenv("MORVANE_TEST_DEVICE");
  return device ? device : "";
}
bool SoftwareRun() { return std::strcmp(ExpectedDevice(), "software") == 0; }

// A Unix path as Wine's Z: drive sees it.
std::wstring WinePath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* c = unixPath; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
  return path;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct Rgb {
  int r, g, b;
};

// A 24-bit BMP file image (rows bottom-up, each padded to 4 bytes) of colour(x, y).
template <class Colour>
std::vector<uint8_t> Bmp24(int width, int height, Colour colour) {
  const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
  const uint32_t pixels = stride * uint32_t(height);
  std::vector<uint8_t> f = {'B', 'M'};
  Put32(f, 54 + pixels);
  Put32(f, 0);
  Put32(f, 54);
  Put32(f, 40);
  Put32(f, uint32_t(width));
  Put32(f, uint32_t(height));
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, 0);
  Put32(f, pixels);
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      f.push_back(uint8_t(c.b));
      f.push_back(uint8_t(c.g));
      f.push_back(uint8_t(c.r));
    }
    for (uint32_t pad = uint32_t(width) * 3; pad < stride; ++pad) f.push_back(0);
  }
  return f;
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::string ReadBytes(const std::wstring& path) {
  std::string out;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return out;
}

// A pixel of the draw screen: ReadScreenPixel gives a colour code of the screen (the raw
// pixel of the software screen), which SplitScreenColorCode takes apart.
Rgb Pixel(int x, int y) {
  Rgb c = {-1, -1, -1};
  SplitScreenColorCode(unsigned(ReadScreenPixel(x, y)), &c.r, &c.g, &c.b);
  return c;
}

::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << "), expected (" << want.r
                                       << ", " << want.g << ", " << want.b << ")";
}

// --- Start-up ----------------------------------------------------------------------------------

// First in the program: nothing has been set yet.
TEST(PublicGuideStart, FullScreenByDefaultAndOneWindowPerClassName) {
  EXPECT_EQ(QueryWindowModeFlag(), 0) << "full screen is the default";

  // Another program's window of the class this program will use.
  const wchar_t* kClass = L"MorvaneGuideTwinClass";
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND twin = CreateWindowW(kClass, L"twin", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(twin, nullptr);

  ASSERT_EQ(SetMainWindowClassNameW(kClass), 0);
  ChangeWindowMode(1);
  EXPECT_EQ(InitLibrary(), -1) << "a window of the class exists";
  EXPECT_EQ(GetLastErrorCode(), 0x1010002);

  DestroyWindow(twin);
  UnregisterClassW(kClass, wc.hInstance);
  ASSERT_EQ(InitLibrary(), 0) << "the class is free again";
  EXPECT_EQ(QueryWindowModeFlag(), 1);
  EXPECT_EQ(SetMainWindowClassNameW(L"TooLate"), -1) << "the class name is taken before start-up only";
  EXPECT_EQ(EndLibrary(), 0);
}

// Before InitLibrary there is nothing to draw on and no draw state: the draw calls and the
// setters of what the start sets to its defaults answer -1, and the start's defaults hold.
TEST(PublicGuideDefaults, DrawingAndDrawStateBeforeTheStart) {
  ChangeWindowMode(1);
  SetRunInBackground(1);
  if (SoftwareRun()) {
    ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
  }
  const unsigned int white = 0xFFFFFFFFu;
  const VERTEX2D triangle[3] = {{0, 0, 0, 1, white, 0, 0}, {10, 0, 0, 1, white, 0, 0}, {0, 10, 0, 1, white, 0, 0}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before InitLibrary" : "after EndLibrary");
    EXPECT_EQ(DrawRectangle(0, 0, 10, 10, white, 1), -1);
    EXPECT_EQ(DrawRectangle(0, 0, 10, 10, white, 0), -1);
    EXPECT_EQ(DrawCircleShape(5, 5, 3, white, 1, 1), -1);
    EXPECT_EQ(DrawTriangleShape(0, 0, 10, 0, 0, 10, white, 1), -1);
    EXPECT_EQ(DrawVertexList2D(triangle, 3, 4, -5, 0), -1);
    EXPECT_EQ(DrawGraphAt(0, 0, 0, 1), -1);
    EXPECT_EQ(SetBlendModeState(1, 128), -1);
    EXPECT_EQ(SetDrawBrightRGB(10, 20, 30), -1);
    EXPECT_EQ(SetTextureFilterMode(1), -1);
    EXPECT_EQ(SetAlphaTestMode(5, 100), -1);
    EXPECT_EQ(EnableFog(1), -1);

    ASSERT_EQ(InitLibrary(), 0);
    int mode = -1, parameter = -1;
    ASSERT_EQ(GetBlendModeState(&mode, &parameter), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(parameter, 0);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    // The bright colour is white and the filter nearest: a red box reads red, whole.
    EXPECT_EQ(DrawRectangle(10, 10, 20, 20, MakeScreenColorCode(255, 0, 0), 1), 0);
    EXPECT_TRUE(Near(Pixel(10, 10), {255, 0, 0}, 0));
    EXPECT_TRUE(Near(Pixel(19, 19), {255, 0, 0}, 0));
    EXPECT_EQ(SetBlendModeState(1, 128), 0);
    ASSERT_EQ(GetBlendModeState(&mode, &parameter), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(parameter, 128);
    if (round == 0) {
      // A screen-mode change restarts the graphics system with the defaults again.
      ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
      ASSERT_EQ(GetBlendModeState(&mode, &parameter), 0);
      EXPECT_EQ(mode, 0);
      EXPECT_EQ(parameter, 0);
    }
    EXPECT_EQ(EndLibrary(), 0);
  }
  if (SoftwareRun()) SetHardwareDrawingRequest(1);
}

// A start whose colour bits SetScreenMode left at 0 requests 16 bits, as a start without any
// settings does (SetScreenMode stores 16 for 0; each start of this program is given that
// request again, since a start may change the bits in force). What each device then takes,
// in window mode and in full screen, is what Morvane.h says at GetScreenColorBits; a Graph
// without alpha keeps 5-6-5 of its colour at 16 bits and the whole of it at 32.
TEST(PublicGuideDefaults, ColourBitsOfAStartWithSixteenRequested) {
  const std::string device = ExpectedDevice();
  int desktopBits = 0;
  ASSERT_EQ(QueryDisplayInfo(nullptr, nullptr, &desktopBits, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
            0);
  bool sixteenBitMode = false;
  for (int i = 0, n = CountDisplayModes(0); i < n; ++i) {
    const DisplayModeInfo m = GetDisplayModeEntry(i, 0);
    if (m.width == 640 && m.height == 480 && m.colorBits == 16) sixteenBitMode = true;
  }
  const Rgb colour = {201, 51, 27};
  const std::vector<uint8_t> bmp = Bmp24(4, 4, [&](int, int) { return colour; });
  for (int windowMode : {1, 0}) {
    SCOPED_TRACE(windowMode ? "window mode" : "full screen");
    ChangeWindowMode(windowMode);
    SetRunInBackground(1);
    ASSERT_EQ(SetScreenMode(640, 480, 0, 0), 0);
    if (SoftwareRun()) {
      ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    }
    ASSERT_EQ(InitLibrary(), 0);
    int want = 16;
    if (device == "d3d9" && windowMode == 1 && (desktopBits == 16 || desktopBits == 32)) want = desktopBits;
    if (device != "software" && windowMode == 0 && !sixteenBitMode) want = 32;
    EXPECT_EQ(GetScreenColorBits(), want) << "desktop " << desktopBits << " bits";
    int width = 0, height = 0, bits = 0;
    ASSERT_EQ(GetScreenModeState(&width, &height, &bits), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(bits, want);

    const int graph = CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(DrawGraphAt(30, 10, graph, 0), 0);
    const Rgb got = Pixel(31, 11);
    if (GetScreenColorBits() == 32) {
      EXPECT_TRUE(Near(got, colour, 0));
    } else {
      EXPECT_TRUE(got.r >> 3 == colour.r >> 3 && got.g >> 2 == colour.g >> 2 && got.b >> 3 == colour.b >> 3)
          << "(" << got.r << ", " << got.g << ", " << got.b << ") is not 5-6-5 of the colour";
    }
    EXPECT_EQ(DeleteHandle(graph), 0);
    EXPECT_EQ(EndLibrary(), 0);
    if (SoftwareRun()) SetHardwareDrawingRequest(1);
  }
  ChangeWindowMode(1);
}

// --- Drawing -----------------------------------------------------------------------------------

class PublicGuideDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    SetRunInBackground(1);
    if (SoftwareRun()) {
      ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    }
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    started_ = true;
    const std::string device = ExpectedDevice();
    const int model = GetShaderModelVersion();
    if (device == "software") {
      ASSERT_EQ(IsHardwareDrawing(), 0);
    } else if (device == "d3d11") {
      ASSERT_EQ(IsHardwareDrawing(), 1);
      ASSERT_GE(model, 400) << "not drawing on Direct3D 11";
    } else if (device == "d3d9") {
      ASSERT_EQ(IsHardwareDrawing(), 1);
      ASSERT_TRUE(model == 300 || model == 200) << "not drawing on Direct3D 9 (shader model " << model << ")";
    }
    ASSERT_EQ(GetScreenColorBits(), 32);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
  void TearDown() override {
    if (started_) EndLibrary();
    if (SoftwareRun()) SetHardwareDrawingRequest(1);
  }
  bool started_ = false;
};

// The blend formulas of the modes, per channel: d the screen, c the colour drawn, a = p / 255.
// Software drawing draws only the modes 0-4, 10 and 11 and leaves the screen alone in the
// others; no device draws in a mode outside 0..27.
int Blend(int mode, bool device, int d, int c, int p) {
  const double a = p / 255.0;
  const double c4 = std::fmin(4.0 * c, 255.0);
  double v = d;
  const bool everywhere = mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11;
  if (!device && !everywhere) return d;
  if (mode < 0 || mode > 27) return d;
  switch (mode) {
    case 0: case 6: case 7: case 14: v = c; break;
    case 1: v = d + (c - d) * a; break;
    case 2: case 5: case 18: v = d + c * a; break;
    case 3: case 16: case 19: v = d - c * a; break;
    case 4: v = d * c / 255.0; break;
    case 8: v = d; break;
    case 9: v = c * (255.0 - d) / 255.0; break;
    case 10: v = d + ((255 - c) - d) * a; break;
    case 11: v = d + (d * c / 255.0 - d) * a; break;
    case 12: v = d + (c4 - d) * a; break;
    case 13: case 22: v = d + c4 * a; break;
    case 15: case 24: v = c + d * (1 - a); break;
    case 17: v = c * a + d * (1 - a); break;
    case 20: v = (255 - c) * a + d * (1 - a); break;
    case 21: v = c4 * a + d * (1 - a); break;
    case 23: v = 0; break;
    case 25: v = d + c; break;
    case 26: v = d * c / 255.0 + d * (1 - a); break;
    case 27: v = d * (255.0 - c) / 255.0; break;
  }
  return int(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

TEST_F(PublicGuideDraw, EveryBlendModeOnOnePixel) {
  const Rgb screen = {200, 100, 40};
  const Rgb colour = {60, 180, 220};
  const int p = 160;
  const bool device = IsHardwareDrawing() == 1;
  std::vector<int> modes;
  for (int mode = -1; mode <= 28; ++mode) modes.push_back(mode);
  modes.push_back(1000);
  for (size_t i = 0; i < modes.size(); ++i) {
    const int x = 10 + int(i % 20) * 30, y = 10 + int(i / 20) * 30;
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    ASSERT_EQ(DrawRectangle(x, y, x + 20, y + 20, MakeScreenColorCode(screen.r, screen.g, screen.b), 1), 0);
    ASSERT_EQ(SetBlendModeState(modes[i], p), 0);
    ASSERT_EQ(DrawRectangle(x + 5, y + 5, x + 15, y + 15, MakeScreenColorCode(colour.r, colour.g, colour.b), 1), 0);
  }
  ASSERT_EQ(SetBlendModeState(0, 255), 0);
  for (size_t i = 0; i < modes.size(); ++i) {
    const int mode = modes[i];
    const int x = 10 + int(i % 20) * 30, y = 10 + int(i / 20) * 30;
    const Rgb want = {Blend(mode, device, screen.r, colour.r, p), Blend(mode, device, screen.g, colour.g, p),
                      Blend(mode, device, screen.b, colour.b, p)};
    EXPECT_TRUE(Near(Pixel(x + 10, y + 10), want, 2)) << "blend mode " << mode;
    EXPECT_TRUE(Near(Pixel(x + 2, y + 2), screen, 0)) << "around blend mode " << mode;
  }
}

TEST_F(PublicGuideDraw, BlendParameterIsClamped) {
  int mode = -1, parameter = -1;
  ASSERT_EQ(SetBlendModeState(1, 300), 0);
  ASSERT_EQ(GetBlendModeState(&mode, &parameter), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(parameter, 255);
  ASSERT_EQ(SetBlendModeState(2, -5), 0);
  ASSERT_EQ(GetBlendModeState(&mode, &parameter), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(parameter, 0);
}

// A pixel read, then a change of the screen there, then a read again: the second read shows
// the change (and pixels beside it that the change missed keep their colour), whatever the
// reads before it were answered from. Each row changes the pixel through another road of
// drawing: shapes, Graph draws and a whole clear. Then a new screen size.
TEST_F(PublicGuideDraw, AReadAfterAChangeSeesIt) {
  const Rgb backdrop = {200, 100, 40}, drawn = {30, 220, 90}, black = {0, 0, 0};
  const unsigned drawnCode = MakeScreenColorCode(drawn.r, drawn.g, drawn.b);
  const std::vector<uint8_t> solid = Bmp24(4, 4, [&](int, int) { return drawn; });
  const int graph = CreateGraphFromMemoryImage(solid.data(), int(solid.size()), nullptr, 0, 1, 1, 1, 4, 4, nullptr);
  ASSERT_GE(graph, 0);
  // Each change covers at most (x - 4 .. x + 4, y - 4 .. y + 4) of its probe (x, y), except
  // the clear, which takes the whole screen.
  struct Change {
    const char* name;
    std::function<int(int x, int y)> apply;
    Rgb want, beside;
  };
  const Change changes[] = {
      {"DrawRectangle", [&](int x, int y) { return DrawRectangle(x - 2, y - 2, x + 3, y + 3, drawnCode, 1); }, drawn,
       backdrop},
      {"DrawCircleShape", [&](int x, int y) { return DrawCircleShape(x, y, 3, drawnCode, 1, 1); }, drawn, backdrop},
      {"DrawTriangleShape",
       [&](int x, int y) { return DrawTriangleShape(x - 4, y - 4, x + 4, y - 4, x, y + 4, drawnCode, 1); }, drawn,
       backdrop},
      {"DrawGraphAt", [&](int x, int y) { return DrawGraphAt(x - 2, y - 2, graph, 0); }, drawn, backdrop},
      {"DrawGraphStretched", [&](int x, int y) { return DrawGraphStretched(x - 3, y - 3, x + 4, y + 4, graph, 0); },
       drawn, backdrop},
      {"DrawGraphRotated", [&](int x, int y) { return DrawGraphRotated(x, y, 1.0, 0.5, graph, 0, 0, 0); }, drawn,
       backdrop},
      {"DrawSubRectAt", [&](int x, int y) { return DrawSubRectAt(x - 1, y - 1, 1, 1, 2, 2, graph, 0, 0, 0); }, drawn,
       backdrop},
      {"ClearCurrentDrawScreen", [&](int, int) { return ClearCurrentDrawScreen(nullptr); }, black, black},
  };
  const int rows = int(sizeof changes / sizeof changes[0]);
  auto probe = [](int row) { return std::make_pair(40 + row * 40, 60); };
  for (int row = 0; row < rows; ++row) {
    const Change& change = changes[row];
    SCOPED_TRACE(change.name);
    const auto [x, y] = probe(row);
    ASSERT_EQ(DrawRectangle(x - 10, y - 10, x + 10, y + 10, MakeScreenColorCode(backdrop.r, backdrop.g, backdrop.b), 1),
              0);
    EXPECT_TRUE(Near(Pixel(x, y), backdrop, 0)) << "before the change";
    EXPECT_TRUE(Near(Pixel(x + 7, y + 7), backdrop, 0)) << "before the change";
    ASSERT_EQ(change.apply(x, y), 0);
    EXPECT_TRUE(Near(Pixel(x, y), change.want, 0)) << "after the change";
    EXPECT_TRUE(Near(Pixel(x + 7, y + 7), change.beside, 0)) << "beside the change";
    EXPECT_TRUE(Near(Pixel(x - 7, y - 7), change.beside, 0)) << "beside the change";
  }
  EXPECT_EQ(DeleteHandle(graph), 0);

  // A new screen size, read before anything is drawn on it: the reads reach its new width
  // and height, and no further.
  EXPECT_TRUE(Near(Pixel(300, 200), black, 0));
  EXPECT_EQ(ReadScreenPixel(700, 500), -1) << "outside the 640 x 480 screen";
  ASSERT_EQ(SetScreenMode(800, 600, 32, 0), 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  EXPECT_NE(ReadScreenPixel(700, 500), -1) << "inside the 800 x 600 screen";
  EXPECT_NE(ReadScreenPixel(799, 599), -1) << "the 800 x 600 screen's last pixel";
  EXPECT_EQ(ReadScreenPixel(800, 599), -1);
  EXPECT_EQ(ReadScreenPixel(799, 600), -1);
  ASSERT_EQ(DrawRectangle(690, 490, 710, 510, drawnCode, 1), 0);
  EXPECT_TRUE(Near(Pixel(700, 500), drawn, 0)) << "drawn on the 800 x 600 screen";
}

// An 8 x 8 Graph whose top half is red and bottom half green.
int RedOverGreen() {
  const std::vector<uint8_t> bmp = Bmp24(8, 8, [](int, int y) { return y < 4 ? Rgb{255, 0, 0} : Rgb{0, 255, 0}; });
  return CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 8, 8, nullptr);
}

TEST_F(PublicGuideDraw, PositiveAnglesTurnClockwiseAboutTheCentre) {
  const int graph = RedOverGreen();
  ASSERT_GE(graph, 0);
  const Rgb red = {255, 0, 0}, green = {0, 255, 0}, black = {0, 0, 0};
  const double kPi = 3.14159265358979323846;
  // Where the red half (the Graph's top) lies after the turn, as a step from the centre.
  struct Turn {
    double angle;
    int dx, dy;
  };
  const Turn turns[] = {{0, 0, -1}, {kPi / 2, 1, 0}, {-kPi / 2, -1, 0}, {kPi, 0, 1}};
  for (size_t i = 0; i < sizeof turns / sizeof turns[0]; ++i) {
    const Turn& t = turns[i];
    const int cx = 80 + int(i) * 120, cy = 240;
    // Scale 4: the turned Graph covers cx - 16 .. cx + 16 and cy - 16 .. cy + 16.
    ASSERT_EQ(DrawGraphRotated(cx, cy, 4.0, t.angle, graph, 0, 0, 0), 0);
    SCOPED_TRACE(testing::Message() << "angle " << t.angle);
    EXPECT_TRUE(Near(Pixel(cx + 8 * t.dx, cy + 8 * t.dy), red, 8));
    EXPECT_TRUE(Near(Pixel(cx - 8 * t.dx, cy - 8 * t.dy), green, 8));
    EXPECT_TRUE(Near(Pixel(cx + 14 * t.dx, cy + 14 * t.dy), red, 8));
    EXPECT_TRUE(Near(Pixel(cx - 14 * t.dx, cy - 14 * t.dy), green, 8));
    EXPECT_TRUE(Near(Pixel(cx + 20 * t.dx, cy + 20 * t.dy), black, 0)) << "past the turned Graph's edge";
    EXPECT_TRUE(Near(Pixel(cx - 20 * t.dx, cy - 20 * t.dy), black, 0)) << "past the turned Graph's edge";
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

TEST_F(PublicGuideDraw, SubRectanglePastTheGraphIsCut) {
  const int graph = RedOverGreen();
  ASSERT_GE(graph, 0);
  // Rows 2 .. 7 of the Graph: two red rows, then four green ones.
  const int sub = MakeSubRectGraph(0, 2, 100, 100, graph);
  ASSERT_GE(sub, 0);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphDimensions(sub, &width, &height), 0);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 6);
  ASSERT_EQ(DrawGraphAt(400, 100, sub, 0), 0);
  EXPECT_TRUE(Near(Pixel(403, 101), {255, 0, 0}, 8));
  EXPECT_TRUE(Near(Pixel(403, 102), {0, 255, 0}, 8));
  EXPECT_TRUE(Near(Pixel(403, 105), {0, 255, 0}, 8));
  EXPECT_TRUE(Near(Pixel(403, 106), {0, 0, 0}, 0)) << "drawn past the cut height";
  EXPECT_TRUE(Near(Pixel(408, 103), {0, 0, 0}, 0)) << "drawn past the cut width";
  // Rectangles that start outside the Graph, or are empty, make no Graph.
  EXPECT_EQ(MakeSubRectGraph(8, 0, 1, 1, graph), -1);
  EXPECT_EQ(MakeSubRectGraph(0, 8, 1, 1, graph), -1);
  EXPECT_EQ(MakeSubRectGraph(-1, 0, 2, 2, graph), -1);
  EXPECT_EQ(MakeSubRectGraph(0, 0, 0, 4, graph), -1);
  EXPECT_EQ(DeleteHandle(sub), 0);
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// --- A Graph's own alpha in every blend mode -----------------------------------------------------

// A 12 x 4 Graph with an alpha channel, three 4 x 4 blocks: a colour at alpha 160, a green
// that is fully transparent and a colour at full alpha.
struct AlphaBlock {
  Rgb colour;
  int alpha;
};
const AlphaBlock kAlphaBlocks[3] = {{{200, 50, 25}, 160}, {{0, 255, 0}, 0}, {{60, 180, 220}, 255}};

int AlphaGraph() {
  const std::vector<uint8_t> png = zktest::MakeTestPng(12, 4, [](int x, int) {
    const AlphaBlock& b = kAlphaBlocks[x / 4];
    return uint32_t(b.alpha) << 24 | uint32_t(b.colour.r) << 16 | uint32_t(b.colour.g) << 8 | uint32_t(b.colour.b);
  });
  return CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
}

// How a Graph's pixel of colour c (the bright colour applied) and alpha A (0..255) meets the
// screen's colour d in a blend mode with parameter p, by the lines of Morvane.h for each
// device. `unscaled` tells the draws that software drawing copies (DrawGraphAt and the like)
// from the ones it turns or stretches; `bright`, a draw with a bright colour set.
int GraphBlend(int mode, bool device, bool unscaled, bool trans, bool bright, int d, int c, int alpha, int p) {
  const double a = p / 255.0, A = alpha / 255.0;
  const double c4 = std::fmin(4.0 * c, 255.0);
  double v = d;
  if (device) {
    if (!trans || mode < 0 || mode > 27) return Blend(mode, true, d, c, p);
    // The modes whose alpha test leaves out fully transparent pixels.
    const bool tested = mode <= 3 || mode == 5 || (mode >= 10 && mode <= 13) || (mode >= 16 && mode <= 22);
    if (tested && alpha == 0) return d;
    switch (mode) {
      case 0: v = d + (c - d) * A; break;
      case 1: v = d + (c - d) * a * A; break;
      case 2: case 5: v = d + c * a * A; break;
      case 3: case 16: v = d - c * a * A; break;
      case 10: v = d + ((255 - c) - d) * a * A; break;
      case 11: v = d + (d * c / 255.0 - d) * a * A; break;
      case 12: v = d + (c4 - d) * a * A; break;
      case 13: v = d + c4 * a * A; break;
      case 15: case 24: v = c + d * (1 - a * A); break;
      case 17: v = c * a + d * (1 - a * A); break;
      case 20: v = (255 - c) * a + d * (1 - a * A); break;
      case 21: v = c4 * a + d * (1 - a * A); break;
      case 26: v = d * c / 255.0 + d * (1 - a * A); break;
      default: return Blend(mode, true, d, c, p);  // the Graph's alpha left out
    }
    return int(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
  }
  const bool drawn = mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11;
  if (!drawn) return d;
  if (mode == 1 && p == 255) mode = 0;
  if (mode == 0 && unscaled && !trans && !bright) return c;  // copied, alpha and all
  if (trans && alpha == 0) return mode == 4 && unscaled ? 0 : d;
  switch (mode) {
    case 0: v = d + (c - d) * A; break;
    case 1: v = d + (c - d) * a * A; break;
    case 2: v = d + c * a * A; break;
    case 3: v = d - c * a * A; break;
    case 4: v = d * c / 255.0 * A; break;
    case 10: v = d + ((255 - c) - d) * a * A; break;
    case 11: v = d + (d * c / 255.0 - d) * a * A; break;
  }
  return int(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

TEST_F(PublicGuideDraw, GraphAlphaInEveryMode) {
  const int graph = AlphaGraph();
  ASSERT_GE(graph, 0);
  const bool device = IsHardwareDrawing() == 1;
  const Rgb screen = {120, 90, 60};
  struct Case {
    int mode, parameter;
    bool trans, stretched;
    bool bright = false;  // drawn with the bright colour kBright
  };
  const Rgb kBright = {128, 255, 255};
  std::vector<Case> cases;
  for (int trans = 0; trans < 2; ++trans) {
    std::vector<int> modes;
    for (int mode = -1; mode <= 28; ++mode) modes.push_back(mode);
    modes.push_back(1000);
    for (int mode : modes) {
      cases.push_back({mode, 160, trans == 1, false});
      // The parameter's ends where a mode has something to show there.
      if (mode == 0 || mode == 1 || mode == 11 || mode < 0 || mode > 27) {
        cases.push_back({mode, 0, trans == 1, false});
        cases.push_back({mode, 255, trans == 1, false});
      }
    }
    // Stretched to twice the size: software drawing takes its scaling draw.
    for (int mode : {0, 1, 2, 3, 4, 10, 11}) cases.push_back({mode, 160, trans == 1, true});
    cases.push_back({1, 255, trans == 1, true});
    // A bright colour: software drawing then weighs by the alpha in unscaled mode 0 too.
    cases.push_back({0, 160, trans == 1, false, true});
    cases.push_back({1, 160, trans == 1, false, true});
  }
  // Each case in a cell of 30 x 14 pixels: the screen colour, the Graph at (2, 2) of it.
  auto cellOf = [](size_t i, int* x, int* y) {
    *x = 10 + int(i % 20) * 30;
    *y = 10 + int(i / 20) * 14;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    int x, y;
    cellOf(i, &x, &y);
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    ASSERT_EQ(DrawRectangle(x, y, x + 28, y + 12, MakeScreenColorCode(screen.r, screen.g, screen.b), 1), 0);
    ASSERT_EQ(SetBlendModeState(c.mode, c.parameter), 0);
    if (c.bright) {
      ASSERT_EQ(SetDrawBrightRGB(kBright.r, kBright.g, kBright.b), 0);
    }
    if (c.stretched) {
      ASSERT_EQ(DrawGraphStretched(x + 2, y + 2, x + 26, y + 10, graph, c.trans ? 1 : 0), 0);
    } else {
      ASSERT_EQ(DrawGraphAt(x + 2, y + 2, graph, c.trans ? 1 : 0), 0);
    }
    ASSERT_EQ(SetDrawBrightRGB(255, 255, 255), 0);
  }
  ASSERT_EQ(SetBlendModeState(0, 255), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    int x, y;
    cellOf(i, &x, &y);
    const int scale = c.stretched ? 2 : 1;
    SCOPED_TRACE(testing::Message() << "blend mode " << c.mode << ", parameter " << c.parameter << ", trans "
                                    << c.trans << (c.stretched ? ", stretched" : "") << (c.bright ? ", bright" : ""));
    for (int b = 0; b < 3; ++b) {
      const AlphaBlock& block = kAlphaBlocks[b];
      auto channel = [&](int d, int s, int bright) {
        return GraphBlend(c.mode, device, !c.stretched, c.trans, c.bright, d, s * bright / 255, block.alpha,
                          c.parameter);
      };
      const Rgb tint = c.bright ? kBright : Rgb{255, 255, 255};
      const Rgb want = {channel(screen.r, block.colour.r, tint.r), channel(screen.g, block.colour.g, tint.g),
                        channel(screen.b, block.colour.b, tint.b)};
      EXPECT_TRUE(Near(Pixel(x + 2 + (4 * b + 2) * scale, y + 2 + 2 * scale), want, 3))
          << "block of alpha " << block.alpha;
    }
    EXPECT_TRUE(Near(Pixel(x + 1, y + 6), screen, 0)) << "beside the Graph";
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// --- Shared edges of two-triangle draws ------------------------------------------------------------

// A point's side of the line from a to b: > 0 on the right (y grows downward).
double Side(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// The distance of (px, py) from the nearest edge of the convex polygon `c` (n corners in
// order), negative outside it.
double InsideBy(const std::vector<std::pair<double, double>>& c, double px, double py) {
  double least = 1e9;
  double turn = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const auto& a = c[i];
    const auto& b = c[(i + 1) % c.size()];
    turn += Side(a.first, a.second, b.first, b.second, c[(i + 2) % c.size()].first, c[(i + 2) % c.size()].second);
  }
  for (size_t i = 0; i < c.size(); ++i) {
    const auto& a = c[i];
    const auto& b = c[(i + 1) % c.size()];
    const double length = std::hypot(b.first - a.first, b.second - a.second);
    double s = Side(a.first, a.second, b.first, b.second, px, py) / length;
    if (turn < 0) s = -s;
    least = std::fmin(least, s);
  }
  return least;
}

// The distance of (px, py) from the segment a - b.
double FromSegment(std::pair<double, double> a, std::pair<double, double> b, double px, double py) {
  const double dx = b.first - a.first, dy = b.second - a.second;
  double t = ((px - a.first) * dx + (py - a.second) * dy) / (dx * dx + dy * dy);
  t = std::fmax(0.0, std::fmin(1.0, t));
  return std::hypot(px - (a.first + t * dx), py - (a.second + t * dy));
}

// A Graph drawn on two triangles that share an edge (DrawGraphQuadF; DrawGraphRotated with a
// mirror, which software drawing draws as four corners; vertex lists on a device) blends each
// pixel once, the pixels of the shared edge too: every pixel is the screen, or the screen
// with the draw blended in once, and every pixel more than 1.5 pixels inside the outline (the
// diagonal's among them, each one counted) is blended once. The draws: a white Graph of
// alpha 160 with trans 1 in mode 0 (d + (c - d) * A), and an opaque white Graph in mode 1 at
// p 128 (d + (c - d) * a) and in mode 2 at p 60 (d + c * a).
TEST_F(PublicGuideDraw, TwoTriangleDrawsBlendTheirSharedEdgeOnce) {
  const std::vector<uint8_t> translucentPng = zktest::MakeTestPng(8, 8, [](int, int) { return 0xA0FFFFFFu; });
  const int translucent =
      CreateGraphFromMemoryImage(translucentPng.data(), int(translucentPng.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
  ASSERT_GE(translucent, 0);
  const std::vector<uint8_t> whiteBmp = Bmp24(8, 8, [](int, int) { return Rgb{255, 255, 255}; });
  const int white = CreateGraphFromMemoryImage(whiteBmp.data(), int(whiteBmp.size()), nullptr, 0, 1, 1, 1, 8, 8, nullptr);
  ASSERT_GE(white, 0);
  const bool device = IsHardwareDrawing() == 1;
  const Rgb screen = {250, 10, 128};
  using Corners = std::vector<std::pair<double, double>>;
  struct Blending {
    const char* name;
    int graph, mode, parameter, trans;
    std::function<int(int d)> once;  // the header's line for a white pixel
  };
  const Blending blendings[] = {
      {"alpha 160, mode 0", translucent, 0, 255, 1,
       [](int d) { return int(std::lround(d + (255 - d) * (160 / 255.0))); }},
      {"mode 1 at 128", white, 1, 128, 0, [](int d) { return int(std::lround(d + (255 - d) * (128 / 255.0))); }},
      {"mode 2 at 60", white, 2, 60, 0, [](int d) { return int(std::lround(std::fmin(255.0, d + 255 * (60 / 255.0)))); }},
  };
  // Quads (top-left, top-right, bottom-right, bottom-left) in a 100 x 100 cell at (0, 0); the
  // triangles share the diagonal from the top-right corner to the bottom-left one.
  struct Shape {
    const char* name;
    Corners corners;
    bool mirroredTurn;  // drawn by DrawGraphRotated with a mirror instead
  };
  // A square turned about (cx, cy) and mirrored left to right: its corners in the order the
  // mirror puts them, so that the diagonal is the one the two triangles share.
  auto turned = [&](double cx, double cy, double half, double angle) {
    Corners c;
    const double corner[4][2] = {{half, -half}, {-half, -half}, {-half, half}, {half, half}};
    for (const auto& k : corner) {
      c.push_back({cx + k[0] * std::cos(angle) - k[1] * std::sin(angle), cy + k[0] * std::sin(angle) + k[1] * std::cos(angle)});
    }
    return c;
  };
  const Shape shapes[] = {
      {"square", {{10, 10}, {70, 10}, {70, 70}, {10, 70}}, false},
      {"wide", {{5, 30}, {95, 30}, {95, 52}, {5, 52}}, false},
      {"tall", {{40, 4}, {58, 4}, {58, 96}, {40, 96}}, false},
      {"slanted", {{30, 10}, {90, 10}, {70, 80}, {10, 80}}, false},
      {"uneven", {{12, 20}, {80, 6}, {92, 88}, {24, 70}}, false},
      {"diamond", {{50, 5}, {95, 50}, {50, 95}, {5, 50}}, false},
      {"mirrored turn", turned(50, 50, 32, 0.5), true},
  };
  struct Cell {
    size_t blending, shape;
    int x, y;
  };
  std::vector<Cell> cells;
  for (size_t b = 0; b < sizeof blendings / sizeof blendings[0]; ++b) {
    for (size_t s = 0; s < sizeof shapes / sizeof shapes[0]; ++s) {
      cells.push_back({b, s, 10 + int(cells.size() % 6) * 104, 10 + int(cells.size() / 6) * 104});
    }
  }
  ASSERT_LE(cells.back().y + 100, 480);
  for (const Cell& cell : cells) {
    const Blending& b = blendings[cell.blending];
    const Shape& s = shapes[cell.shape];
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    ASSERT_EQ(DrawRectangle(cell.x, cell.y, cell.x + 100, cell.y + 100, MakeScreenColorCode(screen.r, screen.g, screen.b), 1),
              0);
    ASSERT_EQ(SetBlendModeState(b.mode, b.parameter), 0);
    if (s.mirroredTurn) {
      // An 8 x 8 Graph at scale 8: 64 x 64 about the cell's centre.
      ASSERT_EQ(DrawGraphRotated(cell.x + 50, cell.y + 50, 8.0, 0.5, b.graph, b.trans, 1, 0), 0);
    } else {
      const Corners& c = s.corners;
      ASSERT_EQ(DrawGraphQuadF(float(cell.x + c[0].first), float(cell.y + c[0].second), float(cell.x + c[1].first),
                               float(cell.y + c[1].second), float(cell.x + c[2].first), float(cell.y + c[2].second),
                               float(cell.x + c[3].first), float(cell.y + c[3].second), b.graph, b.trans),
                0);
    }
  }
  ASSERT_EQ(SetBlendModeState(0, 255), 0);
  for (const Cell& cell : cells) {
    const Blending& b = blendings[cell.blending];
    const Shape& s = shapes[cell.shape];
    SCOPED_TRACE(testing::Message() << s.name << ", " << b.name);
    const Rgb once = {b.once(screen.r), b.once(screen.g), b.once(screen.b)};
    int inner = 0, diagonal = 0, stray = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        const Rgb got = Pixel(cell.x + x, cell.y + y);
        const double px = x + 0.5, py = y + 0.5;
        const double inside = InsideBy(s.corners, px, py);
        const bool isOnce = Near(got, once, 2);
        if (inside > 1.5) {
          ++inner;
          const bool onDiagonal = FromSegment(s.corners[1], s.corners[3], px, py) < 1.0;
          diagonal += onDiagonal ? 1 : 0;
          EXPECT_TRUE(Near(got, once, 2)) << "at (" << x << ", " << y << ")" << (onDiagonal ? " on the diagonal" : "");
        } else if (!isOnce && !Near(got, screen, 0)) {
          if (++stray <= 3) {
            ADD_FAILURE() << "(" << got.r << ", " << got.g << ", " << got.b << ") at (" << x << ", " << y
                          << "): neither the screen nor blended once";
          }
        }
      }
    }
    EXPECT_EQ(stray, 0);
    EXPECT_GT(inner, 200);
    EXPECT_GE(diagonal, 40) << "pixels of the diagonal checked";
  }

  // Vertex lists: two triangles (a list, a strip and a fan) sharing edges, textured with the
  // translucent Graph in mode 0 with trans 1, as a Graph drawn so. Software drawing has no
  // vertex-list draw: it gives -1 and the screen stays.
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(screen.r, screen.g, screen.b), 1), 0);
  auto vertex = [](float x, float y, float u, float v) { return VERTEX2D{x, y, 0, 1, 0xFFFFFFFFu, u, v}; };
  struct List {
    const char* name;
    int kind;
    std::vector<VERTEX2D> vertices;
    std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> shared;
  };
  const List lists[] = {
      {"triangle list", 4,
       {vertex(20, 20, 0, 0), vertex(120, 20, 1, 0), vertex(20, 120, 0, 1), vertex(120, 20, 1, 0),
        vertex(120, 120, 1, 1), vertex(20, 120, 0, 1)},
       {{{120, 20}, {20, 120}}}},
      {"strip", 5,
       {vertex(160, 30, 0, 0), vertex(160, 110, 0, 1), vertex(220, 20, 0.5f, 0), vertex(230, 120, 0.5f, 1),
        vertex(300, 40, 1, 0), vertex(290, 110, 1, 1)},
       {{{160, 110}, {220, 20}}, {{220, 20}, {230, 120}}, {{230, 120}, {300, 40}}}},
      {"fan", 6,
       {vertex(400, 80, 0.5f, 0.5f), vertex(340, 30, 0, 0), vertex(460, 30, 1, 0), vertex(470, 130, 1, 1),
        vertex(340, 130, 0, 1)},
       {{{400, 80}, {460, 30}}, {{400, 80}, {470, 130}}}},
  };
  ASSERT_EQ(SetBlendModeState(0, 255), 0);
  for (const List& list : lists) {
    EXPECT_EQ(DrawVertexList2D(list.vertices.data(), int(list.vertices.size()), list.kind, translucent, 1),
              device ? 0 : -1)
        << list.name;
  }
  const Blending& alpha = blendings[0];
  const Rgb once = {alpha.once(screen.r), alpha.once(screen.g), alpha.once(screen.b)};
  for (const List& list : lists) {
    SCOPED_TRACE(list.name);
    int checked = 0;
    for (const auto& edge : list.shared) {
      // Every pixel along the shared edge, away from its ends.
      const double length = std::hypot(edge.second.first - edge.first.first, edge.second.second - edge.first.second);
      for (double t = 4; t < length - 4; t += 0.5) {
        const double px = edge.first.first + (edge.second.first - edge.first.first) * t / length;
        const double py = edge.first.second + (edge.second.second - edge.first.second) * t / length;
        EXPECT_TRUE(Near(Pixel(int(px), int(py)), device ? once : screen, 2))
            << "at (" << int(px) << ", " << int(py) << ") on a shared edge";
        ++checked;
      }
    }
    EXPECT_GT(checked, 100);
  }
  EXPECT_TRUE(Near(Pixel(60, 70), device ? once : screen, 2)) << "inside the triangle list";
  EXPECT_TRUE(Near(Pixel(10, 10), screen, 0)) << "outside every list";
  EXPECT_EQ(DeleteHandle(translucent), 0);
  EXPECT_EQ(DeleteHandle(white), 0);
}

// --- Meshes of four-corner draws -----------------------------------------------------------------

// A mesh of DrawGraphQuadF draws: corner points and quads of four point indices in the order
// of the call (top-left, top-right, bottom-right, bottom-left of the Graph).
struct QuadMesh {
  const char* name;
  std::vector<std::pair<double, double>> points;
  std::vector<std::vector<int>> quads;
};

// Quads between the points of an (rows + 1) x (columns + 1) grid point(r, c); tile(r, c)
// turns each quad's corner list (0-3 quarter turns, 4-7 the same mirrored left to right).
template <class Point, class Tile>
QuadMesh GridMesh(const char* name, int rows, int columns, Point point, Tile tile) {
  QuadMesh m{name, {}, {}};
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= columns; ++c) m.points.push_back(point(r, c));
  }
  auto index = [&](int r, int c) { return r * (columns + 1) + c; };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      std::vector<int> q = {index(r, c), index(r, c + 1), index(r + 1, c + 1), index(r + 1, c)};
      const int t = tile(r, c);
      if (t >= 4) q = {q[1], q[0], q[3], q[2]};
      std::rotate(q.begin(), q.begin() + (t % 4), q.end());
      m.quads.push_back(q);
    }
  }
  return m;
}

// The mesh cases: diamonds (parallelograms, two triangles each on a device), grids whose
// points are pushed alternately in and out and jittered (no quad a parallelogram, so a
// device draws each as a grid of small triangles), the same with mirrored and with turned
// tiles (neighbours walk their shared edge in opposite directions), a ring of trapezoids
// closing on itself, the two diamonds of a 32 x 32 Graph that share an edge, and long strips
// whose far ends lie thousands of pixels off the screen.
std::vector<QuadMesh> QuadMeshes() {
  uint32_t seed = 77;
  auto jitter = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xFFFF) / 65535.0 - 0.5;
  };
  std::vector<QuadMesh> meshes;
  meshes.push_back(GridMesh(
      "diamond lattice", 6, 7, [](int r, int c) { return std::make_pair(230.0 + c * 22.5 - r * 21.25, 20.0 + c * 19.75 + r * 22.5); },
      [](int, int) { return 0; }));
  meshes.push_back(GridMesh(
      "steep diamonds", 5, 9,
      [](int r, int c) { return std::make_pair(140.0 + c * 31.3 + r * 9.7, 60.0 + c * 8.1 + r * 47.9); },
      [](int r, int c) { return (r + c) % 2; }));
  auto pushed = [&](double x0, double y0, double w, double h) {
    std::vector<std::vector<std::pair<double, double>>> grid(6, std::vector<std::pair<double, double>>(10));
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 10; ++c) {
        const double sign = (r + c) % 2 == 0 ? 1.0 : -1.0;
        grid[r][c] = {x0 + c * w + sign * 4.3 + 3.0 * jitter(), y0 + r * h + sign * 3.1 + 3.0 * jitter()};
      }
    }
    return grid;
  };
  const auto a = pushed(40.3, 30.7, 43.1, 51.2), b = pushed(33.6, 41.1, 44.7, 49.3), c = pushed(45.2, 29.9, 42.3, 52.6);
  meshes.push_back(GridMesh("jittered grid", 5, 9, [&](int r, int col) { return a[r][col]; }, [](int, int) { return 0; }));
  meshes.push_back(GridMesh("mirrored tiles", 5, 9, [&](int r, int col) { return b[r][col]; },
                            [](int r, int col) { return (r + col) % 2 == 0 ? 0 : (r % 2 == 0 ? 4 : 6); }));
  meshes.push_back(GridMesh("turned tiles", 5, 9, [&](int r, int col) { return c[r][col]; },
                            [](int r, int col) { return (r * 3 + col) % 4 + ((r + col) % 3 == 0 ? 4 : 0); }));
  {
    // A ring of 23 sectors in three bands around (320.4, 240.3): every quad a trapezoid.
    const double kPi = 3.14159265358979323846;
    const int sectors = 23, bands = 3;
    QuadMesh ring{"ring of trapezoids", {}, {}};
    for (int r = 0; r <= bands; ++r) {
      for (int s = 0; s < sectors; ++s) {
        const double angle = 2 * kPi * s / sectors + 0.1, radius = 60.0 + r * 55.3;
        ring.points.push_back({320.4 + radius * std::cos(angle), 240.3 + radius * std::sin(angle)});
      }
    }
    for (int r = 0; r < bands; ++r) {
      for (int s = 0; s < sectors; ++s) {
        const int n = (s + 1) % sectors;
        ring.quads.push_back({r * sectors + s, r * sectors + n, (r + 1) * sectors + n, (r + 1) * sectors + s});
      }
    }
    meshes.push_back(ring);
  }
  meshes.push_back({"two diamonds sharing an edge",
                    {{200, 8}, {218, 26}, {200, 44}, {182, 26}, {182, 62}, {164, 44}},
                    {{0, 1, 2, 3}, {3, 2, 4, 5}}});
  // Long strips that cross the screen at six slopes, each 8,100 pixels long (software drawing
  // takes corners and their differences up to 8,191), their far ends some 4,000 pixels off the
  // screen, the lines between them fanned (8 pixels wider at one end than at the other) so
  // that no strip is drawn as a parallelogram, with turned and mirrored tiles. A grid point on a long edge then lies thousands of pixels from
  // the corner it is measured from, and neighbours walk their shared edge from either end: an
  // edge that two quads do not place bit for bit strays by a few ten-thousandths of a pixel,
  // which somewhere along the screen crosses a device's sub-pixel step.
  const double slopes[] = {0.7, -0.95, 0.3, -0.45, 0.85, -0.2};
  for (int s = 0; s < 6; ++s) {
    const int count = 24;
    const double slope = slopes[s];
    std::vector<std::pair<double, double>> ends;
    for (int i = 0; i <= count; ++i) {
      const double through = 240.0 - slope * 320.0 + (i - count / 2.0) * (470.0 / count) + 6.0 * jitter();
      const double left = -4050.0 + 4.0 * jitter(), right = 4050.0 + 4.0 * jitter();
      ends.push_back({left, slope * left + through + 4.0 * i + 3.0 * jitter()});
      ends.push_back({right, slope * right + through - 4.0 * i + 3.0 * jitter()});
    }
    const int turn = (s * 3 + 1) % 8;
    static const char* const names[] = {"long strips at slope 0.7",   "long strips at slope -0.95",
                                        "long strips at slope 0.3",   "long strips at slope -0.45",
                                        "long strips at slope 0.85",  "long strips at slope -0.2"};
    meshes.push_back(GridMesh(names[s], count, 1, [&ends](int r, int c) { return ends[size_t(2 * r + c)]; },
                              [turn](int r, int) { return (r * 5 + turn) % 8; }));
  }
  return meshes;
}

// A translucent mesh of four-corner draws blends every pixel inside it exactly once: the
// opaque white 32 x 32 Graph in mode 1 at p 128 over black, so a pixel is black (left out),
// 128 (once) or 192 (twice). Every pixel within 2.5 pixels of a quad's edge and more than 1.5
// pixels inside the mesh's outline (the edges of one quad only) is blended once,
// and no pixel near an edge is blended twice.
TEST_F(PublicGuideDraw, QuadMeshesBlendEveryPixelOnce) {
  const std::vector<uint8_t> whiteBmp = Bmp24(32, 32, [](int, int) { return Rgb{255, 255, 255}; });
  const int white =
      CreateGraphFromMemoryImage(whiteBmp.data(), int(whiteBmp.size()), nullptr, 0, 1, 1, 1, 32, 32, nullptr);
  ASSERT_GE(white, 0);
  using Corners = std::vector<std::pair<double, double>>;
  const int once = int(std::lround(255 * (128 / 255.0))), twice = int(std::lround(once + (255 - once) * (128 / 255.0)));
  for (const QuadMesh& mesh : QuadMeshes()) {
    SCOPED_TRACE(mesh.name);
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    ASSERT_EQ(SetBlendModeState(1, 128), 0);
    for (const std::vector<int>& q : mesh.quads) {
      const auto& p0 = mesh.points[size_t(q[0])];
      const auto& p1 = mesh.points[size_t(q[1])];
      const auto& p2 = mesh.points[size_t(q[2])];
      const auto& p3 = mesh.points[size_t(q[3])];
      ASSERT_EQ(DrawGraphQuadF(float(p0.first), float(p0.second), float(p1.first), float(p1.second), float(p2.first),
                               float(p2.second), float(p3.first), float(p3.second), white, 0),
                0);
    }
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    // The outline: the edges of one quad only.
    std::vector<std::pair<int, int>> edges;
    for (const std::vector<int>& q : mesh.quads) {
      for (int k = 0; k < 4; ++k) edges.push_back(std::minmax(q[size_t(k)], q[size_t((k + 1) % 4)]));
    }
    std::vector<std::pair<int, int>> outline;
    for (const auto& e : edges) {
      if (std::count(edges.begin(), edges.end(), e) == 1) outline.push_back(e);
    }
    ASSERT_LT(outline.size(), edges.size()) << "the quads share edges";
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const auto& p : mesh.points) {
      left = std::fmin(left, p.first);
      right = std::fmax(right, p.first);
      top = std::fmin(top, p.second);
      bottom = std::fmax(bottom, p.second);
    }
    // A mesh may reach far past the screen: only the screen's pixels are read.
    left = std::fmax(left, 1.0);
    right = std::fmin(right, 638.0);
    top = std::fmax(top, 1.0);
    bottom = std::fmin(bottom, 478.0);
    // Only the pixels near an edge are read (a read is slow on some devices): elsewhere a
    // quad's own inside decides alone.
    std::vector<std::pair<int, int>> allEdges = edges;
    std::sort(allEdges.begin(), allEdges.end());
    allEdges.erase(std::unique(allEdges.begin(), allEdges.end()), allEdges.end());
    int inner = 0, missed = 0, doubled = 0, other = 0;
    for (int y = int(top) - 1; y <= int(bottom) + 1; ++y) {
      for (int x = int(left) - 1; x <= int(right) + 1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        double fromEdge = 1e9;
        for (const auto& e : allEdges) {
          fromEdge = std::fmin(fromEdge, FromSegment(mesh.points[size_t(e.first)], mesh.points[size_t(e.second)], px, py));
        }
        if (fromEdge > 2.5) continue;
        bool inside = false;
        for (const std::vector<int>& q : mesh.quads) {
          const Corners corners = {mesh.points[size_t(q[0])], mesh.points[size_t(q[1])], mesh.points[size_t(q[2])],
                                   mesh.points[size_t(q[3])]};
          if (InsideBy(corners, px, py) > 0) inside = true;
        }
        double fromOutline = 1e9;
        for (const auto& e : outline) {
          fromOutline = std::fmin(fromOutline, FromSegment(mesh.points[size_t(e.first)], mesh.points[size_t(e.second)], px, py));
        }
        const Rgb got = Pixel(x, y);
        const bool isOnce = Near(got, {once, once, once}, 2), isTwice = Near(got, {twice, twice, twice}, 2);
        const bool isBlack = Near(got, {0, 0, 0}, 0);
        if (inside && fromOutline > 1.5) {
          ++inner;
          if (!isOnce && ++missed <= 4) {
            ADD_FAILURE() << "(" << got.r << ", " << got.g << ", " << got.b << ") at (" << x << ", " << y
                          << ") inside: not blended once";
          }
        }
        if (isTwice && ++doubled <= 4) ADD_FAILURE() << "blended twice at (" << x << ", " << y << ")";
        if (!isOnce && !isTwice && !isBlack && ++other <= 4) {
          ADD_FAILURE() << "(" << got.r << ", " << got.g << ", " << got.b << ") at (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(missed, 0) << "pixels inside left out or blended twice";
    EXPECT_EQ(doubled, 0) << "pixels blended twice";
    EXPECT_EQ(other, 0) << "pixels neither black nor blended once or twice";
    EXPECT_GT(inner, 100);
  }
  EXPECT_EQ(DeleteHandle(white), 0);
}

// --- Where each device puts a pixel ---------------------------------------------------------------

// The bounds and number of the pixels of [x1, x2) x [y1, y2) that are not black.
struct Covered {
  int count = 0, left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
};
Covered CoveredIn(int x1, int y1, int x2, int y2) {
  Covered c;
  for (int y = y1; y < y2; ++y) {
    for (int x = x1; x < x2; ++x) {
      if (Near(Pixel(x, y), {0, 0, 0}, 0)) continue;
      ++c.count;
      c.left = std::min(c.left, x);
      c.right = std::max(c.right, x);
      c.top = std::min(c.top, y);
      c.bottom = std::max(c.bottom, y);
    }
  }
  return c;
}

// The covered pixels make exactly the 20 x 20 square whose top-left pixel is (x, y).
void ExpectTwentySquareAt(const Covered& got, int x, int y) {
  EXPECT_EQ(got.count, 400);
  EXPECT_EQ(got.left, x);
  EXPECT_EQ(got.right, x + 19);
  EXPECT_EQ(got.top, y);
  EXPECT_EQ(got.bottom, y + 19);
}

// A filled triangle's pixels by the rule of pixel centres: pixel (x, y) is drawn when the point
// (x + offset, y + offset) lies inside, or on an edge that is a top edge (level, with the
// inside below it) or a left edge (the inside to its right). Offsets 0 and 0.5, worked out on
// doubled coordinates in 128-bit whole numbers (a compiler type of GCC), exact for corners
// anywhere in the int range.
std::vector<std::pair<int, int>> TriangleByCentres(const int (&p)[3][2], double offset) {
  using Wide = __int128;
  int64_t q[3][2];
  for (int i = 0; i < 3; ++i) q[i][0] = 2 * int64_t(p[i][0]), q[i][1] = 2 * int64_t(p[i][1]);
  if (Wide(q[1][0] - q[0][0]) * (q[2][1] - q[0][1]) - Wide(q[1][1] - q[0][1]) * (q[2][0] - q[0][0]) < 0) {
    std::swap(q[1], q[2]);
  }
  const int64_t half = offset != 0 ? 1 : 0;
  std::vector<std::pair<int, int>> pixels;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      bool in = true;
      for (int e = 0; e < 3 && in; ++e) {
        const int64_t* a = q[e];
        const int64_t* b = q[(e + 1) % 3];
        const int64_t dx = b[0] - a[0], dy = b[1] - a[1];
        const Wide w = Wide(dx) * (2 * y + half - a[1]) - Wide(dy) * (2 * x + half - a[0]);
        const bool topOrLeft = (dy == 0 && dx > 0) || dy < 0;
        in = w > 0 || (w == 0 && topOrLeft);
      }
      if (in) pixels.push_back({x, y});
    }
  }
  return pixels;
}

// White Graphs of the sizes the geometry cases draw.
int WhiteGraph(int width, int height) {
  const std::vector<uint8_t> bmp = Bmp24(width, height, [](int, int) { return Rgb{255, 255, 255}; });
  return CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, width, height, nullptr);
}

// Direct3D 9 draws the triangle shapes, four-corner Graphs (DrawGraphQuadF) and vertex lists
// with pixel centres on whole coordinates, half a pixel right of and below Direct3D 11 and
// software drawing, which put them on the halves; its other Graph draws agree with Direct3D 11.
TEST_F(PublicGuideDraw, Direct3D9CentresItsTrianglesQuadsAndListsOnWholeCoordinates) {
  const bool d3d9 = std::string(ExpectedDevice()) == "d3d9";
  const bool software = SoftwareRun();
  const int white = MakeScreenColorCode(255, 255, 255);
  {
    SCOPED_TRACE("DrawTriangleShape(223, 224, 277, 224, 139, 268)");
    const int corners[3][2] = {{223, 224}, {277, 224}, {139, 268}};
    ASSERT_EQ(DrawTriangleShape(223, 224, 277, 224, 139, 268, unsigned(white), 1), 0);
    const std::vector<std::pair<int, int>> want = TriangleByCentres(corners, d3d9 ? 0.0 : 0.5);
    const Covered got = CoveredIn(100, 200, 320, 300);
    EXPECT_EQ(got.count, d3d9 ? 1216 : 1190);
    EXPECT_EQ(got.left, d3d9 ? 141 : 140);
    EXPECT_EQ(got.right, d3d9 ? 276 : 274);
    EXPECT_EQ(got.count, int(want.size()));
    int differ = 0;
    for (const auto& p : want) differ += Near(Pixel(p.first, p.second), {255, 255, 255}, 0) ? 0 : 1;
    EXPECT_EQ(differ, 0) << "pixels of the rule not drawn";
  }
  // Squares from 10.25 to 30.25 (plus an offset): pixel centres on the halves cover 10..29,
  // on whole coordinates 11..30; software drawing takes the fractions off: 10..29.
  const int graph = WhiteGraph(20, 20);
  ASSERT_GE(graph, 0);
  struct Case {
    const char* name;
    int x, y;
    std::function<int(float, float)> draw;
    bool centredOnWhole, drawnBySoftware;
  };
  const Case cases[] = {
      {"DrawGraphQuadF", 340, 20,
       [&](float x, float y) { return DrawGraphQuadF(x, y, x + 20, y, x + 20, y + 20, x, y + 20, graph, 0); }, true, true},
      {"DrawVertexList2D", 400, 20,
       [&](float x, float y) {
         const VERTEX2D v[6] = {{x, y, 0, 1, 0xFFFFFFFFu, 0, 0},           {x + 20, y, 0, 1, 0xFFFFFFFFu, 1, 0},
                                {x, y + 20, 0, 1, 0xFFFFFFFFu, 0, 1},      {x + 20, y, 0, 1, 0xFFFFFFFFu, 1, 0},
                                {x + 20, y + 20, 0, 1, 0xFFFFFFFFu, 1, 1}, {x, y + 20, 0, 1, 0xFFFFFFFFu, 0, 1}};
         return DrawVertexList2D(v, 6, 4, graph, 0);
       },
       true, false},
      {"DrawGraphStretchedF", 460, 20, [&](float x, float y) { return DrawGraphStretchedF(x, y, x + 20, y + 20, graph, 0); },
       false, true},
      {"DrawGraphAtF", 520, 20, [&](float x, float y) { return DrawGraphAtF(x, y, graph, 0); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool drawn = !software || c.drawnBySoftware;
    ASSERT_EQ(c.draw(float(c.x) + 10.25f, float(c.y) + 10.25f), drawn ? 0 : -1);
    const Covered got = CoveredIn(c.x, c.y, c.x + 50, c.y + 50);
    if (!drawn) {
      EXPECT_EQ(got.count, 0);
      continue;
    }
    const int first = d3d9 && c.centredOnWhole ? 11 : 10;
    ExpectTwentySquareAt(got, c.x + first, c.y + first);
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// Software drawing takes the fraction off every F coordinate (toward zero) before it draws;
// the devices sample the exact place: a 20 x 20 Graph at 10.75 .. 30.75 covers 11..30 on a
// device and 10..29 in software, drawn on four corners, stretched or at a position.
TEST_F(PublicGuideDraw, SoftwareDrawingTakesTheFractionOffFCoordinates) {
  const bool software = SoftwareRun();
  const int graph = WhiteGraph(20, 20);
  ASSERT_GE(graph, 0);
  struct Case {
    const char* name;
    int x, y;
    std::function<int(float, float)> draw;
  };
  const Case cases[] = {
      {"DrawGraphQuadF", 20, 100,
       [&](float x, float y) { return DrawGraphQuadF(x, y, x + 20, y, x + 20, y + 20, x, y + 20, graph, 0); }},
      {"DrawGraphStretchedF", 80, 100, [&](float x, float y) { return DrawGraphStretchedF(x, y, x + 20, y + 20, graph, 0); }},
      {"DrawGraphAtF", 140, 100, [&](float x, float y) { return DrawGraphAtF(x, y, graph, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.draw(float(c.x) + 10.75f, float(c.y) + 10.75f), 0);
    const Covered got = CoveredIn(c.x, c.y, c.x + 50, c.y + 50);
    const int first = software ? 10 : 11;
    ExpectTwentySquareAt(got, c.x + first, c.y + first);
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// Software drawing turns a Graph about its pixel (w div 2, h div 2) and samples it at pixel
// corners; a mirrored turn goes through its four-corner draw and lands where the devices put
// it. A 33 x 17 Graph at scale 4 about (320, 240): x 254..385, y 206..273 on a device;
// x 256..387, y 208..275 in software unmirrored.
TEST_F(PublicGuideDraw, SoftwareTurnsAboutTheGraphsMiddlePixel) {
  const bool software = SoftwareRun();
  const int graph = WhiteGraph(33, 17);
  ASSERT_GE(graph, 0);
  for (int mirror = 0; mirror < 2; ++mirror) {
    SCOPED_TRACE(mirror != 0 ? "mirrored" : "unmirrored");
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    ASSERT_EQ(DrawGraphRotated(320, 240, 4.0, 0.0, graph, 0, mirror, 0), 0);
    const Covered got = CoveredIn(200, 180, 440, 300);
    const int shift = software && mirror == 0 ? 2 : 0;
    EXPECT_EQ(got.count, 132 * 68);
    EXPECT_EQ(got.left, 254 + shift);
    EXPECT_EQ(got.right, 385 + shift);
    EXPECT_EQ(got.top, 206 + shift);
    EXPECT_EQ(got.bottom, 273 + shift);
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// Two quads of a white 32 x 32 Graph sharing an edge, drawn in mode 0 over black: the pixels
// along the shared edge, (182, 26) to (199, 43), take the Graph, and so does every pixel whose
// centre lies more than a pixel inside either quad; nothing else changes.
TEST_F(PublicGuideDraw, TwoQuadsSharingAnEdgeLeaveNoGap) {
  const std::vector<uint8_t> whiteBmp = Bmp24(32, 32, [](int, int) { return Rgb{255, 255, 255}; });
  const int white = CreateGraphFromMemoryImage(whiteBmp.data(), int(whiteBmp.size()), nullptr, 0, 1, 1, 1, 32, 32, nullptr);
  ASSERT_GE(white, 0);
  const Rgb black = {0, 0, 0}, full = {255, 255, 255};
  ASSERT_EQ(SetBlendModeState(0, 255), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
  using Corners = std::vector<std::pair<double, double>>;
  const Corners quads[2] = {{{200, 8}, {218, 26}, {200, 44}, {182, 26}}, {{182, 26}, {200, 44}, {182, 62}, {164, 44}}};
  for (const Corners& q : quads) {
    ASSERT_EQ(DrawGraphQuadF(float(q[0].first), float(q[0].second), float(q[1].first), float(q[1].second),
                             float(q[2].first), float(q[2].second), float(q[3].first), float(q[3].second), white, 0),
              0);
  }
  int edge = 0;
  for (int k = 0; k < 18; ++k) {
    EXPECT_TRUE(Near(Pixel(182 + k, 26 + k), full, 0)) << "at (" << 182 + k << ", " << 26 + k << ") on the shared edge";
    edge++;
  }
  EXPECT_EQ(edge, 18);
  int inner = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 150; x < 230; ++x) {
      const Rgb got = Pixel(x, y);
      const double inside = std::fmax(InsideBy(quads[0], x + 0.5, y + 0.5), InsideBy(quads[1], x + 0.5, y + 0.5));
      if (inside > 1.0) {
        ++inner;
        EXPECT_TRUE(Near(got, full, 0)) << "at (" << x << ", " << y << ") inside a quad";
      } else if (inside < -1.0) {
        EXPECT_TRUE(Near(got, black, 0)) << "at (" << x << ", " << y << ") outside both quads";
      } else {
        EXPECT_TRUE(Near(got, full, 0) || Near(got, black, 0)) << "at (" << x << ", " << y << ") on an outline";
      }
    }
  }
  EXPECT_GT(inner, 500);
  EXPECT_EQ(DeleteHandle(white), 0);
}

// --- Filters into the back screen ----------------------------------------------------------------

// The invert filter of a red 16 x 16 Graph into the back screen (-2), whole at (0, 0) and the
// rectangle (2, 2) - (10, 10) at (100, 50): a read there gives 255 minus the Graph's colour,
// and the pixels one past each edge keep the screen's.
TEST_F(PublicGuideDraw, FiltersIntoTheBackScreenDraw) {
  const Rgb red = {255, 0, 0}, backdrop = {10, 20, 30};
  const std::vector<uint8_t> bmp = Bmp24(16, 16, [&](int, int) { return red; });
  const int graph = CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 16, 16, nullptr);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(backdrop.r, backdrop.g, backdrop.b), 1), 0);
  const Rgb inverted = {255 - red.r, 255 - red.g, 255 - red.b};
  struct Case {
    const char* name;
    std::function<int()> filter;
    int x1, y1, x2, y2;  // where it lands (x2, y2 exclusive)
  };
  const Case cases[] = {
      {"FilterGraphToGraph", [&] { return FilterGraphToGraph(graph, -2, 6); }, 0, 0, 16, 16},
      {"FilterGraphRectToGraph", [&] { return FilterGraphRectToGraph(graph, -2, 2, 2, 10, 10, 100, 50, 6); }, 100, 50,
       108, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.filter(), 0);
    for (int y = c.y1; y < c.y2; ++y) {
      for (int x = c.x1; x < c.x2; ++x) EXPECT_TRUE(Near(Pixel(x, y), inverted, 1)) << "at (" << x << ", " << y << ")";
    }
    for (int i = c.x1; i < c.x2; ++i) {
      EXPECT_TRUE(Near(Pixel(i, c.y2), backdrop, 0)) << "below, at x " << i;
      if (c.y1 > 0) {
        EXPECT_TRUE(Near(Pixel(i, c.y1 - 1), backdrop, 0)) << "above, at x " << i;
      }
    }
    for (int i = c.y1; i < c.y2; ++i) {
      EXPECT_TRUE(Near(Pixel(c.x2, i), backdrop, 0)) << "right, at y " << i;
      if (c.x1 > 0) {
        EXPECT_TRUE(Near(Pixel(c.x1 - 1, i), backdrop, 0)) << "left, at y " << i;
      }
    }
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// --- Clearing a rectangle ------------------------------------------------------------------------

// ClearCurrentDrawScreen with a rectangle clears its pixels to the clear colour (black) and
// nothing else: the rows and columns just inside each edge are cleared, the ones just outside
// keep their colour. A rectangle past the screen's corner is cut; a left of -1 clears all.
TEST_F(PublicGuideDraw, ClearingARectangleClearsOnlyIt) {
  const Rgb backdrop = {200, 100, 40}, black = {0, 0, 0};
  struct Case {
    int left, top, right, bottom;
  };
  const Case cases[] = {{100, 50, 110, 60}, {300, 200, 301, 240}, {630, 470, 700, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.left << ", " << c.top << ") - (" << c.right << ", " << c.bottom << ")");
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(backdrop.r, backdrop.g, backdrop.b), 1), 0);
    const tagRECT rect = {c.left, c.top, c.right, c.bottom};
    ASSERT_EQ(ClearCurrentDrawScreen(&rect), 0);
    const int right = std::min(c.right, 640), bottom = std::min(c.bottom, 480);
    int cleared = 0;
    for (int y = c.top - 2; y < bottom + 2 && y < 480; ++y) {
      for (int x = c.left - 2; x < right + 2 && x < 640; ++x) {
        const bool inside = x >= c.left && x < right && y >= c.top && y < bottom;
        EXPECT_TRUE(Near(Pixel(x, y), inside ? black : backdrop, 0)) << "at (" << x << ", " << y << ")";
        cleared += inside ? 1 : 0;
      }
    }
    EXPECT_EQ(cleared, (right - c.left) * (bottom - c.top));
    EXPECT_TRUE(Near(Pixel(0, 0), backdrop, 0)) << "far from the rectangle";
    EXPECT_TRUE(Near(Pixel(639, 0), backdrop, 0)) << "far from the rectangle";
    EXPECT_TRUE(Near(Pixel(0, 479), backdrop, 0)) << "far from the rectangle";
  }
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(backdrop.r, backdrop.g, backdrop.b), 1), 0);
  const tagRECT all = {-1, 10, 20, 30};
  ASSERT_EQ(ClearCurrentDrawScreen(&all), 0);
  EXPECT_TRUE(Near(Pixel(300, 300), black, 0)) << "a left of -1 clears the whole screen";
  EXPECT_TRUE(Near(Pixel(639, 479), black, 0)) << "a left of -1 clears the whole screen";
}

// --- Inverting modes with a bright colour ----------------------------------------------------------

// Modes 10 and 20 invert a Graph's pixel before the bright colour multiplies it:
// c' = (255 - pixel) * bright / 255, mode 10 d + (c' - d) * a, mode 20 c' * a + d * (1 - a).
// A shape's colour is multiplied first and inverted after: c' = 255 - colour * bright / 255.
// Software drawing draws 10 and leaves the screen in 20.
TEST_F(PublicGuideDraw, InvertingModesInvertBeforeTheBrightColour) {
  const Rgb pixel = {200, 50, 25}, grey = {100, 100, 100};
  const std::vector<uint8_t> bmp = Bmp24(4, 4, [&](int, int) { return pixel; });
  const int graph = CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 4, 4, nullptr);
  ASSERT_GE(graph, 0);
  const bool device = IsHardwareDrawing() == 1;
  struct Case {
    int mode, parameter;
    Rgb bright;
    bool shape;  // a filled box of the pixel's colour instead of the Graph
  };
  std::vector<Case> cases;
  for (int mode : {10, 20}) {
    for (int p : {0, 128, 255}) {
      for (Rgb bright : {Rgb{128, 255, 64}, Rgb{255, 255, 255}, Rgb{0, 100, 200}}) {
        cases.push_back({mode, p, bright, false});
      }
    }
    cases.push_back({mode, 128, {128, 255, 64}, true});
    cases.push_back({mode, 255, {0, 100, 200}, true});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int x = 10 + int(i % 20) * 30, y = 300 + int(i / 20) * 30;
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    ASSERT_EQ(DrawRectangle(x, y, x + 20, y + 20, MakeScreenColorCode(grey.r, grey.g, grey.b), 1), 0);
    ASSERT_EQ(SetBlendModeState(c.mode, c.parameter), 0);
    ASSERT_EQ(SetDrawBrightRGB(c.bright.r, c.bright.g, c.bright.b), 0);
    if (c.shape) {
      ASSERT_EQ(DrawRectangle(x + 8, y + 8, x + 12, y + 12, MakeScreenColorCode(pixel.r, pixel.g, pixel.b), 1), 0);
    } else {
      ASSERT_EQ(DrawGraphAt(x + 8, y + 8, graph, 0), 0);
    }
    ASSERT_EQ(SetDrawBrightRGB(255, 255, 255), 0);
  }
  ASSERT_EQ(SetBlendModeState(0, 255), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int x = 10 + int(i % 20) * 30, y = 300 + int(i / 20) * 30;
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", p " << c.parameter << ", bright (" << c.bright.r << ", "
                                    << c.bright.g << ", " << c.bright.b << ")" << (c.shape ? ", a box" : ""));
    auto channel = [&](int d, int s, int bright) {
      const double a = c.parameter / 255.0;
      const double inverted = c.shape ? 255 - s * bright / 255.0 : (255 - s) * bright / 255.0;
      double v = d;
      if (c.mode == 10) v = d + (inverted - d) * a;
      if (c.mode == 20 && device) v = inverted * a + d * (1 - a);
      return int(std::lround(v));
    };
    const Rgb want = {channel(grey.r, pixel.r, c.bright.r), channel(grey.g, pixel.g, c.bright.g),
                      channel(grey.b, pixel.b, c.bright.b)};
    EXPECT_TRUE(Near(Pixel(x + 9, y + 9), want, 2));
    EXPECT_TRUE(Near(Pixel(x + 11, y + 11), want, 2));
    EXPECT_TRUE(Near(Pixel(x + 7, y + 9), grey, 0)) << "beside the draw";
    EXPECT_TRUE(Near(Pixel(x + 12, y + 12), grey, 0)) << "beside the draw";
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// --- Mirroring -----------------------------------------------------------------------------------

// A 2 x 2 Graph: red, green over blue, yellow.
const Rgb kQuarters[2][2] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 0}}};

int QuarterGraph() {
  const std::vector<uint8_t> bmp = Bmp24(2, 2, [](int x, int y) { return kQuarters[y][x]; });
  return CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 2, 2, nullptr);
}

TEST_F(PublicGuideDraw, MirrorFlagsOfEveryValue) {
  const int graph = QuarterGraph();
  ASSERT_GE(graph, 0);
  const int values[] = {0, 1, 2, -1};
  struct Case {
    bool rotated;
    int flipX, flipY;
  };
  std::vector<Case> cases;
  for (bool rotated : {true, false}) {
    for (int v : values) {
      cases.push_back({rotated, v, 0});
      if (v != 0) cases.push_back({rotated, 0, v});
    }
    cases.push_back({rotated, 2, -1});
  }
  // Each case in a cell of 24 x 24: turned at scale 8 (16 x 16 pixels), flipped unscaled.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int x = 20 + int(i % 14) * 24, y = 20 + int(i / 14) * 24;
    if (c.rotated) {
      ASSERT_EQ(DrawGraphRotated(x + 8, y + 8, 8.0, 0.0, graph, 0, c.flipX, c.flipY), 0);
    } else {
      ASSERT_EQ(DrawGraphFlipped(x, y, graph, 0, c.flipX, c.flipY), 0);
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int x = 20 + int(i % 14) * 24, y = 20 + int(i / 14) * 24;
    SCOPED_TRACE(testing::Message() << (c.rotated ? "DrawGraphRotated" : "DrawGraphFlipped") << ", flipX "
                                    << c.flipX << ", flipY " << c.flipY);
    const bool mirrorX = c.flipX != 0, mirrorY = c.flipY != 0;
    for (int qy = 0; qy < 2; ++qy) {
      for (int qx = 0; qx < 2; ++qx) {
        // The screen quarter (qx, qy) shows the Graph's pixel mirrored as the flags say.
        const Rgb want = kQuarters[mirrorY ? 1 - qy : qy][mirrorX ? 1 - qx : qx];
        const int step = c.rotated ? 8 : 1;
        const int px = x + qx * step + step / 2, py = y + qy * step + step / 2;
        EXPECT_TRUE(Near(Pixel(px, py), want, 0)) << "quarter (" << qx << ", " << qy << ")";
      }
    }
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// --- Far corners, coordinates that are no numbers, mirrors at fractions ----------------------------

// A 4 x 2 Graph of four colours, red, green, blue and yellow, a column each.
const Rgb kColumns[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

int ColumnGraph() {
  const std::vector<uint8_t> bmp = Bmp24(4, 2, [](int x, int) { return kColumns[x]; });
  return CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 4, 2, nullptr);
}

// The cleared screen.
const Rgb kBlack = {0, 0, 0};

// What a screen pixel must be: a colour, or either of two (on a boundary a device may round
// either way), or anything (`any`).
struct Want {
  Rgb colour, or_ = {-1, -1, -1};
  bool any = false;
};
using Picture = std::function<Want(int x, int y)>;

// Compares the screen with `want`: every eighth pixel of every eighth row, and every pixel
// within two of a place where the picture changes along a row or a column (reads are slow on
// some devices). Gives the number of pixels that differ (after reporting the first few).
int DiffersFrom(const Picture& want) {
  auto same = [](Want a, Want b) {
    return a.colour.r == b.colour.r && a.colour.g == b.colour.g && a.colour.b == b.colour.b && a.or_.r == b.or_.r &&
           a.or_.g == b.or_.g && a.or_.b == b.or_.b && a.any == b.any;
  };
  int differ = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      bool read = x % 8 == 0 && y % 8 == 0;
      for (int d = -2; d <= 2 && !read; ++d) {
        if (d == 0) continue;
        read = (x + d >= 0 && x + d < 640 && !same(want(x + d, y), want(x, y))) ||
               (y + d >= 0 && y + d < 480 && !same(want(x, y + d), want(x, y)));
      }
      if (!read) continue;
      const Want w = want(x, y);
      if (w.any) continue;
      const Rgb got = Pixel(x, y);
      if (Near(got, w.colour, 0) || (w.or_.r >= 0 && Near(got, w.or_, 0))) continue;
      if (++differ <= 4) {
        ADD_FAILURE() << "(" << got.r << ", " << got.g << ", " << got.b << ") at (" << x << ", " << y << "), expected ("
                      << w.colour.r << ", " << w.colour.g << ", " << w.colour.b << ")";
      }
    }
  }
  return differ;
}

// Draws whose corners lie far off the screen, thousands to billions of pixels, draw on every
// device what they cover of it: four-corner squares reaching 16,384 and 100,000 pixels out, a
// quad from x -8193.25 to 1000.25 over the whole screen, a quad from x -3e9 to 320 (showing
// the Graph's last column there) and a strip of quads sharing edges over the same span,
// filled triangles with corners 20,000 and a billion pixels out, and a Graph turned at scale
// 10,000, mirrored and not, whose middle lies on the screen's.
TEST_F(PublicGuideDraw, FarCornersDrawOnEveryDevice) {
  const int white = WhiteGraph(32, 32), columns = ColumnGraph();
  ASSERT_GE(white, 0);
  ASSERT_GE(columns, 0);
  const Rgb full = {255, 255, 255}, black = {0, 0, 0};
  auto quad = [](float x1, float y1, float x2, float y2, int graph) {
    return DrawGraphQuadF(x1, y1, x2, y1, x2, y2, x1, y2, graph, 0);
  };
  auto within = [](int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
  };
  struct Case {
    const char* name;
    std::function<int()> draw;
    Picture want;
  };
  const Case cases[] = {
      {"a square at -16384 .. 16384", [&] { return quad(-16384, -16384, 16384, 16384, white); },
       [&](int, int) { return Want{full}; }},
      {"a square at -1e5 .. 1e5", [&] { return quad(-1e5f, -1e5f, 1e5f, 1e5f, white); },
       [&](int, int) { return Want{full}; }},
      {"a quad from x -8193.25 to 1000.25", [&] { return quad(-8193.25f, -20.5f, 1000.25f, 600.5f, white); },
       [&](int, int) { return Want{full}; }},
      {"a quad from x -3e9 to 320", [&] { return quad(-3e9f, 100, 320, 200, columns); },
       [&](int x, int y) { return Want{within(x, y, 0, 100, 319, 199) ? kColumns[3] : black}; }},
      {"a strip of quads from x -3e9 to 320",
       [&] {
         const float xs[4] = {-3e9f, -1e9f, -70000.5f, 320};
         for (int i = 0; i < 3; ++i) {
           if (quad(xs[i], 300, xs[i + 1], 400, columns) != 0) return -1;
         }
         return 0;
       },
       [&](int x, int y) { return Want{within(x, y, 0, 300, 319, 399) ? kColumns[3] : black}; }},
      {"a triangle with corners 20,000 pixels out",
       [&] { return DrawTriangleShape(-20000, 100, 20000, 100, 7, 20000, MakeScreenColorCode(255, 255, 255), 1); },
       [&](int, int y) { return Want{y >= 100 ? full : black}; }},
      {"a triangle with corners a billion pixels out",
       [&] {
         return DrawTriangleShape(-1000000000, 50, 1000000000, 50, 7, 1000000000, MakeScreenColorCode(255, 255, 255),
                                  1);
       },
       [&](int, int y) { return Want{y >= 50 ? full : black}; }},
      // At scale 10,000 the boundary of the Graph's columns 1 and 2 lies near x 320 (a texel
      // is 10,000 pixels wide there: the steps of software drawing's turn, in whole units of
      // 1/262144 texel a pixel, move it by a few pixels).
      {"a Graph turned at scale 10,000", [&] { return DrawGraphRotated(320, 240, 1e4, 0.0, columns, 0, 0, 0); },
       [&](int x, int) {
         return x < 316 ? Want{kColumns[1]} : x > 323 ? Want{kColumns[2]} : Want{kColumns[1], kColumns[2]};
       }},
      {"a Graph turned at scale 10,000, mirrored", [&] { return DrawGraphRotated(320, 240, 1e4, 0.0, columns, 0, 1, 0); },
       [&](int x, int) {
         return x < 316 ? Want{kColumns[2]} : x > 323 ? Want{kColumns[1]} : Want{kColumns[2], kColumns[1]};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetBlendModeState(0, 255), 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    ASSERT_EQ(c.draw(), 0);
    EXPECT_EQ(DiffersFrom(c.want), 0);
  }
  EXPECT_EQ(DeleteHandle(white), 0);
  EXPECT_EQ(DeleteHandle(columns), 0);
}

// A draw with a coordinate, scale or angle that is not a finite number (NaN or infinite) has
// no place: it draws nothing and gives -1 on every device, the Graph draws, the F forms of the
// flipped and sub-rectangle draws and the vertex list alike; so does a turn at scale 0.
TEST_F(PublicGuideDraw, CoordinatesThatAreNoNumbersDrawNothing) {
  const int white = WhiteGraph(32, 32);
  ASSERT_GE(white, 0);
  const float nan = std::nanf(""), inf = INFINITY;
  const VERTEX2D list[3] = {{10, 10, 0, 1, 0xFFFFFFFFu, 0, 0}, {nan, 10, 0, 1, 0xFFFFFFFFu, 1, 0},
                            {10, 90, 0, 1, 0xFFFFFFFFu, 0, 1}};
  struct Case {
    const char* name;
    std::function<int()> draw;
  };
  const Case cases[] = {
      {"DrawGraphAtF at NaN", [&] { return DrawGraphAtF(nan, 10, white, 0); }},
      {"DrawGraphAtF at infinity", [&] { return DrawGraphAtF(10, -inf, white, 0); }},
      {"DrawGraphStretchedF from NaN", [&] { return DrawGraphStretchedF(nan, 10, 110, 110, white, 0); }},
      {"DrawGraphStretchedF to infinity", [&] { return DrawGraphStretchedF(10, 10, 110, inf, white, 0); }},
      {"DrawGraphQuadF with a NaN corner",
       [&] { return DrawGraphQuadF(10, 10, 110, 10, nan, 110, 10, 110, white, 0); }},
      {"DrawGraphQuadF with NaN corners",
       [&] { return DrawGraphQuadF(nan, nan, nan, nan, nan, nan, nan, nan, white, 0); }},
      {"DrawGraphQuadF with an infinite corner",
       [&] { return DrawGraphQuadF(10, 10, 110, 10, 110, 110, -inf, 110, white, 0); }},
      {"DrawGraphFlippedF at NaN", [&] { return DrawGraphFlippedF(nan, 10, white, 0, 1, 0); }},
      {"DrawSubRectAtF at infinity", [&] { return DrawSubRectAtF(10, inf, 0, 0, 8, 8, white, 0, 0, 0); }},
      {"DrawSubRectStretchedF from NaN", [&] { return DrawSubRectStretchedF(nan, 10, 110, 110, 0, 0, 8, 8, white, 0); }},
      {"DrawGraphRotated at scale NaN", [&] { return DrawGraphRotated(320, 240, std::nan(""), 0.0, white, 0, 0, 0); }},
      {"DrawGraphRotated at an infinite scale", [&] { return DrawGraphRotated(320, 240, INFINITY, 0.0, white, 0, 1, 0); }},
      {"DrawGraphRotated at an infinite angle", [&] { return DrawGraphRotated(320, 240, 2.0, -INFINITY, white, 0, 0, 0); }},
      {"DrawGraphRotated at scale 0", [&] { return DrawGraphRotated(320, 240, 0.0, 0.0, white, 0, 0, 0); }},
      {"DrawVertexList2D with a NaN corner", [&] { return DrawVertexList2D(list, 3, 4, white, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.draw(), -1);
  }
  EXPECT_EQ(DiffersFrom([](int, int) { return Want{{0, 0, 0}}; }), 0) << "pixels drawn";
  EXPECT_EQ(DeleteHandle(white), 0);
}

// Software drawing takes corners up to 2^40 pixels (about 1.1e12) from 0: a stretched or
// four-corner draw with a coordinate beyond, or a mirrored turn whose corners may reach
// beyond, gives -1 there and draws nothing. The devices draw them.
TEST_F(PublicGuideDraw, SoftwareDrawingRefusesCornersBeyondItsReach) {
  const bool software = SoftwareRun();
  const int white = WhiteGraph(32, 32);
  ASSERT_GE(white, 0);
  const float beyond = 1.2e12f, inside = 1.0e12f;
  struct Case {
    const char* name;
    std::function<int()> draw;
    bool refused;  // by software drawing
  };
  const Case cases[] = {
      {"DrawGraphQuadF reaching 1.2e12",
       [&] { return DrawGraphQuadF(-beyond, 10, 100, 10, 100, 100, -beyond, 100, white, 0); }, true},
      {"DrawGraphStretchedF reaching 1.2e12", [&] { return DrawGraphStretchedF(10, 10, 100, beyond, white, 0); }, true},
      {"DrawGraphRotated mirrored at scale 7.5e10 (position plus scale times 32 past 2^40)",
       [&] { return DrawGraphRotated(320, 240, 7.5e10, 0.0, white, 0, 1, 0); }, true},
      {"DrawGraphQuadF reaching 1e12",
       [&] { return DrawGraphQuadF(-inside, 10, 100, 10, 100, 100, -inside, 100, white, 0); }, false},
      {"DrawGraphStretchedF reaching 1e12", [&] { return DrawGraphStretchedF(10, 10, 100, inside, white, 0); }, false},
      {"DrawGraphRotated at scale 7.5e10", [&] { return DrawGraphRotated(320, 240, 7.5e10, 0.0, white, 0, 0, 0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    const int result = c.draw();
    if (software && c.refused) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(DiffersFrom([](int, int) { return Want{kBlack}; }), 0) << "pixels drawn";
    } else {
      // Each draw covers (60, 60) at least.
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(Near(Pixel(60, 60), {255, 255, 255}, 0));
    }
  }
  EXPECT_EQ(DeleteHandle(white), 0);
}

// A Graph whose pixel (x, y) tells its place: red 8 x + 4, green 8 y + 4, blue 100 (up to
// 31 x 31 pixels).
int PlaceGraph(int width, int height) {
  const std::vector<uint8_t> bmp =
      Bmp24(width, height, [](int x, int y) { return Rgb{8 * x + 4, 8 * y + 4, 100}; });
  return CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, width, height, nullptr);
}

// The colour of the pixel (x, y) of a PlaceGraph.
Rgb PlaceColour(int x, int y) { return Rgb{8 * x + 4, 8 * y + 4, 100}; }

// An unscaled Graph mirrored at an F position shows every pixel of the Graph, one each, on
// every device: with the fraction taken off the position in software, the exact position on
// a device (the pixels whose centres the Graph covers). DrawGraphFlippedF(-0.25, 20.75) of a
// 31 x 31 Graph mirrored left to right covers x 0..30 showing columns 30..0 everywhere, rows
// 21..51 on a device and 20..50 in software; DrawSubRectAtF(-0.75, -0.25) of a 12 x 5 part,
// mirrored both ways, covers x 0..11 in software and 0..10 on a device (its column 0 falls on
// x -1 there), y 0..4.
TEST_F(PublicGuideDraw, MirroredDrawsAtFractionsShowEveryPixel) {
  const bool software = SoftwareRun();
  const int graph = PlaceGraph(31, 31);
  ASSERT_GE(graph, 0);
  struct Case {
    const char* name;
    float x, y;
    int srcX, srcY, width, height;
    int flipX, flipY;
    bool part;  // DrawSubRectAtF, else DrawGraphFlippedF
  };
  const Case cases[] = {
      {"DrawGraphFlippedF(-0.25, 20.75), mirrored left to right", -0.25f, 20.75f, 0, 0, 31, 31, 1, 0, false},
      {"DrawGraphFlippedF(200.25, -0.75), mirrored upside down", 200.25f, -0.75f, 0, 0, 31, 31, 0, 1, false},
      {"DrawGraphFlippedF(-0.75, 300.25), mirrored both ways", -0.75f, 300.25f, 0, 0, 31, 31, 1, 1, false},
      {"DrawSubRectAtF(-0.75, -0.25) of a 12 x 5 part, mirrored both ways", -0.75f, -0.25f, 7, 3, 12, 5, 1, 1, true},
      {"DrawSubRectAtF(400.25, -0.75) of a 12 x 5 part, mirrored left to right", 400.25f, -0.75f, 7, 3, 12, 5, 1, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    const int result = c.part ? DrawSubRectAtF(c.x, c.y, c.srcX, c.srcY, c.width, c.height, graph, 0, c.flipX, c.flipY)
                              : DrawGraphFlippedF(c.x, c.y, graph, 0, c.flipX, c.flipY);
    ASSERT_EQ(result, 0);
    // Where the part's column i lands: at the position taken toward zero in software, at the
    // first pixel whose centre lies at or right of the exact position on a device.
    auto first = [&](float p) { return software ? int(std::trunc(p)) : int(std::ceil(p - 0.5f)); };
    const int left = first(c.x), top = first(c.y);
    const Picture want = [&](int x, int y) {
      const int i = x - left, j = y - top;
      if (i < 0 || i >= c.width || j < 0 || j >= c.height) return Want{{0, 0, 0}};
      return Want{PlaceColour(c.srcX + (c.flipX ? c.width - 1 - i : i), c.srcY + (c.flipY ? c.height - 1 - j : j))};
    };
    EXPECT_EQ(DiffersFrom(want), 0);
  }
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// A stretch shows, at each pixel, the texel under the pixel's centre on the devices and under
// its top-left corner in software, where the scale is held in 16.16 fixed point (texel
// floor((x - left) * 65536 / floor(width * 65536 / Graph width)), counted from the far edge
// when mirrored). A 31 x 31 Graph stretched over (362, 14) - (406, 39) shows row 9 at pixel
// (393, 21) on the devices and row 8 in software; the same mirrored, a part of it, and an
// integer stretch. (Graph sizes are odd, so that no pixel centre falls on a texel boundary.)
TEST_F(PublicGuideDraw, StretchesSampleAtPixelCentresOnDevicesAndCornersInSoftware) {
  const bool software = SoftwareRun();
  const int graph = PlaceGraph(31, 31);
  ASSERT_GE(graph, 0);
  struct Case {
    const char* name;
    std::function<int()> draw;
    int x1, y1, x2, y2;  // the rectangle as given (reversed corners mirror)
    int srcX, srcY, width, height;
  };
  const Case cases[] = {
      {"DrawGraphStretchedF(362, 14, 406, 39)", [&] { return DrawGraphStretchedF(362, 14, 406, 39, graph, 0); }, 362, 14,
       406, 39, 0, 0, 31, 31},
      {"DrawGraphStretchedF(406, 139, 362, 114), mirrored both ways",
       [&] { return DrawGraphStretchedF(406, 139, 362, 114, graph, 0); }, 406, 139, 362, 114, 0, 0, 31, 31},
      {"DrawSubRectStretchedF(100, 200, 170, 260) of the 21 x 11 part at (5, 7)",
       [&] { return DrawSubRectStretchedF(100, 200, 170, 260, 5, 7, 21, 11, graph, 0); }, 100, 200, 170, 260, 5, 7, 21,
       11},
      {"DrawGraphStretched(200, 300, 263, 330)", [&] { return DrawGraphStretched(200, 300, 263, 330, graph, 0); }, 200,
       300, 263, 330, 0, 0, 31, 31},
  };
  // The texel of pixel p along one axis of the rectangle from a to b over n texels.
  auto texel = [&](int a, int b, int n, int p) {
    const int lo = std::min(a, b), size = std::abs(b - a);
    int k;
    if (software) {
      const int64_t ratio = (int64_t(size) << 16) / n;
      k = int((int64_t(p - lo) << 16) / ratio);
    } else {
      k = int(std::floor((p + 0.5 - lo) * n / size));
    }
    return a < b ? k : n - 1 - k;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    ASSERT_EQ(c.draw(), 0);
    const Picture want = [&](int x, int y) {
      if (x < std::min(c.x1, c.x2) || x >= std::max(c.x1, c.x2) || y < std::min(c.y1, c.y2) ||
          y >= std::max(c.y1, c.y2)) {
        return Want{kBlack};
      }
      return Want{PlaceColour(c.srcX + texel(c.x1, c.x2, c.width, x), c.srcY + texel(c.y1, c.y2, c.height, y))};
    };
    EXPECT_EQ(DiffersFrom(want), 0);
  }
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
  ASSERT_EQ(DrawGraphStretchedF(362, 14, 406, 39, graph, 0), 0);
  EXPECT_TRUE(Near(Pixel(393, 21), software ? PlaceColour(21, 8) : PlaceColour(22, 9), 0));
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// Where each device puts a turned Graph (DrawGraphRotated about (x, y) = (320, 240), pixel
// (i, j) covering the square from (i, j) to (i + 1, j + 1)): the Graph's point P lands on the
// screen point S, and each pixel shows the texel under its sample point (the pixel's centre on
// the devices, its top-left corner in software), a sample on the Graph's edge or on a
// boundary between texels going to the texel whose left or top edge it is on the screen.
//   Direct3D 11: P = (w div 2, h div 2) on S = (x, y); when both sides are odd and the scale
//   is 1, P = (w / 2, h / 2), the middle of the Graph's pixel (w div 2, h div 2), on
//   (x - 0.5, y - 0.5), the middle of pixel (x - 1, y - 1); at another scale P = (w / 2, h / 2)
//   on (x, y).
//   Direct3D 9: at scale 1, P = (w / 2, h / 2) on (x, y) for even sides; on (x + 0.5, y + 0.5),
//   the middle of pixel (x, y), for odd ones, and when one side is odd and the other even,
//   P = (w / 2, h / 2 - 0.5) (or (w / 2 - 0.5, h / 2)), half a pixel less on the even side,
//   on (x + 0.5, y + 0.5); at another scale P = (w / 2, h / 2) on (x, y).
//   Software drawing: P = (w div 2, h div 2) on (x, y) at any scale, sampled at pixel corners.
// Even Graphs therefore land alike on the three at every quarter turn and at any angle on the
// devices; a 31 x 17 Graph at scale 1 covers x 304..334 on Direct3D 11 and x 305..335 on
// Direct3D 9 and in software at angle 0. Sizes even and odd on each side, at quarter turns
// and two oblique angles, scales 1 and 3; on a device a sample within 1/100 of a texel of a
// boundary or an edge may go either way (its float arithmetic), in software within 1/1000
// (the steps of its 14.18 fixed point).
TEST_F(PublicGuideDraw, TurnsPutTheGraphWhereEachDeviceSays) {
  const std::string device = ExpectedDevice();
  const bool software = device == "software";
  const double kPi = 3.14159265358979323846;
  struct Case {
    int w, h;
    double scale;
    int quarter;   // the angle in quarter turns, or -1 for `angle`
    double angle;
  };
  std::vector<Case> cases;
  const int sizes[][2] = {{16, 16}, {31, 17}, {15, 16}, {16, 15}};
  for (const auto& size : sizes) {
    for (int quarter = 0; quarter < 4; ++quarter) cases.push_back({size[0], size[1], 1.0, quarter, 0});
    for (double angle : {0.3, 2.0}) cases.push_back({size[0], size[1], 1.0, -1, angle});
  }
  cases.push_back({31, 17, 3.0, 0, 0});
  cases.push_back({31, 17, 3.0, -1, 0.3});
  const int x = 320, y = 240;
  for (const Case& c : cases) {
    const double angle = c.quarter >= 0 ? c.quarter * kPi / 2 : c.angle;
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at scale " << c.scale << ", angle " << angle);
    const int graph = PlaceGraph(c.w, c.h);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
    ASSERT_EQ(DrawGraphRotated(x, y, c.scale, angle, graph, 0, 0, 0), 0);
    // P and S by the lines above.
    const bool oddW = c.w % 2 != 0, oddH = c.h % 2 != 0;
    double px = c.w / 2, py = c.h / 2, sx = x, sy = y;
    if (!software && (c.scale != 1.0 || (oddW && oddH) || (device == "d3d9" && oddW != oddH))) {
      px = c.w / 2.0, py = c.h / 2.0;
    }
    if (c.scale == 1.0 && oddW && oddH && device == "d3d11") sx = x - 0.5, sy = y - 0.5;
    if (c.scale == 1.0 && (oddW || oddH) && device == "d3d9") {
      sx = x + 0.5, sy = y + 0.5;
      if (oddW != oddH) (oddW ? py : px) -= 0.5;
    }
    const double sample = software ? 0.0 : 0.5, slack = software ? 1e-3 : 1e-2;
    // The screen's axes in the Graph: exact at quarter turns.
    const int cq[4] = {1, 0, -1, 0}, sq[4] = {0, 1, 0, -1};
    const double cs = c.quarter >= 0 ? cq[c.quarter] : std::cos(angle), sn = c.quarter >= 0 ? sq[c.quarter] : std::sin(angle);
    const Picture want = [&](int i, int j) {
      const double dx = i + sample - sx, dy = j + sample - sy;
      const double u = px + (dx * cs + dy * sn) / c.scale, v = py + (dy * cs - dx * sn) / c.scale;
      // The texel on the side where the position grows to the right (or downward) takes a
      // sample on a boundary; one within the slack may go either way.
      const bool uUp = cs > 1e-9 || (std::fabs(cs) <= 1e-9 && sn > 0), vUp = -sn > 1e-9 || (std::fabs(sn) <= 1e-9 && cs > 0);
      auto index = [](double p, bool up) { return int(up ? std::floor(p) : std::ceil(p) - 1); };
      auto shown = [&](int a, int b) { return a >= 0 && a < c.w && b >= 0 && b < c.h ? PlaceColour(a, b) : kBlack; };
      const int a = index(u, uUp), b = index(v, vUp);
      Want w{shown(a, b)};
      // The texel across the boundary nearest to a position.
      auto across = [](double p, int k) { return k == int(std::round(p)) ? k - 1 : int(std::round(p)); };
      const double nearU = std::fabs(u - std::round(u)), nearV = std::fabs(v - std::round(v));
      if (c.quarter < 0 && (nearU <= slack || nearV <= slack)) {
        w.or_ = shown(nearU <= slack ? across(u, a) : a, nearV <= slack ? across(v, b) : b);
        // Near a corner of four texels any of them may show (rarely).
        w.any = nearU <= slack && nearV <= slack;
      }
      if (c.quarter >= 0 && (nearU <= slack || nearV <= slack)) {
        // At a quarter turn a sample lies on a boundary or well off it. Software drawing
        // follows the rule above exactly at scale 1 (its 14.18 steps are whole there), within
        // a unit of its fixed point at another scale; a device picks either texel at an inner
        // boundary (its interpolation rounds), and its Graph's edges follow the rule.
        const bool exact = software && c.scale == 1.0;
        const bool innerU = nearU <= slack && (software || (u > 0.5 && u < c.w - 0.5));
        const bool innerV = nearV <= slack && (software || (v > 0.5 && v < c.h - 0.5));
        if (!exact) w.or_ = shown(innerU ? across(u, a) : a, innerV ? across(v, b) : b);
      }
      return w;
    };
    EXPECT_EQ(DiffersFrom(want), 0);
    EXPECT_EQ(DeleteHandle(graph), 0);
  }
  // The example.
  const int odd = PlaceGraph(31, 17);
  ASSERT_EQ(DrawRectangle(0, 0, 640, 480, MakeScreenColorCode(0, 0, 0), 1), 0);
  ASSERT_EQ(DrawGraphRotated(x, y, 1.0, 0.0, odd, 0, 0, 0), 0);
  const Covered got = CoveredIn(280, 210, 360, 270);
  EXPECT_EQ(got.left, device == "d3d11" ? 304 : 305);
  EXPECT_EQ(got.right, device == "d3d11" ? 334 : 335);
  EXPECT_EQ(DeleteHandle(odd), 0);
}

// Vertex lists take u and v over the Graph's texture, 0 to 1 across its whole width and
// height (GetGraphTextureDimensions), not over the Graph: a 21 x 11 part of a 31 x 31 sheet
// (MakeSubRectGraph), whose texture is the sheet's, drawn on a 100 x 100 square with u and v
// from 0 to 1 shows the sheet's texels from (0, 0) on. Software drawing draws no vertex list.
TEST_F(PublicGuideDraw, VertexListsTakeUAndVOverTheTexture) {
  const bool d3d9 = std::string(ExpectedDevice()) == "d3d9";
  const int sheet = PlaceGraph(31, 31);
  ASSERT_GE(sheet, 0);
  const int part = MakeSubRectGraph(5, 7, 21, 11, sheet);
  ASSERT_GE(part, 0);
  const bool device = IsHardwareDrawing() == 1;
  int tw = 0, th = 0;
  ASSERT_EQ(GetGraphTextureDimensions(part, &tw, &th), 0);
  if (device) {
    ASSERT_GE(tw, 31);
    ASSERT_GE(th, 31);
  }
  auto vertex = [](float x, float y, float u, float v) { return VERTEX2D{x, y, 0, 1, 0xFFFFFFFFu, u, v}; };
  const VERTEX2D square[6] = {vertex(100, 100, 0, 0), vertex(200, 100, 1, 0), vertex(100, 200, 0, 1),
                              vertex(200, 100, 1, 0), vertex(200, 200, 1, 1), vertex(100, 200, 0, 1)};
  EXPECT_EQ(DrawVertexList2D(square, 6, 4, part, 0), device ? 0 : -1);
  // Pixel centres on Direct3D 11, whole coordinates on Direct3D 9; texels past the sheet's own
  // (a texture padded to a larger size) are not looked at.
  const double sample = d3d9 ? 0.0 : 0.5;
  const Picture want = [&](int x, int y) {
    const int tx = int(std::floor((x + sample - 100) / 100 * tw)), ty = int(std::floor((y + sample - 100) / 100 * th));
    const bool inside = x + sample >= 100 && x + sample < 200 && y + sample >= 100 && y + sample < 200;
    if (!device || !inside) return Want{kBlack};
    if (tx >= 31 || ty >= 31) return Want{kBlack, kBlack, true};  // padding: anything
    return Want{PlaceColour(tx, ty)};
  };
  EXPECT_EQ(DiffersFrom(want), 0);
  EXPECT_EQ(DeleteHandle(part), 0);
  EXPECT_EQ(DeleteHandle(sheet), 0);
}

// --- Parts of a sprite sheet -----------------------------------------------------------------------

// A sheet of three 4 x 4 parts, red, green and blue, side by side; with a gap, each part sits
// in a 6 x 6 square whose one-pixel rim repeats the part's own colour.
int SpriteSheet(bool gap) {
  const Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const int cell = gap ? 6 : 4;
  const std::vector<uint8_t> bmp = Bmp24(3 * cell, cell, [&](int x, int) { return colours[x / cell]; });
  return CreateGraphFromMemoryImage(bmp.data(), int(bmp.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
}

TEST_F(PublicGuideDraw, SheetPartsStretchedWithBilinearFiltering) {
  const bool device = IsHardwareDrawing() == 1;
  const Rgb green = {0, 255, 0};
  for (bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "parts with a gap" : "parts side by side");
    const int sheet = SpriteSheet(gap);
    ASSERT_GE(sheet, 0);
    const int part = gap ? MakeSubRectGraph(7, 1, 4, 4, sheet) : MakeSubRectGraph(4, 0, 4, 4, sheet);
    ASSERT_GE(part, 0);
    const int y = gap ? 300 : 200;
    ASSERT_EQ(SetTextureFilterMode(1), 0);
    ASSERT_EQ(DrawGraphStretched(100, y, 260, y + 40, part, 0), 0);
    ASSERT_EQ(SetTextureFilterMode(0), 0);
    EXPECT_TRUE(Near(Pixel(180, y + 20), green, 0)) << "the middle of the part";
    const Rgb left = Pixel(100, y + 20), right = Pixel(259, y + 20);
    if (gap || !device) {
      EXPECT_TRUE(Near(left, green, 0)) << "the left edge";
      EXPECT_TRUE(Near(right, green, 0)) << "the right edge";
    } else {
      // Bilinear filtering reaches half a texel past the part into its neighbours.
      EXPECT_GT(left.r, 64) << "the red neighbour at the left edge";
      EXPECT_GT(right.b, 64) << "the blue neighbour at the right edge";
    }
    EXPECT_TRUE(Near(Pixel(99, y + 20), {0, 0, 0}, 0)) << "left of the part";
    EXPECT_TRUE(Near(Pixel(260, y + 20), {0, 0, 0}, 0)) << "right of the part";
    EXPECT_EQ(DeleteHandle(part), 0);
    EXPECT_EQ(DeleteHandle(sheet), 0);
  }
}

// --- Files through an archive --------------------------------------------------------------------

// The archive Marks.zka, packed at build time from tests/fixtures/Marks (Quarter.bmp: 8 x 8,
// left half blue, right half yellow), stands for the folder Marks beside it. The folder is
// there too, with a Quarter.bmp of its own (white) and a file that the archive lacks (green).
TEST_F(PublicGuideDraw, ArchiveOfAFolderIsReadFirst) {
  ASSERT_TRUE(CopyFileW(WinePath(ZK_GUIDE_ARCHIVE).c_str(), L"Marks.zka", FALSE));
  CreateDirectoryW(L"Marks", nullptr);
  ASSERT_TRUE(WriteBytes(L"Marks\\Quarter.bmp", Bmp24(8, 8, [](int, int) { return Rgb{255, 255, 255}; })));
  ASSERT_TRUE(WriteBytes(L"Marks\\Only.bmp", Bmp24(4, 4, [](int, int) { return Rgb{0, 255, 0}; })));

  const int quarter = LoadGraphFile("Marks\\Quarter.bmp", 0);
  ASSERT_GE(quarter, 0);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphDimensions(quarter, &width, &height), 0);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 8);
  ASSERT_EQ(DrawGraphAt(100, 100, quarter, 0), 0);
  EXPECT_TRUE(Near(Pixel(101, 103), {0, 0, 255}, 0)) << "the archive's picture, not the folder's";
  EXPECT_TRUE(Near(Pixel(106, 103), {255, 255, 0}, 0)) << "the archive's picture, not the folder's";

  const int only = LoadGraphFile("Marks\\Only.bmp", 0);
  ASSERT_GE(only, 0) << "a file the archive lacks comes from the folder";
  ASSERT_EQ(DrawGraphAt(200, 100, only, 0), 0);
  EXPECT_TRUE(Near(Pixel(201, 101), {0, 255, 0}, 0));
  EXPECT_EQ(LoadGraphFile("Marks\\Missing.bmp", 0), -1);

  EXPECT_EQ(DeleteHandle(quarter), 0);
  EXPECT_EQ(DeleteHandle(only), 0);
  DeleteFileW(L"Marks\\Quarter.bmp");
  DeleteFileW(L"Marks\\Only.bmp");
  RemoveDirectoryW(L"Marks");
  DeleteFileW(L"Marks.zka");
}

// --- Sound ---------------------------------------------------------------------------------------

// The shared format of the system's default output device, which the library's mixer writes.
struct MixFormat {
  int rate = 0, channels = 0, bits = 0;
  bool isFloat = false;
};

const GUID kClsidDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const GUID kIidDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const GUID kIidAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};

// The few methods used, in their vtable order.
struct DeviceEnumeratorVtbl {
  void* unknown[3];
  void* enumAudioEndpoints;
  HRESULT(STDMETHODCALLTYPE* getDefaultAudioEndpoint)(void* self, int flow, int role, void** device);
};
struct DeviceVtbl {
  void* unknown[3];
  HRESULT(STDMETHODCALLTYPE* activate)(void* self, REFIID iid, DWORD context, void* params, void** out);
};
struct AudioClientVtbl {
  void* unknown[3];
  void* methods[5];  // Initialize .. IsFormatSupported
  HRESULT(STDMETHODCALLTYPE* getMixFormat)(void* self, WAVEFORMATEX** format);
};
template <class Vtbl>
Vtbl* Methods(void* object) {
  return *static_cast<Vtbl**>(object);
}
void Release(void* object) {
  if (object) static_cast<IUnknown*>(object)->Release();
}

MixFormat QueryMixFormat() {
  MixFormat out;
  const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  void *enumerator = nullptr, *device = nullptr, *client = nullptr;
  WAVEFORMATEX* format = nullptr;
  if (SUCCEEDED(CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, kIidDeviceEnumerator, &enumerator)) &&
      SUCCEEDED(Methods<DeviceEnumeratorVtbl>(enumerator)->getDefaultAudioEndpoint(enumerator, 0, 0, &device)) &&
      SUCCEEDED(Methods<DeviceVtbl>(device)->activate(device, kIidAudioClient, CLSCTX_ALL, nullptr, &client)) &&
      SUCCEEDED(Methods<AudioClientVtbl>(client)->getMixFormat(client, &format))) {
    out.rate = int(format->nSamplesPerSec);
    out.channels = format->nChannels;
    out.bits = format->wBitsPerSample;
    out.isFloat = format->wFormatTag == 3;
    if (format->wFormatTag == 0xFFFE && format->cbSize >= 22) {
      const uint8_t* sub = reinterpret_cast<const uint8_t*>(format) + sizeof(WAVEFORMATEX) + 6;
      out.isFloat = sub[0] == 3 && sub[1] == 0;
    }
    CoTaskMemFree(format);
  }
  Release(client);
  Release(device);
  Release(enumerator);
  if (comStarted) CoUninitialize();
  return out;
}

// A 16-bit stereo WAVE image of a sine at `level` of full scale.
std::vector<uint8_t> SineWave(double frequency, double level, int rate, int frames) {
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
  const uint32_t dataBytes = uint32_t(frames) * 4;
  Put32(w, 36 + dataBytes);
  for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
  Put32(w, 16);
  Put16(w, 1);
  Put16(w, 2);
  Put32(w, uint32_t(rate));
  Put32(w, uint32_t(rate) * 4);
  Put16(w, 4);
  Put16(w, 16);
  for (char c : std::string("data")) w.push_back(uint8_t(c));
  Put32(w, dataBytes);
  for (int i = 0; i < frames; ++i) {
    const long s = std::lround(level * 32767 * std::sin(2 * 3.14159265358979323846 * frequency * i / rate));
    Put16(w, uint16_t(int16_t(s)));
    Put16(w, uint16_t(int16_t(s)));
  }
  return w;
}

// The first channel of what the device file holds, as values of full scale 1.
std::vector<double> FirstChannel(const std::string& bytes, const MixFormat& f) {
  std::vector<double> out;
  const size_t frame = size_t(f.channels) * size_t(f.bits / 8);
  for (size_t at = 0; frame && at + frame <= bytes.size(); at += frame) {
    if (f.isFloat && f.bits == 32) {
      float v;
      std::memcpy(&v, &bytes[at], 4);
      out.push_back(v);
    } else if (f.bits == 16) {
      int16_t v;
      std::memcpy(&v, &bytes[at], 2);
      out.push_back(v / 32768.0);
    } else if (f.bits == 32) {
      int32_t v;
      std::memcpy(&v, &bytes[at], 4);
      out.push_back(v / 2147483648.0);
    }
  }
  return out;
}

// The stretches of sound between silences of at least `gap` frames: first frame and length.
std::vector<std::pair<size_t, size_t>> Bursts(const std::vector<double>& s, size_t gap) {
  std::vector<std::pair<size_t, size_t>> bursts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == 0) ++i;
    if (i == s.size()) break;
    const size_t start = i;
    size_t lastSound = i, quiet = 0;
    for (; i < s.size() && quiet < gap; ++i) {
      if (s[i] != 0) {
        lastSound = i;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    bursts.push_back({start, lastSound + 1 - start});
  }
  return bursts;
}

void PumpFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    ASSERT_EQ(PumpMessages(), 0);
    Sleep(5);
  }
}

void PlayToTheEnd(int sound) {
  ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  const DWORD start = GetTickCount();
  while (CheckSoundPlaying(sound) == 1 && GetTickCount() - start < 10000) ASSERT_EQ(PumpMessages(), 0);
  ASSERT_EQ(CheckSoundPlaying(sound), 0) << "the sound never ended";
}

// Deletes the device file and the numbered files that the device starts beside it when the
// file exists already (each start of the library opens the device anew).
void DeleteDeviceFiles(const std::wstring& file) {
  const std::wstring folder = file.substr(0, file.find_last_of(L'\\') + 1);
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((file + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do DeleteFileW((folder + found.cFileName).c_str());
  while (FindNextFileW(find, &found));
  FindClose(find);
}

class PublicGuideSound : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* unixFile = std::getenv("MORVANE_SOUND_FILE");
    if (unixFile == nullptr || unixFile[0] != '/') GTEST_SKIP() << "no file sound device (MORVANE_SOUND_FILE)";
    file_ = WinePath(unixFile);
    DeleteDeviceFiles(file_);
    format_ = QueryMixFormat();
    ASSERT_GT(format_.rate, 0) << "no shared format of the output device";
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(InitLibrary(), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) EndLibrary();
  }
  std::wstring file_;
  MixFormat format_;
  bool started_ = false;
};

// A 1 kHz sine at half of full scale, played at volumes 10000, 7000 and 5000 with silence
// between: the level of each in the device's file against the sine's own.
TEST_F(PublicGuideSound, VolumeIsHundredthsOfADecibel) {
  const int rate = format_.rate;
  const std::vector<uint8_t> wave = SineWave(1000, 0.5, rate, rate);  // 1 s at the device's rate
  const int sound = LoadSoundFromMemImage(wave.data(), (long long)wave.size(), 1);
  ASSERT_GE(sound, 0);
  const int volumes[] = {10000, 7000, 5000};
  const double decibels[] = {0, -30, -50};
  PumpFor(200);
  for (int volume : volumes) {
    ASSERT_EQ(SetSoundVolume(volume, sound), 0);
    PlayToTheEnd(sound);
    PumpFor(600);
  }
  EXPECT_EQ(DeleteHandle(sound), 0);
  EXPECT_EQ(EndLibrary(), 0);  // closes the device: the file then holds all that was played
  started_ = false;

  const std::vector<double> played = FirstChannel(ReadBytes(file_), format_);
  const auto bursts = Bursts(played, size_t(rate) / 10);
  ASSERT_EQ(bursts.size(), 3u) << "three plays with silence between them, in " << played.size() << " frames";
  const double reference = 0.5 * 32767 / 32768 / std::sqrt(2.0);  // the sine's RMS
  // The level of a play: the median of the RMS over spans of 10 ms (ten whole periods) in its
  // middle half second, so that a moment where the device ran ahead of the mixer does not
  // count.
  const size_t span = size_t(rate) / 100;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_GE(bursts[i].second, size_t(rate) * 9 / 10) << "play " << i << " is cut short";
    const size_t from = bursts[i].first + size_t(rate) / 5;
    std::vector<double> levels;
    int rises = 0;
    for (size_t at = from; at + span <= from + size_t(rate) / 2; at += span) {
      double sum = 0;
      for (size_t k = at; k < at + span; ++k) {
        sum += played[k] * played[k];
        if (played[k - 1] < 0 && played[k] >= 0) ++rises;
      }
      levels.push_back(std::sqrt(sum / double(span)));
    }
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    const double level = 20 * std::log10(levels[levels.size() / 2] / reference);
    std::printf("volume %d: %.3f dB (%d Hz)\n", volumes[i], level, rises * 2);
    EXPECT_NEAR(rises * 2, 1000, 20) << "volume " << volumes[i] << ": not the sine played";
    EXPECT_NEAR(level, decibels[i], 0.1) << "volume " << volumes[i];
  }
}

// Buffer counts 1 .. 10; the file loader cuts a larger one to 10, the memory loader refuses
// it; a count of 0 gives a Sound that cannot play.
TEST_F(PublicGuideSound, BufferCountRange) {
  const std::vector<uint8_t> wave = SineWave(1000, 0.5, format_.rate, format_.rate / 20);
  ASSERT_TRUE(WriteBytes(L"count.wav", wave));
  struct Case {
    bool fromFile;
    int count;
    bool loads, plays;
  };
  const Case cases[] = {
      {false, 1, true, true},  {false, 10, true, true}, {false, 11, false, false}, {false, 0, true, false},
      {true, 1, true, true},   {true, 10, true, true},  {true, 11, true, true},    {true, 0, true, false},
      {true, -3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fromFile ? "file" : "memory") << ", count " << c.count);
    const int sound = c.fromFile ? LoadSoundFileToHandle("count.wav", c.count)
                                 : LoadSoundFromMemImage(wave.data(), (long long)wave.size(), c.count);
    if (!c.loads) {
      EXPECT_EQ(sound, -1);
      continue;
    }
    ASSERT_GE(sound, 0);
    EXPECT_EQ(PlaySoundHandle(sound, 1, 1), c.plays ? 0 : -1);
    EXPECT_EQ(DeleteHandle(sound), 0);
  }
  DeleteFileW(L"count.wav");
}

}  // namespace
