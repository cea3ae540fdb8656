// The display description against a fake system: monitor records and their mode lists
// (dedupe, modes below 16 bits left out, devices without a monitor, writes bounded when the
// system reports more on the second pass), their release, and the full-screen display-mode
// choice with the rectangle the screen is scaled into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif

namespace {

using Name = std::basic_string<ZkWChar>;

// The system each test describes. The Fake* callbacks read it during GHw_SetupDisplayInfoWith, so
// a test fills it in before that call.
struct FakeSystem {
  int multi = 1;
  std::vector<MonitorDisplayInfo> monitors;
  int monitorsAddedAfterCount = 0;  // reported by the filling pass only
  std::vector<Name> devices;
  std::vector<std::pair<Name, std::vector<DisplayModeInfo>>> modes;  // by device name; "" = current display
  // Extra modes appear on even passes only. This relies on a list being walked twice per build,
  // each walk starting at index 0: the first build makes passes 1 and 2, a rebuild 3 and 4.
  int modesAddedAfterCount = 0;     // reported by the second mode pass only
  int modePasses = 0;
  int lastModeIndex = -1;
};

// The callbacks take no context argument, so they reach the running test's system through this
// pointer. It is set only between SetUp and TearDown.
FakeSystem* g_Fake = nullptr;

// Cuts a long name to MONITOR_NAME_UNITS - 1 units, so the terminator always fits.
void SetName(ZkWChar* out, const Name& name) {
  size_t i = 0;
  for (; i < name.size() && i + 1 < MONITOR_NAME_UNITS; i++) out[i] = name[i];
  out[i] = 0;
}

// The rectangle is left, top, right, bottom, with the top left at 0. A monitor at left 1920 with
// width 1280 has its right edge at 3200.
MonitorDisplayInfo Monitor(const Name& name, int primary, int left, int width, int height, int bits) {
  MonitorDisplayInfo m = {};
  m.primary = primary;
  m.rect[0] = left;
  m.rect[2] = left + width;
  m.rect[3] = height;
  m.width = m.desktopWidth = width;
  m.height = m.desktopHeight = height;
  m.colorBits = bits;
  m.refreshRate = 60;
  SetName(m.deviceName, name);
  return m;
}

int FakeMulti() { return g_Fake->multi; }

// Null records means the counting pass. The filling pass returns the full number even when it
// exceeds capacity, but writes no more than capacity records. Extra monitors repeat the listed
// ones through the modulo, so monitorsAddedAfterCount needs at least one entry in monitors.
int FakeEnumMonitors(MonitorDisplayInfo* records, int capacity) {
  const int count = int(g_Fake->monitors.size()) + (records != nullptr ? g_Fake->monitorsAddedAfterCount : 0);
  for (int i = 0; records != nullptr && i < count && i < capacity; i++) {
    records[i] = g_Fake->monitors[size_t(i) % g_Fake->monitors.size()];
  }
  return count;
}

int FakeFillSingle(MonitorDisplayInfo* record) {
  *record = Monitor(ZK_W("DISPLAY"), 1, 0, 1024, 768, 32);
  return 0;
}

// Returns -1 past the last device, which ends the enumeration. The name is cut to capacity - 1
// units, so capacity must be at least 1.
int FakeDeviceName(int index, ZkWChar* name, int capacity) {
  if (index < 0 || size_t(index) >= g_Fake->devices.size()) return -1;
  const Name& n = g_Fake->devices[size_t(index)];
  int i = 0;
  for (; i < capacity - 1 && size_t(i) < n.size(); i++) name[i] = n[size_t(i)];
  name[i] = 0;
  return 0;
}

// A null device name looks up the entry with the empty name, the current display. A device without
// an entry fails at index 0 and so has no modes.
int FakeMode(const ZkWChar* deviceName, int index, DisplayModeInfo* mode) {
  const Name key = deviceName != nullptr ? Name(deviceName) : Name();
  // Index 0 marks the start of a new walk through a list, whichever device is asked for.
  if (index == 0) g_Fake->modePasses++;
  for (const auto& entry : g_Fake->modes) {
    if (entry.first != key) continue;
    const int extra = g_Fake->modePasses % 2 == 0 ? g_Fake->modesAddedAfterCount : 0;
    if (index >= int(entry.second.size()) + extra) return -1;
    g_Fake->lastModeIndex = index;
    *mode = index < int(entry.second.size()) ? entry.second[size_t(index)] : DisplayModeInfo{2000 + index, 1000, 32, 60};
    return 0;
  }
  return -1;
}

// The table is filled by position, so the order here must follow the members of DisplayEnumFuncs.
const DisplayEnumFuncs kFakeFuncs = {FakeMulti, FakeEnumMonitors, FakeFillSingle, FakeDeviceName, FakeMode};

// The refresh rate counts too: 800x600 in 32 bits at 60 Hz and at 75 Hz are two modes.
bool SameMode(const DisplayModeInfo& a, const DisplayModeInfo& b) {
  return a.width == b.width && a.height == b.height && a.colorBits == b.colorBits && a.refreshRate == b.refreshRate;
}

class GraphicsDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records left from before the test are released first, so that they are not part of the block
    // count taken below.
    GHw_FreeDisplayInfo();
    g_Fake = &fake;
#if defined(MORVANE_HOST_BUILD)
    liveBefore = HostLiveBlocks();
    HostLogClear();
#endif
  }
  void TearDown() override {
    // The records must go before the live blocks are compared, or they would count as a leak.
    GHw_FreeDisplayInfo();
#if defined(MORVANE_HOST_BUILD)
    EXPECT_EQ(HostLiveBlocks(), liveBefore);  // mode lists and the array are all freed
#endif
    // The system is a member of the fixture and dies with it, so the pointer must not outlive the
    // test.
    g_Fake = nullptr;
    GraphicsState& g = g_GraphicsState;
    g.fullscreenDisplayKind = 0;
    g.chosenDisplayMode = DisplayModeInfo{-1, -1, -1, -1};
    g.monitorRect[0] = g.monitorRect[1] = 0;
  }
  FakeSystem fake;
  int liveBefore = 0;
};

