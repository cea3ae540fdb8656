// libFuzzer target for ZKA archives through the file calls a program makes: the input is
// the file C:\GAME\DATA.ZKA on a disk of one file, the current folder is C:\GAME, and the
// file layer's table (ZkFile.cpp, with the archive folder layer as its default set) lists
// DATA\* and every folder below it, opens every file it lists by its path through the
// folder (DATA\STAGE\BACK.PNG is read from DATA.ZKA), reads it to its end, seeks back from
// its end, reads again and closes it, as the library's loads do; every file is read
// once opened for synchronous reads and once for asynchronous ones. Between inputs the
// archive is closed, so each input is opened anew.
// The Windows layer of plain files (Windows/ZkFileWin.cpp) is replaced by the disk below:
// the same operations over the input's bytes.
//
// Checked beyond the sanitizers: a file that opens gives exactly the size its listing gave
// (for the first file of a name in its folder, when every name on its path is plain ASCII
// without separators, wildcards or dots at its ends, so that the path can only name that
// file), the asynchronous reads give the synchronous ones' bytes, the bytes read again after
// the seek are those read before, and nothing stays open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HostSupport.h"
#include "ZkASyncLoad.h"
#include "ZkArchive_Folder.h"
#include "ZkBaseFn.h"
#include "ZkFile.h"
#include "ZkHandle.h"
#include "ZkMainThreadCall.h"
#include "ZkThread.h"
#include "ZkaCodePages.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "archive through the file calls: %s\n", what);
  std::abort();
}

const ZkWChar kArchivePath[] = u"C:\\GAME\\DATA.ZKA";
const ZkWChar kCurrentFolder[] = u"C:\\GAME";
const uint8_t* g_disk = nullptr;
uint64_t g_diskSize = 0;
int g_openFiles = 0;

bool IsArchivePath(const ZkWChar* path) { return BaseFn_WideCompareNoCase(path, kArchivePath) == 0; }

const ZKAPlainFileOps kArchiveOps = {PlainFile_Open, PlainFile_Close,     PlainFile_Tell, PlainFile_Seek,
                                     PlainFile_Read, PlainFile_IdleCheck, nullptr};

}  // namespace

// The disk: one file, read where the portable layer's position says.
int PlainFilePF_Open(PlainFileRecord* r, const ZkWChar* path, int useCache) {
  if (!IsArchivePath(path)) return -1;
  r->useCache = useCache ? 1 : 0;
  r->threaded = 0;
  r->size = g_diskSize;
  r->file = &g_openFiles;
  g_openFiles++;
  return 0;
}
int PlainFilePF_Close(PlainFileRecord*) {
  g_openFiles--;
  return 0;
}
uint64_t PlainFilePF_Read(void* buffer, uint64_t itemSize, uint64_t itemCount, PlainFileRecord* r) {
  if (r->position > g_diskSize) Fail("a read from past the file's end");
  const uint64_t wanted = itemSize * itemCount;
  const uint64_t n = wanted < g_diskSize - r->position ? wanted : g_diskSize - r->position;
  std::memcpy(buffer, g_disk + r->position, static_cast<size_t>(n));
  return n;
}
int PlainFilePF_Seek(PlainFileRecord*, uint64_t) { return 0; }
int PlainFilePF_IdleCheck(PlainFileRecord*) { return 1; }
int PlainFilePF_SetFilePointer(void*, uint64_t) { return 0; }
int PlainFilePF_FindFirst(void**, const ZkWChar*, FindDataRecord*) { return -1; }
int PlainFilePF_FindNext(void**, FindDataRecord*) { return -1; }
int PlainFilePF_FindClose(void**) { return 0; }
int PlainFilePF_ChDir(const ZkWChar*) { return -1; }
int PlainFilePF_GetDirBounded(ZkWChar* buffer, size_t bufferBytes) {
  if (!buffer || bufferBytes < sizeof kCurrentFolder) return -1;
  std::memcpy(buffer, kCurrentFolder, sizeof kCurrentFolder);
  return 0;
}
int PlainFilePF_IsMissing(const ZkWChar* path) { return IsArchivePath(path) ? 0 : 1; }
void PlainFilePF_RegisterArchiveOps() { ZKA_SetPlainFileOps(&kArchiveOps); }

// What the handle manager and the locks reach besides: no load is ever queued here, and the
// disk is never busy, so nothing waits.
void SleepMs(int) {}
int32_t ServeMainThreadRequests() { return 0; }
int32_t DeleteASyncLoadRecord(int32_t, int32_t) { return -1; }

