// ZkModelD3D9: the Direct3D 9 half of model drawing, reached through the model dispatchers
// (ZkModel.h). A list with a device buffer block is drawn with the back end's model shaders
// (the model shader code below, chosen through G_D3D_PickModelShaderSet) from its block or
// from the instance's own shaped buffer; every other list, and every list whose shader pair
// has no code, is drawn on the fixed-function pipeline from the triangle lists' work vertices
// in system memory: processor skinning for weighted lists, toon vertex lighting for toon
// materials. Material, blend header and texture stages for both paths, and the toon outline.
// The base's device buffer blocks are built in the 54 model vertex formats; instances with
// shapes get their own dynamic buffers. Under the model layer's user-shader flag the
// program's selected vertex and pixel shaders stand in for the model's on the shader path,
// and its shader textures for the model's stages.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Windows/ZkGraphicsD3D9Call.h"
#include "Windows/ZkGraphicsD3D9ShaderPack.h"
#include "ZkArchive.h"
#include "ZkArchive_Coder.h"
#include "ZkChar.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D9Pure.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsHw.h"
#include "ZkMask.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkModelDevice.h"
#include "Windows/ZkModelD3D9.h"

// ---------------------------------------------------------------------------------------
// Model shader code

namespace {

struct ModelShaderCode {
  int32_t tried, loaded, withCode;
  uint8_t* image;
  uint64_t imageSize;
  ZKAArchive archive;
  const void** code;  // every family's slots back to back
  void** objects;
};
ModelShaderCode g_modelCode = {};

void DropModelShaderCode() {
  ModelShaderCode& c = g_modelCode;
  if (c.image != nullptr) {
    ZKA_Close(&c.archive);
    ZKA_FreeRecord(&c.archive);
  }
  MemFree(c.image);
  MemFree(c.code);
  MemFree(c.objects);
  c.image = nullptr;
  c.code = nullptr;
  c.objects = nullptr;
}

}  // namespace

int VQ7_D3D9_LoadModelShaderCode() {
  ModelShaderCode& c = g_modelCode;
  if (c.loaded) return 1;
  if (c.tried) return 0;
  c.tried = 1;
  const int64_t packed = Base64TextToBinary(g_D3D9ModelShaderArchiveText, g_D3D9ModelShaderArchiveText);
  const int64_t size = packed > 0 ? LZ_Unpack(g_D3D9ModelShaderArchiveText, uint64_t(packed), nullptr, 0) : -1;
  if (size <= 0) return 0;
  c.image = static_cast<uint8_t*>(MemAlloc(size_t(size) + 1, __FILE__, __LINE__));
  if (c.image == nullptr) return 0;
  c.imageSize = uint64_t(size);
  ZKA_InitRecord(&c.archive);
  if (LZ_Unpack(g_D3D9ModelShaderArchiveText, uint64_t(packed), c.image, uint64_t(size)) != size ||
      ZKA_OpenFromMemory(&c.archive, c.image, c.imageSize, 0, 0, nullptr, nullptr) != 0) {
    MemFree(c.image);
    c.image = nullptr;
    return 0;
  }
  // The slot table: one u16 per slot of every family, in family order.
  int64_t slots = 0;
  for (int32_t f = 0; f < D3D9_MODEL_FAMILIES; f++) slots += g_D3D9ModelFamilySize[f];
  int32_t offset = 0, bytes = 0;
  const auto* image = static_cast<const uint8_t*>(ZKA_GetMemoryImage(&c.archive));
  if (image == nullptr || ZKA_LookupFileInfo(&c.archive, TCF_ASCII, "slots.bin", &offset, &bytes) != 0 ||
      offset < 0 || bytes != slots * 2 || uint64_t(offset) + uint64_t(bytes) > c.imageSize) {
    DropModelShaderCode();
    return 0;
  }
  c.code = static_cast<const void**>(MemCalloc(size_t(slots) * sizeof(void*), __FILE__, __LINE__));
  c.objects = static_cast<void**>(MemCalloc(size_t(slots) * sizeof(void*), __FILE__, __LINE__));
  if (c.code == nullptr || c.objects == nullptr) {
    DropModelShaderCode();
    return 0;
  }
  int32_t withCode = 0;
  for (int64_t i = 0; i < slots; i++) {
    const uint32_t n = uint32_t(image[offset + 2 * i]) | uint32_t(image[offset + 2 * i + 1]) << 8;
    if (n == 0) continue;
    char name[24];
    std::snprintf(name, sizeof(name), "v%u.bin", n - 1);
    int32_t at = 0, length = 0;
    // A shader is whole tokens, begins with its version token and lies inside the image.
    if (ZKA_LookupFileInfo(&c.archive, TCF_ASCII, name, &at, &length) != 0 || at < 0 || length < 8 ||
        length % 4 != 0 || uint64_t(at) + uint64_t(length) > c.imageSize) {
      continue;
    }
    c.code[i] = image + at;
    withCode++;
  }
  int64_t first = 0;
  for (int32_t f = 0; f < D3D9_MODEL_FAMILIES; f++) {
    g_D3D9ModelShaders.families[f].code = c.code + first;
    g_D3D9ModelShaders.families[f].objects = c.objects + first;
    first += g_D3D9ModelFamilySize[f];
  }
  c.withCode = withCode;
  c.loaded = 1;
  return 1;
}

int32_t VQ7_D3D9_ModelShaderSlotsWithCode() { return g_modelCode.loaded ? g_modelCode.withCode : 0; }

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;

IDirect3DBaseTexture9* Handle(int graph) { return reinterpret_cast<IDirect3DBaseTexture9*>(intptr_t(graph)); }

int32_t DefaultWhite() {
  if (g_ModelState.defaultWhiteTexture < 0) {
    VQ7_MakeDefaultTextures();
    G_D3D_EnsureSceneBegun();
  }
  return g_ModelState.defaultWhiteTexture;
}

int32_t TextureGraph(const ModelRecord* model, int32_t index) {
  if (index < 0 || model->base == nullptr || index >= model->base->textureCount || model->textures == nullptr) return -1;
  const ModelTexture& t = model->textures[index];
  if (t.userGraphSet) return t.userGraph;
  if (t.replacementLoaded) return t.replacementGraph;
  if (t.base == nullptr) return -1;
  return t.base->altSet ? t.base->altGraph : t.base->textureGraph;
}

void SetStage(D3D9StageEntry& s, int32_t graph, int32_t texCoord, int16_t colorOp, int16_t colorArg1,
              int16_t colorArg2, int16_t alphaOp, int16_t alphaArg1, int16_t alphaArg2) {
  s.texture = graph >= 0 ? Handle(graph) : nullptr;
  s.texCoordIndex = texCoord;
  s.resultToTemp = 0;
  s.colorOp = colorOp, s.colorArg1 = colorArg1, s.colorArg2 = colorArg2;
  s.alphaOp = alphaOp, s.alphaArg1 = alphaArg1, s.alphaArg2 = alphaArg2;
}

// The blend header of a mode (the premultiplied variant when the model's colours are).
void BlendHeader(D3D9UserBlendInfo* b, int32_t mode, bool premultiplied) {
  b->separateAlphaEnable = 0;
  b->srcBlendAlpha = b->destBlendAlpha = b->blendOpAlpha = -1;
  const int32_t src = premultiplied ? ZK_D3DBLEND_ONE : ZK_D3DBLEND_SRCALPHA;
  switch (mode) {
    case 0: b->alphaBlendEnable = 0, b->srcBlend = b->destBlend = b->blendOp = -1; break;
    case 1: b->alphaBlendEnable = 1, b->srcBlend = src, b->destBlend = ZK_D3DBLEND_INVSRCALPHA, b->blendOp = 1; break;
    case 2: b->alphaBlendEnable = 1, b->srcBlend = src, b->destBlend = ZK_D3DBLEND_ONE, b->blendOp = 1; break;
    case 3: b->alphaBlendEnable = 1, b->srcBlend = src, b->destBlend = ZK_D3DBLEND_ONE, b->blendOp = 3; break;
    case 4:
    case 11: b->alphaBlendEnable = 1, b->srcBlend = ZK_D3DBLEND_ZERO, b->destBlend = ZK_D3DBLEND_SRCCOLOR, b->blendOp = 1; break;
    case 10:
      b->alphaBlendEnable = 1, b->srcBlend = ZK_D3DBLEND_SRCALPHA, b->destBlend = ZK_D3DBLEND_INVSRCALPHA, b->blendOp = 1;
      break;
    case 14: b->alphaBlendEnable = 1, b->srcBlend = ZK_D3DBLEND_ONE, b->destBlend = ZK_D3DBLEND_ZERO, b->blendOp = 1; break;
    // Other modes blend as mode 0 (their blending is not defined).
    default: b->alphaBlendEnable = 0, b->srcBlend = b->destBlend = b->blendOp = -1; break;
  }
}

int32_t MeshBlendMode(const ModelMesh* mesh) {
  return mesh->blendModeOverride != -1 ? mesh->blendModeOverride : mesh->material->blendMode;
}

uint32_t FactorColor(const ModelMesh* mesh) {
  float a = VQ7_MeshFactorAlpha(mesh);
  a = a < 0.0f ? 0.0f : a > 255.0f ? 255.0f : a;
  return uint32_t(a) << 24 | 0xFFFFFFu;
}

