// The stream refill, driven by hand on stream records (no handles): a fake decoder delivers
// byte ramps, the mixer plays the ring into 16-bit stereo output that equals the ring's
// bytes, and the refill runs every 10 ms of output as the sound thread would. Checked: the
// amounts of the ring, the prime and the refill, continuity across refills, a loop point
// with its jump, repeats, two sources with the tail and the stop, loop play across sources
// with the played position, 8-bit tail silence, and a decoder that delivers nothing
// without ever reporting its end (the refill must return, under a time limit).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;
constexpr int kHandle = 0x0C000123;  // a stream record's handle; only compared, never looked up

struct Segment {
  uint8_t seed;
  uint64_t from;  // source bytes [from, to)
  uint64_t to;
};

Bytes Expect(const std::vector<Segment>& segments, uint64_t silenceAfter = 0) {
  Bytes out;
  for (const Segment& s : segments) {
    for (uint64_t i = s.from; i < s.to; i++) out.push_back(FakeSoundByte(s.seed, i));
  }
  out.insert(out.end(), size_t(silenceAfter), 0);
  return out;
}

// The first difference of two byte strings, for messages.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; i++) {
    if (got[i] != want[i]) {
      return "byte " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
  }
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  return "";
}

struct SourceSpec {
  uint64_t bytes;
  uint8_t seed;
  int8_t repeat = 0;
  int64_t loopPoint = 0;
  int64_t loopJump = -1;
  int32_t flags = 0;
};

class SoundStream : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareMixerOnly(MixerFormat(44100, 16, 16, false), 8192);
    UseFakeDecoder();
  }
  void TearDown() override {
    if (record_) {
      for (int i = 0; i < record_->sourceCount; i++) g_SoundDecoder->Close(&record_->sources[i].decoder);
      if (record_->copies[0].valid) SBuf_Release(&record_->copies[0]);
    }
    for (StreamRef& ref : refs_) MemStream_Release(ref.data);
    RestoreDecoder();
    ReleaseMixerOnly();
  }

  SoundRecord* Make(const D_WAVEFORMATEX& format, const std::vector<SourceSpec>& sources, int playType,
                    int fileStream = 0) {
    record_ = std::make_unique<SoundRecord>();
    SoundRecord* r = record_.get();
    r->kind = 1;
    r->format = format;
    r->streamBufferOwner = -1;
    r->streamBufferHolder = -1;
    r->fileStream = fileStream;
    r->streamPlayType = playType;
    for (const SourceSpec& s : sources) {
      FakeSoundSpec spec;
      spec.format = format;
      spec.bytes = int64_t(s.bytes);
      spec.seed = s.seed;
      spec.flags = s.flags;
      files_.push_back(FakeSoundFile(spec));
      refs_.push_back(MemoryStreamRef(files_.back().data(), files_.back().size()));
      StreamSoundSource& src = r->sources[r->sourceCount++];
      EXPECT_EQ(g_SoundDecoder->Open(&src.decoder, &refs_.back(), 0, 2, 0), 0);
      src.kind = STREAM_SOURCE_MEMORY;
      src.repeatCount = s.repeat;
      src.loopPoint = s.loopPoint;
      src.loopJumpSample = s.loopJump;
    }
    r->ringSize = StreamRingBytes(&format, fileStream);
    EXPECT_EQ(SBuf_Setup(&r->copies[0], r->ringSize, &format, nullptr, 0), 0);
    r->copyCount = 1;
    return r;
  }

  SOUNDBUFFER* Ring() { return &record_->copies[0]; }

  // What PrimeStreamSound does for a Sound that is not active.
  void Prime() {
    SoundRecord* r = record_.get();
    SBuf_SetCursor(Ring(), 0);
    r->writeOffset = STREAM_NOT_PRIMED;
    r->guardBoundary = -1;
    r->lastCursor = 0;
    r->tail = 0;
    g_SoundDecoder->Seek(&r->sources[r->currentSource].decoder, r->sourceBytePosition / r->format.nBlockAlign);
    r->active = 1;
    EXPECT_EQ(RefillStreamSoundLocked(kHandle, r), 0);
  }

  // Plays the ring for `frames` output frames, refilling after every 441 frames; the
  // output's bytes.
  Bytes Play(int frames) {
    if (!Ring()->playing && record_->active) SBuf_Play(Ring(), 1);
    Bytes out;
    for (int done = 0; done < frames; done += 441) {
      const int n = std::min(441, frames - done);
      const Bytes piece = SampleBytes(MixInt16(n));
      out.insert(out.end(), piece.begin(), piece.end());
      RefillStreamSoundLocked(kHandle, record_.get());
    }
    return out;
  }

  uint64_t Played() {
    UpdateStreamPlayPositionOf(kHandle, record_.get(), -1);
    return record_->playedPosition;
  }

  std::unique_ptr<SoundRecord> record_;
  std::vector<Bytes> files_;
  std::vector<StreamRef> refs_;
};

