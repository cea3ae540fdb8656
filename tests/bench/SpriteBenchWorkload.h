// The sprite workload shared by the library's draw benchmark and the minimal Direct3D 11
// program: the scene, the sprite's pixels, the frame timing and the search for the largest
// count at 60 frames per second, all as the SDL2 peer (../shared/peers/sprites beside the
// project) does them (the same generator, seed, sizes, warm-up, timing and bisection), so that their
// figures can be set side by side. Output lines have the peer's form:
//   RESULT mode=.. size=.. N=.. frames=.. secs=.. fps=.. median_ms=.. p90_ms=..
//   MAXN60 mode=.. size=.. N=.. confirm_fps=..
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace spritebench {

struct Sprite {
  float x, y, angle, spin;
  uint8_t r, g, b;
};

// The options of a run, with the peer's defaults.
struct Options {
  std::string mode = "copyex";  // copyex: rotated sprites; fillrect: blended rectangles
  float size = 32.f;            // drawn size of each sprite or rectangle (the texture stays 32 x 32)
  std::vector<int> ns = {1000, 5000, 20000};
  double secs = 3.0, warm = 0.5, searchSecs = 1.0;
  int search = 1;
  std::string device = "d3d11";  // the library's back end: d3d11 or d3d9
  // The ceiling program only, to weigh the library's draw path step by step: the pixel
  // shader with the library's alpha test (a discard), and quads written as 6 vertices each
  // and drawn this many at a time from a buffer mapped per batch (0: one indexed draw), and
  // the device's frame latency (0: the system's default; the library sets 1).
  int alphaTest = 0;
  int batchQuads = 0;
  int frameLatency = 0;
  int libraryShaders = 0;  // the library's own compiled 2D shaders
  int mapEarly = 0;        // map the vertex buffer again right after each draw
  int buffers = 1;         // swap-chain buffers (the library makes 2)
  int depth = 0;           // a depth buffer bound and cleared every frame, as the library's
  int constantUpdates = 0;  // constant-buffer updates a frame (library shaders only)
  int samplers = 1;         // sampler slots set at once (the library sets 16)
  int multisample = 0;      // the rasterizer's MultisampleEnable flag (the library sets 1)
  int anisotropy = 0;       // the sampler's MaxAnisotropy, filter still point (the library sets 16)
  int shaderInput = 0;      // swap-chain buffers also usable as shader input (the library's usage)
  int bgraColour = 0;       // vertex colour as B8G8R8A8_UNORM (the library's layout), bytes swapped to match
  int libraryBlend = 0;     // alpha blended with the colour's factors (SRC_ALPHA, INV_SRC_ALPHA), as the library
  int reapply = 0;          // every state set again before each present, as the library's frame end
  int offscreen = 0;        // draw into a texture, copied to the back buffer by a drawn quad (the library's draw screen)
  int extraClears = 0;      // small render targets cleared at the end of each frame
  int flushEvery = 0;       // the device context flushed after every this many draws and at the draws' end (0: never)
  int vertexBytes = 0;      // the vertex buffer made at least this large (the library's batch buffer is 1 MiB)
};

inline uint32_t g_rng = 12345u;
inline uint32_t Random() {  // xorshift32 with a fixed seed: every run draws the same scene
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 17;
  g_rng ^= g_rng << 5;
  return g_rng;
}
inline float RandomIn(float lo, float hi) { return lo + (hi - lo) * float(Random() & 0xFFFFFF) / float(0x1000000); }

inline std::vector<Sprite> MakeSprites(int n, float size) {
  g_rng = 12345u;
  std::vector<Sprite> sprites(static_cast<size_t>(n));
  for (Sprite& s : sprites) {
    s.x = RandomIn(-size / 2, 640.f - size / 2);
    s.y = RandomIn(-size / 2, 480.f - size / 2);
    s.angle = RandomIn(0.f, 360.f);
    s.spin = RandomIn(-3.f, 3.f);
    s.r = uint8_t(Random());
    s.g = uint8_t(Random());
    s.b = uint8_t(Random());
  }
  return sprites;
}

// The 32 x 32 sprite as 0xAARRGGBB: a disc with an anti-aliased edge and a translucent centre.
inline uint32_t SpritePixel(int x, int y) {
  const float dx = float(x) + 0.5f - 16.f, dy = float(y) + 0.5f - 16.f;
  const float d = std::sqrt(dx * dx + dy * dy);
  float a = std::clamp(15.f - d, 0.f, 1.f);
  if (d < 6.f) a *= 0.5f;
  const uint32_t alpha = uint32_t(a * 255.f + 0.5f);
  return alpha << 24 | 255u << 16 | uint32_t(128 + 4 * x) << 8 | uint32_t(64 + 6 * y);
}

inline bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--mode") {
      o->mode = v;
    } else if (k == "--size") {
      o->size = float(std::atof(v));
    } else if (k == "--ns") {
      o->ns.clear();
      for (const char* p = v; *p;) {
        o->ns.push_back(std::atoi(p));
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
      }
    } else if (k == "--secs") {
      o->secs = std::atof(v);
    } else if (k == "--warm") {
      o->warm = std::atof(v);
    } else if (k == "--search") {
      o->search = std::atoi(v);
    } else if (k == "--search-secs") {
      o->searchSecs = std::atof(v);
    } else if (k == "--device") {
      o->device = v;
    } else if (k == "--alpha-test") {
      o->alphaTest = std::atoi(v);
    } else if (k == "--batch-quads") {
      o->batchQuads = std::atoi(v) > 0 ? std::atoi(v) : 0;
    } else if (k == "--map-early") {
      o->mapEarly = std::atoi(v);
    } else if (k == "--buffers") {
      o->buffers = std::clamp(std::atoi(v), 1, 8);
    } else if (k == "--depth") {
      o->depth = std::atoi(v);
    } else if (k == "--library-shaders") {
      o->libraryShaders = std::atoi(v);
    } else if (k == "--cb-updates") {
      o->constantUpdates = std::clamp(std::atoi(v), 0, 64);
    } else if (k == "--samplers") {
      o->samplers = std::clamp(std::atoi(v), 1, 16);
    } else if (k == "--multisample") {
      o->multisample = std::atoi(v);
    } else if (k == "--anisotropy") {
      o->anisotropy = std::atoi(v);
    } else if (k == "--shader-input") {
      o->shaderInput = std::atoi(v);
    } else if (k == "--bgra-colour") {
      o->bgraColour = std::atoi(v);
    } else if (k == "--library-blend") {
      o->libraryBlend = std::atoi(v);
    } else if (k == "--reapply") {
      o->reapply = std::atoi(v);
    } else if (k == "--offscreen") {
      o->offscreen = std::atoi(v);
    } else if (k == "--flush-every") {
      o->flushEvery = std::max(0, std::atoi(v));
    } else if (k == "--vertex-bytes") {
      o->vertexBytes = std::clamp(std::atoi(v), 0, 64 << 20);
    } else if (k == "--extra-clears") {
      o->extraClears = std::clamp(std::atoi(v), 0, 16);
    } else if (k == "--frame-latency") {
      o->frameLatency = std::clamp(std::atoi(v), 0, 16);
    } else if (k != "--batching") {  // accepted for the peer's command lines
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return false;
    }
  }
  if (o->mode != "copyex" && o->mode != "fillrect") {
    std::fprintf(stderr, "mode: copyex or fillrect\n");
    return false;
  }
  return true;
}

