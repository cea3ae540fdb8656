// ZkGraphicsLoad: Graph loading (see ZkGraphicsLoad.h). The public loads build a request
// from the current settings; the single and the divided road each run at once or pack the
// request into an asynchronous-load record whose job runs the same steps on a loading
// worker. A loaded Graph keeps its source as restore data.
// A queued load holds its handles in the loading state from before the job is queued until
// the job has run, so that a worker that runs the job at once finds the count it lowers.
// When a job cannot be queued (its arguments are too large for the record, or the queue is
// full) the load runs at once instead.
#include <cstring>

#include "Morvane.h"
#include "ZkASyncLoad.h"
#include "ZkBaseImageDIB.h"
#include "ZkBaseImageLoaderSupport.h"
#include "ZkChar.h"
#include "ZkFile.h"
#include "ZkGraphFilter.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkMovie.h"
#include "ZkMovieTheora.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsLoad.cpp"

namespace {

bool LibraryEnding() { return g_WindowState.shuttingDown != 0; }

// Names up to this many characters are converted on the stack.
constexpr int kStackNameUnits = 497;

// A char-format name in the wchar_t format; the text lives in `stack` or in a heap block
// that the caller frees (`*heap`). Null when it cannot be converted.
const ZkWChar* WidenName(const char* name, ZkWChar* stack, ZkWChar** heap) {
  *heap = nullptr;
  if (name == nullptr) return nullptr;
  const int32_t from = CharCode_CharFormat(), to = CharCode_WideFormat();
  const int32_t bytes = ConvertCodeString(name, -1, from, nullptr, 0, to);
  if (bytes <= 0) return nullptr;
  ZkWChar* out = stack;
  if (size_t(bytes) > sizeof(ZkWChar) * kStackNameUnits) {
    *heap = static_cast<ZkWChar*>(ZK_ALLOC(size_t(bytes)));
    if (*heap == nullptr) return nullptr;
    out = *heap;
  }
  if (ConvertCodeString(name, -1, from, out, uint64_t(bytes), to) <= 0) return nullptr;
  return out;
}

// The full path of a file name for the log lines (the name itself when it cannot be built).
struct FullPath {
  ZkWChar text[GRAPH_LOAD_PATH_UNITS];
};
void MakeFullPath(const ZkWChar* name, FullPath* out) {
  if (BuildFullPathWide(name, out->text, sizeof out->text, nullptr) == 0) return;
  size_t n = 0;
  while (name != nullptr && name[n] != 0 && n + 1 < GRAPH_LOAD_PATH_UNITS) {
    out->text[n] = name[n];
    n++;
  }
  out->text[n] = 0;
}

// The images a job works on: decoded ones it owns, or the caller's.
struct JobImages {
  BaseImage image;
  BaseImage alpha;
  BaseImage* useImage = nullptr;
  BaseImage* useAlpha = nullptr;
  int owned = 0;
  int mirrored = 0;
};

// Frees what the job decoded and puts the caller's images back the right way round.
void ReleaseJobImages(JobImages* images) {
  if (images->owned != 0) {
    if (images->useImage != nullptr) FreeBaseImagePixels(images->useImage);
    if (images->useAlpha != nullptr) FreeBaseImagePixels(images->useAlpha);
  } else if (images->mirrored != 0) {
    if (images->useImage != nullptr) MirrorBaseImage(images->useImage);
    if (images->useAlpha != nullptr) MirrorBaseImage(images->useAlpha);
  }
  images->useImage = images->useAlpha = nullptr;
}

int GetJobImages(LoadGraphRequest* job, JobImages* images) {
  const int result =
      LoadJobBaseImage(job, &images->image, &images->alpha, &images->useImage, &images->useAlpha, &images->owned);
  if (result == 0 && job->mirror != 0) {
    if (images->useImage != nullptr) MirrorBaseImage(images->useImage);
    if (images->useAlpha != nullptr) MirrorBaseImage(images->useAlpha);
    images->mirrored = 1;
  }
  return result;
}

// Raises the load count of a handle the caller already holds (a reuse, or a handle made
// by a job on a loading thread).
void HoldHandle(int handle) { IncreaseHandleLoadCount(handle, -1); }

// --- Packing jobs ---------------------------------------------------------------------------

// A BaseImage travels as its record; its pixels stay where the caller keeps them.
int PackImage(uint8_t* block, int32_t* offset, const BaseImage* image) {
  PackASyncParamInt(block, offset, image != nullptr ? 1 : 0);
  if (image == nullptr) return 0;
  return PackASyncParamStruct(block, offset, image, int32_t(sizeof(BaseImage)));
}

BaseImage* UnpackImage(const uint8_t* block, int32_t* offset, BaseImage* store) {
  if (UnpackASyncParamInt(block, offset) == 0) return nullptr;
  std::memcpy(store, UnpackASyncParamStruct(block, offset), sizeof(BaseImage));
  return store;
}

// The job, its source's full path and images, and (divided loads) its handle array.
int PackLoadJob(uint8_t* block, int32_t* offset, const LoadGraphRequest* job, const ZkWChar* fullPath,
                int withHandles) {
  if (PackASyncParamStruct(block, offset, job, int32_t(sizeof *job)) < 0) return -1;
  if (PackASyncParamString(block, offset, fullPath) < 0) return -1;
  if (PackImage(block, offset, job->image) < 0) return -1;
  if (PackImage(block, offset, job->alphaImage) < 0) return -1;
  if (withHandles != 0) {
    const int64_t bytes = int64_t(job->partCount) * int64_t(sizeof(int32_t));
    if (bytes > ASYNC_PARAM_STRUCT_MAX_BYTES) return -1;
    if (PackASyncParamStruct(block, offset, job->handles, int32_t(bytes)) < 0) return -1;
  }
  return 0;
}

struct UnpackedJob {
  LoadGraphRequest job;
  BaseImage image;
  BaseImage alpha;
};

void UnpackLoadJob(ASyncLoadRecord* record, UnpackedJob* out, int32_t* offset) {
  const uint8_t* block = ASyncLoadRecordBlock(record);
  std::memcpy(&out->job, UnpackASyncParamStruct(block, offset), sizeof out->job);
  out->job.fileName = UnpackASyncParamString(block, offset);
  out->job.image = UnpackImage(block, offset, &out->image);
  out->job.alphaImage = UnpackImage(block, offset, &out->alpha);
}

// Queues `job` with `function`; the caller has put its handles into the loading state.
// The record's queue index, or -1 when the job cannot be queued.
int QueueLoadJob(const LoadGraphRequest* job, ASyncLoadJobFunction function, int withHandles) {
  FullPath path;
  const ZkWChar* fullPath = nullptr;
  if (job->fileName != nullptr) {
    MakeFullPath(job->fileName, &path);
    fullPath = path.text;
  }
  int32_t size = 0;
  if (PackLoadJob(nullptr, &size, job, fullPath, withHandles) < 0) return -1;
  ASyncLoadRecord* record = AllocASyncLoadRecord(size);
  if (record == nullptr) return -1;
  record->job = function;
  int32_t offset = 0;
  PackLoadJob(ASyncLoadRecordBlock(record), &offset, job, fullPath, withHandles);
  if (EnqueueASyncLoad(record) != 0) {
    MemFree(record);
    return -1;
  }
  return record->queueIndex;
}

void RunGraphLoadJob(ASyncLoadRecord* record) {
  UnpackedJob unpacked;
  int32_t offset = 0;
  UnpackLoadJob(record, &unpacked, &offset);
  LoadGraphRequest& job = unpacked.job;
  const int result = LoadGraphNow(&job, 1);
  DecreaseHandleLoadCount(job.handle);
  if (result < 0 && job.reuse == 0) DeleteHandle(job.handle);
}

void RunDivLoadJob(ASyncLoadRecord* record) {
  UnpackedJob unpacked;
  int32_t offset = 0;
  UnpackLoadJob(record, &unpacked, &offset);
  LoadGraphRequest& job = unpacked.job;
  // The caller's array may be gone by now: the job works on the packed copy.
  const size_t bytes = sizeof(int32_t) * size_t(job.partCount);
  int32_t* handles = static_cast<int32_t*>(ZK_ALLOC(bytes));
  const void* packed = UnpackASyncParamStruct(ASyncLoadRecordBlock(record), &offset);
  int result = -1;
  if (handles != nullptr) {
    std::memcpy(handles, packed, bytes);
    job.handles = handles;
    result = LoadDivGraphNow(&job, 1);
  } else {
    handles = static_cast<int32_t*>(const_cast<void*>(packed));
  }
  // The packed copy is only 2-byte aligned: read it through memcpy when it is used directly.
  auto handleAt = [&](int i) {
    int32_t h;
    std::memcpy(&h, reinterpret_cast<const uint8_t*>(handles) + sizeof(int32_t) * size_t(i), sizeof h);
    return h;
  };
  for (int i = 0; i < job.partCount; i++) DecreaseHandleLoadCount(handleAt(i));
  if (job.baseHandle >= 0) {
    DecreaseHandleLoadCount(job.baseHandle);
    if (job.reuse == 0) DeleteHandle(job.baseHandle);
  }
  if (result < 0 && job.reuse == 0) {
    for (int i = 0; i < job.partCount; i++) DeleteHandle(handleAt(i));
  }
  if (job.handles == handles) MemFree(handles);
}

// --- Restore-data blocks ------------------------------------------------------------------

size_t AlignUp(size_t v) { return (v + 15) & ~size_t(15); }

GraphRestoreData* AllocRestoreData(size_t payload) {
  GraphRestoreData* data = static_cast<GraphRestoreData*>(ZK_CALLOC(AlignUp(sizeof(GraphRestoreData)) + payload));
  if (data != nullptr) data->refCount = 1;
  return data;
}

uint8_t* RestorePayload(GraphRestoreData* data) {
  return reinterpret_cast<uint8_t*>(data) + AlignUp(sizeof(GraphRestoreData));
}

// Copies of the image records followed by their pixels.
GraphRestoreData* CopyImagesForRestore(const BaseImage* image, const BaseImage* alphaImage) {
  const size_t imageBytes = image->pixels != nullptr ? CalcBaseImagePixelBytes(image) : 0;
  const size_t alphaBytes =
      alphaImage != nullptr && alphaImage->pixels != nullptr ? CalcBaseImagePixelBytes(alphaImage) : 0;
  if (imageBytes == SIZE_MAX || alphaBytes == SIZE_MAX) return nullptr;
  const size_t records = AlignUp(sizeof(BaseImage)) * (alphaImage != nullptr ? 2 : 1);
  GraphRestoreData* data = AllocRestoreData(records + AlignUp(imageBytes) + alphaBytes);
  if (data == nullptr) return nullptr;
  uint8_t* p = RestorePayload(data);
  data->image = reinterpret_cast<BaseImage*>(p);
  p += AlignUp(sizeof(BaseImage));
  if (alphaImage != nullptr) {
    data->alphaImage = reinterpret_cast<BaseImage*>(p);
    p += AlignUp(sizeof(BaseImage));
  }
  *data->image = *image;
  data->image->pixels = imageBytes != 0 ? p : nullptr;
  if (imageBytes != 0) std::memcpy(p, image->pixels, imageBytes);
  p += AlignUp(imageBytes);
  if (alphaImage != nullptr) {
    *data->alphaImage = *alphaImage;
    data->alphaImage->pixels = alphaBytes != 0 ? p : nullptr;
    if (alphaBytes != 0) std::memcpy(p, alphaImage->pixels, alphaBytes);
  }
  return data;
}

// Makes the transparent colour's pixels transparent, bleeding the colour of each opaque
// pixel into its transparent neighbours so that filtering at the edges does not pull the
// transparent colour in. The result is a new ARGB8 image.
int BleedTransparentColor(BaseImage* image, uint32_t transColor, BaseImage* out) {
  std::memset(out, 0, sizeof *out);
  const int w = image->width, h = image->height;
  if (AllocARGB8BaseImage(w, h, out) < 0) return -1;
  uint8_t* mask = static_cast<uint8_t*>(ZK_ALLOC(size_t(w) * size_t(h)));
  if (mask == nullptr) {
    FreeBaseImagePixels(out);
    return -1;
  }
  const int tr = int(transColor >> 16 & 255), tg = int(transColor >> 8 & 255), tb = int(transColor & 255);
  const bool hasAlpha = image->format.aWidth != 0;
  uint8_t* base = static_cast<uint8_t*>(out->pixels);
  auto pixel = [&](int x, int y) { return base + size_t(y) * size_t(out->pitch) + size_t(x) * 4; };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      int r = 0, g = 0, b = 0, a = 255;
      ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
      const bool trans = r == tr && g == tg && b == tb;
      mask[size_t(y) * size_t(w) + size_t(x)] = trans ? 1 : 0;
      uint8_t* p = pixel(x, y);
      p[0] = uint8_t(b);
      p[1] = uint8_t(g);
      p[2] = uint8_t(r);
      p[3] = uint8_t(trans ? 0 : hasAlpha ? a : 255);
    }
  }
  static const int kNeighbours[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (mask[size_t(y) * size_t(w) + size_t(x)] != 0) continue;
      const uint8_t* from = pixel(x, y);
      for (const auto& d : kNeighbours) {
        const int nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || mask[size_t(ny) * size_t(w) + size_t(nx)] == 0) continue;
        uint8_t* to = pixel(nx, ny);
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0;
      }
    }
  }
  MemFree(mask);
  return 0;
}

}  // namespace

