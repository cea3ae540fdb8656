// Software drawing through the library's public calls, in a whole library life cycle under
// Wine with the graphics device declined (window mode, 640 x 480): the public box cases that
// the device back ends run too, and one scene (sprites at odd positions and across the
// edges, stretched, mirrored, rotated by 30 and 90 degrees, add particles, a fade, boxes,
// circles, rings, triangles, outlines and text) drawn at 32 and at 16 bits and compared
// pixel for pixel with a committed PNG. On a difference the test writes the drawn image and
// a difference image (red where they differ, the expected image dimmed elsewhere) beside its
// run and names them.
// A new expected image: run the test, look at the written "...-actual.png", and copy it over
// tests/fixtures/software/ under the expected name.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsHw.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kPi = 3.14159265358979323846;

// The Windows path of a file of the source tree (Wine maps the root to drive Z).
std::wstring SourcePath(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  std::wstring wide;
  for (char c : path) wide.push_back(c == '/' ? L'\\' : wchar_t(uint8_t(c)));
  return wide;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out.push_back(char(c));
  return out;
}

// --- PNG files through WIC ------------------------------------------------------------------

using Pixels = std::vector<uint32_t>;  // 0x00RRGGBB, top row first

bool ReadPng(const std::wstring& path, Pixels* pixels) {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT w = 0, h = 0;
  bool ok = SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                         WICDecodeMetadataCacheOnDemand, &decoder)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                            0.0, WICBitmapPaletteTypeCustom)) &&
            SUCCEEDED(converter->GetSize(&w, &h)) && w == UINT(kWidth) && h == UINT(kHeight);
  if (ok) {
    pixels->assign(size_t(w) * h, 0);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, w * 4, UINT(pixels->size() * 4),
                                         reinterpret_cast<BYTE*>(pixels->data())));
    for (uint32_t& p : *pixels) p &= 0xFFFFFF;
  }
  if (converter != nullptr) converter->Release();
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  factory->Release();
  return ok;
}

