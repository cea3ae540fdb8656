// Movies in a whole library life cycle under Wine (window mode, 640 x 480 at 32 bits): an Ogg
// Theora file loaded as a Graph becomes a Movie that plays into it, and each draw of the
// Graph brings the movie to the frame due on its clock. One table of clock cases, run on
// Direct3D 11 (ZkMovieGraphTest), Direct3D 9 (ZkMovieGraphD3D9Test, Direct3D 11 switched off)
// and software drawing (ZkMovieGraphSoftwareTest, MORVANE_TEST_SOFTWARE set): the movie clock
// is a fake the test moves, each case draws the Graph at (100, 100) and reads the screen back,
// and a frame of the reference decode (tools/movie-fixtures.py) must match within 2 per
// channel. Beside it: each chroma layout through its device's path (plane Graphs converted
// by the graph filter where the device converts them, frame images elsewhere), what becomes
// of the plane Graphs, alpha beside the picture, the speed, loop, end, pause and resume rules,
// the sound track, and the refusals of a non-movie file and of a memory image that is no movie.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphFilter.h"
#include "ZkGraphReadBack.h"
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

// Reference frame `index` of a reference decode (chroma planes of cw x ch) through the
// BT.601 matrix. With `heldToVideoRange` the samples are first held to the video range
// (luma 16-235, chroma 16-240): a frame converted from plane Graphs cannot carry the codec's
// overshoot beyond it (the Graphs' 8 bits hold the full-range stretch of that range).
std::vector<draw_cases::Rgb> ReferenceFrame(const std::vector<uint8_t>& planes, int index, int cw = kW / 2,
                                            int ch = kH / 2, bool heldToVideoRange = false) {
  const size_t frameBytes = size_t(kW) * kH + 2 * size_t(cw) * ch;
  const uint8_t* y = planes.data() + frameBytes * size_t(index);
  const uint8_t* u = y + size_t(kW) * kH;
  const uint8_t* v = u + size_t(cw) * ch;
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : int(x); };
  auto held = [heldToVideoRange](int sample, int low, int high) {
    return !heldToVideoRange ? sample : sample < low ? low : sample > high ? high : sample;
  };
  std::vector<draw_cases::Rgb> out;
  for (int row = 0; row < kH; row++) {
    for (int x = 0; x < kW; x++) {
      const int c = (row * ch / kH) * cw + x * cw / kW;
      const double Y = 1.164 * (held(y[row * kW + x], 16, 235) - 16), U = held(u[c], 16, 240) - 128.0,
                   V = held(v[c], 16, 240) - 128.0;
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
  static bool ThroughPlanes(int graph) {
    MovieRecord* m = MovieOf(graph);
    return m != nullptr && m->UsesTheora != 0 && OggTheora_PlaneGraphsValid(m->Theora) != 0;
  }
  // Starts the movie playing as a resume does (no call of the library starts one).
  static void Play(MovieRecord* m) {
    m->Playing = 1;
    m->Paused = 1;
    ASSERT_EQ(ResumeAllMovies(), 0);
  }
  // Draws the Graph on a cleared screen and reads its rectangle back: the largest channel
  // difference from reference frame `index`.
  int DrawAndCompare(int graph, int index) { return DrawAndCompareWith(graph, reference_, index, kW / 2, kH / 2); }
  // The same against frame `index` of `planes` (chroma cw x ch), held to the video range when
  // the frame came through the plane Graphs.
  int DrawAndCompareWith(int graph, const std::vector<uint8_t>& planes, int index, int cw, int ch) {
    if (ClearCurrentDrawScreen(nullptr) != 0 || DrawGraphAt(kX, kY, graph, 0) != 0) return 1000;
    draw_cases::Capture capture(kX, kY, kX + kW, kY + kH);
    if (!capture.valid()) return 1001;
    const std::vector<draw_cases::Rgb> want = ReferenceFrame(planes, index, cw, ch, ThroughPlanes(graph));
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

// Every chroma layout, through the path its device takes: where the device runs the graph
// filter's YUV conversion (Direct3D 11 here) the decoder fills plane Graphs (Y at the picture
// size, U and V at the chroma plane's size) that the filter converts into the movie Graph;
// elsewhere the frame images are uploaded. Frames at chosen times match the reference decode.
TEST_F(ZkMovieGraph, EveryChromaLayoutShowsTheReferenceFramesThroughItsDevicePath) {
  const bool planes = !software_ && FilterDispatch_YuvToRgbReady() != 0;
  if (!software_ && g_GraphicsWinState.selector == kBackEndD3D11) {
    EXPECT_TRUE(planes) << "Direct3D 11 converts the planes on the device";
  }
  const struct {
    const char* name;
    int cw, ch;
  } layouts[] = {{"Pattern420", kW / 2, kH / 2}, {"Pattern422", kW / 2, kH}, {"Pattern444", kW, kH}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::vector<uint8_t> reference = ReadFile(SourcePath((std::string("tests/fixtures/Movies/") +
                                                                layout.name + ".yuv").c_str()));
    ASSERT_EQ(reference.size(), 4u * (kW * kH + 2 * layout.cw * layout.ch));
    const int graph = LoadMovieGraph((std::string(layout.name) + ".ogv").c_str());
    ASSERT_GE(graph, 0);
    MovieRecord* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    Play(m);
    const int64_t start = g_Now;
    for (int i = 0; i < 4; i++) {
      g_Now = start + kRefFrames[i] * 100000 + 50000;
      EXPECT_LE(DrawAndCompareWith(graph, reference, i, layout.cw, layout.ch), 2)
          << "frame " << kRefFrames[i];
      EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), kRefFrames[i]);
      const int yGraph = OggTheora_GetYGraph(m->Theora), uvGraph = OggTheora_GetUVGraph(m->Theora);
      if (!planes) {
        EXPECT_EQ(yGraph, -1);
        EXPECT_EQ(uvGraph, -1);
        continue;
      }
      EXPECT_EQ(OggTheora_PlaneGraphsValid(m->Theora), 1);
      int w = 0, h = 0;
      EXPECT_EQ(GetGraphDimensions(yGraph, &w, &h), 0);
      EXPECT_EQ(w, kW);
      EXPECT_EQ(h, kH);
      EXPECT_EQ(GetGraphDimensions(uvGraph, &w, &h), 0);
      EXPECT_EQ(w, layout.cw);
      EXPECT_EQ(h, layout.ch);
    }
    // The plane Graphs go with the movie.
    const int yGraph = OggTheora_GetYGraph(m->Theora);
    EXPECT_EQ(ReleaseGraph(graph), 0);
    if (planes) {
      EXPECT_EQ(LookupGraphRecord(yGraph, 0), nullptr);
    }
  }
}

// What becomes of the plane Graphs: a plane Graph deleted elsewhere is made again for the
// next frame, a device loss has them filled again, and a movie opened for conversion on the
// processor never makes them. The picture stays the reference frame throughout.
TEST_F(ZkMovieGraph, PlaneGraphsAreMadeAgainAndNeverWithConversionOnTheProcessor) {
  if (software_ || FilterDispatch_YuvToRgbReady() == 0) {
    GTEST_SKIP() << "this device does not convert plane Graphs";
  }
  const struct {
    const char* what;
    int onProcessor;
    void (*disturb)(MovieRecord* m, int graph);
    bool planesAfter;
  } cases[] = {
      {"plane Graph deleted elsewhere", 0,
       [](MovieRecord* m, int) { ReleaseGraph(OggTheora_GetYGraph(m->Theora)); }, true},
      // The back ends' hook on a device loss; the movie Graph's contents go with it.
      {"device loss", 0,
       [](MovieRecord* m, int graph) {
         ReleaseMovieSurface(m->Header.handle);
         FillGraphRect(graph, 0, 0, kW, kH, 0, 0, 0, 255);
       },
       true},
      {"conversion on the processor", 1, [](MovieRecord*, int) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_MovieOpenSettings.ConvertYUVOnCPU = c.onProcessor;
    const int graph = LoadMovieGraph("Pattern420.ogv");
    g_MovieOpenSettings.ConvertYUVOnCPU = 0;
    ASSERT_GE(graph, 0);
    MovieRecord* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    EXPECT_LE(DrawAndCompare(graph, 0), 2);
    c.disturb(m, graph);
    // The same frame drawn again, then the next reference frame.
    EXPECT_LE(DrawAndCompare(graph, 0), 2);
    Play(m);
    g_Now += 750000;
    EXPECT_LE(DrawAndCompare(graph, 1), 2);
    EXPECT_EQ(OggTheora_PlaneGraphsValid(m->Theora), c.planesAfter ? 1 : 0);
    EXPECT_EQ(OggTheora_GetYGraph(m->Theora) >= 0, c.planesAfter);
    EXPECT_EQ(ReleaseGraph(graph), 0);
  }
}

// A movie that carries its alpha beside the picture: the Graph is half the frame's width, its
// colour is the left half of the frame and its alpha the red of the right half, whichever
// path the frame takes (plane Graphs on the device, or the frame image).
TEST_F(ZkMovieGraph, AlphaBesideThePictureBecomesTheGraphsAlpha) {
  g_MovieOpenSettings.RightHalfIsAlpha = 1;
  const int graph = LoadMovieGraph("Pattern420.ogv");
  g_MovieOpenSettings.RightHalfIsAlpha = 0;
  ASSERT_GE(graph, 0);
  int w = 0, h = 0;
  ASSERT_EQ(GetGraphDimensions(graph, &w, &h), 0);
  EXPECT_EQ(w, kW / 2);
  EXPECT_EQ(h, kH);
  MovieRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  Play(m);
  const int64_t start = g_Now;
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(kRefFrames[i]);
    g_Now = start + kRefFrames[i] * 100000 + 50000;
    ASSERT_EQ(DrawGraphAt(kX, kY, graph, 1), 0);
    ASSERT_EQ(OggTheora_GetFrameNumber(m->Theora), kRefFrames[i]);
    const std::vector<draw_cases::Rgb> want = ReferenceFrame(reference_, i, kW / 2, kH / 2, ThroughPlanes(graph));
    const std::vector<uint32_t> got = ReadGraphPixels(graph);
    ASSERT_EQ(got.size(), size_t(kW / 2) * kH);
    int worst = 0;
    for (int y = 0; y < kH; y++) {
      for (int x = 0; x < kW / 2; x++) {
        const uint32_t p = got[size_t(y) * (kW / 2) + x];
        const draw_cases::Rgb colour = want[size_t(y) * kW + x], alpha = want[size_t(y) * kW + x + kW / 2];
        worst = std::max({worst, std::abs(int(p >> 16 & 255) - colour.r), std::abs(int(p >> 8 & 255) - colour.g),
                          std::abs(int(p & 255) - colour.b), std::abs(int(p >> 24) - alpha.r)});
      }
    }
    EXPECT_LE(worst, 2);
  }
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
  // The first round ends when the clock reaches the movie's length (2 s) exactly: one
  // microsecond before it frame 19 shows and the sound is left alone, at it the movie has
  // gone round to frame 0 and its sound starts again. The clock restarts at frame 0 shown
  // and runs to frame 19, where the sound is stopped so that only a restart plays it.
  m->SoundOutlastsMovie = 0;
  Play(m);
  ASSERT_EQ(m->PlayTimeUs, 0);
  g_Now += 1900000;
  DrawGraphAt(kX, kY, graph, 0);
  ASSERT_EQ(OggTheora_GetFrameNumber(m->Theora), 19);
  StopSoundHandle(sound);
  ASSERT_NE(CheckSoundPlaying(sound), 1);
  const struct {
    const char* what;
    int64_t advance;
    int frame, reference, soundPlays;
  } end[] = {{"one tick before the end", 99999, 19, 3, 0}, {"at the end", 1, 0, 0, 1}};
  for (const auto& e : end) {
    SCOPED_TRACE(e.what);
    g_Now += e.advance;
    EXPECT_LE(DrawAndCompare(graph, e.reference), 2);
    EXPECT_EQ(OggTheora_GetFrameNumber(m->Theora), e.frame);
    EXPECT_EQ(CheckSoundPlaying(sound) == 1 ? 1 : 0, e.soundPlays);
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
