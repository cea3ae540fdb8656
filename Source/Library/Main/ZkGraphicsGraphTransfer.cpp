// ZkGraphicsGraphTransfer: every pixel that enters a Graph after its set-up: a decoded image
// (with its separate alpha image) copied into a Graph, into a divided set of Graphs or over
// a whole shared body; the fill of a Graph with one colour; the copy of a rectangle from the
// screen or another Graph; a Windows DIB section's pixels. A texture body gets the copy
// through the back end, which cuts it along the texture tiles (TileRectIntersect,
// ZkGraphicsGraph.cpp); a software body gets it in its MEMIMG.
// Depends on ZkGraphicsGraph, the dispatch layer, ZkMemImgDraw (software copies and fills),
// ZkGraphicsLoad (restore data) and ZkGraphicsDraw (the partial fill).
// Block-compressed images that a body cannot take are decoded into ARGB8 copies first.
#include <cstring>

#include "Morvane.h"
#include "ZkBaseImageDIB.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsGraphTransfer.cpp"

namespace {

bool IsBlockKind(int kind) { return kind >= kColorKindDXT1 && kind <= kColorKindBC7SRGB; }

int RoundUp4(int v) { return v >= 0 ? (v + 3) & ~3 : -((-v) & ~3); }


// A palette body's transparent index: the first palette entry equal to the current
// transparent colour in the image's colour code, else 0.
void UpdatePaletteTransIndex(MEMIMG* image) {
  MemImgBase* base = image->Base;
  if (base == nullptr || base->Paletted == 0 || base->Palette == nullptr) return;
  const ColorFormat* format = PickMemImgColorFormat(base->PixelType, 0, 0);
  if (format == nullptr) return;
  const uint32_t c = g_GraphicsState.transColor;
  const uint32_t code = MakeColorCodeForFormat(format, int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255), 0);
  const int entryBytes = base->PixelType == 0 ? 2 : 4;
  uint32_t index = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t entry = 0;
    std::memcpy(&entry, base->Palette + i * entryBytes, size_t(entryBytes));
    if (entry == code) {
      index = uint32_t(i);
      break;
    }
  }
  base->TransColor = index;
}

}  // namespace

namespace {

// The copy of BltImageToGraphCore on images it may have decoded: block data that the body
// cannot take has been turned into ARGB8 copies before this.
int BltPreparedImageToGraph(GraphRecord* graph, ZkIntRect rect, int destX, int destY, int handle, BaseImage img,
                            const BaseImage* alphaImage, BaseImage alpha, int blendImage, int transFlag, int wholeBody,
                            int loadingThread) {
  GraphImageBody* body = graph->body;
  // The block kinds' sizes count in whole 4 x 4 blocks.
  if (IsBlockKind(img.format.kind)) {
    img.width = RoundUp4(img.width);
    img.height = RoundUp4(img.height);
    rect.left = RoundUp4(rect.left);
    rect.top = RoundUp4(rect.top);
    rect.right = RoundUp4(rect.right);
    rect.bottom = RoundUp4(rect.bottom);
  }
  if (alphaImage != nullptr && IsBlockKind(alpha.format.kind)) {
    alpha.width = RoundUp4(alpha.width);
    alpha.height = RoundUp4(alpha.height);
  }
  // The rectangle is clipped to the image (and to the alpha image): an image re-read after
  // a device loss may be smaller than the Graph it refills.
  int limitW = img.width, limitH = img.height;
  if (alphaImage != nullptr) {
    if (alpha.width < limitW) limitW = alpha.width;
    if (alpha.height < limitH) limitH = alpha.height;
  }
  if (rect.left < 0) {
    destX -= rect.left;
    rect.left = 0;
  }
  if (rect.top < 0) {
    destY -= rect.top;
    rect.top = 0;
  }
  if (rect.right > limitW) rect.right = limitW;
  if (rect.bottom > limitH) rect.bottom = limitH;
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  if (width < 1 || height < 1) return 0;

  if (body->request.texture == 0) {
    const int targetW = wholeBody != 0 ? body->width : graph->width;
    const int targetH = wholeBody != 0 ? body->height : graph->height;
    if (destX < 0) {
      rect.left -= destX;
      width += destX;
      destX = 0;
    }
    if (destY < 0) {
      rect.top -= destY;
      height += destY;
      destY = 0;
    }
    if (destX + width > targetW) width = targetW - destX;
    if (destY + height > targetH) height = targetH - destY;
    if (wholeBody == 0) {
      destX += graph->posX;
      destY += graph->posY;
    }
    if (width > 0 && height > 0) {
      CopyBaseImageIntoMemImg(&img, alphaImage != nullptr ? &alpha : nullptr, &body->image, rect.left, rect.top,
                              width, height, destX, destY, transFlag);
    }
    UpdatePaletteTransIndex(&body->image);
    return 0;
  }

  if (GHw_BltImageToGraph(&rect, destX, destY, handle, &img, alphaImage != nullptr ? &alpha : nullptr, blendImage,
                          transFlag, wholeBody, loadingThread) < 0) {
    return -1;
  }
  return 0;
}

}  // namespace

