// ZkMaskPS: the mask pixel shaders of the base pack (slots 245-254). They run in the shader
// blit behind the simple-transfer vertex shader, drawing the mask screen (view slot 0, at
// UV0) back onto the real draw target over the masked rectangle.
//   MASK_FROM_IMAGE 1: the mask image (view slot 1, R8, one texel per mask byte, at UV1);
//     the pixel is written where the byte is 0 and dropped elsewhere (slot 245), or the other
//     way round with MASK_REVERSE 1 (slot 246). Drawn unblended.
//   MASK_FROM_IMAGE 0: a mask-source Graph (view slot 1) whose channel MASK_CHANNEL (0 alpha,
//     1 red, 2 green, 3 blue) holds the mask c (slots 247-250, reversed 251-254); the alpha
//     is 1 - c, or c when reversed, and the blit blends with it.
#define ZK_PIXEL_STAGE 1
#include "ZkShaderInterfaces.hlsli"

// NOTE: no negative macro values: the compiler's #if compares them as unsigned.
#ifndef MASK_FROM_IMAGE
#define MASK_FROM_IMAGE 0
#endif
#ifndef MASK_CHANNEL
#define MASK_CHANNEL 0
#endif
#ifndef MASK_REVERSE
#define MASK_REVERSE 0
#endif

Texture2D MaskScreen : register(t0);
Texture2D MaskSource : register(t1);
SamplerState MaskScreenSampler : register(s0);
SamplerState MaskSourceSampler : register(s1);

float4 main(ZkTransferVertexOut i) : SV_Target {
  float4 screen = MaskScreen.Sample(MaskScreenSampler, i.UV0);
  float4 mask = MaskSource.Sample(MaskSourceSampler, i.UV1);
#if MASK_FROM_IMAGE
  // R8_UNORM gives exactly 0.0 for the byte 0.
#if MASK_REVERSE
  if (mask.r == 0.0f) discard;
#else
  if (mask.r != 0.0f) discard;
#endif
  return screen;
#else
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
#endif
}
