// ZkGraphicsD3D9State: the Direct3D 9 back end's device-side records and the code that
// keeps them: the mirror of the device state (`D3D9DeviceStateCache`) with one cached setter
// per state, the draw settings and the draw preparation, the blend and texture-stage state,
// the vertex batch (`D3D9VertexBatch`) with its lazy scenes, the shader constant table
// (`D3D9ShaderConstantTable`), the device's base states, the shapes and the system-memory
// pools. `D3D9DeviceInfo` holds what the device survey found and the back end's own device
// objects.
// Pure: the device is reached only through g_D3D9Calls (ZkGraphicsD3D9Types.h), which the
// Windows half fills with its call wrappers and tests fill with recording fakes.
// Every cached setter follows one rule: without a device it changes nothing; with the force
// flag clear an unchanged value returns at once; a changed value first flushes the batch and
// the held-back model draw (unless the setter is one that every draw calls), then it is
// sent, stored, and the state-changed flag is raised.
// NOTE: the dispatch layer's twins among these functions (base states, batch flush, shapes,
// view and world matrix, lights, lighting switch) are defined by the Windows half over the
// D3D9Cache_, D3D9Batch_ and D3D9Draw_ functions here, so that this file defines no twin of
// ZkGraphicsHw.h; inside the back end the flush is D3D9Batch_Flush, which is what the
// dispatcher reaches while Direct3D 9 is selected.
#pragma once

#include <cstdint>

#include "ZkGraphics.h"
#include "ZkGraphicsD3D9GraphPure.h"
#include "ZkGraphicsD3D9Pure.h"
#include "ZkGraphicsD3D9Types.h"

// ---------------------------------------------------------------------------------------
// Device information

constexpr int32_t D3D9_UNTEXTURED_SHADERS = 14;
constexpr int32_t D3D9_BLEND_SHADERS = 224;

struct D3D9DeviceInfo {
  // Capabilities (the full record stays with the Windows half).
  uint32_t maxTextureBlendStages;
  int32_t stageTempRegister;  // D3DPMISCCAPS_TSSARGTEMP
  int32_t subtractBlend;      // D3DPMISCCAPS_BLENDOP
  int32_t maxAnisotropy;
  uint32_t vertexShaderVersion;
  uint32_t pixelShaderVersion;
  uint32_t stretchRectFilterCaps;
  // vertex 2.0, pixel 2.0, vertex 3.0, pixel 3.0
  int32_t shaderFlags[4];
  IDirect3DSurface9* backBuffer;
  int32_t backBufferFormat;
  int32_t backBufferLock;  // reading the back buffer by a lock was measured faster
  int32_t hardwareVertexProcessing;
  uint32_t adapterVertexShaderVersion;
  int32_t softwareVertexProcessingOnly;  // setting; nothing in the program sets it
  int32_t textureFormats[D3D9_TEXTURE_FORMATS];  // `D3D9TextureFormatTable`
  int32_t depthFormats[3];                       // `D3D9DepthFormatTable`: 16, 24, 32 bits

  // Shaders (base shader pack) and the back end's shader-disable setting.
  int32_t shaderDisabled;
  IDirect3DVertexShader9* base2DVertexShader;
  IDirect3DPixelShader9* untexturedPS[D3D9_UNTEXTURED_SHADERS];  // type x 2 + ach
  IDirect3DPixelShader9* blendPS[D3D9_BLEND_SHADERS];            // b x 56 + t x 8 + c x 4 + g x 2 + a
  IDirect3DPixelShader9* maskPS;
  IDirect3DPixelShader9* maskGraphPS[4];
  IDirect3DPixelShader9* maskGraphReversePS[4];

  // Vertex declarations: the base kinds 0-9, then the two user layouts; the model slots.
  IDirect3DVertexDeclaration9* baseDeclarations[D3D9_BASE_DECLARATIONS];
  IDirect3DVertexDeclaration9* modelDeclarations[D3D9_MODEL_DECLARATIONS];

  // The depth buffer and the max-brightness volume.
  IDirect3DSurface9* depthStencil;
  uint32_t depthWidth, depthHeight;
  int32_t depthBits;
  void* maxBrightnessVolume;  // IDirect3DVolumeTexture9

