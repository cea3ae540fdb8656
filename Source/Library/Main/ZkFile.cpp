// ZkFile: the file-access table, its accessors and the adapters of a program's own table,
// the file-stream operations, the start and end of the file layer (handle type 17), the
// full-path forms over the table's current folder, and the portable layer of plain files.
// See ZkFile.h; the Windows layer of plain files is Windows/ZkFileWin.cpp.
// NOTE: the table holds the archive-aware set from program start, so that calls made
// before the library starts (the log's folder) already go through it.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkFile.cpp"

#include "ZkFile.h"

#include <cstring>

#include "ZkChar.h"
#include "ZkFilePath.h"
#include "ZkLog.h"
#include "ZkMemory.h"

// Routes file operations through one replaceable table of function pointers, so the StreamFunc
// calls, the file streams and the full-path builders all act on whichever set is in force.
// SelectStreamFunctions replaces the whole table with the archive-aware set, the plain set or the
// adapters around a program's own functions. The adapters translate text between the wide and char
// formats and pass handles through unchanged. The plain-file functions keep position, size and end
// flag in a heap record and leave the system work to the PlainFilePF functions. g_FileLayer holds
// the shared state: the copied program table, the archivesOff switch and the started flag that
// pairs StartFileSystem with StopFileSystem.
FileLayerState g_FileLayer = {};

namespace {

// Work buffers of the adapters: char-format text of a program's table.
constexpr uint64_t kAdapterTextBytes = 1536;
// The unbounded GetDir writes at most this much (1024 units).
constexpr uint64_t kGetDirBytes = 2048;

// IsArchive of the plain set and of a program's table: their streams are never archive
// entries (and a program's handles mean nothing to another set).
int NeverArchive(uintptr_t) { return 0; }

// The folder calls are the plain ones, since an archive does not change what the current folder
// is.
constexpr FileAccessTable kArchiveSet = {
    ZKA_Folder_Open,         ZKA_Folder_Close,     ZKA_Folder_Tell,      ZKA_Folder_Seek,     ZKA_Folder_Read,
    ZKA_Folder_Eof,          ZKA_Folder_IdleCheck, ZKA_Folder_IsArchive, PlainFile_ChDir,     PlainFile_GetDir,
    PlainFile_GetDirBounded, ZKA_Folder_FindFirst, ZKA_Folder_FindNext,  ZKA_Folder_FindClose,
};

// Shares its ChDir and GetDir functions with the archive set, so switching between the two leaves
// the current folder as it was.
constexpr FileAccessTable kPlainSet = {
    PlainFile_Open,          PlainFile_Close,     PlainFile_Tell,     PlainFile_Seek,      PlainFile_Read,
    PlainFile_Eof,           PlainFile_IdleCheck, NeverArchive,       PlainFile_ChDir,     PlainFile_GetDir,
    PlainFile_GetDirBounded, PlainFile_FindFirst, PlainFile_FindNext, PlainFile_FindClose,
};

// Initialised from a constant, so the table is filled before any constructor of a global object
// runs and needs no start call.
FileAccessTable g_FileAccessTable = kArchiveSet;

// ---------------------------------------------------------------------------------------
// Adapters of a program's table (text in the char format of CharCodeState).

int32_t WideFormat() { return CharCode_WideFormat(); }
int32_t CharFormat() { return CharCode_CharFormat(); }
// Refers to the copy in g_FileLayer, so the program's own structure need not outlive the
// SelectStreamFunctions call.
const UserFileAccessTable& User() { return g_FileLayer.userTable; }

uintptr_t Adapter_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
  char work[kAdapterTextBytes];
  // A path that does not convert, or needs more than the 1536 bytes of work, never reaches the
  // program's function; the caller gets 0, the same failure value PlainFile_Open returns.
  if (FileLayer_ConvertPath(path, WideFormat(), work, sizeof work, CharFormat()) != 0) return 0;
  return User().Open(work, useCache, blockRead, asyncRead);
}
int Adapter_Close(uintptr_t h) { return User().Close(h); }
int64_t Adapter_Tell(uintptr_t h) { return User().Tell(h); }
int Adapter_Seek(uintptr_t h, int64_t offset, int origin) { return User().Seek(h, offset, origin); }
uint64_t Adapter_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t h) {
  return User().Read(buffer, itemSize, itemCount, h);
}
int Adapter_Eof(uintptr_t h) { return User().Eof(h); }
int Adapter_IdleCheck(uintptr_t h) { return User().IdleCheck(h); }

