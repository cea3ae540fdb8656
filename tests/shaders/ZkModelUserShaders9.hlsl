// A program's own shaders for models drawn on the Direct3D 9 device, for the model tests of
// the user-shader flag: compiled at build time for shader model 2.0, the model of the unlit
// and outline shaders they pair with (tests/ZkModelDeviceTests.cmake). The vertex shader
// reads the registers that the model drawing fills (c2-c5 projection and c6-c9 view, both
// transposed, c94-c96 the world rows) and hands on what the model's own 2.0 pixel shaders
// read, register by register.

float4 Projection[4] : register(c2);
float4 View[4] : register(c6);
float4 World[3] : register(c94);

// A model vertex: the list's format with two texture-coordinate sets.
struct ModelVertexIn {
  float3 Position : POSITION;
  float3 Normal : NORMAL;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float4 UV0 : TEXCOORD0;
  float4 UV1 : TEXCOORD1;
};

struct ModelVertexOut {
  float4 Position : POSITION;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float2 Toon : TEXCOORD2;
  float2 Sphere : TEXCOORD3;
  float Fog : FOG;
};

float3 Rows3(float4 r0, float4 r1, float4 r2, float4 p) { return float3(dot(p, r0), dot(p, r1), dot(p, r2)); }

// The model where its own shaders would place it, moved a quarter of the screen's width to
// the right (so that the picture shows this shader ran), in its vertex colour.
ModelVertexOut VsModelShifted9(ModelVertexIn v) {
  ModelVertexOut o;
  float3 world = Rows3(World[0], World[1], World[2], float4(v.Position, 1.0f));
  float4 view = float4(Rows3(View[0], View[1], View[2], float4(world, 1.0f)), 1.0f);
  o.Position = float4(dot(view, Projection[0]), dot(view, Projection[1]), dot(view, Projection[2]),
                      dot(view, Projection[3]));
  o.Position.x += 0.5f * o.Position.w;
  o.Diffuse = v.Diffuse;
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
  o.UV0 = v.UV0.xy;
  o.UV1 = v.UV1.xy;
  o.Toon = float2(0.0f, 0.0f);
  o.Sphere = float2(0.0f, 0.0f);
  o.Fog = 1.0f;
  return o;
}

// One colour, whatever the vertex shader hands on.
float4 PsModelGreen9() : COLOR0 { return float4(0.25f, 1.0f, 0.5f, 1.0f); }

// The texture on stage 0 at (0.375, 0.5): a quarter of the way from the centre of the left
// texel of a 2 x 2 texture to the right one's.
sampler2D Stage0 : register(s0);
float4 PsModelStage0_9() : COLOR0 { return float4(tex2D(Stage0, float2(0.375f, 0.5f)).rgb, 1.0f); }

// The middle of the texture on stage 12, past the model's own stages.
sampler2D Stage12 : register(s12);
float4 PsModelStage12_9() : COLOR0 { return float4(tex2D(Stage12, float2(0.5f, 0.5f)).rgb, 1.0f); }
