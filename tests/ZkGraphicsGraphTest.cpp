// Graph handles, shared image bodies, loading, pixel transfer and restore, over a device
// with known texture limits (ZkGraphicsFakeBackEnd): the tile grid and draw tiles, shared
// bodies and their single release, divided loads of a small PNG, the refusals, restore
// data and the restore itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Morvane.h"
#include "ZkGraphicsDraw.h"
#include "ZkASyncLoad.h"
#include "ZkBaseImageLoad.h"
#include "ZkFile.h"
#include "ZkGraphicsFakeBackEnd.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMovie.h"
#include "ZkGraphicsRestore.h"
#include "ZkGraphicsTestPng.h"
#include "ZkHandle.h"
#include "ZkMemory.h"
#include "ZkSystemCore.h"
#include "ZkThread.h"

#if defined(_WIN32)
#include "ZkLogFileSupport.h"
#else
#include "HostSupport.h"
#endif

namespace fs = std::filesystem;

namespace {

// Drives the Graph code through its public calls and checks the outcome in three places: the
// handle's record and its shared body, the calls and pixels kept by the recording back end, and
// the log. Each test starts from the fixture's fresh state, makes Graphs from blank sizes,
// generated PNG data or files, and leaves remaining handles to the tear-down. Checks that need
// recorded calls are guarded by kFakeBackEnd, and checks of the native log are compiled out on
// Windows.
typedef std::basic_string<ZkWChar> WideText;

// Converts one UTF-16 unit to one ZkWChar, without joining surrogate pairs.
WideText Wide(const std::u16string& text) { return WideText(text.begin(), text.end()); }

WideText Wide(const fs::path& path) { return Wide(path.u16string()); }

// The colour of cell `c` of the divided test picture, and a small pattern inside it.
uint32_t CellPixel(int x, int y) {
  // Red names the cell, green the column inside it and blue the row, so one pixel value tells
  // where it came from. CellPixel(40, 0) is cell 1, column 8: red 0x60, green 0x08, blue 0x00,
  // that is 0xFF600800. Cells 0 to 3 give the reds 0x20, 0x60, 0xA0 and 0xE0; from x = 128 on the
  // red value no longer fits its byte and cells repeat.
  const uint32_t cell = uint32_t(x / 32);
  return 0xFF000000u | (cell * 0x40 + 0x20) << 16 | uint32_t(x % 32) << 8 | uint32_t(y);
}

#if !defined(_WIN32)
// The native log keeps message formats unfilled, so the texts searched for still contain %s and
// %d.
bool LogHas(const std::u16string& text) { return HostLogText().find(text) != std::u16string::npos; }
#endif

// Gives each test a device that takes textures of at most 256 pixels a side and only powers of
// two, which forces larger or odd sizes into several tiles. The helpers make blank Graphs and look
// records up by handle; a lookup of a deleted handle gives null.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The base image module is set up once and stays up for the tests that follow; only the
    // graphics state is made anew each time.
    if (g_BaseImageState.initialised == 0) SetupBaseImageModule();
#if defined(_WIN32)
    SelectStreamFunctions(nullptr);
#endif
    SetUpFakeGraphics(1, 256, 1);
#if !defined(_WIN32)
    // Cleared last, so that lines logged during the set-up cannot satisfy a test's search.
    HostLogClear();
#endif
  }
  void TearDown() override { TearDownFakeGraphics(); }

  static GraphSetupParams Plain() {
    GraphSetupParams p;
    InitGraphSetupParamsPlain(&p, 32, 0, 0);
    return p;
  }
  static int Blank(int w, int h) {
    // Passes 0 for every option after the size, which makes the Graph at once; the asynchronous
    // test passes a 1 among them to have it queued. The result is the handle, or -1 when refused.
    const GraphSetupParams p = Plain();
    return CreateBlankGraph(&p, w, h, 0, 0, 0, 0, 0);
  }
  static GraphRecord* Record(int handle) { return LookupGraphRecord(handle, 0); }
};

// --- Bodies, tiles and sub-rectangles -----------------------------------------------------

TEST_F(GraphTest, TileGridOfAWideImageOnSmallPowerOfTwoTextures) {
  const int base = Blank(300, 200);
  ASSERT_GE(base, 0);
  const GraphImageBody* body = Record(base)->body;
  ASSERT_EQ(body->tileCount, 4);
  // The width splits into powers of two that fill it exactly: 300 = 256 + 32 + 8 + 4, each tile
  // starting where the last one ends. The height is not split: 200 rows sit in one 256-high
  // texture, so used and texture height differ.
  const int widths[4] = {256, 32, 8, 4}, xs[4] = {0, 256, 288, 296};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(body->tiles[i].x, xs[i]);
    EXPECT_EQ(body->tiles[i].y, 0);
    EXPECT_EQ(body->tiles[i].textureWidth, widths[i]);
    EXPECT_EQ(body->tiles[i].usedWidth, widths[i]);
    EXPECT_EQ(body->tiles[i].textureHeight, 256);
    EXPECT_EQ(body->tiles[i].usedHeight, 200);
  }
  EXPECT_EQ(body->formatIndex, 7);
  EXPECT_EQ(body->refCount, 1);

  // The right half covers all four tiles, the left 100 pixels only the first.
  const int right = MakeSubRectGraph(150, 0, 150, 200, base);
  ASSERT_GE(right, 0);
  const GraphRecord* r = Record(right);
  ASSERT_EQ(r->drawTileCount, 4);
  // The part spans columns 150 to 300. Tile 0 gives its last 256 - 150 = 106 columns, read from
  // column 150; the other tiles are taken whole and follow at 106, 106 + 32 = 138 and 138 + 8 =
  // 146.
  const int dest[4] = {0, 106, 138, 146}, src[4] = {150, 0, 0, 0}, size[4] = {106, 32, 8, 4};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->drawTiles[i].destX, dest[i]);
    EXPECT_EQ(r->drawTiles[i].srcX, src[i]);
    EXPECT_EQ(r->drawTiles[i].width, size[i]);
    EXPECT_EQ(r->drawTiles[i].height, 200);
    EXPECT_EQ(r->drawTiles[i].tile, &body->tiles[i]);
  }
  const GraphDrawTile& t0 = r->drawTiles[0];
  // Corner positions are in pixels of the Graph, texture coordinates in fractions of the texture.
  // Columns 150 to 256 of a 256-wide texture give u from 150/256 to 1, and 200 used rows of 256
  // give v = 200/256.
  EXPECT_FLOAT_EQ(t0.corner[0].u, 150.0f / 256.0f);
  EXPECT_FLOAT_EQ(t0.corner[1].x, 106.0f);
  EXPECT_FLOAT_EQ(t0.corner[1].u, 1.0f);
  EXPECT_FLOAT_EQ(t0.corner[3].y, 200.0f);
  EXPECT_FLOAT_EQ(t0.corner[3].v, 200.0f / 256.0f);
  // Top-left lies above the falling diagonal, bottom-right below it.
  EXPECT_EQ(t0.cornerAboveDiagonal[0], 1);
  EXPECT_EQ(r->drawTiles[3].cornerAboveDiagonal[3], 0);

  const int left = MakeSubRectGraph(0, 0, 100, 200, base);
  ASSERT_GE(left, 0);
  EXPECT_EQ(Record(left)->drawTileCount, 1);
  EXPECT_EQ(Record(left)->drawTiles[0].width, 100);
  // One reference each for the base and the two parts.
  EXPECT_EQ(body->refCount, 3);
}

