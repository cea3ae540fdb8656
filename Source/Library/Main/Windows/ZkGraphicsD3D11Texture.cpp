// ZkGraphicsD3D11Texture: the textures of Graph bodies on Direct3D 11 and the pixels that go
// into them: making and releasing a body's textures and views (with multisampling, render
// targets and own depth buffers), the question whether a block-compressed image must be
// decoded first, the upload of an image rectangle into the tiles (with the edge column and
// row that keep bilinear filtering from reading past the image, and with mip levels built
// by halving), and the fixed maximum-brightness volume of the filter shaders.
// Depends on: the call wrappers (every device call goes through them, with the hand-over
// flag of a loading thread), the state cache, the pixel converter (ConvertPixelRect) and the
// graphics core's Graph records and tile intersections.
#include "Windows/ZkGraphicsD3D11PF.h"

#include <cstring>

#include "ZkBaseImage.h"
#include "ZkBaseImageLoad.h"
#include "ZkColorConvert.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsGraph.h"
#include "ZkLog.h"
#include "ZkMemory.h"

// Keeps the device objects of each tile in a record of its own, which creation fills, image
// transfer reads and release empties. A transfer cuts the image rectangle against the tiles, then
// takes one of two upload routes by the body's level count; both convert through staging memory or
// hand stored data straight to the device. Creation must come before transfer. View arrays are
// sized by faces times levels, so neither count may change between creation and release. Device
// and memory failures give -1, while an image that cannot go into the texture's format is only
// logged and gives 0.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Texture.cpp"