  // The sub back buffer (full screen) and the circle span offsets.
  IDirect3DSurface9* subBackBuffer;
  IDirect3DBaseTexture9* subBackBufferTexture;  // IDirect3DTexture9, or null for a plain render target
  int32_t subBackBufferWidth, subBackBufferHeight, subBackBufferFormat;
  float spanStartOffset, spanEndOffset;
};
extern D3D9DeviceInfo g_D3D9DeviceInfo;

// Shaders can draw: the core's shaders-in-use flag and not switched off by the back end.
bool D3D9_ShadersUsable();

// ---------------------------------------------------------------------------------------
// The state cache

constexpr int32_t D3D9_LIGHTS = 256;
constexpr int32_t D3D9_SAMPLERS = 16;
constexpr int32_t D3D9_RENDER_TARGETS = 8;

struct D3D9DeviceStateCache {
  // Draw settings.
  uint32_t drawFlags;  // the word of the last draw preparation
  int32_t stateChanged;
  int32_t texAlphaBlend;
  int32_t texAlphaTest;
  int32_t alphaTestMode;  // -1: follows from the blend mode and the texture alpha
  int32_t alphaTestRef;
  int32_t blendMode;
  int32_t blendStateDirty;
  int32_t textureDirty;
  int32_t keepDestAlpha;
  int32_t ignoreTextureColor;
  int32_t useVertexColor;
  int32_t useVertexAlpha;
  int32_t blendGraphType;  // 0 cross-fade, 1 wipe, 2 alpha multiply
  int32_t crossFadeRatio;
  int32_t wipeBorder, wipeRange;
  float blendTextureWidth, blendTextureHeight;
  float blendTextureInvWidth, blendTextureInvHeight;
  IDirect3DBaseTexture9* drawTexture;
  IDirect3DBaseTexture9* blendTexture;
  int32_t force;

  // Blend state (render states 15, 24, 25, 27, 206, 60, 19, 20, 171, 207, 208, 209).
  int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlphaEnable;
  uint32_t textureFactor;
  int32_t srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  int32_t activeStageCount;
  D3D9StageEntry stages[D3D9_STAGES];

  // Render states.
  int32_t cullMode;  // the library's 0, 1 or 2
  int32_t depthBias;
  int32_t drawMode;  // 0 nearest, 1 bilinear, 2 anisotropic, 3 set per sampler
  float textureFactorF[4];  // blue, green, red, alpha over 255
  int32_t fillMode;
  int32_t fogEnable, fogVertexMode;
  uint32_t fogColor;
  float fogStart, fogEnd, fogDensity;
  float ambient[4];  // red, green, blue, alpha over 255

  // Lights and material.
  int32_t highestLight;
  int32_t lightEnable[D3D9_LIGHTS];
  ZkD3D9Light lights[D3D9_LIGHTS];
  int32_t lighting;
  ZkD3D9Material material;
  int32_t materialOptions[4];
  int32_t vertexDiffuseUse, vertexSpecularUse;

  // Samplers.
  int32_t maxAnisotropyAll;  // -1 after a per-sampler change
  int32_t maxAnisotropy[D3D9_SAMPLERS];
  int32_t magFilter[D3D9_SAMPLERS], minFilter[D3D9_SAMPLERS], mipFilter[D3D9_SAMPLERS];
  ZkD3D9Rect scissor;

  // Pipeline.
  uint32_t fvf;  // 0 while a vertex declaration is bound
  IDirect3DIndexBuffer9* indexBuffer;
  int32_t vertexShaderKind, pixelShaderKind;  // 1: one of the library's own shaders
  IDirect3DPixelShader9* pixelShader;
  IDirect3DVertexDeclaration9* vertexDeclaration;
  IDirect3DVertexShader9* vertexShader;
  IDirect3DVertexBuffer9* vertexBuffer;
  int32_t stride;
  int32_t shadeMode;
  IDirect3DSurface9* renderTargets[D3D9_RENDER_TARGETS];
  int32_t addressU[D3D9_SAMPLERS], addressV[D3D9_SAMPLERS], addressW[D3D9_SAMPLERS];
  int32_t textureTransformFlag[D3D9_SAMPLERS];
  Mat4F textureTransform[D3D9_SAMPLERS];
  int32_t specularEnable;
  ZkD3D9Viewport viewport;
  int32_t zEnable, zFunc, zWrite;

