// ZkGraphicsShader: Shader, VertexBuffer, IndexBuffer, ShaderConstantBuffer and ShadowMap
// handles as the graphics core sees them (see ZkGraphicsShader.h): creation, the user
// shader selections and bindings, buffer writes, draws with the user's shaders, and the
// shadow-map light and pass.
// A map whose blur amount is above 0 is blurred in place at the end of each pass; no public
// call sets the amount, so maps are not blurred unless the library sets it itself.
#include "ZkGraphicsShader.h"

#include <cmath>
#include <cstring>

#include "Morvane.h"
#include "ZkASyncLoad.h"
#include "ZkGraphFilter.h"
#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMemory.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

// Turns public calls on integer handles into checked records, shared graphics state and calls to
// the device layer. A creation takes a handle first, fills its record, then asks the device for
// the resource, and gives the handle back if that fails. Selections and bindings are stored as
// handle numbers, with 0 for none, and a draw gathers its input into one description that goes
// through a common gate before it reaches the back end. A shadow-map pass overwrites the shared
// render targets, camera and projection, so it saves them in the map's record at the start and
// puts them back at the end.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsShader.cpp"

// Zero-initialised, and 0 means no buffer, so the table starts with nothing bound.
ShaderConstantBindings g_ShaderConstantBindings = {};

// The public vertices are laid out as the back ends' vertex formats.
static_assert(sizeof(ShaderVertex2D) == sizeof(VERTEX2D), "ShaderVertex2D is a VERTEX2D");
// The draws hand the caller's vertex array on as an untyped pointer without converting it, so a
// size mismatch would shift each vertex after the first.
static_assert(sizeof(ShaderVertex3D) == sizeof(VERTEX3D), "ShaderVertex3D is a VERTEX3D");

