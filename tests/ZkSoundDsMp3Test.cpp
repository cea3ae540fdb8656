// MP3 through a DirectShow graph: the grabber callback's PCM collection over fake media
// samples (growth in 1 MiB steps keeping the data, a sample larger than a step, the limit,
// a failed growth dropping what follows), and the whole decoder under Wine on the MP3
// fixture: with a sound device (ZkSoundDsMp3FileDeviceTest) the system's graph decodes it to
// samples that match lame's decode; without one (the default prefix) the graph builder cannot
// render it, the set-up refuses with its log line and the chain decodes it by ACM.
#define ZK_THIS_FILE "ZkSoundDsMp3Test.cpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Windows/ZkSoundConvertDsMp3.h"
#include "Windows/ZkSoundConvertMF.h"
#include "ZkMemory.h"
#include "ZkSoundConvertPF.h"
#include "ZkSoundFixtureFiles.h"
#include "ZkSoundTestSupport.h"
#include "ZkFakeMediaSample.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 31);
  return b;
}

struct GrowthCase {
  const char* name;
  uint64_t startCapacity;
  std::vector<size_t> samples;
  uint64_t capacityAfter;
};

// The PCM block grows in whole 1 MiB steps as far as the samples need, and keeps every byte.
TEST(SoundDsMp3Test, CollectedPcmGrowsInMegabyteStepsAndStaysIntact) {
  const uint64_t MiB = 0x100000;
  const GrowthCase cases[] = {
      {"fits", 1000, {400, 600}, 1000},
      {"one step", 1000, {600, 600}, 1000 + MiB},
      {"a sample of 2.5 MiB when nearly full", 1000, {990, 5 * MiB / 2}, 1000 + 3 * MiB},
      {"many small samples past ten times the file", 4000, std::vector<size_t>(300, 4096), 4000 + 2 * MiB},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    SoundConvertState state{};
    DsMp3ReaderState* d = reinterpret_cast<DsMp3ReaderState*>(state.Codec);
    d->PcmCapacity = c.startCapacity;
    d->PcmData = static_cast<uint8_t*>(ZK_ALLOC(size_t(c.startCapacity)));
    Bytes expected;
    uint8_t seed = 1;
    for (size_t n : c.samples) {
      FakeMediaSample sample(Pattern(n, seed++));
      EXPECT_EQ(SoundConv_DsMp3_OnSample(&sample, &state), S_OK);
      expected.insert(expected.end(), sample.Data.begin(), sample.Data.end());
    }
    ASSERT_NE(d->PcmData, nullptr);
    EXPECT_EQ(d->PcmCapacity, c.capacityAfter);
    ASSERT_EQ(d->PcmBytes, expected.size());
    EXPECT_EQ(std::memcmp(d->PcmData, expected.data(), expected.size()), 0);
    MemFree(d->PcmData);
  }
}

// Past the limit the block is given up: the set-up then fails at completion instead of
// wrapping a size and writing beyond the block.
TEST(SoundDsMp3Test, PcmBeyondTheLimitIsGivenUp) {
  DsMp3ReaderState d{};
  d.PcmCapacity = 100;
  d.PcmData = static_cast<uint8_t*>(ZK_ALLOC(100));
  const Bytes piece = Pattern(60, 3);
  EXPECT_EQ(DsMp3_AppendPcm(&d, piece.data(), piece.size(), 150), 0);
  EXPECT_EQ(d.PcmCapacity, 100u);
  EXPECT_EQ(DsMp3_AppendPcm(&d, piece.data(), piece.size(), 150), 0);
  EXPECT_EQ(d.PcmCapacity, 150u);  // a step cut to the limit
  EXPECT_EQ(DsMp3_AppendPcm(&d, piece.data(), piece.size(), 150), -1);
  EXPECT_EQ(d.PcmData, nullptr);
  // Nothing more is collected once the block is gone.
  EXPECT_EQ(DsMp3_AppendPcm(&d, piece.data(), piece.size(), 150), -1);
  d.PcmBytes = UINT64_MAX - 10;
  d.PcmData = static_cast<uint8_t*>(ZK_ALLOC(16));
  EXPECT_EQ(DsMp3_AppendPcm(&d, piece.data(), piece.size(), UINT64_MAX), -1);
  EXPECT_EQ(d.PcmData, nullptr);
}

