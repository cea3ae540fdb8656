// The decoding front end over real files (tests/fixtures/SoundDecoders, from
// tools/sound-fixtures.py): every fixture decodes to its reference samples (Python's wave
// module for WAVE, oggdec and opusdec for Ogg Vorbis and Opus) with its format, size and
// loop; 5.1 files come out in the WAVE channel order; seeks land on the reference; the loop
// comments' rules as a table; chained Ogg files play their links up to the first of another
// format, against oggdec's decode of those links; malformed Ogg files (cut short, bytes
// changed, a sample total the file cannot hold, a damaged setup header, a chained link of
// another channel count, nothing to play) refused or ended without a fault, and a seek the
// library refuses reported.
#include <gtest/gtest.h>

#include <ogg/ogg.h>
#include <opusfile.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZkMemory.h"
#include "ZkOggTestSupport.h"
#include "ZkSoundConvert.h"
#include "ZkSoundFixtureFiles.h"
#include "ZkSoundOgg.h"
#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes ReadFixture(const std::string& name) { return ReadSoundFixture(name); }

// The readers of this file alone: the system's decoders (Audio Compression Manager, DirectShow,
// Media Foundation) read these formats too and may make sense of files the readers refuse.
const int32_t kNoPlatform = SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF;

// A decoder state over a memory image; the stream lives as long as this.
struct OpenDecoder {
  Bytes file;
  StreamRef ref{};
  SoundConvertState state{};
  int opened = -1;
  OpenDecoder(Bytes bytes, int32_t flags = kNoPlatform, int32_t sampleBytes = 2) : file(std::move(bytes)) {
    ref = MemoryStreamRef(file.data(), file.size());
    opened = OpenSoundConvert(&state, &ref, flags, sampleBytes, 0);
  }
  ~OpenDecoder() {
    if (opened == 0) CloseSoundConvert(&state);
    ref.funcs.Close(ref.data);
  }
  // Everything left, read in pieces of `piece` bytes.
  Bytes ReadAll(uint64_t piece) {
    Bytes out;
    std::vector<uint8_t> block(piece);
    for (int guard = 0; guard < 1000000; guard++) {
      const int64_t n = ReadSoundConvert(&state, block.data(), piece);
      if (n <= 0) break;
      out.insert(out.end(), block.begin(), block.begin() + n);
    }
    return out;
  }
};

// Largest difference between two sample images of this sample size (1: unsigned 8-bit,
// otherwise signed little-endian), or -1 when their sizes differ.
int64_t MaxDifference(const Bytes& a, const Bytes& b, int sampleBytes) {
  if (a.size() != b.size()) return -1;
  int64_t worst = 0;
  for (size_t i = 0; i + sampleBytes <= a.size(); i += sampleBytes) {
    int64_t x = 0, y = 0;
    if (sampleBytes == 1) {
      x = a[i];
      y = b[i];
    } else {
      for (int k = sampleBytes - 1; k >= 0; k--) {
        x = x * 256 + (k == sampleBytes - 1 ? int8_t(a[i + k]) : a[i + k]);
        y = y * 256 + (k == sampleBytes - 1 ? int8_t(b[i + k]) : b[i + k]);
      }
    }
    const int64_t d = x > y ? x - y : y - x;
    if (d > worst) worst = d;
  }
  return worst;
}

// Expects two sample images of the same size that differ by at most tolerance.
void ExpectWithin(const Bytes& got, const Bytes& want, int sampleBytes, int64_t tolerance) {
  const int64_t worst = MaxDifference(got, want, sampleBytes);
  EXPECT_GE(worst, 0) << "size " << got.size() << " of " << want.size();
  EXPECT_LE(worst, tolerance);
}

// The size the decoder tells, then its loop (-1, -1 when none), then the whole sound read
// in odd pieces up to its end, within tolerance of the reference; gives what was read.
Bytes ExpectSizeLoopAndStream(OpenDecoder& d, const Bytes& reference, int64_t loopStart, int64_t loopEnd,
                             int sampleBytes, int64_t tolerance) {
  EXPECT_EQ(QuerySoundConvertBytes(&d.state), int64_t(reference.size()));
  int64_t start = 0, end = 0;
  EXPECT_EQ(QuerySoundConvertLoop(&d.state, &start, &end), loopStart >= 0 ? 0 : -1);
  EXPECT_EQ(start, loopStart);
  EXPECT_EQ(end, loopEnd);
  const Bytes streamed = d.ReadAll(1001);
  EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
  ExpectWithin(streamed, reference, sampleBytes, tolerance);
  return streamed;
}

// The whole sound decoded in one call from where the decoder stands.
Bytes DecodeWhole(OpenDecoder& d) {
  D_WAVEFORMATEX format{};
  void* whole = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(DecodeWholeSoundConvert(&d.state, &format, &whole, &size), 0);
  const Bytes bytes(static_cast<uint8_t*>(whole), static_cast<uint8_t*>(whole) + size);
  if (whole != nullptr) MemFree(whole);
  return bytes;
}

struct DecodeCase {
  const char* file;
  const char* reference;
  int32_t sampleBytes;  // the Vorbis output setting
  int kind;
  int channels;
  uint32_t rate;
  int bits;
  int64_t loopStart;  // -1: no loop
  int64_t loopEnd;
  int tolerance;      // largest difference from the reference, in sample steps
};