// A body takes at most 256 tiles: 4096 x 4096 on 256-pixel textures fills exactly that,
// 4100 x 4096 would need 17 x 16 and is refused with a log line that says why.
TEST_F(GraphTest, ABodyOfMoreThan256TilesIsRefusedWithALogLine) {
  const int full = Blank(4096, 4096);
  ASSERT_GE(full, 0);
  EXPECT_EQ(Record(full)->body->tileCount, 256);
  // Released before the handles are counted, so the count below holds only what the refused call
  // might add.
  ReleaseGraph(full);
  const int handles = CountGraphHandles();
  EXPECT_EQ(Blank(4100, 4096), -1);
  EXPECT_EQ(CountGraphHandles(), handles) << "no handle is left behind";
#if !defined(_WIN32)
  EXPECT_TRUE(LogHas(u"テクスチャの枚数が上限の %d 枚を超えるため %dx%d の画像は作成できません"));
#endif
}

TEST_F(GraphTest, MoreThanFourDrawTilesGrowTheRecord) {
  // 1300 pixels on 256-pixel textures: five of 256, then 16 and 4.
  const int wide = Blank(1300, 10);
  ASSERT_GE(wide, 0);
  EXPECT_EQ(Record(wide)->body->tileCount, 7);
  EXPECT_EQ(Record(wide)->drawTileCount, 7);
  // 1280 = 5 * 256 and 1024 = 4 * 256, so the two parts fall on either side of the four draw tiles
  // a record has room for.
  const int five = MakeSubRectGraph(0, 0, 1280, 10, wide);
  const int four = MakeSubRectGraph(0, 0, 1024, 10, wide);
  ASSERT_GE(five, 0);
  ASSERT_GE(four, 0);
  const GraphRecord* r5 = Record(five);
  EXPECT_EQ(r5->drawTileCount, 5);
  // The handle's own size must cover the header part of the record plus five draw tiles, or the
  // fifth would lie outside the handle's memory.
  EXPECT_GE(size_t(r5->header.size), offsetof(GraphRecord, drawTiles) + 5 * sizeof(GraphDrawTile));
  EXPECT_EQ(r5->drawTiles[4].destX, 1024);
  EXPECT_EQ(r5->drawTiles[4].width, 256);
  const GraphRecord* r4 = Record(four);
  EXPECT_EQ(r4->drawTileCount, 4);
  // Four tiles fit the built-in array, so the record keeps its registered size.
  EXPECT_EQ(size_t(r4->header.size), sizeof(GraphRecord));
}

TEST_F(GraphTest, BodiesOfMoreThan256TilesAndLargeDrawableBodiesAreRefused) {
  const int handles = CountGraphHandles();
  EXPECT_GE(Blank(4096, 4096), 0) << "16 x 16 tiles";
  // One column over 4096 needs a seventeenth tile across: 17 * 16 = 272, above the limit of 256.
  EXPECT_EQ(Blank(4097, 4096), -1) << "17 x 16 tiles";
  // A drawable Graph has to fit a single texture. At a limit of 256 a width of 300 is refused,
  // where a plain Graph would be tiled, and 256 x 200 is accepted.
  GraphSetupParams target;
  InitGraphSetupParamsRenderTarget(&target, 32, 0);
  EXPECT_EQ(CreateBlankGraph(&target, 300, 200, 0, 0, 0, 0, 0), -1);
  EXPECT_GE(CreateBlankGraph(&target, 256, 200, 0, 0, 0, 0, 0), 0);
  // Two of the four calls succeeded, and the refused ones must not leave a handle behind.
  EXPECT_EQ(CountGraphHandles(), handles + 2);
}

TEST_F(GraphTest, SquareOnlyDevicesGetSquareTiles) {
  // Set after the fixture's set-up and before the Graph is made, because the tile grid is laid out
  // at creation.
  g_GraphicsState.squareTexturesOnly = 1;
  const int graph = Blank(64, 16);
  ASSERT_GE(graph, 0);
  const GraphImageBody* body = Record(graph)->body;
  ASSERT_EQ(body->tileCount, 4);
  for (int i = 0; i < 4; i++) {
    // With square textures the short side sets the tile size: 64 x 16 becomes four tiles of 16 x
    // 16 side by side.
    EXPECT_EQ(body->tiles[i].x, 16 * i);
    EXPECT_EQ(body->tiles[i].textureWidth, 16);
    EXPECT_EQ(body->tiles[i].textureHeight, 16);
  }
  EXPECT_EQ(Record(graph)->drawTileCount, 4);
}

