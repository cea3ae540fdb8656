// ZkGraphicsD3D9Types: the Direct3D 9 values and records that the back end's pure half
// (state cache, vertex batch, constant table, draw preparation, blend state, shapes, pools)
// works with, and the table of device calls through which that half reaches the device, so
// that it builds without the platform headers and runs natively under the sanitizers.
// The interfaces are only named here (opaque pointers); the records are laid out exactly as
// the platform's, and the Windows half (Windows/ZkGraphicsD3D9Call.cpp) checks their sizes
// and offsets against d3d9.h before it hands one to the device.
// Pure: no Windows header.
#pragma once

#include <cstdint>

#include "ZkGraphics.h"

// Opaque interfaces, completed by d3d9.h in the Windows half. Textures travel as their base
// interface: the pure half never needs to know which kind of texture it binds.
struct IDirect3DBaseTexture9;
struct IDirect3DSurface9;
struct IDirect3DVertexShader9;
struct IDirect3DPixelShader9;
struct IDirect3DVertexDeclaration9;
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

// ---------------------------------------------------------------------------------------
// Enumeration values, as the platform numbers them.

// Render states.
constexpr int32_t ZK_D3DRS_ZENABLE = 7;
constexpr int32_t ZK_D3DRS_FILLMODE = 8;
constexpr int32_t ZK_D3DRS_SHADEMODE = 9;
constexpr int32_t ZK_D3DRS_ZWRITEENABLE = 14;
constexpr int32_t ZK_D3DRS_ALPHATESTENABLE = 15;
constexpr int32_t ZK_D3DRS_SRCBLEND = 19;
constexpr int32_t ZK_D3DRS_DESTBLEND = 20;
constexpr int32_t ZK_D3DRS_CULLMODE = 22;
constexpr int32_t ZK_D3DRS_ZFUNC = 23;
constexpr int32_t ZK_D3DRS_ALPHAREF = 24;
constexpr int32_t ZK_D3DRS_ALPHAFUNC = 25;
constexpr int32_t ZK_D3DRS_DITHERENABLE = 26;
constexpr int32_t ZK_D3DRS_ALPHABLENDENABLE = 27;
constexpr int32_t ZK_D3DRS_FOGENABLE = 28;
constexpr int32_t ZK_D3DRS_SPECULARENABLE = 29;
constexpr int32_t ZK_D3DRS_FOGCOLOR = 34;
constexpr int32_t ZK_D3DRS_FOGSTART = 36;
constexpr int32_t ZK_D3DRS_FOGEND = 37;
constexpr int32_t ZK_D3DRS_FOGDENSITY = 38;
constexpr int32_t ZK_D3DRS_TEXTUREFACTOR = 60;
constexpr int32_t ZK_D3DRS_LIGHTING = 137;
constexpr int32_t ZK_D3DRS_AMBIENT = 139;
constexpr int32_t ZK_D3DRS_FOGVERTEXMODE = 140;
constexpr int32_t ZK_D3DRS_NORMALIZENORMALS = 143;
constexpr int32_t ZK_D3DRS_DIFFUSEMATERIALSOURCE = 145;
constexpr int32_t ZK_D3DRS_SPECULARMATERIALSOURCE = 146;
constexpr int32_t ZK_D3DRS_AMBIENTMATERIALSOURCE = 147;
constexpr int32_t ZK_D3DRS_BLENDOP = 171;
constexpr int32_t ZK_D3DRS_DEPTHBIAS = 195;
constexpr int32_t ZK_D3DRS_SEPARATEALPHABLENDENABLE = 206;
constexpr int32_t ZK_D3DRS_SRCBLENDALPHA = 207;
constexpr int32_t ZK_D3DRS_DESTBLENDALPHA = 208;
constexpr int32_t ZK_D3DRS_BLENDOPALPHA = 209;

// Sampler states.
constexpr int32_t ZK_D3DSAMP_ADDRESSU = 1;
constexpr int32_t ZK_D3DSAMP_ADDRESSV = 2;
constexpr int32_t ZK_D3DSAMP_ADDRESSW = 3;
constexpr int32_t ZK_D3DSAMP_MAGFILTER = 5;
constexpr int32_t ZK_D3DSAMP_MINFILTER = 6;
constexpr int32_t ZK_D3DSAMP_MIPFILTER = 7;
constexpr int32_t ZK_D3DSAMP_MAXANISOTROPY = 10;
constexpr int32_t ZK_D3DVERTEXTEXTURESAMPLER0 = 257;

