// The movie renderer filter called directly, as a graph would: the media types it takes and
// refuses (with the result each refusal gives), the frame buffer a connection makes, samples
// written upright or converted, short samples dropped, and reference counts that keep the
// filter and its buffers alive while anyone holds it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Windows/ZkMovieRender.h"
#include "ZkBaseImageLoad.h"
#include "ZkFakeMediaSample.h"

#include <amvideo.h>

using Morvane::D_CMovieRender;

namespace {

const GUID kVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kVideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
const GUID kVideoInfo2 = {0xf72a76a0, 0xeb0a, 0x11d0, {0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
const GUID kRGB24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kRGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kRGB565 = {0xe436eb7b, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

GUID FourCCType(const char* code) {
  GUID g = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  std::memcpy(&g.Data1, code, 4);
  return g;
}

// A media type with a VIDEOINFOHEADER of the given size (its storage lives in the holder).
struct TypeHolder {
  AM_MEDIA_TYPE mt{};
  VIDEOINFOHEADER vih{};
  TypeHolder(const GUID& major, const GUID& sub, const GUID& format, LONG w, LONG h, ULONG formatBytes = sizeof(VIDEOINFOHEADER)) {
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;
    mt.cbFormat = formatBytes;
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
  }
};

class MovieRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetupBaseImageModule(); }
  void SetUp() override {
    render_ = CreateMovieRender(&hr_);
    ASSERT_NE(render_, nullptr);
    ASSERT_EQ(hr_, S_OK);
  }
  void TearDown() override {
    if (render_ != nullptr) {
      EXPECT_EQ(render_->Release(), 0u);
    }
  }
  HRESULT hr_ = E_FAIL;
  D_CMovieRender* render_ = nullptr;
};

TEST_F(MovieRender, MediaTypeTableAcceptsEachFormatAndRefusesTheRest) {
  const struct {
    const char* what;
    GUID major, sub, format;
    LONG w, h;
    ULONG formatBytes;
    HRESULT want;
    int kind;
  } rows[] = {
      {"RGB24", kVideo, kRGB24, kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_RGB24},
      {"RGB32", kVideo, kRGB32, kVideoInfo, 64, -48, sizeof(VIDEOINFOHEADER), S_OK, MRK_RGB32},
      {"YV12", kVideo, FourCCType("YV12"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_YV12},
      {"NV12", kVideo, FourCCType("NV12"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_NV12},
      {"YUY2", kVideo, FourCCType("YUY2"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_YUY2},
      {"UYVY", kVideo, FourCCType("UYVY"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_UYVY},
      {"YVYU", kVideo, FourCCType("YVYU"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_YVYU},
      {"NV11", kVideo, FourCCType("NV11"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), S_OK, MRK_NV11},
      {"VIDEOINFOHEADER2", kVideo, kRGB32, kVideoInfo2, 64, 48, sizeof(VIDEOINFOHEADER), E_INVALIDARG, -1},
      {"format block cut short", kVideo, kRGB32, kVideoInfo, 64, 48, 60, E_INVALIDARG, -1},
      {"audio", kAudio, kRGB32, kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), E_FAIL, -1},
      {"RGB565", kVideo, kRGB565, kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), E_FAIL, -1},
      {"I420", kVideo, FourCCType("I420"), kVideoInfo, 64, 48, sizeof(VIDEOINFOHEADER), E_FAIL, -1},
      {"YV12, odd width", kVideo, FourCCType("YV12"), kVideoInfo, 63, 48, sizeof(VIDEOINFOHEADER),
       VFW_E_TYPE_NOT_ACCEPTED, -1},
      {"YUY2, odd width", kVideo, FourCCType("YUY2"), kVideoInfo, 65, 48, sizeof(VIDEOINFOHEADER),
       VFW_E_TYPE_NOT_ACCEPTED, -1},
      {"NV11, width not a multiple of 4", kVideo, FourCCType("NV11"), kVideoInfo, 66, 48, sizeof(VIDEOINFOHEADER),
       VFW_E_TYPE_NOT_ACCEPTED, -1},
      {"RGB32, no height", kVideo, kRGB32, kVideoInfo, 64, 0, sizeof(VIDEOINFOHEADER), VFW_E_TYPE_NOT_ACCEPTED, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TypeHolder t(r.major, r.sub, r.format, r.w, r.h, r.formatBytes);
    int kind = -1;
    MovieRenderFormat format;
    EXPECT_EQ(D_CMovieRender::CheckType(&t.mt, &kind, &format), r.want);
    if (r.want == S_OK) {
      EXPECT_EQ(kind, r.kind);
    }
    // The pin answers the same question for a graph.
    EXPECT_EQ(render_->Input->QueryAccept(&t.mt), r.want == S_OK ? S_OK : S_FALSE);
  }
  int kind = 0;
  MovieRenderFormat format;
  EXPECT_EQ(D_CMovieRender::CheckType(nullptr, &kind, &format), E_POINTER);
}

TEST_F(MovieRender, SamplesReachTheFrameBufferUprightAndShortOnesAreDropped) {
  // A bottom-up RGB32 2x2 frame: the first row in the sample is the picture's bottom row.
  TypeHolder t(kVideo, kRGB32, kVideoInfo, 2, 2);
  ASSERT_EQ(render_->SetMediaType(&t.mt), S_OK);
  EXPECT_EQ(render_->FormatSet, 1);
  ASSERT_NE(render_->FrameBuffer, nullptr);
  EXPECT_EQ(render_->Format.FramePitch, 8);
  const std::vector<uint8_t> pixels = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
  FakeMediaSample whole(pixels);
  EXPECT_EQ(render_->DoRenderSample(&whole), S_OK);
  EXPECT_EQ(render_->SampleArrived, 1);
  EXPECT_EQ(render_->FrameBuffer[0], 3);
  EXPECT_EQ(render_->FrameBuffer[8], 1);
  // Short by one byte: dropped, the frame kept as it was.
  render_->SampleArrived = 0;
  FakeMediaSample shortOne(std::vector<uint8_t>(15, 9));
  EXPECT_EQ(render_->DoRenderSample(&shortOne), E_FAIL);
  EXPECT_EQ(render_->SampleArrived, 0);
  EXPECT_EQ(render_->SamplesDropped, 1);
  EXPECT_EQ(render_->FrameBuffer[0], 3);
  EXPECT_EQ(render_->DoRenderSample(nullptr), E_POINTER);

  // A YUY2 connection remakes the buffers at the new format: converted XRGB8 rows.
  TypeHolder yuy2(kVideo, FourCCType("YUY2"), kVideoInfo, 2, 1);
  ASSERT_EQ(render_->SetMediaType(&yuy2.mt), S_OK);
  EXPECT_EQ(render_->SampleArrived, 0);
  EXPECT_EQ(render_->Format.FramePitch, 8);
  FakeMediaSample white(std::vector<uint8_t>{255, 128, 255, 128});
  EXPECT_EQ(render_->DoRenderSample(&white), S_OK);
  EXPECT_GE(render_->FrameBuffer[0], 250);
  EXPECT_EQ(render_->FrameBuffer[3], 0xFF);
  // A refused type leaves the connection's format and buffers as they were.
  TypeHolder odd(kVideo, FourCCType("YUY2"), kVideoInfo, 3, 1);
  uint8_t* before = render_->FrameBuffer;
  EXPECT_EQ(render_->SetMediaType(&odd.mt), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(render_->FrameBuffer, before);
  EXPECT_EQ(render_->Format.Width, 2);
}

TEST_F(MovieRender, ReferencesKeepTheFilterAndItsFrameAlive) {
  TypeHolder t(kVideo, kRGB32, kVideoInfo, 2, 2);
  ASSERT_EQ(render_->SetMediaType(&t.mt), S_OK);
  // Each interface handed out holds a reference on the one object; releasing them, as a graph
  // does from its own threads, never frees the frame buffer.
  IBaseFilter* filter = nullptr;
  IMediaSeeking* seeking = nullptr;
  IPin* pin = nullptr;
  IMemInputPin* input = nullptr;
  ASSERT_EQ(render_->QueryInterface(__uuidof(IBaseFilter), reinterpret_cast<void**>(&filter)), S_OK);
  ASSERT_EQ(render_->QueryInterface(__uuidof(IMediaSeeking), reinterpret_cast<void**>(&seeking)), S_OK);
  ASSERT_EQ(render_->FindPin(L"In", &pin), S_OK);
  ASSERT_EQ(pin->QueryInterface(__uuidof(IMemInputPin), reinterpret_cast<void**>(&input)), S_OK);
  EXPECT_EQ(render_->AddRef(), 6u);
  EXPECT_EQ(render_->Release(), 5u);
  uint8_t* frame = render_->FrameBuffer;
  EXPECT_EQ(input->Release(), 4u);
  EXPECT_EQ(pin->Release(), 3u);
  EXPECT_EQ(seeking->Release(), 2u);
  EXPECT_EQ(filter->Release(), 1u);
  EXPECT_EQ(render_->FrameBuffer, frame);
  // Not connected: seeking has nowhere to go, and says so.
  LONGLONG stop = 0;
  EXPECT_EQ(render_->GetStopPosition(&stop), E_NOTIMPL);
  // Stopped, a sample is refused; paused, the first one is shown at once.
  FakeMediaSample sample(std::vector<uint8_t>(16, 7));
  EXPECT_EQ(render_->Input->Receive(&sample), VFW_E_WRONG_STATE);
  ASSERT_EQ(render_->Pause(), S_OK);
  EXPECT_EQ(render_->Input->Receive(&sample), S_OK);
  EXPECT_EQ(render_->SampleArrived, 1);
  EXPECT_EQ(render_->FrameBuffer[0], 7);
  ASSERT_EQ(render_->Stop(), S_OK);
}

}  // namespace
