// ZkWindowCalc: the window layer's arithmetic (see ZkWindowCalc.h). Pure code.
#include "ZkWindowCalc.h"

#include "ZkSystem.h"

namespace {

// Zero, negative and NaN rates all fail the comparison and become 1.0, so callers may multiply or
// divide by the result without a further check.
double RateOrOne(double rate) { return rate > 0.0 ? rate : 1.0; }

int IsRightEdge(int edge) { return edge == SIZING_RIGHT || edge == SIZING_TOPRIGHT || edge == SIZING_BOTTOMRIGHT; }
int IsBottomEdge(int edge) {
  return edge == SIZING_BOTTOM || edge == SIZING_BOTTOMLEFT || edge == SIZING_BOTTOMRIGHT;
}

// Writes a client size back into the proposed rectangle by moving the dragged sides.
void WriteBackSize(int edge, int windowWidth, int windowHeight, ZkIntRect* proposed) {
  // Each axis keeps one side fixed. An edge that is not right-hand, which includes plain
  // SIZING_TOP and SIZING_BOTTOM, keeps the right side and moves the left one.
  if (IsRightEdge(edge)) {
    proposed->right = proposed->left + windowWidth;
  } else {
    proposed->left = proposed->right - windowWidth;
  }
  if (IsBottomEdge(edge)) {
    proposed->bottom = proposed->top + windowHeight;
  } else {
    proposed->top = proposed->bottom - windowHeight;
  }
}

}  // namespace

// Appends to a ring buffer and returns 0, or returns -1 and leaves the queue unchanged when it is
// full. ActivationQueue_Pop takes entries out in the same order.
int ActivationQueue_Push(ActivationQueue* queue, uint64_t word, uint64_t second, int32_t fromActivateApp) {
  constexpr int32_t length = int32_t(sizeof(queue->entries) / sizeof(queue->entries[0]));
  // Fullness has to come from count, because head equals tail both when the queue is full and when
  // it is empty.
  if (queue->count >= length) return -1;
  ActivationEntry& entry = queue->entries[queue->tail];
  entry.word = word;
  entry.second = second;
  entry.fromActivateApp = fromActivateApp;
  queue->tail = (queue->tail + 1) % length;
  queue->count++;
  return 0;
}

// Returns 1 with the oldest entry copied to out, or 0 with out untouched when the queue is empty.
// Success is therefore nonzero here but zero in ActivationQueue_Push.
int ActivationQueue_Pop(ActivationQueue* queue, ActivationEntry* out) {
  constexpr int32_t length = int32_t(sizeof(queue->entries) / sizeof(queue->entries[0]));
  if (queue->count <= 0) return 0;
  *out = queue->entries[queue->head];
  queue->head = (queue->head + 1) % length;
  queue->count--;
  return 1;
}

void ApplyDpiToRates(int dpiX, int dpiY, int* rateSet, double* rateX, double* rateY) {
  // rateSet makes the scaling a one-time step, since a second pass would multiply the rates again.
  // At 96 by 96 the flag stays clear. At 144 dpi a rate of 1.0 becomes 1.5.
  if (*rateSet || dpiX <= 0 || dpiY <= 0 || (dpiX == 96 && dpiY == 96)) return;
  *rateX = RateOrOne(*rateX) * dpiX / 96.0;
  *rateY = RateOrOne(*rateY) * dpiY / 96.0;
  *rateSet = 1;
}

// A requested client size is either taken literally, leaving the rates alone, or turned into
// rates: 1280 over a 640 wide screen gives 2.0. With no requested size, the existing rates or the
// DPI decide.
void CalcInitialClientSize(int screenWidth, int screenHeight, int clientSizeSet, int clientWidth,
                           int clientHeight, int sizeWithoutScaling, int dpiX, int dpiY, int* rateSet,
                           double* rateX, double* rateY, int* outWidth, int* outHeight) {
  if (clientSizeSet && sizeWithoutScaling) {
    *outWidth = clientWidth;
    *outHeight = clientHeight;
    return;
  }
  if (clientSizeSet) {
    *rateX = screenWidth > 0 ? double(clientWidth) / screenWidth : 1.0;
    *rateY = screenHeight > 0 ? double(clientHeight) / screenHeight : 1.0;
    *rateSet = 1;
  } else {
    ApplyDpiToRates(dpiX, dpiY, rateSet, rateX, rateY);
  }
  *rateX = RateOrOne(*rateX);
  *rateY = RateOrOne(*rateY);
  *outWidth = int(screenWidth * *rateX);
  *outHeight = int(screenHeight * *rateY);
}

