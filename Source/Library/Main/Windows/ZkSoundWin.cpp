// ZkSoundWin: the Windows half of the sound subsystem: the output device (WASAPI, else
// DirectSound), the sound thread and the WASAPI render thread, the device clock, the
// platform buffers behind SOUNDBUFFER. MIDI music's platform half is ZkSoundMidiWin.
// TODO: XAudio2, DirectMusic and ASIO output are not built: their settings have no setter,
// so the choice never reaches them. The platform buffer operations (used only with
// DirectSound output) still refuse.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundWin.cpp"

#include "ZkSystemApi.h"

#include <mmreg.h>
#include <audioclient.h>
#include <dsound.h>
#include <mmdeviceapi.h>

#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkSound.h"
#include "ZkSoundMix.h"
#include "ZkSoundOutput.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"

#include <cstring>

namespace {

struct SoundOutputState {
  void* output;  // IDirectSound*, or 1 for a self-mixing output; non-zero once started
  WAVEFORMATEXTENSIBLE deviceFormat;
  // WASAPI
  IMMDeviceEnumerator* enumerator;
  IMMDevice* device;
  IAudioClient* client;
  IAudioClock* clock;
  IAudioRenderClient* render;
  HANDLE event;
  HANDLE renderThread;
  volatile LONG renderRunning;
  REFERENCE_TIME period, defaultPeriod, minimumPeriod;
  UINT32 bufferFrames;
  int32_t exclusive;
  int32_t wasapiGiven;
  int32_t wasapiPeriod;
  int32_t wasapiRate;
  // DirectSound
  IDirectSoundBuffer* primary;
  IDirectSoundBuffer* silent;
  // Device flags
  int32_t xaudio2;
  int32_t wasapiOff;
  int32_t asio;
  int32_t softwareBuffers;
  // Sound thread
  HANDLE soundThread;
  DWORD soundThreadId;
  volatile LONG soundThreadStop;  // 0 running, 1 stop asked, 2 stopped
};

SoundOutputState g_Out;
SoundOutputSettings g_OutSettings;

void Log(const ZkWChar* text) { AppendLogTextUTF16LE(text); }

template <typename T>
void ReleaseCom(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

const GUID kClsidDirectSound = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kIidDirectSound = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};

const uint32_t kFallbackRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 0};
struct FallbackKind {
  uint16_t bits, validBits;
  int isFloat;
};
const FallbackKind kFallbackKinds[5] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};

void MakeExtensible(WAVEFORMATEXTENSIBLE* f, uint32_t rate, const FallbackKind& kind) {
  std::memset(f, 0, sizeof *f);
  f->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f->Format.nChannels = 2;
  f->Format.nSamplesPerSec = rate;
  f->Format.wBitsPerSample = kind.bits;
  f->Format.nBlockAlign = uint16_t(kind.bits * 2 / 8);
  f->Format.nAvgBytesPerSec = f->Format.nBlockAlign * rate;
  f->Format.cbSize = 22;
  f->Samples.wValidBitsPerSample = kind.validBits;
  f->dwChannelMask = 3;
  f->SubFormat = kind.isFloat ? kSubtypeFloat : kSubtypePcm;
}

// The device format from a format the device gave: a plain WAVEFORMATEX (tag 1 or 3, or an
// extension too short for the extensible part) is taken for what its tag says, never read
// past its size.
void TakeDeviceFormat(const WAVEFORMATEX* given) {
  WAVEFORMATEXTENSIBLE& d = g_Out.deviceFormat;
  std::memset(&d, 0, sizeof d);
  if (given->wFormatTag == WAVE_FORMAT_EXTENSIBLE && given->cbSize >= 22) {
    std::memcpy(&d, given, sizeof d);
  } else {
    std::memcpy(&d.Format, given, sizeof(WAVEFORMATEX));
    d.Format.cbSize = 0;
    d.Samples.wValidBitsPerSample = given->wBitsPerSample;
    d.SubFormat = given->wFormatTag == 3 ? kSubtypeFloat : kSubtypePcm;
  }
}

