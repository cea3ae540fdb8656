// The image draws' worked pixel values (stretched, rotated and four-corner blits, textured
// triangle) on 32-bit and 16-bit (R5G6B5) images: each row draws a 1 x 1 source onto a 1 x 1
// destination through every image draw: the stretched blit (a mirrored rectangle of the
// source's size, which takes the stretched path), the rotated blit at angle 0 and the
// four-corner blit (two textured triangles). All must give the row's value, and so must the
// reference model with the image draws' rules.
// Then the behaviour that differs on purpose between the plain blit and the image draws,
// and between the three colour preparations (images, shapes, flat triangle).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZkMemImgBlitModel.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgTestSupport.h"

namespace {

// Says how the source pixel is stored. A direct source holds the colour itself, an alpha source
// packs the row's alpha above the colour bits, and a paletted source holds index 0 with the row's
// colour in palette entry 0.
enum Kind { kDirect, kAlpha, kPal };
constexpr uint32_t kNone = 0xFFFFFF;  // no bright colour
// Any negative factor means no graph. Factor 0 stays usable as a real graph value, so the tests
// check the sign and not for zero.
constexpr int kNoGraph = -1;
constexpr uint32_t kKey = 0x12345678;  // matches none of the sources below

// Rows fill this by position, so a new field placed in the middle would shift the values of the
// existing rows. The key stands last with a default, and only rows that test keying have to give
// it.
struct PixelCase {
  const char* what;
  int mode;
  int depth;
  Kind kind;
  int p;
  uint32_t bright;
  int g;      // blend-graph factor, or kNoGraph
  int trans;  // the caller's transparent flag
  // For a paletted row this is the palette colour, not the stored index. For a 32-bit alpha row
  // byte 3 is overwritten with the row's alpha.
  uint32_t src;
  int alpha;  // for alpha sources
  uint32_t dst;
  // The complete destination word. In 32-bit rows this includes byte 3, so a draw that wrongly
  // changes that byte fails even when the colour is right.
  uint32_t expect;
  uint32_t key = kKey;
};

// Comparing the text instead of the numbers makes a failure print both pixels in hexadecimal.
// There is no zero padding, but both sides go through the same conversion, so equal text still
// means equal words.
std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// The values index kDrawNames, so both lists must keep the same order.
enum Draw { kStretched, kRotated, kFourCorner };
const char* const kDrawNames[] = {"stretched", "rotated", "four-corner"};

// Draws each row three times and then asks the model once, since the model's answer does not
// depend on which draw is used. Value mismatches are non-fatal, so one run reports each draw and
// the model that disagree.
void RunCases(const std::vector<PixelCase>& cases) {
  BuildMemImgBlendTables();
  // With the identity table, the factor in a row is exactly the byte stored in the graph image, so
  // expected values can be worked out from the row alone.
  BuildBlendGraphFactorTable(128, 255);  // the identity: factor = blend-graph byte
  for (const PixelCase& c : cases) {
    const int type = c.depth == 32 ? 1 : 0;
    uint32_t stored = c.src;
    if (c.kind == kPal) {
      // The stored value is the palette index, and it is also what the key is compared with. That
      // is why the paletted key rows use key 0, whatever their colour is.
      stored = 0;
    } else if (c.kind == kAlpha) {
      // The shift binds tighter than the OR. At 32 bits the alpha replaces byte 3; at 16 bits it
      // goes just above the colour word, so white 0xFFFF with alpha 128 is stored as 0x80FFFF.
      stored = c.depth == 32 ? (c.src & 0xFFFFFF) | uint32_t(c.alpha) << 24 : c.src | uint32_t(c.alpha) << 16;
    }
    for (Draw draw : {kStretched, kRotated, kFourCorner}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.depth << "-bit, " << kDrawNames[draw] << ": "
                                      << c.what);
      // Images are made afresh for each draw, so a destination changed by one draw never becomes
      // the starting value of the next.
      TestImage src(1, 1, type, c.kind == kPal, c.kind == kAlpha, c.key);
      TestImage dst(1, 1, type);
      TestImage graph(1, 1, 2);
      // A failed assertion here returns from RunCases, so the remaining rows are not run. This
      // form of assertion also requires the function to return void.
      ASSERT_TRUE(src.ok() && dst.ok() && graph.ok());
      if (c.kind == kPal) src.SetPalette(0, c.src);
      src.Set(0, 0, stored);
      dst.Set(0, 0, c.dst);
      graph.Set(0, 0, c.g < 0 ? 0 : uint32_t(c.g));
      // The graph image exists in each pass, but a row without a factor hands over a null pointer.
      // A graph of zeros would be a different case, namely factor 0.
      const MEMIMG* blend = c.g < 0 ? nullptr : graph.get();
      // Mode and bright colour are state set ahead of the draw, not arguments of it, so this call
      // has to come before the draw it is meant for.
      SetMemImgDraw(c.mode, c.p, c.bright, 0, 0, 1, 1);
      if (draw == kStretched) {
        // The x edges are swapped, 1 to 0, while y runs 0 to 1. One pixel wide, the mirrored area
        // still covers just pixel (0, 0), so mirroring cannot change which texel is read.
        const int32_t rect[4] = {1, 0, 0, 1};
        MemImgDraw_Stretched(dst.get(), src.get(), rect, c.trans, blend);
      } else if (draw == kRotated) {
        MemImgDraw_Rotated(dst.get(), src.get(), 0, 0, 0.0f, 1.0f, 1.0f, c.trans, 0, 0, blend);
      } else {
        // Corners are listed row by row, top pair and then bottom pair, not round the outline.
        const int64_t corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        MemImgDraw_FourCorner(dst.get(), src.get(), corners, c.trans, blend);
      }
      EXPECT_EQ(Hex(dst.Get(0, 0)), Hex(c.expect)) << "kernels";
    }
    // Filled by position from the same row as the draws, so the model and the kernels are judged
    // on identical input. The last value selects the image draws' rules.
    BlitModelDraw d = {c.depth, c.mode, c.p, c.bright, c.g >= 0, c.kind == kAlpha, c.kind == kPal, c.trans != 0, c.key,
                       true};
    BlitModelSource s = {stored, c.src, uint32_t(c.alpha), uint32_t(c.g < 0 ? 0 : c.g)};
    // A 32-bit alpha texel carries its alpha in byte 3, and a whole-texel copy writes that byte
    // too: white with alpha 255 must come out as 0xFFFFFFFF. The model therefore needs the packed
    // word, not the row's bare colour.
    if (c.kind == kAlpha && c.depth == 32) s.colour = stored;
    // Only the 16-bit colour word takes part in the key comparison. Without the mask, the alpha in
    // bits 16 and up would make an otherwise matching pixel differ from the key.
    if (c.kind == kAlpha && c.depth == 16) s.compared = stored & 0xFFFF;
    EXPECT_EQ(Hex(BlitModelPixel(d, s, c.dst)), Hex(c.expect)) << "model: " << c.what;
  }
}

