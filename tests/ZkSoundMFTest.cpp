// Media Foundation decoding: the byte stream's COM contract as a table over a memory stream
// (identity, capabilities, synchronous and asynchronous reads, seeks, a seek or read while a
// read is pending refused, close twice, nothing reaches the stream after the close), Media
// Foundation's start tried once and ended only after a start that worked, the decoder over
// real files under Wine, and with a stand-in source reader (Media Foundation's own behind it)
// a refused position change and a byte stream kept past the decoder's close.
#include <gtest/gtest.h>

#include <mferror.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/ZkSoundConvertMF.h"
#include "ZkMemory.h"
#include "ZkSoundConvert.h"
#include "ZkSoundFixtureFiles.h"
#include "ZkSoundTestSupport.h"

namespace {

using Morvane::D_SoundConvertMFByteStream;
typedef std::vector<uint8_t> Bytes;

class SoundMFTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureSystemApi();
    ASSERT_TRUE(g_SystemApi.MFStartup);
    ASSERT_EQ(StartMediaFoundationOnce(g_SystemApi.MFStartup.Get()), 0);
  }
  static void TearDownTestSuite() { ShutdownMediaFoundationIfStarted(g_SystemApi.MFShutdown.Get()); }
};

// A completion callback that only records the result and signals.
class Completion : public IMFAsyncCallback {
 public:
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  IMFAsyncResult* result = nullptr;
  ~Completion() { CloseHandle(done); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IMFAsyncCallback))) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult* r) override {
    result = r;
    SetEvent(done);
    return S_OK;
  }
};

struct ByteStreamFixture {
  Bytes data;
  StreamRef ref{};
  D_SoundConvertMFByteStream* stream = nullptr;
  explicit ByteStreamFixture(size_t size) : data(size) {
    for (size_t i = 0; i < size; i++) data[i] = uint8_t(i * 13 + 5);
    ref = MemoryStreamRef(data.data(), data.size());
    stream = CreateSoundConvertMFByteStream(&ref, data.size());
  }
  ~ByteStreamFixture() {
    if (stream != nullptr) {
      EXPECT_EQ(stream->Release(), 0u);
    }
    ref.funcs.Close(ref.data);
  }
};

