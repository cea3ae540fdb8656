// A program that says when it is about to end, waits a little and returns the code it is
// given: the process-end test of tools/wine-run holds its Unix process as it leaves.
//   ZkSlowExit.exe <code> <milliseconds to wait>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 200;
  std::printf("waiting\n");
  std::fflush(stdout);
  Sleep(DWORD(std::atoi(argv[2])));
  return std::atoi(argv[1]);
}
