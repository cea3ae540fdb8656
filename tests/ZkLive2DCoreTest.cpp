// The loader of the Live2D Cubism Core against small stand-in DLLs (built by
// ZkModelTests.cmake into stubs/ beside this program): a Core with every entry point, one
// without csmUpdateModel, one with only the names of a 32-bit Core, one without any; none at
// all; a Core planted in the current folder but not beside the program; a set path; and the
// Live2D start and end around a loaded Core. A Core that fails its check must be freed: the
// test deletes the file afterwards, which Windows refuses while the DLL is loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkLive2DCubism4.h"
#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#include "ZkModelFakeBackEnd.h"
#include "ZkUseCLibLive2DCubism4.h"

namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring Stub(const wchar_t* name) { return ProgramFolder() + L"stubs\\" + name + L".dll"; }
std::wstring CoreBesideProgram() { return ProgramFolder() + L"Live2DCubismCore.dll"; }

const wchar_t kLoaded[] = L"Live2DCubismCore.dll の読み込みに成功しました";
const wchar_t kFailed[] = L"Live2DCubismCore.dll の読み込みに失敗しました";

int Count(const std::wstring& text, const std::wstring& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class Live2DCore : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteFileW(CoreBesideProgram().c_str());
    blocks_ = ZkTestLiveBlocks();
    // The first open of a run writes the log afresh: it is opened before it is measured.
    OpenLogFile();
    mark_ = LogFileSize();
  }
  void TearDown() override {
    UnloadLive2DCubismCore();
    g_Live2DState.corePath[0] = 0;
    // Fails while any copy of the Core is still loaded.
    const std::wstring core = CoreBesideProgram();
    if (GetFileAttributesW(core.c_str()) != INVALID_FILE_ATTRIBUTES) {
      EXPECT_TRUE(DeleteFileW(core.c_str())) << "the Core is still loaded";
    }
    EXPECT_EQ(GetModuleHandleW(L"Live2DCubismCore.dll"), nullptr);
    EXPECT_EQ(ZkTestLiveBlocks(), blocks_);
  }

  static void PlaceCore(const wchar_t* stub) {
    ASSERT_TRUE(CopyFileW(Stub(stub).c_str(), CoreBesideProgram().c_str(), FALSE)) << GetLastError();
  }
  std::wstring Log() const { return LogSince(mark_); }

  int blocks_ = 0;
  size_t mark_ = 0;
};

TEST_F(Live2DCore, NoCoreIsSilent) {
  EXPECT_EQ(LoadLive2DCubismCore(), -1);
  EXPECT_EQ(g_Live2DState.coreModule, nullptr);
  EXPECT_EQ(Count(Log(), L"Live2DCubismCore"), 0);
}

TEST_F(Live2DCore, ACoreWithEveryEntryPointLoads) {
  PlaceCore(L"ZkCoreFull");
  EXPECT_EQ(LoadLive2DCubismCore(), 0);
  EXPECT_NE(g_Live2DState.coreModule, nullptr);
  for (void* entry : g_Live2DState.coreApi) EXPECT_NE(entry, nullptr);
  EXPECT_EQ(LoadLive2DCubismCore(), 0);  // loaded already: nothing again
  const std::wstring log = Log();
  EXPECT_EQ(Count(log, kLoaded), 1);
  EXPECT_EQ(Count(log, L"Error : Live2D API"), 0);
  EXPECT_EQ(UnloadLive2DCubismCore(), 0);
  EXPECT_EQ(g_Live2DState.coreModule, nullptr);
  for (void* entry : g_Live2DState.coreApi) EXPECT_EQ(entry, nullptr);
}

TEST_F(Live2DCore, ACoreOfDecoratedNamesLoads) {
  PlaceCore(L"ZkCoreDecorated");
  EXPECT_EQ(LoadLive2DCubismCore(), 0);
  EXPECT_EQ(g_Live2DState.coreApi[0], nullptr);
  for (void* entry : g_Live2DState.coreApiDecorated) EXPECT_NE(entry, nullptr);
  EXPECT_EQ(Count(Log(), L"Error : Live2D API"), 0);
}