// --- Parameters and requests --------------------------------------------------------------

namespace {

// The fixed defaults both creation presets share.
void InitFixedSetupParams(GraphSetupParams* params, int colorBits, int alpha) {
  std::memset(params, 0, sizeof *params);
  params->transColor = 0xFF00FF;
  params->colorBits = colorBits;
  params->alpha = alpha;
  params->mipSetting = 1;
  params->spareFlag = 1;
  params->skipAlphaImage = 1;
}

}  // namespace

void InitGraphSetupParamsPlain(GraphSetupParams* params, int colorBits, int alpha, int alphaTest) {
  InitFixedSetupParams(params, colorBits, alpha);
  params->alphaTest = alphaTest;
  params->managedTexture = 1;
}

void InitGraphSetupParamsRenderTarget(GraphSetupParams* params, int colorBits, int alpha) {
  InitFixedSetupParams(params, colorBits, alpha);
  params->drawableAlpha = alpha;
  params->drawable = 1;
}

void InitGraphLoadParamsFromGlobals(GraphSetupParams* params) {
  const GraphicsState& g = g_GraphicsState;
  *params = g.createSettings;
  params->transColor = g.transColor;
  params->managedTexture = g.notManagedTexture == 0 ? 1 : 0;
  params->depthBuffer = g.noDepthBuffer == 0 ? 1 : 0;
  params->keep = 0;
  params->userTexture = nullptr;
}

