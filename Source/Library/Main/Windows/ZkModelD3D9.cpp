// ZkModelD3D9: the Direct3D 9 half of model drawing, reached through the model dispatchers
// (ZkModel.h). Meshes are drawn on the fixed-function pipeline from the triangle lists' work
// vertices in system memory: processor skinning for weighted lists, toon vertex lighting for
// toon materials, the material, blend header and texture stages, and the toon outline.
// The base's device buffer blocks are built in the 54 model vertex formats.
// TODO: least form: no instance shape buffers and no model shader path on Direct3D 9 yet
// (those twins report failure, -1); every list is drawn from memory, blocks or not.
#include <cmath>
#include <cstring>

#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D9Pure.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsHw.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkModelDevice.h"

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

// Fixed-function stages of a mesh: its first diffuse layer (or white) modulated by the vertex
// colour, a second layer for plain materials, then opacity and the end. The stages get their
// operations also where the back end draws 2D with pixel shaders.
void SetupFixedStages(ModelMesh* mesh, D3D9UserBlendInfo* b) {
  const ModelMaterial* m = mesh->material;
  const ModelRecord* model = mesh->owner->owner;
  int32_t graph = m->diffuseLayerCount > 0 ? TextureGraph(model, m->diffuseLayerTexture) : -1;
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
    SetStage(b->stages[1], TextureGraph(model, m->secondLayerTexture), 1, k >= 1 && k <= 3 ? kOps[k] : kOps[0],
             ZK_D3DTA_TEXTURE, ZK_D3DTA_CURRENT, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_CURRENT, ZK_D3DTA_CURRENT);
    s = 2;
  }
  b->stageCount = CloseStages(b, s, MeshBlendMode(mesh));
  G_D3D_ApplyUserBlend(b, 0, 1, 0);
}

void FixedDraw(const ModelBaseTriangleList& list, int32_t uvSets) {
  G_D3D_ApplyVertexShader(nullptr, 0);
  G_D3D_ApplyPixelShader(nullptr, 0);
  G_D3D_ApplyIndexBuffer(nullptr);
  G_D3D_ApplyVertexBuffer(nullptr, 0);
  const uint32_t sets = uint32_t(uvSets + 2);
  uint32_t fvf = 0xD2u | sets << 8;
  for (uint32_t i = 0; i < sets; i++) fvf |= 2u << (i * 2 + 16);
  G_D3D_ApplyFVF(fvf);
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
  const int32_t stride = ((sets < 1 ? 1 : sets) + 4) * 16;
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
  return 0;
}

