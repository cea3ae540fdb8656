// ZkGraphicsRestore: device rebuilds and the refill of Graphs (see ZkGraphicsRestore.h).
// The default restore reloads each Graph from its restore data in handle order; Graphs cut
// from one image share that data, so the file (or memory image) decoded for one Graph is
// kept for the next one that names the same source, and a block-compressed body is
// refilled once, whole.
// A re-read file may differ from the one loaded (it may have changed on disk): the copy is
// clipped to the image it finds (BltImageToGraphCore).
#include <cstring>

#include "ZkFont.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsRestore.h"
#include "ZkLog.h"
#include "ZkSystem.h"
#include "ZkSystemCore.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsRestore.cpp"

namespace {

// Calls `visit` with every live Graph record in handle-index order. The highest index is
// read again after each call, since a visit may delete Graphs.
template <typename Visit>
void ForEachGraph(Visit visit) {
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_GRAPH];
  if (slot.registered == 0 || slot.count == 0) return;
  for (int32_t index = slot.lowestIndex; slot.count != 0 && index <= slot.highestIndex; index++) {
    HandleHeader* record = slot.objects[index];
    if (record != nullptr) visit(reinterpret_cast<GraphRecord*>(record));
  }
}

bool IsBlockFormatIndex(int index) { return index >= 12 && index <= 18; }

bool SameText(const ZkWChar* a, const ZkWChar* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// Images decoded for one source, kept while the next Graphs name the same source.
struct DecodedSource {
  bool valid = false;
  bool hasAlpha = false;
  BaseImage image;
  BaseImage alpha;
  const ZkWChar* fileName = nullptr;
  const void* memoryImage = nullptr;
  const void* alphaMemoryImage = nullptr;
  int32_t mirror = 0;
  int32_t option = 0;

  void Free() {
    if (valid) {
      FreeBaseImagePixels(&image);
      if (hasAlpha) FreeBaseImagePixels(&alpha);
    }
    valid = hasAlpha = false;
  }
};

// Decodes a file or memory restore source into `cache`, unless it holds that source
// already. 0, or -1 when the source cannot be read.
int DecodeRestoreSource(const GraphRestoreData* data, DecodedSource* cache) {
  const bool file = data->fileName != nullptr;
  if (cache->valid && cache->mirror == data->mirror && cache->option == data->imageLoadOption &&
      (file ? SameText(cache->fileName, data->fileName)
            : cache->memoryImage == data->memoryImage && cache->alphaMemoryImage == data->alphaMemoryImage)) {
    return 0;
  }
  cache->Free();
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, data->imageLoadOption);
  std::memset(&cache->image, 0, sizeof cache->image);
  std::memset(&cache->alpha, 0, sizeof cache->alpha);
  int result;
  if (file) {
    result = LoadBaseImageWithAlphaFile(&settings, data->fileName, nullptr, 0, 0, nullptr, 0, 0, &cache->image,
                                        &cache->alpha, data->mirror, data->transColorOff);
  } else {
    const bool withAlpha = data->alphaMemoryImage != nullptr;
    result = LoadBaseImageWithAlphaFile(&settings, nullptr, data->memoryImage, uint64_t(data->memorySize), 1,
                                        data->alphaMemoryImage, uint64_t(data->alphaMemorySize), 1, &cache->image,
                                        withAlpha ? &cache->alpha : nullptr, data->mirror, data->transColorOff);
  }
  if (result < 0) return -1;
  cache->valid = true;
  cache->hasAlpha = result == 0;
  cache->fileName = data->fileName;
  cache->memoryImage = data->memoryImage;
  cache->alphaMemoryImage = data->alphaMemoryImage;
  cache->mirror = data->mirror;
  cache->option = data->imageLoadOption;
  return 0;
}

}  // namespace

int RebuildGraphicsDevice() {
  GHw_ResetScreenMode(0, -1, -1, -1, -1);
  if (g_LibraryRunState.noGraphicsMode == 0) NoOpReturnZero();
  return 0;
}

