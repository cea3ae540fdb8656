// ZkSoundAcm: compressed WAVE and MP3 through the Audio Compression Manager (see ZkSoundAcm.h).
// Files are outside input: every chunk size, tag size and frame position is checked against
// the stream before use, the data read into memory is what the stream really holds, the
// format blocks handed to the codec are at least as long as they claim to be, the fields a
// codec divides by or sizes its work from follow the rules of their format, and the decoded
// format is checked before the sound system may see it.
// The output buffer holds what the codec says one piece of source becomes; the first piece
// is converted at set-up, so a file the codec cannot convert is refused rather than played
// as silence, and a conversion that fails or moves nothing before the end of the data is a
// failure (logged), not the end of the sound.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundAcm.cpp"

#include "ZkSoundAcm.h"

#include <cstring>

#include "ZkLog.h"
#include "ZkMemory.h"

AcmFunctionTable g_AcmFunctions = {};

namespace {

// At most this many source bytes go into one conversion (more when one source block of the
// format is larger: a block-aligned conversion never takes part of a block).
constexpr uint32_t kPieceBytes = 2048;
// Decoding ahead stops this far short of the loop start.
constexpr uint64_t kPrerollMargin = 10240;
// The longest fmt chunk a WAVEFORMATEX can describe (18 bytes and a 16-bit extension size).
constexpr uint64_t kFmtLimit = 18 + 0xFFFF;

struct AcmReaderState {
  uint8_t* SrcFormatBlock;
  D_HACMSTREAM MainStream;
  D_HACMSTREAM PrerollStream;
  uint8_t* SrcData;
  uint32_t SrcDataSize;
  int64_t MainSrcPos;
  int64_t TotalSamples;  // MP3: from the frame scan; compressed WAVE: -1
  int64_t PrerollSrcPos;
  int64_t PrerollOutBytes;
  uint8_t* PrerollBuffer;
  uint32_t PieceBytes;
  int32_t PrerollFailed;  // the second stream met a codec failure: no more decoding ahead
};
static_assert(sizeof(AcmReaderState) <= SOUND_CONVERT_CODEC_BYTES, "codec area");

AcmReaderState* AcmOf(SoundConvertState* s) { return reinterpret_cast<AcmReaderState*>(s->Codec); }

bool AcmLoaded() {
  const AcmFunctionTable& f = g_AcmFunctions;
  return f.FormatSuggest && f.StreamOpen && f.StreamClose && f.Metrics && f.StreamPrepareHeader && f.StreamConvert &&
         f.StreamUnprepareHeader && f.StreamSize;
}

// --- Stream helpers ---------------------------------------------------------------------------

int64_t Tell(SoundConvertState* s) { return s->Stream.funcs.Tell(s->Stream.data); }
bool SeekTo(SoundConvertState* s, int64_t offset) { return s->Stream.funcs.Seek(s->Stream.data, offset, 0) >= 0; }
uint64_t Read(SoundConvertState* s, void* buffer, uint64_t bytes) {
  return s->Stream.funcs.Read(buffer, 1, bytes, s->Stream.data);
}
bool ReadExact(SoundConvertState* s, void* buffer, uint64_t bytes) { return Read(s, buffer, bytes) == bytes; }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The stream's size (seek to the end, tell, back to 0); -1 when it cannot tell.
int64_t StreamSize(SoundConvertState* s) {
  if (s->Stream.funcs.Seek(s->Stream.data, 0, 2) < 0) return -1;
  const int64_t size = Tell(s);
  SeekTo(s, 0);
  return size;
}

// --- ACM streams --------------------------------------------------------------------------------

bool OpenAcmStream(SoundConvertState* s, D_HACMSTREAM* out) {
  *out = nullptr;
  D_WAVEFORMATEX* src = reinterpret_cast<D_WAVEFORMATEX*>(AcmOf(s)->SrcFormatBlock);
  return g_AcmFunctions.StreamOpen(out, nullptr, src, &s->OutFormat, nullptr, 0, 0, D_ACM_STREAMOPENF_NONREALTIME) ==
             0 &&
         *out != nullptr;
}

void CloseAcmStream(D_HACMSTREAM* stream) {
  if (*stream != nullptr) g_AcmFunctions.StreamClose(*stream, 0);
  *stream = nullptr;
}

// One block-aligned conversion of up to `srcBytes` bytes into `dst`; false when the codec
// will not prepare the header or refuses the conversion. `used` and `produced` never exceed
// what was offered.
bool ConvertPiece(D_HACMSTREAM stream, uint8_t* src, uint32_t srcBytes, uint8_t* dst, uint32_t dstBytes, uint32_t* used,
                  uint32_t* produced) {
  D_ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = src;
  h.cbSrcLength = srcBytes;
  h.pbDst = dst;
  h.cbDstLength = dstBytes;
  *used = 0;
  *produced = 0;
  if (g_AcmFunctions.StreamPrepareHeader(stream, &h, 0) != 0) return false;
  const bool converted = g_AcmFunctions.StreamConvert(stream, &h, D_ACM_STREAMCONVERTF_BLOCKALIGN) == 0;
  if (converted) {
    *used = h.cbSrcLengthUsed < srcBytes ? h.cbSrcLengthUsed : srcBytes;
    *produced = h.cbDstLengthUsed < dstBytes ? h.cbDstLengthUsed : dstBytes;
  }
  g_AcmFunctions.StreamUnprepareHeader(stream, &h, 0);
  return converted;
}

enum class PieceResult { Output, End, Failed };

// Converts from `*srcPos` until the codec gives output (pieces it takes whole without output,
// as a codec filling its delay does, are passed over). The end is a last piece, shorter
// than a whole one, that the codec takes nothing of; a refusal, or a whole piece it takes
// nothing of, is a failure.
PieceResult ConvertFrom(D_HACMSTREAM stream, uint8_t* data, uint32_t dataSize, uint32_t pieceBytes, int64_t* srcPos,
                        uint8_t* dst, uint32_t dstBytes, uint32_t* produced) {
  *produced = 0;
  while (*srcPos < int64_t(dataSize)) {
    const uint64_t left = uint64_t(dataSize - *srcPos);
    const uint32_t piece = uint32_t(left < pieceBytes ? left : pieceBytes);
    uint32_t used = 0;
    if (!ConvertPiece(stream, data + *srcPos, piece, dst, dstBytes, &used, produced)) {
      return PieceResult::Failed;
    }
    *srcPos += used;
    if (*produced > 0) return PieceResult::Output;
    if (used == 0) return piece < pieceBytes ? PieceResult::End : PieceResult::Failed;
  }
  return PieceResult::End;
}

void LogConversionFailed(const D_WAVEFORMATEX* src, int64_t srcPos) {
  AppendLogFormatUTF16LE(ZK_W("ACM による音声データの変換に失敗しました(形式 0x%04X 位置 %lld byte)"),
                         unsigned(src->wFormatTag), static_cast<long long>(srcPos));
}

void ReleaseReader(SoundConvertState* s) {
  AcmReaderState* a = AcmOf(s);
  CloseAcmStream(&a->MainStream);
  CloseAcmStream(&a->PrerollStream);
  MemFree(a->SrcFormatBlock);
  MemFree(a->PrerollBuffer);
  MemFree(a->SrcData);
  a->SrcFormatBlock = nullptr;
  a->PrerollBuffer = nullptr;
  a->SrcData = nullptr;
}

int Refuse(SoundConvertState* s) {
  ReleaseReader(s);
  return -1;
}

// Steps shared by both set-ups once the source format block, DataPos and DataSize are
// known: the output format, the data in memory, both streams and the decode-ahead buffer.
// `bufferSize` gives the output buffer's size from the output format.
int FinishOpen(SoundConvertState* s, int64_t streamSize, uint32_t (*bufferSize)(const D_WAVEFORMATEX&)) {
  AcmReaderState* a = AcmOf(s);
  s->OutFormat = D_WAVEFORMATEX{};
  s->OutFormat.wFormatTag = SOUND_FORMAT_PCM;
  D_WAVEFORMATEX* src = reinterpret_cast<D_WAVEFORMATEX*>(a->SrcFormatBlock);
  if (g_AcmFunctions.FormatSuggest(nullptr, src, &s->OutFormat, sizeof(D_WAVEFORMATEX),
                                   D_ACM_FORMATSUGGESTF_WFORMATTAG) != 0) {
    return Refuse(s);
  }
  // The codec's answer must be a format the sound system plays.
  s->OutFormat.cbSize = 0;
  if (CheckSoundFormat(&s->OutFormat) < 0 ||
      s->OutFormat.nAvgBytesPerSec != s->OutFormat.nSamplesPerSec * s->OutFormat.nBlockAlign) {
    return Refuse(s);
  }

  // The data as far as the stream really holds it, read whole into memory.
  if (s->DataPos < 0 || s->DataPos > streamSize) return Refuse(s);
  uint64_t size = uint64_t(s->DataSize);
  if (size > uint64_t(streamSize - s->DataPos)) size = uint64_t(streamSize - s->DataPos);
  if (size == 0 || size > UINT32_MAX) return Refuse(s);
  a->SrcData = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
  if (a->SrcData == nullptr || !SeekTo(s, s->DataPos)) return Refuse(s);
  size = Read(s, a->SrcData, size);
  if (size == 0) return Refuse(s);
  a->SrcDataSize = uint32_t(size);
  s->DataSize = int64_t(size);
  SeekTo(s, s->DataPos);
  a->MainSrcPos = 0;

  if (!OpenAcmStream(s, &a->MainStream) || !OpenAcmStream(s, &a->PrerollStream)) return Refuse(s);
  // At least what the codec says one piece becomes: a conversion never fits a smaller buffer.
  uint64_t bytes = bufferSize(s->OutFormat);
  uint32_t pieceOut = 0;
  if (g_AcmFunctions.StreamSize(a->MainStream, a->PieceBytes, &pieceOut, D_ACM_STREAMSIZEF_SOURCE) == 0 &&
      pieceOut > bytes) {
    bytes = (uint64_t(pieceOut) + s->OutFormat.nBlockAlign - 1) / s->OutFormat.nBlockAlign * s->OutFormat.nBlockAlign;
  }
  if (bytes < s->OutFormat.nBlockAlign || bytes > UINT32_MAX) return Refuse(s);
  s->BufferSize = int64_t(bytes);
  a->PrerollBuffer = static_cast<uint8_t*>(ZK_ALLOC(size_t(bytes)));
  if (a->PrerollBuffer == nullptr) return Refuse(s);
  // The first piece, on the main stream (started again afterwards): a codec that converts
  // nothing of it would make a sound of silence.
  int64_t trialPos = 0;
  uint32_t produced = 0;
  const PieceResult trial = ConvertFrom(a->MainStream, a->SrcData, a->SrcDataSize, a->PieceBytes, &trialPos,
                                        a->PrerollBuffer, uint32_t(bytes), &produced);
  CloseAcmStream(&a->MainStream);
  if (trial != PieceResult::Output) {
    LogConversionFailed(src, trialPos);
    return Refuse(s);
  }
  if (!OpenAcmStream(s, &a->MainStream)) return Refuse(s);
  s->Kind = SCK_ACM;
  return 0;
}

// --- The source formats a codec is given ----------------------------------------------------

constexpr uint16_t kTagMsAdpcm = 0x0002;
constexpr uint16_t kTagALaw = 0x0006;
constexpr uint16_t kTagMuLaw = 0x0007;
constexpr uint16_t kTagImaAdpcm = 0x0011;
constexpr uint16_t kTagGsm610 = 0x0031;
constexpr uint16_t kTagMpeg = 0x0050;
constexpr uint16_t kTagMpegLayer3 = 0x0055;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Whether the fields a codec divides by or sizes its buffers from follow the rules of the
// format: for IMA ADPCM, Microsoft ADPCM and GSM 6.10 the block layout (block align, samples
// per block, channels, bits) of their format descriptions, for MPEG audio in WAVE the whole
// extension of its description (block size and frames per block above 0), for A-law and
// u-law one byte per sample, for PCM whole bytes; every format needs channels, a rate, a block
// align and bytes per second above 0. `block` holds 18 bytes and the extension that cbSize
// gives.
bool SourceFormatFollowsItsRules(const uint8_t* block) {
  D_WAVEFORMATEX f;
  std::memcpy(&f, block, sizeof f);
  const uint8_t* extension = block + 18;
  const uint32_t channels = f.nChannels, align = f.nBlockAlign, bits = f.wBitsPerSample;
  if (channels == 0 || f.nSamplesPerSec == 0 || align == 0 || f.nAvgBytesPerSec == 0) return false;
  switch (f.wFormatTag) {
    case SOUND_FORMAT_PCM:
      return bits >= 8 && bits % 8 == 0 && align == channels * bits / 8;
    case kTagALaw:
    case kTagMuLaw:
      return bits == 8 && align == channels;
    case kTagImaAdpcm: {
      // A 4-byte header per channel, then the samples of each channel in 4-byte words.
      if (channels > 2 || (bits != 3 && bits != 4) || f.cbSize < 2 || align <= 4 * channels) return false;
      if (bits == 4 && (align - 4 * channels) % (4 * channels) != 0) return false;
      const uint32_t samplesPerBlock = Le16(extension);
      return samplesPerBlock == (align - 4 * channels) * 8 / (bits * channels) + 1;
    }
    case kTagMsAdpcm: {
      // A 7-byte header per channel, then 4-bit samples; a coefficient table of at least the
      // seven standard pairs follows the samples-per-block field.
      if (channels > 2 || bits != 4 || f.cbSize < 4 || align < 7 * channels) return false;
      const uint32_t samplesPerBlock = Le16(extension);
      const uint32_t coefficients = Le16(extension + 2);
      if (coefficients < 7 || f.cbSize < 4 + 4 * coefficients) return false;
      return samplesPerBlock == (align - 7 * channels) * 8 / (bits * channels) + 2;
    }
    case kTagGsm610:
      // 65-byte blocks of 320 mono samples.
      return channels == 1 && align == 65 && f.cbSize >= 2 && Le16(extension) == 320;
    case kTagMpegLayer3:
      // wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay.
      return channels <= 2 && f.cbSize >= 12 && Le16(extension + 6) > 0 && Le16(extension + 8) > 0;
    case kTagMpeg:
      // The MPEG-1 description's 22 bytes.
      return channels <= 2 && f.cbSize >= 22;
    default:
      return true;
  }
}

uint32_t OneSecond(const D_WAVEFORMATEX& f) { return f.nAvgBytesPerSec; }
uint32_t FourThirdsSecond(const D_WAVEFORMATEX& f) { return uint32_t(4u * f.nAvgBytesPerSec / 3u); }

// Reads the next chunk header at the current position: its id and size, checked against
// the stream. False at the end of the stream or for a chunk that reaches past it.
bool NextChunk(SoundConvertState* s, int64_t streamSize, uint8_t id[4], uint32_t* size, int64_t* dataStart) {
  const int64_t at = Tell(s);
  if (at < 0 || at + 8 > streamSize) return false;
  uint8_t header[8];
  if (!ReadExact(s, header, 8)) return false;
  std::memcpy(id, header, 4);
  *size = Le32(header + 4);
  *dataStart = at + 8;
  return true;
}

// --- The MP3 frame scan ------------------------------------------------------------------------

// Reads a stream byte by byte through a window of it.
struct ByteScanner {
  SoundConvertState* s = nullptr;
  int64_t base = 0;  // stream offset of window[0]
  uint32_t length = 0;
  uint32_t pos = 0;
  uint8_t window[4096];

