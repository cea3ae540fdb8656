// The software renderer against software compositors doing the same work, in the same
// process: pixman, SDL2's software blitter and renderer, and OpenCV for the blur. The
// destination is a 640 x 480 image (32-bit unless the row says 565); sprites are 256 x 256,
// drawn at (191, 113), not a multiple of four pixels. Rows (the library's draw, then the
// peers' nearest equivalent):
//   copy            mode 0, opaque sprite               pixman SRC, SDL2 BLENDMODE_NONE
//   colour key      mode 0, transparent colour          SDL2 colour key
//   alpha p255      mode 1 at 255 (mode 0), alpha sprite pixman OVER, SDL2 BLEND
//   alpha p128      mode 1 at 128, alpha sprite         pixman OVER with a constant a8 mask of
//                                                       128, SDL2 BLEND with alpha mod 128
//   add             mode 2 at 255, alpha sprite         pixman ADD of the sprite's colour
//                                                       through its alpha as an a8 mask (each
//                                                       channel times its pixel's alpha, then
//                                                       added, as the library does), SDL2 ADD
//   add from premultiplied (no fair peer)  the library as above; pixman ADD of a sprite
//                   premultiplied beforehand, which adds bytes and multiplies nothing
//   alpha 565 from 8888   the 8888 alpha sprite onto a 565 image: the library converts it
//                   into its 565 + alpha layout (CopyMemImgRect) and blends that; pixman OVER
//                   and SDL2 BLEND read the 8888 sprite and write 565
//   alpha 565 own layouts (no fair peer)  the library blends a sprite kept in its 565 + alpha
//                   layout, the peers as above from 8888 (no peer has that layout)
//   box copy        FilledBox 256 x 256, mode 0         pixman_fill, SDL2 FillRect
//   box alpha 128   FilledBox, mode 1 at 128            pixman OVER from a solid colour of
//                                                       alpha 128, SDL2 renderer FillRect
//                                                       with BLEND
//   box alpha 64    the same at 64                      the same with alpha 64
//   stretch x2      200 x 200 into 400 x 400 at         pixman SRC with a nearest transform,
//                   (191, 20), mode 0                     SDL2 BlitScaled
//   stretch x0.5    256 x 256 into 128 x 128 at (191, 20)
//   stretch x2 at (97, 61)    160 x 160 into 320 x 320, the same peers
//   stretch x0.5 at (97, 61)  256 x 256 into 128 x 128
//   rotate 30       the opaque sprite turned, mode 0    pixman OVER with a nearest transform
//                                                       over the 350 x 350 square holding it
//   triangle        a textured triangle, mode 0         pixman_composite_triangles (its own
//                                                       rasteriser, aliased mask) from the
//                                                       sprite under the triangle's affine
//                                                       map; SDL2 RenderGeometry; both on
//                                                       the library's corners (corner (x, y)
//                                                       is the top-left one of pixel (x, y))
//   tri400 ..., tri160 ...   the triangle table: triangles of 400 rows (the textured triangle's
//                   corners) and of 160 rows ((200, 100), (376, 132), (240, 260)): "flat", one
//                   colour in mode 0, against pixman_composite_triangles OVER from an opaque
//                   solid colour; "flat a128", mode 1 at 128, against the same from the colour
//                   at alpha 128; "tex", textured from the opaque sprite in mode 0, against
//                   pixman as in "triangle"; "tex a128", textured in mode 1 at 128 (no pixman
//                   side: its triangles take no constant mask); and the same draws by the
//                   triangle draw of each earlier commit built in (tools/blit-bench), a side
//                   named by the commit. Every side is counted the library's pixels, so that
//                   its ratio is that of the time a draw takes (the earlier commits cover a few
//                   pixels more). These rows draw for 20 ms a side and round and print a table
//                   of their own: the ratios to pixman and to each earlier commit.
//   sliver flat L ..., sliver tex R   rows of the triangle table: triangles of 460 rows and at
//                   most 4 px wide, the middle corner right ("L") or left ("R") of the long
//                   edge, flat and textured in mode 0, against SDL2 RenderGeometry (its
//                   software renderer) on the same corners, and the earlier commits' draws
//   circle r100 (no fair peer)  a filled circle         SDL2 FillRects of its rows
//   1000 lines      random lines, 10 to 400 px, mode 0  SDL2 renderer DrawLine
//   blur 13 taps    the whole Gaussian blur of a        OpenCV GaussianBlur with a 13 x 13
//                   640 x 480 ARGB8 image (pixel        kernel of the matching sigma, on
//                   width 8: both passes and the        one thread, the edge pixel repeated
//                   rows it allocates, as a program's   (the library's edge rule), into an
//                   filter call runs it on its work     output it keeps
//                   image)
//   blur 13 taps 1920 x 1080  the same on a larger image, whose rows no longer all fit the
//                   processor's nearer caches
//   box copy w<W> +<k>, box alpha w<W> +<k>   the box tables: FilledBox of W x 64 pixels in
//                   mode 0 (copy) and in mode 1 at 128 (alpha) on a 704 x 128 image, starting
//                   k pixels (0 to 3) past a 32-byte boundary, for W of 1 to 70, 127 to 129,
//                   255 to 257 and 640; pixman_fill (copy) and pixman OVER from the solid
//                   colour of alpha 128 (alpha) on its own image at the same place against the
//                   boundary; and the same box drawn by the box forms of each earlier commit
//                   built in (tools/blit-bench), a side named by the commit. These rows draw for
//                   10 ms a side and round, and print a table of their own for each mode: the
//                   ratios to pixman and to each earlier commit.
// Pixels counted: what each side writes. The same number for both except the rotation: the
// library writes the pixels whose position falls inside the turned sprite, pixman every
// pixel of its square. Their rounding is their own, so only the speed is compared.
// Vector levels: every row is run at each vector level the processor has, "[SSE2]" (what a
// processor without AVX2 runs) and "[AVX2]", as rows of their own; the peers run as they
// choose in each (OpenCV prints the instruction sets it dispatches to: its AVX2 forms run at
// full width on processors with 256-bit vector units, and at half their speed on those that
// split them, so the blur's ratio depends on the processor as well as the library).
// Method: 5 rounds; in each, every row in a shuffled order and, within a row, each side in a
// shuffled order, timed as a program's loop runs: the side's state (blend mode and parameter,
// draw area, vector level; the peers' draw colour and blend) set once, one warm-up call, then
// the draw called over and over for at least 40 ms, the clock read once a batch of draws
// (about 64 times a loop), the round's Mpixels/s being the pixels of all those calls over the
// loop's time. A row's ratio in a round is the library's Mpixels/s
// over its faster peer's in that round (above 1: the library is faster); the table gives the
// median over the rounds and the range (lowest-highest), by the clock (what a program sees on
// a quiet machine) and by the thread's processor time (steadier on a busy one).
// Memory: the rows that stream over the sprite's rows (copies, blends, boxes) show the bytes
// they must move a pixel and the GB/s that makes (by processor time), against a plain copy or
// fill of the same rows in the widest loads and stores the library uses, measured as a side of
// the same row; at 80 % of that or more a row is marked as bound by memory.
// A benchmark program, not a test: run build/host/tests/native-gcc/ZkMemImgBlitBench
// [rounds] [row name filter: rows whose name holds it, or one of its texts separated by '|']
// [vector level: 1 SSE2, 2 AVX2; default every level].
// ZkMemImgBlitBench --instructions [row name filter] [vector level] draws each side of each
// row 20 times after one warm-up call, inside ZkBlitBenchCounted, once, and prints the rows and
// sides in that order: run under callgrind with --collect-atstart=no
// --toggle-collect=ZkBlitBenchCounted --dump-after=ZkBlitBenchCounted, each dump holds one
// side's instructions (tools/blit-bench).
#include <SDL.h>
#include <immintrin.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ZkBaseImage.h"
#include "ZkGraphFilterSoft.h"
#include "ZkMemImg.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgKernelSimd.h"

// The box forms of earlier commits (ZkMemImgBoxBaseline.cpp), each a side of the box table.
#if MORVANE_BOX_BASELINES
#define ZK_BOX_BASELINE(commit) void MemImgDraw_FilledBox_##commit(MEMIMG* dest, const int32_t rect[4], uint32_t color);
#include "BoxBaselines.inc"
#undef ZK_BOX_BASELINE
#endif
// The triangle draws of earlier commits, each a side of the triangle table.
#if MORVANE_TRIANGLE_BASELINES
#define ZK_TRIANGLE_BASELINE(commit)                                                                         \
  extern "C" void MemImgDraw_Triangle_##commit(MEMIMG* dest, const MEMIMG* src, const MemImgTriangleVertex v[3], \
                                               int trans, const MEMIMG* blend, uint32_t color);