namespace {

using Text = std::u16string;

int g_budget = 0;

// A file read whole through the file calls, opened for synchronous or asynchronous reads:
// false when it does not open (a file that cannot be decoded is refused at a synchronous
// open; an asynchronous one decodes at its first read and then reads as empty).
bool ReadWhole(const Text& path, int async, std::vector<uint8_t>* whole) {
  whole->clear();
  const uintptr_t h = StreamFunc_Open(path.c_str(), 0, 1, async);
  if (h == 0) return false;
  std::vector<uint8_t> piece(4096);
  for (;;) {
    const uint64_t n = StreamFunc_Read(piece.data(), 1, piece.size(), h);
    while (StreamFunc_IdleCheck(h) == 0) {
    }
    if (n > piece.size()) Fail("a read reported more than it was asked for");
    if (n == 0) break;
    whole->insert(whole->end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
    if (whole->size() > (size_t(1) << 24)) Fail("a file larger than the archive could make");
  }
  if (StreamFunc_Eof(h) == 0) Fail("no end of file after the last read");
  const uint64_t size = whole->size();
  const uint64_t tail = size < 5 ? size : 5;
  if (StreamFunc_Seek(h, -static_cast<int64_t>(tail), 2) != 0) Fail("a seek back from the end failed");
  if (StreamFunc_Tell(h) != static_cast<int64_t>(size - tail)) Fail("the seek went elsewhere");
  uint8_t last[5] = {};
  const uint64_t got = StreamFunc_Read(last, tail, 1, h);
  while (StreamFunc_IdleCheck(h) == 0) {
  }
  if (tail > 0 && (got != 1 || std::memcmp(last, whole->data() + size - tail, static_cast<size_t>(tail)) != 0)) {
    Fail("the end read again differs");
  }
  if (StreamFunc_Close(h) != 0) Fail("a close failed");
  return true;
}

// Reads a file synchronously and asynchronously: both give the same bytes (none when the
// synchronous open refuses the file), and the synchronous read gives `listedSize` bytes
// unless that is -1 (not known).
void ReadFile(const Text& path, int64_t listedSize) {
  if (--g_budget < 0 || listedSize > (int64_t(1) << 24)) return;
  std::vector<uint8_t> now, later;
  const bool opened = ReadWhole(path, 0, &now);
  if (opened && listedSize >= 0 && now.size() != static_cast<uint64_t>(listedSize)) {
    Fail("a file read to its end is not the size it was listed with");
  }
  if (ReadWhole(path, 1, &later) && later != now) Fail("an asynchronous read gives other bytes");
}

// A name that a path can carry as it is: printable ASCII without separators, wildcards or
// a drive colon, and neither starting nor ending with a dot or a space.
bool PlainName(const Text& name) {
  if (name.empty() || name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ') {
    return false;
  }
  for (char16_t c : name) {
    if (c < 0x20 || c > 0x7E || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?') return false;
  }
  return true;
}

Text UpperAscii(Text name) {
  for (char16_t& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 32);
  }
  return name;
}

// Lists a folder of the archive and everything below it, as a program's search does.
// `plainPath`: every name on the folder's path is plain.
void Walk(const Text& folder, bool plainPath, int depth) {
  const FileAccessTable* table = StreamFunc_GetTable();
  FindDataRecord record;
  const Text pattern = folder + u"\\*";
  const intptr_t find = table->FindFirst(pattern.c_str(), &record);
  if (find == -1) return;
  std::vector<Text> files;  // the names of the files listed so far, upper-cased
  int found = 0;
  do {
    record.name[259] = 0;
    const Text name(reinterpret_cast<const char16_t*>(record.name));
    if (name.empty() || name == u"." || name == u"..") continue;
    const Text path = folder + u"\\" + name;
    const bool plain = plainPath && PlainName(name);
    if (record.isDirectory) {
      if (depth < 6) Walk(path, plain, depth + 1);
      continue;
    }
    // A later file of the same name is never reached by its path: the first one is.
    const Text upper = UpperAscii(name);
    bool first = true;
    for (const Text& seen : files) first = first && seen != upper;
    files.push_back(upper);
    ReadFile(path, plain && first ? static_cast<int64_t>(record.size) : -1);
  } while (++found < 256 && g_budget > 0 && table->FindNext(find, &record) == 0);
  if (table->FindClose(find) != 0) Fail("a search could not be closed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The code pages of archive names, from the C library's converter (as the archive tools).
  zka::UseHostCodePages();
  if (StartFileSystem() != 0 || SelectStreamFunctions(nullptr) != 0) Fail("the file layer did not start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The archive is opened in place of its folder by its full path; the reader gets its own
  // copy of the bytes, so that a read past them is seen.
  std::vector<uint8_t> disk(data, data + size);
  g_disk = disk.data();
  g_diskSize = disk.size();
  g_budget = 64;
  Walk(u"DATA", true, 0);
  // A file named directly, as a program's load names it, and one the archive lacks.
  ReadFile(u"DATA\\A.TXT", -1);
  if (StreamFunc_Open(u"DATA\\NO SUCH FILE", 0, 1, 0) != 0) Fail("a missing file opened");
  ZKA_Folder_CloseUnusedArchives();
  if (g_ZKAFolder.archiveCount != 0 || g_ZKAFolder.fileCount != 0) Fail("an archive or a file stayed open");
  if (g_openFiles != 0) Fail("a file of the disk stayed open");
  g_disk = nullptr;
  g_diskSize = 0;
  HostLogClear();
  return 0;
}
