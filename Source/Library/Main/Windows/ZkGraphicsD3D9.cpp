// ZkGraphicsD3D9: the Direct3D 9 back end's twins of the dispatch layer and the DirectDraw 7
// vertical-blank helpers (the rows of ZK_GRAPHICS_D3D9_TWINS in ZkGraphicsHw.h).
// TODO: least form. The Direct3D 9 back end replaces this file with its device, state
// cache, textures and present. Until then there is no device: the first start step loads
// d3d9.dll (logging the back end's own failure line when it cannot) and fails, so the
// selection goes on to software drawing; the dialog-box mode, which the dispatch layer
// forwards without looking at the selector, finds no device and does nothing; DirectDraw 7
// is not opened, so software presents do not wait for the vertical blank. Every other twin
// answers "no device" (-1, or nothing) and is not reached while the selector is never 1.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9.cpp"

#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkSystemApi.h"

#if defined(_MSC_VER)
#pragma warning(disable : 4100)
#else
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

// The rows written out below are renamed out of the way of the generated least forms.
#define G_D3D_PF_InitStage0 LeastForm_GeneratedInitStage0
#define HasD3D9Device LeastForm_GeneratedHasDevice
#define G_D3D_PF_SetDialogMode LeastForm_GeneratedSetDialogMode
#define Call_IDirect3DDevice9_SetDialogBoxMode LeastForm_GeneratedSetDialogBoxMode
#define G_D3D_PF_GetShaderVersion LeastForm_GeneratedGetShaderVersion
#define DD7_Open LeastForm_GeneratedDD7Open
#define DD7_Close LeastForm_GeneratedDD7Close
#define DD7_MeasureVBlankInterval LeastForm_GeneratedDD7Measure
#define DD7_WaitNextVBlank LeastForm_GeneratedDD7Wait
#define ZK_DEFINE_LEAST_FORM(result, name, params) \
  result name params { return GraphicsNoDeviceResult<result>(); }
ZK_GRAPHICS_D3D9_TWINS(ZK_DEFINE_LEAST_FORM)
#undef ZK_DEFINE_LEAST_FORM
#undef G_D3D_PF_InitStage0
#undef HasD3D9Device
#undef G_D3D_PF_SetDialogMode
#undef Call_IDirect3DDevice9_SetDialogBoxMode
#undef G_D3D_PF_GetShaderVersion
#undef DD7_Open
#undef DD7_Close
#undef DD7_MeasureVBlankInterval
#undef DD7_WaitNextVBlank

int G_D3D_PF_InitStage0() {
  HMODULE module = SysApi_LoadSystemDll("d3d9.dll");
  if (module == nullptr) {
    AppendLogTextW(ZK_W("d3d9.dll の読み込みに失敗しました\n"));
    return -1;
  }
  FreeLibrary(module);
  // No device in this form.
  AppendLogTextW(ZK_W("Direct3D 9 デバイスの作成.... 失敗\n"));
  return -1;
}

int HasD3D9Device() { return 0; }
int G_D3D_PF_SetDialogMode(int) { return 0; }
int Call_IDirect3DDevice9_SetDialogBoxMode(int) { return -1; }
int G_D3D_PF_GetShaderVersion() { return 0; }

// Nothing to open in this form; presents simply do not wait for the vertical blank.
int DD7_Open() { return 0; }
int DD7_Close() { return 0; }
int DD7_MeasureVBlankInterval() { return 0; }
int DD7_WaitNextVBlank() { return 0; }
