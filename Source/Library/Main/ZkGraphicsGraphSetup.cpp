// ZkGraphicsGraphSetup: how Graphs come to have pixels to show. A new Graph gets a body of
// its own (SetupGraphRecord: device textures cut into tiles, or a software image); Graphs
// cut from another Graph (sub-rectangles, the parts of a divided image) share its body by
// reference count; each Graph then learns which texture tiles its rectangle covers
// (BuildGraphDrawTiles). Also the blank Graph and the white texture Graph.
// Depends on ZkGraphicsGraph (records), ZkGraphicsTexFormat (requests and tile sizes), the
// dispatch layer (texture creation), ZkMemImg (software bodies), ZkASyncLoad (the queued
// blank Graph) and ZkGraphicsLoad (the set-up from an image).
// The pixels themselves are copied in by ZkGraphicsGraphTransfer.cpp.
#include <cstring>

#include "ZkASyncLoad.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystemWindow.h"

// Turns an image size or a source rectangle into a drawable Graph record in two stages: a body is
// attached to the record, then BuildGraphDrawTiles works out which pieces of that body the
// record's rectangle shows. The body and the rectangle must therefore be in place before the
// second stage runs. Derived Graphs skip body creation and take a reference to the source's body,
// while blank Graphs run the ordinary set-up either at once or from the load queue. Set-up
// functions report failure with a negative result and leave the handle to their caller, which
// deletes it. Growing the draw-tile list can resize a record, so record pointers must be looked up
// again afterwards.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsGraphSetup.cpp"

