// Stand-ins for the native build of the sound tests: the layers the sound core reaches that
// have no native build (the Windows half of the sound output, the write-only capture file,
// the millisecond clock). No output device: the platform's output never starts and the
// platform buffer operations refuse; the tests put a virtual self-mixing output in its
// place. Weak, so that a real definition takes their place.
// Native build only (GCC and Clang on Linux).
#include "ZkASyncLoad.h"
#include "ZkFile.h"
#include "ZkSound.h"
#include "ZkSoundConvertPF.h"
#include "ZkSoundOutput.h"
#include "ZkSystemClock.h"

#define ZK_HOST_WEAK __attribute__((weak))

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace {
int NoDevice() { return -1; }
int Nothing() { return 0; }
int NoClock(uint64_t*, uint64_t*) { return -1; }
const SoundOutputFuncs kNoOutput = {NoDevice, Nothing, Nothing, Nothing, Nothing, NoClock};
}  // namespace

ZK_HOST_WEAK const SoundOutputFuncs* GetPlatformSoundOutputFuncs() { return &kNoOutput; }
ZK_HOST_WEAK int ReverbPresetPF_Get(void*, int) { return -1; }

#define ZK_REFUSE(params) ZK_HOST_WEAK int params { return -1; }
ZK_REFUSE(SoundBufferPF_Create(SOUNDBUFFER*, uint32_t, const D_WAVEFORMATEX*, SOUNDBUFFER*, int))
ZK_REFUSE(SoundBufferPF_Init3D(SOUNDBUFFER*, SOUNDBUFFER*, int))
ZK_REFUSE(SoundBufferPF_Release(SOUNDBUFFER*))
ZK_REFUSE(SoundBufferPF_HasBuffer(SOUNDBUFFER*))
ZK_REFUSE(SoundBufferPF_Lock(SOUNDBUFFER*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*))
ZK_REFUSE(SoundBufferPF_Unlock(SOUNDBUFFER*, void*, uint32_t, void*, uint32_t))
ZK_REFUSE(SoundBufferPF_Play(SOUNDBUFFER*, int))
ZK_REFUSE(SoundBufferPF_Stop(SOUNDBUFFER*, int))
ZK_REFUSE(SoundBufferPF_IsPlaying(SOUNDBUFFER*))
ZK_REFUSE(SoundBufferPF_GetCursor(SOUNDBUFFER*, uint32_t*, uint32_t*))
ZK_REFUSE(SoundBufferPF_GetFrequency(SOUNDBUFFER*, int32_t*))
ZK_REFUSE(SoundBufferPF_SetPosition(SOUNDBUFFER*, uint32_t))
ZK_REFUSE(SoundBufferPF_SetFrequency(SOUNDBUFFER*, int32_t))
ZK_REFUSE(SoundBufferPF_ApplyVolume(SOUNDBUFFER*))
ZK_REFUSE(SoundBufferPF_Apply3D(SOUNDBUFFER*))
ZK_REFUSE(SoundBufferPF_PlaceEmitter(SOUNDBUFFER*, const Vec3F*))
ZK_REFUSE(SoundBufferPF_SetEmitterVelocity(SOUNDBUFFER*, const Vec3F*))
ZK_REFUSE(SoundBufferPF_SetEmitterScale(SOUNDBUFFER*, float))
ZK_REFUSE(SoundBufferPF_TickReverbTail(SOUNDBUFFER*))
ZK_REFUSE(MusicPF_IsPlaying(MusicRecord*))
ZK_REFUSE(MusicPF_UpdatePlaying(MusicRecord*))
ZK_REFUSE(MusicPF_Stop(MusicRecord*))
ZK_REFUSE(MusicPF_ReleaseSegment(MusicRecord*))
ZK_REFUSE(HandleMciNotify())
#undef ZK_REFUSE

// The platform half of sound decoding: no Audio Compression Manager to load (the ACM
// readers refuse while its table is empty) and no Windows-only decoder kinds.
ZK_HOST_WEAK int SoundConvPF_Startup() { return 0; }
ZK_HOST_WEAK int SoundConvPF_Shutdown() { return 0; }
ZK_HOST_WEAK int SoundConv_DsMp3_Open(SoundConvertState*) { return -1; }
ZK_HOST_WEAK int SoundConv_MF_Open(SoundConvertState*) { return -1; }
ZK_HOST_WEAK int SoundConvPF_Step(SoundConvertState*) { return -1; }
ZK_HOST_WEAK int64_t SoundConvPF_Bytes(SoundConvertState*) { return 0; }
ZK_HOST_WEAK int SoundConvPF_Seek(SoundConvertState*, int64_t) { return -1; }
ZK_HOST_WEAK void SoundConvPF_Close(SoundConvertState*) {}

// The handle manager cancels the queued loads of a deleted handle: there are none here.
ZK_HOST_WEAK int32_t DeleteASyncLoadRecord(int32_t, int32_t) { return -1; }

// The capture file and the clock.
ZK_HOST_WEAK int OutFile_Seek(void*, uint32_t, int) { return -1; }
ZK_HOST_WEAK int OutFile_Write(void*, const void*, uint64_t, uint64_t*) { return -1; }
ZK_HOST_WEAK void OutFile_Close(void*) {}
ZK_HOST_WEAK int QueryNowMilliCount() { return 0; }
