// ZkMemImgKernelSimd: vector forms of the hottest rows of the software renderer. Each one
// draws a prefix of a row with SSE2, bit for bit as the scalar row would, and returns how
// many pixels it drew; the scalar row draws the rest. Combinations without a vector form
// draw nothing here.
#pragma once

#include <cstdint>

#include "ZkMemImgKernel.h"

namespace MemImgKernel {

template <Family F, int M, class R, bool BG, bool BR, bool TR>
struct VectorRow {
  static int32_t Run(uint8_t*, const uint8_t*, const uint8_t*, int32_t, const Ctx&) { return 0; }
};

}  // namespace MemImgKernel