namespace {

// A tile before the body exists: where it lies in the image and its texture size.
struct TilePlan {
  // Position and size are in image pixels; the size is that of the whole texture, so a tile may
  // reach past the right or bottom edge of the image. SetupGraphRecord later works out the part
  // that is really used.
  int32_t x, y, width, height;
};

bool LibraryEnding() { return g_WindowState.shuttingDown != 0; }

// The tile grid of a texture body: every (width, height) pair of the two axes' size lists,
// row by row, then (for devices that only take square textures) each non-square tile
// replaced by square tiles of its shorter side appended at the end. -2 when the body would
// need more than GRAPH_BODY_MAX_TILES tiles (the most the draw-tile builder's overlap table
// holds), -1 when the sizes cannot be split.
int PlanTiles(const GraphSetupParams* params, int width, int height, int blockKind, TilePlan* plan) {
  const TexFormatDeviceInfo device = GetTexFormatDeviceInfo();
  const bool block = blockKind >= 1 && blockKind <= 7;
  // A limit of zero or less counts as no known limit, and both axes are then asked to stay in one
  // piece. The axes are judged separately, so a wide but low image may be split in columns alone.
  const int deviceMax = g_GraphicsState.maxTextureSize;
  // Tiling is forbidden unless the size exceeds what one texture can hold.
  const int noTilingX = deviceMax <= 0 || width <= deviceMax ? 1 : 0;
  const int noTilingY = deviceMax <= 0 || height <= deviceMax ? 1 : 0;
  const int maxParam = params->maxTextureSize;
  // With a null output array the splitter just counts, so the tile total can be checked before
  // anything is written. The second pair of calls must use the same arguments to give matching
  // counts.
  const int nx = SplitTextureSizes(width, nullptr, noTilingX, 0, maxParam, block, &device);
  const int ny = SplitTextureSizes(height, nullptr, noTilingY, 0, maxParam, block, &device);
  if (nx < 1 || ny < 1) return -1;
  // The product is taken in 64 bits so it cannot wrap. As both counts are at least 1, passing this
  // test also proves that each one fits the fixed arrays below.
  if (int64_t(nx) * ny > GRAPH_BODY_MAX_TILES) return -2;
  uint16_t widths[GRAPH_BODY_MAX_TILES];
  uint16_t heights[GRAPH_BODY_MAX_TILES];
  SplitTextureSizes(width, widths, noTilingX, 0, maxParam, block, &device);
  SplitTextureSizes(height, heights, noTilingY, 0, maxParam, block, &device);

  TilePlan grid[GRAPH_BODY_MAX_TILES];
  int count = 0;
  // The running offsets are advanced with the current size before the index moves on; swapping the
  // two steps would add the wrong tile's size. Widths of 256 and 64 give columns at x = 0 and x =
  // 256.
  for (int r = 0, y = 0; r < ny; y += heights[r], r++) {
    for (int c = 0, x = 0; c < nx; x += widths[c], c++) grid[count++] = TilePlan{x, y, widths[c], heights[r]};
  }
  if (g_GraphicsState.squareTexturesOnly == 0) {
    std::memcpy(plan, grid, sizeof(TilePlan) * size_t(count));
    return count;
  }
  // Tiles that are already square go first and unchanged. There are at most as many as in the
  // checked grid, so this loop needs no limit test, unlike the splitting loop after it, which can
  // add tiles.
  int out = 0;
  for (int i = 0; i < count; i++) {
    if (grid[i].width == grid[i].height) plan[out++] = grid[i];
  }
  for (int i = 0; i < count; i++) {
    const TilePlan& t = grid[i];
    if (t.width == t.height) continue;
    const int side = t.width < t.height ? t.width : t.height;
    const int length = t.width < t.height ? t.height : t.width;
    // Walks along the longer side in steps of the shorter one. A 64x16 tile becomes four 16x16
    // tiles at x offsets 0, 16, 32 and 48; a 16x64 tile is cut the same way down y.
    for (int offset = 0; offset < length; offset += side) {
      if (out >= GRAPH_BODY_MAX_TILES) return -2;
      plan[out++] = t.width < t.height ? TilePlan{t.x, t.y + offset, side, side}
                                       : TilePlan{t.x + offset, t.y, side, side};
    }
  }
  return out;
}

// The body and its tiles and device records in one zeroed block.
GraphImageBody* AllocBody(int tileCount) {
  // One allocation holds the body, then the tile array, then the device records, so a single
  // MemFree of the body releases all three. The tile and device pointers lead into this block and
  // must not be freed on their own. Being zeroed, the fields that set-up does not write start at 0
  // or null.
  const size_t bytes = sizeof(GraphImageBody) + (sizeof(GraphBodyTile) + sizeof(GraphTileDevice)) * size_t(tileCount);
  GraphImageBody* body = static_cast<GraphImageBody*>(ZK_CALLOC(bytes));
  if (body == nullptr) return nullptr;
  if (tileCount > 0) {
    body->tiles = reinterpret_cast<GraphBodyTile*>(body + 1);
    GraphTileDevice* devices = reinterpret_cast<GraphTileDevice*>(body->tiles + tileCount);
    for (int i = 0; i < tileCount; i++) body->tiles[i].device = &devices[i];
  }
  body->tileCount = tileCount;
  return body;
}

int MinInt(int a, int b) { return a < b ? a : b; }
float MinFloat(float a, float b) { return a < b ? a : b; }
float MaxFloat(float a, float b) { return a > b ? a : b; }

// A tile overlaps on an axis when its start lies inside the Graph's span or the Graph's
// start lies inside the tile's span.
template <typename T>
bool SpansOverlap(T tileStart, T tileSize, T start, T size) {
  return (tileStart >= start && tileStart < start + size) || (start >= tileStart && start < tileStart + tileSize);
}

// The draw tile of body tile `tile` for the Graph's rectangle.
void FillDrawTile(GraphDrawTile* d, const GraphRecord* graph, GraphBodyTile* tile, int floatMode) {
  d->tile = tile;
  if (floatMode == 0) {
    const int axisStart[2] = {graph->posX, graph->posY};
    const int axisSize[2] = {graph->width, graph->height};
    const int tileStart[2] = {tile->x, tile->y};
    const int tileUsed[2] = {tile->usedWidth, tile->usedHeight};
    int dest[2], src[2], size[2];
    for (int a = 0; a < 2; a++) {
      // For a Graph at x = 50 with width 100 over 64-pixel tiles, the tile at 0 gives dest 0, src
      // 50, size 14, and the tile at 64 gives dest 14, src 0, size 64. The second piece starts
      // exactly where the first ends.
      if (tileStart[a] > axisStart[a]) {
        dest[a] = tileStart[a] - axisStart[a];
        src[a] = 0;
      } else {
        dest[a] = 0;
        src[a] = axisStart[a] - tileStart[a];
      }
      const int end = MinInt(axisStart[a] + axisSize[a], tileStart[a] + tileUsed[a]);
      size[a] = end - (tileStart[a] > axisStart[a] ? tileStart[a] : axisStart[a]);
    }
    d->destX = dest[0];
    d->destY = dest[1];
    d->srcX = src[0];
    d->srcY = src[1];
    d->width = size[0];
    d->height = size[1];
    d->destXF = float(dest[0]);
    d->destYF = float(dest[1]);
    d->srcXF = float(src[0]);
    d->srcYF = float(src[1]);
    d->widthF = float(size[0]);
    d->heightF = float(size[1]);
  } else {
    const float axisStart[2] = {graph->posXF, graph->posYF};
    const float axisSize[2] = {graph->widthF, graph->heightF};
    const int tileStart[2] = {tile->x, tile->y};
    const int tileUsed[2] = {tile->usedWidth, tile->usedHeight};
    float dest[2], src[2], size[2];
    int srcInt[2], sizeInt[2];
    for (int a = 0; a < 2; a++) {
      const float ts = float(tileStart[a]);
      if (ts > axisStart[a]) {
        dest[a] = ts - axisStart[a];
        src[a] = 0.0f;
      } else {
        dest[a] = 0.0f;
        src[a] = axisStart[a] - ts;
      }
      size[a] = MinFloat(axisStart[a] + axisSize[a], ts + float(tileUsed[a])) - MaxFloat(ts, axisStart[a]);
      srcInt[a] = int(src[a]);
      // The integer piece must cover every texel the float piece touches, so its far edge is
      // rounded up. With src 10.5 and size 20.25 the start is 10, the reach is 20.75 and the size
      // becomes 21. An excess of 0.01 or less is taken as rounding noise, and the result is cut
      // back to stay inside the used part of the tile.
      const float reach = src[a] + size[a] - float(srcInt[a]);
      int s = int(reach);
      if (reach - float(s) > 0.01f) s++;
      if (srcInt[a] + s > tileUsed[a]) s = tileUsed[a] - srcInt[a];
      sizeInt[a] = s;
    }
    d->destXF = dest[0];
    d->destYF = dest[1];
    d->srcXF = src[0];
    d->srcYF = src[1];
    d->widthF = size[0];
    d->heightF = size[1];
    d->destX = int(dest[0]);
    d->destY = int(dest[1]);
    d->srcX = srcInt[0];
    d->srcY = srcInt[1];
    d->width = sizeInt[0];
    d->height = sizeInt[1];
  }

  // Texture coordinates divide by the full texture size, not the used size, because a tile at the
  // image edge may fill just part of its texture. The fallback of 1 avoids a division by zero.
  const float tw = tile->textureWidth > 0 ? float(tile->textureWidth) : 1.0f;
  const float th = tile->textureHeight > 0 ? float(tile->textureHeight) : 1.0f;
  const float x0 = d->destXF, x1 = d->destXF + d->widthF;
  const float y0 = d->destYF, y1 = d->destYF + d->heightF;
  const float u0 = d->srcXF / tw, u1 = (d->srcXF + d->widthF) / tw;
  const float v0 = d->srcYF / th, v1 = (d->srcYF + d->heightF) / th;
  // Corner order is top-left, top-right, bottom-left, bottom-right, with y growing downwards. The
  // diagonal flags below use the same indexes.
  d->corner[0] = GraphDrawTile::Corner{x0, y0, u0, v0};
  d->corner[1] = GraphDrawTile::Corner{x1, y0, u1, v0};
  d->corner[2] = GraphDrawTile::Corner{x0, y1, u0, v1};
  d->corner[3] = GraphDrawTile::Corner{x1, y1, u1, v1};
  // On or above the Graph's falling diagonal (from the bottom-left to the top-right corner).
  const float gw = graph->widthF, gh = graph->heightF;
  // For a 100x50 Graph the slope is 0.5, so corners (0,0), (100,0) and (0,50) get 1 and (100,50)
  // gets 0. Points on the line count as above it. The test uses the whole Graph's size, so all its
  // tiles are measured against one common diagonal.
  const float slope = gw != 0.0f ? gh / gw : 0.0f;
  for (int i = 0; i < 4; i++) d->cornerAboveDiagonal[i] = d->corner[i].y <= gh - slope * d->corner[i].x ? 1 : 0;
}

// Blank-Graph job parameters, in their packing order.
struct BlankGraphJob {
  GraphSetupParams params;
  int32_t handle, width, height, keptValue, palette, paletteBits, alpha;
};

// Unpacks in exactly the order PackBlankGraphJob writes; a field added or moved in one must be
// changed in the other, or all later values are misread. The load count taken for the job is given
// back whether set-up succeeded or not, and a handle whose set-up failed is then deleted.
void RunBlankGraphJob(ASyncLoadRecord* record) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  int32_t offset = 0;
  BlankGraphJob job;
  std::memcpy(&job.params, UnpackASyncParamStruct(block, &offset), sizeof job.params);
  job.handle = UnpackASyncParamInt(block, &offset);
  job.width = UnpackASyncParamInt(block, &offset);
  job.height = UnpackASyncParamInt(block, &offset);
  job.keptValue = UnpackASyncParamInt(block, &offset);
  job.palette = UnpackASyncParamInt(block, &offset);
  job.paletteBits = UnpackASyncParamInt(block, &offset);
  job.alpha = UnpackASyncParamInt(block, &offset);
  const int result = SetupGraphRecord(&job.params, job.handle, job.width, job.height, 0, job.alpha, job.palette,
                                      job.paletteBits, 0, -1, 1);
  DecreaseHandleLoadCount(job.handle);
  if (result < 0) DeleteHandle(job.handle);
}