// MixerOutputFormat from the device format.
void FillMixerFormat() {
  const WAVEFORMATEXTENSIBLE& d = g_Out.deviceFormat;
  MixerOutputFormat& m = g_SoundSystem.outputFormat;
  std::memset(&m.format, 0, sizeof m.format);
  std::memcpy(&m.format, &d.Format, 16);
  m.format.cbSize = d.Format.cbSize;
  m.validBits = d.Samples.wValidBitsPerSample;
  m.floatOutput = IsEqualGUID(d.SubFormat, kSubtypeFloat) ? 1 : 0;
  m.bigEndian = 0;
}

void LogFormat() {
  const MixerOutputFormat& m = g_SoundSystem.outputFormat;
  AppendLogFormatUTF16LE(ZK_W("チャンネル数  　   : %d ch"), int(m.format.nChannels));
  AppendLogFormatUTF16LE(ZK_W("量子化ビット深度   : %d bit"), int(m.format.wBitsPerSample));
  AppendLogFormatUTF16LE(ZK_W("有効ビット深度　   : %d bit"), int(m.validBits));
  AppendLogFormatUTF16LE(ZK_W("サンプリングレート : %d Hz"), int(m.format.nSamplesPerSec));
  AppendLogFormatUTF16LE(m.floatOutput ? ZK_W("データ形式         : 浮動小数点型") : ZK_W("データ形式         : 整数型"));
}

enum WasapiResult { kWasapiStarted = 0, kExclusiveFailed = 1, kSharedFailed = 2 };

DWORD WINAPI WasapiRenderThread(LPVOID);

void ReleaseWasapi() {
  ReleaseCom(g_Out.render);
  if (g_Out.event) g_SystemApi.CloseHandle(g_Out.event);
  g_Out.event = nullptr;
  ReleaseCom(g_Out.clock);
  ReleaseCom(g_Out.client);
  ReleaseCom(g_Out.device);
  ReleaseCom(g_Out.enumerator);
}

// Releases what the failed attempt made, logs `text` and tells the choice what failed.
WasapiResult FailWasapi(WAVEFORMATEX* mix, const ZkWChar* text) {
  ReleaseWasapi();
  if (mix) g_SystemApi.CoTaskMemFree(mix);
  OutdentLog();
  if (text) Log(text);
  if (g_Out.exclusive) {
    Log(ZK_W("排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n"));
    return kExclusiveFailed;
  }
  return kSharedFailed;
}

// A failure that ends WASAPI in either mode.
WasapiResult FailWasapiShared(WAVEFORMATEX* mix, const ZkWChar* text) {
  ReleaseWasapi();
  if (mix) g_SystemApi.CoTaskMemFree(mix);
  OutdentLog();
  if (text) Log(text);
  return kSharedFailed;
}

HRESULT ActivateClient() {
  return g_Out.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&g_Out.client));
}

HRESULT InitializeClient() {
  const bool exclusive = g_Out.exclusive != 0;
  return g_Out.client->Initialize(exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED,
                                  exclusive ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0, g_Out.period,
                                  exclusive ? g_Out.period : 0, &g_Out.deviceFormat.Format, nullptr);
}

