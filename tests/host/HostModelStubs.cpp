// Null stand-ins for the native build of the model and Live2D layers: the back ends' model
// halves (every twin answers "no device") and the Windows half of the Live2D layer (no Core:
// the Live2D start fails as it does without the DLL). Weak, so that a test may link its own.
// Native build only (GCC and Clang on Linux).
#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkLive2DCubism4.h"
#include "ZkModel.h"

#define ZK_HOST_WEAK __attribute__((weak))

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {
#define ZK_NULL_MODEL_TWIN(result, step, params, args, d3d11, d3d9) \
  result NullModel##step params { return GraphicsNoDeviceResult<result>(); }
ZK_MODEL_TWINS(ZK_NULL_MODEL_TWIN)
#undef ZK_NULL_MODEL_TWIN
}  // namespace

#define ZK_NULL_MODEL_ENTRY(result, step, params, args, d3d11, d3d9) NullModel##step,
ZK_HOST_WEAK ModelBackEndTwins g_ModelD3D11Twins = {ZK_MODEL_TWINS(ZK_NULL_MODEL_ENTRY)};
ZK_HOST_WEAK ModelBackEndTwins g_ModelD3D9Twins = {ZK_MODEL_TWINS(ZK_NULL_MODEL_ENTRY)};
#undef ZK_NULL_MODEL_ENTRY

// The handle manager (as in HostGraphicsStubs.cpp): no type is registered, so no handle is
// waited for.
ZK_HOST_WEAK int32_t WaitHandleLoading(int32_t) { return -1; }

ZK_HOST_WEAK int LoadLive2DCubismCore() { return -1; }
ZK_HOST_WEAK int UnloadLive2DCubismCore() { return 0; }
ZK_HOST_WEAK int Live2DPF_Initialize() { return LoadLive2DCubismCore(); }
ZK_HOST_WEAK int Live2DPF_Terminate() { return UnloadLive2DCubismCore(); }
