// ZkGraphicsD3D9Pool: the system-memory surface and texture pools of the Direct3D 9 back
// end (see ZkGraphicsD3D9State.h). An entry's index is its handle: the user takes the
// entry's object, fills it, lets the device copy it and gives the index back.
// Pure: objects are made and released through g_D3D9Calls; the caller gives the time.
#include <cstring>

#include "ZkGraphicsD3D9State.h"
#include "ZkLog.h"
#include "ZkMemory.h"

// Keeps two fixed arrays of system-memory objects, one for surfaces and one for textures, and
// lends them out by array index. The Get, Return and Process templates serve both arrays, with
// small overloads telling the two entry types apart. Get reuses an idle entry of the same key or
// creates one, Return marks it idle and stamps the time, and Process releases entries left idle
// too long. Around a device reset D3D9Pool_ReleaseObjects drops the objects and
// D3D9Pool_RecreateObjects makes them again in the same slots. A pool's count must equal its
// number of valid entries, because Get uses it to end its search.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsD3D9Pool.cpp"

D3D9SysMemSurfacePool g_D3D9SurfacePool = {};
D3D9SysMemTexturePool g_D3D9TexturePool = {};

namespace {

// Limit on entries of one key: Get returns -1 once it has met 16 matching entries that are handed
// out, which bounds what one size and format can hold at a time.
constexpr int32_t kSameKeyInUse = 16;
constexpr int32_t kIdleRelease = 1999;  // milliseconds; released when idle longer than this

void* ObjectOf(const D3D9SysMemSurfaceEntry& e) { return e.surface; }
void* ObjectOf(const D3D9SysMemTextureEntry& e) { return e.texture; }
void ClearObject(D3D9SysMemSurfaceEntry& e) { e.surface = nullptr; }
void ClearObject(D3D9SysMemTextureEntry& e) { e.texture = nullptr; }
int CreateObject(D3D9SysMemSurfaceEntry& e) { return G_D3D_CreateSysMemSurfaceEntry(&e); }
int CreateObject(D3D9SysMemTextureEntry& e) { return G_D3D_CreateSysMemTextureEntry(&e); }

// Leaves pool.count alone, since it sees just the entry: the caller has to lower the count. The
// key fields stay behind but mean nothing once valid is 0.
template <typename Entry>
void FreeEntry(Entry& e) {
  if (ObjectOf(e) != nullptr && g_D3D9Calls.ReleaseObject != nullptr) g_D3D9Calls.ReleaseObject(ObjectOf(e));
  ClearObject(e);
  e.valid = 0;
  e.inUse = 0;
  e.useCount = 0;
}

// Frees every valid entry that is not handed out; the number freed.
template <typename Pool>
int32_t FreeIdleEntries(Pool& pool) {
  int32_t freed = 0;
  for (auto& e : pool.entries) {
    if (e.valid && !e.inUse) {
      FreeEntry(e);
      freed++;
    }
  }
  pool.count -= freed;
  return freed;
}

// Returns the index of an entry that is now marked in use, or -1. The order is: an idle match,
// then a free slot, then the slot of a little-used idle entry when the pool is full.
template <typename Pool, typename Entry, typename Match>
int Get(Pool& pool, const Entry& key, Match matches) {
  int32_t seen = 0, firstFree = -1, matched = 0, index = 0;
  // Ends as soon as the valid entries have been seen. With entries 0 and 3 valid the loop stops at
  // index 4 with firstFree 1; with entries 0 and 1 valid it stops at index 2 with firstFree still
  // -1.
  for (; index < D3D9_POOL_ENTRIES && seen < pool.count; index++) {
    Entry& e = pool.entries[index];
    if (!e.valid) {
      if (firstFree < 0) firstFree = index;
      continue;
    }
    seen++;
    if (!matches(e)) continue;
    matched++;
    if (!e.inUse) {
      // NOTE: an entry whose object could not be made again after a device reset is never
      // handed out without one: it is made now, or the entry is freed.
      if (ObjectOf(e) == nullptr && CreateObject(e) != 0) {
        FreeEntry(e);
        pool.count--;
        if (firstFree < 0) firstFree = index;
        matched--;
        continue;
      }
      e.useCount++;
      e.inUse = 1;
      return index;
    }
    if (matched >= kSameKeyInUse) return -1;
  }
  int32_t slot;
  if (pool.count >= D3D9_POOL_ENTRIES) {
    slot = -1;
    for (int32_t i = 0; i < D3D9_POOL_ENTRIES; i++) {
      const Entry& e = pool.entries[i];
      if (e.inUse) continue;
      // Picks the idle entry with the lowest use count, and the later one on a tie: idle counts of
      // 3, 1 and 1 give the third. Being full, the pool has no invalid slot that could be chosen
      // here by mistake.
      if (slot < 0 || e.useCount <= pool.entries[slot].useCount) slot = i;
    }
    // Every entry is handed out, so nothing may be evicted.
    if (slot < 0) return -1;
    FreeEntry(pool.entries[slot]);
    pool.count--;
  } else {
    // Without a gap among the entries passed, index stands just behind the last valid one and is
    // itself the free slot.
    slot = firstFree >= 0 ? firstFree : index;
    if (slot >= D3D9_POOL_ENTRIES) return -1;
  }
  Entry& e = pool.entries[slot];
  e = key;
  // valid stays 0 until the object exists. FreeIdleEntries below therefore passes over this slot,
  // and a creation that fails leaves it free without touching the count.
  e.valid = 0;
  e.inUse = 0;
  e.useCount = 1;
  ClearObject(e);
  if (CreateObject(e) != 0) {
    // A failed creation may come from lack of memory, so this pool's idle objects are given up and
    // the creation is tried once more.
    FreeIdleEntries(pool);
    if (CreateObject(e) != 0) {
      ClearObject(e);
      e.useCount = 0;
      return -1;
    }
  }
  e.valid = 1;
  e.inUse = 1;
  pool.count++;
  return slot;
}

template <typename Pool>
int Return(Pool& pool, int index, int32_t now) {
  // An index out of range is ignored, so the -1 of a failed Get may be given back without effect.
  // A second return of the same entry does not move its time stamp either.
  if (index < 0 || index >= D3D9_POOL_ENTRIES) return 0;
  auto& e = pool.entries[index];
  if (e.valid && e.inUse) {
    e.inUse = 0;
    e.lastReturnTime = now;
  }
  return 0;
}

template <typename Pool>
int Process(Pool& pool, int32_t now) {
  int32_t freed = 0;
  for (auto& e : pool.entries) {
    if (!e.valid || e.inUse) continue;
    // The unsigned difference survives the wrap of a 32-bit millisecond clock: returned at
    // 2147483000 and checked at -2147482296, the entry has been idle for 2000 ms and is freed.
    if (int32_t(uint32_t(now) - uint32_t(e.lastReturnTime)) > kIdleRelease) {
      FreeEntry(e);
      freed++;
    }
  }
  pool.count -= freed;
  return 0;
}

}  // namespace