inline double NowSeconds() {
  LARGE_INTEGER f, now;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(f.QuadPart);
}

struct Measure {
  int frames;
  double secs, fps, medianMs, p90Ms;
  double phaseMs[3];  // mean per counted frame: writing the sprites, presenting, the pump
};

// Where a frame's wall time goes: the program marks the end of each step of its frame
// (writing the sprites, presenting, the message pump); MeasureFrames averages the counted
// frames' steps and RunAll prints them beside the frame rate.
enum FramePhase { kPhaseDraw, kPhasePresent, kPhasePump, kPhaseCount };
struct PhaseClock {
  double last = 0;
  double seconds[kPhaseCount] = {};
};
inline PhaseClock g_phases;
inline void PhaseStart() { g_phases.last = NowSeconds(); }
inline void PhaseMark(FramePhase phase) {
  const double now = NowSeconds();
  g_phases.seconds[phase] += now - g_phases.last;
  g_phases.last = now;
}

// Frames of `n` sprites: a warm-up of `warm` seconds (two frames at least), then frames
// counted for `secs`. `frame(n)` draws and presents one frame.
inline Measure MeasureFrames(const std::function<void(int)>& frame, int n, double secs, double warm) {
  const double t0 = NowSeconds();
  int warmFrames = 0;
  while (NowSeconds() - t0 < warm || warmFrames < 2) {
    frame(n);
    warmFrames++;
  }
  std::vector<double> times;
  g_phases = PhaseClock{};
  const double start = NowSeconds();
  double previous = start;
  for (;;) {
    frame(n);
    const double now = NowSeconds();
    times.push_back((now - previous) * 1000.0);
    previous = now;
    if (now - start >= secs && times.size() >= 5) break;
  }
  Measure m;
  m.frames = int(times.size());
  m.secs = previous - start;
  m.fps = m.frames / m.secs;
  std::sort(times.begin(), times.end());
  m.medianMs = times[times.size() / 2];
  m.p90Ms = times[std::min(times.size() - 1, times.size() * 9 / 10)];
  for (int k = 0; k < kPhaseCount; k++) m.phaseMs[k] = g_phases.seconds[k] * 1000.0 / m.frames;
  return m;
}

