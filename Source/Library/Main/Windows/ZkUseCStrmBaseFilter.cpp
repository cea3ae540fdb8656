// ZkUseCStrmBaseFilter: the DirectShow filter framework (see ZkUseCStrmBaseFilter.h).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkUseCStrmBaseFilter.cpp"

#include "ZkUseCStrmBaseFilter.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace Morvane {

namespace {

// Class of the allocator that the pins create when no usable one is offered to them; both uses ask
// for its IMemAllocator interface.
const CLSID kMemoryAllocator = {0x1e651cc0, 0xb199, 0x11d0, {0x82, 0x12, 0x00, 0xc0, 0x4f, 0xc3, 0x2c, 0x45}};
const CLSID kMemReaderClass = {0x6d0e9a1c, 0x3b5f, 0x4e2a, {0x9a, 0x11, 0x5a, 0x4d, 0x6f, 0x72, 0x76, 0x01}};
const CLSID kGrabberClass = {0x6d0e9a1c, 0x3b5f, 0x4e2a, {0x9a, 0x11, 0x5a, 0x4d, 0x6f, 0x72, 0x76, 0x02}};
// Sample times on the reader pin carry byte positions, with this many time units to one byte: byte
// 512 is the time 5120000000. ReadInto divides by it to get back to bytes.
constexpr REFERENCE_TIME kUnitsPerByte = 10000000;

// The copy comes from CoTaskMemAlloc because the receiver frees it with CoTaskMemFree, as FindPin
// does with the text QueryId gives it. The size counts the terminator, so "Output" takes 7
// characters. The result is null when memory runs out.
WCHAR* CoTaskCopy(const WCHAR* text) {
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
  WCHAR* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Cuts a name that is too long and always ends the text: a capacity of 64 holds at most 63
// characters and the terminator. A null source gives an empty name. The capacity must be at least
// 1, since the terminator is written in any case.
void CopyName(WCHAR* dst, size_t capacity, const WCHAR* src) {
  size_t i = 0;
  for (; src != nullptr && src[i] != 0 && i + 1 < capacity; i++) dst[i] = src[i];
  dst[i] = 0;
}

// An ordinary reference-counted object with one interface (the enumerators).
template <typename Interface>
class D_CCountedObject : public Interface {
 public:
  // Virtual because Release deletes through this class while the object is one of the derived
  // enumerators.
  virtual ~D_CCountedObject() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(Interface))) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&Refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count after the decrement is kept in a local, because Refs no longer exists once the
    // object has deleted itself.
    const LONG n = InterlockedDecrement(&Refs);
    if (n == 0) delete this;
    return ULONG(n);
  }

 private:
  // Starts at 1, the creator's own reference. EnumPins, EnumMediaTypes and Clone therefore hand a
  // new object straight to the caller without an AddRef.
  volatile LONG Refs = 1;
};

// A pin enumerator over a filter's pins.
class D_CEnumPins : public D_CCountedObject<IEnumPins> {
 public:
  // Keeps a plain pointer to the filter and takes no reference, so the filter has to outlive its
  // enumerators.
  D_CEnumPins(D_CBaseFilter* filter, int position) : Filter(filter), Position(position) {}
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
    // Without a count to report back, the caller could not tell how many entries of a longer array
    // were filled, so fetched may be null only for a count of 0 or 1.
    if (pins == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && Position < Filter->PinCount()) {
      pins[n] = Filter->PinAt(Position++);
      // Each pin handed out carries a reference that the caller has to release, as
      // FindFilterPinByDirection does with the pins it passes over.
      pins[n]->AddRef();
      n++;
    }
    if (fetched != nullptr) *fetched = n;
    // A short answer is S_FALSE with the pins that were left: asking for 3 from the start of a
    // filter with 2 pins fills two entries and sets fetched to 2.
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    Position += int(count);
    // Landing exactly behind the last pin still counts as a full skip; Next then finds nothing and
    // gives S_FALSE.
    return Position <= Filter->PinCount() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    Position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) D_CEnumPins(Filter, Position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  D_CBaseFilter* Filter;
  int Position;
};