  // The packed draw colour: bytes blue, green, red (the draw bright) and alpha.
  uint32_t drawColor;
};
extern D3D9DeviceStateCache g_D3D9StateCache;

// Sends the flush of the vertex batch and the held-back model draw (the first step of every
// change of device state).
void D3D9_FlushBeforeChange();

int G_D3D_ApplyCullMode(int mode);
int G_D3D_ApplyDepthBias(int bias);
int G_D3D_ApplyFillMode(int mode);
int G_D3D_ApplyShadeMode(int mode);
int G_D3D_ApplySpecularEnable(int on);
int G_D3D_ApplyZEnable(int on);
int G_D3D_ApplyZFunc(int func);
int G_D3D_ApplyZWrite(int on);
int D3D9Cache_ApplyLighting(int on);
int G_D3D_ApplyVertexDiffuseUse(int on);
int G_D3D_ApplyVertexSpecularUse(int on);
int G_D3D_ApplyFogEnable(int on);
int G_D3D_ApplyFogVertexMode(int mode);
int G_D3D_ApplyFogColor(uint32_t argb);
int G_D3D_ApplyFogDensity(float density);
int G_D3D_ApplyFogStartEnd(float start, float end);
int G_D3D_ApplyAmbient(uint32_t argb);
int G_D3D_ApplyDrawMode(int mode);
int G_D3D_ApplySamplerFilter(int sampler, int selector, int filter);
int G_D3D_ApplyMaxAnisotropy(int value, int sampler);
int G_D3D_ApplyTextureAddressU(int mode, int sampler);
int G_D3D_ApplyTextureAddressV(int mode, int sampler);
int G_D3D_ApplyTextureAddressW(int mode, int sampler);
int G_D3D_ApplyTextureAddressUVW(int u, int v, int w, int sampler);
int G_D3D_ApplyTextureTransform(int flag, const Mat4F* matrix, int stage);
int G_D3D_ApplyScissorRect(const ZkD3D9Rect* rect);
int G_D3D_ApplyViewport(const ZkD3D9Viewport* viewport);
int G_D3D_ApplyViewportRect(int left, int top, int right, int bottom);
int G_D3D_ApplyRenderTarget(IDirect3DSurface9* surface, int index);
int G_D3D_ApplyMaterial(const ZkD3D9Material* material);
int D3D9Cache_ApplyLightEnable(int index, int flag);
int D3D9Cache_ApplyLightParam(int index, const ZkD3D9Light* light);
void G_D3D_UpdateLightMaterialConstants();
int D3D9Cache_ApplyViewMatrix(const Mat4F* matrix);
int D3D9Cache_ApplyWorldMatrix(const Mat4F* matrix);
int G_D3D_ApplyIndexBuffer(IDirect3DIndexBuffer9* buffer);
int G_D3D_ApplyVertexBuffer(IDirect3DVertexBuffer9* buffer, int stride);
int G_D3D_ApplyFVF(uint32_t fvf);
int G_D3D_ApplyVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
// tangent 0-1, skinning 0-2, texture coordinates 0-8: a model declaration.
int G_D3D_ApplyVertexDeclByType(int tangent, int skinning, int coords);
int G_D3D_ApplyVertexShader(IDirect3DVertexShader9* shader, int kind);
int G_D3D_ApplyPixelShader(IDirect3DPixelShader9* shader, int kind);
int G_D3D_ApplyUserVertexShader(int handle);
int G_D3D_ApplyUserPixelShader(int handle);
int G_D3D_ClearVertexShader(int keepLibraryShader);
int G_D3D_ClearPixelShader(int keepLibraryShader);
void G_D3D_RestoreTexCoordIndices();
int G_D3D_ApplyFixedBaseStates();
void G_D3D_ReapplyAllStates();

