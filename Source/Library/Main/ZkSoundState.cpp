// ZkSoundState: the sound system's global state, its two lookup tables and the dispatchers
// of the output device (see ZkSound.h and ZkSoundOutput.h). Kept apart from the handle
// layer so that the buffer layer and the mixer stand on it alone.

#include "ZkSound.h"
#include "ZkSoundDsp.h"

SoundSystemState g_SoundSystem;

void BuildSoundTables(SoundSystemState* state) {
  BuildSoundSineTable(state->sineTable);
  BuildSoundResampleWeights(state->sineTable, state->resampleWeights);
  for (int i = 0; i < 256; i++) state->table8to16[i] = int16_t(i * 257 - 32768);
}

namespace {
const SoundOutputFuncs* g_SoundOutputOverride = nullptr;
const SoundOutputFuncs& Output() {
  return g_SoundOutputOverride != nullptr ? *g_SoundOutputOverride : *GetPlatformSoundOutputFuncs();
}
}  // namespace

int SelectSoundOutputFuncs(const SoundOutputFuncs* funcs) {
  if (g_SoundSystem.initialised) return -1;
  g_SoundOutputOverride = funcs;
  return 0;
}

int SoundOut_Start() { return Output().Start(); }
int SoundOut_FinishStart() { return Output().FinishStart(); }
int SoundOut_End() { return Output().End(); }
int SoundOut_StopThreads() { return Output().StopThreads(); }
int SoundOut_IsReady() { return Output().IsReady(); }
int SoundOut_QueryDeviceClock(uint64_t* position, uint64_t* frequency) {
  return Output().QueryDeviceClock(position, frequency);
}
