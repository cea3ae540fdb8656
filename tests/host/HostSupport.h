// Helpers of the native sanitizer build (see HostSupport.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Everything the log writers received since the last clear.
std::u16string HostLogText();
void HostLogClear();
// Runs after every log write until cleared with an empty function (the writer holds no lock
// of the log stand-in meanwhile, so the hook may allocate, free and log).
void HostSetLogHook(std::function<void()> hook);
// Blocks allocated through MemAlloc and not yet freed.
int HostLiveBlocks();
// The largest size asked of MemAlloc since the last reset.
void HostResetLargestBlock();
size_t HostLargestBlock();
// The name of the graphics back-end twin that the null stand-ins ran last (HostGraphicsStubs.cpp).
extern const char* g_HostLastTwin;