int Adapter_ChDir(const ZkWChar* path) {
  char work[kAdapterTextBytes];
  if (FileLayer_ConvertPath(path, WideFormat(), work, sizeof work, CharFormat()) != 0) return -1;
  return User().ChDir(work);
}

// The program's folder, converted into the caller's buffer within `bufferBytes`.
int AdapterGetDir(ZkWChar* buffer, uint64_t bufferBytes) {
  // Cleared first, so a program function that writes nothing yields empty text rather than stack
  // contents.
  char work[kAdapterTextBytes];
  std::memset(work, 0, sizeof work);
  // GetDirS is the one optional member of a program's table; without it GetDir gets no size, so
  // its text must fit in the 1536 bytes of work.
  const int result = User().GetDirS ? User().GetDirS(work, sizeof work) : User().GetDir(work);
  // Forces an end to the text even if the program filled the whole buffer, because the conversion
  // below reads up to the terminator.
  work[sizeof work - 1] = 0;
  if (FileLayer_ConvertPath(work, CharFormat(), buffer, bufferBytes, WideFormat()) != 0) return -1;
  return result;
}
int Adapter_GetDir(ZkWChar* buffer) { return AdapterGetDir(buffer, kGetDirBytes); }
int Adapter_GetDirS(ZkWChar* buffer, size_t bufferBytes) { return AdapterGetDir(buffer, bufferBytes); }

intptr_t Adapter_FindFirst(const ZkWChar* pattern, FindDataRecord* record) {
  char work[kAdapterTextBytes];
  if (FileLayer_ConvertPath(pattern, WideFormat(), work, sizeof work, CharFormat()) != 0) return -1;
  FindDataRecordChar found;
  std::memset(&found, 0, sizeof found);
  // The program fills a char-format record, which is widened only on success; with -1 the caller's
  // record stays untouched.
  const intptr_t result = User().FindFirst(work, &found);
  if (result != -1 && record) WidenFindData(&found, record);
  return result;
}
int Adapter_FindNext(intptr_t find, FindDataRecord* record) {
  FindDataRecordChar found;
  std::memset(&found, 0, sizeof found);
  // Success is 0 here, unlike FindFirst, where every value but -1 is a valid search handle.
  const int result = User().FindNext(find, &found);
  if (result == 0 && record) WidenFindData(&found, record);
  return result;
}
int Adapter_FindClose(intptr_t find) { return User().FindClose(find); }

constexpr FileAccessTable kAdapterSet = {
    Adapter_Open,    Adapter_Close,     Adapter_Tell,      Adapter_Seek,      Adapter_Read,
    Adapter_Eof,     Adapter_IdleCheck, NeverArchive,      Adapter_ChDir,     Adapter_GetDir,
    Adapter_GetDirS, Adapter_FindFirst, Adapter_FindNext,  Adapter_FindClose,
};

// ---------------------------------------------------------------------------------------
// File streams: each call goes through the table in force at the time of the call.

uintptr_t HandleOf(void* data) { return reinterpret_cast<uintptr_t>(data); }
int64_t FileStream_Tell(void* data) { return g_FileAccessTable.Tell(HandleOf(data)); }
int FileStream_Seek(void* data, int64_t offset, int origin) {
  return g_FileAccessTable.Seek(HandleOf(data), offset, origin);
}
uint64_t FileStream_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, void* data) {
  return g_FileAccessTable.Read(buffer, itemSize, itemCount, HandleOf(data));
}
int FileStream_Eof(void* data) { return g_FileAccessTable.Eof(HandleOf(data)); }
int FileStream_IdleCheck(void* data) { return g_FileAccessTable.IdleCheck(HandleOf(data)); }
int FileStream_Close(void* data) { return g_FileAccessTable.Close(HandleOf(data)); }

constexpr StreamFuncs kFileStreamOps = {FileStream_Tell, FileStream_Seek,      FileStream_Read,
                                        FileStream_Eof,  FileStream_IdleCheck, FileStream_Close};

int32_t FileHandle_OnInit(HandleHeader*) { return 0; }

PlainFileRecord* PlainRecord(uintptr_t handle) { return reinterpret_cast<PlainFileRecord*>(handle); }

}  // namespace

// ---------------------------------------------------------------------------------------