// The opacity stage (when the factor is below full) and the closing stage from stage s.
uint32_t CloseStages(D3D9UserBlendInfo* b, uint32_t s, int32_t mode) {
  if (b->textureFactor != 0xFFFFFFFFu) {
    if (mode == 11) {
      SetStage(b->stages[s], -1, 0, ZK_D3DTOP_BLENDFACTORALPHA, ZK_D3DTA_CURRENT, ZK_D3DTA_TFACTOR, ZK_D3DTOP_SELECTARG1,
               ZK_D3DTA_CURRENT, ZK_D3DTA_DIFFUSE);
    } else {
      SetStage(b->stages[s], -1, 0, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_CURRENT, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_MODULATE,
               ZK_D3DTA_CURRENT, ZK_D3DTA_TFACTOR);
    }
    s++;
  }
  SetStage(b->stages[s], -1, 0, ZK_D3DTOP_DISABLE, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_DISABLE,
           ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE);
  return s + 1;
}

uint32_t FixedToonStages(ModelMesh* mesh, D3D9UserBlendInfo* b, uint32_t s);
void SlotSampler(const ModelRecord* model, int32_t index, int32_t sampler);

// Fixed-function stages of a mesh: its first diffuse layer (or white) modulated by the vertex
// colour, a second layer for plain materials, then opacity and the end. The stages get their
// operations also where the back end draws 2D with pixel shaders.
void SetupFixedStages(ModelMesh* mesh, D3D9UserBlendInfo* b) {
  const ModelMaterial* m = mesh->material;
  const ModelRecord* model = mesh->owner->owner;
  // The frame's texture matrix, with the first layer's scale along u and v, on stages 0-3.
  const ModelFrame* frame = mesh->owner;
  float su = 1.0f, sv = 1.0f;
  if (m->diffuseLayerCount >= 1 && m->diffuseLayerTexture >= 0 && model->textures != nullptr &&
      m->diffuseLayerTexture < model->base->textureCount) {
    su = model->textures[m->diffuseLayerTexture].scaleU;
    sv = model->textures[m->diffuseLayerTexture].scaleV;
  }
  const bool scaled = std::fabs(su - 1.0f) > 1e-4f || std::fabs(sv - 1.0f) > 1e-4f;
  Mat4F t = frame->texMatrix;
  if (scaled) {
    if (!frame->texMatrixUsed) {
      t = Mat4F{};
      for (int32_t k = 0; k < 4; k++) t.m[k][k] = 1.0f;
    }
    t.m[0][0] *= su, t.m[1][1] *= sv;
  }
  const int32_t enable = scaled || frame->texMatrixUsed ? 1 : 0;
  for (int32_t stage = 0; stage < 4; stage++) SetTextureTransformRaw(enable, &t, stage);
  int32_t graph = m->diffuseLayerCount > 0 ? TextureGraph(model, m->diffuseLayerTexture) : -1;
  if (m->diffuseLayerCount > 0) SlotSampler(model, m->diffuseLayerTexture, 0);
  if (graph < 0) graph = DefaultWhite();
  SetStage(b->stages[0], graph, 0, ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_MODULATE,
           ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE);
  uint32_t s = 1;
  const int32_t type = m->base != nullptr ? m->base->materialType : 0;
  if (type != 1 && type != 2 && m->diffuseLayerCount >= 2) {
    // Blend kinds 1 add, 2 multiply, 3 multiply by 2; any other blends by the texture alpha (13).
    static const int16_t kOps[4] = {13, ZK_D3DTOP_ADD, ZK_D3DTOP_MODULATE,
                                    ZK_D3DTOP_MODULATE2X};
    const int32_t k = m->secondLayerBlend;
    SlotSampler(model, m->secondLayerTexture, 1);
    SetStage(b->stages[1], TextureGraph(model, m->secondLayerTexture), 1, k >= 1 && k <= 3 ? kOps[k] : kOps[0],
             ZK_D3DTA_TEXTURE, ZK_D3DTA_CURRENT, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_CURRENT, ZK_D3DTA_CURRENT);
    s = 2;
  }
  if (type == 1 || type == 2) s = FixedToonStages(mesh, b, s);
  b->stageCount = CloseStages(b, s, MeshBlendMode(mesh));
  // A premultiplied model's header adds the source colour whole (source factor ONE), since
  // the model shaders multiply it by its alpha; these stages do not, so the list blends with
  // the source alpha as its factor, which gives the same result.
  if (model->colorMulAlpha && b->alphaBlendEnable && b->srcBlend == ZK_D3DBLEND_ONE &&
      b->destBlend != ZK_D3DBLEND_ZERO) {
    D3D9UserBlendInfo own = *b;
    own.srcBlend = ZK_D3DBLEND_SRCALPHA;
    G_D3D_ApplyUserBlend(&own, 0, 1, 0);
    return;
  }
  G_D3D_ApplyUserBlend(b, 0, 1, 0);
}

void FixedDraw(const ModelBaseTriangleList& list, int32_t uvSets) {
  G_D3D_ApplyVertexShader(nullptr, 0);
  G_D3D_ApplyPixelShader(nullptr, 0);
  G_D3D_ApplyIndexBuffer(nullptr);
  G_D3D_ApplyVertexBuffer(nullptr, 0);
  G_D3D_ApplyFVF(VQ7_D3D9_WorkVertexFVF(uvSets));
  if (g_D3D9Calls.DrawIndexedPrimitiveUP != nullptr) {
    g_D3D9Calls.DrawIndexedPrimitiveUP(4, 0, uint32_t(list.vertexCount), uint32_t(list.indexCount / 3), list.indices,
                                       list.work.softwareVertices, list.softwareVertexStride);
  }
  g_GraphicsState.drawCallsThisFrame++;
}

// The light values of the toon vertex lighting: the device's lights in use (slots from 0) and
// the material.
ModelToonLighting ToonLighting(const MaterialParams& p) {
  ModelToonLighting L = {};
  const int32_t count = g_GraphicsState.enabledLightCount;
  L.lightCount = count < MODEL_TOON_LIGHTS ? count : MODEL_TOON_LIGHTS;
  for (int32_t i = 0; i < L.lightCount; i++) {
    const LightParams& l = C.lights[i];
    ModelToonLight& t = L.lights[i];
    t.type = l.type;
    t.position[0] = l.position.x, t.position[1] = l.position.y, t.position[2] = l.position.z;
    t.direction[0] = l.direction.x, t.direction[1] = l.direction.y, t.direction[2] = l.direction.z;
    t.theta = l.theta;
    t.phi = l.phi;
    const float ld[4] = {l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a};
    const float ls[4] = {l.specular.r, l.specular.g, l.specular.b, l.specular.a};
    const float la[4] = {l.ambient.r * p.ambient.r, l.ambient.g * p.ambient.g, l.ambient.b * p.ambient.b,
                         l.ambient.a * p.ambient.a};
    std::memcpy(t.diffuse, ld, sizeof(ld));
    std::memcpy(t.specular, ls, sizeof(ls));
    std::memcpy(t.ambient, la, sizeof(la));
    t.attenuation[0] = l.attenuation0, t.attenuation[1] = l.attenuation1, t.attenuation[2] = l.attenuation2;
  }
  const float a0[4] = {C.ambient[0] * p.ambient.r + p.emissive.r, C.ambient[1] * p.ambient.g + p.emissive.g,
                       C.ambient[2] * p.ambient.b + p.emissive.b, C.ambient[3] * p.ambient.a + p.emissive.a};
  std::memcpy(L.ambient, a0, sizeof(a0));
  const float md[4] = {p.diffuse.r, p.diffuse.g, p.diffuse.b, p.diffuse.a};
  const float ms[4] = {p.specular.r, p.specular.g, p.specular.b, p.specular.a};
  std::memcpy(L.diffuse, md, sizeof(md));
  std::memcpy(L.specular, ms, sizeof(ms));
  L.power = p.power;
  L.view = g_GraphicsState.view.f;
  return L;
}

// The world matrix of a list drawn on the fixed-function pipeline: the frame's (made once)
// for a rigid list, else the identity (the vertices are skinned into world space).
void LoadListWorld(ModelFrame* frame, bool rigid) {
  if (rigid) {
    if (!frame->floatWorldMatrixValid) {
      VQ7_Mat3x4ToMat4F(&frame->floatWorldMatrix, &frame->localWorldMatrix);
      frame->floatWorldMatrixValid = 1;
    }
    SetWorldMatrixRaw(&frame->floatWorldMatrix);
    g_ModelState.worldIsIdentity = 0;
  } else if (!g_ModelState.worldIsIdentity) {
    Mat4F identity = {};
    for (int32_t k = 0; k < 4; k++) identity.m[k][k] = 1.0f;
    SetWorldMatrixRaw(&identity);
    g_ModelState.worldIsIdentity = 1;
  }
}

// Whether any of the first three rows (or columns) of a transform is not of unit length.
bool NeedsRenormalise(const float* m, int32_t step, int32_t along) {
  for (int32_t k = 0; k < 3; k++) {
    float l2 = 0.0f;
    for (int32_t j = 0; j < 3; j++) l2 += m[k * step + j * along] * m[k * step + j * along];
    if (l2 < 0.999f || l2 > 1.001f) return true;
  }
  return false;
}

}  // namespace

