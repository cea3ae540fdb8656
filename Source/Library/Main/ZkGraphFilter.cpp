// ZkGraphFilter: the graph filter and blend frame, the software steps and workers. See
// ZkGraphFilter.h.
#include "ZkGraphFilter.h"

#include <cstring>

#include "Morvane.h"
#include "ZkGraphFilterDevice.h"
#include "ZkGraphFilterSoft.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"
#include "ZkMovie.h"

// Runs one filter or blend over a rectangle of a Graph, from a variable argument list to the
// written result. The public calls pass their arguments to RunGraphFilterOrBlend, which checks the
// handles, clips the rectangle and fills a GraphFilterJob and a GraphFilterParams; RunPasses then
// calls a worker for each pass. A FilterSoft worker first brings its values into range, then
// either hands them to a FilterDispatch function for the Direct3D 9 or 11 half, or reads the
// pixels into work images, loops over them on the CPU and writes them back. The job carries the
// state between these steps, so begin, loop and end must run in that order. The global below keeps
// shader handles, gauss weights and gamma tables from one run to the next.
GraphFilterGlobals g_GraphFilterGlobals = [] {
  GraphFilterGlobals g;
  std::memset(&g, 0, sizeof g);
  // A handle of 0 would pass for an existing one, since PrepareLevelGammaGraph tests its slot for
  // a value below 0. After the memset the slots therefore need -1 to count as empty.
  for (int32_t& slot : g.shaderHandles) slot = -1;
  // Gamma is raised to at least 0.001 before it is compared with the cached value, so this start
  // value differs from any gamma in use and the first Level run builds its table.
  const float unset = -10000000.0f;
  // This slot of the int32_t array holds the bits of a float, hence the memcpy. It has to follow
  // the loop, which has just written -1 over it.
  std::memcpy(&g.shaderHandles[kFilterSlotLevelGammaValue], &unset, sizeof unset);
  g.gauss.lastStrength = unset;
  g.gammaTableValue = unset;
  return g;
}();

