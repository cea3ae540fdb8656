// ZkGraphicsD3D11DrawSetup: the Direct3D 11 back end's draw preparation. G_D3D11_PrepareDraw
// brings the state cache in line with the graphics core's draw state for one draw-flags
// word; G_D3D11_SetupNormalDraw turns the texture-dependent settings into a pixel shader of
// the fixed-function-compatible family, a blend row, an alpha test, a factor colour and the
// pixel-stage views.
// Pure: the device is reached through the state cache's setters (g_D3D11Calls).
// Depends on: ZkGraphicsD3D11DrawPure (the choice rules), ZkGraphicsD3D11State, the core's
// GraphicsState, its lights (RefreshLightsOnDevice) and ShadowMap records.
#include <cstring>

#include "ZkGraphicsD3D11DrawPure.h"

namespace {

D3D11DeviceStateCache& C = g_D3D11StateCache;
D3D11VertexBatch& B = g_D3D11VertexBatch;

bool ExtraTargetsBound() {
  for (int32_t slot = 1; slot < D3D11_RENDER_TARGETS; slot++) {
    if (C.renderTargetView[slot] != nullptr) return true;
  }
  return false;
}

// Shadow-map views 8..10 with their samplers (clamp, linear); returns the views to send.
int32_t BindShadowMaps(ID3D11ShaderResourceView* views[D3D11_PS_VIEW_SLOTS], int32_t count) {
  const GraphicsState& g = g_GraphicsState;
  if (g.shadowMapSlotCount <= 0) return count;
  for (int32_t slot = 0; slot < 3; slot++) {
    D3D11ShadowMapArea* area = D3D11_ShadowMapDevice(LookupShadowMapRecord(g.shadowMapSlots[slot], 0));
    if (area == nullptr) continue;
    const int32_t sampler = 8 + slot;
    views[sampler] = area->shaderResourceView;
    G_D3D11_ChangeTextureAddressUVW(ZK_D3D11_TEXTURE_ADDRESS_CLAMP, sampler);
    G_D3D11_ChangeSamplerFilter(ZK_D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, sampler);
    count = sampler + 1;
  }
  return count;
}

}  // namespace

int32_t G_D3D11_SetupNormalDraw() {
  if (!D3D11_HasDevice()) return -1;
  // The vertices held so far were made for the set-up in force: they go out with it.
  if (B.vertexCount > 0 && !C.refresh) D3D11Batch_FlushAll();
  C.presenceChanged = 0;
  C.textureChanged = 0;
  C.stateChanged = 1;

  D3D11NormalDrawInput in = {};
  in.requestedBlendMode = C.requestedBlendMode;
  in.colorKey = C.alphaTestForColorKey;
  in.alpha = C.alphaBlendForAlpha;
  in.hasTexture = C.drawTexture != nullptr;
  in.hasBlendTexture = C.blendTexture != nullptr;
  in.blendKind = C.blendGraphKind;
  in.blendRatio = C.blendRatio;
  in.borderParam = C.borderParam;
  in.borderRange = C.borderRange;
  in.requestedAlphaTestMode = C.requestedAlphaTestMode;
  in.requestedAlphaTestRef = C.requestedAlphaTestRef;
  in.depthTestOn = C.depthStencil.desc.DepthEnable != 0;
  in.extraTargets = ExtraTargetsBound() ? 1 : 0;
  in.colorMultiply = C.colorMultiply;
  D3D11NormalDrawChoice choice;
  G_D3D11_ChooseNormalDraw(&in, &choice);

  // NOTE: the skip flag is written for every choice, so that a border wipe at 255 silences
  // only the draws made while it is in force.
  B.skip = choice.skip;
  B.textureMode = choice.textureMode;
  D3D11Batch_MapIfNeeded();

  ID3D11ShaderResourceView* views[D3D11_PS_VIEW_SLOTS];
  std::memset(views, 0, sizeof(views));
  int32_t count = 0;
  if (choice.textureMode >= 1) {
    views[0] = C.drawTextureView;
    count = 1;
  }
  if (choice.textureMode == 2) {
    views[1] = C.blendTextureView;
    count = 2;
  }
  count = BindShadowMaps(views, count);
  if (count > 0) G_D3D11_ChangePSShaderResources(0, count, views);

  if (!choice.alphaTestOn) {
    if (C.alphaTestRef != -1 || C.refresh) G_D3D11_ChangeAlphaTestRef(-1);
  } else if (C.alphaTestRef != choice.alphaTestRef || C.refresh) {
    G_D3D11_ChangeAlphaTestRef(choice.alphaTestRef);
  }
  if (C.alphaTestMode != choice.alphaTestMode || C.refresh) G_D3D11_ChangeAlphaTestMode(choice.alphaTestMode);
  C.alphaTestOn = choice.alphaTestOn;
  C.alphaTestVariant = choice.variant;

  if (choice.hasFactor) G_D3D11_ChangeFactorColor(choice.factor);
  if (C.blend.blendMode != choice.row || C.blend.keepTargetAlpha != C.keepTargetAlpha || C.refresh) {
    G_D3D11_ChangeBlendMode(choice.row, C.keepTargetAlpha);
  }

  ID3D11PixelShader* shader = choice.textured ? C.shaders.texturedPS[choice.shaderIndex]
                                              : C.shaders.untexturedPS[choice.shaderIndex];
  if (shader != C.pixelShader || !C.pixelShaderLibrary || C.refresh) G_D3D11_ChangePixelShader(shader, 1);
  return 0;
}