// Serves both to measure and to write: with a null block it just advances the offset, which gives
// the size to allocate, and with a real block it stores the values. Using one function for both
// passes keeps the size and the layout in step.
int PackBlankGraphJob(uint8_t* block, int32_t* offset, const BlankGraphJob& job) {
  if (PackASyncParamStruct(block, offset, &job.params, int32_t(sizeof job.params)) < 0) return -1;
  PackASyncParamInt(block, offset, job.handle);
  PackASyncParamInt(block, offset, job.width);
  PackASyncParamInt(block, offset, job.height);
  PackASyncParamInt(block, offset, job.keptValue);
  PackASyncParamInt(block, offset, job.palette);
  PackASyncParamInt(block, offset, job.paletteBits);
  PackASyncParamInt(block, offset, job.alpha);
  return 0;
}

}  // namespace

// --- Set-up on a new body -----------------------------------------------------------------

int SetupGraphRecord(const GraphSetupParams* params, int handle, int width, int height, int unused, int alpha,
                     int palette, int paletteBits, int blockKind, int mips, int loadingThread) {
  (void)unused;
  GraphicsState& g = g_GraphicsState;
  GraphRecord* graph = LookupGraphRecord(handle, 1);
  if (graph == nullptr || params == nullptr) return -1;
  // A second body would leak the first; an empty image has nothing to hold.
  if (graph->body != nullptr || width < 1 || height < 1) return -1;

  const TexFormatDeviceInfo device = GetTexFormatDeviceInfo();
  TextureFormatRequest request;
  BuildTextureFormatRequest(&request, params, width, height, alpha, palette, paletteBits, blockKind, mips, &device);

  GraphImageBody* body = nullptr;
  if (request.texture != 0) {
    TilePlan plan[GRAPH_BODY_MAX_TILES];
    int count;
    if (params->userTexture != nullptr) {
      // A texture supplied by the caller is taken whole as one tile of the Graph's size, so
      // neither the splitting nor the square-texture rule applies to it.
      plan[0] = TilePlan{0, 0, width, height};
      count = 1;
    } else {
      count = PlanTiles(params, width, height, blockKind, plan);
      if (count == -2) {
        AppendLogFormatW(ZK_W("テクスチャの枚数が上限の %d 枚を超えるため %dx%d の画像は作成できません"),
                         GRAPH_BODY_MAX_TILES, width, height);
      }
      if (count < 0) return -1;
    }
    // A drawable Graph has to fit in a single texture; one that would need several tiles is
    // refused before anything is allocated.
    if (request.drawable != 0 && count > 1) return -1;
    body = AllocBody(count);
    if (body == nullptr) {
      AppendLogTextW(ZK_W("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n"));
      return -1;
    }
    for (int i = 0; i < count; i++) {
      GraphBodyTile& t = body->tiles[i];
      t.x = plan[i].x;
      t.y = plan[i].y;
      t.textureWidth = plan[i].width;
      t.textureHeight = plan[i].height;
      // Trims the texture to the part that holds image pixels. For an image 100 wide, a 64-wide
      // tile at x = 64 uses 36 columns. Square splitting can produce tiles wholly outside the
      // image; their negative result is clamped to 0, and BuildGraphDrawTiles skips them.
      const int usedW = MinInt(plan[i].width, width - plan[i].x);
      const int usedH = MinInt(plan[i].height, height - plan[i].y);
      t.usedWidth = usedW > 0 ? usedW : 0;
      t.usedHeight = usedH > 0 ? usedH : 0;
    }
  } else {
    body = AllocBody(0);
    if (body == nullptr) {
      AppendLogTextW(ZK_W("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n"));
      return -1;
    }
  }

  body->movie = -1;
  body->request = request;
  body->transColor = params->transColor;
  body->userTexture = params->userTexture;
  body->width = width;
  body->height = height;
  // The new record holds the first reference. DeriveGraphRect adds one for each Graph that shares
  // the body.
  body->refCount = 1;
  graph->keep = params->keep;
  // The Graph that owns a new body shows all of it, so its rectangle starts at the origin. The
  // integer and float copies are set together because the draw-tile builder reads one or the other
  // depending on its mode.
  graph->posX = graph->posY = 0;
  graph->posXF = graph->posYF = 0.0f;
  graph->width = width;
  graph->height = height;
  graph->widthF = float(width);
  graph->heightF = float(height);

  if (request.texture != 0) {
    body->formatIndex = SelectTexFormatIndex(&request);
    body->mipLevels = request.mipCount;
    if (request.drawable != 0 && params->depthBuffer != 0) {
      body->ownDepth = 1;
      // Depth kind 1 stands for 24 bits and 2 for 32 bits; other values fall back to 0.
      body->depthKind = params->depthBits == 24 ? 1 : params->depthBits == 32 ? 2 : 0;
    }
    graph->body = body;
    // The body is already attached to the record here. On failure the textures that were made are
    // released first, since their records lie inside the body's block, and the record's pointer is
    // cleared so it does not refer to freed memory.
    if (GHw_CreateGraphTextures(body, loadingThread) < 0) {
      GHw_ReleaseGraphTextures(body);
      MemFree(body);
      // The record may have moved while the back end ran (it does not resize it, but a
      // fresh look-up costs nothing and keeps the rule simple).
      graph = LookupGraphRecord(handle, 1);
      if (graph != nullptr) graph->body = nullptr;
      return -1;
    }
  } else if (request.blendImage != 0) {
    if (SetupMemImg(&body->image, width, height, 0, 2, 0, 0) < 0) {
      MemFree(body);
      AppendLogTextW(ZK_W("ブレンド画像用メモリイメージの作成に失敗しました\n"));
      return -1;
    }
    graph->body = body;
  } else {
    const bool bits16 = request.colorBits == 16;
    const int pixelType = bits16 ? 0 : 1;
    const int alphaFlag = request.alpha != 0 ? 1 : 0;
    const int paletteFlag = request.palette != 0 ? 1 : 0;
    // Software bodies have no texture format to select, so the index follows from depth and alpha:
    // 51 and 52 for 16-bit colour without and with alpha, 53 and 54 for the rest.
    body->formatIndex = bits16 ? (alphaFlag ? 52 : 51) : (alphaFlag ? 54 : 53);
    uint32_t transCode = 0xFFFF;
    // A palette image keeps the default code, because its pixels are indexes and a colour cannot
    // be converted to them here. Otherwise the 0xRRGGBB value is split into bytes and encoded in
    // the image's own pixel format; 0xFF00FF gives red 255, green 0, blue 255.
    if (paletteFlag == 0) {
      const ColorFormat* format = PickMemImgColorFormat(pixelType, alphaFlag, 0);
      const uint32_t c = g.transColor;
      transCode = format != nullptr
                      ? MakeColorCodeForFormat(format, int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255), 0)
                      : 0;
    }
    if (SetupMemImg(&body->image, width, height, transCode, pixelType, paletteFlag, alphaFlag) < 0) {
      MemFree(body);
      AppendLogTextW(ZK_W("メモリイメージの作成に失敗しました\n"));
      return -1;
    }
    graph->body = body;
  }

  // If this fails, the body stays attached to the record, so the caller is expected to delete the
  // handle, as CreateBlankGraph and RunBlankGraphJob do.
  return BuildGraphDrawTiles(handle, 0, loadingThread);
}

