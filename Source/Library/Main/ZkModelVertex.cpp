// ZkModelVertex: the skin records of triangle lists and the model vertex formats of both
// back ends, with the writers of their vertices (see ZkModelDevice.h). Pure.
#include <cstring>

#include "ZkModelDevice.h"

// Describes where the parts of a model vertex lie, both in stored skin records and in the vertices
// sent to Direct3D 9 and 11, and writes the latter. A vertex kind selects the record size and
// offsets, and together with tangents and coordinate sets it selects the output format. The
// Direct3D 11 writer appends parts at a moving cursor, while the Direct3D 9 writer places them at
// offsets computed beforehand from a slot number. Sizes, offsets and writers describe the same
// layouts and have to be changed together.
int32_t VQ7_SkinRecordSize(const ModelBaseTriangleList* list) {
  switch (list->vertexKind) {
    case 0: return MODEL_RIGID_RECORD;
    case 1: return MODEL_FOUR_WEIGHT_RECORD;
    case 2: return MODEL_EIGHT_WEIGHT_RECORD;
    default: return list->skinRecordStride;
  }
}

// Four weights take the first 16 bytes of a kind 1 record. In kind 2 the eight weights fill 32
// bytes and the normal comes next, which puts the position at 48.
const float* VQ7_SkinRecordPosition(int32_t kind, const uint8_t* r) {
  switch (kind) {
    case 1: return reinterpret_cast<const float*>(r + 16);
    case 2: return reinterpret_cast<const float*>(r + 48);
    default: return reinterpret_cast<const float*>(r);
  }
}

const float* VQ7_SkinRecordNormal(int32_t kind, const uint8_t* r) {
  switch (kind) {
    case 1: return reinterpret_cast<const float*>(r + 32);
    case 2: return reinterpret_cast<const float*>(r + 32);
    default: return reinterpret_cast<const float*>(r + 16);
  }
}

// Kind 3 uses the format without weights. A rigid list does too, unless packDraw asks for the
// four-weight format, where VQ7_ModelVertexSourceOf gives it one full weight.
int32_t VQ7_ModelFormatKind(int32_t vertexKind, int32_t packDraw) {
  if (vertexKind == 3) return 0;
  if (vertexKind == 0) return packDraw ? 1 : 0;
  if (vertexKind == 1 || vertexKind == 2) return vertexKind;
  return -1;
}

// The fixed 64 bytes are position 12, normal 12, two colours of 4 and two sets of 16. Each weight
// step adds 4 index bytes and 16 weight bytes: tangents with kind 2 make 64 + 24 + 40 = 128.
int32_t VQ7_D3D11_ModelVertexSize(int32_t tangent, int32_t kind) {
  const int32_t k = kind == 1 || kind == 2 ? kind : 0;
  return 64 + (tangent ? 24 : 0) + 20 * k;
}