TEST_F(GraphTest, SubRectanglesAreCheckedAndClipped) {
  const int base = Blank(64, 32);
  ASSERT_GE(base, 0);
  // The start must lie inside the Graph; only the size is clipped. From x = 60 a width of 8 would
  // reach 68, so 4 columns are left of 64, and from y = 30 two rows are left of 32.
  EXPECT_EQ(MakeSubRectGraph(64, 0, 8, 8, base), -1) << "x at the width";
  EXPECT_EQ(MakeSubRectGraph(0, 32, 8, 8, base), -1) << "y at the height";
  EXPECT_EQ(MakeSubRectGraph(-1, 0, 8, 8, base), -1);
  EXPECT_EQ(MakeSubRectGraph(0, 0, 8, 8, -1), -1);
  const int clipped = MakeSubRectGraph(60, 30, 8, 8, base);
  ASSERT_GE(clipped, 0);
  EXPECT_EQ(Record(clipped)->width, 4);
  EXPECT_EQ(Record(clipped)->height, 2);
  EXPECT_EQ(Record(clipped)->posX, 60);
  // A sub-rectangle of a sub-rectangle lies at the sum of both offsets.
  const int inner = MakeSubRectGraph(1, 1, 2, 1, clipped);
  ASSERT_GE(inner, 0);
  EXPECT_EQ(Record(inner)->posX, 61);
  EXPECT_EQ(Record(inner)->posY, 31);
  int w = 0, h = 0;
  // Gives the size of the whole body, not of the 2 x 1 part that was asked about.
  EXPECT_EQ(GetGraphTextureDimensions(inner, &w, &h), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  // The base and the two accepted parts; the four refused calls left no handle.
  EXPECT_EQ(CountGraphHandles(), 3);
}

TEST_F(GraphTest, DeletingTheBaseAndThenTheLastPartReleasesTheBodyOnce) {
  // Taken before the first Graph exists, so that the comparison at the end covers the records, the
  // body and its tiles.
  const int blocks = LiveMemoryBlocks();
  const int base = Blank(96, 32);
  ASSERT_GE(base, 0);
  GraphImageBody* body = Record(base)->body;
  int parts[3];
  for (int i = 0; i < 3; i++) {
    parts[i] = MakeSubRectGraph(32 * i, 0, 32, 32, base);
    ASSERT_GE(parts[i], 0);
  }
  // Every handle on the body holds one reference: the base and three parts.
  EXPECT_EQ(body->refCount, 4);
  // The base has no special standing. Deleting it only gives back its reference, and the body
  // lives on for the parts.
  EXPECT_EQ(DeleteHandle(base), 0);
  for (int part : parts) {
    ASSERT_NE(Record(part), nullptr);
    EXPECT_EQ(Record(part)->body, body) << "the parts stay drawable";
  }
  EXPECT_EQ(body->refCount, 3);
  DeleteHandle(parts[0]);
  DeleteHandle(parts[1]);
  EXPECT_EQ(body->refCount, 1);
  if (kFakeBackEnd) {
    EXPECT_EQ(g_FakeBackEnd.Count("ReleaseGraphTexture"), 0);
  }
  DeleteHandle(parts[2]);
  if (kFakeBackEnd) {
    ASSERT_EQ(g_FakeBackEnd.Count("ReleaseGraphTexture"), 1);
    // The body has been freed by now. Its old address is compared as a number with the recorded
    // one and must not be followed.
    EXPECT_EQ(g_FakeBackEnd.Named("ReleaseGraphTexture")[0].args[0], int64_t(reinterpret_cast<intptr_t>(body)));
  }
  EXPECT_EQ(LiveMemoryBlocks(), blocks);
}

TEST_F(GraphTest, SoftwareBodiesHoldAnImageAndViewsOfIt) {
  // Switching the device off after the set-up makes the Graph code keep pixels in memory instead
  // of textures.
  g_GraphicsState.devicePresent = 0;
  const int graph = Blank(32, 16);
  ASSERT_GE(graph, 0);
  const GraphRecord* r = Record(graph);
  EXPECT_EQ(r->body->request.texture, 0);
  EXPECT_EQ(r->body->formatIndex, 53);
  EXPECT_EQ(r->body->image.Width, 32);
  EXPECT_EQ(r->view.Width, 32);
  const int part = MakeSubRectGraph(8, 4, 8, 8, graph);
  ASSERT_GE(part, 0);
  const GraphRecord* p = Record(part);
  EXPECT_EQ(p->view.Width, 8);
  // A view owns no pixels; it points into the body's image. The part at (8, 4) starts four rows
  // down and eight pixels of 4 bytes to the right, so a view is valid only as long as the body.
  EXPECT_EQ(p->view.Pixels, r->body->image.Pixels + 4 * r->body->image.Base->Pitch + 8 * 4);
  DeleteHandle(graph);
  EXPECT_EQ(Record(part)->body->refCount, 1) << "the part keeps the body";
  EXPECT_EQ(Record(part)->view.Width, 8);
}

TEST_F(GraphTest, TheWhiteTextureIsMadeOnceAndDroppedAtAReset) {
  const int white = GetWhiteTextureGraph();
  ASSERT_GE(white, 0);
  EXPECT_EQ(GetWhiteTextureGraph(), white);
  EXPECT_EQ(Record(white)->width, 8);
  EXPECT_EQ(Record(white)->deleteOnReset, 1);
  ASSERT_NE(Record(white)->restore, nullptr);
  // The texture keeps its white image as restore data, so its contents can be put back after a
  // device loss.
  const BaseImage* kept = Record(white)->restore->image;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(ReadPixelAsARGB8(kept, 7, 7), 0xFFFFFFFFu);
  const int other = Blank(8, 8);
  // Only Graphs marked deleteOnReset go. The cached handle must go back to -1 with them, or the
  // next request would hand out a deleted Graph.
  EXPECT_EQ(DeleteGraphsMarkedForReset(), 0);
  EXPECT_EQ(Record(white), nullptr);
  EXPECT_NE(Record(other), nullptr);
  EXPECT_EQ(g_GraphicsState.whiteTextureGraph, -1);
  const int again = GetWhiteTextureGraph();
  EXPECT_GE(again, 0);
  // The new texture has a different handle value, so a stale copy of the old one does not come to
  // mean the new Graph.
  EXPECT_NE(again, white);
}

// --- Loading ------------------------------------------------------------------------------

TEST_F(GraphTest, DividedLoadOfAPngSharesOneBody) {
  const std::vector<uint8_t> png = zktest::MakeTestPng(96, 32, CellPixel);
  int handles[3] = {0, 0, 0};
  // Three parts in a grid of 3 x 1 cells of 32 x 32. The whole picture is loaded into a temporary
  // Graph first, the parts are cut from it, and that Graph is deleted, leaving the body with three
  // references.
  ASSERT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 3, 3, 1, 32, 32, handles), 0);
  EXPECT_EQ(CountGraphHandles(), 3) << "the temporary whole-image Graph is gone";
  const GraphImageBody* body = Record(handles[0])->body;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->refCount, 3);
  EXPECT_EQ(body->width, 96);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Record(handles[i])->body, body);
    EXPECT_EQ(Record(handles[i])->posX, 32 * i);
    EXPECT_EQ(Record(handles[i])->width, 32);
    // The part's place in the source picture, which a restore needs in order to refill it from its
    // own cell.
    EXPECT_EQ(Record(handles[i])->srcX, 32 * i);
  }
  // The parts share one restore record holding a copy of the file image.
  const GraphRestoreData* restore = Record(handles[0])->restore;
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(restore->refCount, 3);
  EXPECT_EQ(Record(handles[2])->restore, restore);
  // A copy of its own lets the caller free the PNG data after the load and still have the Graphs
  // restored.
  EXPECT_NE(restore->memoryImage, static_cast<const void*>(png.data()));
  EXPECT_EQ(restore->memorySize, int(png.size()));
  if (kFakeBackEnd) {
    ASSERT_EQ(g_FakeBackEnd.Count("CreateGraphTexture"), 1);
    // One upload for the whole body, not one per part: 96 * 32 = 3072 pixels.
    ASSERT_EQ(g_FakeBackEnd.Count("BltImageToGraph"), 1);
    EXPECT_EQ(g_FakeBackEnd.lastUploadPixels.size(), size_t(96 * 32));
    EXPECT_EQ(g_FakeBackEnd.lastUploadPixels[40], CellPixel(40, 0));
  }
}

TEST_F(GraphTest, DividedLoadsRefuseGridsThatDoNotFit) {
  const std::vector<uint8_t> png = zktest::MakeTestPng(96, 32, CellPixel);
  // The 7s are a marker: each entry must be overwritten with -1, so that the caller is not left
  // with a number that looks like a handle.
  int handles[4] = {7, 7, 7, 7};
  // Four columns of 32 on a 96-pixel image: the size message, every part handle deleted.
  EXPECT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 4, 4, 1, 32, 32, handles), -1);
  for (int h : handles) EXPECT_EQ(h, -1);
  EXPECT_EQ(CountGraphHandles(), 0);
