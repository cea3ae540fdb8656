// ZkModel: the model shaders of the Direct3D 11 back end, one template for every table of the
// model pack (Shaders/ZkModelShaders.cmake names each record's macros).
//
// Vertex stage (ZK_VERTEX_STAGE): FAMILY 0 lit per vertex, 1 lit per pixel, 2 unlit,
// 3 toon outline, 4 shadow-map depth; KIND 0 rigid (world rows), 1 four and 2 eight palette
// weights (the blend-index bytes are three times the palette matrix number); TANGENT_FRAME;
// FOG 0 off, 1 exponential, 2 squared exponential, 3 linear; LIGHTS the lights on in slots
// 0-2 (their kinds are read from the light blocks).
// Pixel stage (ZK_PIXEL_STAGE): FAMILY 0 lit per vertex, 1 lit per pixel, 2 unlit,
// 3 shadow-map depth, 4 material types 3-8; TOON 0 plain, 1 toon, 2 toon with sphere map;
// LAYER 0 one diffuse texture, else the second layer's blend kind + 1; TANGENT_FRAME (normal
// map on slot 1); ALPHA the alpha-test variant; TOON_DIFFUSE, TOON_SPECULAR the gradation blends;
// SPHERE 0 none, 1 multiply, 2 add; LIGHTS the lights of a per-pixel shader.
// SHADOW (lit per pixel, both stages): the draw reads the shadow maps of slots 8-10. The
// vertex stage carries the point's position in each map's light space; the pixel stage takes
// the diffuse and specular share of every light (and its toon gradation) away where a map
// holds a nearer surface. Shadow maps hold the light-space depth (z / w) in their red channel,
// as the shadow-map pass below writes it.
// Every vertex shader writes ZkModelVertexOut and every pixel shader reads it, so any pair
// links.
#include "ZkShaderConstants.hlsli"

#ifndef FAMILY
#define FAMILY 0
#endif
#ifndef KIND
#define KIND 0
#endif
#ifndef TANGENT_FRAME
#define TANGENT_FRAME 0
#endif
#ifndef FOG
#define FOG 0
#endif
#ifndef LIGHTS
#define LIGHTS 0
#endif
#ifndef TOON
#define TOON 0
#endif
#ifndef LAYER
#define LAYER 0
#endif
#ifndef ALPHA
#define ALPHA 0
#endif
#ifndef TOON_DIFFUSE
#define TOON_DIFFUSE 0
#endif
#ifndef TOON_SPECULAR
#define TOON_SPECULAR 0
#endif
#ifndef SPHERE
#define SPHERE 0
#endif
#ifndef SHADOW
#define SHADOW 0
#endif
#if SHADOW && FAMILY != 1
#error SHADOW is read by the per-pixel family only
#endif

struct ZkModelVertexOut {
  float4 Position : SV_Position;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float2 UV0 : TEXCOORD0;
  float2 UV1 : TEXCOORD1;
  float3 ViewPosition : TEXCOORD2;
  float3 ViewNormal : TEXCOORD3;
  float Fog : TEXCOORD4;       // 1 no fog, 0 all fog colour
  float2 Toon : TEXCOORD5;     // diffuse and specular gradation coordinates
  float3 ViewTangent : TEXCOORD6;
  float3 ViewBinormal : TEXCOORD7;
  // Light-space positions in the three shadow maps (0 without SHADOW).
  float4 ShadowPosition0 : TEXCOORD8;
  float4 ShadowPosition1 : TEXCOORD9;
  float4 ShadowPosition2 : TEXCOORD10;
};

#if SHADOW && defined(ZK_PIXEL_STAGE)
Texture2D ShadowMap0 : register(t8);
Texture2D ShadowMap1 : register(t9);
Texture2D ShadowMap2 : register(t10);
SamplerState ShadowSampler0 : register(s8);
SamplerState ShadowSampler1 : register(s9);
SamplerState ShadowSampler2 : register(s10);

