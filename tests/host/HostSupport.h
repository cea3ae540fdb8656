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
// While on, every block MemAlloc or MemResize makes ends where a page that can be neither
// read nor written begins, so that a read or write past a block's end stops the process at
// once, also from code the sanitizer does not see (the codec libraries). Such a block starts
// its size before that page: aligned as far as its size is a multiple of a power of two.
// Blocks keep their guard until freed, whether the guard is on then or not.
void HostGuardBlockEnds(bool on);
// The name of the graphics back-end twin that the null stand-ins ran last (HostGraphicsStubs.cpp).
extern const char* g_HostLastTwin;
