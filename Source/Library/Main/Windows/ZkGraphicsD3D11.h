// ZkGraphicsD3D11: the Direct3D 11 back end's Windows half: its globals outside the state
// cache (`D3D11BackEndState`: device settings, the adapter survey, the format table, the
// output windows with their swap chains, the sub back buffer, the simple-transfer states,
// the shader packs and shader objects) and the functions its files share.
// The back end is split by layer: ZkGraphicsD3D11Call (wrappers), ...Device (start,
// defaults, release, format probe), ...Output (output windows, swap chains, present),
// ...Shader (packs, shaders, blit, input layouts, read-back), ...Buffer (common draws,
// depth buffer, handle objects); the device-free half is Main/ZkGraphicsD3D11State and
// Main/ZkGraphicsD3D11Pure.
// Windows-side header.
#pragma once

#include "Windows/ZkGraphicsD3D11Call.h"

#include <cstdint>

#include "ZkArchive.h"
#include "ZkGraphicsD3D11Pure.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkThread.h"

struct BaseImage;
struct ColorFormat;
struct MainThreadRequest;

constexpr int32_t D3D11_OUTPUT_WINDOWS = 256;
constexpr int32_t D3D11_ADAPTERS = 16;
constexpr int32_t D3D11_ADAPTER_OUTPUTS = 32;

struct D3D11AdapterInfo {
  DXGI_ADAPTER_DESC desc;
  int32_t outputCount;
  DXGI_OUTPUT_DESC outputs[D3D11_ADAPTER_OUTPUTS];
};

struct D3D11OutputWindow {
  int32_t used;
  HWND window;
  int32_t displayWindow;
  int32_t fullScreen;
  IDXGISwapChain* swapChain;
  DXGI_SWAP_CHAIN_DESC swapChainDesc;
  IDXGIOutput* output;
  IDXGIOutput1* output1;
  ID3D11Texture2D* backBuffer;
  D3D11_TEXTURE2D_DESC backBufferDesc;
  ID3D11ShaderResourceView* shaderResourceView;
  ID3D11RenderTargetView* renderTargetView;
};

// One embedded shader pack: its text (decoded in place once per process), the unpacked
// block and the slots pointing into it (or, for the filter pack, the archive opened on it).
struct D3D11ShaderCodePack {
  char* text;
  int32_t slotCount;
  int32_t textDecoded;
  int64_t decodedSize;  // bytes of the LZ block the text decoded to
  int32_t unpacked;
  uint8_t* block;
  uint64_t blockSize;
  D3D11ShaderCodeSlot* slots;  // slotCount entries (none for the filter pack)
};

enum D3D11PackId : int32_t {
  D3D11_PACK_BASE = 0,
  D3D11_PACK_CHANNEL_MIX,
  D3D11_PACK_FILTER,
  D3D11_PACK_STANDARD3D,
  D3D11_PACK_MODEL,
  D3D11_PACK_COUNT
};

struct D3D11BackEndState {
  // Device settings (no setter in this library: they keep their defaults).
  int32_t adapterIndex;
  int32_t useWarp;
  int32_t minimumFeatureLevel;
  int32_t featureLevel;
  int32_t perPixelLighting;

  // Adapter survey, made once per process.
  int32_t surveyDone;
  int32_t adapterCount;
  D3D11AdapterInfo adapters[D3D11_ADAPTERS];

  D3D11FormatTable formats;

  // Output windows.
  D3D11OutputWindow outputs[D3D11_OUTPUT_WINDOWS];
  int32_t outputCount;
  int32_t mainOutput;
  int32_t fullscreenState;

  // Sub back buffer.
  ID3D11Texture2D* subBackBuffer;
  ID3D11RenderTargetView* subBackBufferRTV;
  ID3D11ShaderResourceView* subBackBufferSRV;
  int32_t subBackBufferWidth, subBackBufferHeight;
  int32_t subBackBufferFormat;
  uint8_t* conversionBuffer;