// Centres the window in the part of the monitor that the task bar leaves free. If the bar matches
// none of the four layouts, x and y are not written, so the caller must give them usable values
// first.
void CentreBesideTaskBar(const ZkIntRect& monitor, const ZkIntRect* taskBar, int windowWidth, int windowHeight,
                         int* x, int* y) {
  const int l = monitor.left;
  const int t = monitor.top;
  const int w = monitor.right - monitor.left;
  const int h = monitor.bottom - monitor.top;
  const int centredX = l + (w - windowWidth) / 2;
  const int centredY = t + (h - windowHeight) / 2;
  if (taskBar == nullptr) {
    *x = centredX;
    *y = centredY;
    return;
  }
  const ZkIntRect& b = *taskBar;
  const int bw = b.right - b.left;
  const int bh = b.bottom - b.top;
  // Each layout is recognised by the three monitor sides the bar reaches. On a 1920x1080 monitor,
  // a bar from y 1040 to 1080 fails the first two tests on its top and matches the bottom case; an
  // 800x600 window then lands at 560, 220.
  if (b.left <= 0 && b.top <= 0 && b.right >= w) {  // along the top
    *x = centredX;
    *y = t + bh + (h - bh - windowHeight) / 2;
  } else if (b.top <= 0 && b.right >= w && b.bottom >= h) {  // along the right
    *x = l + (w - bw - windowWidth) / 2;
    *y = centredY;
  } else if (b.left <= 0 && b.bottom >= h && b.right >= w) {  // along the bottom
    *x = centredX;
    *y = t + (h - bh - windowHeight) / 2;
  } else if (b.left <= 0 && b.top <= 0 && b.bottom >= h) {  // along the left
    *x = l + bw + (w - bw - windowWidth) / 2;
    *y = centredY;
  }
}

// The smaller ratio wins so that the picture fits both ways. For a 1920x1080 client and a 640x480
// screen the ratios are about 2.998 and 2.248, giving 2.248.
double CalcMaximisedSizeRate(int clientWidth, int clientHeight, int screenWidth, int screenHeight) {
  if (screenWidth <= 0 || screenHeight <= 0) return 1.0;
  const double rx = double(clientWidth - 1) / screenWidth;
  const double ry = double(clientHeight - 1) / screenHeight;
  return rx < ry ? rx : ry;
}

void ClampToSizeLimits(int minSizeSet, int minWidth, int minHeight, int maxSizeSet, int maxWidth, int maxHeight,
                       int* width, int* height) {
  if (minSizeSet) {
    if (*width < minWidth) *width = minWidth;
    if (*height < minHeight) *height = minHeight;
  }
  // The maximum is applied last, so it wins if the two limits contradict each other.
  if (maxSizeSet) {
    if (*width > maxWidth) *width = maxWidth;
    if (*height > maxHeight) *height = maxHeight;
  }
}