bool WritePng(const std::wstring& path, const Pixels& pixels) {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  std::vector<uint8_t> rows(size_t(kWidth) * kHeight * 3);
  for (size_t i = 0; i < pixels.size(); i++) {
    rows[i * 3 + 0] = uint8_t(pixels[i]);
    rows[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    rows[i * 3 + 2] = uint8_t(pixels[i] >> 16);
  }
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
            SUCCEEDED(frame->SetSize(kWidth, kHeight)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
            IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
            SUCCEEDED(frame->WritePixels(kHeight, kWidth * 3, UINT(rows.size()), rows.data())) &&
            SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  if (frame != nullptr) frame->Release();
  if (encoder != nullptr) encoder->Release();
  if (stream != nullptr) stream->Release();
  factory->Release();
  return ok;
}

std::wstring CurrentFolder() {
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  return folder;
}

// --- The running library -------------------------------------------------------------------

// The software screen as 0x00RRGGBB: 32-bit pixels as they are, 16-bit ones widened by
// repeating their top bits (one 8-bit value per 5- or 6-bit one, so nothing is lost).
Pixels ReadScreen(int colorBits) {
  Pixels out(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      const uint32_t v = uint32_t(ReadScreenPixel(x, y));
      uint32_t rgb = v & 0xFFFFFF;
      if (colorBits == 16) {
        const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        rgb = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
      }
      out[size_t(y) * kWidth + x] = rgb;
    }
  }
  return out;
}

class ZkGraphicsSoftwarePublic : public ::testing::Test {
 protected:
  void Start(int colorBits) {
    ChangeWindowMode(1);
    ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    ASSERT_EQ(SetScreenMode(kWidth, kHeight, colorBits, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    started_ = true;
    ASSERT_EQ(IsHardwareDrawing(), 0);
    ASSERT_EQ(g_GraphicsState.devicePresent, 0);
    ASSERT_EQ(GetScreenColorBits(), colorBits);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
  void TearDown() override {
    if (started_) EndLibrary();
    SetHardwareDrawingRequest(1);
    CoUninitialize();
  }
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }

  void DrawScene();
  void CompareWithExpected(int colorBits);

  bool started_ = false;
};

void ZkGraphicsSoftwarePublic::DrawScene() {
  // One frame of each sprite sheet of the game, and its orb.
  int robots[12], bosses[12], stars[5];
  ASSERT_EQ(LoadDividedGraph(Narrow(SourcePath("Pictures/Characters/Robo.png")).c_str(), 12, 4, 3, 64, 64, robots, 0), 0);
  ASSERT_EQ(LoadDividedGraph(Narrow(SourcePath("Pictures/Characters/Boss.png")).c_str(), 12, 4, 3, 48, 48, bosses, 0), 0);
  ASSERT_EQ(LoadDividedGraph(Narrow(SourcePath("Pictures/Stage/Star.png")).c_str(), 5, 5, 1, 32, 32, stars, 0), 0);
  const int robot = robots[0], boss = bosses[0], star = stars[0];
  const int orb = LoadGraphFile(Narrow(SourcePath("Pictures/Stage/Orb.png")).c_str(), 0);
  ASSERT_GE(orb, 0);
  auto colour = [](int r, int g, int b) { return MakeScreenColorCode(r, g, b); };

  // A background of bands.
  for (int i = 0; i < 12; i++) ASSERT_EQ(DrawRectangle(0, i * 40, kWidth, i * 40 + 40, colour(20 + i * 9, 30, 70 - i * 4), 1), 0);

  // Sprites at odd positions, two of them across the screen's edges.
  ASSERT_EQ(DrawGraphAt(13, 17, robot, 1), 0);
  ASSERT_EQ(DrawGraphAt(101, 33, orb, 1), 0);
  ASSERT_EQ(DrawGraphAt(-21, 431, boss, 1), 0);
  ASSERT_EQ(DrawGraphAt(603, -11, robot, 1), 0);
  ASSERT_EQ(SetDrawBrightRGB(255, 160, 96), 0);
  ASSERT_EQ(DrawGraphAt(141, 71, star, 1), 0);
  ASSERT_EQ(SetDrawBrightRGB(255, 255, 255), 0);

  // Stretched: larger, smaller, and mirrored through reversed corners and the flip.
  ASSERT_EQ(DrawGraphStretched(181, 21, 278, 92, robot, 1), 0);
  ASSERT_EQ(DrawGraphStretched(377, 21, 280, 92, robot, 1), 0);
  ASSERT_EQ(DrawGraphStretched(401, 29, 418, 44, boss, 1), 0);
  ASSERT_EQ(DrawGraphFlipped(431, 21, boss, 1, 1, 0), 0);
  ASSERT_EQ(DrawGraphFlipped(501, 21, boss, 1, 0, 1), 0);

  // Rotated by 30 and by 90 degrees, scaled, and turned with a mirror (the four-corner path).
  ASSERT_EQ(DrawGraphRotated(81, 181, 1.0, kPi / 6, robot, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(201, 181, 1.5, kPi / 2, boss, 1, 0, 0), 0);
  ASSERT_EQ(DrawGraphRotated(321, 181, 1.0, kPi / 6, robot, 1, 1, 0), 0);
  ASSERT_EQ(DrawGraphRotated(411, 181, 2.0, -kPi / 6, orb, 1, 0, 0), 0);

  // Add particles over the right-hand side.
  ASSERT_EQ(SetBlendModeState(2, 160), 0);
  for (int i = 0; i < 24; i++) ASSERT_EQ(DrawGraphAt(470 + (i * 37) % 150, 130 + (i * 53) % 130, star, 1), 0);
  // A fade across the middle band.
  ASSERT_EQ(SetBlendModeState(1, 128), 0);
  ASSERT_EQ(DrawRectangle(0, 250, 330, 300, colour(0, 0, 0), 1), 0);
  ASSERT_EQ(SetBlendModeState(0, 0), 0);

  // Boxes, circles, rings, triangles and outlines (the lines).
  ASSERT_EQ(DrawRectangle(21, 321, 121, 381, colour(255, 255, 255), 0), 0);
  ASSERT_EQ(DrawRectangle(31, 331, 62, 372, colour(220, 60, 40), 1), 0);
  ASSERT_EQ(DrawCircleShape(191, 351, 31, colour(60, 200, 90), 1, 1), 0);
  ASSERT_EQ(DrawCircleShape(271, 351, 25, colour(250, 230, 90), 0, 1), 0);
  ASSERT_EQ(DrawCircleShape(351, 351, 25, colour(120, 160, 250), 0, 5), 0);
  ASSERT_EQ(DrawTriangleShape(401, 391, 461, 321, 501, 381, colour(200, 100, 220), 1), 0);
  ASSERT_EQ(DrawTriangleShape(511, 391, 571, 321, 631, 391, colour(255, 255, 255), 0), 0);
  ASSERT_EQ(SetBlendModeState(1, 96), 0);
  ASSERT_EQ(DrawCircleShape(471, 341, 40, colour(255, 255, 255), 1, 1), 0);
  ASSERT_EQ(SetBlendModeState(0, 0), 0);

  // Text, plain and scaled.
  ASSERT_EQ(DrawFormatText(21, 441, colour(255, 255, 255), "Morvane %d", 2026), 0);
  ASSERT_EQ(DrawFormatTextScaled(301, 421, 2.0, 2.0, colour(255, 220, 0), "SOFT %s", "16/32"), 0);
}

void ZkGraphicsSoftwarePublic::CompareWithExpected(int colorBits) {
  const std::string name = "scene-" + std::to_string(colorBits);
  const Pixels drawn = ReadScreen(colorBits);
  Pixels expected;
  const std::wstring expectedPath = SourcePath(("tests/fixtures/software/" + name + ".png").c_str());
  const bool have = ReadPng(expectedPath, &expected);
  size_t differ = 0;
  Pixels diff(drawn.size());
  for (size_t i = 0; i < drawn.size(); i++) {
    const bool same = have && drawn[i] == expected[i];
    differ += same ? 0 : 1;
    diff[i] = same ? (expected[i] >> 2) & 0x3F3F3F : 0xFF0000;
  }
  if (differ == 0) return;
  const std::wstring actualPath = CurrentFolder() + L"\\" + std::wstring(name.begin(), name.end()) + L"-actual.png";
  const std::wstring diffPath = CurrentFolder() + L"\\" + std::wstring(name.begin(), name.end()) + L"-diff.png";
  EXPECT_TRUE(WritePng(actualPath, drawn));
  if (have) {
    EXPECT_TRUE(WritePng(diffPath, diff));
  }
  ADD_FAILURE() << (have ? std::to_string(differ) + " pixels differ from " : std::string("no readable ")) +
                       Narrow(expectedPath)
                << "; drawn: " << Narrow(actualPath) << (have ? "; difference: " + Narrow(diffPath) : "");
}

TEST_F(ZkGraphicsSoftwarePublic, BoxesInTheBlendModes) {
  ASSERT_NO_FATAL_FAILURE(Start(32));
  draw_cases::PublicBoxesInTheBlendModes();
}

TEST_F(ZkGraphicsSoftwarePublic, FilterIntoTheBackScreenWithAGraphSelected) {
  ASSERT_NO_FATAL_FAILURE(Start(32));
  draw_cases::PublicFilterIntoTheBackScreenWithAGraphSelected();
}

TEST_F(ZkGraphicsSoftwarePublic, SceneAt32Bits) {
  ASSERT_NO_FATAL_FAILURE(Start(32));
  ASSERT_NO_FATAL_FAILURE(DrawScene());
  CompareWithExpected(32);
}

TEST_F(ZkGraphicsSoftwarePublic, SceneAt16Bits) {
  ASSERT_NO_FATAL_FAILURE(Start(16));
  ASSERT_NO_FATAL_FAILURE(DrawScene());
  CompareWithExpected(16);
}

}  // namespace
