// ConvertPixelRect: the documented cases as one table, then every dedicated route against
// the general rule (or, where a route differs by design, against the stated difference) on
// random pixels, and a sweep of random option combinations that checks nothing is written
// outside the destination rectangle.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZkColorConvertInternal.h"

namespace {

// ---------------------------------------------------------------- formats and buffers

ColorFormat LayoutFormat(int layout) {
  // Cleared first so that a field the chosen setup call leaves alone reads as zero and not as
  // stack garbage.
  ColorFormat f;
  std::memset(&f, 0, sizeof(f));
  const PixelLayoutDesc& d = kPixelLayouts[layout];
  if (d.bitDepth == 8) {
    SetPalette8ColorFormat(&f);
    // A palette layout with alpha keeps one-byte pixels. The mask, shift and width set here
    // describe the 32-bit value of a palette entry, whose top byte holds the alpha, and not the
    // index stored in the image.
    if (d.a) {
      f.aMask = d.a;
      f.aShift = 24;
      f.aWidth = 8;
    }
  } else {
    // The three trailing zeros are the channel count, bits per channel and float flag. They stay
    // zero for a format described by masks; ChannelFormat does the reverse and passes zero depth
    // and masks.
    BuildColorFormatFromMasks(&f, d.bitDepth, d.r, d.g, d.b, d.a, 0, 0, 0);
  }
  return f;
}

ColorFormat MaskFormat(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  ColorFormat f;
  BuildColorFormatFromMasks(&f, depth, r, g, b, a, 0, 0, 0);
  return f;
}

ColorFormat ChannelFormat(int channels, int bits, int isFloat) {
  ColorFormat f;
  BuildColorFormatFromMasks(&f, 0, 0, 0, 0, 0, channels, bits, isFloat);
  return f;
}

// A pixel buffer with a canary byte pattern, so that writes outside a rectangle show.
struct Image {
  // Rows lie top to bottom, `pitch` bytes apart, and the pixels of a row are followed by the
  // padding bytes. The vector owns the storage, so copying an Image gives an independent snapshot,
  // which the tests use for before-and-after comparisons.
  std::vector<uint8_t> bytes;
  int pitch = 0;
  int bpp = 0;
  Image() = default;
  // The default pad of 3 gives each row a strip of canary bytes and usually an unaligned next row:
  // 4 pixels of 4 bytes make a pitch of 19, so the second row starts at byte 19.
  Image(int w, int h, int bytesPerPixel, int pad = 3) : bytes(size_t((w * bytesPerPixel + pad) * h), 0xA5) {
    pitch = w * bytesPerPixel + pad;
    bpp = bytesPerPixel;
  }
  uint8_t* at(int x, int y) { return bytes.data() + y * pitch + x * bpp; }
  // Reads at most four bytes, so for the 8- and 16-byte channel formats this is just the start of
  // the pixel. Tests that need such a pixel whole copy it out with memcpy from at().
  uint32_t get(int x, int y) { return ColorConvert_LoadLE(at(x, y), bpp > 4 ? 4 : bpp); }
  void set(int x, int y, uint32_t v) { ColorConvert_StoreLE(at(x, y), bpp, v); }
};

// The defaults ask for a plain conversion, so a test sets just the options it is about. The alpha
// image and its format are borrowed pointers: whatever they point to must stay alive until the
// conversion has run.
struct Options {
  int mirror = 0, key = 0;
  uint32_t trans = 0;
  int dither = 0, clear = 0, red = 0, skip = 0, remap = 0;
  const void* alpha = nullptr;
  int alphaPitch = 0;
  const ColorFormat* alphaFormat = nullptr;
};

// `rect` is the source rectangle with exclusive right and bottom edges, and `at` is the top left
// corner of the same-sized area in the destination. The return value is passed through unchanged,
// because its meaning depends on the formats: 0, -1 for a refusal, or the highest index of a
// palette copy.
int Convert(Image& dst, const ColorFormat& df, const Image& src, const ColorFormat& sf, ImagePoint at, ImageRect rect,
            const Options& o = Options()) {
  return ConvertPixelRect(dst.bytes.data(), dst.pitch, &df, src.bytes.data(), src.pitch, &sf, o.alpha, o.alphaPitch,
                          o.alphaFormat, at, rect, o.mirror, o.key, o.trans, o.dither, o.clear, o.red, o.skip,
                          o.remap);
}

ConvertCall Prepare(Image& dst, const ColorFormat& df, const Image& src, const ColorFormat& sf, ImagePoint at,
                    ImageRect rect, const Options& o) {
  // Takes the same arguments in the same order as Convert, so that Route and General judge exactly
  // the call Convert makes. If the two argument lists drift apart, the route checks no longer say
  // anything about the conversion under test.
  ConvertCall call;
  ColorConvert_Prepare(&call, dst.bytes.data(), dst.pitch, &df, src.bytes.data(), src.pitch, &sf, o.alpha,
                       o.alphaPitch, o.alphaFormat, at, rect, o.mirror, o.key, o.trans, o.dither, o.clear, o.red,
                       o.skip, o.remap);
  return call;
}

// The route ConvertPixelRect takes for these arguments.
ConvertRoute Route(Image& dst, const ColorFormat& df, const Image& src, const ColorFormat& sf, ImagePoint at,
                   ImageRect rect, const Options& o = Options()) {
  // Tests ask for the route before they convert. Without that check a dedicated kernel that is no
  // longer chosen would go unnoticed, since the general rule would then be compared with itself.
  return ColorConvert_ChooseRoute(Prepare(dst, df, src, sf, at, rect, o));
}

// The general rule on the same arguments, whatever the route.
int General(Image& dst, const ColorFormat& df, const Image& src, const ColorFormat& sf, ImagePoint at, ImageRect rect,
            const Options& o = Options()) {
  // Skips ColorConvert_ChooseRoute, which makes it the reference side of the differential tests.
  // It gets its own copy of the destination, so that both results start from the same canary
  // bytes.
  return ColorConvert_General(Prepare(dst, df, src, sf, at, rect, o));
}

// ---------------------------------------------------------------- the documented cases

// One row of pixels of one format converted into another; `want` lists the destination
// pixels (little-endian values), `want` empty means "nothing written".
struct Case {
  const char* name;
  ColorFormat src;
  ColorFormat dst;
  // Source pixels as little-endian values, row by row, w * h of them. The test indexes this list
  // and `want` in step.
  std::vector<uint32_t> in;
  int w, h;  // rectangle; the source holds w x h pixels row by row
  Options options;
  std::vector<uint32_t> want;
  int result;
  // Pinned as well as the pixels, because the same pair can give different values by route: R5G6B5
  // white becomes 0x00F8FCF8 in XRGB8 through its pair kernel, while the general rule scales full
  // channels to 255.
  ConvertRoute route;
};

ColorFormat PaletteWithEntry6() {
  // Entries are written blue, green, red, then a fourth byte. Entry 6 is exactly the key colour
  // 0xFF00FF and has 0x80 in its fourth byte, to show that this byte takes no part in the match.
  // Entry 7 has blue 0xFE, one step off, so it must stay opaque.
  ColorFormat f = LayoutFormat(kLayoutPalette8);
  f.palette[6] = PaletteEntry{0xFF, 0x00, 0xFF, 0x80};
  f.palette[7] = PaletteEntry{0xFE, 0x00, 0xFF, 0x00};
  return f;
}

std::vector<Case> DocumentedCases() {
  const ColorFormat argb = LayoutFormat(kLayoutARGB8), xrgb = LayoutFormat(kLayoutXRGB8),
                    rgb24 = LayoutFormat(kLayoutRGB24), r565 = LayoutFormat(kLayoutR5G6B5),
                    x555 = LayoutFormat(kLayoutX1R5G5B5), a555 = LayoutFormat(kLayoutA1R5G5B5),
                    a4444 = LayoutFormat(kLayoutA4R4G4B4), r555x = LayoutFormat(kLayoutR5G5B5X1),
                    pal = LayoutFormat(kLayoutPalette8);
  // Two bits of alpha above three 10-bit colours. Dithering adds to a channel before it is cut
  // down, and with so narrow an alpha any carry out of the top would turn opaque into transparent;
  // the full-white dither row checks that this does not happen.
  const ColorFormat a2r10 = MaskFormat(32, 0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u);
  const ColorFormat half1 = ChannelFormat(1, 16, 1), c8x1 = ChannelFormat(1, 8, 0), c8x2 = ChannelFormat(2, 8, 0);
  // On a row of one pixel mirroring moves nothing, but it takes these layout pairs off their
  // dedicated kernel. The table uses it to get the general rule's value for a pair that has a
  // faster route, as with ARGB8 into XRGB8, which appears both ways.
  Options mirror;
  mirror.mirror = 1;
  Options key;
  key.key = 1;
  key.trans = 0xFF00FF;
  Options keyMirror = key;
  keyMirror.mirror = 1;
  // Green 3 is below one step of a 6-bit channel (3 >> 2 = 0), so this key has to match the same
  // R5G6B5 pixel 0xF81F as the key with green 0 does.
  Options key03 = key;
  key03.trans = 0xFF03FF;
  // Mode 1 is the ordered dither, which depends on the pixel's position in a 4 x 4 block. Mode 2
  // carries the rounding remainder from pixel to pixel.
  Options dither1;
  dither1.dither = 1;
  Options dither2;
  dither2.dither = 2;
  // For a palette source the skip key is an index, not a colour. The key 0x105 has the low byte 5,
  // so pixels with index 5 are left out, while 4 and 6 are converted although their palette
  // entries are equally black.
  Options skipPal;
  skipPal.skip = 1;
  skipPal.trans = 0x105;
  // Here the skip compares the alpha byte too: 0x00AB3456 is left out, but 0xFFAB3456, the same
  // colour with another alpha, is copied.
  Options skipArgb;
  skipArgb.skip = 1;
  skipArgb.trans = 0x00AB3456;
  // Stands for an untouched pixel at any destination size; the test narrows it to the pixel width.
  // A row must therefore not have this number as a real converted value.
  const uint32_t canary32 = 0xA5A5A5A5u;  // "left unchanged"

  // Worked values: the general rule scales and truncates, so 5-bit 16 gives 16 * 255 / 31 = 131
  // (0x83), where a shifting kernel gives 128. In the ordered dither, 4 is exactly one step of
  // 6-bit green but half a step of red and blue, so green stays 1 while the others alternate
  // between 0x0821 and 0x0020. In the carried dither the first red 4 gives 0 and leaves 4 over; 4
  // + 4 = 8 makes one step, 0x0800. Half float 0.5 gives 127, and the channels it lacks are filled
  // with 255.
  std::vector<Case> cases = {
      // General rule.
      {"ARGB8 into R5G6B5, mirrored", argb, r565, {0xFF808080u}, 1, 1, mirror, {0x8410}, 0, kRouteGeneral},
      {"X1R5G5B5 into ARGB8 widens exactly, mirrored", x555, argb, {0x4210, 0x7FFF}, 2, 1, mirror,
       {0xFFFFFFFFu, 0xFF838383u}, 0, kRouteGeneral},
      {"ARGB8 into XRGB8 through the general rule sets the unused byte", argb, xrgb, {0x12345678u}, 1, 1, mirror,
       {0xFF345678u}, 0, kRouteGeneral},
      {"RGB24 into X1R5G5B5 through the general rule sets the top bit", rgb24, x555, {0xFFFFFF}, 1, 1, mirror,
       {0xFFFF}, 0, kRouteGeneral},
      {"key to alpha from R5G6B5, general rule", r565, argb, {0xF81F, 0xF81E}, 2, 1, keyMirror,
       {0xFFFF00F6u, 0x00FF00FFu}, 0, kRouteGeneral},
      {"ordered dither of a 4 x 4 block into R5G6B5", argb, r565, std::vector<uint32_t>(16, 0xFF040404u), 4, 4,
       dither1,
       {0x0821, 0x0020, 0x0821, 0x0020, 0x0020, 0x0821, 0x0020, 0x0821, 0x0821, 0x0020, 0x0821, 0x0020, 0x0020,
        0x0821, 0x0020, 0x0821},
       0, kRouteGeneral},
      {"carried dither runs on into the next row", argb, r565, {0xFF040000u, 0xFF040000u}, 1, 2, dither2,
       {0x0000, 0x0800}, 0, kRouteGeneral},
      {"ordered dither never wraps a full alpha", argb, a2r10, std::vector<uint32_t>(16, 0xFFFFFFFFu), 4, 4, dither1,
       std::vector<uint32_t>(16, 0xFFFFFFFFu), 0, kRouteGeneral},
      {"half float 1.0 and 0.5 into ARGB8", half1, argb, {0x3C00, 0x3800}, 2, 1, Options(),
       {0xFFFFFFFFu, 0xFF7FFFFFu}, 0, kRouteGeneral},
      {"half float 2.0 and 1.5 into ARGB8 stop at 255", half1, argb, {0x4000, 0x3E00}, 2, 1, Options(),
       {0xFFFFFFFFu, 0xFFFFFFFFu}, 0, kRouteGeneral},
      {"skip key on a palette source skips its index only", pal, argb, {5, 4, 5, 6}, 4, 1, skipPal,
       {canary32, 0xFF000000u, canary32, 0xFF000000u}, 0, kRouteGeneral},
      // Same-layout copies.
      {"ARGB8 into ARGB8 skipping the key", argb, argb, {0x00AB3456u, 0x00003456u, 0xFFAB3456u}, 3, 1, skipArgb,
       {canary32, 0x00003456u, 0xFFAB3456u}, 0, kRouteSameLayoutCopy},
      // Dedicated pairs.
      {"ARGB8 into XRGB8 keeps the value", argb, xrgb, {0x12345678u}, 1, 1, Options(), {0x12345678u}, 0,
       kRoutePair},
      {"XRGB8 into X1R5G5B5 leaves the top bit clear", xrgb, x555, {0x00FFFFFFu}, 1, 1, Options(), {0x7FFF}, 0,
       kRoutePair},
      {"R5G6B5 into XRGB8 widens by shifting", r565, xrgb, {0xFFFF}, 1, 1, Options(), {0x00F8FCF8u}, 0, kRoutePair},
      {"R5G6B5 into RGB24 widens by shifting", r565, rgb24, {0xFFFF}, 1, 1, Options(), {0xF8FCF8u}, 0, kRoutePair},
      {"X1R5G5B5 into ARGB8 widens by shifting", x555, argb, {0x7FFF}, 1, 1, Options(), {0xFFF8F8F8u}, 0,
       kRoutePair},
      {"R5G6B5 into A1R5G5B5 sets the alpha bit", r565, a555, {0x0000, 0xFFFF, 0x07E0}, 3, 1, Options(),
       {0x8000, 0xFFFF, 0x83E0}, 0, kRoutePair},
      {"R5G6B5 into X1R5G5B5 odd width", r565, x555, {0xFFFF, 0xF800, 0x001F}, 3, 1, Options(),
       {0x7FFF, 0x7C00, 0x001F}, 0, kRoutePair},
      {"X1R5G5B5 into A4R4G4B4", x555, a4444, {0x0421, 0x0461}, 2, 1, Options(), {0xF000, 0xF010}, 0, kRoutePair},
      {"X1R5G5B5 into R5G6B5 replicates green's low bit", x555, r565, {19u << 5, 31u << 5}, 2, 1, Options(),
       {39u << 5, 63u << 5}, 0, kRoutePair},
      {"R5G5B5X1 into R5G6B5 shifts green", r555x, r565, {31u << 6}, 1, 1, Options(), {62u << 5}, 0, kRoutePair},
      {"alpha key from R5G6B5 into ARGB8", r565, argb, {0xF81F, 0xF81E}, 2, 1, key, {0x00F800F8u, 0xFFF800F0u}, 0,
       kRoutePair},
      {"alpha key from R5G6B5: green truncates in the key", r565, argb, {0xF81F, 0xF81E}, 2, 1, key03,
       {0x00F800F8u, 0xFFF800F0u}, 0, kRoutePair},
      {"alpha key from X1R5G5B5 ignores the unused bit", x555, argb, {0x7C1F, 0xFC1F}, 2, 1, key,
       {0x00F800F8u, 0x00F800F8u}, 0, kRoutePair},
      {"alpha key from R5G6B5 into A1R5G5B5 matches green pairs", r565, a555, {0xF81F, 0xF83F, 0xF81E}, 3, 1, key,
       {0x7C1F, 0x7C1F, 0xFC1E}, 0, kRoutePair},
      {"alpha key from X1R5G5B5 into A1R5G5B5", x555, a555, {0x7C1F, 0xFC1F}, 2, 1, key, {0x7C1F, 0x7C1F}, 0,
       kRouteSameLayoutAlphaKey},
      {"alpha key from a palette compares the entry exactly", PaletteWithEntry6(), argb, {6, 7}, 2, 1, key,
       {0x00FF00FFu, 0xFFFF00FEu}, 0, kRoutePair},
      // Per-channel 8-bit routes.
      {"one 8-bit channel into two", c8x1, c8x2, {0x7F, 0x7F, 0x7F}, 3, 1, Options(), {0x7F7F, 0x7F7F, 0x7F7F}, 0,
       kRouteChannel8},
      {"one 8-bit channel into ARGB8", c8x1, argb, {0x7F}, 1, 1, Options(), {0x7F7F7F7Fu}, 0, kRouteChannel8},
      {"two 8-bit channels into ARGB8", c8x2, argb, {0x2211}, 1, 1, Options(), {0x22112211u}, 0, kRouteChannel8},
  };
  return cases;
}

// The canary as read from a destination pixel of `bytes` bytes.
uint32_t Canary(int bytes) { return bytes >= 4 ? 0xA5A5A5A5u : (0xA5A5A5A5u >> (8 * (4 - bytes))); }

// Runs each row of the table through a fresh pair of images, with the rectangle covering the whole
// source. The route is checked before the conversion, so a failure shows whether the choice or the
// kernel is at fault.
TEST(ZkColorConvert, DocumentedCases) {
  for (const Case& c : DocumentedCases()) {
    SCOPED_TRACE(c.name);
    const int sb = c.src.bytesPerPixel, db = c.dst.bytesPerPixel;
    Image src(c.w, c.h, sb), dst(c.w, c.h, db);
    // The flat list index is split into column i % w and row i / w, the same order in which the
    // results are read back.
    for (int i = 0; i < c.w * c.h; i++) src.set(i % c.w, i / c.w, c.in[size_t(i)]);
    const ImageRect rect = {0, 0, c.w, c.h};
    EXPECT_EQ(Route(dst, c.dst, src, c.src, {0, 0}, rect, c.options), c.route);
    EXPECT_EQ(Convert(dst, c.dst, src, c.src, {0, 0}, rect, c.options), c.result);
    for (int i = 0; i < c.w * c.h; i++) {
      uint32_t want = c.want[size_t(i)];
      // get() returns just the bytes the pixel has, so the 32-bit marker is cut to match: 0xA5A5
      // for two bytes, 0xA5A5A5 for three.
      if (want == 0xA5A5A5A5u) want = Canary(db);
      EXPECT_EQ(dst.get(i % c.w, i / c.w), want) << "pixel " << i;
    }
    // Nothing past the row's pixels.
    for (int y = 0; y < c.h; y++) {
      // The padding after the last pixel must still be canary, which catches a kernel that rounds
      // a row up to whole words or vectors.
      for (int k = c.w * db; k < dst.pitch; k++) EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + k)], 0xA5);
    }
  }
}

