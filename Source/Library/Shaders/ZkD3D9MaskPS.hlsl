// ZkD3D9MaskPS: the mask pixel shaders of the Direct3D 9 back end (ps_2_0).
//   MASK_FROM_GRAPH 0 ("ps_mask_blend.pso"): the colour of the mask screen (s0, TEXCOORD0)
//     with the alpha of the mask image (s1, TEXCOORD1).
//   MASK_FROM_GRAPH 1 ("ps_mask_blend_use_grhandle_ch<a|r|g|b>[_reverse].pso"): the colour of
//     the mask screen with an alpha taken from channel MASK_CHANNEL (0 alpha, 1 red, 2 green,
//     3 blue) of a mask-source Graph (s1): 1 - c, or c when MASK_REVERSE is 1.
#ifndef MASK_FROM_GRAPH
#define MASK_FROM_GRAPH 0
#endif
#ifndef MASK_CHANNEL
#define MASK_CHANNEL 0
#endif
#ifndef MASK_REVERSE
#define MASK_REVERSE 0
#endif

sampler MaskScreen : register(s0);
sampler MaskSource : register(s1);

struct PixelIn {
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};

float4 main(PixelIn i) : COLOR0 {
  float4 screen = tex2D(MaskScreen, i.UV0);
  float4 mask = tex2D(MaskSource, i.UV1);
#if MASK_FROM_GRAPH
#if MASK_CHANNEL == 0
  float channel = mask.a;
#elif MASK_CHANNEL == 1
  float channel = mask.r;
#elif MASK_CHANNEL == 2
  float channel = mask.g;
#else
  float channel = mask.b;
#endif
#if MASK_REVERSE
  return float4(screen.rgb, channel);
#else
  return float4(screen.rgb, 1.0f - channel);
#endif
#else
  return float4(screen.rgb, mask.a);
#endif
}
