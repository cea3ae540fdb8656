// ZkSoundConvert: the decoding front end and the WAVE reader (see ZkSoundConvert.h).
// The front end pulls decoded bytes through the active decoder's step into one buffer per
// state; a step fills the buffer from its start and answers -1 when it can give nothing
// more (end of data or failure), which ends the sound.
// The library's own readers (WAVE, Ogg Vorbis, Opus, the Audio Compression Manager readers)
// count their sound before they decode it, and no read hands out more than that count: a
// damaged file can make a codec give more (opusfile decoding the encoder's padding past a
// last granule, a codec converting blocks past an MP3's counted frames), and a sound must be
// as long loaded whole, whose size is that count, as streamed.
// WAVE files are outside input: every chunk size is checked against the stream before it
// is used, the format is checked once when the file is opened, and reads use the count read.
// A float or compressed WAVE the reader refuses goes on to the next decoder; a PCM WAVE it
// refuses (a format the sound system cannot play, no data) is refused at once: every other
// decoder would hand what it made of it to the same format check, and the platform's
// DirectShow and Media Foundation parsers can wait without end on such a file.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundConvert.cpp"

#include "ZkSoundConvert.h"

#include <cstring>

#include "ZkMemory.h"
#include "ZkSoundAcm.h"
#include "ZkSoundConvertPF.h"
#include "ZkSoundOgg.h"

