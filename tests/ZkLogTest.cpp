// The log file: exact bytes of composed lines (stamps masked) for a table of texts, indents
// and continuations; the byte-order mark per char format; the error codes; the formatted
// and converting writers; the mends (a write after CloseLogFile appends, the path is fixed
// when the log is opened); the dated name; and that ordinary lines are written while
// another thread holds the memory layer's lock (the log must not allocate for them).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cwctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZkChar.h"
#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkMemory.h"
#include "ZkSystemCore.h"
#include "ZkThread.h"

namespace {

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Each stamp ("<digits>:" where a write began a line) becomes "#:". The test texts never
// put digits and a colon right after a line feed themselves.
std::wstring MaskStamps(const std::wstring& text) {
  std::wstring out;
  size_t i = 0;
  bool lineStart = true;
  while (i < text.size()) {
    if (lineStart) {
      size_t j = i;
      if (j < text.size() && text[j] == L'-') j++;
      while (j < text.size() && iswdigit(text[j])) j++;
      if (j > i && j < text.size() && text[j] == L':') {
        out += L"#:";
        i = j + 1;
        lineStart = false;
        continue;
      }
    }
    lineStart = text[i] == L'\n';
    out += text[i++];
  }
  return out;
}

std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, buffer);
  return buffer;
}

class ZkLog : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFormats_ = g_CharCodeState;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zklog-") + info->name() + ".txt";
    name_.assign(name.begin(), name.end());
    path_ = CurrentFolder() + L"\\" + name_;
    StartLog();
  }
  void TearDown() override {
    CloseLogFile();
    g_CharCodeState = savedFormats_;
    DeleteFileW(path_.c_str());
  }
  // A fresh file of the test's own name, opened.
  void StartLog() {
    CloseLogFile();
    ASSERT_EQ(SetLogFileName(name_.c_str()), 0);
    DeleteFileW(path_.c_str());
    ASSERT_EQ(OpenLogFile(), 0);
  }
  // The file's text after its UTF-16LE byte-order mark, stamps masked.
  std::wstring Text() {
    const std::string bytes = ReadFileBytes(path_);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
    return MaskStamps(Utf16Text(bytes.substr(2)));
  }

  std::wstring name_;
  std::wstring path_;
  CharCodeState savedFormats_;
};

// --- Composed lines ----------------------------------------------------------------------

struct LineCase {
  const char* label;
  int indent;
  std::vector<std::wstring> texts;  // written in turn: a text without a final line feed
                                    // makes the next one continue its line
  std::wstring expected;            // after the byte-order mark, stamps masked
};

