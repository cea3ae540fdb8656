// ZkGraphicsGraph: the handle callbacks of the six graphics handle types and the small
// look-ups on their records, the Graph queries and the tile rectangles of the pixel uploads
// (see ZkGraphicsGraph.h). The shadow-map light and pass are in ZkGraphicsShader.cpp.
#include "ZkGraphicsGraph.h"

#include "Morvane.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsShader.h"
#include "ZkMemory.h"
#include "ZkSystemWindow.h"

// Resolves graphics handles to their records, sets those records up and tears them down, and
// answers size and overlap questions about them. The look-ups go through one template over the
// handle manager, and the queries then read the record they return. The delete callbacks first
// take the dying handle out of the shared g_GraphicsState or the constant-buffer bindings, then
// free what the record owns. The tile functions feed two kinds of tile into one clipping routine
// that works on each axis separately.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsGraph.cpp"

namespace {

// The cast relies on each record having its HandleHeader as first member. Since
// BuildGraphDrawTiles may move a Graph's record, look the handle up again after it instead of
// keeping the pointer.
template <typename Record>
Record* LookupRecord(int handle, int type, int acceptLoading) {
  HandleHeader* header = acceptLoading != 0 ? GetHandleObjectOfType(handle, type) : GetLoadedHandleObject(handle, type);
  return reinterpret_cast<Record*>(header);
}

// The mask works only while HANDLE_TYPE_COUNT is a power of two.
int HandleType(const HandleHeader* record) { return (record->handle >> HANDLE_TYPE_SHIFT) & (HANDLE_TYPE_COUNT - 1); }

}  // namespace

GraphRecord* LookupGraphRecord(int handle, int acceptLoading) {
  return LookupRecord<GraphRecord>(handle, HANDLETYPE_GRAPH, acceptLoading);
}

ShadowMapRecord* LookupShadowMapRecord(int handle, int acceptLoading) {
  return LookupRecord<ShadowMapRecord>(handle, HANDLETYPE_SHADOWMAP, acceptLoading);
}

int CheckGraphHandle(int handle) { return LookupGraphRecord(handle, 0) != nullptr ? 1 : 0; }

