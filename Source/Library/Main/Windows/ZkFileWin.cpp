// ZkFileWin: the Windows layer of plain files (PlainFilePF_*): direct reads with the
// system's file calls or, for files opened with the use-cache or asynchronous-read flag, a
// reader thread of the file's own that executes one command at a time and fills a 128 KB
// read-ahead cache while the file is idle; searches, the current folder, temporary files
// and the write operations on an open system file. It also hands the archive reader the
// plain-file operations.
// Depends on: the system API table and the wide-or-narrow wrappers (ZkWinAPI), ZkThread
// (the reader thread), ZkBaseFn (current folder), ZkLog, ZkMemory, the date conversion of
// the clock part.
// A threaded read request carries a 32-bit byte count: larger requests are read in part
// (whole items), which the portable layer counts correctly.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkFileWin.cpp"

#include <cstring>

#include "ZkArchive.h"
#include "ZkBaseFn.h"
#include "ZkFile.h"
#include "ZkFilePath.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystemApi.h"
#include "ZkSystemClock.h"
#include "ZkWinAPI.h"


namespace {

constexpr DWORD kReadAheadWaitMs = 100;
constexpr uint64_t kMaxSystemCount = 0xFFFFFFFFull;

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

HANDLE OpenForRead(const ZkWChar* path) {
  return WinAPI_CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Moves the pointer of a file to an absolute position; 0, or -1 when the system refuses.
int SetPointer(HANDLE file, uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  const DWORD low = g_SystemApi.SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  if (low != INVALID_SET_FILE_POINTER) return 0;
  // A low part of all ones is also a valid position: then only the error code tells.
  const bool reached = (position & 0xFFFFFFFFu) == 0xFFFFFFFFu && static_cast<uint32_t>(high) == (position >> 32);
  return reached && g_SystemApi.GetLastError() == NO_ERROR ? 0 : -1;
}

// Waits until the reader thread has finished its command.
void WaitDone(PlainFileReaderBlock& b) { g_SystemApi.WaitForSingleObject(AsHandle(b.doneEvent), INFINITE); }

// Hands a command to the reader thread once it has finished the previous one.
void IssueCommand(PlainFileReaderBlock& b, int command) {
  WaitDone(b);
  b.command = command;
  g_SystemApi.ResetEvent(AsHandle(b.doneEvent));
  g_SystemApi.SetEvent(AsHandle(b.commandEvent));
}

void ReaderRead(PlainFileReaderBlock& b) {
  uint8_t* destination = b.readDestination;
  uint64_t position = b.readPosition;
  uint32_t wanted = b.readBytes;
  uint32_t delivered = 0;
  if (b.cache && b.cacheStart == position && b.cacheFill != 0) {
    const uint32_t n = static_cast<uint32_t>(b.cacheFill < wanted ? b.cacheFill : wanted);
    std::memcpy(destination, b.cache, n);
    destination += n;
    position += n;
    b.cacheStart += n;
    wanted -= n;
    b.cacheFill -= n;
    delivered += n;
    std::memmove(b.cache, b.cache + n, static_cast<size_t>(b.cacheFill));
  }
  if (wanted > 0) {
    // A failed pointer move is not fatal: the read below then reads nothing or elsewhere,
    // and the delivered count tells the caller.
    DWORD got = 0;
    if (SetPointer(AsHandle(b.file), position) == 0 &&
        !g_SystemApi.ReadFile(AsHandle(b.file), destination, wanted, &got, nullptr)) {
      got = 0;
    }
    delivered += got;
    if (b.cache) {
      b.cacheStart = position + got;
      b.cacheFill = 0;
    }
  }
  b.readDelivered = delivered;
}

void ReaderThread(ThreadControl*, void* argument) {
  EnsureSystemApi();
  PlainFileReaderBlock& b = static_cast<PlainFileRecord*>(argument)->reader;
  for (;;) {
    if (b.cache) {
      if (g_SystemApi.WaitForSingleObject(AsHandle(b.commandEvent), kReadAheadWaitMs) == WAIT_TIMEOUT) {
        // Idle: read ahead behind the cached bytes; a timed-out wait never runs a command.
        if (b.file && b.cacheFill < PLAIN_FILE_CACHE_BYTES &&
            SetPointer(AsHandle(b.file), b.cacheStart + b.cacheFill) == 0) {
          DWORD got = 0;
          if (g_SystemApi.ReadFile(AsHandle(b.file), b.cache + b.cacheFill,
                                   static_cast<DWORD>(PLAIN_FILE_CACHE_BYTES - b.cacheFill), &got, nullptr)) {
            b.cacheFill += got;
          }
        }
        continue;
      }
    } else {
      g_SystemApi.WaitForSingleObject(AsHandle(b.commandEvent), INFINITE);
    }
    g_SystemApi.ResetEvent(AsHandle(b.commandEvent));
    g_SystemApi.ResetEvent(AsHandle(b.doneEvent));
    switch (b.command) {
      case PLAIN_FILE_COMMAND_OPEN: {
        HANDLE file = OpenForRead(b.path);
        if (file == INVALID_HANDLE_VALUE) {
          b.openFailed = 1;
          b.threadEnded = 1;
          g_SystemApi.SetEvent(AsHandle(b.doneEvent));
          return;
        }
        b.file = file;
        break;
      }
      case PLAIN_FILE_COMMAND_CLOSE_FILE:
        if (b.file) g_SystemApi.CloseHandle(AsHandle(b.file));
        b.file = nullptr;
        break;
      case PLAIN_FILE_COMMAND_READ:
        ReaderRead(b);
        break;
      case PLAIN_FILE_COMMAND_SEEK:
        SetPointer(AsHandle(b.file), b.seekPosition);
        if (b.cache) {
          b.cacheStart = b.seekPosition;
          b.cacheFill = 0;
        }
        break;
      case PLAIN_FILE_COMMAND_END:
      default:
        if (b.file) g_SystemApi.CloseHandle(AsHandle(b.file));
        b.file = nullptr;
        b.threadEnded = 1;
        g_SystemApi.SetEvent(AsHandle(b.doneEvent));
        return;
    }
    g_SystemApi.SetEvent(AsHandle(b.doneEvent));
  }
}

void CloseEvents(PlainFileReaderBlock& b) {
  if (b.commandEvent) g_SystemApi.CloseHandle(AsHandle(b.commandEvent));
  if (b.doneEvent) g_SystemApi.CloseHandle(AsHandle(b.doneEvent));
  b.commandEvent = nullptr;
  b.doneEvent = nullptr;
}

void WaitThreadEnd(PlainFileReaderBlock& b) {
  g_SystemApi.WaitForSingleObject(AsHandle(b.thread.handle), INFINITE);
  ReleaseThread(&b.thread);
}

void FillFindRecord(const WIN32_FIND_DATAW& data, FindDataRecord* record) {
  if (!record) return;
  std::memset(record, 0, sizeof *record);
  static_assert(sizeof record->name == sizeof data.cFileName, "search names are 260 units");
  std::memcpy(record->name, data.cFileName, sizeof record->name);
  record->name[259] = 0;
  record->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  record->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  ConvFileTimeToLocalDate(&data.ftCreationTime, &record->creationTime);
  ConvFileTimeToLocalDate(&data.ftLastWriteTime, &record->lastWriteTime);
}

void FileTimeToLocal(uint64_t fileTime, LibraryDateTime* out) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  if (ConvFileTimeToLocalDate(&time, out) != 0) std::memset(out, 0, sizeof *out);
}

const ZKAPlainFileOps kArchivePlainOps = {PlainFile_Open, PlainFile_Close,     PlainFile_Tell, PlainFile_Seek,
                                          PlainFile_Read, PlainFile_IdleCheck, FileTimeToLocal};

// Appends a text of `units` units; false when it does not fit `capacity` units with the
// terminator.
bool AppendUnits(WCHAR* text, size_t capacity, const WCHAR* more) {
  size_t length = 0;
  while (text[length]) length++;
  size_t extra = 0;
  while (more[extra]) extra++;
  if (length + extra + 1 > capacity) return false;
  std::memcpy(text + length, more, (extra + 1) * sizeof(WCHAR));
  return true;
}

}  // namespace