namespace {

// The switch between the two routes: with exactly 1 the workers go to the device half, with any
// other value they run the CPU loops.
bool ShadersReady() { return g_GraphFilterGlobals.shaderAvailable == 1; }

// Looks at the selector alone, while OnD3D9 also asks for the shaders. A dispatcher that needs
// both on Direct3D 11 has to add ShadersReady() itself.
bool OnD3D11() { return g_GraphicsWinState.selector == 2; }
// Direct3D 9 with its filter shaders.
bool OnD3D9() { return g_GraphicsWinState.selector == 1 && ShadersReady(); }

// The answer of a dispatcher whose device half is not built: 0 without a device, -1 with one.
int DeviceHalfMissing() {
  const int selector = g_GraphicsWinState.selector;
  return selector == 1 || selector == 2 ? -1 : 0;
}

// Width and height of a valid (loaded) Graph or ShadowMap, or of the back screen for -2.
bool TargetSize(int handle, bool allowScreen, int* w, int* h, GraphRecord** record) {
  *record = nullptr;
  // The record stays null for the back screen, as it does for a ShadowMap below, so a true answer
  // does not promise a Graph record. RunGraphFilterOrBlend allows the screen for the destination
  // but not for the source.
  if (handle == -2 && allowScreen) return GetMainScreenSize(w, h) == 0;
  if (GraphRecord* graph = LookupGraphRecord(handle, 0)) {
    *record = graph;
    *w = graph->width;
    *h = graph->height;
    return true;
  }
  if (ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) {
    *w = map->width;
    *h = map->height;
    return true;
  }
  return false;
}

// Lets the movie behind a Graph move on before its pixels are read; a negative movie handle means
// there is none. The null test is needed because TargetSize gives no record for a ShadowMap
// source.
void AdvanceMovie(const GraphRecord* graph) {
  if (graph != nullptr && graph->body != nullptr && graph->body->movie >= 0) UpdateMovieFrame(graph->body->movie, 0);
}

// Accepts the same kinds of target as TargetSize with allowScreen set. RunPasses tests each pass
// target with it before the worker runs, because the target is picked anew for every pass.
bool PassTargetValid(int handle) {
  return handle == -2 || LookupGraphRecord(handle, 0) != nullptr || LookupShadowMapRecord(handle, 0) != nullptr;
}

// Turns an argument on a 255 scale into percent: 255 gives 100, 51 gives 20 and -255 gives -100.
// Nothing is clamped here; that is left to the workers.
float Hundredths255(int v) { return static_cast<float>(v) * 100.0f / 255.0f; }

// A (colour code, alpha) pair as a 0-1 float colour (r, g, b, a).
void ColourFromCode(unsigned int code, int alpha, float out[4]) {
  int r = 0, g = 0, b = 0;
  SplitScreenColorCode(code, &r, &g, &b);
  MakeColorF(out, static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
             static_cast<float>(alpha) / 255.0f);
}

void FreeJobImages(GraphFilterJob* job) {
  FreeBaseImagePixels(&job->sourceImage);
  FreeBaseImagePixels(&job->blendImage);
  FreeBaseImagePixels(&job->outputImage);
}

// Clears (x, y, w, h) of a Graph to (0, 0, 0, 0); nothing when the image cannot be made.
void ClearGraphRect(int handle, int x, int y, int w, int h) {
  BaseImage clear;
  std::memset(&clear, 0, sizeof clear);
  if (AllocARGB8BaseImage(w, h, &clear) != 0 || clear.pixels == nullptr) return;
  ClearBaseImageToColor(&clear, 0, 0, 0, 0);
  const ZkIntRect whole = {0, 0, w, h};
  BltImageToGraphCore(&whole, x, y, handle, &clear, nullptr, 0, 0, 0, 0);
  FreeBaseImagePixels(&clear);
}

// The common shape of the one-image software workers: begin (fresh output unless
// `keepDestination`), the loop over the work images, end.
template <typename Loop>
int RunSoftware(GraphFilterJob* job, int keepDestination, Loop loop) {
  // The flag is turned round for FilterSoft_BeginImages: keepDestination 1 becomes freshOutput 0,
  // which loads the destination's present pixels into the output image. With 0 the output is a
  // newly allocated image that nothing here clears. The two -1 and the null rectangle take size
  // and area from the job.
  if (FilterSoft_BeginImages(job, keepDestination != 0 ? 0 : 1, -1, -1, nullptr) != 0) return -1;
  loop(&job->sourceImage, &job->outputImage);
  FilterSoft_EndImages(job);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Dispatchers

int FilterDispatch_BltBegin(GraphFilterJob* job, const GraphFilterParams* params) {
  if (OnD3D11()) return G_D3D11_Filter_BltBegin(job);
  if (OnD3D9()) return G_D3D_Filter_BltBegin(job, params);
  // On this path passCount keeps the 0 it got when the job was cleared, so RunPasses makes no pass
  // and returns -1, its result never having left the starting -1.
  if (ShadersReady()) return DeviceHalfMissing();
  // Every software worker finishes its whole work in one call.
  job->passCount = 1;
  // blendFlag is tested as well because filter and blend types are both numbered from 0, so the
  // type alone does not tell a gauss filter from a blend.
  job->workCopy = job->type == kFilterGauss && job->blendFlag == 0 ? 1 : 0;
  if (job->destX != job->x1 || job->destY != job->y1) job->workCopy = 1;
  return 0;
}

// Decides where the coming pass reads and writes. In software the pass writes straight to the
// job's destination, and passSource stays as RunPasses left it.
int FilterDispatch_CheckWorkFormat(GraphFilterJob* job, int* passSource, int* passTarget) {
  if (OnD3D11() && ShadersReady()) return G_D3D11_Filter_SelectPassTarget(job, passSource, passTarget);
  if (OnD3D9()) return G_D3D_Filter_SelectPassTarget(job, passSource, passTarget);
  if (ShadersReady()) return DeviceHalfMissing();
  *passTarget = job->target;
  // With one software pass, passSource is still the original source here, so source and
  // destination are the job's own.
  return 0;
}

// Direct3D 11 has no end step.
int FilterDispatch_BltEnd() {
  if (OnD3D9()) return G_D3D_Filter_BltEnd();
  return ShadersReady() && !OnD3D11() ? DeviceHalfMissing() : 0;
}
// The software route answers 0 with nothing to do, since FilterSoft_EndImages has already written
// the destination. RunPasses also calls this after a failed pass, with a lastResult other than 0,
// so a device half must expect that.
int FilterDispatch_CopyToDest(GraphFilterJob* job, int lastTarget, int lastResult) {
  if (OnD3D11() && ShadersReady()) return G_D3D11_Filter_CopyToDest(job, lastTarget, lastResult);
  if (OnD3D9()) return G_D3D_Filter_CopyToDest(job, lastTarget, lastResult);
  return ShadersReady() ? DeviceHalfMissing() : 0;
}
// From here on the dispatchers do not test ShadersReady() for Direct3D 11, so a caller has to do
// it first, as the workers and RunWorker do.
int FilterDispatch_ScaleBicubic(GraphFilterJob* job, int newWidth, int newHeight) {
  if (OnD3D9()) return G_D3D_Filter_ScaleBicubic(job, newWidth, newHeight);
  return OnD3D11() ? G_D3D11_Filter_ScaleBicubic(job, newWidth, newHeight) : DeviceHalfMissing();
}
int FilterDispatch_ScaleLanczos3(GraphFilterJob* job, int newWidth, int newHeight) {
  if (OnD3D9()) return G_D3D_Filter_ScaleLanczos3(job, newWidth, newHeight);
  return OnD3D11() ? G_D3D11_Filter_ScaleLanczos3(job, newWidth, newHeight) : DeviceHalfMissing();
}
// cb and cr arrive in the range -0.5 to 0.5, as FilterSoft_Mono has scaled and clamped them.
int FilterDispatch_Mono(GraphFilterJob* job, float cb, float cr) {
  if (OnD3D9()) return G_D3D_Filter_Mono(job, cb, cr);
  return OnD3D11() ? G_D3D11_Filter_Mono(job, cb, cr) : DeviceHalfMissing();
}
// weights points into the global gauss cache, which the next gauss run may fill with other values,
// so a device half should use it up within the call.
int FilterDispatch_Gauss(GraphFilterJob* job, int width, float strength, const float* weights) {
  if (OnD3D9()) return G_D3D_Filter_Gauss(job, width, strength, weights);
  return OnD3D11() ? G_D3D11_Filter_Gauss(job, width, strength, weights) : DeviceHalfMissing();
}
int FilterDispatch_DownScale(GraphFilterJob* job, int factor) {
  if (OnD3D9()) return G_D3D_Filter_DownScale(job, factor);
  return OnD3D11() ? G_D3D11_Filter_DownScale(job, factor) : DeviceHalfMissing();
}
// The threshold is in the range 0 to 1 here. fillColor may be null when fillFlag is 0.
int FilterDispatch_BrightClip(GraphFilterJob* job, int kind, float threshold, int fillFlag, const float* fillColor,
                              int pma) {
  if (OnD3D9()) return G_D3D_Filter_BrightClip(job, kind, threshold, fillFlag, fillColor, pma);
  return OnD3D11() ? G_D3D11_Filter_BrightClip(job, kind, threshold, fillFlag, fillColor, pma) : DeviceHalfMissing();
}
int FilterDispatch_BrightScale(GraphFilterJob* job, int minimum, int maximum, int pma) {
  if (OnD3D9()) return G_D3D_Filter_BrightScale(job, minimum, maximum, pma);
  return OnD3D11() ? G_D3D11_Filter_BrightScale(job, minimum, maximum, pma) : DeviceHalfMissing();
}
// The hue is given in sixths of a turn, so half a turn arrives as 3.0.
int FilterDispatch_Hsb(GraphFilterJob* job, int hueMode, float hue, float saturation, float bright, int pma) {
  if (OnD3D9()) return G_D3D_Filter_Hsb(job, hueMode, hue, saturation, bright, pma);
  return OnD3D11() ? G_D3D11_Filter_Hsb(job, hueMode, hue, saturation, bright, pma) : DeviceHalfMissing();
}
int FilterDispatch_Invert(GraphFilterJob* job, int pma) {
  if (OnD3D9()) return G_D3D_Filter_Invert(job, pma);
  return OnD3D11() ? G_D3D11_Filter_Invert(job, pma) : DeviceHalfMissing();
}
// The limits are in the range 0 to 1. The gamma Graph in the shader handle slots has to be brought
// up to date before this call, which FilterSoft_Level does through PrepareLevelGammaGraph.
int FilterDispatch_Level(GraphFilterJob* job, float inMin, float inMax, float gamma, float outMin, float outMax,
                         int pma) {
  if (OnD3D9()) return G_D3D_Filter_Level(job, inMin, inMax, gamma, outMin, outMax, pma);
  return OnD3D11() ? G_D3D11_Filter_Level(job, inMin, inMax, gamma, outMin, outMax, pma) : DeviceHalfMissing();
}
int FilterDispatch_TwoColor(GraphFilterJob* job, float threshold, const float* low, const float* high, int pma) {
  if (OnD3D9()) return G_D3D_Filter_TwoColor(job, threshold, low, high, pma);
  return OnD3D11() ? G_D3D11_Filter_TwoColor(job, threshold, low, high, pma) : DeviceHalfMissing();
}
int FilterDispatch_GradientMap(GraphFilterJob* job, int gradientGraph, int reverse, int pma) {
  if (OnD3D9()) return G_D3D_Filter_GradientMap(job, gradientGraph, reverse, pma);
  return OnD3D11() ? G_D3D11_Filter_GradientMap(job, gradientGraph, reverse, pma) : DeviceHalfMissing();
}
// Both colours are four bytes packed in memory order B, G, R, A, as UnpackParams lays them out.
int FilterDispatch_Replacement(GraphFilterJob* job, uint32_t target, uint32_t replacement, int pma) {
  if (OnD3D9()) return G_D3D_Filter_Replacement(job, target, replacement, pma);
  return OnD3D11() ? G_D3D11_Filter_Replacement(job, target, replacement, pma) : DeviceHalfMissing();
}
int FilterDispatch_PremultipliedAlpha(GraphFilterJob* job) {
  if (OnD3D9()) return G_D3D_Filter_PremultipliedAlpha(job);
  return OnD3D11() ? G_D3D11_Filter_PremultipliedAlpha(job) : DeviceHalfMissing();
}
int FilterDispatch_InterpolatedAlpha(GraphFilterJob* job) {
  if (OnD3D9()) return G_D3D_Filter_InterpolatedAlpha(job);
  return OnD3D11() ? G_D3D11_Filter_InterpolatedAlpha(job) : DeviceHalfMissing();
}
int FilterDispatch_YuvToRgb(GraphFilterJob* job, int chromaGraph) {
  if (OnD3D9()) return G_D3D_Filter_YuvToRgb(job, chromaGraph);
  return OnD3D11() ? G_D3D11_Filter_YuvToRgb(job, chromaGraph) : DeviceHalfMissing();
}
// Keep in step with FilterDispatch_YuvToRgb: 1 for the back ends whose device half it calls.
int FilterDispatch_YuvToRgbReady() { return ShadersReady() && (OnD3D11() || OnD3D9()) ? 1 : 0; }
int FilterDispatch_BlendBasic(GraphFilterJob* job) {
  if (OnD3D9()) return G_D3D_Filter_BlendBasic(job);
  return OnD3D11() ? G_D3D11_Filter_BlendBasic(job) : DeviceHalfMissing();
}
int FilterDispatch_BlendChannelMix(GraphFilterJob* job, int red, int green, int blue, int alpha, int pma) {
  if (OnD3D9()) return G_D3D_Filter_BlendChannelMix(job, red, green, blue, alpha, pma);
  return OnD3D11() ? G_D3D11_Filter_BlendChannelMix(job, red, green, blue, alpha, pma) : DeviceHalfMissing();
}

// Forgets the handles without deleting what they refer to, so releasing those objects is up to the
// caller.
int ResetFilterShaderHandles() {
  for (int i = 0; i < kFilterShaderSlots; i++) {
    // The gamma value slot holds the bits of a float and no handle, so it is left out. Its gamma
    // Graph slot does become -1, which makes PrepareLevelGammaGraph create a new Graph on the next
    // Level run.
    if (i != kFilterSlotLevelGammaValue) g_GraphFilterGlobals.shaderHandles[i] = -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Software steps

int FilterSoft_ReadGraphRect(int handle, BaseImage* out, const int32_t* rect) {
  // Done before the first early return, so that a caller which frees the image after a failure
  // finds null pixels in it.
  std::memset(out, 0, sizeof *out);
  GraphRecord* graph = nullptr;
  // The back screen has no Graph record. graph stays null for it, which leads to the single lock
  // further down.
  if (handle != -2) {
    graph = LookupGraphRecord(handle, 0);
    if (graph == nullptr) return -1;
  }
  int32_t r[4] = {0, 0, 0, 0};
  // The four values are left, top, right and bottom, with right and bottom exclusive. Without a
  // rectangle, left and top stay 0 and the Graph's size fills the other two.
  if (rect != nullptr) {
    std::memcpy(r, rect, sizeof r);
  } else if (GetGraphDimensions(handle, &r[2], &r[3]) != 0) {
    return -1;
  }
  const int w = r[2] - r[0], h = r[3] - r[1];
  if (w <= 0 || h <= 0 || AllocARGB8BaseImage(w, h, out) != 0 || out->pixels == nullptr) {
    FreeBaseImagePixels(out);
    return -1;
  }
  // A Graph kept in textures on a device may be spread over several draw tiles, each of which is
  // locked by itself. Everything else, the back screen included, is read with one lock.
  const bool textures = graph != nullptr && graph->body != nullptr && graph->body->request.texture != 0 &&
                        g_GraphicsState.devicePresent != 0;
  if (!textures) {
    const ZkIntRect area = {r[0], r[1], r[2], r[3]};
    BaseImage view;
    if (LockDrawScreenPixels(&area, &view, handle, 0, 0, 1, 0) != 0) {
      FreeBaseImagePixels(out);
      return -1;
    }
    // The copy has to stand between lock and unlock, because view describes pixels that are held
    // just for that time.
    CopyBaseImageRect(0, 0, w, h, 0, 0, &view, out);
    UnlockDrawScreenPixels();
    return 0;
  }
  // Gathers the wanted rectangle tile by tile. dest is a tile's place in the Graph and src its
  // place in the texture, so cutting the left or top edge has to move both.
  for (int i = 0; i < graph->drawTileCount; i++) {
    const GraphDrawTile& piece = graph->drawTiles[i];
    int px = piece.destX, py = piece.destY, tx = piece.srcX, ty = piece.srcY;
    int pw = piece.width, ph = piece.height;
    // Passes over tiles that do not touch the rectangle. Tiles that merely share an edge are
    // passed over too, since the right and bottom edges are exclusive.
    if (!(px < r[2] && px + pw > r[0] && py < r[3] && py + ph > r[1])) continue;
    // Take a rectangle from x 100 to 300 and tiles 256 wide. The first tile, at 0, gets tx raised
    // by 100, pw cut to 156 and px set to 100. px must change last, as the other two are worked
    // out from its old value.
    if (px < r[0]) { tx += r[0] - px; pw -= r[0] - px; px = r[0]; }
    // Continuing the example, the second tile, at 256, would end at 512, so pw becomes 300 - 256 =
    // 44. Together with the first tile's 156 columns that makes the 200 wanted.
    if (px + pw > r[2]) pw = r[2] - px;
    if (py < r[1]) { ty += r[1] - py; ph -= r[1] - py; py = r[1]; }
    if (py + ph > r[3]) ph = r[3] - py;
    const ZkIntRect area = {tx, ty, tx + pw, ty + ph};
    BaseImage view;
    // The last argument picks the tile to lock, and area is in that tile's own texture
    // coordinates.
    if (LockDrawScreenPixels(&area, &view, handle, 0, 0, 1, i) != 0) {
      FreeBaseImagePixels(out);
      return -1;
    }
    // Taking off the rectangle's corner turns Graph coordinates into image coordinates: in the
    // example the tiles land at x 0 and x 156.
    CopyBaseImageRect(0, 0, pw, ph, px - r[0], py - r[1], &view, out);
    UnlockDrawScreenPixels();
  }
  return 0;
}

int FilterSoft_BeginImages(GraphFilterJob* job, int freshOutput, int width, int height, const int32_t* rect) {
  const int32_t jobRect[4] = {job->x1, job->y1, job->x2, job->y2};
  const int32_t* area = rect != nullptr ? rect : jobRect;
  int w = area[2] - area[0], h = area[3] - area[1];
  // Lets the output differ in size from the area that is read. Down-scaling a 64 x 32 rectangle by
  // 4 passes 16 x 8 here, while the source image stays 64 x 32. A negative value in either one
  // keeps the area's size.
  if (width >= 0 && height >= 0) {
    w = width;
    h = height;
  }
  job->workWidth = w;
  job->workHeight = h;
  // All three are cleared before the first read, so that FreeJobImages, after a failure halfway,
  // finds null pixels in the images that were not reached.
  std::memset(&job->sourceImage, 0, sizeof job->sourceImage);
  std::memset(&job->blendImage, 0, sizeof job->blendImage);
  std::memset(&job->outputImage, 0, sizeof job->outputImage);
  bool ok = FilterSoft_ReadGraphRect(job->source, &job->sourceImage, area) == 0;
  if (ok && job->blendFlag != 0) ok = FilterSoft_ReadGraphRect(job->blendGraph, &job->blendImage, area) == 0;
  if (ok) {
    if (freshOutput != 0) {
      ok = AllocARGB8BaseImage(w, h, &job->outputImage) == 0 && job->outputImage.pixels != nullptr;
    } else {
      // This is the very place FilterSoft_EndImages writes to later, so pixels the loop does not
      // touch go back with the values they had.
      const int32_t dest[4] = {job->destX, job->destY, job->destX + w, job->destY + h};
      ok = FilterSoft_ReadGraphRect(job->target, &job->outputImage, dest) == 0;
    }
  }
  if (!ok) {
    FreeJobImages(job);
    return -1;
  }
  return 0;
}

// Delivers the output image and frees the work images. The target decides the way: the software
// screen takes it through a temporary Graph, the device's back screen through a direct draw, and a
// Graph through a plain image copy.
int FilterSoft_EndImages(GraphFilterJob* job) {
  FreeBaseImagePixels(&job->sourceImage);
  FreeBaseImagePixels(&job->blendImage);
  if (job->outputImage.pixels != nullptr) {
    if (job->target == -2 && g_GraphicsState.devicePresent == 0) {
      // The software screen takes the result as a copy: an unscaled draw in mode 0 with trans
      // 0 and no bright colour copies the Graph's pixels (mode 14 draws nothing there).
      GraphicsState& g = g_GraphicsState;
      int mode = 0, parameter = 0;
      GetBlendModeState(&mode, &parameter);
      // The brightness is kept with the blend mode because both affect a draw and both are changed
      // below.
      const int red = g.brightR, green = g.brightG, blue = g.brightB;
      const int graph = CreateGraphFromBaseImage(&job->outputImage, nullptr, 0, 0);
      // The draw state is touched only once the temporary Graph exists, and it is put back before
      // that Graph is deleted.
      if (graph >= 0) {
        SetBlendModeState(0, 255);
        SetDrawBrightRGB(255, 255, 255);
        DrawGraphAt(job->destX, job->destY, graph, 0);
        SetBlendModeState(mode, parameter);
        SetDrawBrightRGB(red, green, blue);
        DeleteHandle(graph);
      }
    } else if (job->target == -2) {
      int mode = 0, parameter = 0;
      // The result has to go out in mode 14 whatever the caller had set, so the caller's mode and
      // parameter are read first and restored after the draw.
      GetBlendModeState(&mode, &parameter);
      SetBlendModeState(14, 255);
      DrawBaseImageAt(job->destX, job->destY, &job->outputImage);
      SetBlendModeState(mode, parameter);
    } else {
      // The work size is the size of the output, not of the source rectangle, so a down-scaled
      // result is copied at its reduced size.
      const ZkIntRect whole = {0, 0, job->workWidth, job->workHeight};
      BltImageToGraphCore(&whole, job->destX, job->destY, job->target, &job->outputImage, nullptr, 0, 0, 0, 0);
    }
  }
  FreeBaseImagePixels(&job->outputImage);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Workers

int FilterSoft_Mono(GraphFilterJob* job, float cb, float cr) {
  // Takes percent to the range -0.5 to 0.5. An argument of 255 came through Hundredths255 as 100
  // and ends as 0.5; -51 came as -20 and ends as -0.1. It is done before the branch so that both
  // routes see the same values.
  const auto half = [](float v) { v /= 200.0f; return v < -0.5f ? -0.5f : v > 0.5f ? 0.5f : v; };
  cb = half(cb);
  cr = half(cr);
  if (ShadersReady()) return FilterDispatch_Mono(job, cb, cr);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Mono(s, o, cb, cr); });
}

int FilterSoft_DownScale(GraphFilterJob* job, int factor) {
  // RunGraphFilterOrBlend and UnpackParams already round the factor to one of these three, so this
  // stops direct callers with another factor, 0 included, before the division.
  if (factor != 2 && factor != 4 && factor != 8) return -1;
  if (ShadersReady()) return FilterDispatch_DownScale(job, factor);
  // The division drops the remainder: 65 pixels at factor 8 give 8. A side shorter than the factor
  // gives 0 and fails before any image is read.
  const int w = (job->x2 - job->x1) / factor, h = (job->y2 - job->y1) / factor;
  if (w <= 0 || h <= 0) return -1;
  // The source image covers the whole rectangle; the output is w x h.
  const int32_t area[4] = {job->x1, job->y1, job->x2, job->y2};
  if (FilterSoft_BeginImages(job, 1, w, h, area) != 0) return -1;
  FilterLoop_DownScale(&job->sourceImage, &job->outputImage, factor);
  // In place, the source rectangle is cleared once the source was read and before the
  // result is written, so the result lands on a cleared rectangle.
  if (job->clearAfterFirstPass != 0 && job->passIndex == 0 && job->source == job->target) {
    ClearGraphRect(job->source, job->x1, job->y1, job->x2 - job->x1, job->y2 - job->y1);
  }
  FilterSoft_EndImages(job);
  return 0;
}

int FilterSoft_BrightClip(GraphFilterJob* job, int kind, float threshold, int fillFlag, const float* fillColor,
                          int pma) {
  if (kind != 2 && kind != 5) return -1;
  // A flag of 1 promises a colour. RunWorker passes null just when the flag is 0, and the software
  // route then uses a zero colour in its place.
  if (fillFlag == 1 && fillColor == nullptr) return -1;
  float t = threshold / 255.0f;
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  if (ShadersReady()) return FilterDispatch_BrightClip(job, kind, t, fillFlag, fillColor, pma);
  // The limit counts in 4096ths of a brightness step so that the loop can compare integers. A
  // threshold of 128 becomes about 128 x 4096 = 524288.
  const int limit = static_cast<int>(t * 255.0f * 4096.0f);
  const float none[4] = {0, 0, 0, 0};
  const FilterColor8 fill = FilterSoft_ColorFromFloats(fillColor != nullptr ? fillColor : none, pma);
  // The 1 loads the destination's pixels before the loop, so a pixel the loop does not write keeps
  // what the destination had there.
  return RunSoftware(job, 1, [&](const BaseImage* s, BaseImage* o) {
    FilterLoop_BrightClip(s, o, kind, limit, fillFlag, fill, pma);
  });
}

int FilterSoft_Invert(GraphFilterJob* job, int pma) {
  if (ShadersReady()) return FilterDispatch_Invert(job, pma);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Invert(s, o, pma); });
}

int FilterSoft_TwoColor(GraphFilterJob* job, float threshold, const float* low, const float* high, int pma) {
  if (low == nullptr || high == nullptr) return -1;
  if (ShadersReady()) return FilterDispatch_TwoColor(job, threshold, low, high, pma);
  // In 4096ths of a step, as in the bright clip, but the threshold is neither divided nor clamped
  // first. The device route gets it unscaled.
  const int limit = static_cast<int>(threshold * 4096.0f);
  const FilterColor8 lo = FilterSoft_ColorFromFloats(low, pma), hi = FilterSoft_ColorFromFloats(high, pma);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_TwoColor(s, o, limit, lo, hi, pma); });
}

