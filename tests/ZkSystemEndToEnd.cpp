// The end-to-end program of the system layer, run by ZkSystemEndToEndTest in one Wine
// session:
//   ZkSystemEndToEnd run     starts the library in window mode, runs an empty frame loop
//                            until the window is closed (WM_CLOSE from outside), checks that
//                            PumpMessages keeps returning -1 and ends the library.
//                            It signals the event "MorvaneSystemEndToEndReady" after 30
//                            frames when the event exists.
//   ZkSystemEndToEnd second  starts while a first copy runs and must be refused.
// Exit codes: 0 as expected; 1 the second start was not refused; 2 the start failed;
// 3 PumpMessages did not keep returning -1; 4 EndLibrary failed; 5 the refusal had another
// error code; 6 the loop was never closed; 7 a bad argument.
#include <windows.h>

#include <cstring>

#include "Morvane.h"
#include "ZkSystem.h"
#include "ZkSystemCore.h"

namespace {

int RunFrameLoop() {
  ChangeWindowMode(1);
  if (InitLibrary() != 0) return 2;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"MorvaneSystemEndToEndReady");
  int frames = 0;
  int result = 0;
  while (PumpMessages() == 0) {
    if (++frames == 30 && ready != nullptr) SetEvent(ready);
    if (frames > 60 * 120) {
      result = 6;
      break;
    }
    Sleep(16);
  }
  if (ready != nullptr) CloseHandle(ready);
  if (result == 0 && (PumpMessages() != -1 || PumpMessages() != -1)) result = 3;
  if (EndLibrary() != 0 && result == 0) result = 4;
  return result;
}

int StartSecondCopy() {
  ChangeWindowMode(1);
  if (InitLibrary() != -1) {
    EndLibrary();
    return 1;
  }
  return GetLastErrorCode() == ZK_ERROR_SECOND_INSTANCE ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "run") == 0) return RunFrameLoop();
  if (argc == 2 && std::strcmp(argv[1], "second") == 0) return StartSecondCopy();
  return 7;
}
