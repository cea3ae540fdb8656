// ZkFilterSamplePS: the filters of the Direct3D 11 filter archive that sample several
// source texels per pixel, one template. The source is view slot 0 at UV0 with the
// bilinear sampler; constants: FilterParam (b3).
//   FILTER 0  Gaussian pass: TAPS weights (4, 8 or 16) in vectors 0-3, and the 16 sample
//             offsets along the pass's axis as (x, y) pairs in vectors 4-11. Tap 0 is the
//             pixel itself; tap k adds the weight times the two bilinear samples at
//             +offset and -offset, each the mean of two texels. Vector 12 bounds the
//             samples (u, v min, u, v max: the centres of the rectangle's edge texels).
//   FILTER 1  Down-scale: SAMPLES (1, 4 or 16) bilinear samples at the offsets of vectors
//             0-7, two per vector, averaged.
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

float4 main(ZkTransferVertexOut i) : SV_Target {
#if FILTER == 0
  float4 sum = Source.Sample(SourceSampler, i.UV0) * FilterParam[0].x;
  [unroll] for (int k = 1; k < TAPS; k++) {
    float2 offset = Pair(4 + k / 2, k % 2);
    float weight = FilterParam[k / 4][k % 4];
    float2 ahead = clamp(i.UV0 + offset, FilterParam[12].xy, FilterParam[12].zw);
    float2 behind = clamp(i.UV0 - offset, FilterParam[12].xy, FilterParam[12].zw);
    sum += weight * (Source.Sample(SourceSampler, ahead) + Source.Sample(SourceSampler, behind));
  }
  return sum;
#else
  float4 sum = float4(0.0f, 0.0f, 0.0f, 0.0f);
  [unroll] for (int k = 0; k < SAMPLES; k++) {
    sum += Source.Sample(SourceSampler, i.UV0 + Pair(k / 2, k % 2));
  }
  return sum / (float)SAMPLES;
#endif
}