int FilterSoft_GradientMap(GraphFilterJob* job, int gradientGraph, int reverse, int pma) {
  if (ShadersReady()) return FilterDispatch_GradientMap(job, gradientGraph, reverse, pma);
  int gw = 0;
  BaseImage gradient;
  if (GetGraphDimensions(gradientGraph, &gw, nullptr) != 0 || FilterSoft_ReadGraphRect(gradientGraph, &gradient, nullptr) != 0) {
    return -1;
  }
  uint32_t table[256];
  // The gradient is reduced to 256 colours and its image freed before the work images are made.
  // The lambda holds the table by reference, which works because RunSoftware finishes the loop
  // before it returns.
  FilterSoft_BuildGradientTable(&gradient, reverse, pma, table);
  FreeBaseImagePixels(&gradient);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_GradientMap(s, o, table, pma); });
}

int FilterSoft_Replacement(GraphFilterJob* job, uint32_t target, uint32_t replacement, int pma) {
  if (ShadersReady()) return FilterDispatch_Replacement(job, target, replacement, pma);
  FilterColor8 t, n;
  // Copying the bytes keeps their order in memory, B, G, R, A, whatever the byte order of the
  // machine's integers.
  std::memcpy(&t, &target, 4);
  std::memcpy(&n, &replacement, 4);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Replacement(s, o, t, n, pma); });
}