WasapiResult StartWasapi() {
  SoundSystemState& s = g_SoundSystem;
  s.selfMixing = 1;
  Log(ZK_W("WASAPI の初期化を行います\n"));
  IndentLog();

  if (FAILED(g_SystemApi.CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&g_Out.enumerator))))
    return FailWasapiShared(nullptr, ZK_W("IMMDeviceEnumerator の取得に失敗しました\n"));
  if (FAILED(g_Out.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &g_Out.device)))
    return FailWasapiShared(nullptr, ZK_W("IMMDevice の取得に失敗しました\n"));
  if (FAILED(ActivateClient())) return FailWasapiShared(nullptr, ZK_W("オーディオクライアントの取得に失敗しました\n"));

  g_Out.client->GetDevicePeriod(&g_Out.defaultPeriod, &g_Out.minimumPeriod);
  AppendLogFormatUTF16LE(ZK_W("デフォルト遅延時間 : %.3f ms"), g_Out.defaultPeriod / 10000.0);
  AppendLogFormatUTF16LE(ZK_W("最小遅延時間       : %.3f ms"), g_Out.minimumPeriod / 10000.0);
  if (g_Out.wasapiGiven && g_Out.wasapiPeriod >= 0)
    g_Out.period = g_Out.wasapiPeriod > g_Out.minimumPeriod ? REFERENCE_TIME(g_Out.wasapiPeriod) : g_Out.minimumPeriod;
  else
    g_Out.period = g_Out.defaultPeriod;
  AppendLogFormatUTF16LE(ZK_W("遅延時間           : %.3f ms"), g_Out.period / 10000.0);

  WAVEFORMATEX* mix = nullptr;
  if (g_Out.exclusive) {
    const uint32_t rate = g_Out.wasapiGiven && g_Out.wasapiRate > 0 ? uint32_t(g_Out.wasapiRate) : 44100;
    MakeExtensible(&g_Out.deviceFormat, rate, kFallbackKinds[0]);
    if (g_Out.client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &g_Out.deviceFormat.Format, nullptr) != S_OK) {
      AppendLogFormatUTF16LE(ZK_W("デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます"));
      bool found = false;
      for (int r = 0; kFallbackRates[r] && !found; ++r)
        for (int k = 0; k < 5 && !found; ++k) {
          MakeExtensible(&g_Out.deviceFormat, kFallbackRates[r], kFallbackKinds[k]);
          found = g_Out.client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &g_Out.deviceFormat.Format, nullptr) == S_OK;
        }
      if (!found) {
        ReleaseWasapi();
        OutdentLog();
        Log(ZK_W("WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n"));
        Log(ZK_W("排他モードの初期化に失敗したので共有モードの初期化を試行します\n"));
        return kExclusiveFailed;
      }
    }
  } else {
    if (FAILED(g_Out.client->GetMixFormat(&mix)) || !mix)
      return FailWasapiShared(nullptr, ZK_W("WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n"));
    TakeDeviceFormat(mix);
  }
  FillMixerFormat();
  LogFormat();

  HRESULT hr = InitializeClient();
  bool formatChanged = false;
  if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
    AppendLogFormatUTF16LE(
        ZK_W("オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します"));
    UINT32 frames = 0;
    g_Out.client->GetBufferSize(&frames);
    AppendLogFormatUTF16LE(ZK_W("オーディオクライアントのバッファサンプル数 : %d sample"), int(frames));
    const uint32_t rate = g_Out.deviceFormat.Format.nSamplesPerSec;
    g_Out.period = rate ? REFERENCE_TIME(uint64_t(frames) * 10000000u / rate) : g_Out.period;
    AppendLogFormatUTF16LE(ZK_W("調整後の遅延時間   : %.1f μs ( %.3f ms )"), g_Out.period / 10.0, g_Out.period / 10000.0);
    ReleaseCom(g_Out.client);
    if (FAILED(ActivateClient())) return FailWasapi(mix, ZK_W("オーディオクライアントの再取得に失敗しました\n"));
    hr = InitializeClient();
  } else if (FAILED(hr) && g_Out.exclusive) {
    // Other formats, from 16-bit integer at 44100 Hz on.
    for (int r = 0; kFallbackRates[r] && FAILED(hr); ++r)
      for (int k = 0; k < 5 && FAILED(hr); ++k) {
        ReleaseCom(g_Out.client);
        if (FAILED(ActivateClient())) return FailWasapi(mix, ZK_W("オーディオクライアントの再取得に失敗しました\n"));
        MakeExtensible(&g_Out.deviceFormat, kFallbackRates[r], kFallbackKinds[k]);
        hr = InitializeClient();
        if (SUCCEEDED(hr)) {
          FillMixerFormat();
          formatChanged = true;
        }
      }
  }
  if (FAILED(hr)) {
    ReleaseWasapi();
    if (mix) g_SystemApi.CoTaskMemFree(mix);
    OutdentLog();
    AppendLogFormatUTF16LE(ZK_W("オーディオクライアントの初期化に失敗しました　エラーコード：%08x"), unsigned(hr));
    if (!g_Out.exclusive) return kSharedFailed;
    Log(ZK_W("排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n"));
    return kExclusiveFailed;
  }

  if (FAILED(g_Out.client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&g_Out.clock))))
    return FailWasapiShared(mix, ZK_W("オーディオクロックの取得に失敗しました\n"));
  if (formatChanged) {
    AppendLogFormatUTF16LE(ZK_W("フォーマットに変更があったためフォーマット情報を再出力"));
    LogFormat();
  }
  if (g_Out.exclusive) {
    g_Out.event = g_SystemApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!g_Out.event) return FailWasapi(mix, ZK_W("イベントオブジェクトの作成に失敗しました\n"));
    if (FAILED(g_Out.client->SetEventHandle(g_Out.event)))
      return FailWasapi(mix, ZK_W("イベントオブジェクトの設定に失敗しました\n"));
  }
  if (FAILED(g_Out.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&g_Out.render))))
    return FailWasapi(mix, ZK_W("オーディオレンダラーの取得に失敗しました\n"));

  g_Out.bufferFrames = 0;
  g_Out.client->GetBufferSize(&g_Out.bufferFrames);
  BYTE* data = nullptr;
  if (SUCCEEDED(g_Out.render->GetBuffer(g_Out.bufferFrames, &data))) {
    std::memset(data, 0, size_t(g_Out.deviceFormat.Format.nBlockAlign) * g_Out.bufferFrames);
    g_Out.render->ReleaseBuffer(g_Out.bufferFrames, 0);
  }
  if (AllocMixBuffer(s.outputFormat.floatOutput, int(g_Out.bufferFrames)) < 0)
    return FailWasapiShared(mix, ZK_W("自前ミキシング作業用バッファの確保に失敗しました\n"));

  g_Out.renderRunning = 1;
  g_Out.renderThread = g_SystemApi.CreateThread(nullptr, 0, WasapiRenderThread, nullptr, 0, nullptr);
  if (!g_Out.renderThread) {
    g_Out.renderRunning = 0;
    return FailWasapiShared(mix, ZK_W("オーディオ再生用スレッドの作成に失敗しました\n"));
  }
  g_SystemApi.SetThreadPriority(g_Out.renderThread, THREAD_PRIORITY_TIME_CRITICAL);
  if (mix) g_SystemApi.CoTaskMemFree(mix);
  g_Out.output = reinterpret_cast<void*>(1);
  g_Out.client->Start();
  return kWasapiStarted;
}

