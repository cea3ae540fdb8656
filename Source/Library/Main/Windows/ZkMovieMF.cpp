// ZkMovieMF: the Media Foundation movie player. A source reader over the file (or a temporary
// copy of it) delivers IYUV frames of its first video stream; the player keeps its own clock,
// reads and converts a frame only when the movie's update moves to it, and plays the sound
// track as a Sound loaded from the same file through the Media Foundation decoder.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkMovieMF.cpp"

#include <cstring>

#include "../ZkFile.h"
#include "../ZkFilePath.h"
#include "../ZkLog.h"
#include "../ZkMemory.h"
#include "../ZkMoviePlatformCalc.h"
#include "../ZkSound.h"
#include "../ZkSoundConvert.h"
#include "ZkMovieWin.h"
#include "ZkSoundConvertMF.h"

namespace {

// These keys name the attributes that the reader's types and the presentation are asked for;
// kMediaTypeVideo and kVideoFormatIYUV further down are values stored under the first two keys.
const GUID kMajorTypeKey = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
const GUID kSubtypeKey = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
const GUID kFrameSizeKey = {0x1652c33d, 0xd6b2, 0x4012, {0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d}};
const GUID kFrameRateKey = {0xc459a2e8, 0x3d2c, 0x4e44, {0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0}};
const GUID kPixelAspectKey = {0xc6376a1e, 0x8d0a, 0x4027, {0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6}};
const GUID kDefaultStrideKey = {0x644b4e48, 0x1e02, 0x4516, {0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6}};
const GUID kIndependentKey = {0xc9173739, 0x5e56, 0x461c, {0xb7, 0x13, 0x46, 0xfb, 0x99, 0x5c, 0xb9, 0x5f}};
const GUID kDurationKey = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};
const GUID kMediaTypeVideo = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kVideoFormatIYUV = {0x56555949, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// Not real stream indexes: the source reader takes these two values to mean its first video
// stream, wherever it sits in the file, and the media source as a whole.
constexpr DWORD kFirstVideoStream = 0xFFFFFFFC;
constexpr DWORD kMediaSource = 0xFFFFFFFF;
// Bits that ReadSample sets in its flags. Several may be set at once, so they are tested with &
// and not compared.
constexpr DWORD kEndOfStream = 0x2;
constexpr DWORD kStreamTick = 0x100;

// Must pass before g_SystemApi's Media Foundation entries are fetched and called: on a system
// without these modules the table has nothing to call, and the open fails here instead.
bool MfPresent() {
  EnsureSystemApi();
  const SystemApiTable& t = g_SystemApi;
  return t.MfplatModule && t.MfreadwriteModule && t.MFStartup && t.MFCreateSourceReaderFromURL && t.MFCreateMediaType;
}

// Opens whatever path p->FilePath holds at the time, which lets the open call it a second time
// after the movie was copied to a temporary file.
HRESULT CreateReader(MoviePlatform* p) {
  return g_SystemApi.MFCreateSourceReaderFromURL.Get()(reinterpret_cast<LPCWSTR>(p->FilePath), nullptr,
                                                        &p->MFSourceReader);
}

// Media Foundation keeps a pair in one 64-bit attribute, first value in the high half. A 640 x 480
// frame size is 0x00000280000001E0 and splits into 640 and 480; rates and aspects split into
// numerator and denominator.
void Split(UINT64 v, uint32_t* high, uint32_t* low) {
  *high = uint32_t(v >> 32);
  *low = uint32_t(v);
}

// The inverse of Split. The cast comes before the shift because shifting a 32-bit value by 32 is
// undefined.
UINT64 Pack(uint32_t high, uint32_t low) { return UINT64(high) << 32 | low; }

// Reads size, rate and pixel aspect from the type the stream has before an output type is set, so
// it must run ahead of SetOutputType, which hands the same values back. A false return may leave
// MFNativeType held; FailOpen releases it.
bool ReadTypes(MoviePlatform* p) {
  UINT64 v = 0;
  if (p->MFSourceReader->GetCurrentMediaType(kFirstVideoStream, &p->MFNativeType) != S_OK) return false;
  if (p->MFNativeType->GetUINT64(kFrameSizeKey, &v) != S_OK) return false;
  Split(v, &p->VideoWidth, &p->VideoHeight);
  if (p->MFNativeType->GetUINT64(kFrameRateKey, &v) != S_OK) return false;
  Split(v, &p->FrameRateNum, &p->FrameRateDen);
  if (p->MFNativeType->GetUINT64(kPixelAspectKey, &v) != S_OK) return false;
  Split(v, &p->PixelAspectNum, &p->PixelAspectDen);
  // A frame rate with a 0 in it, or a frame size of 0 or beyond the largest frame, cannot be
  // played on a clock: such streams are refused.
  if (p->FrameRateNum == 0 || p->FrameRateDen == 0 || p->VideoWidth == 0 || p->VideoHeight == 0 ||
      p->VideoWidth > uint32_t(kMovieRenderMaxSide) || p->VideoHeight > uint32_t(kMovieRenderMaxSide)) {
    return false;
  }
  return true;
}

// Asks the reader to decode to IYUV at the stream's own size, rate and aspect, so no scaling is
// requested. The stride equals the width, meaning luma rows without padding. The chain stops at
// the first call that fails, and the partly filled type is left for FailOpen to release.
bool SetOutputType(MoviePlatform* p) {
  if (FAILED(g_SystemApi.MFCreateMediaType.Get()(&p->MFOutputType))) return false;
  IMFMediaType* t = p->MFOutputType;
  return t->SetGUID(kMajorTypeKey, kMediaTypeVideo) == S_OK && t->SetGUID(kSubtypeKey, kVideoFormatIYUV) == S_OK &&
         t->SetUINT32(kDefaultStrideKey, p->VideoWidth) == S_OK &&
         t->SetUINT64(kFrameRateKey, Pack(p->FrameRateNum, p->FrameRateDen)) == S_OK &&
         t->SetUINT64(kFrameSizeKey, Pack(p->VideoWidth, p->VideoHeight)) == S_OK &&
         t->SetUINT32(kIndependentKey, 1) == S_OK &&
         t->SetUINT64(kPixelAspectKey, Pack(p->PixelAspectNum, p->PixelAspectDen)) == S_OK &&
         p->MFSourceReader->SetCurrentMediaType(kFirstVideoStream, nullptr, t) == S_OK;
}

// The returned handle belongs to the movie and is deleted in MoviePF_ReleaseMF. A negative result
// is no error for the open: the movie then plays silent.
int LoadMovieSound(const ZkWChar* path, int loadingThread) {
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  param.keepOnDeleteAll = 1;
  param.createType = 3;
  param.decoderFlags = ~int32_t(SCF_NO_MF);  // every decoder off but Media Foundation
  param.vorbisAltReader = 1;
  return LoadSoundFileToHandle(&param, path, 1, -1, 0, loadingThread);
}

// The pointers are cleared after the free, so a second release frees nothing twice and
// MoviePF_ReadFrameMF, which tests XRGBBuffer, refuses to draw into freed memory.
void FreeBuffers(MoviePlatform* p) {
  MemFree(p->XRGBBuffer);
  MemFree(p->YPlane);
  MemFree(p->UVPlane);
  p->XRGBBuffer = p->YPlane = p->UVPlane = nullptr;
}

// Undoes a half-done open from any stage, since whatever was not yet made is still null. The frame
// image must lose its pixels too, because they may point into the XRGB buffer freed here. It
// always returns -1 so that callers can return its result directly.
int FailOpen(MovieRecord* movie, MoviePlatform* p) {
  MovieReleaseAndClear(&p->MFSourceReader);
  MovieReleaseAndClear(&p->MFNativeType);
  MovieReleaseAndClear(&p->MFOutputType);
  FreeBuffers(p);
  MovieDeleteTempFile(movie, p);
  movie->FrameImage.pixels = nullptr;
  movie->CurrentImage = nullptr;
  return -1;
}

// The frame due now on the player's clock, wrapped or held at the end.
int64_t DueFrame(MovieRecord* movie, MoviePlatform* p) {
  int64_t due = MovieMF_DueFrame(p->MFPlayTimeUs, p->FrameRateNum, p->FrameRateDen);
  const int64_t n = int64_t(p->MFFrameCount);
  // With 100 frames and 103 due, a looping movie (bit 2 of PlayType) gets frame 3 and any other is
  // held at frame 99. The play time itself is not wrapped here; the seek that follows a step back
  // resets it.
  if (n > 0 && due >= n) due = (movie->PlayType & 2) != 0 ? due % n : n - 1;
  return due;
}

}  // namespace