TEST(SoundStreamAmounts, RingPrimeLookAheadTargetAndChunk) {
  struct Case {
    const char* name;
    D_WAVEFORMATEX format;
    int fileStream;
    uint32_t ring, prime, lookAhead, target, chunk;
  };
  const Case cases[] = {
      {"memory, 44100 Hz 16-bit stereo", PcmFormat(2, 44100, 16), 0, 176400, 132300, 132300, 96, 22048},
      {"file, 44100 Hz 16-bit stereo", PcmFormat(2, 44100, 16), 1, 2293200, 2249100, 2249100, 3072, 22048},
      // floor(192 x 44100 / 256) is odd: the prime rounds down, the look-ahead up.
      {"memory, 22050 Hz 16-bit mono", PcmFormat(1, 22050, 16), 0, 44100, 33074, 33076, 96, 5512},
      {"file, 44100 Hz 8-bit mono", PcmFormat(1, 44100, 8), 1, 573300, 562275, 562275, 3072, 5512},
      // A few frames a second: a ring of at least 8 frames, a chunk of at least one, a prime
      // and a look-ahead of at least two that leave a chunk and a frame of the ring free.
      {"memory, 1 Hz 16-bit stereo", PcmFormat(2, 1, 16), 0, 32, 8, 8, 96, 4},
      {"file, 1 Hz 16-bit stereo", PcmFormat(2, 1, 16), 1, 52, 44, 44, 3072, 4},
      {"memory, 7 Hz 16-bit stereo", PcmFormat(2, 7, 16), 0, 32, 20, 24, 96, 4},
      {"file, 7 Hz 16-bit stereo", PcmFormat(2, 7, 16), 1, 364, 356, 356, 3072, 4},
      {"memory, 8 Hz 16-bit stereo", PcmFormat(2, 8, 16), 0, 32, 24, 24, 96, 4},
      {"file, 8 Hz 16-bit stereo", PcmFormat(2, 8, 16), 1, 416, 408, 408, 3072, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamRingBytes(&c.format, c.fileStream), c.ring);
    const StreamAmounts a = ComputeStreamAmounts(&c.format, c.fileStream);
    EXPECT_EQ(a.prime, c.prime);
    EXPECT_EQ(a.lookAhead, c.lookAhead);
    EXPECT_EQ(a.target, c.target);
    EXPECT_EQ(a.chunk, c.chunk);
  }
  // The guard distance is a quarter of a second either way.
  EXPECT_EQ(176400u - 132300u, 176400u / 4);
  EXPECT_EQ(2293200u - 2249100u, 176400u / 4);
}

