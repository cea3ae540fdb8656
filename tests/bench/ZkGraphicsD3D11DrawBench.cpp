// A benchmark program, not a test: how many 32 x 32 alpha sprites drawn with DrawGraphRotated,
// and how many 32 x 32 filled boxes drawn with DrawRectangle, fit in one frame at 60 frames
// per second (16.7 ms a frame, clearing and FlipScreen included) on the Direct3D 11 back end.
// It runs the library as a program does (window mode, 640 x 480 at 32 bits, no waiting for
// the vertical blank, so that the frame time is measured rather than waited for), loads the
// game's orb picture and searches for the largest count per frame within the budget.
// Prints the figures.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "Morvane.h"
#include "ZkGraphicsHw.h"

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 60.0;
constexpr int kWidth = 640, kHeight = 480, kSprite = 32;
// The search stops here: a frame of more draws than this within the budget means that the
// draws are not reaching the device.
constexpr int kMostPerFrame = 1 << 16;

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// A small deterministic generator, so that every run draws the same frames.
uint32_t g_seed = 12345;
uint32_t Next() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

// The Windows path of a file of the source tree (Wine maps the root to drive Z).
std::string SourcePath(const char* relative) {
  std::string path = std::string("Z:") + MORVANE_SOURCE_DIR + "/" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Milliseconds per frame of `count` draws: the median of five runs of frames, each run
// averaged; a pixel is read after each run, so that the device has finished the run's work
// when the clock stops.
double MeasureFrame(int count, const std::function<void()>& draw) {
  constexpr int kWarmUp = 5, kFrames = 40, kRuns = 5;
  auto frame = [&] {
    ClearCurrentDrawScreen(nullptr);
    for (int i = 0; i < count; i++) draw();
    FlipScreen();
    PumpMessages();
  };
  for (int i = 0; i < kWarmUp; i++) frame();
  double runs[kRuns];
  for (double& run : runs) {
    ReadScreenPixel(0, 0);
    const double start = NowMs();
    for (int i = 0; i < kFrames; i++) frame();
    ReadScreenPixel(0, 0);
    run = (NowMs() - start) / kFrames;
  }
  std::sort(runs, runs + kRuns);
  return runs[kRuns / 2];
}

// The largest count whose frame stays within the 60 fps budget: doubling, then halving the
// interval down to about 2 %.
int LargestCountAt60(const char* what, const std::function<void()>& draw) {
  int low = 0, high = 250;
  double lowMs = 0.0;
  while (true) {
    const double ms = MeasureFrame(high, draw);
    std::printf("  %-8s %6d per frame: %7.2f ms\n", what, high, ms);
    if (ms > kFrameBudgetMs) break;
    low = high;
    lowMs = ms;
    high *= 2;
    if (high > kMostPerFrame) {
      std::printf("%s: more than %d per frame at 60 fps\n", what, low);
      return low;
    }
  }
  while (high - low > std::max(8, low / 50)) {
    const int middle = (low + high) / 2;
    const double ms = MeasureFrame(middle, draw);
    std::printf("  %-8s %6d per frame: %7.2f ms\n", what, middle, ms);
    if (ms <= kFrameBudgetMs) {
      low = middle;
      lowMs = ms;
    } else {
      high = middle;
    }
  }
  std::printf("%s: %d per frame at 60 fps (%.2f ms a frame)\n", what, low, lowMs);
  return low;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ChangeWindowMode(1);
  SetScreenMode(kWidth, kHeight, 32, 0);
  SetVSyncWait(0);
  SetRunInBackground(1);
  if (InitLibrary() != 0) {
    std::printf("the library did not start\n");
    return 1;
  }
  if (g_GraphicsWinState.selector != kBackEndD3D11) {
    std::printf("no Direct3D 11 device\n");
    EndLibrary();
    return 1;
  }
  const int orb = LoadGraphFile(SourcePath("Pictures/Stage/Orb.png").c_str(), 0);
  if (orb < 0) {
    std::printf("the sprite could not be loaded\n");
    EndLibrary();
    return 1;
  }
  SelectDrawScreen(-2);

  std::printf("Direct3D 11 drawing, %d x %d window, frames of %.2f ms\n", kWidth, kHeight, kFrameBudgetMs);
  SetBlendModeState(1, 255);
  if (DrawGraphRotated(320, 240, 1.0, 0.5, orb, 1, 0, 0) != 0 || ReadScreenPixel(320, 240) == int(0xFF000000u)) {
    std::printf("the sprite does not reach the screen\n");
    EndLibrary();
    return 1;
  }
  const int sprites = LargestCountAt60("sprites", [&] {
    const int x = int(Next() % kWidth), y = int(Next() % kHeight);
    const double angle = double(Next() % 6283) / 1000.0;
    DrawGraphRotated(x, y, 1.0, angle, orb, 1, 0, 0);
  });
  SetBlendModeState(0, 0);
  const int boxes = LargestCountAt60("boxes", [&] {
    const int x = int(Next() % kWidth), y = int(Next() % kHeight);
    DrawRectangle(x, y, x + kSprite, y + kSprite, Next() & 0xFFFFFF, 1);
  });
  std::printf("RESULT sprites=%d boxes=%d\n", sprites, boxes);
  EndLibrary();
  return 0;
}
