// ZkGraphicsD3D9State: the state cache's setters, the vertex batch with its scenes and the
// shader constant table (see ZkGraphicsD3D9State.h).
#include "ZkGraphicsD3D9State.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "ZkGraphicsGraph.h"
#include "ZkHandle.h"
#include "ZkLog.h"
#include "ZkModel.h"

// Keeps a mirror of the Direct3D 9 device state so that a value the device already has need not be
// sent again, and collects vertices into batches drawn with one call. A typical setter compares
// with the mirror, draws what is pending, calls the device and then stores the new value, because
// pending vertices belong to the old state. Appended vertices wait until the kind, type or
// capacity forces a draw, which opens a scene on demand. Fog, light, material and matrix setters
// also write shader registers through a table of constant sets, where the highest active set owns
// a register. The force flag bypasses the comparisons while everything is sent to the device
// again.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsD3D9State.cpp"

D3D9DeviceCalls g_D3D9Calls = {};
D3D9DeviceInfo g_D3D9DeviceInfo = {};
D3D9DeviceStateCache g_D3D9StateCache = {};
D3D9VertexBatch g_D3D9VertexBatch = {};
D3D9ShaderConstantTable g_D3D9ShaderConstants = {};

static_assert(sizeof(ZkD3D9Viewport) == 24, "D3DVIEWPORT9");
static_assert(sizeof(ZkD3D9VertexElement) == 8, "D3DVERTEXELEMENT9");
static_assert(sizeof(ZkD3D9Light) == 104, "D3DLIGHT9");
static_assert(sizeof(ZkD3D9Material) == 68, "D3DMATERIAL9");
// The sizes add up: 12 bytes of counters plus 256 areas of 4 bytes give 1036, and 256 registers of
// 16 bytes bring the block to 5132. Six files of four sets make 24 blocks, so the used flags start
// at 20 + 24 * 5132 = 123188. A changed member or array size stops the build here.
static_assert(sizeof(D3D9ConstBlock) == 5132, "one register file of one set");
static_assert(offsetof(D3D9ConstBlock, values) == 1036, "register values behind the use areas");
static_assert(offsetof(D3D9ShaderConstantTable, blocks) == 20, "blocks after the set flags");
static_assert(offsetof(D3D9ShaderConstantTable, used) == 123188, "used flags");
static_assert(offsetof(D3D9ShaderConstantTable, device) == 129332, "device image");
static_assert(offsetof(D3D9ShaderConstantTable, owner) == 160124, "owner table");
static_assert(sizeof(D3D9ShaderConstantTable) == 161660, "the whole table");

namespace {

// These are references to the globals, not copies, so a write through them is seen by every other
// user of the same state.
D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9VertexBatch& B = g_D3D9VertexBatch;
D3D9DeviceInfo& I = g_D3D9DeviceInfo;
D3D9DeviceCalls& D = g_D3D9Calls;

// The four batch buffers (A-D); zero at load, prepared by the base states.
alignas(16) uint8_t g_batchA[64512];
alignas(16) uint8_t g_batchB[65536];
alignas(16) uint8_t g_batchC[65536];
alignas(16) uint8_t g_batchD[65536];

int32_t RS(int32_t state, uint32_t value) { return D.SetRenderState(state, value); }
// Direct3D reports failure with a negative code, so a positive success code such as 1 also becomes
// 0 here.
int32_t Result(int32_t hr) { return hr < 0 ? -1 : 0; }
// SetRenderState takes 32-bit integers, so a float must go in as its bit pattern and not as a
// converted number: 1.0f is sent as 0x3F800000, not as 1.
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Set-0 constants of the library's own drawing.
void Consts(int32_t file, int32_t first, const void* values, int32_t count) {
  // The last argument records the range in the set's use areas, from which
  // G_D3D_SelectShaderConstSets later works out the owners. While set 0 is inactive the values are
  // only stored; while it is active, a register owned by a higher set keeps that set's value on
  // the device.
  G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, file, 0, first, values, count, 1);
}
void ConstBool(int32_t first, int32_t value) {
  const int32_t v = value ? 1 : 0;
  Consts(D3D9_CONST_VS_BOOL, first, &v, 1);
}

// Common body of the plain render-state setters: std compare, flush, send, store.
int32_t PlainRenderState(int32_t* mirror, int32_t value, int32_t state, uint32_t sent, int32_t noDevice,
                         bool result) {
  // Setters differ in what they report without a device, so the caller passes that result in. The
  // mirror keeps its old value in this case.
  if (!D3D9_HasDevice()) return noDevice;
  if (!C.force && *mirror == value) return 0;
  // The flush has to come before the device call, because vertices already in the batch were added
  // under the old state and would otherwise be drawn with the new one.
  D3D9_FlushBeforeChange();
  const int32_t hr = RS(state, sent);
  *mirror = value;
  C.stateChanged = 1;
  return result ? Result(hr) : 0;
}

// Row-vector transforms by the graphics core's view matrix.
void TransformPoint(const Mat4F& m, const Vec3F& p, float out[4]) {
  // The translation sits in row 3 of the matrix, so it is added for points; TransformVector leaves
  // it out because a direction must not move with the camera position.
  for (int32_t c = 0; c < 3; c++) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
  out[3] = 1.0f;
}
void TransformVector(const Mat4F& m, const Vec3F& v, float out[4]) {
  for (int32_t c = 0; c < 3; c++) out[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c];
  out[3] = 0.0f;
}

void Transposed(const Mat4F* m, float out[16]) {
  for (int32_t r = 0; r < 4; r++) {
    // Each output row is a column of the source, so with row vectors a shader can compute one
    // result component as the dot product of the input with one register.
    for (int32_t c = 0; c < 4; c++) out[r * 4 + c] = m->m[c][r];
  }
}

// The seven registers of a light in view space.
void LightBlock(const ZkD3D9Light& l, const Mat4F& positionView, const Mat4F& directionView, float out[7][4]) {
  TransformPoint(positionView, l.position, out[0]);
  TransformVector(directionView, l.direction, out[1]);
  const ColorF* colors[3] = {&l.diffuse, &l.specular, &l.ambient};
  for (int32_t i = 0; i < 3; i++) {
    out[2 + i][0] = colors[i]->r;
    out[2 + i][1] = colors[i]->g;
    out[2 + i][2] = colors[i]->b;
    out[2 + i][3] = colors[i]->a;
  }
  // The range goes in squared, which lets it be compared with a squared distance without a square
  // root.
  out[5][0] = l.range * l.range;
  out[5][1] = l.falloff;
  out[5][2] = l.attenuation0;
  out[5][3] = l.attenuation1;
  // The spot cone angles are full angles, while the comparison is against the angle from the axis,
  // hence the halves.
  const float cosPhi = std::cos(l.phi * 0.5f), cosTheta = std::cos(l.theta * 0.5f);
  out[6][0] = l.attenuation2;
  out[6][1] = cosPhi;
  // This is the reciprocal width of the soft edge between the inner and outer cone. With phi 120
  // and theta 60 degrees the cosines are 0.5 and 0.866, giving about 2.73. When both cones nearly
  // coincide, the large constant replaces a division by zero and makes the edge practically hard.
  out[6][2] = std::fabs(cosTheta - cosPhi) < 1e-7f ? 100000.0f : 1.0f / (cosTheta - cosPhi);
  out[6][3] = 0.0f;
}

void WriteFogFactors() {
  const float range = C.fogEnd - C.fogStart;
  // Linear fog becomes one multiply and one add: factor = end/range - distance/range. With start
  // 100 and end 500 the register holds 1.25 and -0.0025, so distance 300 gives 0.5. Equal start
  // and end would divide by zero, so both terms become 0. The last component is e, the base for
  // exponential fog.
  const float v[4] = {range != 0.0f ? C.fogEnd / range : 0.0f, range != 0.0f ? -1.0f / range : 0.0f, C.fogDensity,
                      2.7182817f};
  Consts(D3D9_CONST_VS_FLOAT, 10, v, 1);
}

