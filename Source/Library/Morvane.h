// Morvane.h: the library's public interface, plain functions over int handles.
// Programs include this header only; it pulls in no Windows header, so code written
// against it also compiles natively. Results follow one rule: 0 success, -1 failure;
// creators return a handle (0 or more) or -1.
// Colour arguments are colour codes of the current screen (MakeScreenColorCode).
// char text is in the library's char text format (Shift-JIS unless the system's OEM code
// page says otherwise).
// Sections follow the library's subsystems; add new declarations to their section.
// Calls of the library that take its internal records (a decoded image, a load request, a
// rectangle list, a program's file functions) are offered in their plainest form, or not
// at all where none exists; each section says which.
#pragma once

#include <stdint.h>

// The Windows RECT (its structure tag), declared here so that the header needs no
// Windows header. A null pointer stands for "no rectangle".
struct tagRECT;

// ---------------------------------------------------------------------------------------
// System and window: start, per-frame processing and end
// ---------------------------------------------------------------------------------------

// Starts the library with its settings; 0 also when it runs already, -1 when start-up fails.
// Without settings it starts in full screen, 640 x 480 with 16 colour bits requested (the
// bits in force: GetScreenColorBits), on a graphics device (Direct3D 11, else Direct3D 9,
// else software drawing) with vertical-sync waits.
// Taken only before InitLibrary (-1 afterwards): SetLibraryStartupSwitches,
// SetHardwareDrawingRequest, SetVSyncWait, SetMainWindowClassNameW and SetUserWindow; the log
// settings are taken when start-up opens the log. ChangeWindowMode and SetScreenMode made
// before it choose how the window opens (afterwards they switch the running screen).
// Only one window per class name runs at a time: when a window of the library's class exists
// already, InitLibrary gives -1 (GetLastErrorCode 0x1010002). So two different programs that
// both keep the default class name cannot run at once; give each its own name with
// SetMainWindowClassNameW (or a title with SetMainWindowTitleW) before InitLibrary.
int InitLibrary();
// Shuts the library down (every handle deleted, the window closed); 0, also when not started.
int EndLibrary();
// One pass of message processing and per-frame chores; -1 once the program is to end, else 0.
int PumpMessages();
// Switches between window mode (1) and full screen (0, the default). Before InitLibrary it only
// chooses the mode the window opens in; afterwards it re-styles the window and restarts the
// screen. 0 or the screen-mode change's result.
int ChangeWindowMode(int windowMode);
// 1 keeps the program running while its window is inactive or minimised; 0 (the default)
// holds it in PumpMessages until the window is active again. 0.
int SetRunInBackground(int flag);
// Start-up switches, each 1 to run without it: window, graphics, sound, input; before
// start-up only (-1 afterwards).
int SetLibraryStartupSwitches(int noWindow, int noGraphics, int noSound, int noInput);
// The window title (default "Morvane"); 0, or -1 for a null text. A title set before
// InitLibrary also names the window class when no class name is set.
int SetMainWindowTitleW(const wchar_t *title);
// The window class name, before InitLibrary only (-1 afterwards); empty: the title when one
// is set, else the library's own default name. The second-instance check of InitLibrary looks
// for a window of this class. 0 or -1.
int SetMainWindowClassNameW(const wchar_t *className);
// 1 in window mode, 0 in full screen.
int QueryWindowModeFlag();
// 1 while the main window is active.
int IsWindowActive();
// The setting of SetRunInBackground.
int QueryRunInBackground();
// The main window's handle (an HWND), null before start-up.
void *QueryMainWindow();
// The current monitor's mode and placement, desktop size and DPI; each pointer may be null.
// 0, or -1 without display information.
int QueryDisplayInfo(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                     int *desktopWidth, int *desktopHeight, int *dpiX, int *dpiY);
// The scale of the client area against the draw screen (y of 0 or less: x); 0.
int SetWindowSizeRate(double x, double y);
// The scale in force; either pointer may be null. Returns the x scale.
double QueryWindowSizeRate(double *x, double *y);
// Places the window's top-left corner at (x, y) of the desktop; 0.
int PlaceWindowAt(int x, int y);

// ---------------------------------------------------------------------------------------
// Handles, asynchronous loading and errors
// ---------------------------------------------------------------------------------------

// Deletes any handle (a Graph, a font, ...); 0, or -1 for a handle that is not valid.
int DeleteHandle(int handle);
// 1 while the handle's asynchronous load runs, 0 when done, -1 for a bad handle.
int IsHandleLoading(int handle);
// Waits until the handle's load has finished; 0, or -1 for a bad handle.
int WaitHandleLoading(int handle);
// 1 when loads are queued for the loading threads, 0 when they run at once (the default).
int GetASyncLoadMode();
// Turns asynchronous loading on (non-zero) or off; 0.
int ChangeASyncLoadMode(int flag);
// The code of the last error logged with one (0x1010002: a second copy was refused ...).
int GetLastErrorCode();

// ---------------------------------------------------------------------------------------
// Log
// ---------------------------------------------------------------------------------------

// Settings taken when the log is opened: -1 (nothing changed) while it is open, else 0.
// The file name (null or empty: "Log.txt"); -1 as well when it is too long.
int SetLogFileName(const wchar_t *name);
// The folder of the log file (null or empty: the current folder).
int SetLogFolder(const wchar_t *folder);
// 1 names the file after the date and time of opening.
int SetLogDatedFileName(int flag);
// 1 leaves out the milliseconds stamp of each line.
int SetLogNoTimeStamp(int flag);
// 1 writes no log at all.
int SetLogDisabled(int flag);

// ---------------------------------------------------------------------------------------
// System and window: menu, tool bar, window shape, layered window and dropped files
// ---------------------------------------------------------------------------------------
// These settings may be made before or after start-up, unless a call says otherwise.

// One item of a menu list: depth 0 is an entry of the menu bar, depth n + 1 an item of the
// drop-down of the closest item of depth n above it; a null or empty name is a separator.
struct WindowMenuItem {
  int depth;
  int id;            // 0..65535: what the callbacks and TakeWindowMenuSelection see
  const char *name;  // char text, at most 127 characters
};
// Gives the window a menu bar built from the list (count 0: no menu). In window mode the
// client area keeps its size. 0, or -1 for a list that does not form a menu.
int SetWindowMenuItems(const struct WindowMenuItem *items, int count);
// Shows (1) or hides (0) the menu bar; 0.
int ShowWindowMenu(int show);
// Shows the menu bar in full screen too (1), or only while the mouse is at the top (0).
int SetWindowMenuAlwaysShown(int flag);
// Enables (1) or greys (0), checks (1) or unchecks (0) the item with the id; 0 or -1.
int EnableWindowMenuItem(int id, int enable);
int CheckWindowMenuItem(int id, int check);
// 1 or 0; -1 for an unknown id.
int IsWindowMenuItemEnabled(int id);
int IsWindowMenuItemChecked(int id);
// Called with the id (and the name) of each item chosen; null for none. 0.
int SetWindowMenuCallback(void (*callback)(int id));
int SetWindowMenuNameCallback(void (*callback)(const char *name, int id));
// 1 when the item was chosen since the last call for it, else 0.
int TakeWindowMenuSelection(int id);
// The item's name (char text, at most capacityBytes - 1 bytes and a terminator); its length
// in bytes, or -1.
int ReadWindowMenuItemName(int id, char *buffer, int capacityBytes);

