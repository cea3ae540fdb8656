// ZkStandard3D: the shaders of standard 3D drawing (vertex format VERTEX3D), the standard 3D
// pack. One template for every family; the pack's slot table (CMakeLists.txt) compiles it
// with these macros:
//   FAMILY              0 per-pixel lighting, 1 per-vertex lighting, 2 unlit, 3 shadow-map pass
//   SHADOW              1: the draw reads the shadow maps (views and samplers 8-10)
//   FOG_MODE            0 none, 1 exponential, 2 squared exponential, 3 linear
//   LIGHT_COUNT         lit families: the number of enabled light slots (per-pixel up to 6,
//                       per-vertex up to 3). Each slot's kind (point, spot, directional) is read
//                       from its light block, so one shader serves every mix of kinds.
//   BLEND_CLASS         pixel shaders: the blend class of the draw set-up (0..6, as in 2D)
//   ALPHA_TEST_VARIANT  pixel shaders: 0 the test "greater", 1 the full compare
// Entry points: VsMain (compiled with ZK_VERTEX_STAGE) and PsMain (with ZK_PIXEL_STAGE); the
// two stages see different constant buffers in slots b1-b3.
//
// Lighting follows the fixed-function pipeline in view space (the back end keeps the light
// positions and directions transformed by the view matrix): for each light
//   ambient  += attenuation x spot x (material ambient x light ambient)
//   diffuse  += attenuation x spot x light diffuse x max(N.L, 0)
//   specular += attenuation x spot x light specular x max(N.H, 0)^power (H = half vector
//               of L and the direction to the eye), only while specular use is on,
// with attenuation 1 / (a0 + a1 d + a2 d^2) for point and spot lights (0 beyond the range),
// spot = ((cos angle - cos(outer / 2)) / (cos(inner / 2) - cos(outer / 2)))^falloff between the
// cones. The colour is then
//   global ambient x material ambient + emissive + ambient + diffuse x diffuse source,
// alpha = the diffuse source's alpha, and the specular colour = specular x specular source.
// The diffuse and specular sources are the vertex colours or the material's, as the draw
// set-up chooses. Fog uses the view-space depth: linear end/(end-start) - z/(end-start),
// exponential e^-(density z), squared exponential e^-(density z)^2.
// Shadow maps hold the light-space depth (z / w) in their red channel; a point is in shadow
// for a map when its depth less the map's bias lies beyond the stored depth inside the map.
// The light weights of each map (shadow-map constants) say which lights it shadows.
#include "ZkShaderConstants.hlsli"
#if defined(ZK_PIXEL_STAGE)
#include "ZkAlphaTest.hlsli"
#endif

#ifndef FAMILY
#error FAMILY must be defined
#endif
#ifndef SHADOW
#define SHADOW 0
#endif
#ifndef FOG_MODE
#define FOG_MODE 0
#endif
#ifndef LIGHT_COUNT
#define LIGHT_COUNT 0
#endif
#ifndef BLEND_CLASS
#define BLEND_CLASS 0
#endif
#ifndef ALPHA_TEST_VARIANT
#define ALPHA_TEST_VARIANT 0
#endif

#define ZK_FAMILY_PER_PIXEL 0
#define ZK_FAMILY_PER_VERTEX 1
#define ZK_FAMILY_UNLIT 2
#define ZK_FAMILY_SHADOW_PASS 3

Texture2D DrawTexture : register(t0);
SamplerState DrawSampler : register(s0);
#if SHADOW
Texture2D ShadowMap0 : register(t8);
Texture2D ShadowMap1 : register(t9);
Texture2D ShadowMap2 : register(t10);
SamplerState ShadowSampler0 : register(s8);
SamplerState ShadowSampler1 : register(s9);
SamplerState ShadowSampler2 : register(s10);
#endif

// The input of format VERTEX3D (the same elements as its base vertex shader).
struct Zk3DVertexIn {
  float3 Position : POSITION;
  float3 Normal : NORMAL;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
};

