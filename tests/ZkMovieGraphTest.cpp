// Movies in a whole library life cycle under Wine (window mode, 640 x 480 at 32 bits): an Ogg
// Theora file loaded as a Graph becomes a Movie that plays into it, and each draw of the
// Graph brings the movie to the frame due on its clock. One table of clock cases, run on
// Direct3D 11 (ZkMovieGraphTest), Direct3D 9 (ZkMovieGraphD3D9Test, Direct3D 11 switched off)
// and software drawing (ZkMovieGraphSoftwareTest, MORVANE_TEST_SOFTWARE set): the movie clock
// is a fake the test moves, each case draws the Graph at (100, 100) and reads the screen back,
// and a frame of the reference decode (tools/movie-fixtures.py) must match within 2 per
// channel. Beside it: the speed, loop, end, pause and resume rules, the sound track, and the
// refusals of a non-movie file and of a memory image that is no movie.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkLogFileSupport.h"
#include "ZkMovie.h"
#include "ZkMovieTheora.h"
#include "ZkSound.h"

namespace {

constexpr int kW = 64, kH = 48, kX = 100, kY = 100;
const int kRefFrames[] = {0, 7, 13, 19};

int64_t g_Now = 0;
int64_t FakeClock() { return g_Now; }

std::string SourcePath(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) data.insert(data.end(), block, block + n);
  std::fclose(f);
  return data;
}

// Reference frame `index` of the 4:2:0 reference decode through the BT.601 matrix.
std::vector<draw_cases::Rgb> ReferenceFrame(const std::vector<uint8_t>& planes, int index) {
  const int cw = kW / 2, ch = kH / 2;
  const size_t frameBytes = size_t(kW) * kH + 2 * size_t(cw) * ch;
  const uint8_t* y = planes.data() + frameBytes * size_t(index);
  const uint8_t* u = y + size_t(kW) * kH;
  const uint8_t* v = u + size_t(cw) * ch;
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : int(x); };
  std::vector<draw_cases::Rgb> out;
  for (int row = 0; row < kH; row++) {
    for (int x = 0; x < kW; x++) {
      const int c = (row / 2) * cw + x / 2;
      const double Y = 1.164 * (y[row * kW + x] - 16), U = u[c] - 128.0, V = v[c] - 128.0;
      out.push_back({clamp(Y + 1.596 * V), clamp(Y - 0.391 * U - 0.813 * V), clamp(Y + 2.018 * U)});
    }
  }
  return out;
}

class ZkMovieGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    software_ = std::getenv("MORVANE_TEST_SOFTWARE") != nullptr;
    // The file sound device (Direct3D 11 run) appends: start each run with an empty file.
    DeleteFileW(L"device.raw");
    ChangeWindowMode(1);
    if (software_) {
      ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    }
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    started_ = true;
    if (software_) {
      ASSERT_EQ(g_GraphicsState.devicePresent, 0);
    } else {
      ASSERT_NE(g_GraphicsState.devicePresent, 0);
    }
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    SetMovieClock(FakeClock);
    g_Now = 1000000;
    reference_ = ReadFile(SourcePath("tests/fixtures/Movies/Pattern420.yuv"));
    ASSERT_EQ(reference_.size(), 4u * (kW * kH * 3 / 2));
  }
  void TearDown() override {
    SetMovieClock(nullptr);
    if (started_) EndLibrary();
    SetHardwareDrawingRequest(1);
  }

  int LoadMovieGraph(const char* name) {
    return LoadGraphFileWide(Wide(SourcePath((std::string("tests/fixtures/Movies/") + name).c_str())).c_str(), 1, 0,
                             0);
  }
  static MovieRecord* MovieOf(int graph) {
    GraphRecord* record = LookupGraphRecord(graph, 0);
    if (record == nullptr || record->body == nullptr) return nullptr;
    return GetMovieHandleData(record->body->movie);
  }
  // Starts the movie playing as a resume does (no call of the library starts one).
  static void Play(MovieRecord* m) {
    m->Playing = 1;
    m->Paused = 1;
    ASSERT_EQ(ResumeAllMovies(), 0);
  }
  // Draws the Graph on a cleared screen and reads its rectangle back: the largest channel
  // difference from reference frame `index`.
  int DrawAndCompare(int graph, int index) {
    if (ClearCurrentDrawScreen(nullptr) != 0 || DrawGraphAt(kX, kY, graph, 0) != 0) return 1000;
    draw_cases::Capture capture(kX, kY, kX + kW, kY + kH);
    if (!capture.valid()) return 1001;
    const std::vector<draw_cases::Rgb> want = ReferenceFrame(reference_, index);
    int worst = 0;
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW; x++) {
        const draw_cases::Rgb got = capture.At(kX + x, kY + y), w = want[size_t(y) * kW + x];
        worst = std::max({worst, std::abs(got.r - w.r), std::abs(got.g - w.g), std::abs(got.b - w.b)});
      }
    }
    return worst;
  }

  bool software_ = false;
  bool started_ = false;
  std::vector<uint8_t> reference_;
};

