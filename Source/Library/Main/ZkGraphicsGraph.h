// ZkGraphicsGraph: the records behind the graphics core's handle types: Graphs (type 1,
// `GraphRecord`, with the shared `GraphImageBody` that owns the pixels), Shaders (12),
// VertexBuffers (15), IndexBuffers (16), ShaderConstantBuffers (19) and ShadowMaps (18),
// their handle callbacks and the small Graph queries the core and the back ends use.
// Depends on ZkHandle (the records are handle records), ZkMemImg (software bodies) and
// ZkGraphicsTexFormat (the texture-format request a body keeps).
// The back ends keep their device objects in opaque areas of these records
// (`GraphicsBackEndArea`, `GraphTileDevice`): they lay their own records over them.
// Graph creation (set-up on a new body, sub-rectangles, divided Graphs, blank Graphs, the
// white texture) is in ZkGraphicsGraphSetup.cpp, the pixel transfer into Graphs in
// ZkGraphicsGraphTransfer.cpp; loading from files and memory images is ZkGraphicsLoad.h.
#pragma once

#include <cstdint>

#include "ZkGraphics.h"
#include "ZkGraphicsTexFormat.h"
#include "ZkHandle.h"
#include "ZkMemImg.h"

// Storage a back end lays its own per-object record over.
struct GraphicsBackEndArea {
  alignas(16) uint8_t bytes[128];
};

// A body tile's device record: the back end's texture, views and depth objects (room for
// the largest back-end record, Direct3D 9's nine objects).
struct GraphTileDevice {
  void* pointers[9];
};

// One texture tile of a body.
struct GraphBodyTile {
  GraphTileDevice* device;
  int32_t x, y;                      // position in the image
  int32_t usedWidth, usedHeight;     // the part of the texture that holds image pixels
  int32_t textureWidth, textureHeight;
};

// What a Graph keeps so that it can be refilled after a device rebuild; shared by
// reference count, allocated in one block with its payload.
struct GraphRestoreData {
  ZkWChar* fileName;
  BaseImage* image;
  BaseImage* alphaImage;
  void* memoryImage;
  int32_t memorySize;
  void* alphaMemoryImage;
  int32_t alphaMemorySize;
  int32_t mirror;
  int32_t imageLoadOption;
  int32_t transColorOff;
  int32_t refCount;
};

// The pixels of one image, shared by every Graph cut from it.
struct GraphImageBody {
  int32_t refCount;
  int32_t formatIndex;               // texture format 0-48; software bodies 51-54
  TextureFormatRequest request;      // request.texture: 1 texture body, 0 software body
  uint32_t transColor;               // 0x00RRGGBB
  int32_t width, height;
  int32_t ownDepth;                  // a drawable body with its own depth buffer
  int32_t depthKind;                 // 0 16-bit, 1 24-bit, 2 32-bit
  int32_t restored;
  void* userTexture;                 // a device texture the body wraps (not owned)
  int32_t movie;                     // Movie handle playing into the body, -1 none
  int32_t mipLevels;                 // texture body
  MEMIMG image;                      // software body
  int32_t tileCount;                 // texture body
  GraphBodyTile* tiles;              // in the same block, followed by the device records
};

// The part of a body tile one Graph shows.
struct GraphDrawTile {
  int32_t destX, destY;              // where this part starts inside the Graph
  float destXF, destYF;
  int32_t srcX, srcY;                // where it starts inside the tile's texture
  float srcXF, srcYF;
  int32_t width, height;
  float widthF, heightF;
  struct Corner {
    float x, y, u, v;
  } corner[4];                       // top-left, top-right, bottom-left, bottom-right
  uint8_t cornerAboveDiagonal[4];
  GraphBodyTile* tile;
};

// A pointer the Graph owns (filled by other subsystems, freed with the Graph).
struct GraphOwnedBuffer {
  void* pointer;
  uint64_t value;
};

constexpr int GRAPH_INLINE_DRAW_TILES = 4;