#if !defined(_WIN32)
  EXPECT_TRUE(LogHas(u"分割後の総サイズが分割元の画像よりも大きい"));
#endif
  // More parts than grid cells, or an empty grid, are refused before any handle exists.
  const struct {
    // In turn: 4 parts in 3 * 1 cells, no columns, no rows, no parts. The cells are only 16 x 16,
    // so every grid would fit the picture and the size check cannot be what refuses them.
    int count, columns, rows;
  } bad[] = {{4, 3, 1}, {2, 0, 1}, {2, 2, 0}, {0, 1, 1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.count);
    int out[4] = {7, 7, 7, 7};
    EXPECT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, b.count, b.columns, b.rows, 16, 16,
                                         out),
              -1);
    EXPECT_EQ(CountGraphHandles(), 0);
  }
  // Reuse mode reads no cell past the grid either.
  int parts[3];
  ASSERT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 3, 3, 1, 32, 32, parts), 0);
  BaseImage image{};
  ASSERT_EQ(AllocARGB8BaseImage(96, 32, &image), 0);
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  // Here the handles exist already and are to be filled again. Three parts in a 1 x 1 grid are
  // refused; the same call with 3 x 1 cells goes through.
  EXPECT_EQ(CreateDivGraphFromGraphImage(&request.params, 1, -1, &image, nullptr, 3, 1, 1, 0, 32, 32.0f, 32, 32.0f,
                                         parts, 0, 0, 0),
            -1);
  EXPECT_EQ(CreateDivGraphFromGraphImage(&request.params, 1, -1, &image, nullptr, 3, 3, 1, 0, 32, 32.0f, 32, 32.0f,
                                         parts, 0, 0, 0),
            0);
  FreeBaseImagePixels(&image);
}

TEST_F(GraphTest, MirroredDividedLoadPutsTheRightMostCellFirst) {
  const std::vector<uint8_t> png = zktest::MakeTestPng(96, 32, CellPixel);
  LoadGraphRequest request;
  InitLoadGraphRequest(&request);
  int handles[3];
  ASSERT_EQ(StartDivGraphLoadFromSource(&request, 0, nullptr, png.data(), int(png.size()), nullptr, 0, 3, 3, 1, 0, 32,
                                        32.0f, 32, 32.0f, handles, 0, 1, 0),
            0);
  // The picture is turned before it is cut, so its first cell ends up on the right, at x = 64, and
  // the cell order is turned with it. Part 0 therefore still shows source cell 0, mirrored in
  // itself.
  EXPECT_EQ(Record(handles[0])->posX, 64);
  EXPECT_EQ(Record(handles[2])->posX, 0);
  if (kFakeBackEnd) {
    // The image went up mirrored: its right-most cell is the original first cell, turned.
    ASSERT_EQ(g_FakeBackEnd.lastUploadPixels.size(), size_t(96 * 32));
    // In the mirrored 96-wide picture column x holds source column 95 - x: 64 gives 31 and 0 gives
    // 95.
    EXPECT_EQ(g_FakeBackEnd.lastUploadPixels[64], CellPixel(31, 0));
    EXPECT_EQ(g_FakeBackEnd.lastUploadPixels[0], CellPixel(95, 0));
  }
}

