// ZkD3D9PS2D: the 2D pixel shaders of the Direct3D 9 back end (ps_2_0), one file per
// combination of the axes below. They compute what the texture-stage programs of the fixed
// pipeline compute for the same blend class, so both paths draw alike.
//   TEXTURED   0: "ps_nonetex_type<CLASS>_ach<ACH>.pso"; 1: "ps_blend<BLEND>_type<CLASS>_
//              igcolor<IGCOLOR>_igtalpha<IGTALPHA>_ach<ACH>.pso"
//   BLEND      0 no blend texture, 1 cross-fade, 2 border wipe, 3 multiply by the blend
//              texture's alpha
//   CLASS      0 plain, 1 multiply (lerped to the factor colour by alpha), 2 inverted,
//              3 colour x 4, 4 premultiplied, 5 premultiplied inverted, 6 premultiplied x 4
//   IGCOLOR    1: the texture factor's colour in place of the texture's
//   IGTALPHA   1: the texture's alpha is not used
//   ACH        reserved; both values give the same shader
// Registers: s0 the draw texture, s1 the blend texture; c5 the texture factor (blue, green,
// red, alpha over 255; for the wipe (0, 0, scale, signed offset)). Without a blend texture the
// draw texture's coordinates are TEXCOORD0; with one the blend texture's are TEXCOORD0 and
// the draw texture's TEXCOORD1.
#ifndef TEXTURED
#define TEXTURED 0
#endif
#ifndef BLEND
#define BLEND 0
#endif
#ifndef CLASS
#define CLASS 0
#endif
#ifndef IGCOLOR
#define IGCOLOR 0
#endif
#ifndef IGTALPHA
#define IGTALPHA 0
#endif

float4 Factor : register(c5);
sampler DrawSampler : register(s0);
sampler BlendSampler : register(s1);

struct PixelIn {
  float4 Diffuse : COLOR0;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};

float4 main(PixelIn i) : COLOR0 {
  float3 d = i.Diffuse.rgb;
  float da = i.Diffuse.a;
#if BLEND == 2
  float3 factorColor = float3(1.0f, 1.0f, 1.0f);
#else
  float3 factorColor = Factor.zyx;
#endif
  float3 rgb;
  float alpha;
#if TEXTURED
#if BLEND == 0
  float4 texel = tex2D(DrawSampler, i.UV0);
#else
  float4 texel = tex2D(DrawSampler, i.UV1);
  float4 blend = tex2D(BlendSampler, i.UV0);
#endif
  float extra = 1.0f;
#if BLEND == 1
  texel = lerp(texel, blend, Factor.w);
#elif BLEND == 2
  extra = saturate(saturate(blend.a + Factor.w) * Factor.z);
#elif BLEND == 3
  extra = blend.a;
#endif
#if IGCOLOR
  float3 source = factorColor;
#else
  float3 source = texel.rgb;
#endif
#if IGTALPHA
  alpha = da * extra;
#else
  alpha = texel.a * da * extra;
#endif
  float premultiply = da * extra;
#if CLASS == 0
  rgb = source * d;
#elif CLASS == 1
  rgb = lerp(factorColor, source * d, alpha);
#elif CLASS == 2
  rgb = (1.0f - source) * d;
#elif CLASS == 3
  rgb = saturate(4.0f * source * d);
#elif CLASS == 4
  rgb = source * d * premultiply;
#elif CLASS == 5
  rgb = (1.0f - source) * d * premultiply;
#else
  rgb = saturate(4.0f * source * d) * premultiply;
#endif
#else
  alpha = da;
#if CLASS == 0
  rgb = d;
#elif CLASS == 1
  rgb = lerp(factorColor, d, da);
#elif CLASS == 2
  rgb = 1.0f - d;
#elif CLASS == 3
  rgb = saturate(4.0f * d);
#elif CLASS == 4
  rgb = d * da;
#elif CLASS == 5
  rgb = (1.0f - d) * da;
#else
  rgb = saturate(4.0f * d) * da;
#endif
#endif
  return float4(rgb, alpha);
}
