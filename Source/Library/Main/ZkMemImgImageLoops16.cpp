// ZkMemImgImageLoops16: the stretched and texel rows of the image draws for 16-bit
// (R5G6B5) images (see ZkMemImgDrawLoops.h).
#include "ZkMemImgDrawLoops.h"

namespace MemImgKernel {

const StretchRowFn* StretchLoops16(int mode) { return ImageLoopsOfMode<StretchRow, Px565, StretchRowFn>(mode); }
const TexelRowFn* TexelLoops16(int mode) { return ImageLoopsOfMode<TexelRow, Px565, TexelRowFn>(mode); }

}  // namespace MemImgKernel