// Every standard 3D vertex shader writes all of this and every pixel shader reads it, so any
// two shaders of the pack link. Members a family does not use are 0.
// What every vertex shader hands to the pixel stage. Shader model 4 gives a vertex shader 16
// output registers (position included), so the registers a family does not need carry
// another family's values: Shared0-3 hold the per-pixel family's view position, view normal
// and vertex colours; Shared0-5 the per-vertex family's per-light shares when shadows are on.
struct Zk3DVertexOut {
  float4 Position : SV_Position;
  float4 Diffuse : COLOR0;          // lit or vertex colour (per-vertex: without shadowed lights)
  float4 Specular : COLOR1;
  float4 UVFog : TEXCOORD0;         // xy texture coordinates, z fog factor, w shadow-pass depth
  float4 ShadowPosition0 : TEXCOORD1;
  float4 ShadowPosition1 : TEXCOORD2;
  float4 ShadowPosition2 : TEXCOORD3;
  float4 Shared0 : TEXCOORD4;
  float4 Shared1 : TEXCOORD5;
  float4 Shared2 : TEXCOORD6;
  float4 Shared3 : TEXCOORD7;
  float4 Shared4 : TEXCOORD8;
  float4 Shared5 : TEXCOORD9;
};

// Per-pixel family.
#define ViewPosition Shared0
#define ViewNormal Shared1
#define VertexDiffuse Shared2
#define VertexSpecular Shared3
// Per-vertex family with shadows: each light's diffuse and specular share.
#define LightDiffuse0 Shared0
#define LightDiffuse1 Shared1
#define LightDiffuse2 Shared2
#define LightSpecular0 Shared3
#define LightSpecular1 Shared4
#define LightSpecular2 Shared5

// ---------------------------------------------------------------------------------------
// Lighting

struct ZkLightTerms {
  float3 Ambient;
  float3 Diffuse;
  float3 Specular;
};

float3 ZkNormalizeOrZero(float3 v) { return v * rsqrt(max(dot(v, v), 1e-30f)); }

// One light's terms, without branches (the code is unrolled once per light slot).
ZkLightTerms ZkLight(int index, float3 position, float3 normal, bool specularOn) {
  const int type = Lights[index].Type;
  const bool directional = type == 3;
  float3 offset = Lights[index].Position - position;
  float distanceSquared = dot(offset, offset);
  float distance = sqrt(distanceSquared);
  float3 toLight = ZkNormalizeOrZero(directional ? -Lights[index].Direction : offset);
  float3 a = Lights[index].Attenuation;
  float divisor = a.x + a.y * distance + a.z * distanceSquared;
  float attenuation = divisor > 0.0f ? 1.0f / divisor : 1.0f;
  attenuation = distanceSquared > Lights[index].RangeSquared ? 0.0f : attenuation;
  float cosAngle = dot(-toLight, ZkNormalizeOrZero(Lights[index].Direction));
  float cone = pow(saturate((cosAngle - Lights[index].CosHalfOuter) * Lights[index].InvCosDifference),
                   Lights[index].Falloff);
  float spot = type == 2 ? (cosAngle > Lights[index].CosHalfOuter ? cone : 0.0f) : 1.0f;
  float scale = directional ? 1.0f : attenuation * spot;
  scale = type >= 1 && type <= 3 ? scale : 0.0f;

  ZkLightTerms t;
  t.Ambient = Lights[index].Ambient.rgb * scale;
  float lambert = max(dot(normal, toLight), 0.0f);
  t.Diffuse = Lights[index].Diffuse * (lambert * scale);
  float3 halfVector = ZkNormalizeOrZero(toLight + ZkNormalizeOrZero(-position));
  float highlight = pow(max(dot(normal, halfVector), 0.0f), MaterialPower);
  t.Specular = Lights[index].Specular * (specularOn && lambert > 0.0f ? highlight * scale : 0.0f);
  return t;
}

#if defined(ZK_VERTEX_STAGE)
float4 ZkDiffuseSource(float4 vertexDiffuse) {
  return VertexDiffuseUse != 0.0f ? vertexDiffuse : MaterialDiffuse;
}