TEST(ZkColorConvert, EmptyRectangleIsRefusedWithoutWriting) {
  const ColorFormat argb = LayoutFormat(kLayoutARGB8);
  Image src(4, 4, 4), dst(4, 4, 4);
  const std::vector<uint8_t> before = dst.bytes;
  // The three rectangles have no width, no height, and a right edge left of the left edge. Each
  // must give -1; the last would turn into a negative count if only equality were tested.
  EXPECT_EQ(Convert(dst, argb, src, argb, {0, 0}, {2, 0, 2, 4}), -1);
  EXPECT_EQ(Convert(dst, argb, src, argb, {0, 0}, {0, 3, 4, 3}), -1);
  EXPECT_EQ(Convert(dst, argb, src, argb, {0, 0}, {3, 0, 1, 4}), -1);
  // Compares the whole buffer, padding included, once after the three refused calls.
  EXPECT_EQ(dst.bytes, before);
}

// Key-to-alpha applies where the destination has alpha and nothing else supplies it. Both halves
// use pixels of exactly the key colour, so if the key were applied by mistake, the alpha would
// drop to 0.
TEST(ZkColorConvert, KeyToAlphaNeedsADestinationAlphaAndNoOtherAlpha) {
  const ColorFormat argb = LayoutFormat(kLayoutARGB8), xrgb = LayoutFormat(kLayoutXRGB8),
                    r565 = LayoutFormat(kLayoutR5G6B5);
  Options key;
  key.key = 1;
  key.trans = 0x00FF00FF;
  // An ARGB8 source has alpha of its own: the key changes nothing.
  Image src(1, 1, 4), a(1, 1, 4), b(1, 1, 4);
  // Alpha 0x40 is neither 0 nor 255, so the result tells a carried-over alpha from one the key
  // cleared and from one filled in as opaque.
  src.set(0, 0, 0x40FF00FFu);
  Convert(a, argb, src, argb, {0, 0}, {0, 0, 1, 1}, key);
  // The same call without the key, as the reference for the byte comparison below.
  Convert(b, argb, src, argb, {0, 0}, {0, 0, 1, 1});
  EXPECT_EQ(a.get(0, 0), 0x40FF00FFu);
  EXPECT_EQ(a.bytes, b.bytes);
  // With an alpha image the key is ignored too; its red channel gives the alpha.
  Image x(3, 1, 4), alpha(3, 1, 2), out(3, 1, 4);
  for (int i = 0; i < 3; i++) x.set(i, 0, 0x00FF00FFu);
  // Red levels 31, 1 and 0 of a 5-bit channel, widened to the 8-bit alphas 255, 8 and 0. Green and
  // blue stay 0, so an alpha taken from another channel would show in the first two pixels.
  alpha.set(0, 0, 0xF800);
  alpha.set(1, 0, 0x0800);
  alpha.set(2, 0, 0x0000);
  // The key stays switched on in the same options, so that this call shows the alpha image taking
  // precedence. `alpha` is declared in this test and outlives the call that reads through this
  // pointer.
  key.alpha = alpha.bytes.data();
  key.alphaPitch = alpha.pitch;
  key.alphaFormat = &r565;
  Convert(out, argb, x, xrgb, {0, 0}, {0, 0, 3, 1}, key);
  EXPECT_EQ(out.get(0, 0), 0xFFFF00FFu);
  EXPECT_EQ(out.get(1, 0), 0x08FF00FFu);
  EXPECT_EQ(out.get(2, 0), 0x00FF00FFu);
}

