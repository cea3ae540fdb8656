// ZkConstantLayoutProbe: compiled only for the build's constant-layout check, never packed.
// It reads one variable of every standard constant buffer, so that each buffer's full layout
// appears in the reflection, and declares the members of one light block at the top level
// of a buffer of its own (reflection lists only top-level variables).
#if defined(PROBE_VERTEX)
#define ZK_VERTEX_STAGE 1
#else
#define ZK_PIXEL_STAGE 1
#endif
#include "ZkShaderConstants.hlsli"

#define ZK_PROBE_MEMBER(type, name) type Light##name;
cbuffer LightBlockLayout : register(b4) {
  ZK_LIGHT_BLOCK_MEMBERS(ZK_PROBE_MEMBER)
};

#if defined(PROBE_VERTEX)
float4 VsProbe() : SV_Position {
  return Lights[0].Ambient + InvAreaViewport[0] + TextureMatrix[0] + LocalWorldMatrix[0] + LightAmbient;
}
#else
float4 PsProbe() : SV_Target {
  return Lights[0].Ambient + FactorColor + ShadowMapParam[0] + FilterParam[0] + LightAmbient;
}
#endif
