// ZkModel: TODO least form of the models subsystem's entry points. No model handle type is
// registered and no Live2D core is loaded, so nothing is logged; InitializeModelSystem
// gives 0 as it does without a device (the start-up goes on), the Live2D start reports
// "not available" (-1), the deletes report the unregistered types (-1). Replaced as a
// whole by the models subsystem.
#include "ZkModel.h"

ModelState g_ModelState = {};

int InitializeModelSystem() { return 0; }
int InitializeLive2DSystem() { return -1; }
int TerminateLive2DSystem() { return -1; }
int TerminateModelSystem() { return -1; }
void VQ7_FlushDrawPack() {}
int DeleteAllModelHandles() { return -1; }
int DeleteAllModelBaseHandles() { return -1; }
int DeleteAllLive2DModelHandles() { return -1; }
void VQ7_ReleaseAllVertexBuffers() {}
