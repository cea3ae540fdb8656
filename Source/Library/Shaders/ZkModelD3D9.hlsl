// ZkModelD3D9: the model shaders of the Direct3D 9 back end, one template for every variant
// that carries code (tools/d3d9-model-shaders.py names each variant's macros). The registers
// are the back end's: vertex c1 global ambient, c2-c5 projection and c6-c9 view (transposed),
// c10 fog factors, c11-c13 material, c14 + 7i the view-space block of light i, c42 outline
// width, c43 vertex colour use, c88-c89 texture-coordinate rows, c94-c96 the world rows;
// pixel c8 fog colour, c22 premultiplied colours, c23 the factor colour.
//
// Vertex stage (ZK_VERTEX_STAGE): FAMILY 0 lit, 2 unlit, 3 toon outline; FOG_MODE 0 off,
// 1 exponential, 2 squared exponential, 3 linear; LIGHT0..LIGHT2 the light types of slots
// 0-2 (0 off, 1 point, 2 spot, 3 directional). Rigid lists only: weighted lists are skinned on
// the processor.
// Pixel stage (ZK_PIXEL_STAGE): LIT 1 lit per vertex; SPECULAR adds its specular colour;
// SPECMAP scales it by stage 2; LAYER 0 one diffuse texture, else the second layer's blend
// kind + 1 (stage 7); TOON 0 plain, 1 toon, 2 toon with sphere map; TOON_DIFFUSE multiplies
// by the diffuse gradation (else blends by its alpha); TOON_SPECULAR adds its specular
// gradation (else scales by it); SPHERE 0 none, 1 multiply, 2 add.
// SM3 1 compiles for shader model 3.0, where the pixel shader applies the fog itself.

#ifndef FAMILY
#define FAMILY 0
#endif
#ifndef FOG_MODE
#define FOG_MODE 0
#endif
#ifndef LIGHT0
#define LIGHT0 0
#endif
#ifndef LIGHT1
#define LIGHT1 0
#endif
#ifndef LIGHT2
#define LIGHT2 0
#endif
#ifndef LIT
#define LIT 0
#endif
#ifndef SPECULAR
#define SPECULAR 0
#endif
#ifndef SPECMAP
#define SPECMAP 0
#endif
#ifndef LAYER
#define LAYER 0
#endif
#ifndef TOON
#define TOON 0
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
#ifndef SM3
#define SM3 0
#endif

#if SM3
// Shader model 3.0 passes every value in an output register of its own: the compiler packs
// two-value outputs and inputs into one register but declares each with the components of
// the first, so the pixel shader would read the wrong values.
#define ZK_PASSED2 float4
#define ZK_PASS2(v) float4((v), 0.0f, 0.0f)
#else
#define ZK_PASSED2 float2
#define ZK_PASS2(v) (v)
#endif

struct ZkModelD3D9Out {
  float4 Position : POSITION;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  ZK_PASSED2 UV0 : TEXCOORD0;
  ZK_PASSED2 UV1 : TEXCOORD1;
  ZK_PASSED2 Toon : TEXCOORD2;    // diffuse and specular gradation coordinates
  ZK_PASSED2 Sphere : TEXCOORD3;  // view-normal sphere-map coordinates
#if SM3
  float4 Fog : TEXCOORD4;         // x: 1 no fog, 0 all fog colour
#else
  float Fog : FOG;
#endif
};

#if defined(ZK_VERTEX_STAGE)

float4 GlobalAmbient : register(c1);
float4 Projection[4] : register(c2);
float4 View[4] : register(c6);
float4 FogFactors : register(c10);
float4 MaterialDiffuse : register(c11);
float4 MaterialSpecular : register(c12);
float4 MaterialPower : register(c13);
float4 Lights[28] : register(c14);
float4 OutlineWidth : register(c42);
float4 VertexColorUse : register(c43);
float4 TexRows[2] : register(c88);
float4 World[3] : register(c94);

