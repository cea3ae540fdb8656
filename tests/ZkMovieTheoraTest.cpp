// The Ogg Theora decoder over the movie fixtures (tests/fixtures/Movies, from
// tools/movie-fixtures.py: a 64x48 pattern at 10 fps, 20 frames, in 4:2:0, 4:2:2 and 4:4:4,
// one with a Vorbis track; and a 16x16 movie of 1,201 frames, longer than the frame
// tables' first growth step): the header's facts and the frame tables; frames at chosen
// times, reached by seeking and by moving forward (also once round the end), against the
// reference decode of Debian's theora_dump_video converted here; the BT.601 conversion of
// each chroma layout and of a picture offset; malformed files refused without a fault; and
// a Movie over the decoder playing on a clock the test moves, across the movie's end.
// Runs natively with the sanitizers and under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZkBaseImageLoad.h"
#include "ZkBaseImageModule.h"
#include "ZkMovie.h"
#include "ZkMovieTheora.h"
#include "ZkStream.h"

namespace {

typedef std::vector<uint8_t> Bytes;
constexpr int kW = 64, kH = 48, kFrames = 20;
const int kRefFrames[] = {0, 7, 13, 19};

Bytes ReadFixture(const std::string& name) {
#ifdef _WIN32
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/tests/fixtures/" + name;
  for (char& c : path) c = c == '/' ? '\\' : c;
#else
  const std::string path = std::string(MORVANE_SOURCE_DIR) + "/tests/fixtures/" + name;
#endif
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return data;
  }
  uint8_t block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(f);
  return data;
}

// A decoder over a memory image; the image and its stream live as long as this.
struct OpenMovie {
  Bytes file;
  MemStream* stream = nullptr;
  OggTheoraStream* theora = nullptr;
  explicit OpenMovie(Bytes bytes, int stock = 20) : file(std::move(bytes)) {
    stream = MemStream_Open(file.data(), file.size());
    theora = OggTheora_OpenStream(GetMemStreamOps(), stream, stock, 1, 0);
  }
  ~OpenMovie() {
    OggTheora_Close(theora);
    MemStream_Release(stream);
  }
};

struct Rgb {
  int r, g, b;
};

// The reference picture: the reference decode's planes (Y, Cb, Cr at their own sizes)
// through the video-range BT.601 matrix in double precision, chroma at the scaled position.
std::vector<Rgb> ReferenceFrame(const Bytes& planes, int index, int cw, int ch, int w = kW, int h = kH) {
  const size_t frameBytes = size_t(w) * h + 2 * size_t(cw) * ch;
  const uint8_t* y = planes.data() + frameBytes * size_t(index);
  const uint8_t* u = y + size_t(w) * h;
  const uint8_t* v = u + size_t(cw) * ch;
  std::vector<Rgb> out;
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : int(x); };
  for (int row = 0; row < h; row++) {
    for (int x = 0; x < w; x++) {
      const int c = (row * ch / h) * cw + x * cw / w;
      const double Y = 1.164 * (y[row * w + x] - 16), U = u[c] - 128.0, V = v[c] - 128.0;
      out.push_back(Rgb{clamp(Y + 1.596 * V), clamp(Y - 0.391 * U - 0.813 * V), clamp(Y + 2.018 * U)});
    }
  }
  return out;
}

// Largest channel difference between the image and the reference.
int MaxDifference(const BaseImage* image, const std::vector<Rgb>& want, int w = kW, int h = kH) {
  int worst = 0;
  for (int row = 0; row < h; row++) {
    const uint8_t* p = static_cast<const uint8_t*>(image->pixels) + size_t(row) * size_t(image->pitch);
    for (int x = 0; x < w; x++) {
      const Rgb& r = want[size_t(row) * w + x];
      worst = std::max({worst, std::abs(p[4 * x + 2] - r.r), std::abs(p[4 * x + 1] - r.g), std::abs(p[4 * x] - r.b)});
      if (p[4 * x + 3] != 255) return 999;
    }
  }
  return worst;
}

class MovieTheora : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetupBaseImageModule(); }
};

struct Layout {
  const char* name;
  int cw, ch;
};
const Layout kLayouts[] = {
    {"Pattern420", kW / 2, kH / 2}, {"Pattern422", kW / 2, kH}, {"Pattern444", kW, kH}, {"Pattern420Sound", kW / 2, kH / 2}};