// The Graph handle's record; the handle manager grows it when a Graph covers more than
// four tiles, so the draw tiles come last.
struct GraphRecord {
  HandleHeader header;
  int32_t* graphLostFlag;            // AttachGraphLostFlag: set to 1 on delete
  GraphRestoreData* restore;
  int32_t srcX, srcY;                // where the top-left pixel lies in the loaded image
  float srcXF, srcYF;
  GraphImageBody* body;
  int32_t posX, posY;                // the rectangle inside the body
  float posXF, posYF;
  int32_t width, height;
  float widthF, heightF;
  GraphOwnedBuffer ownedBuffers[2];
  int32_t keep;                      // survives screen-mode changes and the graphics end
  int32_t deleteOnReset;
  MEMIMG view;                       // software body: the Graph's rectangle of the body image
  int32_t drawTileCount;             // texture body
  GraphDrawTile drawTiles[GRAPH_INLINE_DRAW_TILES];
};

struct ShaderRecord {
  HandleHeader header;
  int32_t kind;                      // 0 vertex, 1 pixel, 2 geometry
  void* code;                        // owned copy
  int32_t codeSize;
  GraphicsBackEndArea* backEnd;      // points at `area`
  GraphicsBackEndArea area;
};

// VertexBuffer and IndexBuffer records share this layout (IndexBufferRecord).
struct VertexBufferRecord {
  HandleHeader header;
  int32_t type;                      // vertex type (0 VERTEX3D, 1 VERTEX3DSHADER) or index type (0 16-bit, 1 32-bit)
  int32_t elementSize;               // vertex stride or index size
  int32_t elementCount;              // capacity
  void* data;                        // system-memory copy
  GraphicsBackEndArea* backEnd;
  GraphicsBackEndArea area;
};

struct ShaderConstantBufferRecord {
  HandleHeader header;
  int32_t size;                      // bytes, a multiple of 16
  GraphicsBackEndArea* backEnd;
  GraphicsBackEndArea area;
};

struct ShadowMapSavedSlots {
  RenderTargetSlot slots[RENDER_TARGET_SLOTS];
};

struct ShadowMapRecord {
  HandleHeader header;
  int32_t width, height;             // -1 until set up
  int32_t* lostFlag;
  int32_t drawing;
  Vec3F areaCorners[2][8];
  int32_t areaCornerSet;
  float shaderParams[2];             // 0.002, 0.0007
  int32_t blurAmount;
  Vec3F lightDirection;              // (0, -1, 0)
  Mat4F lightView;
  Mat4F lightProjection;
  Mat4F lightViewProjection;
  Mat4F lightRotation;               // the second copy
  // What a pass saved and restores.
  ShadowMapSavedSlots savedSlots;
  int32_t savedMaskEnabled;
  int32_t savedFogEnabled;
  Vec3D savedEye, savedTarget, savedUp;
  Mat4D savedView;
  double savedCentreX, savedCentreY;
  int32_t savedProjectionKind;
  double savedFov, savedOrthoSize, savedNear, savedFar, savedAspect;
  Mat4D savedUserProjection;
  GraphicsBackEndArea* backEnd;
  GraphicsBackEndArea area;
};

// The creation options of a load: a GraphSetupParams and the four load flags taken from
// the Graph creation settings of GraphicsState.
struct GraphLoadParams {
  GraphSetupParams setup;
  int32_t transColorOff;       // the transparent colour is not applied
  int32_t transColorToAlpha;   // pixels of the transparent colour become alpha 0 at load
  int32_t topLeftTransColor;   // pixel (0, 0) gives the transparent colour
  int32_t restoreDataOff;      // keep nothing for refilling after a device loss
};

// A body has at most this many tiles (the draw-tile builder's overlap table).
constexpr int GRAPH_BODY_MAX_TILES = 256;

// Handle callbacks registered by InitGraphicsSystem.
int32_t OnGraphDelete(HandleHeader* record);
int32_t OnShaderOrBufferInit(HandleHeader* record);
int32_t OnConstantBufferInit(HandleHeader* record);
int32_t OnShadowMapInit(HandleHeader* record);
int32_t OnShaderDelete(HandleHeader* record);
int32_t OnVertexOrIndexBufferDelete(HandleHeader* record);
int32_t OnConstantBufferDelete(HandleHeader* record);
int32_t OnShadowMapDelete(HandleHeader* record);
// The selector of the mass deletions: the Graph's keep flag (0: the Graph goes).
int32_t QueryGraphKeepFlag(HandleHeader* record);

