// ZkModelDraw: the held-back draw of one model and what it rests on (see ZkModel.h): the
// flush of a held-back model, the draw of one instance (movies in its textures, culling of
// its frames, the opaque and semi-transparent groups or the material sort, the hand-over of
// each mesh to the back end), the propagation of visibility, colour scale and opacity down
// the frame tree driven by change bits, the semi-transparency test, the 3 x 4 matrix helpers
// and the built-in textures of model drawing.
// Depends on: the model layer's records and dispatchers, the graphics core (frustum test,
// Graph lookup and loading, the double-precision and shadow-map settings), the movie layer's
// frame update, ZkBaseImage and ZkMemory.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkModelDraw.cpp"

#include <cstring>

#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkMovie.h"

// ---------------------------------------------------------------------------------------
// Built-in texture images: run-length coded true-colour TGA files (type 10), one run packet
// per row, with the TGA 2.0 footer.
// ---------------------------------------------------------------------------------------

// 8 x 8, 32 bits, every pixel opaque white.
const uint8_t kModelWhiteTga[84] = {
    0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00,
    0x20, 0x28, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF,
    0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x54, 0x52, 0x55, 0x45, 0x56, 0x49, 0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x58, 0x46, 0x49,
    0x4C, 0x45, 0x2E, 0x00,
};

// 8 x 8, 24 bits, every pixel black.
const uint8_t kModelBlackTga[76] = {
    0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00,
    0x18, 0x20, 0x87, 0x00, 0x00, 0x00, 0x87, 0x00, 0x00, 0x00, 0x87, 0x00, 0x00, 0x00, 0x87, 0x00,
    0x00, 0x00, 0x87, 0x00, 0x00, 0x00, 0x87, 0x00, 0x00, 0x00, 0x87, 0x00, 0x00, 0x00, 0x87, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54, 0x52, 0x55, 0x45, 0x56, 0x49,
    0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x58, 0x46, 0x49, 0x4C, 0x45, 0x2E, 0x00,
};

// 256 x 8, 24 bits: four bands of 64 columns, black, grey 0x55, grey 0xAA and white.
const uint8_t kModelToonRampTga[172] = {
    0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
    0x18, 0x20, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54, 0x52, 0x55, 0x45, 0x56, 0x49,
    0x53, 0x49, 0x4F, 0x4E, 0x2D, 0x58, 0x46, 0x49, 0x4C, 0x45, 0x2E, 0x00,
};