namespace {

// The WAVE reader's record in the state's Codec area.
struct WaveReaderState {
  float* FloatBuffer;  // float sources only
  int64_t FloatBufferSize;
  int64_t SourceRate;
  int64_t LoopStart;  // first loop of a smpl chunk, -1 when none
  int64_t LoopEnd;    // the frame after the loop's last one, -1 when none
  D_WAVEFORMATEX SrcFormat;
};
static_assert(sizeof(WaveReaderState) <= SOUND_CONVERT_CODEC_BYTES, "codec area");

int32_t g_SoundConvertStarted = 0;

// A set-up's answer for data it knows as its own and refuses: no other decoder is tried.
constexpr int kRefusedForGood = -2;

WaveReaderState* WaveOf(SoundConvertState* s) { return reinterpret_cast<WaveReaderState*>(s->Codec); }

// --- Stream helpers ---------------------------------------------------------------------------

int64_t StreamTell(SoundConvertState* s) { return s->Stream.funcs.Tell(s->Stream.data); }
bool StreamSeek(SoundConvertState* s, int64_t offset) { return s->Stream.funcs.Seek(s->Stream.data, offset, 0) >= 0; }
uint64_t StreamRead(SoundConvertState* s, void* buffer, uint64_t bytes) {
  return s->Stream.funcs.Read(buffer, 1, bytes, s->Stream.data);
}
bool ReadExact(SoundConvertState* s, void* buffer, uint64_t bytes) { return StreamRead(s, buffer, bytes) == bytes; }

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

// The stream's size in bytes; the position is kept.
int64_t StreamSize(SoundConvertState* s) {
  const int64_t here = StreamTell(s);
  if (s->Stream.funcs.Seek(s->Stream.data, 0, 2) < 0) return -1;
  const int64_t size = StreamTell(s);
  StreamSeek(s, here);
  return size;
}

struct Chunk {
  uint8_t id[4];
  uint64_t size;      // the chunk's own size field (the data chunk of RF64: see the caller)
  int64_t dataStart;  // stream offset of its first data byte
};

// Reads chunk headers from the current position until one named `id` (the stream is left
// at its data), or until `stop` (a stream offset) or the end. `dataSize64` replaces the
// size of an RF64 data chunk when skipping it.
bool FindChunk(SoundConvertState* s, const char* id, int64_t stop, int64_t streamSize, int64_t dataSize64,
               Chunk* out) {
  for (;;) {
    const int64_t at = StreamTell(s);
    if (at < 0 || at + 8 > stop || at + 8 > streamSize) return false;
    uint8_t header[8];
    if (!ReadExact(s, header, 8)) return false;
    Chunk chunk{};
    std::memcpy(chunk.id, header, 4);
    chunk.size = Le32(header + 4);
    chunk.dataStart = at + 8;
    if (std::memcmp(header, id, 4) == 0) {
      *out = chunk;
      return true;
    }
    uint64_t skip = chunk.size;
    if (dataSize64 >= 0 && std::memcmp(header, "data", 4) == 0) skip = uint64_t(dataSize64);
    skip += skip & 1;
    if (skip > uint64_t(streamSize - chunk.dataStart)) return false;
    if (!StreamSeek(s, chunk.dataStart + int64_t(skip))) return false;
  }
}

// --- WAVE reader ------------------------------------------------------------------------------

void WaveClose(SoundConvertState* s) {
  WaveReaderState* w = WaveOf(s);
  MemFree(w->FloatBuffer);
  w->FloatBuffer = nullptr;
}

// The integer format of a fmt chunk, checked. A 16-byte chunk takes its bits from the
// block align; bytes per second always follow the block align and the rate.
bool WavePcmFormat(const uint8_t* fmt, uint64_t size, D_WAVEFORMATEX* out) {
  *out = D_WAVEFORMATEX{};
  std::memcpy(out, fmt, size_t(size < 18 ? size : 18));
  if (size == 16) {
    if (out->nChannels == 0) return false;
    out->wBitsPerSample = uint16_t(out->nBlockAlign / out->nChannels * 8);
    out->cbSize = 0;
  }
  out->nAvgBytesPerSec = uint32_t(uint64_t(out->nBlockAlign) * out->nSamplesPerSec);
  return CheckSoundFormat(out) == 0;
}

int WaveOpen(SoundConvertState* s) {
  WaveReaderState* w = WaveOf(s);
  const int64_t streamSize = StreamSize(s);
  if (streamSize < 12 || !StreamSeek(s, 0)) return -1;
  uint8_t head[12];
  if (!ReadExact(s, head, 12)) return -1;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return -1;
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
  const int64_t listStart = 12;

  int64_t dataSize64 = -1;
  Chunk chunk{};
  if (rf64) {
    if (!FindChunk(s, "ds64", streamSize, streamSize, -1, &chunk) || chunk.size < 28) return -1;
    if (chunk.size > uint64_t(streamSize - chunk.dataStart)) return -1;
    uint8_t ds64[28];
    if (!ReadExact(s, ds64, 28)) return -1;
    const uint64_t size = Le64(ds64 + 8);
    dataSize64 = size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(size);
    if (!StreamSeek(s, chunk.dataStart + int64_t(chunk.size + (chunk.size & 1)))) return -1;
  }

  if (!FindChunk(s, "fmt ", streamSize, streamSize, dataSize64, &chunk)) return -1;
  if (chunk.size < 16 || chunk.size > uint64_t(streamSize - chunk.dataStart)) return -1;
  s->FmtPos = chunk.dataStart;
  s->FmtSize = int64_t(chunk.size);
  std::memset(s->Codec, 0, sizeof s->Codec);
  w->LoopStart = -1;
  w->LoopEnd = -1;
  s->OutFormat = D_WAVEFORMATEX{};
  uint8_t fmt[18] = {};
  const uint64_t fmtRead = chunk.size < 18 ? chunk.size : 18;
  if (!ReadExact(s, fmt, fmtRead)) return -1;
  std::memcpy(&w->SrcFormat, fmt, size_t(fmtRead));
  const uint16_t tag = uint16_t(fmt[0] | fmt[1] << 8);
  // From here on a PCM file is this reader's: its refusal ends the chain.
  const int refused = tag == SOUND_FORMAT_PCM ? kRefusedForGood : -1;
  if (tag == SOUND_FORMAT_PCM) {
    if (!WavePcmFormat(fmt, chunk.size, &s->OutFormat)) return refused;
  } else if (tag == SOUND_FORMAT_FLOAT) {
    // 32-bit float samples only, delivered as 16-bit integers.
    D_WAVEFORMATEX src = w->SrcFormat;
    src.nAvgBytesPerSec = uint32_t(uint64_t(src.nBlockAlign) * src.nSamplesPerSec);
    if (CheckSoundFormat(&src) < 0) return -1;
    D_WAVEFORMATEX& out = s->OutFormat;
    out.wFormatTag = SOUND_FORMAT_PCM;
    out.nChannels = src.nChannels;
    out.nSamplesPerSec = src.nSamplesPerSec;
    out.wBitsPerSample = 16;
    out.nBlockAlign = uint16_t(src.nChannels * 2);
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
    out.cbSize = 0;
    w->FloatBufferSize = src.nAvgBytesPerSec;
    w->FloatBuffer = static_cast<float*>(ZK_ALLOC(size_t(w->FloatBufferSize)));
    if (w->FloatBuffer == nullptr) return -1;
  } else {
    return -1;
  }
  w->SourceRate = s->OutFormat.nSamplesPerSec;
  if (!StreamSeek(s, chunk.dataStart + int64_t(chunk.size + (chunk.size & 1)))) return WaveClose(s), refused;

  if (!FindChunk(s, "data", streamSize, streamSize, dataSize64, &chunk)) return WaveClose(s), refused;
  s->DataPos = chunk.dataStart;
  // A data size beyond the stream is cut to the bytes that are there.
  uint64_t dataSize = rf64 ? uint64_t(dataSize64) : chunk.size;
  const uint64_t available = uint64_t(streamSize - s->DataPos);
  if (dataSize > available) dataSize = available;
  const uint64_t block = tag == SOUND_FORMAT_FLOAT ? w->SrcFormat.nBlockAlign : s->OutFormat.nBlockAlign;
  s->DataSize = int64_t(dataSize / block * block);
  if (s->DataSize == 0) return WaveClose(s), refused;
  s->BufferSize = s->OutFormat.nAvgBytesPerSec;

  // The loop: a smpl chunk after the data, else one between the chunk list's start and
  // the data chunk.
  const uint64_t skip = dataSize + (dataSize & 1);
  Chunk smpl{};
  bool found = false;
  if (StreamSeek(s, s->DataPos + int64_t(skip < available ? skip : available))) {
    found = FindChunk(s, "smpl", streamSize, streamSize, dataSize64, &smpl);
  }
  if (!found && StreamSeek(s, listStart)) found = FindChunk(s, "smpl", s->DataPos - 8, streamSize, dataSize64, &smpl);
  if (found && smpl.size >= 60) {
    uint8_t data[60];
    if (ReadExact(s, data, 60)) {
      // The chunk's end is the loop's last frame, played before the jump back; the loop end
      // handed on is the frame after it (the first one the loop does not play).
      w->LoopStart = Le32(data + 44);
      w->LoopEnd = int64_t(Le32(data + 48)) + 1;
    }
  }
  if (!StreamSeek(s, s->DataPos)) return WaveClose(s), refused;
  s->Kind = SCK_WAVE;
  return 0;
}

int WaveStep(SoundConvertState* s) {
  WaveReaderState* w = WaveOf(s);
  const int64_t consumed = StreamTell(s) - s->DataPos;
  if (consumed < 0 || consumed >= s->DataSize) return -1;
  const uint64_t left = uint64_t(s->DataSize - consumed);
  if (w->SrcFormat.wFormatTag != SOUND_FORMAT_FLOAT) {
    const uint64_t n = left < uint64_t(s->BufferSize) ? left : uint64_t(s->BufferSize);
    const uint64_t got = StreamRead(s, s->Buffer, n);
    if (got == 0) return -1;
    s->BufferLeft = got;
    return 0;
  }
  const uint64_t srcBlock = w->SrcFormat.nBlockAlign;
  const uint64_t outBlock = s->OutFormat.nBlockAlign;
  uint64_t frames = (left < uint64_t(w->FloatBufferSize) ? left : uint64_t(w->FloatBufferSize)) / srcBlock;
  if (frames > uint64_t(s->BufferSize) / outBlock) frames = uint64_t(s->BufferSize) / outBlock;
  frames = StreamRead(s, w->FloatBuffer, frames * srcBlock) / srcBlock;
  if (frames == 0) return -1;
  const uint64_t samples = frames * w->SrcFormat.nChannels;
  int16_t* out = reinterpret_cast<int16_t*>(s->Buffer);
  for (uint64_t i = 0; i < samples; i++) {
    const double v = double(w->FloatBuffer[i]) * 32768.0;
    // Beyond the 16-bit range the value saturates; a NaN gives silence.
    out[i] = v != v ? int16_t(0) : v <= -32768.0 ? int16_t(-32768) : v >= 32767.0 ? int16_t(32767) : int16_t(v);
  }
  s->BufferLeft = frames * outBlock;
  return 0;
}

int WaveSeek(SoundConvertState* s, int64_t target) {
  WaveReaderState* w = WaveOf(s);
  // The stream holds source frames: a float source's frame is twice an output frame.
  int64_t sourceOffset = target;
  if (w->SrcFormat.wFormatTag == SOUND_FORMAT_FLOAT) {
    sourceOffset = target / s->OutFormat.nBlockAlign * int64_t(w->SrcFormat.nBlockAlign);
  }
  if (!StreamSeek(s, s->DataPos + sourceOffset)) return -1;
  s->Position = target;
  s->BufferLeft = 0;
  s->BufferOffset = 0;
  return 0;
}

int64_t WaveBytes(SoundConvertState* s) {
  const WaveReaderState* w = WaveOf(s);
  if (w->SrcFormat.wFormatTag == SOUND_FORMAT_PCM) return s->DataSize;
  if (w->SrcFormat.wFormatTag == SOUND_FORMAT_FLOAT) return s->DataSize / (w->SrcFormat.wBitsPerSample / 16);
  return -1;
}

// --- Dispatch by kind -------------------------------------------------------------------------
// Kind 3 (ACM) is pure; kinds 4 and 5 exist only on the platform and go through its dispatch.

int StepByKind(SoundConvertState* s) {
  switch (s->Kind) {
    case SCK_WAVE: return WaveStep(s);
    case SCK_VORBIS: return SoundConv_Vorbis_Step(s);
    case SCK_OPUS: return SoundConv_Opus_Step(s);
    case SCK_ACM: return SoundConv_Acm_Step(s);
    default: return SoundConvPF_Step(s);
  }
}

void CloseByKind(SoundConvertState* s) {
  switch (s->Kind) {
    case SCK_WAVE: WaveClose(s); break;
    case SCK_VORBIS: SoundConv_Vorbis_Close(s); break;
    case SCK_OPUS: SoundConv_Opus_Close(s); break;
    case SCK_ACM: SoundConv_Acm_Close(s); break;
    default: SoundConvPF_Close(s); break;
  }
}

int SeekByKind(SoundConvertState* s, int64_t sample, int64_t target) {
  switch (s->Kind) {
    case SCK_WAVE: return WaveSeek(s, target);
    case SCK_VORBIS: return SoundConv_Vorbis_Seek(s, sample);
    case SCK_OPUS: return SoundConv_Opus_Seek(s, sample);
    case SCK_ACM: return SoundConv_Acm_Seek(s, sample);
    default: return SoundConvPF_Seek(s, sample);
  }
}

int64_t BytesByKind(SoundConvertState* s) {
  switch (s->Kind) {
    case SCK_WAVE: return WaveBytes(s);
    case SCK_VORBIS: return SoundConv_Vorbis_Bytes(s);
    case SCK_OPUS: return SoundConv_Opus_Bytes(s);
    case SCK_ACM: return SoundConv_Acm_Bytes(s);
    default: return SoundConvPF_Bytes(s);
  }
}

// The decoders in the order they are tried, each with the flag that skips it. A set-up
// answers 0 when it took the data, -1 to let the next one try, kRefusedForGood to end the
// chain.
struct DecoderEntry {
  int32_t skipFlag;
  int (*open)(SoundConvertState* s);
};
const DecoderEntry kDecoderChain[] = {
    {SCF_NO_WAVE, WaveOpen},
    {SCF_NO_VORBIS, SoundConv_Vorbis_Open},
    {SCF_NO_OPUS, SoundConv_Opus_Open},
    {SCF_NO_ACM_WAVE, SoundConv_Acm_OpenWave},
    {SCF_NO_ACM_MP3, SoundConv_Acm_OpenMp3},
    {SCF_NO_DSHOW_MP3, SoundConv_DsMp3_Open},
    {SCF_NO_MF, SoundConv_MF_Open},
};

const SoundConvertFuncs kFrontEnd = {
    OpenSoundConvert,      ReadSoundConvert, DecodeWholeSoundConvert, QuerySoundConvertFormat,
    QuerySoundConvertBytes, QuerySoundConvertEnd, SeekSoundConvert,     SetSoundConvertPreroll,
    QuerySoundConvertLoop,  CloseSoundConvert,
};

}  // namespace

