// The software renderer against two software compositors on the same work, onto a 640 x 480
// 32-bit image, in Mpixels/s of pixels drawn. The plain blit of a 256 x 256 sprite:
//   copy         mode 0, opaque 32-bit sprite      pixman SRC      SDL2 BLENDMODE_NONE
//   colour key   mode 0, transparent colour on     -               SDL2 colour key
//   alpha        mode 1 (p 255), alpha sprite       pixman OVER     SDL2 BLEND
//   add          mode 2 (p 255), alpha sprite       pixman ADD      SDL2 ADD
//   alpha 565    as alpha, onto a 16-bit image      pixman OVER to r5g6b5, SDL2 BLEND to RGB565
// The transformed draws and the shapes, all in mode 0 (a copy) from the opaque sprite:
//   stretch x2   200 x 200 into 400 x 400          pixman SRC, nearest transform   SDL2 BlitScaled
//   stretch x0.5 256 x 256 into 128 x 128          pixman SRC, nearest transform   SDL2 BlitScaled
//   rotate 30    256 x 256 turned by 30 degrees     pixman OVER, nearest transform  -
//   triangle     a textured triangle of ~61,000 px  -                               SDL2 RenderGeometry
//                                                                                     (software renderer)
//   circle       a filled circle of radius 100      -                               SDL2 FillRects of its rows
//   1000 lines   random lines, 10 to 400 px long    -                               SDL2 RenderDrawLine
//                                                                                     (software renderer)
// Pixels counted: the destination pixels of the stretches, the source pixels of the
// rotation, the covered pixels of the triangle and the circle, the pixels of the lines.
// The peers run in this process, each row's runs interleaved at random with the others
// (Google Benchmark's random interleaving over repetitions); the table at the end gives the
// medians and each row's ratio to its faster peer. Their pixels differ from ours (their
// rounding is their own): only the speed is compared. Alpha sprites are a disc with an
// opaque middle, a soft rim and a transparent outside, the usual sprite mix.
// A benchmark program, not a test: run build/host/tests/native/ZkMemImgBlitBench.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZkMemImg.h"
#include "ZkMemImgDraw.h"

