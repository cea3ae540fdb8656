// The Media Foundation movie player under Wine with a source reader of the test's own in the
// system's place (the system API table's MFCreateSourceReaderFromURL): the test chooses the
// frames (16 x 16 IYUV, each frame one grey level), their time stamps, stream ticks and the
// end of the stream, and the reader records what the player reads and where it seeks. The
// movie file is a WAV file of 2 s, so that the sound track loads through the system's Media
// Foundation decoder from the same file, as the player loads it, and plays on a file sound
// device. The movie is loaded as a Graph in a whole library life cycle, on Direct3D 11
// (ZkMovieMFTest: frames go to the Graph as plane Graphs converted by the device), Direct3D 9
// (ZkMovieMFD3D9Test) and software drawing (ZkMovieMFSoftwareTest: frames converted on the
// processor); the movie clock is a fake the test moves, each row draws the Graph (which
// brings the movie up to date) and reads the frame shown back. The rules run as tables: the clock and its speed, the advance by one
// frame on a two-frame jump, the seek on a loop wrap (with the sound restarted at the new
// position), the end held until the sound has ended; the reader's stream ticks, early time
// stamps and end of stream; pause and resume; a movie without a sound track.
#include <gtest/gtest.h>
#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morvane.h"
#include "Windows/ZkMovieWin.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDrawCases.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMovie.h"
#include "ZkSound.h"
#include "ZkSystemApi.h"

namespace {

constexpr int kW = 16, kH = 16, kX = 100, kY = 100;
constexpr UINT32 kRateNum = 10, kRateDen = 1;  // 10 frames a second
constexpr int kFrames = 10;                    // a movie of 1 s
constexpr LONGLONG kFrame100ns = 1000000;
constexpr int kSoundMs = 2000;

int64_t g_Now = 0;
int64_t FakeClock() { return g_Now; }

// Frame i is grey level 40 + 16 i (video range); a mark of its own for a sample that must
// never be shown.
int Grey(int mark) { return 40 + 16 * mark; }
int Shown(int mark) { return std::clamp(int(1.164 * (Grey(mark) - 16)), 0, 255); }

// One entry of the reader's stream: a sample of the frame `mark` stamped at `time` (100 ns),
// or (mark -1) a read that delivers only `flags`.
struct Entry {
  int mark;
  LONGLONG time;
  DWORD flags;
};

std::vector<Entry> EvenFrames() {
  std::vector<Entry> stream;
  for (int i = 0; i < kFrames; i++) stream.push_back({i, i * kFrame100ns, 0});
  return stream;
}

// A sample as a decoder delivers it: the planes of IYUV at an alignment of 16.
IMFSample* MakeSample(int mark, LONGLONG time) {
  const DWORD bytes = kW * kH * 3 / 2;
  IMFMediaBuffer* buffer = nullptr;
  if (FAILED(MFCreateMemoryBuffer(bytes, &buffer))) return nullptr;
  BYTE* data = nullptr;
  if (SUCCEEDED(buffer->Lock(&data, nullptr, nullptr))) {
    std::fill(data, data + kW * kH, BYTE(Grey(mark)));
    std::fill(data + kW * kH, data + bytes, BYTE(128));
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
  }
  IMFSample* sample = nullptr;
  if (SUCCEEDED(MFCreateSample(&sample))) {
    sample->AddBuffer(buffer);
    sample->SetSampleTime(time);
    sample->SetSampleDuration(kFrame100ns);
  }
  buffer->Release();
  return sample;
}

// The source reader the player gets. It delivers `stream` in order from the first entry at or
// after the last seek position, and records the marks it delivered and the seeks.
class FakeReader : public IMFSourceReader {
 public:
  std::vector<Entry> stream;
  size_t next = 0;
  std::vector<int> delivered;
  std::vector<LONGLONG> seeks;
  GUID outputSubtype = GUID_NULL;
  IMFMediaType* native = nullptr;

