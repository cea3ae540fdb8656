// GameScriptWin: the scripted game's key transitions sent as real keyboard input
// (SendInput with the virtual key and its scan code), so that they travel the library's own
// keyboard path, and the screenshot handshake with the driving test (two named events the
// test creates). Belongs to the test-only MorvaneGameScripted program.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "GameScript.h"
#include "Morvane.h"

namespace {

// The script's DirectInput codes with the virtual keys Wine needs to update the key state
// (it does not derive a virtual key from a bare scan code).
struct ScriptKey {
  int code;
  WORD virtualKey;
};

const ScriptKey kScriptKeys[] = {
    {200, VK_UP}, {208, VK_DOWN}, {203, VK_LEFT},  {205, VK_RIGHT},
    {44, 'Z'},    {45, 'X'},      {57, VK_SPACE}, {1, VK_ESCAPE},
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND *>(found) = window;
  return FALSE;
}

// Keyboard input goes to the active window: make sure it is the game's, whatever else
// was started on the same display.
void TakeKeyboard() {
  HWND window = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindVisibleWindow, reinterpret_cast<LPARAM>(&window));
  if (window != nullptr && GetForegroundWindow() != window) SetForegroundWindow(window);
}

}  // namespace

void GameScript_SendKey(int code, bool down) {
  WORD virtualKey = 0;
  for (const ScriptKey &key : kScriptKeys) {
    if (key.code == code) virtualKey = key.virtualKey;
  }
  if (virtualKey == 0) return;
  TakeKeyboard();
  // DirectInput codes are scan codes; 0x80 and above are the extended keys (the arrows).
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = (WORD)(code & 0x7F);
  if (code & 0x80) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) input.ki.dwFlags |= KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof input);
}

namespace {

// A file of the host through Wine's Z: drive, whole; empty when it cannot be read.
std::string ReadHostFile(const std::string &path) {
  std::string text;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
  std::fclose(file);
  return text;
}

// The user and system time in a /proc stat text, in seconds: after the program's name in
// parentheses, its 12th and 13th fields, in clock ticks of 1/100 s. Below 0 when missing.
double StatSeconds(const std::string &stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1.0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int k = 1; k <= 13; k++) {
    if (!(fields >> field)) return -1.0;
    if (k >= 12) ticks += std::strtoull(field.c_str(), nullptr, 10);
  }
  return double(ticks) / 100.0;
}

}  // namespace

// Under Wine the process is a Linux process, and the host's count of its time is the one to
// trust: the system call for a process's times leaves out the threads Wine does not know (the
// graphics driver's). Wine opens files in its server, so /proc/self would name the server:
// the process is the one that runs this program in this Wine prefix (the driving test runs
// one game at a time).
double GameScript_ProcessSeconds() {
  char prefix[MAX_PATH * 2];
  const DWORD prefixLength = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  if (prefixLength == 0 || prefixLength >= sizeof prefix) return -1.0;
  const std::string entry = std::string("WINEPREFIX=") + prefix + '\0';
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string program = module;
  program = program.substr(program.find_last_of("\\/") + 1);
  auto lower = [](std::string text) {
    for (char &c : text) c = (char)std::tolower((unsigned char)c);
    return text;
  };
  program = lower(program);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA("Z:\\proc\\*", &found);
  if (find == INVALID_HANDLE_VALUE) return -1.0;
  double seconds = -1.0;
  do {
    const std::string pid = found.cFileName;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string folder = "Z:\\proc\\" + pid + "\\";
    const std::string environment = '\0' + ReadHostFile(folder + "environ");
    if (environment.find('\0' + entry) == std::string::npos) continue;
    if (lower(ReadHostFile(folder + "cmdline")).find(program) == std::string::npos) continue;
    seconds = StatSeconds(ReadHostFile(folder + "stat"));
    break;
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return seconds;
}

void GameScript_WaitForShot(int) {
  // Without the test's events (a run by hand) there is nobody to wait for.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"MorvaneGameShotReady");
  HANDLE taken = OpenEventW(SYNCHRONIZE, FALSE, L"MorvaneGameShotTaken");
  if (ready != nullptr && taken != nullptr) {
    // With a graphics device the frame goes to the window from the device's own thread under
    // Wine: a read of a pixel of the draw screen returns once the device has done all it was
    // given, the frame's present among it.
    ReadScreenPixel(0, 0);
    // A message wait, not a plain one: Wine shows what GDI drew into the window (software
    // drawing) when the thread waits for messages, and the shot must see this frame.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);
    // That sends the picture to the X server without waiting for it, and the test reads the
    // screen over a connection of its own, which a busy server may serve first: the test then
    // saw the frame before. Reading a pixel of the screen goes to the server over this
    // process's connection and returns once the server has taken all that came before it.
    HDC screen = GetDC(nullptr);
    if (screen != nullptr) {
      GetPixel(screen, 0, 0);
      ReleaseDC(nullptr, screen);
    }
    SetEvent(ready);
    // Bounded: a test that died must not leave the game hanging.
    MsgWaitForMultipleObjects(1, &taken, FALSE, 30000, 0);
  }
  if (ready != nullptr) CloseHandle(ready);
  if (taken != nullptr) CloseHandle(taken);
}
