// ZkMovieWin: the platform movie players behind `MoviePF_*` (ZkMovie.h).
// TODO: least form: neither the Media Foundation player nor the DirectShow player is built,
// so every file that is not Ogg Theora is refused here (the caller logs the failure), and
// the other operations have no player to act on.
#include "ZkMovie.h"

int MoviePF_Open(MovieRecord* movie, const ZkWChar* path, int* width, int* height, int loadingThread) {
  (void)path;
  (void)width;
  (void)height;
  (void)loadingThread;
  movie->FrameImage.pixels = nullptr;
  movie->CallbackRan = 0;
  movie->UsesTempFile = 0;
  return -1;
}

int MoviePF_Pause(MovieRecord* movie) { return movie->Platform == nullptr ? -1 : 0; }
int MoviePF_Resume(MovieRecord*, int) { return 0; }
int MoviePF_Update(MovieRecord*) { return 0; }
int MoviePF_Release(MovieRecord*) { return 0; }
int MoviePF_Terminate() { return 0; }
