// ZkD3D9VS2D: the base 2D vertex shader of the Direct3D 9 back end ("Base2DVertexShader.vso",
// vs_2_0). It takes a screen position (x, y, z) through the combined projection the back end
// keeps in c2-c5 (transposed: one row per output component) and passes the colours and the
// eight texture coordinates on. The back end binds it only while the device clips 2D drawing;
// otherwise 2D vertices go through the fixed pipeline as pre-transformed positions.
float4 ProjectionRow0 : register(c2);
float4 ProjectionRow1 : register(c3);
float4 ProjectionRow2 : register(c4);
float4 ProjectionRow3 : register(c5);

struct VertexIn {
  float4 Position : POSITION;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float2 UV2 : TEXCOORD2;
  float2 UV3 : TEXCOORD3;
  float2 UV4 : TEXCOORD4;
  float2 UV5 : TEXCOORD5;
  float2 UV6 : TEXCOORD6;
  float2 UV7 : TEXCOORD7;
};

struct VertexOut {
  float4 Position : POSITION;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float2 UV2 : TEXCOORD2;
  float2 UV3 : TEXCOORD3;
  float2 UV4 : TEXCOORD4;
  float2 UV5 : TEXCOORD5;
  float2 UV6 : TEXCOORD6;
  float2 UV7 : TEXCOORD7;
};

VertexOut main(VertexIn i) {
  VertexOut o;
  float4 p = float4(i.Position.xyz, 1.0f);
  o.Position = float4(dot(p, ProjectionRow0), dot(p, ProjectionRow1), dot(p, ProjectionRow2), dot(p, ProjectionRow3));
  o.Diffuse = i.Diffuse;
  o.Specular = i.Specular;
  o.UV0 = i.UV0;
  o.UV1 = i.UV1;
  o.UV2 = i.UV2;
  o.UV3 = i.UV3;
  o.UV4 = i.UV4;
  o.UV5 = i.UV5;
  o.UV6 = i.UV6;
  o.UV7 = i.UV7;
  return o;
}