namespace {

constexpr int kSpriteSize = 256;
constexpr int kDestW = 640, kDestH = 480;
// Not a multiple of four pixels: sprites land anywhere.
constexpr int kX = 191, kY = 113;
constexpr uint32_t kKey = 0x00FF00FF;  // magenta, the transparent colour of the keyed sprite
constexpr int kPartSize = 200;          // the part of the sprite stretched twice its size
constexpr double kRotateAngle = 3.14159265358979323846 / 6;
constexpr int kRotateBox = 350;         // a square that holds the sprite turned by 30 degrees

// Straight (not premultiplied) B, G, R, A of sprite pixel (x, y).
uint32_t SpritePixel(int x, int y) {
  const double dx = x - 127.5, dy = y - 127.5;
  const double r = std::sqrt(dx * dx + dy * dy);
  const int a = r < 100 ? 255 : r >= 127 ? 0 : int(255 * (127 - r) / 27);
  const uint32_t red = uint32_t(x), green = uint32_t(y), blue = uint32_t((x * y) >> 8);
  return uint32_t(a) << 24 | red << 16 | green << 8 | blue;
}

// The images, made once: ours as MEMIMG, the peers' over their own buffers.
struct Images {
  MEMIMG opaque32, alpha32, keyed32, alpha565, dest32, dest565;
  std::vector<uint32_t> pmSpriteOpaque, pmSpritePremul, pmDest32;
  std::vector<uint16_t> pmDest565;
  pixman_image_t *pmOpaque = nullptr, *pmPremul = nullptr, *pmDst32 = nullptr, *pmDst565 = nullptr;
  SDL_Surface *sdlOpaque = nullptr, *sdlKeyed = nullptr, *sdlAlpha = nullptr, *sdlAdd = nullptr;
  SDL_Surface *sdlDest32 = nullptr, *sdlDest565 = nullptr;
  // The transformed draws: a 200 x 200 part of the sprite, pixman images of the sprite with
  // their own transforms, and an SDL software renderer over the 32-bit destination.
  MEMIMG part32;
  pixman_image_t *pmScaleUp = nullptr, *pmScaleDown = nullptr, *pmRotate = nullptr;
  SDL_Surface* sdlPart = nullptr;
  SDL_Renderer* sdlRenderer = nullptr;
  SDL_Texture* sdlTexture = nullptr;
};

Images* g_images = nullptr;

void SetupMem(MEMIMG* img, int w, int h, int type, int alpha) {
  std::memset(img, 0, sizeof *img);
  if (SetupMemImg(img, w, h, 0, type, 0, alpha) != 0) std::abort();
}

void MakeSubViewOnce(MEMIMG* view, const MEMIMG* parent, int size) {
  std::memset(view, 0, sizeof *view);
  MakeMemImgSubView(view, parent, 0, 0, size, size);
  if (IsMemImgValid(view) == 0) std::abort();
}

void Put32(MEMIMG* img, int x, int y, uint32_t v) { std::memcpy(img->Pixels + y * img->Base->Pitch + x * 4, &v, 4); }

uint16_t To565(uint32_t argb) {
  return uint16_t(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
}

void BuildImages() {
  Images& im = *new Images;
  BuildMemImgBlendTables();
  SetupMem(&im.opaque32, kSpriteSize, kSpriteSize, 1, 0);
  SetupMem(&im.alpha32, kSpriteSize, kSpriteSize, 1, 1);
  SetupMem(&im.keyed32, kSpriteSize, kSpriteSize, 1, 0);
  SetupMem(&im.alpha565, kSpriteSize, kSpriteSize, 0, 1);
  SetupMem(&im.dest32, kDestW, kDestH, 1, 0);
  SetupMem(&im.dest565, kDestW, kDestH, 0, 0);
  im.keyed32.Base->TransColor = kKey;
  im.pmSpriteOpaque.resize(kSpriteSize * kSpriteSize);
  im.pmSpritePremul.resize(kSpriteSize * kSpriteSize);
  for (int y = 0; y < kSpriteSize; y++)
    for (int x = 0; x < kSpriteSize; x++) {
      const uint32_t p = SpritePixel(x, y), a = p >> 24;
      Put32(&im.opaque32, x, y, p | 0xFF000000u);
      Put32(&im.alpha32, x, y, p);
      Put32(&im.keyed32, x, y, a == 0 ? kKey : (p & 0xFFFFFF));
      const uint32_t p565 = To565(p) | a << 16;
      std::memcpy(im.alpha565.Pixels + y * im.alpha565.Base->Pitch + x * 4, &p565, 4);
      im.pmSpriteOpaque[y * kSpriteSize + x] = p | 0xFF000000u;
      uint32_t pre = a << 24;
      for (int s = 0; s < 24; s += 8) pre |= (((p >> s) & 0xFF) * a / 255) << s;
      im.pmSpritePremul[y * kSpriteSize + x] = pre;
    }
  im.pmDest32.resize(kDestW * kDestH);
  im.pmDest565.resize(kDestW * kDestH);
  for (int y = 0; y < kDestH; y++)
    for (int x = 0; x < kDestW; x++) {
      const uint32_t v = uint32_t(x * 255 / kDestW) << 16 | uint32_t(y * 255 / kDestH) << 8 | 0x40;
      Put32(&im.dest32, x, y, v);
      const uint16_t v16 = To565(v);
      std::memcpy(im.dest565.Pixels + y * im.dest565.Base->Pitch + x * 2, &v16, 2);
      im.pmDest32[y * kDestW + x] = v;
      im.pmDest565[y * kDestW + x] = v16;
    }

  const int spritePitch = kSpriteSize * 4;
  im.pmOpaque =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpriteOpaque.data(), spritePitch);
  im.pmPremul =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpritePremul.data(), spritePitch);
  im.pmDst32 = pixman_image_create_bits(PIXMAN_x8r8g8b8, kDestW, kDestH, im.pmDest32.data(), kDestW * 4);
  im.pmDst565 = pixman_image_create_bits(PIXMAN_r5g6b5, kDestW, kDestH,
                                         reinterpret_cast<uint32_t*>(im.pmDest565.data()), kDestW * 2);

