// ZkModelShaderTables: the Direct3D 11 model shader tables and the choice of a triangle
// list's shader pair, and the Direct3D 9 shader index digits of a material (see
// ZkModelDevice.h). Pure.
#include "ZkGraphicsD3D9GraphPure.h"
#include "ZkModelDevice.h"

// Table sizes in pack order; the sum is the pack's record count.
const ModelShaderTable g_ModelShaderTables[MODEL_SHADER_TABLES] = {
    {"ModelVS_PixelLit", 0, 48, 0},
    {"ModelPS_PixelLitToon1", 1, 192, 48},
    {"ModelPS_PixelLitToon2", 1, 72, 240},
    {"ModelPS_PixelLit", 1, 240, 312},
    {"ModelPS_MaterialType", 1, 18, 552},
    {"(vertex, not used)", 0, 6, 570},
    {"ModelVS_Outline", 0, 24, 576},
    {"ModelVS_ShadowMap", 0, 6, 600},
    {"ModelVS_Unlit", 0, 24, 606},
    {"ModelVS_Lit", 0, 960, 630},
    {"ModelPS_ShadowMapToon1", 1, 12, 1590},
    {"ModelPS_ShadowMapToon2", 1, 12, 1602},
    {"ModelPS_ShadowMap", 1, 2, 1614},
    {"ModelPS_UnlitToon1", 1, 4, 1616},
    {"ModelPS_UnlitToon2", 1, 2, 1620},
    {"(pixel, not used)", 1, 2, 1622},
    {"ModelPS_Unlit", 1, 10, 1624},
    {"ModelPS_LitToon1", 1, 320, 1634},
    {"ModelPS_LitToon2", 1, 120, 1954},
    {"ModelPS_Lit", 1, 400, 2074},
};

namespace {

// The tables follow each other without gaps and fill the pack.
constexpr bool TablesChain() {
  // These sizes repeat the record counts of g_ModelShaderTables in the same order, so both have to
  // be changed together, along with the first records of the tables that follow.
  const int32_t sizes[MODEL_SHADER_TABLES] = {48, 192, 72, 240, 18, 6, 24, 6, 24, 960,
                                               12, 12,  2,  4,   2,  2, 10, 320, 120, 400};
  int32_t sum = 0;
  for (int32_t s : sizes) sum += s;
  return sum == MODEL_SHADER_RECORDS;
}
static_assert(TablesChain(), "the model shader tables fill the pack");

bool InRange(int32_t v, int32_t n) { return v >= 0 && v < n; }

// Kind 3 shares the shaders of kind 0. Other values pass unchanged, and the range check in the
// chooser turns away what is not 0 to 2.
int32_t Kind(int32_t k) { return k == 3 ? 0 : k; }

}  // namespace

int32_t VQ7_ModelLightCombination(int32_t k0, int32_t k1, int32_t k2) {
  const int32_t t[3] = {k0, k1, k2};
  for (int32_t k : t) {
    // Only light types 0 to 3 can be combined. One value outside that range makes the whole result
    // 0, as in VQ7_ModelLightSet.
    if (!InRange(k, 4)) return 0;
  }
  return G_D3D_ThreeLightCombination(t);
}

int32_t VQ7_ModelLightSet(int32_t k0, int32_t k1, int32_t k2) {
  const int32_t t[3] = {k0, k1, k2};
  for (int32_t k : t) {
    if (!InRange(k, 4)) return 0;
  }
  return G_D3D_ClassCombination(t);
}

// Turns an entry of a table into a record of the pack, with -1 for a bad table or entry. Table 16
// starts at 1624 and has 10 records, so entry 3 gives 1627 and entry 10 gives -1.
int32_t VQ7_ModelShaderRecord(ModelShaderTableId table, int32_t entry) {
  if (!InRange(table, MODEL_SHADER_TABLES)) return -1;
  const ModelShaderTable& t = g_ModelShaderTables[table];
  return InRange(entry, t.records) ? t.first + entry : -1;
}