// Vorbis: the same vorbisfile as oggdec, but built apart, so one step is allowed. Opus: the
// library dithers its 16-bit output (noise-shaped, a few steps; a new dither on every pass),
// opusdec here does not.
const DecodeCase kDecodeCases[] = {
    {"Pcm8.wav", "Pcm8.raw", 2, SCK_WAVE, 1, 8000, 8, -1, -1, 0},
    {"Pcm16.wav", "Pcm16.raw", 2, SCK_WAVE, 2, 8000, 16, -1, -1, 0},
    {"Pcm24.wav", "Pcm24.raw", 2, SCK_WAVE, 2, 8000, 24, -1, -1, 0},
    {"Pcm32.wav", "Pcm32.raw", 2, SCK_WAVE, 2, 8000, 32, -1, -1, 0},
    {"Float32.wav", "Float32.raw", 2, SCK_WAVE, 1, 8000, 16, -1, -1, 0},
    // The smpl chunk's loop 100..300 plays frame 300 too: the loop ends before frame 301.
    {"Rf64Loop.wav", "Rf64Loop.raw", 2, SCK_WAVE, 2, 8000, 16, 100, 301, 0},
    {"Vorbis.ogg", "Vorbis.raw", 2, SCK_VORBIS, 2, 44100, 16, 4410, 13230, 1},
    {"Vorbis.ogg", "Vorbis8.raw", 1, SCK_VORBIS, 2, 44100, 8, 4410, 13230, 1},
    {"VorbisMono.ogg", "VorbisMono.raw", 2, SCK_VORBIS, 1, 22050, 16, 1000, 6615, 1},
    {"Opus.opus", "Opus.raw", 2, SCK_OPUS, 2, 48000, 16, -1, -1, 24},
    {"OpusMono.opus", "OpusMono.raw", 2, SCK_OPUS, 1, 48000, 16, -1, -1, 24},
    // 60 ms frames: the decoder's reads end inside and across the longest Opus frames.
    {"Opus60.opus", "Opus60.raw", 2, SCK_OPUS, 1, 48000, 16, -1, -1, 24},
};

TEST(SoundDecoderTest, FixturesDecodeToTheirReferences) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.reference);
    const Bytes reference = ReadFixture(c.reference);
    ASSERT_FALSE(reference.empty());
    OpenDecoder d(ReadFixture(c.file), kNoPlatform, c.sampleBytes);
    ASSERT_EQ(d.opened, 0);
    EXPECT_EQ(d.state.Kind, c.kind);
    D_WAVEFORMATEX f{};
    QuerySoundConvertFormat(&d.state, &f);
    EXPECT_EQ(f.wFormatTag, SOUND_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.nSamplesPerSec, c.rate);
    EXPECT_EQ(f.wBitsPerSample, c.bits);
    EXPECT_EQ(f.nBlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(f.nAvgBytesPerSec, f.nBlockAlign * c.rate);
    // Streamed in odd pieces, then whole.
    const Bytes streamed = ExpectSizeLoopAndStream(d, reference, c.loopStart, c.loopEnd, c.bits / 8, c.tolerance);
    const Bytes wholeBytes = DecodeWhole(d);
    if (c.kind == SCK_OPUS) {
      ExpectWithin(wholeBytes, reference, 2, c.tolerance);
    } else {
      EXPECT_EQ(wholeBytes, streamed);
    }
  }
}

TEST(SoundDecoderTest, SeeksLandOnTheReference) {
  const struct {
    const char* file;
    const char* reference;
    int64_t sample;
    int64_t settle;  // frames after the seek before the comparison starts
    int tolerance;
  } cases[] = {
      {"Vorbis.ogg", "Vorbis.raw", 1000, 0, 1},
      {"Vorbis.ogg", "Vorbis.raw", 20000, 0, 1},
      // Opus restarts its decoder at a seek: the level settles within a few tens of
      // milliseconds, at the right place (one frame off differs by about 900 steps here).
      {"Opus.opus", "Opus.raw", 12345, 4800, 128},
      // From the first frame after a seek, as a decode from the start within the dither: noise
      // near half of full scale and a two-tone file, near the start and inside pages.
      {"OpusNoise.opus", "OpusNoise.raw", 5000, 0, 24},
      {"OpusNoise.opus", "OpusNoise.raw", 30001, 0, 24},
      {"OpusTone.opus", "OpusTone.raw", 12345, 0, 24},
      {"Rf64Loop.wav", "Rf64Loop.raw", 250, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.sample));
    const Bytes reference = ReadFixture(c.reference);
    OpenDecoder d(ReadFixture(c.file));
    ASSERT_EQ(d.opened, 0);
    Bytes first(64);
    ASSERT_EQ(ReadSoundConvert(&d.state, first.data(), first.size()), 64);
    ASSERT_EQ(SeekSoundConvert(&d.state, c.sample), 0);
    const int64_t offset = c.sample * d.state.OutFormat.nBlockAlign;
    EXPECT_EQ(d.state.Position, offset);
    const int64_t skip = c.settle * d.state.OutFormat.nBlockAlign;
    Bytes got(size_t(skip) + 400);
    ASSERT_EQ(ReadSoundConvert(&d.state, got.data(), got.size()), int64_t(got.size()));
    got.erase(got.begin(), got.begin() + skip);
    const Bytes want(reference.begin() + offset + skip, reference.begin() + offset + skip + 400);
    EXPECT_LE(MaxDifference(got, want, 2), c.tolerance);
    EXPECT_GE(MaxDifference(got, want, 2), 0);
  }
}

// What an Opus decoder may differ by after a move from opusdec's decode from the start
// (Morvane.h): CELT packets within the dither (noise near half of full scale and a two-tone
// file), SILK and hybrid packets by the echo of the sound before the place that their decoder
// keeps (a loud sung line, mono, at 48 and 12 kbit/s). Moves every 58 ms over each file, each
// from a reader that has read 0.1 s from its start; the 105 ms after each place compared
// whole. opusfile's seek alone is off by thousands of steps at first in all four.
TEST(SoundDecoderTest, OpusMovesDifferByNoMoreThanTheirPacketsFigure) {
  constexpr int kCelt = 25;
  constexpr int kEcho = 32768 * 15 / 100;
  const struct {
    const char* name;
    int modes;
    int figure;
  } cases[] = {
      {"OpusNoise", kOpusCeltPackets, kCelt},
      {"OpusTone", kOpusCeltPackets, kCelt},
      {"OpusHybrid", kOpusHybridPackets, kEcho},
      {"OpusSilk", kOpusSilkPackets, kEcho},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = ReadFixture(std::string(c.name) + ".opus");
    const Bytes reference = ReadFixture(std::string(c.name) + ".raw");
    ASSERT_EQ(OpusAudioModes(file.data(), file.size()), c.modes);
    OpenDecoder d(file);
    ASSERT_EQ(d.opened, 0);
    const int64_t block = d.state.OutFormat.nBlockAlign;
    const int64_t frames = int64_t(reference.size()) / block;
    ASSERT_EQ(QuerySoundConvertBytes(&d.state), frames * block);
    const int64_t heard = 105 * 48;
    int places = 0;
    int64_t worst = 0;
    for (int64_t place = 3000; place + heard <= frames; place += 2777, places++) {
      SCOPED_TRACE(place);
      Bytes start(size_t(4800 * block));
      ASSERT_EQ(SeekSoundConvert(&d.state, 0), 0);
      ASSERT_EQ(ReadSoundConvert(&d.state, start.data(), start.size()), int64_t(start.size()));
      ASSERT_EQ(SeekSoundConvert(&d.state, place), 0);
      Bytes got(size_t(heard * block));
      ASSERT_EQ(ReadSoundConvert(&d.state, got.data(), got.size()), int64_t(got.size()));
      const Bytes want(reference.begin() + place * block, reference.begin() + (place + heard) * block);
      const int64_t difference = MaxDifference(got, want, 2);
      EXPECT_LE(difference, c.figure);
      EXPECT_GE(difference, 0);
      worst = std::max(worst, difference);
    }
    EXPECT_EQ(places, 15);
    std::printf("%s: largest difference after a move %lld steps (figure %d)\n", c.name, (long long)worst, c.figure);
  }
}