void WriteVertexColorUse() {
  // Both flags share one register, so either setter rewrites the pair from the mirrors and must
  // store its own mirror first.
  const float v[4] = {C.vertexDiffuseUse == 1 ? 1.0f : 0.0f, C.vertexSpecularUse == 1 ? 1.0f : 0.0f, 0.0f, 0.0f};
  Consts(D3D9_CONST_VS_FLOAT, 43, v, 1);
}

// One address mode (selector 1 U, 2 V, 3 W) of one sampler or of all 16 (-1).
int32_t AddressMode(int32_t* mirrors, int32_t type, int32_t mode, int32_t sampler) {
  if (!D3D9_HasDevice()) return 0;
  if (sampler > 15) return -1;
  // A sampler from 0 to 15 is compared and sent on its own; a negative number falls through to the
  // path for all 16.
  if (sampler >= 0) {
    if (!C.force && mirrors[sampler] == mode) return 0;
    D3D9_FlushBeforeChange();
    const int32_t hr = D.SetSamplerState(uint32_t(sampler), type, uint32_t(mode));
    mirrors[sampler] = mode;
    C.stateChanged = 1;
    return Result(hr);
  }
  bool all = true;
  // The call is skipped only if all 16 mirrors already hold the mode. A single differing sampler
  // causes all of them to be sent again.
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) all = all && mirrors[s] == mode;
  if (all && !C.force) return 0;
  D3D9_FlushBeforeChange();
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) mirrors[s] = mode;
  C.stateChanged = 1;
  int32_t first = 0;
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) {
    const int32_t hr = D.SetSamplerState(uint32_t(s), type, uint32_t(mode));
    // The result of sampler 0 stands for the whole call; failures on the other samplers are not
    // reported.
    if (s == 0) first = hr;
  }
  return Result(first);
}

bool SameViewport(const ZkD3D9Viewport& a, const ZkD3D9Viewport& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height && a.MinZ == b.MinZ &&
         a.MaxZ == b.MaxZ;
}

void EndSceneBeforeTargetChange() {
  // Clearing sceneOpen is what lets G_D3D_EnsureSceneBegun open a new scene at the next draw.
  if (D3D9_HasObject() && B.sceneOpen) {
    D.EndScene();
    B.sceneOpen = 0;
  }
}

}  // namespace

// Both conditions are needed: the graphics core must have shaders available and the device info
// must not have them disabled.
bool D3D9_ShadersUsable() { return g_GraphicsState.shadersAvailable != 0 && I.shaderDisabled == 0; }

void D3D9_FlushBeforeChange() {
  // Drawing can be pending in two places, the vertex batch and a held-back model draw. Both must
  // reach the device before a state changes.
  D3D9Batch_Flush();
  if (g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
}

// ---------------------------------------------------------------------------------------
// Render states

int G_D3D_ApplyCullMode(int mode) {
  // The mirror stores the caller's mode and not the device constant, so G_D3D_ReapplyAllStates can
  // pass it back through the same conversion. Modes other than 0 and 2 cull counter-clockwise
  // faces.
  const uint32_t sent = mode == 0 ? ZK_D3DCULL_NONE : mode == 2 ? ZK_D3DCULL_CW : ZK_D3DCULL_CCW;
  return PlainRenderState(&C.cullMode, mode, ZK_D3DRS_CULLMODE, sent, 0, false);
}
int G_D3D_ApplyDepthBias(int bias) {
  return PlainRenderState(&C.depthBias, bias, ZK_D3DRS_DEPTHBIAS, uint32_t(bias), -1, false);
}
int G_D3D_ApplyFillMode(int mode) {
  return PlainRenderState(&C.fillMode, mode, ZK_D3DRS_FILLMODE, uint32_t(mode), -1, false);
}
int G_D3D_ApplyShadeMode(int mode) {
  return PlainRenderState(&C.shadeMode, mode, ZK_D3DRS_SHADEMODE, uint32_t(mode), 0, true);
}
int G_D3D_ApplySpecularEnable(int on) {
  return PlainRenderState(&C.specularEnable, on, ZK_D3DRS_SPECULARENABLE, uint32_t(on), 0, true);
}
int G_D3D_ApplyZEnable(int on) {
  return PlainRenderState(&C.zEnable, on, ZK_D3DRS_ZENABLE, on == 1 ? 1u : 0u, -1, false);
}
int G_D3D_ApplyZFunc(int func) { return PlainRenderState(&C.zFunc, func, ZK_D3DRS_ZFUNC, uint32_t(func), -1, false); }
int G_D3D_ApplyZWrite(int on) { return PlainRenderState(&C.zWrite, on, ZK_D3DRS_ZWRITEENABLE, uint32_t(on), -1, false); }

int D3D9Cache_ApplyLighting(int on) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.lighting == on) return 0;
  const int32_t hr = RS(ZK_D3DRS_LIGHTING, uint32_t(on));
  C.lighting = on;
  C.stateChanged = 1;
  // The call comes after the mirror is stored, so anything derived from the cache sees the new
  // lighting value.
  G_D3D_UpdateModelShaderIndex();
  return Result(hr);
}

int G_D3D_ApplyVertexDiffuseUse(int on) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.vertexDiffuseUse == on) return 0;
  D3D9_FlushBeforeChange();
  // For the device, 1 takes the diffuse colour from the first vertex colour and 0 takes it from
  // the material. The specular setter sends 2 instead, which is the second vertex colour.
  const int32_t hr = RS(ZK_D3DRS_DIFFUSEMATERIALSOURCE, on ? 1u : 0u);
  C.vertexDiffuseUse = on;
  C.stateChanged = 1;
  WriteVertexColorUse();
  return Result(hr);
}

int G_D3D_ApplyVertexSpecularUse(int on) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.vertexSpecularUse == on) return 0;
  D3D9_FlushBeforeChange();
  const int32_t hr = RS(ZK_D3DRS_SPECULARMATERIALSOURCE, on ? 2u : 0u);
  C.vertexSpecularUse = on;
  C.stateChanged = 1;
  WriteVertexColorUse();
  return Result(hr);
}

int G_D3D_ApplyFogEnable(int on) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.fogEnable == on) return 0;
  D3D9_FlushBeforeChange();
  const int32_t hr = RS(ZK_D3DRS_FOGENABLE, uint32_t(on));
  C.fogEnable = on;
  C.stateChanged = 1;
  // G_D3D_ApplyFogVertexMode writes the same bool register 3, so the later of the two calls
  // decides its value.
  ConstBool(3, on);
  G_D3D_UpdateModelShaderIndex();
  return Result(hr);
}

int G_D3D_ApplyFogVertexMode(int mode) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.fogVertexMode == mode) return 0;
  D3D9_FlushBeforeChange();
  const int32_t hr = RS(ZK_D3DRS_FOGVERTEXMODE, uint32_t(mode));
  C.fogVertexMode = mode;
  if (D3D9_ShadersUsable()) {
    // The mode is spread over separate switches, one each for linear (3), exponential (1) and
    // squared exponential (2) fog, and a last one for any fog at all. Mode 3 gives 1, 0, 0, 1 and
    // mode 0 clears all four.
    const int32_t flags[4] = {mode == 3, mode == 1, mode == 2, mode != 0};
    Consts(D3D9_CONST_VS_BOOL, 0, flags, 4);
  }
  G_D3D_UpdateModelShaderIndex();
  return Result(hr);
}

