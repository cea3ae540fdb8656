// ZkGraphicsD3D9UserShader: the Direct3D 9 back end's part of the program's own drawing: the
// device shaders of Shader handles, the device buffers of VertexBuffer and IndexBuffer
// handles, the draws made with the program's shaders, and the device objects of ShadowMap
// handles.
// A draw with the program's shaders takes the core's draw state through the back end's
// shader-draw preparation (blend mode, alpha test, texture stages from the bound handles),
// binds the selected shaders and the vertex input of the vertex format, draws, and leaves
// the state cache so that the library's next draw sets its own input up again.
// Direct3D 9 has no constant-buffer objects: ShaderConstantBuffer handles are refused by the
// dispatch layer on this back end.
// Buffers are made in the managed pool (the default pool of an extended device, which keeps
// its objects), so they outlive a device reset without being made again.
// Depends on: the call wrappers (ZkGraphicsD3D9Call.h), the state cache and draw preparation
// (Main/ZkGraphicsD3D9State.h), the core's handle records (ZkGraphicsShader.h).
#include "Windows/ZkGraphicsD3D9UserShader.h"

#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9UserShader.cpp"

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;

// The first pointer of a record's back-end area: the device object the draw preparation and
// the buffer writes read.
void* FirstObject(const GraphicsBackEndArea* area) {
  void* object = nullptr;
  std::memcpy(&object, area->bytes, sizeof(object));
  return object;
}

void SetFirstObject(GraphicsBackEndArea* area, void* object) { std::memcpy(area->bytes, &object, sizeof(object)); }

// Vertex formats a draw may use and their strides (VERTEX2D 28 bytes, VERTEX3D 48,
// VERTEX3DSHADER 88).
int FormatStride(int format) {
  switch (format) {
    case USER_DRAW_FORMAT_2D:
      return 28;
    case USER_DRAW_FORMAT_3D:
      return 48;
    case USER_DRAW_FORMAT_3D_SHADER:
      return 88;
    default:
      return 0;
  }
}

// The flexible vertex format of a pre-transformed 2D vertex: position with rhw, diffuse
// colour, one texture position.
constexpr DWORD kFvf2D = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The pool of the program's buffers: one whose objects survive a device reset.
D3DPOOL SurvivingPool() { return g_D3D9Interfaces.deviceEx != nullptr ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED; }

// The vertex input of a draw: the program's vertex shader with the declaration of its
// vertex format, or (no vertex shader) the fixed vertex stage on the format's own input.
// -1 when the format has no input without a vertex shader.
int BindVertexInput(const UserShaderDraw* draw, int selectedVertexShader) {
  const GraphicsState& g = g_GraphicsState;
  if (selectedVertexShader > 0) {
    if (draw->vertexFormat == USER_DRAW_FORMAT_2D) {
      G_D3D_ApplyFVF(kFvf2D);
      return G_D3D_ApplyUserVertexShader(g.vertexShader);
    }
    return 0;  // the preparation bound the declaration and the shader
  }
  switch (draw->vertexFormat) {
    case USER_DRAW_FORMAT_2D:
      G_D3D_ClearVertexShader(0);
      return G_D3D_ApplyFVF(kFvf2D);
    case USER_DRAW_FORMAT_3D:
      return 0;  // the preparation chose the 3D vertex's own input
    default:
      return -1;  // the 88-byte vertex needs a vertex shader that reads it
  }
}

// Whether `size` bytes of code are whole 32-bit tokens, a version token and at least the
// end token, the last token being the end token.
bool EndsWithEndToken(const void* code, int size) {
  if (code == nullptr || size < 8 || size % 4 != 0) return false;
  uint32_t last;
  std::memcpy(&last, static_cast<const uint8_t*>(code) + size - 4, sizeof(last));
  return last == 0x0000FFFFu;
}

HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT first, UINT primitives) {
  return g_D3D9Interfaces.device->DrawPrimitive(type, first, primitives);
}

}  // namespace