const char16_t* const kGraphMessages[] = {
    u"MP3変換用 D_CMemStream の作成に失敗しました",
    u"MP3変換用 D_CMemReader の作成に失敗しました",
    u"MP3変換用 NullRender の作成に失敗しました",
    u"MP3変換用 IGraphBuilder の作成に失敗しました",
    u"MP3変換用 D_CSampleGrabber の作成に失敗しました",
    u"サンプルグラバフィルタのメディアタイプの設定に失敗しました",
    u"サンプルグラバフィルタのグラフへの追加に失敗しました",
    u"メモリファイルフィルタのグラフへの追加に失敗しました",
    u"グラフの構築に失敗しました",
    u"ヌルレンダラーフィルタのグラフへの追加に失敗しました",
    u"既存レンダラーをNullレンダラーと交換する処理が失敗しました",
    u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。",
    u"サポート外のストリームフォーマットです。",
    u"サポート外のオーディオフォーマットです。",
    u"MP3変換の途中でエラーが発生しました",
};

// Stand-ins for the first calls of the two platform set-ups that can wait on data they cannot
// parse: the DirectShow set-up's CoCreateInstance and Media Foundation's source reader. Each
// counts its calls and fails, so that nothing waits.
struct PlatformSetUpCalls {
  static int graphObjects;
  static int sourceReaders;
  static HRESULT WINAPI CreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    graphObjects++;
    *out = nullptr;
    return E_FAIL;
  }
  static HRESULT WINAPI CreateReader(IMFByteStream*, IMFAttributes*, IMFSourceReader** out) {
    sourceReaders++;
    *out = nullptr;
    return E_FAIL;
  }
};
int PlatformSetUpCalls::graphObjects = 0;
int PlatformSetUpCalls::sourceReaders = 0;

// A PCM WAVE file that the WAVE reader refuses (65 channels) ends the chain before the
// platform decoders; data that does not look like MPEG audio (a WAVE file, an Ogg file) never
// reaches a DirectShow graph, while an MP3 file does, and Media Foundation still gets what
// the readers before it refused.
TEST(SoundDsMp3Test, RefusedPcmWavesAndDataThatIsNoMpegAudioBuildNoGraph) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  EnsureSystemApi();
  const auto realCreateInstance = g_SystemApi.CoCreateInstance;
  const auto realCreateReader = g_SystemApi.MFCreateSourceReaderFromByteStream;
  g_SystemApi.CoCreateInstance = PlatformSetUpCalls::CreateInstance;
  g_SystemApi.MFCreateSourceReaderFromByteStream.entry = PlatformSetUpCalls::CreateReader;

  const int channels = 65;
  std::vector<int16_t> pcm(size_t(channels) * 400);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t((i * 7919) % 20000 - 10000);
  D_WAVEFORMATEX f = PcmFormat(2, 48000, 16);
  const Bytes stereo = WaveImage(f, pcm.data(), pcm.size() * 2);
  ASSERT_FALSE(stereo.empty());
  // The same file with 65 channels (the image writer refuses that format).
  Bytes wide = stereo;
  const uint16_t align = uint16_t(channels * 2);
  const uint32_t perSecond = 48000u * align;
  wide[22] = uint8_t(channels);
  std::memcpy(&wide[28], &perSecond, 4);
  std::memcpy(&wide[32], &align, 2);

  const int32_t noReaders = SCF_NO_WAVE | SCF_NO_VORBIS | SCF_NO_OPUS;
  const struct {
    const char* name;
    Bytes file;
    int32_t flags;
    int graphObjects;
    int sourceReaders;
  } cases[] = {
      {"PCM WAVE of 65 channels, the whole chain", wide, 0, 0, 0},
      {"PCM WAVE past the WAVE reader", stereo, noReaders | SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3, 0, 1},
      {"Ogg Vorbis past its reader", ReadSoundFixture("Vorbis.ogg"), noReaders | SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3, 0, 1},
      {"MP3", ReadSoundFixture("AcmMp3.mp3"), noReaders | SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_MF, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformSetUpCalls::graphObjects = 0;
    PlatformSetUpCalls::sourceReaders = 0;
    Bytes file = c.file;
    StreamRef ref = MemoryStreamRef(file.data(), file.size());
    SoundConvertState state{};
    EXPECT_EQ(OpenSoundConvert(&state, &ref, c.flags, 2, 0), -1);
    EXPECT_EQ(PlatformSetUpCalls::graphObjects, c.graphObjects);
    EXPECT_EQ(PlatformSetUpCalls::sourceReaders, c.sourceReaders);
    ref.funcs.Close(ref.data);
  }
  g_SystemApi.CoCreateInstance = realCreateInstance;
  g_SystemApi.MFCreateSourceReaderFromByteStream = realCreateReader;
  CoUninitialize();
}

