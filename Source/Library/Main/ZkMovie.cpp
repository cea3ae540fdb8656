// ZkMovie: TODO least form of the movie subsystem's entry points: no Movie handle type is
// registered ("not available", -1), nothing is logged, no movie plays, so pausing and
// resuming have nothing to do. Replaced as a whole by the movie subsystem.
#include "ZkMovie.h"

int InitializeMovieSystem() { return -1; }
int TerminateMovieSystem() { return -1; }
int PauseAllMovies() { return 0; }
int ResumeAllMovies() { return 0; }
int UpdateMovieFrame(int movieHandle, int flag) {
  (void)movieHandle;
  (void)flag;
  return -1;
}
