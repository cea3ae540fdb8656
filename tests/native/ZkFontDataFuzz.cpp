// libFuzzer target for font data files through the calls a program makes: the file is
// loaded with LoadFontDataFileToHandle and, when it loads, a text is drawn with it by
// DrawTextWithFont and DrawTextScaledWithFont, then the handle is deleted. The graphics core
// runs on the recording stand-in of the Direct3D 11 back end (tests/ZkGraphicsFakeBackEnd.cpp)
// with the software screen images beside it, so a font keeps its glyphs either in a texture
// cache (drawn as Graph quads, recorded) or in a memory cache (written into the software
// screen), as the input chooses.
//
// Input: byte 0 options (bits 0-1 the edge size 0-3; bit 2 a cache of 2 slots, so that the
// ring is reused within one text; bit 3 glyph levels as grey; bit 4 vertical text; bit 5 the
// alpha blend at 128, which draws through the work image; bit 6 the scaled draws too; bit 7
// the texture cache); byte 1 the text's length n in UTF-16 units, then its 2n bytes
// (little-endian); the rest is the font data file.
//
// Checked beyond the sanitizers: no font handle and no memory block outlives its input.
// Natively no operating-system font can be made (the library's null back end), so only data
// fonts exist here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "HostSupport.h"
#include "Morvane.h"
#include "ZkFont.h"
#include "ZkGraphics.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkHandle.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "font data: %s\n", what);
  std::abort();
}

int g_baseFonts = 0;

// Loads the file, draws the text with it when it loads and deletes the font.
void Exercise(unsigned options, const ZkWChar* text, size_t units, const uint8_t* file, int fileSize) {
  FontCreateParam param = {};
  param.slotRequest = options & 4 ? 2 : 0;
  param.greyLevels = options & 8 ? 1 : 0;
  param.noTextureCache = options & 0x80 ? 0 : 1;
  const int handle = LoadFontDataFileToHandle(&param, file, fileSize, static_cast<int>(options & 3), -1, 0);
  if (handle >= 0) {
    const int vertical = options & 0x10 ? 1 : 0;
    SetBlendModeState(options & 0x20 ? 1 : 0, 128);
    // Inside the screen, across its left and bottom edges, and outside it.
    const int places[][2] = {{10, 20}, {-7, 470}, {630, -3}, {700, 500}};
    for (const auto& at : places) {
      DrawTextWithFont(at[0], at[1], text, -1, 0xFFFFFF, handle, 0x0000FF, vertical);
      if (options & 0x40) {
        DrawTextScaledWithFont(at[0], at[1], 2.5, 0.5, text, -1, 0x00FF00, handle, 0xFF0000, vertical);
      }
    }
    // A length that stops inside the text (perhaps between the halves of a surrogate pair).
    if (units > 1) DrawTextWithFont(0, 0, text, static_cast<int>(units / 2), 0xFFFFFF, handle, 0, vertical);
    SetBlendModeState(0, 0);
    if (DeleteHandle(handle) != 0) Fail("the font handle could not be deleted");
  }
  if (g_HandleTypeTable[HANDLETYPE_FONT].count != g_baseFonts) Fail("a font handle outlived its input");
  g_FakeBackEnd.calls.clear();
  g_FakeBackEnd.lastVertices.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFakeGraphics(1, 2048, 0);
  if (CreateSoftwareScreen() != 0) Fail("no software screen");
  if (StartFontSystem() != 0) Fail("the font system did not start");
  g_baseFonts = g_HandleTypeTable[HANDLETYPE_FONT].count;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned options = data[0];
  const size_t units = data[1];
  if (size < 2 + 2 * units) return 0;
  std::vector<ZkWChar> text(units + 1, 0);
  for (size_t k = 0; k < units; k++) text[k] = static_cast<ZkWChar>(data[2 + 2 * k] | data[3 + 2 * k] << 8);
  const uint8_t* file = data + 2 + 2 * units;
  const int fileSize = static_cast<int>(size - 2 - 2 * units);

  // The graphics core keeps some work buffers once it has made them: blocks that appear in
  // a first run must not appear again in a second one of the same input.
  const int before = HostLiveBlocks();
  Exercise(options, text.data(), units, file, fileSize);
  const int after = HostLiveBlocks();
  if (after != before) {
    Exercise(options, text.data(), units, file, fileSize);
    if (HostLiveBlocks() != after) Fail("memory blocks outlived the input");
  }
  HostLogClear();
  return 0;
}
