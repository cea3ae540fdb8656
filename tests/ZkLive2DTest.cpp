// The Live2D layer's pure parts: the string conversions the library adds to the framework's
// string class (their inline and heap limits, converted once), the JSON statics, the id
// registry and the renderer statics and what their release frees, the unpacking of a shader
// text into an in-memory archive, the Core's entry-point check with its exact log lines, the
// Live2DModel handle callbacks, and a start that fails without a Core.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ZkArchive.h"
#include "ZkChar.h"
#include "ZkHandle.h"
#include "ZkLive2DCubism4.h"
#include "ZkLog.h"
#include "ZkModelFakeBackEnd.h"
#include "ZkUseCLibLive2DCubism4.h"

#if defined(_WIN32)
#include "ZkLogFileSupport.h"
#else
#include "HostSupport.h"
#endif

extern char kZkaText_Live2DShaders[];

namespace {

// What the log gained since the watch was made.
class LogWatch {
 public:
#if defined(_WIN32)
  // The first open of a run writes the log afresh: it is opened before it is measured.
  LogWatch() : mark_((OpenLogFile(), LogFileSize())) {}
  std::u16string Text() const {
    const std::wstring text = LogSince(mark_);
    return std::u16string(text.begin(), text.end());
  }
#else
  LogWatch() : mark_(HostLogText().size()) {}
  std::u16string Text() const { return HostLogText().substr(mark_); }
#endif
  int Count(const std::u16string& part) const {
    const std::u16string text = Text();
    int n = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }

 private:
  size_t mark_;
};

std::u16string U16(const char* ascii) {
  std::u16string out;
  for (const char* p = ascii; *p != 0; p++) out.push_back(char16_t(*p));
  return out;
}

class Live2D : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCodes_ = g_CharCodeState;
    blocks_ = ZkTestLiveBlocks();
  }
  void TearDown() override {
    g_CharCodeState = savedCodes_;
    EXPECT_EQ(ZkTestLiveBlocks(), blocks_) << "blocks left behind";
  }
  CharCodeState savedCodes_{};
  int blocks_ = 0;
};

// A converted text with its terminator of up to 63 bytes (char) or 127 bytes (wchar_t) stays
// in the cache's inline buffer; a longer one goes to a heap block.
TEST_F(Live2D, StringConversionsKeepTheirLimits) {
  BaseFn_SetCharCodeFormat(TCF_UTF8);
  BaseFn_SetWideCharCodeFormat(TCF_UTF16LE);
  struct Case {
    int length;
    bool charHeap;
    bool wideHeap;
  } cases[] = {{0, false, false}, {1, false, false}, {62, false, false}, {63, true, true}, {200, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(size_t(c.length), 'k');
    D_csmString s(text.c_str());
    EXPECT_EQ(s.GetLength(), c.length);
    EXPECT_EQ(std::string(s.GetRawString()), text);
    EXPECT_EQ(std::string(s.GetLibraryText()), text);
    EXPECT_EQ(s.CharCacheOnHeap(), c.charHeap);
    const ZkWChar* wide = s.GetLibraryWideText();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), U16(text.c_str()));
    EXPECT_EQ(s.WideCacheOnHeap(), c.wideHeap);
  }
}

TEST_F(Live2D, StringConversionsAreMadeOnce) {
  BaseFn_SetCharCodeFormat(TCF_UTF8);
  D_csmString s("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");  // 日本語
  const char* first = s.GetLibraryText();
  EXPECT_STREQ(first, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(s.GetLibraryWideText())), u"日本語");
  // A later change of the library's formats does not redo the conversion.
  BaseFn_SetCharCodeFormat(TCF_UTF16LE);
  EXPECT_EQ(s.GetLibraryText(), first);
  EXPECT_STREQ(s.GetLibraryText(), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  s.Release();
  EXPECT_EQ(s.GetLength(), 0);
}

TEST_F(Live2D, JsonStaticsComeAndGo) {
  BaseFn_SetCharCodeFormat(TCF_UTF8);
  ASSERT_EQ(D_JsonValue::StartStatics(), 0);
  ASSERT_NE(D_JsonBoolean::TrueValue, nullptr);
  EXPECT_TRUE(D_JsonBoolean::TrueValue->ToBoolean());
  EXPECT_FALSE(D_JsonBoolean::FalseValue->ToBoolean());
  EXPECT_STREQ(D_JsonBoolean::FalseValue->GetLibraryText(), "false");
  EXPECT_TRUE(D_JsonValue::ErrorValue->IsError());
  EXPECT_FALSE(D_JsonValue::ErrorValue->IsNull());
  EXPECT_TRUE(D_JsonValue::NullValue->IsNull());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(D_JsonBoolean::TrueValue->GetLibraryWideText())),
            u"true");
  D_JsonValue::ReleaseStatics();
  EXPECT_EQ(D_JsonBoolean::TrueValue, nullptr);
  EXPECT_EQ(D_JsonValue::NullValue, nullptr);
  D_JsonValue::ReleaseStatics();
}