// Weight (0 or 1 in practice) with which map `slot` shadows light `light`: the light floats
// of the map's parameters.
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

// 1 where the point is lit for one map, 0 where the map holds a nearer surface (the stored
// depth, less the map's bias, in front of the point). Points outside the map are lit.
float ZkShadowVisibility(Texture2D map, SamplerState mapSampler, float4 lightPosition, float bias) {
  if (lightPosition.w <= 0.0f) return 1.0f;
  float3 projected = lightPosition.xyz / lightPosition.w;
  float2 uv = float2(projected.x * 0.5f + 0.5f, 0.5f - projected.y * 0.5f);
  if (any(uv < 0.0f) || any(uv > 1.0f) || projected.z < 0.0f || projected.z > 1.0f) return 1.0f;
  float stored = map.SampleLevel(mapSampler, uv, 0).r;
  return projected.z - bias > stored ? 0.0f : 1.0f;
}

float3 ZkShadowVisibilities(ZkModelVertexOut i) {
  return float3(ZkShadowVisibility(ShadowMap0, ShadowSampler0, i.ShadowPosition0, ShadowMapParam[0].x),
                ZkShadowVisibility(ShadowMap1, ShadowSampler1, i.ShadowPosition1, ShadowMapParam[2].x),
                ZkShadowVisibility(ShadowMap2, ShadowSampler2, i.ShadowPosition2, ShadowMapParam[4].x));
}

// The share of light `light` that reaches the point through the three maps.
float ZkLightShadow(float3 visibility, int light) {
  return lerp(1.0f, visibility.x, ZkShadowWeight(0, light)) * lerp(1.0f, visibility.y, ZkShadowWeight(1, light)) *
         lerp(1.0f, visibility.z, ZkShadowWeight(2, light));
}
#endif

// The light sum of one point: diffuse (with ambient), specular, and the strongest lambert
// term for the toon gradation. `visibility` holds the point's shadow-map visibilities (read
// with SHADOW in the pixel stage; ambient light is never shadowed).
struct ZkLightSum {
  float3 diffuse;
  float3 specular;
  float lambert;
};

ZkLightSum ZkLight(float3 p, float3 n, int count, float3 visibility) {
  ZkLightSum s;
  s.diffuse = float3(0.0f, 0.0f, 0.0f);
  s.specular = float3(0.0f, 0.0f, 0.0f);
  s.lambert = 0.0f;
  float3 eye = normalize(-p + float3(0.0f, 0.0f, 1e-6f));
  [unroll] for (int i = 0; i < 6; i++) {
    if (i < count) {
      ZkLightBlock l = Lights[i];
      float3 toLight;
      float att = 1.0f;
      if (l.Type == 3) {
        toLight = -l.Direction;
      } else {
        float3 d = l.Position - p;
        float dist = length(d);
        toLight = d / max(dist, 1e-6f);
        att = 1.0f / max(l.Attenuation.x + l.Attenuation.y * dist + l.Attenuation.z * dist * dist, 1e-6f);
        if (l.RangeSquared > 0.0f && dot(d, d) > l.RangeSquared) att = 0.0f;
        if (l.Type == 2) {
          float rho = dot(-toLight, l.Direction);
          att *= saturate((rho - l.CosHalfOuter) * l.InvCosDifference);
        }
      }
#if SHADOW && defined(ZK_PIXEL_STAGE)
      float shadow = ZkLightShadow(visibility, i);
#else
      float shadow = 1.0f;
#endif
      float lambert = saturate(dot(n, toLight));
      s.diffuse += (l.Diffuse * lambert * shadow + l.Ambient.rgb) * att;
      s.lambert = max(s.lambert, lambert * att * shadow);
      float3 h = normalize(eye + toLight);
      float spec = lambert > 0.0f ? pow(saturate(dot(n, h)), max(MaterialPower, 1e-3f)) : 0.0f;
      s.specular += l.Specular * spec * att * shadow;
    }
  }
  return s;
}

