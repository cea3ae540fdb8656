// Wide-or-narrow wrappers. Wine's W entry points work, so the narrow road is tested with the
// wide-works flag forced off: against the real A entry points (ASCII texts, whose bytes are
// the same in every char format) and against stand-ins put into the system API table that
// record what the wrapper passes.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZkChar.h"
#include "ZkMemory.h"
#include "ZkSystemApi.h"
#include "Windows/ZkWinAPI.h"

namespace {

class WinAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureSystemApi();
    // Copied after EnsureSystemApi, so what TearDown restores is the table as that call left it,
    // and before the test changes an entry.
    savedTable_ = new SystemApiTable;
    std::memcpy(static_cast<void*>(savedTable_), static_cast<const void*>(&g_SystemApi), sizeof g_SystemApi);
    savedState_ = g_CharCodeState;
    // A fixed Shift-JIS state keeps the expected narrow bytes independent of the machine's own
    // code page.
    g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so the name is appended without one.
    folder_ = std::wstring(temp) + L"ZkWinAPITest";
    // The result is not checked: the folder stays after a test, so later calls fail because it
    // already exists.
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    std::memcpy(static_cast<void*>(&g_SystemApi), static_cast<const void*>(savedTable_), sizeof g_SystemApi);
    delete savedTable_;
    g_CharCodeState = savedState_;
  }
  void Narrow() { g_SystemApi.wideWorks = 0; }
  void WideRoad() { g_SystemApi.wideWorks = 1; }

  SystemApiTable* savedTable_ = nullptr;
  CharCodeState savedState_{};
  std::wstring folder_;
};

// --- Stand-ins recording what reaches the system ---------------------------------------

std::string g_narrowSeen;
// Kept as a bare address to compare, not to read: it may be an atom, or a text that is gone by
// then.
const void* g_pointerSeen = nullptr;
int g_allocsDuringCall = 0;

HANDLE WINAPI RecordCreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  g_narrowSeen = name ? name : "<null>";
  g_allocsDuringCall = GetMemAllocCount();
  return reinterpret_cast<HANDLE>(uintptr_t(0x1234));
}
HANDLE WINAPI RecordCreateFileW(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  g_pointerSeen = name;
  return reinterpret_cast<HANDLE>(uintptr_t(0x5678));
}
// The class is recorded as an address only: an atom travels in the pointer argument, and reading
// it as text would fault.
HWND WINAPI RecordFindWindowA(LPCSTR cls, LPCSTR title) {
  g_pointerSeen = cls;
  g_narrowSeen = title ? title : "<null>";
  return nullptr;
}
// Takes exactly count bytes, as a counted text needs no terminator. A wrong count therefore shows
// as a cut or overlong string.
BOOL WINAPI RecordTextOutA(HDC, int, int, LPCSTR text, int count) {
  g_narrowSeen.assign(text, size_t(count));
  return TRUE;
}
// Reports failure, so the caller has no search to close and the find data stays unfilled.
HANDLE WINAPI RecordFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW) {
  g_pointerSeen = pattern;
  return INVALID_HANDLE_VALUE;
}