TEST_F(Live2D, IdRegistryFreesEveryId) {
  BaseFn_SetCharCodeFormat(TCF_UTF8);
  Live2DIdRegistry* registry = CreateLive2DIdRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->count, 0);
  const int withRegistry = ZkTestLiveBlocks();
  const std::string longId(100, 'p');
  const char* texts[] = {"ParamAngleX", nullptr, longId.c_str()};
  for (const char* text : texts) {
    Live2DIdRecord* id = nullptr;
    if (text != nullptr) {
      id = new (MemAlloc(sizeof(Live2DIdRecord), "ZkLive2DTest.cpp", __LINE__)) Live2DIdRecord{D_csmString(text)};
      id->text.GetLibraryText();
      id->text.GetLibraryWideText();
    }
    registry->ids[registry->count++] = id;
  }
  DestroyLive2DIdRegistry(registry);
  EXPECT_EQ(registry->count, 0);
  EXPECT_EQ(ZkTestLiveBlocks(), withRegistry);
  DeleteLive2DIdRegistry(nullptr);
  // A registry may be destroyed only once: its lock goes with it. Delete frees the memory.
  CreateTracedLock(&registry->lock);
  DeleteLive2DIdRegistry(registry);
}

// A framework object that counts its destruction.
template <typename Base>
class Counted : public Base {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { (*destroyed_)++; }

 private:
  int* destroyed_;
};
using CountedRenderer = Counted<D_CubismRenderer_Morvane>;
using CountedModel = Counted<D_CubismUserModel>;

TEST_F(Live2D, RendererStaticsAreReleased) {
  ReleaseLive2DRendererStatics();  // nothing made: nothing happens
  g_Live2DRenderStateManager =
      new (MemAlloc(sizeof(Live2DRenderStateManager), "ZkLive2DTest.cpp", __LINE__)) Live2DRenderStateManager();
  for (int i = 0; i < 20; i++) ASSERT_TRUE(g_Live2DRenderStateManager->states.PushBack(D_CubismRenderState_Morvane{}));
  int destroyed = 0;
  g_Live2DStaticRenderer = new (MemAlloc(sizeof(CountedRenderer), "ZkLive2DTest.cpp", __LINE__)) CountedRenderer(&destroyed);
  ReleaseLive2DRendererStatics();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(g_Live2DRenderStateManager, nullptr);
  EXPECT_EQ(g_Live2DStaticRenderer, nullptr);
}

// The text turns into bytes in place once; each set-up unpacks it again into a fresh image
// and opens the archive over it.
TEST_F(Live2D, ShaderTextUnpacksIntoAnArchive) {
  Live2DShaderText text = {kZkaText_Live2DShaders, 0, 0};
  Live2DState& s = g_Live2DState;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(SetupLive2DShaderCode(&text), 0);
    EXPECT_EQ(text.decoded, 1);
    ASSERT_NE(s.shaderArchiveImage, nullptr);
    int32_t offset = 0, size = 0;
    EXPECT_EQ(ZKA_LookupFileInfo(&s.shaderArchive, 932, "Normal.vso", &offset, &size), 0);
    EXPECT_EQ(size, int32_t(std::strlen("vertex shader stand-in")));
    EXPECT_NE(ZKA_FindFile(&s.shaderArchive, "Normal.pso", nullptr), nullptr);
    ZKA_FreeRecord(&s.shaderArchive);
    MemFree(s.shaderArchiveImage);
    s.shaderArchiveImage = nullptr;
  }
  char broken[] = "AAAA";
  Live2DShaderText bad = {broken, 0, 0};
  EXPECT_EQ(SetupLive2DShaderCode(&bad), -1);
  EXPECT_EQ(s.shaderArchiveImage, nullptr);
}

// The exported names of a fake Core.
std::set<std::string> g_exports;
char g_entry;

void* FakeLookup(void*, const char* name) { return g_exports.count(name) != 0 ? &g_entry : nullptr; }

std::set<std::string> Names(bool decorated, std::set<std::string> except) {
  std::set<std::string> names;
  for (const Live2DCoreEntryName& e : kLive2DCoreEntries) {
    const char* name = decorated ? e.decorated : e.plain;
    if (except.count(name) == 0) names.insert(name);
  }
  return names;
}

