// ZkUseCLibLive2DCubism4: the library's compiled-in side of the Live2D Cubism framework: the
// framework's string, vector and JSON value classes ("D_" prefix, allocating through the
// library's memory), the two conversions the library adds to the string class, the library's
// own id registry, and the release of the renderer's static objects.
// Depends on: ZkMemory, ZkChar (conversions), ZkThread (the registry's lock).
// Leaves out: the framework's JSON reader, models, motions and renderer: no call of the
// library loads or draws a Live2D model, registers an id or makes a renderer object.
#pragma once

#include <new>

#include "ZkCommon.h"
#include "ZkMemory.h"
#include "ZkThread.h"

// A UTF-8 text as the framework keeps it, with two conversion caches: the text in the
// library's char format and in its wchar_t format, each converted once on first request (a
// later change of the library's formats does not redo them).
class D_csmString {
 public:
  // Texts shorter than this many bytes live in the inline buffer.
  static constexpr int kInlineLimit = 63;
  // A converted text whose size with its terminator, minus one, is below the limit stays in
  // its cache's inline buffer; a longer one gets a heap block.
  static constexpr int kCharCacheLimit = 63;
  static constexpr int kCharCacheInline = 64;  // bytes
  static constexpr int kWideCacheLimit = 127;
  static constexpr int kWideCacheInline = 256;  // bytes

  D_csmString();
  explicit D_csmString(const char* utf8);
  ~D_csmString();
  D_csmString(const D_csmString&) = delete;
  D_csmString& operator=(const D_csmString&) = delete;

  // The UTF-8 text and its length in bytes.
  const char* GetRawString() const { return longText_ != nullptr ? longText_ : inlineText_; }
  int GetLength() const { return length_; }
  // The text in the library's char format; null when memory runs out.
  const char* GetLibraryText();
  // The text in the library's wchar_t format; null when memory runs out.
  const ZkWChar* GetLibraryWideText();
  // Whether a cache lives on the heap (for tests and for the id registry's accounting).
  bool CharCacheOnHeap() const { return charCache_.heap != nullptr; }
  bool WideCacheOnHeap() const { return wideCache_.heap != nullptr; }
  // Frees the long-text buffer and both caches' heap blocks; the text becomes empty.
  void Release();

 private:
  template <typename Unit, int InlineBytes>
  struct Cache {
    uint8_t converted;
    Unit* heap;
    int32_t sizeMinusOne;  // bytes of the converted text with its terminator, minus one
    Unit inlineText[InlineBytes / sizeof(Unit)];
  };

  char* longText_;
  int length_;
  char inlineText_[kInlineLimit + 1];
  Cache<char, kCharCacheInline> charCache_;
  Cache<ZkWChar, kWideCacheInline> wideCache_;
};

// A growable array of plain values in library memory.
template <typename T>
class D_csmVector {
 public:
  D_csmVector() = default;
  ~D_csmVector() { Free(); }
  D_csmVector(const D_csmVector&) = delete;
  D_csmVector& operator=(const D_csmVector&) = delete;
  int GetSize() const { return size_; }
  T& operator[](int i) { return data_[i]; }
  // false when memory runs out (the vector is unchanged).
  bool PushBack(const T& value);
  void Clear() { size_ = 0; }
  // Frees the storage and empties the vector.
  void Free();

 private:
  T* data_ = nullptr;
  int size_ = 0;
  int capacity_ = 0;
};

// JSON values. The library keeps only the framework's static values (true, false, error,
// null); each value's string form converts like any D_csmString.
class D_JsonValue {
 public:
  explicit D_JsonValue(const char* text) : text_(text) {}
  virtual ~D_JsonValue() = default;
  virtual D_csmString* GetString() { return &text_; }
  virtual bool IsError() const { return false; }
  virtual const char* GetLibraryText() { return GetString()->GetLibraryText(); }
  virtual const ZkWChar* GetLibraryWideText() { return GetString()->GetLibraryWideText(); }
  virtual bool IsNull() const { return false; }

  // Made by the Live2D start, released by its end.
  static D_JsonValue* ErrorValue;
  static D_JsonValue* NullValue;
  // 0, or -1 when memory runs out (whatever was made is released again).
  static int StartStatics();
  static void ReleaseStatics();

 private:
  D_csmString text_;
};

class D_JsonBoolean : public D_JsonValue {
 public:
  explicit D_JsonBoolean(bool value) : D_JsonValue(value ? "true" : "false"), value_(value) {}
  bool ToBoolean() const { return value_; }
  static D_JsonBoolean* TrueValue;
  static D_JsonBoolean* FalseValue;

 private:
  bool value_;
};

class D_JsonError : public D_JsonValue {
 public:
  explicit D_JsonError(const char* message) : D_JsonValue(message) {}
  bool IsError() const override { return true; }
};

class D_JsonNullValue : public D_JsonValue {
 public:
  D_JsonNullValue() : D_JsonValue("NullValue") {}
  bool IsNull() const override { return true; }
};

// A Live2D model object of the framework; a Live2DModel handle owns one.
class D_CubismUserModel {
 public:
  virtual ~D_CubismUserModel() = default;
};

// ---------------------------------------------------------------------------------------
// Id registry
// ---------------------------------------------------------------------------------------

constexpr int LIVE2D_ID_CAPACITY = 65536;

struct Live2DIdRecord {
  D_csmString text;
};

struct Live2DIdRegistry {
  Live2DIdRecord* ids[LIVE2D_ID_CAPACITY];
  int32_t count;
  TracedCriticalSection lock;  // ids may be registered from any thread
};

// A new empty registry, or null when memory runs out.
Live2DIdRegistry* CreateLive2DIdRegistry();
// Deletes the lock and every id; the registry's memory stays.
void DestroyLive2DIdRegistry(Live2DIdRegistry* registry);
// Null is ignored.
void DeleteLive2DIdRegistry(Live2DIdRegistry* registry);

// ---------------------------------------------------------------------------------------
// Renderer statics
// ---------------------------------------------------------------------------------------

// The device states a Live2D draw saves and restores.
struct D_CubismRenderState_Morvane {
  int32_t blendMode;
  int32_t cullMode;
  int32_t depthEnable;
  int32_t samplerFilter;
  void* vertexShader;
  void* pixelShader;
  void* texture;
};

struct Live2DRenderStateManager {
  D_csmVector<D_CubismRenderState_Morvane> states;
};

class D_CubismRenderer_Morvane {
 public:
  virtual ~D_CubismRenderer_Morvane() = default;
};

// Both live in library memory; nothing in the library makes them yet.
extern Live2DRenderStateManager* g_Live2DRenderStateManager;
extern D_CubismRenderer_Morvane* g_Live2DStaticRenderer;
void ReleaseLive2DRendererStatics();

// ---------------------------------------------------------------------------------------

template <typename T>
bool D_csmVector<T>::PushBack(const T& value) {
  if (size_ == capacity_) {
    const int capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    T* grown = static_cast<T*>(
        MemResize(data_, sizeof(T) * size_t(capacity), "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkUseCLibLive2DCubism4.h",
                  __LINE__));
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = capacity;
  }
  data_[size_++] = value;
  return true;
}

template <typename T>
void D_csmVector<T>::Free() {
  MemFree(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}
