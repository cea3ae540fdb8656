// ZkLog: the log file every subsystem writes to ("Log.txt" in the current folder unless
// set otherwise), one text at a time: each new line gets the milliseconds since the log was
// opened ("%d:") and one tab per indent level, line feeds become CR LF, and the text is
// appended to the file (opened, written and closed for every text, so the file is complete
// after a crash) and sent to the debugger output. The file starts with a byte-order mark:
// UTF-8 when the char format is UTF-8, else UTF-16LE. Writers that take an error code
// store it as the last error (ZkSystemCore) and return -1.
// Also the on-screen log's store (80 lines the flip can draw over the frame); its drawing
// and its font belong to the font layer.
// Depends on: ZkChar (conversions), ZkPrint (formatted writers), ZkThread (the log lock),
// ZkSystemCore (last error), ZkSystemClock (stamps, dated names), ZkMemory (only for long
// texts, never under the log lock); the file and debugger calls are in
// Windows/ZkLogWin.cpp.
#pragma once

#include <atomic>

#include "ZkCommon.h"
#include "ZkThread.h"

constexpr int32_t LOG_FILE_NAME_UNITS = 256;
constexpr int32_t LOG_PATH_UNITS = 1536;

struct LogFileState {
  int32_t open;
  int32_t noTimeStamp;                        // 1 leaves out the millisecond stamp
  int32_t disabled;                           // 1 writes nothing at all (the last error is still stored)
  int32_t startTime;                          // millisecond clock when the log was first opened
  ZkWChar userFileName[LOG_FILE_NAME_UNITS];  // when not empty, the log file's name
  ZkWChar logFolder[LOG_PATH_UNITS];          // when not empty, the log file's folder
  int32_t datedName;                          // 1 names the file after the date and time of opening
  ZkWChar fileName[LOG_FILE_NAME_UNITS];      // the name chosen when the log was opened
  int32_t indentLevel;
  int32_t continuation;  // the previous text did not end its line
  TracedCriticalSection lock;
  int32_t utf8;  // the file is written in UTF-8
  // The full path, fixed when the log is opened, so that a change of the current folder
  // does not scatter its lines; empty when the path could not be built.
  ZkWChar path[LOG_PATH_UNITS];
  int32_t created;  // the file at `path` has been created in this run
  int32_t runEnded;  // CloseLogFile ran: the next run's start creates the file afresh
  int32_t heldBack;     // another copy of the program writes the file: lines go to the
                        // debugger output only, the file is left alone
  int32_t ignoreClaim;  // this copy goes on beside the other one: the next open creates the file
  std::atomic<int32_t> lockState;  // the log lock: 0 not made, 1 being made, 2 ready
};
extern LogFileState g_LogFile;

// Text in the wchar_t format; a non-zero code is stored as the last error and gives -1.
int AppendLog(int code, const ZkWChar* text);
// Text in the current char format.
int AppendLogText(const char* text);
// Shift-JIS text.
int AppendLogTextSJIS(const char* text);
// Several Shift-JIS texts (each as AppendLogTextSJIS writes it, with its own stamp) with one
// write of the file: as many as one batch of 4096 units holds, at least the first unless it
// is longer than 511 units (the caller then writes it alone). Returns how many were written
// (null entries count as written).
int AppendLogLinesSJIS(const char* const* lines, int count);
// UTF-16LE text.
int AppendLogTextUTF16LE(const ZkWChar* text);
// Text in the wchar_t format, no error code.
int AppendLogTextW(const ZkWChar* text);
int AppendLogErrorUTF16LE(int code, const ZkWChar* text);
// Formatted with the library's printf engine; a line feed is appended.
int AppendLogFormatSJIS(const char* format, ...);
int AppendLogFormatUTF16LE(const ZkWChar* format, ...);
int AppendLogFormatW(const ZkWChar* format, ...);
int AppendLogErrorFormatUTF16LE(int code, const ZkWChar* format, ...);

