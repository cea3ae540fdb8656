// A recording stand-in for the Direct3D 11 back end, for the graphics core's pure tests in
// the native build: the twins the Graph and draw code reach record their calls instead of
// drawing. In the Windows build the library's own back end is linked, so kFakeBackEnd is
// false there and the tests that need the recording skip themselves; the others run with
// the selector at 0, where every dispatcher returns 0 without a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"

#if defined(_WIN32)
constexpr bool kFakeBackEnd = false;
#else
constexpr bool kFakeBackEnd = true;
#endif

// One recorded twin call: its name, its integer arguments and the blend mode and parameter
// in force when it ran.
struct FakeCall {
  std::string name;
  std::vector<int64_t> args;
  int blendMode;
  int blendParam;
};

struct FakeBackEnd {
  std::vector<FakeCall> calls;
  int fillGraphResult = 0;                  // what G_D3D11_PF_FillGraphColor answers
  int convertBlocks = 0;                    // 1: textures take no block-compressed data
  std::vector<uint32_t> lastUploadPixels;   // ARGB8 pixels of the last upload's rectangle
  std::vector<VERTEX2D> lastVertices;
  int Count(const std::string& name) const {
    int n = 0;
    for (const FakeCall& c : calls) n += c.name == name ? 1 : 0;
    return n;
  }
  std::vector<FakeCall> Named(const std::string& name) const {
    std::vector<FakeCall> out;
    for (const FakeCall& c : calls) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
};

extern FakeBackEnd g_FakeBackEnd;

// Graphics state for a test: a started graphics core with a device of the given texture
// limits (selector 2 with the recording back end, else 0), a 640 x 480 32-bit screen and
// the Graph handle type registered. Restore undoes it.
void SetUpFakeGraphics(int devicePresent, int maxTextureSize, int pow2Only);
void TearDownFakeGraphics();
// SetUpFakeGraphics without a device, drawing in software on a 640 x 480 32-bit screen
// image with the blitter in blend mode 0 at full brightness, as the core's start leaves it;
// 0, or -1 when the screen image cannot be made. The tear-down releases the image too.
int SetUpFakeSoftwareScreen();
void TearDownFakeSoftwareScreen();
// Live Graph handles.
int CountGraphHandles();
// Blocks allocated through the memory layer.
int LiveMemoryBlocks();