TEST_F(SoundMFTest, ByteStreamIdentityAndFixedAnswers) {
  ByteStreamFixture f(1000);
  ASSERT_NE(f.stream, nullptr);
  IMFByteStream* bs = f.stream;
  struct QiCase {
    const char* name;
    IID iid;
    HRESULT hr;
  } cases[] = {
      {"IUnknown", __uuidof(IUnknown), S_OK},
      {"IMFByteStream", __uuidof(IMFByteStream), S_OK},
      {"IMFAttributes", __uuidof(IMFAttributes), S_OK},
      {"IMFMediaSource", __uuidof(IMFMediaSource), E_NOINTERFACE},
  };
  for (const QiCase& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(1);
    ASSERT_EQ(bs->QueryInterface(c.iid, &out), c.hr);
    if (c.hr != S_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    IUnknown* unknown = static_cast<IUnknown*>(out);
    if (IsEqualGUID(c.iid, __uuidof(IMFAttributes))) {
      EXPECT_NE(out, static_cast<void*>(bs));
    } else {
      // Every interface of the object answers IUnknown with one pointer.
      IUnknown* identity = nullptr;
      ASSERT_EQ(unknown->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)), S_OK);
      EXPECT_EQ(identity, static_cast<IUnknown*>(bs));
      identity->Release();
    }
    unknown->Release();
  }
  EXPECT_EQ(bs->QueryInterface(__uuidof(IUnknown), nullptr), E_INVALIDARG);

  DWORD caps = 0;
  EXPECT_EQ(bs->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 5u);
  QWORD length = 0;
  EXPECT_EQ(bs->GetLength(&length), S_OK);
  EXPECT_EQ(length, 1000u);
  ULONG n = 0;
  EXPECT_EQ(bs->SetLength(5), E_NOTIMPL);
  EXPECT_EQ(bs->Write(f.data.data(), 1, &n), E_NOTIMPL);
  EXPECT_EQ(bs->BeginWrite(f.data.data(), 1, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(bs->EndWrite(nullptr, &n), E_NOTIMPL);
  EXPECT_EQ(bs->Flush(), E_NOTIMPL);
}

TEST_F(SoundMFTest, SynchronousReadsAndSeeks) {
  ByteStreamFixture f(1000);
  IMFByteStream* bs = f.stream;
  struct Step {
    const char* name;
    MFBYTESTREAM_SEEK_ORIGIN origin;
    LONGLONG offset;
    HRESULT hr;
    QWORD position;  // after the seek
    BOOL end;
  } steps[] = {
      {"begin 100", msoBegin, 100, S_OK, 100, FALSE},
      {"current +50", msoCurrent, 50, S_OK, 150, FALSE},
      {"current -150", msoCurrent, -150, S_OK, 0, FALSE},
      {"to the last byte", msoBegin, 999, S_OK, 999, FALSE},
      {"to the end", msoBegin, 1000, S_OK, 1000, TRUE},
      {"unknown origin", MFBYTESTREAM_SEEK_ORIGIN(2), 10, E_INVALIDARG, 1000, TRUE},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    QWORD at = 12345;
    EXPECT_EQ(bs->Seek(s.origin, s.offset, 0, &at), s.hr);
    if (s.hr == S_OK) {
      EXPECT_EQ(at, s.position);
    }
    QWORD position = 0;
    EXPECT_EQ(bs->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, s.position);
    BOOL end = 2;
    EXPECT_EQ(bs->IsEndOfStream(&end), S_OK);
    EXPECT_EQ(end, s.end);
  }
  ASSERT_EQ(bs->SetCurrentPosition(990), S_OK);
  BYTE buffer[32] = {};
  ULONG read = 0;
  ASSERT_EQ(bs->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(std::memcmp(buffer, f.data.data() + 990, 10), 0);
}

// A pending read (begun, completed by the worker, not yet ended) keeps every other read and
// every seek out; EndRead takes only its own result.
TEST_F(SoundMFTest, AsynchronousReadAndWhatItKeepsOut) {
  ByteStreamFixture f(5000);
  IMFByteStream* bs = f.stream;
  ASSERT_EQ(StartSoundConvertMFByteStream(f.stream), S_OK);
  ASSERT_EQ(bs->SetCurrentPosition(1000), S_OK);
  BYTE buffer[300] = {};
  Completion done;
  ASSERT_EQ(bs->BeginRead(buffer, sizeof buffer, &done, nullptr), S_OK);
  ASSERT_EQ(WaitForSingleObject(done.done, 5000), WAIT_OBJECT_0);
  ASSERT_NE(done.result, nullptr);

  BYTE other[8];
  ULONG n = 0;
  QWORD at = 777;
  EXPECT_EQ(bs->BeginRead(other, sizeof other, &done, nullptr), E_FAIL);
  EXPECT_EQ(bs->Read(other, sizeof other, &n), E_FAIL);
  EXPECT_EQ(bs->Seek(msoBegin, 0, 0, &at), E_FAIL);
  EXPECT_EQ(at, 777u);
  QWORD position = 0;
  EXPECT_EQ(bs->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 1300u);
  IMFAsyncResult* foreign = nullptr;
  ASSERT_EQ(g_SystemApi.MFCreateAsyncResult.Get()(nullptr, &done, nullptr, &foreign), S_OK);
  EXPECT_EQ(bs->EndRead(foreign, &n), E_FAIL);
  foreign->Release();

  ULONG read = 0;
  ASSERT_EQ(bs->EndRead(done.result, &read), S_OK);
  EXPECT_EQ(read, 300u);
  EXPECT_EQ(std::memcmp(buffer, f.data.data() + 1000, 300), 0);
  EXPECT_EQ(bs->EndRead(done.result, &read), E_FAIL);
  EXPECT_EQ(bs->Seek(msoBegin, 0, 0, &at), S_OK);
  EXPECT_EQ(at, 0u);

  EXPECT_EQ(bs->Close(), S_OK);
  EXPECT_EQ(bs->Close(), S_OK);
  // After the close nothing reaches the library stream.
  EXPECT_EQ(bs->BeginRead(buffer, sizeof buffer, &done, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(bs->Read(buffer, sizeof buffer, &read), MF_E_SHUTDOWN);
  EXPECT_EQ(bs->Seek(msoBegin, 0, 0, &at), MF_E_SHUTDOWN);
  EXPECT_EQ(bs->GetCurrentPosition(&position), MF_E_SHUTDOWN);
  BOOL end = FALSE;
  EXPECT_EQ(bs->IsEndOfStream(&end), MF_E_SHUTDOWN);
}

HRESULT WINAPI FailingStartup(ULONG, DWORD) { return E_FAIL; }
int g_Starts = 0, g_Shutdowns = 0;
HRESULT WINAPI CountingStartup(ULONG version, DWORD flags) {
  g_Starts++;
  return version == 0x20070 && flags == 0 ? S_OK : E_FAIL;
}
HRESULT WINAPI CountingShutdown() {
  g_Shutdowns++;
  return S_OK;
}

// Media Foundation is started once for the process; a failed start is not tried again and
// never followed by a shut-down; a good one is shut down once.
TEST(SoundMFStartTest, StartedOnceAndEndedOnlyAfterAStartThatWorked) {
  const MediaFoundationStart saved = g_MFStart;
  g_MFStart = MediaFoundationStart{};
  g_Starts = g_Shutdowns = 0;
  EXPECT_EQ(StartMediaFoundationOnce(FailingStartup), -1);
  EXPECT_EQ(StartMediaFoundationOnce(CountingStartup), -1);
  EXPECT_EQ(g_Starts, 0);
  EXPECT_EQ(ShutdownMediaFoundationIfStarted(CountingShutdown), 0);
  EXPECT_EQ(g_Shutdowns, 0);

  EXPECT_EQ(StartMediaFoundationOnce(CountingStartup), 0);
  EXPECT_EQ(StartMediaFoundationOnce(CountingStartup), 0);
  EXPECT_EQ(g_Starts, 1);
  EXPECT_EQ(ShutdownMediaFoundationIfStarted(CountingShutdown), 1);
  EXPECT_EQ(ShutdownMediaFoundationIfStarted(CountingShutdown), 0);
  EXPECT_EQ(g_Shutdowns, 1);
  g_MFStart = saved;
}

// The decoder alone (every other decoder skipped) over real files: Wine's source reader
// (on GStreamer, installed by tools/setup) takes the library's byte stream. WAVE decodes to
// its exact samples, MP3 to lame's decode give or take the decoder delay; a seek lands where
// a decode from the start has the same samples.
TEST_F(SoundMFTest, DecoderOverRealFiles) {
  const int32_t onlyMF = SCF_NO_WAVE | SCF_NO_VORBIS | SCF_NO_OPUS | SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3;
  struct Case {
    const char* file;
    const char* reference;
    size_t maxShift;  // frames of decoder delay in front of the reference
    int tolerance;
  } cases[] = {{"Pcm16.wav", "Pcm16.raw", 0, 0}, {"AcmMp3.mp3", "AcmMp3.raw", 3000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes file = ReadSoundFixture(c.file);
    StreamRef ref = MemoryStreamRef(file.data(), file.size());
    SoundConvertState state{};
    ASSERT_EQ(OpenSoundConvert(&state, &ref, onlyMF, 2, 0), 0);
    EXPECT_EQ(state.Kind, SCK_MF);
    D_WAVEFORMATEX f{};
    QuerySoundConvertFormat(&state, &f);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    std::vector<int16_t> all(1 << 20);
    const int64_t n = ReadSoundConvert(&state, all.data(), all.size() * 2);
    ASSERT_GT(n, 0);
    all.resize(size_t(n) / 2);
    EXPECT_EQ(QuerySoundConvertEnd(&state), 1);
    const Bytes raw = ReadSoundFixture(c.reference);
    std::vector<int16_t> reference(raw.size() / 2);
    std::memcpy(reference.data(), raw.data(), reference.size() * 2);
    ASSERT_GE(all.size(), reference.size());
    int best = 1 << 30;
    for (size_t shift = 0; shift <= c.maxShift && (shift * 2 + reference.size()) <= all.size(); shift++) {
      int worst = 0;
      for (size_t i = 0; i < reference.size() && worst <= best; i++) {
        worst = std::max(worst, std::abs(int(all[i + shift * 2]) - int(reference[i])));
      }
      best = std::min(best, worst);
    }
    EXPECT_LE(best, c.tolerance);
    // The size follows the reported duration.
    EXPECT_NEAR(double(QuerySoundConvertBytes(&state)), double(all.size() * 2), f.nAvgBytesPerSec * 0.05);
    // A seek to a sample, then the same samples as from the start.
    const int64_t frame = int64_t(all.size() / 2 / 2);
    ASSERT_EQ(SeekSoundConvert(&state, frame), 0);
    std::vector<int16_t> piece(400);
    ASSERT_EQ(ReadSoundConvert(&state, piece.data(), piece.size() * 2), int64_t(piece.size() * 2));
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), all.begin() + frame * 2));
    EXPECT_EQ(CloseSoundConvert(&state), 0);
    ref.funcs.Close(ref.data);
  }
}

// A source reader that passes every call to Media Foundation's own, except that it can refuse
// position changes; like Media Foundation's own objects may, it holds a reference to the byte
// stream it reads until the test lets it go.
class StandInReader : public IMFSourceReader {
 public:
  static bool refusePositions;
  static int positionCalls;
  static IMFByteStream* heldStream;
  static ZkOptionalApi<decltype(&MFCreateSourceReaderFromByteStream)> realCreate;

  explicit StandInReader(IMFSourceReader* real) : real_(real) {}
  virtual ~StandInReader() = default;
  static HRESULT WINAPI Create(IMFByteStream* stream, IMFAttributes* attributes, IMFSourceReader** out) {
    IMFSourceReader* real = nullptr;
    const HRESULT hr = realCreate.Get()(stream, attributes, &real);
    if (FAILED(hr)) return hr;
    if (heldStream == nullptr) {
      stream->AddRef();
      heldStream = stream;
    }
    *out = new StandInReader(real);
    return S_OK;
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IMFSourceReader))) {
      AddRef();
      *out = static_cast<IMFSourceReader*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
      real_->Release();
      delete this;
    }
    return ULONG(n);
  }
  STDMETHODIMP GetStreamSelection(DWORD index, BOOL* selected) override {
    return real_->GetStreamSelection(index, selected);
  }
  STDMETHODIMP SetStreamSelection(DWORD index, BOOL selected) override {
    return real_->SetStreamSelection(index, selected);
  }
  STDMETHODIMP GetNativeMediaType(DWORD index, DWORD type, IMFMediaType** out) override {
    return real_->GetNativeMediaType(index, type, out);
  }
  STDMETHODIMP GetCurrentMediaType(DWORD index, IMFMediaType** out) override {
    return real_->GetCurrentMediaType(index, out);
  }
  STDMETHODIMP SetCurrentMediaType(DWORD index, DWORD* reserved, IMFMediaType* type) override {
    return real_->SetCurrentMediaType(index, reserved, type);
  }
  STDMETHODIMP SetCurrentPosition(REFGUID format, REFPROPVARIANT position) override {
    positionCalls++;
    if (refusePositions) return MF_E_INVALIDREQUEST;
    return real_->SetCurrentPosition(format, position);
  }
  STDMETHODIMP ReadSample(DWORD index, DWORD control, DWORD* actual, DWORD* flags, LONGLONG* stamp,
                          IMFSample** sample) override {
    return real_->ReadSample(index, control, actual, flags, stamp, sample);
  }
  STDMETHODIMP Flush(DWORD index) override { return real_->Flush(index); }
  STDMETHODIMP GetServiceForStream(DWORD index, REFGUID service, REFIID iid, LPVOID* out) override {
    return real_->GetServiceForStream(index, service, iid, out);
  }
  STDMETHODIMP GetPresentationAttribute(DWORD index, REFGUID key, PROPVARIANT* value) override {
    return real_->GetPresentationAttribute(index, key, value);
  }

 private:
  IMFSourceReader* real_;
  volatile LONG refs_ = 1;
};
bool StandInReader::refusePositions = false;
int StandInReader::positionCalls = 0;
IMFByteStream* StandInReader::heldStream = nullptr;
ZkOptionalApi<decltype(&MFCreateSourceReaderFromByteStream)> StandInReader::realCreate{};

