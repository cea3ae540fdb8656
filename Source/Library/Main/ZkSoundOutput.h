// ZkSoundOutput: what the sound core needs of the sound output, the Windows half of the
// sound subsystem (Windows/ZkSoundWin.cpp): the device start and end, the sound threads,
// the device clock, and the platform buffer operations (SoundBufferPF_*, a DirectSound
// buffer or an XAudio2 voice behind a SOUNDBUFFER) used while the library does not mix
// itself. The core reaches the device start, end, threads and clock through one set of
// dispatchers (SoundOut_*) over SoundOutputFuncs, so that another output (a test's virtual
// device) can take the platform's place; the platform buffer operations are called
// directly, and only in platform mode.
// Pure header: no Windows header.
#pragma once

#include "ZkSoundBuffer.h"

struct MusicRecord;

// --- Device start, end, threads and clock ---------------------------------------------------

struct SoundOutputFuncs {
  // Starts a device: fills the mixer output format and the self-mixing flag of the sound
  // system (and the mixer's work area for a self-mixing device). 0, or -1 after logging.
  int (*Start)();
  // Starts the sound thread (more than one logical processor) and logs the device; 0.
  int (*FinishStart)();
  // Releases the device; 0.
  int (*End)();
  // Stops the sound thread and the render thread; 0.
  int (*StopThreads)();
  // 1 once a device runs, else 0.
  int (*IsReady)();
  // The device clock's position and frequency; 0, or -1 without a device clock.
  int (*QueryDeviceClock)(uint64_t* position, uint64_t* frequency);
};

// Start-up settings of the platform output, read by each start (all 0 by default: WASAPI in
// shared mode, then DirectSound). The start's fallbacks change only its working copy.
struct SoundOutputSettings {
  int32_t wasapiExclusive;  // try WASAPI in exclusive mode first
  int32_t wasapiGiven;      // the two values below count
  int32_t wasapiPeriod;     // 100-ns units; negative: the device's default period
  int32_t wasapiRate;       // exclusive mode's first sample rate (0: 44100)
  int32_t wasapiOff;        // skip WASAPI
  int32_t softwareBuffers;  // DirectSound buffers in software
  int32_t xaudio2;          // XAudio2 before DirectSound (tried only with WASAPI off)
  int32_t midiMode;         // 1, 2: DirectMusic (its DirectSound plays the sounds); 0 MCI
  // ASIO (not offered to programs): the first listed ASIO driver before WASAPI.
  int32_t asio;
  int32_t asioGiven;       // the two values below count
  int32_t asioBufferSize;  // frames, brought into the driver's range; negative: its preferred size
  int32_t asioRate;        // the sample rate asked of the driver (not given: 44100)
};
// -1 while the output runs, else 0.
int SetSoundOutputSettings(const SoundOutputSettings* settings);

// The platform's output (Windows/ZkSoundWin.cpp).
const SoundOutputFuncs* GetPlatformSoundOutputFuncs();
// Puts another output in the platform's place (null: the platform's again); -1 while the
// sound system runs.
int SelectSoundOutputFuncs(const SoundOutputFuncs* funcs);

// The dispatchers the core calls.
int SoundOut_Start();
int SoundOut_FinishStart();
int SoundOut_End();
int SoundOut_StopThreads();
int SoundOut_IsReady();
int SoundOut_QueryDeviceClock(uint64_t* position, uint64_t* frequency);

// --- The platform output itself -------------------------------------------------------------

int StartSoundOutput();
int FinishSoundOutputStart();
int EndSoundOutput();
int StopSoundThreads();
int IsSoundOutputReady();
int QueryDeviceClock(uint64_t* position, uint64_t* frequency);
// Copies a reverb preset into a Sound's reverb parameters (52 bytes); -1 unless the output
// is XAudio2, 0 for a null record.
int ReverbPresetPF_Get(void* reverbParam, int preset);

// Platform buffers (platform mode only). 0, -1 failure, 2 "no platform operation: use the
// buffer's own data".
int SoundBufferPF_Create(SOUNDBUFFER* buffer, uint32_t size, const D_WAVEFORMATEX* format, SOUNDBUFFER* source,
                         int is3D);
int SoundBufferPF_Init3D(SOUNDBUFFER* buffer, SOUNDBUFFER* source, int is3D);
int SoundBufferPF_Release(SOUNDBUFFER* buffer);
// 1 when the platform buffer or voice exists.
int SoundBufferPF_HasBuffer(SOUNDBUFFER* buffer);
int SoundBufferPF_Lock(SOUNDBUFFER* buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* length1,
                       void** region2, uint32_t* length2);
int SoundBufferPF_Unlock(SOUNDBUFFER* buffer, void* region1, uint32_t length1, void* region2, uint32_t length2);
int SoundBufferPF_Play(SOUNDBUFFER* buffer, int loop);
int SoundBufferPF_Stop(SOUNDBUFFER* buffer, int reverbOff);
int SoundBufferPF_IsPlaying(SOUNDBUFFER* buffer);
int SoundBufferPF_GetCursor(SOUNDBUFFER* buffer, uint32_t* playPosition, uint32_t* writePosition);
int SoundBufferPF_GetFrequency(SOUNDBUFFER* buffer, int32_t* frequency);
int SoundBufferPF_SetPosition(SOUNDBUFFER* buffer, uint32_t bytes);
int SoundBufferPF_SetFrequency(SOUNDBUFFER* buffer, int32_t hz);
int SoundBufferPF_ApplyVolume(SOUNDBUFFER* buffer);
int SoundBufferPF_Apply3D(SOUNDBUFFER* buffer);
int SoundBufferPF_PlaceEmitter(SOUNDBUFFER* buffer, const Vec3F* position);
int SoundBufferPF_SetEmitterVelocity(SOUNDBUFFER* buffer, const Vec3F* velocity);
int SoundBufferPF_SetEmitterScale(SOUNDBUFFER* buffer, float radius);
int SoundBufferPF_TickReverbTail(SOUNDBUFFER* buffer);

// MIDI music (platform side).
int MusicPF_IsPlaying(MusicRecord* music);
int MusicPF_UpdatePlaying(MusicRecord* music);
int MusicPF_Stop(MusicRecord* music);
int MusicPF_ReleaseSegment(MusicRecord* music);
// The MCI notification of MIDI playback (MM_MCINOTIFY); 0.
int HandleMciNotify();
