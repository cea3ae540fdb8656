// ZkSoundAsioWin: ASIO output (see ZkSoundAsioWin.h). Registry values are outside input:
// every text read is cut to its buffer and terminated before use. What a driver reports is
// checked before the mixer relies on it: a sample type the mixer cannot write, a buffer size
// below one frame, a rate the format cannot hold or buffers it did not give refuse the start.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundAsioWin.cpp"

#include "ZkSoundAsioWin.h"

#include <cstring>

#include "../ZkLog.h"
#include "../ZkSound.h"
#include "../ZkSoundAsio.h"
#include "../ZkSoundMix.h"
#include "../ZkSystemWindow.h"
#include "ZkSoundWin.h"
#include "ZkWinAPI.h"

// Finds the installed ASIO drivers through the registry, loads the first and lets it pull mixed
// sound. StartAsioOutput settles buffer size, sample type and rate with the driver before making
// buffers and starting it; once the driver is loaded, failures leave through FailLoaded, which
// releases it. While running, the driver calls AsioOnBufferSwitch, which mixes straight into the
// driver's own buffers. The steps share this state, whose `chosen` index selects the driver, along
// with the device and mixer formats in g_SoundOut and g_SoundSystem. EndAsioOutput stops the
// driver before it gives up the buffers.
AsioOutputState g_AsioOut;

namespace {

// A text value of a key into `text` (`bytes` bytes, terminated); false when it cannot be read.
bool ReadText(HKEY key, const wchar_t* name, wchar_t* text, DWORD bytes) {
  // Offers the registry one unit less than the buffer holds: 254 of 256 bytes for a 128-unit text.
  // Registry strings may be stored without a terminator, and the zero fill then supplies it. A
  // longer value makes the query fail, so it is refused rather than cut.
  DWORD type = 0, size = bytes - sizeof(wchar_t);
  std::memset(text, 0, bytes);
  if (g_SystemApi.RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  text[bytes / sizeof(wchar_t) - 1] = 0;
  return true;
}

void Lower(wchar_t* text) { g_SystemApi.CharLowerBuffW(text, DWORD(wcslen(text))); }

// Holds the keys ListOne opens, so each of its returns closes them, inner keys before outer ones.
// Keys not reached are still null and are skipped.
struct Keys {
  HKEY driver = nullptr, classes = nullptr, clsid = nullptr, server = nullptr;
  ~Keys() {
    for (HKEY k : {server, clsid, classes, driver}) {
      if (k != nullptr) RegCloseKey(k);
    }
  }
};

// Unreadable registry data gives Stop, while a driver whose DLL is absent gives Next, so one
// uninstalled driver does not hide those after it.
enum class Step { Next, Stop };

// One registry index: Next goes on with the next index, Stop ends the list.
Step ListOne(HKEY asio, DWORD i, AsioDriverList* list) {
  wchar_t keyName[257] = {};
  // Also the normal end of the list: the call fails once the index passes the last key.
  if (g_SystemApi.RegEnumKeyW(asio, i, keyName, 256) != ERROR_SUCCESS) return Step::Stop;
  keyName[256] = 0;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバキー名は %s です"), int(i), keyName);
  Keys k;
  if (g_SystemApi.RegOpenKeyExW(asio, keyName, 0, KEY_READ, &k.driver) != ERROR_SUCCESS) return Step::Stop;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバキー階層の取得に成功しました"), int(i));
  wchar_t clsidText[128];
  if (!ReadText(k.driver, L"clsid", clsidText, sizeof clsidText)) return Step::Stop;
  Lower(clsidText);
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のCLSIDは %s です"), int(i), clsidText);

  if (g_SystemApi.RegOpenKeyW(HKEY_CLASSES_ROOT, L"clsid", &k.classes) != ERROR_SUCCESS) return Step::Stop;
  wchar_t path[256] = {};
  // Walks the class ids one by one; both texts are in lower case, so the comparison ignores the
  // case each was stored in. The loop is left by a match or, when the ids run out, by Stop.
  for (DWORD j = 0;; j++) {
    wchar_t subkey[1025] = {};
    if (g_SystemApi.RegEnumKeyW(k.classes, j, subkey, 1024) != ERROR_SUCCESS) return Step::Stop;
    subkey[1024] = 0;
    Lower(subkey);
    if (wcscmp(subkey, clsidText) != 0) continue;
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のCLSIDの情報を発見しました"), int(i));
    if (g_SystemApi.RegOpenKeyExW(k.classes, subkey, 0, KEY_READ, &k.clsid) != ERROR_SUCCESS) return Step::Stop;
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました"), int(i));
    if (g_SystemApi.RegOpenKeyExW(k.clsid, L"InprocServer32", 0, KEY_READ, &k.server) != ERROR_SUCCESS) {
      return Step::Stop;
    }
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバのパスキーの取得に成功しました"), int(i));
    // The null name reads the key's default value, where COM keeps the path of an in-process
    // server.
    if (!ReadText(k.server, nullptr, path, sizeof path)) return Step::Stop;
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバのパスは %s です"), int(i), path);
    break;
  }

  WIN32_FIND_DATAW found;
  // Registry entries can outlive an uninstalled driver, so the DLL itself is looked for before the
  // driver is listed.
  const HANDLE search = g_SystemApi.FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) {
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバDllの存在が確認できませんでした"), int(i));
    return Step::Next;
  }
  g_SystemApi.FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Step::Next;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバDllの存在が確認できました"), int(i));
  // The caller's loop keeps count below the limit, so this slot exists. It is filled in place but
  // joins the list only when count goes up; a class id that cannot be parsed leaves it outside.
  AsioDriverEntry& e = list->drivers[list->count];
  e = AsioDriverEntry{};
  if (FAILED(g_SystemApi.CLSIDFromString(clsidText, &e.clsid))) return Step::Stop;
  const bool described = ReadText(k.driver, L"description", e.name, sizeof e.name);
  if (!described) wcsncpy(e.name, keyName, 255);
  list->count++;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバをリストに追加しました"), int(i));
  // A driver without a readable description is kept under its key name, but the listing ends with
  // it.
  return described ? Step::Next : Step::Stop;
}

}  // namespace

