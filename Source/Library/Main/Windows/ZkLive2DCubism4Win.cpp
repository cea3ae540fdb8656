// ZkLive2DCubism4Win: the Windows half of the Live2D layer: the platform start and end, and
// the loader of the Live2D Cubism Core DLL (see ZkLive2DCubism4.h).
// The Core is outside code. Loading it by its bare name would search the current folder too,
// where anyone who can write a file could plant one; so it is loaded by the full path of the
// program's own folder, with the search of its dependencies limited to that folder and the
// system folder, and a Core that fails the entry-point check is freed at once.
// Depends on: kernel32's loader functions (called directly), the graphics core's selector and
// the Live2D shader texts the build embeds (Shaders/Live2DShaders.cmake).
#include <windows.h>

#include "ZkGraphicsHw.h"
#include "ZkLive2DCubism4.h"
#include "ZkLog.h"

// Each is a zero-terminated packed text in writable memory (decoded in place).
extern char g_Live2DD3D9ShaderText[];
extern char g_Live2DD3D11ShaderText[];

namespace {

Live2DShaderText g_D3D9ShaderText = {g_Live2DD3D9ShaderText, 0, 0};
Live2DShaderText g_D3D11ShaderText = {g_Live2DD3D11ShaderText, 0, 0};

constexpr wchar_t kCoreName[] = L"Live2DCubismCore.dll";

// The Core's full path: the set path, or the default name in the program's folder. false when
// the path does not fit.
bool CorePath(wchar_t* path, DWORD capacity) {
  const ZkWChar* set = g_Live2DState.corePath;
  if (set[0] != 0) {
    DWORD i = 0;
    for (; set[i] != 0; i++) {
      if (i + 1 >= capacity) return false;
      path[i] = wchar_t(set[i]);
    }
    path[i] = 0;
    return true;
  }
  const DWORD length = GetModuleFileNameW(nullptr, path, capacity);
  if (length == 0 || length >= capacity) return false;
  DWORD folderEnd = length;
  while (folderEnd > 0 && path[folderEnd - 1] != L'\\' && path[folderEnd - 1] != L'/') folderEnd--;
  if (folderEnd + sizeof(kCoreName) / sizeof(wchar_t) > capacity) return false;
  for (DWORD i = 0; i < sizeof(kCoreName) / sizeof(wchar_t); i++) path[folderEnd + i] = kCoreName[i];
  return true;
}

void* LookupEntry(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace

int LoadLive2DCubismCore() {
  Live2DState& s = g_Live2DState;
  if (s.coreModule != nullptr) return 0;
  wchar_t path[LIVE2D_CORE_PATH_UNITS];
  HMODULE module = nullptr;
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR takes fully qualified paths only: a relative set path is
  // refused like a missing file.
  if (CorePath(path, LIVE2D_CORE_PATH_UNITS)) {
    module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (module == nullptr) {
    if (s.corePath[0] != 0) AppendLogTextUTF16LE(ZK_W("Live2DCubismCore.dll の読み込みに失敗しました\n"));
    return -1;
  }
  s.coreModule = module;
  AppendLogTextUTF16LE(ZK_W("Live2DCubismCore.dll の読み込みに成功しました\n"));
  if (ResolveLive2DCoreEntries(module, LookupEntry) == 0) return 0;
  // A Core that lacks entry points is not kept loaded.
  UnloadLive2DCubismCore();
  return -1;
}

int UnloadLive2DCubismCore() {
  Live2DState& s = g_Live2DState;
  if (s.coreModule != nullptr) {
    FreeLibrary(static_cast<HMODULE>(s.coreModule));
    s.coreModule = nullptr;
  }
  // The decorated table keeps its values: the next load looks them up again before use.
  for (void*& entry : s.coreApi) entry = nullptr;
  return 0;
}

int Live2DPF_Initialize() {
  if (LoadLive2DCubismCore() != 0) return -1;
  const int32_t selector = g_GraphicsWinState.selector;
  g_Live2DState.useD3D11 = selector == kBackEndD3D11 ? 1 : 0;
  switch (selector) {
    case kBackEndD3D9: return SetupLive2DShaderCode(&g_D3D9ShaderText);
    case kBackEndD3D11: return SetupLive2DShaderCode(&g_D3D11ShaderText);
    default: return -1;
  }
}

int Live2DPF_Terminate() {
  UnloadLive2DCubismCore();
  return 0;
}
