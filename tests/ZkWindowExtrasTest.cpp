// The window extras in a running library under Wine: a menu built from a list is on the
// window (read back through the Windows menu calls) and its commands reach the callbacks;
// the client area keeps its size with the menu shown and hidden; a tool bar's button click
// is recorded; the tool bar's pictures from bitmap resources and files have the pixels an
// independent decoder gives; a window cut from an image is not hit outside its shape; a
// layered window shows the screen with the transparent colour clear; dropped files come back
// in order; the end of a session reaches its callback; a program's own window keeps its
// procedure; the inactive-screen image leaves the back screen as it was.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsTestPng.h"
#include "ZkSystemWindow.h"

namespace {

HWND MainWindow() { return static_cast<HWND>(QueryMainWindow()); }

SIZE ClientSize(HWND window) {
  RECT rect = {};
  GetClientRect(window, &rect);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Writes a PNG into the test's folder and gives its name.
std::string WritePng(const char* name, int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  const std::vector<uint8_t> png = zktest::MakeTestPng(width, height, pixel);
  FILE* file = std::fopen(name, "wb");
  if (file != nullptr) {
    std::fwrite(png.data(), 1, png.size(), file);
    std::fclose(file);
  }
  return name;
}

std::wstring MenuText(HMENU menu, int position) {
  wchar_t text[128] = {};
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STRING;
  info.dwTypeData = text;
  info.cch = 128;
  GetMenuItemInfoW(menu, UINT(position), TRUE, &info);
  return text;
}

UINT MenuType(HMENU menu, int position) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_FTYPE | MIIM_ID;
  GetMenuItemInfoW(menu, UINT(position), TRUE, &info);
  return info.fType;
}

// A drop of `names` as the shell would send it (wide names, double-terminated list).
HGLOBAL MakeDrop(const std::vector<std::wstring>& names) {
  size_t units = 1;
  for (const std::wstring& n : names) units += n.size() + 1;
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
  DROPFILES* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  wchar_t* at = reinterpret_cast<wchar_t*>(drop + 1);
  for (const std::wstring& n : names) {
    std::memcpy(at, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    at += n.size() + 1;
  }
  *at = 0;
  GlobalUnlock(block);
  return block;
}

std::vector<int> g_commands;
std::vector<std::string> g_names;
void OnMenu(int id) { g_commands.push_back(id); }
void OnMenuName(const char* name, int id) { g_names.push_back(std::string(name) + "#" + std::to_string(id)); }

class ZkWindowExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    g_commands.clear();
    g_names.clear();
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
  }
  void TearDown() override {
    EndLibrary();
    // Settings survive an end; put back what a test changed.
    SetWindowMenuItems(nullptr, 0);
    SetWindowMenuCallback(nullptr);
    SetWindowMenuNameCallback(nullptr);
    ShowWindowMenu(1);
    ShapeWindowFromImage(nullptr);
    SetWindowLayered(0);
    SetDragFileAccept(0);
    SetInactiveScreenImage(nullptr);
    SetEndSessionCallback(nullptr, nullptr, nullptr);
    SetUserWindow(nullptr);
    SetHardwareDrawingRequest(1);
    g_WindowState.styleIndex = 0;
  }
};

const WindowMenuItem kMenu[] = {
    {0, 0, "File"}, {1, 101, "Open"}, {1, 0, nullptr}, {1, 102, "Quit"},
    {0, 0, "View"}, {1, 201, "Zoom"}, {2, 211, "Half"}, {2, 212, "Double"},
};

