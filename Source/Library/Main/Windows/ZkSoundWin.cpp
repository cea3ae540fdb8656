// ZkSoundWin: the Windows half of the sound subsystem: the output device (DirectMusic by the
// MIDI mode, ASIO when asked for, WASAPI, XAudio2 when asked for, else DirectSound), the
// sound thread and the WASAPI render thread, the device clock. The platform buffers behind
// SOUNDBUFFER are ZkSoundBufferWin.cpp's; MIDI music's platform half is ZkSoundMidiWin's,
// ASIO's is ZkSoundAsioWin's.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundWin.cpp"

#include "ZkSystemApi.h"

#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkSound.h"
#include "ZkSoundMix.h"
#include "ZkSoundOutput.h"
#include "ZkSoundWin.h"
#include "ZkSoundMidiWin.h"
#include "ZkSoundAsioWin.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"

#include <cstring>

// Chooses, starts and ends the sound output and runs the threads that feed it. StartSoundOutput
// copies the stored settings into g_SoundOut and tries one device kind after another, each failure
// clearing the flag that led to it, until one start succeeds. g_SoundOut.output is the common sign
// of a running output: settings and a second start are refused while it is set. With WASAPI a
// render thread pulls mixed frames into the device buffer, while a separate sound thread keeps
// streams and soft sounds going. Both threads have to be stopped before EndSoundOutput releases
// the interfaces. The rest of the library gets at all this through the function table at the end.
SoundOutputState g_SoundOut;

namespace {

// The settings as the caller gave them. StartSoundOutput works on a copy in g_SoundOut, so a
// fallback during one start does not change what the next start tries first.
SoundOutputSettings g_OutSettings;

void Log(const ZkWChar* text) { AppendLogTextUTF16LE(text); }

// Takes the pointer by reference and nulls it, so a repeated release is harmless and later null
// tests see that the interface is gone.
template <typename T>
void ReleaseCom(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The two subtype GUIDs differ only in their first field, which holds the plain format tag: 1 for
// integer PCM, 3 for float.
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

const GUID kClsidDirectSound = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kIidDirectSound = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};

// The zero ends the list: the search loops use the rate itself as their condition.
const uint32_t kFallbackRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 0};
struct FallbackKind {
  uint16_t bits, validBits;
  int isFloat;
};
// Order of preference within one rate. The third entry is 24 valid bits in a 32-bit container,
// which is why bits and validBits are kept apart.
const FallbackKind kFallbackKinds[5] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};

void MakeExtensible(WAVEFORMATEXTENSIBLE* f, uint32_t rate, const FallbackKind& kind) {
  std::memset(f, 0, sizeof *f);
  f->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f->Format.nChannels = 2;
  f->Format.nSamplesPerSec = rate;
  f->Format.wBitsPerSample = kind.bits;
  // Bytes per stereo frame follow from the container size, not the valid bits: 24 valid bits in 32
  // give 32 * 2 / 8 = 8 bytes, and at 48000 Hz 384000 bytes per second.
  f->Format.nBlockAlign = uint16_t(kind.bits * 2 / 8);
  f->Format.nAvgBytesPerSec = f->Format.nBlockAlign * rate;
  // The extensible part adds 22 bytes to the 18 of WAVEFORMATEX.
  f->Format.cbSize = 22;
  f->Samples.wValidBitsPerSample = kind.validBits;
  // Front left and front right, matching the two channels.
  f->dwChannelMask = 3;
  f->SubFormat = kind.isFloat ? kSubtypeFloat : kSubtypePcm;
}

// The device format from a format the device gave: a plain WAVEFORMATEX (tag 1 or 3, or an
// extension too short for the extensible part) is taken for what its tag says, never read
// past its size.
void TakeDeviceFormat(const WAVEFORMATEX* given) {
  WAVEFORMATEXTENSIBLE& d = g_SoundOut.deviceFormat;
  std::memset(&d, 0, sizeof d);
  // Both conditions are needed before the full 40 bytes are copied: the tag says that the
  // extension is meant, and cbSize that it is really there.
  if (given->wFormatTag == WAVE_FORMAT_EXTENSIBLE && given->cbSize >= 22) {
    std::memcpy(&d, given, sizeof d);
  } else {
    std::memcpy(&d.Format, given, sizeof(WAVEFORMATEX));
    // Only the plain header was copied, so cbSize must not go on promising an extension; the valid
    // bits and subtype are filled in so that later code can read one layout for either kind of
    // input.
    d.Format.cbSize = 0;
    d.Samples.wValidBitsPerSample = given->wBitsPerSample;
    d.SubFormat = given->wFormatTag == 3 ? kSubtypeFloat : kSubtypePcm;
  }
}

// MixerOutputFormat from the device format.
void FillMixerFormat() {
  const WAVEFORMATEXTENSIBLE& d = g_SoundOut.deviceFormat;
  MixerOutputFormat& m = g_SoundSystem.outputFormat;
  std::memset(&m.format, 0, sizeof m.format);
  // The 16 bytes run up to and including wBitsPerSample; cbSize is set separately on the next
  // line.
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

// Tells StartSoundOutput what to give up: kExclusiveFailed only exclusive mode, so that WASAPI is
// tried again in shared mode, and kSharedFailed WASAPI as a whole.
enum WasapiResult { kWasapiStarted = 0, kExclusiveFailed = 1, kSharedFailed = 2 };

DWORD WINAPI WasapiRenderThread(LPVOID);

// Releases in the reverse of the order of creation: the render and clock services before the
// client they came from, then the device and the enumerator. It copes with any subset, so every
// failure point in StartWasapi can call it. The render thread must not be running, since it uses
// the client, the renderer and the event without a lock.
void ReleaseWasapi() {
  ReleaseCom(g_SoundOut.render);
  if (g_SoundOut.event) g_SystemApi.CloseHandle(g_SoundOut.event);
  g_SoundOut.event = nullptr;
  ReleaseCom(g_SoundOut.clock);
  ReleaseCom(g_SoundOut.client);
  ReleaseCom(g_SoundOut.device);
  ReleaseCom(g_SoundOut.enumerator);
}

// Releases what the failed attempt made, logs `text` and tells the choice what failed.
WasapiResult FailWasapi(WAVEFORMATEX* mix, const ZkWChar* text) {
  ReleaseWasapi();
  if (mix) g_SystemApi.CoTaskMemFree(mix);
  OutdentLog();
  if (text) Log(text);
  // The same failure means different things by mode: in exclusive mode another attempt in shared
  // mode is still worth making, in shared mode WASAPI has nothing left to try.
  if (g_SoundOut.exclusive) {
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
  return g_SoundOut.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&g_SoundOut.client));
}

// Initialises the client from g_SoundOut's mode, period and device format, so a retry only has to
// change those fields. Exclusive mode is event driven and takes the same value for buffer duration
// and period, as WASAPI requires for that combination; shared mode is polled by the render thread
// and passes 0 for the period.
HRESULT InitializeClient() {
  const bool exclusive = g_SoundOut.exclusive != 0;
  return g_SoundOut.client->Initialize(exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED,
                                  exclusive ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0, g_SoundOut.period,
                                  exclusive ? g_SoundOut.period : 0, &g_SoundOut.deviceFormat.Format, nullptr);
}