// ---------------------------------------------------------------------------------------
// Model shaders

// A family of model shader variants: the compiled code of each slot (supplied by the model
// layer; null where the variant does not exist, or a null array when none is supplied) and
// the variant made from it on first use (an IDirect3DVertexShader9 or IDirect3DPixelShader9).
struct D3D9ModelShaderFamily {
  const void* const* code;
  void** objects;
};
struct D3D9ModelShaderState {
  D3D9ModelShaderIndex index;  // from the lighting, fog and shadow-map state
  D3D9ModelShaderFamily families[D3D9_MODEL_FAMILIES];
};
extern D3D9ModelShaderState g_D3D9ModelShaders;

// Recomputes the four model shader indices (nothing while shaders are not in use).
void G_D3D_UpdateModelShaderIndex();
// Binds the variants of the indices (negative: none of that kind), making them on first use;
// 1 when bound, 0 when shaders are not in use or a needed variant cannot be had.
int G_D3D_PickModelShaderSet(int vertex, int perPixelVertex, int pixel, int perPixelPixel);
// Releases every variant made (the families' code stays).
void D3D9_ReleaseModelShaders();

// ---------------------------------------------------------------------------------------
// Draw settings and preparation

int G_D3D_SetDrawBlendMode(int blendMode, int alphaTest, int alphaBlend);
int G_D3D_SetAlphaTestParam(int mode, int reference);
int G_D3D_SetIgnoreTextureColor(int flag);
int G_D3D_SetUseVertexColor(int flag);
int G_D3D_SetUseVertexAlpha(int flag);
int G_D3D_SetKeepDestAlpha(int flag);
int G_D3D_SetDrawTexture(IDirect3DBaseTexture9* texture);
int G_D3D_SetBlendTexture(IDirect3DBaseTexture9* texture, int width, int height);
int G_D3D_SetBlendGraphParam(int type, const int* params);

void G_D3D_PrepareDraw(uint32_t flags);
int G_D3D_PrepareShaderDraw(uint32_t flags, int layoutIndex, int input2D, int constantSet);
// The whole cached state again, with the stored blend mode (the platform re-apply step).
int D3D9State_ForceReapply();

// Blend, alpha-test and texture-stage state.
int G_D3D_ApplyBlendState(const D3D9UserBlendInfo* info, int texturesOnly, int handles, int want2DShader);
int G_D3D_ApplyUserBlend(const D3D9UserBlendInfo* info, int texturesOnly, int handles, int want2DShader);

// The device texture of a Graph body (its first tile), or null.
IDirect3DBaseTexture9* D3D9_GraphBodyTexture(const GraphImageBody* body);

// ---------------------------------------------------------------------------------------
// Textured draws (ZkGraphicsD3D9DrawGraph.cpp). The dispatch layer's twins are defined by the
// Windows half over the D3D9Draw_ functions.

int D3D9Draw_ImageAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans,
                     int integerPos);
// -1 also for an empty rectangle (x1 = x2 or y1 = y2).
int D3D9Draw_ImageStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                            GraphRecord* graph, GraphRecord* blend, int trans, int integerPos);
// -1 also for a Graph of more than one draw tile.
int D3D9Draw_GraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend);
// Corners top-left, top-right, bottom-left, bottom-right.
int D3D9Draw_ImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                              GraphRecord* graph, GraphRecord* blend, int trans, int extra);
// The form with a blend Graph: integer corners.
int G_D3D_DrawImageFourCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord* graph,
                                  GraphRecord* blend, int trans, int extra);
// One tile onto four points: two triangles (with `twoTriangles` or a near-parallelogram) into
// the batch, else an 8 x 8 grid drawn at once.
void G_D3D_DrawTileQuad(const float x[4], const float y[4], const GraphDrawTile* tile, int twoTriangles);
// A grid of columns x rows VERTEX2D vertices (row by row) as triangle strips; -1 when columns
// or rows are below 2, 0 otherwise (also without a device).
int G_D3D_DrawVertexGrid(const VERTEX2D* vertices, int columns, int rows);
// -1 without a device or for scale 0.
int D3D9Draw_RotatedGraph(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                          GraphRecord* blend, int trans, int turnX, int turnY, int integerPos);
// A caller's vertex list drawn at once, with the texture of the Graph's tile `tile` or none.
int D3D9Draw_RenderPrimitive2DList(const VERTEX2D* vertices, int count, int type, GraphRecord* graph, int trans,
                                   int stateFlag, int unused1, int unused2, int tile);
