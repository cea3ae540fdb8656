// ZkGraphicsD3D9GraphPure: the device-free rules of the Direct3D 9 back end's texture half
// (see ZkGraphicsD3D9GraphPure.h).
// Pure: no Windows header, no state.
#include "ZkGraphicsD3D9GraphPure.h"

#include <cmath>
#include <cstring>

#include "ZkBaseFn.h"
#include "ZkGraphicsQuadGrid.h"

// ---------------------------------------------------------------------------------------
// Rotated Graphs

int32_t G_D3D_InSnapWindow(double a) {
  // The window's bounds in radians: 4 degrees on either side of 0, 90, 180, 270 and 360.
  constexpr double b[9] = {0.06981317007977318, 1.5009831567151235, 1.6406094968746698,
                           3.07177948351002,    3.2114058236695664, 4.642575810304916,
                           4.782202150464463,   6.213372137099813,  6.3529984772593595};
  // The angle is not reduced to one turn first, so -90 degrees or 450 degrees counts as inside
  // whatever its distance from an axis. An angle exactly on a bound matches none of the strict
  // tests and gives 0.
  if (a < -b[0] || a > b[8]) return 1;
  if (-b[0] < a && a < b[0]) return 1;
  // Entries 1 to 8 are four low/high pairs, so the step of 2 tests only 86 to 94, 176 to 184, 266
  // to 274 and 356 to 364 degrees, not the gaps between them.
  for (int32_t i = 1; i < 9; i += 2) {
    if (b[i] < a && a < b[i + 1]) return 1;
  }
  return 0;
}

void G_D3D_RotationFrame(const D3D9RotationInput* in, D3D9RotationFrame* f) {
  // The branches below set only the flags that become 1 and rely on this clear for the rest,
  // including after the early return.
  std::memset(f, 0, sizeof(*f));
  f->sx = float((in->turnX == 1 ? -1.0 : 1.0) * in->scale);
  f->sy = float((in->turnY == 1 ? -1.0 : 1.0) * in->scale);
  f->rotated = in->angle != 0.0 ? 1 : 0;
  f->sinA = 0.0f;
  f->cosA = 1.0f;
  // Angle 0 keeps the exact 0 and 1 set above. Any other angle is narrowed to float before its
  // sine and cosine are taken.
  if (f->rotated) BaseFn_SinCosF(float(in->angle), &f->sinA, &f->cosA);
  f->oddWidth = (in->width & 1) != 0 ? 1 : 0;
  f->oddHeight = (in->height & 1) != 0 ? 1 : 0;
  const float ix = float(in->ix), iy = float(in->iy);
  const float halfW = float(in->width) / 2.0f, halfH = float(in->height) / 2.0f;

  // This branch returns with `fractional` and `snapWindow` still 0, so G_D3D_SnapRotatedCorners
  // leaves freely placed corners alone.
  if (in->integerPos == 0 && in->drawMode != 0) {
    // Free placement: the float centre, half a pixel up and left of Direct3D 9's centres.
    f->cx = in->fx - 0.5f;
    f->cy = in->fy - 0.5f;
    f->hw = in->widthF / 2.0f;
    f->hh = in->heightF / 2.0f;
    f->centredAllowed = 1;
    return;
  }
  f->fractional = (std::fabs(double(in->fx) - double(in->ix)) >= 0.00001 ||
                   std::fabs(double(in->fy) - double(in->iy)) >= 0.00001)
                      ? 1
                      : 0;
  f->hw = halfW;
  f->hh = halfH;
  if (f->fractional) {
    f->cx = ix;
    f->cy = iy;
  } else if (in->scale != 1.0) {
    // Direct3D 9 has its pixel centres on whole coordinates, so half a pixel less puts the centre
    // of turning on a pixel corner.
    f->cx = ix - 0.5f;
    f->cy = iy - 0.5f;
    f->centredAllowed = 1;
  } else if (f->oddWidth && f->oddHeight) {
    // Odd sizes: the middle texel on the pixel.
    f->cx = ix;
    // With width 5 at ix 100 the unturned edges are 97.5 and 102.5, which cover pixels 98 to 102
    // with the middle texel on 100.
    f->cy = iy;
    f->centredAllowed = 1;
  } else if (!f->oddWidth && !f->oddHeight) {
    // With width 4 at ix 100 the edges are 99.5 - 2 = 97.5 and 101.5, which cover pixels 98 to
    // 101. `centredAllowed` stays 0 here and in the mixed case below.
    f->cx = ix - 0.5f;
    f->cy = iy - 0.5f;
  } else {
    // One odd, one even: the even side starts on a pixel boundary.
    f->cx = ix;
    f->cy = iy;
    // With width 4 at ix 100 the half width becomes 1.5, so the unturned edges are 98.5 and 102.5.
    // From here `hw` or `hh` is the offset of the turning point, no longer half the size.
    if (!f->oddWidth) f->hw -= 0.5f;
    if (!f->oddHeight) f->hh -= 0.5f;
  }
  // An angle of 0 never sets this flag, because `rotated` is required as well as the window test,
  // which accepts 0.
  f->snapWindow = !f->fractional && in->integerPos == 1 && f->rotated && (f->oddWidth || f->oddHeight) &&
                          G_D3D_InSnapWindow(in->angle)
                      ? 1
                      : 0;
}

