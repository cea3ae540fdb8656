// The platform movie players in a whole library life cycle under Wine: an uncompressed AVI
// (tools/movie-fixtures-avi.py) loaded as a Graph is opened by Media Foundation or, where that
// refuses, by the DirectShow graph with the library's renderer filter; it plays into the
// Graph upright and in its colours (a YUV one through plane Graphs converted by the device
// where it can), ends at its stop position, and an archive member plays
// from a temporary copy that goes with the movie. A file no player takes is refused, logged.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Morvane.h"
#include "Windows/ZkMovieWin.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphFilter.h"
#include "ZkGraphicsHw.h"
#include "ZkLogFileSupport.h"
#include "ZkMovie.h"

extern const unsigned char kZka_Movies[];
extern const size_t kZka_Movies_size;

namespace {

constexpr int kW = 64, kH = 48, kX = 100, kY = 100;

std::wstring SourcePath(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return std::wstring(path.begin(), path.end());
}

void PutFile(const wchar_t* name, const void* data, size_t size) {
  FILE* f = _wfopen(name, L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

class MoviePlayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PutFile(L"Movies.zka", kZka_Movies, kZka_Movies_size); }
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    started_ = true;
    ASSERT_EQ(SelectDrawScreen(-2), 0);
  }
  void TearDown() override {
    if (started_) EndLibrary();
  }
  static MovieRecord* MovieOf(int graph) {
    GraphRecord* record = LookupGraphRecord(graph, 0);
    if (record == nullptr || record->body == nullptr) return nullptr;
    return GetMovieHandleData(record->body->movie);
  }
  static void Play(MovieRecord* m) {
    m->Playing = 1;
    m->Paused = 1;
    ASSERT_EQ(ResumeAllMovies(), 0);
  }
  // Draws the Graph and checks the four quadrants of the pattern (away from the moving
  // square): the largest channel difference.
  static int DrawAndCheckQuadrants(int graph) {
    if (ClearCurrentDrawScreen(nullptr) != 0 || DrawGraphAt(kX, kY, graph, 0) != 0) return 1000;
    draw_cases::Capture capture(kX, kY, kX + kW, kY + kH);
    if (!capture.valid()) return 1001;
    const struct {
      int x, y;
      draw_cases::Rgb want;
    } spots[] = {{4, 4, {200, 30, 30}}, {60, 4, {30, 200, 40}}, {4, 44, {40, 50, 210}}, {60, 44, {235, 235, 235}}};
    int worst = 0;
    for (const auto& s : spots) {
      const draw_cases::Rgb got = capture.At(kX + s.x, kY + s.y);
      worst = std::max({worst, std::abs(got.r - s.want.r), std::abs(got.g - s.want.g), std::abs(got.b - s.want.b)});
    }
    return worst;
  }
  // Plays the movie to its end, drawing it all the while: the worst quadrant difference seen
  // once a frame arrived, or 2000 when none did or it never ended (10 s).
  static int PlayToTheEnd(int graph, MovieRecord* m) {
    Play(m);
    int worst = -1;
    for (int i = 0; i < 1000 && m->Playing != 0; i++) {
      const int d = DrawAndCheckQuadrants(graph);
      if (m->CallbackRan != 0) worst = std::max(worst, d);
      Sleep(10);
    }
    return m->Playing != 0 || worst < 0 ? 2000 : worst;
  }

  bool started_ = false;
};

const wchar_t* PlayerOf(MovieRecord* m) {
  const MoviePlatform* p = static_cast<const MoviePlatform*>(m->Platform);
  if (p == nullptr) return L"none";
  return p->MFSourceReader != nullptr ? L"Media Foundation" : p->GraphBuilder != nullptr ? L"DirectShow" : L"none";
}

TEST_F(MoviePlayers, AviFilesPlayUprightInTheirColoursAndEnd) {
  const struct {
    const char* file;
    int tolerance;
  } rows[] = {
      {"tests/fixtures/Movies/PatternRGB24.avi", 2},
      {"tests/fixtures/Movies/PatternYUY2.avi", 6},  // 4:2:2 and the matrix round trip
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const int graph = LoadGraphFileWide(SourcePath(row.file).c_str(), 1, 0, 0);
    ASSERT_GE(graph, 0);
    MovieRecord* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->UsesTheora, 0);
    EXPECT_EQ(m->Width, kW);
    EXPECT_EQ(m->Height, kH);
    std::printf("%s: played by %ls\n", row.file, PlayerOf(m));
    EXPECT_EQ(m->Duration100ns, 20000000);
    EXPECT_LE(PlayToTheEnd(graph, m), row.tolerance);
    EXPECT_EQ(m->Paused, 1);
    EXPECT_EQ(DeleteHandle(graph), 0);
  }
}

