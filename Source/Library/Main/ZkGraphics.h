// ZkGraphics: the graphics core's global state (`GraphicsState`) and the operations of its
// device-independent layer: the start and end of the graphics system, the draw state, the
// draw screens and screen modes, the transforms, the camera and the lights.
// Every Part of the graphics core and both back ends read `g_GraphicsState` directly; the
// dispatch layer's own globals (`GraphicsWinState`, the back-end selector) and every
// device-dependent operation are in ZkGraphicsHw.h.
// Pure: no Windows header. The Windows halves (monitors, display modes, the software
// present) are in Windows/ZkGraphicsWin.cpp behind the GraphicsPF_ functions of
// ZkGraphicsHw.h.
// Main thread only: nothing here takes a lock.
#pragma once

#include <cstdint>

#include "ZkCommon.h"
#include "ZkGraphicsSetupParams.h"
#include "ZkGraphicsTexFormat.h"
#include "ZkMath.h"
#include "ZkMemImg.h"
#include "ZkWindowCalc.h"  // ZkIntRect: rectangles laid out as the Windows RECT

struct BaseImage;
struct ColorFormat;
struct GraphRecord;
struct GraphImageBody;
struct ShadowMapRecord;

// `v` held inside [lo, hi]; when the bounds cross, a value below lo still gives lo.
inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// A colour channel, blend parameter or reference level held inside 0 .. 255.
inline int Clamp255(int v) { return ClampInt(v, 0, 255); }

// ---------------------------------------------------------------------------------------
// Shared records
// ---------------------------------------------------------------------------------------

// Vertex formats with the names the shader packs use. Colours are 0xAARRGGBB stored
// little-endian (bytes B, G, R, A).
struct VERTEX_NOTEX_2D {
  float x, y, z, rhw;
  uint32_t color;
};
// Also declared by Morvane.h (DrawVertexList2D), with the same tokens.
#ifndef MORVANE_VERTEX2D
#define MORVANE_VERTEX2D
struct VERTEX2D {
  float x, y, z, rhw;
  unsigned int color;
  float u, v;
};
#endif
struct VERTEX_BLENDTEX_2D {
  float x, y, z, rhw;
  uint32_t color;
  uint32_t specular;
  float u1, v1;  // the blend texture
  float u2, v2;  // the draw texture
};
struct VERTEX_NOTEX_3D {
  float x, y, z;
  uint32_t color;
};
struct VERTEX_3D {
  float x, y, z;
  uint32_t color;
  float u, v;
};
struct VERTEX3D {
  float x, y, z;
  float nx, ny, nz;
  uint32_t diffuse;
  uint32_t specular;
  float u, v;
  float su, sv;
};
struct VERTEX3DSHADER {
  float x, y, z;
  float x2, y2, z2, w2;
  float nx, ny, nz;
  float tx, ty, tz;
  float bx, by, bz;
  uint32_t diffuse;
  uint32_t specular;
  float u, v;
  float su, sv;
};
static_assert(sizeof(VERTEX_NOTEX_2D) == 20 && sizeof(VERTEX2D) == 28 && sizeof(VERTEX_BLENDTEX_2D) == 40,
              "2D vertex sizes");
static_assert(sizeof(VERTEX_NOTEX_3D) == 16 && sizeof(VERTEX_3D) == 24 && sizeof(VERTEX3D) == 48 &&
                  sizeof(VERTEX3DSHADER) == 88,
              "3D vertex sizes");

// One entry of a rectangle list: the corners top-left, top-right, bottom-left,
// bottom-right, each a screen position and a texture position of the Graph's one tile.
struct GraphRectEntry {
  struct Corner {
    float x, y, u, v;
  } corner[4];
};
// A batch of rectangles cut from one Graph (the font code's glyph batches).
struct GraphRectList {
  int32_t count;
  GraphRectEntry* entries;
  int32_t graph;
  int32_t drawFlags;
};

struct ColorF {
  float r, g, b, a;
};

