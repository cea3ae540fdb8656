// ZkGraphicsD3D11DrawGraph: the Direct3D 11 halves of the textured 2D draws of a Graph: at
// a position, stretched, scaled and rotated about its centre, on four corners (per tile one
// quad for an upright rectangle, 13 quads cut at the grid's rim points for another
// parallelogram, an 8 x 8 grid for a tile that is no parallelogram, or the two-map split with
// a blend Graph) and as a list of rectangles. Every other tile becomes one quad (four
// corners, two triangles) in the vertex batch with the tile's texture bound; with a blend
// Graph every vertex also carries its position in the blend Graph's texture.
// Pure: the batch and the setters of the state cache. Depends on ZkGraphicsD3D11DrawPure
// (rotation frame, UV clipping, four-point rules), ZkGraphicsQuadGrid (grid and rim points)
// and the core's Graph records.
#include <cmath>

#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsQuadGrid.h"

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;
D3D11VertexBatch& B = g_D3D11VertexBatch;

// The corners of a tile in the order the batch takes a quad's four (drawn as the triangles
// (0, 1, 2) and (3, 2, 1)); the swapped order draws the triangles (0, 2, 1) and (3, 1, 2).
constexpr int32_t kQuadOrder[4] = {0, 1, 2, 3};
constexpr int32_t kSwappedOrder[4] = {0, 2, 1, 3};

const D3D11TileDevice* TileDevice(const GraphDrawTile& tile) {
  const D3D11TileDevice* device = D3D11_TileDevice(tile.tile);
  return device != nullptr && device->texture != nullptr ? device : nullptr;
}

float TileWidth(const GraphDrawTile& tile) { return tile.tile ? float(tile.tile->textureWidth) : 1.0f; }
float TileHeight(const GraphDrawTile& tile) { return tile.tile ? float(tile.tile->textureHeight) : 1.0f; }

// The common start of every Graph draw: the draw flags of the Graph, its first tile's
// texture, and the preparation when anything changed. False when the Graph has no texture.
bool GraphStart(const GraphRecord* graph, int32_t flags) {
  if (graph == nullptr || graph->body == nullptr || graph->drawTileCount < 1) return false;
  const D3D11TileDevice* device = TileDevice(graph->drawTiles[0]);
  if (device == nullptr) return false;
  flags |= D3D11_DRAWFLAG_TEXTURED;
  if (graph->body->request.alpha) flags |= D3D11_DRAWFLAG_TEX_ALPHA;
  if (graph->body->request.alphaTest) flags |= D3D11_DRAWFLAG_TEX_COLORKEY;
  if (C.drawTexture != device->texture) G_D3D11_ChangeDrawTexture(device->texture, device->shaderResourceView);
  if (g_GraphicsState.settingsChanged || C.stateChanged || C.drawFlags != flags) G_D3D11_PrepareDraw(flags);
  return true;
}

// The blend tile laid over draw tile `index`: the blend Graph's tile of the same index when
// both have as many tiles, else its first tile.
const GraphDrawTile* BlendTile(const GraphRecord* graph, const GraphRecord* blend, int32_t index) {
  if (blend == nullptr || blend->drawTileCount < 1) return nullptr;
  return &blend->drawTiles[blend->drawTileCount == graph->drawTileCount ? index : 0];
}

void SetupIfStale() {
  if (C.presenceChanged || C.textureChanged) G_D3D11_SetupNormalDraw();
}

// Binds tile `index` (and its blend tile) before it is written.
void BindTile(const GraphRecord* graph, const GraphRecord* blend, int32_t index) {
  const GraphDrawTile& tile = graph->drawTiles[index];
  const D3D11TileDevice* device = TileDevice(tile);
  if (B.textureMode == 2) {
    if (device != nullptr) G_D3D11_ChangeDrawTexture(device->texture, device->shaderResourceView);
    if (const GraphDrawTile* blendTile = BlendTile(graph, blend, index)) {
      if (const D3D11TileDevice* blendDevice = TileDevice(*blendTile)) {
        G_D3D11_ChangeBlendGraph(blendDevice->texture, blendDevice->shaderResourceView,
                                 blendTile->tile->textureWidth, blendTile->tile->textureHeight);
      }
    }
    SetupIfStale();
  } else if (index > 0 && device != nullptr) {
    G_D3D11_ChangeDrawTexture(device->texture, device->shaderResourceView);
    SetupIfStale();
  }
}