void InitLoadGraphRequest(LoadGraphRequest* request) {
  const GraphicsState& g = g_GraphicsState;
  std::memset(request, 0, sizeof *request);
  CaptureImageLoadSettings(&request->imageSettings, 0);
  SetupOpenMovieParam(&request->movieParam);
  InitGraphLoadParamsFromGlobals(&request->params.setup);
  request->params.transColorOff = g.transColorOff;
  request->params.transColorToAlpha = g.transColorToAlpha;
  request->params.topLeftTransColor = g.topLeftTransColor;
  request->params.restoreDataOff = g.restoreDataOff;
  request->handle = -1;
  request->baseHandle = -1;
}

// --- Public loads -------------------------------------------------------------------------

int LoadGraphFile(const char* fileName, int flag) { return LoadGraphFileNarrow(fileName, flag == 0 ? 1 : 0, 0, 0); }

int LoadGraphFileNarrow(const char* fileName, int passedValue, int mirror, int movieOption) {
  ZkWChar stack[kStackNameUnits];
  ZkWChar* heap;
  const ZkWChar* name = WidenName(fileName, stack, &heap);
  const int result = name != nullptr ? LoadGraphFileWide(name, passedValue, mirror, movieOption) : -1;
  MemFree(heap);
  return result;
}

int LoadGraphFileWide(const ZkWChar* fileName, int passedValue, int mirror, int movieOption) {
  if (fileName == nullptr) return -1;
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  return StartGraphLoadFromFile(&request, 0, -1, fileName, passedValue, mirror, movieOption, GetASyncLoadMode(), 0);
}

int LoadDividedGraph(const char* fileName, int partCount, int columns, int rows, int partWidth, int partHeight,
                     int* handles, int flag) {
  return LoadDividedGraphNarrow(fileName, partCount, columns, rows, partWidth, partHeight, handles, flag == 0 ? 1 : 0,
                                0);
}

int LoadDividedGraphNarrow(const char* fileName, int partCount, int columns, int rows, int partWidth, int partHeight,
                           int* handles, int passedValue, int mirror) {
  ZkWChar stack[kStackNameUnits];
  ZkWChar* heap;
  const ZkWChar* name = WidenName(fileName, stack, &heap);
  const int result = name != nullptr ? LoadDividedGraphWide(name, partCount, columns, rows, 0, partWidth,
                                                            float(partWidth), partHeight, float(partHeight), handles,
                                                            passedValue, mirror)
                                     : -1;
  MemFree(heap);
  return result;
}

