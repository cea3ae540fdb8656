// ZkGraphicsDisplay: the software side of the back-end choice and the display description:
// the monitors with their full-screen display modes, the desktop display-mode change for a
// software full screen, the software screen-mode reset and the software present.
// The system is asked through a table of enumeration functions (DisplayEnumFuncs) whose
// Windows half is in Windows/ZkGraphicsWin.cpp, so the bookkeeping here (counting, bounded
// filling, the mode-list dedupe) runs the same against a fake enumeration in tests.
#include "ZkASyncLoad.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMainThreadCall.h"
#include "ZkMemory.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"
#include "ZkThread.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsDisplay.cpp"

namespace {

constexpr int kErrorColorMode = 0x1020003;
constexpr int kErrorDisplayChange = 0x1020004;
// Bounds of the enumerations: a system (or a fake) that never reports the end stops here.
constexpr int kDisplayDeviceLimit = 256;
constexpr int kDisplayModeLimit = 0x10000;
constexpr int kMonitorLimit = 256;

bool SameName(const ZkWChar* a, const ZkWChar* b) {
  for (int i = 0; i < MONITOR_NAME_UNITS; i++) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

void LogMonitor(int index, const MonitorDisplayInfo& m) {
  AppendLogFormatW(ZK_W("No.%d  モニター名：%s　%dx%d　%dbit　%dHz"), index, m.deviceName, m.width, m.height,
                   m.colorBits, m.refreshRate);
}

// The distinct modes of more than 15 bits of one display device, in the order the system
// reports them. The list is sized by a first pass and filled by a second; the second never
// writes more than the first counted, whatever the system reports in between.
int BuildModeList(const DisplayEnumFuncs* funcs, const ZkWChar* deviceName, MonitorDisplayInfo* record) {
  int count = 0;
  DisplayModeInfo mode;
  for (int i = 0; i < kDisplayModeLimit && funcs->displayMode(deviceName, i, &mode) == 0; i++) {
    if (mode.colorBits > 15) count++;
  }
  MemFree(record->modes);
  record->modes = nullptr;
  record->modeCount = 0;
  DisplayModeInfo* modes = static_cast<DisplayModeInfo*>(ZK_ALLOC(sizeof(DisplayModeInfo) * (count > 0 ? count : 1)));
  if (modes == nullptr) return -1;
  int filled = 0;
  for (int i = 0; i < kDisplayModeLimit && filled < count && funcs->displayMode(deviceName, i, &mode) == 0; i++) {
    if (mode.colorBits <= 15) continue;
    bool seen = false;
    for (int k = 0; k < filled && !seen; k++) {
      const DisplayModeInfo& m = modes[k];
      seen = m.width == mode.width && m.height == mode.height && m.colorBits == mode.colorBits &&
             m.refreshRate == mode.refreshRate;
    }
    if (!seen) modes[filled++] = mode;
  }
  record->modes = modes;
  record->modeCount = filled;
  return 0;
}

}  // namespace

// --- Display information -------------------------------------------------------------------

void GHw_FreeDisplayInfo() {
  GraphicsState& g = g_GraphicsState;
  if (g.displayInfo != nullptr) {
    for (int i = 0; i < g.monitorCount; i++) MemFree(g.displayInfo[i].modes);
    MemFree(g.displayInfo);
  }
  g.displayInfo = nullptr;
  g.monitorCount = 0;
  g.currentMonitor = 0;
}

int GHw_SetupDisplayInfo() {
  const DisplayEnumFuncs* funcs = GraphicsPF_DisplayEnum();
  return funcs != nullptr ? GHw_SetupDisplayInfoWith(funcs) : -1;
}

int GHw_SetupDisplayInfoWith(const DisplayEnumFuncs* funcs) {
  GraphicsState& g = g_GraphicsState;
  AppendLogFormatW(ZK_W("ディスプレイ情報のセットアップ開始"));
  IndentLog();

  const bool multi = funcs->multiMonitor() != 0;
  int monitors = 1;
  int devices = 1;
  if (multi) {
    monitors = funcs->enumMonitors(nullptr, 0);
    if (monitors < 0) monitors = 0;
    if (monitors > kMonitorLimit) monitors = kMonitorLimit;
    ZkWChar name[MONITOR_NAME_UNITS];
    devices = 0;
    while (devices < kDisplayDeviceLimit && funcs->displayDeviceName(devices, name, MONITOR_NAME_UNITS) == 0) devices++;
  }
  AppendLogFormatW(ZK_W("モニターの数：%d  ディスプレイデバイスの数：%d"), monitors, devices);

  GHw_FreeDisplayInfo();
  MonitorDisplayInfo* records =
      static_cast<MonitorDisplayInfo*>(ZK_CALLOC(sizeof(MonitorDisplayInfo) * (monitors > 0 ? monitors : 1)));
  if (records == nullptr) {
    AppendLogFormatW(ZK_W("[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました"));
    OutdentLog();
    return -1;
  }
  g.displayInfo = records;
  g.currentMonitor = 0;

  if (!multi) {
    funcs->fillSingleMonitor(&records[0]);
    g.monitorCount = 1;
    LogMonitor(0, records[0]);
  } else {
    // A monitor that appeared since the count is not written: the fill is bounded.
    int reported = funcs->enumMonitors(records, monitors);
    g.monitorCount = reported < monitors ? (reported > 0 ? reported : 0) : monitors;
    for (int i = 0; i < g.monitorCount; i++) {
      if (records[i].primary != 0) g.currentMonitor = i;
      LogMonitor(i, records[i]);
    }
  }

  for (int device = 0; device < devices; device++) {
    MonitorDisplayInfo* record = nullptr;
    const ZkWChar* deviceName = nullptr;
    ZkWChar name[MONITOR_NAME_UNITS] = {};
    if (multi) {
      if (funcs->displayDeviceName(device, name, MONITOR_NAME_UNITS) != 0) continue;
      name[MONITOR_NAME_UNITS - 1] = 0;
      for (int i = 0; i < g.monitorCount && record == nullptr; i++) {
        if (SameName(records[i].deviceName, name)) record = &records[i];
      }
      if (record == nullptr) continue;
      deviceName = name;
    } else {
      record = &records[0];
    }
    if (BuildModeList(funcs, deviceName, record) < 0) {
      OutdentLog();
      return -1;
    }
  }

  OutdentLog();
  AppendLogFormatW(ZK_W("ディスプレイ情報のセットアップ完了"));
  return 0;
}

// --- Software path of the selection, the mode change and the present -----------------------

int Graphics_StartSoftwareBackEnd() {
  GraphicsState& g = g_GraphicsState;
  g.devicePresent = 0;
  // The software screen is the one target of drawing.
  g.renderTargetCount = 1;
  // Without DirectDraw 7 presents just do not wait for the vertical blank.
  DD7_Open();
  if (QueryWindowModeFlag() != 0 || GHw_ApplyDisplayMode() == 0) {
    DD7_MeasureVBlankInterval();
    return 0;
  }
  DD7_Close();
  return -1;
}

int GHw_ApplyDisplayMode() {
  GraphicsState& g = g_GraphicsState;
  AppendLogFormatW(ZK_W("画面モードの変更処理を開始します %u x %u  %u bit "), unsigned(g.screenWidth),
                   unsigned(g.screenHeight), unsigned(g.colorBits));
  IndentLog();
  SelectFullscreenDisplayMode();
  const DisplayModeInfo& mode = g.chosenDisplayMode;
  if (mode.colorBits != 16 && mode.colorBits != 32) {
    AppendLogTextW(ZK_W("失敗しました\n"));
    AppendLogErrorUTF16LE(kErrorColorMode, ZK_W("Ｍｏｒｖａｎｅが対応していない画面カラーモードが指定されました\n"));
    OutdentLog();
    return -1;
  }
  AppendLogTextW(ZK_W("画面解像度を変更します... "));
  bool changed = GraphicsPF_ChangeDisplayMode(mode.width, mode.height, g.colorBits, g.refreshRate, 1) == 0;
  if (!changed) {
    g.refreshRate = 0;
    changed = GraphicsPF_ChangeDisplayMode(mode.width, mode.height, g.colorBits, 0, 0) == 0;
  }
  if (!changed && g.softwareDrawRequest != 0) {
    changed = GraphicsPF_ChangeDisplayMode(mode.width, mode.height, 32, 0, 0) == 0;
  }
  if (!changed) {
    AppendLogErrorUTF16LE(kErrorDisplayChange, ZK_W("画面モードの変更に失敗しました\n"));
    OutdentLog();
    return -1;
  }
  g_GraphicsWinState.displayModeChanged = 1;
  AppendLogTextW(ZK_W("成功しました\n"));
  g_GraphicsWinState.desktopRepaintCountdown = 10;
  OutdentLog();
  return 0;
}

void Graphics_DrainMainThreadRequests() {
  // No worker may wait on a device call while the device is rebuilt.
  const int sleep = QueryLogicalProcessorCount() > 1 ? 0 : 2;
  while (CountQueuedASyncLoads() > 0) {
    ServeMainThreadRequests();
    SleepMs(sleep);
  }
}

int Graphics_ResetSoftwareScreenMode(int mode, int width, int height, int colorBits, int refreshRate) {
  GraphicsState& g = g_GraphicsState;
  if (g_LibraryRunState.noGraphicsMode == 0) DD7_Close();
  if (mode == 1) {
    StoreMainScreenSize(width, height);
    g.refreshRate = refreshRate;
    g.colorBits = colorBits;
  }
  if (g_LibraryRunState.noGraphicsMode != 0) return 0;
  g.fullscreenDisplayKind = g.fullscreenScalingRequest;
  if (DD7_Open() < 0) return -1;
  if (QueryWindowModeFlag() != 0 || GHw_ApplyDisplayMode() == 0) {
    DD7_MeasureVBlankInterval();
    return 0;
  }
  DD7_Close();
  return -1;
}

int Graphics_PresentSoftwareScreen() {
  GraphicsState& g = g_GraphicsState;
  if (!IsMemImgValid(&g.screenImage) || !IsMemImgValid(&g.auxImage)) return 0;
  if (g.vsyncOff == 0) DD7_WaitNextVBlank();
  if (g_WindowState.layeredColorKey && g_WindowState.layeredAlpha) {
    if (g.vsyncOff == 0) DD7_WaitNextVBlank();
    return PresentLayeredBackScreen();
  }
  // NOTE: the shown-area option has no setter in this library, so the whole screen image is
  // always the source.
  return GraphicsPF_PresentSoftwareScreen(&g.screenImage);
}