const SoundConvertFuncs* g_SoundDecoder = &kFrontEnd;

int SelectSoundDecoderFuncs(const SoundConvertFuncs* funcs) {
  g_SoundDecoder = funcs != nullptr ? funcs : &kFrontEnd;
  return 0;
}

int OpenSoundConvert(SoundConvertState* s, const StreamRef* stream, int32_t flags, int32_t vorbisSampleBytes,
                     int32_t vorbisAltReader) {
  s->InitFlag = 0;
  s->EndFlag = 0;
  s->Buffer = nullptr;
  s->Stream = *stream;
  s->PrerollPos = 0;
  s->VorbisSampleBytes = uint32_t(vorbisSampleBytes);
  s->VorbisAltReader = uint32_t(vorbisAltReader);
  if (s->Stream.funcs.Seek == nullptr || s->Stream.funcs.Tell == nullptr || s->Stream.funcs.Read == nullptr) return -1;
  StreamSeek(s, 0);
  bool accepted = false;
  for (const DecoderEntry& entry : kDecoderChain) {
    if (flags & entry.skipFlag) continue;
    const int result = entry.open(s);
    accepted = result == 0;
    if (accepted || result == kRefusedForGood) break;
    StreamSeek(s, 0);
  }
  if (!accepted) return -1;
  s->Buffer = static_cast<uint8_t*>(ZK_ALLOC(size_t(s->BufferSize)));
  if (s->Buffer == nullptr) {
    CloseByKind(s);
    return -1;
  }
  s->BufferLeft = 0;
  s->BufferOffset = 0;
  s->Position = 0;
  s->InitFlag = 1;
  s->ToldBytes = s->Kind <= SCK_ACM ? BytesByKind(s) : -1;
  return 0;
}