// Destinations of four wide channels, stored red, green, blue, alpha. A source without alpha has
// to come out opaque in the destination's own full scale: 1.0 for floats and 0xFFFF for 16-bit
// integers.
TEST(ZkColorConvert, WideChannelDestinationsFillMissingAlpha) {
  const ColorFormat xrgb = LayoutFormat(kLayoutXRGB8);
  const ColorFormat f32 = ChannelFormat(4, 32, 1), u16 = ChannelFormat(4, 16, 0);
  Image src(1, 1, 4), fd(1, 1, 16), ud(1, 1, 8);
  // The unused top byte is 0, so an alpha read from it by mistake would come out as 0. Green 128
  // is a middle value that exposes wrong scaling.
  src.set(0, 0, 0x00FF8000u);
  Convert(fd, f32, src, xrgb, {0, 0}, {0, 0, 1, 1});
  float f[4];
  // The pixel is 16 bytes, more than get() reads, and sits in a byte buffer, so memcpy is the
  // portable way to view it as floats.
  std::memcpy(f, fd.at(0, 0), 16);
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], float(128.0 / 255.0));
  EXPECT_FLOAT_EQ(f[2], 0.0f);
  EXPECT_FLOAT_EQ(f[3], 1.0f);
  Convert(ud, u16, src, xrgb, {0, 0}, {0, 0, 1, 1});
  uint16_t u[4];
  std::memcpy(u, ud.at(0, 0), 8);
  EXPECT_EQ(u[0], 0xFFFF);
  // 128 * 65535 / 255 divides exactly, as 65535 = 255 * 257, and gives 32896 (0x8080).
  EXPECT_EQ(u[1], 128 * 0xFFFF / 255);
  EXPECT_EQ(u[2], 0);
  EXPECT_EQ(u[3], 0xFFFF);
}

