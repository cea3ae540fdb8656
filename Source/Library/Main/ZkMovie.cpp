// ZkMovie: TODO least form of the movie subsystem's entry points: no Movie handle type is
// registered ("not available", -1), nothing is logged, no movie plays, so pausing and
// resuming have nothing to do. Replaced as a whole by the movie subsystem.
#include "ZkMovie.h"

#include "ZkLog.h"

int InitializeMovieSystem() { return -1; }
int TerminateMovieSystem() { return -1; }
int PauseAllMovies() { return 0; }
int ResumeAllMovies() { return 0; }
int UpdateMovieFrame(int movieHandle, int flag) {
  (void)movieHandle;
  (void)flag;
  return -1;
}

int OpenMovieToHandle(int graph, const OpenMovieParam* param, const ZkWChar* fileName, const void* memImage,
                      int memSize, int* width, int* height, int noAudio, int loadingThread) {
  (void)graph;
  (void)param;
  (void)memImage;
  (void)memSize;
  (void)width;
  (void)height;
  (void)noAudio;
  (void)loadingThread;
  // Each message ends its line (the texts carry no line feed of their own).
  if (fileName == nullptr) {
    AppendLogFormatUTF16LE(ZK_W("ムービーファイルオープン処理時に失敗しました"));
  } else {
    AppendLogFormatUTF16LE(ZK_W("ムービーファイルオープン処理時にエラーが発生しました"));
  }
  return -1;
}
