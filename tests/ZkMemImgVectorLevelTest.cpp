// The vector level is honoured by every draw with vector forms: at level 0 none of them runs,
// at level 1 only SSE2 forms, and AVX2 forms at level 2 only. The forms give the same pixels
// at every level (ZkMemImgVectorTest), so only the counts of their calls
// (g_MemImgVectorEntries) can show which ran; on a processor without AVX2 an AVX2 form at
// level 1 would stop the program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZkMemImgDraw.h"
#include "ZkMemImgKernelSimd.h"
#include "ZkMemImgTestSupport.h"

namespace {

using MemImgKernel::g_MemImgVectorEntries;
using MemImgKernel::g_MemImgVectorLevel;
using MemImgKernel::MemImgVectorLevelSupported;

struct Entries {
  uint64_t sse2, avx2;
};

Entries Counted() { return {g_MemImgVectorEntries[0].load(), g_MemImgVectorEntries[1].load()}; }

// The images of the draws: 32-bit and 565, opaque, with alpha and paletted sources, and an
// 8-bit blend graph; wide enough for every vector width.
struct Images {
  TestImage dest32{97, 61, 1};
  TestImage dest16{97, 61, 0};
  TestImage opaque32{40, 30, 1};
  TestImage alpha32{40, 30, 1, 0, 1};
  TestImage pal32{40, 30, 1, 1};
  TestImage opaque16{40, 30, 0};
  TestImage alpha16{40, 30, 0, 0, 1};
  TestImage graph{40, 30, 2};

  Images() {
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++) {
        opaque32.Set(x, y, C32(x * 6, y * 8, 77, 255));
        alpha32.Set(x, y, C32(x * 6, y * 8, 77, (x * 37 + y * 11) & 255));
        pal32.Set(x, y, (x + y) & 255);
        opaque16.Set(x, y, C16(x & 31, y * 2, 9));
        alpha16.Set(x, y, C16(x & 31, y * 2, 9) | uint32_t((x * 37 + y * 11) & 255) << 16);
        graph.Set(x, y, (x * 5 + y) & 255);
      }
    for (int i = 0; i < 256; i++) pal32.SetPalette(i, C32(i, 255 - i, i / 2));
    dest32.Fill(C32(10, 20, 30, 40));
    dest16.Fill(C16(3, 40, 20));
  }
};

struct Case {
  std::string name;
  std::function<void(Images&)> draw;
};