void G_D3D_RotateCorner(const D3D9RotationFrame* f, float x, float y, float* screenX, float* screenY) {
  // Mirroring is the sign of the scale and acts before the turn. On a screen whose y grows
  // downwards a positive angle turns clockwise: at 90 degrees the offset (-2.5, -1.5) becomes
  // (1.5, -2.5).
  const float dx = (x - f->hw) * f->sx, dy = (y - f->hh) * f->sy;
  if (!f->rotated) {
    *screenX = dx + f->cx;
    *screenY = dy + f->cy;
    return;
  }
  *screenX = dx * f->cosA - dy * f->sinA + f->cx;
  *screenY = dy * f->cosA + dx * f->sinA + f->cy;
}

namespace {

bool Near(float a, float b) { return std::fabs(a - b) <= 0.01f; }

// The second test catches values just below a whole number: 2.9995 truncates to 2 and leaves
// 0.9995. Truncation towards zero with the absolute value makes negative coordinates work the same
// way.
bool Whole(float v) {
  const float d = std::fabs(v - std::trunc(v));
  return d < 0.001f || d > 0.999f;
}

}  // namespace

void G_D3D_SnapRotatedCorners(const D3D9RotationFrame* f, int32_t form, float x[4], float y[4]) {
  if (!f->rotated) return;
  // Corners 0 and 2 share an x when the left edge is upright, as near 0 or 180 degrees. Corners 0
  // and 1 share it when a quarter turn has stood the top edge upright.
  bool xRule = Whole(x[0]) && (Near(x[0], x[2]) || Near(x[0], x[1]));
  bool yRule = Whole(y[0]) && (Near(y[0], y[2]) || Near(y[0], y[1]));
  if (form == D3D9_SNAP_PER_TILE && f->fractional) {
    // As computed.
  } else if (f->snapWindow) {
    // NOTE: the centred form takes the same wholeness test as the per-tile form: edges that
    // already lie between pixel centres (an odd Graph at a whole pixel) stay there, instead
    // of moving onto the centres and sampling the texels at their borders.
    xRule = xRule && f->oddWidth;
    // Width 5 at scale 3, ix 100 and 180 degrees has half extent 7.5 about 99.5, so its x edges
    // are 92 and 107. They run through pixel centres and move to 91.5 and 106.5.
    yRule = yRule && f->oddHeight;
  } else {
    return;
  }
  // All four corners move together, so the quad shifts without changing its size or shape.
  for (int32_t i = 0; i < 4; i++) {
    if (xRule) x[i] -= 0.5f;
    if (yRule) y[i] -= 0.5f;
  }
}

// ---------------------------------------------------------------------------------------
// Textured quads

void G_D3D_ClipQuadCorners(D3D9QuadCorner q[4], const float bounds[4], float uPerX, float vPerY, float buPerX,
                           float bvPerY) {
  // The rates tie u to x alone and v to y alone, so the corrected texture positions hold for
  // upright quads, where one rate applies across the whole quad.
  for (int32_t i = 0; i < 4; i++) {
    D3D9QuadCorner& c = q[i];
    const float x = c.x < bounds[0] ? bounds[0] : c.x > bounds[2] ? bounds[2] : c.x;
    const float y = c.y < bounds[1] ? bounds[1] : c.y > bounds[3] ? bounds[3] : c.y;
    // The distances must be taken before the corner is overwritten. A corner at x -10 clamped to 0
    // with `uPerX` 0.01 has dx 10, and its u grows by 0.1.
    const float dx = x - c.x, dy = y - c.y;
    c.x = x;
    c.y = y;
    c.u += dx * uPerX;
    c.v += dy * vPerY;
    c.bu += dx * buPerX;
    c.bv += dy * bvPerY;
  }
}

