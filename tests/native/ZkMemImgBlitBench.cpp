// The software renderer's plain blit against two software compositors on the same work:
// a 256 x 256 sprite drawn onto a 640 x 480 image, in Mpixels/s of sprite drawn.
//   copy         mode 0, opaque 32-bit sprite      pixman SRC      SDL2 BLENDMODE_NONE
//   colour key   mode 0, transparent colour on     -               SDL2 colour key
//   alpha        mode 1 (p 255), alpha sprite       pixman OVER     SDL2 BLEND
//   add          mode 2 (p 255), alpha sprite       pixman ADD      SDL2 ADD
//   alpha 565    as alpha, onto a 16-bit image      pixman OVER to r5g6b5, SDL2 BLEND to RGB565
// The peers run in this process, each row's runs interleaved at random with the others
// (Google Benchmark's random interleaving over repetitions); the table at the end gives the
// medians and each row's ratio to its faster peer. Their pixels differ from ours (their
// rounding is their own): only the speed is compared. Alpha sprites are a disc with an
// opaque middle, a soft rim and a transparent outside, the usual sprite mix.
// A benchmark program, not a test: run build/host/tests/native/ZkMemImgBlitBench.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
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
};

Images* g_images = nullptr;

void SetupMem(MEMIMG* img, int w, int h, int type, int alpha) {
  std::memset(img, 0, sizeof *img);
  if (SetupMemImg(img, w, h, 0, type, 0, alpha) != 0) std::abort();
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
  for (const char* row : {"copy", "colour key", "alpha", "add", "alpha 565"}) {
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
