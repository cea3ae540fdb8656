// ZkGraphicsD3D11Buffer: the Direct3D 11 back end's immediate draws through the common
// dynamic vertex and index buffers, the depth buffer of the back buffer, and the
// re-creation of the device objects behind the graphics core's handles after a device
// rebuild. The constant buffers and the common buffers' growth are in the pure half
// (Main/ZkGraphicsD3D11State).
// Depends on: the call wrappers, the state cache, the standard 3D shader choice, the
// graphics core's handle records and dispatchers.
#include "Windows/ZkGraphicsD3D11.h"

#include <cstring>

#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Buffer.cpp"

namespace {

// References, not copies: writes through these names change the back end's globals directly. The
// first supplies output windows and depth formats, the second holds the current bindings, the
// common buffers and the depth buffer.
D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;

// Replaces the buffer's contents from offset 0. The size is not checked here, so the callers grow
// the buffer to at least `bytes` first. A discarding map leaves the old contents to draws already
// queued and hands back undefined memory, so nothing from an earlier draw may be relied on
// afterwards.
int CopyIntoDynamic(ID3D11Buffer* buffer, const void* data, size_t bytes) {
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(Call_ID3D11DeviceContext_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) || !mapped.pData) return -1;
  std::memcpy(mapped.pData, data, bytes);
  Call_ID3D11DeviceContext_Unmap(buffer, 0);
  return 0;
}

// Topology, layout and (when asked) vertex shader of a common-buffer draw; -1 when the
// standard 3D shaders cannot be set up.
int PrepareCommonDraw(int format, int topology, int setVertexShader, bool indexed) {
  G_D3D11_ChangePrimitiveTopology(topology);
  ID3D11InputLayout* layout = C.shaders.baseLayout[format];
  // A layout that is already bound is skipped, except while `refresh` is set, when the cached
  // value is not enough to avoid the call.
  if (layout != C.inputLayout || C.refresh) G_D3D11_ChangeInputLayout(layout);
  // With 0 the vertex shader bound by the caller stays in place; topology and layout are still
  // set.
  if (setVertexShader) {
    if (format == D3D11_VERTEX3D) {
      // Zero means failure here, the reverse of the 0 / -1 results used by the functions in this
      // file.
      if (!Graphics_D3D11_Shader_Normal3DDraw_Setup()) return -1;
    } else {
      ID3D11VertexShader* shader = C.shaders.baseVS[format];
      if (shader != C.vertexShader || C.refresh) G_D3D11_ChangeVertexShader(shader, 1);
      if (indexed) G_D3D11_ClearGeometryShader();
    }
  }
  return 0;
}

}  // namespace

// Draws unindexed vertices from caller memory: grow the common buffer, upload, set the pipeline,
// draw. Returns -1 for a format without a stride, an empty count, no device or a failed step. The
// data is copied before the function returns, so the caller may reuse `vertices` at once.
int G_D3D11_DrawCommon(int format, int topology, const void* vertices, int count, int setVertexShader) {
  const int stride = G_D3D11_VertexFormatStride(format);
  if (stride == 0 || count <= 0 || !HasD3D11Device()) return -1;
  // Widened before multiplying: 100,000,000 vertices of 32 bytes make 3,200,000,000 bytes, more
  // than a signed 32-bit product can hold.
  const uint64_t bytes = uint64_t(count) * uint64_t(stride);
  if (G_D3D11_GrowCommonVertexBuffer(bytes) != 0) return -1;
  if (CopyIntoDynamic(C.commonVertexBuffer, vertices, size_t(bytes)) != 0) return -1;
  // Comes after the upload, so a failed copy returns before topology, layout or shader are changed
  // for this draw.
  if (PrepareCommonDraw(format, topology, setVertexShader, false) != 0) return -1;
  G_D3D11_ChangeVertexBuffer(C.commonVertexBuffer, UINT(stride));
  // Has to follow the last binding change and precede the draw, so that pending states take effect
  // for it.
  G_D3D11_ApplyDirtyStates();
  Call_ID3D11DeviceContext_Draw(UINT(count), 0);
  g_GraphicsState.drawCallsThisFrame++;
  return 0;
}

