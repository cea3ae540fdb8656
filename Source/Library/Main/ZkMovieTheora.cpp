// ZkMovieTheora: the Ogg Theora decoder (see ZkMovieTheora.h).
// Threads: the decode thread of each stream and the caller's thread (opens, moves the wanted
// frame, prepares frames, closes). `Lock` guards only the hand-off fields and is never held
// across a read, a decode, a plane copy or a conversion; waits are polls with SleepMs.
// While the thread runs it alone touches the libogg and libtheora state and the stream
// position; the open uses them before the thread decodes, the close after it has ended.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkMovieTheora.cpp"

#include "ZkMovieTheora.h"

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Morvane.h"
#include "ZkBaseImageLoad.h"
#include "ZkGraphFilter.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkThread.h"

namespace {

constexpr int kReadBytes = 4096;
constexpr int kTableStep = 1000;
// theora_control's request that sets the decoder's granule position.
constexpr int kSetGranulePosition = 5;

enum TheoraThreadState : int32_t { kIdle = 0, kDecoding = 1, kSeeking = 2, kEnded = 3, kHeld = 4 };

struct TheoraPageEntry {
  int64_t FilePos;
  int32_t FirstDataFrame;
  int32_t DataFrames;
};

struct TheoraStockEntry {
  int32_t Valid;
  int32_t DataFrame;
  uint8_t* YPlane;
  uint8_t* UVPlane;
  int32_t YWidth, YHeight, YPitch;
  int32_t UVWidth, UVHeight, UVPitch;
};

}  // namespace

struct OggTheoraStream {
  TracedCriticalSection Lock;
  int32_t ThreadState;
  int32_t HoldRequest, QuitRequest, SeekRequest, DecodeEnabled;
  int32_t SeekTarget;
  int32_t EndOfData;
  int32_t ThreadFailed;  // the thread could not stock a frame (memory); it idles for good
  int32_t ThreadCreated;
  ThreadControl Thread;
  StreamRef Stream;
  ogg_sync_state OggSync;
  ogg_page OggPage;
  ogg_stream_state OggStream;
  int32_t OggStreamReady;
  ogg_packet Packet;
  theora_info Info;
  theora_comment Comment;
  theora_state Decoder;
  int32_t DecoderReady;
  TheoraPageEntry* PageTable;
  int32_t PageCount, PageCapacity;
  int32_t* TimeToData;
  int32_t TimeCapacity;
  uint8_t* KeyFlags;
  int32_t KeyCapacity;
  int64_t DataFrameCount;
  int32_t TimeFrameCount;
  int32_t CurrentTimeFrame;
  int32_t CurrentDataFrame;
  int32_t DecodedFrame;
  int32_t HeaderCount;
  TheoraStockEntry* Stock;
  int32_t StockSize;
  BaseImage RgbImage;
  int32_t RgbImageValid;
  int32_t PictureX, PictureY, PictureWidth, PictureHeight;
  int32_t SurfaceReady, SurfaceLost, SurfaceValid;
  uint32_t SurfaceFormat;
  int32_t NoYUVGraphs;
  int32_t YGraph, UVGraph;
  int32_t YUVGraphsValid;
  BaseImage YPlaneImage, UVPlaneImage;  // what the plane Graphs are filled from
  void* Surface;
  int32_t LockMade;
};

OggTheoraTestHooks g_OggTheoraTestHooks = {0, nullptr};