// The 32-bit white leaves byte 3 at 0, so expected values built from it show a nonzero byte 3 only
// where the alpha or the destination supplied it.
constexpr uint32_t kWhite32 = C32(255, 255, 255), kWhite16 = C16(31, 63, 31);

// Each scaling truncates on its own, so the number of steps shows in the result. At 254 with alpha
// 255 under the flag there is one step, 255 * 254 / 256 = 253; without the flag the alpha comes
// first, 255 * 255 / 256 = 254, and then 254 * 254 / 256 = 252. In mode 10 black inverts to 255,
// the bright colour makes it 128, and the move at 255 / 256 leaves 127.
TEST(ZkMemImgImageCases, ThirtyTwoBit) {
  // Moves round down whichever way they go: at 128, 255 over 0 gives 127, and 0 over 255 gives 255
  // - 128 = 127 as well. Key rows start from destination 7, so a skipped pixel is recognisable as
  // 7. The key is compared as a full word, byte 3 included.
  RunCases({
      {"plain copy, byte 3 included", 0, 32, kDirect, 0, kNone, kNoGraph, 0, C32(1, 2, 3, 0x44), 0,
       C32(9, 9, 9, 0x99), C32(1, 2, 3, 0x44)},
      {"a bright word with low 24 bits all set is white", 0, 32, kDirect, 0, 0xAAFFFFFF, kNoGraph, 0,
       C32(1, 2, 3, 0x44), 0, 0, C32(1, 2, 3, 0x44)},
      {"bright 0x808080 scales by 128 / 255, byte 3 kept", 0, 32, kDirect, 0, 0x808080, kNoGraph, 0,
       C32(255, 100, 2, 0x44), 0, C32(0, 0, 0, 0x99), C32(128, 50, 1, 0x99)},
      {"mode 1 at 255 with a blend graph moves by the factor alone", 1, 32, kDirect, 255, kNone, 200, 0, kWhite32, 0,
       0, C32(199, 199, 199)},
      {"add: R saturates, byte 3 takes the carry", 2, 32, kDirect, 255, kNone, kNoGraph, 0, C32(0x20, 0, 0), 0,
       C32(0xF0, 0, 0), C32(0xFF, 0, 0, 1)},
      {"add of 255 through the factor 255: 253", 2, 32, kDirect, 255, kNone, 255, 0, C32(0, 0, 255), 0, 0,
       C32(0, 0, 253)},
      {"subtract of nothing sets the low bits of G and R", 3, 32, kDirect, 255, kNone, kNoGraph, 0, 0, 0,
       C32(0x10, 0x20, 0x30, 0xFF), C32(0x11, 0x21, 0x30, 0)},
      {"paletted subtract at 0 still runs", 3, 32, kPal, 0, kNone, kNoGraph, 0, C32(50, 60, 70), 0,
       C32(0x10, 0x20, 0x30, 0xFF), C32(0x11, 0x21, 0x30, 0)},
      {"multiply, alpha 0 without the flag: black", 4, 32, kAlpha, 0, kNone, kNoGraph, 0, kWhite32, 0,
       C32(90, 80, 70, 0x55), C32(0, 0, 0, 0x55)},
      {"multiply, alpha 0 with the flag: skipped", 4, 32, kAlpha, 0, kNone, kNoGraph, 1, kWhite32, 0,
       C32(90, 80, 70, 0x55), C32(90, 80, 70, 0x55)},
      {"alpha 255 under the flag takes the plain move", 1, 32, kAlpha, 254, kNone, kNoGraph, 1, kWhite32, 255, 0,
       C32(253, 253, 253)},
      {"alpha 255 without the flag takes the alpha move", 1, 32, kAlpha, 254, kNone, kNoGraph, 0, kWhite32, 255, 0,
       C32(252, 252, 252)},
      {"alpha at 128: 255 over 0", 1, 32, kDirect, 128, kNone, kNoGraph, 0, kWhite32, 0, 0, C32(127, 127, 127)},
      {"alpha at 128: 0 over 255", 1, 32, kDirect, 128, kNone, kNoGraph, 0, 0, 0, kWhite32, C32(127, 127, 127)},
      {"copy of alpha 255 without the flag: 254", 0, 32, kAlpha, 0, kNone, kNoGraph, 0, kWhite32, 255, 0,
       C32(254, 254, 254)},
      {"copy of alpha 255 with the flag: the whole texel", 0, 32, kAlpha, 0, kNone, kNoGraph, 1, kWhite32, 255, 0,
       C32(255, 255, 255, 255)},
      {"a pixel that differs from the key in byte 3 only is drawn", 0, 32, kDirect, 0, kNone, kNoGraph, 1,
       C32(1, 2, 3, 0x44), 0, 0, C32(1, 2, 3, 0x44), C32(1, 2, 3, 0x45)},
      {"a pixel equal to the key is skipped", 0, 32, kDirect, 0, kNone, kNoGraph, 1, C32(1, 2, 3, 0x44), 0, 7, 7,
       C32(1, 2, 3, 0x44)},
      {"a paletted index equal to the key is skipped", 0, 32, kPal, 0, kNone, kNoGraph, 1, C32(1, 2, 3), 0, 7, 7, 0},
      {"mode 10 inverts the source first, then brightens", 10, 32, kDirect, 255, 0x808080, kNoGraph, 0, 0, 0, 0,
       C32(127, 127, 127)},
      {"bright B 128 on texel B 255: 128", 0, 32, kDirect, 0, 0xFFFF80, kNoGraph, 0, C32(255, 255, 255), 0, 0,
       C32(255, 255, 128)},
      {"mode 11 at 254: 255 over 255 gives 254", 11, 32, kDirect, 254, kNone, kNoGraph, 0, kWhite32, 0, kWhite32,
       C32(254, 254, 254)},
  });
}

