// ZkSoftImage: the SoftImage handle type (software images a program owns), as far as the
// library's start and end and the graphics core reach it. TODO: least form of the
// software-image handles; the software-image subsystem replaces this header and
// ZkSoftImage.cpp.
#pragma once

// -1: the SoftImage type is not available in this form.
int RegisterSoftImageHandles();
int DeleteAllSoftImages();
int UnregisterSoftImageHandles();
