// ZkSystemCoreClipboard: the public clipboard calls of ZkSystemCore, passed through to the
// clipboard's platform half (ClipboardPF_*, ZkSystem.h). Kept apart from
// ZkSystemCore.cpp so that the flags and the last error link without the window layer.
#include "ZkSystem.h"
#include "ZkSystemCore.h"

int32_t ReadClipboardText(ZkWChar* buffer, int64_t capacityUnits) { return ClipboardPF_GetText(buffer, capacityUnits); }

int32_t WriteClipboardText(const ZkWChar* text) { return ClipboardPF_SetText(text); }