namespace {

uint8_t* Put(uint8_t* c, const void* data, size_t n) {
  std::memcpy(c, data, n);
  return c + n;
}

// Each set takes four floats whether or not it has a source; a null uv writes (0, 0, 1, 1), so the
// parts behind it keep their places.
uint8_t* PutSet(uint8_t* c, const float* uv) {
  const float set[4] = {uv != nullptr ? uv[0] : 0.0f, uv != nullptr ? uv[1] : 0.0f, 1.0f, 1.0f};
  return Put(c, set, sizeof(set));
}

// B, G, R, A as stored -> R, G, B, A.
uint8_t* PutColorRGBA(uint8_t* c, const uint8_t* bgra) {
  const uint8_t rgba[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
  return Put(c, rgba, 4);
}

}  // namespace

// A null tangent, binormal, index or weight pointer leaves that part out and moves the later ones
// forward, so the pointers given must match the size from VQ7_D3D11_ModelVertexSize. A missing
// set1 repeats set0 instead of being skipped. The returned cursor is where the next vertex starts.
uint8_t* VQ7_D3D11_WriteModelVertex(uint8_t* c, const float* position, const float* normal, const uint8_t* diffuse,
                                    const uint8_t* specular, const float* set0, const float* set1,
                                    const float* tangent, const float* binormal, const uint8_t* indices0,
                                    const float* weights0, const uint8_t* indices1, const float* weights1) {
  c = Put(c, position, 12);
  c = Put(c, normal, 12);
  c = PutColorRGBA(c, diffuse);
  c = PutColorRGBA(c, specular);
  c = PutSet(c, set0);
  c = PutSet(c, set1 != nullptr ? set1 : set0);
  if (tangent != nullptr) c = Put(c, tangent, 12);
  if (binormal != nullptr) c = Put(c, binormal, 12);
  if (indices0 != nullptr) c = Put(c, indices0, 4);
  if (weights0 != nullptr) c = Put(c, weights0, 16);
  if (indices1 != nullptr) c = Put(c, indices1, 4);
  if (weights1 != nullptr) c = Put(c, weights1, 16);
  return c;
}

// ---------------------------------------------------------------------------------------
// Direct3D 9 formats

int32_t VQ7_D3D9_ModelFormatSets(int32_t uvSetCount) {
  if (uvSetCount <= 2) return 2;
  return uvSetCount > 8 ? 8 : uvSetCount;
}

ModelD3D9Format VQ7_D3D9_ModelFormat(int32_t slot) {
  ModelD3D9Format f{};
  // A slot out of range is told by its stride of 0; its offsets are 0 too, not -1.
  if (slot < 0 || slot >= MODEL_VERTEX_FORMAT_COUNT) {
    f.stride = 0;
    return f;
  }
  // A slot is kind * 18 + tangent * 9 + sets. Slot 31 is kind 1 with tangents and 4 sets: weights
  // at 16, tangent at 32, normal at 56, sets at 76 and a stride of 76 + 64 = 140.
  const int32_t kind = slot / 18, tangent = slot / 9 % 2, sets = slot % 9;
  // -1 marks an absent part, and VQ7_D3D9_WriteModelVertex tests for it before writing.
  f.indices0 = f.indices1 = f.weights0 = f.weights1 = f.tangent = f.binormal = -1;
  int32_t at = 12;  // the position comes first
  if (kind >= 1) {
    f.indices0 = at;
    at += 4;
    if (kind == 2) f.indices1 = at, at += 4;
    f.weights0 = at;
    at += 16;
    if (kind == 2) f.weights1 = at, at += 16;
  }
  if (tangent) {
    f.tangent = at;
    f.binormal = at + 12;
    at += 24;
  }
  f.normal = at;
  f.diffuse = at + 12;
  f.specular = at + 16;
  f.setBase = at + 20;
  f.stride = f.setBase + 16 * sets;
  f.fvf = 0;
  if (kind == 0 && !tangent) {
    // The plain rigid format keeps 32 reserved bytes behind its sets.
    f.stride += 32;
    // Only this layout gets an FVF code; the others keep 0. The set count goes to bit 8 and each
    // set adds a two-bit code for four floats from bit 16, so 2 sets give 0xA02D2.
    f.fvf = 0xD2u | uint32_t(sets) << 8;
    for (int32_t i = 0; i < sets; i++) f.fvf |= 2u << (i * 2 + 16);
  }
  return f;
}

namespace {
int32_t WorkSets(int32_t uvSetCount) { return uvSetCount < 0 ? 0 : uvSetCount > 8 ? 8 : uvSetCount; }
}  // namespace

// Position, normal and colours take 32 bytes, followed by the model's own sets and two more for
// computed coordinates. One set gives (1 + 4) * 16 = 80; zero sets take the same size.
int32_t VQ7_D3D9_WorkVertexStride(int32_t uvSetCount) {
  const int32_t sets = WorkSets(uvSetCount);
  return ((sets < 1 ? 1 : sets) + 4) * 16;
}

uint32_t VQ7_D3D9_WorkVertexFVF(int32_t uvSetCount) {
  // The two extra sets are declared as well, but an FVF can name no more than 8. With 7 or 8 model
  // sets the stride still counts all of them, leaving bytes behind the last declared one.
  const int32_t wanted = WorkSets(uvSetCount) + 2;
  const uint32_t sets = uint32_t(wanted > 8 ? 8 : wanted);
  uint32_t fvf = 0xD2u | sets << 8;
  for (uint32_t i = 0; i < sets; i++) fvf |= 2u << (i * 2 + 16);
  return fvf;
}

// Gathers pointers to the parts of list vertex v, which stay owned by the model and must outlive
// out. Indices and weights are copied. An index beyond the mesh returns false with out untouched.
bool VQ7_ModelVertexSourceOf(const ModelBaseTriangleList* list, int32_t v, uint32_t shift, const float* shapeWork,
                             ModelVertexSource* out) {
  const ModelBaseMesh* mesh = list->owner;
  const ModelBaseFrame* frame = mesh->owner;
  const uint32_t mv = list->vertexIndices[v];
  if (mv >= uint32_t(mesh->vertexCount)) return false;
  const auto* vertex =
      reinterpret_cast<const ModelMeshVertex*>(static_cast<const uint8_t*>(mesh->vertices) + size_t(mesh->vertexStride) * mv);
  const uint8_t* record = static_cast<const uint8_t*>(list->skinRecords) + size_t(VQ7_SkinRecordSize(list)) * size_t(v);
  const int32_t kind = list->vertexKind;
  // The two sources are counted differently: shapeWork by mesh vertex, six floats each, and skin
  // records by list vertex.
  out->position = shapeWork != nullptr ? shapeWork + size_t(mv) * 6 : VQ7_SkinRecordPosition(kind, record);
  const float* n = reinterpret_cast<const float*>(static_cast<const uint8_t*>(frame->normals) + 36u * vertex->normalIndex);
  out->normal = n;
  out->tangent = n + 3;
  out->binormal = n + 6;
  out->diffuse = vertex->diffuse;
  out->specular = vertex->specular;
  out->set0 = mesh->uvSetCount >= 1 ? vertex->uv[0] : nullptr;
  out->set1 = mesh->uvSetCount >= 2 ? vertex->uv[0] + 2 : nullptr;
  // Cleared first so that kind 1 and rigid vertices have zeros in the entries they do not fill.
  std::memset(out->indices, 0, sizeof(out->indices));
  std::memset(out->weights, 0, sizeof(out->weights));
  if (kind == 1 || kind == 2) {
    const int32_t count = kind == 1 ? 4 : 8;
    std::memcpy(out->weights, record, sizeof(float) * size_t(count));
    for (int32_t i = 0; i < 4; i++) out->indices[i] = VQ7_ModelIndexByte(record[44 + i], shift);
    if (kind == 2) {
      for (int32_t i = 0; i < 4; i++) out->indices[4 + i] = VQ7_ModelIndexByte(record[60 + i], shift);
    }
  } else {
    // A rigid vertex in a weighted format follows one palette matrix.
    out->indices[0] = VQ7_ModelIndexByte(0, shift);
    out->weights[0] = 1.0f;
  }
  return true;
}

// Writes one vertex at the offsets in f, whose stride must leave room for the given sets. Colours
// keep their stored byte order here, while the Direct3D 11 writer swaps red and blue.
bool VQ7_D3D9_WriteModelVertex(uint8_t* p, const ModelD3D9Format& f, int32_t sets, const ModelVertexSource& s) {
  std::memcpy(p, s.position, 12);
  if (f.indices0 >= 0) std::memcpy(p + f.indices0, s.indices, 4);
  if (f.indices1 >= 0) std::memcpy(p + f.indices1, s.indices + 4, 4);
  if (f.weights0 >= 0) std::memcpy(p + f.weights0, s.weights, 16);
  if (f.weights1 >= 0) std::memcpy(p + f.weights1, s.weights + 4, 16);
  if (f.tangent >= 0) std::memcpy(p + f.tangent, s.tangent, 12);
  if (f.binormal >= 0) std::memcpy(p + f.binormal, s.binormal, 12);
  std::memcpy(p + f.normal, s.normal, 12);
  std::memcpy(p + f.diffuse, s.diffuse, 4);
  std::memcpy(p + f.specular, s.specular, 4);
  for (int32_t j = 0; j < sets; j++) {
    // Set 1 falls back to set 0 when the mesh has a single one. From set 2 on, pairs are read
    // straight on from set0, so sets must not exceed what the vertex stores; without a set1 they
    // become (0, 0, 1, 1).
    const float* uv = j == 0 ? s.set0 : j == 1 ? (s.set1 != nullptr ? s.set1 : s.set0) : s.set0 + 2 * j;
    if (j >= 2 && s.set1 == nullptr) uv = nullptr;
    PutSet(p + f.setBase + 16 * j, uv);
  }
  return true;
}
