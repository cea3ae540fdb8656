// ZkGraphicsDrawState: the draw state of GraphicsState: blend mode and parameter, bright
// colour, texture filter, alpha test, draw area, blend Graph, fog, transparent colour; the
// snapshot taken around render-target fills, the reset at every graphics start, the switch
// into 2D mode and the emulation of the subtractive blend on devices without it.
// Every setter returns at once when the value does not change. Setters of state that the
// back end bakes into batched vertices (draw area, fog, depth switch, the 2D switch) flush
// the batch first; the blend, bright, filter and alpha-test setters do not, because the
// back end's state cache flushes when its own copy changes.
// Each value goes to the software renderer's state too, so that both paths agree.
#include <cstdarg>
#include <utility>

#include "ZkBaseImageLoad.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkMask.h"
#include "ZkModel.h"
#include "ZkSystem.h"
#include "ZkSystemWindow.h"
#include "Morvane.h"

// Stores the draw state in the shared g_GraphicsState and hands changes on: a setter writes its
// field first, and a GHw_ call then carries it to the device, or an AssignMemImg call to the
// software renderer. SetDrawClipRect takes its limits from render target slot 0, so the target
// must be chosen before the area. RestoreDrawSettings goes back through the setters in that order,
// while ResetDrawSettings writes most fields directly. The subtractive emulation is a pair of
// calls around one draw, with the values to put back held in a single file-level variable.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsDrawState.cpp"

namespace {


// Chooses the path throughout: nonzero means the GHw_ back end draws, zero means the software
// renderer does.
bool Hardware() { return g_GraphicsState.devicePresent != 0; }

// The setters of what every graphics start puts back to its default (blend mode and
// parameter, bright, texture filter, alpha test, fog) refuse to run while no graphics system
// runs: a value stored then would be dropped silently at the start.
bool GraphicsRunning() { return g_GraphicsState.initialised != 0; }

bool BrightIsWhite() {
  const GraphicsState& g = g_GraphicsState;
  return g.brightR == 255 && g.brightG == 255 && g.brightB == 255;
}

// The blend mode and parameter straight into the state, without the checks of
// SetBlendModeState (the subtractive emulation's inversion pass).
void ForceBlendMode(int mode, int param) {
  GraphicsState& g = g_GraphicsState;
  // settingsChanged is raised for a new mode only; a new parameter alone leaves it as it was, just
  // as in SetBlendModeState.
  if (g.blendMode != mode) {
    g.blendMode = mode;
    g.settingsChanged = 1;
  }
  g.blendParam = param;
  AssignMemImgBlendMode(mode, param);
  if (Hardware()) GHw_ApplyBlendMode();
}

// What the subtractive emulation remembers between its two passes.
struct SubBlendEmulationState {
  int32_t bright[3];  // r, g, b
  int32_t blendParam;
};
// There is one slot, so Begin and End pairs must not nest: a second Begin would overwrite the
// values that the first End needs.
SubBlendEmulationState g_SubBlendEmulation = {};

// Inverts the rectangle of the draw target: a white fill in blend mode 3 with parameter
// 255, which the device draws as an inversion. Leaves the bright colour as it was.
void InvertRect(const ZkIntRect* rect) {
  const GraphicsState& g = g_GraphicsState;
  // Copies are needed because g refers to the live state, which the white fill below changes.
  const int r = g.brightR, gr = g.brightG, b = g.brightB;
  if (!BrightIsWhite()) SetDrawBrightRGB(255, 255, 255);
  // Mode 3 with parameter 255 stays set on return. Both callers therefore set the blend mode again
  // after this call.
  if (g.blendMode != 3 || g.blendParam != 255) ForceBlendMode(3, 255);
  GHw_FillRect(rect->left, rect->top, rect->right, rect->bottom, 0xFFFFFFFFu);
  SetDrawBrightRGB(r, gr, b);
}

}  // namespace

// Carries out a mask update that an earlier draw left pending, over the current draw area. It has
// to run before that area changes, which is why SetDrawClipRect calls it ahead of writing the new
// one.
void ApplyPendingMaskUpdate() {
  if (g_MaskState.pendingUpdate == 0) return;
  if (g_MaskState.active != 0) {
    const int32_t* a = g_GraphicsState.drawArea;
    const ZkIntRect area = {a[0], a[1], a[2], a[3]};
    ApplyMaskAfterDraw(&area);
  }
  // Cleared even when the mask is not active, so a request left from then is dropped and does not
  // fire once a mask is switched on.
  g_MaskState.pendingUpdate = 0;
}

