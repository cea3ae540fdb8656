// libFuzzer target: a ZKA archive from outside. The input is opened every way the library
// opens archives (a memory image in place, in place kept scrambled, streamed from a file,
// loaded into memory) and every entry it names is read, sought and closed. Checked beyond
// the sanitizers: an image opened in place comes back byte for byte after the close.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZkArchive.h"

namespace {

const uint8_t* g_data = nullptr;
uint64_t g_size = 0;

struct MemFile {
  uint64_t position;
};

uintptr_t Open(const ZkWChar*, int, int, int) { return reinterpret_cast<uintptr_t>(new MemFile{0}); }
int Close(uintptr_t h) {
  delete reinterpret_cast<MemFile*>(h);
  return 0;
}
int64_t Tell(uintptr_t h) { return static_cast<int64_t>(reinterpret_cast<MemFile*>(h)->position); }
int Seek(uintptr_t h, int64_t offset, int origin) {
  MemFile* f = reinterpret_cast<MemFile*>(h);
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(f->position) : static_cast<int64_t>(g_size);
  int64_t t = base + offset;
  f->position = t < 0 ? 0 : static_cast<uint64_t>(t) > g_size ? g_size : static_cast<uint64_t>(t);
  return 0;
}
uint64_t Read(void* buffer, uint64_t itemSize, uint64_t count, uintptr_t h) {
  MemFile* f = reinterpret_cast<MemFile*>(h);
  if (itemSize == 0) return 0;
  uint64_t rest = g_size - f->position;
  if (count > rest / itemSize) count = rest / itemSize;
  std::memcpy(buffer, g_data + f->position, static_cast<size_t>(count * itemSize));
  f->position += count * itemSize;
  return count;
}
int Idle(uintptr_t) { return 1; }
const ZKAPlainFileOps kOps = {Open, Close, Tell, Seek, Read, Idle, nullptr};

int g_budget = 0;

void ReadEntry(ZKAArchive* a, const std::vector<uint8_t>& path, uint64_t size, int asynchronous) {
  if (size > (1u << 24) || --g_budget < 0) return;
  ZKAFileStream s;
  if (ZKAFileStream_Open(&s, a, path.data(), asynchronous) != 0) return;
  std::vector<uint8_t> buffer(4096);
  while (ZKAFileStream_Read(&s, buffer.data(), buffer.size()) > 0) {
  }
  ZKAFileStream_Seek(&s, -3, 2);
  ZKAFileStream_Read(&s, buffer.data(), 7);
  ZKAFileStream_Eof(&s);
  ZKAFileStream_IdleCheck(&s);
  ZKAFileStream_Close(&s);
}

// Every entry by the path of its search forms, which match themselves.
void Walk(ZKAArchive* a, const uint8_t* dir, std::vector<uint8_t> prefix, int depth, int asynchronous) {
  const ZKADirEntry d = ZKA_LoadDirEntry(dir);
  const int unit = ZKA_CodeUnitSize(a->codePage);
  const bool bigEndian = a->codePage == 1201 || a->codePage == 32767;
  for (uint64_t i = 0; i < d.entryCount && g_budget > 0; i++) {
    const ZKAFileEntry e = ZKA_LoadFileEntry(a->fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry));
    const uint8_t* name = a->headerBlock + e.nameOffset;
    const uint64_t formBytes = static_cast<uint64_t>(name[0] | (name[1] << 8)) * 4;
    std::vector<uint8_t> path = prefix;
    if (!path.empty()) {
      for (int k = 0; k < unit; k++) path.push_back(k == (bigEndian ? unit - 1 : 0) ? '\\' : 0);
    }
    for (uint64_t k = 0; k < formBytes; k++) path.push_back(name[ZKA_NAME_HEAD + k]);
    while (!path.empty() && path.back() == 0) path.pop_back();
    while (path.size() % static_cast<size_t>(unit)) path.push_back(0);
    std::vector<uint8_t> text = path;
    text.resize(text.size() + 4, 0);
    if (e.attributes & ZKA_ATTRIBUTE_DIRECTORY) {
      if (depth < 8) Walk(a, a->dirTable + e.dataOffset, path, depth + 1, asynchronous);
    } else {
      ReadEntry(a, text, e.size, asynchronous);
    }
  }
}

// An ASCII text in the archive's code page, terminated by a whole zero unit (callers
// hand the archive texts of its own code page).
std::vector<uint8_t> Text(const ZKAArchive* a, const char* ascii) {
  const int unit = ZKA_CodeUnitSize(a->codePage);
  const bool bigEndian = a->codePage == 1201 || a->codePage == 32767;
  std::vector<uint8_t> t;
  for (const char* p = ascii; *p; p++) {
    for (int k = 0; k < unit; k++) t.push_back(k == (bigEndian ? unit - 1 : 0) ? static_cast<uint8_t>(*p) : 0);
  }
  t.resize(t.size() + 4, 0);
  return t;
}

void Exercise(ZKAArchive* a, int asynchronous) {
  g_budget = 64;
  Walk(a, a->dirTable, {}, 0, asynchronous);
  FindDataRecord record;
  ZKAFindState* f = ZKA_FindFirst(a, Text(a, "*").data(), &record);
  if (f) {
    for (int n = 0; n < 64 && ZKA_FindNext(f, &record) == 0; n++) f->nextIndex++;
    ZKA_FindClose(f);
  }
  ZKA_ChangeDir(a, Text(a, "..").data(), 1, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZKA_SetPlainFileOps(&kOps);
  g_data = data;
  g_size = size;
  std::vector<uint8_t> image(data, data + size);
  for (int keep = 0; keep < 2; keep++) {
    ZKAArchive a;
    ZKA_InitRecord(&a);
    if (ZKA_OpenFromMemory(&a, image.data(), image.size(), 0, keep, nullptr, nullptr) == 0) {
      Exercise(&a, 0);
      ZKA_Close(&a);
    }
    if (size && std::memcmp(image.data(), data, size) != 0) std::abort();
  }
  static const ZkWChar kPath[] = {'A', '.', 'Z', 'K', 'A', 0};
  ZKAArchive a;
  ZKA_InitRecord(&a);
  if (ZKA_OpenFromFile(&a, kPath, nullptr) == 0) {
    Exercise(&a, size & 1);
    ZKA_Close(&a);
  }
  if (ZKA_OpenLoadToMemory(&a, kPath, nullptr, 1) == 0) {
    Exercise(&a, 0);
    ZKA_Close(&a);
  }
  return 0;
}
