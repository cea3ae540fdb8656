// The library services that the shared archive sources call, for the host tools: memory
// straight from malloc, log lines to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZkLog.h"
#include "ZkMemory.h"

namespace {
[[maybe_unused]] void PrintWide(const ZkWChar* text) {
  // The archive layer's log lines are Japanese; the tools show them as UTF-8.
  std::string out;
  for (const ZkWChar* p = text; *p; p++) {
    unsigned c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  std::fputs(out.c_str(), stderr);
}
}  // namespace

void* MemAllocEx(size_t size, size_t, const char*, int, int) { return std::malloc(size == 0 ? 1 : size); }
void* MemAlloc(size_t size, const char* file, int line) { return MemAllocEx(size, 0, file, line, 0); }
void* MemCalloc(size_t size, const char*, int) { return std::calloc(size == 0 ? 1 : size, 1); }
void* MemResizeEx(void* p, size_t size, size_t, const char*, int) { return std::realloc(p, size == 0 ? 1 : size); }
void* MemResize(void* p, size_t size, const char* file, int line) { return MemResizeEx(p, size, 0, file, line); }
void MemFree(void* p) { std::free(p); }

int AppendLog(int code, const ZkWChar* text) {
#if !defined(ZKA_TOOL_SILENT_LOG)
  PrintWide(text);
#endif
  return code != 0 ? -1 : 0;
}
int AppendLogTextUTF16LE(const ZkWChar* text) { return AppendLog(0, text); }
