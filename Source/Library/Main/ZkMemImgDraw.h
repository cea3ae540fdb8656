// ZkMemImgDraw: the software renderer's draw calls on MEMIMG images, as far as the graphics
// core reaches them: the plain blit (MemImgDraw_Image), the transformed blits and shapes
// (stretched, rotated, circle, filled box, line, line set), the triangle rasteriser, and the
// converting copies into images (CopyBaseImageIntoMemImg, CopyMemImgRect). Every call clips
// to the draw area and applies the blend mode, parameter and bright of MemImgDrawState.
// Depends on ZkMemImg and ZkBaseImage.
// The plain blit is ZkMemImgBlit.cpp (kernels in ZkMemImgKernel.h), the copies
// ZkMemImgTransfer.cpp.
// TODO: least form (ZkMemImgDrawInterim.cpp) of the stretched, rotated and triangle draws
// and the shapes: each refuses (-1) and draws nothing.
#pragma once

#include <cstdint>

#include "ZkBaseImage.h"
#include "ZkMemImg.h"

// One line of a line set; `param` (the blend parameter) is carried, not read.
struct MemImgLine {
  int32_t x1, y1, x2, y2;
  uint32_t color;
  int32_t param;
};

// One triangle corner; u and v are pixel positions in the source image.
struct MemImgTriVertex {
  int32_t x, y, u, v;
};

// Draws the source unscaled with its top-left pixel at (x, y), clipped to the draw area;
// `trans` non-zero leaves out the source's transparent colour (or, for a source with alpha,
// selects the per-pixel alpha rules); `blend` is an 8-bit image at least the source's size
// whose bytes weight the source pixels at the same positions, or null. Draws nothing for a
// destination of another pixel type, paletted or with alpha, or for a blend image that does
// not cover the source; reports nothing.
void MemImgDraw_Image(MEMIMG* dest, const MEMIMG* src, int x, int y, int trans, const MEMIMG* blend);
// A circle outline or, with `fill`, a filled circle; the last two arguments are 0.
int MemImgDraw_Circle(MEMIMG* dest, int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2);
// A filled box; rect = left, top, right, bottom with right and bottom exclusive.
int MemImgDraw_FilledBox(MEMIMG* dest, const int32_t rect[4], uint32_t color);
int MemImgDraw_Line(MEMIMG* dest, int x1, int y1, int x2, int y2, uint32_t color);
int MemImgDraw_LineSet(MEMIMG* dest, const MemImgLine* lines, int count);
// The source stretched into rect (x1, y1, x2, y2); swapped coordinates mirror.
int MemImgDraw_Stretched(MEMIMG* dest, const MEMIMG* src, const int32_t rect[4], int trans, const MEMIMG* blend);
// The source rotated (radians) and scaled about (centreX, centreY).
int MemImgDraw_Rotated(MEMIMG* dest, const MEMIMG* src, int centreX, int centreY, float angle, float scaleX,
                       float scaleY, int trans, int flipX, int flipY, const MEMIMG* blend);
// A textured triangle with a source, else a triangle of the colour.
int MemImgDraw_Triangle(MEMIMG* dest, const MEMIMG* src, const MemImgTriVertex vertices[3], int trans,
                        const MEMIMG* blend, uint32_t color);
// Converts and copies w x h pixels at (srcX, srcY) of the image (and its alpha image) to
// (destX, destY) of the target; nothing is clipped. A paletted target takes the image's
// palette; a target without alpha takes `transFlag` as its TransColorOn. The converter's
// result: negative when it refuses, leaving palette and flags as they were.
int CopyBaseImageIntoMemImg(const BaseImage* image, const BaseImage* alphaImage, MEMIMG* target, int srcX, int srcY,
                            int width, int height, int destX, int destY, int transFlag);
// Copies rect (left, top, right, bottom) of the source to (destX, destY) of the target,
// converting the format; nothing is clipped. The converter's result (negative: refused).
int CopyMemImgRect(MEMIMG* target, const MEMIMG* src, const int32_t rect[4], int destX, int destY);
