// ZkSoundConvertPF: the platform half of sound decoding: the process-wide start and end of
// the platform decoders (loading the Audio Compression Manager) and the decoder kinds that
// only exist on Windows (MP3 through a DirectShow graph, Media Foundation). The front end
// reaches kinds SCK_DSHOW_MP3 and SCK_MF through the dispatch below; the ACM reader
// (ZkSoundAcm) is pure and only its function table comes from here.
#pragma once

#include "ZkSoundConvert.h"

// Loads msacm32 and fills g_AcmFunctions; 0, or -1 when the module or an entry point is
// missing. SoundConvPF_Shutdown frees it again (always 0).
int SoundConvPF_Startup();
int SoundConvPF_Shutdown();

// Set-ups of the Windows-only kinds: 0, or -1 to let the next decoder try.
int SoundConv_DsMp3_Open(SoundConvertState* state);
int SoundConv_MF_Open(SoundConvertState* state);

// Step, size, seek and close of kinds SCK_DSHOW_MP3 and SCK_MF (other kinds: step -1, size 0,
// seek -1, close nothing).
int SoundConvPF_Step(SoundConvertState* state);
int64_t SoundConvPF_Bytes(SoundConvertState* state);
int SoundConvPF_Seek(SoundConvertState* state, int64_t sample);
void SoundConvPF_Close(SoundConvertState* state);
