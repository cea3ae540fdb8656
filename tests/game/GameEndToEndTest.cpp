// The game end to end under Wine: the real scripted game program (MorvaneGameScripted, the
// test-only build with a fixed seed and a key script) plays two battles in a window, one
// won and one lost (EndToEnd/Won.txt and EndToEnd/Lost.txt). The keys travel as real
// keyboard input (SendInput) and the library draws with its graphics device; a second pair
// of runs disables Direct3D 11 and Direct3D 9 so that it draws in software, and a third
// (GameEndToEndDirect3D9Test) disables Direct3D 11 alone so that it draws with Direct3D 9.
// At the shot
// frames the game holds still while this test copies the game window's client area from the
// screen (GDI), and saves it beside the run. Checks: the robot moved (the trace, and its
// pictures in the screenshots where the trace puts it and no longer at its start), the boss
// and the orbs are on screen (their pictures' own colours where the trace and the stage
// put them), the broken orbs are gone, the battle ends won resp. lost, and Escape ends
// the program with exit code 0 and a shut-down log listing no live memory block.
// The build copies the program, the pictures and the scripts into this test's folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// The game's phases as the trace writes them.
constexpr int kPhasePlay = 1;
constexpr int kPhaseWon = 2;
constexpr int kPhaseLost = 3;

// Where the stage puts the orbs, and where the robot starts.
const int kOrbPlaces[3][2] = {{96, 176}, {320, 80}, {544, 176}};
constexpr int kRobotStartX = 100;

using Colour = uint32_t;  // 0x00RRGGBB

int Distance(Colour a, Colour b) {
  int largest = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    largest = std::max(largest, d);
  }
  return largest;
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;  // top row first
  std::vector<uint8_t> alpha;  // pictures only
};

// --- Pictures -----------------------------------------------------------------------------

bool LoadPicture(IWICImagingFactory* factory, const std::wstring& path, Image* image) {
  IWICBitmapDecoder* decoder = nullptr;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder))) {
    return false;
  }
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  bool ok = SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
            SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                            0.0, WICBitmapPaletteTypeCustom));
  UINT width = 0, height = 0;
  std::vector<uint8_t> bytes;
  if (ok) ok = SUCCEEDED(converter->GetSize(&width, &height)) && width > 0 && height > 0;
  if (ok) {
    bytes.resize(size_t(width) * height * 4);
    ok = SUCCEEDED(converter->CopyPixels(nullptr, width * 4, UINT(bytes.size()), bytes.data()));
  }
  if (converter != nullptr) converter->Release();
  if (frame != nullptr) frame->Release();
  decoder->Release();
  if (!ok) return false;
  image->width = int(width);
  image->height = int(height);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    image->pixels.push_back(Colour(bytes[i + 2]) << 16 | Colour(bytes[i + 1]) << 8 | bytes[i]);
    image->alpha.push_back(bytes[i + 3]);
  }
  return true;
}

// One of the game's pictures cut into cells, as the game draws it.
struct Sprite {
  const wchar_t* file;
  int cellWidth;
  int cellHeight;
  double scale;
  Image picture;
};

