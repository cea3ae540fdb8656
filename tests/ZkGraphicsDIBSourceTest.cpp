// Windows bitmaps as Graph sources, on the running library: a Graph loaded from a DIB
// (header and rows, 24-bit and 8-bit with a palette, top-down and bottom-up, mirrored or
// not, with a separate alpha bitmap) reads back the DIB's pixels and leaves the caller's
// rows as they were; a transfer from a DIB section copies the section's rectangle at (x, y)
// into the Graph and comes back after the Graphs are restored; the refusals (no rows, a
// device bitmap, a format of another depth). One program per back end
// (ZK_DIB_TEST_BACK_END: 2 Direct3D 11, 0 software drawing).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkBaseImageDIB.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkGraphicsRestore.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphReadBack.h"

namespace {

constexpr int kBackEnd = ZK_DIB_TEST_BACK_END;
constexpr bool kDevice = kBackEnd != 0;

class LibraryLife : public ::testing::Environment {
 public:
  void SetUp() override {
    ChangeWindowMode(1);
    if (!kDevice) {
      ASSERT_EQ(SetHardwareDrawingRequest(0), 0);
    }
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
  }
  void TearDown() override { EndLibrary(); }
};
const ::testing::Environment* const g_life = ::testing::AddGlobalTestEnvironment(new LibraryLife);

constexpr uint32_t kRgb = 0x00FFFFFFu;

// Colours of the fixtures: every pixel distinct in its row and column, none the transparent
// colour (magenta).
uint32_t Colour(int x, int y) {
  return uint32_t(40 + x * 11) << 16 | uint32_t(30 + y * 17) << 8 | uint32_t(x * 7 + y * 5);
}
// The 8-bit fixture's palette and indices.
uint32_t PaletteColour(int i) { return uint32_t(i * 15) << 16 | uint32_t(250 - i * 9) << 8 | uint32_t(i * 4 + 20); }
int PaletteIndex(int x, int y) { return (x * 3 + y * 5) % 16; }
// The alpha bitmap's grey level.
int AlphaLevel(int x, int y) { return (x * 40 + y * 20 + 15) & 255; }

// A DIB as a caller hands one over: the header with its colour table, and the rows.
struct Dib {
  std::vector<uint8_t> header;
  std::vector<uint8_t> rows;
  int width = 0, height = 0;
};

// A width x height DIB of `bits` (24, or 8 with the 16-colour palette) whose image pixel
// (x, y) is `pixel(x, y)` (for 8 bits: PaletteColour(PaletteIndex(x, y))).
Dib MakeDib(int width, int height, int bits, bool topDown, uint32_t (*pixel)(int, int)) {
  Dib dib;
  dib.width = width;
  dib.height = height;
  const int colours = bits == 8 ? 16 : 0;
  dib.header.assign(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * 256, 0);
  BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(dib.header.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = topDown ? -height : height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = WORD(bits);
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biClrUsed = DWORD(colours);
  for (int i = 0; i < colours; i++) {
    const uint32_t c = PaletteColour(i);
    info->bmiColors[i] = RGBQUAD{BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 0};
  }
  const int rowBytes = (width * bits / 8 + 3) & ~3;
  dib.rows.assign(size_t(rowBytes) * height, 0xEE);
  for (int y = 0; y < height; y++) {
    uint8_t* row = &dib.rows[size_t(topDown ? y : height - 1 - y) * rowBytes];
    for (int x = 0; x < width; x++) {
      if (bits == 8) {
        row[x] = uint8_t(PaletteIndex(x, y));
      } else {
        const uint32_t c = pixel(x, y);
        row[x * 3] = uint8_t(c);
        row[x * 3 + 1] = uint8_t(c >> 8);
        row[x * 3 + 2] = uint8_t(c >> 16);
      }
    }
  }
  return dib;
}

uint32_t PaletteFixture(int x, int y) { return PaletteColour(PaletteIndex(x, y)); }
uint32_t Grey(int x, int y) { return uint32_t(AlphaLevel(x, y)) * 0x010101u; }

// Loads a Graph from the DIB pair (no alpha DIB when `alpha` is null) through the load road.
int LoadFromDib(const Dib* colour, const Dib* alpha, int mirror, const void* rows = nullptr) {
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  request.bitmapInfo = colour->header.data();
  request.bitmapBits = rows != nullptr ? rows : colour->rows.data();
  if (alpha != nullptr) {
    request.alphaBitmapInfo = alpha->header.data();
    request.alphaBitmapBits = alpha->rows.data();
  }
  return StartGraphLoadFromFile(&request, 0, -1, nullptr, 0, mirror, 0, 0, 0);
}

GraphRecord* Record(int handle) { return LookupGraphRecord(handle, 0); }

bool OnTheBackEnd() {
  return kDevice ? g_GraphicsState.devicePresent != 0 && g_GraphicsWinState.selector == kBackEnd
                 : g_GraphicsState.devicePresent == 0;
}

class DibSource : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnTheBackEnd()) GTEST_SKIP() << "the library did not start on this program's back end";
  }
};