TEST_F(MovieTheora, EachLayoutOpensWithItsTablesAndShowsTheReferenceFrames) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Bytes reference = ReadFixture(std::string("Movies/") + layout.name + ".yuv");
    OpenMovie movie(ReadFixture(std::string("Movies/") + layout.name + ".ogv"));
    ASSERT_NE(movie.theora, nullptr);
    OggTheoraInfo info;
    ASSERT_EQ(OggTheora_GetMovieInfo(movie.theora, &info), 0);
    EXPECT_DOUBLE_EQ(info.FrameRate, 10.0);
    EXPECT_EQ(info.FrameCount, kFrames);
    EXPECT_EQ(info.Width, kW);
    EXPECT_EQ(info.Height, kH);
    OggTheoraTables t;
    OggTheora_GetTables(movie.theora, &t);
    EXPECT_EQ(t.DataFrameCount, kFrames);
    EXPECT_GE(t.PageCount, 1);
    // One packet per frame: time frame n shows data frame n; the encoder puts a key frame
    // every 8 frames at most.
    for (int i = 0; i < kFrames; i++) EXPECT_EQ(t.TimeToData[i], i) << "time frame " << i;
    EXPECT_EQ(t.KeyFlags[0], 1);
    int keys = 0;
    for (int i = 0; i < kFrames; i++) keys += t.KeyFlags[i];
    EXPECT_GE(keys, 3);
    EXPECT_EQ(t.CurrentTimeFrame, 0);
    EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), 0);

    // Seeks in a jumbled order, then forward moves from the start, once round the end.
    for (int index : {3, 1, 0, 2}) {
      const int frame = kRefFrames[index];
      ASSERT_EQ(OggTheora_SeekToFrame(movie.theora, frame), 0);
      EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), frame);
      EXPECT_LE(MaxDifference(OggTheora_GetBaseImage(movie.theora),
                              ReferenceFrame(reference, index, layout.cw, layout.ch)),
                2)
          << "after a seek to frame " << frame;
    }
    OggTheora_SeekToFrame(movie.theora, 0);
    const struct {
      int step, frame, index;
    } moves[] = {{7, 7, 1}, {6, 13, 2}, {6, 19, 3}, {1, 0, 0}, {7, 7, 1}};
    for (const auto& m : moves) {
      OggTheora_AdvanceFrames(movie.theora, m.step);
      ASSERT_EQ(OggTheora_GetFrameNumber(movie.theora), m.frame);
      EXPECT_LE(MaxDifference(OggTheora_GetBaseImage(movie.theora),
                              ReferenceFrame(reference, m.index, layout.cw, layout.ch)),
                2)
          << "after a move of " << m.step << " to frame " << m.frame;
    }
  }
}

TEST_F(MovieTheora, SeeksClampToTheMovieAndAStockOfOneStillDecodesEveryFrame) {
  const Bytes reference = ReadFixture("Movies/Pattern420.yuv");
  OpenMovie movie(ReadFixture("Movies/Pattern420.ogv"), 1);
  ASSERT_NE(movie.theora, nullptr);
  OggTheora_SeekToFrame(movie.theora, -5);
  EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), 0);
  OggTheora_SeekToFrame(movie.theora, 1000);
  EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), kFrames - 1);
  EXPECT_LE(MaxDifference(OggTheora_GetBaseImage(movie.theora), ReferenceFrame(reference, 3, kW / 2, kH / 2)), 2);
  // One step at a time through the whole movie and round: frames 0, 7, 13 come right.
  for (int i = 0; i <= 13; i++) {
    OggTheora_AdvanceFrames(movie.theora, 1);
    const int frame = OggTheora_GetFrameNumber(movie.theora);
    ASSERT_EQ(frame, i);
    for (int r = 0; r < 3; r++) {
      if (kRefFrames[r] == frame) {
        EXPECT_LE(MaxDifference(OggTheora_GetBaseImage(movie.theora), ReferenceFrame(reference, r, kW / 2, kH / 2)),
                  2)
            << "frame " << frame;
      }
    }
  }
  // A move of more than a whole round lands inside the movie.
  OggTheora_AdvanceFrames(movie.theora, 3 * kFrames + 1);
  EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), 14);
}

