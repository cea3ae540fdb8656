// ZkGraphicsHw: the graphics core's dispatch layer. Every device operation of the core is
// one GHw_ dispatcher that reads the back-end selector of `GraphicsWinState` and forwards
// to the twin of the selected back end: selector 2 the Direct3D 11 twin (G_D3D11_),
// selector 1 the Direct3D 9 twin (G_D3D_); any other selector does nothing and returns 0.
// Callers decide beforehand whether hardware drawing is in use and take their software
// path otherwise; device-independent code calls only the dispatchers, never a twin.
//
// This header is the whole contract between the core and its back ends, in one order:
//   1. GraphicsWinState and the dispatchers (defined in ZkGraphicsHw.cpp),
//   2. the Direct3D 11 twins (ZK_GRAPHICS_D3D11_TWINS),
//   3. the Direct3D 9 twins and the DirectDraw 7 vertical-blank helpers
//      (ZK_GRAPHICS_D3D9_TWINS; Windows/ZkGraphicsD3D9Device.cpp and ZkGraphicsD3D9PF.cpp),
//   4. the Windows halves of the software paths (GraphicsPF_, Windows/ZkGraphicsWin.cpp).
// Each twin list is an X-macro of rows X(result, name, (parameters)) so that a missing or
// mistyped twin fails the build at once, and so that a null back end can be generated from
// the same rows (the native test build does so).
// The Direct3D 11 twins are defined by the back end's files: Windows/ZkGraphicsD3D11*.cpp
// (device, output, buffers, shaders, textures, draws, platform functions) and the
// device-free Main/ZkGraphicsD3D11*.cpp they share with the native tests.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ZkGraphics.h"

// Lets one set of drawing, resource and device calls run on whichever graphics back end was chosen
// at run time, by declaring each operation for the core and again for the back ends that implement
// it. A call enters through a GHw_ function, which reads the shared GraphicsWinState and hands the
// arguments on, dropping or adding some where the back ends take different lists. The selection
// therefore has to come before any call that is meant to reach a device. Records travel as
// pointers to types that are only named here, so code that merely passes them on needs none of
// their layouts.
struct BaseImage;
struct GraphRecord;
struct GraphImageBody;
struct MovieRecord;
struct ShaderRecord;
struct ShaderConstantBufferRecord;
struct ShadowMapRecord;
struct UserShaderDraw;
struct VertexBufferRecord;
// Index buffers share the vertex buffers' record layout.
typedef VertexBufferRecord IndexBufferRecord;

// ---------------------------------------------------------------------------------------
// 1. The dispatch layer
// ---------------------------------------------------------------------------------------

enum GraphicsBackEndKind : int32_t {
  // Being zero, this is also what a zero-filled GraphicsWinState holds, so dispatchers called
  // before any selection reach no twin.
  kBackEndNone = 0,  // software drawing, or nothing selected yet
  // Some dispatchers have a row only in the Direct3D 9 list, such as G_D3D_PF_ResetTextureCaches
  // and G_D3D_PF_ShadowMapDrawEnd, and so have a twin to forward to only under this value.
  kBackEndD3D9 = 1,
  kBackEndD3D11 = 2,
};

// Shared by the selection, the dispatchers and the software present. Fields that steer the
// selection must be set before GHw_SelectBackEnd runs, because changing them later does not move
// the selector.
struct GraphicsWinState {
  // Marks that there is a desktop mode to undo; GraphicsPF_RestoreDisplayMode is the call that
  // puts the desktop's own mode back.
  int32_t displayModeChanged;       // the software path changed the desktop mode
  int32_t desktopCompositionMode;   // 2 keeps desktop composition off
  // Declared as a plain int32_t, so the compiler accepts any number here. A value such as 3
  // matches neither back end and behaves like 0. Storing 1 or 2 by hand would send calls to a back
  // end whose start steps have not run.
  int32_t selector;                 // GraphicsBackEndKind; written only by GHw_SelectBackEnd
  // An input to the selection, not a switch on a running back end: setting it while the selector
  // is already 2 leaves calls going to Direct3D 11 until a new selection is made.
  int32_t d3d11Disabled;            // selection skips Direct3D 11
  int32_t deferredContextOption;
  // Typed void* so that code without the Windows headers can hold this state; Windows code has to
  // cast it back to HWND before use.
  void* presentWindowOverride;      // HWND the software present draws into instead
  // One factor per axis, so the presented image can change its aspect ratio: 640 by 480 with
  // factors 2.0 and 1.5 becomes 1280 by 720.
  double presentScaleX;
  double presentScaleY;
  // A count of presents, not a time: with 3 stored, three full-screen software presents paint the
  // desktop before it runs out.
  int32_t desktopRepaintCountdown;  // software full-screen presents that paint the desktop black
  int32_t gdiFlag;
};

// Read at the moment of each dispatched call, so a changed selector redirects the very next one.
// The fields are plain, not atomic, so the selection must be finished before loading threads start
// making calls; otherwise one thread would read the selector while another writes it.
extern GraphicsWinState g_GraphicsWinState;

// The shared routine of the rows that have nothing to do on a back end.
int NoOpReturnZero();