TEST_F(ZkMovieGraph, TheGraphShowsTheFrameDueOnTheMovieClock) {
  const int graph = LoadMovieGraph("Pattern420.ogv");
  ASSERT_GE(graph, 0);
  GraphRecord* record = LookupGraphRecord(graph, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->body->width, kW);
  EXPECT_EQ(record->body->height, kH);
  MovieRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->UsesTheora, 1);
  EXPECT_EQ(m->FrameCount, 20);
  EXPECT_EQ(m->TotalTimeMs, 2000);
  EXPECT_EQ(m->SoundHandle, -1);  // no sound track
  // Opened and stopped: the first frame, however long the clock runs.
  EXPECT_EQ(m->Playing, 0);
  EXPECT_EQ(m->Paused, 1);
  g_Now += 5000000;
  EXPECT_LE(DrawAndCompare(graph, 0), 2);
  EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), 0);

  // The clock table: each row moves the fake clock by `advance` microseconds (with the speed
  // and play type given) before a draw; the frame shown, and for reference frames the
  // picture, follow.
  const struct {
    const char* what;
    double speed;
    int playType;
    int64_t advance;
    int frame;
  } rows[] = {
      {"0.75 s at speed 1", 1.0, 1, 750000, 7},
      {"0.0999 s more stays in frame 7", 1.0, 1, 49999, 7},
      {"speed 0.5 halves 1.2 s", 0.5, 1, 1200000, 13},
      {"speed 1.0000000001 counts as 1", 1.0000000001, 3, 600000, 19},
      {"looping: past the end, round to frame 7", 1.0, 3, 800000, 7},
      {"looping: 1.2 s on", 1.0, 3, 600000, 13},
      {"not looping: held on the last frame", 1.0, 1, 5000000, 19},
  };
  Play(m);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m->Speed = row.speed;
    m->PlayType = row.playType;
    g_Now += row.advance;
    const int worst = DrawAndCompare(graph, 0);  // draws; the comparison below is the one that counts
    (void)worst;
    ASSERT_EQ(OggTheora_GetFrameNumber(m->Theora), row.frame);
    for (int i = 0; i < 4; i++) {
      if (kRefFrames[i] == row.frame) {
        EXPECT_LE(DrawAndCompare(graph, i), 2) << "frame " << row.frame;
      }
    }
  }
  // Without sound the movie ended as soon as the clock reached its last frame.
  EXPECT_EQ(m->Playing, 0);
  EXPECT_EQ(m->Paused, 1);
  // An ended movie is not restarted by a resume.
  ASSERT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(m->Paused, 1);
  EXPECT_EQ(ReleaseGraph(graph), 0);
}

TEST_F(ZkMovieGraph, PauseStopsTheClockAndResumeRestartsAtTheFrameShown) {
  const int graph = LoadMovieGraph("Pattern420.ogv");
  ASSERT_GE(graph, 0);
  MovieRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  Play(m);
  g_Now += 750000;  // frame 7, 0.05 s into it
  DrawGraphAt(kX, kY, graph, 0);
  ASSERT_EQ(OggTheora_GetFrameNumber(m->Theora), 7);
  ASSERT_EQ(PauseAllMovies(), 0);
  EXPECT_EQ(m->Paused, 1);
  EXPECT_EQ(m->Playing, 1);
  g_Now += 3000000;
  EXPECT_LE(DrawAndCompare(graph, 1), 2);
  EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), 7);
  ASSERT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(m->Paused, 0);
  EXPECT_EQ(m->PlayTimeUs, 700000);  // the start of frame 7: the 0.05 s inside it is lost
  g_Now += 599999;
  DrawGraphAt(kX, kY, graph, 0);
  EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), 12);
  g_Now += 1;
  EXPECT_LE(DrawAndCompare(graph, 2), 2);
  EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), 13);
  EXPECT_EQ(ReleaseGraph(graph), 0);
}