float4 ZkSpecularSource(float4 vertexSpecular) {
  return VertexSpecularUse != 0.0f ? vertexSpecular : MaterialSpecular;
}
#endif

// ---------------------------------------------------------------------------------------
// Shadow maps

#if SHADOW && defined(ZK_PIXEL_STAGE)
// Weight (0 or 1 in practice) with which map `slot` shadows light `light`.
float ZkShadowWeight(int slot, int light) {
  float4 first = ShadowMapParam[slot * 2];
  float4 second = ShadowMapParam[slot * 2 + 1];
  if (light == 0) return first.z;
  if (light == 1) return first.w;
  if (light == 2) return second.x;
  if (light == 3) return second.y;
  if (light == 4) return second.z;
  return second.w;
}

float ZkShadowVisibility(Texture2D map, SamplerState mapSampler, float4 lightPosition, float bias) {
  if (lightPosition.w <= 0.0f) return 1.0f;
  float3 projected = lightPosition.xyz / lightPosition.w;
  float2 uv = float2(projected.x * 0.5f + 0.5f, 0.5f - projected.y * 0.5f);
  if (any(uv < 0.0f) || any(uv > 1.0f) || projected.z < 0.0f || projected.z > 1.0f) return 1.0f;
  float stored = map.SampleLevel(mapSampler, uv, 0).r;
  return projected.z - bias > stored ? 0.0f : 1.0f;
}

// The three maps' visibility of a point.
float3 ZkShadowVisibilities(Zk3DVertexOut i) {
  return float3(ZkShadowVisibility(ShadowMap0, ShadowSampler0, i.ShadowPosition0, ShadowMapParam[0].x),
                ZkShadowVisibility(ShadowMap1, ShadowSampler1, i.ShadowPosition1, ShadowMapParam[2].x),
                ZkShadowVisibility(ShadowMap2, ShadowSampler2, i.ShadowPosition2, ShadowMapParam[4].x));
}

float ZkLightShadow(float3 visibility, int light) {
  return lerp(1.0f, visibility.x, ZkShadowWeight(0, light)) * lerp(1.0f, visibility.y, ZkShadowWeight(1, light)) *
         lerp(1.0f, visibility.z, ZkShadowWeight(2, light));
}
#endif

// ---------------------------------------------------------------------------------------
// Vertex shaders

#if defined(ZK_VERTEX_STAGE)
float ZkFogFactor(float depth) {
#if FOG_MODE == 1
  return saturate(exp(-depth * FogFactors.z));
#elif FOG_MODE == 2
  float d = depth * FogFactors.z;
  return saturate(exp(-d * d));
#elif FOG_MODE == 3
  return saturate(FogFactors.x + depth * FogFactors.y);
#else
  return 1.0f;
#endif
}