int FileLayer_ConvertPath(const void* path, int32_t from, void* out, uint64_t outBytes, int32_t to) {
  // A character without a counterpart would turn the path into another one: refused.
  const int32_t need = path ? ConvertCodeStringExact(path, -1, from, nullptr, 0, to) : -1;
  // With need at 520, a buffer of 1536 bytes passes and one of 512 is refused before any text is
  // written, so a path is never cut short.
  bool ok = need > 0 && static_cast<uint64_t>(need) <= outBytes;
  ok = ok && ConvertCodeStringExact(path, -1, from, out, outBytes, to) == need;
  if (ok) return 0;
  // On failure the output becomes empty text in the target format, so a caller that ignores the
  // result does not use a stale or partial path.
  if (out) WriteCodeChar(0, to, out, outBytes);
  return -1;
}

// Takes a program's table, or null to return to a built-in set chosen by archivesOff. Handles
// belong to the set that opened them, while later calls go to the new table, so streams and
// searches should be closed before switching.
int SelectStreamFunctions(const UserFileAccessTable* table) {
  if (table) {
    const UserFileAccessTable& t = *table;
    // Checked before anything is stored, so a refused table leaves the current one in force.
    // GetDirS is not required because AdapterGetDir falls back to GetDir.
    if (!t.Open || !t.Close || !t.Tell || !t.Seek || !t.Read || !t.Eof || !t.IdleCheck || !t.ChDir || !t.GetDir ||
        !t.FindFirst || !t.FindNext || !t.FindClose) {
      return -1;
    }
    // Stored before the adapters are installed, since they read the program's functions from this
    // copy on every call.
    g_FileLayer.userTable = t;
    g_FileAccessTable = kAdapterSet;
  } else if (g_FileLayer.archivesOff == 1) {
    g_FileAccessTable = kPlainSet;
  } else {
    g_FileAccessTable = kArchiveSet;
  }
  return 0;
}

const FileAccessTable* StreamFunc_GetTable() { return &g_FileAccessTable; }

uintptr_t StreamFunc_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
  return g_FileAccessTable.Open(path, useCache, blockRead, asyncRead);
}
int StreamFunc_Close(uintptr_t handle) { return g_FileAccessTable.Close(handle); }
int64_t StreamFunc_Tell(uintptr_t handle) { return g_FileAccessTable.Tell(handle); }
int StreamFunc_Seek(uintptr_t handle, int64_t offset, int origin) {
  return g_FileAccessTable.Seek(handle, offset, origin);
}
uint64_t StreamFunc_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle) {
  return g_FileAccessTable.Read(buffer, itemSize, itemCount, handle);
}
int StreamFunc_Eof(uintptr_t handle) { return g_FileAccessTable.Eof(handle); }
int StreamFunc_IdleCheck(uintptr_t handle) { return g_FileAccessTable.IdleCheck(handle); }
int StreamFunc_IsArchive(uintptr_t handle) { return g_FileAccessTable.IsArchive(handle); }
int StreamFunc_ChDir(const ZkWChar* path) { return path ? g_FileAccessTable.ChDir(path) : -1; }

// The table's result is dropped, so callers that must notice a failure put a terminator in the
// buffer beforehand, as BuildFullPathWide does.
void StreamFunc_GetDirBounded(ZkWChar* buffer, size_t bufferBytes) {
  if (!buffer) return;
  if (g_FileAccessTable.GetDirS) {
    g_FileAccessTable.GetDirS(buffer, bufferBytes);
  } else {
    g_FileAccessTable.GetDir(buffer);
  }
}

const StreamFuncs* GetFileStreamOps() { return &kFileStreamOps; }

int StartFileSystem() {
  // A second start without a stop in between is refused, so the handle type is not registered
  // twice.
  if (g_FileLayer.started) return -1;
  AppendLogTextUTF16LE(ZK_W("ファイルアクセス処理の初期化..."));
  if (RegisterHandleType(HANDLETYPE_FILE, static_cast<int32_t>(sizeof(FileRecord)), 0x8000, FileHandle_OnInit,
                         FileHandle_OnDelete, ZK_W("File")) != 0) {
    AppendLogTextUTF16LE(ZK_W("失敗\n"));
    return -1;
  }
  PlainFilePF_RegisterArchiveOps();
  AppendLogTextUTF16LE(ZK_W("成功\n"));
  // Set only after registration succeeded; after a failed start StopFileSystem returns -1 and a
  // new start can be tried.
  g_FileLayer.started = 1;
  return 0;
}

int StopFileSystem() {
  if (!g_FileLayer.started) return -1;
  UnregisterHandleType(HANDLETYPE_FILE);
  g_FileLayer.started = 0;
  return 0;
}

