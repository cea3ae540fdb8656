// ZkSoundMix: the library's own mixer, used when the output is a self-mixing device
// (WASAPI, ASIO): every playing self-mixed SOUNDBUFFER of the playing-buffer list is added
// into a work area with its volume, pan and frequency (linear interpolation when its rate
// differs), the sum goes through a limiter with a half-second release, and the result is
// written in the device's sample format straight into device memory.
// Runs on the render thread or the driver's callback inside the device deadline: no
// allocation, no logging, no call but the mixer lock. Each combination of sample bits,
// channel count, resampling and gain mode has its own loop (templates in ZkSoundMix.cpp).
// Pure code. Depends on: ZkSound (state, list, lock), ZkSoundBuffer.
#pragma once

#include "ZkSoundBuffer.h"

// The format in which the device is fed, filled by the output start-up.
struct MixerOutputFormat {
  D_WAVEFORMATEX format;  // the device format's first 16 bytes and its extension size
  int32_t validBits;      // valid bits per sample (24 in a 32-bit container, ...)
  int32_t floatOutput;    // 1 when the device takes IEEE floats
  int32_t bigEndian;      // 1 when samples are stored most significant byte first
  int32_t asioSampleType;
  // 1 for an ASIO driver's buffers: the samples are written in its sample type (byte order,
  // 64-bit floats, integers right-aligned in their container) rather than as above.
  int32_t asioOutput;
};

// The mixer's state (part of SoundSystemState).
struct SoundMixerState {
  int32_t floatOutput;  // the output mode the work area was made for
  int32_t capacity;     // frames of the work area
  void* work;           // two 32-bit values per frame (floats or int32)
  int32_t limiterActive;
  float limiterGain;         // gain at the last clip
  int32_t framesSinceClip;
  int32_t releaseLength;     // frames: the device rate / 2
  uint64_t framesMixed;      // every frame the mixer has produced
};

// Makes the work area: capacity x 8 bytes, zero-filled; 0, or -1 after logging when memory
// runs out. An earlier area is freed first.
int AllocMixBuffer(int floatOutput, int capacity);
// Frees the work area (at the end of the sound system).
void FreeMixBuffer();
// Writes `count` frames of the mix: the first channel to first + i x stride, the second to
// second + i x stride (nothing when second is null). 0, or -1 when the library does not mix
// itself or has no work area. Counts beyond the work area's capacity are mixed in pieces of
// the capacity.
int MixPlayingBuffers(void* first, void* second, int stride, int count);
// 0 when the mixer can write interleaved device frames of this format: at least one channel,
// a block that holds every channel's sample, and IEEE floats in 32 bits or integers of 16
// valid bits in 16, 24 in 24, 24 in 32 or 32 in 32; -1 for any other (8-bit, 16 bits in a
// 32-bit container, 64-bit floats, ...).
int CheckMixerDeviceFormat(const MixerOutputFormat* format);
// Writes `count` interleaved frames of the output format at `frames` (a WASAPI buffer): the
// first channel, the second when the device has one, silence in every channel after the
// second. 0, or -1 as MixPlayingBuffers or when the format is not one the mixer can write.
int MixPlayingBuffersInterleaved(void* frames, int count);
