// ZkMovieWin: the platform movie players' shared record and helpers. A Movie whose file is
// not Ogg Theora is played by Media Foundation (ZkMovieMF.cpp) or, when that cannot open it,
// by a DirectShow graph with the library's renderer filter (ZkMovieDShow.cpp). Frames reach
// the Graph as XRGB8 images (`FrameImage`).
// Windows-side header.
#pragma once

#include "../ZkSystemApi.h"

#include <mfreadwrite.h>
#include <strmif.h>
#include <control.h>

#include "../ZkMovie.h"
#include "ZkMovieRender.h"

// Longest file path kept, in UTF-16 units.
constexpr int kMoviePathUnits = 1536;

struct MoviePlatform {
  ZkWChar FilePath[kMoviePathUnits + 1];
  // Media Foundation.
  IMFSourceReader* MFSourceReader;
  IMFMediaType* MFNativeType;
  IMFMediaType* MFOutputType;
  uint32_t VideoWidth, VideoHeight;
  uint32_t FrameRateNum, FrameRateDen;
  uint32_t PixelAspectNum, PixelAspectDen;
  int64_t LastSampleTime, LastSampleFrame;
  uint64_t MFFrameCount;
  uint64_t FrameTime100ns;
  uint8_t* XRGBBuffer;
  int64_t CurrentFrame;
  int64_t MFLastClock;
  int64_t MFPlayTimeUs;
  int32_t MFSoundOutlastsMovie;
  int32_t MFSoundHandle;
  int64_t MFSoundTimeMs;
  uint8_t* YPlane;
  uint8_t* UVPlane;
  int32_t YWidth, YHeight, YPitch;
  int32_t UVWidth, UVHeight, UVPitch;
  int32_t XRGBReady;
  int32_t PlaneGraphsReady;
  // Both players: the full-range images the plane Graphs are filled from.
  BaseImage YPlaneImage, UVPlaneImage;
  // DirectShow.
  IGraphBuilder* GraphBuilder;
  IMediaControl* MediaControl;
  IMediaSeeking* MediaSeeking;
  IBasicAudio* BasicAudio;
  Morvane::D_CMovieRender* Renderer;  // one reference held
};

// The record of a platform movie (made on first use), or null when out of memory.
MoviePlatform* MoviePlatformOf(MovieRecord* movie);
// Copies `path` into the record's FilePath with every '/' turned into '\'.
void MovieCopyPath(MoviePlatform* p, const ZkWChar* path);
// Copies the file `path` (also a ZKA archive member) into a new temporary file with the
// given extension (none for null); its path replaces FilePath and UsesTempFile is set.
// 0, or -1 (nothing left behind).
int MovieCopyToTempFile(MovieRecord* movie, MoviePlatform* p, uintptr_t stream, const ZkWChar* extension);
// Deletes the temporary copy when there is one and clears UsesTempFile.
void MovieDeleteTempFile(MovieRecord* movie, MoviePlatform* p);

// 1 when the movie's YUV frames go to the device as plane Graphs (converted there by the graph
// filter): the device runs that conversion, the movie does not ask for conversion on the
// processor and the conversion has not failed for it; else 0 (frames go as XRGB8 images).
int MoviePlaneGraphsWanted(const MovieRecord* movie);
// Copies a frame's planes into the movie's YGraph and UVGraph and sets PlaneGraphsFresh:
// 0, or -1 (PlaneGraphsFresh 0; the frame must go as an image). videoRange 1 stretches
// video-range samples to the full range the conversion reads, so that the device gives the
// colours the player's own processor conversion gives.
int MovieFillPlaneGraphs(MovieRecord* movie, MoviePlatform* p, const uint8_t* y, int yWidth, int yHeight, int yPitch,
                         const uint8_t* uv, int uvWidth, int uvHeight, int uvPitch, int videoRange);

template <typename T>
void MovieReleaseAndClear(T** object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

// The Media Foundation player.
int MoviePF_OpenMediaFoundation(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread);
int MoviePF_ReadFrameMF(MovieRecord* movie);
int MoviePF_SeekFrameMF(MovieRecord* movie, int64_t frame);
void MoviePF_UpdateMF(MovieRecord* movie);
void MoviePF_PauseMF(MovieRecord* movie);
void MoviePF_ResumeMF(MovieRecord* movie, int playType);
void MoviePF_ReleaseMF(MovieRecord* movie);

// The DirectShow player.
int MoviePF_OpenDirectShow(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread);
void MoviePF_UpdateDirectShow(MovieRecord* movie);
void MoviePF_ReleaseDirectShow(MovieRecord* movie);

// Non-zero: MoviePF_Open skips Media Foundation.
extern int32_t g_MFMoviesOff;