int G_D3D_ApplyFogColor(uint32_t argb) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.fogColor == argb) return 0;
  D3D9_FlushBeforeChange();
  const int32_t hr = RS(ZK_D3DRS_FOGCOLOR, argb);
  C.fogColor = argb;
  // The bytes are unpacked from ARGB order to RGB in the range 0 to 1, so 0xFF336699 becomes 0.2,
  // 0.4, 0.6. The alpha byte is dropped and 1 is sent in its place.
  const float v[4] = {float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                      1.0f};
  Consts(D3D9_CONST_PS_FLOAT, 8, v, 1);
  return Result(hr);
}

int G_D3D_ApplyFogDensity(float density) {
  if (!D3D9_HasDevice()) return 0;
  if (!C.force && C.fogDensity == density) return 0;
  D3D9_FlushBeforeChange();
  const int32_t hr = RS(ZK_D3DRS_FOGDENSITY, FloatBits(density));
  C.fogDensity = density;
  WriteFogFactors();
  return Result(hr);
}

int G_D3D_ApplyFogStartEnd(float start, float end) {
  if (!D3D9_HasDevice()) return 0;
  D3D9_FlushBeforeChange();
  if (C.force || C.fogStart != start) {
    RS(ZK_D3DRS_FOGSTART, FloatBits(start));
    C.fogStart = start;
  }
  if (C.force || C.fogEnd != end) {
    RS(ZK_D3DRS_FOGEND, FloatBits(end));
    C.fogEnd = end;
  }
  // The factors depend on start and end together, so they are computed once both mirrors are up to
  // date.
  WriteFogFactors();
  return 0;
}

int G_D3D_ApplyAmbient(uint32_t argb) {
  if (!D3D9_HasDevice()) return 0;
  D3D9_FlushBeforeChange();
  // The mirror holds floats in RGBA order because G_D3D_UpdateLightMaterialConstants multiplies
  // them with the material. It must be filled before that call. There is no comparison with the
  // old colour, so every call with a device flushes and sends.
  C.ambient[0] = float(argb >> 16 & 0xFF) / 255.0f;
  C.ambient[1] = float(argb >> 8 & 0xFF) / 255.0f;
  C.ambient[2] = float(argb & 0xFF) / 255.0f;
  C.ambient[3] = float(argb >> 24 & 0xFF) / 255.0f;
  G_D3D_UpdateLightMaterialConstants();
  return Result(RS(ZK_D3DRS_AMBIENT, argb));
}

// ---------------------------------------------------------------------------------------
// Samplers

int G_D3D_ApplyDrawMode(int mode) {
  if (!D3D9_HasDevice()) return -1;
  if (!C.force && C.drawMode == mode) return 0;
  D3D9_FlushBeforeChange();
  if (mode < 0 || mode > 2) return -1;
  // Rows are the draw modes, columns the magnification, minification and mipmap filters. Mode 2
  // uses the anisotropic filter for minification only and stays linear for the other two.
  static const int32_t kFilters[3][3] = {{ZK_D3DTEXF_POINT, ZK_D3DTEXF_POINT, ZK_D3DTEXF_POINT},
                                         {ZK_D3DTEXF_LINEAR, ZK_D3DTEXF_LINEAR, ZK_D3DTEXF_LINEAR},
                                         {ZK_D3DTEXF_LINEAR, ZK_D3DTEXF_ANISOTROPIC, ZK_D3DTEXF_LINEAR}};
  const int32_t* f = kFilters[mode];
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) {
    // Each sampler is compared separately, since G_D3D_ApplySamplerFilter may have changed some of
    // them; only the filters that differ are sent.
    if (C.force || C.magFilter[s] != f[0]) {
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MAGFILTER, uint32_t(f[0]));
      C.magFilter[s] = f[0];
    }
    if (C.force || C.minFilter[s] != f[1]) {
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MINFILTER, uint32_t(f[1]));
      C.minFilter[s] = f[1];
    }
    if (C.force || C.mipFilter[s] != f[2]) {
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MIPFILTER, uint32_t(f[2]));
      C.mipFilter[s] = f[2];
    }
  }
  C.drawMode = mode;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_ApplySamplerFilter(int sampler, int selector, int filter) {
  if (!D3D9_HasDevice() || sampler < 0 || sampler > 15) return 0;
  // Value 3 lies outside the modes G_D3D_ApplyDrawMode accepts. It marks the filters as
  // individually set, so the next call with mode 0 to 2 does not return early and brings the
  // samplers back in line.
  C.drawMode = 3;
  C.stateChanged = 1;
  int32_t* mirror;
  int32_t type;
  switch (selector) {
    case 16:
      mirror = &C.magFilter[sampler];
      type = ZK_D3DSAMP_MAGFILTER;
      break;
    case 17:
      mirror = &C.minFilter[sampler];
      type = ZK_D3DSAMP_MINFILTER;
      break;
    case 18:
      mirror = &C.mipFilter[sampler];
      type = ZK_D3DSAMP_MIPFILTER;
      break;
    default:
      return 0;
  }
  if (*mirror != filter) {
    D.SetSamplerState(uint32_t(sampler), type, uint32_t(filter));
    *mirror = filter;
  }
  return 0;
}

int G_D3D_ApplyMaxAnisotropy(int value, int sampler) {
  if (!D3D9_HasDevice()) return 0;
  if (value > 0) {
    // The request is capped only when the device limit is known: with a limit of 16, a value of 32
    // becomes 16. Zero and negative requests become 1, which means no anisotropy.
    if (I.maxAnisotropy > 0 && value > I.maxAnisotropy) value = I.maxAnisotropy;
  } else {
    value = 1;
  }
  if (sampler >= 0) {
    if (sampler > 15) return 0;
    if (!C.force && C.maxAnisotropy[sampler] == value) return 0;
    D.SetSamplerState(uint32_t(sampler), ZK_D3DSAMP_MAXANISOTROPY, uint32_t(value));
    C.maxAnisotropy[sampler] = value;
    // The common value no longer describes all samplers. Since a clamped value is at least 1, -1
    // cannot match it, and the next call for all samplers goes through.
    C.maxAnisotropyAll = -1;
    C.stateChanged = 1;
    return 0;
  }
  if (!C.force && C.maxAnisotropyAll == value) return 0;
  D3D9_FlushBeforeChange();
  // At least four samplers are set even if fewer stages are active, and never more than exist: 2
  // active stages give 4, and 6 give 6.
  int32_t count = C.activeStageCount > 4 ? C.activeStageCount : 4;
  if (count > D3D9_SAMPLERS) count = D3D9_SAMPLERS;
  for (int32_t s = 0; s < count; s++) {
    if (C.force || C.maxAnisotropy[s] != value) {
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MAXANISOTROPY, uint32_t(value));
      C.maxAnisotropy[s] = value;
    }
  }
  C.maxAnisotropyAll = value;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_ApplyTextureAddressU(int mode, int sampler) {
  return AddressMode(C.addressU, ZK_D3DSAMP_ADDRESSU, mode, sampler);
}
int G_D3D_ApplyTextureAddressV(int mode, int sampler) {
  return AddressMode(C.addressV, ZK_D3DSAMP_ADDRESSV, mode, sampler);
}
int G_D3D_ApplyTextureAddressW(int mode, int sampler) {
  return AddressMode(C.addressW, ZK_D3DSAMP_ADDRESSW, mode, sampler);
}
int G_D3D_ApplyTextureAddressUVW(int u, int v, int w, int sampler) {
  G_D3D_ApplyTextureAddressU(u, sampler);
  G_D3D_ApplyTextureAddressV(v, sampler);
  // Only the result of the W call is returned; the U and V results are dropped.
  return G_D3D_ApplyTextureAddressW(w, sampler);
}

