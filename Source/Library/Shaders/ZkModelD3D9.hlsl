// ZkModelD3D9: the model shaders of the Direct3D 9 back end, one template for every variant
// that carries code (tools/d3d9-model-shaders.py names each variant's macros). The registers
// are the back end's: vertex c1 global ambient, c2-c5 projection and c6-c9 view (transposed),
// c10 fog factors, c11-c13 material, c14 + 7i the view-space block of light i, c42 outline
// width, c43 vertex colour use, c88-c89 texture-coordinate rows, c94-c96 the world rows;
// c44-c55 the shadow maps' transposed light view-projections; pixel c8 fog colour, c24-c27
// the shadow maps' parameters (five floats per map: depth bias, gradation, then whether it
// shadows light 0, 1 and 2), c22 premultiplied colours, c23 the factor colour.
//
// Vertex stage (ZK_VERTEX_STAGE): FAMILY 0 lit, 1 shadow-map depth, 2 unlit, 3 toon
// outline, 4 lit per pixel (hands on the point, its normal frame and its base colours);
// FOG_MODE 0 off, 1 exponential, 2 squared exponential, 3 linear; LIGHT0..LIGHT2 the light
// types of slots 0-2 (0 off, 1 point, 2 spot, 3 directional); TANGENT_FRAME reads the
// vertex's tangent and binormal. SKIN 0 rigid (the world rows c94-c96), 1 four and 2 eight
// weights: the vertex's world rows are the weighted sum of palette matrices, three registers
// each from c94 (up to 54 matrices, to c255), the vertex's blend-index bytes being three times
// the matrix number. The palette is read as fixed registers here, weight k's rows at
// c94 + 3k, c95 + 3k and c96 + 3k: the build rewrites each of those reads into a read relative
// to a0, loaded with the weight's blend index (clamped to the last matrix) just before
// (tools/d3d9_bytecode.py `address_palette`; the compiler turns a palette indexed by a
// variable into far more code than the profiles take).
// Per-pixel pixel stage (FAMILY 4, shader model 3.0): LIGHT0..LIGHT5 the light types of
// slots 0-5, lit from the pixel light blocks (c32 + 7i, c4 the material power, c1 the global
// ambient). One shader serves every material option of a light set: pixel c28 says (normal
// map on stage 1, specular map on stage 2, specular, premultiplied colour) and c29 weighs the
// second layer of stage 7 (blend by its alpha, add, multiply by 0 none, 1 or 2) and carries
// the factor's opacity in w, written by the draw (fewer registers read than c22 and c23);
// with TOON 1 (toon materials) c30 says how the gradations and the sphere map apply
// (diffuse gradation multiplies, specular gradation adds, sphere map multiplies, adds).
// Pixel stage (ZK_PIXEL_STAGE): LIT 1 lit per vertex; SPECULAR adds its specular colour;
// SPECMAP scales it by stage 2; LAYER 0 one diffuse texture, else the second layer's blend
// kind + 1 (stage 7); TOON 0 plain, 1 toon, 2 toon with sphere map; TOON_DIFFUSE multiplies
// by the diffuse gradation (else blends by its alpha); TOON_SPECULAR adds its specular
// gradation (else scales by it); SPHERE 0 none, 1 multiply, 2 add.
// DEPTH (pixel stage) writes the shadow-map depth: the light-space depth (z / w) in every
// colour channel, alpha the texture's times the material's for the alpha test.
// SM3 1 compiles for shader model 3.0, where the pixel shader applies the fog itself.
// SHADOW 1 (lit, shader model 3.0 only, both stages): the draw reads the shadow maps on
// samplers 8-10. The vertex stage hands on each light's diffuse and specular share and the
// point's place in each map (the maps are orthographic, so the place is divided per vertex);
// the pixel stage takes a light's shares, and its toon gradation, away where a map it
// belongs to holds a nearer surface. Ambient light is never shadowed. The per-pixel shaders
// (FAMILY 4) hand on only the places and take the lights' shares away per pixel, those of
// lights 3-5 where any map in use holds a nearer surface.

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
#ifndef DEPTH
#define DEPTH 0
#endif
#ifndef SHADOW
#define SHADOW 0
#endif
#ifndef SKIN
#define SKIN 0
#endif
#ifndef TANGENT_FRAME
#define TANGENT_FRAME 0
#endif
#ifndef LIGHT3
#define LIGHT3 0
#endif
#ifndef LIGHT4
#define LIGHT4 0
#endif
#ifndef LIGHT5
#define LIGHT5 0
#endif
#if FAMILY == 4 && !SM3
#error the per-pixel family needs shader model 3.0
#endif
#if SHADOW && !SM3
#error SHADOW needs shader model 3.0
#endif