// The blend-texture position of a point of the drawn Graph (texture mode 2).
void BlendCoords(const GraphDrawTile* blendTile, float gx, float gy, float* bu, float* bv) {
  if (blendTile == nullptr || B.textureMode != 2) {
    *bu = *bv = 0.0f;
    return;
  }
  *bu = (gx - blendTile->corner[0].x) * C.blendTextureInvWidth;
  *bv = (gy - blendTile->corner[0].y) * C.blendTextureInvHeight;
}

// The tile's four corners with their texture and blend positions; screen positions are the
// Graph-space corners until the caller places them.
void TileCorners(const GraphRecord* graph, const GraphRecord* blend, int32_t index, D3D11QuadCorner q[4]) {
  const GraphDrawTile& tile = graph->drawTiles[index];
  const GraphDrawTile* blendTile = BlendTile(graph, blend, index);
  for (int32_t k = 0; k < 4; k++) {
    const GraphDrawTile::Corner& corner = tile.corner[k];
    q[k].x = corner.x;
    q[k].y = corner.y;
    q[k].u = corner.u;
    q[k].v = corner.v;
    BlendCoords(blendTile, corner.x, corner.y, &q[k].bu, &q[k].bv);
  }
}

void AppendQuad(const D3D11QuadCorner q[4], const int32_t order[4]) {
  if (B.textureMode != 1 && B.textureMode != 2) return;
  uint8_t* out = D3D11Batch_AppendQuads(1);
  if (out == nullptr) return;
  for (int32_t i = 0; i < 4; i++) {
    const D3D11QuadCorner& c = q[order[i]];
    out = D3D11Draw_PutVertex(out, c.x, c.y, B.drawColor, c.u, c.v, c.bu, c.bv);
  }
}

bool InsideDrawArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const int32_t* area = g_GraphicsState.drawArea;
  return left >= area[0] && top >= area[1] && right <= area[2] && bottom <= area[3];
}

float BlendClipWidth() { return B.textureMode == 2 ? float(C.blendTextureWidth) : 0.0f; }
float BlendClipHeight() { return B.textureMode == 2 ? float(C.blendTextureHeight) : 0.0f; }

}  // namespace