// Fills only the keys that depend on the material. The kind, shadow, fog and light keys are left
// untouched and must be set by the caller.
void VQ7_ModelMaterialShaderKeys(const ModelMaterial* m, ModelShaderKeys* k) {
  const ModelBaseMaterial* b = m->base;
  k->tangent = b != nullptr && b->normalMapCount > 0 ? 1 : 0;
  k->materialType = b != nullptr ? b->materialType : 0;
  k->alpha = m->alphaTestEnable != 0 && m->alphaFunc != 5 ? 1 : 0;
  // The key is 0 for a single layer or none, so blend modes start at 1. Blend 3 gives 4, the
  // highest layer the chooser accepts.
  k->layer = m->diffuseLayerCount <= 1 ? 0 : m->secondLayerBlend + 1;
  k->toonDiffuse = m->toonDiffuseBlend == 2 ? 1 : 0;
  k->toonSpecular = m->toonSpecularBlend == 1 ? 1 : 0;
  // The numbering is crossed over: mode 1 becomes key 2 and mode 2 becomes key 1. The Direct3D 9
  // digits below use the same order.
  k->sphere = m->sphereMapTexture < 0 ? 0 : m->sphereMapMode == 1 ? 2 : m->sphereMapMode == 2 ? 1 : 0;
}

// The cases are tried in a fixed order: outline, shadow map, material types from 3 up, no
// lighting, lighting. An index that does not apply stays -1. Each entry number is built as a
// mixed-radix number from the keys, so the order and radix of the digits must match the order of
// the records in the pack.
void VQ7_D3D11_ChooseModelShaders(const ModelShaderKeys& keys, int32_t outline, int32_t shadowMapDrawing,
                                  int32_t lighting, ModelShaderChoice* out) {
  *out = ModelShaderChoice{-1, -1, -1, -1};
  // Flags are reduced to 0 or 1 because they serve as digits, and another non-zero value would
  // spill into the next digit.
  const int32_t shadow = keys.shadow ? 1 : 0, kind = Kind(keys.kind), tangent = keys.tangent ? 1 : 0;
  const int32_t alpha = keys.alpha ? 1 : 0, type = keys.materialType;
  const int32_t fog = keys.fog, layer = keys.layer, td = keys.toonDiffuse ? 1 : 0, ts = keys.toonSpecular ? 1 : 0;
  const int32_t sphere = keys.sphere;
  // A key outside its range would address a record of another key set: no pair.
  if (!InRange(kind, 3) || !InRange(fog, 4) || !InRange(type, 9) || !InRange(layer, 5) || !InRange(sphere, 3) ||
      !InRange(keys.lightCombination, 20) || !InRange(keys.lightSet, 10) || keys.lightCount > 5) {
    return;
  }
  // Runs from 0 to 5: kind 2 with tangent gives 2 * 2 + 1 = 5.
  const int32_t kt = kind * 2 + tangent;
  if (outline) {
    out->vertex = VQ7_ModelShaderRecord(MST_VS_OUTLINE, kt * 4 + fog);
    out->pixel = VQ7_ModelShaderRecord(MST_PS_UNLIT, alpha);
    return;
  }
  if (shadowMapDrawing) {
    out->vertex = VQ7_ModelShaderRecord(MST_VS_SHADOW_MAP, kt);
    out->pixel = type == 1   ? VQ7_ModelShaderRecord(MST_PS_SHADOW_MAP_TOON1, alpha + 2 * td)
                 : type == 2 ? VQ7_ModelShaderRecord(MST_PS_SHADOW_MAP_TOON2, alpha + 4 * sphere)
                             : VQ7_ModelShaderRecord(MST_PS_SHADOW_MAP, alpha);
    return;
  }
  // The vertex entry has no fog digit here. For the pixel shader, type 8 with alpha gives 8 * 2 +
  // 1 = 17, the last of 18 records.
  if (type >= 3) {
    out->vertex = VQ7_ModelShaderRecord(MST_VS_UNLIT, kt * 4);
    out->pixel = VQ7_ModelShaderRecord(MST_PS_MATERIAL_TYPE, type * 2 + alpha);
    return;
  }
  if (!lighting) {
    out->vertex = VQ7_ModelShaderRecord(MST_VS_UNLIT, kt * 4 + fog);
    out->pixel = type == 1   ? VQ7_ModelShaderRecord(MST_PS_UNLIT_TOON1, td * 2 + alpha)
                 : type == 2 ? VQ7_ModelShaderRecord(MST_PS_UNLIT_TOON2, alpha)
                             : VQ7_ModelShaderRecord(MST_PS_UNLIT, layer * 2 + alpha);
    return;
  }
  const int32_t skt = (shadow * 3 + kind) * 2 + tangent;
  // At the top of all ranges skt is (1 * 3 + 2) * 2 + 1 = 11, and the entry is (11 * 4 + 3) * 20 +
  // 19 = 959, the last of the 960 records.
  out->vertex = VQ7_ModelShaderRecord(MST_VS_LIT, (skt * 4 + fog) * 20 + keys.lightCombination);
  const int32_t ls = keys.lightSet;
  if (type == 1) {
    out->pixel = VQ7_ModelShaderRecord(MST_PS_LIT_TOON1, ((((shadow * 2 + td) * 2 + ts) * 2 + tangent) * 10 + ls) * 2 + alpha);
  } else if (type == 2) {
    out->pixel = VQ7_ModelShaderRecord(MST_PS_LIT_TOON2, ((shadow * 3 + sphere) * 10 + ls) * 2 + alpha);
  } else {
    out->pixel = VQ7_ModelShaderRecord(MST_PS_LIT, (((shadow * 5 + layer) * 2 + tangent) * 10 + ls) * 2 + alpha);
  }
  // A negative light count is allowed and means that no per-pixel pair is wanted. The pair chosen
  // above stays valid.
  if (keys.lightCount < 0) return;
  const int32_t lc = keys.lightCount;
  out->perPixelVertex = VQ7_ModelShaderRecord(MST_VS_PIXEL_LIT, skt * 4 + fog);
  if (type == 1) {
    // The same digits as in the lit tables, but with the light count (0 to 5, radix 6) in place of
    // the light set (radix 10). The largest entry is (15 * 6 + 5) * 2 + 1 = 191, the last of 192.
    out->perPixelPixel =
        VQ7_ModelShaderRecord(MST_PS_PIXEL_LIT_TOON1, ((((shadow * 2 + td) * 2 + ts) * 2 + tangent) * 6 + lc) * 2 + alpha);
  } else if (type == 2) {
    out->perPixelPixel = VQ7_ModelShaderRecord(MST_PS_PIXEL_LIT_TOON2, ((shadow * 3 + sphere) * 6 + lc) * 2 + alpha);
  } else {
    out->perPixelPixel =
        VQ7_ModelShaderRecord(MST_PS_PIXEL_LIT, (((shadow * 5 + layer) * 2 + tangent) * 6 + lc) * 2 + alpha);
  }
}

