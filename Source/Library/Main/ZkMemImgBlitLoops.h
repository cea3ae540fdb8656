// ZkMemImgBlitLoops: the tables of the plain blit's loops, built at compile time from the
// combination index (see PlainLoopIndex). Included by the two files that make the 16-bit
// and the 32-bit instances, so that each layout compiles on its own.
#pragma once

#include <array>
#include <utility>

#include "ZkMemImgBlit.h"

namespace MemImgKernel {

template <class P, int M>
struct PlainLoops {
  template <int I>
  static constexpr RectLoop At() {
    constexpr int kind = I / 8;
    using R = Reader<P, kind == 1, kind == 2>;
    return &PlainRectWalk<Family::PlainBlit, M, R, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>;
  }
  template <int... I>
  static constexpr std::array<RectLoop, kPlainLoopsPerMode> Make(std::integer_sequence<int, I...>) {
    return {At<I>()...};
  }
  static constexpr std::array<RectLoop, kPlainLoopsPerMode> kTable =
      Make(std::make_integer_sequence<int, kPlainLoopsPerMode>{});
};

template <class P>
const RectLoop* PlainLoopsOfMode(int mode) {
  switch (mode) {
    case 0:
      return PlainLoops<P, 0>::kTable.data();
    case 1:
      return PlainLoops<P, 1>::kTable.data();
    case 2:
      return PlainLoops<P, 2>::kTable.data();
    case 3:
      return PlainLoops<P, 3>::kTable.data();
    case 4:
      return PlainLoops<P, 4>::kTable.data();
    case 10:
      return PlainLoops<P, 10>::kTable.data();
    case 11:
      return PlainLoops<P, 11>::kTable.data();
    default:
      return nullptr;
  }
}

}  // namespace MemImgKernel
