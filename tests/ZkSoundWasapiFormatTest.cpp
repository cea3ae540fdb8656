// WASAPI start-up and render thread over a stand-in device whose shared-mode mix format the
// test chooses (the system's device enumerator is swapped in the system API table): the
// render thread writes the device buffers it is handed, and only those, in mix formats of
// 1, 2, 6 and 8 channels (the channels after the second silent), and a mix format the mixer
// cannot write (8 bits, 16 bits in a 32-bit container) is refused with a log line at
// start-up, so that DirectSound starts in its place.
// The system API table's header first: it includes the platform headers in the order they
// need.
#include "ZkSystemApi.h"

#include <gtest/gtest.h>
#include <mmreg.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkSound.h"
#include "ZkSoundDeviceFileSupport.h"
#include "ZkSoundOutput.h"

namespace {

const GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr UINT32 kDeviceFrames = 480;
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kFill = 0xAB;
constexpr uint8_t kGuard = 0xCD;

// The stand-in device: one enumerator, endpoint, client, render client and clock, all static
// (their reference counts are not kept). The render client hands out a buffer of exactly the
// frames asked for, followed by guard bytes, and checks each buffer when it comes back.
struct DeviceState {
  WAVEFORMATEXTENSIBLE mix{};
  std::atomic<int> initializeCalls{0};
  std::atomic<uint64_t> framesReleased{0};
  std::mutex lock;
  std::vector<uint8_t> buffer;  // frames x block align, then the guard
  UINT32 handedOut = 0;
  // What came back: passes, passes whose guard was written, frames that held the played
  // values as they should, and frames that held something else (silence before the sound
  // starts is neither).
  int passes = 0;
  int guardWritten = 0;
  int playedFrames = 0;
  int wrongFrames = 0;
  std::vector<uint8_t> firstWrongFrame;
  std::vector<uint8_t> expectedFrame;  // what a frame of the played sound must hold
};
DeviceState* g_device = nullptr;

// The stand-ins are static objects: no other interface, no reference count.
template <class Interface>
class StandIn : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class StandInRender : public StandIn<IAudioRenderClient> {
 public:
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    DeviceState& d = *g_device;
    std::lock_guard<std::mutex> hold(d.lock);
    const size_t bytes = size_t(frames) * d.mix.Format.nBlockAlign;
    d.buffer.assign(bytes + kGuardBytes, kGuard);
    std::memset(d.buffer.data(), kFill, bytes);
    d.handedOut = frames;
    *data = d.buffer.data();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override {
    DeviceState& d = *g_device;
    std::lock_guard<std::mutex> hold(d.lock);
    const size_t block = d.mix.Format.nBlockAlign;
    const size_t bytes = size_t(d.handedOut) * block;
    d.passes++;
    for (size_t i = bytes; i < d.buffer.size(); i++) {
      if (d.buffer[i] != kGuard) {
        d.guardWritten++;
        break;
      }
    }
    d.framesReleased += frames;
    if (d.expectedFrame.size() != block) return S_OK;  // nothing to look for
    const std::vector<uint8_t> silence(block, 0);
    for (UINT32 f = 0; f < frames && f < d.handedOut; f++) {
      const uint8_t* frame = d.buffer.data() + f * block;
      if (std::memcmp(frame, d.expectedFrame.data(), block) == 0) {
        d.playedFrames++;
      } else if (std::memcmp(frame, silence.data(), block) != 0) {
        if (d.wrongFrames++ == 0) d.firstWrongFrame.assign(frame, frame + block);
      }
    }
    return S_OK;
  }
};

class StandInClock : public StandIn<IAudioClock> {
 public:
  HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override {
    *frequency = g_device->mix.Format.nSamplesPerSec;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* counter) override {
    *position = g_device->framesReleased;
    if (counter != nullptr) *counter = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
    *characteristics = 0;
    return S_OK;
  }
};

StandInRender g_render;
StandInClock g_clock;

class StandInClient : public StandIn<IAudioClient> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD, REFERENCE_TIME, REFERENCE_TIME,
                                       const WAVEFORMATEX* format, LPCGUID) override {
    g_device->initializeCalls++;
    if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    return std::memcmp(format, &g_device->mix, sizeof(WAVEFORMATEX)) == 0 ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    *frames = kDeviceFrames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    *latency = 100000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override {
    *padding = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX** closest) override {
    if (closest != nullptr) *closest = nullptr;
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    void* copy = CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, &g_device->mix, sizeof(WAVEFORMATEXTENSIBLE));
    *format = static_cast<WAVEFORMATEX*>(copy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* standard, REFERENCE_TIME* minimum) override {
    if (standard != nullptr) *standard = 100000;
    if (minimum != nullptr) *minimum = 30000;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) override {
    if (IsEqualIID(iid, __uuidof(IAudioRenderClient))) {
      *out = static_cast<IAudioRenderClient*>(&g_render);
    } else if (IsEqualIID(iid, __uuidof(IAudioClock))) {
      *out = static_cast<IAudioClock*>(&g_clock);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
};

StandInClient g_client;

class StandInEndpoint : public StandIn<IMMDevice> {
 public:
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    if (!IsEqualIID(iid, __uuidof(IAudioClient))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IAudioClient*>(&g_client);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
};

StandInEndpoint g_endpoint;

class StandInEnumerator : public StandIn<IMMDeviceEnumerator> {
 public:
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** out) override {
    if (flow != eRender) {
      *out = nullptr;
      return E_NOTFOUND;
    }
    *out = &g_endpoint;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
};

StandInEnumerator g_enumerator;

decltype(g_SystemApi.CoCreateInstance) g_realCoCreateInstance = nullptr;

// The device enumerator is the stand-in; every other class is the system's.
HRESULT WINAPI CoCreateWithStandIn(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
  if (IsEqualCLSID(clsid, __uuidof(MMDeviceEnumerator))) {
    *out = static_cast<IMMDeviceEnumerator*>(&g_enumerator);
    return S_OK;
  }
  return g_realCoCreateInstance(clsid, outer, context, iid, out);
}

WAVEFORMATEXTENSIBLE MixFormat(int channels, int container, int valid, bool isFloat) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = WORD(channels);
  f.Format.nSamplesPerSec = 48000;
  f.Format.wBitsPerSample = WORD(container);
  f.Format.nBlockAlign = WORD(channels * container / 8);
  f.Format.nAvgBytesPerSec = 48000 * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = WORD(valid);
  f.dwChannelMask = channels == 1 ? 4 : channels == 2 ? 3 : channels == 6 ? 0x3F : 0x63F;
  f.SubFormat = isFloat ? kFloat : kPcm;
  return f;
}

std::wstring ReadLogText() { return Utf16Text(ReadFileBytes(g_LogFile.path)); }

class SoundWasapiFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    // DirectSound plays into the file device.
    DeleteDeviceFiles();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    LoadSystemApiTable();
    g_realCoCreateInstance = g_SystemApi.CoCreateInstance;
    g_SystemApi.CoCreateInstance = CoCreateWithStandIn;
    g_device = &device_;
    logStart_ = ReadLogText().size();
  }
  void TearDown() override {
    TerminateSoundSystem();
    g_SystemApi.CoCreateInstance = g_realCoCreateInstance;
    g_device = nullptr;
    CoUninitialize();
  }
  std::wstring NewLog() const { return ReadLogText().substr(logStart_); }

  // A looping Sound of one 48000 Hz stereo frame (0x1234, -0x1234), playing.
  void PlayConstantFrame() {
    const int h = CreateSoundHandle(0, 0, 0);
    ASSERT_GE(h, 0);
    D_WAVEFORMATEX f{};
    f.wFormatTag = SOUND_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 48000 * 4;
    ASSERT_EQ(CreateSoundHandleBuffers(&f, 4, 0, 1, h, -1, 0), 0);
    SoundRecord* r = GetSoundRecord(h);
    const int16_t frame[2] = {0x1234, -0x1234};
    std::memcpy(r->copies[0].wave->data, frame, 4);
    r->format = f;
    r->frequency = 48000;
    ASSERT_EQ(PlaySoundHandle(h, SOUND_PLAY_LOOP, 1), 0);
  }
  DeviceState device_;
  size_t logStart_ = 0;
};