// Releases what a file handle holds according to its kind: 0 has a stream of the current table, 1
// has an image in memory. Released fields are cleared, so running it again on the same record
// releases nothing twice.
int32_t FileHandle_OnDelete(HandleHeader* header) {
  FileRecord* r = reinterpret_cast<FileRecord*>(header);
  if (r->kind == 0) {
    if (r->streamHandle) {
      g_FileAccessTable.Close(r->streamHandle);
      r->streamHandle = 0;
    }
  } else if (r->kind == 1 && r->image) {
    // The stream over the image is closed before the image is freed, so its Close function never
    // runs after that memory is gone.
    if (r->memoryStream.data && r->memoryStream.funcs.Close) {
      r->memoryStream.funcs.Close(r->memoryStream.data);
      r->memoryStream.data = nullptr;
    }
    // An image not marked owned belongs to someone else and is only forgotten here.
    if (r->owned) MemFree(r->image);
    r->image = nullptr;
  }
  return 0;
}

int WidenFindData(const FindDataRecordChar* source, FindDataRecord* destination) {
  // One byte longer than the source field, because a name that fills the field completely has no
  // terminator of its own.
  char name[sizeof source->name + 1];
  std::memcpy(name, source->name, sizeof source->name);
  name[sizeof source->name] = 0;
  if (FileLayer_ConvertPath(name, CharFormat(), destination->name, sizeof destination->name, WideFormat()) != 0) {
    // An entry whose name cannot be converted keeps its other fields and gets an empty name; the
    // result is still 0, so a search goes on past it.
    destination->name[0] = 0;
  }
  destination->isDirectory = source->isDirectory;
  destination->size = source->size;
  destination->creationTime = source->creationTime;
  destination->lastWriteTime = source->lastWriteTime;
  return 0;
}

int BuildFullPathWide(const ZkWChar* path, ZkWChar* out, uint64_t outBytes, const ZkWChar* base) {
  ZkWChar current[FILE_PATH_WIDE_COMPONENT_BYTES / sizeof(ZkWChar)];
  if (!base) {
    // Preset to empty, so a failed folder query leaves readable text as the base.
    current[0] = 0;
    StreamFunc_GetDirBounded(current, sizeof current);
    base = current;
  }
  return FilePath_BuildFull(WideFormat(), path, out, outBytes, base, FILE_PATH_WIDE_COMPONENT_BYTES);
}

// The table reports folders in wide text only, so without a base the current folder is fetched
// wide and then converted. A caller that passes a base avoids that conversion and its possible
// failure.
int BuildFullPathChar(const char* path, char* out, uint64_t outBytes, const char* base) {
  char current[FILE_PATH_CHAR_COMPONENT_BYTES];
  if (!base) {
    ZkWChar wide[FILE_PATH_WIDE_COMPONENT_BYTES / sizeof(ZkWChar)];
    wide[0] = 0;
    StreamFunc_GetDirBounded(wide, sizeof wide);
    if (FileLayer_ConvertPath(wide, WideFormat(), current, sizeof current, CharFormat()) != 0) {
      // Leaves empty text when the folder has no exact char-format counterpart, matching the -1
      // result.
      if (out && outBytes > 0) out[0] = 0;
      return -1;
    }
    base = current;
  }
  return FilePath_BuildFull(CharFormat(), path, out, outBytes, base, FILE_PATH_CHAR_COMPONENT_BYTES);
}

// ---------------------------------------------------------------------------------------
// Plain files, portable layer.

uintptr_t PlainFile_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
  (void)blockRead;  // every plain file reads in blocks
  if (!path) return 0;
  PlainFileRecord* r = static_cast<PlainFileRecord*>(ZK_CALLOC(sizeof(PlainFileRecord)));
  if (!r) return 0;
  // Set before the platform open, which receives the same record and can therefore already see it.
  r->asyncRead = asyncRead ? 1 : 0;
  if (PlainFilePF_Open(r, path, useCache) != 0) {
    MemFree(r);
    return 0;
  }
  // The handle is the record's address, which keeps 0 free to mean failure.
  return reinterpret_cast<uintptr_t>(r);
}

int PlainFile_Close(uintptr_t handle) {
  PlainFileRecord* r = PlainRecord(handle);
  // The record is freed only once the platform close succeeds; after -1 from that call the handle
  // still refers to a live record.
  if (!r || PlainFilePF_Close(r) < 0) return -1;
  MemFree(r);
  return 0;
}

