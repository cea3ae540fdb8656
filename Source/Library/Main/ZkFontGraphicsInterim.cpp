// ZkFontGraphicsInterim: TODO interim least form of the one graphics-core entry point the
// font layer calls that no listed source defines yet (ZkFontGraphicsInterim.h). It goes as
// soon as the graphics core defines it.
#include "ZkFontGraphicsInterim.h"

int UsesIntegerPixelCenters() { return g_GraphicsState.integerPixelCenters; }
