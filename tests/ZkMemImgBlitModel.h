// A plain reference model of the plain blit's pixel rules, for the differential tests of the
// kernels. It is written channel by channel from the rules of each blend mode (the case
// tree, the per-pixel choice, the per-channel formulas and the add and subtract rules
// stated per channel), in 64-bit integers with explicit floor and truncating divisions, and
// shares no code or table with the kernels: S and D values are computed, not looked up.
#pragma once

#include <cstdint>

struct BlitModelDraw {
  int depth;         // 16 or 32
  int mode;          // the blend mode as the draw state holds it
  int p;             // blend parameter, 0..255
  uint32_t bright;   // packed B, G, R; low 24 bits 0xFFFFFF: none
  bool graph;        // a blend graph is given
  bool alphaSource;  // a direct source with an alpha channel
  bool paletted;     // a paletted source (never drawn with alpha)
  bool trans;        // the transparent flag as the frame settles it
  uint32_t key;      // the source's transparent colour
};

struct BlitModelSource {
  uint32_t compared;  // what the transparent colour is compared with: the 32-bit pixel, the
                      // 16-bit value or the index
  uint32_t colour;    // the colour: the 32-bit pixel or palette entry (4 bytes), or R5G6B5
  uint32_t alpha;     // the source alpha (alpha sources)
  uint32_t g;         // the blend-graph factor of the pixel (with a blend graph)
};

// False when the draw returns before touching any pixel (modes outside 0-4, 10, 11 and the
// parameter shortcuts that draw nothing).
bool BlitModelDraws(const BlitModelDraw& draw);
// The destination pixel (32-bit, or 16-bit zero-extended) after the draw reaches it.
uint32_t BlitModelPixel(const BlitModelDraw& draw, const BlitModelSource& src, uint32_t dest);
