// ZkGraphicsD3D11Interim: INTERIM least forms of every Direct3D 11 twin of the dispatch
// layer, so that the library links before the Direct3D 11 back end's own files exist.
// TODO: delete this file once the Direct3D 11 back end defines its twins (the rows of
// ZK_GRAPHICS_D3D11_TWINS in ZkGraphicsHw.h).
// The back end's start, defaults, release, present, batch flush and state-cache twins are
// its own now; the twins still here (draw set-up, primitives, textures, platform functions,
// Graph drawing) answer "no device" (-1, or nothing).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Interim.cpp"

#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkSystemApi.h"

// The generated least forms name their parameters without using them.
#if defined(_MSC_VER)
#pragma warning(disable : 4100)
#else
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

// The twins the back end's own files define (ZkGraphicsD3D11Device.cpp, ...Output.cpp,
// ...Call.cpp) are renamed out of the way of the generated forms.
#define G_D3D11_PF_InitStage0 Interim_Unused_G_D3D11_PF_InitStage0
#define G_D3D11_PF_InitStage1 Interim_Unused_G_D3D11_PF_InitStage1
#define G_D3D11_ResetDeviceStates Interim_Unused_G_D3D11_ResetDeviceStates
#define G_D3D11_PF_Terminate Interim_Unused_G_D3D11_PF_Terminate
#define G_D3D11_PF_ReleaseAllObjects Interim_Unused_G_D3D11_PF_ReleaseAllObjects
#define G_D3D11_PF_ChangeScreenMode Interim_Unused_G_D3D11_PF_ChangeScreenMode
#define HasD3D11Device Interim_Unused_HasD3D11Device
#define G_D3D11_PF_PresentScreen Interim_Unused_G_D3D11_PF_PresentScreen
#define G_D3D11_FlushVertexBatch Interim_Unused_G_D3D11_FlushVertexBatch
#define G_D3D11_ChangeViewMatrix Interim_Unused_G_D3D11_ChangeViewMatrix
#define G_D3D11_ChangeWorldMatrix Interim_Unused_G_D3D11_ChangeWorldMatrix
#define G_D3D11_ChangeLightEnable Interim_Unused_G_D3D11_ChangeLightEnable
#define G_D3D11_ChangeLight Interim_Unused_G_D3D11_ChangeLight
#define G_D3D11_ChangeLightingEnable Interim_Unused_G_D3D11_ChangeLightingEnable
#define ZK_DEFINE_LEAST_FORM(result, name, params) \
  result name params { return GraphicsNoDeviceResult<result>(); }
ZK_GRAPHICS_D3D11_TWINS(ZK_DEFINE_LEAST_FORM)
#undef ZK_DEFINE_LEAST_FORM
#undef G_D3D11_PF_InitStage0
#undef G_D3D11_PF_InitStage1
#undef G_D3D11_ResetDeviceStates
#undef G_D3D11_PF_Terminate
#undef G_D3D11_PF_ReleaseAllObjects
#undef G_D3D11_PF_ChangeScreenMode
#undef HasD3D11Device
#undef G_D3D11_PF_PresentScreen
#undef G_D3D11_FlushVertexBatch
#undef G_D3D11_ChangeViewMatrix
#undef G_D3D11_ChangeWorldMatrix
#undef G_D3D11_ChangeLightEnable
#undef G_D3D11_ChangeLight
#undef G_D3D11_ChangeLightingEnable
