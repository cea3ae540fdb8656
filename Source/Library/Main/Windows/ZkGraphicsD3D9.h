// ZkGraphicsD3D9: the Windows half of the Direct3D 9 back end, as its files call one another:
// the device (ZkGraphicsD3D9Device.cpp), the platform functions of the dispatch layer, the
// present and the draw-screen access (ZkGraphicsD3D9PF.cpp). The call wrappers are in
// ZkGraphicsD3D9Call.h, the pure half in ZkGraphicsD3D9State.h.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include "ZkGraphicsD3D9State.h"
#include "ZkMainThreadCall.h"

// Start and end.
int G_D3D_InitDevice();
int G_D3D_CreateDeviceWithFallback();
int G_D3D_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                           D3DFORMAT depthFormat);
int G_D3D_CreateDepthBuffer();
int G_D3D_MakeSubBackBuffer();
int G_D3D_ReleaseDeviceResources();

// Shader code and base shaders; vertex declarations.
int G_D3D_UnpackShaderCode();
int G_D3D_FreeShaderCode();
int G_D3D_InitShaders();
// The filter shader code unpacked with the base shaders: the filter archive (ps_2_0 pixel
// shaders by file name), or null; the precompiled channel-mix shader `index` (0-511): 0
// with its code and size, -1 when it is empty or the code is not unpacked.
struct ZKAArchive* G_D3D_FilterShaderArchive();
int G_D3D_FilterMixCode(int index, const void** code, int* size);
int G_D3D_ReleaseShaders();
int G_D3D_CreateVertexDeclarations();
int G_D3D_ReleaseVertexDeclarations();

// The max-brightness volume texture (128 x 128 x 128: an RGB colour to the colour of the
// same hue at full brightness); 0 or -1.
int G_D3D_CreateMaxBrightnessVolume();

// Texture transfers (ZkGraphicsD3D9Texture.cpp). `viaPool`: the texture cannot be locked, so
// the pixels go through pooled system-memory surfaces and UpdateSurface. `worker`: the call
// runs on a loading thread and hands its device calls to the main thread. 0 or -1.
int G_D3D_UploadImageWithMipmaps(GraphImageBody* body, const RECT* srcRect, const RECT* destRect, int viaPool,
                                 IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight,
                                 const BaseImage* image, const BaseImage* alphaImage, const ColorFormat* target,
                                 int redToAlpha, int transToAlpha, int worker);
int G_D3D_UploadImageNoMip(GraphImageBody* body, const RECT* srcRect, const RECT* destRect, int viaPool,
                           IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight, int usedWidth,
                           int usedHeight, const BaseImage* image, const BaseImage* alphaImage,
                           const ColorFormat* target, int redToAlpha, int transToAlpha, int worker);
// A pooled system-memory texture matching a body's tile (its levels, format, cube flag).
int G_D3D_GetSysMemTextureForGraph(const GraphImageBody* body, const GraphBodyTile* tile, int worker);
// Brings a multisampled tile's drawing into the face's texture surface; 0.
int G_D3D_ResolveDrawTexture(D3D9TileTextureSet* set, int face);

// Shadow maps: the render-target texture, its surface and the depth surface that are missing;
// 0 or -1 (logged).
int G_D3D_CreateShadowMapTextures(ShadowMapRecord* map, int worker);

// The rebuild (ZkGraphicsD3D9Rebuild.cpp): the device objects of every handle and pooled
// object released (before the device goes) and made again (after it is back); 0.
int G_D3D_ReleaseGraphObjects();
int G_D3D_RecreateDeviceObjects();

// Flush on the main thread (the hand-over target of a worker's flush).
int32_t G_D3D_FlushVertexBatchOnMainThread(MainThreadRequest* request);

// The system-memory pools with the worker flag (non-zero: handed to the main thread).
int G_D3D_GetSysMemSurface(int width, int height, int format, int worker);
int G_D3D_ReturnSysMemSurface(int index, int worker);
int G_D3D_GetSysMemTexture(int cube, int width, int height, int levels, int format, int worker);
int G_D3D_ReturnSysMemTexture(int index, int worker);

// Projection from the draw area (first and second request flags; nothing when both are 0).
void G_D3D_UpdateProjectionTransform(int first, int unused, int second);
// The sub back buffer's rectangle `source` into the back buffer (scaled to the fit
// rectangle); 0, or -1 when the transfer fails.
int D3D9_CopySubBackBufferToBackBuffer(const RECT* source);