int PlainFilePF_Open(PlainFileRecord* r, const ZkWChar* path, int useCache) {
  EnsureSystemApi();
  PlainFileReaderBlock& b = r->reader;
  r->useCache = useCache ? 1 : 0;
  b.cache = nullptr;
  r->threaded = (useCache || r->asyncRead) ? 1 : 0;
  HANDLE file = OpenForRead(path);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  const DWORD low = g_SystemApi.GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && g_SystemApi.GetLastError() != NO_ERROR) {
    g_SystemApi.CloseHandle(file);
    return -1;
  }
  r->size = (static_cast<uint64_t>(high) << 32) | low;
  if (!r->threaded) {
    r->file = file;
    return 0;
  }

  // Threaded: the thread opens the file again for itself.
  g_SystemApi.CloseHandle(file);
  const int64_t pathUnits = WideLength(path);
  if (pathUnits >= PLAIN_FILE_PATH_UNITS) return -1;  // a cut path would name another file
  if (useCache) {
    b.cache = static_cast<uint8_t*>(ZK_ALLOC(PLAIN_FILE_CACHE_BYTES));
    if (!b.cache) {
      AppendLogTextUTF16LE(ZK_W("ファイル読み込みキャッシュ用メモリの確保に失敗しました\n"));
      return -1;
    }
  }
  b.commandEvent = g_SystemApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  b.doneEvent = g_SystemApi.CreateEventA(nullptr, TRUE, TRUE, nullptr);
  int woken = 0;
  if (b.commandEvent && b.doneEvent && SpawnThread(&b.thread, ReaderThread, r) == 0) {
    ChangeThreadPriority(&b.thread, 0);
    // The new thread suspends itself first; until it has, the wake finds nothing to resume.
    while ((woken = WakeThread(&b.thread)) == 0) SleepMs(0);
  }
  if (woken != 1) {
    // A thread that could not be woken never ran the reader: it is ended and its handle closed.
    EndUnwokenThread(&b.thread);
    MemFree(b.cache);
    b.cache = nullptr;
    CloseEvents(b);
    AppendLogTextUTF16LE(ZK_W("ファイルアクセス専用スレッドの作成に失敗しました\n"));
    return -1;
  }
  std::memcpy(b.path, path, static_cast<size_t>(pathUnits + 1) * sizeof(ZkWChar));
  IssueCommand(b, PLAIN_FILE_COMMAND_OPEN);
  WaitDone(b);
  if (b.openFailed) {
    MemFree(b.cache);
    b.cache = nullptr;
    WaitThreadEnd(b);
    CloseEvents(b);
    AppendLogTextUTF16LE(ZK_W("ファイルのオープンに失敗しました\n"));
    return -1;
  }
  return 0;
}

