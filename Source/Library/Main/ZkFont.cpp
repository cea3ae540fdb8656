// ZkFont: TODO least form of the fonts subsystem's entry points (see ZkFont.h). The start
// and end only keep their started flag; the default-font settings are stored so that a
// screen-mode change can hand them back; every query answers "no such font".
#include "ZkFont.h"

namespace {

struct FontLeastState {
  int32_t started;
  int32_t defaultSize;
  int32_t defaultThickness;
  int32_t defaultSpace;
};

FontLeastState g_FontLeast = {0, 16, 6, 0};

}  // namespace

int StartFontSystem() {
  if (g_FontLeast.started != 0) return -1;
  g_FontLeast.started = 1;
  return 0;
}

int StopFontSystem() {
  if (g_FontLeast.started == 0) return -1;
  g_FontLeast.started = 0;
  return 0;
}

int CheckFontHandleAlive(int) { return 0; }
int QueryDefaultFont() { return -1; }

int QueryFontInfo(ZkWChar*, int*, int*, int, int*, int*, int*, int*) { return -1; }
int QueryFontSpace(int) { return -1; }

int ConfigureDefaultFont(const ZkWChar*, int size, int thickness, int, int, int, int) {
  g_FontLeast.defaultSize = size < 0 ? 16 : size;
  g_FontLeast.defaultThickness = thickness < 0 ? 6 : thickness;
  return 0;
}

int ChangeDefaultFontSpace(int spacing) {
  g_FontLeast.defaultSpace = spacing;
  return 0;
}

int RecreateAllFonts() { return 0; }
