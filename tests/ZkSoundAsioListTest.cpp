// The ASIO driver list over registry entries the test writes into its prefix (and removes
// again): drivers whose class is registered with an existing DLL are listed by their
// description, class identifiers match whatever their case, a driver whose DLL is missing
// is passed over with its log line, a driver without a description is listed by its key
// name and ends the list; without the "software\asio" key nothing is listed.
#include <gtest/gtest.h>

#include <string>

#include "Windows/ZkSoundAsioWin.h"
#include "ZkSoundTestSupport.h"

namespace {

struct FakeDriver {
  const wchar_t* key;
  const wchar_t* clsid;  // as written under the driver's key
  const wchar_t* description;  // null: none
  bool dllExists;
};

const wchar_t* const kClassIds[] = {L"{6D0E9A1C-3B5F-4E2A-9A11-5A4D6F727611}", L"{6d0e9a1c-3b5f-4e2a-9a11-5a4d6f727612}",
                                    L"{6D0E9A1C-3B5F-4E2A-9A11-5A4D6F727613}", L"{6D0E9A1C-3B5F-4E2A-9A11-5A4D6F727614}"};

const FakeDriver kDrivers[] = {
    {L"A Morvane driver", kClassIds[0], L"Morvane Fake A", true},
    {L"B Morvane driver", kClassIds[1], L"Morvane Fake B", false},
    {L"C Morvane driver", kClassIds[2], nullptr, true},
    {L"D Morvane driver", kClassIds[3], L"Morvane Fake D", true},
};

void SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

void WriteDrivers() {
  for (const FakeDriver& d : kDrivers) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\ASIO\\") + d.key).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetText(key, L"CLSID", d.clsid);
    if (d.description != nullptr) SetText(key, L"Description", d.description);
    RegCloseKey(key);
    // The class is registered in upper case whatever the driver key says.
    std::wstring upper = d.clsid;
    for (wchar_t& c : upper) c = wchar_t(towupper(c));
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + upper + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetText(key, nullptr, d.dllExists ? ThisProgram() : std::wstring(L"C:\\windows\\system32\\no-such-asio-driver.dll"));
    RegCloseKey(key);
  }
}

void RemoveDrivers() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\ASIO");
  for (const wchar_t* id : kClassIds) {
    std::wstring upper = id;
    for (wchar_t& c : upper) c = wchar_t(towupper(c));
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + upper).c_str());
  }
}

TEST(SoundAsioListTest, DriversFromTheRegistry) {
  RemoveDrivers();
  AsioDriverList list{};
  EXPECT_EQ(ListAsioDrivers(&list), 0);
  EXPECT_TRUE(SoundLogHas(u"ASIOドライバの列挙が完了しました"));

  WriteDrivers();
  EXPECT_EQ(ListAsioDrivers(&list), 2);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(std::wstring(list.drivers[0].name), L"Morvane Fake A");
  EXPECT_EQ(std::wstring(list.drivers[1].name), L"C Morvane driver");
  CLSID expected{};
  ASSERT_EQ(CLSIDFromString(kClassIds[0], &expected), S_OK);
  EXPECT_TRUE(IsEqualGUID(list.drivers[0].clsid, expected));
  EXPECT_EQ(list.drivers[0].driver, nullptr);
  EXPECT_TRUE(SoundLogHas(u"ASIOドライバNo.1 のドライバDllの存在が確認できませんでした"));
  EXPECT_TRUE(SoundLogHas(u"ASIOドライバNo.2 のドライバをリストに追加しました"));
  EXPECT_FALSE(SoundLogHas(u"ASIOドライバNo.3 のドライバキー名は"));
  RemoveDrivers();
}

}  // namespace
