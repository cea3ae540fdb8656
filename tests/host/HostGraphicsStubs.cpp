// Null stand-ins for the native build of the graphics tests: the layers that the graphics
// core calls and that have no native build (the back ends' twins, the Windows halves of
// the software paths, the handle manager, the window and system layers). Every twin is
// generated from the twin lists of ZkGraphicsHw.h and answers "no device"; the rest answer
// "nothing there" (no window, no handle type registered, no queued load).
// The definitions are weak, so that a real definition linked in from the native library
// takes their place. Native build only (GCC and Clang on Linux).
#include "ZkGraphFilterDevice.h"
#include "ZkMaskDevice.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkInput.h"
#include "ZkMovie.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"
#include "ZkThread.h"

#define ZK_HOST_WEAK __attribute__((weak))

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Each twin also notes its name, so that a test can tell which back end a dispatcher chose.
const char* g_HostLastTwin = nullptr;

#define ZK_DEFINE_NULL_TWIN(result, name, params) \
  ZK_HOST_WEAK result name params {               \
    g_HostLastTwin = #name;                       \
    return GraphicsNoDeviceResult<result>();      \
  }
ZK_GRAPHICS_D3D11_TWINS(ZK_DEFINE_NULL_TWIN)
ZK_GRAPHICS_D3D9_TWINS(ZK_DEFINE_NULL_TWIN)
ZK_FILTER_D3D11_TWINS(ZK_DEFINE_NULL_TWIN)
ZK_FILTER_D3D9_TWINS(ZK_DEFINE_NULL_TWIN)
ZK_MASK_D3D11_TWINS(ZK_DEFINE_NULL_TWIN)
ZK_MASK_D3D9_TWINS(ZK_DEFINE_NULL_TWIN)
#undef ZK_DEFINE_NULL_TWIN

// The Windows halves of the software paths: no display, nothing to present.
ZK_HOST_WEAK const DisplayEnumFuncs* GraphicsPF_DisplayEnum() { return nullptr; }
ZK_HOST_WEAK int GraphicsPF_ChangeDisplayMode(int, int, int, int, int) { return -1; }
ZK_HOST_WEAK int GraphicsPF_RestoreDisplayMode() { return -1; }
ZK_HOST_WEAK int GraphicsPF_PresentSoftwareScreen(const MEMIMG*) { return 0; }
ZK_HOST_WEAK int GraphicsPF_StartFrontScreenTimer() { return -1; }

// The handle manager: no type is registered.
ZK_HOST_WEAK HandleTypeSlot g_HandleTypeTable[HANDLE_TYPE_COUNT];
ZK_HOST_WEAK int32_t RegisterHandleType(int32_t, int32_t, int32_t, HandleInitCallback, HandleDeleteCallback,
                                        const ZkWChar*) {
  return -1;
}
ZK_HOST_WEAK int32_t UnregisterHandleType(int32_t) { return -1; }
ZK_HOST_WEAK int32_t DeleteHandle(int32_t) { return -1; }
ZK_HOST_WEAK int32_t DeleteHandlesOfType(int32_t, HandleSelectCallback) { return -1; }

// The system and window layers: the library has not started and there is no window.
ZK_HOST_WEAK LibraryRunState g_LibraryRunState;
ZK_HOST_WEAK WindowState g_WindowState;
ZK_HOST_WEAK int QueryLogicalProcessorCount() { return 1; }
ZK_HOST_WEAK int QueryWindowModeFlag() { return 1; }
ZK_HOST_WEAK void WaitWhileInactive() {}
ZK_HOST_WEAK int Library_PumpMessages() { return 0; }
ZK_HOST_WEAK int ApplyWindowStyle(int) { return 0; }
ZK_HOST_WEAK int ApplyDropFileAccept() { return 0; }
ZK_HOST_WEAK int PresentLayeredBackScreen() { return -1; }
ZK_HOST_WEAK int32_t CountQueuedASyncLoads() { return 0; }
ZK_HOST_WEAK int32_t ServeMainThreadRequests() { return 0; }
ZK_HOST_WEAK void SleepMs(int) {}

// Movies: the platform players refuse every file, no clock runs, and no thread can be made
// (the movie tests that need the decode thread link ZkMovieHostThreads.cpp).
ZK_HOST_WEAK int MoviePF_Open(MovieRecord*, const ZkWChar*, int*, int*, int) { return -1; }
ZK_HOST_WEAK int MoviePF_Pause(MovieRecord*) { return -1; }
ZK_HOST_WEAK int MoviePF_Resume(MovieRecord*, int) { return 0; }
ZK_HOST_WEAK int MoviePF_Update(MovieRecord*) { return 0; }
ZK_HOST_WEAK int MoviePF_Release(MovieRecord*) { return 0; }
ZK_HOST_WEAK int MoviePF_Terminate() { return 0; }
ZK_HOST_WEAK int64_t QueryNowMicroCount() { return 0; }
ZK_HOST_WEAK int SpawnThread(ThreadControl* control, ThreadFunction, void*) {
  control->handle = nullptr;
  return -1;
}
ZK_HOST_WEAK int WakeThread(ThreadControl*) { return -1; }
ZK_HOST_WEAK void ReleaseThread(ThreadControl* control) { control->handle = nullptr; }