#include "TriangleBaselines.inc"
#undef ZK_TRIANGLE_BASELINE
#endif

namespace {

constexpr int kSpriteSize = 256;
constexpr int kDestW = 640, kDestH = 480;
constexpr int kX = 191, kY = 113;
constexpr uint32_t kKey = 0x00FF00FF;  // magenta, the transparent colour of the keyed sprite
constexpr int kPartSize = 200;         // the part of the sprite stretched twice its size
// The second stretch geometry: a 160 x 160 part doubled, and the halving, at (97, 61).
constexpr int kPart2Size = 160;
constexpr int kX2 = 97, kY2 = 61;
constexpr double kRotateAngle = 3.14159265358979323846 / 6;
constexpr int kRotateBox = 350;  // a square that holds the sprite turned by 30 degrees
constexpr int64_t kSpritePixels = int64_t(kSpriteSize) * kSpriteSize;
// The textured triangle: corners and source positions.
constexpr int kTri[3][4] = {{120, 40, 0, 0}, {560, 120, 255, 0}, {220, 440, 0, 255}};
// The triangle table's triangle of 160 rows, mapping the same sprite corners.
constexpr int kTri160[3][4] = {{200, 100, 0, 0}, {376, 132, 255, 0}, {240, 260, 0, 255}};
constexpr int kCircleX = 320, kCircleY = 240, kCircleR = 100;
constexpr int kBlurWidth = 8;  // the library's pixel width; 2 (width - 2) + 1 = 13 taps
// The box table: boxes of kBoxRows rows from row kBoxTop of a kBoxImageW x kBoxImageH image,
// a screen of 640 pixels and a margin for the 640-pixel boxes past the boundary: its rows,
// 2816 bytes apart, meet the vector boundaries where the first does (the pitch is a multiple
// of 32), and not at the same place in a 4 KB page (which would make each row's loads wait
// for the stores of the row before, whose addresses they seem to share).
constexpr int kBoxImageW = 704, kBoxImageH = 128, kBoxTop = 32, kBoxRows = 64;

// Straight (not premultiplied) B, G, R, A of sprite pixel (x, y): a disc with an opaque
// middle, a soft rim and a transparent outside, the usual sprite mix.
uint32_t SpritePixel(int x, int y) {
  const double dx = x - 127.5, dy = y - 127.5;
  const double r = std::sqrt(dx * dx + dy * dy);
  const int a = r < 100 ? 255 : r >= 127 ? 0 : int(255 * (127 - r) / 27);
  const uint32_t red = uint32_t(x), green = uint32_t(y), blue = uint32_t((x * y) >> 8);
  return uint32_t(a) << 24 | red << 16 | green << 8 | blue;
}

uint16_t To565(uint32_t argb) {
  return uint16_t(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
}

void SetupMem(MEMIMG* img, int w, int h, int type, int alpha) {
  std::memset(img, 0, sizeof *img);
  if (SetupMemImg(img, w, h, 0, type, 0, alpha) != 0) std::abort();
}

void Put32(MEMIMG* img, int x, int y, uint32_t v) { std::memcpy(img->Pixels + y * img->Base->Pitch + x * 4, &v, 4); }

void ResetState(int mode, int param) {
  const int32_t area[4] = {0, 0, kDestW, kDestH};
  AssignMemImgDrawArea(area);
  AssignMemImgBlendMode(mode, param);
  AssignMemImgBright(0xFFFFFF);
}

// An ARGB8 image over a vector of pixels.
struct BlurImage {
  std::vector<uint32_t> px;
  BaseImage image;
};

// A blur's source and output of both sides (OpenCV's over the same pixels) and its kernel.
struct Blur {
  std::string name;
  BlurImage in, out;
  int32_t fixed[16];
  double sigma;
  cv::Mat cvIn, cvOut;
};

// Every image of both sides, made once.
struct Images {
  MEMIMG opaque32, alpha32, keyed32, alpha565, dest32, dest565, part32, part2, blurSrc;
  std::vector<uint32_t> pmSpriteOpaque, pmSpritePremul, pmDest32, pmSpriteStraight;
  std::vector<uint8_t> pmSpriteAlpha;
  std::vector<uint16_t> pmDest565;
  pixman_image_t *pmOpaque, *pmPremul, *pmDst32, *pmDst565, *pmMask128, *pmSolid128, *pmSolid64;
  pixman_image_t *pmStraightColour, *pmAlphaMask;
  pixman_image_t *pmScaleUp, *pmScaleDown, *pmRotate, *pmTriangleSrc, *pmTriangleSrc160;
  pixman_image_t* pmSolidOpaque;  // the triangle table's colour, opaque
  SDL_Surface *sdlOpaque, *sdlKeyed, *sdlAlpha, *sdlAlpha128, *sdlAdd, *sdlDest32, *sdlDest565, *sdlPart, *sdlPart2;
  SDL_Renderer* sdlRenderer;
  SDL_Texture* sdlTexture;
  Blur blur, blurLarge;
  // The box table's destinations: the library's, and pixman's over its own pixels.
  MEMIMG boxDest;
  std::vector<uint32_t> pmBoxPixels;
  pixman_image_t* pmBoxDest;
};

Images* g_im = nullptr;

SDL_Surface* Surface(const void* pixels, int w, int h, uint32_t format) {
  SDL_Surface* from =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pixels), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* s = SDL_ConvertSurfaceFormat(from, format, 0);
  SDL_FreeSurface(from);
  if (s == nullptr) std::abort();
  return s;
}

void BuildImages() {
  Images& im = *new Images;
  BuildMemImgBlendTables();
  SetupMem(&im.opaque32, kSpriteSize, kSpriteSize, 1, 0);
  SetupMem(&im.alpha32, kSpriteSize, kSpriteSize, 1, 1);
  SetupMem(&im.keyed32, kSpriteSize, kSpriteSize, 1, 0);
  SetupMem(&im.alpha565, kSpriteSize, kSpriteSize, 0, 1);
  SetupMem(&im.dest32, kDestW, kDestH, 1, 0);
  SetupMem(&im.dest565, kDestW, kDestH, 0, 0);
  im.keyed32.Base->TransColor = kKey;
  im.keyed32.Base->TransColorOn = 1;
  im.pmSpriteOpaque.resize(kSpritePixels);
  im.pmSpritePremul.resize(kSpritePixels);
  im.pmSpriteStraight.resize(kSpritePixels);
  im.pmSpriteAlpha.resize(kSpritePixels);
  std::vector<uint32_t> keyed(kSpritePixels);
  for (int y = 0; y < kSpriteSize; y++)
    for (int x = 0; x < kSpriteSize; x++) {
      const uint32_t p = SpritePixel(x, y), a = p >> 24;
      const int i = y * kSpriteSize + x;
      Put32(&im.opaque32, x, y, p | 0xFF000000u);
      Put32(&im.alpha32, x, y, p);
      Put32(&im.keyed32, x, y, a == 0 ? kKey : (p & 0xFFFFFF));
      keyed[i] = a == 0 ? kKey : (p & 0xFFFFFF);
      im.pmSpriteOpaque[i] = p | 0xFF000000u;
      im.pmSpriteStraight[i] = p;
      im.pmSpriteAlpha[i] = uint8_t(a);
      uint32_t pre = a << 24;
      for (int s = 0; s < 24; s += 8) pre |= (((p >> s) & 0xFF) * a / 255) << s;
      im.pmSpritePremul[i] = pre;
    }
  // The 565 + alpha sprite, converted by the library from the 8888 one.
  const int32_t whole[4] = {0, 0, kSpriteSize, kSpriteSize};
  if (CopyMemImgRect(&im.alpha565, &im.alpha32, whole, 0, 0) < 0) std::abort();
  im.pmDest32.resize(kDestW * kDestH);
  im.pmDest565.resize(kDestW * kDestH);
  for (int y = 0; y < kDestH; y++)
    for (int x = 0; x < kDestW; x++) {
      const uint32_t v = uint32_t(x * 255 / kDestW) << 16 | uint32_t(y * 255 / kDestH) << 8 | 0x40;
      Put32(&im.dest32, x, y, v);
      const uint16_t v16 = To565(v);
      std::memcpy(im.dest565.Pixels + y * im.dest565.Base->Pitch + x * 2, &v16, 2);
      im.pmDest32[y * kDestW + x] = v;
      im.pmDest565[y * kDestW + x] = v16;
    }

  const int spritePitch = kSpriteSize * 4;
  uint32_t* opaqueBits = im.pmSpriteOpaque.data();
  im.pmOpaque = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, opaqueBits, spritePitch);
  im.pmPremul =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpritePremul.data(), spritePitch);
  // The straight sprite's colour (byte 3 ignored) and its alpha as a separate a8 mask.
  im.pmStraightColour =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, im.pmSpriteStraight.data(), spritePitch);
  im.pmAlphaMask = pixman_image_create_bits(PIXMAN_a8, kSpriteSize, kSpriteSize,
                                            reinterpret_cast<uint32_t*>(im.pmSpriteAlpha.data()), kSpriteSize);
  im.pmDst32 = pixman_image_create_bits(PIXMAN_x8r8g8b8, kDestW, kDestH, im.pmDest32.data(), kDestW * 4);
  im.pmDst565 = pixman_image_create_bits(PIXMAN_r5g6b5, kDestW, kDestH,
                                         reinterpret_cast<uint32_t*>(im.pmDest565.data()), kDestW * 2);
  const pixman_color_t half = {0, 0, 0, 0x8080};
  im.pmMask128 = pixman_image_create_solid_fill(&half);
  // Colour 0x336699 at alpha 128, premultiplied.
  const pixman_color_t solid = {0x3333 / 2, 0x6666 / 2, 0x9999 / 2, 0x8080};
  im.pmSolid128 = pixman_image_create_solid_fill(&solid);
  // The same colour at alpha 64.
  const pixman_color_t solid64 = {0x3333 / 4, 0x6666 / 4, 0x9999 / 4, 0x4040};
  im.pmSolid64 = pixman_image_create_solid_fill(&solid64);
  const pixman_color_t opaque = {0x3333, 0x6666, 0x9999, 0xFFFF};
  im.pmSolidOpaque = pixman_image_create_solid_fill(&opaque);

  im.sdlOpaque = Surface(opaqueBits, kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_XRGB8888);
  SDL_SetSurfaceBlendMode(im.sdlOpaque, SDL_BLENDMODE_NONE);
  im.sdlKeyed = Surface(keyed.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_XRGB8888);
  SDL_SetColorKey(im.sdlKeyed, SDL_TRUE, kKey);
  im.sdlAlpha = Surface(im.pmSpriteStraight.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(im.sdlAlpha, SDL_BLENDMODE_BLEND);
  im.sdlAlpha128 = Surface(im.pmSpriteStraight.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(im.sdlAlpha128, SDL_BLENDMODE_BLEND);
  SDL_SetSurfaceAlphaMod(im.sdlAlpha128, 128);
  im.sdlAdd = Surface(im.pmSpriteStraight.data(), kSpriteSize, kSpriteSize, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(im.sdlAdd, SDL_BLENDMODE_ADD);
  im.sdlDest32 = Surface(im.pmDest32.data(), kDestW, kDestH, SDL_PIXELFORMAT_XRGB8888);
  im.sdlDest565 = Surface(im.pmDest32.data(), kDestW, kDestH, SDL_PIXELFORMAT_RGB565);

  // The transformed draws.
  std::memset(&im.part32, 0, sizeof im.part32);
  MakeMemImgSubView(&im.part32, &im.opaque32, 0, 0, kPartSize, kPartSize);
  if (IsMemImgValid(&im.part32) == 0) std::abort();
  std::memset(&im.part2, 0, sizeof im.part2);
  MakeMemImgSubView(&im.part2, &im.opaque32, 0, 0, kPart2Size, kPart2Size);
  if (IsMemImgValid(&im.part2) == 0) std::abort();
  im.pmScaleUp = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, opaqueBits, spritePitch);
  im.pmScaleDown = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSpriteSize, kSpriteSize, opaqueBits, spritePitch);
  // OVER from an image whose outside is transparent (no repeat): the turned square only.
  im.pmRotate = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteSize, kSpriteSize, opaqueBits, spritePitch);
  im.pmTriangleSrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteSize, kSpriteSize, opaqueBits, spritePitch);
  im.pmTriangleSrc160 = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpriteSize, kSpriteSize, opaqueBits, spritePitch);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
  pixman_image_set_transform(im.pmScaleUp, &t);
  pixman_transform_init_scale(&t, pixman_double_to_fixed(2.0), pixman_double_to_fixed(2.0));
  pixman_image_set_transform(im.pmScaleDown, &t);
  // Destination pixel d of the turned square maps to the source at R(-angle) (d - box / 2) + 128.
  const double c = std::cos(kRotateAngle), sn = std::sin(kRotateAngle), half2 = kRotateBox / 2.0;
  pixman_transform_t r = {{{pixman_double_to_fixed(c), pixman_double_to_fixed(sn),
                            pixman_double_to_fixed(128 - c * half2 - sn * half2)},
                           {pixman_double_to_fixed(-sn), pixman_double_to_fixed(c),
                            pixman_double_to_fixed(128 + sn * half2 - c * half2)},
                           {0, 0, pixman_fixed_1}}};
  pixman_image_set_transform(im.pmRotate, &r);
  // The triangles' affine maps from destination (x, y) to source (u, v), from their corners.
  for (auto [image, tri] : {std::pair{im.pmTriangleSrc, kTri}, std::pair{im.pmTriangleSrc160, kTri160}}) {
    const double x0 = tri[0][0], y0 = tri[0][1], x1 = tri[1][0], y1 = tri[1][1], x2 = tri[2][0], y2 = tri[2][1];
    const double det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    auto row = [&](int k) {
      const double a0 = tri[0][k], a1 = tri[1][k], a2 = tri[2][k];
      const double ax = ((a1 - a0) * (y2 - y0) - (a2 - a0) * (y1 - y0)) / det;
      const double ay = ((a2 - a0) * (x1 - x0) - (a1 - a0) * (x2 - x0)) / det;
      return std::vector<double>{ax, ay, a0 - ax * x0 - ay * y0};
    };
    const std::vector<double> u = row(2), v = row(3);
    pixman_transform_t m = {{{pixman_double_to_fixed(u[0]), pixman_double_to_fixed(u[1]), pixman_double_to_fixed(u[2])},
                             {pixman_double_to_fixed(v[0]), pixman_double_to_fixed(v[1]), pixman_double_to_fixed(v[2])},
                             {0, 0, pixman_fixed_1}}};
    pixman_image_set_transform(image, &m);
  }
  for (pixman_image_t* image : {im.pmScaleUp, im.pmScaleDown, im.pmRotate, im.pmTriangleSrc, im.pmTriangleSrc160}) {
    pixman_image_set_filter(image, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  im.sdlPart = SDL_CreateRGBSurfaceWithFormat(0, kPartSize, kPartSize, 32, SDL_PIXELFORMAT_XRGB8888);
  SDL_Rect part = {0, 0, kPartSize, kPartSize};
  SDL_BlitSurface(im.sdlOpaque, &part, im.sdlPart, nullptr);
  SDL_SetSurfaceBlendMode(im.sdlPart, SDL_BLENDMODE_NONE);
  im.sdlPart2 = SDL_CreateRGBSurfaceWithFormat(0, kPart2Size, kPart2Size, 32, SDL_PIXELFORMAT_XRGB8888);
  SDL_Rect part2 = {0, 0, kPart2Size, kPart2Size};
  SDL_BlitSurface(im.sdlOpaque, &part2, im.sdlPart2, nullptr);
  SDL_SetSurfaceBlendMode(im.sdlPart2, SDL_BLENDMODE_NONE);
  im.sdlRenderer = SDL_CreateSoftwareRenderer(im.sdlDest32);
  if (im.sdlRenderer == nullptr) std::abort();
  im.sdlTexture = SDL_CreateTextureFromSurface(im.sdlRenderer, im.sdlOpaque);
  SDL_SetTextureBlendMode(im.sdlTexture, SDL_BLENDMODE_NONE);

  // The blurs: ARGB8 images of noise, both sides reading the same bytes.
  const float strength = 1.0f;  // the kernel's variance in pair units: sigma about 2 sqrt(strength) pixels
  float last = -10000000.0f, weights[16];
  int lastWidth = 0;
  FilterSoft_GaussWeights(kBlurWidth, strength, &last, &lastWidth, weights);
  cv::setNumThreads(1);
  auto blur = [&](Blur* b, const char* name, int w, int h) {
    b->name = name;
    for (BlurImage* i : {&b->in, &b->out}) {
      i->px.resize(size_t(w) * h);
      std::memset(&i->image, 0, sizeof i->image);
      SetARGB8ColorFormat(&i->image.format);
      i->image.width = w;
      i->image.height = h;
      i->image.pitch = w * 4;
      i->image.pixels = i->px.data();
    }
    uint32_t seed = 7;
    for (uint32_t& p : b->in.px) p = seed = seed * 1664525u + 1013904223u;
    FilterSoft_GaussFixed(kBlurWidth, weights, b->fixed);
    b->sigma = 2.0 * std::sqrt(double(strength));
    b->cvIn = cv::Mat(h, w, CV_8UC4, b->in.px.data());
    b->cvOut = cv::Mat(h, w, CV_8UC4);
  };
  SetupMem(&im.boxDest, kBoxImageW, kBoxImageH, 1, 0);
  im.pmBoxPixels.assign(size_t(kBoxImageW) * kBoxImageH + 8, 0);
  for (int y = 0; y < kBoxImageH; y++)
    for (int x = 0; x < kBoxImageW; x++) {
      const uint32_t v = uint32_t(x * 255 / kBoxImageW) << 16 | uint32_t(y * 255 / kBoxImageH) << 8 | 0x40;
      Put32(&im.boxDest, x, y, v);
      im.pmBoxPixels[size_t(y) * kBoxImageW + x] = v;
    }
  im.pmBoxDest =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, kBoxImageW, kBoxImageH, im.pmBoxPixels.data(), kBoxImageW * 4);
  blur(&im.blur, "blur 13 taps", kDestW, kDestH);
  blur(&im.blurLarge, "blur 13 taps 1920 x 1080", 1920, 1080);
  g_im = &im;
}

