// ZkGraphicsLoad: turning image sources into Graphs. An image file (through the file-access
// table, so archives stand in for folders), an image file held in memory, a Windows
// device-independent bitmap (header and rows) or a decoded BaseImage, with an optional
// separate alpha image, becomes one Graph or a grid of part Graphs; the load runs at once
// or, with the asynchronous-load mode on, as a queued job on a loading worker. Each loaded
// Graph keeps what it was loaded from (`GraphRestoreData`) so that its pixels can be
// refilled after a device rebuild (ZkGraphicsRestore.h).
// Depends on ZkGraphicsGraph (body set-up, division, pixel transfer), ZkBaseImageLoad
// (decoding), ZkFile (opening and full paths), ZkASyncLoad (queued jobs) and ZkHandle.
// A file that no image loader recognises is opened as a Movie that plays into the Graph; a
// picture whose loader recognised it and could not decode it fails with that loader's line.
#pragma once

#include "ZkBaseImageLoad.h"
#include "ZkGraphicsGraph.h"
#include "ZkMovie.h"

// The request of one load, built on the caller's stack and copied into the job.
// Exactly one source is used, in this order: file name, memory image, bitmap, BaseImage.
struct LoadGraphRequest {
  ImageLoadSettings imageSettings;  // captured from the current settings
  GraphLoadParams params;           // from the Graph creation settings
  int32_t reuse;                    // refill existing handles instead of creating new ones
  int32_t handle;                   // the single Graph
  int32_t baseHandle;               // the temporary whole-image Graph of a divided load
  const ZkWChar* fileName;
  const void* memImage;
  int32_t memSize;
  const void* alphaMemImage;
  int32_t alphaMemSize;
  const void* bitmapInfo;           // Windows device-independent bitmaps: header, rows
  const void* bitmapBits;
  const void* alphaBitmapInfo;
  const void* alphaBitmapBits;
  BaseImage* image;                 // an already decoded source
  BaseImage* alphaImage;
  int32_t partCount;
  int32_t columns;
  int32_t rows;
  int32_t floatMode;                // part rectangles laid out in float coordinates
  int32_t partWidth;
  float partWidthF;
  int32_t partHeight;
  float partHeightF;
  int32_t* handles;                 // the part handles
  int32_t passedValue;              // carried to the set-up; no step reads it
  int32_t mirror;                   // mirror the image left to right before use
  int32_t movieOption;
  OpenMovieParam movieParam;        // the movie-open settings, for a source that is a movie
};

// Fixed defaults: transparent colour 0xFF00FF, the given colour bits, mip setting 1, the
// flag pair 1, everything else 0 except the named flags.
void InitGraphSetupParamsPlain(GraphSetupParams* params, int colorBits, int alpha, int alphaTest);
void InitGraphSetupParamsRenderTarget(GraphSetupParams* params, int colorBits, int alpha);
// The Graph creation settings of GraphicsState (keep flag and user texture 0).
void InitGraphLoadParamsFromGlobals(GraphSetupParams* params);
// Zeroes the request and fills its settings and parameters from the current settings.
void InitLoadGraphRequest(LoadGraphRequest* request);

// Public loads (Morvane.h declares LoadGraphFile and LoadDividedGraph).
int LoadGraphFileNarrow(const char* fileName, int passedValue, int mirror, int movieOption);
int LoadGraphFileWide(const ZkWChar* fileName, int passedValue, int mirror, int movieOption);
int LoadDividedGraphNarrow(const char* fileName, int partCount, int columns, int rows, int partWidth, int partHeight,
                           int* handles, int passedValue, int mirror);
int LoadDividedGraphWide(const ZkWChar* fileName, int partCount, int columns, int rows, int floatMode, int partWidth,
                         float partWidthF, int partHeight, float partHeightF, int* handles, int passedValue,
                         int mirror);
// Graphs from an image file in memory (and an optional alpha image file in memory): one
// Graph (partCount 1 and handles null: the handle is returned) or a grid of parts (0).
int CreateGraphFromMemoryImage(const void* memImage, int memSize, const void* alphaMemImage, int alphaMemSize,
                               int partCount, int columns, int rows, int partWidth, int partHeight, int* handles);
// A Graph from decoded images, always at once; no restore data is kept. The handle or -1.
int CreateGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage, int passedValue, int loadingThread);
// Starts a single load from a caller's request whose source is a BaseImage pair; the handle
// (0 when reusing) or -1.
int LoadGraphWithParams(const LoadGraphRequest* request, int reuse, int handle, BaseImage* image,
                        BaseImage* alphaImage, int passedValue, int mirror, int async, int loadingThread);
