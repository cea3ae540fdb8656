// The Audio Compression Manager readers without the platform: the MPEG audio frame-header
// parser and ID3 skip as tables, the MP3 frame scan over synthetic frame images (tags, mixed
// rates, refused headers, trailing bytes), and the reader's steps, seeks and decode-ahead
// over a fake codec whose output is known (one stereo 16-bit frame per source byte, or more);
// format blocks handed to the codec are never shorter than they claim (checked by the
// sanitizers natively); the fields a codec divides by or sizes from are checked against their
// format's rules before the codec sees them; the output buffer holds what the codec says a
// piece becomes, and a conversion that moves nothing is a failure, not the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZkMemory.h"
#include "ZkSoundAcm.h"
#include "ZkSoundConvert.h"
#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// --- Frame headers ----------------------------------------------------------------------------

struct HeaderCase {
  uint8_t b[4];
  int result;
  int frameSize;
  int frameSamples;
  int rate;
  int bitrate;
  int channels;
};

TEST(SoundAcmPureTest, FrameHeadersAsTheTablesGiveThem) {
  const HeaderCase cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 0, 417, 1152, 44100, 128, 2},   // MPEG-1 Layer III, 128 kbit/s
      {{0xFF, 0xFB, 0x92, 0xC0}, 0, 418, 1152, 44100, 128, 1},   // padded, single channel
      {{0xFF, 0xF3, 0xD0, 0x00}, 0, 470, 576, 22050, 144, 2},    // MPEG-2 Layer III, index 13
      {{0xFF, 0xF3, 0xE2, 0x00}, 0, 523, 576, 22050, 160, 2},    // index 14, padded
      {{0xFF, 0xFF, 0x18, 0x00}, 0, 48, 384, 32000, 32, 2},      // Layer I, 32 kbit/s
      {{0xFF, 0xE3, 0x10, 0x00}, 0, 52, 576, 11025, 8, 2},       // MPEG-2.5 Layer III
      {{0xFF, 0xF5, 0x90, 0x00}, 0, 522, 1152, 22050, 80, 2},    // MPEG-2 Layer II: 1152 samples
      {{0xFF, 0xFD, 0x90, 0x00}, 0, 522, 1152, 44100, 160, 2},   // Layer II: its own bit rates
      {{0xFF, 0xEB, 0x90, 0x00}, -1, 0, 0, 0, 0, 0},             // version bits 01
      {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0, 0},             // layer bits 00
      {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0, 0},             // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0, 0},             // rate index 3
      {{0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0},             // no sync
      {{0xFF, 0xDB, 0x90, 0x00}, -2, 0, 0, 0, 0, 0},             // sync bits of the second byte
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.b[1]) << " " << int(c.b[2]) << " " << int(c.b[3]));
    MpegAudioFrameInfo f{};
    ASSERT_EQ(ParseMpegAudioFrameHeader(c.b, &f), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(f.Bitrate, c.bitrate);
    EXPECT_EQ(f.SampleRate, c.rate);
    EXPECT_EQ(f.FrameSize, c.frameSize);
    EXPECT_EQ(f.FrameSamples, c.frameSamples);
    EXPECT_EQ(f.Channels, c.channels);
  }
  MpegAudioFrameInfo f{};
  const uint8_t layer2[4] = {0xFF, 0xFD, 0xA0, 0x00};
  ASSERT_EQ(ParseMpegAudioFrameHeader(layer2, &f), 0);
  EXPECT_EQ(f.Bitrate, 192);
}

