// ZkModelSkin: skinning and toon vertex lighting on the processor, shape blending and the
// outline width rule (see ZkModelDevice.h). Pure.
#include <cmath>
#include <cstring>

#include "ZkModelDevice.h"

// Prepares model vertices on the processor: it skins them through a palette of 3x4 matrices,
// lights them for toon shading, adds shape deltas to frame positions, and works out material,
// blend and outline values. Skinning gathers the weights of a record, picks or sums the matrices,
// and writes position then normal at the head of each output vertex. The toon pass expects that
// same 24-byte head in its work vertices and fills colours and texture coordinates behind it.
// Shape blending is driven by the dirty flags of the frames and clears them, so the flags must be
// set before it is called.
void VQ7_TransformVec3By3x4F(float* out, const float* in, const Mat3x4F* m) {
  const float* a = m->m;
  const float x = in[0], y = in[1], z = in[2];
  out[0] = a[0] * x + a[1] * y + a[2] * z + a[3];
  out[1] = a[4] * x + a[5] * y + a[6] * z + a[7];
  out[2] = a[8] * x + a[9] * y + a[10] * z + a[11];
}

// Leaves out the translation elements 3, 7 and 11, so moving a bone shifts positions but does not
// bend normals. The length is not restored: a matrix that scales by 2 doubles the normal. The
// inputs are copied first, so out may be the same array as in.
void VQ7_TransformDirBy3x4F(float* out, const float* in, const Mat3x4F* m) {
  const float* a = m->m;
  const float x = in[0], y = in[1], z = in[2];
  out[0] = a[0] * x + a[1] * y + a[2] * z;
  out[1] = a[4] * x + a[5] * y + a[6] * z;
  out[2] = a[8] * x + a[9] * y + a[10] * z;
}

// Widens the inputs and sums in double, rounding to float once per component at the end.
void VQ7_TransformDirBy3x4D(float* out, const float* in, const Mat3x4D* m) {
  const double* a = m->m;
  const double x = in[0], y = in[1], z = in[2];
  out[0] = float(a[0] * x + a[1] * y + a[2] * z);
  out[1] = float(a[4] * x + a[5] * y + a[6] * z);
  out[2] = float(a[8] * x + a[9] * y + a[10] * z);
}

namespace {

// The (matrix number, weight) pairs of one record.
struct SkinPairs {
  // Entries from count onward hold leftovers, because VQ7_SkinVertices reuses one SkinPairs for
  // its whole run.
  int32_t count;
  // The size must stay in step with the limit of 64 in ReadPairs.
  int32_t bone[64];
  float weight[64];
};

// Brings the three weighted record layouts to one list of pairs. Kinds 1 and 2 have a fixed number
// of weights and ignore maxWeights and recordStride; other kinds are read as free-count records.
void ReadPairs(int32_t kind, const uint8_t* r, int32_t maxWeights, int32_t recordStride, SkinPairs* p) {
  p->count = 0;
  if (kind == 1 || kind == 2) {
    const int32_t n = kind == 1 ? 4 : 8;
    for (int32_t k = 0; k < n; k++) {
      std::memcpy(&p->weight[k], r + 4 * k, 4);
      // The matrix numbers are single bytes in the gaps behind three-float vectors: bytes 44 to 47
      // follow the normal at 32, and bytes 60 to 63 follow the eight-weight position at 48.
      p->bone[k] = k < 4 ? r[44 + k] : r[60 + k - 4];
    }
    p->count = n;
    return;
  }
  // Free count: pairs from byte 32, ended by -1 or after maxWeights pairs, and never past
  // the record (both numbers are the loader's).
  const int32_t room = recordStride > 32 ? (recordStride - 32) / 8 : 0;
  // At least one pair is asked for even when maxWeights is zero or negative, and at most the 64
  // that SkinPairs holds. The room in the record then has the last word: a stride of 56 leaves (56
  // - 32) / 8 = 3 pairs, and a stride of 32 or less leaves none.
  int32_t limit = maxWeights < 1 ? 1 : maxWeights < 64 ? maxWeights : 64;
  if (limit > room) limit = room;
  for (int32_t k = 0; k < limit; k++) {
    int32_t bone;
    std::memcpy(&bone, r + 32 + 8 * k, 4);
    // The end mark counts from the second pair on. A -1 in the first pair is stored like a number,
    // and Valid turns it down later.
    if (k > 0 && bone == -1) break;
    p->bone[k] = bone;
    std::memcpy(&p->weight[k], r + 36 + 8 * k, 4);
    p->count = k + 1;
  }
}

// Palette entries may be null, so a number inside the range still needs the pointer test before it
// is followed.
bool Valid(int32_t bone, int32_t paletteCount, ModelMatrix3x4* const* palette) {
  return bone >= 0 && bone < paletteCount && palette[bone] != nullptr;
}

}  // namespace