TEST_F(GraphTest, LoadsFromFilesAndAMissingFile) {
  // The clock value in the folder name keeps separate runs from sharing files.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path folder = fs::temp_directory_path() / ("ZkGraphicsGraphTest" + std::to_string(stamp));
  fs::create_directories(folder);
  const std::vector<uint8_t> png = zktest::MakeTestPng(96, 32, CellPixel);
  {
    // The inner block closes the stream, so the file is completely written before it is loaded.
    std::ofstream out(folder / "Cells.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }

  const WideText missing = Wide(folder / "Missing.png");
  EXPECT_EQ(LoadGraphFileWide(missing.c_str(), 1, 0, 0), -1);
  EXPECT_EQ(CountGraphHandles(), 0);
#if !defined(_WIN32)
  EXPECT_TRUE(LogHas(u"画像ファイル %s がありません"));
#endif
  int parts[3] = {0, 0, 0};
  // A divided load of a missing file has made its part handles by the time it fails, or may have;
  // either way none may remain.
  EXPECT_EQ(LoadDividedGraphWide(missing.c_str(), 3, 3, 1, 0, 32, 32.0f, 32, 32.0f, parts, 1, 0), -1);
  EXPECT_EQ(CountGraphHandles(), 0);

  const WideText cells = Wide(folder / "Cells.png");
  const int single = LoadGraphFileWide(cells.c_str(), 1, 0, 0);
  ASSERT_GE(single, 0);
  EXPECT_EQ(Record(single)->width, 96);
  ASSERT_NE(Record(single)->restore, nullptr);
  ASSERT_NE(Record(single)->restore->fileName, nullptr);
  const WideText kept = Record(single)->restore->fileName;
  const WideText suffix = Wide(std::u16string(u"Cells.png"));
  ASSERT_GE(kept.size(), suffix.size());
  // Only the end is compared, because the kept name may be the full path on one platform and the
  // given name on another.
  EXPECT_EQ(kept.substr(kept.size() - suffix.size()), suffix);
  ASSERT_EQ(LoadDividedGraphWide(cells.c_str(), 3, 3, 1, 0, 32, 32.0f, 32, 32.0f, parts, 1, 0), 0);
  EXPECT_EQ(Record(parts[0])->body, Record(parts[2])->body);
  // The single Graph and three parts. A second load of the same file makes its own handles and
  // leaves the first alone.
  EXPECT_EQ(CountGraphHandles(), 4);

  std::error_code ignored;
  // The overload with an error code reports a failed clean-up through it instead of throwing out
  // of the test.
  fs::remove_all(folder, ignored);
}

// A file that no image loader takes is tried as a movie; the movie layer cannot open it
// and says so (on Windows after the DirectShow player has named the file it could not
// open), then the load names the file: exactly those lines, no handle left.
TEST_F(GraphTest, AFileOfAnUnknownFormatIsTriedAsAMovie) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path folder = fs::temp_directory_path() / ("ZkGraphicsGraphTest" + std::to_string(stamp));
  fs::create_directories(folder);
  {
    std::ofstream out(folder / "Unknown.dat", std::ios::binary);
    out << "neither an image nor a movie, only words";
  }
  const WideText unknown = Wide(folder / "Unknown.dat");
#if defined(_WIN32)
  // The log file is shared by the whole run, so only what is appended after this point is
  // compared.
  const size_t before = LogFileSize();
#endif
  // The Movie handle type that the library's start registers.
  InitializeMovieSystem();
  EXPECT_EQ(LoadGraphFileWide(unknown.c_str(), 1, 0, 0), -1);
  TerminateMovieSystem();
  EXPECT_EQ(CountGraphHandles(), 0);
#if defined(_WIN32)
  std::wstring lines = LogSince(before);
  // Takes the changing stamp off each line so the text can be compared exactly. It erases from the
  // first digit up to the colon, then jumps to the line's end; without the jump, digits in the
  // file path would be taken for the next stamp.
  for (size_t at = 0; (at = lines.find_first_of(L"0123456789", at)) != std::wstring::npos;) {
    const size_t colon = lines.find(L':', at);
    lines.erase(at, colon - at);  // the stamps
    at = lines.find(L"\r\n", at);
    if (at == std::wstring::npos) break;
  }
  const std::wstring path(unknown.begin(), unknown.end());
  EXPECT_EQ(lines, L":Movie File Open Error : " + path + L"\r\n:ムービーファイルオープン処理時にエラーが発生しました\r\n" +
                       L":Image File Load Error : " + path + L" \r\n");
#else
  // An exact comparison, so a further line or a different order fails as well as a missing one.
  EXPECT_EQ(HostLogText(), u"ムービーファイルオープン処理時にエラーが発生しましたImage File Load Error : %s \n");
#endif
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A picture that its loader recognises (by its signature, or for TGA by its header tests)
// and cannot decode fails with that loader's log line and is not tried as a movie: the
// platform players spend seconds on such a file, and one of them never returns from a PNG
// cut in half. Data that no loader recognises still goes on to the movie players, whatever
// its name says. No handle is left either way.
TEST_F(GraphTest, ADamagedPictureFailsWithItsLoadersLineAndIsNoMovie) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path folder = fs::temp_directory_path() / ("ZkGraphicsGraphDamaged" + std::to_string(stamp));
  fs::create_directories(folder);
  // Files of the image loaders' fixtures (written by tools/image-fixtures.py).
#if defined(_WIN32)
  const std::string fixtures = std::string("Z:") + MORVANE_SOURCE_DIR + "/tests/fixtures/images/";
#else
  const std::string fixtures = std::string(MORVANE_SOURCE_DIR) + "/tests/fixtures/images/";
#endif
  // A fixture that cannot be opened gives an empty vector, which the size check in the loop below
  // turns into a test failure.
  auto fixture = [&](const char* name) {
    std::ifstream in(fixtures + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // PNG files from a whole one: cut in half, a size of 1,000,000 x 1,000,000 (with the
  // header's checksum made right), a damaged byte of the image data.
  const std::vector<uint8_t> png = zktest::MakeTestPng(64, 64, [](int x, int y) { return CellPixel(x, y); });
  const std::vector<uint8_t> cut(png.begin(), png.begin() + long(png.size() / 2));
  std::vector<uint8_t> huge = png;
  for (int i : {16, 20}) {
    // In a PNG the width lies at byte 16 and the height at byte 20, both with the high byte first.
    // 0x000F4240 is 1,000,000.
    huge[size_t(i)] = 0x00, huge[size_t(i) + 1] = 0x0F, huge[size_t(i) + 2] = 0x42, huge[size_t(i) + 3] = 0x40;
  }
  // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and is
  // stored high byte first at offset 29. PngCrc returns the value before its final inversion,
  // hence the XOR. With a wrong checksum the picture would fail for that reason and not for its
  // size.
  const uint32_t crc = zktest::PngCrc(huge.data() + 12, 17) ^ 0xFFFFFFFFu;
  for (int k = 0; k < 4; k++) huge[size_t(29 + k)] = uint8_t(crc >> (24 - 8 * k));
  std::vector<uint8_t> badCrc = png;
  // Counting from the end: 12 bytes of the closing chunk, 4 bytes of the data chunk's checksum,
  // then the last data byte, so 12 + 5.
  badCrc[badCrc.size() - 12 - 5] ^= 0x55;  // the image data's last byte: its chunk's checksum fails
  const std::string words = "neither an image nor a movie, only words";
  const std::vector<uint8_t> text(words.begin(), words.end());

  const struct {
    const char* file;
    std::vector<uint8_t> data;
    const char16_t* line;  // the loader's line, or null: no loader recognises it
  } rows[] = {
      {"cut.png", cut, u"ＰＮＧ画像の読み込みに失敗しました : "},
      {"huge.png", huge, u"ＰＮＧ画像の読み込みに失敗しました : "},
      {"bad-crc.png", badCrc, u"ＰＮＧ画像の読み込みに失敗しました : "},
      {"no-scan-data.jpg", fixture("jpeg_bad_frame_16000_no_scan_data.jpg"), u"ＪＰＥＧ画像の読み込みに失敗しました : "},
      {"cut-before-scan.jpg", fixture("jpeg_bad_cut_before_scan.jpg"), u"ＪＰＥＧ画像の読み込みに失敗しました : "},
      {"cut-pixels.bmp", fixture("bmp_bad_truncated_pixels.bmp"), u"ＢＭＰ画像の読み込みに失敗しました : "},
      {"cut-rle8.bmp", fixture("bmp_bad_rle8_cut.bmp"), u"ＢＭＰ画像の読み込みに失敗しました : "},
      {"cut-raw.tga", fixture("tga_bad_raw_cut.tga"), u"ＴＧＡ画像の読み込みに失敗しました : "},
      {"cut-rle.tga", fixture("tga_bad_rle_cut.tga"), u"ＴＧＡ画像の読み込みに失敗しました : "},
      {"cut.dds", fixture("dds_bad_truncated.dds"), u"ＤＤＳ画像の読み込みに失敗しました : "},
      {"huge.dds", fixture("dds_bad_huge.dds"), u"ＤＤＳ画像の読み込みに失敗しました : "},
      {"cut-strip.tif", fixture("tiff_bad_truncated_strip.tif"), u"ＴＩＦＦ画像の読み込みに失敗しました : "},
      {"damaged-deflate.tif", fixture("tiff_bad_deflate_damaged.tif"), u"ＴＩＦＦ画像の読み込みに失敗しました : "},
      {"words.png", text, nullptr},
  };
  InitializeMovieSystem();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // Stops on an empty or missing fixture, which would otherwise fail to load for the wrong
    // reason.
    ASSERT_GT(row.data.size(), size_t(20));
    {
      std::ofstream out(folder / row.file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(row.data.data()), std::streamsize(row.data.size()));
    }
#if defined(_WIN32)
    const size_t before = LogFileSize();
#else
    // Cleared for each row, or a line left by the row before could satisfy the search.
    HostLogClear();
#endif
    EXPECT_EQ(LoadGraphFileWide(Wide(folder / row.file).c_str(), 1, 0, 0), -1);
    EXPECT_EQ(CountGraphHandles(), 0);
#if defined(_WIN32)
    // The process's first log line makes the file anew: a shorter file is read from its start.
    const std::wstring wide = LogSince(LogFileSize() < before ? 0 : before);
    const std::u16string log(wide.begin(), wide.end());
#else
    const std::u16string log = HostLogText();
#endif
    // Either line is proof: the movie layer's own message, or the general one that is logged after
    // the movie attempt has failed too.
    const bool triedAsMovie = log.find(u"Image File Load Error") != std::u16string::npos ||
                              log.find(u"ムービーファイルオープン処理時") != std::u16string::npos;
    if (row.line != nullptr) {
      EXPECT_NE(log.find(row.line), std::u16string::npos) << "the loader's line";
      EXPECT_FALSE(triedAsMovie) << "a damaged picture goes to no movie player";
    } else {
      // This is the part that the loaders' lines in the table have in common, so one search rules
      // out all of them.
      EXPECT_EQ(log.find(u"画像の読み込みに失敗しました"), std::u16string::npos) << "no loader recognised it";
      EXPECT_TRUE(triedAsMovie) << "data no loader recognises is tried as a movie";
    }
  }
  TerminateMovieSystem();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TEST_F(GraphTest, TransparentColourToAlphaBleedsNeighbours) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  g_GraphicsState.transColorToAlpha = 1;
  // Red and blue full, green 0. The pixels below are compared with this colour and lose their
  // alpha when they match it.
  g_GraphicsState.transColor = 0x00FF00FF;
  // R = red, M = magenta (the transparent colour), B = blue:
  //   R M M B
  //   R M B B
  const char* rows[2] = {"RMMB", "RMBB"};
  BaseImage image{};
  ASSERT_EQ(AllocARGB8BaseImage(4, 2, &image), 0);
  for (int y = 0; y < 2; y++) {
    for (int x = 0; x < 4; x++) {
      const char c = rows[y][x];
      // Red is full except in B and blue is full except in R, so M gets both and becomes magenta.
      WriteBaseImagePixel(&image, x, y, c == 'B' ? 0 : 255, 0, c == 'R' ? 0 : 255, 255);
    }
  }
  const int graph = CreateGraphFromBaseImage(&image, nullptr, 0, 0);
  // The upload has taken place, and the recorder holds copies of the pixels, so the image can go
  // before the checks.
  FreeBaseImagePixels(&image);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(Record(graph)->restore, nullptr) << "no restore data for a Graph made from an image";
  // The transparent pixels have alpha 0 and the colour of a neighbour in place of magenta. Pixel 5
  // is (1, 1), with red on its left and blue on its right; the later neighbour wins, so it ends up
  // blue.
  const std::vector<uint32_t> expected = {0xFFFF0000u, 0x00FF0000u, 0x000000FFu, 0xFF0000FFu,
                                          0xFFFF0000u, 0x000000FFu, 0xFF0000FFu, 0xFF0000FFu};
  ASSERT_EQ(g_FakeBackEnd.lastUploadPixels.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    // Pixel 1 is the transparent pixel next to red; pixel 5 hears red first, blue later.
    EXPECT_EQ(g_FakeBackEnd.lastUploadPixels[i], expected[i]) << "pixel " << i;
  }
}

#if defined(_WIN32)
TEST_F(GraphTest, AsynchronousLoadsReturnAtOnceAndFinishOnAWorker) {
  // The queue is set up without workers. Nothing can finish until they are started below, which
  // makes the checks for unfinished loads independent of timing.
  ASSERT_EQ(SetupASyncLoad(QueryCurrentThreadId()), 0);
  ChangeASyncLoadMode(1);
  const std::vector<uint8_t> png = zktest::MakeTestPng(96, 32, CellPixel);
  // Queued before any worker runs: the handles exist and are not loaded yet.
  const int single = CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
  int parts[3] = {-1, -1, -1};
  EXPECT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 3, 3, 1, 32, 32, parts), 0);
  const GraphSetupParams p = Plain();
  const int blank = CreateBlankGraph(&p, 8, 8, 0, 0, 0, 1, 0);
  ASSERT_GE(single, 0);
  ASSERT_GE(parts[2], 0);
  ASSERT_GE(blank, 0);
  // 0 means the handle exists but its load is not finished; the same call gives 1 after the wait.
  EXPECT_EQ(CheckGraphHandle(single), 0);
  EXPECT_EQ(CheckGraphHandle(parts[0]), 0);
  EXPECT_EQ(CheckGraphHandle(blank), 0);

  ASSERT_EQ(StartASyncLoadWorkers(4), 0);
  // Each handle is waited for before the mode is switched off, the workers are stopped and the
  // queue is shut down, so no load is still running when its worker ends.
  for (int h : {single, parts[0], parts[1], parts[2], blank}) EXPECT_EQ(WaitHandleLoading(h), 0);
  ChangeASyncLoadMode(0);
  EXPECT_EQ(StopASyncLoadWorkers(), 0);
  EXPECT_EQ(ShutdownASyncLoad(), 0);

  EXPECT_EQ(CheckGraphHandle(single), 1);
  EXPECT_EQ(Record(single)->width, 96);
  EXPECT_EQ(Record(blank)->width, 8);
  ASSERT_NE(Record(parts[0]), nullptr);
  EXPECT_EQ(Record(parts[0])->body, Record(parts[2])->body);
  EXPECT_EQ(Record(parts[1])->posX, 32);
  // The single Graph, three parts and the blank one.
  EXPECT_EQ(CountGraphHandles(), 5) << "the divided load's whole-image Graph is gone";
}
#endif

