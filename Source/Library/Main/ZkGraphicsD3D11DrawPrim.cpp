// ZkGraphicsD3D11DrawPrim: the Direct3D 11 halves of the untextured 2D primitives (filled
// and outlined boxes and triangles go into the vertex batch; circles, rings, caller's vertex
// lists and vertex grids are drawn at once through the common dynamic buffers) and the
// vertex writer the Graph draws share.
// Pure: the batch and the setters of the state cache, the common draws of
// g_D3D11CommonDraws. Depends on ZkGraphicsD3D11DrawPure (rules), the core's scratch buffers
// and its ring span table (ZkGraphicsDraw).
#include <cstddef>
#include <cstring>

#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsD3D11DrawPrim.cpp"

D3D11CommonDrawCalls g_D3D11CommonDraws = {};

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;
D3D11VertexBatch& B = g_D3D11VertexBatch;

int CommonDraw(int format, int topology, const void* vertices, int count) {
  if (g_D3D11CommonDraws.DrawCommon == nullptr) return -1;
  return g_D3D11CommonDraws.DrawCommon(format, topology, vertices, count, 1);
}

void PutCorners(uint8_t* out, const float (*corners)[2], int32_t count, uint32_t color) {
  for (int32_t i = 0; i < count; i++) out = D3D11Draw_PutVertex(out, corners[i][0], corners[i][1], color, 0, 0, 0, 0);
}

// Appends `count` corners of one topology to the batch in the primitive's colour.
void AppendCorners(int32_t topology, const float (*corners)[2], int32_t count, uint32_t color) {
  if (uint8_t* out = D3D11Batch_Append(topology, count)) PutCorners(out, corners, count, color);
}

// Appends `quads` quads of four corners each to the batch in the primitive's colour.
void AppendQuads(const float (*corners)[2], int32_t quads, uint32_t color) {
  if (uint8_t* out = D3D11Batch_AppendQuads(quads)) PutCorners(out, corners, quads * 4, color);
}

uint32_t PrimitiveColor(uint32_t code) { return G_D3D11_PrimitiveColor(B.drawColor, code, g_GraphicsState.bgraVertexColors); }

// Gathers the points or lines of a circle into scratch buffer 0 and draws them 2,000
// vertices at a time.
constexpr int32_t kCircleBatch = 2000;

struct CircleGather {
  VERTEX_NOTEX_2D* vertices;
  int32_t count;
  int32_t topology;
  uint32_t color;
  float z;
};

void GatherFlush(CircleGather* gather) {
  // A failed common draw (its buffer could not grow; logged there) only loses this batch.
  if (gather->count > 0) CommonDraw(D3D11_VERTEX_NOTEX_2D, gather->topology, gather->vertices, gather->count);
  gather->count = 0;
}

void GatherVertex(CircleGather* gather, float x, float y) {
  gather->vertices[gather->count++] = VERTEX_NOTEX_2D{x, y, gather->z, 1.0f, gather->color};
}

void GatherPoint(void* context, float x, float y) {
  CircleGather* gather = static_cast<CircleGather*>(context);
  GatherVertex(gather, x, y);
  if (gather->count >= kCircleBatch) GatherFlush(gather);
}

void GatherLine(void* context, float x1, float y1, float x2, float y2) {
  CircleGather* gather = static_cast<CircleGather*>(context);
  GatherVertex(gather, x1, y1);
  GatherVertex(gather, x2, y2);
  if (gather->count >= kCircleBatch) GatherFlush(gather);
}

CircleGather StartGather(int32_t topology, uint32_t color) {
  return CircleGather{static_cast<VERTEX_NOTEX_2D*>(g_GraphicsState.tempBuffer[0]), 0, topology, color,
                      g_GraphicsState.drawZ};
}

}  // namespace

