// ZkGraphicsD3D9UserShader: the Direct3D 9 back end's part of the program's own drawing: the
// device buffers of VertexBuffer and IndexBuffer handles and the draws made with the
// program's shaders (the device shaders and shadow maps are made in ZkGraphicsD3D9PF.cpp).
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

HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT first, UINT primitives) {
  return g_D3D9Interfaces.device->DrawPrimitive(type, first, primitives);
}

}  // namespace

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