// A media-type enumerator over a pin's preferred types.
class D_CEnumMediaTypes : public D_CCountedObject<IEnumMediaTypes> {
 public:
  // As with the pin enumerator, the pin is held without a reference and has to outlive this
  // object.
  D_CEnumMediaTypes(D_CBasePin* pin, int position) : Pin(pin), Position(position) {}
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (types == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
      AM_MEDIA_TYPE mt{};
      // The pin itself marks the end of the list: any answer other than S_OK stops the loop, so no
      // count of types is needed.
      if (Pin->GetMediaType(Position, &mt) != S_OK) break;
      AM_MEDIA_TYPE* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
      if (copy == nullptr) {
        // The type was already filled by the pin, so its format block has to be freed here.
        // Position has not moved, and a later Next asks for the same type again.
        D_FreeMediaType(&mt);
        break;
      }
      *copy = mt;  // the format block moves into the copy
      // The caller now owns two blocks, the format and the structure around it. Connect shows the
      // release: D_FreeMediaType for the contents, then CoTaskMemFree for the structure.
      types[n++] = copy;
      Position++;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // How many types there are is known only by asking the pin, so a skip past the end is not
    // reported here but shows in the following Next.
    Position += int(count);
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    Position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) D_CEnumMediaTypes(Pin, Position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  D_CBasePin* Pin;
  int Position;
};

// GUID_NULL is a wildcard on the accepted side only. An accepted type with a major type and a null
// subtype takes every subtype of that major type, while a candidate with a null subtype does not
// fit an accepted type that names one. The format block is not compared.
bool TypeMatches(const AM_MEDIA_TYPE& accepted, const AM_MEDIA_TYPE* mt) {
  return (IsEqualGUID(accepted.majortype, GUID_NULL) || IsEqualGUID(accepted.majortype, mt->majortype)) &&
         (IsEqualGUID(accepted.subtype, GUID_NULL) || IsEqualGUID(accepted.subtype, mt->subtype));
}

}  // namespace

// Makes an independent copy with its own format block. Whatever dst held before is overwritten
// without being freed, so it must be empty or already released through D_FreeMediaType. When
// memory runs out, dst is left without a format and can still be passed to D_FreeMediaType.
HRESULT D_CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  *dst = *src;
  // The copy takes no reference to the source's object, so it must not keep the pointer:
  // D_FreeMediaType would release a reference that was never taken.
  dst->pUnk = nullptr;
  if (src->cbFormat != 0 && src->pbFormat != nullptr) {
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (dst->pbFormat == nullptr) {
      dst->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
  } else {
    // A size without a block, or a block without a size, becomes no format at all, so the two
    // fields of the copy agree.
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
  }
  return S_OK;
}

// Frees what the structure owns, not the structure itself. The pointers are cleared, so a second
// call does nothing, but the type GUIDs stay; Disconnect resets the whole structure for that
// reason.
void D_FreeMediaType(AM_MEDIA_TYPE* mt) {
  if (mt->pbFormat != nullptr) CoTaskMemFree(mt->pbFormat);
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
  if (mt->pUnk != nullptr) mt->pUnk->Release();
  mt->pUnk = nullptr;
}

// --- Base filter --------------------------------------------------------------------------------

D_CBaseFilter::D_CBaseFilter(const CLSID& clsid) : ClassId(clsid) {}

// Only the clock is released: it is the one reference the filter takes, since JoinFilterGraph
// keeps the graph uncounted.
D_CBaseFilter::~D_CBaseFilter() {
  if (Clock != nullptr) Clock->Release();
}

// Hands out the pointer without calling AddRef, unlike the enumerators' version. The filters made
// in this file are ended by DeleteFilterObject.
STDMETHODIMP D_CBaseFilter::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IPersist)) ||
      IsEqualGUID(iid, __uuidof(IMediaFilter)) || IsEqualGUID(iid, __uuidof(IBaseFilter))) {
    *out = static_cast<IBaseFilter*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP D_CBaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = ClassId;
  return S_OK;
}

