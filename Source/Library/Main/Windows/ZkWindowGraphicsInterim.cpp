// ZkWindowGraphicsInterim: TODO the least form of the graphics core's device rebuild, which
// the activation handling calls when a full-screen program without Direct3D 11 comes back
// to the foreground. Until the graphics core defines it there is no device to rebuild, so
// it reports "not available" (-1) and logs nothing. Delete this file, and the declaration
// in ZkWindow.h, when the graphics core has it.
#include "ZkWindow.h"

int RebuildGraphicsDevice() { return -1; }
