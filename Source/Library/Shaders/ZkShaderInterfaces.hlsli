// ZkShaderInterfaces: the stage-to-stage structures of the base shader pack.
// Direct3D 11 links a vertex shader to a pixel shader by register: native drivers refuse a
// pixel shader whose input signature does not match the vertex shader's output (Wine does
// not check). So every 2D base vertex shader writes Zk2DVertexOut and every 2D pixel shader
// reads exactly that structure, and the transfer pixel shaders read ZkTransferVertexOut, a
// prefix of both transfer vertex shaders' outputs. The pack test compares the signatures.
#ifndef ZK_SHADER_INTERFACES_HLSLI
#define ZK_SHADER_INTERFACES_HLSLI

// Written by the base vertex shaders of all seven vertex formats. Unused members are 0.
struct Zk2DVertexOut {
  float4 Position : SV_Position;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 DrawUV : TEXCOORD0;   // the draw texture (view slot 0)
  float2 BlendUV : TEXCOORD1;  // the blend texture (view slot 1); VERTEX_BLENDTEX_2D carries it first
};

// Written by the simple-transfer vertex shader; read by the transfer, mask and filter pixel
// shaders.
struct ZkTransferVertexOut {
  float4 Position : SV_Position;
  float2 UV0 : TEXCOORD0;  // the source texture (view slot 0)
  float2 UV1 : TEXCOORD1;  // the second source (view slot 1)
};

// Written by the eight-coordinate transfer vertex shader; its first three members are
// ZkTransferVertexOut, so the transfer pixel shaders run behind it too.
struct ZkTransfer8VertexOut {
  float4 Position : SV_Position;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float2 UV2 : TEXCOORD2;
  float2 UV3 : TEXCOORD3;
  float2 UV4 : TEXCOORD4;
  float2 UV5 : TEXCOORD5;
  float2 UV6 : TEXCOORD6;
  float2 UV7 : TEXCOORD7;
};

#endif
