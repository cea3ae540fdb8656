// The plain blit's worked pixel values, one table per blend mode, on 32-bit and 16-bit
// (R5G6B5) images: each row draws a 1 x 1 source over a 1 x 1 destination. Every row is also
// checked against the reference model, so the model is held to the same worked values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZkMemImgBlitModel.h"
#include "ZkMemImgDraw.h"
#include "ZkMemImgTestSupport.h"

namespace {

// How the source image holds its colour: directly in the pixel, in the pixel together with an
// alpha value, or in a palette entry that the pixel points to.
enum Kind { kDirect, kAlpha, kPal };
constexpr uint32_t kNone = 0xFFFFFF;  // no bright colour
constexpr int kNoGraph = -1;
constexpr uint32_t kKey = 0x12345678;  // matches none of the sources below

// One row of a table. Colours are raw pixel words of the row's depth, so expect also covers byte 3
// of a 32-bit destination. For a paletted source src is the palette entry, not the index. alpha is
// read into the pixel for kAlpha alone, and g must be kNoGraph or 0 to 255.
struct PixelCase {
  const char* what;
  int depth;
  Kind kind;
  int p;
  uint32_t bright;
  int g;      // blend-graph factor, or kNoGraph
  int trans;  // the caller's transparent flag
  uint32_t src;
  int alpha;  // for alpha sources
  uint32_t dst;
  uint32_t expect;
};

// Comparing text instead of numbers makes a failure print both pixels in hexadecimal, where the
// single channels can be read off.
std::string Hex(uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// Runs each row twice over: through the real blit into a 1 x 1 image, and through the model's
// per-pixel function. Both results are held against the same expected word, and the "kernels" or
// "model" label tells which side disagrees. The tables have to be built before the first draw,
// since the blend arithmetic relies on them.
void RunCases(int mode, const std::vector<PixelCase>& cases) {
  BuildMemImgBlendTables();
  // With the identity in place, the g of a row is exactly the weight the blit uses. Any other
  // mapping would shift the expected values of all rows that have a graph.
  BuildBlendGraphFactorTable(128, 255);  // the identity: factor = blend-graph byte
  for (const PixelCase& c : cases) {
    // Adds mode, depth and the row's description to each failure inside this round, as the pixel
    // values alone would not identify the row.
    SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.depth << "-bit: " << c.what);
    const int type = c.depth == 32 ? 1 : 0;
    // The images are made afresh for each row, so no pixel or palette entry carries over. The key
    // colour is given to the source only.
    TestImage src(1, 1, type, c.kind == kPal, c.kind == kAlpha, kKey);
    TestImage dst(1, 1, type);
    TestImage graph(1, 1, 2);
    // A failed ASSERT leaves RunCases at once, so the remaining rows of the table are skipped, not
    // just this one.
    ASSERT_TRUE(src.ok() && dst.ok() && graph.ok());
    // The word that goes into the source pixel. It equals the row's colour only for a direct
    // source; the other two kinds rebuild it below.
    uint32_t stored = c.src;
    if (c.kind == kPal) {
      src.SetPalette(0, c.src);
      // The pixel becomes index 0, and the colour sits in palette entry 0.
      stored = 0;
    } else if (c.kind == kAlpha) {
      // Alpha replaces byte 3 at 32 bits, so (10, 20, 30) with alpha 255 is stored as 0xFF0A141E.
      // At 16 bits it goes above the colour: C16(3, 4, 5) is 0x1885, and with alpha 9 the word is
      // 0x91885.
      stored = c.depth == 32 ? (c.src & 0xFFFFFF) | uint32_t(c.alpha) << 24 : c.src | uint32_t(c.alpha) << 16;
    }
    src.Set(0, 0, stored);
    dst.Set(0, 0, c.dst);
    // A row without a graph writes 0 here, but the image is then not passed to the draw. That
    // differs from g = 0, where the graph takes part with weight 0.
    graph.Set(0, 0, c.g < 0 ? 0 : uint32_t(c.g));
    // Mode, parameter and bright colour reach the blit as shared draw settings, not as arguments,
    // so they must be set before each draw. Otherwise the row would run with the settings of the
    // one before.
    SetMemImgDraw(mode, c.p, c.bright, 0, 0, 1, 1);
    MemImgDraw_Image(dst.get(), src.get(), 0, 0, c.trans, c.g < 0 ? nullptr : graph.get());
    EXPECT_EQ(Hex(dst.Get(0, 0)), Hex(c.expect)) << "kernels";

    // The model gets the same facts as plain values. A graph counts as present from g = 0 upwards,
    // matching the null test in the draw call above.
    BlitModelDraw d = {c.depth, mode, c.p, c.bright, c.g >= 0, c.kind == kAlpha, c.kind == kPal, c.trans != 0, kKey};
    BlitModelSource s = {stored, c.src, uint32_t(c.alpha), uint32_t(c.g < 0 ? 0 : c.g)};
    // A 32-bit pixel that is copied whole takes its alpha along into byte 3, so the model's colour
    // needs the stored word. With c.src alone, the row that copies (10, 20, 30) at alpha 255 would
    // be judged on the wrong byte 3.
    if (c.kind == kAlpha && c.depth == 32) s.colour = stored;
    EXPECT_EQ(Hex(BlitModelPixel(d, s, c.dst)), Hex(c.expect)) << "model";
  }
}

// Full fields differ by depth: 5, 6 and 5 bits at 16-bit, so green runs to 63 while red and blue
// stop at 31.
const uint32_t kWhite32 = C32(255, 255, 255), kWhite16 = C16(31, 63, 31);

// A plain copy moves the whole word, byte 3 included, but as soon as bright, graph or alpha
// weighting is involved the 32-bit destination keeps its own byte 3. The weighted rows agree with
// d + (s - d) * w / 256 rounded down. With w = 255, 255 over 0 gives 254.004, so 254, while 0 over
// 255 moves by -254.004, so -255, and does reach 0.
TEST(ZkMemImgBlitCases, Mode0NoBlending) {
  // With the flag set, alpha 0 skips the pixel and alpha 255 copies it. With the flag clear and
  // neither bright nor graph, alpha is not a weight at all: even a pixel of alpha 0 is copied
  // whole. Adding bright or a graph brings the weighting back, and alpha 0 then changes nothing.
  // Graph and alpha multiply: 255 * 255 / 256 gives 254, hence 253 and 1 in the g = a = 255 rows.
  RunCases(
      0,
      {
          {"plain copy, byte 3 included", 32, kDirect, 0, kNone, kNoGraph, 0, C32(1, 2, 3, 0x44), 0, C32(9, 9, 9, 0x99),
           C32(1, 2, 3, 0x44)},
          {"the parameter plays no part", 32, kDirect, 255, 0xAAFFFFFF, kNoGraph, 0, C32(1, 2, 3, 0x44), 0, 0,
           C32(1, 2, 3, 0x44)},
          {"paletted: the whole entry", 32, kPal, 128, kNone, kNoGraph, 0, 0xAB010203, 0, 0, 0xAB010203},
          {"bright 0xFFFFFE scales B only, keeps byte 3", 32, kDirect, 0, 0xFFFFFE, kNoGraph, 0,
           C32(200, 100, 50, 0x11), 0, C32(0, 0, 0, 0x77), C32(200, 100, 49, 0x77)},
          {"bright byte 0 clears its channel", 32, kDirect, 0, 0xFFFF00, kNoGraph, 0, kWhite32, 0, 0, C32(255, 255, 0)},
          {"g = 0 leaves the channels", 32, kDirect, 0, kNone, 0, 0, kWhite32, 0, C32(10, 20, 30, 0x55),
           C32(10, 20, 30, 0x55)},
          {"g = 255: 255 over 0", 32, kDirect, 0, kNone, 255, 0, kWhite32, 0, C32(0, 0, 0, 0x66),
           C32(254, 254, 254, 0x66)},
          {"g = 255: 0 over 255", 32, kDirect, 0, kNone, 255, 0, 0, 0, kWhite32, 0},
          {"g = a = 255: 255 over 0", 32, kAlpha, 0, kNone, 255, 0, kWhite32, 255, 0, C32(253, 253, 253)},
          {"g = a = 255: 0 over 255", 32, kAlpha, 0, kNone, 255, 0, 0, 255, kWhite32, C32(1, 1, 1)},
          {"flag set, a = 0: skipped", 32, kAlpha, 0, kNone, kNoGraph, 1, kWhite32, 0, C32(1, 2, 3, 4),
           C32(1, 2, 3, 4)},
          {"flag set, a = 255: copied whole", 32, kAlpha, 0, kNone, kNoGraph, 1, C32(10, 20, 30), 255, C32(1, 2, 3, 4),
           C32(10, 20, 30, 255)},
          {"flag set, a = 1: 0 over 255", 32, kAlpha, 0, kNone, kNoGraph, 1, 0, 1, kWhite32, C32(254, 254, 254)},
          {"flag set, a = 1: 255 over 0", 32, kAlpha, 0, kNone, kNoGraph, 1, kWhite32, 1, 0, 0},
          {"flag clear, a = 0: copied whole", 32, kAlpha, 0, kNone, kNoGraph, 0, C32(10, 20, 30), 0, C32(1, 2, 3, 4),
           C32(10, 20, 30, 0)},
          {"flag clear, a = 0 with bright: unchanged", 32, kAlpha, 0, 0x808080, kNoGraph, 0, kWhite32, 0,
           C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"flag clear, a = 0 with graph: unchanged", 32, kAlpha, 0, kNone, 200, 0, kWhite32, 0, C32(1, 2, 3, 4),
           C32(1, 2, 3, 4)},
          {"g = 255: white over black", 16, kDirect, 0, kNone, 255, 0, kWhite16, 0, 0, 0xF7DE},
          {"g = 255: black over white", 16, kDirect, 0, kNone, 255, 0, 0, 0, kWhite16, 0},
          {"bright R 128: field 31 scales to 15", 16, kDirect, 0, 0x80FFFF, kNoGraph, 0, kWhite16, 0, 0,
           C16(15, 63, 31)},
          {"alpha source copied: colour only", 16, kAlpha, 0, kNone, kNoGraph, 0, C16(3, 4, 5), 9, 0, C16(3, 4, 5)},
          {"flag set, a = 255: colour copied", 16, kAlpha, 0, kNone, kNoGraph, 1, C16(3, 4, 5), 255, kWhite16,
           C16(3, 4, 5)},
          {"flag set, a = 0: skipped", 16, kAlpha, 0, kNone, kNoGraph, 1, C16(3, 4, 5), 0, 0x1234, 0x1234},
      });
}

// The two ends of the parameter are special. 0 draws nothing whatever else is set, and 255 draws
// as mode 0, so a plain source then replaces byte 3, while 254 preserves it. In between, each
// extra factor lowers the weight: for 255 over 0 at p = 254 the result is 253 alone, 252 with a
// graph and 251 with graph and alpha. Clearing the flag likewise costs one step at alpha 255,
// since alpha then counts as a factor.
TEST(ZkMemImgBlitCases, Mode1AlphaBlending) {
  // The two depths round differently. At 32 bits the change is rounded down, so p = 1 lowers 255
  // to 254 but leaves 0 at 0. At 16 bits without a graph it is rounded toward zero: at p = 128
  // white over black gives 15 and black over white 31 - 15 = 16, and at p = 4 a full field moves
  // by less than one step, so neither direction changes. With a graph the 16-bit rows round down
  // too, which is why black over white reaches 0 there and 1 without it.
  RunCases(
      1,
      {
          {"p = 0: nothing, with graph", 32, kDirect, 0, kNone, 255, 0, kWhite32, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"p = 0: nothing, with bright and alpha", 32, kAlpha, 0, 0x808080, kNoGraph, 0, kWhite32, 200,
           C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"p = 255 draws as mode 0: whole copy", 32, kDirect, 255, kNone, kNoGraph, 0, C32(255, 255, 255, 0x12), 0,
           C32(0, 0, 0, 0x34), C32(255, 255, 255, 0x12)},
          {"p = 255 with graph: mode 0's g move", 32, kDirect, 255, kNone, 255, 0, kWhite32, 0, 0, C32(254, 254, 254)},
          {"p = 254: 255 over 0, byte 3 kept", 32, kDirect, 254, kNone, kNoGraph, 0, C32(255, 255, 255, 0x12), 0,
           C32(0, 0, 0, 0x34), C32(253, 253, 253, 0x34)},
          {"p = 254: 0 over 255", 32, kDirect, 254, kNone, kNoGraph, 0, 0, 0, kWhite32, C32(1, 1, 1)},
          {"p = 128: 255 over 0", 32, kDirect, 128, kNone, kNoGraph, 0, kWhite32, 0, 0, C32(127, 127, 127)},
          {"p = 128: 0 over 255", 32, kDirect, 128, kNone, kNoGraph, 0, 0, 0, kWhite32, C32(127, 127, 127)},
          {"p = 1: 255 under 0 drops", 32, kDirect, 1, kNone, kNoGraph, 0, 0, 0, kWhite32, C32(254, 254, 254)},
          {"p = 1: 0 under 255 stays", 32, kDirect, 1, kNone, kNoGraph, 0, kWhite32, 0, 0, 0},
          {"g = 255, p = 254: 255 over 0", 32, kDirect, 254, kNone, 255, 0, kWhite32, 0, 0, C32(252, 252, 252)},
          {"g = 255, p = 254: 0 over 255", 32, kDirect, 254, kNone, 255, 0, 0, 0, kWhite32, C32(2, 2, 2)},
          {"g = a = 255, p = 254: 255 over 0", 32, kAlpha, 254, kNone, 255, 0, kWhite32, 255, 0, C32(251, 251, 251)},
          {"g = a = 255, p = 254: 0 over 255", 32, kAlpha, 254, kNone, 255, 0, 0, 255, kWhite32, C32(3, 3, 3)},
          {"a = 255, flag set: opaque form", 32, kAlpha, 254, kNone, kNoGraph, 1, kWhite32, 255, 0, C32(253, 253, 253)},
          {"a = 255, flag clear: alpha form", 32, kAlpha, 254, kNone, kNoGraph, 0, kWhite32, 255, 0,
           C32(252, 252, 252)},
          {"a = 0, flag set: skipped", 32, kAlpha, 200, kNone, kNoGraph, 1, kWhite32, 0, C32(1, 2, 3, 4),
           C32(1, 2, 3, 4)},
          {"a = 0, flag clear: weighted by 0", 32, kAlpha, 200, kNone, kNoGraph, 0, kWhite32, 0, C32(1, 2, 3, 4),
           C32(1, 2, 3, 4)},
          {"bright 0, p = 128: 200 toward black", 32, kDirect, 128, 0, kNoGraph, 0, kWhite32, 0, C32(200, 200, 200, 9),
           C32(100, 100, 100, 9)},
          {"p = 254: white over black", 16, kDirect, 254, kNone, kNoGraph, 0, kWhite16, 0, 0, C16(30, 62, 30)},
          {"p = 254: black over white", 16, kDirect, 254, kNone, kNoGraph, 0, 0, 0, kWhite16, C16(1, 1, 1)},
          {"p = 128: white over black", 16, kDirect, 128, kNone, kNoGraph, 0, kWhite16, 0, 0, C16(15, 31, 15)},
          {"p = 128: black over white", 16, kDirect, 128, kNone, kNoGraph, 0, 0, 0, kWhite16, C16(16, 32, 16)},
          {"p = 4: white over black unchanged", 16, kDirect, 4, kNone, kNoGraph, 0, kWhite16, 0, 0, 0},
          {"p = 4: black over white unchanged", 16, kPal, 4, kNone, kNoGraph, 0, 0, 0, kWhite16, kWhite16},
          {"g = 255, p = 254: white over black", 16, kDirect, 254, kNone, 255, 0, kWhite16, 0, 0, C16(30, 62, 30)},
          {"g = 255, p = 254: black over white", 16, kDirect, 254, kNone, 255, 0, 0, 0, kWhite16, 0},
          {"bright 0x808080, p = 128: white over black", 16, kDirect, 128, 0x808080, kNoGraph, 0, kWhite16, 0, 0,
           C16(7, 15, 7)},
      });
}

// The channels are added inside one word, which shows in the low bits. R and G add without their
// lowest bits, which are then merged: 11 + 33 is 10 + 32 = 42 with the low bit set, so 43 and not
// 44. B is exact. A channel that overflows saturates, and its carry lands in the lowest bit of the
// channel above, or in byte 3 for a 32-bit R. Byte 3 is otherwise cleared even for an amount of 0,
// whereas p = 0 skips the pixel and keeps it.
TEST(ZkMemImgBlitCases, Mode2Addition) {
  // With p = 255, no blend graph and no bright colour the amount is the source itself.
  RunCases(
      2,
      {
          {"p = 0: untouched", 32, kDirect, 0, kNone, kNoGraph, 0, kWhite32, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"p = 0: untouched, paletted", 16, kPal, 0, kNone, kNoGraph, 0, kWhite16, 0, 0x1234, 0x1234},
          {"(200,100,50) + (100,101,220)", 32, kDirect, 255, kNone, kNoGraph, 0, C32(100, 101, 220), 0,
           C32(200, 100, 50, 0x80), C32(255, 201, 255, 1)},
          {"(10,11,12) + (21,33,40): G one short", 32, kDirect, 255, kNone, kNoGraph, 0, C32(21, 33, 40), 0,
           C32(10, 11, 12, 0x80), C32(31, 43, 52, 0)},
          {"(11,11,11) + (11,11,11)", 32, kDirect, 255, kNone, kNoGraph, 0, C32(11, 11, 11), 0, C32(11, 11, 11),
           C32(21, 21, 22)},
          {"G carry sets R's lowest bit", 32, kDirect, 255, kNone, kNoGraph, 0, C32(0, 100, 0), 0, C32(0, 200, 0),
           C32(1, 255, 0)},
          {"B carry sets G's lowest bit", 32, kDirect, 255, kNone, kNoGraph, 0, C32(0, 0, 100), 0, C32(0, 0, 200),
           C32(0, 1, 255)},
          {"amount 0: byte 3 cleared", 32, kDirect, 255, kNone, kNoGraph, 0, 0, 0, C32(10, 20, 30, 0x77),
           C32(10, 20, 30, 0)},
          {"black destination takes the amount", 16, kDirect, 255, kNone, kNoGraph, 0, C16(5, 6, 7), 0, 0,
           C16(5, 6, 7)},
          {"white destination, tR = 2", 32, kDirect, 255, kNone, kNoGraph, 0, C32(2, 0, 0), 0, kWhite32,
           C32(255, 255, 255, 1)},
          {"white destination, tR = 1", 32, kDirect, 255, kNone, kNoGraph, 0, C32(1, 0, 0), 0, kWhite32, kWhite32},
          {"white source over dR = 2", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(2, 0, 0),
           C32(255, 255, 255, 1)},
          {"white source over dR = 1", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(1, 0, 0), kWhite32},
          {"white through g = 255 adds 253", 32, kDirect, 255, kNone, 255, 0, kWhite32, 0, 0, C32(253, 253, 253)},
          {"a = 255, flag set: 255", 32, kAlpha, 255, kNone, kNoGraph, 1, kWhite32, 255, 0, C32(255, 255, 255)},
          {"a = 255, flag clear: 253", 32, kAlpha, 255, kNone, kNoGraph, 0, kWhite32, 255, 0, C32(253, 253, 253)},
          {"g = a = 255, flag set: 253", 32, kAlpha, 255, kNone, 255, 1, kWhite32, 255, 0, C32(253, 253, 253)},
          {"g = a = 255, flag clear: 252", 32, kAlpha, 255, kNone, 255, 0, kWhite32, 255, 0, C32(252, 252, 252)},
          {"bright 0xFFFFFE scales B by 254/255", 32, kDirect, 255, 0xFFFFFE, kNoGraph, 0, kWhite32, 0, 0,
           C32(255, 255, 254)},
          {"(20,40,10) + (5,41,3)", 16, kDirect, 255, kNone, kNoGraph, 0, C16(5, 41, 3), 0, C16(20, 40, 10),
           C16(25, 63, 13)},
          {"(3,11,5) + (5,13,7)", 16, kDirect, 255, kNone, kNoGraph, 0, C16(5, 13, 7), 0, C16(3, 11, 5),
           C16(7, 23, 12)},
          {"G saturates at 62", 16, kDirect, 255, kNone, kNoGraph, 0, C16(0, 2, 0), 0, C16(0, 62, 0), C16(1, 62, 0)},
          {"g = 255 turns 31, 63 into 30, 62", 16, kDirect, 255, kNone, 255, 0, kWhite16, 0, 0, C16(30, 62, 30)},
          {"a = 255, flag set: S[p][c]", 16, kAlpha, 255, kNone, kNoGraph, 1, kWhite16, 255, 0, kWhite16},
          {"a = 255, flag clear: S[p][c - 1]", 16, kAlpha, 255, kNone, kNoGraph, 0, kWhite16, 255, 0, C16(30, 62, 30)},
          {"a = 0, flag clear: amount 0", 16, kAlpha, 255, kNone, kNoGraph, 0, kWhite16, 0, 0x1234, 0x1234},
      });
}

// R and G are subtracted without their lowest bits. At 32 bits those bits are then set, so equal
// colours leave 0x10100, which is R = 1 and G = 1, not black. At 16 bits the lowest bit of G is
// cleared instead, and equal colours leave 0x800. A channel that would go below 0 becomes 0, and a
// borrow in G also takes away the low bit of R: white from (254, 253, 255) gives plain 0.
TEST(ZkMemImgBlitCases, Mode3Subtraction) {
  // p = 0 depends on the kind of source. A direct one leaves the pixel alone, while a paletted one
  // still runs with an amount of 0, which sets the low bits and clears byte 3. An alpha of 0
  // behaves the same way: skipped with the flag set, amount 0 with it clear. At alpha 255 with the
  // flag clear the amount is 253, so R is 254 - 252 = 2 with the low bit set, 3, while B is
  // exactly 2.
  RunCases(
      3,
      {
          {"p = 0, direct: untouched", 32, kDirect, 0, kNone, kNoGraph, 0, kWhite32, 0, C32(1, 2, 3, 4),
           C32(1, 2, 3, 4)},
          {"p = 0, paletted: amount 0", 32, kPal, 0, kNone, kNoGraph, 0, kWhite32, 0, C32(0x10, 0x20, 0x30, 0xFF),
           C32(0x11, 0x21, 0x30, 0)},
          {"p = 0, paletted: amount 0", 16, kPal, 0, kNone, kNoGraph, 0, kWhite16, 0, 0xFFFF,
           (0xFFFF | 0x800) & 0xFFDF},
          {"p = 0, paletted, even G", 16, kPal, 0, kNone, kNoGraph, 0, kWhite16, 0, C16(2, 4, 6), C16(3, 4, 6)},
          {"d = t", 32, kDirect, 255, kNone, kNoGraph, 0, C32(77, 66, 55), 0, C32(77, 66, 55, 9), 0x10100},
          {"d = t", 16, kDirect, 255, kNone, kNoGraph, 0, C16(7, 6, 5), 0, C16(7, 6, 5), 0x800},
          {"white from white", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(255, 255, 255, 0x80), 0x10100},
          {"white from (254,254,255)", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(254, 254, 255), 0x10100},
          {"white from (254,253,255)", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(254, 253, 255), 0},
          {"white from (253,255,255)", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(253, 255, 255), 0x100},
          {"(200,100,50) - (3,101,20)", 32, kDirect, 255, kNone, kNoGraph, 0, C32(3, 101, 20), 0,
           C32(200, 100, 50, 0x80), C32(199, 1, 30)},
          {"(20,40,10) - (5,41,3)", 16, kDirect, 255, kNone, kNoGraph, 0, C16(5, 41, 3), 0, C16(20, 40, 10),
           C16(17, 0, 7)},
          {"white from 0xFFFF", 16, kDirect, 255, kNone, kNoGraph, 0, kWhite16, 0, kWhite16, 0x800},
          {"white from R 29", 16, kDirect, 255, kNone, kNoGraph, 0, kWhite16, 0, C16(29, 63, 31), 0},
          {"a = 255, flag set: amount 255", 32, kAlpha, 255, kNone, kNoGraph, 1, kWhite32, 255, kWhite32, 0x10100},
          {"a = 255, flag clear: amount 253", 32, kAlpha, 255, kNone, kNoGraph, 0, kWhite32, 255, kWhite32,
           C32(3, 3, 2)},
          {"a = 0, flag set: skipped", 32, kAlpha, 255, kNone, kNoGraph, 1, kWhite32, 0, C32(1, 2, 3, 4),
           C32(1, 2, 3, 4)},
          {"a = 0, flag clear: amount 0", 32, kAlpha, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(2, 2, 3, 4),
           C32(3, 3, 3, 0)},
          {"bright 0: amount 0", 16, kDirect, 255, 0, kNoGraph, 0, kWhite16, 0, C16(2, 4, 6), C16(3, 4, 6)},
      });
}

// The product is divided by 256, not 255, so white is not neutral: 255 * 255 / 256 gives 254, and
// 1 falls to 0. At 16 bits the fields divide by 32 and 64, which turns white over white into (30,
// 62, 30), or 0xF7DE. Repeated draws therefore darken the destination a little each time.
TEST(ZkMemImgBlitCases, Mode4Multiplication) {
  // Alpha and graph scale the source before the product, so a weight of 0 gives black instead of
  // leaving the pixel. That holds for alpha 0 with the flag set as well, where modes 0, 1 and 3
  // skip the pixel. Byte 3 of the destination survives in all the 32-bit rows.
  RunCases(
      4, {
             {"white: 255 to 254, 1 to 0, byte 3 kept", 32, kDirect, 0, kNone, kNoGraph, 0, kWhite32, 0,
              C32(255, 1, 0, 0x5A), C32(254, 0, 0, 0x5A)},
             {"the parameter plays no part", 32, kDirect, 255, kNone, kNoGraph, 0, kWhite32, 0, C32(255, 1, 0, 0x5A),
              C32(254, 0, 0, 0x5A)},
             {"black gives 0", 32, kDirect, 77, kNone, kNoGraph, 0, 0, 0, C32(200, 100, 50, 3), C32(0, 0, 0, 3)},
             {"bright byte 0 gives 0", 32, kDirect, 0, 0xFF00FF, kNoGraph, 0, kWhite32, 0, kWhite32, C32(254, 0, 254)},
             {"g = 0 gives 0", 32, kDirect, 0, kNone, 0, 0, kWhite32, 0, C32(200, 100, 50, 3), C32(0, 0, 0, 3)},
             {"g = 255, s = d = 255", 32, kDirect, 0, kNone, 255, 0, kWhite32, 0, kWhite32, C32(253, 253, 253)},
             {"a = 255, flag set", 32, kAlpha, 0, kNone, kNoGraph, 1, kWhite32, 255, kWhite32, C32(254, 254, 254)},
             {"a = 255, flag clear", 32, kAlpha, 0, kNone, kNoGraph, 0, kWhite32, 255, kWhite32, C32(253, 253, 253)},
             {"a = 0, flag set: black", 32, kAlpha, 0, kNone, kNoGraph, 1, kWhite32, 0, C32(9, 9, 9, 0x42),
              C32(0, 0, 0, 0x42)},
             {"a = 0, flag clear: black", 32, kAlpha, 0, kNone, kNoGraph, 0, kWhite32, 0, C32(9, 9, 9, 0x42),
              C32(0, 0, 0, 0x42)},
             {"white over white", 16, kDirect, 0, kNone, kNoGraph, 0, kWhite16, 0, kWhite16, 0xF7DE},
             {"bright R 128 over white", 16, kDirect, 0, 0x80FFFF, kNoGraph, 0, kWhite16, 0, kWhite16, C16(14, 62, 30)},
             {"black gives 0", 16, kPal, 0, kNone, kNoGraph, 0, 0, 0, kWhite16, 0},
         });
}

// The target is 255 minus the source, and bright scales that inverted value: bright 0 pulls toward
// 0, not toward 255. With 0x808080 over black the target is 128, and 128 * 255 / 256 is 127.5, so
// 127.
TEST(ZkMemImgBlitCases, Mode10TowardTheInvertedSource) {
  // Even p = 255 is a weight of 255 / 256 at 32 bits, rounded down. Going from 200 to a target of
  // 100 the step is -99.6, so -100, and arrives; going from 100 to 200 it is 99 and stops at 199.
  // At 16 bits p = 255 gives the exact complement, and smaller parameters round toward zero: p =
  // 128 takes 0 to (15, 31, 15) and white to (16, 32, 16).
  RunCases(
      10,
      {
          {"p = 0: unchanged", 32, kDirect, 0, kNone, kNoGraph, 0, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"g = 0: unchanged", 32, kDirect, 255, kNone, 0, 0, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"p = 255: reaches the target from above", 32, kDirect, 255, kNone, kNoGraph, 0, C32(255, 155, 0), 0,
           C32(255, 200, 0, 0x21), C32(0, 100, 254, 0x21)},
          {"p = 255: stops short from below", 32, kDirect, 255, kNone, kNoGraph, 0, C32(55, 0, 0), 0, C32(100, 0, 0),
           C32(199, 254, 254)},
          {"p = 1", 32, kDirect, 1, kNone, kNoGraph, 0, C32(255, 0, 0), 0, C32(255, 0, 0), C32(254, 0, 0)},
          {"g = 255, p = 255", 32, kDirect, 255, kNone, 255, 0, C32(0, 255, 0), 0, C32(0, 255, 0), C32(253, 1, 253)},
          {"g = a = 255, p = 255", 32, kAlpha, 255, kNone, 255, 0, C32(0, 255, 0), 255, C32(0, 255, 0),
           C32(252, 2, 252)},
          {"a = 255, flag set", 32, kAlpha, 255, kNone, kNoGraph, 1, 0, 255, 0, C32(254, 254, 254)},
          {"a = 255, flag clear", 32, kAlpha, 255, kNone, kNoGraph, 0, 0, 255, 0, C32(253, 253, 253)},
          {"a = 0, flag set: unchanged", 32, kAlpha, 255, kNone, kNoGraph, 1, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"a = 0, flag clear: unchanged", 32, kAlpha, 255, kNone, kNoGraph, 0, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"bright 0: target 0", 32, kDirect, 255, 0, kNoGraph, 0, 0, 0, C32(200, 200, 200, 7), C32(0, 0, 0, 7)},
          {"bright 0x808080, black source", 32, kDirect, 255, 0x808080, kNoGraph, 0, 0, 0, 0, C32(127, 127, 127)},
          {"p = 255: the complement", 16, kDirect, 255, kNone, kNoGraph, 0, 0, 0, 0x1234, 0xFFFF},
          {"p = 255: the complement of white", 16, kDirect, 255, kNone, kNoGraph, 0, kWhite16, 0, 0x1234, 0},
          {"p = 1: nothing changes", 16, kDirect, 1, kNone, kNoGraph, 0, 0, 0, 0, 0},
          {"p = 128: 0 under 0", 16, kDirect, 128, kNone, kNoGraph, 0, 0, 0, 0, 0x7BEF},
          {"p = 128: white under white", 16, kDirect, 128, kNone, kNoGraph, 0, kWhite16, 0, kWhite16, 0x8410},
          {"bright 0x808080, black source", 16, kDirect, 255, 0x808080, kNoGraph, 0, 0, 0, 0, 0x7BEF},
      });
}

// First the product of mode 4, then a fade from the destination toward it, so a weight of 0 leaves
// the pixel where mode 4 would blacken it. For 200 and a source of 128 the product is 100, and p =
// 128 goes half way to 150. Weights multiply before the fade: black over 200 ends at 0 when
// opaque, at 1 with alpha or graph 255, and at 2 with both.
TEST(ZkMemImgBlitCases, Mode11FadedMultiplication) {
  // At 16 bits the rounding of the fade matters, because white times white is only one step below
  // white. Without a graph p = 254 rounds that step to nothing and white stays, while with a graph
  // even g = 1 rounds it down to a full step. The last two rows differ only in a bright byte for
  // R, and the source's R is 0, so the change of G from 2 to 1 comes from the form used, not from
  // the colour: 9 * 199 / 256 is just under 7, and 9 - 7 = 2 is the finer result.
  RunCases(
      11,
      {
          {"p = 0: unchanged", 32, kDirect, 0, kNone, kNoGraph, 0, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"g = 0: unchanged", 32, kDirect, 255, kNone, 0, 0, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"a = 0: unchanged", 32, kAlpha, 255, kNone, kNoGraph, 0, 0, 0, C32(1, 2, 3, 4), C32(1, 2, 3, 4)},
          {"p = 255: the product", 32, kDirect, 255, kNone, kNoGraph, 0, C32(128, 128, 128), 0, C32(200, 200, 200, 6),
           C32(100, 100, 100, 6)},
          {"p = 128: half way", 32, kDirect, 128, kNone, kNoGraph, 0, C32(128, 128, 128), 0, C32(200, 200, 200, 6),
           C32(150, 150, 150, 6)},
          {"white source, p = 1: one lower", 32, kDirect, 1, kNone, kNoGraph, 0, kWhite32, 0, C32(200, 1, 0),
           C32(199, 0, 0)},
          {"black source, opaque", 32, kDirect, 255, kNone, kNoGraph, 0, 0, 0, C32(200, 200, 200), 0},
          {"black source, alpha 255", 32, kAlpha, 255, kNone, kNoGraph, 0, 0, 255, C32(200, 200, 200), C32(1, 1, 1)},
          {"black source, g = 255", 32, kDirect, 255, kNone, 255, 0, 0, 0, C32(200, 200, 200), C32(1, 1, 1)},
          {"black source, g = a = 255", 32, kAlpha, 255, kNone, 255, 0, 0, 255, C32(200, 200, 200), C32(2, 2, 2)},
          {"a = 255, flag set: opaque form", 32, kAlpha, 255, kNone, kNoGraph, 1, 0, 255, C32(200, 200, 200), 0},
          {"G 63 under 32 at p = 128", 16, kDirect, 128, kNone, kNoGraph, 0, C16(0, 32, 0), 0, C16(0, 63, 0),
           C16(0, 47, 0)},
          {"white over white, p = 254: table fade keeps", 16, kDirect, 254, kNone, kNoGraph, 0, kWhite16, 0, kWhite16,
           kWhite16},
          {"white over white, p = 255", 16, kDirect, 255, kNone, kNoGraph, 0, kWhite16, 0, kWhite16, 0xF7DE},
          {"white over white, g = 1: shift fade lowers", 16, kDirect, 1, kNone, 1, 0, kWhite16, 0, kWhite16, 0xF7DE},
          {"fine green", 16, kAlpha, 255, kNone, kNoGraph, 0, C16(0, 1, 31), 200, C16(31, 9, 10), C16(6, 2, 9)},
          {"no fine green with bright", 16, kAlpha, 255, 0xFEFFFF, kNoGraph, 0, C16(0, 1, 31), 200, C16(31, 9, 10),
           C16(6, 1, 9)},
      });
}

}  // namespace