namespace {

// Both names are references to the back end's global objects, so a write here is seen at once by
// the drawing code that uses the same state and cache.
D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;

// Logged by both upload routes, either when the texture's format has no pixel layout to convert
// into or when block data would cover just part of a texture.
const ZkWChar* const kDxtText = ZK_W("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");

// The kinds whose blocks can go to a texture undecoded. Kinds 2 and 4 are left out because
// G_D3D11_CheckImageNeedsConvert reports them as needing conversion whatever the texture's format
// is.
bool Compressed(int kind) { return kind == 1 || kind == 3 || kind == 5 || kind == 6 || kind == 7; }

// An index outside the table gives 0, which is DXGI_FORMAT_UNKNOWN. G_D3D11_PF_CreateGraphTexture
// relies on this to refuse a body that has no usable format.
int32_t BodyFormat(const GraphImageBody* body) {
  if (body->formatIndex < 0 || body->formatIndex >= D3D11_TEXTURE_FORMAT_INDICES) return 0;
  return E.formats.format[body->formatIndex];
}

int32_t Faces(const GraphImageBody* body) { return body->request.cubeMap ? 6 : 1; }
// A level count of 0 is taken as 1, so the loops and array sizes built on it cover at least the
// full-size level.
int32_t Mips(const GraphImageBody* body) { return body->mipLevels > 1 ? body->mipLevels : 1; }

// The faces of a cube image lie one below the other, each taking pitch x height bytes: with a
// pitch of 256 and a height of 64, face 2 starts at byte 32768. An image without pixels gives
// null, which ConvertFace uses to tell that there is no alpha image.
const uint8_t* FacePixels(const BaseImage* image, int32_t face) {
  if (image == nullptr || image->pixels == nullptr) return nullptr;
  return static_cast<const uint8_t*>(image->pixels) + size_t(face) * size_t(image->pitch) * size_t(image->height);
}

// Converts the face's source rectangle into `dest` at (0, 0) in the texture's format.
int ConvertFace(uint8_t* dest, int32_t pitch, const ColorFormat* destFormat, const GraphImageBody* body,
                const ZkIntRect* srcRect, const BaseImage* image, const BaseImage* alphaImage, int32_t face,
                int redToAlpha, int transToAlpha) {
  const uint8_t* alpha = FacePixels(alphaImage, face);
  // Alpha is made from the transparent colour only if the caller asks for it, the texture has
  // alpha bits to hold it and no separate alpha image supplies it. An alpha image therefore wins
  // over the transparent colour.
  const int makeAlpha = transToAlpha && destFormat->aWidth > 0 && alpha == nullptr ? 1 : 0;
  const ImageRect rect = {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom};
  return ConvertPixelRect(dest, pitch, destFormat, FacePixels(image, face), image->pitch, &image->format, alpha,
                          alpha != nullptr ? alphaImage->pitch : 0, alpha != nullptr ? &alphaImage->format : nullptr,
                          ImagePoint{0, 0}, rect, 0, makeAlpha, body->transColor, g_BaseImageState.ImageDitherMode, 0,
                          redToAlpha, 0, 0);
}

// The staging memory of an upload: the shared block on the main thread, a private one on a
// loading thread. Null when it cannot be had (logged).
uint8_t* StagingBlock(uint64_t size, int anyThread, const ZkWChar* failure) {
  // A loading thread must not share the common block, since the main thread could overwrite it in
  // the middle of an upload. The private block belongs to the caller, who gives it back through
  // FreeStaging with the same anyThread value.
  if (anyThread) {
    uint8_t* block = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
    if (block == nullptr) AppendLogTextW(failure);
    return block;
  }
  return Graphics_D3D11_Texture_SetupCommonBuffer(size) == 0 ? E.commonBuffer : nullptr;
}

// Does nothing for the main thread, whose block stays with the back end for the next upload.
void FreeStaging(uint8_t* block, int anyThread) {
  if (anyThread && block != nullptr) MemFree(block);
}

void Upload(ID3D11Texture2D* texture, UINT subresource, UINT left, UINT top, UINT right, UINT bottom, const void* data,
            UINT pitch, int anyThread) {
  // The box places the data within the subresource, while `data` itself points at the box's first
  // pixel and not at the texture's origin. Front 0 and back 1 are what a 2D texture needs.
  const D3D11_BOX box = {left, top, 0, right, bottom, 1};
  Call_ID3D11DeviceContext_UpdateSubresource_AnyThread(texture, subresource, &box, data, pitch, 0, anyThread);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Conversion question and uploads

int G_D3D11_CheckImageNeedsConvert(GraphImageBody* body, int imageKind, int* imageFlag, int alphaKind,
                                   int* alphaFlag) {
  auto needs = [&](int kind) -> int {
    // A negative kind stands for no image, so there is nothing to convert.
    if (kind < 0) return 0;
    // Without a texture to receive the blocks, kinds 1 to 7 must all be decoded.
    if (body == nullptr || !body->request.texture) return kind >= 1 && kind <= 7 ? 1 : 0;
    const int32_t format = BodyFormat(body);
    switch (kind) {
      case 1: return format != ZK_DXGI_FORMAT_BC1_UNORM;
      case 3: return format != ZK_DXGI_FORMAT_BC2_UNORM;
      case 5: return format != ZK_DXGI_FORMAT_BC3_UNORM;
      case 6: return format != ZK_DXGI_FORMAT_BC7_UNORM;
      case 7: return format != ZK_DXGI_FORMAT_BC7_UNORM_SRGB;
      case 2:
      case 4: return 1;
      default: return 0;
    }
  };
  if (imageFlag != nullptr) *imageFlag = needs(imageKind);
  if (alphaFlag != nullptr) *alphaFlag = needs(alphaKind);
  return 0;
}

// Uploads one rectangle to a texture with a single level. The face number is used directly as the
// subresource number, which holds only while there is one level per face;
// G_D3D11_PF_BltImageToGraph sends bodies with more levels to G_D3D11_UploadImageWithMipmaps.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GraphImageBody* body, const ZkIntRect* srcRect,
                                                         const ZkIntRect* destRect, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BaseImage* image,
                                                         const BaseImage* alphaImage, const ColorFormat* textureFormat,
                                                         int redToAlpha, int transToAlpha, int anyThread) {
  const bool compressed = Compressed(image->format.kind);
  const bool whole =
      destRect->left == 0 && destRect->top == 0 && destRect->right == textureWidth && destRect->bottom == textureHeight;
  uint8_t* staging = nullptr;
  int32_t pitch = 0, extraColumn = 0, extraRow = 0;
  if (!compressed) {
    if (textureFormat == nullptr) {
      AppendLogTextW(kDxtText);
      return 0;
    }
    // The extra column is added only when the rectangle reaches the image's right edge and the
    // texture has room beyond it. With 100 used texels in a 128-wide texture, a rectangle ending
    // at 100 is uploaded up to 101; one ending at 60 gets no extra column, since real pixels
    // follow it.
    extraColumn = usedWidth < textureWidth && destRect->right == usedWidth ? 1 : 0;
    extraRow = usedHeight < textureHeight && destRect->bottom == usedHeight ? 1 : 0;
    // The row length comes from the tile's used width, not from the rectangle, so a rectangle
    // anywhere inside the used area fits. For 100 used texels, one extra column and 4 bytes per
    // pixel it is 404 bytes.
    pitch = (usedWidth + extraColumn) * textureFormat->bytesPerPixel;
    const uint64_t size = uint64_t(pitch) * uint64_t(usedHeight + extraRow);
    staging = StagingBlock(
        size, anyThread,
        ZK_W("テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n"));
    if (staging == nullptr) return -1;
  }
  const int32_t width = destRect->right - destRect->left, height = destRect->bottom - destRect->top;
  const int32_t bits = image->format.bitDepth;
  for (int32_t face = 0; face < Faces(body); face++) {
    if (compressed) {
      // Block data is sent only when it replaces the full texture, because it is copied without
      // being cut to a rectangle. Anything else is logged and the face is left as it was.
      if (!whole) {
        AppendLogTextW(kDxtText);
        continue;
      }
      // Each face takes width x height x bits / 8 bytes with no padding. A 256 x 256 image of 4
      // bits per pixel has 32768 bytes per face.
      const uint8_t* pixels = static_cast<const uint8_t*>(image->pixels) +
                              size_t(face) * (size_t(image->width) * size_t(image->height) * size_t(bits) / 8);
      // The pitch of block data counts one row of blocks, which is four pixel rows high: width x
      // bits x 4 / 8, or width x (bits / 2). For a width of 256 at 4 bits that is 512 bytes, being
      // 64 blocks of 8 bytes.
      Upload(texture, UINT(face), 0, 0, UINT(textureWidth), UINT(textureHeight), pixels,
             UINT(textureWidth * (bits / 2)), anyThread);
      continue;
    }
    ConvertFace(staging, pitch, textureFormat, body, srcRect, image, alphaImage, face, redToAlpha, transToAlpha);
    const int32_t bytes = textureFormat->bytesPerPixel;
    // The edge column and row repeat the image's last pixels, so that filtering at the
    // image's edge does not read the unused texels beyond it. NOTE: the column is filled
    // for every pixel size, so that no format uploads the staging block's leftovers there.
    if (extraColumn && width > 0) {
      for (int32_t y = 0; y < height; y++) {
        uint8_t* row = staging + size_t(y) * size_t(pitch);
        std::memcpy(row + size_t(width) * bytes, row + size_t(width - 1) * bytes, size_t(bytes));
      }
    }
    // This must follow the column step: the copied row then already holds the repeated last pixel,
    // and so the corner texel beyond both edges is filled too.
    if (extraRow && height > 0) {
      std::memcpy(staging + size_t(height) * size_t(pitch), staging + size_t(height - 1) * size_t(pitch),
                  size_t(pitch));
    }
    Upload(texture, UINT(face), UINT(destRect->left), UINT(destRect->top), UINT(destRect->right + extraColumn),
           UINT(destRect->bottom + extraRow), staging, UINT(pitch), anyThread);
  }
  FreeStaging(staging, anyThread);
  return 0;
}

// Uploads all levels of the faces, either from the levels stored in the image or by halving the
// converted picture step by step. Levels count fastest in the subresource number: with 4 levels,
// level 2 of face 1 is subresource 6.
int G_D3D11_UploadImageWithMipmaps(GraphImageBody* body, const ZkIntRect* srcRect, const ZkIntRect* destRect,
                                   ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                   const BaseImage* image, const BaseImage* alphaImage,
                                   const ColorFormat* textureFormat, int redToAlpha, int transToAlpha,
                                   int anyThread) {
  const bool compressed = Compressed(image->format.kind);
  const int32_t levels = Mips(body);
  const int32_t imageLevels = image->mipCount > 1 ? image->mipCount : 1;
  const bool whole =
      destRect->left == 0 && destRect->top == 0 && destRect->right == textureWidth && destRect->bottom == textureHeight;
  if (whole && imageLevels >= levels) {
    // The image carries every level: copy them as they are (faces one after another, each
    // from the largest level down).
    const uint8_t* data = static_cast<const uint8_t*>(image->pixels);
    const int32_t bits = image->format.bitDepth, bytes = image->format.bytesPerPixel;
    for (int32_t face = 0; face < Faces(body); face++) {
      for (int32_t j = 0; j < levels; j++) {
        int32_t w, h;
        G_D3D11_MipLevelSize(textureWidth, textureHeight, j, &w, &h);
        const UINT subresource = UINT(j + face * levels);
        if (compressed) {
          // Sizes are rounded up to whole blocks, so a 2 x 2 level still takes one 4 x 4 block.
          // For an 8 x 8 level at 4 bits, `across` and `rows` are both 2 and the pitch is 16
          // bytes.
          const int32_t across = (w + 3) / 4, rows = (h + 3) / 4;
          Upload(texture, subresource, 0, 0, UINT(across * 4), UINT(rows * 4), data, UINT(across * bits / 2 * 4),
                 anyThread);
          // A block has 16 pixels and so bits x 2 bytes. The 8 x 8 level at 4 bits moves the
          // pointer on by 2 x 2 x 4 x 2 = 32 bytes, to the start of the next smaller level.
          data += size_t(rows) * size_t(across) * size_t(bits) * 2;
        } else {
          // Stored levels have no padding between rows, so the pitch is simply the level's width
          // in bytes.
          Upload(texture, subresource, 0, 0, UINT(w), UINT(h), data, UINT(w * bytes), anyThread);
          data += size_t(h) * size_t(w) * size_t(bytes);
        }
      }
    }
    return 0;
  }
  if (compressed || textureFormat == nullptr) {
    AppendLogTextW(kDxtText);
    return 0;
  }

  // Rounds up to a power of two. The bound at 1 << 30 ends the loop before the shift could
  // overflow a signed 32-bit value.
  auto pow2 = [](int32_t v) {
    int32_t p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
  };
  const int32_t width = destRect->right - destRect->left, height = destRect->bottom - destRect->top;
  // The work area is rounded up to powers of two so that each halving comes out even: a width of
  // 100 works in 128, then 64, 32 and so on down to 1.
  const int32_t w2 = width < 2 ? 1 : pow2(width), h2 = height < 2 ? 1 : pow2(height);
  const int32_t pitch = w2 * textureFormat->bytesPerPixel;
  const uint64_t half = uint64_t(pitch) * uint64_t(h2);
  uint8_t* staging =
      StagingBlock(half * 2, anyThread, ZK_W("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"));
  if (staging == nullptr) return -1;
  // The two halves take turns: even levels are built in the first and odd levels in the second,
  // each from the level before it in the other half. Both have room for the largest level and keep
  // the same pitch throughout, so no level needs its own layout.
  uint8_t* halves[2] = {staging, staging + half};
  for (int32_t face = 0; face < Faces(body); face++) {
    for (int32_t j = 0; j < levels; j++) {
      uint8_t* current = halves[j & 1];
      if (j == 0) {
        ConvertFace(current, pitch, textureFormat, body, srcRect, image, alphaImage, face, redToAlpha, transToAlpha);
      } else {
        // The size of the level that is read, not of the one being made. With w2 at 128, level 3
        // is made from a width of 32; the lower limit of 1 matters once one side has run out
        // before the other.
        const int32_t pw = (w2 >> (j - 1)) > 0 ? (w2 >> (j - 1)) : 1;
        const int32_t ph = (h2 >> (j - 1)) > 0 ? (h2 >> (j - 1)) : 1;
        HalveImageForMip(textureFormat, current, pitch, halves[(j - 1) & 1], pitch, 0, 0, 0, 0, pw, ph);
      }
      // The rectangle shrinks with the level. A right edge of 100 becomes 12 at level 3 and 0 at
      // level 7, where the box would be empty and upload nothing, so it is widened to one texel.
      int32_t left = destRect->left >> j, top = destRect->top >> j;
      int32_t right = destRect->right >> j, bottom = destRect->bottom >> j;
      if (right == left) right = left + 1;
      if (bottom == top) bottom = top + 1;
      Upload(texture, UINT(j + face * levels), UINT(left), UINT(top), UINT(right), UINT(bottom), current,
             UINT(pitch), anyThread);
    }
  }
  FreeStaging(staging, anyThread);
  return 0;
}

// Finds the part of the image that falls on each tile and uploads it there. A failure ends the
// loop at once, and tiles uploaded before it keep their new pixels.
int G_D3D11_PF_BltImageToGraph(const ZkIntRect* srcRect, int destX, int destY, int graph, const BaseImage* image,
                               const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody,
                               int loadingThread) {
  if (!HasD3D11Device()) return -1;
  // Draws that are still held back go out before any pixel changes, so that they show what the
  // graph held when they were issued. The held model draw is flushed on the main thread only.
  G_D3D11_FlushVertexBatch(-1, loadingThread);
  if (!loadingThread && g_D3D11Calls.FlushHeldModelDraw) g_D3D11Calls.FlushHeldModelDraw();
  if (srcRect == nullptr || image == nullptr) return -1;
  const int width = srcRect->right - srcRect->left, height = srcRect->bottom - srcRect->top;
  // An empty rectangle counts as success, and the graph is not even looked up.
  if (width < 1 || height < 1) return 0;
  GraphRecord* record = LookupGraphRecord(graph, loadingThread);
  if (record == nullptr || record->body == nullptr) return -1;
  GraphImageBody* body = record->body;
  const ColorFormat* format = G_D3D11_FormatToColorFormat(BodyFormat(body));
  // Covers kinds 2 and 4 as well, unlike Compressed, and is passed on to the tile intersection.
  const int blockAligned = image->format.kind >= 1 && image->format.kind <= 7 ? 1 : 0;

  auto upload = [&](const GraphBodyTile* tile, const ZkIntRect& tileRect, const ZkIntRect& imageRect) {
    const D3D11TileDevice* device = D3D11_TileDevice(tile);
    // Without a texture there is nothing to write to, so this counts as a failure and not as a
    // tile to skip.
    if (device == nullptr || device->texture == nullptr) return -1;
    if (Mips(body) < 2) {
      return Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
          body, &imageRect, &tileRect, device->texture, tile->textureWidth, tile->textureHeight, tile->usedWidth,
          tile->usedHeight, image, alphaImage, format, blendImage, transFlag, loadingThread);
    }
    return G_D3D11_UploadImageWithMipmaps(body, &imageRect, &tileRect, device->texture, tile->textureWidth,
                                          tile->textureHeight, image, alphaImage, format, blendImage, transFlag,
                                          loadingThread);
  };

