// ZkGraphicsD3D9GraphPure: the rules of the Direct3D 9 back end's texture half that need no
// device, kept apart so that they can be checked as tables: the device record of a Graph's
// texture tile (`D3D9TileTextureSet`), the placement, turning and snapping of rotated Graphs,
// the clipping of textured quads with their texture coordinates, the four-corner tests, grid and
// grid strips, the rectangles of the texture transfers (mip levels, edge repetition), the
// rectangles of the present, the reading of a compiled shader's constant table, and the
// light-combination tables and shader indices of the model shaders.
// Pure: no Windows header, no state.
#pragma once

#include <cstdint>

#include "ZkGraphicsD3D9Types.h"
#include "ZkGraphicsGraph.h"

// ---------------------------------------------------------------------------------------
// The device record of one texture tile of a Graph body (laid over GraphTileDevice).

struct D3D9TileTextureSet {
  IDirect3DBaseTexture9* texture;  // IDirect3DTexture9, or IDirect3DCubeTexture9 for a cube map
  IDirect3DSurface9* faces[6];     // level-0 surface of each face; a plain texture uses faces[0]
  IDirect3DSurface9* multisample;  // the multisample render surface of a multisampled render target
  IDirect3DSurface9* depth;        // the Graph's own depth-stencil surface
};
static_assert(sizeof(D3D9TileTextureSet) <= sizeof(GraphTileDevice), "the tile record fits its area");

// The record of a body tile, or null when the tile has no device record.
inline D3D9TileTextureSet* D3D9_TileSet(const GraphBodyTile* tile) {
  return tile != nullptr && tile->device != nullptr ? reinterpret_cast<D3D9TileTextureSet*>(tile->device) : nullptr;
}
// The texture of a draw tile, or null.
inline IDirect3DBaseTexture9* D3D9_DrawTileTexture(const GraphDrawTile& tile) {
  const D3D9TileTextureSet* set = D3D9_TileSet(tile.tile);
  return set != nullptr ? set->texture : nullptr;
}

// The device objects of a ShadowMap (over its back-end area): the render-target texture, its
// level-0 surface, the depth-stencil surface.
struct D3D9ShadowMapArea {
  IDirect3DBaseTexture9* texture;
  IDirect3DSurface9* surface;
  IDirect3DSurface9* depth;
};
static_assert(sizeof(D3D9ShadowMapArea) <= sizeof(GraphicsBackEndArea), "the shadow-map record fits its area");
inline D3D9ShadowMapArea* D3D9_ShadowMapArea(ShadowMapRecord* map) {
  return map != nullptr ? reinterpret_cast<D3D9ShadowMapArea*>(map->area.bytes) : nullptr;
}

// The device shader of a Shader handle (over its back-end area) with its constant table: the
// number of constants and the first of their 20-byte records in the record's code copy.
struct D3D9ShaderArea {
  void* shader;  // IDirect3DVertexShader9 or IDirect3DPixelShader9
  int32_t constantCount;
  const uint8_t* constantInfo;
};
static_assert(sizeof(D3D9ShaderArea) <= sizeof(GraphicsBackEndArea), "the shader record fits its area");
inline D3D9ShaderArea* D3D9_ShaderArea(ShaderRecord* shader) {
  return shader != nullptr ? reinterpret_cast<D3D9ShaderArea*>(shader->area.bytes) : nullptr;
}

