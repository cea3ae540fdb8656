// ZkSoundConvertMF: decoder kind SCK_MF: whatever the Media Foundation source reader decodes
// to PCM, read through the library's own byte stream over the decoder's StreamRef.
// Windows-side header (Media Foundation interfaces).
#pragma once

#include "../ZkSystemApi.h"
#include "../ZkSoundConvert.h"
#include "../ZkThread.h"

namespace Morvane {

// An IMFByteStream over a library stream. Asynchronous reads are served by a worker thread;
// the lock guards the read fields and every use of the library stream. One read may be
// pending at a time: a second BeginRead, a synchronous Read or a Seek while one is pending
// fails with E_FAIL. Close ends the worker and lets the library stream go: every later call
// that would reach the stream fails with MF_E_SHUTDOWN.
class D_SoundConvertMFByteStream : public IMFByteStream {
 public:
  D_SoundConvertMFByteStream(StreamRef* stream, uint64_t length);
  virtual ~D_SoundConvertMFByteStream();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  STDMETHODIMP GetLength(QWORD* length) override;
  STDMETHODIMP SetLength(QWORD length) override;
  STDMETHODIMP GetCurrentPosition(QWORD* position) override;
  STDMETHODIMP SetCurrentPosition(QWORD position) override;
  STDMETHODIMP IsEndOfStream(BOOL* end) override;
  STDMETHODIMP Read(BYTE* buffer, ULONG length, ULONG* read) override;
  STDMETHODIMP BeginRead(BYTE* buffer, ULONG length, IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndRead(IMFAsyncResult* result, ULONG* read) override;
  STDMETHODIMP Write(const BYTE* buffer, ULONG length, ULONG* written) override;
  STDMETHODIMP BeginWrite(const BYTE* buffer, ULONG length, IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndWrite(IMFAsyncResult* result, ULONG* written) override;
  STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags, QWORD* position) override;
  STDMETHODIMP Flush() override;
  STDMETHODIMP Close() override;

  // Creates the wake event and starts the worker: S_OK, or E_FAIL.
  HRESULT Start();
  // True when the constructor could make its lock and attribute store.
  bool Valid() const { return Attributes != nullptr; }

 private:
  static DWORD WINAPI WorkerMain(void* self);
  int64_t TellLocked();

  volatile LONG RefCount = 1;
  int32_t ReadPending = 0;
  IMFAsyncResult* PendingResult = nullptr;
  BYTE* ReadBuffer = nullptr;
  ULONG ReadLength = 0;
  int64_t ReadStartPos = 0;
  ULONG ReadDone = 0;
  StreamRef* StreamRefPtr;
  uint64_t Length;
  IMFAttributes* Attributes = nullptr;
  TracedCriticalSection Lock{};
  HANDLE WorkerThread = nullptr;
  HANDLE WakeEvent = nullptr;
  volatile LONG StopRequest = 0;
  volatile LONG WorkerEnded = 0;
  int32_t Closed = 0;  // set by Close (under the lock)
};

}  // namespace Morvane

// A new byte stream with one reference, or null when out of memory or when its attribute
// store cannot be made.
Morvane::D_SoundConvertMFByteStream* CreateSoundConvertMFByteStream(StreamRef* stream, uint64_t length);
HRESULT StartSoundConvertMFByteStream(Morvane::D_SoundConvertMFByteStream* stream);

// Media Foundation's start for the library, shared by its users: MFStartup is tried once per
// process; MFShutdown runs only after a start that succeeded, once, at the decoders' end
// (after the sound system and the movies have closed their decoders).
struct MediaFoundationStart {
  int32_t Tried;    // MFStartup has been called
  int32_t Started;  // ... and succeeded
};
extern MediaFoundationStart g_MFStart;
// 0 when Media Foundation runs (started now or before), -1 when its start failed or was
// refused before. `startup` is MFStartup (a test passes a fake).
int StartMediaFoundationOnce(HRESULT(WINAPI* startup)(ULONG, DWORD));
// Calls `shutdown` when the start succeeded and clears both flags; 1 when it called it.
int ShutdownMediaFoundationIfStarted(HRESULT(WINAPI* shutdown)());

int SoundConv_MF_Step(SoundConvertState* state);
int SoundConv_MF_Seek(SoundConvertState* state, int64_t sample);
int64_t SoundConv_MF_Bytes(SoundConvertState* state);
void SoundConv_MF_Close(SoundConvertState* state);
