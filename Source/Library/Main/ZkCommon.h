// ZkCommon: the few definitions every part of the library shares.
// Pure: includes no Windows header, so it also builds natively for the sanitizer run.
#pragma once

#include <cstddef>
#include <cstdint>

// Text in the wchar_t format (UTF-16LE). On Windows this is wchar_t itself; the native
// build of the pure code, where wchar_t is 32 bits wide, uses char16_t in its place.
#if defined(_WIN32)
typedef wchar_t ZkWChar;
#define ZK_W_(s) L##s
#else
typedef char16_t ZkWChar;
#define ZK_W_(s) u##s
#endif
// A UTF-16 literal of type const ZkWChar[].
#define ZK_W(s) ZK_W_(s)

static_assert(sizeof(ZkWChar) == 2, "wchar_t text must be UTF-16");

// Every allocation and every lock entry names the caller's source file and line. Each
// library file defines ZK_THIS_FILE as its own path in the form
// "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkHandle.cpp" before using these macros.
#define ZK_ALLOC(size) MemAlloc((size), ZK_THIS_FILE, __LINE__)
#define ZK_CALLOC(size) MemCalloc((size), ZK_THIS_FILE, __LINE__)
#define ZK_RESIZE(p, size) MemResize((p), (size), ZK_THIS_FILE, __LINE__)
#define ZK_ENTER_LOCK(lock) EnterTracedLock((lock), ZK_THIS_FILE, __LINE__)
