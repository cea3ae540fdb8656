// ZkFile: the file layer. Every file the library reads is opened, read, searched and closed
// through one table of fourteen functions, the `FileAccessTable`; `SelectStreamFunctions`
// fills it with the archive-aware set (ZkArchive_Folder.h, the default: a ZKA archive may
// stand for a folder), the plain-file set below, or a program's own thirteen char-format
// functions behind adapters. Decoders read through `StreamRef`s (ZkStream.h) built from the
// file-stream operations here or the memory-stream operations of ZkStream.
// Also here: plain files (the portable layer PlainFile_*, which keeps position, size and
// end-of-file and clamps every request, over the Windows layer PlainFilePF_* in
// Windows/ZkFileWin.cpp with its optional reader thread and read-ahead cache), temporary
// files, the write operations on an open system file, and the full-path forms that take
// the current folder from the table (the pure path analysis is ZkFilePath.h).
// Depends on: ZkHandle (handle type 17 "File"), ZkChar (the adapters' text conversion),
// ZkMemory, ZkLog, ZkArchive (it hands the archive reader the plain-file operations).
// Leaves out: creating File handles (no operation of the library makes one).
#pragma once

#include <cstddef>

#include "ZkArchive_Folder.h"
#include "ZkCommon.h"
#include "ZkHandle.h"
#include "ZkStream.h"
#include "ZkThread.h"

// ---------------------------------------------------------------------------------------
// The file-access table. A stream handle is a pointer-sized value that only the set in
// force interprets; 0 is the failure value of Open. Find handles are -1 on failure.
// Text is in the wchar_t format.

struct FileAccessTable {
  uintptr_t (*Open)(const ZkWChar* path, int useCache, int blockRead, int asyncRead);
  int (*Close)(uintptr_t handle);
  int64_t (*Tell)(uintptr_t handle);
  int (*Seek)(uintptr_t handle, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
  uint64_t (*Read)(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle);
  int (*Eof)(uintptr_t handle);
  int (*IdleCheck)(uintptr_t handle);  // 1 when no asynchronous read is outstanding
  int (*IsArchive)(uintptr_t handle);  // 1 for an archive entry, 0 for a plain file
  int (*ChDir)(const ZkWChar* path);
  // The current folder into a buffer of at least 1024 units (the library's folders are
  // shorter), without a bound.
  int (*GetDir)(ZkWChar* buffer);
  int (*GetDirS)(ZkWChar* buffer, size_t bufferBytes);
  intptr_t (*FindFirst)(const ZkWChar* pattern, FindDataRecord* record);
  int (*FindNext)(intptr_t find, FindDataRecord* record);
  int (*FindClose)(intptr_t find);
};

// A file-search result in the char format of CharCodeState.
struct FindDataRecordChar {
  char name[260];
  int isDirectory;
  uint64_t size;
  LibraryDateTime creationTime;
  LibraryDateTime lastWriteTime;
};

// A program's own file functions, text in the char format of CharCodeState. GetDirS may be
// null; the other twelve are required. There is no IsArchive: with a program's table every
// stream counts as a plain file.
struct UserFileAccessTable {
  uintptr_t (*Open)(const char* path, int useCache, int blockRead, int asyncRead);
  int (*Close)(uintptr_t handle);
  int64_t (*Tell)(uintptr_t handle);
  int (*Seek)(uintptr_t handle, int64_t offset, int origin);
  uint64_t (*Read)(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle);
  int (*Eof)(uintptr_t handle);
  int (*IdleCheck)(uintptr_t handle);
  int (*ChDir)(const char* path);
  int (*GetDir)(char* buffer);
  int (*GetDirS)(char* buffer, size_t bufferBytes);
  intptr_t (*FindFirst)(const char* pattern, FindDataRecordChar* record);
  int (*FindNext)(intptr_t find, FindDataRecordChar* record);
  int (*FindClose)(intptr_t find);
};

struct FileLayerState {
  int started;
  int archivesOff;  // 1: the plain-file set replaces the archive-aware default
  UserFileAccessTable userTable;
};
extern FileLayerState g_FileLayer;

// The record of handle type 17 "File".
struct FileRecord {
  HandleHeader header;
  int kind;  // 0 a stream of the file-access table, 1 a memory image
  StreamRef memoryStream;
  uintptr_t streamHandle;
  int owned;  // the memory image belongs to the handle
  void* image;
};

// Fills the table: a program's table behind the adapters, else the plain-file set when the
// archives-off flag is set, else the archive-aware set. 0, or -1 (nothing changed) when a
// required function of a program's table is missing.
int SelectStreamFunctions(const UserFileAccessTable* table);
const FileAccessTable* StreamFunc_GetTable();

uintptr_t StreamFunc_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead);
int StreamFunc_Close(uintptr_t handle);
int64_t StreamFunc_Tell(uintptr_t handle);
int StreamFunc_Seek(uintptr_t handle, int64_t offset, int origin);
uint64_t StreamFunc_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle);
int StreamFunc_Eof(uintptr_t handle);
int StreamFunc_IdleCheck(uintptr_t handle);
int StreamFunc_IsArchive(uintptr_t handle);
// 0, or -1 when the folder cannot be entered.
int StreamFunc_ChDir(const ZkWChar* path);
// The current folder into `buffer` (at most `bufferBytes` bytes with the terminator); slot
// 10 when set, else slot 9 (then the buffer must hold 1024 units).
void StreamFunc_GetDirBounded(ZkWChar* buffer, size_t bufferBytes);

