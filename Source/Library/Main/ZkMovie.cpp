// ZkMovie: Movie handles and the frame update (see ZkMovie.h). Everything runs on the main
// thread except the open, which a loading thread may run (the handle stays invisible to the
// per-handle calls and the pause and resume loops until the open drops its load count).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkMovie.cpp"

#include "ZkMovie.h"

#include <cstring>

#include "ZkBaseFn.h"
#include "ZkFile.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkMovieTheora.h"
#include "ZkSound.h"
#include "ZkStream.h"
#include "ZkSystemClock.h"

// Opens movies behind handles, moves them forward by the clock, and pauses or resumes all of them
// together. An open tries the Theora decoder first and hands a named file to the platform player
// if that fails; UsesTheora records which one the later calls go to. For Theora, each update turns
// elapsed time into a frame number and steps the decoder there, with a separate sound handle
// playing beside it. The system must be initialised before movies are opened, and new movies start
// paused.
OpenMovieParam g_MovieOpenSettings = {0, 0, 0};

namespace {

constexpr int kMaxMovies = 100;
constexpr int kTheoraStockSize = 20;

// Set only after the type is registered, so a failed start can be tried again.
int g_MovieSystemStarted = 0;
MovieClockFunc g_MovieClock = nullptr;

int64_t Now() { return g_MovieClock != nullptr ? g_MovieClock() : QueryNowMicroCount(); }

// a x b / divisor through the unsigned 128-bit helpers; the low 64 bits of the quotient.
uint64_t MulDiv128(uint64_t a, uint64_t b, uint64_t divisor) {
  uint32_t product[4];
  BaseFn_Mul128(&a, &b, product);
  uint32_t quotient[2];
  BaseFn_Div128(product, &divisor, quotient);
  return uint64_t(quotient[0]) | uint64_t(quotient[1]) << 32;
}

MovieRecord* RecordOf(int handle) {
  return reinterpret_cast<MovieRecord*>(GetLoadedHandleObject(handle, HANDLETYPE_MOVIE));
}

int32_t OnMovieCreate(HandleHeader* header) {
  MovieRecord* m = reinterpret_cast<MovieRecord*>(header);
  // OnMovieDelete deletes any handle that is 0 or more, so these must be -1 before an open can
  // fail.
  m->YGraph = -1;
  m->UVGraph = -1;
  m->SoundHandle = -1;
  return 0;
}

// Clearing StreamData makes a second call do nothing, which OnMovieDelete relies on when it calls
// this twice for a Theora movie.
void CloseStream(MovieRecord* m) {
  if (m->StreamData == nullptr) return;
  if (m->StreamIsMemory != 0) {
    MemStream_Release(m->StreamData);
  } else {
    StreamFunc_Close(reinterpret_cast<uintptr_t>(m->StreamData));
  }
  m->StreamData = nullptr;
}

int32_t OnMovieDelete(HandleHeader* header) {
  MovieRecord* m = reinterpret_cast<MovieRecord*>(header);
  if (m->YGraph >= 0) DeleteHandle(m->YGraph);
  if (m->UVGraph >= 0) DeleteHandle(m->UVGraph);
  m->YGraph = m->UVGraph = -1;
  MoviePF_Release(m);
  if (m->UsesTheora != 0) {
    // The decoder reads from the stream, so it is closed before the stream goes away.
    OggTheora_Close(m->Theora);
    CloseStream(m);
    if (m->SoundHandle >= 0) DeleteHandle(m->SoundHandle);
    m->SoundHandle = -1;
    m->Theora = nullptr;
    m->UsesTheora = 0;
  }
  CloseStream(m);
  // Borrowed pixels belong to someone else; freeing them here would release them twice.
  if (m->FrameImagePixelsBorrowed == 0 && m->FrameImage.pixels != nullptr) MemFree(m->FrameImage.pixels);
  m->FrameImage.pixels = nullptr;
  return 0;
}

// Loads the Theora movie's Ogg Vorbis track as a stream Sound (-1 when it has none).
int LoadTheoraSound(const ZkWChar* fileName, const void* memImage, int memSize, int loadingThread) {
  LoadSoundParam param;
  InitLoadSoundParam(&param);
  param.keepOnDeleteAll = 1;
  param.createType = fileName != nullptr ? 3 : 2;
  param.decoderFlags = -3;  // every decoder off but Ogg Vorbis
  param.vorbisAltReader = 1;
  if (fileName != nullptr) return LoadSoundFileToHandle(&param, fileName, 1, -1, 0, loadingThread);
  return LoadSoundFromMemImage(&param, 1, -1, memImage, uint64_t(memSize), 1, -1, 0, loadingThread);
}

// Used by each failure after the handle exists. A loading open took a load count at creation,
// which is given back first; the delete then releases whatever was already opened.
void FailOpen(int handle, int loadingThread) {
  if (loadingThread != 0) DecreaseHandleLoadCount(handle);
  DeleteHandle(handle);
}

}  // namespace