int64_t PlainFile_Tell(uintptr_t handle) {
  PlainFileRecord* r = PlainRecord(handle);
  return r ? static_cast<int64_t>(r->position) : -1;
}

int PlainFile_Seek(uintptr_t handle, int64_t offset, int origin) {
  PlainFileRecord* r = PlainRecord(handle);
  if (!r || origin < 0 || origin > 2) return -1;
  // Origin 0 counts from the start, 1 from the current position and 2 from the end: in a file of
  // 100 bytes, origin 2 with offset -10 starts from base 100.
  const uint64_t base = origin == 0 ? 0 : origin == 1 ? r->position : r->size;
  const uint64_t target = ClampSeekTarget(base, offset, r->size);
  if (PlainFilePF_Seek(r, target) != 0) return -1;
  // Updated only after the platform seek succeeded, so a failed seek leaves position and end flag
  // unchanged. Clearing the flag lets a read loop continue after a rewind.
  r->position = target;
  r->endOfFile = 0;
  return 0;
}

// Reads whole items only and returns their number. The end flag is raised by a read that finds no
// whole item left, not by the read that takes the last one.
uint64_t PlainFile_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle) {
  PlainFileRecord* r = PlainRecord(handle);
  if (!r || itemSize == 0) return 0;
  if (r->position >= r->size) {
    r->endOfFile = 1;
    return 0;
  }
  const uint64_t rest = r->size - r->position;
  // With 10 bytes left, items of 4 and a count of 5, the count becomes 2; the next call has 2
  // bytes left, gets a count of 0 and sets the end flag. Dividing also avoids the overflow that
  // itemSize * itemCount could cause with a huge count.
  if (itemCount > rest / itemSize) itemCount = rest / itemSize;
  if (itemCount == 0) {
    r->endOfFile = 1;
    return 0;
  }
  const uint64_t bytes = PlainFilePF_Read(buffer, itemSize, itemCount, r);
  // Advances by the bytes really read, so after a short read the position may lie inside an item
  // that is not counted in the result.
  r->position += bytes;
  return bytes / itemSize;
}

int PlainFile_Eof(uintptr_t handle) {
  PlainFileRecord* r = PlainRecord(handle);
  if (!r) return -1;
  // End of file is -1 and not 1, the same value a null handle gives, so a loop that runs while the
  // result is 0 stops in both cases.
  return r->endOfFile ? -1 : 0;
}

int PlainFile_IdleCheck(uintptr_t handle) {
  PlainFileRecord* r = PlainRecord(handle);
  return r ? PlainFilePF_IdleCheck(r) : -1;
}

int PlainFile_IsArchive(uintptr_t handle) { return handle ? 0 : -1; }

int PlainFile_ChDir(const ZkWChar* path) { return path ? PlainFilePF_ChDir(path) : -1; }

int PlainFile_GetDir(ZkWChar* buffer) { return PlainFilePF_GetDirBounded(buffer, 0x7FFFFFFF); }

int PlainFile_GetDirBounded(ZkWChar* buffer, size_t bufferBytes) {
  return PlainFilePF_GetDirBounded(buffer, bufferBytes);
}

intptr_t PlainFile_FindFirst(const ZkWChar* pattern, FindDataRecord* record) {
  if (!pattern) return -1;
  // The search handle is the address of a small heap cell in which the platform layer keeps its
  // own search state, so it must be given to PlainFile_FindClose to be released.
  void** holder = static_cast<void**>(ZK_CALLOC(sizeof(void*)));
  if (!holder) return -1;
  if (PlainFilePF_FindFirst(holder, pattern, record) != 0) {
    MemFree(holder);
    return -1;
  }
  return reinterpret_cast<intptr_t>(holder);
}

int PlainFile_FindNext(intptr_t find, FindDataRecord* record) {
  // Both 0 and the -1 of a failed FindFirst are rejected before the value is used as a pointer.
  if (find == 0 || find == -1) return -1;
  return PlainFilePF_FindNext(reinterpret_cast<void**>(find), record);
}

int PlainFile_FindClose(intptr_t find) {
  if (find == 0 || find == -1) return -1;
  void** holder = reinterpret_cast<void**>(find);
  // As with PlainFile_Close, the cell is freed only when the platform layer has let go of the
  // search.
  if (PlainFilePF_FindClose(holder) < 0) return -1;
  MemFree(holder);
  return 0;
}