// Derives the set-up arguments from the image's format and creates a body of matching size; no
// pixels are copied here.
int SetupGraphFromImage(const GraphSetupParams* params, int handle, const BaseImage* image,
                        const BaseImage* alphaImage, int unused, int loadingThread) {
  (void)alphaImage;
  if (params == nullptr || image == nullptr) return -1;
  const ColorFormat& f = image->format;
  // The range test relies on the block-compressed kinds being consecutive in the enumeration. The
  // kind itself is passed on as blockKind, with 0 for uncompressed images.
  const bool blocks = f.kind >= kColorKindDXT1 && f.kind <= kColorKindBC7SRGB;
  // A separate alpha image gives the Graph an alpha channel too.
  const int alpha = f.aWidth != 0 || alphaImage != nullptr ? 1 : 0;
  // An image counts as paletted if it has no colour channels, one byte per pixel and no block
  // compression, and the caller has not turned palettes off. The depth then becomes 4 bits if the
  // format says so, and 8 in all other cases.
  const int palette = f.channelCount == 0 && f.bytesPerPixel == 1 && !blocks && params->noPalette == 0 ? 1 : 0;
  const int paletteBits = palette != 0 ? (f.bitDepth == 4 ? 4 : 8) : 0;
  // Works on a copy because the cube-map setting comes from the image, and the caller's parameters
  // must stay unchanged.
  GraphSetupParams withFaces = *params;
  withFaces.cubeMap = image->cubeFlag == 6 ? 1 : 0;
  // A single-level image passes -1, the same value blank Graphs use, so a level count is stated
  // just when the image brings its own mip levels.
  const int mips = image->mipCount > 1 ? image->mipCount : -1;
  return SetupGraphRecord(&withFaces, handle, image->width, image->height, unused, alpha, palette, paletteBits,
                          blocks ? f.kind : 0, mips, loadingThread);
}