// A seek a little forward of where the decoder has read to (within 90 ms, where opusfile
// decodes on instead of seeking) gives the frames of that place, also where the reader holds
// part of a packet it has decoded: Opus60.opus has 60 ms packets (2880 frames), more than one
// read of the decoder takes. Reads of 100 frames up to frame 3000, then a seek 16 to 4000
// frames on; the 1000 frames there are opusdec's within the dither.
TEST(SoundDecoderTest, AnOpusSeekALittleForwardGivesTheFramesThere) {
  const Bytes reference = ReadFixture("Opus60.raw");
  for (const int64_t ahead : {16, 500, 2000, 2880, 4000}) {
    SCOPED_TRACE(ahead);
    OpenDecoder d(ReadFixture("Opus60.opus"));
    ASSERT_EQ(d.opened, 0);
    ASSERT_EQ(d.state.OutFormat.nBlockAlign, 2);
    Bytes piece(200);
    for (int i = 0; i < 30; i++) ASSERT_EQ(ReadSoundConvert(&d.state, piece.data(), piece.size()), 200);
    const int64_t place = 3000 + ahead;
    ASSERT_EQ(SeekSoundConvert(&d.state, place), 0);
    Bytes got(2000);
    ASSERT_EQ(ReadSoundConvert(&d.state, got.data(), got.size()), 2000);
    const Bytes want(reference.begin() + place * 2, reference.begin() + place * 2 + 2000);
    EXPECT_LE(MaxDifference(got, want, 2), 24);
    EXPECT_GE(MaxDifference(got, want, 2), 0);
  }
}

TEST(SoundDecoderTest, RefusedSeeksAreReportedAndMoveNothing) {
  for (const char* file : {"Vorbis.ogg", "Opus.opus"}) {
    SCOPED_TRACE(file);
    OpenDecoder d(ReadFixture(file));
    ASSERT_EQ(d.opened, 0);
    Bytes first(100);
    ASSERT_EQ(ReadSoundConvert(&d.state, first.data(), first.size()), 100);
    const int64_t frames = QuerySoundConvertBytes(&d.state) / d.state.OutFormat.nBlockAlign;
    EXPECT_EQ(SeekSoundConvert(&d.state, frames + 100000), -1);
    EXPECT_EQ(d.state.Position, 100);
    // Reading goes on from where it stood.
    const Bytes rest = d.ReadAll(4096);
    EXPECT_EQ(int64_t(rest.size()) + 100, QuerySoundConvertBytes(&d.state));
  }
}

// A seek to exactly the end is a seek, not a refusal (opusfile itself refuses that position):
// the sound stands at its end and gives nothing more until it is moved back.
TEST(SoundDecoderTest, ASeekToTheEndStandsThereAndASeekBackPlaysAgain) {
  for (const char* file : {"Vorbis.ogg", "Opus.opus"}) {
    SCOPED_TRACE(file);
    OpenDecoder d(ReadFixture(file));
    ASSERT_EQ(d.opened, 0);
    const int64_t bytes = QuerySoundConvertBytes(&d.state);
    ASSERT_GT(bytes, 0);
    Bytes first(100);
    ASSERT_EQ(ReadSoundConvert(&d.state, first.data(), first.size()), 100);
    EXPECT_EQ(SeekSoundConvert(&d.state, bytes / d.state.OutFormat.nBlockAlign), 0);
    EXPECT_EQ(d.state.Position, bytes);
    EXPECT_TRUE(d.ReadAll(4096).empty());
    ASSERT_EQ(SeekSoundConvert(&d.state, 0), 0);
    EXPECT_EQ(int64_t(d.ReadAll(4096).size()), bytes);
  }
}

// A decoder that has read to its end goes back by as little as one frame: the last frame and
// the last four (16 bytes of stereo, 8 of mono: the seek within 16 bytes of where a decoder
// stands that does nothing, but not at its end) give those frames of the reference, and the
// end itself nothing. Opus starts its decoder again at a seek, and so near the end it has only
// a few milliseconds to settle on: its frames there stay within a few hundred steps of
// opusdec's (opusfile itself, sought there, gives the same), below the level of each frame
// compared, so that silence cannot pass.
TEST(SoundDecoderTest, AMoveBackFromTheEndGivesTheLastFrames) {
  const struct {
    const char* file;
    const char* reference;
    int tolerance;
  } cases[] = {
      {"Pcm16.wav", "Pcm16.raw", 0},
      {"Vorbis.ogg", "Vorbis.raw", 1},
      {"VorbisMono.ogg", "VorbisMono.raw", 1},
      {"Opus.opus", "Opus.raw", 1024},
      {"OpusMono.opus", "OpusMono.raw", 512},
  };
  for (const auto& c : cases) {
    const Bytes reference = ReadFixture(c.reference);
    OpenDecoder d(ReadFixture(c.file));
    ASSERT_EQ(d.opened, 0);
    const int64_t block = d.state.OutFormat.nBlockAlign;
    const int64_t frames = int64_t(reference.size()) / block;
    ASSERT_EQ(int64_t(d.ReadAll(4096).size()), frames * block);
    for (const int64_t back : {1, 4, 0}) {
      SCOPED_TRACE(std::string(c.file) + ", back " + std::to_string(back));
      const Bytes want(reference.end() - back * block, reference.end());
      for (int64_t at = 0; at < back * block; at += block) {
        int loudest = 0;
        for (int64_t i = at; i < at + block; i += 2) {
          loudest = std::max(loudest, std::abs(int(int16_t(want[size_t(i)] | want[size_t(i) + 1] << 8))));
        }
        ASSERT_GT(loudest, c.tolerance) << "frame " << at / block;
      }
      ASSERT_EQ(SeekSoundConvert(&d.state, frames - back), 0);
      ExpectWithin(d.ReadAll(4096), want, 2, c.tolerance);
    }
  }
}

