// Helpers of the native sanitizer build (see HostSupport.cpp).
#pragma once

#include <string>

// Everything the log writers received since the last clear.
std::u16string HostLogText();
void HostLogClear();
// Blocks allocated through MemAlloc and not yet freed.
int HostLiveBlocks();