std::vector<Case> Cases() {
  const int32_t up[4] = {3, 2, 90, 58};       // about twice the source's size
  const int32_t down[4] = {70, 40, 50, 25};   // smaller, mirrored both ways
  const int32_t box[4] = {1, 1, 96, 60};
  const MemImgTriangleVertex tri[3] = {{2, 2, 0, 0}, {95, 10, 39, 0}, {20, 58, 0, 29}};
  std::vector<Case> cases;
  auto add = [&](const std::string& name, std::function<void(Images&)> draw) { cases.push_back({name, draw}); };
  for (int mode : {0, 1, 2}) {
    const std::string m = " in mode " + std::to_string(mode);
    auto state = [mode]() { SetMemImgDraw(mode, 200, 0xFFFFFF, 0, 0, 97, 61); };
    add("plain blit, 32-bit" + m, [=](Images& im) {
      state();
      MemImgDraw_Image(im.dest32.get(), im.opaque32.get(), 5, 7, 0, nullptr);
    });
    add("plain blit, 32-bit alpha" + m, [=](Images& im) {
      state();
      MemImgDraw_Image(im.dest32.get(), im.alpha32.get(), 5, 7, 1, nullptr);
    });
    add("plain blit, 32-bit with blend graph" + m, [=](Images& im) {
      state();
      MemImgDraw_Image(im.dest32.get(), im.opaque32.get(), 5, 7, 0, im.graph.get());
    });
    add("plain blit, paletted" + m, [=](Images& im) {
      state();
      MemImgDraw_Image(im.dest32.get(), im.pal32.get(), 5, 7, 0, nullptr);
    });
    add("plain blit, 565 alpha" + m, [=](Images& im) {
      state();
      MemImgDraw_Image(im.dest16.get(), im.alpha16.get(), 5, 7, 1, nullptr);
    });
    add("stretch up, 32-bit" + m, [=](Images& im) {
      state();
      MemImgDraw_Stretched(im.dest32.get(), im.opaque32.get(), up, 0, nullptr);
    });
    add("stretch down, 32-bit alpha" + m, [=](Images& im) {
      state();
      MemImgDraw_Stretched(im.dest32.get(), im.alpha32.get(), down, 1, nullptr);
    });
    add("stretch up, 565" + m, [=](Images& im) {
      state();
      MemImgDraw_Stretched(im.dest16.get(), im.opaque16.get(), up, 0, nullptr);
    });
    add("rotation, 32-bit" + m, [=](Images& im) {
      state();
      MemImgDraw_Rotated(im.dest32.get(), im.opaque32.get(), 48, 30, 0.5f, 1.5f, 1.5f, 0, 0, 0, nullptr);
    });
    add("rotation, 565 alpha" + m, [=](Images& im) {
      state();
      MemImgDraw_Rotated(im.dest16.get(), im.alpha16.get(), 48, 30, 0.5f, 1.5f, 1.5f, 1, 0, 0, nullptr);
    });
    add("textured triangle, 32-bit alpha" + m, [=](Images& im) {
      state();
      MemImgDraw_Triangle(im.dest32.get(), im.alpha32.get(), tri, 1, nullptr, 0);
    });
    add("filled box, 32-bit" + m, [=](Images& im) {
      state();
      MemImgDraw_FilledBox(im.dest32.get(), box, C32(200, 100, 50));
    });
    add("filled box, 565" + m, [=](Images& im) {
      state();
      MemImgDraw_FilledBox(im.dest16.get(), box, C16(20, 50, 10));
    });
    add("filled circle, 32-bit" + m, [=](Images& im) {
      state();
      MemImgDraw_Circle(im.dest32.get(), 48, 30, 28, C32(1, 2, 3), 1, 0, 0);
    });
  }
  return cases;
}

TEST(ZkMemImgVectorLevel, EachLevelKeepsToItsForms) {
  BuildMemImgBlendTables();
  Images im;
  ASSERT_TRUE(im.dest32.ok() && im.dest16.ok() && im.alpha16.ok() && im.pal32.ok() && im.graph.ok());
  const int top = MemImgVectorLevelSupported();
  uint64_t avx2AtLevel2 = 0;
  for (const Case& c : Cases()) {
    for (int level = 0; level <= top; level++) {
      SCOPED_TRACE(c.name + " at level " + std::to_string(level));
      g_MemImgVectorLevel = level;
      const Entries before = Counted();
      c.draw(im);
      const Entries after = Counted();
      if (level == 0) {
        EXPECT_EQ(after.sse2, before.sse2) << "an SSE2 form ran at level 0";
      }
      if (level == 1) {
        EXPECT_GT(after.sse2, before.sse2) << "no SSE2 form ran at level 1";
      }
      if (level < 2) {
        EXPECT_EQ(after.avx2, before.avx2) << "an AVX2 form ran below level 2";
      } else {
        EXPECT_GT(after.sse2 + after.avx2, before.sse2 + before.avx2) << "no vector form ran at level 2";
        avx2AtLevel2 += after.avx2 - before.avx2;
      }
    }
  }
  // The plain blits, at least, run their AVX2 forms where the processor has AVX2.
  if (top == 2) {
    EXPECT_GT(avx2AtLevel2, 0u);
  }
  g_MemImgVectorLevel = MemImgVectorLevelSupported();
}