// How well the screen shows a sprite at (x, y), give or take `reach` pixels: the best, over
// the picture's cells, both mirror images and the positions within reach, of the
// correlation between the cell's opaque pixels and the screen pixels under them (the
// three channels side by side). A correlation is blind to a uniform veil, so the
// translucent particles drawn over a sprite (the boss's shield, an orb's glow) lower it
// only a little; a sprite that is not there correlates weakly with what is.
double Likeness(const Image& shot, const Sprite& sprite, int x, int y, int reach) {
  const Image& picture = sprite.picture;
  const int drawnWidth = int(sprite.cellWidth * sprite.scale);
  const int drawnHeight = int(sprite.cellHeight * sprite.scale);
  const int columns = picture.width / sprite.cellWidth;
  const int cells = columns * (picture.height / sprite.cellHeight);
  double best = -1.0;
  for (int cell = 0; cell < cells; cell++) {
    const int cellLeft = (cell % columns) * sprite.cellWidth;
    const int cellTop = (cell / columns) * sprite.cellHeight;
    for (int mirror = 0; mirror < 2; mirror++) {
      for (int dy = -reach; dy <= reach; dy++) {
        for (int dx = -reach; dx <= reach; dx++) {
          const int left = x + dx - drawnWidth / 2;
          const int top = y + dy - drawnHeight / 2;
          double n = 0, sumP = 0, sumS = 0, sumPP = 0, sumSS = 0, sumPS = 0;
          for (int sy = 0; sy < drawnHeight; sy++) {
            const int screenY = top + sy;
            if (screenY < 0 || screenY >= shot.height) continue;
            const int py = cellTop + int(sy / sprite.scale);
            for (int sx = 0; sx < drawnWidth; sx++) {
              const int screenX = left + sx;
              if (screenX < 0 || screenX >= shot.width) continue;
              int px = int(sx / sprite.scale);
              if (mirror) px = sprite.cellWidth - 1 - px;
              const size_t at = size_t(py) * picture.width + cellLeft + px;
              if (picture.alpha[at] != 255) continue;
              const Colour screen = shot.pixels[size_t(screenY) * shot.width + screenX];
              for (int shift = 0; shift <= 16; shift += 8) {
                const double p = double((picture.pixels[at] >> shift) & 0xFF);
                const double s = double((screen >> shift) & 0xFF);
                n++;
                sumP += p;
                sumS += s;
                sumPP += p * p;
                sumSS += s * s;
                sumPS += p * s;
              }
            }
          }
          // Blank cells and slivers say nothing.
          if (n < 3.0 * drawnWidth * drawnHeight / 8) continue;
          const double varP = sumPP / n - (sumP / n) * (sumP / n);
          const double varS = sumSS / n - (sumS / n) * (sumS / n);
          if (varP <= 0 || varS <= 0) continue;
          best = std::max(best, (sumPS / n - (sumP / n) * (sumS / n)) / std::sqrt(varP * varS));
        }
      }
    }
  }
  return best;
}

// --- Screenshots --------------------------------------------------------------------------

struct WindowSearch {
  DWORD processId;
  HWND window;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM data) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(data);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (processId != search->processId || !IsWindowVisible(window)) return TRUE;
  search->window = window;
  return FALSE;
}

// The client area of the process's visible window, as the screen shows it.
bool CaptureWindow(DWORD processId, Image* shot) {
  WindowSearch search = {processId, nullptr};
  EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
  if (search.window == nullptr) return false;
  RECT client = {};
  GetClientRect(search.window, &client);
  POINT origin = {0, 0};
  ClientToScreen(search.window, &origin);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return false;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = bitmap != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    ok = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
    GdiFlush();
    if (ok) {
      shot->width = width;
      shot->height = height;
      const uint32_t* pixels = static_cast<const uint32_t*>(bits);
      shot->pixels.assign(pixels, pixels + size_t(width) * height);
      for (Colour& pixel : shot->pixels) pixel &= 0xFFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Kept beside the run for whoever looks into a failure.
void SaveBitmap(const std::wstring& path, const Image& shot) {
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof(header);
  header.biWidth = shot.width;
  header.biHeight = -shot.height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  const DWORD dataBytes = DWORD(shot.pixels.size() * 4);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(header);
  file.bfSize = file.bfOffBits + dataBytes;
  std::ofstream out(path.c_str(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(shot.pixels.data()), dataBytes);
}

// --- The run ------------------------------------------------------------------------------

std::wstring CurrentFolder() {
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  return current;
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = CopyTree(from + L"\\" + name, to + L"\\" + name) && ok;
    } else {
      ok = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) && ok;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return ok;
}

// One line of the game's trace.
struct TraceRow {
  int frame, phase, playerHp, playerX, playerY, bossHp, bossX, bossY, pattern, shield, attacks;
  double rate;
};

std::map<int, TraceRow> ReadTrace(const std::wstring& path) {
  std::map<int, TraceRow> rows;
  std::ifstream file(path.c_str());
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    TraceRow r = {};
    if (in >> r.frame >> r.phase >> r.playerHp >> r.playerX >> r.playerY >> r.bossHp >> r.bossX >> r.bossY >>
        r.pattern >> r.shield >> r.attacks >> r.rate) {
      rows[r.frame] = r;
    }
  }
  return rows;
}

// The game's processor time, which it writes at the end of its trace as the host counts it
// (under Wine the system's own count misses the graphics driver's threads): below 0 when the
// trace has none.
double ReadProcessSeconds(const std::wstring& path) {
  std::ifstream file(path.c_str());
  const std::string mark = "# process seconds ";
  double seconds = -1;
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, mark.size(), mark) == 0) seconds = std::atof(line.c_str() + mark.size());
  }
  return seconds;
}