// Start, end and device (software paths of the first rows: ZkGraphicsDisplay.cpp).
int GHw_SelectBackEnd();
// Second start step by position, matched with the PF_InitStage1 twins, while GHw_SelectBackEnd
// before it stands opposite PF_InitStage0. It needs the selector already stored, or it reaches no
// twin.
int GHw_InitLateStep();
// The twins at this position are G_D3D11_ResetDeviceStates and G_D3D_InitDeviceState, so the
// back-end work is found under those names and not under one of the PF_InitStage rows.
int GHw_InitDevice();
// Matched with the PF_Terminate twins. The selector must still name the running back end when this
// is called: cleared to 0 beforehand, the call would reach no twin and the device would stay
// alive.
int GHw_Shutdown();
// Returns nothing although both PF_ReleaseAllObjects twins return int, so a caller cannot learn
// from here that a release failed.
void GHw_ReleaseDeviceObjects();
// Takes the same five arguments as Graphics_ResetSoftwareScreenMode and as both
// PF_ChangeScreenMode twins, so a mode request can go down the hardware or the software path
// without being converted.
int GHw_ResetScreenMode(int mode, int width, int height, int colorBits, int refreshRate);
// Answered by HasD3D11Device or HasD3D9Device. With no back end selected the result is 0, so a
// software run reads the same as a missing device; use the selector to tell the two apart.
int GHw_IsDeviceValid();
// Covers back-end frames only. The software screen goes out through
// Graphics_PresentSoftwareScreen, so the caller has to pick the path first.
int GHw_PresentFrame();
// The twins at this position are called PF_PrepareSubBackBuffer in both lists, so searching for
// the dispatcher's name will not lead to the back-end code.
int GHw_CopyBackToFront();
// Follows a change of draw screen and carries only the handle, unlike GHw_SetRenderTarget, which
// is given the records of the new and the previous target.
int GHw_AfterDrawScreenChange(int handle);
int GHw_ReapplyState();
// Only the Direct3D 9 list has a row for this. Under selector 2 there is no twin of this name, so
// a caller must not count on texture caches being reset there.
int GHw_ResetTextureCaches();
// With no back end selected the answer is 0, which a test for a minimum shader version reads as
// too low. Code that needs shaders can thus compare directly without looking at the selector.
int GHw_GetShaderVersion();
// Two Direct3D 9 rows stand at this position, G_D3D_ProcessSysMemTextures and
// G_D3D_ProcessSysMemSurfaces, and no Direct3D 11 row. Their int results have no way back to the
// caller, because this function returns void.
void GHw_IdleProcess();
// Another call with a twin only in the Direct3D 9 list, G_D3D_PF_OnActivate. That twin returns
// int, but its result stops here.
void GHw_OnActivate();
// Direct3D 9 needs this because a GDI dialog does not normally show over an exclusive full-screen
// device. Its list holds both G_D3D_PF_SetDialogMode and the row that wraps the device method; the
// Direct3D 11 list has neither.
int GHw_SetDialogMode(int on);
int EnableGdiDrawing(int on);
int QueryGdiDrawingFlag();
// Typed void* so that callers need no DirectDraw header, at the price of a cast. The row behind
// it, DD7_GetObject, is the only twin row whose result is a pointer, and the reason
// GraphicsNoDeviceResult has a pointer branch.
void* GHw_GetDirectDrawObject();

// Graph textures.
int GHw_CreateGraphTextures(GraphImageBody* body, int loadingThread);
// Undoes GHw_CreateGraphTextures for the same body and must run under the same selector: after a
// switch, the other back end's twin would be handed a body whose textures it did not create.
int GHw_ReleaseGraphTextures(GraphImageBody* body);
// Colour image and alpha image are judged separately, each answer going out through its own
// pointer, so a caller can convert one of them and leave the other as it is.
int GHw_CheckImageNeedsConvert(GraphImageBody* body, int imageKind, int* imageFlag, int alphaKind, int* alphaFlag);
// The destination is a corner without a size, so the source rectangle sets the extent and nothing
// is scaled: a 32 by 16 source at destX 100, destY 50 covers columns 100 to 131 and rows 50 to 65.
// The target is given as a handle, while the fill and copy calls below take records.
int GHw_BltImageToGraph(const ZkIntRect* srcRect, int destX, int destY, int graph, const BaseImage* image,
                        const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int loadingThread);
// 2: the Graph is not drawable and must be filled by an upload.
int GHw_FillGraph(GraphRecord* graph, int red, int green, int blue, int alpha, int loadingThread);
// The source is narrowed to one face and one mip level, and the destination takes only a corner,
// so the copy keeps its size: left 8 and right 40 give 32 columns, landing at destX to destX + 31.
int GHw_CopyGraphRect(GraphRecord* dest, GraphRecord* src, int srcHandle, int srcFace, int srcMip, int srcWidth,
                      int srcHeight, int left, int top, int right, int bottom, int destX, int destY);
// Only the Direct3D 9 list has a row for this, so under selector 2 a caller must not rely on this
// call to move a movie frame into the Graph's texture.
int GHw_UpdateMovieGraphTexture(MovieRecord* movie, GraphRecord* graph);
// Takes the handle together with its record, so the twin needs no lookup of its own. There is a
// Direct3D 9 row only; Direct3D 11 has no check of its own at this point.
int GHw_CheckGraphRelease(int graph, GraphRecord* record);

