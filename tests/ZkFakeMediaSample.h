// A DirectShow media sample over a byte block, for tests that hand samples to the library's
// filters directly. Only the data calls answer; times are reported as not set.
#pragma once

#include <strmif.h>
#include <vfwmsgs.h>

#include <cstdint>
#include <utility>
#include <vector>

// The test owns the object: reference calls count nothing and never delete it, so it must outlive
// every pointer a filter keeps. Setters accept and discard their arguments, leaving the getters'
// answers unchanged.
class FakeMediaSample : public IMediaSample {
 public:
  explicit FakeMediaSample(std::vector<uint8_t> data) : Data(std::move(data)) {}
  virtual ~FakeMediaSample() = default;
  // Every interface is refused, even IUnknown, so callers can use only the pointer they were
  // handed.
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE** out) override {
    *out = Data.data();
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return LONG(Data.size()); }
  STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  // Follows the block, not SetActualDataLength: 100 bytes still report 100 after a call with 40.
  STDMETHODIMP_(LONG) GetActualDataLength() override { return LONG(Data.size()); }
  STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
  // S_FALSE with a null type is DirectShow's way to say the format has not changed.
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** out) override {
    *out = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  // Resizing this can invalidate a pointer that GetPointer gave out earlier.
  std::vector<uint8_t> Data;
};
