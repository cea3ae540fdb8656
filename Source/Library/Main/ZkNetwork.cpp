// ZkNetwork: TODO least form of the network subsystem's entry points. No connection can
// exist, so the end reports "not started" (-1), the per-frame pump has nothing to do and a
// socket message (which any process can post) is ignored. Replaced as a whole by the
// network subsystem.
#include "ZkNetwork.h"

int TerminateNetworkSystem() { return -1; }
int ProcessNetworkMessages(int deleteClosed) {
  (void)deleteClosed;
  return 0;
}
intptr_t HandleSocketMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  (void)window;
  (void)message;
  (void)wParam;
  (void)lParam;
  return 0;
}
