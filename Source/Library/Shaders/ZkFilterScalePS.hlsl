// ZkFilterScalePS: the scaling filters of the Direct3D 11 filter archive, one template.
// The source is view slot 0, read texel by texel. The blit's first coordinate pair (UV0)
// lies SHIFT texels before the sampled point, as the scaling vertices place it; constants:
// vector 0 = (texture width, texture height, column step, 0), vector 1 = the first and last
// texel (x, y) of the source rectangle, which the taps do not leave (its edge pixels repeat
// beyond it).
//   FILTER 0  bicubic: 4 x 4 taps, cubic convolution with a = -0.5.
//   FILTER 1  Lanczos-3: 6 x 6 taps, sinc(x) sinc(x / 3), the weights of each axis
//             normalised to sum 1.
// The four channels are interpolated as they stand and held in 0-1.
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"

#ifndef FILTER
#define FILTER 0
#endif

#if FILTER == 0
#define TAPS 4
#define SHIFT float2(1.5f, 1.5f)
#else
#define TAPS 6
#define SHIFT float2(0.5f, 2.5f)
#endif

Texture2D Source : register(t0);

// Branch-free, so that the tap loops unroll.
float Weight(float x) {
  float a = abs(x);
#if FILTER == 0
  float inner = (float)(a < 1.0f), outer = (1.0f - inner) * (float)(a < 2.0f);
  return inner * ((1.5f * a - 2.5f) * a * a + 1.0f) + outer * (((-0.5f * a + 2.5f) * a - 4.0f) * a + 2.0f);
#else
  float pa = 3.14159265f * max(a, 1e-5f);
  return (float)(a < 3.0f) * 3.0f * sin(pa) * sin(pa / 3.0f) / (pa * pa);
#endif
}

float4 main(ZkTransferVertexOut i) : SV_Target {
  float2 position = i.UV0 * FilterParam[0].xy + SHIFT - 0.5f;
  float2 first = floor(position);
  float2 f = position - first;
  int2 corner = int2(first) - (TAPS / 2 - 1);
  int2 low = int2(FilterParam[1].xy), high = int2(FilterParam[1].zw);
  float sumX = 0.0f, sumY = 0.0f;
  [unroll] for (int k = 0; k < TAPS; k++) {
    sumX += Weight(f.x - (float)(k - (TAPS / 2 - 1)));
    sumY += Weight(f.y - (float)(k - (TAPS / 2 - 1)));
  }
  float4 sum = float4(0.0f, 0.0f, 0.0f, 0.0f);
  [unroll] for (int n = 0; n < TAPS * TAPS; n++) {
    int x = n % TAPS, y = n / TAPS;
    int2 at = clamp(corner + int2(x, y), low, high);
    float weight = Weight(f.x - (float)(x - (TAPS / 2 - 1))) * Weight(f.y - (float)(y - (TAPS / 2 - 1)));
    sum += weight * Source.Load(int3(at, 0));
  }
  return saturate(sum / (sumX * sumY));
}