int G_D3D_ApplyTextureTransform(int flag, const Mat4F* matrix, int stage) {
  if (!D3D9_HasDevice()) return 0;
  static const Mat4F kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // A null matrix means identity, so the mirror receives a defined matrix even when the transform
  // is being switched off.
  const Mat4F& m = matrix != nullptr ? *matrix : kIdentity;
  // A negative stage addresses the first four stages together. This path sends without comparing
  // and does not look at the device's stage limit.
  if (stage < 0) {
    D3D9_FlushBeforeChange();
    for (int32_t s = 0; s < 4; s++) {
      if (flag == 1) {
        D.SetTextureStageState(uint32_t(s), ZK_D3DTSS_TEXTURETRANSFORMFLAGS, ZK_D3DTTFF_COUNT3);
        D.SetTransform(ZK_D3DTS_TEXTURE0 + s, &m);
      } else {
        D.SetTextureStageState(uint32_t(s), ZK_D3DTSS_TEXTURETRANSFORMFLAGS, 0);
      }
      C.textureTransformFlag[s] = flag;
      C.textureTransform[s] = m;
    }
    return 0;
  }
  if (stage >= D3D9_SAMPLERS || uint32_t(stage) >= I.maxTextureBlendStages) return 0;
  // A stage that is off and stays off needs nothing. With the transform on, the call goes on even
  // for an equal flag, because the matrix may have changed.
  if (C.textureTransformFlag[stage] == 0 && flag == 0) return 0;
  D3D9_FlushBeforeChange();
  if (flag == 1) {
    // The flag is sent only on the change from off to on, while the matrix is sent on every call
    // that has the flag set.
    if (C.textureTransformFlag[stage] == 0) {
      D.SetTextureStageState(uint32_t(stage), ZK_D3DTSS_TEXTURETRANSFORMFLAGS, ZK_D3DTTFF_COUNT3);
    }
    D.SetTransform(ZK_D3DTS_TEXTURE0 + stage, &m);
  } else {
    D.SetTextureStageState(uint32_t(stage), ZK_D3DTSS_TEXTURETRANSFORMFLAGS, 0);
  }
  C.textureTransformFlag[stage] = flag;
  C.textureTransform[stage] = m;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Viewport, scissor, render targets

int G_D3D_ApplyScissorRect(const ZkD3D9Rect* rect) {
  if (!D3D9_HasDevice()) return -1;
  if (!C.force && std::memcmp(&C.scissor, rect, sizeof(ZkD3D9Rect)) == 0) return 0;
  D3D9_FlushBeforeChange();
  EndSceneBeforeTargetChange();
  const int32_t hr = D.SetScissorRect(rect);
  C.scissor = *rect;
  return Result(hr);
}

int G_D3D_ApplyViewport(const ZkD3D9Viewport* viewport) {
  if (!D3D9_HasDevice()) return -1;
  if (!C.force && SameViewport(C.viewport, *viewport)) return 0;
  // The flush must precede the end of the scene, because drawing the pending vertices may itself
  // open one.
  D3D9_FlushBeforeChange();
  EndSceneBeforeTargetChange();
  const int32_t hr = D.SetViewport(viewport);
  // A failed call returns before the mirror is stored, so the same viewport is tried again next
  // time instead of being taken as already set.
  if (hr < 0) {
    AppendLogFormatW(ZK_W("ビューポートのセットに失敗しました ErrorCode %x\n"), unsigned(hr));
    return -1;
  }
  C.viewport = *viewport;
  return 0;
}

int G_D3D_ApplyViewportRect(int left, int top, int right, int bottom) {
  // Right and bottom are exclusive: 10 to 110 gives a width of 100. The depth range is the full 0
  // to 1.
  const ZkD3D9Viewport v = {uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top), 0.0f, 1.0f};
  return G_D3D_ApplyViewport(&v);
}

int G_D3D_ApplyRenderTarget(IDirect3DSurface9* surface, int index) {
  if (!D3D9_HasDevice() || index < 0 || index >= D3D9_RENDER_TARGETS) return -1;
  if (!C.force && C.renderTargets[index] == surface) return 0;
  D3D9_FlushBeforeChange();
  const int32_t hr = D.SetRenderTarget(uint32_t(index), surface);
  C.renderTargets[index] = surface;
  // Direct3D 9 resets its viewport to the whole surface when target 0 changes. Applying the same
  // rectangle here keeps the mirror in step; the other targets have no effect on the viewport.
  if (index == 0 && surface != nullptr) {
    uint32_t width = 0, height = 0;
    D.GetSurfaceSize(surface, &width, &height);
    G_D3D_ApplyViewportRect(0, 0, int(width), int(height));
  }
  return Result(hr);
}

// ---------------------------------------------------------------------------------------
// Lights and material

int G_D3D_ApplyMaterial(const ZkD3D9Material* material) {
  if (!D3D9_HasDevice()) return 0;
  const int32_t* options = g_GraphicsState.materialSource;  // the core's material-option words
  // The option words come from the graphics core and not from the argument, so the same material
  // must be sent again if only those words changed.
  const bool differs = std::memcmp(options, C.materialOptions, sizeof(C.materialOptions)) != 0 ||
                       std::memcmp(material, &C.material, sizeof(ZkD3D9Material)) != 0;
  if (!differs && !C.force) return 0;
  if (differs && !C.force) D3D9_FlushBeforeChange();
  C.material = *material;
  std::memcpy(C.materialOptions, options, sizeof(C.materialOptions));
  // Ambient and emissive are missing from these registers because
  // G_D3D_UpdateLightMaterialConstants folds them into the light and global terms. It reads
  // C.material, which therefore has to be stored before.
  const float regs[3][4] = {
      {material->diffuse.r, material->diffuse.g, material->diffuse.b, material->diffuse.a},
      {material->specular.r, material->specular.g, material->specular.b, material->specular.a},
      {material->power, float(options[0]), float(options[1]), float(options[2])}};
  Consts(D3D9_CONST_VS_FLOAT, 11, regs, 3);
  Consts(D3D9_CONST_PS_FLOAT, 2, regs, 3);
  G_D3D_UpdateLightMaterialConstants();
  return Result(D.SetMaterial(material));
}

void G_D3D_UpdateLightMaterialConstants() {
  const ColorF& ma = C.material.ambient;
  // Vertex registers exist for lights 0 to 3 only, while the second pixel block covers 0 to 5.
  // Disabled lights are skipped, so their registers are brought up to date when
  // D3D9Cache_ApplyLightEnable calls this again.
  for (int32_t i = 0; i <= C.highestLight && i < 6; i++) {
    if (C.lightEnable[i] == 0) continue;
    const ColorF& la = C.lights[i].ambient;
    const float product[4] = {ma.r * la.r, ma.g * la.g, ma.b * la.b, ma.a * la.a};
    if (i < 4) {
      // The target is the ambient slot of the light's block: the block starts at 14 + 7 * i and
      // ambient is its fifth register, hence 18 + 7 * i. The product of light and material
      // replaces the plain light colour there.
      Consts(D3D9_CONST_VS_FLOAT, 18 + 7 * i, product, 1);
      Consts(D3D9_CONST_PS_FLOAT, 11 + 3 * i, product, 1);
    }
    Consts(D3D9_CONST_PS_FLOAT, 36 + 7 * i, product, 1);
  }
  const ColorF& e = C.material.emissive;
  // This is the part of the lighting that depends on no light: global ambient times material
  // ambient plus emissive. For example, 0.2 * 0.5 + 0.1 gives 0.2.
  const float global[4] = {C.ambient[0] * ma.r + e.r, C.ambient[1] * ma.g + e.g, C.ambient[2] * ma.b + e.b,
                           C.ambient[3] * ma.a + e.a};
  Consts(D3D9_CONST_VS_FLOAT, 1, global, 1);
  Consts(D3D9_CONST_PS_FLOAT, 1, global, 1);
}