TEST_F(SoundStream, ThePrimeFillsThreeQuartersOfASecondAndRefillsKeepTheTarget) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{529200, 7}}, SOUND_PLAY_BACK);
  Prime();
  EXPECT_EQ(r->writeOffset, 132300);
  EXPECT_EQ(r->guardBoundary, 0);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(Ring()->wave->data), static_cast<uint8_t*>(Ring()->wave->data) + 132300),
            Expect({{7, 0, 132300}}));
  // A primed ring that does not play is left alone.
  EXPECT_EQ(RefillStreamSoundLocked(kHandle, r), 0);
  EXPECT_EQ(r->writeOffset, 132300);
  // 0.4 s ahead of the cursor: one chunk.
  SBuf_Play(Ring(), 1);
  MixInt16(15435);
  ASSERT_EQ(RefillStreamSoundLocked(kHandle, r), 0);
  EXPECT_EQ(r->writeOffset, 132300 + 22048);
  EXPECT_EQ(r->guardBoundary, 22048);
  // 0.2 s ahead (a = 102): enough to get back to 0.375 s. The write offset wraps.
  MixInt16(14332);
  ASSERT_EQ(RefillStreamSoundLocked(kHandle, r), 0);
  EXPECT_EQ(r->writeOffset, (132300 + 22048 + 31004) % 176400);
  EXPECT_EQ(r->guardBoundary, (132300 + 22048 + 31004) % 176400 - 132300 + 176400);
  // More chunks follow until the cursor is inside the guarded range: then no room.
  int refills = 0;
  while (RefillStreamSoundLocked(kHandle, r) == 0 && refills < 10) refills++;
  EXPECT_LT(refills, 10);
  const uint32_t cursor = (15435 + 14332) * 4 % 176400;
  const uint32_t ahead = (uint32_t(r->writeOffset) + 176400 - cursor) % 176400;
  EXPECT_GE(ahead, 132300u);
  EXPECT_LE(ahead, 132300u + 22048u);
}

TEST_F(SoundStream, PlaysOneSourceThroughTheRingAndStopsAfterTheTail) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{264600, 3}}, SOUND_PLAY_BACK);  // 1.5 s
  Prime();
  const Bytes out = Play(44100 * 3);
  const Bytes want = Expect({{3, 0, 264600}}, out.size() - 264600);
  EXPECT_EQ(FirstDifference(out, want), "");
  EXPECT_EQ(Ring()->playing, 0);
  EXPECT_EQ(r->active, 0);
  EXPECT_EQ(r->tail, 0);
  EXPECT_EQ(r->playedPosition, 0u);
  EXPECT_EQ(r->currentSource, 0);
  EXPECT_EQ(r->sourceBytePosition, 0);
}

TEST_F(SoundStream, AnEndlessSourceJumpsFromItsLoopJumpSampleToItsLoopPoint) {
  // Two seconds of data, loop point at 0.5 s, jump at 1.5 s.
  Make(PcmFormat(2, 44100, 16), {{352800, 9, -1, 22050, 66150}}, SOUND_PLAY_BACK);
  Prime();
  const Bytes out = Play(44100 * 4);
  const uint64_t loop = 22050 * 4;
  const uint64_t jump = 66150 * 4;
  std::vector<Segment> segments = {{9, 0, jump}};
  while (Expect(segments).size() < out.size()) segments.push_back({9, loop, jump});
  Bytes want = Expect(segments);
  want.resize(out.size());
  EXPECT_EQ(FirstDifference(out, want), "");
  // The played position is the cursor's place in the source: four seconds of output are
  // 1.5 s, then 1 s twice and 0.5 s into the third round after the loop point.
  EXPECT_EQ(Played(), loop + (out.size() - jump) % (jump - loop));
  EXPECT_EQ(Ring()->playing, 1);
}

