// ZkBaseImageModule: the image-loading module's start and end. See ZkBaseImageModule.h.
#include "ZkBaseImageModule.h"

#include "ZkBaseImageLoad.h"

namespace {

// The platform start and stop hooks of the module; there is nothing to start on Windows.
int PlatformHook() { return 0; }

}  // namespace

int SetupBaseImageModule() {
  BaseImageState& s = g_BaseImageState;
  if (s.initialised) return -1;
  if (PlatformHook() != 0) return -1;
  for (int i = 0; i < 1280; i++) s.ByteClampTable[i] = uint8_t(i < 512 ? 0 : i > 767 ? 255 : i - 512);
  for (int i = 0; i < 256; i++) {
    s.YuvTableY[i] = (i - 16) * 19070;
    s.YuvTableVR[i] = (i - 128) * 26148;
    s.YuvTableUG[i] = (128 - i) * 6406;
    s.YuvTableVG[i] = (128 - i) * 13320;
    s.YuvTableUB[i] = (i - 128) * 33062;
  }
  for (int v = 0; v < 256; v++) {
    for (int a = 0; a < 256; a++) {
      s.AlphaMultiplyTable[v][a] = uint8_t(v * a / 255);
      const int divided = a == 0 ? 0 : 255 * v / a;
      s.AlphaDivideTable[v][a] = uint8_t(divided > 255 ? 255 : divided);
    }
  }
  s.initialised = 1;
  return 0;
}

int ShutdownBaseImageModule() {
  BaseImageState& s = g_BaseImageState;
  if (!s.initialised) return -1;
  if (PlatformHook() != 0) return -1;
  s.initialised = 0;
  return 0;
}