// A stretched copy repeats a drawn row where two destination rows show one source row, but
// not onto a view over its own source: there each row reads the source as the rows before it
// left it. A 2 x 3 image, its lower 2 x 2 stretched mirrored to twice its height onto the
// whole image: row 0 takes row 1 mirrored; row 1 is drawn over itself, pixel 0 first (b1),
// then pixel 1 from the pixel 0 just written (b1 again); row 2 likewise from itself.
TEST(ZkMemImgVectorLevel, StretchOntoItsOwnSourceReadsRowByRow) {
  BuildMemImgBlendTables();
  const uint32_t a[3] = {C32(1, 2, 3), C32(4, 5, 6), C32(7, 8, 9)};
  const uint32_t b[3] = {C32(11, 12, 13), C32(14, 15, 16), C32(17, 18, 19)};
  for (int level = 0; level <= MemImgVectorLevelSupported(); level++) {
    SCOPED_TRACE("level " + std::to_string(level));
    g_MemImgVectorLevel = level;
    TestImage image(2, 3, 1);
    ASSERT_TRUE(image.ok());
    for (int y = 0; y < 3; y++) {
      image.Set(0, y, a[y]);
      image.Set(1, y, b[y]);
    }
    MEMIMG lower;
    std::memset(&lower, 0, sizeof lower);
    MakeMemImgSubView(&lower, image.get(), 0, 1, 2, 2);
    ASSERT_EQ(IsMemImgValid(&lower), 1);
    SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, 2, 3);
    const int32_t rect[4] = {2, 0, 0, 4};
    MemImgDraw_Stretched(image.get(), &lower, rect, 0, nullptr);
    ReleaseMemImg(&lower);
    const uint32_t want[3][2] = {{b[1], a[1]}, {b[1], b[1]}, {b[2], b[2]}};
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 2; x++) EXPECT_EQ(image.Get(x, y), want[y][x]) << "pixel (" << x << ", " << y << ")";
  }
  g_MemImgVectorLevel = MemImgVectorLevelSupported();
}

}  // namespace

// Mode 0 filled boxes and plain copies of every width from 1 to 70 pixels and a few longer
// ones, starting at every pixel of a 16-byte span, at every level: a copy's rows are written
// in pieces (up to a 16-byte boundary, whole cache lines, then what is left), a box's by
// stores that may overlap. Every pixel in the rectangle takes the colour or its source pixel,
// and every pixel around it stays.
TEST(ZkMemImgVectorLevel, BoxesAndCopiesOfEveryWidthAndStart) {
  BuildMemImgBlendTables();
  std::vector<int> widths;
  for (int w = 1; w <= 70; w++) widths.push_back(w);
  for (int w : {127, 128, 129, 255, 257}) widths.push_back(w);
  for (int level = 0; level <= MemImgVectorLevelSupported(); level++) {
    g_MemImgVectorLevel = level;
    for (int type : {1, 0}) {
      const int perSpan = type == 1 ? 4 : 8;  // pixels in 16 bytes
      const uint32_t colour = type == 1 ? C32(200, 100, 50, 9) : C16(20, 50, 10);
      const uint32_t around = type == 1 ? C32(1, 2, 3, 4) : C16(1, 2, 3);
      TestImage source(300, 3, type);
      ASSERT_TRUE(source.ok());
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < 300; x++) source.Set(x, y, type == 1 ? C32(x, y * 40, x ^ 85, x * 3) : C16(x & 31, x / 5, y));
      for (int w : widths)
        for (int start = 0; start < perSpan; start++)
          for (int copy = 0; copy < 2; copy++) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << (type == 1 ? 32 : 16) << "-bit "
                                            << (copy ? "copy" : "box") << ", width " << w << ", from " << start);
            TestImage dst(w + 2 * perSpan, 5, type);
            ASSERT_TRUE(dst.ok());
            dst.Fill(around);
            SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, w + 2 * perSpan, 5);
            const int x0 = start;
            MEMIMG part;
            std::memset(&part, 0, sizeof part);
            if (copy) {
              MakeMemImgSubView(&part, source.get(), 300 - w - (start * 7) % (300 - w + 1), 0, w, 3);
              ASSERT_EQ(IsMemImgValid(&part), 1);
              MemImgDraw_Image(dst.get(), &part, x0, 1, 0, nullptr);
            } else {
              const int32_t box[4] = {x0, 1, x0 + w, 4};
              MemImgDraw_FilledBox(dst.get(), box, colour);
            }
            const int bytes = type == 1 ? 4 : 2;
            for (int y = 0; y < 5; y++)
              for (int x = 0; x < w + 2 * perSpan; x++) {
                const bool in = y >= 1 && y < 4 && x >= x0 && x < x0 + w;
                uint32_t want = around;
                if (in && !copy) want = colour;
                if (in && copy) {
                  want = 0;
                  std::memcpy(&want, part.Pixels + (y - 1) * part.Base->Pitch + (x - x0) * bytes, bytes);
                }
                ASSERT_EQ(dst.Get(x, y), want) << "pixel (" << x << ", " << y << ")";
              }
            if (copy) ReleaseMemImg(&part);
          }
    }
  }
  g_MemImgVectorLevel = MemImgVectorLevelSupported();
}