namespace {

// Decides which member of a ModelMatrix3x4 is valid to read: d while the graphics state works in
// double precision, f otherwise. The helpers that take a ModelMatrix3x4 ask here on each call.
bool DoubleMatrices() { return g_GraphicsState.matrixDoublePrecision != 0; }

// The propagation rule, for frames and meshes alike.
void RefreshValues(ModelDrawInfo& effective, const ModelDrawInfo& own, const ModelDrawInfo& parent) {
  // The scales combine element by element, so 0.5 under a parent's 0.5 gives 0.25. With one scale
  // set, that one is copied as it is, since the values of an unset scale must not enter the
  // product.
  if (parent.colorScaleSet && own.colorScaleSet) {
    for (int i = 0; i < 16; i++) effective.colorScale[i] = own.colorScale[i] * parent.colorScale[i];
  } else if (parent.colorScaleSet) {
    std::memcpy(effective.colorScale, parent.colorScale, sizeof(effective.colorScale));
  } else if (own.colorScaleSet) {
    std::memcpy(effective.colorScale, own.colorScale, sizeof(effective.colorScale));
  }
  // Neither: the effective scale keeps its previous values, reported as not set.
  effective.colorScaleSet = (own.colorScaleSet || parent.colorScaleSet) ? 1 : 0;
  // Opacity has no set flag and is multiplied in each case, so 1.0 is the neutral value. An own
  // opacity of 0.5 under a parent at 0.5 gives 0.25, and a hidden parent hides all that inherits
  // from it.
  effective.opacity = own.opacity * parent.opacity;
  effective.visible = (own.visible && parent.visible) ? 1 : 0;
}

// Reads the effective values of the owning frame, so that frame has to be up to date before its
// meshes are refreshed.
void RefreshMesh(ModelMesh* mesh) {
  RefreshValues(mesh->effective, mesh->own, mesh->owner->effective);
  // Opacity and colour scale feed the semi-transparency test, so the cached answer is dropped here
  // and worked out again at the next query.
  mesh->semiTransChecked = 0;
}

void RefreshFrameAndMeshes(ModelFrame* frame) {
  // A frame without a parent inherits from the model's own values, which makes the model the root
  // of the propagation.
  const ModelDrawInfo& parent = frame->parent != nullptr ? frame->parent->effective : frame->owner->own;
  // The frame comes before its meshes, because RefreshMesh multiplies with the effective values
  // written here.
  RefreshValues(frame->effective, frame->own, parent);
  for (int32_t i = 0; i < frame->base->meshCount; i++) RefreshMesh(&frame->meshes[i]);
}

bool TextureIsTranslucent(const ModelTexture& t) {
  // The sources are asked in order of precedence: a Graph set by the user hides a replacement, and
  // a replacement hides the base's texture. Each source carries its own translucency flag, so the
  // flag must come from the source that wins.
  if (t.userGraphSet) return t.userGraphSemiTrans != 0;
  if (t.replacementLoaded) return t.replacementSemiTrans != 0;
  return t.base->altSet ? t.base->altSemiTrans != 0 : t.base->semiTrans != 0;
}

// Decides whether a mesh is opaque: every test passes, in order.
bool MeshIsOpaque(const ModelRecord* model, const ModelMesh* mesh) {
  const ModelMaterial* material = mesh->material;
  // An override of -1 means that the mesh has none and the material's value counts. The same holds
  // for the blend parameter below.
  const int32_t blendMode = mesh->blendModeOverride != -1 ? mesh->blendModeOverride : material->blendMode;
  if (blendMode != 1) return false;
  const int32_t blendParam = mesh->blendParamOverride != -1 ? mesh->blendParamOverride : material->blendParam;
  if (blendParam != 255) return false;
  // With vertex diffuse colours the vertex alpha decides, and neither the material's diffuse alpha
  // nor the alpha of the colour scale is looked at.
  if (mesh->base->useVertexDiffuse) {
    if (mesh->base->hasVertexAlpha) return false;
  } else {
    // The comparison with 1.0 is exact and written as a negated equality, so 0.999 counts as
    // semi-transparent, and so does a NaN.
    if (!(material->diffuse[3] == 1.0f)) return false;
    if (mesh->effective.colorScaleSet && !(mesh->effective.colorScale[3] == 1.0f)) return false;
  }
  if (!(mesh->effective.opacity == 1.0f)) return false;
  if (material->diffuseLayerCount != 0 && TextureIsTranslucent(model->textures[material->diffuseLayerTexture])) {
    return false;
  }
  return true;
}

// The load request of the built-in textures: 32-bit colour with alpha, no mipmaps.
void InitBuiltInRequest(LoadGraphRequest* request, int32_t transColorOff) {
  InitLoadGraphRequest(request);
  request->params.transColorOff = transColorOff;
  request->params.topLeftTransColor = 0;
  InitGraphSetupParamsPlain(&request->params.setup, 32, 1, 0);
  request->params.setup.transColor = 0xFF00FF;
}

// Keeps a built-in texture's handle in its field: deleting the Graph (it goes with the
// device) sets the field back to -1, so the next use makes it again.
int KeepBuiltIn(int32_t* field, int handle) {
  *field = handle;
  // The negative result stays in the field, which the toon getter reads as not made yet, so a
  // failed load is tried again at the next request.
  if (handle < 0) return -1;
  // The address of the field is handed over, so it must outlive the Graph. The callers here pass
  // fields of the global g_ModelState.
  SetHandleLostFlagPointer(handle, field);
  MarkGraphDeleteOnReset(handle, 1);
  return handle;
}

int LoadBuiltInTga(int32_t* field, const uint8_t* image, int size, int32_t transColorOff) {
  LoadGraphRequest request;
  InitBuiltInRequest(&request, transColorOff);
  return KeepBuiltIn(field, LoadDivGraphWithParams(&request, 0, -1, image, size, nullptr, 0, 0, 0, 0));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Held-back draw
// ---------------------------------------------------------------------------------------

int VQ7_FlushDrawPack() {
  // With nothing held back this is a successful no-op that returns 0, so it can be called before
  // any state change.
  ModelRecord* model = g_ModelState.heldBackModel;
  if (model == nullptr) return 0;
  // Emptied first: the state changes the draw makes run the flush idiom themselves.
  g_ModelState.heldBackModel = nullptr;
  return VQ7_DrawPackedModel(model);
}

// Works in three steps: bring textures and shapes up to date, sort the visible meshes into lists,
// then hand the lists to the back end. Nothing is drawn while sorting, because the opaque meshes
// of all frames have to come before the first semi-transparent one.
int VQ7_DrawPackedModel(ModelRecord* model) {
  ModelState& s = g_ModelState;
  if (!s.initialized) return -1;
  ModelBaseRecord* base = model->base;

  // A user's Graph may be the picture of a movie, whose frame has to be current before the meshes
  // sample it. A handle that no longer resolves to a Graph is passed over.
  for (int32_t i = 0; i < base->textureCount; i++) {
    const ModelTexture& t = model->textures[i];
    if (!t.userGraphSet) continue;
    GraphRecord* graph = LookupGraphRecord(t.userGraph, 0);
    if (graph != nullptr && graph->body != nullptr && graph->body->movie != -1) UpdateMovieFrame(graph->body->movie, 0);
  }

  const int32_t meshCount = base->meshCount;
  // The capacity counts meshes, not pointers. The buffer holds three lists of meshCount entries
  // each, so that each list could take all the meshes: 10 meshes need 30 pointers, with the lists
  // starting at 0, 10 and 20. Old contents are not kept on growth, since each draw fills the lists
  // anew.
  if (s.drawListCapacity < meshCount) {
    MemFree(s.drawListBuffer);
    // Set to 0 before the allocation, so that after a failure the next draw of a model with meshes
    // allocates again instead of using a null buffer.
    s.drawListCapacity = 0;
    s.drawListBuffer = static_cast<ModelMesh**>(ZK_ALLOC(sizeof(ModelMesh*) * 3 * size_t(meshCount)));
    if (s.drawListBuffer == nullptr) return -1;
    s.drawListCapacity = meshCount;
  }
  ModelMesh** opaque = s.drawListBuffer;
  ModelMesh** firstGroup = opaque + meshCount;
  ModelMesh** secondGroup = opaque + 2 * meshCount;
  int32_t opaqueCount = 0, firstCount = 0, secondCount = 0;

  if (base->shapeMeshCount > 0) ModelDispatch_UpdateShapeVertices(model->header.handle);
  ModelDispatch_BeginDraw(model);

  // Two conditions switch culling off for the whole model, while noCulling on a base frame does so
  // for that frame alone.
  const bool culling = !base->packDraw && !g_GraphicsState.shadowMapDrawing;
  for (int32_t f = 0; f < base->frameCount; f++) {
    ModelFrame& frame = model->frames[f];
    const ModelBaseFrame& baseFrame = *frame.base;
    if (baseFrame.meshCount == 0) continue;
    // Refreshing is lazy: changed values are propagated only when a draw or a query needs them. It
    // has to happen before the visibility test, which reads the effective value.
    if (VQ7_IsChangeBitSet(frame.drawInfoBits)) VQ7_RefreshDrawInfo(&frame, nullptr);
    if (!frame.effective.visible) continue;
    if (culling && !baseFrame.noCulling) {
      const float* lo = baseFrame.boundsMin;
      const float* hi = baseFrame.boundsMax;
      const float corners[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                                   {lo[0], hi[1], lo[2]}, {lo[0], hi[1], hi[2]}, {lo[0], lo[1], hi[2]},
                                   {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}};
      Vec3F points[8];
      // The local bounding box is taken to world space corner by corner, because a rotated box is
      // no longer aligned to the axes. Only the answer 1 drops the frame.
      for (int i = 0; i < 8; i++) VQ7_TransformVec3By3x4(&points[i].x, corners[i], &frame.localWorldMatrix);
      if (IsBoxOutsideViewFrustum(points) == 1) continue;
    }
    for (int32_t m = 0; m < baseFrame.meshCount; m++) {
      ModelMesh* mesh = &frame.meshes[m];
      // The frame may be up to date while one of its meshes was changed by itself, so the mesh's
      // own bits are checked too.
      if (VQ7_IsChangeBitSet(mesh->changeBits)) VQ7_RefreshDrawInfo(nullptr, mesh);
      if (!mesh->effective.visible) continue;
      // In material order all visible meshes go into the opaque list without a semi-transparency
      // test, and both other lists stay empty. The draw mode below therefore treats them all as
      // opaque.
      if (base->sortByMaterial) {
        // Stable insertion, ascending by the material's index in the base.
        const ptrdiff_t key = mesh->material->base - base->materials;
        // The new mesh goes before the first entry with a larger key, thus behind its equals. With
        // keys 0, 2, 2, 5 in the list, a new 2 goes to index 3 and the 5 moves to index 4.
        int32_t at = opaqueCount;
        for (int32_t i = 0; i < opaqueCount; i++) {
          if (opaque[i]->material->base - base->materials > key) {
            at = i;
            break;
          }
        }
        for (int32_t i = opaqueCount; i > at; i--) opaque[i] = opaque[i - 1];
        opaque[at] = mesh;
        opaqueCount++;
        continue;
      }
      // The query takes an index into the whole model, so the pointer difference relies on
      // frame.meshes pointing into model->meshes. Its result is read from the mesh afterwards.
      if (!mesh->semiTransChecked) VQ7_GetMeshSemiTransState(model->header.handle, int(mesh - model->meshes));
      if (!mesh->semiTransparent) {
        opaque[opaqueCount++] = mesh;
      } else if (!mesh->base->secondSemiTransGroup) {
        firstGroup[firstCount++] = mesh;
      } else {
        secondGroup[secondCount++] = mesh;
      }
    }
  }

  const int32_t mode = s.semiTransDrawMode;
  // Mode 0 draws everything, 1 only the semi-transparent groups and 2 only the opaque list.
  if (mode == 0 || mode == 2) {
    for (int32_t i = 0; i < opaqueCount; i++) ModelDispatch_DrawMesh(opaque[i], -1);
  }
  // Semi-transparent meshes follow the opaque ones, since they blend with what is already drawn.
  // The second group comes after the whole first group, whichever frame its meshes belong to.
  if (mode == 0 || mode == 1) {
    for (int32_t i = 0; i < firstCount; i++) ModelDispatch_DrawMesh(firstGroup[i], -1);
    for (int32_t i = 0; i < secondCount; i++) ModelDispatch_DrawMesh(secondGroup[i], -1);
  }
  ModelDispatch_ResetWorldMatrix();
  model->packDrawCount = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Draw information
// ---------------------------------------------------------------------------------------

void VQ7_RefreshDrawInfo(ModelFrame* frame, ModelMesh* mesh) {
  // Callers pass either a frame or a mesh and null for the other. A mesh is reached through its
  // owner, because its values depend on the frame's.
  ModelFrame* start = frame != nullptr ? frame : mesh->owner;
  ModelRecord* model = start->owner;
  // With the frame up to date, only the single mesh can be stale, and no tree walk is needed.
  if (!VQ7_IsChangeBitSet(start->drawInfoBits)) {
    if (frame == nullptr) {
      RefreshMesh(mesh);
      VQ7_ClearChangeBits(&mesh->changeBits);
    }
    return;
  }
  bool withSiblings;
  // Bit 0 of the first word stands for the model itself. Its own values reach each frame, so all
  // bits are cleared at once and the walk starts at the first root and follows the root's
  // siblings.
  if (model->changeBits[0] & 1u) {
    std::memset(model->changeBits, 0, size_t(model->changeBitsSize));
    start = &model->frames[0];
    withSiblings = true;
  } else {
    while (start->parent != nullptr && VQ7_IsChangeBitSet(start->parent->drawInfoBits)) start = start->parent;
    // Start is now the topmost frame of an unbroken chain of changed parents, since a child can't
    // be computed from a stale parent. The walk clears no bits itself, so this frame's mask has to
    // cover whatever is refreshed beneath it.
    VQ7_ClearChangeBits(&start->drawInfoBits);
    // The siblings of start hang from a parent that did not change, so they are left alone and
    // keep their own bits.
    withSiblings = false;
  }

  struct Pending {
    ModelFrame* frame;
    bool siblings;
  };
  Pending stack[MODEL_REFRESH_STACK];
  int depth = 0;
  stack[depth++] = {start, withSiblings};
  while (depth > 0) {
    // The last entry pushed is taken first, so a frame's children are walked before its next
    // sibling, and a child is pushed only after its parent was refreshed. Each level keeps at most
    // one waiting sibling, so the stack grows with the depth of the tree and not with its breadth.
    const Pending p = stack[--depth];
    RefreshFrameAndMeshes(p.frame);
    // Loaders refuse trees deep enough to fill the stack; a full stack stops the walk there
    // instead of writing past it.
    if (p.siblings && p.frame->nextSibling != nullptr && depth < MODEL_REFRESH_STACK) {
      stack[depth++] = {p.frame->nextSibling, true};
    }
    if (p.frame->firstChild != nullptr && depth < MODEL_REFRESH_STACK) stack[depth++] = {p.frame->firstChild, true};
  }
}

// Returns 1 for semi-transparent, 0 for opaque and -1 for an unknown handle, a bad index or an
// uninitialised model layer.
int VQ7_GetMeshSemiTransState(int modelHandle, int meshIndex) {
  if (!g_ModelState.initialized) return -1;
  ModelRecord* model = LookupModelRecord(modelHandle);
  if (model == nullptr || model->base == nullptr || meshIndex < 0 || meshIndex >= model->base->meshCount) return -1;
  ModelMesh* mesh = &model->meshes[meshIndex];
  // This must come before the cached answer is read, because the refresh is what invalidates it.
  if (VQ7_IsChangeBitSet(mesh->changeBits)) VQ7_RefreshDrawInfo(nullptr, mesh);
  if (mesh->semiTransChecked) return mesh->semiTransparent;
  mesh->semiTransparent = MeshIsOpaque(model, mesh) ? 0 : 1;
  mesh->semiTransChecked = 1;
  return mesh->semiTransparent;
}

void VQ7_SetChangeBits(const ModelChangeBitRef* ref) {
  const ModelChangeBitDesc* desc = ref->desc;
  // A set own bit means that the rest of the mask was set with it, so nothing is left to do. This
  // holds because VQ7_RefreshDrawInfo climbs to the topmost changed frame before clearing: no
  // child's bits are cleared while its parent's stay set.
  if (*ref->word & desc->ownMask) return;
  // Without mask words the element has just its one bit, in the word that ref points at.
  if (desc->maskWords == nullptr) {
    *ref->word |= desc->ownMask;
    return;
  }
  for (uint32_t i = 0; i < desc->wordCount; i++) ref->word[i] |= desc->maskWords[i];
}

void VQ7_ClearChangeBits(const ModelChangeBitRef* ref) {
  const ModelChangeBitDesc* desc = ref->desc;
  if (desc->maskWords == nullptr) {
    *ref->word &= ~desc->ownMask;
    return;
  }
  // Only the bits of the mask are cleared, as the same words can hold bits of neighbouring
  // elements.
  for (uint32_t i = 0; i < desc->wordCount; i++) ref->word[i] &= ~desc->maskWords[i];
}

// ---------------------------------------------------------------------------------------
// Matrix helpers
// ---------------------------------------------------------------------------------------

void VQ7_Mat3x4DToF(Mat3x4F* out, const Mat3x4D* in) {
  for (int i = 0; i < 12; i++) out->m[i] = float(in->m[i]);
}

namespace {
template <typename T>
void Mat3x4ToMat4F(Mat4F* out, const T* m) {
  // Transposes: the 3 x 4 form keeps translation in its fourth column (elements 3, 7 and 11), the
  // 4 x 4 form in its fourth row. Element 3 thus lands in out->m[3][0]. The missing row 0 0 0 1
  // becomes the last column.
  for (int j = 0; j < 4; j++) {
    out->m[j][0] = float(m[j]);
    out->m[j][1] = float(m[4 + j]);
    out->m[j][2] = float(m[8 + j]);
    out->m[j][3] = j == 3 ? 1.0f : 0.0f;
  }
}

template <typename T>
void Transform(float* out, const float* in, const T* m) {
  // The input is copied before the output is written, so in and out may be the same array. The
  // sums run in the matrix's precision and are rounded to float only at the end. An identity with
  // element 3 set to 5 takes (1, 2, 3) to (6, 2, 3).
  const T x = T(in[0]), y = T(in[1]), z = T(in[2]);
  out[0] = float(m[0] * x + m[1] * y + m[2] * z + m[3]);
  out[1] = float(m[4] * x + m[5] * y + m[6] * z + m[7]);
  out[2] = float(m[8] * x + m[9] * y + m[10] * z + m[11]);
}
}  // namespace

void VQ7_Mat3x4DToMat4F(Mat4F* out, const Mat3x4D* in) { Mat3x4ToMat4F(out, in->m); }

void VQ7_Mat3x4ToMat4F(Mat4F* out, const ModelMatrix3x4* in) {
  if (DoubleMatrices()) {
    Mat3x4ToMat4F(out, in->d.m);
  } else {
    Mat3x4ToMat4F(out, in->f.m);
  }
}

void VQ7_Mat4DToMat3x4D(Mat3x4D* out, const Mat4D* in) {
  for (int r = 0; r < 3; r++) {
    // The reverse transposition of Mat3x4ToMat4F. The fourth column of the input is dropped, so
    // the input has to be affine, with 0 0 0 1 there.
    for (int c = 0; c < 4; c++) out->m[4 * r + c] = in->m[c][r];
  }
}

// Adds onto dst, so the caller must clear or fill it first. Adding several matrices with weights
// that sum to 1 gives their weighted mean.
void VQ7_Mat3x4DAddScaled(Mat3x4D* dst, const Mat3x4D* src, float s) {
  for (int i = 0; i < 12; i++) dst->m[i] += double(s) * src->m[i];
}

void VQ7_Mat3x4FAddScaled(Mat3x4F* dst, const Mat3x4F* src, float s) {
  for (int i = 0; i < 12; i++) dst->m[i] += s * src->m[i];
}

// Computes b times a, the transform that applies a first and then b. The out matrix must be
// neither a nor b, because their elements are still read after the first results are written.
void VQ7_Mat3x4DMultiply(Mat3x4D* out, const Mat3x4D* a, const Mat3x4D* b) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) {
      double sum = 0.0;
      for (int k = 0; k < 3; k++) sum += b->m[4 * r + k] * a->m[4 * k + c];
      // The implied fourth row of a is 0 0 0 1, so only the translation column picks up b's
      // translation. If a moves x by 1 and b doubles x and adds 5, element 3 becomes 2 * 1 + 5 =
      // 7.
      out->m[4 * r + c] = c == 3 ? sum + b->m[4 * r + 3] : sum;
    }
  }
}

