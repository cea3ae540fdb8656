// The Audio Compression Manager readers with the system's real codecs (msacm32 and its
// drivers under Wine): IMA ADPCM, Microsoft ADPCM and GSM 6.10 WAVE files and two MP3 files
// (fixtures by sox and lame, tools/sound-fixtures-acm.py) decode through the front end to
// samples that match the encoders' own decodes within each codec's tolerance; sizes, seeks
// and the decode-ahead towards a loop start work on the real codec; WAVE chunk orders the
// reader takes and refuses; fmt fields a codec divides by or sizes from refused before the
// codec sees them; the platform start and end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZkMemory.h"
#include "ZkSoundAcm.h"
#include "ZkSoundConvert.h"
#include "ZkSoundConvertPF.h"
#include "ZkSoundFixtureFiles.h"
#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

class SoundAcmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SoundConvPF_Startup(), 0); }
  static void TearDownTestSuite() { SoundConvPF_Shutdown(); }
};

struct OpenDecoder {
  Bytes file;
  StreamRef ref{};
  SoundConvertState state{};
  int opened = -1;
  OpenDecoder(Bytes bytes, int32_t flags) : file(std::move(bytes)) {
    ref = MemoryStreamRef(file.data(), file.size());
    opened = OpenSoundConvert(&state, &ref, flags, 2, 0);
  }
  ~OpenDecoder() {
    if (opened == 0) CloseSoundConvert(&state);
    ref.funcs.Close(ref.data);
  }
  std::vector<int16_t> Read(uint64_t bytes) {
    std::vector<int16_t> out(bytes / 2);
    const int64_t n = ReadSoundConvert(&state, out.data(), bytes);
    out.resize(n > 0 ? size_t(n) / 2 : 0);
    return out;
  }
  std::vector<int16_t> ReadAll() {
    std::vector<int16_t> all;
    for (int guard = 0; guard < 100000; guard++) {
      std::vector<int16_t> piece = Read(3000);
      if (piece.empty()) break;
      all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
  }
};

std::vector<int16_t> Samples(const Bytes& raw) {
  std::vector<int16_t> out(raw.size() / 2);
  std::memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

// The largest difference between `decoded` shifted by `offset` frames and `reference`, over
// the frames both hold.
int MaxDifferenceAt(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference, size_t offset,
                    int channels) {
  int worst = 0;
  for (size_t i = 0; i < reference.size() && i + offset * channels < decoded.size(); i++) {
    const int d = std::abs(int(decoded[i + offset * channels]) - int(reference[i]));
    if (d > worst) worst = d;
  }
  return worst;
}

// The shift (in frames, 0 to maxShift) at which the decode matches the reference best, and
// the largest difference there. MP3 decoders differ in the delay they keep at the start.
std::pair<size_t, int> BestAlignment(const std::vector<int16_t>& decoded, const std::vector<int16_t>& reference,
                                     int channels, size_t maxShift) {
  std::pair<size_t, int> best{0, 1 << 30};
  for (size_t shift = 0; shift <= maxShift; shift++) {
    if ((reference.size() / channels) + shift > decoded.size() / channels) break;
    const int d = MaxDifferenceAt(decoded, reference, shift, channels);
    if (d < best.second) best = {shift, d};
  }
  return best;
}

struct AcmCase {
  const char* file;
  const char* reference;
  int channels;
  uint32_t rate;
  size_t maxShift;  // frames of decoder delay the decode may hold in front of the reference
  int tolerance;    // largest difference from the reference, in 16-bit steps
};

// IMA ADPCM and GSM 6.10 are exact arithmetic: the system's codec and sox agree to the step.
// For Microsoft ADPCM Wine's codec and sox differ by some tens of steps (at most 78 on this
// fixture; a channel swap or a block out of place differs by thousands). The
// MP3 decoders are separate floating-point implementations: a few steps apart.
// GSM 6.10 turns a 2048-byte piece into more than a second of sound (its output buffer
// comes from the codec's size query).
const AcmCase kCases[] = {
    {"AcmIma.wav", "AcmIma.raw", 2, 44100, 0, 1},
    {"AcmMsAdpcm.wav", "AcmMsAdpcm.raw", 2, 44100, 0, 128},
    {"AcmGsm.wav", "AcmGsm.raw", 1, 8000, 0, 1},
    {"AcmMp3.mp3", "AcmMp3.raw", 2, 44100, 3000, 64},
    {"AcmMp3Mono.mp3", "AcmMp3Mono.raw", 1, 22050, 3000, 64},
};

TEST_F(SoundAcmTest, FixturesDecodeToTheEncodersReference) {
  for (const AcmCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::vector<int16_t> reference = Samples(ReadSoundFixture(c.reference));
    ASSERT_FALSE(reference.empty());
    // The chain reaches the ACM readers on its own: WAVE, Vorbis and Opus refuse these.
    OpenDecoder d(ReadSoundFixture(c.file), 0);
    ASSERT_EQ(d.opened, 0);
    EXPECT_EQ(d.state.Kind, SCK_ACM);
    D_WAVEFORMATEX f{};
    QuerySoundConvertFormat(&d.state, &f);
    EXPECT_EQ(f.wFormatTag, SOUND_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.nSamplesPerSec, c.rate);
    EXPECT_EQ(f.wBitsPerSample, 16);
    const std::vector<int16_t> decoded = d.ReadAll();
    EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
    ASSERT_GE(decoded.size(), reference.size() * 9 / 10);
    const std::pair<size_t, int> best = BestAlignment(decoded, reference, c.channels, c.maxShift);
    EXPECT_LE(best.second, c.tolerance) << "shift " << best.first;
    // The reported size covers what the codec delivers, give or take its delay and the
    // last block.
    const int64_t bytes = QuerySoundConvertBytes(&d.state);
    EXPECT_GE(bytes, int64_t(reference.size() * 2));
    EXPECT_LE(bytes, int64_t(decoded.size() * 2 + f.nBlockAlign * 4096));
  }
}

TEST_F(SoundAcmTest, WholeDecodeAndSeeksMatchTheStreamedDecode) {
  for (const AcmCase& c : kCases) {
    SCOPED_TRACE(c.file);
    OpenDecoder streamed(ReadSoundFixture(c.file), 0);
    ASSERT_EQ(streamed.opened, 0);
    const std::vector<int16_t> all = streamed.ReadAll();

    OpenDecoder whole(ReadSoundFixture(c.file), 0);
    ASSERT_EQ(whole.opened, 0);
    D_WAVEFORMATEX f{};
    void* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(DecodeWholeSoundConvert(&whole.state, &f, &data, &size), 0);
    ASSERT_LE(size, all.size() * 2);
    EXPECT_EQ(std::memcmp(data, all.data(), size_t(size)), 0);
    MemFree(data);

    // Forward, back (restarting the main stream), and forward again land on the same samples.
    OpenDecoder d(ReadSoundFixture(c.file), 0);
    ASSERT_EQ(d.opened, 0);
    for (int64_t frame : {int64_t(5000), int64_t(1234), int64_t(7000), int64_t(0)}) {
      SCOPED_TRACE(frame);
      ASSERT_EQ(SeekSoundConvert(&d.state, frame), 0);
      EXPECT_EQ(d.state.Position, frame * f.nBlockAlign);
      const std::vector<int16_t> got = d.Read(400);
      ASSERT_EQ(got.size(), 200u);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + frame * c.channels));
    }
  }
}