// Adjusts the proposed outer window rectangle during a drag. Returns 1 with newRate set when the
// aspect ratio is locked, or 0 with newRate untouched when resizing is free.
int CalcSizingRect(const SizingInput& in, int edge, ZkIntRect* proposed, double* newRate) {
  // The limits and ratios apply to the client area, so the frame thickness is taken off here and
  // added back before the rectangle is written.
  const int frameW = (in.windowRect.right - in.windowRect.left) - (in.clientRect.right - in.clientRect.left);
  const int frameH = (in.windowRect.bottom - in.windowRect.top) - (in.clientRect.bottom - in.clientRect.top);
  int windowW = proposed->right - proposed->left;
  int windowH = proposed->bottom - proposed->top;
  if (in.monitorWidth > 0 && windowW > in.monitorWidth) windowW = in.monitorWidth;
  if (in.monitorHeight > 0 && windowH > in.monitorHeight) windowH = in.monitorHeight;
  int w = windowW - frameW;
  int h = windowH - frameH;
  // Both values are used as divisors below, hence the floor of 1.
  const int sw = in.screenWidth > 0 ? in.screenWidth : 1;
  const int sh = in.screenHeight > 0 ? in.screenHeight : 1;

  if (in.freeResize) {
    int upperW = int(sw * RateOrOne(in.rateX));
    int upperH = int(sh * RateOrOne(in.rateY));
    if (in.maxSizeSet) {
      if (upperW > in.maxWidth) upperW = in.maxWidth;
      if (upperH > in.maxHeight) upperH = in.maxHeight;
    }
    const int lowerW = in.minSizeSet ? in.minWidth : 16;
    const int lowerH = in.minSizeSet ? in.minHeight : 16;
    if (w > upperW) w = upperW;
    // Here the minimum comes after the maximum and wins a conflict, the reverse of
    // ClampToSizeLimits.
    if (w < lowerW) w = lowerW;
    if (h > upperH) h = upperH;
    if (h < lowerH) h = lowerH;
    WriteBackSize(edge, w + frameW, h + frameH, proposed);
    return 0;
  }

  // Aspect-locked: the limits first, then the leading direction decides the other side.
  ClampToSizeLimits(in.minSizeSet, in.minWidth, in.minHeight, in.maxSizeSet, in.maxWidth, in.maxHeight, &w, &h);
  int widthLed;
  if (edge == SIZING_LEFT || edge == SIZING_RIGHT) {
    widthLed = 1;
  } else if (edge == SIZING_TOP || edge == SIZING_BOTTOM) {
    widthLed = 0;
  } else {
    // At a corner the side with the larger scale leads. For a 640x480 screen, 960x600 gives 1.5
    // against 1.25, so width leads and the height becomes 720.
    widthLed = double(w) / sw > double(h) / sh;
  }
  const int monitorClientW = in.monitorWidth > 0 ? in.monitorWidth - frameW : w;
  const int monitorClientH = in.monitorHeight > 0 ? in.monitorHeight - frameH : h;
  // A limit in the led-to direction hands the lead over once; the limits are expected to
  // agree with the aspect ratio, so a second hand-over would only flip back.
  for (int turn = 0; turn < 2; turn++) {
    if (widthLed) {
      if (w > monitorClientW) w = monitorClientW;
      // The 64-bit product keeps the multiplication from overflowing before the division.
      h = int(int64_t(w) * sh / sw);
      // With a 640x480 screen and a maximum of 1000x600, a width of 1000 asks for height 750.
      // Height is set to 600 and takes the lead, and the next turn derives width 800.
      const int limited = (in.minSizeSet && h < in.minHeight)   ? in.minHeight
                          : (in.maxSizeSet && h > in.maxHeight) ? in.maxHeight
                                                                : -1;
      if (limited < 0 || turn == 1) break;
      h = limited;
      widthLed = 0;
    } else {
      if (h > monitorClientH) h = monitorClientH;
      w = int(int64_t(h) * sw / sh);
      const int limited = (in.minSizeSet && w < in.minWidth)   ? in.minWidth
                          : (in.maxSizeSet && w > in.maxWidth) ? in.maxWidth
                                                               : -1;
      if (limited < 0 || turn == 1) break;
      w = limited;
      widthLed = 1;
    }
  }
  // This floor overrides the limits above: the shorter screen side becomes 16 and the other
  // follows the ratio, so 640x480 gives 21x16.
  if (w < 16 || h < 16) {
    if (sw > sh) {
      h = 16;
      w = sw * 16 / sh;
    } else {
      w = 16;
      h = sh * 16 / sw;
    }
  }
  *newRate = double(w) / sw;
  WriteBackSize(edge, w + frameW, h + frameH, proposed);
  return 1;
}