  // Simple-transfer states of the shader blit.
  ID3D11BlendState* copyBlendState;
  ID3D11BlendState* alphaBlendState;
  ID3D11SamplerState* pointSampler;
  ID3D11SamplerState* bilinearSampler;
  ID3D11RasterizerState* transferRasterizer;
  ID3D11DepthStencilState* transferDepthStencil;

  // The common staging buffer of image uploads.
  uint8_t* commonBuffer;
  uint64_t commonBufferSize;

  // The maximum-brightness volume (image upload).
  ID3D11Texture3D* maxBrightnessVolume;
  ID3D11ShaderResourceView* maxBrightnessView;

  // Shader packs and the shaders made from the standard 3D and model packs.
  D3D11ShaderCodePack packs[D3D11_PACK_COUNT];
  ZKAArchive filterArchive;
  int32_t filterArchiveOpen;
  int32_t lightTablesBuilt;
  D3D11LightTables lightTables;
  TracedCriticalSection shaderCodeLock;
  int32_t shaderCodeLockReady;
  ID3D11VertexShader* standard3DVS[D3D11_STD3D_SLOTS];
  ID3D11PixelShader* standard3DPS[D3D11_STD3D_SLOTS];
  ID3D11VertexShader* modelVS[2474];
  ID3D11PixelShader* modelPS[2474];
};

extern D3D11BackEndState g_D3D11BackEnd;

// Model pack: first slot of the group of 960 vertex shaders whose input signatures the
// model layouts use (groups 48, 192, 72, 240, 18, 6, 24, 6, 24 come first).
constexpr int32_t D3D11_MODEL_LAYOUT_VS_FIRST = 48 + 192 + 72 + 240 + 18 + 6 + 24 + 6 + 24;

// Calls f(record) for every record of a handle type, lowest index first; with `waitLoads`
// after the record's asynchronous loads have finished.
template <typename F>
void D3D11_ForEachHandleRecord(int32_t type, bool waitLoads, F f) {
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (!slot.registered || !slot.objects) return;
  for (int32_t i = slot.lowestIndex; i <= slot.highestIndex && i < slot.maxCount; i++) {
    HandleHeader* record = slot.objects[i];
    if (!record) continue;
    if (waitLoads) WaitHandleLoading(record->handle);
    f(record);
  }
}

// ---------------------------------------------------------------------------------------
// Device start, defaults and release (ZkGraphicsD3D11Device.cpp).

int G_D3D11_InitDevice();
int G_D3D11_CreateDevice();
int G_D3D11_SurveyAdapters();
int G_D3D11_ApplyDrawTransforms();
int G_D3D11_CreateSimpleTransferStates();
int G_D3D11_ReleaseSimpleTransferStates();
int G_D3D11_ReleaseGraphObjects();
int G_D3D11_ReleaseDeviceResources();
int Graphics_D3D11_Texture_SetupCommonBuffer(uint64_t size);
// The probe's log lines for the table just filled.
void G_D3D11_LogFormatTable(const D3D11FormatTable* table);
const ColorFormat* G_D3D11_FormatToColorFormat(int32_t format);
// Binds the shader of a Shader handle (kind 0 vertex, 1 pixel, 2 geometry) as a user
// shader; -1 unless the handle is a live Shader of that kind.
int G_D3D11_ChangeVertexShaderByHandle(int handle);
int G_D3D11_ChangePixelShaderByHandle(int handle);
int G_D3D11_ChangeGeometryShaderByHandle(int handle);
// The main-thread half of a batch flush handed over by a loading thread.
int32_t G_D3D11_FlushVertexBatch_Replay(MainThreadRequest* request);

// ---------------------------------------------------------------------------------------
// Output windows, swap chains and present (ZkGraphicsD3D11Output.cpp).