uint8_t* D3D11Draw_PutVertex(uint8_t* out, float x, float y, uint32_t color, float u, float v, float bu, float bv) {
  const float z = g_GraphicsState.drawZ;
  switch (B.textureMode) {
    case 0: {
      const VERTEX_NOTEX_2D vertex = {x, y, z, 1.0f, color};
      std::memcpy(out, &vertex, sizeof(vertex));
      return out + sizeof(vertex);
    }
    case 1: {
      const VERTEX2D vertex = {x, y, z, 1.0f, color, u, v};
      std::memcpy(out, &vertex, sizeof(vertex));
      return out + sizeof(vertex);
    }
    default: {
      VERTEX_BLENDTEX_2D vertex = {x, y, z, 1.0f, color, 0, bu, bv, u, v};
      // The specular colour is not written: the shaders do not read it.
      std::memcpy(out, &vertex, offsetof(VERTEX_BLENDTEX_2D, specular));
      std::memcpy(out + offsetof(VERTEX_BLENDTEX_2D, u1), &vertex.u1, sizeof(float) * 4);
      return out + sizeof(vertex);
    }
  }
}

int D3D11Draw_FilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!D3D11_HasDevice()) return -1;
  if (!G_D3D11_ClipFilledBox(g_GraphicsState.drawArea, &x1, &y1, &x2, &y2)) return 0;
  D3D11Draw_UntexturedPrologue();
  float corners[4][2];
  G_D3D11_QuadPositions(float(x1), float(y1), float(x2), float(y2), corners);
  AppendQuads(corners, 1, PrimitiveColor(color));
  return 0;
}

int D3D11Draw_BoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!D3D11_HasDevice()) return -1;
  D3D11Draw_UntexturedPrologue();
  float corners[16][2];
  G_D3D11_BoxOutlinePositions(x1, y1, x2, y2, corners);
  AppendQuads(corners, 4, PrimitiveColor(color));
  return 0;
}

int D3D11Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  if (!D3D11_HasDevice()) return -1;
  D3D11Draw_UntexturedPrologue();
  if (fill) {
    // A quad whose second triangle has no area, so that it joins the batch's quads.
    const float corners[4][2] = {{float(x1), float(y1)}, {float(x2), float(y2)}, {float(x3), float(y3)}, {float(x3), float(y3)}};
    AppendQuads(corners, 1, PrimitiveColor(color));
  } else {
    float corners[6][2];
    TriangleOutlineLineEnds(x1, y1, x2, y2, x3, y3, 0.5f, corners);  // pixel centres at + 0.5
    AppendCorners(ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST, corners, 6, PrimitiveColor(color));
  }
  return 0;
}

int D3D11Draw_Circle(int x, int y, int radius, uint32_t color, int fill, int, int) {
  // The core always passes 0 for both shift flags; the circle is the one drawn with both 0.
  D3D11Batch_FlushAll();
  if (!D3D11_HasDevice()) return -1;
  GraphicsState& g = g_GraphicsState;
  if (EnsureTempBufferSize(0, sizeof(VERTEX_NOTEX_2D) * kCircleBatch) != 0) return -1;
  D3D11Draw_UntexturedPrologue();
  const uint32_t vertexColor = PrimitiveColor(color);
  if (!fill) {
    CircleGather gather = StartGather(ZK_D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, vertexColor);
    const D3D11CircleSink sink = {&gather, GatherPoint, nullptr};
    G_D3D11_CircleOutlinePoints(x, y, radius, g.drawArea, &sink);
    GatherFlush(&gather);
    return 0;
  }
  const size_t rows = g.drawArea[3] > 0 ? size_t(g.drawArea[3]) : 1;
  if (EnsureTempBufferSize(1, rows) != 0) {
    // NOTE: a circle that could not be drawn reports the failure (-1), whatever the log did.
    AppendLogTextW(ZK_W("メモリの確保に失敗しました in G_D3D_DrawCircle"));
    return -1;
  }
  std::memset(g.tempBuffer[1], 0, rows);
  CircleGather gather = StartGather(ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST, vertexColor);
  const D3D11CircleSink sink = {&gather, nullptr, GatherLine};
  G_D3D11_CircleFillSpans(x, y, radius, g.drawArea, static_cast<uint8_t*>(g.tempBuffer[1]), &sink);
  GatherFlush(&gather);
  return 0;
}

