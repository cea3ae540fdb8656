// ZkGraphicsD3D11DrawPure: the rules of the Direct3D 11 back end's drawing that keep no
// state: the shader choice of the draw set-up, colours, box and circle vertices, grid
// strips, the rotation frame with its centre, sub-pixel and snap rules, UV clipping and the
// four-point quads (see the header).
#include "ZkGraphicsD3D11DrawPure.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "ZkBaseImage.h"
#include "ZkGraphicsQuadGrid.h"
#include "ZkMemImgCircle.h"

// Works out the numbers of a draw and hands them back through return values, out-parameters or
// callbacks; apart from these it writes nothing shared, and the only global it reads is the
// blend-mode table. The shader choice settles the blend row first and derives the alpha test and
// shader index from it. For a rotated Graph the frame must be built first, because the point
// mapping and the half-pixel shift both read its flags. The circle walks and the grid builder pass
// each piece on as soon as it is ready.
D3D11TileDevice* D3D11_TileDevice(const GraphBodyTile* tile) {
  return tile && tile->device ? reinterpret_cast<D3D11TileDevice*>(tile->device) : nullptr;
}

D3D11ShadowMapArea* D3D11_ShadowMapDevice(ShadowMapRecord* shadowMap) {
  // The result points into the shadow map's own back-end area, so it lives no longer than that
  // area and is not freed by itself.
  return shadowMap && shadowMap->backEnd ? reinterpret_cast<D3D11ShadowMapArea*>(shadowMap->backEnd->bytes) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Shader choice

void G_D3D11_TransparencyFlags(int32_t flags, int32_t blendMode, int32_t drawMode, int32_t* colorKey,
                               int32_t* alpha) {
  // Both results stay 0 unless the draw is textured and also asks for transparency; a colour key
  // or alpha channel alone changes nothing.
  int32_t key = 0, blend = 0;
  if ((flags & D3D11_DRAWFLAG_TEXTURED) && (flags & D3D11_DRAWFLAG_TRANS)) {
    const int32_t hasKey = (flags & D3D11_DRAWFLAG_TEX_COLORKEY) ? 1 : 0;
    const int32_t hasAlpha = (flags & D3D11_DRAWFLAG_TEX_ALPHA) ? 1 : 0;
    if (hasKey || hasAlpha) {
      // A blending mode, or bilinear filtering that mixes the key colour into its
      // neighbours, needs the key as alpha (blended) instead of a hard test.
      if ((blendMode != 0 && blendMode != 8) || (!(flags & D3D11_DRAWFLAG_PIXEL_EXACT) && drawMode == 1)) {
        // The key stays 0 here even when the texture has only a colour key, so the draw blends and
        // is not also tested against the key.
        blend = 1;
      } else {
        key = hasKey;
        blend = hasAlpha;
      }
    }
  }
  *colorKey = key;
  *alpha = blend;
}

// Two variants lie side by side per class: class 3 with variant 1 gives 3 x 2 + 1 = 7.
int32_t G_D3D11_UntexturedShaderIndex(int32_t blendClass, int32_t variant) { return blendClass * 2 + variant; }

// 56 is one block: 7 classes x 2 x 2 x 2. Block 2, class 3, colour multiply 1, opaque 0, variant 1
// gives 112 + 29 = 141. The factors must keep matching the order of the textured shader table.
int32_t G_D3D11_TexturedShaderIndex(int32_t block, int32_t blendClass, int32_t colorMultiply, int32_t opaque,
                                    int32_t variant) {
  return block * 56 + ((blendClass * 2 + colorMultiply) * 2 + opaque) * 2 + variant;
}

namespace {

// The border wipe's ramp (scale, offset) for a soft edge of `range` at border `p`.
void BorderRamp(int32_t p, int32_t range, float* scale, float* offset) {
  // As p rises from 0 to 255, a falls from full to 0 and the offset from a small positive value to
  // -1, crossing zero where a meets base. With range 64, p = 0 gives a = 1280 and offset 64/255, p
  // = 51 gives a = 1024 and offset 0, and p = 255 gives -1.
  int32_t full, base, steps;
  if (range <= 64) {
    *scale = 4.0f;
    full = 1280;
    base = 1024;
    steps = 64;
  } else if (range <= 128) {
    *scale = 2.0f;
    full = 768;
    base = 512;
    steps = 128;
  } else {
    *scale = 1.0f;
    full = 512;
    base = 256;
    steps = 255;
  }
  const int32_t a = full - p * full / 255;
  if (a >= base) {
    *offset = float((a - base) * steps / 256) / 255.0f;
  } else {
    *offset = -float(255 - a * 255 / base) / 255.0f;
  }
}

}  // namespace

// The row f may still change inside the texture branches, so each branch reads the blend class
// only after its last change to f, and the row is stored at the very end. Otherwise shader and
// blend state could come from different rows.
void G_D3D11_ChooseNormalDraw(const D3D11NormalDrawInput* in, D3D11NormalDrawChoice* o) {
  *o = {};
  const int32_t transparent = (in->colorKey || in->alpha) ? 1 : 0;
  int32_t f = in->requestedBlendMode;
  // A mode the table lacks draws nothing, as on the other back end and in software drawing:
  // row 8 keeps the target as it is.
  if (f < 0 || f >= D3D11_BLEND_MODE_COUNT) f = 8;
  if (f == 3) {
    f = 16;
  } else if (f == 0) {
    // Unblended drawing: every extra target still gets the source unchanged through row 14;
    // a transparent texture needs the alpha blend of row 1.
    f = in->extraTargets ? 14 : 0;
    if (in->hasTexture) {
      if (in->hasBlendTexture) {
        // A border wipe blends even with opaque textures, because its edge is carried by alpha.
        // This also replaces row 14 when extra targets are bound.
        if (in->blendKind == 1 || transparent) f = 1;
      } else if (in->alpha) {
        // Only alpha switches to blending here. A texture with just a colour key keeps the
        // unblended row, and the alpha test chosen further down removes its key pixels.
        f = 1;
      }
    }
  }

  const int32_t request = in->requestedAlphaTestMode;
  // These are the values for a draw without an alpha test. Variant 1 is for comparisons other than
  // mode 5, so a requested test in mode 5 still uses variant 0.
  int32_t on = 0, mode = 5, reference = 0, variant = 0;
  const int32_t colorMultiply = in->colorMultiply ? 1 : 0;
  if (!in->hasTexture) {
    o->textureMode = 0;
    // Without a texture there is no default test: a request of -1 leaves the alpha test off
    // whatever the blend row says.
    if (request != -1) {
      on = 1;
      mode = request;
      reference = in->requestedAlphaTestRef;
      variant = mode != 5;
    }
    o->textured = 0;
    o->blendClass = g_D3D11BlendModeTable[f].blendClass;
    o->shaderIndex = G_D3D11_UntexturedShaderIndex(o->blendClass, variant);
  } else if (!in->hasBlendTexture) {
    const D3D11BlendModeRow& row = g_D3D11BlendModeTable[f];
    o->textureMode = 1;
    // Without a blend texture, the opaque shader also requires the depth test to be off; the
    // blend-texture branch below looks at transparency alone.
    o->opaque = (!transparent && !in->depthTestOn) ? 1 : 0;
    if (request == -1) {
      // The colour key goes before the row's default: its reference of 16 in mode 5 passes only
      // alpha above 16, while the row's default passes anything above 0.
      if (in->colorKey) {
        on = 1;
        reference = 16;
      } else if (row.blendEnable == 1 && row.defaultAlphaTest == 1) {
        on = 1;
        reference = 0;
      }
    } else {
      on = 1;
      // An explicit request replaces the colour key's own test, both mode and reference.
      mode = request;
      reference = in->requestedAlphaTestRef;
      variant = mode != 5;
    }
    o->textured = 1;
    o->blendClass = row.blendClass;
    o->shaderIndex = G_D3D11_TexturedShaderIndex(0, o->blendClass, colorMultiply, o->opaque, variant);
  } else {
    o->textureMode = 2;
    o->opaque = transparent ? 0 : 1;
    int32_t block;
    if (in->blendKind == 0) {
      block = 1;
      if (request != -1) {
        on = 1;
        mode = request;
        reference = in->requestedAlphaTestRef;
      } else if (in->colorKey || g_D3D11BlendModeTable[f].blendEnable == 1 || in->alpha) {
        on = 1;
        reference = 0;
      }
      // Worked out after both cases, since the default test keeps mode 5 and so variant 0; only a
      // requested mode can lead to variant 1.
      variant = (on && mode != 5) ? 1 : 0;
      o->hasFactor = 1;
      o->factor[0] = o->factor[1] = o->factor[2] = 1.0f;
      // The cross-fade ratio travels to the shader as a fraction: 128 becomes about 0.502 and 255
      // becomes 1.
      o->factor[3] = float(in->blendRatio) / 255.0f;
    } else if (in->blendKind == 1) {
      block = 2;
      // The choice is still filled in completely when skip is set, so the caller has to look at
      // this flag before drawing.
      o->skip = in->borderParam == 255 ? 1 : 0;
      o->hasFactor = 1;
      // A border wipe ignores the requested alpha test: a hard edge sets its own, and a soft edge
      // leaves the test off and relies on the ramp.
      if (in->borderRange <= 1) {
        // A hard edge: the blend texture's alpha itself, tested against the border.
        on = 1;
        mode = 7;
        reference = in->borderParam;
        if (in->borderParam == 0 && transparent) reference = 1;
        variant = 1;
        // The test alone cuts the edge, so the row chosen above is dropped for row 0. This must
        // come before the blend class is read below.
        f = 0;
        o->factor[2] = 1.0f;
      } else {
        BorderRamp(in->borderParam, in->borderRange, &o->factor[2], &o->factor[3]);
      }
    } else {
      // Any kind other than 0 and 1 ends here. No factor is set, and unlike the cross-fade a
      // colour key or alpha alone does not turn on the default test.
      block = 3;
      if (request != -1) {
        on = 1;
        mode = request;
        reference = in->requestedAlphaTestRef;
        variant = mode != 5;
      } else if (g_D3D11BlendModeTable[f].blendEnable == 1) {
        on = 1;
        reference = 0;
      }
    }
    o->textured = 1;
    o->blendClass = g_D3D11BlendModeTable[f].blendClass;
    o->shaderIndex = G_D3D11_TexturedShaderIndex(block, o->blendClass, colorMultiply, o->opaque, variant);
  }

  o->row = f;
  o->variant = variant;
  o->alphaTestOn = on;
  o->alphaTestMode = on ? mode : 5;
  o->alphaTestRef = on ? reference : -1;
}

// ---------------------------------------------------------------------------------------
// Colours and vertices

uint32_t G_D3D11_PackDrawColorValue(int32_t bgraColors, int32_t blendMode, int32_t blendParam, int32_t brightRed,
                                    int32_t brightGreen, int32_t brightBlue) {
  const uint32_t alpha = blendMode != 0 ? uint32_t(blendParam) & 0xFFu : 0xFFu;
  // Each channel is masked, not clamped, so 256 would wrap to 0. Brightness (255, 128, 0) with
  // blend mode 0 packs to 0xFFFF8000 for BGRA and to 0xFF0080FF otherwise.
  const uint32_t r = uint32_t(brightRed) & 0xFFu, g = uint32_t(brightGreen) & 0xFFu, b = uint32_t(brightBlue) & 0xFFu;
  return bgraColors ? (alpha << 24 | r << 16 | g << 8 | b) : (alpha << 24 | b << 16 | g << 8 | r);
}

// bgraColors must be the value the packed colour was made with, or red and blue are scaled by each
// other's channel. A packed byte of 200 and a channel of 128 give 200 x 128 / 255 = 100; alpha
// passes through unscaled.
uint32_t G_D3D11_PrimitiveColor(uint32_t packed, uint32_t colorCode, int32_t bgraColors) {
  const uint32_t r = (colorCode >> 16) & 0xFFu, g = (colorCode >> 8) & 0xFFu, b = colorCode & 0xFFu;
  const uint32_t p0 = packed & 0xFFu, p1 = (packed >> 8) & 0xFFu, p2 = (packed >> 16) & 0xFFu;
  const uint32_t byte0 = p0 * (bgraColors ? b : r) / 255;
  const uint32_t byte1 = p1 * g / 255;
  const uint32_t byte2 = p2 * (bgraColors ? r : b) / 255;
  return (packed & 0xFF000000u) | byte2 << 16 | byte1 << 8 | byte0;
}

// Right and bottom are exclusive, so they may equal the area's own limits. In an area 0 to 640
// wide, a box from 600 to 700 becomes 600 to 640, while one from 700 to 800 collapses to 640, 640
// and returns 0. The coordinates are changed in both cases.
int32_t G_D3D11_ClipFilledBox(const int32_t area[4], int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
  if (*x1 > *x2) std::swap(*x1, *x2);
  if (*y1 > *y2) std::swap(*y1, *y2);
  *x1 = ClampInt(*x1, area[0], area[2]);
  *x2 = ClampInt(*x2, area[0], area[2]);
  *y1 = ClampInt(*y1, area[1], area[3]);
  *y2 = ClampInt(*y2, area[1], area[3]);
  return (*x1 == *x2 || *y1 == *y2) ? 0 : 1;
}

void G_D3D11_QuadPositions(float x1, float y1, float x2, float y2, float out[4][2]) {
  const float xs[4] = {x1, x2, x1, x2};
  const float ys[4] = {y1, y1, y2, y2};
  for (int32_t i = 0; i < 4; i++) {
    out[i][0] = xs[i];
    out[i][1] = ys[i];
  }
}

void G_D3D11_BoxOutlinePositions(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float out[16][2]) {
  int32_t l, t, r, b;
  if (x2 >= x1 && y2 >= y1) {
    l = x1, t = y1, r = x2, b = y2;
  } else {
    l = x2, t = y2, r = x1, b = y1;
  }
  // The top strip owns both upper corners, and the side strips own the lower ones, so in a box at
  // least two pixels wide and high no pixel is covered twice, which would show when blending. For
  // (0, 0)-(10, 5) the bottom strip runs only from x = 1 to 9.
  const int32_t strips[4][4] = {{l, t, r, t + 1}, {r - 1, t + 1, r, b}, {l, t + 1, l + 1, b}, {l + 1, b - 1, r - 1, b}};
  for (int32_t s = 0; s < 4; s++) {
    G_D3D11_QuadPositions(float(strips[s][0]), float(strips[s][1]), float(strips[s][2]), float(strips[s][3]),
                          out + s * 4);
  }
}

// ---------------------------------------------------------------------------------------
// Circles

namespace {

// Positions are 64-bit so that a centre plus a large radius cannot overflow before it is compared.
bool Inside(const int32_t area[4], int64_t x, int64_t y) {
  return x >= area[0] && x < area[2] && y >= area[1] && y < area[3];
}

// The line of the span [a, b] on a row, clipped to the draw area's columns.
void SpanLine(const D3D11CircleSink* sink, const int32_t area[4], int64_t a, int64_t b, float y) {
  // Both a and b belong to the span, so the line ends at b + 1, as line drawing leaves out the
  // last pixel. In an area 0 to 640 wide, a span from -5 to 700 becomes 0.1 to 640.1.
  const float x1 = float(a > area[0] ? a : area[0]) + 0.1f;
  const float x2 = float((area[2] - 1 < b ? area[2] - 1 : b) + 1) + 0.1f;
  sink->line(sink->context, x1, y, x2, y);
}

// The rows of the area as offsets from the centre row (ZkMemImgCircle.h).
circle_walk::Reach RowReach(int64_t y, const int32_t area[4]) {
  return circle_walk::MakeReach(y, 0, area[1], area[3] - 1);
}

}  // namespace

void G_D3D11_CircleOutlinePoints(int32_t x, int32_t y, int32_t r, const int32_t area[4], const D3D11CircleSink* sink) {
  const int64_t cx = x, cy = y, radius = r;
  auto emit = [&](int64_t px, int64_t py) {
    if (Inside(area, px, py)) sink->point(sink->context, float(px) + 0.1f, float(py) + 0.1f);
  };
  // The four points on the axes are emitted by themselves; the walk supplies the rest.
  emit(cx - radius, cy);
  emit(cx + radius, cy);
  emit(cx, cy + radius);
  emit(cx, cy - radius);
  // The window only limits how much of the octant is walked, which matters for huge circles mostly
  // outside the area; emit still tests every mirrored point.
  const circle_walk::Window window = {RowReach(cy, area), circle_walk::MakeReach(cx, 0, area[0], area[2] - 1),
                                      circle_walk::YRows::kEvery};
  // One step yields eight points by mirroring: dx = 1, dy = 5 gives (cx ± 5, cy ± 1) and (cx ± 1,
  // cy ± 5).
  circle_walk::WalkOctant(radius, window, [&](int64_t dx, int64_t dy, bool) {
    emit(cx - dy, cy + dx);
    emit(cx + dy, cy + dx);
    emit(cx + dx, cy + dy);
    emit(cx - dx, cy + dy);
    emit(cx + dy, cy - dx);
    emit(cx - dy, cy - dx);
    emit(cx + dx, cy - dy);
    emit(cx - dx, cy - dy);
  });
}

void G_D3D11_CircleFillSpans(int32_t x, int32_t y, int32_t r, const int32_t area[4], uint8_t* rowFlags,
                             const D3D11CircleSink* sink) {
  const int64_t cx = x, cy = y, radius = r;
  auto span = [&](int64_t a, int64_t b, int64_t row) {
    // The first span to reach a row claims it, so no row is filled twice and blended circles stay
    // even. The test for negative rows protects the index into rowFlags when the area starts above
    // 0.
    if (row < area[1] || row >= area[3] || row < 0 || rowFlags[row]) return;
    // The row is marked even if the span lies wholly beside the area and no line is drawn.
    rowFlags[row] = 1;
    if (b >= area[0] && a < area[2]) SpanLine(sink, area, a, b, float(row) + 0.2f);
  };
  span(cx - radius, cx + radius, cy);
  // For radius 1 this adds the single pixels above and below the centre row. For radius 0 both
  // calls hit the centre row, already claimed, and do nothing.
  if (radius <= 1) {
    span(cx, cx, cy + radius);
    span(cx, cx, cy - radius);
  }
  const circle_walk::Window window = {RowReach(cy, area), {}, circle_walk::YRows::kLast};
  circle_walk::WalkOctant(radius, window, [&](int64_t dx, int64_t dy, bool stepsDown) {
    span(cx - dy, cx + dy, cy + dx);
    span(cx - dy, cx + dy, cy - dx);
    // The far rows cy ± dy can keep the same dy over several steps while dx grows. As the first
    // span claims the row, they wait for the step flagged here; an earlier one would leave the row
    // too narrow.
    if (stepsDown) {
      span(cx - dx, cx + dx, cy + dy);
      span(cx - dx, cx + dx, cy - dy);
    }
  });
}

void G_D3D11_CircleThickSpans(const CircleSpan* table, const int32_t area[4], const D3D11CircleSink* sink) {
  auto x = [](int16_t v) { return int32_t(v); };
  // The table is indexed by screen row, so it must reach down to the area's bottom, and negative
  // rows are left out.
  for (int32_t row = area[1] < 0 ? 0 : area[1]; row < area[3]; row++) {
    const CircleSpan& e = table[row];
    if (e.flags == 0) continue;
    const float y = float(row) + 0.1f;
    const uint16_t inner = CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT;
    // The hole is left open only if its left end lies before its right end; otherwise the row is
    // drawn as one unbroken span. Both inner columns belong to the ring and are drawn.
    if ((e.flags & inner) && x(e.innerLeft) < x(e.innerRight)) {
      SpanLine(sink, area, x(e.outerLeft), x(e.innerLeft), y);
      SpanLine(sink, area, x(e.innerRight), x(e.outerRight), y);
    } else {
      SpanLine(sink, area, x(e.outerLeft), x(e.outerRight), y);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Grids

int32_t G_D3D11_BuildGridStrips(int32_t columns, int32_t rows, void* context,
                                void (*draw)(void* context, const uint16_t* indices, int32_t count)) {
  if (columns < 2 || rows < 2) return -1;
  // NOTE: one row pair takes 2 x columns + 2 indices and must fit one list, and every vertex
  // must be reachable with a 16-bit index; a wider or larger grid is refused.
  if (int64_t(columns) * 2 + 2 > D3D11_GRID_INDEX_LIST || int64_t(columns) * rows > 65536) return -1;
  // The same list is refilled after each flush, so draw has to use or copy the indices before it
  // returns.
  uint16_t list[D3D11_GRID_INDEX_LIST];
  int32_t length = 0;
  for (int32_t k = 0; k <= rows - 2; k++) {
    // Room is kept for the row pair and both joining indices. A flush happens only between row
    // pairs, so each list starts a fresh strip with no leading duplicate.
    if (length + 2 * columns + 2 > D3D11_GRID_INDEX_LIST) {
      draw(context, list, length);
      length = 0;
    }
    // Together with the repeated index at the end of the previous pair this makes triangles
    // without area that join the rows. Two extra indices keep the count even and so the winding. A
    // 3 x 3 grid gives 3 0 4 1 5 2 2 6 6 3 7 4 8 5.
    if (length > 0) list[length++] = uint16_t((k + 1) * columns);
    for (int32_t j = 0; j < columns; j++) {
      list[length++] = uint16_t((k + 1) * columns + j);
      list[length++] = uint16_t(k * columns + j);
    }
    if (k != rows - 2) {
      list[length] = list[length - 1];
      length++;
    }
  }
  if (length > 0) draw(context, list, length);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Graph quads

void G_D3D11_ClipQuad(D3D11QuadCorner corners[4], const float area[4], float textureWidth, float textureHeight,
                      float scaleX, float scaleY, float blendWidth, float blendHeight) {
  auto clamp = [](float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; };
  // These are the on-screen sizes of the whole texture. With a 64-pixel texture at scale 2 the
  // span is 128, so a corner moved from x = -32 to 0 gains 32 / 128 = 0.25 in u.
  const float uSpan = textureWidth * scaleX, vSpan = textureHeight * scaleY;
  for (int32_t i = 0; i < 4; i++) {
    D3D11QuadCorner& c = corners[i];
    const float x = clamp(c.x, area[0], area[2]);
    const float y = clamp(c.y, area[1], area[3]);
    const float dx = x - c.x, dy = y - c.y;
    if (dx != 0.0f) {
      // A negative scale moves u the other way, as a mirrored image needs; a zero span leaves u
      // alone instead of dividing by zero.
      if (uSpan != 0.0f) c.u += dx / uSpan;
      if (blendWidth > 0.0f) c.bu += dx / blendWidth;
      c.x = x;
    }
    if (dy != 0.0f) {
      if (vSpan != 0.0f) c.v += dy / vSpan;
      if (blendHeight > 0.0f) c.bv += dy / blendHeight;
      c.y = y;
    }
  }
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFourDegrees = 0.06981317007977318;
constexpr double kAbove364Degrees = 6.3529984772593595;

// Angles at which an odd-sized Graph is snapped to the pixel grid.
bool InSnapWindow(double angle) {
  // Angles are not reduced to one turn: anything beyond these limits counts as inside the window.
  // Within them, only angles less than four degrees from a quarter turn do, so 87 degrees snaps
  // and 80 does not.
  if (angle < -kFourDegrees || angle > kAbove364Degrees) return true;
  for (int32_t k = 0; k <= 4; k++) {
    if (std::fabs(angle - k * kPi / 2.0) < kFourDegrees) return true;
  }
  return false;
}

bool Near(float a, float b) { return std::fabs(a - b) < 0.01f; }

// A coordinate on the middle of a pixel: there the texels of an axis-aligned edge would be
// sampled on their borders.
bool OnPixelCentre(float v) {
  // Taking the absolute value after truncation makes negative coordinates work too: -2.5 gives
  // 0.5.
  const float fraction = std::fabs(v - std::trunc(v));
  return std::fabs(fraction - 0.5f) < 0.001f;
}

}  // namespace

void G_D3D11_RotateFrame(const D3D11RotateInput* in, D3D11RotateFrame* out) {
  *out = {};
  // Only an exact 0 skips the rotation. s and c then stay 0, so they may be used only while rotate
  // is set.
  out->rotate = in->angle != 0.0 ? 1 : 0;
  if (out->rotate) {
    out->s = std::sin(in->angle);
    out->c = std::cos(in->angle);
  }
  const int32_t w = in->width, h = in->height;
  out->oddWidth = (w % 2) != 0;
  out->oddHeight = (h % 2) != 0;
  if (in->integerPos || in->drawMode == 0) {
    out->cx = w / 2.0;
    out->cy = h / 2.0;
    out->px = in->x;
    out->py = in->y;
    // A fractional position takes precedence over scale and odd sizes. The fraction itself is not
    // kept: x = 10 with xf = 10.3 puts the centre at 10.5, the middle of the pixel.
    if (std::fabs(double(in->xf) - in->x) >= 1e-5 || std::fabs(double(in->yf) - in->y) >= 1e-5) {
      out->px = in->x + 0.5;
      out->py = in->y + 0.5;
      out->subPixel = 1;
    } else if (in->scale != 1.0) {
      out->centred = 1;
    } else if (out->oddWidth != out->oddHeight) {
      // With only one odd size, the centre on that axis moves to a whole pixel: width 5 gives 2.0
      // instead of 2.5, so unscaled and unrotated edges fall on whole coordinates, x - 2 to x + 3.
      if (out->oddWidth) out->cx -= 0.5;
      if (out->oddHeight) out->cy -= 0.5;
    } else if (out->oddWidth) {
      // With both sizes odd, the screen position moves instead. Width 5 keeps its centre at 2.5
      // and the left edge lands on x - 3, again a whole coordinate.
      out->px = in->x - 0.5;
      out->py = in->y - 0.5;
      out->centred = 1;
    }
    // Snapping needs integerPos to be exactly 1, so nearest-neighbour draws that come here without
    // it never snap.
    out->snap = (in->integerPos == 1 && !out->subPixel && out->rotate && (out->oddWidth || out->oddHeight) &&
                 InSnapWindow(in->angle))
                    ? 1
                    : 0;
  } else {
    out->cx = in->widthF / 2.0;
    out->cy = in->heightF / 2.0;
    out->px = in->xf;
    out->py = in->yf;
    out->centred = 1;
  }
  // A flip is a negative scale about the centre, so the Graph mirrors in place.
  out->fx = in->scale * (in->flipX ? -1.0 : 1.0);
  out->fy = in->scale * (in->flipY ? -1.0 : 1.0);
}

// The order is fixed: move to the centre, scale and flip, rotate, then place on the screen. With
// scale 1, centre (2, 2) and a quarter turn, the point (4, 2) lands at (px, py + 2), clockwise on
// a screen whose y runs down.
void G_D3D11_RotatePoint(const D3D11RotateFrame* f, double gx, double gy, float* sx, float* sy) {
  const double dx = (gx - f->cx) * f->fx, dy = (gy - f->cy) * f->fy;
  if (f->rotate) {
    *sx = float(dx * f->c - dy * f->s + f->px);
    *sy = float(dx * f->s + dy * f->c + f->py);
  } else {
    *sx = float(dx + f->px);
    *sy = float(dy + f->py);
  }
}

void G_D3D11_RotateShift(const D3D11RotateFrame* f, int32_t oneTile, D3D11QuadCorner corners[4]) {
  if (!f->rotate) return;
  const D3D11QuadCorner &tl = corners[0], &tr = corners[1], &bl = corners[2];
  bool shiftX = false, shiftY = false;
  // NOTE: pixel centres lie on half coordinates here (x + 0.5), so an axis-aligned edge is
  // moved by half a pixel only when it runs through pixel centres; an edge on whole
  // coordinates is already on the pixel grid, and moving it would sample every texel on its
  // border (texels then come out twice or not at all).
  if (oneTile && f->centred && f->snap) {
    // The left edge stands upright near 0 and 180 degrees, the top edge near 90 and 270, so either
    // one matching in x means a vertical edge exists.
    shiftX = f->oddWidth && OnPixelCentre(tl.x) && (Near(tl.x, bl.x) || Near(tl.x, tr.x));
    shiftY = f->oddHeight && OnPixelCentre(tl.y) && (Near(tl.y, tr.y) || Near(tl.y, bl.y));
  } else if (f->subPixel || f->snap) {
    shiftX = OnPixelCentre(tl.x) && (Near(tl.x, bl.x) || Near(tl.x, tr.x));
    shiftY = OnPixelCentre(tl.y) && (Near(tl.y, bl.y) || Near(tl.y, tr.y));
    if (f->snap) {
      // A snapped Graph shifts only on its odd axes; a sub-pixel one shifts on either axis that
      // passes the edge test.
      shiftX = shiftX && f->oddWidth;
      shiftY = shiftY && f->oddHeight;
    }
  }
  for (int32_t i = 0; i < 4; i++) {
    // All four corners move by the same amount, so the quad keeps its shape and size.
    if (shiftX) corners[i].x -= 0.5f;
    if (shiftY) corners[i].y -= 0.5f;
  }
}

int32_t G_D3D11_ParallelogramCount(const float p[4][2]) {
  int32_t count = 0;
  // Opposite edges are compared as vectors, so length and direction must both agree. A rectangle
  // gives 2; the points (0, 0), (10, 0), (0, 10), (13, 10) give 0, since the edges differ by 3.
  if (std::fabs((p[1][0] - p[0][0]) - (p[3][0] - p[2][0])) < 1.0f &&
      std::fabs((p[1][1] - p[0][1]) - (p[3][1] - p[2][1])) < 1.0f) {
    count++;
  }
  if (std::fabs((p[2][0] - p[0][0]) - (p[3][0] - p[1][0])) < 1.0f &&
      std::fabs((p[2][1] - p[0][1]) - (p[3][1] - p[1][1])) < 1.0f) {
    count++;
  }
  return count;
}

int32_t G_D3D11_FourPointOrder(const float p[4][2]) {
  // c and b are the signed areas of the triangles at P1 and P4. An upright 10 x 10 square gives
  // 100 for both and returns 0; its mirror image gives -100 for both and returns 1. Mixed signs,
  // as in a folded quad, return 0.
  const float c = (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  const float b = (p[2][0] - p[3][0]) * (p[1][1] - p[3][1]) - (p[1][0] - p[3][0]) * (p[2][1] - p[3][1]);
  return (c <= 0.0f && b <= 0.0f) ? 1 : 0;
}

void G_D3D11_BuildFourPointGrid(const float p[4][2], const GraphDrawTile* tile, float z, uint32_t color,
                                VERTEX2D out[64]) {
  const GraphDrawTile::Corner& tl = tile->corner[0];
  const GraphDrawTile::Corner& br = tile->corner[3];
  const float width = br.x - tl.x, height = br.y - tl.y;
  // The slope is the texture distance of a thousandth of a pixel: 0.25 of the texture over 64
  // pixels gives about 0.0000039. A tile of zero width or height gets no inset, which avoids the
  // division.
  const float uSlope = width != 0.0f ? (br.u - tl.u) / width * 0.001f : 0.0f;
  const float vSlope = height != 0.0f ? (br.v - tl.v) / height * 0.001f : 0.0f;
  // Pull the outer coordinates in a little, except at the texture's own edges.
  const float u0 = tl.u + (tl.u < 1e-6f ? 0.0f : uSlope);
  const float u1 = br.u + (br.u > 0.99999f ? 0.0f : -uSlope);
  const float v0 = tl.v + (tl.v < 1e-6f ? 0.0f : vSlope);
  const float v1 = br.v + (br.v > 0.99999f ? 0.0f : -vSlope);
  const float px[4] = {p[0][0], p[1][0], p[2][0], p[3][0]}, py[4] = {p[0][1], p[1][1], p[2][1], p[3][1]};
  float gx[64], gy[64];
  QuadGridPositions(px, py, gx, gy);
  for (int32_t k = 0; k < 8; k++) {
    const float v = QuadGridStep(k, v0, v1);
    for (int32_t j = 0; j < 8; j++) {
      VERTEX2D& o = out[k * 8 + j];
      o.x = gx[k * 8 + j];
      o.y = gy[k * 8 + j];
      o.z = z;
      o.rhw = 1.0f;
      o.color = color;
      o.u = QuadGridStep(j, u0, u1);
      o.v = v;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Platform-function rules

uint32_t G_D3D11_ReadBackPixelColor(const ColorFormat* format, const void* pixel) {
  const uint8_t* bytes = static_cast<const uint8_t*>(pixel);
  int32_t r = 0, g = 0, b = 0;
  // Scaling cuts off the fraction, so 0.5 becomes 127.
  auto toByte = [](float v) { return v <= 0.0f ? 0 : v >= 1.0f ? 255 : int32_t(v * 255.0f); };
  if (format->floatFlag && format->channelCount > 0) {
    float channel[3] = {0.0f, 1.0f, 1.0f};
    for (int32_t c = 0; c < format->channelCount && c < 3; c++) {
      if (format->bitsPerChannel == 16) {
        uint16_t half;
        // The bytes are copied, not read through a cast pointer, because a pixel in a read-back
        // row need not be aligned for its type.
        std::memcpy(&half, bytes + c * 2, 2);
        channel[c] = HalfToFloat(half);
      } else {
        std::memcpy(&channel[c], bytes + c * 4, 4);
      }
    }
    r = toByte(channel[0]);
    g = toByte(channel[1]);
    b = toByte(channel[2]);
  } else if (format->bitDepth == 16 || format->bitDepth == 32) {
    // Cleared first because a 16-bit pixel fills only two of the four bytes.
    uint32_t value = 0;
    std::memcpy(&value, bytes, size_t(format->bitDepth / 8));
    int32_t a;
    SplitColorCodeForFormat(format, value, &r, &g, &b, &a);
  }
  return 0xFF000000u | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
}

int32_t G_D3D11_ShaderVersionForLevel(int32_t featureLevel) {
  switch (featureLevel) {
    case ZK_D3D_FEATURE_LEVEL_11_0:
    case ZK_D3D_FEATURE_LEVEL_11_1: return 500;
    case ZK_D3D_FEATURE_LEVEL_10_0:
    case ZK_D3D_FEATURE_LEVEL_10_1: return 400;
    case ZK_D3D_FEATURE_LEVEL_9_1:
    case ZK_D3D_FEATURE_LEVEL_9_2:
    case ZK_D3D_FEATURE_LEVEL_9_3: return 200;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Maximum brightness

void ScaleRGBToMaxBrightness(int32_t r, int32_t g, int32_t b, uint8_t* outR, uint8_t* outG, uint8_t* outB) {
  int32_t c[3] = {r < 0 ? 0 : r, g < 0 ? 0 : g, b < 0 ? 0 : b};
  // Negative channels are already 0 here, so a zero sum means all three are black and the later
  // division by the largest is never by zero.
  if (c[0] + c[1] + c[2] == 0) {
    *outR = *outG = *outB = 255;
    return;
  }
  // Limiting comes before the grey test, so (300, 255, 400) counts as white. The grey test in turn
  // guarantees that max - min is not 0 below.
  for (int32_t& v : c) v = v > 255 ? 255 : v;
  if (c[0] == c[1] && c[1] == c[2]) {
    *outR = *outG = *outB = 255;
    return;
  }
  int32_t order[3] = {0, 1, 2};  // largest first
  for (int32_t i = 0; i < 2; i++) {
    for (int32_t j = i + 1; j < 3; j++) {
      if (c[order[j]] > c[order[i]]) std::swap(order[i], order[j]);
    }
  }
  const int32_t max = c[order[0]], mid = c[order[1]], min = c[order[2]];
  // s is the saturation and t places the middle channel between the other two. (200, 100, 50)
  // gives s = 191 and t = 170, so the middle is 255 - 127 = 128 and the smallest 64: the result
  // (255, 128, 64) keeps the proportions.
  const int32_t s = (max - min) * 255 / max;
  const int32_t t = (min - mid) * 255 / (max - min) + 255;
  int32_t out[3];
  out[order[0]] = 255;
  out[order[1]] = uint8_t(255 - s * t / 255);
  out[order[2]] = 255 - s;
  *outR = uint8_t(out[0]);
  *outG = uint8_t(out[1]);
  *outB = uint8_t(out[2]);
}