// Mode 0 filled boxes against a plain fill of the same bytes: every width from 1 to 70
// pixels (up to four vectors of 16-bit pixels at the AVX2 level, and spans narrower than a
// vector, written by two stores that overlap), the widths around 128, 256 and 640 (runs of
// vectors on boundaries, with a first and last vector off them), starting at every pixel of a
// 32-byte span and, for 32-bit rows, 1 to 3 bytes off the pixel grid, on rows whose pitch is
// and is not a whole number of 32-byte vectors (so that rows start at different places
// against the boundaries), at every level. The whole pixel memory is compared byte for byte:
// the box's bytes hold the colour from the box's first byte on, every other byte is kept.
TEST(ZkMemImgVectorLevel, ColourBoxesMatchAPlainFillAtEveryPlacement) {
  BuildMemImgBlendTables();
  std::vector<int> widths;
  for (int w = 1; w <= 70; w++) widths.push_back(w);
  for (int w : {95, 96, 97, 127, 128, 129, 255, 256, 257, 639, 640, 641}) widths.push_back(w);
  for (int level = 0; level <= MemImgVectorLevelSupported(); level++) {
    g_MemImgVectorLevel = level;
    for (int type : {1, 0}) {
      const int bytes = type == 1 ? 4 : 2, perSpan = 32 / bytes;
      const uint32_t colour = type == 1 ? C32(0xC8, 0x64, 0x32, 0x09) : C16(20, 50, 10);
      for (int pad = 0; pad < 2; pad++)
        for (int w : widths) {
          // An image at least a 32-byte span wider than the box on each side, whose pitch is
          // (pad 0) or is not (pad 1) a multiple of 32, and the bytes it holds before each draw.
          int width = w + 2 * perSpan;
          while (((width * bytes + 15) / 16 * 16) % 32 != pad * 16) width++;
          TestImage image(width, 6, type);
          ASSERT_TRUE(image.ok());
          const size_t memory = image.MemoryBytes();
          const int pitch = image.base()->Pitch;
          uint8_t* const pixels = image.get()->Pixels;
          std::vector<uint8_t> was(memory);
          for (size_t i = 0; i < memory; i++) was[i] = uint8_t(i * 131 + 7);
          for (int off = 0; off < (type == 1 ? 4 : 2); off++)
            for (int start = 0; start < perSpan && !testing::Test::HasFailure(); start++) {
              SCOPED_TRACE(testing::Message() << "level " << level << ", " << 8 * bytes << "-bit, " << off
                                              << " bytes off the grid, pitch " << pitch << ", width " << w
                                              << ", from " << start);
              std::memcpy(pixels, was.data(), memory);
              MEMIMG view = *image.get();
              view.Pixels += off;
              // The box covers rows 1 to 4; a view off the grid leaves its last pixel out.
              SetMemImgDraw(0, 255, 0xFFFFFF, 0, 0, off == 0 ? width : width - 1, 6);
              const int32_t box[4] = {start, 1, start + w, 5};
              MemImgDraw_FilledBox(&view, box, colour);
              std::vector<uint8_t> want = was;
              for (int y = 1; y < 5; y++)
                for (int x = start; x < start + w; x++)
                  std::memcpy(want.data() + size_t(off + y * pitch + x * bytes), &colour, size_t(bytes));
              if (std::memcmp(want.data(), pixels, memory) != 0) {
                size_t i = 0;
                while (want[i] == pixels[i]) i++;
                FAIL() << "byte " << i << " (row " << i / size_t(pitch) << ", byte " << i % size_t(pitch)
                       << " of it) is " << int(pixels[i]) << ", a plain fill gives " << int(want[i]);
              }
            }
        }
    }
  }
  g_MemImgVectorLevel = MemImgVectorLevelSupported();
}