// Polls the decoder's hand-off state until `done` holds of it (at most five seconds).
bool WaitForTables(OggTheoraStream* theora, bool (*done)(const OggTheoraTables&)) {
  for (int i = 0; i < 5000; i++) {
    OggTheoraTables t;
    OggTheora_GetTables(theora, &t);
    if (done(t)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::atomic<int> g_FoundWhileSeekPending{-1};

// Runs in the preparation once it has found the wanted frame: notes whether the seek was
// still waiting for the thread, then lets the thread take it and fill its stock again before
// the preparation converts what it found.
void AfterFindLetsTheThreadRefill(OggTheoraStream* theora) {
  OggTheoraTables t;
  OggTheora_GetTables(theora, &t);
  g_FoundWhileSeekPending = t.SeekPending;
  WaitForTables(theora, [](const OggTheoraTables& u) { return u.SeekPending == 0 && u.StockFull == 1; });
}

// A frame prepared right after a seek, while the decode thread has not yet taken the seek
// (held there), waits for it: the stock entry that holds the sought frame from before the
// seek is handed back to the thread, which fills it with another frame (here the frame after
// it) while a preparation that took it would be converting it. A stock of four at frame 12
// holds 12-15; the seek to 13 refills it from its first entry with 13-16. The picture must be
// frame 13's of the reference decode.
TEST_F(MovieTheora, AFramePreparedBeforeTheThreadTakesASeekIsTheSoughtFrame) {
  const Bytes reference = ReadFixture("Movies/Pattern420.yuv");
  OpenMovie movie(ReadFixture("Movies/Pattern420.ogv"), 4);
  ASSERT_NE(movie.theora, nullptr);
  struct Unhook {
    ~Unhook() {
      g_OggTheoraTestHooks.HoldThread = 0;
      g_OggTheoraTestHooks.AfterFind = nullptr;
    }
  } unhook;
  OggTheora_AdvanceFrames(movie.theora, 12);
  ASSERT_TRUE(WaitForTables(movie.theora, [](const OggTheoraTables& t) { return t.StockFull == 1; }));
  ASSERT_NE(OggTheora_GetBaseImage(movie.theora)->pixels, nullptr);  // frame 12's picture made

  g_OggTheoraTestHooks.HoldThread = 1;
  ASSERT_EQ(OggTheora_SeekToFrame(movie.theora, 13), 0);
  OggTheoraTables t;
  OggTheora_GetTables(movie.theora, &t);
  ASSERT_EQ(t.SeekPending, 1);
  g_FoundWhileSeekPending = -1;
  g_OggTheoraTestHooks.AfterFind = AfterFindLetsTheThreadRefill;
  std::thread prepare([&] { OggTheora_GetBaseImage(movie.theora); });
  // The thread is let go once the preparation has had time to find the frame or to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  g_OggTheoraTestHooks.HoldThread = 0;
  prepare.join();
  g_OggTheoraTestHooks.AfterFind = nullptr;
  EXPECT_EQ(g_FoundWhileSeekPending, 0) << "the frame was taken from the stock before the thread took the seek";
  EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), 13);
  EXPECT_LE(MaxDifference(OggTheora_GetBaseImage(movie.theora), ReferenceFrame(reference, 2, kW / 2, kH / 2)), 2);
}

// A movie longer than the frame tables' first growth step (1,000 entries): 1,201 frames of
// 16x16 are all counted, and the frames on both sides of the step and the last one show,
// whether reached by a seek or by moving across the step.
TEST_F(MovieTheora, AMovieLongerThanTheTablesFirstStepIsCountedAndSoughtToItsEnd) {
  constexpr int kSide = 16, kLong = 1201;
  const int refFrames[] = {0, 999, 1000, 1200};
  const Bytes reference = ReadFixture("Movies/Long420.yuv");
  OpenMovie movie(ReadFixture("Movies/Long420.ogv"));
  ASSERT_NE(movie.theora, nullptr);
  OggTheoraInfo info;
  ASSERT_EQ(OggTheora_GetMovieInfo(movie.theora, &info), 0);
  EXPECT_EQ(info.FrameCount, kLong);
  EXPECT_EQ(info.Width, kSide);
  EXPECT_EQ(info.Height, kSide);
  OggTheoraTables t;
  OggTheora_GetTables(movie.theora, &t);
  ASSERT_EQ(t.DataFrameCount, kLong);
  ASSERT_EQ(t.TimeFrameCount, kLong);
  int keys = 0;
  for (int i = 0; i < kLong; i++) {
    EXPECT_EQ(t.TimeToData[i], i) << "time frame " << i;
    keys += t.KeyFlags[i];
  }
  EXPECT_EQ(t.KeyFlags[0], 1);
  EXPECT_GE(keys, kLong / 8) << "a key frame every 8 frames at most";
  auto shows = [&](int index) {
    return MaxDifference(OggTheora_GetBaseImage(movie.theora),
                         ReferenceFrame(reference, index, kSide / 2, kSide / 2, kSide, kSide), kSide, kSide);
  };
  for (int index : {3, 2, 1, 0, 3}) {
    const int frame = refFrames[index];
    ASSERT_EQ(OggTheora_SeekToFrame(movie.theora, frame), 0);
    EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), frame);
    EXPECT_LE(shows(index), 2) << "after a seek to frame " << frame;
  }
  // Past the end: the last frame; one more step goes round to the first.
  OggTheora_SeekToFrame(movie.theora, 5000);
  EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), kLong - 1);
  EXPECT_LE(shows(3), 2);
  OggTheora_AdvanceFrames(movie.theora, 1);
  EXPECT_EQ(OggTheora_GetFrameNumber(movie.theora), 0);
  EXPECT_LE(shows(0), 2);
  // Moving across the step one frame at a time.
  OggTheora_SeekToFrame(movie.theora, 997);
  for (int index : {1, 2}) {
    OggTheora_AdvanceFrames(movie.theora, refFrames[index] == 999 ? 2 : 1);
    ASSERT_EQ(OggTheora_GetFrameNumber(movie.theora), refFrames[index]);
    EXPECT_LE(shows(index), 2) << "after moving to frame " << refFrames[index];
  }
  OggTheora_AdvanceFrames(movie.theora, 200);
  ASSERT_EQ(OggTheora_GetFrameNumber(movie.theora), kLong - 1);
  EXPECT_LE(shows(3), 2) << "after moving to the last frame";
}

