// ZkSoundConvertDsMp3: decoder kind SCK_DSHOW_MP3: an MP3 stream decoded whole at set-up
// through a DirectShow graph without a clock: the file copied into memory, a memory source
// announcing MPEG-1 audio, the system's splitter and decoder, the library's sample grabber
// (which takes PCM only) and a null renderer in place of the audio renderer. The PCM that
// reaches the grabber is collected in one block; afterwards the decoder only copies from it.
// Sizes are 64-bit and the PCM block is limited to kDsMp3PcmLimit bytes (a longer result
// counts as a failed growth and fails the set-up).
// Only a stream that looks like MPEG audio (LooksLikeMpegAudio: frame headers from its audio
// start on) is put into a graph: other data is refused before anything is built, without a
// log line. Under Wine the system's parsers can wait without end on data whose stream ends
// before they know its format.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundConvertDsMp3.cpp"

#include "ZkSoundConvertDsMp3.h"

#include <control.h>

#include <cstring>

#include "../ZkLog.h"
#include "../ZkMemory.h"
#include "../ZkSoundAcm.h"
#include "../ZkSystemWindow.h"
#include "ZkUseCStrmBaseFilter.h"

using namespace Morvane;

namespace {

// "MP3変換用 D_CMemStream の作成に失敗しました"
const char kMsgMemStream[] = "MP3\x95\xcf\x8a\xb7\x97p D_CMemStream \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "MP3変換用 D_CMemReader の作成に失敗しました"
const char kMsgMemReader[] = "MP3\x95\xcf\x8a\xb7\x97p D_CMemReader \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "MP3変換用 NullRender の作成に失敗しました"
const char kMsgNullRenderer[] = "MP3\x95\xcf\x8a\xb7\x97p NullRender \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "MP3変換用 IGraphBuilder の作成に失敗しました"
const char kMsgGraphBuilder[] = "MP3\x95\xcf\x8a\xb7\x97p IGraphBuilder \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "MP3変換用 D_CSampleGrabber の作成に失敗しました"
const char kMsgGrabber[] = "MP3\x95\xcf\x8a\xb7\x97p D_CSampleGrabber \x82\xcc\x8d\xec\x90\xac\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "サンプルグラバフィルタのメディアタイプの設定に失敗しました"
const char kMsgGrabberType[] = "\x83T\x83\x93\x83v\x83\x8b\x83O\x83\x89\x83o\x83t\x83" "B\x83\x8b\x83^\x82\xcc\x83\x81\x83" "f\x83" "B\x83" "A\x83^\x83" "C\x83v\x82\xcc\x90\xdd\x92\xe8\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "サンプルグラバフィルタのグラフへの追加に失敗しました"
const char kMsgAddGrabber[] = "\x83T\x83\x93\x83v\x83\x8b\x83O\x83\x89\x83o\x83t\x83" "B\x83\x8b\x83^\x82\xcc\x83O\x83\x89\x83t\x82\xd6\x82\xcc\x92\xc7\x89\xc1\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "メモリファイルフィルタのグラフへの追加に失敗しました"
const char kMsgAddSource[] = "\x83\x81\x83\x82\x83\x8a\x83t\x83@\x83" "C\x83\x8b\x83t\x83" "B\x83\x8b\x83^\x82\xcc\x83O\x83\x89\x83t\x82\xd6\x82\xcc\x92\xc7\x89\xc1\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "グラフの構築に失敗しました"
const char kMsgRender[] = "\x83O\x83\x89\x83t\x82\xcc\x8d\x5c\x92z\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "ヌルレンダラーフィルタのグラフへの追加に失敗しました"
const char kMsgAddNull[] = "\x83k\x83\x8b\x83\x8c\x83\x93\x83_\x83\x89\x81[\x83t\x83" "B\x83\x8b\x83^\x82\xcc\x83O\x83\x89\x83t\x82\xd6\x82\xcc\x92\xc7\x89\xc1\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "既存レンダラーをNullレンダラーと交換する処理が失敗しました"
const char kMsgSwap[] = "\x8a\xf9\x91\xb6\x83\x8c\x83\x93\x83_\x83\x89\x81[\x82\xf0Null\x83\x8c\x83\x93\x83_\x83\x89\x81[\x82\xc6\x8c\xf0\x8a\xb7\x82\xb7\x82\xe9\x8f\x88\x97\x9d\x82\xaa\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。"
const char kMsgNoAudio[] = "\x89\xb9\x90\xba\x82\xaa\x8a\xdc\x82\xdc\x82\xea\x82\xc4\x82\xa2\x82\xc8\x82\xa2\x82\xa9\x81" "A\x83I\x81[\x83" "f\x83" "B\x83I\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81" "B";
// "サポート外のストリームフォーマットです。"
const char kMsgStreamFormat[] = "\x83T\x83|\x81[\x83g\x8aO\x82\xcc\x83X\x83g\x83\x8a\x81[\x83\x80\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xc5\x82\xb7\x81" "B";
// "サポート外のオーディオフォーマットです。"
const char kMsgAudioFormat[] = "\x83T\x83|\x81[\x83g\x8aO\x82\xcc\x83I\x81[\x83" "f\x83" "B\x83I\x83t\x83H\x81[\x83}\x83" "b\x83g\x82\xc5\x82\xb7\x81" "B";
// "コールバック関数を設定できません"
const char kMsgCallback[] = "\x83R\x81[\x83\x8b\x83o\x83" "b\x83N\x8a\xd6\x90\x94\x82\xf0\x90\xdd\x92\xe8\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
// "PCMデータを格納するメモリ領域の確保に失敗しました"
const char kMsgPcmAlloc[] = "PCM\x83" "f\x81[\x83^\x82\xf0\x8ai\x94[\x82\xb7\x82\xe9\x83\x81\x83\x82\x83\x8a\x97\xcc\x88\xe6\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "IMediaFilter の取得に失敗しました"
const char kMsgMediaFilter[] = "IMediaFilter \x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "IMediaControl の取得に失敗しました"
const char kMsgMediaControl[] = "IMediaControl \x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "IMediaEvent の取得に失敗しました"
const char kMsgMediaEvent[] = "IMediaEvent \x82\xcc\x8e\xe6\x93\xbe\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "MP3変換の途中でソフトが終了しました"
const char kMsgEnded[] = "MP3\x95\xcf\x8a\xb7\x82\xcc\x93r\x92\x86\x82\xc5\x83\x5c\x83t\x83g\x82\xaa\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "MP3変換の途中でエラーが発生しました"
const char kMsgAbort[] = "MP3\x95\xcf\x8a\xb7\x82\xcc\x93r\x92\x86\x82\xc5\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd";
// "PCMデータを格納するメモリ領域の再確保に失敗しました"
const char kMsgPcmRealloc[] = "PCM\x83" "f\x81[\x83^\x82\xf0\x8ai\x94[\x82\xb7\x82\xe9\x83\x81\x83\x82\x83\x8a\x97\xcc\x88\xe6\x82\xcc\x8d\xc4\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd";

const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kFilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kMediaTypeStream = {0xe436eb83, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kSubtypeMpeg1Audio = {0xe436eb87, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const GUID kMediaTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kFormatWaveFormatEx = {0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
const IID kIMediaEvent = {0x56a868b6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr long kEventComplete = 1;
constexpr long kEventErrorAbort = 3;

// The reader state lies in the raw Codec bytes of the SoundConvertState, an area other decoder
// kinds lay out differently. The pointer only makes sense while this decoder owns the state.
DsMp3ReaderState* DsOf(SoundConvertState* s) { return reinterpret_cast<DsMp3ReaderState*>(s->Codec); }

template <typename T>
void ReleaseAndClear(T** p) {
  // Clearing the pointer lets the clean-up run again over the same member without a second
  // Release.
  if (*p != nullptr) (*p)->Release();
  *p = nullptr;
}

HRESULT GrabberCallback(IMediaSample* sample, void* user) { return SoundConv_DsMp3_OnSample(sample, user); }

}  // namespace

// Callers have to look at PcmData afterwards, not only at the return value: a failure leaves it
// null while PcmBytes and PcmCapacity keep their old values, and each later call then returns -1
// at once.
int DsMp3_AppendPcm(DsMp3ReaderState* d, const uint8_t* data, uint64_t n, uint64_t limit) {
  if (d->PcmData == nullptr) return -1;
  // n is compared with limit first so that limit - n cannot wrap below zero. The sum PcmBytes + n
  // is therefore at most limit from here on.
  if (n > limit || d->PcmBytes > limit - n) {
    MemFree(d->PcmData);
    d->PcmData = nullptr;
    return -1;
  }
  if (d->PcmBytes + n > d->PcmCapacity) {
    uint64_t capacity = d->PcmCapacity;
    const uint64_t need = d->PcmBytes + n;
    // Rounds the missing amount up to whole steps. With a capacity of 1,000,000 and 1,100,000
    // bytes needed, 100,000 are missing, which makes one step of 1,048,576 and a new capacity of
    // 2,048,576.
    capacity += (need - capacity + kDsMp3PcmStep - 1) / kDsMp3PcmStep * kDsMp3PcmStep;
    // The cut to limit still leaves room for the data, because need was shown above to be no
    // larger than limit.
    if (capacity > limit) capacity = limit;
    uint8_t* grown = static_cast<uint8_t*>(ZK_ALLOC(size_t(capacity)));
    if (grown == nullptr) {
      MemFree(d->PcmData);
      d->PcmData = nullptr;
      return -1;
    }
    // Only the bytes filled so far are carried over. The old block is freed after the copy, so for
    // a moment both blocks exist.
    std::memcpy(grown, d->PcmData, size_t(d->PcmBytes));
    MemFree(d->PcmData);
    d->PcmData = grown;
    d->PcmCapacity = capacity;
  }
  std::memcpy(d->PcmData + d->PcmBytes, data, size_t(n));
  d->PcmBytes += n;
  return 0;
}

// Reports S_OK even when the append fails, so the graph runs on to its end. SoundConv_DsMp3_Open
// learns of the failure from the null PcmData once the graph has completed.
HRESULT SoundConv_DsMp3_OnSample(IMediaSample* sample, void* user) {
  DsMp3ReaderState* d = DsOf(static_cast<SoundConvertState*>(user));
  // After a failed growth the remaining samples are dropped here until the graph completes.
  if (d->PcmData == nullptr) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  const long n = sample->GetActualDataLength();
  if (n <= 0) return S_OK;
  DsMp3_AppendPcm(d, data, uint64_t(n), kDsMp3PcmLimit);
  return S_OK;
}

namespace {

// Everything the set-up holds while the graph runs.
struct GraphParts {
  uint8_t* fileCopy = nullptr;
  D_CMemStream* memStream = nullptr;
  D_CMemReader* source = nullptr;
  // A counted reference to the same object as source. It is given back before source is deleted.
  IBaseFilter* sourceFilter = nullptr;
  IBaseFilter* nullRenderer = nullptr;
  IGraphBuilder* graph = nullptr;
  D_CSampleGrabber* grabber = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;

  // Takes the graph down in dependency order: streaming stops first, then the graph's interfaces
  // and the graph go, then the filters, and last the memory they read. Changing the order can
  // leave a running filter with a deleted neighbour or a freed buffer.
  void Release() {
    // Stopped before anything is released, so that no sample is on its way through the filters
    // while they are taken apart.
    if (control != nullptr) control->Stop();
    ReleaseAndClear(&events);
    ReleaseAndClear(&mediaFilter);
    ReleaseAndClear(&control);
    // The graph lets go of its filters (and their pins of each other) before they are deleted.
    if (graph != nullptr) {
      if (grabber != nullptr) graph->RemoveFilter(grabber);
      if (source != nullptr) graph->RemoveFilter(source);
    }
    ReleaseAndClear(&graph);
    ReleaseAndClear(&sourceFilter);
    if (grabber != nullptr) {
      grabber->Input->Disconnect();
      grabber->Output->Disconnect();
    }
    if (source != nullptr) source->Pin->Disconnect();
    DeleteFilterObject(grabber);
    grabber = nullptr;
    ReleaseAndClear(&nullRenderer);
    DeleteFilterObject(source);
    source = nullptr;
    // The reader filter was built on this memory stream and the stream on fileCopy, so they are
    // deleted in the reverse order of their creation.
    DeleteMemStreamObject(memStream);
    memStream = nullptr;
    MemFree(fileCopy);
    fileCopy = nullptr;
  }
};

// The common way out of the set-up once parts exist. It returns -1 so that callers can write it as
// a single return statement.
int Fail(SoundConvertState* s, GraphParts* parts, const char* message) {
  if (message != nullptr) AppendLogTextSJIS(message);
  // The graph goes before the PCM block: while it runs, the grabber's callback may still write
  // into that block.
  parts->Release();
  DsMp3ReaderState* d = DsOf(s);
  MemFree(d->PcmData);
  d->PcmData = nullptr;
  return -1;
}

// The graph's renderer (a filter with a connected input pin and no output pin) replaced by
// the null renderer. A graph the builder could not lead to a renderer (no audio device) has
// the grabber's output free: the null renderer takes that.
bool SwapRenderer(GraphParts* p) {
  IPin* upstream = nullptr;
  IEnumFilters* filters = nullptr;
  if (SUCCEEDED(p->graph->EnumFilters(&filters)) && filters != nullptr) {
    IBaseFilter* filter = nullptr;
    ULONG got = 0;
    // Stops at the first renderer found. The upstream test comes first, so no further filter is
    // fetched, and none left unreleased, after a match.
    while (upstream == nullptr && filters->Next(1, &filter, &got) == S_OK && got == 1) {
      IPin* in = FindFilterPinByDirection(filter, PINDIR_INPUT);
      IPin* out = FindFilterPinByDirection(filter, PINDIR_OUTPUT);
      IPin* peer = nullptr;
      // The null renderer is already in the graph and also has no output pin, but its input is not
      // connected yet, so ConnectedTo fails and it is passed over.
      if (in != nullptr && out == nullptr && SUCCEEDED(in->ConnectedTo(&peer)) && peer != nullptr) {
        // ConnectedTo returned a counted pin. The reference is kept in upstream and given back
        // after the new connection is made.
        upstream = peer;
        // The graph's Disconnect breaks only the side of the pin it is given, so both ends are
        // disconnected; otherwise the peer would still count as connected and refuse the null
        // renderer.
        p->graph->Disconnect(peer);
        p->graph->Disconnect(in);
      }
      ReleaseAndClear(&in);
      ReleaseAndClear(&out);
      filter->Release();
    }
    filters->Release();
  }
  // The grabber's input must be connected: only then did the builder get as far as the grabber and
  // can PCM arrive at its output.
  if (upstream == nullptr && p->grabber->Output->Connected == nullptr && p->grabber->Input->Connected != nullptr) {
    upstream = p->grabber->Output;
    // Matches the Release below, which expects a counted pin as ConnectedTo gives in the other
    // case.
    upstream->AddRef();
  }
  if (upstream == nullptr) return false;
  IPin* nullInput = FindFilterPinByDirection(p->nullRenderer, PINDIR_INPUT);
  const bool connected = nullInput != nullptr && SUCCEEDED(p->graph->Connect(upstream, nullInput));
  ReleaseAndClear(&nullInput);
  upstream->Release();
  return connected;
}

}  // namespace

// Returns 0 with all PCM collected, or -1. It blocks until the whole stream is decoded, pumping
// messages meanwhile. Failures before the file copy exists return directly, since nothing is held
// yet; later ones go through Fail, which undoes whatever was built.
int SoundConv_DsMp3_Open(SoundConvertState* s) {
  EnsureSystemApi();
  DsMp3ReaderState* d = DsOf(s);
  // The codec area may hold anything at this point. Zeroing it makes PcmData null, so Fail can
  // free it even before the block is allocated.
  std::memset(d, 0, sizeof *d);
  if (!LooksLikeMpegAudio(s)) return -1;
  GraphParts p;

  // The whole stream in memory.
  if (s->Stream.funcs.Seek(s->Stream.data, 0, 2) < 0) return -1;
  const int64_t size = s->Stream.funcs.Tell(s->Stream.data);
  s->Stream.funcs.Seek(s->Stream.data, 0, 0);
  // The size limit of the PCM block is applied to the input as well; an empty stream or a failed
  // Tell is refused here too.
  if (size <= 0 || uint64_t(size) > kDsMp3PcmLimit) return -1;
  p.fileCopy = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
  if (p.fileCopy == nullptr) return -1;
  const uint64_t got = s->Stream.funcs.Read(p.fileCopy, 1, uint64_t(size), s->Stream.data);

  // The stream is given the number of bytes really read, so after a short read the unfilled end of
  // the copy is not decoded.
  p.memStream = CreateMemStreamObject(p.fileCopy, got, -1);
  if (p.memStream == nullptr) return Fail(s, &p, kMsgMemStream);
  AM_MEDIA_TYPE streamType{};
  streamType.majortype = kMediaTypeStream;
  streamType.subtype = kSubtypeMpeg1Audio;
  // Samples of one fixed byte describe a plain byte stream, in which a read may start at any
  // offset.
  streamType.bFixedSizeSamples = TRUE;
  streamType.lSampleSize = 1;
  HRESULT hr = S_OK;
  p.source = CreateMemReaderFilter(p.memStream, &streamType, &hr);
  if (p.source == nullptr) return Fail(s, &p, kMsgMemReader);
  p.source->QueryInterface(__uuidof(IBaseFilter), reinterpret_cast<void**>(&p.sourceFilter));
  if (FAILED(g_SystemApi.CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IBaseFilter),
                                          reinterpret_cast<void**>(&p.nullRenderer)))) {
    // Makes sure that the clean-up does not release a pointer from a failed creation.
    p.nullRenderer = nullptr;
    return Fail(s, &p, kMsgNullRenderer);
  }
  if (FAILED(g_SystemApi.CoCreateInstance(kFilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                          __uuidof(IGraphBuilder), reinterpret_cast<void**>(&p.graph)))) {
    p.graph = nullptr;
    return Fail(s, &p, kMsgGraphBuilder);
  }
  p.grabber = new (std::nothrow) D_CSampleGrabber();
  if (p.grabber == nullptr || p.grabber->Input == nullptr || p.grabber->Output == nullptr) {
    return Fail(s, &p, kMsgGrabber);
  }
  // Only the major type and subtype are set. Channels and sample rate are left to the decoder and
  // read back from the grabber after the connection.
  AM_MEDIA_TYPE pcmType{};
  pcmType.majortype = kMediaTypeAudio;
  pcmType.subtype = kSubtypePcm;
  if (FAILED(p.grabber->SetAcceptedMediaType(&pcmType))) return Fail(s, &p, kMsgGrabberType);
  // The grabber is added before Render because the builder tries filters already in the graph
  // first, and so leads the decoded PCM through it.
  if (FAILED(p.graph->AddFilter(p.grabber, L"SampleGrabber"))) return Fail(s, &p, kMsgAddGrabber);
  if (FAILED(p.graph->AddFilter(p.source, L"MemFile"))) return Fail(s, &p, kMsgAddSource);
  if (FAILED(p.graph->Render(p.source->Pin))) return Fail(s, &p, kMsgRender);
  // Added only after Render, so that the builder does not use it while it builds the chain.
  // SwapRenderer connects it.
  if (FAILED(p.graph->AddFilter(p.nullRenderer, L"File Renderer"))) return Fail(s, &p, kMsgAddNull);
  if (!SwapRenderer(&p)) return Fail(s, &p, kMsgSwap);

  AM_MEDIA_TYPE connected{};
  if (FAILED(p.grabber->GetConnectedMediaType(&connected))) return Fail(s, &p, kMsgNoAudio);
  // The older WAVEFORMAT, which has no bits-per-sample field, is long enough. The copy below
  // leaves fields that are not delivered at zero.
  const bool waveFormat = IsEqualGUID(connected.formattype, kFormatWaveFormatEx) && connected.pbFormat != nullptr &&
                          connected.cbFormat >= sizeof(WAVEFORMAT);
  WAVEFORMATEX wave{};
  if (waveFormat) std::memcpy(&wave, connected.pbFormat, connected.cbFormat < sizeof wave ? connected.cbFormat : sizeof wave);
  // The format block is freed here on both the good and the bad path; wave and waveFormat no
  // longer depend on it.
  D_FreeMediaType(&connected);
  if (!waveFormat) return Fail(s, &p, kMsgStreamFormat);
  if (wave.wFormatTag != WAVE_FORMAT_PCM) return Fail(s, &p, kMsgAudioFormat);
  D_WAVEFORMATEX& out = s->OutFormat;
  out = D_WAVEFORMATEX{};
  out.wFormatTag = SOUND_FORMAT_PCM;
  out.nChannels = wave.nChannels;
  out.nBlockAlign = wave.nBlockAlign;
  out.nSamplesPerSec = wave.nSamplesPerSec;
  out.nAvgBytesPerSec = uint32_t(wave.nBlockAlign) * wave.nSamplesPerSec;
  // Derived from the block size, since a short format block carries no bit depth: 4 bytes per
  // block with 2 channels give 4 * 8 / 2 = 16 bits.
  out.wBitsPerSample = wave.nChannels != 0 ? uint16_t(wave.nBlockAlign * 8 / wave.nChannels) : 0;
  // The format the graph delivers must be one the sound system plays.
  if (CheckSoundFormat(&out) < 0) return Fail(s, &p, kMsgAudioFormat);

  if (FAILED(p.grabber->SetCallback(GrabberCallback, s))) return Fail(s, &p, kMsgCallback);
  // A first guess to avoid most regrowing: 3,000,000 bytes of MP3 reserve 30,000,000 bytes.
  // Stronger compression is covered by the growth in DsMp3_AppendPcm.
  uint64_t capacity = 10 * uint64_t(got);
  if (capacity > kDsMp3PcmLimit) capacity = kDsMp3PcmLimit;
  d->PcmCapacity = capacity;
  // The block has to exist before Run, because the callback drops samples while PcmData is null.
  d->PcmData = static_cast<uint8_t*>(ZK_ALLOC(size_t(capacity)));
  if (d->PcmData == nullptr) return Fail(s, &p, kMsgPcmAlloc);
  d->PcmBytes = 0;

  if (FAILED(p.graph->QueryInterface(__uuidof(IMediaFilter), reinterpret_cast<void**>(&p.mediaFilter)))) {
    p.mediaFilter = nullptr;
    return Fail(s, &p, kMsgMediaFilter);
  }
  // Without a clock the samples are not held back until their presentation time, so the decoding
  // runs as fast as the filters can work.
  p.mediaFilter->SetSyncSource(nullptr);
  if (FAILED(p.graph->QueryInterface(__uuidof(IMediaControl), reinterpret_cast<void**>(&p.control)))) {
    p.control = nullptr;
    return Fail(s, &p, kMsgMediaControl);
  }
  if (FAILED(p.graph->QueryInterface(kIMediaEvent, reinterpret_cast<void**>(&p.events)))) {
    p.events = nullptr;
    return Fail(s, &p, kMsgMediaEvent);
  }
  p.control->Run();
  // Waits in slices of 100 ms so that messages are still handled while a long file is decoded. A
  // slice that runs out makes WaitForCompletion fail, which just starts the next round.
  for (;;) {
    if (Library_PumpMessages() < 0) return Fail(s, &p, kMsgEnded);
    long code = 0;
    if (FAILED(p.events->WaitForCompletion(100, &code))) continue;
    if (code == kEventErrorAbort) return Fail(s, &p, kMsgAbort);
    if (code != kEventComplete) continue;
    // A completed graph does not mean complete PCM: a failed growth in the callback shows only
    // here.
    if (d->PcmData == nullptr) return Fail(s, &p, kMsgPcmRealloc);
    break;
  }
  // The callback is taken off before the parts go. After Release only the PCM block remains, owned
  // by the codec area until SoundConv_DsMp3_Close.
  p.grabber->SetCallback(nullptr, nullptr);
  p.Release();
  s->Kind = SCK_DSHOW_MP3;
  // The buffer takes one second of sound, for example 176,400 bytes for 16-bit stereo at 44,100
  // Hz.
  s->BufferSize = s->OutFormat.nAvgBytesPerSec;
  d->PcmReadPos = 0;
  return 0;
}

// Hands out the next piece and returns -1 once all is read. With 400,000 bytes of PCM and a buffer
// of 176,400 the pieces are 176,400, 176,400 and 47,200 bytes.
int SoundConv_DsMp3_Step(SoundConvertState* s) {
  DsMp3ReaderState* d = DsOf(s);
  if (d->PcmReadPos >= d->PcmBytes) return -1;
  uint64_t n = d->PcmBytes - d->PcmReadPos;
  if (n > uint64_t(s->BufferSize)) n = uint64_t(s->BufferSize);
  std::memcpy(s->Buffer, d->PcmData + d->PcmReadPos, size_t(n));
  s->BufferLeft = n;
  d->PcmReadPos += n;
  return 0;
}

// Needs no decoder work, as all PCM is in memory. Sample 44,100 with 4-byte blocks becomes byte
// 176,400. A position past the end is accepted, and the next Step then returns -1.
int SoundConv_DsMp3_Seek(SoundConvertState* s, int64_t sample) {
  DsMp3ReaderState* d = DsOf(s);
  s->Position = sample * s->OutFormat.nBlockAlign;
  // Drops what is left of the old piece, so that no bytes from before the seek are played after
  // it.
  s->BufferLeft = 0;
  s->BufferOffset = 0;
  d->PcmReadPos = uint64_t(s->Position);
  return 0;
}

// The exact size of the decoded PCM, counted while it was collected, not an estimate from a
// duration.
int64_t SoundConv_DsMp3_Bytes(SoundConvertState* s) { return int64_t(DsOf(s)->PcmBytes); }

// Only the PCM block is left to free, since the graph was already taken down during set-up. Step
// must not follow, because PcmBytes keeps its value.
void SoundConv_DsMp3_Close(SoundConvertState* s) {
  DsMp3ReaderState* d = DsOf(s);
  MemFree(d->PcmData);
  d->PcmData = nullptr;
}
