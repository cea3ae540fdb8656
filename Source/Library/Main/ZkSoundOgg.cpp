// ZkSoundOgg: the Ogg Vorbis and Opus decoders (see ZkSoundOgg.h). The libraries do all the
// decoding; this is the glue between them and the front end's state.
// Ogg files are outside input: the sample total that the libraries read from the last page
// is checked against the file before the front end sizes anything by it, a library seek that
// fails is reported, and a decode error never counts as bytes. A Vorbis stream whose setup
// header the decoder cannot be built from is refused before anything decodes or seeks in it:
// vorbisfile would otherwise decode it with half-built codebooks.
// Multichannel sound leaves the decoders in the WAVE channel order (front left, front right,
// centre, LFE, back, side), so the first two channels are always the front pair.
// A chained Vorbis file plays from its first link on, through every following link of the
// first link's channel count and rate; the first link of another format ends the sound, and
// the sound's total counts only the links before it. A Vorbis file with nothing to play (a
// total of 0, a first read that gives no sample, or a header naming more channels than its
// packets carry) is refused with a log line rather than loaded as silence. A chained Opus
// file follows the same rule with the links of the first one's channel count and order.
// An Opus file's pages are read once at the open, as libogg reads them (a page whose checksum
// fails is passed over): where a page's granule position belies its packets, seeks that
// opusfile would land elsewhere are refused, and a damaged file (a page missing, a packet that
// does not parse) has its frames counted by decoding them, so that streamed it tells the
// length it has loaded whole. In a damaged file every seek starts from a reader opened again:
// where opusfile lands, or whether it refuses, then depends on the place alone, not on what its
// reader has read.
// A move in an Opus link that is not damaged decodes its way to the place: a place a little
// after where the reader stands is decoded to from there, any other from 0.19 s before it (and
// opusfile's seek starts its decoder another 80 ms before that). The frames before the place
// are decoded as floats and dropped: opusfile's 16-bit output dithers every sample it gives,
// which costs nearly as much as the decode and leaves the decoder no different. CELT packets
// then give what a decode from the start gives within the dither; SILK and hybrid packets keep
// in their decoder an echo of the sound before the place that no pre-roll rebuilds (Morvane.h
// states both). In a damaged link a move is opusfile's seek alone.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundOgg.cpp"

#include "ZkSoundOgg.h"

#include <opus.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkLog.h"
#include "ZkMemory.h"