int32_t G_D3D_IsNearParallelogram(const float x[4], const float y[4]) {
  // Each x test amounts to |x1 + x2 - x0 - x3| < 1, and each y test likewise. The midpoints of the
  // two diagonals must therefore lie less than half a pixel apart in each axis.
  return std::fabs((x[1] - x[0]) - (x[3] - x[2])) < 1.0f && std::fabs((y[1] - y[0]) - (y[3] - y[2])) < 1.0f &&
                 std::fabs((x[2] - x[0]) - (x[3] - x[1])) < 1.0f && std::fabs((y[2] - y[0]) - (y[3] - y[1])) < 1.0f
             ? 1
             : 0;
}

int32_t G_D3D_IsMirroredQuad(const float x[4], const float y[4]) {
  // Cross product of the two edges leaving the top-left corner; `v` is the same at the
  // bottom-right corner. An upright 10 x 10 quad gives 100 for both, and swapping left and right
  // gives -100.
  const float w = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  const float v = (x[2] - x[3]) * (y[1] - y[3]) - (x[1] - x[3]) * (y[2] - y[3]);
  // A quad collapsed to a line or point has both areas 0 and so counts as mirrored. A twisted quad
  // with one positive area does not.
  return w <= 0.0f && v <= 0.0f ? 1 : 0;
}

void G_D3D_BuildTileGrid(const float px[4], const float py[4], const GraphDrawTile* tile, float z, uint32_t color,
                         VERTEX2D out[64]) {
  // Only corners 0 and 3 are read, so the tile's texture area is taken as an upright rectangle
  // between these two opposite corners.
  const float ua = tile->corner[0].u, va = tile->corner[0].v, ub = tile->corner[3].u, vb = tile->corner[3].v;
  // A size of zero or less is replaced by 1 so that the divisions below stay finite.
  const float tw = tile->widthF > 0.0f ? tile->widthF : 1.0f, th = tile->heightF > 0.0f ? tile->heightF : 1.0f;
  // (ub - ua) / tw is one Graph pixel in texture units. A tile 100 wide from u 0.25 to 0.75 is
  // inset by 0.000005 at each side, while an edge at 0 or 1 stays where it is.
  const float du0 = ua >= 0.000001f ? (ub - ua) / tw * 0.001f : 0.0f;
  const float du1 = ub <= 0.99999f ? -(ub - ua) / tw * 0.001f : 0.0f;
  const float dv0 = va >= 0.000001f ? (vb - va) / th * 0.001f : 0.0f;
  const float dv1 = vb <= 0.99999f ? -(vb - va) / th * 0.001f : 0.0f;
  // These arrays and `out` hold 64 entries, so `kQuadGridSide` squared must not exceed that.
  float gx[64], gy[64];
  QuadGridPositions(px, py, gx, gy);
  for (int32_t r = 0; r < kQuadGridSide; r++) {
    for (int32_t c = 0; c < kQuadGridSide; c++) {
      VERTEX2D& v = out[r * kQuadGridSide + c];
      v.x = gx[r * kQuadGridSide + c];
      v.y = gy[r * kQuadGridSide + c];
      v.z = z;
      // With the same rhw on every vertex the texture is interpolated linearly inside each
      // triangle. Many small cells keep the bend along a cell's diagonal small where two large
      // triangles would show it clearly.
      v.rhw = 1.0f;
      v.color = color;
      v.u = QuadGridStep(c, ua + du0, ub + du1);
      v.v = QuadGridStep(r, va + dv0, vb + dv1);
    }
  }
}