// --- Loads from a DIB -----------------------------------------------------------------------

struct LoadCase {
  const char* name;
  int bits;
  bool topDown;
  int mirror;
};

TEST_F(DibSource, ALoadedGraphReadsBackTheDibsPixels) {
  const LoadCase cases[] = {
      {"24-bit top-down", 24, true, 0},   {"24-bit bottom-up", 24, false, 0}, {"8-bit top-down", 8, true, 0},
      {"8-bit bottom-up", 8, false, 0},   {"24-bit top-down mirrored", 24, true, 1},
      {"8-bit bottom-up mirrored", 8, false, 1},
  };
  constexpr int w = 13, h = 7;  // odd sizes: padded rows
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Dib dib = MakeDib(w, h, c.bits, c.topDown, c.bits == 8 ? PaletteFixture : Colour);
    const std::vector<uint8_t> rowsBefore = dib.rows;
    const int graph = LoadFromDib(&dib, nullptr, c.mirror);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(dib.rows, rowsBefore) << "the caller's rows are not touched";
    EXPECT_EQ(Record(graph)->width, w);
    EXPECT_EQ(Record(graph)->height, h);
    const std::vector<uint32_t> px = ReadGraphPixels(graph);
    ASSERT_EQ(px.size(), size_t(w * h));
    int wrong = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const int sx = c.mirror != 0 ? w - 1 - x : x;
        const uint32_t want = c.bits == 8 ? PaletteFixture(sx, y) : Colour(sx, y);
        if ((px[size_t(y) * w + x] & kRgb) != want && wrong++ < 3) {
          ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << px[size_t(y) * w + x] << ", want " << want;
        }
      }
    }
    // The Graph keeps a copy of what it was made from, the right way round.
    ASSERT_NE(Record(graph)->restore, nullptr);
    ASSERT_NE(Record(graph)->restore->image, nullptr);
    const BaseImage* kept = Record(graph)->restore->image;
    EXPECT_NE(kept->pixels, static_cast<const void*>(dib.rows.data()));
    EXPECT_EQ(ReadPixelAsARGB8(kept, 0, 0) & kRgb, c.bits == 8 ? PaletteFixture(c.mirror ? w - 1 : 0, 0)
                                                              : Colour(c.mirror ? w - 1 : 0, 0));
    ReleaseGraph(graph);
  }
}

TEST_F(DibSource, TheAlphaBitmapGivesTheGraphsAlpha) {
  constexpr int w = 6, h = 5;
  const Dib colour = MakeDib(w, h, 24, false, Colour);
  const Dib alpha = MakeDib(w, h, 24, true, Grey);
  for (int mirror : {0, 1}) {
    SCOPED_TRACE(mirror);
    const int graph = LoadFromDib(&colour, &alpha, mirror);
    ASSERT_GE(graph, 0);
    const std::vector<uint32_t> px = ReadGraphPixels(graph);
    ASSERT_EQ(px.size(), size_t(w * h));
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        const int sx = mirror != 0 ? w - 1 - x : x;
        const uint32_t p = px[size_t(y) * w + x];
        EXPECT_EQ(int(p >> 24), AlphaLevel(sx, y)) << x << ", " << y;
        EXPECT_EQ(p & kRgb, Colour(sx, y)) << x << ", " << y;
      }
    }
    ASSERT_NE(Record(graph)->restore, nullptr);
    EXPECT_NE(Record(graph)->restore->alphaImage, nullptr);
    ReleaseGraph(graph);
  }
}

