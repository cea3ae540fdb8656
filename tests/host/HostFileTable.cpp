// Stand-ins for the file layer in the native sanitizer build: a file-access table over C
// stdio and the file-stream operations over it, so that pure code that opens files by name
// (the image loads) runs natively too. Only the stream slots are filled: Open (a UTF-16
// path, opened in its native form), Close, Tell, Seek, Read (whole items), Eof (-1 once a
// read ran out, as the library's plain files), IdleCheck (always 1) and IsArchive (always
// 0); folders and searches are left null. No archive can stand for a folder here.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "ZkFile.h"

namespace {

FILE* FileOf(uintptr_t handle) { return reinterpret_cast<FILE*>(handle); }

uintptr_t HostOpen(const ZkWChar* path, int, int, int) {
  if (!path) return 0;
  // The standard library gives the UTF-16 name its native (UTF-8) form; a name that has
  // none names no file.
  std::u16string name;
  for (const ZkWChar* p = path; *p; p++) name.push_back(char16_t(*p));
  std::string native;
  try {
    native = std::filesystem::path(name).string();
  } catch (const std::exception&) {
    return 0;
  }
  return reinterpret_cast<uintptr_t>(std::fopen(native.c_str(), "rb"));
}
int HostClose(uintptr_t handle) { return std::fclose(FileOf(handle)) == 0 ? 0 : -1; }
int64_t HostTell(uintptr_t handle) { return int64_t(std::ftell(FileOf(handle))); }
int HostSeek(uintptr_t handle, int64_t offset, int origin) {
  const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  return std::fseek(FileOf(handle), long(offset), whence) == 0 ? 0 : -1;
}
uint64_t HostRead(void* buffer, uint64_t itemSize, uint64_t itemCount, uintptr_t handle) {
  if (itemSize == 0) return 0;
  return std::fread(buffer, size_t(itemSize), size_t(itemCount), FileOf(handle));
}
int HostEof(uintptr_t handle) { return std::feof(FileOf(handle)) ? -1 : 0; }
int HostIdleCheck(uintptr_t) { return 1; }
int HostIsArchive(uintptr_t) { return 0; }

const FileAccessTable kHostTable = {
    HostOpen, HostClose, HostTell, HostSeek, HostRead, HostEof, HostIdleCheck, HostIsArchive,
    nullptr,  nullptr,   nullptr,  nullptr,  nullptr,  nullptr,
};

uintptr_t HandleOf(void* data) { return reinterpret_cast<uintptr_t>(data); }
int64_t StreamTell(void* data) { return HostTell(HandleOf(data)); }
int StreamSeek(void* data, int64_t offset, int origin) { return HostSeek(HandleOf(data), offset, origin); }
uint64_t StreamRead(void* buffer, uint64_t itemSize, uint64_t itemCount, void* data) {
  return HostRead(buffer, itemSize, itemCount, HandleOf(data));
}
int StreamEof(void* data) { return HostEof(HandleOf(data)); }
int StreamIdleCheck(void* data) { return HostIdleCheck(HandleOf(data)); }
int StreamClose(void* data) { return HostClose(HandleOf(data)); }

const StreamFuncs kHostStreamOps = {StreamTell, StreamSeek, StreamRead, StreamEof, StreamIdleCheck, StreamClose};

}  // namespace

const FileAccessTable* StreamFunc_GetTable() { return &kHostTable; }

// The stream forwarders of the file layer over this table (weak: a test may put its own in
// their place). Opening by name stays with the other stand-ins.
__attribute__((weak)) int64_t StreamFunc_Tell(uintptr_t handle) { return HostTell(handle); }
__attribute__((weak)) int StreamFunc_Seek(uintptr_t handle, int64_t offset, int origin) {
  return HostSeek(handle, offset, origin);
}
__attribute__((weak)) uint64_t StreamFunc_Read(void* buffer, uint64_t itemSize, uint64_t itemCount,
                                               uintptr_t handle) {
  return HostRead(buffer, itemSize, itemCount, handle);
}
const StreamFuncs* GetFileStreamOps() { return &kHostStreamOps; }
