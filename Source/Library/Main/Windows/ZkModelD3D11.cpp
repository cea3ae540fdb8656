// ZkModelD3D11: model drawing on the Direct3D 11 back end: the state of one model's draw, the
// meshes' triangle lists with their shaders (chosen from the model pack's tables), world rows
// or bone palette, the pack loop and processor skinning, the toon outline pass, and the
// meshes' materials, blend modes, textures and samplers. Reached through the model
// dispatchers while the back end is selected; the device buffers are in
// ZkModelD3D11Buffer.cpp.
// Depends on: ZkModelDevice, the Direct3D 11 back end's state cache and call wrappers, the
// graphics core's matrices, lights and Graph records.
#include "Windows/ZkModelD3D11.h"

#include <cmath>
#include <cstring>

#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D11Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMemory.h"

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;

bool DoublePrecision() { return g_GraphicsState.matrixDoublePrecision != 0; }

// The shader-resource view of a Graph's first tile, or none.
ID3D11ShaderResourceView* GraphView(int graph) {
  if (graph < 0) return nullptr;
  GraphRecord* g = LookupGraphRecord(graph, 0);
  if (g == nullptr || g->drawTileCount < 1 || g->drawTiles[0].tile == nullptr || g->drawTiles[0].tile->device == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<D3D11TileDevice*>(g->drawTiles[0].tile->device)->shaderResourceView;
}

int32_t TextureGraph(const ModelTexture& t) {
  if (t.userGraphSet) return t.userGraph;
  if (t.replacementLoaded) return t.replacementGraph;
  if (t.base == nullptr) return -1;
  return t.base->altSet ? t.base->altGraph : t.base->textureGraph;
}

ID3D11ShaderResourceView* DefaultView() {
  if (g_ModelState.defaultWhiteTexture < 0) VQ7_MakeDefaultTextures();
  return GraphView(g_ModelState.defaultWhiteTexture);
}

// The view of a ShadowMap's depth picture, or none.
ID3D11ShaderResourceView* ShadowMapView(int32_t handle) {
  const D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(LookupShadowMapRecord(handle, 0));
  return area != nullptr ? area->shaderResourceView : nullptr;
}

// The model texture of an index, or null.
const ModelTexture* TextureOf(const ModelRecord* model, int32_t index) {
  if (index < 0 || model->base == nullptr || index >= model->base->textureCount || model->textures == nullptr) {
    return nullptr;
  }
  return &model->textures[index];
}

// A model texture's sampler on a slot: its address modes and its filter.
void SetSampler(const ModelTexture* t, int32_t slot) {
  if (t == nullptr) return;
  G_D3D11_ChangeTextureAddress(t->addressU, t->addressV, 3, slot);
  static const int32_t kFilter[3] = {0, 21, 85};
  G_D3D11_ChangeSamplerFilter(kFilter[t->filter >= 0 && t->filter <= 2 ? t->filter : 1], slot);
}

// The float rows of a frame or bone matrix, combined with the view in double precision when
// asked (`combineView`).
Mat3x4F Rows(const ModelMatrix3x4* m, bool combineView) {
  if (!DoublePrecision()) return m->f;
  Mat3x4F out;
  if (combineView) {
    Mat3x4D view, both;
    VQ7_Mat4DToMat3x4D(&view, &g_GraphicsState.view.d);
    VQ7_Mat3x4DMultiply(&both, &m->d, &view);
    VQ7_Mat3x4DToF(&out, &both);
  } else {
    VQ7_Mat3x4DToF(&out, &m->d);
  }
  return out;
}

void WriteWorldRows(const Mat3x4F& rows) {
  if (uint8_t* vs = D3D11Cache_WriteConstants(D3D11_CB_VS_BASE)) std::memcpy(vs + 176, rows.m, 48);
}

void WritePalette(int32_t first, const Mat3x4F& rows) {
  if (first < 0 || first >= 54) return;
  if (uint8_t* p = D3D11Cache_WriteConstants(D3D11_CB_VS_LOCAL_WORLD)) std::memcpy(p + 48 * first, rows.m, 48);
}

Mat4F IdentityF() {
  Mat4F m = {};
  for (int32_t i = 0; i < 4; i++) m.m[i][i] = 1.0f;
  return m;
}

int32_t FrameIndex(const ModelFrame* frame) { return int32_t(frame - frame->owner->frames); }

// The position of a bone's matrix inside the model's skinning matrices.
int32_t SkinMatrixNumber(const ModelFrame* frame, const ModelBaseTriangleList& list, int32_t j) {
  const int32_t bone = list.bones[j];
  if (bone < 0 || bone >= frame->base->skinMatrixCount) return -1;
  return int32_t(frame->skinMatrixRefs[bone] - frame->owner->skinMatrices);
}

void Draw(uint32_t count, uint32_t first, int32_t baseVertex) {
  G_D3D11_FlushStateChanges();
  Call_ID3D11DeviceContext_DrawIndexed(count, first, baseVertex);
  g_GraphicsState.drawCallsThisFrame++;
}

// Skins a kind-3 list on the processor into its range of the block's vertex buffer.
int SoftwareSkin(ModelFrame* frame, ModelBaseTriangleList& list, ModelTriangleList& own) {
  if (list.work.uploaded) return 0;
  ModelVertexBufferBlock* block = list.deviceBlock;
  const int32_t stride = block->stride;
  if (list.work.softwareVertices == nullptr) {
    list.work.softwareVertices = MemCalloc(size_t(list.vertexCount) * size_t(stride), __FILE__, __LINE__);
    if (list.work.softwareVertices == nullptr) return -1;
    VQ7_D3D11_WriteListVertices(frame->owner->base, &list, static_cast<uint8_t*>(list.work.softwareVertices), stride,
                                0, 1, nullptr);
  }
  ModelMatrix3x4* table[54] = {};
  ModelMatrix3x4* const* palette = frame->skinMatrixRefs;
  int32_t count = frame->base->skinMatrixCount;
  if (count < 54) {
    for (int32_t i = 0; i < count; i++) table[i] = frame->skinMatrixRefs[i];
    palette = table;
  }
  auto* slot = static_cast<ModelD3D11InstanceSlot*>(own.bufferSlot);
  const float* positions = slot != nullptr ? slot->positions : nullptr;
  VQ7_SkinVertices(3, static_cast<const uint8_t*>(list.skinRecords), list.skinRecordStride, list.maxWeights,
                   list.vertexCount, palette, count, g_GraphicsState.matrixDoublePrecision, positions,
                   static_cast<uint8_t*>(list.work.softwareVertices), stride);
  list.work.uploaded = 1;
  ModelD3D11BlockBuffers* d = static_cast<ModelD3D11BlockBuffers*>(block->devicePart);
  D3D11_BOX box = {uint32_t(list.baseVertex * stride), 0, 0, uint32_t((list.baseVertex + list.vertexCount) * stride), 1, 1};
  Call_ID3D11DeviceContext_UpdateSubresource(d->vertexBuffer, 0, &box, list.work.softwareVertices, 0, 0);
  return 0;
}

// One list in one pass: shaders, buffers, matrices and the draw.
void DrawList(ModelMesh* mesh, int32_t i, bool outline, bool keepView) {
  ModelFrame* frame = mesh->owner;
  ModelRecord* model = frame->owner;
  ModelBaseRecord* base = model->base;
  ModelBaseTriangleList& list = mesh->base->triangleLists[i];
  ModelTriangleList& own = mesh->triangleLists[i];
  if (list.vertexKind > 3 || list.deviceBlock == nullptr) return;
  const int32_t count = outline ? list.outlineIndexCount : list.indexCount;
  if (outline && count == 0) return;
  const int32_t kind = list.vertexKind == 0 && base->packDraw ? 1 : list.vertexKind;
  if (!VQ7_D3D11_ShaderSetup(mesh, kind, outline ? 1 : 0)) return;
  ModelD3D11BlockBuffers* d = static_cast<ModelD3D11BlockBuffers*>(list.deviceBlock->devicePart);
  G_D3D11_ChangeIndexBuffer(d->indexBuffer, 57);
  auto* slot = static_cast<ModelD3D11InstanceSlot*>(own.bufferSlot);
  const bool ownBuffer = slot != nullptr && slot->vertexBuffer != nullptr && list.vertexKind != 3;
  G_D3D11_ChangeVertexBuffer(ownBuffer ? slot->vertexBuffer : d->vertexBuffer, uint32_t(list.deviceBlock->stride));
  const int32_t baseVertex = ownBuffer ? 0 : list.baseVertex;
  const uint32_t first = uint32_t(outline ? list.firstOutlineIndex : list.firstIndex);
  const bool combineView = DoublePrecision() && !keepView;
  if (list.vertexKind == 3) {
    Mat4F identity = IdentityF();
    G_D3D11_ChangeWorldMatrix(&identity);
    SoftwareSkin(frame, list, own);
    Draw(uint32_t(count), first, baseVertex);
    return;
  }
  if (base->packDraw) {
    // Several instances per draw: consecutive palette blocks, one per instance.
    int32_t remaining = model->packDrawCount;
    const Mat3x4F* source = model->packMatrices;
    // A list without copies has no room in the block: nothing of it is drawn.
    if (list.packCopies <= 0) return;
    const int32_t bones = list.vertexKind == 0 ? 1 : list.boneCount;
    // The palette holds 54 matrices: a block with more copies than fit draws them in
    // batches of as many as fit (its index range covers any smaller count).
    if (bones <= 0 || bones > 54 || base->packMatrixStride <= 0) return;
    const int32_t copies = list.packCopies < 54 / bones ? list.packCopies : 54 / bones;
    while (remaining > 0 && source != nullptr) {
      const int32_t n = remaining < copies ? remaining : copies;
      for (int32_t c = 0; c < n; c++) {
        // A frame or bone outside the instance's block takes the block's first matrix.
        const Mat3x4F* instance = source + size_t(c) * size_t(base->packMatrixStride);
        if (list.vertexKind == 0) {
          const int32_t at = base->packFrameMatrixBase + FrameIndex(frame);
          WritePalette(c, instance[VQ7_PackedMatrixPosition(at, base->packMatrixStride)]);
        } else {
          for (int32_t j = 0; j < bones; j++) {
            const int32_t k = SkinMatrixNumber(frame, list, j);
            WritePalette(c * bones + j, instance[VQ7_PackedMatrixPosition(k, base->packMatrixStride)]);
          }
        }
      }
      Draw(uint32_t(count * n), first, baseVertex);
      source += size_t(n) * size_t(base->packMatrixStride);
      remaining -= n;
    }
    return;
  }
  if (list.vertexKind == 0) {
    WriteWorldRows(Rows(&frame->localWorldMatrix, combineView));
  } else {
    for (int32_t j = 0; j < list.boneCount && j < 54; j++) {
      const int32_t bone = list.bones[j];
      if (bone < 0 || bone >= frame->base->skinMatrixCount) continue;
      WritePalette(j, Rows(frame->skinMatrixRefs[bone], combineView));
    }
  }
  Mat4F identity = IdentityF();
  if (combineView) G_D3D11_ChangeViewMatrix(&identity);
  Draw(uint32_t(count), first, baseVertex);
  if (combineView) G_D3D11_ChangeViewMatrix(&g_GraphicsState.view.f);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Draw set-up and mesh drawing

int VQ7_D3D11_BeginModelDraw(ModelRecord* model) {
  FlushDrawBatch();
  RefreshLightsOnDevice();
  g_ModelState.worldIsIdentity = 0;
  G_D3D11_ChangeDepthEnable(model->depthEnable);
  G_D3D11_ChangeDepthWrite(model->depthWrite);
  G_D3D11_ChangeDepthFunc(model->depthFunc);
  G_D3D11_ChangeDepthBias(model->depthBias);
  ApplyFogToDevice();
  for (int32_t s = 0; s < 3; s++) G_D3D11_ChangeMaxAnisotropy(model->maxAnisotropy, s);
  G_D3D11_ChangeFillMode(model->wireFrame ? 2 : 3);
  if (!g_GraphicsState.ready3D && GHw_IsDeviceValid()) Batch_Begin3D(0);
  g_GraphicsState.ready3D = 0;
  g_GraphicsState.worldSent = 0;
  C.drawMode = 3;
  C.alphaTestMode = -1;
  C.alphaTestRef = 0;
  C.stateChanged = 1;
  C.libraryPixelShaderBound = 0;
  G_D3D11_ChangeColorMulAlpha(model->colorMulAlpha);
  return 0;
}

int VQ7_D3D11_RenderMesh(ModelMesh* mesh, int triangleList) {
  if (!GHw_IsDeviceValid()) return 0;
  ModelFrame* frame = mesh->owner;
  ModelRecord* model = frame->owner;
  const GraphicsState& g = g_GraphicsState;
  const bool keepView =
      DoublePrecision() && (g.shadowMapSlots[0] != 0 || g.shadowMapSlots[1] != 0 || g.shadowMapSlots[2] != 0);
  G_D3D11_ChangePrimitiveTopology(4);
  if (!VQ7_D3D11_SetupMeshMaterial(mesh)) return 0;
  VQ7_D3D11_SetupMeshTextures(mesh);
  ModelBaseMesh* bmesh = mesh->base;
  for (int32_t i = 0; i < bmesh->triangleListCount; i++) bmesh->triangleLists[i].work.uploaded = 0;
  const bool one = triangleList >= 0;
  if (!model->noMainPass) {
    for (int32_t i = one ? triangleList : 0; i < bmesh->triangleListCount && (!one || i == triangleList); i++) {
      DrawList(mesh, i, false, keepView);
    }
  }
  // The toon outline.
  const ModelMaterial* m = mesh->material;
  const int32_t type = m->base != nullptr ? m->base->materialType : 0;
  const bool allowed = g_ModelState.useUserShader ? !model->outlineOffUserShader : !model->outlineOff;
  if (!allowed || (type != 1 && type != 2) || g.shadowMapDrawing) return 0;
  if (!(m->outlineWidth > 1e-6f || m->outlineMinWidth > 1e-6f)) return 0;
  Vec3D from, to;
  VQ7_OutlineSpanPoints(&frame->localWorldMatrix, DoublePrecision() ? 1 : 0, m->outlineWidth, &g.view.d, &from, &to);
  const Vec3D a = WorldToScreenPosD(from);
  const Vec3D b = WorldToScreenPosD(to);
  const float width = VQ7_OutlineWidth(m->outlineWidth, m->outlineMinWidth, std::fabs(a.x - b.x));
  VQ7_D3D11_SetupOutlineMaterial(mesh, width);
  VQ7_D3D11_SetupOutlineTexture();
  for (int32_t i = one ? triangleList : 0; i < bmesh->triangleListCount && (!one || i == triangleList); i++) {
    DrawList(mesh, i, true, keepView);
  }
  return 0;
}

int VQ7_D3D11_RestoreWorldMatrix() {
  G_D3D11_ChangeWorldMatrix(&g_GraphicsState.world.f);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shaders

int VQ7_D3D11_ShaderSetup(ModelMesh* mesh, int vertexKind, int outline) {
  if (!G_D3D11_UnpackModelShaderCode()) return 0;
  const ModelMaterial* m = mesh->material;
  const int32_t alpha = m->alphaTestEnable ? G_D3D11_AlphaTestShaderIndex(1, m->alphaFunc) : 0;
  G_D3D11_ChangeAlphaTestRef(m->alphaTestEnable ? m->alphaRef : -1);
  if (m->alphaTestEnable) G_D3D11_ChangeAlphaTestMode(m->alphaFunc);
  const GraphicsState& g = g_GraphicsState;
  ModelShaderKeys keys{};
  VQ7_ModelMaterialShaderKeys(m, &keys);
  keys.alpha = alpha;
  keys.kind = vertexKind == 3 ? 0 : vertexKind;
  keys.shadow = g.shadowMapSlotCount != 0 ? 1 : 0;
  keys.fog = C.fogEnable ? C.fogMode : 0;
  int32_t kinds[3];
  int32_t on = 0;
  for (int32_t s = 0; s < 6; s++) {
    if (C.lightEnable[s]) on++;
    if (s < 3) kinds[s] = C.lightEnable[s] ? C.lights[s].type : 0;
  }
  keys.lightCombination = VQ7_ModelLightCombination(kinds[0], kinds[1], kinds[2]);
  keys.lightSet = VQ7_ModelLightSet(kinds[0], kinds[1], kinds[2]);
  keys.lightCount = on - 1;
  ModelShaderChoice choice;
  VQ7_D3D11_ChooseModelShaders(keys, outline, g.shadowMapDrawing, C.lightingEnable, &choice);
  if (choice.vertex < 0 || choice.pixel < 0) return 0;
  const D3D11ShaderCodeSlot* code = g_D3D11BackEnd.packs[D3D11_PACK_MODEL].slots;
  bool perPixel = false;
  if (choice.perPixelVertex >= 0 && choice.perPixelPixel >= 0 && code[choice.perPixelVertex].size > 0 &&
      code[choice.perPixelPixel].size > 0) {
    perPixel = on > 3 || g_D3D11BackEnd.featureLevel >= D3D_FEATURE_LEVEL_10_0;
  }
  const int32_t vs = perPixel ? choice.perPixelVertex : choice.vertex;
  const int32_t ps = perPixel ? choice.perPixelPixel : choice.pixel;
  // Under the user-shader flag the program's shaders stand in for the model's, stage by
  // stage: a stage the program left without a shader gets the model's own (not whatever the
  // last draw left bound), and when any of the program's shaders fails to bind, the list
  // draws with the model's own shaders throughout.
  bool userVertex = false, userGeometry = false, userPixel = false;
  if (g_ModelState.useUserShader) {
    bool ok = true;
    if (g.vertexShader > 0) ok = G_D3D11_ChangeVertexShaderByHandle(g.vertexShader) == 0 && ok;
    if (g.geometryShaderSlot > 0) ok = G_D3D11_ChangeGeometryShaderByHandle(g.geometryShaderSlot) == 0 && ok;
    if (g.pixelShader > 0) ok = G_D3D11_ChangePixelShaderByHandle(g.pixelShader) == 0 && ok;
    if (ok) {
      userVertex = g.vertexShader > 0;
      userGeometry = g.geometryShaderSlot > 0;
      userPixel = g.pixelShader > 0;
    }
  }
  if (!userVertex) {
    ID3D11VertexShader*& vShader = g_D3D11BackEnd.modelVS[vs];
    if (vShader == nullptr && G_D3D11_MakeVertexShaders(&code[vs], &vShader, 1) != 0) vShader = nullptr;
    if (vShader == nullptr) {
      AppendLogTextW(perPixel ? ZK_W("VQ7_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n")
                              : ZK_W("VQ7_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n"));
      return 0;
    }
    G_D3D11_ChangeVertexShader(vShader, 0);
  }
  if (!userGeometry && C.geometryShader != nullptr) G_D3D11_ClearGeometryShader();
  if (!userPixel) {
    ID3D11PixelShader*& pShader = g_D3D11BackEnd.modelPS[ps];
    if (pShader == nullptr && G_D3D11_MakePixelShaders(&code[ps], &pShader, 1) != 0) pShader = nullptr;
    if (pShader == nullptr) {
      AppendLogTextW(perPixel ? ZK_W("VQ7_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n")
                              : ZK_W("VQ7_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n"));
      return 0;
    }
    G_D3D11_ChangePixelShader(pShader, 0);
  }
  const int32_t tangent = keys.tangent;
  if (C.shaders.modelLayout[tangent][keys.kind] == nullptr) Graphics_D3D11_InputLayout_Model_Create(tangent, keys.kind);
  if (C.shaders.modelLayout[tangent][keys.kind] == nullptr) return 0;
  G_D3D11_ChangeInputLayout(C.shaders.modelLayout[tangent][keys.kind]);
  return 1;
}

// ---------------------------------------------------------------------------------------
// Materials and textures

namespace {

void SetFactorAndBlend(ModelMesh* mesh) {
  const ModelMaterial* m = mesh->material;
  const float factor[4] = {1.0f, 1.0f, 1.0f, VQ7_MeshFactorAlpha(mesh) / 255.0f};
  G_D3D11_ChangeFactorColor(factor);
  int32_t mode = mesh->blendModeOverride != -1 ? mesh->blendModeOverride : m->blendMode;
  if (g_GraphicsState.shadowMapDrawing) mode = 0;
  const int32_t sent = VQ7_D3D11_SentBlendMode(mode, mesh->owner->owner->colorMulAlpha);
  if (sent >= 0) G_D3D11_ChangeBlendMode(sent, C.keepTargetAlpha);
}

}  // namespace

bool VQ7_D3D11_SetupMeshMaterial(ModelMesh* mesh) {
  const ModelMaterial* m = mesh->material;
  MaterialParams p;
  static_assert(sizeof(MaterialParams) == 17 * sizeof(float), "the material record is 17 floats");
  if (!VQ7_MeshMaterialColors(mesh, reinterpret_cast<float*>(&p))) return false;
  // The core's next lit draw sends its own material again.
  std::memcpy(g_GraphicsState.materialSource, m->typeParams, sizeof(g_GraphicsState.materialSource));
  g_GraphicsState.materialChanged = 1;
  C.stateChanged = 1;
  G_D3D11_ChangeMaterial(&p);
  G_D3D11_ChangeCullMode(g_GraphicsState.shadowMapDrawing ? 0 : mesh->base->cullMode);
  SetFactorAndBlend(mesh);
  const bool specular = mesh->base->useVertexSpecular || m->specular[0] > 1e-5f || m->specular[1] > 1e-5f ||
                        m->specular[2] > 1e-5f;
  G_D3D11_ChangeSpecularUse(specular ? 1 : 0);
  G_D3D11_ChangeVertexDiffuseUse(mesh->base->useVertexDiffuse);
  G_D3D11_ChangeVertexSpecularUse(mesh->base->useVertexSpecular);
  return true;
}

void VQ7_D3D11_SetupMeshTextures(ModelMesh* mesh) {
  const ModelMaterial* m = mesh->material;
  const ModelRecord* model = mesh->owner->owner;
  ID3D11ShaderResourceView* views[16] = {};
  // Texture matrix.
  const ModelTexture* diffuse = m->diffuseLayerCount > 0 ? TextureOf(model, m->diffuseLayerTexture) : nullptr;
  const bool scaled = diffuse != nullptr &&
                      (std::fabs(diffuse->scaleU - 1.0f) > 1e-4f || std::fabs(diffuse->scaleV - 1.0f) > 1e-4f);
  if (mesh->owner->texMatrixUsed || scaled) {
    Mat4F t = mesh->owner->texMatrixUsed ? mesh->owner->texMatrix : IdentityF();
    if (scaled) t.m[0][0] *= diffuse->scaleU, t.m[1][1] *= diffuse->scaleV;
    g_GraphicsState.textureTransformSent = 0;
    G_D3D11_ChangeTextureMatrix(1, &t);
  } else {
    if (g_GraphicsState.textureTransformOn) g_GraphicsState.textureTransformSent = 0;
    G_D3D11_ChangeTextureMatrix(0, nullptr);
  }
  ID3D11ShaderResourceView* white = DefaultView();
  views[0] = diffuse != nullptr ? GraphView(TextureGraph(*diffuse)) : white;
  SetSampler(diffuse, 0);
  const ModelBaseMaterial* bm = m->base;
  if (bm != nullptr && bm->normalMapCount > 0) {
    const ModelTexture* t = TextureOf(model, bm->normalMapTexture);
    views[1] = t != nullptr ? GraphView(TextureGraph(*t)) : nullptr;
    SetSampler(t, 1);
  }
  const ModelTexture* specular = m->specularMapCount > 0 ? TextureOf(model, m->specularMapTexture) : nullptr;
  views[2] = specular != nullptr ? GraphView(TextureGraph(*specular)) : white;
  SetSampler(specular, 2);
  const int32_t type = bm != nullptr ? bm->materialType : 0;
  if (type == 1 || type == 2) {
    const ModelTexture* td = TextureOf(model, m->toonDiffuseGradTexture);
    if (td != nullptr) {
      views[3] = GraphView(TextureGraph(*td));
      SetSampler(td, 3);
    } else {
      views[3] = type == 1 ? GraphView(VQ7_GetToonGradationTexture(m->toonDiffuseGradTexture)) : white;
    }
    const ModelTexture* ts = TextureOf(model, m->toonSpecularGradTexture);
    if (ts != nullptr) {
      views[4] = GraphView(TextureGraph(*ts));
      SetSampler(ts, 4);
    } else {
      views[4] = GraphView(VQ7_GetToonGradationTexture(m->toonSpecularGradTexture));
    }
    if (const ModelTexture* sp = TextureOf(model, m->sphereMapTexture)) {
      int32_t graph = -1;
      if (sp->userGraphSet) {
        graph = sp->userGraph;
      } else if (sp->replacementLoaded && !sp->replacementNotSphereMap) {
        graph = sp->replacementGraph;
      } else if (sp->base != nullptr && sp->base->altSet) {
        graph = sp->base->altGraph;
      } else if (sp->base != nullptr && !sp->base->noImage) {
        graph = sp->base->textureGraph;
      }
      if (graph >= 0) {
        views[5] = GraphView(graph);
      } else if (m->sphereMapMode == 2) {
        views[5] = white;
      } else {
        if (g_ModelState.defaultBlackTexture < 0) VQ7_MakeDefaultTextures();
        views[5] = GraphView(g_ModelState.defaultBlackTexture);
      }
      SetSampler(sp, 5);
    }
    views[6] = g_D3D11BackEnd.maxBrightnessView;
    G_D3D11_ChangeTextureAddress(3, 3, 3, 6);
    G_D3D11_ChangeSamplerFilter(21, 6);
  }
  if (m->diffuseLayerCount >= 2) {
    const ModelTexture* t = TextureOf(model, m->secondLayerTexture);
    views[7] = t != nullptr ? GraphView(TextureGraph(*t)) : nullptr;
    SetSampler(t, 7);
  }
  // Slots 8-10: the depth pictures of the core's shadow-map slots, read with clamped,
  // linear samplers. The map being drawn into is never bound as an input of its own pass.
  const GraphicsState& g = g_GraphicsState;
  for (int32_t slot = 0; slot < 3; slot++) {
    const int32_t handle = g.shadowMapSlots[slot];
    if (handle == 0 || (g.shadowMapDrawing && handle == g.shadowMapPassHandle)) continue;
    views[8 + slot] = ShadowMapView(handle);
    if (views[8 + slot] == nullptr) continue;
    G_D3D11_ChangeTextureAddress(ZK_D3D11_TEXTURE_ADDRESS_CLAMP, ZK_D3D11_TEXTURE_ADDRESS_CLAMP,
                                 ZK_D3D11_TEXTURE_ADDRESS_CLAMP, 8 + slot);
    G_D3D11_ChangeSamplerFilter(ZK_D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, 8 + slot);
  }
  int32_t count = 11;
  if (g_ModelState.useUserShader) {
    int32_t highest = 0;
    // The program's textures are sampled with the stage's address modes (outside 1-5: clamp)
    // and the filter of the draw mode, as in its own draws.
    auto mode = [](int32_t m) { return m >= 1 && m <= 5 ? m : int32_t(ZK_D3D11_TEXTURE_ADDRESS_CLAMP); };
    const int32_t filter = G_D3D11_DrawModeFilter(g.drawMode);
    for (int32_t s = 0; s < 16; s++) {
      // A Graph's view, else a ShadowMap's depth picture.
      ID3D11ShaderResourceView* view = GraphView(g.shaderTextures[s]);
      if (view == nullptr && g.shaderTextures[s] != 0) view = ShadowMapView(g.shaderTextures[s]);
      if (view == nullptr) continue;
      views[s] = view;
      G_D3D11_ChangeTextureAddress(mode(g.texAddressU[s]), mode(g.texAddressV[s]), mode(g.texAddressW[s]), s);
      G_D3D11_ChangeSamplerFilter(filter >= 0 ? filter : ZK_D3D11_FILTER_MIN_MAG_MIP_POINT, s);
      if (s > highest) highest = s;
    }
    if (highest > 0 && highest + 1 > count) count = highest + 1;
  }
  G_D3D11_ChangePSShaderResources(0, count, views);
}

void VQ7_D3D11_SetupOutlineMaterial(ModelMesh* mesh, float width) {
  const ModelMaterial* m = mesh->material;
  MaterialParams p = {};
  p.diffuse = ColorF{m->outlineColor[0], m->outlineColor[1], m->outlineColor[2], 1.0f};
  g_GraphicsState.materialChanged = 1;
  C.stateChanged = 1;
  G_D3D11_ChangeMaterial(&p);
  G_D3D11_ChangeToonOutlineWidth(width);
  G_D3D11_ChangeCullMode(2);
  SetFactorAndBlend(mesh);
  G_D3D11_ChangeSpecularUse(0);
}

void VQ7_D3D11_SetupOutlineTexture() {
  ID3D11ShaderResourceView* white = DefaultView();
  G_D3D11_ChangePSShaderResources(0, 1, &white);
}

#define ZK_MODEL_D3D11_ENTRY(result, step, params, args, d3d11, d3d9) d3d11,
ModelBackEndTwins g_ModelD3D11Twins = {ZK_MODEL_TWINS(ZK_MODEL_D3D11_ENTRY)};
#undef ZK_MODEL_D3D11_ENTRY