// A tool bar under the menu bar whose button pictures are cut from a bitmap (an image file,
// char text, or with a null name the program's bitmap resource resourceId) into `buttons`
// equal parts; a null name and resourceId -1 remove it. Window mode, after start-up; 0 or -1.
int CreateToolBar(const char *bitmapFile, int buttons, int resourceId);
// Adds a button: kind 0 plain, 1 check, 2 check in a group, 3 separator; state 0 enabled,
// 1 pressed, 2 disabled; image: the index of its picture. 0 or -1.
int AddToolBarButton(int kind, int state, int id, int image);
// Removes every button; 0, or -1 without a tool bar.
int RemoveToolBarButtons();
// 1 when the plain button was clicked since the last call for it, else 0; -1 for an unknown id.
int TakeToolBarButtonClick(int id);
// The button's state (0 enabled, 1 pressed, 2 disabled), or sets it; -1 for an unknown id.
int GetToolBarButtonState(int id);
int SetToolBarButtonState(int id, int state);

// Cuts the window to the pixels of an image file (char text) that are not black; null gives
// the whole window back. 0 or -1.
int ShapeWindowFromImage(const char *fileName);
// A layered window (1): where the screen shows the transparent colour (SetTransparentColor)
// the desktop shows through. 0.
int SetWindowLayered(int flag);

// Accepts files dropped on the window (1) or not (0, the default); 0.
int SetDragFileAccept(int flag);
// The number of dropped file names waiting.
int CountDroppedFiles();
// Takes the oldest dropped file name (char text, at most capacityBytes - 1 bytes and a
// terminator): 0. A null buffer gives the bytes it needs and keeps it; -1 when none waits or
// it does not fit.
int ReadDroppedFile(char *buffer, int capacityBytes);
// Forgets the waiting names; 0.
int ClearDroppedFiles();

// An image file (char text) shown in the window while it is inactive; null for none. 0 or -1.
int SetInactiveScreenImage(const char *fileName);
// Called with data when the session ends, while the end is held back with the reason text
// (char text); null for none. 0 or -1.
int SetEndSessionCallback(void (*callback)(void *data), void *data, const char *reason);
// Draws into a window of the program's own (before start-up; null for none): the library's
// window procedure runs after the window's own, and PumpMessages dispatches no messages.
// 0, or -1 after start-up.
int SetUserWindow(void *window);

// ---------------------------------------------------------------------------------------
// Clocks and random numbers
// ---------------------------------------------------------------------------------------

// Milliseconds of the multimedia timer with the top bit cleared (wraps); -1 without winmm.
int QueryNowMilliCount();
// A uniform random integer in [0, max] from the library's MT19937 generator.
int DrawRandomInt(int max);
// Microseconds of the performance counter (of the multimedia timer without one).
int64_t QueryNowMicroCount();
// The performance counter's raw value.
int64_t QueryNowPerfCount();
// Conversions between milliseconds, counter ticks, microseconds and nanoseconds.
uint64_t MilliSecToPerfCount(uint64_t milliseconds);
uint64_t PerfCountToMicroSec(uint64_t ticks);
uint64_t PerfCountToNanoSec(uint64_t ticks);

// ---------------------------------------------------------------------------------------
// Clipboard
// ---------------------------------------------------------------------------------------

// Copies the clipboard's text (at most capacityUnits - 1 units and a terminator): 0; with a
// null buffer the bytes the text needs plus 1; -1 when there is no text.
int ReadClipboardText(wchar_t *buffer, long long capacityUnits);
// Puts the text on the clipboard; 0, or -1 when it could not be handed over.
int WriteClipboardText(const wchar_t *text);

// ---------------------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------------------

// 1 while the key with this DirectInput code (0..255) is held down, else 0.
int TestKeyDown(int keyCode);
// The mouse cursor's position in draw-screen coordinates.
void ReadCursorInDrawScreen(int *x, int *y);

// ---------------------------------------------------------------------------------------
// Joypads
// ---------------------------------------------------------------------------------------

// Stops a vibration motor (0 or 1, -1 both) of a joypad (1 = the first); 0.
int HaltPadMotor(int pad, int motor);

// ---------------------------------------------------------------------------------------
// Graphics: draw screens and presenting
// ---------------------------------------------------------------------------------------

// Makes a screen (-2 back screen, -4 front screen) or a Graph the target of drawing.
int SelectDrawScreen(int screen);
// Clears the current draw screen to the clear colour, or only the rectangle (right and
// bottom exclusive; a left or top below 0 clears the whole screen), on every device: the
// pixels outside the rectangle keep their colour. A rectangle clears the depth buffer under
// it on Direct3D 9 and leaves it on Direct3D 11. 0, or -1 when Direct3D 11 could not make
// the rectangle's texture it clears with.
int ClearCurrentDrawScreen(const struct tagRECT *clearRect);
// Presents the back screen; 0, or -1 on failure or once the end was requested.
int FlipScreen();
// The draw screen's handle.
int GetCurrentDrawScreen();
// The pixel at (x, y) of the draw screen (0xFFRRGGBB with a device, else the raw pixel of
// the software screen); -1 outside the draw screen. A white pixel with a device reads as
// 0xFFFFFFFF, which is -1 as an int too: a caller tells the two apart by the coordinates,
// which lie outside the draw screen only when x or y is below 0 or x, y is at or past its
// width, height (GetMainScreenSize for the back screen, GetGraphDimensions for a Graph).
// On Direct3D 11 the first read after anything was drawn copies the whole draw screen back
// from the device; the reads after it are answered from that copy until the next draw,
// clear, flip or screen change.
int ReadScreenPixel(int x, int y);
// Waits for the vertical blank when presenting (1, the default) or not; before start-up
// only (-1 afterwards).
int SetVSyncWait(int flag);
int GetVSyncWaitFlag();
// Binds a screen or a render-target Graph to render-target slot 0..7 (slot 0 with surface
// and mip level 0 is SelectDrawScreen); 0 or -1.
int BindRenderTargetSlot(int slot, int screen, int surface, int mipLevel);
// Presents after copying the back screen to the front; as FlipScreen.
int CopyBackScreenToFront();
// Copies the rectangle (x2, y2 exclusive) of the draw screen into the Graph; 0 or -1.
int CopyScreenRectToGraph(int x1, int y1, int x2, int y2, int graph);

// ---------------------------------------------------------------------------------------
// Graphics: screen mode
// ---------------------------------------------------------------------------------------