// Copies between equal formats, at widths whose row length is not a multiple of four bytes. That
// is where a copy by words would either miss the tail or run into the padding.
TEST(ZkColorConvert, SameFormatCopiesMoveWholePixels) {
  // RGB24: 2 or 3 pixels are 6 or 9 bytes; the bytes after them stay.
  const ColorFormat rgb24 = LayoutFormat(kLayoutRGB24);
  for (int w : {2, 3}) {
    Image src(w, 2, 3, 5), dst(w, 2, 3, 5);
    // The source padding is filled as well. Its values stay far below 0xA5 here, so a source byte
    // that leaks into the destination padding cannot pass for canary.
    for (size_t i = 0; i < src.bytes.size(); i++) src.bytes[i] = uint8_t(i);
    EXPECT_EQ(Route(dst, rgb24, src, rgb24, {0, 0}, {0, 0, w, 2}), kRouteSameLayoutCopy);
    Convert(dst, rgb24, src, rgb24, {0, 0}, {0, 0, w, 2});
    for (int y = 0; y < 2; y++) {
      for (int k = 0; k < dst.pitch; k++) {
        EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + k)], k < 3 * w ? src.bytes[size_t(y * src.pitch + k)] : 0xA5);
      }
    }
  }
  // One 16-bit channel (integer or half float), odd widths and a single pixel.
  for (const ColorFormat& f : {ChannelFormat(1, 16, 0), ChannelFormat(1, 16, 1)}) {
    for (int w : {1, 3}) {
      Image src(w, 2, 2), dst(w, 2, 2);
      for (size_t i = 0; i < src.bytes.size(); i++) src.bytes[i] = uint8_t(7 * i + 1);
      EXPECT_EQ(Route(dst, f, src, f, {0, 0}, {0, 0, w, 2}), kRouteSameFormatCopy);
      Convert(dst, f, src, f, {0, 0}, {0, 0, w, 2});
      for (int y = 0; y < 2; y++) {
        for (int k = 0; k < dst.pitch; k++) {
          EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + k)], k < 2 * w ? src.bytes[size_t(y * src.pitch + k)] : 0xA5);
        }
      }
    }
  }
}

// The result has two meanings: a plain copy of indices returns the highest index in the rectangle,
// a remap returns 0. Whether the palettes are equal matters only when remapping is asked for.
TEST(ZkColorConvert, PaletteToPalette) {
  ColorFormat a = LayoutFormat(kLayoutPalette8), b = LayoutFormat(kLayoutPalette8);
  for (int i = 0; i < 256; i++) {
    // Palette a is a grey ramp and b the same ramp reversed, so index i of a has exactly one
    // perfect match in b, at 255 - i. No tie can blur the result: 3 becomes 252 and 200 becomes
    // 55.
    a.palette[i] = PaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    b.palette[i] = PaletteEntry{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
  }
  Image src(4, 1, 1), dst(4, 1, 1);
  const uint8_t indices[4] = {3, 200, 255, 0};
  std::memcpy(src.at(0, 0), indices, 4);
  Options remap;
  remap.remap = 1;
  // Equal palettes: the indices are copied and the highest is the result.
  EXPECT_EQ(Convert(dst, a, src, a, {0, 0}, {0, 0, 4, 1}, remap), 255);
  EXPECT_EQ(std::memcmp(dst.at(0, 0), indices, 4), 0);
  // The rectangle covers just the indices 3 and 200, so the 255 further along the row must not
  // count towards the maximum.
  EXPECT_EQ(Convert(dst, a, src, a, {0, 0}, {0, 0, 2, 1}, remap), 200);
  // Different palettes with remapping: each index becomes the nearest entry; result 0.
  EXPECT_EQ(Convert(dst, b, src, a, {0, 0}, {0, 0, 4, 1}, remap), 0);
  EXPECT_EQ(dst.get(0, 0), 252u);
  EXPECT_EQ(dst.get(1, 0), 55u);
  EXPECT_EQ(dst.get(2, 0), 0u);
  EXPECT_EQ(dst.get(3, 0), 255u);
  // Different palettes without remapping: the indices are copied.
  EXPECT_EQ(Convert(dst, b, src, a, {0, 0}, {0, 0, 4, 1}), 255);
  EXPECT_EQ(std::memcmp(dst.at(0, 0), indices, 4), 0);
}

// The palette is a blue ramp in which the index equals the blue value, so a destination byte tells
// directly which source pixel it came from.
TEST(ZkColorConvert, NearestColourReadsFromTheRectangle) {
  ColorFormat pal = LayoutFormat(kLayoutPalette8);
  for (int i = 0; i < 256; i++) pal.palette[i] = PaletteEntry{uint8_t(i), 0, 0, 0};
  const ColorFormat rgb24 = LayoutFormat(kLayoutRGB24), r565 = LayoutFormat(kLayoutR5G6B5);
  Image src(6, 1, 3), dst(4, 1, 1);
  for (int i = 0; i < 6; i++) src.set(i, 0, uint32_t(10 * i));  // blue = 10 i
  Options mirror;
  // The rectangle starts at column 2, so the expected values are 20, 30, 40 and 50. A search that
  // read from the start of the row would give 0, 10, 20 and 30.
  EXPECT_EQ(Route(dst, pal, src, rgb24, {0, 0}, {2, 0, 6, 1}), kRouteNearestColour);
  Convert(dst, pal, src, rgb24, {0, 0}, {2, 0, 6, 1});
  for (int i = 0; i < 4; i++) EXPECT_EQ(dst.get(i, 0), uint32_t(10 * (2 + i)));
  mirror.mirror = 1;
  Convert(dst, pal, src, rgb24, {0, 0}, {2, 0, 6, 1}, mirror);
  // Mirroring turns the order round within the rectangle: the source pixel at column 2 + i lands
  // in destination column 3 - i.
  for (int i = 0; i < 4; i++) EXPECT_EQ(dst.get(3 - i, 0), uint32_t(10 * (2 + i)));
  // Narrow channels are widened to 0..255 before the search: 5-bit blue 31 is 255.
  Image s16(1, 1, 2), d8(1, 1, 1);
  // Searched without widening, blue 31 would find index 31; widened to full scale it finds 255.
  s16.set(0, 0, 31);
  Convert(d8, pal, s16, r565, {0, 0}, {0, 0, 1, 1});
  EXPECT_EQ(d8.get(0, 0), 255u);
}

// Two pixels share a byte in a 4-bit destination, so it is accepted only from a palette source and
// at an even x. Other calls return -1 and leave the buffer alone.
TEST(ZkColorConvert, FourBitDestination) {
  ColorFormat four;
  std::memset(&four, 0, sizeof(four));
  four.bitDepth = 4;
  const ColorFormat pal = LayoutFormat(kLayoutPalette8), r565 = LayoutFormat(kLayoutR5G6B5);
  Image src(3, 2, 1), dst(4, 2, 1);
  const uint8_t row[3] = {1, 2, 3};
  std::memcpy(src.at(0, 0), row, 3);
  std::memcpy(src.at(0, 1), row, 3);
  const std::vector<uint8_t> before = dst.bytes;
  // x = 1 would start in the middle of a byte, and the call is refused. The next call has an even
  // x but a 16-bit source, and is refused for that.
  EXPECT_EQ(Convert(dst, four, src, pal, {1, 0}, {0, 0, 3, 2}), -1);
  Image src16(3, 2, 2);
  EXPECT_EQ(Convert(dst, four, src16, r565, {0, 0}, {0, 0, 3, 2}), -1);
  EXPECT_EQ(dst.bytes, before);
  // x = 2 is byte 1 of the row. The first index goes into the low half of a byte and the second
  // into the high half, so 1, 2, 3 become 0x21 and 0x03.
  EXPECT_EQ(Convert(dst, four, src, pal, {2, 0}, {0, 0, 3, 2}), 0);
  for (int y = 0; y < 2; y++) {
    EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + 0)], 0xA5);
    EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + 1)], 0x21);
    // With an odd width the last index has no partner, and the high half of its byte is written as
    // 0; it does not keep the canary's upper digit.
    EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + 2)], 0x03);
    EXPECT_EQ(dst.bytes[size_t(y * dst.pitch + 3)], 0xA5);
  }
}

