// ZkSoundConvertWin: the Windows half of sound decoding (see ZkSoundConvertPF.h): the Audio
// Compression Manager's module and function table, and the dispatch of the Windows-only
// decoder kinds.
// msacm32.dll is loaded from the system folder only, never by a search that could reach the
// program or current folder.
// TODO: MP3 through a DirectShow graph and Media Foundation decoding are not built yet:
// their set-ups refuse, so the chain ends after the ACM readers.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundConvertWin.cpp"

#include <windows.h>

#include "../ZkSoundAcm.h"
#include "../ZkSoundConvertPF.h"
#include "../ZkSystemApi.h"

namespace {

template <typename Fn>
bool Lookup(HMODULE module, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return *out != nullptr;
}

}  // namespace

int SoundConvPF_Startup() {
  AcmFunctionTable& f = g_AcmFunctions;
  if (f.Module != nullptr) return 0;
  HMODULE module = SysApi_LoadSystemDll("msacm32.dll");
  if (module == nullptr) return -1;
  f.Module = module;
  // Entry points in the table's order; a missing one leaves the module loaded (a later
  // start answers 0 at once) and the readers refuse for want of the function.
  if (!Lookup(module, "acmFormatSuggest", &f.FormatSuggest) || !Lookup(module, "acmStreamOpen", &f.StreamOpen) ||
      !Lookup(module, "acmStreamClose", &f.StreamClose) || !Lookup(module, "acmMetrics", &f.Metrics) ||
      !Lookup(module, "acmStreamPrepareHeader", &f.StreamPrepareHeader) ||
      !Lookup(module, "acmStreamConvert", &f.StreamConvert) ||
      !Lookup(module, "acmStreamUnprepareHeader", &f.StreamUnprepareHeader) ||
      !Lookup(module, "acmStreamSize", &f.StreamSize)) {
    return -1;
  }
  return 0;
}

int SoundConvPF_Shutdown() {
  if (g_AcmFunctions.Module != nullptr) FreeLibrary(static_cast<HMODULE>(g_AcmFunctions.Module));
  g_AcmFunctions = AcmFunctionTable{};
  return 0;
}

int SoundConv_DsMp3_Open(SoundConvertState*) { return -1; }
int SoundConv_MF_Open(SoundConvertState*) { return -1; }

int SoundConvPF_Step(SoundConvertState*) { return -1; }
int64_t SoundConvPF_Bytes(SoundConvertState*) { return 0; }
int SoundConvPF_Seek(SoundConvertState*, int64_t) { return -1; }
void SoundConvPF_Close(SoundConvertState*) {}
