// ZkGraphicsD3D9Draw: the draw settings and the draw preparation, the blend and
// texture-stage state, the device's base states and the shapes of the Direct3D 9 back end
// (see ZkGraphicsD3D9State.h).
// Pure: the device through g_D3D9Calls; the graphics core's GraphicsState, lights, Graph and
// ShadowMap records, scratch buffers and circle span table.
#include <cstring>
#include <utility>

#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkLog.h"
#include "ZkModel.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsD3D9Draw.cpp"

namespace {

// Short names for the shared globals. The setters write wishes and dirty marks into the cache,
// G_D3D_PrepareDraw and G_D3D_ApplyBlendState turn them into device calls, and the shapes append
// to the batch.
D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9VertexBatch& B = g_D3D9VertexBatch;
D3D9DeviceInfo& I = g_D3D9DeviceInfo;
D3D9DeviceCalls& D = g_D3D9Calls;

// Common prologue of the draw-setting setters: false when nothing is to be done (with
// *result set).
bool BeginSetting(bool equal, bool flushUnlessForced, int* result) {
  // The order of tests matters. No device gives -1 even for an equal value, an equal value gives 0
  // unless C.force is up, and only a real change reaches the flush. With flushUnlessForced true a
  // forced call skips the flush; with false the flush happens either way.
  if (!D3D9_HasDevice()) {
    *result = -1;
    return false;
  }
  if (!C.force && equal) {
    *result = 0;
    return false;
  }
  if (flushUnlessForced ? !C.force : true) D3D9_FlushBeforeChange();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Draw settings

int G_D3D_SetDrawBlendMode(int blendMode, int alphaTest, int alphaBlend) {
  int result;
  // The flush inside BeginSetting comes before the fields change, so vertices already batched are
  // drawn with the old mode. Nothing goes to the device here; the dirty mark makes a later
  // G_D3D_ApplyBlendState derive the state.
  if (!BeginSetting(C.blendMode == blendMode && C.texAlphaTest == alphaTest && C.texAlphaBlend == alphaBlend, false,
                    &result)) {
    return result;
  }
  C.blendMode = blendMode;
  C.texAlphaTest = alphaTest;
  C.texAlphaBlend = alphaBlend;
  C.blendStateDirty = 1;
  C.stateChanged = 1;
  return 0;
}

// Mode -1 means no setting of the caller's own, and the blend derivation then chooses the alpha
// test itself. Another mode overrides that choice, with the reference beside it.
int G_D3D_SetAlphaTestParam(int mode, int reference) {
  int result;
  if (!BeginSetting(C.alphaTestMode == mode && C.alphaTestRef == reference, false, &result)) return result;
  C.alphaTestMode = mode;
  C.alphaTestRef = reference;
  C.blendStateDirty = 1;
  C.stateChanged = 1;
  return 0;
}

namespace {

// The field must be one the blend derivation reads, since a change raises blendStateDirty and with
// it a full new derivation at the next prepared draw.
int SetFlagSetting(int32_t* field, int flag) {
  int result;
  if (!BeginSetting(*field == flag, false, &result)) return result;
  *field = flag;
  C.blendStateDirty = 1;
  C.stateChanged = 1;
  return 0;
}

}  // namespace

int G_D3D_SetIgnoreTextureColor(int flag) { return SetFlagSetting(&C.ignoreTextureColor, flag); }
int G_D3D_SetUseVertexColor(int flag) { return SetFlagSetting(&C.useVertexColor, flag); }
int G_D3D_SetUseVertexAlpha(int flag) { return SetFlagSetting(&C.useVertexAlpha, flag); }
int G_D3D_SetKeepDestAlpha(int flag) { return SetFlagSetting(&C.keepDestAlpha, flag); }

int G_D3D_SetDrawTexture(IDirect3DBaseTexture9* texture) {
  int result;
  if (!BeginSetting(C.drawTexture == texture, true, &result)) return result;
  // Going from no texture to a texture, or back, changes the whole stage program, so the blend
  // state is derived anew. Swapping one texture for another raises textureDirty alone, and
  // G_D3D_ApplyBlendState then takes its short path.
  if ((C.drawTexture == nullptr) != (texture == nullptr)) C.blendStateDirty = 1;
  C.drawTexture = texture;
  C.textureDirty = 1;
  C.stateChanged = 1;
  return 0;
}

int G_D3D_SetBlendTexture(IDirect3DBaseTexture9* texture, int width, int height) {
  int result;
  if (!BeginSetting(C.blendTexture == texture, true, &result)) return result;
  if ((C.blendTexture == nullptr) != (texture == nullptr)) C.blendStateDirty = 1;
  C.blendTexture = texture;
  // The sizes are kept only for a real texture; a null one leaves the last values standing. A zero
  // side gives an inverse of 0 instead of a division by zero, and a width of 256 gives 0.00390625.
  if (texture != nullptr) {
    C.blendTextureWidth = float(width);
    C.blendTextureHeight = float(height);
    C.blendTextureInvWidth = width != 0 ? 1.0f / float(width) : 0.0f;
    C.blendTextureInvHeight = height != 0 ? 1.0f / float(height) : 0.0f;
  }
  C.textureDirty = 1;
  C.stateChanged = 1;
  return 0;
}

// Type 0 reads params[0] as the cross-fade ratio, type 1 reads border and range from params[0] and
// params[1], and type 2 reads nothing, so the array must be as long as the type needs. The values
// are compared before the flush and stored after it.
int G_D3D_SetBlendGraphParam(int type, const int* params) {
  if (!D3D9_HasDevice()) return -1;
  bool equal;
  switch (type) {
    case 0:
      equal = C.blendGraphType == 0 && C.crossFadeRatio == params[0];
      break;
    case 1:
      equal = C.blendGraphType == 1 && C.wipeBorder == params[0] && C.wipeRange == params[1];
      break;
    case 2:
      equal = C.blendGraphType == 2;
      break;
    default:
      // Always stored, never flushed.
      C.blendGraphType = type;
      C.blendStateDirty = 1;
      C.stateChanged = 1;
      return 0;
  }
  if (!C.force && equal) return 0;
  if (!C.force) D3D9_FlushBeforeChange();
  if (type == 0) C.crossFadeRatio = params[0];
  if (type == 1) {
    C.wipeBorder = params[0];
    C.wipeRange = params[1];
  }
  C.blendGraphType = type;
  C.blendStateDirty = 1;
  C.stateChanged = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Draw preparation

namespace {

// 1 unless the draw is 3D with specular light.
int32_t TwoDShaderWish(uint32_t flags) {
  return ((flags & D3D9_DRAW_3D) && (flags & D3D9_DRAW_SPECULAR)) ? 0 : 1;
}

// Kind 0 disagrees with a wish for the library's shader and kind 1 with a wish for the fixed path.
// A shader of another kind agrees with both, and without usable shaders there is nothing to
// disagree about.
bool PixelShaderDisagrees(int32_t wish) {
  return D3D9_ShadersUsable() && ((C.pixelShaderKind == 0 && wish == 1) || (C.pixelShaderKind == 1 && wish == 0));
}

}  // namespace

// Brings the device in line with the core's settings for one draw, in numbered steps that compare
// a cache mirror with the wanted value and call the device only where they differ. Both change
// marks are cleared first. The setters below raise C.stateChanged again, so after a pass that
// changed something a caller testing the mark prepares once more.
void G_D3D_PrepareDraw(uint32_t flags) {
  GraphicsState& g = g_GraphicsState;
  // 1.
  C.stateChanged = 0;
  g.settingsChanged = 0;
  // 2.
  if (!(flags & D3D9_DRAW_KEEP_SHADERS)) {
    G_D3D_ClearVertexShader(1);
    G_D3D_ClearPixelShader(1);
  }
  // 3.
  if (D3D9_HasDevice()) {
    // Only the mirrors are forgotten; the device keeps its bindings. An old pointer can therefore
    // no longer make a later bind look redundant.
    C.indexBuffer = nullptr;
    C.vertexBuffer = nullptr;
    C.stride = 0;
  }
  // 4.
  if ((flags & D3D9_DRAW_LIT) && g.lightingOff == 0) {
    if (g.lightsChanged) {
      RefreshLightsOnDevice();
    } else if (C.lighting == 0) {
      D3D9Cache_ApplyLighting(1);
    }
    if (g.materialChanged) {
      g.materialChanged = 0;
      G_D3D_ApplyMaterial(&g.material);
    }
    // The core stores "off" flags and the cache stores "use" flags, so the sense is turned round
    // here before the two are compared.
    const int32_t diffuseUse = g.vertexDiffuseOff == 0 ? 1 : 0;
    const int32_t specularUse = g.vertexSpecularOff == 0 ? 1 : 0;
    if (C.vertexDiffuseUse != diffuseUse) G_D3D_ApplyVertexDiffuseUse(diffuseUse);
    if (C.vertexSpecularUse != specularUse) G_D3D_ApplyVertexSpecularUse(specularUse);
  } else if (C.lighting == 1 && D3D9_HasDevice()) {
    C.lighting = 0;
    C.stateChanged = 1;
    G_D3D_UpdateModelShaderIndex();
    D.SetRenderState(ZK_D3DRS_LIGHTING, 0);
  }
  // 5. NOTE: the core has no specular-off setting.
  const int32_t specular = (flags & D3D9_DRAW_SPECULAR) ? 1 : 0;
  if (C.specularEnable != specular) G_D3D_ApplySpecularEnable(specular);
  // 6.
  const bool is3D = (flags & D3D9_DRAW_3D) != 0;
  const DepthSettings& depth = is3D ? g.depth3D : g.depth2D;
  // With depth in use each mirror is matched to the settings of the 2D or 3D set. Otherwise only
  // the test is switched off, and the depth function and bias stay as they were for the next draw
  // that needs them.
  if (depth.useDepth != 0) {
    if (C.zEnable != depth.useDepth) G_D3D_ApplyZEnable(depth.useDepth);
    if (C.zWrite != depth.writeDepth) G_D3D_ApplyZWrite(depth.writeDepth);
    if (C.zFunc != depth.depthFunc) G_D3D_ApplyZFunc(depth.depthFunc);
    if (C.depthBias != depth.depthBias) G_D3D_ApplyDepthBias(depth.depthBias);
  } else {
    if (C.zEnable != 0 && D3D9_HasDevice()) {
      if (!C.force) D3D9_FlushBeforeChange();
      D.SetRenderState(ZK_D3DRS_ZENABLE, 0);
      C.zEnable = 0;
      C.stateChanged = 1;
    }
    // A 2D draw without depth also stops depth writes, while a 3D one leaves the write mirror
    // alone.
    if (!is3D && C.zWrite != 0) G_D3D_ApplyZWrite(0);
  }
  // 7.
  if (C.fillMode != g.fillMode) G_D3D_ApplyFillMode(g.fillMode);
  // 8.
  const int32_t fog = (flags & D3D9_DRAW_FOG) ? g.fogEnabled : 0;
  if (C.fogEnable != fog) G_D3D_ApplyFogEnable(fog);
  // 9.
  const int32_t wish = TwoDShaderWish(flags);
  // A draw with a caller's shader skips the blend settings below, since G_D3D_PrepareShaderDraw
  // builds its own record for them after this returns.
  if (flags & D3D9_DRAW_SHADER) {
    if (PixelShaderDisagrees(wish)) G_D3D_ApplyBlendState(nullptr, 0, 1, wish);
  } else {
    int32_t alphaBlend, alphaTest;
    G_D3D_TextureAlphaFlags(flags, g.blendMode, g.drawMode, &alphaBlend, &alphaTest);
    // The brightness reaches the pixels through the vertex colour, so a bright such as (255, 128,
    // 255) switches vertex colour on even when the flags do not ask for it.
    const bool brightNotWhite = g.brightR != 255 || g.brightG != 255 || g.brightB != 255;
    // NOTE: the core has no text-drawing flag and no blend-parameter-alpha setting; only the
    // flags word, the bright and the blend mode decide.
    const int32_t vertexColor = ((flags & D3D9_DRAW_VERTEX_COLOR) || brightNotWhite) ? 1 : 0;
    // Every blend mode but 0 takes its strength from the vertex alpha, which D3D9_PackDrawColor
    // fills from the blend parameter.
    const int32_t vertexAlpha = ((flags & D3D9_DRAW_VERTEX_ALPHA) || g.blendMode != 0) ? 1 : 0;
    if (C.useVertexColor != vertexColor) G_D3D_SetUseVertexColor(vertexColor);
    if (C.useVertexAlpha != vertexAlpha) G_D3D_SetUseVertexAlpha(vertexAlpha);
    if (C.ignoreTextureColor != 0) G_D3D_SetIgnoreTextureColor(0);
    if (C.keepDestAlpha != 0) G_D3D_SetKeepDestAlpha(0);
    if (C.blendMode != g.blendMode || C.texAlphaTest != alphaTest || C.texAlphaBlend != alphaBlend) {
      G_D3D_SetDrawBlendMode(g.blendMode, alphaTest, alphaBlend);
    }
    if (C.alphaTestMode != g.alphaTestMode || C.alphaTestRef != g.alphaTestRef) {
      G_D3D_SetAlphaTestParam(g.alphaTestMode, g.alphaTestRef);
    }
    // The setters above only collect changes. One derivation here covers them all, so several
    // changed settings cost one pass over the stages.
    if (C.blendStateDirty || C.textureDirty || PixelShaderDisagrees(wish)) {
      G_D3D_ApplyBlendState(nullptr, 0, 1, wish);
    }
  }
  // 10.
  const int32_t shade = (flags & D3D9_DRAW_GOURAUD) ? ZK_D3DSHADE_GOURAUD : ZK_D3DSHADE_FLAT;
  if (C.shadeMode != shade) G_D3D_ApplyShadeMode(shade);
  // 11.
  if (C.drawMode != g.drawMode) G_D3D_ApplyDrawMode(g.drawMode);
  if (C.maxAnisotropyAll != g.maxAnisotropy) G_D3D_ApplyMaxAnisotropy(g.maxAnisotropy, -1);
  // 12.
  if (flags & D3D9_DRAW_CULL) {
    if (C.cullMode != g.cullMode) G_D3D_ApplyCullMode(g.cullMode);
  } else if (C.cullMode != 0 && D3D9_HasDevice()) {
    if (!C.force) D3D9_FlushBeforeChange();
    D.SetRenderState(ZK_D3DRS_CULLMODE, ZK_D3DCULL_NONE);
    C.cullMode = 0;
    C.stateChanged = 1;
  }
  // 13.
  if (g.textureTransformSent == 0) {
    // The texture transform has no comparison of its own. The core clears textureTransformSent
    // when there is something to send, and the mark is raised here so that it is sent once.
    G_D3D_ApplyTextureTransform(g.textureTransformOn, &g.textureTransform.f, -1);
    g.textureTransformSent = 1;
    C.stateChanged = 1;
  }
  // 14.
  if (flags & D3D9_DRAW_ADDRESS) {
    // The first pass covers U and the second V, each over eight samplers. The flush stands inside
    // the loop because the batched vertices must be drawn before the first address changes, and
    // with nothing to change there is no flush.
    for (int32_t pass = 0; pass < 2; pass++) {
      int32_t* mirrors = pass == 0 ? C.addressU : C.addressV;
      const int32_t* wanted = pass == 0 ? g.texAddressU : g.texAddressV;
      for (int32_t s = 0; s < 8; s++) {
        if (mirrors[s] == wanted[s] || !D3D9_HasDevice()) continue;
        D3D9_FlushBeforeChange();
        mirrors[s] = wanted[s];
        C.stateChanged = 1;
        D.SetSamplerState(uint32_t(s), pass == 0 ? ZK_D3DSAMP_ADDRESSU : ZK_D3DSAMP_ADDRESSV, uint32_t(wanted[s]));
      }
    }
  } else {
    // Draws without the address flag want clamping on the first four samplers. A sampler is
    // skipped only if both U and V are already clamped; otherwise all three directions are sent
    // together.
    for (int32_t s = 0; s < 4; s++) {
      if ((C.addressU[s] == ZK_D3DTADDRESS_CLAMP && C.addressV[s] == C.addressU[s]) || !D3D9_HasDevice()) continue;
      D3D9_FlushBeforeChange();
      C.addressU[s] = C.addressV[s] = C.addressW[s] = ZK_D3DTADDRESS_CLAMP;
      C.stateChanged = 1;
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSU, ZK_D3DTADDRESS_CLAMP);
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSV, ZK_D3DTADDRESS_CLAMP);
      D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSW, ZK_D3DTADDRESS_CLAMP);
    }
  }
  // 15.
  C.drawFlags = flags;
}