// Stop, Pause and Run only record the state, and no work is left pending. GetState can therefore
// answer at once and ignore its timeout. Connect relies on this state, as it refuses to work
// unless the filter is stopped.
STDMETHODIMP D_CBaseFilter::Stop() {
  State = State_Stopped;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::Pause() {
  State = State_Paused;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::Run(REFERENCE_TIME) {
  State = State_Running;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = State;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  // The new clock is counted before the old one is released; when both are the same object, the
  // other order could drop its last reference. A null clock just removes the current one.
  if (clock != nullptr) clock->AddRef();
  if (Clock != nullptr) Clock->Release();
  Clock = clock;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  // The caller receives its own reference, or a null pointer with S_OK when no clock is set.
  if (Clock != nullptr) Clock->AddRef();
  *clock = Clock;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::EnumPins(IEnumPins** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) D_CEnumPins(this, 0);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_CBaseFilter::FindPin(LPCWSTR id, IPin** out) {
  if (id == nullptr || out == nullptr) return E_POINTER;
  for (int i = 0; i < PinCount(); i++) {
    LPWSTR pinId = nullptr;
    // Each pin's id is its name in a fresh copy, which has to be freed whether or not it matches.
    // A pin whose id cannot be made is passed over.
    if (SUCCEEDED(PinAt(i)->QueryId(&pinId))) {
      const bool same = std::wcscmp(pinId, id) == 0;
      CoTaskMemFree(pinId);
      if (same) {
        *out = PinAt(i);
        return S_OK;
      }
    }
  }
  *out = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP D_CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  // 128 is the length of achName in FILTER_INFO. The graph pointer beside it is counted for the
  // caller, who has to release it.
  CopyName(info->achName, 128, Name);
  info->pGraph = Graph;
  if (Graph != nullptr) Graph->AddRef();
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // The graph is kept without a reference, because a graph holds its filters and counting in both
  // directions would keep both alive. A null graph means the filter is leaving, and the name is
  // emptied along with it.
  Graph = graph;
  CopyName(Name, 128, graph != nullptr ? name : nullptr);
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// --- Base pin -----------------------------------------------------------------------------------

D_CBasePin::D_CBasePin(D_CBaseFilter* filter, PIN_DIRECTION direction, const WCHAR* name)
    : Filter(filter), Direction(direction) {
  CopyName(PinName, 64, name);
}

// BreakConnect is not called here, because the derived part of the pin is already gone by now.
// Derived pins that hold something for the connection release it in their own destructors.
D_CBasePin::~D_CBasePin() {
  if (Connected != nullptr) Connected->Release();
  D_FreeMediaType(&ConnectedType);
}

// The default offers no types of its own, so Connect goes on to the types of the receiving pin.
HRESULT D_CBasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return VFW_S_NO_MORE_ITEMS; }

STDMETHODIMP D_CBasePin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IPin))) {
    *out = static_cast<IPin*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// One attempt with one type, which either connects both pins or leaves both unconnected. The
// receiving pin is connected first through ReceiveConnection; this pin's own state is set only
// after that has succeeded. Each later failure therefore has to disconnect the other side too.
bool D_CBasePin::TryConnect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (CheckMediaType(mt) != S_OK) return false;
  if (receivePin->ReceiveConnection(this, mt) != S_OK) return false;
  if (FAILED(D_CopyMediaType(&ConnectedType, mt))) {
    receivePin->Disconnect();
    return false;
  }
  Connected = receivePin;
  Connected->AddRef();
  // Runs with Connected and ConnectedType already set. The grabber's output pin fails here when
  // the peer has no IMemInputPin, and the connection is then undone on both sides.
  if (FAILED(CompleteConnect(receivePin))) {
    receivePin->Disconnect();
    Disconnect();
    return false;
  }
  return true;
}

