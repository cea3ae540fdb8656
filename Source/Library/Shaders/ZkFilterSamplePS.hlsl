// ZkFilterSamplePS: the filters of the Direct3D 11 filter archive that sample several
// source texels per pixel, one template. The source is view slot 0 at UV0 with the
// bilinear sampler; constants: FilterParam (b3).
//   FILTER 0  Gaussian pass: TAPS weights (4, 8 or 16, in 65536ths) in vectors 0-3, and the
//             16 offsets along the pass's axis as (x, y) pairs in vectors 4-11 (only the
//             axis is read). Tap 0 is the pixel itself; tap k adds the weight times half
//             the sum of the texels 2k - 1 and 2k away on both sides. Vector 12 bounds the
//             texels read (u, v min, u, v max: the centres of the rectangle's edge texels).
//   FILTER 1  Down-scale: SAMPLES (1, 4 or 16) bilinear samples at the offsets of vectors
//             0-7, two per vector, averaged.
// ZK_D3D9 1 builds the Direct3D 9 forms (ps_2_0, sampler s0, constants from c0):
//   FILTER 0  Gaussian pass: c0 the texture size and, in z and w, the centres of the
//             rectangle's first and last texels along the pass's axis; c1-c4 the weights;
//             c5-c20 the 16 offsets, one per register (x, y, 0, 0), along x or along y.
//             ps_2_0 has no texel loads and no integers, so tap k takes one bilinear sample
//             halfway between the texels 2k - 1 and 2k on each side (their mean), kept
//             between those texel centres along the axis, and the byte sum is floored at
//             the end.
//   FILTER 1  Down-scale: one offset per register, (x, y, 0, 0).
#if ZK_D3D9
#ifndef FILTER
#define FILTER 1
#endif
#ifndef TAPS
#define TAPS 4
#endif
float4 FilterParam[21] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
};
sampler Source : register(s0);
float4 main(ZkTransferVertexOut i) : COLOR0 {
#if FILTER == 0
  // The pass's axis (1 along it, 0 across) from the first offset that is not 0; the bounds
  // of c0 along it, and none across it (the coordinates there stay inside the texture).
  const float2 axis = saturate(abs(FilterParam[6].xy) * 1.0e6f);
  const float2 lo = lerp(float2(-1.0f, -1.0f), FilterParam[0].zz, axis);
  const float2 hi = lerp(float2(2.0f, 2.0f), FilterParam[0].ww, axis);
  // Whole weights in 65536ths times bytes: scaled so that one byte step is 1.
  float4 sum = FilterParam[1].x * tex2D(Source, clamp(i.UV0, lo, hi));
  for (int k = 1; k < TAPS; k++) {
    const float2 offset = FilterParam[5 + k].xy;
    const float4 q = tex2D(Source, clamp(i.UV0 + offset, lo, hi)) + tex2D(Source, clamp(i.UV0 - offset, lo, hi));
    sum += FilterParam[1 + k / 4][k % 4] * q;
  }
  return floor(sum * (255.0f / 65536.0f) + 0.002f) / 255.0f;
#else
  float4 sum = float4(0.0f, 0.0f, 0.0f, 0.0f);
  for (int k = 0; k < SAMPLES; k++) sum += tex2D(Source, i.UV0 + FilterParam[k].xy);
  return sum / (float)SAMPLES;
#endif
}
#else
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"

#ifndef FILTER
#define FILTER 0
#endif
#ifndef TAPS
#define TAPS 4
#endif
#ifndef SAMPLES
#define SAMPLES 1
#endif

Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);

float2 Pair(int index, int second) {
  float4 v = FilterParam[index];
  return second != 0 ? v.zw : v.xy;
}

// The bytes of the texel at `p`, kept inside the rectangle lo .. hi.
uint4 Byte(int2 p, int2 lo, int2 hi) {
  return (uint4)round(saturate(Source.Load(int3(clamp(p, lo, hi), 0))) * 255.0f);
}

float4 main(ZkTransferVertexOut i) : SV_Target {
#if FILTER == 0
  // Whole bytes and whole-number weights (65536ths, rounded down), summed and shifted as
  // the software form does, so that both give the same bytes.
  uint tw = 0, th = 0;
  Source.GetDimensions(tw, th);
  const float2 size = float2((float)tw, (float)th);
  const int2 at = (int2)floor(i.UV0 * size);
  const int2 lo = (int2)round(FilterParam[12].xy * size - 0.5f);
  const int2 hi = (int2)round(FilterParam[12].zw * size - 0.5f);
  const int2 axis = FilterParam[4].z != 0.0f ? int2(1, 0) : int2(0, 1);
  uint4 pairs = uint4(0, 0, 0, 0);
  [unroll] for (int k = 1; k < TAPS; k++) {
    const uint weight = (uint)FilterParam[k / 4][k % 4];
    const uint4 q = Byte(at + axis * (2 * k - 1), lo, hi) + Byte(at + axis * (2 * k), lo, hi) +
                    Byte(at - axis * (2 * k), lo, hi) + Byte(at - axis * (2 * k - 1), lo, hi);
    pairs += weight * q;
  }
  const uint4 sum = ((uint)FilterParam[0].x * Byte(at, lo, hi) + (pairs >> 1)) >> 16;
  return (float4)sum / 255.0f;
#else
  float4 sum = float4(0.0f, 0.0f, 0.0f, 0.0f);
  [unroll] for (int k = 0; k < SAMPLES; k++) {
    sum += Source.Sample(SourceSampler, i.UV0 + Pair(k / 2, k % 2));
  }
  return sum / (float)SAMPLES;
#endif
}
#endif