// --- Draw tiles ---------------------------------------------------------------------------

int BuildGraphDrawTiles(int handle, int floatMode, int loadingThread) {
  (void)loadingThread;
  GraphRecord* graph = LookupGraphRecord(handle, 1);
  if (graph == nullptr || graph->body == nullptr) return -1;
  GraphImageBody* body = graph->body;

  if (body->request.texture == 0) {
    // The earlier view is released before a new one is made over the same record field, so
    // repeated calls do not pile up views.
    ReleaseMemImg(&graph->view);
    MakeMemImgSubView(&graph->view, &body->image, graph->posX, graph->posY, graph->width, graph->height);
    return IsMemImgValid(&graph->view) ? 0 : -1;
  }

  // Tile indexes are gathered first because the record can be grown to the right size only once
  // the count is known.
  int selected[GRAPH_BODY_MAX_TILES];
  int count = 0;
  for (int i = 0; i < body->tileCount && count < GRAPH_BODY_MAX_TILES; i++) {
    const GraphBodyTile& t = body->tiles[i];
    if (t.usedWidth < 1 || t.usedHeight < 1) continue;
    const bool overlaps =
        floatMode == 0
            ? SpansOverlap(t.x, t.usedWidth, graph->posX, graph->width) &&
                  SpansOverlap(t.y, t.usedHeight, graph->posY, graph->height)
            : SpansOverlap(float(t.x), float(t.usedWidth), graph->posXF, graph->widthF) &&
                  SpansOverlap(float(t.y), float(t.usedHeight), graph->posYF, graph->heightF);
    if (overlaps) selected[count++] = i;
  }
  if (count == 0) {
    AppendLogTextW(ZK_W("テクスチャ描画情報の作成に失敗しました\n"));
    return -1;
  }

  if (count > GRAPH_INLINE_DRAW_TILES) {
    // The draw tiles sit at the end of the record, beyond the inline ones if there are many, so
    // the needed size is the array's offset plus the whole list. A record that is already big
    // enough is kept as it is.
    const size_t needed = offsetof(GraphRecord, drawTiles) + sizeof(GraphDrawTile) * size_t(count);
    if (size_t(graph->header.size) < needed) {
      if (ResizeHandleObject(handle, int32_t(needed)) < 0) {
        AppendLogTextW(ZK_W("画像描画情報格納用メモリの確保に失敗しました\n"));
        return -1;
      }
      // Resizing may move the record, which makes the old pointer invalid. The body is a separate
      // allocation, so the body pointer taken earlier still holds.
      graph = LookupGraphRecord(handle, 1);
      if (graph == nullptr) return -1;
    }
  }

  graph->drawTileCount = count;
  for (int i = 0; i < count; i++) FillDrawTile(&graph->drawTiles[i], graph, &body->tiles[selected[i]], floatMode);
  return 0;
}

