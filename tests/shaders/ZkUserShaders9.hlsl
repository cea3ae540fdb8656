// Shaders of a program of the library's for the Direct3D 9 device (shader model 2), for the
// tests of the user-shader calls: compiled at build time (tests/ZkWindowExtrasTests.cmake).

// 3D vertices (ShaderVertex3D) whose positions are taken as clip-space positions.
struct Vertex3DIn {
  float3 Position : POSITION;
  float3 Normal : NORMAL;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};

struct ClipOut {
  float4 Position : POSITION;
  float4 Color : COLOR0;
  float2 UV : TEXCOORD0;
};

ClipOut VsClip9(Vertex3DIn v) {
  ClipOut o;
  o.Position = float4(v.Position, 1.0f);
  o.Color = v.Diffuse;
  o.UV = v.UV;
  return o;
}

float4 PsVertexColor9(float4 color : COLOR0) : COLOR { return color; }

// Colours swapped, so that the picture shows this shader ran.
float4 PsSwapRedBlue9(float4 color : COLOR0) : COLOR { return float4(color.b, color.g, color.r, 1.0f); }