  explicit FakeReader(std::vector<Entry> entries) : stream(std::move(entries)) {
    if (SUCCEEDED(MFCreateMediaType(&native))) {
      native->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
      native->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
      native->SetUINT64(MF_MT_FRAME_SIZE, UINT64(kW) << 32 | kH);
      native->SetUINT64(MF_MT_FRAME_RATE, UINT64(kRateNum) << 32 | kRateDen);
      native->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, UINT64(1) << 32 | 1);
    }
  }
  virtual ~FakeReader();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IMFSourceReader))) {
      *out = static_cast<IMFSourceReader*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return ULONG(left);
  }
  STDMETHODIMP GetStreamSelection(DWORD, WINBOOL* selected) override {
    *selected = TRUE;
    return S_OK;
  }
  STDMETHODIMP SetStreamSelection(DWORD, WINBOOL) override { return S_OK; }
  STDMETHODIMP GetNativeMediaType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentMediaType(DWORD index, IMFMediaType** type) override {
    if (index != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM) || native == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    native->AddRef();
    *type = native;
    return S_OK;
  }
  STDMETHODIMP SetCurrentMediaType(DWORD index, DWORD*, IMFMediaType* type) override {
    if (index != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) return MF_E_INVALIDSTREAMNUMBER;
    UINT64 size = 0;
    if (type->GetGUID(MF_MT_SUBTYPE, &outputSubtype) != S_OK || type->GetUINT64(MF_MT_FRAME_SIZE, &size) != S_OK ||
        size != (UINT64(kW) << 32 | kH)) {
      return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
  }
  STDMETHODIMP SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
    if (!IsEqualGUID(format, GUID_NULL) || position.vt != VT_I8) return E_INVALIDARG;
    seeks.push_back(position.hVal.QuadPart);
    next = 0;
    while (next < stream.size() && stream[next].time < position.hVal.QuadPart) next++;
    return S_OK;
  }
  STDMETHODIMP ReadSample(DWORD index, DWORD, DWORD* actual, DWORD* flags, LONGLONG* time,
                          IMFSample** sample) override {
    if (index != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) return MF_E_INVALIDSTREAMNUMBER;
    *actual = 0;
    *sample = nullptr;
    *time = 0;
    if (next >= stream.size()) {
      *flags = MF_SOURCE_READERF_ENDOFSTREAM;
      return S_OK;
    }
    const Entry& e = stream[next++];
    *flags = e.flags;
    *time = e.time;
    if (e.mark >= 0) {
      *sample = MakeSample(e.mark, e.time);
      delivered.push_back(e.mark);
    }
    return S_OK;
  }
  STDMETHODIMP Flush(DWORD) override { return S_OK; }
  STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetPresentationAttribute(DWORD index, REFGUID guid, PROPVARIANT* value) override {
    if (index != DWORD(MF_SOURCE_READER_MEDIASOURCE) || !IsEqualGUID(guid, MF_PD_DURATION)) return E_INVALIDARG;
    PropVariantInit(value);
    value->vt = VT_UI8;
    value->uhVal.QuadPart = ULONGLONG(kFrames) * kFrame100ns;
    return S_OK;
  }

 private:
  LONG refs_ = 1;
};

// The reader the player holds (null once it released it) and the stream the next one gets.
FakeReader* g_reader = nullptr;
std::vector<Entry> g_nextStream;
std::wstring g_openedUrl;

FakeReader::~FakeReader() {
  if (native != nullptr) native->Release();
  if (g_reader == this) g_reader = nullptr;
}

HRESULT WINAPI FakeCreateReader(LPCWSTR url, IMFAttributes*, IMFSourceReader** out) {
  g_openedUrl = url;
  g_reader = new FakeReader(g_nextStream);
  *out = g_reader;
  return S_OK;
}

