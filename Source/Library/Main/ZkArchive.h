// ZkArchive: reading ZKA archives, the library's read-only archive format: a 64-byte head,
// a coded and scrambled header block (name, file and directory tables) and per-file data
// that may be LZ-packed, Huffman-coded (whole or only its two ends) and scrambled.
// This file fixes the format records, the open archive (`ZKAArchive`), its three opening
// kinds (streaming from a file, loaded into memory, a caller's memory image), directory
// navigation and look-up, entry streams (`ZKAFileStream`) and wildcard searches.
// Depends on: ZkArchive_Coder (coders, keys), ZkMemory, ZkLog, ZkStream (search records),
// ZkChar (names and paths in other formats).
// The archive reads files through the plain-file operations that the file layer registers
// with `ZKA_SetPlainFileOps`; until then only memory images open.
// Archives are outside input: every open validates the whole index (table, name, directory
// and data ranges, directory cycles and depth, decoder sizes) and refuses a malformed
// archive with -1 and a log line.
#pragma once

#include "ZkArchive_Coder.h"
#include "ZkCommon.h"
#include "ZkStream.h"

// ---------------------------------------------------------------------------------------
// Format (all integers little-endian; offsets in bytes).

#define ZKA_VERSION 8
#define ZKA_FLAG_NOT_SCRAMBLED 0x1u
#define ZKA_FLAG_RAW_HEADER 0x2u  // header block stored without Huffman and LZ coding
#define ZKA_HUFFMAN_WHOLE 255     // Huffman kilobytes N: code the whole data
#define ZKA_NOT_CODED 0xFFFFFFFFFFFFFFFFull  // LZ or Huffman size of data not so coded
#define ZKA_ATTRIBUTE_DIRECTORY 0x10ull
#define ZKA_ROOT_PARENT 0xFFFFFFFFFFFFFFFFull

struct ZKAHeader {
  char magic[2];  // "ZK"
  uint16_t version;
  uint32_t headerBlockSize;  // decoded header block
  uint64_t dataStart;
  uint64_t headerBlockOffset;
  uint64_t fileTableOffset;  // relative to the header block
  uint64_t dirTableOffset;   // relative to the header block; the root directory's entry
  uint32_t codePage;
  uint32_t flags;
  uint8_t huffmanKiB;
  uint8_t reserved[15];
};
static_assert(sizeof(ZKAHeader) == 64, "ZKA head is 64 bytes");

// A name-table entry: u16 unit count, u16 byte sum, the search form (upper-cased ASCII
// letters, zero-padded to unit count × 4 bytes), then the stored name, zero-terminated.
#define ZKA_NAME_HEAD 4
// Longest search form (bytes, padding included); longer names never match.
#define ZKA_SEARCH_FORM_MAX 1024

struct ZKAFileEntry {
  uint64_t nameOffset;  // header-block relative
  uint64_t attributes;  // 0x10 = directory
  uint64_t creationTime;
  uint64_t accessTime;
  uint64_t writeTime;
  uint64_t dataOffset;  // file: from the data start; directory: its entry in the directory table
  uint64_t size;        // unpacked size S
  uint64_t lzSize;      // L, or ZKA_NOT_CODED
  uint64_t huffmanSize;  // H, or ZKA_NOT_CODED
};
static_assert(sizeof(ZKAFileEntry) == 72, "ZKA file entry is 72 bytes");

struct ZKADirEntry {
  uint64_t fileEntryOffset;   // the directory's own file entry (file-table relative)
  uint64_t parentOffset;      // directory-table relative; ZKA_ROOT_PARENT for the root
  uint64_t entryCount;
  uint64_t firstEntryOffset;  // file-table relative; the entries follow each other
};
static_assert(sizeof(ZKADirEntry) == 32, "ZKA directory entry is 32 bytes");

// Deepest directory nesting an archive may have.
#define ZKA_MAX_DEPTH 128

// ---------------------------------------------------------------------------------------
// What the archive needs of the plain-file layer (the plain set of the file-access table).
// A file handle is the pointer-sized stream handle of that set; 0 means no file.
struct ZKAPlainFileOps {
  uintptr_t (*Open)(const ZkWChar* path, int useCache, int blockRead, int asyncRead);
  int (*Close)(uintptr_t file);
  int64_t (*Tell)(uintptr_t file);
  int (*Seek)(uintptr_t file, int64_t offset, int origin);
  uint64_t (*Read)(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t file);
  int (*IdleCheck)(uintptr_t file);
  // A file time (100 ns units since 1601, UTC) as a local date; null keeps UTC.
  void (*FileTimeToLocalDate)(uint64_t fileTime, LibraryDateTime* out);
};
// Registers the operations (copied); null removes them.
void ZKA_SetPlainFileOps(const ZKAPlainFileOps* ops);

