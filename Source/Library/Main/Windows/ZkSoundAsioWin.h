// ZkSoundAsioWin: the ASIO drivers installed on the system, listed from the registry
// (HKEY_LOCAL_MACHINE\software\asio, each with its class registered under
// HKEY_CLASSES_ROOT\clsid and an existing in-process server DLL).
// Windows-side header.
#pragma once

#include "../ZkSystemApi.h"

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