int LoadDividedGraphWide(const ZkWChar* fileName, int partCount, int columns, int rows, int floatMode, int partWidth,
                         float partWidthF, int partHeight, float partHeightF, int* handles, int passedValue,
                         int mirror) {
  if (fileName == nullptr) return -1;
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  return StartDivGraphLoadFromSource(&request, 0, fileName, nullptr, 0, nullptr, 0, partCount, columns, rows,
                                     floatMode, partWidth, partWidthF, partHeight, partHeightF, handles, passedValue,
                                     mirror, GetASyncLoadMode());
}

int CreateGraphFromMemoryImage(const void* memImage, int memSize, const void* alphaMemImage, int alphaMemSize,
                               int partCount, int columns, int rows, int partWidth, int partHeight, int* handles) {
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  if (handles == nullptr) {
    return LoadDivGraphWithParams(&request, 0, -1, memImage, memSize, alphaMemImage, alphaMemSize, 0, 0,
                                  GetASyncLoadMode());
  }
  return StartDivGraphLoadFromSource(&request, 0, nullptr, memImage, memSize, alphaMemImage, alphaMemSize, partCount,
                                     columns, rows, 0, partWidth, float(partWidth), partHeight, float(partHeight),
                                     handles, 0, 0, GetASyncLoadMode());
}

int CreateGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage, int passedValue, int loadingThread) {
  if (image == nullptr) return -1;
  if (!LibraryEnding()) WaitWhileInactive();
  const int handle = CreateHandle(HANDLETYPE_GRAPH, loadingThread != 0 ? 1 : 0, -1);
  if (handle < 0) return -1;
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  BaseImage local = *image;
  BaseImage localAlpha;
  if (alphaImage != nullptr) localAlpha = *alphaImage;
  const int result = SetupGraphFromBaseImageCore(&request.params, 0, handle, &local,
                                                 alphaImage != nullptr ? &localAlpha : nullptr, passedValue,
                                                 loadingThread);
  if (loadingThread != 0) DecreaseHandleLoadCount(handle);
  if (result < 0) {
    DeleteHandle(handle);
    return -1;
  }
  return handle;
}

int LoadGraphWithParams(const LoadGraphRequest* request, int reuse, int handle, BaseImage* image,
                        BaseImage* alphaImage, int passedValue, int mirror, int async, int loadingThread) {
  if (request == nullptr || image == nullptr) return -1;
  LoadGraphRequest job = *request;
  job.reuse = reuse;
  job.handle = handle;
  job.fileName = nullptr;
  job.memImage = job.alphaMemImage = nullptr;
  job.memSize = job.alphaMemSize = 0;
  job.bitmapInfo = job.bitmapBits = job.alphaBitmapInfo = job.alphaBitmapBits = nullptr;
  job.image = image;
  job.alphaImage = alphaImage;
  job.passedValue = passedValue;
  job.mirror = mirror;
  return StartGraphLoad(&job, async, loadingThread);
}

int LoadDivGraphWithParams(const LoadGraphRequest* request, int reuse, int handle, const void* memImage, int memSize,
                           const void* alphaMemImage, int alphaMemSize, int passedValue, int mirror, int async) {
  if (request == nullptr || memImage == nullptr) return -1;
  LoadGraphRequest job = *request;
  job.reuse = reuse;
  job.handle = handle;
  job.fileName = nullptr;
  job.memImage = memImage;
  job.memSize = memSize;
  job.alphaMemImage = alphaMemImage;
  job.alphaMemSize = alphaMemSize;
  job.image = job.alphaImage = nullptr;
  job.passedValue = passedValue;
  job.mirror = mirror;
  return StartGraphLoad(&job, async, 0);
}

// --- The single road ----------------------------------------------------------------------

int StartGraphLoadFromFile(const LoadGraphRequest* request, int reuse, int handle, const ZkWChar* fileName,
                           int passedValue, int mirror, int movieOption, int async, int loadingThread) {
  LoadGraphRequest job = *request;
  job.reuse = reuse;
  job.handle = handle;
  job.fileName = fileName;
  job.passedValue = passedValue;
  job.mirror = mirror;
  job.movieOption = movieOption;
  return StartGraphLoad(&job, async, loadingThread);
}

int StartGraphLoad(LoadGraphRequest* job, int async, int loadingThread) {
  if (loadingThread == 0 && !LibraryEnding()) WaitWhileInactive();
  const bool queued = async != 0 && loadingThread == 0;
  // Held: the handle's load count was raised here and is lowered before returning (or by
  // the queued job).
  bool held = false;
  if (job->reuse != 0) {
    if (LookupGraphRecord(job->handle, loadingThread) == nullptr) return -1;
    if (queued || loadingThread != 0) {
      HoldHandle(job->handle);
      held = true;
    }
  } else {
    held = queued || loadingThread != 0;
    job->handle = CreateHandle(HANDLETYPE_GRAPH, held ? 1 : 0, -1);
    if (job->handle < 0) return -1;
  }
  const int handle = job->handle;

  if (queued) {
    const int queueIndex = QueueLoadJob(job, RunGraphLoadJob, 0);
    if (queueIndex >= 0) {
      IncreaseHandleLoadCount(handle, queueIndex);
      DecreaseHandleLoadCount(handle);
      return job->reuse != 0 ? 0 : handle;
    }
  }

  const int result = LoadGraphNow(job, loadingThread);
  if (held) DecreaseHandleLoadCount(handle);
  if (result < 0) {
    if (job->reuse == 0) DeleteHandle(handle);
    return -1;
  }
  return job->reuse != 0 ? 0 : handle;
}