// An 8 x 8 grid gives 7 strips: 16 indices for the first and 18 for each later one with its joint,
// 124 in all, handed over in one call.
int32_t G_D3D_GridStrips(int32_t columns, int32_t rows, D3D9GridDraw draw, void* context) {
  if (columns < 2 || rows < 2) return -1;
  // A row pair must fit one list.
  if (2 * columns + 2 > D3D9_GRID_INDEX_LIST) return -1;
  // The list lives on this stack frame and is refilled after each hand-over, so `draw` must use or
  // copy the indices before it returns.
  uint16_t list[D3D9_GRID_INDEX_LIST];
  int32_t count = 0;
  for (int32_t i = 0; i + 1 < rows; i++) {
    // Two places are reserved for the joint even when the list is empty, which limits a grid to
    // 499 columns. With 8 columns a list takes 55 row pairs, 988 indices, before it is handed
    // over.
    if (count + 2 * columns + 2 > D3D9_GRID_INDEX_LIST) {
      if (count > 2) draw(context, list, count);
      count = 0;
    }
    // Indices are cut to 16 bits, so the grid may have at most 65536 vertices.
    const uint16_t first = uint16_t((i + 1) * columns);
    if (count > 0) {
      // Joined to the strip before by degenerate triangles.
      list[count] = list[count - 1];
      // Repeating the last index and the next first one adds two indices, an even number, so the
      // next strip keeps its winding. With 3 columns the list reads 3 0 4 1 5 2, then 2 6, then 6
      // 3 7 4 8 5.
      count++;
      list[count++] = first;
    }
    for (int32_t k = 0; k < columns; k++) {
      list[count++] = uint16_t((i + 1) * columns + k);
      list[count++] = uint16_t(i * columns + k);
    }
  }
  if (count > 2) draw(context, list, count);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Texture transfers

int32_t G_D3D_PowerOfTwoAtLeast(int32_t extent) {
  // Doubling stops at 2^30, the largest power of two an int32_t holds, so a larger extent gets
  // 2^30 instead of overflowing. 600 gives 1024.
  int32_t p = 1;
  while (p < extent && p < (1 << 30)) p <<= 1;
  return p;
}

void G_D3D_MipLevelRect(const int32_t rect[4], int32_t level, int32_t out[4]) {
  // The rectangle 5, 0, 6, 3 at level 2 shifts to 1, 0, 1, 0 and is widened to 1, 0, 2, 1, so
  // small updates still touch one texel at every level.
  for (int32_t i = 0; i < 4; i++) out[i] = rect[i] >> level;
  if (out[2] == out[0]) out[2] = out[0] + 1;
  if (out[3] == out[1]) out[3] = out[1] + 1;
}

void G_D3D_NoMipLockRect(const int32_t dest[4], int32_t usedWidth, int32_t usedHeight, int32_t textureWidth,
                         int32_t textureHeight, int32_t out[4], int32_t* extendRight, int32_t* extendBottom) {
  std::memcpy(out, dest, sizeof(int32_t) * 4);
  *extendRight = usedWidth < textureWidth && usedWidth == dest[2] ? 1 : 0;
  *extendBottom = usedHeight < textureHeight && usedHeight == dest[3] ? 1 : 0;
  // An image 600 wide in a texture 1024 wide locks up to column 601 when the destination ends at
  // 600. G_D3D_RepeatTransferEdges fills that column, so filtering at the image's edge meets a
  // repeated texel.
  out[2] += *extendRight;
  out[3] += *extendBottom;
}

void G_D3D_RepeatTransferEdges(uint8_t* bits, int32_t pitch, int32_t bytesPerPixel, int32_t lockLeft, int32_t lockTop,
                               int32_t usedWidth, int32_t usedHeight, int32_t rowBytes, int32_t rows,
                               int32_t extendRight, int32_t extendBottom) {
  // Both are positions inside the locked area, not the texture: 600 used rows locked from row 590
  // give last row 9, and the copy goes to row 10. A negative value means the lock starts beyond
  // the image.
  const int32_t lastRow = usedHeight - lockTop - 1, lastColumn = usedWidth - lockLeft - 1;
  if (extendBottom && lastRow >= 0) {
    std::memcpy(bits + size_t(lastRow + 1) * size_t(pitch), bits + size_t(lastRow) * size_t(pitch), size_t(rowBytes));
  }
  // The row copy above works on bytes and needs no pixel size. The copies below move single
  // pixels, so other formats get the repeated row only.
  if (bytesPerPixel != 2 && bytesPerPixel != 4) return;
  const size_t b = size_t(bytesPerPixel);
  if (extendRight && lastColumn >= 0) {
    for (int32_t y = 0; y < rows; y++) {
      uint8_t* row = bits + size_t(y) * size_t(pitch);
      std::memcpy(row + size_t(lastColumn + 1) * b, row + size_t(lastColumn) * b, b);
    }
  }
  // The column loop covers only `rows` rows and the row copy only `rowBytes` bytes, so neither has
  // to reach the corner pixel. It is taken directly from the image's last pixel.
  if (extendRight && extendBottom && lastRow >= 0 && lastColumn >= 0) {
    std::memcpy(bits + size_t(lastRow + 1) * size_t(pitch) + size_t(lastColumn + 1) * b,
                bits + size_t(lastRow) * size_t(pitch) + size_t(lastColumn) * b, b);
  }
}

// ---------------------------------------------------------------------------------------
// Presenting

void G_D3D_PresentRects(const D3D9PresentInput* in, int32_t source[4], int32_t dest[4]) {
  source[0] = source[1] = 0;
  source[2] = in->screenWidth;
  source[3] = in->screenHeight;
  dest[0] = dest[1] = 0;
  dest[2] = in->screenWidth;
  dest[3] = in->screenHeight;
  // Full screen keeps the one-to-one rectangles; the tool bar and the 320 x 240 case below apply
  // to windowed presents only.
  if (!in->windowed) return;
  if (in->userWindow) {
    dest[2] = int32_t(in->mainWidth * in->rateX * in->userScaleX);
    dest[3] = int32_t(in->mainHeight * in->rateY * in->userScaleY);
  } else if (!in->maximised || in->sizeOverride) {
    dest[2] = int32_t(in->mainWidth * in->rateX);
    dest[3] = int32_t(in->mainHeight * in->rateY);
  } else {
    // Centred in the maximised client rectangle; an edge within a pixel of the client's
    // edge goes onto it.
    const int32_t* c = in->maximisedClient;
    const int32_t left = (c[2] - int32_t(in->screenWidth * in->rateX) - c[0]) / 2;
    const int32_t top = (c[3] - int32_t(in->screenHeight * in->rateY) - c[1]) / 2;
    dest[0] = left;
    dest[1] = top;
    dest[2] = int32_t(in->mainWidth * in->rateX) + left;
    dest[3] = int32_t(in->mainHeight * in->rateY) + top;
    // The conversions to int can leave a one-pixel gap. A width of 1920 in a client 1921 wide
    // gives left 0 and right 1920, and the right edge is then drawn out to 1921.
    for (int32_t i = 0; i < 4; i++) {
      if (std::abs(dest[i] - c[i]) <= 1) dest[i] = c[i];
    }
  }
  // Replaces only the vertical placement chosen above: the image sits at the bottom with its
  // unscaled height. Client height 508 and main height 480 give 28 to 508.
  if (!in->userWindow && in->toolBar) {
    dest[3] = in->clientHeight;
    dest[1] = dest[3] - in->mainHeight;
  }
  // Comes last so that it overrides every windowed placement above.
  if (in->emulation320x240) {
    source[2] = 320;
    source[3] = 240;
    dest[0] = dest[1] = 0;
    dest[2] = 640;
    dest[3] = 480;
  }
}

int32_t G_D3D_DisplayTransferRect(const int32_t area[4], int32_t screenWidth, int32_t screenHeight, int32_t out[4]) {
  int32_t l = area[0], t = area[1], r = area[2], b = area[3];
  // Done before the clamping, so a reversed area becomes empty instead of leaving right below
  // left.
  if (r < l) r = l;
  if (b < t) b = t;
  auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  out[0] = clamp(l, screenWidth);
  out[1] = clamp(t, screenHeight);
  out[2] = clamp(r, screenWidth);
  out[3] = clamp(b, screenHeight);
  // An area wholly off the screen, such as x -20 to -5, clamps to 0 and 0 and is reported empty.
  // `out` is written in that case too.
  return out[2] == out[0] || out[3] == out[1] ? -1 : 0;
}

// ---------------------------------------------------------------------------------------
// Compiled shaders

int32_t G_D3D_ReadConstantTable(const void* code, int32_t size, int32_t* count, int32_t* recordOffset) {
  *count = 0;
  *recordOffset = 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(code);
  constexpr int32_t kTableStart = 12;   // behind the version token, the comment token and "CTAB"
  constexpr int32_t kTableHeader = 28;  // size, creator, version, constants, records, flags, target
  constexpr int32_t kRecordSize = 20;
  // The smallest accepted code is 40 bytes, which keeps the fixed reads at offsets 4, 8, 24 and 28
  // inside the buffer.
  if (bytes == nullptr || size < kTableStart + kTableHeader) return -1;
  auto read32 = [&](int32_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  };
  const uint32_t token = read32(4);
  if ((token & 0xFFFF) != 0xFFFE) return -1;
  // The comment token carries its length in 4-byte units, not counting itself, so the comment
  // occupies bytes 8 to 8 + `commentBytes`.
  const int64_t commentBytes = int64_t((token >> 16) & 0x7FFF) * 4;
  if (commentBytes < 4 + kTableHeader || 8 + commentBytes > int64_t(size)) return -1;
  if (std::memcmp(bytes + 8, "CTAB", 4) != 0) return -1;
  const int64_t tableBytes = commentBytes - 4;
  const uint32_t constants = read32(kTableStart + 12);
  const uint32_t records = read32(kTableStart + 16);
  // Widening to 64 bits keeps offsets of 2^31 and above positive, so they are refused here instead
  // of turning negative.
  if (int64_t(records) > tableBytes) return -1;
  // Dividing the room left avoids overflow from multiplying an unchecked count. A 100-byte table
  // with records at 28 has room for (100 - 28) / 20 = 3 constants; a count of 4 is refused.
  if (int64_t(constants) > (tableBytes - int64_t(records)) / kRecordSize) return -1;
  *count = int32_t(constants);
  *recordOffset = kTableStart + int32_t(records);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Model shader choice

namespace {

// Combination tables over `Digits` digits of base `Base` (most significant first): the
// non-increasing digit sequences numbered in lexicographic order.
template <int32_t Digits, int32_t Base, int32_t Count>
struct CombinationTable {
  // 4096 is 4 to the 6th power, so the six-digit form is right for base 4 only.
  static constexpr int32_t kIndices = Digits == 6 ? 4096 : Base * Base * Base;
  uint16_t number[kIndices];
  uint8_t digits[Count][Digits];

  // Both arrays start zeroed, so an index whose digits increase somewhere keeps number 0, the same
  // as all zeros.
  constexpr CombinationTable() : number(), digits() {
    int32_t next = 0;
    for (int32_t index = 0; index < kIndices; index++) {
      int32_t d[Digits] = {};
      int32_t rest = index;
      for (int32_t k = Digits - 1; k >= 0; k--) {
        d[k] = rest % Base;
        rest /= Base;
      }
      bool ordered = true;
      for (int32_t k = 1; k < Digits; k++) ordered = ordered && d[k] <= d[k - 1];
      // `Count` must be the number of non-increasing sequences: 84 for six digits of base 4, 20
      // for three of base 4, 10 for three of base 3. The bound keeps a smaller value from writing
      // past `digits`.
      if (!ordered || next >= Count) continue;
      number[index] = uint16_t(next);
      for (int32_t k = 0; k < Digits; k++) digits[next][k] = uint8_t(d[k]);
      // In the table of three base-4 digits 000, 100, 110, 111 and 200 receive 0, 1, 2, 3 and 4.
      next++;
    }
  }
};

constexpr CombinationTable<6, 4, D3D9_SIX_LIGHT_COMBINATIONS> kSix;
constexpr CombinationTable<3, 4, D3D9_THREE_LIGHT_COMBINATIONS> kThree;
constexpr CombinationTable<3, 3, D3D9_CLASS_COMBINATIONS> kClass;

// Mapping unknown types to 0 keeps each digit below 4 and so every table index in range.
int32_t Type(int32_t t) { return t >= 0 && t <= 3 ? t : 0; }
int32_t ClassOf(int32_t t) { return t == 3 ? 2 : (t == 1 || t == 2) ? 1 : 0; }

}  // namespace

// The types must come in non-increasing order. {0, 1, 0, 0, 0, 0} gives 0, as if every light were
// off, while {1, 0, 0, 0, 0, 0} gives 1.
int32_t G_D3D_SixLightCombination(const int32_t t[6]) {
  int32_t index = 0;
  for (int32_t k = 0; k < 6; k++) index = index * 4 + Type(t[k]);
  return kSix.number[index];
}

int32_t G_D3D_ThreeLightCombination(const int32_t t[3]) {
  return kThree.number[Type(t[0]) * 16 + Type(t[1]) * 4 + Type(t[2])];
}

int32_t G_D3D_ClassCombination(const int32_t t[3]) {
  // {3, 1, 0} becomes the classes 2, 1, 0, index 2 * 9 + 1 * 3 = 21, combination 5.
  return kClass.number[ClassOf(t[0]) * 9 + ClassOf(t[1]) * 3 + ClassOf(t[2])];
}

int32_t G_D3D_SixLightDigits(int32_t c, int32_t d[6]) {
  if (c < 0 || c >= D3D9_SIX_LIGHT_COMBINATIONS) return -1;
  for (int32_t k = 0; k < 6; k++) d[k] = kSix.digits[c][k];
  return 0;
}

int32_t G_D3D_ThreeLightDigits(int32_t c, int32_t d[3]) {
  if (c < 0 || c >= D3D9_THREE_LIGHT_COMBINATIONS) return -1;
  for (int32_t k = 0; k < 3; k++) d[k] = kThree.digits[c][k];
  return 0;
}

int32_t G_D3D_ClassDigits(int32_t c, int32_t d[3]) {
  if (c < 0 || c >= D3D9_CLASS_COMBINATIONS) return -1;
  // Class 1 stays type 1, so a spot light does not survive the round trip: {3, 2, 0} gives
  // combination 5, which reads back as 3, 1, 0.
  for (int32_t k = 0; k < 3; k++) d[k] = kClass.digits[c][k] == 2 ? 3 : kClass.digits[c][k];
  return 0;
}

void G_D3D_ComputeModelShaderIndex(int32_t lighting, const int32_t types[6], int32_t shadowMaps,
                                   int32_t drawingShadowMap, int32_t fogMode, D3D9ModelShaderIndex* out) {
  int32_t t[6] = {};
  out->perPixelRequest = 0;
  if (lighting) {
    for (int32_t k = 0; k < 6; k++) t[k] = Type(types[k]);
    // The vertex and pixel indices below encode only the first three slots, so a light in slot 3,
    // 4 or 5 asks for the per-pixel pair.
    out->perPixelRequest = (t[3] || t[4] || t[5]) ? 1 : 0;
  }
  const int32_t s = shadowMaps ? 1 : 0;
  // The added 4 becomes 4 * 960 = 3840 in the vertex index and 4 * 19200 = 76800 in the pixel
  // index, which select the KIND1 families in the slot functions.
  const int32_t o = drawingShadowMap ? s + 4 : s;
  const int32_t fog = fogMode >= 0 && fogMode <= 3 ? fogMode : 0;
  // The factor 24 steps over the fog digit (4) and two digits left at 0 (2 and 3). Types {3, 0,
  // 0}, fog 2 and shadow maps on give 2 * (10 + 20 * 26) = 1060.
  out->vertex = 2 * (G_D3D_ThreeLightCombination(t) + 20 * (fog + 24 * o));
  out->pixel = 2 * (G_D3D_ClassCombination(t) + 9600 * o);
  out->perPixelVertex = fog + 24 * s;
  out->perPixelPixel = 2 * (G_D3D_SixLightCombination(t) + 40320 * s);
}

// Each size is the product of the digit ranges packed into that family's slot; VS_LIT is 2 * 20 *
// 4 * 2 * 3 * 2 * 2 = 3840. Changing a digit in a slot function means changing its size here.
const int32_t g_D3D9ModelFamilySize[D3D9_MODEL_FAMILIES] = {3840, 12, 3, 12, 48, 9, 1600, 5,
                                                             7680, 4,  12, 1, 1,  6720, 32256};

namespace {

D3D9ShaderSlot Slot(int32_t family, int32_t slot) {
  if (slot < 0 || slot >= g_D3D9ModelFamilySize[family]) return D3D9ShaderSlot{-1, -1};
  return D3D9ShaderSlot{family, slot};
}

}  // namespace

D3D9ShaderSlot G_D3D_VertexShaderSlot(int32_t a, int32_t vs30) {
  if (a < 0) return D3D9ShaderSlot{-1, -1};
  // The index is a mixed-radix number, and each divisor is the product of the ranges below it.
  // These digits must match the weights in G_D3D_ComputeModelShaderIndex.
  const int32_t a0 = a % 2, l = (a / 2) % 20, a40 = (a / 40) % 4, a160 = (a / 160) % 2, a320 = (a / 320) % 3;
  const int32_t a960 = (a / 960) % 2, a1920 = vs30 ? 1 : (a / 1920) % 2, k = (a / 3840) % 3;
  if (k == 1) return Slot(D3D9_FAMILY_VS_KIND1, a320);
  if (k == 2) return Slot(D3D9_FAMILY_VS_KIND2, a40 + 4 * a320);
  // Combination 0 has no light, so the digits that matter only to lit shaders are dropped and 12
  // variants remain.
  if (l == 0) return Slot(D3D9_FAMILY_VS_UNLIT, a40 + 4 * a320);
  // Repacks the digits in their own order, so index 1060 gives slot 1060; with `vs30` the forced
  // top digit adds 1920 and gives 2980.
  return Slot(D3D9_FAMILY_VS_LIT, a0 + 2 * (l + 20 * (a40 + 4 * (a160 + 2 * (a320 + 3 * (a960 + 2 * a1920))))));
}

D3D9ShaderSlot G_D3D_PixelShaderSlot(int32_t c, int32_t ps30) {
  if (c < 0) return D3D9ShaderSlot{-1, -1};
  const int32_t c0 = c % 2, l = (c / 2) % 10, c20 = (c / 20) % 2, c40 = (c / 40) % 2, c80 = (c / 80) % 2;
  const int32_t c160 = (c / 160) % 2, c320 = (c / 320) % 3, c960 = (c / 960) % 2, c1920 = (c / 1920) % 2;
  const int32_t c3840 = (c / 3840) % 5, c19200 = (c / 19200) % 2, c38400 = ps30 ? 1 : (c / 38400) % 2;
  const int32_t f = (c / 76800) % 3, e = (c / 230400) % 9;
  // The order of the tests is the priority: `e` from 3 upwards wins over `f`, and both win over
  // the light and extension digits.
  if (e >= 3) return Slot(D3D9_FAMILY_PS_SPECIAL, e);
  if (f == 2) return Slot(D3D9_FAMILY_PS_KIND2, 0);
  if (f == 1) {
    return c1920 ? Slot(D3D9_FAMILY_PS_KIND1_EXTENDED, c160 + 2 * (c320 + 3 * c960)) : Slot(D3D9_FAMILY_PS_KIND1, 0);
  }
  // The plain families keep the five-valued `c3840` and ignore `c80` to `c960`. The lit extended
  // family does the reverse, so indices differing only in ignored digits share a slot.
  if (c1920 == 0) {
    if (l == 0) return Slot(D3D9_FAMILY_PS_UNLIT, c3840);
    return Slot(D3D9_FAMILY_PS_LIT, c0 + 2 * (l + 10 * (c20 + 2 * (c40 + 2 * (c3840 + 5 * (c19200 + 2 * c38400))))));
  }
  if (l == 0) return Slot(D3D9_FAMILY_PS_UNLIT_EXTENDED, c160 + 2 * c960);
  return Slot(D3D9_FAMILY_PS_LIT_EXTENDED,
              c0 + 2 * (l + 10 * (c20 + 2 * (c40 + 2 * (c80 + 2 * (c160 + 2 * (c320 + 3 * (c960 + 2 * (c19200 +
                                                                                                     2 * c38400)))))))));
}

D3D9ShaderSlot G_D3D_PerPixelVertexShaderSlot(int32_t b) {
  if (b < 0) return D3D9ShaderSlot{-1, -1};
  // The index is used undecoded; 48 and above fails the size check in Slot and gives -1, -1
  // instead of wrapping round.
  return Slot(D3D9_FAMILY_VS_PER_PIXEL, b);
}

D3D9ShaderSlot G_D3D_PerPixelPixelShaderSlot(int32_t q) {
  if (q < 0) return D3D9ShaderSlot{-1, -1};
  const int32_t q0 = q % 2, l = (q / 2) % 84, q168 = (q / 168) % 2, q336 = (q / 336) % 2, q672 = (q / 672) % 2;
  const int32_t q1344 = (q / 1344) % 2, q2688 = (q / 2688) % 3, q8064 = (q / 8064) % 2, q16128 = (q / 16128) % 5;
  const int32_t q80640 = (q / 80640) % 2, g = (q / 161280) % 2;
  // The first family keeps the five-valued `q16128` and drops `q672` to `q8064`; the second does
  // the opposite. Index 80640, shadow maps on without lights, gives slot 2 * 84 * 2 * 2 * 5 =
  // 3360.
  if (g == 0) {
    return Slot(D3D9_FAMILY_PS_PER_PIXEL0, q0 + 2 * (l + 84 * (q168 + 2 * (q336 + 2 * (q16128 + 5 * q80640)))));
  }
  return Slot(D3D9_FAMILY_PS_PER_PIXEL1,
              q0 + 2 * (l + 84 * (q168 + 2 * (q336 + 2 * (q672 + 2 * (q1344 + 2 * (q2688 + 3 * (q8064 + 2 * q80640))))))));
}