int D3D11Draw_CircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  if (thickness <= 1) return -1;
  D3D11Batch_FlushAll();
  GraphicsState& g = g_GraphicsState;
  if (!D3D11_HasDevice() || EnsureTempBufferSize(0, sizeof(VERTEX_NOTEX_2D) * kCircleBatch) != 0) return -1;
  D3D11Draw_UntexturedPrologue();
  const uint32_t vertexColor = PrimitiveColor(color);
  const size_t rows = g.drawArea[3] > 0 ? size_t(g.drawArea[3]) : 1;
  if (EnsureTempBufferSize(1, sizeof(CircleSpan) * rows) != 0) return -1;
  std::memset(g.tempBuffer[1], 0, sizeof(CircleSpan) * rows);
  CircleSpan* table = static_cast<CircleSpan*>(g.tempBuffer[1]);
  BuildCircleSpanTable(x, y, radius, thickness, table);
  CircleGather gather = StartGather(ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST, vertexColor);
  const D3D11CircleSink sink = {&gather, nullptr, GatherLine};
  G_D3D11_CircleThickSpans(table, g.drawArea, &sink);
  GatherFlush(&gather);
  return 0;
}

int D3D11Draw_VertexArray(const VERTEX2D* vertices, int count, int topology, GraphRecord* graph, int drawFlags,
                          int flag3D, int tile) {
  D3D11Batch_FlushAll();
  if (!D3D11_HasDevice()) return -1;
  if (vertices == nullptr || count <= 0) return 0;
  int32_t flags = drawFlags | (flag3D ? 0x5880 : 0x5000);
  if (graph != nullptr) {
    if (graph->body == nullptr || tile < 0 || tile >= graph->drawTileCount) return -1;
    const D3D11TileDevice* device = D3D11_TileDevice(graph->drawTiles[tile].tile);
    if (device == nullptr || device->texture == nullptr) return -1;
    flags |= D3D11_DRAWFLAG_TEXTURED;
    if (graph->body->request.alpha) flags |= D3D11_DRAWFLAG_TEX_ALPHA;
    if (graph->body->request.alphaTest) flags |= D3D11_DRAWFLAG_TEX_COLORKEY;
    if (C.drawTexture != device->texture) G_D3D11_ChangeDrawTexture(device->texture, device->shaderResourceView);
  } else if (C.drawTexture != nullptr) {
    G_D3D11_ChangeDrawTexture(nullptr, nullptr);
  }
  if (g_GraphicsState.settingsChanged || C.stateChanged || C.drawFlags != flags) G_D3D11_PrepareDraw(flags);

  if (g_GraphicsState.bgraVertexColors) {
    CommonDraw(D3D11_VERTEX2D, topology, vertices, count);
    return 0;
  }
  // Without BGRA vertex colours the layout reads R8G8B8A8: red and blue change places in a
  // copy, so the caller's list stays as it is.
  VERTEX2D* copy = static_cast<VERTEX2D*>(ZK_ALLOC(sizeof(VERTEX2D) * size_t(count)));
  if (copy == nullptr) return -1;
  for (int i = 0; i < count; i++) {
    copy[i] = vertices[i];
    const uint32_t c = vertices[i].color;
    copy[i].color = (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
  }
  CommonDraw(D3D11_VERTEX2D, topology, copy, count);
  MemFree(copy);
  return 0;
}

namespace {
struct GridDraw {
  const VERTEX2D* vertices;
  int32_t count;
};
void DrawGridList(void* context, const uint16_t* indices, int32_t count) {
  const GridDraw* grid = static_cast<const GridDraw*>(context);
  if (g_D3D11CommonDraws.DrawIndexedCommon == nullptr) return;
  g_D3D11CommonDraws.DrawIndexedCommon(D3D11_VERTEX2D, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, grid->vertices,
                                       grid->count, indices, count, ZK_DXGI_FORMAT_R16_UINT, 1);
}
}  // namespace

int D3D11Draw_VertexGrid(const VERTEX2D* vertices, int columns, int rows) {
  D3D11Batch_FlushAll();
  if (!D3D11_HasDevice()) return 0;
  if (columns < 2 || rows < 2) return -1;
  GridDraw grid = {vertices, columns * rows};
  return G_D3D11_BuildGridStrips(columns, rows, &grid, DrawGridList);
}
