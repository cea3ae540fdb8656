// ZkMovieTheora: the movie system's own Ogg Theora decoder. A stream is opened over the
// library's stream functions, scanned once into its frame tables (the first page, the key
// frames and the data frame of every time frame), and decoded ahead on a thread of its own
// into a stock of frames; the frame that the movie clock wants is turned into an XRGB8 image
// (BT.601 video range) or into plane Graphs for conversion on the device. libogg frames the
// pages and packets; libtheora, through its legacy decoder calls, decodes.
// Two numberings: a data frame is a video packet in stream order; a time frame is a slot of
// the movie clock (time frame n is shown from n / fps seconds on). The time table maps each
// time frame to the data frame shown during it.
// Movie files are outside input: frame rates, sizes, offsets, granule positions and the
// decoder's strides are checked before use, and the tables cannot grow without bound.
// Depends on libogg, libtheora, ZkStream, ZkThread, ZkBaseImage, ZkMemory, ZkLog and, for the
// plane Graphs, the graphics core and the graph filter. Pure (the decode thread goes through
// SpawnThread).
#pragma once

#include "ZkBaseImage.h"
#include "ZkStream.h"

struct OggTheoraStream;

// The most time frames (and data frames) a stream may have: a stream whose tables would grow
// past it is refused at open.
constexpr int32_t kTheoraMaxFrames = 1 << 22;

struct OggTheoraInfo {
  double FrameRate;     // fps numerator / fps denominator of the header
  int32_t FrameCount;   // time frames
  int32_t Width;        // the picture size (what RgbImage holds)
  int32_t Height;
};

// Opens, scans and starts the decoder; the first frame is ready when it returns. Null for a
// stream that is not Ogg Theora (no log line) or that cannot be opened (logged). The stream
// stays the caller's; the decoder reads it until OggTheora_Close.
OggTheoraStream* OggTheora_OpenStream(const StreamFuncs* funcs, void* data, int stockSize, int noYUVGraphs,
                                      int loadingThread);
// Stops the thread and frees everything; 0.
int OggTheora_Close(OggTheoraStream* stream);
int OggTheora_GetMovieInfo(OggTheoraStream* stream, OggTheoraInfo* info);
// The wanted time frame.
int OggTheora_GetFrameNumber(OggTheoraStream* stream);
// Moves the wanted time frame forward by n (once round past the end); 0.
int OggTheora_AdvanceFrames(OggTheoraStream* stream, int n);
// Makes time frame t (clamped to the movie) the wanted one; 0.
int OggTheora_SeekToFrame(OggTheoraStream* stream, int timeFrame);
// Prepares the wanted frame in the asked forms: 1 when something was prepared, 0 when nothing
// was needed or the frame cannot be had (end of data, a failed decode thread).
int OggTheora_SetupFrameImage(OggTheoraStream* stream, int wantImage, int wantPlanes, int wantSurface,
                              int loadingThread);
// The XRGB8 image of the picture, converted first when it does not hold the wanted frame.
BaseImage* OggTheora_GetBaseImage(OggTheoraStream* stream);
// The plane Graphs of the wanted frame's picture, for the device conversion (graph filter
// type 14): Y in the blue byte of a 32-bit Graph of the picture size, U and V in the blue
// and green bytes of one of the chroma size; -1 while none is made (software drawing, no
// shaders, images asked for, or a picture that does not fall on whole chroma samples).
int OggTheora_GetYGraph(OggTheoraStream* stream);
int OggTheora_GetUVGraph(OggTheoraStream* stream);
// 1 after OggTheora_SetupFrameImage has filled the plane Graphs with the wanted frame.
int OggTheora_PlaneGraphsValid(OggTheoraStream* stream);
// Stops making plane Graphs for this stream (deletes them): its frames go as images.
int OggTheora_DropPlaneGraphs(OggTheoraStream* stream);
// The device YUV surface: never made by this decoder, so always null.
void* OggTheora_GetYUVSurface(OggTheoraStream* stream);
int OggTheora_SetSurfaceLost(OggTheoraStream* stream);