TEST_F(ZkWindowExtras, AMenuFromAListIsOnTheWindowAndReachesTheCallbacks) {
  ASSERT_EQ(InitLibrary(), 0);
  ASSERT_EQ(SetWindowMenuItems(kMenu, 8), 0);
  SetWindowMenuCallback(OnMenu);
  SetWindowMenuNameCallback(OnMenuName);
  HMENU bar = GetMenu(MainWindow());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(MenuText(bar, 0), L"File");
  EXPECT_EQ(MenuText(bar, 1), L"View");
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(MenuText(file, 0), L"Open");
  EXPECT_NE(MenuType(file, 1) & MFT_SEPARATOR, 0u);
  EXPECT_EQ(GetMenuItemID(file, 2), 102u);
  HMENU zoom = GetSubMenu(GetSubMenu(bar, 1), 0);
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(MenuText(zoom, 1), L"Double");
  EXPECT_EQ(GetMenuItemID(zoom, 1), 212u);

  // A click on an item arrives as WM_COMMAND.
  SendMessageW(MainWindow(), WM_COMMAND, 102, 0);
  SendMessageW(MainWindow(), WM_COMMAND, 211, 0);
  EXPECT_EQ(g_commands, (std::vector<int>{102, 211}));
  EXPECT_EQ(g_names, (std::vector<std::string>{"Quit#102", "Half#211"}));
  EXPECT_EQ(TakeWindowMenuSelection(102), 1);
  EXPECT_EQ(TakeWindowMenuSelection(102), 0);
  EXPECT_EQ(TakeWindowMenuSelection(211), 1);
  char name[16];
  EXPECT_EQ(ReadWindowMenuItemName(212, name, sizeof name), 6);
  EXPECT_STREQ(name, "Double");
  EXPECT_EQ(ReadWindowMenuItemName(212, name, 6), -1);
  EXPECT_EQ(ReadWindowMenuItemName(999, name, sizeof name), -1);

  // Enabling and checking, read back from the menu itself.
  ASSERT_EQ(EnableWindowMenuItem(101, 0), 0);
  ASSERT_EQ(CheckWindowMenuItem(212, 1), 0);
  EXPECT_NE(GetMenuState(file, 101, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_NE(GetMenuState(zoom, 212, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(IsWindowMenuItemEnabled(101), 0);
  EXPECT_EQ(IsWindowMenuItemChecked(212), 1);
  ASSERT_EQ(EnableWindowMenuItem(101, 1), 0);
  ASSERT_EQ(CheckWindowMenuItem(212, 0), 0);
  EXPECT_EQ(GetMenuState(file, 101, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(IsWindowMenuItemChecked(212), 0);
  EXPECT_EQ(CheckWindowMenuItem(999, 1), -1);

  // Lists that do not form a menu are refused and the menu stays.
  const WindowMenuItem deep[] = {{0, 0, "A"}, {2, 1, "B"}};
  const WindowMenuItem barSeparator[] = {{0, 0, "A"}, {0, 0, ""}};
  const WindowMenuItem badId[] = {{0, 70000, "A"}};
  EXPECT_EQ(SetWindowMenuItems(deep, 2), -1);
  EXPECT_EQ(SetWindowMenuItems(barSeparator, 2), -1);
  EXPECT_EQ(SetWindowMenuItems(badId, 1), -1);
  EXPECT_EQ(GetMenu(MainWindow()), bar);
}

TEST_F(ZkWindowExtras, TheClientAreaKeepsItsSizeWithTheMenuShownAndHidden) {
  ASSERT_EQ(SetWindowMenuItems(kMenu, 8), 0);  // before the start: the window is made with it
  ASSERT_EQ(InitLibrary(), 0);
  HWND window = MainWindow();
  ASSERT_NE(GetMenu(window), nullptr);
  RECT withMenu = {};
  GetWindowRect(window, &withMenu);
  EXPECT_EQ(ClientSize(window).cx, 640);
  EXPECT_EQ(ClientSize(window).cy, 480);

  ASSERT_EQ(ShowWindowMenu(0), 0);
  EXPECT_EQ(GetMenu(window), nullptr);
  EXPECT_EQ(ClientSize(window).cx, 640);
  EXPECT_EQ(ClientSize(window).cy, 480);
  RECT without = {};
  GetWindowRect(window, &without);
  EXPECT_GT(withMenu.bottom - withMenu.top, without.bottom - without.top);
  ASSERT_EQ(PumpMessages(), 0);

  ASSERT_EQ(ShowWindowMenu(1), 0);
  EXPECT_NE(GetMenu(window), nullptr);
  EXPECT_EQ(ClientSize(window).cx, 640);
  EXPECT_EQ(ClientSize(window).cy, 480);
  // The menu goes with its list: the client area stays.
  ASSERT_EQ(SetWindowMenuItems(nullptr, 0), 0);
  EXPECT_EQ(GetMenu(window), nullptr);
  EXPECT_EQ(ClientSize(window).cy, 480);
}

TEST_F(ZkWindowExtras, AToolBarRecordsItsButtonClicks) {
  EXPECT_EQ(CreateToolBar(nullptr, 0, -1), 0);  // nothing to remove
  const std::string bitmap = WritePng("ToolBar.png", 48, 16, [](int x, int) {
    return x < 16 ? 0xFFFF0000u : x < 32 ? 0xFF00FF00u : 0xFF0000FFu;
  });
  ASSERT_EQ(InitLibrary(), 0);
  HWND window = MainWindow();
  EXPECT_EQ(CreateToolBar("Missing.png", 3, -1), -1);
  EXPECT_EQ(CreateToolBar(bitmap.c_str(), 0, -1), -1);
  ASSERT_EQ(CreateToolBar(bitmap.c_str(), 3, -1), 0);
  ASSERT_EQ(AddToolBarButton(0, 0, 7, 0), 0);
  ASSERT_EQ(AddToolBarButton(3, 0, 0, 0), 0);
  ASSERT_EQ(AddToolBarButton(1, 1, 8, 1), 0);
  const int height = QueryToolBarHeight();
  EXPECT_GT(height, 0);
  // The picture keeps its size below the tool bar.
  EXPECT_EQ(ClientSize(window).cy, 480 + height);

  SendMessageW(window, WM_COMMAND, 0x500 + 7, 0);
  EXPECT_EQ(TakeToolBarButtonClick(7), 1);
  EXPECT_EQ(TakeToolBarButtonClick(7), 0);
  SendMessageW(window, WM_COMMAND, 0x500 + 8, 0);
  EXPECT_EQ(TakeToolBarButtonClick(8), 0);  // a check button is read by its state
  EXPECT_EQ(GetToolBarButtonState(8), 1);
  ASSERT_EQ(SetToolBarButtonState(8, 2), 0);
  EXPECT_EQ(GetToolBarButtonState(8), 2);
  EXPECT_EQ(TakeToolBarButtonClick(99), -1);

  ASSERT_EQ(RemoveToolBarButtons(), 0);
  EXPECT_EQ(TakeToolBarButtonClick(7), -1);
  ASSERT_EQ(CreateToolBar(nullptr, 0, -1), 0);
  EXPECT_EQ(QueryToolBarHeight(), 0);
  EXPECT_EQ(ClientSize(window).cy, 480);
  EXPECT_EQ(RemoveToolBarButtons(), -1);
}

// --- The tool bar's pictures ---------------------------------------------------------------

// A BMP fixture of tests/fixtures/images with the pixels Pillow decoded from it (NAME.pix:
// palette indices, or BGR or BGRA pixels, one row after another; NAME.pal: the palette as
// B, G, R, A), and the bitmap resource of this program made from it (ZkWindowExtrasTest.rc).
struct BitmapFixture {
  const char* name;
  int resource;
  int pixelBytes;  // of NAME.pix: 1 (indices), 3 or 4
  // Of the DIB section the picture becomes: 8 for an 8-bit DIB, else 24. The image loaders
  // give 1- and 4-bit files as 8-bit images, so those files make 8-bit sections.
  int resourceBits, fileBits;
};

const BitmapFixture kBitmapFixtures[] = {
    {"bmp_rle8_short_palette", 101, 1, 8, 8},  {"bmp_rle4", 102, 1, 24, 8},
    {"bmp_pal8_short_palette", 103, 1, 8, 8},  {"bmp_pal4_short_palette", 104, 1, 24, 8},
    {"bmp_pal1", 105, 1, 24, 8},               {"bmp_pal8", 106, 1, 8, 8},
    {"bmp_rgb24_w3", 107, 3, 24, 24},          {"bmp_rgb32_alpha", 108, 4, 24, 24},
    {"bmp_pal8_v5_header", 109, 1, 8, 8},
};

std::vector<uint8_t> ReadFixture(const std::string& file) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/tests/fixtures/images/" + file;
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// The fixture's pixels as 0xRRGGBB, row by row from the top, and its size.
std::vector<uint32_t> ReferencePixels(const BitmapFixture& b, int* width, int* height) {
  const std::vector<uint8_t> file = ReadFixture(std::string(b.name) + ".bmp");
  const std::vector<uint8_t> pix = ReadFixture(std::string(b.name) + ".pix");
  const std::vector<uint8_t> pal =
      b.pixelBytes == 1 ? ReadFixture(std::string(b.name) + ".pal") : std::vector<uint8_t>();
  int32_t w = 0, h = 0;
  if (file.size() >= 26) {
    std::memcpy(&w, &file[18], 4);
    std::memcpy(&h, &file[22], 4);
  }
  *width = w;
  *height = h < 0 ? -h : h;
  std::vector<uint32_t> out;
  if (pix.size() != size_t(*width) * size_t(*height) * size_t(b.pixelBytes)) return out;
  for (size_t i = 0; i < size_t(*width) * size_t(*height); i++) {
    const uint8_t* p = b.pixelBytes == 1 ? &pal.at(size_t(pix[i]) * 4) : &pix[i * size_t(b.pixelBytes)];
    out.push_back(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  return out;
}

// The picture the tool bar holds: it is a top-down DIB section of `bits` bits whose pixels,
// read back through GDI and straight from its first row, are the reference pixels.
void ExpectToolBarPicture(const BitmapFixture& b, int bits) {
  int width = 0, height = 0;
  const std::vector<uint32_t> want = ReferencePixels(b, &width, &height);
  ASSERT_FALSE(want.empty()) << "the fixture and its reference pixels";
  HBITMAP bitmap = static_cast<HBITMAP>(g_WindowState.toolBarBitmap);
  ASSERT_NE(bitmap, nullptr);
  DIBSECTION dib = {};
  ASSERT_EQ(GetObjectW(bitmap, sizeof(dib), &dib), int(sizeof(dib))) << "a DIB section";
  EXPECT_EQ(dib.dsBm.bmWidth, width);
  EXPECT_EQ(dib.dsBm.bmHeight, height);
  ASSERT_EQ(dib.dsBm.bmBitsPixel, bits);

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> got(size_t(width) * size_t(height));
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_EQ(GetDIBits(dc, bitmap, 0, UINT(height), got.data(), &info, DIB_RGB_COLORS), height);
  RGBQUAD table[256] = {};
  HGDIOBJ old = SelectObject(dc, bitmap);
  const UINT entries = GetDIBColorTable(dc, 0, 256, table);
  SelectObject(dc, old);
  DeleteDC(dc);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const size_t i = size_t(y) * size_t(width) + size_t(x);
      ASSERT_EQ(got[i] & 0xFFFFFF, want[i]) << "pixel " << x << "," << y;
    }
  }
  // The first row in memory is the top row.
  const uint8_t* row = static_cast<const uint8_t*>(dib.dsBm.bmBits);
  ASSERT_NE(row, nullptr);
  for (int x = 0; x < width; x++) {
    uint32_t first = 0;
    if (bits == 8) {
      ASSERT_LT(row[x], entries);
      const RGBQUAD& q = table[row[x]];
      first = uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    } else {
      first = uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    }
    ASSERT_EQ(first, want[size_t(x)]) << "the first row in memory, pixel " << x;
  }
}

// The tool bar's picture from a bitmap resource and from the same picture file goes through
// the image layer's DIB hand-over: run-length coded resources, colour tables shorter than
// the bit depth allows (the pixels follow biClrUsed entries), 1-, 4-, 8-, 24- and 32-bit
// images; the picture is top-down, and 8-bit when the image is. A resource whose pixels
// run past its end is refused.
TEST_F(ZkWindowExtras, ToolBarPicturesFromResourcesAndFilesHaveTheImagesPixels) {
  ASSERT_EQ(InitLibrary(), 0);
  for (const BitmapFixture& b : kBitmapFixtures) {
    SCOPED_TRACE(b.name);
    {
      SCOPED_TRACE("from the resource");
      const int made = CreateToolBar(nullptr, 1, b.resource);
      EXPECT_EQ(made, 0);
      if (made == 0) ExpectToolBarPicture(b, b.resourceBits);
    }
    const std::vector<uint8_t> file = ReadFixture(std::string(b.name) + ".bmp");
    const std::string copy = std::string(b.name) + ".bmp";
    if (FILE* f = std::fopen(copy.c_str(), "wb")) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
    }
    SCOPED_TRACE("from the file");
    const int made = CreateToolBar(copy.c_str(), 1, -1);
    EXPECT_EQ(made, 0);
    if (made == 0) ExpectToolBarPicture(b, b.fileBits);
  }
  EXPECT_EQ(CreateToolBar(nullptr, 1, 120), -1) << "pixels past the resource's end";
  EXPECT_EQ(CreateToolBar(nullptr, 1, 199), -1) << "no such resource";
  ASSERT_EQ(CreateToolBar(nullptr, 0, -1), 0);
}

TEST_F(ZkWindowExtras, AShapedWindowIsNotHitOutsideItsShape) {
  // The left half of the image is kept, the right half (black) cut away.
  const std::string shape =
      WritePng("Shape.png", 200, 100, [](int x, int) { return x < 100 ? 0xFF808080u : 0xFF000000u; });
  ASSERT_EQ(InitLibrary(), 0);
  HWND window = MainWindow();
  ASSERT_EQ(ShapeWindowFromImage(shape.c_str()), 0);
  RECT rect = {};
  GetWindowRect(window, &rect);
  ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(WindowFromPoint(POINT{rect.left + 50, rect.top + 50}), window);
  EXPECT_NE(WindowFromPoint(POINT{rect.left + 150, rect.top + 50}), window);
  EXPECT_NE(WindowFromPoint(POINT{rect.left + 50, rect.top + 150}), window);
  // The image's top row is the window's top row: the top half kept, the bottom half cut.
  const std::string top =
      WritePng("ShapeTop.png", 200, 100, [](int, int y) { return y < 50 ? 0xFF808080u : 0xFF000000u; });
  ASSERT_EQ(ShapeWindowFromImage(top.c_str()), 0);
  ASSERT_EQ(PumpMessages(), 0);
  EXPECT_EQ(WindowFromPoint(POINT{rect.left + 50, rect.top + 25}), window);
  EXPECT_NE(WindowFromPoint(POINT{rect.left + 50, rect.top + 75}), window);
  EXPECT_EQ(ShapeWindowFromImage("Missing.png"), -1);
  ASSERT_EQ(ShapeWindowFromImage(nullptr), 0);
  EXPECT_EQ(WindowFromPoint(POINT{rect.left + 150, rect.top + 50}), window);

  // A 24-bit image: (0, 0, 1) is inside, (0, 0, 0) outside.
  const uint8_t row[9] = {0, 0, 1, 0, 0, 0, 7, 7, 7};
  HRGN region = static_cast<HRGN>(BuildRegionFromImage(3, 1, row, 12, 3));
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(PtInRegion(region, 0, 0));
  EXPECT_FALSE(PtInRegion(region, 1, 0));
  EXPECT_TRUE(PtInRegion(region, 2, 0));
  DeleteObject(region);
}

TEST_F(ZkWindowExtras, ALayeredWindowShowsTheScreenWithItsTransparentColourClear) {
  ASSERT_EQ(InitLibrary(), 0);
  // Run on Direct3D 11, and on Direct3D 9 by the entry that switches Direct3D 11 off.
  if (g_GraphicsWinState.selector != kBackEndD3D11 && g_GraphicsWinState.selector != kBackEndD3D9) {
    GTEST_SKIP() << "no graphics device";
  }
  if (std::getenv("ZK_EXPECT_D3D9") != nullptr) {
    ASSERT_EQ(g_GraphicsWinState.selector, kBackEndD3D9) << "Direct3D 11 was to be switched off";
  }
  ASSERT_EQ(SetWindowLayered(1), 0);
  HWND window = MainWindow();
  EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawRectangle(10, 20, 50, 60, MakeScreenColorCode(255, 0, 0), 1), 0);
  ASSERT_EQ(DrawRectangle(60, 20, 70, 30, MakeScreenColorCode(0, 0, 1), 1), 0);
  ASSERT_EQ(FlipScreen(), 0);
  const WindowState& s = g_WindowState;
  ASSERT_NE(s.layeredPixels, nullptr);
  EXPECT_EQ(s.layeredWidth, 640);
  EXPECT_EQ(s.layeredHeight, 480);
  auto at = [&](int x, int y) { return s.layeredPixels[size_t(y + s.layeredCaption) * size_t(s.layeredWidth) + x]; };
  EXPECT_EQ(at(10, 20), 0xFFFF0000u);
  EXPECT_EQ(at(49, 59), 0xFFFF0000u);
  EXPECT_EQ(at(65, 25), 0xFF000001u);  // nearly black is not the transparent colour
  EXPECT_EQ(at(50, 20), 0u);
  EXPECT_EQ(at(300, 300), 0u);

  // Another transparent colour: black shows, the new colour is clear.
  ASSERT_EQ(SetTransparentColor(255, 0, 0), 0);
  ASSERT_EQ(FlipScreen(), 0);
  EXPECT_EQ(at(10, 20), 0u);
  EXPECT_EQ(at(300, 300), 0xFF000000u);
  ASSERT_EQ(SetTransparentColor(0, 0, 0), 0);

  ASSERT_EQ(SetWindowLayered(0), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  EXPECT_EQ(FlipScreen(), 0);
}

TEST_F(ZkWindowExtras, ALayeredWindowShowsTheSoftwareScreenInEitherDepth) {
  for (int bits : {32, 16}) {
    ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    ASSERT_EQ(SetScreenMode(640, 480, bits, 0), 0);
    ASSERT_EQ(SetWindowLayered(1), 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(IsHardwareDrawing(), 0);
    const WindowState& s = g_WindowState;
    auto at = [&](int x, int y) { return s.layeredPixels[size_t(y + s.layeredCaption) * size_t(s.layeredWidth) + x]; };
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
    ASSERT_EQ(FlipScreen(), 0) << bits;
    ASSERT_NE(s.layeredPixels, nullptr);
    EXPECT_EQ(at(100, 100), 0u) << bits;  // the clear colour is the transparent colour
    ASSERT_EQ(SetTransparentColor(255, 0, 255), 0);
    ASSERT_EQ(FlipScreen(), 0);
    EXPECT_EQ(at(100, 100), 0xFF000000u) << bits;
    ASSERT_EQ(SetTransparentColor(0, 0, 0), 0);
    EndLibrary();
  }
}

TEST_F(ZkWindowExtras, TheFullScreenMenuCountsItsOpeningsFromTheTop) {
  ASSERT_EQ(InitLibrary(), 0);
  if (g_GraphicsState.devicePresent == 0) GTEST_SKIP() << "no graphics device";
  ASSERT_EQ(SetWindowMenuItems(kMenu, 8), 0);
  WindowState& s = g_WindowState;
  HWND window = MainWindow();
  // The procedure's full-screen branches, on the window as it is. The mouse is moved off the
  // window, so that the cursor changes the test causes bring no real hit tests to it.
  SetCursorPos(1, 1);
  s.windowMode = 0;
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(300, 4)), HTMENU);
  for (int i = 0; i < 7; i++) {
    SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(i % 2 ? HTMENU : HTCAPTION, 0));
  }
  EXPECT_EQ(s.menuOpenCount, 5);
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(0, 0));
  EXPECT_EQ(s.menuOpenCount, 5);  // no hit-test code: nothing changes
  SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, 0));
  EXPECT_EQ(s.menuOpenCount, 0);
  s.windowMode = 1;
}

