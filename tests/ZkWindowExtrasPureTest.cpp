// The pure parts of the window extras: which menu lists form a menu, the list of chosen
// menu items (each once, at most 64), the runs of a region image's rows (a 24-bit pixel
// (0, 0, 1) is inside, (0, 0, 0) outside), the pixels a layered window shows, and the queue
// of dropped file names.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ZkWindowExtrasCalc.h"

namespace {

TEST(ZkWindowExtrasPure, MenuListsFormAMenuOrAreRefused) {
  struct Case {
    const char* name;
    std::vector<int32_t> depths;
    std::vector<uint8_t> separators;
    int result;
  };
  const Case cases[] = {
      {"bar with drop-downs", {0, 1, 1, 1, 0, 1, 2, 2}, {0, 0, 1, 0, 0, 0, 0, 0}, 0},
      {"bar only", {0, 0, 0}, {0, 0, 0}, 0},
      {"back up two levels", {0, 1, 2, 0}, {0, 0, 0, 0}, 0},
      {"starts below the bar", {1, 1}, {0, 0}, -1},
      {"skips a level", {0, 2}, {0, 0}, -1},
      {"negative depth", {0, -1}, {0, 0}, -1},
      {"separator on the bar", {0, 0}, {0, 1}, -1},
      {"separator with a drop-down", {0, 1, 2}, {0, 1, 0}, -1},
      {"too deep", {0, 1, 2, 3}, {0, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckMenuItemTree(c.depths.data(), c.separators.data(), int32_t(c.depths.size()), 2), c.result)
        << c.name;
  }
  EXPECT_EQ(CheckMenuItemTree(nullptr, nullptr, 0, 2), -1);
  const int32_t depths[] = {0, 1, 1, 0};
  EXPECT_EQ(MenuItemHasChildren(depths, 4, 0), 1);
  EXPECT_EQ(MenuItemHasChildren(depths, 4, 1), 0);
  EXPECT_EQ(MenuItemHasChildren(depths, 4, 3), 0);
}

TEST(ZkWindowExtrasPure, ChosenMenuItemsAreKeptOnceAndAtMost64) {
  int32_t ids[64];
  int32_t count = 0;
  EXPECT_EQ(AddMenuSelection(ids, &count, 64, 7), 1);
  EXPECT_EQ(AddMenuSelection(ids, &count, 64, 7), 0);
  for (int32_t id = 100; id < 163; id++) EXPECT_EQ(AddMenuSelection(ids, &count, 64, id), 1);
  EXPECT_EQ(count, 64);
  // The 65th different id is not recorded.
  EXPECT_EQ(AddMenuSelection(ids, &count, 64, 500), 0);
  EXPECT_EQ(TakeMenuSelection(ids, &count, 500), 0);
  EXPECT_EQ(TakeMenuSelection(ids, &count, 7), 1);
  EXPECT_EQ(TakeMenuSelection(ids, &count, 7), 0);
  EXPECT_EQ(count, 63);
  EXPECT_EQ(ids[0], 100);
  EXPECT_EQ(AddMenuSelection(ids, &count, 64, 500), 1);
}

std::vector<std::pair<int32_t, int32_t>> Runs(const std::vector<uint8_t>& row, int32_t width, int32_t bytes) {
  std::vector<std::pair<int32_t, int32_t>> runs;
  const int32_t n = ForEachOpaqueRun(row.data(), width, bytes, [&](int32_t s, int32_t e) { runs.push_back({s, e}); });
  EXPECT_EQ(n, int32_t(runs.size()));
  return runs;
}

TEST(ZkWindowExtrasPure, RegionRowsSplitIntoRunsOfNonZeroPixels) {
  using R = std::vector<std::pair<int32_t, int32_t>>;
  // 24 bits: (0, 0, 1) is a pixel, (0, 0, 0) is not; a run reaching the end closes there.
  EXPECT_EQ(Runs({0, 0, 1, 0, 0, 0, 1, 0, 0, 9, 9, 9}, 4, 3), (R{{0, 1}, {2, 4}}));
  EXPECT_EQ(Runs({0, 0, 0, 0, 0, 0}, 2, 3), R{});
  EXPECT_EQ(Runs({5, 0, 0, 5}, 4, 1), (R{{0, 1}, {3, 4}}));
  // 16 bits little-endian: 0x0100 is not 0.
  EXPECT_EQ(Runs({0, 1, 0, 0, 0, 0}, 3, 2), (R{{0, 1}}));
  // 32 bits: any byte counts.
  EXPECT_EQ(Runs({0, 0, 0, 1, 0, 0, 0, 0}, 2, 4), (R{{0, 1}}));
}

TEST(ZkWindowExtrasPure, LayeredPixelsAreOpaqueOrFullyClear) {
  const uint32_t xrgb[4] = {0x00FF0000u, 0x12000000u, 0x00123456u, 0xFF123456u};
  uint32_t out[4];
  LayeredRowFromXrgb(out, xrgb, 4, 0x123456u);
  EXPECT_EQ(out[0], 0xFFFF0000u);
  // The unused byte does not count: black stays opaque black. The transparent colour becomes
  // 0 altogether, so that nothing of it is added to what lies behind.
  EXPECT_EQ(out[1], 0xFF000000u);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(out[3], 0u);

  EXPECT_EQ(Rgb565Of(0xFF0000u), 0xF800u);
  EXPECT_EQ(Rgb565Of(0x00FF00u), 0x07E0u);
  EXPECT_EQ(Rgb565Of(0x0000FFu), 0x001Fu);
  const uint16_t rgb565[3] = {0xF800u, 0x001Fu, 0x07E0u};
  uint32_t wide[3];
  LayeredRowFrom565(wide, rgb565, 3, Rgb565Of(0x00FF00u));
  EXPECT_EQ(wide[0], 0xFFFF0000u);
  EXPECT_EQ(wide[1], 0xFF0000FFu);
  EXPECT_EQ(wide[2], 0u);

  uint32_t argb[2] = {0x80102030u, 0x00000000u};
  LayeredRowFromArgb(argb, 2, 0);
  EXPECT_EQ(argb[0], 0xFF102030u);
  EXPECT_EQ(argb[1], 0u);
}

TEST(ZkWindowExtrasPure, TheDroppedFileQueueGivesTheOldestFirst) {
  int a = 1, b = 2, c = 3;
  void* entries[4] = {&a, &b, &c, nullptr};
  int32_t count = 3;
  EXPECT_EQ(PopQueueFront(entries, &count), &a);
  EXPECT_EQ(PopQueueFront(entries, &count), &b);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(entries[1], nullptr);
  EXPECT_EQ(PopQueueFront(entries, &count), &c);
  EXPECT_EQ(PopQueueFront(entries, &count), nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