// What a test may look at: the tables and the hand-off state.
struct OggTheoraTables {
  int32_t TimeFrameCount;
  int64_t DataFrameCount;
  int32_t PageCount;
  const int32_t* TimeToData;
  const uint8_t* KeyFlags;
  int32_t CurrentTimeFrame;
  int32_t CurrentDataFrame;
  int32_t PictureX, PictureY;  // the picture's offset in the encoded frame
  int32_t FrameWidth, FrameHeight;
  int32_t SeekPending;  // 1 from a seek until the decode thread has taken it
  int32_t StockFull;    // 1 when every stock entry is filled and one holds the wanted frame
};
int OggTheora_GetTables(OggTheoraStream* stream, OggTheoraTables* tables);

// Test hooks, unset in a program. With `HoldThread` 1 every decode thread of the process
// stands still at its next pass (as held, taking no seek); 0 lets it go on. `AfterFind`, when
// set, runs in OggTheora_SetupFrameImage on the caller's thread once the wanted frame has been
// found in the stock, before it is converted.
struct OggTheoraTestHooks {
  volatile int32_t HoldThread;
  void (*AfterFind)(OggTheoraStream* stream);
};
extern OggTheoraTestHooks g_OggTheoraTestHooks;

// The conversion of one decoded frame into XRGB8 (B, G, R, 255): the picture of
// width x height at (picX, picY) of the planes. A frame whose chroma plane is half the luma
// plane both ways (4:2:0) goes through the image layer's fixed-point BT.601 tables; other
// layouts per pixel in floats. Chroma is taken at the luma position scaled by the plane
// ratio. The planes are Y (yPitch bytes a row) and interleaved U, V (uvPitch bytes a row).
void OggTheora_ConvertPlanes(const uint8_t* y, int yWidth, int yHeight, int yPitch, const uint8_t* uv, int uvWidth,
                             int uvHeight, int uvPitch, int picX, int picY, int width, int height, BaseImage* out);

// The chroma Graph's size for the picture of width x height at (picX, picY) of a frame with
// planes of yWidth x yHeight and uvWidth x uvHeight: 0, or -1 when the chroma plane is not
// the luma plane's size or half of it each way, or the picture does not start and end on
// whole chroma samples (such frames are converted on the processor).
int OggTheora_PlaneGraphSize(int yWidth, int yHeight, int uvWidth, int uvHeight, int picX, int picY, int width,
                             int height, int* chromaWidth, int* chromaHeight);
// Decoded planes: Y (yPitch bytes a row) and interleaved U, V, with the picture of
// Width x Height at (PicX, PicY); VideoRange 1 when the samples are video range (luma 16-235,
// chroma 16-240) and are to be stretched to full range, 0 when they are full range already.
struct MoviePlaneSource {
  const uint8_t* Y;
  int32_t YWidth, YHeight, YPitch;
  const uint8_t* UV;
  int32_t UVWidth, UVHeight, UVPitch;
  int32_t PicX, PicY, Width, Height;
  int32_t VideoRange;
};
// Copies a frame's planes into the plane Graphs *yGraph and *uvGraph (made or remade at the
// picture's and its chroma's size, 32-bit, their fields reset to -1 when deleted elsewhere),
// through the images *yImage and *uvImage (in the full range the graph filter's YUV
// conversion reads). 0, or -1 when the planes cannot go to the device this way.
int Movie_FillPlaneGraphs(const MoviePlaneSource* src, int32_t* yGraph, int32_t* uvGraph, BaseImage* yImage,
                          BaseImage* uvImage, int loadingThread);
// Deletes the plane Graphs (fields to -1) and frees the images.
void Movie_ReleasePlaneGraphs(int32_t* yGraph, int32_t* uvGraph, BaseImage* yImage, BaseImage* uvImage);
// Fills the plane Graphs' images from a decoded frame (after OggTheora_PlaneGraphSize agreed):
// yOut (picture size) gets Y in its first byte, uvOut (chroma size) U and V in its first two,
// each stretched from the video range that Theora codes in (luma 16-235, chroma 16-240) to
// the full range that the graph filter's conversion reads.
void OggTheora_FillPlaneImages(const uint8_t* y, int yWidth, int yHeight, int yPitch, const uint8_t* uv, int uvWidth,
                               int uvHeight, int uvPitch, int picX, int picY, BaseImage* yOut, BaseImage* uvOut);
