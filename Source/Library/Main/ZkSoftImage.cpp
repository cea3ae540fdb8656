// ZkSoftImage: TODO least form: handle type 2 "SoftImage" is not registered, so the
// registration reports "not available" (-1) and the deletes find no type (-1). Nothing is
// logged. Replaced as a whole by the software-image subsystem.
#include "ZkSoftImage.h"

int RegisterSoftImageHandles() { return -1; }
int DeleteAllSoftImages() { return -1; }
int UnregisterSoftImageHandles() { return -1; }