// A light in the layout of the Direct3D 9 light description (104 bytes).
struct LightParams {
  int32_t type;  // 1 point, 2 spot, 3 directional
  ColorF diffuse;
  ColorF specular;
  ColorF ambient;
  Vec3F position;
  Vec3F direction;
  float range;
  float falloff;
  float attenuation0, attenuation1, attenuation2;
  float theta;
  float phi;
};
static_assert(sizeof(LightParams) == 104, "the Direct3D 9 light layout");

// One light of the light table; handle values have type 11.
struct LightRecord {
  int32_t check;       // the handle's bits 18-25
  int32_t handle;
  LightParams params;
  int32_t deviceSlot;  // -1 none
  int32_t enabled;
  int32_t changed;
};

constexpr int LIGHT_HANDLE_TYPE = 11;
constexpr int LIGHT_TABLE_SIZE = 4096;
constexpr int LIGHT_SLOT_INDEX_COUNT = 256;

struct MaterialParams {
  ColorF diffuse;
  ColorF ambient;
  ColorF specular;
  ColorF emissive;
  float power;
};

// Also declared by Morvane.h (GetDisplayModeEntry), with the same tokens.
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

constexpr int MONITOR_NAME_UNITS = 128;

// One monitor and its display modes.
struct MonitorDisplayInfo {
  int32_t primary;
  void* monitor;          // HMONITOR; null in the single-monitor path
  uint32_t dpiX, dpiY;    // 0 when the system cannot tell
  int32_t rect[4];        // left, top, right, bottom in desktop coordinates
  int32_t width, height;  // HORZRES, VERTRES
  int32_t desktopWidth, desktopHeight;
  int32_t colorBits;
  int32_t refreshRate;
  ZkWChar deviceName[MONITOR_NAME_UNITS];
  int32_t modeCount;
  DisplayModeInfo* modes;
};

// A render-target slot; slot 0 is the draw screen.
struct RenderTargetSlot {
  int32_t handle;  // -1 empty
  int32_t surface; // face of a cube texture
  int32_t mip;
};

constexpr int RENDER_TARGET_SLOTS = 8;

// Special draw-screen handles.
constexpr int DRAW_SCREEN_BACK = -2;
constexpr int DRAW_SCREEN_FRONT = -4;
constexpr int DRAW_SCREEN_OTHER1 = -3;
constexpr int DRAW_SCREEN_OTHER2 = -16;
constexpr int DRAW_SCREEN_CURRENT_SIZE = -6;  // SetDrawClipRect: the current draw-target size

// Depth settings of one kind of drawing (2D or 3D).
struct DepthSettings {
  int32_t useDepth;
  int32_t writeDepth;
  int32_t depthFunc;  // Direct3D comparison numbers; 4 = less-equal
  int32_t depthBias;
};

// Saved draw settings (`SaveDrawSettings` / `RestoreDrawSettings`).
struct DrawSettingSnapshot {
  int32_t hardware;
  int32_t clearColor[4];
  int32_t blendMode;
  int32_t blendParam;
  int32_t drawMode;
  int32_t vsyncWait;
  int32_t drawScreen;
  Mat4D view;
  Mat4D viewport;
  Mat4D world;
  int32_t projectionKind;
  double fov;
  double orthoSize;
  double zNear;
  double zFar;
  double aspectFactor;
  Mat4D userProjection;
  int32_t drawArea[4];
};

// A matrix kept in both precisions.
struct Mat4Pair {
  Mat4D d;
  Mat4F f;
};

typedef int (*GraphRestoreHandler)();

// The graphics core's global state. Groups follow the Parts that own their behaviour.
struct GraphicsState {
  // --- system
  int32_t initialised;            // between a successful start and the end
  int32_t devicePresent;          // hardware drawing: a back end made its device
  int32_t softwareDrawRequest;    // start-up choice: draw in software
  GraphRestoreHandler restoreHandler;

  // --- device capabilities (written by the back ends' device set-ups)
  int32_t subtractBlendAvailable;
  int32_t renderTargetCount;
  int32_t shadersAvailable;
  int32_t integerPixelCenters;
  int32_t maxPrimitiveCount;
  int32_t maxVertexIndex;
  int32_t maxTextureWidth;
  int32_t maxTextureHeight;
  int32_t maxTextureSize;         // the smaller of the two
  int32_t bgraVertexColors;
  int32_t separateAlphaBlend;
  int32_t nonPow2Conditional;
  int32_t pow2Only;
  int32_t squareTexturesOnly;
  int32_t perPixelLighting;       // option
  int32_t drawCallsThisFrame;
  int32_t drawCallsLastFrame;