TEST_F(ZkMovieGraph, TheSoundTrackLoadsAsASoundThatOutlastsTheMovie) {
  const int graph = LoadMovieGraph("Pattern420Sound.ogv");
  ASSERT_GE(graph, 0);
  MovieRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  EXPECT_LE(DrawAndCompare(graph, 0), 2);
  if (m->SoundHandle < 0) GTEST_SKIP() << "the sound system did not start in this run (no output device)";
  EXPECT_NEAR(m->SoundTimeMs, 3000, 30);
  EXPECT_EQ(m->SoundOutlastsMovie, 1);
  const int sound = m->SoundHandle;
  // Playing: the sound plays beside the movie; a movie that does not loop holds its last
  // frame until its sound has ended, then ends.
  Play(m);
  EXPECT_EQ(CheckSoundPlaying(sound), 1);
  g_Now += 2500000;
  EXPECT_LE(DrawAndCompare(graph, 3), 2);
  EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), 19);
  if (CheckSoundPlaying(sound) == 1) {
    DrawGraphAt(kX, kY, graph, 0);
    EXPECT_EQ(m->Playing, 1) << "ended while its sound still played";
  }
  for (int i = 0; i < 2000 && CheckSoundPlaying(sound) == 1; i++) {
    PumpMessages();
    Sleep(5);
  }
  ASSERT_NE(CheckSoundPlaying(sound), 1);
  DrawGraphAt(kX, kY, graph, 0);
  EXPECT_EQ(m->Playing, 0);
  EXPECT_EQ(m->Paused, 1);

  // Looping: at each wrap the sound starts again from the top, unless it is longer than the
  // movie (then it is left alone). The clock restarts at frame 19 (1.9 s).
  Play(m);
  for (int i = 0; i < 2000 && CheckSoundPlaying(sound) == 1; i++) {
    PumpMessages();
    Sleep(5);
  }
  m->PlayType = 3;
  const struct {
    int outlasts;
    int64_t advance;
    int frame;
    int soundPlays;
  } wraps[] = {{1, 200000, 1, 0}, {0, 1900000, 0, 1}};
  for (const auto& w : wraps) {
    SCOPED_TRACE(w.outlasts);
    m->SoundOutlastsMovie = w.outlasts;
    g_Now += w.advance;
    DrawGraphAt(kX, kY, graph, 0);
    EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), w.frame);
    EXPECT_EQ(CheckSoundPlaying(sound) == 1 ? 1 : 0, w.soundPlays);
  }
  EXPECT_EQ(ReleaseGraph(graph), 0);
  // The Sound goes with the Movie, and the Movie with its Graph.
  EXPECT_EQ(CheckSoundPlaying(sound), -1);
}

TEST_F(ZkMovieGraph, SourcesThatAreNoMovieAreRefusedWithTheirLogLines) {
  const size_t logStart = LogFileSize();
  // A file no image loader and no movie player takes.
  EXPECT_EQ(LoadGraphFileWide(Wide(SourcePath("tests/fixtures/Movies/Pattern420.yuv")).c_str(), 1, 0, 0), -1);
  // A memory image that is not a movie goes to no platform player.
  const char junk[] = "this is neither an image nor a movie";
  EXPECT_EQ(OpenMovieToHandle(-1, nullptr, nullptr, junk, int(sizeof junk), nullptr, nullptr, 1, 0), -1);
  const std::wstring log = LogSince(logStart);
  EXPECT_EQ(CountOccurrences(log, L"ムービーファイルオープン処理時にエラーが発生しました"), 1u);
  EXPECT_EQ(CountOccurrences(log, L"ムービーファイルオープン処理時に失敗しました"), 1u);
  EXPECT_EQ(CountOccurrences(log, L"Image File Load Error"), 1u);
}

}  // namespace