namespace {

constexpr int64_t kOggBufferBytes = 4096;
// No Vorbis or Opus packet gives more than 8192 sample frames, and every packet takes at
// least one byte of the file: a total beyond this many frames per file byte is a lie.
constexpr int64_t kMaxFramesPerFileByte = 8192;
// Negative reads (a hole in the data) tried again before a step gives up.
constexpr int kMaxReadRetries = 16;
// Reads of the open's check whether the packets carry the channels the header names.
constexpr int kProbeReads = 8;

struct VorbisReaderState {
  int32_t ReaderOpen;
  OggVorbis_File* Reader;  // vorbisfile's reader, too big for the Codec area: held apart
  int32_t WordSize;        // bytes per output sample, 1 (unsigned) or 2 (signed)
  int64_t LoopStart;
  int64_t LoopEnd;
  const uint8_t* ChannelOrder;  // the WAVE order of the decoded channels, null when kept
  int32_t PlayLinks;            // leading links of the first link's channels and rate
  int64_t PlayFrames;           // their sample frames, -1 when the library cannot tell
  // A page of the first link tells a granule position above a later page's, or one that its
  // packets belie (VorbisGranulesBeliePackets): vorbisfile's seek, which follows the positions,
  // lands elsewhere than asked, so every seek decodes its way to the place from the first page.
  int32_t GranulesOutOfOrder;
};
static_assert(sizeof(VorbisReaderState) <= SOUND_CONVERT_CODEC_BYTES, "codec area");

struct OpusReaderState {
  int32_t ReaderOpen;
  OggOpusFile* Reader;
  int64_t FrameBytes;  // channels x 2
  const uint8_t* ChannelOrder;  // as VorbisReaderState's
  int32_t PlayLinks;            // leading links of the first link's channel count and order
  int64_t PlayFrames;           // their sample frames, -1 when the library cannot tell
  // Frames [SeekGuardFrom, SeekGuardTo) are where opusfile's seek, led by a page whose
  // granule position its packets belie, lands elsewhere than asked: seeks there are
  // refused (SeekGuardTo <= SeekGuardFrom: none).
  int64_t SeekGuardFrom;
  int64_t SeekGuardTo;
  // The scan found the link damaged: every seek starts from a reader opened again
  // (OpusPcmSeek).
  int32_t Damaged;
};
static_assert(sizeof(OpusReaderState) <= SOUND_CONVERT_CODEC_BYTES, "codec area");

VorbisReaderState* VorbisOf(SoundConvertState* s) { return reinterpret_cast<VorbisReaderState*>(s->Codec); }

bool VorbisGranulesOutOfOrder(SoundConvertState* s);
bool VorbisGranulesBeliePackets(SoundConvertState* s, vorbis_info* info);
OpusReaderState* OpusOf(SoundConvertState* s) { return reinterpret_cast<OpusReaderState*>(s->Codec); }

// --- Stream callbacks: the source is the state's StreamRef ---------------------------------

// vorbisfile reads 0 as the end (a size_t cannot carry -1).
size_t SoundConv_OggRead(void* buffer, size_t itemSize, size_t itemCount, void* source) {
  if (source == nullptr) return 0;
  const StreamRef* ref = static_cast<const StreamRef*>(source);
  return size_t(ref->funcs.Read(buffer, itemSize, itemCount, ref->data));
}

int SoundConv_OggSeek(void* source, int64_t offset, int origin) {
  if (source == nullptr) return -1;
  const StreamRef* ref = static_cast<const StreamRef*>(source);
  return ref->funcs.Seek(ref->data, offset, origin);
}

int SoundConv_OggClose(void*) { return 0; }

long SoundConv_OggTell(void* source) {
  if (source == nullptr) return -1;
  const StreamRef* ref = static_cast<const StreamRef*>(source);
  return long(ref->funcs.Tell(ref->data));
}

int SoundConv_OpusRead(void* source, unsigned char* buffer, int byteCount) {
  if (source == nullptr || byteCount < 0) return -1;
  const StreamRef* ref = static_cast<const StreamRef*>(source);
  return int(ref->funcs.Read(buffer, 1, uint64_t(byteCount), ref->data));
}

int64_t SoundConv_OpusTell(void* source) {
  if (source == nullptr) return -1;
  const StreamRef* ref = static_cast<const StreamRef*>(source);
  return ref->funcs.Tell(ref->data);
}

// The stream's size in bytes (-1 when it cannot tell); the position is kept.
int64_t StreamBytes(SoundConvertState* s) {
  const int64_t here = s->Stream.funcs.Tell(s->Stream.data);
  if (here < 0 || s->Stream.funcs.Seek(s->Stream.data, 0, 2) < 0) return -1;
  const int64_t size = s->Stream.funcs.Tell(s->Stream.data);
  s->Stream.funcs.Seek(s->Stream.data, here, 0);
  return size;
}

// A sample total the file can hold, and a byte size that fits in 64 bits.
// The frames of a chain's first `links` links, as `framesOf(link)` counts them: -1 when a
// link's count is unknown. False when the sum does not fit in 64 bits.
template <typename FramesOf>
bool SumLinkFrames(int32_t links, FramesOf framesOf, int64_t* total) {
  *total = 0;
  for (int32_t link = 0; link < links && *total >= 0; link++) {
    const int64_t frames = framesOf(link);
    if (frames < 0) {
      *total = -1;
    } else if (__builtin_add_overflow(*total, frames, total)) {
      return false;
    }
  }
  return true;
}

bool PlausibleTotal(SoundConvertState* s, int64_t frames, int64_t frameBytes) {
  if (frames < 0) return true;  // unknown: the size query answers -1
  const int64_t fileBytes = StreamBytes(s);
  if (fileBytes <= 0 || fileBytes > INT64_MAX / kMaxFramesPerFileByte) return false;
  if (frames > fileBytes * kMaxFramesPerFileByte) return false;
  return frames <= INT64_MAX / frameBytes;
}

// The Vorbis channel order of 3 to 8 channels (front left, centre, front right, then the
// back and side pairs, LFE last) as the WAVE order: output channel i is decoded channel
// kWaveOrder[n][i]. Opus streams of mapping family 1 use the same order.
const uint8_t kWaveOrder[9][8] = {
    {},                          {},
    {},                          {0, 2, 1},
    {0, 1, 2, 3},                {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},          {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

const uint8_t* WaveOrderOf(int channels) {
  return channels >= 3 && channels <= 8 && channels != 4 ? kWaveOrder[channels] : nullptr;
}

// Opus: mapping family 1 is the Vorbis order; family 0 has one or two channels, family 255
// names no order.
const uint8_t* WaveOrderOf(const OpusHead* head) {
  return head->mapping_family == 1 ? WaveOrderOf(head->channel_count) : nullptr;
}

// Puts the whole frames of `bytes` bytes into the WAVE order, in place.
void ReorderFrames(uint8_t* data, uint64_t bytes, const uint8_t* order, int channels, int sampleBytes) {
  if (order == nullptr) return;
  const uint64_t frameBytes = uint64_t(channels) * uint64_t(sampleBytes);
  uint8_t frame[16];
  for (uint64_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
    std::memcpy(frame, data + at, size_t(frameBytes));
    for (int c = 0; c < channels; c++) {
      std::memcpy(data + at + uint64_t(c) * uint64_t(sampleBytes), frame + order[c] * sampleBytes, size_t(sampleBytes));
    }
  }
}

// Whether libvorbis can build a decoder from the setup of this stream. A failed build leaves
// the stream's information unusable for any later decoder, so it is tried before vorbisfile
// builds its own.
bool VorbisSetupDecodes(vorbis_info* info) {
  if (info == nullptr) return false;
  vorbis_dsp_state dsp;
  if (vorbis_synthesis_init(&dsp, info) != 0) return false;
  vorbis_dsp_clear(&dsp);
  return true;
}

// Whether the packet that vorbisfile decoded last ran out of bits before it was read to its
// end (libogg marks an overrun by dropping the read pointer and setting the end bit).
bool PacketRanDry(const OggVorbis_File* vf) {
  const oggpack_buffer& b = vf->vb.opb;
  return b.ptr == nullptr && b.endbit == 1 && b.endbyte == b.storage;
}

enum class VorbisProbe { Plays, Nothing, ChannelsMissing };

// Reads the first samples of the links that play, from wherever the reader stands (the reader
// is left where the reads took it). A header that names more channels than the packets carry
// makes every packet run out of bits before each channel is read, and decodes to silence.
VorbisProbe ProbeFirstReads(OggVorbis_File* vf, int32_t playLinks) {
  char block[kOggBufferBytes];
  int holes = 0;
  int reads = 0;
  while (reads < kProbeReads) {
    int link = 0;
    const long n = ov_read(vf, block, int(sizeof block), 0, 2, 1, &link);
    if (n == OV_HOLE && ++holes < kMaxReadRetries) continue;
    if (n <= 0 || link >= playLinks) break;
    reads++;
    if (!PacketRanDry(vf)) return VorbisProbe::Plays;
    for (long i = 0; i < n; i++) {
      if (block[i] != 0) return VorbisProbe::Plays;
    }
  }
  return reads == 0 ? VorbisProbe::Nothing : VorbisProbe::ChannelsMissing;
}

bool HasPrefix(const char* text, int length, const char* prefix) {
  const int n = int(std::strlen(prefix));
  return length >= n && std::memcmp(text, prefix, size_t(n)) == 0;
}

}  // namespace

void SoundConv_LoopFromComments(const char* const* comments, const int* lengths, int count, int64_t totalSamples,
                                int64_t* outStart, int64_t* outEnd) {
  int64_t start = -1;
  int64_t length = -1;
  for (int i = 0; i < count; i++) {
    const char* c = comments[i];
    if (c == nullptr) continue;
    const int n = lengths != nullptr ? lengths[i] : int(std::strlen(c));
    if (HasPrefix(c, n, "LOOPSTART=")) {
      start = CodeStr_ParseInt64(TCF_ASCII, c + 10);
    } else if (HasPrefix(c, n, "LOOPLENGTH=")) {
      length = CodeStr_ParseInt64(TCF_ASCII, c + 11);
    }
  }
  *outStart = -1;
  *outEnd = -1;
  if (start >= 0) {
    *outStart = start;
    // Without a length above 0, or with an end past what 64 bits hold, the loop runs to the end.
    int64_t end = 0;
    *outEnd = length > 0 && !__builtin_add_overflow(start, length, &end) ? end : totalSamples;
  } else if (length > 0) {
    *outStart = 0;
    *outEnd = length;
  }
}

// --- Ogg Vorbis -------------------------------------------------------------------------------

int SoundConv_Vorbis_Open(SoundConvertState* s) {
  std::memset(s->Codec, 0, sizeof s->Codec);
  VorbisReaderState* v = VorbisOf(s);
  v->ReaderOpen = 0;
  v->LoopStart = -1;
  v->LoopEnd = -1;
  // One vorbisfile reader serves both reading modes (VorbisAltReader): the library keeps no
  // state between readers.
  v->Reader = static_cast<OggVorbis_File*>(ZK_ALLOC(sizeof(OggVorbis_File)));
  if (v->Reader == nullptr) return -1;
  ov_callbacks callbacks;
  callbacks.read_func = SoundConv_OggRead;
  callbacks.seek_func = SoundConv_OggSeek;
  callbacks.close_func = SoundConv_OggClose;
  callbacks.tell_func = SoundConv_OggTell;
  // The headers of the first link first: the decoder of its setup is built and dropped before
  // vorbisfile goes on to build its own, and so is every further link's.
  if (ov_test_callbacks(&s->Stream, v->Reader, nullptr, 0, callbacks) != 0) {
    MemFree(v->Reader);
    v->Reader = nullptr;
    return -1;
  }
  v->ReaderOpen = 1;
  if (!VorbisSetupDecodes(ov_info(v->Reader, -1)) || ov_test_open(v->Reader) != 0) {
    SoundConv_Vorbis_Close(s);
    return -1;
  }
  for (long link = 1; link < ov_streams(v->Reader); link++) {
    if (!VorbisSetupDecodes(ov_info(v->Reader, int(link)))) {
      SoundConv_Vorbis_Close(s);
      return -1;
    }
  }
  // The sound is the first link's, whichever link the open left the reader in.
  const vorbis_info* info = ov_info(v->Reader, 0);
  const vorbis_comment* comment = ov_comment(v->Reader, 0);
  const int32_t word = s->VorbisSampleBytes == 1 ? 1 : 2;
  if (info == nullptr || info->channels <= 0 || info->channels > 255 || info->rate <= 0 || info->rate > 0x7FFFFFFF) {
    SoundConv_Vorbis_Close(s);
    return -1;
  }
  // The links that continue the first one's sound, and their frames.
  const long links = ov_streams(v->Reader);
  int32_t playLinks = 1;
  while (playLinks < links) {
    const vorbis_info* next = ov_info(v->Reader, playLinks);
    if (next == nullptr || next->channels != info->channels || next->rate != info->rate) break;
    playLinks++;
  }
  int64_t total = 0;
  const auto framesOf = [&](int32_t link) { return int64_t(ov_pcm_total(v->Reader, link)); };
  const bool totalFits = SumLinkFrames(playLinks, framesOf, &total);
  if (!totalFits || !PlausibleTotal(s, total, int64_t(info->channels) * word)) {
    SoundConv_Vorbis_Close(s);
    return -1;
  }
  if (total == 0) {
    AppendLogFormatUTF16LE(ZK_W("Ogg Vorbis ファイルの総サンプル数が 0 のため読み込めません\n"));
    SoundConv_Vorbis_Close(s);
    return -1;
  }
  // Decoding starts at the first byte: the first link's first page, whatever the open left
  // the reader on. Before the sound is taken, its first reads must give samples of the
  // channels the header names.
  VorbisProbe probe = VorbisProbe::Nothing;
  if (ov_raw_seek(v->Reader, 0) == 0) probe = ProbeFirstReads(v->Reader, playLinks);
  if (probe != VorbisProbe::Plays || ov_raw_seek(v->Reader, 0) != 0) {
    if (probe == VorbisProbe::ChannelsMissing) {
      AppendLogFormatUTF16LE(ZK_W("Ogg Vorbis ファイルのデータがヘッダのチャンネル数 %d を満たしていないため読み込めません\n"),
                             int(info->channels));
    } else {
      AppendLogFormatUTF16LE(ZK_W("Ogg Vorbis ファイルに再生できるサンプルが無いため読み込めません(総サンプル数 %lld)\n"),
                             (long long)total);
    }
    SoundConv_Vorbis_Close(s);
    return -1;
  }
  if (playLinks < links) {
    const vorbis_info* other = ov_info(v->Reader, playLinks);
    AppendLogFormatUTF16LE(
        ZK_W("Ogg Vorbis ファイルの %d 番目のリンクは形式が違うため、音声はその前で終わります(%d チャンネル %d Hz の後に %d チャンネル %d Hz)\n"),
        int(playLinks + 1), int(info->channels), int(info->rate), other != nullptr ? int(other->channels) : 0,
        other != nullptr ? int(other->rate) : 0);
  }
  v->PlayLinks = playLinks;
  v->PlayFrames = total;
  v->GranulesOutOfOrder =
      VorbisGranulesOutOfOrder(s) || VorbisGranulesBeliePackets(s, const_cast<vorbis_info*>(info)) ? 1 : 0;
  if (comment != nullptr) {
    SoundConv_LoopFromComments(comment->user_comments, comment->comment_lengths, comment->comments, total,
                               &v->LoopStart, &v->LoopEnd);
  }
  v->WordSize = word;
  v->ChannelOrder = WaveOrderOf(info->channels);
  D_WAVEFORMATEX& out = s->OutFormat;
  out = D_WAVEFORMATEX{};
  out.wFormatTag = SOUND_FORMAT_PCM;
  out.nChannels = uint16_t(info->channels);
  out.nSamplesPerSec = uint32_t(info->rate);
  out.wBitsPerSample = uint16_t(word * 8);
  out.nBlockAlign = uint16_t(info->channels * word);
  out.nAvgBytesPerSec = uint32_t(uint64_t(out.nBlockAlign) * out.nSamplesPerSec);
  out.cbSize = 0;
  s->BufferSize = kOggBufferBytes;
  s->DataSize = total < 0 ? -1 : total * out.nBlockAlign;
  s->Kind = SCK_VORBIS;
  return 0;
}

int SoundConv_Vorbis_Step(SoundConvertState* s) {
  VorbisReaderState* v = VorbisOf(s);
  if (!v->ReaderOpen) return -1;
  for (int attempt = 0; attempt < kMaxReadRetries; attempt++) {
    int link = 0;
    const long n = ov_read(v->Reader, reinterpret_cast<char*>(s->Buffer), int(s->BufferSize), 0, v->WordSize,
                           v->WordSize != 1, &link);
    if (n > 0) {
      // A link of another channel count or rate cannot continue this sound: it ends here.
      const vorbis_info* info = ov_info(v->Reader, link);
      if (link >= v->PlayLinks || info == nullptr || info->channels != s->OutFormat.nChannels ||
          info->rate != long(s->OutFormat.nSamplesPerSec)) {
        return -1;
      }
      s->BufferLeft = uint64_t(n);
      ReorderFrames(s->Buffer, s->BufferLeft, v->ChannelOrder, info->channels, v->WordSize);
      return 0;
    }
    if (n == 0) return -1;
    // A hole in the data reads on; anything else ends the sound.
    if (n != OV_HOLE) return -1;
  }
  return -1;
}

int64_t SoundConv_Vorbis_Bytes(SoundConvertState* s) {
  VorbisReaderState* v = VorbisOf(s);
  if (!v->ReaderOpen) return -1;
  return v->PlayFrames < 0 ? -1 : v->PlayFrames * s->OutFormat.nBlockAlign;
}

int SoundConv_Vorbis_Seek(SoundConvertState* s, int64_t sample) {
  VorbisReaderState* v = VorbisOf(s);
  if (!v->ReaderOpen || (v->PlayFrames >= 0 && sample > v->PlayFrames)) return -1;
  // The start is sought by its byte: decoding from the first page needs no granule position.
  // Where the granule positions cannot be trusted, the place is decoded to from there.
  const bool fromStart = sample == 0 || v->GranulesOutOfOrder;
  if ((fromStart ? ov_raw_seek(v->Reader, 0) : ov_pcm_seek(v->Reader, sample)) != 0) return -1;
  s->BufferLeft = 0;
  s->BufferOffset = 0;
  int64_t reached = fromStart ? 0 : sample;
  while (reached < sample) {
    float** pcm = nullptr;
    int link = 0;
    const int64_t left = sample - reached;
    const long n = ov_read_float(v->Reader, &pcm, int(left < 4096 ? left : 4096), &link);
    if (n == OV_HOLE) continue;
    if (n <= 0 || link >= v->PlayLinks) break;
    reached += n;
  }
  // A sound that ends before the place: the reader stands at its end, and the seek is refused.
  s->Position = reached * s->OutFormat.nBlockAlign;
  return reached == sample ? 0 : -1;
}

int SoundConv_Vorbis_Loop(SoundConvertState* s, int64_t* outStart, int64_t* outEnd) {
  const VorbisReaderState* v = VorbisOf(s);
  if (v->LoopStart < 0 || v->LoopEnd < 0) return -1;
  if (outStart != nullptr) *outStart = v->LoopStart;
  if (outEnd != nullptr) *outEnd = v->LoopEnd;
  return 0;
}

int SoundConv_Vorbis_Close(SoundConvertState* s) {
  VorbisReaderState* v = VorbisOf(s);
  if (v->ReaderOpen) {
    ov_clear(v->Reader);
    v->ReaderOpen = 0;
  }
  MemFree(v->Reader);
  v->Reader = nullptr;
  return 0;
}

// --- Opus -------------------------------------------------------------------------------------

namespace {

// Frames opusfile decodes before a place it seeks to (its preroll of 80 ms), and the margin
// kept around a damaged page beyond it.
constexpr int64_t kOpusSeekMargin = 3840 + 960;

// a + b, held at the ends of the 64-bit range where the sum passes them: granule positions
// come from the file and may be anything.
int64_t AddHeld(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The Ogg page checksum (polynomial 0x04C11DB7, not reflected, from 0), by a table of the
// byte steps.
struct OggCrcTable {
  uint32_t step[256];
  OggCrcTable() {
    for (uint32_t b = 0; b < 256; b++) {
      uint32_t crc = b << 24;
      for (int k = 0; k < 8; k++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
      step[b] = crc;
    }
  }
};

uint32_t OggCrcUpdate(uint32_t crc, const uint8_t* p, uint32_t n) {
  static const OggCrcTable table;
  for (uint32_t i = 0; i < n; i++) crc = crc << 8 ^ table.step[(crc >> 24) ^ p[i]];
  return crc;
}

// The offset of the next capture pattern ("OggS") at or after `from`, -1 when there is none:
// where a page does not hold, libogg looks for the next one so.
int64_t FindOggCapture(const StreamFuncs& f, void* data, int64_t from) {
  uint8_t chunk[4096];
  for (;;) {
    if (f.Seek(data, from, 0) < 0) return -1;
    const uint64_t got = f.Read(chunk, 1, sizeof chunk, data);
    if (got < 4) return -1;
    for (uint64_t i = 0; i + 4 <= got; i++) {
      if (std::memcmp(chunk + i, "OggS", 4) == 0) return from + int64_t(i);
    }
    from += int64_t(got) - 3;
  }
}

// Reads the page at `at`: its head and lacing into `head` (27 + 255 bytes) and, with `body`
// (255 * 255 bytes), its data, which must then match the page's checksum. Returns the page's
// length; 0 when the bytes there make no such page; -1 when the stream ends before a page head.
int64_t ReadOggPage(const StreamFuncs& f, void* data, int64_t at, uint8_t* head, uint8_t* body) {
  if (f.Seek(data, at, 0) < 0 || f.Read(head, 1, 27, data) != 27) return -1;
  if (std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) return 0;
  const int count = head[26];
  if (count > 0 && f.Read(head + 27, 1, uint64_t(count), data) != uint64_t(count)) return 0;
  uint32_t size = 0;
  for (int i = 0; i < count; i++) size += head[27 + i];
  if (body != nullptr) {
    if (size > 0 && f.Read(body, 1, size, data) != size) return 0;
    const uint32_t told = ReadLe32(head + 22);
    std::memset(head + 22, 0, 4);
    if (OggCrcUpdate(OggCrcUpdate(0, head, uint32_t(27 + count)), body, size) != told) return 0;
  }
  return 27 + count + int64_t(size);
}

// The granule positions of the first link's pages in their order. With `checked`, pages whose
// checksum fails are passed over, as libogg passes them over; without it only the page heads
// are read, and the walk gives up (returns -1) at anything that is not a plain run of pages of
// one stream, for the checked walk to decide. Returns 1 when a page tells a position above a
// later page's, 0 when none does.
int WalkVorbisGranules(const StreamFuncs& f, void* data, uint8_t* body, bool checked) {
  bool first = true;
  uint32_t serial = 0;
  int64_t highest = -1;
  int64_t at = 0;
  for (int pages = 0; pages < (1 << 22); pages++) {
    uint8_t head[27 + 255];
    const int64_t length = ReadOggPage(f, data, at, head, checked ? body : nullptr);
    if (length < 0) break;
    if (length == 0) {
      if (!checked) return -1;
      at = FindOggCapture(f, data, at + 1);
      if (at < 0) break;
      continue;
    }
    at += length;
    const uint32_t pageSerial = ReadLe32(head + 14);
    if (first) {
      serial = pageSerial;
      first = false;
    } else if (pageSerial != serial) {
      if (!checked) return -1;
      continue;
    }
    const int64_t granule = int64_t(uint64_t(ReadLe32(head + 6)) | uint64_t(ReadLe32(head + 10)) << 32);
    if (granule != -1) {
      if (granule < highest) return checked ? 1 : -1;
      if (granule > highest) highest = granule;
    }
    if (head[5] & 4) break;  // the link's last page
  }
  return 0;
}

// Whether a page of the first link tells a granule position above that of a later page of it
// (pages whose checksum fails passed over). A file of whole pages in order is told by their
// heads alone; anything else is read again page by page with the checksums. Leaves the stream
// where it stood.
bool VorbisGranulesOutOfOrder(SoundConvertState* s) {
  const StreamFuncs& f = s->Stream.funcs;
  void* data = s->Stream.data;
  const int64_t stood = f.Tell(data);
  if (stood < 0) return false;
  int found = WalkVorbisGranules(f, data, nullptr, false);
  if (found < 0) {
    uint8_t* body = static_cast<uint8_t*>(ZK_ALLOC(255 * 255));
    found = body != nullptr ? WalkVorbisGranules(f, data, body, true) : 0;
    if (body != nullptr) MemFree(body);
  }
  f.Seek(data, stood, 0);
  return found == 1;
}

// Whether the first link's pages tell granule positions that its packets belie: a page whose
// position is not the first audio page's plus the frames of the packets completed since (the
// last page may trim less than a long block of them), a page missing from the sequence, or an
// audio packet that does not parse. vorbisfile's seek places a page's packets by its position:
// in or past such a page it lands elsewhere than asked, where a decode from the start (a Sound
// loaded whole) finds what the packets hold. The pages are those vorbisfile reads (libogg passes
// over bytes whose checksum fails). Leaves the stream where it stood.
bool VorbisGranulesBeliePackets(SoundConvertState* s, vorbis_info* info) {
  const StreamFuncs& f = s->Stream.funcs;
  void* data = s->Stream.data;
  const int64_t stood = f.Tell(data);
  if (stood < 0 || f.Seek(data, 0, 0) < 0) return false;
  const long longBlock = vorbis_info_blocksize(info, 1);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  ogg_stream_state stream;
  bool streamOpen = false;
  int headers = 0;
  long previous = 0;        // the block size of the last audio packet
  int64_t reference = -1;   // the position of the last page that ends audio packets
  int64_t frames = 0;       // frames of the audio packets completed since that page
  bool belied = false;
  for (bool ended = false; !belied && !ended;) {
    ogg_page page;
    const int got = ogg_sync_pageout(&sync, &page);
    if (got < 0) continue;
    if (got == 0) {
      constexpr long kChunk = 8192;
      char* buffer = ogg_sync_buffer(&sync, kChunk);
      const uint64_t n = buffer != nullptr ? f.Read(buffer, 1, kChunk, data) : 0;
      if (n == 0 || n > uint64_t(kChunk)) break;
      ogg_sync_wrote(&sync, long(n));
      continue;
    }
    if (!streamOpen) {
      if (ogg_stream_init(&stream, ogg_page_serialno(&page)) != 0) break;
      streamOpen = true;
    } else if (ogg_page_serialno(&page) != stream.serialno) {
      continue;
    }
    ended = ogg_page_eos(&page) != 0;
    if (ogg_stream_pagein(&stream, &page) != 0) continue;
    bool audio = false;
    ogg_packet packet;
    for (int r; !belied && (r = ogg_stream_packetout(&stream, &packet)) != 0;) {
      if (r < 0) {
        belied = true;
      } else if (headers < 3) {
        headers++;
      } else if (packet.bytes > 0) {
        const long block = vorbis_packet_blocksize(info, &packet);
        if (block <= 0) {
          belied = true;
        } else {
          if (previous > 0) frames += previous / 4 + block / 4;
          previous = block;
          audio = true;
        }
      }
    }
    const int64_t granule = ogg_page_granulepos(&page);
    if (belied || !audio || granule == -1) continue;
    if (reference >= 0) {
      int64_t expected = 0;
      if (__builtin_add_overflow(reference, frames, &expected)) {
        belied = true;
      } else if (ended) {
        belied = granule > expected || expected - granule >= longBlock;
      } else {
        belied = granule != expected;
      }
    }
    reference = granule;
    frames = 0;
  }
  if (streamOpen) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  f.Seek(data, stood, 0);
  return belied;
}

// Reads the first link's pages from the stream's start and leaves the stream where it stood.
// The pages are those opusfile reads: bytes that do not make a page whose checksum holds are
// passed over to the next capture pattern, as libogg passes them over (a page of damaged bytes
// plays no part in opusfile's seek). Finds the frames where opusfile's seek cannot be trusted: around
// the pages whose granule position is not what the packets before them add up to (the first
// audio page's position taken as given, as opusfile takes it for the link's start, and the
// last page's end trim allowed). opusfile places a page's packets by its
// granule position: a seek that lands in or near such a page, or that a wrong but still
// rising position leads there, lands elsewhere than asked. Whether the link is damaged
// otherwise too: a page missing from the sequence, a packet that does not parse, no last
// page. Every sum of positions read from the file is held within 64 bits: a sum past them
// cannot be a right position, and counts as one that belies its packets. Gives false when the
// pages cannot be read at all.
bool ScanOpusPages(SoundConvertState* s, OpusReaderState* o, bool* damaged) {
  o->SeekGuardFrom = 0;
  o->SeekGuardTo = 0;
  *damaged = false;
  const StreamFuncs& f = s->Stream.funcs;
  void* data = s->Stream.data;
  const int64_t stood = f.Tell(data);
  if (stood < 0) return false;
  // A page body, and a packet put together from its pieces.
  constexpr uint32_t kBody = 255 * 255;
  constexpr uint32_t kPacket = 4 * kBody;
  uint8_t* body = static_cast<uint8_t*>(ZK_ALLOC(kBody + kPacket));
  if (body == nullptr) return false;
  uint8_t* packet = body + kBody;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  bool first = true;
  bool ended = false;
  int headerPackets = 0;    // of the two header packets, those complete
  bool packetOpen = false;  // a packet continues onto the next page
  uint32_t packetBytes = 0;
  int64_t reference = -1;   // the granule position of the last page taken as right
  int64_t frames = 0;       // frames of the packets completed since that page
  int64_t preSkip = 0;
  int64_t guardFrom = INT64_MAX;
  int64_t guardTo = INT64_MIN;
  int64_t at = 0;
  for (int pages = 0; pages < (1 << 22) && !ended; pages++) {
    uint8_t head[27 + 255];
    const int64_t length = ReadOggPage(f, data, at, head, body);
    if (length < 0) break;
    if (length == 0) {
      at = FindOggCapture(f, data, at + 1);
      if (at < 0) break;
      continue;
    }
    at += length;
    const int count = head[26];
    const int headersBefore = headerPackets;
    const uint32_t pageSerial = ReadLe32(head + 14);
    const uint32_t pageSequence = ReadLe32(head + 18);
    if (first) {
      serial = pageSerial;
      first = false;
    } else if (pageSerial != serial) {
      continue;
    } else if (pageSequence != sequence + 1) {
      *damaged = true;
    }
    sequence = pageSequence;
    if (!(head[5] & 1) && packetOpen) {
      *damaged = true;
      packetOpen = false;
    }
    uint32_t offset = 0;
    for (int i = 0; i < count; i++) {
      const uint32_t lace = head[27 + i];
      if (!packetOpen) {
        packetBytes = 0;
        packetOpen = true;
      }
      // A packet longer than the buffer is only counted on to past its size.
      if (packetBytes + lace <= kPacket) std::memcpy(packet + packetBytes, body + offset, lace);
      if (packetBytes <= kPacket) packetBytes += lace;
      offset += lace;
      if (lace == 255) continue;
      packetOpen = false;
      if (headerPackets < 2) {
        if (headerPackets == 0 && packetBytes >= 12) preSkip = int64_t(packet[10]) | int64_t(packet[11]) << 8;
        headerPackets++;
        continue;
      }
      if (packetBytes == 0) continue;  // an empty packet decodes to nothing
      unsigned char toc = 0;
      const unsigned char* pieces[48];
      opus_int16 sizes[48];
      const int n = packetBytes > kPacket ? -1 : opus_packet_get_nb_samples(packet, opus_int32(packetBytes), 48000);
      if (n <= 0 || opus_packet_parse(packet, opus_int32(packetBytes), &toc, pieces, sizes, nullptr) < 0) {
        *damaged = true;
        continue;
      }
      frames = AddHeld(frames, n);
    }
    int64_t granule = 0;
    std::memcpy(&granule, head + 6, 8);
    ended = (head[5] & 4) != 0;
    // The header pages place no audio: the first page that follows them is the reference.
    if (headersBefore < 2 || granule == -1) continue;
    if (reference < 0) {
      reference = granule;
      frames = 0;
      continue;
    }
    int64_t expected = 0;
    const bool beyond = __builtin_add_overflow(reference, frames, &expected);
    if (beyond) expected = INT64_MAX;
    const bool endTrim = ended && granule >= reference && granule <= expected;
    if (beyond || (granule != expected && !endTrim)) {
      *damaged = true;
      int64_t lo = reference;
      int64_t hi = expected;
      // A position that still rises leads seeks between it and the right one astray too.
      if (granule >= reference) {
        if (granule < lo) lo = granule;
        if (granule > hi) hi = granule;
      }
      guardFrom = std::min(guardFrom, AddHeld(lo, -preSkip));
      guardTo = std::max(guardTo, AddHeld(hi, -preSkip));
    }
    reference = expected;
    frames = 0;
  }
  if (!ended) *damaged = true;
  MemFree(body);
  f.Seek(data, stood, 0);
  if (guardFrom < guardTo) {
    o->SeekGuardFrom = AddHeld(guardFrom, -kOpusSeekMargin);
    o->SeekGuardTo = AddHeld(guardTo, kOpusSeekMargin);
  }
  return true;
}

// The frames the step gives from the reader's place on, read as the step reads them (a hole
// read again, any other failure or a link of another format the end), up to `most`.
int64_t CountOpusFrames(SoundConvertState* s, OpusReaderState* o, int64_t most) {
  opus_int16 scratch[4096];
  int64_t counted = 0;
  while (counted < most) {
    int n = 0;
    int link = 0;
    for (int attempt = 0; attempt < kMaxReadRetries; attempt++) {
      n = op_read(o->Reader, scratch, int(sizeof scratch / sizeof scratch[0]), &link);
      if (n != OP_HOLE) break;
    }
    if (n <= 0) break;
    const OpusHead* head = op_head(o->Reader, link);
    if (link >= o->PlayLinks || head == nullptr || head->channel_count != s->OutFormat.nChannels ||
        WaveOrderOf(head) != o->ChannelOrder) {
      break;
    }
    counted += n;
  }
  return counted < most ? counted : most;
}

// opusfile's reader of the state's stream from its first byte, or null.
OggOpusFile* OpenOpusReader(SoundConvertState* s) {
  if (s->Stream.funcs.Seek(s->Stream.data, 0, 0) < 0) return nullptr;
  OpusFileCallbacks callbacks;
  callbacks.read = SoundConv_OpusRead;
  callbacks.seek = SoundConv_OggSeek;
  callbacks.tell = SoundConv_OpusTell;
  callbacks.close = SoundConv_OggClose;
  int error = 0;
  return op_open_callbacks(&s->Stream, &callbacks, nullptr, 0, &error);
}

}  // namespace

int SoundConv_Opus_Open(SoundConvertState* s) {
  std::memset(s->Codec, 0, sizeof s->Codec);
  OpusReaderState* o = OpusOf(s);
  o->ReaderOpen = 0;
  o->Reader = OpenOpusReader(s);
  if (o->Reader == nullptr) return -1;
  o->ReaderOpen = 1;
  // The sound is the first link's.
  const OpusHead* head = op_head(o->Reader, 0);
  if (head == nullptr || head->channel_count <= 0 || head->channel_count > 255) {
    SoundConv_Opus_Close(s);
    return -1;
  }
  // Only a stream opusfile took as Opus has its pages scanned (the reader's place is kept).
  bool damaged = false;
  ScanOpusPages(s, o, &damaged);
  o->Damaged = damaged ? 1 : 0;
  // Opus always decodes at 48000 Hz, whatever rate the head names.
  o->FrameBytes = int64_t(head->channel_count) * 2;
  o->ChannelOrder = WaveOrderOf(head);
  // The links that continue the first one's sound (the step ends it at the first of another
  // channel count or order), and their frames.
  const int links = op_link_count(o->Reader);
  int32_t playLinks = 1;
  while (playLinks < links) {
    const OpusHead* next = op_head(o->Reader, playLinks);
    if (next == nullptr || next->channel_count != head->channel_count || WaveOrderOf(next) != o->ChannelOrder) break;
    playLinks++;
  }
  int64_t total = 0;
  const auto framesOf = [&](int32_t link) { return int64_t(op_pcm_total(o->Reader, link)); };
  const bool totalFits = SumLinkFrames(playLinks, framesOf, &total);
  if (!totalFits || !PlausibleTotal(s, total, o->FrameBytes)) {
    SoundConv_Opus_Close(s);
    return -1;
  }
  if (playLinks < links) {
    const OpusHead* other = op_head(o->Reader, playLinks);
    AppendLogFormatUTF16LE(
        ZK_W("Opus ファイルの %d 番目のリンクは形式が違うため、音声はその前で終わります(%d チャンネルの後に %d チャンネル)\n"),
        int(playLinks + 1), int(head->channel_count), other != nullptr ? int(other->channel_count) : 0);
  }
  o->PlayLinks = playLinks;
  o->PlayFrames = total;
  D_WAVEFORMATEX& out = s->OutFormat;
  out = D_WAVEFORMATEX{};
  out.wFormatTag = SOUND_FORMAT_PCM;
  out.nChannels = uint16_t(head->channel_count);
  out.nSamplesPerSec = 48000;
  out.wBitsPerSample = 16;
  out.nBlockAlign = uint16_t(o->FrameBytes);
  out.nAvgBytesPerSec = 48000u * out.nBlockAlign;
  out.cbSize = 0;
  // A damaged file plays fewer frames than its last page tells when a page goes missing or
  // a packet does not decode: its frames are counted by reading them as a whole load does, so
  // that streamed it tells the length it has loaded whole. The reader then starts again.
  if (damaged && total > 0) {
    const int64_t counted = CountOpusFrames(s, o, total);
    op_free(o->Reader);
    o->ReaderOpen = 0;
    o->Reader = OpenOpusReader(s);
    if (o->Reader == nullptr) return -1;
    o->ReaderOpen = 1;
    total = counted;
    o->PlayFrames = total;
  }
  s->BufferSize = kOggBufferBytes;
  s->DataSize = total < 0 ? -1 : total * o->FrameBytes;
  s->Kind = SCK_OPUS;
  return 0;
}

int SoundConv_Opus_Step(SoundConvertState* s) {
  OpusReaderState* o = OpusOf(s);
  if (!o->ReaderOpen) return -1;
  const int capacity = int(s->BufferSize / o->FrameBytes * o->FrameBytes / 2);
  for (int attempt = 0; attempt < kMaxReadRetries; attempt++) {
    int link = 0;
    const int n = op_read(o->Reader, reinterpret_cast<opus_int16*>(s->Buffer), capacity, &link);
    if (n > 0) {
      // op_read gives the channels of the link it read: a link of another channel count or
      // order cannot continue this sound, and its samples would not fill n frames of it.
      const OpusHead* head = op_head(o->Reader, link);
      if (link >= o->PlayLinks || head == nullptr || head->channel_count != s->OutFormat.nChannels ||
          WaveOrderOf(head) != o->ChannelOrder) {
        return -1;
      }
      s->BufferLeft = uint64_t(n) * uint64_t(o->FrameBytes);
      ReorderFrames(s->Buffer, s->BufferLeft, o->ChannelOrder, head->channel_count, 2);
      return 0;
    }
    if (n == 0) return -1;
    // A hole in the data reads on; anything else ends the sound.
    if (n != OP_HOLE) return -1;
  }
  return -1;
}

int64_t SoundConv_Opus_Bytes(SoundConvertState* s) {
  OpusReaderState* o = OpusOf(s);
  if (!o->ReaderOpen) return -1;
  return o->PlayFrames < 0 ? -1 : o->PlayFrames * o->FrameBytes;
}

namespace {

// Frames decoded and dropped before a place the reader is put at: opusfile's seek starts its
// decoder again 80 ms before the place, which leaves a CELT stream off by thousands of steps
// for tens of milliseconds after it (a sixth of full scale in noise at first); from this many
// more frames (0.19 s) before the place it gives the samples of a decoder that never stopped,
// within a few steps of the dither: CELT noise up to 25 steps from opusdec's decode over a
// second of it and 27 over a minute, the dither alone some 20 (over the second, 0.2 s: 22
// steps for 5 % more instructions a move; 0.18 s: 27; 0.16 s: 35).
constexpr int64_t kOpusSettleFrames = 9120;

// opusfile's seek starts from what its reader has read: past a page whose granule position
// belies its packets it takes itself to be where that position says, and a seek from there
// lands elsewhere even for a place before the page (in a file whose third page claims 0 for
// 96000, a move to frame 100 made from beyond that page plays other frames). Where a page is
// cut short, opusfile that has read to the end refuses every place, the start too, and its own
// return to the first byte reads nothing more. In a damaged link every seek therefore starts
// from a reader opened again, so that where it lands, and whether it is refused, depends on
// the place alone; the start is always found. A reader that cannot be opened again is closed,
// and every later read and seek fails.
int OpusPcmSeek(SoundConvertState* s, OpusReaderState* o, int64_t sample) {
  if (!o->Damaged) return op_pcm_seek(o->Reader, sample);
  if (o->ReaderOpen) op_free(o->Reader);
  o->ReaderOpen = 0;
  o->Reader = OpenOpusReader(s);
  if (o->Reader == nullptr) return -1;
  o->ReaderOpen = 1;
  return sample == 0 ? 0 : op_pcm_seek(o->Reader, sample);
}

bool InSeekGuard(const OpusReaderState* o, int64_t sample) {
  return sample >= o->SeekGuardFrom && sample < o->SeekGuardTo;
}

// Decodes and drops `frames` frames from where the reader stands. As floats: the decoder's
// state is the same, and opusfile's dithered 16-bit conversion is not paid (its dither starts
// again at the next 16-bit read).
bool SkipOpusFrames(OpusReaderState* o, int64_t frames) {
  float scratch[4096];
  int holes = 0;
  while (frames > 0) {
    const OpusHead* head = op_head(o->Reader, -1);
    if (head == nullptr || head->channel_count <= 0) return false;
    const int64_t room = int64_t(sizeof scratch / sizeof scratch[0]) / head->channel_count;
    const int n = op_read_float(o->Reader, scratch, int((frames < room ? frames : room) * head->channel_count), nullptr);
    if (n == OP_HOLE && ++holes < kMaxReadRetries) continue;
    if (n <= 0) return false;
    frames -= n;
  }
  return true;
}

// opusfile's seek to a place less than this many frames (90 ms) after where its reader stands
// decodes on from there instead of seeking. Where the reader holds decoded samples not yet
// read (a packet longer than the last read), that gives those samples before the place.
constexpr int64_t kOpusfileDecodesOn = 90 * 48;

// Puts the reader of a link that is not damaged at frame `sample` (short of the end) with its
// decoder settled there, as a reader that has decoded up to there stands: a place a little
// after the reader is decoded to from where it stands; any other is sought kOpusSettleFrames
// before and decoded to from there (far enough from the reader that opusfile seeks). Where that
// cannot be had, opusfile's own seek. 0, or opusfile's refusal.
int OpusSettledSeek(SoundConvertState* s, OpusReaderState* o, int64_t sample) {
  if (sample > 0 && !o->Damaged) {
    const int64_t at = op_pcm_tell(o->Reader);
    if (at >= 0 && at <= sample && sample - at <= kOpusSettleFrames + kOpusfileDecodesOn) {
      if (SkipOpusFrames(o, sample - at)) return 0;
    } else {
      const int64_t from = sample > kOpusSettleFrames ? sample - kOpusSettleFrames : 0;
      if (op_pcm_seek(o->Reader, from) == 0 && SkipOpusFrames(o, sample - from)) return 0;
    }
  }
  return OpusPcmSeek(s, o, sample);
}

// Puts opusfile's reader back at frame `held` (counted by what it has given since its open or
// its last seek: opusfile's own count follows the granule positions, which a damaged page
// throws) after a seek it refused, so that it goes on with the samples it would have given:
// from a little before the place, or, where opusfile refuses that too (it refuses positions
// past a damaged page), from the first frame, decoding its way there. That costs a decode of
// the sound up to there, paid only by damaged files. A reader at the end of the sound needs no
// place: nothing is read there.
bool OpusReaderBackAt(SoundConvertState* s, OpusReaderState* o, int64_t held) {
  if (o->PlayFrames >= 0 && held >= o->PlayFrames) return true;
  int64_t near = held > kOpusSettleFrames ? held - kOpusSettleFrames : 0;
  // Not from where a damaged page leads the seek astray: from before it.
  if (near > 0 && InSeekGuard(o, near)) near = o->SeekGuardFrom > 0 ? o->SeekGuardFrom : 0;
  for (const int64_t from : {near, int64_t(0)}) {
    if (OpusPcmSeek(s, o, from) == 0 && SkipOpusFrames(o, held - from)) return true;
    if (from == 0) break;
  }
  return false;
}

}  // namespace

int SoundConv_Opus_Seek(SoundConvertState* s, int64_t sample) {
  OpusReaderState* o = OpusOf(s);
  if (!o->ReaderOpen || (o->PlayFrames >= 0 && sample > o->PlayFrames)) return -1;
  // The end itself needs no library seek (opusfile refuses it): the front end hands out
  // nothing past the total.
  // Where a damaged page leads opusfile's seek astray the seek is refused before opusfile
  // moves its reader. The start is always found (OpusPcmSeek).
  if (sample != 0 && sample != o->PlayFrames && InSeekGuard(o, sample)) return -1;
  if (sample != o->PlayFrames) {
    const int64_t held = (s->Position + int64_t(s->BufferLeft)) / o->FrameBytes;
    if (OpusSettledSeek(s, o, sample) != 0) {
      if (!o->ReaderOpen) return -1;
      // opusfile has searched the file for the position it refuses and left its reader
      // elsewhere: the reader goes back to just after the samples held, so that a refused
      // seek moves nothing. Where it cannot, the samples held are dropped and the position
      // is what opusfile tells.
      if (!OpusReaderBackAt(s, o, held)) {
        if (!o->ReaderOpen) return -1;
        const int64_t at = op_pcm_tell(o->Reader);
        s->BufferLeft = 0;
        s->BufferOffset = 0;
        if (at >= 0) s->Position = at * s->OutFormat.nBlockAlign;
      }
      return -1;
    }
  }
  s->BufferLeft = 0;
  s->BufferOffset = 0;
  s->Position = sample * s->OutFormat.nBlockAlign;
  return 0;
}

int SoundConv_Opus_Damaged(const SoundConvertState* s) {
  if (s == nullptr || s->InitFlag != 1 || s->Kind != SCK_OPUS) return 0;
  return reinterpret_cast<const OpusReaderState*>(s->Codec)->Damaged != 0 ? 1 : 0;
}

int SoundConv_Opus_Close(SoundConvertState* s) {
  OpusReaderState* o = OpusOf(s);
  if (o->ReaderOpen) {
    op_free(o->Reader);
    o->ReaderOpen = 0;
  }
  o->Reader = nullptr;
  return 0;
}
