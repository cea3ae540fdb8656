// ZkMemImgBlitLoops16: the plain blit's loops for 16-bit (R5G6B5) images.
#include "ZkMemImgBlitLoops.h"

namespace MemImgKernel {

const RectLoop* PlainBlitLoops16(int mode) { return PlainLoopsOfMode<Px565>(mode); }

}  // namespace MemImgKernel
