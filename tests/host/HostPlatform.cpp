// Stand-ins for the platform halves of the traced locks and of the heap manager in the
// native sanitizer build: std::recursive_mutex behind the critical sections, and a process
// end that first copies the recorded log to stderr (as UTF-8), where death tests read it.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "HostSupport.h"
#include "ZkHeap.h"
#include "ZkThread.h"

static_assert(sizeof(std::recursive_mutex) <= sizeof(D_CRITICAL_SECTION), "lock storage");
static_assert(alignof(std::recursive_mutex) <= alignof(D_CRITICAL_SECTION), "lock alignment");

namespace {
std::recursive_mutex* AsMutex(D_CRITICAL_SECTION* section) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}
}  // namespace

void ThreadPF_InitLock(D_CRITICAL_SECTION* section) { new (section->storage) std::recursive_mutex(); }
void ThreadPF_DeleteLock(D_CRITICAL_SECTION* section) { AsMutex(section)->~recursive_mutex(); }
void ThreadPF_EnterLock(D_CRITICAL_SECTION* section) { AsMutex(section)->lock(); }
void ThreadPF_LeaveLock(D_CRITICAL_SECTION* section) { AsMutex(section)->unlock(); }

uint32_t QueryCurrentThreadId() {
  return uint32_t(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

void HeapPF_EndProcess() {
  const std::string text = ToUtf8(HostLogText());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(-1);
}
