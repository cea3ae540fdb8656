// ZkMovieRender: the movie renderer filter of the DirectShow movie player. A video renderer
// with one input pin that takes uncompressed video (RGB24, RGB32, YV12, NV12, YUY2, UYVY,
// YVYU, NV11 in a VIDEOINFOHEADER), waits for each sample's time on the graph clock while
// running, and writes it into its frame buffer (YUV converted to XRGB8), raising a flag that
// the movie's update takes on the main thread.
// The filter is an ordinary reference-counted object: the graph and the movie each hold
// references, and it is destroyed with the last. The frame buffer is made at a format change
// and freed only there and in the destructor, under the filter's frame lock, which the
// streaming thread holds while it writes a frame and the main thread while it reads one.
// It passes the graph's seeking calls on to the pin that feeds it.
// Windows-side header.
#pragma once

#include "ZkUseCStrmBaseFilter.h"

#include "../ZkMoviePlatformCalc.h"

#include <strmif.h>

namespace Morvane {

class D_CMovieRender;

class D_CMovieRenderInputPin : public D_CBaseInputPin {
 public:
  explicit D_CMovieRenderInputPin(D_CMovieRender* filter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override;

 private:
  D_CMovieRender* Render;
};

class D_CMovieRender : public D_CBaseFilter, public IMediaSeeking {
 public:
  D_CMovieRender();
  ~D_CMovieRender() override;
  int PinCount() override { return 1; }
  D_CBasePin* PinAt(int index) override;

  // IUnknown (real counts; the object is deleted at 0).
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IBaseFilter: state changes wake a waiting sample; FindPin hands out a reference.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
  // IMediaSeeking, passed on to the pin that feeds the renderer.
  STDMETHODIMP GetCapabilities(DWORD* caps) override;
  STDMETHODIMP CheckCapabilities(DWORD* caps) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

  // S_OK for a type the renderer takes (its kind in `kind`); E_POINTER for null,
  // E_INVALIDARG for a format block that is not a whole VIDEOINFOHEADER, E_FAIL for another
  // type or subtype, VFW_E_TYPE_NOT_ACCEPTED for a size the format cannot hold.
  static HRESULT CheckType(const AM_MEDIA_TYPE* mt, int* kind, MovieRenderFormat* format);
  // Takes the format of a connection: frees and remakes the buffers. S_OK, or the refusal of
  // CheckType, or E_OUTOFMEMORY.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt);
  // Writes one sample into the frame buffer (and the planes): S_OK; E_POINTER for null;
  // E_FAIL for a sample shorter than a frame (or before a format), which is dropped.
  HRESULT DoRenderSample(IMediaSample* sample);

  // The frame lock: the main thread holds it while it reads the buffers below.
  void LockFrame() { EnterCriticalSection(&FrameLock); }
  void UnlockFrame() { LeaveCriticalSection(&FrameLock); }
  bool StateEventMissing() const { return StateEvent == nullptr; }
  // Stops making planes (the frame lock held): every later sample goes to the frame buffer.
  void DropPlanes();

  // Guarded by the frame lock.
  int32_t FormatSet = 0;
  int32_t PlanesWanted = 0;  // set before the graph connects: YUV frames also go as planes
  int32_t PlanesOff = 1;     // no Y/UV planes are made
  int32_t FirstImageDone = 0;
  MovieRenderFormat Format = {};
  uint8_t* FrameBuffer = nullptr;
  uint8_t* Planes = nullptr;  // Y plane, then the UV plane
  BaseImage ConvertImage = {};
  int32_t SampleArrived = 0;
  int32_t SamplesDropped = 0;  // samples too short for the format
  int32_t EndReached = 0;      // end of stream since the last run or flush

  D_CMovieRenderInputPin* Input;

 private:
  friend class D_CMovieRenderInputPin;
  void FreeBuffers();
  HRESULT AllocFrameBuffers();
  IMediaSeeking* UpstreamSeeking();
  // Waits until the sample's start time while running; false when a stop or a flush ended the
  // wait (the sample is then not shown).
  bool WaitForSampleTime(IMediaSample* sample);

  volatile LONG Refs = 1;
  CRITICAL_SECTION FrameLock;
  CRITICAL_SECTION StateLock;
  HANDLE StateEvent;  // set at every state change and flush
  REFERENCE_TIME StreamStart = 0;
  volatile LONG Flushing = 0;
};

}  // namespace Morvane

// A new renderer with one reference held by the caller, or null (E_OUTOFMEMORY in `result`).
Morvane::D_CMovieRender* CreateMovieRender(HRESULT* result);
