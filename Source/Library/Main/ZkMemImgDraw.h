// ZkMemImgDraw: the software renderer's draw calls on MEMIMG images: the plain blit
// (MemImgDraw_Image), the stretched, rotated and four-corner blits, the triangle rasteriser,
// the one-colour shapes (filled box, circle, line, line set), and the converting copies into
// images (CopyBaseImageIntoMemImg, CopyMemImgRect). Every draw clips to the draw area of
// MemImgDrawState (clamped into the destination once per call) and applies its blend mode,
// parameter and bright colour; the draws from a source image also its transparent colour or
// alpha and an optional 8-bit blend graph laid over the source. The draws report nothing:
// a call that cannot draw returns with the destination unchanged.
// Depends on ZkMemImg and ZkBaseImage.
// Files: the plain blit ZkMemImgBlit.cpp (kernels in ZkMemImgKernel.h); the stretched blit
// ZkMemImgStretch.cpp; the rotated and four-corner blits ZkMemImgRotate.cpp; the triangle
// ZkMemImgTriangle.cpp; the filled box and the lines ZkMemImgShape.cpp; the circle
// ZkMemImgDrawFunction3.cpp; the loops of all of them ZkMemImgDrawLoops.h; the copies
// ZkMemImgTransfer.cpp.
// Main thread only: the draws read the draw state and the tables without a lock.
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

// One triangle corner: destination position (x, y) and source position (u, v), in whole
// pixels; u and v are not read for a triangle of one colour.
struct MemImgTriangleVertex {
  int32_t x, y, u, v;
};
// The same with a destination position that may lie far beyond any image (up to
// MemImgTriangleReach from 0).
struct MemImgTriangleVertex64 {
  int64_t x, y;
  int32_t u, v;
};

// How far from 0 a triangle's or four-corner draw's corners may lie: 2^41 pixels.
constexpr int64_t MemImgTriangleReach = int64_t(1) << 41;

// Draws the source unscaled with its top-left pixel at (x, y), clipped to the draw area;
// `trans` non-zero leaves out the source's transparent colour (or, for a source with alpha,
// selects the per-pixel alpha rules); `blend` is an 8-bit image at least the source's size
// whose bytes weight the source pixels at the same positions, or null. Draws nothing for a
// destination of another pixel type, paletted or with alpha, or for a blend image that does
// not cover the source.
void MemImgDraw_Image(MEMIMG* dest, const MEMIMG* src, int x, int y, int trans, const MEMIMG* blend);
// The whole source stretched into rect (x1, y1, x2, y2), right and bottom exclusive, by
// nearest-neighbour sampling; x1 > x2 mirrors it left to right, y1 > y2 top to bottom. An
// unmirrored rectangle of the source's size is the plain blit. Refusals as the plain blit.
void MemImgDraw_Stretched(MEMIMG* dest, const MEMIMG* src, const int32_t rect[4], int trans, const MEMIMG* blend);
// The same with corners held in 64 bits, each within 2^45 of 0.
void MemImgDraw_Stretched(MEMIMG* dest, const MEMIMG* src, const int64_t rect[4], int trans, const MEMIMG* blend);
// The source turned by `angle` (radians, clockwise on the screen) and scaled by scaleX and
// scaleY along its own axes, its centre pixel (width / 2, height / 2) on (centreX, centreY).
// flipX and flipY mirror it, and such an image goes through MemImgDraw_FourCorner. Draws
// nothing for a zero or non-finite scale or a non-finite angle; refusals as the plain blit.
void MemImgDraw_Rotated(MEMIMG* dest, const MEMIMG* src, int centreX, int centreY, float angle, float scaleX,
                        float scaleY, int trans, int flipX, int flipY, const MEMIMG* blend);
// The source's corners onto the points corners[0..3] = {x, y} pairs where its top-left,
// top-right, bottom-left and bottom-right corners go, as two textured triangles.
void MemImgDraw_FourCorner(MEMIMG* dest, const MEMIMG* src, const int64_t corners[4][2], int trans,
                           const MEMIMG* blend);
// A triangle: textured from `src` when it is given (nearest texel at the affine (u, v) of
// each pixel centre, at texel corners; a pixel whose (u, v) lies outside the source, its far
// edges included, is left alone, one on a far edge shows the edge texel), else filled with
// `color`, a raw pixel value of the destination. Corners may lie anywhere within
// MemImgTriangleReach of 0, u and v anywhere in the int range: the pixels drawn are the
// rule's whatever the corners. Draws nothing for three corners on one line, for a destination
// that is paletted, has alpha or differs from the source's pixel type, or for a corner beyond
// MemImgTriangleReach.
void MemImgDraw_Triangle(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex vertices[3], int trans,
                         const MEMIMG* blend, uint32_t color);
// The same with corners held in 64 bits.
void MemImgDraw_Triangle64(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex64 vertices[3], int trans,
                           const MEMIMG* blend, uint32_t color);
// A filled box of `color` (a raw pixel value of the destination); rect = x1, y1, x2, y2 in
// any order, right and bottom exclusive, or null for the whole image. Paletted and alpha
// destinations are refused.
void MemImgDraw_FilledBox(MEMIMG* dest, const int32_t rect[4], uint32_t color);
// A circle outline or, with `fill`, a filled circle of radius r (0 or more) about (x, y).
// adjustX draws the right half one column further left, adjustY the lower half one row
// higher (the graphics core passes 0 for both). Paletted and alpha destinations are refused.
void MemImgDraw_Circle(MEMIMG* dest, int x, int y, int radius, uint32_t color, int fill, int adjustX, int adjustY);
// A one-pixel line from (x1, y1) up to but not including (x2, y2). Paletted and alpha
// destinations are refused.
void MemImgDraw_Line(MEMIMG* dest, int x1, int y1, int x2, int y2, uint32_t color);
// The lines of `lines` in order; a count of 0 or less draws nothing.
void MemImgDraw_LineSet(MEMIMG* dest, const MemImgLine* lines, int count);
// Converts and copies w x h pixels at (srcX, srcY) of the image (and its alpha image) to
// (destX, destY) of the target; nothing is clipped. A paletted target takes the image's
// palette; a target without alpha takes `transFlag` as its TransColorOn. The converter's
// result: negative when it refuses, leaving palette and flags as they were.
int CopyBaseImageIntoMemImg(const BaseImage* image, const BaseImage* alphaImage, MEMIMG* target, int srcX, int srcY,
                            int width, int height, int destX, int destY, int transFlag);
// Copies rect (left, top, right, bottom) of the source to (destX, destY) of the target,
// converting the format; nothing is clipped. The converter's result (negative: refused).
int CopyMemImgRect(MEMIMG* target, const MEMIMG* src, const int32_t rect[4], int destX, int destY);