int MoviePF_OpenMediaFoundation(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread) {
  MoviePlatform* p = MoviePlatformOf(movie);
  if (p == nullptr) return -1;
  movie->FrameImage.pixels = nullptr;
  movie->CallbackRan = 0;
  p->XRGBBuffer = p->YPlane = p->UVPlane = nullptr;
  // -1 means no sample has been read, which is below frame 0, so the first read has to go to the
  // file.
  p->LastSampleTime = p->LastSampleFrame = -1;
  if (!MfPresent()) return -1;
  // Taken before the call below, so that 0 still tells that this open makes the first attempt.
  const int32_t triedBefore = g_MFStart.Tried;
  if (StartMediaFoundationOnce(g_SystemApi.MFStartup.Get()) < 0) {
    // Logged by the start that failed; it is not tried again.
    if (triedBefore == 0) AppendLogTextW(ZK_W("MFStartup Error\n"));
    return -1;
  }
  MovieCopyPath(p, path);
  // The reader is first given the path itself. If it cannot open that, the movie is read through
  // the library's stream functions into a temporary file and the reader tries again.
  if (FAILED(CreateReader(p))) {
    p->MFSourceReader = nullptr;
    const uintptr_t stream = StreamFunc_Open(path, 0, 1, 0);
    if (stream == 0) return FailOpen(movie, p);
    const int copied = MovieCopyToTempFile(movie, p, stream, nullptr);
    // Closed before the result is looked at, so the stream is released whether or not the copy
    // worked.
    StreamFunc_Close(stream);
    if (copied != 0 || FAILED(CreateReader(p))) {
      p->MFSourceReader = nullptr;
      return FailOpen(movie, p);
    }
  }
  if (!ReadTypes(p)) return FailOpen(movie, p);
  PROPVARIANT duration;
  PropVariantInit(&duration);
  if (p->MFSourceReader->GetPresentationAttribute(kMediaSource, kDurationKey, &duration) != S_OK) {
    return FailOpen(movie, p);
  }
  movie->Duration100ns = int64_t(duration.uhVal.QuadPart);
  PropVariantClear(&duration);
  // The count is the limit for seeking, looping and the end of play, so a movie shorter than one
  // counted frame is refused.
  p->MFFrameCount = MovieMF_FrameCount(uint64_t(movie->Duration100ns), p->FrameRateNum, p->FrameRateDen);
  if (p->MFFrameCount == 0) return FailOpen(movie, p);
  if (!SetOutputType(p)) return FailOpen(movie, p);

  const int32_t w = int32_t(p->VideoWidth), h = int32_t(p->VideoHeight);
  p->FrameTime100ns = MovieMF_FrameTime100ns(p->FrameRateNum, p->FrameRateDen);
  movie->Speed = 1.0;
  movie->FrameLayout = 0;
  BaseImage& image = movie->FrameImage;
  image.width = w;
  image.height = h;
  // Rows are rounded up to a multiple of 16 bytes: a width of 638 needs 2552 bytes and gets 2560.
  image.pitch = (w * 4 + 15) & ~15;
  p->XRGBBuffer = static_cast<uint8_t*>(ZK_ALLOC(size_t(image.pitch) * size_t(h)));
  if (p->XRGBBuffer == nullptr) return FailOpen(movie, p);
  std::memset(p->XRGBBuffer, 0, size_t(image.pitch) * size_t(h));
  image.pixels = p->XRGBBuffer;
  // The image only points at XRGBBuffer. The buffer is freed by FreeBuffers, and the image must
  // not free it as its own.
  movie->FrameImagePixelsBorrowed = 1;
  SetXRGB8ColorFormat(&image.format);
  movie->CurrentImage = &image;
  p->YWidth = w;
  p->YHeight = h;
  p->YPitch = (w + 15) & ~15;
  p->UVWidth = w / 2;
  p->UVHeight = h / 2;
  // U and V share one plane, w / 2 bytes of each in a row, so a chroma row needs as much room as a
  // luma row although UVWidth is half.
  p->UVPitch = (w + 15) & ~15;
  p->YPlane = static_cast<uint8_t*>(ZK_ALLOC(size_t(p->YPitch) * size_t(p->YHeight)));
  // A movie one row high has a UVHeight of 0; one row is allocated anyway, so that the size is not
  // 0 and null keeps meaning failure.
  p->UVPlane = static_cast<uint8_t*>(ZK_ALLOC(size_t(p->UVPitch) * size_t(p->UVHeight > 0 ? p->UVHeight : 1)));
  if (p->YPlane == nullptr || p->UVPlane == nullptr) return FailOpen(movie, p);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;

  // Loaded after the last exit through FailOpen, which does not delete a sound. It takes
  // p->FilePath, the path the reader was opened with, and not the caller's path.
  p->MFSoundHandle = LoadMovieSound(p->FilePath, loadingThread);
  if (p->MFSoundHandle >= 0) p->MFSoundTimeMs = GetSoundLengthTime(p->MFSoundHandle);
  p->MFSoundOutlastsMovie = 0;
  p->XRGBReady = 0;
  p->CurrentFrame = 0;
  // Puts the first picture in place before play starts. The result is ignored: if no frame can be
  // read, the open still succeeds with the zeroed image.
  MoviePF_ReadFrameMF(movie);
  return 0;
}