D3D9ShadowMapArea* D3D9_ShadowMapObjects(ShadowMapRecord* map) {
  return map != nullptr && map->backEnd != nullptr ? reinterpret_cast<D3D9ShadowMapArea*>(map->backEnd->bytes)
                                                   : nullptr;
}

// ---------------------------------------------------------------------------------------
// Shaders

int G_D3D_PF_CreateUserShader(int handle, int kind, const void* code, int size, int freeCode, int loadingThread) {
  auto freeCaller = [&] {
    if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
  };
  ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(
      loadingThread ? GetHandleObjectOfType(handle, HANDLETYPE_SHADER) : GetLoadedHandleObject(handle, HANDLETYPE_SHADER));
  // Shader code is a stream of 32-bit tokens that the device reads up to the end token, not
  // knowing the size: code that is not whole tokens closed by the end token would be read
  // past its end.
  if (shader == nullptr || shader->backEnd == nullptr || !HasD3D9Device() || !EndsWithEndToken(code, size)) {
    freeCaller();
    return -1;
  }
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  HRESULT hr = E_FAIL;
  const ZkWChar* failure = ZK_W("対応していないタイプのシェーダーを作成しようとしました\n");
  if (kind == SHADER_KIND_VERTEX) {
    hr = Call_IDirect3DDevice9_CreateVertexShader_AnyThread(static_cast<const DWORD*>(code), &vs, loadingThread);
    failure = ZK_W("頂点シェーダーの作成に失敗しました\n");
  } else if (kind == SHADER_KIND_PIXEL) {
    hr = Call_IDirect3DDevice9_CreatePixelShader_AnyThread(static_cast<const DWORD*>(code), &ps, loadingThread);
    failure = ZK_W("ピクセルシェーダーの作成に失敗しました\n");
  }
  IUnknown* made = vs != nullptr ? static_cast<IUnknown*>(vs) : static_cast<IUnknown*>(ps);
  if (FAILED(hr) || made == nullptr) {
    AppendLogTextUTF16LE(failure);
    freeCaller();
    return -1;
  }
  void* copy = ZK_CALLOC(size_t(size));
  if (copy == nullptr) {
    AppendLogTextUTF16LE(ZK_W("メモリの確保に失敗しました"));
    Call_IUnknown_Release_AnyThread(made, loadingThread);
    freeCaller();
    return -1;
  }
  std::memcpy(copy, code, size_t(size));
  if (shader->code != nullptr) MemFree(shader->code);
  shader->code = copy;
  shader->codeSize = size;
  shader->kind = kind;
  SetFirstObject(shader->backEnd, made);
  freeCaller();
  return 0;
}