// Here moves truncate toward the destination, unlike at 32 bits: at 128, 31 over 0 gives 15 but 0
// over 31 gives 16, hence 0x7BEF one way and 0x8410 the other. A full move at 255 also reaches its
// target: mode 10 turns black into exactly 0xFFFF.
TEST(ZkMemImgImageCases, SixteenBit) {
  // The row with alpha before bright pins the order of two truncating steps. Blue 3 at alpha 128
  // becomes 1, and 1 * 200 / 255 becomes 0; the other order would give 2 and then 1. The packed
  // add and subtract rows also pin what spills into a neighbouring channel: 0x0001 on 0x001F gives
  // 0x003F, blue held at 31 plus green's low bit.
  RunCases({
      {"plain copy of the word", 0, 16, kDirect, 0, kNone, kNoGraph, 0, 0x1234, 0, 0xFFFF, 0x1234},
      {"paletted copy of the palette word", 0, 16, kPal, 0, kNone, kNoGraph, 0, 0xBEEF, 0, 0, 0xBEEF},
      {"bright 0x808080 on white", 0, 16, kDirect, 0, 0x808080, kNoGraph, 0, kWhite16, 0, 0, 0x7BEF},
      {"alpha at 128 truncates toward the destination: 31 over 0", 1, 16, kDirect, 128, kNone, kNoGraph, 0, kWhite16,
       0, 0, 0x7BEF},
      {"alpha at 128 truncates toward the destination: 0 over 31", 1, 16, kDirect, 128, kNone, kNoGraph, 0, 0, 0,
       kWhite16, 0x8410},
      {"mode 1 at 255 with a blend graph moves by the factor alone", 1, 16, kDirect, 255, kNone, 200, 0, kWhite16, 0,
       0, C16(24, 49, 24)},
      {"add ORs the low bits", 2, 16, kDirect, 255, kNone, kNoGraph, 0, 0x0020, 0, 0x0020, 0x0020},
      {"add: B overflows, its carry sets G's low bit", 2, 16, kDirect, 255, kNone, kNoGraph, 0, 0x0001, 0, 0x001F,
       0x003F},
      {"add: R saturates, its carry is dropped", 2, 16, kDirect, 255, kNone, kNoGraph, 0, 0x1000, 0, 0xF800, 0xF800},
      {"add of halves: white", 2, 16, kDirect, 255, kNone, kNoGraph, 0, 0x8410, 0, 0x8410, 0xFFFF},
      {"add of G 62 and 62", 2, 16, kDirect, 255, kNone, kNoGraph, 0, 0x07C0, 0, 0x07C0, 0x0FC0},
      {"paletted subtract at 0 clears G's low bit and sets R's", 3, 16, kPal, 0, kNone, kNoGraph, 0, 0x1234, 0, 0x0020,
       0x0800},
      {"subtract 1 from G 63", 3, 16, kDirect, 255, kNone, kNoGraph, 0, 0x0020, 0, 0x07E0, 0x0FC0},
      {"subtract nothing from 0x8410", 3, 16, kDirect, 255, kNone, kNoGraph, 0, 0, 0, 0x8410, 0x8C10},
      {"multiply white by white", 4, 16, kDirect, 0, kNone, kNoGraph, 0, kWhite16, 0, kWhite16, 0xF7DE},
      {"multiply, alpha 0 without the flag: black", 4, 16, kAlpha, 0, kNone, kNoGraph, 0, kWhite16, 0, kWhite16, 0},
      {"multiply, alpha 0 with the flag: skipped", 4, 16, kAlpha, 0, kNone, kNoGraph, 1, kWhite16, 0, kWhite16,
       kWhite16},
      {"multiply, alpha 255 without the flag", 4, 16, kAlpha, 0, kNone, kNoGraph, 0, kWhite16, 255, kWhite16, 0xEFBD},
      {"multiply, alpha 255 with the flag", 4, 16, kAlpha, 0, kNone, kNoGraph, 1, kWhite16, 255, kWhite16, 0xF7DE},
      {"mode 0, alpha 0 without the flag: unchanged", 0, 16, kAlpha, 0, kNone, kNoGraph, 0, kWhite16, 0, 0x1234,
       0x1234},
      {"mode 2, alpha 0 without the flag: unchanged", 2, 16, kAlpha, 255, kNone, kNoGraph, 0, kWhite16, 0, 0x1234,
       0x1234},
      {"mode 3, alpha 0 without the flag: a subtract of nothing", 3, 16, kAlpha, 255, kNone, kNoGraph, 0, kWhite16, 0,
       0x0020, 0x0800},
      {"mode 11, alpha 0 with the flag: skipped", 11, 16, kAlpha, 255, kNone, kNoGraph, 1, kWhite16, 0, 0x1234,
       0x1234},
      {"copy, alpha 128", 0, 16, kAlpha, 0, kNone, kNoGraph, 0, kWhite16, 128, 0, 0x7BEF},
      {"copy, alpha 255 without the flag: 255/256 of the way", 0, 16, kAlpha, 0, kNone, kNoGraph, 0, kWhite16, 255, 0,
       0xF7DE},
      {"copy, alpha 255 with the flag: the word", 0, 16, kAlpha, 0, kNone, kNoGraph, 1, kWhite16, 255, 0, 0xFFFF},
      {"add, alpha 255 under the flag: the unscaled channel", 2, 16, kAlpha, 255, kNone, kNoGraph, 1, C16(3, 0, 0),
       255, 0, C16(3, 0, 0)},
      {"add, alpha 254 under the flag: the alpha-scaled channel", 2, 16, kAlpha, 255, kNone, kNoGraph, 1,
       C16(3, 0, 0), 254, 0, C16(2, 0, 0)},
      {"add, alpha before bright", 2, 16, kAlpha, 255, 0xC8C8C8, kNoGraph, 0, 0x0003, 128, 0, 0},
      {"a pixel equal to the key is skipped", 0, 16, kDirect, 0, kNone, kNoGraph, 1, 0xF81F, 0, 7, 7, 0xF81F},
      {"a key with a bit above 15 never matches", 0, 16, kDirect, 0, kNone, kNoGraph, 1, 0xF81F, 0, 7, 0xF81F,
       0x1F81F},
      {"a paletted index 0 under key 0 is skipped", 0, 16, kPal, 0, kNone, kNoGraph, 1, 0xFFFF, 0, 7, 7, 0},
      {"mode 10 inverts first: black through 0x808080 gives 0x7BEF", 10, 16, kDirect, 255, 0x808080, kNoGraph, 0, 0, 0,
       0xFFFF, 0x7BEF},
      {"mode 10 at 255 on a black texel: white", 10, 16, kDirect, 255, kNone, kNoGraph, 0, 0, 0, 0x1234, 0xFFFF},
      {"mode 11, green kept to five more bits", 11, 16, kAlpha, 255, kNone, kNoGraph, 0, C16(0, 9, 0), 255,
       C16(0, 7, 0), C16(0, 1, 0)},
      {"mode 11, not white: the integer target", 11, 16, kAlpha, 255, 0xFFFFFE, kNoGraph, 0, C16(0, 9, 0), 255,
       C16(0, 7, 0), C16(0, 0, 0)},
      {"mode 11, alpha 255 under the flag: the plain move", 11, 16, kAlpha, 255, kNone, kNoGraph, 1, C16(0, 9, 0), 255,
       C16(0, 7, 0), C16(0, 0, 0)},
      {"mode 11, alpha 200 under the flag: green kept", 11, 16, kAlpha, 255, kNone, kNoGraph, 1, C16(0, 9, 0), 200,
       C16(0, 7, 0), C16(0, 2, 0)},
  });
}