int64_t g_MovieNow = 0;
int64_t MovieTestClock() { return g_MovieNow; }

// A Movie over the 20-frame fixture (10 fps, so 2 s long) plays on a clock the test moves:
// one microsecond before the movie's length frame 19 is due; at the length and after it a
// movie that does not loop holds frame 19 and ends (it has no sound to wait for), and a
// looping one has gone round to frame 0. Each row starts a movie at frame 0 and sets the
// clock to each step's time from the start of play before an update; the frame shown is
// read from the decoder, its picture compared with the reference decode, and the clock of
// the last change of frame tells whether the update moved to another frame.
TEST_F(MovieTheora, AMovieHoldsItsLastFrameOrGoesRoundWhenItsClockReachesItsLength) {
  constexpr int64_t kLength = 2000000, kStart = 5000000;
  const Bytes reference = ReadFixture("Movies/Pattern420.yuv");
  const Bytes file = ReadFixture("Movies/Pattern420.ogv");
  ASSERT_FALSE(file.empty());
  struct Step {
    int64_t at;    // microseconds from the start of play
    int frame;     // the frame shown after the update
    int playing;   // Playing after the update
    bool changed;  // the update moved to another frame
  };
  const struct {
    const char* what;
    bool loops;
    std::vector<Step> steps;
  } rows[] = {
      {"not looping: from frame 0 to one tick before the end",
       false, {{kLength - 1, 19, 1, true}, {kLength - 1, 19, 0, false}}},
      {"not looping: from frame 0 to the end", false, {{kLength, 19, 1, true}, {kLength, 19, 0, false}}},
      {"not looping: from frame 0 to one tick past the end",
       false, {{kLength + 1, 19, 1, true}, {kLength + 1, 19, 0, false}}},
      {"not looping: from frame 19 to one tick before the end",
       false, {{kLength - 100000, 19, 1, true}, {kLength - 1, 19, 0, false}}},
      {"not looping: from frame 19 to the end", false, {{kLength - 100000, 19, 1, true}, {kLength, 19, 0, false}}},
      {"not looping: from frame 19 to one tick past the end",
       false, {{kLength - 100000, 19, 1, true}, {kLength + 1, 19, 0, false}}},
      {"looping: from frame 19 to one tick before the end",
       true, {{kLength - 100000, 19, 1, true}, {kLength - 1, 19, 1, false}}},
      {"looping: from frame 19 to the end and one tick on",
       true, {{kLength - 100000, 19, 1, true}, {kLength, 0, 1, true}, {kLength + 1, 0, 1, false}}},
      {"looping: from frame 19 to one tick past the end",
       true, {{kLength - 100000, 19, 1, true}, {kLength + 1, 0, 1, true}}},
      {"looping: from frame 0 to the end, a whole round", true, {{kLength, 0, 1, false}}},
      {"looping: from frame 0 to one tick before the end", true, {{kLength - 1, 19, 1, true}}},
  };
  ASSERT_EQ(InitializeMovieSystem(), 0);
  SetMovieClock(MovieTestClock);
  struct Ends {
    ~Ends() {
      SetMovieClock(nullptr);
      EXPECT_EQ(TerminateMovieSystem(), 0);
    }
  } ends;
  OpenMovieParam param{};
  param.ConvertYUVOnCPU = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int handle =
        OpenMovieToHandle(-1, &param, nullptr, file.data(), int(file.size()), nullptr, nullptr, 1, 0);
    ASSERT_GE(handle, 0);
    MovieRecord* m = GetMovieHandleData(handle);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->FrameCount, kFrames);
    ASSERT_EQ(m->TotalTimeMs, kLength / 1000);
    // Started as a resume starts a movie: the clock runs from the start of frame 0.
    g_MovieNow = kStart;
    m->Playing = 1;
    m->Paused = 1;
    ASSERT_EQ(ResumeAllMovies(), 0);
    m->PlayType = row.loops ? 3 : 1;
    for (const Step& step : row.steps) {
      SCOPED_TRACE(::testing::Message() << "at " << step.at << " us");
      const int64_t lastChange = m->LastFrameClock;
      g_MovieNow = kStart + step.at;
      ASSERT_EQ(UpdateMovieFrame(handle, 0), 0);
      EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), step.frame);
      EXPECT_LE(MaxDifference(OggTheora_GetBaseImage(m->Theora),
                              ReferenceFrame(reference, step.frame == 0 ? 0 : 3, kW / 2, kH / 2)),
                2)
          << "the picture of frame " << step.frame;
      EXPECT_EQ(m->Playing, step.playing);
      EXPECT_EQ(m->Paused, step.playing == 0 ? 1 : 0);
      EXPECT_EQ(m->LastFrameClock, step.changed ? g_MovieNow : lastChange);
    }
    EXPECT_EQ(DeleteHandle(handle), 0);
  }
}

