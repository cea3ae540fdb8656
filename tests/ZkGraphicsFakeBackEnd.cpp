// The recording back end and the graphics set-up of the Graph, load and draw tests (see
// ZkGraphicsFakeBackEnd.h). In the native build it also stands in, with weak definitions,
// for the layers that have no native build and that the Graph code reaches: the queue of
// asynchronous loads (nothing can be queued, so every load runs at once) and the parts of
// the file layer the host's file table lacks (full paths are the names themselves).
#include "ZkGraphicsFakeBackEnd.h"

#include <cstring>

#include "ZkGraphicsHw.h"
#include "ZkHandle.h"
#include "ZkMemory.h"
#include "ZkSystem.h"

#if !defined(_WIN32)
#include "HostSupport.h"
#include "ZkASyncLoad.h"
#include "ZkFile.h"
#endif

// Swaps the library's global graphics, window, run and software-blitter state for a known one, and
// swaps it back when the test ends. The drawing, copying and texture twins append their name,
// integer arguments and current blend setting to this one recorder and answer 0, except the colour
// fill, whose answer a test chooses. Set-up and tear-down must come in pairs: there is one set of
// saved copies, so a second set-up in between would save the test's values over the originals.
FakeBackEnd g_FakeBackEnd;

namespace {

GraphicsState g_SavedGraphicsState;
GraphicsWinState g_SavedWinState;
LibraryRunState g_SavedRunState;
MemImgDrawState g_SavedMemImgState;

}  // namespace

// Copies the four state blocks before touching them, then overwrites the fields below. Fields not
// named here keep the value they had before the call.
void SetUpFakeGraphics(int devicePresent, int maxTextureSize, int pow2Only) {
  g_SavedGraphicsState = g_GraphicsState;
  g_SavedWinState = g_GraphicsWinState;
  g_SavedRunState = g_LibraryRunState;
  g_SavedMemImgState = g_MemImgDrawState;
  // A fresh recorder drops the calls, uploads and chosen answers of the test before.
  g_FakeBackEnd = FakeBackEnd{};

  GraphicsState& g = g_GraphicsState;
  g.initialised = 1;
  g.devicePresent = devicePresent;
  // The conditional binds last: D3D11 is selected only when a device is wanted and kFakeBackEnd is
  // true, and with either missing the selector is none.
  g_GraphicsWinState.selector = devicePresent != 0 && kFakeBackEnd ? kBackEndD3D11 : kBackEndNone;
  g.maxTextureSize = g.maxTextureWidth = g.maxTextureHeight = maxTextureSize;
  g.pow2Only = pow2Only;
  g.nonPow2Conditional = 0;
  g.squareTexturesOnly = 0;
  g.subtractBlendAvailable = 1;
  g.screenWidth = g.reportedWidth = g.drawTargetWidth = 640;
  g.screenHeight = g.reportedHeight = g.drawTargetHeight = 480;
  g.colorBits = 32;
  const int32_t area[4] = {0, 0, 640, 480};
  for (int i = 0; i < 4; i++) {
    g.drawArea[i] = area[i];
    g.drawAreaF[i] = float(area[i]);
  }
  g.drawAreaEmpty = 0;
  g.renderTargets[0] = RenderTargetSlot{DRAW_SCREEN_BACK, 0, 0};
  g.blendMode = 0;
  g.blendParam = 0;
  g.brightR = g.brightG = g.brightB = 255;
  g.blendGraph = -1;
  g.transColor = 0;
  g.whiteTextureGraph = -1;
  g.mode2D = 1;
  g_LibraryRunState.started = 1;
  BuildMemImgBlendTables();
  RegisterHandleType(HANDLETYPE_GRAPH, int32_t(sizeof(GraphRecord)), 0x40000, nullptr, OnGraphDelete, ZK_W("Graph"));
}

void TearDownFakeGraphics() {
  // Done first, while the test's state is still in force, so that any clean-up of leftover Graphs
  // sees the state they were made under.
  UnregisterHandleType(HANDLETYPE_GRAPH);
  GraphicsState& g = g_GraphicsState;
  // These buffers are reached only through the state about to be overwritten. Once the saved copy
  // is back their pointers are lost, and the blocks would leak.
  for (int i = 0; i < 3; i++) MemFree(g.tempBuffer[i]);
  MemFree(g.vertexColorBuffer);
  g_GraphicsState = g_SavedGraphicsState;
  g_GraphicsWinState = g_SavedWinState;
  g_LibraryRunState = g_SavedRunState;
  g_MemImgDrawState = g_SavedMemImgState;
}

int SetUpFakeSoftwareScreen() {
  SetUpFakeGraphics(0, 1024, 0);
  GraphicsState& g = g_GraphicsState;
  // A failure returns with the replaced globals still in place; they stay so until a tear-down
  // runs.
  if (InitScreenMemImg(&g.screenImage, 640, 480, 1) != 0) return -1;
  g.drawImage = &g.screenImage;
  AssignMemImgBlendMode(0, 0);
  AssignMemImgBright(0xFFFFFF);
  return 0;
}