void G_D3D11_PrepareDraw(int32_t flags) {
  GraphicsState& g = g_GraphicsState;
  C.stateChanged = 0;
  g.settingsChanged = 0;

  // Lighting.
  if ((flags & D3D11_DRAWFLAG_LIGHTING) && g.lightingOff == 0) {
    if (g.lightsChanged) {
      RefreshLightsOnDevice();
    } else if (!C.lightingEnable) {
      D3D11Cache_ChangeLightingEnable(1);
    }
  } else if (C.lightingEnable && D3D11_HasDevice()) {
    D3D11Batch_FlushAll();
    C.lightingEnable = 0;
    C.stateChanged = 1;
  }

  // Material, then which vertex colours stand in for it (the core's vertex-colour-off words,
  // the same words the other back end reads).
  if (g.materialChanged) {
    g.materialChanged = 0;
    G_D3D11_ChangeMaterial(&g.material);
  }
  const int32_t diffuseUse = g.vertexDiffuseOff == 0 ? 1 : 0;
  const int32_t specularUse = g.vertexSpecularOff == 0 ? 1 : 0;
  if (C.vertexDiffuseUse != diffuseUse) G_D3D11_ChangeVertexDiffuseUse(diffuseUse);
  if (C.vertexSpecularUse != specularUse) G_D3D11_ChangeVertexSpecularUse(specularUse);
  const int32_t specular = (flags & D3D11_DRAWFLAG_SPECULAR) ? 1 : 0;
  if (C.specularUse != specular) G_D3D11_ChangeSpecularUse(specular);

  // Depth.
  const DepthSettings& depth = (flags & D3D11_DRAWFLAG_DEPTH_3D) ? g.depth3D : g.depth2D;
  ZkD3D11DepthStencilDesc& ds = C.depthStencil.desc;
  if (depth.useDepth != 0) {
    if (ds.DepthEnable != 1) G_D3D11_ChangeDepthEnable(1);
    if ((depth.writeDepth != 0) != (ds.DepthWriteMask == ZK_D3D11_DEPTH_WRITE_MASK_ALL)) {
      G_D3D11_ChangeDepthWrite(depth.writeDepth != 0 ? 1 : 0);
    }
    if (ds.DepthFunc != depth.depthFunc) G_D3D11_ChangeDepthFunc(depth.depthFunc);
    if (C.rasterizer.desc.DepthBias != depth.depthBias) G_D3D11_ChangeDepthBias(depth.depthBias);
  } else {
    if (ds.DepthEnable != 0) G_D3D11_ChangeDepthEnable(0);
    if (ds.DepthWriteMask == ZK_D3D11_DEPTH_WRITE_MASK_ALL && D3D11_HasDevice()) {
      D3D11Batch_FlushAll();
      ds.DepthWriteMask = ZK_D3D11_DEPTH_WRITE_MASK_ZERO;
      C.depthStencil.dirty = 1;
      C.stateChanged = 1;
    }
  }

  // Fill mode: the core's numbers are the device's (2 wireframe, 3 solid); the point fill of
  // the other back end has no Direct3D 11 form and is left out.
  if ((g.fillMode == ZK_D3D11_FILL_WIREFRAME || g.fillMode == ZK_D3D11_FILL_SOLID) &&
      C.rasterizer.desc.FillMode != g.fillMode) {
    G_D3D11_ChangeFillMode(g.fillMode);
  }

  const int32_t fog = (flags & D3D11_DRAWFLAG_FOG) ? (g.fogEnabled ? 1 : 0) : 0;
  if (C.fogEnable != fog) G_D3D11_ChangeFogEnable(fog);

  if (!(flags & D3D11_DRAWFLAG_KEEP_SETUP)) {
    int32_t colorKey, alpha;
    G_D3D11_TransparencyFlags(flags, g.blendMode, g.drawMode, &colorKey, &alpha);
    // The core leaves colour multiply and keep-target-alpha at 0: put them back after other
    // code changed them.
    if (C.colorMultiply != 0) G_D3D11_ChangeColorMultiply(0);
    if (C.keepTargetAlpha != 0) G_D3D11_ChangeKeepTargetAlpha(0);
    if (C.requestedBlendMode != g.blendMode || C.alphaTestForColorKey != colorKey || C.alphaBlendForAlpha != alpha) {
      G_D3D11_ChangeDrawBlendMode(g.blendMode, colorKey, alpha);
    }
    if (C.requestedAlphaTestMode != g.alphaTestMode || C.requestedAlphaTestRef != g.alphaTestRef) {
      G_D3D11_ChangeAlphaTest(g.alphaTestMode, g.alphaTestRef);
    }
    if (C.presenceChanged || C.textureChanged || (g.shadersAvailable && !C.libraryPixelShaderBound)) {
      G_D3D11_SetupNormalDraw();
    }
  }

  if (C.drawMode != g.drawMode) G_D3D11_ChangeDrawMode(g.drawMode);
  if (C.maxAnisotropy != G_D3D11_ClampAnisotropy(g.maxAnisotropy)) G_D3D11_ChangeMaxAnisotropy(g.maxAnisotropy, -1);

  // Culling.
  if (flags & D3D11_DRAWFLAG_CULL) {
    if (G_D3D11_CullModeToCore(C.rasterizer.desc.CullMode) != g.cullMode) G_D3D11_ChangeCullMode(g.cullMode);
  } else if (C.rasterizer.desc.CullMode != ZK_D3D11_CULL_NONE && D3D11_HasDevice()) {
    D3D11Batch_FlushAll();
    C.rasterizer.desc.CullMode = ZK_D3D11_CULL_NONE;
    C.rasterizer.dirty = 1;
    C.stateChanged = 1;
  }

  if (!g.textureTransformSent) {
    G_D3D11_ChangeTextureMatrix(g.textureTransformOn, &g.textureTransform.f);
    g.textureTransformSent = 1;
    C.stateChanged = 1;
  }

  // Texture addressing.
  if (flags & D3D11_DRAWFLAG_CORE_ADDRESS) {
    for (int32_t i = 0; i < D3D11_SAMPLER_COUNT; i++) {
      const int32_t u = g.texAddressU[i], v = g.texAddressV[i];
      const ZkD3D11SamplerDesc& d = C.samplers.desc[i];
      if (u != v) {
        if (d.AddressU != u) G_D3D11_ChangeTextureAddressU(u, i);
        if (d.AddressV != v) G_D3D11_ChangeTextureAddressV(v, i);
      } else if (d.AddressU != u || d.AddressV != u) {
        G_D3D11_ChangeTextureAddressUVW(u, i);
      }
    }
  } else {
    for (int32_t i = 0; i < 4; i++) {
      const ZkD3D11SamplerDesc& d = C.samplers.desc[i];
      if (d.AddressU != ZK_D3D11_TEXTURE_ADDRESS_CLAMP || d.AddressV != ZK_D3D11_TEXTURE_ADDRESS_CLAMP) {
        G_D3D11_ChangeTextureAddressUVW(ZK_D3D11_TEXTURE_ADDRESS_CLAMP, i);
      }
    }
  }

  C.drawFlags = flags;
}

void D3D11Draw_UntexturedPrologue() {
  if (C.drawTexture != nullptr) G_D3D11_ChangeDrawTexture(nullptr, nullptr);
  if (g_GraphicsState.settingsChanged || C.stateChanged || C.drawFlags != D3D11_DRAWFLAG_UNTEXTURED_2D) {
    G_D3D11_PrepareDraw(D3D11_DRAWFLAG_UNTEXTURED_2D);
  }
}

uint32_t D3D11Draw_PackDrawColor() {
  const GraphicsState& g = g_GraphicsState;
  return G_D3D11_PackDrawColorValue(g.bgraVertexColors, g.blendMode, g.blendParam, g.brightR, g.brightG, g.brightB);
}