#if defined(ZK_VERTEX_STAGE)

struct ZkModelVertexIn {
  float3 Position : POSITION;
  float3 Normal : NORMAL;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float4 UV0 : TEXCOORD0;
  float4 UV1 : TEXCOORD1;
#if TANGENT_FRAME
  float3 Tangent : TANGENT;
  float3 Binormal : BINORMAL;
#endif
#if KIND >= 1
  uint4 Indices0 : BLENDINDICES0;
  float4 Weights0 : BLENDWEIGHT0;
#endif
#if KIND >= 2
  uint4 Indices1 : BLENDINDICES1;
  float4 Weights1 : BLENDWEIGHT1;
#endif
};

// Three rows of the world transform of this vertex.
void ZkWorldRows(ZkModelVertexIn v, out float4 r0, out float4 r1, out float4 r2) {
#if KIND == 0
  r0 = WorldMatrix[0];
  r1 = WorldMatrix[1];
  r2 = WorldMatrix[2];
#else
  r0 = float4(0.0f, 0.0f, 0.0f, 0.0f);
  r1 = r0;
  r2 = r0;
  // One loop over the weights: every palette read indexes the constant buffer dynamically,
  // which the compiler turns into a long sequence, so the loop is kept rolled.
#if KIND >= 2
  const int count = 8;
  uint index[8] = {v.Indices0.x, v.Indices0.y, v.Indices0.z, v.Indices0.w,
                   v.Indices1.x, v.Indices1.y, v.Indices1.z, v.Indices1.w};
  float weight[8] = {v.Weights0.x, v.Weights0.y, v.Weights0.z, v.Weights0.w,
                     v.Weights1.x, v.Weights1.y, v.Weights1.z, v.Weights1.w};
#else
  const int count = 4;
  uint index[4] = {v.Indices0.x, v.Indices0.y, v.Indices0.z, v.Indices0.w};
  float weight[4] = {v.Weights0.x, v.Weights0.y, v.Weights0.z, v.Weights0.w};
#endif
  [loop] for (int k = 0; k < count; k++) {
    uint i = min(index[k], 159u);
    float w = weight[k];
    r0 += w * LocalWorldMatrix[i];
    r1 += w * LocalWorldMatrix[i + 1];
    r2 += w * LocalWorldMatrix[i + 2];
  }
#endif
}

float3 ZkRows(float4 r0, float4 r1, float4 r2, float4 p) { return float3(dot(p, r0), dot(p, r1), dot(p, r2)); }

