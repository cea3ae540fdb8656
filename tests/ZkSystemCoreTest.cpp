// The process-wide flags: end request, asynchronous-load mode and the last error store
// (null text, the 8192-byte bound). Pure: also runs in the native sanitizer build.
#include <gtest/gtest.h>

#include <vector>

#include "ZkSystemCore.h"

namespace {

std::u16string Text(const ZkWChar* p) {
  std::u16string out;
  while (*p) out.push_back(char16_t(*p++));
  return out;
}

TEST(ZkSystemCore, EndRequestIsSetAndCleared) {
  EXPECT_EQ(ClearLibraryEndRequest(), 0);
  EXPECT_EQ(IsLibraryEndRequested(), 0);
  EXPECT_EQ(RequestLibraryEnd(), 0);
  EXPECT_EQ(IsLibraryEndRequested(), 1);
  RequestLibraryEnd();
  EXPECT_EQ(IsLibraryEndRequested(), 1);
  ClearLibraryEndRequest();
  EXPECT_EQ(IsLibraryEndRequested(), 0);
}

TEST(ZkSystemCore, ASyncLoadModeReportsAnyNonZeroFlagAsOne) {
  EXPECT_EQ(GetASyncLoadMode(), 0);  // off at start
  const struct {
    int32_t flag;
    int32_t mode;
  } cases[] = {{5, 1}, {0, 0}, {1, 1}, {-1, 1}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChangeASyncLoadMode(c.flag), 0);
    EXPECT_EQ(g_SystemCore.asyncLoadMode, c.flag) << "stored unchanged";
    EXPECT_EQ(GetASyncLoadMode(), c.mode) << c.flag;
  }
}

TEST(ZkSystemCore, LastErrorKeepsCodeAndText) {
  EXPECT_EQ(StoreLastError(0x1010003, ZK_W("ウィンドウの作成に失敗しました\n")), 0);
  EXPECT_EQ(GetLastErrorCode(), 0x1010003);
  EXPECT_EQ(Text(GetLastErrorText()), u"ウィンドウの作成に失敗しました\n");
  // A null text leaves an empty text with the new code.
  EXPECT_EQ(StoreLastError(0x1010004, nullptr), 0);
  EXPECT_EQ(GetLastErrorCode(), 0x1010004);
  EXPECT_EQ(Text(GetLastErrorText()), u"");
}

TEST(ZkSystemCore, LongTextIsCutToTheStore) {
  static_assert(sizeof g_SystemCore.lastErrorText == 8192, "the store holds 8192 bytes");
  const struct {
    size_t units;
    size_t kept;
  } cases[] = {{4095, 4095}, {4096, 4095}, {9000, 4095}, {10, 10}};
  for (const auto& c : cases) {
    std::vector<ZkWChar> text(c.units + 1, ZkWChar(u'a'));
    text[c.units] = 0;
    text[0] = ZkWChar(u'b');
    StoreLastError(7, text.data());
    const std::u16string stored = Text(GetLastErrorText());
    EXPECT_EQ(stored.size(), c.kept) << c.units;
    EXPECT_EQ(stored[0], u'b');
  }
}

}  // namespace
