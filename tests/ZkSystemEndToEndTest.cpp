// Runs ZkSystemEndToEnd twice in this Wine session: a first copy with its frame loop, then
// a second copy in the same folder that must be refused as a second instance and must leave
// the running copy's Log.txt as it was; then closes the first by
// WM_CLOSE and checks its exit code and its Log.txt: UTF-16LE with a byte-order mark,
// CR LF line ends, millisecond stamps, the start-up lines indented inside the start-up
// block and in the order of the start-up, no failure line outside the allow-list below,
// and an empty live-memory dump.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Lines with "失敗" that a healthy run may write under Wine; each names why.
const wchar_t* const kFailureAllowList[] = {
    // The input layer's XInput probe on a system without any XInput DLL (not an error).
    L"失敗、XInputは使用しません",
    // The sound output on a machine without a sound device (the test prefix has none): WASAPI
    // finds no endpoint and DirectSound does not initialise; the library runs silent.
    L"IMMDevice の取得に失敗しました",
    L"引き続きインターフェースの初期化処理...  初期化に失敗しました",
};

std::wstring ProgramPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L"\\/") + 1) + L"ZkSystemEndToEnd.exe";
}

std::wstring MakeFolder(const wchar_t* name) {
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring folder = std::wstring(current) + L"\\" + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  DeleteFileW((folder + L"\\Log.txt").c_str());
  return folder;
}

HANDLE Start(const std::wstring& folder, const wchar_t* mode) {
  std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + mode;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(ProgramPath().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD WaitForExit(HANDLE process, DWORD milliseconds) {
  if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process, 99);
    return 0xDEADu;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

std::string ReadBytes(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::wstring AsUtf16(const std::string& bytes, size_t from) {
  std::wstring text;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    text.push_back(wchar_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  }
  return text;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The text of a line after its "%d:" stamp; the number of tabs goes to `tabs`.
bool SplitStamp(const std::wstring& line, std::wstring* body, int* tabs) {
  size_t i = 0;
  while (i < line.size() && line[i] >= L'0' && line[i] <= L'9') i++;
  if (i == 0 || i >= line.size() || line[i] != L':') return false;
  i++;
  *tabs = 0;
  while (i < line.size() && line[i] == L'\t') {
    (*tabs)++;
    i++;
  }
  *body = line.substr(i);
  return true;
}

int FindLine(const std::vector<std::wstring>& lines, const std::wstring& part, int from) {
  for (int i = from; i < int(lines.size()); i++) {
    if (lines[i].find(part) != std::wstring::npos) return i;
  }
  return -1;
}

TEST(ZkSystemEndToEnd, AnEmptyFrameLoopRunsIsClosedAndEndsCleanly) {
  const std::wstring first = MakeFolder(L"e2e_first");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"MorvaneSystemEndToEndReady");
  ASSERT_NE(ready, nullptr);

  HANDLE running = Start(first, L"run");
  ASSERT_NE(running, nullptr);
  HANDLE waits[2] = {ready, running};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0) << "the first copy never ran 30 frames";

  // A second copy started in the same folder is refused (with the second-instance error
  // code) and leaves the running copy's Log.txt as it was: not created afresh, nothing added.
  const std::string before = ReadBytes(first + L"\\Log.txt");
  ASSERT_GT(before.size(), 2u);
  HANDLE refused = Start(first, L"second");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(WaitForExit(refused, 60000), 0u);
  CloseHandle(refused);
  const std::string after = ReadBytes(first + L"\\Log.txt");
  EXPECT_EQ(after.substr(0, before.size()), before) << "the running copy's log was rewritten";
  EXPECT_EQ(AsUtf16(after, 2).find(L"二重起動されています"), std::wstring::npos);

  HWND window = FindWindowW(L"Z740215K", nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(running, 60000), 0u);
  CloseHandle(running);
  CloseHandle(ready);

  const std::string bytes = ReadBytes(first + L"\\Log.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
  EXPECT_EQ(uint8_t(bytes[1]), 0xFE);
  const std::wstring text = AsUtf16(bytes, 2);
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == L'\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == L'\r') << "a bare line feed at unit " << i;
    }
    if (text[i] == L'\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == L'\n') << "a bare CR at unit " << i;
    }
  }
  const std::vector<std::wstring> lines = SplitLines(text);
  std::vector<std::wstring> bodies;
  std::vector<int> tabs;
  for (const std::wstring& line : lines) {
    std::wstring body;
    int count = 0;
    ASSERT_TRUE(SplitStamp(line, &body, &count)) << "no stamp: " << line;
    bodies.push_back(body);
    tabs.push_back(count);
  }

  int starts = 0;
  for (const std::wstring& body : bodies) starts += body.find(L"Ｍｏｒｖａｎｅの初期化処理開始") != std::wstring::npos;
  EXPECT_EQ(starts, 1) << "only the running copy's start is in its log";

  // Start-up block: its first and last lines at the outer level, everything between deeper.
  const int begin = FindLine(bodies, L"Ｍｏｒｖａｎｅの初期化処理開始", 0);
  const int end = FindLine(bodies, L"Ｍｏｒｖａｎｅの初期化処理終了", 0);
  ASSERT_GE(begin, 0);
  ASSERT_GT(end, begin);
  EXPECT_EQ(tabs[begin], tabs[end]);
  for (int i = begin + 1; i < end; i++) EXPECT_GT(tabs[i], tabs[begin]) << "line " << i;

  // The order of the start-up and the shut-down.
  const wchar_t* const order[] = {
      L"Ｍｏｒｖａｎｅの初期化処理開始",
      L"システムの情報を出力します",
      L"Ｍｏｒｖａｎｅ Ver1.07b",
      L"論理プロセッサの数 : ",
      L"ＯＳ  Windows",
      L"ＣＯＭの初期化... 成功",
      L"メモリ総量:",
      L"ソフトの二重起動検査... 二重起動はされていませんでした",
      L"ウインドウクラスを登録します... 登録に成功しました",
      L"ウインドウモード起動用のウインドウを作成します",
      L"ウインドウの作成に成功しました",
      L"ウインドウを表示します",
      L"ＩＭＥを無効にしました",
      L"Ｍｏｒｖａｎｅの初期化処理終了",
      L"ウインドウを閉じようとしています",
      L"ウインドウが破棄されようとしています",
      L"ソフトを終了する準備が整いました",
      L"ウィンドウ関連の終了処理... ",
      L"ＣＯＭを終了... 完了",
      L"Alloc memory dump",
  };
  int at = 0;
  for (const wchar_t* part : order) {
    const int found = FindLine(bodies, part, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << part;
    at = found;
  }

  for (const std::wstring& body : bodies) {
    if (body.find(L"失敗") == std::wstring::npos) continue;
    bool allowed = false;
    for (const wchar_t* entry : kFailureAllowList) allowed = allowed || body.find(entry) != std::wstring::npos;
    EXPECT_TRUE(allowed) << "a failure line in a healthy run: " << body;
  }

  // The live-memory dump lists no block: every block line carries its data bytes.
  const int dump = FindLine(bodies, L"Alloc memory dump", 0);
  for (int i = dump + 1; i < int(bodies.size()); i++) {
    EXPECT_EQ(bodies[i].find(L"data:["), std::wstring::npos) << "a block outlived the end: " << bodies[i];
  }
}

}  // namespace
