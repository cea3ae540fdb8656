// ZkSoundAsioWin: ASIO output. The drivers installed on the system are listed from the
// registry (HKEY_LOCAL_MACHINE\software\asio, each with its class registered under
// HKEY_CLASSES_ROOT\clsid and an existing in-process server DLL); the output loads the
// first, sets up two output channels of its buffers and starts it, and from then on the
// driver's thread asks for each buffer half (AsioOnBufferSwitch), which the library's mixer
// fills in the driver's sample type.
// Windows-side header.
#pragma once

#include "../ZkSystemApi.h"
#include "ZkAsioDriver.h"

constexpr int kAsioDriverLimit = 32;

struct AsioDriverEntry {
  wchar_t name[256];  // the driver's description, or its key name
  CLSID clsid;
  void* driver;       // the driver's interface once loaded
};

struct AsioDriverList {
  int32_t count;
  AsioDriverEntry drivers[kAsioDriverLimit];
};

// Fills `list` (count first set to 0) and logs each step; the number of drivers listed.
int ListAsioDrivers(AsioDriverList* list);

// The ASIO part of the sound output's state.
struct AsioOutputState {
  AsioDriverList list;
  int32_t chosen;  // the driver in use (always the first listed)
  int32_t minimumSize, maximumSize, preferredSize, granularity;  // sample frames, as the driver said
  int32_t bufferSize;                                             // frames of each half in use
  int32_t bytesPerSample;                                         // the sample type's container
  AsioBufferInfo buffers[16];  // records 0 and 1: output channels 0 and 1
  AsioCallbacks callbacks;
  // Settings: when given, the buffer size (negative: the driver's preferred size) and the
  // sample rate asked of the driver.
  int32_t given;
  int32_t requestedSize;
  int32_t requestedRate;
};

extern AsioOutputState g_AsioOut;

// Starts ASIO output (the sound output's self-mixing flag, device format and mixer format are
// set, the driver runs); 0, or -1 after logging with the driver released.
int StartAsioOutput();
// Stops the running driver, disposes of its buffers and releases it; 0.
int EndAsioOutput();
// The driver's callbacks: a buffer half to fill (0 or 1; the other argument is not used), and
// a new sample rate.
void AsioOnBufferSwitch(long index, AsioBool directProcess);
void AsioOnRateChange(double rate);
