// Null stand-in for the Windows half of the image layer in the native build: there is no GDI,
// so the layouts that only GDI converts are refused. Weak, like the other stand-ins.
#include "ZkBaseImageDIB.h"

#define ZK_HOST_WEAK __attribute__((weak))

ZK_HOST_WEAK int BaseImagePF_DrawDIBAsRGB24(const void*, const void*, BaseImage*) { return -1; }
ZK_HOST_WEAK int BaseImagePF_DescribeDIBSection(void*, const ColorFormat*, BaseImage*) { return -1; }