int G_D3D11_AddOutputWindow(HWND window, int displayWindow);
int G_D3D11_CreateSwapChain(int index);
int G_D3D11_SetupOutputBuffers(int index);
int G_D3D11_ReleaseOutputBuffers(int index);
int G_D3D11_ResizeOutputBuffers(int index, int width, int height);
int G_D3D11_RecreateOutputWindow(int index);
int G_D3D11_RemoveOutputWindow(HWND window, int index);
int G_D3D11_SwitchFullscreenState(int enter);
int G_D3D11_SetupSubBackBuffer();
int G_D3D11_ReleaseSubBackBuffer();

// ---------------------------------------------------------------------------------------
// Shaders, blit, input layouts, read-back (ZkGraphicsD3D11Shader.cpp).

int G_D3D11_InitShaders();
int G_D3D11_UnpackBaseShaderCode();
int G_D3D11_FreeBaseShaderCode();
int G_D3D11_UnpackStandardShaderCode();
int G_D3D11_UnpackModelShaderCode();
// Frees the unpacked standard 3D and model packs (their texts stay decoded).
void G_D3D11_FreeStandardAndModelShaderCode();
int G_D3D11_MakeVertexShaders(const D3D11ShaderCodeSlot* slots, ID3D11VertexShader** shaders, int count);
int G_D3D11_MakePixelShaders(const D3D11ShaderCodeSlot* slots, ID3D11PixelShader** shaders, int count);
// Releases the shader objects of every group (after unbinding the bound ones).
void G_D3D11_ReleaseAllShaders();
int G_D3D11_AlphaTestShaderIndex(int alphaTestEnable, int alphaTestMode);
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
// The shader blit: rectangles are left, top, right, bottom or null for the whole texture;
// `customVertices` 4 x 21 floats or null.
int G_D3D11_DrawTextureWithShader(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                                  const RECT* sourceRect, ID3D11Texture2D* dest, ID3D11RenderTargetView* destView,
                                  const RECT* destRect, int bilinear, int alphaBlend, ID3D11VertexShader* vertexShader,
                                  ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                                  ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                                  const float* customVertices);
int G_D3D11_CreateBaseInputLayouts();
int G_D3D11_ReleaseBaseInputLayouts();
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning);
int G_D3D11_ReleaseModelInputLayouts();
int G_D3D11_ReadBackTexture(ID3D11Texture2D* texture, int arrayIndex, int mipLevel, const RECT* rect,
                            BaseImage* image, ID3D11Texture2D** staging);
// An input layout of vertex format `format` for the vertex shader `code`; 0, or -1 when the
// shader's inputs do not fit the format.
int G_D3D11_CreateFormatInputLayout(int format, const void* code, size_t size, ID3D11InputLayout** out);

// ---------------------------------------------------------------------------------------
// Buffers (ZkGraphicsD3D11Buffer.cpp).

int G_D3D11_DrawCommon(int format, int topology, const void* vertices, int count, int setVertexShader);
int G_D3D11_DrawIndexedCommon(int format, int topology, const void* vertices, int count, const void* indices,
                              int indexCount, int indexFormat, int setVertexShader);
int G_D3D11_CreateDepthBuffer();
int G_D3D11_ReleaseDepthBuffer();
int G_D3D11_RecreateHandleObjects();

// ---------------------------------------------------------------------------------------
// Declared here, built with the textures and platform functions of the back end.

// The maximum-brightness volume texture (image upload); its result is ignored by the start.
int G_D3D11_CreateMaxBrightnessVolume();
int G_D3D11_CreateShadowMapTextures(ShadowMapRecord* shadowMap);

// ---------------------------------------------------------------------------------------
// The user's own drawing (ZkGraphicsD3D11UserShader.cpp).

// Releases the input layouts made for a user vertex shader.
void D3D11_ReleaseUserShaderLayouts(D3D11ShaderArea* area);
// The device buffers of ShaderConstantBuffer handles: released with the device (their system
// copies stay), made again from the copies with the new device.
void G_D3D11_ReleaseUserConstantBuffers();
void G_D3D11_RecreateUserConstantBuffers();
