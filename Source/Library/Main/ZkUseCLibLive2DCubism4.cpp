// ZkUseCLibLive2DCubism4: the framework's string class with the library's two conversion
// caches, the JSON statics, the id registry and the release of the renderer statics (see
// ZkUseCLibLive2DCubism4.h).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibLive2DCubism4.cpp"

#include "ZkUseCLibLive2DCubism4.h"

#include <cstring>
#include <type_traits>

#include "ZkChar.h"
#include "ZkMemory.h"

// ---------------------------------------------------------------------------------------
// D_csmString
// ---------------------------------------------------------------------------------------

D_csmString::D_csmString() : longText_(nullptr), length_(0), inlineText_{}, charCache_{}, wideCache_{} {}

// Delegating to the default constructor zeroes every member first, so the early return below
// leaves a valid empty text. A null pointer counts as length 0. A 62-byte text stays inline with
// its terminator at index 62; a 63-byte one takes a 64-byte heap block.
D_csmString::D_csmString(const char* utf8) : D_csmString() {
  const size_t length = utf8 != nullptr ? std::strlen(utf8) : 0;
  if (length < size_t(kInlineLimit)) {
    std::memcpy(inlineText_, utf8, length);
    inlineText_[length] = 0;
  } else {
    longText_ = static_cast<char*>(ZK_ALLOC(length + 1));
    // Out of memory: the text stays empty.
    if (longText_ == nullptr) return;
    std::memcpy(longText_, utf8, length + 1);
  }
  // Set last, so a failed allocation keeps length 0, in step with the empty inline text that
  // GetRawString then falls back to.
  length_ = int(length);
}

D_csmString::~D_csmString() { Release(); }

// Also the destructor's whole work. Every pointer is cleared after its free, so a second call
// finds nothing left to free. Pointers handed out earlier by the getters no longer hold the text
// after this.
void D_csmString::Release() {
  MemFree(longText_);
  longText_ = nullptr;
  length_ = 0;
  inlineText_[0] = 0;
  MemFree(charCache_.heap);
  MemFree(wideCache_.heap);
  // Resetting the whole cache also clears its converted flag, so the next request converts the now
  // empty text instead of returning the old one.
  charCache_ = {};
  wideCache_ = {};
}

namespace {

// Converts `text` (UTF-8) into the cache once, into its inline buffer when the converted size
// minus one is below `limit`, else into a heap block of that size.
template <typename Cache>
auto ConvertInto(Cache& cache, const char* text, int32_t toFormat, int limit, const char* file, int line)
    -> decltype(cache.heap) {
  using Unit = std::remove_pointer_t<decltype(cache.heap)>;
  if (!cache.converted) {
    // The first call has no output buffer and only asks for the size in bytes; the calls below do
    // the writing.
    const int32_t size = ConvertCodeString(text, -1, TCF_UTF8, nullptr, 0, toFormat);
    if (size <= 0) return nullptr;
    cache.sizeMinusOne = size - 1;
    // The limit counts bytes for both caches, not characters. In UTF-16, 62 characters and the
    // terminator take 126 bytes, so 125 is below 127 and stays inline; 63 characters take 128
    // bytes and go to the heap.
    if (cache.sizeMinusOne >= limit) {
      cache.heap = static_cast<Unit*>(MemAlloc(size_t(size), file, line));
      if (cache.heap == nullptr) return nullptr;
      ConvertCodeString(text, -1, TCF_UTF8, cache.heap, uint64_t(size), toFormat);
    } else {
      cache.heap = nullptr;
      ConvertCodeString(text, -1, TCF_UTF8, cache.inlineText, sizeof(cache.inlineText), toFormat);
    }
    // Marked only after the text is written: a failed sizing or allocation returns earlier with
    // the flag still 0, so the next request tries again.
    cache.converted = 1;
  }
  // Repeats the test that chose the buffer, so later calls find the same one from the stored size
  // alone.
  return cache.sizeMinusOne < limit ? cache.inlineText : cache.heap;
}

}  // namespace

const char* D_csmString::GetLibraryText() {
  // CharCode_CharFormat applies the default formats when none is set yet.
  return ConvertInto(charCache_, GetRawString(), CharCode_CharFormat(), kCharCacheLimit, ZK_THIS_FILE, __LINE__);
}