// Brings the picture up to CurrentFrame by reading forward and passing over earlier samples. With
// CurrentFrame at 5 and the last sample at frame 2, samples 3 and 4 are dropped and 5 is copied.
// It cannot go back; that takes MoviePF_SeekFrameMF. It returns 0 when the picture is ready and -1
// when none could be made.
int MoviePF_ReadFrameMF(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p == nullptr || p->MFSourceReader == nullptr || p->XRGBBuffer == nullptr) return -1;
  // Where the device converts YUV the planes go to the plane Graphs, else to the XRGB8 image.
  // Both read the samples as video range (the processor through the 1.164 (Y - 16) tables).
  const bool planes = MoviePlaneGraphsWanted(movie) != 0;
  // The flags say that CurrentFrame is already converted. Code that moves to another picture has
  // to clear them both, or the old one stays.
  if (planes ? p->PlaneGraphsReady != 0 : p->XRGBReady != 0) return 0;
  IMFSample* sample = nullptr;
  // A sample may lie ahead of the frame asked for. If the last one was frame 7 and CurrentFrame is
  // 6, its picture stands until the clock passes 7.
  bool have = p->LastSampleFrame >= p->CurrentFrame;
  while (!have) {
    // Lets go of the sample passed over in the previous round; ReadSample would overwrite the
    // pointer and leak it.
    MovieReleaseAndClear(&sample);
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    if (FAILED(p->MFSourceReader->ReadSample(kFirstVideoStream, 0, &stream, &flags, &time, &sample))) return -1;
    if ((flags & kEndOfStream) != 0) {
      MovieReleaseAndClear(&sample);
      return -1;
    }
    // A stream tick marks a gap and carries no picture, so reading goes on. No sample and no tick
    // ends the call, which keeps the loop from spinning on a reader that delivers nothing.
    if ((flags & kStreamTick) != 0 || sample == nullptr) {
      if (sample == nullptr && (flags & kStreamTick) == 0) return -1;
      continue;
    }
    p->LastSampleTime = time;
    p->LastSampleFrame = MovieMF_SampleFrame(time, p->FrameTime100ns, p->FrameRateNum, p->FrameRateDen);
    have = p->LastSampleFrame >= p->CurrentFrame;
  }
  // The frame shown is already in the planes (no sample read): convert it again.
  int result = 0;
  if (sample != nullptr) {
    IMFMediaBuffer* buffer = nullptr;
    BYTE* data = nullptr;
    DWORD capacity = 0, length = 0;
    IyuvLayout layout;
    // Stays -1 until the planes are copied, so each way a step can fail ends as a failed read.
    result = -1;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer)) && buffer != nullptr &&
        SUCCEEDED(buffer->Lock(&data, &capacity, &length))) {
      const int32_t w = int32_t(p->VideoWidth), h = int32_t(p->VideoHeight);
      // The byte count decides which plane layout the buffer has; a length that fits none is
      // refused before anything is copied.
      if (data != nullptr && length <= capacity && MovieIyuv_FindLayout(w, h, length, &layout) == 0) {
        MovieIyuv_CopyPlanes(data, w, h, &layout, p->YPlane, p->YPitch, p->UVPlane, p->UVPitch);
        result = 0;
      }
      // Reached after every successful Lock, also when the layout was refused, so the buffer is
      // not left locked.
      if (FAILED(buffer->Unlock())) result = -1;
    }
    MovieReleaseAndClear(&buffer);
    MovieReleaseAndClear(&sample);
  }
  if (result != 0) return -1;
  if (planes) {
    if (MovieFillPlaneGraphs(movie, p, p->YPlane, p->YWidth, p->YHeight, p->YPitch, p->UVPlane, p->UVWidth,
                             p->UVHeight, p->UVPitch, 1) == 0) {
      p->PlaneGraphsReady = 1;
      return 0;
    }
    // Planes the Graphs cannot take (odd sizes): this movie's frames go as images.
    movie->PlaneGraphsRefused = 1;
  }
  MovieIyuv_PlanesToXRGB8(p->YPlane, p->YPitch, p->UVPlane, p->UVPitch, int32_t(p->VideoWidth),
                          int32_t(p->VideoHeight), p->XRGBBuffer, movie->FrameImage.pitch);
  p->XRGBReady = 1;
  return 0;
}

