// ZkSoundConvert: sound decoding. One SoundConvertState turns a sound held in a library
// stream (file, archive entry or memory image, as a StreamRef) into PCM: the front end
// tries the decoders in a fixed order, keeps the first that takes the data and pulls its
// output through one buffer per state. The WAVE reader (RIFF and RF64, integer PCM and
// 32-bit float, the first loop of a smpl chunk) is here; the other decoders reach the front
// end through their kinds.
// The Ogg Vorbis and Opus decoders are in ZkSoundOgg, compressed WAVE and MP3 through the
// Audio Compression Manager in ZkSoundAcm, the Windows-only kinds behind ZkSoundConvertPF;
// the chain tries WAVE, Ogg Vorbis, Opus, ACM WAVE, ACM MP3, DirectShow MP3, Media Foundation.
// The sound core calls decoders through SoundConvertFuncs (g_SoundDecoder), whose default
// is this front end; the table can be replaced as a whole (a test's fake decoder).
// Pure code. Depends on: ZkStream, ZkMemory, ZkSoundBuffer (D_WAVEFORMATEX, the format check),
// ZkSoundOgg, ZkSoundAcm, ZkSoundConvertPF.
#pragma once

#include "ZkSoundBuffer.h"
#include "ZkStream.h"

enum SoundConvertKind : int32_t {
  SCK_WAVE = 0,
  SCK_VORBIS = 1,
  SCK_OPUS = 2,
  SCK_ACM = 3,
  SCK_DSHOW_MP3 = 4,
  SCK_MF = 5,
};

// Set-up flags: a set bit skips that decoder.
enum SoundConvertFlag : int32_t {
  SCF_NO_WAVE = 0x01,
  SCF_NO_VORBIS = 0x02,
  SCF_NO_OPUS = 0x04,
  SCF_NO_ACM_WAVE = 0x08,
  SCF_NO_ACM_MP3 = 0x10,
  SCF_NO_DSHOW_MP3 = 0x20,
  SCF_NO_MF = 0x40,
};

constexpr int SOUND_CONVERT_CODEC_BYTES = 1024;

struct SoundConvertState {
  int32_t InitFlag;  // 1 while open
  int32_t EndFlag;   // 1 once a read came up short; cleared by every effective seek
  int32_t Kind;      // SoundConvertKind
  StreamRef Stream;  // the caller's stream operations and data
  int64_t FmtPos;
  int64_t FmtSize;
  int64_t DataPos;   // stream offset of the first source byte
  int64_t DataSize;  // WAVE: data bytes in whole blocks of OutFormat
  D_WAVEFORMATEX OutFormat;  // always integer PCM
  alignas(8) uint8_t Codec[SOUND_CONVERT_CODEC_BYTES];  // the active decoder's own record
  uint8_t* Buffer;           // filled from its start by each decoder step
  int64_t BufferSize;
  uint64_t BufferLeft;       // bytes not yet handed out
  uint64_t BufferOffset;     // offset of the next byte to hand out
  int64_t Position;          // decoded bytes handed out since the start of the data
  // The size the decoder told at its open (-1: none): the library's own readers, which
  // count their sound, hand out no more (the platform decoders' sizes are estimates).
  int64_t ToldBytes;
  uint64_t PrerollPos;
  uint32_t VorbisSampleBytes;
  uint32_t VorbisAltReader;
};

// 0 once a decoder took the data (output format known), -1 when none does. A PCM WAVE file
// (RIFF or RF64) that the WAVE reader refuses is refused without trying the others.
int OpenSoundConvert(SoundConvertState* state, const StreamRef* stream, int32_t flags, int32_t vorbisSampleBytes,
                     int32_t vorbisAltReader);
// Up to byteCount decoded bytes into dest; the count copied. 0 at once when the state is not
// open, has reported its end, or for a count of 0.
int64_t ReadSoundConvert(SoundConvertState* state, void* dest, uint64_t byteCount);
// Decodes everything into a new MemAlloc block that the caller frees; 0 or -1.
int DecodeWholeSoundConvert(SoundConvertState* state, D_WAVEFORMATEX* outFormat, void** outData, uint64_t* outSize);
// The 18-byte output format; 0.
int QuerySoundConvertFormat(SoundConvertState* state, D_WAVEFORMATEX* out);
// Decoded bytes of the whole sound, or -1 when the decoder cannot tell.
int64_t QuerySoundConvertBytes(SoundConvertState* state);
// 1 once the decoder has run out of data.
int QuerySoundConvertEnd(SoundConvertState* state);
// Moves decoding to a sample frame; a target within 15 bytes of the position does nothing,
// unless the decoder has ended (then only the position itself does nothing).
// -1 when the decoder refuses the seek (the position and the end stay as they were); a seek
// to exactly the end is never refused and leaves nothing to read.
int SeekSoundConvert(SoundConvertState* state, int64_t sample);
int SetSoundConvertPreroll(SoundConvertState* state, int64_t sample);
// The loop stored in the file: its first frame and the frame after its last one (-1 each when
// none); 0 when both are 0 or more, else -1.
int QuerySoundConvertLoop(SoundConvertState* state, int64_t* outStart, int64_t* outEnd);
// Frees the buffer and the decoder's resources; -1 when not open.
int CloseSoundConvert(SoundConvertState* state);
// The decoders' process-wide start and end; -1 for a second start or an end without start.
int StartupSoundConvert();
int ShutdownSoundConvert();

// The decoder operations as the sound core calls them.
struct SoundConvertFuncs {
  int (*Open)(SoundConvertState* state, const StreamRef* stream, int32_t flags, int32_t vorbisSampleBytes,
              int32_t vorbisAltReader);
  int64_t (*Read)(SoundConvertState* state, void* dest, uint64_t byteCount);
  int (*DecodeWhole)(SoundConvertState* state, D_WAVEFORMATEX* outFormat, void** outData, uint64_t* outSize);
  int (*QueryFormat)(SoundConvertState* state, D_WAVEFORMATEX* out);
  int64_t (*QueryBytes)(SoundConvertState* state);
  int (*QueryEnd)(SoundConvertState* state);
  int (*Seek)(SoundConvertState* state, int64_t sample);
  int (*SetPreroll)(SoundConvertState* state, int64_t sample);
  int (*QueryLoop)(SoundConvertState* state, int64_t* outStart, int64_t* outEnd);
  int (*Close)(SoundConvertState* state);
};

// The decoders the sound core uses; never null.
extern const SoundConvertFuncs* g_SoundDecoder;
// Replaces the decoders (null restores the front end); 0.
int SelectSoundDecoderFuncs(const SoundConvertFuncs* funcs);