// The conversion of hand-made planes: each layout takes the chroma pair of the luma
// position scaled by the plane ratio, and the picture offset picks the picture out.
TEST_F(MovieTheora, ConversionTakesChromaByThePlaneRatioAndAppliesThePictureOffset) {
  // 8x4 luma of 100 except one bright column; chroma: U rises along x, V along y.
  const struct {
    const char* name;
    int cw, ch;
  } cases[] = {{"4:2:0", 4, 2}, {"4:2:2", 4, 4}, {"4:4:4", 8, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> y(8 * 4, 100), uv(size_t(c.cw) * c.ch * 2);
    for (int row = 0; row < c.ch; row++) {
      for (int x = 0; x < c.cw; x++) {
        uv[size_t(row) * c.cw * 2 + 2 * x] = uint8_t(100 + 10 * x);
        uv[size_t(row) * c.cw * 2 + 2 * x + 1] = uint8_t(100 + 20 * row);
      }
    }
    // A 6x3 picture at (1, 1).
    BaseImage out{};
    ASSERT_EQ(AllocXRGB8BaseImage(6, 3, &out), 0);
    OggTheora_ConvertPlanes(y.data(), 8, 4, 8, uv.data(), c.cw, c.ch, c.cw * 2, 1, 1, 6, 3, &out);
    for (int row = 0; row < 3; row++) {
      for (int x = 0; x < 6; x++) {
        const int cx = (x + 1) * c.cw / 8, cy = (row + 1) * c.ch / 4;
        const double Y = 1.164 * (100 - 16), U = 100 + 10 * cx - 128.0, V = 100 + 20 * cy - 128.0;
        auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); };
        const uint8_t* p = static_cast<const uint8_t*>(out.pixels) + size_t(row) * size_t(out.pitch) + 4 * x;
        EXPECT_NEAR(p[2], clamp(Y + 1.596 * V), 1) << x << "," << row;
        EXPECT_NEAR(p[1], clamp(Y - 0.391 * U - 0.813 * V), 1) << x << "," << row;
        EXPECT_NEAR(p[0], clamp(Y + 2.018 * U), 1) << x << "," << row;
      }
    }
    FreeBaseImagePixels(&out);
  }
}

