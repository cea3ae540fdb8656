// ZkBaseImageModule: the start and end of the image-loading module (its lookup tables).
// TODO: least form; the image-loading subsystem replaces this header and
// ZkBaseImageModule.cpp with its real module start.
#pragma once

// -1: the module start is not available in this form (the loaders work without it).
int SetupBaseImageModule();
int ShutdownBaseImageModule();