int LoadJobBaseImage(LoadGraphRequest* job, BaseImage* image, BaseImage* alphaImage, BaseImage** useImage,
                     BaseImage** useAlpha, int* owned) {
  *useImage = *useAlpha = nullptr;
  *owned = 0;
  std::memset(image, 0, sizeof *image);
  std::memset(alphaImage, 0, sizeof *alphaImage);
  const int keepColourKey = job->params.transColorOff;
  if (job->fileName != nullptr) {
    BaseImage* alphaOut = job->params.setup.skipAlphaImage != 0 ? nullptr : alphaImage;
    const int result = LoadBaseImageWithAlphaFile(&job->imageSettings, job->fileName, nullptr, 0, 0, nullptr, 0, 0,
                                                  image, alphaOut, 0, keepColourKey);
    if (result < 0) return -1;
    *useImage = image;
    *useAlpha = result == 0 ? alphaImage : nullptr;
    *owned = 1;
    return 0;
  }
  if (job->memImage != nullptr) {
    if (job->memSize < 0 || job->alphaMemSize < 0) return -1;
    BaseImage* alphaOut = job->alphaMemImage != nullptr ? alphaImage : nullptr;
    const int result =
        LoadBaseImageWithAlphaFile(&job->imageSettings, nullptr, job->memImage, uint64_t(job->memSize), 1,
                                   job->alphaMemImage, uint64_t(job->alphaMemSize), 1, image, alphaOut, 0,
                                   keepColourKey);
    if (result < 0) return -1;
    *useImage = image;
    *useAlpha = result == 0 ? alphaImage : nullptr;
    *owned = 1;
    return 0;
  }
  if (job->bitmapInfo != nullptr) {
    // Copies, so that the job owns what it mirrors and frees; the caller's rows stay as they are.
    if (job->bitmapBits == nullptr) return -1;
    if (ConvertDIBToBaseImage(job->bitmapInfo, job->bitmapBits, image, 1) < 0) return -1;
    if (job->alphaBitmapInfo != nullptr) {
      if (job->alphaBitmapBits == nullptr ||
          ConvertDIBToBaseImage(job->alphaBitmapInfo, job->alphaBitmapBits, alphaImage, 1) < 0) {
        FreeBaseImagePixels(image);
        return -1;
      }
      *useAlpha = alphaImage;
    }
    *useImage = image;
    *owned = 1;
    return 0;
  }
  if (job->image != nullptr) {
    *useImage = job->image;
    *useAlpha = job->alphaImage;
    return 0;
  }
  return -1;
}

int LoadGraphNow(LoadGraphRequest* job, int loadingThread) {
  JobImages images;
  const uint32_t refusalsBefore = ImageLoad_RefusalCount();
  if (GetJobImages(job, &images) < 0) {
    if (job->reuse != 0) return -1;
    if (job->fileName == nullptr) return -1;
    FullPath path;
    MakeFullPath(job->fileName, &path);
    const uintptr_t file = StreamFunc_Open(job->fileName, 0, 1, 0);
    if (file == 0) {
      AppendLogFormatW(ZK_W("画像ファイル %s がありません"), path.text);
      return -1;
    }
    StreamFunc_Close(file);
    // A picture that its loader recognised and could not decode (cut short, damaged, too
    // large) fails with that loader's log line: the movie players would only spend time on
    // it, and some platform ones never return from a cut picture.
    if (ImageLoad_RefusalCount() != refusalsBefore) return -1;
    // A file that no image loader recognises may be a movie.
    if (SetupMovieGraph(job, job->handle, job->fileName, nullptr, 0, job->passedValue, job->movieOption,
                        loadingThread) < 0) {
      return -1;
    }
    FillGraphWhole(job->handle, 0, 0, 0, 0, loadingThread);
    return 0;
  }

  int result = SetupGraphFromBaseImageCore(&job->params, job->reuse, job->handle, images.useImage, images.useAlpha,
                                           job->passedValue, loadingThread);
  if (result == 0) {
    // The images the Graph was made from: a file or memory image is kept as such (it comes
    // first), a bitmap as the job's converted copy, a caller's image as a copy of it.
    KeepGraphRestoreData(job->params.restoreDataOff, job->handle, job->fileName, nullptr, nullptr, nullptr,
                         job->memImage, job->memSize, job->alphaMemImage, job->alphaMemSize, images.useImage,
                         images.useAlpha, job->mirror, job->imageSettings.headerOnly, job->params.transColorOff, -1,
                         loadingThread);
  }
  ReleaseJobImages(&images);
  return result;
}

int SetupGraphFromBaseImageCore(GraphLoadParams* params, int reuse, int handle, BaseImage* image,
                                BaseImage* alphaImage, int passedValue, int loadingThread) {
  if (params == nullptr || image == nullptr) return -1;
  // Work on copies of the records: the unused-bit masks are recomputed in them.
  BaseImage img = *image;
  BaseImage alpha;
  if (alphaImage != nullptr) alpha = *alphaImage;
  BaseImage* alphaUse = alphaImage != nullptr ? &alpha : nullptr;

  BaseImage bled;
  bool haveBled = false;
  if (reuse == 0 && params->transColorToAlpha != 0 && params->transColorOff == 0) {
    if (BleedTransparentColor(&img, params->setup.transColor, &bled) < 0) return -1;
    haveBled = true;
    img = bled;
  }
  CalcUnusedBitMask(&img.format);
  if (alphaUse != nullptr) CalcUnusedBitMask(&alphaUse->format);

  int result = 0;
  if (params->topLeftTransColor == 1) params->setup.transColor = ReadPixelAsARGB8(&img, 0, 0) & 0xFFFFFFu;
  if (reuse == 0) {
    result = SetupGraphFromImage(&params->setup, handle, &img, alphaUse, passedValue, loadingThread);
  } else {
    const GraphRecord* graph = LookupGraphRecord(handle, loadingThread);
    if (graph == nullptr || graph->width != img.width || graph->height != img.height ||
        (alphaUse != nullptr && (alphaUse->width != img.width || alphaUse->height != img.height))) {
      result = -1;
    }
  }
  if (result == 0) BltImageToGraph(&img, alphaUse, 0, 0, handle, params->transColorOff == 0 ? 1 : 0, loadingThread);
  if (haveBled) FreeBaseImagePixels(&bled);
  return result;
}

