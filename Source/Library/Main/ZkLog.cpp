// ZkLog: the log file and the on-screen log's store (see ZkLog.h).
// Depends on: ZkChar, ZkPrint, ZkBaseFn, ZkFile (current folder), ZkFilePath (text length),
// ZkThread, ZkSystemCore, ZkSystemClock (millisecond clock, local date), ZkMemory, ZkHandle
// (the on-screen log's font); the file and debugger calls go through the platform half,
// Windows/ZkLogWin.cpp.
// Leaves out: drawing the on-screen log and creating its font (the font layer's part).
//
// WARNING: the memory layer and the heap write to the log while they hold their own locks
// (also on their fatal paths). So the log never allocates while it holds the log lock, and
// texts of ordinary length never allocate at all: lines of up to 1023 units (stamp and tabs
// included) and their UTF-8 form are built on the stack, as are converted texts of up to
// 512 units. Only longer texts take a block from MemAlloc, before the lock is entered.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkLog.cpp"

#include "ZkLog.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkFilePath.h"
#include "ZkHandle.h"
#include "ZkMemory.h"
#include "ZkPrint.h"
#include "ZkSystemClock.h"
#include "ZkSystemCore.h"

LogFileState g_LogFile;
OnScreenLogState g_OnScreenLog;

namespace {

constexpr int64_t kLineStackUnits = 1024;
// "-2147483648:" is the longest stamp.
constexpr int64_t kStampUnits = 12;
// Bytes of UTF-8 per UTF-16 unit at most (a surrogate pair gives 4 bytes for 2 units).
constexpr int64_t kUtf8BytesPerUnit = 3;
constexpr uint64_t kConvertStackBytes = 1024;
// Texts longer than this are not written (their size arithmetic would leave 32 bits).
constexpr int64_t kLongestLineUnits = int64_t(1) << 28;

// A setter ran since the file was created: the next open creates the file it names.
int32_t g_logSettingsChanged = 0;

// The log lock is made on first use and deleted by CloseLogFile.
#define ZK_ENTER_LOG_LOCK() \
  (PrepareTracedLockOnce(&g_LogFile.lockState, &g_LogFile.lock), ZK_ENTER_LOCK(&g_LogFile.lock))

// Units of the text once its line feeds are CR LF: every line feed is widened up to the
// first one that has a CR before it already; from there on the text stays as it is.
int64_t BodyUnits(const ZkWChar* text, int64_t length) {
  int64_t extra = 0;
  for (int64_t i = 0; i < length; i++) {
    if (text[i] != u'\n') continue;
    if (i > 0 && text[i - 1] == u'\r') break;
    extra++;
  }
  return length + extra;
}

int64_t ComposeBody(ZkWChar* out, const ZkWChar* text, int64_t length) {
  int64_t n = 0;
  int64_t i = 0;
  for (; i < length; i++) {
    if (text[i] == u'\n') {
      if (i > 0 && text[i - 1] == u'\r') break;
      out[n++] = u'\r';
    }
    out[n++] = text[i];
  }
  for (; i < length; i++) out[n++] = text[i];
  return n;
}

int64_t WriteStamp(ZkWChar* out, int32_t milliseconds) {
  ZkWChar digits[12];
  int32_t count = 0;
  int64_t value = milliseconds;
  const bool negative = value < 0;
  if (negative) value = -value;
  do {
    digits[count++] = ZkWChar(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  int64_t n = 0;
  if (negative) out[n++] = u'-';
  while (count > 0) out[n++] = digits[--count];
  out[n++] = u':';
  return n;
}

// Copies a setting's text; -1 when it does not fit `units` with its terminator.
int CopySetting(ZkWChar* field, int64_t units, const ZkWChar* text) {
  if (text == nullptr) {
    field[0] = 0;
    return 0;
  }
  const int64_t length = WideLength(text);
  if (length >= units) return -1;
  std::memcpy(field, text, size_t(length + 1) * sizeof(ZkWChar));
  return 0;
}

void ChooseFileName() {
  if (g_LogFile.userFileName[0] != 0) {
    CopySetting(g_LogFile.fileName, LOG_FILE_NAME_UNITS, g_LogFile.userFileName);
  } else if (g_LogFile.datedName) {
    LibraryDateTime t;
    ReadLocalDateTime(&t);
    BaseFn_WidePrintN(g_LogFile.fileName, LOG_FILE_NAME_UNITS, ZK_W("Log%d_%d_%d_%d_%d_%d.txt"), t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
  } else {
    CopySetting(g_LogFile.fileName, LOG_FILE_NAME_UNITS, ZK_W("Log.txt"));
  }
}

// A text of another format converted to the wchar_t format, then written by AppendLog.
int ConvertAndAppend(int code, const void* text, int32_t from) {
  const int32_t to = CharCode_WideFormat();
  if (text == nullptr || from == to) return AppendLog(code, static_cast<const ZkWChar*>(text));
  ZkWChar stackText[kConvertStackBytes / sizeof(ZkWChar)];
  ZkWChar* out = stackText;
  void* block = nullptr;
  const int32_t need = ConvertCodeString(text, -1, from, nullptr, 0, to);
  if (need <= 0) {
    stackText[0] = 0;
  } else {
    uint64_t room = sizeof stackText;
    if (uint64_t(need) > room) {
      block = ZK_ALLOC(size_t(need));
      if (block == nullptr) {
        // The last error is still stored, without its text.
        if (code != 0) StoreLastError(code, nullptr);
        return -1;
      }
      out = static_cast<ZkWChar*>(block);
      room = uint64_t(need);
    }
    if (ConvertCodeString(text, -1, from, out, room, to) <= 0) out[0] = 0;
  }
  const int result = AppendLog(code, out);
  MemFree(block);
  return result;
}

}  // namespace

// --- The log file ------------------------------------------------------------------------

int BuildLogFilePath(ZkWChar* buffer, uint64_t bufferBytes) {
  const int64_t units = int64_t(bufferBytes / sizeof(ZkWChar));
  if (units <= 0) return -1;
  buffer[0] = 0;
  ZkWChar folder[LOG_PATH_UNITS];
  if (g_LogFile.logFolder[0] != 0) {
    CopySetting(folder, LOG_PATH_UNITS, g_LogFile.logFolder);
  } else {
    // The file layer's current folder; without one the name alone is used, relative to
    // the process's current folder.
    StreamFunc_GetDirBounded(folder, sizeof folder);
  }
  const int64_t folderLength = WideLength(folder);
  const bool separator = folderLength > 0 && folder[folderLength - 1] != u'\\' && folder[folderLength - 1] != u'/';
  const int64_t nameLength = WideLength(g_LogFile.fileName);
  // A path cut short would name another file: refuse it instead.
  if (folderLength + (separator ? 1 : 0) + nameLength + 1 > units) return -1;
  std::memcpy(buffer, folder, size_t(folderLength) * sizeof(ZkWChar));
  int64_t n = folderLength;
  if (separator) buffer[n++] = u'\\';
  std::memcpy(buffer + n, g_LogFile.fileName, size_t(nameLength + 1) * sizeof(ZkWChar));
  return 0;
}

namespace {
// Creates the file with the byte-order mark of the UTF-8 flag (see LogPF_CreateFile).
void CreateWithMark(const ZkWChar* path, int fresh) {
  static const uint8_t kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
  static const uint8_t kUtf16Bom[2] = {0xFF, 0xFE};
  if (g_LogFile.utf8) {
    LogPF_CreateFile(path, kUtf8Bom, sizeof kUtf8Bom, fresh);
  } else {
    LogPF_CreateFile(path, kUtf16Bom, sizeof kUtf16Bom, fresh);
  }
}
}  // namespace

int CreateLogFile(const ZkWChar* path) {
  g_LogFile.utf8 = CharCode_CharFormat() == TCF_UTF8 ? 1 : 0;
  CreateWithMark(path, 1);
  return 0;
}

int WriteLogFileText(const ZkWChar* path, const ZkWChar* text, int32_t units, uint8_t* work, uint64_t workBytes) {
  if (units <= 0) return 0;
  if (g_LogFile.utf8) {
    const int32_t bytes = ConvertCodeString(text, units, CharCode_WideFormat(), work, workBytes, TCF_UTF8);
    // The terminator is not written; a conversion that gives no character writes nothing.
    if (bytes <= 1) return 0;
    return LogPF_AppendFile(path, work, uint32_t(bytes - 1));
  }
  return LogPF_AppendFile(path, text, uint32_t(units) * uint32_t(sizeof(ZkWChar)));
}

int OpenLogFile() {
  if (g_LogFile.open || g_LogFile.disabled || g_LogFile.heldBack) return 0;
  ZK_ENTER_LOG_LOCK();
  if (!g_LogFile.open && !g_LogFile.disabled && !g_LogFile.heldBack) {
    if (g_LogFile.created && !g_logSettingsChanged) {
      // Opened again after CloseLogFile: the run's log is never created afresh, which would
      // delete its lines. The file name stays; the folder is taken again, and a file that
      // does not exist there yet starts with its mark.
      if (BuildLogFilePath(g_LogFile.path, sizeof g_LogFile.path) == 0) CreateWithMark(g_LogFile.path, 0);
    } else {
      ChooseFileName();
      if (BuildLogFilePath(g_LogFile.path, sizeof g_LogFile.path) == 0) {
        if (!g_LogFile.ignoreClaim && LogPF_ClaimFile(g_LogFile.path) == 0) {
          // Another running copy writes this file: leave it as it is.
          g_LogFile.heldBack = 1;
          LeaveTracedLock(&g_LogFile.lock);
          return 0;
        }
        CreateLogFile(g_LogFile.path);
      }
      g_LogFile.created = 1;
      g_LogFile.runEnded = 0;
      g_logSettingsChanged = 0;
      g_LogFile.startTime = QueryNowMilliCount();
    }
    g_LogFile.indentLevel = 0;
    g_LogFile.continuation = 0;
    g_LogFile.open = 1;
  }
  LeaveTracedLock(&g_LogFile.lock);
  return 0;
}

int CloseLogFile() {
  ZK_ENTER_LOG_LOCK();
  g_LogFile.open = 0;
  g_LogFile.runEnded = 1;
  LogPF_ReleaseClaim();
  LeaveTracedLock(&g_LogFile.lock);
  DeleteTracedLock(&g_LogFile.lock);
  g_LogFile.lockState.store(0, std::memory_order_release);
  return 0;
}

int BeginLogRun() {
  ZK_ENTER_LOG_LOCK();
  if (!g_LogFile.open || g_LogFile.runEnded) {
    // The file of an earlier run (or of lines written after its end) is created afresh by
    // the next open, and the stamps start again there.
    g_LogFile.open = 0;
    g_LogFile.created = 0;
  }
  g_LogFile.runEnded = 0;
  g_LogFile.heldBack = 0;
  g_LogFile.ignoreClaim = 0;
  LeaveTracedLock(&g_LogFile.lock);
  return 0;
}

int ReleaseLogFileHold() {
  ZK_ENTER_LOG_LOCK();
  if (g_LogFile.heldBack) {
    g_LogFile.heldBack = 0;
    g_LogFile.ignoreClaim = 1;
  }
  LeaveTracedLock(&g_LogFile.lock);
  return 0;
}

void BuildLogClaimName(const ZkWChar* path, char* name, size_t nameBytes) {
  // FNV-1a over the units, ASCII letters upper-cased (file names ignore their case).
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const ZkWChar* p = path; *p != 0; p++) {
    uint32_t unit = static_cast<uint16_t>(*p);
    if (unit >= 'a' && unit <= 'z') unit -= 'a' - 'A';
    hash = (hash ^ (unit & 0xFF)) * 0x100000001B3ull;
    hash = (hash ^ (unit >> 8)) * 0x100000001B3ull;
  }
  static const char kPrefix[] = "MorvaneLogFile-";
  static const char kHex[] = "0123456789ABCDEF";
  if (nameBytes < sizeof kPrefix + 16) {
    if (nameBytes > 0) name[0] = 0;
    return;
  }
  std::memcpy(name, kPrefix, sizeof kPrefix - 1);
  for (int i = 0; i < 16; i++) name[sizeof kPrefix - 1 + i] = kHex[(hash >> (60 - 4 * i)) & 15];
  name[sizeof kPrefix - 1 + 16] = 0;
}

int IndentLog() {
  ZK_ENTER_LOG_LOCK();
  g_LogFile.indentLevel++;
  LeaveTracedLock(&g_LogFile.lock);
  return 0;
}

int OutdentLog() {
  ZK_ENTER_LOG_LOCK();
  if (g_LogFile.indentLevel > 0) g_LogFile.indentLevel--;
  LeaveTracedLock(&g_LogFile.lock);
  return 0;
}

namespace {
// Runs a setter under the lock while the log is closed.
template <typename F>
int ChangeLogSetting(F change) {
  ZK_ENTER_LOG_LOCK();
  int result = -1;
  if (!g_LogFile.open) {
    result = change();
    if (result == 0) g_logSettingsChanged = 1;
  }
  LeaveTracedLock(&g_LogFile.lock);
  return result;
}
}  // namespace

int SetLogFileName(const ZkWChar* name) {
  return ChangeLogSetting([name] { return CopySetting(g_LogFile.userFileName, LOG_FILE_NAME_UNITS, name); });
}

int SetLogFolder(const ZkWChar* folder) {
  return ChangeLogSetting([folder] { return CopySetting(g_LogFile.logFolder, LOG_PATH_UNITS, folder); });
}

int SetLogDatedFileName(int flag) {
  return ChangeLogSetting([flag] {
    g_LogFile.datedName = flag != 0 ? 1 : 0;
    return 0;
  });
}

int SetLogNoTimeStamp(int flag) {
  return ChangeLogSetting([flag] {
    g_LogFile.noTimeStamp = flag != 0 ? 1 : 0;
    return 0;
  });
}

int SetLogDisabled(int flag) {
  return ChangeLogSetting([flag] {
    g_LogFile.disabled = flag != 0 ? 1 : 0;
    return 0;
  });
}

// --- The writers -----------------------------------------------------------------------------

namespace {

// Under the log lock: the units of the prefix that the next text gets (the stamp and the
// tabs; none when it continues a line).
int64_t PrefixUnits() { return g_LogFile.continuation ? 0 : kStampUnits + g_LogFile.indentLevel; }

// Under the log lock: `text` as the log writes it (prefix, then the body with its line
// feeds widened) into `out`, which holds PrefixUnits() + BodyUnits() units; updates the
// continuation flag. Returns the units written (no terminator).
int64_t ComposeLogText(ZkWChar* out, const ZkWChar* text, int64_t length) {
  int64_t n = 0;
  if (!g_LogFile.continuation) {
    if (!g_LogFile.noTimeStamp) {
      n = WriteStamp(out, int32_t(uint32_t(QueryNowMilliCount()) - uint32_t(g_LogFile.startTime)));
    }
    for (int32_t i = 0; i < g_LogFile.indentLevel; i++) out[n++] = u'\t';
  }
  n += ComposeBody(out + n, text, length);
  // An empty line does not end with a line feed either.
  g_LogFile.continuation = n > 0 && out[n - 1] == u'\n' ? 0 : 1;
  return n;
}

// Under the log lock: appends composed units to the file, unless it is held back.
void WriteComposed(const ZkWChar* units, int64_t n, uint8_t* utf8, uint64_t utf8Bytes) {
  if (n > 0 && g_LogFile.open && !g_LogFile.heldBack && g_LogFile.path[0] != 0) {
    WriteLogFileText(g_LogFile.path, units, int32_t(n), utf8, utf8Bytes);
  }
}

}  // namespace

int AppendLog(int code, const ZkWChar* text) {
  // The last error comes first, also when nothing is written.
  if (code != 0) StoreLastError(code, text);
  const int result = code != 0 ? -1 : 0;
  if (g_LogFile.disabled) return result;
  if (!g_LogFile.open) OpenLogFile();
  if (text == nullptr) return result;
  const int64_t length = WideLength(text);
  const int64_t bodyUnits = BodyUnits(text, length);
  if (bodyUnits > kLongestLineUnits) return result;

  ZkWChar stackLine[kLineStackUnits];
  uint8_t stackUtf8[kLineStackUnits * kUtf8BytesPerUnit + 8];
  ZkWChar* line = stackLine;
  int64_t capacity = kLineStackUnits;
  uint8_t* utf8 = stackUtf8;
  uint64_t utf8Bytes = sizeof stackUtf8;
  void* block = nullptr;

  ZK_ENTER_LOG_LOCK();
  for (;;) {
    const int64_t need = PrefixUnits() + bodyUnits + 1;
    if (need <= capacity) break;
    // Too long for the stack: allocate outside the lock, then measure again, since the
    // indent level or the continuation may have changed meanwhile.
    LeaveTracedLock(&g_LogFile.lock);
    MemFree(block);
    const int64_t room = need + 64;
    block = ZK_ALLOC(size_t(room) * (sizeof(ZkWChar) + kUtf8BytesPerUnit) + 8);
    if (block == nullptr) return result;
    line = static_cast<ZkWChar*>(block);
    capacity = room;
    utf8 = static_cast<uint8_t*>(block) + size_t(room) * sizeof(ZkWChar);
    utf8Bytes = uint64_t(room) * kUtf8BytesPerUnit + 8;
    ZK_ENTER_LOG_LOCK();
  }

  const int64_t n = ComposeLogText(line, text, length);
  line[n] = 0;
  WriteComposed(line, n, utf8, utf8Bytes);
  LeaveTracedLock(&g_LogFile.lock);
  // The debugger output needs no lock, and on the narrow road it may convert with a block.
  LogPF_DebugOutput(line);
  MemFree(block);
  return result;
}

int AppendLogLinesSJIS(const char* const* lines, int count) {
  if (lines == nullptr || count <= 0) return 0;
  if (g_LogFile.disabled) return count;
  if (!g_LogFile.open) OpenLogFile();
  constexpr int64_t kBatchUnits = 4096;
  ZkWChar batch[kBatchUnits];
  uint8_t utf8[kBatchUnits * kUtf8BytesPerUnit + 8];
  ZkWChar text[kConvertStackBytes / sizeof(ZkWChar)];
  const int32_t wide = CharCode_WideFormat();
  int done = 0;
  int64_t n = 0;
  ZK_ENTER_LOG_LOCK();
  for (; done < count; done++) {
    // Each text on its own: a longer one than the stack holds ends the batch here.
    if (lines[done] == nullptr) continue;
    const int32_t need = ConvertCodeString(lines[done], -1, TCF_SHIFTJIS, nullptr, 0, wide);
    if (need > int32_t(sizeof text)) break;
    if (need <= 0 || ConvertCodeString(lines[done], -1, TCF_SHIFTJIS, text, sizeof text, wide) <= 0) text[0] = 0;
    const int64_t length = WideLength(text);
    if (n + PrefixUnits() + BodyUnits(text, length) + 1 > kBatchUnits) break;
    n += ComposeLogText(batch + n, text, length);
  }
  batch[n] = 0;
  WriteComposed(batch, n, utf8, sizeof utf8);
  LeaveTracedLock(&g_LogFile.lock);
  if (n > 0) LogPF_DebugOutput(batch);
  return done;
}

int AppendLogText(const char* text) { return ConvertAndAppend(0, text, CharCode_CharFormat()); }

int AppendLogTextSJIS(const char* text) { return ConvertAndAppend(0, text, TCF_SHIFTJIS); }

int AppendLogTextUTF16LE(const ZkWChar* text) { return ConvertAndAppend(0, text, TCF_UTF16LE); }

int AppendLogTextW(const ZkWChar* text) {
  AppendLog(0, text);
  return 0;
}

int AppendLogErrorUTF16LE(int code, const ZkWChar* text) { return ConvertAndAppend(code, text, TCF_UTF16LE); }

namespace {
// The formatted writers end the text's line: a line feed is appended unless the formatted
// text ends with one already (many fixed texts carry their own, and a second one would
// write an empty, unstamped line). `text` has room for it.
template <typename Unit>
int32_t EndLine(Unit* text, int32_t n) {
  if (n == 0 || text[n - 1] != Unit('\n')) text[n++] = Unit('\n');
  text[n] = 0;
  return n;
}
}  // namespace

int AppendLogFormatSJIS(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // One byte stays free for the line feed.
  const int32_t n = CodeStr_FormatEngine(TCF_SHIFTJIS, 0, CharCode_CharFormat(), CharCode_WideFormat(), text,
                                         int64_t(sizeof text) - 1, format, args);
  va_end(args);
  if (n < 0) return -1;
  EndLine(text, n);
  return AppendLogTextSJIS(text);
}

namespace {
// Formats a UTF-16LE format string into 1024 units, the line feed included; -1 when the
// engine could not make its work copy.
int32_t FormatUTF16LE(ZkWChar* text, const ZkWChar* format, va_list args) {
  const int32_t n =
      CodeStr_FormatEngine(TCF_UTF16LE, 1, CharCode_CharFormat(), CharCode_WideFormat(), text, 1023, format, args);
  if (n < 0) return -1;
  return EndLine(text, n);
}
}  // namespace

int AppendLogFormatUTF16LE(const ZkWChar* format, ...) {
  ZkWChar text[1024];
  va_list args;
  va_start(args, format);
  const int32_t n = FormatUTF16LE(text, format, args);
  va_end(args);
  if (n < 0) return -1;
  return AppendLogTextUTF16LE(text);
}

int AppendLogFormatW(const ZkWChar* format, ...) {
  ZkWChar text[2048];
  va_list args;
  va_start(args, format);
  int32_t n = BaseFn_WidePrintV(text, 2047, format, args);
  va_end(args);
  if (n < 0) n = 0;
  EndLine(text, n);
  AppendLog(0, text);
  return 0;
}

int AppendLogErrorFormatUTF16LE(int code, const ZkWChar* format, ...) {
  ZkWChar text[1024];
  va_list args;
  va_start(args, format);
  const int32_t n = FormatUTF16LE(text, format, args);
  va_end(args);
  if (n < 0) {
    if (code != 0) StoreLastError(code, nullptr);
    return -1;
  }
  return AppendLogErrorUTF16LE(code, text);
}

// --- The on-screen log -----------------------------------------------------------------------

// CanDrawOnScreenLog, CreateOnScreenLogFont and DrawOnScreenLog: ZkLogScreen.cpp.

int SetupOnScreenLog() {
  if (!CanDrawOnScreenLog()) return -1;
  if (g_OnScreenLog.setUp) return 0;
  g_OnScreenLog.setUp = 1;
  g_OnScreenLog.fontSize = 16;
  g_OnScreenLog.ownFont = -1;
  g_OnScreenLog.fontLost = 1;
  g_OnScreenLog.drawFlag = 0;
  std::memset(g_OnScreenLog.lines, 0, sizeof g_OnScreenLog.lines);
  return 0;
}

int IsLogDrawEnabled() { return g_OnScreenLog.drawFlag; }

int ShutdownOnScreenLog() {
  if (!g_OnScreenLog.setUp) return 0;
  if (g_OnScreenLog.fontLost == 0 && g_OnScreenLog.ownFont > 0) DeleteHandle(g_OnScreenLog.ownFont);
  g_OnScreenLog.fontLost = 1;
  g_OnScreenLog.ownFont = -1;
  g_OnScreenLog.setUp = 0;
  return 0;
}