constexpr int32_t ZK_D3DTEXF_NONE = 0;
constexpr int32_t ZK_D3DTEXF_POINT = 1;
constexpr int32_t ZK_D3DTEXF_LINEAR = 2;
constexpr int32_t ZK_D3DTEXF_ANISOTROPIC = 3;
constexpr int32_t ZK_D3DTADDRESS_WRAP = 1;
constexpr int32_t ZK_D3DTADDRESS_CLAMP = 3;

// Texture-stage states, operations and arguments.
constexpr int32_t ZK_D3DTSS_COLOROP = 1;
constexpr int32_t ZK_D3DTSS_COLORARG1 = 2;
constexpr int32_t ZK_D3DTSS_COLORARG2 = 3;
constexpr int32_t ZK_D3DTSS_ALPHAOP = 4;
constexpr int32_t ZK_D3DTSS_ALPHAARG1 = 5;
constexpr int32_t ZK_D3DTSS_ALPHAARG2 = 6;
constexpr int32_t ZK_D3DTSS_TEXCOORDINDEX = 11;
constexpr int32_t ZK_D3DTSS_TEXTURETRANSFORMFLAGS = 24;
constexpr int32_t ZK_D3DTSS_RESULTARG = 28;

constexpr int32_t ZK_D3DTOP_DISABLE = 1;
constexpr int32_t ZK_D3DTOP_SELECTARG1 = 2;
constexpr int32_t ZK_D3DTOP_SELECTARG2 = 3;
constexpr int32_t ZK_D3DTOP_MODULATE = 4;
constexpr int32_t ZK_D3DTOP_MODULATE2X = 5;
constexpr int32_t ZK_D3DTOP_MODULATE4X = 6;
constexpr int32_t ZK_D3DTOP_ADD = 7;
constexpr int32_t ZK_D3DTOP_SUBTRACT = 10;
constexpr int32_t ZK_D3DTOP_BLENDDIFFUSEALPHA = 12;
constexpr int32_t ZK_D3DTOP_BLENDFACTORALPHA = 14;
constexpr int32_t ZK_D3DTOP_BLENDCURRENTALPHA = 16;

constexpr int32_t ZK_D3DTA_DIFFUSE = 0;
constexpr int32_t ZK_D3DTA_CURRENT = 1;
constexpr int32_t ZK_D3DTA_TEXTURE = 2;
constexpr int32_t ZK_D3DTA_TFACTOR = 3;
constexpr int32_t ZK_D3DTA_SPECULAR = 4;
constexpr int32_t ZK_D3DTA_TEMP = 5;
constexpr int32_t ZK_D3DTA_COMPLEMENT = 0x10;
constexpr int32_t ZK_D3DTA_ALPHAREPLICATE = 0x20;

constexpr int32_t ZK_D3DTTFF_COUNT3 = 3;

// Blending and comparisons.
constexpr int32_t ZK_D3DBLEND_ZERO = 1;
constexpr int32_t ZK_D3DBLEND_ONE = 2;
constexpr int32_t ZK_D3DBLEND_SRCCOLOR = 3;
constexpr int32_t ZK_D3DBLEND_INVSRCCOLOR = 4;
constexpr int32_t ZK_D3DBLEND_SRCALPHA = 5;
constexpr int32_t ZK_D3DBLEND_INVSRCALPHA = 6;
constexpr int32_t ZK_D3DBLEND_DESTALPHA = 7;
constexpr int32_t ZK_D3DBLEND_INVDESTALPHA = 8;
constexpr int32_t ZK_D3DBLEND_DESTCOLOR = 9;
constexpr int32_t ZK_D3DBLEND_INVDESTCOLOR = 10;
constexpr int32_t ZK_D3DBLENDOP_ADD = 1;
constexpr int32_t ZK_D3DBLENDOP_SUBTRACT = 2;
constexpr int32_t ZK_D3DBLENDOP_REVSUBTRACT = 3;
constexpr int32_t ZK_D3DCMP_GREATER = 5;
constexpr int32_t ZK_D3DCMP_GREATEREQUAL = 7;

constexpr int32_t ZK_D3DCULL_NONE = 1;
constexpr int32_t ZK_D3DCULL_CW = 2;
constexpr int32_t ZK_D3DCULL_CCW = 3;
constexpr int32_t ZK_D3DSHADE_FLAT = 1;
constexpr int32_t ZK_D3DSHADE_GOURAUD = 2;
constexpr int32_t ZK_D3DFILL_SOLID = 3;