// Works only from an output pin on a stopped filter. A type with both major type and subtype set
// is tried alone, with no fallback. A missing or partial type acts as a filter on the candidates:
// with only the major type given, every offered type of that major type is tried in turn until one
// connects.
STDMETHODIMP D_CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (receivePin == nullptr) return E_POINTER;
  if (Direction != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
  const bool complete = mt != nullptr && !IsEqualGUID(mt->majortype, GUID_NULL) &&
                        !IsEqualGUID(mt->subtype, GUID_NULL);
  if (complete) return TryConnect(receivePin, mt) ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
  // Our types first, then the receiving pin's.
  for (int i = 0;; i++) {
    AM_MEDIA_TYPE candidate{};
    if (GetMediaType(i, &candidate) != S_OK) break;
    const bool fits = mt == nullptr || TypeMatches(*mt, &candidate);
    const bool done = fits && TryConnect(receivePin, &candidate);
    // The candidate can be freed even after success, because TryConnect keeps its own copy.
    D_FreeMediaType(&candidate);
    if (done) return S_OK;
  }
  IEnumMediaTypes* types = nullptr;
  if (SUCCEEDED(receivePin->EnumMediaTypes(&types)) && types != nullptr) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG got = 0;
    bool done = false;
    // The candidate is fetched and freed within each round, so leaving the loop on success or at
    // the end of the list leaves nothing behind but the enumerator.
    while (!done && types->Next(1, &candidate, &got) == S_OK && got == 1) {
      done = (mt == nullptr || TypeMatches(*mt, candidate)) && TryConnect(receivePin, candidate);
      D_FreeMediaType(candidate);
      CoTaskMemFree(candidate);
    }
    types->Release();
    if (done) return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The input side of a connection, called from the other pin's TryConnect. The connector is not yet
// marked as connected at this point, so CompleteConnect here must not count on its state.
STDMETHODIMP D_CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (connector == nullptr || mt == nullptr) return E_POINTER;
  if (Direction != PINDIR_INPUT) return E_UNEXPECTED;
  if (Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (CheckMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  if (FAILED(D_CopyMediaType(&ConnectedType, mt))) return E_OUTOFMEMORY;
  Connected = connector;
  Connected->AddRef();
  if (FAILED(CompleteConnect(connector))) {
    // Disconnect undoes everything set above: the derived part's holdings, the reference to the
    // connector and the copied type.
    Disconnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// Ends this side only; the other pin needs its own Disconnect, as the failure paths of TryConnect
// show. BreakConnect comes first, while Connected still points to the peer. An unconnected pin
// answers S_FALSE, so a repeated call does no harm.
STDMETHODIMP D_CBasePin::Disconnect() {
  if (Connected == nullptr) return S_FALSE;
  BreakConnect();
  Connected->Release();
  Connected = nullptr;
  D_FreeMediaType(&ConnectedType);
  // Clears the GUIDs that D_FreeMediaType leaves in place.
  ConnectedType = AM_MEDIA_TYPE{};
  return S_OK;
}

STDMETHODIMP D_CBasePin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = Connected;
  if (Connected == nullptr) return VFW_E_NOT_CONNECTED;
  Connected->AddRef();
  return S_OK;
}

STDMETHODIMP D_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  if (Connected == nullptr) {
    *mt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // The caller gets its own format block and has to free it with D_FreeMediaType.
  return D_CopyMediaType(mt, &ConnectedType);
}

STDMETHODIMP D_CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = Filter;
  // The filter in the answer is counted for the caller, who has to release it.
  Filter->AddRef();
  info->dir = Direction;
  CopyName(info->achName, 128, PinName);
  return S_OK;
}

STDMETHODIMP D_CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = Direction;
  return S_OK;
}

STDMETHODIMP D_CBasePin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = CoTaskCopy(PinName);
  return *id != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // A refusal is S_FALSE, which is a success code: callers have to compare with S_OK instead of
  // using SUCCEEDED.
  return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP D_CBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) D_CEnumMediaTypes(this, 0);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// --- Memory reader ------------------------------------------------------------------------------

D_CMemReaderPin::D_CMemReaderPin(D_CMemReader* filter, D_CMemStream* stream, const AM_MEDIA_TYPE* mt)
    : D_CBasePin(filter, PINDIR_OUTPUT, L"Output"), Stream(stream) {
  D_CopyMediaType(&Type, mt);
  InitializeCriticalSection(&QueueLock);
  // An auto-reset event, not signalled at first: one successful wait uses up the signal, however
  // many requests have set it in the meantime. WaitForNext therefore looks at the queue before it
  // waits.
  QueueEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

D_CMemReaderPin::~D_CMemReaderPin() {
  // Entries nobody fetched still hold the reference that Request took.
  for (int i = 0; i < QueueCount; i++) Queue[i].sample->Release();
  delete[] Queue;
  if (QueueEvent != nullptr) CloseHandle(QueueEvent);
  DeleteCriticalSection(&QueueLock);
  D_FreeMediaType(&Type);
}

HRESULT D_CMemReaderPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // Only the two GUIDs decide; a connection with a different format block is accepted.
  return IsEqualGUID(mt->majortype, Type.majortype) && IsEqualGUID(mt->subtype, Type.subtype) ? S_OK : S_FALSE;
}