// Prepares a draw that uses the caller's own shaders: common states first, then a
// texture-and-blend record built from the core's settings, then the vertex input and shaders. The
// library's draw texture is dropped at the start because the stages are filled from
// g.shaderTextures. The result is that of setting the pixel shader.
int G_D3D_PrepareShaderDraw(uint32_t flags, int layoutIndex, int input2D, int constantSet) {
  GraphicsState& g = g_GraphicsState;
  if (C.drawTexture != nullptr && D3D9_HasDevice()) G_D3D_SetDrawTexture(nullptr);
  flags |= D3D9_DRAW_SHADER | D3D9_DRAW_SPECULAR | D3D9_DRAW_ADDRESS | D3D9_DRAW_KEEP_SHADERS | D3D9_DRAW_CULL;
  // The flags are compared after the forced bits are added, so a repeated shader draw with the
  // same flags and no changed setting skips the preparation.
  if (g.settingsChanged || C.stateChanged || C.drawFlags != flags) G_D3D_PrepareDraw(flags);
  G_D3D_SelectShaderConstSets(&g_D3D9ShaderConstants, constantSet ? 3 : 9);
  if (D3D9_HasDevice() && (C.vertexDeclaration != nullptr || C.force)) {
    D.SetVertexDeclaration(nullptr);
    C.vertexDeclaration = nullptr;
    C.fvf = 0;
    C.stateChanged = 1;
  }

  D3D9UserBlendInfo info;
  std::memset(&info, 0, sizeof(info));
  info.alphaTestEnable = 1;
  // Without a setting of the caller's own the test passes alpha above 0, which drops fully
  // transparent pixels only.
  if (g.alphaTestMode == -1) {
    info.alphaFunc = ZK_D3DCMP_GREATER;
    info.alphaRef = 0;
  } else {
    info.alphaFunc = g.alphaTestMode;
    info.alphaRef = g.alphaTestRef;
  }
  // A mode the table lacks draws nothing (row 8), as in the draws above.
  const int32_t mode = g.blendMode >= 0 && g.blendMode < D3D9_BLEND_MODE_COUNT ? g.blendMode : 8;
  const D3D9BlendModeRow& row = g_D3D9BlendModeTable[mode];
  info.alphaBlendEnable = row.blendOn;
  info.separateAlphaEnable = row.separateAlpha;
  info.srcBlend = row.srcBlend;
  info.destBlend = row.destBlend;
  info.blendOp = row.blendOp;
  info.srcBlendAlpha = row.srcBlendAlpha;
  info.destBlendAlpha = row.destBlendAlpha;
  info.blendOpAlpha = row.blendOpAlpha;
  info.textureFactor = 0xFFFFFFFFu;
  // Where the device can subtract, mode 3 becomes destination minus source times its alpha. A
  // destination of 200 with source 100 at half alpha ends near 150.
  if (mode == 3 && I.subtractBlend) {
    info.srcBlend = ZK_D3DBLEND_SRCALPHA;
    info.destBlend = ZK_D3DBLEND_ONE;
    info.blendOp = ZK_D3DBLENDOP_REVSUBTRACT;
  }
  int32_t highest = -1;
  for (int32_t i = 0; i < D3D9_STAGES; i++) {
    // These are integer handles carried in pointer fields, not textures. The cast through uint32_t
    // stops a sign extension on 64-bit builds, and ResolveHandleTexture takes the low 32 bits back
    // because handles is passed as 1 below.
    info.stages[i].texture = reinterpret_cast<IDirect3DBaseTexture9*>(uintptr_t(uint32_t(g.shaderTextures[i])));
    info.stages[i].texCoordIndex = i;
    if (g.shaderTextures[i] != 0) highest = i;
  }
  // The count runs up to the highest used slot, gaps included: handles in slots 0 and 2 give a
  // count of 3. No handle at all leaves highest at -1 and the count at 0.
  info.stageCount = uint32_t(highest + 1);
  D3D9_FlushBeforeChange();
  // texturesOnly is 1, so render states, textures and coordinate indices are sent but no stage
  // operations. The marks raised after it make the next library draw derive its own state again
  // instead of trusting what this record left behind.
  G_D3D_ApplyBlendState(&info, 1, 1, 1);
  C.blendStateDirty = 1;
  C.textureDirty = 1;
  C.stateChanged = 1;
  G_D3D_RestoreTexCoordIndices();

  // A negative layout means no vertex shader of the caller's, so the fixed vertex input for 2D or
  // 3D is chosen. Layout 0 takes declaration 10 and every other one declaration 11.
  if (layoutIndex < 0) {
    G_D3D_ClearVertexShader(1);
    G_D3D_SelectVertexInput(input2D ? 4 : 8);
  } else {
    const int32_t slot = layoutIndex == 0 ? 10 : 11;
    if (D3D9_HasDevice() && (C.vertexDeclaration != I.baseDeclarations[slot] || C.force)) {
      D.SetVertexDeclaration(I.baseDeclarations[slot]);
      C.vertexDeclaration = I.baseDeclarations[slot];
      C.fvf = 0;
      C.stateChanged = 1;
    }
    G_D3D_ApplyUserVertexShader(g.vertexShader);
  }
  return G_D3D_ApplyUserPixelShader(g.pixelShader);
}

