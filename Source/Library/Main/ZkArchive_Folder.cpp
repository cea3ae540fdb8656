// ZkArchive_Folder: the archive folder layer. See ZkArchive_Folder.h.
// The lock serialises every change of the open-file and archive tables (opens, closes,
// the archive resolution of searches and the resolver cache); Tell, Seek, Read, Eof,
// IdleCheck and IsArchive read an open-file slot without it, a handle being used by one
// thread at a time.
// NOTE: stream handles of another set (a program's table, the plain set) are refused by the
// tag and range test of every operation instead of being read as slot indexes.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkArchive_Folder.cpp"

#include "ZkArchive_Folder.h"

#include <cstring>

#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkFilePath.h"
#include "ZkLog.h"
#include "ZkMemory.h"

ZKAFolderState g_ZKAFolder = {};

namespace {

ZKAFolderState& g = g_ZKAFolder;

bool IsSeparator(ZkWChar c) { return c == '\\' || c == '/'; }

void EnsureStarted() {
  if (!g.started) ZKA_StartFolderLayer();
}

struct FolderLock {
  FolderLock() { ZK_ENTER_LOCK(&g.lock); }
  ~FolderLock() { LeaveTracedLock(&g.lock); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

// The open file a stream handle names, or null.
ZKAOpenFile* FileOf(uintptr_t handle) {
  if ((handle & ~static_cast<uintptr_t>(ZKA_FOLDER_HANDLE_INDEX_MASK)) != ZKA_FOLDER_HANDLE_TAG) return nullptr;
  const uintptr_t index = handle & ZKA_FOLDER_HANDLE_INDEX_MASK;
  return index < ZKA_FOLDER_MAX_FILES ? g.files[index] : nullptr;
}

void DropReference(int index) {
  if (index < 0 || index >= ZKA_FOLDER_MAX_ARCHIVES || !g.archives[index]) return;
  if (g.archives[index]->refCount > 0) g.archives[index]->refCount--;
}

bool SameText(const ZkWChar* a, const ZkWChar* b) {
  for (; *a == *b; a++, b++) {
    if (*a == 0) return true;
  }
  return false;
}

void UpperAscii(ZkWChar* text) {
  for (; *text; text++) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<ZkWChar>(*text - 32);
  }
}

// Appends `count` units; false when the text with its terminator would pass `capacity`.
bool Append(ZkWChar* text, int64_t* length, int64_t capacity, const ZkWChar* more, int64_t count) {
  if (*length + count + 1 > capacity) return false;
  std::memcpy(text + *length, more, static_cast<size_t>(count) * sizeof(ZkWChar));
  *length += count;
  text[*length] = 0;
  return true;
}

// Opens or finds the archive; `opened` tells whether this call opened it. `probe`, when
// given, names the same file as `path` (it may differ in case only): before a file is opened,
// a system look-up of that name that finds nothing ends the call, since the open would fail
// too; nothing is allocated for it.
int OpenArchive(const ZkWChar* path, void* image, uint64_t imageSize, int copy, int keepScrambled, int hint,
                int loadToMemory, int asynchronous, const ZkWChar* probe, bool* opened) {
  *opened = false;
  if (!path || WideLength(path) >= ZKA_PATH_UNITS) return -1;
  FolderLock lock;
  if (hint >= 0 && hint < ZKA_FOLDER_MAX_ARCHIVES && g.archives[hint] && SameText(g.archives[hint]->path, path)) {
    g.archives[hint]->refCount++;
    return hint;
  }
  // The live archives (the scan ends once it has met all of them).
  for (int i = 0, live = 0; i < ZKA_FOLDER_MAX_ARCHIVES && live < g.archiveCount; i++) {
    if (!g.archives[i]) continue;
    live++;
    if (BaseFn_WideCompareNoCase(g.archives[i]->path, path) == 0) {
      g.archives[i]->refCount++;
      return i;
    }
  }
  if (g.archiveCount >= ZKA_FOLDER_MAX_ARCHIVES) {
    ZKA_Folder_CloseUnusedArchives();
    if (g.archiveCount >= ZKA_FOLDER_MAX_ARCHIVES) return -1;
  }
  int slot = 0;
  while (slot < ZKA_FOLDER_MAX_ARCHIVES && g.archives[slot]) slot++;
  if (slot == ZKA_FOLDER_MAX_ARCHIVES) return -1;
  if (probe && !image && PlainFilePF_IsMissing(probe)) return -1;
  ZKAFolderArchive* record = static_cast<ZKAFolderArchive*>(ZK_CALLOC(sizeof(ZKAFolderArchive)));
  if (!record) return -1;
  ZKA_InitRecord(&record->archive);
  const char* key = g.userKeyStringSet == 1 ? g.userKeyString : nullptr;
  int result;
  if (image) {
    result = ZKA_OpenFromMemory(&record->archive, image, imageSize, copy, keepScrambled, key, path);
  } else if (loadToMemory == 1) {
    result = ZKA_OpenLoadToMemory(&record->archive, path, key, asynchronous);
  } else {
    result = ZKA_OpenFromFile(&record->archive, path, key);
  }
  if (result != 0) {
    MemFree(record);
    return -1;
  }
  record->refCount = 1;
  std::memcpy(record->path, path, static_cast<size_t>(WideLength(path) + 1) * sizeof(ZkWChar));
  g.archives[slot] = record;
  g.archiveCount++;
  *opened = true;
  return slot;
}

// The rest of the path (wide) into the archive's code page, exactly or not at all.
bool InnerPath(int index, const ZkWChar* rest, void* inner, uint64_t innerBytes) {
  if (!inner) return true;
  const int codePage = g.archives[index]->archive.codePage;
  return FileLayer_ConvertPath(rest, CharCode_WideFormat(), inner, innerBytes, codePage) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Resolution.

int ZKA_Folder_ResolvePath(const ZkWChar* path, int* outIndex, void* inner, uint64_t innerBytes) {
  if (!path) return -1;
  EnsureStarted();
  ZkWChar full[ZKA_FOLDER_PATH_UNITS];
  if (BuildFullPathWide(path, full, sizeof full, nullptr) != 0) return -1;
  ZkWChar upper[ZKA_FOLDER_PATH_UNITS];
  std::memcpy(upper, full, static_cast<size_t>(WideLength(full) + 1) * sizeof(ZkWChar));
  UpperAscii(upper);
  // Archive names come from the upper-cased path unless the case is to be kept; the inner
  // path is always the upper-cased one.
  const ZkWChar* names = g.keepCase ? full : upper;

  FolderLock lock;
  // The last archive found covers the path when the path runs through its folder.
  if (g.cachePrefixBytes != 0) {
    const int64_t prefixUnits = g.cachePrefixBytes / static_cast<int>(sizeof(ZkWChar));
    if (WideLength(names) > prefixUnits &&
        std::memcmp(names, g.cachePath, static_cast<size_t>(g.cachePrefixBytes)) == 0 &&
        IsSeparator(names[prefixUnits])) {
      bool opened = false;
      const int index = OpenArchive(g.cachePath, nullptr, 0, 0, 0, g.cacheIndex, 0, 0, nullptr, &opened);
      if (index < 0) return -1;
      if (!InnerPath(index, upper + prefixUnits + 1, inner, innerBytes)) {
        DropReference(index);
        return -1;
      }
      *outIndex = index;
      return 0;
    }
  }

  ZkWChar extension[64 + 2];
  extension[0] = '.';
  if (g.userExtensionSet) {
    int i = 0;
    for (; i < 63 && g.userExtension[i]; i++) extension[i + 1] = g.userExtension[i];
    extension[i + 1] = 0;
  } else {
    const ZkWChar* ext = g.keepCase ? ZK_W("zka") : ZK_W("ZKA");
    for (int i = 0; i < 4; i++) extension[i + 1] = ext[i];
  }
  const int64_t extensionUnits = WideLength(extension);

  ZkWChar prefix[ZKA_FOLDER_PATH_UNITS];
  int64_t prefixLength = 0;
  prefix[0] = 0;
  int64_t at = 0;
  // The root of the path is never an archive: a drive (C:), or for a network path its host
  // and share.
  int rootComponents = 1;
  if (IsSeparator(names[0]) && IsSeparator(names[1])) {
    Append(prefix, &prefixLength, ZKA_FOLDER_PATH_UNITS, ZK_W("\\\\"), 2);
    at = 2;
    rootComponents = 2;
  }
  if (names[at] == 0) return -1;
  int componentIndex = 0;
  int64_t componentLength = 1;
  Append(prefix, &prefixLength, ZKA_FOLDER_PATH_UNITS, names + at, 1);
  for (at++;; at++) {
    const ZkWChar c = names[at];
    if (c == 0) return -1;  // the file name itself is never tried as an archive
    if (!IsSeparator(c)) {
      Append(prefix, &prefixLength, ZKA_FOLDER_PATH_UNITS, &c, 1);
      componentLength++;
      continue;
    }
    if (componentLength == 0) return -1;
    const bool root = componentIndex < rootComponents &&
                      (rootComponents == 2 || (componentLength >= 2 && prefix[prefixLength - 1] == ':'));
    if (!root) {
      ZkWChar candidate[ZKA_FOLDER_PATH_UNITS];
      int64_t candidateLength = 0;
      candidate[0] = 0;
      if (Append(candidate, &candidateLength, ZKA_PATH_UNITS, prefix, prefixLength) &&
          Append(candidate, &candidateLength, ZKA_PATH_UNITS, extension, extensionUnits)) {
        // The system is asked first whether the candidate exists under the name in the case
        // the path was given in: the same file, since file names compare without case, but
        // where the file system keeps case (Wine), a name in another case is found by
        // listing every folder on its way, and a folder named as given is found at once.
        // The archive itself is opened by the candidate's name as before.
        ZkWChar probe[ZKA_FOLDER_PATH_UNITS];
        std::memcpy(probe, candidate, static_cast<size_t>(candidateLength + 1) * sizeof(ZkWChar));
        for (int64_t i = 0; i < prefixLength; i++) {
          if (!IsSeparator(probe[i])) probe[i] = full[i];
        }
        bool opened = false;
        const int index =
            OpenArchive(candidate, nullptr, static_cast<uint64_t>(-1), 0, 0, -1, 0, 0, probe, &opened);
        if (index >= 0) {
          if (opened) AppendLogFormatUTF16LE(ZK_W("ZKA アーカイブ %s をフォルダの代わりに使います\n"), candidate);
          std::memcpy(g.cachePath, candidate, static_cast<size_t>(candidateLength + 1) * sizeof(ZkWChar));
          g.cachePrefixBytes = static_cast<int>(prefixLength * static_cast<int64_t>(sizeof(ZkWChar)));
          g.cacheIndex = index;
          if (!InnerPath(index, upper + at + 1, inner, innerBytes)) {
            DropReference(index);
            return -1;
          }
          *outIndex = index;
          return 0;
        }
      }
    }
    if (!Append(prefix, &prefixLength, ZKA_FOLDER_PATH_UNITS, ZK_W("\\"), 1)) return -1;
    componentIndex++;
    componentLength = 0;
  }
}

int ZKA_Folder_OpenArchive(const ZkWChar* path, void* image, uint64_t imageSize, int copy, int keepScrambled,
                           int slotHint, int loadToMemory, int asynchronous) {
  EnsureStarted();
  bool opened = false;
  return OpenArchive(path, image, imageSize, copy, keepScrambled, slotHint, loadToMemory, asynchronous, nullptr,
                     &opened);
}

void ZKA_Folder_CloseUnusedArchives() {
  for (int i = 0; i < ZKA_FOLDER_MAX_ARCHIVES; i++) {
    ZKAFolderArchive* a = g.archives[i];
    if (!a || a->refCount >= 1) continue;
    ZKA_Close(&a->archive);
    MemFree(a);
    g.archives[i] = nullptr;
    g.archiveCount--;
  }
}

int ZKA_StartFolderLayer() {
  if (g.started) return -1;
  CreateTracedLock(&g.lock);
  PlainFilePF_RegisterArchiveOps();
  ZKA_Folder_CloseUnusedArchives();
  g.started = 1;
  return 0;
}

int ZKA_StopFolderLayer() {
  if (!g.started) return -1;
  ZKA_Folder_CloseUnusedArchives();
  DeleteTracedLock(&g.lock);
  g.started = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// The table operations.

uintptr_t ZKA_Folder_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
  (void)blockRead;
  if (!path) return 0;
  EnsureStarted();
  FolderLock lock;
  if (g.fileCount >= ZKA_FOLDER_MAX_FILES) {
    AppendLogTextUTF16LE(ZK_W("同時に開けるファイルの数が限界を超えました\n"));
    return 0;
  }
  int slot = 0;
  while (slot < ZKA_FOLDER_MAX_FILES && g.files[slot]) slot++;
  if (slot == ZKA_FOLDER_MAX_FILES) return 0;
  ZKAOpenFile* f = static_cast<ZKAOpenFile*>(ZK_CALLOC(sizeof(ZKAOpenFile)));
  if (!f) {
    AppendLogTextUTF16LE(ZK_W("ファイルの情報を格納するメモリの確保に失敗しました\n"));
    return 0;
  }
  auto openEntry = [&]() {
    int index = -1;
    uint8_t inner[ZKA_FOLDER_INNER_BYTES];
    if (ZKA_Folder_ResolvePath(path, &index, inner, sizeof inner) != 0) return false;
    if (ZKAFileStream_Open(&f->stream, &g.archives[index]->archive, inner, asyncRead) != 0) {
      DropReference(index);
      return false;
    }
    f->kind = 1;
    f->archiveIndex = index;
    return true;
  };
  auto openPlain = [&]() {
    f->kind = 0;
    f->plainFile = PlainFile_Open(path, useCache, 1, asyncRead);
    return f->plainFile != 0;
  };
  const bool ok = g.fileFirst ? (openPlain() || openEntry()) : (openEntry() || openPlain());
  if (!ok) {
    MemFree(f);
    return 0;
  }
  g.files[slot] = f;
  g.fileCount++;
  return ZKA_FOLDER_HANDLE_TAG + static_cast<uintptr_t>(slot);
}

int ZKA_Folder_Close(uintptr_t handle) {
  EnsureStarted();
  FolderLock lock;
  ZKAOpenFile* f = FileOf(handle);
  if (!f) return -1;
  if (f->kind == 1) {
    DropReference(f->archiveIndex);
    ZKAFileStream_Close(&f->stream);
  } else {
    PlainFile_Close(f->plainFile);
  }
  MemFree(f);
  g.files[handle & ZKA_FOLDER_HANDLE_INDEX_MASK] = nullptr;
  g.fileCount--;
  return 0;
}

int64_t ZKA_Folder_Tell(uintptr_t handle) {
  ZKAOpenFile* f = FileOf(handle);
  if (!f) return -1;
  return f->kind == 1 ? ZKAFileStream_Tell(&f->stream) : PlainFile_Tell(f->plainFile);
}

int ZKA_Folder_Seek(uintptr_t handle, int64_t offset, int origin) {
  ZKAOpenFile* f = FileOf(handle);
  if (!f) return -1;
  return f->kind == 1 ? ZKAFileStream_Seek(&f->stream, offset, origin) : PlainFile_Seek(f->plainFile, offset, origin);
}

uint64_t ZKA_Folder_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle) {
  ZKAOpenFile* f = FileOf(handle);
  if (!f || itemSize == 0) return 0;
  if (f->kind == 0) return PlainFile_Read(buffer, itemSize, itemCount, f->plainFile);
  if (itemCount > UINT64_MAX / itemSize) itemCount = UINT64_MAX / itemSize;
  // An entry stream moves at most 2 GB per call: large requests take several.
  const uint64_t wanted = itemSize * itemCount;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t total = 0;
  while (total < wanted) {
    const uint64_t chunk = wanted - total < 0x7FFFFFFF ? wanted - total : 0x7FFFFFFF;
    const int32_t n = ZKAFileStream_Read(&f->stream, out + total, chunk);
    if (n > 0) total += static_cast<uint64_t>(n);
    if (n <= 0 || static_cast<uint64_t>(n) < chunk) break;
  }
  return total / itemSize;
}

int ZKA_Folder_Eof(uintptr_t handle) {
  ZKAOpenFile* f = FileOf(handle);
  if (!f) return -1;
  return f->kind == 1 ? ZKAFileStream_Eof(&f->stream) : PlainFile_Eof(f->plainFile);
}

int ZKA_Folder_IdleCheck(uintptr_t handle) {
  ZKAOpenFile* f = FileOf(handle);
  if (!f) return -1;
  return f->kind == 1 ? ZKAFileStream_IdleCheck(&f->stream) : PlainFile_IdleCheck(f->plainFile);
}

int ZKA_Folder_ChDir(const ZkWChar* path) {
  PlainFile_ChDir(path);
  return 0;
}

int ZKA_Folder_GetDir(ZkWChar* buffer) {
  if (buffer != nullptr) PlainFile_GetDir(buffer);
  return 0;
}

int ZKA_Folder_GetDirBounded(ZkWChar* buffer, size_t bufferBytes) {
  if (buffer != nullptr) PlainFile_GetDirBounded(buffer, bufferBytes);
  return 0;
}

int ZKA_Folder_IsArchive(uintptr_t handle) {
  ZKAOpenFile* f = FileOf(handle);
  return f ? f->kind : -1;
}

intptr_t ZKA_Folder_FindFirst(const ZkWChar* pattern, FindDataRecord* record) {
  if (!pattern) return -1;
  EnsureStarted();
  ZKAFolderFind* find = static_cast<ZKAFolderFind*>(ZK_CALLOC(sizeof(ZKAFolderFind)));
  if (!find) return -1;
  FolderLock lock;
  int index = -1;
  uint8_t inner[ZKA_FOLDER_INNER_BYTES];
  bool ok;
  if (ZKA_Folder_ResolvePath(pattern, &index, inner, sizeof inner) == 0) {
    find->kind = 1;
    find->archiveIndex = index;
    find->archiveFind = ZKA_FindFirst(&g.archives[index]->archive, inner, record);
    ok = find->archiveFind != nullptr;
    if (!ok) DropReference(index);
  } else {
    find->kind = 0;
    find->plainFind = PlainFile_FindFirst(pattern, record);
    ok = find->plainFind != -1;
  }
  if (!ok) {
    MemFree(find);
    return -1;
  }
  return reinterpret_cast<intptr_t>(find);
}

int ZKA_Folder_FindNext(intptr_t handle, FindDataRecord* record) {
  if (handle == 0 || handle == -1) return -1;
  ZKAFolderFind* find = reinterpret_cast<ZKAFolderFind*>(handle);
  if (find->kind == 0) return PlainFile_FindNext(find->plainFind, record);
  if (ZKA_FindNext(find->archiveFind, record) != 0) return -1;
  find->archiveFind->nextIndex++;
  return 0;
}

int ZKA_Folder_FindClose(intptr_t handle) {
  if (handle == 0 || handle == -1) return -1;
  EnsureStarted();
  ZKAFolderFind* find = reinterpret_cast<ZKAFolderFind*>(handle);
  {
    FolderLock lock;
    if (find->kind == 1) {
      ZKA_FindClose(find->archiveFind);
      DropReference(find->archiveIndex);
    } else {
      PlainFile_FindClose(find->plainFind);
    }
  }
  MemFree(find);
  return 0;
}
