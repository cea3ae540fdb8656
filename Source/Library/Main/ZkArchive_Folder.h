// ZkArchive_Folder: the archive folder layer, the default set of the file-access table
// (ZkFile.h). A ZKA archive named like a folder plus ".ZKA", placed where that folder would
// be, serves every path that runs through the folder: C:\Game\Pictures\Stage\Back.png is
// read from C:\Game\Pictures.ZKA (inner path STAGE\BACK.PNG) when that archive exists,
// else from the disk. The layer resolves a path folder by folder to the first archive on
// its way, keeps the open archives with reference counts and the open files (archive
// entry streams or plain files), and offers the table operations over both.
// Depends on: ZkArchive (archives, entry streams, searches), ZkFile (plain files, full
// paths), ZkThread (the layer's lock), ZkBaseFn (name comparison), ZkChar, ZkLog.
// The first archive that covers a path is logged once, when the layer opens it. The root
// of a path (a drive such as C:, or the host and share of a network path) is never tried
// as an archive, and a path that does not fit the layer's buffers is refused rather than
// cut (it then covers no archive).
#pragma once

#include "ZkArchive.h"
#include "ZkCommon.h"
#include "ZkStream.h"
#include "ZkThread.h"

#define ZKA_FOLDER_MAX_ARCHIVES 4096
#define ZKA_FOLDER_MAX_FILES 0x8000
// Stream handles are the open-file slot with the top four bits set.
#define ZKA_FOLDER_HANDLE_TAG 0xF0000000u
#define ZKA_FOLDER_HANDLE_INDEX_MASK 0x0FFFFFFFu
// Full paths the resolver works on: 3072 bytes.
#define ZKA_FOLDER_PATH_UNITS 1536
// Inner paths handed to the archive (its code page): 1536 bytes.
#define ZKA_FOLDER_INNER_BYTES 1536

struct ZKAFolderArchive {
  int refCount;  // open files and searches that use the archive
  ZKAArchive archive;
  ZkWChar path[ZKA_PATH_UNITS];  // as opened
};

struct ZKAOpenFile {
  int kind;  // 0 plain file, 1 archive entry
  uintptr_t plainFile;
  int archiveIndex;
  ZKAFileStream stream;
};

struct ZKAFolderFind {
  int kind;  // 0 plain search, 1 archive search
  int archiveIndex;
  intptr_t plainFind;
  ZKAFindState* archiveFind;
};

struct ZKAFolderState {
  int started;
  TracedCriticalSection lock;
  ZKAFolderArchive* archives[ZKA_FOLDER_MAX_ARCHIVES];
  ZKAOpenFile* files[ZKA_FOLDER_MAX_FILES];
  ZkWChar userExtension[64];
  int userExtensionSet;
  int fileFirst;  // 1: the plain file before the archive
  char userKeyString[ZKA_KEY_STRING_MAX + 1];
  int userKeyStringSet;
  int archiveCount;
  int fileCount;
  // The resolver cache: the last archive a path resolved to.
  int cacheIndex;
  ZkWChar cachePath[ZKA_FOLDER_PATH_UNITS];
  int cachePrefixBytes;
  int keepCase;  // 1: archive names keep the path's case
};
extern ZKAFolderState g_ZKAFolder;

// The operations of the file-access table.
uintptr_t ZKA_Folder_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead);
int ZKA_Folder_Close(uintptr_t handle);
int64_t ZKA_Folder_Tell(uintptr_t handle);
int ZKA_Folder_Seek(uintptr_t handle, int64_t offset, int origin);
// Whole items; 0 for an item size of 0 or a handle that is not open.
uint64_t ZKA_Folder_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle);
int ZKA_Folder_Eof(uintptr_t handle);
int ZKA_Folder_IdleCheck(uintptr_t handle);
int ZKA_Folder_IsArchive(uintptr_t handle);
// The folder operations act on the process's current folder, since an archive is never
// entered as the current folder. They return 0 whether or not the system did it: no caller
// acts on the result, and a program's own table may report failures as it likes.
int ZKA_Folder_ChDir(const ZkWChar* path);
int ZKA_Folder_GetDir(ZkWChar* buffer);
int ZKA_Folder_GetDirBounded(ZkWChar* buffer, size_t bufferBytes);
intptr_t ZKA_Folder_FindFirst(const ZkWChar* pattern, FindDataRecord* record);
int ZKA_Folder_FindNext(intptr_t find, FindDataRecord* record);
int ZKA_Folder_FindClose(intptr_t find);

// 0, or -1 when started already / not started. The stop closes every unreferenced archive.
int ZKA_StartFolderLayer();
int ZKA_StopFolderLayer();

// 0 with the archive's index (one reference taken) and the path inside it in the archive's
// code page when an archive covers the path; -1 otherwise.
int ZKA_Folder_ResolvePath(const ZkWChar* path, int* outIndex, void* innerPath, uint64_t innerBytes);
// Opens an archive (or takes one more reference to it when it is open already): from
// `image` when given, else from the file, loaded into memory with `loadToMemory`. The
// archive's index, or -1.
int ZKA_Folder_OpenArchive(const ZkWChar* path, void* image, uint64_t imageSize, int copy, int keepScrambled,
                           int slotHint, int loadToMemory, int asynchronous);
// Closes every archive whose reference count is below 1.
void ZKA_Folder_CloseUnusedArchives();
