// ZkGraphicsTransform: the 3D transform state kept for the back ends and model drawing:
// world, view, projection and viewport matrices (double with a float copy), their products,
// the view frustum, the camera and the screen/world conversions; and the light table
// (handle type 11, kept apart from the handle manager) with its lazy refresh on the device.
// Every stage setter flushes the batch first, since the batched vertices were made with
// the old matrices. Derived products are recomputed only when a stage changed
// (chainValid), the inverse only when a screen-to-world conversion needs it.
#include <cmath>

#include "Morvane.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMemory.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsTransform.cpp"

namespace {

bool Hardware() { return g_GraphicsState.devicePresent != 0; }

// Both precisions are written together, so the float copy sent to the device cannot drift from the
// double one used for products and inverses.
void StoreD(Mat4Pair* pair, const Mat4D* m) {
  pair->d = *m;
  Mat4DoubleToFloat(&pair->f, &pair->d);
}

Vec3D Sub(const Vec3D& a, const Vec3D& b) { return Vec3D{a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3D Cross(const Vec3D& a, const Vec3D& b) {
  Vec3D out;
  Vec3CrossD(&out, &a, &b);
  return out;
}

// (x, y, z, 1) x m divided by w.
Vec3D TransformPoint(const Vec3D& p, const Mat4D& m) {
  Vec3D out;
  double w = 1.0;
  Vec3TransformD4(&out, &w, &p, 1.0, &m);
  // Without the division, points under a perspective projection would stay unscaled: (2, 4, 1)
  // with w = 2 becomes (1, 2, 0.5).
  return Vec3D{out.x / w, out.y / w, out.z / w};
}

// Must run after the new stage matrix is stored. The flag is cleared first because
// RecomputeTransformChain returns at once while it is set.
void StageChanged() {
  g_GraphicsState.chainValid = 0;
  RecomputeTransformChain();
}

}  // namespace

// --- Stages --------------------------------------------------------------------------------

int SetWorldTransformD(const Mat4D* m) {
  // The order matters: flush, store, recompute, send. worldSent = 1 records that the device holds
  // the kept matrix, so Batch_Begin3D need not send it again.
  GraphicsState& g = g_GraphicsState;
  FlushDrawBatch();
  StoreD(&g.world, m);
  StageChanged();
  if (Hardware()) {
    GHw_ApplyWorldTransform(&g.world.f);
    g.worldSent = 1;
  }
  return 0;
}

int SetViewTransformD(const Mat4D* m) {
  GraphicsState& g = g_GraphicsState;
  FlushDrawBatch();
  StoreD(&g.view, m);
  StageChanged();
  if (Hardware()) {
    GHw_ApplyViewTransform(&g.view.f);
    g.viewSent = 1;
  }
  return 0;
}

int SetViewportTransformD(const Mat4D* m) {
  GraphicsState& g = g_GraphicsState;
  FlushDrawBatch();
  StoreD(&g.viewport, m);
  StageChanged();
  if (Hardware()) {
    // The back end rebuilds its projection from the state, the viewport included.
    GHw_ApplyProjectionTransform(&g.projection.f);
    g.projectionSent = 1;
  }
  return 0;
}

// Widening to double and narrowing again in StoreD is exact, so the float copy ends up equal to
// the matrix passed in.
int SetWorldTransformF(const Mat4F* m) {
  Mat4D d;
  Mat4FloatToDouble(&d, m);
  return SetWorldTransformD(&d);
}

int SetViewTransformF(const Mat4F* m) {
  Mat4D d;
  Mat4FloatToDouble(&d, m);
  return SetViewTransformD(&d);
}

// Kind 2 makes RebuildProjectionMatrix skip both builders and pass the caller's matrix on
// unchanged. It stays in force through later rebuilds until projectionKind is set to something
// else.
int SetProjectionTransformD(const Mat4D* m) {
  GraphicsState& g = g_GraphicsState;
  g.userProjection = *m;
  g.projectionKind = 2;
  return RebuildProjectionMatrix();
}

// Builds userProjection from the kept parameters (kind 0 perspective, kind 1 orthographic, kind 2
// as given) and makes it current. Changing fov, zNear, zFar, orthoSize or aspectFactor has no
// effect until this is called.
int RebuildProjectionMatrix() {
  GraphicsState& g = g_GraphicsState;
  double aspect = 1.0;
  if (g.projectionKind != 2) {
    // Without a target size the projection builders take the screen's aspect.
    aspect = g.drawTargetWidth > 0 ? double(g.drawTargetHeight) / g.drawTargetWidth * g.aspectFactor : -1.0;
  }
  if (g.projectionKind == 0) {
    Mat4PerspectiveFovD(&g.userProjection, g.fov, g.zNear, g.zFar, aspect);
  } else if (g.projectionKind == 1) {
    Mat4OrthoD(&g.userProjection, g.orthoSize, g.zNear, g.zFar, aspect);
  }
  const Mat4D projection = g.userProjection;
  return SetProjectionMatrixDirect(&projection);
}

// Leaves userProjection and projectionKind alone, so a matrix set directly here lasts only until
// the next RebuildProjectionMatrix.
int SetProjectionMatrixDirect(const Mat4D* m) {
  GraphicsState& g = g_GraphicsState;
  FlushDrawBatch();
  StoreD(&g.projection, m);
  StageChanged();
  if (Hardware()) {
    FlushDrawBatch();
    g.mode2D = 0;
    g.projectionSent = 1;
    GHw_ApplyProjectionTransform(&g.projection.f);
  }
  return 0;
}

// Points are row vectors, so products read left to right: world, view, projection, viewport. The
// frustum corners are then found by sending the draw area's corners back through the inverse of
// the full product.
int RecomputeTransformChain() {
  GraphicsState& g = g_GraphicsState;
  if (g.chainValid != 0) return 0;
  Mat4MultiplyD(&g.worldView.d, &g.world.d, &g.view.d);
  Mat4DoubleToFloat(&g.worldView.f, &g.worldView.d);
  Mat4MultiplyD(&g.viewProjViewport.d, &g.view.d, &g.projection.d);
  // The output is also the left operand, so Mat4MultiplyD has to allow its result to overlap an
  // input.
  Mat4MultiplyD(&g.viewProjViewport.d, &g.viewProjViewport.d, &g.viewport.d);
  Mat4DoubleToFloat(&g.viewProjViewport.f, &g.viewProjViewport.d);
  Mat4MultiplyD(&g.worldViewProjViewport.d, &g.world.d, &g.viewProjViewport.d);
  Mat4DoubleToFloat(&g.worldViewProjViewport.f, &g.worldViewProjViewport.d);
  // Both flags must be set before the corners are computed: ScreenToWorldPosD calls back into this
  // function, which would recurse without end if chainValid were still 0, and a stale inverseValid
  // would give corners of the old matrices.
  g.chainValid = 1;
  g.inverseValid = 0;

  const int32_t* a = g.drawArea;
  // An area without width or height encloses no volume. With all-zero planes every distance is 0,
  // never negative, so IsBoxOutsideViewFrustum reports nothing as outside.
  if (a[2] - a[0] == 0 || a[3] - a[1] == 0) {
    for (Vec3D& c : g.frustumCorners) c = Vec3D{0, 0, 0};
    for (PlaneD& p : g.frustumPlanes) p = PlaneD{0, 0, 0, 0};
    return 0;
  }
  const double left = float(a[0]), top = float(a[1]), right = float(a[2]), bottom = float(a[3]);
  Vec3D* c = g.frustumCorners;
  c[0] = ScreenToWorldPosD(Vec3D{left, top, 0});      // N1
  c[1] = ScreenToWorldPosD(Vec3D{right, top, 0});     // N2
  c[2] = ScreenToWorldPosD(Vec3D{left, bottom, 0});   // N3
  c[3] = ScreenToWorldPosD(Vec3D{right, bottom, 0});  // N4
  c[4] = ScreenToWorldPosD(Vec3D{left, top, 1});      // F1
  c[5] = ScreenToWorldPosD(Vec3D{right, top, 1});     // F2
  c[6] = ScreenToWorldPosD(Vec3D{left, bottom, 1});   // F3
  c[7] = ScreenToWorldPosD(Vec3D{right, bottom, 1});  // F4
  const Vec3D &n1 = c[0], &n2 = c[1], &n3 = c[2], &n4 = c[3], &f1 = c[4], &f2 = c[5], &f3 = c[6];
  // The operand order makes each normal point into the frustum, so a negative distance means
  // outside. With x right, y up and z forward, the left plane crosses forward with down, (0,0,1) x
  // (0,-1,0) = (1,0,0), which points right, inwards. The array order must match kBits in
  // IsBoxOutsideViewFrustum.
  struct {
    const Vec3D* point;
    Vec3D normal;
  } const planes[6] = {
      {&n1, Cross(Sub(f1, n1), Sub(n3, n1))},  // left
      {&n2, Cross(Sub(n4, n2), Sub(f2, n2))},  // right
      {&n3, Cross(Sub(f3, n3), Sub(n4, n3))},  // bottom
      {&n1, Cross(Sub(n2, n1), Sub(f1, n1))},  // top
      {&n1, Cross(Sub(n3, n1), Sub(n2, n1))},  // near
      {&f1, Cross(Sub(f2, f1), Sub(f3, f1))},  // far
  };
  for (int i = 0; i < 6; i++) PlaneFromPointNormalD(&g.frustumPlanes[i], planes[i].point, &planes[i].normal);
  return 0;
}

// Depth 0 is the near plane and 1 the far plane. The inverse covers the world matrix too, so the
// result is in the space points have before the world transform is applied.
Vec3D ScreenToWorldPosD(Vec3D screen) {
  GraphicsState& g = g_GraphicsState;
  RecomputeTransformChain();
  if (g.inverseValid == 0) {
    Mat4D inverse;
    // A product that cannot be inverted yields (-1, -1, -1), which looks like an ordinary point to
    // the caller. inverseValid stays 0, so the next call tries again.
    if (Mat4InverseD(&inverse, &g.worldViewProjViewport.d) < 0) return Vec3D{-1, -1, -1};
    StoreD(&g.inverseWVPV, &inverse);
    g.inverseValid = 1;
  }
  return TransformPoint(screen, g.inverseWVPV.d);
}

Vec3D WorldToScreenPosD(Vec3D world) {
  RecomputeTransformChain();
  return TransformPoint(world, g_GraphicsState.worldViewProjViewport.d);
}

// Points must be in the space of the frustum planes, that is, before the world transform. The
// result is cautious: 1 only when all eight points lie beyond one same plane, so a box near a
// frustum corner may be reported as not outside although nothing of it shows.
int IsBoxOutsideViewFrustum(const Vec3F points[8]) {
  const GraphicsState& g = g_GraphicsState;
  // Plane bits: left 2, right 1, bottom 8, top 4, near 0x20, far 0x10.
  static const int kBits[6] = {2, 1, 8, 4, 0x20, 0x10};
  // Starts with all six bits and keeps those shared by every point. A point left of the view (2)
  // and one right of it (1) leave 2 & 1 = 0: the box may span the view and counts as not outside.
  int common = 0x3F;
  for (int i = 0; i < 8; i++) {
    int code = 0;
    for (int p = 0; p < 6; p++) {
      const PlaneD& plane = g.frustumPlanes[p];
      if (plane.a * points[i].x + plane.b * points[i].y + plane.c * points[i].z + plane.d < 0) code |= kBits[p];
    }
    // A point inside all six planes settles the answer, whatever the others are.
    if (code == 0) return 0;
    common &= code;
  }
  return common != 0 ? 1 : 0;
}

// --- Camera --------------------------------------------------------------------------------

int PointCamera(const Vec3D* eye, const Vec3D* target, const Vec3D* up) {
  GraphicsState& g = g_GraphicsState;
  g.cameraEye = *eye;
  g.cameraTarget = *target;
  const Vec3D direction = Sub(*target, *eye);
  const Vec3D side = Cross(direction, *up);
  // Crossing twice removes the part of `up` along the view: direction (0,1,1) with up (0,1,0)
  // gives side (-1,0,0), then (0,1,-1), normalised to about (0, 0.71, -0.71).
  Vec3D cameraUp = Cross(side, direction);
  Vec3NormalizeD(&cameraUp, &cameraUp);
  g.cameraUp = cameraUp;
  Mat4D view;
  Mat4LookAtD(&view, eye, target, &cameraUp);
  return SetViewTransformD(&view);
}

int CentreCameraOnScreen(double x, double y) {
  GraphicsState& g = g_GraphicsState;
  g.cameraCentreX = x;
  g.cameraCentreY = y;
  Mat4D viewport;
  Mat4ViewportD(&viewport, x, y, g.drawTargetWidth * double(g.viewportScale), g.drawTargetHeight * double(g.viewportScale));
  return SetViewportTransformD(&viewport);
}

// Sets up a view in which the plane z = 0 maps one world unit to one pixel of the target, with the
// camera looking along +z at its centre.
void ResetCameraForDrawTarget() {
  GraphicsState& g = g_GraphicsState;
  const int width = g.drawTargetWidth, height = g.drawTargetHeight;
  g.aspectFactor = 1.0;
  RebuildProjectionMatrix();
  Mat4F identity;
  Mat4Identity(&identity);
  SetWorldTransformF(&identity);
  CentreCameraOnScreen(width / 2, height / 2);
  // The distance at which a 60-degree field of view shows the whole target height.
  const float d = float(height / 2) / 0.57735026f;
  const Vec3D eye = {width * 0.5, height * 0.5, -double(d)};
  const Vec3D target = {width * 0.5, height * 0.5, 1.0 - double(d)};
  const Vec3D up = {0, 1, 0};
  PointCamera(&eye, &target, &up);
  g.fov = 1.0471975803375244;
  g.projectionKind = 0;
  RebuildProjectionMatrix();
  g.zFar = double(d) + 20000.0;
  g.zNear = double(d) * 0.1;
  // The near and far values only reach the projection through this further rebuild.
  RebuildProjectionMatrix();
}

int SetupCameraForTarget(int) {
  GraphicsState& g = g_GraphicsState;
  // The frustum is derived from the draw area whenever a stage changes, so the area has to be
  // settled before the camera setters run.
  SetDrawClipRect(0, 0, g.drawTargetWidth, g.drawTargetHeight);
  ResetCameraForDrawTarget();
  return 0;
}

// Brings the device back to the kept matrices before 3D drawing, sending only those whose sent
// flag is 0. With `keepWorld` set, a world matrix placed by SetWorldMatrixRaw is left on the
// device.
int Batch_Begin3D(int keepWorld) {
  GraphicsState& g = g_GraphicsState;
  if (!Hardware() || g.ready3D != 0) return 0;
  if (keepWorld == 0 && g.worldSent == 0) {
    GHw_DeviceWorldMatrix(&g.world.f);
    g.worldSent = 1;
  }
  if (g.viewSent == 0) {
    GHw_DeviceViewMatrix(&g.view.f);
    g.viewSent = 1;
  }
  if (g.projectionSent == 0) {
    FlushDrawBatch();
    g.mode2D = 0;
    g.projectionSent = 1;
    GHw_ApplyProjectionTransform(&g.projection.f);
  }
  if (g.textureTransformSent == 0) {
    GHw_SetTextureTransform(g.textureTransformOn, &g.textureTransform.f, -1);
    g.textureTransformSent = 1;
  }
  // If the raw world matrix was kept, worldSent is still 0; ready3D then stays 0 too, so a later
  // call without `keepWorld` does not take the early return and restores the kept matrix.
  g.ready3D = g.worldSent;
  return 0;
}

// Changes the device only. g.world and its products stay as they were, so the screen conversions
// and frustum ignore this matrix. Both flags are cleared: worldSent marks the mismatch, and
// ready3D would otherwise make Batch_Begin3D return before looking at it.
int SetWorldMatrixRaw(const Mat4F* m) {
  GraphicsState& g = g_GraphicsState;
  GHw_DeviceWorldMatrix(m);
  g.worldSent = 0;
  g.ready3D = 0;
  return 0;
}

int SetTextureTransformRaw(int enable, const Mat4F* m, int stage) {
  GraphicsState& g = g_GraphicsState;
  GHw_SetTextureTransform(enable, m, stage);
  g.textureTransformSent = 0;
  g.ready3D = 0;
  return 0;
}

// --- Lights --------------------------------------------------------------------------------

LightRecord* LookupLightRecord(int handle) {
  if (handle < 0) return nullptr;
  if (((handle >> 26) & 31) != LIGHT_HANDLE_TYPE) return nullptr;
  const int index = handle & 0x3FFFF;
  if (index >= LIGHT_TABLE_SIZE) return nullptr;
  LightRecord* light = g_GraphicsState.lights[index];
  if (light == nullptr || light->check != ((handle >> 18) & 0xFF)) return nullptr;
  return light;
}

// Appends at lightUsedEnd while there is room and searches for holes only once the end has reached
// the table size. The type is left to the caller; RefreshLightsOnDevice passes over a light whose
// type is not 1, 2 or 3.
int CreateLightRecord() {
  GraphicsState& g = g_GraphicsState;
  int index = -1;
  if (g.lightUsedEnd < LIGHT_TABLE_SIZE) {
    index = g.lightUsedEnd;
  } else {
    for (int i = 0; i < LIGHT_TABLE_SIZE; i++) {
      if (g.lights[i] == nullptr) {
        index = i;
        break;
      }
    }
    // Every entry in use: there is no slot to give.
    if (index < 0) return -1;
  }

  LightRecord* light = static_cast<LightRecord*>(ZK_CALLOC(sizeof(LightRecord)));
  if (light == nullptr) {
    AppendLogFormatW(ZK_W("ライト用のメモリの確保に失敗しました"));
    return -1;
  }
  LightParams& p = light->params;
  p.diffuse = ColorF{1, 1, 1, 1};
  p.specular = ColorF{1, 1, 1, 1};
  p.ambient = ColorF{0.33f, 0.33f, 0.33f, 0.33f};
  p.range = 2000.0f;
  p.falloff = 1.0f;
  p.attenuation0 = 0.1f;
  p.theta = 2.0f;
  p.phi = 2.0f;
  light->deviceSlot = -1;

  light->check = g.lightNextCheck;
  // Values run from 0 to 254 and then restart at 0, which keeps them inside the handle's eight
  // bits.
  g.lightNextCheck = g.lightNextCheck >= 254 ? 0 : g.lightNextCheck + 1;
  light->handle = (LIGHT_HANDLE_TYPE << 26) | (light->check << 18) | index;
  g.lights[index] = light;
  g.lightCount++;
  if (index == g.lightUsedEnd) g.lightUsedEnd++;

  light->enabled = 1;
  light->changed = 1;
  g.lightsChanged = 1;
  g.settingsChanged = 1;
  return light->handle;
}

int CreateDirectionalLight(Vec3F direction) {
  const int handle = CreateLightRecord();
  // A failed creation needs no test of its own: the lookup returns null for -1.
  LightRecord* light = LookupLightRecord(handle);
  if (light == nullptr) return -1;
  light->params.type = 3;
  Vec3Normalize(&light->params.direction, &direction);
  return handle;
}

int ReleaseLight(int handle) {
  GraphicsState& g = g_GraphicsState;
  LightRecord* light = LookupLightRecord(handle);
  if (light == nullptr) return -1;
  const int index = handle & 0x3FFFF;
  g.lightCount--;
  MemFree(light);
  g.lights[index] = nullptr;
  // Only releasing the last entry moves the end, and it then drops past any holes below: with
  // entries 0 and 2 in use, releasing 2 takes the end from 3 to 1.
  if (index == g.lightUsedEnd - 1) {
    int end = index;
    while (end > 0 && g.lights[end - 1] == nullptr) end--;
    g.lightUsedEnd = end;
  }
  g.lightsChanged = 1;
  g.settingsChanged = 1;
  return 0;
}

int ReleaseAllLights() {
  GraphicsState& g = g_GraphicsState;
  // Going downwards is unaffected by ReleaseLight lowering lightUsedEnd on the way. The default
  // light survives.
  for (int i = g.lightUsedEnd - 1; i >= 0; i--) {
    LightRecord* light = g.lights[i];
    if (light != nullptr && light->handle != g.defaultLight) ReleaseLight(light->handle);
  }
  return 0;
}

// Packs the enabled lights into device slots from 0 up and sends only those that moved or changed,
// or all of them after the device lost its lights. The lighting switch itself is sent on every
// call.
int RefreshLightsOnDevice() {
  GraphicsState& g = g_GraphicsState;
  GHw_EnableLightingState(g.lightingOff == 0 ? 1 : 0);
  if (g.lightsChanged == 0 && g.deviceLightsLost == 0) return 0;

  const int previousEnd = g.lastDeviceLightSlot;
  int slot = 0;
  // Directional lights first, then spot lights, then point lights.
  for (int type : {3, 2, 1}) {
    for (int i = 0; i < g.lightUsedEnd; i++) {
      LightRecord* light = g.lights[i];
      if (light == nullptr || light->enabled == 0 || light->params.type != type) continue;
      // Lights beyond this list's size are still sent to the device; only their table index goes
      // unrecorded.
      if (slot < LIGHT_SLOT_INDEX_COUNT) g.lightSlotIndex[slot] = i;
      if (light->deviceSlot != slot || light->changed != 0 || g.deviceLightsLost != 0) {
        light->deviceSlot = slot;
        light->changed = 0;
        GHw_SetLightParams(slot, &light->params);
        GHw_EnableLightSlot(slot, light->enabled);
      }
      slot++;
    }
  }
  // Switches off slots used last time but not now: going from three lights to two disables slot 2.
  // This is also how a released light disappears from the device.
  for (int s = slot; s < previousEnd; s++) GHw_EnableLightSlot(s, 0);
  g.lastDeviceLightSlot = slot;
  g.enabledLightCount = slot;
  g.lightsChanged = 0;
  g.deviceLightsLost = 0;
  g.settingsChanged = 1;
  GHw_UpdateShadowMapParams();
  return 0;
}

// The flag is kept inverted, so a zeroed lightingOff means lighting on. Marking the lights changed
// makes the next RefreshLightsOnDevice do its full pass.
int EnableLighting(int flag) {
  GraphicsState& g = g_GraphicsState;
  g.lightingOff = flag == 0 ? 1 : 0;
  GHw_EnableLightingState(flag);
  g.lightsChanged = 1;
  g.settingsChanged = 1;
  return 0;
}