// Moves reader, clock and sound to the start of the frame, but reads no picture: it clears the
// ready flags and leaves that to the next MoviePF_ReadFrameMF. Frames outside 0 to MFFrameCount -
// 1 are refused with nothing changed.
int MoviePF_SeekFrameMF(MovieRecord* movie, int64_t frame) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p == nullptr || p->MFSourceReader == nullptr || frame < 0 || uint64_t(frame) >= p->MFFrameCount) return -1;
  PROPVARIANT position;
  PropVariantInit(&position);
  // With GUID_NULL as time format the position is a VT_I8 in 100 ns units. The reader may land on
  // an earlier key frame; the read loop then drops samples until CurrentFrame.
  position.vt = VT_I8;
  position.hVal.QuadPart = MovieMF_FrameStart100ns(frame, p->FrameRateNum, p->FrameRateDen);
  if (FAILED(p->MFSourceReader->SetCurrentPosition(GUID_NULL, position))) return -1;
  p->CurrentFrame = frame;
  // Without this a seek backwards would find LastSampleFrame beyond CurrentFrame and convert the
  // old planes again.
  p->LastSampleTime = p->LastSampleFrame = -1;
  p->MFPlayTimeUs = MovieMF_FrameStartUs(frame, p->FrameRateNum, p->FrameRateDen);
  p->XRGBReady = 0;
  p->PlaneGraphsReady = 0;
  if (p->MFSoundHandle >= 0) {
    // A playing sound is stopped, moved and started again; for a movie that is not playing just
    // the position changes. The sound counts in milliseconds, the movie clock in microseconds.
    if (movie->Playing != 0) StopSoundHandle(p->MFSoundHandle);
    SetSoundPlayTime(p->MFPlayTimeUs / 1000, p->MFSoundHandle);
    if (movie->Playing != 0) PlaySoundHandle(p->MFSoundHandle, 1, 0);
  }
  return 0;
}