bool VQ7_D3D9_CreateWorkVertices(ModelBaseTriangleList* list) {
  if (list->work.softwareVertices != nullptr) return true;
  const ModelBaseMesh* mesh = list->owner;
  const int32_t sets = mesh->uvSetCount < 0 ? 0 : mesh->uvSetCount > 8 ? 8 : mesh->uvSetCount;
  // Two sets of room behind the mesh's own, where the toon lighting writes sets 1 and 2
  // (bytes 48 to 71): a mesh without sets still gets room for both.
  const int32_t stride = VQ7_D3D9_WorkVertexStride(mesh->uvSetCount);
  auto* work = static_cast<uint8_t*>(MemCalloc(size_t(list->vertexCount) * size_t(stride), __FILE__, __LINE__));
  if (work == nullptr) return false;
  list->softwareVertexStride = uint16_t(stride);
  for (int32_t v = 0; v < list->vertexCount; v++) {
    uint8_t* w = work + size_t(stride) * size_t(v);
    const uint32_t mv = list->vertexIndices[v];
    if (mv < uint32_t(mesh->vertexCount)) {
      const auto* vx = reinterpret_cast<const ModelMeshVertex*>(static_cast<const uint8_t*>(mesh->vertices) +
                                                               size_t(mesh->vertexStride) * mv);
      std::memcpy(w + 24, vx->diffuse, 4);
      std::memcpy(w + 28, vx->specular, 4);
      for (int32_t j = 0; j < sets; j++) {
        const float uv[4] = {vx->uv[0][2 * j], vx->uv[0][2 * j + 1], 1.0f, 1.0f};
        std::memcpy(w + 32 + 16 * j, uv, 16);
      }
    }
    if (list->vertexKind == 0) {
      const uint8_t* r = static_cast<const uint8_t*>(list->skinRecords) + MODEL_RIGID_RECORD * size_t(v);
      std::memcpy(w, VQ7_SkinRecordPosition(0, r), 12);
      std::memcpy(w + 12, VQ7_SkinRecordNormal(0, r), 12);
    }
  }
  list->work.softwareVertices = work;
  return true;
}

int VQ7_D3D9_BeginDraw(ModelRecord* model) {
  const bool user = g_ModelState.useUserShader != 0 && g_GraphicsState.shadersAvailable != 0;
  G_D3D_SelectShaderConstSets(&g_D3D9ShaderConstants, user ? 13 : 5);
  // Through the mask: the draw area is prepared once; its apply waits for the frame's end.
  if (g_MaskState.active != 0 && g_MaskState.pendingUpdate == 0) {
    const int32_t* a = g_GraphicsState.drawArea;
    const ZkIntRect area = {a[0], a[1], a[2], a[3]};
    PrepareMaskBeforeDraw(&area);
    g_MaskState.pendingUpdate = 1;
  }
  FlushDrawBatch();
  RefreshLightsOnDevice();
  g_ModelState.worldIsIdentity = 0;
  G_D3D_EnsureSceneBegun();
  G_D3D_ApplyZEnable(model->depthEnable);
  G_D3D_ApplyZWrite(model->depthWrite);
  G_D3D_ApplyZFunc(model->depthFunc);
  G_D3D_ApplyDepthBias(model->depthBias);
  G_D3D_ApplyShadeMode(2);
  ApplyFogToDevice();
  for (int32_t s = 0; s < 3; s++) G_D3D_ApplyMaxAnisotropy(model->maxAnisotropy, s);
  G_D3D_ApplyFillMode(model->wireFrame ? 2 : 3);
  if (!g_GraphicsState.ready3D && GHw_IsDeviceValid()) Batch_Begin3D(0);
  g_GraphicsState.ready3D = 0;
  g_GraphicsState.worldSent = 0;
  C.drawMode = 3;
  C.alphaTestMode = -1;
  C.alphaTestRef = 0;
  C.stateChanged = 1;
  const float mulAlpha[4] = {model->colorMulAlpha ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 0, 22, mulAlpha, 1, 1);
  if (g_GraphicsState.shadersAvailable) VQ7_D3D9_LoadModelShaderCode();
  return 0;
}

