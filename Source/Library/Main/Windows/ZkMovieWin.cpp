// ZkMovieWin: the platform movie layer behind `MoviePF_*` (ZkMovie.h): Media Foundation first,
// DirectShow second; the shared record, the path copy and the temporary copy of a file that
// the platform cannot read where it is (a ZKA archive member).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkMovieWin.cpp"

#include "ZkMovieWin.h"

#include <cstring>
#include <new>

#include "../Morvane.h"
#include "../ZkFile.h"
#include "../ZkGraphFilter.h"
#include "../ZkMemory.h"
#include "../ZkMovieTheora.h"
#include "ZkWinAPI.h"

// Chooses between two movie players and owns the record they share. Opening makes that record on
// first use and tries Media Foundation, then DirectShow. Later calls find the player by which
// interface pointer in the record is set, testing the Media Foundation reader first. Release ends
// both players before the temporary copy, the plane images and the record go, and leaves a null
// record, on which Resume, Update and Release do nothing and Pause returns -1.
int32_t g_MFMoviesOff = 0;

namespace {

constexpr uint64_t kCopyBlock = 1048576;

}  // namespace

int MoviePlaneGraphsWanted(const MovieRecord* movie) {
  return movie->OpenParam.ConvertYUVOnCPU == 0 && movie->PlaneGraphsRefused == 0 && GetShaderModelVersion() >= 200 &&
                 FilterDispatch_YuvToRgbReady() != 0
             ? 1
             : 0;
}

int MovieFillPlaneGraphs(MovieRecord* movie, MoviePlatform* p, const uint8_t* y, int yWidth, int yHeight, int yPitch,
                         const uint8_t* uv, int uvWidth, int uvHeight, int uvPitch, int videoRange) {
  const MoviePlaneSource src = {y, yWidth, yHeight, yPitch, uv, uvWidth, uvHeight, uvPitch, 0, 0, yWidth, yHeight,
                                videoRange};
  const int filled = Movie_FillPlaneGraphs(&src, &movie->YGraph, &movie->UVGraph, &p->YPlaneImage, &p->UVPlaneImage, 0);
  // Written on both outcomes, so a failed fill also withdraws the mark an earlier frame left.
  movie->PlaneGraphsFresh = filled == 0 ? 1 : 0;
  return filled;
}

MoviePlatform* MoviePlatformOf(MovieRecord* movie) {
  if (movie->Platform == nullptr) {
    MoviePlatform* p = static_cast<MoviePlatform*>(ZK_ALLOC(sizeof(MoviePlatform)));
    if (p == nullptr) return nullptr;
    // The null interface pointers this leaves are what Pause, Resume and Update read as "player
    // not open".
    std::memset(p, 0, sizeof *p);
    p->MFSoundHandle = -1;
    // Time 0 and frame 0 are real positions, so -1 stands for no sample yet.
    p->LastSampleTime = p->LastSampleFrame = -1;
    movie->Platform = p;
  }
  return static_cast<MoviePlatform*>(movie->Platform);
}

void MovieCopyPath(MoviePlatform* p, const ZkWChar* path) {
  int i = 0;
  // Stops after 1536 units, which leaves index 1536 for the terminator; a longer path is cut, and
  // a null path gives an empty one.
  for (; path != nullptr && path[i] != 0 && i < kMoviePathUnits; i++) p->FilePath[i] = path[i] == '/' ? '\\' : path[i];
  p->FilePath[i] = 0;
}