TEST(SoundAcmPureTest, TheScanStartsAfterAnId3Tag) {
  struct Case {
    uint8_t head[10];
    int64_t start;
  } cases[] = {
      {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x07, 0x68}, 1020},  // version 4, footer flag, size 1000
      {{'I', 'D', '3', 3, 0, 0x10, 0, 0, 0x07, 0x68}, 1010},  // version 3: no footer
      {{'I', 'D', '3', 4, 0, 0x00, 0, 0, 0x07, 0x68}, 1010},
      {{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 0xFFFFFFF + 10},
      {{0xFF, 0xFB, 0x90, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Mp3AudioStart(c.head, 10), c.start);
  EXPECT_EQ(Mp3AudioStart(cases[0].head, 9), 0);
}

// --- A fake codec -------------------------------------------------------------------------------
// Source tag 0x7777 (and MP3's 0x55) decodes to 16-bit stereo at 8000 Hz: one frame per
// source byte, both samples = the byte x 3.

constexpr uint16_t kFakeTag = 0x7777;

struct FakeStream {
  int ordinal;  // 1 for the first stream opened, ...
};

struct FakeCodec {
  int opens = 0;
  int suggests = 0;
  bool anyTag = false;           // take every format tag (else only the fake's and MP3's)
  uint32_t framesPerByte = 1;    // output frames per source byte
  bool wholeOrNothing = false;   // refuse a conversion whose output does not fit whole
  int64_t stuckFrom = -1;        // from this source offset on, conversions take nothing
  int64_t silentBelow = 0;       // source bytes below this offset give no output (a delay)
  int failPrepareOfStream = 0;  // the ordinal whose prepare fails, 0 for none
  int32_t metric = 32;          // the format size acmMetrics gives
  bool metricFails = false;
  Bytes lastSrcFormat;          // the whole format block the codec saw at its last suggest
  std::vector<std::pair<int, int64_t>> converts;  // (stream ordinal, source offset)
  const uint8_t* srcBase = nullptr;
} g_Fake;

uint32_t FakeSuggest(void*, D_WAVEFORMATEX* src, D_WAVEFORMATEX* dst, uint32_t, uint32_t) {
  g_Fake.suggests++;
  if (!g_Fake.anyTag && src->wFormatTag != kFakeTag && src->wFormatTag != 0x55) return 512;
  // The codec reads the whole block the format describes.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(src);
  g_Fake.lastSrcFormat.assign(bytes, bytes + 18 + src->cbSize);
  *dst = D_WAVEFORMATEX{SOUND_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
  return 0;
}
uint32_t FakeOpen(D_HACMSTREAM* out, void*, D_WAVEFORMATEX*, D_WAVEFORMATEX*, void*, uintptr_t, uintptr_t, uint32_t) {
  *out = new FakeStream{++g_Fake.opens};
  return 0;
}
uint32_t FakeClose(D_HACMSTREAM s, uint32_t) {
  delete static_cast<FakeStream*>(s);
  return 0;
}
uint32_t FakeMetrics(void*, uint32_t metric, void* out) {
  if (metric != D_ACM_METRIC_MAX_SIZE_FORMAT || g_Fake.metricFails) return 1;
  *static_cast<uint32_t*>(out) = uint32_t(g_Fake.metric);
  return 0;
}
uint32_t FakePrepare(D_HACMSTREAM s, D_ACMSTREAMHEADER* h, uint32_t) {
  if (h->cbStruct != 128) return 11;
  return static_cast<FakeStream*>(s)->ordinal == g_Fake.failPrepareOfStream ? 11 : 0;
}
uint32_t FakeConvert(D_HACMSTREAM s, D_ACMSTREAMHEADER* h, uint32_t flags) {
  if (flags != D_ACM_STREAMCONVERTF_BLOCKALIGN) return 11;
  // Every stream's first conversion starts at the data's first byte.
  if (g_Fake.srcBase == nullptr) g_Fake.srcBase = h->pbSrc;
  const int64_t offset = h->pbSrc - g_Fake.srcBase;
  g_Fake.converts.push_back({static_cast<FakeStream*>(s)->ordinal, offset});
  const uint32_t perByte = 4 * g_Fake.framesPerByte;
  if (g_Fake.wholeOrNothing && h->cbDstLength < h->cbSrcLength * perByte) return 512;
  uint32_t n = h->cbSrcLength < h->cbDstLength / perByte ? h->cbSrcLength : h->cbDstLength / perByte;
  if (g_Fake.stuckFrom >= 0 && offset >= g_Fake.stuckFrom) n = 0;
  int16_t* out = reinterpret_cast<int16_t*>(h->pbDst);
  uint32_t produced = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (g_Fake.silentBelow > 0 && offset + int64_t(i) < g_Fake.silentBelow) continue;
    for (uint32_t k = 0; k < g_Fake.framesPerByte; k++, produced++) {
      out[2 * produced] = out[2 * produced + 1] = int16_t(h->pbSrc[i] * 3);
    }
  }
  h->cbSrcLengthUsed = n;
  h->cbDstLengthUsed = produced * 4;
  return 0;
}
uint32_t FakeUnprepare(D_HACMSTREAM, D_ACMSTREAMHEADER*, uint32_t) { return 0; }
uint32_t FakeSize(D_HACMSTREAM, uint32_t in, uint32_t* out, uint32_t) {
  *out = in * 4 * g_Fake.framesPerByte;
  return 0;
}

class SoundAcmFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Fake = FakeCodec{};
    g_AcmFunctions = AcmFunctionTable{nullptr,   FakeSuggest, FakeOpen,      FakeClose, FakeMetrics,
                                      FakePrepare, FakeConvert, FakeUnprepare, FakeSize};
  }
  void TearDown() override { g_AcmFunctions = AcmFunctionTable{}; }
};

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutChunk(Bytes& b, const char* id, const Bytes& data) {
  b.insert(b.end(), id, id + 4);
  Put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}

