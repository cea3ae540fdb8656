// ZkBaseVS: the base vertex shaders, one per vertex format (base pack slots 0-6).
// VERTEX_FORMAT selects the format: 0 VERTEX_NOTEX_2D, 1 VERTEX2D, 2 VERTEX_BLENDTEX_2D,
// 3 VERTEX_NOTEX_3D, 4 VERTEX_3D, 5 VERTEX3D, 6 VERTEX3DSHADER. The input structures declare
// every element of the format's input layout, because the back end builds each layout
// against these shaders' input signatures.
// 2D formats arrive as screen positions with rhw: the inverse area-viewport matrix takes the
// position to NDC and 1/rhw becomes w. 3D formats go through world, view and the projection
// constant (projection, viewport and inverse area viewport combined by the back end).
// Lit drawing of VERTEX3D uses the standard 3D pack; these shaders pass colours through.
#define ZK_VERTEX_STAGE 1
#include "ZkShaderConstants.hlsli"
#include "ZkShaderInterfaces.hlsli"

#ifndef VERTEX_FORMAT
#error VERTEX_FORMAT must be defined
#endif

struct VertexIn {
#if VERTEX_FORMAT <= 2
  float4 Position : POSITION;  // x, y, z, rhw
#else
  float3 Position : POSITION;
#endif
#if VERTEX_FORMAT == 6
  float4 Position1 : POSITION1;
#endif
#if VERTEX_FORMAT >= 5
  float3 Normal : NORMAL;
#endif
#if VERTEX_FORMAT == 6
  float3 Tangent : TANGENT;
  float3 Binormal : BINORMAL;
#endif
  float4 Diffuse : COLOR0;
#if VERTEX_FORMAT == 2 || VERTEX_FORMAT >= 5
  float4 Specular : COLOR1;
#endif
#if VERTEX_FORMAT == 1 || VERTEX_FORMAT == 2 || VERTEX_FORMAT >= 4
  float2 UV0 : TEXCOORD0;
#endif
#if VERTEX_FORMAT == 2 || VERTEX_FORMAT >= 5
  float2 UV1 : TEXCOORD1;
#endif
};

Zk2DVertexOut main(VertexIn v) {
  Zk2DVertexOut o;
#if VERTEX_FORMAT <= 2
  float4 ndc = mul(float4(v.Position.xyz, 1.0f), InvAreaViewport);
  // rhw 0 would put the vertex at infinity; treat it as 1 like the library's own vertices.
  float w = v.Position.w != 0.0f ? 1.0f / v.Position.w : 1.0f;
  o.Position = float4(ndc.xyz * w, w);
#else
  float4 local = float4(v.Position, 1.0f);
  float4 world = float4(dot(local, WorldMatrix[0]), dot(local, WorldMatrix[1]), dot(local, WorldMatrix[2]), 1.0f);
  float4 view = float4(dot(world, ViewMatrix[0]), dot(world, ViewMatrix[1]), dot(world, ViewMatrix[2]), 1.0f);
  o.Position = mul(view, Projection);
#endif
  o.Diffuse = v.Diffuse;
#if VERTEX_FORMAT == 2 || VERTEX_FORMAT >= 5
  o.Specular = v.Specular;
#else
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#endif
#if VERTEX_FORMAT == 2
  // The blend texture's pair comes first in VERTEX_BLENDTEX_2D, the draw texture's second.
  o.DrawUV = v.UV1;
  o.BlendUV = v.UV0;
#elif VERTEX_FORMAT >= 5
  o.DrawUV = v.UV0;
  o.BlendUV = v.UV1;
#elif VERTEX_FORMAT == 1 || VERTEX_FORMAT == 4
  o.DrawUV = v.UV0;
  o.BlendUV = float2(0.0f, 0.0f);
#else
  o.DrawUV = float2(0.0f, 0.0f);
  o.BlendUV = float2(0.0f, 0.0f);
#endif
  return o;
}