// --- Pixel transfer -----------------------------------------------------------------------

TEST_F(GraphTest, TileRectanglesOfAPlacedImage) {
  GraphDrawTile tile{};
  // The tile shows columns 100 to 150 and rows 0 to 40 of the Graph, taken from (20, 4) in its
  // texture.
  tile.destX = 100;
  tile.destY = 0;
  tile.srcX = 20;
  tile.srcY = 4;
  tile.width = 50;
  tile.height = 40;
  ZkIntRect t, i;
  // An image of 80 x 10 placed at (90, 5), taken from (1, 2) of the image.
  ASSERT_EQ(TileRectIntersect(&tile, 90, 5, 80, 10, 1, 2, &t, &i, 0), 0);
  EXPECT_EQ(t.left, 20);
  EXPECT_EQ(t.right, 70);
  EXPECT_EQ(t.top, 9);
  EXPECT_EQ(t.bottom, 19);
  EXPECT_EQ(i.left, 11);
  EXPECT_EQ(i.right, 61);
  EXPECT_EQ(i.top, 2);
  EXPECT_EQ(i.bottom, 12);
  // The tile ends before column 150, so an image that starts there only touches it and counts as
  // no overlap.
  EXPECT_EQ(TileRectIntersect(&tile, 150, 0, 10, 10, 0, 0, &t, &i, 0), -1) << "right of the tile";
  // The last argument asks for whole 4 x 4 blocks, with edges rounded up to multiples of 4: 21 to
  // 24, 26 to 28, and the image's 1 to 4.
  ASSERT_EQ(TileRectIntersect(&tile, 101, 1, 5, 5, 1, 1, &t, &i, 1), 0);
  EXPECT_EQ(t.left, 24) << "21 rounded up";
  EXPECT_EQ(t.right, 28);
  EXPECT_EQ(i.left, 4);

  // A body tile that starts at column 256 and uses 44 of its 64 texture columns. An image over
  // columns 250 to 270 loses its first 6 columns to the tile before and fills 0 to 14 here. Column
  // 300 = 256 + 44 is already past the used part.
  GraphBodyTile body{nullptr, 256, 0, 44, 200, 64, 256};
  ASSERT_EQ(TileRectIntersectAlt(&body, 250, 10, 20, 5, 0, 0, &t, &i, 0), 0);
  EXPECT_EQ(t.left, 0);
  EXPECT_EQ(t.right, 14);
  EXPECT_EQ(i.left, 6);
  EXPECT_EQ(i.right, 20);
  EXPECT_EQ(TileRectIntersectAlt(&body, 300, 0, 5, 5, 0, 0, &t, &i, 0), -1);
}

