// The file layer under Wine: plain files in their three modes (direct, reader thread with
// read-ahead, reader thread with asynchronous reads) against one read/seek/end-of-file table
// and random access, the idle read-ahead, searches, temporary and output files (no
// placeholder left behind, failed writes reported), the file-access table with a program's
// char-format table behind the adapters, the file-stream operations following a later
// selection, handle type 17 and full paths over the current folder; a reader thread that
// cannot be resumed (the system's resume replaced in the system API table) is ended. Files
// live in a folder under the system's temporary folder, removed at the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ZkArchive_Folder.h"
#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkFilePath.h"
#include "ZkHandle.h"
#include "ZkLogFileSupport.h"
#include "ZkMemory.h"
#include "ZkSystemApi.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

void WriteBytes(const std::wstring& path, const Bytes& data) {
  std::ofstream out(fs::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadBytes(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"ZkFileTest" + std::to_wstring(GetCurrentProcessId());
    fs::create_directories(fs::path(folder_));
    GetCurrentDirectoryW(MAX_PATH, savedDir_);
    savedCodes_ = g_CharCodeState;
  }
  void TearDown() override {
    SelectStreamFunctions(nullptr);
    g_CharCodeState = savedCodes_;
    SetCurrentDirectoryW(savedDir_);
    std::error_code ignored;
    fs::remove_all(fs::path(folder_), ignored);
  }
  std::wstring Path(const wchar_t* name) const { return folder_ + L"\\" + name; }

  std::wstring folder_;
  wchar_t savedDir_[MAX_PATH];
  CharCodeState savedCodes_{};
};

// The three ways a plain file can be read.
struct Mode {
  const char* name;
  int useCache;
  int asyncRead;
};
const Mode kModes[] = {{"direct", 0, 0}, {"reader thread", 1, 0}, {"asynchronous", 0, 1}};

uint64_t ReadWaiting(void* buffer, uint64_t itemSize, uint64_t count, uintptr_t h) {
  const uint64_t n = PlainFile_Read(buffer, itemSize, count, h);
  while (PlainFile_IdleCheck(h) != 1) Sleep(1);
  return n;
}

TEST_F(FileLayer, PlainFileReadSeekAndEndInEveryMode) {
  const Bytes data = RandomBytes(21, 1);
  WriteBytes(Path(L"t.bin"), data);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    const uintptr_t h = PlainFile_Open(Path(L"t.bin").c_str(), m.useCache, 1, m.asyncRead);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PlainFile_IsArchive(h), 0);
    uint8_t out[64] = {};
    // 9 bytes left: 10 items of 4 give 2 whole items.
    ASSERT_EQ(PlainFile_Seek(h, 12, 0), 0);
    EXPECT_EQ(ReadWaiting(out, 4, 10, h), 2u);
    EXPECT_EQ(0, std::memcmp(out, data.data() + 12, 8));
    EXPECT_EQ(PlainFile_Tell(h), 20);
    EXPECT_EQ(PlainFile_Eof(h), 0);            // a read that ends right at the end sets nothing
    EXPECT_EQ(ReadWaiting(out, 4, 1, h), 0u);  // one byte left: no whole item
    EXPECT_EQ(PlainFile_Eof(h), -1);
    EXPECT_EQ(ReadWaiting(out, 1, 5, h), 1u);
    EXPECT_EQ(out[0], data[20]);
    // Seeks are limited to the file and clear the end flag.
    EXPECT_EQ(PlainFile_Seek(h, -5, 0), 0);
    EXPECT_EQ(PlainFile_Tell(h), 0);
    EXPECT_EQ(PlainFile_Eof(h), 0);
    EXPECT_EQ(PlainFile_Seek(h, 100, 1), 0);
    EXPECT_EQ(PlainFile_Tell(h), 21);
    EXPECT_EQ(PlainFile_Seek(h, -3, 2), 0);
    EXPECT_EQ(PlainFile_Tell(h), 18);
    EXPECT_EQ(PlainFile_Seek(h, INT64_MIN, 1), 0);
    EXPECT_EQ(PlainFile_Tell(h), 0);
    EXPECT_EQ(PlainFile_Seek(h, INT64_MAX, 1), 0);
    EXPECT_EQ(PlainFile_Tell(h), 21);
    EXPECT_EQ(PlainFile_Seek(h, 0, 7), -1);
    EXPECT_EQ(PlainFile_Tell(h), 21);
    // Zero items before the end read nothing and set the end flag; item size 0 reads nothing.
    ASSERT_EQ(PlainFile_Seek(h, 3, 0), 0);
    EXPECT_EQ(ReadWaiting(out, 4, 0, h), 0u);
    EXPECT_EQ(PlainFile_Eof(h), -1);
    EXPECT_EQ(ReadWaiting(out, 0, 4, h), 0u);
    EXPECT_EQ(PlainFile_Tell(h), 3);
    EXPECT_EQ(PlainFile_Close(h), 0);
  }
  for (const Mode& m : kModes) {
    EXPECT_EQ(PlainFile_Open(Path(L"missing.bin").c_str(), m.useCache, 1, m.asyncRead), 0u) << m.name;
  }
}