// Primitive types.
constexpr int32_t ZK_D3DPT_POINTLIST = 1;
constexpr int32_t ZK_D3DPT_LINELIST = 2;
constexpr int32_t ZK_D3DPT_LINESTRIP = 3;
constexpr int32_t ZK_D3DPT_TRIANGLELIST = 4;
constexpr int32_t ZK_D3DPT_TRIANGLESTRIP = 5;
constexpr int32_t ZK_D3DPT_TRIANGLEFAN = 6;

// Transform slots.
constexpr int32_t ZK_D3DTS_VIEW = 2;
constexpr int32_t ZK_D3DTS_PROJECTION = 3;
constexpr int32_t ZK_D3DTS_TEXTURE0 = 16;
constexpr int32_t ZK_D3DTS_WORLD = 256;

// Formats the back end names.
constexpr int32_t ZK_D3DFMT_UNKNOWN = 0;
constexpr int32_t ZK_D3DFMT_R8G8B8 = 20;
constexpr int32_t ZK_D3DFMT_A8R8G8B8 = 21;
constexpr int32_t ZK_D3DFMT_X8R8G8B8 = 22;
constexpr int32_t ZK_D3DFMT_R5G6B5 = 23;
constexpr int32_t ZK_D3DFMT_X1R5G5B5 = 24;
constexpr int32_t ZK_D3DFMT_A1R5G5B5 = 25;
constexpr int32_t ZK_D3DFMT_A4R4G4B4 = 26;
constexpr int32_t ZK_D3DFMT_R3G3B2 = 27;
constexpr int32_t ZK_D3DFMT_A8R3G3B2 = 29;
constexpr int32_t ZK_D3DFMT_X4R4G4B4 = 30;
constexpr int32_t ZK_D3DFMT_A2B10G10R10 = 31;
constexpr int32_t ZK_D3DFMT_A8B8G8R8 = 32;
constexpr int32_t ZK_D3DFMT_X8B8G8R8 = 33;
constexpr int32_t ZK_D3DFMT_G16R16 = 34;
constexpr int32_t ZK_D3DFMT_A2R10G10B10 = 35;
constexpr int32_t ZK_D3DFMT_A16B16G16R16 = 36;
constexpr int32_t ZK_D3DFMT_L8 = 50;
constexpr int32_t ZK_D3DFMT_A8L8 = 51;
constexpr int32_t ZK_D3DFMT_V8U8 = 60;
constexpr int32_t ZK_D3DFMT_D32 = 71;
constexpr int32_t ZK_D3DFMT_D24X8 = 77;
constexpr int32_t ZK_D3DFMT_D16 = 80;
constexpr int32_t ZK_D3DFMT_L16 = 81;
constexpr int32_t ZK_D3DFMT_R16F = 111;
constexpr int32_t ZK_D3DFMT_G16R16F = 112;
constexpr int32_t ZK_D3DFMT_A16B16G16R16F = 113;
constexpr int32_t ZK_D3DFMT_R32F = 114;
constexpr int32_t ZK_D3DFMT_G32R32F = 115;
constexpr int32_t ZK_D3DFMT_A32B32G32R32F = 116;
constexpr int32_t ZkD3D9FourCC(char a, char b, char c, char d) {
  return int32_t(uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
                 uint32_t(uint8_t(d)) << 24);
}
constexpr int32_t ZK_D3DFMT_DXT1 = ZkD3D9FourCC('D', 'X', 'T', '1');

// Vertex declaration element types and usages.
constexpr uint8_t ZK_D3DDECLTYPE_FLOAT2 = 1;
constexpr uint8_t ZK_D3DDECLTYPE_FLOAT3 = 2;
constexpr uint8_t ZK_D3DDECLTYPE_FLOAT4 = 3;
constexpr uint8_t ZK_D3DDECLTYPE_D3DCOLOR = 4;
constexpr uint8_t ZK_D3DDECLTYPE_UBYTE4 = 5;
constexpr uint8_t ZK_D3DDECLTYPE_UNUSED = 17;
constexpr uint8_t ZK_D3DDECLUSAGE_POSITION = 0;
constexpr uint8_t ZK_D3DDECLUSAGE_BLENDWEIGHT = 1;
constexpr uint8_t ZK_D3DDECLUSAGE_BLENDINDICES = 2;
constexpr uint8_t ZK_D3DDECLUSAGE_NORMAL = 3;
constexpr uint8_t ZK_D3DDECLUSAGE_TEXCOORD = 5;
constexpr uint8_t ZK_D3DDECLUSAGE_TANGENT = 6;
constexpr uint8_t ZK_D3DDECLUSAGE_BINORMAL = 7;
constexpr uint8_t ZK_D3DDECLUSAGE_COLOR = 10;

// ---------------------------------------------------------------------------------------
// Records laid out as the platform's.

