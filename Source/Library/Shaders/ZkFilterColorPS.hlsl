// ZkFilterColorPS: the per-pixel colour filters of the filter archives, one
// template for all of them. FILTER names the filter, PMA 1 makes the premultiplied-alpha
// form (the colour is divided by alpha before the arithmetic and multiplied again after).
// The filter pass draws through the shader blit: the source is view slot 0 at UV0, the
// second texture (gradient Graph) view slot 1 at UV1. Constants: FilterParam (b3).
//   FILTER 0  Mono: v0 luminance weights, v1 offsets added for red, green, blue
//   FILTER 1  Invert
//   FILTER 2  PremultipliedAlpha
//   FILTER 3  InterpolatedAlpha
//   FILTER 4  BrightClip: v0 threshold, v1 weights, v2 fill colour; LESS 1 acts below the
//             threshold, 0 above it; FILL 1 writes the fill colour, 0 keeps the target pixel
//   FILTER 5  TwoColor: v0 weights and threshold (w), v1 low colour, v2 high colour; in
//             whole bytes and the software form's integer weights and limit
//   FILTER 6  GradientMap: v0 weights, v1 the gradient Graph's width and its texture's
//             size, v2 its place in the texture; the luminance picks the gradient column
//             (REVERSE 1 from the right)
//   FILTER 7  Replacement: v0 target colour, v1 new colour
//   FILTER 8  Level: v0 (in-low, 1 / (in-high - in-low), out-low, out-high); the second
//             texture is the 256 x 1 gamma table Graph. In whole bytes, as the software
//             form: q = (c - lo) x 256 / range picks the table entry, which is mapped into
//             out-low .. out-high.
// ZK_D3D9 1 builds the Direct3D 9 form (ps_2_0: constants c0.., samplers s0 and s1); Level
// there reads the gamma Graph's texture size from v1.
#if ZK_D3D9
float4 FilterParam[3] : register(c0);
struct ZkTransferVertexOut {
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};
sampler Source : register(s0);
sampler Second : register(s1);
#define ZK_SAMPLE(name, uv) tex2D(name, uv)
#define ZK_TARGET COLOR0
#else
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"
#include "ZkShaderConstants.hlsli"
Texture2D Source : register(t0);
Texture2D Second : register(t1);
SamplerState SourceSampler : register(s0);
SamplerState SecondSampler : register(s1);
#define ZK_SAMPLE(name, uv) name.Sample(name##Sampler, uv)
#define ZK_TARGET SV_Target
#endif

// NOTE: no negative macro values: the compiler's #if compares them as unsigned.
#ifndef FILTER
#define FILTER 0
#endif
#ifndef PMA
#define PMA 0
#endif
#ifndef LESS
#define LESS 0
#endif
#ifndef FILL
#define FILL 0
#endif
#ifndef REVERSE
#define REVERSE 0
#endif

// The straight colour of a source pixel.
float3 Straight(float4 s) {
#if PMA
  return s.a > 0.0f ? saturate(s.rgb / max(s.a, 1.0f / 65536.0f)) : float3(0.0f, 0.0f, 0.0f);
#else
  return s.rgb;
#endif
}

// A straight colour with alpha `a` as the pass writes it.
float4 Output(float3 c, float a) {
#if PMA
  return float4(c * a, a);
#else
  return float4(c, a);
#endif
}

// A constant colour as the pass writes it (premultiplied in the PMA form).
float4 OutputColour(float4 c) { return Output(c.rgb, c.a); }

// One channel byte through the level mapping (FILTER 8).
float LevelOf(float c8, float lo, float range, float outLo, float outRange, float2 size) {
  // An empty input range counts every channel as above it.
  float q = range > 0.0f ? clamp(floor((c8 - lo) * 256.0f / max(range, 1.0f) + 0.0001f), 0.0f, 255.0f) : 255.0f;
  float level = floor(ZK_SAMPLE(Second, float2((q + 0.5f) / size.x, 0.5f / size.y)).r * 255.0f + 0.5f);
  return floor((level * outRange + outLo * 256.0f) / 256.0f + 0.0001f);
}