void PutFile(const wchar_t* name, const void* data, size_t size) {
  FILE* f = _wfopen(name, L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// A WAV file of kSoundMs milliseconds: 8000 Hz, mono, 16 bits, a 500 Hz square wave.
void PutSoundMovie(const wchar_t* name) {
  const uint32_t frames = 8000u * kSoundMs / 1000, data = frames * 2;
  std::vector<uint8_t> file;
  auto put32 = [&file](uint32_t v) {
    for (int i = 0; i < 4; i++) file.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&file](uint16_t v) {
    file.push_back(uint8_t(v));
    file.push_back(uint8_t(v >> 8));
  };
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  put32(36 + data);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  put32(data);
  for (uint32_t i = 0; i < frames; i++) put16(uint16_t((i / 8) % 2 != 0 ? 8000 : -8000));
  PutFile(name, file.data(), file.size());
}

class MFPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file sound device appends: start each run with an empty file.
    DeleteFileW(L"device.raw");
    ChangeWindowMode(1);
    if (std::getenv("MORVANE_TEST_SOFTWARE") != nullptr) {
      ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    }
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    started_ = true;
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    SetMovieClock(FakeClock);
    g_Now = 1000000;
    EnsureSystemApi();
    ASSERT_TRUE(g_SystemApi.MFCreateSourceReaderFromURL);
    savedCreate_ = g_SystemApi.MFCreateSourceReaderFromURL.entry;
    g_SystemApi.MFCreateSourceReaderFromURL.entry = FakeCreateReader;
    g_nextStream = EvenFrames();
    g_reader = nullptr;
    PutSoundMovie(L"Movie.wav");
  }
  void TearDown() override {
    if (savedCreate_ != nullptr) g_SystemApi.MFCreateSourceReaderFromURL.entry = savedCreate_;
    SetMovieClock(nullptr);
    if (started_) EndLibrary();
    SetHardwareDrawingRequest(1);
  }

  // Loads `name` as a movie Graph into graph_, movie_ and player_ (a fatal failure when it
  // does not load or Media Foundation did not take it).
  void Load(const wchar_t* name) {
    graph_ = LoadGraphFileWide(name, 1, 0, 0);
    ASSERT_GE(graph_, 0);
    movie_ = MovieOf(graph_);
    ASSERT_NE(movie_, nullptr);
    player_ = PlatformOf(movie_);
    ASSERT_NE(player_, nullptr);
    ASSERT_NE(g_reader, nullptr) << "Media Foundation did not take the movie";
  }
  static MovieRecord* MovieOf(int graph) {
    GraphRecord* record = LookupGraphRecord(graph, 0);
    if (record == nullptr || record->body == nullptr) return nullptr;
    return GetMovieHandleData(record->body->movie);
  }
  static MoviePlatform* PlatformOf(MovieRecord* m) { return static_cast<MoviePlatform*>(m->Platform); }
  // Starts the movie playing as a resume does (no call of the library starts one).
  static void Play(MovieRecord* m) {
    m->Playing = 1;
    m->Paused = 1;
    ASSERT_EQ(ResumeAllMovies(), 0);
  }
  // Draws the Graph on a cleared screen (the draw brings the movie up to date) and reads the
  // middle of the frame back: its grey level, or -1.
  static int DrawAndReadGrey(int graph) {
    if (ClearCurrentDrawScreen(nullptr) != 0 || DrawGraphAt(kX, kY, graph, 0) != 0) return -1;
    draw_cases::Capture capture(kX, kY, kX + kW, kY + kH);
    if (!capture.valid()) return -1;
    const draw_cases::Rgb c = capture.At(kX + kW / 2, kY + kH / 2);
    return c.r == c.g && c.g == c.b ? c.r : -1000 - c.r;
  }
  // The grey the screen shows for frame `mark`: give or take 2 for the conversion's rounding.
  static ::testing::AssertionResult ShowsFrame(int graph, int mark) {
    const int grey = DrawAndReadGrey(graph);
    if (std::abs(grey - Shown(mark)) <= 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen shows grey " << grey << ", frame " << mark << " is "
                                         << Shown(mark);
  }
  // The marks the reader delivered since `from`.
  static std::vector<int> DeliveredSince(size_t from) {
    return std::vector<int>(g_reader->delivered.begin() + std::ptrdiff_t(from), g_reader->delivered.end());
  }

  decltype(g_SystemApi.MFCreateSourceReaderFromURL.entry) savedCreate_ = nullptr;
  bool started_ = false;
  int graph_ = -1;
  MovieRecord* movie_ = nullptr;
  MoviePlatform* player_ = nullptr;
};

// What a row does to the movie's sound before the clock moves: nothing, make sure it plays
// (looping, so that it cannot end during the row), stop it.
enum class SoundStep { kKeep, kPlaying, kStopped };

TEST_F(MFPlayer, OpensFromTheReaderAndPlaysOnItsClockLoopsAndEndsAfterTheSound) {
  ASSERT_NO_FATAL_FAILURE(Load(L"Movie.wav"));
  const int graph = graph_;
  MovieRecord* m = movie_;
  MoviePlatform* p = player_;
  EXPECT_NE(g_openedUrl.find(L"Movie.wav"), std::wstring::npos);
  // The open: the size and rate the stream gives, the frame count from the duration, IYUV
  // asked for, the first frame read, the sound track loaded from the same file.
  EXPECT_EQ(m->UsesTheora, 0);
  EXPECT_EQ(m->Width, kW);
  EXPECT_EQ(m->Height, kH);
  EXPECT_EQ(p->MFFrameCount, uint64_t(kFrames));
  EXPECT_EQ(p->FrameTime100ns, uint64_t(kFrame100ns));
  EXPECT_TRUE(IsEqualGUID(g_reader->outputSubtype, MFVideoFormat_IYUV));
  EXPECT_EQ(g_reader->delivered, std::vector<int>{0});
  ASSERT_GE(p->MFSoundHandle, 0) << "the sound track did not load";
  EXPECT_NEAR(double(p->MFSoundTimeMs), kSoundMs, 5);
  const int sound = p->MFSoundHandle;
  // Opened and stopped: the first frame, however long the clock runs, and no sound.
  g_Now += 5000000;
  EXPECT_TRUE(ShowsFrame(graph, 0));
  EXPECT_EQ(p->CurrentFrame, 0);
  EXPECT_EQ(CheckSoundPlaying(sound), 0);

  // The sound's position at 1 s, in its own bytes.
  ASSERT_EQ(SetSoundPlayTime(1000, sound), 0);
  const int64_t bytesPerSecond = GetSoundCurrentPosition(sound);
  ASSERT_GT(bytesPerSecond, 0);
  ASSERT_EQ(SetSoundPlayTime(0, sound), 0);

  Play(m);
  EXPECT_EQ(CheckSoundPlaying(sound), 1) << "a resume plays the sound";

  // Each row sets the speed and play type, acts on the sound, moves the clock by `advance`
  // microseconds and draws: the frame the movie is at, the frames the reader delivered
  // meanwhile, the seek made (100-ns units, -1 none), whether it still plays, the frame on
  // the screen, and (`soundFromMs` >= 0) where the sound plays from.
  const struct {
    const char* what;
    double speed;
    int playType;
    SoundStep sound;
    int64_t advance;
    int frame;
    std::vector<int> reads;
    LONGLONG seek;
    int playing;
    int shown;
    int soundFromMs;
  } rows[] = {
      {"50 ms: still frame 0", 1.0, 1, SoundStep::kKeep, 50000, 0, {}, -1, 1, 0, -1},
      {"110 ms: frame 1 is read", 1.0, 1, SoundStep::kKeep, 60000, 1, {1}, -1, 1, 1, -1},
      {"310 ms: two frames on, it moves one", 1.0, 1, SoundStep::kKeep, 200000, 2, {2}, -1, 1, 2, -1},
      {"the frame held back comes at the next update", 1.0, 1, SoundStep::kKeep, 0, 3, {3}, -1, 1, 3, -1},
      {"610 ms: three frames on, it skips to the due one", 1.0, 1, SoundStep::kKeep, 300000, 6, {4, 5, 6}, -1, 1, 6,
       -1},
      {"speed 0.5 halves 200 ms", 0.5, 1, SoundStep::kKeep, 200000, 7, {7}, -1, 1, 7, -1},
      {"speed 1.0000000001 counts as 1", 1.0000000001, 3, SoundStep::kKeep, 100000, 8, {8}, -1, 1, 8, -1},
      {"looping, 910 ms: the last frame", 1.0, 3, SoundStep::kKeep, 100000, 9, {9}, -1, 1, 9, -1},
      {"looping, the last frame again after the sound: it plays on", 1.0, 3, SoundStep::kStopped, 50000, 9, {}, -1, 1,
       9, -1},
      {"looping, 1.11 s: the reader seeks to frame 1, read when the next one is due", 1.0, 3, SoundStep::kPlaying,
       150000, 1, {}, kFrame100ns, 1, 9, 100},
      {"looping, 0.2 s: frame 2 read from the new position", 1.0, 3, SoundStep::kKeep, 100000, 2, {1, 2}, -1, 1, 2,
       -1},
      {"not looping, far past the end: the last frame", 1.0, 1, SoundStep::kPlaying, 5000000, 9,
       {3, 4, 5, 6, 7, 8, 9}, -1, 1, 9, -1},
      {"the last frame while the sound plays: it plays on", 1.0, 1, SoundStep::kPlaying, 100000, 9, {}, -1, 1, 9, -1},
      {"the sound has ended: the movie ends", 1.0, 1, SoundStep::kStopped, 100000, 9, {}, -1, 0, 9, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m->Speed = row.speed;
    m->PlayType = row.playType;
    if (row.sound == SoundStep::kPlaying) {
      if (row.soundFromMs >= 0) {
        // Where a sound played with the movie would be, far from where the row's seek puts it.
        StopSoundHandle(sound);
        ASSERT_EQ(SetSoundPlayTime(1000, sound), 0);
        ASSERT_EQ(PlaySoundHandle(sound, 1, 0), 0);
      } else if (CheckSoundPlaying(sound) != 1) {
        ASSERT_EQ(PlaySoundHandle(sound, 3, 0), 0);
      }
    } else if (row.sound == SoundStep::kStopped) {
      ASSERT_EQ(StopSoundHandle(sound), 0);
    }
    const size_t reads = g_reader->delivered.size(), seeks = g_reader->seeks.size();
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    g_Now += row.advance;
    EXPECT_TRUE(ShowsFrame(graph, row.shown));
    if (row.soundFromMs >= 0) {
      EXPECT_EQ(CheckSoundPlaying(sound), 1) << "the sound plays on from the new position";
      const int64_t at = GetSoundCurrentPosition(sound);
      QueryPerformanceCounter(&after);
      // It may have played on since the update, for as long as the test took (the file device
      // takes the samples up to twice as fast as they play), with up to 0.5 s of buffering.
      const int64_t elapsedMs = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
      EXPECT_GE(at, bytesPerSecond * row.soundFromMs / 1000);
      EXPECT_LE(at, bytesPerSecond * (row.soundFromMs + 2 * elapsedMs + 500) / 1000);
    }
    EXPECT_EQ(p->CurrentFrame, row.frame);
    EXPECT_EQ(DeliveredSince(reads), row.reads);
    if (row.seek >= 0) {
      EXPECT_EQ(g_reader->seeks.size(), seeks + 1);
      if (g_reader->seeks.size() == seeks + 1) {
        EXPECT_EQ(g_reader->seeks.back(), row.seek);
      }
    } else {
      EXPECT_EQ(g_reader->seeks.size(), seeks) << "a seek where none was due";
    }
    EXPECT_EQ(m->Playing, row.playing);
    EXPECT_EQ(m->Paused, row.playing != 0 ? 0 : 1);
  }
  // An ended movie is not restarted by a resume.
  ASSERT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(m->Paused, 1);
  EXPECT_EQ(DeleteHandle(graph), 0);
  EXPECT_EQ(g_reader, nullptr) << "the reader outlived the movie";
}

// What the reader may deliver besides the frames in order: a stream tick (read again), a time
// stamp less than a quarter frame early (its frame), a sample of a frame already passed
// (skipped), and the end of the stream (no frame: the one shown stays).
TEST_F(MFPlayer, StreamTicksEarlyStampsAndTheStreamsEndAsATable) {
  g_nextStream = {{0, 0, 0},
                  {-1, 50 * 10000, MF_SOURCE_READERF_STREAMTICK},
                  {1, 100 * 10000, 0},
                  {2, 176 * 10000, 0},
                  {8, 274 * 10000, 0},  // stamped in frame 2 (0.26 frames early)
                  {3, 300 * 10000, 0},
                  {4, 400 * 10000, 0}};
  ASSERT_NO_FATAL_FAILURE(Load(L"Movie.wav"));
  const int graph = graph_;
  MovieRecord* m = movie_;
  MoviePlatform* p = player_;
  Play(m);
  const struct {
    const char* what;
    int frame;
    std::vector<int> reads;
    int shown;
  } rows[] = {
      {"a stream tick is read past", 1, {1}, 1},
      {"0.24 frames early is still frame 2", 2, {2}, 2},
      {"a sample of a frame passed is skipped", 3, {8, 3}, 3},
      {"the next frame", 4, {4}, 4},
      {"the end of the stream: the frame shown stays", 5, {}, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t reads = g_reader->delivered.size();
    g_Now += 100000;
    EXPECT_TRUE(ShowsFrame(graph, row.shown));
    EXPECT_EQ(p->CurrentFrame, row.frame);
    EXPECT_EQ(DeliveredSince(reads), row.reads);
  }
  EXPECT_EQ(m->Playing, 1);
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// A pause stops the sound and the clock; a resume plays the sound again and restarts the clock
// at the start of the frame shown. A Graph that lost its picture gets the frame shown again.
TEST_F(MFPlayer, PauseStopsTheSoundAndTheClockAndResumeGoesOnFromTheFrameShown) {
  ASSERT_NO_FATAL_FAILURE(Load(L"Movie.wav"));
  const int graph = graph_;
  MovieRecord* m = movie_;
  MoviePlatform* p = player_;
  ASSERT_GE(p->MFSoundHandle, 0);
  Play(m);
  g_Now += 150000;
  EXPECT_TRUE(ShowsFrame(graph, 1));
  g_Now += 100000;
  EXPECT_TRUE(ShowsFrame(graph, 2));
  ASSERT_EQ(PauseAllMovies(), 0);
  EXPECT_EQ(m->Paused, 1);
  EXPECT_EQ(CheckSoundPlaying(p->MFSoundHandle), 0);
  const size_t reads = g_reader->delivered.size();
  g_Now += 5000000;
  EXPECT_TRUE(ShowsFrame(graph, 2));
  EXPECT_EQ(p->CurrentFrame, 2);
  EXPECT_EQ(g_reader->delivered.size(), reads);
  ASSERT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(m->Paused, 0);
  EXPECT_EQ(CheckSoundPlaying(p->MFSoundHandle), 1);
  EXPECT_EQ(p->MFPlayTimeUs, 200000);
  g_Now += 99999;
  EXPECT_TRUE(ShowsFrame(graph, 2));
  g_Now += 1;
  EXPECT_TRUE(ShowsFrame(graph, 3));
  // The Graph lost its picture (a device reset): the frame kept goes to it again.
  const size_t before = g_reader->delivered.size();
  ASSERT_EQ(ReleaseMovieSurface(m->Header.handle), 0);
  EXPECT_TRUE(ShowsFrame(graph, 3));
  EXPECT_EQ(g_reader->delivered.size(), before) << "read again from the reader";
  EXPECT_EQ(DeleteHandle(graph), 0);
}

// A file whose sound Media Foundation cannot decode plays silently and ends by its frames.
TEST_F(MFPlayer, AMovieWithoutASoundTrackEndsByItsFrameCount) {
  const char bytes[64] = "no sound track in here";
  PutFile(L"Silent.movie", bytes, sizeof bytes);
  ASSERT_NO_FATAL_FAILURE(Load(L"Silent.movie"));
  const int graph = graph_;
  MovieRecord* m = movie_;
  MoviePlatform* p = player_;
  EXPECT_EQ(p->MFSoundHandle, -1);
  Play(m);
  m->PlayType = 1;
  g_Now += 950000;
  EXPECT_TRUE(ShowsFrame(graph, 9));
  EXPECT_EQ(m->Playing, 1) << "the last frame has just come";
  g_Now += 1;
  DrawAndReadGrey(graph);
  EXPECT_EQ(m->Playing, 0);
  EXPECT_EQ(m->Paused, 1);
  EXPECT_EQ(DeleteHandle(graph), 0);
}

}  // namespace