ZkModelVertexOut VsMain(ZkModelVertexIn v) {
  ZkModelVertexOut o;
  float4 r0, r1, r2;
  ZkWorldRows(v, r0, r1, r2);
  float3 localPos = v.Position;
#if FAMILY == 3
  localPos += normalize(v.Normal + float3(0.0f, 0.0f, 1e-9f)) * ToonOutlineWidth.x;
#endif
  float3 world = ZkRows(r0, r1, r2, float4(localPos, 1.0f));
  float3 worldNormal = ZkRows(r0, r1, r2, float4(v.Normal, 0.0f));
  float3 view = ZkRows(ViewMatrix[0], ViewMatrix[1], ViewMatrix[2], float4(world, 1.0f));
  float3 viewNormal = normalize(ZkRows(ViewMatrix[0], ViewMatrix[1], ViewMatrix[2], float4(worldNormal, 0.0f)) +
                                float3(0.0f, 0.0f, 1e-9f));
  o.Position = mul(float4(view, 1.0f), Projection);
  o.ViewPosition = view;
  o.ViewNormal = viewNormal;
#if TANGENT_FRAME
  o.ViewTangent = ZkRows(ViewMatrix[0], ViewMatrix[1], ViewMatrix[2], float4(ZkRows(r0, r1, r2, float4(v.Tangent, 0.0f)), 0.0f));
  o.ViewBinormal = ZkRows(ViewMatrix[0], ViewMatrix[1], ViewMatrix[2], float4(ZkRows(r0, r1, r2, float4(v.Binormal, 0.0f)), 0.0f));
#else
  o.ViewTangent = float3(1.0f, 0.0f, 0.0f);
  o.ViewBinormal = float3(0.0f, 1.0f, 0.0f);
#endif
  float2 uv0 = float2(dot(float4(v.UV0.xy, 1.0f, 1.0f), TextureMatrix[0]), dot(float4(v.UV0.xy, 1.0f, 1.0f), TextureMatrix[1]));
  o.UV0 = uv0;
  o.UV1 = v.UV1.xy;
#if SHADOW
  o.ShadowPosition0 = mul(float4(world, 1.0f), ShadowMapMatrix[0]);
  o.ShadowPosition1 = mul(float4(world, 1.0f), ShadowMapMatrix[1]);
  o.ShadowPosition2 = mul(float4(world, 1.0f), ShadowMapMatrix[2]);
#else
  o.ShadowPosition0 = float4(0.0f, 0.0f, 0.0f, 0.0f);
  o.ShadowPosition1 = o.ShadowPosition0;
  o.ShadowPosition2 = o.ShadowPosition0;
#endif
  float4 baseDiffuse = VertexDiffuseUse > 0.5f ? v.Diffuse : MaterialDiffuse;
  float4 baseSpecular = VertexSpecularUse > 0.5f ? v.Specular : MaterialSpecular;
  o.Toon = float2(0.0f, 0.0f);
#if FAMILY == 0
  ZkLightSum s = ZkLight(view, viewNormal, LIGHTS, float3(1.0f, 1.0f, 1.0f));
  o.Diffuse = float4(saturate(baseDiffuse.rgb * s.diffuse + AmbientTerm.rgb), baseDiffuse.a);
  o.Specular = float4(SpecularUse > 0.5f ? baseSpecular.rgb * s.specular : float3(0.0f, 0.0f, 0.0f), 0.0f);
  o.Toon = float2(s.lambert, saturate(dot(s.specular, float3(0.333f, 0.333f, 0.334f))));
#elif FAMILY == 1
  o.Diffuse = baseDiffuse;
  o.Specular = baseSpecular;
#elif FAMILY == 3
  o.Diffuse = float4(MaterialDiffuse.rgb, 1.0f);
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#else
  o.Diffuse = baseDiffuse;
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#endif
#if FAMILY == 4
  o.Diffuse = float4(1.0f, 1.0f, 1.0f, MaterialDiffuse.a);
  o.Fog = 1.0f;
#elif FOG == 1
  o.Fog = saturate(1.0f / exp(view.z * FogFactors.z));
#elif FOG == 2
  o.Fog = saturate(1.0f / exp(view.z * FogFactors.z * view.z * FogFactors.z));
#elif FOG == 3
  o.Fog = saturate(FogFactors.x + FogFactors.y * view.z);
#else
  o.Fog = 1.0f;
#endif
  return o;
}

#endif

#if defined(ZK_PIXEL_STAGE)
#include "ZkAlphaTest.hlsli"

Texture2D DiffuseTexture : register(t0);
Texture2D NormalTexture : register(t1);
Texture2D SpecularMapTexture : register(t2);
Texture2D ToonDiffuseTexture : register(t3);
Texture2D ToonSpecularTexture : register(t4);
Texture2D SphereTexture : register(t5);
Texture2D SecondTexture : register(t7);
SamplerState DiffuseSampler : register(s0);
SamplerState NormalSampler : register(s1);
SamplerState SpecularMapSampler : register(s2);
SamplerState ToonDiffuseSampler : register(s3);
SamplerState ToonSpecularSampler : register(s4);
SamplerState SphereSampler : register(s5);
SamplerState SecondSampler : register(s7);