  // SDL surfaces over copies of the same pixels (straight alpha, as SDL expects).
  auto surface = [](const void* pixels, int w, int h, uint32_t format) {
    SDL_Surface* from =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pixels), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface* s = SDL_ConvertSurfaceFormat(from, format, 0);
    SDL_FreeSurface(from);
    if (s == nullptr) std::abort();
    return s;
  };
  std::vector<uint32_t> straight(kSpriteSize * kSpriteSize), keyed(kSpriteSize * kSpriteSize);
  for (int y = 0; y < kSpriteSize; y++)
    for (int x = 0; x < kSpriteSize; x++) {
      straight[y * kSpriteSize + x] = SpritePixel(x, y);
      keyed[y * kSpriteSize + x] = SpritePixel(x, y) >> 24 == 0 ? kKey : SpritePixel(x, y) & 0xFFFFFF;
    }
  im.sdlOpaque = surface(im.pmSpriteOpaque.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_XRGB8888);
  im.sdlKeyed = surface(keyed.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_XRGB8888);
  SDL_SetColorKey(im.sdlKeyed, SDL_TRUE, kKey);
  im.sdlAlpha = surface(straight.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(im.sdlAlpha, SDL_BLENDMODE_BLEND);
  im.sdlAdd = surface(straight.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(im.sdlAdd, SDL_BLENDMODE_ADD);
  SDL_SetSurfaceBlendMode(im.sdlOpaque, SDL_BLENDMODE_NONE);
  im.sdlDest32 = surface(im.pmDest32.data(), kDestW, kDestH, SDL_PIXELFORMAT_XRGB8888);
  im.sdlDest565 = surface(im.pmDest32.data(), kDestW, kDestH, SDL_PIXELFORMAT_RGB565);

  MakeSubViewOnce(&im.part32, &im.opaque32, kPartSize);
  im.pmScaleUp = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpriteOpaque.data(),
                                          spritePitch);
  im.pmScaleDown = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpriteOpaque.data(),
                                            spritePitch);
  // OVER from an image whose outside is transparent (no repeat): the rotated square only.
  im.pmRotate = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpriteOpaque.data(),
                                         spritePitch);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(im.pmScaleUp, &t);
  pixman_transform_init_scale(&t, pixman_double_to_fixed(2.0), pixman_double_to_fixed(2.0));
  pixman_image_set_transform(im.pmScaleDown, &t);
  // Destination pixel d of the rotated box maps to the source at R(-angle) (d - box / 2) + 128.
  const double c = std::cos(kRotateAngle), sn = std::sin(kRotateAngle), half = kRotateBox / 2.0;
  pixman_transform_t r = {{{pixman_double_to_fixed(c), pixman_double_to_fixed(sn),
                            pixman_double_to_fixed(128 - c * half - sn * half)},
                           {pixman_double_to_fixed(-sn), pixman_double_to_fixed(c),
                            pixman_double_to_fixed(128 + sn * half - c * half)},
                           {0, 0, pixman_fixed_1}}};
  pixman_image_set_transform(im.pmRotate, &r);
  for (pixman_image_t* image : {im.pmScaleUp, im.pmScaleDown, im.pmRotate}) {
    pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }

  im.sdlPart = SDL_CreateRGBSurfaceWithFormat(0, kPartSize, kPartSize, 32, SDL_PIXELFORMAT_XRGB8888);
  SDL_Rect part = {0, 0, kPartSize, kPartSize};
  SDL_BlitSurface(im.sdlOpaque, &part, im.sdlPart, nullptr);
  SDL_SetSurfaceBlendMode(im.sdlPart, SDL_BLENDMODE_NONE);
  im.sdlRenderer = SDL_CreateSoftwareRenderer(im.sdlDest32);
  if (im.sdlRenderer == nullptr) std::abort();
  im.sdlTexture = SDL_CreateTextureFromSurface(im.sdlRenderer, im.sdlOpaque);
  SDL_SetTextureBlendMode(im.sdlTexture, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawBlendMode(im.sdlRenderer, SDL_BLENDMODE_NONE);
  g_images = &im;
}

