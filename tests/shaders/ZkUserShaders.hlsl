// Shaders of a program of the library's, for the tests of the user-shader calls: they are
// compiled at build time (tests/ZkWindowExtrasTests.cmake) and loaded from the files.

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
  float4 Position : SV_Position;
  float4 Color : COLOR0;
  float2 UV : TEXCOORD0;
};

ClipOut VsClip(Vertex3DIn v) {
  ClipOut o;
  o.Position = float4(v.Position, 1.0f);
  o.Color = v.Diffuse;
  o.UV = v.UV;
  return o;
}

float4 PsVertexColor(ClipOut i) : SV_Target { return i.Color; }

// A colour from a constant buffer in slot 4.
cbuffer Tint4 : register(b4) {
  float4 Tint;
};
float4 PsTint(ClipOut i) : SV_Target { return Tint; }

// The same from slot 1, where the library keeps constants of its own.
cbuffer Tint1 : register(b1) {
  float4 TintInLibrarySlot;
};
float4 PsTintSlot1(ClipOut i) : SV_Target { return TintInLibrarySlot; }

// The red channel of texture stage 0, as grey.
Texture2D Stage0 : register(t0);
SamplerState Sampler0 : register(s0);
float4 PsSampleRed(ClipOut i) : SV_Target {
  float r = Stage0.Sample(Sampler0, i.UV).r;
  return float4(r, r, r, 1.0f);
}

// Behind the library's own 2D vertex shader: its output structure, colours swapped so that
// the picture shows this shader ran.
struct Library2DOut {
  float4 Position : SV_Position;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 DrawUV : TEXCOORD0;
  float2 BlendUV : TEXCOORD1;
};
float4 PsSwapRedBlue(Library2DOut i) : SV_Target { return float4(i.Diffuse.b, i.Diffuse.g, i.Diffuse.r, 1.0f); }
