// ZkUseCStrmBaseFilter: the DirectShow filter framework the library needs, compiled in with a
// "D_" prefix: a base filter and pin, pin and media-type enumerators, a memory stream object,
// an asynchronous source filter over it (D_CMemReader, a pull-model output pin with
// IAsyncReader) and a sample grabber (D_CSampleGrabber: an input pin that accepts one media
// type and hands every sample to a callback, and an output pin that passes them on).
// The filters' AddRef and Release return a count without changing it: the graph never
// destroys them; their owners delete them (after the graph has let go of them). Enumerators
// are ordinary reference-counted objects.
// Windows-side header.
#pragma once

#include "../ZkSystemApi.h"

#include <strmif.h>
#include <vfwmsgs.h>

#include <cstdint>

namespace Morvane {

// Copies a media type (its format block too); frees one's format block.
HRESULT D_CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
void D_FreeMediaType(AM_MEDIA_TYPE* mt);

class D_CBasePin;

class D_CBaseFilter : public IBaseFilter {
 public:
  D_CBaseFilter(const CLSID& clsid);
  virtual ~D_CBaseFilter();
  virtual int PinCount() = 0;
  virtual D_CBasePin* PinAt(int index) = 0;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** out) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  FILTER_STATE State = State_Stopped;
  IFilterGraph* Graph = nullptr;  // not referenced (the graph holds the filter)

 protected:
  CLSID ClassId;
  IReferenceClock* Clock = nullptr;
  WCHAR Name[128] = {};
};

class D_CBasePin : public IPin {
 public:
  D_CBasePin(D_CBaseFilter* filter, PIN_DIRECTION direction, const WCHAR* name);
  virtual ~D_CBasePin();
  // S_OK when the pin takes the type.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) = 0;
  // The pin's preferred types: S_OK with a copy for index 0.., VFW_S_NO_MORE_ITEMS after.
  virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* mt);
  virtual HRESULT CompleteConnect(IPin* peer) { return S_OK; }
  virtual void BreakConnect() {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override { return S_OK; }
  STDMETHODIMP EndFlush() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  IPin* Connected = nullptr;  // referenced
  AM_MEDIA_TYPE ConnectedType = {};

 protected:
  bool TryConnect(IPin* receivePin, const AM_MEDIA_TYPE* mt);
  D_CBaseFilter* Filter;
  PIN_DIRECTION Direction;
  WCHAR PinName[64] = {};
};

// A memory block a source filter reads; `speed` -1 means unlimited.
struct D_CMemStream {
  const uint8_t* Data;
  uint64_t Size;
  int64_t Speed;
};

class D_CMemReader;

// The source's output pin: announces one media type and serves pull requests from the
// memory stream.
class D_CMemReaderPin : public D_CBasePin, public IAsyncReader {
 public:
  D_CMemReaderPin(D_CMemReader* filter, D_CMemStream* stream, const AM_MEDIA_TYPE* mt);
  ~D_CMemReaderPin() override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* mt) override;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** out) override;
  STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
  STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  HRESULT ReadInto(IMediaSample* sample);
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };
  D_CMemStream* Stream;
  AM_MEDIA_TYPE Type = {};
  CRITICAL_SECTION QueueLock;
  HANDLE QueueEvent;
  Done* Queue = nullptr;
  int QueueCount = 0;
  int QueueCapacity = 0;
  bool Flushing = false;
};

class D_CMemReader : public D_CBaseFilter {
 public:
  D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* mt);
  ~D_CMemReader() override;
  int PinCount() override { return 1; }
  D_CBasePin* PinAt(int index) override { return index == 0 ? Pin : nullptr; }
  D_CMemReaderPin* Pin;
};

// The grabber's callback: the sample and the user value; its result is ignored.
typedef HRESULT (*D_SampleGrabberCallback)(IMediaSample* sample, void* user);

class D_CSampleGrabber;

// An input pin that takes samples through IMemInputPin: it keeps the allocator its peer
// settles on (a system one when it is asked first) and hands a batch to Receive one by one.
class D_CBaseInputPin : public D_CBasePin, public IMemInputPin {
 public:
  D_CBaseInputPin(D_CBaseFilter* filter, const WCHAR* name) : D_CBasePin(filter, PINDIR_INPUT, name) {}
  ~D_CBaseInputPin() override;
  void BreakConnect() override;

  STDMETHODIMP GetAllocator(IMemAllocator** out) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;

 protected:
  IMemAllocator* Allocator = nullptr;
};

class D_CGrabberInputPin : public D_CBaseInputPin {
 public:
  explicit D_CGrabberInputPin(D_CSampleGrabber* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override;

 private:
  D_CSampleGrabber* Grabber;
};

class D_CGrabberOutputPin : public D_CBasePin {
 public:
  explicit D_CGrabberOutputPin(D_CSampleGrabber* filter);
  ~D_CGrabberOutputPin() override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  IMemInputPin* PeerInput = nullptr;  // referenced while connected

 private:
  D_CSampleGrabber* Grabber;
};

class D_CSampleGrabber : public D_CBaseFilter {
 public:
  D_CSampleGrabber();
  ~D_CSampleGrabber() override;
  int PinCount() override { return 2; }
  D_CBasePin* PinAt(int index) override;
  // The media type the input pin accepts (major type and subtype; GUID_NULL matches any).
  HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* mt);
  // The type of the input connection.
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt);
  HRESULT SetCallback(D_SampleGrabberCallback callback, void* user);

  AM_MEDIA_TYPE Accepted = {};
  D_SampleGrabberCallback Callback = nullptr;
  void* CallbackUser = nullptr;
  D_CGrabberInputPin* Input;
  D_CGrabberOutputPin* Output;
};

}  // namespace Morvane

// The filter's first pin of that direction (PINDIR_INPUT 0, PINDIR_OUTPUT 1), with a reference
// held, or null.
IPin* FindFilterPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction);
Morvane::D_CMemStream* CreateMemStreamObject(const void* data, uint64_t size, int64_t speed);
// Null with E_OUTOFMEMORY in `result` when it cannot be made.
Morvane::D_CMemReader* CreateMemReaderFilter(Morvane::D_CMemStream* stream, const AM_MEDIA_TYPE* mt, HRESULT* result);
void DeleteFilterObject(Morvane::D_CBaseFilter* filter);
void DeleteMemStreamObject(Morvane::D_CMemStream* stream);