int ListAsioDrivers(AsioDriverList* list) {
  EnsureSystemApi();
  list->count = 0;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバの列挙を開始します"));
  HKEY asio = nullptr;
  if (g_SystemApi.RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asio) == ERROR_SUCCESS) {
    // i counts registry keys and count the drivers accepted: if the DLL of key 0 is missing, key 1
    // fills drivers[0]. Testing count before each round protects the write in ListOne.
    for (DWORD i = 0; list->count < kAsioDriverLimit; i++) {
      if (i == 0) AppendLogFormatUTF16LE(ZK_W("ASIOドライバのレジストリ階層を取得しました"));
      if (ListOne(asio, i, list) == Step::Stop) break;
    }
    RegCloseKey(asio);
  }
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバの列挙が完了しました"));
  return list->count;
}

namespace {

// The formats are copied as raw bytes to and from g_SoundOut.deviceFormat, so the sizes must
// agree.
static_assert(sizeof(D_WAVEFORMATEXTENSIBLE) == sizeof(WAVEFORMATEXTENSIBLE), "device format");

void Log(const ZkWChar* text) { AppendLogTextUTF16LE(text); }

D_IAsioDriver* ChosenDriver() {
  AsioOutputState& a = g_AsioOut;
  // Null for an index outside the list or a slot whose driver was released, so callers must test
  // the result.
  if (a.chosen < 0 || a.chosen >= a.list.count) return nullptr;
  return static_cast<D_IAsioDriver*>(a.list.drivers[a.chosen].driver);
}

// The failure form once the driver is loaded: buffers disposed of when asked, the driver
// released and its slot cleared, the output no longer ready, the log outdented, `text` logged.
int FailLoaded(const ZkWChar* text, bool dispose) {
  D_IAsioDriver* driver = ChosenDriver();
  if (driver != nullptr) {
    // Asked for only after createBuffers has succeeded; earlier there is nothing to dispose of.
    if (dispose) driver->disposeBuffers();
    driver->Release();
    // Clearing the slot keeps a later EndAsioOutput from releasing the driver a second time.
    g_AsioOut.list.drivers[g_AsioOut.chosen].driver = nullptr;
  }
  g_SoundOut.output = nullptr;
  g_SoundSystem.outputFormat.asioOutput = 0;
  // Pairs with the IndentLog in StartAsioOutput, so this function may be called only after that.
  OutdentLog();
  Log(text);
  return -1;
}

// Answers 0 to every selector, which in ASIO means "not supported"; this includes the question
// whether the host takes the time-info form of the buffer switch.
long AsioOnMessage(long, long, void*, double*) { return 0; }

// Covers the table entries the driver listing calls. A new table call there needs its test here,
// or a null pointer could be called.
bool HasListApis() {
  const SystemApiTable& t = g_SystemApi;
  return t.CharLowerBuffW && t.RegOpenKeyW && t.RegEnumKeyW && t.RegOpenKeyExW && t.RegQueryValueExW &&
         t.FindFirstFileW && t.FindClose && t.CLSIDFromString;
}

}  // namespace