// ---------------------------------------------------------------------------------------
// An open archive. Zero (ZKA_InitRecord) when closed.

#define ZKA_PATH_UNITS 1024

struct ZKAArchive {
  ZKAHeader header;
  int codePage;
  uintptr_t file;  // file mode: the archive file
  uint8_t* image;  // memory mode: the memory image
  uint8_t* headerBlock;
  const uint8_t* fileTable;
  const uint8_t* dirTable;  // the root directory's entry
  const uint8_t* nameTable;
  const uint8_t* currentDir;
  ZkWChar path[ZKA_PATH_UNITS];
  uint8_t notScrambled;
  uint8_t key[7];
  char keyString[ZKA_KEY_STRING_MAX + 1];
  uint64_t keyLength;
  int memoryMode;
  int callerImage;
  uint64_t imageSize;
  int ownCopy;
  int keepScrambled;
  uint8_t* callerImagePointer;
  int loadState;  // 1 while a load completion is outstanding
  uintptr_t loadFile;
  uint64_t archiveSize;  // bytes of the archive (file or image), every range lies within
};

struct ZKASearchName {
  uint8_t form[ZKA_SEARCH_FORM_MAX];
  uint16_t byteSum;
  uint16_t unitCount;  // 0: the name is too long to match anything
};

int ZKA_InitRecord(ZKAArchive* archive);
// Key string null: the default key string. Paths are in the wchar_t format.
int ZKA_OpenFromFile(ZKAArchive* archive, const ZkWChar* path, const char* keyString);
int ZKA_OpenLoadToMemory(ZKAArchive* archive, const ZkWChar* path, const char* keyString, int asynchronous);
// The image is used in place (and descrambled until close, unless keepScrambled) or copied.
int ZKA_OpenFromMemory(ZKAArchive* archive, void* image, uint64_t imageSize, int copy, int keepScrambled,
                       const char* keyString, const ZkWChar* path);
int ZKA_Close(ZKAArchive* archive);
int ZKA_FreeRecord(ZKAArchive* archive);
// 1 when no load completion is outstanding (completing it when its read has finished).
int ZKA_PollAsyncLoad(ZKAArchive* archive);
// The memory image once loaded (waits for the load), null in file mode.
void* ZKA_GetMemoryImage(ZKAArchive* archive);
// Image offset and size of an entry stored neither packed nor coded, for direct access to
// a memory archive; -1 when there is no such file, the entry is packed or coded, or a
// value does not fit 32 bits.
int ZKA_LookupFileInfo(ZKAArchive* archive, int pathFormat, const void* path, int32_t* offset, int32_t* size);

// Texts below are in the archive's code page, zero-terminated.
int ZKA_MakeSearchName(const ZKAArchive* archive, const void* text, ZKASearchName* out, uint64_t* consumed);
int ZKA_EnterSubDir(ZKAArchive* archive, const ZKASearchName* name);
int ZKA_ChangeDir(ZKAArchive* archive, const void* path, int restoreOnFailure, ZKASearchName* out);
// The file's entry in the file table (read it with ZKA_LoadFileEntry), or null.
const uint8_t* ZKA_FindFile(ZKAArchive* archive, const void* path, const uint8_t** outDir);
// XORs every file's stored data of a memory image with its file key (twice restores it).
int ZKA_ScrambleAllFiles(ZKAArchive* archive, const uint8_t* dir);
// The file key string of an entry in `dir`; returns the length to derive the key from.
uint64_t ZKA_BuildFileKeyString(const ZKAArchive* archive, const uint8_t* dir, const uint8_t* entry,
                                uint8_t buffer[ZKA_FILE_KEY_STRING_SIZE]);
// Reads `count` bytes of the file and descrambles them from key position `position` (-1:
// the file's position). 0, or -1 when fewer bytes arrived.
int ZKA_ReadAndDescramble(void* buffer, uint64_t count, uintptr_t file, const uint8_t* key, int64_t position);