TEST_F(WinAPI, WideRoadPassesArgumentsUnchanged) {
  WideRoad();
  g_SystemApi.CreateFileW = RecordCreateFileW;
  const wchar_t* name = L"\u3042.txt";
  EXPECT_EQ(WinAPI_CreateFile(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            reinterpret_cast<HANDLE>(uintptr_t(0x5678)));
  // Compares addresses, not texts: a converted or copied name would have equal characters but fail
  // here.
  EXPECT_EQ(g_pointerSeen, name);
  EXPECT_EQ(WinAPI_CreateFile(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            reinterpret_cast<HANDLE>(uintptr_t(0x5678)));
  // The previous call left the name's address here, so null proves that this call was recorded
  // too.
  EXPECT_EQ(g_pointerSeen, nullptr);
  g_SystemApi.FindFirstFileW = RecordFindFirstFileW;
  WIN32_FIND_DATAW data;
  WinAPI_FindFirstFile(name, &data);
  EXPECT_EQ(g_pointerSeen, name);
}

TEST_F(WinAPI, NarrowRoadConvertsIntoTheCharFormat) {
  Narrow();
  g_SystemApi.CreateFileA = RecordCreateFileA;
  WinAPI_CreateFile(L"\u3042a\u30BD.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // U+30BD is 83 5C in Shift-JIS, and its second byte equals a backslash, so it must not be taken
  // for a path separator. The literal is split because the letter a would otherwise be read as
  // another digit of the hex escape.
  EXPECT_EQ(g_narrowSeen, "\x82\xA0" "a\x83\x5C.txt");
  g_CharCodeState = {TCS_UTF8, TCF_UTF8, TCF_UTF16LE};
  // U+1F600 is two units in UTF-16 and has to become one four-byte UTF-8 sequence, not two
  // sequences of three bytes.
  WinAPI_CreateFile(L"\u3042\U0001F600", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(g_narrowSeen, "\xE3\x81\x82\xF0\x9F\x98\x80");
  // Class atoms stay as they are, null texts stay null.
  g_SystemApi.FindWindowA = RecordFindWindowA;
  // A value whose upper bits are all zero is an atom, not the address of a text, so it must not go
  // through the conversion.
  WinAPI_FindWindow(MAKEINTRESOURCEW(0xC123), nullptr);
  EXPECT_EQ(g_pointerSeen, reinterpret_cast<const void*>(uintptr_t(0xC123)));
  EXPECT_EQ(g_narrowSeen, "<null>");
  // Counted texts pass the converted count.
  g_SystemApi.TextOutA = RecordTextOutA;
  // Only three of the six characters count. U+3042 takes three bytes in UTF-8 and b and c one
  // each, so 5 must be passed; passing on 3 would record the first character alone.
  EXPECT_TRUE(WinAPI_TextOut(nullptr, 0, 0, L"\u3042bcdef", 3));
  EXPECT_EQ(g_narrowSeen, "\xE3\x81\x82" "bc");
}

TEST_F(WinAPI, LongTextsTakeAHeapBlock) {
  Narrow();
  g_SystemApi.CreateFileA = RecordCreateFileA;
  int before = GetMemAllocCount();
  // 80 characters need 80 x 6 + 16 = 496 bytes: the call's own area.
  std::wstring path(80, L'a');
  WinAPI_CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(g_allocsDuringCall, before);
  EXPECT_EQ(g_narrowSeen, std::string(80, 'a'));
  // 90 characters need 556 bytes: a heap block, freed after the call.
  path.assign(90, L'b');
  WinAPI_CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Together with the 80-character call this brackets the switch: the call's own area holds 496
  // bytes but not 556.
  EXPECT_EQ(g_allocsDuringCall, before + 1);
  EXPECT_EQ(GetMemAllocCount(), before);
  EXPECT_EQ(g_narrowSeen, std::string(90, 'b'));
}

TEST_F(WinAPI, FilesOnBothRoads) {
  std::wstring name = folder_ + L"\\narrow-file.txt";
  for (int road = 0; road < 2; road++) {
    // Road 0 is the narrow one and road 1 the wide one, here and in the loops of the later tests.
    g_SystemApi.wideWorks = road;
    HANDLE f = WinAPI_CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << "road " << road;
    DWORD written = 0;
    WriteFile(f, "12345", 5, &written, nullptr);
    CloseHandle(f);
    WIN32_FIND_DATAW data;
    // The fill makes any field the wrapper leaves unwritten visible: an unset nFileSizeHigh would
    // read 0xCCCCCCCC instead of 0.
    std::memset(&data, 0xCC, sizeof data);
    std::wstring pattern = folder_ + L"\\narrow-*.txt";
    HANDLE find = WinAPI_FindFirstFile(pattern.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << "road " << road;
    EXPECT_STREQ(data.cFileName, L"narrow-file.txt") << "road " << road;
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // One file matches the pattern, so the search must end here.
    EXPECT_FALSE(WinAPI_FindNextFile(find, &data));
    FindClose(find);
    EXPECT_TRUE(WinAPI_DeleteFile(name.c_str())) << "road " << road;
    // Asked through the system directly, so the check does not rest on the wrapper under test.
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(WinAPI, FoldersAndTemporaryFilesOnBothRoads) {
  wchar_t original[MAX_PATH];
  // The current directory belongs to the whole process and the fixture does not save it, so each
  // pass puts it back at its end.
  GetCurrentDirectoryW(MAX_PATH, original);
  std::wstring results[2];
  for (int road = 0; road < 2; road++) {
    g_SystemApi.wideWorks = road;
    ASSERT_TRUE(WinAPI_SetCurrentDirectory(folder_.c_str())) << "road " << road;
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = WinAPI_GetCurrentDirectory(MAX_PATH, buffer);
    EXPECT_EQ(n, DWORD(folder_.size())) << "road " << road;
    results[road] = buffer;
    // Too small a buffer is not cut: it stays untouched and the size it needs comes back.
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    // On success the length comes back without the terminator, as above; for a short buffer the
    // needed size includes it, hence the + 1.
    EXPECT_EQ(WinAPI_GetCurrentDirectory(4, small), DWORD(folder_.size() + 1)) << "road " << road;
    EXPECT_EQ(small[0], L'x');
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD t = WinAPI_GetTempPath(MAX_PATH + 1, temp);
    EXPECT_GT(t, 0u);
    EXPECT_EQ(std::wstring(temp).size(), size_t(t));
    wchar_t tempName[MAX_PATH] = {};
    // With a unique number of 0 the system picks a number and also creates the file, which is why
    // it is deleted below.
    EXPECT_NE(WinAPI_GetTempFileName(folder_.c_str(), L"zk", 0, tempName), 0u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(std::wstring(tempName).rfind(folder_ + L"\\zk", 0), 0u) << "road " << road;
    EXPECT_TRUE(WinAPI_DeleteFile(tempName));
    SetCurrentDirectoryW(original);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[1], folder_);
}

TEST_F(WinAPI, RegistryAndModulesOnBothRoads) {
  std::wstring names[2];
  std::wstring values[2];
  for (int road = 0; road < 2; road++) {
    g_SystemApi.wideWorks = road;
    EXPECT_EQ(WinAPI_GetModuleHandle(L"kernel32.dll"), GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(WinAPI_GetModuleHandle(nullptr), GetModuleHandleW(nullptr));
    HKEY key = nullptr;
    ASSERT_EQ(WinAPI_RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                  KEY_READ, &key),
              ERROR_SUCCESS);
    BYTE data[256] = {};
    // In: the buffer's size in bytes. Out: the bytes stored, terminator included, so the narrow
    // value below is built from size - 1 characters.
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(WinAPI_RegQueryValueEx(key, L"CurrentVersion", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // The data bytes pass unchanged: A text on the narrow road, UTF-16 on the wide one.
    values[road] = road ? std::wstring(reinterpret_cast<wchar_t*>(data))
                        : std::wstring(reinterpret_cast<char*>(data), reinterpret_cast<char*>(data) + size - 1);
    RegCloseKey(key);
    HKEY software = nullptr;
    ASSERT_EQ(WinAPI_RegOpenKey(HKEY_LOCAL_MACHINE, L"Software", &software), ERROR_SUCCESS);
    wchar_t name[256] = {};
    ASSERT_EQ(WinAPI_RegEnumKey(software, 0, name, 256), ERROR_SUCCESS);
    names[road] = name;
    RegCloseKey(software);
  }
  EXPECT_EQ(names[0], names[1]);
  EXPECT_FALSE(names[0].empty());
  EXPECT_EQ(values[0], values[1]);
}

TEST_F(WinAPI, VersionOnBothRoads) {
  OSVERSIONINFOEXW info[2];
  for (int road = 0; road < 2; road++) {
    g_SystemApi.wideWorks = road;
    EXPECT_EQ(WinAPI_GetVersionEx(nullptr), 0) << "road " << road;
    std::memset(&info[road], 0, sizeof info[road]);
    // The extended size asks for the fields behind the plain structure too; wProductType, compared
    // below, is one of them.
    info[road].dwOSVersionInfoSize = sizeof info[road];
    ASSERT_TRUE(WinAPI_GetVersionEx(reinterpret_cast<LPOSVERSIONINFOW>(&info[road])));
  }
  EXPECT_EQ(info[0].dwMajorVersion, info[1].dwMajorVersion);
  EXPECT_EQ(info[0].dwMinorVersion, info[1].dwMinorVersion);
  EXPECT_EQ(info[0].dwBuildNumber, info[1].dwBuildNumber);
  EXPECT_STREQ(info[0].szCSDVersion, info[1].szCSDVersion);
  EXPECT_EQ(info[0].wProductType, info[1].wProductType);
  for (int road = 0; road < 2; road++) {
    g_SystemApi.wideWorks = road;
    OSVERSIONINFOEXW want = info[1];
    EXPECT_TRUE(WinAPI_VerifyVersionInfo(&want, VER_MAJORVERSION,
                                         VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
    // The same request with a major version one higher must fail, which shows that the condition
    // is really evaluated and not just answered with true.
    want.dwMajorVersion += 1;
    EXPECT_FALSE(WinAPI_VerifyVersionInfo(&want, VER_MAJORVERSION,
                                          VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
  }
}

// Returning nonzero would continue the enumeration. The test below expects no call at all, so its
// counter must stay 0.
int CALLBACK CountFonts(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM counter) {
  ++*reinterpret_cast<int*>(counter);
  return 1;
}

TEST_F(WinAPI, MembersWithoutANarrowRoad) {
  Narrow();
  HDC dc = GetDC(nullptr);
  LOGFONTW font = {};
  font.lfCharSet = DEFAULT_CHARSET;
  int count = 0;
  // Without a narrow road the wrapper answers -1 and never calls back; the character placement
  // below answers 0.
  EXPECT_EQ(WinAPI_EnumFontFamiliesEx(dc, &font, CountFonts, reinterpret_cast<LPARAM>(&count), 0), -1);
  EXPECT_EQ(count, 0);
  GCP_RESULTSW results = {};
  results.lStructSize = sizeof results;
  EXPECT_EQ(WinAPI_GetCharacterPlacement(dc, L"ab", 2, 0, &results, 0), 0u);
  ReleaseDC(nullptr, dc);
}

TEST_F(WinAPI, OwnStringCodeOnTheNarrowRoad) {
  Narrow();
  // Null out the W entries: the narrow road must not touch them.
  g_SystemApi.lstrlenW = nullptr;
  g_SystemApi.lstrcmpW = nullptr;
  g_SystemApi.lstrcpyW = nullptr;
  g_SystemApi.lstrcpynW = nullptr;
  g_SystemApi.CharLowerBuffW = nullptr;
  EXPECT_EQ(WinAPI_lstrlen(L"ab\u3042"), 3);
  EXPECT_EQ(WinAPI_lstrlen(nullptr), 0);
  EXPECT_LT(WinAPI_lstrcmp(L"abc", L"abd"), 0);
  EXPECT_EQ(WinAPI_lstrcmp(L"abc", L"abc"), 0);
  wchar_t buffer[8];
  EXPECT_EQ(WinAPI_lstrcpy(buffer, L"xyz"), buffer);
  EXPECT_STREQ(buffer, L"xyz");
  // The limit of 4 includes the terminator, so three characters are copied.
  EXPECT_EQ(WinAPI_lstrcpyn(buffer, L"abcdef", 4), buffer);
  EXPECT_STREQ(buffer, L"abc");
  wchar_t text[] = L"MiXeD \u00C9";
  // The count covers the whole text: five letters, the space and U+00C9. The accented capital is
  // processed but keeps its case.
  EXPECT_EQ(WinAPI_CharLowerBuff(text, 7), 7u);
  EXPECT_STREQ(text, L"mixed \u00C9") << "ASCII letters only";
}

TEST_F(WinAPI, WindowClassAndMessagesOnTheNarrowRoad) {
  Narrow();
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZkNarrowClass";
  ATOM atom = WinAPI_RegisterClassEx(&wc);
  ASSERT_NE(atom, 0);
  HWND window = WinAPI_CreateWindowEx(0, L"ZkNarrowClass", L"Narrow title", WS_OVERLAPPED, 0, 0, 64, 64, nullptr,
                                      nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(WinAPI_FindWindow(L"ZkNarrowClass", L"Narrow title"), window);
  // The atom stands for the class name, and a null title matches any title.
  EXPECT_EQ(WinAPI_FindWindow(MAKEINTRESOURCEW(atom), nullptr), window);
  // The call returns the previous value, which is 0 for a new window.
  EXPECT_EQ(WinAPI_SetWindowLongPtr(window, GWLP_USERDATA, 77), 0);
  EXPECT_EQ(WinAPI_GetWindowLongPtr(window, GWLP_USERDATA), 77);
  EXPECT_TRUE(WinAPI_PostMessage(window, WM_USER + 5, 1, 2));
  MSG msg;
  // The filter admits just the posted message, so others waiting for the window cannot be picked
  // up instead. A failure must stop the test, as msg would be unset.
  ASSERT_TRUE(WinAPI_PeekMessage(&msg, window, WM_USER + 5, WM_USER + 5, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(WinAPI_SendMessage(window, WM_NULL, 0, 0), 0);
  // The window has to go first: a class cannot be unregistered while a window of it exists.
  DestroyWindow(window);
  EXPECT_TRUE(WinAPI_UnregisterClass(L"ZkNarrowClass", wc.hInstance));
}

// --- Object creation on the main thread ------------------------------------------------

TEST_F(WinAPI, CoCreateInstanceOnTheMainThread) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* direct = nullptr;
  ASSERT_EQ(WinAPI_CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&direct), 0),
            S_OK);
  direct->Release();
  // With the flag, on the main thread: the request runs here and now.
  IShellLinkW* viaRequest = nullptr;
  EXPECT_EQ(WinAPI_CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&viaRequest), 1),
            S_OK);
  ASSERT_NE(viaRequest, nullptr);
  viaRequest->Release();
  // The replay rebuilds both identifiers from the argument slots.
  IShellLinkW* replayed = nullptr;
  MainThreadRequest request = {};
  const GUID& c = CLSID_ShellLink;
  const GUID& i = IID_IShellLinkW;
  // The slots hold the class identifier in 0 to 3, the context flags in 5, the interface
  // identifier in 6 to 9 and the result's address in 10. Slot 4 stays 0 from the initialiser.
  request.arguments[0] = c.Data1;
  // Data2 fills the low half and Data3 the high half. The cast comes before the shift, because a
  // 16-bit value would be promoted to a signed int and could overflow it.
  request.arguments[1] = uint32_t(c.Data2) | uint32_t(c.Data3) << 16;
  std::memcpy(&request.arguments[2], c.Data4, 4);
  // The last four bytes of Data4, here 00 00 00 46, are copied in memory order, so the slot's low
  // 32 bits read 0x46000000.
  std::memcpy(&request.arguments[3], c.Data4 + 4, 4);
  request.arguments[5] = CLSCTX_INPROC_SERVER;
  request.arguments[6] = i.Data1;
  request.arguments[7] = uint32_t(i.Data2) | uint32_t(i.Data3) << 16;
  std::memcpy(&request.arguments[8], i.Data4, 4);
  std::memcpy(&request.arguments[9], i.Data4 + 4, 4);
  // The replay writes the object through this address, so the variable must outlive the request.
  request.arguments[10] = uint64_t(reinterpret_cast<uintptr_t>(&replayed));
  EXPECT_EQ(WinAPI_CoCreateInstanceReplay(&request), S_OK);
  ASSERT_NE(replayed, nullptr);
  replayed->Release();
  // Another thread is not served until the loading workers exist.
  HRESULT fromThread = S_OK;
  void* object = nullptr;
  std::thread worker([&] {
    fromThread = WinAPI_CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &object, 1);
  });
  // Joining first makes both results safe to read here, since the thread writes them through
  // references.
  worker.join();
  EXPECT_EQ(fromThread, HRESULT(-1));
  EXPECT_EQ(object, nullptr);
  // Comes last, after each object has been released.
  CoUninitialize();
}

}  // namespace
