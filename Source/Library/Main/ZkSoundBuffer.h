// ZkSoundBuffer: the playable buffer (SOUNDBUFFER) that every sound plays through (a copy
// of a Sound, a stream ring, a soft-sound player, a beep), the shared sample block behind
// it (WaveData), and the buffer operations (SBuf_*). The operations work in two modes,
// chosen once by the sound output: platform mode forwards to the platform buffer
// operations (SoundBufferPF_*, ZkSoundOutput.h); self-mixing mode keeps the samples in a
// WaveData, the play state in the record, and the playing buffers in the mixer's list,
// where ZkSoundMix reads them.
// Pure code: no Windows header (the sample format is the layout copy D_WAVEFORMATEX).
// Depends on: ZkSound (the sound system's state: mode, mixer list and lock), ZkMemory.
#pragma once

#include "ZkCommon.h"
#include "ZkHandle.h"
#include "ZkMath.h"

// The platform WAVEFORMATEX, byte for byte (18 bytes, packed).
#pragma pack(push, 1)
struct D_WAVEFORMATEX {
  uint16_t wFormatTag;  // 1 integer PCM, 3 IEEE float
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(D_WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

constexpr uint16_t SOUND_FORMAT_PCM = 1;
constexpr uint16_t SOUND_FORMAT_FLOAT = 3;
// Highest sample rate a sound format may have.
constexpr uint32_t SOUND_RATE_LIMIT = 768000;
// Most channels a sound format may have: no output takes more (an XAudio2 voice has at most
// 64 channels; the library's own mixer plays the first two). A file claiming more would cost
// a second of stream ring per channel for nothing that can be heard.
constexpr uint32_t SOUND_CHANNEL_LIMIT = 64;

// The one check of a sample format, made where a format enters the sound system (decoder
// output, buffer set-up, WAVE images): integer PCM of 8, 16, 24 or 32 bits or 32-bit float,
// 1..64 channels, block align = channels x bits / 8, rate 1..768000 and bytes per second =
// block align x rate. 0 when the format is sound, else -1.
int CheckSoundFormat(const D_WAVEFORMATEX* format);

// Sample data shared by every buffer that plays the same samples. One allocation holds the
// record and the data (and, when asked for, a second buffer of 2 x size + 32 bytes that the
// platform half uses), each at a 16-byte boundary.
struct WaveData {
  void* data;
  void* secondBuffer;  // null when none was asked for
  int32_t size;        // bytes of data
  int32_t refCount;
};

// A new block with one reference, or null when memory runs out.
WaveData* AllocWaveData(int32_t size, int32_t secondBuffer);
// Adds one reference and returns the same block.
WaveData* AddWaveDataRef(WaveData* wave);
// Drops one reference; the last one frees the block. Null is ignored.
void ReleaseWaveData(WaveData* wave);

// Bytes of the platform half's own part of a buffer (device buffer or voice, callback,
// submission state, emitter); the Windows half lays its record over this storage.
constexpr int SOUNDBUFFER_PLATFORM_BYTES = 512;

struct SOUNDBUFFER {
  int32_t valid;          // 1 after a successful set-up
  int32_t pan;            // -10000 (left) .. 10000 (right)
  int32_t volume[8];      // per channel, hundredths of a decibel (0 full, -10000 silent)
  int32_t frequency;      // Hz; -1 = the data's own rate
  int32_t frequencySet;   // 1 once the frequency was set on this buffer
  uint32_t length;        // sample frames
  D_WAVEFORMATEX format;
  WaveData* wave;         // self-mixed buffers and XAudio2 voices
  int32_t playing;
  int32_t reportedPosition;  // frames; what the mixer last wrote back
  int32_t position;          // frames; the mixer's integer read position
  // While resampling: how far past `position` the mixer reads, in frames (0 <= fraction < 1).
  // Kept apart from the integer position so that it carries over from one mixer call to the
  // next unrounded (position + fraction as one double loses the fraction's low bits).
  double fraction;
  int32_t resampling;
  int32_t loop;
  float panFactor;     // -1..1
  float volumeFactor;  // linear
  int32_t platformCycle[2];  // the platform's buffer-cycle state
  int32_t startStampValid;
  // Output frames mixed at play start, at this buffer's rate, minus the position then.
  // Signed: a buffer resumed at a position beyond the frames mixed so far gets a negative
  // stamp (unsigned, it would wrap and the cursor estimate would stick at 0).
  int64_t startStamp;
  int32_t inMixerList;
  PlainListNode listNode;  // in the mixer's playing-buffer list, data = this buffer
  int32_t is3D;
  Vec3F emitterPosition;
  Vec3F emitterFront;  // (0, 0, 1)
  Vec3F emitterTop;    // (0, 1, 0)
  Vec3F emitterVelocity;
  float emitterPlatform[4];  // used only by the platform
  float radius3D;
  float emitterPlatformLast;  // used only by the platform
  int32_t dirty3D;            // the 3D output must be recomputed
  float volume3D;  // from the library's own 3D step
  float side3D;    // -0.8 .. 0.8
  alignas(16) uint8_t platformPart[SOUNDBUFFER_PLATFORM_BYTES];
};

// The operations return 0 or -1; every one but SBuf_Setup and the 3D setters (which test
// the 3D flag) refuses a buffer that is not valid. Positions in and out are bytes.

// Sets a buffer up, new (size bytes of `format`) or as a duplicate of `source` (its samples
// shared). -1 when the buffer is valid already, the format is not sound, the data would be
// shorter than one frame, or memory or the platform fails.
int SBuf_Setup(SOUNDBUFFER* buffer, uint32_t size, const D_WAVEFORMATEX* format, SOUNDBUFFER* source, int is3D);
// Starts playing from the current position, wrapping to frame 0 at the end when `loop`.
int SBuf_Play(SOUNDBUFFER* buffer, int loop);
// Stops; the position stays. `companion` is handed to the platform (XAudio2 companion voice).
int SBuf_Stop(SOUNDBUFFER* buffer, int companion);
// Stops, releases the platform buffer and the sample reference, clears valid.
int SBuf_Release(SOUNDBUFFER* buffer);
// The play and write positions in bytes; either pointer may be null.
int SBuf_GetCursor(SOUNDBUFFER* buffer, uint32_t* playPosition, uint32_t* writePosition);
// Moves the play position; -1 when it is not inside the buffer.
int SBuf_SetCursor(SOUNDBUFFER* buffer, uint32_t bytes);
// The playback rate in Hz; 0 = the data's own rate.
int SBuf_SetFrequency(SOUNDBUFFER* buffer, int32_t hz);
// Clamped to -10000..10000.
int SBuf_SetPan(SOUNDBUFFER* buffer, int32_t pan);
// Channel 0..7 (else -1), level in hundredths of a decibel.
int SBuf_SetChannelVolume(SOUNDBUFFER* buffer, int channel, int32_t level);
// Recomputes the mixer's factors (self-mixing) or hands volume and pan to the platform.
int SBuf_RefreshGain(SOUNDBUFFER* buffer);
// 3D only (else -1); a change below 0.001 in every component does nothing.
int SBuf_SetPosition3D(SOUNDBUFFER* buffer, const Vec3F* position);
int SBuf_SetRadius3D(SOUNDBUFFER* buffer, float radius);
int SBuf_SetVelocity3D(SOUNDBUFFER* buffer, const Vec3F* velocity);
// Recomputes the 3D output of a valid, dirty 3D buffer: the library's own 3D step when it
// mixes itself (then the gain), else the platform's; clears the dirty flag on success.
int SBuf_Refresh3D(SOUNDBUFFER* buffer);
// Ends a write into the buffer (platform mode hands the regions to the platform).
int SBuf_Unlock(SOUNDBUFFER* buffer, void* region1, uint32_t length1, void* region2, uint32_t length2);
// 1 while the buffer plays, 0 when not, -1 when the platform cannot tell.
int SBuf_IsPlaying(SOUNDBUFFER* buffer);

// The library's own 3D step: the 3D volume and side factors of an emitter at `position`
// with `radius`, heard by the sound system's listener.
void ComputeSound3DFactors(const Vec3F* position, float radius, float* volumeFactor, float* sideFactor);
// The linear factors of a level (hundredths of a decibel) and of a pan.
float SoundLevelToFactor(int32_t level);
float SoundPanToFactor(int32_t pan);
