// ZkGraphicsGraph: the records behind the graphics core's handle types: Graphs (type 1,
// `GraphRecord`, with the shared `GraphImageBody` that owns the pixels), Shaders (12),
// VertexBuffers (15), IndexBuffers (16), ShaderConstantBuffers (19) and ShadowMaps (18),
// their handle callbacks and the small Graph queries the core and the back ends use.
// Depends on ZkHandle (the records are handle records), ZkMemImg (software bodies) and
// ZkGraphicsTexFormat (the texture-format request a body keeps).
// The back ends keep their device objects in opaque areas of these records
// (`GraphicsBackEndArea`, `GraphTileDevice`): they lay their own records over them.
// Leaves out: Graph creation, loading, division and pixel transfer (they fill these
// records; see the Graph loading files).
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

// A body tile's device record: the back end's texture, views and depth objects.
struct GraphTileDevice {
  void* pointers[8];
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
  int32_t elementSize;               // vertex stride or index size
  int32_t elementCount;              // capacity
  void* data;                        // system-memory copy
  GraphicsBackEndArea* backEnd;
  GraphicsBackEndArea area;
};

struct ShaderConstantBufferRecord {
  HandleHeader header;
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
// Ends the shadow-map pass that is drawing; -1 when none is.
int FinishShadowMapPass();