// Indexed counterpart of the common draw, with the same preconditions for vertices and indices.
// Index values are not compared with `count`; the caller must keep them below it.
int G_D3D11_DrawIndexedCommon(int format, int topology, const void* vertices, int count, const void* indices,
                              int indexCount, int indexFormat, int setVertexShader) {
  const int stride = G_D3D11_VertexFormatStride(format);
  // The index format sets the element size, and any other format gives 0 and is rejected below.
  // Six 16-bit indices take 12 bytes, six 32-bit ones 24.
  const int indexSize = indexFormat == ZK_DXGI_FORMAT_R16_UINT ? 2 : indexFormat == ZK_DXGI_FORMAT_R32_UINT ? 4 : 0;
  if (stride == 0 || indexSize == 0 || count <= 0 || indexCount <= 0 || !HasD3D11Device()) return -1;
  const uint64_t bytes = uint64_t(count) * uint64_t(stride);
  const uint64_t indexBytes = uint64_t(indexCount) * uint64_t(indexSize);
  // Both buffers are grown before either is filled, so a failed growth leaves no half-finished
  // upload.
  if (G_D3D11_GrowCommonVertexBuffer(bytes) != 0 || G_D3D11_GrowCommonIndexBuffer(indexBytes) != 0) return -1;
  if (CopyIntoDynamic(C.commonVertexBuffer, vertices, size_t(bytes)) != 0 ||
      CopyIntoDynamic(C.commonIndexBuffer, indices, size_t(indexBytes)) != 0) {
    return -1;
  }
  if (PrepareCommonDraw(format, topology, setVertexShader, true) != 0) return -1;
  G_D3D11_ChangeVertexBuffer(C.commonVertexBuffer, UINT(stride));
  G_D3D11_ChangeIndexBuffer(C.commonIndexBuffer, indexFormat);
  G_D3D11_ApplyDirtyStates();
  // Start index and base vertex are 0 because each upload begins at the start of its buffer.
  Call_ID3D11DeviceContext_DrawIndexed(UINT(indexCount), 0, 0);
  g_GraphicsState.drawCallsThisFrame++;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Depth buffer

int G_D3D11_ReleaseDepthBuffer() {
  // If this view is the cached depth target, the cache entries go too. Otherwise a later view
  // created at the same address could be taken for the one already bound.
  if (C.depthTargetView && C.depthTargetView == C.depthView) {
    C.depthTargetView = nullptr;
    C.depthTargetTexture = nullptr;
  }
  // Done while the view pointer is still valid, before its reference is given up.
  G_D3D11_ForgetDepthView(C.depthView);
  Call_ID3D11DepthStencilView_Release(C.depthView);
  Call_ID3D11Texture2D_Release(C.depthTexture);
  C.depthView = nullptr;
  C.depthTexture = nullptr;
  return 0;
}

// Replaces the depth buffer with one of the screen's size, then binds and clears it. On failure
// neither texture nor view remains, though the stored width, height and bit depth already have the
// new values.
int G_D3D11_CreateDepthBuffer() {
  if (!HasD3D11Device()) return -1;
  G_D3D11_ReleaseDepthBuffer();
  AppendLogTextW(ZK_W("深度バッファを作成します.... "));
  const GraphicsState& g = g_GraphicsState;
  C.depthWidth = g.screenWidth;
  C.depthHeight = g.screenHeight;
  C.depthBits = 16;
  // Direct3D 11 needs colour and depth targets bound together to have matching sample settings, so
  // they are copied from output 0's back buffer. Without one, a single sample is used.
  const DXGI_SAMPLE_DESC samples =
      E.outputs[0].backBuffer ? E.outputs[0].backBufferDesc.SampleDesc : DXGI_SAMPLE_DESC{1, 0};
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(C.depthWidth);
  desc.Height = UINT(C.depthHeight);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT(E.formats.depthTexture[0]);
  desc.SampleDesc = samples;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  if (FAILED(Call_ID3D11Device_CreateTexture2D(&desc, nullptr, &C.depthTexture)) || !C.depthTexture) {
    C.depthTexture = nullptr;
    AppendLogTextW(ZK_W("深度バッファ用 Texture2D の作成に失敗しました\n"));
    return -1;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
  view.Format = DXGI_FORMAT(E.formats.depthView[0]);
  // The view's dimension must suit the texture: a sample count of 4 selects the multisampled kind,
  // a count of 1 the plain one.
  view.ViewDimension = samples.Count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  view.Texture2D.MipSlice = 0;
  if (FAILED(Call_ID3D11Device_CreateDepthStencilView(C.depthTexture, &view, &C.depthView)) || !C.depthView) {
    C.depthView = nullptr;
    AppendLogTextW(ZK_W("深度バッファ用 DepthStencilView の作成に失敗しました\n"));
    // The texture was already created, so it is released here rather than left without a view.
    G_D3D11_ReleaseDepthBuffer();
    return -1;
  }
  G_D3D11_ChangeDepthStencilTarget(C.depthTexture, C.depthView);
  // A new texture's contents are undefined; 1.0 is the far end of the depth range, so the first
  // draws pass a less-than test.
  Call_ID3D11DeviceContext_ClearDepthStencilView(C.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Handle objects after a device rebuild

namespace {

// Makes the device buffer of one vertex or index buffer handle again and refills it from the
// record's system copy. The old pointer is overwritten without a release, so it must have been
// released before. A failure is logged and leaves a null buffer, and the other handles are still
// processed.
void RecreateBuffer(VertexBufferRecord* record, UINT bind, const ZkWChar* failure, bool index) {
  if (!record->backEnd) return;
  D3D11BufferArea* area = reinterpret_cast<D3D11BufferArea*>(record->backEnd->bytes);
  D3D11_BUFFER_DESC desc = {};
  // Element size times count: 1000 elements of 32 bytes give 32,000 bytes.
  desc.ByteWidth = UINT(record->elementSize) * UINT(record->elementCount);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  if (FAILED(Call_ID3D11Device_CreateBuffer(&desc, nullptr, &area->buffer)) || !area->buffer) {
    area->buffer = nullptr;
    AppendLogTextW(failure);
    return;
  }
  // The buffer is created without initial data, so the whole range, from element 0 on, is uploaded
  // here.
  if (index) {
    GHw_UpdateIndexBuffer(record, 0, record->data, record->elementCount);
  } else {
    GHw_UpdateVertexBuffer(record, 0, record->data, record->elementCount);
  }
}

}  // namespace

// Rebuilds device objects from what the handle records kept in system memory. Handles keep their
// records, so their numbers stay valid. Failures of single objects do not change the result, which
// is 0 in every case.
int G_D3D11_RecreateHandleObjects() {
  // After a failed device start there is nothing to make the objects on.
  if (!HasD3D11Device()) return 0;
  // Graphs cut from one image share its body: each body gets its textures once.
  const HandleTypeSlot& graphs = g_HandleTypeTable[HANDLETYPE_GRAPH];
  // At least 1, so the allocation size is never zero even with no graphs.
  const size_t capacity = graphs.registered ? size_t(graphs.count > 0 ? graphs.count : 1) : 1;
  GraphImageBody** done = static_cast<GraphImageBody**>(ZK_ALLOC(sizeof(GraphImageBody*) * capacity));
  size_t doneCount = 0;
  // The `false` here and in the loops below means records are visited without waiting for their
  // asynchronous loads.
  D3D11_ForEachHandleRecord(HANDLETYPE_GRAPH, false, [&](HandleHeader* header) {
    GraphImageBody* body = reinterpret_cast<GraphRecord*>(header)->body;
    if (!body) return;
    for (size_t i = 0; i < doneCount; i++) {
      // Leaves only the lambda, and the walk goes on with the next record. With three graphs on
      // one body, the first makes the textures and the other two stop here.
      if (done[i] == body) return;
    }
    GHw_CreateGraphTextures(body, 0);
    if (done && doneCount < capacity) done[doneCount++] = body;
  });
  if (done) MemFree(done);

  D3D11_ForEachHandleRecord(HANDLETYPE_SHADOWMAP, false, [](HandleHeader* header) {
    G_D3D11_CreateShadowMapTextures(reinterpret_cast<ShadowMapRecord*>(header));
  });
  D3D11_ForEachHandleRecord(HANDLETYPE_VERTEXBUFFER, false, [](HandleHeader* header) {
    RecreateBuffer(reinterpret_cast<VertexBufferRecord*>(header), D3D11_BIND_VERTEX_BUFFER,
                   ZK_W("頂点バッファハンドル用の頂点バッファの作成に失敗しました\n"), false);
  });
  D3D11_ForEachHandleRecord(HANDLETYPE_INDEXBUFFER, false, [](HandleHeader* header) {
    // Index buffer records are read through the vertex buffer type, so the fields used by the
    // helper must lie at the same place in both.
    RecreateBuffer(reinterpret_cast<VertexBufferRecord*>(header), D3D11_BIND_INDEX_BUFFER,
                   ZK_W("インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n"), true);
  });
  G_D3D11_RecreateUserConstantBuffers();
  D3D11_ForEachHandleRecord(HANDLETYPE_SHADER, false, [](HandleHeader* header) {
    ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(header);
    // Shaders are made again from the bytecode kept in the record; a record without it is skipped.
    if (!shader->backEnd || !shader->code) return;
    D3D11ShaderArea* area = reinterpret_cast<D3D11ShaderArea*>(shader->backEnd->bytes);
    const SIZE_T size = SIZE_T(shader->codeSize);
    switch (shader->kind) {
      case 0:
        // A failed creation stores null, so the area does not keep a pointer from the previous
        // device.
        if (FAILED(Call_ID3D11Device_CreateVertexShader(shader->code, size, nullptr, &area->vertexShader))) {
          area->vertexShader = nullptr;
        }
        break;
      case 1:
        if (FAILED(Call_ID3D11Device_CreatePixelShader(shader->code, size, nullptr, &area->pixelShader))) {
          area->pixelShader = nullptr;
        }
        break;
      case 2:
        if (FAILED(Call_ID3D11Device_CreateGeometryShader(shader->code, size, nullptr, &area->geometryShader))) {
          area->geometryShader = nullptr;
        }
        break;
      default: break;
    }
  });
  return 0;
}