constexpr int64_t kSpritePixels = int64_t(kSpriteSize) * kSpriteSize;

void Ours(benchmark::State& state, int mode, MEMIMG* src, MEMIMG* dst, int trans) {
  const int32_t area[4] = {0, 0, dst->Width, dst->Height};
  AssignMemImgDrawArea(area);
  AssignMemImgBlendMode(mode, 255);
  AssignMemImgBright(0xFFFFFF);
  for (auto _ : state) {
    MemImgDraw_Image(dst, src, kX, kY, trans, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSpritePixels);
}

void Pixman(benchmark::State& state, pixman_op_t op, pixman_image_t* src, pixman_image_t* dst) {
  for (auto _ : state) {
    pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, kX, kY, kSpriteSize, kSpriteSize);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSpritePixels);
}

void Sdl(benchmark::State& state, SDL_Surface* src, SDL_Surface* dst) {
  for (auto _ : state) {
    SDL_Rect at = {kX, kY, kSpriteSize, kSpriteSize};
    SDL_BlitSurface(src, nullptr, dst, &at);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSpritePixels);
}

// --- Transformed draws and shapes ----------------------------------------------------------

// The textured triangle: corners, source positions and the pixels it covers.
constexpr int kTri[3][4] = {{120, 40, 0, 0}, {560, 120, 255, 0}, {220, 440, 0, 255}};
// The filled circle.
constexpr int kCircleX = 320, kCircleY = 240, kCircleR = 100;

struct Line {
  int x1, y1, x2, y2;
};

// 1,000 lines from a fixed seed, 10 to 400 pixels long, inside the destination, and the
// pixels they colour (each leaves out its second end).
const std::vector<Line>& Lines(int64_t* pixels) {
  static std::vector<Line> lines;
  static int64_t count = 0;
  if (lines.empty()) {
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
      seed = seed * 1103515245u + 12345u;
      return int((seed >> 8) % uint32_t(n));
    };
    while (lines.size() < 1000) {
      const int x1 = next(kDestW), y1 = next(kDestH), x2 = next(kDestW), y2 = next(kDestH);
      const int length = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
      if (length < 10 || length > 400) continue;
      lines.push_back({x1, y1, x2, y2});
      count += length;
    }
  }
  *pixels = count;
  return lines;
}

void ResetState(int mode) {
  const int32_t area[4] = {0, 0, kDestW, kDestH};
  AssignMemImgDrawArea(area);
  AssignMemImgBlendMode(mode, 255);
  AssignMemImgBright(0xFFFFFF);
}

