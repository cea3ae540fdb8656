// A program that starts a copy of itself handing it its own stderr, and ends while the copy
// lives on: the way a Wine program hands its stderr to the desktop process it starts.
//   ZkStderrKeeper.exe           starts the copy, writes a line to stderr, exits with 3
//   ZkStderrKeeper.exe --linger  (the copy) waits until a file named "release" appears in
//                                its folder, at most 300 s
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--linger") == 0) {
    for (int i = 0; i < 3000; i++) {
      if (GetFileAttributesA("release") != INVALID_FILE_ATTRIBUTES) return 0;
      Sleep(100);
    }
    return 1;
  }
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  char commandLine[MAX_PATH + 32];
  std::snprintf(commandLine, sizeof commandLine, "\"%s\" --linger", self);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  // Only the standard handles go to the copy, as with Wine's desktop process: no inheritance.
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "could not start the copy (%lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fprintf(stderr, "the copy runs with our stderr\n");
  return 3;
}
