// ZkSystemWindow: the window layer's state and calls. WindowState holds the library's main
// window, its shape and placement, the life-cycle flags that end the program, the
// activation queue, and the settings a program makes before start-up (kept across the
// window set-up). Other layers read it through the query functions or the record itself.
// Depends on: ZkSystem (run flags). The Windows half is Windows/ZkWindow*.cpp; the pure
// geometry and the activation queue are in ZkWindowCalc.h.
// This header includes no Windows header: window handles are void*, rectangles ZkIntRect
// (laid out as the Windows RECT).
// Leaves out: menus, tool bars, window regions and layered windows (their fields exist,
// nothing in the library sets them yet).
#pragma once

#include "ZkCommon.h"
#include "ZkWindowCalc.h"

// The window-style table's row count.
constexpr int WINDOW_STYLE_COUNT = 12;
// Dropped file names kept at most.
constexpr int DROPPED_FILE_LIMIT = 1000;
// Extra windows whose messages the pump dispatches.
constexpr int EXTRA_WINDOW_LIMIT = 16;

// Called after a window-mode switch made by key (Alt+Enter, maximise box).
typedef void (*WindowModeSwitchCallback)(void* data);
// Told of every activation change that came from WM_ACTIVATE (1 active, 0 inactive).
typedef int (*WindowActivationCallback)(int active, void* data);
// A program's own message hook: set *handled to 1 to make its result the window's.
typedef intptr_t (*WindowMessageHook)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                      int* handled);

struct WindowState {
  // --- Handles and identity ---
  void* moduleInstance;
  void* mainWindow;         // kept
  void* userChildWindow;    // kept
  int32_t userWindowMode;   // kept: the library draws into the program's own window
  void* userWindowProc;     // the program window's procedure, saved at set-up
  uint32_t mainThreadId;
  ZkWChar className[256];   // kept; empty = the default
  ZkWChar title[256];       // kept
  int32_t titleSet;         // kept
  int32_t iconId;           // kept
  void* iconHandle;         // kept
  ZkWChar startDirectory[3072];  // kept

  // --- Shape and placement ---
  int32_t windowMode;        // kept: 1 window, 0 full screen
  int32_t styleIndex;        // kept: row of the window-style table
  int32_t zOrderIndex;       // kept: 0 none, 1 bottom, 2 top, 3 topmost
  int32_t noActivateOnPlacement;  // kept
  int32_t resizable;         // kept
  int32_t modeSwitchAllowed;  // kept
  int32_t maximiseAsRequest;  // kept
  int32_t maximiseRequested;
  WindowModeSwitchCallback modeSwitchCallback;  // kept
  void* modeSwitchData;                          // kept
  int32_t windowVisibleStyle;
  int32_t startHidden;     // kept
  int32_t startMinimised;  // kept
  int32_t sizeRateSet;     // kept
  double rateX;            // kept
  double rateY;            // kept
  int32_t rateChangeInProgress;
  int32_t clientSizeSet;   // kept
  int32_t clientWidth;     // kept
  int32_t clientHeight;    // kept
  int32_t clearSizeLater;  // kept
  int32_t sizeWithoutScaling;  // kept
  int32_t positionSet;     // kept
  int32_t positionX;       // kept
  int32_t positionY;       // kept
  int32_t maxSizeSet;      // kept
  int32_t maxWidth;        // kept
  int32_t maxHeight;       // kept
  int32_t minSizeSet;      // kept
  int32_t minWidth;        // kept
  int32_t minHeight;       // kept
  int32_t frameLeft;
  int32_t frameRight;
  int32_t frameTop;  // also the caption height
  int32_t frameBottom;
  ZkIntRect windowRect;
  ZkIntRect clientRect;
  int32_t maximised;
  ZkIntRect maximisedClientRect;
  ZkIntRect maximisedWindowRect;
  ZkIntRect refitMaximisedWindowRect;  // the refit's copy of the maximised window rectangle
  void* windowRegion;      // kept
  int32_t layeredColorKey;  // kept
  int32_t layeredAlpha;     // kept
  int32_t clipCursor;       // kept
  int32_t cursorClipped;
  int32_t cursorVisibleSetting;  // kept: 1 shown, 0 hidden, -1 not set
  int32_t cursorShown;
  int32_t windowStyleInUse;  // 1 the window-mode style, 0 the full-screen style
  int32_t backgroundColorSet;  // kept
  int32_t backgroundRed, backgroundGreen, backgroundBlue;  // kept