// The plane Graphs hold the picture: the chroma Graph's size follows the plane ratio, and a
// picture that does not start and end on whole chroma samples (or planes of no ratio the
// conversion knows) is left to the processor.
TEST_F(MovieTheora, PlaneGraphSizesFollowThePlaneRatioAndWholeChromaSamples) {
  const struct {
    const char* name;
    int yw, yh, cw, ch, px, py, w, h;
    int result, wantW, wantH;
  } cases[] = {
      {"4:2:0 whole frame", 64, 48, 32, 24, 0, 0, 64, 48, 0, 32, 24},
      {"4:2:2 whole frame", 64, 48, 32, 48, 0, 0, 64, 48, 0, 32, 48},
      {"4:4:4 whole frame", 64, 48, 64, 48, 0, 0, 64, 48, 0, 64, 48},
      {"4:2:0 picture at an even offset", 64, 48, 32, 24, 2, 4, 60, 40, 0, 30, 20},
      {"4:4:4 picture at an odd offset", 64, 48, 64, 48, 3, 1, 61, 45, 0, 61, 45},
      {"4:2:0 picture at an odd x", 64, 48, 32, 24, 1, 0, 62, 48, -1, 0, 0},
      {"4:2:2 picture of odd width", 64, 48, 32, 48, 0, 0, 63, 48, -1, 0, 0},
      {"4:2:2 picture of odd height", 64, 48, 32, 48, 0, 0, 64, 47, 0, 32, 47},
      {"4:2:0 picture of odd height", 64, 48, 32, 24, 0, 0, 64, 47, -1, 0, 0},
      {"picture beyond the frame", 64, 48, 32, 24, 2, 0, 64, 48, -1, 0, 0},
      {"chroma a third of the luma", 48, 48, 16, 48, 0, 0, 48, 48, -1, 0, 0},
      {"chroma not half of an odd luma", 63, 48, 32, 24, 0, 0, 62, 48, -1, 0, 0},
      {"no chroma", 64, 48, 0, 0, 0, 0, 64, 48, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int cw = 0, ch = 0;
    EXPECT_EQ(OggTheora_PlaneGraphSize(c.yw, c.yh, c.cw, c.ch, c.px, c.py, c.w, c.h, &cw, &ch), c.result);
    if (c.result == 0) {
      EXPECT_EQ(cw, c.wantW);
      EXPECT_EQ(ch, c.wantH);
    }
  }
}

// The plane images take the picture's samples (Y in the first byte; U, V in the first two)
// stretched from the video range to the full range: the full-range conversion of the result
// is the video-range conversion of the source within rounding.
TEST_F(MovieTheora, PlaneImagesStretchTheVideoRangeForTheFullRangeConversion) {
  // 8x4 luma over the whole range, 4:2:0 chroma of 4x2; a 6x2 picture at (2, 2).
  std::vector<uint8_t> y(8 * 4), uv(4 * 2 * 2);
  for (size_t i = 0; i < y.size(); i++) y[i] = uint8_t(i * 8 + 4);
  for (size_t i = 0; i < uv.size(); i++) uv[i] = uint8_t(16 + i * 15);
  int cw = 0, ch = 0;
  ASSERT_EQ(OggTheora_PlaneGraphSize(8, 4, 4, 2, 2, 2, 6, 2, &cw, &ch), 0);
  BaseImage yImage{}, uvImage{};
  ASSERT_EQ(AllocXRGB8BaseImage(6, 2, &yImage), 0);
  ASSERT_EQ(AllocXRGB8BaseImage(cw, ch, &uvImage), 0);
  OggTheora_FillPlaneImages(y.data(), 8, 4, 8, uv.data(), 4, 2, 8, 2, 2, &yImage, &uvImage);
  auto at = [](const BaseImage& image, int x, int row) {
    return static_cast<const uint8_t*>(image.pixels) + size_t(row) * size_t(image.pitch) + 4 * x;
  };
  for (int row = 0; row < 2; row++) {
    for (int x = 0; x < 6; x++) {
      SCOPED_TRACE(::testing::Message() << x << "," << row);
      const int Y = y[size_t(row + 2) * 8 + size_t(x + 2)];
      const int cx = (x + 2) / 2, cy = (row + 2) / 2;
      const int U = uv[size_t(cy) * 8 + size_t(2 * cx)], V = uv[size_t(cy) * 8 + size_t(2 * cx + 1)];
      const uint8_t* l = at(yImage, x, row);
      const uint8_t* c = at(uvImage, x / 2, row / 2);
      EXPECT_EQ(l[1], 0);
      EXPECT_EQ(l[2], 0);
      // The graph filter's full-range conversion of the stretched samples ...
      const double yf = l[0], u = c[0] - 128.0, v = c[1] - 128.0;
      // ... against the video-range conversion of the decoded ones.
      const double Yv = 1.164 * (Y - 16), Uv = U - 128.0, Vv = V - 128.0;
      auto clamp = [](double t) { return t < 0 ? 0.0 : t > 255 ? 255.0 : t; };
      if (Y >= 16 && Y <= 235 && U >= 16 && U <= 240 && V >= 16 && V <= 240) {
        EXPECT_NEAR(clamp(yf + 1.402 * v), clamp(Yv + 1.596 * Vv), 1.3);
        EXPECT_NEAR(clamp(yf - 0.344 * u - 0.714 * v), clamp(Yv - 0.391 * Uv - 0.813 * Vv), 1.3);
        EXPECT_NEAR(clamp(yf + 1.772 * u), clamp(Yv + 2.018 * Uv), 1.5);
      }
    }
  }
  FreeBaseImagePixels(&yImage);
  FreeBaseImagePixels(&uvImage);
  // The range ends map to the byte's ends, the middle stays put, and beyond them clips.
  ASSERT_EQ(AllocXRGB8BaseImage(2, 2, &yImage), 0);
  ASSERT_EQ(AllocXRGB8BaseImage(1, 1, &uvImage), 0);
  const struct {
    int video, luma, chroma;
  } ends[] = {{16, 0, 1}, {235, 255, 250}, {128, 130, 128}, {240, 255, 255}, {4, 0, 0}, {250, 255, 255}};
  for (const auto& e : ends) {
    SCOPED_TRACE(e.video);
    const std::vector<uint8_t> flatY(4, uint8_t(e.video)), flatUV(2, uint8_t(e.video));
    OggTheora_FillPlaneImages(flatY.data(), 2, 2, 2, flatUV.data(), 1, 1, 2, 0, 0, &yImage, &uvImage);
    EXPECT_EQ(at(yImage, 1, 1)[0], e.luma);
    EXPECT_EQ(at(uvImage, 0, 0)[0], e.chroma);
    EXPECT_EQ(at(uvImage, 0, 0)[1], e.chroma);
  }
  FreeBaseImagePixels(&yImage);
  FreeBaseImagePixels(&uvImage);
}

// --- Malformed files ------------------------------------------------------------------------

// The CRC of an Ogg page (polynomial 0x04C11DB7, no reflection), over the page with its CRC
// field zeroed.
uint32_t OggCrc(const uint8_t* page, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; i++) {
    crc ^= uint32_t(page[i]) << 24;
    for (int b = 0; b < 8; b++) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Page starts and sizes.
std::vector<std::pair<size_t, size_t>> Pages(const Bytes& file) {
  std::vector<std::pair<size_t, size_t>> pages;
  size_t at = 0;
  while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
    const size_t segments = file[at + 26];
    size_t body = 0;
    for (size_t i = 0; i < segments; i++) body += file[at + 27 + i];
    pages.push_back({at, 27 + segments + body});
    at += 27 + segments + body;
  }
  return pages;
}

void FixCrc(Bytes* file, std::pair<size_t, size_t> page) {
  uint8_t* p = file->data() + page.first;
  std::memset(p + 22, 0, 4);
  const uint32_t crc = OggCrc(p, page.second);
  for (int i = 0; i < 4; i++) p[22 + i] = uint8_t(crc >> (8 * i));
}

// The Theora identification header starts right after the first page's segment table.
size_t IdentHeader(const Bytes& file) { return 27 + size_t(file[26]); }

void PutBigEndian32(Bytes* file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) (*file)[at + i] = uint8_t(value >> (24 - 8 * i));
}