void SetMovieClock(MovieClockFunc clock) { g_MovieClock = clock; }
int64_t MovieClockNow() { return Now(); }

int InitializeMovieSystem() {
  if (g_MovieSystemStarted != 0) return -1;
  if (RegisterHandleType(HANDLETYPE_MOVIE, int32_t(sizeof(MovieRecord)), kMaxMovies, OnMovieCreate, OnMovieDelete,
                         ZK_W("Movie")) != 0) {
    return -1;
  }
  g_MovieSystemStarted = 1;
  return 0;
}

int TerminateMovieSystem() {
  if (g_MovieSystemStarted == 0) return -1;
  MoviePF_Terminate();
  UnregisterHandleType(HANDLETYPE_MOVIE);
  g_MovieSystemStarted = 0;
  return 0;
}

int SetupOpenMovieParam(OpenMovieParam* param) {
  *param = g_MovieOpenSettings;
  return 0;
}

// Returns a handle, or -1 after undoing its own work. A file name takes precedence over a memory
// image. width and height may be null, and noAudio skips the sound of a Theora movie.
int OpenMovieToHandle(int graph, const OpenMovieParam* param, const ZkWChar* fileName, const void* memImage,
                      int memSize, int* width, int* height, int noAudio, int loadingThread) {
  const int handle = CreateHandle(HANDLETYPE_MOVIE, loadingThread != 0 ? 1 : 0, -1);
  if (handle < 0) return -1;
  MovieRecord* m = reinterpret_cast<MovieRecord*>(GetHandleObjectOfType(handle, HANDLETYPE_MOVIE));
  m->GraphHandle = graph;
  if (param != nullptr) m->OpenParam = *param;

  const StreamFuncs* funcs = nullptr;
  if (fileName != nullptr) {
    const uintptr_t file = StreamFunc_Open(fileName, 0, 1, 0);
    // A file that does not open leaves StreamData null and is no error yet: the platform player
    // below gets the name.
    if (file != 0) {
      m->StreamData = reinterpret_cast<void*>(file);
      m->StreamIsMemory = 0;
      funcs = GetFileStreamOps();
    }
  } else if (memImage != nullptr && memSize > 0) {
    m->StreamData = MemStream_Open(memImage, uint64_t(memSize));
    m->StreamIsMemory = 1;
    funcs = GetMemStreamOps();
  }
  if (m->StreamData != nullptr) {
    m->Theora = OggTheora_OpenStream(funcs, m->StreamData, kTheoraStockSize, m->OpenParam.ConvertYUVOnCPU,
                                     loadingThread);
    // The stream is of no use without the decoder and is closed before the platform player opens
    // the file itself.
    if (m->Theora == nullptr) CloseStream(m);
  }

  if (m->Theora != nullptr) {
    OggTheoraInfo info;
    OggTheora_GetMovieInfo(m->Theora, &info);
    m->Width = info.Width;
    m->Height = info.Height;
    if (width != nullptr) *width = info.Width;
    if (height != nullptr) *height = info.Height;
    m->FrameCount = info.FrameCount;
    m->FrameRate = info.FrameRate;
    // Milliseconds per frame times frames: 250 frames at 25 per second give 40 * 250 = 10000.
    m->TotalTimeMs = int32_t(BaseFn_DoubleToInt(1000.0 / m->FrameRate * m->FrameCount));
    m->SoundHandle = noAudio != 0 ? -1 : LoadTheoraSound(fileName, memImage, memSize, loadingThread);
    if (m->SoundHandle >= 0) {
      m->SoundTimeMs = int32_t(GetSoundLengthTime(m->SoundHandle));
      // Decides later who repeats the sound: a shorter one is started again when the movie wraps,
      // a longer one is resumed with the movie's own play type.
      m->SoundOutlastsMovie = m->SoundTimeMs > m->TotalTimeMs ? 1 : 0;
    }
    m->Speed = 1.0;
    m->UsesTheora = 1;
    // Points at the decoder's image, so it holds no longer than the decoder does.
    m->CurrentImage = OggTheora_GetBaseImage(m->Theora);
  } else if (fileName == nullptr) {
    // Each message ends its line (the texts carry no line feed of their own).
    AppendLogFormatUTF16LE(ZK_W("ムービーファイルオープン処理時に失敗しました"));
    FailOpen(handle, loadingThread);
    return -1;
  } else {
    if (MoviePF_Open(m, fileName, width, height, loadingThread) < 0) {
      AppendLogFormatUTF16LE(ZK_W("ムービーファイルオープン処理時にエラーが発生しました"));
      FailOpen(handle, loadingThread);
      return -1;
    }
    m->Width = m->FrameImage.width;
    m->Height = m->FrameImage.height;
    m->CurrentImage = &m->FrameImage;
  }
  m->NewFrame = 0;
  // Paused with Playing at 0, the state ResumeAllMovies passes over, so a movie that was not
  // started stays still.
  m->Paused = 1;
  m->Playing = 0;
  m->PlayType = 1;
  // Done last, since ForEachMovie begins to visit the record once the count reaches zero.
  if (loadingThread != 0) DecreaseHandleLoadCount(handle);
  return handle;
}

