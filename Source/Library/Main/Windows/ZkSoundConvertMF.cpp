// ZkSoundConvertMF: Media Foundation decoding (see ZkSoundConvertMF.h).
// The source reader reads the library stream through D_SoundConvertMFByteStream and is asked
// for PCM on its first audio stream; samples are copied once into the reader's sample buffer
// and handed out in pieces of the state's buffer. A reader that fails mid-way is rebuilt over
// a new byte stream and set to the current position.
// The reader's position and the state's move together: a position change the reader refuses
// changes nothing and is reported. The byte stream reads the state's own stream, so it is
// closed (its worker ended, the stream let go) before the state lets it go: Media Foundation
// may hold references to it after the reader is released.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundConvertMF.cpp"

#include "ZkSoundConvertMF.h"

#include <mferror.h>

#include <cstring>
#include <new>

#include "../ZkMemory.h"

using Morvane::D_SoundConvertMFByteStream;

MediaFoundationStart g_MFStart = {};

namespace {

// Media Foundation's identifiers used here.
const GUID kMajorTypeKey = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
const GUID kSubtypeKey = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
const GUID kDurationKey = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};
const GUID kMediaTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kAudioFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr DWORD kFirstAudioStream = 0xFFFFFFFD;
constexpr DWORD kMediaSource = 0xFFFFFFFF;
constexpr DWORD kTypeChanged = 0x20;
constexpr DWORD kEndOfStream = 0x2;
constexpr ULONG kMFVersion = 0x20070;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kShortestStream = 128;

struct MfReaderState {
  IMFSourceReader* SourceReader;
  IMFMediaType* CurrentType;
  IMFMediaType* RequestedType;
  D_SoundConvertMFByteStream* ByteStream;
  uint64_t Duration;  // 100-ns units
  uint32_t SampleBufCapacity;
  uint8_t* SampleBuf;
  uint32_t SampleBufPos;
  uint32_t SampleBufBytes;
};
static_assert(sizeof(MfReaderState) <= SOUND_CONVERT_CODEC_BYTES, "codec area");

MfReaderState* MfOf(SoundConvertState* s) { return reinterpret_cast<MfReaderState*>(s->Codec); }

template <typename T>
void ReleaseAndClear(T** p) {
  if (*p != nullptr) (*p)->Release();
  *p = nullptr;
}

// t x rate / 10^7 without overflow for any 64-bit time and 32-bit rate.
uint64_t TicksToBytes(uint64_t ticks, uint64_t bytesPerSecond) {
  return ticks / kTicksPerSecond * bytesPerSecond + ticks % kTicksPerSecond * bytesPerSecond / kTicksPerSecond;
}

int64_t StreamLength(SoundConvertState* s) {
  const int64_t here = s->Stream.funcs.Tell(s->Stream.data);
  if (s->Stream.funcs.Seek(s->Stream.data, 0, 2) < 0) return -1;
  const int64_t size = s->Stream.funcs.Tell(s->Stream.data);
  s->Stream.funcs.Seek(s->Stream.data, here, 0);
  return size;
}

bool MfPresent() {
  EnsureSystemApi();
  const SystemApiTable& t = g_SystemApi;
  return t.MfplatModule && t.MfreadwriteModule && t.MFStartup && t.MFCreateSourceReaderFromURL &&
         t.MFCreateSourceReaderFromByteStream && t.MFCreateMediaType && t.MFCreateAttributes && t.MFCreateAsyncResult &&
         t.MFInvokeCallback && t.MFCreateWaveFormatExFromMFMediaType;
}

HRESULT SetReaderPosition(IMFSourceReader* reader, uint64_t ticks) {
  PROPVARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = VT_I8;
  v.hVal.QuadPart = LONGLONG(ticks);
  return reader->SetCurrentPosition(GUID_NULL, v);
}