  // --- screen
  int32_t screenWidth;            // 0: unset (640 at start)
  int32_t screenHeight;
  int32_t reportedWidth;          // what GetMainScreenSize gives
  int32_t reportedHeight;
  int32_t colorBits;              // 8, 16 or 32; 0: unset (16 at start)
  int32_t refreshRate;            // 0: any
  int32_t emulation320x240;
  int32_t fullscreenScalingRequest;  // 0 desktop mode, 1 screen-sized mode, 2 largest mode
  int32_t fullscreenDisplayKind;     // the kind in force
  DisplayModeInfo chosenDisplayMode;
  int32_t fitRect[4];
  MonitorDisplayInfo* displayInfo;
  int32_t monitorCount;
  int32_t currentMonitor;         // the primary monitor's index unless chosen
  int32_t useChosenMonitor;       // the user chose a display (no setter in this program)
  int32_t chosenMonitor;
  int32_t monitorRect[4];         // the current monitor, written by the device set-ups
  int32_t multisampleCount;
  int32_t multisampleQuality;
  void* userScreenImage;          // caller-supplied screen pixels (no setter: stays null)
  int32_t userScreenLayout;       // 0-4, see the software present
  int32_t displayAreaOn;          // shown-area option (no setter: stays off)
  int32_t displayArea[4];
  int32_t nearestPresent;         // present scaling by nearest neighbour
  int32_t vsyncOff;
  int32_t clearColor[4];          // R, G, B, A
  int32_t clearColorSet;
  int32_t presenting;
  int32_t modeChangeRunning;
  int32_t previousScreenWidth;
  int32_t previousScreenHeight;
  int32_t drawScreenLocked;
  int32_t logDrawGuard;           // the on-screen log is being drawn

  // --- software screen
  MEMIMG screenImage;
  MEMIMG auxImage;
  MEMIMG workImage[2];            // the second has an alpha channel
  MEMIMG* drawImage;              // where software draws go
  MEMIMG* blendImage;             // the blend Graph's image, or null

  // --- draw state
  int32_t blendMode;
  int32_t blendParam;
  int32_t drawMode;               // 0 nearest, 1 bilinear, 2 anisotropic
  float drawZ;
  uint8_t brightB, brightG, brightR;
  int32_t alphaTestMode;          // -1: the back end's default test
  int32_t alphaTestRef;
  int32_t blendGraph;             // -1 none
  int32_t blendGraphKind;
  int32_t blendGraphBorderParam;
  int32_t blendGraphBorderRange;
  int32_t drawArea[4];            // left, top, right, bottom
  float drawAreaF[4];
  int32_t requestedDrawArea[4];
  int32_t drawAreaEmpty;
  int32_t mode2D;
  int32_t settingsChanged;
  uint32_t transColor;            // 0x00RRGGBB
  int32_t fogEnabled;
  int32_t fogMode;
  int32_t fogColor;
  float fogStart;
  float fogEnd;
  float fogDensity;
  DepthSettings depth2D;
  DepthSettings depth3D;
  int32_t fillMode;
  int32_t cullMode;
  int32_t maxAnisotropy;
  int32_t texAddressU[16];
  int32_t texAddressV[16];
  int32_t texAddressW[16];
  int32_t modelDrawSetting;       // kept across ResetDrawSettings (models)

  // --- draw targets
  RenderTargetSlot renderTargets[RENDER_TARGET_SLOTS];
  int32_t drawTargetWidth;
  int32_t drawTargetHeight;
  int32_t depthBufferGraph;       // -2: the default depth buffer

