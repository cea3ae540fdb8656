// ZkSoundConvertWin: the Windows half of sound decoding (see ZkSoundConvertPF.h): the Audio
// Compression Manager's module and function table, the dispatch of the Windows-only decoder
// kinds, and the end of Media Foundation.
// msacm32.dll is loaded from the system folder only, never by a search that could reach the
// program or current folder.
// MP3 through a DirectShow graph is in ZkSoundConvertDsMp3, Media Foundation decoding in
// ZkSoundConvertMF.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundConvertWin.cpp"

#include "../ZkSystemApi.h"

#include "../ZkSoundAcm.h"
#include "../ZkSoundConvertPF.h"
#include "ZkSoundConvertDsMp3.h"
#include "ZkSoundConvertMF.h"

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
  // Media Foundation ends after its last user: the decoders end after the sound system and
  // the movies have closed theirs.
  EnsureSystemApi();
  ShutdownMediaFoundationIfStarted(g_SystemApi.MFShutdown ? g_SystemApi.MFShutdown.Get() : nullptr);
  if (g_AcmFunctions.Module != nullptr) FreeLibrary(static_cast<HMODULE>(g_AcmFunctions.Module));
  g_AcmFunctions = AcmFunctionTable{};
  return 0;
}

int SoundConvPF_Step(SoundConvertState* state) {
  switch (state->Kind) {
    case SCK_DSHOW_MP3: return SoundConv_DsMp3_Step(state);
    case SCK_MF: return SoundConv_MF_Step(state);
    default: return -1;
  }
}

int64_t SoundConvPF_Bytes(SoundConvertState* state) {
  switch (state->Kind) {
    case SCK_DSHOW_MP3: return SoundConv_DsMp3_Bytes(state);
    case SCK_MF: return SoundConv_MF_Bytes(state);
    default: return 0;
  }
}

int SoundConvPF_Seek(SoundConvertState* state, int64_t sample) {
  switch (state->Kind) {
    case SCK_DSHOW_MP3: return SoundConv_DsMp3_Seek(state, sample);
    case SCK_MF: return SoundConv_MF_Seek(state, sample);
    default: return -1;
  }
}

void SoundConvPF_Close(SoundConvertState* state) {
  if (state->Kind == SCK_DSHOW_MP3) SoundConv_DsMp3_Close(state);
  if (state->Kind == SCK_MF) SoundConv_MF_Close(state);
}