// Shader model 3.0 hands every value on in a whole register of its own with a texture
// coordinate semantic: packed halves of a register and colour semantics lost their values
// between the stages of the device here.
#if SM3
#define ZK_FLOAT1 float4
#define ZK_FLOAT2 float4
#define ZK_WIDE1(x) float4((x), 0.0f, 0.0f, 0.0f)
#define ZK_WIDE2(x) float4((x), 0.0f, 0.0f)
#define ZK_COLOR0 TEXCOORD10
#define ZK_COLOR1 TEXCOORD11
#else
#define ZK_FLOAT1 float
#define ZK_FLOAT2 float2
#define ZK_WIDE1(x) (x)
#define ZK_WIDE2(x) (x)
#define ZK_COLOR0 COLOR0
#define ZK_COLOR1 COLOR1
#endif

#if FAMILY == 4
struct ZkModelD3D9Out {
  float4 Position : POSITION;
  float4 Diffuse : ZK_COLOR0;     // the base diffuse colour (material or vertex)
  float4 Specular : ZK_COLOR1;    // the base specular colour
  float4 UV : TEXCOORD0;          // xy texture coordinates, zw the second set's
  float4 View : TEXCOORD1;        // xyz the view-space point, w fog
  float4 Normal : TEXCOORD2;      // view-space normal, tangent and binormal; with SHADOW
  float4 Tangent : TEXCOORD3;     // their w the place in map 2 (x, y, depth)
  float4 Binormal : TEXCOORD4;
#if SHADOW
  float4 Map0 : TEXCOORD5;        // xyz the place in map 0
  float4 Map1 : TEXCOORD6;        // xyz the place in map 1
#endif
};
#elif SHADOW
// Ten registers, as many as a 3.0 pixel shader reads (UV1 only with a second layer, the
// sphere coordinates only with toon materials).
struct ZkModelD3D9Out {
  float4 Position : POSITION;
  float4 Ambient : ZK_COLOR0;     // the unshadowed part of the diffuse colour, alpha
  float4 UV : TEXCOORD0;          // xy texture coordinates, zw sphere-map coordinates
  float4 Light0 : TEXCOORD1;      // light i: rgb its diffuse share, a its toon lambert term
  float4 Light1 : TEXCOORD2;
  float4 Light2 : TEXCOORD3;
  float4 Specular0 : TEXCOORD4;   // light i: rgb its specular share; a fog, map 2 x, map 2 y
  float4 Specular1 : TEXCOORD5;
  float4 Specular2 : TEXCOORD6;
  float4 Map0 : TEXCOORD7;        // xyz the place in map 0, w map 2 z
  float4 Map1 : TEXCOORD8;        // xyz the place in map 1, w its specular gradation coordinate
  ZK_FLOAT2 UV1 : TEXCOORD9;
};
#else
struct ZkModelD3D9Out {
  float4 Position : POSITION;
  float4 Diffuse : ZK_COLOR0;
  float4 Specular : ZK_COLOR1;
  ZK_FLOAT2 UV0 : TEXCOORD0;
  ZK_FLOAT2 UV1 : TEXCOORD1;
  ZK_FLOAT2 Toon : TEXCOORD2;    // diffuse and specular gradation coordinates
  ZK_FLOAT2 Sphere : TEXCOORD3;  // view-normal sphere-map coordinates
#if SM3
  ZK_FLOAT1 Fog : TEXCOORD4;     // 1 no fog, 0 all fog colour
#else
  float Fog : FOG;
#endif
#if FAMILY == 1 || DEPTH
  float Depth : TEXCOORD5;       // light-space depth of the shadow-map pass
#endif
};
#endif

