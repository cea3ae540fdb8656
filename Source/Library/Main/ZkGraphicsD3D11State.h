// ZkGraphicsD3D11State: the Direct3D 11 back end's mirror of the immediate context
// (`D3D11DeviceStateCache`) with its setters, the shared state objects built from the
// cached descriptions, the constant buffers with their system copies, the common dynamic
// buffers and the vertex batch (`D3D11VertexBatch`) with its flush.
// Pure: the device is reached only through `g_D3D11Calls`, which the Windows half fills
// with its call wrappers (ZkGraphicsD3D11Call.cpp) and tests fill with recording fakes.
// Every setter follows one rule: -1 without a device; 0 when the value is unchanged and the
// refresh flag is clear; otherwise (unless refreshing, or the setter is an immediate
// binding) the batch and the held-back model draw are flushed first, then the value is
// stored, sent or marked.
// Depends on: ZkGraphicsD3D11Pure (rules), ZkGraphics (vertex, light and material records),
// ZkMemory and ZkThread (constant-buffer records and their lock), ZkLog.
// NOTE: the dispatch layer's twins among these setters (view and world matrix, lights,
// lighting switch, batch flush) are defined by the Windows half over the D3D11Cache_ and
// D3D11Batch_ functions here, so that this file defines no twin of ZkGraphicsHw.h.
// Leaves out: the draw preparation and shader choice (G_D3D11_PrepareDraw,
// G_D3D11_SetupNormalDraw) and the primitives that append to the batch.
#pragma once

#include <cstdint>

#include "ZkGraphics.h"
#include "ZkGraphicsD3D11Pure.h"
#include "ZkGraphicsD3D11Types.h"

// ---------------------------------------------------------------------------------------
// The device as the pure half sees it.

struct D3D11DeviceCalls {
  // 1 while a device exists.
  int32_t (*HasDevice)();
  // The graphics core's per-draw bookkeeping and the library's end request.
  void (*CountDrawCall)();
  int32_t (*IsEndRequested)();
  // Runs the held-back model draw when one is pending.
  void (*FlushHeldModelDraw)();

  // Immediate context.
  void (*VSSetShader)(ID3D11VertexShader* shader);
  void (*PSSetShader)(ID3D11PixelShader* shader);
  void (*GSSetShader)(ID3D11GeometryShader* shader);
  // Hull, domain and compute stages: the library only ever empties them.
  void (*ClearUnusedStages)();
  void (*VSSetConstantBuffers)(uint32_t first, uint32_t count, ID3D11Buffer* const* buffers);
  void (*PSSetConstantBuffers)(uint32_t first, uint32_t count, ID3D11Buffer* const* buffers);
  void (*PSSetShaderResources)(uint32_t first, uint32_t count, ID3D11ShaderResourceView* const* views);
  void (*PSSetSamplers)(uint32_t first, uint32_t count, ID3D11SamplerState* const* samplers);
  void (*IASetInputLayout)(ID3D11InputLayout* layout);
  void (*IASetVertexBuffer)(ID3D11Buffer* buffer, uint32_t stride);  // slot 0, offset 0
  void (*IASetIndexBuffer)(ID3D11Buffer* buffer, int32_t format);    // offset 0
  void (*IASetPrimitiveTopology)(int32_t topology);
  void (*OMSetBlendState)(ID3D11BlendState* state, const float factor[4], uint32_t sampleMask);
  void (*OMSetDepthStencilState)(ID3D11DepthStencilState* state, uint32_t stencilRef);
  void (*OMSetRenderTargets)(uint32_t count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth);
  // Depth to 1 and stencil to 0 in the whole view.
  void (*ClearDepthStencil)(ID3D11DepthStencilView* view);
  void (*RSSetState)(ID3D11RasterizerState* state);
  void (*RSSetViewport)(const ZkD3D11Viewport* viewport);
  void (*Draw)(uint32_t count, uint32_t first);
  void (*DrawIndexed)(uint32_t count, uint32_t firstIndex, int32_t baseVertex);
  // Hands the commands queued so far to the device without waiting for them.
  void (*Flush)();
  // The call's result (HRESULT, 0 on success); `mapped` is cleared on failure.
  int32_t (*MapBuffer)(ID3D11Buffer* buffer, int32_t mapType, ZkD3D11Mapped* mapped);
  void (*UnmapBuffer)(ID3D11Buffer* buffer);
  void (*UpdateBuffer)(ID3D11Buffer* buffer, const void* data);