// Makes one attempt in the mode that g_SoundOut.exclusive names: device and client, period,
// format, initialisation, services, then the mixing buffer and the render thread. Each failure
// leaves through a path that releases what was made, frees the mix format and takes back the log
// indent, so the next attempt starts from nothing. On success the indent stays until
// StartSoundOutput has logged the mode.
WasapiResult StartWasapi() {
  SoundSystemState& s = g_SoundSystem;
  // Set before anything can fail; StartSoundOutput clears it again when WASAPI is given up.
  s.selfMixing = 1;
  Log(ZK_W("WASAPI の初期化を行います\n"));
  IndentLog();

  if (FAILED(g_SystemApi.CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&g_SoundOut.enumerator))))
    return FailWasapiShared(nullptr, ZK_W("IMMDeviceEnumerator の取得に失敗しました\n"));
  if (FAILED(g_SoundOut.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &g_SoundOut.device)))
    return FailWasapiShared(nullptr, ZK_W("IMMDevice の取得に失敗しました\n"));
  if (FAILED(ActivateClient())) return FailWasapiShared(nullptr, ZK_W("オーディオクライアントの取得に失敗しました\n"));

  g_SoundOut.client->GetDevicePeriod(&g_SoundOut.defaultPeriod, &g_SoundOut.minimumPeriod);
  AppendLogFormatUTF16LE(ZK_W("デフォルト遅延時間 : %.3f ms"), g_SoundOut.defaultPeriod / 10000.0);
  AppendLogFormatUTF16LE(ZK_W("最小遅延時間       : %.3f ms"), g_SoundOut.minimumPeriod / 10000.0);
  // Periods are in units of 100 ns, hence the division by 10000 for milliseconds. With a minimum
  // of 30000 (3 ms), a request of 20000 is raised to 30000 and one of 50000 is kept; a request of
  // 0 gives the minimum and a negative one the default.
  if (g_SoundOut.wasapiGiven && g_SoundOut.wasapiPeriod >= 0)
    g_SoundOut.period = g_SoundOut.wasapiPeriod > g_SoundOut.minimumPeriod ? REFERENCE_TIME(g_SoundOut.wasapiPeriod) : g_SoundOut.minimumPeriod;
  else
    g_SoundOut.period = g_SoundOut.defaultPeriod;
  AppendLogFormatUTF16LE(ZK_W("遅延時間           : %.3f ms"), g_SoundOut.period / 10000.0);

  // Stays null in exclusive mode; the shared mode's format is allocated by WASAPI and must be
  // freed with CoTaskMemFree on every way out.
  WAVEFORMATEX* mix = nullptr;
  if (g_SoundOut.exclusive) {
    const uint32_t rate = g_SoundOut.wasapiGiven && g_SoundOut.wasapiRate > 0 ? uint32_t(g_SoundOut.wasapiRate) : 44100;
    MakeExtensible(&g_SoundOut.deviceFormat, rate, kFallbackKinds[0]);
    // Compared with S_OK instead of tested with SUCCEEDED, because S_FALSE is a success code that
    // does not mean the format is supported.
    if (g_SoundOut.client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &g_SoundOut.deviceFormat.Format, nullptr) != S_OK) {
      AppendLogFormatUTF16LE(ZK_W("デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます"));
      bool found = false;
      // Tries the five kinds at one rate before going to the next rate, so staying near 44100 Hz
      // counts for more than the sample kind. When the search ends, deviceFormat holds the format
      // that was accepted.
      for (int r = 0; kFallbackRates[r] && !found; ++r)
        for (int k = 0; k < 5 && !found; ++k) {
          MakeExtensible(&g_SoundOut.deviceFormat, kFallbackRates[r], kFallbackKinds[k]);
          found = g_SoundOut.client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &g_SoundOut.deviceFormat.Format, nullptr) == S_OK;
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
    if (FAILED(g_SoundOut.client->GetMixFormat(&mix)) || !mix)
      return FailWasapiShared(nullptr, ZK_W("WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n"));
    TakeDeviceFormat(mix);
  }
  // The mixer's view is derived from deviceFormat and has to be filled before the check below,
  // which reads outputFormat.
  FillMixerFormat();
  LogFormat();
  // A format that the mixer cannot write would play nothing: the next device is tried.
  if (CheckMixerDeviceFormat(&s.outputFormat) < 0)
    return FailWasapiShared(mix, ZK_W("自前ミキシング処理が対応していないサウンドフォーマットです\n"));

  HRESULT hr = InitializeClient();
  bool formatChanged = false;
  // The device wants a buffer of whole hardware blocks. After this error GetBufferSize gives the
  // next aligned frame count, from which a fitting period is worked out for a second attempt.
  if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
    AppendLogFormatUTF16LE(
        ZK_W("オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します"));
    UINT32 frames = 0;
    g_SoundOut.client->GetBufferSize(&frames);
    AppendLogFormatUTF16LE(ZK_W("オーディオクライアントのバッファサンプル数 : %d sample"), int(frames));
    const uint32_t rate = g_SoundOut.deviceFormat.Format.nSamplesPerSec;
    // Frames to 100 ns units: 448 frames at 44100 Hz give 448 * 10000000 / 44100 = 101587, about
    // 10.16 ms. The 64-bit product matters, since 4480000000 already exceeds 32 bits. A rate of 0
    // keeps the old period instead of dividing by it.
    g_SoundOut.period = rate ? REFERENCE_TIME(uint64_t(frames) * 10000000u / rate) : g_SoundOut.period;
    AppendLogFormatUTF16LE(ZK_W("調整後の遅延時間   : %.1f μs ( %.3f ms )"), g_SoundOut.period / 10.0, g_SoundOut.period / 10000.0);
    // The client that failed cannot be initialised again with the new period, so a fresh one is
    // activated from the same device.
    ReleaseCom(g_SoundOut.client);
    if (FAILED(ActivateClient())) return FailWasapi(mix, ZK_W("オーディオクライアントの再取得に失敗しました\n"));
    hr = InitializeClient();
  } else if (FAILED(hr) && g_SoundOut.exclusive) {
    // Other formats, from 16-bit integer at 44100 Hz on.
    for (int r = 0; kFallbackRates[r] && FAILED(hr); ++r)
      for (int k = 0; k < 5 && FAILED(hr); ++k) {
        // Each attempt gets a new client, for the same reason as in the alignment case. The loops
        // stop at the first format whose initialisation succeeds.
        ReleaseCom(g_SoundOut.client);
        if (FAILED(ActivateClient())) return FailWasapi(mix, ZK_W("オーディオクライアントの再取得に失敗しました\n"));
        MakeExtensible(&g_SoundOut.deviceFormat, kFallbackRates[r], kFallbackKinds[k]);
        hr = InitializeClient();
        if (SUCCEEDED(hr)) {
          // The format has changed since the mixer's copy was made, so the copy is renewed;
          // formatChanged has it logged again once the clock is available.
          FillMixerFormat();
          formatChanged = true;
        }
      }
  }
  // Does its own clean-up because the error code goes into the log between the outdent and the
  // mode message.
  if (FAILED(hr)) {
    ReleaseWasapi();
    if (mix) g_SystemApi.CoTaskMemFree(mix);
    OutdentLog();
    AppendLogFormatUTF16LE(ZK_W("オーディオクライアントの初期化に失敗しました　エラーコード：%08x"), unsigned(hr));
    if (!g_SoundOut.exclusive) return kSharedFailed;
    Log(ZK_W("排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n"));
    return kExclusiveFailed;
  }

  // Kept for QueryDeviceClock. Losing it ends WASAPI in either mode, where the event and renderer
  // failures below still allow a move from exclusive to shared.
  if (FAILED(g_SoundOut.client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&g_SoundOut.clock))))
    return FailWasapiShared(mix, ZK_W("オーディオクロックの取得に失敗しました\n"));
  if (formatChanged) {
    AppendLogFormatUTF16LE(ZK_W("フォーマットに変更があったためフォーマット情報を再出力"));
    LogFormat();
  }
  if (g_SoundOut.exclusive) {
    // An auto-reset event: each wait in the render thread uses up one signal, so one buffer is
    // mixed per device period. It has to be handed to the client before Start, because the client
    // was initialised for event callbacks.
    g_SoundOut.event = g_SystemApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!g_SoundOut.event) return FailWasapi(mix, ZK_W("イベントオブジェクトの作成に失敗しました\n"));
    if (FAILED(g_SoundOut.client->SetEventHandle(g_SoundOut.event)))
      return FailWasapi(mix, ZK_W("イベントオブジェクトの設定に失敗しました\n"));
  }
  if (FAILED(g_SoundOut.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&g_SoundOut.render))))
    return FailWasapi(mix, ZK_W("オーディオレンダラーの取得に失敗しました\n"));

  g_SoundOut.bufferFrames = 0;
  g_SoundOut.client->GetBufferSize(&g_SoundOut.bufferFrames);
  BYTE* data = nullptr;
  // Fills the whole buffer with silence before the stream starts, so the first period plays zeros
  // and not whatever the buffer held.
  if (SUCCEEDED(g_SoundOut.render->GetBuffer(g_SoundOut.bufferFrames, &data))) {
    std::memset(data, 0, size_t(g_SoundOut.deviceFormat.Format.nBlockAlign) * g_SoundOut.bufferFrames);
    g_SoundOut.render->ReleaseBuffer(g_SoundOut.bufferFrames, 0);
  }
  // Sized for the full device buffer, the most that one pass of the render thread asks the mixer
  // for.
  if (AllocMixBuffer(s.outputFormat.floatOutput, int(g_SoundOut.bufferFrames)) < 0)
    return FailWasapiShared(mix, ZK_W("自前ミキシング作業用バッファの確保に失敗しました\n"));

  // Set before the thread is created, because its loop tests the flag on entry and would end at
  // once on 0.
  g_SoundOut.renderRunning = 1;
  g_SoundOut.renderThread = g_SystemApi.CreateThread(nullptr, 0, WasapiRenderThread, nullptr, 0, nullptr);
  if (!g_SoundOut.renderThread) {
    g_SoundOut.renderRunning = 0;
    return FailWasapiShared(mix, ZK_W("オーディオ再生用スレッドの作成に失敗しました\n"));
  }
  g_SystemApi.SetThreadPriority(g_SoundOut.renderThread, THREAD_PRIORITY_TIME_CRITICAL);
  if (mix) g_SystemApi.CoTaskMemFree(mix);
  // Only a mark that an output runs, as IsSoundOutputReady and the guard in StartSoundOutput test
  // for non-null. It is no interface and must not be cast or released; the WASAPI objects have
  // their own fields.
  g_SoundOut.output = reinterpret_cast<void*>(1);
  g_SoundOut.client->Start();
  return kWasapiStarted;
}