int D3D9Pool_GetSurface(int width, int height, int format) {
  // The size must fit int16_t. A match needs the exact size and format; a larger idle surface is
  // not lent for a smaller request.
  D3D9SysMemSurfaceEntry key = {};
  key.width = int16_t(width);
  key.height = int16_t(height);
  key.format = format;
  return Get(g_D3D9SurfacePool, key, [&](const D3D9SysMemSurfaceEntry& e) {
    return e.width == key.width && e.height == key.height && e.format == key.format;
  });
}

int D3D9Pool_ReturnSurface(int index, int32_t now) { return Return(g_D3D9SurfacePool, index, now); }

int D3D9Pool_GetTexture(int cube, int width, int height, int levels, int format) {
  D3D9SysMemTextureEntry key = {};
  // Reduced to 0 or 1 so that any non-zero argument finds the same cube entries in the comparison
  // below.
  key.cube = uint8_t(cube ? 1 : 0);
  key.levels = uint8_t(levels);
  key.width = int16_t(width);
  key.height = int16_t(height);
  key.format = format;
  return Get(g_D3D9TexturePool, key, [&](const D3D9SysMemTextureEntry& e) {
    return e.cube == key.cube && e.levels == key.levels && e.width == key.width && e.height == key.height &&
           e.format == key.format;
  });
}

int D3D9Pool_ReturnTexture(int index, int32_t now) { return Return(g_D3D9TexturePool, index, now); }

int D3D9Pool_ProcessSurfaces(int32_t now) { return Process(g_D3D9SurfacePool, now); }
int D3D9Pool_ProcessTextures(int32_t now) { return Process(g_D3D9TexturePool, now); }

// Also frees entries that are still handed out, so indices held by users are void afterwards.
// failureLogged is kept, and the long failure listing is not written again after a reset.
void D3D9Pool_Reset() {
  for (auto& e : g_D3D9SurfacePool.entries) {
    if (e.valid) FreeEntry(e);
  }
  for (auto& e : g_D3D9TexturePool.entries) {
    if (e.valid) FreeEntry(e);
  }
  g_D3D9SurfacePool.count = 0;
  g_D3D9TexturePool.count = 0;
}

// Drops the objects but keeps valid, inUse and the key. An index held by a user stays good across
// the reset, while an object pointer taken from the entry does not.
void D3D9Pool_ReleaseObjects() {
  for (auto& e : g_D3D9TexturePool.entries) {
    if (e.valid && e.texture != nullptr && g_D3D9Calls.ReleaseObject != nullptr) g_D3D9Calls.ReleaseObject(e.texture);
    e.texture = nullptr;
  }
  for (auto& e : g_D3D9SurfacePool.entries) {
    if (e.valid && e.surface != nullptr && g_D3D9Calls.ReleaseObject != nullptr) g_D3D9Calls.ReleaseObject(e.surface);
    e.surface = nullptr;
  }
}