  ZkIntRect tileRect, imageRect;
  // Either the body's full tile list is used or just the draw tiles of this graph's record, which
  // refer back to body tiles. In both loops a nonzero intersection result means that the rectangle
  // misses the tile.
  if (wholeBody) {
    for (int32_t i = 0; i < body->tileCount; i++) {
      const GraphBodyTile* tile = &body->tiles[i];
      if (TileRectIntersectAlt(tile, destX, destY, width, height, srcRect->left, srcRect->top, &tileRect, &imageRect,
                               blockAligned) != 0) {
        continue;
      }
      if (upload(tile, tileRect, imageRect) < 0) return -1;
    }
  } else {
    for (int32_t i = 0; i < record->drawTileCount; i++) {
      const GraphDrawTile* tile = &record->drawTiles[i];
      if (TileRectIntersect(tile, destX, destY, width, height, srcRect->left, srcRect->top, &tileRect, &imageRect,
                            blockAligned) != 0) {
        continue;
      }
      if (upload(tile->tile, tileRect, imageRect) < 0) return -1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Textures of a body

namespace {

// A failed creation: the message, and -1 (the objects made so far stay).
int CreationFailed(const ZkWChar* text) {
  AppendLogTextW(text);
  return -1;
}

// `mips` must be the count the view array was allocated with. The pointers are cleared afterwards,
// so G_D3D11_PF_CreateGraphTexture can call this before making a new depth buffer.
void ReleaseDepth(D3D11TileDevice* d, int32_t mips) {
  if (d->depthStencilViews != nullptr) {
    for (int32_t i = 0; i < mips; i++) Call_ID3D11DepthStencilView_Release(d->depthStencilViews[i]);
    MemFree(d->depthStencilViews);
    d->depthStencilViews = nullptr;
  }
  Call_ID3D11Texture2D_Release(d->depthTexture);
  d->depthTexture = nullptr;
}

}  // namespace

// Makes whatever a tile's record does not hold yet: textures and colour views already there are
// kept, while the depth buffer is released and made anew. After a failure the finished objects
// remain in the records, where G_D3D11_PF_ReleaseGraphTexture finds them.
int G_D3D11_PF_CreateGraphTexture(GraphImageBody* body, int loadingThread) {
  if (!HasD3D11Device()) return -1;
  if (body == nullptr || !body->request.texture) return 0;
  const TextureFormatRequest& request = body->request;
  const int32_t format = BodyFormat(body);
  // NOTE: a body whose textures could not be made reports -1, so that its Graph is not kept
  // without textures.
  if (body->userTexture == nullptr && format == 0) {
    return CreationFailed(ZK_W("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"));
  }
  int count = 1, quality = 0;
  if (request.multisampleCount != 0 && body->userTexture == nullptr && !request.cubeMap &&
      E.featureLevel >= ZK_D3D_FEATURE_LEVEL_10_0) {
    count = request.multisampleCount;
    quality = request.multisampleQuality;
    // Count and quality are passed by pointer and may come back changed, so the values used from
    // here on are the returned ones and not those of the request. A count below 1 is raised to 1,
    // which means no multisampling.
    Call_ID3D11Device_CheckMultisampleQualityLevels_AnyThread(DXGI_FORMAT(format), &count, &quality, 0,
                                                              loadingThread);
    if (count < 1) count = 1;
  }
  const bool multisampled = count > 1;
  const int32_t faces = Faces(body), mips = Mips(body);
  const bool drawable = request.drawable != 0;
  const GraphicsState& g = g_GraphicsState;
  const int32_t screenSamples = g.multisampleCount > 1 ? g.multisampleCount : 1;

  for (int32_t t = 0; t < body->tileCount; t++) {
    body->request.managedTexture = 0;
    GraphBodyTile& tile = body->tiles[t];
    D3D11TileDevice* d = D3D11_TileDevice(&tile);
    if (d == nullptr) return -1;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = UINT(tile.textureWidth);
    desc.Height = UINT(tile.textureHeight);
    desc.MipLevels = UINT(mips);
    desc.ArraySize = UINT(faces);
    desc.Format = DXGI_FORMAT(format);
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (drawable ? D3D11_BIND_RENDER_TARGET : 0);
    desc.MiscFlags = request.cubeMap ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
    if (body->userTexture != nullptr) {
      // The caller's texture is only borrowed: the release code compares against this pointer and
      // leaves that texture alone.
      d->texture = static_cast<ID3D11Texture2D*>(body->userTexture);
    } else {
      // NOTE: a multisampled texture has one level, and the single-sample texture that the
      // shaders read is made beside it (the resolve target).
      if (multisampled && d->multisampleTexture == nullptr) {
        D3D11_TEXTURE2D_DESC ms = desc;
        ms.MipLevels = 1;
        ms.SampleDesc = {UINT(count), UINT(quality)};
        if (FAILED(Call_ID3D11Device_CreateTexture2D_AnyThread(&ms, nullptr, &d->multisampleTexture,
                                                               loadingThread))) {
          d->multisampleTexture = nullptr;
          return CreationFailed(ZK_W("マルチサンプルテクスチャの作成に失敗しました\n"));
        }
      }
      if (d->texture == nullptr &&
          FAILED(Call_ID3D11Device_CreateTexture2D_AnyThread(&desc, nullptr, &d->texture, loadingThread))) {
        d->texture = nullptr;
        return CreationFailed(ZK_W("テクスチャの作成に失敗しました\n"));
      }
    }

    if (drawable) {
      if (d->renderTargetViews == nullptr) {
        // The zeroed array holds one view per face and level, at face x mips + mip. Null marks a
        // view not made yet, which the loop below and a later call both test.
        d->renderTargetViews =
            static_cast<ID3D11RenderTargetView**>(ZK_CALLOC(sizeof(ID3D11RenderTargetView*) * size_t(faces * mips)));
        if (d->renderTargetViews == nullptr) {
          return CreationFailed(
              ZK_W("テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n"));
        }
      }
      for (int32_t face = 0; face < faces; face++) {
        for (int32_t mip = 0; mip < mips; mip++) {
          ID3D11RenderTargetView*& view = d->renderTargetViews[face * mips + mip];
          if (view != nullptr) continue;
          // The multisampled texture has only its first level; further levels are drawn on
          // the single-sample texture.
          const bool onMultisample = d->multisampleTexture != nullptr && mip == 0;
          D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
          rtv.Format = DXGI_FORMAT(format);
          // A cube map is addressed as an array of six slices, and each view opens exactly one of
          // them for drawing.
          if (request.cubeMap) {
            rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
            rtv.Texture2DArray.MipSlice = UINT(mip);
            rtv.Texture2DArray.FirstArraySlice = UINT(face);
            rtv.Texture2DArray.ArraySize = 1;
          } else if (onMultisample) {
            rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
          } else {
            rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
            rtv.Texture2D.MipSlice = UINT(mip);
          }
          ID3D11Texture2D* target = onMultisample ? d->multisampleTexture : d->texture;
          if (FAILED(Call_ID3D11Device_CreateRenderTargetView_AnyThread(target, &rtv, &view, loadingThread))) {
            view = nullptr;
            AppendLogFormatW(ZK_W("テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n"),
                             format, tile.textureWidth, tile.textureHeight);
            return -1;
          }
        }
      }

      // Direct3D 11 needs the colour target and the depth buffer bound with it to have the same
      // sample count. A single-sample texture beside a 4-sample screen, or the reverse, therefore
      // gets its own depth buffer even if the body did not ask for one.
      const bool ownDepth = body->ownDepth != 0 || (screenSamples == 1 && count >= 2) || (screenSamples >= 2 && count == 1);
      ReleaseDepth(d, mips);
      if (ownDepth) {
        const int32_t kind = body->depthKind >= 0 && body->depthKind <= 2 ? body->depthKind : 0;
        // A multisampled texture can have only one level, so its depth buffer has one too.
        const int32_t depthMips = multisampled ? 1 : mips;
        D3D11_TEXTURE2D_DESC depth = {};
        depth.Width = UINT(tile.textureWidth);
        depth.Height = UINT(tile.textureHeight);
        depth.MipLevels = UINT(depthMips);
        depth.ArraySize = 1;
        depth.Format = DXGI_FORMAT(E.formats.depthTexture[kind]);
        depth.SampleDesc = {UINT(count), UINT(quality)};
        depth.Usage = D3D11_USAGE_DEFAULT;
        depth.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        if (FAILED(Call_ID3D11Device_CreateTexture2D_AnyThread(&depth, nullptr, &d->depthTexture, loadingThread))) {
          d->depthTexture = nullptr;
          return CreationFailed(ZK_W("書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n"));
        }
        // Sized by `mips` even when just one view is made, because the clearing loop and
        // ReleaseDepth run over `mips` entries. The unused ones stay null.
        d->depthStencilViews =
            static_cast<ID3D11DepthStencilView**>(ZK_CALLOC(sizeof(ID3D11DepthStencilView*) * size_t(mips)));
        if (d->depthStencilViews == nullptr) {
          return CreationFailed(
              ZK_W("深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n"));
        }
        for (int32_t mip = 0; mip < depthMips; mip++) {
          D3D11_DEPTH_STENCIL_VIEW_DESC dsv = {};
          dsv.Format = DXGI_FORMAT(E.formats.depthView[kind]);
          if (multisampled) {
            dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
          } else {
            dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
            dsv.Texture2D.MipSlice = UINT(mip);
          }
          if (FAILED(Call_ID3D11Device_CreateDepthStencilView_AnyThread(d->depthTexture, &dsv,
                                                                         &d->depthStencilViews[mip], loadingThread))) {
            d->depthStencilViews[mip] = nullptr;
            return CreationFailed(ZK_W("深度バッファ用深度ステンシルビューの作成に失敗しました\n"));
          }
        }
      }
    }

    if (d->shaderResourceView == nullptr) {
      D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
      srv.Format = DXGI_FORMAT(format);
      if (request.cubeMap) {
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        // A level count of -1 takes in all levels from the first one down.
        srv.TextureCube.MipLevels = UINT(-1);
      } else {
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        srv.Texture2D.MipLevels = UINT(-1);
      }
      // A wrapped user texture is viewed as it was made.
      const D3D11_SHADER_RESOURCE_VIEW_DESC* srvDesc = body->userTexture != nullptr ? nullptr : &srv;
      if (FAILED(Call_ID3D11Device_CreateShaderResourceView_AnyThread(d->texture, srvDesc, &d->shaderResourceView,
                                                                      loadingThread))) {
        d->shaderResourceView = nullptr;
        AppendLogFormatW(ZK_W("テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n"),
                         format, tile.textureWidth, tile.textureHeight);
        return -1;
      }
    }

    if (drawable) {
      const FLOAT clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // A new texture's contents are undefined, so each drawable level starts as transparent black
      // and each depth level at 1.0, the far end of the range.
      for (int32_t i = 0; i < faces * mips; i++) {
        if (d->renderTargetViews[i] != nullptr) {
          Call_ID3D11DeviceContext_ClearRenderTargetView_AnyThread(d->renderTargetViews[i], clear, loadingThread);
        }
      }
      if (d->depthStencilViews != nullptr) {
        for (int32_t i = 0; i < mips; i++) {
          if (d->depthStencilViews[i] == nullptr) continue;
          Call_ID3D11DeviceContext_ClearDepthStencilView_AnyThread(d->depthStencilViews[i], D3D11_CLEAR_DEPTH, 1.0f, 0,
                                                                   loadingThread);
        }
      }
    }
  }
  return 0;
}

// Takes a view out of the pixel shader slots and the cache, then releases it. The caller's
// reference is used up, so it must clear its own pointer afterwards. Null is accepted, which lets
// the release code pass the view of a half-made tile.
int G_D3D11_UnbindShaderResource(ID3D11ShaderResourceView* view) {
  if (view == nullptr) return 0;
  bool held = false;
  for (int32_t slot = 0; slot < D3D11_PS_VIEW_SLOTS; slot++) {
    if (C.psViews[slot] != view) continue;
    // Batched draws may still need this view, so they are flushed before the first slot is
    // emptied. The flag keeps this to one flush when the view sits in several slots.
    if (!held) D3D11Batch_FlushAll();
    held = true;
    C.psViews[slot] = nullptr;
    ID3D11ShaderResourceView* none = nullptr;
    Call_ID3D11DeviceContext_PSSetShaderResources(UINT(slot), 1, &none);
  }
  if (held) D3D11_ClearBlendTexture();
  // NOTE: the cache must not keep the released texture as its draw or blend texture: a
  // texture made later at the same address would then be taken as already bound.
  if (C.drawTextureView == view) G_D3D11_ChangeDrawTexture(nullptr, nullptr);
  if (C.blendTextureView == view) D3D11_ClearBlendTexture();
  Call_ID3D11ShaderResourceView_Release(view);
  return 0;
}

// Releases the objects of a body's tiles and clears each pointer, so that a second call finds
// nothing left to release and the textures can be created again.
int G_D3D11_PF_ReleaseGraphTexture(GraphImageBody* body) {
  if (body == nullptr || !body->request.texture) return 0;
  const int32_t faces = Faces(body), mips = Mips(body);
  for (int32_t t = 0; t < body->tileCount; t++) {
    D3D11TileDevice* d = D3D11_TileDevice(&body->tiles[t]);
    if (d == nullptr) continue;
    if (d->renderTargetViews != nullptr) {
      for (int32_t i = 0; i < faces * mips; i++) Call_ID3D11RenderTargetView_Release(d->renderTargetViews[i]);
      MemFree(d->renderTargetViews);
      d->renderTargetViews = nullptr;
    }
    // The view goes through the unbinding function and not straight to Release, since it may still
    // be bound or remembered as the current texture.
    G_D3D11_UnbindShaderResource(d->shaderResourceView);
    d->shaderResourceView = nullptr;
    Call_ID3D11Texture2D_Release(d->multisampleTexture);
    d->multisampleTexture = nullptr;
    // Only textures made here are released; a wrapped user texture stays with its owner, though
    // the views made on it are gone by now.
    if (d->texture != static_cast<ID3D11Texture2D*>(body->userTexture)) Call_ID3D11Texture2D_Release(d->texture);
    d->texture = nullptr;
    ReleaseDepth(d, mips);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The maximum-brightness volume

int G_D3D11_CreateMaxBrightnessVolume() {
  if (!HasD3D11Device()) return -1;
  Call_ID3D11ShaderResourceView_Release(E.maxBrightnessView);
  E.maxBrightnessView = nullptr;
  Call_ID3D11Texture3D_Release(E.maxBrightnessVolume);
  E.maxBrightnessVolume = nullptr;

  // Shared way out for each failed step: whatever was made up to that point is released, so a
  // volume never stays behind without its view or its texels.
  auto fail = [](const ZkWChar* text) {
    AppendLogTextW(text);
    Call_ID3D11ShaderResourceView_Release(E.maxBrightnessView);
    E.maxBrightnessView = nullptr;
    Call_ID3D11Texture3D_Release(E.maxBrightnessVolume);
    E.maxBrightnessVolume = nullptr;
    return -1;
  };
  const D3D11_TEXTURE3D_DESC desc = {128, 128, 128, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE, 0, 0};
  if (FAILED(Call_ID3D11Device_CreateTexture3D_AnyThread(&desc, nullptr, &E.maxBrightnessVolume, 0))) {
    E.maxBrightnessVolume = nullptr;
    return fail(ZK_W("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n"));
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
  view.Texture3D.MipLevels = 1;
  if (FAILED(Call_ID3D11Device_CreateShaderResourceView(E.maxBrightnessVolume, &view, &E.maxBrightnessView))) {
    E.maxBrightnessView = nullptr;
    return fail(ZK_W(
        "RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました"));
  }
  uint8_t* texels = static_cast<uint8_t*>(ZK_ALLOC(size_t(128) * 128 * 128 * 4));
  if (texels == nullptr) {
    return fail(ZK_W("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n"));
  }
  uint8_t* p = texels;
  for (int32_t z = 0; z < 128; z++) {
    for (int32_t y = 0; y < 128; y++) {
      for (int32_t x = 0; x < 128; x++, p += 4) {
        // The darkest corner, where all three channels are at most 14, is set to white instead of
        // being scaled. The pointer still moves on after `continue`, because its step is in the
        // loop header.
        if (x < 8 && y < 8 && z < 8) {
          p[0] = p[1] = p[2] = p[3] = 255;
          continue;
        }
        uint8_t r, g, b;
        // Each channel is sampled at every second value, so coordinates 0 to 127 stand for 0 to
        // 254.
        ScaleRGBToMaxBrightness(x * 2, y * 2, z * 2, &r, &g, &b);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
      }
    }
  }
  const D3D11_BOX box = {0, 0, 0, 128, 128, 128};
  // One row is 128 x 4 = 512 bytes and one slice is 512 x 128 = 65536 bytes. UpdateSubresource has
  // taken its copy of the data when it returns, so the texels can be freed right after.
  Call_ID3D11DeviceContext_UpdateSubresource(E.maxBrightnessVolume, 0, &box, texels, 512, 65536);
  MemFree(texels);
  return 0;
}