// Starts a single load whose source is an image file in memory; the handle or -1.
int LoadDivGraphWithParams(const LoadGraphRequest* request, int reuse, int handle, const void* memImage, int memSize,
                           const void* alphaMemImage, int alphaMemSize, int passedValue, int mirror, int async);

// The steps of the load roads.
int StartGraphLoadFromFile(const LoadGraphRequest* request, int reuse, int handle, const ZkWChar* fileName,
                           int passedValue, int mirror, int movieOption, int async, int loadingThread);
int StartGraphLoad(LoadGraphRequest* job, int async, int loadingThread);
int LoadGraphNow(LoadGraphRequest* job, int loadingThread);
// Gets the job's images (decoded from its file or memory image, converted copies of its
// bitmaps, or the caller's); 0, -1. `owned` tells whether the images belong to the job
// (freed by the caller).
int LoadJobBaseImage(LoadGraphRequest* job, BaseImage* image, BaseImage* alphaImage, BaseImage** useImage,
                     BaseImage** useAlpha, int* owned);
int SetupGraphFromBaseImageCore(GraphLoadParams* params, int reuse, int handle, BaseImage* image,
                                BaseImage* alphaImage, int passedValue, int loadingThread);
int StartDivGraphLoadFromSource(const LoadGraphRequest* request, int reuse, const ZkWChar* fileName,
                                const void* memImage, int memSize, const void* alphaMemImage, int alphaMemSize,
                                int partCount, int columns, int rows, int floatMode, int partWidth, float partWidthF,
                                int partHeight, float partHeightF, int* handles, int passedValue, int mirror,
                                int async);
void BuildDivLoadJob(LoadGraphRequest* job, const LoadGraphRequest* request, int reuse, const ZkWChar* fileName,
                     const void* memImage, int memSize, const void* alphaMemImage, int alphaMemSize, int partCount,
                     int columns, int rows, int floatMode, int partWidth, float partWidthF, int partHeight,
                     float partHeightF, int* handles, int passedValue, int mirror);
int StartDivGraphLoad(LoadGraphRequest* job, int async, int loadingThread);
int LoadDivGraphNow(LoadGraphRequest* job, int loadingThread);
// Opens an image file that no image loader accepts as a Movie, sets the Graph up at the
// movie's size and lets each movie update copy its frame in. 0, or -1 (logged).
int SetupMovieGraph(LoadGraphRequest* job, int handle, const ZkWChar* fileName, const void* memImage, int memSize,
                    int passedValue, int movieOption, int loadingThread);

// Restore data. Drops the Graph's current record, then (unless `restoreOff`) keeps a new one
// made from the file name (as a full path), the memory images or copies of the images, or
// shares the record of the Graph `source`. 0, or -1 (logged) when memory runs out.
// `bitmap` and `alphaBitmap` (Windows DIB sections, read in place as images of `format`)
// replace the images; -1 when one cannot be described (BaseImagePF_DescribeDIBSection) or
// an alpha bitmap comes without a colour one.
int KeepGraphRestoreData(int restoreOff, int handle, const ZkWChar* fileName, const ColorFormat* format, void* bitmap,
                         void* alphaBitmap, const void* memImage, int memSize, const void* alphaMemImage,
                         int alphaMemSize, const BaseImage* image, const BaseImage* alphaImage, int mirror,
                         int imageLoadOption, int transColorOff, int source, int loadingThread);
// A bitmap and, when given, an alpha bitmap (Windows DIB sections) as images of `format` over
// their own pixels; *alphaUse is `alpha` or null. 0, or -1 when either cannot be described.
int DescribeBitmapImages(const ColorFormat* format, void* bitmap, void* alphaBitmap, BaseImage* image,
                         BaseImage* alpha, const BaseImage** alphaUse);
// KeepGraphRestoreData with the current restore-data-off setting, for a name or a source.
int ShareGraphRestoreData(int handle, const ZkWChar* fileName, int mirror, int imageLoadOption, int transColorOff,
                          int source, int loadingThread);

// The text of a load error line ("画像ファイル %s がありません" and the others) names the
// file by its full path; names are cut at this many units.
constexpr int GRAPH_LOAD_PATH_UNITS = 1024;
