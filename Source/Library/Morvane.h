// Morvane.h: the library's public interface, plain functions over int handles.
// Programs include this header only; it pulls in no Windows header, so code written
// against it also compiles natively. Results follow one rule: 0 success, -1 failure;
// creators return a handle (0 or more) or -1.
// Colour arguments are colour codes of the current screen (MakeScreenColorCode).
// char text is in the library's char text format (Shift-JIS unless the system's OEM code
// page says otherwise).
// Sections follow the library's subsystems; add new declarations to their section.
#pragma once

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

// ---------------------------------------------------------------------------------------
// Clocks and random numbers
// ---------------------------------------------------------------------------------------

// Milliseconds of the multimedia timer with the top bit cleared (wraps); -1 without winmm.
int QueryNowMilliCount();
// A uniform random integer in [0, max] from the library's MT19937 generator.
int DrawRandomInt(int max);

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

// ---------------------------------------------------------------------------------------
// Graphics: Graph loading
// ---------------------------------------------------------------------------------------

// Loads an image file into a new Graph; the handle, or -1.
int LoadGraphFile(const char *fileName, int flag);
// Loads an image file cut into a grid of parts, row by row, into handles; 0 or -1.
int LoadDividedGraph(const char *fileName, int partCount, int columns, int rows, int partWidth,
                     int partHeight, int *handles, int flag);

// ---------------------------------------------------------------------------------------
// Image layer: colour codes
// ---------------------------------------------------------------------------------------

// The colour code of (red, green, blue) for drawing on the current screen.
unsigned int MakeScreenColorCode(int red, int green, int blue);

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