// opusfile refuses seeks into OpusBadGranule.opus from 1.08 s on (a damaged granule position,
// tools/sound-fixtures.py) and leaves its reader elsewhere while it does, also when the reader
// stood past that point and cannot be sought back there: the refusal must still move nothing,
// so that reading goes on, to the end, with the very samples that follow what was read
// (opusdec's, within the dither).
TEST(SoundDecoderTest, AnOpusSeekTheReaderRefusesMovesNothing) {
  // opusdec goes on past the file's length with 648 frames of the encoder's padding (the
  // damaged page throws its trimming of the end): the sound is the 96000 frames before them.
  const Bytes reference = ReadFixture("OpusBadGranule.raw");
  ASSERT_EQ(reference.size(), 96648u * 4);
  const int64_t frames = 96000;
  // Frames read before the seeks: the reader stands a few hundred frames further on, where a
  // seek reaches (before 1.08 s) or where none does.
  for (const int64_t read : {20007, 60000}) {
    SCOPED_TRACE(read);
    OpenDecoder d(ReadFixture("OpusBadGranule.opus"));
    ASSERT_EQ(d.opened, 0);
    ASSERT_EQ(d.state.Kind, SCK_OPUS);
    Bytes first(size_t(read) * 4);
    ASSERT_EQ(ReadSoundConvert(&d.state, first.data(), first.size()), int64_t(first.size()));
    for (int64_t sample : {70000, 90000}) {
      EXPECT_EQ(SeekSoundConvert(&d.state, sample), -1) << sample;
      EXPECT_EQ(d.state.Position, read * 4) << sample;
    }
    ExpectWithin(d.ReadAll(4096), Bytes(reference.begin() + read * 4, reference.begin() + frames * 4), 2, 24);
  }
}

TEST(SoundDecoderTest, SkipFlagsPassADecoderBy) {
  const struct {
    const char* file;
    int32_t flags;
    int opened;
  } cases[] = {
      {"Vorbis.ogg", SCF_NO_VORBIS, -1},
      {"Vorbis.ogg", SCF_NO_WAVE | SCF_NO_OPUS, 0},
      {"Opus.opus", SCF_NO_OPUS, -1},
      {"Opus.opus", SCF_NO_VORBIS, 0},
      {"Pcm16.wav", SCF_NO_WAVE, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
    OpenDecoder d(ReadFixture(c.file), c.flags | kNoPlatform);
    EXPECT_EQ(d.opened, c.opened);
  }
}

// A memory image whose reads are watched: whether any byte at or after `watchFrom` was read.
struct WatchedImage {
  Bytes file;
  uint64_t watchFrom;
  StreamRef inner{};
  StreamRef ref{};
  bool watchedRead = false;
  WatchedImage(Bytes bytes, uint64_t from) : file(std::move(bytes)), watchFrom(from) {
    inner = MemoryStreamRef(file.data(), file.size());
    ref.funcs.Tell = [](void* d) { return Of(d)->inner.funcs.Tell(Of(d)->inner.data); };
    ref.funcs.Seek = [](void* d, int64_t offset, int origin) {
      return Of(d)->inner.funcs.Seek(Of(d)->inner.data, offset, origin);
    };
    ref.funcs.Read = [](void* buffer, uint64_t size, uint64_t count, void* d) {
      WatchedImage* w = Of(d);
      const int64_t at = w->inner.funcs.Tell(w->inner.data);
      const uint64_t n = w->inner.funcs.Read(buffer, size, count, w->inner.data);
      if (n > 0 && at >= 0 && uint64_t(at) + n * size > w->watchFrom) w->watchedRead = true;
      return n;
    };
    ref.funcs.Eof = [](void* d) { return Of(d)->inner.funcs.Eof(Of(d)->inner.data); };
    ref.funcs.IdleCheck = [](void*) { return 0; };
    ref.funcs.Close = [](void*) { return 0; };
    ref.data = this;
  }
  ~WatchedImage() { inner.funcs.Close(inner.data); }
  static WatchedImage* Of(void* d) { return static_cast<WatchedImage*>(d); }
};

// A WAVE file by hand (the library's image writer refuses what these test): RIFF or RF64,
// a fmt chunk of `fmt`'s bytes (16 or 18), then `chunks` as they stand; `payloadAt`
// receives the offset where the last chunk's data begins.
Bytes HandWave(bool rf64, const Bytes& fmt, const std::vector<std::pair<std::string, Bytes>>& chunks,
               uint64_t* payloadAt) {
  Bytes b;
  auto put = [&b](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto tag = [&b](const char* id) { b.insert(b.end(), id, id + 4); };
  tag(rf64 ? "RF64" : "RIFF");
  put(0xFFFFFFFF, 4);
  tag("WAVE");
  if (rf64) {
    tag("ds64");
    put(28, 4);
    put(0, 8);
    put(chunks.back().second.size(), 8);
    put(0, 8);
    put(0, 4);
  }
  tag("fmt ");
  put(fmt.size(), 4);
  b.insert(b.end(), fmt.begin(), fmt.end());
  for (const auto& c : chunks) {
    tag(c.first.c_str());
    put(rf64 && c.first == "data" ? 0xFFFFFFFF : c.second.size(), 4);
    *payloadAt = b.size();
    b.insert(b.end(), c.second.begin(), c.second.end());
  }
  return b;
}

// fmt chunk bytes: tag, channels, rate, block align, bits (18 bytes with cbSize 0, else 16).
Bytes FmtBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, bool withSize = false) {
  Bytes f;
  auto put = [&f](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) f.push_back(uint8_t(v >> (8 * i)));
  };
  put(tag, 2);
  put(channels, 2);
  put(rate, 4);
  put(uint64_t(rate) * align, 4);
  put(align, 2);
  put(bits, 2);
  if (withSize) put(0, 2);
  return f;
}