void TearDownFakeSoftwareScreen() {
  GraphicsState& g = g_GraphicsState;
  // The image is a member of g_GraphicsState, so it must be released before the saved copy
  // overwrites it. The draw pointer is cleared first so that it never points at a released image.
  g.drawImage = nullptr;
  ReleaseMemImg(&g.screenImage);
  TearDownFakeGraphics();
}

int CountGraphHandles() {
  const HandleTypeSlot& slot = g_HandleTypeTable[HANDLETYPE_GRAPH];
  return slot.registered != 0 ? slot.count : 0;
}

#if defined(_WIN32)
int LiveMemoryBlocks() { return GetMemAllocCount(); }
#else
int LiveMemoryBlocks() { return HostLiveBlocks(); }

// --- The recording twins ----------------------------------------------------------------

namespace {

// Reads the blend setting at the moment of the call, so a later change in the test leaves earlier
// entries as they were.
void Record(const char* name, std::vector<int64_t> args) {
  g_FakeBackEnd.calls.push_back(FakeCall{name, std::move(args), g_GraphicsState.blendMode, g_GraphicsState.blendParam});
}

// Turns an address into the integer type of the argument list, so a test can check which body a
// call was given.
int64_t Ptr(const void* p) { return int64_t(reinterpret_cast<intptr_t>(p)); }

}  // namespace

int G_D3D11_PF_CreateGraphTexture(GraphImageBody* body, int) {
  Record("CreateGraphTexture", {Ptr(body), body->tileCount});
  return 0;
}

int G_D3D11_PF_ReleaseGraphTexture(GraphImageBody* body) {
  Record("ReleaseGraphTexture", {Ptr(body)});
  return 0;
}

// Flags kinds 1 to 7, and only while a test has set convertBlocks. Either output pointer may be
// null and is then skipped.
int G_D3D11_CheckImageNeedsConvert(GraphImageBody*, int imageKind, int* imageFlag, int alphaKind, int* alphaFlag) {
  const int convert = g_FakeBackEnd.convertBlocks;
  if (imageFlag != nullptr) *imageFlag = convert != 0 && imageKind >= 1 && imageKind <= 7 ? 1 : 0;
  if (alphaFlag != nullptr) *alphaFlag = convert != 0 && alphaKind >= 1 && alphaKind <= 7 ? 1 : 0;
  return 0;
}

int G_D3D11_PF_BltImageToGraph(const ZkIntRect* r, int destX, int destY, int graph, const BaseImage* image,
                               const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int) {
  // Tests read these by index, and the order differs from the parameters: 0 to 3 are the
  // rectangle, 4 and 5 the destination, 6 the Graph, 7 wholeBody, 8 transFlag, 9 whether an alpha
  // image came along, 10 blendImage.
  Record("BltImageToGraph", {r->left, r->top, r->right, r->bottom, destX, destY, graph, wholeBody, transFlag,
                             alphaImage != nullptr ? 1 : 0, blendImage});
  // Cleared before the check for plain pixels, so an upload of another kind leaves the list empty
  // instead of holding an earlier upload's pixels.
  g_FakeBackEnd.lastUploadPixels.clear();
  if (image->format.kind != kColorKindPlain) return 0;
  // Pixels go in row by row from the rectangle's top-left corner. In a 96-wide upload that starts
  // at (0, 0), index 40 is pixel (40, 0) and index 96 is pixel (0, 1).
  for (int y = r->top; y < r->bottom; y++) {
    for (int x = r->left; x < r->right; x++) g_FakeBackEnd.lastUploadPixels.push_back(ReadPixelAsARGB8(image, x, y));
  }
  return 0;
}

int G_D3D11_PF_FillGraphColor(GraphRecord* graph, int red, int green, int blue, int alpha) {
  Record("FillGraphColor", {graph->header.handle, red, green, blue, alpha});
  // The answer steers the caller: after a 2, FillGraphWhole goes on to upload a filled image.
  return g_FakeBackEnd.fillGraphResult;
}

int G_D3D11_PF_CopyGraphRect(GraphRecord*, GraphRecord* src, int srcHandle, int, int, int, int, int left, int top,
                             int right, int bottom, int destX, int destY) {
  Record("CopyGraphRect", {src != nullptr ? 1 : 0, srcHandle, left, top, right, bottom, destX, destY});
  return 0;
}

int G_D3D11_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int, int) {
  Record("DrawCircle", {x, y, radius, color, fill});
  return 0;
}

int G_D3D11_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  Record("DrawCircleThick", {x, y, radius, color, thickness});
  return 0;
}

int G_D3D11_DrawFilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
  Record("DrawFilledBox", {x1, y1, x2, y2, color});
  return 0;
}

