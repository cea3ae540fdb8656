// ZkSoundWin: the state of the Windows half of the sound output (ZkSoundWin.cpp: device start
// and end, threads; ZkSoundBufferWin.cpp: the platform buffers), shared by its two files.
#pragma once

#include "ZkSystemApi.h"

#include <mmreg.h>
#include <audioclient.h>
#include <dsound.h>
#include <dmusici.h>
#include <mmdeviceapi.h>
#include <xaudio2.h>

#include <cstdint>

#include "ZkSoundPlatformMath.h"

// X3DAudio (X3DAudio1_7.dll, loaded at run time): the toolchain has no declarations of it,
// so its records are laid out here as the library passes them (64-bit layout).
struct X3dVector {
  float x, y, z;
};
struct X3dCone {
  float innerAngle, outerAngle, innerVolume, outerVolume, innerLowPass, outerLowPass, innerReverb, outerReverb;
};
struct X3dListener {
  X3dVector front, top, position, velocity;
  X3dCone* cone;
};
struct X3dCurvePoint {
  float distance, setting;
};
struct X3dCurve {
  const X3dCurvePoint* points;
  uint32_t count;
};
struct X3dEmitter {
  X3dCone* cone;
  X3dVector front, top, position, velocity;
  float innerRadius, innerRadiusAngle;
  uint32_t channelCount;
  float channelRadius;
  float* channelAzimuths;
  const X3dCurve *volumeCurve, *lfeCurve, *lowPassDirectCurve, *lowPassReverbCurve, *reverbCurve;
  float curveDistanceScaler, dopplerScaler;
};
struct X3dDspSettings {
  float* matrix;
  float* delays;
  uint32_t sourceChannels, destinationChannels;
  float lowPassDirect, lowPassReverb, reverbLevel, doppler, emitterToListenerAngle, emitterToListenerDistance,
      emitterVelocity, listenerVelocity;
};
static_assert(sizeof(X3dCone) == 32 && sizeof(X3dListener) == 56 && sizeof(X3dEmitter) == 128 &&
                  sizeof(X3dDspSettings) == 56,
              "X3DAudio records");
typedef HRESULT(__cdecl* X3dInitializeFunc)(UINT32 speakerMask, float speedOfSound, uint8_t* instance);
typedef void(__cdecl* X3dCalculateFunc)(const uint8_t* instance, const X3dListener* listener, const X3dEmitter* emitter,
                                        UINT32 flags, X3dDspSettings* settings);
typedef HRESULT(WINAPI* XAudio2CreateFunc)(IXAudio2** engine, UINT32 flags, XAUDIO2_PROCESSOR processor);
typedef HRESULT(__cdecl* CreateAudioEffectFunc)(IUnknown** effect);


struct SoundOutputState {
  void* output;  // IDirectSound*, or 1 for a self-mixing output; non-zero once started
  WAVEFORMATEXTENSIBLE deviceFormat;
  // WASAPI
  IMMDeviceEnumerator* enumerator;
  IMMDevice* device;
  IAudioClient* client;
  IAudioClock* clock;
  IAudioRenderClient* render;
  HANDLE event;
  HANDLE renderThread;
  volatile LONG renderRunning;
  REFERENCE_TIME period, defaultPeriod, minimumPeriod;
  UINT32 bufferFrames;
  int32_t exclusive;
  int32_t wasapiGiven;
  int32_t wasapiPeriod;
  int32_t wasapiRate;
  // DirectSound
  IDirectSoundBuffer* primary;
  IDirectSoundBuffer* silent;
  // DirectMusic (MIDI modes 1 and 2)
  IDirectMusicLoader8* musicLoader;
  IDirectMusicPerformance8* performance;
  // XAudio2 (version 8 by XAudio2_8.dll, 7 by COM)
  IUnknown* engine;  // IXAudio2 (2.8) or IXAudio27 (2.7)
  int32_t xaudio2Version;
  HMODULE xaudio2Dll;
  XAudio2CreateFunc xaudio2Create;
  CreateAudioEffectFunc createVolumeMeter;
  CreateAudioEffectFunc createReverb;
  HMODULE x3dDll;
  X3dInitializeFunc x3dInitialize;
  X3dCalculateFunc x3dCalculate;
  IXAudio2MasteringVoice* master27;
  IXAudio2MasteringVoice* master28;
  uint8_t reverbPresets27[kReverbPresetCount][52];
  NativeReverbParams reverbPresets28[kReverbPresetCount];
  uint32_t speakerMask;
  uint8_t x3dInstance[20];
  X3dListener listener;
  X3dCone listenerCone;
  // Device flags
  int32_t xaudio2;
  int32_t wasapiOff;
  int32_t asio;
  int32_t softwareBuffers;
  // Sound thread
  HANDLE soundThread;
  DWORD soundThreadId;
  volatile LONG soundThreadStop;  // 0 running, 1 stop asked, 2 stopped
};


extern SoundOutputState g_SoundOut;