#if defined(ZK_VERTEX_STAGE)
float4 MaterialPower : register(c13);
float4 Lights[28] : register(c14);
#elif FAMILY == 4
float4 MaterialPower : register(c4);
float4 Lights[42] : register(c32);
#endif

#if defined(ZK_VERTEX_STAGE) || FAMILY == 4
// One light of a compile-time type: its diffuse share (light diffuse x lambert x
// attenuation), ambient share (light ambient x attenuation), specular share (light specular x
// highlight x attenuation) and the lambert term (x attenuation) for the toon gradation.
void ZkLight(int type, int i, float3 p, float3 n, float3 eye, out float3 diffuse, out float3 ambient,
             out float3 specular, out float lambertAtt) {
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
  diffuse = Lights[7 * i + 2].rgb * lambert * att;
  ambient = Lights[7 * i + 4].rgb * att;
  lambertAtt = lambert * att;
  float3 h = normalize(eye + toLight);
  float spec = pow(saturate(dot(n, h)), max(MaterialPower.x, 1e-3f)) * step(1e-6f, lambert);
  specular = Lights[7 * i + 3].rgb * spec * att;
}
#endif

#if defined(ZK_VERTEX_STAGE)

float4 GlobalAmbient : register(c1);
float4 Projection[4] : register(c2);
float4 View[4] : register(c6);
float4 FogFactors : register(c10);
float4 MaterialDiffuse : register(c11);
float4 MaterialSpecular : register(c12);
float4 OutlineWidth : register(c42);
float4 VertexColorUse : register(c43);
float4 TexRows[2] : register(c88);
#if SKIN
float4 SkinPalette[162] : register(c94);
#else
float4 World[3] : register(c94);
#endif
#if SHADOW
float4 ShadowMatrix[12] : register(c44);
#endif

struct ZkModelD3D9In {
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
#if SKIN >= 1
  float4 Weights0 : BLENDWEIGHT0;
#endif
#if SKIN >= 2
  float4 Weights1 : BLENDWEIGHT1;
#endif
};

// The three world rows of the vertex: the list's world rows, or the weighted palette
// matrices (SkinPalette[3 * K + row] stands for the rows of weight K's matrix; see above).
#define ZK_SKIN_WEIGHT(K, W)              \
  r0 += (W) * SkinPalette[3 * (K)];       \
  r1 += (W) * SkinPalette[3 * (K) + 1];   \
  r2 += (W) * SkinPalette[3 * (K) + 2];
void ZkWorldRows(ZkModelD3D9In v, out float4 r0, out float4 r1, out float4 r2) {
#if SKIN
  r0 = float4(0.0f, 0.0f, 0.0f, 0.0f);
  r1 = r0;
  r2 = r0;
  ZK_SKIN_WEIGHT(0, v.Weights0.x)
  ZK_SKIN_WEIGHT(1, v.Weights0.y)
  ZK_SKIN_WEIGHT(2, v.Weights0.z)
  ZK_SKIN_WEIGHT(3, v.Weights0.w)
#if SKIN >= 2
  ZK_SKIN_WEIGHT(4, v.Weights1.x)
  ZK_SKIN_WEIGHT(5, v.Weights1.y)
  ZK_SKIN_WEIGHT(6, v.Weights1.z)
  ZK_SKIN_WEIGHT(7, v.Weights1.w)
#endif
#else
  r0 = World[0];
  r1 = World[1];
  r2 = World[2];
#endif
}

float3 ZkRows3(float4 r0, float4 r1, float4 r2, float4 p) { return float3(dot(p, r0), dot(p, r1), dot(p, r2)); }