struct ZkModelD3D9In {
  float3 Position : POSITION;
  float3 Normal : NORMAL;
  float4 Diffuse : COLOR0;
  float4 Specular : COLOR1;
  float4 UV0 : TEXCOORD0;
  float4 UV1 : TEXCOORD1;
};

float3 ZkRows3(float4 r0, float4 r1, float4 r2, float4 p) { return float3(dot(p, r0), dot(p, r1), dot(p, r2)); }

// One light of a compile-time type: diffuse (with its ambient product), specular, and the
// lambert term for the toon gradation.
void ZkLight(int type, int i, float3 p, float3 n, float3 eye, inout float3 diffuse, inout float3 specular,
             inout float lambertMax) {
  float3 position = Lights[7 * i].xyz;
  float3 direction = Lights[7 * i + 1].xyz;
  float4 range = Lights[7 * i + 5];
  float4 cone = Lights[7 * i + 6];
  float3 toLight;
  float att = 1.0f;
  if (type == 3) {
    toLight = normalize(-direction);
  } else {
    float3 d = position - p;
    float dist2 = dot(d, d);
    float dist = sqrt(dist2);
    toLight = d / max(dist, 1e-6f);
    att = 1.0f / max(range.z + range.w * dist + cone.x * dist2, 1e-6f);
    att *= step(dist2, range.x);
    if (type == 2) att *= saturate((dot(-toLight, normalize(direction)) - cone.y) * cone.z);
  }
  float lambert = saturate(dot(n, toLight));
  diffuse += (Lights[7 * i + 2].rgb * lambert + Lights[7 * i + 4].rgb) * att;
  lambertMax = max(lambertMax, lambert * att);
  float3 h = normalize(eye + toLight);
  float spec = pow(saturate(dot(n, h)), max(MaterialPower.x, 1e-3f)) * step(1e-6f, lambert);
  specular += Lights[7 * i + 3].rgb * spec * att;
}

ZkModelD3D9Out VsMain(ZkModelD3D9In v) {
  ZkModelD3D9Out o;
  float3 localPos = v.Position;
#if FAMILY == 3
  localPos += normalize(v.Normal + float3(0.0f, 0.0f, 1e-9f)) * OutlineWidth.x;
#endif
  float3 world = ZkRows3(World[0], World[1], World[2], float4(localPos, 1.0f));
  float3 worldNormal = ZkRows3(World[0], World[1], World[2], float4(v.Normal, 0.0f));
  float3 view = ZkRows3(View[0], View[1], View[2], float4(world, 1.0f));
  float3 viewNormal = normalize(ZkRows3(View[0], View[1], View[2], float4(worldNormal, 0.0f)) + float3(0.0f, 0.0f, 1e-9f));
  float4 v4 = float4(view, 1.0f);
  o.Position = float4(dot(v4, Projection[0]), dot(v4, Projection[1]), dot(v4, Projection[2]), dot(v4, Projection[3]));
  float4 uv = float4(v.UV0.xy, 1.0f, 1.0f);
  o.UV0 = ZK_PASS2(float2(dot(uv, TexRows[0]), dot(uv, TexRows[1])));
  o.UV1 = ZK_PASS2(v.UV1.xy);
  o.Sphere = ZK_PASS2(float2(0.5f + 0.5f * viewNormal.x, 0.5f - 0.5f * viewNormal.y));
  float4 baseDiffuse = lerp(MaterialDiffuse, v.Diffuse, step(0.5f, VertexColorUse.x));
  float4 baseSpecular = lerp(MaterialSpecular, v.Specular, step(0.5f, VertexColorUse.y));
  o.Toon = ZK_PASS2(float2(0.0f, 0.0f));
#if FAMILY == 0
  float3 diffuse = float3(0.0f, 0.0f, 0.0f);
  float3 specular = float3(0.0f, 0.0f, 0.0f);
  float lambert = 0.0f;
  float3 eye = normalize(-view + float3(0.0f, 0.0f, 1e-6f));
#if LIGHT0
  ZkLight(LIGHT0, 0, view, viewNormal, eye, diffuse, specular, lambert);
#endif
#if LIGHT1
  ZkLight(LIGHT1, 1, view, viewNormal, eye, diffuse, specular, lambert);
#endif
#if LIGHT2
  ZkLight(LIGHT2, 2, view, viewNormal, eye, diffuse, specular, lambert);
#endif
  o.Diffuse = float4(saturate(baseDiffuse.rgb * diffuse + GlobalAmbient.rgb), baseDiffuse.a);
  o.Specular = float4(saturate(baseSpecular.rgb * specular), 0.0f);
  o.Toon = ZK_PASS2(float2(lambert, saturate(dot(specular, float3(0.333f, 0.333f, 0.334f)))));
#elif FAMILY == 3
  o.Diffuse = float4(MaterialDiffuse.rgb, 1.0f);
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#else
  o.Diffuse = baseDiffuse;
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#endif
#if FOG_MODE == 1
  o.Fog = saturate(1.0f / exp(view.z * FogFactors.z));
#elif FOG_MODE == 2
  o.Fog = saturate(1.0f / exp(view.z * FogFactors.z * view.z * FogFactors.z));
#elif FOG_MODE == 3
  o.Fog = saturate(FogFactors.x + FogFactors.y * view.z);
#else
  o.Fog = 1.0f;
#endif
  return o;
}

