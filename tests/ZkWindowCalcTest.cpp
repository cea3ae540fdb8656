// The window layer's arithmetic: the activation queue, client sizes at a DPI, centring
// beside a task bar on each edge, the maximised size rate, the frame-drag limits, the point
// mapping and the typed-character rules.
#include <gtest/gtest.h>

#include "ZkWindowCalc.h"

namespace {

TEST(ZkWindowCalc, ActivationQueueHolds512AndRefusesThe513th) {
  static ActivationQueue queue = {};
  for (int i = 0; i < 512; i++) ASSERT_EQ(ActivationQueue_Push(&queue, uint64_t(i), uint64_t(i) * 2, i & 1), 0);
  EXPECT_EQ(ActivationQueue_Push(&queue, 999, 0, 0), -1);
  ActivationEntry entry;
  for (int i = 0; i < 512; i++) {
    ASSERT_EQ(ActivationQueue_Pop(&queue, &entry), 1);
    EXPECT_EQ(entry.word, uint64_t(i));
    EXPECT_EQ(entry.second, uint64_t(i) * 2);
    EXPECT_EQ(entry.fromActivateApp, i & 1);
  }
  EXPECT_EQ(ActivationQueue_Pop(&queue, &entry), 0);
  // The ring wraps: after 512 in and out the next entries still come back in order.
  ASSERT_EQ(ActivationQueue_Push(&queue, 7, 0, 0), 0);
  ASSERT_EQ(ActivationQueue_Push(&queue, 8, 0, 0), 0);
  ASSERT_EQ(ActivationQueue_Pop(&queue, &entry), 1);
  EXPECT_EQ(entry.word, 7u);
}

struct SizeCase {
  int clientSizeSet, clientWidth, clientHeight, withoutScaling, dpi, rateSet;
  double rate;
  int width, height, rateSetAfter;
  double rateAfter;
};

TEST(ZkWindowCalc, InitialClientSizeFollowsDpiRatesAndFixedSizes) {
  const SizeCase cases[] = {
      {0, 0, 0, 0, 96, 0, 0.0, 640, 480, 0, 0.0},     // plain: rates read as 1
      {0, 0, 0, 0, 144, 0, 0.0, 960, 720, 1, 1.5},    // 144 DPI scales the unset rates
      {0, 0, 0, 0, 144, 1, 2.0, 1280, 960, 1, 2.0},   // set rates win over the DPI
      {1, 800, 600, 0, 144, 0, 0.0, 800, 600, 1, 1.25},  // fixed size sets the rates
      {1, 333, 222, 1, 144, 0, 0.0, 333, 222, 0, 0.0},   // taken as it is
  };
  for (const SizeCase& c : cases) {
    int rateSet = c.rateSet;
    double rateX = c.rate;
    double rateY = c.rate;
    int width = 0;
    int height = 0;
    CalcInitialClientSize(640, 480, c.clientSizeSet, c.clientWidth, c.clientHeight, c.withoutScaling, c.dpi, c.dpi,
                          &rateSet, &rateX, &rateY, &width, &height);
    EXPECT_EQ(width, c.width) << "dpi " << c.dpi << " fixed " << c.clientSizeSet;
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(rateSet, c.rateSetAfter);
    if (c.rateSetAfter) {
      EXPECT_DOUBLE_EQ(rateX, c.rateAfter);
    }
  }
}

TEST(ZkWindowCalc, CentringLeavesTheTaskBarAreaFree) {
  const ZkIntRect monitor = {0, 0, 1920, 1080};
  struct Case {
    const char* edge;
    ZkIntRect bar;
    int x, y;
  } cases[] = {
      {"bottom", {0, 1040, 1920, 1080}, (1920 - 646) / 2, (1080 - 40 - 509) / 2},
      {"top", {0, 0, 1920, 40}, (1920 - 646) / 2, 40 + (1080 - 40 - 509) / 2},
      {"left", {0, 0, 60, 1080}, 60 + (1920 - 60 - 646) / 2, (1080 - 509) / 2},
      {"right", {1860, 0, 1920, 1080}, (1920 - 60 - 646) / 2, (1080 - 509) / 2},
  };
  for (const auto& c : cases) {
    int x = -1;
    int y = -1;
    CentreBesideTaskBar(monitor, &c.bar, 646, 509, &x, &y);
    EXPECT_EQ(x, c.x) << c.edge;
    EXPECT_EQ(y, c.y) << c.edge;
  }
  int x = 0;
  int y = 0;
  CentreBesideTaskBar(monitor, nullptr, 646, 509, &x, &y);
  EXPECT_EQ(x, 637);
  EXPECT_EQ(y, 285);
  // A bar that lies along no edge leaves the fallback position.
  const ZkIntRect floating = {500, 500, 600, 540};
  x = 11;
  y = 22;
  CentreBesideTaskBar(monitor, &floating, 646, 509, &x, &y);
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 22);
  // On a second monitor the origin moves with it; halves round toward zero.
  const ZkIntRect second = {-1280, 0, 0, 1024};
  CentreBesideTaskBar(second, nullptr, 1291, 509, &x, &y);
  EXPECT_EQ(x, -1280 + (1280 - 1291) / 2);
}