  // Device: creation results are HRESULTs; each counts its live object (call wrappers).
  int32_t (*CreateBuffer)(const ZkD3D11BufferDesc* desc, const ZkD3D11SubresourceData* data, ID3D11Buffer** out,
                          int32_t anyThread);
  int32_t (*CreateBlendState)(const ZkD3D11BlendDesc* desc, ID3D11BlendState** out);
  int32_t (*CreateDepthStencilState)(const ZkD3D11DepthStencilDesc* desc, ID3D11DepthStencilState** out);
  int32_t (*CreateRasterizerState)(const ZkD3D11RasterizerDesc* desc, ID3D11RasterizerState** out);
  int32_t (*CreateSamplerState)(const ZkD3D11SamplerDesc* desc, ID3D11SamplerState** out);
  void (*ReleaseBuffer)(ID3D11Buffer* buffer);
  void (*ReleaseBlendState)(ID3D11BlendState* state);
  void (*ReleaseDepthStencilState)(ID3D11DepthStencilState* state);
  void (*ReleaseRasterizerState)(ID3D11RasterizerState* state);
  void (*ReleaseSamplerState)(ID3D11SamplerState* state);

  // Queries.
  void (*GetTextureDesc)(ID3D11Texture2D* texture, ZkD3D11Texture2DDesc* desc);
  // The mip slice a render-target view addresses (0 for views without one).
  int32_t (*GetRenderTargetViewMip)(ID3D11RenderTargetView* view);
};

extern D3D11DeviceCalls g_D3D11Calls;

// True while a device exists; false also before the Windows half has filled g_D3D11Calls.
inline bool D3D11_HasDevice() { return g_D3D11Calls.HasDevice != nullptr && g_D3D11Calls.HasDevice() != 0; }

// ---------------------------------------------------------------------------------------
// Records.

constexpr int32_t D3D11_CONSTANT_BUFFER_SLOTS = 14;
constexpr int32_t D3D11_PS_VIEW_SLOTS = 128;
constexpr int32_t D3D11_RENDER_TARGETS = 8;

// Byte sizes of the standard constant buffers.
constexpr uint32_t D3D11_CB_COMMON_SIZE = 768;
constexpr uint32_t D3D11_CB_VS_BASE_SIZE = 256;
constexpr uint32_t D3D11_CB_VS_OTHER_SIZE = 288;
constexpr uint32_t D3D11_CB_VS_LOCAL_WORLD_SIZE = 2592;
constexpr uint32_t D3D11_CB_PS_BASE_SIZE = 64;
constexpr uint32_t D3D11_CB_PS_SHADOW_SIZE = 96;
constexpr uint32_t D3D11_CB_PS_FILTER_SIZE = 256;

// A constant buffer and its system copy (one allocation: the record, then the copy).
struct D3D11ConstantBuffer {
  uint32_t size;
  ID3D11Buffer* buffer;
  uint8_t* systemCopy;
  int32_t changed;
  D3D11ConstantBuffer* next;
  D3D11ConstantBuffer* previous;
};

enum D3D11StandardConstantBuffer : int32_t {
  D3D11_CB_COMMON = 0,
  D3D11_CB_VS_BASE,
  D3D11_CB_VS_OTHER,
  D3D11_CB_VS_LOCAL_WORLD,
  D3D11_CB_PS_BASE,
  D3D11_CB_PS_SHADOW,
  D3D11_CB_PS_FILTER,
  D3D11_CB_STANDARD_COUNT
};