// The file-stream operations: each forwards to the table slot of the same name at the time
// of the call; the stream data is a stream handle of the table.
const StreamFuncs* GetFileStreamOps();

// 0, or -1 when started already / not started. The start registers handle type 17.
int StartFileSystem();
int StopFileSystem();
// Delete callback of handle type 17.
int32_t FileHandle_OnDelete(HandleHeader* record);
// Converts a char-format search result into the wide form; 0.
int WidenFindData(const FindDataRecordChar* source, FindDataRecord* destination);

// The full form of `path` (null: the base) against `base`, or the current folder of the
// file-access table when `base` is null. Wide: wchar_t format; Char: the char format of
// CharCodeState. 0, or -1 when the result or a component does not fit (see ZkFilePath.h).
int BuildFullPathWide(const ZkWChar* path, ZkWChar* out, uint64_t outBytes, const ZkWChar* base);
int BuildFullPathChar(const char* path, char* out, uint64_t outBytes, const char* base);

// Converts a zero-terminated path between two text formats within `outBytes` (terminator
// included). -1 when it does not fit or a character has no counterpart in `to` (a path
// cut at such a character would name another file); `out` then holds an empty text when
// it has room for one.
int FileLayer_ConvertPath(const void* path, int32_t from, void* out, uint64_t outBytes, int32_t to);

// ---------------------------------------------------------------------------------------
// Plain files.

#define PLAIN_FILE_CACHE_BYTES 0x20000
#define PLAIN_FILE_PATH_UNITS 1536

// Reader-thread commands.
enum {
  PLAIN_FILE_COMMAND_OPEN = 0,
  PLAIN_FILE_COMMAND_CLOSE_FILE = 1,
  PLAIN_FILE_COMMAND_READ = 2,
  PLAIN_FILE_COMMAND_SEEK = 3,
  PLAIN_FILE_COMMAND_END = 4,
};

// Shared by the caller and the reader thread: the command fields are written only while the
// done event is set, the cache fields only by the thread.
struct PlainFileReaderBlock {
  ThreadControl thread;
  void* file;          // the thread's own system handle
  void* commandEvent;  // manual reset, created clear
  void* doneEvent;     // manual reset, created set
  int command;
  int threadEnded;
  int openFailed;
  ZkWChar path[PLAIN_FILE_PATH_UNITS];
  uint8_t* readDestination;
  uint64_t readPosition;
  uint32_t readBytes;      // requested
  uint32_t readDelivered;  // what the last read command delivered
  uint64_t seekPosition;
  uint8_t* cache;  // PLAIN_FILE_CACHE_BYTES, or null
  uint64_t cacheStart;
  uint64_t cacheFill;
};