int PlainFilePF_Close(PlainFileRecord* r) {
  EnsureSystemApi();
  if (!r->threaded) return g_SystemApi.CloseHandle(AsHandle(r->file)) ? 0 : -1;
  PlainFileReaderBlock& b = r->reader;
  IssueCommand(b, PLAIN_FILE_COMMAND_END);
  WaitDone(b);
  WaitThreadEnd(b);
  MemFree(b.cache);
  b.cache = nullptr;
  CloseEvents(b);
  return 0;
}

uint64_t PlainFilePF_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, PlainFileRecord* r) {
  EnsureSystemApi();
  if (itemSize == 0 || itemCount == 0) return 0;
  // The portable layer has limited the request to the file, so the product cannot wrap.
  uint64_t wanted = itemSize * itemCount;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (r->threaded) {
    // One command carries a 32-bit count: whole items up to that.
    if (wanted > kMaxSystemCount) wanted = (kMaxSystemCount / itemSize) * itemSize;
    if (wanted == 0) return 0;
    PlainFileReaderBlock& b = r->reader;
    WaitDone(b);
    b.readDestination = out;
    b.readPosition = r->position;
    b.readBytes = static_cast<uint32_t>(wanted);
    b.readDelivered = 0;
    IssueCommand(b, PLAIN_FILE_COMMAND_READ);
    if (r->asyncRead) return wanted;
    WaitDone(b);
    return b.readDelivered;
  }
  uint64_t total = 0;
  while (total < wanted) {
    const uint64_t rest = wanted - total;
    const DWORD piece = static_cast<DWORD>(rest > kMaxSystemCount ? kMaxSystemCount : rest);
    DWORD got = 0;
    const BOOL ok = g_SystemApi.ReadFile(AsHandle(r->file), out + total, piece, &got, nullptr);
    total += ok ? got : 0;
    if (!ok || got < piece) break;
  }
  return total;
}

int PlainFilePF_Seek(PlainFileRecord* r, uint64_t position) {
  EnsureSystemApi();
  if (!r->threaded) return PlainFilePF_SetFilePointer(r->file, position);
  PlainFileReaderBlock& b = r->reader;
  WaitDone(b);
  b.seekPosition = position;
  IssueCommand(b, PLAIN_FILE_COMMAND_SEEK);
  return 0;
}

int PlainFilePF_IdleCheck(PlainFileRecord* r) {
  EnsureSystemApi();
  if (!r->threaded) return 1;
  return g_SystemApi.WaitForSingleObject(AsHandle(r->reader.doneEvent), 0) == WAIT_TIMEOUT ? 0 : 1;
}

int PlainFilePF_SetFilePointer(void* file, uint64_t position) {
  EnsureSystemApi();
  return SetPointer(AsHandle(file), position);
}