// Where the device converts YUV (Direct3D 11 here), a YUV movie's frames reach the Graph as
// plane Graphs (Y at the frame size, U and V pairs at the chroma size) converted there, and
// keep their colours; an RGB movie's frames go as images and make no plane Graphs.
TEST_F(MoviePlayers, AYuvMovieGoesThroughPlaneGraphsWhereTheDeviceConvertsAndAnRgbOneAsImages) {
  ASSERT_EQ(g_GraphicsWinState.selector, kBackEndD3D11);
  ASSERT_NE(FilterDispatch_YuvToRgbReady(), 0);
  const struct {
    const char* file;
    bool planes;
    int cw, ch;  // the chroma Graph's size
    int tolerance;
  } rows[] = {
      {"tests/fixtures/Movies/PatternYUY2.avi", true, kW / 2, kH, 6},  // 4:2:2
      {"tests/fixtures/Movies/PatternRGB24.avi", false, 0, 0, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const int graph = LoadGraphFileWide(SourcePath(row.file).c_str(), 1, 0, 0);
    ASSERT_GE(graph, 0);
    MovieRecord* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    const MoviePlatform* p = static_cast<const MoviePlatform*>(m->Platform);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->Renderer, nullptr) << "played through DirectShow";
    EXPECT_EQ(p->Renderer->PlanesOff, row.planes ? 0 : 1);
    EXPECT_LE(PlayToTheEnd(graph, m), row.tolerance);
    // Every frame went through the planes: none was refused and the planes were never dropped.
    EXPECT_EQ(m->PlaneGraphsRefused, 0);
    EXPECT_EQ(p->Renderer->Planes != nullptr, row.planes);
    if (row.planes) {
      int w = 0, h = 0;
      ASSERT_EQ(GetGraphDimensions(m->YGraph, &w, &h), 0);
      EXPECT_EQ(w, kW);
      EXPECT_EQ(h, kH);
      ASSERT_EQ(GetGraphDimensions(m->UVGraph, &w, &h), 0);
      EXPECT_EQ(w, row.cw);
      EXPECT_EQ(h, row.ch);
    } else {
      EXPECT_EQ(m->YGraph, -1);
      EXPECT_EQ(m->UVGraph, -1);
    }
    const int yGraph = m->YGraph;
    EXPECT_EQ(DeleteHandle(graph), 0);
    if (row.planes) {
      EXPECT_EQ(GetGraphDimensions(yGraph, nullptr, nullptr), -1) << "deleted with the movie";
    }
  }
}

// A movie that asks for conversion on the processor gets no planes, even where the device
// could convert them.
TEST_F(MoviePlayers, AYuvMovieConvertedOnTheProcessorMakesNoPlaneGraphs) {
  OpenMovieParam saved = g_MovieOpenSettings;
  g_MovieOpenSettings.ConvertYUVOnCPU = 1;
  const int graph = LoadGraphFileWide(SourcePath("tests/fixtures/Movies/PatternYUY2.avi").c_str(), 1, 0, 0);
  g_MovieOpenSettings = saved;
  ASSERT_GE(graph, 0);
  MovieRecord* m = MovieOf(graph);
  ASSERT_NE(m, nullptr);
  EXPECT_LE(PlayToTheEnd(graph, m), 6);
  EXPECT_EQ(m->YGraph, -1);
  EXPECT_EQ(m->UVGraph, -1);
  EXPECT_EQ(DeleteHandle(graph), 0);
}

TEST_F(MoviePlayers, AnArchiveMemberPlaysFromATemporaryCopyThatGoesWithTheMovie) {
  for (const wchar_t* name : {L"Movies\\PatternRGB24.avi", L"Movies\\Packed\\PatternRGB24.avi"}) {
    SCOPED_TRACE(testing::Message() << std::wstring(name).size());
    const int graph = LoadGraphFileWide(name, 1, 0, 0);
    ASSERT_GE(graph, 0);
    MovieRecord* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    const MoviePlatform* p = static_cast<const MoviePlatform*>(m->Platform);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m->UsesTempFile, 1);
    const std::wstring copy(reinterpret_cast<const wchar_t*>(p->FilePath));
    EXPECT_NE(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(copy.substr(copy.size() - 4), L".avi");  // the extension tells the platform the format
    EXPECT_LE(PlayToTheEnd(graph, m), 2);
    EXPECT_EQ(DeleteHandle(graph), 0);
    EXPECT_EQ(GetFileAttributesW(copy.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(MoviePlayers, AFileNoPlayerTakesIsRefusedAndLogged) {
  // A file that is no movie, named like one: both players refuse it, and the log says so.
  // (Not an AVI file without content: Wine's GStreamer parser behind DirectShow at times
  // waits for ever on one, so that the open never returns.)
  PutFile(L"NotAMovie.avi", "no movie in here", 16);
  size_t before = LogFileSize();
  EXPECT_EQ(LoadGraphFileWide(L"NotAMovie.avi", 1, 0, 0), -1);
  std::wstring log = LogSince(before);
  EXPECT_NE(log.find(L"Movie File Open Error : NotAMovie.avi"), std::wstring::npos);
  // The movie open's own line (its first words).
  EXPECT_NE(log.find(L"\x30e0\x30fc\x30d3\x30fc\x30d5\x30a1\x30a4\x30eb\x30aa\x30fc\x30d7\x30f3"), std::wstring::npos);
  // A missing file never reaches the players.
  before = LogFileSize();
  EXPECT_EQ(LoadGraphFileWide(L"Missing.avi", 1, 0, 0), -1);
  log = LogSince(before);
  EXPECT_EQ(log.find(L"Movie File Open Error"), std::wstring::npos);
}

}  // namespace