int FilterSoft_PremultipliedAlpha(GraphFilterJob* job) {
  if (ShadersReady()) return FilterDispatch_PremultipliedAlpha(job);
  return RunSoftware(job, 0, [](const BaseImage* s, BaseImage* o) { FilterLoop_PremultipliedAlpha(s, o); });
}

int FilterSoft_InterpolatedAlpha(GraphFilterJob* job) {
  if (ShadersReady()) return FilterDispatch_InterpolatedAlpha(job);
  return RunSoftware(job, 0, [](const BaseImage* s, BaseImage* o) { FilterLoop_InterpolatedAlpha(s, o); });
}

int FilterSoft_BrightScale(GraphFilterJob* job, int minimum, int maximum, int pma) {
  // Capping the minimum at 254 leaves room for the step below: 254 and 254 become 254 and 255,
  // still within a byte. The two ends therefore always differ, and a division by hi - lo cannot
  // meet 0.
  int lo = minimum < 0 ? 0 : minimum > 254 ? 254 : minimum;
  int hi = maximum < 1 ? 1 : maximum > 255 ? 255 : maximum;
  if (lo == hi) hi = lo + 1;
  if (ShadersReady()) return FilterDispatch_BrightScale(job, lo, hi, pma);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_BrightScale(s, o, lo, hi, pma); });
}