// The record of a Graph handle, or null; a Graph still loading only with `acceptLoading`.
GraphRecord* LookupGraphRecord(int handle, int acceptLoading);
ShadowMapRecord* LookupShadowMapRecord(int handle, int acceptLoading);
// 1 for a valid Graph whose load has finished.
int CheckGraphHandle(int handle);
// The size of a Graph (also while loading), of the screen for -2 and -4, of a loaded
// ShadowMap; -1 for anything else. Either output may be null.
int GetGraphDimensions(int handle, int* width, int* height);
// Deletes any handle through the handle manager.
int ReleaseGraph(int handle);
// Drops a reference on restore data; the last one frees it.
void ReleaseGraphRestoreData(GraphRestoreData* data);
// Ends the shadow-map pass that is drawing (ZkGraphicsShader.cpp): the draw targets, mask,
// fog, camera and projection of before the pass come back. -1 when none is drawing.
int FinishShadowMapPass();

// ---------------------------------------------------------------------------------------
// Queries (ZkGraphicsGraph.cpp)
// ---------------------------------------------------------------------------------------

// A loaded texture Graph: the texture size of its body's first tile; a software Graph: its
// size; a loaded ShadowMap: its size. Either output may be null. 0 or -1.
int GetGraphTextureDimensions(int handle, int* width, int* height);
// 1 when the handle is a loaded texture Graph whose format request asks for multisampling.
int IsGraphTextureAlphaCapable(int handle);
// 0 with hardware drawing; in software drawing -1 when no valid, loaded blend Graph is set
// or the blend Graph is narrower or lower than `graph`, else 0.
int CheckBlendGraphFits(const GraphRecord* graph);

// The part of a draw tile (Graph coordinates) or of a body tile (body coordinates) that an
// image rectangle placed at (destX, destY) with size (width, height) covers: -1 when it
// misses the tile, else 0 with `tileRect` inside the tile's texture and `imageRect` inside
// the image (source rectangle's corner at (srcX, srcY)). With `blockAligned` both have
// their edges rounded up to multiples of 4.
int TileRectIntersect(const GraphDrawTile* tile, int destX, int destY, int width, int height, int srcX, int srcY,
                      ZkIntRect* tileRect, ZkIntRect* imageRect, int blockAligned);
int TileRectIntersectAlt(const GraphBodyTile* tile, int destX, int destY, int width, int height, int srcX, int srcY,
                         ZkIntRect* tileRect, ZkIntRect* imageRect, int blockAligned);

// ---------------------------------------------------------------------------------------
// Creation (ZkGraphicsGraphSetup.cpp)
// ---------------------------------------------------------------------------------------

// Gives a freshly created Graph handle (loading accepted) a new body of width x height and
// builds its draw tiles. `mips` -1 takes the parameters' mip setting. 0, or -1 (logged for
// allocation failures); a handle that has a body already is refused. On failure the handle
// is left without a body: the caller deletes it.
int SetupGraphRecord(const GraphSetupParams* params, int handle, int width, int height, int unused, int alpha,
                     int palette, int paletteBits, int blockKind, int mips, int loadingThread);
// SetupGraphRecord with the size, alpha, palette, block kind, mip count and cube faces of an
// image (the pixels are copied in separately, BltImageToGraph).
int SetupGraphFromImage(const GraphSetupParams* params, int handle, const BaseImage* image,
                        const BaseImage* alphaImage, int unused, int loadingThread);
// An empty Graph; the handle or -1. With `async` (and not on a loading thread) the set-up is
// queued and the handle returned at once.
int CreateBlankGraph(const GraphSetupParams* params, int width, int height, int keptValue, int palette,
                     int paletteBits, int async, int loadingThread);
// A new handle showing a rectangle of a source Graph, or -1.
int MakeSubRectGraph(int x, int y, int width, int height, int source);
int MakeSubRectGraphF(int floatMode, int x, float xf, int y, float yf, int width, float widthF, int height,
                      float heightF, int source, int loadingThread);
// Turns an existing handle without a body into a sub-rectangle Graph of `source`: -1 when
// the corner lies outside the source; the size is clipped to what remains of it.
int SetupSubRectGraph(int handle, int floatMode, int x, float xf, int y, float yf, int width, float widthF, int height,
                      float heightF, int source, int loadingThread);