namespace {

enum StageState { kStagesUnset, kStagesFixed, kStagesShader };

// One mesh draw: its records, material colours, composed shader indices and the blend info
// that both passes share.
struct MeshDraw {
  ModelMesh* mesh;
  ModelFrame* frame;
  ModelRecord* model;
  ModelBaseMesh* bmesh;
  const ModelMaterial* m;
  int32_t type;
  MaterialParams p;
  bool specular;
  bool shadowUse;
  bool dbl;
  ModelD3D9ShaderIndices index;
  int32_t perPixelRequest;  // the back end's per-pixel request when the indices were taken
  D3D9UserBlendInfo blend;
  StageState stages;
};

// The minification, magnification and mip filters of a row (0 point, 1 linear, 2
// anisotropic) on a sampler.
void SamplerFilterRow(int32_t sampler, int32_t row) {
  static const int32_t kFilters[3][3] = {{1, 1, 0}, {2, 2, 0}, {3, 2, 2}};  // min, mag, mip
  G_D3D_ApplySamplerFilter(sampler, 17, kFilters[row][0]);
  G_D3D_ApplySamplerFilter(sampler, 16, kFilters[row][1]);
  G_D3D_ApplySamplerFilter(sampler, 18, kFilters[row][2]);
}

// The address modes and filters of a texture slot on a sampler.
void SlotSampler(const ModelRecord* model, int32_t index, int32_t sampler) {
  if (index < 0 || model->textures == nullptr || model->base == nullptr || index >= model->base->textureCount) return;
  const ModelTexture& t = model->textures[index];
  auto mode = [](int32_t m) { return m >= 1 && m <= 5 ? m : 1; };
  G_D3D_ApplyTextureAddressUVW(mode(t.addressU), mode(t.addressV), 3, sampler);
  SamplerFilterRow(sampler, t.filter >= 0 && t.filter <= 2 ? t.filter : 1);
}

// The sphere map's Graph: the replacement only while the slot allows it; a base texture
// without an image gives white (kind 2) or black.
int32_t SphereGraph(const ModelRecord* model, int32_t index, int32_t kind) {
  if (index < 0 || model->base == nullptr || index >= model->base->textureCount || model->textures == nullptr) return -1;
  const ModelTexture& t = model->textures[index];
  if (t.userGraphSet) return t.userGraph;
  if (t.replacementLoaded && !t.replacementNotSphereMap) return t.replacementGraph;
  if (t.base == nullptr) return -1;
  if (t.base->altSet) return t.base->altGraph;
  if (t.base->noImage) {
    if (kind == 2) return DefaultWhite();
    DefaultWhite();
    return g_ModelState.defaultBlackTexture;
  }
  return t.base->textureGraph;
}

// A gradation texture: the slot's texture (clamped) for an index of 0 or more, else the
// built-in ramp of that index.
int32_t GradationGraph(const ModelRecord* model, int32_t index, int32_t stage) {
  if (index >= 0) {
    SlotSampler(model, index, stage);
    G_D3D_ApplyTextureAddressUVW(3, 3, 3, stage);
    return TextureGraph(model, index);
  }
  const int32_t graph = VQ7_GetToonGradationTexture(index);
  G_D3D_EnsureSceneBegun();
  return graph;
}

// The toon stages of the fixed-function pipeline from stage s: the sphere map (type 2), the
// diffuse gradation (lookup set 1), then the added specular colour (type 2) or a specular
// gradation (type 1, lookup set 2; through the temporary register where the device has one).
// Returns the next free stage.
uint32_t FixedToonStages(ModelMesh* mesh, D3D9UserBlendInfo* b, uint32_t s) {
  const ModelMaterial* m = mesh->material;
  const ModelRecord* model = mesh->owner->owner;
  const int32_t type = m->base->materialType;
  const int16_t keep = ZK_D3DTOP_SELECTARG1, cur = ZK_D3DTA_CURRENT, tex = ZK_D3DTA_TEXTURE;
  if (type == 2 && m->sphereMapTexture >= 0 && m->sphereMapMode != 3) {
    const int32_t kind = m->sphereMapMode;
    SetStage(b->stages[s], SphereGraph(model, m->sphereMapTexture, kind), 2, -1, -1, -1, -1, -1, -1);
    SlotSampler(model, m->sphereMapTexture, int32_t(s));
    G_D3D_ApplyTextureAddressUVW(3, 3, 3, int32_t(s));
    if (kind == 1 || kind == 2) {
      SetStage(b->stages[s], SphereGraph(model, m->sphereMapTexture, kind), 2,
               kind == 1 ? ZK_D3DTOP_ADD : ZK_D3DTOP_MODULATE, tex, cur, keep, cur, cur);
    }
    s++;
  }
  // Every negative index names a built-in ramp (-1 and -2), as on the shader path for type 1.
  // Type 2 takes the ramp here as well, where the shader paths take white: on this path its
  // vertex colour holds the lights' colours unshaded and the lookup coordinate the angle
  // term, so the ramp is the only shading the list gets (a white gradation would lose it).
  const int32_t diffuseKind = m->toonDiffuseBlend;
  const int32_t diffuse = GradationGraph(model, m->toonDiffuseGradTexture, int32_t(s));
  if (diffuseKind == 0 || diffuseKind == 2) {
    SetStage(b->stages[s], diffuse, 1, diffuseKind == 0 ? 13 : ZK_D3DTOP_MODULATE, tex, cur, keep, cur, cur);
  } else {
    SetStage(b->stages[s], diffuse, 1, -1, -1, -1, -1, -1, -1);
  }
  const uint32_t diffuseStage = s++;
  if (type == 2) {
    SetStage(b->stages[s], -1, -1, ZK_D3DTOP_ADD, ZK_D3DTA_SPECULAR, cur, keep, cur, cur);
    return s + 1;
  }
  const int32_t kind = m->toonSpecularBlend;
  const bool temp = g_D3D9DeviceInfo.stageTempRegister != 0;
  const int32_t index = m->toonSpecularGradTexture;
  int32_t graph;
  if (index == -1 || (!temp && kind == 1)) {
    graph = index < 0 ? VQ7_GetToonGradationTexture(index) : -1;
    G_D3D_EnsureSceneBegun();
  } else {
    graph = GradationGraph(model, index, int32_t(s));
  }
  if (!temp) {
    if (kind == 0 || kind == 1) {
      SetStage(b->stages[s], graph, 2, kind == 0 ? 13 : ZK_D3DTOP_ADD, tex, cur, keep, cur, cur);
    } else {
      SetStage(b->stages[s], graph, 2, -1, -1, -1, -1, -1, -1);
    }
    return s + 1;
  }
  if (kind != 0 && kind != 1) {
    SetStage(b->stages[s], graph, 2, -1, -1, -1, -1, -1, -1);
    return s + 1;
  }
  b->stages[diffuseStage].resultToTemp = 1;
  SetStage(b->stages[s], graph, 2, ZK_D3DTOP_MODULATE, tex, ZK_D3DTA_SPECULAR, keep, cur, cur);
  if (kind == 1) {
    SetStage(b->stages[s + 1], -1, 0, ZK_D3DTOP_ADD, ZK_D3DTA_TEMP, cur, keep, ZK_D3DTA_TEMP, cur);
  } else {
    SetStage(b->stages[s + 1], -1, 0, ZK_D3DTOP_BLENDCURRENTALPHA, cur, ZK_D3DTA_TEMP, keep, ZK_D3DTA_TEMP, cur);
  }
  return s + 2;
}

// Under the user-shader flag, the program's textures (BindShaderTexture) take their stages
// of the shader path, with the stage's address modes and the filters of the draw mode; a
// stage past the model's own without one is left empty. The stage count grows to the
// highest one bound.
void UserStages(D3D9UserBlendInfo* b) {
  const GraphicsState& g = g_GraphicsState;
  const int32_t row = g.drawMode >= 0 && g.drawMode <= 2 ? g.drawMode : 0;
  auto mode = [](int32_t m) { return m >= 1 && m <= 5 ? m : 3; };
  int32_t highest = 0;
  for (int32_t s = 0; s < D3D9_STAGES; s++) {
    const int32_t handle = g.shaderTextures[s];
    if (handle != 0) {
      b->stages[s].texture = Handle(handle);
      G_D3D_ApplyTextureAddressUVW(mode(g.texAddressU[s]), mode(g.texAddressV[s]), mode(g.texAddressW[s]), s);
      SamplerFilterRow(s, row);
      highest = s;
    } else if (uint32_t(s) >= b->stageCount) {
      b->stages[s].texture = nullptr;
      b->stages[s].texCoordIndex = 0;
    }
  }
  if (highest > 0 && b->stageCount < uint32_t(highest + 1)) b->stageCount = uint32_t(highest + 1);
}

// Stage textures of the shader path: diffuse (0), normal map (1), specular map (2), toon
// gradations (3, 4), sphere map (5), second layer (7) and the shadow maps (8-10).
void SetupShaderStages(MeshDraw& d) {
  D3D9UserBlendInfo* b = &d.blend;
  const ModelMaterial* m = d.m;
  const ModelRecord* model = d.model;
  G_D3D_ApplySpecularEnable(d.specular ? 1 : 0);
  float su = 1.0f, sv = 1.0f;
  bool scaled = false;
  if (m->diffuseLayerCount >= 1 && m->diffuseLayerTexture >= 0 && model->textures != nullptr &&
      m->diffuseLayerTexture < model->base->textureCount) {
    const ModelTexture& t = model->textures[m->diffuseLayerTexture];
    scaled = std::fabs(t.scaleU - 1.0f) > 1e-4f || std::fabs(t.scaleV - 1.0f) > 1e-4f;
    su = t.scaleU, sv = t.scaleV;
  }
  float rows[8] = {1, 0, 0, 0, 0, 1, 0, 0};
  if (d.frame->texMatrixUsed || scaled) {
    Mat4F t = {};
    if (d.frame->texMatrixUsed) {
      t = d.frame->texMatrix;
    } else {
      for (int32_t k = 0; k < 4; k++) t.m[k][k] = 1.0f;
    }
    for (int32_t r = 0; r < 4; r++) rows[r] = t.m[r][0], rows[4 + r] = t.m[r][1];
    if (scaled) rows[0] *= su, rows[5] *= sv;
  }
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_VS_FLOAT, 2, 88, rows, 2, 0);
  for (int32_t s = 0; s < 12; s++) {
    SetStage(b->stages[s], -1, s <= 5 ? s : 0, -1, -1, -1, -1, -1, -1);
  }
  int32_t graph = m->diffuseLayerCount > 0 ? TextureGraph(model, m->diffuseLayerTexture) : -1;
  if (m->diffuseLayerCount > 0) SlotSampler(model, m->diffuseLayerTexture, 0);
  b->stages[0].texture = Handle(graph >= 0 ? graph : DefaultWhite());
  uint32_t count = 1;
  const ModelBaseMaterial* bm = m->base;
  if (bm != nullptr && bm->normalMapCount != 0) {
    b->stages[1].texture = Handle(TextureGraph(model, bm->normalMapTexture));
    SlotSampler(model, bm->normalMapTexture, 1);
    count = 2;
  }
  if (m->specularMapCount != 0) {
    b->stages[2].texture = Handle(TextureGraph(model, m->specularMapTexture));
    SlotSampler(model, m->specularMapTexture, 2);
    count = 3;
  } else if (d.type == 1 || d.type == 2) {
    b->stages[2].texture = Handle(DefaultWhite());
  }
  if (d.type == 1 || d.type == 2) {
    count = 5;
    if (m->toonDiffuseGradTexture >= 0) {
      b->stages[3].texture = Handle(TextureGraph(model, m->toonDiffuseGradTexture));
      SlotSampler(model, m->toonDiffuseGradTexture, 3);
    } else if (d.type == 1) {
      b->stages[3].texture = Handle(VQ7_GetToonGradationTexture(m->toonDiffuseGradTexture));
      G_D3D_EnsureSceneBegun();
    } else {
      b->stages[3].texture = Handle(DefaultWhite());
    }
    if (m->toonSpecularGradTexture >= 0) {
      b->stages[4].texture = Handle(TextureGraph(model, m->toonSpecularGradTexture));
      SlotSampler(model, m->toonSpecularGradTexture, 4);
    } else {
      b->stages[4].texture = Handle(VQ7_GetToonGradationTexture(m->toonSpecularGradTexture));
      G_D3D_EnsureSceneBegun();
    }
    if (m->sphereMapTexture >= 0) {
      DefaultWhite();
      count = 6;
      b->stages[5].texture = Handle(SphereGraph(model, m->sphereMapTexture, m->sphereMapMode));
      SlotSampler(model, m->sphereMapTexture, 5);
    }
    G_D3D_ApplySamplerFilter(6, 17, 2);
    G_D3D_ApplySamplerFilter(6, 16, 2);
    G_D3D_ApplySamplerFilter(6, 18, 2);
    G_D3D_ApplyTextureAddressUVW(3, 3, 3, 6);
    const float w = m->outlineWidth;
    const float inv = std::fabs(w) > 1e-12f ? 1.0f / w : 0.0f;
    const float outline[8] = {m->outlineColor[0], m->outlineColor[1], m->outlineColor[2], m->outlineColor[3],
                              inv, inv, inv, inv};
    G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 2, 6, outline, 2, 0);
  }
  if (m->diffuseLayerCount > 1) {
    b->stages[7].texture = Handle(TextureGraph(model, m->secondLayerTexture));
    SlotSampler(model, m->secondLayerTexture, 7);
    count = 8;
  }
  for (int32_t j = 0; j < 3; j++) {
    const int32_t handle = g_GraphicsState.shadowMapSlots[j];
    // The shadow map being drawn into is never read by its own pass.
    const bool drawnInto = g_GraphicsState.shadowMapDrawing != 0 && handle == g_GraphicsState.shadowMapPassHandle;
    if (handle > 0 && !drawnInto) {
      b->stages[8 + j].texture = Handle(handle);
      G_D3D_ApplyTextureAddressUVW(3, 3, 3, 8 + j);
      for (int32_t sel = 16; sel <= 18; sel++) G_D3D_ApplySamplerFilter(8 + j, sel, 2);
    }
  }
  b->stageCount = 11;
  (void)count;
  if (g_ModelState.useUserShader) UserStages(b);
  G_D3D_ApplyUserBlend(b, 1, 1, 1);
  G_D3D_RestoreTexCoordIndices();
}

// The factor colour as pixel constant 23 (set 2), where the model shaders read the opacity
// that the fixed-function stages take from the texture factor.
void WriteFactorConstant(uint32_t factor) {
  const float v[4] = {float(factor >> 16 & 0xFF) / 255.0f, float(factor >> 8 & 0xFF) / 255.0f,
                      float(factor & 0xFF) / 255.0f, float(factor >> 24) / 255.0f};
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 2, 23, v, 1, 0);
}

