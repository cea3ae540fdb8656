// libFuzzer target for sound files through the calls a program makes (ZkSoundPublicPath):
// the input is loaded from memory into a Sound, played and mixed, moved, looped and
// deleted, with every decoder of the front end in the chain (WAVE, Ogg Vorbis, Opus and the
// Audio Compression Manager readers). The fuzzers built from this file differ only in
// their seeds.
//
// The stand-in Audio Compression Manager and the sanitizers' options are set up by
// ZkSoundFuzzSetup.cpp, which ZkSoundSequenceFuzz shares.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "HostSupport.h"
#include "ZkSoundFuzzSetup.h"
#include "ZkSoundPublicPath.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (StartSoundFuzz(48000) < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SoundPublicPathResult r = RunSoundPublicPath(data, size);
  // A file sounds the same loaded whole and streamed: both take their samples from the same
  // decoder, from the start to its end.
  if (r.wholeLoaded != r.streamLoaded) {
    std::fprintf(stderr, "loaded whole: %d, as a stream: %d\n", r.wholeLoaded, r.streamLoaded);
    std::abort();
  }
  if (r.firstDifference >= 0) {
    std::fprintf(stderr, "output frame %lld of %lld: %d %d loaded whole, %d %d streamed\n",
                 (long long)r.firstDifference, (long long)r.comparedFrames, r.wholeHeard[0], r.wholeHeard[1],
                 r.streamHeard[0], r.streamHeard[1]);
    std::abort();
  }
  // The log lines of refused files would pile up over a long run.
  HostLogClear();
  return 0;
}