// By plain name when csmGetVersion is there, else by decorated name; only the first missing
// entry point is logged, with its own run of blanks and tabs.
TEST_F(Live2D, CoreEntryPointsAreChecked) {
  struct Case {
    const char* name;
    std::set<std::string> exports;
    int result;
    std::u16string message;  // empty: no error line
  } cases[] = {
      {"every plain name", Names(false, {}), 0, u""},
      {"csmUpdateModel missing", Names(false, {"csmUpdateModel"}), -1,
       u"Error : Live2D API csmUpdateModel\t\t\t\t\tを取得できませんでした"},
      {"two missing: the first is named", Names(false, {"csmGetDrawableIndices", "csmGetParameterIds"}), -1,
       u"Error : Live2D API csmGetParameterIds \t\t\tを取得できませんでした"},
      {"the last one missing", Names(false, {"csmResetDrawableDynamicFlags"}), -1,
       u"Error : Live2D API csmResetDrawableDynamicFlags\tを取得できませんでした"},
      {"only decorated names", Names(true, {}), 0, u""},
      {"decorated, one missing", Names(true, {"_csmReadCanvasInfo@16"}), -1,
       u"Error : Live2D API _csmReadCanvasInfo@16\t\t\t\tを取得できませんでした"},
      {"no version entry at all", Names(false, {"csmGetVersion"}), -1,
       u"Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした"},
      {"nothing", {}, -1, u"Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_exports = c.exports;
    const LogWatch log;
    EXPECT_EQ(ResolveLive2DCoreEntries(nullptr, FakeLookup), c.result);
    if (c.message.empty()) {
      EXPECT_EQ(log.Count(u"Error : Live2D API"), 0);
    } else {
      EXPECT_EQ(log.Count(u"Error : Live2D API"), 1);
      EXPECT_EQ(log.Count(c.message), 1) << std::string(c.message.begin(), c.message.end());
      // Nothing follows the message on its line.
      const std::u16string text = log.Text();
      const size_t end = text.find(c.message) + c.message.size();
      ASSERT_LT(end, text.size());
      EXPECT_TRUE(text[end] == u'\n' || text[end] == u'\r');
    }
  }
  g_exports.clear();
  for (void*& entry : g_Live2DState.coreApi) entry = nullptr;
  for (void*& entry : g_Live2DState.coreApiDecorated) entry = nullptr;
}

TEST_F(Live2D, ModelHandlesOwnTheirFrameworkObject) {
  ASSERT_EQ(RegisterHandleType(HANDLETYPE_LIVE2DMODEL, sizeof(Live2DModelRecord), LIVE2D_MODEL_HANDLE_MAX,
                               OnLive2DModelInit, OnLive2DModelDelete, ZK_W("Live2DModel")),
            0);
  int destroyed = 0;
  int handles[2];
  for (int& handle : handles) {
    handle = CreateHandle(HANDLETYPE_LIVE2DMODEL, 0, -1);
    Live2DModelRecord* record =
        reinterpret_cast<Live2DModelRecord*>(GetHandleObjectOfType(handle, HANDLETYPE_LIVE2DMODEL));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userData, nullptr);
    EXPECT_EQ(record->scaleX, 1.0f);
    EXPECT_EQ(record->scaleY, 1.0f);
    EXPECT_EQ(record->flags, 0);
    record->model = new (MemAlloc(sizeof(CountedModel), "ZkLive2DTest.cpp", __LINE__)) CountedModel(&destroyed);
  }
  EXPECT_EQ(DeleteHandle(handles[0]), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(DeleteAllLive2DModelHandles(), 0);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(UnregisterHandleType(HANDLETYPE_LIVE2DMODEL), 0);
  EXPECT_EQ(DeleteAllLive2DModelHandles(), -1);
}

// Without a Core the start fails and leaves nothing behind; the end may run in any state.
TEST_F(Live2D, AStartWithoutACoreLeavesNothing) {
  const LogWatch log;
  EXPECT_EQ(InitializeLive2DSystem(), -1);
  EXPECT_EQ(g_Live2DState.initialized, 0);
  EXPECT_EQ(g_HandleTypeTable[HANDLETYPE_LIVE2DMODEL].registered, 0);
  EXPECT_EQ(g_Live2DState.idRegistry, nullptr);
  EXPECT_EQ(g_Live2DState.coreModule, nullptr);
  EXPECT_EQ(D_JsonBoolean::TrueValue, nullptr);
  EXPECT_EQ(log.Count(u"Live2DCubismCore.dll"), 0);  // the default name: silent
  EXPECT_EQ(ZkTestLiveBlocks(), blocks_);
  EXPECT_EQ(TerminateLive2DSystem(), 0);
  EXPECT_EQ(InitializeLive2DSystem(), -1);
}

}  // namespace