// Screen size, colour bits (16 or 32; 0 means 16) and refresh rate (0 any). Before start-up
// it only stores them; afterwards it restarts the graphics system (the draw state goes back
// to its defaults): 0, -1, or -2 when the change failed and the screen fell back to 640 x 480.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
// The screen size; either pointer may be null. 0.
int GetMainScreenSize(int *width, int *height);
// The screen's colour bits in force, 16 or 32. A start whose bits were not set (or set to 0)
// requests 16: Direct3D 11 and software drawing keep 16 in window mode; Direct3D 9 in window
// mode takes the desktop's bits (32 on a 32-bit desktop); a full-screen start at 640 x 480 on
// a graphics device takes 32 when the display has no 640 x 480 mode of 16 bits. At 16 bits
// software drawing draws 5-6-5 pixels (ReadScreenPixel gives them raw) and a device keeps
// Graphs without alpha in 5-6-5; SetScreenMode(width, height, 32, 0) before InitLibrary gives
// 32 bits on every device.
int GetScreenColorBits();
// Software drawing (0) or a graphics device (1, the default); before start-up only.
int SetHardwareDrawingRequest(int flag);
// 1 when a graphics device draws (before start-up: when one is requested).
int IsHardwareDrawing();
// The number of full-screen display modes of a monitor, -1 for a bad monitor index.
int CountDisplayModes(int monitor);
#ifndef MORVANE_DISPLAY_MODE_INFO
#define MORVANE_DISPLAY_MODE_INFO
// One full-screen display mode; the empty mode is -1, -1, -1, -1.
struct DisplayModeInfo {
  int width;
  int height;
  int colorBits;
  int refreshRate;
};
#endif
// Display mode `mode` (0 .. CountDisplayModes - 1) of a monitor; the empty mode for a bad index.
DisplayModeInfo GetDisplayModeEntry(int mode, int monitor);
// The screen size and colour bits as they were set (0 where unset); after InitLibrary the
// ones in force (GetMainScreenSize, GetScreenColorBits). 0.
int GetScreenModeState(int *width, int *height, int *colorBits);
// 1 in full screen, 0 in window mode.
int IsFullScreenMode();

// ---------------------------------------------------------------------------------------
// Graphics: draw state
// ---------------------------------------------------------------------------------------

// The draw state belongs to the running graphics system: InitLibrary sets it to its defaults
// (blend mode 0 with parameter 0, no bright colour, nearest sampling, the default alpha test,
// fog off), and so does every restart of the graphics system by a screen-mode change. Before
// InitLibrary and after EndLibrary its setters (SetBlendModeState, SetDrawBrightRGB,
// SetTextureFilterMode, SetAlphaTestMode, EnableFog) give -1 and keep nothing.
//
// Blend modes: how a draw's colour c (the colour given, or the Graph's pixel, times the
// SetDrawBrightRGB colour) meets the screen's colour d, per channel in 0..255, with the
// parameter p (0..255) as a = p / 255. The inverting modes 10 and 20 invert a Graph's pixel
// first and then multiply it by the bright colour: for a Graph their 255 - c stands for
// (255 - pixel) * bright / 255 (mode 10 with p 128 and bright (128, 255, 64), a pixel
// (200, 50, 25) over grey 100: (64, 153, 79)); a shape's colour is multiplied by the bright
// colour first and inverted after, as the lines say (the same box colour: (128, 153, 175)).
// For shapes and for Graphs without an alpha channel these seven draw alike on Direct3D 11,
// Direct3D 9 and software drawing (within a step or two of rounding):
//    0 none            c replaces d (p unused)
//    1 alpha           d + (c - d) * a
//    2 add             d + c * a, at most 255
//    3 subtract        d - c * a, at least 0
//    4 multiply        d * c / 255 (p unused; a Graph's pixels of alpha 0 show: see below)
//   10 inverted alpha  d + ((255 - c) - d) * a (a Graph's pixel inverted, then tinted)
//   11 multiply alpha  d + (d * c / 255 - d) * a
// With a graphics device (Direct3D 11 or 9) these further modes draw; software drawing draws
// nothing in them (the screen keeps d):
//    5 as 2; 6 and 7 as 0; 8 d (nothing changes); 9 c * (255 - d) / 255;
//   12 d + (min(4c, 255) - d) * a; 13 d + min(4c, 255) * a; 14 c, alpha included;
//   15 and 24 c + d * (1 - a); 16 as 3; 17 c * a + d * (1 - a); 18 d + c * a;
//   19 d - c * a; 20 (255 - c) * a + d * (1 - a), a Graph's pixel inverted first as in 10;
//   21 min(4c, 255) * a + d * (1 - a);
//   22 d + min(4c, 255) * a; 23 0 (black); 25 d + c, the screen's alpha kept;
//   26 d * c / 255 + d * (1 - a), alpha kept; 27 d * (255 - c) / 255, alpha kept.
//   (17 to 22 are the forms of 1, 2, 3, 10, 12 and 13 for Graphs whose colours are already
//   multiplied by their alpha: a Graph's own alpha does not scale its colour again.)
// Any other mode is kept as given (GetBlendModeState gives it back) and draws nothing, on
// every device.
// A Graph with an alpha channel brings its own alpha A (0..1) to each pixel. Direct3D 11 and 9
// use A only when the Graph is drawn with trans 1 (any non-zero value); with trans 0 they draw
// it by the lines above as if it were opaque. With trans 1 the devices draw, per mode:
//    0                        d + (c - d) * A
//    1, 2, 3, 5, 10-13, 16    the line above with a * A in place of a
//   15 and 24                 c + d * (1 - a * A)
//   17, 20 and 21             the line above with d * (1 - a * A) in place of d * (1 - a)
//   26                        d * c / 255 + d * (1 - a * A)
//   18, 19 and 22             the line above; pixels of A = 0 are left out
//    4, 6-9, 14, 23, 25, 27   the line above, A unused: a fully transparent pixel draws as an
//                             opaque one (in mode 4 it multiplies d by its stored colour)
//   (modes 0-3, 5, 10-13 and 16-22 leave out the pixels of A = 0, as their lines say anyway).
// Software drawing weighs by A whatever trans says, per mode:
//    0              d + (c - d) * A; with trans 0 the unscaled draws (DrawGraphAt,
//                   DrawGraphAtF, DrawSubRectAt, DrawGraphFlipped without a flip, a stretch to
//                   the Graph's own size) copy the Graph's pixels instead, unless a
//                   SetDrawBrightRGB colour is set
//    1, 2, 3, 10, 11  the line above with a * A in place of a (mode 1 at p 255 is mode 0)
//    4              d * c / 255 * A: a pixel of A = 0 turns d black, except that with trans 1
//                   the scaled, turned and four-corner draws leave it out
//   With trans 1 it leaves out the pixels of A = 0 in the other modes too.
// So a Graph with alpha drawn with trans 1 gives the same picture everywhere in modes 0, 1,
// 2, 3, 10 and 11 (mode 11 with p 255 is a multiply weighted by A), and in mode 4 only where
// its alpha is full.
//
// Where the devices put a pixel: a pixel is drawn when its sample point lies inside the shape
// (on an edge, only on a top edge, level with the inside below it, or a left edge), and a
// Graph's pixel shows the texel under that point (a point on a boundary between texels goes
// by the same rule; software drawing finds the point of a stretch or a turn in fixed point,
// to 1/65536 and 1/262144 of a texel). Pixel (x, y) covers the square from (x, y) to
// (x + 1, y + 1). The places differ by device:
//  - Direct3D 11 and software drawing sample at pixel centres (x + 0.5, y + 0.5). Direct3D 9
//    samples its triangle shapes, four-corner Graphs (DrawGraphQuadF) and vertex lists at
//    (x, y), half a pixel up and left of the others' sample points, so that its pictures of
//    them land half a pixel right of and below theirs: DrawTriangleShape(223, 224, 277, 224,
//    139, 268) covers x 140..274 (1,190 pixels) on Direct3D 11 and software and x 141..276
//    (1,216) on Direct3D 9; a DrawGraphQuadF square from 10.25 to 30.25 covers 10..29 there
//    and 11..30 on Direct3D 9. Its other Graph draws agree with Direct3D 11.
//  - Software drawing takes the fraction off every F coordinate (toward zero) first: a
//    Graph drawn on the square 10.75 .. 30.75 (four corners, stretched or at a position)
//    covers 11..30 on the devices and 10..29 in software. A mirrored Graph at an F position
//    (DrawGraphFlippedF, DrawSubRectAtF) lies where the unmirrored one does, its whole size
//    from the position without its fraction: a 31 x 31 Graph mirrored at x -0.25 covers x
//    0..30 and shows every column everywhere.
//  - Stretches (DrawGraphStretched, DrawGraphStretchedF, DrawSubRectStretchedF, mirrored
//    flipped draws) show the texel under each pixel's centre on the devices and under its
//    top-left corner in software, the scale held there in 16.16 fixed point: a 31 x 31 Graph
//    stretched over (362, 14) - (406, 39) shows texel row 9 at pixel (393, 21) on the devices
//    and row 8 in software.
//  - A turn (DrawGraphRotated) puts a point P of the w x h Graph on a point S of the screen
//    and turns it about S. At a scale other than 1 both devices put the Graph's middle,
//    P = (w / 2, h / 2), on S = (x, y). At scale 1 Direct3D 11 puts P = (w div 2, h div 2) on
//    S = (x, y), but when both sides are odd the middle of pixel (w div 2, h div 2),
//    P = (w / 2, h / 2), on the middle of pixel (x - 1, y - 1), S = (x - 0.5, y - 0.5);
//    Direct3D 9 puts P = (w / 2, h / 2) on S = (x, y) when both sides are even, else on the
//    middle of pixel (x, y), S = (x + 0.5, y + 0.5), with P taken half a pixel less on an
//    even side. Software drawing puts P = (w div 2, h div 2) on S = (x, y) at any scale and
//    samples at pixel corners (x, y). So at scale 1 a Graph of even sides lands alike
//    everywhere at quarter turns, and on both devices at any angle; a 31 x 17 Graph about
//    (320, 240) covers x 304..334 on Direct3D 11 and x 305..335 on Direct3D 9 and in software
//    at angle 0; a 33 x 17 Graph at scale 4 covers x 254..385 on the devices and 256..387 in
//    software. A mirrored turn goes through the four-corner draw in software and lands where
//    the devices put it (254..385 there).
//  - Vertex lists take u and v over the Graph's texture, 0 to 1 across its whole width and
//    height (GetGraphTextureDimensions), not over the Graph: a part of a sheet made by
//    MakeSubRectGraph shares the sheet's texture, and u and v from 0 to 1 show the whole
//    sheet.
//  - Software drawing takes coordinates and corners within 2^40 (1,099,511,627,776) pixels
//    of 0 and draws the pixels its rule covers however far off the screen they lie (a
//    background or a zoomed mesh reaching far past the screen). A stretched or four-corner
//    draw with a coordinate beyond, or a mirrored DrawGraphRotated whose position plus its
//    scale times half the Graph's width plus height lies beyond, gives -1 there and draws
//    nothing. The devices place far corners in float arithmetic: an edge billions of pixels
//    long may land some pixels off the exact line there.
// Quads that share corners (meshes of DrawGraphQuadF) share their edges on every device:
// each pixel along a shared edge is drawn once, whichever way a device draws each quad (a
// quad within a pixel of a parallelogram as triangles, any other as a grid of 7 x 7 cells,
// each with its own linear map of the Graph).
// On a device DrawGraphQuadF shows at each pixel the texel that its corners' exact map puts
// at the pixel's sample point, as DrawGraphStretchedF does: no texel is pulled in at the
// edges (with bilinear sampling an edge pixel mixes in the texels just past the edge; see
// MakeSubRectGraph for parts of a sheet).
// Sets the blend mode of later draws and its parameter, which is clamped to 0..255
// (300 becomes 255, -5 becomes 0). 0, or -1 before InitLibrary.
int SetBlendModeState(int mode, int parameter);
// The blend mode and parameter; either pointer may be null.
int GetBlendModeState(int *mode, int *parameter);
// The colour multiplied into every draw (0..255 each; 255, 255, 255 = none); 0, or -1 before
// InitLibrary.
int SetDrawBrightRGB(int red, int green, int blue);
// Texture sampling of Graphs drawn scaled or turned: 0 nearest neighbour, 1 bilinear,
// 2 anisotropic, on a graphics device; software drawing always takes the nearest pixel. 0, or
// -1 before InitLibrary.
int SetTextureFilterMode(int mode);
// The alpha test of later draws (-1 the default test) and its reference (0..255); 0, or -1
// before InitLibrary.
int SetAlphaTestMode(int mode, int reference);
// The clip rectangle of later draws inside the draw screen (x2, y2 exclusive); 0 or -1.
int SetDrawClipRect(int x1, int y1, int x2, int y2);
// A Graph whose pixels steer blending (0 or less: none), with the border parameter and
// range of the blend (0..255).
int SelectBlendGraph(int graph, int borderParam, int borderRange);
// The same with a kind: 0 (one int follows: the mix), 1 (border parameter and range), 2 (none).
int SelectBlendGraphWithKind(int graph, int kind, ...);
// Fog on (1) or off (0); 0, or -1 before InitLibrary.
int EnableFog(int flag);
// The colour that becomes transparent when images are loaded into Graphs.
int SetTransparentColor(int red, int green, int blue);
int GetTransparentColor(int *red, int *green, int *blue);
// Whether the Graph is deleted when the device is rebuilt; 0 or -1.
int MarkGraphDeleteOnReset(int graph, int flag);
// An int set to 1 when the Graph is deleted (0 now); 0 or -1.
int AttachGraphLostFlag(int graph, int *flag);