TEST_F(FileLayer, EveryModeReadsTheSameUnderRandomAccess) {
  const Bytes data = RandomBytes(300000, 2);
  WriteBytes(Path(L"big.bin"), data);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    const uintptr_t h = PlainFile_Open(Path(L"big.bin").c_str(), m.useCache, 1, m.asyncRead);
    ASSERT_NE(h, 0u);
    std::mt19937 rng(7);
    Bytes out(80000);
    for (int i = 0; i < 150; i++) {
      const uint64_t at = rng() % (data.size() + 10);
      const uint64_t size = 1 + rng() % 3;
      const uint64_t count = rng() % (out.size() / size);
      ASSERT_EQ(PlainFile_Seek(h, static_cast<int64_t>(at), 0), 0);
      const uint64_t start = std::min<uint64_t>(at, data.size());
      const uint64_t expected = std::min<uint64_t>(count, (data.size() - start) / size);
      ASSERT_EQ(ReadWaiting(out.data(), size, count, h), expected) << i;
      ASSERT_EQ(0, std::memcmp(out.data(), data.data() + start, static_cast<size_t>(expected * size))) << i;
      ASSERT_EQ(PlainFile_Tell(h), static_cast<int64_t>(start + expected * size));
    }
    EXPECT_EQ(PlainFile_Close(h), 0);
  }
}

TEST_F(FileLayer, ShortReadsReportWhatArrived) {
  const Bytes data = RandomBytes(1000, 5);
  WriteBytes(Path(L"short.bin"), data);
  for (const Mode& m : kModes) {
    if (m.asyncRead) continue;  // an asynchronous read reports what it asked for
    SCOPED_TRACE(m.name);
    const uintptr_t h = PlainFile_Open(Path(L"short.bin").c_str(), m.useCache, 1, 0);
    ASSERT_NE(h, 0u);
    // The file ends before the size taken at open, as when it shrank meanwhile.
    reinterpret_cast<PlainFileRecord*>(h)->size += 400;
    ASSERT_EQ(PlainFile_Seek(h, 900, 0), 0);
    Bytes out(400);
    EXPECT_EQ(PlainFile_Read(out.data(), 4, 100, h), 25u);
    EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 900, 100));
    EXPECT_EQ(PlainFile_Tell(h), 1000);
    EXPECT_EQ(PlainFile_Close(h), 0);
  }
}