void MoviePF_UpdateMF(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  // While paused the clock stands still, but a frame chosen by a seek still has to be read and
  // converted.
  if (movie->Paused != 0) {
    MoviePF_ReadFrameMF(movie);
  } else {
    const int64_t now = MovieClockNow();
    int64_t elapsed = now - p->MFLastClock;
    if (elapsed < 0) elapsed = 0;  // a clock that went back moves nothing
    if (movie->Speed < 0.999999999 || movie->Speed > 1.0000000001) {
      const double s = movie->Speed * 65536.0;
      // The speed is applied as a 16.16 fixed-point factor: 1.5 becomes 98304, and 10000 elapsed
      // microseconds become 15000. The product is 128 bits wide so that a long gap between updates
      // cannot overflow it. Factors below 1/65536 or above the 32-bit range stop the clock.
      elapsed = s >= 1.0 && s <= 2147483647.0 ? int64_t((unsigned __int128)(elapsed) * int64_t(s) / 65536) : 0;
    }
    p->MFPlayTimeUs += elapsed;
    p->MFLastClock = now;
    const int64_t due = DueFrame(movie, p);
    if (due != p->CurrentFrame) {
      movie->NewFrame = 1;
      // The due frame falls behind the current one when a looping movie wraps. The reader has to
      // be repositioned, since reads only go forward.
      if (due < p->CurrentFrame) {
        MoviePF_SeekFrameMF(movie, due);
      } else {
        const int64_t step = due - p->CurrentFrame;
        // A lag of exactly two frames is made up one frame at a time, while a longer one is
        // jumped: from frame 10, a due frame of 12 gives 11, but 14 gives 14.
        p->CurrentFrame += step == 2 ? 1 : step;
        // If the last sample already covers the new frame, the picture stays valid and nothing is
        // read.
        if (p->LastSampleFrame < p->CurrentFrame) {
          p->XRGBReady = 0;
          p->PlaneGraphsReady = 0;
          MoviePF_ReadFrameMF(movie);
        }
      }
      movie->LastFrameClock = now;
    } else if (uint64_t(due) + 1 >= p->MFFrameCount && (movie->PlayType & 2) == 0) {
      // On the last frame of a movie that does not loop, play ends once the sound is over too, so
      // a longer sound track is not cut off.
      if (p->MFSoundHandle == -1 || CheckSoundPlaying(p->MFSoundHandle) != 1) {
        movie->Playing = 0;
        movie->Paused = 1;
      }
    }
  }
  if (movie->UpdateCallback != nullptr) {
    // Frames that go as plane Graphs reach the Graph when their planes are made: an update
    // that made none leaves the Graph with the frame it shows (the frame image is not filled
    // on that path, and would put a blank frame over it), unless the Graph lost it; then the
    // planes are made again from the frame kept.
    const bool planes = MoviePlaneGraphsWanted(movie) != 0;
    if (planes && movie->PlaneGraphsFresh == 0 && movie->FrameShown == 0 && p->PlaneGraphsReady != 0) {
      p->PlaneGraphsReady = 0;
      MoviePF_ReadFrameMF(movie);
    }
    if (planes && movie->PlaneGraphsFresh == 0 && movie->FrameShown != 0) return;
    movie->UpdateCallback(movie, movie->UpdateCallbackData);
    movie->CallbackRan = 1;
    // The device could not convert the plane Graphs: the same frame goes again as an image.
    if (movie->PlaneGraphsRefused != 0 && p->PlaneGraphsReady != 0 && p->XRGBReady == 0) {
      // The last sample still covers CurrentFrame, so this read takes none from the file and just
      // converts the planes kept in memory. The callback then runs a second time within the same
      // update.
      p->PlaneGraphsReady = 0;
      if (MoviePF_ReadFrameMF(movie) == 0) movie->UpdateCallback(movie, movie->UpdateCallbackData);
    }
  }
}

