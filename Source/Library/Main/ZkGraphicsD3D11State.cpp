// ZkGraphicsD3D11State: the state cache, its setters, the shared state objects, the
// constant and common buffers and the vertex batch of the Direct3D 11 back end (see the
// header for the setter rule).
#include "ZkGraphicsD3D11State.h"

#include <cmath>
#include <cstring>

#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkThread.h"

// Keeps a record of the Direct3D 11 state so that redundant device calls are skipped and vertices
// can be drawn in batches. A typical setter compares its value with the record, flushes the
// vertices batched under the old value, stores the new one, and then either calls the device or
// raises a dirty flag. D3D11Batch_Flush closes the loop: it unmaps the vertex buffer, binds what
// the batch needs, turns dirty descriptions into state objects, uploads changed constant buffers
// and draws. That order matters, because a value stored before the flush would be applied to
// vertices queued earlier. While the refresh flag is set, setters send even equal values and do
// not flush, which G_D3D11_ApplyAllStates uses to send the whole record again.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsD3D11State.cpp"

// Device calls go through this table of function pointers. Flush, FlushHeldModelDraw and the
// release entries used during teardown are tested for null before use; the other entries must be
// filled in before a device is reported.
D3D11DeviceCalls g_D3D11Calls = {};
// The batch occupies one stretch of the vertex buffer, from batchStart to writeOffset, both in
// bytes. writeOffset survives an unmap, so a later map continues behind the vertices already
// drawn.
D3D11VertexBatch g_D3D11VertexBatch = {};
// Holds both what the device was last given and what is still waiting to be sent. A pointer left
// here after its object is released could match a new object at the same address and suppress a
// needed bind, so the release functions clear it.
D3D11DeviceStateCache g_D3D11StateCache = {};

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;
D3D11VertexBatch& B = g_D3D11VertexBatch;

// Guards the linked list of constant buffer records and its count, which G_D3D11_NewConstantBuffer
// and G_D3D11_DeleteConstantBuffer change.
TracedCriticalSection g_constantBufferLock;
int32_t g_constantBufferLockReady = 0;

// Setters test this first and return -1 without touching the cache, so a value given while there
// is no device is not remembered.
bool NoDevice() { return !D3D11_HasDevice(); }

// A changed value is stored only after the batch drawn with the old one has gone out.
void FlushUnlessRefresh() {
  // G_D3D11_ApplyAllStates flushes once up front and then calls the setters with refresh set, so
  // flushing again inside them is not needed.
  if (!C.refresh) D3D11Batch_FlushAll();
}

// memcpy writes the four bytes without requiring a float object or alignment at that address, so a
// constant block can be treated as plain bytes with mixed int and float fields.
void PutFloat(uint8_t* base, uint32_t offset, float value) { std::memcpy(base + offset, &value, 4); }
void PutInt(uint8_t* base, uint32_t offset, int32_t value) { std::memcpy(base + offset, &value, 4); }
float GetFloat(const uint8_t* base, uint32_t offset) {
  float value;
  std::memcpy(&value, base + offset, 4);
  return value;
}

// Writes `rows` columns of a row-vector matrix as rows (the shaders' transposed form).
void PutColumnsAsRows(uint8_t* base, uint32_t offset, const Mat4F* m, int32_t rows) {
  // Each output row is 16 bytes: column c of the matrix lands at offset + c * 16. For c = 1 and r
  // = 3 the value m[3][1], the y translation, goes to offset + 28. With rows = 3 the fourth column
  // is left out and 48 bytes are written.
  for (int32_t c = 0; c < rows; c++) {
    for (int32_t r = 0; r < 4; r++) PutFloat(base, offset + uint32_t(c * 16 + r * 4), m->m[r][c]);
  }
}

