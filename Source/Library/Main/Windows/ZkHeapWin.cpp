// ZkHeapWin: the Windows half of the heap manager: the page callbacks of the memory layer
// (committed pages from VirtualAlloc) and the process end of a failed heap check.
#include <cstdlib>

#include "ZkHeap.h"
#include "ZkSystemApi.h"

int32_t SystemPageAlloc(void* user, HeapSystemBlock* info, uint64_t size) {
  EnsureSystemApi();
  void* base = g_SystemApi.VirtualAlloc(nullptr, SIZE_T(size), MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) return -1;
  MEMORY_BASIC_INFORMATION region;
  if (g_SystemApi.VirtualQuery(base, &region, sizeof(region)) == 0) {
    g_SystemApi.VirtualFree(base, 0, MEM_RELEASE);
    return -1;
  }
  info->words[0] = uint64_t(reinterpret_cast<uintptr_t>(region.BaseAddress));
  info->words[1] = uint64_t(region.RegionSize);
  return 0;
}

void* SystemPageAddress(void* user, HeapSystemBlock* info) {
  return reinterpret_cast<void*>(uintptr_t(info->words[0]));
}

uint64_t SystemPageSize(void* user, HeapSystemBlock* info) { return info->words[1]; }

void SystemPageFree(void* user, HeapSystemBlock* info) {
  EnsureSystemApi();
  g_SystemApi.VirtualFree(reinterpret_cast<void*>(uintptr_t(info->words[0])), 0, MEM_RELEASE);
}

void HeapPF_EndProcess() {
  EnsureSystemApi();
  g_SystemApi.ExitProcess(static_cast<UINT>(-1));
  std::_Exit(-1);  // not reached
}