// ---------------------------------------------------------------------------------------
// Graphics: 2D drawing
// ---------------------------------------------------------------------------------------

// Every draw call gives -1 before InitLibrary and after EndLibrary (nothing to draw on). A
// draw with a coordinate, scale or angle that is not a finite number (NaN or infinite), or a
// turn at scale 0, has no place: it draws nothing and gives -1 on every device. Corners may
// lie anywhere else; software drawing alone takes them only within 2^40 pixels of 0 (see the
// blend modes' paragraph on where a pixel goes).
// A filled (fill 1) or outlined box between two corners; x2 and y2 are exclusive.
int DrawRectangle(int x1, int y1, int x2, int y2, unsigned int colour, int fill);
// A circle (thickness 1, filled or outlined) or a ring of the given thickness.
int DrawCircleShape(int x, int y, int radius, unsigned int colour, int fill, int thickness);
// A triangle through three points, filled when fill is 1.
int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill);
// A Graph scaled and rotated about its centre, which lands on (x, y); -1 for a scale of 0. The
// angle is in radians: a positive angle turns the Graph clockwise on the screen (y grows
// downward), so pi / 2 turns its top to the right. flipX other than 0 mirrors it left to
// right, flipY other than 0 upside down (as in every call that takes these flags).
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int flipX, int flipY);
// In the Graph draws, trans 1 (any non-zero value) uses the Graph's alpha or transparent
// colour, 0 draws it opaque; software drawing still weighs a Graph's alpha with trans 0 (see
// the blend modes).
// A Graph with its top-left corner at (x, y).
int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphAtF(float x, float y, int graph, int trans);
// A Graph stretched over the rectangle (x1, y1) - (x2, y2); swapped corners mirror it.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
// A Graph on four corners: top-left, top-right, bottom-right, bottom-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int trans);
// A Graph at (x, y) mirrored left to right (flipX not 0) and/or upside down (flipY not 0).
int DrawGraphFlipped(int x, int y, int graph, int trans, int flipX, int flipY);
int DrawGraphFlippedF(float x, float y, int graph, int trans, int flipX, int flipY);
// The rectangle (srcX, srcY, width, height) of a Graph at (x, y), optionally mirrored; -1 for
// a width or height below 1.
int DrawSubRectAt(int x, int y, int srcX, int srcY, int width, int height, int graph, int trans, int flipX, int flipY);
int DrawSubRectAtF(float x, float y, int srcX, int srcY, int width, int height, int graph, int trans, int flipX,
                   int flipY);
