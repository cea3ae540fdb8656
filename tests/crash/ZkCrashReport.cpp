// See ZkCrashReport.h. The line reads, for example:
//   crash: access violation (0xC0000005) at ZkFooTest.exe+0x1a2b, writing 0x0 in test Foo.Bar
// The program then ends with the exception code (3 after abort). Wine's exit status keeps only
// the low 8 bits; a code whose low 8 bits are 0 ends with those bits set to 0xFF instead, so
// that no crash can end with status 0.
//
// The report is written by a thread of its own, started before main: after a stack overflow
// the crashing thread has almost no stack left, so it only records what happened and wakes
// that thread. A program that already has an unhandled-exception filter keeps it: it runs
// first, and only a crash it leaves unhandled is reported here.
#include "ZkCrashReport.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct CrashRecord {
  DWORD code;
  const void* address;
  bool hasAccess;
  ULONG_PTR accessKind;  // 0 reading, 1 writing, 8 executing
  ULONG_PTR accessAddress;
  bool isAbort;
};

LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
HANDLE g_wake = nullptr;
HANDLE g_reporter = nullptr;
volatile LONG g_claimed = 0;
CrashRecord g_record{};
char g_name[256] = "";

const char* Describe(DWORD code) {
  static const struct { DWORD code; const char* text; } kNames[] = {
      {EXCEPTION_ACCESS_VIOLATION, "access violation"},
      {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
      {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
      {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
      {EXCEPTION_INT_OVERFLOW, "integer overflow"},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
      {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
      {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
      {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
      {EXCEPTION_IN_PAGE_ERROR, "page read error"},
      {EXCEPTION_BREAKPOINT, "breakpoint"},
      {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
      {0xE06D7363, "uncaught C++ exception"},
      {0xC0000409, "fast fail"},
  };
  for (const auto& entry : kNames) {
    if (entry.code == code) return entry.text;
  }
  return "unhandled exception";
}

void WriteErr(const char* text, size_t length) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(err, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

// "Module.exe+0x1234" for an address inside a loaded module, else the address.
void DescribeAddress(const void* address, char* out, size_t size) {
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<const char*>(address), &module) &&
      GetModuleFileNameA(module, path, MAX_PATH) > 0) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; p++) {
      if (*p == '\\' || *p == '/') base = p + 1;
    }
    std::snprintf(out, size, "%s+0x%llx", base,
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(address) -
                                                  reinterpret_cast<ULONG_PTR>(module)));
    return;
  }
  std::snprintf(out, size, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(address)));
}

DWORD WINAPI FlushStreams(void*) {
  std::fflush(nullptr);
  return 0;
}

[[noreturn]] void End() {
  DWORD exitCode = g_record.isAbort ? 3 : g_record.code;
  if ((exitCode & 0xFF) == 0) exitCode |= 0xFF;
  TerminateProcess(GetCurrentProcess(), exitCode);
  _exit(static_cast<int>(exitCode));
}

[[noreturn]] void Report() {
  const CrashRecord& r = g_record;
  char line[768];
  int n = 0;
  if (r.isAbort) {
    n = std::snprintf(line, sizeof line, "crash: abort");
  } else {
    char where[MAX_PATH + 32];
    DescribeAddress(r.address, where, sizeof where);
    n = std::snprintf(line, sizeof line, "crash: %s (0x%08lX) at %s", Describe(r.code),
                      static_cast<unsigned long>(r.code), where);
    if (r.hasAccess && n > 0 && static_cast<size_t>(n) < sizeof line) {
      const char* kind = r.accessKind == 1 ? "writing" : r.accessKind == 8 ? "executing" : "reading";
      n += std::snprintf(line + n, sizeof line - n, ", %s 0x%llx", kind,
                         static_cast<unsigned long long>(r.accessAddress));
    }
  }
  if (g_name[0] != '\0' && n > 0 && static_cast<size_t>(n) < sizeof line) {
    n += std::snprintf(line + n, sizeof line - n, " in test %s", g_name);
  }
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  WriteErr(line, static_cast<size_t>(n));
  // What the program had buffered goes out too, unless a stream's lock is held by the
  // crashed thread: the flush gets a second, then the program ends regardless.
  HANDLE flusher = CreateThread(nullptr, 0, FlushStreams, nullptr, 0, nullptr);
  if (flusher != nullptr) WaitForSingleObject(flusher, 1000);
  End();
}

DWORD WINAPI ReporterThread(void*) {
  WaitForSingleObject(g_wake, INFINITE);
  Report();
}

// Called on the crashed thread with the record filled: the reporter thread takes over. Should
// it block (the crashed thread held a lock it needs, such as the loader's), the program ends
// here a few seconds later without the line.
[[noreturn]] void HandOver() {
  if (g_reporter != nullptr && GetCurrentThreadId() != GetThreadId(g_reporter) && SetEvent(g_wake)) {
    WaitForSingleObject(g_reporter, 5000);
    End();
  }
  Report();
}

// The first crash is reported; a thread crashing after it waits for the end.
bool Claim() {
  if (InterlockedCompareExchange(&g_claimed, 1, 0) == 0) return true;
  for (;;) Sleep(INFINITE);
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info) {
  if (g_previousFilter != nullptr) {
    const LONG verdict = g_previousFilter(info);
    if (verdict == EXCEPTION_CONTINUE_EXECUTION) return verdict;
  }
  Claim();
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  g_record.code = e->ExceptionCode;
  g_record.address = e->ExceptionAddress;
  if ((e->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || e->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
      e->NumberParameters >= 2) {
    g_record.hasAccess = true;
    g_record.accessKind = e->ExceptionInformation[0];
    g_record.accessAddress = e->ExceptionInformation[1];
  }
  HandOver();
}

// A stack overflow leaves too little stack for the way to the unhandled-exception filter
// (Wine then ends the thread without a word, and the reporter thread would keep the program
// alive): it is taken here, before any other handler. Nothing in these programs recovers from
// a stack overflow.
LONG WINAPI OnFirstChance(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  if (e->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  Claim();
  g_record.code = e->ExceptionCode;
  g_record.address = e->ExceptionAddress;
  HandOver();
}

void OnAbort(int) {
  Claim();
  g_record.isAbort = true;
  HandOver();
}

struct Installer {
  Installer() {
    // No error boxes of the system or of the C runtime; abort and assert write to stderr.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    _set_error_mode(_OUT_TO_STDERR);
    g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_wake != nullptr) g_reporter = CreateThread(nullptr, 0, ReporterThread, nullptr, 0, nullptr);
    std::signal(SIGABRT, OnAbort);
    g_previousFilter = SetUnhandledExceptionFilter(OnUnhandled);
    AddVectoredExceptionHandler(1, OnFirstChance);
  }
};

const Installer g_installer;

}  // namespace

void ZkCrashReportSetName(const char* name) {
  if (name == nullptr) name = "";
  size_t length = std::strlen(name);
  if (length > sizeof g_name - 1) length = sizeof g_name - 1;
  std::memcpy(g_name, name, length);
  g_name[length] = '\0';
}