const ZkWChar* D_csmString::GetLibraryWideText() {
  return ConvertInto(wideCache_, GetRawString(), CharCode_WideFormat(), kWideCacheLimit, ZK_THIS_FILE, __LINE__);
}

// ---------------------------------------------------------------------------------------
// JSON statics
// ---------------------------------------------------------------------------------------

D_JsonValue* D_JsonValue::ErrorValue = nullptr;
D_JsonValue* D_JsonValue::NullValue = nullptr;
D_JsonBoolean* D_JsonBoolean::TrueValue = nullptr;
D_JsonBoolean* D_JsonBoolean::FalseValue = nullptr;

namespace {

// Builds the object in library memory by placement new, so it must be released through
// DeleteStatic, not by a plain delete.
template <typename T, typename... Args>
T* MakeStatic(Args... args) {
  void* block = ZK_ALLOC(sizeof(T));
  return block != nullptr ? new (block) T(args...) : nullptr;
}

// Takes the pointer by reference to null it, which makes repeated releases harmless. For the JSON
// values the virtual destructor runs the derived class's part even through a base pointer.
template <typename T>
void DeleteStatic(T*& object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
  object = nullptr;
}

}  // namespace

// Overwrites the four pointers without looking at them, so values from an earlier start must be
// released first.
int D_JsonValue::StartStatics() {
  D_JsonBoolean::TrueValue = MakeStatic<D_JsonBoolean>(true);
  D_JsonBoolean::FalseValue = MakeStatic<D_JsonBoolean>(false);
  ErrorValue = MakeStatic<D_JsonError>("ERROR");
  NullValue = MakeStatic<D_JsonNullValue>();
  if (D_JsonBoolean::TrueValue && D_JsonBoolean::FalseValue && ErrorValue && NullValue) return 0;
  // Some of the four may be null here; DeleteStatic skips those.
  ReleaseStatics();
  return -1;
}

void D_JsonValue::ReleaseStatics() {
  DeleteStatic(D_JsonBoolean::TrueValue);
  DeleteStatic(D_JsonBoolean::FalseValue);
  DeleteStatic(ErrorValue);
  DeleteStatic(NullValue);
}

// ---------------------------------------------------------------------------------------
// Id registry
// ---------------------------------------------------------------------------------------

Live2DIdRegistry* CreateLive2DIdRegistry() {
  // No constructor runs on this block, so the lock, the id slots and the count are each set up by
  // hand below.
  Live2DIdRegistry* registry = static_cast<Live2DIdRegistry*>(ZK_ALLOC(sizeof(Live2DIdRegistry)));
  if (registry == nullptr) return nullptr;
  CreateTracedLock(&registry->lock);
  for (Live2DIdRecord*& id : registry->ids) id = nullptr;
  registry->count = 0;
  return registry;
}

// The lock goes first and the ids are then freed without it, so no other thread may still be using
// the registry. The lock is not made again, so the emptied registry cannot simply be reused.
void DestroyLive2DIdRegistry(Live2DIdRegistry* registry) {
  DeleteTracedLock(&registry->lock);
  // The second bound keeps the walk inside the array should count ever exceed the capacity.
  for (int32_t i = 0; i < registry->count && i < LIVE2D_ID_CAPACITY; i++) {
    Live2DIdRecord* id = registry->ids[i];
    if (id == nullptr) continue;
    id->~Live2DIdRecord();
    MemFree(id);
    registry->ids[i] = nullptr;
  }
  registry->count = 0;
}

void DeleteLive2DIdRegistry(Live2DIdRegistry* registry) {
  if (registry == nullptr) return;
  DestroyLive2DIdRegistry(registry);
  MemFree(registry);
}

// ---------------------------------------------------------------------------------------
// Renderer statics
// ---------------------------------------------------------------------------------------

Live2DRenderStateManager* g_Live2DRenderStateManager = nullptr;
D_CubismRenderer_Morvane* g_Live2DStaticRenderer = nullptr;

void ReleaseLive2DRendererStatics() {
  if (g_Live2DRenderStateManager != nullptr) {
    // The manager's destructor frees the states again, which does no harm because Free leaves the
    // vector empty with a null pointer.
    g_Live2DRenderStateManager->states.Free();
    DeleteStatic(g_Live2DRenderStateManager);
  }
  DeleteStatic(g_Live2DStaticRenderer);
}