// --- Sub-rectangle Graphs -----------------------------------------------------------------

int DeriveGraphRect(int handle, int floatMode, int x, float xf, int y, float yf, int width, float widthF, int height,
                    float heightF, int source, int loadingThread) {
  GraphRecord* src = LookupGraphRecord(source, 1);
  GraphRecord* graph = LookupGraphRecord(handle, 1);
  if (src == nullptr || graph == nullptr || src->body == nullptr || graph->body != nullptr) return -1;

  graph->body = src->body;
  graph->body->refCount++;
  // Offsets add up, so a part of a part still points at the right place in the shared body: a
  // source at posX 100 with x = 20 gives posX 120.
  graph->srcX = src->srcX + x;
  graph->srcY = src->srcY + y;
  graph->srcXF = src->srcXF + xf;
  graph->srcYF = src->srcYF + yf;
  graph->posX = src->posX + x;
  graph->posY = src->posY + y;
  graph->posXF = src->posXF + xf;
  graph->posYF = src->posYF + yf;
  graph->width = width;
  graph->height = height;
  graph->widthF = widthF;
  graph->heightF = heightF;
  graph->keep = src->keep;
  ShareGraphRestoreData(handle, nullptr, 0, 0, 0, source, loadingThread);
  return BuildGraphDrawTiles(handle, floatMode, loadingThread);
}