// The material options that the per-pixel pixel shaders read from constants rather than from
// their own code (one shader serves every option of a light set), taken from the digits of
// the second pixel index: pixel c28 = (normal map, specular map, specular, premultiplied
// colour), c29 = the second layer's weights of plain materials (blend by its alpha, add,
// multiply by 0 none, 1 or 2) and the factor's opacity, c30 the toon options (diffuse
// gradation multiplies, specular gradation adds, sphere map multiplies, adds; the sphere map
// with type 2 only). The premultiplied flag and the opacity repeat c22 and c23 so that these
// shaders read fewer registers.
void WritePerPixelOptions(int32_t p2, uint32_t factor, bool premultiplied) {
  const bool toon = p2 / 161280 % 2 != 0;
  const int32_t sphere = p2 / 8064 % 2 != 0 ? p2 / 2688 % 3 : 0;
  float v[3][4] = {{float(p2 / 168 % 2), float(p2 / 336 % 2), float(p2 % 2), premultiplied ? 1.0f : 0.0f},
                   {0.0f, 0.0f, 0.0f, float(factor >> 24) / 255.0f},
                   {float(p2 / 1344 % 2), float(p2 / 672 % 2), sphere == 1 ? 1.0f : 0.0f, sphere == 2 ? 1.0f : 0.0f}};
  float* layer = v[1];
  switch (toon ? 0 : p2 / 16128 % 5) {
    case 1: layer[0] = 1.0f; break;
    case 2: layer[1] = 1.0f; break;
    case 3: layer[2] = 1.0f; break;
    case 4: layer[2] = 2.0f; break;
    default: break;
  }
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 2, 28, v, 3, 0);
}

IDirect3DVertexBuffer9* InstanceBuffer(const ModelTriangleList& own) {
  return static_cast<IDirect3DVertexBuffer9*>(own.bufferSlot);
}

struct D3D9BlockBuffers {
  uint32_t fvf;
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;
};

D3D9BlockBuffers* Buffers(ModelVertexBufferBlock* b) { return static_cast<D3D9BlockBuffers*>(b->devicePart); }

bool HasBlock(const ModelBaseTriangleList& list) {
  return list.deviceBlock != nullptr && Buffers(list.deviceBlock)->vertexBuffer != nullptr &&
         Buffers(list.deviceBlock)->indexBuffer != nullptr;
}

// The position of a skin-list entry within the model's skin matrices.
int32_t SkinPosition(const ModelRecord* model, const ModelFrame* frame, int32_t bone) {
  if (bone < 0 || bone >= frame->base->skinMatrixCount || frame->skinMatrixRefs == nullptr) return 0;
  const ModelMatrix3x4* ref = frame->skinMatrixRefs[bone];
  if (ref == nullptr || model->skinMatrices == nullptr) return 0;
  return int32_t(ref - model->skinMatrices);
}

// Under the user-shader flag, binds the program's own vertex and pixel shaders (those it has
// selected) in place of the model's: each one set must apply, else false and the list draws
// fixed-function. `vertex` and `pixel` become -1 where a shader of the program stands in, so
// that the model's pick leaves that stage alone.
bool ApplyUserShaders(int32_t* vertex, int32_t* pixel) {
  if (!g_ModelState.useUserShader) return true;
  const GraphicsState& g = g_GraphicsState;
  if (g.vertexShader > 0 && G_D3D_ApplyUserVertexShader(g.vertexShader) != 0) return false;
  if (g.pixelShader > 0 && G_D3D_ApplyUserPixelShader(g.pixelShader) != 0) return false;
  if (g.vertexShader > 0) *vertex = -1;
  if (g.pixelShader > 0) *pixel = -1;
  return true;
}

// Draws one list with the model shaders (or the program's own under the user-shader flag);
// false sends it to the fixed-function path.
bool ShaderDraw(MeshDraw& d, ModelBaseTriangleList& list, ModelTriangleList& own, bool outline) {
  if (!HasBlock(list) || !g_GraphicsState.shadersAvailable) return false;
  const bool packed = d.model->base->packDraw != 0;
  int32_t v = d.index.vertex, p = d.index.pixel, v2 = d.index.secondVertex, p2 = d.index.secondPixel;
  if (outline) {
    const int32_t fog = C.fogEnable ? C.fogVertexMode : 0;
    v = 40 * fog + 7680, v2 = 0, p = 0, p2 = 0;
  } else if (g_GraphicsState.shadowMapDrawing != 0) {
    // Into a shadow map every material writes its depth: the depth kinds of both stages,
    // also for material types 3-8, whose own digits would pick their colour shaders.
    v = 3840, p = 76800;
  }
  if (list.vertexKind == 1 || (list.vertexKind == 0 && packed)) {
    v += 320, v2 += 8;
  } else if (list.vertexKind == 2) {
    v += 640, v2 += 16;
  }
  // A vertex index read as unlit (light types rising from slot to slot) draws unlit also in
  // the pixel stage, so the two shaders always come from one profile.
  if (!outline && v / 2 % 20 == 0 && v / 3840 % 3 == 0) p = VQ7_ClearDigit(p, 2, 10);
  // The declaration follows the list's format, whichever vertex shader reads it.
  const int32_t tangent = v / 160 % 2, kind = v / 320 % 3;
  if (!ApplyUserShaders(&v, &p)) return false;
  // Toon materials switch the device lighting off for the fixed-function path, which clears
  // the back end's per-pixel request; the pick takes the request that goes with the lit
  // indices composed above, so lights in slots 3-5 still reach a toon mesh.
  D3D9ModelShaderIndex& current = g_D3D9ModelShaders.index;
  const int32_t request = current.perPixelRequest;
  current.perPixelRequest = d.perPixelRequest;
  const int picked = G_D3D_PickModelShaderSet(v, v2, p, p2);
  current.perPixelRequest = request;
  if (!picked) return false;
  // The options are the model pixel shaders' constants: a program's own pixel shader keeps its.
  if (!outline && p >= 0) WritePerPixelOptions(p2, d.blend.textureFactor, d.model->colorMulAlpha != 0);
  G_D3D_ApplyVertexDeclByType(tangent, kind, outline ? 1 : 2);
  if (d.stages != kStagesShader) {
    if (outline) {
      d.blend.stageCount = 3;
      SetStage(d.blend.stages[0], DefaultWhite(), 0, -1, -1, -1, -1, -1, -1);
      G_D3D_ApplyUserBlend(&d.blend, 1, 1, 1);
      G_D3D_RestoreTexCoordIndices();
    } else {
      SetupShaderStages(d);
    }
    d.stages = kStagesShader;
  }
  D3D9BlockBuffers* buffers = Buffers(list.deviceBlock);
  IDirect3DVertexBuffer9* instance = InstanceBuffer(own);
  G_D3D_ApplyVertexBuffer(instance != nullptr ? instance : buffers->vertexBuffer, list.deviceBlock->stride);
  G_D3D_ApplyIndexBuffer(buffers->indexBuffer);
  const int32_t baseVertex = instance != nullptr ? 0 : list.baseVertex;
  const uint32_t firstIndex = uint32_t(outline ? list.firstOutlineIndex : list.firstIndex);
  const uint32_t triangles = uint32_t((outline ? list.outlineIndexCount : list.indexCount) / 3);
  const int32_t perCopy = list.vertexKind == 0 ? 1 : list.boneCount;
  Mat3x4F staged[54];
  if (packed) {
    const ModelBaseRecord* base = d.model->base;
    int32_t frameIndex = int32_t(d.frame - d.model->frames);
    int32_t n = d.model->packDrawCount;
    // A list without copies has no room in the block: nothing of it is drawn.
    if (list.packCopies <= 0) return true;
    // The palette holds 54 matrices: a block with more copies than fit draws them in
    // batches of as many as fit (its index range covers any smaller count).
    if (perCopy <= 0 || perCopy > 54 || base->packMatrixStride <= 0) return true;
    const int32_t copies = list.packCopies < 54 / perCopy ? list.packCopies : 54 / perCopy;
    int32_t done = 0;
    while (n > 0 && d.model->packMatrices != nullptr) {
      const int32_t c = n < copies ? n : copies;
      for (int32_t i = 0; i < c; i++) {
        const Mat3x4F* instanceMatrices = d.model->packMatrices + size_t(done + i) * size_t(base->packMatrixStride);
        for (int32_t j = 0; j < perCopy; j++) {
          const int32_t at = list.vertexKind == 0 ? base->packFrameMatrixBase + frameIndex
                                                  : SkinPosition(d.model, d.frame, list.bones[j]);
          staged[i * perCopy + j] = instanceMatrices[VQ7_PackedMatrixPosition(at, base->packMatrixStride)];
        }
      }
      G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_VS_FLOAT, 0, 94, staged, 3 * c * perCopy, 0);
      Call_IDirect3DDevice9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, UINT(list.vertexCount * c),
                                                 firstIndex, triangles * uint32_t(c));
      g_GraphicsState.drawCallsThisFrame++;
      n -= c;
      done += c;
    }
    return true;
  }
  const int32_t count = perCopy < 54 ? perCopy : 54;
  const ModelMatrix3x4* sources[54] = {};
  if (list.vertexKind == 0) {
    sources[0] = &d.frame->localWorldMatrix;
  } else {
    for (int32_t j = 0; j < count; j++) {
      const int32_t bone = list.bones[j];
      sources[j] = bone >= 0 && bone < d.frame->base->skinMatrixCount && d.frame->skinMatrixRefs != nullptr
                       ? d.frame->skinMatrixRefs[bone]
                       : nullptr;
    }
  }
  bool viewReplaced = false;
  Mat3x4D view = {};
  if (d.dbl && !d.shadowUse) {
    VQ7_Mat4DToMat3x4D(&view, &g_GraphicsState.view.d);
    viewReplaced = true;
  }
  for (int32_t j = 0; j < count; j++) {
    Mat3x4F& out = staged[j];
    if (sources[j] == nullptr) {
      out = Mat3x4F{};
      out.m[0] = out.m[5] = out.m[10] = 1.0f;
    } else if (!d.dbl) {
      out = sources[j]->f;
    } else if (!viewReplaced) {
      VQ7_Mat3x4DToF(&out, &sources[j]->d);
    } else {
      Mat3x4D combined;
      VQ7_Mat3x4DMultiply(&combined, &sources[j]->d, &view);
      VQ7_Mat3x4DToF(&out, &combined);
    }
  }
  if (viewReplaced) {
    Mat4F identity = {};
    for (int32_t k = 0; k < 4; k++) identity.m[k][k] = 1.0f;
    G_D3D_ApplyViewMatrix(&identity);
  }
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_VS_FLOAT, 0, 94, staged, 3 * count, 0);
  Call_IDirect3DDevice9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, UINT(list.vertexCount), firstIndex,
                                             triangles);
  g_GraphicsState.drawCallsThisFrame++;
  if (viewReplaced) G_D3D_ApplyViewMatrix(&g_GraphicsState.view.f);
  return true;
}

}  // namespace