// The pixels one draw writes, counted on a probe image filled with a value no draw stores
// (byte 3 of 0x00 against the sprite's opaque 0xFF, or the opposite for shapes).
int64_t CountWritten(const std::function<void(MEMIMG*)>& draw, uint32_t fill) {
  MEMIMG probe;
  SetupMem(&probe, kDestW, kDestH, 1, 0);
  for (int y = 0; y < kDestH; y++)
    for (int x = 0; x < kDestW; x++) Put32(&probe, x, y, fill);
  draw(&probe);
  int64_t count = 0;
  for (int y = 0; y < kDestH; y++)
    for (int x = 0; x < kDestW; x++) {
      uint32_t p;
      std::memcpy(&p, probe.Pixels + y * probe.Base->Pitch + x * 4, 4);
      count += p != fill ? 1 : 0;
    }
  ReleaseMemImg(&probe);
  return count;
}

struct Line {
  int x1, y1, x2, y2;
};

// 1,000 lines from a fixed seed, 10 to 400 pixels long, inside the destination, and the
// pixels they colour (each leaves out its second end).
std::vector<Line> MakeLines(int64_t* pixels) {
  std::vector<Line> lines;
  *pixels = 0;
  uint32_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(n));
  };
  while (lines.size() < 1000) {
    const int x1 = next(kDestW), y1 = next(kDestH), x2 = next(kDestW), y2 = next(kDestH);
    const int length = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    if (length < 10 || length > 400) continue;
    lines.push_back({x1, y1, x2, y2});
    *pixels += length;
  }
  return lines;
}