  void MoveTo(int64_t offset) {
    SeekTo(s, offset);
    base = offset;
    length = 0;
    pos = 0;
  }
  int64_t Offset() const { return base + pos; }
  int Next() {
    if (pos == length) {
      base += length;
      pos = 0;
      length = uint32_t(Read(s, window, sizeof window));
      if (length == 0) return -1;
    }
    return window[pos++];
  }
};

const uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

struct ScanResult {
  int64_t firstPos = -1;
  int64_t dataEnd = -1;
  int64_t totalSamples = 0;
};

// The two-pass frame scan from `start` up to `limit`; false when a frame header is refused.
bool ScanFrames(SoundConvertState* s, int64_t start, int64_t limit, ScanResult* out) {
  ByteScanner scan;
  scan.s = s;
  int32_t highest = 0;
  MpegAudioFrameInfo first{};
  for (int pass = 1; pass <= 2; pass++) {
    scan.MoveTo(start);
    out->firstPos = -1;
    out->totalSamples = 0;
    int64_t lastEnd = -1;
    bool streamEnd = false;
    for (;;) {
      uint8_t h[4] = {0xFF, 0, 0, 0};
      int c;
      for (;;) {
        c = scan.Next();
        if (c < 0) break;
        if (c != 0xFF) continue;
        c = scan.Next();
        if (c < 0 || (c & 0xE0) == 0xE0) break;
      }
      const int c2 = c < 0 ? -1 : scan.Next();
      const int c3 = c2 < 0 ? -1 : scan.Next();
      if (c3 < 0) {
        streamEnd = true;
        break;
      }
      h[1] = uint8_t(c);
      h[2] = uint8_t(c2);
      h[3] = uint8_t(c3);
      MpegAudioFrameInfo info{};
      // Refused, free-format and too short frames end the scan: the data is no MP3 stream
      // this reader can follow.
      if (ParseMpegAudioFrameHeader(h, &info) != 0 || info.Bitrate == 0 || info.FrameSize < 4) return false;
      const int64_t at = scan.Offset() - 4;
      if (out->firstPos < 0) {
        if (pass == 1 || info.SampleRate == highest) {
          out->firstPos = at;
          first = info;
        }
      } else if (pass == 2 && (info.Channels != first.Channels || info.SampleRate != first.SampleRate)) {
        return false;
      }
      if (pass == 1 && info.SampleRate > highest) highest = info.SampleRate;
      out->totalSamples += info.FrameSamples;
      const int64_t frameEnd = at + info.FrameSize;
      lastEnd = frameEnd;
      if (frameEnd < limit) {
        scan.MoveTo(frameEnd);
        continue;
      }
      out->dataEnd = frameEnd < limit ? frameEnd : limit;
      break;
    }
    if (streamEnd) {
      out->dataEnd = lastEnd;
      break;
    }
  }
  return out->firstPos >= 0;
}

}  // namespace

