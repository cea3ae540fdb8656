// ZkMovieRender: the movie renderer filter (see ZkMovieRender.h).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkMovieRender.cpp"

#include "ZkMovieRender.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "../ZkMemory.h"

namespace Morvane {

namespace {

const CLSID kMovieRenderClass = {0x71771540, 0x2017, 0x11cf, {0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67}};
const GUID kMediaTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kFormatVideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
const GUID kSubtypeRGB24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kSubtypeRGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// Four-character-code subtypes: the code in Data1, then this tail.
const GUID kFourCCBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The VIDEOINFOHEADER fields read here, at their offsets in that record.
constexpr size_t kVideoInfoBytes = 88;
// Two rectangles (32 bytes), two rates (4 each) and the frame time (8) come before the bitmap
// header, which makes 48; its own 40 bytes give the 88 above.
constexpr size_t kBmiOffset = 48;

// Data1 is left out of the test because it holds the code itself. A match says just that the
// subtype is of this family; whether the code can be drawn is decided by MovieRender_KindOfFourCC.
bool IsFourCCSubtype(const GUID& g) {
  return g.Data2 == kFourCCBase.Data2 && g.Data3 == kFourCCBase.Data3 &&
         std::memcmp(g.Data4, kFourCCBase.Data4, sizeof g.Data4) == 0;
}

}  // namespace

// --- Input pin ----------------------------------------------------------------------------------

D_CMovieRenderInputPin::D_CMovieRenderInputPin(D_CMovieRender* filter) : D_CBaseInputPin(filter, L"In"), Render(filter) {}

// Turns every refusal into S_FALSE, whatever CheckType reported. The parsed format is thrown away
// here and worked out again in SetMediaType once the pins connect.
HRESULT D_CMovieRenderInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  int kind = 0;
  MovieRenderFormat format;
  return D_CMovieRender::CheckType(mt, &kind, &format) == S_OK ? S_OK : S_FALSE;
}

// Buffers are made at connection time, so lack of memory shows up as a failed connection and not
// first while samples arrive.
HRESULT D_CMovieRenderInputPin::CompleteConnect(IPin*) { return Render->SetMediaType(&ConnectedType); }

STDMETHODIMP D_CMovieRenderInputPin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // The two interfaces are separate bases with their own tables, so each needs its own cast.
  // IUnknown goes with IPin, so that every request for it gives the same pointer, as COM identity
  // demands.
  if (IsEqualGUID(iid, __uuidof(IMemInputPin))) {
    *out = static_cast<IMemInputPin*>(this);
  } else if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IPin))) {
    *out = static_cast<IPin*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// The pin lives inside the filter: its references are the filter's.
STDMETHODIMP_(ULONG) D_CMovieRenderInputPin::AddRef() { return Render->AddRef(); }
// A reference to the pin thus keeps the whole filter alive, and releasing the last one may delete
// both.
STDMETHODIMP_(ULONG) D_CMovieRenderInputPin::Release() { return Render->Release(); }

STDMETHODIMP D_CMovieRenderInputPin::EndOfStream() {
  Render->LockFrame();
  Render->EndReached = 1;
  Render->UnlockFrame();
  return S_OK;
}

STDMETHODIMP D_CMovieRenderInputPin::BeginFlush() {
  // The flag is set before the event. The other way round, a waiting Receive could wake, see no
  // flush, reset the event and go back to sleep.
  InterlockedExchange(&Render->Flushing, 1);
  SetEvent(Render->StateEvent);
  return S_OK;
}

STDMETHODIMP D_CMovieRenderInputPin::EndFlush() {
  InterlockedExchange(&Render->Flushing, 0);
  Render->LockFrame();
  // Data after a flush belongs to a new position, so an end reached before it no longer counts.
  Render->EndReached = 0;
  Render->UnlockFrame();
  return S_OK;
}

// Segment start and rate are not used: sample times are taken as they are delivered.
STDMETHODIMP D_CMovieRenderInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// Runs on the thread that delivers samples and holds it until the sample is due, which paces the
// stream. S_FALSE tells the sender to stop sending during a flush or stop. The result of
// DoRenderSample is not passed on, so one bad sample does not end the stream.
STDMETHODIMP D_CMovieRenderInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (Render->State == State_Stopped) return VFW_E_WRONG_STATE;
  if (Render->Flushing != 0) return S_FALSE;
  if (!Render->WaitForSampleTime(sample)) return S_FALSE;
  Render->DoRenderSample(sample);
  return S_OK;
}