// One light of a compile-time type, added to the running sums as soon as it is worked out, so
// that no light's shares wait for the others' (three lights' shares held to the end take more
// temporaries than shader model 2.0 has). litSum gathers the diffuse and ambient shares, or,
// where the pixel stage shadows each light's diffuse share by itself, the ambient shares only;
// toonLambert keeps the largest lambert term. The sums keep the order of a sum taken at the end.
void ZkAddLight(int type, int i, float3 p, float3 n, float3 eye, out float3 diffuse, out float3 specular,
                out float lambertAtt, inout float3 litSum, inout float3 specularSum, inout float toonLambert) {
  float3 ambient;
  ZkLight(type, i, p, n, eye, diffuse, ambient, specular, lambertAtt);
#if !SHADOW
  litSum += diffuse;
#endif
  litSum += ambient;
  specularSum += specular;
  toonLambert = max(toonLambert, lambertAtt);
}

#if SHADOW
// The place of a world point in shadow map j: x, y and depth after the (orthographic)
// projection; a slot without a map (w of -1) gives a depth below 0, which reads as lit.
float3 ZkMapPlace(int j, float3 world) {
  float4 w4 = float4(world, 1.0f);
  float4 q = float4(dot(w4, ShadowMatrix[4 * j]), dot(w4, ShadowMatrix[4 * j + 1]), dot(w4, ShadowMatrix[4 * j + 2]),
                    dot(w4, ShadowMatrix[4 * j + 3]));
  return q.w > 0.0f ? q.xyz / q.w : float3(0.0f, 0.0f, -1.0f);
}
#endif

float ZkFog(float3 view) {
#if FOG_MODE == 1
  return saturate(1.0f / exp(view.z * FogFactors.z));
#elif FOG_MODE == 2
  return saturate(1.0f / exp(view.z * FogFactors.z * view.z * FogFactors.z));
#elif FOG_MODE == 3
  return saturate(FogFactors.x + FogFactors.y * view.z);
#else
  return 1.0f;
#endif
}