// The rectangle of a Graph stretched over (x1, y1) - (x2, y2).
int DrawSubRectStretchedF(float x1, float y1, float x2, float y2, int srcX, int srcY, int width, int height, int graph,
                          int trans);
#ifndef MORVANE_VERTEX2D
#define MORVANE_VERTEX2D
// A transformed 2D vertex: screen position, depth, 1/w, colour 0xAARRGGBB, texture position.
struct VERTEX2D {
  float x, y, z, rhw;
  unsigned int color;
  float u, v;
};
#endif
// A list of vertices as Direct3D primitives of the given kind (4 triangle list, 5 strip,
// 6 fan), textured with the Graph or untextured with graph -5; with a graphics device only:
// software drawing gives -1 and draws nothing.
int DrawVertexList2D(const VERTEX2D *vertices, int count, int primitiveType, int graph, int trans);
// Fills a rectangle of a Graph with (red, green, blue, alpha); -1 when it leaves the Graph.
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
// Not offered: the rectangle-list draw (its list record) and the draw of a decoded image
// (the library's image record); draw Graphs instead.

// ---------------------------------------------------------------------------------------
// Graphics: Graph handles
// ---------------------------------------------------------------------------------------

// A new Graph showing the rectangle (x, y, width, height) of another; the handle, or -1 when
// (x, y) lies outside the source Graph or width or height is below 1. A rectangle that runs
// past the source's right or bottom edge is cut there (GetGraphDimensions gives the cut size).
// Parts of one sheet (these, and the parts of LoadDividedGraph) drawn scaled or turned with
// bilinear or anisotropic sampling on a graphics device mix the sheet's pixels just outside
// the part into its edge pixels: leave a gap of at least one pixel around each part on the
// sheet that repeats the part's own edge pixels. Software drawing takes the nearest pixel
// and needs none.
int MakeSubRectGraph(int x, int y, int width, int height, int sourceGraph);
// Deletes a Graph (as DeleteHandle); 0 or -1.
int ReleaseGraph(int graph);
// 1 for a valid Graph whose load has finished, else 0.
int CheckGraphHandle(int graph);
// The size of a Graph (-2, -4: the screen); either pointer may be null; 0 or -1.
int GetGraphDimensions(int graph, int *width, int *height);
// The size of the Graph's first texture (power-of-two padded on some devices); 0 or -1.
int GetGraphTextureDimensions(int graph, int *width, int *height);
// 3D transforms, camera and lights serve the library's model drawing and are not offered
// here.

// ---------------------------------------------------------------------------------------
// Graphics: Graph loading
// ---------------------------------------------------------------------------------------

// File names of the loading calls (the images here and the sounds alike) are relative to the
// current folder. A path through a folder is looked up first in an archive named like that
// folder with the extension "zka", lying where the folder would be: for Pictures\Stage\Orb.png
// the archive Pictures.zka holding Stage\Orb.png, or Pictures\Stage.zka holding Orb.png (the
// first archive found from the top of the path down is used). A file that the archive does
// not hold, or a path without such an archive, is read from the folder. The packer makes an
// archive of a folder: zkapack pack Pictures.zka Pictures (see the README).
// Loads an image file into a new Graph; the handle, or -1. A file that no image loader
// recognises is tried as a movie that plays into the Graph; a picture that its loader
// recognises but cannot decode (cut short, damaged) fails with the loader's log line.
int LoadGraphFile(const char *fileName, int flag);
// Loads an image file cut into a grid of parts, row by row, into handles; 0 or -1.
int LoadDividedGraph(const char *fileName, int partCount, int columns, int rows, int partWidth,
                     int partHeight, int *handles, int flag);
// LoadGraphFile with a wchar_t name, a value kept with the Graph, left-right mirroring and a
// movie option (0); the handle or -1.
int LoadGraphFileWide(const wchar_t *fileName, int passedValue, int mirror, int movieOption);
// The same with a char name.
int LoadGraphFileNarrow(const char *fileName, int passedValue, int mirror, int movieOption);
// LoadDividedGraph with a wchar_t name, integer (floatMode 0) or float part sizes, a kept
// value and mirroring; 0 or -1.
int LoadDividedGraphWide(const wchar_t *fileName, int partCount, int columns, int rows, int floatMode,
                         int partWidth, float partWidthF, int partHeight, float partHeightF, int *handles,
                         int passedValue, int mirror);
// The same with a char name and integer part sizes.
int LoadDividedGraphNarrow(const char *fileName, int partCount, int columns, int rows, int partWidth,
                           int partHeight, int *handles, int passedValue, int mirror);
// Graphs from an image file in memory (with an optional alpha image file in memory, else
// null and 0): one Graph when partCount is 1 and handles is null (the handle, or -1), else
// the grid of parts into handles (0 or -1).
int CreateGraphFromMemoryImage(const void *image, int imageSize, const void *alphaImage, int alphaImageSize,
                               int partCount, int columns, int rows, int partWidth, int partHeight, int *handles);
// Not offered: loads from a decoded image or from a caller-built load request (the
// library's records); load from a file or from a file image in memory instead.

// ---------------------------------------------------------------------------------------
// Graphics: shaders, buffers and shadow maps
// ---------------------------------------------------------------------------------------
// Compiled shader code (Direct3D bytecode) becomes Shader handles; a draw "with shaders"
// uses the selected pixel shader, the selected vertex shader (else the library's own for the
// vertex format, which hands the pixel shader SV_Position, COLOR0, COLOR1, TEXCOORD0 and
// TEXCOORD1), the selected geometry shader, the textures bound to stages 0-15 (register
// t0-t15) and the constant buffers bound to slots 0-13 (b0-b13), under the current blend
// mode and draw area. Slots 0-3 hold the library's own constants while nothing is bound
// there. Primitive types: 1 points, 2 lines, 3 line strip, 4 triangles, 5 triangle strip.
// Handles need a graphics device with shader support; they survive a device loss.

// A pre-transformed 2D vertex: screen position, rhw, colour 0xAARRGGBB, texture position
// (inputs POSITION float4, COLOR0, TEXCOORD0).
struct ShaderVertex2D {
  float x, y, z, rhw;
  unsigned int color;
  float u, v;
};
// A 3D vertex (inputs POSITION float3, NORMAL, COLOR0 diffuse, COLOR1 specular, TEXCOORD0,
// TEXCOORD1); vertex buffers of type 0 hold these.
struct ShaderVertex3D {
  float x, y, z;
  float nx, ny, nz;
  unsigned int diffuse, specular;
  float u, v;
  float su, sv;
};