Zk3DVertexOut VsMain(Zk3DVertexIn v) {
  Zk3DVertexOut o = (Zk3DVertexOut)0;
  float4 local = float4(v.Position, 1.0f);
  float4 world = float4(dot(local, WorldMatrix[0]), dot(local, WorldMatrix[1]), dot(local, WorldMatrix[2]), 1.0f);
  float4 view = float4(dot(world, ViewMatrix[0]), dot(world, ViewMatrix[1]), dot(world, ViewMatrix[2]), 1.0f);
  o.Position = mul(view, Projection);
  o.UVFog.xy = v.UV0;
  float3 worldNormal = float3(dot(v.Normal, WorldMatrix[0].xyz), dot(v.Normal, WorldMatrix[1].xyz),
                              dot(v.Normal, WorldMatrix[2].xyz));
  float3 viewNormal = float3(dot(worldNormal, ViewMatrix[0].xyz), dot(worldNormal, ViewMatrix[1].xyz),
                             dot(worldNormal, ViewMatrix[2].xyz));
  viewNormal = dot(viewNormal, viewNormal) > 0.0f ? normalize(viewNormal) : viewNormal;
  o.UVFog.zw = float2(ZkFogFactor(view.z), 0.0f);
#if SHADOW
  o.ShadowPosition0 = mul(world, ShadowMapMatrix[0]);
  o.ShadowPosition1 = mul(world, ShadowMapMatrix[1]);
  o.ShadowPosition2 = mul(world, ShadowMapMatrix[2]);
#endif

#if FAMILY == ZK_FAMILY_SHADOW_PASS
  o.Diffuse = v.Diffuse;
  o.UVFog.w = o.Position.w != 0.0f ? o.Position.z / o.Position.w : 0.0f;
#elif FAMILY == ZK_FAMILY_UNLIT
  o.Diffuse = v.Diffuse;
  o.Specular = SpecularUse != 0.0f ? v.Specular : float4(0.0f, 0.0f, 0.0f, 0.0f);
#elif FAMILY == ZK_FAMILY_PER_PIXEL
  o.ViewPosition = float4(view.xyz, 0.0f);
  o.ViewNormal = float4(viewNormal, 0.0f);
  // The pixel stage cannot read the source choices: the chosen colours travel instead, the
  // specular one as 0 while specular use is off.
  o.VertexDiffuse = ZkDiffuseSource(v.Diffuse);
  o.VertexSpecular = SpecularUse != 0.0f ? ZkSpecularSource(v.Specular) : float4(0.0f, 0.0f, 0.0f, 0.0f);
#elif FAMILY == ZK_FAMILY_PER_VERTEX
  float4 diffuseSource = ZkDiffuseSource(v.Diffuse);
  float4 specularSource = ZkSpecularSource(v.Specular);
  float3 colour = AmbientTerm.rgb;
  float3 specular = float3(0.0f, 0.0f, 0.0f);
  [unroll] for (int index = 0; index < LIGHT_COUNT; index++) {
    ZkLightTerms t = ZkLight(index, view.xyz, viewNormal, SpecularUse != 0.0f);
    colour += t.Ambient;
#if SHADOW
    float4 lightDiffuse = float4(t.Diffuse * diffuseSource.rgb, 0.0f);
    float4 lightSpecular = float4(t.Specular * specularSource.rgb, 0.0f);
    if (index == 0) {
      o.LightDiffuse0 = lightDiffuse;
      o.LightSpecular0 = lightSpecular;
    } else if (index == 1) {
      o.LightDiffuse1 = lightDiffuse;
      o.LightSpecular1 = lightSpecular;
    } else {
      o.LightDiffuse2 = lightDiffuse;
      o.LightSpecular2 = lightSpecular;
    }
#else
    colour += t.Diffuse * diffuseSource.rgb;
    specular += t.Specular * specularSource.rgb;
#endif
  }
  o.Diffuse = float4(colour, diffuseSource.a);
  o.Specular = float4(specular, 0.0f);
#else
#error FAMILY must be 0..3
#endif
  return o;
}

#endif

// ---------------------------------------------------------------------------------------
// Pixel shaders

