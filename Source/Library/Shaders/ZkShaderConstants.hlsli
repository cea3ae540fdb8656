// ZkShaderConstants: the seven standard constant buffers of the Direct3D 11 back end, as the
// library's shaders see them. The back end writes these byte positions into the buffers'
// system copies (state cache, buffers and draw set-up); the build compares every compiled
// shader's constant layout with ConstantLayouts.txt, so a change here must change both.
// Matrices are stored transposed (each 16-byte row holds one column of the library's
// row-vector matrix); with the default column_major packing mul(rowVector, M) then gives the
// library's own products. The 4x3 matrices are three such columns, applied with dot().
// The includer defines ZK_VERTEX_STAGE or ZK_PIXEL_STAGE first: both stages use slots b1-b3
// for different buffers.
#ifndef ZK_SHADER_CONSTANTS_HLSLI
#define ZK_SHADER_CONSTANTS_HLSLI

// One light block of the common buffer (112 bytes), as an X-macro list of (type, name) so that
// the layout probe can declare the same members at the top level of a buffer and have the
// build check their offsets (reflection lists only top-level variables).
#define ZK_LIGHT_BLOCK_MEMBERS(X) \
  X(int, Type)                    \
  X(int3, Reserved0)              \
  X(float3, Position)             \
  X(float, RangeSquared)          \
  X(float3, Direction)            \
  X(float, Falloff)               \
  X(float3, Diffuse)              \
  X(float, CosHalfOuter)          \
  X(float3, Specular)             \
  X(float, InvCosDifference)      \
  X(float4, Ambient)              \
  X(float3, Attenuation)          \
  X(float, Reserved1)

#define ZK_STRUCT_MEMBER(type, name) type name;
struct ZkLightBlock {
  ZK_LIGHT_BLOCK_MEMBERS(ZK_STRUCT_MEMBER)
};

// Vertex stage b0 and pixel stage b0: lights, material and fog (768 bytes).
cbuffer CommonConstants : register(b0) {
  ZkLightBlock Lights[6];            // 0
  float4 MaterialDiffuse;            // 672
  float4 MaterialSpecular;           // 688
  float4 AmbientTerm;                // 704: global ambient x material ambient + emissive
  float MaterialPower;               // 720
  float3 MaterialSource;             // 724
  float4 FogFactors;                 // 736: end/(end-start), -1/(end-start), density, e
  float4 FogColor;                   // 752
};

#if defined(ZK_VERTEX_STAGE)
// Vertex stage b1: the base vertex-shader constants (256 bytes).
cbuffer VSBaseConstants : register(b1) {
  float4x4 InvAreaViewport;          // 0: screen position of the draw area to NDC
  float4x4 Projection;               // 64
  float4 ViewMatrix[3];              // 128
  float4 WorldMatrix[3];             // 176
  float4 ToonOutlineWidth;           // 224
  float VertexDiffuseUse;            // 240
  float VertexSpecularUse;           // 244
  float SpecularUse;                 // 248
  float VSBaseReserved;              // 252
};

// Vertex stage b2: shadow-map and texture-coordinate matrices (288 bytes).
cbuffer VSMatrixConstants : register(b2) {
  float4x4 ShadowMapMatrix[3];       // 0
  float4 TextureMatrix[2];           // 192
  float4 VSMatrixReserved[4];        // 224
};

// Vertex stage b3: local-world matrices of skinned models, 54 of three rows (2592 bytes).
cbuffer VSLocalWorldConstants : register(b3) {
  float4 LocalWorldMatrix[162];      // 0
};

#endif

#if defined(ZK_PIXEL_STAGE)
// Pixel stage b1: the base pixel-shader constants (64 bytes).
cbuffer PSBaseConstants : register(b1) {
  float4 FactorColor;                // 0
  float MulAlphaColor;               // 16
  float AlphaTestRef;                // 20: reference / 255; -1 / 255 while the test is off
  float2 PSBaseReserved0;            // 24
  int AlphaTestMode;                 // 32: D3D11_COMPARISON_FUNC, 1 never .. 8 always
  int3 PSBaseReserved1;              // 36
  float3 ColorMul;                   // 48
  float IgnoreTextureAlpha;          // 60
};

// Pixel stage b2: shadow-map parameters, 8 floats per shadow-map slot (96 bytes).
cbuffer PSShadowMapConstants : register(b2) {
  float4 ShadowMapParam[6];          // 0
};

// Pixel stage b3: filter parameters (256 bytes).
cbuffer PSFilterConstants : register(b3) {
  float4 FilterParam[16];            // 0
};
#endif

#endif
