// The software triangle rasteriser's draws, timed: flat-colour triangles (mode 0, and mode 1
// at 128) and textured ones (mode 0 from an opaque 256 x 256 sprite, and mode 1 at 128) of 400
// and of 160 rows on a 640 x 480 32-bit image, at each vector level the processor has. The
// program uses only the renderer's long-standing calls, so that tools/triangle-bench builds the
// same file against earlier commits and runs the builds in turns.
// A benchmark program, not a test:
//   ZkMemImgTriangleBench [milliseconds a row and level, default 150]
// prints "ROW <name> <level> <ns a draw by processor time> <ns by the clock> <pixels a draw>";
//   ZkMemImgTriangleBench --instructions <row name> <level>
// draws the row 20 times after one warm-up call inside ZkTriangleBenchCounted (for callgrind:
// --collect-atstart=no --toggle-collect=ZkTriangleBenchCounted).
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZkMemImg.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgKernelSimd.h"

namespace {

constexpr int kDestW = 640, kDestH = 480, kSprite = 256;

struct Row {
  const char* name;
  bool textured;
  int mode, param;
  MemImgTriangleVertex v[3];
};

// 400 rows (y 40 to 440) and 160 rows (y 100 to 260); the textured ones map the sprite's
// corners (0, 0), (255, 0) and (0, 255) onto the corners.
const Row kRows[] = {
    {"flat400", false, 0, 255, {{120, 40, 0, 0}, {560, 120, 0, 0}, {220, 440, 0, 0}}},
    {"flat400a128", false, 1, 128, {{120, 40, 0, 0}, {560, 120, 0, 0}, {220, 440, 0, 0}}},
    {"flat160", false, 0, 255, {{200, 100, 0, 0}, {376, 132, 0, 0}, {240, 260, 0, 0}}},
    {"flat160a128", false, 1, 128, {{200, 100, 0, 0}, {376, 132, 0, 0}, {240, 260, 0, 0}}},
    {"tex400", true, 0, 255, {{120, 40, 0, 0}, {560, 120, 255, 0}, {220, 440, 0, 255}}},
    {"tex400a128", true, 1, 128, {{120, 40, 0, 0}, {560, 120, 255, 0}, {220, 440, 0, 255}}},
    {"tex160", true, 0, 255, {{200, 100, 0, 0}, {376, 132, 255, 0}, {240, 260, 0, 255}}},
    {"tex160a128", true, 1, 128, {{200, 100, 0, 0}, {376, 132, 255, 0}, {240, 260, 0, 255}}},
};

MEMIMG g_dest, g_sprite;

void Prepare(const Row& r) {
  const int32_t area[4] = {0, 0, kDestW, kDestH};
  AssignMemImgDrawArea(area);
  AssignMemImgBlendMode(r.mode, r.param);
  AssignMemImgBright(0xFFFFFF);
}

void DrawRow(const Row& r) { MemImgDraw_Triangle(&g_dest, r.textured ? &g_sprite : nullptr, r.v, 0, nullptr, 0x00406080u); }

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The pixels one draw changes, counted on a cleared image.
long CountPixels(const Row& r) {
  std::memset(g_dest.Pixels, 0, size_t(g_dest.Base->Pitch) * kDestH);
  DrawRow(r);
  long n = 0;
  for (int y = 0; y < kDestH; y++) {
    const uint32_t* p = reinterpret_cast<const uint32_t*>(g_dest.Pixels + y * g_dest.Base->Pitch);
    for (int x = 0; x < kDestW; x++) n += p[x] != 0 ? 1 : 0;
  }
  return n;
}

}  // namespace

extern "C" __attribute__((noinline)) void ZkTriangleBenchCounted(const Row* r, int times) {
  for (int i = 0; i < times; i++) DrawRow(*r);
  asm volatile("" ::: "memory");
}

int main(int argc, char** argv) {
  BuildMemImgBlendTables();
  if (SetupMemImg(&g_dest, kDestW, kDestH, 0, 1, 0, 0) != 0 || SetupMemImg(&g_sprite, kSprite, kSprite, 0, 1, 0, 0) != 0) {
    std::fprintf(stderr, "no images\n");
    return 1;
  }
  for (int y = 0; y < kSprite; y++) {
    uint32_t* p = reinterpret_cast<uint32_t*>(g_sprite.Pixels + y * g_sprite.Base->Pitch);
    for (int x = 0; x < kSprite; x++) p[x] = 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x ^ y) & 255);
  }
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  if (argc >= 2 && std::strcmp(argv[1], "--instructions") == 0) {
    if (argc < 4) return 2;
    const int level = std::atoi(argv[3]);
    for (const Row& r : kRows) {
      if (r.name != std::string(argv[2])) continue;
      MemImgKernel::g_MemImgVectorLevel = level <= top ? level : top;
      Prepare(r);
      DrawRow(r);
      ZkTriangleBenchCounted(&r, 20);
      return 0;
    }
    return 2;
  }
  const double ms = argc >= 2 ? std::atof(argv[1]) : 150.0;
  for (int level = 1; level <= top; level++) {
    MemImgKernel::g_MemImgVectorLevel = level;
    for (const Row& r : kRows) {
      Prepare(r);
      const long pixels = CountPixels(r);
      DrawRow(r);
      // Batches of 16 draws a clock read, for at least `ms` of processor time.
      long draws = 0;
      const double c0 = ThreadSeconds();
      const auto w0 = std::chrono::steady_clock::now();
      double c1 = c0;
      while ((c1 - c0) * 1000.0 < ms) {
        for (int i = 0; i < 16; i++) DrawRow(r);
        draws += 16;
        c1 = ThreadSeconds();
      }
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
      std::printf("ROW %s %d %.1f %.1f %ld\n", r.name, level, (c1 - c0) * 1e9 / double(draws), wall * 1e9 / double(draws),
                  pixels);
    }
  }
  ReleaseMemImg(&g_sprite);
  ReleaseMemImg(&g_dest);
  return 0;
}