struct RenderCase {
  const char* name;
  int channels;
  int container;
  int valid;
  bool isFloat;
  std::vector<uint8_t> left;  // 0x1234 and -0x1234 as the device holds them
  std::vector<uint8_t> right;
};

std::vector<uint8_t> FloatBytes(float v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

TEST_F(SoundWasapiFormat, TheRenderThreadWritesTheChannelsTheDeviceHas) {
  const std::vector<uint8_t> left = FloatBytes(4660.0f / 32768.0f);
  const std::vector<uint8_t> right = FloatBytes(-4660.0f / 32768.0f);
  const RenderCase cases[] = {
      {"mono float", 1, 32, 32, true, left, right},
      {"stereo float", 2, 32, 32, true, left, right},
      {"5.1 float", 6, 32, 32, true, left, right},
      {"7.1 float", 8, 32, 32, true, left, right},
      {"mono 16 bits", 1, 16, 16, false, {0x34, 0x12}, {0xCC, 0xED}},
      {"5.1 24 bits in 32", 6, 32, 24, false, {0, 0, 0x34, 0x12}, {0, 0, 0xCC, 0xED}},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    device_.mix = MixFormat(c.channels, c.container, c.valid, c.isFloat);
    device_.expectedFrame = c.left;
    if (c.channels >= 2) device_.expectedFrame.insert(device_.expectedFrame.end(), c.right.begin(), c.right.end());
    device_.expectedFrame.resize(device_.mix.Format.nBlockAlign, 0);
    ASSERT_EQ(InitializeSoundSystem(), 0);
    ASSERT_EQ(g_SoundSystem.selfMixing, 1) << "WASAPI on the stand-in device";
    ASSERT_EQ(g_SoundSystem.outputFormat.format.nChannels, c.channels);
    PlayConstantFrame();
    // Until three device buffers of the sound came back (a generous limit for a loaded
    // machine; the render thread passes every 5 ms).
    for (int wait = 0; wait < 2000; wait++) {
      {
        std::lock_guard<std::mutex> hold(device_.lock);
        if (device_.playedFrames >= int(3 * kDeviceFrames)) break;
      }
      Sleep(5);
    }
    ASSERT_EQ(TerminateSoundSystem(), 0);
    std::lock_guard<std::mutex> hold(device_.lock);
    EXPECT_GE(device_.playedFrames, int(3 * kDeviceFrames));
    EXPECT_EQ(device_.guardWritten, 0) << "written past the device buffer in " << device_.guardWritten << " of "
                                       << device_.passes << " passes";
    EXPECT_EQ(device_.wrongFrames, 0);
    if (device_.wrongFrames != 0) {
      std::string bytes;
      for (uint8_t b : device_.firstWrongFrame) bytes += std::to_string(b) + " ";
      ADD_FAILURE() << "first wrong frame: " << bytes;
    }
    device_.passes = device_.guardWritten = device_.playedFrames = device_.wrongFrames = 0;
    device_.framesReleased = 0;
  }
}

TEST_F(SoundWasapiFormat, AMixFormatTheMixerCannotWriteFallsToDirectSound) {
  const struct {
    const char* name;
    int container;
    int valid;
  } cases[] = {{"8 bits", 8, 8}, {"16 bits in 32", 32, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.mix = MixFormat(2, c.container, c.valid, false);
    device_.initializeCalls = 0;
    logStart_ = ReadLogText().size();
    ASSERT_EQ(InitializeSoundSystem(), 0);
    EXPECT_EQ(IsSoundOutputReady(), 1);
    EXPECT_EQ(g_SoundSystem.selfMixing, 0) << "DirectSound mixes";
    EXPECT_EQ(device_.initializeCalls, 0) << "refused before the client was set up";
    const std::wstring log = NewLog();
    EXPECT_NE(log.find(L"自前ミキシング処理が対応していないサウンドフォーマットです"), std::wstring::npos);
    EXPECT_NE(log.find(L"DirectSound の初期化は正常に終了しました"), std::wstring::npos);
    EXPECT_EQ(log.find(L"WASAPI の初期化は正常に終了しました"), std::wstring::npos);
    ASSERT_EQ(TerminateSoundSystem(), 0);
  }
}

}  // namespace