DWORD WINAPI WasapiRenderThread(LPVOID) {
  const int bytesPerSample = g_Out.deviceFormat.Format.wBitsPerSample / 8;
  const int blockAlign = g_Out.deviceFormat.Format.nBlockAlign;
  if (!g_Out.exclusive) {
    DWORD sleepMs = DWORD(g_Out.period / 20000);
    if (sleepMs < 1) sleepMs = 1;
    while (g_Out.renderRunning) {
      g_SystemApi.Sleep(sleepMs);
      UINT32 padding = 0;
      if (FAILED(g_Out.client->GetCurrentPadding(&padding)) || padding > g_Out.bufferFrames) continue;
      const UINT32 frames = g_Out.bufferFrames - padding;
      if (frames == 0) continue;
      BYTE* data = nullptr;
      if (FAILED(g_Out.render->GetBuffer(frames, &data))) continue;
      MixPlayingBuffers(data, data + bytesPerSample, blockAlign, int(frames));
      g_Out.render->ReleaseBuffer(frames, 0);
    }
  } else {
    while (g_Out.renderRunning) {
      if (g_SystemApi.WaitForSingleObject(g_Out.event, 2000) != WAIT_OBJECT_0) continue;
      UINT32 frames = 0;
      g_Out.client->GetBufferSize(&frames);
      BYTE* data = nullptr;
      if (FAILED(g_Out.render->GetBuffer(frames, &data))) continue;
      MixPlayingBuffers(data, data + bytesPerSample, blockAlign, int(frames));
      g_Out.render->ReleaseBuffer(frames, 0);
    }
  }
  return 0;
}

int FailDirectSound(const ZkWChar* text) {
  if (text) Log(text);
  ReleaseCom(g_Out.primary);
  IDirectSound* ds = static_cast<IDirectSound*>(g_Out.output);
  if (ds) ds->Release();
  g_Out.output = nullptr;
  return -1;
}

