// ZkGraphicsD3D9DrawGraph: the textured draws of the Direct3D 9 back end: a Graph at a
// position, stretched, as a list of rectangles (font glyphs), on four free corners (two
// triangles for an upright rectangle, 13 quads cut at the grid's rim points for another
// parallelogram, an 8 x 8 grid, or the two affine halves with a blend Graph), scaled and
// rotated about its centre, and a caller's 2D vertex list with a Graph or shadow-map texture.
// A Graph is drawn as one quad per draw tile otherwise, each with its tile's texture bound;
// with a blend Graph every vertex also carries its position in the blend Graph's texture.
// Every vertex carries the draw colour, so that the shade mode (flat, colour from the
// first vertex of a triangle on this device, or the last on another) cannot change it.
// Pure: the device through g_D3D9Calls, the batch and the setters of the state cache; the
// rules of ZkGraphicsD3D9GraphPure.h.
#include <cmath>
#include <cstring>
#include <utility>

#include "ZkGraphicsD3D9GraphPure.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsQuadGrid.h"
#include "ZkModel.h"

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9VertexBatch& B = g_D3D9VertexBatch;
D3D9DeviceCalls& D = g_D3D9Calls;

constexpr int32_t kQuadOrder[6] = {0, 1, 2, 3, 2, 1};
constexpr int32_t kMirroredOrder[6] = {0, 2, 1, 3, 1, 2};

float TextureWidth(const GraphDrawTile& t) {
  return t.tile != nullptr && t.tile->textureWidth > 0 ? float(t.tile->textureWidth) : 1.0f;
}
float TextureHeight(const GraphDrawTile& t) {
  return t.tile != nullptr && t.tile->textureHeight > 0 ? float(t.tile->textureHeight) : 1.0f;
}

// The draw flags of a Graph draw: the caller's flags, textured, and the body's alpha kinds.
uint32_t GraphFlags(const GraphRecord* graph, uint32_t flags) {
  flags |= D3D9_DRAW_TEXTURED;
  if (graph->body != nullptr && graph->body->request.alpha) flags |= D3D9_DRAW_TEXTURE_ALPHA;
  if (graph->body != nullptr && graph->body->request.alphaTest) flags |= D3D9_DRAW_TEXTURE_ALPHA_TEST;
  return flags;
}

void PrepareIfChanged(uint32_t flags) {
  if (g_GraphicsState.settingsChanged || C.stateChanged || C.drawFlags != flags) G_D3D_PrepareDraw(flags);
}

// The start of a Graph draw: a scene, the first tile's texture, the preparation.
void GraphStart(const GraphRecord* graph, uint32_t flags) {
  G_D3D_EnsureSceneBegun();
  IDirect3DBaseTexture9* texture = graph->drawTileCount > 0 ? D3D9_DrawTileTexture(graph->drawTiles[0]) : nullptr;
  if (C.drawTexture != texture) G_D3D_SetDrawTexture(texture);
  PrepareIfChanged(GraphFlags(graph, flags));
}

// The blend Graph's tile laid over the Graph's tile `index`: the same index when both have
// as many tiles, else the blend Graph's first tile.
const GraphDrawTile* BlendTile(const GraphRecord* graph, const GraphRecord* blend, int32_t index) {
  if (blend == nullptr || blend->drawTileCount < 1) return nullptr;
  return &blend->drawTiles[blend->drawTileCount == graph->drawTileCount ? index : 0];
}

void ApplyBinding() { G_D3D_ApplyBlendState(nullptr, 0, 0, 1); }

