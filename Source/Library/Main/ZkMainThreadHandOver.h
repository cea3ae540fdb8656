// ZkMainThreadHandOver: packing a call into a MainThreadRequest and unpacking it again on the
// main thread. Each argument travels in one 64-bit slot, in the call's order; the result of
// the call (32 bits) becomes the request's result. The asking thread waits inside
// RequestMainThreadCall, so pointers into its stack stay valid while the call runs.
// Pure: templates over ZkMainThreadCall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ZkMainThreadCall.h"

namespace zk_handover {

template <typename T>
uint64_t ToSlot(T value) {
  static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>, "one slot per argument");
  uint64_t slot = 0;
  std::memcpy(&slot, &value, sizeof(T));
  return slot;
}

template <typename T>
T FromSlot(uint64_t slot) {
  T value;
  std::memcpy(&value, &slot, sizeof(T));
  return value;
}

template <auto F>
struct Unpack;

template <typename R, typename... Args, R (*F)(Args...)>
struct Unpack<F> {
  template <size_t... N>
  static int32_t Invoke(const uint64_t* slots, std::index_sequence<N...>) {
    if constexpr (std::is_void_v<R>) {
      F(FromSlot<Args>(slots[N])...);
      return 0;
    } else {
      return int32_t(F(FromSlot<Args>(slots[N])...));
    }
  }
  static int32_t Run(MainThreadRequest* request) {
    static_assert(sizeof...(Args) <= 16, "request slots");
    return Invoke(request->arguments, std::index_sequence_for<Args...>{});
  }
};

}  // namespace zk_handover

// Runs the call F with the arguments in `request` (the body of a replay function).
template <auto F>
int32_t ReplayMainThreadCall(MainThreadRequest* request) {
  return zk_handover::Unpack<F>::Run(request);
}

// Posts `replay` with the arguments and returns its result (-1 when the request is refused).
template <typename... Args>
int32_t HandOverMainThreadCall(MainThreadFunction replay, Args... args) {
  static_assert(sizeof...(Args) <= 16, "request slots");
  MainThreadRequest request = {};
  request.function = replay;
  const uint64_t slots[] = {zk_handover::ToSlot(args)..., 0};
  std::memcpy(request.arguments, slots, sizeof(uint64_t) * sizeof...(Args));
  return RequestMainThreadCall(&request);
}