// Opens the log (the first write does it too) and fixes its full path until it is closed.
// The first open of a run (and the first after a setting changed) creates the file afresh
// and starts the stamps at 0; opening again after CloseLogFile appends, in the folder
// current then. Nothing is opened while the file is held back.
int OpenLogFile();
// Clears the open flag and deletes the log lock (made again by the next write); a later
// write opens the log again and appends. The library's own threads have ended by then;
// no other thread may write to the log while it closes.
int CloseLogFile();
// A new run of the library begins (the start-up, before its first line): the next open
// creates the file afresh, its stamps counting from then, unless the log was opened for
// this run already (lines written before the start-up).
int BeginLogRun();
// The first open of a run claims its file for this process (until CloseLogFile). When
// another running process holds the claim (a second copy of the program in the same
// folder, which the window set-up is going to refuse), the file is held back: it is neither
// created nor written, and lines reach the debugger output only, so the running copy's log
// stays as it was. A copy that goes on beside the other one (second instances allowed)
// releases the hold; its next write then creates the file as usual. 0.
int ReleaseLogFileHold();
// The name of the claim on the log file at `path`: the same for every spelling of the path
// that differs only in the case of ASCII letters. `name` holds at least 40 bytes.
void BuildLogClaimName(const ZkWChar* path, char* name, size_t nameBytes);
int IndentLog();
// Takes one level off, never going below 0.
int OutdentLog();

// Settings, taken when the log is opened; each returns -1 (changing nothing) while the log
// is open. A name or folder that does not fit its field is refused with -1 as well.
// Texts are in the wchar_t format; null or empty clears the setting.
int SetLogFileName(const ZkWChar* name);
int SetLogFolder(const ZkWChar* folder);
int SetLogDatedFileName(int flag);
int SetLogNoTimeStamp(int flag);
int SetLogDisabled(int flag);

// The log file's full path: the log folder, else the current folder, a separator when it
// has none, then the file name. 0, or -1 (with an empty buffer) when the path does not fit.
int BuildLogFilePath(ZkWChar* buffer, uint64_t bufferBytes);
// Creates the file at `path` afresh with its byte-order mark (UTF-8 when the char format
// is UTF-8; sets the UTF-8 flag accordingly); 0.
int CreateLogFile(const ZkWChar* path);
// Appends `units` units of wchar_t text to the file at `path`, converted to UTF-8 when the
// UTF-8 flag is set (into `work`, at least 3 bytes per unit plus 8). 0, or -1 when the
// file cannot be written.
int WriteLogFileText(const ZkWChar* path, const ZkWChar* text, int32_t units, uint8_t* work, uint64_t workBytes);

// The on-screen log.
constexpr int32_t ONSCREEN_LOG_LINES = 80;
constexpr int32_t ONSCREEN_LOG_LINE_UNITS = 255;

struct OnScreenLogState {
  int32_t setUp;
  int32_t userFont;  // a font handle to draw with; 0 (or not a font) means the own font
  int32_t ownFont;   // -1 before creation, -2 when creation failed
  int32_t fontLost;  // 1 when the own font has to be created
  ZkWChar lines[ONSCREEN_LOG_LINES][ONSCREEN_LOG_LINE_UNITS];
  int32_t drawFlag;  // the flip draws the log when 1
  int32_t fontSize;
  int32_t areaLeft;  // an empty area means the whole draw screen from (0, 0)
  int32_t areaTop;
  int32_t areaRight;
  int32_t areaBottom;
};
extern OnScreenLogState g_OnScreenLog;

// 1 when the on-screen log can be drawn (a main window and a drawing device exist).
int CanDrawOnScreenLog();
// 0, or -1 when the log cannot be drawn; clears the store once.
int SetupOnScreenLog();
// The draw flag.
int IsLogDrawEnabled();
// Deletes the own font and clears the set-up flag; 0.
int ShutdownOnScreenLog();
// Makes the log's own font when it is missing (ZkLogScreen.cpp); 0.
int CreateOnScreenLogFont();
// Draws the stored lines that fit the log area, white with a black edge; 0.
int DrawOnScreenLog();

// The platform half (Windows/ZkLogWin.cpp).
// Creates the file (`fresh`: delete any old one first; else keep an existing file) and
// writes `bom` when the file is empty; 0 or -1.
int LogPF_CreateFile(const ZkWChar* path, const void* bom, uint32_t bomBytes, int fresh);
// Opens the file (creating it when missing), appends the bytes and closes it; 0 or -1.
int LogPF_AppendFile(const ZkWChar* path, const void* bytes, uint32_t count);
// Claims the file at `path` for this process (dropping an earlier claim of its own): 1, or
// 0 when another process holds the claim. 1 as well when no claim can be made.
int LogPF_ClaimFile(const ZkWChar* path);
void LogPF_ReleaseClaim();
void LogPF_DebugOutput(const ZkWChar* text);