int ParseMpegAudioFrameHeader(const uint8_t b[4], MpegAudioFrameInfo* out) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return -2;
  MpegAudioFrameInfo f{};
  switch ((b[1] >> 3) & 3) {
    case 3: f.VersionCode = 0; break;
    case 2: f.VersionCode = 1; break;
    case 0: f.VersionCode = 2; break;
    default: return -1;
  }
  switch ((b[1] >> 1) & 3) {
    case 3: f.LayerCode = 0; break;
    case 2: f.LayerCode = 1; break;
    case 1: f.LayerCode = 2; break;
    default: return -1;
  }
  f.BitrateIndex = uint8_t(b[2] >> 4);
  if (f.BitrateIndex == 15) return -1;
  f.Bitrate = kBitrates[f.VersionCode == 0 ? 0 : 1][f.LayerCode][f.BitrateIndex];
  f.RateIndex = uint8_t((b[2] >> 2) & 3);
  if (f.RateIndex == 3) return -1;
  f.SampleRate = kRates[f.VersionCode][f.RateIndex];
  f.Padding = uint8_t((b[2] >> 1) & 1);
  f.Channels = uint8_t((b[3] >> 6) == 3 ? 1 : 2);
  const uint32_t bitrate = uint32_t(f.Bitrate), rate = uint32_t(f.SampleRate);
  if (f.LayerCode == 0) {
    f.FrameSize = int32_t((12000u * bitrate / rate + f.Padding) * 4u);
    f.FrameSamples = 384;
  } else if (f.LayerCode == 2 && f.VersionCode != 0) {
    // MPEG-2 and MPEG-2.5 Layer III frames hold half the samples of MPEG-1's.
    f.FrameSize = int32_t(72000u * bitrate / rate + f.Padding);
    f.FrameSamples = 576;
  } else {
    f.FrameSize = int32_t(144000u * bitrate / rate + f.Padding);
    f.FrameSamples = 1152;
  }
  *out = f;
  return 0;
}

