/* A small DLL for the thread and system-API tests.
 * - ZkHoldNewThreads(event): until the event is set, every thread that starts in the process
 *   waits in its DLL_THREAD_ATTACH notification, that is, before its start routine runs;
 *   this lets a test act on a thread that provably has not reached its first instruction.
 * - Copied under another name into a folder, it is the "planted" DLL that the system API
 *   table must never load. */
#include <windows.h>

static HANDLE volatile g_gate;

__declspec(dllexport) void ZkHoldNewThreads(HANDLE gate) { g_gate = gate; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_THREAD_ATTACH && g_gate != NULL) WaitForSingleObject(g_gate, INFINITE);
  return TRUE;
}
