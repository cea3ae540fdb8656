// What Morvane.h tells a program, checked through the calls a program makes and nothing else
// of the library: the start-up defaults and the refusal of a second window of the same
// class; every blend mode on one pixel, against the blend formulas; the direction and centre
// of a quarter turn; the cut of a sub-rectangle past its Graph; the sound volume in decibels,
// measured in what the file sound device received; the buffer counts of the sound loaders;
// and a file read through an archive that the project's packer made of its folder.
// One program, run once per device (tests/ZkHeaderTests.cmake): Direct3D 11 with the file
// sound device (MORVANE_TEST_DEVICE=d3d11), Direct3D 9 with Direct3D 11 switched off in Wine
// (d3d9) and software drawing (software, which declines the device); the two later runs
// draw only.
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

Rgb Pixel(int x, int y) {
  const uint32_t v = uint32_t(ReadScreenPixel(x, y));
  return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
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
// others; a device draws modes outside 0..27 as mode 0.
int Blend(int mode, bool device, int d, int c, int p) {
  const double a = p / 255.0;
  const double c4 = std::fmin(4.0 * c, 255.0);
  double v = d;
  const bool everywhere = mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11;
  if (!device && !everywhere) return d;
  if (device && (mode < 0 || mode > 27)) mode = 0;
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