int StartAsioOutput() {
  EnsureSystemApi();
  AsioOutputState& a = g_AsioOut;
  g_SoundSystem.selfMixing = 1;
  Log(ZK_W("ASIO の初期化を行います\n"));
  if (!HasListApis()) {
    Log(ZK_W("ASIO の使用に必要な API が使用できませんでした\n"));
    return -1;
  }
  IndentLog();
  if (ListAsioDrivers(&a.list) == 0) {
    OutdentLog();
    Log(ZK_W("ASIOドライバがみつかりませんでした\n"));
    return -1;
  }

  a.chosen = 0;
  AsioDriverEntry& entry = a.list.drivers[0];
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバをロードします"));
  void* loaded = nullptr;
  // ASIO drivers have no common interface id: the class id is passed as the interface id too.
  if (FAILED(g_SystemApi.CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, entry.clsid, &loaded)) ||
      loaded == nullptr) {
    entry.driver = nullptr;
    OutdentLog();
    Log(ZK_W("ASIOドライバのロードに失敗しました\n"));
    return -1;
  }
  // Stored before init, because FailLoaded finds the driver to release through this slot.
  entry.driver = loaded;
  D_IAsioDriver* driver = static_cast<D_IAsioDriver*>(loaded);
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバをロードに成功しました"));
  AppendLogFormatUTF16LE(ZK_W("ASIOを初期化します"));

  // init reports success as true, unlike the later calls, which return kAsioOk.
  if (!driver->init(QueryMainWindow())) return FailLoaded(ZK_W("ASIOの初期化に失敗しました\n"), false);
  AppendLogFormatUTF16LE(ZK_W("ASIOを初期化に成功しました"));
  AppendLogFormatUTF16LE(ZK_W("ASIOのバッファサイズを取得します"));

  long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  if (driver->getBufferSize(&minimum, &maximum, &preferred, &granularity) != kAsioOk)
    return FailLoaded(ZK_W("ASIOの作成可能なバッファサイズの取得に失敗しました\n"), false);
  a.minimumSize = int32_t(minimum);
  a.maximumSize = int32_t(maximum);
  a.preferredSize = int32_t(preferred);
  a.granularity = int32_t(granularity);
  a.bufferSize = ChooseAsioBufferSize(a.minimumSize, a.maximumSize, a.preferredSize, a.given, a.requestedSize);
  // No frames to mix into: the driver's sizes are of no use.
  if (a.bufferSize < 1) return FailLoaded(ZK_W("ASIOの作成可能なバッファサイズの取得に失敗しました\n"), false);
  AppendLogFormatUTF16LE(ZK_W("ASIOのバッファサイズの取得に成功しました"));
  AppendLogFormatUTF16LE(ZK_W("\t最小バッファサイズ   : %d"), int(a.minimumSize));
  AppendLogFormatUTF16LE(ZK_W("\t最大バッファサイズ   : %d"), int(a.maximumSize));
  AppendLogFormatUTF16LE(ZK_W("\t優先バッファサイズ   : %d"), int(a.preferredSize));
  AppendLogFormatUTF16LE(ZK_W("\tバッファサイズの粒度 : %d"), int(a.granularity));
  AppendLogFormatUTF16LE(ZK_W("\t使用するバッファサイズ : %d"), int(a.bufferSize));

  std::memset(a.buffers, 0, sizeof a.buffers);
  // Asks for two output channels, 0 and 1, each with its own pair of buffers.
  for (int c = 0; c < 2; c++) {
    a.buffers[c].isInput = 0;
    a.buffers[c].channelNum = c;
  }
  AppendLogFormatUTF16LE(ZK_W("ASIOのチャンネル情報を取得します"));
  AsioChannelInfo channel{};
  channel.channel = 0;
  channel.isInput = 0;
  if (driver->getChannelInfo(&channel) != kAsioOk) return FailLoaded(ZK_W("ASIOのチャンネル情報の取得に失敗しました\n"), false);
  AppendLogFormatUTF16LE(ZK_W("ASIOのチャンネル情報の取得に成功しました"));
  // Only channel 0 was queried; its sample type is used for both channels.
  const AsioSampleTypeInfo* type = FindAsioSampleType(int32_t(channel.type));
  if (type == nullptr || !CanMixAsioSampleType(int32_t(channel.type))) {
    AppendLogFormatUTF16LE(ZK_W("\tフォーマットタイプ : %d"), int(channel.type));
    return FailLoaded(ZK_W("ASIOのフォーマットタイプに対応していません\n"), false);
  }
  AppendLogFormatUTF16LE(ZK_W("\tフォーマットタイプ : %s"), type->Name);

  const double asked = a.given ? double(a.requestedRate) : 44100.0;
  AppendLogFormatUTF16LE(ZK_W("ASIOのサンプルレートを %dHz に設定します"), int(asked));
  // A refused rate is logged but does not end the start. The rate read back below is what counts:
  // if 44100 is refused and the driver stays at 48000, the formats are built for 48000.
  AppendLogFormatUTF16LE(driver->setSampleRate(asked) != kAsioOk ? ZK_W("ASIOのサンプルレートの設定に失敗しました")
                                                                 : ZK_W("ASIOのサンプルレートの設定に成功しました"));
  AppendLogFormatUTF16LE(ZK_W("ASIOのサンプルレートを取得します"));
  double rate = 0.0;
  if (driver->getSampleRate(&rate) != kAsioOk) return FailLoaded(ZK_W("ASIOのサンプルレートの取得に失敗しました\n"), false);
  D_WAVEFORMATEXTENSIBLE device{};
  // Built in local copies, so a refused rate leaves the shared formats as they were.
  MixerOutputFormat mixer = g_SoundSystem.outputFormat;
  // A rate the format cannot hold (zero, negative, not a number) is no usable rate.
  if (BuildAsioDeviceFormat(int32_t(channel.type), rate, &device, &mixer) < 0)
    return FailLoaded(ZK_W("ASIOのサンプルレートの取得に失敗しました\n"), false);
  AppendLogFormatUTF16LE(ZK_W("ASIOのサンプルレートの取得に成功しました"));
  AppendLogFormatUTF16LE(ZK_W("\tサンプルレート : %.3f"), rate);
  std::memcpy(&g_SoundOut.deviceFormat, &device, sizeof device);
  g_SoundSystem.outputFormat = mixer;
  // Size of one sample of one channel, as the channels are not interleaved: 32 bits give 4 bytes.
  a.bytesPerSample = type->Bits / 8;

  // Kept in the global state because the driver holds on to the pointer after createBuffers
  // returns. The null entry is the time-info switch, which AsioOnMessage declines.
  a.callbacks = AsioCallbacks{AsioOnBufferSwitch, AsioOnRateChange, AsioOnMessage, nullptr};
  AppendLogFormatUTF16LE(ZK_W("ASIOのバッファを作成します"));
  if (driver->createBuffers(a.buffers, 2, long(a.bufferSize), &a.callbacks) != kAsioOk)
    return FailLoaded(ZK_W("ASIOのバッファー作成に失敗しました\n"), false);
  // Buffers the driver did not give would be written through null pointers.
  for (int c = 0; c < 2; c++) {
    if (a.buffers[c].buffers[0] == nullptr || a.buffers[c].buffers[1] == nullptr)
      return FailLoaded(ZK_W("ASIOのバッファー作成に失敗しました\n"), true);
  }
  AppendLogFormatUTF16LE(ZK_W("ASIOのバッファの作成に成功しました"));

  if (AllocMixBuffer(type->IsFloat, a.bufferSize) < 0)
    return FailLoaded(ZK_W("自前ミキシング作業用バッファの確保に失敗しました\n"), true);

  // Ready before the driver runs: its first buffer switch may come at once.
  g_SoundOut.output = reinterpret_cast<void*>(1);
  AppendLogFormatUTF16LE(ZK_W("ASIOのサウンドの再生を開始します"));
  // The sizes, buffers and mix buffer that AsioOnBufferSwitch uses must all be set by this point.
  if (driver->start() != kAsioOk) return FailLoaded(ZK_W("ASIOのサウンドの再生の開始に失敗しました\n"), true);
  OutdentLog();
  Log(ZK_W("ASIO の初期化に成功しました\n"));
  return 0;
}