int MovieCopyToTempFile(MovieRecord* movie, MoviePlatform* p, uintptr_t stream, const ZkWChar* extension) {
  // The size comes from seeking to the end and asking for the position, so the stream must be
  // seekable. It stays open for the caller on every return.
  if (StreamFunc_Seek(stream, 0, 2) != 0) return -1;
  const int64_t size = StreamFunc_Tell(stream);
  if (size < 0 || StreamFunc_Seek(stream, 0, 0) != 0) return -1;
  uint8_t* buffer = static_cast<uint8_t*>(ZK_ALLOC(kCopyBlock));
  if (buffer == nullptr) return -1;
  ZkWChar temp[kMoviePathUnits + 1] = {};
  void* file = MakeTempFile(temp, sizeof temp, extension);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) {
    MemFree(buffer);
    return -1;
  }
  // For 2500000 bytes the blocks are 1048576, 1048576 and 402848. An empty stream skips the loop
  // and gives an empty copy.
  uint64_t left = uint64_t(size);
  bool whole = true;
  while (left > 0) {
    const uint64_t n = left < kCopyBlock ? left : kCopyBlock;
    if (StreamFunc_Read(buffer, 1, n, stream) != n || OutFile_Write(file, buffer, n, nullptr) != 0) {
      whole = false;
      break;
    }
    left -= n;
  }
  // Closed before the deletion below and before a player opens the copy by its path.
  OutFile_Close(file);
  MemFree(buffer);
  if (!whole) {
    // A copy cut short would play as a shorter movie, or not at all: nothing is left behind.
    WinAPI_DeleteFile(temp);
    return -1;
  }
  // Reached only with a whole copy, so a failure leaves the previous FilePath in place. Both
  // arrays hold kMoviePathUnits + 1 units.
  std::memcpy(p->FilePath, temp, sizeof p->FilePath);
  movie->UsesTempFile = 1;
  return 0;
}

void MovieDeleteTempFile(MovieRecord* movie, MoviePlatform* p) {
  // Without the flag, FilePath may name the user's own movie, which must not be deleted.
  if (movie->UsesTempFile == 1 && p != nullptr) WinAPI_DeleteFile(p->FilePath);
  movie->UsesTempFile = 0;
}

int MoviePF_Open(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread) {
  movie->FrameImage.pixels = nullptr;
  movie->CallbackRan = 0;
  if (MoviePlatformOf(movie) == nullptr) return -1;
  if (g_MFMoviesOff == 0) {
    movie->UsesTempFile = 0;
    if (MoviePF_OpenMediaFoundation(movie, path, width, height, loadingThread) == 0) return 0;
  }
  movie->UsesTempFile = 0;
  return MoviePF_OpenDirectShow(movie, path, width, height, loadingThread) == -1 ? -1 : 0;
}

int MoviePF_Pause(MovieRecord* movie) {
  // Reads the pointer directly, since MoviePlatformOf would make a record for a movie that has
  // none.
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p == nullptr) return -1;
  if (p->MFSourceReader != nullptr) {
    MoviePF_PauseMF(movie);
    return 0;
  }
  if (p->MediaControl == nullptr) return -1;
  p->MediaControl->Pause();
  return 0;
}

int MoviePF_Resume(MovieRecord* movie, int playType) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p == nullptr) return 0;
  if (p->MFSourceReader != nullptr) {
    MoviePF_ResumeMF(movie, playType);
  } else if (p->MediaControl != nullptr) {
    p->MediaControl->Run();
  }
  return 0;
}

int MoviePF_Update(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p == nullptr) return 0;
  if (p->MFSourceReader != nullptr) {
    MoviePF_UpdateMF(movie);
  } else if (p->GraphBuilder != nullptr) {
    MoviePF_UpdateDirectShow(movie);
  }
  return 0;
}

int MoviePF_Release(MovieRecord* movie) {
  MoviePlatform* p = static_cast<MoviePlatform*>(movie->Platform);
  if (p == nullptr) return 0;
  // Both run whichever player was opened, so each must accept a record in which its own fields are
  // null.
  MoviePF_ReleaseMF(movie);
  MoviePF_ReleaseDirectShow(movie);
  // The copy goes last, once neither player holds the file open.
  MovieDeleteTempFile(movie, p);
  if (p->YPlaneImage.pixels != nullptr) FreeBaseImagePixels(&p->YPlaneImage);
  if (p->UVPlaneImage.pixels != nullptr) FreeBaseImagePixels(&p->UVPlaneImage);
  MemFree(p);
  movie->Platform = nullptr;
  return 0;
}

// Media Foundation ends with the sound decoders (after the sound system has closed its own):
// nothing to end here.
int MoviePF_Terminate() { return 0; }