// A Shader handle from compiled vertex, pixel or geometry shader code (Direct3D 9: shader
// model 2 or 3 vertex and pixel shaders, no geometry shaders); -1 on failure. Queued when
// asynchronous loading is on: the code is read when the load runs, so it must stay valid
// until then (IsHandleLoading gives 0).
int CreateVertexShaderFromMemory(const void *code, int size);
int CreatePixelShaderFromMemory(const void *code, int size);
int CreateGeometryShaderFromMemory(const void *code, int size);
// Deletes a Shader handle (a selected shader is deselected); 0 or -1.
int DeleteShader(int shader);
// Selects the shader of later draws with shaders (0 or less: none); -1 for a handle that is
// not a shader of that kind (the selection stays).
int SelectVertexShader(int shader);
int SelectPixelShader(int shader);
int SelectGeometryShader(int shader);
// Binds a Graph or ShadowMap to texture stage 0-15 (-1 unbinds); 0 or -1.
int BindShaderTexture(int stage, int graphOrShadowMap);
// The device's shader model: 500, 400 or 200 (Direct3D 11), 300 or 200 (Direct3D 9), 0
// without a device.
int GetShaderModelVersion();
// A constant buffer of at least sizeBytes bytes (1..65536, rounded up to 16), zero-filled;
// -1 on Direct3D 9, which has no constant buffers.
int CreateShaderConstantBuffer(int sizeBytes);
int DeleteShaderConstantBuffer(int buffer);
// Copies size bytes to the buffer at offset; -1 when they do not fit.
int WriteShaderConstantBuffer(int buffer, int offset, const void *data, int size);
// Binds a constant buffer (-1: none) to slot 0-13 of the vertex (stage 0) or pixel (stage 1)
// shaders; 0 or -1.
int BindShaderConstantBuffer(int buffer, int stage, int slot);
// A vertex buffer of vertexCount vertices, type 0 (ShaderVertex3D) or 1 (88-byte vertices
// with a second position, tangent and binormal); -1 on failure.
int CreateVertexBufferHandle(int vertexCount, int vertexType);
// An index buffer of indexCount indices, type 0 (16-bit) or 1 (32-bit); -1 on failure.
int CreateIndexBufferHandle(int indexCount, int indexType);
int DeleteVertexBuffer(int buffer);
int DeleteIndexBuffer(int buffer);
// Copies count vertices (indices) to the buffer from element start; -1 when they do not fit.
int WriteVertexBufferData(int start, const void *data, int count, int buffer);
int WriteIndexBufferData(int start, const void *data, int count, int buffer);
// Draws vertices with shaders; 0 or -1 (no pixel shader selected, bad arguments).
int DrawWithShaders2D(const struct ShaderVertex2D *vertices, int vertexCount, int primitiveType);
int DrawWithShaders3D(const struct ShaderVertex3D *vertices, int vertexCount, int primitiveType);
// Draws count vertices from first of a vertex buffer, or with an index buffer (-1: none)
// count indices from first; 0 or -1.
int DrawBuffersWithShaders(int vertexBuffer, int indexBuffer, int primitiveType, int first, int count);
// A shadow map: a width x height depth picture drawn from a directional light; -1 on failure.
int CreateShadowMap(int width, int height);
int DeleteShadowMap(int shadowMap);
// The light's direction (any length but 0); 0 or -1.
int SetShadowMapLightDirection(int shadowMap, float x, float y, float z);
// The box of the world the map covers; 0 or -1.
int SetShadowMapArea(int shadowMap, float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
// Draws into the map from the light (view and projection fitted to the area) until
// EndShadowMapPass, which puts the draw screen, camera, fog and mask back; 0 or -1.
int BeginShadowMapPass(int shadowMap);
int EndShadowMapPass();
// Uses a shadow map (-1: none) in shadow slot 0-2 of 3D drawing; 0 or -1.
int UseShadowMapSlot(int slot, int shadowMap);

// ---------------------------------------------------------------------------------------
// Image layer: colour codes
// ---------------------------------------------------------------------------------------

// The colour code of (red, green, blue) for drawing on the current screen.
unsigned int MakeScreenColorCode(int red, int green, int blue);
// The red, green and blue of a colour code of the current screen; 0.
int SplitScreenColorCode(unsigned int code, int *red, int *green, int *blue);

// ---------------------------------------------------------------------------------------
// Image layer: Windows bitmaps
// ---------------------------------------------------------------------------------------

// The library's pixel-layout record; a null pointer stands for none.
struct ColorFormat;
// A GDI bitmap (an HBITMAP, deleted by the caller with DeleteObject) holding a DIB (a
// BITMAPINFO with its colour table or masks, and its rows), mirrored left to right when
// mirror is not 0; null on failure.
void *CreateDIBGraph(const void *bitmapInfo, const void *bits, int mirror, struct ColorFormat *format);
// A GDI bitmap of an image file of any format the library loads; null when it cannot be read.
void *LoadDIBFromImageFile(const wchar_t *fileName, int mirror, struct ColorFormat *format);

// ---------------------------------------------------------------------------------------
// Fonts and text
// ---------------------------------------------------------------------------------------

// Draws printf-style formatted char text with the default font at (x, y).
int DrawFormatText(int x, int y, unsigned int colour, const char *format, ...);
// Draws formatted char text with the default font, scaled by scaleX and scaleY.
int DrawFormatTextScaled(int x, int y, double scaleX, double scaleY, unsigned int colour,
                         const char *format, ...);
// In the calls below a font handle of -2 is the default font. Text is drawn in colour, with
// an edge in edgeColour for the edged font types, across (vertical 0) or down (1).
// A font of a face (null: the default face), size (-1: 16), thickness (0..9, -1: 6), font
// type (-1: the default; 0 plain, 1 edged, 2 anti-aliased, 3 both, ...), character set
// option (-1: the default), edge size (-1: 1) and italic flag, made with the library's
// current creation settings; handle -1 takes any handle value, async 1 loads it on a
// loading thread. The handle, or -1. Delete it with DeleteHandle.
int CreateFontToHandle(const wchar_t *faceName, int size, int thickness, int fontType, int charset, int edgeSize,
                       int italic, int handle, int async);
// A font from a font data file in memory (the image must stay valid until an asynchronous
// load has run), with the library's creation settings; the handle, or -1. A file is refused
// when a size, count or offset in it does not fit its bytes (a glyph image that runs past
// the file's end included), and when its line height and widest glyph are both 0 and no
// edge is asked for: such a font has no cell to draw a glyph in.
int LoadFontDataFileToHandle(const void *fileImage, int fileSize, int edgeSize, int handle, int async);
// Draws `length` units (-1: up to the terminator) of wchar_t text with a font.
int DrawTextWithFont(int x, int y, const wchar_t *text, int length, unsigned int colour, int font,
                     unsigned int edgeColour, int vertical);
int DrawTextScaledWithFont(int x, int y, double scaleX, double scaleY, const wchar_t *text, int length,
                           unsigned int colour, int font, unsigned int edgeColour, int vertical);
// Draws text given in the font's own code format (QueryFontCodeFormat).
int DrawTextInFontFormat(int x, int y, const void *text, unsigned int colour, int font, unsigned int edgeColour,
                         int vertical);
int DrawTextScaledInFontFormat(int x, int y, double scaleX, double scaleY, const void *text, unsigned int colour,
                               int font, unsigned int edgeColour, int vertical);
// Lets a Graph stand for the first character of `text` (in the font's code format): drawn
// at the pen position moved by (x, y), advancing by `advance`; 0 or -1.
int AddFontImageGlyph(int font, const void *text, int graph, int x, int y, int advance);
// The same with wchar_t text.
int AddFontImageGlyphW(int font, const wchar_t *text, int graph, int x, int y, int advance);
// 1 for a font handle that can be used now (-2: the default font), else 0.
int CheckFontHandleAlive(int font);
// The font's size, or -1.
int QueryFontSize(int font);
// The font's extra space between characters, or -1.
int QueryFontSpace(int font);
// The font's face name (at least 256 units), size, thickness, font type, character set,
// edge size and italic flag; each pointer may be null. 0 or -1.
int QueryFontInfo(wchar_t *faceName, int *size, int *thickness, int font, int *fontType, int *charset,
                  int *edgeSize, int *italic);
// The code format the font reads text in (932 Shift-JIS, 65001 UTF-8, 1200 UTF-16LE, ...).
int QueryFontCodeFormat(int font);
// Extra space between characters; 0 or -1.
int ChangeFontSpace(int space, int font);
// The distance between lines; 0 or -1.
int SetFontLineSpace(int lineSpace, int font);
// The code format of the font's text (-1: the one of its character set); 0 or -1.
int SetFontCodeFormat(int codeFormat, int font);
// An int set to 1 when the font is deleted (0 now); 0 or -1.
int AttachFontDeleteFlag(int font, int *flag);
// The default font's face (null: the library's default), size, thickness, type, character
// set, edge size and italic flag (-1 each: the default); 0.
int ConfigureDefaultFont(const wchar_t *faceName, int size, int thickness, int fontType, int charset, int edgeSize,
                         int italic);
// Extra space between the default font's characters; 0.
int ChangeDefaultFontSpace(int space);
// The default font's handle (-1 until it was made).
int QueryDefaultFont();
// The names of the installed faces (64 units each, into names unless null; at most
// maxCount, 0: no limit) of a face name (null: all) and character set option (-1: the
// default); the count or -1.
int EnumFontFaceNames(wchar_t (*names)[64], int maxCount, const wchar_t *faceName, int charset);

// ---------------------------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------------------------
// A model is a Model handle, one instance of a ModelBase handle that holds what all its
// instances share. No call of the library loads a model yet; these calls answer -1 for any
// handle that is not a loaded Model.

// Detaches the animation attached in a slot (0 .. slots - 1) of a model; 0 or -1.
int VQ7_DetachAnimSlot(int modelHandle, int slot);
// Frees a cached information record: of the model (frame and mesh -1), of a frame (mesh -1),
// or of a mesh of a frame (or of the whole model when frame is -1); 0 or -1.
int VQ7_FreeChainInfo(int modelHandle, int frame, int mesh);
// Frees the cached polygon buffer the two flags select, chosen as for VQ7_FreeChainInfo (a
// mesh keeps two, by the first flag); 0 or -1.
int VQ7_FreePolyCache(int modelHandle, int frame, int firstFlag, int secondFlag, int mesh);
// 1 when a mesh of the model (0 .. meshes - 1) is drawn as semi-transparent, 0 when opaque.
int VQ7_GetMeshSemiTransState(int modelHandle, int meshIndex);

// ---------------------------------------------------------------------------------------
// Network: TCP connections
// ---------------------------------------------------------------------------------------
// A connection is a handle of the network layer. Its data travels as messages, each a 4-byte
// length (little-endian) followed by that many bytes; all bytes queued while the previous
// message is still going out form the next message. Received bytes become readable when
// their message has arrived whole. The connection calls return -1 while the network is not
// started.

// Queues bytes on a connection and sends what the socket takes now, the rest as the socket
// frees room; 0, or -1 for a bad, failed or closed connection or bytes that cannot be queued.
int SendNetWorkData(int netHandle, const void *data, int length);
// The received bytes of whole messages not taken yet; -1 for a bad or failed connection.
int GetNetWorkDataLength(int netHandle);
// Takes `length` received bytes of whole messages into the buffer; 0, or -1 (nothing taken)
// when fewer are ready or the connection is bad or failed.
int RecvNetWorkData(int netHandle, void *buffer, int length);
// 1 while the connection is up, 0 before its connect completes and after it closed or
// failed, -1 for a bad handle.
int IsNetWorkConnected(int netHandle);
// Closes a connection and deletes its handle; 0 or -1.
int CloseNetWork(int netHandle);
// The received bytes a connection may hold (1 to 1 GiB; 16 MiB by default), which is also
// the largest message sent. A peer that announces a longer message, or a negative length, is
// disconnected at that length and nothing it sent after it is read: the messages that came
// whole before it can still be taken, and the connection then stands as one its peer closed
// (IsNetWorkConnected gives 0, sending is refused) until CloseNetWork. A message that does
// not fit beside the bytes not taken yet waits until it does. Kept until the network ends.
// 0 or -1.
int SetNetWorkRecvLimit(int bytes);

// ---------------------------------------------------------------------------------------
// Graph filters
// ---------------------------------------------------------------------------------------
// Filter types and their int arguments: 0 mono (Cb, Cr -255..255), 1 Gaussian blur (pixel
// width 8/16/32, strength in hundredths), 2 down-scale (factor 2, 4 or 8), 3 clip by
// brightness (compare 2 less / 5 greater, threshold, fill flag, fill colour, fill alpha),
// 4 brightness scale (minimum, maximum), 5 hue/saturation/brightness (hue mode, degrees,
// saturation, bright), 6 invert, 7 level (in min, in max, gamma in hundredths, out min, out
// max), 8 two colours (threshold, low colour, low alpha, high colour, high alpha),
// 9 gradient map (gradient Graph, reverse), 10 colour replacement (target R, G, B, A, new R,
// G, B, A), 11 to premultiplied alpha, 12 from premultiplied alpha, 13-16 YUV to RGB
// (14 and 16: the chroma Graph), 17 bicubic and 18 Lanczos-3 scaling (width, height; need
// the device's filter shaders), 19-26 the premultiplied-alpha forms of 3-10.

// Filters the whole Graph into itself; 0, or -1 for a bad handle, type or argument.
int FilterGraphInPlace(int graph, int type, ...);
// Filters the whole source Graph into the destination (a Graph, or -2 the back screen) at (0, 0).
int FilterGraphToGraph(int source, int destination, int type, ...);
// Filters the source rectangle (x1, y1)-(x2, y2) into the destination at (destX, destY).
int FilterGraphRectToGraph(int source, int destination, int x1, int y1, int x2, int y2, int destX, int destY, int type,
                           ...);

// ---------------------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------------------

// Plays a Sound. Play type 0 waits until it has ended, 1 returns at once, 3 loops (other
// values play once and return). topPosition 1 plays from the start; 0 leaves a playing
// Sound alone (a playing stream Sound then gives -1); other values restart a playing one
// where it stands. 0, or -1 for a bad handle, without sound output, or when a streaming
// Sound's decoder refuses to go to the position it is to play from (the Sound then does
// not play and stays where it would have been heard from). A streaming Sound moved to its
// very end has nothing left to play: it ends at once as one played to its end does (stopped
// and back at its start), or, looping, goes on from its loop start.
// A Sound loaded whole and the same file streamed sound alike frame for frame, with these
// differences: a whole Sound that has played to its end stands at its end (position = its
// length) and a play that does not start from the top ends at once, where a stream goes back
// to its start; a whole Sound refuses a move to its very end; a stream that has looped through
// its end (in looping play, since it was last played from the top or moved) starts from its
// beginning when it is played where it stands without looping; a stream ends at the first
// refill after its last frame was heard (the sound thread refills every 10 ms), silent until
// then;
// an Opus stream decodes its way to the place of each move and loop jump from 0.19 s or more
// before it; from the first frame there it differs from the file played on from its start by
// what its decoder cannot rebuild: where the file holds CELT packets (most music), no more
// than the dither of the decoder's 16-bit output (under 30 steps of 32768: 22 to 27 measured
// on loud noise; played from its start, some 20); where it holds SILK or hybrid packets
// (speech, and music at low rates), the decoder keeps an echo of the sound before the place
// that no pre-roll rebuilds: a few hundred steps in speech and most music, up to some 15 % of
// full scale (5000 steps) in loud sustained tones, fading as the sound changes; in a damaged
// Opus file its decoder starts
// again 80 ms before the place, and what follows is off by up to a fifth of full scale at
// first (measured on loud noise: 21 % in the first 5 ms, 8 % 20 ms on, 6 % 40 ms on, under
// 1 % 100 ms on); a stream's length is what its file claims (an Ogg file's last granule
// position, the frame count in the headers of an MP3 or compressed WAVE file), where a whole
// Sound holds what decodes: a damaged file
// can stream to its end before that length, and then ends there. A damaged Opus file streams
// the length it has loaded whole; its stream's decoder refuses the positions within 0.1 s of
// the frames of a page whose granule position does not match its packets (on to the frame
// that position names, where it still rises) and, in some damaged files, every position past
// such a page, the same whatever the stream has played before. A stream whose decoder refuses
// to go back to its loop start (a damaged file) goes on there as at its end (it ends, or in
// looping play starts again from its beginning), where a whole Sound loops. A stream's refill
// keeps up with it played at up to 16 times its own rate (SetSoundFrequency); played faster it
// runs out of what was written and sounds what its ring held, and its position no longer
// follows what is heard.
// Threads: PlaySoundHandle, StopSoundHandle and CheckSoundPlaying may be called on another
// thread than the main one, also while the main thread plays, stops, tests or deletes the
// same Sound (DeleteHandle); the other Sound calls belong to the main thread. A play with
// play type 0 on another thread holds up no other call while it waits, and returns 0 when
// its Sound is deleted meanwhile (as when the Sound ends).
int PlaySoundHandle(int soundHandle, int playType, int topPosition);
// Stops every playing copy of a Sound; 0, or -1 for a bad handle or without sound output.
int StopSoundHandle(int soundHandle);
// 1 while the Sound plays, 0 when not, -1 for a bad handle or without sound output. A Sound
// that the window's deactivation has paused while it played counts as playing until the
// activation goes on with it (a play with topPosition 0 leaves it paused); one played
// during the pause (from another thread) plays at once and counts as itself.
int CheckSoundPlaying(int soundHandle);
// Loads a sound file into a new Sound. The library reads WAVE (PCM or float samples, RIFF or
// RF64), Ogg Vorbis and Opus itself; compressed WAVE, MP3 and other formats load through the
// system's decoders (Audio Compression Manager, DirectShow, Media Foundation), where the
// system has one. A PCM WAVE file that the library cannot play (more than 64 channels, samples
// of other than 8, 16, 24 or 32 bits, a block size other than channels x sample bytes, a rate
// of 0 or above 768000 Hz, not one whole frame of data) is refused (-1) without trying the
// system's decoders. The file is found as LoadGraphFile's are (an archive of its folder first).
// bufferCount is the number of copies for overlapping plays, 1 .. 10: a larger count is cut
// to 10, and a count of 0 or less gives a Sound that PlaySoundHandle refuses (-1). Long sounds
// (over 180 s) and sounds with a loop (a "name_loop.txt" file beside them with LOOPSTART and
// LOOPEND or LOOPLENGTH, or loop points in the file) stream while they play, from one buffer
// whatever the count. Queued when asynchronous loading is on. The handle, or -1.
int LoadSoundFileToHandle(const char *fileName, int bufferCount);
// The same from a sound file image in memory, except that a bufferCount above 10 fails (-1);
// with asynchronous loading on, the image must stay valid until the load has run. The handle,
// or -1.
int LoadSoundFromMemImage(const void *image, long long size, int bufferCount);
// Volume for every channel in hundredths of a decibel above -100 dB: 10000 plays at full level
// (0 dB), 7000 at -30 dB, 5000 at -50 dB (a gain of about 0.003, near silence); 0 and below are
// silent. Above 10000 amplifies, up to 20000. 0 or -1.
int SetSoundVolume(int volume, int soundHandle);
// Pan -10000 (left) .. 10000 (right), limited to that range. 0 or -1.
int SetSoundPan(int pan, int soundHandle);
// Playback rate in Hz; -1 or 0 for the sound's own rate. 0 or -1.
int SetSoundFrequency(int frequency, int soundHandle);
// The play position in bytes of the Sound's samples (frames times channels times bytes per
// sample: 4 a frame of 16-bit stereo); -1 for a bad handle or without sound output.
int64_t GetSoundCurrentPosition(int soundHandle);
// Moves the play position to a byte of the Sound's samples (as GetSoundCurrentPosition counts
// them). A byte inside a frame stands for that frame: the position is rounded down to a whole
// frame, for a Sound loaded whole and a streaming one alike, and reads back so. 0 or -1 (a bad
// handle, a position below 0 or past the end). A streaming Sound moves as with SetSoundPlayTime.
int SetSoundCurrentPosition(int64_t position, int soundHandle);
// Moves the play position to a time in milliseconds. 0 or -1. A streaming Sound that plays
// moves at once, and one whose decoder refuses the position plays on as it was (-1); one that
// does not play moves when it is played next.
int SetSoundPlayTime(long long milliseconds, int soundHandle);
// A loop inside the Sound: playback that reaches `end` goes on at `start` (start below end),
// in milliseconds or in sample frames; an end at the Sound's length loops from its end. A start
// of -1 takes the loop away and makes `end` where the Sound ends: played once it ends there as
// at its end (stopped and back at its start), in looping play (play type 3) it goes on from its
// start; -1 with the Sound's length leaves it no loop and no other end. The Sound streams from
// then on (but a Sound loaded whole given -1 and its length stays as it is): a Sound loaded
// whole is made again as a stream of its samples, stopped, at the position where it stood, with
// its volume, pan and frequency, before the loop is set. A Sound that streams already (also one
// loaded whole that streams, being over 180 s) plays on: with an end behind the place it plays,
// it goes on at once as at that end (at `start`; with a start of -1 it ends, or in looping play
// goes on from its start). 0, or -1 (a bad handle, start not below end, a start below -1, start
// or end outside the Sound), which changes nothing.
int SetSoundLoopRangeTime(long long start, long long end, int soundHandle);
int SetSoundLoopRangeSamples(long long start, long long end, int soundHandle);
// Decodes a sound file (the formats and the file lookup of LoadSoundFileToHandle) into a new
// SoftSound (its PCM in memory); queued when asynchronous loading is on. The handle, or -1.
int LoadSoftSoundFile(const char *fileName);
// Sets up a SoftSound that holds nothing yet: sampleCount frames of PCM (8, 16, 24 or 32
// bits, or 32-bit float with isFloat 1), or a soft-sound player (player 1). 0, or -1 (also
// for a SoftSound set up already).
int AddSoftSoundData(int softSound, int player, int channels, int bits, int rate, int isFloat,
                     long long sampleCount);
// Stops and deletes the current music; 0.
int StopCurrentMusic();
