// ZkASyncLoadWin: the one Windows piece of the loading layer: the id of the thread that
// started the program, which counts as the main thread until the window set-up names it
// (SetupASyncLoad). Read straight from the kernel during static initialisation, which runs
// on that thread, so that the system API table is not loaded before the program asks for it.
#include <windows.h>

#include <cstdint>

namespace {
const uint32_t g_startupThreadId = GetCurrentThreadId();
}  // namespace

uint32_t ASyncLoadPF_StartupThreadId() { return g_startupThreadId; }
