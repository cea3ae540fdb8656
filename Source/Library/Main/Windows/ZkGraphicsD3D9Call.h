// ZkGraphicsD3D9Call: the only place where the Direct3D 9 back end calls Direct3D 9. It holds
// the Direct3D 9 half of the interface pointers (`D3D9Interfaces`), loads and frees d3d9.dll
// from the system folder, makes the Direct3D object and the device, and wraps every method
// the back end uses in three forms:
//   Call_<Interface>_<Method>            the method's parameters, its HRESULT unchanged;
//   Call_<Interface>_<Method>_AnyThread  the same and a thread flag: non-zero hands the call
//                                        to the main thread (RequestMainThreadCall) and
//                                        returns the replay's result, -1 when refused;
//   Call_<Interface>_<Method>_Replay     runs a handed-over call on the main thread.
// Plain wrappers do not test the pointer they call through: callers test HasD3D9Device or
// HasD3D9Object first. The wrappers keep no live-object counters; objects belong to their
// callers, which release them through Call_IUnknown_Release(_AnyThread).
// It also fills the pure half's call table (D3D9_InstallDeviceCalls).
// Depends on: ZkSystemApi (system-folder loading, the system API table), ZkMainThreadCall,
// ZkLog, ZkSystemWindow (window mode, windows), ZkGraphics (the settings of the device).
// Windows-side header: includes d3d9.h.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstdint>

#include "ZkMainThreadCall.h"

struct IDirectDraw7;

// The Direct3D 9 half of the back end's interface pointers. A field is null whenever its
// object does not exist; every release clears it.
struct D3D9Interfaces {
  IDirectDraw7* directDraw;      // vertical-blank waits only
  int64_t vblankInterval;        // performance-counter ticks; -1 while not measured
  uint64_t lastVBlankTime;       // counter value right after the last wait
  HMODULE d3d9Module;
  IDirect3D9* direct3D;          // the extended object too when it was made
  IDirect3D9Ex* direct3DEx;
  IDirect3DDevice9* device;      // the extended device too when it was made
  IDirect3DDevice9Ex* deviceEx;
  IDirect3DSwapChain9* swapChain;
  // What Release returned for the last device and Direct3D object released: the references
  // still held to them then (0 when nothing was left alive).
  ULONG deviceReferencesLeft;
  ULONG objectReferencesLeft;
};
extern D3D9Interfaces g_D3D9Interfaces;

// Settings and results of object and device creation.
struct D3D9CreationState {
  int32_t extendedPathDisabled;           // CreateDeviceEx failed twice: no more extended objects
  int32_t softwareVertexProcessingOnly;   // setting; 0 unless set
  D3DCAPS9 caps;                          // the device's capabilities (the survey)
};
extern D3D9CreationState g_D3D9Creation;

// ---------------------------------------------------------------------------------------
// Layer members.

int LoadD3D9Library();
int FreeD3D9Library();
// 0 when a Direct3D object exists afterwards (extended first), else -1.
int Call_Direct3DCreate9();
// 0; -1 when the colour depth is not supported or the plain device cannot be made; -2 when
// the extended device cannot be made (the extended path is then disabled).
int Call_IDirect3D9_CreateDevice();
int ReleaseDirect3D9Object();
int ReleaseD3D9Device();
int HasD3D9Object();
int HasD3D9ExObject();
int HasD3D9Device();
int IsD3D9DeviceLost();
int D3D9_StartFrontScreenTimer(int start);
// Points the pure half's call table at these wrappers (idempotent).
void D3D9_InstallDeviceCalls();

// ---------------------------------------------------------------------------------------
// IDirect3D9 (through the Direct3D object).

HRESULT Call_IDirect3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT targetFormat, D3DFORMAT depthFormat);
HRESULT Call_IDirect3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                          D3DRESOURCETYPE resourceType, D3DFORMAT format);
// The multisample probe: lowers *count until the format and D16 accept it; *quality becomes
// at most the smaller quality level count - 1. With `noLowering` a refusal gives -1 and
// quality 0; a count lowered to 0 gives 0 with count and quality 0.
int Call_IDirect3D9_CheckDeviceMultiSampleType(D3DFORMAT format, int* count, DWORD* quality, int noLowering);
int Call_IDirect3D9_CheckDeviceMultiSampleType_AnyThread(D3DFORMAT format, int* count, DWORD* quality,
                                                         int noLowering, int thread);
int32_t Call_IDirect3D9_CheckDeviceMultiSampleType_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier);
HMONITOR Call_IDirect3D9_GetAdapterMonitor(UINT adapter);
HRESULT Call_IDirect3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);

// ---------------------------------------------------------------------------------------
// IDirect3DDevice9 (through the device).

HRESULT Call_IDirect3DDevice9_BeginScene();
HRESULT Call_IDirect3DDevice9_EndScene();
HRESULT Call_IDirect3DDevice9_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                    DWORD stencil);
HRESULT Call_IDirect3DDevice9_ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color);
void Call_IDirect3DDevice9_ColorFill_AnyThread(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color,
                                               int thread);
