// ZkGraphicsD3D11Pure: the device-free rules of the Direct3D 11 back end (see the header).
#include "ZkGraphicsD3D11Pure.h"

#include <cfloat>
#include <cstring>

namespace {

// Bytes per vertex, indexed by the vertex format number, so the entries must keep the order of the
// D3D11_VERTEX_ constants. The batch capacity is worked out from these sizes, so a changed vertex
// layout needs its entry changed too.
const int32_t kVertexStride[D3D11_VERTEX_FORMAT_COUNT] = {20, 28, 40, 16, 24, 48, 88};

// Batch format by vertex class x 3 + texture mode. A 3D batch with a blend texture has no
// format of its own; it falls back to the untextured 2D one.
const int32_t kBatchFormat[6] = {D3D11_VERTEX_NOTEX_2D, D3D11_VERTEX2D,  D3D11_VERTEX_BLENDTEX_2D,
                                 D3D11_VERTEX_NOTEX_3D, D3D11_VERTEX_3D, D3D11_VERTEX_NOTEX_2D};

}  // namespace

// Gives 0 for a format out of range, which the capacity rule below turns into a batch with no
// room. The -1 of an invalid class and texture mode pair can therefore be passed straight through.
int32_t G_D3D11_VertexFormatStride(int32_t format) {
  return format >= 0 && format < D3D11_VERTEX_FORMAT_COUNT ? kVertexStride[format] : 0;
}

int32_t G_D3D11_VertexBatchCapacity(int32_t format) {
  const int32_t stride = G_D3D11_VertexFormatStride(format);
  if (stride <= 0) return 0;
  // The division rounds down, so a vertex is never split at the end of the buffer. Small vertices
  // are held back by the vertex cap, large ones by the byte size.
  const int32_t fit = D3D11_VERTEX_BATCH_BYTES / stride;
  return fit < D3D11_VERTEX_BATCH_MAX_VERTICES ? fit : D3D11_VERTEX_BATCH_MAX_VERTICES;
}

// The table index is class x 3 + texture mode: class 1 with mode 1 gives 4, the textured 3D
// format. The range check keeps the index within 0..5; anything else gives -1.
int32_t G_D3D11_BatchVertexFormat(int32_t vertexClass, int32_t textureMode) {
  if (vertexClass < 0 || vertexClass > 1 || textureMode < 0 || textureMode > 2) return -1;
  return kBatchFormat[vertexClass * 3 + textureMode];
}

// Tells whether `count` more vertices must start a new batch. Only class 0 vertices can join
// vertices already held, and only when topology and quad use both match, because one batch goes
// out as one kind of primitive.
int32_t G_D3D11_BatchNeedsFlush(int32_t vertexClass, int32_t batchTopology, int32_t batchQuads, int32_t batchCount,
                                int32_t textureMode, int32_t topology, int32_t quads, int32_t count) {
  if (vertexClass != 0 || batchTopology != topology || batchQuads != quads) return 1;
  const int32_t capacity = G_D3D11_VertexBatchCapacity(G_D3D11_BatchVertexFormat(0, textureMode));
  // The comparison is >=, so a batch that would land exactly on the capacity also counts as full:
  // with room for 1000, 996 held and 4 more asks for a flush. The sum is made in 64 bits so that
  // it cannot overflow. An invalid texture mode has capacity 0 and so asks for a flush as well.
  return int64_t(batchCount) + count >= capacity ? 1 : 0;
}

// Writes six indices for each four vertices, two triangles sharing the edge between corners 1 and
// 2. Quad 0 gives 0,1,2 and 3,2,1; quad 1 gives 4,5,6 and 7,6,5. With the corners in Z order both
// triangles wind the same way, which culling relies on. The caller's array must hold six entries
// per quad of the maximum, and the highest vertex number must fit in 16 bits.
void G_D3D11_BuildQuadIndices(uint16_t* indices) {
  for (int32_t q = 0; q < D3D11_VERTEX_BATCH_MAX_QUADS; q++) {
    const uint16_t b = uint16_t(q * 4);
    const uint16_t corners[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 3), uint16_t(b + 2), uint16_t(b + 1)};
    for (int32_t k = 0; k < 6; k++) indices[q * 6 + k] = corners[k];
  }
}

// How many of the waiting quads to add before the batch is handed over, counting six vertices per
// quad.
int32_t G_D3D11_QuadsBeforeHandOver(int32_t sinceHandOver, int32_t quads) {
  if (quads <= 0) return 0;
  const int64_t room = int64_t(D3D11_BATCH_VERTICES_PER_FLUSH) - sinceHandOver;
  // Rounds up, so the count returned reaches the limit or passes it slightly: room for 13 vertices
  // gives (13 + 5) / 6 = 3 quads, or 18 vertices. With no room left it is still 1, so a caller
  // looping over its quads always moves on.
  const int64_t reach = room > 0 ? (room + 5) / 6 : 1;
  return reach < quads ? int32_t(reach) : quads;
}

// ---------------------------------------------------------------------------------------
// Blend modes.

