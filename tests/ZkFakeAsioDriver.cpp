// The tests' fake ASIO driver (see ZkFakeAsioDriver.h). One driver object at a time; its
// buffers are filled with 0xCD when made, so that a half the library did not write shows.
#include "ZkFakeAsioDriver.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// The configuration, rate and report are globals, not driver members, so a test can set them
// before a driver exists and read them after it is deleted. The driver's methods take their
// answers and failures from g_config and record calls in g_report. The callbacks kept by
// createBuffers are later run on a separate thread by FakeAsio_Switch and FakeAsio_ChangeRate.
FakeAsioConfig g_config = {18, 64, 1024, 256, 32, 44100.0, kFakeAsioFailsNothing};
FakeAsioReport g_report;
double g_rate = 44100.0;
AsioCallbacks g_callbacks;
// Indexed by channel, then by buffer half.
std::vector<unsigned char> g_memory[2][2];
LONG g_locks;

// Returns the bytes of one sample, or 0 for a type not listed, which makes createBuffers hand out
// empty buffers.
int SampleBytes(long type) {
  switch (type) {
    case 0: case 16: return 2;
    case 1: case 17: return 3;
    case 4: case 20: return 8;
    case 32: case 33: case 40: return 1;
    case 2: case 3: case 8: case 9: case 10: case 11:
    case 18: case 19: case 24: case 25: case 26: case 27: return 4;
    default: return 0;
  }
}

// Callers write their out parameters before returning this, so a configured failure still delivers
// the values.
AsioError Fails(int failure) { return g_config.failure == failure ? -1000 : kAsioOk; }

class FakeDriver final : public D_IAsioDriver {
 public:
  FakeDriver() { ++g_report.objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // By ASIO convention the class id doubles as the interface id, so the driver answers to its
    // own class id.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kFakeAsioClsid)) {
      *out = static_cast<D_IAsioDriver*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      ++g_report.released;
      delete this;
    }
    return ULONG(left);
  }
  AsioBool init(void* handle) override {
    ++g_report.inits;
    g_report.initHandle = handle;
    return g_config.failure == kFakeAsioFailsInit ? 0 : 1;
  }
  void getDriverName(char* name) override { std::strcpy(name, "Morvane fake"); }
  long getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override { std::strcpy(text, ""); }
  AsioError start() override {
    ++g_report.starts;
    if (g_config.failure == kFakeAsioFailsStart) return -1000;
    g_report.running = 1;
    return kAsioOk;
  }
  AsioError stop() override {
    ++g_report.stops;
    g_report.running = 0;
    return kAsioOk;
  }
  AsioError getChannels(long* inputs, long* outputs) override {
    *inputs = 0;
    *outputs = 2;
    return kAsioOk;
  }
  AsioError getLatencies(long* input, long* output) override {
    *input = *output = g_config.preferredSize;
    return kAsioOk;
  }
  AsioError getBufferSize(long* minimum, long* maximum, long* preferred, long* granularity) override {
    *minimum = g_config.minimumSize;
    *maximum = g_config.maximumSize;
    *preferred = g_config.preferredSize;
    *granularity = g_config.granularity;
    return Fails(kFakeAsioFailsGetBufferSize);
  }
  AsioError canSampleRate(double) override { return kAsioOk; }
  AsioError getSampleRate(double* rate) override {
    *rate = g_rate;
    return Fails(kFakeAsioFailsGetSampleRate);
  }
  AsioError setSampleRate(double rate) override {
    // The requested rate is recorded even when the call then fails, while g_rate changes only on
    // success.
    g_report.rateSet = rate;
    if (g_config.failure == kFakeAsioFailsSetSampleRate) return -1000;
    g_rate = rate;
    return kAsioOk;
  }
  AsioError getClockSources(void*, long* count) override {
    *count = 0;
    return kAsioOk;
  }
  AsioError setClockSource(long) override { return kAsioOk; }
  AsioError getSamplePosition(void*, void*) override { return -1000; }
  AsioError getChannelInfo(AsioChannelInfo* info) override {
    // The channel and isInput fields are the caller's input and must be set before the call; the
    // other fields are filled in here.
    g_report.channelAsked = info->channel;
    g_report.channelAskedIsInput = info->isInput;
    info->isActive = 1;
    info->channelGroup = 0;
    info->type = g_config.sampleType;
    std::strcpy(info->name, "Out");
    return Fails(kFakeAsioFailsGetChannelInfo);
  }
  AsioError createBuffers(AsioBufferInfo* infos, long channels, long size, AsioCallbacks* callbacks) override {
    g_report.createdChannels = channels;
    g_report.createdSize = size;
    if (g_config.failure == kFakeAsioFailsCreateBuffers) return -1000;
    // Copied by value, so the caller's structure need not outlive this call.
    g_callbacks = *callbacks;
    g_report.hadTimeInfoCallback = callbacks->bufferSwitchTimeInfo != nullptr;
    // The library is called back before createBuffers returns, so its asioMessage must already be
    // able to answer here. Selectors 1 to 4 land in messageAnswers[0] to [3].
    for (long selector = 1; selector <= 4; selector++)
      g_report.messageAnswers[selector - 1] = callbacks->asioMessage(selector, 0, nullptr, nullptr);
    // Bytes in one half of one channel: 256 frames of type 18 take 256 * 4 = 1024.
    const size_t bytes = size_t(size) * size_t(SampleBytes(g_config.sampleType));
    for (long c = 0; c < channels && c < 2; c++) {
      for (int half = 0; half < 2; half++) {
        g_memory[c][half].assign(bytes, 0xCD);
        infos[c].buffers[half] = g_memory[c][half].data();
      }
      // Only channel 1 loses its pointers and the call still succeeds, so the caller has to check
      // the pointers as well as the result.
      if (c == 1 && g_config.failure == kFakeAsioGivesNoBuffers) infos[c].buffers[0] = infos[c].buffers[1] = nullptr;
      g_report.created[c] = infos[c];
    }
    return kAsioOk;
  }
  // Only counts the call. The memory stays in g_memory, so the pointers in the report can still be
  // read after disposal.
  AsioError disposeBuffers() override {
    ++g_report.disposes;
    return kAsioOk;
  }
  AsioError controlPanel() override { return kAsioOk; }
  AsioError future(long, void*) override { return -1000; }
  AsioError outputReady() override {
    ++g_report.outputReadies;
    return kAsioOk;
  }

 private:
  // Starts at 1 for the creator's own reference, which CreateInstance gives up.
  LONG refs_ = 1;
};