class SoundMFStandInTest : public SoundMFTest {
 protected:
  void SetUp() override {
    StandInReader::realCreate = g_SystemApi.MFCreateSourceReaderFromByteStream;
    g_SystemApi.MFCreateSourceReaderFromByteStream.entry = StandInReader::Create;
    StandInReader::refusePositions = false;
    StandInReader::positionCalls = 0;
    StandInReader::heldStream = nullptr;
  }
  void TearDown() override {
    g_SystemApi.MFCreateSourceReaderFromByteStream = StandInReader::realCreate;
    if (StandInReader::heldStream != nullptr) StandInReader::heldStream->Release();
    StandInReader::heldStream = nullptr;
  }
  static constexpr int32_t kOnlyMF =
      SCF_NO_WAVE | SCF_NO_VORBIS | SCF_NO_OPUS | SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3;
};

// A position change the reader refuses is reported, and the state's position stays with the
// reader's: reading goes on with the samples that follow what was read.
TEST_F(SoundMFStandInTest, ARefusedSeekMovesNothing) {
  Bytes file = ReadSoundFixture("Pcm16.wav");
  StreamRef ref = MemoryStreamRef(file.data(), file.size());
  SoundConvertState state{};
  ASSERT_EQ(OpenSoundConvert(&state, &ref, kOnlyMF, 2, 0), 0);
  ASSERT_EQ(state.Kind, SCK_MF);
  const Bytes raw = ReadSoundFixture("Pcm16.raw");
  Bytes first(400);
  ASSERT_EQ(ReadSoundConvert(&state, first.data(), first.size()), 400);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), raw.begin()));

  StandInReader::refusePositions = true;
  const int calls = StandInReader::positionCalls;
  EXPECT_EQ(SeekSoundConvert(&state, 300), -1);
  EXPECT_EQ(StandInReader::positionCalls, calls + 1);
  EXPECT_EQ(state.Position, 400);
  Bytes next(400);
  ASSERT_EQ(ReadSoundConvert(&state, next.data(), next.size()), 400);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), raw.begin() + 400));

  // Taken, the same seek lands.
  StandInReader::refusePositions = false;
  ASSERT_EQ(SeekSoundConvert(&state, 300), 0);
  EXPECT_EQ(state.Position, 1200);
  ASSERT_EQ(ReadSoundConvert(&state, next.data(), next.size()), 400);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), raw.begin() + 1200));
  EXPECT_EQ(CloseSoundConvert(&state), 0);
  ref.funcs.Close(ref.data);
}