int D3D9State_ForceReapply() {
  // C.force has to be up before the blend setter runs, because it is handed the values the cache
  // already holds and would otherwise return as unchanged. It is lowered at the end, or each later
  // setter would resend equal values.
  if (!D3D9_HasDevice()) return -1;
  G_D3D_ReapplyAllStates();
  C.force = 1;
  G_D3D_SetDrawBlendMode(C.blendMode, C.texAlphaTest, C.texAlphaBlend);
  G_D3D_PrepareDraw(0);
  C.force = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Blend, alpha-test and texture-stage state

IDirect3DBaseTexture9* D3D9_GraphBodyTexture(const GraphImageBody* body) {
  // Only the first tile counts. An empty body or a tile without a device record gives null, which
  // callers bind as no texture.
  if (body == nullptr || body->tileCount <= 0 || body->tiles == nullptr || body->tiles[0].device == nullptr) {
    return nullptr;
  }
  return static_cast<IDirect3DBaseTexture9*>(body->tiles[0].device->pointers[0]);
}

namespace {

// A ShadowMap's render-target texture: the first pointer of its back-end area.
IDirect3DBaseTexture9* ShadowMapTexture(const ShadowMapRecord* map) {
  if (map == nullptr) return nullptr;
  void* texture;
  // The area is raw bytes, so the pointer is copied out instead of being read through a cast.
  std::memcpy(&texture, map->area.bytes, sizeof(texture));
  return static_cast<IDirect3DBaseTexture9*>(texture);
}

// The handle is tried as a Graph first and as a ShadowMap second. One that is neither resolves to
// null, so a stale handle leaves its stage untextured.
IDirect3DBaseTexture9* ResolveHandleTexture(IDirect3DBaseTexture9* field) {
  const int handle = int(uint32_t(reinterpret_cast<uintptr_t>(field)));
  if (const GraphRecord* graph = LookupGraphRecord(handle, 0)) return D3D9_GraphBodyTexture(graph->body);
  if (const ShadowMapRecord* map = LookupShadowMapRecord(handle, 0)) return ShadowMapTexture(map);
  return nullptr;
}

IDirect3DBaseTexture9* WhiteTexture() {
  const GraphRecord* white = LookupGraphRecord(GetWhiteTextureGraph(), 0);
  return white != nullptr ? D3D9_GraphBodyTexture(white->body) : nullptr;
}

// Stages 0 to 3 feed the pixel sampler and the vertex texture sampler of the same number. Both are
// written together, which is why one mirror can stand for the two.
void BindStageTexture(int32_t stage, IDirect3DBaseTexture9* texture, bool force) {
  if (!force && C.stages[stage].texture == texture) return;
  D.SetTexture(uint32_t(stage), texture);
  if (stage < 4) D.SetTexture(uint32_t(ZK_D3DVERTEXTEXTURESAMPLER0 + stage), texture);
  C.stages[stage].texture = texture;
}

// Everything the application step sends.
struct BlendTarget {
  // Filled completely by G_D3D_ApplyBlendState before Apply reads it. In the blend factors, the
  // operations and the stage entries -1 means leave the device's value alone; the alpha-test
  // fields and enable flags have no such value.
  int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlphaEnable;
  uint32_t textureFactor;
  float factorF[4];
  int32_t srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  // stageCount is the length of the program, loopCount how many stages Apply visits. The second is
  // usually one more, and larger still when shadow maps sit on later samplers.
  int32_t stageCount;
  int32_t loopCount;
  D3D9StageEntry stages[D3D9_STAGES];
  bool programmable;
  IDirect3DPixelShader9* pixelShader;
  bool shadowMaps;
};

// Unpacks from the lowest byte up, so out[0] is blue and out[3] alpha in an ARGB colour.
// 0x80FFFFFF gives 1, 1, 1 and about 0.502.
void FactorFloats(uint32_t factor, float out[4]) {
  out[0] = float(factor & 0xFF) / 255.0f;
  out[1] = float(factor >> 8 & 0xFF) / 255.0f;
  out[2] = float(factor >> 16 & 0xFF) / 255.0f;
  out[3] = float(factor >> 24 & 0xFF) / 255.0f;
}

// A target of -1 keeps what the device has. In a forced pass the remembered value is then sent
// again, but only when it is above 1; the 0 that the mirrors start from is no blend value and must
// not reach the device.
void SendBlendValue(int32_t state, int32_t target, int32_t* mirror) {
  if (target != -1) {
    if (C.force || *mirror != target) {
      D.SetRenderState(state, uint32_t(target));
      *mirror = target;
    }
  } else if (C.force && *mirror > 1) {
    D.SetRenderState(state, uint32_t(*mirror));
  }
}

// Unlike SendBlendValue this has no "leave alone" value: the target is sent as it stands, so the
// caller must pass the mirror's own value to keep a state unchanged.
void SendState(int32_t state, int32_t target, int32_t* mirror) {
  if (C.force || *mirror != target) {
    D.SetRenderState(state, uint32_t(target));
    *mirror = target;
  }
}

void SendStageValue(uint32_t stage, int32_t type, int32_t target, int16_t* mirror) {
  if (target == -1) {
    // A forced pass (a new device starts from its defaults) sends the remembered value too,
    // or the cache would claim a value the device no longer holds and skip it later.
    if (C.force && *mirror >= 0) D.SetTextureStageState(stage, type, uint32_t(*mirror));
    return;
  }
  if (C.force || *mirror != target) {
    D.SetTextureStageState(stage, type, uint32_t(target));
    *mirror = int16_t(target);
  }
}

// Sends a finished target in three parts: render states, then each visited stage, then the stages
// past the last one visited. It neither flushes the batch nor touches the dirty marks; both are
// the callers' work.
void Apply(BlendTarget& t, bool texturesOnly) {
  SendState(ZK_D3DRS_ALPHAFUNC, t.alphaFunc, &C.alphaFunc);
  SendState(ZK_D3DRS_ALPHAREF, t.alphaRef, &C.alphaRef);
  SendState(ZK_D3DRS_ALPHATESTENABLE, t.alphaTestEnable, &C.alphaTestEnable);
  SendState(ZK_D3DRS_ALPHABLENDENABLE, t.alphaBlendEnable, &C.alphaBlendEnable);
  if (C.force || C.textureFactor != t.textureFactor) {
    if (!t.programmable) D.SetRenderState(ZK_D3DRS_TEXTUREFACTOR, t.textureFactor);
    C.textureFactor = t.textureFactor;
  }
  // The same factor in float form goes to a pixel shader constant. The four floats are compared on
  // their own because a wipe sets them apart from the packed colour.
  if (C.force || std::memcmp(C.textureFactorF, t.factorF, sizeof(t.factorF)) != 0) {
    std::memcpy(C.textureFactorF, t.factorF, sizeof(t.factorF));
    G_D3D_WriteShaderConsts(&g_D3D9ShaderConstants, D3D9_CONST_PS_FLOAT, 0, 5, t.factorF, 1, 1);
  }
  SendBlendValue(ZK_D3DRS_SRCBLEND, t.srcBlend, &C.srcBlend);
  SendBlendValue(ZK_D3DRS_DESTBLEND, t.destBlend, &C.destBlend);
  SendBlendValue(ZK_D3DRS_BLENDOP, t.blendOp, &C.blendOp);
  SendState(ZK_D3DRS_SEPARATEALPHABLENDENABLE, t.separateAlphaEnable, &C.separateAlphaEnable);
  SendBlendValue(ZK_D3DRS_SRCBLENDALPHA, t.srcBlendAlpha, &C.srcBlendAlpha);
  SendBlendValue(ZK_D3DRS_DESTBLENDALPHA, t.destBlendAlpha, &C.destBlendAlpha);
  SendBlendValue(ZK_D3DRS_BLENDOPALPHA, t.blendOpAlpha, &C.blendOpAlpha);

  const bool fixed = !t.programmable;
  const uint32_t deviceStages = I.maxTextureBlendStages;
  int32_t stage = 0;
  // The counter lives outside the loop on purpose: wherever the loop stops, by its count or by the
  // break, the clean-up below goes on from there.
  for (; stage < t.loopCount; stage++) {
    // On the fixed path the program ends at its first disabled stage (past the first two,
    // unless shadow maps sit on the later samplers).
    if (fixed && !texturesOnly && !t.shadowMaps && stage >= 2 && t.stages[stage - 1].colorOp == ZK_D3DTOP_DISABLE) {
      break;
    }
    const D3D9StageEntry& e = t.stages[stage];
    D3D9StageEntry& m = C.stages[stage];
    BindStageTexture(stage, e.texture, C.force != 0);
    // A device may have fewer blend stages than samplers. Textures are still bound past that
    // limit, while texture-stage states are not sent there.
    const bool deviceHasStage = uint32_t(stage) < deviceStages;
    if (fixed && e.texCoordIndex != -1 && deviceHasStage && (C.force || m.texCoordIndex != e.texCoordIndex)) {
      D.SetTextureStageState(uint32_t(stage), ZK_D3DTSS_TEXCOORDINDEX, uint32_t(e.texCoordIndex));
      m.texCoordIndex = e.texCoordIndex;
    }
    if (texturesOnly) continue;
    if (!fixed) {
      // The shader is set once, at stage 0, which is always visited because loopCount is at least
      // 1 even for a program of no stages. The later turns only bind textures.
      if (stage == 0 && (C.pixelShader != t.pixelShader || C.force)) {
        D.SetPixelShader(t.pixelShader);
        C.pixelShader = t.pixelShader;
        C.pixelShaderKind = 1;
      }
      continue;
    }
    // A bound pixel shader makes Direct3D ignore the stage operations, so it is removed before the
    // first of them is sent.
    if (stage == 0) G_D3D_ClearPixelShader(0);
    if (!deviceHasStage) continue;
    if (I.stageTempRegister && e.resultToTemp != -1 && (C.force || m.resultToTemp != e.resultToTemp)) {
      D.SetTextureStageState(uint32_t(stage), ZK_D3DTSS_RESULTARG, e.resultToTemp ? ZK_D3DTA_TEMP : ZK_D3DTA_CURRENT);
      m.resultToTemp = e.resultToTemp;
    }
    SendStageValue(uint32_t(stage), ZK_D3DTSS_ALPHAOP, e.alphaOp, &m.alphaOp);
    SendStageValue(uint32_t(stage), ZK_D3DTSS_ALPHAARG1, e.alphaArg1, &m.alphaArg1);
    SendStageValue(uint32_t(stage), ZK_D3DTSS_ALPHAARG2, e.alphaArg2, &m.alphaArg2);
    SendStageValue(uint32_t(stage), ZK_D3DTSS_COLOROP, e.colorOp, &m.colorOp);
    SendStageValue(uint32_t(stage), ZK_D3DTSS_COLORARG1, e.colorArg1, &m.colorArg1);
    SendStageValue(uint32_t(stage), ZK_D3DTSS_COLORARG2, e.colorArg2, &m.colorArg2);
  }
  // A forced pass cannot trust what the device holds, so the unused stages are written out in full
  // instead of only losing their textures.
  if (C.force) {
    // Every later stage to its empty form.
    for (; stage < D3D9_STAGES; stage++) {
      D3D9StageEntry& m = C.stages[stage];
      BindStageTexture(stage, nullptr, true);
      if (uint32_t(stage) >= deviceStages) continue;
      D.SetTextureStageState(uint32_t(stage), ZK_D3DTSS_TEXCOORDINDEX, 0);
      m.texCoordIndex = 0;
      if (!fixed || texturesOnly) continue;
      if (I.stageTempRegister) D.SetTextureStageState(uint32_t(stage), ZK_D3DTSS_RESULTARG, ZK_D3DTA_CURRENT);
      m.resultToTemp = 0;
      const int32_t types[6] = {ZK_D3DTSS_ALPHAOP, ZK_D3DTSS_ALPHAARG1, ZK_D3DTSS_ALPHAARG2,
                                ZK_D3DTSS_COLOROP, ZK_D3DTSS_COLORARG1, ZK_D3DTSS_COLORARG2};
      const int32_t values[6] = {ZK_D3DTOP_DISABLE, ZK_D3DTA_DIFFUSE, ZK_D3DTA_DIFFUSE,
                                 ZK_D3DTOP_DISABLE, ZK_D3DTA_DIFFUSE, ZK_D3DTA_DIFFUSE};
      for (int32_t i = 0; i < 6; i++) D.SetTextureStageState(uint32_t(stage), types[i], uint32_t(values[i]));
      m.alphaOp = m.colorOp = ZK_D3DTOP_DISABLE;
      m.alphaArg1 = m.alphaArg2 = m.colorArg1 = m.colorArg2 = ZK_D3DTA_DIFFUSE;
    }
  } else {
    for (; stage < D3D9_STAGES; stage++) {
      // Unforced, the leftover stages only lose their textures. Their operations can stay, since
      // the fixed pipeline stops at the first disabled stage.
      if (C.stages[stage].texture != nullptr) BindStageTexture(stage, nullptr, false);
    }
  }
}

// The program's texture fields made into the textures of this draw.
void PlaceProgram(const D3D9StageProgram& program, BlendTarget& t) {
  // Programs are shared and hold a kind of texture, not a texture. The stages are copied first and
  // the real pointers put into the copy, so the program itself stays unchanged. Kinds not listed
  // get null.
  t.stageCount = program.stageCount;
  std::memcpy(t.stages, program.stages, sizeof(t.stages));
  for (int32_t i = 0; i < D3D9_STAGES; i++) {
    switch (D3D9_StageTextureKind(program.stages[i])) {
      case D3D9_STAGE_TEXTURE_DRAW:
        t.stages[i].texture = C.drawTexture;
        break;
      case D3D9_STAGE_TEXTURE_BLEND:
        t.stages[i].texture = C.blendTexture;
        break;
      case 3:
        t.stages[i].texture = WhiteTexture();
        break;
      default:
        t.stages[i].texture = nullptr;
        break;
    }
  }
}

void ReplaceArgument(int16_t* arg, int16_t from, int16_t to) {
  if (*arg == from) *arg = to;
}

// The vertex index of the batch (0 untextured, 1 textured, 2 blend-textured); the batch is
// emptied first when it changes.
void SelectBatchVertexIndex(int32_t index) {
  // The batch is flushed while vertexIndex still has its old value, because its vertices were
  // written in the old layout. Only then does the write pointer move to the start of the new
  // slot's buffer.
  if (B.vertexIndex == index) return;
  if (B.vertexCount > 0) D3D9Batch_Flush();
  B.vertexIndex = index;
  B.writePointer = B.slotBuffer[D3D9Batch_Slot()];
  B.vertexCount = 0;
}

// The texture-only fast path: the textures of the current settings.
void BindTexturesOnly(bool programmable) {
  // The layouts here must match the stage programs. A cross-fade has the blend graph on stage 0
  // and the drawn texture on 1 and 3; a wipe has the drawn texture on 2 when texAlphaBlend is 1,
  // else on 1. Null entries are skipped, so the other stages keep their bindings.
  IDirect3DBaseTexture9* stages[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t count = 0;
  if (C.blendTexture == nullptr) {
    stages[0] = C.drawTexture;
    count = 1;
  } else if (programmable || C.blendGraphType == 2) {
    stages[0] = C.drawTexture;
    stages[1] = C.blendTexture;
    count = 2;
  } else if (C.blendGraphType == 0) {
    stages[0] = C.blendTexture;
    stages[1] = stages[3] = C.drawTexture;
    count = 4;
  } else if (C.blendGraphType == 1) {
    stages[0] = C.blendTexture;
    stages[C.texAlphaBlend == 1 ? 2 : 1] = C.drawTexture;
    count = 3;
  }
  for (int32_t i = 0; i < count; i++) {
    if (stages[i] != nullptr) BindStageTexture(i, stages[i], false);
  }
}

}  // namespace

// Works out the blend, alpha-test and stage state and hands it to Apply. A caller's record is
// taken as given; a null one has the state derived from the cache. Without a device, or with
// nothing marked dirty and no force, the result is -1 and nothing is sent. The batch is not
// flushed here for pending setting changes, since the setters did that when they stored them.
int G_D3D_ApplyBlendState(const D3D9UserBlendInfo* info, int texturesOnly, int handles, int want2DShader) {
  if (!D3D9_HasDevice()) return -1;
  const GraphicsState& g = g_GraphicsState;
  const bool programmable = D3D9_ShadersUsable() && want2DShader && C.blendTexture == nullptr;

  BlendTarget t;
  std::memset(&t, 0, sizeof(t));
  t.programmable = programmable;

  if (info != nullptr) {
    t.alphaTestEnable = info->alphaTestEnable;
    t.alphaRef = info->alphaRef;
    t.alphaFunc = info->alphaFunc;
    t.alphaBlendEnable = info->alphaBlendEnable;
    t.separateAlphaEnable = info->separateAlphaEnable;
    t.textureFactor = info->textureFactor;
    t.srcBlend = info->srcBlend;
    t.destBlend = info->destBlend;
    t.blendOp = info->blendOp;
    t.srcBlendAlpha = info->srcBlendAlpha;
    t.destBlendAlpha = info->destBlendAlpha;
    t.blendOpAlpha = info->blendOpAlpha;
    t.stageCount = int32_t(info->stageCount > D3D9_STAGES ? D3D9_STAGES : info->stageCount);
    std::memcpy(t.stages, info->stages, sizeof(t.stages));
    // Entries past the caller's count lose their texture, whatever the record held there. The
    // others are resolved from handles, or used as real pointers when handles is 0.
    for (int32_t i = 0; i < D3D9_STAGES; i++) {
      if (i >= t.stageCount) {
        t.stages[i].texture = nullptr;
      } else if (handles) {
        t.stages[i].texture = ResolveHandleTexture(info->stages[i].texture);
      }
    }
    // A caller's own record has no library pixel shader: it draws on the fixed path unless
    // it only binds textures.
    t.programmable = false;
    t.pixelShader = nullptr;
    FactorFloats(t.textureFactor, t.factorF);
  } else {
    // 1. Only the textures changed.
    if (!C.force && !C.blendStateDirty) {
      // The stage program still fits, so only the bindings change. This works because the setters
      // raise blendStateDirty whenever a texture appears or goes away.
      if (!C.textureDirty) return -1;
      BindTexturesOnly(programmable);
      C.textureDirty = 0;
      C.stateChanged = 1;
      return 0;
    }
    // 2.
    C.stateChanged = 1;
    C.blendStateDirty = 0;
    C.textureDirty = 0;
    // A mode the table lacks draws nothing, as on the other back end and in software drawing:
    // row 8 keeps the target as it is.
    int32_t mode = C.blendMode >= 0 && C.blendMode < D3D9_BLEND_MODE_COUNT ? C.blendMode : 8;
    // Mode 0 ignores the source alpha, so it is raised to mode 1 where alpha has to count: for a
    // wipe without further condition, for the other blend graphs if the drawn texture has alpha,
    // and for a plain draw if texAlphaBlend is set.
    if (mode == 0 && C.drawTexture != nullptr) {
      const bool blendGraphAlpha =
          C.blendTexture != nullptr &&
          (C.blendGraphType == 1 || ((C.blendGraphType == 0 || C.blendGraphType == 2) &&
                                     (C.texAlphaTest || C.texAlphaBlend)));
      if (blendGraphAlpha || (C.blendTexture == nullptr && C.texAlphaBlend)) mode = 1;
    }
    // Row 16 replaces row 3 where the device can subtract. Below this line mode is therefore 3
    // only on a device that cannot, and an untextured draw then takes the subtractive stage
    // program.
    if (mode == 3 && I.subtractBlend) mode = 16;
    const D3D9BlendModeRow& row = g_D3D9BlendModeTable[mode];
    const int32_t cls = row.blendClass;
    t.textureFactor = 0xFFFFFFFFu;
    t.alphaBlendEnable = row.blendOn;
    t.separateAlphaEnable = row.separateAlpha;
    t.srcBlend = row.srcBlend;
    t.destBlend = row.destBlend;
    t.blendOp = row.blendOp;
    t.srcBlendAlpha = row.srcBlendAlpha;
    t.destBlendAlpha = row.destBlendAlpha;
    t.blendOpAlpha = row.blendOpAlpha;
    // Alpha test off unless a case below turns it on (reference and function keep their
    // mirrors).
    t.alphaTestEnable = 0;
    // Copying the mirrors into the target makes Apply see no difference, so a reference and
    // function that do not matter while the test is off are not sent.
    t.alphaRef = C.alphaRef;
    t.alphaFunc = C.alphaFunc;
    // NOTE: the skip flag of the batch belongs to the wipe at its end position only; every
    // other derivation clears it, so that later draws are not dropped.
    B.skipDraw = 0;
    // 3.
    const int32_t kind =
        C.texAlphaBlend ? 1 : (C.texAlphaTest || (C.zEnable == 1 && C.blendTexture == nullptr)) ? 2 : 0;
    const int32_t vc = C.useVertexColor ? 1 : 0, va = C.useVertexAlpha ? 1 : 0;
    bool factorGiven = false;
    const int32_t type = C.blendGraphType;
    if (C.drawTexture == nullptr) {
      // 4.
      SelectBatchVertexIndex(0);
      if (programmable) {
        // Two entries per blend class are stepped over here, so class 3 reads entry 6. No stage is
        // textured, and the -1 entries below tell Apply to leave the stage states alone.
        t.pixelShader = I.untexturedPS[cls * 2];
        t.stageCount = 0;
        for (int32_t i = 0; i < D3D9_STAGES; i++) t.stages[i] = D3D9StageEntry{nullptr, -1, -1, -1, -1, -1, -1, -1, -1};
      } else {
        PlaceProgram(mode == 3 ? *G_D3D_SubtractiveStageProgram() : *G_D3D_UntexturedStageProgram(cls), t);
        if (cls == 3 || cls == 6) G_D3D_EnsureSceneBegun();
      }
    } else if (C.blendTexture == nullptr || type < 0 || type > 2) {
      // 5.
      SelectBatchVertexIndex(1);
      if (programmable) {
        // Eight entries per class: 4 is added when the texture colour is ignored and 2 when the
        // texture's alpha has no part (kind 0). Class 2 with the colour ignored and kind 1 gives
        // 16 + 4 + 0 = 20.
        t.pixelShader = I.blendPS[cls * 8 + (C.ignoreTextureColor ? 4 : 0) + (kind == 0 ? 2 : 0)];
        t.stageCount = 1;
        for (int32_t i = 0; i < D3D9_STAGES; i++) t.stages[i] = D3D9StageEntry{nullptr, -1, -1, -1, -1, -1, -1, -1, -1};
        t.stages[0].texture = C.drawTexture;
        t.stages[0].texCoordIndex = 0;
      } else {
        PlaceProgram(*G_D3D_StageProgram(cls, 0, vc, va, kind), t);
        // The texture factor is white here, so swapping it in for the texture's colour makes every
        // texel read as 1.0. The alpha arguments are not touched, and the texture still shapes the
        // draw.
        if (C.ignoreTextureColor) {
          ReplaceArgument(&t.stages[0].colorArg1, ZK_D3DTA_TEXTURE, ZK_D3DTA_TFACTOR);
          ReplaceArgument(&t.stages[0].colorArg1, ZK_D3DTA_TEXTURE | ZK_D3DTA_COMPLEMENT,
                          ZK_D3DTA_TFACTOR | ZK_D3DTA_COMPLEMENT);
        }
      }
      // A texture marked for alpha testing takes this limit before the blend row's own: alpha 16
      // is dropped and 17 is drawn. With blending the limit is 0, so only pixels that would add
      // nothing are left out.
      if (C.texAlphaTest) {
        t.alphaTestEnable = 1;
        t.alphaFunc = ZK_D3DCMP_GREATER;
        t.alphaRef = 16;
      } else if (row.blendOn && row.alphaTestWithBlend) {
        t.alphaTestEnable = 1;
        t.alphaFunc = ZK_D3DCMP_GREATER;
        t.alphaRef = 0;
      }
    } else {
      // 6. Blend graphs always take the fixed path.
      SelectBatchVertexIndex(2);
      PlaceProgram(*G_D3D_StageProgram(cls, type + 1, vc, va, kind), t);
      if (type == 0) {
        // The ratio travels in the alpha byte of the texture factor. A ratio of 128 gives
        // 0x80FFFFFF, and the mask keeps a ratio over 255 from spilling out of the byte.
        t.textureFactor = uint32_t(C.crossFadeRatio & 0xFF) << 24 | 0xFFFFFFu;
        if (C.texAlphaTest || row.blendOn || C.texAlphaBlend) {
          t.alphaTestEnable = 1;
          t.alphaFunc = ZK_D3DCMP_GREATER;
          t.alphaRef = 0;
        }
        // Stage 0 takes the vertex colour alone and the next two pass the current colour on, so
        // neither texture's colour gets in while the alpha operations still do the fade.
        if (C.ignoreTextureColor) {
          t.stages[0].colorOp = ZK_D3DTOP_SELECTARG1;
          t.stages[0].colorArg1 = ZK_D3DTA_DIFFUSE;
          for (int32_t i = 1; i <= 2 && i < t.stageCount; i++) {
            t.stages[i].colorOp = ZK_D3DTOP_SELECTARG1;
            t.stages[i].colorArg1 = ZK_D3DTA_CURRENT;
          }
        }
      } else if (type == 1) {
        const int32_t e = C.wipeBorder, range = C.wipeRange;
        // At border 255 the hard test below would still let alpha 255 through, so the batch is
        // told to drop the draw altogether.
        B.skipDraw = e == 255 ? 1 : 0;
        if (range <= 1) {
          t.alphaTestEnable = 1;
          t.alphaFunc = ZK_D3DCMP_GREATEREQUAL;
          // The hard edge is a plain alpha test: with border 128, alpha 127 is dropped and 128
          // drawn. At border 0 the test would pass everything, so a texture with alpha uses 1 to
          // keep its transparent pixels out.
          t.alphaRef = (e == 0 && (C.texAlphaTest || C.texAlphaBlend)) ? 1 : e;
          t.alphaBlendEnable = 0;
          t.textureFactor = 0x00FFFFFFu;
          const float hard[4] = {0.0f, 0.0f, 1.0f, 0.0f};
          std::memcpy(t.factorF, hard, sizeof(hard));
          factorGiven = true;
        } else {
          // A soft edge needs intermediate alpha, so the test goes off and blending on. Stage 0
          // adds or subtracts the band's alpha, and stage 1 applies the operation the band chose.
          const D3D9WipeBand band = G_D3D_WipeBand(e, range);
          t.alphaTestEnable = 0;
          t.alphaBlendEnable = 1;
          t.stages[0].alphaOp = int16_t(band.subtract ? ZK_D3DTOP_SUBTRACT : ZK_D3DTOP_ADD);
          if (t.stageCount > 1) t.stages[1].alphaOp = int16_t(band.stage1Op);
          t.textureFactor = uint32_t(band.alpha) << 24 | 0xFFFFFFu;
          // The shader form carries the direction as a sign: a subtracting band with alpha 51
          // gives -0.2 where an adding one gives 0.2. factorGiven then keeps FactorFloats from
          // overwriting these values.
          const float soft[4] = {0.0f, 0.0f, band.scale, (band.subtract ? -1.0f : 1.0f) * float(band.alpha) / 255.0f};
          std::memcpy(t.factorF, soft, sizeof(soft));
          factorGiven = true;
        }
        if (C.ignoreTextureColor) {
          // The drawn texture's stage depends on texAlphaBlend, as in BindTexturesOnly. A plain
          // select takes the current colour instead, a modulation keeps only its second argument,
          // and an inverted select inverts the current colour. Other operations are left as they
          // are.
          const int32_t drawStage = C.texAlphaBlend == 1 ? 2 : 1;
          if (drawStage < t.stageCount) {
            D3D9StageEntry& s = t.stages[drawStage];
            if (s.colorArg1 == ZK_D3DTA_TEXTURE && s.colorOp == ZK_D3DTOP_SELECTARG1) {
              s.colorArg1 = ZK_D3DTA_CURRENT;
            } else if (s.colorArg1 == ZK_D3DTA_TEXTURE && s.colorOp >= ZK_D3DTOP_MODULATE &&
                       s.colorOp <= ZK_D3DTOP_MODULATE4X) {
              s.colorOp = ZK_D3DTOP_SELECTARG2;
            } else if (s.colorArg1 == (ZK_D3DTA_TEXTURE | ZK_D3DTA_COMPLEMENT) && s.colorOp == ZK_D3DTOP_SELECTARG1) {
              s.colorArg1 = ZK_D3DTA_CURRENT | ZK_D3DTA_COMPLEMENT;
            }
          }
        }
      } else {
        if (row.blendOn) {
          t.alphaTestEnable = 1;
          t.alphaFunc = ZK_D3DCMP_GREATER;
          t.alphaRef = 0;
        }
        if (C.ignoreTextureColor) t.stages[0].colorArg1 = ZK_D3DTA_DIFFUSE;
      }
    }
    if (!factorGiven) FactorFloats(t.textureFactor, t.factorF);

    // 7.
    if (t.stageCount != C.activeStageCount) {
      C.activeStageCount = t.stageCount;
      const int32_t savedForce = C.force;
      // Filter and anisotropy values equal to their mirrors would be skipped, so force is raised
      // to get them sent for the new number of stages. The old value is put back rather than 0,
      // because this also runs inside passes that are forced already.
      C.force = 1;
      G_D3D_ApplyDrawMode(C.drawMode);
      G_D3D_ApplyMaxAnisotropy(C.maxAnisotropyAll, -1);
      C.force = savedForce;
    }
    // 8.
    if (C.alphaTestMode != -1) {
      // The caller's own alpha test comes last and wins over the choices made above, the hard edge
      // of a wipe included.
      t.alphaTestEnable = 1;
      t.alphaFunc = C.alphaTestMode;
      t.alphaRef = C.alphaTestRef;
    }
    // 10.
    if (C.keepDestAlpha) {
      // With separate alpha the target's alpha becomes source times 0 plus destination times 1,
      // which is its old value. Colours keep the blend chosen above.
      t.separateAlphaEnable = 1;
      t.srcBlendAlpha = ZK_D3DBLEND_ZERO;
      t.destBlendAlpha = ZK_D3DBLEND_ONE;
      t.blendOpAlpha = ZK_D3DBLENDOP_ADD;
    }
  }

  // One stage past the program is visited so that its disabling entry is sent and its old texture
  // removed. A one-stage program visits 2 stages, and a full one stays at D3D9_STAGES.
  t.loopCount = t.stageCount + 1 > D3D9_STAGES ? D3D9_STAGES : t.stageCount + 1;
  // 9. Shadow maps on samplers 8 to 10.
  if (info == nullptr && g.shadowMapSlotCount > 0) {
    for (int32_t slot = 0; slot < 3; slot++) {
      const ShadowMapRecord* map = LookupShadowMapRecord(g.shadowMapSlots[slot], 0);
      if (map == nullptr) continue;
      const int32_t sampler = 8 + slot;
      t.stages[sampler] = D3D9StageEntry{ShadowMapTexture(map), -1, -1, -1, -1, -1, -1, -1, -1};
      G_D3D_ApplyTextureAddressUVW(ZK_D3DTADDRESS_CLAMP, ZK_D3DTADDRESS_CLAMP, ZK_D3DTADDRESS_CLAMP, sampler);
      G_D3D_ApplySamplerFilter(sampler, 16, ZK_D3DTEXF_LINEAR);
      G_D3D_ApplySamplerFilter(sampler, 17, ZK_D3DTEXF_LINEAR);
      G_D3D_ApplySamplerFilter(sampler, 18, ZK_D3DTEXF_LINEAR);
      // The visit count has to reach the shadow map's sampler: slot 1 sits on sampler 9 and needs
      // 10 turns. The shadowMaps mark keeps Apply from stopping at the first disabled stage before
      // it gets there.
      if (t.loopCount < sampler + 1) t.loopCount = sampler + 1;
      t.shadowMaps = true;
    }
  }
  Apply(t, texturesOnly != 0);
  return 0;
}

int G_D3D_ApplyUserBlend(const D3D9UserBlendInfo* info, int texturesOnly, int handles, int want2DShader) {
  // Pending vertices belong to the library's own state and are drawn before the caller's record
  // replaces it. The dirty marks come afterwards, since the cache's settings no longer describe
  // the device, and the next library draw must derive them again.
  D3D9_FlushBeforeChange();
  G_D3D_ApplyBlendState(info, texturesOnly, handles, want2DShader);
  C.blendStateDirty = 1;
  C.textureDirty = 1;
  C.stateChanged = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Base states

int D3D9State_InitDeviceState() {
  // Gives a new device its starting state and sets the cache to match, in an order that matters:
  // batch buffers, device states, mirrors, a full resend, and only then the scene and a first
  // prepared draw that rely on those mirrors.
  GraphicsState& g = g_GraphicsState;
  // 1. NOTE: there are no filter shaders yet, so no cached handle to forget.
  // 2. The 2D batch buffers: z 0, rhw 1 (and a white specular colour in the blend-textured ones).
  const float one = 1.0f;
  for (int32_t slot = 0; slot < 3; slot++) {
    const D3D9BatchSlot& s = g_D3D9BatchSlots[slot];
    uint8_t* buffer = D3D9Batch_Buffer(s.buffer);
    for (int32_t v = 0; v < s.capacity; v++) {
      uint8_t* vertex = buffer + size_t(v) * size_t(s.stride);
      // PutVertex does not write rhw at offset 12, so the batched shapes depend on the 1.0 placed
      // here. Overwriting these bytes in a batch buffer would distort every later 2D draw that
      // uses them.
      std::memset(vertex + 8, 0, 4);
      std::memcpy(vertex + 12, &one, 4);
      if (slot == 2) std::memset(vertex + 20, 0xFF, 4);
    }
  }
  for (int32_t slot = 0; slot < D3D9_BATCH_SLOTS; slot++) {
    B.slotBuffer[slot] = D3D9Batch_Buffer(g_D3D9BatchSlots[slot].buffer);
  }
  // 3.
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) {
    // Address mode 0 is no valid Direct3D 9 value and means nothing was chosen yet. Modes the core
    // already holds are kept and sent to the new device.
    if (g.texAddressU[s] == 0) g.texAddressU[s] = ZK_D3DTADDRESS_CLAMP;
    if (g.texAddressV[s] == 0) g.texAddressV[s] = ZK_D3DTADDRESS_CLAMP;
    if (g.texAddressW[s] == 0) g.texAddressW[s] = ZK_D3DTADDRESS_CLAMP;
  }
  // 4.
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) {
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSU, uint32_t(g.texAddressU[s]));
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSV, uint32_t(g.texAddressV[s]));
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_ADDRESSW, uint32_t(g.texAddressW[s]));
    switch (C.drawMode) {
      case 0:
        C.magFilter[s] = C.minFilter[s] = C.mipFilter[s] = ZK_D3DTEXF_POINT;
        break;
      case 1:
        C.magFilter[s] = C.minFilter[s] = C.mipFilter[s] = ZK_D3DTEXF_LINEAR;
        break;
      case 2:
        C.magFilter[s] = C.minFilter[s] = ZK_D3DTEXF_ANISOTROPIC;
        C.mipFilter[s] = ZK_D3DTEXF_LINEAR;
        break;
      default:
        break;
    }
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MAGFILTER, uint32_t(C.magFilter[s]));
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MINFILTER, uint32_t(C.minFilter[s]));
    D.SetSamplerState(uint32_t(s), ZK_D3DSAMP_MIPFILTER, uint32_t(C.mipFilter[s]));
    C.maxAnisotropy[s] = 1;
  }
  // 5.
  for (uint32_t s = 0; s < 4; s++) {
    // The four vertex texture samplers are numbered apart from the pixel samplers. They get fixed
    // point sampling without mipmaps.
    const uint32_t sampler = uint32_t(ZK_D3DVERTEXTEXTURESAMPLER0) + s;
    D.SetSamplerState(sampler, ZK_D3DSAMP_ADDRESSU, ZK_D3DTADDRESS_CLAMP);
    D.SetSamplerState(sampler, ZK_D3DSAMP_ADDRESSV, ZK_D3DTADDRESS_CLAMP);
    D.SetSamplerState(sampler, ZK_D3DSAMP_ADDRESSW, ZK_D3DTADDRESS_CLAMP);
    D.SetSamplerState(sampler, ZK_D3DSAMP_MAGFILTER, ZK_D3DTEXF_POINT);
    D.SetSamplerState(sampler, ZK_D3DSAMP_MINFILTER, ZK_D3DTEXF_POINT);
    D.SetSamplerState(sampler, ZK_D3DSAMP_MIPFILTER, ZK_D3DTEXF_NONE);
  }
  // 6.
  const float fogEnd = 1.0f;
  // SetRenderState takes a 32-bit integer, so the float's bits are copied over: 1.0 travels as
  // 0x3F800000. A numeric cast would send 1.
  uint32_t fogEndBits;
  std::memcpy(&fogEndBits, &fogEnd, 4);
  const uint32_t states[][2] = {{ZK_D3DRS_CULLMODE, ZK_D3DCULL_NONE},   {ZK_D3DRS_LIGHTING, 1},
                                {ZK_D3DRS_SHADEMODE, ZK_D3DSHADE_FLAT}, {ZK_D3DRS_DITHERENABLE, 0},
                                {ZK_D3DRS_SPECULARENABLE, 1},           {ZK_D3DRS_AMBIENTMATERIALSOURCE, 0},
                                {ZK_D3DRS_NORMALIZENORMALS, 1},         {ZK_D3DRS_FOGENABLE, 0},
                                {ZK_D3DRS_FOGVERTEXMODE, 0},            {ZK_D3DRS_FOGCOLOR, 0},
                                {ZK_D3DRS_FOGSTART, 0},                 {ZK_D3DRS_FOGEND, fogEndBits}};
  for (const auto& s : states) D.SetRenderState(int32_t(s[0]), s[1]);
  // 7.
  D.GetMaterial(&C.material);
  // 8.
  C.alphaTestEnable = C.alphaRef = C.alphaFunc = C.alphaBlendEnable = C.separateAlphaEnable = 0;
  C.textureFactor = 0;
  // 0 is no valid blend factor or operation, so the first real value is sure to differ from its
  // mirror and be sent.
  C.srcBlend = C.destBlend = C.blendOp = C.srcBlendAlpha = C.destBlendAlpha = C.blendOpAlpha = 0;
  C.activeStageCount = 0;
  for (D3D9StageEntry& e : C.stages) {
    e = D3D9StageEntry{nullptr, 0, 0, ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_DISABLE,
                       ZK_D3DTA_TEXTURE, ZK_D3DTA_DIFFUSE, ZK_D3DTOP_DISABLE};
  }
  C.lighting = 1;
  C.maxAnisotropyAll = 1;
  C.shadeMode = ZK_D3DSHADE_FLAT;
  C.zEnable = 1;
  C.zFunc = 4;
  C.zWrite = 0;
  C.cullMode = 0;
  C.depthBias = 0;
  C.fillMode = ZK_D3DFILL_SOLID;
  C.fogEnable = 0;
  C.fogVertexMode = 0;
  C.fogColor = 0;
  C.fogStart = 0.0f;
  C.fogEnd = 1.0f;
  C.specularEnable = 1;
  for (int32_t s = 0; s < D3D9_SAMPLERS; s++) {
    C.addressU[s] = g.texAddressU[s];
    C.addressV[s] = g.texAddressV[s];
    C.addressW[s] = g.texAddressW[s];
  }
  C.viewport = ZkD3D9Viewport{0, 0, uint32_t(g.screenWidth), uint32_t(g.screenHeight), 0.0f, 1.0f};
  C.renderTargets[0] = I.backBuffer;
  // 3 is none of the modes handled in the filter switch above, so a core draw mode of 0 to 2
  // counts as a change and the first prepared draw sends its filters.
  C.drawMode = 3;
  C.stateChanged = 1;
  C.drawTexture = nullptr;
  C.blendTexture = nullptr;
  C.alphaTestMode = -1;
  C.alphaTestRef = 0;
  C.wipeBorder = -1;
  C.blendStateDirty = 1;
  C.textureDirty = 0;
  C.blendMode = C.texAlphaBlend = C.texAlphaTest = 0;
  C.keepDestAlpha = C.ignoreTextureColor = C.useVertexColor = C.useVertexAlpha = 0;
  C.blendGraphType = C.crossFadeRatio = C.wipeRange = 0;
  C.drawColor = 0xFFFFFFFFu;
  B.sceneOpen = 0;
  B.skipDraw = 0;
  B.vertexCount = 0;
  B.batchKind = 0;
  // Index and write pointer must name the same slot. SelectBatchVertexIndex moves both together
  // once a draw needs another vertex layout.
  B.vertexIndex = 1;
  B.writePointer = B.slotBuffer[1];
  // 9.
  G_D3D_ReapplyAllStates();
  // 10.
  G_D3D_EnsureSceneBegun();
  // Step 8 left blendStateDirty up, so this first preparation derives and sends the complete blend
  // state and the stages.
  G_D3D_PrepareDraw(0);
  // 11. One point at (0, 0), drawn by the first flush.
  const int32_t slot = D3D9Batch_Slot();
  B.batchKind = 0;
  B.primitiveType = ZK_D3DPT_POINTLIST;
  B.writePointer = B.slotBuffer[slot];
  if (B.writePointer != nullptr) {
    // Twelve zero bytes set x, y and z only; the rhw after them is the one filled in by step 2.
    // Without a buffer the batch simply stays empty.
    std::memset(B.writePointer, 0, 12);
    B.writePointer += g_D3D9BatchSlots[slot].stride;
    B.vertexCount = 1;
  }
  return 0;
}

