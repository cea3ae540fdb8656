// Stand-ins for the native build of the font tests: the layers the font code reaches that
// have no native build (the handle manager's creation side, asynchronous loading). The
// font back end itself is the library's null one (ZkFontNullBackEnd.cpp). Weak, so that a
// real definition takes their place.
// Native build only (GCC and Clang on Linux).
#include "ZkASyncLoad.h"
#include "ZkFile.h"
#include "ZkHandle.h"

#define ZK_HOST_WEAK __attribute__((weak))

#pragma GCC diagnostic ignored "-Wunused-parameter"

ZK_HOST_WEAK int32_t CreateHandle(int32_t, int32_t, int32_t) { return -1; }
ZK_HOST_WEAK int32_t IncreaseHandleLoadCount(int32_t, int32_t) { return -1; }
ZK_HOST_WEAK int32_t DecreaseHandleLoadCount(int32_t) { return -1; }
ZK_HOST_WEAK int32_t SetHandleLostFlagPointer(int32_t, int32_t*) { return -1; }
ZK_HOST_WEAK ASyncLoadRecord* AllocASyncLoadRecord(int32_t) { return nullptr; }
ZK_HOST_WEAK int32_t EnqueueASyncLoad(ASyncLoadRecord*) { return -1; }
ZK_HOST_WEAK int32_t PackASyncParamInt(uint8_t*, int32_t*, int32_t) { return -1; }
ZK_HOST_WEAK int32_t PackASyncParamPointer(uint8_t*, int32_t*, int64_t) { return -1; }
ZK_HOST_WEAK int32_t PackASyncParamString(uint8_t*, int32_t*, const ZkWChar*) { return -1; }
ZK_HOST_WEAK int32_t PackASyncParamStruct(uint8_t*, int32_t*, const void*, int32_t) { return -1; }
ZK_HOST_WEAK int32_t UnpackASyncParamInt(const uint8_t*, int32_t*) { return 0; }
ZK_HOST_WEAK int64_t UnpackASyncParamInt64(const uint8_t*, int32_t*) { return 0; }
ZK_HOST_WEAK const ZkWChar* UnpackASyncParamString(const uint8_t*, int32_t*) { return nullptr; }
ZK_HOST_WEAK const void* UnpackASyncParamStruct(const uint8_t*, int32_t*) { return nullptr; }

// What the graphics core's Graph creation and loading reach (linked in through the cache
// texture calls; never run here).
ZK_HOST_WEAK int32_t ResizeHandleObject(int32_t, int32_t) { return -1; }
ZK_HOST_WEAK int32_t IsHandleLoading(int32_t) { return -1; }
ZK_HOST_WEAK int BuildFullPathWide(const ZkWChar*, ZkWChar*, uint64_t, const ZkWChar*) { return -1; }
ZK_HOST_WEAK uintptr_t StreamFunc_Open(const ZkWChar*, int, int, int) { return 0; }
ZK_HOST_WEAK int StreamFunc_Close(uintptr_t) { return -1; }