// Feeds the device until StopSoundThreads clears renderRunning. In shared mode it polls and fills
// whatever room is free; in exclusive mode it waits for the event and fills the whole buffer each
// time. A failed call skips the pass and leaves the thread running, so a passing error costs some
// sound but not the output.
DWORD WINAPI WasapiRenderThread(LPVOID) {
  // The mixer writes the frames in the output format: both channels of a stereo device, the
  // one channel of a mono device, and silence in the channels after the second.
  if (!g_SoundOut.exclusive) {
    // Half a period in whole milliseconds: 100000 units (10 ms) / 20000 = 5. A period under 2 ms
    // would give 0 and a loop without rest, hence the minimum of 1.
    DWORD sleepMs = DWORD(g_SoundOut.period / 20000);
    if (sleepMs < 1) sleepMs = 1;
    while (g_SoundOut.renderRunning) {
      g_SystemApi.Sleep(sleepMs);
      UINT32 padding = 0;
      // Padding is what the device has yet to play. The range test keeps the unsigned subtraction
      // below from wrapping to a huge frame count.
      if (FAILED(g_SoundOut.client->GetCurrentPadding(&padding)) || padding > g_SoundOut.bufferFrames) continue;
      const UINT32 frames = g_SoundOut.bufferFrames - padding;
      if (frames == 0) continue;
      BYTE* data = nullptr;
      if (FAILED(g_SoundOut.render->GetBuffer(frames, &data))) continue;
      // The device's own buffer is mixed into directly, so no copy follows; ReleaseBuffer must
      // name the same frame count that GetBuffer was asked for.
      MixPlayingBuffersInterleaved(data, int(frames));
      g_SoundOut.render->ReleaseBuffer(frames, 0);
    }
  } else {
    while (g_SoundOut.renderRunning) {
      // The timeout makes the loop look at renderRunning again even when the device has stopped
      // signalling, so a stop waits about two seconds at most here.
      if (g_SystemApi.WaitForSingleObject(g_SoundOut.event, 2000) != WAIT_OBJECT_0) continue;
      UINT32 frames = 0;
      g_SoundOut.client->GetBufferSize(&frames);
      BYTE* data = nullptr;
      if (FAILED(g_SoundOut.render->GetBuffer(frames, &data))) continue;
      MixPlayingBuffersInterleaved(data, int(frames));
      g_SoundOut.render->ReleaseBuffer(frames, 0);
    }
  }
  return 0;
}

void LogErrorCode(HRESULT hr) {
  AppendLogFormatSJIS("\x83\x47\x83\x89\x81\x5b\x83\x52\x81\x5b\x83\x68 %x", unsigned(hr));  // "エラーコード %x"
}

