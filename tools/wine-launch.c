/* Runs a Windows program under Wine for tools/wine-run and records its exit code.
 *
 *   wine-launch.exe CODE-FILE PROGRAM [ARGS...]
 *
 * The program's own exit code is what Wine's process table holds once it has ended. The Unix
 * process that carried it may still be leaving (unloading its libraries, joining the threads
 * of the graphics driver); the Wine server kills a process that has not left about half a
 * second after it ended, so on a loaded machine a program that returned its code is seen from
 * outside as killed by SIGKILL (137). This launcher waits for the program, writes its exit
 * code to CODE-FILE (a Windows path, decimal, then a newline) and returns it, so that the code
 * reaches the caller however the processes leave afterwards.
 *
 * The program is put in a job that ends it when the job's last handle closes: when this
 * launcher is killed (tools/wine-run's caller gave up on it), the program goes with it.
 *
 * The program's command line is the launcher's own after its first two words, unchanged, so
 * the program parses its arguments exactly as it would when started by Wine directly.
 * Exit codes of the launcher itself: the program's; 125 when it could not start it. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const wchar_t* SkipWord(const wchar_t* s) {
  int quoted = 0;
  while (*s == L' ' || *s == L'\t') s++;
  for (; *s; s++) {
    if (*s == L'\\') {
      /* Backslashes only escape a quote; either way the word goes on. */
      while (s[1] == L'\\') s++;
      if (s[1] == L'"') s++;
      continue;
    }
    if (*s == L'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (*s == L' ' || *s == L'\t')) break;
  }
  return s;
}

static int Fail(const char* what) {
  fprintf(stderr, "wine-launch: %s (error %lu)\n", what, (unsigned long)GetLastError());
  return 125;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: wine-launch.exe CODE-FILE PROGRAM [ARGS...]\n");
    return 125;
  }
  const wchar_t* rest = SkipWord(SkipWord(GetCommandLineW()));
  while (*rest == L' ' || *rest == L'\t') rest++;
  const size_t length = wcslen(rest);
  wchar_t* line = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t));
  if (!line) return Fail("out of memory");
  wmemcpy(line, rest, length + 1);

  HANDLE job = CreateJobObjectW(NULL, NULL);
  if (!job) return Fail("could not make a job");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return Fail("could not set the job's limits");

  STARTUPINFOW start;
  ZeroMemory(&start, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &start, &process))
    return Fail("could not start the program");
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    TerminateProcess(process.hProcess, 125);
    return Fail("could not put the program in its job");
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 125;
  if (!GetExitCodeProcess(process.hProcess, &code)) return Fail("could not read the exit code");

  /* Binary: a text-mode file would end the line with a carriage return too, which the
   * reader (tools/wine-run) does not take for a number. */
  FILE* out = fopen(argv[1], "wb");
  if (!out || fprintf(out, "%lu\n", (unsigned long)code) < 0 || fclose(out) != 0)
    return Fail("could not write the exit code");
  return (int)code;
}
