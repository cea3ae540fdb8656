// ZkSoundAsioWin: the ASIO driver list (see ZkSoundAsioWin.h). Registry values are outside
// input: every text read is cut to its buffer and terminated before use.
// TODO: the ASIO start-up, buffer switch and end (driver calls through the driver
// interface) are not built, and the device choice never offers ASIO.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundAsioWin.cpp"

#include "ZkSoundAsioWin.h"

#include <cstring>

#include "../ZkLog.h"
#include "ZkWinAPI.h"

namespace {

// A text value of a key into `text` (`bytes` bytes, terminated); false when it cannot be read.
bool ReadText(HKEY key, const wchar_t* name, wchar_t* text, DWORD bytes) {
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

struct Keys {
  HKEY driver = nullptr, classes = nullptr, clsid = nullptr, server = nullptr;
  ~Keys() {
    for (HKEY k : {server, clsid, classes, driver}) {
      if (k != nullptr) RegCloseKey(k);
    }
  }
};

enum class Step { Next, Stop };

// One registry index: Next goes on with the next index, Stop ends the list.
Step ListOne(HKEY asio, DWORD i, AsioDriverList* list) {
  wchar_t keyName[257] = {};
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
    if (!ReadText(k.server, nullptr, path, sizeof path)) return Step::Stop;
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバのパスは %s です"), int(i), path);
    break;
  }

  WIN32_FIND_DATAW found;
  const HANDLE search = g_SystemApi.FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) {
    AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバDllの存在が確認できませんでした"), int(i));
    return Step::Next;
  }
  g_SystemApi.FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Step::Next;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバDllの存在が確認できました"), int(i));
  AsioDriverEntry& e = list->drivers[list->count];
  e = AsioDriverEntry{};
  if (FAILED(g_SystemApi.CLSIDFromString(clsidText, &e.clsid))) return Step::Stop;
  const bool described = ReadText(k.driver, L"description", e.name, sizeof e.name);
  if (!described) wcsncpy(e.name, keyName, 255);
  list->count++;
  AppendLogFormatUTF16LE(ZK_W("ASIOドライバNo.%d のドライバをリストに追加しました"), int(i));
  return described ? Step::Next : Step::Stop;
}

}  // namespace

int ListAsioDrivers(AsioDriverList* list) {
  EnsureSystemApi();
  list->count = 0;
  AppendLogTextUTF16LE(ZK_W("ASIOドライバの列挙を開始します"));
  HKEY asio = nullptr;
  if (g_SystemApi.RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asio) == ERROR_SUCCESS) {
    for (DWORD i = 0; list->count < kAsioDriverLimit; i++) {
      if (i == 0) AppendLogTextUTF16LE(ZK_W("ASIOドライバのレジストリ階層を取得しました"));
      if (ListOne(asio, i, list) == Step::Stop) break;
    }
    RegCloseKey(asio);
  }
  AppendLogTextUTF16LE(ZK_W("ASIOドライバの列挙が完了しました"));
  return list->count;
}