HRESULT D_CMemReaderPin::GetMediaType(int index, AM_MEDIA_TYPE* mt) {
  if (index != 0) return VFW_S_NO_MORE_ITEMS;
  return D_CopyMediaType(mt, &Type);
}

STDMETHODIMP D_CMemReaderPin::QueryInterface(REFIID iid, void** out) {
  if (out != nullptr && IsEqualGUID(iid, __uuidof(IAsyncReader))) {
    *out = static_cast<IAsyncReader*>(this);
    return S_OK;
  }
  return D_CBasePin::QueryInterface(iid, out);
}

STDMETHODIMP D_CMemReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                               IMemAllocator** out) {
  if (props == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  ALLOCATOR_PROPERTIES want = *props;
  // An alignment of 0 is taken as 1, which means no particular alignment. The change is made in a
  // local copy, and the caller's properties stay as they were.
  if (want.cbAlign == 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  // The caller's allocator is used when it accepts the properties, and gets a reference for the
  // returned pointer. Otherwise a standard one is created below, whose first reference goes to the
  // caller.
  if (preferred != nullptr && SUCCEEDED(preferred->SetProperties(&want, &actual))) {
    preferred->AddRef();
    *out = preferred;
    return S_OK;
  }
  IMemAllocator* allocator = nullptr;
  HRESULT hr = g_SystemApi.CoCreateInstance(kMemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMemAllocator),
                                            reinterpret_cast<void**>(&allocator));
  if (FAILED(hr)) return hr;
  hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) {
    allocator->Release();
    return hr;
  }
  *out = allocator;
  return S_OK;
}

// Fills the sample from the stream at the byte range its times give; S_FALSE when the range
// reaches past the end (the sample then holds what there is).
HRESULT D_CMemReaderPin::ReadInto(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return E_FAIL;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  // Turns the times into bytes. With start 5120000000 and stop 10240000000, position and length
  // are both 512. In a stream of 700 bytes, 512 + 512 goes past the end, so the length becomes 700
  // - 512 = 188 and the result is S_FALSE. A range larger than the sample's buffer is refused
  // before anything is copied.
  const LONGLONG position = start / kUnitsPerByte;
  LONGLONG length = (stop - start) / kUnitsPerByte;
  if (position < 0 || length < 0 || length > sample->GetSize()) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (uint64_t(position) >= Stream->Size) {
    length = 0;
    hr = S_FALSE;
  } else if (uint64_t(position + length) > Stream->Size) {
    length = LONGLONG(Stream->Size) - position;
    hr = S_FALSE;
  }
  if (length > 0) std::memcpy(data, Stream->Data + position, size_t(length));
  sample->SetActualDataLength(LONG(length));
  return hr;
}

// The data is in memory already, so the read is done here and now; the queue only carries the
// finished result to WaitForNext. A read past the end is still queued, with its S_FALSE, while a
// failed one is reported at once and never queued.
STDMETHODIMP D_CMemReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (sample == nullptr) return E_POINTER;
  EnterCriticalSection(&QueueLock);
  if (Flushing) {
    LeaveCriticalSection(&QueueLock);
    return VFW_E_WRONG_STATE;
  }
  // Room is made before the read, so a lack of memory leaves both sample and queue unchanged. The
  // capacity goes 16, 32, 64 and so on, and is never reduced.
  if (QueueCount == QueueCapacity) {
    const int capacity = QueueCapacity == 0 ? 16 : QueueCapacity * 2;
    Done* grown = new (std::nothrow) Done[capacity];
    if (grown == nullptr) {
      LeaveCriticalSection(&QueueLock);
      return E_OUTOFMEMORY;
    }
    for (int i = 0; i < QueueCount; i++) grown[i] = Queue[i];
    delete[] Queue;
    Queue = grown;
    QueueCapacity = capacity;
  }
  const HRESULT hr = ReadInto(sample);
  if (FAILED(hr)) {
    LeaveCriticalSection(&QueueLock);
    return hr;
  }
  // Keeps the sample alive while it is in the queue; WaitForNext or the destructor gives this
  // reference back.
  sample->AddRef();
  Queue[QueueCount++] = Done{sample, user, hr};
  SetEvent(QueueEvent);
  LeaveCriticalSection(&QueueLock);
  return S_OK;
}