uint8_t PayloadByte(size_t i) { return uint8_t(i * 7 + 1); }

// A compressed WAVE whose fmt chunk is `fmt` (with its extension), over `dataBytes` bytes.
Bytes WaveWithFmt(const Bytes& fmt, size_t dataBytes) {
  Bytes data(dataBytes);
  for (size_t i = 0; i < dataBytes; i++) data[i] = PayloadByte(i);
  Bytes body = {'W', 'A', 'V', 'E'};
  PutChunk(body, "fmt ", fmt);
  PutChunk(body, "data", data);
  Bytes file = {'R', 'I', 'F', 'F'};
  Put32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A compressed WAVE of the fake format: `dataBytes` payload bytes; `cbSize` as written in
// the fmt chunk (the chunk itself is 18 bytes plus `extraBytes`).
Bytes FakeWave(size_t dataBytes, uint16_t cbSize = 0, size_t extraBytes = 0) {
  Bytes fmt;
  Put16(fmt, kFakeTag);
  Put16(fmt, 2);
  Put32(fmt, 8000);
  Put32(fmt, 8000);
  Put16(fmt, 1);
  Put16(fmt, 0);
  Put16(fmt, cbSize);
  fmt.insert(fmt.end(), extraBytes, 0x11);
  return WaveWithFmt(fmt, dataBytes);
}

struct Decoder {
  Bytes file;
  StreamRef ref{};
  SoundConvertState state{};
  int opened = -1;
  Decoder(Bytes bytes, int32_t flags = 0) : file(std::move(bytes)) {
    ref = MemoryStreamRef(file.data(), file.size());
    // The ACM readers and the file readers only: the system's other decoders may take the
    // synthetic files.
    opened = OpenSoundConvert(&state, &ref, flags | SCF_NO_DSHOW_MP3 | SCF_NO_MF, 2, 0);
  }
  ~Decoder() {
    if (opened == 0) CloseSoundConvert(&state);
    ref.funcs.Close(ref.data);
  }
  std::vector<int16_t> Read(uint64_t bytes) {
    std::vector<int16_t> out(bytes / 2);
    const int64_t n = ReadSoundConvert(&state, out.data(), bytes);
    out.resize(n > 0 ? size_t(n) / 2 : 0);
    return out;
  }
};

// The source offset of the first conversion on the stream opened as `ordinal`, -1 when none.
int64_t FirstConvertOf(int ordinal) {
  for (const auto& c : g_Fake.converts) {
    if (c.first == ordinal) return c.second;
  }
  return -1;
}

// The fake's output for frames [first, first + count) of a payload.
bool MatchesPayload(const std::vector<int16_t>& got, size_t firstFrame) {
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i] != int16_t(PayloadByte(firstFrame + i / 2) * 3)) return false;
  }
  return true;
}

TEST_F(SoundAcmFakeTest, CompressedWaveDecodesWholeAndReportsItsSize) {
  Decoder d(FakeWave(10000));
  ASSERT_EQ(d.opened, 0);
  EXPECT_EQ(d.state.Kind, SCK_ACM);
  EXPECT_EQ(d.state.BufferSize, 32000);
  EXPECT_EQ(QuerySoundConvertBytes(&d.state), 40000);
  const std::vector<int16_t> all = d.Read(50000);
  EXPECT_EQ(all.size(), 20000u);
  EXPECT_TRUE(MatchesPayload(all, 0));
  EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
  // Pieces of at most 2048 source bytes.
  for (const auto& c : g_Fake.converts) EXPECT_EQ(c.second % 2048, 0);
}

// A fmt chunk whose extension size claims more bytes than the chunk holds: the codec reads
// a block that long, zero beyond the chunk (natively the sanitizers watch the reads).
TEST_F(SoundAcmFakeTest, FormatBlocksAreAsLongAsTheyClaim) {
  Decoder d(FakeWave(100, 300, 2));
  ASSERT_EQ(d.opened, 0);
  ASSERT_EQ(g_Fake.lastSrcFormat.size(), 318u);
  EXPECT_EQ(g_Fake.lastSrcFormat[18], 0x11);
  EXPECT_EQ(g_Fake.lastSrcFormat[19], 0x11);
  EXPECT_EQ(g_Fake.lastSrcFormat[20], 0);
}