// Undoes the tool bar offset, the centring margin and the scaling, in that order. With a 24 pixel
// tool bar, rate 2.0 and no centring, client point 200, 124 maps to 100, 50. Points outside the
// picture are not clamped.
void MapClientPointToScreen(int clientX, int clientY, int toolBarHeight, int centreMaximised, int clientWidth,
                            int clientHeight, int screenWidth, int screenHeight, double rateX, double rateY,
                            int* outX, int* outY) {
  rateX = RateOrOne(rateX);
  rateY = RateOrOne(rateY);
  // The picture starts below the tool bar.
  double x = clientX;
  double y = clientY - toolBarHeight;
  if (centreMaximised) {
    x -= (clientWidth - int(screenWidth * rateX)) / 2;
    y -= (clientHeight - int(screenHeight * rateY)) / 2;
  }
  *outX = int(x / rateX);
  *outY = int(y / rateY);
}

// Returns 0 for a key that has no input code.
int MapKeyDownToInputCode(int virtualKey) {
  switch (virtualKey) {
    case 0x2E: return 0x10;  // VK_DELETE
    case 0x25: return 0x1D;  // VK_LEFT
    case 0x27: return 0x1C;  // VK_RIGHT
    case 0x26: return 0x1E;  // VK_UP
    case 0x28: return 0x1F;  // VK_DOWN
    case 0x24: return 0x1A;  // VK_HOME
    case 0x23: return 0x19;  // VK_END
    case 0x21: return 0x17;  // VK_PRIOR
    case 0x22: return 0x15;  // VK_NEXT
    default: return 0;
  }
}

int MapCharToInputUnit(int unit) {
  // Line feed must be turned into carriage return before the mask test, which would drop it.
  if (unit == 10) return 13;
  if (unit < 0) return -1;
  // Units from 32 up pass unchanged, which also keeps the shift below within the 32 bits of the
  // mask.
  if (unit >= 32) return unit;
  // A 0 bit marks the control units that editing uses: 1, 3, 8, 9, 13, 16, 22, 24, 27.
  constexpr uint32_t droppedControls = 0xF6BEDCF5u;
  return ((droppedControls >> unit) & 1u) == 0 ? unit : -1;
}

int IsRepeatedChar(int code, int now, int lastCode, int lastTime, int interval, int atMost) {
  if (code != lastCode) return 0;
  // The mask keeps the difference non-negative when the clock wraps at 31 bits: from 0x7FFFFFF0 to
  // 0x10 gives 32.
  const int elapsed = (now - lastTime) & 0x7FFFFFFF;
  return atMost ? elapsed <= interval : elapsed < interval;
}

OsVersionResult ClassifyNtVersion(int major, int minor) {
  switch (major) {
    case 3: return {SYSTEM_OS_NT351, "NT 3.51"};
    case 4: return {SYSTEM_OS_NT40, "4.0"};
    case 5:
      if (minor == 0) return {SYSTEM_OS_WIN2000, "2000"};
      // Every nonzero minor version of 5 counts as XP.
      return {SYSTEM_OS_WINXP, "XP"};
    case 6:
      if (minor == 0) return {SYSTEM_OS_VISTA, "Vista"};
      if (minor == 1) return {SYSTEM_OS_WIN7, "7"};
      if (minor == 2) return {SYSTEM_OS_WIN8, "8"};
      if (minor == 3) return {SYSTEM_OS_WIN81, "8.1"};
      // Minor versions above 3 are grouped with major 10 and later.
      return {SYSTEM_OS_WIN10, "10"};
    default:
      if (major >= 10) return {SYSTEM_OS_WIN10, "10"};
      return {-1, ""};
  }
}

// Platform 0 is decided before minor is looked at. serviceFirst only separates the two editions
// within minor 0 and within minor 10, and an unknown minor gives -1 with an empty name.
OsVersionResult Classify9xVersion(int platform, int minor, int serviceFirst) {
  if (platform == 0) return {0, "3.1"};
  if (minor == 0) return {1, serviceFirst == 'C' ? "95OSR2" : "95"};
  if (minor == 10) return {2, serviceFirst == 'A' ? "98SE" : "98"};
  if (minor == 90) return {3, "Me"};
  return {-1, ""};
}