int FilterSoft_Hsb(GraphFilterJob* job, int hueMode, float hue, float saturation, float bright, int pma) {
  float turns = 0, sat = 0, brightF = 0;
  // One call gives both forms, the constants for the CPU loop and the three floats for the device,
  // so the two routes start from the same conversion.
  const FilterHsbConstants k = FilterSoft_HsbConstants(hueMode, hue, saturation, bright, &turns, &sat, &brightF);
  if (ShadersReady()) return FilterDispatch_Hsb(job, hueMode, turns * 6.0f, sat, brightF, pma);
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) { FilterLoop_Hsb(s, o, k, pma); });
}

namespace {

// The device half's 256 x 1 gamma Graph, made on first use and rebuilt when the gamma moves.
void PrepareLevelGammaGraph(float g) {
  int32_t* slots = g_GraphFilterGlobals.shaderHandles;
  float stored;
  std::memcpy(&stored, &slots[kFilterSlotLevelGammaValue], sizeof stored);
  // A newly made Graph goes on to be filled without any comparison. An existing one is filled
  // again only when the gamma has moved by more than 0.0001.
  if (slots[kFilterSlotLevelGammaGraph] < 0) {
    GraphSetupParams params;
    InitGraphSetupParamsPlain(&params, 32, 0, 0);
    slots[kFilterSlotLevelGammaGraph] = CreateBlankGraph(&params, 256, 1, 0, 0, 0, 0, 0);
    if (slots[kFilterSlotLevelGammaGraph] >= 0) {
      // Hands over the address of the slot itself, so the slot has to stay where it is for as long
      // as the handle lives; it does, being part of a global.
      SetHandleLostFlagPointer(slots[kFilterSlotLevelGammaGraph], &slots[kFilterSlotLevelGammaGraph]);
    }
    stored = -10000000.0f;
  } else if (stored - g <= 0.0001f && g - stored <= 0.0001f) {
    return;
  }
  BaseImage image;
  std::memset(&image, 0, sizeof image);
  if (AllocXRGB8BaseImage(256, 1, &image) != 0 || image.pixels == nullptr) return;
  int32_t table[256];
  FilterSoft_BuildGammaTable(g, table);
  uint8_t* p = static_cast<uint8_t*>(image.pixels);
  // Writes one table entry to all four bytes of a pixel, so each channel reads the same value: an
  // entry of 128 becomes the bytes 80 80 80 80 in hexadecimal.
  for (int i = 0; i < 256; i++) std::memset(p + i * 4, table[i], 4);
  const ZkIntRect whole = {0, 0, 256, 1};
  BltImageToGraphCore(&whole, 0, 0, slots[kFilterSlotLevelGammaGraph], &image, nullptr, 0, 0, 0, 0);
  // The gamma is noted after the upload. A failed allocation above returns earlier and so does not
  // record a gamma that the Graph has not received.
  std::memcpy(&slots[kFilterSlotLevelGammaValue], &g, sizeof g);
  FreeBaseImagePixels(&image);
}

}  // namespace

