// ZkSoundState: the sound system's global state, its two lookup tables and the dispatchers
// of the output device (see ZkSound.h and ZkSoundOutput.h). Kept apart from the handle
// layer so that the buffer layer and the mixer stand on it alone.

#include <cmath>

#include "ZkSound.h"

SoundSystemState g_SoundSystem;

void BuildSoundTables(SoundSystemState* state) {
  const float kTwoPi = 3.14159265358979323846f * 2.0f;
  for (int i = 0; i < 65536; i++) {
    const float angle = float(i) * kTwoPi * (1.0f / 65536.0f);
    state->sineTable[i] = int16_t(std::sin(double(angle)) * 16384.0);
  }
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