// A stream Sound over the same reader. Loop play whose reader then refuses to go back to the
// start plays what it had and falls silent: it stops, rather than going on with what its
// ring held. A play that would start elsewhere than where the decoder stands is refused, and
// the Sound keeps the decoder's position. The output runs at the file's rate (8000 Hz), so
// the mixed samples are the file's.
TEST_F(SoundMFStandInTest, AStreamWhoseReaderRefusesPositionsDoesNotMove) {
  struct SoundSystem {
    SoundSystem() { UseVirtualSoundOutput(MixerFormat(8000, 16, 16, false), 4096); }
    ~SoundSystem() {
      TerminateSoundSystem();
      ReleaseVirtualSoundOutput();
    }
  } system;
  ASSERT_EQ(InitializeSoundSystem(), 0);
  const auto run = [](int frames) {
    std::vector<int16_t> out;
    for (int done = 0; done < frames; done += 80) {
      const std::vector<int16_t> piece = MixInt16(std::min(80, frames - done));
      out.insert(out.end(), piece.begin(), piece.end());
      ProcessAllStreamSounds();
    }
    return out;
  };
  const Bytes file = ReadSoundFixture("Pcm16.wav");
  const Bytes raw = ReadSoundFixture("Pcm16.raw");
  ASSERT_EQ(raw.size(), 1600u);
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), raw.size());
  LoadSoundParam p;
  InitLoadSoundParam(&p);
  p.createType = 2;
  p.decoderFlags = kOnlyMF;
  const int h = LoadSoundFromMemImage(&p, 1, -1, file.data(), file.size(), 1, -1, 0, 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(GetSoundRecord(h)->kind, 1);
  ASSERT_EQ(GetSoundRecord(h)->sources[0].decoder.Kind, SCK_MF);

  // The first play goes back to the start; the prime fills its three quarters of a second
  // (6000 frames) with the file over and over: the second time decoded after a seek to the
  // start, the others repeated from the ring. Then the reader refuses the next jump.
  ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  StandInReader::refusePositions = true;
  const std::vector<int16_t> got = run(16000);
  std::vector<int16_t> want;
  while (want.size() < 6000 * 2) want.insert(want.end(), samples.begin(), samples.end());
  want.resize(got.size(), 0);
  EXPECT_EQ(got, want);
  EXPECT_EQ(CheckSoundPlaying(h), 0);

  // Moved while it does not play (the same play type, so the play keeps the position): the
  // play is refused, and the Sound stays where it would have been heard from, its start (it
  // has played to its end), while the reader stays at the end.
  ASSERT_EQ(SetSoundCurrentPosition(100 * 4, h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 100 * 4);
  EXPECT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 0), -1);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(GetSoundCurrentPosition(h), 0);
  EXPECT_EQ(GetSoundRecord(h)->sources[0].decoder.Position, 1600);
  DeleteHandle(h);
}