// Draw screen.
int GHw_ClearDrawScreen(const ZkIntRect* rect);
// 0xFFRRGGBB.
int GHw_ReadPixel(int x, int y);
// `image` is the output: it describes the locked pixels and must not be used once
// GHw_UnlockDrawScreen has run. The two unused arguments stay because both twins carry them at the
// same positions, so dropping one means changing this declaration and both lists together.
int GHw_LockDrawScreen(const ZkIntRect* rect, BaseImage* image, int unused1, GraphRecord* graph, int face,
                       int readOnly, int unused2, int tile);
// Takes no argument, so the back end itself has to remember what GHw_LockDrawScreen locked. Pair
// the two calls strictly and do not nest them, since nothing here says which lock is meant.
int GHw_UnlockDrawScreen();
// Passes the handle as well as the records because the back ends want different parts: the
// Direct3D 9 twin takes all seven arguments, the Direct3D 11 twin only newGraph, prevGraph and
// shadowMap. The prev arguments describe the target being left, so collect them before overwriting
// the current target.
int GHw_SetRenderTarget(int handle, int prevSurface, int prevMip, GraphRecord* newGraph, GraphRecord* prevGraph,
                        ShadowMapRecord* shadowMap, int unused);
// The twins are called PF_ResolveScreen. The Direct3D 9 one has no mip parameter, so a level such
// as 1 reaches only Direct3D 11 and is dropped on the other back end.
int GHw_BindRenderTarget(int slot, int graph, int face, int mip);
// The Direct3D 11 twin expects a depth-stencil view, which this signature does not carry, so the
// view has to be found on the way down. The Direct3D 9 twin takes no argument.
int GHw_PrepareDepthBuffer();
void GHw_UpdateTargetAlphaFlag();

// Drawing.
int GHw_FlushVertexBatch(int flag);
// zero1 and zero2 are also parameters of both twins, so removing them here means changing both
// lists and both definitions in the same step.
int GHw_DrawCircle(int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2);
int GHw_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int GHw_FillRect(int x1, int y1, int x2, int y2, uint32_t color);
int GHw_OutlineRect(int x1, int y1, int x2, int y2, uint32_t color);
int GHw_DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
// The position arrives twice, as integers and as floats, with integerPos telling which form the
// caller meant. Keep both in step: at xf 10.5 the float form holds a half pixel that x 10 has
// lost.
int GHw_DrawGraphAt(int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans,
                    int integerPos);
// Two corners, not a corner and a size: x1 100 and x2 164 draw 64 pixels wide whatever the Graph's
// own width is. As in GHw_DrawGraphAt, both number forms must describe the same place.
int GHw_DrawGraphStretched(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                           GraphRecord* graph, GraphRecord* blend, int trans, int integerPos);
// One scale serves both axes, so unequal stretching together with rotation has to go through
// GHw_DrawGraphQuad with its corners worked out by the caller. turnX and turnY mirror each axis on
// its own.
int GHw_DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph,
                         GraphRecord* blend, int trans, int turnX, int turnY, int integerPos);
// Corners top-left, top-right, bottom-left, bottom-right.
int GHw_DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      GraphRecord* graph, GraphRecord* blend, int trans, int extraFlag);
// Has no position, trans or integerPos argument, so whatever differs from one rectangle to the
// next has to be in the list, and one Graph and one blend Graph serve the whole call.
int GHw_DrawGraphRectList(const GraphRectList* list, GraphRecord* graph, GraphRecord* blend);
// `count` is the number of vertices: 6 make two triangles as a list but four as a strip. The
// Direct3D 11 twin names its parameters topology, drawFlags and flag3D where this one has
// primitiveType, trans and flag. Direct3D 9 has a triangle fan and Direct3D 11 has none, so do not
// assume that a primitive type means the same to both.
int GHw_DrawVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, GraphRecord* graph, int trans,
                         int flag, int unused1, int unused2, int tile);

// Draw state and transforms (called after the core stored the new value).
int GHw_ApplyBlendGraph(GraphRecord* blend, int kind, const int* params);
// Carries no value, so what is applied has to come from state the core keeps; calling it before
// the store would apply the old setting again. Neither twin list has a row named for the alpha
// test.
int GHw_ApplyAlphaTest();
int GHw_ApplyBlendMode();
// PF_UpdateDrawColor stands at this position in both lists. It takes no argument either, so the
// stored brightness must be final before the call.
int GHw_ApplyDrawBright();
int GHw_ApplyDrawArea();
int GHw_ApplyDrawMode(int mode);
// Applies the fog settings from stored state in one go, while the four calls after it each hand
// over just the value that changed.
int GHw_ApplyFogSetting();
int GHw_SetFogEnable(int on);
int GHw_SetFogMode(int mode);
int GHw_SetFogColor(int color);
// Start and end travel together, so a twin is never handed a new start without its matching end.
// In linear fog the factor is (end - depth) / (end - start): with start 100 and end 300, depth 200
// is half fogged. Equal values would make the divisor zero.
int GHw_SetFogRange(float start, float end);
// The Direct3D 11 twin takes no matrix and so has to use the projection the core stored, while the
// Direct3D 9 twin is given `m`. The back ends agree only when `m` equals the stored matrix.
int GHw_ApplyProjectionTransform(const Mat4F* m);
int GHw_ApplyViewTransform(const Mat4F* m);
int GHw_ApplyWorldTransform(const Mat4F* m);
// A second route for the view matrix. GHw_ApplyViewTransform leads to the PF_ApplyViewMatrix
// twins, this one to G_D3D11_ChangeViewMatrix and G_D3D_ApplyViewMatrix. The names are easily
// confused and the signatures are identical, so the compiler will not notice a swap.
int GHw_DeviceViewMatrix(const Mat4F* m);
// Split from GHw_ApplyWorldTransform in the same way, with G_D3D11_ChangeWorldMatrix and
// G_D3D_ApplyWorldMatrix as its twins.
int GHw_DeviceWorldMatrix(const Mat4F* m);
// Affects one sampler per call; a matrix meant for several samplers needs a call for each.
int GHw_SetTextureTransform(int use, const Mat4F* m, int sampler);
// Switches a single slot and carries no light data; the same index goes to GHw_SetLightParams for
// that. The slot switch is also separate from GHw_EnableLightingState, and a light shows only when
// both are on.
int GHw_EnableLightSlot(int index, int on);
int GHw_SetLightParams(int index, const LightParams* light);
int GHw_EnableLightingState(int on);