ZkModelD3D9Out VsMain(ZkModelD3D9In v) {
  ZkModelD3D9Out o;
  float3 localPos = v.Position;
#if FAMILY == 3
  localPos += normalize(v.Normal + float3(0.0f, 0.0f, 1e-9f)) * OutlineWidth.x;
#endif
  float4 row0, row1, row2;
  ZkWorldRows(v, row0, row1, row2);
  float3 world = ZkRows3(row0, row1, row2, float4(localPos, 1.0f));
  float3 worldNormal = ZkRows3(row0, row1, row2, float4(v.Normal, 0.0f));
  float3 view = ZkRows3(View[0], View[1], View[2], float4(world, 1.0f));
  float3 viewNormal = normalize(ZkRows3(View[0], View[1], View[2], float4(worldNormal, 0.0f)) + float3(0.0f, 0.0f, 1e-9f));
  float4 v4 = float4(view, 1.0f);
  o.Position = float4(dot(v4, Projection[0]), dot(v4, Projection[1]), dot(v4, Projection[2]), dot(v4, Projection[3]));
  float4 uv = float4(v.UV0.xy, 1.0f, 1.0f);
  float2 uv0 = float2(dot(uv, TexRows[0]), dot(uv, TexRows[1]));
  float2 sphere = float2(0.5f + 0.5f * viewNormal.x, 0.5f - 0.5f * viewNormal.y);
  float4 baseDiffuse = lerp(MaterialDiffuse, v.Diffuse, step(0.5f, VertexColorUse.x));
  float4 baseSpecular = lerp(MaterialSpecular, v.Specular, step(0.5f, VertexColorUse.y));
#if FAMILY == 0
  float3 eye = normalize(-view + float3(0.0f, 0.0f, 1e-6f));
  float3 zero = float3(0.0f, 0.0f, 0.0f);
  float3 d0 = zero, s0 = zero, d1 = zero, s1 = zero, d2 = zero, s2 = zero;
  float k0 = 0.0f, k1 = 0.0f, k2 = 0.0f;
  float3 litSum = zero, specularSum = zero;
  float toonLambert = 0.0f;
#if LIGHT0
  ZkAddLight(LIGHT0, 0, view, viewNormal, eye, d0, s0, k0, litSum, specularSum, toonLambert);
#endif
#if LIGHT1
  ZkAddLight(LIGHT1, 1, view, viewNormal, eye, d1, s1, k1, litSum, specularSum, toonLambert);
#endif
#if LIGHT2
  ZkAddLight(LIGHT2, 2, view, viewNormal, eye, d2, s2, k2, litSum, specularSum, toonLambert);
#endif
  float toonSpecular = saturate(dot(specularSum, float3(0.333f, 0.333f, 0.334f)));
#endif
#if FAMILY == 4
#if SHADOW
  float3 map2 = ZkMapPlace(2, world);
  o.Map0 = float4(ZkMapPlace(0, world), 0.0f);
  o.Map1 = float4(ZkMapPlace(1, world), 0.0f);
#else
  float3 map2 = float3(0.0f, 0.0f, 0.0f);
#endif
  o.Diffuse = baseDiffuse;
  o.Specular = baseSpecular;
  o.UV = float4(uv0, v.UV1.xy);
  o.View = float4(view, ZkFog(view));
  o.Normal = float4(viewNormal, map2.x);
#if TANGENT_FRAME
  float3 worldTangent = ZkRows3(row0, row1, row2, float4(v.Tangent, 0.0f));
  float3 worldBinormal = ZkRows3(row0, row1, row2, float4(v.Binormal, 0.0f));
  o.Tangent = float4(ZkRows3(View[0], View[1], View[2], float4(worldTangent, 0.0f)), map2.y);
  o.Binormal = float4(ZkRows3(View[0], View[1], View[2], float4(worldBinormal, 0.0f)), map2.z);
#else
  o.Tangent = float4(1.0f, 0.0f, 0.0f, map2.y);
  o.Binormal = float4(0.0f, 1.0f, 0.0f, map2.z);
#endif
#elif SHADOW
  o.Ambient = float4(saturate(baseDiffuse.rgb * litSum + GlobalAmbient.rgb), baseDiffuse.a);
  o.UV = float4(uv0, sphere);
  o.UV1 = ZK_WIDE2(v.UV1.xy);
  o.Light0 = float4(baseDiffuse.rgb * d0, k0);
  o.Light1 = float4(baseDiffuse.rgb * d1, k1);
  o.Light2 = float4(baseDiffuse.rgb * d2, k2);
  float3 map2 = ZkMapPlace(2, world);
  o.Specular0 = float4(baseSpecular.rgb * s0, ZkFog(view));
  o.Specular1 = float4(baseSpecular.rgb * s1, map2.x);
  o.Specular2 = float4(baseSpecular.rgb * s2, map2.y);
  o.Map0 = float4(ZkMapPlace(0, world), map2.z);
  o.Map1 = float4(ZkMapPlace(1, world), toonSpecular);
#else
  o.UV0 = ZK_WIDE2(uv0);
  o.UV1 = ZK_WIDE2(v.UV1.xy);
  o.Sphere = ZK_WIDE2(sphere);
  o.Toon = ZK_WIDE2(float2(0.0f, 0.0f));
#if FAMILY == 0
  o.Diffuse = float4(saturate(baseDiffuse.rgb * litSum + GlobalAmbient.rgb), baseDiffuse.a);
  o.Specular = float4(saturate(baseSpecular.rgb * specularSum), 0.0f);
  o.Toon = ZK_WIDE2(float2(toonLambert, toonSpecular));
#elif FAMILY == 1
  o.Diffuse = float4(1.0f, 1.0f, 1.0f, baseDiffuse.a);
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
  o.Depth = o.Position.z / o.Position.w;
#elif FAMILY == 3
  o.Diffuse = float4(MaterialDiffuse.rgb, 1.0f);
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#else
  o.Diffuse = baseDiffuse;
  o.Specular = float4(0.0f, 0.0f, 0.0f, 0.0f);
#endif
#if FAMILY == 1
  o.Fog = ZK_WIDE1(1.0f);
#else
  o.Fog = ZK_WIDE1(ZkFog(view));
#endif
#endif
  return o;
}