int64_t Mp3AudioStart(const uint8_t* head, uint64_t size) {
  if (size < 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
  const uint8_t version = head[3], flags = head[5];
  int64_t start = int64_t(head[6]) * 0x200000 + int64_t(head[7]) * 0x4000 + int64_t(head[8]) * 128 + head[9] + 10;
  if (version == 4 && (flags & 0x10)) start += 10;
  return start;
}

bool LooksLikeMpegAudio(SoundConvertState* s) {
  const int64_t streamSize = StreamSize(s);
  if (streamSize < 4) return false;
  uint8_t head[10] = {};
  const int64_t start = Mp3AudioStart(head, Read(s, head, sizeof head));
  uint8_t h[4];
  MpegAudioFrameInfo first{};
  bool looks = start <= streamSize - 4 && SeekTo(s, start) && ReadExact(s, h, 4) &&
               ParseMpegAudioFrameHeader(h, &first) == 0;
  const int64_t next = start + first.FrameSize;
  if (looks && first.Bitrate != 0 && next <= streamSize - 4) {
    MpegAudioFrameInfo second{};
    looks = SeekTo(s, next) && ReadExact(s, h, 4) &&
            (std::memcmp(h, "TAG", 3) == 0 ||
             (ParseMpegAudioFrameHeader(h, &second) == 0 && second.VersionCode == first.VersionCode &&
              second.LayerCode == first.LayerCode && second.SampleRate == first.SampleRate));
  }
  SeekTo(s, 0);
  return looks;
}

int SoundConv_Acm_OpenWave(SoundConvertState* s) {
  std::memset(s->Codec, 0, sizeof s->Codec);
  AcmReaderState* a = AcmOf(s);
  a->TotalSamples = -1;
  if (!AcmLoaded()) return -1;
  const int64_t streamSize = StreamSize(s);
  if (streamSize < 12) return -1;
  uint8_t head[12];
  if (!ReadExact(s, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;

  uint8_t id[4];
  uint32_t size = 0;
  int64_t dataStart = 0;
  if (!NextChunk(s, streamSize, id, &size, &dataStart)) return -1;
  if (std::memcmp(id, "bext", 4) == 0) {
    if (uint64_t(size) > uint64_t(streamSize - dataStart) || !SeekTo(s, dataStart + size)) return -1;
    if (!NextChunk(s, streamSize, id, &size, &dataStart)) return -1;
  }
  if (std::memcmp(id, "fmt ", 4) != 0 || size < 16 || size > kFmtLimit || size > uint64_t(streamSize - dataStart)) {
    return -1;
  }
  // The copy is never shorter than the format claims (18 bytes and its extension), so the
  // codec reads no byte outside it; bytes the chunk lacks are zero.
  uint8_t fmt[18] = {};
  if (!ReadExact(s, fmt, size < 18 ? size : 18)) return -1;
  const uint16_t tag = uint16_t(fmt[0] | fmt[1] << 8);
  const uint32_t extension = size >= 18 && tag != SOUND_FORMAT_PCM ? uint32_t(fmt[16] | fmt[17] << 8) : 0;
  const uint32_t blockBytes = size > 18 + extension ? size : 18 + extension;
  a->SrcFormatBlock = static_cast<uint8_t*>(ZK_ALLOC(blockBytes));
  if (a->SrcFormatBlock == nullptr) return -1;
  std::memset(a->SrcFormatBlock, 0, blockBytes);
  s->FmtPos = dataStart;
  s->FmtSize = size;
  if (!SeekTo(s, dataStart) || !ReadExact(s, a->SrcFormatBlock, size)) return Refuse(s);
  D_WAVEFORMATEX* src = reinterpret_cast<D_WAVEFORMATEX*>(a->SrcFormatBlock);
  if (size < 18) src->cbSize = 0;
  if (src->wFormatTag == SOUND_FORMAT_PCM && size == 16) {
    if (src->nChannels == 0) return Refuse(s);
    src->wBitsPerSample = uint16_t(src->nBlockAlign / src->nChannels * 8);
    src->cbSize = 0;
  }
  if (!SourceFormatFollowsItsRules(a->SrcFormatBlock)) {
    AppendLogFormatUTF16LE(
        ZK_W("圧縮 WAVE ファイルのフォーマット情報が不正なため読み込めません(形式 0x%04X チャンネル数 %u ブロックサイズ %u ビット数 %u)"),
        unsigned(src->wFormatTag), unsigned(src->nChannels), unsigned(src->nBlockAlign), unsigned(src->wBitsPerSample));
    return Refuse(s);
  }
  if (!SeekTo(s, dataStart + size + (size & 1))) return Refuse(s);

  for (;;) {
    if (!NextChunk(s, streamSize, id, &size, &dataStart)) return Refuse(s);
    if (std::memcmp(id, "data", 4) == 0) break;
    const uint64_t skip = uint64_t(size) + (size & 1);
    if (skip > uint64_t(streamSize - dataStart) || !SeekTo(s, dataStart + int64_t(skip))) return Refuse(s);
  }
  s->DataPos = dataStart;
  s->DataSize = size;
  // A conversion takes whole source blocks: the piece holds at least one.
  a->PieceBytes = src->nBlockAlign > kPieceBytes ? src->nBlockAlign : kPieceBytes;
  return FinishOpen(s, streamSize, OneSecond);
}

int SoundConv_Acm_OpenMp3(SoundConvertState* s) {
  std::memset(s->Codec, 0, sizeof s->Codec);
  AcmReaderState* a = AcmOf(s);
  if (!AcmLoaded()) return -1;
  const int64_t streamSize = StreamSize(s);
  if (streamSize < 4) return -1;
  uint8_t head[10] = {};
  const uint64_t headBytes = Read(s, head, sizeof head);
  const int64_t start = Mp3AudioStart(head, headBytes);
  if (start >= streamSize) return -1;
  int64_t tagSize = 0;
  if (streamSize > 128) {
    uint8_t tag[3];
    if (SeekTo(s, streamSize - 128) && ReadExact(s, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) tagSize = 128;
  }
  const int64_t limit = streamSize - tagSize;

  ScanResult scan;
  if (!ScanFrames(s, start, limit, &scan)) return -1;
  uint8_t h[4];
  MpegAudioFrameInfo first{};
  if (!SeekTo(s, scan.firstPos) || !ReadExact(s, h, 4) || ParseMpegAudioFrameHeader(h, &first) != 0) return -1;
  if (scan.dataEnd > streamSize) scan.dataEnd = streamSize;
  if (scan.dataEnd <= scan.firstPos) return -1;
  a->TotalSamples = scan.totalSamples;

  // The format block: as long as the codec says a format may be, never shorter than the
  // 30 bytes written into it.
  uint32_t blockBytes = 32;
  uint32_t metric = 0;
  if (g_AcmFunctions.Metrics(nullptr, D_ACM_METRIC_MAX_SIZE_FORMAT, &metric) == 0) blockBytes = metric;
  if (blockBytes < sizeof(D_MPEGLAYER3WAVEFORMAT)) blockBytes = sizeof(D_MPEGLAYER3WAVEFORMAT);
  a->SrcFormatBlock = static_cast<uint8_t*>(ZK_ALLOC(blockBytes));
  if (a->SrcFormatBlock == nullptr) return -1;
  std::memset(a->SrcFormatBlock, 0, blockBytes);
  D_MPEGLAYER3WAVEFORMAT f{};
  f.wFormatTag = 0x55;
  f.nChannels = first.Channels;
  f.nSamplesPerSec = uint32_t(first.SampleRate);
  f.nAvgBytesPerSec = uint32_t(first.Bitrate) * 1000u / 8u;
  f.nBlockAlign = 1;
  f.wBitsPerSample = 0;
  f.cbSize = 12;
  f.wID = 1;
  f.fdwFlags = first.Padding;
  f.nBlockSize = uint16_t(first.FrameSize);
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 700;
  std::memcpy(a->SrcFormatBlock, &f, sizeof f);

  SeekTo(s, scan.firstPos);
  s->DataPos = scan.firstPos;
  s->DataSize = scan.dataEnd - scan.firstPos;
  a->PieceBytes = kPieceBytes;
  return FinishOpen(s, streamSize, FourThirdsSecond);
}

int SoundConv_Acm_Step(SoundConvertState* s) {
  AcmReaderState* a = AcmOf(s);
  // Decoding ahead towards the loop start, one piece per step.
  if (!a->PrerollFailed && s->PrerollPos != uint64_t(a->PrerollOutBytes)) {
    if (uint64_t(a->PrerollOutBytes) > s->PrerollPos) {
      CloseAcmStream(&a->PrerollStream);
      a->PrerollOutBytes = 0;
      a->PrerollSrcPos = 0;
      if (!OpenAcmStream(s, &a->PrerollStream)) a->PrerollFailed = 1;
    }
    if (!a->PrerollFailed && s->PrerollPos > kPrerollMargin &&
        s->PrerollPos - kPrerollMargin > uint64_t(a->PrerollOutBytes) && a->PrerollSrcPos < a->SrcDataSize) {
      const uint64_t srcLeft = uint64_t(a->SrcDataSize - a->PrerollSrcPos);
      uint64_t capacity = uint64_t(s->BufferSize);
      if (s->PrerollPos - uint64_t(a->PrerollOutBytes) < capacity) capacity = s->PrerollPos - uint64_t(a->PrerollOutBytes);
      uint32_t used = 0, produced = 0;
      // A failure here only stops the decoding ahead; the sound plays on.
      if (!ConvertPiece(a->PrerollStream, a->SrcData + a->PrerollSrcPos,
                        uint32_t(srcLeft < a->PieceBytes ? srcLeft : a->PieceBytes), a->PrerollBuffer,
                        uint32_t(capacity), &used, &produced)) {
        a->PrerollFailed = 1;
      } else {
        a->PrerollOutBytes += produced;
        a->PrerollSrcPos += used;
      }
    }
  }

  if (a->MainSrcPos >= int64_t(a->SrcDataSize)) return -1;
  uint32_t produced = 0;
  const PieceResult result = ConvertFrom(a->MainStream, a->SrcData, a->SrcDataSize, a->PieceBytes, &a->MainSrcPos,
                                         s->Buffer, uint32_t(s->BufferSize), &produced);
  if (result == PieceResult::Output) {
    s->BufferLeft = produced;
    return 0;
  }
  if (result == PieceResult::Failed) {
    LogConversionFailed(reinterpret_cast<const D_WAVEFORMATEX*>(a->SrcFormatBlock), a->MainSrcPos);
  }
  // Nothing more comes from this stream until a seek starts it again.
  s->BufferLeft = 0;
  a->MainSrcPos = a->SrcDataSize;
  return -1;
}

int SoundConv_Acm_Seek(SoundConvertState* s, int64_t sample) {
  AcmReaderState* a = AcmOf(s);
  const int64_t target = sample * s->OutFormat.nBlockAlign;
  if (target < s->Position) {
    if (!a->PrerollFailed && target >= a->PrerollOutBytes) {
      // The second stream has decoded up to a point at or before the target: it goes on as
      // the main stream, and the old main stream starts again as the second.
      D_HACMSTREAM old = a->MainStream;
      a->MainStream = a->PrerollStream;
      a->PrerollStream = old;
      a->MainSrcPos = a->PrerollSrcPos;
      s->Position = a->PrerollOutBytes;
      CloseAcmStream(&a->PrerollStream);
      if (!OpenAcmStream(s, &a->PrerollStream)) a->PrerollFailed = 1;
      a->PrerollSrcPos = 0;
      a->PrerollOutBytes = 0;
    } else {
      CloseAcmStream(&a->MainStream);
      if (!OpenAcmStream(s, &a->MainStream)) {
        a->MainSrcPos = a->SrcDataSize;
      } else {
        a->MainSrcPos = 0;
      }
      SeekTo(s, s->DataPos);
      s->Position = 0;
    }
    s->BufferLeft = 0;
    s->BufferOffset = 0;
  }
  while (s->Position + int64_t(s->BufferLeft) < target) {
    s->Position += int64_t(s->BufferLeft);
    s->BufferLeft = 0;
    s->BufferOffset = 0;
    if (SoundConv_Acm_Step(s) < 0) {
      s->BufferLeft = 0;
      s->EndFlag = 1;
      return 0;
    }
  }
  const uint64_t skip = uint64_t(target - s->Position);
  s->BufferLeft -= skip;
  s->BufferOffset += skip;
  s->Position = target;
  return 0;
}

int64_t SoundConv_Acm_Bytes(SoundConvertState* s) {
  AcmReaderState* a = AcmOf(s);
  if (a->TotalSamples != -1) return a->TotalSamples * s->OutFormat.nBlockAlign;
  uint32_t out = 0;
  if (g_AcmFunctions.StreamSize(a->MainStream, a->SrcDataSize, &out, D_ACM_STREAMSIZEF_SOURCE) != 0) return -1;
  return int64_t(out) / s->OutFormat.nBlockAlign * s->OutFormat.nBlockAlign;
}

int SoundConv_Acm_Close(SoundConvertState* s) {
  ReleaseReader(s);
  return 0;
}

AcmPrerollView QueryAcmPreroll(SoundConvertState* s) {
  const AcmReaderState* a = AcmOf(s);
  return AcmPrerollView{a->PrerollOutBytes, a->PrerollSrcPos, a->PrerollFailed};
}