int DeleteGraphsMarkedForReset() {
  ForEachGraph([](GraphRecord* graph) {
    if (graph->body != nullptr && graph->deleteOnReset != 0) DeleteHandle(graph->header.handle);
  });
  return 0;
}

int RunGraphRestore() {
  const int32_t mode = GetASyncLoadMode();
  ChangeASyncLoadMode(0);
  GraphRestoreHandler handler = g_GraphicsState.restoreHandler;
  if (handler != nullptr) {
    handler();
  } else {
    RestoreAllGraphs();
  }
  NoOpReturnZero();
  RecreateAllFonts();
  ChangeASyncLoadMode(mode);
  return 0;
}

int SetGraphRestoreHandler(GraphRestoreHandler handler) {
  g_GraphicsState.restoreHandler = handler != nullptr ? handler : RestoreAllGraphs;
  return 0;
}

int HasGraphRestoreHandler() { return g_GraphicsState.restoreHandler != nullptr ? 1 : 0; }

int RestoreAllGraphs() {
  AppendLogTextW(ZK_W("グラフィックを復帰します\n"));
  ForEachGraph([](GraphRecord* graph) {
    if (graph->body != nullptr) graph->body->restored = 0;
  });

  DecodedSource fileSource, memorySource;
  const int transFlag = g_GraphicsState.transColorOff == 0 ? 1 : 0;
  ForEachGraph([&](GraphRecord* graph) {
    const GraphRestoreData* data = graph->restore;
    GraphImageBody* body = graph->body;
    if (data == nullptr || body == nullptr || body->restored != 0) return;

    const BaseImage* image = nullptr;
    const BaseImage* alpha = nullptr;
    if (data->fileName != nullptr) {
      if (DecodeRestoreSource(data, &fileSource) < 0) {
        AppendLogFormatW(ZK_W("Image File Load Error : %s"), data->fileName);
        return;
      }
      image = &fileSource.image;
      alpha = fileSource.hasAlpha ? &fileSource.alpha : nullptr;
    } else if (data->memoryImage != nullptr) {
      if (DecodeRestoreSource(data, &memorySource) < 0) {
        AppendLogFormatW(ZK_W("メモリからの画像データのローができませんでした"));
        return;
      }
      image = &memorySource.image;
      alpha = memorySource.hasAlpha ? &memorySource.alpha : nullptr;
    } else if (data->image != nullptr) {
      image = data->image;
      alpha = data->alphaImage;
    } else {
      return;
    }

    const int handle = graph->header.handle;
    if (body->request.texture != 0 && IsBlockFormatIndex(body->formatIndex)) {
      const ZkIntRect whole = {0, 0, body->width, body->height};
      BltImageToGraphCore(&whole, 0, 0, handle, image, alpha, body->request.blendImage, transFlag, 1, 0);
      body->restored = 1;
    } else {
      BltImageToGraph(image, alpha, graph->srcX, graph->srcY, handle, transFlag, 0);
    }
  });

  fileSource.Free();
  memorySource.Free();
  AppendLogTextW(ZK_W("グラフィックの復帰が完了しました\n"));
  return 0;
}

namespace {

// Calls `visit` once for each texture body of the live Graphs (the restored flags serve as
// the marks; the restore clears them again).
template <typename Visit>
void ForEachTextureBody(Visit visit) {
  ForEachGraph([](GraphRecord* graph) {
    if (graph->body != nullptr) graph->body->restored = 0;
  });
  ForEachGraph([&](GraphRecord* graph) {
    GraphImageBody* body = graph->body;
    if (body == nullptr || body->restored != 0 || body->request.texture == 0) return;
    body->restored = 1;
    visit(body);
  });
}

}  // namespace

int ReleaseKeptGraphTextures() {
  ForEachTextureBody([](GraphImageBody* body) { GHw_ReleaseGraphTextures(body); });
  return 0;
}

int RecreateKeptGraphs() {
  if (g_GraphicsState.devicePresent == 0) return 0;
  ForEachTextureBody([](GraphImageBody* body) { GHw_CreateGraphTextures(body, 0); });
  RunGraphRestore();
  return 0;
}
