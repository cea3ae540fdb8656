// Software image records (set-up, sub-views, release, presets), the software draw state
// and the blend tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif
#include "ZkColorConvertInternal.h"
#include "ZkMemImg.h"

#if defined(MORVANE_HOST_BUILD)
// Lets an impossible allocation return null, as the library's heap does, instead of
// stopping the sanitizer run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Zeroing matters because a MEMIMG on the stack starts with undefined contents. SetupMemImg
// refuses a record that is already set up and tells so from Magic, so a zero Magic is what lets it
// proceed.
MEMIMG Empty() {
  MEMIMG m;
  std::memset(&m, 0, sizeof m);
  return m;
}

TEST(ZkMemImg, SetupPitchFlagsAndPresets) {
  // The first four fields are the arguments of SetupMemImg. The rest are what must be stored,
  // which can differ from what was asked for, hence the separate storedPaletted and storedAlpha.
  struct Case {
    int pixelType, paletted, alpha, width;
    int storedPaletted, storedAlpha, bytesPerPixel, pitch;
    int depth;
    // The masks describe colours, not necessarily the stored pixel: a paletted image has one-byte
    // indices, yet keeps the masks of its palette entries. Type 0 with alpha widens the pixel to 4
    // bytes, leaving the colour in the low 16 bits and putting alpha in bits 16 to 23.
    uint32_t r, g, b, a;
    bool palette;
  };
  // Pitch is width times bytes per pixel, rounded up to a multiple of 16. Five 2-byte pixels take
  // 10 bytes and get 16; ten 4-byte pixels take 40 and get 48; 640 at 2 bytes is already a
  // multiple and stays 1280.
  const Case cases[] = {
      {0, 0, 0, 640, 0, 0, 2, 1280, 16, 0xF800, 0x07E0, 0x001F, 0, false},
      {0, 0, 0, 5, 0, 0, 2, 16, 16, 0xF800, 0x07E0, 0x001F, 0, false},
      {1, 0, 0, 3, 0, 0, 4, 16, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, false},
      {2, 0, 0, 17, 0, 0, 1, 32, 8, 0xFF, 0xFF, 0xFF, 0xFF, false},
      {0, 0, 1, 640, 0, 1, 4, 2560, 32, 0xF800, 0x07E0, 0x001F, 0x00FF0000, false},
      {1, 0, 1, 10, 0, 1, 4, 48, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, false},
      // A paletted image drops the alpha flag; type 2 drops both.
      {0, 1, 1, 20, 1, 0, 1, 32, 8, 0xF800, 0x07E0, 0x001F, 0, true},
      {1, 1, 1, 16, 1, 0, 1, 16, 8, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, true},
      {2, 1, 1, 3, 0, 0, 1, 16, 8, 0xFF, 0xFF, 0xFF, 0xFF, false},
      {1, 0, 0, 0, 0, 0, 4, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.pixelType << " paletted " << c.paletted << " alpha " << c.alpha
                                    << " width " << c.width);
    MEMIMG img = Empty();
    ASSERT_EQ(SetupMemImg(&img, c.width, 4, 0x1234, c.pixelType, c.paletted, c.alpha), 0);
    EXPECT_EQ(IsMemImgValid(&img), 1);
    EXPECT_EQ(img.Magic, MEMIMG_MAGIC);
    EXPECT_EQ(img.Width, c.width);
    EXPECT_EQ(img.Height, 4);
    const MemImgBase* b = img.Base;
    EXPECT_EQ(img.Pixels, b->PixelMemory);
    EXPECT_EQ(b->RefCount, 1);
    EXPECT_EQ(b->TransColorOn, 1);
    EXPECT_EQ(b->TransColor, 0x1234u);
    EXPECT_EQ(b->PixelType, c.pixelType);
    EXPECT_EQ(b->Paletted, c.storedPaletted);
    EXPECT_EQ(b->HasAlpha, c.storedAlpha);
    EXPECT_EQ(b->Pitch, c.pitch);
    // Compares pointers, so the image must refer to the shared preset itself. Mind the argument
    // order: PickMemImgColorFormat takes alpha before paletted, SetupMemImg takes paletted before
    // alpha.
    EXPECT_EQ(b->Format, PickMemImgColorFormat(c.pixelType, c.storedAlpha, c.storedPaletted));
    EXPECT_EQ(b->Format->bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(b->Format->bitDepth, c.depth);
    EXPECT_EQ(b->Format->rMask, c.r);
    EXPECT_EQ(b->Format->gMask, c.g);
    EXPECT_EQ(b->Format->bMask, c.b);
    EXPECT_EQ(b->Format->aMask, c.a);
    EXPECT_EQ(b->Palette != nullptr, c.palette);
    if (c.palette) {
      // A palette has 256 entries in the colour size of the pixel type, so 512 bytes for type 0
      // and 1024 for type 1, and must start out zeroed.
      const int entryBytes = c.pixelType == 0 ? 2 : 4;
      for (int i = 0; i < 256 * entryBytes; i++) ASSERT_EQ(b->Palette[i], 0) << "palette byte " << i;
    }
    // Every row is writable (the sanitizer build checks the bounds).
    if (c.width > 0) std::memset(img.Pixels, 0x5A, static_cast<size_t>(b->Pitch) * 4);
    ReleaseMemImg(&img);
    EXPECT_EQ(img.Magic, 0u);
    EXPECT_EQ(img.Base, nullptr);
  }
}

TEST(ZkMemImg, PresetsAreSharedAndTheSingleChannelPresetReadsOneByte) {
  // Type 2 ignores both flags, so asking with both set and with neither must give the same
  // pointer.
  const ColorFormat* s = PickMemImgColorFormat(2, 1, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, PickMemImgColorFormat(2, 0, 0));
  EXPECT_EQ(s->kind, 0);
  EXPECT_EQ(s->bytesPerPixel, 1);
  EXPECT_EQ(s->bitDepth, 8);
  EXPECT_EQ(s->rWidth, 8);
  EXPECT_EQ(s->aWidth, 8);
  // With no shift and a mask of 0xFF for every channel, red, green, blue and alpha are all read
  // from the same byte.
  EXPECT_EQ(s->rShift + s->gShift + s->bShift + s->aShift, 0);
  EXPECT_EQ(s->unusedMask, 0u);
  EXPECT_EQ(s->maxPaletteIndex, 0);
  EXPECT_EQ(PickMemImgColorFormat(0, 0, 0), PickMemImgColorFormat(0, 0, 0));
  EXPECT_NE(PickMemImgColorFormat(0, 1, 0), PickMemImgColorFormat(1, 1, 0));
  EXPECT_EQ(PickMemImgColorFormat(3, 0, 0), nullptr);
  EXPECT_EQ(PickMemImgColorFormat(-1, 0, 0), nullptr);
}

// Copies between software images run the converter's dedicated pair loops only while every
// preset with mask colours is one of its named layouts.
TEST(ZkMemImg, MaskPresetsAreNamedConverterLayouts) {
  EXPECT_EQ(ColorConvert_LayoutOf(PickMemImgColorFormat(0, 0, 0)), kLayoutR5G6B5);
  EXPECT_EQ(ColorConvert_LayoutOf(PickMemImgColorFormat(0, 1, 0)), kLayoutR5G6B5A8);
  EXPECT_EQ(ColorConvert_LayoutOf(PickMemImgColorFormat(1, 0, 0)), kLayoutXRGB8);
  EXPECT_EQ(ColorConvert_LayoutOf(PickMemImgColorFormat(1, 1, 0)), kLayoutARGB8);
}

TEST(ZkMemImg, SetupRefusals) {
  MEMIMG img = Empty();
  ASSERT_EQ(SetupMemImg(&img, 8, 8, 0, 1, 0, 0), 0);
  // A byte copy of the whole record lets memcmp catch a change to any field when the second set-up
  // is refused.
  MEMIMG before = img;
  EXPECT_EQ(SetupMemImg(&img, 16, 16, 0, 0, 0, 0), -1);  // already set up
  EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
  EXPECT_EQ(img.Base->PixelType, 1);
  ReleaseMemImg(&img);

  // A negative size, or one whose pitch cannot be held, is refused with nothing kept.
  const int refused[][3] = {{-1, 4, 1}, {4, -1, 1}, {INT_MAX / 4 + 1, 1, 1}, {INT_MAX, 1, 0}};
  // INT_MAX / 4 + 1 is the smallest width that overflows at 4 bytes per pixel: 536870912 * 4 is
  // 2147483648, one more than an int holds. The last entry does the same at 2 bytes per pixel.
  for (const auto& r : refused) {
    MEMIMG bad = Empty();
    EXPECT_EQ(SetupMemImg(&bad, r[0], r[1], 0, r[2], 0, 0), -1) << r[0] << " x " << r[1];
    EXPECT_EQ(IsMemImgValid(&bad), 0);
    EXPECT_EQ(bad.Base, nullptr);
  }
}

TEST(ZkMemImg, EmptyRecordWithAStaleBaseGetsAFreshOne) {
  MemImgBase stale;
  // A recognisable fill makes a stray write visible. If set-up or release used the old Base
  // pointer, for instance to change its RefCount, the comparison with the copy would fail.
  std::memset(&stale, 0x11, sizeof stale);
  MemImgBase copy = stale;
  MEMIMG img = Empty();
  img.Base = &stale;  // e.g. left over in caller storage; Magic says "not set up"
  ASSERT_EQ(SetupMemImg(&img, 8, 2, 0, 0, 1, 0), 0);
  EXPECT_NE(img.Base, &stale);
  EXPECT_EQ(std::memcmp(&stale, &copy, sizeof copy), 0);
  ReleaseMemImg(&img);
  ReleaseMemImg(&img);
  EXPECT_EQ(std::memcmp(&stale, &copy, sizeof copy), 0);
}

TEST(ZkMemImg, SubViews) {
  MEMIMG parent = Empty();
  ASSERT_EQ(SetupMemImg(&parent, 40, 30, 0, 1, 0, 0), 0);
  // Read while the parent is alive: ReleaseMemImg clears parent.Base, and the row offset is still
  // needed afterwards to look into the outer view.
  const int pitch = parent.Base->Pitch;

  MEMIMG view = Empty();
  MakeMemImgSubView(&view, &parent, 0, 0, 40, 30);  // the parent's full size
  ASSERT_EQ(IsMemImgValid(&view), 1);
  EXPECT_EQ(view.Pixels, parent.Pixels);
  EXPECT_EQ(parent.Base->RefCount, 2);
  ReleaseMemImg(&view);
  EXPECT_EQ(parent.Base->RefCount, 1);

  // Refused rectangles leave the view record exactly as it was.
  struct Rect {
    int x, y, w, h;
  };
  // In the INT_MAX entries x + w or y + h does not fit in an int, so a bounds check that simply
  // adds the two could overflow and let the rectangle through.
  const Rect refused[] = {{0, 0, 41, 30}, {0, 0, 40, 31}, {-1, 0, 4, 4},   {0, -1, 4, 4},
                          {10, 10, -2, 4}, {10, 10, 4, -2}, {1, 0, INT_MAX, 1}, {0, 1, 1, INT_MAX}};
  for (const auto& r : refused) {
    MEMIMG untouched;
    // A non-zero fill is used so that a refusal which merely cleared the record would be noticed
    // too.
    std::memset(&untouched, 0xAB, sizeof untouched);
    MEMIMG copy = untouched;
    MakeMemImgSubView(&untouched, &parent, r.x, r.y, r.w, r.h);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
  EXPECT_EQ(parent.Base->RefCount, 1);

  // A view of a view: offsets add up, bounds are the inner view's.
  MEMIMG outer = Empty(), inner = Empty();
  MakeMemImgSubView(&outer, &parent, 5, 3, 20, 10);
  MakeMemImgSubView(&inner, &outer, 2, 1, 18, 9);
  ASSERT_EQ(IsMemImgValid(&inner), 1);
  // Offsets add up to x = 5 + 2 = 7 pixels of 4 bytes and y = 3 + 1 = 4 rows of the parent's
  // pitch, which views share.
  EXPECT_EQ(inner.Pixels, parent.Pixels + 4 * pitch + 7 * 4);
  MEMIMG tooWide = Empty();
  // Starting at 2, a width of 19 ends at 21, past the outer view's 20, although the parent's 40
  // columns would have room for it.
  MakeMemImgSubView(&tooWide, &outer, 2, 1, 19, 9);
  EXPECT_EQ(IsMemImgValid(&tooWide), 0);
  // One reference each for parent, outer and inner; the refused view must not have added one.
  EXPECT_EQ(parent.Base->RefCount, 3);

  // The parent goes first; the views keep the pixels alive until the last release.
  inner.Pixels[0] = 0x77;
  ReleaseMemImg(&parent);
  EXPECT_EQ(IsMemImgValid(&parent), 0);
  EXPECT_EQ(outer.Base->RefCount, 2);
  // The byte written through inner is found again through outer, where inner begins 2 pixels in
  // and one row down.
  EXPECT_EQ(outer.Pixels[2 * 4 + pitch], 0x77);
  ReleaseMemImg(&outer);
  EXPECT_EQ(inner.Base->RefCount, 1);
  ReleaseMemImg(&inner);
  ReleaseMemImg(&inner);  // a second release does nothing

  MEMIMG fromEmpty = Empty(), emptyParent = Empty();
  // An empty rectangle would fit even a 0 by 0 parent, so the refusal has to come from the parent
  // not being set up.
  MakeMemImgSubView(&fromEmpty, &emptyParent, 0, 0, 0, 0);
  EXPECT_EQ(IsMemImgValid(&fromEmpty), 0);
}

TEST(ZkMemImg, ScreenImageTakesTheDefaultColorType) {
  // The default colour type is shared state that outlives the test, which leaves it at 0.
  AssignMemImgDefaultColorType(1);
  MEMIMG screen;
  std::memset(&screen, 0x3C, sizeof screen);  // garbage: cleared first
  // A type of -1 asks for the default assigned above.
  ASSERT_EQ(InitScreenMemImg(&screen, 640, 480, -1), 0);
  EXPECT_EQ(screen.Base->PixelType, 1);
  EXPECT_EQ(screen.Base->Pitch, 2560);
  EXPECT_EQ(screen.Base->TransColor, 0u);
  EXPECT_EQ(screen.Base->TransColorOn, 1);
  EXPECT_EQ(screen.Base->Palette, nullptr);
  EXPECT_EQ(screen.Base->HasAlpha, 0);
  ReleaseMemImg(&screen);

  AssignMemImgDefaultColorType(0);
  ASSERT_EQ(InitScreenMemImg(&screen, 640, 480, -1), 0);
  EXPECT_EQ(screen.Base->PixelType, 0);
  EXPECT_EQ(screen.Base->Pitch, 1280);
  ReleaseMemImg(&screen);
  ASSERT_EQ(InitScreenMemImg(&screen, 64, 48, 1), 0);  // an explicit type wins
  EXPECT_EQ(screen.Base->PixelType, 1);
  ReleaseMemImg(&screen);
}

#if defined(MORVANE_HOST_BUILD)
TEST(ZkMemImg, NothingLeaks) {
  const int before = HostLiveBlocks();
  MEMIMG a = Empty(), v = Empty();
  ASSERT_EQ(SetupMemImg(&a, 33, 7, 0, 0, 1, 0), 0);  // base, palette, pixels
  MakeMemImgSubView(&v, &a, 1, 1, 2, 2);
  ReleaseMemImg(&a);
  // The view still holds a reference to the base, so blocks remain live until it is released too.
  EXPECT_GT(HostLiveBlocks(), before);
  ReleaseMemImg(&v);
  EXPECT_EQ(HostLiveBlocks(), before);
  MEMIMG bad = Empty();
  EXPECT_EQ(SetupMemImg(&bad, INT_MAX, 1, 0, 1, 0, 0), -1);
  EXPECT_EQ(HostLiveBlocks(), before);
}
#endif

TEST(ZkMemImg, FailedPixelAllocationKeepsNothing) {
#if defined(MORVANE_HOST_BUILD)
  const int before = HostLiveBlocks();
#endif
  // Base and palette are allocated before the pixel memory, which cannot be had.
  MEMIMG bad = Empty();
  // INT_MAX - 15 is a multiple of 16 and paletted pixels take one byte, so the pitch still fits in
  // an int and the pitch check passes. Multiplied by the height it comes to about 2^62 bytes,
  // which makes the allocation itself fail.
  EXPECT_EQ(SetupMemImg(&bad, INT_MAX - 15, INT_MAX, 0, 1, 1, 0), -1);
  EXPECT_EQ(IsMemImgValid(&bad), 0);
  EXPECT_EQ(bad.Base, nullptr);
#if defined(MORVANE_HOST_BUILD)
  EXPECT_EQ(HostLiveBlocks(), before);
#endif
  // The record can be set up afterwards as if nothing had happened.
  ASSERT_EQ(SetupMemImg(&bad, 4, 4, 0, 1, 1, 0), 0);
  ReleaseMemImg(&bad);
}

TEST(ZkMemImg, DrawStateSetters) {
  const int32_t area[4] = {10, 20, 630, 470};
  EXPECT_EQ(AssignMemImgDrawArea(area), 0);
  EXPECT_EQ(AssignMemImgBlendMode(11, 300), 0);  // stored unchanged, not clamped
  EXPECT_EQ(AssignMemImgBright(0xFF808080u), 0);
  EXPECT_EQ(g_MemImgDrawState.DrawArea[0], 10);
  EXPECT_EQ(g_MemImgDrawState.DrawArea[3], 470);
  EXPECT_EQ(g_MemImgDrawState.BlendMode, 11);
  EXPECT_EQ(g_MemImgDrawState.BlendParam, 300);
  EXPECT_EQ(g_MemImgDrawState.Bright, 0xFF808080u);
  // Only the low 24 bits decide whether the brightness is white; the top byte is ignored.
  EXPECT_TRUE(IsMemImgBrightWhite(0x00FFFFFFu));
  EXPECT_TRUE(IsMemImgBrightWhite(0x12FFFFFFu));
  EXPECT_FALSE(IsMemImgBrightWhite(0x00FFFFFEu));
}

TEST(ZkMemImg, BlendTables) {
  ASSERT_EQ(BuildMemImgBlendTables(), 0);
  // Scaled[r][i] is i * r / 255 with the fraction dropped: S[128][31] is 3968 / 255, so 15.
  const auto& S = g_MemImgBlendTables.Scaled;
  // Diff is indexed by a signed difference plus 255, so index 255 means no difference. D[100][252]
  // stands for -3 and gives -300 / 255, so -1. Index 511 is past the largest difference, 255, and
  // must hold 0.
  const auto& D = g_MemImgBlendTables.Diff;
  struct Spot {
    const char* table;
    int value, expected;
  };
  const Spot spots[] = {
      {"S[128][31]", S[128][31], 15}, {"S[255][200]", S[255][200], 200}, {"S[1][254]", S[1][254], 0},
      {"S[2][128]", S[2][128], 1},    {"D[1][0]", D[1][0], -1},           {"D[1][1]", D[1][1], 0},
      {"D[128][0]", D[128][0], -128}, {"D[100][252]", D[100][252], -1},  {"D[100][258]", D[100][258], 1},
      {"D[255][0]", D[255][0], -255}, {"D[255][510]", D[255][510], 255},
  };
  for (const auto& s : spots) EXPECT_EQ(s.value, s.expected) << s.table;
  for (int r = 0; r < 256; r++) {
    EXPECT_EQ(S[r][255], r);
    EXPECT_EQ(D[r][255], 0);
    EXPECT_EQ(D[r][511], 0);
    for (int i = 0; i < 256; i++) {
      ASSERT_EQ(S[0][i], 0);
      ASSERT_EQ(S[255][i], i);
      ASSERT_EQ(S[r][i], i * r / 255);
    }
    for (int d = 0; d <= 255; d++) {
      // Truncation makes the table symmetric around index 255. With floor, D[1][1] would be -1
      // instead of 0, since -254 / 255 would round down.
      ASSERT_EQ(D[r][255 - d], -D[r][255 + d]) << r << " " << d;  // toward zero, not floor
      ASSERT_EQ(D[0][255 + d], 0);
      ASSERT_EQ(D[255][255 + d], d);
    }
  }
}

TEST(ZkMemImg, BlendGraphFactorTable) {
  // A reference to the shared table, so it shows the result of whichever
  // BuildBlendGraphFactorTable call ran last.
  const auto& G = g_MemImgBlendTables.GraphFactor;
  struct Case {
    int border, range;
    int spots[4][2];  // value, factor
  };
  // Border places the change from 0 to 255 and range sets how gradual it is. At 128 with range 0
  // the factor jumps from 0 at 127 through 128 to 255 at 129; at 200 with range 100 it climbs
  // about 2.5 per step, from 1 at 178 to 196 at 255.
  const Case cases[] = {
      {0, 0, {{0, 255}, {100, 255}, {255, 255}, {128, 255}}},
      {0, 255, {{0, 255}, {1, 255}, {200, 255}, {255, 255}}},
      {128, 0, {{0, 0}, {127, 0}, {128, 128}, {129, 255}}},
      {128, 255, {{0, 0}, {1, 1}, {128, 128}, {255, 255}}},
      {255, 0, {{0, 0}, {128, 0}, {254, 0}, {255, 1}}},
      {200, 100, {{177, 0}, {178, 1}, {179, 3}, {255, 196}}},
      // Out-of-range arguments are clamped: a range of -1 would divide by zero.
      {128, -1, {{127, 0}, {128, 128}, {129, 255}, {0, 0}}},
      {-20, 999, {{0, 255}, {77, 255}, {128, 255}, {255, 255}}},
      {400, 255, {{0, 0}, {254, 0}, {255, 1}, {128, 0}}},
  };
  for (const auto& c : cases) {
    BuildBlendGraphFactorTable(c.border, c.range);
    for (const auto& s : c.spots) EXPECT_EQ(G[s[0]], s[1]) << c.border << "/" << c.range << " at " << s[0];
  }
  // Border 128 with the full range gives the identity, so blend image values act directly as
  // factors.
  BuildBlendGraphFactorTable(128, 255);
  for (int v = 0; v < 256; v++) EXPECT_EQ(G[v], v);
  BuildBlendGraphFactorTable(200, 100);
  for (int v = 0; v <= 177; v++) EXPECT_EQ(G[v], 0) << v;
}

}  // namespace
