// ZkMovie: movie playback, as far as the library's start, end, activation handling and
// window procedure reach it. TODO: least form of the movie subsystem (no Movie handle
// type, no decoders); the movie subsystem replaces this header and ZkMovie.cpp.
#pragma once

// -1 when the movie system has not started (always, in this form).
int InitializeMovieSystem();
int TerminateMovieSystem();
int PauseAllMovies();
int ResumeAllMovies();
// 0, or -1 for a handle that is not a Movie (every handle, in this form).
int UpdateMovieFrame(int movieHandle, int flag);