float4 main(ZkTransferVertexOut i) : ZK_TARGET {
  float4 s = ZK_SAMPLE(Source, i.UV0);
#if FILTER == 0
  float y = dot(s.rgb, FilterParam[0].rgb);
  return float4(saturate(y + FilterParam[1].rgb), s.a);
#elif FILTER == 1
#if PMA
  return float4(saturate(s.aaa - s.rgb), s.a);
#else
  return float4(1.0f - s.rgb, s.a);
#endif
#elif FILTER == 2
  return float4(s.rgb * s.a, s.a);
#elif FILTER == 3
  return s.a > 0.0f ? float4(saturate(s.rgb / max(s.a, 1.0f / 65536.0f)), s.a) : float4(0.0f, 0.0f, 0.0f, 0.0f);
#elif FILTER == 4
  float y = dot(Straight(s), FilterParam[1].rgb);
#if LESS
  bool clipped = y < FilterParam[0].x;
#else
  bool clipped = y > FilterParam[0].x;
#endif
#if FILL
  return clipped ? OutputColour(FilterParam[2]) : s;
#else
  clip(clipped ? float4(-1.0f, -1.0f, -1.0f, -1.0f) : float4(1.0f, 1.0f, 1.0f, 1.0f));
  return s;
#endif
#elif FILTER == 5
  float y = dot(round(Straight(s) * 255.0f), FilterParam[0].rgb);
  return y < FilterParam[0].w ? OutputColour(FilterParam[1]) : OutputColour(FilterParam[2]);
#elif FILTER == 6
  // The software table's index k (the luminance on 0-255, rounded down) picks the column
  // k x width / 256 of the gradient Graph (255 - k for the reversed map), sampled at its
  // centre; v1 = (Graph width, texture width, texture height), v2 = the Graph's place in
  // its texture.
  float k = floor(saturate(dot(Straight(s), FilterParam[0].rgb)) * 255.0f + 0.001f);
#if REVERSE
  k = 255.0f - k;
#endif
  float column = min(floor(k * FilterParam[1].x / 256.0f), FilterParam[1].x - 1.0f);
  float4 g = ZK_SAMPLE(Second, float2((FilterParam[2].x + column + 0.5f) / FilterParam[1].y,
                                                (FilterParam[2].y + 0.5f) / FilterParam[1].z));
  return OutputColour(g);
#elif FILTER == 8
  // The straight bytes as the software's divide table gives them: floor(255 v / a).
  float3 c8 = floor(saturate(s.rgb) * 255.0f + 0.5f);
#if PMA
  float a8 = floor(saturate(s.a) * 255.0f + 0.5f);
  c8 = a8 > 0.0f ? min(floor(255.0f * c8 / max(a8, 1.0f) + 0.0001f), 255.0f) : float3(0.0f, 0.0f, 0.0f);
#endif
  float lo = floor(FilterParam[0].x * 255.0f + 0.01f);
  float hi = floor((FilterParam[0].x + 1.0f / FilterParam[0].y) * 255.0f + 0.01f);
  float outLo = floor(FilterParam[0].z * 255.0f + 0.01f);
  float outRange = floor(FilterParam[0].w * 255.0f + 0.01f) - outLo;
  float range = hi - lo;
#if ZK_D3D9
  float2 size = FilterParam[1].xy;
#else
  uint tw = 0, th = 0;
  Second.GetDimensions(tw, th);
  float2 size = float2((float)tw, (float)th);
#endif
  float3 v = float3(LevelOf(c8.r, lo, range, outLo, outRange, size), LevelOf(c8.g, lo, range, outLo, outRange, size),
                    LevelOf(c8.b, lo, range, outLo, outRange, size));
#if PMA
  return float4(floor(v * a8 / 255.0f + 0.0001f) / 255.0f, s.a);
#else
  return float4(v / 255.0f, s.a);
#endif
#elif FILTER == 7
  float3 c = Straight(s);
  float4 diff = abs(float4(c, s.a) - FilterParam[0]);
  return max(max(diff.r, diff.g), max(diff.b, diff.a)) < 0.5f / 255.0f ? OutputColour(FilterParam[1]) : s;
#endif
}