// Shaders, buffers and shadow maps.
int GHw_CreateShader(int handle, int kind, const void* code, int size, int freeCode, int loadingThread);
int GHw_ReleaseShader(ShaderRecord* shader);
// The Direct3D 9 list has no row for freeing, which fits its having no row for creating: no object
// can exist there that would need releasing.
int GHw_ReleaseConstantBuffer(ShaderConstantBufferRecord* buffer);
// `first` and `count` are in vertices, not bytes as in GHw_WriteConstantBuffer: with 32-byte
// vertices, first 10 and count 4 touch bytes 320 to 447.
int GHw_UpdateVertexBuffer(VertexBufferRecord* buffer, int first, const void* data, int count);
// Direct3D 11 has a single PF_WriteBufferRange for both kinds of buffer. Direct3D 9 has two rows,
// and there the plain G_D3D_PF_WriteBufferRange is the one for indices. Both record names are the
// same type, so the compiler accepts a vertex buffer passed here by mistake.
int GHw_UpdateIndexBuffer(IndexBufferRecord* buffer, int first, const void* data, int count);
// Frees vertex and index buffers alike. There is no argument for the kind, unlike
// GHw_CreateUserBuffer, so a twin can tell them apart only by what the record holds.
int GHw_ReleaseBuffer(VertexBufferRecord* buffer);
// Takes no shadow map, so the values come from state kept elsewhere and must be up to date before
// the call.
void GHw_UpdateShadowMapParams();
// The twins at this position are named PF_UpdateShadowMapMatrices, so look under that name for the
// back-end code.
void GHw_UpdateShadowMapTextures();
int GHw_ReleaseShadowMapTextures(ShadowMapRecord* shadowMap);
void GHw_ShadowMapMarkUsed();
// Only the Direct3D 9 list has a row for the end of shadow-map drawing, so cleanup needed on both
// back ends must not be placed in that twin alone.
int GHw_ShadowMapDrawEnd(ShadowMapRecord* shadowMap);
// The device objects of new handles (Direct3D 9 has no constant-buffer objects: those rows
// refuse there), constant-buffer writes, and the draws made with the user's shaders.
int GHw_CreateShadowMapTextures(ShadowMapRecord* shadowMap);
// `index` 1: an IndexBuffer's record.
int GHw_CreateUserBuffer(VertexBufferRecord* buffer, int index);
int GHw_CreateConstantBuffer(ShaderConstantBufferRecord* buffer);
// `offset` and `size` count bytes. Shader constants are laid out in 16-byte registers, so register
// 2 alone is offset 32, size 16.
int GHw_WriteConstantBuffer(ShaderConstantBufferRecord* buffer, int offset, const void* data, int size);
// The whole draw is described by one structure, so a further setting can be added to
// UserShaderDraw without touching this declaration or either twin list.
int GHw_DrawUserShaderPrimitive(const UserShaderDraw* draw);

// Software side of the selection and displays (ZkGraphicsDisplay.cpp).
// The software path of the selection: DirectDraw 7 for vertical-blank waits and, in full
// screen, the desktop display mode; 0 or -1.
int Graphics_StartSoftwareBackEnd();
int Graphics_ResetSoftwareScreenMode(int mode, int width, int height, int colorBits, int refreshRate);
// The core's half of the software present. GraphicsPF_PresentSoftwareScreen does the copy into the
// window and can return -1, so a present may fail even when the screen image itself is complete.
int Graphics_PresentSoftwareScreen();
// Serves the loading threads' main-thread calls until no asynchronous load is queued.
void Graphics_DrainMainThreadRequests();
// The DisplayEnumFuncs table allows two passes: enumMonitors with a null array gives the count,
// say 2, and a second call fills an array of that size. The second answer may be larger if a
// monitor appeared in between, so read no more records than the capacity passed. Devices and modes
// are asked for from index 0 upwards until -1 comes back.
int GHw_SetupDisplayInfo();
int GHw_ApplyDisplayMode();
// Frees the monitor records and their mode lists.
void GHw_FreeDisplayInfo();

// ---------------------------------------------------------------------------------------
// 2. Direct3D 11 twins, in the order of the dispatchers
// ---------------------------------------------------------------------------------------