// Skins count vertices, writing six floats to each and leaving the rest of outStride untouched.
// Weights are used as they stand, without being brought to a sum of 1, so weights that add up to
// 0.5 pull the position halfway to the origin. A matrix number that Valid refuses adds nothing,
// and the other weights are not raised to make up for it.
void VQ7_SkinVertices(int32_t kind, const uint8_t* records, int32_t recordStride, int32_t maxWeights, int32_t count,
                      ModelMatrix3x4* const* palette, int32_t paletteCount, int32_t doublePrecision,
                      const float* positions, uint8_t* out, int32_t outStride) {
  SkinPairs pairs;
  for (int32_t v = 0; v < count; v++) {
    const uint8_t* r = records + size_t(recordStride) * size_t(v);
    float* o = reinterpret_cast<float*>(out + size_t(outStride) * size_t(v));
    // When given, positions replaces the record's position with three packed floats per list
    // vertex. The normal still comes from the record.
    const float* p = positions != nullptr ? positions + 3 * size_t(v) : VQ7_SkinRecordPosition(kind, r);
    const float* n = VQ7_SkinRecordNormal(kind, r);
    float pos[3] = {p[0], p[1], p[2]}, nor[3] = {n[0], n[1], n[2]};
    ReadPairs(kind, r, maxWeights, recordStride, &pairs);
    // A first weight of exactly 1 makes the vertex follow one matrix, used in place through a
    // pointer without any summing; later pairs are ignored even if they carry weight.
    const bool single = pairs.count > 0 && pairs.weight[0] == 1.0f;
    // Both sums start at zero. If no matrix is usable, the zero matrix is what gets applied, and
    // position and normal both come out as (0, 0, 0).
    Mat3x4D md{};
    Mat3x4F mf{};
    const Mat3x4D* useD = &md;
    const Mat3x4F* useF = &mf;
    if (single) {
      if (Valid(pairs.bone[0], paletteCount, palette)) {
        useD = &palette[pairs.bone[0]]->d;
        useF = &palette[pairs.bone[0]]->f;
      }
    } else {
      for (int32_t k = 0; k < pairs.count; k++) {
        // A zero weight behind the first pair is passed over without ending the list, so a later
        // pair can still count.
        if (k > 0 && pairs.weight[k] == 0.0f) continue;
        if (!Valid(pairs.bone[k], paletteCount, palette)) continue;
        if (doublePrecision) {
          VQ7_Mat3x4DAddScaled(&md, &palette[pairs.bone[k]]->d, pairs.weight[k]);
        } else {
          VQ7_Mat3x4FAddScaled(&mf, &palette[pairs.bone[k]]->f, pairs.weight[k]);
        }
      }
    }
    // Must test the same flag as the summing above: the matrix of the other precision is still
    // zero for a blended vertex.
    if (doublePrecision) {
      VQ7_TransformVec3By3x4D(o, pos, useD);
      VQ7_TransformDirBy3x4D(o + 3, nor, useD);
    } else {
      VQ7_TransformVec3By3x4F(o, pos, useF);
      VQ7_TransformDirBy3x4F(o + 3, nor, useF);
    }
  }
}