// Common way out once the DirectSound object is in g_SoundOut.output: the primary buffer goes
// before the object that made it. Always answers -1, so callers can return its result; a null text
// means that the failure is already logged.
int FailDirectSound(const ZkWChar* text) {
  if (text) Log(text);
  ReleaseCom(g_SoundOut.primary);
  IDirectSound* ds = static_cast<IDirectSound*>(g_SoundOut.output);
  if (ds) ds->Release();
  g_SoundOut.output = nullptr;
  return -1;
}

// Creates the DirectSound object through COM and gives the primary buffer the best format the
// device reports, up to 44100 Hz, 16 bits and stereo.
int StartDirectSound() {
  Log(ZK_W("DirectSound の初期化を行います\n"));
  Log(ZK_W("DirectSound インターフェースの取得を行います....  "));
  IDirectSound* ds = nullptr;
  if (FAILED(g_SystemApi.CoCreateInstance(kClsidDirectSound, nullptr, CLSCTX_ALL, kIidDirectSound,
                                          reinterpret_cast<void**>(&ds))) || !ds) {
    g_SoundOut.output = nullptr;
    Log(ZK_W("DirectSoundインターフェースの取得に失敗しました\n"));
    return -1;
  }
  // Stored before initialisation so that FailDirectSound can release it from here on.
  g_SoundOut.output = ds;
  Log(ZK_W("成功\n"));
  Log(ZK_W("引き続きインターフェースの初期化処理...  "));
  // An object made by CoCreateInstance has to be initialised before use; null selects the default
  // device.
  const HRESULT hr = ds->Initialize(nullptr);
  if (FAILED(hr)) {
    Log(ZK_W("初期化に失敗しました\n"));
    LogErrorCode(hr);
    return FailDirectSound(nullptr);
  }
  Log(ZK_W("成功\n"));
  // The priority level is what allows SetFormat on the primary buffer further down. The desktop
  // window stands in, so no window of the program is needed yet.
  if (FAILED(ds->SetCooperativeLevel(g_SystemApi.GetDesktopWindow(), DSSCL_PRIORITY)))
    return FailDirectSound(ZK_W("DirectSoundの協調レベルの設定に失敗しました\n"));
  // Size and format stay zero, as DirectSound demands for a primary buffer; the format is set
  // afterwards.
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (g_SoundOut.softwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
  if (FAILED(ds->CreateSoundBuffer(&desc, &g_SoundOut.primary, nullptr)) || !g_SoundOut.primary)
    return FailDirectSound(ZK_W("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n"));
  DSCAPS caps = {};
  caps.dwSize = sizeof caps;
  ds->GetCaps(&caps);
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  // Each property falls back by itself: a device without primary stereo but with 16 bits gets 1
  // channel, 16 bits and a block of 1 * 16 / 8 = 2 bytes.
  f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
  f.nSamplesPerSec = caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
  f.nBlockAlign = WORD(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  // Only logged: the output still plays, in the format the primary buffer already had.
  if (FAILED(g_SoundOut.primary->SetFormat(&f)))
    Log(ZK_W("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n"));
  return 0;
}

// The silent buffer that keeps the DirectSound device running.
void StartSilentBuffer() {
  IDirectSound* ds = static_cast<IDirectSound*>(g_SoundOut.output);
  // Mono, 16 bits at 22050 Hz: 2 bytes per frame and 44100 bytes per second. The 18000 bytes asked
  // for below are 9000 frames, about 0.41 s per loop.
  WAVEFORMATEX f = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwBufferBytes = 2 * 9000;
  desc.lpwfxFormat = &f;
  const DWORD location = g_SoundOut.softwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                 DSBCAPS_CTRLFREQUENCY | location;
  // The second try drops the exact position, global focus and frequency control flags, which a
  // driver may refuse. Failing altogether is logged and does not fail the start.
  if (FAILED(ds->CreateSoundBuffer(&desc, &g_SoundOut.silent, nullptr))) {
    g_SoundOut.silent = nullptr;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | location;
    if (FAILED(ds->CreateSoundBuffer(&desc, &g_SoundOut.silent, nullptr))) g_SoundOut.silent = nullptr;
  }
  if (!g_SoundOut.silent) {
    AppendLogFormatUTF16LE(ZK_W("無音バッファの作成に失敗しました"));
    return;
  }
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(g_SoundOut.silent->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0))) {
    AppendLogFormatUTF16LE(ZK_W("無音バッファのロックに失敗しました"));
    ReleaseCom(g_SoundOut.silent);
    return;
  }
  // Lock may hand out the range in two pieces when it wraps; both are cleared, and either pointer
  // may be null.
  if (p1) std::memset(p1, 0, n1);
  if (p2) std::memset(p2, 0, n2);
  g_SoundOut.silent->Unlock(p1, n1, p2, n2);
  g_SoundOut.silent->Play(0, 0, DSBPLAY_LOOPING);
}

// Called by DirectSound once per device. TRUE asks for the next one, and null names are logged as
// empty text.
BOOL CALLBACK DirectSoundEnumLogProc(LPGUID, LPCWSTR description, LPCWSTR module, LPVOID) {
  AppendLogFormatUTF16LE(ZK_W("Module Name : %15s   Description : %s "), module ? module : L"",
                         description ? description : L"");
  return TRUE;
}

const wchar_t* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? L"OK" : L"NO"; }