// Decoding ahead stops 10240 bytes short of the loop start and never passes it; the seek
// back to the loop start then goes on from there with the second stream.
TEST_F(SoundAcmFakeTest, DecodeAheadStopsShortOfTheLoopStartAndServesTheSeek) {
  Decoder d(FakeWave(300000));
  ASSERT_EQ(d.opened, 0);
  SetSoundConvertPreroll(&d.state, 220500);  // 882000 bytes
  while (!d.Read(30000).empty()) {
  }
  const AcmPrerollView ahead = QueryAcmPreroll(&d.state);
  EXPECT_EQ(ahead.Failed, 0);
  EXPECT_GE(ahead.OutBytes, 871760);
  EXPECT_LE(ahead.OutBytes, 882000);
  g_Fake.converts.clear();
  ASSERT_EQ(SeekSoundConvert(&d.state, 220500), 0);
  const std::vector<int16_t> got = d.Read(4000);
  ASSERT_EQ(got.size(), 2000u);
  EXPECT_TRUE(MatchesPayload(got, 220500));
  // The second stream (opened second at set-up) went on where it stood; nothing decoded the
  // data from its start for the sound.
  EXPECT_EQ(FirstConvertOf(2), ahead.SrcPos);
  EXPECT_EQ(FirstConvertOf(1), -1);
}

TEST_F(SoundAcmFakeTest, SeekBeforeTheDecodeAheadRestartsFromTheStart) {
  Decoder d(FakeWave(60000));
  ASSERT_EQ(d.opened, 0);
  SetSoundConvertPreroll(&d.state, 40000);
  std::vector<int16_t> all;
  while (true) {
    std::vector<int16_t> piece = d.Read(8000);
    if (piece.empty()) break;
    all.insert(all.end(), piece.begin(), piece.end());
  }
  ASSERT_EQ(all.size(), 120000u);
  ASSERT_GT(QueryAcmPreroll(&d.state).OutBytes, 4 * 1000);
  g_Fake.converts.clear();
  const AcmPrerollView ahead = QueryAcmPreroll(&d.state);
  ASSERT_EQ(SeekSoundConvert(&d.state, 1000), 0);
  // A new main stream (the fourth opened: the set-up opens the main stream again after its
  // trial of the first piece) from the data's start; the second stream keeps its place.
  EXPECT_EQ(g_Fake.opens, 4);
  EXPECT_EQ(FirstConvertOf(4), 0);
  EXPECT_GE(QueryAcmPreroll(&d.state).OutBytes, ahead.OutBytes);
  const std::vector<int16_t> got = d.Read(400);
  EXPECT_TRUE(MatchesPayload(got, 1000));
  // Seeks forward inside and beyond the buffer, and to the end.
  for (int64_t frame : {int64_t(1100), int64_t(1099 + 8192), int64_t(59990), int64_t(70000)}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(SeekSoundConvert(&d.state, frame), 0);
    const std::vector<int16_t> piece = d.Read(40);
    if (frame < 60000) {
      EXPECT_EQ(piece.size(), size_t(std::min<int64_t>(10, 60000 - frame) * 2));
      EXPECT_TRUE(MatchesPayload(piece, size_t(frame)));
    } else {
      EXPECT_TRUE(piece.empty());
      EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
    }
  }
}

// The codec refusing the second stream's work stops only the decoding ahead: the sound plays
// to its end, and a seek back decodes from the start on the main stream.
TEST_F(SoundAcmFakeTest, AFailingDecodeAheadLeavesTheSoundPlaying) {
  Decoder d(FakeWave(50000));
  ASSERT_EQ(d.opened, 0);
  g_Fake.failPrepareOfStream = 2;  // the second stream opened at set-up
  SetSoundConvertPreroll(&d.state, 40000);
  size_t frames = 0;
  while (true) {
    const std::vector<int16_t> piece = d.Read(8000);
    if (piece.empty()) break;
    EXPECT_TRUE(MatchesPayload(piece, frames));
    frames += piece.size() / 2;
  }
  EXPECT_EQ(frames, 50000u);
  EXPECT_EQ(QueryAcmPreroll(&d.state).Failed, 1);
  ASSERT_EQ(SeekSoundConvert(&d.state, 40000), 0);
  EXPECT_TRUE(MatchesPayload(d.Read(400), 40000));
}

// --- MP3 frame scan ---------------------------------------------------------------------------

// Frames with zero payload after their header.
void PutFrames(Bytes& b, const uint8_t header[4], int count) {
  MpegAudioFrameInfo f{};
  ASSERT_EQ(ParseMpegAudioFrameHeader(header, &f), 0);
  for (int i = 0; i < count; i++) {
    b.insert(b.end(), header, header + 4);
    b.insert(b.end(), size_t(f.FrameSize - 4), 0);
  }
}

const uint8_t k44Stereo[4] = {0xFF, 0xFB, 0x90, 0x00};   // 417 bytes
const uint8_t k44Padded[4] = {0xFF, 0xFB, 0x92, 0x00};   // 418 bytes
const uint8_t k32Stereo[4] = {0xFF, 0xFB, 0x98, 0x00};   // 32000 Hz: 576 bytes
const uint8_t k44Mono[4] = {0xFF, 0xFB, 0x90, 0xC0};
const uint8_t kReserved[4] = {0xFF, 0xFB, 0xF0, 0x00};