  // --- transforms
  Mat4Pair world;
  Mat4Pair view;
  Mat4Pair projection;
  Mat4Pair viewport;
  Mat4D userProjection;
  Mat4Pair areaViewport;
  Mat4Pair areaViewportInverse;
  Mat4F projection2D;             // the projection of 2D drawing (identity)
  int32_t areaViewportSent;
  Mat4Pair worldView;
  Mat4Pair viewProjViewport;
  Mat4Pair worldViewProjViewport;
  Mat4Pair inverseWVPV;
  int32_t inverseValid;
  int32_t chainValid;
  Vec3D frustumCorners[8];
  PlaneD frustumPlanes[6];
  int32_t projectionKind;         // 0 perspective, 1 orthographic, 2 user matrix
  double fov;
  double orthoSize;
  double zNear;
  double zFar;
  double aspectFactor;
  Vec3D cameraEye;
  Vec3D cameraTarget;
  Vec3D cameraUp;
  double cameraCentreX;
  double cameraCentreY;
  float viewportScale;
  int32_t worldSent;
  int32_t viewSent;
  int32_t projectionSent;
  int32_t ready3D;
  // Model frame and skinning matrices hold the double form (Mat3x4D); no call sets it yet.
  int32_t matrixDoublePrecision;
  Mat4Pair textureTransform;
  int32_t textureTransformOn;
  int32_t textureTransformSent;
  int32_t textureTransformStage;
  int32_t lightingOff;
  MaterialParams material;
  int32_t materialChanged;        // the back ends send `material` before the next lit draw
  int32_t materialSource[4];      // the material's option words, sent with it
  int32_t vertexDiffuseOff;       // 0: the vertex diffuse colours stand in for the material's
  int32_t vertexSpecularOff;      // 0: the same for the specular colours

  // --- lights
  LightRecord* lights[LIGHT_TABLE_SIZE];
  int32_t lightCount;
  int32_t lightUsedEnd;           // one past the highest index in use
  int32_t lightNextCheck;
  int32_t defaultLight;
  int32_t lightsChanged;
  int32_t deviceLightsLost;
  int32_t lastDeviceLightSlot;    // one past the last device slot in use
  int32_t enabledLightCount;
  int32_t lightSlotIndex[LIGHT_SLOT_INDEX_COUNT];

  // --- user shaders and shadow maps
  int32_t shaderTextures[16];
  int32_t vertexShader;
  int32_t geometryShaderSlot;
  int32_t pixelShader;
  int32_t shadowMapSlots[3];
  int32_t shadowMapSlotCount;
  int32_t shadowMapSettingUp;
  int32_t shadowMapDrawing;
  int32_t shadowMapPassHandle;

  // --- Graph creation settings (read by Graph loading)
  GraphSetupParams createSettings;
  int32_t notManagedTexture;
  int32_t noDepthBuffer;
  int32_t transColorOff;
  int32_t transColorToAlpha;
  int32_t topLeftTransColor;
  int32_t restoreDataOff;
  int32_t whiteTextureGraph;      // cached by GetWhiteTextureGraph; -1 none

  // --- scratch buffers
  void* tempBuffer[3];
  size_t tempBufferSize[3];
  void* vertexColorBuffer;
  size_t vertexColorBufferSize;
};

extern GraphicsState g_GraphicsState;

// ---------------------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------------------

// 0 on success (also when started already), -1 on failure.
int InitGraphicsSystem();
// 0; safe when not started (then only the fonts stop).
int ShutdownGraphicsSystem();
// Grows scratch buffer 0-2 to at least `size` bytes keeping its contents; -1 for another
// index or when memory runs out (the buffer and its size are then kept as they were).
int EnsureTempBufferSize(int index, size_t size);
// Grows the vertex colour buffer (contents not kept); -1 when memory runs out.
int EnsureVertexColorBufferSize(size_t size);
// Before the library runs: the start-up choice; afterwards: a device exists.
int IsHardwareDrawing();
// 1 when the device needs no half-pixel offset (the integer-pixel-centre flag).
int UsesIntegerPixelCenters();
// -1 once the library runs; else stores the software-drawing request as !flag.
int SetHardwareDrawingRequest(int flag);
// The software screen images; -1 (logged) when one cannot be made.
int CreateSoftwareScreen();
// What the texture-format decisions need of this state (ZkGraphicsTexFormat).
TexFormatDeviceInfo GetTexFormatDeviceInfo();

// ---------------------------------------------------------------------------------------
// Draw state
// ---------------------------------------------------------------------------------------