MovieRecord* GetMovieHandleData(int movieHandle) { return RecordOf(movieHandle); }

int SetMovieUpdateCallback(int movieHandle, MovieUpdateCallback callback, uint64_t data) {
  MovieRecord* m = RecordOf(movieHandle);
  if (m == nullptr) return -1;
  m->UpdateCallback = callback;
  m->UpdateCallbackData = data;
  return 0;
}

// Moves a movie to the frame its clock calls for. The platform player does its own update and
// returns early, so the callback runs for Theora movies alone, even while paused.
int UpdateMovieFrame(int movieHandle, int flag) {
  (void)flag;
  MovieRecord* m = RecordOf(movieHandle);
  if (m == nullptr) return -1;
  if (m->UsesTheora == 0) {
    MoviePF_Update(m);
    return 0;
  }
  OggTheoraInfo info;
  OggTheora_GetMovieInfo(m->Theora, &info);
  const int n = info.FrameCount;
  if (m->Paused == 0) {
    const int64_t now = Now();
    int64_t elapsed = now - m->LastClock;
    if (elapsed < 0) elapsed = 0;  // a clock that went back moves nothing
    if (m->Speed < 0.999999999 || m->Speed > 1.0000000001) {
      const int64_t s = BaseFn_DoubleToInt(m->Speed * 65536.0);
      // Speed is scaled in 16.16 fixed point: at 1.5, s is 98304 and 20000 microseconds count as
      // 30000. A speed of zero or less, or one too large for 32 bits, stops the play time. Speeds
      // next to 1 skip this and lose nothing to rounding.
      elapsed = s > 0 && s <= INT32_MAX ? int64_t(MulDiv128(uint64_t(elapsed), uint64_t(s), 65536)) : 0;
    }
    m->PlayTimeUs += elapsed;
    // Stored even when nothing was added, so the same span is not counted again next time.
    m->LastClock = now;

    // Microseconds times rate over a million, with both sides scaled by 65536. At 30 frames per
    // second r is 1966080, and 500000 microseconds give frame 15.
    const int64_t r = BaseFn_DoubleToInt(m->FrameRate * 65536.0);
    int frame = int(int32_t(uint32_t(
        MulDiv128(uint64_t(m->PlayTimeUs), uint64_t(r > 0 && r <= INT32_MAX ? r : 0), 65536000000ULL))));
    // Past the end, a looping movie wraps, so frame 105 of 100 becomes 5; others stay on the last
    // frame.
    if (frame < 0 || frame >= n) frame = (m->PlayType & 2) != 0 ? int(uint32_t(frame) % uint32_t(n)) : n - 1;
    const int cur = OggTheora_GetFrameNumber(m->Theora);
    if (frame != cur) {
      m->NewFrame = 1;
      int step;
      if (frame < cur) {
        // The decoder is moved by a forward count, so going back means running through the end:
        // from 98 to 3 of 100 is 100 - 98 + 3 = 5 steps.
        step = n - cur + frame;
        if (m->SoundOutlastsMovie != 1) PlaySoundHandle(m->SoundHandle, 1, 1);
      } else {
        step = frame - cur;
      }
      OggTheora_AdvanceFrames(m->Theora, step);
      m->LastFrameClock = now;
    } else if (frame == n - 1 && (m->PlayType & 2) == 0) {
      // A movie at its last frame is not finished while its sound still plays; without a sound it
      // ends at once.
      if (m->SoundHandle == -1 || CheckSoundPlaying(m->SoundHandle) != 1) {
        m->Playing = 0;
        m->Paused = 1;
      }
    }
  }
  if (m->UpdateCallback != nullptr) {
    m->UpdateCallback(m, m->UpdateCallbackData);
    m->CallbackRan = 1;
  }
  return 0;
}