// Writes the cache back to a device that has lost its states. C.force stays up until the end so
// that the setters and appliers, called with the cache's own values, do not skip them as
// unchanged.
int G_D3D_RestoreDeviceStates() {
  if (!D3D9_HasDevice()) return -1;
  const GraphicsState& g = g_GraphicsState;
  D.SetRenderState(ZK_D3DRS_DITHERENABLE, 0);
  C.drawTexture = nullptr;
  // The pending vertices are thrown away before the first setter, because the blend setters flush
  // even when forced and would otherwise draw them on a half-restored device.
  B.vertexCount = 0;
  C.force = 1;
  C.stateChanged = 1;
  // 2.
  G_D3D_SetDrawBlendMode(C.blendMode, C.texAlphaTest, C.texAlphaBlend);
  G_D3D_SetIgnoreTextureColor(C.ignoreTextureColor);
  G_D3D_SetKeepDestAlpha(C.keepDestAlpha);
  G_D3D_ApplyCullMode(C.cullMode);
  G_D3D_ApplyDrawMode(C.drawMode);
  G_D3D_ApplyShadeMode(C.shadeMode);
  G_D3D_ApplyMaxAnisotropy(C.maxAnisotropyAll, -1);
  G_D3D_ApplyCullMode(C.cullMode);
  for (int32_t s = 0; s < 8; s++) {
    G_D3D_ApplyTextureAddressUVW(C.addressU[s], C.addressV[s], C.addressW[s], s);
  }
  for (int32_t s = 0; s < 8; s++) {
    // The matrix is copied first, so that the call does not read its argument from the mirror it
    // is restoring. The material and the lights below are handled the same way.
    const Mat4F m = C.textureTransform[s];
    G_D3D_ApplyTextureTransform(C.textureTransformFlag[s], &m, s);
  }
  G_D3D_ApplyFogEnable(C.fogEnable);
  G_D3D_ApplyFogVertexMode(C.fogVertexMode);
  G_D3D_ApplyFogColor(C.fogColor);
  G_D3D_ApplyFogStartEnd(C.fogStart, C.fogEnd);
  G_D3D_ApplyFogDensity(C.fogDensity);
  // 3.
  D.SetRenderState(ZK_D3DRS_ZENABLE, C.zEnable == 1 ? 1u : 0u);
  // These states are sent directly from their mirrors, so the values come from the cache as last
  // applied and not from the core's present depth settings. The next prepared draw brings those
  // in.
  D.SetRenderState(ZK_D3DRS_ZWRITEENABLE, uint32_t(C.zWrite));
  D.SetRenderState(ZK_D3DRS_ZFUNC, uint32_t(C.zFunc));
  D.SetRenderState(ZK_D3DRS_DEPTHBIAS, uint32_t(C.depthBias));
  D.SetRenderState(ZK_D3DRS_FILLMODE, uint32_t(C.fillMode));
  C.stateChanged = 1;
  // 4.
  D3D9Cache_ApplyWorldMatrix(&g.world.f);
  D3D9Cache_ApplyViewMatrix(&g.view.f);
  const ZkD3D9Material material = C.material;
  G_D3D_ApplyMaterial(&material);
  D.SetRenderState(ZK_D3DRS_SPECULARENABLE, uint32_t(C.specularEnable));
  G_D3D_ApplyVertexDiffuseUse(C.vertexDiffuseUse);
  G_D3D_ApplyVertexSpecularUse(C.vertexSpecularUse);
  // 5.
  auto channel = [](float v) { return uint32_t(v * 255.0f) & 0xFF; };
  // Packs the four floats as ARGB, with alpha from ambient[3] and red from ambient[0]. The
  // conversion cuts off and does not round: 0.5 becomes 127.
  G_D3D_ApplyAmbient(channel(C.ambient[3]) << 24 | channel(C.ambient[0]) << 16 | channel(C.ambient[1]) << 8 |
                     channel(C.ambient[2]));
  // 6.
  G_D3D_UpdateModelShaderIndex();
  D.SetRenderState(ZK_D3DRS_LIGHTING, uint32_t(C.lighting));
  // lastDeviceLightSlot is an exclusive bound here, so a value of 0 restores no light.
  for (int32_t i = 0; i < D3D9_LIGHTS && i < g.lastDeviceLightSlot; i++) {
    const ZkD3D9Light light = C.lights[i];
    D3D9Cache_ApplyLightParam(i, &light);
    D3D9Cache_ApplyLightEnable(i, C.lightEnable[i]);
  }
  // 7.
  G_D3D_ApplyViewportRect(g.drawArea[0], g.drawArea[1], g.drawArea[2], g.drawArea[3]);
  // 8.
  G_D3D_EnsureSceneEnded();
  const ZkD3D9Rect scissor = {g.drawArea[0], g.drawArea[1], g.drawArea[2], g.drawArea[3]};
  G_D3D_ApplyScissorRect(&scissor);
  // 9.
  for (uint32_t s = 0; s < I.maxTextureBlendStages && s < uint32_t(D3D9_STAGES); s++) {
    // Each stage goes back to the texture coordinate set of its own number, and the mirror is
    // written along with it, so the forced blend passes below start from an agreeing cache.
    D.SetTextureStageState(s, ZK_D3DTSS_TEXCOORDINDEX, s);
    C.stages[s].texCoordIndex = int32_t(s);
  }
  // 10.
  G_D3D_ApplyBlendState(nullptr, 0, 0, 0);
  // The pass before this one wants the fixed path and sends the stage operations; this one wants
  // the library's shader. Between them both halves of the state reach the device, and the shader's
  // choice is left standing where shaders can be used.
  G_D3D_ApplyBlendState(nullptr, 0, 0, 1);
  G_D3D_ReapplyAllStates();
  C.force = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shapes

uint32_t D3D9_PackDrawColor() {
  const GraphicsState& g = g_GraphicsState;
  // The blend parameter becomes the alpha only when a blend mode or an alpha test of the caller's
  // is set. Otherwise the draw is opaque, whatever the parameter was left at.
  const uint32_t alpha = (g.blendMode != 0 || g.alphaTestMode != -1) ? uint32_t(g.blendParam) & 0xFF : 0xFF;
  return alpha << 24 | uint32_t(g.brightR) << 16 | uint32_t(g.brightG) << 8 | uint32_t(g.brightB);
}

// Multiplies the caller's colour by the draw colour, channel by channel, cutting off fractions:
// 200 under a bright of 128 gives 200 * 128 / 255 = 100. The alpha comes from the draw colour
// alone, so the top byte of code has no effect.
uint32_t D3D9_ShapeColor(uint32_t code) {
  const uint32_t packed = C.drawColor;
  const uint32_t r = (code >> 16 & 0xFF) * (packed >> 16 & 0xFF) / 255;
  const uint32_t g = (code >> 8 & 0xFF) * (packed >> 8 & 0xFF) / 255;
  const uint32_t b = (code & 0xFF) * (packed & 0xFF) / 255;
  return (packed & 0xFF000000u) | r << 16 | g << 8 | b;
}

namespace {

// 2000 vertices of 20 bytes are exactly the 40000 bytes CircleBegin asks for, so the two numbers
// must change together. The chunk must also stay even, because GatherSpan adds vertices in pairs
// and tests only after the second.
constexpr int32_t kCircleChunk = 2000;

// Common preparation of the untextured shapes (after the device test).
void ShapePrologue() {
  // Dropping the texture raises C.stateChanged, so the test below then prepares the draw anew. A
  // run of untextured shapes with unchanged settings passes straight through and can share one
  // batch.
  G_D3D_EnsureSceneBegun();
  if (C.drawTexture != nullptr) G_D3D_SetDrawTexture(nullptr);
  if (g_GraphicsState.settingsChanged || C.stateChanged || C.drawFlags != D3D9_DRAW_UNTEXTURED_2D) {
    G_D3D_PrepareDraw(D3D9_DRAW_UNTEXTURED_2D);
  }
}

// Writes x, y and z at offset 0 and the colour at offset 16. A null colour leaves the old bytes in
// place, which is allowed only for vertices whose colour flat shading does not use.
void PutVertex(uint8_t* out, float x, float y, const uint32_t* color) {
  const float z = g_GraphicsState.drawZ;
  std::memcpy(out, &x, 4);
  std::memcpy(out + 4, &y, 4);
  std::memcpy(out + 8, &z, 4);
  if (color != nullptr) std::memcpy(out + 16, color, 4);
}

// Gathers circle vertices in scratch buffer 0 and draws them 2000 at a time.
struct CircleGather {
  uint8_t* vertices;
  int32_t count;
  int32_t type;
  uint32_t color;
  // Added to the x of a span's two ends by GatherSpan. The filled circle takes them from the
  // device information, and the thick one uses 0.
  float startOffset, endOffset;
};

void GatherFlush(CircleGather* g) {
  // The last flush of a circle may find nothing left, for one wholly outside the area or one that
  // just filled a chunk, and then no empty draw is issued or counted.
  if (g->count == 0) return;
  D.DrawPrimitiveUP(g->type, G_D3D_PrimitiveCount(g->type, g->count), g->vertices, 20);
  g_GraphicsState.drawCallsThisFrame++;
  g->count = 0;
}

void GatherVertex(CircleGather* g, float x, float y) {
  uint8_t* out = g->vertices + size_t(g->count) * 20;
  // The scratch buffer is not prepared like the batch buffers, so rhw has to be written for each
  // vertex here.
  const float rhw = 1.0f;
  PutVertex(out, x, y, &g->color);
  std::memcpy(out + 12, &rhw, 4);
  g->count++;
}

void GatherPoint(void* context, int32_t x, int32_t y) {
  CircleGather* g = static_cast<CircleGather*>(context);
  GatherVertex(g, float(x), float(y));
  if (g->count >= kCircleChunk) GatherFlush(g);
}

void GatherSpan(void* context, int32_t left, int32_t right, int32_t y) {
  CircleGather* g = static_cast<CircleGather*>(context);
  GatherVertex(g, float(left) + g->startOffset, float(y));
  GatherVertex(g, float(right) + g->endOffset, float(y));
  if (g->count >= kCircleChunk) GatherFlush(g);
}

// The circle's own preparation: flush first, then device, scratch buffer and prologue.
bool CircleBegin(int* result) {
  // Circles are drawn directly and not through the batch. Shapes still waiting there were asked
  // for earlier and must be drawn first, or they would land on top of the circle.
  D3D9_FlushBeforeChange();
  if (!D3D9_HasDevice()) {
    *result = -1;
    return false;
  }
  if (EnsureTempBufferSize(0, 40000) != 0) {
    *result = -1;
    return false;
  }
  ShapePrologue();
  G_D3D_SelectVertexInput(1);
  return true;
}

}  // namespace

// An outline is gathered as points and a filled circle as horizontal lines, one vertex pair for
// each span. The final GatherFlush is needed for the part chunk that is left after the last full
// one.
int D3D9Draw_Circle(int x, int y, int radius, uint32_t color, int fill, int shiftX, int shiftY) {
  int result = 0;
  if (!CircleBegin(&result)) return result;
  GraphicsState& g = g_GraphicsState;
  CircleGather gather = {static_cast<uint8_t*>(g.tempBuffer[0]), 0, fill ? ZK_D3DPT_LINELIST : ZK_D3DPT_POINTLIST,
                         D3D9_ShapeColor(color), I.spanStartOffset, I.spanEndOffset};
  const D3D9CircleSink sink = {&gather, GatherPoint, GatherSpan};
  if (!fill) {
    G_D3D_CircleOutlinePoints(x, y, radius, shiftX, shiftY, g.drawArea, &sink);
  } else {
    // One flag byte is kept for each row from 0 to the lower edge inclusive, so an edge at 480
    // needs 481 bytes. A negative edge counts as 0.
    const int32_t rows = g.drawArea[3] > 0 ? g.drawArea[3] : 0;
    if (EnsureTempBufferSize(1, size_t(rows) + 1) != 0) {
      AppendLogTextW(ZK_W("メモリの確保に失敗しました in G_D3D_DrawCircle"));
      return -1;
    }
    uint8_t* flags = static_cast<uint8_t*>(g.tempBuffer[1]);
    std::memset(flags, 0, size_t(rows) + 1);
    // The scratch buffers may have moved: take buffer 0 again.
    gather.vertices = static_cast<uint8_t*>(g.tempBuffer[0]);
    G_D3D_CircleFillSpans(x, y, radius, shiftX, shiftY, g.drawArea, flags, &sink);
  }
  GatherFlush(&gather);
  return 0;
}

int D3D9Draw_CircleThick(int x, int y, int radius, uint32_t color, int thickness) {
  // A thickness of 1 or less is refused with -1 before the device is touched, so the caller must
  // use the plain outline for it.
  if (thickness <= 1) return -1;
  int result = 0;
  if (!CircleBegin(&result)) return result;
  GraphicsState& g = g_GraphicsState;
  const int32_t rows = g.drawArea[3] > 0 ? g.drawArea[3] : 0;
  if (EnsureTempBufferSize(1, (size_t(rows) + 1) * sizeof(CircleSpan)) != 0) return -1;
  CircleSpan* table = static_cast<CircleSpan*>(g.tempBuffer[1]);
  // Rows the circle does not reach are not written by the builder, so the table is cleared first.
  // Buffer 0 is read only after buffer 1 has been sized, for the reason given in D3D9Draw_Circle.
  std::memset(table, 0, (size_t(rows) + 1) * sizeof(CircleSpan));
  BuildCircleSpanTable(x, y, radius, thickness, table);
  CircleGather gather = {static_cast<uint8_t*>(g.tempBuffer[0]), 0, ZK_D3DPT_LINELIST, D3D9_ShapeColor(color), 0.0f,
                         0.0f};
  const D3D9CircleSink sink = {&gather, GatherPoint, GatherSpan};
  G_D3D_CircleThickSpans(table, g.drawArea, &sink);
  GatherFlush(&gather);
  return 0;
}

int D3D9Draw_FilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!D3D9_HasDevice()) return -1;
  // Each axis is ordered on its own, so two opposite corners may come in either order. The right
  // and lower edges are exclusive: x from 0 to 10 covers ten pixels.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // NOTE: the core has no device-clipping switch; boxes are always clamped to the draw area.
  const int32_t* area = g_GraphicsState.drawArea;
  x1 = ClampInt(x1, area[0], area[2]);
  x2 = ClampInt(x2, area[0], area[2]);
  y1 = ClampInt(y1, area[1], area[3]);
  y2 = ClampInt(y2, area[1], area[3]);
  // A box outside the area collapses under the clamp and ends here: x from 700 to 800 in an area
  // ending at 640 becomes 640 to 640. It counts as success.
  if (x1 == x2 || y1 == y2) return 0;
  ShapePrologue();
  const uint32_t c = D3D9_ShapeColor(color);
  // The space is taken after ShapePrologue, because preparing the draw may flush the batch or
  // change its slot and with it the write pointer. A null answer means nothing is drawn and is not
  // reported as an error.
  uint8_t* out = D3D9Batch_Append(0, ZK_D3DPT_TRIANGLELIST, 6);
  if (out == nullptr) return 0;
  const float fx1 = float(x1), fy1 = float(y1), fx2 = float(x2), fy2 = float(y2);
  const float corners[6][2] = {{fx1, fy1}, {fx2, fy1}, {fx1, fy2}, {fx2, fy2}, {fx1, fy2}, {fx2, fy1}};
  // Flat shading colours each triangle from its first vertex.
  for (int32_t i = 0; i < 6; i++) PutVertex(out + i * 20, corners[i][0], corners[i][1], i % 3 == 0 ? &c : nullptr);
  return 0;
}