// The device buffer of a VertexBuffer or IndexBuffer handle (over its back-end area).
inline void** D3D9_BufferSlot(VertexBufferRecord* buffer) {
  return buffer != nullptr ? reinterpret_cast<void**>(buffer->area.bytes) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Rotated Graphs.

struct D3D9RotationInput {
  int32_t ix, iy;        // the centre as integers
  float fx, fy;          // and as floats
  double scale, angle;   // angle in radians
  int32_t width, height; // the Graph's integer size
  float widthF, heightF; // and its float size
  int32_t turnX, turnY;  // 1: mirrored in x / flipped in y
  int32_t integerPos;    // 1 from the integer form of the public call
  int32_t drawMode;      // 0 nearest, 1 bilinear, 2 anisotropic
};

struct D3D9RotationFrame {
  float cx, cy;          // the centre the corners turn about
  float hw, hh;          // the half sizes
  float sx, sy;          // the signed scales
  float sinA, cosA;      // of the angle rounded to float (0 and 1 for angle 0)
  int32_t rotated;       // angle other than 0
  int32_t fractional;    // exact placement at a fractional centre
  int32_t snapWindow;    // near-axis angle of an odd-sized Graph at a whole pixel
  int32_t centredAllowed;
  int32_t oddWidth, oddHeight;
};

void G_D3D_RotationFrame(const D3D9RotationInput* in, D3D9RotationFrame* out);
// A corner (x, y) in Graph coordinates turned onto the screen.
void G_D3D_RotateCorner(const D3D9RotationFrame* f, float x, float y, float* screenX, float* screenY);
// 1 when the angle (radians) lies in the snap window: below -4 degrees, above 364 degrees or
// strictly within 4 degrees of 0, 90, 180, 270 or 360 degrees.
int32_t G_D3D_InSnapWindow(double angle);

enum D3D9SnapForm : int32_t {
  D3D9_SNAP_PER_TILE = 0,  // every corner turned
  D3D9_SNAP_CENTRED = 1,   // two corners turned, two reflected through the centre
};
// Moves all four x values (corners top-left, top-right, bottom-left, bottom-right) by -0.5
// when the x edges of the turned quad are whole and axis-aligned, and the y values likewise
// (the textured draws of vertex index 1 only).
void G_D3D_SnapRotatedCorners(const D3D9RotationFrame* f, int32_t form, float x[4], float y[4]);

// ---------------------------------------------------------------------------------------
// Textured quads.

// A corner of a textured quad: screen position, texture position, blend-texture position.
struct D3D9QuadCorner {
  float x, y, u, v, bu, bv;
};

// Clamps each corner into `bounds` (left, top, right, bottom) and moves its texture and blend
// positions by the clamped distance times the rate given per screen pixel. A quad wholly
// outside collapses to a zero-size quad.
void G_D3D_ClipQuadCorners(D3D9QuadCorner q[4], const float bounds[4], float uPerX, float vPerY, float buPerX,
                           float bvPerY);

// 1 when both pairs of opposite edges of the quad (corners top-left, top-right, bottom-left,
// bottom-right) agree within less than 1 in each axis.
int32_t G_D3D_IsNearParallelogram(const float x[4], const float y[4]);
// 1 when the quad is drawn mirrored: both triangle areas of the two-triangle form are <= 0.
int32_t G_D3D_IsMirroredQuad(const float x[4], const float y[4]);

// The 8 x 8 grid (row by row) on which a tile that is no parallelogram is drawn onto the four
// points (top-left, top-right, bottom-left, bottom-right): the grid positions of
// ZkGraphicsQuadGrid.h, and the tile's texture rectangle pulled in by a thousandth of a Graph
// pixel at each edge that is not the texture's own.
void G_D3D_BuildTileGrid(const float px[4], const float py[4], const GraphDrawTile* tile, float z, uint32_t color,
                         VERTEX2D out[64]);

// The largest index list of one grid draw.
constexpr int32_t D3D9_GRID_INDEX_LIST = 1000;
// The 16-bit triangle-strip indices of a grid of `columns` x `rows` vertices (row by row):
// one strip per pair of neighbouring rows, joined by degenerate triangles, handed to `draw`
// whenever the next row pair would not fit into one list; -1 when columns or rows are
// below 2 (nothing handed over), else 0.
typedef void (*D3D9GridDraw)(void* context, const uint16_t* indices, int32_t count);
int32_t G_D3D_GridStrips(int32_t columns, int32_t rows, D3D9GridDraw draw, void* context);

// ---------------------------------------------------------------------------------------
// Texture transfers.

// The smallest power of two that is at least `extent` (1 for 1 or less).
int32_t G_D3D_PowerOfTwoAtLeast(int32_t extent);
// A destination rectangle (left, top, right, bottom) at mip level `level`: each coordinate
// shifted right by the level, an empty width or height widened to 1.
void G_D3D_MipLevelRect(const int32_t rect[4], int32_t level, int32_t out[4]);
// The rectangle a single-level transfer locks: the destination grown by one column (row)
// when it ends at the used width (height) of a texture that is wider (higher).
void G_D3D_NoMipLockRect(const int32_t dest[4], int32_t usedWidth, int32_t usedHeight, int32_t textureWidth,
                         int32_t textureHeight, int32_t out[4], int32_t* extendRight, int32_t* extendBottom);
// Repeats the image's last row (`rowBytes` bytes), then its last column (first `rows` rows),
// then the corner, into the extra row and column of a locked rectangle starting at
// (lockLeft, lockTop). The column and the corner only for 2- and 4-byte pixels.
void G_D3D_RepeatTransferEdges(uint8_t* bits, int32_t pitch, int32_t bytesPerPixel, int32_t lockLeft, int32_t lockTop,
                               int32_t usedWidth, int32_t usedHeight, int32_t rowBytes, int32_t rows,
                               int32_t extendRight, int32_t extendBottom);

// ---------------------------------------------------------------------------------------
// Presenting.

struct D3D9PresentInput {
  int32_t windowed;
  int32_t screenWidth, screenHeight;  // GraphicsState
  int32_t mainWidth, mainHeight;      // GetMainScreenSize
  double rateX, rateY;                // the window size rates
  int32_t userWindow;                 // a user present window is set
  double userScaleX, userScaleY;
  int32_t maximised;
  int32_t sizeOverride;
  int32_t maximisedClient[4];         // left, top, right, bottom
  int32_t toolBar;
  int32_t clientHeight;               // of the main window's client rectangle
  int32_t emulation320x240;
};
// The source and destination rectangles (left, top, right, bottom) of the present.
void G_D3D_PresentRects(const D3D9PresentInput* in, int32_t source[4], int32_t dest[4]);
// The part of the sub back buffer that a window draw rectangle shows: right and bottom
// raised to left and top, every coordinate clamped to the screen; -1 when empty.
int32_t G_D3D_DisplayTransferRect(const int32_t area[4], int32_t screenWidth, int32_t screenHeight, int32_t out[4]);

// ---------------------------------------------------------------------------------------
// Compiled shaders.

// The constant table a compiler leaves in the comment right after a shader's version token
// ("CTAB"): the number of constants and the byte offset, in the code, of the first of its
// 20-byte constant records. 0 with both outputs set; -1 with both 0 when the code carries no
// table or the table does not fit its comment (a count that runs past it is refused).
int32_t G_D3D_ReadConstantTable(const void* code, int32_t size, int32_t* count, int32_t* recordOffset);

// ---------------------------------------------------------------------------------------
// Model shader choice.

// The light-combination tables: index -> combination number (0 where the digits increase),
// and the digits of each combination (first slot first).
constexpr int32_t D3D9_SIX_LIGHT_COMBINATIONS = 84;
constexpr int32_t D3D9_THREE_LIGHT_COMBINATIONS = 20;
constexpr int32_t D3D9_CLASS_COMBINATIONS = 10;
// Light types 0 off, 1 point, 2 spot, 3 directional.
int32_t G_D3D_SixLightCombination(const int32_t types[6]);
int32_t G_D3D_ThreeLightCombination(const int32_t types[3]);
// Classes from types: 0 off, 1 point or spot, 2 directional.
int32_t G_D3D_ClassCombination(const int32_t types[3]);
// The digits of a combination number (-1 outside the table); the class table gives types
// (class 2 as type 3).
int32_t G_D3D_SixLightDigits(int32_t combination, int32_t digits[6]);
int32_t G_D3D_ThreeLightDigits(int32_t combination, int32_t digits[3]);
int32_t G_D3D_ClassDigits(int32_t combination, int32_t digits[3]);

struct D3D9ModelShaderIndex {
  int32_t vertex, pixel, perPixelVertex, perPixelPixel;
  int32_t perPixelRequest;
};
// The four indices from the lighting switch, the six light slots' types (0 for a slot that
// is off), the shadow-map use, the shadow-map drawing flag and the fog vertex mode (0 when
// fog is off).
void G_D3D_ComputeModelShaderIndex(int32_t lighting, const int32_t types[6], int32_t shadowMaps,
                                   int32_t drawingShadowMap, int32_t fogMode, D3D9ModelShaderIndex* out);

// The shader variant families; a family's slot count is fixed.
enum D3D9ModelFamily : int32_t {
  D3D9_FAMILY_VS_LIT = 0,
  D3D9_FAMILY_VS_UNLIT,
  D3D9_FAMILY_VS_KIND1,
  D3D9_FAMILY_VS_KIND2,
  D3D9_FAMILY_VS_PER_PIXEL,
  D3D9_FAMILY_PS_SPECIAL,
  D3D9_FAMILY_PS_LIT,
  D3D9_FAMILY_PS_UNLIT,
  D3D9_FAMILY_PS_LIT_EXTENDED,
  D3D9_FAMILY_PS_UNLIT_EXTENDED,
  D3D9_FAMILY_PS_KIND1_EXTENDED,
  D3D9_FAMILY_PS_KIND1,
  D3D9_FAMILY_PS_KIND2,
  D3D9_FAMILY_PS_PER_PIXEL0,
  D3D9_FAMILY_PS_PER_PIXEL1,
  D3D9_MODEL_FAMILIES
};
extern const int32_t g_D3D9ModelFamilySize[D3D9_MODEL_FAMILIES];

struct D3D9ShaderSlot {
  int32_t family;
  int32_t slot;
};
// The family and slot of a vertex shader index (`vs30`: the device takes vertex shader 3.0).
D3D9ShaderSlot G_D3D_VertexShaderSlot(int32_t index, int32_t vs30);
D3D9ShaderSlot G_D3D_PixelShaderSlot(int32_t index, int32_t ps30);
D3D9ShaderSlot G_D3D_PerPixelVertexShaderSlot(int32_t index);
D3D9ShaderSlot G_D3D_PerPixelPixelShaderSlot(int32_t index);
