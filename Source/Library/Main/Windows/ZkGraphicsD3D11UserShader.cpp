// ZkGraphicsD3D11UserShader: the Direct3D 11 back end's part of the user's own drawing: the
// device buffers of VertexBuffer, IndexBuffer and ShaderConstantBuffer handles, constant
// writes, the draws made with the user's shaders, and what becomes of these objects when the
// device is lost and made again.
// A draw with the user's shaders takes the core's draw state as every draw does (blend mode,
// depth, culling, texture addressing through G_D3D11_PrepareDraw), then binds the selected
// shaders, the texture stages and the constant buffers the program chose, draws, and leaves
// the state cache marked so that the next library draw sets its own shaders up again.
// Depends on: the call wrappers, the state cache and draw set-up (Main/ZkGraphicsD3D11State,
// Main/ZkGraphicsD3D11DrawPure), the core's handle records (ZkGraphicsShader.h).
#include "Windows/ZkGraphicsD3D11PF.h"

#include <cstring>

#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsShader.h"
#include "ZkHandle.h"
#include "ZkLog.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11UserShader.cpp"

static_assert(sizeof(D3D11ShaderArea) <= sizeof(GraphicsBackEndArea), "the shader record fits its area");
static_assert(sizeof(D3D11BufferArea) <= sizeof(GraphicsBackEndArea), "the buffer record fits its area");

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;

D3D11BufferArea* BufferArea(VertexBufferRecord* record) {
  return record != nullptr && record->backEnd != nullptr ? reinterpret_cast<D3D11BufferArea*>(record->backEnd->bytes)
                                                          : nullptr;
}

D3D11ConstantBuffer* ConstantBufferOf(ShaderConstantBufferRecord* record) {
  if (record == nullptr || record->backEnd == nullptr) return nullptr;
  return reinterpret_cast<D3D11ConstantBufferArea*>(record->backEnd->bytes)->buffer;
}

D3D11ShaderArea* ShaderArea(ShaderRecord* shader) {
  return shader != nullptr && shader->backEnd != nullptr ? reinterpret_cast<D3D11ShaderArea*>(shader->backEnd->bytes)
                                                          : nullptr;
}

// The device buffer of a constant buffer, with its system copy uploaded when it changed.
ID3D11Buffer* UploadedBuffer(int handle) {
  ShaderConstantBufferRecord* record =
      reinterpret_cast<ShaderConstantBufferRecord*>(GetLoadedHandleObject(handle, HANDLETYPE_SHADERCONSTANTBUFFER));
  D3D11ConstantBuffer* buffer = ConstantBufferOf(record);
  if (buffer == nullptr || buffer->buffer == nullptr) return nullptr;
  G_D3D11_UploadConstantBuffer(buffer);
  return buffer->buffer;
}

// The library's own buffers in slots 0-3 of a stage (0 vertex, 1 pixel).
void StandardConstantBuffers(int stage, ID3D11Buffer* out[4]) {
  const D3D11StandardConstantBuffer vertex[4] = {D3D11_CB_COMMON, D3D11_CB_VS_BASE, D3D11_CB_VS_OTHER,
                                                 D3D11_CB_VS_LOCAL_WORLD};
  const D3D11StandardConstantBuffer pixel[4] = {D3D11_CB_COMMON, D3D11_CB_PS_BASE, D3D11_CB_PS_SHADOW,
                                                D3D11_CB_PS_FILTER};
  for (int i = 0; i < 4; i++) {
    const D3D11ConstantBuffer* buffer = C.standard[stage == 0 ? vertex[i] : pixel[i]];
    out[i] = buffer != nullptr ? buffer->buffer : nullptr;
  }
}

// Binds the program's constant buffers of one stage; 1 when one of them took a slot of the
// library's own buffers.
int BindUserConstantBuffers(int stage) {
  ID3D11Buffer* buffers[SHADER_CONSTANT_SLOTS] = {};
  StandardConstantBuffers(stage, buffers);
  int replaced = 0;
  int count = 4;
  for (int slot = 0; slot < SHADER_CONSTANT_SLOTS; slot++) {
    const int handle = g_ShaderConstantBindings.handles[stage][slot];
    if (handle == 0) continue;
    ID3D11Buffer* buffer = UploadedBuffer(handle);
    if (buffer == nullptr) continue;
    buffers[slot] = buffer;
    if (slot < 4) replaced = 1;
    if (slot + 1 > count) count = slot + 1;
  }
  if (stage == 0) {
    G_D3D11_ChangeVSConstantBuffers(0, count, buffers);
  } else {
    G_D3D11_ChangePSConstantBuffers(0, count, buffers);
  }
  return replaced;
}

void RestoreStandardConstantBuffers(int stage) {
  ID3D11Buffer* buffers[4];
  StandardConstantBuffers(stage, buffers);
  if (stage == 0) {
    G_D3D11_ChangeVSConstantBuffers(0, 4, buffers);
  } else {
    G_D3D11_ChangePSConstantBuffers(0, 4, buffers);
  }
}

