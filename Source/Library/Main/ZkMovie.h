// ZkMovie: Movie handles (type 6). A Movie plays a movie file or memory image into a Graph:
// Ogg Theora through the library's own decoder (ZkMovieTheora) with its Ogg Vorbis track as a
// Sound, other files through the platform players (`MoviePF_*`). Every draw of the Graph
// first brings the movie up to date (`UpdateMovieFrame`), so the movie clock advances only
// while its Graph is drawn: a microsecond clock scaled by the 16.16 speed, looping or holding
// the last frame until the sound has ended. All movies pause when the window loses
// activation and resume when it regains it.
// Depends on ZkMovieTheora, ZkHandle, ZkSound, ZkFile, ZkStream, ZkBaseFn, ZkLog. Pure (the
// platform players live in Windows/ZkMovieWin.cpp).
#pragma once

#include "ZkBaseImage.h"
#include "ZkCommon.h"
#include "ZkHandle.h"

struct OggTheoraStream;

// The movie-open settings that every Graph load request carries.
struct OpenMovieParam {
  int32_t RightHalfIsAlpha;  // each frame: picture on the left half, alpha on the right
  int32_t UseSourceAlpha;    // keep the alpha of 32-bit platform frames
  int32_t ConvertYUVOnCPU;   // Theora frames reach the Graph as XRGB8 images only
};

struct MovieRecord;
typedef void (*MovieUpdateCallback)(MovieRecord* movie, uint64_t data);

struct MovieRecord {
  HandleHeader Header;
  int32_t GraphHandle;
  int32_t PlayType;  // the bit of value 2 loops
  int32_t UsesTheora;
  OggTheoraStream* Theora;
  int64_t LastClock;   // microseconds
  int64_t PlayTimeUs;
  int32_t TotalTimeMs;
  int32_t FrameCount;  // time frames
  void* StreamData;    // a file-layer stream handle or a MemStream
  int32_t StreamIsMemory;
  double FrameRate;
  int32_t SoundOutlastsMovie;
  int32_t FrameShown;  // a frame has reached the Graph
  int32_t SoundHandle;
  int32_t SoundTimeMs;
  double Speed;
  int64_t LastFrameClock;
  int64_t Duration100ns;
  int32_t Width, Height;
  OpenMovieParam OpenParam;
  int32_t Playing;
  int32_t Paused;
  int32_t CallbackRan;
  int32_t FrameLayout;
  BaseImage FrameImage;
  int32_t FrameImagePixelsBorrowed;
  int32_t NewFrame;
  BaseImage* CurrentImage;
  int32_t YGraph, UVGraph;
  // Platform players: YGraph/UVGraph hold the frame the update callback is to show; the
  // device conversion of the plane Graphs failed once (the movie's frames go as images).
  int32_t PlaneGraphsFresh;
  int32_t PlaneGraphsRefused;
  MovieUpdateCallback UpdateCallback;
  uint64_t UpdateCallbackData;
  void* Platform;  // the platform player's own record (ZkMovieWin.cpp), null for Theora
  int32_t UsesTempFile;
};

// The global movie-open settings (all 0: no call sets them).
extern OpenMovieParam g_MovieOpenSettings;

// 0, or -1 when started already: registers the Movie handle type.
int InitializeMovieSystem();
// 0, or -1 when not started: ends the platform players and deletes every Movie.
int TerminateMovieSystem();
int SetupOpenMovieParam(OpenMovieParam* param);
// Opens a file (`fileName`) or a memory image as a Movie for the Graph `graph`: the Movie
// handle, or -1 (logged).
int OpenMovieToHandle(int graph, const OpenMovieParam* param, const ZkWChar* fileName, const void* memImage,
                      int memSize, int* width, int* height, int noAudio, int loadingThread);
// The record, or null for a bad handle or one still loading.
MovieRecord* GetMovieHandleData(int movieHandle);
int SetMovieUpdateCallback(int movieHandle, MovieUpdateCallback callback, uint64_t data);
// Brings the movie to the frame due now and runs its update callback; 0 or -1 for a bad
// handle. The second argument has no effect.
int UpdateMovieFrame(int movieHandle, int flag);
int PauseAllMovies();
int ResumeAllMovies();
// Before a device rebuild: the movie's device surface is lost, and the frame is copied into
// the Graph again at the next update.
int ReleaseMovieSurface(int movieHandle);

// The microsecond clock the movies run on (QueryNowMicroCount unless a test replaced it).
typedef int64_t (*MovieClockFunc)();
void SetMovieClock(MovieClockFunc clock);
// That clock's present value (the platform players run on it too).
int64_t MovieClockNow();

// The platform players (Windows/ZkMovieWin.cpp).
int MoviePF_Open(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread);
int MoviePF_Pause(MovieRecord* movie);
int MoviePF_Resume(MovieRecord* movie, int playType);
int MoviePF_Update(MovieRecord* movie);
int MoviePF_Release(MovieRecord* movie);
int MoviePF_Terminate();