// The device report after a DirectSound start: the devices and the capabilities.
void LogDirectSoundDevice() {
  IDirectSound* ds = static_cast<IDirectSound*>(g_SoundOut.output);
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


// --- DirectMusic -------------------------------------------------------------------------

const GUID kClsidDirectMusicLoader = {0xd2ac2892, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
const GUID kIidDirectMusicLoader8 = {0x19e7c08c, 0x0a44, 0x4e6a, {0xa1, 0x16, 0x59, 0x5a, 0x7c, 0xd5, 0xde, 0x8c}};
const GUID kClsidDirectMusicPerformance = {0xd2ac2881, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
const GUID kIidDirectMusicPerformance8 = {0x679c4137, 0xc62e, 0x4147, {0xb2, 0xb4, 0x9d, 0x56, 0x9a, 0xcb, 0x25, 0x4c}};
const GUID kClsidDirectMusic = {0x636b9f10, 0x0c7d, 0x11d1, {0x95, 0xb2, 0x00, 0x20, 0xaf, 0xdc, 0x74, 0x21}};
const GUID kIidDirectMusic = {0x6536115a, 0x7b2d, 0x11d2, {0xba, 0x18, 0x00, 0x00, 0xf8, 0x75, 0xac, 0x12}};
const GUID kIidDirectMusic8 = {0x2d3629f7, 0x813d, 0x4939, {0x85, 0x08, 0xf0, 0x5c, 0x6b, 0x75, 0xfd, 0x97}};
const GUID kGuidPerfMasterVolume = {0xd2ac28b1, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};

// kMusicUnavailable lets StartSoundOutput go on with the other devices in MIDI mode 0;
// kMusicFailed ends the start, because the sound system has already been terminated.
enum DirectMusicResult { kMusicStarted = 0, kMusicUnavailable = 1, kMusicFailed = 2 };

// A failure after the loader and the performance exist: the whole sound system ends.
DirectMusicResult FailDirectMusic(const ZkWChar* text) {
  Log(text);
  TerminateSoundSystem();
  return kMusicFailed;
}

// DirectMusic's performance with the DirectSound it creates: sounds then play through that
// DirectSound. kMusicUnavailable when the loader or the performance cannot be created.
DirectMusicResult StartDirectMusic() {
  SoundSystemState& s = g_SoundSystem;
  // Cleared before the first step that can fail, so a start that falls back from DirectMusic also
  // passes XAudio2 by. The stored settings keep the request.
  g_SoundOut.xaudio2 = 0;
  Log(ZK_W("DirectSound8 の初期化を行います\n"));
  if (FAILED(g_SystemApi.CoCreateInstance(kClsidDirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER, kIidDirectMusicLoader8,
                                          reinterpret_cast<void**>(&g_SoundOut.musicLoader))) ||
      !g_SoundOut.musicLoader) {
    g_SoundOut.musicLoader = nullptr;
    Log(ZK_W("DirectMusicLoader8 オブジェクトの作成に失敗しました\n"));
    Log(ZK_W("前バージョンでの初期化処理に移ります\n"));
    return kMusicUnavailable;
  }
  if (FAILED(g_SystemApi.CoCreateInstance(kClsidDirectMusicPerformance, nullptr, CLSCTX_INPROC_SERVER,
                                          kIidDirectMusicPerformance8,
                                          reinterpret_cast<void**>(&g_SoundOut.performance))) ||
      !g_SoundOut.performance) {
    g_SoundOut.performance = nullptr;
    ReleaseCom(g_SoundOut.musicLoader);
    Log(ZK_W("DirectMusicPerformance オブジェクトの作成に失敗しました\n"));
    return kMusicUnavailable;
  }
  IDirectMusic* music = nullptr;
  if (FAILED(g_SystemApi.CoCreateInstance(kClsidDirectMusic, nullptr, CLSCTX_INPROC_SERVER, kIidDirectMusic,
                                          reinterpret_cast<void**>(&music))) ||
      !music)
    return FailDirectMusic(ZK_W("DirectMusic オブジェクトの取得に失敗しました\n"));
  IDirectMusic8* music8 = nullptr;
  if (FAILED(music->QueryInterface(kIidDirectMusic8, reinterpret_cast<void**>(&music8))) || !music8) {
    music->Release();
    return FailDirectMusic(ZK_W("DirectMusic8 オブジェクトの取得に失敗しました\n"));
  }
  // Walks the ports only to log them. EnumPort answers S_FALSE past the last index, so anything
  // other than S_OK ends the loop.
  for (DWORD index = 0;; index++) {
    DMUS_PORTCAPS caps = {};
    caps.dwSize = sizeof caps;
    if (music8->EnumPort(index, &caps) != S_OK) break;
    // Makes sure that the description ends inside its array before it is logged as a string.
    caps.wszDescription[DMUS_MAX_DESCRIPTION - 1] = 0;
    AppendLogFormatW(ZK_W("%s  Device%d:%s "), caps.dwClass == DMUS_PC_OUTPUTCLASS ? L"Output port" : L"Input port",
                     int(index), caps.wszDescription);
  }
  // Both were needed only for the port list; the performance makes its own connection in
  // InitAudio.
  music8->Release();
  music->Release();
  IDirectSound* ds = nullptr;
  g_SoundOut.output = nullptr;
  DMUS_AUDIOPARAMS params = {};
  params.dwSize = sizeof params;
  params.fInitNow = TRUE;
  // Only the members named here are read by DirectMusic, so a further field in params takes effect
  // only with its flag added.
  params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
  params.dwFeatures = DMUS_AUDIOF_ALL;
  params.dwSampleRate = 44100;
  // Mode 2 gets a plain stereo path, mode 1 one with stereo plus reverb.
  const DWORD path = s.midiMode == 2 ? DMUS_APATH_DYNAMIC_STEREO : DMUS_APATH_SHARED_STEREOPLUSREVERB;
  // With no DirectSound passed in, InitAudio creates one and hands it back through ds. That object
  // becomes the output, and EndSoundOutput releases it.
  if (FAILED(g_SoundOut.performance->InitAudio(nullptr, &ds, nullptr, path, 64, DMUS_AUDIOF_ALL, &params)) || !ds)
    return FailDirectMusic(ZK_W("DirectMusicPerformanceオブジェクトの初期化に失敗しました\n"));
  g_SoundOut.output = ds;
  int32_t volume = 0;
  // The volume found at the start is kept in musicMasterVolume; when the query fails the earlier
  // value stays.
  if (SUCCEEDED(g_SoundOut.performance->GetGlobalParam(kGuidPerfMasterVolume, &volume, sizeof volume)))
    s.musicMasterVolume = volume;
  // The MIDI operations play, check and stop their segments on this performance and loader.
  g_Midi.loader = g_SoundOut.musicLoader;
  // Both pointers are lent without a reference of their own, so EndDirectMusic has to null them
  // before the objects go.
  g_Midi.performance = g_SoundOut.performance;
  return kMusicStarted;
}

// Stops and releases the performance and the loader.
void EndDirectMusic() {
  // Cleared first, so that a MIDI operation from here on finds null and leaves the performance and
  // the loader alone.
  g_Midi.loader = nullptr;
  g_Midi.performance = nullptr;
  if (g_SoundOut.performance) {
    g_SoundOut.performance->Stop(nullptr, nullptr, 0, 0);
    // CloseDown has to come before the last release of a performance that InitAudio set up.
    g_SoundOut.performance->CloseDown();
  }
  ReleaseCom(g_SoundOut.performance);
  ReleaseCom(g_SoundOut.musicLoader);
}

// --- XAudio2 -----------------------------------------------------------------------------

template <typename F>
F Entry(HMODULE module, const char* name) {
  return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

void UnloadX3dAudio() {
  if (g_SoundOut.x3dDll) FreeLibrary(g_SoundOut.x3dDll);
  g_SoundOut.x3dDll = nullptr;
  // With XAudio2 2.8 the two X3DAudio functions come from the XAudio2 DLL itself, so they stay
  // valid while that DLL is loaded; with 2.7 they belonged to the DLL just freed.
  if (!g_SoundOut.xaudio2Dll) {
    g_SoundOut.x3dInitialize = nullptr;
    g_SoundOut.x3dCalculate = nullptr;
  }
}

// Releases everything an XAudio2 start made (also after a failed one).
void ReleaseXAudio2() {
  // Voices go before their engine, and the engine before its DLL, whose code the calls run in.
  // Every step tests for null, so this also serves a start that stopped halfway.
  if (g_SoundOut.master27) g_SoundOut.master27->DestroyVoice();
  if (g_SoundOut.master28) g_SoundOut.master28->DestroyVoice();
  g_SoundOut.master27 = nullptr;
  g_SoundOut.master28 = nullptr;
  if (g_SoundOut.engine) g_SoundOut.engine->Release();
  g_SoundOut.engine = nullptr;
  if (g_SoundOut.xaudio2Dll) FreeLibrary(g_SoundOut.xaudio2Dll);
  // Nulled before UnloadX3dAudio, which uses this handle to decide whether the X3DAudio functions
  // still exist.
  g_SoundOut.xaudio2Dll = nullptr;
  g_SoundOut.xaudio2Create = nullptr;
  g_SoundOut.createVolumeMeter = nullptr;
  g_SoundOut.createReverb = nullptr;
  g_SoundOut.x3dInitialize = nullptr;
  g_SoundOut.x3dCalculate = nullptr;
  UnloadX3dAudio();
  g_SoundOut.xaudio2Version = 0;
}

// The outdent answers the indent made in StartXAudio2. After a successful start that indent stays
// in force until FinishSoundOutputStart takes it back.
int FailXAudio2(const ZkWChar* text) {
  if (text) Log(text);
  ReleaseXAudio2();
  OutdentLog();
  return -1;
}

// {5A508685-A254-4FBA-9B82-9A24B00306AF} (2.7), {DB05EA35-0329-4D4B-A53A-6DEAD03D3852} (2.6),
// and the engine interface of 2.7.
const GUID kClsidXAudio2[2] = {{0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}},
                               {0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}}};
const GUID kIidXAudio27 = {0x8bcf1f58, 0x9fe7, 0x4583, {0x8a, 0xc6, 0xe2, 0xad, 0xc4, 0x65, 0xc8, 0xbb}};

int StartXAudio2_8() {
  Log(ZK_W("XAudio2_8.dll を使用します\n"));
  HMODULE dll = g_SoundOut.xaudio2Dll;
  g_SoundOut.xaudio2Create = Entry<XAudio2CreateFunc>(dll, "XAudio2Create");
  g_SoundOut.createVolumeMeter = Entry<CreateAudioEffectFunc>(dll, "CreateAudioVolumeMeter");
  g_SoundOut.createReverb = Entry<CreateAudioEffectFunc>(dll, "CreateAudioReverb");
  g_SoundOut.x3dInitialize = Entry<X3dInitializeFunc>(dll, "X3DAudioInitialize");
  g_SoundOut.x3dCalculate = Entry<X3dCalculateFunc>(dll, "X3DAudioCalculate");
  Log(ZK_W("XAudio2 インターフェースの取得と初期化を行います....  "));
  IXAudio2* engine = nullptr;
  // A DLL without the entry point is treated like a failed creation, with E_NOINTERFACE as the
  // code that gets logged.
  const HRESULT hr = g_SoundOut.xaudio2Create ? g_SoundOut.xaudio2Create(&engine, 0, XAUDIO2_PROCESSOR(0xFFFFFFFF)) : E_NOINTERFACE;
  if (FAILED(hr) || !engine) {
    Log(ZK_W("初期化に失敗しました\n"));
    // A call that reports success but gives no engine is logged as E_POINTER, since its own code
    // would not show an error.
    LogErrorCode(FAILED(hr) ? hr : E_POINTER);
    return FailXAudio2(nullptr);
  }
  g_SoundOut.engine = engine;
  g_SoundOut.xaudio2Version = 8;
  Log(ZK_W("成功 Ver2.8\n"));
  // Zero channels lets XAudio2 take the device's own count; the rate is the sound system's.
  if (FAILED(engine->CreateMasteringVoice(&g_SoundOut.master28, 0, uint32_t(g_SoundSystem.outputRate), 0, nullptr,
                                          nullptr, AudioCategory_GameEffects)) ||
      !g_SoundOut.master28) {
    g_SoundOut.master28 = nullptr;
    return FailXAudio2(ZK_W("XAudio2MasteringVoiceの作成に失敗しました\n"));
  }
  return 0;
}

int StartXAudio2_7() {
  Log(ZK_W("XAudio2 インターフェースの取得を行います....  "));
  IXAudio27* engine = nullptr;
  int index = 0;
  // Tries the class of 2.7 first, then that of 2.6, asking both for the same interface. The index
  // gives the logged minor version: 7 - 0 = 7, 7 - 1 = 6. xaudio2Version is 7 in both cases, since
  // it names the interface in use.
  for (; index < 2; index++) {
    if (SUCCEEDED(g_SystemApi.CoCreateInstance(kClsidXAudio2[index], nullptr, CLSCTX_ALL, kIidXAudio27,
                                               reinterpret_cast<void**>(&engine))) &&
        engine)
      break;
    engine = nullptr;
  }
  if (!engine) return FailXAudio2(ZK_W("XAudio2インターフェースの取得に失敗しました\n"));
  g_SoundOut.engine = engine;
  g_SoundOut.xaudio2Version = 7;
  AppendLogFormatUTF16LE(ZK_W("成功 Ver2.%d\n"), 7 - index);
  Log(ZK_W("引き続きインターフェースの初期化処理...  "));
  // Engines made through COM need this separate step; in the 2.8 path XAudio2Create does both.
  const HRESULT hr = engine->Initialize(0, XAUDIO2_PROCESSOR(0xFFFFFFFF));
  if (FAILED(hr)) {
    Log(ZK_W("初期化に失敗しました\n"));
    LogErrorCode(hr);
    return FailXAudio2(nullptr);
  }
  Log(ZK_W("成功\n"));
  Log(ZK_W("X3DAudio.DLL の読み込み中... "));
  g_SoundOut.x3dDll = SysApi_LoadSystemDll("X3DAudio1_7.dll");
  // The older engine has no X3DAudio functions of its own, so without this DLL XAudio2 is dropped
  // as a whole and the start moves on to DirectSound.
  if (!g_SoundOut.x3dDll) return FailXAudio2(ZK_W("失敗、X3DAudio、XAudio2は使用しません\n"));
  Log(ZK_W("成功\n"));
  g_SoundOut.x3dInitialize = Entry<X3dInitializeFunc>(g_SoundOut.x3dDll, "X3DAudioInitialize");
  g_SoundOut.x3dCalculate = Entry<X3dCalculateFunc>(g_SoundOut.x3dDll, "X3DAudioCalculate");
  if (FAILED(engine->CreateMasteringVoice(&g_SoundOut.master27, 0, uint32_t(g_SoundSystem.outputRate), 0, 0,
                                          nullptr)) ||
      !g_SoundOut.master27) {
    g_SoundOut.master27 = nullptr;
    return FailXAudio2(ZK_W("XAudio2MasteringVoiceの作成に失敗しました\n"));
  }
  return 0;
}

// XAudio2 2.8 when its DLL is in the system folder, else 2.7 through COM; then the reverb
// presets in the engine's layout. 0, or -1 with everything released.
int StartXAudio2() {
  Log(ZK_W("XAudio2 の初期化を行います\n"));
  IndentLog();
  // From the system folder only, never the program's or the current folder.
  g_SoundOut.xaudio2Dll = SysApi_LoadSystemDll("XAudio2_8.dll");
  const int started = g_SoundOut.xaudio2Dll ? StartXAudio2_8() : StartXAudio2_7();
  if (started < 0) return -1;
  // Each preset is converted once and kept in both layouts; the 2.7 row is the first 52 bytes of
  // the 2.8 one.
  for (int i = 0; i < kReverbPresetCount; i++) {
    NativeReverbParams row;
    ConvertI3dl2Reverb(kI3dl2ReverbPresets[i], &row);
    g_SoundOut.reverbPresets28[i] = row;
    std::memcpy(g_SoundOut.reverbPresets27[i], &row, 52);
  }
  // Set last, so the output counts as ready only when the engine, the mastering voice and the
  // presets all exist.
  g_SoundOut.output = g_SoundOut.engine;
  return 0;
}

// The closing steps of an XAudio2 start: the device's speakers and the X3DAudio instance.
void FinishXAudio2Start() {
  if (g_SoundOut.xaudio2Version == 7) {
    XAUDIO2_DEVICE_DETAILS details = {};
    static_cast<IXAudio27*>(g_SoundOut.engine)->GetDeviceDetails(0, &details);
    IndentLog();
    AppendLogFormatW(ZK_W("Device Name : %s"), details.DisplayName);
    const WAVEFORMATEX& f = details.OutputFormat.Format;
    AppendLogFormatUTF16LE(ZK_W("チャンネル数:%d"), int(f.nChannels));
    AppendLogFormatUTF16LE(ZK_W("ビット精度:%dbit"), int(f.wBitsPerSample));
    AppendLogFormatUTF16LE(ZK_W("サンプリングレート:%dHz"), int(f.nSamplesPerSec));
    OutdentLog();
    g_SoundSystem.speakerChannels = f.nChannels;
    g_SoundOut.speakerMask = details.OutputFormat.dwChannelMask;
  } else {
    DWORD mask = 0;
    g_SoundOut.master28->GetChannelMask(&mask);
    g_SoundOut.speakerMask = mask;
    g_SoundSystem.speakerChannels = SpeakerCount(mask);
  }
  // Needs speakerMask from above. 343.5 is the speed of sound in metres per second; the pointer is
  // null when the DLL did not export the function.
  if (g_SoundOut.x3dInitialize) g_SoundOut.x3dInitialize(g_SoundOut.speakerMask, 343.5f, g_SoundOut.x3dInstance);
}

// The listener of X3DAudio and its cone, set after every start.
void SetListenerDefaults() {
  X3dListener& l = g_SoundOut.listener;
  std::memset(&l, 0, sizeof l);
  // Looks along +z with +y upwards, the left-handed axes that X3DAudio works in.
  l.front = X3dVector{0.0f, 0.0f, 1.0f};
  l.top = X3dVector{0.0f, 1.0f, 0.0f};
  // The listener keeps a pointer to its cone, so the cone lives in g_SoundOut beside it and not on
  // the stack.
  l.cone = &g_SoundOut.listenerCone;
  // The first two values are angles in radians, 150 and 330 degrees.
  g_SoundOut.listenerCone = X3dCone{2.6179941f, 5.7595868f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
}
}  // namespace

// Tries DirectMusic, ASIO, WASAPI, XAudio2 and DirectSound in that order, as far as the settings
// allow. Answers 0 with an output running, or -1 when one already runs, DirectMusic failed midway
// or DirectSound, the last choice, failed too.
int StartSoundOutput() {
  EnsureSystemApi();
  SoundSystemState& s = g_SoundSystem;
  if (g_SoundOut.output) return -1;
  g_SoundOut.exclusive = g_OutSettings.wasapiExclusive;
  g_SoundOut.wasapiGiven = g_OutSettings.wasapiGiven;
  g_SoundOut.wasapiPeriod = g_OutSettings.wasapiPeriod;
  g_SoundOut.wasapiRate = g_OutSettings.wasapiRate;
  g_SoundOut.wasapiOff = g_OutSettings.wasapiOff;
  g_SoundOut.softwareBuffers = g_OutSettings.softwareBuffers;
  g_SoundOut.xaudio2 = g_OutSettings.xaudio2;
  s.midiMode = g_OutSettings.midiMode;
  g_SoundOut.asio = g_OutSettings.asio;
  g_AsioOut.given = g_OutSettings.asioGiven;
  g_AsioOut.requestedSize = g_OutSettings.asioBufferSize;
  g_AsioOut.requestedRate = g_OutSettings.asioRate;
  // Each failure clears or sets one flag and starts the choice again, so the loop ends. With
  // exclusive WASAPI asked for and XAudio2 not: exclusive fails and exclusive becomes 0; shared
  // fails and wasapiOff becomes 1; the third pass reaches DirectSound.
  for (;;) {
    if (s.midiMode == 1 || s.midiMode == 2) {
      const DirectMusicResult r = StartDirectMusic();
      if (r == kMusicStarted) break;
      if (r == kMusicFailed) return -1;
      s.midiMode = 0;
      continue;
    }
    if (g_SoundOut.asio) {
      if (StartAsioOutput() == 0) break;
      g_SoundOut.asio = 0;
      // The ASIO attempt may have left self-mixing on; the kinds tried next decide it anew.
      s.selfMixing = 0;
      continue;
    }
    if (!g_SoundOut.wasapiOff) {
      const WasapiResult r = StartWasapi();
      if (r == kWasapiStarted) break;
      if (r == kExclusiveFailed) {
        g_SoundOut.exclusive = 0;
      } else {
        g_SoundOut.wasapiOff = 1;
        s.selfMixing = 0;
      }
      continue;
    }
    if (g_SoundOut.xaudio2) {
      if (StartXAudio2() == 0) break;
      g_SoundOut.xaudio2 = 0;
      continue;
    }
    if (StartDirectSound() < 0) return -1;
    break;
  }
  if (g_SoundOut.asio && s.outputFormat.asioOutput) {
    // ASIO: nothing more.
  } else if (!g_SoundOut.wasapiOff) {
    AppendLogFormatUTF16LE(g_SoundOut.exclusive ? ZK_W("動作モード         : 排他モード") : ZK_W("動作モード         : 共有モード"));
    // Takes back the indent that StartWasapi left in place on success.
    OutdentLog();
  } else if (g_SoundOut.xaudio2) {
    FinishXAudio2Start();
  } else {
    StartSilentBuffer();
    LogDirectSoundDevice();
  }
  SetListenerDefaults();
  return 0;
}

namespace {

// Keeps streamed and soft sounds going about every 10 ms. soundThreadStop carries the hand-over: 0
// while running, 1 as the request to end, and 2 once the thread has finished its work.
DWORD WINAPI SoundThreadMain(LPVOID) {
  EnsureSystemApi();
  if (g_SoundOut.soundThreadStop != 1) {
    // The system must already count as initialised when the thread is resumed, or the loop body
    // never runs.
    while (g_SoundSystem.initialised) {
      EnterTracedLock(SoundTypeLock(), "ZkSoundWin", 494);
      ProcessAllStreamSounds();
      ProcessPlayingBufferCycles();
      // The first lock is given up before the second is taken, so the two are never held together
      // here and no lock order arises between them.
      LeaveTracedLock(SoundTypeLock());
      EnterTracedLock(SoftSoundTypeLock(), "ZkSoundWin", 510);
      ProcessAllSoftSoundPlayers();
      LeaveTracedLock(SoftSoundTypeLock());
      g_SystemApi.Sleep(10);
      if (g_SoundOut.soundThreadStop == 1) break;
    }
  }
  g_SoundOut.soundThreadStop = 2;
  return 0;
}

}  // namespace

int FinishSoundOutputStart() {
  EnsureSystemApi();
  // On a single logical processor no thread is made, and soundThread stays as it was;
  // StopSoundThreads skips this part when it is null.
  if (g_SystemInfo.logicalProcessorCount > 1) {
    g_SoundOut.soundThreadStop = 0;
    g_SoundOut.soundThread =
        g_SystemApi.CreateThread(nullptr, 0, SoundThreadMain, nullptr, CREATE_SUSPENDED, &g_SoundOut.soundThreadId);
    if (g_SoundOut.soundThread) {
      g_SystemApi.SetThreadPriority(g_SoundOut.soundThread, THREAD_PRIORITY_TIME_CRITICAL);
      g_SystemApi.ResumeThread(g_SoundOut.soundThread);
    }
  }
  if (g_SoundOut.asio && g_SoundSystem.outputFormat.asioOutput) {
    // ASIO logs its own success.
  } else if (!g_SoundOut.wasapiOff) {
    Log(ZK_W("WASAPI の初期化は正常に終了しました\n"));
  } else if (g_SoundOut.xaudio2) {
    // Ends the indent that StartXAudio2 opened.
    OutdentLog();
    Log(ZK_W("XAudio2 の初期化は正常に終了しました\n"));
  } else {
    Log(ZK_W("DirectSound の初期化は正常に終了しました\n"));
  }
  return 0;
}

int StopSoundThreads() {
  EnsureSystemApi();
  if (g_SoundOut.soundThread) {
    g_SoundOut.soundThreadStop = 1;
    Library_PumpMessages();
    while (g_SoundOut.soundThreadStop != 2) {
      g_SystemApi.Sleep(2);
      // Messages go on being handled during the wait, so work that depends on a window of the
      // calling thread is not held up.
      Library_PumpMessages();
    }
    // The flag is set just before the thread returns; waiting on the handle as well makes sure
    // that it has really ended before the handle is closed.
    g_SystemApi.WaitForSingleObject(g_SoundOut.soundThread, INFINITE);
    g_SystemApi.CloseHandle(g_SoundOut.soundThread);
    g_SoundOut.soundThread = nullptr;
  }
  // Has to happen before EndSoundOutput, which releases the client and renderer this thread works
  // with. In shared mode the wait lasts about one sleep, in exclusive mode up to the event
  // timeout.
  if (g_SoundOut.renderThread) {
    g_SoundOut.renderRunning = 0;
    g_SystemApi.WaitForSingleObject(g_SoundOut.renderThread, INFINITE);
    g_SystemApi.CloseHandle(g_SoundOut.renderThread);
    g_SoundOut.renderThread = nullptr;
  }
  return 0;
}

// Takes the same flags that the start settled on to pick the matching clean-up. Those flags keep
// their values afterwards, and the null tests and cleared pointers are what make a second call
// harmless.
int EndSoundOutput() {
  EnsureSystemApi();
  if (g_SoundOut.performance || g_SoundOut.musicLoader) {
    EndDirectMusic();
    // The DirectSound that the performance made is released here when the DirectSound end
    // below does not run.
    IDirectSound* ds = static_cast<IDirectSound*>(g_SoundOut.output);
    // Exactly one of the two places releases the object: here when wasapiOff is 0, since the
    // WASAPI branch below knows nothing of it, otherwise the DirectSound branch at the end.
    if (ds && !g_SoundOut.wasapiOff) ds->Release();
    if (!g_SoundOut.wasapiOff) g_SoundOut.output = nullptr;
  }
  if (g_SoundOut.asio) EndAsioOutput();
  if (!g_SoundOut.wasapiOff) {
    if (g_SoundOut.client) g_SoundOut.client->Stop();
    ReleaseWasapi();
  } else if (g_SoundOut.xaudio2) {
    ReleaseXAudio2();
  } else {
    if (g_SoundOut.primary) g_SoundOut.primary->Stop();
    ReleaseCom(g_SoundOut.primary);
    // The buffers are stopped and released before the DirectSound object that created them.
    if (g_SoundOut.silent) g_SoundOut.silent->Stop();
    ReleaseCom(g_SoundOut.silent);
    IDirectSound* ds = static_cast<IDirectSound*>(g_SoundOut.output);
    if (ds) {
      ds->Release();
      Log(ZK_W("DirectSound の終了処理は正常に終了しました\n"));
    }
  }
  // Ending twice, or after a failed start, finds nothing left to release.
  g_SoundOut.output = nullptr;
  g_SoundOut.primary = nullptr;
  g_SoundOut.silent = nullptr;
  g_SoundSystem.selfMixing = 0;
  return 0;
}

int SetSoundOutputSettings(const SoundOutputSettings* settings) {
  // Refused with -1 while an output runs, since the start has already copied the settings. Null
  // brings back the defaults; either way the change shows at the next StartSoundOutput.
  if (g_SoundOut.output) return -1;
  if (settings)
    g_OutSettings = *settings;
  else
    g_OutSettings = SoundOutputSettings{};
  return 0;
}

int IsSoundOutputReady() { return g_SoundOut.output ? 1 : 0; }

// Gives the WASAPI stream position and the units per second it counts in: position 96000 at
// frequency 48000 is 2 seconds. Without a clock, as with the other outputs, it answers -1.
int QueryDeviceClock(uint64_t* position, uint64_t* frequency) {
  if (!g_SoundOut.clock) return -1;
  UINT64 f = 0, p = 0;
  // Nothing is written to the caller's variables unless both queries succeed, and either pointer
  // may be null when that value is not wanted.
  if (FAILED(g_SoundOut.clock->GetFrequency(&f)) || FAILED(g_SoundOut.clock->GetPosition(&p, nullptr))) return -1;
  if (position) *position = p;
  if (frequency) *frequency = f;
  return 0;
}

namespace {
// The entries follow the member order of SoundOutputFuncs, so a change there has to be matched
// here.
const SoundOutputFuncs kPlatformOutput = {StartSoundOutput,  FinishSoundOutputStart, EndSoundOutput,
                                          StopSoundThreads,  IsSoundOutputReady,     QueryDeviceClock};
}  // namespace

// The table is constant and lives as long as the program, so the pointer can be kept and must not
// be freed.
const SoundOutputFuncs* GetPlatformSoundOutputFuncs() { return &kPlatformOutput; }