// The graph filters' form: a Graph's tile or (with `shadowMapFlag`) a ShadowMap handle's
// texture; texture-coordinate mode 1 takes the vertices as quads and writes their texture
// positions from the Graph's first tile, flipped as asked.
int G_D3D_RenderPrimitive2DImage(const VERTEX2D* vertices, int count, int type, GraphRecord* graph, int shadowMap,
                                 int trans, int texCoordMode, int stateFlag, int flipU, int flipV, int tile,
                                 int shadowMapFlag);

// ---------------------------------------------------------------------------------------
// Vertex batch and scenes

struct D3D9VertexBatch {
  uint8_t* slotBuffer[D3D9_BATCH_SLOTS];  // start of each slot's buffer
  uint8_t* writePointer;
  int32_t vertexCount;
  int32_t batchKind;    // 0 2D, 1 3D
  int32_t vertexIndex;  // 0 untextured, 1 textured, 2 with a blend texture
  int32_t primitiveType;
  int32_t sceneOpen;
  int32_t skipDraw;
};
extern D3D9VertexBatch g_D3D9VertexBatch;

// The four system-memory buffers (A-D).
uint8_t* D3D9Batch_Buffer(int32_t index);
// The slot of the batch's kind and vertex index.
inline int32_t D3D9Batch_Slot() {
  const int32_t slot = g_D3D9VertexBatch.batchKind * 3 + g_D3D9VertexBatch.vertexIndex;
  return slot >= 0 && slot < D3D9_BATCH_SLOTS ? slot : D3D9_BATCH_SLOTS - 1;
}
// Draws and empties the batch (the flush with flag 0); -1 without a device.
int D3D9Batch_Flush();
void G_D3D_EnsureSceneBegun();
void G_D3D_EnsureSceneEnded();
// Makes room for `count` vertices of batch kind `kind` and primitive `type` (drawing what is
// pending first when the kind or type differs or the slot would fill) and returns where
// they go; the count is already added.
uint8_t* D3D9Batch_Append(int32_t kind, int32_t type, int32_t count);
// Makes a vertex input kind current (FVF, or the base 2D vertex shader with a declaration).
void G_D3D_SelectVertexInput(int kind);

// ---------------------------------------------------------------------------------------
// Base states and shapes

int D3D9State_InitDeviceState();
int G_D3D_RestoreDeviceStates();

int D3D9Draw_Circle(int x, int y, int radius, uint32_t color, int fill, int shiftX, int shiftY);
int D3D9Draw_CircleThick(int x, int y, int radius, uint32_t color, int thickness);
int D3D9Draw_FilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int D3D9Draw_BoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
int D3D9Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
// The packed draw colour from the draw bright, the blend mode and its parameter (alpha: the
// parameter when blending or alpha-testing, else 255).
uint32_t D3D9_PackDrawColor();
// A shape's vertex colour from a screen colour code.
uint32_t D3D9_ShapeColor(uint32_t colorCode);

// ---------------------------------------------------------------------------------------
// Shader constant table

struct D3D9ConstBlock {
  uint16_t areas[256][2];  // use areas [start, end), sorted, disjoint
  int32_t areaCount;
  int32_t registerCount;
  int32_t registerSize;
  uint8_t values[4096];
};

constexpr int32_t D3D9_CONST_FILES = 6;
constexpr int32_t D3D9_CONST_SETS = 4;
enum D3D9ConstFile : int32_t {
  D3D9_CONST_VS_FLOAT = 0,
  D3D9_CONST_VS_INT,
  D3D9_CONST_VS_BOOL,
  D3D9_CONST_PS_FLOAT,
  D3D9_CONST_PS_INT,
  D3D9_CONST_PS_BOOL,
};