// Checks and clips the rectangle against the source before deriving. The integer and float starts
// must both lie inside the source whatever the mode, so callers have to supply matching pairs.
int SetupSubRectGraph(int handle, int floatMode, int x, float xf, int y, float yf, int width, float widthF, int height,
                      float heightF, int source, int loadingThread) {
  const GraphRecord* src = LookupGraphRecord(source, loadingThread);
  if (src == nullptr || src->body == nullptr) return -1;
  if (x < 0 || y < 0 || x >= src->width || y >= src->height) return -1;
  if (xf < 0.0f || yf < 0.0f || xf >= src->widthF || yf >= src->heightF) return -1;
  // A rectangle that runs over the edge is shortened, not refused: with a source 100 wide, x = 80
  // and width 50 leave 20. Subtracting x from the source width, with x already in range, avoids
  // the overflow that x + width could cause.
  if (width > src->width - x) width = src->width - x;
  if (height > src->height - y) height = src->height - y;
  if (widthF > src->widthF - xf) widthF = src->widthF - xf;
  if (heightF > src->heightF - yf) heightF = src->heightF - yf;
  // An empty rectangle covers no tile and shows nothing.
  if (floatMode == 0 ? width < 1 || height < 1 : !(widthF > 0.0f) || !(heightF > 0.0f)) return -1;
  return DeriveGraphRect(handle, floatMode, x, xf, y, yf, width, widthF, height, heightF, source, loadingThread);
}