// The fixed counts, then the largest count held at 60 fps: doubling or halving from 1000
// to bracket it, bisection to 2 %, and a confirming run of full length.
inline void RunAll(const Options& o, const char* side, const std::function<void(int)>& frame) {
  for (int n : o.ns) {
    const Measure m = MeasureFrames(frame, n, o.secs, o.warm);
    std::printf("RESULT side=%s mode=%s size=%g N=%d frames=%d secs=%.3f fps=%.2f median_ms=%.3f p90_ms=%.3f\n", side,
                o.mode.c_str(), o.size, n, m.frames, m.secs, m.fps, m.medianMs, m.p90Ms);
    std::printf("PHASES side=%s mode=%s size=%g N=%d draw_ms=%.3f present_ms=%.3f pump_ms=%.3f\n", side,
                o.mode.c_str(), o.size, n, m.phaseMs[kPhaseDraw], m.phaseMs[kPhasePresent], m.phaseMs[kPhasePump]);
    std::fflush(stdout);
  }
  if (!o.search) return;
  int lo = 0, hi = 0, n = 1000;
  double f = MeasureFrames(frame, n, o.searchSecs, 0.2).fps;
  if (f >= 60.0) {
    lo = n;
    while (hi == 0 && n < (1 << 22)) {
      n *= 2;
      f = MeasureFrames(frame, n, o.searchSecs, 0.2).fps;
      if (f >= 60.0) lo = n; else hi = n;
    }
  } else {
    hi = n;
    while (lo == 0 && n > 1) {
      n /= 2;
      f = MeasureFrames(frame, n, o.searchSecs, 0.2).fps;
      if (f >= 60.0) lo = n; else hi = n;
    }
  }
  while (hi > 0 && lo > 0 && hi - lo > std::max(1, lo / 50)) {
    const int mid = lo + (hi - lo) / 2;
    f = MeasureFrames(frame, mid, o.searchSecs, 0.2).fps;
    if (f >= 60.0) lo = mid; else hi = mid;
  }
  const Measure m = MeasureFrames(frame, lo, o.secs, o.warm);
  std::printf("MAXN60 side=%s mode=%s size=%g N=%d confirm_fps=%.2f\n", side, o.mode.c_str(), o.size, lo, m.fps);
  std::fflush(stdout);
}

}  // namespace spritebench
