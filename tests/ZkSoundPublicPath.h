// A sound file image through the calls a program makes with it, for the fuzz target
// (tests/native/ZkSoundPublicFuzz.cpp) and the replay of mutated files under Wine
// (ZkSoundMutantTest): loaded from memory into a Sound, played and mixed by the virtual
// output (the stream refill running between pieces), moved, given a loop that it plays
// through, moved again, stopped and deleted; then loaded again as a sound file with a loop
// text beside it is (streamed from the start with its loop, the decoder sought and decoding
// ahead) and played the same way. Both builds.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the sound system on the virtual output (48000 Hz, 16-bit stereo) and the decoders;
// 0 or -1.
int StartSoundPublicPath();
void EndSoundPublicPath();

// What one image did on the way.
struct SoundPublicPathResult {
  int loaded = 0;           // the load gave a Sound
  int64_t totalSamples = 0;  // its length as the Sound reports it
  int64_t mixedFrames = 0;   // output frames mixed while it played
};

SoundPublicPathResult RunSoundPublicPath(const uint8_t* data, size_t size);