#endif

#if defined(ZK_PIXEL_STAGE)

float4 FogColor : register(c8);
float4 ShadowParams[4] : register(c24);
float4 MulAlphaColor : register(c22);
float4 FactorColor : register(c23);
sampler2D DiffuseTexture : register(s0);
sampler2D NormalTexture : register(s1);
sampler2D SpecularMapTexture : register(s2);
sampler2D ToonDiffuseTexture : register(s3);
sampler2D ToonSpecularTexture : register(s4);
sampler2D SphereTexture : register(s5);
sampler2D SecondTexture : register(s7);
#if SHADOW
sampler2D ShadowMap0 : register(s8);
sampler2D ShadowMap1 : register(s9);
sampler2D ShadowMap2 : register(s10);

// 1 where the point is lit for one map, 0 where the map holds a nearer surface (its stored
// depth in front of the point's by more than the bias). Points outside the map are lit.
float ZkShadowVisibility(sampler2D map, float3 place, float bias) {
  float2 uv = float2(place.x * 0.5f + 0.5f, 0.5f - place.y * 0.5f);
  float stored = tex2D(map, saturate(uv)).r;
  float inside = step(0.0f, place.z) * step(place.z, 1.0f) * step(0.0f, uv.x) * step(uv.x, 1.0f) * step(0.0f, uv.y) *
                 step(uv.y, 1.0f);
  return 1.0f - inside * step(stored, place.z - bias);
}

// The share of each light (x, y, z: lights 0-2) that reaches the point through the three
// maps: a map shadows the lights whose flag it carries.
float3 ZkLightShadows(float3 visibility) {
  float3 map0 = float3(ShadowParams[0].z, ShadowParams[0].w, ShadowParams[1].x);
  float3 map1 = float3(ShadowParams[1].w, ShadowParams[2].x, ShadowParams[2].y);
  float3 map2 = float3(ShadowParams[3].x, ShadowParams[3].y, ShadowParams[3].z);
  return lerp(1.0f, visibility.x, map0) * lerp(1.0f, visibility.y, map1) * lerp(1.0f, visibility.z, map2);
}
#endif

#if FAMILY == 4
float4 PixelGlobalAmbient : register(c1);
float4 PixelOptions : register(c28);
float4 LayerWeights : register(c29);
#if TOON
float4 ToonOptions : register(c30);
#endif

// The light sum of slots 0-5 at one point, as the per-vertex shaders sum slots 0-2, and the
// strongest lambert term (the toon gradation's coordinate). With SHADOW, SHADE scales a
// light's diffuse and specular shares and its lambert term by the share of it that reaches
// the point: shade.xyz for lights 0-2 (ZkLightShadows), shade.w for lights 3-5, which the
// map parameters carry no flags for: every enabled light uses every map in use, so every
// map shadows them. Ambient shares are never shadowed.
#define ZK_ADD_LIGHT(TYPE, I, SHADE)                \
  ZkLight(TYPE, I, p, n, eye, d, a, s, k);          \
  diffuse += d SHADE + a;                           \
  specular += s SHADE;                              \
  lambert = max(lambert, k SHADE);
#if SHADOW
#define ZK_SHADE(C) * shade.C
#else
#define ZK_SHADE(C)
#endif
void ZkPixelLights(float3 p, float3 n,
#if SHADOW
                   float4 shade,
#endif
                   out float3 diffuse, out float3 specular, out float lambert) {
  float3 eye = normalize(-p + float3(0.0f, 0.0f, 1e-6f));
  float3 d, a, s;
  float k;
  diffuse = float3(0.0f, 0.0f, 0.0f);
  specular = diffuse;
  lambert = 0.0f;
#if LIGHT0
  ZK_ADD_LIGHT(LIGHT0, 0, ZK_SHADE(x))
#endif
#if LIGHT1
  ZK_ADD_LIGHT(LIGHT1, 1, ZK_SHADE(y))
#endif
#if LIGHT2
  ZK_ADD_LIGHT(LIGHT2, 2, ZK_SHADE(z))
#endif
#if LIGHT3
  ZK_ADD_LIGHT(LIGHT3, 3, ZK_SHADE(w))
#endif
#if LIGHT4
  ZK_ADD_LIGHT(LIGHT4, 4, ZK_SHADE(w))
#endif
#if LIGHT5
  ZK_ADD_LIGHT(LIGHT5, 5, ZK_SHADE(w))
#endif
}
#endif

