// ZkFilterBlendPS: the basic graph blends of the filter archives, one template.
// BLEND is the blend type 0-16 (1 is the select-mix, which has shaders of its own); PMA 1
// makes the premultiplied form (types 17-33). The source is view slot 0 at UV0, the blend
// Graph view slot 1 at UV1, both bilinear; FilterParam[0].x is the blend ratio (0-1).
//   0-13   the colour blends: each channel moves from the source s towards the blend
//          target T(s, b) by ratio x blend alpha; the source alpha stays
//   14     normal over the alpha channel, 15 add over the alpha channel: the blend Graph
//          is laid over the source with alpha ratio x blend alpha, the result's alpha is
//          the union of both
//   16     multiply the alpha only
// ZK_D3D9 1 builds the Direct3D 9 form (ps_2_0: c0 the ratio, c1 ones; samplers s0, s1).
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
#endif

#ifndef BLEND
#define BLEND 0
#endif
#ifndef PMA
#define PMA 0
#endif

// The premultiplied forms work in whole bytes, as the software's divide and multiply
// tables do: straight = floor(255 v / a), premultiplied = floor(v a / 255).
float Byte(float c) { return floor(saturate(c) * 255.0f + 0.5f); }

float3 Straight(float4 c) {
#if PMA
  float a = Byte(c.a);
  float3 v = floor(saturate(c.rgb) * 255.0f + 0.5f);
  return a > 0.0f ? min(floor(255.0f * v / max(a, 1.0f) + 0.0001f), 255.0f) / 255.0f : float3(0.0f, 0.0f, 0.0f);
#else
  return c.rgb;
#endif
}

// A straight colour premultiplied by alpha `a` (0-1) in whole bytes.
float3 Premultiply(float3 c, float a) {
  float3 v = floor(saturate(c) * 255.0f + 0.5f);
  return floor(v * Byte(a) / 255.0f + 0.0001f) / 255.0f;
}

// The integer forms of the software blends divide by 256 where the full scale is 255.
static const float K = 255.0f / 256.0f;

float3 Target(float3 s, float3 b) {
#if BLEND == 0
  return b;
#elif BLEND == 2
  return s * b * K;
#elif BLEND == 3
  return max(s - b, 0.0f);
#elif BLEND == 4
  return min(s + b, 1.0f);
#elif BLEND == 5
  return 1.0f - (1.0f - b) * (1.0f - s) * K;
#elif BLEND == 6
  float3 low = 2.0f * s * b * K;
  float3 high = min(2.0f * (b + s) - 2.0f * b * s * K - 1.0f, 1.0f);
  return lerp(high, low, (float3)(s < 0.5f));
#elif BLEND == 7
  float3 dodge = min(s / K / max(1.0f - b, 1.0f / 255.0f), 1.0f);
  return lerp(dodge, float3(1.0f, 1.0f, 1.0f), (float3)(b >= 1.0f));
#elif BLEND == 8
  return max(1.0f + (s - 1.0f) * 256.0f / (b * 255.0f + 1.0f), 0.0f);
#elif BLEND == 9
  return min(s, b);
#elif BLEND == 10
  return max(s, b);
#elif BLEND == 11
  float3 e = lerp((1.0f - b) * 2.0f, 0.5f / max(b, 0.5f), (float3)(b >= 0.5f));
  return saturate(pow(max(s, 0.0f), e));
#elif BLEND == 12
  float3 low = 2.0f * s * b * K;
  float3 high = min(2.0f * (b + s) - 2.0f * b * s * K - 1.0f, 1.0f);
  return lerp(high, low, (float3)(b < 0.5f));
#elif BLEND == 13
  return min(s + b - 2.0f * s * b * K, 1.0f);
#else
  return s;
#endif
}

float4 main(ZkTransferVertexOut i) : ZK_TARGET {
  float4 s = ZK_SAMPLE(Source, i.UV0);
  float4 b = ZK_SAMPLE(BlendImage, i.UV1);
  float ratio = FilterParam[0].x;
  float3 S = Straight(s), B = Straight(b);
#if BLEND == 14 || BLEND == 15
  // In whole bytes like the software form: t is the blend's weight out of 256.
  float o = floor(ratio * 256.0f + 0.0001f);
  float as = Byte(s.a), ab = Byte(b.a);
  float t = floor(o * ab / 256.0f + 0.0001f);
  float3 s8 = floor(S * 255.0f + 0.5f), b8 = floor(B * 255.0f + 0.5f);
#if BLEND == 14
  float v = as * (256.0f - t) + 256.0f * t;
  float a8 = floor(v / 256.0f + 0.0001f);
  float3 c8 = floor((s8 * as * (256.0f - t) + 256.0f * t * b8) / max(v, 1.0f) + 0.0001f);
  float nothing = v <= 0.0f;
#else
  float a8 = floor((as * (256.0f - t) + 256.0f * t) / 256.0f + 0.0001f);
  float3 c8 = min(floor((s8 * as + t * b8) / max(a8, 1.0f) + 0.0001f), 255.0f);
  float nothing = a8 <= 0.0f;
#endif
  // Nothing of either pixel: transparent black.
#if PMA
  return float4(Premultiply(c8 / 255.0f, a8 / 255.0f), a8 / 255.0f) * (1.0f - nothing);
#else
  return float4(c8 / 255.0f, a8 / 255.0f) * (1.0f - nothing);
#endif
#elif BLEND == 16
  float a = s.a + ratio * K * (s.a * b.a * K - s.a);
#if PMA
  return float4(Premultiply(S, a), a);
#else
  return float4(s.rgb, a);
#endif
#else
  float3 c = saturate(S + (Target(S, B) - S) * (ratio * b.a * K));
#if PMA
  return float4(Premultiply(c, s.a), s.a);
#else
  return float4(c, s.a);
#endif
#endif
}