// The two source pixels have alpha 0xFF and 0x00 and distinct red, green and blue, so the expected
// 0x12 and 0xAB can have come only from red.
TEST(ZkColorConvert, RedToAlphaAndClearFillSoftwareGreyTypes) {
  // The software image type whose four masks share one byte is filled from red.
  const ColorFormat grey = MaskFormat(8, 0xFF, 0xFF, 0xFF, 0xFF), argb = LayoutFormat(kLayoutARGB8);
  Image src(2, 1, 4), dst(2, 1, 1);
  src.set(0, 0, 0xFF123456u);
  src.set(1, 0, 0x00ABCDEFu);
  Options o;
  o.clear = 1;
  o.red = 1;
  Convert(dst, grey, src, argb, {0, 0}, {0, 0, 2, 1}, o);
  EXPECT_EQ(dst.get(0, 0), 0x12u);
  EXPECT_EQ(dst.get(1, 0), 0xABu);
}

// ---------------------------------------------------------------- dedicated routes vs the general rule

// The pairs whose results differ from the general rule, as the route table states them.
enum class Diff { None, Raw, NoUnused, ShiftColour, ShiftColourNoUnused, G6Replicate, G6Shift, ReducedKey, ExactKey };

// Says how a pair kernel may deviate from the general rule; a pair that is not listed returns None
// and must agree byte for byte. The first match wins, so R5G6B5 into X1R5G5B5 is settled by the
// unused-bit rule before the other R5G6B5 lines are reached. A kernel that is changed on purpose
// needs its entry here changed with it.
Diff StatedDifference(int s, int d, bool key) {
  auto in = [](int v, std::initializer_list<int> set) {
    for (int x : set) {
      if (x == v) return true;
    }
    return false;
  };
  if (!key) {
    if (s == kLayoutARGB8 && d == kLayoutXRGB8) return Diff::Raw;
    if (in(s, {kLayoutXRGB8, kLayoutXBGR8, kLayoutRGB24, kLayoutPalette8, kLayoutPalette8Alpha, kLayoutR5G6B5}) &&
        d == kLayoutX1R5G5B5) {
      return Diff::NoUnused;
    }
    // Both deviations at once: the colours are shifted and the unused byte stays clear, so white
    // 0xFFFF becomes 0x00F8FCF8.
    if (s == kLayoutR5G6B5 && d == kLayoutXRGB8) return Diff::ShiftColourNoUnused;
    if (s == kLayoutR5G6B5 && in(d, {kLayoutABGR8, kLayoutRGB24})) return Diff::ShiftColour;
    if (in(s, {kLayoutX1R5G5B5, kLayoutR5G5B5X1}) && in(d, {kLayoutARGB8, kLayoutABGR8})) return Diff::ShiftColour;
    if (s == kLayoutA1R5G5B5 && d == kLayoutABGR8) return Diff::ShiftColour;
    // Two ways to make 6-bit green from 5 bits: this pair repeats the lowest bit (31 gives 63),
    // the next one just shifts (31 gives 62).
    if (s == kLayoutX1R5G5B5 && d == kLayoutR5G6B5) return Diff::G6Replicate;
    if (s == kLayoutR5G5B5X1 && d == kLayoutR5G6B5) return Diff::G6Shift;
    return Diff::None;
  }
  // With a key these pairs differ in colour only. The alpha is still the general rule's, so both
  // routes have to agree on which pixels match.
  if (in(s, {kLayoutR5G6B5, kLayoutX1R5G5B5}) && in(d, {kLayoutARGB8, kLayoutABGR8})) return Diff::ShiftColour;
  if (s == kLayoutR5G6B5 && in(d, {kLayoutA1R5G5B5, kLayoutR5G5B5A1})) return Diff::ReducedKey;
  if (s == kLayoutPalette8 && in(d, {kLayoutARGB8, kLayoutABGR8, kLayoutA1R5G5B5})) return Diff::ExactKey;
  return Diff::None;
}

uint32_t Field(uint32_t v, uint32_t mask) {
  // A zero mask has no lowest bit, so the search below would shift past the width of the integer.
  // A channel that does not exist reads as 0.
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & (1u << shift))) shift++;
  return (v & mask) >> shift;
}