int VQ7_D3D9_DrawMesh(ModelMesh* mesh, int triangleList) {
  if (!GHw_IsDeviceValid()) return 0;
  MeshDraw d = {};
  d.mesh = mesh;
  d.frame = mesh->owner;
  d.model = d.frame->owner;
  d.bmesh = mesh->base;
  d.m = mesh->material;
  ModelFrame* frame = d.frame;
  ModelRecord* model = d.model;
  ModelBaseMesh* bmesh = d.bmesh;
  const ModelMaterial* m = d.m;
  const int32_t type = d.type = m->base != nullptr ? m->base->materialType : 0;
  d.dbl = g_GraphicsState.matrixDoublePrecision != 0;
  d.shadowUse = d.dbl && (g_GraphicsState.shadowMapSlots[0] > 0 || g_GraphicsState.shadowMapSlots[1] > 0 ||
                          g_GraphicsState.shadowMapSlots[2] > 0);
  const D3D9ModelShaderIndex& base = g_D3D9ModelShaders.index;
  d.index = ModelD3D9ShaderIndices{base.vertex, base.pixel, base.perPixelVertex, base.perPixelPixel};
  d.perPixelRequest = base.perPixelRequest;
  // Material.
  MaterialParams& p = d.p;
  if (!VQ7_MeshMaterialColors(mesh, reinterpret_cast<float*>(&p))) return 0;
  std::memcpy(g_GraphicsState.materialSource, m->typeParams, sizeof(g_GraphicsState.materialSource));
  g_GraphicsState.materialChanged = 1;
  C.stateChanged = 1;
  G_D3D_ApplyMaterial(&p);
  const bool shadowDraw = g_GraphicsState.shadowMapDrawing != 0;
  G_D3D_ApplyCullMode(shadowDraw ? 0 : bmesh->cullMode);
  D3D9UserBlendInfo& blend = d.blend;
  blend.alphaTestEnable = m->alphaTestEnable;
  blend.alphaFunc = m->alphaFunc;
  blend.alphaRef = m->alphaRef;
  blend.textureFactor = FactorColor(mesh);
  WriteFactorConstant(blend.textureFactor);
  BlendHeader(&blend, shadowDraw ? 0 : MeshBlendMode(mesh), model->colorMulAlpha != 0);
  bool specular = bmesh->useVertexSpecular || p.specular.r > 1e-5f || p.specular.g > 1e-5f || p.specular.b > 1e-5f;
  if (!g_GraphicsState.shadersAvailable && (type == 1 || type == 2)) specular = false;
  d.specular = specular;
  G_D3D_ApplySpecularEnable(specular ? 1 : 0);
  if (g_GraphicsState.shadersAvailable || (type != 1 && type != 2)) {
    G_D3D_ApplyVertexDiffuseUse(bmesh->useVertexDiffuse);
    G_D3D_ApplyVertexSpecularUse(bmesh->useVertexSpecular);
  } else {
    G_D3D_ApplyVertexDiffuseUse(1);
    G_D3D_ApplyVertexSpecularUse(1);
  }
  if (type >= 1 && type <= 8) {
    D3D9Cache_ApplyLighting(0);
  } else {
    EnableLighting(g_GraphicsState.lightingOff == 0 ? 1 : 0);
  }
  VQ7_D3D9_ComposeShaderIndices(m, specular ? 1 : 0, &d.index);
  const bool one = triangleList >= 0;
  const bool dbl = d.dbl;
  if (!model->noMainPass) {
    for (int32_t i = one ? triangleList : 0; i < bmesh->triangleListCount && (!one || i == triangleList); i++) {
      ModelBaseTriangleList& list = bmesh->triangleLists[i];
      ModelTriangleList& own = mesh->triangleLists[i];
      if (list.vertexKind > 3) continue;
      if (list.vertexKind <= 2 && ShaderDraw(d, list, own, false)) continue;
      // The fixed-function pipeline writes colours, which a shadow map would read as depths:
      // a list without the depth shaders casts no shadow.
      if (shadowDraw) continue;
      if (d.stages != kStagesFixed) {
        G_D3D_ApplySpecularEnable(type == 1 || type == 2 ? 0 : specular);
        SetupFixedStages(mesh, &blend);
        d.stages = kStagesFixed;
      }
      G_D3D_ClearVertexShader(0);
      G_D3D_ClearPixelShader(0);
      if (!VQ7_D3D9_CreateWorkVertices(&list)) continue;
      LoadListWorld(frame, list.vertexKind == 0 && !model->base->packDraw);
      if (list.vertexKind == 0 && !model->base->packDraw) {
        if (bmesh->hasShapes && own.skinCopy != nullptr) {
          for (int32_t v = 0; v < list.vertexCount; v++) {
            const uint8_t* r = static_cast<const uint8_t*>(own.skinCopy) + MODEL_RIGID_RECORD * size_t(v);
            std::memcpy(static_cast<uint8_t*>(list.work.softwareVertices) + size_t(list.softwareVertexStride) * v,
                        VQ7_SkinRecordPosition(0, r), 12);
          }
        }
      } else {
        if (list.vertexKind != 0) {
          // Kinds 1 and 2 index the list's palette; kind 3 the frame's whole skin list.
          ModelMatrix3x4* palette[54] = {};
          ModelMatrix3x4* const* use = palette;
          int32_t count = 0;
          if (list.vertexKind == 3) {
            // Staged only while the list fits the table; a longer one is read in place.
            count = frame->base->skinMatrixCount;
            if (count < 54) {
              for (int32_t j = 0; j < count; j++) palette[j] = frame->skinMatrixRefs[j];
            } else {
              use = frame->skinMatrixRefs;
            }
          } else {
            count = list.boneCount < 54 ? list.boneCount : 54;
            for (int32_t j = 0; j < count; j++) {
              const int32_t bone = list.bones[j];
              palette[j] = bone >= 0 && bone < frame->base->skinMatrixCount ? frame->skinMatrixRefs[bone] : nullptr;
            }
          }
          const void* records = bmesh->hasShapes && own.skinCopy != nullptr ? own.skinCopy : list.skinRecords;
          VQ7_SkinVertices(list.vertexKind, static_cast<const uint8_t*>(records), VQ7_SkinRecordSize(&list),
                           list.maxWeights, list.vertexCount, use, count, dbl ? 1 : 0, nullptr,
                           static_cast<uint8_t*>(list.work.softwareVertices), list.softwareVertexStride);
        }
      }
      if (type == 1 || type == 2) {
        const ModelToonLighting lighting = ToonLighting(p);
        const int32_t sphere = m->sphereMapTexture >= 0 ? 1 : 0;
        auto* work = static_cast<uint8_t*>(list.work.softwareVertices);
        if (list.vertexKind == 0 && !model->base->packDraw) {
          // The columns of the row-vector world matrix are the transform's rows.
          const bool renormalise = NeedsRenormalise(&frame->floatWorldMatrix.m[0][0], 1, 4);
          VQ7_ComputeToonVertexColors(lighting, &list, sphere, work, list.softwareVertexStride, renormalise ? 1 : 0,
                                      &frame->floatWorldMatrix);
        } else {
          // Over the list's palette (kinds 1 and 2), else the frame's whole skin list.
          const bool palette = list.vertexKind == 1 || list.vertexKind == 2;
          const int32_t matrices = palette ? (list.boneCount < 54 ? list.boneCount : 54) : frame->base->skinMatrixCount;
          bool renormalise = false;
          for (int32_t j = 0; j < matrices && !renormalise; j++) {
            const int32_t at = palette ? list.bones[j] : j;
            if (at < 0 || at >= frame->base->skinMatrixCount) continue;
            const ModelMatrix3x4* mm = frame->skinMatrixRefs[at];
            if (mm == nullptr) continue;
            if (dbl) {
              float rows[12];
              for (int32_t e = 0; e < 12; e++) rows[e] = float(mm->d.m[e]);
              renormalise = NeedsRenormalise(rows, 4, 1);
            } else {
              renormalise = NeedsRenormalise(mm->f.m, 4, 1);
            }
          }
          VQ7_ComputeToonVertexColors(lighting, &list, sphere, work, list.softwareVertexStride, renormalise ? 1 : 0,
                                      nullptr);
        }
      }
      FixedDraw(list, bmesh->uvSetCount < 0 ? 0 : bmesh->uvSetCount > 8 ? 8 : bmesh->uvSetCount);
    }
  }
  // The toon outline, from the work vertices pushed along their normals.
  const bool allowed = g_ModelState.useUserShader ? !model->outlineOffUserShader : !model->outlineOff;
  if (!allowed || (type != 1 && type != 2) || shadowDraw) return 0;
  if (m->outlineWidth > 1e-6f || m->outlineMinWidth > 1e-6f) {
    Vec3D from, to;
    VQ7_OutlineSpanPoints(&frame->localWorldMatrix, dbl ? 1 : 0, m->outlineWidth, &g_GraphicsState.view.d, &from, &to);
    const Vec3D a = WorldToScreenPosD(from);
    const Vec3D b = WorldToScreenPosD(to);
    const float w = VQ7_OutlineWidth(m->outlineWidth, m->outlineMinWidth, std::fabs(a.x - b.x));
    MaterialParams outline = {};
    outline.diffuse = ColorF{m->outlineColor[0], m->outlineColor[1], m->outlineColor[2], 1.0f};
    C.stateChanged = 1;
    G_D3D_ApplyMaterial(&outline);
    G_D3D_ApplyCullMode(2);
    // Mode 3 keeps the mesh's premultiplied source.
    const int32_t outlineMode = MeshBlendMode(mesh);
    BlendHeader(&blend, outlineMode, outlineMode == 3 && model->colorMulAlpha != 0);
    G_D3D_ApplySpecularEnable(0);
    D3D9Cache_ApplyLighting(0);
    const float widths[4] = {w, w, w, w};
    G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_VS_FLOAT, 2, 42, widths, 1, 0);
    d.stages = kStagesUnset;
    const uint32_t color = 0xFF000000u | uint32_t(255.0f * outline.diffuse.r) << 16 |
                           uint32_t(255.0f * outline.diffuse.g) << 8 | uint32_t(255.0f * outline.diffuse.b);
    for (int32_t i = one ? triangleList : 0; i < bmesh->triangleListCount && (!one || i == triangleList); i++) {
      ModelBaseTriangleList& list = bmesh->triangleLists[i];
      if (list.vertexKind > 3 || list.outlineIndexCount == 0) continue;
      if (list.vertexKind <= 2 && ShaderDraw(d, list, mesh->triangleLists[i], true)) continue;
      if (d.stages != kStagesFixed) {
        SetStage(blend.stages[0], DefaultWhite(), 0, ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE,
                 ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE);
        blend.stageCount = CloseStages(&blend, 1, MeshBlendMode(mesh));
        G_D3D_ApplyUserBlend(&blend, 0, 1, 0);
        d.stages = kStagesFixed;
      }
      G_D3D_ClearVertexShader(0);
      G_D3D_ClearPixelShader(0);
      LoadListWorld(frame, list.vertexKind == 0 && !model->base->packDraw);
      if (!VQ7_D3D9_CreateWorkVertices(&list)) continue;
      if (list.work.outlineVertices == nullptr) {
        list.work.outlineVertices = MemCalloc(size_t(list.vertexCount + 1) * 16, __FILE__, __LINE__);
        if (list.work.outlineVertices == nullptr) continue;
      }
      auto* out = static_cast<uint8_t*>(list.work.outlineVertices);
      for (int32_t v = 0; v < list.vertexCount; v++) {
        const float* wv = reinterpret_cast<const float*>(static_cast<const uint8_t*>(list.work.softwareVertices) +
                                                         size_t(list.softwareVertexStride) * v);
        const float pos[3] = {wv[0] + w * wv[3], wv[1] + w * wv[4], wv[2] + w * wv[5]};
        std::memcpy(out + 16 * v, pos, 12);
        std::memcpy(out + 16 * v + 12, &color, 4);
      }
      G_D3D_ApplyFVF(0x42);
      if (g_D3D9Calls.DrawIndexedPrimitiveUP != nullptr) {
        g_D3D9Calls.DrawIndexedPrimitiveUP(4, 0, uint32_t(list.vertexCount), uint32_t(list.outlineIndexCount / 3),
                                           list.outlineIndices, out, 16);
      }
      g_GraphicsState.drawCallsThisFrame++;
    }
  }
  D3D9Cache_ApplyLighting(g_GraphicsState.lightingOff == 0 ? 1 : 0);
  return 0;
}