// A PCM WAVE file that the WAVE reader knows and refuses (a format the sound system cannot
// play, no data) is refused at once: no later decoder reads a byte of its data (the platform's
// decoders would hand what they make of it to the same format check, and some of them wait
// without end on such files). A float WAVE the reader refuses goes on down the chain, and a
// PCM file of 64 channels, the most the sound system plays, opens.
TEST(SoundDecoderTest, PcmWaveFilesTheReaderRefusesGoNoFurther) {
  const Bytes frames(4 * 1024 * 4, 0x11);
  const struct {
    const char* name;
    bool rf64;
    Bytes fmt;
    std::vector<std::pair<std::string, Bytes>> chunks;
    int opened;
    bool othersRead;  // a decoder after the WAVE reader read the watched bytes
  } cases[] = {
      {"64 channels", false, FmtBytes(1, 64, 48000, 128, 16), {{"data", frames}}, 0, false},
      {"65 channels", false, FmtBytes(1, 65, 48000, 130, 16), {{"data", frames}}, -1, false},
      {"1024 channels", false, FmtBytes(1, 1024, 48000, 2048, 16), {{"data", frames}}, -1, false},
      {"65 channels, RF64", true, FmtBytes(1, 65, 48000, 130, 16), {{"data", frames}}, -1, false},
      {"no channels", false, FmtBytes(1, 0, 48000, 4, 16), {{"data", frames}}, -1, false},
      {"12-bit samples", false, FmtBytes(1, 2, 48000, 4, 12, true), {{"data", frames}}, -1, false},
      {"40-bit samples", false, FmtBytes(1, 2, 48000, 10, 40, true), {{"data", frames}}, -1, false},
      {"block align 3 for 16-bit stereo", false, FmtBytes(1, 2, 48000, 3, 16, true), {{"data", frames}}, -1, false},
      {"rate 0", false, FmtBytes(1, 2, 0, 4, 16), {{"data", frames}}, -1, false},
      {"rate 768001", false, FmtBytes(1, 2, 768001, 4, 16), {{"data", frames}}, -1, false},
      {"data shorter than a frame", false, FmtBytes(1, 2, 48000, 4, 16), {{"data", Bytes(3, 0x11)}}, -1, false},
      {"no data chunk", false, FmtBytes(1, 2, 48000, 4, 16), {{"LIST", frames}}, -1, false},
      {"float, 65 channels", false, FmtBytes(3, 65, 48000, 260, 32), {{"data", frames}}, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t payload = 0;
    const Bytes image = HandWave(c.rf64, c.fmt, c.chunks, &payload);
    // The chain but the two platform decoders that may wait on such files (a test of its own
    // shows they are not reached).
    WatchedImage w(image, payload);
    SoundConvertState state{};
    EXPECT_EQ(OpenSoundConvert(&state, &w.ref, SCF_NO_DSHOW_MP3 | SCF_NO_MF, 2, 0), c.opened);
    if (c.opened == 0) CloseSoundConvert(&state);
    EXPECT_EQ(w.watchedRead, c.othersRead);
  }
  // The watch sees the other decoders: past the WAVE reader they read the data of a file it
  // refuses.
  uint64_t payload = 0;
  WatchedImage w(HandWave(false, FmtBytes(1, 65, 48000, 130, 16), {{"data", frames}}, &payload), payload);
  SoundConvertState state{};
  EXPECT_EQ(OpenSoundConvert(&state, &w.ref, SCF_NO_WAVE | SCF_NO_DSHOW_MP3 | SCF_NO_MF, 2, 0), -1);
  EXPECT_TRUE(w.watchedRead);
}

TEST(SoundDecoderTest, LoopCommentsGiveTheLoop) {
  const int64_t total = 500000;
  const struct {
    std::vector<const char*> comments;
    int64_t start;
    int64_t end;
  } cases[] = {
      {{"LOOPSTART=44100", "LOOPLENGTH=88200"}, 44100, 132300},
      {{"ARTIST=x", "LOOPSTART=1000"}, 1000, total},
      {{"LOOPLENGTH=500"}, 0, 500},
      {{"loopstart=1000", "LOOPLENGTH=0"}, -1, -1},
      {{"loopstart=1000"}, -1, -1},
      {{"LOOPSTART=-5", "LOOPLENGTH=10"}, 0, 10},
      {{"LOOPSTART=100", "LOOPLENGTH=0"}, 100, total},
      {{"LOOPSTART=100", "LOOPSTART=300", "LOOPLENGTH=50"}, 300, 350},
      {{"LOOPSTART= 7", "LOOPLENGTH=+3"}, 7, 10},
      {{"LOOPSTART"}, -1, -1},
      {{}, -1, -1},
      // An end past 64 bits runs to the total.
      {{"LOOPSTART=9223372036854775000", "LOOPLENGTH=9223372036854775000"}, 9223372036854775000, total},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const char* s : c.comments) label += std::string(s) + " ";
    SCOPED_TRACE(label);
    int64_t start = 0, end = 0;
    SoundConv_LoopFromComments(c.comments.data(), nullptr, int(c.comments.size()), total, &start, &end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
  }
}

// --- Multichannel order ----------------------------------------------------------------------

// The tones of the 5.1 fixtures, channel by channel in the WAVE order (front left, front
// right, centre, LFE, back left, back right), as tools/sound-fixtures.py wrote them.
const double kFiveOneTones[6] = {300, 500, 700, 90, 1100, 1300};

std::vector<int16_t> Samples16(const Bytes& b) {
  std::vector<int16_t> out(b.size() / 2);
  std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}

// The frequency of channel c of interleaved samples, from its rising zero crossings.
double ChannelTone(const std::vector<int16_t>& s, int channels, int c, double rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = size_t(channels + c); i < s.size(); i += size_t(channels)) {
    if (s[i - size_t(channels)] < 0 && s[i] >= 0) {
      if (crossings++ == 0) first = i / size_t(channels);
      last = i / size_t(channels);
    }
  }
  return crossings < 2 ? 0.0 : double(crossings - 1) * rate / double(last - first);
}

