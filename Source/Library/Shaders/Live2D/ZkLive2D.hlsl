// ZkLive2D: the shaders of Live2D model drawing, for Direct3D 11 (shader model 4) and, with
// ZK_D3D9, for Direct3D 9 (shader model 2). A Live2D model is drawn in two steps: its clipping
// masks are drawn into one channel of a mask texture (SetupMask), then each drawable is drawn
// plainly (Normal) or through its mask (Masked, or MaskedInverted for inverted masks).
// Drawables come out with premultiplied alpha; PREMULTIPLIED marks textures that already are.
// Vertices: a 2D position in model units and a texture coordinate (v pointing up).
// Constants: the projection of the model, the matrix from model units to the mask texture,
// the base colour (for SetupMask: the mask's rectangle in the mask texture, left, top, right,
// bottom) and the channel flag that selects the mask's channel.
#if defined(ZK_D3D9)
float4x4 Projection : register(c0);
float4x4 ClipMatrix : register(c4);
float4 BaseColor : register(c8);
float4 ChannelFlag : register(c9);
sampler2D DrawSampler : register(s0);
sampler2D MaskSampler : register(s1);
#define ZK_SAMPLE_DRAW(uv) tex2D(DrawSampler, uv)
#define ZK_SAMPLE_MASK(uv) tex2D(MaskSampler, uv)
#define ZK_POSITION POSITION
#define ZK_TARGET COLOR0
#else
cbuffer Live2DConstants : register(b0) {
  float4x4 Projection;
  float4x4 ClipMatrix;
  float4 BaseColor;
  float4 ChannelFlag;
};
Texture2D DrawTexture : register(t0);
Texture2D MaskTexture : register(t1);
SamplerState DrawSampler : register(s0);
#define ZK_SAMPLE_DRAW(uv) DrawTexture.Sample(DrawSampler, uv)
#define ZK_SAMPLE_MASK(uv) MaskTexture.Sample(DrawSampler, uv)
#define ZK_POSITION SV_Position
#define ZK_TARGET SV_Target
#endif

struct VsInput {
  float2 position : POSITION0;
  float2 uv : TEXCOORD0;
};

struct VsOutput {
  float4 position : ZK_POSITION;
  float2 uv : TEXCOORD0;
  float4 clipPosition : TEXCOORD1;
};

struct PsInput {
  float2 uv : TEXCOORD0;
  float4 clipPosition : TEXCOORD1;
};

float2 FlipV(float2 uv) { return float2(uv.x, 1.0 - uv.y); }

VsOutput VsSetupMask(VsInput input) {
  VsOutput output;
  output.position = mul(float4(input.position, 0.0, 1.0), Projection);
  output.clipPosition = output.position;
  output.uv = FlipV(input.uv);
  return output;
}

float4 PsSetupMask(PsInput input) : ZK_TARGET {
  const float2 p = input.clipPosition.xy / input.clipPosition.w;
  const float inside = step(BaseColor.x, p.x) * step(BaseColor.y, p.y) * step(p.x, BaseColor.z) * step(p.y, BaseColor.w);
  return ChannelFlag * ZK_SAMPLE_DRAW(input.uv).a * inside;
}

VsOutput VsNormal(VsInput input) {
  VsOutput output;
  output.position = mul(float4(input.position, 0.0, 1.0), Projection);
  output.clipPosition = float4(0.0, 0.0, 0.0, 1.0);
  output.uv = FlipV(input.uv);
  return output;
}

VsOutput VsMasked(VsInput input) {
  VsOutput output;
  output.position = mul(float4(input.position, 0.0, 1.0), Projection);
  output.clipPosition = mul(float4(input.position, 0.0, 1.0), ClipMatrix);
  output.uv = FlipV(input.uv);
  return output;
}

float4 DrawableColor(float2 uv) {
  float4 color = ZK_SAMPLE_DRAW(uv) * BaseColor;
#if !PREMULTIPLIED
  color.rgb *= color.a;
#endif
  return color;
}

float4 PsNormal(PsInput input) : ZK_TARGET { return DrawableColor(input.uv); }

float4 PsMasked(PsInput input) : ZK_TARGET {
  const float2 maskUv = input.clipPosition.xy / input.clipPosition.w;
  float mask = dot(ChannelFlag, ZK_SAMPLE_MASK(maskUv));
#if INVERTED
  mask = 1.0 - mask;
#endif
  return DrawableColor(input.uv) * mask;
}