int32_t Call_IDirect3DDevice9_ColorFill_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DCubeTexture9** out, HANDLE* shared);
HRESULT Call_IDirect3DDevice9_CreateCubeTexture_AnyThread(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                          D3DPOOL pool, IDirect3DCubeTexture9** out, HANDLE* shared,
                                                          int thread);
int32_t Call_IDirect3DDevice9_CreateCubeTexture_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                        BOOL discard, IDirect3DSurface9** out, HANDLE* shared);
HRESULT Call_IDirect3DDevice9_CreateDepthStencilSurface_AnyThread(UINT width, UINT height, D3DFORMAT format,
                                                                  D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                                  BOOL discard, IDirect3DSurface9** out,
                                                                  HANDLE* shared, int thread);
int32_t Call_IDirect3DDevice9_CreateDepthStencilSurface_Replay(MainThreadRequest* request);
// 0 on success; -1 without a device or when the creation failed.
int Call_IDirect3DDevice9_CreateIndexBuffer_AnyThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DIndexBuffer9** out, int thread);
int32_t Call_IDirect3DDevice9_CreateIndexBuffer_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                          IDirect3DSurface9** out, HANDLE* shared);
HRESULT Call_IDirect3DDevice9_CreateOffscreenPlainSurface_AnyThread(UINT width, UINT height, D3DFORMAT format,
                                                                    D3DPOOL pool, IDirect3DSurface9** out,
                                                                    HANDLE* shared, int thread);
int32_t Call_IDirect3DDevice9_CreateOffscreenPlainSurface_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out);
HRESULT Call_IDirect3DDevice9_CreatePixelShader_AnyThread(const DWORD* code, IDirect3DPixelShader9** out, int thread);
int32_t Call_IDirect3DDevice9_CreatePixelShader_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                                 IDirect3DSurface9** out, HANDLE* shared);
HRESULT Call_IDirect3DDevice9_CreateRenderTarget_AnyThread(UINT width, UINT height, D3DFORMAT format,
                                                           D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                           BOOL lockable, IDirect3DSurface9** out, HANDLE* shared,
                                                           int thread);
int32_t Call_IDirect3DDevice9_CreateRenderTarget_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared);
HRESULT Call_IDirect3DDevice9_CreateTexture_AnyThread(UINT width, UINT height, UINT levels, DWORD usage,
                                                      D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out,
                                                      HANDLE* shared, int thread);
int32_t Call_IDirect3DDevice9_CreateTexture_Replay(MainThreadRequest* request);
// 0 on success; -1 without a device or when the creation failed.
int Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                       IDirect3DVertexBuffer9** out, int thread);
int32_t Call_IDirect3DDevice9_CreateVertexBuffer_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                      IDirect3DVertexDeclaration9** out);
HRESULT Call_IDirect3DDevice9_CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out);
HRESULT Call_IDirect3DDevice9_CreateVertexShader_AnyThread(const DWORD* code, IDirect3DVertexShader9** out,
                                                           int thread);
int32_t Call_IDirect3DDevice9_CreateVertexShader_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                                  D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** out,
                                                  HANDLE* shared);
HRESULT Call_IDirect3DDevice9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                                   UINT vertexCount, UINT startIndex, UINT primitiveCount);
HRESULT Call_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                     UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                                     const void* vertices, UINT stride);
HRESULT Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                              UINT stride);
HRESULT Call_IDirect3DDevice9_GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9** out);
HRESULT Call_IDirect3DDevice9_GetDepthStencilSurface(IDirect3DSurface9** out);
HRESULT Call_IDirect3DDevice9_GetDeviceCaps(D3DCAPS9* caps);
HRESULT Call_IDirect3DDevice9_GetMaterial(D3DMATERIAL9* material);
HRESULT Call_IDirect3DDevice9_GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* dest);
HRESULT Call_IDirect3DDevice9_LightEnable(DWORD index, BOOL enable);
HRESULT Call_IDirect3DDevice9_SetLight(DWORD index, const D3DLIGHT9* light);
HRESULT Call_IDirect3DDevice9_SetMaterial(const D3DMATERIAL9* material);
HRESULT Call_IDirect3DDevice9_SetDepthStencilSurface(IDirect3DSurface9* surface);
// The dialog-box mode of the device (one of the dispatch layer's twins): 0, -1 without a
// device or when the device refuses.
int Call_IDirect3DDevice9_SetDialogBoxMode(int on);
HRESULT Call_IDirect3DDevice9_SetFVF(DWORD fvf);
HRESULT Call_IDirect3DDevice9_SetIndices(IDirect3DIndexBuffer9* buffer);
HRESULT Call_IDirect3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
HRESULT Call_IDirect3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9* surface);
HRESULT Call_IDirect3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
HRESULT Call_IDirect3DDevice9_SetScissorRect(const RECT* rect);
HRESULT Call_IDirect3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride);
HRESULT Call_IDirect3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture);
HRESULT Call_IDirect3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
HRESULT Call_IDirect3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
HRESULT Call_IDirect3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
HRESULT Call_IDirect3DDevice9_SetViewport(const D3DVIEWPORT9* viewport);
HRESULT Call_IDirect3DDevice9_SetPixelShader(IDirect3DPixelShader9* shader);
HRESULT Call_IDirect3DDevice9_SetVertexShader(IDirect3DVertexShader9* shader);
HRESULT Call_IDirect3DDevice9_SetPixelShaderConstantF(UINT first, const float* values, UINT count);
HRESULT Call_IDirect3DDevice9_SetPixelShaderConstantI(UINT first, const int* values, UINT count);
HRESULT Call_IDirect3DDevice9_SetPixelShaderConstantB(UINT first, const BOOL* values, UINT count);
HRESULT Call_IDirect3DDevice9_SetVertexShaderConstantF(UINT first, const float* values, UINT count);
HRESULT Call_IDirect3DDevice9_SetVertexShaderConstantI(UINT first, const int* values, UINT count);
HRESULT Call_IDirect3DDevice9_SetVertexShaderConstantB(UINT first, const BOOL* values, UINT count);
HRESULT Call_IDirect3DDevice9_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                                          const RECT* destRect, D3DTEXTUREFILTERTYPE filter);
HRESULT Call_IDirect3DDevice9_UpdateSurface_AnyThread(IDirect3DSurface9* source, const RECT* sourceRect,
                                                      IDirect3DSurface9* dest, const POINT* destPoint, int thread);