// The decoder's close ends the byte stream's work before it lets the byte stream go: a
// reference Media Foundation still holds reaches nothing of the closed decoder.
TEST_F(SoundMFStandInTest, AByteStreamHeldPastTheCloseReachesNothing) {
  Bytes file = ReadSoundFixture("Pcm16.wav");
  StreamRef ref = MemoryStreamRef(file.data(), file.size());
  SoundConvertState state{};
  ASSERT_EQ(OpenSoundConvert(&state, &ref, kOnlyMF, 2, 0), 0);
  Bytes some(400);
  ASSERT_EQ(ReadSoundConvert(&state, some.data(), some.size()), 400);
  ASSERT_NE(StandInReader::heldStream, nullptr);
  EXPECT_EQ(CloseSoundConvert(&state), 0);
  // The state is gone: its stream is ended here, as its owner would.
  ref.funcs.Close(ref.data);
  IMFByteStream* held = StandInReader::heldStream;
  BYTE buffer[16];
  ULONG read = 0;
  QWORD at = 0;
  EXPECT_EQ(held->Read(buffer, sizeof buffer, &read), MF_E_SHUTDOWN);
  EXPECT_EQ(held->Seek(msoBegin, 0, 0, &at), MF_E_SHUTDOWN);
  EXPECT_EQ(held->GetCurrentPosition(&at), MF_E_SHUTDOWN);
  StandInReader::heldStream = nullptr;
  EXPECT_EQ(held->Release(), 0u) << "the last reference";
}

}  // namespace