int FilterSoft_Level(GraphFilterJob* job, float inMin, float inMax, float gamma, float outMin, float outMax, int pma) {
  // Takes 0 to 255 to the range 0 to 1 and clamps it, so 300 ends as 1 and -5 as 0.
  const auto unit = [](float v) { v /= 255.0f; return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  inMin = unit(inMin);
  inMax = unit(inMax);
  outMin = unit(outMin);
  outMax = unit(outMax);
  // Keeps zero and negative gammas away from the table builder and the device.
  const float g = gamma < 0.001f ? 0.001f : gamma;
  // A reversed pair is not swapped: its lower end is pulled down to the upper one. An input range
  // of 200 to 100 becomes 100 to 100. The output range below is treated the same way.
  const float inLow = inMin < inMax ? inMin : inMax;
  const float outLow = outMin < outMax ? outMin : outMax;
  if (ShadersReady()) {
    // Must come before the dispatch, so that the gamma Graph matches the g passed with it.
    PrepareLevelGammaGraph(g);
    return FilterDispatch_Level(job, inLow, inMax, g, outLow, outMax, pma);
  }
  GraphFilterGlobals& globals = g_GraphFilterGlobals;
  // The CPU route has a table of its own in the globals, apart from the device's Graph, and
  // rebuilds it under the same 0.0001 tolerance.
  if (globals.gammaTableValue - g > 0.0001f || g - globals.gammaTableValue > 0.0001f) {
    FilterSoft_BuildGammaTable(g, globals.gammaTable);
    globals.gammaTableValue = g;
  }
  // The loop works with a start and a length in whole steps. Limits of 0 and 255 give lo 0 and
  // range 255.
  const int lo = static_cast<int>(inLow * 255.0f), range = static_cast<int>(inMax * 255.0f) - lo;
  const int outLo = static_cast<int>(outLow * 255.0f), outRange = static_cast<int>(outMax * 255.0f) - outLo;
  return RunSoftware(job, 0, [&](const BaseImage* s, BaseImage* o) {
    FilterLoop_Level(s, o, globals.gammaTable, lo, range, outLo, outRange, pma);
  });
}

int FilterSoft_Gauss(GraphFilterJob* job, int pixelWidth, float strength) {
  GaussWeightCache& cache = g_GraphFilterGlobals.gauss;
  const int width = FilterSoft_GaussWidth(pixelWidth);
  // The weights stay in the global cache next to the strength and width they were made for. Both
  // routes need them, so this comes before the branch.
  FilterSoft_GaussWeights(width, strength, &cache.lastStrength, &cache.lastWidth, cache.weights);
  if (ShadersReady()) return FilterDispatch_Gauss(job, width, strength, cache.weights);
  // Integer forms of the weights for the CPU loop; the device takes the floats.
  int32_t fixed[16];
  FilterSoft_GaussFixed(width, cache.weights, fixed);
  if (FilterSoft_BeginImages(job, 1, -1, -1, nullptr) != 0) return -1;
  // A strength of about 0 means no blur, so the source is copied as it is. The strength argument
  // counts in hundredths: 0 comes here, while 1 gives 0.01 and is blurred.
  if (strength < 1e-7f) {
    CopyBaseImageRect(0, 0, job->workWidth, job->workHeight, 0, 0, &job->sourceImage, &job->outputImage);
    FilterSoft_EndImages(job);
    return 0;
  }
  // Both passes a row at a time, with rings of rows in place of an intermediate image.
  if (FilterLoop_Gauss(&job->sourceImage, &job->outputImage, width, fixed) != 0) {
    // The images are freed without FilterSoft_EndImages, which would write the unfinished output
    // to the target.
    FreeJobImages(job);
    return -1;
  }
  FilterSoft_EndImages(job);
  return 0;
}

int FilterSoft_YuvToRgb(GraphFilterJob* job, int chromaGraph) {
  if (ShadersReady()) return FilterDispatch_YuvToRgb(job, chromaGraph);
  int W = 0, H = 0;
  // The size of the whole source is taken, not that of the job's rectangle, because the layout
  // further down relates the full luma Graph to the full chroma Graph.
  if (GetGraphDimensions(job->source, &W, &H) != 0) return -1;
  const bool rightAlpha = job->type == kFilterY2uv2ToRgb_RRA || job->type == kFilterY2uv1ToRgb_RRA;
  if (rightAlpha) {
    // The result is half as wide as the source, and the rectangle has to be exactly that left
    // half. A 1280 x 720 source needs the rectangle 0, 0, 640, 720 and gives 640 x 720, while the
    // full 1280 columns are read so that the loop can reach the right half too.
    if (job->x1 != 0 || job->y1 != 0 || job->x2 != W / 2 || job->y2 != H) return -1;
    const int32_t whole[4] = {0, 0, W, H};
    if (FilterSoft_BeginImages(job, 1, W / 2, H, whole) != 0) return -1;
  } else if (FilterSoft_BeginImages(job, 1, -1, -1, nullptr) != 0) {
    return -1;
  }
  BaseImage chroma;
  if (FilterSoft_ReadGraphRect(chromaGraph, &chroma, nullptr) != 0) {
    // The work images exist by now, so this exit has to free them, unlike the ones above.
    FreeJobImages(job);
    return -1;
  }
  // Pixels that no whole block covers come out black and transparent, never as left-over
  // memory.
  ClearBaseImageToColor(&job->outputImage, 0, 0, 0, 0);
  FilterLoop_YuvToRgb(&job->sourceImage, &chroma, &job->outputImage,
                      FilterSoft_YuvLayout(W, H, chroma.width, chroma.height), rightAlpha ? 1 : 0);
  FreeBaseImagePixels(&chroma);
  FilterSoft_EndImages(job);
  return 0;
}

int FilterSoft_BlendBasic(GraphFilterJob* job, int pma) {
  // The device half is not given pma, but it can tell the premultiplied types from job->type.
  if (ShadersReady()) return FilterDispatch_BlendBasic(job);
  if (FilterSoft_BeginImages(job, 1, -1, -1, nullptr) != 0) return -1;
  // Pixels an alpha-channel blend leaves unwritten (a resulting alpha of 0) stay clear.
  ClearBaseImageToColor(&job->outputImage, 0, 0, 0, 0);
  FilterLoop_BlendBasic(&job->sourceImage, &job->blendImage, &job->outputImage, job->type, job->blendRatio, pma);
  FilterSoft_EndImages(job);
  return 0;
}

int FilterSoft_BlendChannelMix(GraphFilterJob* job, int red, int green, int blue, int alpha, int pma) {
  if (ShadersReady()) return FilterDispatch_BlendChannelMix(job, red, green, blue, alpha, pma);
  if (FilterSoft_BeginImages(job, 1, -1, -1, nullptr) != 0) return -1;
  // A new output image has no set content, so pixels the loop might leave out are given a known
  // value first.
  ClearBaseImageToColor(&job->outputImage, 0, 0, 0, 0);
  const int select[4] = {red, green, blue, alpha};
  FilterLoop_BlendChannelMix(&job->sourceImage, &job->blendImage, &job->outputImage, select);
  FilterSoft_EndImages(job);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The frame

namespace {

// Reads the arguments in the order and with the types the caller passed. Nothing checks them, so a
// new case must match its callers exactly. It also has to agree with RunWorker, which uses the
// fields set here.
void UnpackParams(GraphFilterJob* job, GraphFilterParams* p, va_list args, int* pma) {
  *pma = 0;
  // Blend types from kBlendNormal_PMA upward are the premultiplied ones. Only the two channel
  // mixes carry further arguments, one source choice for each channel.
  if (job->blendFlag != 0) {
    *pma = job->type >= kBlendNormal_PMA ? 1 : 0;
    if (job->type == kBlendRGBAMix || job->type == kBlendRGBAMix_PMA) {
      for (int32_t& c : p->channelSources) c = va_arg(args, int);
    }
    return;
  }
  int type = job->type;
  // A premultiplied filter type lies 16 above its plain twin and takes the same arguments, so one
  // switch serves both. RunWorker repeats this subtraction, and the two must stay in step.
  if (type >= kFilterBrightClip_PMA) {
    type -= 16;
    *pma = 1;
  }
  switch (type) {
    case kFilterMono:
      p->cb = Hundredths255(va_arg(args, int));
      p->cr = Hundredths255(va_arg(args, int));
      break;
    case kFilterGauss:
      p->pixelWidth = va_arg(args, int);
      // The strength counts in hundredths, so 1400 means 14.0.
      p->sigma = static_cast<float>(va_arg(args, int)) / 100.0f;
      break;
    case kFilterDownScale: {
      const int f = va_arg(args, int);
      // Rounds up to the next factor offered: 3 becomes 4, 5 becomes 8, and anything above 8 is
      // held at 8. Zero and negative values become 2.
      p->pixelWidth = f <= 2 ? 2 : f <= 4 ? 4 : 8;
      break;
    }
    case kFilterBrightClip:
      p->compareKind = va_arg(args, int);
      p->clipThreshold = static_cast<float>(va_arg(args, int));
      p->fillFlag = va_arg(args, int);
      // The colour and its alpha are read only when the flag is set, so a caller that passes 0 may
      // leave them out.
      if (p->fillFlag != 0) {
        // The code is read in a statement of its own, because C++ does not fix the order in which
        // the arguments of one call are evaluated, and two va_arg reads there could swap.
        const unsigned int code = va_arg(args, unsigned int);
        ColourFromCode(code, va_arg(args, int), p->fillColor);
      }
      break;
    case kFilterBrightnessScale:
      p->minimum = va_arg(args, int);
      p->maximum = va_arg(args, int);
      break;
    case kFilterHsb:
      p->hueMode = va_arg(args, int);
      p->hue = static_cast<float>(va_arg(args, int));
      p->saturation = Hundredths255(va_arg(args, int));
      p->bright = Hundredths255(va_arg(args, int));
      break;
    case kFilterLevel:
      p->inMin = static_cast<float>(va_arg(args, int));
      p->inMax = static_cast<float>(va_arg(args, int));
      // Gamma counts in hundredths, so 100 means 1.0, which leaves the curve straight.
      p->gamma = static_cast<float>(va_arg(args, int)) / 100.0f;
      p->outMin = static_cast<float>(va_arg(args, int));
      p->outMax = static_cast<float>(va_arg(args, int));
      break;
    case kFilterTwoColor: {
      p->twoColorThreshold = static_cast<float>(va_arg(args, int));
      // Each colour is a code followed by its alpha, read in separate steps to keep that order.
      const unsigned int lowCode = va_arg(args, unsigned int);
      ColourFromCode(lowCode, va_arg(args, int), p->lowColor);
      const unsigned int highCode = va_arg(args, unsigned int);
      ColourFromCode(highCode, va_arg(args, int), p->highColor);
      break;
    }
    case kFilterGradientMap:
      p->gradientGraph = va_arg(args, int);
      p->reverse = va_arg(args, int);
      break;
    case kFilterReplacement: {
      const int order[4] = {2, 1, 0, 3};  // R, G, B, A into bytes B, G, R, A
      // The index list sends each argument to its byte: R 255, G 128, B 0, A 255 are stored as 0,
      // 128, 255, 255.
      for (int i : order) p->targetColor[i] = static_cast<uint8_t>(va_arg(args, int));
      for (int i : order) p->newColor[i] = static_cast<uint8_t>(va_arg(args, int));
      break;
    }
    case kFilterY2uv1ToRgb:
    case kFilterY2uv1ToRgb_RRA:
      p->chromaGraph = va_arg(args, int);
      break;
    case kFilterY2uv2ToRgb:
    case kFilterY2uv2ToRgb_RRA:
      // These types take no chroma argument, so nothing is read from the list and the handle is
      // marked as absent.
      p->chromaGraph = -1;
      break;
    case kFilterBicubic:
    case kFilterLanczos3:
      p->width = va_arg(args, int);
      p->height = va_arg(args, int);
      break;
    // Types without arguments, such as invert and the two alpha conversions, end here. An unknown
    // type is turned away later, in RunWorker.
    default:
      break;
  }
}

// Calls the worker for one pass. The parameters are the same in each pass; what changes is the
// source, target and pass index that RunPasses puts in the job.
int RunWorker(GraphFilterJob* job, const GraphFilterParams& p, int pma) {
  if (job->blendFlag != 0) {
    if (job->type == kBlendRGBAMix || job->type == kBlendRGBAMix_PMA) {
      const int32_t* c = p.channelSources;
      return FilterSoft_BlendChannelMix(job, c[0], c[1], c[2], c[3], pma);
    }
    return FilterSoft_BlendBasic(job, pma);
  }
  const int type = job->type >= kFilterBrightClip_PMA ? job->type - 16 : job->type;
  uint32_t target, replacement;
  switch (type) {
    case kFilterMono: return FilterSoft_Mono(job, p.cb, p.cr);
    case kFilterGauss: return FilterSoft_Gauss(job, p.pixelWidth, p.sigma);
    case kFilterDownScale: return FilterSoft_DownScale(job, p.pixelWidth);
    case kFilterBrightClip:
      // Passes null when there is no fill, so that the cleared fillColor is not taken for a colour
      // the caller chose.
      return FilterSoft_BrightClip(job, p.compareKind, p.clipThreshold, p.fillFlag,
                                   p.fillFlag != 0 ? p.fillColor : nullptr, pma);
    case kFilterBrightnessScale: return FilterSoft_BrightScale(job, p.minimum, p.maximum, pma);
    case kFilterHsb: return FilterSoft_Hsb(job, p.hueMode, p.hue, p.saturation, p.bright, pma);
    case kFilterInvert: return FilterSoft_Invert(job, pma);
    case kFilterLevel: return FilterSoft_Level(job, p.inMin, p.inMax, p.gamma, p.outMin, p.outMax, pma);
    case kFilterTwoColor: return FilterSoft_TwoColor(job, p.twoColorThreshold, p.lowColor, p.highColor, pma);
    case kFilterGradientMap: return FilterSoft_GradientMap(job, p.gradientGraph, p.reverse, pma);
    case kFilterReplacement:
      std::memcpy(&target, p.targetColor, 4);
      std::memcpy(&replacement, p.newColor, 4);
      return FilterSoft_Replacement(job, target, replacement, pma);
    case kFilterPremultipliedAlpha: return FilterSoft_PremultipliedAlpha(job);
    case kFilterInterpolatedAlpha: return FilterSoft_InterpolatedAlpha(job);
    case kFilterY2uv2ToRgb:
    case kFilterY2uv1ToRgb:
    case kFilterY2uv2ToRgb_RRA:
    case kFilterY2uv1ToRgb_RRA:
      return FilterSoft_YuvToRgb(job, p.chromaGraph);
    // The scalings have no software form: without the device's filter shaders they fail.
    case kFilterBicubic:
      return ShadersReady() ? FilterDispatch_ScaleBicubic(job, p.width, p.height) : -1;
    case kFilterLanczos3:
      return ShadersReady() ? FilterDispatch_ScaleLanczos3(job, p.width, p.height) : -1;
    default:
      return -1;
  }
}

// The passes of a prepared job and the copy of the result to its destination.
int RunPasses(GraphFilterJob* job, const GraphFilterParams& params, int pma, int x1, int y1, int width, int height) {
  // The loop overwrites both fields in the job with the handles of the pass, so the originals are
  // kept here for each new round and for the final copy.
  const int source = job->source, destination = job->target;
  FilterDispatch_BltBegin(job, &params);
  // result starts as a failure, so a run that makes no pass at all does not count as done.
  int passSource = source, passTarget = -1, lastTarget = -1, result = -1;
  int pass = 0;
  for (; pass < job->passCount; pass++) {
    job->passIndex = pass;
    // The dispatcher sees the job's real source and destination when it chooses the handles of the
    // pass; where the last pass left its pixels comes separately, in passSource.
    job->source = source;
    job->target = destination;
    if (FilterDispatch_CheckWorkFormat(job, &passSource, &passTarget) < 0) break;
    if (!PassTargetValid(passTarget)) break;
    job->source = passSource;
    job->target = passTarget;
    result = RunWorker(job, params, pma);
    lastTarget = passTarget;
    if (result != 0) break;  // a failed pass ends the run: its failure is the run's
    // With the device, the down-scaled result waits in a work target until the copy back,
    // so the source is cleared here; only after the worker succeeded, so that a failed run
    // keeps the source. The software worker clears it itself before it writes its result.
    if (pass == 0 && job->clearAfterFirstPass != 0 && source == destination && result == 0 && ShadersReady()) {
      ClearGraphRect(source, x1, y1, width, height);
    }
    // Chains the passes: what this one wrote is what the next one reads.
    passSource = passTarget;
  }
  FilterDispatch_BltEnd();
  // The copy step works on the job's own source and destination, so they go back before it, and
  // after the end step has closed the passes.
  job->source = source;
  job->target = destination;
  if (FilterDispatch_CopyToDest(job, lastTarget, result) != 0) return -1;
  // Both tests are needed. If the second of two passes gets no valid target, result is still 0
  // from the first pass, but pass is 1 and not 2, so the run fails.
  return pass == job->passCount && result == 0 ? 0 : -1;
}

}  // namespace

// Returns -1 for bad handles, types or rectangles and for failed work, and 0 when done or when
// clipping leaves nothing to do. args is read only through copies, so the caller keeps it and ends
// it.
int RunGraphFilterOrBlend(int blendFlag, int source, int blendGraph, int destination, int blendRatio, int type,
                          int x1, int y1, int x2, int y2, int blendX, int blendY, int blendPositionMode, int destX,
                          int destY, va_list args) {
  int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
  GraphRecord* srcRecord = nullptr;
  GraphRecord* dstRecord = nullptr;
  GraphRecord* blendRecord = nullptr;
  if (!TargetSize(source, false, &srcW, &srcH, &srcRecord)) return -1;
  AdvanceMovie(srcRecord);
  if (!TargetSize(destination, true, &dstW, &dstH, &dstRecord)) return -1;
  GraphRecord* drawTarget = LookupGraphRecord(GetCurrentDrawScreen(), 0);
  if (drawTarget != nullptr && IsGraphTextureAlphaCapable(GetCurrentDrawScreen()) == 0) drawTarget = nullptr;
  // An empty rectangle from the caller is an error, whereas one that becomes empty through the
  // clipping below counts as done and returns 0.
  if (x2 <= x1 || y2 <= y1) return -1;
  if (blendFlag != 0) {
    blendRecord = LookupGraphRecord(blendGraph, 0);
    if (blendRecord == nullptr || type < 0 || type > kBlendTypeMax) return -1;
    AdvanceMovie(blendRecord);
  } else if (type < 0 || type > kFilterTypeMax) {
    return -1;
  }
  // Clamps first, so the ratio stays from 0 to 1: 300 gives 1.0 and 128 gives about 0.502.
  const int ratioInt = blendRatio < 0 ? 0 : blendRatio > 255 ? 255 : blendRatio;
  const float ratio = static_cast<float>(ratioInt) / 255.0f;

  // Clip, in this order.
  if (x1 < 0) { destX -= x1; blendX -= x1; x1 = 0; }
  // The source edge comes first because it can bring the destination back inside. With y1 -10 and
  // destY -4, destY becomes 6, and the destination step below has nothing left to cut.
  if (y1 < 0) { destY -= y1; blendY -= y1; y1 = 0; }
  // What sticks out of the destination is cut from the source by the same amount: a destX of -20
  // moves x1 and blendX on by 20. x2 stays, so the rectangle gets narrower.
  if (destX < 0) { x1 -= destX; blendX -= destX; destX = 0; }
  if (destY < 0) { y1 -= destY; blendY -= destY; destY = 0; }
  if (x2 <= x1 || y2 <= y1) return 0;
  // The far edges are cut without moving anything else, as the near corner fixes where the result
  // goes.
  if (x2 > srcW) x2 = srcW;
  if (y2 > srcH) y2 = srcH;
  if (x1 >= srcW || y1 >= srcH || x2 <= 0 || y2 <= 0 || destX >= dstW || destY >= dstH) return 0;
  int width = x2 - x1, height = y2 - y1;
  if (width <= 0 || height <= 0) return 0;

  GraphFilterParams params;
  std::memset(&params, 0, sizeof params);
  int scale = 1;
  // Fit to the destination.
  if (blendFlag == 0 && type == kFilterDownScale) {
    // The factor is needed for the clipping, before the arguments are unpacked. Reading it from a
    // copy leaves args at its start for the full unpacking later.
    va_list peek;
    va_copy(peek, args);
    const int f = va_arg(peek, int);
    va_end(peek);
    // Must round exactly as UnpackParams does; otherwise the rectangle would be cut for one factor
    // and scaled by another.
    scale = f <= 2 ? 2 : f <= 4 ? 4 : 8;
    // The result, not the source, has to fit. With destX 90 in a destination 100 wide, a width of
    // 64 at factor 4 would end at 106, so the width becomes 10 x 4 = 40.
    if (destX + width / scale > dstW) { width = (dstW - destX) * scale; x2 = x1 + width; }
    if (destY + height / scale > dstH) { height = (dstH - destY) * scale; y2 = y1 + height; }
  } else if (blendFlag == 0 && (type == kFilterBicubic || type == kFilterLanczos3)) {
    // A scaling's result has a size of its own and is clipped where it is drawn; cutting
    // the source rectangle would change the scale.
  } else {
    // Here a source pixel gives one destination pixel, so the overhang comes straight off the
    // source.
    if (destX + width > dstW) { width = dstW - destX; x2 = x1 + width; }
    if (destY + height > dstH) { height = dstH - destY; y2 = y1 + height; }
  }
  if (width <= 0 || height <= 0) return 0;

  GraphFilterJob job;
  std::memset(&job, 0, sizeof job);
  // A result written over its own source is put there in mode 0, whatever mode is set in the
  // globals.
  job.resultBlendMode = source == destination ? 0 : g_GraphFilterGlobals.resultBlendMode;
  job.blendFlag = blendFlag != 0 ? 1 : 0;
  job.type = type;
  job.source = source;
  job.blendGraph = blendFlag != 0 ? blendGraph : -1;
  job.target = destination;
  job.blendRatio = ratio;
  job.x1 = x1;
  job.y1 = y1;
  job.x2 = x2;
  job.y2 = y2;
  job.scale = scale;
  job.blendX = blendX;
  job.blendY = blendY;
  job.blendPositionMode = blendPositionMode;
  job.destX = destX;
  job.destY = destY;
  job.sourceRecord = srcRecord;
  job.destRecord = dstRecord;
  job.blendRecord = blendRecord;
  job.drawTargetRecord = drawTarget;

  int pma = 0;
  va_list unpack;
  va_copy(unpack, args);
  UnpackParams(&job, &params, unpack, &pma);
  va_end(unpack);
  // Set for every down-scale, but the places that act on it also require source and destination to
  // be the same Graph.
  if (blendFlag == 0 && type == kFilterDownScale) job.clearAfterFirstPass = 1;
  if (blendFlag == 0 && (type == kFilterBicubic || type == kFilterLanczos3)) {
    // The size of a scaled result comes from the arguments and not from the rectangle, so it is
    // passed on separately.
    job.resultWidth = params.width;
    job.resultHeight = params.height;
  }
  if (blendFlag == 0 && (type == kFilterY2uv1ToRgb || type == kFilterY2uv1ToRgb_RRA)) {
    int cw = 0, ch = 0;
    if (GetGraphDimensions(params.chromaGraph, &cw, &ch) != 0) return -1;
    // Each direction may be full, half or quarter size independently of the other. A 1280 x 720
    // source accepts chroma of 640 x 360 or 320 x 720 but not 640 x 480.
    const bool wOk = cw == srcW || cw == srcW / 2 || cw == srcW / 4;
    const bool hOk = ch == srcH || ch == srcH / 2 || ch == srcH / 4;
    if (!wOk || !hOk) return -1;
  }

  // Without the device's filter shaders the result reaches -2 by a draw onto (or a read of)
  // the current draw screen, so the back screen is selected for the run, and the caller's
  // draw screen and settings come back after it.
  const bool selectBack =
      destination == DRAW_SCREEN_BACK && !ShadersReady() && GetCurrentDrawScreen() != DRAW_SCREEN_BACK;
  // Filled only when selectBack is set, so it must be restored under the same condition.
  DrawSettingSnapshot caller;
  if (selectBack) {
    SaveDrawSettings(&caller);
    if (SelectDrawScreen(DRAW_SCREEN_BACK) != 0) return -1;
  }
  const int done = RunPasses(&job, params, pma, x1, y1, width, height);
  // Runs after a failed run as well, since the result is kept in done and returned afterwards.
  if (selectBack) RestoreDrawSettings(&caller);
  return done;
}

// ---------------------------------------------------------------------------------------
// Public calls

int FilterGraphInPlace(int graph, int type, ...) {
  // They start at 0, so if the size query fails without setting them, the rectangle is empty and
  // the run returns -1.
  int w = 0, h = 0;
  GetGraphDimensions(graph, &w, &h);
  va_list args;
  va_start(args, type);
  // Source and destination are the same handle, which is what turns on the clearing for a
  // down-scale and mode 0 for the result.
  const int result = RunGraphFilterOrBlend(0, graph, -1, graph, 0, type, 0, 0, w, h, 0, 0, 0, 0, 0, args);
  va_end(args);
  return result;
}

// Takes the whole source to the top left corner of the destination. Apart from the two scalings,
// whatever would reach past the destination's edge is cut off first.
int FilterGraphToGraph(int source, int destination, int type, ...) {
  int w = 0, h = 0;
  GetGraphDimensions(source, &w, &h);
  va_list args;
  va_start(args, type);
  const int result = RunGraphFilterOrBlend(0, source, -1, destination, 0, type, 0, 0, w, h, 0, 0, 0, 0, 0, args);
  va_end(args);
  return result;
}

// The rectangle's right and bottom edges are exclusive. It may reach outside the source, and destX
// and destY may be negative; the run cuts both sides to match.
int FilterGraphRectToGraph(int source, int destination, int x1, int y1, int x2, int y2, int destX, int destY, int type,
                           ...) {
  va_list args;
  va_start(args, type);
  const int result =
      RunGraphFilterOrBlend(0, source, -1, destination, 0, type, x1, y1, x2, y2, 0, 0, 0, destX, destY, args);
  va_end(args);
  return result;
}