// S_OK means that Receive may block, which it does in WaitForSampleTime.
STDMETHODIMP D_CMovieRenderInputPin::ReceiveCanBlock() { return S_OK; }

// --- Filter -------------------------------------------------------------------------------------

D_CMovieRender::D_CMovieRender() : D_CBaseFilter(kMovieRenderClass) {
  // Two locks: the frame lock covers buffers, format and picture flags, the state lock covers
  // State and StreamStart. Pause takes the frame lock inside the state lock, so code holding the
  // frame lock must not ask for the state lock.
  InitializeCriticalSection(&FrameLock);
  InitializeCriticalSection(&StateLock);
  // Manual reset, so a signal given between reading the state and starting to wait is not lost.
  StateEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A constructor cannot return an error; a null pin or event is left for CreateMovieRender to
  // find.
  Input = new (std::nothrow) D_CMovieRenderInputPin(this);
}

D_CMovieRender::~D_CMovieRender() {
  delete Input;
  FreeBuffers();
  if (StateEvent != nullptr) CloseHandle(StateEvent);
  DeleteCriticalSection(&StateLock);
  DeleteCriticalSection(&FrameLock);
}

// The renderer has a single pin, so any index but 0 gives null.
D_CBasePin* D_CMovieRender::PinAt(int index) { return index == 0 ? Input : nullptr; }

STDMETHODIMP D_CMovieRender::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, __uuidof(IMediaSeeking))) {
    *out = static_cast<IMediaSeeking*>(this);
  } else if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IPersist)) ||
             IsEqualGUID(iid, __uuidof(IMediaFilter)) || IsEqualGUID(iid, __uuidof(IBaseFilter))) {
    *out = static_cast<IBaseFilter*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) D_CMovieRender::AddRef() { return ULONG(InterlockedIncrement(&Refs)); }

STDMETHODIMP_(ULONG) D_CMovieRender::Release() {
  // The count is kept in a local because the object may be gone when it is returned.
  const LONG n = InterlockedDecrement(&Refs);
  if (n == 0) delete this;
  return ULONG(n);
}

STDMETHODIMP D_CMovieRender::Stop() {
  EnterCriticalSection(&StateLock);
  State = State_Stopped;
  // Wakes a Receive that is waiting for its sample's time; it then sees the stopped state and
  // drops the sample.
  SetEvent(StateEvent);
  LeaveCriticalSection(&StateLock);
  return S_OK;
}

STDMETHODIMP D_CMovieRender::Pause() {
  EnterCriticalSection(&StateLock);
  // The end mark is cleared just when coming from the stopped state. Pausing a running stream that
  // has reached its end keeps it.
  if (State == State_Stopped) {
    LockFrame();
    EndReached = 0;
    UnlockFrame();
  }
  State = State_Paused;
  SetEvent(StateEvent);
  LeaveCriticalSection(&StateLock);
  return S_OK;
}

STDMETHODIMP D_CMovieRender::Run(REFERENCE_TIME start) {
  EnterCriticalSection(&StateLock);
  // Clock time at which a sample stamped 0 is due. It is set under the same lock as State, so a
  // waiting sample never sees the running state with an old start.
  StreamStart = start;
  State = State_Running;
  SetEvent(StateEvent);
  LeaveCriticalSection(&StateLock);
  return S_OK;
}

STDMETHODIMP D_CMovieRender::FindPin(LPCWSTR id, IPin** out) {
  const HRESULT hr = D_CBaseFilter::FindPin(id, out);
  // The caller of FindPin owns the reference it gets, so one is added here for the pin found.
  if (hr == S_OK && *out != nullptr) (*out)->AddRef();
  return hr;
}