// Binds tile `index` before its quad: with vertex index 1 the tile's texture (the first
// tile's was bound by the start), with vertex index 2 the tile's and its blend tile's.
void BindTile(const GraphRecord* graph, const GraphRecord* blend, int32_t index) {
  if (B.vertexIndex == 2) {
    G_D3D_SetDrawTexture(D3D9_DrawTileTexture(graph->drawTiles[index]));
    if (const GraphDrawTile* blendTile = BlendTile(graph, blend, index)) {
      G_D3D_SetBlendTexture(D3D9_DrawTileTexture(*blendTile), int(TextureWidth(*blendTile)),
                            int(TextureHeight(*blendTile)));
    }
    if (C.blendStateDirty || C.textureDirty) ApplyBinding();
  } else if (B.vertexIndex == 1 && index > 0) {
    G_D3D_SetDrawTexture(D3D9_DrawTileTexture(graph->drawTiles[index]));
    ApplyBinding();
  }
}

// The blend-texture position of a point of the Graph (x, y in Graph coordinates) over the
// blend tile. NOTE: the graphics core keeps no blend position: the blend Graph lies over the
// Graph with their top-left corners together.
void BlendCoords(const GraphDrawTile* blendTile, float x, float y, float* bu, float* bv) {
  if (blendTile == nullptr) {
    *bu = *bv = 0.0f;
    return;
  }
  *bu = (x - blendTile->corner[0].x) * C.blendTextureInvWidth;
  *bv = (y - blendTile->corner[0].y) * C.blendTextureInvHeight;
}

// The tile's corners in Graph coordinates with their texture and blend positions.
void TileCorners(const GraphRecord* graph, const GraphRecord* blend, int32_t index, D3D9QuadCorner q[4]) {
  const GraphDrawTile& tile = graph->drawTiles[index];
  const GraphDrawTile* blendTile = B.vertexIndex == 2 ? BlendTile(graph, blend, index) : nullptr;
  for (int32_t k = 0; k < 4; k++) {
    const GraphDrawTile::Corner& c = tile.corner[k];
    q[k] = D3D9QuadCorner{c.x, c.y, c.u, c.v, 0.0f, 0.0f};
    BlendCoords(blendTile, c.x, c.y, &q[k].bu, &q[k].bv);
  }
}

void PutVertex(uint8_t* out, const D3D9QuadCorner& c, float rhw) {
  const float z = g_GraphicsState.drawZ;
  const uint32_t color = C.drawColor;
  std::memcpy(out, &c.x, 4);
  std::memcpy(out + 4, &c.y, 4);
  std::memcpy(out + 8, &z, 4);
  std::memcpy(out + 12, &rhw, 4);
  std::memcpy(out + 16, &color, 4);
  if (B.vertexIndex == 2) {
    const uint32_t specular = 0xFFFFFFFFu;
    std::memcpy(out + 20, &specular, 4);
    std::memcpy(out + 24, &c.bu, 4);
    std::memcpy(out + 28, &c.bv, 4);
    std::memcpy(out + 32, &c.u, 4);
    std::memcpy(out + 36, &c.v, 4);
  } else {
    std::memcpy(out + 20, &c.u, 4);
    std::memcpy(out + 24, &c.v, 4);
  }
}

// Six vertices of the quad into the batch (vertex index 1 or 2 only).
void AppendQuad(const D3D9QuadCorner q[4], const int32_t order[6]) {
  if (B.vertexIndex != 1 && B.vertexIndex != 2) return;
  uint8_t* out = D3D9Batch_Append(0, ZK_D3DPT_TRIANGLELIST, 6);
  if (out == nullptr) return;
  const size_t stride = size_t(g_D3D9BatchSlots[D3D9Batch_Slot()].stride);
  for (int32_t i = 0; i < 6; i++) PutVertex(out + size_t(i) * stride, q[order[i]], 1.0f);
}

bool InsideDrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const int32_t* a = g_GraphicsState.drawArea;
  return left >= a[0] && top >= a[1] && right <= a[2] && bottom <= a[3];
}

float BlendRateX() { return B.vertexIndex == 2 ? C.blendTextureInvWidth : 0.0f; }
float BlendRateY() { return B.vertexIndex == 2 ? C.blendTextureInvHeight : 0.0f; }