int64_t ReadSoundConvert(SoundConvertState* s, void* dest, uint64_t byteCount) {
  if (!s->InitFlag || s->EndFlag || byteCount == 0) return 0;
  bool toldEnd = false;
  if (s->ToldBytes >= 0) {
    const int64_t left = s->ToldBytes - s->Position;
    if (left <= 0) {
      s->EndFlag = 1;
      return 0;
    }
    if (uint64_t(left) < byteCount) {
      byteCount = uint64_t(left);
      toldEnd = true;
    }
  }
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint64_t total = 0;
  while (total < byteCount) {
    if (s->BufferLeft == 0) {
      s->BufferOffset = 0;
      if (StepByKind(s) < 0) {
        s->EndFlag = 1;
        break;
      }
    }
    uint64_t n = byteCount - total;
    if (n > s->BufferLeft) n = s->BufferLeft;
    std::memcpy(out + total, s->Buffer + s->BufferOffset, size_t(n));
    s->BufferLeft -= n;
    s->BufferOffset += n;
    s->Position += int64_t(n);
    total += n;
  }
  if (toldEnd && total == byteCount) s->EndFlag = 1;
  return int64_t(total);
}

int SeekSoundConvert(SoundConvertState* s, int64_t sample) {
  if (!s->InitFlag || sample < 0) return -1;
  const int64_t target = sample * s->OutFormat.nBlockAlign;
  const int64_t distance = target > s->Position ? target - s->Position : s->Position - target;
  // Repeated seeks to about the same place do not restart the decoder, unless it has ended
  // there: one that stands at its end delivers nothing more, so a move even one frame back
  // (a stream moved to its last frame) must reach it.
  if (distance < 16 && !(s->EndFlag && distance != 0)) return 0;
  if (SeekByKind(s, sample, target) < 0) {
    // The end itself is a place a sound can stand (a stream played to its end), though
    // opusfile refuses it: the state stands there with nothing left to read, and the next
    // seek moves the reader from wherever it is.
    if (target == BytesByKind(s)) {
      s->Position = target;
      s->BufferLeft = 0;
      s->BufferOffset = 0;
      s->EndFlag = 1;
      return 0;
    }
    // Any other seek the decoder refuses moves nothing and is reported.
    return -1;
  }
  s->EndFlag = 0;
  return 0;
}