float4 ZkFinish(float4 color, ZkModelVertexOut i) {
  color.a *= FactorColor.a;
#if ALPHA
  ZkAlphaTestCompare(color.a);
#else
  ZkAlphaTestGreater(color.a);
#endif
  color.rgb = lerp(FogColor.rgb, color.rgb, i.Fog);
  if (MulAlphaColor > 0.5f) color.rgb *= color.a;
  return color;
}

float4 PsMain(ZkModelVertexOut i) : SV_Target {
#if FAMILY == 3
  float4 depth = float4(i.Position.z, 0.0f, 0.0f, 1.0f);
  float a = DiffuseTexture.Sample(DiffuseSampler, i.UV0).a * i.Diffuse.a;
#if ALPHA
  ZkAlphaTestCompare(a);
#else
  ZkAlphaTestGreater(a);
#endif
  return depth;
#else
  float4 tex = DiffuseTexture.Sample(DiffuseSampler, i.UV0);
#if LAYER == 1
  float4 second = SecondTexture.Sample(SecondSampler, i.UV1);
  tex.rgb = lerp(tex.rgb, second.rgb, second.a);
#elif LAYER == 2
  tex.rgb += SecondTexture.Sample(SecondSampler, i.UV1).rgb;
#elif LAYER == 3
  tex.rgb *= SecondTexture.Sample(SecondSampler, i.UV1).rgb;
#elif LAYER == 4
  tex.rgb *= 2.0f * SecondTexture.Sample(SecondSampler, i.UV1).rgb;
#endif
  float4 diffuse = i.Diffuse;
  float3 specular = i.Specular.rgb;
  float2 toon = i.Toon;
#if FAMILY == 1
  float3 n = normalize(i.ViewNormal);
#if TANGENT_FRAME
  float3 m = NormalTexture.Sample(NormalSampler, i.UV0).rgb * 2.0f - 1.0f;
  n = normalize(m.x * i.ViewTangent + m.y * i.ViewBinormal + m.z * n);
#endif
#if SHADOW
  ZkLightSum s = ZkLight(i.ViewPosition, n, LIGHTS, ZkShadowVisibilities(i));
#else
  ZkLightSum s = ZkLight(i.ViewPosition, n, LIGHTS, float3(1.0f, 1.0f, 1.0f));
#endif
  diffuse = float4(saturate(i.Diffuse.rgb * s.diffuse + AmbientTerm.rgb), i.Diffuse.a);
  specular = i.Specular.rgb * s.specular;
  toon = float2(s.lambert, saturate(dot(s.specular, float3(0.333f, 0.333f, 0.334f))));
#endif
  specular *= SpecularMapTexture.Sample(SpecularMapSampler, i.UV0).rgb;
#if TOON >= 1 && FAMILY <= 1
  float4 ramp = ToonDiffuseTexture.Sample(ToonDiffuseSampler, float2(toon.x, toon.x));
#if TOON_DIFFUSE
  diffuse.rgb *= ramp.rgb;
#else
  diffuse.rgb = lerp(diffuse.rgb, diffuse.rgb * ramp.rgb, ramp.a);
#endif
  float4 sramp = ToonSpecularTexture.Sample(ToonSpecularSampler, float2(toon.y, toon.y));
#if TOON_SPECULAR
  specular += sramp.rgb * sramp.a;
#else
  specular *= sramp.rgb;
#endif
#endif
  float4 color = float4(tex.rgb * diffuse.rgb + specular, tex.a * diffuse.a);
#if TOON == 2 && SPHERE != 0
  float2 sphereUV = float2(0.5f + 0.5f * i.ViewNormal.x, 0.5f - 0.5f * i.ViewNormal.y);
  float3 sphere = SphereTexture.Sample(SphereSampler, sphereUV).rgb;
#if SPHERE == 2
  color.rgb += sphere;
#else
  color.rgb *= sphere;
#endif
#endif
  return ZkFinish(color, i);
#endif
}

#endif
