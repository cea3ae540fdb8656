// ZkSoundPlatformMath: the arithmetic of the platform buffers (Windows/ZkSoundWin.cpp), kept
// apart so that it runs and is tested without a device: DirectSound's volume and pan from
// a buffer's levels, an XAudio2 voice's channel volumes and frequency ratio, the stereo copy
// of mono data, the pieces in which a voice is fed, and the reverb tail of a stopped 3D
// voice.
// Pure code: no Windows header.
#pragma once

#include <cstdint>

// DirectSound's pan and volume (hundredths of a decibel) for a buffer of at most two
// channels: `level` is the buffer's level (-10000 .. 0 after limiting), `pan` its pan.
struct DirectSoundGain {
  int32_t pan;
  int32_t volume;
};
DirectSoundGain DirectSoundGainFor(int32_t level, int32_t pan);

// The level of a 3D buffer under the library's own 3D step: the first channel's volume with
// the 3D volume factor and, to the left, the 3D pan factor applied. -10000 for silence.
int32_t DirectSound3DLevel(int32_t volume0, float volumeFactor, float panFactor);

// An XAudio2 voice's channel volumes (linear) from the eight volumes of a buffer: a mono or
// stereo buffer takes its pan into the first two.
void VoiceChannelVolumes(const int32_t volume[8], uint32_t dataChannels, int32_t pan, float out[8]);

// The voice's frequency ratio for a playback rate in Hz (0: the data's own rate).
float VoiceFrequencyRatio(int32_t hz, uint32_t dataRate);

// Mirrors `bytes` bytes written at `offset` of mono data into its stereo copy (each sample in
// both channels): 16-bit and 8-bit data only. 0, or -1 when the region is not inside the
// data (nothing is written then) or the bit depth is not mirrored.
int MirrorIntoStereoCopy(const uint8_t* data, uint32_t dataBytes, uint8_t* copy, uint32_t offset, uint32_t bytes,
                         uint32_t bits);

// Feeds a voice for one request of the engine: from the frame `*submitted` on, pieces of at
// most `pieceLimit` frames (and of at most `bytesRequired` bytes) are handed to `submit`
// (byte offset into the data, byte count) until `bytesRequired` bytes are handed over; a
// looping voice goes on at frame 0 after its end. A piece of no frames (no data, a piece
// limit of 0, a request below one frame) ends the request. `*submitted` advances. 1 when a
// voice that does not loop reached its end (the caller stops it), else 0.
typedef void (*VoicePieceSink)(void* context, uint32_t offset, uint32_t bytes);
int FeedVoicePieces(uint32_t lengthFrames, uint32_t frameBytes, uint32_t pieceLimit, int loop, uint32_t bytesRequired,
                    uint32_t* submitted, VoicePieceSink submit, void* context);

// The number of speakers in a channel mask (its bits set).
int SpeakerCount(uint32_t channelMask);

// One step of the reverb tail of a 3D voice (state 0 idle, 1 armed at play, 2 counting since
// the voice stopped; `since` is the QueryNowMilliCount reading when counting began). 0 while
// the reverb still rings (the voice plays, or stopped less than 3000 ms ago), -1 when idle;
// `*switchOff` is set when the tail ended at this step (the caller turns the reverb off).
int StepReverbTail(int32_t* state, int32_t* since, int playing, int32_t now, int* switchOff);

// The engine's reverb parameters (the 2.8 layout; 2.7 uses the first 52 bytes).
#pragma pack(push, 1)
struct NativeReverbParams {
  float wetDryMix;
  uint32_t reflectionsDelay;
  uint8_t reverbDelay, rearDelay, positionLeft, positionRight, positionMatrixLeft, positionMatrixRight, earlyDiffusion,
      lateDiffusion, lowEqGain, lowEqCutoff, highEqGain, highEqCutoff;
  float roomFilterFreq, roomFilterMain, roomFilterHF, reflectionsGain, reverbGain, decayTime, density, roomSize;
  int32_t disableLateField;  // 2.8 only
};
#pragma pack(pop)
static_assert(sizeof(NativeReverbParams) == 56, "reverb parameters");

// An I3DL2 reverb description (levels in hundredths of a decibel, times in seconds).
struct I3dl2Reverb {
  float wetDryMix;
  int32_t room, roomHF;
  float roomRolloffFactor, decayTime, decayHFRatio;
  int32_t reflections;
  float reflectionsDelay;
  int32_t reverb;
  float reverbDelay, diffusion, density, hfReference;
};
// The 30 standard presets in the library's order: FOREST, DEFAULT, GENERIC, PADDEDCELL,
// ROOM, BATHROOM, LIVINGROOM, STONEROOM, AUDITORIUM, CONCERTHALL, CAVE, ARENA, HANGAR,
// CARPETEDHALLWAY, HALLWAY, STONECORRIDOR, ALLEY, CITY, MOUNTAINS, QUARRY, PLAIN, PARKINGLOT,
// SEWERPIPE, UNDERWATER, SMALLROOM, MEDIUMROOM, LARGEROOM, MEDIUMHALL, LARGEHALL, PLATE.
constexpr int kReverbPresetCount = 30;
extern const I3dl2Reverb kI3dl2ReverbPresets[kReverbPresetCount];
// The engine's parameters for an I3DL2 description (the final field 0).
void ConvertI3dl2Reverb(const I3dl2Reverb& in, NativeReverbParams* out);