TEST_F(MovieTheora, MalformedFilesAreRefused) {
  const Bytes good = ReadFixture("Movies/Pattern420Sound.ogv");
  ASSERT_GT(good.size(), 1000u);
  const auto pages = Pages(good);
  ASSERT_GE(pages.size(), 4u);
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  cases.push_back({"not Ogg", Bytes(good.begin() + 1, good.end())});
  cases.push_back({"empty after the capture pattern", Bytes(good.begin(), good.begin() + 4)});
  cases.push_back({"cut inside the headers", Bytes(good.begin(), good.begin() + 120)});
  cases.push_back({"Ogg Vorbis only", ReadFixture("SoundDecoders/Vorbis.ogg")});
  {
    // The headers alone: no video packet, nothing to show.
    size_t end = 0;
    for (const auto& p : pages) {
      if (good[p.first + 5] & 2) continue;  // beginning-of-stream pages
      end = p.first + p.second;
      break;
    }
    Bytes headersOnly(good.begin(), good.begin() + long(end));
    cases.push_back({"headers only", headersOnly});
  }
  {
    // The first page loses its beginning-of-stream flag: data before any stream began.
    Bytes f = good;
    f[pages[0].first + 5] &= uint8_t(~2);
    FixCrc(&f, pages[0]);
    cases.push_back({"no beginning-of-stream page", f});
  }
  for (const auto& field : {std::pair<const char*, size_t>{"frame rate numerator 0", 22},
                            std::pair<const char*, size_t>{"frame rate denominator 0", 26}}) {
    Bytes f = good;
    PutBigEndian32(&f, IdentHeader(f) + field.second, 0);
    FixCrc(&f, pages[0]);
    cases.push_back({field.first, f});
  }
  {
    // A granule position far ahead on the last video page would grow the time table
    // past any movie.
    Bytes f = good;
    for (size_t i = pages.size(); i-- > 0;) {
      const auto& p = pages[i];
      uint32_t serial;
      std::memcpy(&serial, &f[p.first + 14], 4);
      uint32_t firstSerial;
      std::memcpy(&firstSerial, &f[pages[0].first + 14], 4);
      if (serial != firstSerial) continue;
      const uint64_t granule = uint64_t(1) << 40;  // key frame 2^34 (shift 6)
      std::memcpy(&f[p.first + 6], &granule, 8);
      FixCrc(&f, p);
      break;
    }
    cases.push_back({"huge granule position", f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenMovie movie(c.file);
    EXPECT_EQ(movie.theora, nullptr);
  }
}

// Cut or damaged data after the headers opens or is refused, and whatever opens shows
// frames without a fault (the sanitizers watch).
TEST_F(MovieTheora, DamagedDataAfterTheHeadersDoesNoHarm) {
  const Bytes good = ReadFixture("Movies/Pattern422.ogv");
  for (size_t cut : {good.size() / 2, good.size() * 3 / 4, good.size() - 1}) {
    SCOPED_TRACE(cut);
    OpenMovie movie(Bytes(good.begin(), good.begin() + long(cut)));
    if (movie.theora == nullptr) continue;
    for (int i = 0; i < 25; i++) {
      OggTheora_AdvanceFrames(movie.theora, 1);
      OggTheora_GetBaseImage(movie.theora);
    }
  }
  Bytes flipped = good;
  for (size_t i = 600; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
  OpenMovie movie(flipped);
  if (movie.theora != nullptr) {
    for (int t : {19, 3, 11, 0}) {
      OggTheora_SeekToFrame(movie.theora, t);
      OggTheora_GetBaseImage(movie.theora);
    }
  }
}

}  // namespace