int D3D9Cache_ApplyLightEnable(int index, int flag) {
  if (!D3D9_HasDevice()) return 0;
  D3D9_FlushBeforeChange();
  if (index >= 0 && index < D3D9_LIGHTS) {
    C.lightEnable[index] = flag;
    if (flag == 1) {
      if (index > C.highestLight) C.highestLight = index;
    } else if (index == C.highestLight) {
      // When the highest light goes off, the bound drops to the next enabled one below it,
      // stopping at 0. With lights 0, 2 and 5 on, switching off 5 gives 2. Index 0 can thus mean
      // that no light is on, so loops still have to test the enable flag.
      int32_t h = index;
      while (h > 0 && C.lightEnable[h] == 0) h--;
      C.highestLight = h;
    }
    G_D3D_UpdateLightMaterialConstants();
    // Each light has three bool registers from 4 on: enabled, has a position, is a spot. Four
    // lights fill registers 4 to 15, the end of the file, which is why higher lights have none.
    if (D3D9_ShadersUsable() && index < 4) ConstBool(4 + 3 * index, flag);
  }
  G_D3D_UpdateModelShaderIndex();
  return Result(D.LightEnable(uint32_t(index), flag));
}

int D3D9Cache_ApplyLightParam(int index, const ZkD3D9Light* light) {
  if (!D3D9_HasDevice()) return 0;
  D3D9_FlushBeforeChange();
  if (index >= 0 && index < D3D9_LIGHTS) C.lights[index] = *light;
  if (index >= 0 && index < 6) {
    float block[7][4];
    const Mat4F& view = g_GraphicsState.view.f;
    LightBlock(*light, view, view, block);
    if (index < 4) {
      Consts(D3D9_CONST_VS_FLOAT, 14 + 7 * index, block, 7);
      // Only the three colour registers go here, starting at the third row of the block; the
      // complete block follows in the range from register 32.
      Consts(D3D9_CONST_PS_FLOAT, 9 + 3 * index, block[2], 3);
    }
    Consts(D3D9_CONST_PS_FLOAT, 32 + 7 * index, block, 7);
    // This must come after the block is written: the block carries the light's plain ambient
    // colour, and for an enabled light this call overwrites it with the product with the material.
    G_D3D_UpdateLightMaterialConstants();
  }
  if (index >= 0 && index < 4) {
    // Type 1 is a point light, 2 a spot and 3 a directional light. A spot at index 1 sets
    // registers 8 and 9, a point light sets only 8, and a directional light clears both.
    ConstBool(5 + 3 * index, light->type == 1 || light->type == 2);
    ConstBool(6 + 3 * index, light->type == 2);
  }
  G_D3D_UpdateModelShaderIndex();
  return Result(D.SetLight(uint32_t(index), light));
}

int D3D9Cache_ApplyViewMatrix(const Mat4F* matrix) {
  if (!D3D9_HasDevice()) return 0;
  D.SetTransform(ZK_D3DTS_VIEW, matrix);
  float t[16];
  Transposed(matrix, t);
  Consts(D3D9_CONST_VS_FLOAT, 6, t, 4);
  for (int32_t i = 0; i < 6; i++) {
    float block[7][4];
    LightBlock(C.lights[i], g_GraphicsState.view.f, *matrix, block);
    // Only position and direction depend on the view, so just the first two registers are written.
    // Writing all seven would replace the ambient products with the plain light colours.
    if (i < 4) Consts(D3D9_CONST_VS_FLOAT, 14 + 7 * i, block, 2);
    Consts(D3D9_CONST_PS_FLOAT, 32 + 7 * i, block, 2);
  }
  return 0;
}

int D3D9Cache_ApplyWorldMatrix(const Mat4F* matrix) {
  if (!D3D9_HasDevice()) return 0;
  D.SetTransform(ZK_D3DTS_WORLD, matrix);
  float t[16];
  Transposed(matrix, t);
  Consts(D3D9_CONST_VS_FLOAT, 94, t, 4);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Pipeline

int G_D3D_ApplyIndexBuffer(IDirect3DIndexBuffer9* buffer) {
  if (!C.force && C.indexBuffer == buffer) return 0;
  if (!D3D9_HasDevice()) return -1;
  // Null is recorded without a device call. The next real buffer then differs from the mirror and
  // is bound.
  if (buffer != nullptr) D.SetIndices(buffer);
  C.indexBuffer = buffer;
  return 0;
}

int G_D3D_ApplyVertexBuffer(IDirect3DVertexBuffer9* buffer, int stride) {
  // The stride is part of the comparison, because the same buffer read with another vertex size
  // has to be bound again.
  if (!C.force && C.vertexBuffer == buffer && C.stride == stride) return 0;
  if (!D3D9_HasDevice()) return -1;
  if (buffer != nullptr) D.SetStreamSource(0, buffer, 0, uint32_t(stride));
  C.vertexBuffer = buffer;
  C.stride = stride;
  return 0;
}

int G_D3D_ApplyFVF(uint32_t fvf) {
  if (!D3D9_HasDevice()) return -1;
  // A vertex format and a declaration are alternatives, so choosing one clears the mirror of the
  // other. An fvf of 0 is only recorded unless a forced reapply is running.
  if (C.vertexDeclaration != nullptr || C.force) {
    D.SetVertexDeclaration(nullptr);
    C.vertexDeclaration = nullptr;
  }
  if (fvf != 0 || C.force) D.SetFVF(fvf);
  C.fvf = fvf;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_ApplyVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  if (!D3D9_HasDevice()) return -1;
  if (C.vertexDeclaration != declaration || C.force) {
    D.SetVertexDeclaration(declaration);
    C.vertexDeclaration = declaration;
  }
  C.fvf = 0;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_ApplyVertexDeclByType(int tangent, int skinning, int coords) {
  if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || coords < 0 || coords > 8) return -1;
  // The table is laid out as 2 tangent forms by 3 skinning forms by 9 coordinate counts. The
  // highest combination 1, 2, 8 gives 27 + 18 + 8 = 53, the last of 54 entries, so the range check
  // above keeps the index inside.
  return G_D3D_ApplyVertexDeclaration(I.modelDeclarations[tangent * 27 + skinning * 9 + coords]);
}

int G_D3D_ApplyVertexShader(IDirect3DVertexShader9* shader, int kind) {
  if (!C.force && C.vertexShader == shader) return 0;
  if (!D3D9_HasDevice()) return -1;
  D.SetVertexShader(shader);
  C.vertexShader = shader;
  C.vertexShaderKind = kind;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_ApplyPixelShader(IDirect3DPixelShader9* shader, int kind) {
  if (!C.force && C.pixelShader == shader) return 0;
  if (!D3D9_HasDevice()) return -1;
  D.SetPixelShader(shader);
  C.pixelShader = shader;
  C.pixelShaderKind = kind;
  if (kind == 0) C.stateChanged = 1;
  return 0;
}

namespace {

// The device shader of a live user Shader handle of the given kind; false for a bad handle.
bool UserShader(int handle, int kind, void** shader) {
  const ShaderRecord* record =
      reinterpret_cast<const ShaderRecord*>(GetLoadedHandleObject(handle, HANDLETYPE_SHADER));
  // The kind check stops a pixel shader handle from being used as a vertex shader and the reverse:
  // the callers pass 0 for vertex and 1 for pixel.
  if (record == nullptr || record->kind != kind) return false;
  // The device pointer is stored in the first bytes of a raw byte area, so it is copied out
  // instead of being read through a cast pointer.
  std::memcpy(shader, record->area.bytes, sizeof(void*));
  return true;
}

}  // namespace

int G_D3D_ApplyUserVertexShader(int handle) {
  void* shader = nullptr;
  // The handle is checked before the device, so a bad handle gives -1 even when there is no
  // device, while a valid one then returns 0.
  if (!UserShader(handle, 0, &shader)) return -1;
  if (D3D9_HasDevice() && (C.vertexShader != shader || C.force)) {
    D.SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader));
    C.vertexShader = static_cast<IDirect3DVertexShader9*>(shader);
    C.vertexShaderKind = 0;
    C.stateChanged = 1;
  }
  return 0;
}