// A Core that lacks an entry point is reported and freed at once.
TEST_F(Live2DCore, AnIncompleteCoreIsReportedAndFreed) {
  struct Case {
    const wchar_t* stub;
    std::wstring message;
  } cases[] = {
      {L"ZkCoreNoUpdate", L"Error : Live2D API csmUpdateModel\t\t\t\t\tを取得できませんでした\r\n"},
      {L"ZkCoreNoVersion", L"Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message.begin(), c.message.begin() + 40));
    const size_t mark = LogFileSize();
    PlaceCore(c.stub);
    EXPECT_EQ(LoadLive2DCubismCore(), -1);
    EXPECT_EQ(g_Live2DState.coreModule, nullptr);
    const std::wstring log = LogSince(mark);
    EXPECT_EQ(Count(log, kLoaded), 1);
    EXPECT_EQ(Count(log, c.message), 1) << std::string(log.begin(), log.end());
    EXPECT_EQ(Count(log, L"Error : Live2D API"), 1);
    EXPECT_TRUE(DeleteFileW(CoreBesideProgram().c_str())) << "the Core was not freed";
  }
}

// Only the program's own folder is searched: a Core in the current folder is never loaded.
TEST_F(Live2DCore, ACorePlantedInTheCurrentFolderIsNotLoaded) {
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  CreateDirectoryW(L"planted", nullptr);
  ASSERT_TRUE(CopyFileW(Stub(L"ZkCoreFull").c_str(), L"planted\\Live2DCubismCore.dll", FALSE));
  ASSERT_TRUE(SetCurrentDirectoryW(L"planted"));
  EXPECT_EQ(LoadLive2DCubismCore(), -1);
  EXPECT_EQ(GetModuleHandleW(L"Live2DCubismCore.dll"), nullptr);
  // A set path that names the file alone is refused as well, with the message of a set path.
  wcscpy(reinterpret_cast<wchar_t*>(g_Live2DState.corePath), L"Live2DCubismCore.dll");
  EXPECT_EQ(LoadLive2DCubismCore(), -1);
  EXPECT_EQ(GetModuleHandleW(L"Live2DCubismCore.dll"), nullptr);
  SetCurrentDirectoryW(saved);
  EXPECT_TRUE(DeleteFileW(L"planted\\Live2DCubismCore.dll"));
  RemoveDirectoryW(L"planted");
  const std::wstring log = Log();
  EXPECT_EQ(Count(log, kLoaded), 0);
  EXPECT_EQ(Count(log, kFailed), 1);
}

TEST_F(Live2DCore, ASetPathIsLoadedByItsFullName) {
  const std::wstring missing = ProgramFolder() + L"stubs\\NoSuchCore.dll";
  wcscpy(reinterpret_cast<wchar_t*>(g_Live2DState.corePath), missing.c_str());
  EXPECT_EQ(LoadLive2DCubismCore(), -1);
  EXPECT_EQ(Count(Log(), kFailed), 1);
  const std::wstring full = Stub(L"ZkCoreFull");
  wcscpy(reinterpret_cast<wchar_t*>(g_Live2DState.corePath), full.c_str());
  EXPECT_EQ(LoadLive2DCubismCore(), 0);
  EXPECT_EQ(Count(Log(), kLoaded), 1);
}

// The Live2D start with a Core: the shader code of the selected back end is unpacked into an
// archive; without a device back end the start fails and unloads the Core again. Starting
// again after an end unpacks again (the text was decoded the first time).
TEST_F(Live2DCore, TheStartFollowsTheBackEnd) {
  PlaceCore(L"ZkCoreFull");
  const int32_t saved = g_GraphicsWinState.selector;
  g_GraphicsWinState.selector = kBackEndNone;
  EXPECT_EQ(InitializeLive2DSystem(), -1);
  EXPECT_EQ(g_Live2DState.coreModule, nullptr);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_LIVE2DMODEL].registered, 0);
  EXPECT_EQ(ZkTestLiveBlocks(), blocks_);

  struct Case {
    int selector;
    int useD3D11;
  } cases[] = {{kBackEndD3D11, 1}, {kBackEndD3D9, 0}, {kBackEndD3D11, 1}, {kBackEndD3D9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    g_GraphicsWinState.selector = c.selector;
    ASSERT_EQ(InitializeLive2DSystem(), 0);
    EXPECT_EQ(InitializeLive2DSystem(), 0);  // started already
    EXPECT_EQ(g_Live2DState.initialized, 1);
    EXPECT_EQ(g_Live2DState.useD3D11, c.useD3D11);
    EXPECT_NE(g_Live2DState.coreModule, nullptr);
    EXPECT_NE(g_Live2DState.idRegistry, nullptr);
    EXPECT_NE(D_JsonValue::NullValue, nullptr);
    EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_LIVE2DMODEL].registered, 1);
    EXPECT_NE(ZKA_FindFile(&g_Live2DState.shaderArchive, "Normal.pso", nullptr), nullptr);
    EXPECT_NE(ZKA_FindFile(&g_Live2DState.shaderArchive, "MaskedInverted.pso", nullptr), nullptr);
    EXPECT_NE(ZKA_FindFile(&g_Live2DState.shaderArchive, "SetupMask.vso", nullptr), nullptr);
    EXPECT_EQ(TerminateLive2DSystem(), 0);
    EXPECT_EQ(g_Live2DState.coreModule, nullptr);
    EXPECT_EQ(g_Live2DState.shaderArchiveImage, nullptr);
    EXPECT_EQ(ZkTestLiveBlocks(), blocks_);
  }
  g_GraphicsWinState.selector = saved;
}

}  // namespace
