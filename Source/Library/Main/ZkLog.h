// ZkLog: the log file every subsystem writes to ("Log.txt"), one line per text with a
// millisecond stamp, tab indents and CR LF line ends, opened, appended and closed for each
// write and mirrored to the debugger output. Writers that take an error code store it as
// the last error and return -1.
#pragma once

#include "ZkCommon.h"

// Text in the wchar_t format; a non-zero code is stored as the last error and gives -1.
int AppendLog(int code, const ZkWChar* text);
// Text in the current char format.
int AppendLogText(const char* text);
// Shift-JIS text.
int AppendLogTextSJIS(const char* text);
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

int OpenLogFile();
int CloseLogFile();
int IndentLog();
int OutdentLog();
