// ZkGraphicsD3D11DrawPure: the Direct3D 11 back end's drawing, as far as it needs no device
// object of its own: the draw preparation and the choice of pixel shader, blend row and
// alpha test (G_D3D11_PrepareDraw, G_D3D11_SetupNormalDraw), the untextured primitives
// (boxes, outlines, triangles, circles, vertex lists and grids) and the Graph draws (at a
// position, stretched, rotated, on four corners, as rectangle lists), and the rules they are
// built from (vertex colours, box and circle vertices, grid strips, rotation frames, UV
// clipping), which the tests check as tables.
// Pure: no Windows header. The device is reached through the state cache's call table
// (g_D3D11Calls) and, for the draws that go through the common dynamic buffers, through
// g_D3D11CommonDraws, which the Windows half fills (ZkGraphicsD3D11Draw.cpp) and tests fill
// with recording fakes. The dispatch layer's twins (G_D3D11_DrawFilledBox, ...) are defined
// by the Windows half over the D3D11Draw_ functions here.
// Depends on: ZkGraphicsD3D11State (cache, batch, setters), ZkGraphics and ZkGraphicsGraph
// (the core's draw state and Graph records), ZkLog.
// Leaves out: the textures, uploads and platform functions (Windows/ZkGraphicsD3D11Texture,
// Windows/ZkGraphicsD3D11PF).
#pragma once

#include <cstdint>

#include "ZkGraphics.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"

// ---------------------------------------------------------------------------------------
// Device records laid over the graphics core's opaque areas.

// A body tile's device objects (over GraphTileDevice).
struct D3D11TileDevice {
  ID3D11Texture2D* multisampleTexture;
  ID3D11Texture2D* texture;  // a user texture of the body is not owned
  ID3D11ShaderResourceView* shaderResourceView;
  ID3D11RenderTargetView** renderTargetViews;  // faces x mip levels, index face x mips + mip
  ID3D11Texture2D* depthTexture;
  ID3D11DepthStencilView** depthStencilViews;  // one per mip level
};
static_assert(sizeof(D3D11TileDevice) <= sizeof(GraphTileDevice), "the tile device record fits its area");

// A shadow map's device objects (over the ShadowMapRecord's back-end area).
struct D3D11ShadowMapArea {
  ID3D11Texture2D* colorTexture;
  ID3D11ShaderResourceView* shaderResourceView;
  ID3D11RenderTargetView* renderTargetView;
  ID3D11Texture2D* depthTexture;
  ID3D11DepthStencilView* depthStencilView;
};
static_assert(sizeof(D3D11ShadowMapArea) <= sizeof(GraphicsBackEndArea), "the shadow-map record fits its area");

// The device record of a body tile (null for none).
D3D11TileDevice* D3D11_TileDevice(const GraphBodyTile* tile);
// The shadow map's device record (null for none).
D3D11ShadowMapArea* D3D11_ShadowMapDevice(ShadowMapRecord* shadowMap);

// ---------------------------------------------------------------------------------------
// Draw flags (the draw-flags word of the preparation).

constexpr int32_t D3D11_DRAWFLAG_TRANS = 0x1;          // honour the colour key or alpha channel
constexpr int32_t D3D11_DRAWFLAG_PIXEL_EXACT = 0x2;    // unscaled at whole pixels, or nearest neighbour
constexpr int32_t D3D11_DRAWFLAG_UNTEXTURED_2D = 0x20; // the untextured 2D primitives pass exactly this
constexpr int32_t D3D11_DRAWFLAG_FOG = 0x80;
constexpr int32_t D3D11_DRAWFLAG_KEEP_SETUP = 0x100;   // leave blend, alpha test and shaders alone
constexpr int32_t D3D11_DRAWFLAG_LIGHTING = 0x200;
constexpr int32_t D3D11_DRAWFLAG_SPECULAR = 0x400;
constexpr int32_t D3D11_DRAWFLAG_DEPTH_3D = 0x800;
constexpr int32_t D3D11_DRAWFLAG_CORE_ADDRESS = 0x1000;
constexpr int32_t D3D11_DRAWFLAG_CULL = 0x4000;
constexpr int32_t D3D11_DRAWFLAG_TEXTURED = 0x8000;
constexpr int32_t D3D11_DRAWFLAG_TEX_ALPHA = 0x10000;
constexpr int32_t D3D11_DRAWFLAG_TEX_COLORKEY = 0x20000;