TEST(SoundDsMp3Test, GraphDecodesTheMp3OrRefusesWithItsLogLine) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  Bytes file = ReadSoundFixture("AcmMp3.mp3");
  StreamRef ref = MemoryStreamRef(file.data(), file.size());
  SoundConvertState state{};
  const int32_t onlyGraph = SCF_NO_WAVE | SCF_NO_VORBIS | SCF_NO_OPUS | SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_MF;
  const int opened = OpenSoundConvert(&state, &ref, onlyGraph, 2, 0);
  std::printf("DirectShow graph %s the MP3\n", opened == 0 ? "decodes" : "refuses");
  // With a sound device the graph builder finds its audio renderer, and the graph, with the
  // null renderer in that renderer's place, decodes; without one it cannot render the
  // decoder's output and the set-up refuses.
  if (std::getenv("MORVANE_SOUND_FILE") != nullptr) {
    EXPECT_EQ(opened, 0);
  }
  if (opened == 0) {
    EXPECT_EQ(state.Kind, SCK_DSHOW_MP3);
    D_WAVEFORMATEX f{};
    QuerySoundConvertFormat(&state, &f);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    const int64_t bytes = QuerySoundConvertBytes(&state);
    std::vector<int16_t> pcm(size_t(bytes / 2));
    EXPECT_EQ(ReadSoundConvert(&state, pcm.data(), uint64_t(bytes)), bytes);
    // lame's decode without its delay, somewhere in what the graph delivered.
    const Bytes raw = ReadSoundFixture("AcmMp3.raw");
    std::vector<int16_t> reference(raw.size() / 2);
    std::memcpy(reference.data(), raw.data(), reference.size() * 2);
    int best = 1 << 30;
    for (size_t shift = 0; shift <= 3000 && (shift + reference.size() / 2) * 2 <= pcm.size(); shift++) {
      int worst = 0;
      for (size_t i = 0; i < reference.size() && worst < best; i++) {
        worst = std::max(worst, std::abs(int(pcm[i + shift * 2]) - int(reference[i])));
      }
      best = std::min(best, worst);
    }
    EXPECT_LE(best, 64);
    CloseSoundConvert(&state);
  } else {
    bool logged = false;
    for (size_t i = 0; i < sizeof kGraphMessages / sizeof kGraphMessages[0]; i++) {
      if (SoundLogHas(kGraphMessages[i])) {
        logged = true;
        std::printf("refusal line %zu of the set-up's list\n", i);
      }
    }
    EXPECT_TRUE(logged) << "no refusal line in the log";
    // The whole chain still decodes the file: the ACM reader comes first.
    ASSERT_EQ(SoundConvPF_Startup(), 0);
    SoundConvertState chain{};
    ASSERT_EQ(OpenSoundConvert(&chain, &ref, 0, 2, 0), 0);
    EXPECT_EQ(chain.Kind, SCK_ACM);
    CloseSoundConvert(&chain);
    SoundConvPF_Shutdown();
  }
  ref.funcs.Close(ref.data);
  CoUninitialize();
}

}  // namespace