int VQ7_D3D9_FreeTriangleListWorkArrays(ModelBaseTriangleList* list) {
  MemFree(list->work.softwareVertices);
  MemFree(list->work.outlineVertices);
  list->work.softwareVertices = nullptr;
  list->work.outlineVertices = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Device buffer blocks

namespace {

int32_t D3D9Slot(const ModelBaseRecord* base, const ModelBaseTriangleList* list) {
  if (list->vertexKind > 2) return -1;
  const int32_t kind = VQ7_ModelFormatKind(list->vertexKind, base->packDraw);
  const ModelBaseMaterial* m = list->owner != nullptr ? list->owner->material : nullptr;
  const int32_t tangent = m != nullptr && m->normalMapCount != 0 ? 1 : 0;
  return VQ7_ModelFormatSlot(kind, tangent, VQ7_D3D9_ModelFormatSets(list->owner->uvSetCount));
}

bool CanTakeModelBuffers() {
  return GHw_IsDeviceValid() && (g_D3D9DeviceInfo.hardwareVertexProcessing || g_D3D9DeviceInfo.shaderFlags[0]);
}

void ReleaseBlockBuffers(ModelVertexBufferBlock* b, bool unlock, int thread) {
  D3D9BlockBuffers* d = Buffers(b);
  auto* vb = reinterpret_cast<IDirect3DIndexBuffer9*>(d->vertexBuffer);
  if (unlock && b->vertexData != nullptr) Call_IDirect3DIndexBuffer9_Unlock_AnyThread(vb, thread);
  if (unlock && b->indexData != nullptr) Call_IDirect3DIndexBuffer9_Unlock_AnyThread(d->indexBuffer, thread);
  b->vertexData = b->indexData = nullptr;
  if (d->vertexBuffer != nullptr) Call_IUnknown_Release_AnyThread(d->vertexBuffer, thread);
  if (d->indexBuffer != nullptr) Call_IUnknown_Release_AnyThread(d->indexBuffer, thread);
  d->vertexBuffer = nullptr;
  d->indexBuffer = nullptr;
}

}  // namespace

int VQ7_D3D9_SetupBaseVertexBuffers(int baseHandle, int setupValue, int threadFlag) {
  if (!CanTakeModelBuffers()) return 0;
  ModelBaseRecord* base = LookupModelBaseRecord(baseHandle);
  if (base == nullptr) return -1;
  if (base->deviceBuffersReady) return 0;
  base->setupValue = setupValue;
  VQ7_ClearModelBlocks(base);
  if (VQ7_AssignModelBlocks(base, &D3D9Slot, sizeof(D3D9BlockBuffers)) != 0) return -1;
  const bool shaders = g_GraphicsState.shadersAvailable != 0;
  bool failed = false;
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT && !failed; slot++) {
    const ModelD3D9Format format = VQ7_D3D9_ModelFormat(slot);
    // Without shaders only the plain rigid format can be drawn from a buffer.
    if (!shaders && format.fvf == 0) continue;
    for (ModelVertexBufferBlock* b = base->firstBlocks[slot]; b != nullptr && !failed; b = b->next) {
      D3D9BlockBuffers* d = Buffers(b);
      b->stride = format.stride;
      d->fvf = format.fvf;
      failed = Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(UINT(b->stride * b->vertexCount), D3DUSAGE_WRITEONLY,
                                                                  format.fvf, D3DPOOL_DEFAULT, &d->vertexBuffer,
                                                                  threadFlag) != 0 ||
               FAILED(Call_IDirect3DIndexBuffer9_Lock_AnyThread(reinterpret_cast<IDirect3DIndexBuffer9*>(d->vertexBuffer),
                                                                0, 0, &b->vertexData, 0, threadFlag));
      if (!failed) {
        failed = Call_IDirect3DDevice9_CreateIndexBuffer_AnyThread(UINT(2 * b->indexCount), D3DUSAGE_WRITEONLY,
                                                                   D3DFMT_INDEX16, D3DPOOL_DEFAULT, &d->indexBuffer,
                                                                   threadFlag) != 0 ||
                 FAILED(Call_IDirect3DIndexBuffer9_Lock_AnyThread(d->indexBuffer, 0, 0, &b->indexData, 0, threadFlag));
      }
    }
  }
  if (failed) {
    for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
      for (ModelVertexBufferBlock* b = base->firstBlocks[slot]; b != nullptr; b = b->next) {
        ReleaseBlockBuffers(b, true, threadFlag);
      }
    }
    VQ7_ClearModelBlocks(base);
    return -1;
  }
  // Filling: each list's vertices (and pack copies) in its block's format, then its indices.
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& list = base->triangleLists[i];
    ModelVertexBufferBlock* b = list.deviceBlock;
    if (b == nullptr || b->vertexData == nullptr || b->indexData == nullptr) continue;
    const int32_t slot = D3D9Slot(base, &list);
    const ModelD3D9Format format = VQ7_D3D9_ModelFormat(slot);
    const int32_t copies = VQ7_ListCopies(base, &list);
    auto* out = static_cast<uint8_t*>(b->vertexData) + size_t(b->stride) * size_t(list.baseVertex);
    for (int32_t c = 0; c < copies; c++) {
      const uint32_t shift = list.vertexKind == 0 ? uint32_t(c) : uint32_t(c * list.boneCount);
      for (int32_t v = 0; v < list.vertexCount; v++) {
        ModelVertexSource source;
        if (!VQ7_ModelVertexSourceOf(&list, v, shift, nullptr, &source)) continue;
        VQ7_D3D9_WriteModelVertex(out + size_t(b->stride) * (size_t(c) * size_t(list.vertexCount) + size_t(v)), format,
                                  slot % 9, source);
      }
    }
    VQ7_WriteModelBlockIndices(base, &list, static_cast<uint16_t*>(b->indexData));
  }
  // Finishing: blocks without buffers go, the others are unlocked.
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
    ModelVertexBufferBlock* b = base->firstBlocks[slot];
    while (b != nullptr) {
      ModelVertexBufferBlock* next = b->next;
      D3D9BlockBuffers* d = Buffers(b);
      if (d->vertexBuffer == nullptr || d->indexBuffer == nullptr) {
        ReleaseBlockBuffers(b, true, threadFlag);
        VQ7_DropModelBlock(base, slot, b);
      } else {
        Call_IDirect3DIndexBuffer9_Unlock_AnyThread(reinterpret_cast<IDirect3DIndexBuffer9*>(d->vertexBuffer),
                                                    threadFlag);
        Call_IDirect3DIndexBuffer9_Unlock_AnyThread(d->indexBuffer, threadFlag);
        b->vertexData = b->indexData = nullptr;
      }
      b = next;
    }
  }
  base->deviceBuffersReady = 1;
  for (ModelRecord* m = base->firstInstance; m != nullptr; m = m->nextInstance) {
    if (LookupModelRecord(m->header.handle) != nullptr) ModelDispatch_SetupInstanceVertexBuffers(m->header.handle, threadFlag);
  }
  return 0;
}