// Hands out finished requests in the order they were made. The first pass looks at the queue and,
// if it is empty, waits once for the event; the second pass looks again and does not wait. A
// timeout of 0 thus just polls.
STDMETHODIMP D_CMemReaderPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
  if (sample == nullptr || user == nullptr) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  for (int pass = 0; pass < 2; pass++) {
    EnterCriticalSection(&QueueLock);
    if (QueueCount > 0) {
      const Done d = Queue[0];
      // Moves the rest forward by one, so that the oldest entry is always at index 0.
      for (int i = 1; i < QueueCount; i++) Queue[i - 1] = Queue[i];
      QueueCount--;
      const bool flushing = Flushing;
      LeaveCriticalSection(&QueueLock);
      // The caller owns the sample again (the reference taken by Request passes to it).
      *sample = d.sample;
      *user = d.user;
      d.sample->Release();
      // During a flush the queued samples are still handed back one by one, marked
      // VFW_E_WRONG_STATE, so the caller recovers each of them. Once the queue is empty, the same
      // code comes with a null sample.
      return flushing ? VFW_E_WRONG_STATE : d.hr;
    }
    const bool flushing = Flushing;
    LeaveCriticalSection(&QueueLock);
    if (flushing) return VFW_E_WRONG_STATE;
    if (pass == 0 && WaitForSingleObject(QueueEvent, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
  }
  return VFW_E_TIMEOUT;
}

// Reads straight into the sample, without the queue or its lock, and so also works during a flush.
STDMETHODIMP D_CMemReaderPin::SyncReadAligned(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  return ReadInto(sample);
}

// Takes plain byte values, not sample times. For a stream of 100 bytes, position 90 with length 20
// copies 10 bytes and gives S_FALSE; a position at or behind the end copies nothing. The number of
// bytes copied is not reported, so the caller has to work it out from Length.
STDMETHODIMP D_CMemReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (buffer == nullptr) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  if (uint64_t(position) >= Stream->Size) return S_FALSE;
  LONGLONG n = length;
  if (uint64_t(position + n) > Stream->Size) n = LONGLONG(Stream->Size) - position;
  std::memcpy(buffer, Stream->Data + position, size_t(n));
  return n == length ? S_OK : S_FALSE;
}

STDMETHODIMP D_CMemReaderPin::Length(LONGLONG* total, LONGLONG* available) {
  // Both values are the same because the whole stream is in memory from the start. Either pointer
  // may be null.
  if (total != nullptr) *total = LONGLONG(Stream->Size);
  if (available != nullptr) *available = LONGLONG(Stream->Size);
  return S_OK;
}

STDMETHODIMP D_CMemReaderPin::BeginFlush() {
  EnterCriticalSection(&QueueLock);
  Flushing = true;
  // Wakes a thread waiting in WaitForNext, which then sees the flag and returns instead of waiting
  // out its timeout. The flag is set under the lock, so no request can be queued after this call
  // until EndFlush.
  SetEvent(QueueEvent);
  LeaveCriticalSection(&QueueLock);
  return S_OK;
}

STDMETHODIMP D_CMemReaderPin::EndFlush() {
  EnterCriticalSection(&QueueLock);
  Flushing = false;
  LeaveCriticalSection(&QueueLock);
  return S_OK;
}

D_CMemReader::D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* mt) : D_CBaseFilter(kMemReaderClass) {
  // The pin can be null after this; CreateMemReaderFilter checks for it and gives up the filter.
  // The stream is only borrowed and has to outlive the reader.
  Pin = new (std::nothrow) D_CMemReaderPin(this, stream, mt);
}

D_CMemReader::~D_CMemReader() { delete Pin; }

// --- Sample grabber -----------------------------------------------------------------------------