int VQ7_D3D9_DrawMesh(ModelMesh* mesh, int triangleList) {
  if (!GHw_IsDeviceValid()) return 0;
  ModelFrame* frame = mesh->owner;
  ModelRecord* model = frame->owner;
  ModelBaseMesh* bmesh = mesh->base;
  const ModelMaterial* m = mesh->material;
  const int32_t type = m->base != nullptr ? m->base->materialType : 0;
  // Material.
  MaterialParams p;
  if (!VQ7_MeshMaterialColors(mesh, reinterpret_cast<float*>(&p))) return 0;
  C.stateChanged = 1;
  G_D3D_ApplyMaterial(&p);
  const bool shadowDraw = g_GraphicsState.shadowMapDrawing != 0;
  G_D3D_ApplyCullMode(shadowDraw ? 0 : bmesh->cullMode);
  D3D9UserBlendInfo blend = {};
  blend.alphaTestEnable = m->alphaTestEnable;
  blend.alphaFunc = m->alphaFunc;
  blend.alphaRef = m->alphaRef;
  blend.textureFactor = FactorColor(mesh);
  BlendHeader(&blend, shadowDraw ? 0 : MeshBlendMode(mesh), model->colorMulAlpha != 0);
  bool specular = bmesh->useVertexSpecular || p.specular.r > 1e-5f || p.specular.g > 1e-5f || p.specular.b > 1e-5f;
  if (!g_GraphicsState.shadersAvailable && (type == 1 || type == 2)) specular = false;
  G_D3D_ApplySpecularEnable(type == 1 || type == 2 ? 0 : specular);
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
  SetupFixedStages(mesh, &blend);
  G_D3D_ClearVertexShader(0);
  G_D3D_ClearPixelShader(0);
  const bool one = triangleList >= 0;
  const bool dbl = g_GraphicsState.matrixDoublePrecision != 0;
  if (!model->noMainPass) {
    for (int32_t i = one ? triangleList : 0; i < bmesh->triangleListCount && (!one || i == triangleList); i++) {
      ModelBaseTriangleList& list = bmesh->triangleLists[i];
      ModelTriangleList& own = mesh->triangleLists[i];
      if (list.vertexKind > 3) continue;
      if (!VQ7_D3D9_CreateWorkVertices(&list)) continue;
      if (list.vertexKind == 0 && !model->base->packDraw) {
        if (!frame->floatWorldMatrixValid) {
          VQ7_Mat3x4ToMat4F(&frame->floatWorldMatrix, &frame->localWorldMatrix);
          frame->floatWorldMatrixValid = 1;
        }
        SetWorldMatrixRaw(&frame->floatWorldMatrix);
        g_ModelState.worldIsIdentity = 0;
        if (bmesh->hasShapes && own.skinCopy != nullptr) {
          for (int32_t v = 0; v < list.vertexCount; v++) {
            const uint8_t* r = static_cast<const uint8_t*>(own.skinCopy) + MODEL_RIGID_RECORD * size_t(v);
            std::memcpy(static_cast<uint8_t*>(list.work.softwareVertices) + size_t(list.softwareVertexStride) * v,
                        VQ7_SkinRecordPosition(0, r), 12);
          }
        }
      } else {
        if (!g_ModelState.worldIsIdentity) {
          Mat4F identity = {};
          for (int32_t k = 0; k < 4; k++) identity.m[k][k] = 1.0f;
          SetWorldMatrixRaw(&identity);
          g_ModelState.worldIsIdentity = 1;
        }
        if (list.vertexKind != 0) {
          // Kinds 1 and 2 index the list's palette; kind 3 the frame's whole skin list.
          ModelMatrix3x4* palette[54] = {};
          int32_t count = 0;
          if (list.vertexKind == 3) {
            count = frame->base->skinMatrixCount < 54 ? frame->base->skinMatrixCount : 54;
            for (int32_t j = 0; j < count; j++) palette[j] = frame->skinMatrixRefs[j];
          } else {
            count = list.boneCount < 54 ? list.boneCount : 54;
            for (int32_t j = 0; j < count; j++) {
              const int32_t bone = list.bones[j];
              palette[j] = bone >= 0 && bone < frame->base->skinMatrixCount ? frame->skinMatrixRefs[bone] : nullptr;
            }
          }
          const void* records = bmesh->hasShapes && own.skinCopy != nullptr ? own.skinCopy : list.skinRecords;
          VQ7_SkinVertices(list.vertexKind, static_cast<const uint8_t*>(records), VQ7_SkinRecordSize(&list),
                           list.maxWeights, list.vertexCount, palette, count, dbl ? 1 : 0, nullptr,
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
          bool renormalise = false;
          for (int32_t j = 0; j < frame->base->skinMatrixCount && !renormalise; j++) {
            const ModelMatrix3x4* mm = frame->skinMatrixRefs[j];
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
    float o[3];
    const float origin[3] = {0, 0, 0};
    VQ7_TransformVec3By3x4(o, origin, &frame->localWorldMatrix);
    const Mat4D& view = g_GraphicsState.view.d;
    const Vec3D a = WorldToScreenPosD(Vec3D{o[0], o[1], o[2]});
    const Vec3D b = WorldToScreenPosD(Vec3D{o[0] + m->outlineWidth * view.m[0][0], o[1] + m->outlineWidth * view.m[1][0],
                                            o[2] + m->outlineWidth * view.m[2][0]});
    const float w = VQ7_OutlineWidth(m->outlineWidth, m->outlineMinWidth, std::fabs(a.x - b.x));
    MaterialParams outline = {};
    outline.diffuse = ColorF{m->outlineColor[0], m->outlineColor[1], m->outlineColor[2], 1.0f};
    C.stateChanged = 1;
    G_D3D_ApplyMaterial(&outline);
    G_D3D_ApplyCullMode(2);
    BlendHeader(&blend, MeshBlendMode(mesh), false);
    G_D3D_ApplySpecularEnable(0);
    D3D9Cache_ApplyLighting(0);
    SetStage(blend.stages[0], DefaultWhite(), 0, ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE,
             ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE);
    blend.stageCount = CloseStages(&blend, 1, MeshBlendMode(mesh));
    G_D3D_ApplyUserBlend(&blend, 0, 1, 0);
    const uint32_t color = 0xFF000000u | uint32_t(255.0f * outline.diffuse.r) << 16 |
                           uint32_t(255.0f * outline.diffuse.g) << 8 | uint32_t(255.0f * outline.diffuse.b);
    for (int32_t i = one ? triangleList : 0; i < bmesh->triangleListCount && (!one || i == triangleList); i++) {
      ModelBaseTriangleList& list = bmesh->triangleLists[i];
      if (list.vertexKind > 3 || list.outlineIndexCount == 0) continue;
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

struct D3D9BlockBuffers {
  uint32_t fvf;
  IDirect3DVertexBuffer9* vertexBuffer;
  IDirect3DIndexBuffer9* indexBuffer;
};

D3D9BlockBuffers* Buffers(ModelVertexBufferBlock* b) { return static_cast<D3D9BlockBuffers*>(b->devicePart); }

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

int VQ7_D3D9_UpdateShapeVertices(int) { return -1; }
int VQ7_D3D9_SetupInstanceVertexBuffers(int, int) { return -1; }
int VQ7_D3D9_ReleaseInstanceVertexBuffers(int) { return -1; }

#define ZK_MODEL_D3D9_ENTRY(result, step, params, args, d3d11, d3d9) d3d9,
ModelBackEndTwins g_ModelD3D9Twins = {ZK_MODEL_TWINS(ZK_MODEL_D3D9_ENTRY)};
#undef ZK_MODEL_D3D9_ENTRY