int SetSoundConvertPreroll(SoundConvertState* s, int64_t sample) {
  s->PrerollPos = uint64_t(sample) * s->OutFormat.nBlockAlign;
  return 0;
}

int QuerySoundConvertFormat(SoundConvertState* s, D_WAVEFORMATEX* out) {
  *out = s->OutFormat;
  return 0;
}

int64_t QuerySoundConvertBytes(SoundConvertState* s) {
  if (!s->InitFlag) return 0;
  return BytesByKind(s);
}

int QuerySoundConvertEnd(SoundConvertState* s) { return s->EndFlag; }

int QuerySoundConvertLoop(SoundConvertState* s, int64_t* outStart, int64_t* outEnd) {
  if (outStart != nullptr) *outStart = -1;
  if (outEnd != nullptr) *outEnd = -1;
  if (!s->InitFlag) return -1;
  if (s->Kind == SCK_VORBIS) return SoundConv_Vorbis_Loop(s, outStart, outEnd);
  if (s->Kind != SCK_WAVE) return -1;
  const WaveReaderState* w = WaveOf(s);
  if (outStart != nullptr) *outStart = w->LoopStart;
  if (outEnd != nullptr) *outEnd = w->LoopEnd;
  return w->LoopStart >= 0 && w->LoopEnd >= 0 ? 0 : -1;
}