// Holds a sample until it should be drawn. True means draw it now, false means drop it because of
// a stop or flush. Each round takes a fresh copy of the state, so a pause, run or stop during the
// wait takes effect at once.
bool D_CMovieRender::WaitForSampleTime(IMediaSample* sample) {
  REFERENCE_TIME start = 0, end = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
  for (;;) {
    EnterCriticalSection(&StateLock);
    const FILTER_STATE state = State;
    const REFERENCE_TIME base = StreamStart;
    IReferenceClock* clock = Clock;
    // The extra reference keeps the clock alive after the lock is left, even if the filter is
    // given another one meanwhile.
    if (clock != nullptr) clock->AddRef();
    // Reset inside the lock, together with the copy of the state: an earlier change is already in
    // the copy, and a later one sets the event again and ends the wait below.
    ResetEvent(StateEvent);
    LeaveCriticalSection(&StateLock);
    if (state == State_Stopped || Flushing != 0) {
      if (clock != nullptr) clock->Release();
      return false;
    }
    DWORD waitMs = 0;
    if (state == State_Paused) {
      // The first sample while paused is shown; later ones wait for the run.
      LockFrame();
      const bool shown = SampleArrived != 0 || FirstImageDone != 0;
      UnlockFrame();
      waitMs = shown ? 50 : 0;
    } else if (timed && clock != nullptr) {
      REFERENCE_TIME now = 0;
      if (SUCCEEDED(clock->GetTime(&now))) {
        const REFERENCE_TIME due = base + start;
        // Times are in 100 ns units. A sample 250000 units ahead waits 26 ms; the added 1 keeps a
        // rest below a millisecond from becoming no wait. One 5 seconds ahead waits 100 ms and is
        // then checked again. A late sample gets no wait and is drawn, not dropped.
        if (due > now) waitMs = DWORD((due - now) / 10000 < 100 ? (due - now) / 10000 + 1 : 100);
      }
    }
    if (clock != nullptr) clock->Release();
    if (waitMs == 0) return true;
    WaitForSingleObject(StateEvent, waitMs);
  }
}

// Accepts a type when its format block is long enough, its subtype is known and its size can be
// set up. The kind is written on success alone. Both the pin's check and SetMediaType use it, so
// they cannot disagree on what is accepted.
HRESULT D_CMovieRender::CheckType(const AM_MEDIA_TYPE* mt, int* kind, MovieRenderFormat* format) {
  if (mt == nullptr) return E_POINTER;
  if (!IsEqualGUID(mt->formattype, kFormatVideoInfo) || mt->pbFormat == nullptr || mt->cbFormat < kVideoInfoBytes) {
    return E_INVALIDARG;
  }
  if (!IsEqualGUID(mt->majortype, kMediaTypeVideo)) return E_FAIL;
  int k = -1;
  if (IsEqualGUID(mt->subtype, kSubtypeRGB24)) {
    k = MRK_RGB24;
  } else if (IsEqualGUID(mt->subtype, kSubtypeRGB32)) {
    k = MRK_RGB32;
  } else if (IsFourCCSubtype(mt->subtype)) {
    k = MovieRender_KindOfFourCC(mt->subtype.Data1);
  }
  if (k < 0) return E_FAIL;
  int32_t width = 0, height = 0;
  // Copied bytewise because the format block is a plain byte array. Width lies at byte 52 and
  // height at 56; both are read as signed, since a bitmap height may be negative for rows stored
  // from the top.
  std::memcpy(&width, mt->pbFormat + kBmiOffset + 4, 4);
  std::memcpy(&height, mt->pbFormat + kBmiOffset + 8, 4);
  if (MovieRender_SetupFormat(k, width, height, format) != 0) return VFW_E_TYPE_NOT_ACCEPTED;
  *kind = k;
  return S_OK;
}

