// ZkAsioDriver: the interface of an ASIO driver as the library calls it. A driver is an
// in-process COM object whose class identifier doubles as its interface identifier; after
// IUnknown its methods come in the fixed order below (the library calls only some of them,
// the others keep their places). Records use 4-byte packing; `long` is 32 bits on Windows.
// The driver calls back the host through plain functions (AsioCallbacks) on its own thread.
// Windows-side header, shared with the tests' fake driver.
#pragma once

#include <unknwn.h>

typedef long AsioBool;
typedef long AsioError;
constexpr AsioError kAsioOk = 0;

#pragma pack(push, 4)
struct AsioChannelInfo {
  long channel;      // in: the channel number
  AsioBool isInput;  // in: input (1) or output (0) channel
  AsioBool isActive;
  long channelGroup;
  long type;  // the sample type of the channel's buffers
  char name[32];
};

struct AsioBufferInfo {
  AsioBool isInput;
  long channelNum;
  void* buffers[2];  // filled by createBuffers: one buffer per half
};

struct AsioTimeRecord;  // the time-info record; the library asks for no time info

struct AsioCallbacks {
  void (*bufferSwitch)(long doubleBufferIndex, AsioBool directProcess);
  void (*sampleRateDidChange)(double sampleRate);
  long (*asioMessage)(long selector, long value, void* message, double* opt);
  AsioTimeRecord* (*bufferSwitchTimeInfo)(AsioTimeRecord* params, long doubleBufferIndex, AsioBool directProcess);
};
#pragma pack(pop)

static_assert(sizeof(AsioChannelInfo) == 52 && sizeof(AsioBufferInfo) == 24 && sizeof(AsioCallbacks) == 32,
              "ASIO records");

struct D_IAsioDriver : public IUnknown {
  virtual AsioBool init(void* systemHandle) = 0;
  virtual void getDriverName(char* name) = 0;
  virtual long getDriverVersion() = 0;
  virtual void getErrorMessage(char* text) = 0;
  virtual AsioError start() = 0;
  virtual AsioError stop() = 0;
  virtual AsioError getChannels(long* inputs, long* outputs) = 0;
  virtual AsioError getLatencies(long* input, long* output) = 0;
  virtual AsioError getBufferSize(long* minimum, long* maximum, long* preferred, long* granularity) = 0;
  virtual AsioError canSampleRate(double rate) = 0;
  virtual AsioError getSampleRate(double* rate) = 0;
  virtual AsioError setSampleRate(double rate) = 0;
  virtual AsioError getClockSources(void* clocks, long* count) = 0;
  virtual AsioError setClockSource(long reference) = 0;
  virtual AsioError getSamplePosition(void* position, void* timeStamp) = 0;
  virtual AsioError getChannelInfo(AsioChannelInfo* info) = 0;
  virtual AsioError createBuffers(AsioBufferInfo* infos, long channels, long bufferSize, AsioCallbacks* callbacks) = 0;
  virtual AsioError disposeBuffers() = 0;
  virtual AsioError controlPanel() = 0;
  virtual AsioError future(long selector, void* option) = 0;
  virtual AsioError outputReady() = 0;
};
