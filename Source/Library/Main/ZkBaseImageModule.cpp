// ZkBaseImageModule: TODO least form of the image-loading module's start and end. The start
// builds no tables and reports "not available" (-1); the end has nothing to end (-1).
// Nothing is logged. Replaced by the image-loading subsystem.
#include "ZkBaseImageModule.h"

int SetupBaseImageModule() { return -1; }
int ShutdownBaseImageModule() { return -1; }