// One side of a row: the state it sets once (a program sets its draw state and then draws
// many times), the draw, and the pixels one draw writes.
struct Side {
  std::string who;
  std::function<void()> setup;
  std::function<void()> draw;
  int64_t pixels;
  std::vector<double> mpix, cpuMpix;  // per round, by the clock and by the thread's processor time
  bool library = false;               // the library's draw (or an earlier commit's): runs at the row's level
};

// What a row's draws move through the memory for each pixel, when the row is a plain stream
// over the sprite's rows: the bytes they must read and write (on average over the sprite),
// and the bandwidth reference those are held against (a copy of the same rows, or a fill).
enum class Stream { kNone, kCopy, kFill };

struct Row {
  std::string name;
  std::vector<Side> sides;  // the library first, then its peers
  double bytesPerPixel = 0;
  Stream stream = Stream::kNone;
  double seconds = 0.04;   // each side's loop in a round
  bool boxTable = false;   // a row of the box tables (sides: library, pixman, earlier commits)
  bool triangleTable = false;  // a row of the triangle table (sides: library, pixman if any, earlier commits)
  int boxMode = 0;         // the box table's mode: 0, or 1 at 128
};

Side Library(int mode, int param, std::function<void()> draw, int64_t pixels) {
  return {"morvane", [mode, param]() { ResetState(mode, param); }, std::move(draw), pixels, {}, {}, true};
}

Side Peer(const char* who, std::function<void()> draw, int64_t pixels, std::function<void()> setup = {}) {
  return {who, std::move(setup), std::move(draw), pixels, {}, {}};
}

