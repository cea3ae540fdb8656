// ZkMask: TODO least form of the masks subsystem's entry points (see ZkMask.h). No mask
// screen exists, so the mask is never active: the start and end keep their started flag,
// the enable call stores the setting and reports the missing screen, the draw steps have
// nothing to do.
#include "ZkMask.h"

MaskState g_MaskState = {};

namespace {
int32_t g_MaskStarted = 0;
}  // namespace

int IsMaskScreenEnabled() { return g_MaskState.active != 0 ? 1 : 0; }

int EnableMaskScreen(int flag) {
  g_MaskState.enabled = flag;
  g_MaskState.active = flag != 0 && g_MaskState.screenExists != 0 ? 1 : 0;
  return g_MaskState.screenExists != 0 ? 0 : -1;
}

int InitializeMaskSystem() {
  if (g_MaskStarted != 0) return -1;
  g_MaskStarted = 1;
  return 0;
}

int TerminateMaskSystem() {
  if (g_MaskStarted == 0) return -1;
  g_MaskStarted = 0;
  g_MaskState.active = 0;
  g_MaskState.screenExists = 0;
  g_MaskState.pendingUpdate = 0;
  return 0;
}

int CreateMaskScreenBuffer(int, int, int) { return -1; }
int PrepareMaskBeforeDraw(const ZkIntRect*) { return 0; }
int ApplyMaskAfterDraw(const ZkIntRect*) { return 0; }