// The second stream decodes ahead towards the loop start while the sound plays; a seek back
// to the loop start then continues from where it stopped, with the same samples as a decode
// from the start.
TEST_F(SoundAcmTest, DecodeAheadServesTheSeekBackToTheLoopStart) {
  OpenDecoder plain(ReadSoundFixture("AcmIma.wav"), 0);
  ASSERT_EQ(plain.opened, 0);
  const std::vector<int16_t> all = plain.ReadAll();

  OpenDecoder d(ReadSoundFixture("AcmIma.wav"), 0);
  ASSERT_EQ(d.opened, 0);
  const int64_t loopStart = 15000;  // frames; 60000 bytes
  SetSoundConvertPreroll(&d.state, loopStart);
  while (!d.Read(2000).empty()) {
  }
  const AcmPrerollView ahead = QueryAcmPreroll(&d.state);
  EXPECT_EQ(ahead.Failed, 0);
  EXPECT_GE(ahead.OutBytes, loopStart * 4 - 10240);
  EXPECT_LE(ahead.OutBytes, loopStart * 4);
  ASSERT_EQ(SeekSoundConvert(&d.state, loopStart), 0);
  const std::vector<int16_t> got = d.Read(8000);
  ASSERT_EQ(got.size(), 4000u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + loopStart * 2));
}