int D3D9Draw_BoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!D3D9_HasDevice()) return -1;
  if (x1 > x2 || y1 > y2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  ShapePrologue();
  const uint32_t c = D3D9_ShapeColor(color);
  uint8_t* out = D3D9Batch_Append(0, ZK_D3DPT_TRIANGLELIST, 24);
  if (out == nullptr) return 0;
  // The bars are cut so that no pixel is covered twice, which would show at the corners when
  // blending. For 0, 0, 10, 10 the top bar takes the whole first row, the side bars start at row
  // 1, and the bottom bar runs from 1 to 9.
  const int32_t bars[4][4] = {
      {x1, y1, x2, y1 + 1}, {x2 - 1, y1 + 1, x2, y2}, {x1, y1 + 1, x1 + 1, y2}, {x1 + 1, y2 - 1, x2 - 1, y2}};
  for (int32_t b = 0; b < 4; b++) {
    const float l = float(bars[b][0]), t = float(bars[b][1]), r = float(bars[b][2]), bt = float(bars[b][3]);
    const float corners[6][2] = {{l, t}, {r, t}, {l, bt}, {r, bt}, {l, bt}, {r, t}};
    for (int32_t i = 0; i < 6; i++) PutVertex(out + (b * 6 + i) * 20, corners[i][0], corners[i][1], &c);
  }
  return 0;
}

