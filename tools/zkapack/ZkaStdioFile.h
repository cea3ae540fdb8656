// ZkaStdioFile: the archive layer's plain-file operations over the C library's files, for
// the host tools and the tests (the library's own plain-file layer is the Windows half).
// Direct reads: every read has finished when the call returns. Paths are UTF-16.
#pragma once

#include "ZkArchive.h"

const ZKAPlainFileOps* ZkaStdioFileOps();
// Open handles not yet closed (tests check that every open is matched).
int ZkaStdioOpenCount();