// A loop of any length, down to one frame, plays its frames over and over, however many of
// its periods a refill holds: a pass goes on past its jumps (a loop shorter than the 10 ms
// between two passes would otherwise leave the cursor to run past what was written), and the
// played position follows the cursor past all of them. Loops of an endless source around the
// length of one pass (441 frames), one frame at the source's end, and loop play of short
// sources.
TEST_F(SoundStream, LoopsOfAnyLengthPlayTheirFramesAndThePlayedPositionFollows) {
  struct Case {
    std::string name;
    uint64_t bytes;
    int8_t repeat;
    int64_t loopPoint;  // frames
    int64_t loopJump;   // frames; -1: the source's end
    int playType;
  };
  std::vector<Case> cases;
  for (const int64_t length : {1, 2, 100, 300, 440, 441, 442, 1000}) {
    cases.push_back({"a loop of " + std::to_string(length) + " frames", 80000, -1, 5000, 5000 + length,
                     SOUND_PLAY_BACK});
  }
  cases.push_back({"one frame at the source's end", 80000, -1, 19999, -1, SOUND_PLAY_BACK});
  cases.push_back({"one frame at the source's end in loop play", 80000, -1, 19999, -1, SOUND_PLAY_LOOP});
  for (const int64_t length : {1, 100, 441, 1000}) {
    cases.push_back({"loop play of " + std::to_string(length) + " frames", uint64_t(length) * 4, 0, 0, -1,
                     SOUND_PLAY_LOOP});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(PcmFormat(2, 44100, 16), {{c.bytes, 9, c.repeat, c.loopPoint, c.loopJump}}, c.playType);
    Prime();
    const uint64_t start = uint64_t(c.repeat == -1 ? c.loopPoint : 0) * 4;
    const uint64_t end = c.loopJump == -1 ? c.bytes : uint64_t(c.loopJump) * 4;
    Bytes out;
    for (const int frames : {30000, 44100}) {
      const Bytes more = Play(frames);
      out.insert(out.end(), more.begin(), more.end());
      const uint64_t played = out.size() < end ? out.size() : start + (out.size() - end) % (end - start);
      EXPECT_EQ(Played(), played) << "after " << out.size() / 4 << " frames";
    }
    std::vector<Segment> segments = {{9, 0, end}};
    for (uint64_t size = end; size < out.size(); size += end - start) segments.push_back({9, start, end});
    Bytes want = Expect(segments);
    want.resize(out.size());
    EXPECT_EQ(FirstDifference(out, want), "");
    EXPECT_EQ(Ring()->playing, 1);
    TearDown();
    record_.reset();
    refs_.clear();
    files_.clear();
    SetUp();
  }
}

TEST_F(SoundStream, ASourceWithTwoRepeatsPlaysThreeTimes) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{88200, 5, 2}}, SOUND_PLAY_BACK);  // 0.5 s
  Prime();
  Bytes out = Play(60000);
  // The played position keeps counting across the repeats, past the source's length.
  EXPECT_EQ(Played(), 240000u);
  const Bytes rest = Play(44100);
  out.insert(out.end(), rest.begin(), rest.end());
  const Bytes want = Expect({{5, 0, 88200}, {5, 0, 88200}, {5, 0, 88200}}, out.size() - 3 * 88200);
  EXPECT_EQ(FirstDifference(out, want), "");
  EXPECT_EQ(r->active, 0);
}

TEST_F(SoundStream, TwoSourcesPlayInTurnThenSilenceUntilTheStop) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{70000, 1}, {50000, 200}}, SOUND_PLAY_BACK);
  Prime();
  const Bytes out = Play(44100 * 2);
  const Bytes want = Expect({{1, 0, 70000}, {200, 0, 50000}}, out.size() - 120000);
  EXPECT_EQ(FirstDifference(out, want), "");
  EXPECT_EQ(Ring()->playing, 0);
  EXPECT_EQ(r->active, 0);
  EXPECT_EQ(r->ended, 1);
}

TEST_F(SoundStream, LoopPlayStartsTheFirstSourceAgainAndThePlayedPositionFollows) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{70000, 1}, {50000, 200}}, SOUND_PLAY_LOOP);
  Prime();
  Bytes out = Play(29000);  // 116000 bytes: not yet through both sources
  EXPECT_EQ(Played(), 116000u);
  const Bytes more = Play(11000);
  out.insert(out.end(), more.begin(), more.end());
  // Past the wrap the played position restarts with the first source.
  EXPECT_EQ(Played(), 40000u);
  const Bytes rest = Play(44100 * 2);
  out.insert(out.end(), rest.begin(), rest.end());
  std::vector<Segment> segments;
  while (Expect(segments).size() < out.size()) {
    segments.push_back({1, 0, 70000});
    segments.push_back({200, 0, 50000});
  }
  Bytes want = Expect(segments);
  want.resize(out.size());
  EXPECT_EQ(FirstDifference(out, want), "");
  EXPECT_EQ(r->active, 1);
  EXPECT_EQ(Played(), uint64_t(out.size()) % 120000);
}