int BltImageToGraphCore(const ZkIntRect* srcRect, int destX, int destY, int handle, const BaseImage* image,
                        const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int loadingThread) {
  if (g_GraphicsState.initialised == 0 || srcRect == nullptr || image == nullptr) return -1;
  GraphRecord* graph = LookupGraphRecord(handle, loadingThread);
  if (graph == nullptr || graph->body == nullptr) return -1;
  GraphImageBody* body = graph->body;

  BaseImage img = *image;
  BaseImage alpha;
  std::memset(&alpha, 0, sizeof(alpha));
  if (alphaImage != nullptr) alpha = *alphaImage;
  if ((body->request.cubeMap != 0) != (img.cubeFlag == 6)) return -1;

  // Block data that the body cannot take is decoded into ARGB8 copies, owned by this call;
  // the caller's images stay as they are.
  int convertImage = 0, convertAlpha = 0;
  if (body->request.texture != 0) {
    GHw_CheckImageNeedsConvert(body, img.format.kind, &convertImage, alphaImage != nullptr ? alpha.format.kind : -1,
                               &convertAlpha);
  } else {
    convertImage = IsBlockKind(img.format.kind) ? 1 : 0;
    convertAlpha = alphaImage != nullptr && IsBlockKind(alpha.format.kind) ? 1 : 0;
  }
  const bool decodeImage = convertImage != 0 && IsBlockKind(img.format.kind);
  const bool decodeAlpha = convertAlpha != 0 && alphaImage != nullptr && IsBlockKind(alpha.format.kind);
  if ((convertImage != 0 && !decodeImage) || (convertAlpha != 0 && !decodeAlpha)) return -1;
  if (decodeImage && DecompressBlockBaseImage(&img, 0) != 0) return -1;
  if (decodeAlpha && DecompressBlockBaseImage(&alpha, 0) != 0) {
    if (decodeImage) MemFree(img.pixels);
    return -1;
  }
  const int result = BltPreparedImageToGraph(graph, *srcRect, destX, destY, handle, img, alphaImage, alpha,
                                             blendImage, transFlag, wholeBody, loadingThread);
  if (decodeImage) MemFree(img.pixels);
  if (decodeAlpha) MemFree(alpha.pixels);
  return result;
}

int BltImageToGraph(const BaseImage* image, const BaseImage* alphaImage, int x, int y, int handle, int transFlag,
                    int loadingThread) {
  GraphRecord* graph = LookupGraphRecord(handle, loadingThread);
  if (graph == nullptr || graph->body == nullptr || image == nullptr) return -1;
  const ZkIntRect rect = {x, y, x + graph->width, y + graph->height};
  graph->srcX = x;
  graph->srcY = y;
  graph->srcXF = float(x);
  graph->srcYF = float(y);
  return BltImageToGraphCore(&rect, 0, 0, handle, image, alphaImage, graph->body->request.blendImage, transFlag, 0,
                             loadingThread);
}

int BltImageRectToGraph(const BaseImage* image, const BaseImage* alphaImage, const ZkIntRect* srcRect, int x, int y,
                        int handle, int transFlag, int loadingThread) {
  GraphRecord* graph = LookupGraphRecord(handle, loadingThread);
  if (graph == nullptr || graph->body == nullptr || srcRect == nullptr) return -1;
  graph->srcX = srcRect->left - x;
  graph->srcY = srcRect->top - y;
  graph->srcXF = float(graph->srcX);
  graph->srcYF = float(graph->srcY);
  return BltImageToGraphCore(srcRect, x, y, handle, image, alphaImage, graph->body->request.blendImage, transFlag, 0,
                             loadingThread);
}

int BltImageToDivGraphs(const BaseImage* image, const BaseImage* alphaImage, int partCount, int columns, int rows,
                        int floatMode, int partWidth, float partWidthF, int partHeight, float partHeightF,
                        const int* handles, int mirror, int transFlag, int loadingThread) {
  (void)floatMode;
  if (image == nullptr || handles == nullptr || IsDivGridValid(partCount, columns, rows) == 0) return -1;
  for (int i = 0; i < partCount; i++) {
    const GraphRecord* part = LookupGraphRecord(handles[i], loadingThread);
    if (part == nullptr || part->body == nullptr) return -1;
  }
  GraphRecord* first = LookupGraphRecord(handles[0], loadingThread);
  GraphImageBody* body = first->body;
  first->srcX = first->srcY = 0;
  first->srcXF = first->srcYF = 0.0f;
  int shared = 1;
  for (int i = 1; i < partCount; i++) {
    GraphRecord* part = LookupGraphRecord(handles[i], loadingThread);
    const int c = i % columns;
    const int column = mirror != 0 ? columns - 1 - c : c;
    const int row = i / columns;
    part->srcX = column * partWidth;
    part->srcY = row * partHeight;
    part->srcXF = float(column) * partWidthF;
    part->srcYF = float(row) * partHeightF;
    if (part->body == body) shared++;
  }
  const int blendImage = body->request.blendImage;

  if (shared == partCount) {
    const ZkIntRect whole = {0, 0, body->width, body->height};
    return BltImageToGraphCore(&whole, 0, 0, handles[0], image, alphaImage, blendImage, transFlag, 1, loadingThread);
  }
  for (int i = 0; i < partCount; i++) {
    const GraphRecord* part = LookupGraphRecord(handles[i], loadingThread);
    if (part == nullptr) return -1;
    const ZkIntRect rect = {part->srcX, part->srcY, part->srcX + part->width, part->srcY + part->height};
    BltImageToGraphCore(&rect, 0, 0, handles[i], image, alphaImage, blendImage, transFlag, 0, loadingThread);
  }
  return 0;
}