bool NearTone(double got, double want) { return std::fabs(got - want) < want * 0.05 + 2; }

int MaxChannelDifference(const std::vector<int16_t>& a, int ca, const std::vector<int16_t>& b, int cb, int channels) {
  int worst = 0;
  for (size_t f = 0; f * channels < a.size() && f * channels < b.size(); f++) {
    worst = std::max(worst, std::abs(int(a[f * channels + ca]) - int(b[f * channels + cb])));
  }
  return worst;
}

// The encoders store 5.1 in the Vorbis channel order (front left, centre, front right, ...),
// and so do the reference decoders' raw outputs. The decoders give the WAVE order, whose
// first two channels are the front pair the sound system plays: each output channel carries
// its own tone and the reference decoder's samples of that tone.
TEST(SoundDecoderTest, FiveOneFilesComeOutInTheWaveChannelOrder) {
  const struct {
    const char* file;
    const char* reference;
    uint32_t rate;
    int tolerance;
  } cases[] = {
      {"FiveOne.ogg", "FiveOne.raw", 22050, 1},
      {"FiveOne.opus", "FiveOneOpus.raw", 48000, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<int16_t> reference = Samples16(ReadFixture(c.reference));
    OpenDecoder d(ReadFixture(c.file));
    ASSERT_EQ(d.opened, 0);
    ASSERT_EQ(d.state.OutFormat.nChannels, 6);
    ASSERT_EQ(d.state.OutFormat.nSamplesPerSec, c.rate);
    const std::vector<int16_t> out = Samples16(d.ReadAll(4096));
    ASSERT_EQ(out.size(), reference.size());
    for (int ch = 0; ch < 6; ch++) {
      SCOPED_TRACE(ch);
      EXPECT_TRUE(NearTone(ChannelTone(out, 6, ch, c.rate), kFiveOneTones[ch]))
          << ChannelTone(out, 6, ch, c.rate) << " Hz";
      int match = -1;
      for (int r = 0; r < 6; r++) {
        if (NearTone(ChannelTone(reference, 6, r, c.rate), kFiveOneTones[ch])) match = r;
      }
      ASSERT_NE(match, -1);
      EXPECT_LE(MaxChannelDifference(out, ch, reference, match, 6), c.tolerance);
    }
  }
}

// --- Malformed Ogg files ----------------------------------------------------------------------

// The file with the last page's granule position replaced (its checksum made right again).
Bytes WithLastGranule(Bytes file, uint64_t granule) {
  size_t last = 0;
  for (size_t i = 0; i + 4 <= file.size(); i++) {
    if (std::memcmp(&file[i], "OggS", 4) == 0) last = i;
  }
  for (int k = 0; k < 8; k++) file[last + 6 + k] = uint8_t(granule >> (8 * k));
  std::memset(&file[last + 22], 0, 4);
  const uint32_t crc = OggCrc(&file[last], file.size() - last);
  for (int k = 0; k < 4; k++) file[last + 22 + k] = uint8_t(crc >> (8 * k));
  return file;
}

// Granule positions at the top of the 64-bit range. OpusGranuleMaxEnd.opus (OpusNoise.opus
// with every audio position moved up alike until its last page claims 2^63 - 1, which its
// packets pass by the encoder's end trim) opens with the file's 48000 frames, and its page scan
// marks it damaged: a sum of positions past 64 bits cannot be a right position. Its moves then
// follow the damaged rules: each is opusfile's seek from a reader opened again, whatever was
// read before, so that what follows is, to the sample, what opusfile opened afresh and sought
// there gives. OpusNoise.opus, not damaged, settles its decoder instead and gives other
// samples. OpusGranuleMaxFirst.opus and OpusGranuleMaxLast.opus, which claim more samples
// than they can hold, are refused.
TEST(SoundDecoderTest, PositionsPastThe64BitRangeMarkAnOpusFileDamaged) {
  for (const char* file : {"OpusGranuleMaxFirst.opus", "OpusGranuleMaxLast.opus"}) {
    OpenDecoder d(ReadFixture(file));
    EXPECT_EQ(d.opened, -1) << file;
  }
  for (const auto& [file, damaged] : {std::make_pair("OpusGranuleMaxEnd.opus", 1), std::make_pair("OpusNoise.opus", 0)}) {
    SCOPED_TRACE(file);
    const Bytes image = ReadFixture(file);
    OpenDecoder d(image);
    ASSERT_EQ(d.opened, 0);
    EXPECT_EQ(QuerySoundConvertBytes(&d.state), 48000 * 4);
    EXPECT_EQ(SoundConv_Opus_Damaged(&d.state), damaged);
    for (const int64_t place : {30001, 5000, 20000}) {
      SCOPED_TRACE(place);
      Bytes before(4800 * 4);
      ASSERT_EQ(ReadSoundConvert(&d.state, before.data(), before.size()), int64_t(before.size()));
      ASSERT_EQ(SeekSoundConvert(&d.state, place), 0);
      Bytes got(2000 * 4);
      ASSERT_EQ(ReadSoundConvert(&d.state, got.data(), got.size()), int64_t(got.size()));
      OggOpusFile* fresh = op_open_memory(image.data(), image.size(), nullptr);
      ASSERT_NE(fresh, nullptr);
      ASSERT_EQ(op_pcm_seek(fresh, place), 0);
      std::vector<opus_int16> sought;
      std::vector<opus_int16> block(5760 * 2);
      while (sought.size() < 4000) {
        const int n = op_read(fresh, block.data(), int(block.size()), nullptr);
        ASSERT_GT(n, 0);
        sought.insert(sought.end(), block.begin(), block.begin() + n * 2);
      }
      op_free(fresh);
      sought.resize(4000);
      const Bytes want = SampleBytes(std::vector<int16_t>(sought.begin(), sought.end()));
      if (damaged) {
        EXPECT_EQ(MaxDifference(got, want, 2), 0);
      } else {
        EXPECT_GT(MaxDifference(got, want, 2), 100);
      }
    }
  }
}

// The size that whole decoding allocates comes from the last page: a page that claims far
// more samples than the file holds never makes the decoder claim more than the file can give.
TEST(SoundDecoderTest, LastPagesClaimingHugeTotalsClaimNoMoreThanTheFileHolds) {
  for (const char* file : {"Vorbis.ogg", "Opus.opus"}) {
    for (uint64_t granule : {uint64_t(30000), uint64_t(1) << 40, uint64_t(1) << 52, uint64_t(1) << 62}) {
      SCOPED_TRACE(std::string(file) + " granule " + std::to_string(granule));
      const Bytes changed = WithLastGranule(ReadFixture(file), granule);
      OpenDecoder d(changed);
      if (d.opened != 0) continue;
      const int64_t claimed = QuerySoundConvertBytes(&d.state);
      EXPECT_LE(claimed, int64_t(changed.size()) * 8192 * d.state.OutFormat.nBlockAlign);
      const Bytes out = d.ReadAll(4096);
      EXPECT_LE(int64_t(out.size()), claimed);
    }
  }
}

// The file with every page's stream serial number replaced.
Bytes WithSerial(Bytes file, uint32_t serial) {
  for (const OggPage& page : OggPages(file)) {
    for (int k = 0; k < 4; k++) file[page.at + 14 + k] = uint8_t(serial >> (8 * k));
    FixOggCrc(file, page);
  }
  return file;
}

// Whether libvorbis itself builds a decoder from the three header packets of the file's first
// stream (read with libogg).
bool LibvorbisBuildsADecoder(const Bytes& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* space = ogg_sync_buffer(&sync, long(file.size()));
  std::memcpy(space, file.data(), file.size());
  ogg_sync_wrote(&sync, long(file.size()));
  ogg_stream_state stream;
  bool streamMade = false;
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  int headers = 0;
  bool ok = true;
  ogg_page page;
  while (ok && headers < 3 && ogg_sync_pageout(&sync, &page) == 1) {
    if (!streamMade) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      streamMade = true;
    }
    if (ogg_page_serialno(&page) != stream.serialno) continue;
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ok && headers < 3 && ogg_stream_packetout(&stream, &packet) == 1) {
      ok = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
      headers++;
    }
  }
  ok = ok && headers == 3;
  if (ok) {
    vorbis_dsp_state dsp;
    ok = vorbis_synthesis_init(&dsp, &info) == 0;
    if (ok) vorbis_dsp_clear(&dsp);
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  if (streamMade) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return ok;
}