std::wstring ReadUtf16File(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::wstring text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(wchar_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  }
  return text;
}

struct Battle {
  const wchar_t* script;  // in this test's folder; also names the run's folder
  int endFrame;           // the script's end: Escape goes down in this frame
  int finalPhase;
  std::vector<int> shotFrames;  // the script's shots, in order
  int jumpFrom, jumpTo;         // frames within which the script's jump lifts the robot
  int walkedFrame;              // a frame by which the robot has walked right
  bool archived;                // the pictures come from Pictures.zka, not the folder
};

struct BattleRun {
  DWORD exitCode = 0;
  double cpuSeconds = -1;  // the game's processor time as the host counts it (below 0: unknown)
  std::wstring folder;
  std::map<int, Image> shots;
  std::map<int, TraceRow> trace;
  std::wstring log;
};

// How the game may draw: with its graphics device; with Direct3D 11 and Direct3D 9 both
// disabled, so that the library falls to software drawing; or with Direct3D 11 alone
// disabled, so that it draws with Direct3D 9. Wine takes the DLL overrides of a started
// program from its parent's Unix environment, not from the environment block, so the
// disabled DLLs go into Wine's per-program settings, for a copy of the game under a name of
// its own.
enum class Drawing { kDevice, kSoftware, kDirect3D9 };

constexpr wchar_t kNoDeviceProgram[] = L"MorvaneGameNoDevice.exe";
constexpr wchar_t kDirect3D9Program[] = L"MorvaneGameDirect3D9.exe";

bool DisableDllsFor(const wchar_t* program, std::initializer_list<const wchar_t*> dlls) {
  const std::wstring path = std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // An empty load order: the DLL is not loaded at all.
  bool ok = true;
  for (const wchar_t* dll : dlls) {
    ok = RegSetValueExW(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t)) == ERROR_SUCCESS && ok;
  }
  RegCloseKey(key);
  return ok;
}