std::vector<Row> MakeRows() {
  Images& im = *g_im;
  std::vector<Row> rows;
  auto blit = [&im](int mode, int param, MEMIMG* src, MEMIMG* dst, int trans) {
    return Library(mode, param, [=]() { MemImgDraw_Image(dst, src, kX, kY, trans, nullptr); }, kSpritePixels);
  };
  auto pixman = [](pixman_op_t op, pixman_image_t* src, pixman_image_t* mask, pixman_image_t* dst) {
    return Peer(
        "pixman",
        [=]() { pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, kX, kY, kSpriteSize, kSpriteSize); },
        kSpritePixels);
  };
  auto sdl = [](SDL_Surface* src, SDL_Surface* dst) {
    return Peer(
        "sdl2",
        [=]() {
          SDL_Rect at = {kX, kY, kSpriteSize, kSpriteSize};
          SDL_BlitSurface(src, nullptr, dst, &at);
        },
        kSpritePixels);
  };
  const int64_t sp = kSpritePixels;
  // Bytes a pixel: every draw reads the sprite's 4; an opaque pixel is written (4), a blended
  // one read and written (8), a clear or keyed one left alone.
  double clear = 0, opaque = 0;
  for (const uint8_t a : im.pmSpriteAlpha) {
    clear += a == 0 ? 1.0 / sp : 0;
    opaque += a == 255 ? 1.0 / sp : 0;
  }
  const double rim = 1 - clear - opaque;
  rows.push_back({"copy",
                  {blit(0, 255, &im.opaque32, &im.dest32, 0), pixman(PIXMAN_OP_SRC, im.pmOpaque, nullptr, im.pmDst32),
                   sdl(im.sdlOpaque, im.sdlDest32)},
                  8,
                  Stream::kCopy});
  rows.push_back({"colour key",
                  {blit(0, 255, &im.keyed32, &im.dest32, 1), sdl(im.sdlKeyed, im.sdlDest32)},
                  4 + 4 * (1 - clear),
                  Stream::kCopy});
  rows.push_back({"alpha p255",
                  {blit(1, 255, &im.alpha32, &im.dest32, 1), pixman(PIXMAN_OP_OVER, im.pmPremul, nullptr, im.pmDst32),
                   sdl(im.sdlAlpha, im.sdlDest32)},
                  4 + 4 * opaque + 8 * rim,
                  Stream::kCopy});
  rows.push_back({"alpha p128",
                  {blit(1, 128, &im.alpha32, &im.dest32, 1),
                   pixman(PIXMAN_OP_OVER, im.pmPremul, im.pmMask128, im.pmDst32), sdl(im.sdlAlpha128, im.sdlDest32)},
                  4 + 8 * (1 - clear),
                  Stream::kCopy});
  rows.push_back({"add",
                  {blit(2, 255, &im.alpha32, &im.dest32, 1),
                   pixman(PIXMAN_OP_ADD, im.pmStraightColour, im.pmAlphaMask, im.pmDst32), sdl(im.sdlAdd, im.sdlDest32)},
                  4 + 8 * (1 - clear),
                  Stream::kCopy});
  rows.push_back({"add from premultiplied (no fair peer)",
                  {blit(2, 255, &im.alpha32, &im.dest32, 1), pixman(PIXMAN_OP_ADD, im.pmPremul, nullptr, im.pmDst32)}});
  const int32_t whole[4] = {0, 0, kSpriteSize, kSpriteSize};
  rows.push_back({"alpha 565 from 8888",
                  {Library(1, 255,
                           [&im, whole]() {
                             CopyMemImgRect(&im.alpha565, &im.alpha32, whole, 0, 0);
                             MemImgDraw_Image(&im.dest565, &im.alpha565, kX, kY, 1, nullptr);
                           },
                           sp),
                   pixman(PIXMAN_OP_OVER, im.pmPremul, nullptr, im.pmDst565), sdl(im.sdlAlpha, im.sdlDest565)}});
  rows.push_back({"alpha 565 own layouts (no fair peer)",
                  {blit(1, 255, &im.alpha565, &im.dest565, 1), pixman(PIXMAN_OP_OVER, im.pmPremul, nullptr, im.pmDst565),
                   sdl(im.sdlAlpha, im.sdlDest565)}});

  // Filled boxes: a fill writes 4 bytes a pixel; a blended box reads them too.
  const int32_t box[4] = {kX, kY, kX + kSpriteSize, kY + kSpriteSize};
  rows.push_back({"box copy",
                  {Library(0, 255, [&im, box]() { MemImgDraw_FilledBox(&im.dest32, box, 0x00336699); }, sp),
                   Peer("pixman",
                        [&im]() {
                          pixman_fill(im.pmDest32.data(), kDestW, 32, kX, kY, kSpriteSize, kSpriteSize, 0x00336699);
                        },
                        sp),
                   Peer("sdl2",
                        [&im]() {
                          SDL_Rect r = {kX, kY, kSpriteSize, kSpriteSize};
                          SDL_FillRect(im.sdlDest32, &r, 0x00336699);
                        },
                        sp)},
                  4,
                  Stream::kFill});
  auto boxAlpha = [&im, box](int alpha, pixman_image_t* solid) {
    return std::vector<Side>{
        Library(1, alpha, [&im, box]() { MemImgDraw_FilledBox(&im.dest32, box, 0x00336699); }, kSpritePixels),
        Peer("pixman",
             [&im, solid]() {
               pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, im.pmDst32, 0, 0, 0, 0, kX, kY, kSpriteSize,
                                        kSpriteSize);
             },
             kSpritePixels),
        Peer(
            "sdl2",
            [&im]() {
              SDL_Rect r = {kX, kY, kSpriteSize, kSpriteSize};
              SDL_RenderFillRect(im.sdlRenderer, &r);
              SDL_RenderFlush(im.sdlRenderer);
            },
            kSpritePixels,
            [&im, alpha]() {
              SDL_SetRenderDrawBlendMode(im.sdlRenderer, SDL_BLENDMODE_BLEND);
              SDL_SetRenderDrawColor(im.sdlRenderer, 0x33, 0x66, 0x99, uint8_t(alpha));
            })};
  };
  rows.push_back({"box alpha 128", boxAlpha(128, im.pmSolid128), 8, Stream::kCopy});
  rows.push_back({"box alpha 64", boxAlpha(64, im.pmSolid64), 8, Stream::kCopy});

  // Stretches.
  auto stretch = [](MEMIMG* src, int x, int y, int w, int h) {
    return [src, x, y, w, h]() {
      const int32_t rect[4] = {x, y, x + w, y + h};
      MemImgDraw_Stretched(&g_im->dest32, src, rect, 0, nullptr);
    };
  };
  auto pixmanAt = [&im](pixman_op_t op, pixman_image_t* src, int x, int y, int w, int h) {
    return [&im, op, src, x, y, w, h]() {
      pixman_image_composite32(op, src, nullptr, im.pmDst32, 0, 0, 0, 0, x, y, w, h);
    };
  };
  auto sdlScaled = [&im](SDL_Surface* src, int x, int y, int w, int h) {
    return [&im, src, x, y, w, h]() {
      SDL_Rect to = {x, y, w, h};
      SDL_BlitScaled(src, nullptr, im.sdlDest32, &to);
    };
  };
  auto stretchRow = [&](const char* name, MEMIMG* src, pixman_image_t* pm, SDL_Surface* sdlSrc, int x, int y, int size) {
    const int64_t pixels = int64_t(size) * size;
    rows.push_back({name,
                    {Library(0, 255, stretch(src, x, y, size, size), pixels),
                     Peer("pixman", pixmanAt(PIXMAN_OP_SRC, pm, x, y, size, size), pixels),
                     Peer("sdl2", sdlScaled(sdlSrc, x, y, size, size), pixels)}});
  };
  stretchRow("stretch x2", &im.part32, im.pmScaleUp, im.sdlPart, kX, 20, 2 * kPartSize);
  stretchRow("stretch x0.5", &im.opaque32, im.pmScaleDown, im.sdlOpaque, kX, 20, kSpriteSize / 2);
  stretchRow("stretch x2 at (97, 61)", &im.part2, im.pmScaleUp, im.sdlPart2, kX2, kY2, 2 * kPart2Size);
  stretchRow("stretch x0.5 at (97, 61)", &im.opaque32, im.pmScaleDown, im.sdlOpaque, kX2, kY2, kSpriteSize / 2);

  // The rotation: the library's written pixels counted on a probe.
  auto rotate = [&im](MEMIMG* dst) {
    MemImgDraw_Rotated(dst, &im.opaque32, 320, 240, float(kRotateAngle), 1.0f, 1.0f, 0, 0, 0, nullptr);
  };
  const int64_t rotated = CountWritten(
      [rotate](MEMIMG* dst) {
        ResetState(0, 255);
        rotate(dst);
      },
      0);
  rows.push_back({"rotate 30",
                  {Library(0, 255, [&im, rotate]() { rotate(&im.dest32); }, rotated),
                   Peer("pixman",
                        pixmanAt(PIXMAN_OP_OVER, im.pmRotate, 320 - kRotateBox / 2, 240 - kRotateBox / 2, kRotateBox,
                                 kRotateBox),
                        int64_t(kRotateBox) * kRotateBox)}});

  // The textured triangle: its covered pixels counted on a probe.
  const MemImgTriangleVertex tv[3] = {{kTri[0][0], kTri[0][1], kTri[0][2], kTri[0][3]},
                                      {kTri[1][0], kTri[1][1], kTri[1][2], kTri[1][3]},
                                      {kTri[2][0], kTri[2][1], kTri[2][2], kTri[2][3]}};
  auto triangle = [&im, tv](MEMIMG* dst) { MemImgDraw_Triangle(dst, &im.opaque32, tv, 0, nullptr, 0); };
  const int64_t covered = CountWritten(
      [triangle](MEMIMG* dst) {
        ResetState(0, 255);
        triangle(dst);
      },
      0);
  pixman_triangle_t ptri;
  // The peers take the corners where the library does: corner (x, y) is the top-left corner of
  // pixel (x, y), whose centre (x + 0.5, y + 0.5) is where all three sample it.
  ptri.p1 = {pixman_int_to_fixed(kTri[0][0]), pixman_int_to_fixed(kTri[0][1])};
  ptri.p2 = {pixman_int_to_fixed(kTri[1][0]), pixman_int_to_fixed(kTri[1][1])};
  ptri.p3 = {pixman_int_to_fixed(kTri[2][0]), pixman_int_to_fixed(kTri[2][1])};
  SDL_Vertex sv[3];
  for (int i = 0; i < 3; i++) {
    sv[i].position = {float(kTri[i][0]), float(kTri[i][1])};
    sv[i].color = {255, 255, 255, 255};
    sv[i].tex_coord = {float(kTri[i][2]) / kSpriteSize, float(kTri[i][3]) / kSpriteSize};
  }
  rows.push_back({"triangle",
                  {Library(0, 255, [&im, triangle]() { triangle(&im.dest32); }, covered),
                   Peer("pixman",
                        [&im, ptri]() {
                          pixman_composite_triangles(PIXMAN_OP_OVER, im.pmTriangleSrc, im.pmDst32, PIXMAN_a1, 0, 0, 0,
                                                     0, 1, &ptri);
                        },
                        covered),
                   Peer("sdl2",
                        [&im, sv]() {
                          SDL_RenderGeometry(im.sdlRenderer, im.sdlTexture, sv, 3, nullptr, 0);
                          SDL_RenderFlush(im.sdlRenderer);
                        },
                        covered)}});

  // A row of the triangle table: the same draw by each earlier commit's triangle draw (drawWith
  // of its function) as further sides, each side drawing for 20 ms a round.
  auto addTriangleRow = [&rows](Row row, const auto& drawWith, int64_t pixels) {
#if MORVANE_TRIANGLE_BASELINES
#define ZK_TRIANGLE_BASELINE(commit)                                                                          \
  row.sides.push_back(Peer(#commit, drawWith(&MemImgDraw_Triangle_##commit), pixels, row.sides[0].setup)); \
  row.sides.back().library = true;
#include "TriangleBaselines.inc"
#undef ZK_TRIANGLE_BASELINE
#endif
    (void)drawWith;
    (void)pixels;
    row.seconds = 0.02;
    row.triangleTable = true;
    rows.push_back(row);
  };

  // The triangle table.
  for (auto [size, tri, pmSrc] : {std::tuple{400, kTri, im.pmTriangleSrc}, std::tuple{160, kTri160, im.pmTriangleSrc160}}) {
    MemImgTriangleVertex v[3];
    pixman_triangle_t pt;
    for (int i = 0; i < 3; i++) v[i] = {tri[i][0], tri[i][1], tri[i][2], tri[i][3]};
    pt.p1 = {pixman_int_to_fixed(tri[0][0]), pixman_int_to_fixed(tri[0][1])};
    pt.p2 = {pixman_int_to_fixed(tri[1][0]), pixman_int_to_fixed(tri[1][1])};
    pt.p3 = {pixman_int_to_fixed(tri[2][0]), pixman_int_to_fixed(tri[2][1])};
    struct Kind {
      const char* name;
      bool textured;
      int mode, param;
      pixman_image_t* pmSource;  // null: no pixman side
    };
    const Kind kinds[] = {{"flat", false, 0, 255, im.pmSolidOpaque},
                          {"flat a128", false, 1, 128, im.pmSolid128},
                          {"tex", true, 0, 255, pmSrc},
                          {"tex a128", true, 1, 128, nullptr}};
    for (const Kind& kind : kinds) {
      using DrawFn = void (*)(MEMIMG*, const MEMIMG*, const MemImgTriangleVertex*, int, const MEMIMG*, uint32_t);
      const MEMIMG* src = kind.textured ? &im.opaque32 : nullptr;
      auto drawWith = [&im, src, v](DrawFn fn) {
        return [&im, src, v, fn]() { fn(&im.dest32, src, v, 0, nullptr, 0x00336699); };
      };
      const int mode = kind.mode, param = kind.param;
      // The pixels covered, the same in every mode: counted in mode 0.
      const int64_t pixels = CountWritten(
          [src, v](MEMIMG* dst) {
            ResetState(0, 255);
            MemImgDraw_Triangle(dst, src, v, 0, nullptr, 0x00336699);
          },
          kind.textured ? 0 : 0xFF000000u);
      Row row{"tri" + std::to_string(size) + " " + kind.name, {Library(mode, param, drawWith(&MemImgDraw_Triangle), pixels)}};
      if (kind.pmSource != nullptr) {
        pixman_image_t* source = kind.pmSource;
        row.sides.push_back(Peer(
            "pixman",
            [&im, source, pt]() {
              pixman_composite_triangles(PIXMAN_OP_OVER, source, im.pmDst32, PIXMAN_a1, 0, 0, 0, 0, 1, &pt);
            },
            pixels));
      }
      addTriangleRow(row, drawWith, pixels);
    }
  }

  // The slivers: 460-row triangles at most 4 px wide, their middle corner right of the long edge
  // ("L") or left of it ("R"), flat and textured (the sprite's texels 1:1 across, about 1.8
  // rows a texel down), against SDL2's RenderGeometry on the same corners.
  struct Sliver {
    const char* name;
    int corners[3][4];
  };
  const Sliver slivers[] = {{"L", {{300, 10, 128, 0}, {305, 240, 133, 128}, {302, 470, 130, 255}}},
                            {"R", {{305, 10, 133, 0}, {300, 240, 128, 128}, {303, 470, 131, 255}}}};
  for (const Sliver& sliver : slivers) {
    for (const bool textured : {false, true}) {
      MemImgTriangleVertex v[3];
      SDL_Vertex sv[3];
      for (int i = 0; i < 3; i++) {
        const int* c = sliver.corners[i];
        v[i] = {c[0], c[1], c[2], c[3]};
        sv[i].position = {float(c[0]), float(c[1])};
        sv[i].color = textured ? SDL_Color{255, 255, 255, 255} : SDL_Color{0x33, 0x66, 0x99, 255};
        sv[i].tex_coord = {float(c[2]) / kSpriteSize, float(c[3]) / kSpriteSize};
      }
      using DrawFn = void (*)(MEMIMG*, const MEMIMG*, const MemImgTriangleVertex*, int, const MEMIMG*, uint32_t);
      const MEMIMG* src = textured ? &im.opaque32 : nullptr;
      auto drawWith = [&im, src, v](DrawFn fn) {
        return [&im, src, v, fn]() { fn(&im.dest32, src, v, 0, nullptr, 0x00336699); };
      };
      const int64_t pixels = CountWritten(
          [src, v](MEMIMG* dst) {
            ResetState(0, 255);
            MemImgDraw_Triangle(dst, src, v, 0, nullptr, 0x00336699);
          },
          textured ? 0 : 0xFF000000u);
      Row row{std::string("sliver ") + (textured ? "tex " : "flat ") + sliver.name,
              {Library(0, 255, drawWith(&MemImgDraw_Triangle), pixels)}};
      SDL_Texture* texture = textured ? im.sdlTexture : nullptr;
      row.sides.push_back(Peer(
          "sdl2",
          [&im, texture, sv]() {
            SDL_RenderGeometry(im.sdlRenderer, texture, sv, 3, nullptr, 0);
            SDL_RenderFlush(im.sdlRenderer);
          },
          pixels, [&im]() { SDL_SetRenderDrawBlendMode(im.sdlRenderer, SDL_BLENDMODE_NONE); }));
      addTriangleRow(row, drawWith, pixels);
    }
  }

  // The circle's rows as the library draws them, for the peer's FillRects.
  auto circle = [](MEMIMG* dst) { MemImgDraw_Circle(dst, kCircleX, kCircleY, kCircleR, 0xFF336699, 1, 0, 0); };
  std::vector<SDL_Rect> circleRows;
  int64_t circlePixels = 0;
  {
    MEMIMG probe;
    SetupMem(&probe, kDestW, kDestH, 1, 0);
    std::memset(probe.Pixels, 0, size_t(probe.Base->Pitch) * kDestH);
    ResetState(0, 255);
    circle(&probe);
    for (int y = 0; y < kDestH; y++) {
      int left = -1, right = -1;
      for (int x = 0; x < kDestW; x++) {
        uint32_t p;
        std::memcpy(&p, probe.Pixels + y * probe.Base->Pitch + x * 4, 4);
        if (p == 0) continue;
        if (left < 0) left = x;
        right = x;
      }
      if (left < 0) continue;
      circleRows.push_back({left, y, right - left + 1, 1});
      circlePixels += right - left + 1;
    }
    ReleaseMemImg(&probe);
  }
  rows.push_back({"circle r100 (no fair peer)",
                  {Library(0, 255, [&im, circle]() { circle(&im.dest32); }, circlePixels),
                   Peer("sdl2",
                        [&im, circleRows]() {
                          SDL_FillRects(im.sdlDest32, circleRows.data(), int(circleRows.size()), 0x00336699);
                        },
                        circlePixels)}});

  int64_t linePixels = 0;
  const std::vector<Line> lines = MakeLines(&linePixels);
  rows.push_back({"1000 lines",
                  {Library(0, 255,
                           [&im, lines]() {
                             for (const Line& l : lines) MemImgDraw_Line(&im.dest32, l.x1, l.y1, l.x2, l.y2, 0x00C0FFEE);
                           },
                           linePixels),
                   Peer(
                       "sdl2",
                       [&im, lines]() {
                         for (const Line& l : lines) SDL_RenderDrawLine(im.sdlRenderer, l.x1, l.y1, l.x2, l.y2);
                         SDL_RenderFlush(im.sdlRenderer);
                       },
                       linePixels,
                       [&im]() {
                         SDL_SetRenderDrawBlendMode(im.sdlRenderer, SDL_BLENDMODE_NONE);
                         SDL_SetRenderDrawColor(im.sdlRenderer, 0xC0, 0xFF, 0xEE, 0xFF);
                       })}});

  // The blur: the whole software blur a program's filter call runs on its work image (both
  // passes, with the rows it allocates), against OpenCV's GaussianBlur into an output it
  // keeps, on one thread, with the same edge rule (the edge pixel repeated).
  const int taps = 2 * (kBlurWidth - 2) + 1;
  for (Blur* blur : {&im.blur, &im.blurLarge}) {
    const int64_t pixels = int64_t(blur->in.image.width) * blur->in.image.height;
    rows.push_back({blur->name,
                    {Library(0, 255, [blur]() { FilterLoop_Gauss(&blur->in.image, &blur->out.image, kBlurWidth, blur->fixed); },
                             pixels),
                     Peer("opencv",
                          [blur, taps]() {
                            cv::GaussianBlur(blur->cvIn, blur->cvOut, cv::Size(taps, taps), blur->sigma, blur->sigma,
                                             cv::BORDER_REPLICATE);
                          },
                          pixels)}});
  }

  // The box table. The first column on a 32-byte boundary of each image (the boundaries fall
  // alike in every row), then k pixels on.
  auto boundary = [](const uint8_t* row0) {
    int x = 8;
    while ((reinterpret_cast<uintptr_t>(row0) + uintptr_t(x) * 4) % 32 != 0) x++;
    return x;
  };
  const int libX = boundary(im.boxDest.Pixels);
  const int pmX = boundary(reinterpret_cast<const uint8_t*>(im.pmBoxPixels.data()));
  std::vector<int> widths;
  for (int w = 1; w <= 70; w++) widths.push_back(w);
  for (int w : {127, 128, 129, 255, 256, 257, 640}) widths.push_back(w);
  for (int mode : {0, 1})
    for (int w : widths)
      for (int k = 0; k < 4; k++) {
        const int64_t pixels = int64_t(w) * kBoxRows;
        const int32_t libBox[4] = {libX + k, kBoxTop, libX + k + w, kBoxTop + kBoxRows};
        // Mode 0 against pixman_fill, mode 1 at 128 against pixman OVER from the solid colour.
        std::function<void()> pmDraw = [&im, pmX, k, w]() {
          pixman_fill(im.pmBoxPixels.data(), kBoxImageW, 32, pmX + k, kBoxTop, w, kBoxRows, 0x00336699);
        };
        if (mode == 1)
          pmDraw = [&im, pmX, k, w]() {
            pixman_image_composite32(PIXMAN_OP_OVER, im.pmSolid128, nullptr, im.pmBoxDest, 0, 0, 0, 0, pmX + k, kBoxTop,
                                     w, kBoxRows);
          };
        Row row{std::string(mode == 0 ? "box copy w" : "box alpha w") + std::to_string(w) + " +" + std::to_string(k),
                {Side{"morvane",
                      [mode]() {
                        const int32_t area[4] = {0, 0, kBoxImageW, kBoxImageH};
                        AssignMemImgDrawArea(area);
                        AssignMemImgBlendMode(mode, mode == 0 ? 255 : 128);
                        AssignMemImgBright(0xFFFFFF);
                      },
                      [&im, libBox]() { MemImgDraw_FilledBox(&im.boxDest, libBox, 0x00336699); }, pixels, {}, {}, true},
                 Peer("pixman", pmDraw, pixels)}};
#if MORVANE_BOX_BASELINES
#define ZK_BOX_BASELINE(commit)                                                                              \
  row.sides.push_back(Peer(                                                                                  \
      #commit, [&im, libBox]() { MemImgDraw_FilledBox_##commit(&im.boxDest, libBox, 0x00336699); }, pixels, \
      row.sides[0].setup));                                                                                  \
  row.sides.back().library = true;
#include "BoxBaselines.inc"
#undef ZK_BOX_BASELINE
#endif
        row.seconds = 0.01;
        row.boxTable = true;
        row.boxMode = mode;
        rows.push_back(row);
      }
  return rows;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One side in a round, as a program's loop runs it: its state set once, one warm-up call,
// then the draw called over and over for at least 40 ms; Mpixels/s over the whole loop, by
// the clock and by the processor time of the thread (which leaves out the time the thread
// waited for the processor on a busy machine). The clock is read once a batch of draws, not
// after every draw, where its read would count against the narrowest draws: the batch grows
// (at most fourfold a step) towards a 64th of the loop, so that the loop reads the clock
// about 64 times whatever a draw takes.
void Measure(Side& s, double seconds) {
  if (s.setup) s.setup();
  s.draw();
  int64_t calls = 0, batch = 1;
  const double t0 = Now(), c0 = ThreadSeconds();
  double t = 0;
  do {
    for (int64_t i = 0; i < batch; i++) s.draw();
    calls += batch;
    t = Now() - t0;
    const double perDraw = t / double(calls);
    const double fits = seconds / 64 / (perDraw > 0 ? perDraw : 1e-9);
    batch = std::max<int64_t>(1, std::min<int64_t>(4 * batch, int64_t(fits)));
  } while (t < seconds);
  const double c = ThreadSeconds() - c0;
  const double pixels = double(s.pixels) * double(calls);
  s.mpix.push_back(pixels / t / 1e6);
  s.cpuMpix.push_back(pixels / (c > 0 ? c : t) / 1e6);
}

// The bandwidth references of the streaming rows, on the same rows of the same images: a copy
// of the sprite's rows into the destination, and a fill of those rows, in plain loops of the
// widest loads and stores the library uses on this processor (32 bytes with AVX2, else 16).
// Each is measured as a side of the row it stands for, so that it shares the row's rounds;
// it is no peer.
__attribute__((target("avx2"))) void CopyRowsAvx2(uint8_t* d, ptrdiff_t dPitch, const uint8_t* s, ptrdiff_t sPitch) {
  for (int y = 0; y < kSpriteSize; y++, d += dPitch, s += sPitch)
    for (int i = 0; i < kSpriteSize * 4; i += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    }
}

__attribute__((target("avx2"))) void FillRowsAvx2(uint8_t* d, ptrdiff_t dPitch) {
  const __m256i v = _mm256_set1_epi32(0x5A5A5A5A);
  for (int y = 0; y < kSpriteSize; y++, d += dPitch)
    for (int i = 0; i < kSpriteSize * 4; i += 64) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), v);
    }
}

