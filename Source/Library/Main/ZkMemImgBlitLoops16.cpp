// ZkMemImgBlitLoops16: the plain blit's loops for 16-bit (R5G6B5) images.
#include "ZkMemImgBlitLoops.h"

// The vector forms are entered through functions of scalar arguments only, yet mingw's
// compiler reports the 32-byte vector values of the AVX2 forms inlined into them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace MemImgKernel {

const RectLoop* PlainBlitLoops16(int mode) { return PlainLoopsOfMode<Px565>(mode); }

}  // namespace MemImgKernel