// Files whose setup header (the third Vorbis header) has bytes changed, with valid page
// checksums: libvorbis takes many such headers and then cannot build a decoder from them; a
// decoder built later over the same information has empty codebooks and divides by zero
// (in vorbisfile's first read or seek). The decoder refuses exactly the files libvorbis
// cannot build a decoder for, and plays and seeks in the others.
TEST(SoundDecoderTest, SetupHeadersLibvorbisCannotBuildAreRefused) {
  const Bytes good = ReadFixture("Vorbis.ogg");
  size_t setupStart = 0, setupEnd = 0;
  size_t setupPage = 0;
  const std::vector<OggPage> pages = OggPages(good);
  for (size_t p = 0; p < pages.size() && setupEnd == 0; p++) {
    size_t at = pages[p].at + pages[p].header;
    for (size_t k = 0; k < pages[p].header - 27; k++) {
      const size_t lace = good[pages[p].at + 27 + k];
      if (at + 7 <= good.size() && std::memcmp(&good[at], "\x05vorbis", 7) == 0) {
        setupStart = at + 7;
        setupEnd = pages[p].at + pages[p].header + pages[p].body;
        setupPage = p;
      }
      at += lace;
    }
  }
  ASSERT_GT(setupEnd, setupStart) << "the setup header starts on a page of its own packets";
  uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int refusedByLibvorbis = 0, played = 0;
  for (int m = 0; m < 160; m++) {
    Bytes file = good;
    for (int flips = 1 + m % 3; flips > 0; flips--) {
      file[setupStart + next() % (setupEnd - setupStart)] ^= uint8_t(1 << (next() % 8));
    }
    FixOggCrc(file, pages[setupPage]);
    SCOPED_TRACE(m);
    const bool builds = LibvorbisBuildsADecoder(file);
    OpenDecoder d(file);
    EXPECT_EQ(d.opened == 0, builds);
    if (!builds) refusedByLibvorbis++;
    if (d.opened != 0) continue;
    played++;
    Bytes piece(4096);
    ReadSoundConvert(&d.state, piece.data(), piece.size());
    const int64_t frames = QuerySoundConvertBytes(&d.state) / d.state.OutFormat.nBlockAlign;
    SeekSoundConvert(&d.state, frames / 2);
    ReadSoundConvert(&d.state, piece.data(), piece.size());
    SeekSoundConvert(&d.state, 100);
    d.ReadAll(4096);
  }
  // The set holds both kinds.
  EXPECT_GT(refusedByLibvorbis, 10);
  EXPECT_GT(played, 2);
}

// The bytes of a chained Ogg file up to its second stream's first page.
Bytes FirstLink(const Bytes& file) {
  for (const OggPage& page : OggPages(file)) {
    if (page.at > 0 && (file[page.at + 5] & 2)) return Bytes(file.begin(), file.begin() + page.at);
  }
  return file;
}