// ---------------------------------------------------------------------------------------
// Direct3D 9 shader index digits

void VQ7_D3D9_ComposeShaderIndices(const ModelMaterial* m, int32_t specular, ModelD3D9ShaderIndices* io) {
  // Adds the material's digits to indices that already hold others. The digits added must be 0 on
  // entry, so running it twice on the same indices would count them twice.
  const ModelBaseMaterial* b = m->base;
  const int32_t type = b != nullptr ? b->materialType : 0;
  int32_t v = io->vertex, p = io->pixel, v2 = io->secondVertex, p2 = io->secondPixel;
  if (type >= 3 && type <= 8) {
    // The arguments are a digit's place and radix: 2 * 20 = 40 is the next place, and 40 * 4 = 160
    // the one after. Clearing comes first because the steps after the type choice still add to
    // some of these places.
    v = VQ7_ClearDigit(v, 1, 2);
    v = VQ7_ClearDigit(v, 2, 20);
    v = VQ7_ClearDigit(v, 40, 4);
    v = VQ7_ClearDigit(v, 160, 2);
    v = VQ7_ClearDigit(v, 3840, 3);
    p = VQ7_ClearDigit(p, 2, 10) + type * 230400;
    p2 = VQ7_ClearDigit(p2, 2, 84);
  } else if (type == 1) {
    p += 1920;
    p2 += 161280;
    // With both toon blends and specular, the pixel index grows by 1920 + 160 + 80 = 2160 and the
    // second one by 161280 + 1344 + 672 = 163296.
    if (m->toonDiffuseBlend == 2) p += 160, p2 += 1344;
    if (m->toonSpecularBlend == 1 && specular) p += 80, p2 += 672;
  } else if (type == 2) {
    p += 2880;
    p2 += 169344;
    // One digit with two steps: mode 2 adds 320 once, mode 1 adds it twice. Without a sphere map
    // it stays 0.
    if (m->sphereMapTexture >= 0 && m->sphereMapMode == 2) p += 320, p2 += 2688;
    if (m->sphereMapTexture >= 0 && m->sphereMapMode == 1) p += 640, p2 += 5376;
  }
  if (m->diffuseLayerCount >= 2) {
    const int32_t k = m->secondLayerBlend;
    // The + 1 keeps 0 for materials without a second layer: blend 0 adds 3840, blend 3 adds 15360.
    p += 3840 * (k + 1);
    p2 += 16128 * (k + 1);
  }
  if (b != nullptr && b->normalMapCount != 0) v += 160, p += 20, v2 += 4, p2 += 168;
  if (specular) v += 1, p += 1, p2 += 1;
  if (m->specularMapCount != 0) p += 40, p2 += 336;
  io->vertex = v;
  io->pixel = p;
  io->secondVertex = v2;
  io->secondPixel = p2;
}