// The pixel-stage view of a texture stage's Graph or ShadowMap, or null.
ID3D11ShaderResourceView* StageView(int handle) {
  if (handle == 0) return nullptr;
  if (GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    const GraphImageBody* body = graph->body;
    if (body == nullptr || body->request.texture == 0 || body->tileCount < 1) return nullptr;
    const D3D11TileDevice* device = D3D11_TileDevice(&body->tiles[0]);
    return device != nullptr ? device->shaderResourceView : nullptr;
  }
  const D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(LookupShadowMapRecord(handle, 0));
  return area != nullptr ? area->shaderResourceView : nullptr;
}

// The vertex shader and input layout of a draw: the program's vertex shader with a layout
// made for it, or the library's own for the vertex format. -1 when the layout cannot be made.
int BindVertexStage(int format) {
  const int selected = g_GraphicsState.vertexShader;
  if (selected <= 0) {
    G_D3D11_ChangeVertexShader(C.shaders.baseVS[format], 1);
    G_D3D11_ChangeInputLayout(C.shaders.baseLayout[format]);
    return 0;
  }
  ShaderRecord* shader = LookupShaderRecord(selected, 0);
  D3D11ShaderArea* area = ShaderArea(shader);
  if (area == nullptr || area->vertexShader == nullptr) return -1;
  if (area->layouts[format] == nullptr &&
      G_D3D11_CreateFormatInputLayout(format, shader->code, size_t(shader->codeSize), &area->layouts[format]) < 0) {
    AppendLogTextW(ZK_W("頂点シェーダーの入力と頂点データの形式が合わないため ID3D11InputLayout を作成できませんでした\n"));
    return -1;
  }
  G_D3D11_ChangeVertexShader(area->vertexShader, 0);
  G_D3D11_ChangeInputLayout(area->layouts[format]);
  return 0;
}

int CopyIntoCommonVertexBuffer(const void* vertices, uint64_t bytes) {
  if (G_D3D11_GrowCommonVertexBuffer(bytes) != 0) return -1;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(Call_ID3D11DeviceContext_Map(C.commonVertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) ||
      mapped.pData == nullptr) {
    return -1;
  }
  std::memcpy(mapped.pData, vertices, size_t(bytes));
  Call_ID3D11DeviceContext_Unmap(C.commonVertexBuffer, 0);
  return 0;
}

