// ZkSoundAcm: decoder kind SCK_ACM of the sound decoding front end: compressed WAVE files
// (any format the system's Audio Compression Manager has a codec for) and MP3 files, both
// converted to PCM by the Audio Compression Manager. The whole compressed data is read into
// memory at set-up and converted in pieces of at most 2048 source bytes. A second ACM stream
// decodes ahead towards the state's PrerollPos (a stream sound's loop start), so that a seek
// back to the loop start continues from there instead of from the beginning.
// For MP3 the reader scans the MPEG audio frames (after an ID3v2 tag, before a trailing
// 128-byte "TAG") to find where the audio starts and ends, how long it is and which Layer-3
// format to describe to the codec.
// The codec is reached through g_AcmFunctions (filled by the Windows half from msacm32);
// with an empty table both readers refuse. Pure code: the ACM records are declared here.
#pragma once

#include "ZkSoundConvert.h"

// --- The Audio Compression Manager's interface, as far as the readers use it ---------------

typedef void* D_HACMSTREAM;

// One conversion request; 128 bytes on 64-bit Windows.
struct D_ACMSTREAMHEADER {
  uint32_t cbStruct;
  uint32_t fdwStatus;
  uintptr_t dwUser;
  uint8_t* pbSrc;
  uint32_t cbSrcLength;
  uint32_t cbSrcLengthUsed;
  uintptr_t dwSrcUser;
  uint8_t* pbDst;
  uint32_t cbDstLength;
  uint32_t cbDstLengthUsed;
  uintptr_t dwDstUser;
  uint32_t dwReservedDriver[15];
};
static_assert(sizeof(void*) != 8 || sizeof(D_ACMSTREAMHEADER) == 128, "ACMSTREAMHEADER is 128 bytes");

constexpr uint32_t D_ACM_STREAMOPENF_NONREALTIME = 0x4;
constexpr uint32_t D_ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
constexpr uint32_t D_ACM_FORMATSUGGESTF_WFORMATTAG = 0x10000;
constexpr uint32_t D_ACM_METRIC_MAX_SIZE_FORMAT = 50;
constexpr uint32_t D_ACM_STREAMSIZEF_SOURCE = 0x0;

// MPEG Layer-3 format block (30 bytes, packed as the platform lays it out).
#pragma pack(push, 1)
struct D_MPEGLAYER3WAVEFORMAT {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
  uint16_t wID;
  uint32_t fdwFlags;
  uint16_t nBlockSize;
  uint16_t nFramesPerBlock;
  uint16_t nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(D_MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT is 30 bytes");

// The msacm32 module and its eight entry points, in this order. Results are MMRESULT
// values: 0 for success.
struct AcmFunctionTable {
  void* Module;
  uint32_t (*FormatSuggest)(void* driver, D_WAVEFORMATEX* src, D_WAVEFORMATEX* dst, uint32_t dstBytes, uint32_t flags);
  uint32_t (*StreamOpen)(D_HACMSTREAM* out, void* driver, D_WAVEFORMATEX* src, D_WAVEFORMATEX* dst, void* filter,
                         uintptr_t callback, uintptr_t instance, uint32_t flags);
  uint32_t (*StreamClose)(D_HACMSTREAM stream, uint32_t flags);
  uint32_t (*Metrics)(void* object, uint32_t metric, void* out);
  uint32_t (*StreamPrepareHeader)(D_HACMSTREAM stream, D_ACMSTREAMHEADER* header, uint32_t flags);
  uint32_t (*StreamConvert)(D_HACMSTREAM stream, D_ACMSTREAMHEADER* header, uint32_t flags);
  uint32_t (*StreamUnprepareHeader)(D_HACMSTREAM stream, D_ACMSTREAMHEADER* header, uint32_t flags);
  uint32_t (*StreamSize)(D_HACMSTREAM stream, uint32_t inputBytes, uint32_t* outputBytes, uint32_t flags);
};

// The table the readers call; all null until the platform start fills it.
extern AcmFunctionTable g_AcmFunctions;

// --- MPEG audio frames -----------------------------------------------------------------------

struct MpegAudioFrameInfo {
  uint8_t LayerCode;     // 0 Layer I, 1 Layer II, 2 Layer III
  uint8_t VersionCode;   // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  uint8_t BitrateIndex;
  uint8_t RateIndex;
  uint8_t Padding;       // 0 or 1
  uint8_t Channels;      // 1 or 2
  int32_t SampleRate;    // Hz
  int32_t Bitrate;       // kbit/s, 0 for free format
  int32_t FrameSize;     // bytes, header included
  int32_t FrameSamples;
};

// 0 for a frame header it accepts, -2 when the bytes are no frame sync, -1 for a reserved
// version, layer, bit-rate index or rate index.
// Frame sizes and sample counts are the real ones of each layer and version: Layer I 384
// samples, Layer II and MPEG-1 Layer III 1152, MPEG-2 and MPEG-2.5 Layer III 576.
int ParseMpegAudioFrameHeader(const uint8_t header[4], MpegAudioFrameInfo* out);

// Where the frame scan of an MP3 stream starts: after an ID3v2 tag (10 bytes, the footer's
// 10 more for version 4 with the footer flag), else 0. `head` holds the stream's first
// `size` bytes (10 are enough).
int64_t Mp3AudioStart(const uint8_t* head, uint64_t size);

// Whether the state's stream looks like MPEG audio: at the audio start (Mp3AudioStart) a
// frame header that ParseMpegAudioFrameHeader accepts, and where that frame ends another of
// the same version, layer and rate, or a trailing "TAG", or the stream's end (a free-format
// header tells no length: the first header alone then counts). The stream is left at 0.
bool LooksLikeMpegAudio(SoundConvertState* state);

// --- The reader (kind SCK_ACM) ---------------------------------------------------------------

// Set-ups: 0, or -1 when the data is not for this reader or cannot be decoded (everything
// taken is released again).
int SoundConv_Acm_OpenWave(SoundConvertState* state);
int SoundConv_Acm_OpenMp3(SoundConvertState* state);
int SoundConv_Acm_Step(SoundConvertState* state);
int SoundConv_Acm_Seek(SoundConvertState* state, int64_t sample);
int64_t SoundConv_Acm_Bytes(SoundConvertState* state);
int SoundConv_Acm_Close(SoundConvertState* state);

// Test view of the reader's decode-ahead: the output bytes and source bytes the second
// stream has used, and whether it stopped after a codec failure.
struct AcmPrerollView {
  int64_t OutBytes;
  int64_t SrcPos;
  int32_t Failed;
};
AcmPrerollView QueryAcmPreroll(SoundConvertState* state);