#if defined(ZK_PIXEL_STAGE)
// The lit (or vertex) colour and specular colour of a pixel, shadows applied.
void ZkPixelLight(Zk3DVertexOut i, out float4 diffuse, out float3 specular) {
#if FAMILY == ZK_FAMILY_PER_PIXEL
  float4 diffuseSource = i.VertexDiffuse;
  float4 specularSource = i.VertexSpecular;
  float3 viewNormal = i.ViewNormal.xyz;
  float3 normal = dot(viewNormal, viewNormal) > 0.0f ? normalize(viewNormal) : viewNormal;
  float3 colour = AmbientTerm.rgb;
  float3 shine = float3(0.0f, 0.0f, 0.0f);
#if SHADOW
  float3 visibility = ZkShadowVisibilities(i);
#endif
  [unroll] for (int index = 0; index < LIGHT_COUNT; index++) {
    ZkLightTerms t = ZkLight(index, i.ViewPosition.xyz, normal, true);
#if SHADOW
    float shadow = ZkLightShadow(visibility, index);
#else
    float shadow = 1.0f;
#endif
    colour += t.Ambient + t.Diffuse * diffuseSource.rgb * shadow;
    shine += t.Specular * specularSource.rgb * shadow;
  }
  diffuse = float4(colour, diffuseSource.a);
  specular = shine;
#elif FAMILY == ZK_FAMILY_PER_VERTEX && SHADOW
  float3 visibility = ZkShadowVisibilities(i);
  diffuse = i.Diffuse;
  specular = i.Specular.rgb;
#if LIGHT_COUNT >= 1
  diffuse.rgb += i.LightDiffuse0.rgb * ZkLightShadow(visibility, 0);
  specular += i.LightSpecular0.rgb * ZkLightShadow(visibility, 0);
#endif
#if LIGHT_COUNT >= 2
  diffuse.rgb += i.LightDiffuse1.rgb * ZkLightShadow(visibility, 1);
  specular += i.LightSpecular1.rgb * ZkLightShadow(visibility, 1);
#endif
#if LIGHT_COUNT >= 3
  diffuse.rgb += i.LightDiffuse2.rgb * ZkLightShadow(visibility, 2);
  specular += i.LightSpecular2.rgb * ZkLightShadow(visibility, 2);
#endif
#else
  diffuse = i.Diffuse;
  specular = i.Specular.rgb;
#endif
}

float4 PsMain(Zk3DVertexOut i) : SV_Target {
  float4 texel = DrawTexture.Sample(DrawSampler, i.UVFog.xy);
  // Colour multiply puts white in place of the texture colour; ignore-texture-alpha its alpha.
  float3 source = lerp(texel.rgb, float3(1.0f, 1.0f, 1.0f), ColorMul);
  float alpha = lerp(texel.a, 1.0f, IgnoreTextureAlpha);

#if FAMILY == ZK_FAMILY_SHADOW_PASS
  alpha *= i.Diffuse.a;
#if ALPHA_TEST_VARIANT
  ZkAlphaTestCompare(alpha);
#else
  ZkAlphaTestGreater(alpha);
#endif
  float depth = i.UVFog.w;
  return float4(depth, depth, depth, 1.0f);
#else
  float4 diffuse;
  float3 specular;
  ZkPixelLight(i, diffuse, specular);
  diffuse = saturate(diffuse);
  specular = saturate(specular);
  alpha *= diffuse.a;
  float fog = i.UVFog.z;
  const float3 white = float3(1.0f, 1.0f, 1.0f);
  float3 rgb;
#if BLEND_CLASS == 0
  rgb = saturate(source * diffuse.rgb + specular);
  rgb = lerp(FogColor.rgb, rgb, fog);
#elif BLEND_CLASS == 1
  rgb = lerp(white, saturate(source * diffuse.rgb + specular), alpha);
  rgb = lerp(white, rgb, fog);
#elif BLEND_CLASS == 2
  rgb = saturate((1.0f - source) * diffuse.rgb + specular);
  rgb = lerp(FogColor.rgb, rgb, fog);
#elif BLEND_CLASS == 3
  rgb = saturate(4.0f * source * diffuse.rgb + specular);
  rgb = lerp(FogColor.rgb, rgb, fog);
#elif BLEND_CLASS == 4
  rgb = lerp(FogColor.rgb, saturate(source * diffuse.rgb + specular), fog) * diffuse.a;
#elif BLEND_CLASS == 5
  rgb = lerp(FogColor.rgb, saturate((1.0f - source) * diffuse.rgb + specular), fog) * diffuse.a;
#elif BLEND_CLASS == 6
  rgb = lerp(FogColor.rgb, saturate(4.0f * source * diffuse.rgb + specular), fog) * diffuse.a;
#else
#error BLEND_CLASS must be 0..6
#endif
#if ALPHA_TEST_VARIANT
  ZkAlphaTestCompare(alpha);
#else
  ZkAlphaTestGreater(alpha);
#endif
  return float4(rgb, alpha);
#endif
}
#endif