// Chunk orders of a compressed WAVE: fmt first or after one "bext" chunk only.
TEST_F(SoundAcmTest, FmtMustOpenTheFileOrFollowABextChunk) {
  const Bytes ima = ReadSoundFixture("AcmIma.wav");
  ASSERT_GT(ima.size(), 12u);
  auto withChunkBeforeFmt = [&](const char* id, uint32_t size) {
    Bytes out;
    out.reserve(ima.size() + 8 + size);
    for (size_t i = 0; i < 12; i++) out.push_back(ima[i]);
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(id[i]));
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(size >> (8 * i)));
    for (uint32_t i = 0; i < size; i++) out.push_back(0x5A);
    for (size_t i = 12; i < ima.size(); i++) out.push_back(ima[i]);
    return out;
  };
  struct Case {
    const char* name;
    Bytes file;
    int opened;
  } cases[] = {
      {"plain", ima, 0},
      {"bext of odd size", withChunkBeforeFmt("bext", 7), 0},
      {"LIST before fmt", withChunkBeforeFmt("LIST", 8), -1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the compressed-WAVE reader may take it.
    OpenDecoder d(c.file, SCF_NO_WAVE | SCF_NO_VORBIS | SCF_NO_OPUS | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF);
    EXPECT_EQ(d.opened, c.opened);
    if (d.opened == 0) {
      EXPECT_EQ(d.state.Kind, SCK_ACM);
    }
  }
}

// The fmt fields the codecs divide by or size their work from, broken one at a time in the
// sox files: each file is refused (-1, one log line) before the codec sees it; Wine's codecs
// end the process on some of them.
TEST_F(SoundAcmTest, FormatFieldsACodecDividesByAreCheckedFirst) {
  struct Field {
    const char* name;
    size_t offset;  // in the fmt chunk's data
    uint16_t value;
  };
  const Field fields[] = {
      {"channels 0", 2, 0},          {"channels 3", 2, 3},          {"block align 0", 12, 0},
      {"block align 1", 12, 1},      {"bits 0", 14, 0},             {"samples per block 0", 18, 0},
      {"samples per block 1", 18, 1}, {"samples per block 65535", 18, 0xFFFF},
  };
  for (const char* file : {"AcmIma.wav", "AcmMsAdpcm.wav", "AcmGsm.wav"}) {
    const Bytes good = ReadSoundFixture(file);
    ASSERT_EQ(std::memcmp(&good[12], "fmt ", 4), 0);
    for (const Field& f : fields) {
      SCOPED_TRACE(std::string(file) + ": " + f.name);
      Bytes broken = good;
      broken[20 + f.offset] = uint8_t(f.value);
      broken[20 + f.offset + 1] = uint8_t(f.value >> 8);
      if (broken == good) continue;  // GSM 6.10 names no bits per sample: 0 is its own value
      const std::u16string logBefore = SoundLogText();
      // The compressed-WAVE reader alone: the other system decoders read such files too.
      OpenDecoder d(broken, SCF_NO_WAVE | SCF_NO_VORBIS | SCF_NO_OPUS | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF);
      EXPECT_EQ(d.opened, -1);
      EXPECT_NE(SoundLogText().find(u"フォーマット情報が不正", logBefore.size()), std::u16string::npos);
    }
  }
}

// Files cut short or with sizes past their end open on what is there, or are refused; no
// read goes beyond the image (the memory stream would report it).
TEST_F(SoundAcmTest, TruncatedFilesDecodeWhatIsThereOrAreRefused) {
  for (const char* name : {"AcmIma.wav", "AcmMp3.mp3"}) {
    const Bytes full = ReadSoundFixture(name);
    for (size_t keep : {size_t(8), size_t(40), size_t(61), full.size() / 2, full.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
      OpenDecoder d(Bytes(full.begin(), full.begin() + keep), 0);
      if (d.opened == 0) {
        EXPECT_EQ(d.state.Kind, SCK_ACM);
        d.ReadAll();
        EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
      }
    }
  }
}

}  // namespace