#define ZK_GRAPHICS_D3D11_TWINS(X)                                                                              \
  X(int, G_D3D11_PF_InitStage0, ())                                                                            \
  X(int, G_D3D11_PF_InitStage1, ())                                                                            \
  X(int, G_D3D11_ResetDeviceStates, ())                                                                        \
  X(int, G_D3D11_PF_Terminate, ())                                                                             \
  X(int, G_D3D11_PF_ReleaseAllObjects, ())                                                                     \
  X(int, G_D3D11_PF_ChangeScreenMode, (int mode, int width, int height, int colorBits, int refreshRate))       \
  X(int, HasD3D11Device, ())                                                                                   \
  X(int, G_D3D11_PF_PresentScreen, ())                                                                         \
  X(int, G_D3D11_PF_PrepareSubBackBuffer, ())                                                                  \
  X(int, G_D3D11_PF_AfterDrawScreenChange, (int handle))                                                       \
  X(int, G_D3D11_PF_ForceReapplyStates, ())                                                                    \
  X(int, G_D3D11_PF_GetShaderVersion, ())                                                                      \
  X(int, G_D3D11_PF_CreateGraphTexture, (GraphImageBody * body, int loadingThread))                            \
  X(int, G_D3D11_PF_ReleaseGraphTexture, (GraphImageBody * body))                                              \
  X(int, G_D3D11_CheckImageNeedsConvert,                                                                       \
    (GraphImageBody * body, int imageKind, int* imageFlag, int alphaKind, int* alphaFlag))                    \
  X(int, G_D3D11_PF_BltImageToGraph,                                                                           \
    (const ZkIntRect* srcRect, int destX, int destY, int graph, const BaseImage* image,                     \
     const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int loadingThread))            \
  X(int, G_D3D11_PF_FillGraphColor, (GraphRecord * graph, int red, int green, int blue, int alpha))            \
  X(int, G_D3D11_PF_CopyGraphRect,                                                                             \
    (GraphRecord * dest, GraphRecord * src, int srcHandle, int srcFace, int srcMip, int srcWidth,              \
     int srcHeight, int left, int top, int right, int bottom, int destX, int destY))                           \
  X(int, G_D3D11_PF_ClearDrawTargets, (const ZkIntRect* rect))                                                 \
  X(int, G_D3D11_PF_ReadScreenPixel, (int x, int y))                                                           \
  X(int, G_D3D11_PF_LockDrawScreen,                                                                            \
    (const ZkIntRect* rect, BaseImage* image, int unused1, GraphRecord* graph, int face, int readOnly,      \
     int unused2, int tile))                                                                                   \
  X(int, G_D3D11_PF_UnlockDrawScreen, ())                                                                      \
  X(int, G_D3D11_PF_ApplyDrawScreen, (GraphRecord * newGraph, GraphRecord * prevGraph, ShadowMapRecord * shadowMap)) \
  X(int, G_D3D11_PF_ResolveScreen, (int slot, int graph, int face, int mip))                                   \
  X(int, G_D3D11_PF_ApplyDepthBuffer, (void* depthStencilView))                                                \
  X(void, G_D3D11_PF_UpdateTargetAlphaFlag, ())                                                                \
  X(int, G_D3D11_FlushVertexBatch, (int vertexClass, int handOver))                                            \
  X(int, G_D3D11_DrawCircle, (int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2))       \
  X(int, G_D3D11_DrawCircleThick, (int x, int y, int radius, uint32_t color, int thickness))                   \
  X(int, G_D3D11_DrawFilledBox, (int x1, int y1, int x2, int y2, uint32_t color))                              \
  X(int, G_D3D11_DrawBoxOutline, (int x1, int y1, int x2, int y2, uint32_t color))                             \
  X(int, G_D3D11_DrawTriangle, (int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill))     \
  X(int, G_D3D11_DrawGraphAt,                                                                                  \
    (int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans, int integerPos))     \
  X(int, G_D3D11_DrawStretchedGraph,                                                                           \
    (int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f, GraphRecord* graph,           \
     GraphRecord* blend, int trans, int integerPos))                                                           \
  X(int, G_D3D11_DrawRotatedGraph,                                                                             \
    (int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph, GraphRecord* blend,     \
     int trans, int turnX, int turnY, int integerPos))                                                         \
  X(int, G_D3D11_DrawGraphFourCorners,                                                                         \
    (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GraphRecord* graph,       \
     GraphRecord* blend, int trans, int extraFlag))                                                            \
  X(int, G_D3D11_DrawGraphRectList, (const GraphRectList* list, GraphRecord* graph, GraphRecord* blend))       \
  X(int, G_D3D11_DrawVertexArray,                                                                              \
    (const VERTEX2D* vertices, int count, int topology, GraphRecord* graph, int drawFlags, int flag3D,         \
     int unused1, int unused2, int tile))                                                                      \
  X(int, G_D3D11_PF_ChangeBlendGraph, (GraphRecord * blend, int kind, const int* params))                      \
  X(int, G_D3D11_PF_UpdateDrawColor, ())                                                                       \
  X(int, G_D3D11_PF_ApplyDrawArea, ())                                                                         \
  X(int, G_D3D11_PF_ApplyDrawMode, (int mode))                                                                 \
  X(int, G_D3D11_PF_ApplyFogSetting, ())                                                                       \
  X(int, G_D3D11_PF_ApplyFogEnable, (int on))                                                                  \
  X(int, G_D3D11_PF_ApplyFogMode, (int mode))                                                                  \
  X(int, G_D3D11_PF_ApplyFogColor, (int color))                                                                \
  X(int, G_D3D11_PF_ApplyFogStartEnd, (float start, float end))                                                \
  X(int, G_D3D11_PF_ApplyProjection, ())                                                                       \
  X(int, G_D3D11_PF_ApplyViewMatrix, (const Mat4F* m))                                                         \
  X(int, G_D3D11_PF_ApplyWorldMatrix, (const Mat4F* m))                                                        \
  X(int, G_D3D11_ChangeViewMatrix, (const Mat4F* m))                                                           \
  X(int, G_D3D11_ChangeWorldMatrix, (const Mat4F* m))                                                          \
  X(int, G_D3D11_PF_ApplyTextureMatrix, (int use, const Mat4F* m, int sampler))                                \
  X(int, G_D3D11_ChangeLightEnable, (int index, int on))                                                       \
  X(int, G_D3D11_ChangeLight, (int index, const LightParams* light))                                           \
  X(int, G_D3D11_ChangeLightingEnable, (int on))                                                               \
  X(int, G_D3D11_PF_CreateUserShader,                                                                          \
    (int handle, int kind, const void* code, int size, int freeCode, int loadingThread))                      \
  X(int, G_D3D11_PF_FreeUserShader, (ShaderRecord * shader))                                                   \
  X(int, G_D3D11_PF_FreeShaderConstBuffer, (ShaderConstantBufferRecord * buffer))                              \
  X(int, G_D3D11_PF_WriteBufferRange, (VertexBufferRecord * buffer, int first, const void* data, int count))   \
  X(int, G_D3D11_PF_FreeUserBuffer, (VertexBufferRecord * buffer))                                             \
  X(void, G_D3D11_PF_UpdateShadowMapParams, ())                                                                \
  X(void, G_D3D11_PF_UpdateShadowMapMatrices, ())                                                              \
  X(int, G_D3D11_PF_ReleaseShadowMap, (ShadowMapRecord * shadowMap))                                           \
  X(void, G_D3D11_PF_ShadowMapSetUsed, ())                                                                     \
  X(int, G_D3D11_CreateShadowMapTexturesEx, (ShadowMapRecord * shadowMap, int loadingThread))                  \
  X(int, G_D3D11_PF_CreateUserBuffer, (VertexBufferRecord * buffer, int index))                                \
  X(int, G_D3D11_PF_CreateShaderConstBuffer, (ShaderConstantBufferRecord * buffer))                            \
  X(int, G_D3D11_PF_WriteShaderConstBuffer,                                                                    \
    (ShaderConstantBufferRecord * buffer, int offset, const void* data, int size))                            \
  X(int, G_D3D11_PF_DrawUserShaderPrimitive, (const UserShaderDraw* draw))