// The one dynamic vertex buffer that every batched primitive is written into. Batches follow
// each other through it: a batch starts behind the last one (on a whole vertex of its format)
// and the buffer is mapped again without overwriting; only when the next batch does not fit
// in the rest is it discarded and the batch starts at its beginning.
struct D3D11VertexBatch {
  ID3D11Buffer* vertexBuffer;  // D3D11_VERTEX_BATCH_BYTES, dynamic, CPU write
  ID3D11Buffer* quadIndices;   // the quads' 16-bit corner indices, immutable
  uint8_t* mappedBase;         // start of the buffer while it is mapped; null while unmapped
  uint8_t* writePointer;       // where the next vertex goes (mappedBase + writeOffset)
  int32_t writeOffset;         // bytes of the buffer in use before the next vertex
  int32_t batchStart;          // byte offset of the batch's first vertex
  int32_t vertexCount;
  int32_t vertexClass;  // 0 2D, 1 3D
  int32_t textureMode;  // 0 none, 1 texture, 2 texture and blend texture
  int32_t topology;
  int32_t quads;        // 1: the vertices are quads of four corners, drawn through quadIndices
  int32_t skip;         // the pending vertices cannot change a pixel: drop them
  uint32_t drawColor;   // packed vertex colour of 2D primitives
  int32_t verticesSinceFlush;  // drawn from the batch since the device last had its commands handed over
};
extern D3D11VertexBatch g_D3D11VertexBatch;

struct D3D11SamplerCache {
  int32_t anyDirty;
  int32_t dirty[D3D11_SAMPLER_COUNT];
  ZkD3D11SamplerDesc desc[D3D11_SAMPLER_COUNT];
  ID3D11SamplerState* bound[D3D11_SAMPLER_COUNT];
  int32_t oneOff[D3D11_SAMPLER_COUNT];
  ID3D11SamplerState* table[D3D11_SAMPLER_STATE_SLOTS];
};

struct D3D11RasterizerCache {
  int32_t dirty;
  ZkD3D11RasterizerDesc desc;
  ID3D11RasterizerState* bound;
  int32_t oneOff;
  ID3D11RasterizerState* table[D3D11_RASTERIZER_STATE_SLOTS];
};

struct D3D11DepthStencilCache {
  int32_t dirty;
  ZkD3D11DepthStencilDesc desc;
  ID3D11DepthStencilState* bound;
  int32_t oneOff;
  ID3D11DepthStencilState* table[D3D11_DEPTH_STENCIL_STATE_SLOTS];
};

struct D3D11BlendCache {
  int32_t blendMode;  // -1: the full description below is used as it is
  int32_t keepTargetAlpha;
  int32_t dirty;
  ZkD3D11BlendDesc desc;
  ID3D11BlendState* bound;
  int32_t oneOff;
  ID3D11BlendState* table[D3D11_BLEND_STATE_SLOTS];
};

// Device objects of the library's shaders and layouts that the batch and the draw set-up
// bind (created by the shader and layout steps of the device start).
struct D3D11StandardShaders {
  ID3D11VertexShader* baseVS[D3D11_VERTEX_FORMAT_COUNT];
  ID3D11InputLayout* baseLayout[D3D11_VERTEX_FORMAT_COUNT];
  ID3D11PixelShader* untexturedPS[14];   // [blend class 7][alpha-test variant 2]
  ID3D11PixelShader* texturedPS[224];    // [block 4][class 7][colour multiply 2][opaque 2][variant 2]
  ID3D11PixelShader* maskPS;
  ID3D11PixelShader* maskReversePS;
  ID3D11PixelShader* channelMaskPS[4];
  ID3D11PixelShader* channelMaskReversePS[4];
  ID3D11VertexShader* simpleTransferVS;
  ID3D11VertexShader* simpleTransfer8VS;
  ID3D11PixelShader* simpleTransferPS;
  ID3D11InputLayout* simpleTransferLayout;
  ID3D11InputLayout* simpleTransfer8Layout;
  ID3D11InputLayout* modelLayout[2][3];  // [tangent][skinning]
};

struct D3D11DeviceStateCache {
  // 1. Depth buffer of the back buffer.
  ID3D11Texture2D* depthTexture;
  ID3D11DepthStencilView* depthView;
  int32_t depthWidth, depthHeight;
  int32_t depthBits;

