// The current-folder calls of the base functions: round trip, and paths that would be cut
// are refused instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ZkBaseFn.h"
#include "ZkChar.h"
#include "ZkSystemApi.h"

namespace {

class CurrentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryW(MAX_PATH, original_);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"ZkBaseFn\u3042";
    CreateDirectoryW(folder_.c_str(), nullptr);
    savedState_ = g_CharCodeState;
    g_CharCodeState = {TCS_SHIFTJIS, TCF_SHIFTJIS, TCF_UTF16LE};
  }
  void TearDown() override {
    SetCurrentDirectoryW(original_);
    RemoveDirectoryW(folder_.c_str());
    g_CharCodeState = savedState_;
  }
  wchar_t original_[MAX_PATH];
  std::wstring folder_;
  CharCodeState savedState_{};
};

TEST_F(CurrentFolder, RoundTrip) {
  ASSERT_EQ(BaseFn_SetCurrentDir(folder_.c_str()), 0);
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::wstring(buffer), folder_);
  EXPECT_EQ(BaseFn_SetCurrentDir(L"Z:\\no such folder here"), -1);
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::wstring(buffer), folder_);
}

TEST_F(CurrentFolder, TooLongPathsAreRefusedNotCut) {
  ASSERT_EQ(BaseFn_SetCurrentDir(folder_.c_str()), 0);
  // A path of 1023 units fits the 2048-byte buffer with its terminator; one more does not.
  // Its first 1023 units name this very folder, which a cut path would enter.
  std::wstring padded = folder_ + L"\\" + std::wstring(1023 - folder_.size() - 1, L'.');
  ASSERT_EQ(padded.size(), 1023u);
  std::wstring tooLong = padded + L"x";
  EXPECT_EQ(BaseFn_SetCurrentDir(tooLong.c_str()), -1);
  EXPECT_EQ(BaseFn_SetCurrentDir(std::wstring(5000, L'a').c_str()), -1);
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(std::wstring(BaseFn_GetCurrentDir(buffer, sizeof buffer)), folder_);
}

TEST_F(CurrentFolder, ASmallBufferGetsNoCutFolder) {
  ASSERT_EQ(BaseFn_SetCurrentDir(folder_.c_str()), 0);
  std::wstring buffer(folder_.size() + 1, L'#');
  // Exactly enough, then one unit too little.
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer.data(), buffer.size() * 2), buffer.data());
  EXPECT_EQ(std::wstring(buffer.c_str()), folder_);
  buffer.assign(folder_.size() + 1, L'#');
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer.data(), folder_.size() * 2), nullptr);
  EXPECT_EQ(buffer[0], L'\0') << "an empty text instead";
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer.data(), 1), nullptr);
}

TEST_F(CurrentFolder, TheNarrowRoadRefusesTooSmallBuffersToo) {
  EnsureSystemApi();
  int32_t wide = g_SystemApi.wideWorks;
  g_SystemApi.wideWorks = 0;
  // An ASCII folder: Wine's A entry points read the system's own code page.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring ascii = std::wstring(temp) + L"ZkBaseFnNarrow";
  CreateDirectoryW(ascii.c_str(), nullptr);
  EXPECT_EQ(BaseFn_SetCurrentDir(ascii.c_str()), 0);
  wchar_t buffer[MAX_PATH];
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::wstring(buffer), ascii);
  EXPECT_EQ(BaseFn_GetCurrentDir(buffer, 8), nullptr);
  g_SystemApi.wideWorks = wide;
  SetCurrentDirectoryW(original_);
  RemoveDirectoryW(ascii.c_str());
}

}  // namespace