// Integer version for immediate use; it passes float copies of the same values so that both checks
// agree. A handle whose set-up fails is deleted before returning -1.
int MakeSubRectGraph(int x, int y, int width, int height, int source) {
  const int handle = CreateHandle(HANDLETYPE_GRAPH, 0, -1);
  if (handle < 0) return -1;
  if (SetupSubRectGraph(handle, 0, x, float(x), y, float(y), width, float(width), height, float(height), source, 0) <
      0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int MakeSubRectGraphF(int floatMode, int x, float xf, int y, float yf, int width, float widthF, int height,
                      float heightF, int source, int loadingThread) {
  // On the loading thread the handle starts in the loading state, so it is not treated as ready
  // while it is being filled. The count is dropped again after set-up, before a failed handle is
  // deleted.
  const int handle = CreateHandle(HANDLETYPE_GRAPH, loadingThread != 0 ? 1 : 0, -1);
  if (handle < 0) return -1;
  const int result =
      SetupSubRectGraph(handle, floatMode, x, xf, y, yf, width, widthF, height, heightF, source, loadingThread);
  if (loadingThread != 0) DecreaseHandleLoadCount(handle);
  if (result < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// --- Divided Graphs -----------------------------------------------------------------------

int IsDivGridValid(int partCount, int columns, int rows) {
  return partCount >= 1 && columns >= 1 && rows >= 1 && int64_t(partCount) <= int64_t(columns) * rows ? 1 : 0;
}

// In reuse mode the pixels are copied into Graphs that already exist. In create mode the whole
// image becomes baseHandle and each part is a sub-rectangle sharing its body, so the part handles
// must not have bodies yet. A failure partway undoes nothing here; clean-up is left to the caller.
int CreateDivGraphFromGraphImage(GraphLoadParams* params, int reuse, int baseHandle, BaseImage* image,
                                 BaseImage* alphaImage, int partCount, int columns, int rows, int floatMode,
                                 int partWidth, float partWidthF, int partHeight, float partHeightF, int* handles,
                                 int passedValue, int mirror, int loadingThread) {
  if (params == nullptr || image == nullptr || handles == nullptr) return -1;
  // More parts than grid cells would leave parts without a body (create mode) or read
  // below the image (reuse mode).
  if (IsDivGridValid(partCount, columns, rows) == 0) {
    AppendLogTextW(ZK_W("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n"));
    return -1;
  }

  if (reuse != 0) {
    CalcUnusedBitMask(&image->format);
    if (alphaImage != nullptr) CalcUnusedBitMask(&alphaImage->format);
    if (LookupGraphRecord(handles[0], loadingThread) == nullptr) return -1;
    // Reuse mode requires the full grid to fit in the image, even when fewer parts are asked for.
    // The alpha image must match the colour image in size, as both are read with the same part
    // positions.
    if (int64_t(columns) * partWidth > image->width || int64_t(rows) * partHeight > image->height) return -1;
    if (alphaImage != nullptr && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
    // The top-left pixel supplies the transparent colour; the mask drops its alpha byte and keeps
    // 0xRRGGBB.
    if (params->topLeftTransColor == 1) params->setup.transColor = ReadPixelAsARGB8(image, 0, 0) & 0xFFFFFFu;
    return BltImageToDivGraphs(image, alphaImage, partCount, columns, rows, floatMode, partWidth, partWidthF,
                               partHeight, partHeightF, handles, mirror, params->transColorOff == 0 ? 1 : 0,
                               loadingThread);
  }

  if (SetupGraphFromBaseImageCore(params, 0, baseHandle, image, alphaImage, passedValue, loadingThread) < 0) return -1;
  int i = 0;
  for (int r = 0; r < rows && i < partCount; r++) {
    for (int c = 0; c < columns && i < partCount; c++, i++) {
      // Mirroring reverses the order of the columns within a row: with four columns, part 0 takes
      // column 3 and part 3 takes column 0.
      const int column = mirror != 0 ? columns - 1 - c : c;
      const int64_t x = int64_t(column) * partWidth;
      const int64_t y = int64_t(r) * partHeight;
      const float xf = float(column) * partWidthF;
      const float yf = float(r) * partHeightF;
      // Create mode tests each part as it is reached, so unused rows need not exist: 5 parts in a
      // 4x3 grid need an image just two parts high.
      if (x + partWidth > image->width || int64_t(r + 1) * partHeight > image->height) {
        AppendLogTextW(
            ZK_W("グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。 "
                 "in CreateDivGraphFromGraphImage\n"));
        return -1;
      }
      if (SetupSubRectGraph(handles[i], floatMode, int(x), xf, int(y), yf, partWidth, partWidthF, partHeight,
                            partHeightF, baseHandle, loadingThread) < 0) {
        AppendLogTextW(ZK_W("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n"));
        return -1;
      }
    }
  }
  return 0;
}

// --- Blank Graphs and the white texture ---------------------------------------------------

int CreateBlankGraph(const GraphSetupParams* params, int width, int height, int keptValue, int palette,
                     int paletteBits, int async, int loadingThread) {
  if (params == nullptr) return -1;
  // Waits out an inactive window just on calls from outside the loading thread, and not during
  // shutdown, when the wait could hold up the ending.
  if (loadingThread == 0 && !LibraryEnding()) WaitWhileInactive();
  const bool queued = async != 0 && loadingThread == 0;
  // A queued set-up holds the handle in the loading state from the start, so that the job
  // may run before the queue index is recorded.
  const int handle = CreateHandle(HANDLETYPE_GRAPH, queued ? 1 : 0, -1);
  if (handle < 0) return -1;

  if (queued) {
    const BlankGraphJob job = {*params, handle, width, height, keptValue, palette, paletteBits, params->alpha};
    int32_t size = 0;
    // The first pass has no block and yields the size; the second, after allocation, writes the
    // same job into the record.
    if (PackBlankGraphJob(nullptr, &size, job) == 0) {
      ASyncLoadRecord* record = AllocASyncLoadRecord(size);
      if (record != nullptr) {
        record->job = RunBlankGraphJob;
        int32_t offset = 0;
        PackBlankGraphJob(ASyncLoadRecordBlock(record), &offset, job);
        if (EnqueueASyncLoad(record) == 0) {
          // The handle already holds one load count from its creation. Adding the one that records
          // the queue index and then dropping the first leaves a single count for the job to
          // release, and the total comes out the same if the job finishes earlier.
          IncreaseHandleLoadCount(handle, record->queueIndex);
          DecreaseHandleLoadCount(handle);
          return handle;
        }
        MemFree(record);
      }
    }
    // The job cannot be queued: set the Graph up at once.
    DecreaseHandleLoadCount(handle);
  }

  if (SetupGraphRecord(params, handle, width, height, 0, params->alpha, palette, paletteBits, 0, -1, loadingThread) <
      0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

// Creates the shared white Graph on first use and returns the cached handle afterwards, or -1 on
// failure. Callers share one handle and should not delete it as their own.
int GetWhiteTextureGraph() {
  GraphicsState& g = g_GraphicsState;
  // The cache is the handle's lost flag: deleting the Graph resets it to -1.
  if (g.whiteTextureGraph > 0 && CheckGraphHandle(g.whiteTextureGraph) != 0) return g.whiteTextureGraph;
  BaseImage image;
  std::memset(&image, 0, sizeof image);
  if (AllocARGB8BaseImage(8, 8, &image) < 0) return -1;
  // Filling whole rows by pitch sets all channels, alpha included, to 255, which gives opaque
  // white, and also covers any padding at the row ends.
  std::memset(image.pixels, 255, size_t(image.pitch) * 8);

  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  request.params.setup.colorBits = 16;
  request.params.setup.mipSetting = 1;
  // The transparent colour is one that the all-white image does not contain, so none of its pixels
  // match it.
  request.params.setup.transColor = 0xFF00FF;
  const int handle = LoadGraphWithParams(&request, 0, -1, &image, nullptr, 0, 0, 0, 0);
  // The temporary pixels are freed before the result is tested, so the failure path does not leak
  // them.
  FreeBaseImagePixels(&image);
  if (handle < 0) return -1;
  g.whiteTextureGraph = handle;
  SetHandleLostFlagPointer(handle, &g.whiteTextureGraph);
  if (GraphRecord* graph = LookupGraphRecord(handle, 1)) graph->deleteOnReset = 1;
  return handle;
}