  // 2. Constant buffers.
  int32_t constantBufferCount;
  D3D11ConstantBuffer* constantBufferList;
  D3D11ConstantBuffer* standard[D3D11_CB_STANDARD_COUNT];

  // 3. Standard shaders and input layouts.
  D3D11StandardShaders shaders;

  // 4. Draw settings (set up for the next draw) and the refresh flag.
  int32_t drawFlags;
  int32_t stateChanged;
  int32_t alphaBlendForAlpha;
  int32_t alphaTestForColorKey;
  int32_t requestedAlphaTestMode;  // -1: the back end's default
  int32_t requestedAlphaTestRef;
  int32_t requestedBlendMode;
  int32_t presenceChanged;
  int32_t textureChanged;
  int32_t keepTargetAlpha;
  int32_t colorMultiply;
  int32_t ignoreTextureAlpha;
  int32_t blendGraphKind;
  int32_t blendRatio;
  int32_t borderParam;
  int32_t borderRange;
  int32_t blendTextureWidth, blendTextureHeight;
  float blendTextureInvWidth, blendTextureInvHeight;
  ID3D11Texture2D* drawTexture;
  ID3D11ShaderResourceView* drawTextureView;
  ID3D11Texture2D* blendTexture;
  ID3D11ShaderResourceView* blendTextureView;
  int32_t libraryPixelShaderBound;
  int32_t refresh;

  // 5. Common dynamic buffers.
  ID3D11Buffer* commonVertexBuffer;
  uint32_t commonVertexBufferSize;
  ID3D11Buffer* commonIndexBuffer;
  uint32_t commonIndexBufferSize;

  // 6. Fog.
  int32_t fogEnable;
  int32_t fogMode;
  int32_t fogColor;  // 0x00RRGGBB
  float fogStart, fogEnd, fogDensity;

  // 7. Lighting.
  float globalAmbient[4];
  int32_t highestLight;
  int32_t lightEnable[6];
  LightParams lights[6];
  int32_t lightingEnable;
  int32_t specularUse;

  // 8. Material.
  MaterialParams material;
  int32_t materialSource[4];
  int32_t vertexDiffuseUse;
  int32_t vertexSpecularUse;

  // 9. Samplers.
  int32_t drawMode;       // -1: the samplers match no draw mode
  int32_t maxAnisotropy;  // -1: the samplers differ
  D3D11SamplerCache samplers;

  // 10-13. Viewport and the deferred state kinds.
  ZkD3D11Viewport viewport;
  D3D11RasterizerCache rasterizer;
  D3D11DepthStencilCache depthStencil;
  D3D11BlendCache blend;

  // 14. Pixel-stage views.
  ID3D11ShaderResourceView* psViews[D3D11_PS_VIEW_SLOTS];

  // 15. Alpha test in force.
  int32_t alphaTestOn;
  int32_t alphaTestMode;
  int32_t alphaTestRef;  // -1: off
  int32_t alphaTestVariant;

  // 16-18. Input assembly, constant-buffer slots and shaders.
  int32_t topology;
  ID3D11Buffer* vsConstantBuffers[D3D11_CONSTANT_BUFFER_SLOTS];
  ID3D11Buffer* psConstantBuffers[D3D11_CONSTANT_BUFFER_SLOTS];
  ID3D11VertexShader* vertexShader;
  int32_t vertexShaderLibrary;
  ID3D11GeometryShader* geometryShader;
  ID3D11PixelShader* pixelShader;
  int32_t pixelShaderLibrary;
  ID3D11Buffer* indexBuffer;
  int32_t indexFormat;
  ID3D11InputLayout* inputLayout;
  ID3D11Buffer* vertexBuffer;
  uint32_t vertexStride;