// --- The divided road ---------------------------------------------------------------------

void BuildDivLoadJob(LoadGraphRequest* job, const LoadGraphRequest* request, int reuse, const ZkWChar* fileName,
                     const void* memImage, int memSize, const void* alphaMemImage, int alphaMemSize, int partCount,
                     int columns, int rows, int floatMode, int partWidth, float partWidthF, int partHeight,
                     float partHeightF, int* handles, int passedValue, int mirror) {
  *job = *request;
  job->reuse = reuse;
  job->fileName = fileName;
  job->memImage = memImage;
  job->memSize = memSize;
  job->alphaMemImage = alphaMemImage;
  job->alphaMemSize = alphaMemSize;
  job->partCount = partCount;
  job->columns = columns;
  job->rows = rows;
  job->floatMode = floatMode;
  job->partWidth = partWidth;
  job->partWidthF = partWidthF;
  job->partHeight = partHeight;
  job->partHeightF = partHeightF;
  job->handles = handles;
  job->passedValue = passedValue;
  job->mirror = mirror;
}

int StartDivGraphLoadFromSource(const LoadGraphRequest* request, int reuse, const ZkWChar* fileName,
                                const void* memImage, int memSize, const void* alphaMemImage, int alphaMemSize,
                                int partCount, int columns, int rows, int floatMode, int partWidth, float partWidthF,
                                int partHeight, float partHeightF, int* handles, int passedValue, int mirror,
                                int async) {
  LoadGraphRequest job;
  BuildDivLoadJob(&job, request, reuse, fileName, memImage, memSize, alphaMemImage, alphaMemSize, partCount, columns,
                  rows, floatMode, partWidth, partWidthF, partHeight, partHeightF, handles, passedValue, mirror);
  return StartDivGraphLoad(&job, async, 0);
}

int StartDivGraphLoad(LoadGraphRequest* job, int async, int loadingThread) {
  if (loadingThread == 0 && !LibraryEnding()) WaitWhileInactive();
  // A grid that cannot hold the parts is refused before any handle exists.
  if (job->handles == nullptr || IsDivGridValid(job->partCount, job->columns, job->rows) == 0) return -1;
  const int count = job->partCount;
  int* handles = job->handles;
  job->baseHandle = -1;
  const bool queued = async != 0 && loadingThread == 0;
  const bool held = queued || loadingThread != 0;

  if (job->reuse != 0) {
    for (int i = 0; i < count; i++) {
      if (loadingThread == 0 && IsHandleLoading(handles[i]) == 1) return -1;
    }
    if (held) {
      for (int i = 0; i < count; i++) HoldHandle(handles[i]);
    }
  } else {
    for (int i = 0; i < count; i++) handles[i] = -1;
    bool created = true;
    for (int i = 0; i < count && created; i++) {
      handles[i] = CreateHandle(HANDLETYPE_GRAPH, held ? 1 : 0, -1);
      created = handles[i] >= 0;
    }
    if (created) {
      job->baseHandle = CreateHandle(HANDLETYPE_GRAPH, held ? 1 : 0, -1);
      created = job->baseHandle >= 0;
    }
    if (!created) {
      for (int i = 0; i < count; i++) {
        if (handles[i] >= 0) DeleteHandle(handles[i]);
        handles[i] = -1;
      }
      if (job->baseHandle >= 0) DeleteHandle(job->baseHandle);
      return -1;
    }
  }

  auto release = [&](int queueIndex) {
    for (int i = 0; i < count; i++) {
      if (queueIndex >= 0) IncreaseHandleLoadCount(handles[i], queueIndex);
      DecreaseHandleLoadCount(handles[i]);
    }
    if (job->baseHandle >= 0) {
      if (queueIndex >= 0) IncreaseHandleLoadCount(job->baseHandle, queueIndex);
      DecreaseHandleLoadCount(job->baseHandle);
    }
  };

  if (queued) {
    const int queueIndex = QueueLoadJob(job, RunDivLoadJob, 1);
    if (queueIndex >= 0) {
      release(queueIndex);
      return 0;
    }
  }

  const int result = LoadDivGraphNow(job, loadingThread);
  if (held) release(-1);
  if (result == 0) {
    if (job->reuse == 0) DeleteHandle(job->baseHandle);
    return 0;
  }
  if (job->reuse != 0) return -1;
  for (int i = 0; i < count; i++) {
    DeleteHandle(handles[i]);
    handles[i] = -1;
  }
  DeleteHandle(job->baseHandle);
  return -1;
}

int LoadDivGraphNow(LoadGraphRequest* job, int loadingThread) {
  FullPath path;
  if (job->fileName != nullptr) MakeFullPath(job->fileName, &path);
  JobImages images;
  if (GetJobImages(job, &images) < 0) {
    if (job->fileName != nullptr) AppendLogFormatW(ZK_W("画像ファイル %s のロードに失敗しました"), path.text);
    return -1;
  }
  const int result = CreateDivGraphFromGraphImage(
      &job->params, job->reuse, job->baseHandle, images.useImage, images.useAlpha, job->partCount, job->columns,
      job->rows, job->floatMode, job->partWidth, job->partWidthF, job->partHeight, job->partHeightF, job->handles,
      job->passedValue, job->mirror, loadingThread);
  if (result != 0) {
    if (job->fileName != nullptr) AppendLogFormatW(ZK_W("画像ファイル %s の分割読み込みに失敗しました"), path.text);
  } else {
    const int first = job->handles[0];
    KeepGraphRestoreData(job->params.restoreDataOff, first, job->fileName, nullptr, nullptr, nullptr, job->memImage,
                         job->memSize, job->alphaMemImage, job->alphaMemSize, job->image, job->alphaImage,
                         job->mirror, job->imageSettings.headerOnly, job->params.transColorOff, -1, loadingThread);
    for (int i = 1; i < job->partCount; i++) {
      KeepGraphRestoreData(job->params.restoreDataOff, job->handles[i], nullptr, nullptr, nullptr, nullptr, nullptr,
                           0, nullptr, 0, nullptr, nullptr, job->mirror, job->imageSettings.headerOnly,
                           job->params.transColorOff, first, loadingThread);
    }
  }
  ReleaseJobImages(&images);
  return result != 0 ? -1 : 0;
}

