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
// ZK_D3D9 1 builds the Direct3D 9 forms (ps_2_0, sampler s0, constants from c0), which
// filter along one axis per pass (the two kernels are separable, each axis normalised on
// its own as above): the rows first into a float work target, then the columns. ps_2_0
// has 32 texture reads, too few for 6 x 6 taps in one pass. Constants:
//   c0 = (texture width, texture height, 0, 0)
//   c1 = the pass's axis: (1, 0) along the rows, (0, 1) along the columns
//   c2 = (texture size along the axis, its reciprocal, the first and the last texel
//        centre of the source rectangle along the axis in texture coordinates)
// The first coordinate pair lies SHIFT texels before the sampled point along the axis (the
// first tap's distance); the taps are the texel centres from there, kept inside the
// rectangle. The result is not held in 0-1 here: a byte target clamps it, and the float
// work target between the passes keeps what the second pass must see.
#if ZK_D3D9
#ifndef FILTER
#define FILTER 0
#endif
float4 FilterParam[3] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
};
sampler Source : register(s0);

float4 main(ZkTransferVertexOut i) : COLOR0 {
  const float2 axis = FilterParam[1].xy;
  const float4 along = FilterParam[2];
  const float t = dot(i.UV0, axis) * along.x;
  float f = frac(t);
  // The first tap's texel centre, and the coordinate across the axis.
  const float first = (t - f + 0.5f) * along.y;
  const float2 across = i.UV0 - dot(i.UV0, axis) * axis;
#if FILTER == 0
  // Cubic convolution (a = -0.5) at the distances f + 1, f, 1 - f, 2 - f: the weights sum
  // to 1.
  const float4 w = ((float4(-0.5f, 1.5f, -1.5f, 0.5f) * f + float4(1.0f, -2.5f, 2.0f, -0.5f)) * f +
                    float4(-0.5f, 0.0f, 0.5f, 0.0f)) * f + float4(0.0f, 1.0f, 0.0f, 0.0f);
  const float4 u = clamp(first + float4(0.0f, 1.0f, 2.0f, 3.0f) * along.y, along.z, along.w);
  return w.x * tex2D(Source, across + u.x * axis) + w.y * tex2D(Source, across + u.y * axis) +
         w.z * tex2D(Source, across + u.z * axis) + w.w * tex2D(Source, across + u.w * axis);
#else
  // Lanczos-3 at the distances x = f - n, n = -2 .. 3: 3 sin(pi x) sin(pi x / 3) / (pi x)^2.
  // With a = pi f / 3: sin(pi x) = (-1)^n sin(3a) = (-1)^n s (3 - 4 s^2), and sin(pi x / 3)
  // = s cos(n pi / 3) - c sin(n pi / 3), so one sine and cosine give all six. f stays a
  // hair away from 0 and 1, where one tap is 0 / 0 (its limit is 1).
  f = clamp(f, 0.0001f, 0.9999f);
  float s, c;
  sincos(f * 1.04719755f, s, c);
  const float sine = s * (3.0f - 4.0f * s * s);
  const float4 xa = f - float4(-2.0f, -1.0f, 0.0f, 1.0f);
  const float2 xb = f - float2(2.0f, 3.0f);
  const float4 wa = sine * (s * float4(-1.5f, -1.5f, 3.0f, -1.5f) + c * float4(2.59807621f, -2.59807621f, 0.0f, 2.59807621f)) /
                    (9.8696044f * xa * xa);
  const float2 wb = sine * (s * float2(-1.5f, 3.0f) + c * float2(-2.59807621f, 0.0f)) / (9.8696044f * xb * xb);
  const float4 ua = clamp(first + float4(0.0f, 1.0f, 2.0f, 3.0f) * along.y, along.z, along.w);
  const float2 ub = clamp(first + float2(4.0f, 5.0f) * along.y, along.z, along.w);
  const float4 sum = wa.x * tex2D(Source, across + ua.x * axis) + wa.y * tex2D(Source, across + ua.y * axis) +
                     wa.z * tex2D(Source, across + ua.z * axis) + wa.w * tex2D(Source, across + ua.w * axis) +
                     wb.x * tex2D(Source, across + ub.x * axis) + wb.y * tex2D(Source, across + ub.y * axis);
  return sum / (dot(wa, float4(1.0f, 1.0f, 1.0f, 1.0f)) + wb.x + wb.y);
#endif
}
#else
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
#endif
