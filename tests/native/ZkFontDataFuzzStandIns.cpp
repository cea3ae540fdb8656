// What the graphics core reaches of the movie, model and Live2D layers, for the font data
// fuzz target, which links the core without those layers: no movie, model or Live2D model
// exists there, so every Graph is a plain one, nothing waits in a model draw pack and
// nothing is left to delete. Also the fallback font's glyph image, which the library's build
// packs: the target never asks for the default font, so the fallback font is never made.
#include "ZkFont.h"
#include "ZkLive2DCubism4.h"
#include "ZkModel.h"
#include "ZkMovie.h"
#include "ZkMovieTheora.h"

char g_FontFallbackGlyphText[] = "";

ModelState g_ModelState;
int VQ7_FlushDrawPack() { return 0; }
int DeleteAllModelHandles() { return 0; }
int DeleteAllModelBaseHandles() { return 0; }
int DeleteAllLive2DModelHandles() { return 0; }

int SetupOpenMovieParam(OpenMovieParam*) { return 0; }
int OpenMovieToHandle(int, const OpenMovieParam*, const ZkWChar*, const void*, int, int*, int*, int, int) {
  return -1;
}
int SetMovieUpdateCallback(int, MovieUpdateCallback, uint64_t) { return -1; }
int UpdateMovieFrame(int, int) { return -1; }

int OggTheora_SetupFrameImage(OggTheoraStream*, int, int, int, int) { return 0; }
BaseImage* OggTheora_GetBaseImage(OggTheoraStream*) { return nullptr; }
int OggTheora_GetYGraph(OggTheoraStream*) { return -1; }
int OggTheora_GetUVGraph(OggTheoraStream*) { return -1; }
int OggTheora_PlaneGraphsValid(OggTheoraStream*) { return 0; }
int OggTheora_DropPlaneGraphs(OggTheoraStream*) { return 0; }
void* OggTheora_GetYUVSurface(OggTheoraStream*) { return nullptr; }
