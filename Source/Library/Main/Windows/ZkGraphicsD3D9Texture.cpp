// ZkGraphicsD3D9Texture: the textures of Graph bodies on Direct3D 9 and the pixels that go
// into them: making and releasing a body's texture, face surfaces, multisample surface and
// own depth surface per tile; the question whether a block-compressed image must be decoded
// first; the uploads of an image rectangle into one texture (with the edge column and row
// that keep bilinear filtering inside the image, and with mip levels built by halving), the
// transfer of a rectangle into the tiles of a Graph (through system-memory staging surfaces
// or pooled textures when the texture cannot be locked), fills and rectangle copies, movie
// frames, the blend Graph's texture, and the fixed maximum-brightness volume.
// Every device call goes through the call wrappers, with the hand-over flag of a loading
// thread where the operation may run on one.
#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkBaseImage.h"
#include "ZkBaseImageLoad.h"
#include "ZkColorConvert.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMainThreadCall.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkMovie.h"
#include "ZkMovieTheora.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"
#include "ZkThread.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9Texture.cpp"

namespace {

// Both aliases are writable: the volume at the end of its creation goes into Info, and the blend
// Graph's change marks C dirty.
D3D9DeviceInfo& Info = g_D3D9DeviceInfo;
D3D9DeviceStateCache& C = g_D3D9StateCache;

// Shared by both uploads. They log it when blocks would have to be decoded or encoded to fit the
// texture, leave the pixels alone and still return 0, so a caller cannot tell this case from a
// finished upload by the result.
const ZkWChar* const kDxtText = ZK_W("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");

// Gives 0, which Direct3D calls an unknown format, for an index outside the table.
// G_D3D_PF_CreateGraphTexture tests for that 0 before it makes anything, so keep it distinct from
// a usable format.
int32_t BodyFormat(const GraphImageBody* body) {
  if (body->formatIndex < 0 || body->formatIndex >= D3D9_TEXTURE_FORMATS) return 0;
  return Info.textureFormats[body->formatIndex];
}

int32_t Faces(const GraphImageBody* body) { return body->request.cubeMap ? 6 : 1; }
// A body with a mip count of 0 or 1 has one level. Creation, pooled textures and uploads take
// their level count from here, which keeps both sides of an UpdateTexture in agreement.
int32_t Levels(const GraphImageBody* body) { return body->mipLevels > 1 ? body->mipLevels : 1; }

// Builds the four-character format code from the kind's digit: kind 3 gives 'D', 'X', 'T', '3'. It
// yields a real format for 1 to 5 alone, so test with IsBlockKind first where the kind can be
// anything, as BlockMatch does.
int32_t DxtFormat(int32_t kind) { return ZkD3D9FourCC('D', 'X', 'T', char('0' + kind)); }
bool IsBlockKind(int32_t kind) { return kind >= 1 && kind <= 5; }
bool IsBlockFormat(int32_t format) {
  for (int32_t k = 1; k <= 5; k++) {
    if (format == DxtFormat(k)) return true;
  }
  return false;
}
// The image's blocks can go into the texture as they are.
bool BlockMatch(int32_t kind, int32_t format) { return IsBlockKind(kind) && format == DxtFormat(kind); }

// Bytes of a 4 x 4 block of a block-compressed image: 8 for DXT1, 16 for the others.
int32_t BlockBytes(const BaseImage* image) { return image->format.bitDepth * 2; }

// The bytes of mip level `level` of a w x h level-0 image (its first level with `pitch`).
size_t LevelBytes(const BaseImage* image, int32_t w, int32_t h) {
  // Sides round up to whole blocks, since a partly covered block is stored in full. A 5 x 5 level
  // at 8 bytes a block takes 2 * 2 * 8 = 32 bytes, and a 1 x 1 level still takes 8.
  if (IsBlockKind(image->format.kind)) return size_t((w + 3) / 4) * size_t((h + 3) / 4) * size_t(BlockBytes(image));
  return size_t(w) * size_t(h) * size_t(image->format.bytesPerPixel);
}

// Stops at 1, as Direct3D's mip chain does, so a long side can go on halving after the short one
// has run out: 8 x 2 goes to 4 x 1, 2 x 1 and 1 x 1.
int32_t Half(int32_t v) { return v > 1 ? v / 2 : 1; }

// The bytes of one face of an image: its first level at its pitch, the rest packed.
size_t FaceBytes(const BaseImage* image) {
  // Example: a 4 x 4 image of 4 bytes a pixel, pitch 16 and three levels has 64 + 16 + 4 = 84
  // bytes per face. The level copy in G_D3D_UploadImageWithMipmaps steps through the data by the
  // same rule, so change the two together.
  const int32_t levels = image->mipCount > 1 ? image->mipCount : 1;
  int32_t w = image->width, h = image->height;
  // The pitch counts for uncompressed pixels alone; block data is measured as packed rows of
  // blocks from the first level on.
  size_t bytes = IsBlockKind(image->format.kind) ? LevelBytes(image, w, h) : size_t(image->pitch) * size_t(h);
  for (int32_t j = 1; j < levels; j++) {
    w = Half(w);
    h = Half(h);
    bytes += LevelBytes(image, w, h);
  }
  return bytes;
}

// Faces lie one after another, each with its full mip chain, so face 2 starts at twice FaceBytes.
// A missing image or missing pixels give null, which ConvertInto reads as "no alpha image". The
// face number is not checked here: the image must hold that face.
const uint8_t* FacePixels(const BaseImage* image, int32_t face) {
  if (image == nullptr || image->pixels == nullptr) return nullptr;
  return static_cast<const uint8_t*>(image->pixels) + size_t(face) * FaceBytes(image);
}

// Copies `rows` rows of `rowBytes` bytes from packed data into locked bits of `pitch`.
void CopyRows(void* bits, int32_t pitch, const uint8_t* data, size_t rowBytes, int32_t rows) {
  uint8_t* out = static_cast<uint8_t*>(bits);
  // The source is packed while the locked rows may be padded, so the two sides advance by
  // different steps. A pitch smaller than a row is not used; the row's own length takes its place.
  const size_t step = pitch > 0 && size_t(pitch) >= rowBytes ? size_t(pitch) : rowBytes;
  for (int32_t y = 0; y < rows; y++) std::memcpy(out + size_t(y) * step, data + size_t(y) * rowBytes, rowBytes);
}

// A pool surface of the size and format, waited for; -1 when the program ends meanwhile.
int WaitPoolSurface(int width, int height, int32_t format, int worker) {
  int index;
  while ((index = G_D3D_GetSysMemSurface(width, height, format, worker)) < 0) {
    // The main thread keeps handling window messages while it waits, and a nonzero result from the
    // pump ends the wait. Another thread must not pump, so it asks just whether the library is to
    // end. The sleep below keeps the retry from spinning.
    if (IsMainThread() ? Library_PumpMessages() != 0 : IsLibraryEndRequested() != 0) return -1;
    SleepMs(1);
  }
  return index;
}

// The pointer is borrowed from the pool: no reference is added, so it must not be released here,
// and it is good until the index is returned. The index must be one that WaitPoolSurface gave
// without failing.
IDirect3DSurface9* PoolSurface(int index) { return g_D3D9SurfacePool.entries[index].surface; }

// Level `level` (face `face` of a cube map) of a texture as a surface; null when it cannot
// be had. The caller releases it.
IDirect3DSurface9* LevelSurface(IDirect3DBaseTexture9* texture, bool cube, int32_t face, int32_t level, int worker) {
  // The cast follows `cube`, so that flag must match the kind of texture that was created. A
  // surface got this way holds its own reference on top of the texture's, which is why
  // LevelSurface's result needs a release even while the texture lives on.
  IDirect3DSurface9* surface = nullptr;
  HRESULT hr;
  if (cube) {
    hr = Call_IDirect3DCubeTexture9_GetCubeMapSurface_AnyThread(static_cast<IDirect3DCubeTexture9*>(texture),
                                                                D3DCUBEMAP_FACES(face), UINT(level), &surface, worker);
  } else {
    hr = Call_IDirect3DTexture9_GetSurfaceLevel_AnyThread(static_cast<IDirect3DTexture9*>(texture), UINT(level),
                                                          &surface, worker);
  }
  return SUCCEEDED(hr) ? surface : nullptr;
}

// Copies the written pool surface into the level, then gives it back. With a null rectangle
// the whole surface goes.
void PoolIntoLevel(int index, IDirect3DBaseTexture9* texture, bool cube, int32_t face, int32_t level, const RECT* rect,
                   int worker) {
  IDirect3DSurface9* pooled = PoolSurface(index);
  // UpdateSurface refuses a locked source, so the unlock has to come before the copy.
  Call_IDirect3DSurface9_UnlockRect_AnyThread(pooled, worker);
  // When the level's surface cannot be had, the copy is skipped without a message, but the pool
  // surface still goes back below; otherwise the pool would lose an entry.
  if (IDirect3DSurface9* dest = LevelSurface(texture, cube, face, level, worker)) {
    // The pool surface is as large as the level, so the copy lands at the same coordinates it came
    // from: a rectangle from (16, 0) to (32, 16) goes to (16, 0). Only the locked part is copied,
    // as the rest of the pooled pixels are left from earlier use.
    const POINT point = {rect != nullptr ? rect->left : 0, rect != nullptr ? rect->top : 0};
    Call_IDirect3DDevice9_UpdateSurface_AnyThread(pooled, rect, dest, rect != nullptr ? &point : nullptr, worker);
    Call_IUnknown_Release_AnyThread(dest, worker);
  }
  G_D3D_ReturnSysMemSurface(index, worker);
}

// One lock of a transfer: a pool surface of the level's size or the level itself.
struct LevelLock {
  // -1 means the level itself is locked. UnlockLevel chooses between copying from the pool and a
  // plain unlock by this value alone.
  int poolIndex = -1;
  D3DLOCKED_RECT locked = {};
};

// Locks `rect` (null: whole) of a pool surface of w x h, or of the level directly. -1 when
// waiting for a pool surface ended (the program ends), -2 when the lock failed; a pool
// surface taken is given back on failure.
int LockLevel(bool viaPool, int32_t w, int32_t h, int32_t format, IDirect3DBaseTexture9* texture, bool cube,
              int32_t face, int32_t level, const RECT* rect, int worker, LevelLock* lock) {
  // Reset first, so that a LevelLock used again cannot carry an old pool index into UnlockLevel.
  lock->poolIndex = -1;
  HRESULT hr;
  if (viaPool) {
    lock->poolIndex = WaitPoolSurface(w, h, format, worker);
    if (lock->poolIndex < 0) return -1;
    // With a rectangle, pBits points at the rectangle's corner and not at the surface's. That is
    // why the writers of both uploads start at (0, 0) whatever the destination is.
    hr = Call_IDirect3DSurface9_LockRect_AnyThread(PoolSurface(lock->poolIndex), &lock->locked, rect, D3DLOCK_DISCARD,
                                                  worker);
    if (FAILED(hr)) {
      G_D3D_ReturnSysMemSurface(lock->poolIndex, worker);
      lock->poolIndex = -1;
      return -2;
    }
    return 0;
  }
  // The direct way needs a texture that can be locked, such as one in the managed pool or in
  // system memory. An ordinary default-pool texture cannot be, and its callers ask for the pool
  // instead.
  if (cube) {
    hr = Call_IDirect3DCubeTexture9_LockRect_AnyThread(static_cast<IDirect3DCubeTexture9*>(texture),
                                                       D3DCUBEMAP_FACES(face), UINT(level), &lock->locked, rect, 0,
                                                       worker);
  } else {
    hr = Call_IDirect3DTexture9_LockRect_AnyThread(static_cast<IDirect3DTexture9*>(texture), UINT(level),
                                                   &lock->locked, rect, 0, worker);
  }
  return FAILED(hr) ? -2 : 0;
}

// Ends a LockLevel: the pool surface goes into the level (and back to the pool), or the
// level is unlocked.
void UnlockLevel(const LevelLock& lock, IDirect3DBaseTexture9* texture, bool cube, int32_t face, int32_t level,
                 const RECT* rect, int worker) {
  // The texture, face, level and rectangle must be those given to LockLevel: the pool way uses the
  // rectangle again to decide what is copied and where.
  if (lock.poolIndex >= 0) {
    PoolIntoLevel(lock.poolIndex, texture, cube, face, level, rect, worker);
  } else if (cube) {
    Call_IDirect3DCubeTexture9_UnlockRect_AnyThread(static_cast<IDirect3DCubeTexture9*>(texture),
                                                    D3DCUBEMAP_FACES(face), UINT(level), worker);
  } else {
    Call_IDirect3DTexture9_UnlockRect_AnyThread(static_cast<IDirect3DTexture9*>(texture), UINT(level), worker);
  }
}

// The conversion options of the transfers: the transparent colour becomes alpha 0 only when
// asked, the target has alpha and no alpha image gives it.
int ConvertInto(void* bits, int32_t pitch, const ColorFormat* target, const GraphImageBody* body,
                const BaseImage* image, const BaseImage* alphaImage, int32_t face, const RECT& src, ImagePoint at,
                int redToAlpha, int transToAlpha) {
  const uint8_t* alpha = FacePixels(alphaImage, face);
  // An alpha image takes precedence over the transparent colour. For example, with transToAlpha
  // set and a target that has alpha bits, makeAlpha is 1 without an alpha image and 0 with one.
  const int makeAlpha = transToAlpha && target->aWidth > 0 && alpha == nullptr ? 1 : 0;
  const ImageRect rect = {src.left, src.top, src.right, src.bottom};
  return ConvertPixelRect(bits, pitch, target, FacePixels(image, face), image->pitch, &image->format, alpha,
                          alpha != nullptr ? alphaImage->pitch : 0, alpha != nullptr ? &alphaImage->format : nullptr, at,
                          rect, 0, makeAlpha, body->transColor, g_BaseImageState.ImageDitherMode, 0, redToAlpha, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Conversion question and uploads

int G_D3D_CheckDXTMismatch(GraphImageBody* body, int imageKind, int* imageFlag, int alphaKind, int* alphaFlag) {
  // A texture body can take blocks of its own format unchanged, so a kind 1 image needs decoding
  // for a DXT5 body but not for a DXT1 body. Without a body, or for one that is no texture, kinds
  // 1 to 7 all have to be decoded. Each answer is written just where the caller gave a pointer.
  auto needs = [&](int kind) {
    if (body != nullptr && body->request.texture) return IsBlockKind(kind) && BodyFormat(body) != DxtFormat(kind) ? 1 : 0;
    return kind >= 1 && kind <= 7 ? 1 : 0;
  };
  if (imageFlag != nullptr) *imageFlag = needs(imageKind);
  if (alphaFlag != nullptr) *alphaFlag = needs(alphaKind);
  return 0;
}

// Takes one of three ways: levels copied from the image, a logged refusal that returns 0, or one
// conversion followed by halving. The body and image must not be null. A failure returns -1 and
// may leave some faces or levels already written.
int G_D3D_UploadImageWithMipmaps(GraphImageBody* body, const RECT* srcRect, const RECT* destRect, int viaPool,
                                 IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight,
                                 const BaseImage* image, const BaseImage* alphaImage, const ColorFormat* target,
                                 int redToAlpha, int transToAlpha, int worker) {
  const int32_t format = BodyFormat(body);
  const int32_t levels = Levels(body);
  const bool cube = body->request.cubeMap != 0;
  const int32_t imageLevels = image->mipCount > 1 ? image->mipCount : 1;
  // Compared with the texture's size, not with the part the image uses, because a copied mip chain
  // has to cover the levels completely.
  const bool whole =
      destRect->left == 0 && destRect->top == 0 && destRect->right == textureWidth && destRect->bottom == textureHeight;
  const ZkWChar* lockFailure = ZK_W("ミップマップテクスチャのロックに失敗しました\n");
  const ZkWChar* cubeLockFailure = ZK_W("キューブマップミップマップテクスチャのロックに失敗しました\n");
  const bool blockMatch = BlockMatch(image->format.kind, format);

  // NOTE: the levels an image carries are copied as they are only when the image is exactly
  // the texture (the rectangle of a whole single-tile texture from the image's corner);
  // other rectangles are converted and halved below.
  const bool levelCopy = imageLevels >= levels && whole && srcRect->left == 0 && srcRect->top == 0 &&
                         image->width == textureWidth && image->height == textureHeight &&
                         (blockMatch || (!IsBlockFormat(format) && !IsBlockKind(image->format.kind) && target != nullptr));
  if (levelCopy) {
    // Every level from the image, row by row at the lock's pitch: blocks as they are, pixels
    // through the converter (a plain copy when the formats agree).
    for (int32_t face = 0; face < Faces(body); face++) {
      const uint8_t* data = FacePixels(image, face);
      int32_t w = textureWidth, h = textureHeight;
      for (int32_t j = 0; j < levels; j++) {
        LevelLock lock;
        // Each level gets a pool surface of its own size, with a null rectangle for all of it. The
        // result -1 means the program is ending and goes back without a message; -2 is a real lock
        // failure and is logged.
        const int locked = LockLevel(viaPool != 0, w, h, format, texture, cube, face, j, nullptr, worker, &lock);
        if (locked == -1) return -1;
        if (locked != 0) {
          AppendLogTextUTF16LE(cube ? cubeLockFailure : lockFailure);
          return -1;
        }
        if (blockMatch) {
          // The row count is in blocks: a 16 x 16 level has 4 rows, and a 2 x 2 level still has
          // one row of one block.
          CopyRows(lock.locked.pBits, lock.locked.Pitch, data, size_t((w + 3) / 4) * size_t(BlockBytes(image)),
                   (h + 3) / 4);
        } else {
          // Only the first level may have padded rows. The smaller ones are packed, so their pitch
          // follows from the width: a 32-pixel level of 4 bytes a pixel has 128.
          const int32_t sourcePitch = j == 0 ? image->pitch : w * image->format.bytesPerPixel;
          const ImageRect rect = {0, 0, w, h};
          ConvertPixelRect(lock.locked.pBits, lock.locked.Pitch, target, data, sourcePitch, &image->format, nullptr, 0,
                           nullptr, ImagePoint{0, 0}, rect, 0, 0, 0, g_BaseImageState.ImageDitherMode, 0, 0, 0, 0);
        }
        UnlockLevel(lock, texture, cube, face, j, nullptr, worker);
        // Has to run before w and h are halved, as it steps over the level just written. The first
        // uncompressed level is stepped over at its pitch and the others at their packed size,
        // which matches FaceBytes and leaves each level's data where the next pass expects it.
        data += j == 0 && !blockMatch ? size_t(image->pitch) * size_t(h) : LevelBytes(image, w, h);
        w = Half(w);
        h = Half(h);
      }
    }
    return 0;
  }
  // Past this point the pixels are converted and averaged one by one, which cannot be done with
  // blocks. A null target means the format has no pixel layout to convert into.
  if (IsBlockFormat(format) || IsBlockKind(image->format.kind) || target == nullptr) {
    AppendLogTextUTF16LE(kDxtText);
    return 0;
  }

  // Converted once and halved level by level: two work images of the power-of-two size
  // taken in turn.
  const int32_t destW = destRect->right - destRect->left, destH = destRect->bottom - destRect->top;
  // Powers of two make each halving exact until a side reaches 1. A 100 x 60 rectangle, for
  // example, works in 128 x 64, then 64 x 32, then 32 x 16.
  const int32_t workW = G_D3D_PowerOfTwoAtLeast(destW), workH = G_D3D_PowerOfTwoAtLeast(destH);
  const int32_t bpp = target->bytesPerPixel;
  const int32_t workPitch = workW * bpp;
  // A result of 0 is treated as a size that cannot be allocated, and takes the same way out as a
  // failed allocation. The size is that of one work image; the allocation below takes two.
  const uint64_t half = BaseImage_CheckedSize(int64_t(workPitch), int64_t(workH));
  uint8_t* work = half != 0 ? static_cast<uint8_t*>(MemCalloc(size_t(half) * 2, ZK_THIS_FILE, __LINE__)) : nullptr;
  if (work == nullptr) {
    AppendLogTextUTF16LE(ZK_W("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"));
    return -1;
  }
  // Level j is built in images[j & 1] from level j - 1 in the other one, so two buffers serve a
  // chain of any length. The previous level must stay untouched until the next has been made from
  // it.
  uint8_t* images[2] = {work, work + half};
  int result = 0;
  for (int32_t face = 0; face < Faces(body) && result == 0; face++) {
    // e and f are the size of the current level in the work image; tw and th are the size of the
    // same level in the texture. They start apart when the rectangle is only part of the texture,
    // so each pair is halved separately.
    int32_t e = workW, f = workH, tw = textureWidth, th = textureHeight;
    for (int32_t j = 0; j < levels; j++) {
      uint8_t* current = images[j & 1];
      if (j == 0) {
        // Only level 0 reads the image. Transparency and the alpha image are settled here once,
        // and the smaller levels average the finished target pixels.
        ConvertInto(current, workPitch, target, body, image, alphaImage, face, *srcRect, ImagePoint{0, 0},
                    redToAlpha, transToAlpha);
      } else {
        // Both work images keep the first level's pitch at all sizes, so a smaller level fills
        // just the left part of its rows. A level 32 wide is made from the 64-wide one before it.
        HalveImageForMip(target, current, workPitch, images[(j - 1) & 1], workPitch, 0, 0, 0, 0, e * 2 > 0 ? e * 2 : 1,
                         f * 2 > 0 ? f * 2 : 1);
      }
      const int32_t dest[4] = {destRect->left, destRect->top, destRect->right, destRect->bottom};
      int32_t level[4];
      G_D3D_MipLevelRect(dest, j, level);
      const RECT levelRect = {level[0], level[1], level[2], level[3]};
      LevelLock lock;
      const int locked = LockLevel(viaPool != 0, tw, th, format, texture, cube, face, j, &levelRect, worker, &lock);
      // Here waiting for the pool is reported too, with its own text. The break leaves the level
      // loop and `result` stops the face loop, so the work memory is still freed below.
      if (locked != 0) {
        AppendLogTextUTF16LE(locked == -1   ? ZK_W("ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n")
                             : cube && !viaPool ? cubeLockFailure
                                                : lockFailure);
        result = -1;
        break;
      }
      // NOTE: only the level's rectangle is copied (the work image may be larger than the
      // part of the level that the rectangle leaves).
      const int32_t copyW = level[2] - level[0] < e ? level[2] - level[0] : e;
      const int32_t copyH = level[3] - level[1] < f ? level[3] - level[1] : f;
      const ImageRect rect = {0, 0, copyW, copyH};
      // Source and target have the same layout, so this moves pixels from the work pitch to the
      // lock's pitch. Dithering is off because level 0 was already converted with the chosen mode.
      ConvertPixelRect(lock.locked.pBits, lock.locked.Pitch, target, current, workPitch, target, nullptr, 0, nullptr,
                       ImagePoint{0, 0}, rect, 0, 0, 0, 0, 0, 0, 0, 0);
      UnlockLevel(lock, texture, cube, face, j, &levelRect, worker);
      e = Half(e);
      f = Half(f);
      tw = Half(tw);
      th = Half(th);
    }
  }
  MemFree(work);
  return result;
}

// Writes level 0 of each face and nothing else. The locked rectangle may be larger than the
// destination, to make room for the repeated edge pixels; the returned extend values tell whether
// they are wanted. A cube map writes the same rectangle on all six faces.
int G_D3D_UploadImageNoMip(GraphImageBody* body, const RECT* srcRect, const RECT* destRect, int viaPool,
                           IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight, int usedWidth,
                           int usedHeight, const BaseImage* image, const BaseImage* alphaImage,
                           const ColorFormat* target, int redToAlpha, int transToAlpha, int worker) {
  const int32_t format = BodyFormat(body);
  const bool cube = body->request.cubeMap != 0;
  const int32_t dest[4] = {destRect->left, destRect->top, destRect->right, destRect->bottom};
  int32_t r[4], extendRight = 0, extendBottom = 0;
  G_D3D_NoMipLockRect(dest, usedWidth, usedHeight, textureWidth, textureHeight, r, &extendRight, &extendBottom);
  const RECT lockRect = {r[0], r[1], r[2], r[3]};
  const bool whole =
      destRect->left == 0 && destRect->top == 0 && destRect->right == textureWidth && destRect->bottom == textureHeight;
  // Blocks are copied for the full texture at once, so the destination has to be the whole of it
  // and the format must match exactly. Anything else goes through the pixel converter or is
  // refused.
  const bool blockCopy = whole && BlockMatch(image->format.kind, format);
  for (int32_t face = 0; face < Faces(body); face++) {
    if (!blockCopy && (IsBlockFormat(format) || IsBlockKind(image->format.kind) || target == nullptr)) {
      // NOTE: the face is left as it is before anything is locked, so that no unwritten
      // pool surface reaches the texture.
      AppendLogTextUTF16LE(kDxtText);
      continue;
    }
    LevelLock lock;
    const int locked =
        LockLevel(viaPool != 0, textureWidth, textureHeight, format, texture, cube, face, 0, &lockRect, worker, &lock);
    if (locked == -1) return -1;
    if (locked != 0) {
      AppendLogTextUTF16LE(ZK_W("テクスチャのロックに失敗しました\n"));
      return -1;
    }
    if (blockCopy) {
      CopyRows(lock.locked.pBits, lock.locked.Pitch, FacePixels(image, face),
               size_t((textureWidth + 3) / 4) * size_t(BlockBytes(image)), (textureHeight + 3) / 4);
    } else {
      ConvertInto(lock.locked.pBits, lock.locked.Pitch, target, body, image, alphaImage, face, *srcRect,
                  ImagePoint{0, 0}, redToAlpha, transToAlpha);
      // Has to run after the conversion and before the unlock, because it works on the pixels just
      // written under the lock. The source width is handed over in bytes: 100 pixels of 4 bytes
      // are 400.
      G_D3D_RepeatTransferEdges(static_cast<uint8_t*>(lock.locked.pBits), lock.locked.Pitch, target->bytesPerPixel,
                                r[0], r[1], usedWidth, usedHeight,
                                (srcRect->right - srcRect->left) * target->bytesPerPixel,
                                srcRect->bottom - srcRect->top, extendRight, extendBottom);
    }
    UnlockLevel(lock, texture, cube, face, 0, &lockRect, worker);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The maximum-brightness volume

int G_D3D_CreateMaxBrightnessVolume() {
  // Builds a lookup table of 128 steps per axis, with red along x, green along y and blue along z.
  // It is filled in system memory and then copied, since a default-pool volume cannot be locked.
  if (!HasD3D9Device()) return -1;
  // The old pointer is dropped, not released, so a volume that is still held must be released
  // before this call. Every failure below leaves the field null, as it is set again just before
  // the successful return.
  Info.maxBrightnessVolume = nullptr;
  IDirect3DVolumeTexture9* volume = nullptr;
  if (FAILED(Call_IDirect3DDevice9_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &volume,
                                                       nullptr)) ||
      volume == nullptr) {
    AppendLogTextUTF16LE(
        ZK_W("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n"));
    return -1;
  }
  IDirect3DVolumeTexture9* source = nullptr;
  if (FAILED(Call_IDirect3DDevice9_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                       &source, nullptr)) ||
      source == nullptr) {
    AppendLogTextUTF16LE(ZK_W(
        "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n"));
    Call_IUnknown_Release(volume);
    return -1;
  }
  D3DLOCKED_BOX box = {};
  // The fields run left, top, right, bottom, front, back, so the fifth value is the front slice 0
  // and the last the back limit 128.
  const D3DBOX whole = {0, 0, 128, 128, 0, 128};
  if (FAILED(Call_IDirect3DVolumeTexture9_LockBox(source, 0, &box, &whole, 0))) {
    AppendLogTextUTF16LE(ZK_W(
        "RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n"));
    Call_IUnknown_Release(source);
    Call_IUnknown_Release(volume);
    return -1;
  }
  for (int z = 0; z < 128; z++) {
    for (int y = 0; y < 128; y++) {
      // Slices and rows can be padded, so the address is built from the two pitches rather than
      // from 128 * 4.
      uint8_t* row = static_cast<uint8_t*>(box.pBits) + size_t(z) * size_t(box.SlicePitch) + size_t(y) * size_t(box.RowPitch);
      for (int x = 0; x < 128; x++) {
        uint8_t* texel = row + size_t(x) * 4;
        uint8_t r = 255, g = 255, b = 255;
        // Each step stands for two colour levels: x = 100 asks for red 200. Where all three
        // indices are below 8, that is for colours below 16 in each channel, the texel stays
        // white. Black among them has no brightness that could be scaled up.
        if (x >= 8 || y >= 8 || z >= 8) ScaleRGBToMaxBrightness(x * 2, y * 2, z * 2, &r, &g, &b);
        // X8R8G8B8 lies in memory with blue first, then green, red and the unused byte.
        texel[0] = b;
        texel[1] = g;
        texel[2] = r;
        texel[3] = 255;
      }
    }
  }
  // The source must be unlocked before UpdateTexture reads it; once the copy has been asked for,
  // our reference to it can go.
  Call_IDirect3DVolumeTexture9_UnlockBox(source, 0);
  Call_IDirect3DDevice9_UpdateTexture(source, volume);
  Call_IUnknown_Release(source);
  Info.maxBrightnessVolume = volume;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Textures of a body

namespace {

template <typename T>
void ReleaseAndClear(T*& object) {
  // Takes the pointer by reference so that the slot in the tile set itself becomes null. Creation
  // fills null slots, so a texture released this way can be made again later in the same set.
  if (object != nullptr) Call_IUnknown_Release(object);
  object = nullptr;
}

// A failed creation: its message, and -1 (the objects made so far stay).
int CreationFailed(const ZkWChar* text) {
  AppendLogTextUTF16LE(text);
  return -1;
}

// Forgets a texture or surface that is about to go wherever the state cache still holds it,
// so that a later object at the same address is not taken for it.
void ForgetTexture(IDirect3DBaseTexture9* texture) {
  if (texture == nullptr || !HasD3D9Device()) return;
  // Vertices still waiting may be meant for this texture, so they are drawn before it is taken out
  // of the draw or blend slot.
  if (C.drawTexture == texture || C.blendTexture == texture) D3D9_FlushBeforeChange();
  if (C.drawTexture == texture) G_D3D_SetDrawTexture(nullptr);
  if (C.blendTexture == texture) G_D3D_SetBlendTexture(nullptr, 0, 0);
  // The draw and blend setters do not cover a texture bound directly to a stage. This loop unbinds
  // those from the device and clears the cache entry along with it. The first four stages are also
  // cleared as vertex texture samplers, of which Direct3D 9 has four.
  for (int32_t stage = 0; stage < D3D9_STAGES; stage++) {
    if (C.stages[stage].texture != texture) continue;
    Call_IDirect3DDevice9_SetTexture(DWORD(stage), nullptr);
    if (stage < 4) Call_IDirect3DDevice9_SetTexture(DWORD(D3DVERTEXTEXTURESAMPLER0 + stage), nullptr);
    C.stages[stage].texture = nullptr;
  }
}

void ForgetSurface(IDirect3DSurface9* surface) {
  // For a surface that is a current draw target, pending vertices are drawn and the scene is ended
  // before the target changes, so earlier drawing still reaches the surface it was meant for. A
  // surface bound to several targets is removed from each.
  if (surface == nullptr || !HasD3D9Device()) return;
  for (int32_t i = 0; i < D3D9_RENDER_TARGETS; i++) {
    if (C.renderTargets[i] != surface) continue;
    D3D9_FlushBeforeChange();
    G_D3D_EnsureSceneEnded();
    // Target 0 cannot be empty: the screen takes its place.
    G_D3D_ApplyRenderTarget(i == 0 ? (Info.subBackBuffer != nullptr ? Info.subBackBuffer : Info.backBuffer) : nullptr,
                            i);
  }
}

}  // namespace

// Texture, faces and multisample surface are made where their slot is still null, so a call after
// a failure goes on with what is missing. An own depth surface is replaced on each call. Bodies
// that are no textures succeed at once with nothing made.
int G_D3D_PF_CreateGraphTexture(GraphImageBody* body, int worker) {
  if (!HasD3D9Device()) return -1;
  if (body == nullptr || !body->request.texture) return 0;
  const int32_t format = BodyFormat(body);
  if (format == 0) {
    return CreationFailed(ZK_W("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n"));
  }
  const GraphicsState& g = g_GraphicsState;
  const bool cube = body->request.cubeMap != 0;
  const bool drawable = body->request.drawable != 0;
  const UINT levels = UINT(Levels(body));
  for (int32_t i = 0; i < body->tileCount; i++) {
    GraphBodyTile& tile = body->tiles[i];
    D3D9TileTextureSet* set = D3D9_TileSet(&tile);
    if (set == nullptr) return -1;
    // A Direct3D 9Ex device has no managed pool. The flag is cleared in the body itself, ahead of
    // the pool choice below, so that G_D3D_PF_BltImageToGraph later sees the texture as one it
    // cannot lock.
    if (HasD3D9ExObject()) body->request.managedTexture = 0;
    const UINT w = UINT(tile.textureWidth), h = UINT(tile.textureHeight);
    if (drawable && !cube) {
      int count = body->request.multisampleCount;
      DWORD quality = body->request.multisampleQuality;
      // The count and quality go in by address and can come back changed, even as 0, which is why
      // the count is tested again below. They are local copies, so the body keeps what was
      // requested.
      if (count != 0) Call_IDirect3D9_CheckDeviceMultiSampleType_AnyThread(D3DFORMAT(format), &count, &quality, 0, worker);
      if (count != 0 && set->multisample == nullptr &&
          FAILED(Call_IDirect3DDevice9_CreateRenderTarget_AnyThread(w, h, D3DFORMAT(format), D3DMULTISAMPLE_TYPE(count),
                                                                    quality, FALSE, &set->multisample, nullptr,
                                                                    worker))) {
        set->multisample = nullptr;
        return CreationFailed(ZK_W("書き込み専用サーフェスの作成に失敗しました\n"));
      }
      // Direct3D 9 wants the depth surface to match the draw target's multisampling. With 4
      // samples here and none on the screen, the comparison is true and the tile gets its own
      // depth; with none on both sides the screen's can serve, unless the body asks for its own.
      const bool ownDepth = (count == 0) != (g.multisampleCount == 0) || body->ownDepth != 0;
      ForgetSurface(set->depth);
      if (set->depth != nullptr) Call_IUnknown_Release_AnyThread(set->depth, worker);
      set->depth = nullptr;
      if (ownDepth) {
        // A depth kind outside 0 to 2 falls back to 0, which keeps the index inside the format
        // table.
        const int32_t kind = body->depthKind >= 0 && body->depthKind <= 2 ? body->depthKind : 0;
        if (FAILED(Call_IDirect3DDevice9_CreateDepthStencilSurface_AnyThread(
                w, h, D3DFORMAT(Info.depthFormats[kind]), D3DMULTISAMPLE_TYPE(count), quality, FALSE, &set->depth,
                nullptr, worker))) {
          set->depth = nullptr;
          return CreationFailed(ZK_W("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n"));
        }
      }
    }
    if (set->texture == nullptr) {
      const DWORD usage = drawable ? D3DUSAGE_RENDERTARGET : 0;
      // Render targets are allowed in the default pool alone, so the managed pool is chosen just
      // for bodies that are not drawable.
      const D3DPOOL pool = body->request.managedTexture && !drawable ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
      if (cube) {
        IDirect3DCubeTexture9* texture = nullptr;
        // A cube face is square, so only the width is passed as its edge length.
        if (FAILED(Call_IDirect3DDevice9_CreateCubeTexture_AnyThread(w, levels, usage, D3DFORMAT(format), pool,
                                                                     &texture, nullptr, worker)) ||
            texture == nullptr) {
          return CreationFailed(ZK_W("キューブマップテクスチャの作成に失敗しました\n"));
        }
        set->texture = texture;
      } else {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(Call_IDirect3DDevice9_CreateTexture_AnyThread(w, h, levels, usage, D3DFORMAT(format), pool, &texture,
                                                                 nullptr, worker)) ||
            texture == nullptr) {
          return CreationFailed(ZK_W("テクスチャの作成に失敗しました\n"));
        }
        set->texture = texture;
      }
    }
    // The level 0 surfaces are kept with the tile because fills, copies and transfers use them
    // directly. Each is a reference of its own and must be released along with the texture. A flat
    // texture fills the first slot alone.
    for (int32_t face = 0; face < (cube ? 6 : 1); face++) {
      if (set->faces[face] != nullptr) continue;
      set->faces[face] = LevelSurface(set->texture, cube, face, 0, worker);
      if (set->faces[face] == nullptr) {
        return CreationFailed(cube ? ZK_W("キューブテクスチャのサーフェスアドレスの取得に失敗しました\n")
                                   : ZK_W("テクスチャのサーフェスアドレスの取得に失敗しました\n"));
      }
    }
    if (drawable) {
      // A new render target has undefined contents, so its faces start as 0 in all channels. The
      // fill also runs when the texture existed already: calling this again on a drawable body
      // erases its picture.
      for (IDirect3DSurface9* face : set->faces) {
        if (face != nullptr) Call_IDirect3DDevice9_ColorFill_AnyThread(face, nullptr, 0, worker);
      }
    }
  }
  return 0;
}

// Surfaces go before the texture they belong to, and each is taken out of the state cache before
// its release, while its address can still be compared. The slots end up null, so a second call
// finds nothing to release.
int G_D3D_PF_ReleaseGraphTexture(GraphImageBody* body) {
  if (body == nullptr || !body->request.texture) return 0;
  for (int32_t i = 0; i < body->tileCount; i++) {
    D3D9TileTextureSet* set = D3D9_TileSet(&body->tiles[i]);
    if (set == nullptr) continue;
    for (IDirect3DSurface9*& face : set->faces) {
      ForgetSurface(face);
      ReleaseAndClear(face);
    }
    ForgetSurface(set->multisample);
    ReleaseAndClear(set->multisample);
    ReleaseAndClear(set->depth);
    ForgetTexture(set->texture);
    ReleaseAndClear(set->texture);
  }
  return 0;
}

// Answers 0 when the first draw tile has its own depth surface, and -1 for a Graph that is not
// drawable, has no tiles or uses no depth of its own. A null record also gives 0. The first
// argument is not used.
int G_D3D_PF_CheckGraphRelease(int, GraphRecord* record) {
  if (record == nullptr) return 0;
  const GraphImageBody* body = record->body;
  if (body == nullptr || !body->request.drawable || record->drawTileCount < 1) return -1;
  const D3D9TileTextureSet* set = D3D9_TileSet(record->drawTiles[0].tile);
  return set != nullptr && set->depth != nullptr ? 0 : -1;
}

void G_D3D_PF_UpdateTargetAlphaFlag() {
  // NOTE: this back end keeps no flag of its own about the draw target's alpha: the blend
  // states it sends do not depend on it.
}

// UpdateTexture needs source and destination to agree in kind, size and format, so all of these
// come from the body and the tile. A negative index means no texture was handed out; the caller
// waits and asks again.
int G_D3D_GetSysMemTextureForGraph(const GraphImageBody* body, const GraphBodyTile* tile, int worker) {
  return G_D3D_GetSysMemTexture(body->request.cubeMap ? 1 : 0, tile->textureWidth, tile->textureHeight, Levels(body),
                                BodyFormat(body), worker);
}

// Copies the multisampled picture into the texture's face, which averages the samples; shaders can
// read the texture but not the multisample surface. A tile without one needs no step, and that
// counts as success too.
int G_D3D_ResolveDrawTexture(D3D9TileTextureSet* set, int face) {
  if (set == nullptr || set->multisample == nullptr || face < 0 || face > 5 || set->faces[face] == nullptr) return 0;
  Call_IDirect3DDevice9_StretchRect(set->multisample, nullptr, set->faces[face], nullptr, D3DTEXF_NONE);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Transfers, fills and copies

int G_D3D_PF_BltImageToGraph(const ZkIntRect* srcRect, int destX, int destY, int graph, const BaseImage* image,
                             const BaseImage* alphaImage, int redToAlpha, int transFlag, int wholeBody, int worker) {
  // The way depends on the body. Drawable ones go through staging surfaces. Others use a pooled
  // texture for a full tile, a pooled surface for part of one, or a direct lock if managed.
  // Several tiles may be written before one fails, so -1 does not mean that nothing changed.
  if (!HasD3D9Device()) return -1;
  // Vertices already queued may use this Graph with its present pixels, so they are drawn before
  // the pixels change. The held-back model is flushed for the same reason, but not from a loading
  // thread.
  GHw_FlushVertexBatch(worker);
  if (!worker && g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
  if (srcRect == nullptr || image == nullptr) return -1;
  const int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
  if (w <= 0 || h <= 0) return 0;
  GraphRecord* record = LookupGraphRecord(graph, worker);
  if (record == nullptr || record->body == nullptr) return -1;
  GraphImageBody* body = record->body;
  const int32_t format = BodyFormat(body);
  const ColorFormat* target = G_D3D_GetPresetColorFormat(format);
  const int blockAligned = IsBlockKind(image->format.kind) ? 1 : 0;
  const bool drawable = body->request.drawable != 0;

  // Render targets take the pixels through system-memory staging surfaces, one per face,
  // filled from the source rectangle.
  IDirect3DSurface9* staging[6] = {};
  // The image decides how many faces are sent: six for a cube image, otherwise the first one
  // alone.
  const int32_t stagingFaces = image->cubeFlag == 6 ? 6 : 1;
  int pooledTexture = -1;
  int result = 0;
  // Can be called more than once, as it clears what it gives back. The fallback below relies on
  // that, and so does the end of the function after a transfer that stopped halfway.
  auto cleanUp = [&]() {
    for (IDirect3DSurface9*& s : staging) {
      if (s != nullptr) Call_IUnknown_Release_AnyThread(s, worker);
      s = nullptr;
    }
    if (pooledTexture >= 0) G_D3D_ReturnSysMemTexture(pooledTexture, worker);
    pooledTexture = -1;
  };
  if (drawable) {
    if (target == nullptr) return -1;
    const RECT source = {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom};
    bool made = true;
    for (int32_t f = 0; f < stagingFaces && made; f++) {
      IDirect3DSurface9* s = nullptr;
      D3DLOCKED_RECT locked = {};
      // Sized to the source rectangle and not to a tile, so the image is converted once and each
      // tile then copies its share. UpdateSurface requires the source to be in system memory.
      if (FAILED(Call_IDirect3DDevice9_CreateOffscreenPlainSurface_AnyThread(UINT(w), UINT(h), D3DFORMAT(format),
                                                                            D3DPOOL_SYSTEMMEM, &s, nullptr, worker)) ||
          s == nullptr) {
        made = false;
        break;
      }
      // Stored before the lock is tried, so that cleanUp also releases a surface whose lock fails.
      staging[f] = s;
      if (FAILED(Call_IDirect3DSurface9_LockRect_AnyThread(s, &locked, nullptr, D3DLOCK_DISCARD, worker))) {
        made = false;
        break;
      }
      ConvertInto(locked.pBits, locked.Pitch, target, body, image, alphaImage, f, source, ImagePoint{0, 0},
                  redToAlpha, transFlag);
      Call_IDirect3DSurface9_UnlockRect_AnyThread(s, worker);
    }
    if (!made) {
      // One texture in system memory in place of the surfaces, for a single face into a body
      // of one tile whose rectangle starts at the texture's corner.
      cleanUp();
      D3D9TileTextureSet* set = body->tileCount == 1 ? D3D9_TileSet(&body->tiles[0]) : nullptr;
      IDirect3DTexture9* memory = nullptr;
      D3DLOCKED_RECT locked = {};
      // UpdateTexture takes no rectangle and copies from corner to corner, so this way cannot
      // place an image elsewhere or spread it over several tiles.
      const bool possible = stagingFaces == 1 && set != nullptr && set->texture != nullptr && destX == 0 && destY == 0;
      if (!possible ||
          FAILED(Call_IDirect3DDevice9_CreateTexture_AnyThread(UINT(body->tiles[0].textureWidth),
                                                               UINT(body->tiles[0].textureHeight), 1, 0,
                                                               D3DFORMAT(format), D3DPOOL_SYSTEMMEM, &memory, nullptr,
                                                               worker)) ||
          memory == nullptr) {
        AppendLogTextUTF16LE(ZK_W("画像転送用のシステムメモリテクスチャの作成に失敗しました\n"));
        return -1;
      }
      if (SUCCEEDED(Call_IDirect3DTexture9_LockRect_AnyThread(memory, 0, &locked, nullptr, 0, worker))) {
        RECT source2 = source;
        // Cuts the source to what the texture can hold, since the conversion writes straight into
        // the locked memory: a source 300 wide for a texture 256 wide ends at left + 256.
        if (source2.right - source2.left > body->tiles[0].textureWidth) source2.right = source2.left + body->tiles[0].textureWidth;
        if (source2.bottom - source2.top > body->tiles[0].textureHeight) {
          source2.bottom = source2.top + body->tiles[0].textureHeight;
        }
        ConvertInto(locked.pBits, locked.Pitch, target, body, image, alphaImage, 0, source2, ImagePoint{0, 0},
                    redToAlpha, transFlag);
        Call_IDirect3DTexture9_UnlockRect_AnyThread(memory, 0, worker);
        Call_IDirect3DDevice9_UpdateTexture_AnyThread(memory, set->texture, worker);
      }
      Call_IUnknown_Release_AnyThread(memory, worker);
      return 0;
    }
  }

  auto transfer = [&](const GraphBodyTile* tile, const ZkIntRect& tileRect, const ZkIntRect& imageRect,
                      bool drawTiles) -> int {
    D3D9TileTextureSet* set = D3D9_TileSet(tile);
    if (set == nullptr || set->texture == nullptr) return -1;
    if (drawable) {
      // The staging surface begins at the source rectangle's corner, so image coordinates are
      // moved by it. With srcRect starting at x = 10, an image range of 74 to 138 is 64 to 128 in
      // the staging surface.
      const RECT from = {imageRect.left - srcRect->left, imageRect.top - srcRect->top, imageRect.right - srcRect->left,
                         imageRect.bottom - srcRect->top};
      const POINT at = {tileRect.left, tileRect.top};
      for (int32_t f = 0; f < stagingFaces; f++) {
        const HRESULT hr =
            Call_IDirect3DDevice9_UpdateSurface_AnyThread(staging[f], &from, set->faces[f], &at, worker);
        if (drawTiles && FAILED(hr)) {
          AppendLogTextUTF16LE(ZK_W("描画可能テクスチャへの画像の転送に失敗しました\n"));
          return -1;
        }
      }
      if (!drawTiles && set->multisample != nullptr) {
        Call_IDirect3DDevice9_UpdateSurface_AnyThread(staging[0], &from, set->multisample, &at, worker);
      }
      return 0;
    }
    const RECT tileR = {tileRect.left, tileRect.top, tileRect.right, tileRect.bottom};
    const RECT imageR = {imageRect.left, imageRect.top, imageRect.right, imageRect.bottom};
    // Full means the whole texture, padding included. A 200-wide image in a 256-wide texture is
    // not full and goes through a pool surface, because UpdateTexture would also copy whatever old
    // pixels the rest of a pooled texture holds.
    const bool full =
        tileRect.right - tileRect.left == tile->textureWidth && tileRect.bottom - tileRect.top == tile->textureHeight;
    const bool managed = body->request.managedTexture != 0;
    IDirect3DBaseTexture9* into = set->texture;
    int viaPool = 0;
    if (full && !managed) {
      // A whole tile goes through a pooled system-memory texture and UpdateTexture.
      while ((pooledTexture = G_D3D_GetSysMemTextureForGraph(body, tile, worker)) < 0) {
        // The index is still negative when the wait is given up, so cleanUp has no texture to
        // return.
        if (IsMainThread() ? Library_PumpMessages() != 0 : IsLibraryEndRequested() != 0) return -1;
        SleepMs(1);
      }
      // The upload writes to the pooled texture, which can be locked, so viaPool stays 0 here.
      into = g_D3D9TexturePool.entries[pooledTexture].texture;
    } else if (!managed) {
      viaPool = 1;
    }
    int uploaded;
    if (Levels(body) < 2) {
      uploaded = G_D3D_UploadImageNoMip(body, &imageR, &tileR, viaPool, into, tile->textureWidth, tile->textureHeight,
                                        tile->usedWidth, tile->usedHeight, image, alphaImage, target, redToAlpha,
                                        transFlag, worker);
    } else {
      uploaded = G_D3D_UploadImageWithMipmaps(body, &imageR, &tileR, viaPool, into, tile->textureWidth,
                                              tile->textureHeight, image, alphaImage, target, redToAlpha, transFlag,
                                              worker);
    }
    // A pooled texture that was taken stays noted in pooledTexture, and the final cleanUp returns
    // it.
    if (uploaded < 0) return -1;
    if (pooledTexture >= 0) {
      // One call copies all levels and faces. The index is then reset, so that the next tile takes
      // a texture of its own size and cleanUp does not return this one a second time.
      Call_IDirect3DDevice9_UpdateTexture_AnyThread(into, set->texture, worker);
      G_D3D_ReturnSysMemTexture(pooledTexture, worker);
      pooledTexture = -1;
    }
    return 0;
  };

  ZkIntRect tileRect, imageRect;
  // The whole-body way walks the tiles of the body; the other walks the Graph's draw tiles, which
  // may show just part of that body. A nonzero result from the intersection means the image does
  // not touch the tile.
  if (wholeBody) {
    for (int32_t i = 0; i < body->tileCount && result == 0; i++) {
      const GraphBodyTile* tile = &body->tiles[i];
      if (TileRectIntersectAlt(tile, destX, destY, w, h, srcRect->left, srcRect->top, &tileRect, &imageRect,
                               blockAligned) != 0) {
        continue;
      }
      result = transfer(tile, tileRect, imageRect, false);
    }
  } else {
    for (int32_t i = 0; i < record->drawTileCount && result == 0; i++) {
      const GraphDrawTile* tile = &record->drawTiles[i];
      if (TileRectIntersect(tile, destX, destY, w, h, srcRect->left, srcRect->top, &tileRect, &imageRect,
                            blockAligned) != 0) {
        continue;
      }
      result = transfer(tile->tile, tileRect, imageRect, true);
    }
  }
  cleanUp();
  return result;
}

int G_D3D_PF_FillGraphColor(GraphRecord* graph, int red, int green, int blue, int alpha, int worker) {
  if (!HasD3D9Device()) return -1;
  // 2 sets a Graph that cannot be filled by the device apart from success (0) and a missing device
  // (-1).
  if (graph == nullptr || graph->body == nullptr || !graph->body->request.drawable) return 2;
  // Queued vertices are drawn first, so that the fill covers them instead of being drawn over by
  // them afterwards.
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();
  // Each channel keeps its low 8 bits and is not clamped: 256 becomes 0 and -1 becomes 255. Opaque
  // red is 0xFFFF0000.
  const D3DCOLOR color = D3DCOLOR(uint32_t(alpha & 0xFF) << 24 | uint32_t(red & 0xFF) << 16 |
                                  uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF));
  for (int32_t i = 0; i < graph->drawTileCount; i++) {
    const GraphDrawTile& tile = graph->drawTiles[i];
    const D3D9TileTextureSet* set = D3D9_TileSet(tile.tile);
    if (set == nullptr || set->faces[0] == nullptr) continue;
    // Limited to the part of the texture that the Graph shows, so other Graphs that share the body
    // keep their pixels.
    const RECT rect = {tile.srcX, tile.srcY, tile.srcX + tile.width, tile.srcY + tile.height};
    Call_IDirect3DDevice9_ColorFill_AnyThread(set->faces[0], &rect, color, worker);
  }
  return 0;
}

// A drawable destination is copied on the device; any other is read back into memory and sent
// through the normal transfer. A null `src` means the screen. srcHandle and srcMip are used by the
// read-back alone, so they must describe the same source as `src`.
int G_D3D_PF_CopyGraphRect(GraphRecord* dest, GraphRecord* src, int srcHandle, int srcFace, int srcMip, int, int,
                           int x1, int y1, int x2, int y2, int destX, int destY) {
  // Drawing still in the queue belongs to the picture being copied and has to reach the source
  // first.
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();
  if (dest == nullptr || dest->body == nullptr) return -1;
  if (dest->body->request.drawable) {
    IDirect3DSurface9* from = nullptr;
    if (src != nullptr) {
      const D3D9TileTextureSet* set = src->drawTileCount > 0 ? D3D9_TileSet(src->drawTiles[0].tile) : nullptr;
      if (set != nullptr) {
        // With multisampling the drawing goes to the multisample surface, and the texture's face
        // is older until it is resolved. Without it, a face number outside 0 to 5 means face 0.
        from = set->multisample != nullptr ? set->multisample : set->faces[srcFace >= 0 && srcFace < 6 ? srcFace : 0];
      }
    } else {
      from = Info.subBackBuffer != nullptr ? Info.subBackBuffer : Info.backBuffer;
    }
    const D3D9TileTextureSet* to = dest->drawTileCount > 0 ? D3D9_TileSet(dest->drawTiles[0].tile) : nullptr;
    if (from != nullptr && to != nullptr && to->faces[0] != nullptr) {
      const RECT a = {x1, y1, x2, y2};
      // Built from the source's size, so nothing is scaled: (10, 10) to (42, 26) copied to (100,
      // 50) fills up to (132, 66). Just the first draw tile on each side takes part.
      const RECT b = {destX, destY, destX + x2 - x1, destY + y2 - y1};
      Call_IDirect3DDevice9_StretchRect(from, &a, to->faces[0], &b, D3DTEXF_NONE);
    }
    return 0;
  }
  const ZkIntRect rect = {x1, y1, x2, y2};
  BaseImage image = {};
  // The image describes pixels that are valid while the lock lasts, so the transfer below must
  // finish before the unlock. After a failed lock there is nothing to unlock.
  if (LockDrawScreenPixels(&rect, &image, srcHandle, srcFace, srcMip, 1, 0) != 0) return -1;
  const ZkIntRect whole = {0, 0, image.width, image.height};
  BltImageToGraphCore(&whole, destX, destY, dest->header.handle, &image, nullptr, 0, 0, 0, 0);
  UnlockDrawScreenPixels();
  return 0;
}

int G_D3D_PF_UpdateMovieGraphTexture(MovieRecord* movie, GraphRecord* graph) {
  if (!HasD3D9Device()) return -1;
  // The Theora frame's YUV surface (the decoder makes none, so this refuses); the device
  // converts it while it copies it over the Graph's first tile.
  IDirect3DSurface9* frame = nullptr;
  if (movie != nullptr && movie->UsesTheora != 0 && movie->Theora != nullptr) {
    frame = static_cast<IDirect3DSurface9*>(OggTheora_GetYUVSurface(movie->Theora));
  }
  const D3D9TileTextureSet* to =
      graph != nullptr && graph->drawTileCount > 0 ? D3D9_TileSet(graph->drawTiles[0].tile) : nullptr;
  // -1 tells the caller that no frame was copied, so the movie's picture has to reach the Graph in
  // another way.
  if (frame == nullptr || to == nullptr || to->faces[0] == nullptr) return -1;
  D3D9_FlushBeforeChange();
  G_D3D_EnsureSceneEnded();
  const GraphBodyTile* tile = graph->drawTiles[0].tile;
  // The same rectangle serves both sides, so the frame is not scaled and the texture's padding
  // beyond the used size stays untouched.
  const RECT rect = {0, 0, tile->usedWidth, tile->usedHeight};
  Call_IDirect3DDevice9_StretchRect(frame, &rect, to->faces[0], &rect, D3DTEXF_NONE);
  return 0;
}

int G_D3D_PF_ChangeBlendGraph(GraphRecord* blend, int kind, const int* params) {
  if (!HasD3D9Device()) return -1;
  if (blend != nullptr && blend->body != nullptr && blend->body->request.texture && blend->drawTileCount > 0) {
    const GraphDrawTile& tile = blend->drawTiles[0];
    // Without a body tile the size is given as 1 x 1 and not 0, which keeps it usable as a
    // divisor.
    const int w = tile.tile != nullptr ? tile.tile->textureWidth : 1, h = tile.tile != nullptr ? tile.tile->textureHeight : 1;
    G_D3D_SetBlendTexture(D3D9_DrawTileTexture(tile), w, h);
    static const int kNoParams[2] = {0, 0};
    G_D3D_SetBlendGraphParam(kind, params != nullptr ? params : kNoParams);
    return 0;
  }
  // Reached for a null Graph and also for one that cannot serve as a blend texture; in both cases
  // blending with a Graph is switched off in the shared state.
  g_GraphicsState.blendGraph = -1;
  // With nothing cached there is nothing to undo, unless C.force asks for the state to be marked
  // again regardless. Otherwise queued vertices are drawn while the old blend texture is still in
  // place.
  if (!C.force) {
    if (C.blendTexture == nullptr) return 0;
    D3D9_FlushBeforeChange();
  }
  // No device call is made here: the flags mark the texture and blend states to be sent again
  // later. The blend state is marked before the pointer is cleared, since the test needs the old
  // value.
  C.textureDirty = 1;
  if (C.blendTexture != nullptr) C.blendStateDirty = 1;
  C.stateChanged = 1;
  C.blendTexture = nullptr;
  return 0;
}
