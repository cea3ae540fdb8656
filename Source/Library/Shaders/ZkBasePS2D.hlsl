// ZkBasePS2D: the fixed-function-compatible 2D pixel shaders (base pack slots 7-244).
// Axes, each a macro:
//   TEXTURED            0: untextured slots 7-20; 1: textured slots 21-244
//   BLEND_BLOCK         0 no blend texture, 1 cross-fade (kind 0), 2 border wipe (kind 1),
//                       3 multiply by the blend texture's alpha (kind 2)
//   BLEND_CLASS         0 plain, 1 multiply (colour lerped to white by alpha), 2 inverted,
//                       3 colour x 4, 4 premultiplied, 5 premultiplied inverted,
//                       6 premultiplied x 4
//   COLOR_MULTIPLY      1: white in place of the texture colour (its alpha is kept)
//   OPAQUE              1: the texture's alpha is ignored; alpha = the vertex alpha
//   ALPHA_TEST_VARIANT  0: test "greater" against the reference; 1: the full compare
// The colour formulas follow the stage programs of the Direct3D 9 back end, so both back ends
// draw alike. The premultiplied classes scale the colour by every alpha factor the shader
// applies (vertex alpha, wipe ramp, blend alpha), since the texture carries its own already.
#define ZK_PIXEL_STAGE 1
#include "ZkShaderConstants.hlsli"
#include "ZkShaderInterfaces.hlsli"
#include "ZkAlphaTest.hlsli"

#ifndef TEXTURED
#define TEXTURED 0
#endif
#ifndef BLEND_BLOCK
#define BLEND_BLOCK 0
#endif
#ifndef BLEND_CLASS
#define BLEND_CLASS 0
#endif
#ifndef COLOR_MULTIPLY
#define COLOR_MULTIPLY 0
#endif
#ifndef OPAQUE
#define OPAQUE 0
#endif
#ifndef ALPHA_TEST_VARIANT
#define ALPHA_TEST_VARIANT 0
#endif

#if TEXTURED
Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);
#if BLEND_BLOCK != 0
Texture2D BlendTexture : register(t1);
SamplerState BlendSampler : register(s1);
#endif
#endif

float4 main(Zk2DVertexOut i) : SV_Target {
  float3 diffuse = i.Diffuse.rgb;
  float diffuseAlpha = i.Diffuse.a;
  float3 rgb;
  float alpha;

#if TEXTURED
  float4 texel = DrawTexture.Sample(DrawSampler, i.DrawUV);
  // Alpha factors besides the texture's own and the vertex alpha.
  float extraAlpha = 1.0f;
#if BLEND_BLOCK == 1
  // Cross-fade: FactorColor.a = blend ratio / 255, 0 shows the draw texture, 1 the blend one.
  texel = lerp(texel, BlendTexture.Sample(BlendSampler, i.BlendUV), FactorColor.a);
#elif BLEND_BLOCK == 2
  // Border wipe: FactorColor = (0, 0, scale, offset). A hard edge comes with scale 1 and
  // offset 0 (the blend alpha itself, tested by variant 1 with mode 7 against the border).
  float ramp = BlendTexture.Sample(BlendSampler, i.BlendUV).a + FactorColor.w;
  extraAlpha = saturate(saturate(ramp) * FactorColor.z);
#elif BLEND_BLOCK == 3
  extraAlpha = BlendTexture.Sample(BlendSampler, i.BlendUV).a;
#endif
#if COLOR_MULTIPLY
  float3 source = float3(1.0f, 1.0f, 1.0f);
#else
  float3 source = texel.rgb;
#endif
#if OPAQUE
  alpha = diffuseAlpha * extraAlpha;
#else
  alpha = texel.a * diffuseAlpha * extraAlpha;
#endif
  float premultiply = diffuseAlpha * extraAlpha;

#if BLEND_CLASS == 0
  rgb = source * diffuse;
#elif BLEND_CLASS == 1
  rgb = lerp(float3(1.0f, 1.0f, 1.0f), source * diffuse, alpha);
#elif BLEND_CLASS == 2
  rgb = (1.0f - source) * diffuse;
#elif BLEND_CLASS == 3
  rgb = saturate(4.0f * source * diffuse);
#elif BLEND_CLASS == 4
  rgb = source * diffuse * premultiply;
#elif BLEND_CLASS == 5
  rgb = (1.0f - source) * diffuse * premultiply;
#elif BLEND_CLASS == 6
  rgb = saturate(4.0f * source * diffuse) * premultiply;
#else
#error BLEND_CLASS must be 0..6
#endif

#else  // untextured
  alpha = diffuseAlpha;
#if BLEND_CLASS == 0
  rgb = diffuse;
#elif BLEND_CLASS == 1
  rgb = lerp(float3(1.0f, 1.0f, 1.0f), diffuse, alpha);
#elif BLEND_CLASS == 2
  rgb = 1.0f - diffuse;
#elif BLEND_CLASS == 3
  rgb = saturate(4.0f * diffuse);
#elif BLEND_CLASS == 4
  rgb = diffuse * diffuseAlpha;
#elif BLEND_CLASS == 5
  rgb = (1.0f - diffuse) * diffuseAlpha;
#elif BLEND_CLASS == 6
  rgb = saturate(4.0f * diffuse) * diffuseAlpha;
#else
#error BLEND_CLASS must be 0..6
#endif
#endif

#if ALPHA_TEST_VARIANT
  ZkAlphaTestCompare(alpha);
#else
  ZkAlphaTestGreater(alpha);
#endif
  return float4(rgb, alpha);
}