int G_D3D_ApplyUserPixelShader(int handle) {
  void* shader = nullptr;
  if (!UserShader(handle, 1, &shader)) return -1;
  if (D3D9_HasDevice() && (C.pixelShader != shader || C.force)) {
    D.SetPixelShader(static_cast<IDirect3DPixelShader9*>(shader));
    C.pixelShader = static_cast<IDirect3DPixelShader9*>(shader);
    C.pixelShaderKind = 0;
    C.stateChanged = 1;
  }
  return 0;
}

int G_D3D_ClearVertexShader(int keepLibraryShader) {
  if (!D3D9_HasDevice()) return -1;
  // Kind 1 marks a shader of the library itself. A caller that can go on using it passes
  // keepLibraryShader and saves an unbind that would soon be undone.
  if (C.vertexShaderKind == 1 && keepLibraryShader && !C.force) return 0;
  if (!C.force && C.vertexShader == nullptr && C.vertexDeclaration == nullptr) return 0;
  if (C.force || C.vertexShader != nullptr) D.SetVertexShader(nullptr);
  if (C.force || C.vertexDeclaration != nullptr) D.SetVertexDeclaration(nullptr);
  C.vertexShader = nullptr;
  C.vertexDeclaration = nullptr;
  C.vertexShaderKind = 0;
  C.fvf = 0;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_ClearPixelShader(int keepLibraryShader) {
  if (!D3D9_HasDevice()) return -1;
  if (C.pixelShaderKind == 1 && keepLibraryShader && !C.force) return 0;
  if (!C.force && C.pixelShader == nullptr) return 0;
  D.SetPixelShader(nullptr);
  C.pixelShader = nullptr;
  C.pixelShaderKind = 0;
  C.stateChanged = 1;
  return 0;
}

void G_D3D_RestoreTexCoordIndices() {
  // The loop is bounded both by the mirror array and by the number of stages the device supports.
  // Each stage goes back to reading the coordinate set with its own number.
  for (int32_t s = 0; s < D3D9_STAGES && uint32_t(s) < I.maxTextureBlendStages; s++) {
    if (C.stages[s].texCoordIndex != s || C.force) {
      D.SetTextureStageState(uint32_t(s), ZK_D3DTSS_TEXCOORDINDEX, uint32_t(s));
      C.stages[s].texCoordIndex = s;
    }
  }
}

int G_D3D_ApplyFixedBaseStates() {
  if (!D3D9_HasDevice()) return -1;
  if (!C.force) D3D9_FlushBeforeChange();
  for (int32_t s = 0; s < 4; s++) {
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSU, uint32_t(C.addressU[s]));
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSV, uint32_t(C.addressV[s]));
  }
  // Stages 1 and 2 read the second coordinate set here, unlike the one-to-one order of
  // G_D3D_RestoreTexCoordIndices. The mirror records this, so that function can see which stages
  // to put back.
  static const int32_t kCoords[4] = {0, 1, 1, 0};
  for (int32_t s = 0; s < 4; s++) {
    D.SetTextureStageState(uint32_t(s), ZK_D3DTSS_TEXCOORDINDEX, uint32_t(kCoords[s]));
    C.stages[s].texCoordIndex = kCoords[s];
  }
  if (I.stageTempRegister) {
    for (int32_t s = 0; s < 4; s++) {
      D.SetTextureStageState(uint32_t(s), ZK_D3DTSS_RESULTARG, ZK_D3DTA_CURRENT);
      C.stages[s].resultToTemp = 0;
    }
  }
  RS(ZK_D3DRS_SHADEMODE, uint32_t(C.shadeMode));
  RS(ZK_D3DRS_LIGHTING, uint32_t(C.lighting));
  // Culling is switched off on the device without touching C.cullMode. G_D3D_ReapplyAllStates
  // calls G_D3D_ApplyCullMode after this function, and that order brings the mirrored mode back.
  RS(ZK_D3DRS_CULLMODE, ZK_D3DCULL_NONE);
  RS(ZK_D3DRS_DITHERENABLE, 0);
  D3D9_WriteBaseConstants();
  G_D3D_ClearVertexShader(0);
  G_D3D_ClearPixelShader(0);
  // Forgetting the bound buffers makes the next real buffer differ from the mirror, so it is bound
  // anew.
  C.vertexBuffer = nullptr;
  C.stride = 0;
  C.indexBuffer = nullptr;
  return 0;
}

void G_D3D_ReapplyAllStates() {
  if (!D3D9_HasDevice()) return;
  // While this is set, setters skip their comparison with the mirror. Without it, passing the
  // mirrored values back in would look like no change and nothing would reach the device.
  C.force = 1;
  C.stateChanged = 1;
  G_D3D_ApplyFogEnable(C.fogEnable);
  // The setter writes the mirror it is being fed from, so it gets a local copy. The scissor
  // rectangle and the material are handled the same way.
  const ZkD3D9Viewport viewport = C.viewport;
  G_D3D_ApplyViewport(&viewport);
  const ZkD3D9Rect scissor = C.scissor;
  G_D3D_ApplyScissorRect(&scissor);
  G_D3D_SetDrawTexture(C.drawTexture);
  G_D3D_ApplyFixedBaseStates();
  G_D3D_ApplyDrawMode(C.drawMode);
  G_D3D_ApplyBlendState(nullptr, 0, 0, 0);
  G_D3D_ApplyBlendState(nullptr, 0, 0, 1);
  G_D3D_ApplyZEnable(C.zEnable);
  G_D3D_ApplyZWrite(C.zWrite);
  G_D3D_ApplyZFunc(C.zFunc);
  G_D3D_ApplyDepthBias(C.depthBias);
  G_D3D_ApplyFillMode(C.fillMode);
  G_D3D_ApplyCullMode(C.cullMode);
  G_D3D_ApplyShadeMode(C.shadeMode);
  const ZkD3D9Material material = C.material;
  G_D3D_ApplyMaterial(&material);
  G_D3D_ApplySpecularEnable(C.specularEnable);
  G_D3D_ApplyVertexDiffuseUse(C.vertexDiffuseUse);
  G_D3D_ApplyVertexSpecularUse(C.vertexSpecularUse);
  D3D9ShaderConstantTable& t = g_D3D9ShaderConstants;
  for (int32_t f = 0; f < D3D9_CONST_FILES; f++) {
    // The registers come from the device image and not from the sets, which restores what was last
    // sent, including registers whose set has since been released.
    G_D3D_UploadShaderConstRange(&t, f, 0, t.device[f].values, t.device[f].registerCount);
  }
  C.force = 0;
}

// ---------------------------------------------------------------------------------------
// Vertex batch and scenes

uint8_t* D3D9Batch_Buffer(int32_t index) {
  switch (index) {
    case 0:
      return g_batchA;
    case 1:
      return g_batchB;
    case 2:
      return g_batchC;
    case 3:
      return g_batchD;
    default:
      return nullptr;
  }
}

namespace {

// Draws what the batch holds (when anything may be drawn) and empties it.
void DrawPending() {
  const int32_t slot = D3D9Batch_Slot();
  const D3D9BatchSlot& s = g_D3D9BatchSlots[slot];
  // The callback is optional; without one, no end is taken to be requested.
  const bool endRequested = D.IsEndRequested != nullptr && D.IsEndRequested() != 0;
  if (B.vertexCount > 0 && !endRequested && !B.skipDraw && B.slotBuffer[slot] != nullptr) {
    // The scene must be open before the draw call, and the vertex input is selected just before
    // it, because the layout has to match the slot's stride.
    G_D3D_EnsureSceneBegun();
    const uint32_t primitives = G_D3D_PrimitiveCount(B.primitiveType, B.vertexCount);
    G_D3D_SelectVertexInput(s.inputKind);
    D.DrawPrimitiveUP(B.primitiveType, primitives, B.slotBuffer[slot], uint32_t(s.stride));
    g_GraphicsState.drawCallsThisFrame++;
  }
  // The batch is emptied even if nothing was drawn. Vertices are therefore dropped, not kept,
  // while drawing is skipped or an end has been requested.
  B.vertexCount = 0;
  B.writePointer = B.slotBuffer[slot];
}

}  // namespace