namespace {

// Converts a movie's plane Graphs (yGraph, uvGraph) into the movie Graph on the device (the graph
// filter's YUV conversion; with the alpha beside the picture, the left half's picture takes
// its alpha from the right half). 0, or -1 when the planes cannot go this way.
int ConvertMoviePlanes(MovieRecord* movie, int handle, int yGraph, int uvGraph) {
  int w = 0, h = 0, cw = 0, ch = 0;
  if (GetGraphDimensions(yGraph, &w, &h) != 0 || GetGraphDimensions(uvGraph, &cw, &ch) != 0 || cw <= 0) return -1;
  if (movie->OpenParam.RightHalfIsAlpha == 0) return FilterGraphToGraph(yGraph, handle, kFilterY2uv1ToRgb, uvGraph);
  // Each half must start on a whole chroma sample.
  if ((w / 2) % (w / cw) != 0) return -1;
  return FilterGraphRectToGraph(yGraph, handle, 0, 0, w / 2, h, 0, 0, kFilterY2uv1ToRgb_RRA, uvGraph);
}

}  // namespace

// Runs for each update of a movie playing into the Graph `data`. A Theora frame on a Graph
// with device textures goes as the decoder's YUV surface when it has one, else as its plane
// Graphs converted into the Graph by the graph filter, where the device runs that conversion
// and the movie does not ask for conversion on the processor; otherwise (and on software
// Graphs) the movie's frame image is copied over the Graph, the left half as colour and the
// right half as alpha for a movie that carries its alpha beside the picture. A frame already
// shown is not copied twice.
void OnMovieGraphFrame(MovieRecord* movie, uint64_t data) {
  const int handle = int(data);
  GraphRecord* graph = LookupGraphRecord(handle, 0);
  if (graph == nullptr || graph->body == nullptr) return;
  const BaseImage* image = nullptr;
  if (movie->UsesTheora != 0) {
    OggTheoraStream* theora = movie->Theora;
    const bool texture = graph->body->request.texture != 0;
    // A device YUV surface (Direct3D 9; the decoder makes none at present) is copied by the
    // device, which converts it on the way.
    if (texture && movie->OpenParam.RightHalfIsAlpha == 0 && OggTheora_GetYUVSurface(theora) != nullptr) {
      const int prepared = OggTheora_SetupFrameImage(theora, 0, 0, 1, 0);
      if (prepared == 0 && movie->FrameShown == 1) return;
      if (GHw_UpdateMovieGraphTexture(movie, graph) == 0) {
        movie->FrameShown = 1;
        return;
      }
    }
    if (texture && movie->OpenParam.ConvertYUVOnCPU == 0 && FilterDispatch_YuvToRgbReady() != 0) {
      const int prepared = OggTheora_SetupFrameImage(theora, 0, 1, 0, 0);
      if (OggTheora_PlaneGraphsValid(theora) != 0) {
        if (prepared == 0 && movie->FrameShown == 1) return;
        if (ConvertMoviePlanes(movie, handle, OggTheora_GetYGraph(theora), OggTheora_GetUVGraph(theora)) == 0) {
          movie->FrameShown = 1;
          return;
        }
        // This movie's frames go as images from now on, starting with this one.
        OggTheora_DropPlaneGraphs(theora);
        movie->FrameShown = 0;
      }
    }
    const int prepared = OggTheora_SetupFrameImage(theora, 1, 0, 0, 0);
    if (prepared == 0 && movie->FrameShown == 1) return;
    image = OggTheora_GetBaseImage(theora);
  } else {
    if (movie->NewFrame == 0 && movie->FrameShown == 1) return;
    // A platform player's YUV frame arrives as plane Graphs where the device converts them.
    if (movie->PlaneGraphsFresh != 0) {
      movie->PlaneGraphsFresh = 0;
      if (graph->body->request.texture != 0 && movie->YGraph >= 0 && movie->UVGraph >= 0 &&
          ConvertMoviePlanes(movie, handle, movie->YGraph, movie->UVGraph) == 0) {
        movie->FrameShown = 1;
        return;
      }
      // The player sends this movie's frames as images from the next one on.
      movie->PlaneGraphsRefused = 1;
    }
    image = movie->CurrentImage;
  }
  if (image == nullptr || image->pixels == nullptr) return;
  if (movie->OpenParam.RightHalfIsAlpha != 0) {
    const int half = image->width / 2;
    BaseImage colour, alpha;
    MakeSubBaseImage(image, 0, 0, half, image->height, &colour);
    MakeSubBaseImage(image, half, 0, half * 2, image->height, &alpha);
    const ZkIntRect rect = {0, 0, half, image->height};
    BltImageToGraphCore(&rect, 0, 0, handle, &colour, &alpha, 0, 0, 0, 0);
  } else {
    const ZkIntRect rect = {0, 0, image->width, image->height};
    BltImageToGraphCore(&rect, 0, 0, handle, image, nullptr, 0, 0, 0, 0);
  }
  movie->FrameShown = 1;
}

