// ZkBaseImageModule: the start and end of the image-loading module. The start builds the
// lookup tables of `g_BaseImageState` (ZkBaseImageLoad.h) that loads, the image filters and
// the movie frame conversions read; the library's start-up calls it before the software
// images are registered, and its shut-down calls the end after the graphics system has ended.
// Depends on ZkBaseImageLoad (the state record). Pure.
#pragma once

// 0, or -1 when started already. The tables are rebuilt on every start.
int SetupBaseImageModule();
// 0, or -1 when not started. The tables are static and stay as they are.
int ShutdownBaseImageModule();