int PlainFilePF_FindFirst(void** holder, const ZkWChar* pattern, FindDataRecord* record) {
  EnsureSystemApi();
  WIN32_FIND_DATAW data;
  std::memset(&data, 0, sizeof data);
  HANDLE find = WinAPI_FindFirstFile(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  *holder = find;
  FillFindRecord(data, record);
  return 0;
}

int PlainFilePF_FindNext(void** holder, FindDataRecord* record) {
  EnsureSystemApi();
  WIN32_FIND_DATAW data;
  std::memset(&data, 0, sizeof data);
  if (!WinAPI_FindNextFile(AsHandle(*holder), &data)) return -1;
  FillFindRecord(data, record);
  return 0;
}

int PlainFilePF_FindClose(void** holder) {
  EnsureSystemApi();
  return g_SystemApi.FindClose(AsHandle(*holder)) ? 0 : -1;
}

int PlainFilePF_IsMissing(const ZkWChar* path) {
  EnsureSystemApi();
  // No access asked: the open neither needs a read right nor meets another opener's sharing,
  // so only a missing name fails with these errors. (A missing name costs the same as a
  // query of its attributes: the system's look-up of the name is the whole work.)
  HANDLE file = WinAPI_CreateFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    g_SystemApi.CloseHandle(file);
    return 0;
  }
  const DWORD error = g_SystemApi.GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
}

int PlainFilePF_ChDir(const ZkWChar* path) { return BaseFn_SetCurrentDir(path); }

int PlainFilePF_GetDirBounded(ZkWChar* buffer, size_t bufferBytes) {
  if (!buffer) return -1;
  return BaseFn_GetCurrentDir(buffer, bufferBytes) ? 0 : -1;
}

void PlainFilePF_RegisterArchiveOps() { ZKA_SetPlainFileOps(&kArchivePlainOps); }

// ---------------------------------------------------------------------------------------
// Temporary and output files.

void* MakeTempFile(ZkWChar* path, uint64_t pathBytes, const ZkWChar* extension) {
  EnsureSystemApi();
  constexpr DWORD kFolderUnits = 1536;
  WCHAR folder[kFolderUnits + 2];
  const DWORD length = WinAPI_GetTempPath(kFolderUnits, folder);
  if (length == 0 || length >= kFolderUnits) return nullptr;
  if (folder[length - 1] != L'\\' && folder[length - 1] != L'/') {
    folder[length] = L'\\';
    folder[length + 1] = 0;
  }
  // The system makes the name unique by creating an empty file of that name.
  WCHAR unique[MAX_PATH + 1];
  if (WinAPI_GetTempFileName(folder, L"tmp", 0, unique) == 0) return nullptr;
  WCHAR full[kFolderUnits];
  bool ok = BuildFullPathWide(unique, full, sizeof full, folder) == 0;
  if (ok && extension) ok = AppendUnits(full, kFolderUnits, L".") && AppendUnits(full, kFolderUnits, extension);
  if (ok && path) ok = static_cast<uint64_t>(WideLength(full) + 1) * sizeof(ZkWChar) <= pathBytes;
  if (!ok) {
    WinAPI_DeleteFile(unique);
    return nullptr;
  }
  WinAPI_DeleteFile(full);
  HANDLE file = WinAPI_CreateFile(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // With an extension the file made for the unique name is not the one handed out: it goes.
  if (extension) WinAPI_DeleteFile(unique);
  if (file != INVALID_HANDLE_VALUE && path) {
    std::memcpy(path, full, static_cast<size_t>(WideLength(full) + 1) * sizeof(ZkWChar));
  }
  return file;
}

int OutFile_Seek(void* file, uint32_t position, int origin) {
  EnsureSystemApi();
  const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
  // The position is unsigned: the high part 0 keeps positions of 2 GB and more forward.
  LONG high = 0;
  const DWORD low = g_SystemApi.SetFilePointer(AsHandle(file), static_cast<LONG>(position), &high, method);
  if (low != INVALID_SET_FILE_POINTER) return 0;
  return g_SystemApi.GetLastError() == NO_ERROR ? 0 : -1;
}

int OutFile_Write(void* file, const void* data, uint64_t count, uint64_t* written) {
  EnsureSystemApi();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t total = 0;
  int result = 0;
  while (total < count) {
    const uint64_t rest = count - total;
    const DWORD piece = static_cast<DWORD>(rest > kMaxSystemCount ? kMaxSystemCount : rest);
    DWORD done = 0;
    const BOOL ok = g_SystemApi.WriteFile(AsHandle(file), p + total, piece, &done, nullptr);
    total += ok ? done : 0;
    if (!ok || done < piece) {
      result = -1;
      break;
    }
  }
  if (written) *written = total;
  return result;
}

void OutFile_Close(void* file) {
  EnsureSystemApi();
  g_SystemApi.CloseHandle(AsHandle(file));
}