// ---------------------------------------------------------------------------------------
// 3. Direct3D 9 twins and the DirectDraw 7 vertical-blank helpers
// ---------------------------------------------------------------------------------------

#define ZK_GRAPHICS_D3D9_TWINS(X)                                                                               \
  X(int, G_D3D_PF_InitStage0, ())                                                                              \
  X(int, G_D3D_PF_InitStage1, ())                                                                              \
  X(int, G_D3D_InitDeviceState, ())                                                                            \
  X(int, G_D3D_PF_Terminate, ())                                                                               \
  X(int, G_D3D_PF_ReleaseAllObjects, ())                                                                       \
  X(int, G_D3D_PF_ChangeScreenMode, (int mode, int width, int height, int colorBits, int refreshRate))         \
  X(int, HasD3D9Device, ())                                                                                    \
  X(int, G_D3D_PF_PresentScreen, ())                                                                           \
  X(int, G_D3D_PF_PrepareSubBackBuffer, ())                                                                    \
  X(int, G_D3D_PF_AfterDrawScreenChange, (int handle))                                                         \
  X(int, G_D3D_PF_ForceReapplyStates, ())                                                                      \
  X(int, G_D3D_PF_ResetTextureCaches, ())                                                                      \
  X(int, G_D3D_PF_GetShaderVersion, ())                                                                        \
  X(int, G_D3D_ProcessSysMemTextures, ())                                                                      \
  X(int, G_D3D_ProcessSysMemSurfaces, ())                                                                      \
  X(int, G_D3D_PF_OnActivate, ())                                                                              \
  X(int, G_D3D_PF_SetDialogMode, (int on))                                                                     \
  X(int, Call_IDirect3DDevice9_SetDialogBoxMode, (int on))                                                     \
  X(int, G_D3D_PF_CreateGraphTexture, (GraphImageBody * body, int loadingThread))                              \
  X(int, G_D3D_PF_ReleaseGraphTexture, (GraphImageBody * body))                                                \
  X(int, G_D3D_CheckDXTMismatch, (GraphImageBody * body, int imageKind, int* imageFlag, int alphaKind, int* alphaFlag)) \
  X(int, G_D3D_PF_BltImageToGraph,                                                                             \
    (const ZkIntRect* srcRect, int destX, int destY, int graph, const BaseImage* image,                     \
     const BaseImage* alphaImage, int blendImage, int transFlag, int wholeBody, int loadingThread))            \
  X(int, G_D3D_PF_FillGraphColor, (GraphRecord * graph, int red, int green, int blue, int alpha, int loadingThread)) \
  X(int, G_D3D_PF_CopyGraphRect,                                                                               \
    (GraphRecord * dest, GraphRecord * src, int srcHandle, int srcFace, int srcMip, int srcWidth,              \
     int srcHeight, int left, int top, int right, int bottom, int destX, int destY))                           \
  X(int, G_D3D_PF_UpdateMovieGraphTexture, (MovieRecord * movie, GraphRecord * graph))                         \
  X(int, G_D3D_PF_CheckGraphRelease, (int graph, GraphRecord* record))                                         \
  X(int, G_D3D_PF_ClearDrawTargets, (const ZkIntRect* rect))                                                \
  X(int, G_D3D_PF_ReadScreenPixel, (int x, int y))                                                             \
  X(int, G_D3D_PF_LockDrawScreen,                                                                              \
    (const ZkIntRect* rect, BaseImage* image, int unused1, GraphRecord* graph, int face, int readOnly,      \
     int unused2, int tile))                                                                                   \
  X(int, G_D3D_PF_UnlockDrawScreen, ())                                                                        \
  X(int, G_D3D_PF_ApplyDrawScreen,                                                                             \
    (int handle, int prevSurface, int prevMip, GraphRecord* newGraph, GraphRecord* prevGraph,                  \
     ShadowMapRecord* shadowMap, int unused))                                                                  \
  X(int, G_D3D_PF_ResolveScreen, (int slot, int graph, int face))                                              \
  X(int, G_D3D_PF_ApplyDepthBuffer, ())                                                                        \
  X(void, G_D3D_PF_UpdateTargetAlphaFlag, ())                                                                  \
  X(int, G_D3D_FlushVertexBatch, (int flag))                                                                   \
  X(int, G_D3D_DrawCircle, (int x, int y, int radius, uint32_t color, int fill, int zero1, int zero2))         \
  X(int, G_D3D_DrawCircleThick, (int x, int y, int radius, uint32_t color, int thickness))                     \
  X(int, G_D3D_DrawFilledBox, (int x1, int y1, int x2, int y2, uint32_t color))                                \
  X(int, G_D3D_DrawBoxOutline, (int x1, int y1, int x2, int y2, uint32_t color))                               \
  X(int, G_D3D_DrawTriangleShape, (int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill))  \
  X(int, G_D3D_DrawImageAt,                                                                                    \
    (int x, int y, float xf, float yf, GraphRecord* graph, GraphRecord* blend, int trans, int integerPos))     \
  X(int, G_D3D_DrawImageStretched,                                                                             \
    (int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f, GraphRecord* graph,           \
     GraphRecord* blend, int trans, int integerPos))                                                           \
  X(int, G_D3D_DrawRotatedGraph,                                                                               \
    (int x, int y, float xf, float yf, double scale, double angle, GraphRecord* graph, GraphRecord* blend,     \
     int trans, int turnX, int turnY, int integerPos))                                                         \
  X(int, G_D3D_DrawImageFourCorners,                                                                           \
    (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GraphRecord* graph,       \
     GraphRecord* blend, int trans, int extraFlag))                                                            \
  X(int, G_D3D_DrawGraphRectList, (const GraphRectList* list, GraphRecord* graph, GraphRecord* blend))         \
  X(int, G_D3D_RenderPrimitive2DList,                                                                          \
    (const VERTEX2D* vertices, int count, int primitiveType, GraphRecord* graph, int trans, int flag,          \
     int unused1, int unused2, int tile))                                                                      \
  X(int, G_D3D_PF_ChangeBlendGraph, (GraphRecord * blend, int kind, const int* params))                        \
  X(int, G_D3D_PF_UpdateDrawColor, ())                                                                         \
  X(int, G_D3D_PF_ApplyDrawArea, ())                                                                           \
  X(int, G_D3D_PF_ApplyDrawMode, (int mode))                                                                   \
  X(int, G_D3D_PF_ApplyFogSetting, ())                                                                         \
  X(int, G_D3D_PF_ApplyFogEnable, (int on))                                                                    \
  X(int, G_D3D_PF_ApplyFogMode, (int mode))                                                                    \
  X(int, G_D3D_PF_ApplyFogColor, (int color))                                                                  \
  X(int, G_D3D_PF_ApplyFogStartEnd, (float start, float end))                                                  \
  X(int, G_D3D_PF_ApplyProjection, (const Mat4F* m))                                                           \
  X(int, G_D3D_PF_ApplyViewMatrix, (const Mat4F* m))                                                           \
  X(int, G_D3D_PF_ApplyWorldMatrix, (const Mat4F* m))                                                          \
  X(int, G_D3D_ApplyViewMatrix, (const Mat4F* m))                                                              \
  X(int, G_D3D_ApplyWorldMatrix, (const Mat4F* m))                                                             \
  X(int, G_D3D_PF_ApplyTextureMatrix, (int use, const Mat4F* m, int sampler))                                  \
  X(int, G_D3D_ApplyLightEnable, (int index, int on))                                                          \
  X(int, G_D3D_ApplyLightParam, (int index, const LightParams* light))                                         \
  X(int, G_D3D_ApplyLighting, (int on))                                                                        \
  X(int, G_D3D_PF_CreateUserShader, (int handle, int kind, const void* code, int size, int freeCode, int loadingThread)) \
  X(int, G_D3D_PF_FreeUserShader, (ShaderRecord * shader))                                                     \
  X(int, G_D3D_PF_WriteVertexBufferRange, (VertexBufferRecord * buffer, int first, const void* data, int count)) \
  X(int, G_D3D_PF_WriteBufferRange, (IndexBufferRecord * buffer, int first, const void* data, int count))      \
  X(int, G_D3D_PF_FreeUserBuffer, (VertexBufferRecord * buffer))                                               \
  X(void, G_D3D_PF_UpdateShadowMapParams, ())                                                                  \
  X(void, G_D3D_PF_UpdateShadowMapMatrices, ())                                                                \
  X(int, G_D3D_PF_ReleaseShadowMap, (ShadowMapRecord * shadowMap))                                             \
  X(void, G_D3D_PF_ShadowMapSetUsed, ())                                                                       \
  X(int, G_D3D_PF_ShadowMapDrawEnd, (ShadowMapRecord * shadowMap))                                             \
  X(int, G_D3D_CreateShadowMapTextures, (ShadowMapRecord * shadowMap, int loadingThread))                      \
  X(int, G_D3D_PF_CreateUserBuffer, (VertexBufferRecord * buffer, int index))                                  \
  X(int, G_D3D_PF_DrawUserShaderPrimitive, (const UserShaderDraw* draw))                                       \
  X(int, DD7_Open, ())                                                                                         \
  X(int, DD7_Close, ())                                                                                        \
  X(int, DD7_MeasureVBlankInterval, ())                                                                        \
  X(int, DD7_WaitNextVBlank, ())                                                                               \
  X(void*, DD7_GetObject, ())