// Runs the scripted game in a folder of its own and takes the screenshots it waits for.
void RunBattle(const Battle& battle, BattleRun* run, Drawing drawing = Drawing::kDevice) {
  const std::wstring here = CurrentFolder();
  std::wstring name = battle.script;
  name = name.substr(0, name.find(L'.'));
  if (drawing == Drawing::kSoftware) name += L"-software";
  if (drawing == Drawing::kDirect3D9) name += L"-direct3d9";
  run->folder = here + L"\\" + name;
  CreateDirectoryW(run->folder.c_str(), nullptr);
  if (battle.archived) {
    // The archive stands for the folder; no folder of that name may hide it.
    ASSERT_TRUE(CopyFileW((here + L"\\Pictures.zka").c_str(), (run->folder + L"\\Pictures.zka").c_str(), FALSE));
  } else {
    ASSERT_TRUE(CopyTree(here + L"\\Pictures", run->folder + L"\\Pictures"));
  }
  ASSERT_TRUE(CopyFileW((here + L"\\" + battle.script).c_str(), (run->folder + L"\\" + battle.script).c_str(), FALSE));
  // The script asks for the screenshots the checks expect.
  std::vector<int> scriptShots;
  std::ifstream script((here + L"\\" + battle.script).c_str());
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string word;
    int frame = 0;
    if (words >> word >> frame && word == "shot") scriptShots.push_back(frame);
  }
  ASSERT_EQ(scriptShots, battle.shotFrames);
  const std::wstring tracePath = run->folder + L"\\" + battle.script + L".trace.txt";
  DeleteFileW(tracePath.c_str());
  DeleteFileW((run->folder + L"\\Log.txt").c_str());

  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, L"MorvaneGameShotReady");
  HANDLE taken = CreateEventW(nullptr, FALSE, FALSE, L"MorvaneGameShotTaken");
  ASSERT_TRUE(ready != nullptr && taken != nullptr);

  std::wstring program = here + L"\\MorvaneGameScripted.exe";
  if (drawing != Drawing::kDevice) {
    const bool software = drawing == Drawing::kSoftware;
    const wchar_t* copyName = software ? kNoDeviceProgram : kDirect3D9Program;
    const std::wstring copy = run->folder + L"\\" + copyName;
    ASSERT_TRUE(CopyFileW(program.c_str(), copy.c_str(), FALSE));
    if (software) {
      ASSERT_TRUE(DisableDllsFor(copyName, {L"d3d11", L"d3d9"}));
    } else {
      ASSERT_TRUE(DisableDllsFor(copyName, {L"d3d11"}));
    }
    program = copy;
  }
  std::wstring commandLine = L"\"" + program + L"\" " + battle.script;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                             run->folder.c_str(), &startup, &process));
  CloseHandle(process.hThread);

  size_t nextShot = 0;
  bool ended = false;
  while (!ended) {
    HANDLE waits[2] = {process.hProcess, ready};
    // The longest stretch without a shot is well under a minute at 60 frames a second.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 90000);
    if (woke == WAIT_OBJECT_0) {
      ended = true;
    } else if (woke == WAIT_OBJECT_0 + 1) {
      Image shot;
      const int frame = nextShot < battle.shotFrames.size() ? battle.shotFrames[nextShot] : -1;
      nextShot++;
      EXPECT_TRUE(CaptureWindow(process.dwProcessId, &shot)) << "no window to capture at frame " << frame;
      if (!shot.pixels.empty()) {
        SaveBitmap(run->folder + L"\\shot-" + std::to_wstring(frame) + L".bmp", shot);
        run->shots[frame] = shot;
      }
      SetEvent(taken);
    } else {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 10000);
      ADD_FAILURE() << "the game neither ended nor reached a shot frame in time";
      ended = true;
    }
  }
  GetExitCodeProcess(process.hProcess, &run->exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(ready);
  CloseHandle(taken);
  EXPECT_EQ(nextShot, battle.shotFrames.size()) << "shots taken";
  run->trace = ReadTrace(tracePath);
  run->cpuSeconds = ReadProcessSeconds(tracePath);
  run->log = ReadUtf16File(run->folder + L"\\Log.txt");
}

// --- The checks ---------------------------------------------------------------------------

// How far from the traced position a sprite is looked for (the screenshot may show the
// frame before), the likeness that shows a sprite, and the most it may be where the sprite
// is not. Shown sprites measure 0.6 (the robot behind a thrown ball's trail, the boss deep
// in its shield) to 0.99, places without them 0.4 at most.
constexpr int kReach = 4;
constexpr double kShown = 0.5;
constexpr double kAbsent = 0.45;
// Orbs and the boss overlap when their centres are closer than this.
constexpr int kOverlap = 64;

class GameEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_loaded = false;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    IWICImagingFactory* factory = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory)))) {
      s_loaded = true;
      for (Sprite* sprite : {&s_robot, &s_boss, &s_orb}) {
        sprite->picture = Image();
        s_loaded = LoadPicture(factory, CurrentFolder() + L"\\Pictures\\" + sprite->file, &sprite->picture) && s_loaded;
      }
      factory->Release();
    }
    CoUninitialize();
  }

  void SetUp() override { ASSERT_TRUE(s_loaded) << "the game's pictures could not be read"; }

  // Everything a battle must show, shot by shot, and its clean end.
  void CheckBattle(const Battle& battle, const BattleRun& run) {
    EXPECT_EQ(run.exitCode, 0u);

    // The trace runs to the frame before the end frame: Escape, not the script's grace
    // period, ended the loop, and it ended it before that frame's work.
    ASSERT_FALSE(run.trace.empty());
    EXPECT_EQ(run.trace.rbegin()->first, battle.endFrame - 1);
    EXPECT_EQ(run.trace.rbegin()->second.phase, battle.finalPhase);
    const TraceRow& first = run.trace.begin()->second;
    EXPECT_EQ(first.phase, kPhasePlay);
    EXPECT_EQ(first.playerX, kRobotStartX);
    // The keys moved the robot: a walk to the right, and a jump well above the floor.
    ASSERT_EQ(run.trace.count(battle.walkedFrame), 1u);
    EXPECT_GT(run.trace.at(battle.walkedFrame).playerX - kRobotStartX, 200) << "the walk";
    int highest = kScreenHeight;
    for (int frame = battle.jumpFrom; frame <= battle.jumpTo && run.trace.count(frame) != 0; frame++) {
      highest = std::min(highest, run.trace.at(frame).playerY);
    }
    EXPECT_LT(highest, 300) << "the jump";

    for (const auto& [frame, shot] : run.shots) {
      SCOPED_TRACE("shot at frame " + std::to_string(frame));
      ASSERT_EQ(run.trace.count(frame), 1u);
      const TraceRow& row = run.trace.at(frame);
      ASSERT_EQ(shot.width, kScreenWidth);
      ASSERT_EQ(shot.height, kScreenHeight);
      if (row.phase != kPhasePlay) {
        CheckEndScreen(shot, row.phase);
        continue;
      }
      EXPECT_GE(Likeness(shot, s_robot, row.playerX, row.playerY, kReach), kShown) << "the robot";
      if (std::abs(row.playerX - kRobotStartX) > 100) {
        EXPECT_LE(Likeness(shot, s_robot, kRobotStartX, row.playerY, kReach), kAbsent) << "the robot at its start";
      }
      EXPECT_GE(Likeness(shot, s_boss, row.bossX, row.bossY, kReach), kShown) << "the boss";
      for (const auto& orb : kOrbPlaces) {
        // The boss holds an orb of the same picture: an orb it hovers over proves nothing.
        if (std::abs(orb[0] - row.bossX) < kOverlap && std::abs(orb[1] - row.bossY) < kOverlap) continue;
        const double shown = Likeness(shot, s_orb, orb[0], orb[1], kReach);
        if (row.shield == 3) {
          EXPECT_GE(shown, kShown) << "the orb at " << orb[0] << "," << orb[1];
        } else if (row.shield == 0) {
          EXPECT_LE(shown, kAbsent) << "the broken orb at " << orb[0] << "," << orb[1];
        }
      }
    }

    // Every line of the log carries its stamp: "<milliseconds>:".
    size_t lineStart = 0;
    for (size_t end; (end = run.log.find(L"\r\n", lineStart)) != std::wstring::npos; lineStart = end + 2) {
      size_t digits = lineStart;
      while (digits < end && iswdigit(run.log[digits])) digits++;
      EXPECT_TRUE(digits > lineStart && digits < end && run.log[digits] == L':')
          << "a line without a stamp: " << std::string(run.log.begin() + std::ptrdiff_t(lineStart),
                                                       run.log.begin() + std::ptrdiff_t(end)).c_str();
    }
    if (battle.archived) {
      EXPECT_NE(run.log.find(L"PICTURES.ZKA をフォルダの代わりに使います"), std::wstring::npos)
          << "the pictures came from the archive";
    }

    // The shut-down log lists no live memory block.
    const size_t dump = run.log.find(L"Alloc memory dump");
    ASSERT_NE(dump, std::wstring::npos) << "no memory dump in the log";
    EXPECT_NE(run.log.find(L"Alloc num:0", dump), std::wstring::npos);
    EXPECT_EQ(run.log.find(L"data:[", dump), std::wstring::npos) << "a block outlived the end";
  }

  // The won screen is white with the black text, the lost screen black with white text.
  static void CheckEndScreen(const Image& shot, int phase) {
    const Colour cover = phase == kPhaseWon ? 0xFFFFFF : 0x000000;
    const Colour text = phase == kPhaseWon ? 0x000000 : 0xFFFFFF;
    int covered = 0;
    for (Colour pixel : shot.pixels) covered += Distance(pixel, cover) <= 4 ? 1 : 0;
    EXPECT_GE(covered, int(shot.pixels.size()) * 9 / 10) << "the cover of phase " << phase;
    // The three characters at (260, 200), three times the font's size.
    int written = 0;
    for (int y = 200; y < 280; y++) {
      for (int x = 260; x < 460; x++) written += Distance(shot.pixels[size_t(y) * shot.width + x], text) <= 64 ? 1 : 0;
    }
    EXPECT_GE(written, 300) << "the text of phase " << phase;
  }

  // Without a device: the log shows both Direct3D DLLs refused, so the library drew in
  // software.
  static void CheckSoftwareRun(const Battle& battle, const BattleRun& run) {
    EXPECT_NE(run.log.find(L"d3d11.dll の読み込み.... 失敗"), std::wstring::npos) << "Direct3D 11 was not refused";
    EXPECT_NE(run.log.find(L"d3d9.dll の読み込みに失敗しました"), std::wstring::npos) << "Direct3D 9 was not refused";
    PrintFrameRate(L"software drawing", battle, run);
  }

  // With Direct3D 11 refused the library drew with a Direct3D 9 device.
  static void CheckDirect3D9Run(const Battle& battle, const BattleRun& run) {
    EXPECT_NE(run.log.find(L"d3d11.dll の読み込み.... 失敗"), std::wstring::npos) << "Direct3D 11 was not refused";
    // Logged once a device is made, with the kind of vertex processing it uses.
    EXPECT_NE(run.log.find(L"頂点演算を使用します"), std::wstring::npos) << "no Direct3D 9 device";
    EXPECT_EQ(run.log.find(L"d3d9.dll の読み込みに失敗しました"), std::wstring::npos) << "Direct3D 9 was refused";
    PrintFrameRate(L"Direct3D 9", battle, run);
  }

  // A battle drawn with Direct3D 9, with the device runs' checks and ends.
  void PlayOnDirect3D9(const Battle& battle) {
    SCOPED_TRACE(std::string("Direct3D 9, ") + (battle.finalPhase == kPhaseWon ? "won" : "lost"));
    BattleRun run;
    ASSERT_NO_FATAL_FAILURE(RunBattle(battle, &run, Drawing::kDirect3D9));
    ASSERT_NO_FATAL_FAILURE(CheckBattle(battle, run));
    ASSERT_EQ(run.shots.size(), battle.shotFrames.size());
    if (battle.finalPhase == kPhaseWon) {
      EXPECT_EQ(run.trace.at(600).shield, 0);
      EXPECT_EQ(run.trace.at(1440).bossHp, 0);
    } else {
      EXPECT_EQ(run.trace.at(910).playerHp, 0);
    }
    CheckDirect3D9Run(battle, run);
  }

  // Prints the frame rate the game held (its own meter, over the groups of 60 frames
  // without a screenshot pause) and, when the host told it, the game's processor time per
  // frame (all its threads).
  static void PrintFrameRate(const wchar_t* drawing, const Battle& battle, const BattleRun& run) {
    std::vector<double> rates;
    for (int end = 120; end < battle.endFrame; end += 60) {
      bool paused = false;
      for (int shot : battle.shotFrames) paused = paused || (shot > end - 60 && shot <= end);
      if (!paused && run.trace.count(end) != 0) rates.push_back(run.trace.at(end).rate);
    }
    ASSERT_FALSE(rates.empty());
    std::sort(rates.begin(), rates.end());
    std::printf("%ls, %ls: frame rate lowest %.1f, median %.1f over %zu groups of 60 frames", drawing,
                battle.script, rates.front(), rates[rates.size() / 2], rates.size());
    ::testing::Test::RecordProperty("frameRateLowest", std::to_string(rates.front()));
    ::testing::Test::RecordProperty("frameRateMedian", std::to_string(rates[rates.size() / 2]));
    if (run.cpuSeconds >= 0) {
      // Start-up included: the process's time up to the end of its frame loop.
      const double cpuMs = 1000.0 * run.cpuSeconds / battle.endFrame;
      std::printf("; processor time %.2f ms per frame (%.1f s in all threads over %d frames, start-up included)",
                  cpuMs, run.cpuSeconds, battle.endFrame);
      ::testing::Test::RecordProperty("cpuMsPerFrame", std::to_string(cpuMs));
    }
    std::printf("\n");
  }

  static bool s_loaded;
  // The robot faces right and the boss left in their pictures; both are drawn mirrored too.
  static Sprite s_robot;
  static Sprite s_boss;
  static Sprite s_orb;
};

