// ZkMovie: movie playback, as far as the library's start, end, activation handling and
// window procedure reach it. TODO: least form of the movie subsystem (no Movie handle
// type, no decoders); the movie subsystem replaces this header and ZkMovie.cpp.
#pragma once

#include "ZkCommon.h"

struct OpenMovieParam;

// -1 when the movie system has not started (always, in this form).
int InitializeMovieSystem();
int TerminateMovieSystem();
int PauseAllMovies();
int ResumeAllMovies();
// 0, or -1 for a handle that is not a Movie (every handle, in this form).
int UpdateMovieFrame(int movieHandle, int flag);
// Opens a file or a memory image as a Movie for the Graph `graph`: the Movie handle, or -1.
// In this form no decoder is built in: a memory image logs
// "ムービーファイルオープン処理時に失敗しました", a file (which the platform players would
// take) "ムービーファイルオープン処理時にエラーが発生しました", and the result is -1.
int OpenMovieToHandle(int graph, const OpenMovieParam* param, const ZkWChar* fileName, const void* memImage,
                      int memSize, int* width, int* height, int noAudio, int loadingThread);