// Each row becomes one prototype: X(int, HasD3D9Device, ()) turns into int HasD3D9Device (); with
// the parameter list pasted in, parentheses included. Those parentheses also keep the commas
// inside from splitting a row into more than three macro arguments.
#define ZK_GRAPHICS_DECLARE_TWIN(result, name, params) result name params;
// Both lists are expanded whatever the selector will be, since the choice falls at run time. A
// definition with another result type fails to compile where this header is included. One with
// other parameters counts as an overload, so it shows up at link time, once the declared form is
// called. The lists stay defined after this, so that other files can expand them with a macro of
// their own.
ZK_GRAPHICS_D3D11_TWINS(ZK_GRAPHICS_DECLARE_TWIN)
ZK_GRAPHICS_D3D9_TWINS(ZK_GRAPHICS_DECLARE_TWIN)
#undef ZK_GRAPHICS_DECLARE_TWIN

// ---------------------------------------------------------------------------------------
// 4. Windows halves of the software paths (Windows/ZkGraphicsWin.cpp)
// ---------------------------------------------------------------------------------------

// How the display information is read: the Windows half fills this with the system's
// answers; tests hand GHw_SetupDisplayInfoWith a table of fakes.
struct DisplayEnumFuncs {
  // 0 when the system is too old for several monitors (one monitor, one device).
  int (*multiMonitor)();
  // Writes up to `capacity` monitor records (none with a null array) and returns how many
  // monitors the system reports.
  int (*enumMonitors)(MonitorDisplayInfo* records, int capacity);
  // Fills the one record of the single-monitor path.
  int (*fillSingleMonitor)(MonitorDisplayInfo* record);
  // The name of display device `index` (0 ...); -1 past the last device.
  int (*displayDeviceName)(int index, ZkWChar* name, int capacity);
  // Display mode `index` of the named device (null: the current display); -1 past the last.
  int (*displayMode)(const ZkWChar* deviceName, int index, DisplayModeInfo* mode);
};