// Public setters (Morvane.h) are SetBlendModeState, SetDrawBrightRGB, SetTextureFilterMode,
// SetAlphaTestMode, SetDrawClipRect, SelectBlendGraph, EnableFog, SetTransparentColor...
int GetBlendModeState(int* mode, int* parameter);
int SetBlendGraphState(int graph, int kind, const int* values);
int SelectBlendGraphWithKind(int graph, int kind, ...);
int SetDepthTest3D(int value);
int ApplyFogToDevice();
int FlushDrawBatch();
int Batch_Begin2D();
int SubBlendEmulation_Begin(const ZkIntRect* rect);
int SubBlendEmulation_End(const ZkIntRect* rect);
int SaveDrawSettings(DrawSettingSnapshot* snapshot);
int RestoreDrawSettings(const DrawSettingSnapshot* snapshot);
int ResetDrawSettings();
// Applies a pending mask update (the mask's apply step over the draw area) and clears it.
void ApplyPendingMaskUpdate();

// ---------------------------------------------------------------------------------------
// Draw screens, screen modes and flip
// ---------------------------------------------------------------------------------------

int BindRenderTargetSlot(int slot, int handle, int surface, int mip);
int GetCurrentDrawScreen();
int ClearDrawScreenRect(const ZkIntRect* rect);
int FlipScreenCore();
int CopyBackScreenToFront();
int SetVSyncWait(int flag);
int GetVSyncWaitFlag();
int ReadScreenPixel(int x, int y);
int LockDrawScreenPixels(const ZkIntRect* rect, BaseImage* image, int handle, int surface, int mip, int flag1,
                         int flag2);
int UnlockDrawScreenPixels();
int PrepareDepthBufferForTarget();
const ColorFormat* GetScreenColorFormat(int index);

int SetScreenMode(int width, int height, int bits, int refresh);
int ChangeScreenModeCore(int width, int height, int bits, int force, int refresh);
int StoreMainScreenSize(int width, int height);
int GetMainScreenSize(int* width, int* height);
int GetScreenModeState(int* width, int* height, int* bits);
int GetScreenColorBits();
// 1 in full-screen mode (the window layer's window-mode flag is 0).
int IsFullScreenMode();
int CountDisplayModes(int monitor);
DisplayModeInfo GetDisplayModeEntry(int modeIndex, int monitor);
int SelectFullscreenDisplayMode();
int UpdateWindowFitRect();
int MapWindowPointToScreen(int x, int y, int* screenX, int* screenY);
// The draw-target size of a handle: screens give the screen size; -1 for anything else
// that has no size (not a loaded Graph or ShadowMap).
int GetDrawTargetDimensions(int handle, int* width, int* height);

// ---------------------------------------------------------------------------------------
// Transforms, camera and lights
// ---------------------------------------------------------------------------------------

int SetWorldTransformD(const Mat4D* m);
int SetViewTransformD(const Mat4D* m);
int SetViewportTransformD(const Mat4D* m);
int SetProjectionTransformD(const Mat4D* m);
int SetWorldTransformF(const Mat4F* m);
int SetViewTransformF(const Mat4F* m);
int SetProjectionMatrixDirect(const Mat4D* m);
int RebuildProjectionMatrix();
int RecomputeTransformChain();
int PointCamera(const Vec3D* eye, const Vec3D* target, const Vec3D* up);
int CentreCameraOnScreen(double x, double y);
int SetupCameraForTarget(int oldHandle);
// The camera part of a draw-target change: a perspective view that shows the whole target
// one pixel per unit at depth 0, world = identity.
void ResetCameraForDrawTarget();
Vec3D ScreenToWorldPosD(Vec3D screen);
Vec3D WorldToScreenPosD(Vec3D world);
int IsBoxOutsideViewFrustum(const Vec3F points[8]);
int Batch_Begin3D(int keepWorld);
int SetWorldMatrixRaw(const Mat4F* m);
int SetTextureTransformRaw(int enable, const Mat4F* m, int stage);
int CreateDirectionalLight(Vec3F direction);
int CreateLightRecord();
int ReleaseLight(int handle);
int ReleaseAllLights();
int RefreshLightsOnDevice();
int EnableLighting(int flag);
// The record of a light handle, or null.
LightRecord* LookupLightRecord(int handle);