#define ZK_B(name) int8_t(ZK_D3D11_BLEND_##name)
#define ZK_OP(name) int8_t(ZK_D3D11_BLEND_OP_##name)
// One row per blend mode, the mode number being the index, so rows must not be reordered. From the
// second column on: blend enable, colour source, destination and operation, the same three for
// alpha, and the write mask. Direct3D 11 does not take colour factors in the alpha columns, so a
// row with INV_DEST_COLOR pairs it with INV_DEST_ALPHA. REV_SUBTRACT rows take the source away
// from the target.
const D3D11BlendModeRow g_D3D11BlendModeTable[D3D11_BLEND_MODE_COUNT] = {
    {0, 0, ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(SRC_ALPHA), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(SRC_ALPHA), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(ADD), ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(INV_DEST_COLOR), ZK_B(ZERO), ZK_OP(ADD), ZK_B(INV_DEST_ALPHA), ZK_B(ZERO), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(ZERO), ZK_B(SRC_COLOR), ZK_OP(ADD), ZK_B(ZERO), ZK_B(SRC_ALPHA), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(ADD), ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(ADD), 15, 1},
    {0, 0, ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), 15, 1},
    {0, 0, ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(ZERO), ZK_B(ONE), ZK_OP(ADD), ZK_B(ZERO), ZK_B(ONE), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(INV_DEST_COLOR), ZK_B(ZERO), ZK_OP(ADD), ZK_B(INV_DEST_ALPHA), ZK_B(ZERO), ZK_OP(ADD), 15, 0},
    {2, 1, ZK_B(SRC_ALPHA), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(SRC_ALPHA), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {1, 1, ZK_B(ZERO), ZK_B(SRC_COLOR), ZK_OP(ADD), ZK_B(ZERO), ZK_B(SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {3, 1, ZK_B(SRC_ALPHA), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(SRC_ALPHA), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {3, 1, ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(ADD), ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), ZK_B(ONE), ZK_B(ZERO), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(REV_SUBTRACT), ZK_B(SRC_ALPHA), ZK_B(ONE), ZK_OP(REV_SUBTRACT), 15, 1},
    {4, 1, ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {4, 1, ZK_B(ONE), ZK_B(ONE), ZK_OP(ADD), ZK_B(ONE), ZK_B(ONE), ZK_OP(ADD), 15, 1},
    {4, 1, ZK_B(ONE), ZK_B(ONE), ZK_OP(REV_SUBTRACT), ZK_B(ONE), ZK_B(ONE), ZK_OP(REV_SUBTRACT), 15, 1},
    {5, 1, ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {6, 1, ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 1},
    {6, 1, ZK_B(ONE), ZK_B(ONE), ZK_OP(ADD), ZK_B(ONE), ZK_B(ONE), ZK_OP(ADD), 15, 1},
    {0, 1, ZK_B(ZERO), ZK_B(ZERO), ZK_OP(ADD), ZK_B(ZERO), ZK_B(ZERO), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(ONE), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(ONE), ZK_B(ONE), ZK_OP(ADD), ZK_B(ZERO), ZK_B(ONE), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(DEST_COLOR), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), ZK_B(ZERO), ZK_B(ONE), ZK_OP(ADD), 15, 0},
    {0, 1, ZK_B(ZERO), ZK_B(INV_SRC_COLOR), ZK_OP(ADD), ZK_B(ZERO), ZK_B(INV_SRC_ALPHA), ZK_OP(ADD), 15, 0},
};
#undef ZK_B
#undef ZK_OP

// Expands one table row into a full blend description. A mode outside the table gives -1 and
// leaves `out` untouched.
int32_t G_D3D11_BuildBlendDesc(int32_t blendMode, int32_t keepTargetAlpha, ZkD3D11BlendDesc* out) {
  if (blendMode < 0 || blendMode >= D3D11_BLEND_MODE_COUNT) return -1;
  const D3D11BlendModeRow& row = g_D3D11BlendModeTable[blendMode];
  // Clears the fields that the loop below does not set, so that equal settings give equal
  // descriptions.
  std::memset(out, 0, sizeof(*out));
  // All render targets get the same row, so extra targets blend as the first one does.
  for (ZkD3D11RenderTargetBlend& target : out->RenderTarget) {
    target.BlendEnable = row.blendEnable;
    target.SrcBlend = row.srcBlend;
    target.DestBlend = row.destBlend;
    target.BlendOp = row.blendOp;
    // With blending enabled, source x 0 + target x 1 leaves the target's alpha as it was, whatever
    // the row asks for; the colour half is not affected.
    target.SrcBlendAlpha = keepTargetAlpha ? ZK_D3D11_BLEND_ZERO : row.srcBlendAlpha;
    target.DestBlendAlpha = keepTargetAlpha ? ZK_D3D11_BLEND_ONE : row.destBlendAlpha;
    target.BlendOpAlpha = keepTargetAlpha ? ZK_D3D11_BLEND_OP_ADD : row.blendOpAlpha;
    target.RenderTargetWriteMask = row.writeMask;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Shared state objects.

int32_t G_D3D11_BlendStateIndex(int32_t blendMode, int32_t keepTargetAlpha) {
  // Each mode owns two neighbouring slots, the second for keep-target-alpha: mode 5 gives 10 or
  // 11. The flag must be exactly 0 or 1, since a larger value would run into the next mode's
  // slots.
  if (blendMode < 0 || blendMode >= D3D11_BLEND_MODE_COUNT || keepTargetAlpha < 0 || keepTargetAlpha > 1) return -1;
  return blendMode * 2 + keepTargetAlpha;
}

namespace {
// True for a stencil face that lets every pixel pass and changes nothing, the only kind the shared
// depth states cover.
bool IsStandardStencilFace(const ZkD3D11StencilOpDesc& face) {
  return face.StencilFailOp == ZK_D3D11_STENCIL_OP_KEEP && face.StencilDepthFailOp == ZK_D3D11_STENCIL_OP_KEEP &&
         face.StencilPassOp == ZK_D3D11_STENCIL_OP_KEEP && face.StencilFunc == ZK_D3D11_COMPARISON_ALWAYS;
}
// The index formulas below use such values as digits, so any value other than 0 or 1 would land on
// another state's index.
bool IsFlag(int32_t value) { return value == 0 || value == 1; }
}  // namespace

// Maps a description to the number of a shared state object, or to -1 when it has a setting the
// numbering cannot express. Every field left out of the number must therefore be checked against
// its fixed value here, or two different states would share one object.
int32_t G_D3D11_DepthStencilStateIndex(const ZkD3D11DepthStencilDesc* desc) {
  if (desc->StencilEnable != 0 || desc->StencilReadMask != 255 || desc->StencilWriteMask != 255 ||
      !IsStandardStencilFace(desc->FrontFace) || !IsStandardStencilFace(desc->BackFace)) {
    return -1;
  }
  if (!IsFlag(desc->DepthEnable) || !IsFlag(desc->DepthWriteMask) || desc->DepthFunc < 0 || desc->DepthFunc > 8) {
    return -1;
  }
  // Gives 0..35 without collisions: depth on, writing on and comparison 4 make 18 + 9 + 4 = 31.
  return desc->DepthEnable * 18 + (desc->DepthWriteMask == ZK_D3D11_DEPTH_WRITE_MASK_ALL) * 9 + desc->DepthFunc;
}

int32_t G_D3D11_RasterizerStateIndex(const ZkD3D11RasterizerDesc* desc) {
  // Depth bias, scissor and antialiased lines have no digit in the index, so any use of them gives
  // -1.
  if (desc->FrontCounterClockwise != 0 || desc->DepthBias != 0 || desc->DepthBiasClamp != 0.0f ||
      desc->SlopeScaledDepthBias != 0.0f || desc->ScissorEnable != 0 || desc->AntialiasedLineEnable != 0) {
    return -1;
  }
  if (desc->CullMode < 1 || desc->CullMode > 3 || desc->FillMode < 2 || desc->FillMode > 3 ||
      !IsFlag(desc->DepthClipEnable) || !IsFlag(desc->MultisampleEnable)) {
    return -1;
  }
  // Packs cull mode, fill mode and the two flags into separate bits. Cull 3, fill 3, depth clip on
  // and multisampling off give 48 + 12 + 2 = 62. Valid results lie in 24..63, with gaps where the
  // fill bits would be 0 or 1.
  return desc->CullMode * 16 + desc->FillMode * 4 + desc->DepthClipEnable * 2 + desc->MultisampleEnable;
}

int32_t G_D3D11_SamplerFilterIndex(int32_t filter) {
  // The position in this list is what goes into the sampler index, so the order is part of the
  // numbering. The second nine values are the first nine plus 128.
  static const int32_t kFilters[18] = {0, 1, 4, 5, 16, 17, 20, 21, 85, 128, 129, 132, 133, 144, 145, 148, 149, 213};
  for (int32_t i = 0; i < 18; i++) {
    if (kFilters[i] == filter) return i;
  }
  return -1;
}

int32_t G_D3D11_SamplerStateIndex(const ZkD3D11SamplerDesc* desc) {
  int32_t filterIndex = G_D3D11_SamplerFilterIndex(desc->Filter);
  // Border colour, LOD bias, LOD range and comparison are not part of the index, so only their
  // default values are accepted.
  if (filterIndex < 0 || desc->MipLODBias != 0.0f || desc->ComparisonFunc != ZK_D3D11_COMPARISON_ALWAYS ||
      desc->BorderColor[0] != 0.0f || desc->BorderColor[1] != 0.0f || desc->BorderColor[2] != 0.0f ||
      desc->BorderColor[3] != 0.0f || desc->MinLOD != -FLT_MAX || desc->MaxLOD != FLT_MAX) {
    return -1;
  }
  int32_t anisotropy;
  // Only these three anisotropy values have shared samplers. Others that the device would accept,
  // such as 4 or 8, give -1.
  switch (desc->MaxAnisotropy) {
    case 1: anisotropy = 0; break;
    case 2: anisotropy = 1; break;
    case 16: anisotropy = 2; break;
    default: return -1;
  }
  const int32_t u = desc->AddressU, v = desc->AddressV, w = desc->AddressW;
  if (u < 1 || u > 5 || v < 1 || v > 5 || w < 1 || w > 5) return -1;
  // A mixed-base number: base 6 for each address mode, base 3 for anisotropy. Filter index 8,
  // address 3 on all axes and anisotropy 16 (digit 2) go through 51, 309 and 1857 to 1857 x 3 + 2
  // = 5573. The highest result is 11663; address digit 0 is never used.
  return (((filterIndex * 6 + u) * 6 + v) * 6 + w) * 3 + anisotropy;
}

// Core modes other than 1 and 2 mean no culling.
int32_t G_D3D11_CullModeFromCore(int32_t coreMode) {
  if (coreMode == 1) return ZK_D3D11_CULL_BACK;
  if (coreMode == 2) return ZK_D3D11_CULL_FRONT;
  return ZK_D3D11_CULL_NONE;
}

// The inverse of G_D3D11_CullModeFromCore for core modes 0..2. G_D3D11_PrepareDraw compares this
// result with the core's mode to see whether culling changed, so the two mappings must be edited
// together.
int32_t G_D3D11_CullModeToCore(int32_t cullMode) {
  if (cullMode == ZK_D3D11_CULL_BACK) return 1;
  if (cullMode == ZK_D3D11_CULL_FRONT) return 2;
  return 0;
}

// Limits the value to 1..16, the range Direct3D 11 takes. G_D3D11_PrepareDraw compares the cached
// value with this clamped one, so a core setting of 0 matches a cached 1.
int32_t G_D3D11_ClampAnisotropy(int32_t value) { return value < 1 ? 1 : value > 16 ? 16 : value; }

int32_t G_D3D11_DrawModeFilter(int32_t drawMode) {
  switch (drawMode) {
    case 0: return ZK_D3D11_FILTER_MIN_MAG_MIP_POINT;
    case 1: return ZK_D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
    case 2: return ZK_D3D11_FILTER_ANISOTROPIC;
    default: return -1;
  }
}

// Keeps the highest enabled light number up to date without a full scan. Switching a light on can
// only raise it, and switching off a lower light changes nothing.
int32_t G_D3D11_HighestEnabledLight(const int32_t enabled[6], int32_t highest, int32_t light, int32_t enable) {
  if (enable) return light > highest ? light : highest;
  if (light != highest) return highest;
  // Searches downwards from below the light being switched off; its own entry is not read, so it
  // does not matter whether the caller has cleared it yet. With lights 1, 2 and 4 on, switching
  // off 4 gives 2. Entry 0 is not looked at, as a result of 0 means no light is on.
  for (int32_t i = light - 1; i >= 1; i--) {
    if (enabled[i]) return i;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Buffers.

int32_t G_D3D11_ConstantBufferSizeValid(uint32_t size) { return size % 16 == 0 ? 1 : 0; }

// Size to recreate a buffer with: 0 when the present one is large enough, -1 when the new size
// would not fit in 32 bits.
int64_t G_D3D11_CommonBufferGrowSize(uint32_t currentSize, uint64_t needed) {
  if (needed <= currentSize) return 0;
  // Adds 16384 bytes of headroom, so that small increases do not each force a new buffer, then
  // rounds up to a multiple of 16: needing 100 gives 16484, rounded to 16496.
  uint64_t size = (needed + 16384 + 15) & ~uint64_t(15);
  return size > 0xFFFFFFF0u ? -1 : int64_t(size);
}

void G_D3D11_FogFactors(float start, float end, float density, float out[4]) {
  float range = end - start;
  // NOTE: an empty range would divide by zero; a tiny one keeps the linear factor a step
  // at the end distance, which is what such a range means.
  if (range < 1e-6f && range > -1e-6f) range = range < 0.0f ? -1e-6f : 1e-6f;
  // The first two values give the linear factor as out[0] + distance x out[1], which is (end -
  // distance) / range. Start 10 and end 50 give 1.25 and -0.025, so the factor is 1 at distance 10
  // and 0 at 50.
  out[0] = end / range;
  out[1] = -1.0f / range;
  out[2] = density;
  // The base of the natural logarithm, which exponential fog raises to a power.
  out[3] = 2.7182817f;
}

// ---------------------------------------------------------------------------------------
// Light combinations.

void G_D3D11_BuildLightTables(D3D11LightTables* t) {
  // A key whose digits are not in falling order keeps -1, so a lookup with unsorted kinds can be
  // told from a real number.
  for (int16_t& e : t->six) e = -1;
  for (int16_t& e : t->three) e = -1;
  for (int16_t& e : t->reduced) e = -1;
  int16_t n = 0;
  // Each inner loop stops at the digit before it, so every mix of six kinds 0..3 appears once,
  // largest first. That makes 84 mixes, the factor used in G_D3D11_Std3DPerPixelSlots. Changing
  // the loop order would renumber the mixes and so the shader slots.
  for (int k0 = 0; k0 <= 3; k0++)
    for (int k1 = 0; k1 <= k0; k1++)
      for (int k2 = 0; k2 <= k1; k2++)
        for (int k3 = 0; k3 <= k2; k3++)
          for (int k4 = 0; k4 <= k3; k4++)
            for (int k5 = 0; k5 <= k4; k5++) {
              // The key reads the six kinds as base 4 digits. Kinds 2,1,0,0,0,0 have key 2048 +
              // 256 = 2304 and receive number 8. The sequence table holds the way back from number
              // to kinds.
              t->six[k0 * 1024 + k1 * 256 + k2 * 64 + k3 * 16 + k4 * 4 + k5] = n;
              const uint8_t seq[6] = {uint8_t(k0), uint8_t(k1), uint8_t(k2), uint8_t(k3), uint8_t(k4), uint8_t(k5)};
              std::memcpy(t->sixSequence[n], seq, 6);
              n++;
            }
  n = 0;
  // The same scheme for three lights: 20 mixes, matching the factor 20 in
  // G_D3D11_Std3DPerVertexSlots.
  for (int k0 = 0; k0 <= 3; k0++)
    for (int k1 = 0; k1 <= k0; k1++)
      for (int k2 = 0; k2 <= k1; k2++) {
        t->three[k0 * 16 + k1 * 4 + k2] = n;
        t->threeSequence[n][0] = uint8_t(k0);
        t->threeSequence[n][1] = uint8_t(k1);
        t->threeSequence[n][2] = uint8_t(k2);
        n++;
      }
  n = 0;
  // Three lights of only three kinds: 10 mixes with base 3 keys, matching the factor 10 in the
  // same slot rule.
  for (int k0 = 0; k0 <= 2; k0++)
    for (int k1 = 0; k1 <= k0; k1++)
      for (int k2 = 0; k2 <= k1; k2++) {
        t->reduced[k0 * 9 + k1 * 3 + k2] = n;
        t->reducedSequence[n][0] = uint8_t(k0);
        t->reducedSequence[n][1] = uint8_t(k1);
        t->reducedSequence[n][2] = uint8_t(k2);
        n++;
      }
}

namespace {
// Kinds of `count` types, largest first; types outside 0..3 count as off.
void SortedKinds(const int32_t* types, int32_t count, int32_t* out) {
  for (int32_t i = 0; i < count; i++) out[i] = types[i] >= 0 && types[i] <= 3 ? types[i] : 0;
  // An insertion sort into falling order, enough for at most six values. Without it the lookups
  // would hit the -1 entries, and the same lights in another order would not find the same shader.
  for (int32_t i = 1; i < count; i++) {
    for (int32_t j = i; j > 0 && out[j - 1] < out[j]; j--) {
      int32_t swap = out[j];
      out[j] = out[j - 1];
      out[j - 1] = swap;
    }
  }
}
}  // namespace

// The number depends only on which kinds are present, not on their order: types 0,3,1,0,0,0 become
// 3,1,0,0,0,0 with key 3328. Once the tables are built, each input has a number, because unknown
// types count as off.
int32_t G_D3D11_SixLightNumber(const D3D11LightTables* t, const int32_t types[6]) {
  int32_t k[6];
  SortedKinds(types, 6, k);
  return t->six[k[0] * 1024 + k[1] * 256 + k[2] * 64 + k[3] * 16 + k[4] * 4 + k[5]];
}

int32_t G_D3D11_ThreeLightNumber(const D3D11LightTables* t, const int32_t types[3]) {
  int32_t k[3];
  SortedKinds(types, 3, k);
  return t->three[k[0] * 16 + k[1] * 4 + k[2]];
}

int32_t G_D3D11_ReducedThreeLightNumber(const D3D11LightTables* t, const int32_t types[3]) {
  int32_t reduced[3];
  // Merges types 1 and 2 into one kind and moves 3 down to 2, so the two merged types share a
  // number. Types 2,1,3 become 1,1,2, sort to 2,1,1 and give key 18 + 3 + 1 = 22. This must happen
  // before sorting, as the key needs the reduced kinds in order.
  for (int32_t i = 0; i < 3; i++) reduced[i] = types[i] == 3 ? 2 : (types[i] == 1 || types[i] == 2) ? 1 : 0;
  int32_t k[3];
  SortedKinds(reduced, 3, k);
  return t->reduced[k[0] * 9 + k[1] * 3 + k[2]];
}

// Slots are mixed-base numbers added to the start of each family: g stays below 4, P below 84, b
// below 7 and a below 2. Nothing is checked here, and a value out of range would give another
// combination's slot. With s=1, g=2, P=5, b=3, a=1 the offsets are 6 for the vertex shader and
// ((84 + 5) x 7 + 3) x 2 + 1 = 1253 for the pixel shader.
void G_D3D11_Std3DPerPixelSlots(int32_t s, int32_t g, int32_t P, int32_t b, int32_t a, int32_t* vs, int32_t* ps) {
  *vs = D3D11_STD3D_VS_PER_PIXEL + s * 4 + g;
  *ps = D3D11_STD3D_PS_PER_PIXEL + ((s * 84 + P) * 7 + b) * 2 + a;
}

// Q, below 20, selects only the vertex shader, and R, below 10, only the pixel shader. With s=1,
// g=2, Q=5, R=3, b=4, a=1 the offsets are 6 x 20 + 5 = 125 and (13 x 7 + 4) x 2 + 1 = 191.
void G_D3D11_Std3DPerVertexSlots(int32_t s, int32_t g, int32_t Q, int32_t R, int32_t b, int32_t a, int32_t* vs,
                                 int32_t* ps) {
  *vs = D3D11_STD3D_VS_PER_VERTEX + (s * 4 + g) * 20 + Q;
  *ps = D3D11_STD3D_PS_PER_VERTEX + ((s * 10 + R) * 7 + b) * 2 + a;
}

// Without lights there is no light number in either slot: g alone picks the vertex shader, b and a
// the pixel shader.
void G_D3D11_Std3DUnlitSlots(int32_t g, int32_t b, int32_t a, int32_t* vs, int32_t* ps) {
  *vs = D3D11_STD3D_VS_UNLIT + g;
  *ps = D3D11_STD3D_PS_UNLIT + b * 2 + a;
}

void G_D3D11_Std3DShadowPassSlots(int32_t a, int32_t* vs, int32_t* ps) {
  *vs = D3D11_STD3D_VS_SHADOW;
  *ps = D3D11_STD3D_PS_SHADOW + a;
}

// ---------------------------------------------------------------------------------------
// Device creation.

namespace {
// Best level first: device creation takes the first entry of the list that it can provide, so the
// order decides which level is chosen.
const int32_t kFeatureLevels[7] = {ZK_D3D_FEATURE_LEVEL_11_1, ZK_D3D_FEATURE_LEVEL_11_0, ZK_D3D_FEATURE_LEVEL_10_1,
                                   ZK_D3D_FEATURE_LEVEL_10_0, ZK_D3D_FEATURE_LEVEL_9_3,  ZK_D3D_FEATURE_LEVEL_9_2,
                                   ZK_D3D_FEATURE_LEVEL_9_1};
}  // namespace

// Fills `out`, which needs room for all seven levels, and returns how many were written. A minimum
// above the highest level gives 0.
int32_t G_D3D11_BuildFeatureLevelList(int32_t minimumLevel, int32_t useWarp, int32_t out[7]) {
  if (minimumLevel <= 0 && !useWarp) {
    out[0] = ZK_D3D_FEATURE_LEVEL_11_1;
    out[1] = ZK_D3D_FEATURE_LEVEL_11_0;
    return 2;
  }
  // The software device with no stated minimum goes down to 10_0, giving four levels. A negative
  // minimum is not replaced here, so with the software device it lets all seven through.
  if (useWarp && minimumLevel == 0) minimumLevel = ZK_D3D_FEATURE_LEVEL_10_0;
  int32_t count = 0;
  for (int32_t level : kFeatureLevels) {
    // Level constants grow with the version, so a plain comparison is enough, and the table's
    // order is kept.
    if (level >= minimumLevel) out[count++] = level;
  }
  return count;
}

const char* G_D3D11_FeatureLevelName(int32_t level) {
  switch (level) {
    case ZK_D3D_FEATURE_LEVEL_9_1: return "D3D_FEATURE_LEVEL_9_1";
    case ZK_D3D_FEATURE_LEVEL_9_2: return "D3D_FEATURE_LEVEL_9_2";
    case ZK_D3D_FEATURE_LEVEL_9_3: return "D3D_FEATURE_LEVEL_9_3";
    case ZK_D3D_FEATURE_LEVEL_10_0: return "D3D_FEATURE_LEVEL_10_0";
    case ZK_D3D_FEATURE_LEVEL_10_1: return "D3D_FEATURE_LEVEL_10_1";
    case ZK_D3D_FEATURE_LEVEL_11_0: return "D3D_FEATURE_LEVEL_11_0";
    case ZK_D3D_FEATURE_LEVEL_11_1: return "D3D_FEATURE_LEVEL_11_1";
    default: return "";
  }
}

// The tests must run from high to low, as each level takes the first row it reaches: 10_1 gets the
// 10_0 values, and anything below 9_2 gets the last row.
D3D11LevelCaps G_D3D11_LevelCaps(int32_t level) {
  if (level >= ZK_D3D_FEATURE_LEVEL_11_0) return {0x7FFFFFFF, 16384, 8, 1, 0};
  if (level >= ZK_D3D_FEATURE_LEVEL_10_0) return {0x7FFFFFFF, 8192, 8, 1, 0};
  if (level >= ZK_D3D_FEATURE_LEVEL_9_3) return {0xFFFFF, 4096, 4, 0, -1};
  if (level >= ZK_D3D_FEATURE_LEVEL_9_2) return {0xFFFFF, 2048, 1, 0, -1};
  return {0xFFFF, 2048, 1, 0, -1};
}

// Settles a multisample count and quality that the colour format and the 16-bit depth format both
// support, changing `count` and `quality` in place. Returns -1 only when `failFlag` forbids
// lowering the count.
int32_t G_D3D11_SampleCountRule(D3D11QualityLevelsFn levels, void* context, int32_t colorFormat, int32_t* count,
                                int32_t* quality, int32_t failFlag) {
  if (*count <= 1) {
    *count = 1;
    *quality = 0;
    return 0;
  }
  int32_t colorLevels = 0, depthLevels = 0;
  // The colour format first, then the depth format at the count reached; a count the depth
  // format lacks is lowered and the colour format asked again, so both hold at the end.
  while (*count > 1) {
    colorLevels = levels(context, colorFormat, *count);
    // The depth format is asked only if the colour format has the count, and 0 levels means not
    // supported. If 8 fails for depth and 7 to 5 for colour, the search ends at 4 when both accept
    // it.
    depthLevels = colorLevels > 0 ? levels(context, ZK_DXGI_FORMAT_D16_UNORM, *count) : 0;
    if (colorLevels > 0 && depthLevels > 0) break;
    // The requested count was refused and may not be lowered, so `count` keeps the value asked
    // for.
    if (failFlag) {
      *quality = 0;
      return -1;
    }
    (*count)--;
  }
  if (*count <= 1) {
    *quality = 0;
    return 0;
  }
  // Quality runs from 0 to levels - 1 and must be valid for both formats. With 4 colour levels, 2
  // depth levels and quality 3, the limit is 1 and quality becomes 1.
  int32_t limit = (colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
  if (*quality > limit) *quality = limit;
  if (*quality < 0) *quality = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Format probe.

namespace {

struct ProbeContext {
  D3D11FormatSupportFn support;
  void* context;
};

// First candidate (0-terminated list) whose support has all of `need`; `fallback` else.
int32_t FirstSupported(const ProbeContext& probe, const int32_t* candidates, uint32_t need, int32_t fallback) {
  // The list must end in 0, and its order is the order of preference.
  for (; *candidates; candidates++) {
    // Compares with the whole mask, as a format with only some of the needed uses must not be
    // chosen.
    if ((probe.support(probe.context, *candidates) & need) == need) return *candidates;
  }
  return fallback;
}

const uint32_t kNeedTexture = ZK_D3D11_FORMAT_SUPPORT_TEXTURE2D;
// A draw target is also sampled as a texture, so it needs both bits.
const uint32_t kNeedTarget = ZK_D3D11_FORMAT_SUPPORT_TEXTURE2D | ZK_D3D11_FORMAT_SUPPORT_RENDER_TARGET;

// Candidate chains of indices 24-34; the draw-target rows 38-48 reuse them.
const int32_t kChains[11][5] = {
    {ZK_DXGI_FORMAT_R16G16B16A16_UNORM},
    {ZK_DXGI_FORMAT_R16G16B16A16_FLOAT},
    {ZK_DXGI_FORMAT_R32G32B32A32_FLOAT, ZK_DXGI_FORMAT_R16G16B16A16_FLOAT},
    {ZK_DXGI_FORMAT_R8_UNORM, ZK_DXGI_FORMAT_R8G8_UNORM, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
    {ZK_DXGI_FORMAT_R16_UNORM, ZK_DXGI_FORMAT_R16G16_UNORM, ZK_DXGI_FORMAT_R16G16B16A16_UNORM},
    {ZK_DXGI_FORMAT_R16_FLOAT, ZK_DXGI_FORMAT_R16G16_FLOAT, ZK_DXGI_FORMAT_R16G16B16A16_FLOAT,
     ZK_DXGI_FORMAT_R32G32B32A32_FLOAT},
    {ZK_DXGI_FORMAT_R32_FLOAT, ZK_DXGI_FORMAT_R32G32_FLOAT, ZK_DXGI_FORMAT_R32G32B32A32_FLOAT,
     ZK_DXGI_FORMAT_R16G16B16A16_FLOAT},
    {ZK_DXGI_FORMAT_R8G8_UNORM, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
    {ZK_DXGI_FORMAT_R16G16_UNORM, ZK_DXGI_FORMAT_R16G16B16A16_UNORM},
    {ZK_DXGI_FORMAT_R16G16_FLOAT, ZK_DXGI_FORMAT_R16G16B16A16_FLOAT, ZK_DXGI_FORMAT_R32G32B32A32_FLOAT},
    {ZK_DXGI_FORMAT_R32G32_FLOAT, ZK_DXGI_FORMAT_R32G32B32A32_FLOAT, ZK_DXGI_FORMAT_R16G16B16A16_FLOAT},
};

}  // namespace

// Fills the format table from what the device reports through `support`. Several entries fall back
// on earlier ones, so the order of the assignments matters.
void G_D3D11_ProbeFormats(D3D11FormatSupportFn support, void* context, int32_t screenColorBits,
                          D3D11FormatTable* table) {
  const ProbeContext probe = {support, context};
  int32_t* f = table->format;
  const int32_t rgba = ZK_DXGI_FORMAT_R8G8B8A8_UNORM;

  table->screenFormat = rgba;
  table->depthTexture[0] = table->depthView[0] = ZK_DXGI_FORMAT_D16_UNORM;
  const uint32_t needDepth = ZK_D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
  if ((support(context, ZK_DXGI_FORMAT_D24_UNORM_S8_UINT) & needDepth) == needDepth) {
    // The texture is typeless and the depth view typed, so that the same memory can also be given
    // a view of another format for reading in a shader.
    table->depthTexture[1] = ZK_DXGI_FORMAT_R24G8_TYPELESS;
    table->depthView[1] = ZK_DXGI_FORMAT_D24_UNORM_S8_UINT;
  } else {
    table->depthTexture[1] = table->depthTexture[0];
    table->depthView[1] = table->depthView[0];
  }
  if ((support(context, ZK_DXGI_FORMAT_D32_FLOAT) & needDepth) == needDepth) {
    table->depthTexture[2] = ZK_DXGI_FORMAT_R32_TYPELESS;
    table->depthView[2] = ZK_DXGI_FORMAT_D32_FLOAT;
  } else {
    // Falls back to the entry before, which may itself already have fallen back to the 16-bit
    // format.
    table->depthTexture[2] = table->depthTexture[1];
    table->depthView[2] = table->depthView[1];
  }

  for (int32_t i = 0; i <= 5; i++) f[i] = rgba;
  static const int32_t k6[] = {ZK_DXGI_FORMAT_B5G6R5_UNORM, ZK_DXGI_FORMAT_B5G5R5A1_UNORM, 0};
  f[6] = FirstSupported(probe, k6, kNeedTexture, rgba);
  static const int32_t k7[] = {ZK_DXGI_FORMAT_B8G8R8X8_UNORM, 0};
  // Without this format, index 7 takes whatever index 6 ended up with, so that must be settled
  // first.
  f[7] = FirstSupported(probe, k7, kNeedTexture, f[6]);
  static const int32_t k8[] = {ZK_DXGI_FORMAT_B4G4R4A4_UNORM, 0};
  f[8] = FirstSupported(probe, k8, kNeedTexture, rgba);
  f[9] = rgba;
  static const int32_t k10[] = {ZK_DXGI_FORMAT_B5G5R5A1_UNORM, 0};
  f[10] = FirstSupported(probe, k10, kNeedTexture, rgba);
  f[11] = rgba;
  static const int32_t k12[] = {ZK_DXGI_FORMAT_BC1_UNORM, 0};
  // Falls back to the entry at index 10, which is a 16-bit format or, failing that, the 32-bit
  // one.
  f[12] = FirstSupported(probe, k12, kNeedTexture, f[10]);
  f[13] = f[9];
  static const int32_t k14[] = {ZK_DXGI_FORMAT_BC2_UNORM, 0};
  f[14] = FirstSupported(probe, k14, kNeedTexture, f[9]);
  f[15] = f[9];
  static const int32_t k16[] = {ZK_DXGI_FORMAT_BC3_UNORM, 0};
  f[16] = FirstSupported(probe, k16, kNeedTexture, f[9]);
  static const int32_t k17[] = {ZK_DXGI_FORMAT_BC7_UNORM, 0};
  f[17] = FirstSupported(probe, k17, kNeedTexture, f[9]);
  static const int32_t k18[] = {ZK_DXGI_FORMAT_BC7_UNORM_SRGB, 0};
  f[18] = FirstSupported(probe, k18, kNeedTexture, f[9]);
  // These have no common substitute: 0 stays in the table when no candidate of the chain works.
  // The unused places in each chain row are 0 and so end its list.
  for (int32_t i = 0; i < 11; i++) f[24 + i] = FirstSupported(probe, kChains[i], kNeedTexture, 0);
  static const int32_t k35[] = {ZK_DXGI_FORMAT_B5G6R5_UNORM, ZK_DXGI_FORMAT_B8G8R8X8_UNORM, rgba, 0};
  f[35] = FirstSupported(probe, k35, kNeedTarget, 0);
  static const int32_t k36[] = {ZK_DXGI_FORMAT_B8G8R8X8_UNORM, rgba, 0};
  f[36] = FirstSupported(probe, k36, kNeedTarget, 0);
  static const int32_t k37[] = {rgba, 0};
  f[37] = FirstSupported(probe, k37, kNeedTarget, 0);
  // The same chains with the stricter need, so a row can differ from its texture twin: if the
  // device samples R8 but cannot draw to it, index 27 has R8 while index 41 moves on to R8G8.
  for (int32_t i = 0; i < 11; i++) f[38 + i] = FirstSupported(probe, kChains[i], kNeedTarget, 0);
  // Must follow indices 35 and 36, since it copies one of them.
  f[49] = screenColorBits == 32 ? f[36] : f[35];
  f[50] = ZK_DXGI_FORMAT_R8_UNORM;
}

// Any format not listed, even a valid one, gives the unknown name, so the result is never null.
const char* G_D3D11_DxgiFormatName(int32_t format) {
  switch (format) {
    case ZK_DXGI_FORMAT_R32G32B32A32_FLOAT: return "DXGI_FORMAT_R32G32B32A32_FLOAT";
    case ZK_DXGI_FORMAT_R16G16B16A16_FLOAT: return "DXGI_FORMAT_R16G16B16A16_FLOAT";
    case ZK_DXGI_FORMAT_R16G16B16A16_UNORM: return "DXGI_FORMAT_R16G16B16A16_UNORM";
    case ZK_DXGI_FORMAT_R32G32_FLOAT: return "DXGI_FORMAT_R32G32_FLOAT";
    case ZK_DXGI_FORMAT_R8G8B8A8_UNORM: return "DXGI_FORMAT_R8G8B8A8_UNORM";
    case ZK_DXGI_FORMAT_R16G16_FLOAT: return "DXGI_FORMAT_R16G16_FLOAT";
    case ZK_DXGI_FORMAT_R16G16_UNORM: return "DXGI_FORMAT_R16G16_UNORM";
    case ZK_DXGI_FORMAT_R32_TYPELESS: return "DXGI_FORMAT_R32_TYPELESS";
    case ZK_DXGI_FORMAT_D32_FLOAT: return "DXGI_FORMAT_D32_FLOAT";
    case ZK_DXGI_FORMAT_R32_FLOAT: return "DXGI_FORMAT_R32_FLOAT";
    case ZK_DXGI_FORMAT_R24G8_TYPELESS: return "DXGI_FORMAT_R24G8_TYPELESS";
    case ZK_DXGI_FORMAT_D24_UNORM_S8_UINT: return "DXGI_FORMAT_D24_UNORM_S8_UINT";
    case ZK_DXGI_FORMAT_R8G8_UNORM: return "DXGI_FORMAT_R8G8_UNORM";
    case ZK_DXGI_FORMAT_R16_FLOAT: return "DXGI_FORMAT_R16_FLOAT";
    case ZK_DXGI_FORMAT_D16_UNORM: return "DXGI_FORMAT_D16_UNORM";
    case ZK_DXGI_FORMAT_R16_UNORM: return "DXGI_FORMAT_R16_UNORM";
    case ZK_DXGI_FORMAT_R8_UNORM: return "DXGI_FORMAT_R8_UNORM";
    case ZK_DXGI_FORMAT_BC1_UNORM: return "DXGI_FORMAT_BC1_UNORM";
    case ZK_DXGI_FORMAT_BC2_UNORM: return "DXGI_FORMAT_BC2_UNORM";
    case ZK_DXGI_FORMAT_BC3_UNORM: return "DXGI_FORMAT_BC3_UNORM";
    case ZK_DXGI_FORMAT_B5G6R5_UNORM: return "DXGI_FORMAT_B5G6R5_UNORM";
    case ZK_DXGI_FORMAT_B5G5R5A1_UNORM: return "DXGI_FORMAT_B5G5R5A1_UNORM";
    case ZK_DXGI_FORMAT_B8G8R8A8_UNORM: return "DXGI_FORMAT_B8G8R8A8_UNORM";
    case ZK_DXGI_FORMAT_B8G8R8X8_UNORM: return "DXGI_FORMAT_B8G8R8X8_UNORM";
    case ZK_DXGI_FORMAT_BC7_UNORM: return "DXGI_FORMAT_BC7_UNORM";
    case ZK_DXGI_FORMAT_BC7_UNORM_SRGB: return "DXGI_FORMAT_BC7_UNORM_SRGB";
    case ZK_DXGI_FORMAT_B4G4R4A4_UNORM: return "DXGI_FORMAT_B4G4R4A4_UNORM";
    default: return "DXGI_FORMAT_UNKNOWN";
  }
}

// Gives 0 for block-compressed, depth and typeless formats as well as unknown ones, so callers
// must check for 0 before using it as a row size or divisor.
int32_t G_D3D11_FormatBytesPerPixel(int32_t format) {
  switch (format) {
    case ZK_DXGI_FORMAT_R32G32B32A32_FLOAT: return 16;
    case ZK_DXGI_FORMAT_R16G16B16A16_FLOAT:
    case ZK_DXGI_FORMAT_R16G16B16A16_UNORM:
    case ZK_DXGI_FORMAT_R32G32_FLOAT: return 8;
    case ZK_DXGI_FORMAT_R8G8B8A8_UNORM:
    case ZK_DXGI_FORMAT_B8G8R8A8_UNORM:
    case ZK_DXGI_FORMAT_B8G8R8X8_UNORM:
    case ZK_DXGI_FORMAT_R16G16_FLOAT:
    case ZK_DXGI_FORMAT_R16G16_UNORM:
    case ZK_DXGI_FORMAT_R32_FLOAT: return 4;
    case ZK_DXGI_FORMAT_B5G6R5_UNORM:
    case ZK_DXGI_FORMAT_B5G5R5A1_UNORM:
    case ZK_DXGI_FORMAT_B4G4R4A4_UNORM:
    case ZK_DXGI_FORMAT_R8G8_UNORM:
    case ZK_DXGI_FORMAT_R16_FLOAT:
    case ZK_DXGI_FORMAT_R16_UNORM: return 2;
    case ZK_DXGI_FORMAT_R8_UNORM: return 1;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Rectangles.

void G_D3D11_MipLevelSize(int32_t width, int32_t height, int32_t level, int32_t* levelWidth, int32_t* levelHeight) {
  // Halves both sides per level, rounding down but not below 1: 200x30 at level 3 goes through
  // 100x15 and 50x7 to 25x3. A 32-bit size reaches 1 within 31 steps, so the cap only saves
  // pointless rounds.
  for (int32_t i = 0; i < level && i < 31; i++) {
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  *levelWidth = width;
  *levelHeight = height;
}

int32_t G_D3D11_ReadBackRect(int32_t levelWidth, int32_t levelHeight, const int32_t* rect, int32_t out[4]) {
  // No rectangle means the whole level.
  if (!rect) {
    out[0] = 0;
    out[1] = 0;
    out[2] = levelWidth;
    out[3] = levelHeight;
    return 0;
  }
  // The rectangle is left, top, right, bottom, with right and bottom exclusive. One that is empty
  // or reaches outside the level is refused, not clipped, and `out` is left alone.
  if (rect[0] < 0 || rect[1] < 0 || rect[2] > levelWidth || rect[3] > levelHeight || rect[0] >= rect[2] ||
      rect[1] >= rect[3]) {
    return -1;
  }
  for (int32_t i = 0; i < 4; i++) out[i] = rect[i];
  return 0;
}

void G_D3D11_ClipPresentRects(int32_t source[4], int32_t destination[4], int32_t backWidth, int32_t backHeight) {
  // The source edge moves by the share of the destination that falls off the back buffer,
  // measured from the destination's own left (top) edge.
  const int32_t limit[2] = {backWidth, backHeight};
  // Axis 0 handles entries 0 and 2 (left and right), axis 1 entries 1 and 3 (top and bottom). Only
  // the right and bottom edges are clipped.
  for (int32_t axis = 0; axis < 2; axis++) {
    const int32_t lo = axis, hi = axis + 2;
    // Nothing to do when the edge fits; the second test skips an empty destination, which would
    // make the divisor below 0.
    if (destination[hi] <= limit[axis] || destination[hi] <= destination[lo]) continue;
    int64_t kept = int64_t(limit[axis]) - destination[lo];
    // A destination that starts beyond the back buffer shows nothing, so the source shrinks to
    // zero size.
    if (kept < 0) kept = 0;
    const int64_t shown = int64_t(destination[hi]) - destination[lo];
    // Source 0..640 on destination 100..1380 with a limit of 800 keeps 700 of 1280, so the source
    // ends at 350. The product is made in 64 bits because it can pass the 32-bit range.
    source[hi] = int32_t(source[lo] + (int64_t(source[hi]) - source[lo]) * kept / shown);
    destination[hi] = limit[axis];
  }
}

// ---------------------------------------------------------------------------------------
// Shader packs.

int32_t G_D3D11_WalkShaderPack(const uint8_t* block, uint64_t blockSize, int32_t count, D3D11ShaderCodeSlot* slots) {
  // Clears the slots before any check, so that a failed walk leaves no old pointers behind.
  for (int32_t i = 0; i < count; i++) slots[i] = {nullptr, 0};
  // The block starts with one 2-byte size per shader, and the code follows in the same order. A
  // negative count makes this value meaningless, which the next check catches by testing the count
  // first.
  uint64_t position = uint64_t(count) * 2;
  if (count < 0 || blockSize < position) return -1;
  for (int32_t i = 0; i < count; i++) {
    // Sizes are stored low byte first and are put together byte by byte, so the block needs no
    // alignment. One shader can be at most 65535 bytes.
    uint32_t size = uint32_t(block[i * 2]) | uint32_t(block[i * 2 + 1]) << 8;
    // Size 0 marks a missing shader: its slot stays null and takes no space in the block. Sizes
    // 100, 0, 50 put the first code at 6 and the third at 106.
    if (size == 0) continue;
    // `position` never passes `blockSize`, so the subtraction cannot wrap.
    if (blockSize - position < size) {
      // A pack cut short is refused as a whole: slots already filled are emptied again.
      for (int32_t j = 0; j < count; j++) slots[j] = {nullptr, 0};
      return -1;
    }
    // The slot points into the block and copies nothing, so the block must outlive the slots.
    slots[i] = {block + position, size};
    position += size;
  }
  return 0;
}
