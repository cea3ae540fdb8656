// The test machines' sound output as tools/wine-run sets it up, checked with the platform's
// own calls and no library code: with MORVANE_SOUND_FILE set, the default endpoint is a file
// device that starts in shared mode and receives what is played (a 440 Hz tone comes back
// with its frequency and level); without it there is no output endpoint at all. The sound
// output tests rely on both.
#include <gtest/gtest.h>

#include <windows.h>
#include <initguid.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComScope() { CoUninitialize(); }
};

// The device file as a Windows path (Wine's Z: drive is the Unix root).
std::string DeviceFilePath() {
  const char* unixPath = std::getenv("MORVANE_SOUND_FILE");
  if (!unixPath || unixPath[0] != '/') return {};
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

bool IsFloatFormat(const WAVEFORMATEX* f) {
  if (f->wFormatTag == 3) return true;
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
    const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat;
    return sub.Data1 == 3;  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
  }
  return false;
}

}  // namespace

TEST(SoundDeviceProbe, FileDeviceStartsInSharedModeAndReceivesATone) {
  const std::string file = DeviceFilePath();
  ASSERT_FALSE(file.empty()) << "run through tools/wine-run with MORVANE_SOUND_FILE set";
  DeleteFileA(file.c_str());
  ComScope com;

  ComPtr<IMMDeviceEnumerator> enumerator;
  ASSERT_EQ(S_OK, CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&enumerator)));
  ComPtr<IMMDevice> device;
  ASSERT_EQ(S_OK, enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
  ComPtr<IAudioClient> client;
  ASSERT_EQ(S_OK, device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)));
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(S_OK, client->GetMixFormat(&mix));
  const bool isFloat = IsFloatFormat(mix);
  const unsigned channels = mix->nChannels, rate = mix->nSamplesPerSec, bits = mix->wBitsPerSample;
  ASSERT_TRUE(isFloat || bits == 16) << "mix format tag " << mix->wFormatTag << " bits " << bits;
  ASSERT_EQ(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 2000000, 0, mix, nullptr));
  CoTaskMemFree(mix);

  UINT32 bufferFrames = 0;
  ASSERT_EQ(S_OK, client->GetBufferSize(&bufferFrames));
  ComPtr<IAudioRenderClient> render;
  ASSERT_EQ(S_OK, client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render)));
  ASSERT_EQ(S_OK, client->Start());
  const double kFrequency = 440.0, kLevel = 0.25;
  const unsigned total = rate;  // one second
  unsigned written = 0;
  double phase = 0;
  for (int round = 0; written < total && round < 2000; ++round) {
    UINT32 padding = 0;
    ASSERT_EQ(S_OK, client->GetCurrentPadding(&padding));
    UINT32 n = bufferFrames - padding;
    if (n > total - written) n = total - written;
    if (n) {
      BYTE* data = nullptr;
      ASSERT_EQ(S_OK, render->GetBuffer(n, &data));
      for (UINT32 i = 0; i < n; ++i) {
        const double v = kLevel * std::sin(phase);
        phase += 2 * 3.14159265358979323846 * kFrequency / rate;
        for (unsigned c = 0; c < channels; ++c) {
          if (isFloat)
            reinterpret_cast<float*>(data)[i * channels + c] = static_cast<float>(v);
          else
            reinterpret_cast<int16_t*>(data)[i * channels + c] = static_cast<int16_t>(v * 32767);
        }
      }
      ASSERT_EQ(S_OK, render->ReleaseBuffer(n, 0));
      written += n;
    }
    Sleep(5);
  }
  EXPECT_EQ(total, written);
  client->Stop();
  render.Reset();
  client.Reset();  // closes the device: the file holds all that was played

  // The device's file: the first channel of every frame, from the first non-silent one.
  const std::vector<uint8_t> bytes = ReadAll(file);
  const size_t frameBytes = channels * (bits / 8);
  std::vector<double> left;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    double v;
    if (isFloat) {
      float f;
      std::memcpy(&f, &bytes[at], 4);
      v = f;
    } else {
      int16_t s;
      std::memcpy(&s, &bytes[at], 2);
      v = s / 32767.0;
    }
    if (left.empty() && v == 0) continue;
    left.push_back(v);
  }
  ASSERT_GT(left.size(), rate / 2) << bytes.size() << " bytes in the device file";
  const size_t n = rate / 2;  // half a second of the tone
  size_t rises = 0;
  double peak = 0;
  for (size_t i = 1; i < n; ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) ++rises;
    peak = std::fmax(peak, std::fabs(left[i]));
  }
  EXPECT_NEAR(kFrequency, rises * 2.0, 4.0);
  EXPECT_NEAR(kLevel, peak, 0.01);
}

TEST(SoundDeviceProbe, NoOutputEndpointWithoutTheFileDevice) {
  ASSERT_EQ(nullptr, std::getenv("MORVANE_SOUND_FILE"));
  ComScope com;
  ComPtr<IMMDeviceEnumerator> enumerator;
  ASSERT_EQ(S_OK, CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(&enumerator)));
  ComPtr<IMMDevice> device;
  EXPECT_NE(S_OK, enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
}