// What the route must write for one pixel: the general rule's pixel with the stated
// difference applied.
uint32_t Expected(Diff diff, const ColorFormat& sf, const ColorFormat& df, uint32_t srcStored, uint32_t general,
                  uint32_t transColor) {
  // The masks of a palette source apply to the 32-bit value of the entry, so the index is looked
  // up first. For other sources the stored pixel is used as it is.
  const uint32_t p = sf.bitDepth == 8 ? PaletteEntryValue(sf.palette[srcStored & 0xFF]) : srcStored;
  const uint32_t colourMasks = df.rMask | df.gMask | df.bMask;
  // Replaces the three colour fields and keeps the other bits of the general result, which hold
  // the alpha and the unused bits. The values must already fit the destination widths, because
  // they are not masked here.
  auto withColour = [&](uint32_t r, uint32_t g, uint32_t b) {
    return (general & ~colourMasks) | r << df.rShift | g << df.gShift | b << df.bShift;
  };
  const uint32_t sr = Field(p, sf.rMask), sg = Field(p, sf.gMask), sb = Field(p, sf.bMask);
  const uint32_t kr = (transColor >> 16) & 0xFF, kg = (transColor >> 8) & 0xFF, kb = transColor & 0xFF;
  switch (diff) {
    case Diff::None:
      return general;
    case Diff::Raw:
      // The stored value goes through unchanged, unused byte included: 0x12345678 stays as it is,
      // where the general rule gives 0xFF345678.
      return srcStored;
    case Diff::NoUnused:
      return general & ~df.unusedMask;
    case Diff::ShiftColour:
    case Diff::ShiftColourNoUnused: {
      // A shift leaves the low bits zero, so 5-bit 31 gives 0xF8 and 6-bit 63 gives 0xFC. This
      // needs destination channels at least as wide as the source's, which holds for the pairs
      // StatedDifference puts here.
      const uint32_t v = withColour(sr << (df.rWidth - sf.rWidth), sg << (df.gWidth - sf.gWidth),
                                    sb << (df.bWidth - sf.bWidth));
      return diff == Diff::ShiftColour ? v : v & ~df.unusedMask;
    }
    case Diff::G6Replicate:
      return withColour(sr, (sg << 1) | (sg & 1), sb);
    case Diff::G6Shift:
      return withColour(sr, sg << 1, sb);
    case Diff::ReducedKey: {
      // The key is cut to 5 bits a channel and the 6-bit source green loses its lowest bit. Two
      // neighbouring greens therefore match one key: with 0xFF00FF both 0xF81F and 0xF83F become
      // transparent.
      const bool match = sr == (kr >> 3) && (sg >> 1) == (kg >> 3) && sb == (kb >> 3);
      return match ? general & ~df.aMask : general | df.aMask;
    }
    case Diff::ExactKey: {
      const PaletteEntry& e = sf.palette[srcStored & 0xFF];
      // The entry's three colour bytes are compared at full width, before any narrowing to the
      // destination. For A1R5G5B5 an entry with blue 0xFE therefore stays opaque, although it is
      // stored with the same 5-bit blue as the key.
      const bool match = e.r == kr && e.g == kg && e.b == kb;
      return match ? general & ~df.aMask : general | df.aMask;
    }
  }
  return general;
}

class RouteDifferential : public ::testing::Test {
 protected:
  // The seed is fixed and the test framework builds a new fixture for each test, so a test draws
  // the same numbers whether it runs alone or with the others. Adding or moving a draw changes the
  // values that follow it.
  std::mt19937 rng{12345};
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  uint32_t Rand32() { return uint32_t(rng()); }

  // Random source pixels; with a key some pixels show the key colour (and, for palettes,
  // an entry one step off it).
  void Fill(Image& src, ColorFormat& sf, int w, int h, uint32_t transColor, bool key) {
    // Fills the padding too, so a source image has no canary left; only destination images are
    // checked for stray writes. `sf` is changed as well when it has a palette, so it must be
    // passed here before it is used in a conversion.
    for (uint8_t& b : src.bytes) b = uint8_t(Rand32());
    if (sf.bitDepth == 8) {
      for (auto& e : sf.palette) e = PaletteEntry{uint8_t(Rand32()), uint8_t(Rand32()), uint8_t(Rand32()),
                                                  uint8_t(Rand32())};
      // Entry 7 is the key colour and entry 9 differs from it in the lowest bit of blue. Their
      // fourth bytes differ as well, so a comparison that included that byte would fail on entry
      // 7.
      sf.palette[7] = PaletteEntry{uint8_t(transColor), uint8_t(transColor >> 8), uint8_t(transColor >> 16), 0x80};
      sf.palette[9] = PaletteEntry{uint8_t(transColor ^ 1), uint8_t(transColor >> 8), uint8_t(transColor >> 16), 0};
    }
    if (!key) return;
    // The key as this source would store it, reduced to its channel widths. Random pixels would
    // hardly ever match a 24-bit key, so without planted ones the transparent branch would go
    // untested.
    const uint32_t keyPixel = sf.bitDepth == 8 ? 7
                                               : MakeColorCodeForFormat(&sf, int(transColor >> 16) & 0xFF,
                                                                        int(transColor >> 8) & 0xFF,
                                                                        int(transColor) & 0xFF, 255);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        // About a quarter of the pixels become the key, a quarter the near miss or the variant
        // with flipped spare bits, and the rest stay random.
        const int pick = Rand(0, 3);
        if (pick == 0) src.set(x, y, keyPixel);
        if (pick == 1 && sf.bitDepth == 8) src.set(x, y, 9);
        // Same colour, other bits (unused or alpha) flipped.
        if (pick == 1 && sf.bitDepth != 8) src.set(x, y, keyPixel ^ ~(sf.rMask | sf.gMask | sf.bMask));
      }
    }
  }
};

TEST_F(RouteDifferential, EveryPairKernelMatchesTheGeneralRule) {
  // Counted so that the test cannot pass by finding no kernels: combinations without one are
  // skipped silently in the loop.
  int kernels = 0;
  for (int s = 0; s < kPixelLayoutCount; s++) {
    for (int d = 0; d < kPixelLayoutCount; d++) {
      for (int key = 0; key < 2; key++) {
        if (!ColorConvert_FindPairKernel(s, d, key != 0)) continue;
        kernels++;
        SCOPED_TRACE(std::string(kPixelLayouts[s].name) + " -> " + kPixelLayouts[d].name + (key ? " keyed" : ""));
        const Diff diff = StatedDifference(s, d, key != 0);
        for (int round = 0; round < 8; round++) {
          ColorFormat sf = LayoutFormat(s);
          const ColorFormat df = LayoutFormat(d);
          // Small widths cover the leftover pixels of a kernel that works in groups, and the
          // offsets vary the alignment. Both images extend beyond the rectangle on the right and
          // below, so an overrun lands in memory the test can inspect.
          const int w = Rand(1, 9), h = Rand(1, 4), left = Rand(0, 3), top = Rand(0, 2), x = Rand(0, 3), y = Rand(0, 2);
          const uint32_t trans = Rand32() & 0xFFFFFF;
          Image src(left + w + 2, top + h + 1, sf.bytesPerPixel), a(x + w + 1, y + h + 2, df.bytesPerPixel);
          Fill(src, sf, left + w + 2, top + h + 1, trans, key != 0);
          Image b = a;
          Options o;
          o.key = key;
          o.trans = trans;
          const ImageRect rect = {left, top, left + w, top + h};
          // Fails if the call does not reach the kernel found above; the comparison would
          // otherwise prove nothing about it.
          ASSERT_EQ(Route(a, df, src, sf, {x, y}, rect, o), kRoutePair);
          ASSERT_EQ(Convert(a, df, src, sf, {x, y}, rect, o), 0);
          ASSERT_EQ(General(b, df, src, sf, {x, y}, rect, o), 0);
          // The general rule's output with the stated difference applied to every pixel of
          // the rectangle; everything else must still be the canary.
          Image want = b;
          for (int row = y; row < y + h; row++) {
            for (int col = x; col < x + w; col++) {
              // Maps the destination pixel back to its source pixel by undoing both offsets. This
              // holds because the calls here are not mirrored.
              const uint32_t stored = src.get(left + col - x, top + row - y);
              want.set(col, row, Expected(diff, sf, df, stored, b.get(col, row), trans));
            }
          }
          for (size_t k = 0; k < a.bytes.size(); k++) {
            const int row = int(k / size_t(a.pitch)), byte = int(k % size_t(a.pitch));
            // Worked out in bytes and not in pixels, so that the padding at the end of a row
            // counts as outside.
            const bool inside = row >= y && row < y + h && byte >= x * a.bpp && byte < (x + w) * a.bpp;
            if (!inside) {
              // The reference is checked against the canary itself. The comparison below then
              // carries that over to the kernel, whose outside bytes must equal these.
              ASSERT_EQ(b.bytes[k], 0xA5) << "general rule wrote byte " << k;
            }
            ASSERT_EQ(a.bytes[k], want.bytes[k])
                << "byte " << k << " (pixel " << (byte / a.bpp - x) << "," << (row - y) << ")";
          }
        }
      }
    }
  }
  // Every source layout into every other mask layout, plus the keyed ones.
  EXPECT_GE(kernels, 14 * 11);
}

