// ZkSoundWin: the Windows half of the sound subsystem: the output device (WASAPI, else
// DirectSound; XAudio2, ASIO and DirectMusic by setting), the sound thread and the WASAPI
// render thread, the device clock, the platform buffers behind SOUNDBUFFER and MIDI music.
// TODO: least form. No device is started: the start logs that there is no sound output and
// fails, so the library runs silent and every sound call reports failure; the platform
// buffer operations, which the core calls only when a device mixes on the platform side,
// refuse. The tests use a virtual self-mixing output in the platform's place.
#include "ZkLog.h"
#include "ZkSound.h"
#include "ZkSoundOutput.h"

int StartSoundOutput() {
  AppendLogTextUTF16LE(ZK_W("サウンド出力デバイスの初期化処理は用意されていません\n"));
  return -1;
}
int FinishSoundOutputStart() { return 0; }
int EndSoundOutput() { return 0; }
int StopSoundThreads() { return 0; }
int IsSoundOutputReady() { return 0; }
int QueryDeviceClock(uint64_t*, uint64_t*) { return -1; }

namespace {
const SoundOutputFuncs kPlatformOutput = {StartSoundOutput,  FinishSoundOutputStart, EndSoundOutput,
                                          StopSoundThreads,  IsSoundOutputReady,     QueryDeviceClock};
}  // namespace

const SoundOutputFuncs* GetPlatformSoundOutputFuncs() { return &kPlatformOutput; }

int ReverbPresetPF_Get(void*, int) { return -1; }

int SoundBufferPF_Create(SOUNDBUFFER*, uint32_t, const D_WAVEFORMATEX*, SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_Init3D(SOUNDBUFFER*, SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_Release(SOUNDBUFFER*) { return 0; }
int SoundBufferPF_HasBuffer(SOUNDBUFFER*) { return 0; }
int SoundBufferPF_Lock(SOUNDBUFFER*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) { return -1; }
int SoundBufferPF_Unlock(SOUNDBUFFER*, void*, uint32_t, void*, uint32_t) { return -1; }
int SoundBufferPF_Play(SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_Stop(SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_IsPlaying(SOUNDBUFFER*) { return -1; }
int SoundBufferPF_GetCursor(SOUNDBUFFER*, uint32_t*, uint32_t*) { return -1; }
int SoundBufferPF_GetFrequency(SOUNDBUFFER*, int32_t*) { return -1; }
int SoundBufferPF_SetPosition(SOUNDBUFFER*, uint32_t) { return -1; }
int SoundBufferPF_SetFrequency(SOUNDBUFFER*, int32_t) { return -1; }
int SoundBufferPF_ApplyVolume(SOUNDBUFFER*) { return -1; }
int SoundBufferPF_Apply3D(SOUNDBUFFER*) { return -1; }
int SoundBufferPF_PlaceEmitter(SOUNDBUFFER*, const Vec3F*) { return -1; }
int SoundBufferPF_SetEmitterVelocity(SOUNDBUFFER*, const Vec3F*) { return -1; }
int SoundBufferPF_SetEmitterScale(SOUNDBUFFER*, float) { return -1; }
int SoundBufferPF_TickReverbTail(SOUNDBUFFER*) { return -1; }

int MusicPF_IsPlaying(MusicRecord*) { return -1; }
int MusicPF_UpdatePlaying(MusicRecord*) { return 0; }
int MusicPF_Stop(MusicRecord*) { return -1; }
int MusicPF_ReleaseSegment(MusicRecord*) { return 0; }
int HandleMciNotify() { return 0; }
