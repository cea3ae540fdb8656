// A program that says when it is about to end, waits a little and returns the code it is
// given: the process-end test of tools/wine-run holds its Unix process as it leaves.
//   ZkSlowExit.exe <code> <milliseconds to wait> [file]
// With a file (a Windows path), the wait ends as soon as that file exists: the test makes it
// once its holds are in place, however long a loaded machine took to place them.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 200;
  std::printf("waiting\n");
  std::fflush(stdout);
  const DWORD wait = DWORD(std::atoi(argv[2]));
  if (argc == 3) {
    Sleep(wait);
  } else {
    const ULONGLONG start = GetTickCount64();
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES && GetTickCount64() - start < wait) Sleep(10);
  }
  return std::atoi(argv[1]);
}