int StartDirectSound() {
  Log(ZK_W("DirectSound の初期化を行います\n"));
  Log(ZK_W("DirectSound インターフェースの取得を行います....  "));
  IDirectSound* ds = nullptr;
  if (FAILED(g_SystemApi.CoCreateInstance(kClsidDirectSound, nullptr, CLSCTX_ALL, kIidDirectSound,
                                          reinterpret_cast<void**>(&ds))) || !ds) {
    g_Out.output = nullptr;
    Log(ZK_W("DirectSoundインターフェースの取得に失敗しました\n"));
    return -1;
  }
  g_Out.output = ds;
  Log(ZK_W("成功\n"));
  Log(ZK_W("引き続きインターフェースの初期化処理...  "));
  const HRESULT hr = ds->Initialize(nullptr);
  if (FAILED(hr)) {
    Log(ZK_W("初期化に失敗しました\n"));
    AppendLogFormatSJIS("\x83\x47\x83\x89\x81\x5b\x83\x52\x81\x5b\x83\x68 %x", unsigned(hr));  // "エラーコード %x"
    return FailDirectSound(nullptr);
  }
  Log(ZK_W("成功\n"));
  if (FAILED(ds->SetCooperativeLevel(g_SystemApi.GetDesktopWindow(), DSSCL_PRIORITY)))
    return FailDirectSound(ZK_W("DirectSoundの協調レベルの設定に失敗しました\n"));
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (g_Out.softwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
  if (FAILED(ds->CreateSoundBuffer(&desc, &g_Out.primary, nullptr)) || !g_Out.primary)
    return FailDirectSound(ZK_W("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n"));
  DSCAPS caps = {};
  caps.dwSize = sizeof caps;
  ds->GetCaps(&caps);
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
  f.nSamplesPerSec = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
  f.nBlockAlign = WORD(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  if (FAILED(g_Out.primary->SetFormat(&f)))
    Log(ZK_W("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n"));
  return 0;
}

// The silent buffer that keeps the DirectSound device running.
void StartSilentBuffer() {
  IDirectSound* ds = static_cast<IDirectSound*>(g_Out.output);
  WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwBufferBytes = 2 * 9000;
  desc.lpwfxFormat = &f;
  const DWORD location = g_Out.softwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                 DSBCAPS_CTRLFREQUENCY | location;
  if (FAILED(ds->CreateSoundBuffer(&desc, &g_Out.silent, nullptr))) {
    g_Out.silent = nullptr;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | location;
    if (FAILED(ds->CreateSoundBuffer(&desc, &g_Out.silent, nullptr))) g_Out.silent = nullptr;
  }
  if (!g_Out.silent) {
    AppendLogFormatUTF16LE(ZK_W("無音バッファの作成に失敗しました"));
    return;
  }
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(g_Out.silent->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0))) {
    AppendLogFormatUTF16LE(ZK_W("無音バッファのロックに失敗しました"));
    ReleaseCom(g_Out.silent);
    return;
  }
  if (p1) std::memset(p1, 0, n1);
  if (p2) std::memset(p2, 0, n2);
  g_Out.silent->Unlock(p1, n1, p2, n2);
  g_Out.silent->Play(0, 0, DSBPLAY_LOOPING);
}

BOOL CALLBACK DirectSoundEnumLogProc(LPGUID, LPCWSTR description, LPCWSTR module, LPVOID) {
  AppendLogFormatUTF16LE(ZK_W("Module Name : %15s   Description : %s "), module ? module : L"",
                         description ? description : L"");
  return TRUE;
}

const wchar_t* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? L"OK" : L"NO"; }