// Divides a colour by its largest channel, keeping the hue and dropping the brightness: (0.5,
// 0.25, 0) becomes (1, 0.5, 0). Black and grey carry no hue and give (1, 1, 1), which leaves a
// colour multiplied by the result unchanged. That early return also keeps hi from being zero in
// the divisions.
void ScaleRGBToMaxBrightnessF(float r, float g, float b, float* outR, float* outG, float* outB) {
  const float hi = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const float lo = r < g ? (r < b ? r : b) : (g < b ? g : b);
  if (r + g + b < 1e-5f || hi - lo < 1e-5f) {
    *outR = *outG = *outB = 1.0f;
    return;
  }
  *outR = r == hi ? 1.0f : 1.0f - (hi - r) / hi;
  *outG = g == hi ? 1.0f : 1.0f - (hi - g) / hi;
  *outB = b == hi ? 1.0f : 1.0f - (hi - b) / hi;
}

// ---------------------------------------------------------------------------------------
// Toon vertex lighting

namespace {

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A vector with a squared length below 1e-7 has no usable direction and becomes (-1, -1, -1),
// which is not of unit length. Callers get finite numbers instead of a division by zero.
void Normalize(float* v) {
  const float l2 = Dot(v, v);
  if (l2 < 1e-7f) {
    v[0] = v[1] = v[2] = -1.0f;
    return;
  }
  const float l = std::sqrt(l2);
  v[0] /= l, v[1] /= l, v[2] /= l;
}

// (x, y, z, w) x M for a row-vector matrix.
void RowTransform(float* out, const float* in, float w, const Mat4F& m) {
  // The result is built in r first because callers pass the same array as in and out; writing out
  // directly would spoil the inputs of the later columns.
  float r[3];
  for (int32_t c = 0; c < 3; c++) r[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + w * m.m[3][c];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

uint8_t Byte(float v) {
  // Written as a negated test so that NaN also gives 0. Values inside the range are cut, not
  // rounded: 254.9999 gives 254.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Lights each work vertex from the position at byte 0 and the normal at byte 12, then writes
// diffuse at 24, specular at 28 and coordinate sets at 48 and 64. The vertex passes through matrix
// first when one is given, but the moved position and normal stay local and are not written back.
// Material type 2 puts the summed light amount into a coordinate, while other types split light
// into hue for the colours and brightness for the coordinates.
void VQ7_ComputeToonVertexColors(const ModelToonLighting& L, const ModelBaseTriangleList* list, int32_t sphereMap,
                                 uint8_t* work, int32_t workStride, int32_t renormalise, const Mat4F* matrix) {
  const ModelBaseMesh* mesh = list->owner;
  const int32_t type = mesh->material != nullptr ? mesh->material->materialType : 1;
  const bool sphere = type == 2 && sphereMap;
  // Material bytes in the vertex's B, G, R, A order.
  const uint8_t md[4] = {Byte(L.diffuse[2] * 255.0f), Byte(L.diffuse[1] * 255.0f),
                         Byte(L.diffuse[0] * 255.0f), Byte(L.diffuse[3] * 255.0f)};
  const uint8_t ms[4] = {Byte(L.specular[2] * 255.0f), Byte(L.specular[1] * 255.0f),
                         Byte(L.specular[0] * 255.0f), Byte(L.specular[3] * 255.0f)};
  // Only the lights with registers are lit; the cone tables hold as many.
  const int32_t lights = L.lightCount < 0 ? 0 : L.lightCount > MODEL_TOON_LIGHTS ? MODEL_TOON_LIGHTS : L.lightCount;
  float cosPhi[MODEL_TOON_LIGHTS], cosTheta[MODEL_TOON_LIGHTS];
  for (int32_t i = 0; i < lights; i++) {
    // The cones are stored as half angles because rho is measured from the axis of the light. They
    // are the same for each vertex, so the cosines are taken once here.
    cosPhi[i] = std::cos(L.lights[i].phi * 0.5f);
    cosTheta[i] = std::cos(L.lights[i].theta * 0.5f);
  }
  for (int32_t v = 0; v < list->vertexCount; v++) {
    uint8_t* w = work + size_t(workStride) * size_t(v);
    float P[3], N[3];
    std::memcpy(P, w, 12);
    std::memcpy(N, w + 12, 12);
    if (matrix != nullptr) {
      RowTransform(P, P, 1.0f, *matrix);
      RowTransform(N, N, 0.0f, *matrix);
      Normalize(N);
    }
    if (renormalise) {
      const float l = std::sqrt(Dot(N, N));
      // Unlike Normalize, this leaves a zero normal at zero, so the diffuse term of such a vertex
      // stays 0.
      if (l > 0.0f) N[0] /= l, N[1] /= l, N[2] /= l;
    }
    float U = 0, C[3] = {}, D[3] = {}, S[3] = {}, A[3] = {};
    float Nv[3];
    RowTransform(Nv, N, 0.0f, L.view);
    for (int32_t i = 0; i < lights; i++) {
      const ModelToonLight& l = L.lights[i];
      float Ldir[3], att = 1.0f, spot = 1.0f, n;
      // Type 3 has a direction and no position, so att and spot stay 1. The direction is turned
      // round because Ldir points from the surface to the light.
      if (l.type == 3) {
        Ldir[0] = -l.direction[0], Ldir[1] = -l.direction[1], Ldir[2] = -l.direction[2];
        n = std::fmax(0.0f, Dot(N, Ldir));
      } else {
        float V[3] = {l.position[0] - P[0], l.position[1] - P[1], l.position[2] - P[2]};
        const float d = std::sqrt(Dot(V, V));
        // A vertex exactly at the light gets a zero Ldir instead of a division by zero, and so no
        // diffuse light from it.
        const float inv = d > 0.0f ? 1.0f / d : 0.0f;
        Ldir[0] = V[0] * inv, Ldir[1] = V[1] * inv, Ldir[2] = V[2] * inv;
        att = 1.0f / (l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d);
        n = std::fmax(0.0f, Dot(N, Ldir));
        if (l.type == 2) {
          const float rho = -Dot(Ldir, l.direction);
          float den = cosTheta[i] - cosPhi[i];
          if (std::fabs(den) < 1e-7f) den = 1e-7f;
          // Fades from the outer cone to the inner one. With phi at 120 degrees and theta at 0 the
          // cosines are 0.5 and 1, so a rho of 0.75 gives 0.25 / 0.5 = 0.5. The least den of 1e-7
          // covers cones of equal size.
          spot = rho < cosPhi[i] ? 0.0f : rho > cosTheta[i] ? 1.0f : (rho - cosPhi[i]) / den;
        }
      }
      const float k = n * att * spot;
      // For type 2 the angle, distance and cone act on U alone; light colours are summed at full
      // strength. For other types D carries the diffuse light whose hue is wanted, and C adds
      // ambient to it for the brightness.
      if (type == 2) {
        U += k;
        for (int32_t c = 0; c < 3; c++) A[c] += l.ambient[c], C[c] += l.diffuse[c];
      } else {
        for (int32_t c = 0; c < 3; c++) {
          D[c] += k * l.diffuse[c];
          C[c] += (n * l.diffuse[c] + l.ambient[c]) * att * spot;
        }
      }
      // Specular in view space.
      float Pv[3], Lv[3], lvec[3];
      RowTransform(Pv, P, 1.0f, L.view);
      if (l.type == 3) {
        lvec[0] = l.direction[0], lvec[1] = l.direction[1], lvec[2] = l.direction[2];
      } else {
        lvec[0] = -Ldir[0], lvec[1] = -Ldir[1], lvec[2] = -Ldir[2];
      }
      RowTransform(Lv, lvec, 0.0f, L.view);
      float E[3] = {-Pv[0], -Pv[1], -Pv[2]};
      Normalize(E);
      float H[3] = {E[0] - Lv[0], E[1] - Lv[1], E[2] - Lv[2]};
      Normalize(H);
      // A negative dot product with a fractional power makes pow return NaN; fmax then returns its
      // other argument, so the term becomes 0 and does not poison the sum in S.
      float s = std::fmax(0.0f, std::pow(Dot(Nv, H), L.power));
      if (l.type != 3) s *= att * spot;
      for (int32_t c = 0; c < 3; c++) S[c] += s * l.specular[c];
    }
    const uint32_t mv = list->vertexIndices[v];
    const ModelMeshVertex* mvx = nullptr;
    // A list index beyond the mesh leaves mvx null, and the vertex falls back to the material
    // colours below.
    if (mv < uint32_t(mesh->vertexCount)) {
      mvx = reinterpret_cast<const ModelMeshVertex*>(static_cast<const uint8_t*>(mesh->vertices) +
                                                    size_t(mesh->vertexStride) * mv);
    }
    const uint8_t* B = mesh->useVertexDiffuse && mvx != nullptr ? mvx->diffuse : md;
    const uint8_t* Bs = mesh->useVertexSpecular && mvx != nullptr ? mvx->specular : ms;
    uint8_t* dOut = w + 24;
    uint8_t* sOut = w + 28;
    float* set1 = reinterpret_cast<float*>(w + 48);
    float* set2 = reinterpret_cast<float*>(w + 64);
    // Byte order B, G, R, A: byte b holds channel 2 - b.
    if (type == 2) {
      for (int32_t c = 0; c < 3; c++) A[c] += L.ambient[c];
      for (int32_t c = 0; c < 3; c++) {
        const int32_t b = 2 - c;
        // Global ambient was added once after the light loop, so it holds with no lights too. The
        // upper clamp of 254.9999 is cut to 254, so this path does not reach 255.
        dOut[b] = Byte(Clamp(float(B[b]) * C[c] + A[c] * 255.0f, 0.0f, 254.9999f));
        // The product can pass 255; it is kept at the byte's top.
        sOut[b] = Byte(float(Bs[b]) * Clamp(S[c], 0.0f, 254.9999f));
      }
      dOut[3] = B[3];
      sOut[3] = Bs[3];
      // Both coordinates get the same light amount, which may pass 1 when several lights add up.
      set1[0] = set1[1] = U;
      if (sphere) {
        // Maps the view-space normal from -1..1 to 0..1, with y turned over: a normal facing
        // straight along z lands on (0.5, 0.5).
        set2[0] = 0.5f + 0.5f * Nv[0];
        set2[1] = 0.5f - 0.5f * Nv[1];
      }
    } else {
      for (int32_t c = 0; c < 3; c++) C[c] += L.ambient[c];
      float f[3], g[3];
      // Hue goes to the colours and strength to the coordinates. A base byte of 200 under light
      // (0.5, 0.25, 0) stores 200, 100 and 0 for red, green and blue. With no light at all the
      // factors are 1, so the base colour passes unchanged and only the coordinates tell that it
      // is dark.
      ScaleRGBToMaxBrightnessF(D[0], D[1], D[2], &f[0], &f[1], &f[2]);
      ScaleRGBToMaxBrightnessF(S[0], S[1], S[2], &g[0], &g[1], &g[2]);
      for (int32_t c = 0; c < 3; c++) {
        const int32_t b = 2 - c;
        dOut[b] = Byte(float(B[b]) * f[c]);
        sOut[b] = Byte(float(Bs[b]) * g[c]);
      }
      dOut[3] = B[3];
      sOut[3] = Bs[3];
      set1[0] = set1[1] = std::fmax(C[0], std::fmax(C[1], C[2]));
      set2[0] = set2[1] = std::fmax(S[0], std::fmax(S[1], S[2]));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Materials

bool VQ7_MeshMaterialColors(const ModelMesh* mesh, float out[17]) {
  const ModelMaterial* m = mesh->material;
  const float* src[4] = {m->diffuse, m->ambient, m->specular, m->emissive};
  for (int32_t k = 0; k < 4; k++) {
    for (int32_t i = 0; i < 4; i++) {
      out[4 * k + i] = src[k][i] * (mesh->effective.colorScaleSet ? mesh->effective.colorScale[4 * k + i] : 1.0f);
    }
  }
  out[16] = m->power;
  return out[3] > 1e-7f;
}

float VQ7_MeshFactorAlpha(const ModelMesh* mesh) {
  // Only -1 means no override; an override of 0 is used. The result stays on the scale of
  // blendParam: 200 at opacity 0.5 gives 100.
  const int32_t param = mesh->blendParamOverride != -1 ? mesh->blendParamOverride : mesh->material->blendParam;
  return float(param) * mesh->effective.opacity;
}

// Modes 1 and 2 change number when the colour is multiplied by alpha, and mode 3 becomes 16 either
// way. A mode not listed gives -1, which callers must tell apart from a mode.
int32_t VQ7_D3D11_SentBlendMode(int32_t mode, int32_t colorMulAlpha) {
  switch (mode) {
    case 0:
    case 4:
    case 10:
    case 11:
    case 14: return mode;
    case 1: return colorMulAlpha ? 17 : 1;
    case 2: return colorMulAlpha ? 18 : 2;
    case 3: return 16;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------------------
// Shapes

int32_t VQ7_BaseMeshIndex(const ModelBaseRecord* base, const ModelBaseMesh* mesh) {
  const ptrdiff_t i = mesh - base->meshes;
  return i >= 0 && i < base->meshCount ? int32_t(i) : -1;
}

// Finds the effective rate of shape s in frame f. Mode 1 takes the shape's own rate; mode 0 adds
// what the linked animations ask for, so 0.2 plus an animation rate of 0.5 at blend 0.4 gives 0.4.
// Any other mode returns false without writing rate. A false result for a tiny or negative sum
// still writes it.
bool VQ7_ShapeRate(const ModelRecord* model, int32_t f, int32_t s, float* rate) {
  const ModelFrameShape& shape = model->frames[f].shapes[s];
  float r;
  if (shape.mode == 1) {
    r = shape.rate;
  } else if (shape.mode == 0) {
    r = shape.rate;
    for (int32_t k = 0; k < model->animSlotCount; k++) {
      // The links form a table with one row per frame: with 3 slots, frame 2 and slot 1 are at 2 *
      // 3 + 1 = 7.
      const ModelAnimLink& link = model->animLinks[size_t(f) * size_t(model->animSlotCount) + size_t(k)];
      if (!link.linked || model->animSlots[k].noShapes || link.frameState == nullptr) continue;
      r += static_cast<const float*>(link.frameState)[s] * link.blendRate;
    }
  } else {
    return false;
  }
  *rate = r;
  return r >= 1.0e-7f;
}

// Rebuilds shapeWork, six floats per mesh vertex, for dirty frames. The first pass restores the
// base values and relies on the flags the second pass clears, so the two cannot be merged or
// swapped. Deltas are added in place; without the reset they would pile up with each call. Summed
// normals are not brought back to unit length.
void VQ7_BlendModelShapes(ModelRecord* model, void (*written)(void* context, ModelFrame* frame), void* context) {
  ModelBaseRecord* base = model->base;
  // Reset the shaped meshes of dirty frames to the frame's positions and normals.
  for (int32_t i = 0; i < base->meshCount; i++) {
    const ModelBaseMesh& bm = base->meshes[i];
    ModelMesh& mesh = model->meshes[i];
    if (!bm.hasShapes || mesh.shapeWork == nullptr || !mesh.owner->shapeDirty) continue;
    const ModelBaseFrame* bf = bm.owner;
    for (int32_t v = 0; v < bm.vertexCount; v++) {
      const auto* vx = reinterpret_cast<const ModelMeshVertex*>(static_cast<const uint8_t*>(bm.vertices) +
                                                               size_t(bm.vertexStride) * size_t(v));
      const float* p = reinterpret_cast<const float*>(static_cast<const uint8_t*>(bf->positions) +
                                                      size_t(bf->positionStride) * vx->positionIndex);
      const float* n = reinterpret_cast<const float*>(static_cast<const uint8_t*>(bf->normals) + 36u * vx->normalIndex);
      float* w = mesh.shapeWork + 6 * size_t(v);
      std::memcpy(w, p, 12);
      std::memcpy(w + 3, n, 12);
    }
  }
  for (int32_t f = 0; f < base->frameCount; f++) {
    const ModelBaseFrame& bf = base->frames[f];
    ModelFrame& frame = model->frames[f];
    if (bf.shapeCount == 0 || !frame.shapeDirty) continue;
    frame.shapeDirty = 0;
    if (!model->shapesOff) {
      for (int32_t s = 0; s < bf.shapeCount; s++) {
        float rate;
        if (!VQ7_ShapeRate(model, f, s, &rate)) continue;
        const ModelBaseShape* shape = frame.shapes[s].base;
        for (int32_t m = 0; m < shape->shapeMeshCount; m++) {
          const ModelBaseShapeMesh& sm = shape->shapeMeshes[m];
          const int32_t target = VQ7_BaseMeshIndex(base, sm.target);
          // The target can be a mesh outside base or one without a work buffer; its deltas are
          // then dropped and the rest of the shape goes on.
          if (target < 0 || model->meshes[target].shapeWork == nullptr) continue;
          float* work = model->meshes[target].shapeWork;
          for (uint32_t d = 0; d < sm.deltaCount; d++) {
            const ModelShapeDelta& delta = sm.deltas[d];
            // A delta for a vertex the mesh does not have moves nothing.
            if (delta.vertex < 0 || delta.vertex >= sm.target->vertexCount) continue;
            float* w = work + 6 * size_t(delta.vertex);
            for (int32_t c = 0; c < 3; c++) {
              w[c] += rate * delta.position[c];
              w[3 + c] += rate * delta.normal[c];
            }
          }
        }
      }
    }
    // Called even when shapes are off or no rate counts, since the reset alone may have changed
    // the vertices.
    if (written != nullptr) written(context, &frame);
  }
}

// Gives the translation of the mesh and a second point width away along the first column of view,
// which is the camera's sideways axis in world space for a row-vector matrix without scaling.
void VQ7_OutlineSpanPoints(const ModelMatrix3x4* localWorld, int32_t doublePrecision, float width, const Mat4D* view,
                           Vec3D* origin, Vec3D* moved) {
  if (doublePrecision) {
    *origin = Vec3D{localWorld->d.m[3], localWorld->d.m[7], localWorld->d.m[11]};
  } else {
    *origin = Vec3D{localWorld->f.m[3], localWorld->f.m[7], localWorld->f.m[11]};
  }
  const double w = width;
  *moved = Vec3D{origin->x + w * view->m[0][0], origin->y + w * view->m[1][0], origin->z + w * view->m[2][0]};
}

// Widens an outline whose span is below the minimum and leaves others alone. Width 0.1 with
// minWidth 0 uses 1.125, so a span of 0.5 gives 0.1 * 1.125 / 0.5 = 0.225. A span near zero takes
// a fixed factor instead of the division.
float VQ7_OutlineWidth(float width, float minWidth, double span) {
  const double m = minWidth < 1e-7f ? 1.125 : double(minWidth);
  if (m <= span) return width;
  if (span < 1e-8) return float(double(width) * 10000000.0);
  return float(double(width) * m / span);
}
