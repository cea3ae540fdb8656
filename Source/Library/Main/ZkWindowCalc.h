// ZkWindowCalc: the window layer's arithmetic, kept apart from the platform so that it is
// tested natively: client sizes at a DPI, centring beside the task bar, the frame-drag
// limits of WM_SIZING, the maximised size rate, the point mapping to the draw screen, the
// typed-character rules, the activation queue and the OS version table.
// Pure: no Windows header, no operating-system call. Used by Windows/ZkWindow*.cpp and
// Windows/ZkSystemWinInfo.cpp.
#pragma once

#include <cstdint>

// Laid out as the Windows RECT: left, top, right, bottom.
struct ZkIntRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// --- Activation queue ----------------------------------------------------------------

struct ActivationEntry {
  uint64_t word;    // wParam of WM_ACTIVATE / WM_ACTIVATEAPP, or 0 / 1 for a forced change
  uint64_t second;  // lParam
  int32_t fromActivateApp;
};

struct ActivationQueue {
  ActivationEntry entries[512];
  int32_t head;
  int32_t tail;
  int32_t count;
};

// 0, or -1 when all 512 entries are taken (the caller then applies the change at once).
int ActivationQueue_Push(ActivationQueue* queue, uint64_t word, uint64_t second, int32_t fromActivateApp);
// 1 with the oldest entry removed into `out`, 0 when the queue is empty.
int ActivationQueue_Pop(ActivationQueue* queue, ActivationEntry* out);

// --- Sizes and placement -------------------------------------------------------------

// The rates and client size of a new window (window mode). The screen size is the draw
// screen's; a fixed client size (clientSizeSet) is taken as it is with sizeWithoutScaling,
// else it sets the rates; without one and without set rates, a DPI other than 96 x 96
// scales the rates. rateSet/rateX/rateY are read and updated.
void CalcInitialClientSize(int screenWidth, int screenHeight, int clientSizeSet, int clientWidth,
                           int clientHeight, int sizeWithoutScaling, int dpiX, int dpiY, int* rateSet,
                           double* rateX, double* rateY, int* outWidth, int* outHeight);

// Scales the rates by DPI / 96 when no rate was set and the DPI is not 96 x 96.
void ApplyDpiToRates(int dpiX, int dpiY, int* rateSet, double* rateX, double* rateY);

// Centres a window of the given size in the monitor area that a task bar leaves free.
// `taskBar` is the task bar's rectangle or null. `x` and `y` hold the fallback position on
// entry (used when a task bar matches no edge).
void CentreBesideTaskBar(const ZkIntRect& monitor, const ZkIntRect* taskBar, int windowWidth, int windowHeight,
                         int* x, int* y);

// The maximised size rate: the smaller of (client width - 1) / screen width and
// (client height - 1) / screen height.
double CalcMaximisedSizeRate(int clientWidth, int clientHeight, int screenWidth, int screenHeight);

// Keeps a client size within the minimum and maximum sizes that are set.
void ClampToSizeLimits(int minSizeSet, int minWidth, int minHeight, int maxSizeSet, int maxWidth, int maxHeight,
                       int* width, int* height);

// WM_SIZING edges.
enum SizingEdge : int32_t {
  SIZING_LEFT = 1,
  SIZING_RIGHT = 2,
  SIZING_TOP = 3,
  SIZING_TOPLEFT = 4,
  SIZING_TOPRIGHT = 5,
  SIZING_BOTTOM = 6,
  SIZING_BOTTOMLEFT = 7,
  SIZING_BOTTOMRIGHT = 8,
};

struct SizingInput {
  ZkIntRect windowRect;  // the current window rectangle
  ZkIntRect clientRect;  // the current client rectangle (only its size counts)
  int32_t monitorWidth;
  int32_t monitorHeight;
  int32_t screenWidth;  // draw screen size
  int32_t screenHeight;
  int32_t freeResize;  // fixed client size or size-without-scaling: limits, no aspect lock
  double rateX;  // size rates (free resize upper limit)
  double rateY;
  int32_t maxSizeSet, maxWidth, maxHeight;
  int32_t minSizeSet, minWidth, minHeight;
};

// Changes the proposed window rectangle in place for a drag of `edge`. With the aspect
// lock the new rates (width / screen width) are written to *newRate and 1 is returned;
// free resizing returns 0 and leaves *newRate alone.
int CalcSizingRect(const SizingInput& input, int edge, ZkIntRect* proposed, double* newRate);

// Maps a client point of a window-mode window to the draw screen. `centreMaximised`
// applies the centring of a maximised window without a fixed size.
void MapClientPointToScreen(int clientX, int clientY, int toolBarHeight, int centreMaximised, int clientWidth,
                            int clientHeight, int screenWidth, int screenHeight, double rateX, double rateY,
                            int* outX, int* outY);

// --- Typed characters ----------------------------------------------------------------

// The control code that WM_KEYDOWN of an editing key pushes, or 0 for other keys.
int MapKeyDownToInputCode(int virtualKey);
// The unit WM_CHAR pushes for `unit`: a line feed becomes 13, the control units other than
// 1, 3, 8, 9, 13, 16, 22, 24 and 27 are dropped (-1).
int MapCharToInputUnit(int unit);
// The shared repeat filter: 1 when the character is to be dropped as a key repeat.
// `atMost` 1 drops at elapsed <= interval (key-down), 0 at elapsed < interval (WM_CHAR).
int IsRepeatedChar(int code, int now, int lastCode, int lastTime, int interval, int atMost);

// --- OS version ----------------------------------------------------------------------

struct OsVersionResult {
  int32_t code;
  const char* name;  // the version text after "Windows"
};
// The OS code and name of a version reported by RtlGetVersion or by GetVersionEx on the NT
// family. Unknown versions give code -1 and an empty name.
OsVersionResult ClassifyNtVersion(int major, int minor);
// GetVersionEx on the 9x family and Win32s (platform 0 or 1); `serviceFirst` is the first
// character of the service text.
OsVersionResult Classify9xVersion(int platform, int minor, int serviceFirst);
