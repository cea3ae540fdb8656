// ZkGraphicsD3D11Draw: the dispatch layer's drawing twins of the Direct3D 11 back end and
// the draw colour. The drawing itself is device-free (Main/ZkGraphicsD3D11DrawPrim and
// ...DrawGraph, over the state cache); these twins hand it the common-buffer draws of
// ZkGraphicsD3D11Buffer.cpp and forward their arguments.
// Depends on: ZkGraphicsD3D11DrawPure, the back end's buffers.
#include "Windows/ZkGraphicsD3D11.h"
#include "ZkGraphicsD3D11DrawPure.h"

namespace {

// The pure drawing reaches the common dynamic buffers through this table.
void InstallCommonDraws() {
  g_D3D11CommonDraws.DrawCommon = G_D3D11_DrawCommon;
  g_D3D11CommonDraws.DrawIndexedCommon = G_D3D11_DrawIndexedCommon;
}

}  // namespace

int G_D3D11_PF_UpdateDrawColor() {
  g_D3D11VertexBatch.drawColor = D3D11Draw_PackDrawColor();
  return 0;
}

int G_D3D11_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2) {
  InstallCommonDraws();
  return D3D11Draw_Circle(x, y, radius, color, fill, zero1, zero2);
}

int G_D3D11_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  InstallCommonDraws();
  return D3D11Draw_CircleThick(x, y, radius, color, thickness);
}

int G_D3D11_DrawFilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
  return D3D11Draw_FilledBox(x1, y1, x2, y2, color);
}

int G_D3D11_DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  return D3D11Draw_BoxOutline(x1, y1, x2, y2, color);
}

int G_D3D11_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  return D3D11Draw_Triangle(x1, y1, x2, y2, x3, y3, color, fill);
}

int G_D3D11_DrawVertexArray(const VERTEX2D* vertices, int count, int topology, GraphRecord* graph, int drawFlags,
                            int flag3D, int, int, int tile) {
  InstallCommonDraws();
  return D3D11Draw_VertexArray(vertices, count, topology, graph, drawFlags, flag3D, tile);
}

int G_D3D11_DrawGraphAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans,
                        int integerPos) {
  return D3D11Draw_GraphAt(x, y, xf, yf, graph, blend, trans, integerPos);
}

int G_D3D11_DrawStretchedGraph(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                               GraphRecord* graph, GraphRecord* blend, int trans, int integerPos) {
  return D3D11Draw_StretchedGraph(x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, trans, integerPos);
}

int G_D3D11_DrawRotatedGraph(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                             GraphRecord* blend, int trans, int turnX, int turnY, int integerPos) {
  return D3D11Draw_RotatedGraph(x, y, xf, yf, scale, angle, graph, blend, trans, turnX, turnY, integerPos);
}

int G_D3D11_DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphRecord* graph, GraphRecord* blend, int trans, int) {
  // The core's extra flag is always 0; a single tile is drawn as the four-point rules decide.
  InstallCommonDraws();
  const float corners[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  return D3D11Draw_GraphFourCorners(corners, graph, blend, trans);
}

int G_D3D11_DrawGraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend) {
  return D3D11Draw_GraphRectList(list, graph, blend);
}