void OursStretch(benchmark::State& state, MEMIMG* src, int w, int h) {
  Images& im = *g_images;
  ResetState(0);
  const int32_t rect[4] = {kX, 20, kX + w, 20 + h};
  for (auto _ : state) {
    MemImgDraw_Stretched(&im.dest32, src, rect, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void PixmanTransformed(benchmark::State& state, pixman_op_t op, pixman_image_t* src, int x, int y, int w, int h,
                       int64_t pixels) {
  Images& im = *g_images;
  for (auto _ : state) {
    pixman_image_composite32(op, src, nullptr, im.pmDst32, 0, 0, 0, 0, x, y, w, h);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void SdlScaled(benchmark::State& state, SDL_Surface* src, int w, int h) {
  Images& im = *g_images;
  for (auto _ : state) {
    SDL_Rect to = {kX, 20, w, h};
    SDL_BlitScaled(src, nullptr, im.sdlDest32, &to);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void OursRotate(benchmark::State& state) {
  Images& im = *g_images;
  ResetState(0);
  for (auto _ : state) {
    MemImgDraw_Rotated(&im.dest32, &im.opaque32, 320, 240, float(kRotateAngle), 1.0f, 1.0f, 0, 0, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSpritePixels);
}

// The triangle's covered pixels, counted once from our own draw.
int64_t TrianglePixels() {
  static int64_t count = -1;
  if (count < 0) {
    MEMIMG probe;
    SetupMem(&probe, kDestW, kDestH, 1, 0);
    std::memset(probe.Pixels, 0, size_t(probe.Base->Pitch) * kDestH);
    ResetState(0);
    const MemImgTriangleVertex v[3] = {{kTri[0][0], kTri[0][1], 0, 0}, {kTri[1][0], kTri[1][1], 0, 0},
                                       {kTri[2][0], kTri[2][1], 0, 0}};
    MemImgDraw_Triangle(&probe, nullptr, v, 0, nullptr, 0xFFFFFFFF);
    count = 0;
    for (int y = 0; y < kDestH; y++)
      for (int x = 0; x < kDestW; x++) {
        uint32_t p;
        std::memcpy(&p, probe.Pixels + y * probe.Base->Pitch + x * 4, 4);
        count += p != 0 ? 1 : 0;
      }
    ReleaseMemImg(&probe);
  }
  return count;
}

void OursTriangle(benchmark::State& state) {
  Images& im = *g_images;
  ResetState(0);
  const MemImgTriangleVertex v[3] = {{kTri[0][0], kTri[0][1], kTri[0][2], kTri[0][3]},
                                     {kTri[1][0], kTri[1][1], kTri[1][2], kTri[1][3]},
                                     {kTri[2][0], kTri[2][1], kTri[2][2], kTri[2][3]}};
  for (auto _ : state) {
    MemImgDraw_Triangle(&im.dest32, &im.opaque32, v, 0, nullptr, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * TrianglePixels());
}

void SdlTriangle(benchmark::State& state) {
  Images& im = *g_images;
  SDL_Vertex v[3];
  for (int i = 0; i < 3; i++) {
    v[i].position = {float(kTri[i][0]) + 0.5f, float(kTri[i][1]) + 0.5f};
    v[i].color = {255, 255, 255, 255};
    v[i].tex_coord = {float(kTri[i][2]) / kSpriteSize, float(kTri[i][3]) / kSpriteSize};
  }
  for (auto _ : state) {
    SDL_RenderGeometry(im.sdlRenderer, im.sdlTexture, v, 3, nullptr, 0);
    SDL_RenderFlush(im.sdlRenderer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * TrianglePixels());
}

// The rows of the filled circle as our circle draws them (the midpoint walk).
const std::vector<SDL_Rect>& CircleRows(int64_t* pixels) {
  static std::vector<SDL_Rect> rows;
  static int64_t count = 0;
  if (rows.empty()) {
    MEMIMG probe;
    SetupMem(&probe, kDestW, kDestH, 1, 0);
    std::memset(probe.Pixels, 0, size_t(probe.Base->Pitch) * kDestH);
    ResetState(0);
    MemImgDraw_Circle(&probe, kCircleX, kCircleY, kCircleR, 0xFFFFFFFF, 1, 0, 0);
    for (int y = 0; y < kDestH; y++) {
      int left = -1, right = -1;
      for (int x = 0; x < kDestW; x++) {
        uint32_t p;
        std::memcpy(&p, probe.Pixels + y * probe.Base->Pitch + x * 4, 4);
        if (p == 0) continue;
        if (left < 0) left = x;
        right = x;
      }
      if (left < 0) continue;
      rows.push_back({left, y, right - left + 1, 1});
      count += right - left + 1;
    }
    ReleaseMemImg(&probe);
  }
  *pixels = count;
  return rows;
}

void OursCircle(benchmark::State& state) {
  Images& im = *g_images;
  int64_t pixels = 0;
  CircleRows(&pixels);
  ResetState(0);
  for (auto _ : state) {
    MemImgDraw_Circle(&im.dest32, kCircleX, kCircleY, kCircleR, 0x00336699, 1, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void SdlCircle(benchmark::State& state) {
  Images& im = *g_images;
  int64_t pixels = 0;
  const std::vector<SDL_Rect>& rows = CircleRows(&pixels);
  for (auto _ : state) {
    SDL_FillRects(im.sdlDest32, rows.data(), int(rows.size()), 0x00336699);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void OursLines(benchmark::State& state) {
  Images& im = *g_images;
  int64_t pixels = 0;
  const std::vector<Line>& lines = Lines(&pixels);
  ResetState(0);
  for (auto _ : state) {
    for (const Line& l : lines) MemImgDraw_Line(&im.dest32, l.x1, l.y1, l.x2, l.y2, 0x00C0FFEE);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void SdlLines(benchmark::State& state) {
  Images& im = *g_images;
  int64_t pixels = 0;
  const std::vector<Line>& lines = Lines(&pixels);
  SDL_SetRenderDrawColor(im.sdlRenderer, 0xC0, 0xFF, 0xEE, 0xFF);
  for (auto _ : state) {
    for (const Line& l : lines) SDL_RenderDrawLine(im.sdlRenderer, l.x1, l.y1, l.x2, l.y2);
    SDL_RenderFlush(im.sdlRenderer);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void Register() {
  Images& im = *g_images;
  auto add = [](const std::string& name, auto fn) { benchmark::RegisterBenchmark(name.c_str(), fn); };
  add("copy/morvane", [&im](benchmark::State& s) { Ours(s, 0, &im.opaque32, &im.dest32, 0); });
  add("copy/pixman", [&im](benchmark::State& s) { Pixman(s, PIXMAN_OP_SRC, im.pmOpaque, im.pmDst32); });
  add("copy/sdl2", [&im](benchmark::State& s) { Sdl(s, im.sdlOpaque, im.sdlDest32); });
  add("colour key/morvane", [&im](benchmark::State& s) { Ours(s, 0, &im.keyed32, &im.dest32, 1); });
  add("colour key/sdl2", [&im](benchmark::State& s) { Sdl(s, im.sdlKeyed, im.sdlDest32); });
  add("alpha/morvane", [&im](benchmark::State& s) { Ours(s, 1, &im.alpha32, &im.dest32, 1); });
  add("alpha/pixman", [&im](benchmark::State& s) { Pixman(s, PIXMAN_OP_OVER, im.pmPremul, im.pmDst32); });
  add("alpha/sdl2", [&im](benchmark::State& s) { Sdl(s, im.sdlAlpha, im.sdlDest32); });
  add("add/morvane", [&im](benchmark::State& s) { Ours(s, 2, &im.alpha32, &im.dest32, 1); });
  add("add/pixman", [&im](benchmark::State& s) { Pixman(s, PIXMAN_OP_ADD, im.pmPremul, im.pmDst32); });
  add("add/sdl2", [&im](benchmark::State& s) { Sdl(s, im.sdlAdd, im.sdlDest32); });
  add("alpha 565/morvane", [&im](benchmark::State& s) { Ours(s, 1, &im.alpha565, &im.dest565, 1); });
  add("alpha 565/pixman", [&im](benchmark::State& s) { Pixman(s, PIXMAN_OP_OVER, im.pmPremul, im.pmDst565); });
  add("alpha 565/sdl2", [&im](benchmark::State& s) { Sdl(s, im.sdlAlpha, im.sdlDest565); });
  constexpr int up = 2 * kPartSize, down = kSpriteSize / 2;
  add("stretch x2/morvane", [&im](benchmark::State& s) { OursStretch(s, &im.part32, up, up); });
  add("stretch x2/pixman", [&im](benchmark::State& s) {
    PixmanTransformed(s, PIXMAN_OP_SRC, im.pmScaleUp, kX, 20, up, up, int64_t(up) * up);
  });
  add("stretch x2/sdl2", [&im](benchmark::State& s) { SdlScaled(s, im.sdlPart, up, up); });
  add("stretch x0.5/morvane", [&im](benchmark::State& s) { OursStretch(s, &im.opaque32, down, down); });
  add("stretch x0.5/pixman", [&im](benchmark::State& s) {
    PixmanTransformed(s, PIXMAN_OP_SRC, im.pmScaleDown, kX, 20, down, down, int64_t(down) * down);
  });
  add("stretch x0.5/sdl2", [&im](benchmark::State& s) { SdlScaled(s, im.sdlOpaque, down, down); });
  add("rotate 30/morvane", [](benchmark::State& s) { OursRotate(s); });
  add("rotate 30/pixman", [&im](benchmark::State& s) {
    PixmanTransformed(s, PIXMAN_OP_OVER, im.pmRotate, 320 - kRotateBox / 2, 240 - kRotateBox / 2, kRotateBox,
                      kRotateBox, kSpritePixels);
  });
  add("triangle/morvane", [](benchmark::State& s) { OursTriangle(s); });
  add("triangle/sdl2", [](benchmark::State& s) { SdlTriangle(s); });
  add("circle r100/morvane", [](benchmark::State& s) { OursCircle(s); });
  add("circle r100/sdl2", [](benchmark::State& s) { SdlCircle(s); });
  add("1000 lines/morvane", [](benchmark::State& s) { OursLines(s); });
  add("1000 lines/sdl2", [](benchmark::State& s) { SdlLines(s); });
}

// Keeps the median of each benchmark's repetitions for the closing table.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        const auto it = r.counters.find("items_per_second");
        if (it != r.counters.end()) medians[r.run_name.function_name] = it->second.value / 1e6;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

void PrintTable(const std::map<std::string, double>& m) {
  std::printf("\nMpixels/s (medians)      morvane    pixman      sdl2   ratio to the faster peer\n");
  for (const char* row : {"copy", "colour key", "alpha", "add", "alpha 565", "stretch x2", "stretch x0.5", "rotate 30",
                          "triangle", "circle r100", "1000 lines"}) {
    auto get = [&](const char* who) {
      const auto it = m.find(std::string(row) + "/" + who);
      return it == m.end() ? -1.0 : it->second;
    };
    const double ours = get("morvane"), pm = get("pixman"), sdl = get("sdl2");
    const double peer = pm > sdl ? pm : sdl;
    auto cell = [](double v) {
      if (v < 0) {
        std::printf("%10s", "-");
      } else {
        std::printf("%10.0f", v);
      }
    };
    std::printf("%-22s", row);
    cell(ours);
    cell(pm);
    cell(sdl);
    std::printf("   %.2f\n", peer > 0 ? ours / peer : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults that the command line can override: repetitions, interleaved at random, and
  // only the aggregates shown.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9", interleave = "--benchmark_enable_random_interleaving=true",
              aggregates = "--benchmark_report_aggregates_only=true", minTime = "--benchmark_min_time=0.05";
  args.insert(args.begin() + 1, {reps.data(), interleave.data(), aggregates.data(), minTime.data()});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  BuildImages();
  Register();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintTable(reporter.medians);
  benchmark::Shutdown();
  return 0;
}