// The differences between the plain blit and the image draws, one source pixel through
// both: an alpha source in mode 0 without the flag (the plain blit copies it whole, the
// image draws move by a / 256), and multiply with the flag and alpha 0 (the plain blit
// blackens the pixel, the image draws leave it).
TEST(ZkMemImgImageCases, PlainBlitAndImageDrawsDifferOnPurpose) {
  // The graph factor table is not built here because both draws below pass a null graph.
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int mode, trans, alpha;
    uint32_t plain, image;
  };
  // In the first row the image draw moves each channel by 255 / 256: 10 + 244, 20 + 234 and 30 +
  // 224 all give 254, and byte 3 keeps the destination's 0x33. The plain blit writes the source
  // word whole, so its byte 3 becomes the alpha, even when that is 0.
  const Case cases[] = {
      {"mode 0, alpha 255, no flag", 0, 0, 255, C32(255, 255, 255, 255), C32(254, 254, 254, 0x33)},
      {"mode 0, alpha 0, no flag", 0, 0, 0, C32(255, 255, 255, 0), C32(10, 20, 30, 0x33)},
      {"mode 4, alpha 0, flag", 4, 1, 0, C32(0, 0, 0, 0x33), C32(10, 20, 30, 0x33)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage src(1, 1, 1, 0, 1), plain(1, 1, 1), image(1, 1, 1);
    src.Set(0, 0, C32(255, 255, 255, uint32_t(c.alpha)));
    // Both destinations start from the same pixel, with three different channels and a marked byte
    // 3, so an untouched pixel cannot be mistaken for a drawn one.
    plain.Set(0, 0, C32(10, 20, 30, 0x33));
    image.Set(0, 0, C32(10, 20, 30, 0x33));
    // Set once for both draws, so any difference in the results comes from the draw and not from
    // its settings.
    SetMemImgDraw(c.mode, 255, kNone, 0, 0, 1, 1);
    MemImgDraw_Image(plain.get(), src.get(), 0, 0, c.trans, nullptr);
    const int32_t mirrored[4] = {1, 0, 0, 1};
    MemImgDraw_Stretched(image.get(), src.get(), mirrored, c.trans, nullptr);
    EXPECT_EQ(Hex(plain.Get(0, 0)), Hex(c.plain));
    EXPECT_EQ(Hex(image.Get(0, 0)), Hex(c.image));
  }
}

