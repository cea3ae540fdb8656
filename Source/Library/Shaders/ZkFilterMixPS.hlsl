// ZkFilterMixPS: the general RGBA select-mix of the Direct3D 11 filter archive. v0 holds
// the selectors of the red, green, blue and alpha outputs: 0-3 take the source's red,
// green, blue or alpha (view slot 0), 4-7 the blend Graph's (view slot 1); any other
// selector gives 0. Channels are copied as they stand, so the premultiplied form is the
// same shader.
// FORM 1: the source's channel GREY (0-3 = R, G, B, A) as red, green and blue, alpha from
// the blend Graph's channel ALPHA; FORM 2: the source's red, green and blue unchanged,
// alpha from the blend Graph's channel ALPHA. These take no constants.
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"

Texture2D Source : register(t0);
Texture2D BlendImage : register(t1);
SamplerState SourceSampler : register(s0);
SamplerState BlendSampler : register(s1);

float Pick(float selector, float4 s, float4 b) {
  float4 fromSource = float4(selector == 0.0f, selector == 1.0f, selector == 2.0f, selector == 3.0f);
  float4 fromBlend = float4(selector == 4.0f, selector == 5.0f, selector == 6.0f, selector == 7.0f);
  return dot(s, fromSource) + dot(b, fromBlend);
}

#ifndef FORM
#define FORM 0
#endif

float4 main(ZkTransferVertexOut i) : SV_Target {
  float4 s = Source.Sample(SourceSampler, i.UV0);
  float4 b = BlendImage.Sample(BlendSampler, i.UV1);
#if FORM == 1
  return float4(s[GREY], s[GREY], s[GREY], b[ALPHA]);
#elif FORM == 2
  return float4(s.rgb, b[ALPHA]);
#endif
  float4 sel = FilterParam[0];
  return float4(Pick(sel.x, s, b), Pick(sel.y, s, b), Pick(sel.z, s, b), Pick(sel.w, s, b));
}