int D3D9Draw_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill) {
  if (!D3D9_HasDevice()) return -1;
  ShapePrologue();
  const uint32_t c = D3D9_ShapeColor(color);
  if (fill) {
    const int32_t cull = g_GraphicsState.cullMode;
    // Twice the signed area, whose sign tells the winding order. The products are taken in 64
    // bits, since those of large coordinates do not fit in 32.
    const int64_t cross = int64_t(x2 - x1) * (y3 - y1) - int64_t(x3 - x1) * (y2 - y1);
    // Exchanging two corners reverses the winding, so a filled triangle survives whichever side is
    // culled. (0,0), (10,0), (0,10) gives 100, and with cull mode 1 the exchange turns it into
    // -100. The first corner stays in place because it carries the colour.
    const bool exchange = (cull == 1 && cross >= 0) || (cull == 2 && cross <= 0);
    if (exchange) {
      std::swap(x2, x3);
      std::swap(y2, y3);
    }
    uint8_t* out = D3D9Batch_Append(0, ZK_D3DPT_TRIANGLELIST, 3);
    if (out == nullptr) return 0;
    PutVertex(out, float(x1), float(y1), &c);
    PutVertex(out + 20, float(x2), float(y2), nullptr);
    PutVertex(out + 40, float(x3), float(y3), nullptr);
    return 0;
  }
  uint8_t* out = D3D9Batch_Append(0, ZK_D3DPT_LINELIST, 6);
  if (out == nullptr) return 0;
  float ends[6][2];
  TriangleOutlineLineEnds(x1, y1, x2, y2, x3, y3, 0.0f, ends);  // pixel centres on whole coordinates
  // Each line is a primitive of its own with its own first vertex, so all six ends get the colour
  // and not just the first one.
  for (int32_t i = 0; i < 6; i++) PutVertex(out + i * 20, ends[i][0], ends[i][1], &c);
  return 0;
}