// The system's display enumeration.
const DisplayEnumFuncs* GraphicsPF_DisplayEnum();
// GHw_SetupDisplayInfo with a given enumeration (ZkGraphicsDisplay.cpp).
int GHw_SetupDisplayInfoWith(const DisplayEnumFuncs* funcs);
// Changes the desktop display mode (CDS_FULLSCREEN when `fullscreenFlag`); 0 or -1.
int GraphicsPF_ChangeDisplayMode(int width, int height, int colorBits, int refreshRate, int fullscreenFlag);
// Puts the desktop's own display mode back; 0 or -1.
int GraphicsPF_RestoreDisplayMode();
// Copies the software screen image into the window (the device-context half of the
// software present); 0, or -1 when the layered-window lock fails.
int GraphicsPF_PresentSoftwareScreen(const MEMIMG* source);
// Starts (or restarts) the 32 ms front-screen timer on the main window.
int GraphicsPF_StartFrontScreenTimer();

// The answer of a twin without a device, for least forms and null back ends: -1, null, or
// nothing.
template <typename T>
inline T GraphicsNoDeviceResult() {
  // The tests are if constexpr because only the branch that fits T may be compiled: a bare return
  // is an error in a function returning int. T cannot be deduced, as there is no argument, so a
  // row's result type has to be written out, as in GraphicsNoDeviceResult<int>().
  if constexpr (std::is_void_v<T>) {
    return;
  } else if constexpr (std::is_pointer_v<T>) {
    // Pointers need their own branch: -1 cast to a pointer is not null, so it would pass a
    // caller's null check and then be used as an address.
    return nullptr;
  } else {
    // Works for types that can be built from an int. An unsigned T would receive its largest value
    // instead of a negative one, so a test for a result below zero would not catch it.
    return T(-1);
  }
}