#endif

#if defined(ZK_PIXEL_STAGE)

float4 FogColor : register(c8);
float4 MulAlphaColor : register(c22);
float4 FactorColor : register(c23);
sampler2D DiffuseTexture : register(s0);
sampler2D SpecularMapTexture : register(s2);
sampler2D ToonDiffuseTexture : register(s3);
sampler2D ToonSpecularTexture : register(s4);
sampler2D SphereTexture : register(s5);
sampler2D SecondTexture : register(s7);

float4 PsMain(ZkModelD3D9Out i) : COLOR0 {
  float4 tex = tex2D(DiffuseTexture, i.UV0.xy);
#if LAYER == 1
  float4 second = tex2D(SecondTexture, i.UV1.xy);
  tex.rgb = lerp(tex.rgb, second.rgb, second.a);
#elif LAYER == 2
  tex.rgb += tex2D(SecondTexture, i.UV1.xy).rgb;
#elif LAYER == 3
  tex.rgb *= tex2D(SecondTexture, i.UV1.xy).rgb;
#elif LAYER == 4
  tex.rgb *= 2.0f * tex2D(SecondTexture, i.UV1.xy).rgb;
#endif
  float4 diffuse = i.Diffuse;
  float3 specular = float3(0.0f, 0.0f, 0.0f);
#if LIT && SPECULAR
  specular = i.Specular.rgb;
#if SPECMAP
  specular *= tex2D(SpecularMapTexture, i.UV0.xy).rgb;
#endif
#endif
#if TOON >= 1 && LIT
  float4 ramp = tex2D(ToonDiffuseTexture, i.Toon.xx);
#if TOON_DIFFUSE
  diffuse.rgb *= ramp.rgb;
#else
  diffuse.rgb = lerp(diffuse.rgb, diffuse.rgb * ramp.rgb, ramp.a);
#endif
  float4 sramp = tex2D(ToonSpecularTexture, i.Toon.yy);
#if TOON_SPECULAR
  specular += sramp.rgb * sramp.a;
#else
  specular *= sramp.rgb;
#endif
#endif
  float4 color = float4(tex.rgb * diffuse.rgb + specular, tex.a * diffuse.a);
#if TOON == 2 && SPHERE != 0
  float3 sphere = tex2D(SphereTexture, i.Sphere.xy).rgb;
#if SPHERE == 2
  color.rgb += sphere;
#else
  color.rgb *= sphere;
#endif
#endif
  color.a *= FactorColor.a;
#if SM3
  color.rgb = lerp(FogColor.rgb, color.rgb, i.Fog.x);
#endif
  color.rgb = lerp(color.rgb, color.rgb * color.a, step(0.5f, MulAlphaColor.x));
  return saturate(color);
}

#endif