// Sends out both kinds of held-back drawing: first the vertex batch, then the model pack if a
// model is waiting. Code about to change state that batched vertices depend on calls this first,
// so that they are drawn under the old state.
int FlushDrawBatch() {
  GHw_FlushVertexBatch(0);
  if (g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
  return 0;
}

int SetBlendModeState(int mode, int parameter) {
  GraphicsState& g = g_GraphicsState;
  if (!GraphicsRunning()) return -1;
  // Compares the raw parameter with the stored, clamped one. With 255 stored, a request for 300
  // does not match, runs through the steps below and stores 255 again.
  if (mode == g.blendMode && parameter == g.blendParam) return 0;
  WaitWhileInactive();
  if (mode != g.blendMode) {
    g.blendMode = mode;
    g.settingsChanged = 1;
  }
  g.blendParam = Clamp255(parameter);
  // The fields are passed on, not the arguments, so the renderer receives the clamped parameter.
  AssignMemImgBlendMode(g.blendMode, g.blendParam);
  if (Hardware()) GHw_ApplyBlendMode();
  return 0;
}

int GetBlendModeState(int* mode, int* parameter) {
  if (mode != nullptr) *mode = g_GraphicsState.blendMode;
  if (parameter != nullptr) *parameter = g_GraphicsState.blendParam;
  return 0;
}

// Clamps each channel to 0..255 and returns -1 without storing anything while graphics is not
// running. InvertRect also uses it to force white and to put the old colour back.
int SetDrawBrightRGB(int red, int green, int blue) {
  GraphicsState& g = g_GraphicsState;
  if (!GraphicsRunning()) return -1;
  if (red == g.brightR && green == g.brightG && blue == g.brightB) return 0;
  g.brightR = static_cast<uint8_t>(Clamp255(red));
  g.brightG = static_cast<uint8_t>(Clamp255(green));
  g.brightB = static_cast<uint8_t>(Clamp255(blue));
  if (Hardware()) {
    GHw_ApplyDrawBright();
  } else {
    // Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7: 255, 128, 0 gives
    // 0xFF8000.
    AssignMemImgBright(uint32_t(g.brightR) << 16 | uint32_t(g.brightG) << 8 | g.brightB);
  }
  return 0;
}

int SetTextureFilterMode(int mode) {
  GraphicsState& g = g_GraphicsState;
  if (!GraphicsRunning()) return -1;
  if (mode == g.drawMode) return 0;
  g.drawMode = mode;
  g.settingsChanged = 1;
  if (Hardware()) GHw_ApplyDrawMode(mode);
  return 0;
}

int SetAlphaTestMode(int mode, int reference) {
  GraphicsState& g = g_GraphicsState;
  if (!GraphicsRunning()) return -1;
  if (mode == g.alphaTestMode && reference == g.alphaTestRef) return 0;
  WaitWhileInactive();
  g.alphaTestMode = mode;
  g.settingsChanged = 1;
  g.alphaTestRef = Clamp255(reference);
  if (Hardware()) GHw_ApplyAlphaTest();
  return 0;
}

// Sets the area that drawing is clipped to, in pixels of the target in slot 0, with right and
// bottom exclusive. Corners may come in either order and may lie outside the target. It also
// rebuilds the viewport matrices of the area and makes the 2D and 3D transforms count as not sent.
// Returns -1 if the target's handle is not recognised.
int SetDrawClipRect(int x1, int y1, int x2, int y2) {
  GraphicsState& g = g_GraphicsState;
  FlushDrawBatch();
  ApplyPendingMaskUpdate();

  // The request is kept as passed, before ordering and clamping, and is stored even if the target
  // lookup below fails.
  g.requestedDrawArea[0] = x1;
  g.requestedDrawArea[1] = y1;
  g.requestedDrawArea[2] = x2;
  g.requestedDrawArea[3] = y2;

  int width = 0, height = 0;
  const RenderTargetSlot& target = g.renderTargets[0];
  if (target.handle == DRAW_SCREEN_BACK || target.handle == DRAW_SCREEN_FRONT) {
    width = g.screenWidth;
    height = g.screenHeight;
  } else if (target.handle == DRAW_SCREEN_CURRENT_SIZE) {
    width = g.drawTargetWidth;
    height = g.drawTargetHeight;
  } else if (const GraphRecord* graph = LookupGraphRecord(target.handle, 1)) {
    // A Graph target may be one of its mip levels, so the limits are the size of that level and
    // not of the whole Graph.
    CalcMipLevelSize(graph->width, graph->height, target.mip, &width, &height);
  } else if (const ShadowMapRecord* map = LookupShadowMapRecord(target.handle, 1)) {
    width = map->width;
    height = map->height;
  } else {
    return -1;
  }

  // Ordering must come before clamping. On a target 640 wide, x1 = 700 and x2 = -20 become -20 and
  // 700, then 0 and 640.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  g.drawArea[0] = ClampInt(x1, 0, width);
  g.drawArea[1] = ClampInt(y1, 0, height);
  g.drawArea[2] = ClampInt(x2, 0, width);
  g.drawArea[3] = ClampInt(y2, 0, height);
  for (int i = 0; i < 4; i++) g.drawAreaF[i] = static_cast<float>(g.drawArea[i]);
  AssignMemImgDrawArea(g.drawArea);

  const int left = g.drawArea[0], top = g.drawArea[1], right = g.drawArea[2], bottom = g.drawArea[3];
  // An area wholly outside the target also ends here: 700 to 800 on a width of 640 clamps to 640
  // and 640. The return leaves the matrices as they were, since a viewport of zero width or height
  // has no inverse.
  if (left == right || top == bottom) {
    g.drawAreaEmpty = 1;
    return 0;
  }
  g.drawAreaEmpty = 0;
  // Takes the centre and size of the area: 100 to 300 across gives centre 200 and width 200. The
  // halving is done in double, so an odd sum keeps its half pixel.
  Mat4ViewportD(&g.areaViewport.d, (left + right) / 2.0, (top + bottom) / 2.0, right - left, bottom - top);
  Mat4DoubleToFloat(&g.areaViewport.f, &g.areaViewport.d);
  Mat4InverseD(&g.areaViewportInverse.d, &g.areaViewport.d);
  Mat4DoubleToFloat(&g.areaViewportInverse.f, &g.areaViewportInverse.d);
  g.areaViewportSent = 0;
  // Leaving 2D mode here makes the next Batch_Begin2D send its projection again instead of
  // returning early.
  g.mode2D = 0;
  g.worldSent = g.viewSent = g.projectionSent = g.ready3D = 0;
  if (Hardware()) GHw_ApplyDrawArea();
  return 0;
}

// Puts an identity projection on the device for 2D drawing. It does nothing on the software path
// or when 2D mode is already on, so callers can use it before each draw at little cost.
int Batch_Begin2D() {
  GraphicsState& g = g_GraphicsState;
  if (!Hardware() || g.mode2D != 0) return 0;
  // Vertices already batched belong to the previous projection and must go out before it is
  // replaced.
  FlushDrawBatch();
  g.mode2D = 1;
  // The identity projection displaces the 3D one on the device, so the 3D transforms are marked as
  // needing to be sent again.
  g.worldSent = g.viewSent = g.projectionSent = g.ready3D = 0;
  Mat4Identity(&g.projection2D);
  GHw_ApplyProjectionTransform(&g.projection2D);
  return 0;
}

// Selects the blend Graph, or none when graph is 0 or negative. An unknown handle returns -1
// before anything changes. For a valid Graph, values must hold one entry for kind 0 and two for
// kind 1; otherwise it is not read, and params stays zero.
int SetBlendGraphState(int graph, int kind, const int* values) {
  GraphicsState& g = g_GraphicsState;
  GraphRecord* record = nullptr;
  if (graph > 0) {
    record = LookupGraphRecord(graph, 0);
    if (record == nullptr) return -1;
    g.blendGraph = graph;
  } else {
    g.blendGraph = -1;
  }
  WaitWhileInactive();

  int params[2] = {0, 0};
  if (record != nullptr) {
    g.blendGraphKind = kind;
    if (kind == 0) {
      params[0] = Clamp255(values[0]);
      g.blendGraphBorderParam = params[0];
    } else if (kind == 1) {
      params[0] = Clamp255(values[0]);
      params[1] = Clamp255(values[1]);
      g.blendGraphBorderParam = params[0];
      g.blendGraphBorderRange = params[1];
      if (!Hardware()) BuildBlendGraphFactorTable(params[0], params[1]);
    }
  }
  if (Hardware()) {
    GHw_ApplyBlendGraph(record, kind, params);
  } else {
    const bool software = record != nullptr && record->body != nullptr && record->body->request.texture == 0;
    // This points into the Graph's own record and is not a copy, so it is valid only as long as
    // that record. A Graph backed by a texture gives null here.
    g.blendImage = software ? &record->view : nullptr;
  }
  return 0;
}

int SelectBlendGraphWithKind(int graph, int kind, ...) {
  // The unsigned cast rejects negative kinds in the same test: -1 becomes a huge value above 2.
  if (static_cast<unsigned>(kind) > 2u) return -1;
  int values[2] = {0, 0};
  va_list args;
  va_start(args, kind);
  // Only as many arguments are read as the kind calls for, because va_arg past what the caller
  // passed is undefined. Kind 2 reads none.
  const int count = kind == 0 ? 1 : kind == 1 ? 2 : 0;
  for (int i = 0; i < count; i++) values[i] = va_arg(args, int);
  va_end(args);
  return SetBlendGraphState(graph, kind, values);
}

int SelectBlendGraph(int graph, int borderParam, int borderRange) {
  return SelectBlendGraphWithKind(graph, 1, borderParam, borderRange);
}

int EnableFog(int flag) {
  GraphicsState& g = g_GraphicsState;
  if (!GraphicsRunning()) return -1;
  if (flag == g.fogEnabled) return 0;
  FlushDrawBatch();
  g.fogEnabled = flag;
  g.settingsChanged = 1;
  if (Hardware()) GHw_SetFogEnable(flag);
  return 0;
}

int SetDepthTest3D(int value) {
  GraphicsState& g = g_GraphicsState;
  if (value == g.depth3D.useDepth) return 0;
  // Flushed before the field changes, so that vertices already batched are drawn with the old
  // depth setting.
  FlushDrawBatch();
  g.depth3D.useDepth = value;
  g.settingsChanged = 1;
  return 0;
}

int ApplyFogToDevice() { return GHw_ApplyFogSetting(); }

int SetTransparentColor(int red, int green, int blue) {
  GraphicsState& g = g_GraphicsState;
  if (g.colorBits == 8) return 0;
  // Channels are masked to their low eight bits, not clamped as the bright colour is: 256 becomes
  // 0 and 300 becomes 44.
  g.transColor = uint32_t(red & 255) << 16 | uint32_t(green & 255) << 8 | uint32_t(blue & 255);
  g_BaseImageState.transColor = g.transColor;
  return 0;
}

int GetTransparentColor(int* red, int* green, int* blue) {
  const GraphicsState& g = g_GraphicsState;
  if (g.colorBits == 8) return -1;
  if (red != nullptr) *red = int(g.transColor >> 16 & 255);
  if (green != nullptr) *green = int(g.transColor >> 8 & 255);
  if (blue != nullptr) *blue = int(g.transColor & 255);
  return 0;
}

int MarkGraphDeleteOnReset(int graph, int flag) {
  GraphRecord* record = LookupGraphRecord(graph, 1);
  if (record == nullptr) return -1;
  record->deleteOnReset = flag != 0 ? 1 : 0;
  return 0;
}

int AttachGraphLostFlag(int graph, int* flag) {
  GraphRecord* record = LookupGraphRecord(graph, 1);
  if (record == nullptr) return -1;
  // The record keeps the caller's pointer, so the int must outlive its use there. Passing null
  // replaces an earlier pointer.
  record->graphLostFlag = reinterpret_cast<int32_t*>(flag);
  if (flag != nullptr) *flag = 0;
  return 0;
}

// First pass of the emulation: saves bright and parameter, inverts the rectangle and selects mode
// 5 for the caller's draw. SubBlendEmulation_End must follow with the same rectangle; inverting
// twice brings an untouched pixel back, as 200 becomes 55 and then 200 again.
int SubBlendEmulation_Begin(const ZkIntRect* rect) {
  const GraphicsState& g = g_GraphicsState;
  g_SubBlendEmulation = {{g.brightR, g.brightG, g.brightB}, g.blendParam};
  InvertRect(rect);
  SetBlendModeState(5, g_SubBlendEmulation.blendParam);
  return 0;
}

int SubBlendEmulation_End(const ZkIntRect* rect) {
  InvertRect(rect);
  const SubBlendEmulationState& saved = g_SubBlendEmulation;
  SetDrawBrightRGB(saved.bright[0], saved.bright[1], saved.bright[2]);
  // Mode 3 is set whatever was active before Begin, as the mode itself is not saved; the pair
  // belongs around draws made in mode 3.
  SetBlendModeState(3, saved.blendParam);
  return 0;
}

int SaveDrawSettings(DrawSettingSnapshot* s) {
  const GraphicsState& g = g_GraphicsState;
  s->hardware = IsHardwareDrawing();
  for (int i = 0; i < 4; i++) s->clearColor[i] = g.clearColor[i];
  s->blendMode = g.blendMode;
  s->blendParam = g.blendParam;
  s->drawMode = g.drawMode;
  s->vsyncWait = g.vsyncOff == 0 ? 1 : 0;
  s->drawScreen = g.renderTargets[0].handle;
  s->view = g.view.d;
  s->viewport = g.viewport.d;
  s->world = g.world.d;
  s->projectionKind = g.projectionKind;
  s->fov = g.fov;
  s->orthoSize = g.orthoSize;
  s->zNear = g.zNear;
  s->zFar = g.zFar;
  s->aspectFactor = g.aspectFactor;
  s->userProjection = g.userProjection;
  // This is the clamped area, not the requested one, so after a restore requestedDrawArea holds
  // the clamped values too.
  for (int i = 0; i < 4; i++) s->drawArea[i] = g.drawArea[i];
  return 0;
}

int RestoreDrawSettings(const DrawSettingSnapshot* s) {
  GraphicsState& g = g_GraphicsState;
  const bool running = g_LibraryRunState.started != 0;
  for (int i = 0; i < 4; i++) g.clearColor[i] = s->clearColor[i];
  g.clearColorSet = 1;
  SetBlendModeState(s->blendMode, s->blendParam);
  SetTextureFilterMode(s->drawMode);
  // The vsync setting and the choice of software drawing are put back only while the library is
  // not started; on a running library both stay as they are.
  if (!running) g.vsyncOff = s->vsyncWait == 0 ? 1 : 0;
  SelectDrawScreen(s->drawScreen);
  if (!running) g.softwareDrawRequest = s->hardware == 0 ? 1 : 0;
  // Must follow SelectDrawScreen, because the rectangle is clamped to the size of the target
  // selected at that moment.
  SetDrawClipRect(s->drawArea[0], s->drawArea[1], s->drawArea[2], s->drawArea[3]);
  SetWorldTransformD(&s->world);
  SetViewTransformD(&s->view);
  g.projectionKind = s->projectionKind;
  // Only the value that belongs to the saved projection kind is restored; the fields of the other
  // kinds keep their present contents.
  switch (s->projectionKind) {
    case 0:
      g.fov = s->fov;
      break;
    case 1:
      g.orthoSize = s->orthoSize;
      break;
    default:
      g.userProjection = s->userProjection;
      break;
  }
  RebuildProjectionMatrix();
  g.zNear = s->zNear;
  g.zFar = s->zFar;
  RebuildProjectionMatrix();
  g.aspectFactor = s->aspectFactor;
  // The last of the three rebuilds is the one that sees the restored near, far and aspect values
  // together.
  RebuildProjectionMatrix();
  SetViewportTransformD(&s->viewport);
  return 0;
}

int ResetDrawSettings() {
  GraphicsState& g = g_GraphicsState;
  // 1-2. The draw-state fields and the camera to their defaults; the requested draw area
  // and the model-drawing setting stay.
  g.depth2D = DepthSettings{0, 0, 4, 0};
  g.depth3D = DepthSettings{0, 0, 4, 0};
  g.fillMode = 3;
  g.cullMode = 0;
  g.maxAnisotropy = 1;
  for (int i = 0; i < 16; i++) {
    // Only entries still at zero get the default 3; address modes set earlier survive the reset.
    if (g.texAddressU[i] == 0) g.texAddressU[i] = 3;
    if (g.texAddressV[i] == 0) g.texAddressV[i] = 3;
    if (g.texAddressW[i] == 0) g.texAddressW[i] = 3;
  }
  g.drawZ = 0.2f;
  g.blendGraph = -1;
  g.blendGraphKind = 0;
  g.blendGraphBorderParam = 0;
  g.blendGraphBorderRange = 0;
  g.blendImage = nullptr;
  g.drawMode = 0;
  g.blendMode = 0;
  g.blendParam = 0;
  g.alphaTestMode = -1;
  g.alphaTestRef = 0;
  AssignMemImgBlendMode(0, 0);
  g.mode2D = 0;
  g.worldSent = g.viewSent = g.projectionSent = g.ready3D = 0;
  g.areaViewportSent = 0;
  g.textureTransformOn = 0;
  g.textureTransformSent = 0;
  g.textureTransformStage = 0;
  for (int32_t& t : g.shaderTextures) t = 0;
  g.vertexShader = g.geometryShaderSlot = g.pixelShader = 0;
  for (int32_t& s : g.shadowMapSlots) s = 0;
  g.shadowMapSlotCount = 0;
  g.shadowMapSettingUp = g.shadowMapDrawing = 0;
  g.shadowMapPassHandle = 0;
  g.cameraEye = g.cameraTarget = g.cameraUp = Vec3D{0, 0, 0};
  g.cameraCentreX = g.cameraCentreY = 0;
  g.lightsChanged = 1;
  g.settingsChanged = 1;

  // 3. Bright to white.
  if (!BrightIsWhite()) {
    g.brightR = g.brightG = g.brightB = 255;
    if (Hardware()) {
      GHw_ApplyDrawBright();
    } else {
      AssignMemImgBright(0xFFFFFF);
    }
  } else {
    AssignMemImgBright(0xFFFFFF);
  }

  // 4. Fog defaults.
  if (g.fogMode != 3) {
    g.fogMode = 3;
    if (Hardware()) {
      FlushDrawBatch();
      GHw_SetFogMode(3);
    }
  }
  // As a 32-bit value, -1 has every bit set, so all four colour bytes are 255.
  if (g.fogColor != -1) {
    g.fogColor = -1;
    if (Hardware()) {
      FlushDrawBatch();
      GHw_SetFogColor(-1);
    }
  }
  if (g.fogStart != 0.0f || g.fogEnd != 1500.0f) {
    g.fogStart = 0.0f;
    g.fogEnd = 1500.0f;
    if (Hardware()) {
      FlushDrawBatch();
      GHw_SetFogRange(0.0f, 1500.0f);
    }
  }
  g.fogEnabled = 0;

  // 5. The mask: enabled, not active.
  g_MaskState.enabled = 1;
  g_MaskState.active = 0;
  // Image loads apply the transparent colour.
  g_BaseImageState.transColorFlag = 1;

  // 6. Slot 0 is the back screen; then the front screen becomes the draw screen.
  g.renderTargets[0] = RenderTargetSlot{DRAW_SCREEN_BACK, 0, 0};
  SelectDrawScreen(DRAW_SCREEN_FRONT);
  // Comes after SelectDrawScreen, so the whole of the newly selected target becomes the draw area.
  SetDrawClipRect(0, 0, g.drawTargetWidth, g.drawTargetHeight);

  // 7. The default light.
  g.defaultLight = CreateDirectionalLight(Vec3F{1.0f, -1.0f, 1.0f});

  // 8. Identity stages and the projection defaults.
  Mat4Pair* const stages[] = {&g.world,      &g.view,     &g.projection,       &g.viewport,
                              &g.worldView, &g.viewProjViewport, &g.worldViewProjViewport, &g.inverseWVPV};
  // Sets the double and float halves of each pair together so that they agree. The area viewport
  // is not in the list, which keeps the matrices SetDrawClipRect has just built.
  for (Mat4Pair* m : stages) {
    Mat4IdentityD(&m->d);
    Mat4Identity(&m->f);
  }
  Mat4IdentityD(&g.userProjection);
  Mat4IdentityD(&g.textureTransform.d);
  Mat4Identity(&g.textureTransform.f);
  g.chainValid = 0;
  g.inverseValid = 0;
  g.zNear = 10.0;
  g.zFar = 10000.0;
  g.fov = 1.0471975803375244;
  g.orthoSize = 1.0;
  g.aspectFactor = 1.0;
  g.projectionKind = 0;
  g.lightingOff = 0;
  g.material = MaterialParams{{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
  g.materialChanged = 1;
  for (int32_t& word : g.materialSource) word = 0;
  g.vertexDiffuseOff = 0;
  g.vertexSpecularOff = 0;
  g.settingsChanged = 1;
  return 0;
}
