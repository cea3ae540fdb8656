// ZkSoundDsp: the sample arithmetic behind soft sounds, on plain interleaved arrays: the
// conversions between integer PCM and 32-bit float, the time stretch (a sound lengthened
// or shortened without changing its pitch, by inserting or dropping one local period at a
// time with a cross-fade) and the band-limited resampler (a windowed-sinc sum of up to 129
// source frames for every destination frame, with the source position held as an exact
// fraction). The handle layer (ZkSoundSoftDsp.cpp) runs them on SoftSounds; the pitch and
// speed change at load is built from them.
// Pure code: no allocation, no lock, no Windows header; its only state is the vector level
// below, set once at start-up. The resampler reads the sound system's sine table and its
// table of tap weights (both built once at start-up, ZkSoundState.cpp) or any tables built by
// the two builders below. The time stretch of float data takes about 50 KiB of stack.
#pragma once

#include <atomic>

#include "ZkCommon.h"

// The sample types the time stretch and the conversions take.
enum SoundSampleKind : int32_t {
  SSK_U8 = 0,     // unsigned 8-bit integer PCM
  SSK_S16 = 1,    // signed 16-bit
  SSK_S24 = 2,    // signed 24-bit, three bytes little-endian
  SSK_S32 = 3,    // signed 32-bit
  SSK_FLOAT = 4,  // 32-bit IEEE float, full scale at +-1.0
};

// The widest vector forms the time stretch and the resampler use: 0 none (scalar loops
// only), 1 SSE2, 2 AVX2. Set from the processor at start-up; every level gives the same
// samples to the bit, and the tests lower it to hold each form to the others.
extern int g_SoundDspVectorLevel;
// The level this build and processor support.
int SoundDspVectorLevelSupported();
// Calls of the vector forms since start-up, [0] of the SSE2 forms and [1] of the AVX2 forms:
// the tests read them to see that a level keeps to its forms. A plain load and store, no
// locked add: counts of threads working at the same time may be lost.
extern std::atomic<uint64_t> g_SoundDspVectorEntries[2];

// --- Tables ---------------------------------------------------------------------------------

constexpr int SOUND_SINE_TABLE_SIZE = 65536;
// The resampler's tap weights are tabled for tap distances |u| <= this (1/128 frame); a
// distance beyond it (resampling by a ratio above about 8) is computed tap by tap.
constexpr int32_t SOUND_RESAMPLE_WEIGHT_REACH = 128 * 72;
constexpr int32_t SOUND_RESAMPLE_WEIGHT_COUNT = 2 * SOUND_RESAMPLE_WEIGHT_REACH + 1;

// Entry i = sin(2 pi i / 65536) x 16384 truncated toward zero, all in single precision: the
// angle ((i x pi) x 2) x 2^-16 as a float and the sine of it rounded to a float (so that
// entry 16384, whose float angle lies just past pi/2, is exactly 16384).
void BuildSoundSineTable(int16_t* table);
// The weight of every tabled tap distance, index u + SOUND_RESAMPLE_WEIGHT_REACH.
void BuildSoundResampleWeights(const int16_t* sine, int32_t* weights);

// --- Conversions ----------------------------------------------------------------------------

// `values` samples of integer PCM (8, 16, 24 or 32 bits) to float: 8-bit (b - 127) / 128,
// 16-bit s / 32768, 24-bit s / 2^23, 32-bit s / 2^31. -1 (nothing written) for other bits.
int SoundDsp_PcmToFloat(const void* pcm, int bits, float* out, uint64_t values);
// The reverse, truncating toward zero and saturating at the ends of the range (a NaN gives
// silence): 8-bit trunc(v x 128 + 127) in 0..255, 16-bit trunc(v x 32768), 24-bit
// trunc(v x 2^23), 32-bit trunc(v x 2^31). -1 (nothing written) for other bits.
int SoundDsp_FloatToPcm(const float* in, void* pcm, int bits, uint64_t values);

// --- Time stretch ---------------------------------------------------------------------------

struct SoundStretchParams {
  int32_t window;     // A: correlation window, 10 ms
  int32_t minPeriod;  // Pmin: 5 ms
  int32_t maxPeriod;  // Pmax: 20 ms
  int64_t ratio;      // c = (N / W) x 512; 512 stands for a ratio of 1
};
// The values a stretch of `sourceFrames` into `destFrames` at `rate` Hz derives (W > 0).
SoundStretchParams SoundDsp_StretchParams(uint32_t rate, int64_t sourceFrames, int64_t destFrames);
// The step length L for a period P: lengthening (c < 512) trunc((trunc(c P 512 / (512 - c))
// + 256) / 512), shortening (c > 512) trunc((trunc(P 262144 / (c - 512)) + 256) / 512).
// Shortening by less than 1/512 (c = 512) has no bound: the copies then run to the end of
// the destination.
int64_t SoundDsp_StretchStepLength(int64_t ratio, int32_t period, bool lengthening);

// Gives the sound of `source` (N frames) the length of `dest` (W frames) at the same pitch;
// the destination is written whole. Mono or stereo, kinds SSK_U8, SSK_S16 and SSK_FLOAT.
// 0 when done (also for W = 0: nothing to write); -1 (nothing written) for equal lengths,
// another layout or kind, or a rate below 200 Hz (no period of at least one frame).
int SoundDsp_TimeStretch(const void* source, int64_t sourceFrames, void* dest, int64_t destFrames, int channels,
                         SoundSampleKind kind, uint32_t rate);

// --- Resampling -----------------------------------------------------------------------------

// The 14-bit weight (16384 = 1.0) of a tap at distance u (1/128 frame): a sinc times a raised
// cosine that reaches 0 at 128.5 frames, both from the sine table in 32-bit integers.
int32_t SoundDsp_ResampleWeight(int64_t u, const int16_t* sine);
// Rewrites `sourceFrames` float frames (e) into `destFrames` (count) frames: destination frame
// j is the interpolated value at source position (j + 1) e / count, summed in single
// precision from the taps around position j e / count. Mono or stereo; any other channel
// count, or an empty source, leaves the destination silent. `weights` (from
// BuildSoundResampleWeights) may be null: the weights are then computed tap by tap.
void SoundDsp_Resample(const float* source, int64_t sourceFrames, float* dest, int64_t destFrames, int channels,
                       const int16_t* sine, const int32_t* weights);