struct ScanCase {
  const char* name;
  Bytes file;
  int opened;
  int64_t dataPos;
  int64_t dataSize;
  int64_t totalSamples;
};

Bytes Id3(uint32_t size, uint8_t version, uint8_t flags) {
  Bytes b = {'I', 'D', '3', version, 0, flags, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
             uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
  b.insert(b.end(), size + (version == 4 && (flags & 0x10) ? 10 : 0), 0);
  return b;
}

std::vector<ScanCase> ScanCases() {
  std::vector<ScanCase> cases;
  {
    Bytes b = Id3(1000, 4, 0x10);
    PutFrames(b, k44Stereo, 5);
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAG", 3);
    b.insert(b.end(), tag.begin(), tag.end());
    cases.push_back({"ID3v2.4 with footer, five frames, TAG", b, 0, 1020, 5 * 417, 5 * 1152});
  }
  {
    Bytes b = Id3(1000, 3, 0);
    PutFrames(b, k44Padded, 3);
    cases.push_back({"ID3v2.3, padded frames", b, 0, 1010, 3 * 418, 3 * 1152});
  }
  {
    // A lower-rate frame in front: the audio starts at the first frame of the highest rate,
    // the count includes the frames before it.
    Bytes b;
    PutFrames(b, k32Stereo, 2);
    PutFrames(b, k44Stereo, 4);
    cases.push_back({"32000 Hz frames before 44100 Hz ones", b, 0, 2 * 576, 4 * 417, 6 * 1152});
  }
  {
    Bytes b;
    PutFrames(b, k44Stereo, 2);
    PutFrames(b, k44Mono, 2);
    cases.push_back({"channel count changes", b, -1, 0, 0, 0});
  }
  {
    Bytes b;
    PutFrames(b, k44Stereo, 2);
    b.insert(b.end(), kReserved, kReserved + 4);
    b.insert(b.end(), 600, 0);
    cases.push_back({"a reserved bit-rate index", b, -1, 0, 0, 0});
  }
  {
    // Bytes after the last frame that hold no sync: the scan meets the end of the stream
    // and the data ends with the last frame.
    Bytes b;
    PutFrames(b, k44Stereo, 3);
    b.insert(b.end(), 50, 0x20);
    cases.push_back({"trailing bytes", b, 0, 0, 3 * 417, 3 * 1152});
  }
  {
    // The last frame reaches past the end: the data is what the stream holds.
    Bytes b;
    PutFrames(b, k44Stereo, 3);
    b.resize(b.size() - 100);
    cases.push_back({"last frame cut short", b, 0, 0, 3 * 417 - 100, 3 * 1152});
  }
  {
    // MPEG-2 Layer III frames of 208 and 209 bytes, 576 samples each.
    const uint8_t plain[4] = {0xFF, 0xF3, 0x80, 0xC0}, padded[4] = {0xFF, 0xF3, 0x82, 0xC0};
    Bytes b;
    for (int i = 0; i < 3; i++) {
      PutFrames(b, plain, 1);
      PutFrames(b, padded, 1);
    }
    cases.push_back({"MPEG-2 frames with and without padding", b, 0, 0, 3 * 417, 6 * 576});
  }
  cases.push_back({"no frame", Bytes(4000, 0x41), -1, 0, 0, 0});
  return cases;
}

// Which streams look like MPEG audio to the DirectShow MP3 entry: frame headers from the
// audio start on (after an ID3v2 tag), two in a row where the first frame does not reach
// the end, the second of the same version, layer and rate. The stream is left at 0.
TEST(SoundAcmPureTest, OnlyStreamsOfFrameHeadersLookLikeMpegAudio) {
  const uint8_t freeFormat[4] = {0xFF, 0xFB, 0x00, 0x00};
  const auto frames = [](std::initializer_list<const uint8_t*> headers) {
    Bytes b;
    for (const uint8_t* h : headers) PutFrames(b, h, 1);
    return b;
  };
  const auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes oneFrameAndJunk = frames({k44Stereo});
  oneFrameAndJunk.insert(oneFrameAndJunk.end(), {'R', 'I', 'F', 'F', 0, 0});
  Bytes withTag = frames({k44Stereo});
  withTag.insert(withTag.end(), {'T', 'A', 'G'});
  withTag.insert(withTag.end(), 125, ' ');
  const Bytes wave = WaveImage(PcmFormat(2, 44100, 16), Bytes(4000, 0xFF).data(), 4000);
  const struct {
    const char* name;
    Bytes stream;
    bool looks;
  } cases[] = {
      {"frames", frames({k44Stereo, k44Padded, k44Stereo}), true},
      {"after an ID3v2 tag", join(Id3(1000, 4, 0x10), frames({k44Stereo, k44Stereo})), true},
      {"one frame that ends the stream", frames({k44Stereo}), true},
      {"one frame and a trailing tag", withTag, true},
      {"a free-format frame", Bytes(freeFormat, freeFormat + 4), true},
      {"one frame and other bytes", oneFrameAndJunk, false},
      {"a frame and one of another rate", frames({k44Stereo, k32Stereo}), false},
      {"a byte before the first frame", join(Bytes{0}, frames({k44Stereo, k44Stereo})), false},
      {"an ID3v2 tag and other bytes", join(Id3(100, 3, 0), Bytes(2000, 0x55)), false},
      {"a refused header", join(Bytes(kReserved, kReserved + 4), Bytes(1000, 0)), false},
      {"a WAVE file of 0xFF samples", wave, false},
      {"three bytes", Bytes{0xFF, 0xFB, 0x90}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.stream;
    SoundConvertState state{};
    state.Stream = MemoryStreamRef(b.data(), b.size());
    EXPECT_EQ(LooksLikeMpegAudio(&state), c.looks);
    EXPECT_EQ(state.Stream.funcs.Tell(state.Stream.data), 0);
    state.Stream.funcs.Close(state.Stream.data);
  }
}

TEST_F(SoundAcmFakeTest, Mp3FrameScanFindsTheAudio) {
  for (ScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.name);
    Decoder d(c.file, SCF_NO_ACM_WAVE);
    ASSERT_EQ(d.opened, c.opened);
    if (c.opened != 0) continue;
    EXPECT_EQ(d.state.Kind, SCK_ACM);
    EXPECT_EQ(d.state.DataPos, c.dataPos);
    EXPECT_EQ(d.state.DataSize, c.dataSize);
    EXPECT_EQ(QuerySoundConvertBytes(&d.state), c.totalSamples * 4);
    EXPECT_EQ(d.state.BufferSize, 4 * 32000 / 3);
  }
}

// A codec that gives more than the frames the scan counted (here four output frames per
// source byte: 8340 from five frames of 1152 samples) is cut at that count: the sound is as
// long as the reader tells, read in pieces and decoded whole alike, and nothing comes after.
TEST_F(SoundAcmFakeTest, NoMoreIsHandedOutThanTheScanCounted) {
  g_Fake.framesPerByte = 4;
  Bytes file;
  PutFrames(file, k44Stereo, 5);
  std::vector<int16_t> want;
  for (size_t i = 0; want.size() < 5 * 1152 * 2; i++) want.insert(want.end(), 4 * 2, int16_t(file[i] * 3));
  want.resize(5 * 1152 * 2);
  Decoder d(file, SCF_NO_ACM_WAVE);
  ASSERT_EQ(d.opened, 0);
  ASSERT_EQ(QuerySoundConvertBytes(&d.state), 5 * 1152 * 4);
  std::vector<int16_t> got;
  for (std::vector<int16_t> piece = d.Read(1001 * 4); !piece.empty(); piece = d.Read(1001 * 4)) {
    got.insert(got.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
  D_WAVEFORMATEX format{};
  void* whole = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(DecodeWholeSoundConvert(&d.state, &format, &whole, &size), 0);
  EXPECT_EQ(std::vector<int16_t>(static_cast<int16_t*>(whole), static_cast<int16_t*>(whole) + size / 2), want);
  MemFree(whole);
}

// The Layer-3 format block handed to the codec, in a block as long as acmMetrics asks for
// and never shorter than its 30 bytes.
TEST_F(SoundAcmFakeTest, Mp3FormatBlockDescribesTheFirstFrame) {
  for (int32_t metric : {32, 20, 200, -1}) {
    SCOPED_TRACE(metric);
    g_Fake = FakeCodec{};
    g_Fake.metric = metric;
    g_Fake.metricFails = metric < 0;
    Bytes b;
    PutFrames(b, k44Padded, 1);
    PutFrames(b, k44Stereo, 2);
    Decoder d(b, SCF_NO_ACM_WAVE);
    ASSERT_EQ(d.opened, 0);
    ASSERT_EQ(g_Fake.lastSrcFormat.size(), 30u);
    D_MPEGLAYER3WAVEFORMAT f{};
    std::memcpy(&f, g_Fake.lastSrcFormat.data(), sizeof f);
    EXPECT_EQ(f.wFormatTag, 0x55);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(f.nBlockAlign, 1);
    EXPECT_EQ(f.cbSize, 12);
    EXPECT_EQ(f.wID, 1);
    EXPECT_EQ(f.fdwFlags, 1u);
    EXPECT_EQ(f.nBlockSize, 418);
    EXPECT_EQ(f.nFramesPerBlock, 1);
    EXPECT_EQ(f.nCodecDelay, 700);
  }
}

// --- Format rules, output size, conversions that move nothing ---------------------------------

struct FmtFields {
  uint16_t tag, channels;
  uint32_t rate, bytesPerSecond;
  uint16_t blockAlign, bits;
  std::vector<uint16_t> extension;  // cbSize is its size in bytes
};

Bytes FmtChunk(const FmtFields& f) {
  Bytes b;
  Put16(b, f.tag);
  Put16(b, f.channels);
  Put32(b, f.rate);
  Put32(b, f.bytesPerSecond);
  Put16(b, f.blockAlign);
  Put16(b, f.bits);
  Put16(b, uint32_t(f.extension.size() * 2));
  for (uint16_t v : f.extension) Put16(b, v);
  return b;
}

// The seven standard coefficient pairs of Microsoft ADPCM, after samples per block and their
// count.
std::vector<uint16_t> MsAdpcmExtension(uint16_t samplesPerBlock, uint16_t count = 7) {
  std::vector<uint16_t> e = {samplesPerBlock, count};
  const int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (int i = 0; i < count; i++) {
    e.push_back(uint16_t(pairs[i % 7][0]));
    e.push_back(uint16_t(pairs[i % 7][1]));
  }
  return e;
}

// What the fields of a format must be before a codec sees them: the block layouts of IMA
// ADPCM, Microsoft ADPCM and GSM 6.10 (sox writes the "good" rows of the first two), the
// whole description of MPEG audio in WAVE, one byte per A-law sample, and channels, a rate, a
// block align and bytes per second for any format.
TEST_F(SoundAcmFakeTest, FormatFieldsFollowTheirFormatsRules) {
  struct Case {
    const char* name;
    FmtFields fmt;
    bool taken;
  };
  const Case cases[] = {
      {"IMA ADPCM stereo", {0x11, 2, 44100, 44359, 2048, 4, {2041}}, true},
      {"IMA ADPCM mono", {0x11, 1, 22050, 11100, 512, 4, {1017}}, true},
      {"IMA ADPCM block align 0", {0x11, 2, 44100, 44359, 0, 4, {2041}}, false},
      {"IMA ADPCM samples per block 0", {0x11, 2, 44100, 44359, 2048, 4, {0}}, false},
      {"IMA ADPCM samples per block not the block's", {0x11, 2, 44100, 44359, 2048, 4, {4000}}, false},
      {"IMA ADPCM block no longer than its headers", {0x11, 2, 44100, 44359, 8, 4, {1}}, false},
      {"IMA ADPCM channels 0", {0x11, 0, 44100, 44359, 2048, 4, {2041}}, false},
      {"IMA ADPCM 3 channels", {0x11, 3, 44100, 44359, 2052, 4, {1361}}, false},
      {"IMA ADPCM 16 bits", {0x11, 2, 44100, 44359, 2048, 16, {2041}}, false},
      {"IMA ADPCM without its extension", {0x11, 2, 44100, 44359, 2048, 4, {}}, false},
      {"MS ADPCM stereo", {0x02, 2, 44100, 44359, 2048, 4, MsAdpcmExtension(2036)}, true},
      {"MS ADPCM block align 0", {0x02, 2, 44100, 44359, 0, 4, MsAdpcmExtension(2036)}, false},
      {"MS ADPCM samples per block 0", {0x02, 2, 44100, 44359, 2048, 4, MsAdpcmExtension(0)}, false},
      {"MS ADPCM six coefficients", {0x02, 2, 44100, 44359, 2048, 4, MsAdpcmExtension(2036, 6)}, false},
      {"MS ADPCM coefficient count past the extension", {0x02, 2, 44100, 44359, 2048, 4, {2036, 7}}, false},
      {"GSM 6.10", {0x31, 1, 8000, 1625, 65, 0, {320}}, true},
      {"GSM 6.10 block align 64", {0x31, 1, 8000, 1625, 64, 0, {320}}, false},
      {"GSM 6.10 samples per block 0", {0x31, 1, 8000, 1625, 65, 0, {0}}, false},
      {"GSM 6.10 stereo", {0x31, 2, 8000, 1625, 65, 0, {320}}, false},
      {"MPEG Layer 3 in WAVE", {0x55, 2, 44100, 16000, 1, 0, {1, 2, 0, 417, 1, 1393}}, true},
      {"MPEG Layer 3 in WAVE, extension cut short", {0x55, 2, 44100, 16000, 1, 0, {1, 2}}, false},
      {"MPEG Layer 3 in WAVE, block size 0", {0x55, 2, 44100, 16000, 1, 0, {1, 2, 0, 0, 1, 1393}}, false},
      {"MPEG in WAVE without its description", {0x50, 2, 44100, 16000, 1, 0, {}}, false},
      {"A-law stereo", {0x06, 2, 8000, 16000, 2, 8, {}}, true},
      {"A-law block align 1 for 2 channels", {0x06, 2, 8000, 16000, 1, 8, {}}, false},
      {"unknown tag", {0x7777, 2, 8000, 8000, 1, 0, {}}, true},
      {"unknown tag, block align 0", {0x7777, 2, 8000, 8000, 0, 0, {}}, false},
      {"unknown tag, rate 0", {0x7777, 2, 0, 8000, 1, 0, {}}, false},
      {"unknown tag, bytes per second 0", {0x7777, 2, 8000, 0, 1, 0, {}}, false},
  };
  g_Fake.anyTag = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Fake.suggests = 0;
    const std::u16string logBefore = SoundLogText();
    Decoder d(WaveWithFmt(FmtChunk(c.fmt), 6000), SCF_NO_WAVE | SCF_NO_ACM_MP3);
    EXPECT_EQ(d.opened, c.taken ? 0 : -1);
    // A refused format never reaches the codec, and the refusal is logged.
    EXPECT_EQ(g_Fake.suggests, c.taken ? 1 : 0);
    const bool logged = SoundLogText().size() > logBefore.size() &&
                        SoundLogText().find(u"フォーマット情報が不正", logBefore.size()) != std::u16string::npos;
    EXPECT_EQ(logged, !c.taken);
  }
}

// A codec whose output for one piece is more than a second of sound (GSM 6.10 gives 640
// bytes for 65) and which refuses a conversion whose output does not fit: the buffer holds
// what its size query says a piece becomes, and the whole sound decodes.
TEST_F(SoundAcmFakeTest, TheOutputBufferHoldsWhatOnePieceBecomes) {
  g_Fake.framesPerByte = 5;
  g_Fake.wholeOrNothing = true;
  Decoder d(FakeWave(10000));
  ASSERT_EQ(d.opened, 0);
  EXPECT_EQ(d.state.BufferSize, 2048 * 20);
  const std::vector<int16_t> all = d.Read(10000 * 20 + 100);
  ASSERT_EQ(all.size(), 10000u * 10);
  for (size_t i = 0; i < all.size(); i++) {
    ASSERT_EQ(all[i], int16_t(PayloadByte(i / 10) * 3)) << i;
  }
}

// Conversions that move nothing: at the first piece the file is refused (it would play as
// silence), later they end the sound with a log line; a codec that takes pieces without
// output (its delay) is read on, and a last piece shorter than a whole one that the codec
// takes nothing of is the end.
TEST_F(SoundAcmFakeTest, AConversionThatMovesNothingIsAFailureNotTheEnd) {
  struct Case {
    const char* name;
    int64_t stuckFrom;
    int64_t silentBelow;
    size_t dataBytes;
    int opened;
    size_t frames;  // frames read before the end
    bool logged;
  };
  const Case cases[] = {
      {"stuck from the start", 0, 0, 10000, -1, 0, true},
      {"stuck after three pieces", 3 * 2048, 0, 10000, 0, 3 * 2048, true},
      {"two pieces of delay", -1, 2 * 2048, 10000, 0, 10000 - 2 * 2048, false},
      {"a last piece taken as nothing", 4 * 2048, 0, 4 * 2048 + 100, 0, 4 * 2048, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Fake = FakeCodec{};
    g_Fake.stuckFrom = c.stuckFrom;
    g_Fake.silentBelow = c.silentBelow;
    const std::u16string logBefore = SoundLogText();
    Decoder d(FakeWave(c.dataBytes));
    ASSERT_EQ(d.opened, c.opened);
    if (d.opened == 0) {
      const std::vector<int16_t> all = d.Read(c.dataBytes * 4 + 400);
      EXPECT_EQ(all.size(), c.frames * 2);
      EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
    }
    const bool logged = SoundLogText().find(u"ACM による音声データの変換に失敗しました", logBefore.size()) !=
                        std::u16string::npos;
    EXPECT_EQ(logged, c.logged);
  }
}

// Without the Audio Compression Manager both readers refuse, and the chain ends.
TEST(SoundAcmPureTest, WithoutTheCodecTableBothReadersRefuse) {
  g_AcmFunctions = AcmFunctionTable{};
  Bytes mp3;
  PutFrames(mp3, k44Stereo, 3);
  for (const Bytes& file : {FakeWave(100), mp3}) {
    Decoder d(file);
    EXPECT_EQ(d.opened, -1);
  }
}

}  // namespace