namespace {

struct LockGuard {
  explicit LockGuard(OggTheoraStream* s) : s_(s) { ZK_ENTER_LOCK(&s_->Lock); }
  ~LockGuard() { LeaveTracedLock(&s_->Lock); }
  OggTheoraStream* s_;
};

void Enter(OggTheoraStream* s) { ZK_ENTER_LOCK(&s->Lock); }
void Leave(OggTheoraStream* s) { LeaveTracedLock(&s->Lock); }

// Reads up to 4096 bytes of the stream into the sync state; the count read.
long FeedSync(OggTheoraStream* s) {
  char* buffer = ogg_sync_buffer(&s->OggSync, kReadBytes);
  if (buffer == nullptr) return 0;
  const uint64_t n = s->Stream.funcs.Read(buffer, 1, kReadBytes, s->Stream.data);
  const long got = n > uint64_t(kReadBytes) ? kReadBytes : long(n);
  ogg_sync_wrote(&s->OggSync, got);
  return got;
}

void RewindToFirstPage(OggTheoraStream* s) {
  ogg_sync_reset(&s->OggSync);
  ogg_stream_reset(&s->OggStream);
  const int64_t pos = s->PageCount > 0 ? s->PageTable[0].FilePos : 0;
  s->Stream.funcs.Seek(s->Stream.data, pos, 0);
  s->DecodedFrame = s->PageCount > 0 ? s->PageTable[0].FirstDataFrame : 0;
}

// --- Headers --------------------------------------------------------------------------------

int ReadHeaders(OggTheoraStream* s) {
  // The Theora stream must announce itself among the first beginning-of-stream pages.
  bool searching = true;
  while (searching) {
    const int r = ogg_sync_pageout(&s->OggSync, &s->OggPage);
    if (r == 0) {
      if (FeedSync(s) == 0) return -1;
      continue;
    }
    if (r < 0) continue;
    if (ogg_page_bos(&s->OggPage) == 0) {
      if (s->OggStreamReady == 0) return -1;  // no Theora stream began before the data
      ogg_stream_pagein(&s->OggStream, &s->OggPage);
      break;
    }
    if (s->OggStreamReady != 0) {
      // A further stream beginning beside the Theora stream: not ours.
      continue;
    }
    ogg_stream_state trial;
    if (ogg_stream_init(&trial, ogg_page_serialno(&s->OggPage)) != 0) return -1;
    ogg_packet packet;
    if (ogg_stream_pagein(&trial, &s->OggPage) == 0 && ogg_stream_packetout(&trial, &packet) == 1 &&
        theora_decode_header(&s->Info, &s->Comment, &packet) >= 0) {
      s->OggStream = trial;
      s->OggStreamReady = 1;
      s->HeaderCount = 1;
    } else {
      ogg_stream_clear(&trial);
    }
  }
  while (s->HeaderCount < 3) {
    ogg_packet packet;
    const int r = ogg_stream_packetout(&s->OggStream, &packet);
    if (r < 0) return -1;
    if (r == 1) {
      if (theora_decode_header(&s->Info, &s->Comment, &packet) < 0) return -1;
      s->HeaderCount++;
      continue;
    }
    const int p = ogg_sync_pageout(&s->OggSync, &s->OggPage);
    if (p > 0) {
      ogg_stream_pagein(&s->OggStream, &s->OggPage);
    } else if (p == 0 && FeedSync(s) == 0) {
      return -1;
    }
  }
  return 0;
}

// --- Tables ---------------------------------------------------------------------------------

template <typename T>
bool Grow(T** table, int32_t* capacity, int64_t needed) {
  if (needed < *capacity) return true;
  const int64_t wanted = int64_t(*capacity) + kTableStep;
  if (wanted > int64_t(kTheoraMaxFrames) + kTableStep) return false;
  T* grown = static_cast<T*>(ZK_RESIZE(*table, size_t(wanted) * sizeof(T)));
  if (grown == nullptr) return false;
  *table = grown;
  *capacity = int32_t(wanted);
  return true;
}

// Builds the page, key-frame and time tables over the whole stream. 0, or -1 (logged when
// memory ran out; a stream that outgrows the frame limit is refused silently).
int ScanStream(OggTheoraStream* s) {
  int64_t filePos = 0, latestPage = 0;
  bool newPage = false;
  int64_t previousTime = -1;
  for (;;) {
    ogg_packet packet;
    const int r = ogg_stream_packetout(&s->OggStream, &packet);
    if (r == 0) {
      const int p = ogg_sync_pageout(&s->OggSync, &s->OggPage);
      if (p == 0) {
        if (FeedSync(s) == 0) return 0;
        continue;
      }
      if (p < 0) continue;
      latestPage = filePos;
      filePos += s->OggPage.header_len + s->OggPage.body_len;
      newPage = true;
      ogg_stream_pagein(&s->OggStream, &s->OggPage);
      continue;
    }
    if (r < 0) continue;  // a hole in the stream: the packets around it still count
    const int key = theora_packet_iskeyframe(&packet);
    if (key < 0) continue;
    int64_t timeFrame = previousTime + 1;
    if (packet.granulepos >= 0) {
      // The frame's number on the clock is the granule's frame number. (Its time divided by
      // the frame length would be the end of the frame for current streams, one slot late,
      // and a division that lands just below a whole number would lose a slot.)
      const int64_t frame = theora_granule_frame(&s->Decoder, packet.granulepos);
      // A granule position beyond the frame limit is refused rather than grown into a
      // table of that size.
      if (frame < 0 || frame >= kTheoraMaxFrames) return -1;
      timeFrame = frame;
    }
    previousTime = timeFrame;
    if (s->DataFrameCount >= kTheoraMaxFrames || timeFrame >= kTheoraMaxFrames) return -1;
    if (newPage) {
      if (!Grow(&s->PageTable, &s->PageCapacity, s->PageCount)) {
        AppendLogTextUTF16LE(ZK_W("Theora ページ情報格納用メモリの確保に失敗しました\n"));
        return -1;
      }
      s->PageTable[s->PageCount++] = TheoraPageEntry{latestPage, int32_t(s->DataFrameCount), 0};
      newPage = false;
    }
    if (!Grow(&s->KeyFlags, &s->KeyCapacity, s->DataFrameCount)) {
      AppendLogTextUTF16LE(ZK_W("Theora キーフレーム情報格納用メモリの確保に失敗しました\n"));
      return -1;
    }
    s->KeyFlags[s->DataFrameCount] = key == 1 ? 1 : 0;
    while (timeFrame >= s->TimeFrameCount) {
      if (!Grow(&s->TimeToData, &s->TimeCapacity, s->TimeFrameCount)) {
        AppendLogTextUTF16LE(ZK_W("Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n"));
        return -1;
      }
      s->TimeToData[s->TimeFrameCount++] = int32_t(s->DataFrameCount);
    }
    s->DataFrameCount++;
    if (s->PageCount > 0) s->PageTable[s->PageCount - 1].DataFrames++;
  }
}

// --- Stepping -------------------------------------------------------------------------------

// Reads k video packets, decoding from the next-to-last key frame of the window on. 1 when
// the last packet was a key frame, 0 when not, -1 at the end of the stream.
int StepFrames(OggTheoraStream* s, int k) {
  int last = -1, previous = -1;
  for (int i = 0; i < k; i++) {
    const int64_t f = int64_t(s->DecodedFrame) + i;
    if (f >= 0 && f < s->DataFrameCount && s->KeyFlags[f] != 0) {
      previous = last;
      last = int(f);
    }
  }
  int result = 0;
  for (int i = 0; i < k; i++) {
    ogg_packet packet;
    int key = -1;
    while (key < 0) {
      const int r = ogg_stream_packetout(&s->OggStream, &packet);
      if (r == 1) {
        key = theora_packet_iskeyframe(&packet);
        continue;
      }
      if (r < 0) continue;
      const int p = ogg_sync_pageout(&s->OggSync, &s->OggPage);
      if (p > 0) {
        ogg_stream_pagein(&s->OggStream, &s->OggPage);
        continue;
      }
      if (p < 0) continue;
      if (s->Stream.funcs.Eof(s->Stream.data) != 0) return -1;
      if (FeedSync(s) == 0 && s->Stream.funcs.Eof(s->Stream.data) == 0) return -1;
    }
    if (previous == -1 || previous <= s->DecodedFrame) {
      theora_decode_packetin(&s->Decoder, &packet);
      if (packet.granulepos >= 0) {
        ogg_int64_t granule = packet.granulepos;
        theora_control(&s->Decoder, kSetGranulePosition, &granule, sizeof granule);
      }
    }
    s->DecodedFrame++;
    result = key == 1 ? 1 : 0;
  }
  return result;
}

// --- The decode thread ----------------------------------------------------------------------

TheoraStockEntry* FindStock(OggTheoraStream* s, int dataFrame) {
  for (int i = 0; i < s->StockSize; i++) {
    if (s->Stock[i].Valid != 0 && s->Stock[i].DataFrame == dataFrame) return &s->Stock[i];
  }
  return nullptr;
}

// Copies the decoder's present output into a stock entry. -1 when a plane cannot be had or
// the decoder's output does not describe a usable frame.
int StockDecoderOutput(OggTheoraStream* s, TheoraStockEntry* e) {
  yuv_buffer yuv;
  std::memset(&yuv, 0, sizeof yuv);
  if (theora_decode_YUVout(&s->Decoder, &yuv) < 0) return -1;
  if (yuv.y_width <= 0 || yuv.y_height <= 0 || yuv.uv_width <= 0 || yuv.uv_height <= 0 ||
      yuv.uv_width > yuv.y_width || yuv.uv_height > yuv.y_height || yuv.y == nullptr || yuv.u == nullptr ||
      yuv.v == nullptr || std::abs(yuv.y_stride) < yuv.y_width || std::abs(yuv.uv_stride) < yuv.uv_width) {
    return -1;
  }
  // The decoder's rows may run bottom-up in memory (negative strides): the stock keeps them
  // top-down and packed.
  const int yPitch = yuv.y_width, uvPitch = yuv.uv_width * 2;
  if (e->YPlane != nullptr && (e->YWidth != yuv.y_width || e->YHeight != yuv.y_height)) {
    MemFree(e->YPlane);
    e->YPlane = nullptr;
  }
  if (e->UVPlane != nullptr && (e->UVWidth != yuv.uv_width || e->UVHeight != yuv.uv_height)) {
    MemFree(e->UVPlane);
    e->UVPlane = nullptr;
  }
  e->YWidth = yuv.y_width;
  e->YHeight = yuv.y_height;
  e->YPitch = yPitch;
  e->UVWidth = yuv.uv_width;
  e->UVHeight = yuv.uv_height;
  e->UVPitch = uvPitch;
  if (e->YPlane == nullptr) e->YPlane = static_cast<uint8_t*>(ZK_ALLOC(size_t(yPitch) * size_t(yuv.y_height)));
  if (e->UVPlane == nullptr) e->UVPlane = static_cast<uint8_t*>(ZK_ALLOC(size_t(uvPitch) * size_t(yuv.uv_height)));
  if (e->YPlane == nullptr || e->UVPlane == nullptr) return -1;
  for (int row = 0; row < yuv.y_height; row++) {
    std::memcpy(e->YPlane + size_t(row) * size_t(yPitch), yuv.y + ptrdiff_t(row) * yuv.y_stride, size_t(yPitch));
  }
  for (int row = 0; row < yuv.uv_height; row++) {
    const uint8_t* u = yuv.u + ptrdiff_t(row) * yuv.uv_stride;
    const uint8_t* v = yuv.v + ptrdiff_t(row) * yuv.uv_stride;
    uint8_t* out = e->UVPlane + size_t(row) * size_t(uvPitch);
    for (int x = 0; x < yuv.uv_width; x++) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  return 0;
}

void SleepAfterPass(OggTheoraStream* s) {
  const int idle = s->ThreadState == kIdle;
  Leave(s);
  SleepMs(idle ? 1 : 0);
}

// One pass of the decode thread: 2 once it is to end, else 0.
int DecodePass(OggTheoraStream* s) {
  Enter(s);
  if (s->QuitRequest != 0) {
    s->ThreadState = kEnded;
    Leave(s);
    return 2;
  }
  if (s->HoldRequest != 0 || g_OggTheoraTestHooks.HoldThread != 0) {
    s->ThreadState = kHeld;
    Leave(s);
    SleepMs(1);
    return 0;
  }
  if (s->SeekRequest != 0) {
    s->ThreadState = kSeeking;
    const int target = s->SeekTarget;
    Leave(s);
    RewindToFirstPage(s);
    const int first = s->DecodedFrame;
    StepFrames(s, target - first + 1);
    Enter(s);
    for (int i = 0; i < s->StockSize; i++) s->Stock[i].Valid = 0;
    s->DecodedFrame = target;
    s->SeekRequest = 0;
    s->EndOfData = 0;
    Leave(s);
    return 0;
  }
  if (s->DecodeEnabled == 0 || s->ThreadFailed != 0) {
    SleepAfterPass(s);
    return 0;
  }
  const int n = s->StockSize, c = s->CurrentDataFrame, p = s->DecodedFrame;
  const int64_t N = s->DataFrameCount;
  if (s->EndOfData == 0) {
    for (int i = 0; i < n; i++) {
      TheoraStockEntry& e = s->Stock[i];
      if (e.Valid == 0) continue;
      if (e.DataFrame < c) {
        if (!(int64_t(c) + n >= N && e.DataFrame <= int64_t(c) + n - N)) e.Valid = 0;
      } else if (e.DataFrame > p && e.DataFrame > c + n) {
        e.Valid = 0;
      }
    }
  }
  TheoraStockEntry* free = nullptr;
  for (int i = 0; i < n && free == nullptr; i++) {
    if (s->Stock[i].Valid == 0) free = &s->Stock[i];
  }
  TheoraStockEntry* holdsWanted = FindStock(s, c);
  if (free == nullptr) {
    if (holdsWanted == nullptr) {
      for (int i = 0; i < n; i++) s->Stock[i].Valid = 0;
    } else {
      s->ThreadState = kIdle;
    }
    SleepAfterPass(s);
    return 0;
  }
  s->ThreadState = kDecoding;
  // A wanted frame behind the decoder that the stock does not hold is reached by going on
  // round the end to it. (Stocking the decoder's present output instead would, with a
  // stock too small to keep it beside the wanted frame, drop and stock the same frame
  // for ever.)
  const bool behind = holdsWanted == nullptr && c < p;
  if (FindStock(s, p) != nullptr || c > p || behind) {
    const int k = behind ? int(N - p + c) : (holdsWanted == nullptr && c > p) ? c - p : 1;
    if (int64_t(p) + k < N) {
      Leave(s);
      const int stepped = StepFrames(s, k);
      Enter(s);
      if (stepped == -1) {
        s->EndOfData = 1;
        Leave(s);
        SleepMs(1);
        return 0;
      }
    } else {
      const int target = int(int64_t(p) + k - N);
      Leave(s);
      RewindToFirstPage(s);
      StepFrames(s, target - s->DecodedFrame + 1);
      Enter(s);
      s->DecodedFrame = target;
    }
  }
  const int decoded = s->DecodedFrame;
  Leave(s);
  const int stocked = StockDecoderOutput(s, free);
  Enter(s);
  if (stocked == 0) {
    free->Valid = 1;
    free->DataFrame = decoded;
  } else {
    s->ThreadFailed = 1;
  }
  SleepAfterPass(s);
  return 0;
}

void DecodeThread(ThreadControl*, void* argument) {
  OggTheoraStream* s = static_cast<OggTheoraStream*>(argument);
  while (DecodePass(s) != 2) {
  }
}

int StartDecodeThread(OggTheoraStream* s) {
  s->HoldRequest = 1;
  s->ThreadState = kIdle;
  if (SpawnThread(&s->Thread, DecodeThread, s) != 0) {
    AppendLogTextUTF16LE(ZK_W("Theora ムービーデコード用スレッドの作成に失敗しました\n"));
    return -1;
  }
  s->ThreadCreated = 1;
  while (WakeThread(&s->Thread) != 1) SleepMs(0);
  return 0;
}

// --- Frame forms ----------------------------------------------------------------------------

inline uint8_t ClampByte(float v) { return v <= 0.0f ? 0 : v >= 255.0f ? 255 : uint8_t(v); }

}  // namespace

void OggTheora_ConvertPlanes(const uint8_t* y, int yWidth, int yHeight, int yPitch, const uint8_t* uv, int uvWidth,
                             int uvHeight, int uvPitch, int picX, int picY, int width, int height, BaseImage* out) {
  const BaseImageState& t = g_BaseImageState;
  const bool is420 = yWidth == 2 * uvWidth && yHeight == 2 * uvHeight;
  for (int row = 0; row < height; row++) {
    const int sy = picY + row;
    const int cy = int(int64_t(sy) * uvHeight / yHeight);
    const uint8_t* yRow = y + size_t(sy) * size_t(yPitch);
    const uint8_t* uvRow = uv + size_t(cy) * size_t(uvPitch);
    uint8_t* o = static_cast<uint8_t*>(out->pixels) + size_t(row) * size_t(out->pitch);
    for (int x = 0; x < width; x++) {
      const int sx = picX + x;
      const int cx = int(int64_t(sx) * uvWidth / yWidth);
      const int Y = yRow[sx], U = uvRow[2 * cx], V = uvRow[2 * cx + 1];
      uint8_t r, g, b;
      if (is420) {
        const int32_t yy = t.YuvTableY[Y];
        r = t.ByteClampTable[((yy + t.YuvTableVR[V]) >> 14) + 512];
        g = t.ByteClampTable[((yy + t.YuvTableUG[U] + t.YuvTableVG[V]) >> 14) + 512];
        b = t.ByteClampTable[((yy + t.YuvTableUB[U]) >> 14) + 512];
      } else {
        const float yf = float(Y - 16) * 1.164f;
        r = ClampByte(std::trunc(yf + 1.596f * float(V - 128)));
        g = ClampByte(std::trunc(yf - 0.391f * float(U - 128) - 0.813f * float(V - 128)));
        b = ClampByte(std::trunc(yf + 2.018f * float(U - 128)));
      }
      o[4 * x] = b;
      o[4 * x + 1] = g;
      o[4 * x + 2] = r;
      o[4 * x + 3] = 255;
    }
  }
}

namespace {

// The samples the plane Graphs get: video range (luma 16-235, chroma 16-240 round 128)
// stretched to the full byte range, with rounding (values beyond the nominal range clip), or
// full-range samples as they are.
struct FullRangeTables {
  uint8_t luma[256];
  uint8_t chroma[256];
  explicit FullRangeTables(bool stretch) {
    for (int i = 0; i < 256; i++) {
      luma[i] = stretch ? ClampByte(float(std::floor((i - 16) * 255.0 / 219.0 + 0.5))) : uint8_t(i);
      chroma[i] = stretch ? ClampByte(float(std::floor((i - 128) * 255.0 / 224.0 + 128.5))) : uint8_t(i);
    }
  }
};

const FullRangeTables& RangeTables(bool videoRange) {
  static const FullRangeTables stretched(true), asTheyAre(false);
  return videoRange ? stretched : asTheyAre;
}

void FillPlaneImagesWith(const FullRangeTables& t, const uint8_t* y, int yWidth, int yHeight, int yPitch,
                         const uint8_t* uv, int uvWidth, int uvHeight, int uvPitch, int picX, int picY, BaseImage* yOut,
                         BaseImage* uvOut);

// Makes `image` an XRGB8 image of width x height unless it is one already.
int EnsurePlaneImage(BaseImage* image, int width, int height) {
  if (image->pixels != nullptr && image->width == width && image->height == height) return 0;
  if (image->pixels != nullptr) FreeBaseImagePixels(image);
  std::memset(image, 0, sizeof *image);
  return AllocXRGB8BaseImage(width, height, image);
}

// Makes `*graph` a 32-bit Graph of width x height, reusing one of that size. 0 or -1.
int EnsurePlaneGraph(int32_t* graph, int width, int height, int loadingThread) {
  if (*graph >= 0) {
    int w = 0, h = 0;
    if (GetGraphDimensions(*graph, &w, &h) == 0 && w == width && h == height) return 0;
    DeleteHandle(*graph);
    *graph = -1;
  }
  GraphSetupParams params;
  InitGraphLoadParamsFromGlobals(&params);
  params.colorBits = 32;
  params.alpha = 0;
  params.alphaTest = 0;
  params.channelCount = 0;
  params.bitsPerChannel = 0;
  params.floatChannels = 0;
  params.drawable = 0;
  params.cubeMap = 0;
  params.mipSetting = 0;
  const int handle = CreateBlankGraph(&params, width, height, 0, 0, 0, 0, loadingThread);
  if (handle < 0) return -1;
  *graph = handle;
  // The field turns -1 when the Graph is deleted elsewhere (a screen-mode change).
  SetHandleLostFlagPointer(handle, graph);
  return 0;
}

void ReleasePlaneGraphs(OggTheoraStream* s) {
  if (s->YGraph >= 0) DeleteHandle(s->YGraph);
  if (s->UVGraph >= 0) DeleteHandle(s->UVGraph);
  s->YGraph = s->UVGraph = -1;
}

// Fills the plane Graphs from a stock entry. 0, or -1 when they cannot hold this picture.
int FillPlaneGraphs(OggTheoraStream* s, const TheoraStockEntry* e, int loadingThread) {
  const MoviePlaneSource src = {e->YPlane, e->YWidth, e->YHeight, e->YPitch, e->UVPlane, e->UVWidth, e->UVHeight,
                                e->UVPitch, s->PictureX, s->PictureY, s->PictureWidth, s->PictureHeight,
                                1};
  return Movie_FillPlaneGraphs(&src, &s->YGraph, &s->UVGraph, &s->YPlaneImage, &s->UVPlaneImage, loadingThread);
}

}  // namespace

int Movie_FillPlaneGraphs(const MoviePlaneSource* src, int32_t* yGraph, int32_t* uvGraph, BaseImage* yImage,
                          BaseImage* uvImage, int loadingThread) {
  int cw = 0, ch = 0;
  if (src->Y == nullptr || src->UV == nullptr ||
      OggTheora_PlaneGraphSize(src->YWidth, src->YHeight, src->UVWidth, src->UVHeight, src->PicX, src->PicY,
                               src->Width, src->Height, &cw, &ch) != 0 ||
      EnsurePlaneImage(yImage, src->Width, src->Height) != 0 || EnsurePlaneImage(uvImage, cw, ch) != 0) {
    return -1;
  }
  FillPlaneImagesWith(RangeTables(src->VideoRange != 0), src->Y, src->YWidth, src->YHeight, src->YPitch, src->UV,
                      src->UVWidth, src->UVHeight, src->UVPitch, src->PicX, src->PicY, yImage, uvImage);
  if (EnsurePlaneGraph(yGraph, src->Width, src->Height, loadingThread) != 0 ||
      EnsurePlaneGraph(uvGraph, cw, ch, loadingThread) != 0) {
    return -1;
  }
  const ZkIntRect yRect = {0, 0, src->Width, src->Height};
  const ZkIntRect uvRect = {0, 0, cw, ch};
  if (BltImageToGraphCore(&yRect, 0, 0, *yGraph, yImage, nullptr, 0, 0, 0, loadingThread) != 0 ||
      BltImageToGraphCore(&uvRect, 0, 0, *uvGraph, uvImage, nullptr, 0, 0, 0, loadingThread) != 0) {
    return -1;
  }
  return 0;
}

void Movie_ReleasePlaneGraphs(int32_t* yGraph, int32_t* uvGraph, BaseImage* yImage, BaseImage* uvImage) {
  if (*yGraph >= 0) DeleteHandle(*yGraph);
  if (*uvGraph >= 0) DeleteHandle(*uvGraph);
  *yGraph = *uvGraph = -1;
  if (yImage->pixels != nullptr) FreeBaseImagePixels(yImage);
  if (uvImage->pixels != nullptr) FreeBaseImagePixels(uvImage);
  *yImage = BaseImage{};
  *uvImage = BaseImage{};
}

int OggTheora_PlaneGraphSize(int yWidth, int yHeight, int uvWidth, int uvHeight, int picX, int picY, int width,
                             int height, int* chromaWidth, int* chromaHeight) {
  if (uvWidth <= 0 || uvHeight <= 0 || width <= 0 || height <= 0 || picX < 0 || picY < 0 ||
      int64_t(picX) + width > yWidth || int64_t(picY) + height > yHeight) {
    return -1;
  }
  const int bx = yWidth / uvWidth, by = yHeight / uvHeight;
  if ((bx != 1 && bx != 2) || (by != 1 && by != 2) || bx * uvWidth != yWidth || by * uvHeight != yHeight) return -1;
  // The conversion pairs whole chroma samples with whole blocks of luma from the corner.
  if (picX % bx != 0 || picY % by != 0 || width % bx != 0 || height % by != 0) return -1;
  *chromaWidth = width / bx;
  *chromaHeight = height / by;
  return 0;
}

void OggTheora_FillPlaneImages(const uint8_t* y, int yWidth, int yHeight, int yPitch, const uint8_t* uv, int uvWidth,
                               int uvHeight, int uvPitch, int picX, int picY, BaseImage* yOut, BaseImage* uvOut) {
  FillPlaneImagesWith(RangeTables(true), y, yWidth, yHeight, yPitch, uv, uvWidth, uvHeight, uvPitch, picX, picY, yOut,
                      uvOut);
}

namespace {

void FillPlaneImagesWith(const FullRangeTables& t, const uint8_t* y, int yWidth, int yHeight, int yPitch,
                         const uint8_t* uv, int uvWidth, int uvHeight, int uvPitch, int picX, int picY, BaseImage* yOut,
                         BaseImage* uvOut) {
  const int bx = yWidth / uvWidth, by = yHeight / uvHeight;
  for (int row = 0; row < yOut->height; row++) {
    const uint8_t* src = y + size_t(picY + row) * size_t(yPitch) + picX;
    uint8_t* o = static_cast<uint8_t*>(yOut->pixels) + size_t(row) * size_t(yOut->pitch);
    for (int x = 0; x < yOut->width; x++) {
      o[4 * x] = t.luma[src[x]];
      o[4 * x + 1] = 0;
      o[4 * x + 2] = 0;
      o[4 * x + 3] = 255;
    }
  }
  for (int row = 0; row < uvOut->height; row++) {
    const uint8_t* src = uv + size_t(picY / by + row) * size_t(uvPitch) + size_t(picX / bx) * 2;
    uint8_t* o = static_cast<uint8_t*>(uvOut->pixels) + size_t(row) * size_t(uvOut->pitch);
    for (int x = 0; x < uvOut->width; x++) {
      o[4 * x] = t.chroma[src[2 * x]];
      o[4 * x + 1] = t.chroma[src[2 * x + 1]];
      o[4 * x + 2] = 0;
      o[4 * x + 3] = 255;
    }
  }
}

}  // namespace

OggTheoraStream* OggTheora_OpenStream(const StreamFuncs* funcs, void* data, int stockSize, int noYUVGraphs,
                                      int loadingThread) {
  (void)loadingThread;
  if (funcs == nullptr || stockSize < 1) return nullptr;
  char magic[4] = {};
  if (funcs->Read(magic, 1, 4, data) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
  funcs->Seek(data, 0, 0);

  OggTheoraStream* s = static_cast<OggTheoraStream*>(ZK_CALLOC(sizeof(OggTheoraStream)));
  if (s == nullptr) {
    AppendLogTextUTF16LE(ZK_W("Theora ムービーデコード処理用のメモリ確保に失敗しました\n"));
    return nullptr;
  }
  CreateTracedLock(&s->Lock);
  s->LockMade = 1;
  s->HeaderCount = 0;
  s->CurrentDataFrame = -1;
  s->CurrentTimeFrame = -1;
  s->NoYUVGraphs = noYUVGraphs;
  s->YGraph = s->UVGraph = -1;
  ogg_sync_init(&s->OggSync);
  theora_info_init(&s->Info);
  theora_comment_init(&s->Comment);
  s->Stream.funcs = *funcs;
  s->Stream.data = data;

  if (ReadHeaders(s) < 0) {
    OggTheora_Close(s);
    return nullptr;
  }
  // A frame rate or a size of 0 would leave the clock without a unit and the picture
  // without pixels; such a header is refused here, as is a picture outside its frame.
  const theora_info& info = s->Info;
  if (info.fps_numerator == 0 || info.fps_denominator == 0 || info.width == 0 || info.height == 0 ||
      info.frame_width == 0 || info.frame_height == 0 || info.frame_width > info.width ||
      info.frame_height > info.height || info.offset_x > info.width - info.frame_width ||
      info.offset_y > info.height - info.frame_height) {
    OggTheora_Close(s);
    return nullptr;
  }
  s->PictureX = int32_t(info.offset_x);
  s->PictureY = int32_t(info.offset_y);
  s->PictureWidth = int32_t(info.frame_width);
  s->PictureHeight = int32_t(info.frame_height);

  Enter(s);
  if (theora_decode_init(&s->Decoder, &s->Info) != 0) {
    Leave(s);
    OggTheora_Close(s);
    return nullptr;
  }
  s->DecoderReady = 1;
  ogg_sync_reset(&s->OggSync);
  ogg_stream_reset(&s->OggStream);
  s->Stream.funcs.Seek(s->Stream.data, 0, 0);
  s->PageTable = static_cast<TheoraPageEntry*>(ZK_ALLOC(sizeof(TheoraPageEntry) * kTableStep));
  if (s->PageTable == nullptr) {
    AppendLogTextUTF16LE(ZK_W("Theora ページ情報格納用メモリの確保に失敗しました\n"));
  }
  s->KeyFlags = s->PageTable == nullptr ? nullptr : static_cast<uint8_t*>(ZK_ALLOC(kTableStep));
  if (s->PageTable != nullptr && s->KeyFlags == nullptr) {
    AppendLogTextUTF16LE(ZK_W("Theora キーフレーム情報格納用メモリの確保に失敗しました\n"));
  }
  s->TimeToData = s->KeyFlags == nullptr ? nullptr : static_cast<int32_t*>(ZK_ALLOC(sizeof(int32_t) * kTableStep));
  if (s->KeyFlags != nullptr && s->TimeToData == nullptr) {
    AppendLogTextUTF16LE(ZK_W("Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n"));
  }
  s->PageCapacity = s->KeyCapacity = s->TimeCapacity = s->TimeToData != nullptr ? kTableStep : 0;
  // A stream without a video packet has no frame to show and is refused.
  if (s->TimeToData == nullptr || ScanStream(s) < 0 || s->TimeFrameCount == 0 ||
      s->PageCount == 0) {
    Leave(s);
    OggTheora_Close(s);
    return nullptr;
  }
  s->PageTable[0].FilePos = 0;
  // The device YUV surface is never made here: it stays unprepared.
  s->SurfaceReady = 0;
  s->SurfaceFormat = 0;
  Leave(s);

  Enter(s);
  if (AllocXRGB8BaseImage(s->PictureWidth, s->PictureHeight, &s->RgbImage) != 0) {
    AppendLogTextUTF16LE(ZK_W("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n"));
    Leave(s);
    OggTheora_Close(s);
    return nullptr;
  }
  s->StockSize = stockSize;
  s->Stock = static_cast<TheoraStockEntry*>(ZK_CALLOC(sizeof(TheoraStockEntry) * size_t(stockSize)));
  if (s->Stock == nullptr) {
    s->StockSize = 0;
    AppendLogTextUTF16LE(ZK_W("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n"));
    Leave(s);
    OggTheora_Close(s);
    return nullptr;
  }
  if (StartDecodeThread(s) != 0) {
    Leave(s);
    OggTheora_Close(s);
    return nullptr;
  }
  Leave(s);
  OggTheora_SeekToFrame(s, 0);
  Enter(s);
  s->DecodeEnabled = 1;
  Leave(s);
  OggTheora_SetupFrameImage(s, 1, 1, 1, loadingThread);
  return s;
}

int OggTheora_Close(OggTheoraStream* s) {
  if (s == nullptr) return 0;
  if (s->ThreadCreated != 0) {
    Enter(s);
    s->QuitRequest = 1;
    while (s->ThreadState != kEnded) {
      Leave(s);
      SleepMs(1);
      Enter(s);
    }
    Leave(s);
    ReleaseThread(&s->Thread);
    s->ThreadCreated = 0;
  }
  ReleasePlaneGraphs(s);
  if (s->YPlaneImage.pixels != nullptr) FreeBaseImagePixels(&s->YPlaneImage);
  if (s->UVPlaneImage.pixels != nullptr) FreeBaseImagePixels(&s->UVPlaneImage);
  for (int i = 0; i < s->StockSize; i++) {
    MemFree(s->Stock[i].YPlane);
    MemFree(s->Stock[i].UVPlane);
  }
  MemFree(s->Stock);
  MemFree(s->PageTable);
  MemFree(s->KeyFlags);
  MemFree(s->TimeToData);
  if (s->RgbImage.pixels != nullptr) FreeBaseImagePixels(&s->RgbImage);
  if (s->OggStreamReady != 0) ogg_stream_clear(&s->OggStream);
  if (s->DecoderReady != 0) theora_clear(&s->Decoder);
  theora_comment_clear(&s->Comment);
  theora_info_clear(&s->Info);
  ogg_sync_clear(&s->OggSync);
  if (s->LockMade != 0) DeleteTracedLock(&s->Lock);
  MemFree(s);
  return 0;
}

int OggTheora_GetMovieInfo(OggTheoraStream* s, OggTheoraInfo* info) {
  info->FrameRate = double(uint32_t(s->Info.fps_numerator)) / double(uint32_t(s->Info.fps_denominator));
  info->FrameCount = s->TimeFrameCount;
  info->Width = s->PictureWidth;
  info->Height = s->PictureHeight;
  return 0;
}

int OggTheora_GetFrameNumber(OggTheoraStream* s) { return s->CurrentTimeFrame; }

int OggTheora_AdvanceFrames(OggTheoraStream* s, int n) {
  if (n <= 0) return 0;
  LockGuard guard(s);
  int64_t t = int64_t(s->CurrentTimeFrame) + n;
  if (t >= s->TimeFrameCount) t -= s->TimeFrameCount;
  if (t >= s->TimeFrameCount) t %= s->TimeFrameCount;  // a step of more than one round
  s->CurrentTimeFrame = int32_t(t);
  s->CurrentDataFrame = s->TimeToData[t];
  s->RgbImageValid = 0;
  s->SurfaceValid = 0;
  s->YUVGraphsValid = 0;
  return 0;
}

int OggTheora_SeekToFrame(OggTheoraStream* s, int timeFrame) {
  Enter(s);
  int t = timeFrame < 0 ? 0 : timeFrame;
  if (t > s->TimeFrameCount - 1) t = s->TimeFrameCount - 1;
  const int d = s->TimeToData[t];
  if (d == s->CurrentDataFrame) {
    Leave(s);
    return 0;
  }
  s->RgbImageValid = 0;
  s->SurfaceValid = 0;
  s->YUVGraphsValid = 0;
  s->HoldRequest = 1;
  Leave(s);
  for (;;) {
    Enter(s);
    if (s->ThreadState == kHeld || s->ThreadState == kEnded) break;
    Leave(s);
    SleepMs(0);
  }
  s->CurrentDataFrame = d;
  s->CurrentTimeFrame = t;
  s->SeekTarget = d;
  s->SeekRequest = 1;
  s->HoldRequest = 0;
  Leave(s);
  return 0;
}

int OggTheora_SetupFrameImage(OggTheoraStream* s, int wantImage, int wantPlanes, int wantSurface, int loadingThread) {
  const bool image = wantImage != 0 && s->RgbImageValid == 0;
  // Plane Graphs deleted elsewhere (their fields turned -1) are made again.
  const bool planes =
      wantPlanes != 0 && s->NoYUVGraphs != 1 && (s->YUVGraphsValid == 0 || s->YGraph < 0 || s->UVGraph < 0);
  // The device YUV surface is never made here (SurfaceReady stays 0): nothing to prepare.
  (void)wantSurface;
  if (!image && !planes) return 0;
  const TheoraStockEntry* entry = nullptr;
  for (;;) {
    Enter(s);
    if (s->ThreadState == kEnded) {
      Leave(s);
      return 0;
    }
    // A seek not yet taken up by the thread is waited for too: the stock still holds the
    // frames from before it, and the seek hands their entries to the thread to fill again.
    if (s->ThreadState == kSeeking || s->SeekRequest != 0) {
      Leave(s);
      SleepMs(1);
      continue;
    }
    entry = FindStock(s, s->CurrentDataFrame);
    if (entry != nullptr) break;
    // The frame will not come: the stream ended before it, or the thread cannot stock it.
    if (s->EndOfData != 0 || s->ThreadFailed != 0) {
      Leave(s);
      return 0;
    }
    Leave(s);
    SleepMs(0);
  }
  Leave(s);
  if (g_OggTheoraTestHooks.AfterFind != nullptr) g_OggTheoraTestHooks.AfterFind(s);
  // The picture must lie inside the decoded planes (checked, as the header and the decoder's
  // output are independent).
  if (int64_t(s->PictureX) + s->PictureWidth > entry->YWidth ||
      int64_t(s->PictureY) + s->PictureHeight > entry->YHeight) {
    return 0;
  }
  // Only where the device runs the graph filter's YUV conversion are the planes of use.
  int prepared = 0;
  if (planes && GetShaderModelVersion() >= 200 && FilterDispatch_YuvToRgbReady() != 0) {
    if (FillPlaneGraphs(s, entry, loadingThread) == 0) {
      s->YUVGraphsValid = 1;
      prepared = 1;
    } else {
      // A picture that does not fall on whole chroma samples, or Graphs that cannot be made:
      // this movie's frames go as images from now on.
      ReleasePlaneGraphs(s);
      s->NoYUVGraphs = 1;
    }
  }
  if (!image) return prepared;
  OggTheora_ConvertPlanes(entry->YPlane, entry->YWidth, entry->YHeight, entry->YPitch, entry->UVPlane,
                          entry->UVWidth, entry->UVHeight, entry->UVPitch, s->PictureX, s->PictureY,
                          s->PictureWidth, s->PictureHeight, &s->RgbImage);
  s->RgbImageValid = 1;
  return 1;
}

BaseImage* OggTheora_GetBaseImage(OggTheoraStream* s) {
  if (s->RgbImageValid == 0) OggTheora_SetupFrameImage(s, 1, 0, 0, 0);
  return &s->RgbImage;
}

int OggTheora_GetYGraph(OggTheoraStream* s) { return s->YGraph; }
int OggTheora_GetUVGraph(OggTheoraStream* s) { return s->UVGraph; }
int OggTheora_PlaneGraphsValid(OggTheoraStream* s) {
  return s->YUVGraphsValid != 0 && s->YGraph >= 0 && s->UVGraph >= 0 ? 1 : 0;
}

int OggTheora_DropPlaneGraphs(OggTheoraStream* s) {
  ReleasePlaneGraphs(s);
  s->NoYUVGraphs = 1;
  s->YUVGraphsValid = 0;
  return 0;
}
void* OggTheora_GetYUVSurface(OggTheoraStream* s) { return s->SurfaceReady != 0 ? s->Surface : nullptr; }

int OggTheora_SetSurfaceLost(OggTheoraStream* s) {
  s->SurfaceLost = 1;
  // The device lost the plane Graphs' contents with it: they are filled again.
  s->YUVGraphsValid = 0;
  return 0;
}

int OggTheora_GetTables(OggTheoraStream* s, OggTheoraTables* t) {
  LockGuard guard(s);
  t->TimeFrameCount = s->TimeFrameCount;
  t->DataFrameCount = s->DataFrameCount;
  t->PageCount = s->PageCount;
  t->TimeToData = s->TimeToData;
  t->KeyFlags = s->KeyFlags;
  t->CurrentTimeFrame = s->CurrentTimeFrame;
  t->CurrentDataFrame = s->CurrentDataFrame;
  t->PictureX = s->PictureX;
  t->PictureY = s->PictureY;
  t->FrameWidth = int32_t(s->Info.width);
  t->FrameHeight = int32_t(s->Info.height);
  t->SeekPending = s->SeekRequest != 0 || s->ThreadState == kSeeking ? 1 : 0;
  int filled = 0;
  for (int i = 0; i < s->StockSize; i++) filled += s->Stock[i].Valid != 0 ? 1 : 0;
  t->StockFull = t->SeekPending == 0 && filled == s->StockSize && FindStock(s, s->CurrentDataFrame) != nullptr ? 1 : 0;
  return 0;
}