// The three colour preparations: images scale by b / 255 only when not white; shapes by
// b / 256 only when not white; the flat triangle by b / 255 always. And mode 10 inverts
// before the bright colour for images, after it for shapes.
TEST(ZkMemImgImageCases, TheThreeBrightRules) {
  BuildMemImgBlendTables();
  struct Case {
    const char* what;
    int mode;
    uint32_t bright, colour, image, shape, flat;
  };
  // Bright 128 on 255 gives 255 * 128 / 255 = 128 for images and 255 * 128 / 256 = 127 for shapes.
  // In the second row only R is below 255, yet the shape's G and B drop to 254, because a bright
  // colour that is not white as a whole scales all three channels. In mode 10 a black shape stays
  // black under the bright colour, inverts to 255 and ends at 254 after the move; the flat
  // triangle gives the same.
  const Case cases[] = {
      {"bright 128", 0, 0x808080, C32(255, 255, 255), C32(128, 128, 128), C32(127, 127, 127), C32(128, 128, 128)},
      {"bright R 254: a modulating 255 byte", 0, 0xFEFFFF, C32(255, 255, 255), C32(254, 255, 255),
       C32(253, 254, 254), C32(254, 255, 255)},
      {"mode 10, bright 128, black source", 10, 0x808080, C32(0, 0, 0), C32(127, 127, 127), C32(254, 254, 254),
       C32(254, 254, 254)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage src(1, 1, 1), image(1, 1, 1), box(1, 1, 1), tri(1, 1, 1);
    src.Set(0, 0, c.colour);
    image.Set(0, 0, 0);
    box.Set(0, 0, 0);
    tri.Set(0, 0, 0);
    SetMemImgDraw(c.mode, 255, c.bright, 0, 0, 1, 1);
    const int32_t mirrored[4] = {1, 0, 0, 1};
    MemImgDraw_Stretched(image.get(), src.get(), mirrored, 0, nullptr);
    // The box and the triangle take the colour as an argument, while the stretched blit reads the
    // same colour from the source image, so all three prepare one identical input.
    MemImgDraw_FilledBox(box.get(), nullptr, c.colour);
    // The legs are 3 long so that pixel (0, 0) lies wholly inside: its far corner (1, 1) is still
    // short of the slanted edge x + y = 3. Coverage then does not depend on how edge pixels are
    // treated. The triangle extends past the 1 x 1 destination, so the draw has to clip it.
    const MemImgTriangleVertex v[3] = {{0, 0, 0, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}};
    MemImgDraw_Triangle(tri.get(), nullptr, v, 0, nullptr, c.colour);
    // Only the low 24 bits are compared, since this test is about the colour channels and leaves
    // byte 3 open.
    EXPECT_EQ(Hex(image.Get(0, 0) & 0xFFFFFF), Hex(c.image)) << "image draw";
    EXPECT_EQ(Hex(box.Get(0, 0) & 0xFFFFFF), Hex(c.shape)) << "filled box";
    EXPECT_EQ(Hex(tri.Get(0, 0) & 0xFFFFFF), Hex(c.flat)) << "flat triangle";
  }
}

}  // namespace