// --- Input pin taking samples ------------------------------------------------------------------

D_CBaseInputPin::~D_CBaseInputPin() {
  if (Allocator != nullptr) Allocator->Release();
}

// The allocator belongs to one connection, so the next connection starts without one and agrees on
// it anew.
void D_CBaseInputPin::BreakConnect() {
  if (Allocator != nullptr) Allocator->Release();
  Allocator = nullptr;
}

STDMETHODIMP D_CBaseInputPin::GetAllocator(IMemAllocator** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Created on first demand and kept, so repeated calls during a connection give the same
  // allocator. The pin keeps one reference and the caller gets another.
  if (Allocator == nullptr) {
    const HRESULT hr = g_SystemApi.CoCreateInstance(kMemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                                    __uuidof(IMemAllocator), reinterpret_cast<void**>(&Allocator));
    if (FAILED(hr)) {
      Allocator = nullptr;
      return hr;
    }
  }
  Allocator->AddRef();
  *out = Allocator;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (allocator == nullptr) return E_POINTER;
  // Counted before the old one is released, since the peer may well announce the very allocator it
  // got from GetAllocator.
  allocator->AddRef();
  if (Allocator != nullptr) Allocator->Release();
  Allocator = allocator;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP D_CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  for (LONG i = 0; i < count; i++) {
    // Stops at the first sample that is not taken with S_OK and returns that result. If the second
    // of three samples gives S_FALSE, processed is 1 and the third is never offered.
    const HRESULT hr = Receive(samples[i]);
    if (hr != S_OK) return hr;
    (*processed)++;
  }
  return S_OK;
}

D_CGrabberInputPin::D_CGrabberInputPin(D_CSampleGrabber* filter) : D_CBaseInputPin(filter, L"Input"), Grabber(filter) {}

HRESULT D_CGrabberInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // Checked when a connection is made; a type set later through SetAcceptedMediaType does not
  // touch an existing connection.
  return TypeMatches(Grabber->Accepted, mt) ? S_OK : S_FALSE;
}

STDMETHODIMP D_CGrabberInputPin::QueryInterface(REFIID iid, void** out) {
  if (out != nullptr && IsEqualGUID(iid, __uuidof(IMemInputPin))) {
    *out = static_cast<IMemInputPin*>(this);
    return S_OK;
  }
  return D_CBasePin::QueryInterface(iid, out);
}

// End of stream, flushes and new segments pass straight through to the pin connected to the
// output. With nothing connected there, the grabber is the end of the chain and answers S_OK.
STDMETHODIMP D_CGrabberInputPin::EndOfStream() {
  IPin* next = Grabber->Output->Connected;
  return next != nullptr ? next->EndOfStream() : S_OK;
}

STDMETHODIMP D_CGrabberInputPin::BeginFlush() {
  IPin* next = Grabber->Output->Connected;
  return next != nullptr ? next->BeginFlush() : S_OK;
}

STDMETHODIMP D_CGrabberInputPin::EndFlush() {
  IPin* next = Grabber->Output->Connected;
  return next != nullptr ? next->EndFlush() : S_OK;
}

STDMETHODIMP D_CGrabberInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* next = Grabber->Output->Connected;
  return next != nullptr ? next->NewSegment(start, stop, rate) : S_OK;
}

STDMETHODIMP D_CGrabberInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  // The callback runs on the delivering thread, before the sample goes on, so it delays the stream
  // for as long as it takes. The next filter gets the same sample object, not a copy, and sees any
  // change the callback makes to it.
  if (Grabber->Callback != nullptr) Grabber->Callback(sample, Grabber->CallbackUser);
  IMemInputPin* next = Grabber->Output->PeerInput;
  return next != nullptr ? next->Receive(sample) : S_OK;
}

STDMETHODIMP D_CGrabberInputPin::ReceiveCanBlock() { return S_FALSE; }

D_CGrabberOutputPin::D_CGrabberOutputPin(D_CSampleGrabber* filter)
    : D_CBasePin(filter, PINDIR_OUTPUT, L"Output"), Grabber(filter) {}

// The base destructor releases Connected but knows nothing of PeerInput, so that reference is
// given back here.
D_CGrabberOutputPin::~D_CGrabberOutputPin() { BreakConnect(); }