TEST_F(ZkWindowExtras, DroppedFilesComeBackInOrder) {
  ASSERT_EQ(SetDragFileAccept(1), 0);
  ASSERT_EQ(InitLibrary(), 0);
  HWND window = MainWindow();
  EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({L"C:\\a.png", L"C:\\bb\\c.txt"})), 0);
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({L"D:\\last"})), 0);
  ASSERT_EQ(CountDroppedFiles(), 3);
  EXPECT_EQ(ReadDroppedFile(nullptr, 0), int(sizeof "C:\\a.png"));
  char name[32];
  EXPECT_EQ(ReadDroppedFile(name, 4), -1);  // too small: it stays
  ASSERT_EQ(ReadDroppedFile(name, sizeof name), 0);
  EXPECT_STREQ(name, "C:\\a.png");
  ASSERT_EQ(ReadDroppedFile(name, sizeof name), 0);
  EXPECT_STREQ(name, "C:\\bb\\c.txt");
  ASSERT_EQ(ReadDroppedFile(name, sizeof name), 0);
  EXPECT_STREQ(name, "D:\\last");
  EXPECT_EQ(ReadDroppedFile(name, sizeof name), -1);
  EXPECT_EQ(CountDroppedFiles(), 0);

  // 1001 files keep the first 1000.
  std::vector<std::wstring> many;
  for (int i = 0; i < 1001; i++) many.push_back(L"F" + std::to_wstring(i));
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(many)), 0);
  EXPECT_EQ(CountDroppedFiles(), 1000);
  ASSERT_EQ(ReadDroppedFile(name, sizeof name), 0);
  EXPECT_STREQ(name, "F0");
  ASSERT_EQ(ClearDroppedFiles(), 0);
  EXPECT_EQ(CountDroppedFiles(), 0);

  ASSERT_EQ(SetDragFileAccept(0), 0);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
}