// The exact play time is not kept for later: MoviePF_ResumeMF rebuilds it from CurrentFrame.
void MoviePF_PauseMF(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p->MFSoundHandle >= 0) StopSoundHandle(p->MFSoundHandle);
  UpdateMovieFrame(movie->Header.handle, 0);
}

void MoviePF_ResumeMF(MovieRecord* movie, int playType) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  MoviePF_ReadFrameMF(movie);
  if (p->MFSoundHandle >= 0) PlaySoundHandle(p->MFSoundHandle, p->MFSoundOutlastsMovie == 1 ? playType : 1, 0);
  // Taken after the read and the start of the sound, so the time they took is not counted as play.
  // Play time goes back to the start of CurrentFrame, which drops the part of that frame shown
  // before the pause.
  p->MFLastClock = MovieClockNow();
  p->MFPlayTimeUs = MovieMF_FrameStartUs(p->CurrentFrame, p->FrameRateNum, p->FrameRateDen);
}

void MoviePF_ReleaseMF(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p->MFSoundHandle >= 0) DeleteHandle(p->MFSoundHandle);
  p->MFSoundHandle = -1;
  MovieReleaseAndClear(&p->MFSourceReader);
  MovieReleaseAndClear(&p->MFNativeType);
  MovieReleaseAndClear(&p->MFOutputType);
  FreeBuffers(p);
  // The image's pixels were the XRGB buffer just freed, so the pointer must not outlive it. When a
  // Renderer exists the image is left alone.
  if (movie->FrameImagePixelsBorrowed != 0 && p->Renderer == nullptr) movie->FrameImage.pixels = nullptr;
}