// The pairs from 32-bit pixels of 8-bit channels (their rows run in vector steps of four
// or eight pixels): every value of every channel, alpha and the unused byte included, at
// every width up to 40 and at long rows, from sources and into destinations shifted by 0-3
// pixels with pitches that are not a multiple of the pixel size. The route's bytes must be
// the general rule's, the canary around the rectangle included.
TEST_F(RouteDifferential, EightBitChannelSourcesMatchTheGeneralRuleForEveryValue) {
  // Four blocks of 256 pixels: in block k byte k runs through 0-255, the other bytes random.
  constexpr int kSweep = 1024;
  std::vector<uint32_t> sweep(kSweep);
  for (int i = 0; i < kSweep; i++) {
    const int byte = i / 256;
    // Clears one byte of a random pixel and puts the running value there: i = 300 lies in block 1,
    // so bits 8-15 become 300 - 256 = 44.
    sweep[size_t(i)] = (Rand32() & ~(0xFFu << (8 * byte))) | uint32_t(i % 256) << (8 * byte);
  }
  // Three rows, each the sweep turned by a different amount, so that every value also meets
  // other lane positions.
  constexpr int kRows = 3, kSrcW = kSweep + 4;
  Image padded[4];  // by the pad after each row
  for (int pad = 0; pad < 4; pad++) {
    padded[pad] = Image(kSrcW, kRows, 4, pad);
    for (int y = 0; y < kRows; y++) {
      // A turn of 37 is no multiple of 4 or 8, so a value sits in another vector lane in the next
      // row. The four extra columns leave room for starting a full sweep at column 0 to 3.
      for (int x = 0; x < kSrcW; x++) padded[pad].set(x, y, sweep[size_t((x + 37 * y) % kSweep)]);
    }
  }
  struct Shape {
    int left, top, w, h, x, y, pad;
  };
  std::vector<Shape> shapes;
  for (int pad = 0; pad < 2; pad++) {
    for (int left = 0; left < 4; left++) {
      // The full sweep, in three rows. Source and destination offsets run against each other (0
      // with 3, 1 with 2), so the two pointers are rarely aligned alike.
      shapes.push_back({left, 0, kSweep, kRows, 3 - left, 1, pad ? 3 : 0});
      // Short rows from 1 to 40 pixels cover each count left over after steps of four or eight.
      // The start moves by 7 pixels per width to bring in other values; the furthest, 283 + 40, is
      // well within the row.
      for (int w = 1; w <= 40; w++) shapes.push_back({left + 7 * w, w % 2, w, 2, (w + left) % 4, 1, pad ? 2 : 0});
    }
  }
  const int sources[] = {kLayoutARGB8, kLayoutXRGB8, kLayoutABGR8, kLayoutXBGR8};
  int pairs = 0;
  for (int s : sources) {
    for (int d = 0; d < kPixelLayoutCount; d++) {
      if (!ColorConvert_FindPairKernel(s, d, false)) continue;
      const ColorFormat sf = LayoutFormat(s);
      const ColorFormat df = LayoutFormat(d);
      if (df.bitDepth == 8 || df.bitDepth == 24) continue;
      // Keeps the pairs that agree with the general rule completely or but for the unused bits.
      // That leaves out the raw copy of ARGB8 into XRGB8.
      if (StatedDifference(s, d, false) != Diff::None && StatedDifference(s, d, false) != Diff::NoUnused) continue;
      pairs++;
      SCOPED_TRACE(std::string(kPixelLayouts[s].name) + " -> " + kPixelLayouts[d].name);
      for (const Shape& sh : shapes) {
        SCOPED_TRACE("width " + std::to_string(sh.w) + " left " + std::to_string(sh.left) + " x " +
                     std::to_string(sh.x) + " pad " + std::to_string(sh.pad));
        const Image& src = padded[sh.pad];
        // The extra pad byte guarantees canary after each destination row even when the source
        // rows are packed without padding.
        Image a(sh.x + sh.w + 2, sh.y + sh.h + 1, df.bytesPerPixel, sh.pad + 1);
        Image b = a;
        const ImageRect rect = {sh.left, sh.top, sh.left + sh.w, sh.top + sh.h};
        ASSERT_EQ(Route(a, df, src, sf, {sh.x, sh.y}, rect), kRoutePair);
        ASSERT_EQ(Convert(a, df, src, sf, {sh.x, sh.y}, rect), 0);
        ASSERT_EQ(General(b, df, src, sf, {sh.x, sh.y}, rect), 0);
        if (StatedDifference(s, d, false) == Diff::NoUnused) {
          for (int row = sh.y; row < sh.y + sh.h; row++) {
            // Applies the stated difference to the reference in place, within the rectangle only,
            // so that the canary bytes around it stay comparable.
            for (int col = sh.x; col < sh.x + sh.w; col++) b.set(col, row, b.get(col, row) & ~df.unusedMask);
          }
        }
        for (size_t k = 0; k < a.bytes.size(); k++) {
          const int row = int(k / size_t(a.pitch)), byte = int(k % size_t(a.pitch));
          ASSERT_EQ(a.bytes[k], b.bytes[k]) << "pixel " << (byte / a.bpp - sh.x) << "," << (row - sh.y);
        }
      }
    }
  }
  // Each source into the other 32-bit layouts but its raw copy, and into the 16-bit ones.
  EXPECT_GE(pairs, 4 * 9);
}

