// ZkMemImgBlitLoops32: the plain blit's loops for 32-bit images.
#include "ZkMemImgBlitLoops.h"

namespace MemImgKernel {

const RectLoop* PlainBlitLoops32(int mode) { return PlainLoopsOfMode<Px32>(mode); }

}  // namespace MemImgKernel