TEST_F(ZkLog, ComposesLinesExactly) {
  const std::wstring longText(3000, L'x');
  const LineCase cases[] = {
      {"plain", 0, {L"Hello\n"}, L"#:Hello\r\n"},
      {"two tabs after the stamp", 2, {L"Hi\n"}, L"#:\t\tHi\r\n"},
      {"continuation takes no stamp or tabs",
       1,
       {L"abc", L"def\n", L"g\n"},
       L"#:\tabc"
       L"def\r\n"
       L"#:\tg\r\n"},
      {"every bare line feed widened", 0, {L"a\nb\n"}, L"#:a\r\nb\r\n"},
      {"first line feed after a CR: rest unchanged", 0, {L"a\r\nb\nc\n"}, L"#:a\r\nb\nc\n"},
      {"widened up to the first CR LF", 0, {L"x\ny\r\nz\n"}, L"#:x\r\ny\r\nz\n"},
      {"line feed at the very start counts as bare", 0, {L"\nstart", L"\n"}, L"#:\r\nstart\r\n"},
      {"empty text continues the line", 0, {L"", L"z\n"}, L"#:z\r\n"},
      {"line longer than the stack buffer", 3, {longText + L"\n"}, L"#:\t\t\t" + longText + L"\r\n"},
      {"japanese text", 0, {L"Ｍｏｒｖａｎｅの初期化処理開始\n"}, L"#:Ｍｏｒｖａｎｅの初期化処理開始\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.label);
    StartLog();
    for (int i = 0; i < c.indent; i++) IndentLog();
    for (const std::wstring& text : c.texts) EXPECT_EQ(AppendLogTextW(text.c_str()), 0);
    EXPECT_EQ(Text(), c.expected);
  }
}

TEST_F(ZkLog, StampCountsMillisecondsSinceOpening) {
  AppendLogTextW(L"first\n");
  const std::wstring text = Utf16Text(ReadFileBytes(path_).substr(2));
  const size_t colon = text.find(L':');
  ASSERT_NE(colon, std::wstring::npos);
  ASSERT_GT(colon, 0u);
  const int stamp = std::stoi(text.substr(0, colon));
  EXPECT_GE(stamp, 0);
  EXPECT_LT(stamp, 60000);  // a small number: the log was opened just now
  EXPECT_EQ(text.substr(colon), L":first\r\n");
}

TEST_F(ZkLog, OutdentNeverGoesBelowZero) {
  OutdentLog();
  OutdentLog();
  AppendLogTextW(L"a\n");
  IndentLog();
  AppendLogTextW(L"b\n");
  OutdentLog();
  OutdentLog();
  AppendLogTextW(L"c\n");
  EXPECT_EQ(Text(), L"#:a\r\n#:\tb\r\n#:c\r\n");
}

TEST_F(ZkLog, LinesOfManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) {
        const std::wstring line = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i) + L"\n";
        AppendLogTextW(line.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::wstring text = Text();
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int lines = 0;
  while (pos < text.size()) {
    const size_t end = text.find(L"\r\n", pos);
    ASSERT_NE(end, std::wstring::npos);
    const std::wstring line = text.substr(pos, end - pos);
    ASSERT_EQ(line.substr(0, 3), L"#:T") << line;
    const int t = line[3] - L'0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(line.substr(4), L"-" + std::to_wstring(next[t]++)) << "each thread's lines in its order";
    pos = end + 2;
    lines++;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

// --- Byte-order mark and UTF-8 --------------------------------------------------------------

TEST_F(ZkLog, ByteOrderMarkFollowsTheCharFormat) {
  // UTF-16LE unless the char format is UTF-8.
  BaseFn_SetCharCodeFormat(TCF_SHIFTJIS);
  StartLog();
  AppendLogTextW(L"テスト\n");
  const std::string utf16 = ReadFileBytes(path_);
  EXPECT_EQ(utf16.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(MaskStamps(Utf16Text(utf16.substr(2))), L"#:テスト\r\n");

  BaseFn_SetCharCodeFormat(TCF_UTF8);
  StartLog();
  const std::string longText(2500, 'y');
  AppendLogTextW(L"テスト\n");
  AppendLogText("\xE3\x81\x82\n");  // "あ" in the char format
  AppendLogText((longText + "\n").c_str());
  const std::string utf8 = ReadFileBytes(path_);
  ASSERT_GE(utf8.size(), 3u);
  EXPECT_EQ(utf8.substr(0, 3), "\xEF\xBB\xBF");
  std::string body = utf8.substr(3);
  // Mask the stamps of the three lines.
  std::string masked;
  bool lineStart = true;
  for (size_t i = 0; i < body.size(); i++) {
    if (lineStart && isdigit(static_cast<unsigned char>(body[i]))) {
      while (isdigit(static_cast<unsigned char>(body[i]))) i++;
      masked += "#";
    }
    lineStart = body[i] == '\n';
    masked += body[i];
  }
  EXPECT_EQ(masked, "#:\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\r\n#:\xE3\x81\x82\r\n#:" + longText + "\r\n");
}

// --- Error codes and the writer family ---------------------------------------------------------

TEST_F(ZkLog, ErrorCodesAreStoredAndGiveMinusOne) {
  StoreLastError(0, nullptr);
  EXPECT_EQ(AppendLogErrorUTF16LE(0x1010003, L"ウィンドウの作成に失敗しました\n"), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x1010003);
  EXPECT_EQ(std::wstring(GetLastErrorText()), L"ウィンドウの作成に失敗しました\n");
  // Code 0: nothing stored.
  EXPECT_EQ(AppendLogErrorUTF16LE(0, L"only a line\n"), 0);
  EXPECT_EQ(GetLastErrorCode(), 0x1010003);
  EXPECT_EQ(AppendLog(0x1010001, L"24bit\n"), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x1010001);
  EXPECT_EQ(AppendLogErrorFormatUTF16LE(0x1010002, L"second %s %d", L"instance", 2), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x1010002);
  EXPECT_EQ(std::wstring(GetLastErrorText()), L"second instance 2\n");
  EXPECT_EQ(AppendLog(0, L"plain\n"), 0);
  EXPECT_EQ(GetLastErrorCode(), 0x1010002);
  EXPECT_EQ(Text(),
            L"#:ウィンドウの作成に失敗しました\r\n#:only a line\r\n#:24bit\r\n#:second instance 2\r\n#:plain\r\n");
}

TEST_F(ZkLog, FormattedAndConvertingWriters) {
  BaseFn_SetCharCodeFormat(TCF_SHIFTJIS);
  EXPECT_EQ(AppendLogFormatW(L"%d-%s-%.1f", 5, L"w", 2.25), 0);
  EXPECT_EQ(AppendLogFormatUTF16LE(L"%sハンドルの数が限界数( %d )", L"Graph", 262144), 0);
  EXPECT_EQ(AppendLogFormatSJIS("%s:%04x", "sjis", 0xBEEF), 0);
  EXPECT_EQ(AppendLogTextSJIS("\x82\xA0\x82\xA2\n"), 0);      // "あい" in Shift-JIS
  EXPECT_EQ(AppendLogText("\x83\x65\x83\x58\x83\x67\n"), 0);  // "テスト" in the char format (932)
  EXPECT_EQ(AppendLogTextUTF16LE(L"utf16\n"), 0);
  // A converted text longer than the stack buffer.
  const std::string longSjis(1500, 'k');
  EXPECT_EQ(AppendLogTextSJIS((longSjis + "\n").c_str()), 0);
  EXPECT_EQ(Text(),
            L"#:5-w-2.2\r\n#:Graphハンドルの数が限界数( 262144 )\r\n#:sjis:beef\r\n#:あい\r\n#:テスト\r\n"
            L"#:utf16\r\n#:" +
                std::wstring(1500, L'k') + L"\r\n");
}

// A format that ends with its own line feed (as many of the library's fixed texts do) ends
// the line once: no empty, unstamped line follows it. The other formats get their line
// feed appended as before, and an empty format still makes one (stamped) line.
TEST_F(ZkLog, FormatsEndingInALineFeedWriteOneLine) {
  BaseFn_SetCharCodeFormat(TCF_SHIFTJIS);
  EXPECT_EQ(AppendLogFormatUTF16LE(L"ZKA アーカイブ %s をフォルダの代わりに使います\n", L"C:\\P.ZKA"), 0);
  EXPECT_EQ(AppendLogFormatW(L"Image File Load Error : %s \n", L"x.dat"), 0);
  EXPECT_EQ(AppendLogFormatSJIS("%s\n", "sjis"), 0);
  EXPECT_EQ(AppendLogErrorFormatUTF16LE(7, L"coded %d\n", 7), -1);
  EXPECT_EQ(AppendLogFormatW(L"two\nlines"), 0);
  EXPECT_EQ(AppendLogFormatW(L""), 0);
  EXPECT_EQ(Text(),
            L"#:ZKA アーカイブ C:\\P.ZKA をフォルダの代わりに使います\r\n#:Image File Load Error : x.dat \r\n#:sjis\r\n"
            L"#:coded 7\r\n#:two\r\nlines\r\n#:\r\n");
}

// A new run of the library creates its log afresh, with stamps counted from its own start,
// also when a line was written after the previous run had closed its log; lines written
// before the start-up of the first run stay in that run's log.
TEST_F(ZkLog, ANewRunCreatesTheLogAfresh) {
  AppendLogTextW(L"before the start-up\n");
  BeginLogRun();  // the first run's start: the log is already open for it
  AppendLogTextW(L"run one\n");
  EXPECT_EQ(Text(), L"#:before the start-up\r\n#:run one\r\n");
  CloseLogFile();
  AppendLogTextW(L"after the end\n");  // appends, as any write after a close does
  EXPECT_EQ(Text(), L"#:before the start-up\r\n#:run one\r\n#:after the end\r\n");
  Sleep(300);
  BeginLogRun();
  AppendLogTextW(L"run two\n");
  const std::string bytes = ReadFileBytes(path_);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::wstring text = Utf16Text(bytes.substr(2));
  EXPECT_EQ(MaskStamps(text), L"#:run two\r\n");
  EXPECT_LT(_wtoi(text.c_str()), 250) << "stamps count from the new run's start";
}

// The close deletes the log lock; the next write makes it again.
TEST_F(ZkLog, CloseDeletesTheLockAndAWriteMakesItAgain) {
  AppendLogTextW(L"one\n");
  EXPECT_EQ(g_LogFile.lockState.load(), 2);
  CloseLogFile();
  EXPECT_EQ(g_LogFile.lockState.load(), 0);
  AppendLogTextW(L"two\n");
  EXPECT_EQ(g_LogFile.lockState.load(), 2);
  EXPECT_EQ(Text(), L"#:one\r\n#:two\r\n");
}

// The first open of a run claims its file. When another process holds the claim (here
// the test, under the claim's name), the file is held back: nothing is created, written or
// deleted, while the last error is still stored. Released (this copy goes on), the next
// write creates the file as usual; the claim's name ignores the case of the path.
TEST_F(ZkLog, AFileClaimedByAnotherCopyIsLeftAlone) {
  AppendLogTextW(L"the running copy's line\n");
  CloseLogFile();
  char name[48];
  std::wstring upper = path_;
  for (wchar_t& c : upper) c = towupper(c);
  BuildLogClaimName(upper.c_str(), name, sizeof name);
  char same[48];
  BuildLogClaimName(path_.c_str(), same, sizeof same);
  EXPECT_STREQ(name, same);
  HANDLE otherCopy = CreateEventA(nullptr, TRUE, FALSE, name);
  ASSERT_NE(otherCopy, nullptr);
  BeginLogRun();
  AppendLogTextW(L"a refused start\n");
  EXPECT_EQ(AppendLogErrorUTF16LE(0x1010002, L"second instance\n"), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x1010002);
  EXPECT_EQ(g_LogFile.open, 0);
  EXPECT_EQ(g_LogFile.heldBack, 1);
  EXPECT_EQ(Text(), L"#:the running copy's line\r\n");
  ReleaseLogFileHold();
  AppendLogTextW(L"going on beside it\n");
  EXPECT_EQ(Text(), L"#:going on beside it\r\n");
  CloseLogFile();
  CloseHandle(otherCopy);
  // Without another claim the next run claims the file itself.
  BeginLogRun();
  AppendLogTextW(L"alone\n");
  EXPECT_EQ(Text(), L"#:alone\r\n");
  HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "the log holds its claim";
  CloseHandle(probe);
}

// Several texts written with one write of the file come out as if written one by one: each
// line stamped and indented, a text without a line feed continued by the next. A batch takes
// what fits its 4096 units; a text too long for it is left to the caller.
TEST_F(ZkLog, SeveralTextsInOneWriteAreStampedOneByOne) {
  IndentLog();
  const char* texts[] = {"one\n", "\x82\xA0 two ", "continued\n", nullptr, "three\n"};
  EXPECT_EQ(AppendLogLinesSJIS(texts, 5), 5);
  OutdentLog();
  EXPECT_EQ(Text(), L"#:\tone\r\n#:\tあ two continued\r\n#:\tthree\r\n");
  const std::string line(300, 'x');
  std::vector<std::string> many(20, line + "\n");
  std::vector<const char*> pointers;
  for (const std::string& text : many) pointers.push_back(text.c_str());
  const int written = AppendLogLinesSJIS(pointers.data(), int(pointers.size()));
  EXPECT_GE(written, 12) << "as many as the batch holds";
  EXPECT_LT(written, 20);
  EXPECT_EQ(AppendLogLinesSJIS(pointers.data() + written, 20 - written), 20 - written);
  const std::wstring text = Text();
  size_t lines = 0;
  for (size_t at = text.find(L"#:" + std::wstring(300, L'x') + L"\r\n"); at != std::wstring::npos;
       at = text.find(L"#:" + std::wstring(300, L'x') + L"\r\n", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, 20u);
  const std::string longText(600, 'y');
  const char* tooLong[] = {longText.c_str()};
  EXPECT_EQ(AppendLogLinesSJIS(tooLong, 1), 0) << "left to the caller";
}

TEST_F(ZkLog, DisabledLogWritesNothingButStoresTheError) {
  CloseLogFile();
  DeleteFileW(path_.c_str());
  ASSERT_EQ(SetLogDisabled(1), 0);
  EXPECT_EQ(AppendLog(0x55, L"lost\n"), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x55);
  EXPECT_EQ(AppendLogTextW(L"lost too\n"), 0);
  EXPECT_FALSE(FileExists(path_));
  ASSERT_EQ(SetLogDisabled(0), 0);
  AppendLogTextW(L"back\n");
  EXPECT_EQ(Text(), L"#:back\r\n");
}

TEST_F(ZkLog, SettingsAreRefusedWhileOpen) {
  EXPECT_EQ(SetLogFileName(L"other.txt"), -1);
  EXPECT_EQ(SetLogNoTimeStamp(1), -1);
  CloseLogFile();
  EXPECT_EQ(SetLogFileName(std::wstring(300, L'n').c_str()), -1);  // longer than its field
  EXPECT_EQ(SetLogNoTimeStamp(1), 0);
  AppendLogTextW(L"no stamp\n");
  CloseLogFile();
  SetLogNoTimeStamp(0);
  EXPECT_EQ(Utf16Text(ReadFileBytes(path_).substr(2)), L"no stamp\r\n");
}

// --- Mends: the run's log survives a close, and stays where it was opened -----------------------

TEST_F(ZkLog, WriteAfterCloseAppendsToTheSameFile) {
  IndentLog();
  AppendLogTextW(L"one\n");
  CloseLogFile();
  EXPECT_EQ(g_LogFile.open, 0);
  AppendLogTextW(L"two\n");  // opens the log again
  EXPECT_EQ(g_LogFile.open, 1);
  CloseLogFile();
  OpenLogFile();
  AppendLogTextW(L"three\n");
  EXPECT_EQ(Text(), L"#:\tone\r\n#:two\r\n#:three\r\n") << "one mark, every line kept, indent reset by the open";
}

TEST_F(ZkLog, PathIsFixedWhileTheLogIsOpen) {
  const std::wstring start = CurrentFolder();
  const std::wstring other = start + L"\\zklog-elsewhere";
  CreateDirectoryW(other.c_str(), nullptr);
  const std::wstring otherPath = other + L"\\" + name_;
  DeleteFileW(otherPath.c_str());
  AppendLogTextW(L"here\n");
  ASSERT_TRUE(SetCurrentDirectoryW(other.c_str()));
  AppendLogTextW(L"still here\n");
  EXPECT_FALSE(FileExists(otherPath)) << "no line went to the new current folder";
  // Opened again after a close, the log takes the folder current then: a new file there,
  // while the first keeps its lines.
  CloseLogFile();
  AppendLogTextW(L"elsewhere\n");
  CloseLogFile();
  ASSERT_TRUE(SetCurrentDirectoryW(start.c_str()));
  const std::string otherBytes = ReadFileBytes(otherPath);
  EXPECT_EQ(otherBytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(MaskStamps(Utf16Text(otherBytes.substr(2))), L"#:elsewhere\r\n");
  AppendLogTextW(L"back\n");
  EXPECT_EQ(Text(), L"#:here\r\n#:still here\r\n#:back\r\n");
  DeleteFileW(otherPath.c_str());
  RemoveDirectoryW(other.c_str());
}

TEST_F(ZkLog, DatedFileName) {
  CloseLogFile();
  ASSERT_EQ(SetLogFileName(nullptr), 0);
  ASSERT_EQ(SetLogDatedFileName(1), 0);
  SYSTEMTIME before;
  GetLocalTime(&before);
  AppendLogTextW(L"dated\n");
  SYSTEMTIME after;
  GetLocalTime(&after);
  CloseLogFile();
  SetLogDatedFileName(0);
  const std::wstring name = g_LogFile.fileName;
  auto format = [](const SYSTEMTIME& t) {
    wchar_t buffer[64];
    swprintf(buffer, 64, L"Log%d_%d_%d_%d_%d_%d.txt", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return std::wstring(buffer);
  };
  EXPECT_TRUE(name == format(before) || name == format(after)) << std::string(name.begin(), name.end());
  const std::wstring path = CurrentFolder() + L"\\" + name;
  EXPECT_EQ(MaskStamps(Utf16Text(ReadFileBytes(path).substr(2))), L"#:dated\r\n");
  DeleteFileW(path.c_str());
}

// --- No allocation for ordinary lines ----------------------------------------------------------

// Another thread holds the memory layer's lock, as the memory layer does when it logs on its
// fatal path: ordinary writes must still get through.
TEST_F(ZkLog, ShortLinesNeedNoMemoryLayer) {
  MemFree(MemAlloc(16, "test", __LINE__));  // makes the memory lock
  std::atomic<int> holding{0};
  std::atomic<int> release{0};
  std::thread holder([&] {
    EnterTracedLock(&g_MemoryLayer.lock, "holder", __LINE__);
    holding = 1;
    while (!release) SleepMs(1);
    LeaveTracedLock(&g_MemoryLayer.lock);
  });
  while (!holding) SleepMs(1);
  std::atomic<int> done{0};
  std::thread writer([&] {
    IndentLog();
    AppendLogTextW(L"utf16 line\n");
    AppendLogFormatW(L"format %d %s\n", 7, L"args");
    AppendLogFormatUTF16LE(L"%sハンドル", L"Graph");
    AppendLogTextSJIS("\x82\xA0 sjis\n");
    AppendLogErrorUTF16LE(9, L"error\n");
    OutdentLog();
    BaseFn_SetCharCodeFormat(TCF_UTF8);
    CloseLogFile();
    SetLogFileName(L"zklog-nomemory-utf8.txt");
    AppendLogTextW(L"utf8 line\n");
    AppendLogText("char line\n");
    CloseLogFile();
    done = 1;
  });
  for (int i = 0; i < 10000 && !done; i++) SleepMs(1);
  const bool finished = done != 0;
  release = 1;
  holder.join();
  writer.join();
  EXPECT_TRUE(finished) << "a short line waited for the memory layer";
  EXPECT_EQ(Text(),
            L"#:\tutf16 line\r\n#:\tformat 7 args\r\n#:\tGraphハンドル\r\n#:\t\x3042 sjis\r\n#:\terror\r\n");
  const std::wstring utf8Path = CurrentFolder() + L"\\zklog-nomemory-utf8.txt";
  EXPECT_EQ(ReadFileBytes(utf8Path).substr(0, 3), "\xEF\xBB\xBF");
  DeleteFileW(utf8Path.c_str());
}

}  // namespace
