// ZkSystemWindow: the window layer's state and calls. WindowState holds the library's main
// window, its shape and placement, the life-cycle flags that end the program, the
// activation queue, and the settings a program makes before start-up (kept across the
// window set-up). Other layers read it through the query functions or the record itself.
// Depends on: ZkSystem (run flags). The Windows half is Windows/ZkWindow*.cpp; the pure
// geometry and the activation queue are in ZkWindowCalc.h.
// This header includes no Windows header: window handles are void*, rectangles ZkIntRect
// (laid out as the Windows RECT).
// The window extras (menu, tool bar, window shape, layered window, dropped files, the
// inactive-screen image, the end-session callback and user-window mode) are set through
// the calls at the end of this header (Windows/ZkWindowExtras.cpp).
#pragma once

#include "ZkCommon.h"
#include "ZkWindowCalc.h"

struct BaseImage;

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
// Told of a menu command (the item's id), and of its name in the char text format.
typedef void (*WindowMenuCommandCallback)(int id);
typedef void (*WindowMenuNameCallback)(const char* name, int id);
// Called when the session ends, while the library blocks the end with its reason text.
typedef void (*WindowEndSessionCallback)(void* data);

// Menu items listed at most, chosen items remembered at most, tool-bar buttons at most.
constexpr int MENU_ITEM_LIMIT = 128;
constexpr int MENU_NAME_UNITS = 128;
constexpr int MENU_SELECTION_LIMIT = 64;
constexpr int TOOLBAR_BUTTON_LIMIT = 256;
// Tool-bar button kinds and the command id of button 0.
constexpr int TOOLBAR_KIND_PLAIN = 0;
constexpr int TOOLBAR_KIND_CHECK = 1;
constexpr int TOOLBAR_KIND_GROUP = 2;
constexpr int TOOLBAR_KIND_SEPARATOR = 3;
constexpr int TOOLBAR_COMMAND_BASE = 0x500;

// One listed menu item: the menu holding it, its position there, its id and name.
struct MenuItemEntry {
  void* menu;
  uint16_t position;
  uint16_t id;
  ZkWChar name[MENU_NAME_UNITS];
};

struct ToolBarButton {
  int32_t id;
  int32_t state;    // 0 enabled, 1 pressed (checked), 2 disabled
  int32_t kind;     // TOOLBAR_KIND_*
  int32_t image;    // index of its picture in the tool bar's bitmap
  int32_t clicked;  // a plain button was clicked since the program last asked
};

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
  int32_t menuAttached;     // the menu is set on the window now
  int32_t menuDisplayState;
  WindowMenuCommandCallback menuCommandCallback;  // kept
  WindowMenuNameCallback menuNameCallback;        // kept
  int32_t selectedMenuIds[MENU_SELECTION_LIMIT];
  int32_t selectedMenuCount;
  MenuItemEntry menuItems[MENU_ITEM_LIMIT];
  int32_t menuItemCount;
  void* resourceModule;     // kept: where the tool bar's bitmap resource is looked for
  int32_t toolBarPresent;
  void* toolBarBitmap;
  int32_t toolBarButtonCount;
  ToolBarButton toolBarButtons[TOOLBAR_BUTTON_LIMIT];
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
  int32_t dropAccept;  // kept

  // --- Layered window, inactive-screen image, end of session ---
  void* layeredBitmap;  // 32-bit top-down DIB section: the picture the window shows
  uint32_t* layeredPixels;
  int32_t layeredWidth;
  int32_t layeredHeight;  // the screen image's height (the bitmap adds the caption band)
  int32_t layeredCaption;
  int32_t inactiveScreenGraph;  // the Graph made of the inactive-screen image, -1 none
  WindowEndSessionCallback endSessionCallback;  // kept
  void* endSessionData;                         // kept
  ZkWChar endSessionReason[256];                // kept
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

// Window extras (Windows/ZkWindowExtras.cpp; the public calls are in Morvane.h).
// Walks a menu and its drop-downs into the menu item list (the first 128 items); 0 or -1.
int BuildMenuItemList(void* menu);
// The item's name in UTF-16 (MENU_NAME_UNITS units with the terminator); -1 without a menu,
// for an unknown id or a separator.
int LookUpMenuItemName(int id, ZkWChar* name);
// Shows (1) or hides (0) the menu bar; 0.
int ShowMenu(int show);
// The full-screen menu bar that opens when the mouse comes to the top of the screen; 0.
int UpdateFullscreenMenu();
// The tool bar from a bitmap file (or, with none, the bitmap resource `resourceId`) cut
// into `buttons` pictures; no file and a negative id removes it. 0 or -1.
int CreateToolBarWindow(const ZkWChar* bitmapFile, int buttons, int resourceId);
int RemoveToolBarButtons();
// The index of the first button with the id that is not a separator, or -1.
int FindToolBarButton(int id);
// The tool bar's height, 0 without one.
int QueryToolBarHeight();
// The window's shape from an image (pixels of value 0 are cut away); null removes it.
int ShapeWindowFromImageW(const ZkWChar* fileName);
// A region of the pixels of an image whose value is not 0 (1 to 4 bytes per pixel, rows
// `pitch` bytes apart); a region handle, null on failure.
void* BuildRegionFromImage(int width, int height, const void* pixels, int pitch, int bytesPerPixel);
// Shows the screen image in the layered window; 0 or -1.
int UpdateLayeredWindowImage(const BaseImage* image);
// 1 when the window is a layered window.
int IsLayeredWindowOn();
// The present of a layered window: the whole back screen, read back, shown through
// UpdateLayeredWindowImage; 0 or -1.
int PresentLayeredBackScreen();
// DragAcceptFiles with the accept setting; 0.
int ApplyDropFileAccept();
// Draws the inactive-screen image on the window (0; -1 without one). `drawing` reads 1 while
// it runs, so that the present it makes is let through.
int DrawInactiveScreenImage();
int IsDrawingInactiveScreenImage();
// The window procedure's parts of the extras: a command of the menu or the tool bar, the end
// of the session, and the menu half of WM_SETCURSOR.
void Window_OnCommand(int id);
void Window_OnEndSession(void* window, int ending);
void Window_OnSetCursorMenu(void* window, int hitTest);
// The end of the extras with the window (menu, tool bar, region, layered bitmap,
// inactive-screen image); 0.
int CloseWindowExtras();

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