HRESULT D_CMovieRender::SetMediaType(const AM_MEDIA_TYPE* mt) {
  int kind = 0;
  MovieRenderFormat format;
  const HRESULT hr = CheckType(mt, &kind, &format);
  // A refused type returns before the lock, leaving the present format and buffers as they were.
  if (hr != S_OK) return hr;
  LockFrame();
  FreeBuffers();
  Format = format;
  SampleArrived = 0;
  FirstImageDone = 0;
  FormatSet = 1;
  // Planes are used when they were asked for and the kind has them. The comparison relies on the
  // order of the kinds: those from MRK_YV12 on are the ones that can be split.
  PlanesOff = PlanesWanted != 0 && Format.Kind >= MRK_YV12 ? 0 : 1;
  const HRESULT made = AllocFrameBuffers();
  UnlockFrame();
  return made;
}

// Both flags are needed: PlanesWanted keeps the next SetMediaType from turning planes on again,
// PlanesOff keeps AllocFrameBuffers from making them for the next sample. With Planes null, each
// later sample goes to FrameBuffer instead.
void D_CMovieRender::DropPlanes() {
  PlanesWanted = 0;
  PlanesOff = 1;
  MemFree(Planes);
  Planes = nullptr;
}

void D_CMovieRender::FreeBuffers() {
  MemFree(FrameBuffer);
  FrameBuffer = nullptr;
  MemFree(Planes);
  Planes = nullptr;
  if (ConvertImage.pixels != nullptr) FreeBaseImagePixels(&ConvertImage);
  // The empty image makes AllocFrameBuffers build a new one at the size of the next format.
  ConvertImage = BaseImage{};
}

