// ZkSoundConvertDsMp3: MP3 decoded whole at set-up through a DirectShow graph (decoder kind
// SCK_DSHOW_MP3). Windows-side header.
#pragma once

#include "../ZkSystemApi.h"

#include <strmif.h>

#include "../ZkSoundConvert.h"

// The largest PCM block the decoder collects (the sound system's buffers hold no more).
constexpr uint64_t kDsMp3PcmLimit = 0x7FFFFFFF;
// The block grows in steps of this many bytes.
constexpr uint64_t kDsMp3PcmStep = 0x100000;

struct DsMp3ReaderState {
  uint8_t* PcmData;
  uint64_t PcmCapacity;
  uint64_t PcmBytes;
  uint64_t PcmReadPos;
};
static_assert(sizeof(DsMp3ReaderState) <= SOUND_CONVERT_CODEC_BYTES, "codec area");

// Appends n bytes, growing the block in steps of kDsMp3PcmStep up to `limit`. On a growth
// that fails or would pass the limit the block is freed and PcmData cleared (the set-up then
// fails when the graph completes); -1 then and while PcmData is null.
int DsMp3_AppendPcm(DsMp3ReaderState* state, const uint8_t* data, uint64_t n, uint64_t limit);
// The grabber's callback: appends the sample's data to the state's PCM (user = the
// SoundConvertState); S_OK always.
HRESULT SoundConv_DsMp3_OnSample(IMediaSample* sample, void* user);

int SoundConv_DsMp3_Step(SoundConvertState* state);
int SoundConv_DsMp3_Seek(SoundConvertState* state, int64_t sample);
int64_t SoundConv_DsMp3_Bytes(SoundConvertState* state);
void SoundConv_DsMp3_Close(SoundConvertState* state);
