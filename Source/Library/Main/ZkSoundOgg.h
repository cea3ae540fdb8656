// ZkSoundOgg: the Ogg Vorbis (vorbisfile) and Opus (opusfile) decoders of the decoding front
// end (ZkSoundConvert). Each reads the sound through its state's Stream, keeps its library
// reader in the state's Codec area and fills the state's Buffer one library read per step.
// Pure code. Depends on: ZkSoundConvert, ZkCodeStr, ZkMemory, libvorbisfile, libopusfile.
#pragma once

#include "ZkSoundConvert.h"

// Open: 0 once the library took the stream (OutFormat, DataSize, BufferSize and Kind set),
// -1 when it is not such a stream or it claims more samples than the file can hold. A Vorbis
// stream starts at its first link, and is refused with a log line when it has nothing to play.
int SoundConv_Vorbis_Open(SoundConvertState* state);
int SoundConv_Opus_Open(SoundConvertState* state);
// One library read into Buffer: 0 with BufferLeft set, -1 at the end or on a decode failure.
int SoundConv_Vorbis_Step(SoundConvertState* state);
int SoundConv_Opus_Step(SoundConvertState* state);
// Decoded bytes of the links that play (a chained file's leading links of its first link's
// format), -1 when the library cannot tell.
int64_t SoundConv_Vorbis_Bytes(SoundConvertState* state);
int64_t SoundConv_Opus_Bytes(SoundConvertState* state);
// Moves decoding to a sample frame: 0, or -1 when the library refuses the seek (nothing moved).
int SoundConv_Vorbis_Seek(SoundConvertState* state, int64_t sample);
int SoundConv_Opus_Seek(SoundConvertState* state, int64_t sample);
// 1 when the page scan at the open found the Opus link damaged (its moves then start again
// 80 ms before the place, as opusfile's seek does, not from 0.2 s before it), else 0.
int SoundConv_Opus_Damaged(const SoundConvertState* state);
// The loop of the Vorbis comments: 0 when both ends are 0 or more, else -1.
int SoundConv_Vorbis_Loop(SoundConvertState* state, int64_t* outStart, int64_t* outEnd);
// Frees the library reader; 0. The stream stays open.
int SoundConv_Vorbis_Close(SoundConvertState* state);
int SoundConv_Opus_Close(SoundConvertState* state);

// The loop that the comments "LOOPSTART=" and "LOOPLENGTH=" give (case counts, a later comment
// overwrites an earlier one): start to start + length (to the total without a length above
// 0), or 0 to the length without a start of 0 or more; -1 each when neither is given.
void SoundConv_LoopFromComments(const char* const* comments, const int* lengths, int count, int64_t totalSamples,
                                int64_t* outStart, int64_t* outEnd);