// The device report after a DirectSound start: the devices and the capabilities.
void LogDirectSoundDevice() {
  IDirectSound* ds = static_cast<IDirectSound*>(g_Out.output);
  if (!ds) return;
  IndentLog();
  DSCAPS caps = {};
  caps.dwSize = sizeof caps;
  ds->GetCaps(&caps);
  Log(ZK_W("DirectSound デバイスを列挙します\n"));
  IndentLog();
  // From the system folder only, never the program's or the current folder.
  HMODULE dll = SysApi_LoadSystemDll("DSound.DLL");
  if (!dll) {
    Log(ZK_W("DSOUND.DLL のロードに失敗しました\n"));
    OutdentLog();
    OutdentLog();
    return;
  }
  typedef HRESULT(WINAPI * EnumerateW)(LPDSENUMCALLBACKW, LPVOID);
  const EnumerateW enumerate = reinterpret_cast<EnumerateW>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundEnumerateW")));
  if (!enumerate) {
    FreeLibrary(dll);
    Log(ZK_W("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n"));
    OutdentLog();
    OutdentLog();
    return;
  }
  enumerate(DirectSoundEnumLogProc, nullptr);
  OutdentLog();
  AppendLogFormatUTF16LE(ZK_W("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz "),
                         caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
  AppendLogFormatUTF16LE(ZK_W("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n"),
                         caps.dwTotalHwMemBytes / 1024.0, caps.dwFreeHwMemBytes / 1024.0);
  Log(ZK_W("利用可能サンプリング精度\n"));
  AppendLogFormatW(ZK_W("  Primary    16bit = %s  8bit = %s "), OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                   OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
  AppendLogFormatW(ZK_W("  Secondary  16bit = %s  8bit = %s \n"), OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                   OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
  Log(ZK_W("利用可能チャンネル\n"));
  AppendLogFormatW(ZK_W("  Primary    MONO = %s   STEREO = %s "), OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                   OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
  AppendLogFormatW(ZK_W("  Secondary  MONO = %s   STEREO = %s \n"), OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                   OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
  OutdentLog();
  FreeLibrary(dll);
}

}  // namespace

int StartSoundOutput() {
  EnsureSystemApi();
  SoundSystemState& s = g_SoundSystem;
  if (g_Out.output) return -1;
  g_Out.exclusive = g_OutSettings.wasapiExclusive;
  g_Out.wasapiGiven = g_OutSettings.wasapiGiven;
  g_Out.wasapiPeriod = g_OutSettings.wasapiPeriod;
  g_Out.wasapiRate = g_OutSettings.wasapiRate;
  g_Out.wasapiOff = g_OutSettings.wasapiOff;
  g_Out.softwareBuffers = g_OutSettings.softwareBuffers;
  for (;;) {
    // DirectMusic (MIDI modes 1 and 2) and ASIO are not offered: their settings stay off.
    if (!g_Out.wasapiOff) {
      const WasapiResult r = StartWasapi();
      if (r == kWasapiStarted) break;
      if (r == kExclusiveFailed) {
        g_Out.exclusive = 0;
      } else {
        g_Out.wasapiOff = 1;
        s.selfMixing = 0;
      }
      continue;
    }
    if (StartDirectSound() < 0) return -1;
    break;
  }
  if (!g_Out.wasapiOff) {
    AppendLogFormatUTF16LE(g_Out.exclusive ? ZK_W("動作モード         : 排他モード") : ZK_W("動作モード         : 共有モード"));
    OutdentLog();
  } else {
    StartSilentBuffer();
    LogDirectSoundDevice();
  }
  return 0;
}

namespace {

DWORD WINAPI SoundThreadMain(LPVOID) {
  EnsureSystemApi();
  if (g_Out.soundThreadStop != 1) {
    while (g_SoundSystem.initialised) {
      EnterTracedLock(SoundTypeLock(), "ZkSoundWin", 494);
      ProcessAllStreamSounds();
      ProcessPlayingBufferCycles();
      LeaveTracedLock(SoundTypeLock());
      EnterTracedLock(SoftSoundTypeLock(), "ZkSoundWin", 510);
      ProcessAllSoftSoundPlayers();
      LeaveTracedLock(SoftSoundTypeLock());
      g_SystemApi.Sleep(10);
      if (g_Out.soundThreadStop == 1) break;
    }
  }
  g_Out.soundThreadStop = 2;
  return 0;
}

}  // namespace

int FinishSoundOutputStart() {
  EnsureSystemApi();
  if (g_SystemInfo.logicalProcessorCount > 1) {
    g_Out.soundThreadStop = 0;
    g_Out.soundThread =
        g_SystemApi.CreateThread(nullptr, 0, SoundThreadMain, nullptr, CREATE_SUSPENDED, &g_Out.soundThreadId);
    if (g_Out.soundThread) {
      g_SystemApi.SetThreadPriority(g_Out.soundThread, THREAD_PRIORITY_TIME_CRITICAL);
      g_SystemApi.ResumeThread(g_Out.soundThread);
    }
  }
  if (!g_Out.wasapiOff)
    Log(ZK_W("WASAPI の初期化は正常に終了しました\n"));
  else
    Log(ZK_W("DirectSound の初期化は正常に終了しました\n"));
  return 0;
}

int StopSoundThreads() {
  EnsureSystemApi();
  if (g_Out.soundThread) {
    g_Out.soundThreadStop = 1;
    Library_PumpMessages();
    while (g_Out.soundThreadStop != 2) {
      g_SystemApi.Sleep(2);
      Library_PumpMessages();
    }
    g_SystemApi.WaitForSingleObject(g_Out.soundThread, INFINITE);
    g_SystemApi.CloseHandle(g_Out.soundThread);
    g_Out.soundThread = nullptr;
  }
  if (g_Out.renderThread) {
    g_Out.renderRunning = 0;
    g_SystemApi.WaitForSingleObject(g_Out.renderThread, INFINITE);
    g_SystemApi.CloseHandle(g_Out.renderThread);
    g_Out.renderThread = nullptr;
  }
  return 0;
}

int EndSoundOutput() {
  EnsureSystemApi();
  if (!g_Out.wasapiOff) {
    if (g_Out.client) g_Out.client->Stop();
    ReleaseWasapi();
  } else {
    if (g_Out.primary) g_Out.primary->Stop();
    ReleaseCom(g_Out.primary);
    if (g_Out.silent) g_Out.silent->Stop();
    ReleaseCom(g_Out.silent);
    IDirectSound* ds = static_cast<IDirectSound*>(g_Out.output);
    if (ds) {
      ds->Release();
      Log(ZK_W("DirectSound の終了処理は正常に終了しました\n"));
    }
  }
  // Ending twice, or after a failed start, finds nothing left to release.
  g_Out.output = nullptr;
  g_Out.primary = nullptr;
  g_Out.silent = nullptr;
  g_SoundSystem.selfMixing = 0;
  return 0;
}

int SetSoundOutputSettings(const SoundOutputSettings* settings) {
  if (g_Out.output) return -1;
  if (settings)
    g_OutSettings = *settings;
  else
    g_OutSettings = SoundOutputSettings{};
  return 0;
}

int IsSoundOutputReady() { return g_Out.output ? 1 : 0; }

int QueryDeviceClock(uint64_t* position, uint64_t* frequency) {
  if (!g_Out.clock) return -1;
  UINT64 f = 0, p = 0;
  if (FAILED(g_Out.clock->GetFrequency(&f)) || FAILED(g_Out.clock->GetPosition(&p, nullptr))) return -1;
  if (position) *position = p;
  if (frequency) *frequency = f;
  return 0;
}

namespace {
const SoundOutputFuncs kPlatformOutput = {StartSoundOutput,  FinishSoundOutputStart, EndSoundOutput,
                                          StopSoundThreads,  IsSoundOutputReady,     QueryDeviceClock};
}  // namespace

const SoundOutputFuncs* GetPlatformSoundOutputFuncs() { return &kPlatformOutput; }

int ReverbPresetPF_Get(void*, int) { return -1; }

int SoundBufferPF_Create(SOUNDBUFFER*, uint32_t, const D_WAVEFORMATEX*, SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_Init3D(SOUNDBUFFER*, SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_Release(SOUNDBUFFER*) { return 0; }
int SoundBufferPF_HasBuffer(SOUNDBUFFER*) { return 0; }
int SoundBufferPF_Lock(SOUNDBUFFER*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*) { return -1; }
int SoundBufferPF_Unlock(SOUNDBUFFER*, void*, uint32_t, void*, uint32_t) { return -1; }
int SoundBufferPF_Play(SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_Stop(SOUNDBUFFER*, int) { return -1; }
int SoundBufferPF_IsPlaying(SOUNDBUFFER*) { return -1; }
int SoundBufferPF_GetCursor(SOUNDBUFFER*, uint32_t*, uint32_t*) { return -1; }
int SoundBufferPF_GetFrequency(SOUNDBUFFER*, int32_t*) { return -1; }
int SoundBufferPF_SetPosition(SOUNDBUFFER*, uint32_t) { return -1; }
int SoundBufferPF_SetFrequency(SOUNDBUFFER*, int32_t) { return -1; }
int SoundBufferPF_ApplyVolume(SOUNDBUFFER*) { return -1; }
int SoundBufferPF_Apply3D(SOUNDBUFFER*) { return -1; }
int SoundBufferPF_PlaceEmitter(SOUNDBUFFER*, const Vec3F*) { return -1; }
int SoundBufferPF_SetEmitterVelocity(SOUNDBUFFER*, const Vec3F*) { return -1; }
int SoundBufferPF_SetEmitterScale(SOUNDBUFFER*, float) { return -1; }
int SoundBufferPF_TickReverbTail(SOUNDBUFFER*) { return -1; }