// The single factory is a static object, so its reference counts are constants and Release never
// deletes it.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    FakeDriver* driver = new (std::nothrow) FakeDriver();
    if (driver == nullptr) return E_OUTOFMEMORY;
    // On success the count goes 1, 2, then 1 after the Release, leaving the caller the sole owner.
    // For an unknown interface the Release takes it from 1 to 0 and deletes the driver, so objects
    // and released both rise.
    const HRESULT hr = driver->QueryInterface(iid, out);
    driver->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&g_locks);
    else
      InterlockedDecrement(&g_locks);
    return S_OK;
  }
};

Factory g_factory;

struct Call {
  long index;
  double rate;
  bool isRate;
};

// Runs one callback away from the test's thread, as a real driver would; the 1 passed to
// bufferSwitch is its direct-process flag.
DWORD WINAPI DriverThread(LPVOID arg) {
  const Call* call = static_cast<const Call*>(arg);
  if (call->isRate)
    g_callbacks.sampleRateDidChange(call->rate);
  else
    g_callbacks.bufferSwitch(call->index, 1);
  return 0;
}

// Returns -1 unless the driver has been started, or if the thread cannot be made.
int RunOnDriverThread(const Call& call) {
  if (!g_report.running) return -1;
  Call copy = call;
  const HANDLE thread = CreateThread(nullptr, 0, DriverThread, &copy, 0, nullptr);
  if (thread == nullptr) return -1;
  // Waiting keeps the local copy alive while the thread reads it, and means the callback's effects
  // are complete on return. A callback that waits for the calling thread would deadlock.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return 0;
}

}  // namespace

extern "C" {

HRESULT WINAPI FakeAsio_DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualGUID(clsid, kFakeAsioClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// S_FALSE tells COM to keep the server loaded, whatever g_locks holds.
HRESULT WINAPI FakeAsio_DllCanUnloadNow() { return S_FALSE; }

int FakeAsio_SampleBytes(long type) { return SampleBytes(type); }

// Call this before the driver is created and started: it clears the whole report, including the
// running flag, so FakeAsio_Switch returns -1 until the next start.
void FakeAsio_Configure(const FakeAsioConfig* config) {
  g_config = *config;
  g_rate = config->rate;
  g_report = FakeAsioReport{};
}

void FakeAsio_ReadReport(FakeAsioReport* report) { *report = g_report; }

int FakeAsio_Switch(long index) { return RunOnDriverThread(Call{index, 0.0, false}); }

int FakeAsio_ChangeRate(double rate) { return RunOnDriverThread(Call{0, rate, true}); }

}  // extern "C"