// ---------------------------------------------------------------------------------------
// Shader choice (pure rules).

// The transparency flags of a draw (colour key tested, alpha blended) from its draw flags,
// the core's blend mode and its draw mode (0 nearest, 1 bilinear).
void G_D3D11_TransparencyFlags(int32_t flags, int32_t blendMode, int32_t drawMode, int32_t* colorKey,
                               int32_t* alpha);

// What the set-up reads.
struct D3D11NormalDrawInput {
  int32_t requestedBlendMode;  // 0..27
  int32_t colorKey;
  int32_t alpha;
  int32_t hasTexture;
  int32_t hasBlendTexture;
  int32_t blendKind;  // 0 cross-fade, 1 border wipe, 2 blend alpha
  int32_t blendRatio;
  int32_t borderParam;
  int32_t borderRange;
  int32_t requestedAlphaTestMode;  // -1: the back end's default
  int32_t requestedAlphaTestRef;
  int32_t depthTestOn;
  int32_t extraTargets;  // render targets other than target 0 are bound
  int32_t colorMultiply;
};

// What it chooses.
struct D3D11NormalDrawChoice {
  int32_t row;         // effective blend mode: the row of the blend-mode table
  int32_t blendClass;  // of that row
  int32_t textureMode; // 0 none, 1 texture, 2 texture and blend texture
  int32_t opaque;
  int32_t variant;     // alpha-test variant of the pixel shader
  int32_t alphaTestOn;
  int32_t alphaTestMode;  // 5 (greater) while off
  int32_t alphaTestRef;   // -1 while off
  int32_t textured;       // 1: shaderIndex is into the textured table, 0: the untextured one
  int32_t shaderIndex;
  int32_t skip;           // the batch draws nothing (a border wipe at 255)
  int32_t hasFactor;
  float factor[4];
};
void G_D3D11_ChooseNormalDraw(const D3D11NormalDrawInput* in, D3D11NormalDrawChoice* out);

// Pixel-shader table indices: untextured [class 7][variant 2]; textured [block 4][class 7]
// [colour multiply 2][opaque 2][variant 2] (block 0 no blend texture, 1..3 blend kind 0..2).
int32_t G_D3D11_UntexturedShaderIndex(int32_t blendClass, int32_t variant);
int32_t G_D3D11_TexturedShaderIndex(int32_t block, int32_t blendClass, int32_t colorMultiply, int32_t opaque,
                                    int32_t variant);

// ---------------------------------------------------------------------------------------
// Draw preparation (stateful; the cache and the core's draw state).

void G_D3D11_PrepareDraw(int32_t flags);
// G_D3D11_SetupNormalDraw is declared by ZkGraphicsD3D11State.h.

// The start of the untextured primitives: removes the draw texture and prepares with the
// draw-flags word 32 when anything changed since.
void D3D11Draw_UntexturedPrologue();

// ---------------------------------------------------------------------------------------
// Colours and vertices (pure rules).

// The packed draw colour: with BGRA vertex colours alpha << 24 | red << 16 | green << 8 |
// blue, else alpha << 24 | blue << 16 | green << 8 | red; alpha = the blend parameter when
// the blend mode is not 0, else 255.
uint32_t G_D3D11_PackDrawColorValue(int32_t bgraColors, int32_t blendMode, int32_t blendParam, int32_t brightRed,
                                    int32_t brightGreen, int32_t brightBlue);
// A primitive's vertex colour: the packed colour's bytes scaled by the screen colour code's
// channels (r = bits 16-23, g = 8-15, b = 0-7) in the byte order of the packed colour.
uint32_t G_D3D11_PrimitiveColor(uint32_t packed, uint32_t colorCode, int32_t bgraColors);