bool GameEndToEnd::s_loaded = false;
Sprite GameEndToEnd::s_robot = {L"Characters\\Robo.png", 64, 64, 1.5, {}};
Sprite GameEndToEnd::s_boss = {L"Characters\\Boss.png", 48, 48, 2.0, {}};
Sprite GameEndToEnd::s_orb = {L"Stage\\Orb.png", 32, 32, 1.0, {}};

// The two scripts: their end frames, final phases, shot frames, jumps and walks.
const Battle& WonBattle() {
  static const Battle battle = {L"Won.txt", 1497, kPhaseWon, {11, 240, 600, 1440}, 45, 75, 240, false};
  return battle;
}

const Battle& LostBattle() {
  static const Battle battle = {L"Lost.txt", 940, kPhaseLost, {11, 130, 910}, 80, 110, 130, true};
  return battle;
}

TEST_F(GameEndToEnd, AWonBattleBreaksTheOrbsBeatsTheBossAndEndsCleanly) {
  const Battle& battle = WonBattle();
  BattleRun run;
  ASSERT_NO_FATAL_FAILURE(RunBattle(battle, &run));
  ASSERT_NO_FATAL_FAILURE(CheckBattle(battle, run));
  // The shot frames show the stages of the battle the script is written for.
  ASSERT_EQ(run.shots.size(), 4u);
  EXPECT_EQ(run.trace.at(240).shield, 3);
  EXPECT_EQ(run.trace.at(600).shield, 0);
  EXPECT_EQ(run.trace.at(600).bossHp, 3);
  EXPECT_EQ(run.trace.at(1440).bossHp, 0);
  EXPECT_GT(run.trace.at(1440).playerHp, 0);
}

