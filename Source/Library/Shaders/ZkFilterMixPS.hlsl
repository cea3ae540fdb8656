// ZkFilterMixPS: the general RGBA select-mix of the filter archives. v0 holds
// the selectors of the red, green, blue and alpha outputs: 0-3 take the source's red,
// green, blue or alpha (view slot 0), 4-7 the blend Graph's (view slot 1); any other
// selector gives 0. Channels are copied as they stand, so the premultiplied form is the
// same shader.
// FORM 1: the source's channel GREY (0-3 = R, G, B, A) as red, green and blue, alpha from
// the blend Graph's channel ALPHA; FORM 2: the source's red, green and blue unchanged,
// alpha from the blend Graph's channel ALPHA. These take no constants.
// ZK_D3D9 1 builds the Direct3D 9 form (ps_2_0: c0 the ratio, c1 the selectors + 0.5 each,
// samplers s0 and s1).
#if ZK_D3D9
float4 FilterParam[2] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};
sampler Source : register(s0);
sampler BlendImage : register(s1);
#define ZK_SAMPLE(name, uv) tex2D(name, uv)
#define ZK_TARGET COLOR0
#define ZK_SELECTORS floor(FilterParam[1])
#else
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"
Texture2D Source : register(t0);
Texture2D BlendImage : register(t1);
SamplerState SourceSampler : register(s0);
SamplerState BlendImageSampler : register(s1);
#define ZK_SAMPLE(name, uv) name.Sample(name##Sampler, uv)
#define ZK_TARGET SV_Target
#define ZK_SELECTORS FilterParam[0]
#endif

#if ZK_D3D9
// One-hot weights from the distance to each channel number (short enough for ps_2_0).
float Pick(float selector, float4 s, float4 b) {
  return dot(s, saturate(1.0f - abs(selector - float4(0.0f, 1.0f, 2.0f, 3.0f)))) +
         dot(b, saturate(1.0f - abs(selector - float4(4.0f, 5.0f, 6.0f, 7.0f))));
}
#else
float Pick(float selector, float4 s, float4 b) {
  float4 fromSource = float4(selector == 0.0f, selector == 1.0f, selector == 2.0f, selector == 3.0f);
  float4 fromBlend = float4(selector == 4.0f, selector == 5.0f, selector == 6.0f, selector == 7.0f);
  return dot(s, fromSource) + dot(b, fromBlend);
}
#endif

#ifndef FORM
#define FORM 0
#endif

float4 main(ZkTransferVertexOut i) : ZK_TARGET {
  float4 s = ZK_SAMPLE(Source, i.UV0);
  float4 b = ZK_SAMPLE(BlendImage, i.UV1);
#if FORM == 1
  return float4(s[GREY], s[GREY], s[GREY], b[ALPHA]);
#elif FORM == 2
  return float4(s.rgb, b[ALPHA]);
#endif
  float4 sel = ZK_SELECTORS;
  return float4(Pick(sel.x, s, b), Pick(sel.y, s, b), Pick(sel.z, s, b), Pick(sel.w, s, b));
}