// A decoder that refuses to go back (to a loop point, to its start for a repeat or for loop
// play) stays where it stands: the source is done there and what follows it plays, else the
// tail. The ring must not go on with what it held, nor the positions jump.
TEST_F(SoundStream, ASeekTheDecoderRefusesEndsTheSourceWhereItStands) {
  struct Case {
    const char* name;
    std::vector<SourceSpec> sources;
    int playType;
    std::vector<Segment> heard;  // then silence
  };
  const Case cases[] = {
      {"an endless source: its loop seek", {{352800, 9, -1, 22050, 66150, FAKE_REFUSE_SEEK}}, SOUND_PLAY_BACK,
       {{9, 0, 66150 * 4}}},
      {"loop play: the first source's restart", {{70000, 1, 0, 0, -1, FAKE_REFUSE_SEEK}}, SOUND_PLAY_LOOP,
       {{1, 0, 70000}}},
      {"loop play over an endless source", {{176400, 4, -1, 4410, 22050, FAKE_REFUSE_SEEK}}, SOUND_PLAY_LOOP,
       {{4, 0, 22050 * 4}}},
      {"a repeat: the next source follows", {{70000, 1, 2, 0, -1, FAKE_REFUSE_SEEK}, {50000, 200}}, SOUND_PLAY_BACK,
       {{1, 0, 70000}, {200, 0, 50000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundRecord* r = Make(PcmFormat(2, 44100, 16), c.sources, c.playType);
    Prime();
    const uint64_t heard = Expect(c.heard).size();
    // A quarter of a second before the end the played position is what was played.
    Bytes out = Play(int(heard / 4) - 11025);
    EXPECT_EQ(Played(), uint64_t(out.size()));
    const Bytes rest = Play(44100 * 2);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(FirstDifference(out, Expect(c.heard, out.size() - heard)), "");
    // Stopped and rewound after the tail.
    EXPECT_EQ(Ring()->playing, 0);
    EXPECT_EQ(r->active, 0);
    EXPECT_EQ(r->playedPosition, 0u);
    TearDown();
    record_.reset();
    refs_.clear();
    files_.clear();
    SetUp();
  }
}

TEST_F(SoundStream, AnEightBitTailIsMadeOf0x80) {
  SoundRecord* r = Make(PcmFormat(1, 44100, 8), {{1000, 50}}, SOUND_PLAY_BACK);
  Prime();
  EXPECT_EQ(r->tail, 1);
  const uint8_t* ring = static_cast<const uint8_t*>(Ring()->wave->data);
  EXPECT_EQ(ring[999], FakeSoundByte(50, 999));
  const uint32_t chunk = ComputeStreamAmounts(&r->format, 0).chunk;
  for (uint32_t i = 1000; i < 1000 + chunk; i++) ASSERT_EQ(ring[i], 0x80) << i;
}

TEST_F(SoundStream, ADecoderThatDeliversNothingWithoutAnEndDoesNotHangTheRefill) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{176400, 1, 0, 0, -1, FAKE_STALL}}, SOUND_PLAY_LOOP);
  ResetFakeDecoderReads();
  auto pass = std::async(std::launch::async, [this] {
    Prime();
    SBuf_Play(Ring(), 1);
    for (int i = 0; i < 20; i++) {
      MixInt16(441);
      RefillStreamSoundLocked(kHandle, record_.get());
    }
  });
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the refill hangs";
  EXPECT_EQ(r->writeOffset, 0);
  EXPECT_LE(FakeDecoderReads(), 21);
  EXPECT_EQ(r->tail, 0);
}

TEST_F(SoundStream, AWriteOffsetOnItsGuardBoundaryAlwaysHasRoom) {
  SoundRecord* r = Make(PcmFormat(2, 44100, 16), {{529200, 7}}, SOUND_PLAY_BACK);
  Prime();
  SBuf_Play(Ring(), 1);
  MixInt16(1000);
  r->guardBoundary = r->writeOffset;
  const int32_t before = r->writeOffset;
  EXPECT_EQ(RefillStreamSoundLocked(kHandle, r), 0);
  EXPECT_GT(r->writeOffset, before);
}

}  // namespace