// The two screen handles are tested before any look-up. A failed call returns before the outputs
// are touched, so the caller's values survive.
int GetGraphDimensions(int handle, int* width, int* height) {
  int w, h;
  if (handle == DRAW_SCREEN_BACK || handle == DRAW_SCREEN_FRONT) {
    w = g_GraphicsState.screenWidth;
    h = g_GraphicsState.screenHeight;
  } else if (const GraphRecord* graph = LookupGraphRecord(handle, 1)) {
    w = graph->width;
    h = graph->height;
  } else if (const ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    w = map->width;
    h = map->height;
  } else {
    return -1;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int ReleaseGraph(int handle) { return DeleteHandle(handle); }

// One MemFree is enough because the payload lies in the same block as the record.
void ReleaseGraphRestoreData(GraphRestoreData* data) {
  if (data != nullptr && --data->refCount == 0) MemFree(data);
}

int32_t QueryGraphKeepFlag(HandleHeader* record) { return reinterpret_cast<GraphRecord*>(record)->keep; }

// Unbinding comes before freeing, so neither the render-target slots nor the depth buffer still
// name the Graph when its textures go. The body is shared: with three Graphs cut from one image,
// the first two deletions only lower refCount and the third frees the pixels.
int32_t OnGraphDelete(HandleHeader* record) {
  GraphicsState& g = g_GraphicsState;
  GraphRecord* graph = reinterpret_cast<GraphRecord*>(record);
  const int handle = record->handle;

  for (int slot = 0; slot < RENDER_TARGET_SLOTS; slot++) {
    if (g.renderTargets[slot].handle != handle) continue;
    // Slot 0 is the main draw target and falls back to a screen instead of becoming empty. The
    // other slots are emptied, and only when a device is present.
    if (slot == 0) {
      SelectDrawScreen(DRAW_SCREEN_FRONT);
    } else if (g.devicePresent != 0) {
      // The slot is emptied before the two calls below, so the state they run against no longer
      // holds this handle.
      g.renderTargets[slot] = RenderTargetSlot{-1, 0, 0};
      GHw_UpdateTargetAlphaFlag();
      GHw_BindRenderTarget(slot, -1, 0, 0);
    }
  }

  // The screen's depth buffer takes over from the Graph's. The wait for an active window is
  // skipped during shutdown.
  if (g.depthBufferGraph == handle && g.initialised != 0) {
    if (g_WindowState.shuttingDown == 0) WaitWhileInactive();
    if (GHw_CheckGraphRelease(DRAW_SCREEN_BACK, nullptr) >= 0) {
      g.depthBufferGraph = DRAW_SCREEN_BACK;
      GHw_PrepareDepthBuffer();
    }
  }

  // The view is a rectangle of the body's image, so it is released while the body still exists.
  ReleaseMemImg(&graph->view);
  if (GraphImageBody* body = graph->body) {
    if (--body->refCount == 0) {
      // ReleaseGraph accepts any handle type, which is why it can delete the Movie here.
      if (body->movie >= 0) ReleaseGraph(body->movie);
      if (body->request.texture != 0) {
        GHw_ReleaseGraphTextures(body);
      } else {
        ReleaseMemImg(&body->image);
      }
      MemFree(body);
    }
    graph->body = nullptr;
  }

  for (GraphOwnedBuffer& buffer : graph->ownedBuffers) {
    MemFree(buffer.pointer);
    buffer.pointer = nullptr;
  }
  ReleaseGraphRestoreData(graph->restore);
  graph->restore = nullptr;
  if (graph->graphLostFlag != nullptr) *graph->graphLostFlag = 1;
  return 0;
}

// Anything that is not a shader takes the else branch, which suits vertex and index buffers alike
// because they share a layout. backEnd points into the record itself, so a byte copy of the record
// would still refer to the old one's area.
int32_t OnShaderOrBufferInit(HandleHeader* record) {
  if (HandleType(record) == HANDLETYPE_SHADER) {
    ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(record);
    shader->backEnd = &shader->area;
  } else {
    VertexBufferRecord* buffer = reinterpret_cast<VertexBufferRecord*>(record);
    buffer->backEnd = &buffer->area;
  }
  return 0;
}

int32_t OnConstantBufferInit(HandleHeader* record) {
  ShaderConstantBufferRecord* buffer = reinterpret_cast<ShaderConstantBufferRecord*>(record);
  buffer->backEnd = &buffer->area;
  return 0;
}

int32_t OnShadowMapInit(HandleHeader* record) {
  ShadowMapRecord* map = reinterpret_cast<ShadowMapRecord*>(record);
  map->width = -1;
  map->height = -1;
  map->backEnd = &map->area;
  map->shaderParams[0] = 0.002f;
  map->shaderParams[1] = 0.0007f;
  map->blurAmount = 0;
  map->lightProjection.m[3][3] = 1.0f;
  map->lightRotation.m[3][3] = 1.0f;
  Mat4Multiply(&map->lightViewProjection, &map->lightView, &map->lightProjection);
  const Vec3F down = {0.0f, -1.0f, 0.0f};
  AimShadowMapRecord(map, &down);
  return 0;
}

// A shader may be current in any of three stages; each match is reset to 0 before the back end
// lets go of its object.
int32_t OnShaderDelete(HandleHeader* record) {
  GraphicsState& g = g_GraphicsState;
  ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(record);
  const int handle = record->handle;
  if (g.vertexShader == handle) g.vertexShader = 0;
  if (g.geometryShaderSlot == handle) g.geometryShaderSlot = 0;
  if (g.pixelShader == handle) g.pixelShader = 0;
  MemFree(shader->code);
  shader->code = nullptr;
  GHw_ReleaseShader(shader);
  return 0;
}

int32_t OnVertexOrIndexBufferDelete(HandleHeader* record) {
  VertexBufferRecord* buffer = reinterpret_cast<VertexBufferRecord*>(record);
  GHw_ReleaseBuffer(buffer);
  MemFree(buffer->data);
  buffer->data = nullptr;
  return 0;
}

// Every stage and slot is searched, since one buffer can be bound in several places.
int32_t OnConstantBufferDelete(HandleHeader* record) {
  for (auto& stage : g_ShaderConstantBindings.handles) {
    for (int32_t& binding : stage) {
      if (binding == record->handle) binding = 0;
    }
  }
  GHw_ReleaseConstantBuffer(reinterpret_cast<ShaderConstantBufferRecord*>(record));
  return 0;
}

int32_t OnShadowMapDelete(HandleHeader* record) {
  GraphicsState& g = g_GraphicsState;
  ShadowMapRecord* map = reinterpret_cast<ShadowMapRecord*>(record);
  for (int32_t& slot : g.shadowMapSlots) {
    if (slot != record->handle) continue;
    // Slot and count change before the three back-end updates, which therefore run with the map
    // already gone from the shared state.
    slot = 0;
    g.shadowMapSlotCount--;
    GHw_ShadowMapMarkUsed();
    GHw_UpdateShadowMapTextures();
    GHw_UpdateShadowMapParams();
  }
  // A pass still drawing is ended first, so the earlier draw targets are back before the map's
  // textures are released.
  if (map->drawing != 0) FinishShadowMapPass();
  GHw_ReleaseShadowMapTextures(map);
  if (map->lostFlag != nullptr) *map->lostFlag = 1;
  return 0;
}

// --- Queries ----------------------------------------------------------------------------

int GetGraphTextureDimensions(int handle, int* width, int* height) {
  int w, h;
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    const GraphImageBody* body = graph->body;
    if (body == nullptr) return -1;
    if (body->request.texture != 0) {
      if (body->tileCount < 1) return -1;
      w = body->tiles[0].textureWidth;
      h = body->tiles[0].textureHeight;
    } else {
      w = graph->width;
      h = graph->height;
    }
  } else if (const ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    w = map->width;
    h = map->height;
  } else {
    return -1;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

// Software Graphs, Graphs still loading and Graphs without a body all give 0.
int IsGraphTextureAlphaCapable(int handle) {
  const GraphRecord* graph = LookupGraphRecord(handle, 0);
  if (graph == nullptr || graph->body == nullptr || graph->body->request.texture == 0) return 0;
  return graph->body->request.multisampleCount != 0 ? 1 : 0;
}

// Both sides must be large enough: a 640 x 480 blend Graph fails for a 640 x 500 Graph. A null
// `graph` is refused only in software drawing.
int CheckBlendGraphFits(const GraphRecord* graph) {
  if (g_GraphicsState.devicePresent != 0) return 0;
  const GraphRecord* blend = LookupGraphRecord(g_GraphicsState.blendGraph, 0);
  if (blend == nullptr || graph == nullptr) return -1;
  return blend->width < graph->width || blend->height < graph->height ? -1 : 0;
}

// --- Tile rectangles --------------------------------------------------------------------

namespace {

// One axis: the span [tileStart, tileStart + tileSize) of the tile against the placed image
// span [dest, dest + size); false when they do not overlap. `texStart` is where the tile's
// span begins inside its texture, `src` where the image span begins inside the image.
bool IntersectAxis(int tileStart, int tileSize, int texStart, int dest, int size, int src, int32_t* texLo,
                   int32_t* texHi, int32_t* imgLo, int32_t* imgHi) {
  // 64-bit sums keep a start plus a size from overflowing near the int limits. Spans that merely
  // touch, or a size of zero or less, give lo >= hi and count as a miss.
  const int64_t lo = tileStart > dest ? tileStart : dest;
  const int64_t tileEnd = int64_t(tileStart) + tileSize;
  const int64_t destEnd = int64_t(dest) + size;
  const int64_t hi = tileEnd < destEnd ? tileEnd : destEnd;
  if (lo >= hi) return false;
  *texLo = int32_t(lo - tileStart + texStart);
  *texHi = int32_t(*texLo + (hi - lo));
  *imgLo = int32_t(lo - dest + src);
  *imgHi = int32_t(*imgLo + (hi - lo));
  return true;
}

// Rounds towards positive infinity for both signs: 5 becomes 8, -5 becomes -4, and multiples of 4
// stay as they are.
int32_t RoundUp4(int32_t v) { return v >= 0 ? (v + 3) & ~3 : -((-v) & ~3); }

// Works on local rectangles, so a miss on either axis leaves both outputs unwritten.
int IntersectTile(int tileX, int tileY, int tileW, int tileH, int texX, int texY, int destX, int destY, int width,
                  int height, int srcX, int srcY, ZkIntRect* tileRect, ZkIntRect* imageRect, int blockAligned) {
  ZkIntRect t, i;
  if (!IntersectAxis(tileX, tileW, texX, destX, width, srcX, &t.left, &t.right, &i.left, &i.right)) return -1;
  if (!IntersectAxis(tileY, tileH, texY, destY, height, srcY, &t.top, &t.bottom, &i.top, &i.bottom)) return -1;
  // Rounding follows clipping, so an edge can pass the clipped one: 0..10 becomes 0..12. The two
  // rectangles are rounded separately and are sure to keep equal sizes only if their offsets
  // differ by a multiple of 4.
  if (blockAligned != 0) {
    for (ZkIntRect* r : {&t, &i}) {
      r->left = RoundUp4(r->left);
      r->top = RoundUp4(r->top);
      r->right = RoundUp4(r->right);
      r->bottom = RoundUp4(r->bottom);
    }
  }
  if (tileRect != nullptr) *tileRect = t;
  if (imageRect != nullptr) *imageRect = i;
  return 0;
}

}  // namespace

// A draw tile may begin anywhere in its texture, so its srcX and srcY shift the texture rectangle.
int TileRectIntersect(const GraphDrawTile* tile, int destX, int destY, int width, int height, int srcX, int srcY,
                      ZkIntRect* tileRect, ZkIntRect* imageRect, int blockAligned) {
  if (tile == nullptr) return -1;
  return IntersectTile(tile->destX, tile->destY, tile->width, tile->height, tile->srcX, tile->srcY, destX, destY,
                       width, height, srcX, srcY, tileRect, imageRect, blockAligned);
}

// A body tile's pixels begin at the texture's corner, hence the two zeros. Clipping to the used
// size leaves out the texture's padding.
int TileRectIntersectAlt(const GraphBodyTile* tile, int destX, int destY, int width, int height, int srcX, int srcY,
                         ZkIntRect* tileRect, ZkIntRect* imageRect, int blockAligned) {
  if (tile == nullptr) return -1;
  return IntersectTile(tile->x, tile->y, tile->usedWidth, tile->usedHeight, 0, 0, destX, destY, width, height, srcX,
                       srcY, tileRect, imageRect, blockAligned);
}