struct PlainFileRecord {
  int endOfFile;
  uint64_t position;
  uint64_t size;
  int asyncRead;  // a threaded read returns before its data has arrived
  void* file;     // direct mode: the system handle
  int threaded;
  int useCache;
  PlainFileReaderBlock reader;
};

// The plain-file set (slots 0-13 without IsArchive, which is always 0 for it).
uintptr_t PlainFile_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead);
int PlainFile_Close(uintptr_t handle);
int64_t PlainFile_Tell(uintptr_t handle);
int PlainFile_Seek(uintptr_t handle, int64_t offset, int origin);
// Whole items only; a partial last item stays unread.
uint64_t PlainFile_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle);
// -1 once a read has found nothing left, else 0.
int PlainFile_Eof(uintptr_t handle);
int PlainFile_IdleCheck(uintptr_t handle);
int PlainFile_IsArchive(uintptr_t handle);
int PlainFile_ChDir(const ZkWChar* path);
int PlainFile_GetDir(ZkWChar* buffer);
int PlainFile_GetDirBounded(ZkWChar* buffer, size_t bufferBytes);
intptr_t PlainFile_FindFirst(const ZkWChar* pattern, FindDataRecord* record);
int PlainFile_FindNext(intptr_t find, FindDataRecord* record);
int PlainFile_FindClose(intptr_t find);

// The Windows layer (Windows/ZkFileWin.cpp).
int PlainFilePF_Open(PlainFileRecord* record, const ZkWChar* path, int useCache);
int PlainFilePF_Close(PlainFileRecord* record);
// Bytes read (a threaded read with the asynchronous-read flag: bytes requested).
uint64_t PlainFilePF_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, PlainFileRecord* record);
int PlainFilePF_Seek(PlainFileRecord* record, uint64_t position);
int PlainFilePF_IdleCheck(PlainFileRecord* record);
int PlainFilePF_SetFilePointer(void* file, uint64_t position);
// A find holder is one cell that holds the system's search handle.
int PlainFilePF_FindFirst(void** holder, const ZkWChar* pattern, FindDataRecord* record);
int PlainFilePF_FindNext(void** holder, FindDataRecord* record);
int PlainFilePF_FindClose(void** holder);
int PlainFilePF_ChDir(const ZkWChar* path);
int PlainFilePF_GetDirBounded(ZkWChar* buffer, size_t bufferBytes);
// 1 when the system reports that no file or folder of that name exists (nor, for a path, the
// folder it would lie in), 0 when it exists or the system gives another answer (no access,
// a name it refuses): then only an open tells. Opens nothing for reading.
int PlainFilePF_IsMissing(const ZkWChar* path);
// Hands the archive reader the plain-file operations (once is enough; repeats are harmless).
void PlainFilePF_RegisterArchiveOps();

// ---------------------------------------------------------------------------------------
// Temporary and output files (Windows/ZkFileWin.cpp). Handles are the system's.

// A new, empty, uniquely named file in the system's temporary folder, opened for writing;
// with an extension its name is the system's unique name followed by "." and the
// extension. The full path goes to `path` (when given; it must fit `pathBytes`). Returns
// the handle; 0 when no name could be made or the path does not fit, the invalid-handle
// value (-1) when the file could not be created. Nothing is left behind on failure. The
// caller closes and deletes the file.
void* MakeTempFile(ZkWChar* path, uint64_t pathBytes, const ZkWChar* extension);
// 0, or -1 when the system refuses.
int OutFile_Seek(void* file, uint32_t position, int origin);
// 0, or -1 when a write fails or writes less than asked; the total written goes to
// `written` when given.
int OutFile_Write(void* file, const void* data, uint64_t count, uint64_t* written);
void OutFile_Close(void* file);