// The core of SetupSubRectGraph on checked and clipped values.
int DeriveGraphRect(int handle, int floatMode, int x, float xf, int y, float yf, int width, float widthF, int height,
                    float heightF, int source, int loadingThread);
// (Re)builds the Graph's draw tiles (texture body) or its view of the body image (software
// body). The record may move (it grows past four draw tiles): look it up again afterwards.
int BuildGraphDrawTiles(int handle, int floatMode, int loadingThread);
// Create mode (`reuse` 0): sets up `baseHandle` from the whole image and cuts `partCount`
// parts of a columns x rows grid from it, row by row, into `handles`, all sharing the base's
// body. Reuse mode: refills the existing parts. A part count above columns x rows, or
// columns or rows below 1, is refused. 0 or -1.
int CreateDivGraphFromGraphImage(GraphLoadParams* params, int reuse, int baseHandle, BaseImage* image,
                                 BaseImage* alphaImage, int partCount, int columns, int rows, int floatMode,
                                 int partWidth, float partWidthF, int partHeight, float partHeightF, int* handles,
                                 int passedValue, int mirror, int loadingThread);
// 1 when `partCount` parts of a columns x rows grid can be cut (the grid's own checks).
int IsDivGridValid(int partCount, int columns, int rows);
// The handle of an 8 x 8 opaque white Graph, made on first use (-1 when it cannot be made).
int GetWhiteTextureGraph();

// ---------------------------------------------------------------------------------------
// Pixel transfer (ZkGraphicsGraphTransfer.cpp)
// ---------------------------------------------------------------------------------------

// Copies `srcRect` (left, top, right, bottom of the image) to (destX, destY) of the Graph,
// or of its whole body with `wholeBody`. The rectangle is clipped to the image. 0 or -1.
int BltImageToGraphCore(const ZkIntRect* srcRect, int destX, int destY, int handle, const BaseImage* image,
                        const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int loadingThread);
// Copies the image rectangle at (x, y) of the Graph's size to the Graph's top-left corner and
// records (x, y) as the Graph's source position. 0 or -1.
int BltImageToGraph(const BaseImage* image, const BaseImage* alphaImage, int x, int y, int handle, int transFlag,
                    int loadingThread);
// Copies `srcRect` to (x, y) of the Graph and records (left - x, top - y) as its source
// position. 0 or -1.
int BltImageRectToGraph(const BaseImage* image, const BaseImage* alphaImage, const ZkIntRect* srcRect, int x, int y,
                        int handle, int transFlag, int loadingThread);
// Refills a divided set from an image. 0 or -1.
int BltImageToDivGraphs(const BaseImage* image, const BaseImage* alphaImage, int partCount, int columns, int rows,
                        int floatMode, int partWidth, float partWidthF, int partHeight, float partHeightF,
                        const int* handles, int mirror, int transFlag, int loadingThread);
// Fills the whole Graph with one colour (components clamped to 0..255). 0 or -1.
int FillGraphWhole(int handle, int red, int green, int blue, int alpha, int loadingThread);
// Copies (left, top, right, bottom) of a Graph, or of the draw screen when `srcHandle` is not
// a loaded Graph, to (destX, destY) of another Graph. 0 or -1.
int CopyGraphRectToGraph(int srcHandle, int srcFace, int srcMip, int left, int top, int right, int bottom, int destX,
                         int destY, int destHandle);
// Copies the draw screen's rectangle into a Graph of exactly its size. 0 or -1.
int CopyScreenRectToGraph(int x1, int y1, int x2, int y2, int graph);
// Copies an image (or, with `bitmapFlag`, a Windows DIB section `bitmap` and optionally
// `alphaBitmap`, read in place as images of `format`) to (x, y) of the Graph and keeps it
// (the bitmaps' pixels copied) as the Graph's restore data. -1 before the graphics system
// started and for a bitmap that is not a DIB section of the format's depth.
int TransferBitmapOrImageToGraph(const ColorFormat* format, void* bitmap, void* alphaBitmap, int bitmapFlag,
                                 const BaseImage* image, const BaseImage* alphaImage, int x, int y, int handle);