TEST_F(DibSource, LoadsWithoutUsableBitmapsFail) {
  const Dib colour = MakeDib(4, 4, 24, true, Colour);
  Dib broken = MakeDib(4, 4, 24, true, Grey);
  reinterpret_cast<BITMAPINFOHEADER*>(broken.header.data())->biWidth = 0;
  Dib noAlphaRows = MakeDib(4, 4, 24, true, Grey);

  struct Refusal {
    const char* name;
    const Dib* colour;
    const void* rows;
    const Dib* alpha;
    const void* alphaRows;
  };
  const Refusal refusals[] = {
      {"no colour rows", &colour, nullptr, nullptr, nullptr},
      {"a colour header of width 0", &broken, broken.rows.data(), nullptr, nullptr},
      {"an alpha header of width 0", &colour, colour.rows.data(), &broken, broken.rows.data()},
      {"no alpha rows", &colour, colour.rows.data(), &noAlphaRows, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    LoadGraphRequest request;
    InitLoadGraphRequest(&request);
    request.bitmapInfo = r.colour->header.data();
    request.bitmapBits = r.rows;
    if (r.alpha != nullptr) {
      request.alphaBitmapInfo = r.alpha->header.data();
      request.alphaBitmapBits = r.alphaRows;
    }
    EXPECT_EQ(StartGraphLoadFromFile(&request, 0, -1, nullptr, 0, 0, 0, 0, 0), -1);
  }
}

// --- Transfers from a DIB section -------------------------------------------------------------

// A top-down 24-bit DIB section of the DIB (the library's own maker) and its format.
struct Section {
  HBITMAP bitmap = nullptr;
  ColorFormat format{};
  explicit Section(const Dib& dib) {
    SetRGB24ColorFormat(&format);
    bitmap = static_cast<HBITMAP>(CreateDIBGraph(dib.header.data(), dib.rows.data(), 0, &format));
  }
  ~Section() {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
};

// A Graph of w x h filled with one colour.
int FilledGraph(int w, int h, int r, int g, int b) {
  GraphSetupParams p;
  InitGraphSetupParamsPlain(&p, 32, 0, 0);
  const int graph = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  if (graph >= 0) {
    EXPECT_EQ(FillGraphWhole(graph, r, g, b, 255, 0), 0);
  }
  return graph;
}

// The Graph shows the section's rectangle of its size at (x, y).
void ExpectSectionAt(int graph, int gw, int gh, int x, int y) {
  const std::vector<uint32_t> px = ReadGraphPixels(graph);
  ASSERT_EQ(px.size(), size_t(gw * gh));
  int wrong = 0;
  for (int j = 0; j < gh; j++) {
    for (int i = 0; i < gw; i++) {
      const uint32_t got = px[size_t(j) * gw + i] & kRgb;
      if (got != Colour(x + i, y + j) && wrong++ < 3) {
        ADD_FAILURE() << "(" << i << ", " << j << "): " << std::hex << got << ", want " << Colour(x + i, y + j);
      }
    }
  }
}

TEST_F(DibSource, ATransferFromADibSectionCopiesItsRectangleAtXYAndSurvivesARestore) {
  constexpr int w = 20, h = 12, gw = 8, gh = 6, x = 9, y = 4;
  const Dib dib = MakeDib(w, h, 24, true, Colour);
  Section section(dib);
  ASSERT_NE(section.bitmap, nullptr);
  ASSERT_EQ(section.format.bitDepth, 24);
  const int graph = FilledGraph(gw, gh, 0, 0, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(TransferBitmapOrImageToGraph(&section.format, section.bitmap, nullptr, 1, nullptr, nullptr, x, y, graph),
            0);
  ExpectSectionAt(graph, gw, gh, x, y);

  // The Graph keeps a copy of the section's pixels, not a view of them.
  ASSERT_NE(Record(graph)->restore, nullptr);
  const BaseImage* kept = Record(graph)->restore->image;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->width, w);
  EXPECT_EQ(kept->height, h);
  DIBSECTION info{};
  ASSERT_EQ(GetObjectA(section.bitmap, sizeof info, &info), int(sizeof info));
  EXPECT_NE(kept->pixels, info.dsBm.bmBits);
  // Overwrite the section: the restore must not read it again.
  std::memset(info.dsBm.bmBits, 0, size_t(info.dsBm.bmWidthBytes) * h);

  if (kDevice) {
    // A device rebuild empties every texture; the restore refills the Graph.
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_NE(GHw_IsDeviceValid(), 0);
    ASSERT_EQ(RunGraphRestore(), 0);
  } else {
    ASSERT_EQ(FillGraphWhole(graph, 0, 0, 0, 255, 0), 0);
    ASSERT_EQ(RestoreAllGraphs(), 0);
  }
  ExpectSectionAt(graph, gw, gh, x, y);
  ReleaseGraph(graph);
}

TEST_F(DibSource, TheAlphaSectionOfATransferGivesTheAlpha) {
  constexpr int w = 6, h = 4;
  const Dib colourDib = MakeDib(w, h, 24, true, Colour);
  const Dib alphaDib = MakeDib(w, h, 24, false, Grey);
  Section colour(colourDib), alpha(alphaDib);
  ASSERT_NE(colour.bitmap, nullptr);
  ASSERT_NE(alpha.bitmap, nullptr);
  GraphSetupParams p;
  InitGraphSetupParamsPlain(&p, 32, 1, 0);
  const int graph = CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(TransferBitmapOrImageToGraph(&colour.format, colour.bitmap, alpha.bitmap, 1, nullptr, nullptr, 0, 0, graph),
            0);
  const std::vector<uint32_t> px = ReadGraphPixels(graph);
  ASSERT_EQ(px.size(), size_t(w * h));
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      EXPECT_EQ(px[size_t(y) * w + x], uint32_t(AlphaLevel(x, y)) << 24 | Colour(x, y)) << x << ", " << y;
    }
  }
  ASSERT_NE(Record(graph)->restore, nullptr);
  EXPECT_NE(Record(graph)->restore->alphaImage, nullptr);
  ReleaseGraph(graph);
}

