// The tests' fake ASIO driver (ZkFakeAsioDriver.dll): an in-process COM server that the ASIO
// output test registers in its prefix. The test sets what the driver reports and which call
// fails, drives the buffer switches and rate changes from the driver's own thread, and reads
// back what the library passed and called. The control functions are plain exports looked up
// with GetProcAddress on the DLL that COM loaded.
#pragma once

#include "../Source/Library/Main/Windows/ZkAsioDriver.h"

// {5B7C1E2A-9D34-4F6B-8E21-3C0A9F4D7E51}
constexpr CLSID kFakeAsioClsid = {0x5b7c1e2a, 0x9d34, 0x4f6b, {0x8e, 0x21, 0x3c, 0x0a, 0x9f, 0x4d, 0x7e, 0x51}};

// The driver call that fails (its error result, or false for init).
enum FakeAsioFailure {
  kFakeAsioFailsNothing,
  kFakeAsioFailsInit,
  kFakeAsioFailsGetBufferSize,
  kFakeAsioFailsGetChannelInfo,
  kFakeAsioFailsSetSampleRate,
  kFakeAsioFailsGetSampleRate,
  kFakeAsioFailsCreateBuffers,
  kFakeAsioFailsStart,
  kFakeAsioGivesNoBuffers,  // createBuffers succeeds but leaves the second channel's pointers null
};

struct FakeAsioConfig {
  long sampleType;
  long minimumSize, maximumSize, preferredSize, granularity;
  double rate;  // what getSampleRate reports until setSampleRate changes it
  int failure;  // FakeAsioFailure
};

// What the library did with the driver since the configuration.
struct FakeAsioReport {
  int objects;   // driver objects made
  int released;  // driver objects whose last reference went
  int inits, starts, stops, disposes, outputReadies;
  void* initHandle;
  long channelAsked, channelAskedIsInput;
  double rateSet;  // the last setSampleRate argument
  long createdChannels, createdSize;
  AsioBufferInfo created[2];  // the first two records as createBuffers filled them
  int hadTimeInfoCallback;
  long messageAnswers[4];  // the message callback for selectors 1 to 4
  int running;
};

// The bytes of one sample of this type (0 for a type the fake does not know).
typedef int (*FakeAsioSampleBytesFunc)(long type);
typedef void (*FakeAsioConfigureFunc)(const FakeAsioConfig* config);
typedef void (*FakeAsioReadReportFunc)(FakeAsioReport* report);
// A buffer switch for half `index` (and a sample-rate change) on a thread of the driver,
// waited for; -1 when the driver is not running.
typedef int (*FakeAsioSwitchFunc)(long index);
typedef int (*FakeAsioChangeRateFunc)(double rate);