int D3D11Draw_GraphAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int drawFlags,
                      int integerPos) {
  if (!D3D11_HasDevice()) return -1;
  if (!GraphStart(graph, drawFlags | (integerPos ? D3D11_DRAWFLAG_PIXEL_EXACT : 0))) return -1;
  const bool inside = InsideDrawArea(x, y, x + graph->width, y + graph->height);
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    D3D11QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (D3D11QuadCorner& c : q) {
      c.x += xf;
      c.y += yf;
    }
    if (!inside) {
      const GraphDrawTile& tile = graph->drawTiles[i];
      G_D3D11_ClipQuad(q, g_GraphicsState.drawAreaF, TileWidth(tile), TileHeight(tile), 1.0f, 1.0f, BlendClipWidth(),
                       BlendClipHeight());
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

int D3D11Draw_StretchedGraph(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                             GraphRecord* graph, GraphRecord* blend, int drawFlags, int integerPos) {
  if (!D3D11_HasDevice()) return -1;
  if (x1 == x2 || y1 == y2) return -1;
  const int32_t exact = (integerPos && g_GraphicsState.drawMode != 1) ? D3D11_DRAWFLAG_PIXEL_EXACT : 0;
  if (!GraphStart(graph, drawFlags | exact)) return -1;
  const float sx = (x2f - x1f) / graph->widthF, sy = (y2f - y1f) / graph->heightF;
  const bool inside =
      InsideDrawArea(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    D3D11QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (D3D11QuadCorner& c : q) {
      c.x = x1f + sx * c.x;
      c.y = y1f + sy * c.y;
    }
    if (!inside) {
      const GraphDrawTile& tile = graph->drawTiles[i];
      G_D3D11_ClipQuad(q, g_GraphicsState.drawAreaF, TileWidth(tile), TileHeight(tile), sx, sy, BlendClipWidth(),
                       BlendClipHeight());
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

int D3D11Draw_RotatedGraph(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                           GraphRecord* blend, int drawFlags, int flipX, int flipY, int integerPos) {
  if (!D3D11_HasDevice()) return -1;
  if (scale == 0.0) return -1;
  if (!GraphStart(graph, drawFlags)) return -1;
  D3D11RotateInput in = {};
  in.x = x;
  in.y = y;
  in.xf = xf;
  in.yf = yf;
  in.scale = scale;
  in.angle = angle;
  in.width = graph->width;
  in.height = graph->height;
  in.widthF = graph->widthF;
  in.heightF = graph->heightF;
  in.flipX = flipX;
  in.flipY = flipY;
  in.integerPos = integerPos;
  in.drawMode = g_GraphicsState.drawMode;
  D3D11RotateFrame frame;
  G_D3D11_RotateFrame(&in, &frame);
  const int32_t oneTile = graph->drawTileCount == 1 ? 1 : 0;
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    D3D11QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (D3D11QuadCorner& c : q) G_D3D11_RotatePoint(&frame, c.x, c.y, &c.x, &c.y);
    if (B.textureMode == 1) G_D3D11_RotateShift(&frame, oneTile, q);
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}

int D3D11Draw_GraphFourCorners(const float corners[4][2], GraphRecord* graph, GraphRecord* blend, int drawFlags) {
  if (!D3D11_HasDevice()) return -1;
  if (blend != nullptr) {
    int32_t whole[4][2];
    for (int32_t k = 0; k < 4; k++) {
      whole[k][0] = int32_t(corners[k][0]);
      whole[k][1] = int32_t(corners[k][1]);
    }
    return D3D11Draw_GraphFourCornersSplit(whole, graph, blend, drawFlags);
  }
  if (!GraphStart(graph, drawFlags)) return -1;
  if (graph->drawTileCount == 1) return D3D11Draw_TileFourCorners(corners, &graph->drawTiles[0], 0);
  const double w = graph->widthF, h = graph->heightF;
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    const GraphDrawTile& tile = graph->drawTiles[i];
    float placed[4][2];
    for (int32_t k = 0; k < 4; k++) {
      const double s = tile.corner[k].x / w, t = tile.corner[k].y / h;
      const double lx = corners[0][0] + (double(corners[2][0]) - corners[0][0]) * t;
      const double ly = corners[0][1] + (double(corners[2][1]) - corners[0][1]) * t;
      const double rx = corners[1][0] + (double(corners[3][0]) - corners[1][0]) * t;
      const double ry = corners[1][1] + (double(corners[3][1]) - corners[1][1]) * t;
      placed[k][0] = float(lx + (rx - lx) * s);
      placed[k][1] = float(ly + (ry - ly) * s);
    }
    D3D11Draw_TileFourCorners(placed, &tile, 0);
  }
  return 0;
}

int D3D11Draw_GraphFourCornersSplit(const int32_t corners[4][2], GraphRecord* graph, GraphRecord* blend,
                                    int drawFlags) {
  if (!D3D11_HasDevice()) return -1;
  const int32_t(*c)[2] = corners;
  if (c[0][0] == c[2][0] && c[1][0] == c[3][0] && c[0][1] == c[1][1] && c[2][1] == c[3][1]) {
    return D3D11Draw_StretchedGraph(c[0][0], c[0][1], c[3][0], c[3][1], float(c[0][0]), float(c[0][1]),
                                    float(c[3][0]), float(c[3][1]), graph, blend, drawFlags, 1);
  }
  if (blend == nullptr) {
    float asFloat[4][2];
    for (int32_t k = 0; k < 4; k++) {
      asFloat[k][0] = float(c[k][0]);
      asFloat[k][1] = float(c[k][1]);
    }
    return D3D11Draw_GraphFourCorners(asFloat, graph, nullptr, drawFlags);
  }
  if (!GraphStart(graph, drawFlags | D3D11_DRAWFLAG_PIXEL_EXACT)) return -1;
  const double w = graph->widthF, h = graph->heightF;
  const double tlx = c[0][0], tly = c[0][1], trx = c[1][0], try_ = c[1][1];
  const double blx = c[2][0], bly = c[2][1], brx = c[3][0], bry = c[3][1];
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    BindTile(graph, blend, i);
    const GraphDrawTile& tile = graph->drawTiles[i];
    D3D11QuadCorner q[4];
    TileCorners(graph, blend, i, q);
    for (int32_t k = 0; k < 4; k++) {
      const double gx = tile.corner[k].x, gy = tile.corner[k].y;
      double x, y;
      if (tile.cornerAboveDiagonal[k]) {
        x = tlx + gx * (trx - tlx) / w + gy * (blx - tlx) / h;
        y = tly + gx * (try_ - tly) / w + gy * (bly - tly) / h;
      } else {
        x = brx + (gx - w) * (brx - blx) / w + (gy - h) * (brx - trx) / h;
        y = bry + (gx - w) * (bry - bly) / w + (gy - h) * (bry - try_) / h;
      }
      q[k].x = float(x);
      q[k].y = float(y);
    }
    const float cross = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
    AppendQuad(q, cross <= 0.0f ? kSwappedOrder : kQuadOrder);
  }
  return 0;
}

int D3D11Draw_TileFourCorners(const float corners[4][2], const GraphDrawTile* tile, uint8_t oneQuad) {
  if (!D3D11_HasDevice()) return -1;
  const D3D11TileDevice* device = tile != nullptr ? TileDevice(*tile) : nullptr;
  if (device == nullptr) return -1;
  G_D3D11_ChangeDrawTexture(device->texture, device->shaderResourceView);
  SetupIfStale();
  if (oneQuad != 0 || G_D3D11_ParallelogramCount(corners) == 2) {
    // The tile's own texture rectangle, mapped as a stretched draw maps it: no texel is
    // pulled in at the edges.
    const float left = tile->corner[0].u, top = tile->corner[0].v;
    const float right = tile->corner[1].u, bottom = tile->corner[2].v;
    const float px[4] = {corners[0][0], corners[1][0], corners[2][0], corners[3][0]};
    const float py[4] = {corners[0][1], corners[1][1], corners[2][1], corners[3][1]};
    if (oneQuad != 0 || QuadEdgesLevelOrUpright(px, py)) {
      const D3D11QuadCorner q[4] = {{px[0], py[0], left, top, 0, 0},
                                    {px[1], py[1], right, top, 0, 0},
                                    {px[2], py[2], left, bottom, 0, 0},
                                    {px[3], py[3], right, bottom, 0, 0}};
      AppendQuad(q, G_D3D11_FourPointOrder(corners) ? kSwappedOrder : kQuadOrder);
      return 0;
    }
    // Cut at the grid's points around the rim, so that a neighbour drawn as a grid meets it.
    D3D11QuadCorner rim[kQuadRimQuadCount][4];
    QuadRimCorners(px, py, left, top, right, bottom, rim);
    for (const D3D11QuadCorner* q : rim) AppendQuad(q, kQuadOrder);
    return 0;
  }
  VERTEX2D grid[64];
  G_D3D11_BuildFourPointGrid(corners, tile, g_GraphicsState.drawZ, B.drawColor, grid);
  D3D11Draw_VertexGrid(grid, 8, 8);
  return 0;
}

int D3D11Draw_GraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend) {
  if (!D3D11_HasDevice()) return -1;
  if (list == nullptr || graph == nullptr || graph->drawTileCount != 1) return -1;
  if (!GraphStart(graph, list->drawFlags)) return -1;
  float blendCoords[4][2] = {};
  if (B.textureMode == 2) {
    BindTile(graph, blend, 0);
    const GraphDrawTile* blendTile = BlendTile(graph, blend, 0);
    if (blendTile != nullptr) {
      for (int32_t k = 0; k < 4; k++) {
        blendCoords[k][0] = (graph->drawTiles[0].corner[k].x - blendTile->corner[k].x) * C.blendTextureInvWidth;
        blendCoords[k][1] = (graph->drawTiles[0].corner[k].y - blendTile->corner[k].y) * C.blendTextureInvHeight;
      }
    }
  }
  for (int32_t e = 0; e < list->count; e++) {
    const GraphRectEntry& entry = list->entries[e];
    D3D11QuadCorner q[4];
    for (int32_t k = 0; k < 4; k++) {
      q[k] = {entry.corner[k].x, entry.corner[k].y, entry.corner[k].u, entry.corner[k].v, blendCoords[k][0],
              blendCoords[k][1]};
    }
    AppendQuad(q, kQuadOrder);
  }
  return 0;
}