  // --- Life cycle ---
  int32_t endRequested;
  int32_t closeRequested;
  int32_t windowDestroyed;
  int32_t shuttingDown;  // 0; 1 during Library_Shutdown; 4 after a WM_CLOSE otherwise
  int32_t settingUp;
  int32_t inPump;
  int32_t active;
  int32_t minimised;
  int32_t inStyleChange;
  int32_t toggleRequested;
  int32_t displayChanged;
  int32_t runInBackground;   // kept
  int32_t allowSecondInstance;  // kept
  int32_t closeDoesNotDestroy;  // kept
  int32_t noQuitOnDestroy;      // kept
  int32_t noPaintProcessing;    // kept
  int32_t charRepeatIntervalSet;  // kept
  int32_t charRepeatInterval;     // kept, milliseconds

  // --- Paint and waits ---
  int32_t painted;
  int32_t inPaint;
  int32_t paintPending;
  int32_t lastPaintTime;
  int32_t inactiveWaitStarted;
  int32_t inactiveWaitStartTime;
  void* inactiveScreenImage;  // none in this library

  // --- Activation ---
  ActivationQueue activationQueue;
  WindowActivationCallback activationCallback;  // kept
  void* activationData;                         // kept
  int32_t inActivationChange;
  int32_t fullScreenLeft;
  int32_t aeroDisabled;
  int32_t pausedByMenuOrMove;
  int32_t menuOpenCount;

  // --- Message routing ---
  void* dialogWindow;  // kept
  void* extraWindows[EXTRA_WINDOW_LIMIT];  // kept
  int32_t extraWindowCount;  // kept
  void* acceleratorTable;    // kept
  WindowMessageHook userMessageHook;  // kept
  int32_t menuInUse;     // kept
  void* menuHandle;      // kept
  int32_t menuHidden;    // kept
  int32_t menuAlwaysShown;  // kept
  void* toolBarWindow;
  void* windowsHook;
  // Optional message-hook library: a file name (no folder) of a DLL beside the program.
  int32_t hookLibraryFlag;   // kept
  ZkWChar hookLibraryName[260];  // kept
  void* hookLibraryModule;
  void* hookLibraryEntry;
  uint64_t hookLibraryData;

  // --- Typed characters, wheel, dropped files ---
  int32_t lastCharCode;
  int32_t lastCharTime;
  int32_t wheelTotal;
  int32_t hWheelTotal;
  int32_t lastSysChar;
  ZkWChar* droppedFiles[DROPPED_FILE_LIMIT];
  int32_t droppedFileCount;
};
extern WindowState g_WindowState;

// Set-up and end (called by Library_Startup and Library_Shutdown).
int SetupMainWindow();
int CloseWindowSystem();
// When the class name is empty: the title when one is set, else "Z740215K".
void ApplyDefaultClassName();

// Queries.
void* QueryMainWindow();
// The user child window in user-window mode when one is set, else the main window.
void* QueryDisplayWindow();
int IsWindowActive();
int QueryRunInBackground();
int QueryWindowModeFlag();
int QueryCloseRequested();
// 1 while the window layer switches between window mode and full screen.
int QueryWindowStyleChanging();

// The current monitor's display information (built when missing); every pointer may be
// null. 0, or -1 when there is no display information.
int QueryDisplayInfo(int* width, int* height, int* colorBits, int* refreshRate, int* left, int* top,
                     int* desktopWidth, int* desktopHeight, int* dpiX, int* dpiY);

// Settings made before start-up (they survive the set-up) or at run time.
// Title and class name in the wchar_t format; 0, -1 for a null text.
int SetMainWindowTitleW(const ZkWChar* title);
int SetMainWindowClassNameW(const ZkWChar* className);
// Keeps the program running while the window is inactive; 0.
int SetRunInBackground(int flag);

// The window procedure's helpers (ZkWindowProc.cpp).
// Maps a point of the main window's client area to draw-screen coordinates.
void ScreenPointToDrawScreen(int clientX, int clientY, int* outX, int* outY);
// Repaints from the back screen; `force` fills the rectangle with the background colour.
void OnWindowPaint(void* deviceContext, const ZkIntRect* rect, int force);

// Per-frame processing and activation (ZkWindowPump.cpp).
int Library_PumpMessages();
void WaitWhileInactive();
int HandleActivation(uint64_t word, uint64_t second, int fromActivateApp, int noRepaint);
int QueueActivation(uint64_t word, uint64_t second, int fromActivateApp, int noRepaint);

// Window mode and styles (ZkWindowMode.cpp).
int StoreWindowModeFlag(int flag);
int ApplyWindowStyle(int centre);
int RefitWindowSize();
// The client-to-screen scale; both out pointers may be null; returns the x rate.
double QueryWindowSizeRate(double* x, double* y);
int SetWindowSizeRate(double x, double y);
int PlaceWindowAt(int x, int y);
int UpdateCursorVisibility(int setting);
void ForceForegroundWindow(void* window, int topmost);
int ApplyAeroSetting(int enable);
// The base size of the client area: the draw screen in window mode, the chosen display
// mode in full screen; both out pointers may be null.
void QueryDefaultClientSize(int* width, int* height);
