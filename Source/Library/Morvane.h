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
int InitLibrary();
// Shuts the library down (every handle deleted, the window closed); 0, also when not started.
int EndLibrary();
// One pass of message processing and per-frame chores; -1 once the program is to end, else 0.
int PumpMessages();
// Switches between window mode (1) and full screen (0); 0 or the screen-mode change's result.
int ChangeWindowMode(int windowMode);
// 1 keeps the program running while its window is inactive or minimised; 0 (the default)
// holds it in PumpMessages until the window is active again. 0.
int SetRunInBackground(int flag);
// Start-up switches, each 1 to run without it: window, graphics, sound, input; before
// start-up only (-1 afterwards).
int SetLibraryStartupSwitches(int noWindow, int noGraphics, int noSound, int noInput);
// The window title; 0, or -1 for a null text.
int SetMainWindowTitleW(const wchar_t *title);
// The window class name (empty: the title when one is set, else the library's own); 0 or -1.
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
// Clears the current draw screen, or only the rectangle, to the clear colour; 0.
int ClearCurrentDrawScreen(const struct tagRECT *clearRect);
// Presents the back screen; 0, or -1 on failure or once the end was requested.
int FlipScreen();
// The draw screen's handle.
int GetCurrentDrawScreen();
// The pixel at (x, y) of the draw screen (0xFFRRGGBB with a device, else the raw pixel of
// the software screen); -1 outside the draw screen.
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
// it only stores them; afterwards it restarts the graphics system: 0, -1, or -2 when the
// change failed and the screen fell back to 640 x 480.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
// The screen size; either pointer may be null. 0.
int GetMainScreenSize(int *width, int *height);
// The screen's colour bits.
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
// The screen size and colour bits as they were set (0 where unset); 0.
int GetScreenModeState(int *width, int *height, int *colorBits);
// 1 in full screen, 0 in window mode.
int IsFullScreenMode();

// ---------------------------------------------------------------------------------------
// Graphics: draw state
// ---------------------------------------------------------------------------------------

// Sets the blend mode of later draws (1 = alpha blending) and its parameter (0..255).
int SetBlendModeState(int mode, int parameter);
// The blend mode and parameter; either pointer may be null.
int GetBlendModeState(int *mode, int *parameter);
// The colour multiplied into every draw (0..255 each; 255, 255, 255 = none).
int SetDrawBrightRGB(int red, int green, int blue);
// Texture sampling: 0 nearest neighbour, 1 bilinear, 2 anisotropic.
int SetTextureFilterMode(int mode);
// The alpha test of later draws (-1 the default test) and its reference (0..255).
int SetAlphaTestMode(int mode, int reference);
// The clip rectangle of later draws inside the draw screen (x2, y2 exclusive); 0 or -1.
int SetDrawClipRect(int x1, int y1, int x2, int y2);
// A Graph whose pixels steer blending (0 or less: none), with the border parameter and
// range of the blend (0..255).
int SelectBlendGraph(int graph, int borderParam, int borderRange);
// The same with a kind: 0 (one int follows: the mix), 1 (border parameter and range), 2 (none).
int SelectBlendGraphWithKind(int graph, int kind, ...);
// Fog on (1) or off (0).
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