int D3D9Batch_Flush() {
  if (!D3D9_HasDevice()) return -1;
  DrawPending();
  return 0;
}

void G_D3D_EnsureSceneBegun() {
  // Calls may repeat freely, since an open scene makes this return at once.
  if (!D3D9_HasObject() || B.sceneOpen) return;
  D.BeginScene();
  B.sceneOpen = 1;
  C.drawFlags = 0;
}

void G_D3D_EnsureSceneEnded() {
  if (!D3D9_HasObject() || !B.sceneOpen) return;
  D.EndScene();
  B.sceneOpen = 0;
}

uint8_t* D3D9Batch_Append(int32_t kind, int32_t type, int32_t count) {
  // A held-back model draw was issued earlier than these vertices, so it has to be drawn first to
  // keep the order on screen.
  if (g_ModelState.heldBackModel != nullptr) VQ7_FlushDrawPack();
  const int32_t slot = D3D9Batch_Slot();
  // Only vertices of the same kind and primitive type can share one draw call. The limit counts
  // equality as full: with capacity 100 and 90 held, adding 10 draws the 90 first.
  if (B.batchKind != kind || B.primitiveType != type ||
      B.vertexCount + count >= g_D3D9BatchSlots[slot].capacity) {
    DrawPending();
    B.batchKind = kind;
    B.primitiveType = type;
    // The slot is asked for again after batchKind has changed, so that the pointer, stride and
    // capacity used from here on belong to the new batch.
    B.writePointer = B.slotBuffer[D3D9Batch_Slot()];
  }
  const D3D9BatchSlot& s = g_D3D9BatchSlots[D3D9Batch_Slot()];
  // A request as large as a whole slot cannot fit even after the flush, so the caller gets null
  // and must handle it.
  if (B.writePointer == nullptr || count >= s.capacity) return nullptr;
  uint8_t* out = B.writePointer;
  // The space is counted as filled before the caller has written it. The caller must write all
  // count vertices before anything triggers the next flush, and must not use the pointer after
  // that.
  B.writePointer += size_t(count) * size_t(s.stride);
  B.vertexCount += count;
  return out;
}

void G_D3D_SelectVertexInput(int kind) {
  if (kind < 0 || kind >= D3D9_VERTEX_INPUT_KINDS) return;
  const D3D9VertexInputKind& k = g_D3D9VertexInputKinds[kind];
  // The shader vertex has no FVF form: its declaration describes it.
  if (kind == 8 && I.baseDeclarations[8] != nullptr) {
    G_D3D_ApplyVertexDeclaration(I.baseDeclarations[8]);
    return;
  }
  // NOTE: the graphics core has no device-clipping switch: it is off, so 2D drawing runs on
  // flexible vertex formats.
  const bool deviceClipping = false;
  if (!D3D9_ShadersUsable() || I.base2DVertexShader == nullptr || !deviceClipping ||
      g_GraphicsState.mode2D == 0 || k.fvfOnly || I.baseDeclarations[kind] == nullptr) {
    G_D3D_ApplyFVF(k.fvf);
    return;
  }
  if (C.vertexShader != I.base2DVertexShader || C.force) {
    D.SetVertexShader(I.base2DVertexShader);
    C.vertexShader = I.base2DVertexShader;
    C.stateChanged = 1;
    C.vertexShaderKind = 1;
  }
  G_D3D_ApplyVertexDeclaration(I.baseDeclarations[kind]);
}

// ---------------------------------------------------------------------------------------
// Shader constant table

namespace {

struct FileShape {
  int32_t count, size;
};
// Each row gives the register count and the bytes per register: four components take 16 bytes, a
// bool takes 4. The largest file is 256 * 16 = 4096 bytes, which is why the 4096-byte scratch
// buffers below can hold any valid range.
constexpr FileShape kFiles[D3D9_CONST_FILES] = {{256, 16}, {16, 16}, {16, 4}, {224, 16}, {16, 16}, {16, 4}};

bool ValidRange(int file, int first, int count) {
  // A count of 0 passes this test, so callers check for it themselves. For a bool file, first 14
  // with count 3 ends at 17 and is rejected.
  return file >= 0 && file < D3D9_CONST_FILES && first >= 0 && count >= 0 && first + count <= kFiles[file].count;
}

// Register values gathered from their owners; registers without one take `fallback`'s value
// (zeros when it is null).
void Gather(const D3D9ShaderConstantTable* t, int file, int first, int count, const D3D9ConstBlock* fallback,
            uint8_t* out) {
  const int32_t size = kFiles[file].size;
  for (int32_t r = first; r < first + count; r++) {
    uint8_t* dest = out + size_t(r - first) * size_t(size);
    const uint8_t owner = t->owner[file][r];
    if (owner != 255) {
      std::memcpy(dest, t->blocks[file][owner].values + size_t(r) * size_t(size), size_t(size));
    } else if (fallback != nullptr) {
      std::memcpy(dest, fallback->values + size_t(r) * size_t(size), size_t(size));
    } else {
      std::memset(dest, 0, size_t(size));
    }
  }
}

}  // namespace

int D3D9_DeviceRegisterLimit(int file) {
  switch (file) {
    case D3D9_CONST_VS_FLOAT:
      return 256;
    case D3D9_CONST_PS_FLOAT:
      // The low word holds the shader version, so the mask drops the marker above it: 0xFFFF0300
      // becomes 0x300 and allows 224 registers, while 0xFFFF0200 allows 32.
      return (I.pixelShaderVersion & 0xFFFF) >= 0x300 ? 224 : 32;
    default:
      return 16;
  }
}

int G_D3D_InitShaderConstTable(D3D9ShaderConstantTable* t) {
  std::memset(t, 0, sizeof(*t));
  // The value 255 means that no set owns the register. Zero cannot serve for that, as it is the
  // number of a real set.
  std::memset(t->owner, 255, sizeof(t->owner));
  for (int32_t f = 0; f < D3D9_CONST_FILES; f++) {
    for (int32_t s = 0; s < D3D9_CONST_SETS; s++) {
      t->blocks[f][s].registerCount = kFiles[f].count;
      t->blocks[f][s].registerSize = kFiles[f].size;
    }
    t->device[f].registerCount = kFiles[f].count;
    t->device[f].registerSize = kFiles[f].size;
  }
  return 0;
}