TEST_F(FileLayer, IdleReaderThreadReadsAheadFromTheSeekPosition) {
  const Bytes data = RandomBytes(300000, 3);
  WriteBytes(Path(L"ahead.bin"), data);
  const uintptr_t h = PlainFile_Open(Path(L"ahead.bin").c_str(), 1, 1, 0);
  ASSERT_NE(h, 0u);
  const PlainFileRecord* r = reinterpret_cast<const PlainFileRecord*>(h);
  ASSERT_EQ(r->threaded, 1);
  ASSERT_NE(r->reader.cache, nullptr);
  ASSERT_EQ(PlainFile_Seek(h, 5000, 0), 0);
  // The fill runs when no command came for 100 ms.
  for (int i = 0; i < 100 && r->reader.cacheFill < PLAIN_FILE_CACHE_BYTES; i++) Sleep(20);
  EXPECT_EQ(r->reader.cacheStart, 5000u);
  EXPECT_EQ(r->reader.cacheFill, static_cast<uint64_t>(PLAIN_FILE_CACHE_BYTES));
  EXPECT_EQ(0, std::memcmp(r->reader.cache, data.data() + 5000, PLAIN_FILE_CACHE_BYTES));
  uint8_t out[100];
  ASSERT_EQ(PlainFile_Read(out, 1, sizeof out, h), sizeof out);
  EXPECT_EQ(0, std::memcmp(out, data.data() + 5000, sizeof out));
  // Served from the cache: its start moved on behind the bytes handed out.
  EXPECT_EQ(r->reader.cacheStart, 5100u);
  EXPECT_EQ(PlainFile_Close(h), 0);
}

TEST_F(FileLayer, AsynchronousReadCompletesBehindIdleCheck) {
  const Bytes data = RandomBytes(200000, 4);
  WriteBytes(Path(L"async.bin"), data);
  const uintptr_t h = PlainFile_Open(Path(L"async.bin").c_str(), 0, 1, 1);
  ASSERT_NE(h, 0u);
  Bytes out(data.size());
  EXPECT_EQ(PlainFile_Read(out.data(), 2, data.size() / 2, h), data.size() / 2);
  int polls = 0;
  while (PlainFile_IdleCheck(h) != 1 && polls++ < 5000) Sleep(1);
  EXPECT_EQ(PlainFile_IdleCheck(h), 1);
  EXPECT_EQ(out, data);
  EXPECT_EQ(PlainFile_Close(h), 0);
}

// The system calls a reader thread's open makes, put in the table in the system's place by the
// next test: the thread made is recorded (a handle of the test's own) and its resume fails.
struct ReaderThreadCalls {
  decltype(&::CreateThread) createThread;
  decltype(&::ResumeThread) resumeThread;
  decltype(&::CloseHandle) closeHandle;
  HANDLE made;     // the handle the library got
  HANDLE watched;  // the test's own handle of the same thread
  bool madeClosed;
};
ReaderThreadCalls g_reader;