int g_endSessions = 0;
void OnEndSession(void* data) { g_endSessions += *static_cast<int*>(data); }

TEST_F(ZkWindowExtras, TheEndOfASessionReachesItsCallback) {
  int step = 1;
  ASSERT_EQ(SetEndSessionCallback(OnEndSession, &step, "saving"), 0);
  ASSERT_EQ(InitLibrary(), 0);
  g_endSessions = 0;
  SendMessageW(MainWindow(), WM_ENDSESSION, FALSE, 0);  // called off: no end
  EXPECT_EQ(g_endSessions, 0);
  SendMessageW(MainWindow(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(g_endSessions, 1);
}

std::vector<UINT> g_programMessages;
LRESULT CALLBACK ProgramProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7 || message == WM_DROPFILES) {
    g_programMessages.push_back(message);
    return message == WM_USER + 7 ? 1234 : 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(ZkWindowExtras, AProgramsOwnWindowKeepsItsProcedure) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = ProgramProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"ZkProgramWindow";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(L"ZkProgramWindow", L"Program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 656, 518,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  g_programMessages.clear();
  ASSERT_EQ(SetUserWindow(window), 0);
  ASSERT_EQ(InitLibrary(), 0);
  EXPECT_EQ(SetUserWindow(nullptr), -1);  // after the start: refused
  EXPECT_EQ(MainWindow(), window);
  EXPECT_NE(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(ProgramProc));

  // The program's procedure runs first and its answer stands; the library's runs too.
  EXPECT_EQ(SendMessageW(window, WM_USER + 7, 0, 0), 1234);
  SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({L"C:\\x"})), 0);
  EXPECT_EQ(g_programMessages, (std::vector<UINT>{WM_USER + 7, WM_DROPFILES}));
  EXPECT_EQ(CountDroppedFiles(), 1);

  // A title set while running is the library's own window's: the program's keeps its text.
  EXPECT_EQ(SetMainWindowTitleW(ZK_W("Library title")), 0);
  wchar_t text[64] = {};
  GetWindowTextW(window, text, 64);
  EXPECT_EQ(std::wstring(text), L"Program");
  g_WindowState.titleSet = 0;
  g_WindowState.title[0] = 0;

  EndLibrary();
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(ProgramProc));
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
  UnregisterClassW(L"ZkProgramWindow", GetModuleHandleW(nullptr));
}

