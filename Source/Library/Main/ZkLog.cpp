// ZkLog: interim log writer. Writes UTF-16LE lines with stamps, indents and CR LF to
// Log.txt in the current folder. The full log (char formats, the library's printf engine,
// fixed path, locking) replaces this file.
#include "ZkLog.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {
int g_open = 0;
int g_indent = 0;
int g_continuation = 0;
DWORD g_start = 0;

void WriteRaw(const wchar_t* text, size_t units) {
  HANDLE f = CreateFileW(L"Log.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD done;
  WriteFile(f, text, DWORD(units * 2), &done, nullptr);
  CloseHandle(f);
}
}  // namespace

int OpenLogFile() {
  if (g_open) return 0;
  DeleteFileW(L"Log.txt");
  const wchar_t bom = 0xFEFF;
  WriteRaw(&bom, 1);
  g_start = GetTickCount();
  g_open = 1;
  return 0;
}

int CloseLogFile() {
  g_open = 0;
  return 0;
}

int IndentLog() {
  g_indent++;
  return 0;
}

int OutdentLog() {
  if (g_indent > 0) g_indent--;
  return 0;
}

int AppendLog(int code, const ZkWChar* text) {
  if (!g_open) OpenLogFile();
  wchar_t line[4096];
  size_t n = 0;
  if (!g_continuation) {
    n = size_t(swprintf(line, 64, L"%d:", int(GetTickCount() - g_start)));
    for (int i = 0; i < g_indent && n < 100; i++) line[n++] = L'\t';
  }
  for (const wchar_t* p = text; *p && n < 4090; p++) {
    if (*p == L'\n') line[n++] = L'\r';
    line[n++] = *p;
  }
  g_continuation = n == 0 ? g_continuation : line[n - 1] != L'\n';
  WriteRaw(line, n);
  OutputDebugStringW(text);
  return code != 0 ? -1 : 0;
}

int AppendLogTextW(const ZkWChar* text) { return AppendLog(0, text); }
int AppendLogTextUTF16LE(const ZkWChar* text) { return AppendLog(0, text); }
int AppendLogErrorUTF16LE(int code, const ZkWChar* text) { return AppendLog(code, text); }

static int ConvertAndLog(const char* text, UINT cp) {
  wchar_t buf[4096];
  int n = MultiByteToWideChar(cp, 0, text, -1, buf, 4096);
  if (n <= 0) return -1;
  return AppendLog(0, buf);
}

int AppendLogText(const char* text) { return ConvertAndLog(text, 932); }
int AppendLogTextSJIS(const char* text) { return ConvertAndLog(text, 932); }

static int FormatAndLog(int code, const wchar_t* format, va_list args) {
  wchar_t buf[2048];
  vswprintf(buf, 2046, format, args);
  wcscat(buf, L"\n");
  return AppendLog(code, buf);
}

int AppendLogFormatW(const ZkWChar* format, ...) {
  va_list a;
  va_start(a, format);
  FormatAndLog(0, format, a);
  va_end(a);
  return 0;
}

int AppendLogFormatUTF16LE(const ZkWChar* format, ...) {
  va_list a;
  va_start(a, format);
  int r = FormatAndLog(0, format, a);
  va_end(a);
  return r;
}

int AppendLogErrorFormatUTF16LE(int code, const ZkWChar* format, ...) {
  va_list a;
  va_start(a, format);
  int r = FormatAndLog(code, format, a);
  va_end(a);
  return r;
}

int AppendLogFormatSJIS(const char* format, ...) {
  char buf[2048];
  va_list a;
  va_start(a, format);
  vsnprintf(buf, 2046, format, a);
  va_end(a);
  strcat(buf, "\n");
  return AppendLogTextSJIS(buf);
}