void VQ7_TransformVec3By3x4(float* out, const float* in, const ModelMatrix3x4* m) {
  if (DoubleMatrices()) {
    Transform(out, in, m->d.m);
  } else {
    Transform(out, in, m->f.m);
  }
}

void VQ7_TransformVec3By3x4D(float* out, const float* in, const Mat3x4D* m) { Transform(out, in, m->m); }

// ---------------------------------------------------------------------------------------
// Built-in textures
// ---------------------------------------------------------------------------------------

int VQ7_MakeDefaultTextures() {
  ModelState& s = g_ModelState;
  // The black texture is loaded even if the white one failed. One failure makes the result -1, but
  // a handle that was obtained stays in its field.
  const int white = LoadBuiltInTga(&s.defaultWhiteTexture, kModelWhiteTga, int(sizeof(kModelWhiteTga)), 0);
  const int black = LoadBuiltInTga(&s.defaultBlackTexture, kModelBlackTga, int(sizeof(kModelBlackTga)), 0);
  return white < 0 || black < 0 ? -1 : 0;
}

int VQ7_GetToonGradationTexture(int index) {
  ModelState& s = g_ModelState;
  // Both textures are made on first use and kept: -1 is the ramp of four hard bands, -2 the smooth
  // one. If making one fails, the negative field value is returned.
  switch (index) {
    case -1:
      if (s.toonRampTexture < 0) {
        LoadBuiltInTga(&s.toonRampTexture, kModelToonRampTga, int(sizeof(kModelToonRampTga)), 1);
      }
      return s.toonRampTexture;
    case -2:
      if (s.toonGradationTexture < 0) KeepBuiltIn(&s.toonGradationTexture, VQ7_MakeToonGradationGraph());
      return s.toonGradationTexture;
    default:
      return -1;
  }
}

int VQ7_MakeToonGradationGraph() {
  BaseImage image;
  if (AllocXRGB8BaseImage(256, 8, &image) != 0) return -1;
  for (int y = 0; y < 8; y++) {
    // Rows are stepped by the image's pitch, which may be larger than 256 * 4 bytes.
    uint8_t* row = static_cast<uint8_t*>(image.pixels) + size_t(y) * size_t(image.pitch);
    for (int x = 0; x < 256; x++) {
      // The multiplication copies x into the three colour bytes and leaves the top byte 0: column
      // 128 becomes 0x808080.
      const uint32_t grey = uint32_t(x) * 0x010101u;
      std::memcpy(row + 4 * x, &grey, 4);
    }
  }
  LoadGraphRequest request;
  InitBuiltInRequest(&request, 1);
  const int handle = LoadGraphWithParams(&request, 0, -1, &image, nullptr, 0, 0, 0, 0);
  // The pixels are released whether or not the load succeeded, so the handle is kept aside and
  // returned afterwards.
  FreeBaseImagePixels(&image);
  return handle;
}