// Clips a filled box to the draw area (left, top, right, bottom) after ordering its corners;
// 0 when nothing is left.
int32_t G_D3D11_ClipFilledBox(const int32_t area[4], int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
// The four corners (x, y) of the quad (x1, y1)-(x2, y2) in the batch's order: (x1, y1),
// (x2, y1), (x1, y2), (x2, y2) (the batch draws the triangles (0, 1, 2) and (3, 2, 1)).
void G_D3D11_QuadPositions(float x1, float y1, float x2, float y2, float out[4][2]);
// The four one-pixel strips of a box outline as four quads, 16 corners.
void G_D3D11_BoxOutlinePositions(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float out[16][2]);

// Receives the points and lines of the circle walks.
struct D3D11CircleSink {
  void* context;
  void (*point)(void* context, float x, float y);
  void (*line)(void* context, float x1, float y1, float x2, float y2);
};
// The outline points of a circle of thickness 1 (points outside the area skipped).
void G_D3D11_CircleOutlinePoints(int32_t x, int32_t y, int32_t r, const int32_t area[4], const D3D11CircleSink* sink);
// The spans of a filled circle as lines; `rowFlags` holds one cleared byte per row up to
// the area's bottom and marks the rows filled.
void G_D3D11_CircleFillSpans(int32_t x, int32_t y, int32_t r, const int32_t area[4], uint8_t* rowFlags,
                             const D3D11CircleSink* sink);
// The spans of a ring from the graphics core's span table (BuildCircleSpanTable; rows
// top..bottom-1 of the area) as lines.
void G_D3D11_CircleThickSpans(const CircleSpan* table, const int32_t area[4], const D3D11CircleSink* sink);

// Largest index list of one grid draw.
constexpr int32_t D3D11_GRID_INDEX_LIST = 1000;
// The 16-bit triangle-strip indices of a grid of `columns` x `rows` vertices, handed to
// `draw` in lists of at most 1,000. -1 when columns or rows are below 2, when one row pair
// cannot fit a list or when the vertices cannot be indexed with 16 bits.
int32_t G_D3D11_BuildGridStrips(int32_t columns, int32_t rows, void* context,
                                void (*draw)(void* context, const uint16_t* indices, int32_t count));

// ---------------------------------------------------------------------------------------
// Graph quads (pure rules).

// One corner of a quad: screen position, texture position, blend-texture position.
struct D3D11QuadCorner {
  float x, y;
  float u, v;
  float bu, bv;
};

// Clamps the corners of a quad into the draw area and moves u, v (by the clamped distance
// over texture size x scale) and bu, bv (over the blend texture's size) with them.
void G_D3D11_ClipQuad(D3D11QuadCorner corners[4], const float area[4], float textureWidth, float textureHeight,
                      float scaleX, float scaleY, float blendWidth, float blendHeight);

// How a rotated Graph is placed.
struct D3D11RotateInput {
  int32_t x, y;
  float xf, yf;
  double scale;
  double angle;  // radians
  int32_t width, height;
  float widthF, heightF;
  int32_t flipX, flipY;
  int32_t integerPos;
  int32_t drawMode;  // 0 nearest neighbour
};
struct D3D11RotateFrame {
  int32_t rotate;  // 0: angle 0, no sine or cosine
  double s, c;
  double cx, cy;   // centre in the Graph's pixels
  double px, py;   // screen position of the centre
  double fx, fy;   // scale with the flips
  int32_t subPixel, centred, snap;
  int32_t oddWidth, oddHeight;
};
void G_D3D11_RotateFrame(const D3D11RotateInput* in, D3D11RotateFrame* out);
// The screen position of a Graph-space point.
void G_D3D11_RotatePoint(const D3D11RotateFrame* frame, double gx, double gy, float* sx, float* sy);
// The half-pixel correction of a rotated quad (texture mode 1): corners top-left, top-right,
// bottom-left, bottom-right, moved by -0.5 on the axes the frame's rules name, where an
// axis-aligned edge runs through pixel centres.
void G_D3D11_RotateShift(const D3D11RotateFrame* frame, int32_t oneTile, D3D11QuadCorner corners[4]);

// 0, 1 or 2: how many pairs of opposite edges of the four points are parallel and equal
// (within a pixel).
int32_t G_D3D11_ParallelogramCount(const float p[4][2]);
// The vertex order of a one-quad four-point draw: 1 for P1, P3, P2, P4, P2, P3 (both
// triangles wound the other way), else 0 for P1, P2, P3, P4, P3, P2.
int32_t G_D3D11_FourPointOrder(const float p[4][2]);
// The 8 x 8 VERTEX2D grid of a tile drawn onto four points (row by row).
void G_D3D11_BuildFourPointGrid(const float p[4][2], const GraphDrawTile* tile, float z, uint32_t color,
                                VERTEX2D out[64]);

// ---------------------------------------------------------------------------------------
// Platform-function rules.

// One read-back pixel as 0xFFRRGGBB: float channels (half or single; missing green, blue
// taken as 1.0) clamped to 0..1 and scaled to 0..255, 16- and 32-bit integer pixels split
// by their format; other formats give black.
uint32_t G_D3D11_ReadBackPixelColor(const ColorFormat* format, const void* pixel);
// The shader model of a feature level: 500 for 11_x, 400 for 10_x, 200 for 9_x, else 0.
int32_t G_D3D11_ShaderVersionForLevel(int32_t featureLevel);

// ---------------------------------------------------------------------------------------
// The maximum-brightness scaling (shared with the Direct3D 9 back end).

// Scales (r, g, b) to the same hue at full brightness; (255, 255, 255) for black and for grey.
void ScaleRGBToMaxBrightness(int32_t r, int32_t g, int32_t b, uint8_t* outR, uint8_t* outG, uint8_t* outB);

// ---------------------------------------------------------------------------------------
// Drawing (stateful). Results as the dispatch layer's twins: 0, or -1 without a device or on
// a failed check.

// The draws through the common dynamic buffers; the Windows half points these at
// G_D3D11_DrawCommon and G_D3D11_DrawIndexedCommon.
struct D3D11CommonDrawCalls {
  int (*DrawCommon)(int format, int topology, const void* vertices, int count, int setVertexShader);
  int (*DrawIndexedCommon)(int format, int topology, const void* vertices, int count, const void* indices,
                           int indexCount, int indexFormat, int setVertexShader);
};
extern D3D11CommonDrawCalls g_D3D11CommonDraws;

// The packed draw colour of the core's draw state.
uint32_t D3D11Draw_PackDrawColor();
// Writes one 2D vertex in the layout of the batch's texture mode (z = the core's draw Z,
// rhw 1; u, v the draw texture's, bu, bv the blend texture's) and returns the next slot.
uint8_t* D3D11Draw_PutVertex(uint8_t* out, float x, float y, uint32_t color, float u, float v, float bu, float bv);

int D3D11Draw_FilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int D3D11Draw_BoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
int D3D11Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int D3D11Draw_Circle(int x, int y, int radius, uint32_t color, int fill, int shiftX, int shiftY);
int D3D11Draw_CircleThick(int x, int y, int radius, uint32_t color, int thickness);
int D3D11Draw_VertexArray(const VERTEX2D* vertices, int count, int topology, GraphRecord* graph, int drawFlags,
                          int flag3D, int tile);
int D3D11Draw_VertexGrid(const VERTEX2D* vertices, int columns, int rows);

int D3D11Draw_GraphAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int drawFlags,
                      int integerPos);
int D3D11Draw_StretchedGraph(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                             GraphRecord* graph, GraphRecord* blend, int drawFlags, int integerPos);
int D3D11Draw_RotatedGraph(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                           GraphRecord* blend, int drawFlags, int flipX, int flipY, int integerPos);
// Corners top-left, top-right, bottom-left, bottom-right.
int D3D11Draw_GraphFourCorners(const float corners[4][2], GraphRecord* graph, GraphRecord* blend, int drawFlags);
int D3D11Draw_GraphFourCornersSplit(const int32_t corners[4][2], GraphRecord* graph, GraphRecord* blend,
                                    int drawFlags);
int D3D11Draw_TileFourCorners(const float corners[4][2], const GraphDrawTile* tile, uint8_t oneQuad);
int D3D11Draw_GraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend);
