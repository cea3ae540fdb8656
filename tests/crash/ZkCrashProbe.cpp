// Crashes on purpose, one way per test, for the crash report's own test
// (tests/crash/wine-run-crash.sh). The tests are disabled: they run only when asked for,
//   ZkCrashProbe.exe --gtest_also_run_disabled_tests --gtest_filter=CrashProbe.DISABLED_NullWrite
// The probe is built with asserts on whatever the build type.
#undef NDEBUG
#include <windows.h>

#include <gtest/gtest.h>

#include <cassert>
#include <cstdlib>

namespace {

volatile int g_zero = 0;

// Deep enough to pass any stack; the volatile array keeps every frame.
int Recurse(int depth) {
  if (g_zero != 0) return 0;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

TEST(CrashProbe, DISABLED_NullWrite) {
  volatile int* volatile target = nullptr;
  *target = 1;
}

TEST(CrashProbe, DISABLED_StackOverflow) { EXPECT_NE(Recurse(0), 0); }

TEST(CrashProbe, DISABLED_Abort) { std::abort(); }

TEST(CrashProbe, DISABLED_Assert) {
  assert(g_zero == 1);
}

TEST(CrashProbe, DISABLED_DivideByZero) { EXPECT_EQ(7 / g_zero, 0); }

TEST(CrashProbe, DISABLED_IllegalInstruction) { __builtin_trap(); }

TEST(CrashProbe, DISABLED_CrashOnAnotherThread) {
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        int* volatile target = nullptr;
        return static_cast<DWORD>(*target);
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
}

// The crash line needs the loader's lock (the module of the address); a crash while that lock
// is held still ends the program, a few seconds later and without the line.
TEST(CrashProbe, DISABLED_CrashHoldingTheLoaderLock) {
  using LockLoader = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
  const auto lock = reinterpret_cast<LockLoader>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock")));
  ASSERT_NE(lock, nullptr);
  ULONG_PTR cookie = 0;
  ASSERT_EQ(lock(0, nullptr, &cookie), 0);
  volatile int* volatile target = nullptr;
  *target = 1;
}

}  // namespace