HRESULT D_CGrabberOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  // Passes on what comes in: only the input connection's type.
  const AM_MEDIA_TYPE& in = Grabber->Input->ConnectedType;
  // The input has to be connected before the output, since without an incoming type there is
  // nothing to pass on and every type is refused.
  if (Grabber->Input->Connected == nullptr) return S_FALSE;
  return IsEqualGUID(mt->majortype, in.majortype) && IsEqualGUID(mt->subtype, in.subtype) ? S_OK : S_FALSE;
}

HRESULT D_CGrabberOutputPin::GetMediaType(int index, AM_MEDIA_TYPE* mt) {
  if (index != 0 || Grabber->Input->Connected == nullptr) return VFW_S_NO_MORE_ITEMS;
  return D_CopyMediaType(mt, &Grabber->Input->ConnectedType);
}

HRESULT D_CGrabberOutputPin::CompleteConnect(IPin* peer) {
  // Fetches the peer's sample interface once, so Receive can use it directly for every sample. The
  // query's reference is kept until BreakConnect.
  return peer->QueryInterface(__uuidof(IMemInputPin), reinterpret_cast<void**>(&PeerInput));
}

void D_CGrabberOutputPin::BreakConnect() {
  if (PeerInput != nullptr) PeerInput->Release();
  PeerInput = nullptr;
}

D_CSampleGrabber::D_CSampleGrabber() : D_CBaseFilter(kGrabberClass) {
  Input = new (std::nothrow) D_CGrabberInputPin(this);
  Output = new (std::nothrow) D_CGrabberOutputPin(this);
}

D_CSampleGrabber::~D_CSampleGrabber() {
  delete Output;
  delete Input;
  D_FreeMediaType(&Accepted);
}

D_CBasePin* D_CSampleGrabber::PinAt(int index) {
  // The input comes first and the output second, which is also the order of enumeration. Any other
  // index gives null.
  return index == 0 ? static_cast<D_CBasePin*>(Input) : index == 1 ? static_cast<D_CBasePin*>(Output) : nullptr;
}

HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  // The old format block has to go first, because D_CopyMediaType overwrites its target without
  // freeing it.
  D_FreeMediaType(&Accepted);
  return D_CopyMediaType(&Accepted, mt);
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* mt) { return Input->ConnectionMediaType(mt); }

HRESULT D_CSampleGrabber::SetCallback(D_SampleGrabberCallback callback, void* user) {
  // Only one callback is held at a time; a new one replaces the old, and null turns the call off
  // while samples still pass through.
  Callback = callback;
  CallbackUser = user;
  return S_OK;
}

}  // namespace Morvane

using namespace Morvane;

// Gives the first pin of the wanted direction, or null when the filter is null, cannot enumerate
// or has no such pin. The result keeps the reference the enumerator took for it, so the caller has
// to release it; pins of the other direction are released on the way.
IPin* FindFilterPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (found == nullptr && pins->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

// No copy of the data is made here: the memory has to stay valid for as long as a reader uses the
// stream. The result is null when memory runs out.
D_CMemStream* CreateMemStreamObject(const void* data, uint64_t size, int64_t speed) {
  return new (std::nothrow) D_CMemStream{static_cast<const uint8_t*>(data), size, speed};
}

D_CMemReader* CreateMemReaderFilter(D_CMemStream* stream, const AM_MEDIA_TYPE* mt, HRESULT* result) {
  D_CMemReader* reader = new (std::nothrow) D_CMemReader(stream, mt);
  // A reader without its pin is of no use, so it is deleted and reported as E_OUTOFMEMORY, the
  // same as a failed allocation of the reader. The result pointer may be null; the returned
  // pointer tells the same.
  if (reader != nullptr && reader->Pin == nullptr) {
    delete reader;
    reader = nullptr;
  }
  if (result != nullptr) *result = reader != nullptr ? S_OK : E_OUTOFMEMORY;
  return reader;
}

void DeleteFilterObject(D_CBaseFilter* filter) { delete filter; }

// The reader does not delete its stream, so this is a separate step, to be taken after the reader
// using it is gone.
void DeleteMemStreamObject(D_CMemStream* stream) { delete stream; }