// Routes outside the pair table that have no stated difference, so the buffers must be equal as a
// whole. The key colour is drawn anew each round, and the options of the list serve as a template.
TEST_F(RouteDifferential, OtherRoutesMatchTheGeneralRule) {
  struct Pair {
    int s, d;
    Options o;
    ConvertRoute route;
  };
  Options key;
  key.key = 1;
  Options skip;
  skip.skip = 1;
  Options keyMirror = key;
  keyMirror.mirror = 1;
  const std::vector<Pair> pairs = {
      {kLayoutXRGB8, kLayoutARGB8, key, kRouteSameLayoutAlphaKey},
      {kLayoutXBGR8, kLayoutABGR8, keyMirror, kRouteSameLayoutAlphaKey},
      {kLayoutX1R5G5B5, kLayoutA1R5G5B5, key, kRouteSameLayoutAlphaKey},
      {kLayoutX4R4G4B4, kLayoutA4R4G4B4, keyMirror, kRouteSameLayoutAlphaKey},
      {kLayoutR5G5B5X1, kLayoutR5G5B5A1, key, kRouteSameLayoutAlphaKey},
      {kLayoutXRGB8, kLayoutARGB8, skip, kRouteKeyedCopy},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(kPixelLayouts[p.s].name) + " -> " + kPixelLayouts[p.d].name);
    for (int round = 0; round < 16; round++) {
      ColorFormat sf = LayoutFormat(p.s);
      const ColorFormat df = LayoutFormat(p.d);
      const int w = Rand(1, 9), h = Rand(1, 4);
      Options o = p.o;
      o.trans = Rand32() & 0xFFFFFF;
      Image src(w, h, sf.bytesPerPixel), a(w, h, df.bytesPerPixel);
      Fill(src, sf, w, h, o.trans, true);
      if (o.skip) {
        for (int i = 0; i < w; i++) {
          // Gives about a third of the first row the key colour under a random top byte. That byte
          // is unused in XRGB8, so this checks that both routes treat it alike when they compare
          // with the skip key.
          if (Rand(0, 2) == 0) src.set(i, 0, (o.trans & 0xFFFFFF) | (Rand32() & 0xFF000000u));
        }
      }
      Image b = a;
      const ImageRect rect = {0, 0, w, h};
      ASSERT_EQ(Route(a, df, src, sf, {0, 0}, rect, o), p.route);
      Convert(a, df, src, sf, {0, 0}, rect, o);
      General(b, df, src, sf, {0, 0}, rect, o);
      ASSERT_EQ(a.bytes, b.bytes);
    }
  }
}

TEST_F(RouteDifferential, CopiesAndPaletteRoutesMatchTheirDefinitions) {
  for (int round = 0; round < 64; round++) {
    const int w = Rand(1, 12), h = Rand(1, 3);
    const ImageRect rect = {0, 0, w, h};
    // Same-layout copies keep every stored bit, mirrored or not.
    const int layout = Rand(0, kLayoutR5G5B5X1);
    ColorFormat f = LayoutFormat(layout);
    Image src(w, h, f.bytesPerPixel), dst(w, h, f.bytesPerPixel);
    // Source and destination share `f`, so a palette layout has equal palettes on both sides and
    // its indices are copied, not searched for.
    Fill(src, f, w, h, 0, false);
    Options o;
    o.mirror = Rand(0, 1);
    ASSERT_EQ(Route(dst, f, src, f, {0, 0}, rect, o), kRouteSameLayoutCopy);
    Convert(dst, f, src, f, {0, 0}, rect, o);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) ASSERT_EQ(dst.get(o.mirror ? w - 1 - x : x, y), src.get(x, y));
    }
    // The nearest-colour search and the remap give the entry MakeColorCodeForFormat finds.
    ColorFormat pal = LayoutFormat(kLayoutPalette8), other = LayoutFormat(kLayoutPalette8);
    // Fill is called here for the random palette it leaves in the format; the one-pixel image just
    // satisfies its signature.
    Image dummy(1, 1, 1);
    Fill(dummy, pal, 1, 1, Rand32(), false);
    Fill(dummy, other, 1, 1, Rand32(), false);
    const ColorFormat xrgb = LayoutFormat(kLayoutXRGB8);
    Image colours(w, h, 4), indices(w, h, 1), remapped(w, h, 1);
    Fill(colours, f, w, h, 0, false);
    // The two conversions are chained: the indices found here are the source of the remap into the
    // second palette.
    Convert(indices, pal, colours, xrgb, {0, 0}, rect);
    Options remap;
    remap.remap = 1;
    Convert(remapped, other, indices, pal, {0, 0}, rect, remap);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const uint32_t c = colours.get(x, y);
        // The expected index comes from the single-colour search, so the row kernel must also
        // settle equal distances the same way.
        const uint32_t index = MakeColorCodeForFormat(&pal, int(c >> 16) & 0xFF, int(c >> 8) & 0xFF, int(c) & 0xFF, 0);
        ASSERT_EQ(indices.get(x, y), index);
        const PaletteEntry& e = pal.palette[index];
        // The remap starts from the palette entry that was found and not from the original colour,
        // since an index image holds nothing else.
        ASSERT_EQ(remapped.get(x, y), MakeColorCodeForFormat(&other, e.r, e.g, e.b, 0));
      }
    }
  }
}

// Checks only where bytes are written, not their values, so formats and options can be combined
// freely, including combinations the other tests do not cover. A refused call passes too, as long
// as it leaves the surroundings alone.
TEST_F(RouteDifferential, RandomOptionsNeverWriteOutsideTheRectangle) {
  std::vector<ColorFormat> formats;
  for (int l = 0; l < kPixelLayoutCount; l++) formats.push_back(LayoutFormat(l));
  formats.push_back(ChannelFormat(4, 32, 1));
  formats.push_back(ChannelFormat(2, 16, 1));
  formats.push_back(ChannelFormat(3, 16, 0));
  formats.push_back(ChannelFormat(1, 8, 0));
  formats.push_back(ChannelFormat(2, 8, 0));
  formats.push_back(MaskFormat(32, 0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u));
  // Three formats whose four masks cover the same bits, at 8, 16 and 32 bits. They reach the
  // handling of single-value images that the layout table does not.
  formats.push_back(MaskFormat(8, 0xFF, 0xFF, 0xFF, 0xFF));
  formats.push_back(MaskFormat(16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF));
  formats.push_back(MaskFormat(32, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu));
  for (int round = 0; round < 3000; round++) {
    ColorFormat sf = formats[size_t(Rand(0, int(formats.size()) - 1))];
    const ColorFormat df = formats[size_t(Rand(0, int(formats.size()) - 1))];
    const ColorFormat af = formats[size_t(Rand(0, int(formats.size()) - 1))];
    const int w = Rand(1, 7), h = Rand(1, 3), x = Rand(0, 2) * 2, y = Rand(0, 2);
    Image src(w, h, sf.bytesPerPixel), dst(x + w + 1, y + h + 1, df.bytesPerPixel), alpha(w, h, af.bytesPerPixel);
    Fill(src, sf, w, h, Rand32(), Rand(0, 1) == 1);
    for (uint8_t& b : alpha.bytes) b = uint8_t(Rand32());
    Options o;
    o.mirror = Rand(0, 3) == 0;
    o.key = Rand(0, 1);
    o.trans = Rand32();
    // Goes up to 3, one beyond the two modes used in the documented cases, so a value outside
    // those is covered as well.
    o.dither = Rand(0, 3);
    o.clear = Rand(0, 5) == 0;
    o.red = Rand(0, 5) == 0;
    o.skip = Rand(0, 3) == 0;
    o.remap = Rand(0, 1);
    if (Rand(0, 2) == 0) {
      // The alpha image has the size of the rectangle and a random format of its own. It and `af`
      // live until the end of the round, so the borrowed pointers hold during the call.
      o.alpha = alpha.bytes.data();
      o.alphaPitch = alpha.pitch;
      o.alphaFormat = &af;
    }
    // Taken just before the call and compared byte by byte afterwards, so the check does not
    // depend on what the surroundings contain.
    const Image before = dst;
    Convert(dst, df, src, sf, {x, y}, {0, 0, w, h}, o);
    for (size_t k = 0; k < dst.bytes.size(); k++) {
      const int row = int(k / size_t(dst.pitch)), byte = int(k % size_t(dst.pitch));
      const bool inside = row >= y && row < y + h && byte >= x * dst.bpp && byte < (x + w) * dst.bpp;
      if (!inside) {
        ASSERT_EQ(dst.bytes[k], before.bytes[k]) << "round " << round << " byte " << k;
      }
    }
  }
}

}  // namespace