TEST_F(GraphTest, CopiesAreClippedToTheImageAndCubeMismatchesRefused) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const int graph = Blank(16, 16);
  BaseImage image{};
  ASSERT_EQ(AllocARGB8BaseImage(10, 6, &image), 0);
  // Starting at (4, 2), the 16 x 16 Graph would read up to (20, 18), but the image ends at (10,
  // 6). Only the 6 x 4 pixels that exist are copied.
  EXPECT_EQ(BltImageToGraph(&image, nullptr, 4, 2, graph, 1, 0), 0);
  ASSERT_EQ(g_FakeBackEnd.Count("BltImageToGraph"), 1);
  const FakeCall c = g_FakeBackEnd.Named("BltImageToGraph")[0];
  EXPECT_EQ(c.args[0], 4);
  EXPECT_EQ(c.args[1], 2);
  EXPECT_EQ(c.args[2], 10) << "clipped to the image's width";
  EXPECT_EQ(c.args[3], 6);
  EXPECT_EQ(Record(graph)->srcX, 4);
  // A rectangle wholly outside the image copies nothing and succeeds.
  EXPECT_EQ(BltImageToGraph(&image, nullptr, 20, 0, graph, 1, 0), 0);
  EXPECT_EQ(g_FakeBackEnd.Count("BltImageToGraph"), 1);
  // A cube image and a Graph that is none do not go together; the mismatch is refused before a
  // copy.
  image.cubeFlag = 6;
  EXPECT_EQ(BltImageToGraph(&image, nullptr, 0, 0, graph, 1, 0), -1);
  image.cubeFlag = 0;
  // Block-compressed rectangles count in whole blocks.
  image.format.kind = kColorKindDXT1;
  image.width = image.height = 6;
  const ZkIntRect rect = {1, 1, 5, 5};
  EXPECT_EQ(BltImageToGraphCore(&rect, 0, 0, graph, &image, nullptr, 0, 1, 0, 0), 0);
  const FakeCall b = g_FakeBackEnd.Named("BltImageToGraph").back();
  // Edges are rounded up to multiples of 4, so 1 becomes 4 and 5 becomes 8, past the image's width
  // of 6 because a block cannot be split.
  EXPECT_EQ(b.args[0], 4);
  EXPECT_EQ(b.args[2], 8);
  image.format.kind = kColorKindPlain;
  FreeBaseImagePixels(&image);
}

TEST_F(GraphTest, BlockDataATextureCannotTakeIsDecodedFirst) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const int graph = Blank(8, 8);
  // One DXT1 block of a single colour (c0 = c1 = pure red) for a 4 x 4 image.
  BaseImage image{};
  SetARGB8ColorFormat(&image.format);
  image.format.kind = kColorKindDXT1;
  image.width = image.height = 4;
  // Two 16-bit colours, low byte first, both 0xF800 with all five red bits set, then 4 bytes of
  // indices. All indices are 0, so the 16 pixels are the first colour.
  const uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  // Comes from the library's allocator because FreeBaseImagePixels gives it back at the end.
  image.pixels = MemAlloc(sizeof(block), __FILE__, __LINE__);
  std::memcpy(image.pixels, block, sizeof(block));
  // Counted with the block data already allocated, so a difference after the copy can only come
  // from the copy itself.
  const int blocks = LiveMemoryBlocks();
  g_FakeBackEnd.convertBlocks = 1;
  EXPECT_EQ(BltImageToGraph(&image, nullptr, 0, 0, graph, 1, 0), 0);
  g_FakeBackEnd.convertBlocks = 0;
  ASSERT_EQ(g_FakeBackEnd.lastUploadPixels.size(), 16u) << "the decoded 4 x 4 pixels went up";
  EXPECT_EQ(g_FakeBackEnd.lastUploadPixels[5], 0xFFFF0000u);
  EXPECT_EQ(image.format.kind, kColorKindDXT1) << "the caller's image stays compressed";
  EXPECT_EQ(LiveMemoryBlocks(), blocks) << "the decoded copy is freed";
  FreeBaseImagePixels(&image);
}

TEST_F(GraphTest, RefillOfADividedSetRecordsSourcePositions) {
  const int base = Blank(64, 64);
  int parts[4];
  // Row by row: i = 1 lies at (32, 0) and i = 2 at (0, 32).
  for (int i = 0; i < 4; i++) parts[i] = MakeSubRectGraph((i % 2) * 32, (i / 2) * 32, 32, 32, base);
  // Parts of one body: one copy over the whole body.
  BaseImage image{};
  ASSERT_EQ(AllocARGB8BaseImage(64, 64, &image), 0);
  EXPECT_EQ(BltImageToDivGraphs(&image, nullptr, 4, 2, 2, 0, 32, 32.0f, 32, 32.0f, parts, 0, 1, 0), 0);
  const int xs[4] = {0, 32, 0, 32}, ys[4] = {0, 0, 32, 32};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(Record(parts[i])->srcX, xs[i]);
    EXPECT_EQ(Record(parts[i])->srcY, ys[i]);
  }
  if (kFakeBackEnd) {
    ASSERT_EQ(g_FakeBackEnd.Count("BltImageToGraph"), 1);
    EXPECT_EQ(g_FakeBackEnd.Named("BltImageToGraph")[0].args[7], 1) << "whole-body copy";
  }
  // Five parts do not fit 2 * 2 cells. The array holds four handles, so the refusal must come
  // before a fifth is read.
  EXPECT_EQ(BltImageToDivGraphs(&image, nullptr, 5, 2, 2, 0, 32, 32.0f, 32, 32.0f, parts, 0, 1, 0), -1);
  FreeBaseImagePixels(&image);
}