  // 19. Render targets.
  ID3D11Texture2D* renderTargetTexture[D3D11_RENDER_TARGETS];
  ZkD3D11Texture2DDesc renderTargetDesc[D3D11_RENDER_TARGETS];
  ID3D11RenderTargetView* renderTargetView[D3D11_RENDER_TARGETS];
  ID3D11Texture2D* depthTargetTexture;
  ZkD3D11Texture2DDesc depthTargetDesc;
  ID3D11DepthStencilView* depthTargetView;
  // The depth view last handed to the device with the render targets: the depth target
  // only while the depth-stencil state tests or writes depth or stencil, else none.
  ID3D11DepthStencilView* boundDepthView;
  // A view whose clear (depth 1, stencil 0) waits until it is next bound (see
  // G_D3D11_ClearDepthTarget), or none.
  ID3D11DepthStencilView* pendingDepthClear;

  // 20. Texture matrix.
  int32_t textureMatrixEnable;
  Mat4F textureMatrix;

  // 21. Further.
  float blendFactor[4];  // always 0
  Mat4F viewMatrix;      // the last view matrix sent, for the light blocks
};

extern D3D11DeviceStateCache g_D3D11StateCache;

// Back-end areas of the graphics core's handle records (GraphicsBackEndArea).
struct D3D11ShaderArea {
  ID3D11VertexShader* vertexShader;
  ID3D11PixelShader* pixelShader;
  ID3D11GeometryShader* geometryShader;
  // A user vertex shader's input layouts, per vertex format, made when first drawn with.
  ID3D11InputLayout* layouts[D3D11_VERTEX_FORMAT_COUNT];
};
struct D3D11BufferArea {
  ID3D11Buffer* buffer;
};
struct D3D11ConstantBufferArea {
  D3D11ConstantBuffer* buffer;
};

// ---------------------------------------------------------------------------------------
// The vertex batch.

// Flushes the held vertices with one draw, quads with one draw up to each hand-over mark
// (D3D11_BATCH_VERTICES_PER_FLUSH) (unless none are held, the library end was requested or
// the batch is marked to be skipped), then maps the buffer again. A class >= 0 becomes the
// class of the next batch. -1 without a device.
int32_t D3D11Batch_Flush(int32_t vertexClass);
// The batch flush followed by the held-back model draw: the flush every state change and
// texture operation runs first.
void D3D11Batch_FlushAll();
// Where `count` plain vertices of `topology` in the current texture mode go, after the flush
// rule (flushing for another topology or kind of vertices, a 3D batch or a full batch) and
// with the count already taken; null when the buffer is not mapped (a failed Map: the
// vertices are dropped).
uint8_t* D3D11Batch_Append(int32_t topology, int32_t count);
// The same for `quads` quads of a triangle list: four corners each, drawn as the triangles
// (0, 1, 2) and (3, 2, 1) of the four. A single triangle is a quad whose fourth corner
// repeats the third (its second triangle has no area and draws nothing).
uint8_t* D3D11Batch_AppendQuads(int32_t quads);
// Creates the standard vertex buffer and the quads' index buffer (logged); 0 or -1.
int32_t G_D3D11_CreateStandardVertexBuffer();
// Releases both (unmapping the vertex buffer first) and forgets the batch's mapping.
void G_D3D11_ReleaseStandardVertexBuffer();
// Maps the standard vertex buffer when it is not mapped and points the write pointer at it.
void D3D11Batch_MapIfNeeded();
// After a present: the present handed the frame's commands over, and an empty batch starts
// the buffer over so that the next frame's batches begin at its start.
void D3D11Batch_FramePresented();

// ---------------------------------------------------------------------------------------
// Setters: deferred states (state objects follow at the next draw).

int32_t G_D3D11_ChangeBlendMode(int32_t blendMode, int32_t keepTargetAlpha);
int32_t G_D3D11_ChangeCullMode(int32_t coreCullMode);
int32_t G_D3D11_ChangeDepthBias(int32_t bias);
int32_t G_D3D11_ChangeFillMode(int32_t fillMode);
int32_t G_D3D11_ChangeDepthEnable(int32_t enable);
int32_t G_D3D11_ChangeDepthWrite(int32_t flag);
int32_t G_D3D11_ChangeDepthFunc(int32_t func);
int32_t G_D3D11_ChangeDrawMode(int32_t drawMode);
// Sampler index -1 means all 16.
int32_t G_D3D11_ChangeSamplerFilter(int32_t filter, int32_t sampler);
int32_t G_D3D11_ChangeMaxAnisotropy(int32_t value, int32_t sampler);
int32_t G_D3D11_ChangeTextureAddressU(int32_t mode, int32_t sampler);
int32_t G_D3D11_ChangeTextureAddressV(int32_t mode, int32_t sampler);
int32_t G_D3D11_ChangeTextureAddressW(int32_t mode, int32_t sampler);
int32_t G_D3D11_ChangeTextureAddressUVW(int32_t mode, int32_t sampler);
int32_t G_D3D11_ChangeTextureAddress(int32_t u, int32_t v, int32_t w, int32_t sampler);