TEST_F(DibSource, BitmapsThatAreNotSectionsOfTheFormatsDepthAreRefused) {
  const Dib dib = MakeDib(8, 8, 24, true, Colour);
  Section good(dib);
  ASSERT_NE(good.bitmap, nullptr);
  // A device bitmap: no pixel pointer.
  HBITMAP device = CreateBitmap(8, 8, 1, 32, nullptr);
  ASSERT_NE(device, nullptr);
  ColorFormat argb{};
  SetARGB8ColorFormat(&argb);

  struct Refusal {
    const char* name;
    const ColorFormat* format;
    HBITMAP bitmap;
    HBITMAP alpha;
  };
  const Refusal refusals[] = {
      {"no bitmap", &good.format, nullptr, nullptr},
      {"no format", nullptr, good.bitmap, nullptr},
      {"a device bitmap", &good.format, device, nullptr},
      {"a format of another depth", &argb, good.bitmap, nullptr},
      {"an alpha bitmap that is a device bitmap", &good.format, good.bitmap, device},
  };
  const int graph = FilledGraph(8, 8, 1, 2, 3);
  ASSERT_GE(graph, 0);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TransferBitmapOrImageToGraph(r.format, r.bitmap, r.alpha, 1, nullptr, nullptr, 0, 0, graph), -1);
    EXPECT_EQ(ReadGraphPixels(graph)[0] & kRgb, 0x010203u) << "nothing copied";
    EXPECT_EQ(KeepGraphRestoreData(0, graph, nullptr, r.format, r.bitmap, r.alpha, nullptr, 0, nullptr, 0, nullptr,
                                   nullptr, 0, 0, 0, -1, 0),
              r.bitmap != nullptr ? -1 : 0);
  }
  DeleteObject(device);
  ReleaseGraph(graph);
}

}  // namespace