ZKAFileEntry ZKA_LoadFileEntry(const uint8_t* entry);
ZKADirEntry ZKA_LoadDirEntry(const uint8_t* dir);
// Bytes an entry occupies in the data area.
uint64_t ZKA_StoredLength(const ZKAArchive* archive, const ZKAFileEntry& entry);

// Turns an embedded packed text into bytes: decodes it in place once (guarded by the
// caller's decoded flag), then LZ-unpacks it into a new block (MemAlloc). Null on failure.
void* UnpackEmbeddedText(char* text, int* decodedFlag, uint64_t* outSize);

// ---------------------------------------------------------------------------------------
// Entry streams.

struct ZKAFileStream {
  ZKAArchive* archive;
  ZKAFileEntry entry;
  uint8_t* buffer;  // S bytes of a packed or coded entry, or null
  uint8_t* temp;    // stored bytes while they are read or decoded
  uintptr_t file;   // file-mode archives: the stream's own handle on the archive file
  uint8_t notScrambled;
  uint8_t key[7];
  int endOfFile;
  uint64_t position;
  int asynchronous;
  int pending;  // 0 none, 1 the stored bytes are being read, 2 a direct read is outstanding
  uint64_t pendingFilePosition;
  uint8_t* pendingDestination;
  int32_t pendingLength;
  uint64_t base;          // data start + data offset
  uint64_t storedLength;  // bytes at base
  int failed;             // a deferred decode found the entry corrupt: it reads as empty
};

int ZKAFileStream_Open(ZKAFileStream* stream, ZKAArchive* archive, const void* path, int asynchronous);
// Bytes read, at most 0x7FFFFFFF per call.
int32_t ZKAFileStream_Read(ZKAFileStream* stream, void* buffer, uint64_t count);
int ZKAFileStream_Seek(ZKAFileStream* stream, int64_t offset, int origin);
int64_t ZKAFileStream_Tell(ZKAFileStream* stream);
int ZKAFileStream_Eof(ZKAFileStream* stream);
int ZKAFileStream_IdleCheck(ZKAFileStream* stream);
int ZKAFileStream_Close(ZKAFileStream* stream);

// ---------------------------------------------------------------------------------------
// Searches.

#define ZKA_FIND_TEXT_SIZE 1536

struct ZKAFindState {
  ZKAArchive* archive;
  uint8_t pattern[ZKA_FIND_TEXT_SIZE];  // upper case, the archive's code page
  const uint8_t* dir;
  uint64_t nextIndex;
};

// A search state (free it with ZKA_FindClose), or null when nothing matches.
ZKAFindState* ZKA_FindFirst(ZKAArchive* archive, const void* pattern, FindDataRecord* record);
// Stores the found entry's index as the next index (the caller adds one after a success).
int ZKA_FindNext(ZKAFindState* state, FindDataRecord* record);
int ZKA_FindClose(ZKAFindState* state);
// 0 when the name matches the pattern (* and ?, without backtracking), else -1.
int ZKA_MatchWildcard(const ZKAArchive* archive, const void* name, const void* pattern);
// 0, or -1 when a part does not fit its bound (nothing is then written for it).
int ZKA_SplitSearchPath(const ZKAArchive* archive, const void* path, void* name, uint64_t nameBound, void* dir,
                        uint64_t dirBound);

// ---------------------------------------------------------------------------------------
// Internal: shared by the archive files.

// The registered plain-file operations, or null.
const ZKAPlainFileOps* ZKA_PlainFileOps();
// Waits until no read of the plain file is outstanding.
void ZKA_WaitFileIdle(uintptr_t file);
// Waits until the archive's load completion is done.
void ZKA_WaitLoad(ZKAArchive* archive);
// The ASCII value of a one-unit character (`bytes` long) in the code page, else -1.
int ZKA_AsciiOf(const uint8_t* p, uint64_t bytes, int codePage);
// Converts a zero-terminated text between formats within `outBytes`, terminator included.
// Returns the bytes written, or -1 when the text does not fit or cannot be converted.
int64_t ZKA_ConvertName(const void* text, int fromFormat, void* out, uint64_t outBytes, int toFormat);
// A file time as a date (local time when the file layer converts it).
void ZKA_FileTimeToDate(uint64_t fileTime, LibraryDateTime* out);
// One log line about a malformed archive.
void ZKA_LogMalformed(int what);
enum { ZKA_MALFORMED_HEAD = 0, ZKA_MALFORMED_INDEX = 1, ZKA_MALFORMED_DATA = 2 };