int VQ7_D3D9_ReleaseBaseVertexBuffers(int baseHandle) {
  ModelBaseRecord* base = LookupModelBaseRecord(baseHandle);
  if (base == nullptr) return -1;
  if (!base->deviceBuffersReady) return 0;
  for (int32_t slot = 0; slot < MODEL_VERTEX_FORMAT_COUNT; slot++) {
    for (ModelVertexBufferBlock* b = base->firstBlocks[slot]; b != nullptr; b = b->next) ReleaseBlockBuffers(b, false, 0);
  }
  VQ7_ClearModelBlocks(base);
  base->deviceBuffersReady = 0;
  for (ModelRecord* m = base->firstInstance; m != nullptr; m = m->nextInstance) {
    if (LookupModelRecord(m->header.handle) != nullptr) ModelDispatch_ReleaseInstanceBuffers(m->header.handle);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Instance shape buffers

namespace {

// Whether a list can be drawn from a device buffer.
bool ListOnDevice(const ModelBaseTriangleList& list) {
  if (list.vertexKind == 0) return CanTakeModelBuffers();
  if (list.vertexKind == 1 || list.vertexKind == 2) return g_GraphicsState.shadersAvailable != 0;
  return false;
}

bool IsShapedList(const ModelBaseTriangleList& list) {
  return list.owner != nullptr && list.owner->hasShapes && list.owner->owner != nullptr &&
         list.owner->owner->shapeCount != 0;
}

// Writes a shaped list's vertices into its instance buffer, in the list's own format, with
// the blended positions.
void WriteInstanceBuffer(const ModelBaseRecord* base, const ModelBaseTriangleList& list, IDirect3DVertexBuffer9* vb,
                         const float* shapeWork) {
  const int32_t tangent = list.owner->material != nullptr && list.owner->material->normalMapCount != 0 ? 1 : 0;
  const int32_t slot =
      VQ7_ModelFormatSlot(VQ7_ModelFormatKind(list.vertexKind, 0), tangent, VQ7_D3D9_ModelFormatSets(list.owner->uvSetCount));
  const ModelD3D9Format format = VQ7_D3D9_ModelFormat(slot);
  const int32_t stride = list.deviceBlock->stride;
  // The buffer holds the block's stride per vertex; a wider own format would write past it.
  if (format.stride > stride || list.vertexCount <= 0) return;
  void* data = nullptr;
  auto* buffer = reinterpret_cast<IDirect3DIndexBuffer9*>(vb);
  if (FAILED(Call_IDirect3DIndexBuffer9_Lock_AnyThread(buffer, 0, 0, &data, D3DLOCK_DISCARD, 0)) || data == nullptr) {
    return;
  }
  auto* out = static_cast<uint8_t*>(data);
  (void)base;
  for (int32_t v = 0; v < list.vertexCount; v++) {
    ModelVertexSource source;
    if (!VQ7_ModelVertexSourceOf(&list, v, 0, shapeWork, &source)) continue;
    VQ7_D3D9_WriteModelVertex(out + size_t(stride) * size_t(v), format, slot % 9, source);
  }
  Call_IDirect3DIndexBuffer9_Unlock_AnyThread(buffer, 0);
}

struct ShapeRefresh {
  ModelRecord* model;
};

void WriteShapedFrame(void* context, ModelFrame* frame) {
  ModelRecord* model = static_cast<ShapeRefresh*>(context)->model;
  ModelBaseRecord* base = model->base;
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    const ModelBaseTriangleList& bl = base->triangleLists[i];
    ModelTriangleList& il = model->triangleLists[i];
    if (il.owner == nullptr || il.owner->owner != frame || bl.owner == nullptr || !bl.owner->hasShapes) continue;
    const float* work = il.owner->shapeWork;
    if (work == nullptr) continue;
    if (ListOnDevice(bl)) {
      if (InstanceBuffer(il) != nullptr && bl.deviceBlock != nullptr) WriteInstanceBuffer(base, bl, InstanceBuffer(il), work);
    } else if (il.bufferSlot == nullptr && bl.vertexKind <= 3 && il.skinCopy != nullptr) {
      const int32_t size = VQ7_SkinRecordSize(&bl);
      auto* records = static_cast<uint8_t*>(il.skinCopy);
      for (int32_t v = 0; v < bl.vertexCount; v++) {
        const uint32_t mv = bl.vertexIndices[v];
        if (mv >= uint32_t(bl.owner->vertexCount)) continue;
        auto* position = const_cast<float*>(VQ7_SkinRecordPosition(bl.vertexKind, records + size_t(size) * size_t(v)));
        std::memcpy(position, work + 6 * size_t(mv), 12);
      }
    }
  }
}

}  // namespace

int VQ7_D3D9_SetupInstanceVertexBuffers(int modelHandle, int threadFlag) {
  if (!g_ModelState.initialized) return -1;
  ModelRecord* model = threadFlag ? reinterpret_cast<ModelRecord*>(GetHandleObjectOfType(modelHandle, HANDLETYPE_MODEL))
                                  : LookupModelRecord(modelHandle);
  if (model == nullptr || model->base == nullptr) return -1;
  if (!CanTakeModelBuffers() && !g_GraphicsState.shadersAvailable) return 0;
  ModelBaseRecord* base = model->base;
  for (int32_t i = 0; i < base->triangleListCount; i++) {
    ModelBaseTriangleList& bl = base->triangleLists[i];
    ModelTriangleList& il = model->triangleLists[i];
    if (!IsShapedList(bl)) continue;
    if (ListOnDevice(bl) && il.bufferSlot == nullptr && bl.deviceBlock != nullptr) {
      const uint64_t length = uint64_t(uint32_t(bl.deviceBlock->stride)) * uint64_t(uint32_t(bl.vertexCount));
      IDirect3DVertexBuffer9* vb = nullptr;
      if (length > 0 && length <= 0x7FFFFFFFu &&
          Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(UINT(length), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                             Buffers(bl.deviceBlock)->fvf, D3DPOOL_DEFAULT, &vb,
                                                             threadFlag) == 0 &&
          vb != nullptr) {
        il.bufferSlot = vb;
      }
    }
    model->vertexDataDirty = 1;
    if (il.owner != nullptr && il.owner->owner != nullptr) il.owner->owner->shapeDirty = 1;
  }
  return 0;
}

int VQ7_D3D9_UpdateShapeVertices(int modelHandle) {
  if (!g_ModelState.initialized) return -1;
  ModelRecord* model = LookupModelRecord(modelHandle);
  if (model == nullptr || model->base == nullptr) return -1;
  if (!model->vertexDataDirty) return 0;
  model->vertexDataDirty = 0;
  ShapeRefresh context{model};
  VQ7_BlendModelShapes(model, &WriteShapedFrame, &context);
  return 0;
}

int VQ7_D3D9_ReleaseInstanceVertexBuffers(int modelHandle) {
  ModelRecord* model = reinterpret_cast<ModelRecord*>(GetHandleObjectOfType(modelHandle, HANDLETYPE_MODEL));
  if (model == nullptr) return -1;
  if (model->base == nullptr || model->triangleLists == nullptr) return 0;
  for (int32_t i = 0; i < model->base->triangleListCount; i++) {
    IDirect3DVertexBuffer9* vb = InstanceBuffer(model->triangleLists[i]);
    if (vb == nullptr) continue;
    Call_IUnknown_Release_AnyThread(vb, 0);
    model->triangleLists[i].bufferSlot = nullptr;
  }
  return 0;
}

#define ZK_MODEL_D3D9_ENTRY(result, step, params, args, d3d11, d3d9) d3d9,
ModelBackEndTwins g_ModelD3D9Twins = {ZK_MODEL_TWINS(ZK_MODEL_D3D9_ENTRY)};
#undef ZK_MODEL_D3D9_ENTRY