TEST_F(GraphicsDisplayTest, ModeListsAreDedupedAndMatchedByDeviceName) {
  fake.monitors = {Monitor(ZK_W("\\\\.\\DISPLAY1"), 0, 0, 1920, 1080, 32),
                   Monitor(ZK_W("\\\\.\\DISPLAY2"), 1, 1920, 1280, 1024, 32)};
  fake.devices = {ZK_W("\\\\.\\DISPLAY1"), ZK_W("\\\\.\\DISPLAY2"), ZK_W("\\\\.\\DISPLAY9")};
  // Of these eight, the second repeats the first, the third has 8 bits, the seventh 15, and the
  // last repeats the fourth. Four remain in their original order. The last repeat is not next to
  // its twin, so comparing neighbours alone would miss it.
  const std::vector<DisplayModeInfo> modes1 = {{640, 480, 16, 60},  {640, 480, 16, 60}, {640, 480, 8, 60},
                                               {800, 600, 32, 60},  {640, 480, 32, 60}, {800, 600, 32, 75},
                                               {800, 600, 15, 60},  {800, 600, 32, 60}};
  fake.modes = {{ZK_W("\\\\.\\DISPLAY1"), modes1},
                {ZK_W("\\\\.\\DISPLAY9"), {{1024, 768, 32, 60}}}};

  ASSERT_EQ(GHw_SetupDisplayInfoWith(&kFakeFuncs), 0);
  const GraphicsState& g = g_GraphicsState;
  ASSERT_EQ(g.monitorCount, 2);
  EXPECT_EQ(g.currentMonitor, 1);  // the primary one
  const MonitorDisplayInfo& first = g.displayInfo[0];
  const DisplayModeInfo expected[] = {{640, 480, 16, 60}, {800, 600, 32, 60}, {640, 480, 32, 60}, {800, 600, 32, 75}};
  ASSERT_EQ(first.modeCount, 4);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(SameMode(first.modes[i], expected[i])) << i;
  // DISPLAY2 reports no modes; DISPLAY9 has no monitor record.
  EXPECT_EQ(g.displayInfo[1].modeCount, 0);

  EXPECT_EQ(CountDisplayModes(0), 4);
  // Two monitors exist, so index 2 is the first one out of range.
  EXPECT_EQ(CountDisplayModes(2), -1);
  EXPECT_TRUE(SameMode(GetDisplayModeEntry(3, 0), expected[3]));
  // One past the last mode, and below a negative monitor index, both give an entry of all -1.
  EXPECT_TRUE(SameMode(GetDisplayModeEntry(4, 0), DisplayModeInfo{-1, -1, -1, -1}));
  EXPECT_TRUE(SameMode(GetDisplayModeEntry(0, -1), DisplayModeInfo{-1, -1, -1, -1}));

#if defined(MORVANE_HOST_BUILD)
  // The native build's log keeps the format texts as they are.
  const std::u16string log = HostLogText();
  EXPECT_NE(log.find(u"ディスプレイ情報のセットアップ開始"), std::u16string::npos);
  EXPECT_NE(log.find(u"モニターの数：%d  ディスプレイデバイスの数：%d"), std::u16string::npos);
  EXPECT_NE(log.find(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz"), std::u16string::npos);
  EXPECT_LT(log.find(u"ディスプレイ情報のセットアップ開始"), log.find(u"ディスプレイ情報のセットアップ完了"));
#endif
}

TEST_F(GraphicsDisplayTest, AnOldSystemHasOneMonitorNamedDisplay) {
  // The monitor list stays empty, so the single record can only come from FakeFillSingle, and its
  // modes from the entry with the empty name.
  fake.multi = 0;
  fake.modes = {{Name(), {{640, 480, 16, 60}, {640, 480, 16, 60}, {320, 200, 8, 70}}}};
  ASSERT_EQ(GHw_SetupDisplayInfoWith(&kFakeFuncs), 0);
  const GraphicsState& g = g_GraphicsState;
  ASSERT_EQ(g.monitorCount, 1);
  EXPECT_EQ(Name(g.displayInfo[0].deviceName), Name(ZK_W("DISPLAY")));
  EXPECT_EQ(g.displayInfo[0].rect[2], 1024);
  EXPECT_EQ(g.displayInfo[0].modeCount, 1);
}

TEST_F(GraphicsDisplayTest, WritesStayWithinWhatWasCounted) {
  fake.monitors = {Monitor(ZK_W("A"), 1, 0, 800, 600, 32)};
  fake.monitorsAddedAfterCount = 3;  // monitors plugged in between the two passes
  fake.devices = {ZK_W("A")};
  fake.modes = {{ZK_W("A"), {{640, 480, 32, 60}, {800, 600, 32, 60}}}};
  // The counting pass sees 2 modes and the filling pass 52. The invented ones have distinct widths
  // (2002, 2003 and so on), so dedupe could not hide them if they were kept.
  fake.modesAddedAfterCount = 50;    // modes reported only by the filling pass
  ASSERT_EQ(GHw_SetupDisplayInfoWith(&kFakeFuncs), 0);
  const GraphicsState& g = g_GraphicsState;
  EXPECT_EQ(g.monitorCount, 1);
  ASSERT_EQ(g.displayInfo[0].modeCount, 2);
  EXPECT_EQ(g.displayInfo[0].modes[1].width, 800);
  // Run twice: the second build replaces the first without leaking it.
  ASSERT_EQ(GHw_SetupDisplayInfoWith(&kFakeFuncs), 0);
  EXPECT_EQ(g_GraphicsState.displayInfo[0].modeCount, 2);
}

TEST_F(GraphicsDisplayTest, TheBackEndEndFreesTheRecords) {
  fake.monitors = {Monitor(ZK_W("A"), 1, 0, 800, 600, 32)};
  fake.devices = {ZK_W("A")};
  fake.modes = {{ZK_W("A"), {{640, 480, 32, 60}}}};
  ASSERT_EQ(GHw_SetupDisplayInfoWith(&kFakeFuncs), 0);
  ASSERT_NE(g_GraphicsState.displayInfo, nullptr);
  // With no back end selected, the shutdown must still release the display records.
  g_GraphicsWinState.selector = kBackEndNone;
  GHw_Shutdown();
  EXPECT_EQ(g_GraphicsState.displayInfo, nullptr);
  EXPECT_EQ(g_GraphicsState.monitorCount, 0);
}

TEST_F(GraphicsDisplayTest, FullScreenDisplayModeAndFitRectangle) {
  GraphicsState& g = g_GraphicsState;
  // The tests share g_GraphicsState, and TearDown does not reset these three values, so they are
  // put back at the end.
  const int oldWidth = g.screenWidth, oldHeight = g.screenHeight, oldBits = g.colorBits;
  fake.monitors = {Monitor(ZK_W("A"), 1, 0, 1920, 1080, 32)};
  fake.devices = {ZK_W("A")};
  fake.modes = {{ZK_W("A"), {{640, 480, 16, 60}, {1024, 768, 16, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}}}};
  ASSERT_EQ(GHw_SetupDisplayInfoWith(&kFakeFuncs), 0);

  // The desktop holds the screen: its own mode, and the screen scaled into it.
  StoreMainScreenSize(800, 600);
  // The screen's 16 bits differ from the desktop's 32, which shows that the desktop's mode is
  // taken unchanged.
  g.colorBits = 16;
  g.fullscreenDisplayKind = 0;
  ASSERT_EQ(SelectFullscreenDisplayMode(), 0);
  EXPECT_EQ(g.fullscreenDisplayKind, 0);
  EXPECT_TRUE(SameMode(g.chosenDisplayMode, DisplayModeInfo{1920, 1080, 32, 60}));
  ASSERT_EQ(UpdateWindowFitRect(), 0);
  // The scale is the smaller of 1920/800 = 2.4 and 1080/600 = 1.8. The picture is then 1440 wide,
  // leaving (1920 - 1440) / 2 = 240 on each side.
  EXPECT_EQ(g.fitRect[0], 240);
  EXPECT_EQ(g.fitRect[1], 0);
  EXPECT_EQ(g.fitRect[2], 1680);
  EXPECT_EQ(g.fitRect[3], 1080);
  int x = -1, y = -1;
  // The inverse of the fit: (960 - 240) / 1.8 = 400 and 540 / 1.8 = 300.
  ASSERT_EQ(MapWindowPointToScreen(960, 540, &x, &y), 0);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 300);
  // Either coordinate can be left out by passing null.
  EXPECT_EQ(MapWindowPointToScreen(240, 0, nullptr, &y), 0);
  EXPECT_EQ(y, 0);

  // A screen larger than the desktop takes the largest mode; of equal ones the first,
  // unless one of the screen's depth is as large.
  StoreMainScreenSize(2560, 1440);
  ASSERT_EQ(SelectFullscreenDisplayMode(), 0);
  EXPECT_EQ(g.fullscreenDisplayKind, 2);
  EXPECT_TRUE(SameMode(g.chosenDisplayMode, DisplayModeInfo{1024, 768, 16, 60}));
  g.colorBits = 32;
  // The previous choice left 2 here, so it is reset for the second choice to start from the same
  // state.
  g.fullscreenDisplayKind = 0;
  ASSERT_EQ(SelectFullscreenDisplayMode(), 0);
  EXPECT_TRUE(SameMode(g.chosenDisplayMode, DisplayModeInfo{1024, 768, 32, 60}));
  ASSERT_EQ(UpdateWindowFitRect(), 0);
  EXPECT_EQ(g.fitRect[0], 0);
  EXPECT_EQ(g.fitRect[2], 1024);
  // The width limits the scale here: 1024/2560 = 0.4, so 1440 rows become 576 and the bars above
  // and below are 96 each.
  EXPECT_EQ(g.fitRect[1], (768 - 576) / 2);

  StoreMainScreenSize(oldWidth, oldHeight);
  g.colorBits = oldBits;
}

}  // namespace