namespace {

// Every live Movie, from the lowest used index to the highest (still-loading ones skipped).
template <typename F>
void ForEachMovie(F f) {
  // Deleted movies leave null entries between the lowest and highest index.
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_MOVIE];
  if (slot.registered == 0 || slot.count == 0) return;
  for (int i = slot.lowestIndex; i <= slot.highestIndex && i < slot.maxCount; i++) {
    HandleHeader* h = slot.objects[i];
    if (h == nullptr || h->loadCount != 0) continue;
    f(reinterpret_cast<MovieRecord*>(h));
  }
}

}  // namespace

// Stops playback but leaves the Playing mark for ResumeAllMovies to find, so movies that were
// already paused are not started by it.
int PauseAllMovies() {
  if (g_MovieSystemStarted == 0) return -1;
  ForEachMovie([](MovieRecord* m) {
    if (m->Paused == 1) return;
    if (m->UsesTheora != 0) {
      StopSoundHandle(m->SoundHandle);
      // Must come before Paused is set, because the update adds elapsed time only while the movie
      // is running; otherwise the time since the last update would be lost.
      UpdateMovieFrame(m->Header.handle, 0);
      m->Paused = 1;
    } else if (MoviePF_Pause(m) >= 0) {
      m->Paused = 1;
    }
  });
  return 0;
}

int ResumeAllMovies() {
  if (g_MovieSystemStarted == 0) return -1;
  ForEachMovie([](MovieRecord* m) {
    if (m->Paused == 0 || m->Playing == 0) return;
    m->NewFrame = 0;
    m->Playing = 1;
    m->Paused = 0;
    if (m->PlayType == 0) m->PlayType = 1;
    if (m->UsesTheora != 0) {
      // Taken anew so that the time spent paused is not added by the next update.
      m->LastClock = Now();
      // The clock restarts at the start of the frame shown, in 64 bits (a 32-bit count of
      // microseconds would wrap after 35 minutes).
      m->PlayTimeUs = BaseFn_DoubleToInt(1000000.0 / m->FrameRate * OggTheora_GetFrameNumber(m->Theora));
      // A sound that outlasts the movie gets the movie's play type; a shorter one plays with type
      // 1 and is restarted by UpdateMovieFrame at the wrap.
      PlaySoundHandle(m->SoundHandle, m->SoundOutlastsMovie == 1 ? m->PlayType : 1, 0);
    } else {
      MoviePF_Resume(m, m->PlayType);
    }
  });
  return 0;
}

int ReleaseMovieSurface(int movieHandle) {
  MovieRecord* m = RecordOf(movieHandle);
  if (m == nullptr) return -1;
  if (m->UsesTheora != 0) OggTheora_SetSurfaceLost(m->Theora);
  // The Graph's textures go with the device: the next update copies the frame in again.
  m->FrameShown = 0;
  return 0;
}