int G_D3D_PF_FreeUserShader(ShaderRecord* shader) {
  if (shader == nullptr || shader->backEnd == nullptr) return 0;
  void* object = FirstObject(shader->backEnd);
  if (object == nullptr) return 0;
  // A shader the device still has bound would outlive its handle there.
  if (C.vertexShader == object) G_D3D_ClearVertexShader(0);
  if (C.pixelShader == object) G_D3D_ClearPixelShader(0);
  Call_IUnknown_Release(static_cast<IUnknown*>(object));
  SetFirstObject(shader->backEnd, nullptr);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Buffers

int G_D3D_PF_CreateUserBuffer(VertexBufferRecord* buffer, int index) {
  if (!HasD3D9Device() || buffer == nullptr || buffer->backEnd == nullptr) return -1;
  const UINT bytes = UINT(buffer->elementSize) * UINT(buffer->elementCount);
  void* made = nullptr;
  int result;
  if (index) {
    IDirect3DIndexBuffer9* indices = nullptr;
    result = Call_IDirect3DDevice9_CreateIndexBuffer_AnyThread(
        bytes, D3DUSAGE_WRITEONLY, buffer->elementSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, SurvivingPool(),
        &indices, 0);
    made = indices;
  } else {
    IDirect3DVertexBuffer9* vertices = nullptr;
    result = Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(bytes, D3DUSAGE_WRITEONLY, 0, SurvivingPool(),
                                                                &vertices, 0);
    made = vertices;
  }
  if (result != 0 || made == nullptr) {
    AppendLogTextUTF16LE(index ? ZK_W("インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n")
                               : ZK_W("頂点バッファハンドル用の頂点バッファの作成に失敗しました\n"));
    return -1;
  }
  SetFirstObject(buffer->backEnd, made);
  // The new buffer starts with the system copy (zeros, or what was written before).
  const int filled = index ? G_D3D_PF_WriteBufferRange(buffer, 0, buffer->data, buffer->elementCount)
                           : G_D3D_PF_WriteVertexBufferRange(buffer, 0, buffer->data, buffer->elementCount);
  if (filled != 0) {
    G_D3D_PF_FreeUserBuffer(buffer);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Draws with the program's shaders

int G_D3D_PF_DrawUserShaderPrimitive(const UserShaderDraw* draw) {
  if (!HasD3D9Device() || g_GraphicsState.shadersAvailable == 0) return -1;
  GraphicsState& g = g_GraphicsState;
  const int stride = FormatStride(draw->vertexFormat);
  if (stride == 0) return -1;
  if (draw->vertexFormat == USER_DRAW_FORMAT_3D_SHADER && g.vertexShader <= 0) return -1;
  D3D9Batch_Flush();
  G_D3D_EnsureSceneBegun();

  // The core's draw state and the texture stages; the vertex input of a 3D format with the
  // program's vertex shader is the format's declaration (0 VERTEX3D, 1 VERTEX3DSHADER).
  const int layout = g.vertexShader > 0 && draw->vertexFormat != USER_DRAW_FORMAT_2D
                         ? (draw->vertexFormat == USER_DRAW_FORMAT_3D ? 0 : 1)
                         : -1;
  const uint32_t flags = draw->draw3D ? (D3D9_DRAW_3D | D3D9_DRAW_FOG) : D3D9_DRAW_UNTEXTURED_2D;
  if (G_D3D_PrepareShaderDraw(flags, layout, draw->vertexFormat == USER_DRAW_FORMAT_2D, draw->draw3D) < 0) return -1;
  if (BindVertexInput(draw, g.vertexShader) < 0) return -1;

  const D3DPRIMITIVETYPE type = D3DPRIMITIVETYPE(draw->topology);
  HRESULT hr;
  if (draw->vertexBuffer != nullptr) {
    IDirect3DVertexBuffer9* vertices = static_cast<IDirect3DVertexBuffer9*>(FirstObject(draw->vertexBuffer->backEnd));
    if (vertices == nullptr) return -1;
    // A draw from memory unbinds stream 0 and the indices behind the cache's back.
    C.vertexBuffer = nullptr;
    G_D3D_ApplyVertexBuffer(vertices, stride);
    if (draw->indexBuffer != nullptr) {
      IDirect3DIndexBuffer9* indices = static_cast<IDirect3DIndexBuffer9*>(FirstObject(draw->indexBuffer->backEnd));
      if (indices == nullptr) return -1;
      C.indexBuffer = nullptr;
      G_D3D_ApplyIndexBuffer(indices);
      hr = Call_IDirect3DDevice9_DrawIndexedPrimitive(type, 0, 0, UINT(draw->vertexCount), UINT(draw->firstIndex),
                                                     G_D3D_PrimitiveCount(draw->topology, draw->indexCount));
    } else {
      hr = DrawPrimitive(type, UINT(draw->firstVertex), G_D3D_PrimitiveCount(draw->topology, draw->vertexCount));
    }
  } else {
    const uint8_t* vertices = static_cast<const uint8_t*>(draw->vertices);
    if (draw->indices != nullptr) {
      hr = Call_IDirect3DDevice9_DrawIndexedPrimitiveUP(
          type, 0, UINT(draw->vertexCount), G_D3D_PrimitiveCount(draw->topology, draw->indexCount),
          static_cast<const uint8_t*>(draw->indices) + size_t(draw->firstIndex) * size_t(draw->indexSize),
          draw->indexSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, vertices, UINT(stride));
    } else {
      hr = Call_IDirect3DDevice9_DrawPrimitiveUP(type, G_D3D_PrimitiveCount(draw->topology, draw->vertexCount),
                                                 vertices + size_t(draw->firstVertex) * size_t(stride),
                                                 UINT(stride));
    }
    C.vertexBuffer = nullptr;
    C.indexBuffer = nullptr;
  }
  g.drawCallsThisFrame++;
  C.stateChanged = 1;
  return FAILED(hr) ? -1 : 0;
}

// ---------------------------------------------------------------------------------------
// Shadow maps

int G_D3D_CreateShadowMapTextures(ShadowMapRecord* shadowMap, int loadingThread) {
  D3D9ShadowMapArea* area = D3D9_ShadowMapObjects(shadowMap);
  if (!HasD3D9Device() || area == nullptr || shadowMap->width < 1 || shadowMap->height < 1) return -1;
  // NOTE: the ShadowMap record keeps no bit depth (no operation of this program asks for a
  // 16-bit map): every map takes the format of the deeper maps, index 44 with depth kind 2.
  const D3DFORMAT format = D3DFORMAT(Info.textureFormats[44]);
  if (format == D3DFMT_UNKNOWN) {
    AppendLogTextUTF16LE(ZK_W("シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"));
    return -1;
  }
  const UINT width = UINT(shadowMap->width), height = UINT(shadowMap->height);
  if (area->depth == nullptr) {
    // The deepest depth format the device has, from the 32-bit kind down.
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    for (int kind = 2; kind >= 0 && depthFormat == D3DFMT_UNKNOWN; kind--) {
      depthFormat = D3DFORMAT(Info.depthFormats[kind]);
    }
    if (depthFormat == D3DFMT_UNKNOWN ||
        FAILED(Call_IDirect3DDevice9_CreateDepthStencilSurface_AnyThread(width, height, depthFormat,
                                                                         D3DMULTISAMPLE_NONE, 0, FALSE, &area->depth,
                                                                         nullptr, loadingThread)) ||
        area->depth == nullptr) {
      area->depth = nullptr;
      AppendLogTextUTF16LE(ZK_W("シャドウマップ用深度サーフェスの作成に失敗しました\n"));
      return -1;
    }
  }
  if (area->texture != nullptr) return 0;
  if (FAILED(Call_IDirect3DDevice9_CreateTexture_AnyThread(width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                                          D3DPOOL_DEFAULT, &area->texture, nullptr, loadingThread)) ||
      area->texture == nullptr) {
    area->texture = nullptr;
    AppendLogTextUTF16LE(ZK_W("シャドウマップ用テクスチャの作成に失敗しました\n"));
    return -1;
  }
  if (FAILED(Call_IDirect3DTexture9_GetSurfaceLevel_AnyThread(area->texture, 0, &area->surface, loadingThread)) ||
      area->surface == nullptr) {
    area->surface = nullptr;
    AppendLogTextUTF16LE(ZK_W("シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n"));
    return -1;
  }
  return 0;
}

int G_D3D_PF_ReleaseShadowMap(ShadowMapRecord* shadowMap) {
  D3D9ShadowMapArea* area = D3D9_ShadowMapObjects(shadowMap);
  if (area == nullptr) return 0;
  // A texture stage the device still samples from would keep the texture alive there.
  for (int stage = 0; stage < D3D9_STAGES; stage++) {
    if (area->texture != nullptr && C.stages[stage].texture == area->texture) {
      g_D3D9Calls.SetTexture(uint32_t(stage), nullptr);
      if (stage < 4) g_D3D9Calls.SetTexture(uint32_t(D3DVERTEXTEXTURESAMPLER0 + stage), nullptr);
      C.stages[stage].texture = nullptr;
    }
  }
  IUnknown* objects[3] = {area->depth, area->surface, area->texture};
  for (IUnknown* object : objects) {
    if (object != nullptr) Call_IUnknown_Release(object);
  }
  area->depth = nullptr;
  area->surface = nullptr;
  area->texture = nullptr;
  return 0;
}
