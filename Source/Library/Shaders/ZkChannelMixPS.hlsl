// ZkChannelMixPS: the precompiled channel-mix (RGBA select-mix) pixel shaders of the
// channel-mix pack. SELECT_R, SELECT_G, SELECT_B and SELECT_A (each 0-3) name the source
// channel (0 red, 1 green, 2 blue, 3 alpha) that each output channel copies. The pack index
// is R x 128 + G x 32 + B x 8 + A x 2 + PMA; a premultiplied source is copied as it stands
// (no arithmetic, as in the software path), so both PMA slots hold the same shader.
// The filter pass draws through the shader blit, so the input is the simple-transfer output.
// ZK_D3D9 1 builds the Direct3D 9 form of the same table (ps_2_0, sampler s0).
#if ZK_D3D9
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
};
sampler Source : register(s0);
#define ZK_TARGET COLOR0

float4 main(ZkTransferVertexOut i) : ZK_TARGET {
  float4 s = tex2D(Source, i.UV0);
#else
#include "ZkShaderInterfaces.hlsli"

Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);
#define ZK_TARGET SV_Target

float4 main(ZkTransferVertexOut i) : ZK_TARGET {
  float4 s = Source.Sample(SourceSampler, i.UV0);
#endif
  return float4(s[SELECT_R], s[SELECT_G], s[SELECT_B], s[SELECT_A]);
}