TEST_F(GraphTest, FillsAndCopiesCheckTheirRectangles) {
  const int graph = Blank(16, 16);
  const int other = Blank(16, 16);
  EXPECT_EQ(CopyGraphRectToGraph(graph, 0, 0, 4, 4, 4, 8, 0, 0, other), -1) << "left equal to right";
  EXPECT_EQ(CopyGraphRectToGraph(graph, 0, 0, 0, 0, 17, 8, 0, 0, other), -1) << "past the source";
  EXPECT_EQ(CopyGraphRectToGraph(graph, 0, 0, 0, 0, 8, 8, 9, 0, other), -1) << "past the destination";
  // 8 + 8 = 16 just reaches the edge and is accepted; the call above, at 9 + 8 = 17, is not.
  EXPECT_EQ(CopyGraphRectToGraph(graph, 0, 0, 0, 0, 8, 8, 8, 8, other), 0);
  EXPECT_EQ(CopyScreenRectToGraph(0, 0, 8, 8, other), -1) << "not the Graph's size";
  // The arguments are position and size, not two corners: 10 + 7 = 17 is one past the width of 16.
  EXPECT_EQ(FillGraphRect(graph, 10, 0, 7, 4, 255, 0, 0, 255), -1) << "past the right edge";
  EXPECT_EQ(FillGraphRect(graph, -1, 0, 4, 4, 255, 0, 0, 255), -1);
  if (!kFakeBackEnd) return;
  EXPECT_EQ(g_FakeBackEnd.Count("CopyGraphRect"), 1);
  // The counts below are taken relative to this, so earlier uploads do not matter.
  const int uploads = g_FakeBackEnd.Count("BltImageToGraph");
  // A part of a non-drawable Graph is filled by an upload of a filled image.
  EXPECT_EQ(FillGraphRect(graph, 2, 3, 4, 5, 300, 0, 0, 255), 0);
  ASSERT_EQ(g_FakeBackEnd.Count("BltImageToGraph"), uploads + 1);
  const FakeCall c = g_FakeBackEnd.Named("BltImageToGraph").back();
  EXPECT_EQ(c.args[4], 2);
  EXPECT_EQ(c.args[5], 3);
  EXPECT_EQ(g_FakeBackEnd.lastUploadPixels[0], 0xFFFF0000u) << "components clamped to 255";
  // An ordinary copy records where in the source it came from. A fill has no such source, so the
  // position stays as it was.
  EXPECT_EQ(Record(graph)->srcX, 0) << "a fill leaves the source position alone";
  // The whole of a non-drawable Graph: the device says 2, an upload follows and becomes
  // the Graph's restore data.
  g_FakeBackEnd.fillGraphResult = 2;
  EXPECT_EQ(FillGraphWhole(graph, 0, 0, 255, 255, 0), 0);
  // Still one in total: the partial fill above went straight to an upload without asking the
  // device.
  EXPECT_EQ(g_FakeBackEnd.Count("FillGraphColor"), 1);
  EXPECT_EQ(g_FakeBackEnd.Count("BltImageToGraph"), uploads + 2);
  ASSERT_NE(Record(graph)->restore, nullptr);
  ASSERT_NE(Record(graph)->restore->image, nullptr);
  EXPECT_EQ(ReadPixelAsARGB8(Record(graph)->restore->image, 15, 15), 0xFF0000FFu);
}

// --- Restore ------------------------------------------------------------------------------

TEST_F(GraphTest, RestoreRefillsEachGraphAndClipsToTheImageItFinds) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const std::vector<uint8_t> png = zktest::MakeTestPng(96, 32, CellPixel);
  int parts[3];
  ASSERT_EQ(CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 3, 3, 1, 32, 32, parts), 0);
  // A Graph whose kept image is smaller than the Graph (a source that changed).
  const int graph = Blank(8, 8);
  BaseImage small{};
  ASSERT_EQ(AllocARGB8BaseImage(3, 2, &small), 0);
  ASSERT_EQ(KeepGraphRestoreData(0, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, &small, nullptr,
                                 0, 0, 0, -1, 0),
            0);
  // Freed before the restore runs, which works only because the restore data holds its own copy of
  // the pixels.
  FreeBaseImagePixels(&small);
  // A Graph whose file is gone: logged, the others go on.
  const int lost = Blank(4, 4);
  ASSERT_EQ(ShareGraphRestoreData(lost, ZK_W("ZkNoSuchPicture.png"), 0, 0, 0, -1, 0), 0);

  // Drops the uploads of the loads above, so that only those of the restore are counted.
  g_FakeBackEnd.calls.clear();
  EXPECT_EQ(RestoreAllGraphs(), 0);
  const std::vector<FakeCall> uploads = g_FakeBackEnd.Named("BltImageToGraph");
  // Three parts and the small Graph. The lost Graph adds none, and its failure does not change the
  // overall result of 0.
  ASSERT_EQ(uploads.size(), size_t(4));
  for (int i = 0; i < 3; i++) {
    // A restore fills each part by itself from its recorded source position, although the first
    // load filled the shared body in one upload.
    EXPECT_EQ(uploads[size_t(i)].args[0], 32 * i) << "part " << i << " from its own cell";
    EXPECT_EQ(uploads[size_t(i)].args[2], 32 * i + 32);
  }
  EXPECT_EQ(uploads[3].args[2], 3) << "clipped to the kept image";
  EXPECT_EQ(uploads[3].args[3], 2);
#if !defined(_WIN32)
  EXPECT_TRUE(LogHas(u"Image File Load Error : %s"));
  EXPECT_TRUE(LogHas(u"グラフィックの復帰が完了しました"));
#endif
}

// Counts calls across the handler, which takes no argument to carry a counter. The test resets it
// before use.
int g_UserRestoreCalls = 0;
int UserRestore() {
  g_UserRestoreCalls++;
  return 0;
}

TEST_F(GraphTest, AUserRestoreHandlerReplacesTheDefault) {
  g_GraphicsState.restoreHandler = nullptr;
  EXPECT_EQ(HasGraphRestoreHandler(), 0);
  g_UserRestoreCalls = 0;
  SetGraphRestoreHandler(UserRestore);
  EXPECT_EQ(HasGraphRestoreHandler(), 1);
#if !defined(_WIN32)
  HostLogClear();
#endif
  // With a user handler set, the run calls it once and leaves out both the default restore and its
  // log line.
  EXPECT_EQ(RunGraphRestore(), 0);
  EXPECT_EQ(g_UserRestoreCalls, 1);
#if !defined(_WIN32)
  EXPECT_FALSE(LogHas(u"グラフィックを復帰します"));
#endif
  // Null does not mean no handler here: it puts RestoreAllGraphs back. The second run then logs
  // its line and leaves the user's count at 1.
  SetGraphRestoreHandler(nullptr);
  EXPECT_EQ(g_GraphicsState.restoreHandler, &RestoreAllGraphs);
  RunGraphRestore();
  EXPECT_EQ(g_UserRestoreCalls, 1);
#if !defined(_WIN32)
  EXPECT_TRUE(LogHas(u"グラフィックを復帰します"));
#endif
}

TEST_F(GraphTest, KeptGraphsGetNewTexturesAfterARestart) {
  if (!kFakeBackEnd) GTEST_SKIP() << "needs the recording back end";
  const int base = Blank(32, 32);
  const int part = MakeSubRectGraph(0, 0, 16, 16, base);
  ASSERT_GE(part, 0);
  // Both handles share one body, so its texture must be released once and not once per handle. The
  // handles and the body stay, which is what lets the next call make new textures for them.
  EXPECT_EQ(ReleaseKeptGraphTextures(), 0);
  EXPECT_EQ(g_FakeBackEnd.Count("ReleaseGraphTexture"), 1) << "once per body";
  EXPECT_EQ(RecreateKeptGraphs(), 0);
  EXPECT_EQ(g_FakeBackEnd.Count("CreateGraphTexture"), 2) << "the set-up and the re-creation";
}

}  // namespace
