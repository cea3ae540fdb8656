// A library program for the process-end tests (ZkLibraryLifeCycleTest): it starts the
// library in window mode, plays a looping Sound (the sound thread and, with a device, the
// output's threads) and a movie Graph (the movie's decode thread), runs a few frames that
// draw the movie, ends the library and returns the code it was given.
//   ZkLibraryLifeCycle <code> <movie file>
// Exit codes: <code> as asked; 200 a bad argument; 201 the start failed; 202 EndLibrary
// failed; 203 the movie did not load. After EndLibrary it prints "ended <seconds>", the wall
// clock's time (since 1970) when the library had ended.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Morvane.h"

namespace {

// A WAVE image of a second of a 440 Hz square wave, mono 16-bit at 22050 Hz.
std::vector<uint8_t> SquareWave() {
  const uint32_t rate = 22050, frames = rate;
  std::vector<uint8_t> image;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) image.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    image.push_back(uint8_t(v));
    image.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) { image.insert(image.end(), t, t + 4); };
  tag("RIFF");
  put32(36 + frames * 2);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(frames * 2);
  for (uint32_t i = 0; i < frames; i++) put16(uint16_t((i * 440 * 2 / rate) % 2 == 0 ? 8000 : -8000));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 200;
  const int code = std::atoi(argv[1]);
  ChangeWindowMode(1);
  if (InitLibrary() != 0) return 201;
  const std::vector<uint8_t> wave = SquareWave();
  const int sound = LoadSoundFromMemImage(wave.data(), (long long)wave.size(), 1);
  if (sound >= 0) PlaySoundHandle(sound, 3, 1);
  const int movie = LoadGraphFileNarrow(argv[2], 0, 0, 0);
  if (movie < 0) {
    EndLibrary();
    return 203;
  }
  SelectDrawScreen(-2);
  for (int frame = 0; frame < 10 && PumpMessages() == 0; frame++) {
    ClearCurrentDrawScreen(nullptr);
    DrawGraphAt(0, 0, movie, 0);
    FlipScreen();
  }
  if (EndLibrary() != 0) return 202;
  // When the library had ended, on the wall clock (seconds since 1970), for the driver to
  // measure the process end from.
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  std::printf("ended %.6f\n", double(ticks - 116444736000000000ull) / 1e7);
  std::fflush(stdout);
  return code;
}
