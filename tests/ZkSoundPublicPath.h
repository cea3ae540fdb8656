// A sound file image through the calls a program makes with it, for the fuzz target
// (tests/native/ZkSoundPublicFuzz.cpp) and the replay of mutated files under Wine
// (ZkSoundMutantTest): loaded whole and loaded as a stream, each played from its start to a
// little past its end (up to a few seconds), and what the two sounded like compared frame by
// frame; loaded from memory into a Sound, played and mixed by the virtual output (the stream
// refill running between pieces), moved, given a loop that it plays through, moved again,
// stopped and deleted; then loaded again as a sound file with a loop text beside it is
// (streamed from the start with its loop, the decoder sought and decoding ahead) and played
// the same way. Both builds.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the sound system on the virtual output (48000 Hz unless said otherwise, 16-bit
// stereo) and the decoders; 0 or -1.
int StartSoundPublicPath(int outputRate = 48000);
void EndSoundPublicPath();

// What one image did on the way.
struct SoundPublicPathResult {
  int loaded = 0;           // the load gave a Sound
  int64_t totalSamples = 0;  // its length as the Sound reports it
  int64_t mixedFrames = 0;   // output frames mixed while it played
  // The whole load against the stream: whether each gave a Sound, the output frames compared
  // (both loaded), and the first output frame where they sounded otherwise (-1: none).
  int wholeLoaded = 0;
  int streamLoaded = 0;
  int64_t comparedFrames = 0;
  int64_t firstDifference = -1;
  int16_t wholeHeard[2] = {0, 0};   // that frame from the whole load (left, right)
  int16_t streamHeard[2] = {0, 0};  // and from the stream
};

SoundPublicPathResult RunSoundPublicPath(const uint8_t* data, size_t size);
