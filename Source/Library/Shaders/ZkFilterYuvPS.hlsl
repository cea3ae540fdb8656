// ZkFilterYuvPS: YUV to RGB in the filter archives, for a luma Graph (Y in the
// blue byte, view slot 0) and a chroma Graph (U in the blue byte, V in the green byte, view
// slot 1), both point-sampled. v0 = (cx / sx, cy / sy, sx / 2, cx / 2), where s and c are
// the luma and chroma Graphs' sizes in their textures: the chroma coordinate is the luma
// coordinate scaled by the first two. RRA 1: the right half of both Graphs holds the alpha
// plane (luma, and V as its chroma), which starts sx / 2 and cx / 2 further right.
// CHROMA 0: no chroma Graph; each source pixel carries its own chroma, U in the green byte
// and V in the red byte beside Y in the blue byte (v0 = (0, 0, sx / 2, 0)).
// The arithmetic is the software form's: 15-bit fixed-point factors, rounded down.
// ZK_D3D9 1 builds the Direct3D 9 form (ps_2_0: constants c0.., samplers s0 and s1).
#if ZK_D3D9
float4 FilterParam[1] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};
sampler Luma : register(s0);
sampler Chroma : register(s1);
#define ZK_SAMPLE(name, uv) tex2D(name, uv)
#define ZK_TARGET COLOR0
#else
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"
Texture2D Luma : register(t0);
Texture2D Chroma : register(t1);
SamplerState LumaSampler : register(s0);
SamplerState ChromaSampler : register(s1);
#define ZK_SAMPLE(name, uv) name.Sample(name##Sampler, uv)
#define ZK_TARGET SV_Target
#endif

#ifndef RRA
#define RRA 0
#endif
#ifndef CHROMA
#define CHROMA 1
#endif

float Byte(float c) { return floor(saturate(c) * 255.0f + 0.5f); }

// (y x 32768 + term) >> 15, held in 0-255.
float Channel(float y, float term) { return clamp(floor((y * 32768.0f + term) / 32768.0f), 0.0f, 255.0f) / 255.0f; }

float4 main(ZkTransferVertexOut i) : ZK_TARGET {
  float4 l = ZK_SAMPLE(Luma, i.UV0);
  float y = Byte(l.b);
#if CHROMA
  float2 chromaUV = i.UV0 * FilterParam[0].xy;
  float4 c = ZK_SAMPLE(Chroma, chromaUV);
  float u = Byte(c.b) - 128.0f, v = Byte(c.g) - 128.0f;
#else
  float u = Byte(l.g) - 128.0f, v = Byte(l.r) - 128.0f;
#endif
  float a = 1.0f;
#if RRA
  float4 right = ZK_SAMPLE(Luma, i.UV0 + float2(FilterParam[0].z, 0.0f));
#if CHROMA
  float va = Byte(ZK_SAMPLE(Chroma, chromaUV + float2(FilterParam[0].w, 0.0f)).g) - 128.0f;
#else
  float va = Byte(right.r) - 128.0f;
#endif
  a = Channel(Byte(right.b), 45940.0f * va);
#endif
  return float4(Channel(y, 45940.0f * v), Channel(y, -11272.0f * u - 23396.0f * v), Channel(y, 58064.0f * u), a);
}