HANDLE WINAPI RecordCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, LPDWORD id) {
  HANDLE made = g_reader.createThread(security, stack, start, parameter, flags, id);
  g_reader.made = made;
  g_reader.madeClosed = false;
  if (made != nullptr) {
    DuplicateHandle(GetCurrentProcess(), made, GetCurrentProcess(), &g_reader.watched, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  return made;
}

DWORD WINAPI RefuseResume(HANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return DWORD(-1);
}

BOOL WINAPI RecordCloseHandle(HANDLE handle) {
  if (handle == g_reader.made) g_reader.madeClosed = true;
  return g_reader.closeHandle(handle);
}

// A reader thread that was made but cannot be resumed never runs: the open fails with its log
// line, and the thread is ended and its handle closed (no suspended thread is left behind).
TEST_F(FileLayer, AReaderThreadThatCannotBeResumedEndsAndItsHandleIsClosed) {
  WriteBytes(Path(L"unwoken.bin"), Bytes(16, 7));
  EnsureSystemApi();
  g_reader = ReaderThreadCalls{g_SystemApi.CreateThread, g_SystemApi.ResumeThread, g_SystemApi.CloseHandle,
                               nullptr, nullptr, false};
  g_SystemApi.CreateThread = RecordCreateThread;
  g_SystemApi.ResumeThread = RefuseResume;
  g_SystemApi.CloseHandle = RecordCloseHandle;
  // The log's first line of a process makes the file anew: it is made before its size is taken.
  AppendLogTextW(L"FileLayer: reader threads that cannot be resumed\n");
  for (const Mode& m : kModes) {
    if (m.useCache == 0 && m.asyncRead == 0) continue;  // no thread
    SCOPED_TRACE(m.name);
    g_reader.watched = nullptr;
    const size_t logged = LogFileSize();
    EXPECT_EQ(PlainFile_Open(Path(L"unwoken.bin").c_str(), m.useCache, 1, m.asyncRead), 0u);
    EXPECT_NE(LogSince(logged).find(L"ファイルアクセス専用スレッドの作成に失敗しました"), std::wstring::npos);
    ASSERT_NE(g_reader.watched, nullptr) << "no thread was made";
    EXPECT_EQ(WaitForSingleObject(g_reader.watched, 0), WAIT_OBJECT_0) << "the thread is still there";
    EXPECT_TRUE(g_reader.madeClosed);
    CloseHandle(g_reader.watched);
  }
  g_SystemApi.CreateThread = g_reader.createThread;
  g_SystemApi.ResumeThread = g_reader.resumeThread;
  g_SystemApi.CloseHandle = g_reader.closeHandle;
  // With the system's resume the same file opens with its thread.
  const uintptr_t h = PlainFile_Open(Path(L"unwoken.bin").c_str(), 1, 1, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(PlainFile_Close(h), 0);
}

std::set<std::string> Listing(intptr_t find, FindDataRecord* record, int (*next)(intptr_t, FindDataRecord*)) {
  std::set<std::string> names;
  if (find == -1) return names;
  do {
    std::string name;
    for (const ZkWChar* p = record->name; *p; p++) name.push_back(static_cast<char>(*p));
    names.insert(name + (record->isDirectory ? "/" : ":" + std::to_string(record->size)));
  } while (next(find, record) == 0);
  return names;
}

TEST_F(FileLayer, PlainSearchListsNamesSizesAndTimes) {
  WriteBytes(Path(L"a.txt"), Bytes(3, 'a'));
  WriteBytes(Path(L"b.bin"), Bytes(5, 'b'));
  fs::create_directory(fs::path(Path(L"sub")));
  FindDataRecord record;
  const std::wstring pattern = Path(L"*");
  const intptr_t find = PlainFile_FindFirst(pattern.c_str(), &record);
  ASSERT_NE(find, -1);
  EXPECT_GE(record.lastWriteTime.year, 2020);
  const std::set<std::string> expected = {"./", "../", "a.txt:3", "b.bin:5", "sub/"};
  EXPECT_EQ(Listing(find, &record, PlainFile_FindNext), expected);
  EXPECT_EQ(PlainFile_FindClose(find), 0);
  EXPECT_EQ(PlainFile_FindFirst(Path(L"none*.xyz").c_str(), &record), -1);
  EXPECT_EQ(PlainFile_FindNext(-1, &record), -1);
}

TEST_F(FileLayer, TemporaryFileLeavesNoPlaceholder) {
  wchar_t path[MAX_PATH];
  void* file = MakeTempFile(path, sizeof path, L"wav");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::wstring made(path);
  ASSERT_GT(made.size(), 8u);
  EXPECT_EQ(made.substr(made.size() - 8), L".tmp.wav");
  // The empty file that made the name unique is gone; only the file handed out remains.
  EXPECT_FALSE(fs::exists(fs::path(made.substr(0, made.size() - 4))));
  EXPECT_TRUE(fs::exists(fs::path(made)));

  // Output: a write, a seek back, an overwrite.
  uint64_t written = 0;
  EXPECT_EQ(OutFile_Write(file, "RIFF....WAVE", 12, &written), 0);
  EXPECT_EQ(written, 12u);
  EXPECT_EQ(OutFile_Seek(file, 4, 0), 0);
  EXPECT_EQ(OutFile_Write(file, "\x04\0\0\0", 4, nullptr), 0);
  EXPECT_EQ(OutFile_Seek(file, 0, 2), 0);
  EXPECT_EQ(OutFile_Write(file, "!", 1, nullptr), 0);
  OutFile_Close(file);
  const Bytes expected = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', '!'};
  EXPECT_EQ(ReadBytes(made), expected);
  DeleteFileW(made.c_str());

  file = MakeTempFile(path, sizeof path, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::wstring(path).substr(wcslen(path) - 4), L".tmp");
  OutFile_Close(file);
  DeleteFileW(path);
  // A path that would not fit the caller's buffer is refused before anything is made.
  wchar_t small[8];
  EXPECT_EQ(MakeTempFile(small, sizeof small, L"wav"), nullptr);
}

TEST_F(FileLayer, FailedWritesAreReported) {
  WriteBytes(Path(L"ro.bin"), Bytes(4, 1));
  HANDLE readOnly = CreateFileW(Path(L"ro.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  uint64_t written = 99;
  EXPECT_EQ(OutFile_Write(readOnly, "abc", 3, &written), -1);
  EXPECT_EQ(written, 0u);
  CloseHandle(readOnly);
  EXPECT_EQ(OutFile_Seek(INVALID_HANDLE_VALUE, 10, 0), -1);
  EXPECT_EQ(OutFile_Write(INVALID_HANDLE_VALUE, "abc", 3, nullptr), -1);
}

// ---------------------------------------------------------------------------------------
// A program's own table: text in Shift-JIS, calls recorded.

struct UserCalls {
  std::string openPath;
  std::string chdirPath;
  int opens = 0;
  int reads = 0;
  int getDirs = 0;
  int closes = 0;
};
UserCalls g_user;

uintptr_t UserOpen(const char* path, int, int, int) {
  g_user.opens++;
  g_user.openPath = path;
  return 0x1234;
}
int UserClose(uintptr_t) {
  g_user.closes++;
  return 0;
}
int64_t UserTell(uintptr_t) { return 77; }
int UserSeek(uintptr_t, int64_t, int) { return 0; }
uint64_t UserRead(void* buffer, uint64_t, uint64_t count, uintptr_t h) {
  g_user.reads++;
  std::memset(buffer, 'u', static_cast<size_t>(count));
  return h == 0x1234 ? count : 0;
}
int UserEof(uintptr_t) { return 0; }
int UserIdle(uintptr_t) { return 1; }
int UserChDir(const char* path) {
  g_user.chdirPath = path;
  return 0;
}
int UserGetDir(char* buffer) {
  g_user.getDirs++;
  std::strcpy(buffer, "C:\\\x95\x5C");
  return 0;
}
intptr_t UserFindFirst(const char*, FindDataRecordChar* record) {
  std::strcpy(record->name, "\x95\x5C.png");
  record->size = 42;
  record->lastWriteTime.year = 2001;
  return 5;
}
int UserFindNext(intptr_t, FindDataRecordChar*) { return -1; }
int UserFindClose(intptr_t) { return 0; }

const UserFileAccessTable kUserTable = {UserOpen,      UserClose,    UserTell,     UserSeek,   UserRead,
                                        UserEof,       UserIdle,     UserChDir,    UserGetDir, nullptr,
                                        UserFindFirst, UserFindNext, UserFindClose};

TEST_F(FileLayer, ProgramTableBehindTheAdapters) {
  g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
  g_user = UserCalls();
  // The default set is the archive-aware one.
  EXPECT_EQ(StreamFunc_GetTable()->Open, ZKA_Folder_Open);
  // A stream reference made now follows the table chosen later.
  StreamRef ref = {*GetFileStreamOps(), reinterpret_cast<void*>(uintptr_t(0x1234))};

  UserFileAccessTable incomplete = kUserTable;
  incomplete.FindNext = nullptr;
  EXPECT_EQ(SelectStreamFunctions(&incomplete), -1);
  EXPECT_EQ(StreamFunc_GetTable()->Open, ZKA_Folder_Open);

  ASSERT_EQ(SelectStreamFunctions(&kUserTable), 0);
  const uintptr_t h = StreamFunc_Open(L"C:\\\u8868.png", 0, 1, 0);
  EXPECT_EQ(h, 0x1234u);
  EXPECT_EQ(g_user.openPath, "C:\\\x95\x5C.png");
  // Another set's stream handles mean nothing here, and a program's never lie in archives.
  EXPECT_EQ(StreamFunc_IsArchive(h), 0);
  EXPECT_EQ(StreamFunc_IsArchive(0xF0000000u), 0);
  uint8_t buffer[4];
  EXPECT_EQ(ref.funcs.Read(buffer, 1, 4, ref.data), 4u);
  EXPECT_EQ(buffer[0], 'u');
  EXPECT_EQ(ref.funcs.Tell(ref.data), 77);
  EXPECT_EQ(g_user.reads, 1);

  // A path with a character Shift-JIS lacks is refused, not cut at it.
  EXPECT_EQ(StreamFunc_Open(L"C:\\\uD55C.png", 0, 1, 0), 0u);
  EXPECT_EQ(g_user.opens, 1);
  EXPECT_EQ(StreamFunc_ChDir(L"D:\\\u8868"), 0);
  EXPECT_EQ(g_user.chdirPath, "D:\\\x95\x5C");

  // Without GetDirS the bounded form calls GetDir.
  wchar_t dir[64] = {};
  StreamFunc_GetDirBounded(dir, sizeof dir);
  EXPECT_EQ(g_user.getDirs, 1);
  EXPECT_EQ(std::wstring(dir), L"C:\\\u8868");

  FindDataRecord record;
  const intptr_t find = StreamFunc_GetTable()->FindFirst(L"*.png", &record);
  EXPECT_EQ(find, 5);
  EXPECT_EQ(std::wstring(record.name), L"\u8868.png");
  EXPECT_EQ(record.size, 42u);
  EXPECT_EQ(record.lastWriteTime.year, 2001);
  EXPECT_EQ(StreamFunc_GetTable()->FindClose(find), 0);

  // Back to the default set; the plain set when archives are off.
  ASSERT_EQ(SelectStreamFunctions(nullptr), 0);
  EXPECT_EQ(StreamFunc_GetTable()->Open, ZKA_Folder_Open);
  g_FileLayer.archivesOff = 1;
  SelectStreamFunctions(nullptr);
  EXPECT_EQ(StreamFunc_GetTable()->Open, PlainFile_Open);
  EXPECT_EQ(StreamFunc_GetTable()->IsArchive(1), 0);
  g_FileLayer.archivesOff = 0;
  SelectStreamFunctions(nullptr);
}

// ---------------------------------------------------------------------------------------

int g_memoryCloses = 0;
int CountingClose(void* data) {
  g_memoryCloses++;
  return MemStream_Release(data);
}

// The folder slots: the archive-aware set (the default) changes and reads the process's
// current folder and answers 0 whether or not the system did it; the plain set passes the
// system's refusal on as -1.
TEST_F(FileLayer, FolderSlotsOfTheArchiveAndThePlainSets) {
  SelectStreamFunctions(nullptr);
  const FileAccessTable* table = StreamFunc_GetTable();
  ASSERT_EQ(table->ChDir, ZKA_Folder_ChDir);
  EXPECT_EQ(table->ChDir(folder_.c_str()), 0);
  wchar_t dir[MAX_PATH] = {};
  EXPECT_EQ(table->GetDirS(dir, sizeof dir), 0);
  EXPECT_EQ(fs::path(dir), fs::path(folder_));
  wchar_t unbounded[1100] = {};
  EXPECT_EQ(table->GetDir(unbounded), 0);
  EXPECT_EQ(std::wstring(unbounded), std::wstring(dir));
  const std::wstring missing = Path(L"no such folder");
  EXPECT_EQ(table->ChDir(missing.c_str()), 0) << "the archive-aware set answers 0";
  EXPECT_EQ(PlainFile_ChDir(missing.c_str()), -1) << "the plain set passes the refusal on";
  GetCurrentDirectoryW(MAX_PATH, dir);
  EXPECT_EQ(fs::path(dir), fs::path(folder_)) << "a refused change leaves the folder";
}

TEST_F(FileLayer, FileHandleTypeAndItsDeleteCallback) {
  ASSERT_EQ(StartFileSystem(), 0);
  EXPECT_EQ(StartFileSystem(), -1);

  // A memory image the handle does not own survives the handle.
  static uint8_t image[16] = {1, 2, 3};
  int32_t handle = CreateHandle(HANDLETYPE_FILE, 0, -1);
  ASSERT_GE(handle, 0);
  FileRecord* r = reinterpret_cast<FileRecord*>(GetHandleObject(handle));
  r->kind = 1;
  r->image = image;
  r->owned = 0;
  r->memoryStream.funcs = *GetMemStreamOps();
  r->memoryStream.funcs.Close = CountingClose;
  r->memoryStream.data = MemStream_Open(image, sizeof image);
  EXPECT_EQ(DeleteHandle(handle), 0);
  EXPECT_EQ(g_memoryCloses, 1);
  EXPECT_EQ(image[2], 3);

  // An owned image goes with the handle.
  handle = CreateHandle(HANDLETYPE_FILE, 0, -1);
  r = reinterpret_cast<FileRecord*>(GetHandleObject(handle));
  r->kind = 1;
  r->image = MemAlloc(32, __FILE__, __LINE__);
  r->owned = 1;
  EXPECT_EQ(DeleteHandle(handle), 0);

  // A stream of the table is closed through the table.
  WriteBytes(Path(L"h.bin"), Bytes(8, 8));
  handle = CreateHandle(HANDLETYPE_FILE, 0, -1);
  r = reinterpret_cast<FileRecord*>(GetHandleObject(handle));
  r->kind = 0;
  r->streamHandle = StreamFunc_Open(Path(L"h.bin").c_str(), 0, 1, 0);
  const uintptr_t stream = r->streamHandle;
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(StreamFunc_IsArchive(stream), 0);
  EXPECT_EQ(DeleteHandle(handle), 0);
  EXPECT_EQ(StreamFunc_IsArchive(stream), -1);

  EXPECT_EQ(StopFileSystem(), 0);
  EXPECT_EQ(StopFileSystem(), -1);
  EXPECT_EQ(CreateHandle(HANDLETYPE_FILE, 0, -1), -1);
}

TEST_F(FileLayer, FullPathsOverTheCurrentFolder) {
  ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
  wchar_t current[MAX_PATH] = {};
  StreamFunc_GetDirBounded(current, sizeof current);
  EXPECT_EQ(std::wstring(current), folder_);
  wchar_t full[MAX_PATH];
  ASSERT_EQ(BuildFullPathWide(L"x\\..\\y.txt", full, sizeof full, nullptr), 0);
  EXPECT_EQ(std::wstring(full), folder_ + L"\\y.txt");
  ASSERT_EQ(BuildFullPathWide(L"\\z", full, sizeof full, nullptr), 0);
  EXPECT_EQ(std::wstring(full), folder_.substr(0, 2) + L"\\z");
  EXPECT_EQ(BuildFullPathWide(L"y.txt", full, 8, nullptr), -1);

  g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
  char fullChar[MAX_PATH];
  ASSERT_EQ(BuildFullPathChar("\x95\x5C\\..\\a", fullChar, sizeof fullChar, nullptr), 0);
  std::string expected;
  for (wchar_t c : folder_) expected.push_back(static_cast<char>(c));
  EXPECT_EQ(std::string(fullChar), expected + "\\a");
}

}  // namespace