int DecodeWholeSoundConvert(SoundConvertState* s, D_WAVEFORMATEX* outFormat, void** outData, uint64_t* outSize) {
  if (!s->InitFlag) return -1;
  int64_t size = QuerySoundConvertBytes(s);
  if (size < 0 || uint64_t(size) > uint64_t(SIZE_MAX) - 1) return -1;
  uint8_t* block = static_cast<uint8_t*>(ZK_ALLOC(size_t(size) + 1));
  if (block == nullptr) return -1;
  SeekSoundConvert(s, 0);
  if (s->Kind == SCK_WAVE && WaveOf(s)->SrcFormat.wFormatTag == SOUND_FORMAT_PCM) {
    // Straight from the stream, from the first data byte whatever was buffered.
    WaveSeek(s, 0);
    size = int64_t(StreamRead(s, block, uint64_t(size)));
    s->Position = size;
  } else {
    size = ReadSoundConvert(s, block, uint64_t(size));
  }
  *outFormat = s->OutFormat;
  *outData = block;
  *outSize = uint64_t(size);
  return 0;
}

int CloseSoundConvert(SoundConvertState* s) {
  if (!s->InitFlag) return -1;
  MemFree(s->Buffer);
  s->Buffer = nullptr;
  CloseByKind(s);
  s->InitFlag = 0;
  return 0;
}

int StartupSoundConvert() {
  if (g_SoundConvertStarted) return -1;
  if (SoundConvPF_Startup() < 0) return -1;
  g_SoundConvertStarted = 1;
  return 0;
}

int ShutdownSoundConvert() {
  if (!g_SoundConvertStarted) return -1;
  SoundConvPF_Shutdown();
  g_SoundConvertStarted = 0;
  return 0;
}