HRESULT CreateDeviceBuffer(UINT bytes, UINT bind, const void* initial, ID3D11Buffer** out) {
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = bytes;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  D3D11_SUBRESOURCE_DATA data = {};
  data.pSysMem = initial;
  const HRESULT hr = Call_ID3D11Device_CreateBuffer(&desc, initial != nullptr ? &data : nullptr, out);
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Buffers

int G_D3D11_PF_CreateUserBuffer(VertexBufferRecord* buffer, int index) {
  D3D11BufferArea* area = BufferArea(buffer);
  if (!HasD3D11Device() || area == nullptr) return -1;
  const UINT bytes = UINT(buffer->elementSize) * UINT(buffer->elementCount);
  if (FAILED(CreateDeviceBuffer(bytes, index ? D3D11_BIND_INDEX_BUFFER : D3D11_BIND_VERTEX_BUFFER, buffer->data,
                                &area->buffer))) {
    AppendLogTextW(index ? ZK_W("インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n")
                         : ZK_W("頂点バッファハンドル用の頂点バッファの作成に失敗しました\n"));
    return -1;
  }
  return 0;
}

int G_D3D11_PF_CreateShaderConstBuffer(ShaderConstantBufferRecord* buffer) {
  if (!HasD3D11Device() || buffer == nullptr || buffer->backEnd == nullptr) return -1;
  D3D11ConstantBufferArea* area = reinterpret_cast<D3D11ConstantBufferArea*>(buffer->backEnd->bytes);
  area->buffer = G_D3D11_NewConstantBuffer(uint32_t(buffer->size), 0);
  return area->buffer != nullptr ? 0 : -1;
}

int G_D3D11_PF_WriteShaderConstBuffer(ShaderConstantBufferRecord* buffer, int offset, const void* data, int size) {
  D3D11ConstantBuffer* record = ConstantBufferOf(buffer);
  if (!HasD3D11Device() || record == nullptr) return -1;
  std::memcpy(record->systemCopy + offset, data, size_t(size));
  record->changed = 1;
  // Uploaded at the next draw that binds it, so that many writes cost one upload.
  return 0;
}

void D3D11_ReleaseUserShaderLayouts(D3D11ShaderArea* area) {
  for (ID3D11InputLayout*& layout : area->layouts) {
    if (layout == nullptr) continue;
    if (C.inputLayout == layout) C.inputLayout = nullptr;
    Call_ID3D11InputLayout_Release(layout);
    layout = nullptr;
  }
}

void G_D3D11_ReleaseUserConstantBuffers() {
  D3D11_ForEachHandleRecord(HANDLETYPE_SHADERCONSTANTBUFFER, true, [](HandleHeader* header) {
    D3D11ConstantBuffer* buffer = ConstantBufferOf(reinterpret_cast<ShaderConstantBufferRecord*>(header));
    if (buffer == nullptr || buffer->buffer == nullptr) return;
    for (int32_t i = 0; i < D3D11_CONSTANT_BUFFER_SLOTS; i++) {
      if (C.vsConstantBuffers[i] == buffer->buffer) C.vsConstantBuffers[i] = nullptr;
      if (C.psConstantBuffers[i] == buffer->buffer) C.psConstantBuffers[i] = nullptr;
    }
    Call_ID3D11Buffer_Release(buffer->buffer);
    buffer->buffer = nullptr;
  });
}

void G_D3D11_RecreateUserConstantBuffers() {
  D3D11_ForEachHandleRecord(HANDLETYPE_SHADERCONSTANTBUFFER, false, [](HandleHeader* header) {
    D3D11ConstantBuffer* buffer = ConstantBufferOf(reinterpret_cast<ShaderConstantBufferRecord*>(header));
    if (buffer == nullptr || buffer->buffer != nullptr) return;
    // The system copy holds what was written: the new buffer starts with it.
    if (FAILED(CreateDeviceBuffer(buffer->size, D3D11_BIND_CONSTANT_BUFFER, buffer->systemCopy, &buffer->buffer))) {
      AppendLogTextW(ZK_W("定数バッファ用の ID3D11Buffer の作成に失敗しました\n"));
      return;
    }
    buffer->changed = 0;
  });
}

// ---------------------------------------------------------------------------------------
// Draws with the user's shaders

int G_D3D11_PF_DrawUserShaderPrimitive(const UserShaderDraw* draw) {
  if (!HasD3D11Device()) return -1;
  GraphicsState& g = g_GraphicsState;
  const int format = draw->vertexFormat;
  const int stride = G_D3D11_VertexFormatStride(format);
  if (stride == 0) return -1;
  D3D11Batch_FlushAll();

  // The core's draw state, as for any draw; the shaders chosen there are replaced below.
  int flags = D3D11_DRAWFLAG_CORE_ADDRESS;
  flags |= draw->draw3D ? (D3D11_DRAWFLAG_DEPTH_3D | D3D11_DRAWFLAG_CULL | D3D11_DRAWFLAG_FOG)
                        : D3D11_DRAWFLAG_UNTEXTURED_2D;
  G_D3D11_PrepareDraw(flags);

  if (BindVertexStage(format) < 0) return -1;
  if (G_D3D11_ChangePixelShaderByHandle(g.pixelShader) < 0) return -1;
  if (g.geometryShaderSlot > 0) {
    if (G_D3D11_ChangeGeometryShaderByHandle(g.geometryShaderSlot) < 0) return -1;
  } else {
    G_D3D11_ClearGeometryShader();
  }

  ID3D11ShaderResourceView* views[SHADER_TEXTURE_STAGES];
  for (int stage = 0; stage < SHADER_TEXTURE_STAGES; stage++) views[stage] = StageView(g.shaderTextures[stage]);
  G_D3D11_ChangePSShaderResources(0, SHADER_TEXTURE_STAGES, views);
  const int vertexReplaced = BindUserConstantBuffers(0);
  const int pixelReplaced = BindUserConstantBuffers(1);

  G_D3D11_ChangePrimitiveTopology(draw->topology);
  if (draw->vertexBuffer != nullptr) {
    D3D11BufferArea* area = BufferArea(draw->vertexBuffer);
    if (area == nullptr || area->buffer == nullptr) return -1;
    G_D3D11_ChangeVertexBuffer(area->buffer, UINT(stride));
  } else {
    if (CopyIntoCommonVertexBuffer(draw->vertices, uint64_t(draw->vertexCount) * uint64_t(stride)) != 0) return -1;
    G_D3D11_ChangeVertexBuffer(C.commonVertexBuffer, UINT(stride));
  }
  if (draw->indexBuffer != nullptr) {
    D3D11BufferArea* area = BufferArea(draw->indexBuffer);
    if (area == nullptr || area->buffer == nullptr) return -1;
    const int32_t indexFormat = draw->indexSize == 4 ? ZK_DXGI_FORMAT_R32_UINT : ZK_DXGI_FORMAT_R16_UINT;
    G_D3D11_ChangeIndexBuffer(area->buffer, indexFormat);
  }

  G_D3D11_ApplyDirtyStates();
  if (draw->indexBuffer != nullptr) {
    Call_ID3D11DeviceContext_DrawIndexed(UINT(draw->indexCount), UINT(draw->firstIndex), 0);
  } else {
    Call_ID3D11DeviceContext_Draw(UINT(draw->vertexCount), UINT(draw->firstVertex));
  }
  g.drawCallsThisFrame++;

  // The library's shaders read their own constants from slots 0-3.
  if (vertexReplaced) RestoreStandardConstantBuffers(0);
  if (pixelReplaced) RestoreStandardConstantBuffers(1);
  C.stateChanged = 1;
  return 0;
}