// The reader over a new byte stream, asked for PCM on its first audio stream; the wave
// format of what it gives in `format` (CoTaskMemFree) when asked for.
bool BuildReader(SoundConvertState* s, WAVEFORMATEX** format) {
  MfReaderState* m = MfOf(s);
  const int64_t length = StreamLength(s);
  if (length < 0) return false;
  s->Stream.funcs.Seek(s->Stream.data, 0, 0);
  m->ByteStream = CreateSoundConvertMFByteStream(&s->Stream, uint64_t(length));
  if (m->ByteStream == nullptr || FAILED(StartSoundConvertMFByteStream(m->ByteStream))) return false;
  if (FAILED(g_SystemApi.MFCreateSourceReaderFromByteStream.Get()(m->ByteStream, nullptr, &m->SourceReader))) {
    return false;
  }
  if (FAILED(g_SystemApi.MFCreateMediaType.Get()(&m->RequestedType))) return false;
  if (FAILED(m->RequestedType->SetGUID(kMajorTypeKey, kMediaTypeAudio)) ||
      FAILED(m->RequestedType->SetGUID(kSubtypeKey, kAudioFormatPcm))) {
    return false;
  }
  if (FAILED(m->SourceReader->SetCurrentMediaType(kFirstAudioStream, nullptr, m->RequestedType)) ||
      FAILED(m->SourceReader->GetCurrentMediaType(kFirstAudioStream, &m->CurrentType)) ||
      FAILED(m->SourceReader->SetStreamSelection(kFirstAudioStream, TRUE))) {
    return false;
  }
  UINT32 bytes = 0;
  return SUCCEEDED(g_SystemApi.MFCreateWaveFormatExFromMFMediaType.Get()(m->CurrentType, format, &bytes, 0)) &&
         *format != nullptr && bytes >= sizeof(WAVEFORMATEX) - sizeof(WORD);
}

void ReleaseReader(MfReaderState* m) {
  ReleaseAndClear(&m->SourceReader);
  ReleaseAndClear(&m->CurrentType);
  ReleaseAndClear(&m->RequestedType);
  if (m->ByteStream != nullptr) m->ByteStream->Close();
  ReleaseAndClear(&m->ByteStream);
}

// The reader's position for a sample frame of the output.
uint64_t FrameTicks(const SoundConvertState* s, uint64_t frame) {
  const uint64_t rate = s->OutFormat.nSamplesPerSec;
  return frame / rate * kTicksPerSecond + frame % rate * kTicksPerSecond / rate;
}

}  // namespace

// --- Media Foundation's start ------------------------------------------------------------------

int StartMediaFoundationOnce(HRESULT(WINAPI* startup)(ULONG, DWORD)) {
  if (g_MFStart.Tried) return g_MFStart.Started ? 0 : -1;
  g_MFStart.Tried = 1;
  if (startup == nullptr || FAILED(startup(kMFVersion, 0))) return -1;
  g_MFStart.Started = 1;
  return 0;
}

int ShutdownMediaFoundationIfStarted(HRESULT(WINAPI* shutdown)()) {
  const int started = g_MFStart.Started;
  g_MFStart = MediaFoundationStart{};
  if (!started || shutdown == nullptr) return 0;
  shutdown();
  return 1;
}

// --- The byte stream -------------------------------------------------------------------------

