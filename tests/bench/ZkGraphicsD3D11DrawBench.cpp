// A benchmark program, not a test: the sprite workload of the SDL2 peer (SpriteBenchWorkload.h)
// drawn with the library on the Direct3D 11 back end, in a 640 x 480 window without waiting
// for the vertical blank. copyex: N rotated sprites of a 32 x 32 picture with alpha, alpha
// blended, at fixed positions, each turned by its own spin every frame (DrawGraphRotated);
// fillrect: N rectangles blended with alpha 160, a colour each (DrawRectangle). Prints the
// frame rates at fixed counts (with the mean time per frame spent writing the sprites, in
// FlipScreen and in PumpMessages) and the largest count held at 60 frames per second. With
// --device d3d9 the library passes over Direct3D 11 and draws on its Direct3D 9 back end.
//   ZkGraphicsD3D11DrawBench [--mode copyex|fillrect] [--size S] [--ns 1000,5000,20000]
//                            [--secs 3] [--warm 0.5] [--search 1] [--search-secs 1]
//                            [--device d3d11|d3d9]
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Morvane.h"
#include "SpriteBenchWorkload.h"
#include "ZkBaseImage.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"

using namespace spritebench;

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  ChangeWindowMode(1);
  SetScreenMode(640, 480, 32, 0);
  SetVSyncWait(0);
  SetRunInBackground(1);
  const bool d3d9 = o.device == "d3d9";
  if (!d3d9 && o.device != "d3d11") {
    std::printf("unknown device %s\n", o.device.c_str());
    return 2;
  }
  if (d3d9) g_GraphicsWinState.d3d11Disabled = 1;
  if (InitLibrary() != 0) {
    std::printf("the library did not start\n");
    return 1;
  }
  if (g_GraphicsWinState.selector != (d3d9 ? kBackEndD3D9 : kBackEndD3D11)) {
    std::printf("no Direct3D %s device\n", d3d9 ? "9" : "11");
    EndLibrary();
    return 1;
  }
  BaseImage image{};
  if (AllocARGB8BaseImage(32, 32, &image) != 0) return 1;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const uint32_t p = SpritePixel(x, y);
      WriteBaseImagePixel(&image, x, y, int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255), int(p >> 24));
    }
  }
  const int sprite = CreateGraphFromBaseImage(&image, nullptr, 0, 0);
  FreeBaseImagePixels(&image);
  if (sprite < 0) {
    std::printf("the sprite could not be made\n");
    EndLibrary();
    return 1;
  }
  SelectDrawScreen(-2);
  // The peer's clear colour.
  g_GraphicsState.clearColor[0] = 16;
  g_GraphicsState.clearColor[1] = 24;
  g_GraphicsState.clearColor[2] = 48;
  g_GraphicsState.clearColor[3] = 255;
  g_GraphicsState.clearColorSet = 1;
  std::printf("INFO side=library renderer=direct3d%s mode=%s size=%g\n", d3d9 ? "9" : "11", o.mode.c_str(), o.size);
  std::fflush(stdout);

  std::vector<Sprite> sprites;
  const bool copy = o.mode == "copyex";
  const double scale = double(o.size) / 32.0;
  const float half = o.size / 2;
  auto frame = [&](int n) {
    if (int(sprites.size()) < n) sprites = MakeSprites(n, o.size);
    PhaseStart();
    ClearCurrentDrawScreen(nullptr);
    if (copy) {
      SetBlendModeState(1, 255);
      for (int i = 0; i < n; i++) {
        Sprite& s = sprites[size_t(i)];
        s.angle += s.spin;
        // The peer turns the sprite about the centre of its rectangle, in degrees.
        DrawGraphRotated(int(s.x + half), int(s.y + half), scale, double(s.angle) * 3.14159265358979 / 180.0, sprite,
                         1, 0, 0);
      }
    } else {
      SetBlendModeState(1, 160);
      for (int i = 0; i < n; i++) {
        const Sprite& s = sprites[size_t(i)];
        const int x = int(s.x), y = int(s.y);
        DrawRectangle(x, y, x + int(o.size), y + int(o.size), uint32_t(s.r) << 16 | uint32_t(s.g) << 8 | s.b, 1);
      }
    }
    PhaseMark(kPhaseDraw);
    FlipScreen();
    PhaseMark(kPhasePresent);
    PumpMessages();
    PhaseMark(kPhasePump);
  };
  RunAll(o, "library", frame);
  // The device draw calls of a frame (the back end collects the quads in its vertex batch).
  for (int n : {1000, 5000}) {
    frame(n);
    std::printf("INFO side=library mode=%s size=%g N=%d draw_calls_per_frame=%d\n", o.mode.c_str(), o.size, n,
                g_GraphicsState.drawCallsLastFrame);
  }
  EndLibrary();
  return 0;
}