struct D3D9ShaderConstantTable {
  int32_t setActive[D3D9_CONST_SETS];
  int32_t activeMask;
  D3D9ConstBlock blocks[D3D9_CONST_FILES][D3D9_CONST_SETS];
  uint8_t used[D3D9_CONST_FILES][D3D9_CONST_SETS][256];
  D3D9ConstBlock device[D3D9_CONST_FILES];
  uint8_t owner[D3D9_CONST_FILES][256];  // 255: none
};
extern D3D9ShaderConstantTable g_D3D9ShaderConstants;

int G_D3D_InitShaderConstTable(D3D9ShaderConstantTable* table);
int G_D3D_WriteShaderConsts(D3D9ShaderConstantTable* table, int file, int set, int first, const void* values,
                            int count, int useArea);
int G_D3D_ReleaseShaderConstRange(D3D9ShaderConstantTable* table, int file, int set, int first, int count);
int G_D3D_SelectShaderConstSets(D3D9ShaderConstantTable* table, int mask);
int G_D3D_UploadShaderConstRange(D3D9ShaderConstantTable* table, int file, int first, const void* values, int count);
int G_D3D_EditConstUseArea(D3D9ConstBlock* block, int add, int first, int count);
// The number of registers of a file the device takes in one upload: the pixel float file is
// bounded by the device's pixel shader version (32 registers for 2.0, 224 for 3.0).
int D3D9_DeviceRegisterLimit(int file);
// Writes the library's base constants of set 0 (vertex float 0, pixel float 0).
void D3D9_WriteBaseConstants();

// ---------------------------------------------------------------------------------------
// System-memory pools

constexpr int32_t D3D9_POOL_ENTRIES = 2048;

struct D3D9SysMemSurfaceEntry {
  uint8_t valid;
  uint8_t inUse;
  int16_t width, height;
  int32_t format;
  uint32_t useCount;
  int32_t lastReturnTime;
  IDirect3DSurface9* surface;
};
struct D3D9SysMemSurfacePool {
  D3D9SysMemSurfaceEntry entries[D3D9_POOL_ENTRIES];
  int32_t count;
  uint8_t failureLogged;
};

struct D3D9SysMemTextureEntry {
  uint8_t valid;
  uint8_t inUse;
  uint8_t cube;
  uint8_t levels;
  int16_t width, height;
  int32_t format;
  uint32_t useCount;
  int32_t lastReturnTime;
  IDirect3DBaseTexture9* texture;
};
struct D3D9SysMemTexturePool {
  D3D9SysMemTextureEntry entries[D3D9_POOL_ENTRIES];
  int32_t count;
  uint8_t failureLogged;
};

extern D3D9SysMemSurfacePool g_D3D9SurfacePool;
extern D3D9SysMemTexturePool g_D3D9TexturePool;

// The main-thread forms (the worker forms of the Windows half hand over to these).
int D3D9Pool_GetSurface(int width, int height, int format);
// Gives an entry back at `now` (milliseconds); nothing for an entry that is not handed out.
int D3D9Pool_ReturnSurface(int index, int32_t now);
int D3D9Pool_GetTexture(int cube, int width, int height, int levels, int format);
int D3D9Pool_ReturnTexture(int index, int32_t now);
// Releases entries idle for 2000 ms or more at `now` (milliseconds).
int D3D9Pool_ProcessSurfaces(int32_t now);
int D3D9Pool_ProcessTextures(int32_t now);
int G_D3D_CreateSysMemSurfaceEntry(D3D9SysMemSurfaceEntry* entry);
int G_D3D_CreateSysMemTextureEntry(D3D9SysMemTextureEntry* entry);
// Empties both pools (objects released, entries freed, counts 0).
void D3D9Pool_Reset();
// Before a device goes: every valid entry's object released, the entries kept with their
// keys, flags and counts.
void D3D9Pool_ReleaseObjects();
// After the new device exists: the object of every valid entry made again (textures first);
// an entry whose object cannot be made stays valid without one and is never handed out so.
void D3D9Pool_RecreateObjects();