TEST(ZkWindowCalc, MaximisedRateFitsThePictureWithItsAspectKept) {
  EXPECT_DOUBLE_EQ(CalcMaximisedSizeRate(1920, 1040, 640, 480), (1040.0 - 1) / 480);
  EXPECT_DOUBLE_EQ(CalcMaximisedSizeRate(1000, 2000, 640, 480), 999.0 / 640);
}

SizingInput Window640() {
  SizingInput in = {};
  in.windowRect = {100, 100, 100 + 646, 100 + 509};  // frame 6 x 29
  in.clientRect = {0, 0, 640, 480};
  in.monitorWidth = 1920;
  in.monitorHeight = 1080;
  in.screenWidth = 640;
  in.screenHeight = 480;
  in.rateX = 1.0;
  in.rateY = 1.0;
  return in;
}

TEST(ZkWindowCalc, CornerDragKeepsFourToThreeAndNeverGoesBelow16) {
  const SizingInput in = Window640();
  // Width-led corner drag to an 806-pixel client width.
  ZkIntRect proposed = {100, 100, 100 + 806 + 6, 100 + 500 + 29};
  double rate = 0;
  ASSERT_EQ(CalcSizingRect(in, SIZING_BOTTOMRIGHT, &proposed, &rate), 1);
  EXPECT_EQ(proposed.right - proposed.left - 6, 806);
  EXPECT_EQ(proposed.bottom - proposed.top - 29, 806 * 480 / 640);
  EXPECT_EQ(proposed.left, 100);  // the dragged sides moved, the others stayed
  EXPECT_EQ(proposed.top, 100);
  EXPECT_DOUBLE_EQ(rate, 806.0 / 640);
  // A top-left drag almost to nothing stops at 16 high.
  proposed = {736, 590, 746, 609};
  ASSERT_EQ(CalcSizingRect(in, SIZING_TOPLEFT, &proposed, &rate), 1);
  EXPECT_EQ(proposed.bottom - proposed.top - 29, 16);
  EXPECT_EQ(proposed.right - proposed.left - 6, 640 * 16 / 480);
  EXPECT_EQ(proposed.right, 746);
  EXPECT_EQ(proposed.bottom, 609);
  // Height-led edge drag.
  proposed = {100, 100, 746, 100 + 29 + 240};
  ASSERT_EQ(CalcSizingRect(in, SIZING_BOTTOM, &proposed, &rate), 1);
  EXPECT_EQ(proposed.right - proposed.left - 6, 320);
}

TEST(ZkWindowCalc, FreeResizeClampsToTheScaledScreenAndMinimum) {
  SizingInput in = Window640();
  in.freeResize = 1;
  ZkIntRect proposed = {100, 100, 100 + 6 + 2000, 100 + 29 + 5};
  double rate = -1;
  EXPECT_EQ(CalcSizingRect(in, SIZING_RIGHT, &proposed, &rate), 0);
  EXPECT_EQ(proposed.right - proposed.left - 6, 640);
  EXPECT_EQ(proposed.bottom - proposed.top - 29, 16);
  EXPECT_EQ(rate, -1);
}

TEST(ZkWindowCalc, PointsMapThroughTheRatesAndTheMaximisedCentring) {
  int x = 0;
  int y = 0;
  MapClientPointToScreen(300, 200, 0, 0, 1280, 960, 640, 480, 2.0, 2.0, &x, &y);
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 100);
  // Maximised to 1920 x 1040 at rate (1040-1)/480: the picture is centred horizontally.
  const double rate = (1040.0 - 1) / 480;
  const int pictureWidth = int(640 * rate);
  MapClientPointToScreen((1920 - pictureWidth) / 2, 0, 0, 1, 1920, 1040, 640, 480, rate, rate, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(ZkWindowCalc, TypedCharacterRules) {
  EXPECT_EQ(MapCharToInputUnit(10), 13);
  EXPECT_EQ(MapCharToInputUnit(2), -1);
  EXPECT_EQ(MapCharToInputUnit(8), 8);
  for (int kept : {1, 3, 8, 9, 13, 16, 22, 24, 27}) EXPECT_EQ(MapCharToInputUnit(kept), kept) << kept;
  int pushedControls = 0;
  for (int unit = 0; unit < 32; unit++) pushedControls += MapCharToInputUnit(unit) >= 0;
  EXPECT_EQ(pushedControls, 10);  // the nine kept ones and the line feed
  EXPECT_EQ(MapCharToInputUnit(0x3042), 0x3042);

  EXPECT_EQ(MapKeyDownToInputCode(0x2E), 0x10);
  EXPECT_EQ(MapKeyDownToInputCode(0x22), 0x15);
  EXPECT_EQ(MapKeyDownToInputCode('A'), 0);

  // Key-down repeats drop at 40 ms and below; WM_CHAR only below the interval.
  EXPECT_EQ(IsRepeatedChar(0x1C, 1040, 0x1C, 1000, 40, 1), 1);
  EXPECT_EQ(IsRepeatedChar(0x1C, 1041, 0x1C, 1000, 40, 1), 0);
  EXPECT_EQ(IsRepeatedChar(0x1D, 1001, 0x1C, 1000, 40, 1), 0);
  EXPECT_EQ(IsRepeatedChar('a', 1040, 'a', 1000, 40, 0), 0);
  EXPECT_EQ(IsRepeatedChar('a', 1039, 'a', 1000, 40, 0), 1);
}

}  // namespace