// A creation that fails here leaves the entry valid with a null object; Get deals with that when
// it next wants to hand the entry out.
void D3D9Pool_RecreateObjects() {
  for (auto& e : g_D3D9TexturePool.entries) {
    if (e.valid && e.texture == nullptr) G_D3D_CreateSysMemTextureEntry(&e);
  }
  for (auto& e : g_D3D9SurfacePool.entries) {
    if (e.valid && e.surface == nullptr) G_D3D_CreateSysMemSurfaceEntry(&e);
  }
}

// Fills e->surface and returns 0, or logs and returns -1 with the entry unchanged. Without the
// device call the failure is reported with the code -1, printed as 0xffffffff.
int G_D3D_CreateSysMemSurfaceEntry(D3D9SysMemSurfaceEntry* e) {
  IDirect3DSurface9* surface = nullptr;
  const int32_t hr = g_D3D9Calls.CreateSysMemSurface != nullptr
                         ? g_D3D9Calls.CreateSysMemSurface(uint32_t(e->width), uint32_t(e->height), e->format, &surface)
                         : -1;
  if (hr >= 0 && surface != nullptr) {
    e->surface = surface;
    return 0;
  }
  const int memCount = GetMemAllocCount();
  const int64_t memBytes = GetMemTotalSize();
  const ZkWChar* line =
      ZK_W("メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
           "総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)");
  AppendLogFormatUTF16LE(line, unsigned(hr), int(e->width), int(e->height), int(e->format), memCount, int(memBytes),
                         int(memBytes / 1024));
  D3D9SysMemSurfacePool& pool = g_D3D9SurfacePool;
  // The listing of the whole pool is written for the first failure alone, so repeated failures add
  // one line each.
  if (!pool.failureLogged) {
    pool.failureLogged = 1;
    AppendLogFormatUTF16LE(
        ZK_W("メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
             "総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)"),
        unsigned(hr), int(e->width), int(e->height), int(e->format), memCount, int(memBytes), int(memBytes / 1024));
    AppendLogFormatUTF16LE(ZK_W("非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d"), pool.count);
    for (int32_t i = 0; i < D3D9_POOL_ENTRIES; i++) {
      const D3D9SysMemSurfaceEntry& x = pool.entries[i];
      if (!x.valid) continue;
      AppendLogFormatW(ZK_W("No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d"), i, int(x.inUse),
                       int(x.useCount), int(x.width), int(x.height), int(x.format));
    }
  }
  return -1;
}

int G_D3D_CreateSysMemTextureEntry(D3D9SysMemTextureEntry* e) {
  IDirect3DBaseTexture9* texture = nullptr;
  const int32_t hr = g_D3D9Calls.CreateSysMemTexture != nullptr
                         ? g_D3D9Calls.CreateSysMemTexture(e->cube, uint32_t(e->width), uint32_t(e->height),
                                                           e->levels, e->format, &texture)
                         : -1;
  if (hr >= 0 && texture != nullptr) {
    e->texture = texture;
    return 0;
  }
  const int memCount = GetMemAllocCount();
  const int64_t memBytes = GetMemTotalSize();
  // Cube maps return before the listing and leave failureLogged as it is, so a later failure of a
  // plain texture can still write it.
  if (e->cube) {
    AppendLogFormatUTF16LE(ZK_W("メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d "
                                "SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)"),
                           unsigned(hr), int(e->width), int(e->height), int(e->format), memCount, int(memBytes),
                           int(memBytes / 1024));
    return -1;
  }
  const ZkWChar* line = ZK_W("メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
                             "総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)");
  AppendLogFormatUTF16LE(line, unsigned(hr), int(e->width), int(e->height), int(e->format), memCount, int(memBytes),
                         int(memBytes / 1024));
  D3D9SysMemTexturePool& pool = g_D3D9TexturePool;
  if (!pool.failureLogged) {
    pool.failureLogged = 1;
    AppendLogFormatUTF16LE(line, unsigned(hr), int(e->width), int(e->height), int(e->format), memCount, int(memBytes),
                           int(memBytes / 1024));
    AppendLogFormatUTF16LE(ZK_W("非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d"), pool.count);
    for (int32_t i = 0; i < D3D9_POOL_ENTRIES; i++) {
      const D3D9SysMemTextureEntry& x = pool.entries[i];
      if (!x.valid) continue;
      AppendLogFormatW(ZK_W("No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d"), i,
                       int(x.inUse), int(x.useCount), int(x.cube), int(x.width), int(x.height), int(x.levels),
                       int(x.format));
    }
  }
  return -1;
}
