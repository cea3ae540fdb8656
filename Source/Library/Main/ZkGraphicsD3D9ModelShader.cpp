// ZkGraphicsD3D9ModelShader: the choice of the Direct3D 9 model shaders: the four shader
// indices from the lighting, fog and shadow-map state, and the binding of the variants they
// name, each made from the model layer's code the first time it is needed.
// Pure: the device through g_D3D9Calls; the state cache and the graphics core's state.
#include "ZkGraphicsD3D9State.h"

D3D9ModelShaderState g_D3D9ModelShaders = {};

namespace {

D3D9DeviceStateCache& C = g_D3D9StateCache;
D3D9ModelShaderState& M = g_D3D9ModelShaders;

// The variant of a family slot, made when missing; null when it has no code or cannot be
// made.
void* Variant(D3D9ShaderSlot s, bool pixel) {
  if (s.family < 0) return nullptr;
  D3D9ModelShaderFamily& f = M.families[s.family];
  if (f.code == nullptr || f.objects == nullptr || f.code[s.slot] == nullptr) return nullptr;
  if (f.objects[s.slot] == nullptr) {
    void* made = nullptr;
    int32_t hr = -1;
    if (pixel && g_D3D9Calls.CreatePixelShader != nullptr) {
      hr = g_D3D9Calls.CreatePixelShader(f.code[s.slot], reinterpret_cast<IDirect3DPixelShader9**>(&made));
    } else if (!pixel && g_D3D9Calls.CreateVertexShader != nullptr) {
      hr = g_D3D9Calls.CreateVertexShader(f.code[s.slot], reinterpret_cast<IDirect3DVertexShader9**>(&made));
    }
    if (hr < 0 || made == nullptr) return nullptr;
    f.objects[s.slot] = made;
  }
  return f.objects[s.slot];
}

bool IsLitVertex(D3D9ShaderSlot s) { return s.family == D3D9_FAMILY_VS_LIT; }
bool IsLitPixel(D3D9ShaderSlot s) {
  return s.family == D3D9_FAMILY_PS_LIT || s.family == D3D9_FAMILY_PS_LIT_EXTENDED;
}

}  // namespace

void G_D3D_UpdateModelShaderIndex() {
  const GraphicsState& g = g_GraphicsState;
  if (g.shadersAvailable == 0) return;
  int32_t types[6] = {};
  for (int32_t k = 0; k < 6; k++) types[k] = C.lightEnable[k] ? C.lights[k].type : 0;
  const int32_t shadowMaps = g.shadowMapSlots[0] > 0 || g.shadowMapSlots[1] > 0 || g.shadowMapSlots[2] > 0;
  G_D3D_ComputeModelShaderIndex(C.lighting, types, shadowMaps, g.shadowMapDrawing, C.fogEnable ? C.fogVertexMode : 0,
                                &M.index);
}

int G_D3D_PickModelShaderSet(int vertex, int perPixelVertex, int pixel, int perPixelPixel) {
  if (g_GraphicsState.shadersAvailable == 0) return 0;
  const D3D9DeviceInfo& info = g_D3D9DeviceInfo;
  const int32_t vs30 = info.shaderFlags[2], ps30 = info.shaderFlags[3];
  const D3D9ShaderSlot vs = G_D3D_VertexShaderSlot(vertex, vs30);
  const D3D9ShaderSlot ps = G_D3D_PixelShaderSlot(pixel, ps30);
  const D3D9ShaderSlot ppVs = G_D3D_PerPixelVertexShaderSlot(perPixelVertex);
  const D3D9ShaderSlot ppPs = G_D3D_PerPixelPixelShaderSlot(perPixelPixel);
  auto hasCode = [](D3D9ShaderSlot s) {
    if (s.family < 0) return false;
    const D3D9ModelShaderFamily& f = M.families[s.family];
    return f.code != nullptr && f.objects != nullptr && f.code[s.slot] != nullptr;
  };
  const bool perPixelPossible = perPixelVertex >= 0 && hasCode(ppVs) && vs30 && IsLitVertex(vs) &&
                                perPixelPixel >= 0 && hasCode(ppPs) && ps30 && IsLitPixel(ps);
  // Lights in slots 3-5 reach a lit mesh only through the per-pixel pair: without it the
  // per-vertex pair would drop them, so the pick fails and the model layer draws the list
  // fixed-function, which lights it with every light.
  if (M.index.perPixelRequest != 0 && !perPixelPossible && IsLitVertex(vs) && IsLitPixel(ps)) return 0;
  if (M.index.perPixelRequest == 0 || !perPixelPossible) {
    bool ok = true;
    void* vertexShader = nullptr;
    void* pixelShader = nullptr;
    if (vertex >= 0) ok = (vertexShader = Variant(vs, false)) != nullptr;
    if (ok && pixel >= 0) ok = (pixelShader = Variant(ps, true)) != nullptr;
    if (ok) {
      if (vertex >= 0) G_D3D_ApplyVertexShader(static_cast<IDirect3DVertexShader9*>(vertexShader), 1);
      if (pixel >= 0) G_D3D_ApplyPixelShader(static_cast<IDirect3DPixelShader9*>(pixelShader), 1);
      return 1;
    }
    if (!perPixelPossible) return 0;
  }
  if (vertex >= 0) {
    void* shader = Variant(ppVs, false);
    if (shader == nullptr) return 0;
    G_D3D_ApplyVertexShader(static_cast<IDirect3DVertexShader9*>(shader), 1);
  }
  if (pixel < 0) return 1;
  void* shader = Variant(ppPs, true);
  if (shader == nullptr) return 0;
  G_D3D_ApplyPixelShader(static_cast<IDirect3DPixelShader9*>(shader), 1);
  return 1;
}

void D3D9_ReleaseModelShaders() {
  for (int32_t family = 0; family < D3D9_MODEL_FAMILIES; family++) {
    D3D9ModelShaderFamily& f = M.families[family];
    if (f.objects == nullptr) continue;
    for (int32_t slot = 0; slot < g_D3D9ModelFamilySize[family]; slot++) {
      if (f.objects[slot] != nullptr && g_D3D9Calls.ReleaseObject != nullptr) g_D3D9Calls.ReleaseObject(f.objects[slot]);
      f.objects[slot] = nullptr;
    }
  }
}
