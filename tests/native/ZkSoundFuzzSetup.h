// The set-up the sound fuzzers share (ZkSoundFuzzSetup.cpp).
#pragma once

// Starts the sound system on the virtual output at this rate (16-bit stereo) with the
// decoders and the stand-in Audio Compression Manager codec; 0 or -1. Called again with
// another rate after EndSoundPublicPath, it starts the system at that rate.
int StartSoundFuzz(int outputRate);
