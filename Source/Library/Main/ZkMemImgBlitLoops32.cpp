// ZkMemImgBlitLoops32: the plain blit's loops for 32-bit images.
#include "ZkMemImgBlitLoops.h"

// The vector forms are entered through functions of scalar arguments only, yet mingw's
// compiler reports the 32-byte vector values of the AVX2 forms inlined into them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace MemImgKernel {

const RectLoop* PlainBlitLoops32(int mode) { return PlainLoopsOfMode<Px32>(mode); }

}  // namespace MemImgKernel