void CopyRowsSse2(uint8_t* d, ptrdiff_t dPitch, const uint8_t* s, ptrdiff_t sPitch) {
  for (int y = 0; y < kSpriteSize; y++, d += dPitch, s += sPitch)
    for (int i = 0; i < kSpriteSize * 4; i += 32) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
    }
}

void FillRowsSse2(uint8_t* d, ptrdiff_t dPitch) {
  const __m128i v = _mm_set1_epi32(0x5A5A5A5A);
  for (int y = 0; y < kSpriteSize; y++, d += dPitch)
    for (int i = 0; i < kSpriteSize * 4; i += 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), v);
    }
}

Side Reference(Stream stream) {
  Images& im = *g_im;
  const ptrdiff_t dPitch = im.dest32.Base->Pitch, sPitch = im.opaque32.Base->Pitch;
  uint8_t* dst = im.dest32.Pixels + ptrdiff_t(kY) * dPitch + ptrdiff_t(kX) * 4;
  const uint8_t* src = im.opaque32.Pixels;
  const bool wide = MemImgKernel::MemImgVectorLevelSupported() >= 2;
  if (stream == Stream::kFill)
    return Peer("fill", [=]() { wide ? FillRowsAvx2(dst, dPitch) : FillRowsSse2(dst, dPitch); }, kSpritePixels);
  return Peer(
      "copy", [=]() { wide ? CopyRowsAvx2(dst, dPitch, src, sPitch) : CopyRowsSse2(dst, dPitch, src, sPitch); },
      kSpritePixels);
}

