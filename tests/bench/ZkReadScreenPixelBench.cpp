// A benchmark program, not a test: how many ReadScreenPixel calls a second a program gets,
// in a 640 x 480 window on Direct3D 11 (or Direct3D 9, or software drawing).
//   read    one pixel after another of a drawn screen, nothing drawn between the reads
//           (a program checking what is on screen pixel by pixel);
//   redraw  a small rectangle drawn before every read, so that every read meets a screen
//           changed since the last one.
// Each round runs a side for about --secs seconds; the figures are the median and the range
// of the rounds, the two sides taken in turns.
//   ZkReadScreenPixelBench [--device d3d11|d3d9|software] [--rounds 5] [--secs 2]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphicsHw.h"

namespace {

double Now() {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(frequency.QuadPart);
}

// Calls a second of one round; `sink` keeps the reads from being dropped.
double Round(bool redraw, double seconds, unsigned* sink) {
  const double start = Now();
  long calls = 0;
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; i++, calls++) {
      const int x = int(calls % 640), y = int(calls / 640 % 480);
      if (redraw) DrawRectangle(x, y, x + 2, y + 2, MakeScreenColorCode(int(calls & 255), 40, 200), 1);
      *sink += unsigned(ReadScreenPixel(x, y));
    }
    elapsed = Now() - start;
  } while (elapsed < seconds);
  return double(calls) / elapsed;
}

void Report(const char* side, std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  std::printf("%-7s calls/s median %.1f range %.1f .. %.1f (%zu rounds)\n", side, rates[rates.size() / 2], rates.front(),
              rates.back(), rates.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string device = "d3d11";
  int rounds = 5;
  double seconds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--device") == 0) {
      device = argv[i + 1];
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--secs") == 0) {
      seconds = std::max(0.1, std::atof(argv[i + 1]));
    } else {
      std::printf("unknown option %s\n", argv[i]);
      return 2;
    }
  }
  ChangeWindowMode(1);
  SetScreenMode(640, 480, 32, 0);
  SetVSyncWait(0);
  SetRunInBackground(1);
  if (device == "d3d9") {
    g_GraphicsWinState.d3d11Disabled = 1;
  } else if (device == "software") {
    SetHardwareDrawingRequest(0);
  } else if (device != "d3d11") {
    std::printf("unknown device %s\n", device.c_str());
    return 2;
  }
  if (InitLibrary() != 0) {
    std::printf("the library did not start\n");
    return 1;
  }
  const int wanted = device == "d3d11" ? kBackEndD3D11 : device == "d3d9" ? kBackEndD3D9 : -1;
  if ((wanted >= 0 && g_GraphicsWinState.selector != wanted) || (wanted < 0 && IsHardwareDrawing() != 0)) {
    std::printf("not drawing on %s\n", device.c_str());
    EndLibrary();
    return 1;
  }
  SelectDrawScreen(-2);
  ClearCurrentDrawScreen(nullptr);
  for (int i = 0; i < 64; i++) {
    DrawRectangle(i * 10, i * 7, i * 10 + 40, i * 7 + 30, MakeScreenColorCode(i * 4, 255 - i * 4, 128), 1);
  }
  std::printf("INFO device=%s rounds=%d secs=%g\n", device.c_str(), rounds, seconds);
  std::fflush(stdout);
  unsigned sink = 0;
  std::vector<double> read, redraw;
  for (int r = 0; r < rounds && PumpMessages() == 0; r++) {
    read.push_back(Round(false, seconds, &sink));
    redraw.push_back(Round(true, seconds, &sink));
  }
  if (!read.empty()) {
    Report("read", read);
    Report("redraw", redraw);
  }
  std::printf("INFO sink=%u\n", sink);
  EndLibrary();
  return read.empty() ? 1 : 0;
}
