// A program's own shaders for models drawn on the Direct3D 11 device, for the model tests of
// the user-shader flag: compiled at build time (tests/ZkModelDeviceTests.cmake). The vertex
// shader reads the library's vertex constants of slot b1 (the projection, the view and the
// world rows of a rigid list, matrices stored transposed) and hands on the structure that the
// model's own pixel shaders read.

cbuffer VertexBase : register(b1) {
  float4x4 InvAreaViewport;  // 0
  float4x4 Projection;       // 64
  float4 ViewMatrix[3];      // 128
  float4 WorldMatrix[3];     // 176
};

// A rigid model vertex.
struct ModelVertexIn {
  float3 Position : POSITION;
  float3 Normal : NORMAL;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float4 UV0 : TEXCOORD0;
  float4 UV1 : TEXCOORD1;
};

struct ModelVertexOut {
  float4 Position : SV_Position;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float3 ViewPosition : TEXCOORD2;
  float3 ViewNormal : TEXCOORD3;
  float Fog : TEXCOORD4;  // 1 no fog
  float2 Toon : TEXCOORD5;
  float3 ViewTangent : TEXCOORD6;
  float3 ViewBinormal : TEXCOORD7;
  float4 ShadowPosition0 : TEXCOORD8;
  float4 ShadowPosition1 : TEXCOORD9;
  float4 ShadowPosition2 : TEXCOORD10;
};

float3 Rows3(float4 r0, float4 r1, float4 r2, float4 p) { return float3(dot(p, r0), dot(p, r1), dot(p, r2)); }

// The model where its own shaders would place it, moved a quarter of the screen's width to
// the right (so that the picture shows this shader ran), in its vertex colour.
ModelVertexOut VsModelShifted(ModelVertexIn v) {
  ModelVertexOut o;
  float3 world = Rows3(WorldMatrix[0], WorldMatrix[1], WorldMatrix[2], float4(v.Position, 1.0f));
  float3 view = Rows3(ViewMatrix[0], ViewMatrix[1], ViewMatrix[2], float4(world, 1.0f));
  o.Position = mul(float4(view, 1.0f), Projection);
  o.Position.x += 0.5f * o.Position.w;
  o.Diffuse = v.Diffuse;
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
  o.UV0 = v.UV0.xy;
  o.UV1 = v.UV1.xy;
  o.ViewPosition = view;
  o.ViewNormal = float3(0.0f, 0.0f, -1.0f);
  o.Fog = 1.0f;
  o.Toon = float2(0.0f, 0.0f);
  o.ViewTangent = float3(1.0f, 0.0f, 0.0f);
  o.ViewBinormal = float3(0.0f, 1.0f, 0.0f);
  o.ShadowPosition0 = float4(0.0f, 0.0f, 0.0f, 0.0f);
  o.ShadowPosition1 = o.ShadowPosition0;
  o.ShadowPosition2 = o.ShadowPosition0;
  return o;
}

// One colour, whatever the vertex shader hands on.
float4 PsModelGreen() : SV_Target { return float4(0.25f, 1.0f, 0.5f, 1.0f); }

// The texture in slot 0 at (0.375, 0.5): a quarter of the way from the centre of the left
// texel of a 2 x 2 texture to the right one's.
Texture2D Stage0 : register(t0);
SamplerState Sampler0 : register(s0);
float4 PsModelStage0(float4 position : SV_Position) : SV_Target {
  return float4(Stage0.Sample(Sampler0, float2(0.375f, 0.5f)).rgb, 1.0f);
}

// The middle of the texture in slot 12, past the model's own slots.
Texture2D Stage12 : register(t12);
SamplerState Sampler12 : register(s12);
float4 PsModelStage12(float4 position : SV_Position) : SV_Target {
  return float4(Stage12.Sample(Sampler12, float2(0.5f, 0.5f)).rgb, 1.0f);
}