// Setters: constant-buffer values (uploaded at the next draw).

int32_t G_D3D11_ChangeAlphaTestMode(int32_t mode);
int32_t G_D3D11_ChangeAlphaTestRef(int32_t reference);
int32_t G_D3D11_ChangeFactorColor(const float color[4]);
int32_t G_D3D11_ChangeColorMulAlpha(int32_t flag);
int32_t G_D3D11_ChangeFogColor(int32_t color);
int32_t G_D3D11_ChangeFogStartEnd(float start, float end);
int32_t G_D3D11_ChangeFogMode(int32_t mode);
int32_t G_D3D11_ChangeFogDensity(float density);
int32_t G_D3D11_ChangeFogEnable(int32_t flag);
int32_t D3D11Cache_ChangeLightEnable(int32_t light, int32_t flag);
int32_t D3D11Cache_ChangeLight(int32_t light, const LightParams* params);
int32_t D3D11Cache_ChangeLightingEnable(int32_t flag);
int32_t G_D3D11_ChangeGlobalAmbient(const float color[4]);
int32_t G_D3D11_ChangeMaterial(const MaterialParams* material);
int32_t G_D3D11_ChangeSpecularUse(int32_t flag);
int32_t G_D3D11_ChangeVertexDiffuseUse(int32_t flag);
int32_t G_D3D11_ChangeVertexSpecularUse(int32_t flag);
int32_t G_D3D11_ChangeToonOutlineWidth(float width);
int32_t G_D3D11_ChangeTextureMatrix(int32_t enable, const Mat4F* matrix);
int32_t D3D11Cache_ChangeViewMatrix(const Mat4F* matrix);
int32_t D3D11Cache_ChangeWorldMatrix(const Mat4F* matrix);
int32_t G_D3D11_SetViewportMatrixConstants(const Mat4F* matrix);

// Setters: immediate bindings (sent at once; only the viewport and the targets flush).

int32_t G_D3D11_ChangeVertexShader(ID3D11VertexShader* shader, int32_t library);
int32_t G_D3D11_ChangePixelShader(ID3D11PixelShader* shader, int32_t library);
int32_t G_D3D11_ChangeGeometryShader(ID3D11GeometryShader* shader);
int32_t G_D3D11_ChangeInputLayout(ID3D11InputLayout* layout);
int32_t G_D3D11_ChangeVertexBuffer(ID3D11Buffer* buffer, uint32_t stride);
int32_t G_D3D11_ChangeIndexBuffer(ID3D11Buffer* buffer, int32_t format);
int32_t G_D3D11_ChangePrimitiveTopology(int32_t topology);
int32_t G_D3D11_ChangeVSConstantBuffers(int32_t first, int32_t count, ID3D11Buffer* const* buffers);
int32_t G_D3D11_ChangePSConstantBuffers(int32_t first, int32_t count, ID3D11Buffer* const* buffers);
int32_t G_D3D11_ChangePSShaderResources(int32_t first, int32_t count, ID3D11ShaderResourceView* const* views);
int32_t G_D3D11_ChangeViewport(const ZkD3D11Viewport* viewport);
int32_t G_D3D11_ChangeViewportRect(float x1, float y1, float x2, float y2);
int32_t G_D3D11_ChangeRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int32_t slot);
int32_t G_D3D11_ChangeDepthStencilTarget(ID3D11Texture2D* texture, ID3D11DepthStencilView* view);
int32_t G_D3D11_ClearGeometryShader();
int32_t G_D3D11_ClearVertexShader(int32_t keepLibrary);