int32_t Call_IDirect3DDevice9_UpdateSurface_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest);
HRESULT Call_IDirect3DDevice9_UpdateTexture_AnyThread(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest,
                                                      int thread);
int32_t Call_IDirect3DDevice9_UpdateTexture_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DDevice9_TestCooperativeLevel();

// ---------------------------------------------------------------------------------------
// Other objects (the object first).

void Call_IUnknown_Release_AnyThread(IUnknown* object, int thread);
int32_t Call_IUnknown_Release_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DCubeTexture9_GetCubeMapSurface_AnyThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                                               UINT level, IDirect3DSurface9** out, int thread);
int32_t Call_IDirect3DCubeTexture9_GetCubeMapSurface_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DCubeTexture9_LockRect_AnyThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                                      UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                                      DWORD flags, int thread);
int32_t Call_IDirect3DCubeTexture9_LockRect_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DCubeTexture9_UnlockRect_AnyThread(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face,
                                                        UINT level, int thread);
int32_t Call_IDirect3DCubeTexture9_UnlockRect_Replay(MainThreadRequest* request);
// Serves vertex buffers too (same slot, same parameters).
HRESULT Call_IDirect3DIndexBuffer9_Lock(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                                        DWORD flags);
HRESULT Call_IDirect3DIndexBuffer9_Lock_AnyThread(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                                                  DWORD flags, int thread);
int32_t Call_IDirect3DIndexBuffer9_Lock_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DIndexBuffer9_Unlock_AnyThread(IDirect3DIndexBuffer9* buffer, int thread);
int32_t Call_IDirect3DIndexBuffer9_Unlock_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DSurface9_LockRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect,
                                        DWORD flags);
HRESULT Call_IDirect3DSurface9_LockRect_AnyThread(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked,
                                                  const RECT* rect, DWORD flags, int thread);
int32_t Call_IDirect3DSurface9_LockRect_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DSurface9_UnlockRect(IDirect3DSurface9* surface);
void Call_IDirect3DSurface9_UnlockRect_AnyThread(IDirect3DSurface9* surface, int thread);
int32_t Call_IDirect3DSurface9_UnlockRect_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DTexture9_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** out);
HRESULT Call_IDirect3DTexture9_GetSurfaceLevel_AnyThread(IDirect3DTexture9* texture, UINT level,
                                                         IDirect3DSurface9** out, int thread);
int32_t Call_IDirect3DTexture9_GetSurfaceLevel_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DTexture9_LockRect_AnyThread(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked,
                                                  const RECT* rect, DWORD flags, int thread);
int32_t Call_IDirect3DTexture9_LockRect_Replay(MainThreadRequest* request);
HRESULT Call_IDirect3DTexture9_UnlockRect_AnyThread(IDirect3DTexture9* texture, UINT level, int thread);
int32_t Call_IDirect3DTexture9_UnlockRect_Replay(MainThreadRequest* request);

HRESULT Call_IDirect3DVolumeTexture9_LockBox(IDirect3DVolumeTexture9* texture, UINT level, D3DLOCKED_BOX* locked,
                                             const D3DBOX* box, DWORD flags);
HRESULT Call_IDirect3DVolumeTexture9_UnlockBox(IDirect3DVolumeTexture9* texture, UINT level);

// Presents through swap chain 0 (the back end's present, with its rectangles and borders).
int Call_IDirect3DDevice9_Present();