int G_D3D_EditConstUseArea(D3D9ConstBlock* block, int add, int first, int count) {
  if (count <= 0) return 0;
  // Areas are half-open ranges kept in ascending order without overlap. The new list is built
  // aside and copied back at the end, because the old one is still being read.
  const int32_t a = first, b = first + count;
  uint16_t result[256][2];
  int32_t n = 0;
  auto put = [&](int32_t start, int32_t end) {
    if (n < 256 && start < end) {
      result[n][0] = uint16_t(start);
      result[n][1] = uint16_t(end);
      n++;
    }
  };
  if (add) {
    int32_t start = a, end = b;
    bool placed = false;
    for (int32_t i = 0; i < block->areaCount; i++) {
      const int32_t s = block->areas[i][0], e = block->areas[i][1];
      // The strict comparison lets touching areas merge as well: with 0-4 and 8-12 present, adding
      // 4-8 first grows to 0-8 and then to 0-12, leaving a single area.
      if (e < start) {
        put(s, e);
      } else if (s > end) {
        // The first area behind the new range is the point where the range must go in to keep the
        // list sorted. If there is none, it is added after the loop.
        if (!placed) {
          put(start, end);
          placed = true;
        }
        put(s, e);
      } else {
        // Overlapping or touching: merge into the new range.
        if (s < start) start = s;
        if (e > end) end = e;
      }
    }
    if (!placed) put(start, end);
  } else {
    for (int32_t i = 0; i < block->areaCount; i++) {
      const int32_t s = block->areas[i][0], e = block->areas[i][1];
      if (e <= a || s >= b) {
        put(s, e);
        continue;
      }
      // An area that reaches past the removed range on either side keeps those parts. Removing 4-6
      // from 2-10 leaves 2-4 and 6-10, so one area can become two.
      if (s < a) put(s, a);
      if (e > b) put(b, e);
    }
  }
  std::memcpy(block->areas, result, sizeof(result[0]) * size_t(n));
  block->areaCount = n;
  return 0;
}

int G_D3D_UploadShaderConstRange(D3D9ShaderConstantTable* t, int file, int first, const void* values, int count) {
  if (!D3D9_HasDevice()) return -1;
  if (!ValidRange(file, first, count) || count == 0) return 0;
  const int32_t size = kFiles[file].size;
  uint8_t gathered[4096];
  // Null asks for the values to be gathered from the current owners, with zeros for registers that
  // have none.
  if (values == nullptr) {
    Gather(t, file, first, count, nullptr, gathered);
    values = gathered;
  }
  if (g_GraphicsState.shadersAvailable == 1) {
    // NOTE: a device takes only the registers its shader model has (32 pixel float
    // registers on 2.0); a longer upload would be refused as a whole.
    const int32_t limit = D3D9_DeviceRegisterLimit(file);
    // With a limit of 32, first 30 and count 4 send two registers. With first 40 the result is
    // negative and nothing is sent.
    const int32_t sent = first + count <= limit ? count : limit - first;
    if (sent > 0) D.SetShaderConstants(file, uint32_t(first), values, uint32_t(sent));
  }
  // The image takes the whole range, including registers beyond the device limit. The copy must
  // allow overlap, because G_D3D_ReapplyAllStates passes the image itself as the source.
  std::memmove(t->device[file].values + size_t(first) * size_t(size), values, size_t(count) * size_t(size));
  return 0;
}

int G_D3D_WriteShaderConsts(D3D9ShaderConstantTable* t, int file, int set, int first, const void* values, int count,
                            int useArea) {
  if (!ValidRange(file, first, count) || set < 0 || set >= D3D9_CONST_SETS || count == 0) return 0;
  D3D9ConstBlock& block = t->blocks[file][set];
  // Without the use area the values are still stored and marked as used, but
  // G_D3D_SelectShaderConstSets does not count the range when it next assigns owners.
  if (useArea) G_D3D_EditConstUseArea(&block, 1, first, count);
  const int32_t size = kFiles[file].size;
  std::memcpy(block.values + size_t(first) * size_t(size), values, size_t(count) * size_t(size));
  bool mixed = false;
  for (int32_t r = first; r < first + count; r++) {
    t->used[file][set][r] = 1;
    if (!t->setActive[set]) continue;
    uint8_t& owner = t->owner[file][r];
    // A higher set number wins. A set takes a register that is free, its own or held by a lower
    // set, and leaves it alone when a higher set owns it.
    if (owner == 255 || owner <= set) {
      owner = uint8_t(set);
    } else {
      mixed = true;
    }
  }
  // If a higher set owns part of the range, the caller's values must not go out as they are.
  // Should set 1 own register 11 while set 0 writes 10 to 12, the null makes the upload take 11
  // from set 1 and the others from set 0. The owners must be updated before this.
  if (t->setActive[set]) G_D3D_UploadShaderConstRange(t, file, first, mixed ? nullptr : values, count);
  return 0;
}

int G_D3D_ReleaseShaderConstRange(D3D9ShaderConstantTable* t, int file, int set, int first, int count) {
  if (!ValidRange(file, first, count) || set < 0 || set >= D3D9_CONST_SETS || count == 0) return 0;
  G_D3D_EditConstUseArea(&t->blocks[file][set], 0, first, count);
  bool lowered = false;
  for (int32_t r = first; r < first + count; r++) {
    t->used[file][set][r] = 0;
    uint8_t& owner = t->owner[file][r];
    if (owner != set) continue;
    owner = 255;
    // The search runs downwards, so the register passes to the nearest lower set that has written
    // it, in keeping with the rule that the higher set wins.
    for (int32_t below = set - 1; below >= 0; below--) {
      if (t->used[file][below][r]) {
        owner = uint8_t(below);
        lowered = true;
        break;
      }
    }
  }
  // If no register passed to a lower set, the device already has the right values and nothing is
  // sent.
  if (lowered) {
    // Registers left without an owner keep what the device has.
    uint8_t gathered[4096];
    Gather(t, file, first, count, &t->device[file], gathered);
    G_D3D_UploadShaderConstRange(t, file, first, gathered, count);
  }
  return 0;
}

int G_D3D_SelectShaderConstSets(D3D9ShaderConstantTable* t, int mask) {
  if (!D3D9_HasDevice()) return -1;
  if (mask == t->activeMask) return 0;
  t->activeMask = mask;
  for (int32_t s = 0; s < D3D9_CONST_SETS; s++) t->setActive[s] = (mask >> s) & 1;
  uint8_t owners[D3D9_CONST_FILES][256];
  std::memset(owners, 255, sizeof(owners));
  // Going up through the sets lets a later one overwrite an earlier one, which gives the same
  // priority of the higher set as G_D3D_WriteShaderConsts.
  for (int32_t s = 0; s < D3D9_CONST_SETS; s++) {
    if (!t->setActive[s]) continue;
    for (int32_t f = 0; f < D3D9_CONST_FILES; f++) {
      const D3D9ConstBlock& block = t->blocks[f][s];
      for (int32_t i = 0; i < block.areaCount; i++) {
        for (int32_t r = block.areas[i][0]; r < block.areas[i][1] && r < kFiles[f].count; r++) owners[f][r] = uint8_t(s);
      }
    }
  }
  uint8_t old[D3D9_CONST_FILES][256];
  std::memcpy(old, t->owner, sizeof(old));
  // The new owners must be in the table before the uploads below, since Gather reads them from
  // there. The old ones are kept aside to find what changed.
  std::memcpy(t->owner, owners, sizeof(owners));
  for (int32_t f = 0; f < D3D9_CONST_FILES; f++) {
    int32_t r = 0;
    while (r < kFiles[f].count) {
      // A register with the same owner as before already has its value on the device, and one
      // without an owner keeps what is there.
      if (owners[f][r] == 255 || owners[f][r] == old[f][r]) {
        r++;
        continue;
      }
      // Neighbouring registers with a changed owner are joined into one upload. They may belong to
      // different sets, because Gather looks up the owner of each register.
      const int32_t start = r;
      while (r < kFiles[f].count && owners[f][r] != 255 && owners[f][r] != old[f][r]) r++;
      uint8_t gathered[4096];
      Gather(t, f, start, r - start, nullptr, gathered);
      G_D3D_UploadShaderConstRange(t, f, start, gathered, r - start);
    }
  }
  return 0;
}

void D3D9_WriteBaseConstants() {
  // Register 0 of both float files holds small constants that shaders can pick by component. The
  // light, fog and material writes start at register 1, so they leave it intact.
  static const float kVertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static const float kPixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  Consts(D3D9_CONST_VS_FLOAT, 0, kVertexBase, 1);
  Consts(D3D9_CONST_PS_FLOAT, 0, kPixelBase, 1);
}