float4 PsMain(ZkModelD3D9Out i) : COLOR0 {
#if DEPTH
  float alpha = tex2D(DiffuseTexture, i.UV0.xy).a * i.Diffuse.a * FactorColor.a;
  return float4(i.Depth, i.Depth, i.Depth, alpha);
#else
#if FAMILY == 4
  float2 uv0 = i.UV.xy, uv1 = i.UV.zw;
  float fog = i.View.w;
  // The normal map's tangent-space normal (0-1 per channel) turned into view space.
  float3 surface = normalize(i.Normal.xyz + float3(0.0f, 0.0f, 1e-9f));
  float2 sphereUV = float2(0.5f + 0.5f * surface.x, 0.5f - 0.5f * surface.y);
  float3 m = tex2D(NormalTexture, uv0).rgb * 2.0f - 1.0f;
  float3 mapped = m.x * i.Tangent.xyz + m.y * i.Binormal.xyz + m.z * surface;
  float3 n = normalize(lerp(surface, mapped, PixelOptions.x) + float3(0.0f, 0.0f, 1e-9f));
  float3 lightSum, specularSum;
  float lambert;
#if SHADOW
  float3 visibility = float3(ZkShadowVisibility(ShadowMap0, i.Map0.xyz, ShadowParams[0].x),
                             ZkShadowVisibility(ShadowMap1, i.Map1.xyz, ShadowParams[1].y),
                             ZkShadowVisibility(ShadowMap2, float3(i.Normal.w, i.Tangent.w, i.Binormal.w),
                                                ShadowParams[2].z));
  const float4 shade = float4(ZkLightShadows(visibility), visibility.x * visibility.y * visibility.z);
  ZkPixelLights(i.View.xyz, n, shade, lightSum, specularSum, lambert);
#else
  ZkPixelLights(i.View.xyz, n, lightSum, specularSum, lambert);
#endif
  float2 toon = float2(lambert, saturate(dot(specularSum, float3(0.333f, 0.333f, 0.334f))));
  float4 diffuse = float4(saturate(i.Diffuse.rgb * lightSum + PixelGlobalAmbient.rgb), i.Diffuse.a);
  float3 specular = saturate(i.Specular.rgb * specularSum) * PixelOptions.z;
  specular *= lerp(float3(1.0f, 1.0f, 1.0f), tex2D(SpecularMapTexture, uv0).rgb, PixelOptions.y);
#elif SHADOW
  float2 uv0 = i.UV.xy, uv1 = i.UV1.xy, sphereUV = i.UV.zw;
  float fog = i.Specular0.w;
  float3 visibility =
      float3(ZkShadowVisibility(ShadowMap0, i.Map0.xyz, ShadowParams[0].x),
             ZkShadowVisibility(ShadowMap1, i.Map1.xyz, ShadowParams[1].y),
             ZkShadowVisibility(ShadowMap2, float3(i.Specular1.w, i.Specular2.w, i.Map0.w), ShadowParams[2].z));
  float3 shade = ZkLightShadows(visibility);
  float4 diffuse = float4(saturate(i.Ambient.rgb + shade.x * i.Light0.rgb + shade.y * i.Light1.rgb + shade.z * i.Light2.rgb),
                          i.Ambient.a);
  float3 lit = shade.x * i.Specular0.rgb + shade.y * i.Specular1.rgb + shade.z * i.Specular2.rgb;
  float3 unshadowed = i.Specular0.rgb + i.Specular1.rgb + i.Specular2.rgb;
  float3 specular = saturate(lit);
  // Its specular gradation follows the shadowed share of the highlight.
  const float3 luma = float3(0.333f, 0.333f, 0.334f);
  float2 toon = float2(max(shade.x * i.Light0.a, max(shade.y * i.Light1.a, shade.z * i.Light2.a)),
                       i.Map1.w * dot(lit, luma) / max(dot(unshadowed, luma), 1e-6f));
#else
  float2 uv0 = i.UV0.xy, uv1 = i.UV1.xy, sphereUV = i.Sphere.xy, toon = i.Toon.xy;
#if SM3
  float fog = i.Fog.x;
#endif
  float4 diffuse = i.Diffuse;
  float3 specular = i.Specular.rgb;
#endif
  float4 tex = tex2D(DiffuseTexture, uv0);
#if FAMILY == 4
  float4 second = tex2D(SecondTexture, uv1);
  tex.rgb = lerp(tex.rgb, second.rgb, second.a * LayerWeights.x) + second.rgb * LayerWeights.y;
  tex.rgb *= lerp(float3(1.0f, 1.0f, 1.0f), LayerWeights.z * second.rgb, saturate(LayerWeights.z));
#elif LAYER == 1
  float4 second = tex2D(SecondTexture, uv1);
  tex.rgb = lerp(tex.rgb, second.rgb, second.a);
#elif LAYER == 2
  tex.rgb += tex2D(SecondTexture, uv1).rgb;
#elif LAYER == 3
  tex.rgb *= tex2D(SecondTexture, uv1).rgb;
#elif LAYER == 4
  tex.rgb *= 2.0f * tex2D(SecondTexture, uv1).rgb;
#endif
#if FAMILY == 4
#elif !(LIT && SPECULAR)
  specular = float3(0.0f, 0.0f, 0.0f);
#elif SPECMAP
  specular *= tex2D(SpecularMapTexture, uv0).rgb;
#endif
#if TOON >= 1 && FAMILY == 4
  float4 ramp = tex2D(ToonDiffuseTexture, toon.xx);
  diffuse.rgb = lerp(lerp(diffuse.rgb, diffuse.rgb * ramp.rgb, ramp.a), diffuse.rgb * ramp.rgb, ToonOptions.x);
  float4 sramp = tex2D(ToonSpecularTexture, toon.yy);
  specular = lerp(specular * sramp.rgb, specular + sramp.rgb * sramp.a, ToonOptions.y);
#elif TOON >= 1 && LIT
  float4 ramp = tex2D(ToonDiffuseTexture, toon.xx);
#if TOON_DIFFUSE
  diffuse.rgb *= ramp.rgb;
#else
  diffuse.rgb = lerp(diffuse.rgb, diffuse.rgb * ramp.rgb, ramp.a);
#endif
  float4 sramp = tex2D(ToonSpecularTexture, toon.yy);
#if TOON_SPECULAR
  specular += sramp.rgb * sramp.a;
#else
  specular *= sramp.rgb;
#endif
#endif
  float4 color = float4(tex.rgb * diffuse.rgb + specular, tex.a * diffuse.a);
#if TOON >= 1 && FAMILY == 4
  float3 sphere = tex2D(SphereTexture, sphereUV).rgb;
  color.rgb = color.rgb * lerp(float3(1.0f, 1.0f, 1.0f), sphere, ToonOptions.z) + sphere * ToonOptions.w;
#elif TOON == 2 && SPHERE != 0
  float3 sphere = tex2D(SphereTexture, sphereUV).rgb;
#if SPHERE == 2
  color.rgb += sphere;
#else
  color.rgb *= sphere;
#endif
#endif
#if FAMILY == 4
  color.a *= LayerWeights.w;
#else
  color.a *= FactorColor.a;
#endif
#if SM3
  color.rgb = lerp(FogColor.rgb, color.rgb, fog);
#endif
#if FAMILY == 4
  color.rgb = lerp(color.rgb, color.rgb * color.a, PixelOptions.w);
#else
  color.rgb = lerp(color.rgb, color.rgb * color.a, step(0.5f, MulAlphaColor.x));
#endif
  return saturate(color);
#endif
}

#endif