struct ZkD3D9Viewport {  // D3DVIEWPORT9
  uint32_t X, Y, Width, Height;
  float MinZ, MaxZ;
};

struct ZkD3D9Rect {  // RECT
  int32_t left, top, right, bottom;
};

struct ZkD3D9VertexElement {  // D3DVERTEXELEMENT9
  uint16_t Stream;
  uint16_t Offset;
  uint8_t Type;
  uint8_t Method;
  uint8_t Usage;
  uint8_t UsageIndex;
};

// D3DMATERIAL9 and D3DLIGHT9 are the graphics core's MaterialParams and LightParams, which
// share their layout.
typedef MaterialParams ZkD3D9Material;
typedef LightParams ZkD3D9Light;

// ---------------------------------------------------------------------------------------
// The device as the pure half sees it. The Windows half fills the table with its call
// wrappers (D3D9_InstallDeviceCalls); tests fill it with recording fakes. Results are the
// device's HRESULTs (0 for success).

struct D3D9DeviceCalls {
  // 1 while the Direct3D object or the device exists.
  int32_t (*HasObject)();
  int32_t (*HasDevice)();
  int32_t (*IsEndRequested)();

  int32_t (*SetRenderState)(int32_t state, uint32_t value);
  int32_t (*SetSamplerState)(uint32_t sampler, int32_t type, uint32_t value);
  int32_t (*SetTextureStageState)(uint32_t stage, int32_t type, uint32_t value);
  int32_t (*SetTexture)(uint32_t stage, IDirect3DBaseTexture9* texture);
  int32_t (*SetTransform)(int32_t type, const Mat4F* matrix);
  int32_t (*SetViewport)(const ZkD3D9Viewport* viewport);
  int32_t (*SetScissorRect)(const ZkD3D9Rect* rect);
  int32_t (*SetRenderTarget)(uint32_t index, IDirect3DSurface9* surface);
  // The width and height of a surface (GetDesc).
  void (*GetSurfaceSize)(IDirect3DSurface9* surface, uint32_t* width, uint32_t* height);
  int32_t (*SetMaterial)(const ZkD3D9Material* material);
  int32_t (*GetMaterial)(ZkD3D9Material* material);
  int32_t (*LightEnable)(uint32_t index, int32_t enable);
  int32_t (*SetLight)(uint32_t index, const ZkD3D9Light* light);
  int32_t (*SetIndices)(IDirect3DIndexBuffer9* buffer);
  int32_t (*SetStreamSource)(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset, uint32_t stride);
  int32_t (*SetFVF)(uint32_t fvf);
  int32_t (*SetVertexDeclaration)(IDirect3DVertexDeclaration9* declaration);
  int32_t (*SetVertexShader)(IDirect3DVertexShader9* shader);
  int32_t (*SetPixelShader)(IDirect3DPixelShader9* shader);
  // file: 0 vertex float, 1 vertex int, 2 vertex bool, 3 pixel float, 4 pixel int, 5 pixel bool.
  int32_t (*SetShaderConstants)(int32_t file, uint32_t first, const void* values, uint32_t count);
  int32_t (*BeginScene)();
  int32_t (*EndScene)();
  int32_t (*DrawPrimitiveUP)(int32_t type, uint32_t primitiveCount, const void* vertices, uint32_t stride);
  // 16-bit indices.
  int32_t (*DrawIndexedPrimitiveUP)(int32_t type, uint32_t minIndex, uint32_t vertexCount, uint32_t primitiveCount,
                                    const uint16_t* indices, const void* vertices, uint32_t stride);
  int32_t (*CreateVertexShader)(const void* code, IDirect3DVertexShader9** out);
  int32_t (*CreatePixelShader)(const void* code, IDirect3DPixelShader9** out);

  // Pool objects (system-memory surfaces and textures; released with ReleaseObject).
  int32_t (*CreateSysMemSurface)(uint32_t width, uint32_t height, int32_t format, IDirect3DSurface9** out);
  int32_t (*CreateSysMemTexture)(int32_t cube, uint32_t width, uint32_t height, uint32_t levels, int32_t format,
                                 IDirect3DBaseTexture9** out);
  void (*ReleaseObject)(void* object);
};

extern D3D9DeviceCalls g_D3D9Calls;

// True while a device exists; false also before the Windows half has filled g_D3D9Calls.
inline bool D3D9_HasDevice() { return g_D3D9Calls.HasDevice != nullptr && g_D3D9Calls.HasDevice() != 0; }
inline bool D3D9_HasObject() { return g_D3D9Calls.HasObject != nullptr && g_D3D9Calls.HasObject() != 0; }