int G_D3D11_DrawBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  Record("DrawBoxOutline", {x1, y1, x2, y2, color});
  return 0;
}

int G_D3D11_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  Record("DrawTriangle", {x1, y1, x2, y2, x3, y3, color, fill});
  return 0;
}

int G_D3D11_DrawGraphAt(int x, int y, float, float, GraphRecord* graph, GraphRecord* blend, int trans, int integerPos) {
  Record("DrawGraphAt", {x, y, graph->header.handle, blend != nullptr ? 1 : 0, trans, integerPos});
  return 0;
}

int G_D3D11_DrawStretchedGraph(int x1, int y1, int x2, int y2, float, float, float, float, GraphRecord* graph,
                               GraphRecord*, int trans, int integerPos) {
  Record("DrawStretchedGraph", {x1, y1, x2, y2, graph->header.handle, trans, integerPos});
  return 0;
}

int G_D3D11_DrawRotatedGraph(int x, int y, float, float, double, double, GraphRecord* graph, GraphRecord*, int trans,
                             int turnX, int turnY, int) {
  Record("DrawRotatedGraph", {x, y, graph->header.handle, trans, turnX, turnY});
  return 0;
}

int G_D3D11_DrawGraphFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphRecord*, GraphRecord*, int trans, int) {
  // The casts truncate toward zero, so a corner at 10.75 is recorded as 10.
  Record("DrawGraphFourCorners", {int64_t(x1), int64_t(y1), int64_t(x2), int64_t(y2), int64_t(x3), int64_t(y3),
                                  int64_t(x4), int64_t(y4), trans});
  return 0;
}

int G_D3D11_DrawGraphRectList(const GraphRectList* list, GraphRecord*, GraphRecord*) {
  Record("DrawGraphRectList", {list->count});
  return 0;
}

int G_D3D11_DrawVertexArray(const VERTEX2D* vertices, int count, int topology, GraphRecord* graph, int drawFlags, int,
                            int, int, int) {
  // A draw without a Graph is recorded as -5 in the handle's place.
  Record("DrawVertexArray", {count, topology, graph != nullptr ? graph->header.handle : -5, drawFlags});
  // Takes a copy, so the recorded vertices outlive the caller's array.
  g_FakeBackEnd.lastVertices.assign(vertices, vertices + count);
  return 0;
}

// --- Layers without a native build --------------------------------------------------------

#define ZK_TEST_WEAK __attribute__((weak))

// A weak definition gives way to a strong one of the same name at link time, so linking the real
// layer replaces these without a clash.
ZK_TEST_WEAK int32_t DeleteASyncLoadRecord(int32_t, int32_t) { return -1; }
ZK_TEST_WEAK ASyncLoadRecord* AllocASyncLoadRecord(int32_t) { return nullptr; }
ZK_TEST_WEAK int32_t EnqueueASyncLoad(ASyncLoadRecord*) { return -1; }
// Moves the offset on by the 4 bytes of an integer but stores nothing.
ZK_TEST_WEAK int32_t PackASyncParamInt(uint8_t*, int32_t* offset, int32_t) {
  *offset += 4;
  return 0;
}
ZK_TEST_WEAK int32_t PackASyncParamString(uint8_t*, int32_t*, const ZkWChar*) { return -1; }
ZK_TEST_WEAK int32_t PackASyncParamStruct(uint8_t*, int32_t*, const void*, int32_t) { return -1; }
ZK_TEST_WEAK int32_t UnpackASyncParamInt(const uint8_t*, int32_t*) { return 0; }
ZK_TEST_WEAK const ZkWChar* UnpackASyncParamString(const uint8_t*, int32_t*) { return nullptr; }
ZK_TEST_WEAK const void* UnpackASyncParamStruct(const uint8_t*, int32_t*) { return nullptr; }

// Looks the table up at each call, so a change of stream functions takes effect at the next open.
ZK_TEST_WEAK uintptr_t StreamFunc_Open(const ZkWChar* path, int useCache, int blockRead, int asyncRead) {
  return StreamFunc_GetTable()->Open(path, useCache, blockRead, asyncRead);
}
ZK_TEST_WEAK int StreamFunc_Close(uintptr_t handle) { return StreamFunc_GetTable()->Close(handle); }
// Copies the name with its terminator. outBytes counts bytes, not characters: a 3-character name
// needs (3 + 1) * sizeof(ZkWChar). A name that does not fit gives -1 and leaves the output
// untouched.
ZK_TEST_WEAK int BuildFullPathWide(const ZkWChar* path, ZkWChar* out, uint64_t outBytes, const ZkWChar*) {
  uint64_t n = 0;
  while (path[n] != 0) n++;
  if ((n + 1) * sizeof(ZkWChar) > outBytes) return -1;
  std::memcpy(out, path, (n + 1) * sizeof(ZkWChar));
  return 0;
}
#endif