// A filled (fill 1) or outlined box between two corners; x2 and y2 are exclusive.
int DrawRectangle(int x1, int y1, int x2, int y2, unsigned int colour, int fill);
// A circle (thickness 1, filled or outlined) or a ring of the given thickness.
int DrawCircleShape(int x, int y, int radius, unsigned int colour, int fill, int thickness);
// A triangle through three points, filled when fill is 1.
int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fill);
// A Graph centred at (x, y), scaled and rotated (radians) about its centre, optionally flipped.
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int trans, int flipX, int flipY);
// In the Graph draws, trans 1 (any non-zero value) uses the Graph's alpha or transparent
// colour, 0 draws it opaque.
// A Graph with its top-left corner at (x, y).
int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphAtF(float x, float y, int graph, int trans);
// A Graph stretched over the rectangle (x1, y1) - (x2, y2); swapped corners mirror it.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
// A Graph on four corners: top-left, top-right, bottom-right, bottom-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int trans);
// A Graph at (x, y) mirrored left to right (flipX 1) and/or upside down (flipY 1).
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
// 6 fan), textured with the Graph or untextured with graph -5; with a graphics device only.
int DrawVertexList2D(const VERTEX2D *vertices, int count, int primitiveType, int graph, int trans);
// Fills a rectangle of a Graph with (red, green, blue, alpha); -1 when it leaves the Graph.
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
// Not offered: the rectangle-list draw (its list record) and the draw of a decoded image
// (the library's image record); draw Graphs instead.

// ---------------------------------------------------------------------------------------
// Graphics: Graph handles
// ---------------------------------------------------------------------------------------

// A new Graph showing the rectangle (x, y, width, height) of another; the handle or -1.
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

// Loads an image file into a new Graph; the handle, or -1.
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
// load has run), with the library's creation settings; the handle, or -1.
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
// the largest message sent. A peer that announces a longer message is disconnected; a
// message that does not fit beside the bytes not taken yet waits until it does. Kept until
// the network ends. 0 or -1.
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
// where it stands. 0, or -1 for a bad handle or without sound output.
int PlaySoundHandle(int soundHandle, int playType, int topPosition);
// Stops every playing copy of a Sound; 0, or -1 for a bad handle or without sound output.
int StopSoundHandle(int soundHandle);
// 1 while the Sound plays, 0 when not, -1 for a bad handle or without sound output.
int CheckSoundPlaying(int soundHandle);
// Loads a sound file (WAVE) into a new Sound with bufferCount copies for overlapping plays
// (at most 10). Long sounds (over 180 s) and sounds with a loop (a "name_loop.txt" file
// beside them with LOOPSTART and LOOPEND or LOOPLENGTH, or loop points in the file) stream
// while they play. Queued when asynchronous loading is on. The handle, or -1.
int LoadSoundFileToHandle(const char *fileName, int bufferCount);
// The same from a sound file image in memory; with asynchronous loading on, the image must
// stay valid until the load has run. The handle, or -1.
int LoadSoundFromMemImage(const void *image, long long size, int bufferCount);
// Volume 0 (silent) .. 10000 (full) for every channel; up to 20000 amplifies. 0 or -1.
int SetSoundVolume(int volume, int soundHandle);
// Pan -10000 (left) .. 10000 (right), limited to that range. 0 or -1.
int SetSoundPan(int pan, int soundHandle);
// Playback rate in Hz; -1 or 0 for the sound's own rate. 0 or -1.
int SetSoundFrequency(int frequency, int soundHandle);
// Moves the play position to a time in milliseconds. 0 or -1.
int SetSoundPlayTime(long long milliseconds, int soundHandle);
// A loop inside the Sound: playback that reaches `end` goes on at `start` (start below end),
// in milliseconds or in sample frames. The Sound streams from then on. 0 or -1.
int SetSoundLoopRangeTime(long long start, long long end, int soundHandle);
int SetSoundLoopRangeSamples(long long start, long long end, int soundHandle);
// Decodes a sound file into a new SoftSound (its PCM in memory); queued when asynchronous
// loading is on. The handle, or -1.
int LoadSoftSoundFile(const char *fileName);
// Sets up a SoftSound that holds nothing yet: sampleCount frames of PCM (8, 16, 24 or 32
// bits, or 32-bit float with isFloat 1), or a soft-sound player (player 1). 0, or -1 (also
// for a SoftSound set up already).
int AddSoftSoundData(int softSound, int player, int channels, int bits, int rate, int isFloat,
                     long long sampleCount);
// Stops and deletes the current music; 0.
int StopCurrentMusic();