bool IsReference(const Side& s) { return s.who == "copy" || s.who == "fill"; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Range(const std::vector<double>& v, const char* format) {
  char buf[96];
  const std::string f = std::string(format) + " [" + format + "-" + format + "]";
  std::snprintf(buf, sizeof buf, f.c_str(), Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

// The processor's name and family, from the system's list.
std::string Processor() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown processor";
  char line[512];
  std::string name, family, model;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string l(line);
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    std::string key = l.substr(0, l.find_last_not_of(" \t", colon - 1) + 1), value = l.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (key == "model name" && name.empty()) name = value;
    if (key == "cpu family" && family.empty()) family = value;
    if (key == "model" && model.empty()) model = value;
  }
  std::fclose(f);
  return name + " (family " + family + ", model " + model + ")";
}

// Whether a row's name holds the filter's text, or one of its texts separated by '|'.
bool Matches(const std::string& name, const std::string& filter) {
  for (size_t from = 0;;) {
    const size_t bar = filter.find('|', from);
    const std::string text = filter.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (!text.empty() && name.find(text) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

}  // namespace

// A side's draws counted by callgrind (see the head of this file).
extern "C" __attribute__((noinline)) void ZkBlitBenchCounted(const void* side) {
  const Side& s = *static_cast<const Side*>(side);
  for (int i = 0; i < 20; i++) s.draw();
  asm volatile("" ::: "memory");
}

int main(int argc, char** argv) {
  const bool instructions = argc > 1 && std::string(argv[1]) == "--instructions";
  if (instructions) argv[1] = const_cast<char*>("1");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string filter = argc > 2 ? argv[2] : "";
  const int top = MemImgKernel::MemImgVectorLevelSupported();
  const int only = argc > 3 ? std::atoi(argv[3]) : 0;
  if (only < 0 || only > top) {
    std::fprintf(stderr, "vector level %d: this processor has 1 (SSE2) to %d\n", only, top);
    return 2;
  }
  BuildImages();
  std::vector<Row> rows;
  const char* const levelNames[] = {"scalar", "SSE2", "AVX2"};
  for (const Row& base : MakeRows()) {
    if (!filter.empty() && !Matches(base.name, filter)) continue;
    // The row at each vector level: the library's draws and its blur run at that level.
    for (int level = 1; level <= top; level++) {
      if (only != 0 && level != only) continue;
      Row row = base;
      row.name += std::string(" [") + levelNames[level] + "]";
      for (Side& side : row.sides) {
        if (!side.library) continue;
        const std::function<void()> setup = side.setup;
        side.setup = [setup, level]() {
          MemImgKernel::g_MemImgVectorLevel = level;
          g_FilterSoftVectorLevel = level;
          if (setup) setup();
        };
      }
      if (row.stream != Stream::kNone) row.sides.push_back(Reference(row.stream));
      rows.push_back(row);
    }
  }
  if (instructions) {
    for (const Row& row : rows)
      for (const Side& side : row.sides) {
        if (IsReference(side)) continue;
        if (side.setup) side.setup();
        side.draw();
        ZkBlitBenchCounted(&side);
        std::printf("%s\t%s\t%lld\n", row.name.c_str(), side.who.c_str(), static_cast<long long>(side.pixels));
      }
    return 0;
  }
  std::mt19937 shuffle(2024);
  for (int round = 0; round < rounds; round++) {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t r : order) {
      std::vector<size_t> sides(rows[r].sides.size());
      for (size_t i = 0; i < sides.size(); i++) sides[i] = i;
      std::shuffle(sides.begin(), sides.end(), shuffle);
      for (size_t s : sides) Measure(rows[r].sides[s], rows[r].seconds);
    }
    std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
  }

  std::printf("Built by g++ %s (the library's flags: -O2 -g -DNDEBUG), on %s\n", __VERSION__, Processor().c_str());
  std::printf("Peers: pixman %s, SDL2 %d.%d.%d, OpenCV %s on %d thread(s), dispatching to: %s\n",
              pixman_version_string(), SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL, CV_VERSION,
              cv::getNumThreads(), cv::getCPUFeaturesLine().c_str());
  std::printf("Each side sets its state once and draws in a loop for 40 ms a round; Mpixels/s over the loop,\n");
  std::printf("median [lowest-highest] of %d rounds; ratio = library / faster peer, per round, by the clock and\n",
              rounds);
  std::printf("by the thread's processor time.\n");
  std::printf("Bytes moved: what the library's draw must read and write a pixel, in GB/s of the thread's processor\n");
  std::printf("time, against a plain copy (or fill) of the same 256 rows of 1 KB in %d-byte loads and stores, in\n",
              MemImgKernel::MemImgVectorLevelSupported() >= 2 ? 32 : 16);
  std::printf("the same rounds. A row at 80 %% of that or more is bound by memory (\"memory\"): drawing it faster\n");
  std::printf("needs fewer bytes, not fewer instructions.\n");
  std::printf("%-46s %-22s %-22s %-22s %-18s %-18s %s\n", "row", "morvane", "pixman / opencv", "sdl2", "ratio",
              "ratio (processor)", "bytes moved (library)");
  for (const Row& row : rows) {
    if (row.boxTable || row.triangleTable) continue;
    auto cell = [&](const char* who1, const char* who2) {
      for (const Side& s : row.sides)
        if (s.who == who1 || (who2 != nullptr && s.who == who2)) return Range(s.mpix, "%.0f");
      return std::string("-");
    };
    std::vector<double> ratios, cpuRatios, moved, reference, share;
    for (int round = 0; round < rounds; round++) {
      double peer = 0, cpuPeer = 0;
      for (size_t i = 1; i < row.sides.size(); i++) {
        const Side& s = row.sides[i];
        if (IsReference(s)) {
          // The reference's bytes: read and written for a copy, written for a fill.
          reference.push_back(s.cpuMpix[round] * (row.stream == Stream::kFill ? 4 : 8) / 1000);
          continue;
        }
        peer = std::max(peer, s.mpix[round]);
        cpuPeer = std::max(cpuPeer, s.cpuMpix[round]);
      }
      ratios.push_back(row.sides[0].mpix[round] / peer);
      cpuRatios.push_back(row.sides[0].cpuMpix[round] / cpuPeer);
      if (row.stream != Stream::kNone) {
        moved.push_back(row.sides[0].cpuMpix[round] * row.bytesPerPixel / 1000);
        share.push_back(moved.back() / reference.back());
      }
    }
    std::string bytes = "-";
    if (row.stream != Stream::kNone) {
      char buf[160];
      const double fraction = Median(share);
      std::snprintf(buf, sizeof buf, "%.1f B/px: %.0f of %.0f GB/s (%s) = %.0f %%%s", row.bytesPerPixel,
                    Median(moved), Median(reference), row.stream == Stream::kFill ? "fill" : "copy",
                    100 * fraction, fraction >= 0.8 ? ": memory" : "");
      bytes = buf;
    }
    std::printf("%-46s %-22s %-22s %-22s %-18s %-18s %s\n", row.name.c_str(), cell("morvane", nullptr).c_str(),
                cell("pixman", "opencv").c_str(), cell("sdl2", nullptr).c_str(), Range(ratios, "%.2f").c_str(),
                Range(cpuRatios, "%.2f").c_str(), bytes.c_str());
  }

  // The box tables: the library against pixman and against each earlier commit's box forms.
  for (int mode : {0, 1}) {
    bool header = false;
    for (const Row& row : rows) {
      if (!row.boxTable || row.boxMode != mode) continue;
      if (!header) {
        std::printf("\nBoxes W x %d in %s, k pixels past a 32-byte boundary; each side draws for %.0f ms a\n", kBoxRows,
                    mode == 0 ? "mode 0 (pixman_fill)" : "mode 1 at 128 (pixman OVER)", row.seconds * 1000);
        std::printf("round; ratio = library / side per round, median [lowest-highest], by the thread's processor time\n");
        std::printf("(and by the clock against pixman).\n%-22s %-20s %-20s %-20s", "row", "morvane Mpx/s (proc)",
                    "pixman (processor)", "pixman (clock)");
        for (size_t i = 2; i < row.sides.size(); i++) std::printf(" %-20s", (row.sides[i].who + " (processor)").c_str());
        std::printf("\n");
        header = true;
      }
      auto ratios = [&](size_t i, bool cpu) {
        std::vector<double> v;
        for (int round = 0; round < rounds; round++)
          v.push_back(cpu ? row.sides[0].cpuMpix[round] / row.sides[i].cpuMpix[round]
                          : row.sides[0].mpix[round] / row.sides[i].mpix[round]);
        return Range(v, "%.2f");
      };
      std::printf("%-22s %-20s %-20s %-20s", row.name.c_str(), Range(row.sides[0].cpuMpix, "%.0f").c_str(),
                  ratios(1, true).c_str(), ratios(1, false).c_str());
      for (size_t i = 2; i < row.sides.size(); i++) std::printf(" %-20s", ratios(i, true).c_str());
      std::printf("\n");
    }
  }

  // The triangle table: the library against pixman and against each earlier commit's draw.
  bool header = false;
  for (const Row& row : rows) {
    if (!row.triangleTable) continue;
    auto ratios = [&](const Side& side, bool cpu) {
      std::vector<double> v;
      for (int round = 0; round < rounds; round++)
        v.push_back(cpu ? row.sides[0].cpuMpix[round] / side.cpuMpix[round] : row.sides[0].mpix[round] / side.mpix[round]);
      return Range(v, "%.2f");
    };
    if (!header) {
      std::printf("\nTriangles (flat: one colour; tex: textured from the opaque sprite), each side drawing for %.0f ms a\n",
                  row.seconds * 1000);
      std::printf("round; ratio = library / side per round (the time of a draw), median [lowest-highest], by the\n");
      std::printf("thread's processor time (and by the clock against the peer: pixman, SDL2 for the slivers).\n%-24s %-20s %-20s %-20s",
                  "row", "morvane Mpx/s (proc)", "peer (processor)", "peer (clock)");
      for (const Side& side : row.sides)
        if (side.library && side.who != "morvane") std::printf(" %-20s", (side.who + " (processor)").c_str());
      std::printf("\n");
      header = true;
    }
    std::string pmCpu = "-", pmClock = "-";
    for (const Side& side : row.sides)
      if (!side.library) {
        pmCpu = ratios(side, true);
        pmClock = ratios(side, false);
      }
    std::printf("%-24s %-20s %-20s %-20s", row.name.c_str(), Range(row.sides[0].cpuMpix, "%.0f").c_str(), pmCpu.c_str(),
                pmClock.c_str());
    for (const Side& side : row.sides)
      if (side.library && side.who != "morvane") std::printf(" %-20s", ratios(side, true).c_str());
    std::printf("\n");
  }
  return 0;
}