// Row vector times matrix, with the translation taken from row 3. A matrix that only translates by
// (0, 0, 5) turns (1, 2, 3) into (1, 2, 8).
Vec3F TransformPoint(const Mat4F& m, const Vec3F& p) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// Leaves out row 3, so moving the view does not change a direction. The result is not normalized:
// a scale in the matrix carries over into its length.
Vec3F TransformDirection(const Mat4F& m, const Vec3F& d) {
  return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
          d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

void PutVec3(uint8_t* base, uint32_t offset, const Vec3F& v) {
  PutFloat(base, offset, v.x);
  PutFloat(base, offset + 4, v.y);
  PutFloat(base, offset + 8, v.z);
}

// Position and direction of a light's block, seen through the cached view matrix.
void PutLightPlacement(uint8_t* common, int32_t light) {
  // Reads the light and the view matrix from the cache, so both must be stored before this is
  // called. Each vector writes 12 bytes, which leaves the range at block + 28 and the falloff at
  // block + 44 untouched.
  const LightParams& p = C.lights[light];
  const uint32_t block = uint32_t(light) * 112;
  PutVec3(common, block + 16, TransformPoint(C.viewMatrix, p.position));
  PutVec3(common, block + 32, TransformDirection(C.viewMatrix, p.direction));
}

void SetIdentity(Mat4F* m) {
  std::memset(m, 0, sizeof(*m));
  for (int32_t i = 0; i < 4; i++) m->m[i][i] = 1.0f;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Vertex batch

namespace {

// Leaves writeOffset alone, so the next D3D11Batch_MapIfNeeded resumes behind the existing
// vertices. A second call does nothing, because mappedBase is already null.
void Unmap() {
  if (!B.mappedBase) return;
  g_D3D11Calls.UnmapBuffer(B.vertexBuffer);
  B.mappedBase = nullptr;
  B.writePointer = nullptr;
}

// Starts the buffer over: discards its contents (the device keeps what earlier draws read)
// and maps it at its beginning.
void Restart() {
  // The offset has to be zero before mapping, because D3D11Batch_MapIfNeeded chooses the
  // discarding map by it. Vertices batched but not yet drawn would be lost, so callers come here
  // with an empty batch.
  Unmap();
  B.writeOffset = 0;
  D3D11Batch_MapIfNeeded();
}

// Counts a draw of `vertices` and hands the queued commands over at the mark.
void CountDrawn(int32_t vertices) {
  // Adds up what was drawn since the last hand-over. Quads are counted by their six indices and
  // other topologies by their vertices. The total returns to zero at the mark even when the table
  // has no Flush entry.
  g_D3D11Calls.CountDrawCall();
  B.verticesSinceFlush += vertices;
  if (B.verticesSinceFlush >= D3D11_BATCH_VERTICES_PER_FLUSH) {
    if (g_D3D11Calls.Flush) g_D3D11Calls.Flush();
    B.verticesSinceFlush = 0;
  }
}

// Reserves `count` vertices of the current format behind the batch, flushing first by the
// flush rule and when the rest of the buffer cannot hold them.
uint8_t* Reserve(int32_t topology, int32_t quads, int32_t count) {
  // The format is worked out for vertex class 0, the class that D3D11Batch_Flush(0) below leaves
  // behind, so the stride used here matches the one the batch will be drawn with.
  const int32_t format = G_D3D11_BatchVertexFormat(0, B.textureMode);
  const int32_t stride = G_D3D11_VertexFormatStride(format);
  // A request for the full capacity or more is refused with nullptr before anything is flushed or
  // changed.
  if (count <= 0 || count >= G_D3D11_VertexBatchCapacity(format)) return nullptr;
  // A held model draw was issued before these vertices, so it has to go out first to keep the
  // drawing order.
  if (g_D3D11Calls.FlushHeldModelDraw) g_D3D11Calls.FlushHeldModelDraw();
  // Widened to 64 bits before the multiplication, so the comparisons with the buffer size below
  // cannot overflow.
  const int64_t bytes = int64_t(count) * stride;
  // A batch is one unbroken stretch of the buffer drawn with one topology. It is therefore closed
  // when the flush rule asks for it, and also when the new vertices would run past the end of the
  // buffer.
  if (G_D3D11_BatchNeedsFlush(B.vertexClass, B.topology, B.quads, B.vertexCount, B.textureMode, topology, quads,
                              count) ||
      (B.vertexCount > 0 && B.writeOffset + bytes > D3D11_VERTEX_BATCH_BYTES)) {
    // The flush draws with the topology and quads still stored in the batch, so the new ones may
    // be written only after it.
    D3D11Batch_Flush(0);
    B.topology = topology;
    B.quads = quads;
  }
  if (B.vertexCount == 0) {
    // A new batch starts on a whole vertex of its format behind the last one, or at the
    // start of a fresh buffer when it would not fit there.
    const int32_t start = (B.writeOffset + stride - 1) / stride * stride;
    if (start + bytes > D3D11_VERTEX_BATCH_BYTES) {
      Restart();
      B.batchStart = 0;
    } else {
      B.batchStart = start;
      B.writeOffset = start;
    }
  }
  // Without a mapping the vertices are dropped: nullptr goes back before the offset or the count
  // moves, so a later flush does not draw room that nobody filled.
  if (!B.mappedBase) return nullptr;
  uint8_t* out = B.mappedBase + B.writeOffset;
  // The room counts as used from here on, so the caller must fill all of it before the next flush
  // draws it.
  B.writeOffset += int32_t(bytes);
  B.writePointer = B.mappedBase + B.writeOffset;
  B.vertexCount += count;
  return out;
}

}  // namespace

// Draws the batch and leaves the buffer mapped for the next one. A vertexClass of -1 keeps the
// current class; zero or more selects the class of the vertices to come. The setters called from
// here are ones that do not flush themselves, so the call cannot recurse.
int32_t D3D11Batch_Flush(int32_t vertexClass) {
  if (NoDevice()) return -1;
  if (B.vertexCount > 0 && !g_D3D11Calls.IsEndRequested() && !B.skip) {
    const int32_t format = G_D3D11_BatchVertexFormat(B.vertexClass, B.textureMode);
    // Direct3D 11 does not allow a draw to read a buffer that is still mapped, so the mapping ends
    // before the draw and D3D11Batch_MapIfNeeded opens it again at the end.
    Unmap();
    if (B.topology != C.topology) G_D3D11_ChangePrimitiveTopology(B.topology);
    ID3D11InputLayout* layout = C.shaders.baseLayout[format];
    if (layout != C.inputLayout) G_D3D11_ChangeInputLayout(layout);
    ID3D11VertexShader* shader = C.shaders.baseVS[format];
    if (shader != C.vertexShader) G_D3D11_ChangeVertexShader(shader, 1);
    // The batch uses its own vertex shader and layout, and a geometry shader left over from
    // another draw would still process its triangles.
    if (C.geometryShader) G_D3D11_ClearGeometryShader();
    const uint32_t stride = uint32_t(G_D3D11_VertexFormatStride(format));
    // The stride is bound together with the buffer, so a change of vertex format alone also needs
    // a new bind of the same buffer.
    if (C.vertexBuffer != B.vertexBuffer || C.vertexStride != stride) {
      G_D3D11_ChangeVertexBuffer(B.vertexBuffer, stride);
    }
    if (B.quads) G_D3D11_ChangeIndexBuffer(B.quadIndices, ZK_DXGI_FORMAT_R16_UINT);
    // Setters flush before they store, so what is dirty at this point was set before these
    // vertices were appended and belongs to them. It has to reach the device before the draw
    // below.
    G_D3D11_ApplyDirtyStates();
    // Exact because Reserve starts a batch on a multiple of the stride: 120 bytes at a stride of
    // 24 make vertex 5.
    const int32_t first = B.batchStart / int32_t(stride);
    if (B.quads) {
      // Quads go out up to each hand-over mark: a software device that is handed a whole
      // frame's quads in one draw holds all their triangles at once. Each part is drawn
      // through the same indices from its own first corner; the triangles and their order
      // are those of one draw.
      const int32_t quads = B.vertexCount / 4;
      for (int32_t done = 0; done < quads;) {
        // Ten quads split into parts of 6 and 4 become 36 indices from base vertex first, then 24
        // indices from first + 24. The loop relies on each part being at least one quad.
        const int32_t part = G_D3D11_QuadsBeforeHandOver(B.verticesSinceFlush, quads - done);
        g_D3D11Calls.DrawIndexed(uint32_t(part * 6), 0, first + done * 4);
        CountDrawn(part * 6);
        done += part;
      }
    } else {
      g_D3D11Calls.Draw(uint32_t(B.vertexCount), uint32_t(first));
      CountDrawn(B.vertexCount);
    }
  } else if (B.vertexCount > 0) {
    // Dropped vertices: no draw reads them, so the next batch may write over them.
    B.writeOffset = B.batchStart;
  }
  // Reached for drawn and for dropped vertices alike, so the next append finds an empty batch in
  // both cases.
  B.vertexCount = 0;
  if (vertexClass >= 0) B.vertexClass = vertexClass;
  D3D11Batch_MapIfNeeded();
  return 0;
}

// Does nothing when there is no buffer or it is already mapped, so it can be called after any step
// that may have unmapped it.
void D3D11Batch_MapIfNeeded() {
  if (!B.vertexBuffer || B.mappedBase) return;
  ZkD3D11Mapped mapped = {};
  // Behind earlier batches the buffer is mapped without overwriting what their draws read;
  // a buffer started over is discarded.
  const int32_t type = B.writeOffset > 0 ? ZK_D3D11_MAP_WRITE_NO_OVERWRITE : ZK_D3D11_MAP_WRITE_DISCARD;
  // NOTE: a failed Map (a removed device) leaves the batch unmapped; appends are then
  // dropped by the appends instead of being written through a null pointer.
  if (g_D3D11Calls.MapBuffer(B.vertexBuffer, type, &mapped) == 0 && mapped.pData) {
    B.mappedBase = static_cast<uint8_t*>(mapped.pData);
    B.writePointer = B.mappedBase + B.writeOffset;
  }
}

// Used by setters and state changes that affect both kinds of pending work. The -1 keeps the
// vertex class, so the batch can go on in the same format.
void D3D11Batch_FlushAll() {
  D3D11Batch_Flush(-1);
  if (g_D3D11Calls.FlushHeldModelDraw) g_D3D11Calls.FlushHeldModelDraw();
}

void D3D11Batch_FramePresented() {
  // The hand-over count covers one frame, so it starts again from zero after a present.
  B.verticesSinceFlush = 0;
  // The next frame's batches start at the buffer's beginning (discarded): a frame of up to a
  // batch's capacity then goes out in one draw, where behind the last frame's batches it would
  // reach the buffer's end and be drawn in two.
  if (B.vertexBuffer && B.vertexCount == 0 && B.writeOffset > 0) Restart();
}

// The vertices are drawn as they are written, without indices. The caller has to fill the returned
// memory completely and must handle nullptr.
uint8_t* D3D11Batch_Append(int32_t topology, int32_t count) { return Reserve(topology, 0, count); }

uint8_t* D3D11Batch_AppendQuads(int32_t quads) {
  // The same index buffer serves every quad batch, so one append may not hold more quads than the
  // limit. The check also keeps quads * 4 from overflowing.
  if (quads <= 0 || quads > D3D11_VERTEX_BATCH_MAX_QUADS) return nullptr;
  return Reserve(ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 1, quads * 4);
}

// Creates whichever of the two buffers is missing, so a repeated call succeeds without replacing
// anything. Later flushes need both: the vertex buffer takes the batch, and the index buffer turns
// four corners into two triangles.
int32_t G_D3D11_CreateStandardVertexBuffer() {
  AppendLogTextW(ZK_W("標準描画用の頂点バッファの作成.... "));
  const ZkD3D11BufferDesc desc = {uint32_t(D3D11_VERTEX_BATCH_BYTES), ZK_D3D11_USAGE_DYNAMIC,
                                  ZK_D3D11_BIND_VERTEX_BUFFER, ZK_D3D11_CPU_ACCESS_WRITE, 0, 0};
  if (B.vertexBuffer == nullptr) {
    if (g_D3D11Calls.CreateBuffer(&desc, nullptr, &B.vertexBuffer, 0) != 0) {
      B.vertexBuffer = nullptr;
      AppendLogTextW(ZK_W("失敗\n"));
      return -1;
    }
    B.writeOffset = 0;
    B.batchStart = 0;
  }
  if (B.quadIndices == nullptr) {
    uint16_t* indices =
        static_cast<uint16_t*>(MemAlloc(sizeof(uint16_t) * D3D11_QUAD_INDEX_COUNT, __FILE__, __LINE__));
    // Stays -1 when the index memory could not be allocated, so that case takes the same failure
    // path as a failed CreateBuffer.
    int32_t made = -1;
    if (indices != nullptr) {
      G_D3D11_BuildQuadIndices(indices);
      const ZkD3D11BufferDesc indexDesc = {uint32_t(sizeof(uint16_t) * D3D11_QUAD_INDEX_COUNT),
                                           ZK_D3D11_USAGE_IMMUTABLE, ZK_D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
      const ZkD3D11SubresourceData data = {indices, 0, 0};
      made = g_D3D11Calls.CreateBuffer(&indexDesc, &data, &B.quadIndices, 0);
      // The buffer is immutable and takes its contents during creation, so the temporary array is
      // no longer needed, whether creation worked or not.
      MemFree(indices);
    }
    if (made != 0) {
      B.quadIndices = nullptr;
      // Takes the vertex buffer down as well, including one that existed before this call, so the
      // caller is left with both buffers or neither.
      G_D3D11_ReleaseStandardVertexBuffer();
      AppendLogTextW(ZK_W("失敗\n"));
      return -1;
    }
  }
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// Drops batched vertices without drawing them. The cached bindings are cleared along with the
// buffers, so a later buffer at the same address is not mistaken for the one already bound.
void G_D3D11_ReleaseStandardVertexBuffer() {
  if (B.vertexBuffer) {
    // Without a device the unmap call is skipped, but the pointers and offsets are still reset
    // below.
    if (B.mappedBase && D3D11_HasDevice()) g_D3D11Calls.UnmapBuffer(B.vertexBuffer);
    if (C.vertexBuffer == B.vertexBuffer) C.vertexBuffer = nullptr;
    g_D3D11Calls.ReleaseBuffer(B.vertexBuffer);
  }
  if (B.quadIndices) {
    if (C.indexBuffer == B.quadIndices) C.indexBuffer = nullptr;
    g_D3D11Calls.ReleaseBuffer(B.quadIndices);
  }
  B.vertexBuffer = nullptr;
  B.quadIndices = nullptr;
  B.mappedBase = nullptr;
  B.writePointer = nullptr;
  B.writeOffset = 0;
  B.batchStart = 0;
  B.vertexCount = 0;
}

// ---------------------------------------------------------------------------------------
// Deferred states

int32_t G_D3D11_ChangeBlendMode(int32_t blendMode, int32_t keepTargetAlpha) {
  if (NoDevice()) return -1;
  if (C.blend.blendMode == blendMode && C.blend.keepTargetAlpha == keepTargetAlpha && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.blend.blendMode = blendMode;
  C.blend.keepTargetAlpha = keepTargetAlpha;
  C.blend.dirty = 1;
  C.stateChanged = 1;
  return 0;
}

namespace {
// The shared tail of the rasterizer and depth-stencil field setters.
template <typename Field>
int32_t ChangeDeferredField(Field& field, Field value, int32_t& dirty) {
  // field and dirty are references into the same state record. Raising the flag is what makes
  // G_D3D11_ApplyDirtyStates look at the description again before the next draw.
  if (NoDevice()) return -1;
  if (field == value && !C.refresh) return 0;
  FlushUnlessRefresh();
  field = value;
  dirty = 1;
  C.stateChanged = 1;
  return 0;
}
}  // namespace

int32_t G_D3D11_ChangeCullMode(int32_t coreCullMode) {
  // The cache holds the Direct3D value, not the core's. G_D3D11_ApplyAllStates therefore converts
  // it back before it passes it through this setter again.
  return ChangeDeferredField(C.rasterizer.desc.CullMode, G_D3D11_CullModeFromCore(coreCullMode), C.rasterizer.dirty);
}
int32_t G_D3D11_ChangeDepthBias(int32_t bias) {
  return ChangeDeferredField(C.rasterizer.desc.DepthBias, bias, C.rasterizer.dirty);
}
int32_t G_D3D11_ChangeFillMode(int32_t fillMode) {
  return ChangeDeferredField(C.rasterizer.desc.FillMode, fillMode, C.rasterizer.dirty);
}
int32_t G_D3D11_ChangeDepthEnable(int32_t enable) {
  return ChangeDeferredField(C.depthStencil.desc.DepthEnable, enable, C.depthStencil.dirty);
}
int32_t G_D3D11_ChangeDepthWrite(int32_t flag) {
  // Any non-zero flag becomes the full write mask, so different non-zero flags count as the same
  // value.
  return ChangeDeferredField(C.depthStencil.desc.DepthWriteMask,
                             int32_t(flag ? ZK_D3D11_DEPTH_WRITE_MASK_ALL : ZK_D3D11_DEPTH_WRITE_MASK_ZERO),
                             C.depthStencil.dirty);
}
int32_t G_D3D11_ChangeDepthFunc(int32_t func) {
  return ChangeDeferredField(C.depthStencil.desc.DepthFunc, func, C.depthStencil.dirty);
}

int32_t G_D3D11_ChangeDrawMode(int32_t drawMode) {
  if (NoDevice()) return -1;
  if (C.drawMode == drawMode && !C.refresh) return 0;
  FlushUnlessRefresh();
  const int32_t filter = G_D3D11_DrawModeFilter(drawMode);
  // A draw mode without a filter is refused with the cache unchanged, although the batch has
  // already gone out.
  if (filter < 0) return -1;
  // Must come before the store below: when this call changes the filter it sets the cached draw
  // mode to -1.
  G_D3D11_ChangeSamplerFilter(filter, -1);
  C.drawMode = drawMode;
  C.stateChanged = 1;
  return 0;
}

namespace {
// The sampler setters share this: index -1 is all 16 samplers (unchanged only when all
// hold the value), 0..15 one sampler, anything else `outside`.
template <typename Get, typename Set>
int32_t ChangeSamplerField(int32_t sampler, int32_t outside, Get get, Set set) {
  if (NoDevice()) return -1;
  if (sampler < -1 || sampler >= D3D11_SAMPLER_COUNT) return outside;
  // A sampler of -1 covers 0 to 15, while 3 gives first = last = 3, so one loop serves both forms.
  const int32_t first = sampler < 0 ? 0 : sampler;
  const int32_t last = sampler < 0 ? D3D11_SAMPLER_COUNT - 1 : sampler;
  bool unchanged = true;
  // One sampler with a different value is enough to count as a change, and the whole range is then
  // written and marked dirty.
  for (int32_t i = first; i <= last; i++) unchanged = unchanged && get(C.samplers.desc[i]);
  if (unchanged && !C.refresh) return 0;
  FlushUnlessRefresh();
  for (int32_t i = first; i <= last; i++) {
    set(C.samplers.desc[i]);
    // One flag per sampler lets G_D3D11_ApplySamplerStates send neighbouring ones together, while
    // anyDirty saves it the search when nothing changed.
    C.samplers.dirty[i] = 1;
  }
  C.samplers.anyDirty = 1;
  C.stateChanged = 1;
  return 0;
}
}  // namespace

int32_t G_D3D11_ChangeSamplerFilter(int32_t filter, int32_t sampler) {
  // NOTE: a stored filter leaves the draw mode unknown; G_D3D11_ChangeDrawMode sets it
  // again right after its own call.
  return ChangeSamplerField(
      sampler, 0, [&](const ZkD3D11SamplerDesc& d) { return d.Filter == filter; },
      [&](ZkD3D11SamplerDesc& d) {
        d.Filter = filter;
        C.drawMode = -1;
      });
}

int32_t G_D3D11_ChangeMaxAnisotropy(int32_t value, int32_t sampler) {
  // Clamped before the comparison, so two requests that clamp to the same value are not seen as a
  // change.
  const uint32_t v = uint32_t(G_D3D11_ClampAnisotropy(value));
  return ChangeSamplerField(
      sampler, 0, [&](const ZkD3D11SamplerDesc& d) { return d.MaxAnisotropy == v; },
      [&](ZkD3D11SamplerDesc& d) {
        d.MaxAnisotropy = v;
        // The single cached number is valid only while all samplers share it. Setting one sampler
        // leaves -1, which stands for no common value.
        C.maxAnisotropy = sampler < 0 ? int32_t(v) : -1;
      });
}

int32_t G_D3D11_ChangeTextureAddressU(int32_t mode, int32_t sampler) {
  return ChangeSamplerField(
      sampler, -1, [&](const ZkD3D11SamplerDesc& d) { return d.AddressU == mode; },
      [&](ZkD3D11SamplerDesc& d) { d.AddressU = mode; });
}
int32_t G_D3D11_ChangeTextureAddressV(int32_t mode, int32_t sampler) {
  return ChangeSamplerField(
      sampler, -1, [&](const ZkD3D11SamplerDesc& d) { return d.AddressV == mode; },
      [&](ZkD3D11SamplerDesc& d) { d.AddressV = mode; });
}
int32_t G_D3D11_ChangeTextureAddressW(int32_t mode, int32_t sampler) {
  return ChangeSamplerField(
      sampler, -1, [&](const ZkD3D11SamplerDesc& d) { return d.AddressW == mode; },
      [&](ZkD3D11SamplerDesc& d) { d.AddressW = mode; });
}
int32_t G_D3D11_ChangeTextureAddressUVW(int32_t mode, int32_t sampler) {
  return ChangeSamplerField(
      sampler, -1,
      [&](const ZkD3D11SamplerDesc& d) { return d.AddressU == mode && d.AddressV == mode && d.AddressW == mode; },
      [&](ZkD3D11SamplerDesc& d) { d.AddressU = d.AddressV = d.AddressW = mode; });
}
int32_t G_D3D11_ChangeTextureAddress(int32_t u, int32_t v, int32_t w, int32_t sampler) {
  // Each axis is attempted even when an earlier one failed, and one failure makes the result -1.
  // The first axis that changes flushes the batch, so the next ones find it empty.
  int32_t result = 0;
  if (G_D3D11_ChangeTextureAddressU(u, sampler) < 0) result = -1;
  if (G_D3D11_ChangeTextureAddressV(v, sampler) < 0) result = -1;
  if (G_D3D11_ChangeTextureAddressW(w, sampler) < 0) result = -1;
  return result;
}

// ---------------------------------------------------------------------------------------
// Constant-buffer values

uint8_t* D3D11Cache_WriteConstants(D3D11StandardConstantBuffer which) {
  D3D11ConstantBuffer* buffer = C.standard[which];
  if (buffer == nullptr) return nullptr;
  buffer->changed = 1;
  return buffer->systemCopy;
}

int32_t G_D3D11_ChangeAlphaTestMode(int32_t mode) {
  if (NoDevice()) return -1;
  if (C.alphaTestMode == mode && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.alphaTestMode = mode;
  if (uint8_t* ps = D3D11Cache_WriteConstants(D3D11_CB_PS_BASE)) PutInt(ps, 32, mode);
  return 0;
}

int32_t G_D3D11_ChangeAlphaTestRef(int32_t reference) {
  if (NoDevice()) return -1;
  if (C.alphaTestRef == reference && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.alphaTestRef = reference;
  // Scales the reference from 0..255 to 0..1, so 128 is written as about 0.502. The cache keeps
  // the integer for the comparison.
  if (uint8_t* ps = D3D11Cache_WriteConstants(D3D11_CB_PS_BASE)) PutFloat(ps, 20, float(reference) / 255.0f);
  return 0;
}

int32_t G_D3D11_ChangeFactorColor(const float color[4]) {
  if (NoDevice()) return -1;
  D3D11ConstantBuffer* buffer = C.standard[D3D11_CB_PS_BASE];
  // There is no separate cache field for this colour; the first 16 bytes of the system copy serve
  // as the stored value. Without the buffer the call flushes and stores nothing.
  if (buffer && std::memcmp(buffer->systemCopy, color, 16) == 0 && !C.refresh) return 0;
  FlushUnlessRefresh();
  if (uint8_t* ps = D3D11Cache_WriteConstants(D3D11_CB_PS_BASE)) std::memcpy(ps, color, 16);
  return 0;
}

int32_t G_D3D11_ChangeColorMulAlpha(int32_t flag) {
  if (NoDevice()) return -1;
  // Nothing is compared here, so a call outside a refresh flushes even when the flag stays the
  // same.
  FlushUnlessRefresh();
  if (uint8_t* ps = D3D11Cache_WriteConstants(D3D11_CB_PS_BASE)) PutFloat(ps, 16, flag ? 1.0f : 0.0f);
  return 0;
}

int32_t G_D3D11_ChangeFogColor(int32_t color) {
  if (NoDevice()) return -1;
  if (C.fogColor == color && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.fogColor = color;
  if (uint8_t* common = D3D11Cache_WriteConstants(D3D11_CB_COMMON)) {
    // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    // 0xFF8000 gives 1.0, about 0.502 and 0.0. The top byte is ignored, and the fourth component
    // is a fixed 1.0.
    PutFloat(common, 752, float((color >> 16) & 0xFF) / 255.0f);
    PutFloat(common, 756, float((color >> 8) & 0xFF) / 255.0f);
    PutFloat(common, 760, float(color & 0xFF) / 255.0f);
    PutFloat(common, 764, 1.0f);
  }
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeFogStartEnd(float start, float end) {
  if (NoDevice()) return -1;
  FlushUnlessRefresh();
  // Compared before the two fields are overwritten. The result decides whether the derived fog
  // factors need to be worked out again.
  const bool changed = C.fogStart != start || C.fogEnd != end;
  C.fogStart = start;
  C.fogEnd = end;
  if (changed || C.refresh) G_D3D11_UpdateFogConstants();
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeFogMode(int32_t mode) {
  if (NoDevice()) return -1;
  if (C.fogMode == mode && !C.refresh) return 0;
  FlushUnlessRefresh();
  // The mode is kept in the cache without touching a constant buffer; stateChanged is what tells
  // later draw setup that it differs.
  C.fogMode = mode;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeFogDensity(float density) {
  if (NoDevice()) return -1;
  if (C.fogDensity == density && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.fogDensity = density;
  G_D3D11_UpdateFogConstants();
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeFogEnable(int32_t flag) {
  if (NoDevice()) return -1;
  if (C.fogEnable == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.fogEnable = flag;
  C.stateChanged = 1;
  return 0;
}

// Lights 0 to 5 are accepted. The flag itself goes to no constant buffer here; what changes there
// is the ambient term, which depends on which lights are on.
int32_t D3D11Cache_ChangeLightEnable(int32_t light, int32_t flag) {
  if (NoDevice()) return -1;
  if (light < 0 || light > 5) return -1;
  if (C.lightEnable[light] == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.lightEnable[light] = flag;
  // Must be current before the ambient update below, whose loop stops at highestLight: a newly
  // enabled light above the old value would otherwise be passed over.
  C.highestLight = G_D3D11_HighestEnabledLight(C.lightEnable, C.highestLight, light, flag);
  G_D3D11_UpdateLightAmbientConstants();
  return 0;
}

// Fills the light's 112-byte block in the common buffer from its parameters. The cache is updated
// first, because PutLightPlacement and the ambient update read the light from there.
int32_t D3D11Cache_ChangeLight(int32_t light, const LightParams* params) {
  if (NoDevice()) return -1;
  if (light < 0 || light > 5) return -1;
  if (std::memcmp(&C.lights[light], params, sizeof(LightParams)) == 0 && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.lights[light] = *params;
  if (uint8_t* common = D3D11Cache_WriteConstants(D3D11_CB_COMMON)) {
    const LightParams& p = *params;
    // Light 2 starts at byte 224. Six blocks end at 672, exactly where the material constants
    // begin.
    const uint32_t block = uint32_t(light) * 112;
    PutInt(common, block + 0, p.type);
    PutLightPlacement(common, light);
    // Stored squared, so a range of 10 is written as 100 and can be compared with a squared
    // distance without a square root.
    PutFloat(common, block + 28, p.range * p.range);
    PutFloat(common, block + 44, p.falloff);
    PutFloat(common, block + 48, p.diffuse.r);
    PutFloat(common, block + 52, p.diffuse.g);
    PutFloat(common, block + 56, p.diffuse.b);
    // The angles are full cone angles in radians, halved to measure from the axis. A smaller angle
    // has a larger cosine, so the inner cone gives the larger value.
    const float cosOuter = std::cos(p.phi / 2.0f);
    const float cosInner = std::cos(p.theta / 2.0f);
    PutFloat(common, block + 60, cosOuter);
    PutFloat(common, block + 64, p.specular.r);
    PutFloat(common, block + 68, p.specular.g);
    PutFloat(common, block + 72, p.specular.b);
    const float difference = cosInner - cosOuter;
    // The reciprocal turns the falloff between the cones into a multiplication. With phi at 60
    // degrees and theta at 40, the cosines are 0.866 and 0.940 and the factor is about 13.6. Equal
    // cones would divide by zero, so they get a large constant that makes the edge practically
    // hard.
    PutFloat(common, block + 76, std::fabs(difference) < 1e-7f ? 100000.0f : 1.0f / difference);
    // The light's own ambient colour. For a light that is on, G_D3D11_UpdateLightAmbientConstants
    // below replaces it with the product with the material's ambient colour.
    PutFloat(common, block + 80, p.ambient.r);
    PutFloat(common, block + 84, p.ambient.g);
    PutFloat(common, block + 88, p.ambient.b);
    PutFloat(common, block + 92, p.ambient.a);
    PutFloat(common, block + 96, p.attenuation0);
    PutFloat(common, block + 100, p.attenuation1);
    PutFloat(common, block + 104, p.attenuation2);
  }
  G_D3D11_UpdateLightAmbientConstants();
  return 0;
}

int32_t D3D11Cache_ChangeLightingEnable(int32_t flag) {
  if (NoDevice()) return -1;
  if (C.lightingEnable == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.lightingEnable = flag;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeGlobalAmbient(const float color[4]) {
  if (NoDevice()) return -1;
  if (std::memcmp(C.globalAmbient, color, 16) == 0 && !C.refresh) return 0;
  FlushUnlessRefresh();
  std::memcpy(C.globalAmbient, color, 16);
  // The global ambient colour is not written directly: the shader gets it combined with the
  // material's ambient and emissive colours.
  G_D3D11_UpdateLightAmbientConstants();
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeMaterial(const MaterialParams* material) {
  if (NoDevice()) return -1;
  // The core's material-source values travel with the material.
  const int32_t* source = g_GraphicsState.materialSource;
  // The material and the source values are compared together, so a change of the sources alone
  // still gets through even when the caller passes an identical material.
  if (std::memcmp(&C.material, material, sizeof(MaterialParams)) == 0 &&
      std::memcmp(C.materialSource, source, sizeof(C.materialSource)) == 0 && !C.refresh) {
    return 0;
  }
  FlushUnlessRefresh();
  C.material = *material;
  std::memcpy(C.materialSource, source, sizeof(C.materialSource));
  if (uint8_t* common = D3D11Cache_WriteConstants(D3D11_CB_COMMON)) {
    std::memcpy(common + 672, &material->diffuse, 16);
    std::memcpy(common + 688, &material->specular, 16);
    // Keeps the specular exponent above zero: a power of 0 is written as 1e-11. The cached
    // material keeps the original value, so the comparison above still works on what the caller
    // passed.
    PutFloat(common, 720, material->power < 1e-11f ? 1e-11f : material->power);
    for (int32_t i = 0; i < 3; i++) PutInt(common, 724 + uint32_t(i) * 4, C.materialSource[i]);
  }
  // The material's ambient and emissive colours enter the derived terms of the lights and of the
  // global ambient, so those are worked out again here.
  G_D3D11_UpdateLightAmbientConstants();
  C.stateChanged = 1;
  return 0;
}

namespace {
// Flag setters writing 1.0 or 0.0 into the vertex-shader base buffer.
int32_t ChangeVSBaseFlag(int32_t& cached, int32_t flag, uint32_t offset) {
  // cached refers to a field of the state record and offset is its place in the vertex shader base
  // buffer. The integer is cached as given, so 1 and 2 count as different although both write 1.0.
  if (NoDevice()) return -1;
  if (cached == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  cached = flag;
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) PutFloat(vs, offset, flag ? 1.0f : 0.0f);
  C.stateChanged = 1;
  return 0;
}
}  // namespace

int32_t G_D3D11_ChangeSpecularUse(int32_t flag) { return ChangeVSBaseFlag(C.specularUse, flag, 248); }
int32_t G_D3D11_ChangeVertexDiffuseUse(int32_t flag) { return ChangeVSBaseFlag(C.vertexDiffuseUse, flag, 240); }
int32_t G_D3D11_ChangeVertexSpecularUse(int32_t flag) { return ChangeVSBaseFlag(C.vertexSpecularUse, flag, 244); }

int32_t G_D3D11_ChangeToonOutlineWidth(float width) {
  if (NoDevice()) return -1;
  D3D11ConstantBuffer* buffer = C.standard[D3D11_CB_VS_BASE];
  // The width is written to four consecutive floats, so reading the first one back is enough to
  // know the current value.
  if (buffer && GetFloat(buffer->systemCopy, 224) == width && !C.refresh) return 0;
  FlushUnlessRefresh();
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) {
    for (uint32_t i = 0; i < 4; i++) PutFloat(vs, 224 + i * 4, width);
  }
  return 0;
}

int32_t G_D3D11_ChangeTextureMatrix(int32_t enable, const Mat4F* matrix) {
  if (NoDevice()) return -1;
  // Returns early only when the matrix was off and stays off. With enable set the matrix is not
  // compared, so it is stored again each time.
  if (C.textureMatrixEnable == 0 && enable == 0 && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.textureMatrixEnable = enable;
  // Anything other than enable == 1 with a matrix falls back to identity, so a shader that applies
  // the matrix leaves the coordinates as they are.
  if (enable == 1 && matrix) {
    C.textureMatrix = *matrix;
  } else {
    SetIdentity(&C.textureMatrix);
  }
  // Two columns are enough for a texture coordinate pair: 32 bytes from offset 192.
  if (uint8_t* other = D3D11Cache_WriteConstants(D3D11_CB_VS_OTHER)) PutColumnsAsRows(other, 192, &C.textureMatrix, 2);
  return 0;
}

int32_t D3D11Cache_ChangeViewMatrix(const Mat4F* matrix) {
  if (NoDevice()) return -1;
  // Stored before the light loop, because PutLightPlacement takes the view matrix from the cache.
  C.viewMatrix = *matrix;
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) PutColumnsAsRows(vs, 128, matrix, 3);
  if (uint8_t* common = D3D11Cache_WriteConstants(D3D11_CB_COMMON)) {
    // Light positions and directions are kept in view space, so a new view moves them for the
    // shader even though the lights did not change. Lights that are off are converted too, so
    // enabling one later needs no conversion.
    for (int32_t light = 0; light < 6; light++) PutLightPlacement(common, light);
  }
  return 0;
}

int32_t D3D11Cache_ChangeWorldMatrix(const Mat4F* matrix) {
  if (NoDevice()) return -1;
  // The matrix has no field of its own in the record and lives only in the system copy, right
  // behind the view matrix, which fills bytes 128 to 175.
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) PutColumnsAsRows(vs, 176, matrix, 3);
  return 0;
}

int32_t G_D3D11_SetViewportMatrixConstants(const Mat4F* matrix) {
  if (NoDevice()) return -1;
  // All four columns are written here, including the one that produces w, so the matrix fills
  // bytes 0 to 63.
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) PutColumnsAsRows(vs, 0, matrix, 4);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Immediate bindings

int32_t G_D3D11_ChangeVertexShader(ID3D11VertexShader* shader, int32_t library) {
  if (NoDevice()) return -1;
  if (C.vertexShader == shader && C.vertexShaderLibrary == library && !C.refresh) return 0;
  g_D3D11Calls.VSSetShader(shader);
  C.vertexShader = shader;
  C.vertexShaderLibrary = library;
  // A library shader leaves stateChanged alone. A caller's own shader raises it, so the next draw
  // setup knows that the pipeline is no longer in the library's arrangement.
  if (!library) C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangePixelShader(ID3D11PixelShader* shader, int32_t library) {
  if (NoDevice()) return -1;
  if (C.pixelShader == shader && C.pixelShaderLibrary == library && !C.refresh) return 0;
  g_D3D11Calls.PSSetShader(shader);
  C.pixelShader = shader;
  C.pixelShaderLibrary = library;
  C.libraryPixelShaderBound = library ? 1 : 0;
  if (!library) C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeGeometryShader(ID3D11GeometryShader* shader) {
  if (NoDevice()) return -1;
  if (C.geometryShader == shader && !C.refresh) return 0;
  g_D3D11Calls.GSSetShader(shader);
  C.geometryShader = shader;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeInputLayout(ID3D11InputLayout* layout) {
  if (NoDevice()) return -1;
  if (C.inputLayout == layout && !C.refresh) return 0;
  // A null layout is remembered but not sent. G_D3D11_ClearVertexShader is the function that takes
  // the layout off the device.
  if (layout) g_D3D11Calls.IASetInputLayout(layout);
  C.inputLayout = layout;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeVertexBuffer(ID3D11Buffer* buffer, uint32_t stride) {
  if (NoDevice()) return -1;
  if (C.vertexBuffer == buffer && C.vertexStride == stride && !C.refresh) return 0;
  // For null the device keeps its old buffer and the cache forgets it, so the next real buffer
  // differs from the cache and is sent.
  if (buffer) g_D3D11Calls.IASetVertexBuffer(buffer, stride);
  C.vertexBuffer = buffer;
  C.vertexStride = stride;
  return 0;
}

int32_t G_D3D11_ChangeIndexBuffer(ID3D11Buffer* buffer, int32_t format) {
  if (NoDevice()) return -1;
  if (C.indexBuffer == buffer && C.indexFormat == format && !C.refresh) return 0;
  if (buffer) g_D3D11Calls.IASetIndexBuffer(buffer, format);
  C.indexBuffer = buffer;
  C.indexFormat = format;
  return 0;
}

int32_t G_D3D11_ChangePrimitiveTopology(int32_t topology) {
  if (NoDevice()) return -1;
  if (C.topology == topology && !C.refresh) return 0;
  g_D3D11Calls.IASetPrimitiveTopology(topology);
  C.topology = topology;
  return 0;
}

namespace {
int32_t ChangeConstantBufferRun(ID3D11Buffer** slots, int32_t first, int32_t count, ID3D11Buffer* const* buffers,
                                void (*send)(uint32_t, uint32_t, ID3D11Buffer* const*)) {
  // slots is the cached slot array of one shader stage, and send is the device call for that same
  // stage. The range is checked before either is touched, so a bad range changes nothing.
  if (NoDevice()) return -1;
  if (first < 0 || count < 0 || first + count > D3D11_CONSTANT_BUFFER_SLOTS) return -1;
  if (count == 0) return 0;
  // The run is compared as a whole: one different slot sends all of them again.
  if (std::memcmp(slots + first, buffers, sizeof(ID3D11Buffer*) * size_t(count)) == 0 && !C.refresh) return 0;
  std::memcpy(slots + first, buffers, sizeof(ID3D11Buffer*) * size_t(count));
  send(uint32_t(first), uint32_t(count), buffers);
  return 0;
}
}  // namespace

int32_t G_D3D11_ChangeVSConstantBuffers(int32_t first, int32_t count, ID3D11Buffer* const* buffers) {
  return ChangeConstantBufferRun(C.vsConstantBuffers, first, count, buffers, g_D3D11Calls.VSSetConstantBuffers);
}

int32_t G_D3D11_ChangePSConstantBuffers(int32_t first, int32_t count, ID3D11Buffer* const* buffers) {
  return ChangeConstantBufferRun(C.psConstantBuffers, first, count, buffers, g_D3D11Calls.PSSetConstantBuffers);
}

int32_t G_D3D11_ChangePSShaderResources(int32_t first, int32_t count, ID3D11ShaderResourceView* const* views) {
  if (NoDevice()) return -1;
  if (count <= 0) return 0;
  if (first < 0 || first + count > D3D11_PS_VIEW_SLOTS) return -1;
  // Narrows the request to the span from the first to the last difference. With first = 2 and
  // differences at i = 1 and i = 3, slots 3 to 5 are sent in one call, including the unchanged one
  // between them.
  int32_t low = -1, high = -1;
  for (int32_t i = 0; i < count; i++) {
    if (C.psViews[first + i] != views[i] || C.refresh) {
      if (low < 0) low = i;
      high = i;
    }
  }
  if (low < 0) return 0;
  for (int32_t i = low; i <= high; i++) C.psViews[first + i] = views[i];
  g_D3D11Calls.PSSetShaderResources(uint32_t(first + low), uint32_t(high - low + 1), views + low);
  return 0;
}

int32_t G_D3D11_ChangeViewport(const ZkD3D11Viewport* viewport) {
  if (NoDevice()) return -1;
  const bool same = C.viewport.TopLeftX == viewport->TopLeftX && C.viewport.TopLeftY == viewport->TopLeftY &&
                    C.viewport.Width == viewport->Width && C.viewport.Height == viewport->Height;
  if (same && !C.refresh) return 0;
  // The viewport takes effect at once, so vertices batched for the old one have to be drawn before
  // the call below.
  FlushUnlessRefresh();
  C.viewport = *viewport;
  g_D3D11Calls.RSSetViewport(viewport);
  return 0;
}

int32_t G_D3D11_ChangeViewportRect(float x1, float y1, float x2, float y2) {
  // Takes two corners, while the device wants a size: (10, 20) and (110, 70) become 100 by 50 at
  // (10, 20). Depth covers the full 0 to 1.
  const ZkD3D11Viewport viewport = {x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
  return G_D3D11_ChangeViewport(&viewport);
}

int32_t G_D3D11_ChangeRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int32_t slot) {
  if (NoDevice()) return -1;
  if (slot < 0 || slot >= D3D11_RENDER_TARGETS) return -1;
  if (C.renderTargetTexture[slot] == texture && C.renderTargetView[slot] == view && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.renderTargetTexture[slot] = texture;
  C.renderTargetView[slot] = view;
  // Cleared first, so a null texture leaves a zero size and not that of the previous target.
  std::memset(&C.renderTargetDesc[slot], 0, sizeof(ZkD3D11Texture2DDesc));
  if (texture) g_D3D11Calls.GetTextureDesc(texture, &C.renderTargetDesc[slot]);
  G_D3D11_BindRenderTargets();
  if (slot == 0 && texture && view) {
    // The texture's description gives the size of its top level. A view of a smaller level needs a
    // viewport of that level's size; for mip 0 the viewport is left as it is.
    const int32_t mip = g_D3D11Calls.GetRenderTargetViewMip(view);
    if (mip > 0) {
      int32_t width, height;
      G_D3D11_MipLevelSize(int32_t(C.renderTargetDesc[0].Width), int32_t(C.renderTargetDesc[0].Height), mip, &width,
                           &height);
      G_D3D11_ChangeViewportRect(0.0f, 0.0f, float(width), float(height));
    }
  }
  return 0;
}

int32_t G_D3D11_ChangeDepthStencilTarget(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
  if (NoDevice()) return -1;
  if (C.depthTargetTexture == texture && C.depthTargetView == view && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.depthTargetTexture = texture;
  C.depthTargetView = view;
  std::memset(&C.depthTargetDesc, 0, sizeof(ZkD3D11Texture2DDesc));
  if (texture) g_D3D11Calls.GetTextureDesc(texture, &C.depthTargetDesc);
  // The binding step runs after both the view and the description are stored, because it compares
  // the sizes of the colour and depth targets.
  G_D3D11_BindRenderTargets();
  return 0;
}

int32_t G_D3D11_ClearGeometryShader() {
  if (NoDevice()) return -1;
  // Does nothing when no geometry shader is bound, so it is cheap to call before a draw that does
  // not want one.
  if (C.geometryShader == nullptr && !C.refresh) return 0;
  g_D3D11Calls.GSSetShader(nullptr);
  C.geometryShader = nullptr;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ClearVertexShader(int32_t keepLibrary) {
  if (NoDevice()) return -1;
  // There are two reasons to do nothing: a library shader is bound and the caller lets it stay, or
  // shader and layout are both gone already.
  if (!C.refresh && ((C.vertexShader && C.vertexShaderLibrary && keepLibrary) ||
                     (C.vertexShader == nullptr && C.inputLayout == nullptr))) {
    return 0;
  }
  g_D3D11Calls.VSSetShader(nullptr);
  g_D3D11Calls.IASetInputLayout(nullptr);
  C.vertexShader = nullptr;
  C.vertexShaderLibrary = 0;
  C.inputLayout = nullptr;
  C.stateChanged = 1;
  return 0;
}

namespace {
// A depth view bound while depth and stencil are both off changes no pixel, but on Wine's
// software device it costs most of a 2D frame (the depth surface is kept in step with every
// draw), so the view is bound only while the depth-stencil state uses it.
ID3D11DepthStencilView* DepthViewToBind() {
  const ZkD3D11DepthStencilDesc& d = C.depthStencil.desc;
  return d.DepthEnable || d.StencilEnable ? C.depthTargetView : nullptr;
}
}  // namespace

// Sends the cached targets to the device once their sizes agree. Direct3D 11 wants bound colour
// and depth targets of equal size, so after a colour target of a new size the call waits until the
// matching depth target arrives. Until then the previous binding stays.
void G_D3D11_BindRenderTargets() {
  int32_t width = -1, height = -1;
  for (int32_t i = 0; i < D3D11_RENDER_TARGETS; i++) {
    if (!C.renderTargetTexture[i]) continue;
    const int32_t w = int32_t(C.renderTargetDesc[i].Width), h = int32_t(C.renderTargetDesc[i].Height);
    if (width < 0) {
      width = w;
      height = h;
    } else if (w != width || h != height) {
      return;
    }
  }
  // With no colour texture set, width is still -1 and the depth size is not compared, so a depth
  // target can be bound by itself.
  if (C.depthTargetTexture && width >= 0 &&
      (int32_t(C.depthTargetDesc.Width) != width || int32_t(C.depthTargetDesc.Height) != height)) {
    return;
  }
  ID3D11DepthStencilView* depth = DepthViewToBind();
  // A clear put off by G_D3D11_ClearDepthTarget is made here, just before the view is bound, so
  // the first draw that uses depth finds it cleared.
  if (depth != nullptr && depth == C.pendingDepthClear) {
    C.pendingDepthClear = nullptr;
    g_D3D11Calls.ClearDepthStencil(depth);
  }
  g_D3D11Calls.OMSetRenderTargets(D3D11_RENDER_TARGETS, C.renderTargetView, depth);
  // Remembers what the device really has, which may be null while C.depthTargetView is set.
  // G_D3D11_ApplyDepthStencilState uses the difference to notice that a new bind is needed.
  C.boundDepthView = depth;
}

// Clears a bound view at once and puts off the clear of an unbound one until it is bound. A frame
// that never turns depth on then does not pay for clearing it.
void G_D3D11_ClearDepthTarget(ID3D11DepthStencilView* view) {
  if (view == nullptr || NoDevice()) return;
  if (view == C.boundDepthView) {
    if (C.pendingDepthClear == view) C.pendingDepthClear = nullptr;
    g_D3D11Calls.ClearDepthStencil(view);
    return;
  }
  // One view waits at a time: an earlier one is cleared now.
  if (C.pendingDepthClear != nullptr && C.pendingDepthClear != view) {
    g_D3D11Calls.ClearDepthStencil(C.pendingDepthClear);
  }
  C.pendingDepthClear = view;
}

// Drops the record's pointers to the view without clearing it. It belongs before the view's
// release, so that no waiting clear is made on a view that is gone.
void G_D3D11_ForgetDepthView(ID3D11DepthStencilView* view) {
  if (view == nullptr) return;
  if (C.pendingDepthClear == view) C.pendingDepthClear = nullptr;
  if (C.boundDepthView == view) C.boundDepthView = nullptr;
}

// ---------------------------------------------------------------------------------------
// Draw settings

int32_t G_D3D11_ChangeDrawTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view) {
  if (NoDevice()) return -1;
  if (C.drawTexture == texture && !C.refresh) return 0;
  FlushUnlessRefresh();
  // Set only when a texture appears where there was none, or disappears. Swapping one texture for
  // another raises textureChanged alone.
  if ((C.drawTexture == nullptr) != (texture == nullptr)) C.presenceChanged = 1;
  C.drawTexture = texture;
  C.drawTextureView = view;
  C.textureChanged = 1;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeBlendGraph(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int32_t width,
                                 int32_t height) {
  if (NoDevice()) return -1;
  if (C.blendTexture == texture && !C.refresh) return 0;
  FlushUnlessRefresh();
  if ((C.blendTexture == nullptr) != (texture == nullptr)) C.presenceChanged = 1;
  C.blendTexture = texture;
  C.blendTextureView = view;
  // With a null texture the old size and its inverses stay in the cache; blendTexture being null
  // is what says there is nothing to use them for.
  if (texture) {
    C.blendTextureWidth = width;
    C.blendTextureHeight = height;
    // The inverse turns pixel positions into texture coordinates by multiplication: a width of 256
    // gives 0.00390625. A width of zero gives 0 and not a division by zero.
    C.blendTextureInvWidth = width > 0 ? 1.0f / float(width) : 0.0f;
    C.blendTextureInvHeight = height > 0 ? 1.0f / float(height) : 0.0f;
  }
  C.textureChanged = 1;
  C.stateChanged = 1;
  return 0;
}

// How many values are read depends on kind: one for kind 0, two for kind 1, none for kind 2.
// Another kind never counts as unchanged, so it is stored and flagged on each call.
int32_t G_D3D11_ChangeBlendGraphParam(int32_t kind, const int32_t* values) {
  if (NoDevice()) return -1;
  bool same = false;
  if (kind == 0) same = C.blendGraphKind == 0 && C.blendRatio == values[0];
  if (kind == 1) same = C.blendGraphKind == 1 && C.borderParam == values[0] && C.borderRange == values[1];
  if (kind == 2) same = C.blendGraphKind == 2;
  if (same && !C.refresh) return 0;
  FlushUnlessRefresh();
  if (kind == 0) C.blendRatio = values[0];
  if (kind == 1) {
    C.borderParam = values[0];
    C.borderRange = values[1];
  }
  C.blendGraphKind = kind;
  C.presenceChanged = 1;
  C.stateChanged = 1;
  return 0;
}

// Records what the caller asked for. The values the shader reads are written separately, by
// G_D3D11_ChangeAlphaTestMode and G_D3D11_ChangeAlphaTestRef.
int32_t G_D3D11_ChangeAlphaTest(int32_t mode, int32_t reference) {
  if (NoDevice()) return -1;
  if (C.requestedAlphaTestMode == mode && C.requestedAlphaTestRef == reference && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.requestedAlphaTestMode = mode;
  C.requestedAlphaTestRef = reference;
  C.presenceChanged = 1;
  C.stateChanged = 1;
  return 0;
}

// The request is kept apart from C.blend, which holds the blend state really in use.
// presenceChanged tells the draw setup to look at the request again.
int32_t G_D3D11_ChangeDrawBlendMode(int32_t blendMode, int32_t colorKey, int32_t alpha) {
  if (NoDevice()) return -1;
  if (C.requestedBlendMode == blendMode && C.alphaTestForColorKey == colorKey && C.alphaBlendForAlpha == alpha &&
      !C.refresh) {
    return 0;
  }
  FlushUnlessRefresh();
  C.requestedBlendMode = blendMode;
  C.alphaTestForColorKey = colorKey;
  C.alphaBlendForAlpha = alpha;
  C.presenceChanged = 1;
  C.stateChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeIgnoreTextureAlpha(int32_t flag) {
  if (NoDevice()) return -1;
  if (C.ignoreTextureAlpha == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.ignoreTextureAlpha = flag;
  if (uint8_t* ps = D3D11Cache_WriteConstants(D3D11_CB_PS_BASE)) PutFloat(ps, 60, flag ? 1.0f : 0.0f);
  C.presenceChanged = 1;
  return 0;
}

int32_t G_D3D11_ChangeColorMultiply(int32_t flag) {
  if (NoDevice()) return -1;
  if (C.colorMultiply == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.colorMultiply = flag;
  if (uint8_t* ps = D3D11Cache_WriteConstants(D3D11_CB_PS_BASE)) {
    // The flag is repeated for three components at bytes 48 to 56. The fourth float of that group,
    // at 60, belongs to G_D3D11_ChangeIgnoreTextureAlpha and must stay untouched.
    for (uint32_t i = 0; i < 3; i++) PutFloat(ps, 48 + i * 4, flag ? 1.0f : 0.0f);
  }
  C.presenceChanged = 1;
  return 0;
}

// The requested value, separate from the one in C.blend that G_D3D11_ChangeBlendMode stores and
// that selects the blend state.
int32_t G_D3D11_ChangeKeepTargetAlpha(int32_t flag) {
  if (NoDevice()) return -1;
  if (C.keepTargetAlpha == flag && !C.refresh) return 0;
  FlushUnlessRefresh();
  C.keepTargetAlpha = flag;
  C.presenceChanged = 1;
  C.stateChanged = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Re-sending the whole cache

void G_D3D11_ApplyAllStates() {
  if (NoDevice()) return;
  C.refresh = 1;
  C.stateChanged = 1;
  // The fog flag is held across the flush and put back, so a change made while pending draws go
  // out does not end up in the state being sent again.
  const int32_t fogEnable = C.fogEnable;
  D3D11Batch_FlushAll();
  C.fogEnable = fogEnable;
  C.stateChanged = 1;

  // A local copy, so the setter does not get a pointer to the very field it overwrites. The
  // material below is copied for the same reason.
  const ZkD3D11Viewport viewport = C.viewport;
  G_D3D11_ChangeViewport(&viewport);
  G_D3D11_ChangeDrawTexture(C.drawTexture, C.drawTextureView);
  G_D3D11_ResetPipelineStages();
  G_D3D11_ChangeDrawMode(C.drawMode);
  G_D3D11_SetupNormalDraw();
  // These setters only mark their descriptions dirty; the state objects are set again by the next
  // G_D3D11_ApplyDirtyStates.
  G_D3D11_ChangeDepthEnable(C.depthStencil.desc.DepthEnable);
  G_D3D11_ChangeDepthWrite(C.depthStencil.desc.DepthWriteMask == ZK_D3D11_DEPTH_WRITE_MASK_ALL);
  G_D3D11_ChangeDepthFunc(C.depthStencil.desc.DepthFunc);
  G_D3D11_ChangeDepthBias(C.rasterizer.desc.DepthBias);
  G_D3D11_ChangeFillMode(C.rasterizer.desc.FillMode);
  G_D3D11_ChangeCullMode(G_D3D11_CullModeToCore(C.rasterizer.desc.CullMode));
  const MaterialParams material = C.material;
  G_D3D11_ChangeMaterial(&material);
  G_D3D11_ChangeSpecularUse(C.specularUse);
  G_D3D11_ChangeVertexDiffuseUse(C.vertexDiffuseUse);
  G_D3D11_ChangeVertexSpecularUse(C.vertexSpecularUse);
  G_D3D11_ChangePrimitiveTopology(C.topology);
  G_D3D11_ChangeInputLayout(C.inputLayout);
  G_D3D11_ChangeVertexShader(C.vertexShader, C.vertexShaderLibrary);
  G_D3D11_ChangeIndexBuffer(C.indexBuffer, C.indexFormat);
  G_D3D11_ChangeGeometryShader(C.geometryShader);
  G_D3D11_ChangePixelShader(C.pixelShader, C.pixelShaderLibrary);
  G_D3D11_ChangeVertexBuffer(C.vertexBuffer, C.vertexStride);

  for (D3D11ConstantBuffer* buffer : C.standard) {
    if (!buffer) continue;
    // G_D3D11_UploadConstantBuffer skips unchanged buffers, so the flag is forced. This comes
    // after the setters because they write into the system copies.
    buffer->changed = 1;
    G_D3D11_UploadConstantBuffer(buffer);
  }
  // The order in these arrays is the slot order: slot 0 is the common buffer for both stages, and
  // slots 1 to 3 are specific to the stage.
  D3D11ConstantBuffer* const vs[4] = {C.standard[D3D11_CB_COMMON], C.standard[D3D11_CB_VS_BASE],
                                      C.standard[D3D11_CB_VS_OTHER], C.standard[D3D11_CB_VS_LOCAL_WORLD]};
  D3D11ConstantBuffer* const ps[4] = {C.standard[D3D11_CB_COMMON], C.standard[D3D11_CB_PS_BASE],
                                      C.standard[D3D11_CB_PS_SHADOW], C.standard[D3D11_CB_PS_FILTER]};
  G_D3D11_BindConstantBuffersVS(0, 4, vs);
  G_D3D11_BindConstantBuffersPS(0, 4, ps);
  // Cleared last. Left set, it would make setters send equal values and skip the flush of batched
  // vertices.
  C.refresh = 0;
}

// ---------------------------------------------------------------------------------------
// State objects

namespace {

// Apply one of the three single kinds: a standard description takes (and on first use
// creates) its table slot, any other gets a one-off object released when replaced.
template <typename State, typename Desc, size_t Slots>
int32_t ApplyKind(int32_t& dirty, State*& bound, int32_t& oneOff, State* (&table)[Slots], int32_t index,
                  const Desc* oneOffDesc, const Desc* tableDesc, int32_t (*create)(const Desc*, State**),
                  void (*release)(State*), const ZkWChar* failOneOff, const ZkWChar* failTable) {
  // Ownership follows oneOff: when it is 1 the bound object belongs to this record alone and is
  // released here, when it is 0 the table owns it. The flag and the pointer are reset before
  // anything is created, so a failure leaves no stale pointer behind.
  dirty = 0;
  if (oneOff && bound) release(bound);
  bound = nullptr;
  oneOff = 0;
  if (index < 0) {
    State* state = nullptr;
    if (create(oneOffDesc, &state) != 0 || !state) {
      AppendLogTextW(failOneOff);
      return -1;
    }
    bound = state;
    oneOff = 1;
  } else {
    // Table objects are created at first use and kept, so switching back to a standard state later
    // costs only a lookup.
    if (!table[index]) {
      State* state = nullptr;
      if (create(tableDesc, &state) != 0 || !state) {
        AppendLogTextW(failTable);
        return -1;
      }
      table[index] = state;
    }
    bound = table[index];
  }
  return 0;
}

template <typename State, size_t Slots>
void ReleaseKind(int32_t& dirty, State*& bound, int32_t& oneOff, State* (&table)[Slots], void (*release)(State*)) {
  dirty = 0;
  // Releases the one-off object here and the table's objects in the loop. A bound table object is
  // not released at this point, because the loop would then release it twice. A null release
  // function just clears the pointers.
  if (oneOff && bound && release) release(bound);
  bound = nullptr;
  oneOff = 0;
  for (State*& state : table) {
    if (state && release) release(state);
    state = nullptr;
  }
}

}  // namespace

int32_t G_D3D11_ApplyBlendState() {
  if (NoDevice()) return -1;
  if (!C.blend.dirty && !C.refresh) return 0;
  const int32_t index = G_D3D11_BlendStateIndex(C.blend.blendMode, C.blend.keepTargetAlpha);
  ZkD3D11BlendDesc tableDesc = {};
  // Filled only for a standard mode. With a negative index ApplyKind uses C.blend.desc and does
  // not read this one.
  if (index >= 0) G_D3D11_BuildBlendDesc(C.blend.blendMode, C.blend.keepTargetAlpha, &tableDesc);
  int32_t result = ApplyKind(C.blend.dirty, C.blend.bound, C.blend.oneOff, C.blend.table, index, &C.blend.desc,
                             &tableDesc, g_D3D11Calls.CreateBlendState, g_D3D11Calls.ReleaseBlendState,
                             ZK_W("ID3D11BlendState の作成に失敗しました　箇所１\n"),
                             ZK_W("ID3D11BlendState の作成に失敗しました　箇所２\n"));
  if (result != 0) return -1;
  // The sample mask has all bits set, so no sample is masked out.
  g_D3D11Calls.OMSetBlendState(C.blend.bound, C.blendFactor, 0xFFFFFFFFu);
  return 0;
}

int32_t G_D3D11_ApplyDepthStencilState() {
  if (NoDevice()) return -1;
  if (!C.depthStencil.dirty && !C.refresh) return 0;
  const int32_t index = G_D3D11_DepthStencilStateIndex(&C.depthStencil.desc);
  int32_t result = ApplyKind(C.depthStencil.dirty, C.depthStencil.bound, C.depthStencil.oneOff, C.depthStencil.table,
                             index, &C.depthStencil.desc, &C.depthStencil.desc, g_D3D11Calls.CreateDepthStencilState,
                             g_D3D11Calls.ReleaseDepthStencilState,
                             ZK_W("ID3D11DepthStencilState の作成に失敗しました　箇所１\n"),
                             ZK_W("ID3D11DepthStencilState の作成に失敗しました　箇所２\n"));
  if (result != 0) return -1;
  g_D3D11Calls.OMSetDepthStencilState(C.depthStencil.bound, 0);
  // Turning depth or stencil on or off changes which view should be bound. Binding it here also
  // carries out a clear that was waiting for the view.
  if (DepthViewToBind() != C.boundDepthView) G_D3D11_BindRenderTargets();
  return 0;
}

int32_t G_D3D11_ApplyRasterizerState() {
  if (NoDevice()) return -1;
  if (!C.rasterizer.dirty && !C.refresh) return 0;
  const int32_t index = G_D3D11_RasterizerStateIndex(&C.rasterizer.desc);
  int32_t result = ApplyKind(C.rasterizer.dirty, C.rasterizer.bound, C.rasterizer.oneOff, C.rasterizer.table, index,
                             &C.rasterizer.desc, &C.rasterizer.desc, g_D3D11Calls.CreateRasterizerState,
                             g_D3D11Calls.ReleaseRasterizerState,
                             ZK_W("ID3D11RasterizerState の作成に失敗しました　箇所１\n"),
                             ZK_W("ID3D11RasterizerState の作成に失敗しました　箇所２\n"));
  if (result != 0) return -1;
  g_D3D11Calls.RSSetState(C.rasterizer.bound);
  return 0;
}

int32_t G_D3D11_ApplySamplerStates() {
  if (NoDevice()) return -1;
  D3D11SamplerCache& s = C.samplers;
  if (!s.anyDirty && !C.refresh) return 0;
  s.anyDirty = 0;
  int32_t runStart = -1;
  // Runs one step past the last sampler: that step counts as unchanged and sends a run that
  // reaches the end. With samplers 0, 1 and 5 dirty, the calls are two samplers from 0 and one
  // from 5.
  for (int32_t j = 0; j <= D3D11_SAMPLER_COUNT; j++) {
    const bool changed = j < D3D11_SAMPLER_COUNT && (s.dirty[j] || C.refresh);
    if (!changed) {
      if (runStart >= 0) g_D3D11Calls.PSSetSamplers(uint32_t(runStart), uint32_t(j - runStart), s.bound + runStart);
      runStart = -1;
      continue;
    }
    s.dirty[j] = 0;
    // A one-off sampler belongs to its slot and is released when replaced; table samplers may be
    // shared by several slots and stay.
    if (s.oneOff[j] && s.bound[j]) g_D3D11Calls.ReleaseSamplerState(s.bound[j]);
    s.bound[j] = nullptr;
    s.oneOff[j] = 0;
    const int32_t index = G_D3D11_SamplerStateIndex(&s.desc[j]);
    if (index >= 0) {
      if (!s.table[index]) {
        ID3D11SamplerState* state = nullptr;
        if (g_D3D11Calls.CreateSamplerState(&s.desc[j], &state) != 0 || !state) {
          AppendLogTextW(ZK_W("ID3D11SamplerState の作成に失敗しました　箇所２\n"));
          return -1;
        }
        s.table[index] = state;
      }
      s.bound[j] = s.table[index];
    } else {
      ID3D11SamplerState* state = nullptr;
      if (g_D3D11Calls.CreateSamplerState(&s.desc[j], &state) != 0 || !state) {
        AppendLogTextW(ZK_W("ID3D11SamplerState の作成に失敗しました　箇所１\n"));
        return -1;
      }
      s.bound[j] = state;
      s.oneOff[j] = 1;
    }
    if (runStart < 0) runStart = j;
  }
  return 0;
}

// Called just before a draw. Setters have only edited descriptions and system copies up to here,
// and this sends the ones whose flags are up.
void G_D3D11_ApplyDirtyStates() {
  if (C.samplers.anyDirty) G_D3D11_ApplySamplerStates();
  if (C.rasterizer.dirty) G_D3D11_ApplyRasterizerState();
  if (C.depthStencil.dirty) G_D3D11_ApplyDepthStencilState();
  if (C.blend.dirty) G_D3D11_ApplyBlendState();
  for (D3D11ConstantBuffer* buffer : C.standard) {
    if (buffer && buffer->changed) G_D3D11_UploadConstantBuffer(buffer);
  }
}

int32_t G_D3D11_FlushStateChanges() {
  G_D3D11_ApplyDirtyStates();
  return 0;
}

// The batch goes out first, because it was built for the present state. Each apply call below
// returns early unless its state is dirty or refresh is set, so the full set is sent only during a
// refresh.
int32_t G_D3D11_ResetPipelineStages() {
  if (NoDevice()) return -1;
  D3D11Batch_FlushAll();
  g_D3D11Calls.ClearUnusedStages();
  G_D3D11_ApplySamplerStates();
  G_D3D11_ApplyRasterizerState();
  G_D3D11_ApplyDepthStencilState();
  G_D3D11_ApplyBlendState();
  return 0;
}

int32_t G_D3D11_ReleaseBlendStates() {
  ReleaseKind(C.blend.dirty, C.blend.bound, C.blend.oneOff, C.blend.table, g_D3D11Calls.ReleaseBlendState);
  return 0;
}

int32_t G_D3D11_ReleaseDepthStencilStates() {
  ReleaseKind(C.depthStencil.dirty, C.depthStencil.bound, C.depthStencil.oneOff, C.depthStencil.table,
              g_D3D11Calls.ReleaseDepthStencilState);
  return 0;
}

int32_t G_D3D11_ReleaseRasterizerStates() {
  ReleaseKind(C.rasterizer.dirty, C.rasterizer.bound, C.rasterizer.oneOff, C.rasterizer.table,
              g_D3D11Calls.ReleaseRasterizerState);
  return 0;
}

int32_t G_D3D11_ReleaseSamplerStates() {
  D3D11SamplerCache& s = C.samplers;
  s.anyDirty = 0;
  for (int32_t j = 0; j < D3D11_SAMPLER_COUNT; j++) {
    // The dirty flag goes down too, so these functions alone do not recreate a sampler; a setter
    // or a refresh has to ask for it.
    s.dirty[j] = 0;
    if (s.oneOff[j] && s.bound[j] && g_D3D11Calls.ReleaseSamplerState) g_D3D11Calls.ReleaseSamplerState(s.bound[j]);
    s.bound[j] = nullptr;
    s.oneOff[j] = 0;
  }
  for (ID3D11SamplerState*& state : s.table) {
    if (state && g_D3D11Calls.ReleaseSamplerState) g_D3D11Calls.ReleaseSamplerState(state);
    state = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Constant buffers

namespace {
void EnsureConstantBufferLock() {
  // The lock is created at first use, because creating and deleting records both need it and
  // either may come first.
  if (!g_constantBufferLockReady) {
    CreateTracedLock(&g_constantBufferLock);
    g_constantBufferLockReady = 1;
  }
}
// The system copy starts on a 16-byte boundary behind the record.
constexpr size_t kConstantRecordBytes = (sizeof(D3D11ConstantBuffer) + 15) & ~size_t(15);
}  // namespace

// Returns a record with a device buffer and a zeroed system copy, or nullptr after logging the
// reason. size must pass the validity check. All paths run through the single unlock at the end.
D3D11ConstantBuffer* G_D3D11_NewConstantBuffer(uint32_t size, int32_t anyThread) {
  EnsureConstantBufferLock();
  ZK_ENTER_LOCK(&g_constantBufferLock);
  D3D11ConstantBuffer* record = nullptr;
  if (!G_D3D11_ConstantBufferSizeValid(size)) {
    AppendLogTextW(ZK_W("定数バッファのサイズは１６の倍数である必要があります\n"));
  } else {
    // Record and system copy share one allocation, so a single MemFree releases both and
    // systemCopy must not be freed by itself.
    record = static_cast<D3D11ConstantBuffer*>(ZK_CALLOC(kConstantRecordBytes + size));
    if (!record) {
      AppendLogTextW(ZK_W("定数バッファ情報を格納するメモリ領域の確保に失敗しました\n"));
    } else {
      const ZkD3D11BufferDesc desc = {size, ZK_D3D11_USAGE_DEFAULT, ZK_D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
      ID3D11Buffer* buffer = nullptr;
      if (g_D3D11Calls.CreateBuffer(&desc, nullptr, &buffer, anyThread) != 0 || !buffer) {
        AppendLogTextW(ZK_W("定数バッファ用の ID3D11Buffer の作成に失敗しました\n"));
        MemFree(record);
        record = nullptr;
      } else {
        record->size = size;
        record->buffer = buffer;
        record->systemCopy = reinterpret_cast<uint8_t*>(record) + kConstantRecordBytes;
        // The zeroed copy does not count as a change: nothing is uploaded until somebody writes
        // constants or the whole state is sent again.
        record->changed = 0;
        record->previous = nullptr;
        // The new record goes to the head of a doubly linked list, which lets
        // G_D3D11_DeleteConstantBuffer unlink it without a search.
        record->next = C.constantBufferList;
        if (C.constantBufferList) C.constantBufferList->previous = record;
        C.constantBufferList = record;
        C.constantBufferCount++;
      }
    }
  }
  LeaveTracedLock(&g_constantBufferLock);
  return record;
}

// Accepts null. The entry in C.standard is not cleared here, so the owner of such a record has to
// drop its own pointer, as G_D3D11_DeleteStandardConstantBuffers does.
int32_t G_D3D11_DeleteConstantBuffer(D3D11ConstantBuffer* record) {
  if (!record) return 0;
  EnsureConstantBufferLock();
  ZK_ENTER_LOCK(&g_constantBufferLock);
  // The device is not told: a slot that held the buffer is only forgotten, so the next
  // bind of any buffer to it is sent.
  for (int32_t i = 0; i < D3D11_CONSTANT_BUFFER_SLOTS; i++) {
    if (C.vsConstantBuffers[i] == record->buffer) C.vsConstantBuffers[i] = nullptr;
    if (C.psConstantBuffers[i] == record->buffer) C.psConstantBuffers[i] = nullptr;
  }
  if (record->buffer && g_D3D11Calls.ReleaseBuffer) g_D3D11Calls.ReleaseBuffer(record->buffer);
  if (record->previous) record->previous->next = record->next;
  if (record->next) record->next->previous = record->previous;
  // A record at the head has no predecessor to update, so the list start moves on to the next one.
  if (C.constantBufferList == record) C.constantBufferList = record->next;
  C.constantBufferCount--;
  MemFree(record);
  LeaveTracedLock(&g_constantBufferLock);
  return 0;
}

int32_t G_D3D11_UploadConstantBuffer(D3D11ConstantBuffer* buffer) {
  if (buffer->changed) {
    // Uploads the whole system copy, however little of it was written. Several writes before a
    // draw are therefore covered by one update.
    g_D3D11Calls.UpdateBuffer(buffer->buffer, buffer->systemCopy);
    buffer->changed = 0;
  }
  return 0;
}

namespace {
int32_t BindConstantBuffers(int32_t first, int32_t count, D3D11ConstantBuffer* const* records,
                            int32_t (*change)(int32_t, int32_t, ID3D11Buffer* const*)) {
  // Checked before the loop, because the local array has room for exactly the number of slots.
  if (first < 0 || count < 0 || first + count > D3D11_CONSTANT_BUFFER_SLOTS) return -1;
  ID3D11Buffer* buffers[D3D11_CONSTANT_BUFFER_SLOTS] = {};
  // A null record becomes a null buffer, which empties the slot; that differs from a slot left out
  // of the range, which keeps its buffer.
  for (int32_t i = 0; i < count; i++) buffers[i] = records[i] ? records[i]->buffer : nullptr;
  return change(first, count, buffers);
}
}  // namespace

int32_t G_D3D11_BindConstantBuffersVS(int32_t first, int32_t count, D3D11ConstantBuffer* const* buffers) {
  return BindConstantBuffers(first, count, buffers, G_D3D11_ChangeVSConstantBuffers);
}

int32_t G_D3D11_BindConstantBuffersPS(int32_t first, int32_t count, D3D11ConstantBuffer* const* buffers) {
  return BindConstantBuffers(first, count, buffers, G_D3D11_ChangePSConstantBuffers);
}

int32_t G_D3D11_CreateStandardConstantBuffers() {
  // Indexed by D3D11StandardConstantBuffer, so the sizes must stay in the order of that
  // enumeration.
  static const uint32_t kSizes[D3D11_CB_STANDARD_COUNT] = {
      D3D11_CB_COMMON_SIZE,  D3D11_CB_VS_BASE_SIZE,   D3D11_CB_VS_OTHER_SIZE,  D3D11_CB_VS_LOCAL_WORLD_SIZE,
      D3D11_CB_PS_BASE_SIZE, D3D11_CB_PS_SHADOW_SIZE, D3D11_CB_PS_FILTER_SIZE};
  AppendLogTextW(ZK_W("各種シェーダー用定数バッファの作成.... "));
  for (int32_t i = 0; i < D3D11_CB_STANDARD_COUNT; i++) {
    if (C.standard[i]) continue;
    C.standard[i] = G_D3D11_NewConstantBuffer(kSizes[i], 0);
    if (!C.standard[i]) {
      AppendLogTextW(ZK_W("失敗\n"));
      // One failure removes the whole set, including buffers that existed before the call, so the
      // caller does not have to deal with a partial set.
      G_D3D11_DeleteStandardConstantBuffers();
      return -1;
    }
  }
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

int32_t G_D3D11_DeleteStandardConstantBuffers() {
  for (D3D11ConstantBuffer*& buffer : C.standard) {
    if (buffer) G_D3D11_DeleteConstantBuffer(buffer);
    buffer = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Common dynamic buffers

namespace {
// Grows one common dynamic buffer to hold `bytes` (a new buffer with slack; nothing when it
// holds them already). On failure the buffer is gone and its size 0.
int32_t GrowCommonBuffer(ID3D11Buffer*& buffer, uint32_t& size, uint64_t bytes, uint32_t bind,
                         int32_t (*release)(), const ZkWChar* failure) {
  // Zero means the present buffer is large enough, and a positive width is the size of a new one.
  // A negative width means there is no usable size: nothing is released, and only the failure is
  // logged.
  const int64_t width = G_D3D11_CommonBufferGrowSize(buffer ? size : 0, bytes);
  if (width == 0) return 0;
  if (width > 0) {
    // The old buffer goes before the new one is created, so its contents are not carried over.
    // Callers have to fill the buffer after growing it.
    release();
    const ZkD3D11BufferDesc desc = {uint32_t(width), ZK_D3D11_USAGE_DYNAMIC, bind, ZK_D3D11_CPU_ACCESS_WRITE, 0, 0};
    if (g_D3D11Calls.CreateBuffer(&desc, nullptr, &buffer, 0) == 0 && buffer) {
      size = uint32_t(width);
      return 0;
    }
    buffer = nullptr;
  }
  AppendLogFormatW(failure, int32_t(width));
  return -1;
}
}  // namespace

int32_t G_D3D11_GrowCommonVertexBuffer(uint64_t bytes) {
  return GrowCommonBuffer(C.commonVertexBuffer, C.commonVertexBufferSize, bytes, ZK_D3D11_BIND_VERTEX_BUFFER,
                          G_D3D11_ReleaseCommonVertexBuffer,
                          ZK_W("汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )"));
}

int32_t G_D3D11_GrowCommonIndexBuffer(uint64_t bytes) {
  return GrowCommonBuffer(C.commonIndexBuffer, C.commonIndexBufferSize, bytes, ZK_D3D11_BIND_INDEX_BUFFER,
                          G_D3D11_ReleaseCommonIndexBuffer,
                          ZK_W("汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )"));
}

int32_t G_D3D11_ReleaseCommonVertexBuffer() {
  if (C.commonVertexBuffer) {
    // Goes through the setter so that buffer and stride are both reset in the cache; it sends
    // nothing for null.
    if (C.vertexBuffer == C.commonVertexBuffer) G_D3D11_ChangeVertexBuffer(nullptr, 0);
    if (C.vertexBuffer == C.commonVertexBuffer) C.vertexBuffer = nullptr;  // no device: forget it anyway
    g_D3D11Calls.ReleaseBuffer(C.commonVertexBuffer);
  }
  C.commonVertexBuffer = nullptr;
  C.commonVertexBufferSize = 0;
  return 0;
}

int32_t G_D3D11_ReleaseCommonIndexBuffer() {
  if (C.commonIndexBuffer) {
    if (C.indexBuffer == C.commonIndexBuffer) {
      // The binding is only forgotten, together with its format, so the next index buffer is sent
      // even if it has the same address.
      C.indexBuffer = nullptr;
      C.indexFormat = ZK_DXGI_FORMAT_R16_UINT;
    }
    g_D3D11Calls.ReleaseBuffer(C.commonIndexBuffer);
  }
  C.commonIndexBuffer = nullptr;
  C.commonIndexBufferSize = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Derived constants

void G_D3D11_UpdateLightAmbientConstants() {
  if (NoDevice()) return;
  uint8_t* common = D3D11Cache_WriteConstants(D3D11_CB_COMMON);
  if (!common) return;
  const ColorF& materialAmbient = C.material.ambient;
  // Stops at the highest enabled light and skips the ones that are off, whose blocks keep what
  // they held before.
  for (int32_t i = 0; i <= C.highestLight && i < 6; i++) {
    if (!C.lightEnable[i]) continue;
    const ColorF& a = C.lights[i].ambient;
    const uint32_t block = uint32_t(i) * 112;
    // Multiplying here saves the shader the work per vertex: a material ambient of 0.5 under a
    // light ambient of 0.8 is stored as 0.4.
    PutFloat(common, block + 80, materialAmbient.r * a.r);
    PutFloat(common, block + 84, materialAmbient.g * a.g);
    PutFloat(common, block + 88, materialAmbient.b * a.b);
    PutFloat(common, block + 92, materialAmbient.a * a.a);
  }
  const float* g = C.globalAmbient;
  const ColorF& e = C.material.emissive;
  // The part that does not depend on any light. With a global ambient of 0.2, a material ambient
  // of 0.5 and an emissive of 0.1 the result is 0.2.
  PutFloat(common, 704, g[0] * materialAmbient.r + e.r);
  PutFloat(common, 708, g[1] * materialAmbient.g + e.g);
  PutFloat(common, 712, g[2] * materialAmbient.b + e.b);
  PutFloat(common, 716, g[3] * materialAmbient.a + e.a);
}

int32_t G_D3D11_UpdateFogConstants() {
  if (NoDevice()) return -1;
  uint8_t* common = D3D11Cache_WriteConstants(D3D11_CB_COMMON);
  // A missing buffer is not an error: the fog values stay in the cache and there is simply nowhere
  // to write the factors yet.
  if (!common) return 0;
  float factors[4];
  // Start, end and density all go into one set of four factors, which is why a change to any of
  // them rewrites the full 16 bytes.
  G_D3D11_FogFactors(C.fogStart, C.fogEnd, C.fogDensity, factors);
  std::memcpy(common + 736, factors, 16);
  return 0;
}

void D3D11Cache_ResetRecord() {
  // Forgets device objects and constant buffer records without releasing them, so the release
  // functions have to run first.
  std::memset(&C, 0, sizeof(C));
  std::memset(&B, 0, sizeof(B));
  SetIdentity(&C.viewMatrix);
  SetIdentity(&C.textureMatrix);
  // Zero could be a real request for these three, so they start at -1: the first setter call with
  // 0 is then seen as a change and goes through.
  C.drawMode = -1;
  C.requestedAlphaTestMode = -1;
  C.alphaTestRef = -1;
  C.indexFormat = ZK_DXGI_FORMAT_R16_UINT;
}