// A chained file whose second link has another channel count: its samples cannot continue
// the sound (an Opus read of a mono link gives as many frames as fit the buffer in mono: with
// 60 ms frames more than the buffer holds in stereo), so the sound ends with the first link.
// VorbisChained.ogg has a stereo link and a mono one; the Opus chain is made here of two
// fixtures.
TEST(SoundDecoderTest, AChainedLinkOfAnotherChannelCountEndsTheSound) {
  Bytes opusChain = ReadFixture("Opus.opus");
  const Bytes monoLink = WithSerial(ReadFixture("Opus60.opus"), 777);
  opusChain.insert(opusChain.end(), monoLink.begin(), monoLink.end());
  const struct {
    const char* name;
    Bytes chain;
    int tolerance;  // Opus dithers anew on every decode
  } cases[] = {
      {"Vorbis", ReadFixture("VorbisChained.ogg"), 0},
      {"Opus", opusChain, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes first = FirstLink(c.chain);
    ASSERT_LT(first.size(), c.chain.size());
    OpenDecoder alone(first);
    ASSERT_EQ(alone.opened, 0);
    const Bytes reference = alone.ReadAll(4096);
    ASSERT_FALSE(reference.empty());
    OpenDecoder d(c.chain);
    ASSERT_EQ(d.opened, 0);
    EXPECT_EQ(d.state.OutFormat.nChannels, 2);
    const Bytes out = d.ReadAll(4096);
    EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
    EXPECT_LE(MaxDifference(out, reference, 2), c.tolerance);
    EXPECT_GE(MaxDifference(out, reference, 2), 0) << "size " << out.size() << " of " << reference.size();
  }
}

// Chained files (tools/sound-fixtures.py: oggenc's or opusenc's files of the links joined end
// to end; the references are oggdec's and opusdec's decodes of the links that play). The
// sound starts with the first link, goes on through the following links of its channel count
// and rate without a gap and ends at the first link of another; its size and its loop count
// only the links that play, a seek lands in the link that holds the sample, and a seek past
// the links that play is refused.
TEST(SoundDecoderTest, ChainedFilesPlayTheirLinksUpToOneOfAnotherFormat) {
  const struct {
    const char* file;
    const char* reference;
    int kind;
    int channels;
    uint32_t rate;
    int64_t loopStart;  // -1: no loop
    int64_t loopEnd;
    bool linksBeyond;  // links of another format follow the ones that play
    int tolerance;     // as in the decode table
  } cases[] = {
      {"ChainSame.ogg", "ChainSame.raw", SCK_VORBIS, 2, 44100, -1, -1, false, 1},
      // The first link's comment LOOPSTART=1000 loops to the end of what plays.
      {"ChainRate.ogg", "ChainRate.raw", SCK_VORBIS, 2, 44100, 1000, 4410, true, 1},
      {"ChainMono.ogg", "ChainMono.raw", SCK_VORBIS, 2, 44100, -1, -1, true, 1},
      {"ChainThree.ogg", "ChainThree.raw", SCK_VORBIS, 2, 44100, -1, -1, false, 1},
      {"ChainThreeRate.ogg", "ChainThreeRate.raw", SCK_VORBIS, 2, 44100, -1, -1, true, 1},
      {"OpusChain.opus", "OpusChain.raw", SCK_OPUS, 2, 48000, -1, -1, false, 24},
      // A mono link, then a stereo one: the sound is the mono link alone.
      {"OpusChainMono.opus", "OpusChainMono.raw", SCK_OPUS, 1, 48000, -1, -1, true, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes reference = ReadFixture(c.reference);
    ASSERT_FALSE(reference.empty());
    OpenDecoder d(ReadFixture(c.file));
    ASSERT_EQ(d.opened, 0);
    EXPECT_EQ(d.state.Kind, c.kind);
    ASSERT_EQ(d.state.OutFormat.nChannels, c.channels);
    EXPECT_EQ(d.state.OutFormat.nSamplesPerSec, c.rate);
    const int64_t block = d.state.OutFormat.nBlockAlign;
    const int64_t frames = int64_t(reference.size()) / block;
    ExpectSizeLoopAndStream(d, reference, c.loopStart, c.loopEnd, 2, c.tolerance);
    ExpectWithin(DecodeWhole(d), reference, 2, c.tolerance);
    if (c.linksBeyond) {
      EXPECT_EQ(SeekSoundConvert(&d.state, frames + 100), -1);
    }
    if (c.kind != SCK_VORBIS) continue;

    // Into the last link that plays, and back to the start after the end.
    const int64_t sample = frames - 700;
    ASSERT_EQ(SeekSoundConvert(&d.state, sample), 0);
    ExpectWithin(d.ReadAll(4096), Bytes(reference.begin() + sample * block, reference.end()), 2, c.tolerance);
    ASSERT_EQ(SeekSoundConvert(&d.state, 0), 0);
    ExpectWithin(d.ReadAll(4096), reference, 2, c.tolerance);
  }
}

// Damaged Vorbis files that hold nothing to play (tools/sound-fixtures.py: oggdec decodes
// nothing from the first two, only zeros from the third) are refused, not opened as silence;
// the files they were made from open.
TEST(SoundDecoderTest, VorbisFilesWithNothingToPlayAreRefused) {
  for (const char* file : {"VorbisNoAudioPage.ogg", "VorbisNoAudioPackets.ogg", "VorbisChannels147.ogg"}) {
    SCOPED_TRACE(file);
    const Bytes damaged = ReadFixture(file);
    ASSERT_FALSE(damaged.empty());
    OpenDecoder d(damaged);
    EXPECT_EQ(d.opened, -1) << "opened with " << QuerySoundConvertBytes(&d.state) << " bytes";
  }
  for (const char* file : {"Vorbis.ogg", "VorbisMono.ogg"}) {
    OpenDecoder d(ReadFixture(file));
    EXPECT_EQ(d.opened, 0) << file;
  }
}

TEST(SoundDecoderTest, DamagedOggFilesAreRefusedOrEndCleanly) {
  for (const char* file : {"Vorbis.ogg", "VorbisMono.ogg", "Opus.opus"}) {
    const Bytes good = ReadFixture(file);
    std::vector<Bytes> damaged;
    for (size_t cut : {size_t(4), size_t(27), size_t(28), size_t(60), size_t(200), good.size() / 3,
                       good.size() / 2, good.size() - 1}) {
      damaged.emplace_back(good.begin(), good.begin() + cut);
    }
    for (size_t at = 0; at < good.size(); at += 97) {
      Bytes b = good;
      b[at] ^= 0x5A;
      damaged.push_back(b);
    }
    for (size_t i = 0; i < damaged.size(); i++) {
      SCOPED_TRACE(std::string(file) + " case " + std::to_string(i));
      OpenDecoder d(damaged[i]);
      if (d.opened != 0) continue;
      const int64_t claimed = QuerySoundConvertBytes(&d.state);
      const Bytes out = d.ReadAll(4096);
      EXPECT_EQ(QuerySoundConvertEnd(&d.state), 1);
      // No more than the file claims, in whole frames.
      if (claimed >= 0) {
        EXPECT_LE(int64_t(out.size()), claimed + 64 * 1024);
      }
      EXPECT_EQ(out.size() % d.state.OutFormat.nBlockAlign, 0u);
    }
  }
}

}  // namespace
