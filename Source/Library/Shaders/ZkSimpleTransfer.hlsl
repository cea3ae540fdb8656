// ZkSimpleTransfer: the shaders of the shader blit (base pack slots 255-257).
// The blit's vertices are already in NDC: POSITION (x, y) and one or eight coordinate pairs.
//   VsSimple      slot 255: POSITION, TEXCOORD0, TEXCOORD1 (24-byte vertices)
//   VsEightCoord  slot 256: POSITION, TEXCOORD0-7 (72-byte vertices, the filters' scaling)
//   PsSimple      slot 257: the source texture at the first coordinate pair
#include "ZkShaderInterfaces.hlsli"

struct TransferIn {
  float2 Position : POSITION;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};

struct Transfer8In {
  float2 Position : POSITION;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float2 UV2 : TEXCOORD2;
  float2 UV3 : TEXCOORD3;
  float2 UV4 : TEXCOORD4;
  float2 UV5 : TEXCOORD5;
  float2 UV6 : TEXCOORD6;
  float2 UV7 : TEXCOORD7;
};

ZkTransferVertexOut VsSimple(TransferIn v) {
  ZkTransferVertexOut o;
  o.Position = float4(v.Position, 0.0f, 1.0f);
  o.UV0 = v.UV0;
  o.UV1 = v.UV1;
  return o;
}

ZkTransfer8VertexOut VsEightCoord(Transfer8In v) {
  ZkTransfer8VertexOut o;
  o.Position = float4(v.Position, 0.0f, 1.0f);
  o.UV0 = v.UV0;
  o.UV1 = v.UV1;
  o.UV2 = v.UV2;
  o.UV3 = v.UV3;
  o.UV4 = v.UV4;
  o.UV5 = v.UV5;
  o.UV6 = v.UV6;
  o.UV7 = v.UV7;
  return o;
}

Texture2D Source : register(t0);
SamplerState SourceSampler : register(s0);

float4 PsSimple(ZkTransferVertexOut i) : SV_Target { return Source.Sample(SourceSampler, i.UV0); }
