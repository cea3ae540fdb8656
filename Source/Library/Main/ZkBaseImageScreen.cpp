// ZkBaseImageScreen: the colour codes of the current screen (`MakeScreenColorCode`,
// `SplitScreenColorCode`): the packing of ZkBaseImage for the screen the graphics core
// draws on, a hardware device (0xFFRRGGBB) or the software screen at its colour depth.
// Depends on ZkBaseImage and the graphics core's state (ZkGraphics.h), read without a lock
// as every reader on the main thread does. Kept apart from ZkBaseImage so that the image
// loading code builds without the graphics core.
#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkGraphics.h"

unsigned int MakeScreenColorCode(int red, int green, int blue) {
  return BaseImage_MakeScreenColorCode(g_GraphicsState.devicePresent, GetScreenColorBits(), red, green, blue);
}

int SplitScreenColorCode(unsigned int code, int* red, int* green, int* blue) {
  return BaseImage_SplitScreenColorCode(g_GraphicsState.devicePresent, GetScreenColorBits(), code, red, green, blue);
}
