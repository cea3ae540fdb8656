// ZkMemImgImageLoops32: the stretched and texel rows of the image draws for 32-bit images
// (see ZkMemImgDrawLoops.h).
#include "ZkMemImgDrawLoops.h"

// The vector forms are entered through functions of scalar arguments only, yet mingw's
// compiler reports the 32-byte vector values of the AVX2 forms inlined into them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace MemImgKernel {

const StretchRowFn* StretchLoops32(int mode) { return ImageLoopsOfMode<StretchRow, Px32, StretchRowFn>(mode); }
const TexelRowFn* TexelLoops32(int mode) { return ImageLoopsOfMode<TexelRow, Px32, TexelRowFn>(mode); }

}  // namespace MemImgKernel