// Makes just what is missing, so it can run before every sample at little cost, and a buffer that
// could not be had once is tried again with the next sample. The caller sets the format first and
// holds the frame lock.
HRESULT D_CMovieRender::AllocFrameBuffers() {
  if (FormatSet == 0) return E_UNEXPECTED;
  if (Format.Kind >= MRK_YV12 && ConvertImage.pixels == nullptr &&
      AllocXRGB8BaseImage(Format.Width, Format.Height, &ConvertImage) != 0) {
    ConvertImage = BaseImage{};
    return E_OUTOFMEMORY;
  }
  if (FrameBuffer == nullptr) {
    FrameBuffer = static_cast<uint8_t*>(ZK_ALLOC(size_t(Format.FrameBytes)));
    if (FrameBuffer == nullptr) return E_OUTOFMEMORY;
    std::memset(FrameBuffer, 0, size_t(Format.FrameBytes));
  }
  if (Planes == nullptr && PlanesOff == 0 && Format.Kind >= MRK_YV12) {
    Planes = static_cast<uint8_t*>(ZK_ALLOC(size_t(Format.PlaneBytes)));
    if (Planes == nullptr) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT D_CMovieRender::DoRenderSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return E_POINTER;
  const LONG length = sample->GetActualDataLength();
  // A negative length counts as 0; converted directly it would become a huge unsigned number and
  // pass the size test below.
  const uint64_t bytes = length > 0 ? uint64_t(length) : 0;
  LockFrame();
  HRESULT hr = S_OK;
  // A sample shorter than its format needs is counted and dropped before any copy could read past
  // its end.
  if (FormatSet == 0 || bytes < Format.SampleBytes) {
    SamplesDropped++;
    hr = E_FAIL;
  } else {
    AllocFrameBuffers();
    // Without planes each sample is copied to FrameBuffer. With planes just the first one is, so
    // that a whole image exists; later samples are split into Planes alone.
    if (FrameBuffer != nullptr && (Planes == nullptr || FirstImageDone == 0)) {
      if (MovieRender_CopyFrame(&Format, data, bytes, FrameBuffer, &ConvertImage) == 0) {
        FirstImageDone = 1;
        SampleArrived = 1;
      }
    }
    if (Planes != nullptr && MovieRender_SplitPlanes(&Format, data, bytes, Planes) == 0) SampleArrived = 1;
  }
  UnlockFrame();
  return hr;
}

// The pointer comes with a reference that the caller must release, as the macro below does. Null
// means that nothing is connected or that the feeding pin cannot seek.
IMediaSeeking* D_CMovieRender::UpstreamSeeking() {
  IPin* peer = Input != nullptr ? Input->Connected : nullptr;
  IMediaSeeking* seeking = nullptr;
  if (peer == nullptr || FAILED(peer->QueryInterface(__uuidof(IMediaSeeking), reinterpret_cast<void**>(&seeking)))) {
    return nullptr;
  }
  return seeking;
}

// Each seeking call goes to the pin that feeds the renderer; E_NOTIMPL while none does.
#define ZK_PASS_SEEKING(call)                         \
  IMediaSeeking* up = UpstreamSeeking();              \
  if (up == nullptr) return E_NOTIMPL;                \
  const HRESULT hr = up->call;                        \
  up->Release();                                      \
  return hr

// The macro forms the whole body, return included. The renderer keeps no position of its own, so
// what is reported here is the upstream pin's answer and not the time of the frame last drawn.
STDMETHODIMP D_CMovieRender::GetCapabilities(DWORD* caps) { ZK_PASS_SEEKING(GetCapabilities(caps)); }
STDMETHODIMP D_CMovieRender::CheckCapabilities(DWORD* caps) { ZK_PASS_SEEKING(CheckCapabilities(caps)); }
STDMETHODIMP D_CMovieRender::IsFormatSupported(const GUID* format) { ZK_PASS_SEEKING(IsFormatSupported(format)); }
STDMETHODIMP D_CMovieRender::QueryPreferredFormat(GUID* format) { ZK_PASS_SEEKING(QueryPreferredFormat(format)); }
STDMETHODIMP D_CMovieRender::GetTimeFormat(GUID* format) { ZK_PASS_SEEKING(GetTimeFormat(format)); }
STDMETHODIMP D_CMovieRender::IsUsingTimeFormat(const GUID* format) { ZK_PASS_SEEKING(IsUsingTimeFormat(format)); }
STDMETHODIMP D_CMovieRender::SetTimeFormat(const GUID* format) { ZK_PASS_SEEKING(SetTimeFormat(format)); }
STDMETHODIMP D_CMovieRender::GetDuration(LONGLONG* duration) { ZK_PASS_SEEKING(GetDuration(duration)); }
STDMETHODIMP D_CMovieRender::GetStopPosition(LONGLONG* stop) { ZK_PASS_SEEKING(GetStopPosition(stop)); }
STDMETHODIMP D_CMovieRender::GetCurrentPosition(LONGLONG* current) { ZK_PASS_SEEKING(GetCurrentPosition(current)); }
STDMETHODIMP D_CMovieRender::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                               const GUID* sourceFormat) {
  // The commas inside the inner parentheses do not split the macro argument, so calls with several
  // parameters pass through as one.
  ZK_PASS_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
STDMETHODIMP D_CMovieRender::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  ZK_PASS_SEEKING(SetPositions(current, currentFlags, stop, stopFlags));
}
STDMETHODIMP D_CMovieRender::GetPositions(LONGLONG* current, LONGLONG* stop) {
  ZK_PASS_SEEKING(GetPositions(current, stop));
}
STDMETHODIMP D_CMovieRender::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  ZK_PASS_SEEKING(GetAvailable(earliest, latest));
}
// The rate goes upstream alone. WaitForSampleTime does not scale by it and relies on the sample
// times it receives.
STDMETHODIMP D_CMovieRender::SetRate(double rate) { ZK_PASS_SEEKING(SetRate(rate)); }
STDMETHODIMP D_CMovieRender::GetRate(double* rate) { ZK_PASS_SEEKING(GetRate(rate)); }
STDMETHODIMP D_CMovieRender::GetPreroll(LONGLONG* preroll) { ZK_PASS_SEEKING(GetPreroll(preroll)); }

#undef ZK_PASS_SEEKING

}  // namespace Morvane

// Gives a complete renderer or null. A filter whose pin or event could not be made is deleted
// directly, as nobody else holds a reference yet, and its destructor copes with either being null.
// The result pointer is optional.
Morvane::D_CMovieRender* CreateMovieRender(HRESULT* result) {
  Morvane::D_CMovieRender* render = new (std::nothrow) Morvane::D_CMovieRender();
  if (render != nullptr && (render->Input == nullptr || render->StateEventMissing())) {
    delete render;
    render = nullptr;
  }
  if (result != nullptr) *result = render != nullptr ? S_OK : E_OUTOFMEMORY;
  return render;
}