TEST_F(ZkWindowExtras, TheInactiveScreenImageLeavesTheBackScreenAsItWas) {
  const std::string image = WritePng("Inactive.png", 64, 48, [](int, int) { return 0xFF0000FFu; });
  EXPECT_EQ(SetInactiveScreenImage("Missing.png"), -1);
  ASSERT_EQ(SetInactiveScreenImage(image.c_str()), 0);
  ASSERT_EQ(InitLibrary(), 0);
  if (g_GraphicsWinState.selector != kBackEndD3D11) GTEST_SKIP() << "no Direct3D 11 device";
  ASSERT_EQ(SelectDrawScreen(-2), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 100, 100, MakeScreenColorCode(0, 255, 0), 1), 0);
  const int green = ReadScreenPixel(50, 50);

  // Going inactive shows the image and puts the picture back.
  SetRunInBackground(1);
  HandleActivation(0, 0, 0, 0);
  EXPECT_EQ(IsWindowActive(), 0);
  EXPECT_GT(g_WindowState.inactiveScreenGraph, 0);
  EXPECT_EQ(ReadScreenPixel(50, 50), green);
  EXPECT_EQ(ReadScreenPixel(300, 300), int(0xFF000000u));
  // While inactive the frames are not presented, and that is no failure.
  EXPECT_EQ(FlipScreen(), 0);
  HandleActivation(1, 0, 0, 0);
  EXPECT_EQ(IsWindowActive(), 1);
  SetRunInBackground(0);
}

}  // namespace