// This battle reads its pictures out of Pictures.zka.
TEST_F(GameEndToEnd, ALostBattleEndsOnTheLostScreenAndEndsCleanly) {
  const Battle& battle = LostBattle();
  BattleRun run;
  ASSERT_NO_FATAL_FAILURE(RunBattle(battle, &run));
  ASSERT_NO_FATAL_FAILURE(CheckBattle(battle, run));
  ASSERT_EQ(run.shots.size(), 3u);
  EXPECT_EQ(run.trace.at(130).shield, 3);
  EXPECT_EQ(run.trace.at(910).playerHp, 0);
  EXPECT_EQ(run.trace.at(910).bossHp, 3);
}

// The same battles with Direct3D 11 and Direct3D 9 both disabled: the library falls to
// software drawing and presents its screen image to the window.
TEST_F(GameEndToEnd, AWonBattleWithoutADeviceDrawsInSoftware) {
  const Battle& battle = WonBattle();
  BattleRun run;
  ASSERT_NO_FATAL_FAILURE(RunBattle(battle, &run, Drawing::kSoftware));
  ASSERT_NO_FATAL_FAILURE(CheckBattle(battle, run));
  ASSERT_EQ(run.shots.size(), 4u);
  EXPECT_EQ(run.trace.at(1440).bossHp, 0);
  CheckSoftwareRun(battle, run);
}

TEST_F(GameEndToEnd, ALostBattleWithoutADeviceDrawsInSoftware) {
  const Battle& battle = LostBattle();
  BattleRun run;
  ASSERT_NO_FATAL_FAILURE(RunBattle(battle, &run, Drawing::kSoftware));
  ASSERT_NO_FATAL_FAILURE(CheckBattle(battle, run));
  ASSERT_EQ(run.shots.size(), 3u);
  EXPECT_EQ(run.trace.at(910).playerHp, 0);
  CheckSoftwareRun(battle, run);
}

// The same battles with Direct3D 11 alone disabled: the library draws with Direct3D 9
// (registered as GameEndToEndDirect3D9Test).
TEST_F(GameEndToEnd, WonAndLostBattlesOnDirect3D9) {
  PlayOnDirect3D9(WonBattle());
  PlayOnDirect3D9(LostBattle());
}

}  // namespace