namespace Morvane {

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(StreamRef* stream, uint64_t length)
    : StreamRefPtr(stream), Length(length) {
  EnsureSystemApi();
  CreateTracedLock(&Lock);
  if (!g_SystemApi.MFCreateAttributes || FAILED(g_SystemApi.MFCreateAttributes.Get()(&Attributes, 0))) {
    Attributes = nullptr;
  }
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream() {
  Close();
  ReleaseAndClear(&Attributes);
  ReleaseAndClear(&PendingResult);
  DeleteTracedLock(&Lock);
}

STDMETHODIMP D_SoundConvertMFByteStream::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // IUnknown answers with the object itself: one identity for every interface of it.
  if (IsEqualGUID(iid, __uuidof(IMFByteStream)) || IsEqualGUID(iid, __uuidof(IUnknown))) {
    AddRef();
    *out = static_cast<IMFByteStream*>(this);
    return S_OK;
  }
  if (IsEqualGUID(iid, __uuidof(IMFAttributes)) && Attributes != nullptr) {
    Attributes->AddRef();
    *out = Attributes;
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) D_SoundConvertMFByteStream::AddRef() { return ULONG(InterlockedIncrement(&RefCount)); }

STDMETHODIMP_(ULONG) D_SoundConvertMFByteStream::Release() {
  const LONG count = InterlockedDecrement(&RefCount);
  if (count == 0) delete this;
  return ULONG(count);
}

STDMETHODIMP D_SoundConvertMFByteStream::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
  return S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::GetLength(QWORD* length) {
  if (length == nullptr) return E_POINTER;
  *length = Length;
  return S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::SetLength(QWORD) { return E_NOTIMPL; }

int64_t D_SoundConvertMFByteStream::TellLocked() { return StreamRefPtr->funcs.Tell(StreamRefPtr->data); }

STDMETHODIMP D_SoundConvertMFByteStream::GetCurrentPosition(QWORD* position) {
  if (position == nullptr) return E_POINTER;
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  if (Closed) {
    LeaveTracedLock(&Lock);
    return MF_E_SHUTDOWN;
  }
  *position = QWORD(TellLocked());
  LeaveTracedLock(&Lock);
  return S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::SetCurrentPosition(QWORD position) {
  if (position > QWORD(INT64_MAX)) return E_INVALIDARG;
  return Seek(msoBegin, LONGLONG(position), 0, nullptr);
}

STDMETHODIMP D_SoundConvertMFByteStream::IsEndOfStream(BOOL* end) {
  if (end == nullptr) return E_POINTER;
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  if (Closed) {
    LeaveTracedLock(&Lock);
    return MF_E_SHUTDOWN;
  }
  const int64_t at = TellLocked();
  *end = at < 0 || uint64_t(at) >= Length;
  LeaveTracedLock(&Lock);
  return S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::Read(BYTE* buffer, ULONG length, ULONG* read) {
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  if (Closed) {
    LeaveTracedLock(&Lock);
    return MF_E_SHUTDOWN;
  }
  if (ReadPending) {
    LeaveTracedLock(&Lock);
    return E_FAIL;
  }
  const ULONG count = ULONG(StreamRefPtr->funcs.Read(buffer, 1, length, StreamRefPtr->data));
  if (read != nullptr) *read = count;
  LeaveTracedLock(&Lock);
  return S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::BeginRead(BYTE* buffer, ULONG length, IMFAsyncCallback* callback,
                                                   IUnknown* state) {
  EnsureSystemApi();
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  if (Closed) {
    LeaveTracedLock(&Lock);
    return MF_E_SHUTDOWN;
  }
  if (ReadPending || WakeEvent == nullptr || !g_SystemApi.MFCreateAsyncResult) {
    LeaveTracedLock(&Lock);
    return E_FAIL;
  }
  const HRESULT hr = g_SystemApi.MFCreateAsyncResult.Get()(nullptr, callback, state, &PendingResult);
  if (FAILED(hr)) {
    PendingResult = nullptr;
    LeaveTracedLock(&Lock);
    return hr;
  }
  ReadPending = 1;
  ReadBuffer = buffer;
  ReadLength = length;
  ReadStartPos = TellLocked();
  ReadDone = 0;
  SetEvent(WakeEvent);
  LeaveTracedLock(&Lock);
  return S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::EndRead(IMFAsyncResult* result, ULONG* read) {
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  HRESULT hr = E_FAIL;
  if (ReadPending && result != nullptr && result == PendingResult) {
    if (read != nullptr) *read = ReadDone;
    ReleaseAndClear(&PendingResult);
    ReadPending = 0;
    hr = S_OK;
  }
  LeaveTracedLock(&Lock);
  return hr;
}

STDMETHODIMP D_SoundConvertMFByteStream::Write(const BYTE*, ULONG, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP D_SoundConvertMFByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
  return E_NOTIMPL;
}
STDMETHODIMP D_SoundConvertMFByteStream::EndWrite(IMFAsyncResult*, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP D_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                              QWORD* position) {
  if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  if (Closed) {
    LeaveTracedLock(&Lock);
    return MF_E_SHUTDOWN;
  }
  // A seek while a read is pending would move the stream under the worker: refused.
  if (ReadPending) {
    LeaveTracedLock(&Lock);
    return E_FAIL;
  }
  const int moved = StreamRefPtr->funcs.Seek(StreamRefPtr->data, offset, origin == msoBegin ? 0 : 1);
  if (position != nullptr) *position = QWORD(TellLocked());
  LeaveTracedLock(&Lock);
  return moved < 0 ? E_FAIL : S_OK;
}

STDMETHODIMP D_SoundConvertMFByteStream::Flush() { return E_NOTIMPL; }

STDMETHODIMP D_SoundConvertMFByteStream::Close() {
  // From here on nothing reaches the library stream: its owner may end it after this.
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  Closed = 1;
  LeaveTracedLock(&Lock);
  if (WorkerThread == nullptr) return S_OK;
  EnterTracedLock(&Lock, ZK_THIS_FILE, __LINE__);
  InterlockedExchange(&StopRequest, 1);
  LeaveTracedLock(&Lock);
  while (InterlockedCompareExchange(&WorkerEnded, 0, 0) == 0) Sleep(2);
  WaitForSingleObject(WorkerThread, INFINITE);
  CloseHandle(WakeEvent);
  CloseHandle(WorkerThread);
  WakeEvent = nullptr;
  WorkerThread = nullptr;
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Start() {
  if (WorkerThread != nullptr) return S_OK;
  WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (WakeEvent == nullptr) return E_FAIL;
  StopRequest = 0;
  WorkerEnded = 0;
  WorkerThread = CreateThread(nullptr, 0, WorkerMain, this, 0, nullptr);
  if (WorkerThread == nullptr) {
    CloseHandle(WakeEvent);
    WakeEvent = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

DWORD WINAPI D_SoundConvertMFByteStream::WorkerMain(void* argument) {
  D_SoundConvertMFByteStream* self = static_cast<D_SoundConvertMFByteStream*>(argument);
  EnsureSystemApi();
  for (;;) {
    DWORD wait;
    do {
      wait = WaitForSingleObject(self->WakeEvent, 16);
    } while (wait == WAIT_TIMEOUT && InterlockedCompareExchange(&self->StopRequest, 0, 0) == 0);
    EnterTracedLock(&self->Lock, ZK_THIS_FILE, __LINE__);
    if (wait != WAIT_OBJECT_0 || self->StopRequest || !self->ReadPending) break;
    self->ReadDone = ULONG(
        self->StreamRefPtr->funcs.Read(self->ReadBuffer, 1, self->ReadLength, self->StreamRefPtr->data));
    IMFAsyncResult* result = self->PendingResult;
    LeaveTracedLock(&self->Lock);
    g_SystemApi.MFInvokeCallback.Get()(result);
  }
  LeaveTracedLock(&self->Lock);
  InterlockedExchange(&self->WorkerEnded, 1);
  return 0;
}

}  // namespace Morvane

D_SoundConvertMFByteStream* CreateSoundConvertMFByteStream(StreamRef* stream, uint64_t length) {
  D_SoundConvertMFByteStream* b = new (std::nothrow) D_SoundConvertMFByteStream(stream, length);
  if (b != nullptr && !b->Valid()) {
    b->Release();
    b = nullptr;
  }
  return b;
}

HRESULT StartSoundConvertMFByteStream(D_SoundConvertMFByteStream* stream) { return stream->Start(); }

// --- The decoder -------------------------------------------------------------------------------

int SoundConv_MF_Open(SoundConvertState* s) {
  if (!MfPresent()) return -1;
  MfReaderState* m = MfOf(s);
  std::memset(m, 0, sizeof *m);
  // A stream too short to hold any audio is not handed to the platform: Wine's parsers can
  // wait forever on such a stream when the reader is released.
  const int64_t length = StreamLength(s);
  if (length < kShortestStream) return -1;
  if (StartMediaFoundationOnce(g_SystemApi.MFStartup.Get()) < 0) return -1;

  WAVEFORMATEX* format = nullptr;
  IMFSample* probe = nullptr;
  auto fail = [&]() {
    ReleaseReader(m);
    MemFree(m->SampleBuf);
    m->SampleBuf = nullptr;
    if (format != nullptr) CoTaskMemFree(format);
    ReleaseAndClear(&probe);
    return -1;
  };
  if (!BuildReader(s, &format)) return fail();

  DWORD index = 0, flags = 0;
  LONGLONG stamp = 0;
  if (FAILED(m->SourceReader->ReadSample(kFirstAudioStream, 0, &index, &flags, &stamp, &probe))) return fail();
  if (flags & kTypeChanged) {
    ReleaseAndClear(&m->CurrentType);
    CoTaskMemFree(format);
    format = nullptr;
    UINT32 bytes = 0;
    if (FAILED(m->SourceReader->GetCurrentMediaType(kFirstAudioStream, &m->CurrentType)) ||
        FAILED(g_SystemApi.MFCreateWaveFormatExFromMFMediaType.Get()(m->CurrentType, &format, &bytes, 0)) ||
        format == nullptr) {
      return fail();
    }
  }
  // The probe read moved the reader: back to the start so that no sample is lost. A reader
  // that will not go back is built again (a new one starts at the beginning).
  if (FAILED(SetReaderPosition(m->SourceReader, 0))) {
    WAVEFORMATEX* again = nullptr;
    ReleaseReader(m);
    const bool built = BuildReader(s, &again);
    if (again != nullptr) CoTaskMemFree(again);
    if (!built) return fail();
  }

  PROPVARIANT duration;
  std::memset(&duration, 0, sizeof duration);
  if (FAILED(m->SourceReader->GetPresentationAttribute(kMediaSource, kDurationKey, &duration)) ||
      duration.vt != VT_UI8 || duration.uhVal.QuadPart == 0) {
    return fail();
  }
  m->Duration = duration.uhVal.QuadPart;

  // The format must be one the sound system plays.
  D_WAVEFORMATEX out{};
  out.wFormatTag = SOUND_FORMAT_PCM;
  out.nChannels = format->nChannels;
  out.nSamplesPerSec = format->nSamplesPerSec;
  out.wBitsPerSample = format->wBitsPerSample;
  out.nBlockAlign = uint16_t(out.nChannels * (out.wBitsPerSample / 8));
  out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;
  if (CheckSoundFormat(&out) < 0) return fail();

  m->SampleBufCapacity = 4096;
  m->SampleBuf = static_cast<uint8_t*>(ZK_ALLOC(m->SampleBufCapacity));
  if (m->SampleBuf == nullptr) return fail();
  s->OutFormat = out;
  s->BufferSize = (4096 + out.nBlockAlign - 1) / out.nBlockAlign * out.nBlockAlign;
  s->Kind = SCK_MF;
  s->DataSize = int64_t(TicksToBytes(m->Duration, out.nAvgBytesPerSec));
  // Less than one frame: nothing to play.
  if (s->DataSize < out.nBlockAlign) return fail();
  CoTaskMemFree(format);
  ReleaseAndClear(&probe);
  return 0;
}

namespace {

// After a failed ReadSample: a new byte stream and reader, set to the current position (a
// reader that will not go there cannot continue the sound).
bool RebuildReader(SoundConvertState* s) {
  MfReaderState* m = MfOf(s);
  ReleaseReader(m);
  WAVEFORMATEX* format = nullptr;
  const bool built = BuildReader(s, &format);
  if (format != nullptr) CoTaskMemFree(format);
  if (!built) return false;
  const uint64_t frame = uint64_t(s->Position + int64_t(s->BufferLeft)) / s->OutFormat.nBlockAlign;
  return frame == 0 || SUCCEEDED(SetReaderPosition(m->SourceReader, FrameTicks(s, frame)));
}

}  // namespace

int SoundConv_MF_Step(SoundConvertState* s) {
  MfReaderState* m = MfOf(s);
  const uint32_t block = s->OutFormat.nBlockAlign;
  while (m->SampleBufPos >= m->SampleBufBytes) {
    if (m->SourceReader == nullptr) return -1;
    IMFSample* sample = nullptr;
    DWORD index = 0, flags = 0;
    LONGLONG stamp = 0;
    HRESULT hr = m->SourceReader->ReadSample(kFirstAudioStream, 0, &index, &flags, &stamp, &sample);
    if (FAILED(hr)) {
      if (!RebuildReader(s)) return -1;
      hr = m->SourceReader->ReadSample(kFirstAudioStream, 0, &index, &flags, &stamp, &sample);
      if (FAILED(hr)) return -1;
    }
    if (flags & kTypeChanged) {
      ReleaseAndClear(&sample);
      continue;
    }
    if ((flags & kEndOfStream) || sample == nullptr) {
      ReleaseAndClear(&sample);
      return -1;
    }
    IMFMediaBuffer* buffer = nullptr;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&data, nullptr, &length)) ||
        length == 0) {
      ReleaseAndClear(&buffer);
      ReleaseAndClear(&sample);
      return -1;
    }
    // A sample that ends at or before the position was handed out already. Time stamps are
    // rounded, so one that starts a frame early still carries new bytes and is kept whole.
    const uint64_t start = TicksToBytes(stamp > 0 ? uint64_t(stamp) : 0, s->OutFormat.nAvgBytesPerSec);
    const uint64_t startFrame = start / block * block;
    const uint64_t position = uint64_t(s->Position + int64_t(s->BufferLeft));
    uint32_t skip = 0;
    if (startFrame + length <= position) {
      buffer->Unlock();
      ReleaseAndClear(&buffer);
      ReleaseAndClear(&sample);
      continue;
    }
    // One that starts more than a frame before it (after a seek into it) begins at it.
    if (startFrame + block < position) skip = uint32_t((position - startFrame) / block * block);
    if (length > m->SampleBufCapacity) {
      MemFree(m->SampleBuf);
      m->SampleBufCapacity = 0;
      m->SampleBufBytes = 0;
      m->SampleBufPos = 0;
      m->SampleBuf = static_cast<uint8_t*>(ZK_ALLOC(size_t(length) + 4096));
      if (m->SampleBuf == nullptr) {
        buffer->Unlock();
        ReleaseAndClear(&buffer);
        ReleaseAndClear(&sample);
        return -1;
      }
      m->SampleBufCapacity = length + 4096;
    }
    std::memcpy(m->SampleBuf, data, length);
    m->SampleBufPos = skip;
    // Whole frames only: a partial frame at the end of a sample is dropped.
    m->SampleBufBytes = length / block * block;
    hr = buffer->Unlock();
    ReleaseAndClear(&buffer);
    ReleaseAndClear(&sample);
    if (FAILED(hr)) return -1;
  }
  uint64_t n = m->SampleBufBytes - m->SampleBufPos;
  if (n > uint64_t(s->BufferSize)) n = uint64_t(s->BufferSize);
  n = n / block * block;
  std::memcpy(s->Buffer, m->SampleBuf + m->SampleBufPos, size_t(n));
  m->SampleBufPos += uint32_t(n);
  s->BufferLeft = n;
  return 0;
}

int SoundConv_MF_Seek(SoundConvertState* s, int64_t sample) {
  MfReaderState* m = MfOf(s);
  if (m->SourceReader == nullptr || sample < 0) return -1;
  // A refused seek leaves the reader where it was: so do the position and the samples held.
  if (FAILED(SetReaderPosition(m->SourceReader, FrameTicks(s, uint64_t(sample))))) return -1;
  m->SampleBufPos = 0;
  m->SampleBufBytes = 0;
  s->BufferLeft = 0;
  s->BufferOffset = 0;
  s->Position = sample * s->OutFormat.nBlockAlign;
  return 0;
}

int64_t SoundConv_MF_Bytes(SoundConvertState* s) {
  return int64_t(TicksToBytes(MfOf(s)->Duration, s->OutFormat.nAvgBytesPerSec));
}

void SoundConv_MF_Close(SoundConvertState* s) {
  MfReaderState* m = MfOf(s);
  ReleaseReader(m);
  MemFree(m->SampleBuf);
  m->SampleBuf = nullptr;
}