int FillGraphWhole(int handle, int red, int green, int blue, int alpha, int loadingThread) {
  GraphRecord* graph = LookupGraphRecord(handle, loadingThread);
  if (graph == nullptr || graph->body == nullptr) return -1;
  const GraphImageBody* body = graph->body;
  if (graph->width != body->width || graph->height != body->height) {
    return FillGraphRect(handle, 0, 0, graph->width, graph->height, red, green, blue, alpha);
  }
  red = Clamp255(red);
  green = Clamp255(green);
  blue = Clamp255(blue);
  alpha = Clamp255(alpha);

  if (body->request.texture == 0) {
    const int32_t rect[4] = {0, 0, graph->width, graph->height};
    MemImgDraw_FilledBox(&graph->view, rect, MakeScreenColorCode(red, green, blue));
    return 0;
  }

  const int result = GHw_FillGraph(graph, red, green, blue, alpha, loadingThread);
  if (result == 2) {
    // Not drawable: upload a filled image, which also becomes the Graph's restore data.
    BaseImage image;
    std::memset(&image, 0, sizeof image);
    if (AllocARGB8BaseImage(graph->width, graph->height, &image) < 0) return -1;
    ClearBaseImageToColor(&image, red, green, blue, alpha);
    TransferBitmapOrImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, handle);
    FreeBaseImagePixels(&image);
    return 0;
  }
  return result >= 0 ? 0 : -1;
}

int CopyGraphRectToGraph(int srcHandle, int srcFace, int srcMip, int left, int top, int right, int bottom, int destX,
                         int destY, int destHandle) {
  GraphicsState& g = g_GraphicsState;
  GraphRecord* dest = LookupGraphRecord(destHandle, 0);
  if (dest == nullptr || dest->body == nullptr) return -1;
  GraphRecord* src = LookupGraphRecord(srcHandle, 0);
  if (src != nullptr && src->body == nullptr) return -1;
  const int srcW = src != nullptr ? src->width : g.drawTargetWidth;
  const int srcH = src != nullptr ? src->height : g.drawTargetHeight;
  if (left < 0 || left >= right || top < 0 || top >= bottom || right > srcW || bottom > srcH) return -1;
  if (destX < 0 || destY < 0 || int64_t(destX) + (right - left) > dest->width ||
      int64_t(destY) + (bottom - top) > dest->height) {
    return -1;
  }

  if (dest->body->request.texture == 0) {
    const MEMIMG* from = src != nullptr ? &src->view : &g.screenImage;
    if (src != nullptr && src->body->request.texture != 0) return -1;
    const int32_t rect[4] = {left, top, right, bottom};
    CopyMemImgRect(&dest->view, from, rect, destX, destY);
    return 0;
  }
  return GHw_CopyGraphRect(dest, src, srcHandle, srcFace, srcMip, srcW, srcH, left, top, right, bottom, destX, destY) >=
                 0
             ? 0
             : -1;
}

int CopyScreenRectToGraph(int x1, int y1, int x2, int y2, int graph) {
  const GraphRecord* record = LookupGraphRecord(graph, 0);
  if (record == nullptr || record->width != x2 - x1 || record->height != y2 - y1) return -1;
  const RenderTargetSlot& slot = g_GraphicsState.renderTargets[0];
  return CopyGraphRectToGraph(slot.handle, slot.surface, slot.mip, x1, y1, x2, y2, 0, 0, graph);
}

int TransferBitmapOrImageToGraph(const ColorFormat* format, void* bitmap, void* alphaBitmap, int bitmapFlag,
                                 const BaseImage* image, const BaseImage* alphaImage, int x, int y, int handle) {
  const GraphicsState& g = g_GraphicsState;
  if (g.initialised == 0) return -1;
  // A bitmap (a DIB section) is copied from its own pixels, described as an image of the
  // given format.
  BaseImage bitmapImage, alphaBitmapImage;
  if (bitmapFlag != 0) {
    if (DescribeBitmapImages(format, bitmap, alphaBitmap, &bitmapImage, &alphaBitmapImage, &alphaImage) < 0) return -1;
    image = &bitmapImage;
  } else {
    bitmap = alphaBitmap = nullptr;
  }
  const int result = BltImageToGraph(image, alphaImage, x, y, handle, g.transColorOff == 0 ? 1 : 0, 0);
  if (result != 0) return result;
  KeepGraphRestoreData(g.restoreDataOff, handle, nullptr, format, bitmap, alphaBitmap, nullptr, 0, nullptr, 0, image,
                       alphaImage, 0, 0, g.transColorOff, -1, 0);
  return 0;
}
