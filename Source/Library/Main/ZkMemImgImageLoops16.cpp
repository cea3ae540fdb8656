// ZkMemImgImageLoops16: the stretched and texel rows of the image draws for 16-bit
// (R5G6B5) images (see ZkMemImgDrawLoops.h).
#include "ZkMemImgDrawLoops.h"

// The vector forms are entered through functions of scalar arguments only, yet mingw's
// compiler reports the 32-byte vector values of the AVX2 forms inlined into them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace MemImgKernel {

const StretchRowFn* StretchLoops16(int mode) { return ImageLoopsOfMode<StretchRow, Px565, StretchRowFn>(mode); }
const TexelRowFn* TexelLoops16(int mode) { return ImageLoopsOfMode<TexelRow, Px565, TexelRowFn>(mode); }

}  // namespace MemImgKernel