bool Usable(const GraphRecord* graph) { return graph != nullptr && graph->drawTileCount > 0; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Unscaled and stretched

int D3D9Draw_ImageAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans,
                     int integerPos) {
  if (!D3D9_HasDevice() || !Usable(graph)) return -1;
  GraphStart(graph, uint32_t(trans) | (integerPos ? D3D9_DRAW_WHOLE_PIXELS : 0));
  const bool inside = InsideDrawArea(x, y, x + graph->width, y + graph->height);
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    D3D9QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (D3D9QuadCorner& c : q) {
      c.x += xf - 0.5f;
      c.y += yf - 0.5f;
    }
    if (!inside) {
      const GraphDrawTile& tile = graph->drawTiles[i];
      G_D3D_ClipQuadCorners(q, g_GraphicsState.drawAreaF, 1.0f / TextureWidth(tile), 1.0f / TextureHeight(tile),
                            BlendRateX(), BlendRateY());
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

int D3D9Draw_ImageStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                            GraphRecord* graph, GraphRecord* blend, int trans, int integerPos) {
  if (!D3D9_HasDevice() || x1 == x2 || y1 == y2 || !Usable(graph)) return -1;
  const GraphicsState& g = g_GraphicsState;
  GraphStart(graph, uint32_t(trans) | (integerPos && g.drawMode != 1 ? D3D9_DRAW_WHOLE_PIXELS : 0));
  const float sx = (x2f - x1f) / graph->widthF, sy = (y2f - y1f) / graph->heightF;
  const bool inside = InsideDrawArea(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
  const float bounds[4] = {g.drawAreaF[0] - 0.5f, g.drawAreaF[1] - 0.5f, g.drawAreaF[2] - 0.5f,
                           g.drawAreaF[3] - 0.5f};
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    D3D9QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (D3D9QuadCorner& c : q) {
      c.x = x1f - 0.5f + sx * c.x;
      c.y = y1f - 0.5f + sy * c.y;
    }
    if (!inside) {
      // NOTE: the blend positions move by the distance in Graph pixels (over the stretch),
      // as their texture positions do, so that both stay in register when clipped.
      const GraphDrawTile& tile = graph->drawTiles[i];
      G_D3D_ClipQuadCorners(q, bounds, 1.0f / (TextureWidth(tile) * sx), 1.0f / (TextureHeight(tile) * sy),
                            BlendRateX() / sx, BlendRateY() / sy);
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Rectangle lists

int D3D9Draw_GraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend) {
  if (!D3D9_HasDevice() || list == nullptr || graph == nullptr || graph->drawTileCount != 1) return -1;
  GraphStart(graph, uint32_t(list->drawFlags));
  const GraphDrawTile& tile = graph->drawTiles[0];
  float bu[4] = {}, bv[4] = {};
  if (B.vertexIndex == 2) {
    G_D3D_SetDrawTexture(D3D9_DrawTileTexture(tile));
    const GraphDrawTile* blendTile = BlendTile(graph, blend, 0);
    if (blendTile != nullptr) {
      G_D3D_SetBlendTexture(D3D9_DrawTileTexture(*blendTile), int(TextureWidth(*blendTile)),
                            int(TextureHeight(*blendTile)));
    }
    if (C.blendStateDirty || C.textureDirty) ApplyBinding();
    // The same blend positions for every entry: the Graph's tile corners over the blend
    // tile's.
    for (int32_t k = 0; k < 4 && blendTile != nullptr; k++) {
      bu[k] = (tile.corner[k].x - blendTile->corner[k].x) * C.blendTextureInvWidth;
      bv[k] = (tile.corner[k].y - blendTile->corner[k].y) * C.blendTextureInvHeight;
    }
  }
  if (B.vertexIndex != 1 && B.vertexIndex != 2) return 0;
  for (int32_t e = 0; e < list->count; e++) {
    const GraphRectEntry& entry = list->entries[e];
    D3D9QuadCorner q[4];
    for (int32_t k = 0; k < 4; k++) {
      const GraphRectEntry::Corner& c = entry.corner[k];
      q[k] = D3D9QuadCorner{c.x, c.y, c.u, c.v, bu[k], bv[k]};
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Caller's vertex lists

namespace {

// The common part of the two vertex-list draws after the texture is chosen: preparation,
// vertex input, one immediate draw.
void DrawVertexList(const VERTEX2D* vertices, int count, int type, uint32_t flags, int inputKind) {
  PrepareIfChanged(flags);
  G_D3D_SelectVertexInput(inputKind);
  const uint32_t primitives = G_D3D_PrimitiveCount(type, count);
  if (primitives == 0 || vertices == nullptr) return;
  D.DrawPrimitiveUP(type, primitives, vertices, uint32_t(sizeof(VERTEX2D)));
  g_GraphicsState.drawCallsThisFrame++;
}

// Flush, scene, blend texture off: the start of both vertex-list draws.
void VertexListStart() {
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneBegun();
  G_D3D_SetBlendTexture(nullptr, 0, 0);
}

IDirect3DBaseTexture9* GraphTileTexture(const GraphRecord* graph, int tile) {
  if (graph == nullptr || tile < 0 || tile >= graph->drawTileCount) return nullptr;
  return D3D9_DrawTileTexture(graph->drawTiles[tile]);
}

}  // namespace

int D3D9Draw_RenderPrimitive2DList(const VERTEX2D* vertices, int count, int type, GraphRecord* graph, int trans,
                                   int stateFlag, int, int, int tile) {
  if (!D3D9_HasDevice()) return -1;
  VertexListStart();
  uint32_t flags = uint32_t(trans) | (stateFlag ? 0x58F8u : 0x5078u);
  if (graph != nullptr) {
    flags = GraphFlags(graph, flags);
    G_D3D_SetDrawTexture(GraphTileTexture(graph, tile));
  } else {
    G_D3D_SetDrawTexture(nullptr);
  }
  DrawVertexList(vertices, count, type, flags, 0);
  return 0;
}

int G_D3D_RenderPrimitive2DImage(const VERTEX2D* vertices, int count, int type, GraphRecord* graph, int shadowMap,
                                 int trans, int texCoordMode, int stateFlag, int flipU, int flipV, int tile,
                                 int shadowMapFlag) {
  if (!D3D9_HasDevice()) return -1;
  VertexListStart();
  uint32_t flags = uint32_t(trans);
  if (texCoordMode == 1) {
    flags |= stateFlag ? 0x1880u : 0x1000u;
  } else {
    flags |= stateFlag ? 0x58F8u : 0x5078u;
  }
  if (shadowMapFlag) {
    if (const ShadowMapRecord* map = LookupShadowMapRecord(shadowMap, 0)) {
      void* texture = nullptr;
      std::memcpy(&texture, map->area.bytes, sizeof(texture));
      G_D3D_SetDrawTexture(static_cast<IDirect3DBaseTexture9*>(texture));
      flags |= D3D9_DRAW_TEXTURED;
      PrepareIfChanged(flags);
    }
  } else if (graph != nullptr) {
    flags = GraphFlags(graph, flags);
    G_D3D_SetDrawTexture(GraphTileTexture(graph, tile));
  } else {
    G_D3D_SetDrawTexture(nullptr);
  }
  if (texCoordMode == 1 && graph != nullptr && graph->drawTileCount > 0 && vertices != nullptr) {
    // Quads in the quad order, their texture positions taken from the Graph's first tile.
    const GraphDrawTile& t = graph->drawTiles[0];
    float ua = t.corner[0].u, va = t.corner[0].v, ub = t.corner[3].u, vb = t.corner[3].v;
    if (flipU) std::swap(ua, ub);
    if (flipV) std::swap(va, vb);
    const float us[6] = {ua, ub, ua, ub, ua, ub}, vs[6] = {va, va, vb, vb, vb, va};
    VERTEX2D* v = const_cast<VERTEX2D*>(vertices);
    for (int q = 0; q + 1 <= count / 6; q++) {
      for (int i = 0; i < 6; i++) {
        v[q * 6 + i].u = us[i];
        v[q * 6 + i].v = vs[i];
      }
    }
  }
  DrawVertexList(vertices, count, type, flags, 2);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Four corners

namespace {

// The grid of the distorted quads, reused by every grid draw.
VERTEX2D g_grid[64];

struct GridContext {
  const VERTEX2D* vertices;
  int32_t vertexCount;
};

void GridDraw(void* context, const uint16_t* indices, int32_t count) {
  const GridContext* grid = static_cast<const GridContext*>(context);
  G_D3D_SelectVertexInput(2);
  D.DrawIndexedPrimitiveUP(ZK_D3DPT_TRIANGLESTRIP, 0, uint32_t(grid->vertexCount), uint32_t(count - 2), indices,
                           grid->vertices, uint32_t(sizeof(VERTEX2D)));
  g_GraphicsState.drawCallsThisFrame++;
}

}  // namespace

int G_D3D_DrawVertexGrid(const VERTEX2D* vertices, int columns, int rows) {
  if (!D3D9_HasDevice()) return 0;
  if (columns < 2 || rows < 2) return -1;
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneBegun();
  GridContext grid = {vertices, columns * rows};
  return G_D3D_GridStrips(columns, rows, GridDraw, &grid) < 0 ? -1 : 0;
}

void G_D3D_DrawTileQuad(const float px[4], const float py[4], const GraphDrawTile* tile, int twoTriangles) {
  G_D3D_SetDrawTexture(D3D9_DrawTileTexture(*tile));
  ApplyBinding();
  if (B.vertexIndex != 1) return;
  if (twoTriangles || G_D3D_IsNearParallelogram(px, py)) {
    // The tile's own texture rectangle, mapped as a stretched draw maps it: no texel is
    // pulled in at the edges.
    const float ua = tile->corner[0].u, va = tile->corner[0].v, ub = tile->corner[3].u, vb = tile->corner[3].v;
    if (twoTriangles || QuadEdgesLevelOrUpright(px, py)) {
      const float us[4] = {ua, ub, ua, ub}, vs[4] = {va, va, vb, vb};
      D3D9QuadCorner q[4];
      for (int32_t k = 0; k < 4; k++) q[k] = D3D9QuadCorner{px[k], py[k], us[k], vs[k], 0.0f, 0.0f};
      AppendQuad(q, G_D3D_IsMirroredQuad(px, py) ? kMirroredOrder : kQuadOrder);
      return;
    }
    // Cut at the grid's points around the rim, so that a neighbour drawn as a grid meets it.
    D3D9QuadCorner rim[kQuadRimQuadCount][4];
    QuadRimCorners(px, py, ua, va, ub, vb, rim);
    for (const D3D9QuadCorner* q : rim) AppendQuad(q, kQuadOrder);
    return;
  }
  // A distorted quad: an 8 x 8 grid, drawn at once.
  G_D3D_BuildTileGrid(px, py, tile, g_GraphicsState.drawZ, C.drawColor, g_grid);
  G_D3D_DrawVertexGrid(g_grid, 8, 8);
}

int D3D9Draw_ImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                              GraphRecord* graph, GraphRecord* blend, int trans, int extra) {
  if (!D3D9_HasDevice() || !Usable(graph)) return -1;
  if (g_GraphicsState.blendGraph > 0) {
    return G_D3D_DrawImageFourCornersInt(int(x1), int(y1), int(x2), int(y2), int(x3), int(y3), int(x4), int(y4), graph,
                                         blend, trans, extra);
  }
  GraphStart(graph, uint32_t(trans));
  const float px[4] = {x1, x2, x3, x4}, py[4] = {y1, y2, y3, y4};
  if (graph->drawTileCount == 1) {
    G_D3D_DrawTileQuad(px, py, &graph->drawTiles[0], 0);
    return 0;
  }
  const double w = graph->widthF, h = graph->heightF;
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    const GraphDrawTile& tile = graph->drawTiles[i];
    float tx[4], ty[4];
    for (int32_t k = 0; k < 4; k++) {
      // Bilinear over the quad, so that neighbouring tiles share their edges.
      const double fy = tile.corner[k].y / h, fx = tile.corner[k].x / w;
      const double lx = x1 + fy * (x3 - x1), ly = y1 + fy * (y3 - y1);
      const double rx = x2 + fy * (x4 - x2), ry = y2 + fy * (y4 - y2);
      tx[k] = float(lx + fx * (rx - lx));
      ty[k] = float(ly + fx * (ry - ly));
    }
    G_D3D_DrawTileQuad(tx, ty, &tile, 0);
  }
  return 0;
}

int G_D3D_DrawImageFourCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphRecord* graph,
                                  GraphRecord* blend, int trans, int) {
  if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4) {
    return D3D9Draw_ImageStretched(x1, y1, x4, y4, float(x1), float(y1), float(x4), float(y4), graph, blend, trans, 1);
  }
  if (!D3D9_HasDevice() || !Usable(graph)) return -1;
  D3D9_FlushBeforeChange();
  GraphStart(graph, uint32_t(trans) | D3D9_DRAW_WHOLE_PIXELS);
  const float w = graph->widthF, h = graph->heightF;
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    if (B.vertexIndex != 1 && B.vertexIndex != 2) continue;
    const GraphDrawTile& tile = graph->drawTiles[i];
    D3D9QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (int32_t k = 0; k < 4; k++) {
      const float x = tile.corner[k].x, y = tile.corner[k].y;
      if (tile.cornerAboveDiagonal[k]) {
        q[k].x = float(x1) - 0.5f + x * float(x2 - x1) / w + y * float(x3 - x1) / h;
        q[k].y = float(y1) - 0.5f + x * float(y2 - y1) / w + y * float(y3 - y1) / h;
      } else {
        q[k].x = float(x4) - 0.5f + (x - w) * float(x4 - x3) / w + (y - h) * float(x4 - x2) / h;
        q[k].y = float(y4) - 0.5f + (x - w) * float(y4 - y3) / w + (y - h) * float(y4 - y2) / h;
      }
    }
    const float area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
    if (area <= 0.0f) std::swap(q[1], q[2]);
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Rotated

int D3D9Draw_RotatedGraph(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                          GraphRecord* blend, int trans, int turnX, int turnY, int integerPos) {
  if (!D3D9_HasDevice() || scale == 0.0 || !Usable(graph)) return -1;
  GraphStart(graph, uint32_t(trans));
  const D3D9RotationInput in = {x,          y,     xf,    yf,         scale,
                                angle,      graph->width, graph->height, graph->widthF, graph->heightF,
                                turnX,      turnY, integerPos, g_GraphicsState.drawMode};
  D3D9RotationFrame f;
  G_D3D_RotationFrame(&in, &f);
  const bool snapping = B.vertexIndex == 1;
  const bool centred = graph->drawTileCount == 1 && f.centredAllowed;
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    if (B.vertexIndex != 1 && B.vertexIndex != 2) return 0;
    D3D9QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    float sx[4], sy[4];
    if (centred) {
      // Two corners turned, the others their reflections through the centre.
      G_D3D_RotateCorner(&f, q[0].x, q[0].y, &sx[0], &sy[0]);
      G_D3D_RotateCorner(&f, q[1].x, q[1].y, &sx[1], &sy[1]);
      sx[2] = 2.0f * f.cx - sx[1];
      sy[2] = 2.0f * f.cy - sy[1];
      sx[3] = 2.0f * f.cx - sx[0];
      sy[3] = 2.0f * f.cy - sy[0];
    } else {
      for (int32_t k = 0; k < 4; k++) G_D3D_RotateCorner(&f, q[k].x, q[k].y, &sx[k], &sy[k]);
    }
    if (snapping) G_D3D_SnapRotatedCorners(&f, centred ? D3D9_SNAP_CENTRED : D3D9_SNAP_PER_TILE, sx, sy);
    for (int32_t k = 0; k < 4; k++) {
      q[k].x = sx[k];
      q[k].y = sy[k];
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}