namespace {

// The device is asked last, after the two state flags have shown that the library is started and a
// device exists.
bool DeviceReady() {
  const GraphicsState& g = g_GraphicsState;
  return g.initialised != 0 && g.devicePresent != 0 && GHw_IsDeviceValid() != 0;
}

// The cast relies on each record beginning with its HandleHeader. A handle of another type gives
// null, and so does one still loading unless acceptLoading is set.
template <typename Record>
Record* Lookup(int handle, int type, int acceptLoading) {
  HandleHeader* header = acceptLoading != 0 ? GetHandleObjectOfType(handle, type) : GetLoadedHandleObject(handle, type);
  return reinterpret_cast<Record*>(header);
}

// Index buffers use the same record type as vertex buffers, so the handle type passed here is what
// keeps the two apart.
VertexBufferRecord* LookupBuffer(int handle, int type) { return Lookup<VertexBufferRecord>(handle, type, 0); }

ShaderConstantBufferRecord* LookupConstantBuffer(int handle) {
  return Lookup<ShaderConstantBufferRecord>(handle, HANDLETYPE_SHADERCONSTANTBUFFER, 0);
}

// The type check stops one kind's delete call from deleting a handle of another kind. The lookup
// does not ask for a finished load, so a handle still loading can be deleted too.
int DeleteHandleOfType(int handle, int type) {
  if (GetHandleObjectOfType(handle, type) == nullptr) return -1;
  return DeleteHandle(handle);
}

// --- Queued shader creation ------------------------------------------------------------------

void RunShaderCreateJob(ASyncLoadRecord* record) {
  // The values must be unpacked in the order PackShaderJob wrote them, because the block holds no
  // field names and the offset simply advances.
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  const int handle = UnpackASyncParamInt(block, &offset);
  const int kind = UnpackASyncParamInt(block, &offset);
  const void* code = reinterpret_cast<const void*>(intptr_t(UnpackASyncParamInt64(block, &offset)));
  const int size = UnpackASyncParamInt(block, &offset);
  const int freeCode = UnpackASyncParamInt(block, &offset);
  const int result = GHw_CreateShader(handle, kind, code, size, freeCode, 1);
  // Gives back the count that QueueShaderCreation added. A refused shader is then deleted, so a
  // program that already received the handle sees it become invalid instead of getting an error
  // code.
  DecreaseHandleLoadCount(handle);
  if (result < 0) DeleteHandle(handle);
}

// Packs the job's parameters (with a null block: only counts their size).
void PackShaderJob(uint8_t* block, int32_t* offset, int handle, int kind, const void* code, int size, int freeCode) {
  // Both passes of QueueShaderCreation run this same sequence, so the counted size matches what is
  // written. The code is packed as a pointer, not copied, so its bytes must outlive the job.
  PackASyncParamInt(block, offset, handle);
  PackASyncParamInt(block, offset, kind);
  PackASyncParamPointer(block, offset, int64_t(intptr_t(code)));
  PackASyncParamInt(block, offset, size);
  PackASyncParamInt(block, offset, freeCode);
}

// Packs twice: first with a null block to learn the size, then into the allocated record. On
// failure it returns -1 without touching the handle or the shader code, which
// CreateShaderFromMemory cleans up.
int QueueShaderCreation(int handle, int kind, const void* code, int size, int freeCode) {
  int32_t bytes = 0;
  PackShaderJob(nullptr, &bytes, handle, kind, code, size, freeCode);
  ASyncLoadRecord* record = AllocASyncLoadRecord(bytes);
  if (record == nullptr) return -1;
  record->job = RunShaderCreateJob;
  int32_t offset = 0;
  PackShaderJob(ASyncLoadRecordBlock(record), &offset, handle, kind, code, size, freeCode);
  // A record the queue did not accept still belongs to this function, so it is freed here.
  if (EnqueueASyncLoad(record) != 0) {
    MemFree(record);
    return -1;
  }
  // This count stands for the job and is given back by RunShaderCreateJob. It is separate from the
  // one CreateShaderFromMemory holds while it queues.
  IncreaseHandleLoadCount(handle, record->queueIndex);
  return 0;
}

// --- Draws with the user's shaders -------------------------------------------------------------

bool TopologyValid(int primitiveType) { return primitiveType >= 1 && primitiveType <= 5; }

// The common gate of the user-shader draws. A pixel shader must be selected, while a missing
// vertex shader is not refused here. Any negative result of the back end becomes -1.
int RunUserShaderDraw(UserShaderDraw* draw) {
  const GraphicsState& g = g_GraphicsState;
  if (!DeviceReady() || g.pixelShader <= 0) return -1;
  // With an empty draw area nothing could be visible, so the draw counts as successful and returns
  // before it might wait for the window.
  if (g.drawAreaEmpty != 0) return 0;
  WaitWhileInactive();
  // The batch is put into its 2D or 3D mode before the back end draws, following the draw3D flag
  // the caller set.
  if (draw->draw3D != 0) {
    Batch_Begin3D(0);
  } else {
    Batch_Begin2D();
  }
  return GHw_DrawUserShaderPrimitive(draw) < 0 ? -1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------------------

ShaderRecord* LookupShaderRecord(int handle, int acceptLoading) {
  return Lookup<ShaderRecord>(handle, HANDLETYPE_SHADER, acceptLoading);
}

// Creates the handle first and then the shader, either at once or through the queue. When
// alreadyCounted is set the async argument has no effect, so a creation that already runs inside a
// job is not queued a second time.
int CreateShaderFromMemory(int kind, const void* code, int size, int freeCode, int async, int alreadyCounted) {
  const GraphicsState& g = g_GraphicsState;
  // NOTE: code the call is told to free is freed on every failure too, so that a caller
  // handing it over never has to know how far the creation got.
  auto refuse = [&] {
    // The cast drops const because a caller who sets freeCode has handed the memory over. Without
    // freeCode the caller's memory is left alone.
    if (freeCode != 0 && code != nullptr) MemFree(const_cast<void*>(code));
    return -1;
  };
  if (!DeviceReady() || g.shadersAvailable == 0) return refuse();
  if (kind < SHADER_KIND_VERTEX || kind > SHADER_KIND_GEOMETRY || code == nullptr || size <= 0) return refuse();
  const bool queued = async != 0 && alreadyCounted == 0;
  // A queued creation holds the handle in the loading state from the start, so that the job
  // may run before its queue index is recorded.
  const int handle = CreateHandle(HANDLETYPE_SHADER, alreadyCounted != 0 || queued ? 1 : 0, -1);
  if (handle < 0) return refuse();

  if (queued) {
    const int result = QueueShaderCreation(handle, kind, code, size, freeCode);
    // Gives back the count taken by CreateHandle. After a successful queueing the job's own count
    // remains, so the two counts added are matched by two decreases, one here and one in the job.
    DecreaseHandleLoadCount(handle);
    if (result == 0) return handle;
    DeleteHandle(handle);
    return refuse();
  }
  // From this call on the back end is responsible for freeing the code, so the failure path
  // returns -1 directly. Going through refuse() could free the same memory twice.
  if (GHw_CreateShader(handle, kind, code, size, freeCode, alreadyCounted) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  // The handle was created in the loading state for this case, and without this decrease lookups
  // that want a loaded handle would keep refusing it.
  if (alreadyCounted != 0) DecreaseHandleLoadCount(handle);
  return handle;
}

// This call and its pixel and geometry counterparts pass 0 for freeCode, so the memory stays the
// caller's. In asynchronous mode it must remain valid until the queued job has run.
int CreateVertexShaderFromMemory(const void* code, int size) {
  return CreateShaderFromMemory(SHADER_KIND_VERTEX, code, size, 0, GetASyncLoadMode(), 0);
}

int CreatePixelShaderFromMemory(const void* code, int size) {
  return CreateShaderFromMemory(SHADER_KIND_PIXEL, code, size, 0, GetASyncLoadMode(), 0);
}

int CreateGeometryShaderFromMemory(const void* code, int size) {
  return CreateShaderFromMemory(SHADER_KIND_GEOMETRY, code, size, 0, GetASyncLoadMode(), 0);
}

int DeleteShader(int shader) { return DeleteHandleOfType(shader, HANDLETYPE_SHADER); }

// A refused handle leaves the earlier selection in place, so a failed call does not silently
// switch the shader off. The kind check keeps, for example, a pixel shader out of the vertex slot.
int SelectUserShader(int32_t* selection, int handle, int kind) {
  if (handle < 1) {
    *selection = 0;
    return 0;
  }
  const ShaderRecord* shader = LookupShaderRecord(handle, 0);
  if (shader == nullptr || shader->kind != kind) return -1;
  *selection = handle;
  return 0;
}

int SelectVertexShader(int shader) {
  return SelectUserShader(&g_GraphicsState.vertexShader, shader, SHADER_KIND_VERTEX);
}

int SelectPixelShader(int shader) { return SelectUserShader(&g_GraphicsState.pixelShader, shader, SHADER_KIND_PIXEL); }

int SelectGeometryShader(int shader) {
  return SelectUserShader(&g_GraphicsState.geometryShaderSlot, shader, SHADER_KIND_GEOMETRY);
}

int BindShaderTexture(int stage, int graphOrShadowMap) {
  // The unsigned comparison rejects negative stages as well, since -1 becomes a very large number.
  if (static_cast<unsigned>(stage) >= unsigned(SHADER_TEXTURE_STAGES)) return -1;
  GraphicsState& g = g_GraphicsState;
  if (graphOrShadowMap == -1) {
    g.shaderTextures[stage] = 0;
    return 0;
  }
  // Graphs and shadow maps share the stage table, so a handle is accepted if either lookup finds
  // it loaded. Only -1 clears a stage; 0 is looked up like any other handle.
  if (LookupGraphRecord(graphOrShadowMap, 0) == nullptr && LookupShadowMapRecord(graphOrShadowMap, 0) == nullptr) {
    return -1;
  }
  g.shaderTextures[stage] = graphOrShadowMap;
  return 0;
}

// Needs only a present device, not the fuller DeviceReady test, and answers 0 when there is none.
int GetShaderModelVersion() {
  if (g_GraphicsState.devicePresent == 0) return 0;
  return GHw_GetShaderVersion();
}

// ---------------------------------------------------------------------------------------
// Constant buffers
// ---------------------------------------------------------------------------------------

int CreateShaderConstantBuffer(int sizeBytes) {
  // The limit is tested before rounding. It is itself a multiple of 16, so rounding up cannot push
  // an accepted size past it.
  if (!DeviceReady() || sizeBytes <= 0 || sizeBytes > SHADER_CONSTANT_BUFFER_MAX_BYTES) return -1;
  const int handle = CreateHandle(HANDLETYPE_SHADERCONSTANTBUFFER, 0, -1);
  if (handle < 0) return -1;
  ShaderConstantBufferRecord* record = LookupConstantBuffer(handle);
  // Constant buffers come in whole 16-byte registers.
  record->size = (sizeBytes + 15) & ~15;
  if (GHw_CreateConstantBuffer(record) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int DeleteShaderConstantBuffer(int buffer) { return DeleteHandleOfType(buffer, HANDLETYPE_SHADERCONSTANTBUFFER); }

// The range is checked against the rounded size: a buffer created with 20 bytes has 32, so offset
// 16 with size 16 is accepted. The sum is made in 64 bits because a large offset plus size could
// overflow an int and pass the test. A write of zero bytes succeeds without reaching the device.
int WriteShaderConstantBuffer(int buffer, int offset, const void* data, int size) {
  ShaderConstantBufferRecord* record = LookupConstantBuffer(buffer);
  if (record == nullptr || data == nullptr || offset < 0 || size < 0 || int64_t(offset) + size > record->size) {
    return -1;
  }
  if (size == 0) return 0;
  return GHw_WriteConstantBuffer(record, offset, data, size) < 0 ? -1 : 0;
}

// Stores the handle number, not the record pointer. Passing -1 unbinds the slot, and a handle that
// is not a loaded constant buffer leaves the old binding as it was.
int BindShaderConstantBuffer(int buffer, int stage, int slot) {
  if (stage < 0 || stage > 1 || static_cast<unsigned>(slot) >= unsigned(SHADER_CONSTANT_SLOTS)) return -1;
  int32_t& binding = g_ShaderConstantBindings.handles[stage][slot];
  if (buffer == -1) {
    binding = 0;
    return 0;
  }
  if (LookupConstantBuffer(buffer) == nullptr) return -1;
  binding = buffer;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Vertex and index buffers
// ---------------------------------------------------------------------------------------

namespace {

// Shared by vertex and index buffers. Besides the device buffer it allocates a zeroed copy in
// system memory, which WriteBufferData keeps up to date.
int CreateBufferHandle(int type, int count, int elementSize, int recordType) {
  if (!DeviceReady() || count <= 0) return -1;
  // The device buffer's size is a 32-bit byte count.
  if (int64_t(count) * elementSize > 0x7FFFFFFF) return -1;
  const int handle = CreateHandle(type, 0, -1);
  if (handle < 0) return -1;
  VertexBufferRecord* record = LookupBuffer(handle, type);
  record->type = recordType;
  record->elementSize = elementSize;
  record->elementCount = count;
  record->data = ZK_CALLOC(size_t(count) * size_t(elementSize));
  if (record->data == nullptr || GHw_CreateUserBuffer(record, type == HANDLETYPE_INDEXBUFFER ? 1 : 0) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// Start and count are in elements, not bytes: start 10 in a buffer of 4-byte indices begins at
// byte 40. The kept copy is changed first and the device is then updated from it, so the device
// call does not depend on the caller's memory.
int WriteBufferData(int start, const void* data, int count, int handle, int type) {
  VertexBufferRecord* record = LookupBuffer(handle, type);
  if (record == nullptr || data == nullptr || start < 0 || count < 0 ||
      int64_t(start) + count > record->elementCount) {
    return -1;
  }
  if (count == 0) return 0;
  const size_t size = size_t(record->elementSize);
  uint8_t* kept = static_cast<uint8_t*>(record->data) + size_t(start) * size;
  // The caller may hand the kept copy itself (the re-creation after a device loss does).
  std::memmove(kept, data, size_t(count) * size);
  // The back end gets the start as an element number, while the kept pointer has already been
  // moved to that element.
  const int result = type == HANDLETYPE_INDEXBUFFER ? GHw_UpdateIndexBuffer(record, start, kept, count)
                                                    : GHw_UpdateVertexBuffer(record, start, kept, count);
  return result < 0 ? -1 : 0;
}

}  // namespace

int CreateVertexBufferHandle(int vertexCount, int vertexType) {
  if (vertexType == VERTEX_BUFFER_TYPE_3D) {
    return CreateBufferHandle(HANDLETYPE_VERTEXBUFFER, vertexCount, int(sizeof(VERTEX3D)), vertexType);
  }
  if (vertexType == VERTEX_BUFFER_TYPE_3D_SHADER) {
    return CreateBufferHandle(HANDLETYPE_VERTEXBUFFER, vertexCount, int(sizeof(VERTEX3DSHADER)), vertexType);
  }
  return -1;
}

int CreateIndexBufferHandle(int indexCount, int indexType) {
  // Refusing other types here matters because the size choice below would treat anything but the
  // 32-bit type as 2-byte indices.
  if (indexType != INDEX_BUFFER_TYPE_16 && indexType != INDEX_BUFFER_TYPE_32) return -1;
  return CreateBufferHandle(HANDLETYPE_INDEXBUFFER, indexCount, indexType == INDEX_BUFFER_TYPE_32 ? 4 : 2, indexType);
}

int DeleteVertexBuffer(int buffer) { return DeleteHandleOfType(buffer, HANDLETYPE_VERTEXBUFFER); }
int DeleteIndexBuffer(int buffer) { return DeleteHandleOfType(buffer, HANDLETYPE_INDEXBUFFER); }

int WriteVertexBufferData(int start, const void* data, int count, int buffer) {
  return WriteBufferData(start, data, count, buffer, HANDLETYPE_VERTEXBUFFER);
}

int WriteIndexBufferData(int start, const void* data, int count, int buffer) {
  return WriteBufferData(start, data, count, buffer, HANDLETYPE_INDEXBUFFER);
}

// ---------------------------------------------------------------------------------------
// Draws with the user's shaders
// ---------------------------------------------------------------------------------------

int DrawWithShaders2D(const ShaderVertex2D* vertices, int vertexCount, int primitiveType) {
  if (vertices == nullptr || vertexCount <= 0 || !TopologyValid(primitiveType)) return -1;
  UserShaderDraw draw = {};
  draw.vertexFormat = USER_DRAW_FORMAT_2D;
  draw.topology = primitiveType;
  draw.vertices = vertices;
  draw.vertexCount = vertexCount;
  return RunUserShaderDraw(&draw);
}

int DrawWithShaders3D(const ShaderVertex3D* vertices, int vertexCount, int primitiveType) {
  if (vertices == nullptr || vertexCount <= 0 || !TopologyValid(primitiveType)) return -1;
  UserShaderDraw draw = {};
  draw.vertexFormat = USER_DRAW_FORMAT_3D;
  draw.topology = primitiveType;
  draw.draw3D = 1;
  draw.vertices = vertices;
  draw.vertexCount = vertexCount;
  return RunUserShaderDraw(&draw);
}

// The meaning of first and count depends on indexBuffer: vertices when it is -1, indices
// otherwise. With an index buffer of 36 entries, first 30 and count 6 is accepted, and count 7
// returns -1.
int DrawBuffersWithShaders(int vertexBuffer, int indexBuffer, int primitiveType, int first, int count) {
  VertexBufferRecord* vertices = LookupBuffer(vertexBuffer, HANDLETYPE_VERTEXBUFFER);
  if (vertices == nullptr || !TopologyValid(primitiveType) || first < 0 || count <= 0) return -1;
  UserShaderDraw draw = {};
  draw.vertexFormat = vertices->type == VERTEX_BUFFER_TYPE_3D_SHADER ? USER_DRAW_FORMAT_3D_SHADER : USER_DRAW_FORMAT_3D;
  draw.topology = primitiveType;
  draw.draw3D = 1;
  draw.vertexBuffer = vertices;
  if (indexBuffer == -1) {
    if (int64_t(first) + count > vertices->elementCount) return -1;
    draw.firstVertex = first;
    draw.vertexCount = count;
  } else {
    VertexBufferRecord* indices = LookupBuffer(indexBuffer, HANDLETYPE_INDEXBUFFER);
    if (indices == nullptr || int64_t(first) + count > indices->elementCount) return -1;
    // Indices may refer to any vertex in the buffer, so the whole buffer is given as the
    // referenced range and count goes to indexCount instead.
    draw.vertexCount = vertices->elementCount;
    draw.indexBuffer = indices;
    draw.indexCount = count;
    draw.firstIndex = first;
    draw.indexSize = indices->elementSize;
  }
  return RunUserShaderDraw(&draw);
}

// ---------------------------------------------------------------------------------------
// Shadow maps
// ---------------------------------------------------------------------------------------

void ShadowMapLightBounds(const Vec3F points[8], const Mat4F* rotation, Vec3F* minimum, Vec3F* maximum) {
  Vec3F lo = {1e8f, 1e8f, 1e8f};
  Vec3F hi = {-1e8f, -1e8f, -1e8f};
  for (int i = 0; i < 8; i++) {
    Vec3F p;
    Vec3TransformLinear(&p, &points[i], rotation);
    lo = Vec3F{p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
    hi = Vec3F{p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
  }
  *minimum = lo;
  *maximum = hi;
}

int FitShadowMapToArea(ShadowMapRecord* map) {
  Vec3F lo, hi;
  ShadowMapLightBounds(map->areaCorners[map->areaCornerSet != 0 ? 1 : 0], &map->lightRotation, &lo, &hi);
  // A flat box still gets a projection: one unit of depth, width or height.
  const float width = hi.x - lo.x > 1e-6f ? hi.x - lo.x : 1.0f;
  const float height = hi.y - lo.y > 1e-6f ? hi.y - lo.y : 1.0f;
  const float depth = hi.z - lo.z > 1e-6f ? hi.z - lo.z : 1.0f;
  // The translation sits in row 3, the row-vector layout, which is also why the view comes before
  // the projection in the product below.
  map->lightView.m[3][0] = -(lo.x + hi.x) / 2.0f;
  map->lightView.m[3][1] = -(lo.y + hi.y) / 2.0f;
  map->lightView.m[3][2] = -lo.z;
  map->lightView.m[3][3] = 1.0f;
  map->lightProjection.m[0][0] = 2.0f / width;
  map->lightProjection.m[1][1] = 2.0f / height;
  map->lightProjection.m[2][2] = 1.0f / depth;
  map->lightProjection.m[3][3] = 1.0f;
  Mat4Multiply(&map->lightViewProjection, &map->lightView, &map->lightProjection);

  GraphicsState& g = g_GraphicsState;
  SetViewTransformF(&map->lightView);
  Mat4FloatToDouble(&g.userProjection, &map->lightProjection);
  g.projectionKind = 2;
  RebuildProjectionMatrix();
  return 0;
}

int AimShadowMapLight(int handle, const Vec3F* direction) {
  ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
  if (map == nullptr || direction == nullptr) return -1;
  return AimShadowMapRecord(map, direction);
}

// Builds three perpendicular axes from the direction and stores them as the columns of the view's
// rotation. For direction (0, 0, 1) the right axis is (1, 0, 0) and the up axis (0, 1, 0), which
// is the identity rotation.
int AimShadowMapRecord(ShadowMapRecord* map, const Vec3F* direction) {
  const double length = std::sqrt(double(direction->x) * direction->x + double(direction->y) * direction->y +
                                  double(direction->z) * direction->z);
  // NOTE: a direction of zero length has no light view; it is refused rather than turned
  // into a rotation of NaNs.
  if (!(length > 1e-12)) return -1;
  Vec3D d = {direction->x / length, direction->y / length, direction->z / length};
  Vec3D right;
  const Vec3D down = {0.0, -1.0, 0.0};
  Vec3CrossD(&right, &d, &down);
  // A light pointing nearly straight up or down is almost parallel to the helper vector, and the
  // cross product is then too short to normalise reliably. The x axis serves as helper instead:
  // direction (0, -1, 0) gives right (0, 0, -1) and up (1, 0, 0).
  if (right.x * right.x + right.y * right.y + right.z * right.z <= 1e-7) {
    const Vec3D left = {-1.0, 0.0, 0.0};
    Vec3CrossD(&right, &d, &left);
  }
  Vec3NormalizeD(&right, &right);
  Vec3D up;
  Vec3CrossD(&up, &d, &right);
  Vec3NormalizeD(&up, &up);
  const Vec3D columns[3] = {right, up, d};
  for (int c = 0; c < 3; c++) {
    const float v[3] = {float(columns[c].x), float(columns[c].y), float(columns[c].z)};
    for (int r = 0; r < 3; r++) {
      map->lightView.m[r][c] = v[r];
      // The rotation is kept apart from the view because the fit measures the box with it and then
      // writes a translation into the view.
      map->lightRotation.m[r][c] = v[r];
    }
  }
  map->lightDirection = Vec3F{float(d.x), float(d.y), float(d.z)};
  // Outside a pass the new direction is only stored, and BeginShadowMapPass does the fit later.
  if (map->drawing != 0) FitShadowMapToArea(map);
  return 0;
}

int CreateShadowMap(int width, int height) {
  if (!DeviceReady() || width <= 0 || height <= 0) return -1;
  const GraphicsState& g = g_GraphicsState;
  // A maximum of 0 or less means no limit is applied for that side.
  if ((g.maxTextureWidth > 0 && width > g.maxTextureWidth) || (g.maxTextureHeight > 0 && height > g.maxTextureHeight)) {
    return -1;
  }
  const int handle = CreateHandle(HANDLETYPE_SHADOWMAP, 0, -1);
  if (handle < 0) return -1;
  ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
  map->width = width;
  map->height = height;
  // The area starts as the unit cube around the origin.
  SetShadowMapArea(handle, -1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f);
  if (GHw_CreateShadowMapTextures(map) < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int DeleteShadowMap(int shadowMap) { return DeleteHandleOfType(shadowMap, HANDLETYPE_SHADOWMAP); }

int SetShadowMapLightDirection(int shadowMap, float x, float y, float z) {
  const Vec3F direction = {x, y, z};
  return AimShadowMapLight(shadowMap, &direction);
}

int SetShadowMapArea(int shadowMap, float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  ShadowMapRecord* map = LookupShadowMapRecord(shadowMap, 0);
  if (map == nullptr) return -1;
  for (int i = 0; i < 8; i++) {
    // The bits of i choose the side on each axis, so corner 5 (binary 101) is maxX, minY, maxZ.
    // Swapped limits do no harm, because the fit searches all eight corners for the extremes.
    map->areaCorners[0][i] = Vec3F{(i & 1) ? maxX : minX, (i & 2) ? maxY : minY, (i & 4) ? maxZ : minZ};
  }
  // Selects the corner set just written; a nonzero value would make the fit use the other one.
  map->areaCornerSet = 0;
  if (map->drawing != 0) FitShadowMapToArea(map);
  return 0;
}

// Both 0 and -1 empty the slot, and setting the value it already has returns early without
// breaking the batch.
int UseShadowMapSlot(int slot, int shadowMap) {
  GraphicsState& g = g_GraphicsState;
  if (static_cast<unsigned>(slot) >= 3u) return -1;
  const int value = shadowMap == -1 ? 0 : shadowMap;
  if (value != 0 && LookupShadowMapRecord(value, 0) == nullptr) return -1;
  if (g.shadowMapSlots[slot] == value) return 0;
  // Draws already batched were issued with the old slots, so they must go out before the slot
  // changes.
  FlushDrawBatch();
  // Keeps the count of occupied slots: filling an empty slot adds 1, replacing one map by another
  // adds 1 - 1 = 0, and emptying subtracts 1.
  g.shadowMapSlotCount += (value != 0 ? 1 : 0) - (g.shadowMapSlots[slot] != 0 ? 1 : 0);
  g.shadowMapSlots[slot] = value;
  if (g.devicePresent != 0) {
    GHw_ShadowMapMarkUsed();
    GHw_UpdateShadowMapTextures();
    GHw_UpdateShadowMapParams();
  }
  return 0;
}

int BeginShadowMapPass(int shadowMap) {
  GraphicsState& g = g_GraphicsState;
  ShadowMapRecord* map = LookupShadowMapRecord(shadowMap, 0);
  if (map == nullptr || g.devicePresent == 0) return -1;
  // Passes do not nest. A running pass is finished first, so that the values saved below are the
  // program's own settings and not those of the earlier pass.
  if (g.shadowMapDrawing != 0) FinishShadowMapPass();

  // What FinishShadowMapPass puts back.
  for (int slot = 0; slot < RENDER_TARGET_SLOTS; slot++) map->savedSlots.slots[slot] = g.renderTargets[slot];
  map->savedMaskEnabled = IsMaskScreenEnabled();
  map->savedFogEnabled = g.fogEnabled;
  map->savedEye = g.cameraEye;
  map->savedTarget = g.cameraTarget;
  map->savedUp = g.cameraUp;
  map->savedView = g.view.d;
  map->savedCentreX = g.cameraCentreX;
  map->savedCentreY = g.cameraCentreY;
  map->savedProjectionKind = g.projectionKind;
  map->savedFov = g.fov;
  map->savedOrthoSize = g.orthoSize;
  map->savedNear = g.zNear;
  map->savedFar = g.zFar;
  map->savedAspect = g.aspectFactor;
  map->savedUserProjection = g.userProjection;

  // The pass draws depth from the light: no mask, no fog.
  EnableMaskScreen(0);
  EnableFog(0);
  g.shadowMapSettingUp = 1;
  if (SelectDrawScreen(shadowMap) < 0) {
    // The pass has not begun, so the setting-up flag, mask and fog are put back here;
    // FinishShadowMapPass would not restore them for a map that is not marked as drawing.
    g.shadowMapSettingUp = 0;
    EnableMaskScreen(map->savedMaskEnabled);
    EnableFog(map->savedFogEnabled);
    return -1;
  }
  // While this is set, changes to the light direction or the area refit the projection at once.
  map->drawing = 1;
  FitShadowMapToArea(map);
  return 0;
}

int EndShadowMapPass() { return FinishShadowMapPass(); }

int FinishShadowMapPass() {
  GraphicsState& g = g_GraphicsState;
  if (g.shadowMapDrawing == 0) return -1;
  // The handle is read before the state is cleared, since the lookup and the final blur still need
  // it. Clearing comes before the record test, so the pass counts as over even if the map no
  // longer exists.
  const int handle = g.shadowMapPassHandle;
  ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
  g.shadowMapDrawing = 0;
  g.shadowMapPassHandle = 0;
  if (map == nullptr || map->drawing == 0) return -1;
  map->drawing = 0;

  for (int slot = 0; slot < RENDER_TARGET_SLOTS; slot++) {
    const RenderTargetSlot& saved = map->savedSlots.slots[slot];
    BindRenderTargetSlot(slot, saved.handle, saved.surface, saved.mip);
  }
  EnableMaskScreen(map->savedMaskEnabled);
  EnableFog(map->savedFogEnabled);

  g.cameraEye = map->savedEye;
  g.cameraTarget = map->savedTarget;
  g.cameraUp = map->savedUp;
  SetViewTransformD(&map->savedView);
  CentreCameraOnScreen(map->savedCentreX, map->savedCentreY);
  g.projectionKind = map->savedProjectionKind;
  g.fov = map->savedFov;
  g.orthoSize = map->savedOrthoSize;
  g.zNear = map->savedNear;
  g.zFar = map->savedFar;
  g.aspectFactor = map->savedAspect;
  g.userProjection = map->savedUserProjection;
  SetProjectionMatrixDirect(&map->savedUserProjection);

  GHw_ShadowMapDrawEnd(map);
  // The blur filters the map in place, so it waits until the earlier render targets are bound
  // again and the back end has ended drawing into the map.
  if (map->blurAmount > 0) FilterGraphInPlace(handle, kFilterGauss, 8, map->blurAmount);
  return 0;
}