int EndAsioOutput() {
  D_IAsioDriver* driver = ChosenDriver();
  if (driver != nullptr) {
    // Stopped first, so that no buffer switch writes into buffers already disposed of. With no
    // driver loaded, the whole block is skipped and a repeated call does no harm.
    driver->stop();
    driver->disposeBuffers();
    driver->Release();
    g_AsioOut.list.drivers[g_AsioOut.chosen].driver = nullptr;
  }
  g_SoundSystem.outputFormat.asioOutput = 0;
  return 0;
}

void AsioOnBufferSwitch(long index, AsioBool) {
  // Only the two halves exist.
  if (index != 0 && index != 1) return;
  AsioOutputState& a = g_AsioOut;
  // index names the half the driver wants filled next. With 512 frames of 4-byte samples, each
  // channel receives 2048 bytes.
  MixPlayingBuffers(a.buffers[0].buffers[index], a.buffers[1].buffers[index], a.bytesPerSample, a.bufferSize);
  D_IAsioDriver* driver = ChosenDriver();
  // Comes after the mixing, since it tells the driver that the half is filled. Support is optional
  // in ASIO, so the result is ignored.
  if (driver != nullptr) driver->outputReady();
}

void AsioOnRateChange(double rate) {
  D_WAVEFORMATEXTENSIBLE device;
  // The change is worked out on a copy, and the shared device format is replaced only when the
  // rate is accepted.
  std::memcpy(&device, &g_SoundOut.deviceFormat, sizeof device);
  if (ApplyAsioRateChange(rate, &device, &g_SoundSystem.outputFormat) == 0)
    std::memcpy(&g_SoundOut.deviceFormat, &device, sizeof device);
}