int SetupMovieGraph(LoadGraphRequest* job, int handle, const ZkWChar* fileName, const void* memImage, int memSize,
                    int passedValue, int movieOption, int loadingThread) {
  (void)passedValue;
  (void)movieOption;
  int width = 0;
  int height = 0;
  const int movie = OpenMovieToHandle(handle, &job->movieParam, fileName, memImage, memSize, &width, &height, 0,
                                      loadingThread);
  if (movie < 0) {
    // Memory sources log nothing for a decoding failure; files are named by their full path.
    if (fileName != nullptr) {
      FullPath path;
      MakeFullPath(fileName, &path);
      AppendLogFormatW(ZK_W("Image File Load Error : %s \n"), path.text);
    }
    return -1;
  }
  // Frames arrive as opaque XRGB8 images (or with their alpha beside the picture).
  const int sideAlpha = job->movieParam.RightHalfIsAlpha != 0 ? 1 : 0;
  GraphSetupParams& p = job->params.setup;
  p.colorBits = GetScreenColorBits() != 0 ? GetScreenColorBits() : 16;
  p.alpha = sideAlpha;
  p.channelCount = 0;
  p.bitsPerChannel = 0;
  p.floatChannels = 0;
  p.alphaTest = 0;
  p.cubeMap = 0;
  p.managedTexture = 0;
  p.mipSetting = 0;
  p.requestFlag1 = 1;
  p.spareFlag = 1;
  const int graphWidth = sideAlpha != 0 ? width / 2 : width;
  if (SetupGraphRecord(&p, handle, graphWidth, height, 0, sideAlpha, 0, 0, 0, -1, loadingThread) != 0) {
    FullPath path;
    if (fileName != nullptr) {
      MakeFullPath(fileName, &path);
      AppendLogFormatW(ZK_W("Graph Handle Setup Error : %s"), path.text);
    }
    DeleteHandle(movie);
    return -1;
  }
  GraphRecord* graph = LookupGraphRecord(handle, 1);
  graph->body->movie = movie;
  SetMovieUpdateCallback(movie, OnMovieGraphFrame, uint64_t(uint32_t(handle)));
  return 0;
}

// --- Restore data -------------------------------------------------------------------------

int DescribeBitmapImages(const ColorFormat* format, void* bitmap, void* alphaBitmap, BaseImage* image,
                         BaseImage* alpha, const BaseImage** alphaUse) {
  *alphaUse = nullptr;
  if (BaseImagePF_DescribeDIBSection(bitmap, format, image) < 0) return -1;
  if (alphaBitmap == nullptr) return 0;
  if (BaseImagePF_DescribeDIBSection(alphaBitmap, format, alpha) < 0) return -1;
  *alphaUse = alpha;
  return 0;
}

int KeepGraphRestoreData(int restoreOff, int handle, const ZkWChar* fileName, const ColorFormat* format, void* bitmap,
                         void* alphaBitmap, const void* memImage, int memSize, const void* alphaMemImage,
                         int alphaMemSize, const BaseImage* image, const BaseImage* alphaImage, int mirror,
                         int imageLoadOption, int transColorOff, int source, int loadingThread) {
  (void)loadingThread;
  GraphRecord* graph = LookupGraphRecord(handle, 1);
  if (graph == nullptr) return -1;
  ReleaseGraphRestoreData(graph->restore);
  graph->restore = nullptr;
  // A bitmap (a DIB section) stands for an image of the given format over its own pixels,
  // which are copied below like any given image's.
  BaseImage bitmapImage, alphaBitmapImage;
  if (bitmap != nullptr) {
    if (DescribeBitmapImages(format, bitmap, alphaBitmap, &bitmapImage, &alphaBitmapImage, &alphaImage) < 0) return -1;
    image = &bitmapImage;
  } else if (alphaBitmap != nullptr) {
    return -1;
  }
  if (restoreOff != 0) return 0;

  const GraphRecord* sourceGraph = LookupGraphRecord(source, 1);
  if ((fileName != nullptr || memImage != nullptr || image != nullptr) && sourceGraph == nullptr) {
    GraphRestoreData* data = nullptr;
    if (fileName != nullptr) {
      FullPath path;
      MakeFullPath(fileName, &path);
      size_t units = 0;
      while (path.text[units] != 0) units++;
      data = AllocRestoreData(sizeof(ZkWChar) * (units + 1));
      if (data == nullptr) {
        AppendLogTextW(ZK_W("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"));
        return -1;
      }
      data->fileName = reinterpret_cast<ZkWChar*>(RestorePayload(data));
      std::memcpy(data->fileName, path.text, sizeof(ZkWChar) * (units + 1));
    } else if (memImage != nullptr) {
      const size_t size = memSize > 0 ? size_t(memSize) : 0;
      const size_t alphaSize = alphaMemImage != nullptr && alphaMemSize > 0 ? size_t(alphaMemSize) : 0;
      data = AllocRestoreData(AlignUp(size) + alphaSize);
      if (data == nullptr) {
        AppendLogTextW(ZK_W("転送する画像データを保存するメモリ領域の確保に失敗しました\n"));
        return -1;
      }
      uint8_t* p = RestorePayload(data);
      data->memoryImage = p;
      data->memorySize = int32_t(size);
      std::memcpy(p, memImage, size);
      if (alphaSize != 0) {
        data->alphaMemoryImage = p + AlignUp(size);
        data->alphaMemorySize = int32_t(alphaSize);
        std::memcpy(data->alphaMemoryImage, alphaMemImage, alphaSize);
      }
    } else {
      data = CopyImagesForRestore(image, alphaImage);
      if (data == nullptr) {
        AppendLogTextW(ZK_W("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n"));
        return -1;
      }
    }
    data->mirror = mirror;
    data->imageLoadOption = imageLoadOption;
    data->transColorOff = transColorOff;
    graph->restore = data;
    return 0;
  }
  if (sourceGraph != nullptr && sourceGraph->restore != nullptr) {
    graph->restore = sourceGraph->restore;
    graph->restore->refCount++;
  }
  return 0;
}

int ShareGraphRestoreData(int handle, const ZkWChar* fileName, int mirror, int imageLoadOption, int transColorOff,
                          int source, int loadingThread) {
  return KeepGraphRestoreData(g_GraphicsState.restoreDataOff, handle, fileName, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, nullptr, mirror, imageLoadOption, transColorOff, source,
                              loadingThread);
}