// Setters: draw settings (their use is the draw set-up's).

int32_t G_D3D11_ChangeDrawTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view);
int32_t G_D3D11_ChangeBlendGraph(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int32_t width,
                                 int32_t height);
int32_t G_D3D11_ChangeBlendGraphParam(int32_t kind, const int32_t* values);
int32_t G_D3D11_ChangeAlphaTest(int32_t mode, int32_t reference);
int32_t G_D3D11_ChangeDrawBlendMode(int32_t blendMode, int32_t colorKey, int32_t alpha);
int32_t G_D3D11_ChangeIgnoreTextureAlpha(int32_t flag);
int32_t G_D3D11_ChangeColorMultiply(int32_t flag);
int32_t G_D3D11_ChangeKeepTargetAlpha(int32_t flag);

// Binds the render targets and the depth target when all bound targets have one size.
void G_D3D11_BindRenderTargets();
// Clears a depth view to depth 1 and stencil 0: at once while it is bound, else when it is
// next bound, so that frames that never test depth leave the depth surface untouched.
void G_D3D11_ClearDepthTarget(ID3D11DepthStencilView* view);
// Drops the waiting clear of a view that is going away.
void G_D3D11_ForgetDepthView(ID3D11DepthStencilView* view);
// Re-sends every cached value under the refresh flag, uploads and binds the standard
// constant buffers.
void G_D3D11_ApplyAllStates();

// ---------------------------------------------------------------------------------------
// State objects.

int32_t G_D3D11_ApplyBlendState();
int32_t G_D3D11_ApplyDepthStencilState();
int32_t G_D3D11_ApplyRasterizerState();
int32_t G_D3D11_ApplySamplerStates();
// Before every draw: the dirty kinds, then the changed standard constant buffers.
void G_D3D11_ApplyDirtyStates();
int32_t G_D3D11_FlushStateChanges();
int32_t G_D3D11_ResetPipelineStages();
int32_t G_D3D11_ReleaseBlendStates();
int32_t G_D3D11_ReleaseDepthStencilStates();
int32_t G_D3D11_ReleaseRasterizerStates();
int32_t G_D3D11_ReleaseSamplerStates();

// ---------------------------------------------------------------------------------------
// Buffers.

// A constant buffer of `size` bytes (a multiple of 16) with a zeroed system copy, or null.
D3D11ConstantBuffer* G_D3D11_NewConstantBuffer(uint32_t size, int32_t anyThread);
int32_t G_D3D11_DeleteConstantBuffer(D3D11ConstantBuffer* buffer);
int32_t G_D3D11_UploadConstantBuffer(D3D11ConstantBuffer* buffer);
int32_t G_D3D11_BindConstantBuffersVS(int32_t first, int32_t count, D3D11ConstantBuffer* const* buffers);
int32_t G_D3D11_BindConstantBuffersPS(int32_t first, int32_t count, D3D11ConstantBuffer* const* buffers);
int32_t G_D3D11_CreateStandardConstantBuffers();
int32_t G_D3D11_DeleteStandardConstantBuffers();
int32_t G_D3D11_GrowCommonVertexBuffer(uint64_t bytes);
int32_t G_D3D11_GrowCommonIndexBuffer(uint64_t bytes);
int32_t G_D3D11_ReleaseCommonVertexBuffer();
int32_t G_D3D11_ReleaseCommonIndexBuffer();
void G_D3D11_UpdateLightAmbientConstants();
int32_t G_D3D11_UpdateFogConstants();
// The system copy of a standard buffer, marked changed (null before the buffers exist).
uint8_t* D3D11Cache_WriteConstants(D3D11StandardConstantBuffer which);

// Declared here, built by the draw set-up (G_D3D11_SetupNormalDraw is re-run by
// G_D3D11_ApplyAllStates).
int32_t G_D3D11_SetupNormalDraw();

// Clears the cache and the batch record to their state before any device (no device object
// may be held by them any more): before the first device, and by tests.
void D3D11Cache_ResetRecord();
