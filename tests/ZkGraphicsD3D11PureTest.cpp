// The Direct3D 11 back end's device-free rules: the batch's flush rule at the capacity
// edges, the state-object indices and their "standard" tests, the constant-buffer size rule
// and the common buffers' growth, the fog factors, the light-combination tables and the
// standard 3D shader slots, the feature-level list, the sample-count rule, the format probe,
// the read-back and present rectangles, and the shader-pack walker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "ZkGraphicsD3D11Pure.h"

namespace {

// Pins the two per-format numbers the flush rule depends on. A 40-byte stride gives 1048576 / 40 =
// 26214 whole vertices, while a 20-byte stride would give 52428 and is cut to 32768. Format 7 is
// one past the last, and both lookups must answer 0 for it.
TEST(ZkGraphicsD3D11Batch, StridesCapacitiesAndBatchFormats) {
  const int32_t strides[7] = {20, 28, 40, 16, 24, 48, 88};
  // 1 MiB divided by the stride, at most the 32768 vertices that 16-bit quad indices reach.
  const int32_t capacities[7] = {32768, 32768, 26214, 32768, 32768, 21845, 11915};
  for (int32_t f = 0; f < 7; f++) {
    EXPECT_EQ(G_D3D11_VertexFormatStride(f), strides[f]);
    EXPECT_EQ(G_D3D11_VertexBatchCapacity(f), capacities[f]);
  }
  EXPECT_EQ(G_D3D11_VertexFormatStride(7), 0);
  EXPECT_EQ(G_D3D11_VertexBatchCapacity(7), 0);
  // The first argument is the vertex class, the second the texture mode, the same two values the
  // flush rule takes to find a batch's capacity. An unknown class gives -1, which is not a usable
  // format index.
  EXPECT_EQ(G_D3D11_BatchVertexFormat(0, 1), D3D11_VERTEX2D);
  EXPECT_EQ(G_D3D11_BatchVertexFormat(0, 2), D3D11_VERTEX_BLENDTEX_2D);
  EXPECT_EQ(G_D3D11_BatchVertexFormat(1, 1), D3D11_VERTEX_3D);
  EXPECT_EQ(G_D3D11_BatchVertexFormat(1, 2), D3D11_VERTEX_NOTEX_2D);
  EXPECT_EQ(G_D3D11_BatchVertexFormat(2, 0), -1);
}

// The rule answers whether the pending batch must be drawn before new vertices are appended.
// Reaching the capacity already counts as full: 32766 + 1 = 32767 fits, 32767 + 1 = 32768 flushes.
// A batch therefore holds at most its capacity minus one.
TEST(ZkGraphicsD3D11Batch, FlushRule) {
  const int32_t list = ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, strip = ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  const int32_t lines = ZK_D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
  struct Case {
    const char* what;
    // The batch fields describe what is already pending, and the fields from textureMode on
    // describe the request. With texture mode 2 the capacity is 26214, so 26212 + 4 = 26216
    // flushes and 26208 + 4 = 26212 fits.
    int32_t vertexClass, batchTopology, batchQuads, batchCount, textureMode, topology, quads, count;
    int32_t flush;
  } cases[] = {
      {"32767 VERTEX2D fit in one batch", 0, lines, 0, 32766, 1, lines, 0, 1, 0},
      {"the 32768th VERTEX2D flushes first", 0, lines, 0, 32767, 1, lines, 0, 1, 1},
      {"8191 quads of four corners fit", 0, list, 1, 8190 * 4, 1, list, 1, 4, 0},
      {"the 8192nd quad flushes first", 0, list, 1, 8191 * 4, 1, list, 1, 4, 1},
      {"blend-texture vertices use their own capacity", 0, list, 1, 26212, 2, list, 1, 4, 1},
      {"and fit below it", 0, list, 1, 26208, 2, list, 1, 4, 0},
      {"another topology flushes a nearly empty batch", 0, list, 1, 4, 1, strip, 0, 3, 1},
      {"plain vertices after quads flush", 0, list, 1, 4, 1, list, 0, 3, 1},
      {"quads after plain vertices flush", 0, list, 0, 3, 0, list, 1, 4, 1},
      {"a 3D batch always flushes", 1, list, 1, 0, 1, list, 1, 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(G_D3D11_BatchNeedsFlush(c.vertexClass, c.batchTopology, c.batchQuads, c.batchCount, c.textureMode,
                                      c.topology, c.quads, c.count),
              c.flush)
        << c.what;
  }
}

// Every quad of four corners is drawn as the triangles (0, 1, 2) and (3, 2, 1), the order of
// the six corners a quad had when it was written out whole.
TEST(ZkGraphicsD3D11Batch, QuadIndices) {
  // One extra element holds a sentinel behind the real indices. 0xABCD is 43981, above the highest
  // vertex number 32767, so a stray index written there cannot look like the sentinel.
  std::vector<uint16_t> indices(D3D11_QUAD_INDEX_COUNT + 1, 0xABCD);
  G_D3D11_BuildQuadIndices(indices.data());
  const uint16_t first[12] = {0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5};
  EXPECT_TRUE(std::equal(first, first + 12, indices.begin()));
  // The last quad starts four vertices before the maximum, so its highest corner is vertex 32767,
  // which still fits a 16-bit index.
  const uint16_t last = uint16_t(D3D11_VERTEX_BATCH_MAX_VERTICES - 4);
  const uint16_t tail[6] = {last, uint16_t(last + 1), uint16_t(last + 2), uint16_t(last + 3), uint16_t(last + 2),
                            uint16_t(last + 1)};
  // The end iterator lies behind the sentinel, so the last six real indices start seven elements
  // before it.
  EXPECT_TRUE(std::equal(tail, tail + 6, indices.end() - 7));
  EXPECT_EQ(indices.back(), 0xABCD) << "nothing written past the end";
  // The largest batch of any 2D format stays within the quads the indices cover.
  for (int32_t format = 0; format < 3; format++) {
    // The minus one mirrors the flush rule, which draws a batch before it reaches its capacity.
    // For 32768 vertices that leaves 32767 / 4 = 8191 whole quads.
    EXPECT_LE((G_D3D11_VertexBatchCapacity(format) - 1) / 4, D3D11_VERTEX_BATCH_MAX_QUADS);
  }
}

// The quads of a batch's next draw: all that are left, or as many as reach the hand-over
// mark of 12288 drawn vertices (six a quad), at least one.
TEST(ZkGraphicsD3D11Batch, QuadsBeforeHandOver) {
  // The distance to the mark is divided by six and rounded up, so the last quad may step over it.
  // From 12281 there are 7 vertices left, which takes 2 quads; from 12282 there are 6, which takes
  // 1. At or past the mark the result is still 1, so a drawing loop makes progress, while zero or
  // negative quads give 0.
  struct Case {
    int32_t since, quads, expected;
  } const cases[] = {
      {0, 5000, 2048},  {0, 2048, 2048},  {0, 2047, 2047},     {0, 1, 1},         {12000, 5000, 48},
      {12283, 9, 1},    {12282, 9, 1},    {12281, 9, 2},       {12287, 9, 1},     {12288, 9, 1},
      {20000, 9, 1},    {100, 0, 0},      {100, -3, 0},        {0, 8192, 2048},   {6, 8192, 2047},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(G_D3D11_QuadsBeforeHandOver(c.since, c.quads), c.expected) << c.since << " + " << c.quads;
  }
}

// The slot is the mode times two plus the flag for keeping the target's alpha, so 28 modes fill
// slots 0 to 55. A mode or flag outside its range gives -1 instead of the slot of some other
// state; flag 2 with mode 3, for example, would otherwise land on mode 4.
TEST(ZkGraphicsD3D11BlendModes, TableSlotsAndKeptTargetAlpha) {
  EXPECT_EQ(G_D3D11_BlendStateIndex(0, 0), 0);
  EXPECT_EQ(G_D3D11_BlendStateIndex(27, 1), 55);
  EXPECT_EQ(G_D3D11_BlendStateIndex(-1, 0), -1);  // the full-description mode
  EXPECT_EQ(G_D3D11_BlendStateIndex(28, 0), -1);
  EXPECT_EQ(G_D3D11_BlendStateIndex(3, 2), -1);

  ZkD3D11BlendDesc desc;
  ASSERT_EQ(G_D3D11_BuildBlendDesc(16, 0, &desc), 0);
  // The loop covers every render target of the description, so a builder that filled in just the
  // first one would fail here. Write mask 15 has the bits of all four colour channels.
  for (const ZkD3D11RenderTargetBlend& t : desc.RenderTarget) {
    EXPECT_EQ(t.BlendEnable, 1);
    EXPECT_EQ(t.SrcBlend, ZK_D3D11_BLEND_SRC_ALPHA);
    EXPECT_EQ(t.DestBlend, ZK_D3D11_BLEND_ONE);
    EXPECT_EQ(t.BlendOp, ZK_D3D11_BLEND_OP_REV_SUBTRACT);
    EXPECT_EQ(t.RenderTargetWriteMask, 15);
  }
  // With the keep flag set, colour still blends by the mode but alpha uses its own factors: source
  // times 0 plus target times 1, which leaves the target's alpha as it was. The last target is
  // checked because it is the easiest to miss when filling the array.
  ASSERT_EQ(G_D3D11_BuildBlendDesc(1, 1, &desc), 0);
  EXPECT_EQ(desc.RenderTarget[7].SrcBlend, ZK_D3D11_BLEND_SRC_ALPHA);
  EXPECT_EQ(desc.RenderTarget[7].SrcBlendAlpha, ZK_D3D11_BLEND_ZERO);
  EXPECT_EQ(desc.RenderTarget[7].DestBlendAlpha, ZK_D3D11_BLEND_ONE);
  EXPECT_EQ(desc.RenderTarget[7].BlendOpAlpha, ZK_D3D11_BLEND_OP_ADD);
  EXPECT_EQ(G_D3D11_BuildBlendDesc(28, 0, &desc), -1);
  EXPECT_EQ(g_D3D11BlendModeTable[21].blendClass, 6);
  EXPECT_EQ(g_D3D11BlendModeTable[0].blendEnable, 0);
}

// Builds a description that the state table can hold: stencil off, both masks full and both faces
// at keep and always. The index encodes just the three arguments, so a description that differs in
// another field needs an object of its own.
ZkD3D11DepthStencilDesc StandardDepth(int32_t enable, int32_t write, int32_t func) {
  ZkD3D11DepthStencilDesc d = {};
  d.DepthEnable = enable;
  d.DepthWriteMask = write;
  d.DepthFunc = func;
  d.StencilReadMask = d.StencilWriteMask = 255;
  d.FrontFace = {ZK_D3D11_STENCIL_OP_KEEP, ZK_D3D11_STENCIL_OP_KEEP, ZK_D3D11_STENCIL_OP_KEEP,
                 ZK_D3D11_COMPARISON_ALWAYS};
  d.BackFace = d.FrontFace;
  return d;
}

TEST(ZkGraphicsD3D11StateIndex, DepthStencil) {
  // Collects the indices to prove that no two descriptions share a slot. Two enables, two write
  // masks and nine functions make 36 different values, 0 to 35.
  std::set<int32_t> seen;
  for (int32_t e = 0; e <= 1; e++)
    for (int32_t w = 0; w <= 1; w++)
      for (int32_t f = 0; f <= 8; f++) {
        ZkD3D11DepthStencilDesc d = StandardDepth(e, w, f);
        int32_t index = G_D3D11_DepthStencilStateIndex(&d);
        EXPECT_EQ(index, e * 18 + w * 9 + f);
        seen.insert(index);
      }
  EXPECT_EQ(seen.size(), 36u);
  ZkD3D11DepthStencilDesc d = StandardDepth(1, 1, 4);
  d.StencilEnable = 1;
  EXPECT_EQ(G_D3D11_DepthStencilStateIndex(&d), -1) << "stencil on is never in the table";
  d = StandardDepth(1, 1, 4);
  d.BackFace.StencilPassOp = 2;
  EXPECT_EQ(G_D3D11_DepthStencilStateIndex(&d), -1);
  // Without a range check, function 9 would give 18 + 9 + 9 = 36, one past the last slot.
  d = StandardDepth(1, 1, 9);
  EXPECT_EQ(G_D3D11_DepthStencilStateIndex(&d), -1);
}

TEST(ZkGraphicsD3D11StateIndex, Rasterizer) {
  // The index is cull mode times 16, plus fill mode times 4, plus two low bits for depth clip and
  // multisampling. No culling (1) and solid fill (3) with both bits set give 16 + 12 + 3 = 31.
  ZkD3D11RasterizerDesc d = {ZK_D3D11_FILL_SOLID, ZK_D3D11_CULL_NONE, 0, 0, 0.0f, 0.0f, 1, 0, 1, 0};
  EXPECT_EQ(G_D3D11_RasterizerStateIndex(&d), 1 * 16 + 3 * 4 + 2 + 1);
  d.CullMode = ZK_D3D11_CULL_BACK;
  d.FillMode = ZK_D3D11_FILL_WIREFRAME;
  d.DepthClipEnable = 0;
  d.MultisampleEnable = 0;
  // Back-face culling (3) and wireframe (2) with both low bits clear give 48 + 8 = 56.
  EXPECT_EQ(G_D3D11_RasterizerStateIndex(&d), 3 * 16 + 2 * 4);
  d.DepthBias = 1;
  EXPECT_EQ(G_D3D11_RasterizerStateIndex(&d), -1);
  // The bias goes back to 0 first, so that the scissor flag alone causes the next refusal.
  d.DepthBias = 0;
  d.ScissorEnable = 1;
  EXPECT_EQ(G_D3D11_RasterizerStateIndex(&d), -1);
}

// Builds a sampler the table can hold: clamp addressing, no bias, a zero border and an unlimited
// level range. Tests change one field at a time from here to see whether it moves the index or
// takes the sampler out of the table.
ZkD3D11SamplerDesc StandardSampler(int32_t filter, uint32_t anisotropy) {
  return {filter, 3, 3, 3, 0.0f, anisotropy, ZK_D3D11_COMPARISON_ALWAYS, {0, 0, 0, 0}, -FLT_MAX, FLT_MAX};
}

TEST(ZkGraphicsD3D11StateIndex, SamplerFiltersAndSlots) {
  // Filter values have gaps, so they are first mapped to a dense position from 0 to 17. Values
  // between the listed ones, such as 2 and 84, must give -1 and not the nearest entry.
  const int32_t filters[18] = {0, 1, 4, 5, 16, 17, 20, 21, 85, 128, 129, 132, 133, 144, 145, 148, 149, 213};
  for (int32_t i = 0; i < 18; i++) EXPECT_EQ(G_D3D11_SamplerFilterIndex(filters[i]), i);
  EXPECT_EQ(G_D3D11_SamplerFilterIndex(2), -1);
  EXPECT_EQ(G_D3D11_SamplerFilterIndex(84), -1);

  ZkD3D11SamplerDesc d = StandardSampler(21, 16);
  // The index is a mixed-radix number: filter position, three address modes in base 6, then an
  // anisotropy digit in base 3, where 2 gives 1 and 16 gives 2. Filter 21 is at position 7, so
  // clamp on all axes with anisotropy 16 gives 4925.
  EXPECT_EQ(G_D3D11_SamplerStateIndex(&d), (((7 * 6 + 3) * 6 + 3) * 6 + 3) * 3 + 2);
  d = StandardSampler(213, 2);
  // Different modes on U and V prove the order of the digits, which equal modes could not show.
  // The result is 11590.
  d.AddressU = 5;
  d.AddressV = 1;
  d.AddressW = 5;
  EXPECT_EQ(G_D3D11_SamplerStateIndex(&d), (((17 * 6 + 5) * 6 + 1) * 6 + 5) * 3 + 1);
  EXPECT_LT(G_D3D11_SamplerStateIndex(&d), D3D11_SAMPLER_STATE_SLOTS);
  d = StandardSampler(0, 4);
  EXPECT_EQ(G_D3D11_SamplerStateIndex(&d), -1) << "anisotropy 4 gets a one-off object";
  d = StandardSampler(0, 1);
  d.MaxLOD = 1000.0f;
  EXPECT_EQ(G_D3D11_SamplerStateIndex(&d), -1);
  d = StandardSampler(0, 1);
  // Address modes start at 1, so 0 is refused although a base 6 digit could hold it.
  d.AddressU = 0;
  EXPECT_EQ(G_D3D11_SamplerStateIndex(&d), -1);
}

TEST(ZkGraphicsD3D11StateIndex, SmallSetterRules) {
  EXPECT_EQ(G_D3D11_CullModeFromCore(1), ZK_D3D11_CULL_BACK);
  EXPECT_EQ(G_D3D11_CullModeFromCore(2), ZK_D3D11_CULL_FRONT);
  EXPECT_EQ(G_D3D11_CullModeFromCore(5), ZK_D3D11_CULL_NONE);
  EXPECT_EQ(G_D3D11_CullModeToCore(ZK_D3D11_CULL_NONE), 0);
  EXPECT_EQ(G_D3D11_ClampAnisotropy(0), 1);
  EXPECT_EQ(G_D3D11_ClampAnisotropy(40), 16);
  EXPECT_EQ(G_D3D11_DrawModeFilter(2), ZK_D3D11_FILTER_ANISOTROPIC);
  EXPECT_EQ(G_D3D11_DrawModeFilter(3), -1);

  // The arguments are the flags, the highest light so far, the light being set and its new state.
  // The flag array already holds the new state at the time of the call, which is why it is changed
  // first.
  int32_t enabled[6] = {0, 0, 0, 1, 0, 0};
  EXPECT_EQ(G_D3D11_HighestEnabledLight(enabled, 0, 3, 1), 3);
  enabled[3] = 0;
  // The result is 0 both when light 0 is the highest and when no light is on, so a caller has to
  // read the flag to tell the two apart.
  EXPECT_EQ(G_D3D11_HighestEnabledLight(enabled, 3, 3, 0), 0) << "the only enabled light goes";
  int32_t two[6] = {1, 1, 0, 0, 1, 0};
  // Turning off the highest light makes the rule search downwards: light 5 goes, 4 is still on and
  // becomes the highest.
  EXPECT_EQ(G_D3D11_HighestEnabledLight(two, 5, 5, 0), 4);
  EXPECT_EQ(G_D3D11_HighestEnabledLight(two, 4, 1, 0), 4) << "a lower light leaves the highest";
}

// Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, so 100 fails while 96 and 2592
// (162 times 16) pass.
TEST(ZkGraphicsD3D11Buffers, ConstantBufferSizeAndCommonGrowth) {
  EXPECT_EQ(G_D3D11_ConstantBufferSizeValid(100), 0);
  EXPECT_EQ(G_D3D11_ConstantBufferSizeValid(96), 1);
  EXPECT_EQ(G_D3D11_ConstantBufferSizeValid(2592), 1);

  // A circle of 2,000 VERTEX_NOTEX_2D points needs 40,000 bytes.
  EXPECT_EQ(G_D3D11_CommonBufferGrowSize(0, 40000), 56384);
  EXPECT_EQ(G_D3D11_CommonBufferGrowSize(56384, 40000), 0) << "the next circle fits";
  // Growth adds 16384 spare bytes to the need and rounds up to 16: 56385 + 16384 = 72769 becomes
  // 72784. A need that the buffer already covers gives 0, meaning it can be kept.
  EXPECT_EQ(G_D3D11_CommonBufferGrowSize(56384, 56385), (56385 + 16384 + 15) / 16 * 16);
  EXPECT_EQ(G_D3D11_CommonBufferGrowSize(0, 96), 16480);
  // Adding the spare bytes to this need goes past 32 bits. The answer must be -1, since a wrapped
  // sum would ask for a tiny buffer.
  EXPECT_EQ(G_D3D11_CommonBufferGrowSize(0, 0xFFFFFFF0ull), -1);
}

// The first two factors turn a distance into a visibility of f[0] + distance * f[1]. For a range
// of 0 to 1500 that is 1 at distance 0 and 0 at 1500. The third is the density and the fourth the
// constant e.
TEST(ZkGraphicsD3D11Buffers, FogFactors) {
  float f[4];
  G_D3D11_FogFactors(0.0f, 1500.0f, 0.5f, f);
  EXPECT_FLOAT_EQ(f[0], 1.0f);
  EXPECT_FLOAT_EQ(f[1], -1.0f / 1500.0f);
  EXPECT_FLOAT_EQ(f[2], 0.5f);
  EXPECT_FLOAT_EQ(f[3], 2.7182817f);
  // An empty range stays finite: no fog before the end, full fog behind it.
  G_D3D11_FogFactors(100.0f, 100.0f, 1.0f, f);
  ASSERT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]));
  EXPECT_GT(f[0] + 99.0f * f[1], 1.0f);
  EXPECT_LT(f[0] + 101.0f * f[1], 0.0f);
}

TEST(ZkGraphicsD3D11Lights, SequenceTables) {
  // A light is 0 when off, 1 for point, 2 for spot and 3 for directional. The tables are indexed
  // by these types as digits, base 4 for six and three, base 3 for reduced. Entries below zero
  // carry no number and are skipped when counting.
  static D3D11LightTables t;
  G_D3D11_BuildLightTables(&t);
  std::set<int32_t> six, three, reduced;
  for (int16_t n : t.six) {
    if (n >= 0) six.insert(n);
  }
  for (int16_t n : t.three) {
    if (n >= 0) three.insert(n);
  }
  for (int16_t n : t.reduced) {
    if (n >= 0) reduced.insert(n);
  }
  // Order does not matter for shading, so the counts are those of combinations with repetition:
  // six lights of four types give 84, three of four types 20, and three of three types 10.
  EXPECT_EQ(six.size(), 84u);
  EXPECT_EQ(*six.rbegin(), 83);
  EXPECT_EQ(three.size(), 20u);
  EXPECT_EQ(reduced.size(), 10u);
  // Numbers follow the nested loops: all off is 0, all directional the last.
  EXPECT_EQ(t.six[0], 0);
  EXPECT_EQ(t.six[3 * 1024 + 3 * 256 + 3 * 64 + 3 * 16 + 3 * 4 + 3], 83);
  EXPECT_EQ(t.six[1024], 1);  // (1, 0, 0, 0, 0, 0)
  EXPECT_EQ(t.three[2 * 16 + 1 * 4 + 1], 6);  // 000, 100, 110, 111, 200, 210, 211
  for (int32_t n = 0; n < 84; n++) {
    // Checks the reverse table: the sequence stored for a number must lead back to that same
    // number, so code that goes from a number to its light types agrees with code that goes the
    // other way.
    const uint8_t* s = t.sixSequence[n];
    EXPECT_EQ(t.six[s[0] * 1024 + s[1] * 256 + s[2] * 64 + s[3] * 16 + s[4] * 4 + s[5]], n);
  }

  // Five point lights and a directional one, in any slot order, sort to 3, 1, 1, 1, 1, 1.
  const int32_t mixed[6] = {1, 1, 3, 1, 1, 1};
  const int32_t sorted[6] = {3, 1, 1, 1, 1, 1};
  EXPECT_EQ(G_D3D11_SixLightNumber(&t, mixed), G_D3D11_SixLightNumber(&t, sorted));
  // Without this check, the comparison above would also pass if both lookups failed with the same
  // negative number.
  EXPECT_GE(G_D3D11_SixLightNumber(&t, mixed), 0);
  const int32_t spotPointDirectional[3] = {2, 1, 3};
  const int32_t reducedSorted[3] = {3, 1, 1};  // 3 -> 2; 1 and 2 -> 1
  // The reduced table merges point and spot lights, so 2, 1, 3 becomes 1, 1, 2 and sorts to 2, 1,
  // 1, at index 22. The full table keeps them apart and sorts the same lights to 3, 2, 1, at index
  // 57.
  EXPECT_EQ(G_D3D11_ReducedThreeLightNumber(&t, spotPointDirectional), t.reduced[2 * 9 + 1 * 3 + 1]);
  EXPECT_EQ(G_D3D11_ReducedThreeLightNumber(&t, reducedSorted), t.reduced[2 * 9 + 1 * 3 + 1]);
  EXPECT_EQ(G_D3D11_ThreeLightNumber(&t, spotPointDirectional), t.three[3 * 16 + 2 * 4 + 1]);
  const int32_t bad[3] = {7, -1, 0};
  // Light types outside 0 to 3 must not become a table index. The lookup falls back to number 0,
  // the combination with all lights off.
  EXPECT_EQ(G_D3D11_ThreeLightNumber(&t, bad), 0);
}

// All standard 3D shaders share one slot array, divided into consecutive groups. Each function
// turns its settings into an offset within a vertex group and a pixel group, so an offset that is
// too large would silently pick a shader of the next group.
TEST(ZkGraphicsD3D11Lights, Standard3DSlots) {
  int32_t vs, ps;
  // Lighting off, fog mode 2: the third vertex shader of the unlit group.
  G_D3D11_Std3DUnlitSlots(2, 0, 0, &vs, &ps);
  EXPECT_EQ(vs, D3D11_STD3D_VS_UNLIT + 2);
  EXPECT_EQ(ps, D3D11_STD3D_PS_UNLIT);
  G_D3D11_Std3DUnlitSlots(3, 6, 1, &vs, &ps);
  // The pixel offset is the second argument times two plus the third: 6 * 2 + 1 = 13.
  EXPECT_EQ(ps, D3D11_STD3D_PS_UNLIT + 13);
  // Every group's last entry is its last slot.
  G_D3D11_Std3DPerPixelSlots(1, 3, 83, 6, 1, &vs, &ps);
  EXPECT_EQ(vs, D3D11_STD3D_VS_PER_PIXEL + 7);
  // The largest arguments must land exactly one slot before the next group starts. This ties the
  // group constants to the offset formula, so a change to either one alone fails here.
  EXPECT_EQ(ps, D3D11_STD3D_VS_SHADOW - 1);
  G_D3D11_Std3DPerVertexSlots(1, 3, 19, 9, 6, 1, &vs, &ps);
  EXPECT_EQ(vs, D3D11_STD3D_PS_SHADOW - 1);
  EXPECT_EQ(ps, D3D11_STD3D_SLOTS - 1);
  G_D3D11_Std3DShadowPassSlots(1, &vs, &ps);
  EXPECT_EQ(vs, D3D11_STD3D_VS_SHADOW);
  EXPECT_EQ(ps, D3D11_STD3D_PS_SHADOW + 1);
}

TEST(ZkGraphicsD3D11Device, FeatureLevelListsAndCapabilities) {
  // Seven elements hold the longest list, from 11_1 down to 9_1. The function returns how many it
  // filled in, and entries beyond that count are not to be read.
  int32_t levels[7];
  ASSERT_EQ(G_D3D11_BuildFeatureLevelList(0, 0, levels), 2);
  EXPECT_EQ(levels[0], 0xb100);
  EXPECT_EQ(levels[1], 0xb000);
  ASSERT_EQ(G_D3D11_BuildFeatureLevelList(0, 1, levels), 4) << "WARP without minimum: down to 10_0";
  EXPECT_EQ(levels[3], 0xa000);
  // An explicit minimum extends the list down to that level, highest first: 11_1, 11_0, 10_1,
  // 10_0, 9_3. Direct3D takes the first level in the list that the device supports, so the order
  // matters.
  ASSERT_EQ(G_D3D11_BuildFeatureLevelList(0x9300, 0, levels), 5);
  EXPECT_EQ(levels[4], 0x9300);
  EXPECT_STREQ(G_D3D11_FeatureLevelName(0xb100), "D3D_FEATURE_LEVEL_11_1");

  const D3D11LevelCaps c11 = G_D3D11_LevelCaps(0xb000), c10 = G_D3D11_LevelCaps(0xa100),
                       c93 = G_D3D11_LevelCaps(0x9300), c91 = G_D3D11_LevelCaps(0x9100);
  EXPECT_EQ(c11.maxTextureSize, 16384);
  EXPECT_EQ(c10.maxTextureSize, 8192);
  EXPECT_EQ(c93.renderTargetCount, 4);
  EXPECT_EQ(c93.bgraVertexColors, 0);
  EXPECT_EQ(c93.powerOfTwoOnly, -1);
  EXPECT_EQ(c91.maxPrimitiveCount, 0xFFFF);
  EXPECT_EQ(c11.maxPrimitiveCount, 0x7FFFFFFF);
}

// A device reporting quality levels per (format, count).
struct FakeLevels {
  std::map<std::pair<int32_t, int32_t>, int32_t> levels;
  std::vector<std::pair<int32_t, int32_t>> asked;
};
// Stands in for the device's quality-level query. The context pointer carries the fake device, and
// a pair that is not listed reports 0 levels, which in Direct3D means that the sample count is
// unsupported.
int32_t AskLevels(void* context, int32_t format, int32_t count) {
  FakeLevels* fake = static_cast<FakeLevels*>(context);
  fake->asked.push_back({format, count});
  auto it = fake->levels.find({format, count});
  return it == fake->levels.end() ? 0 : it->second;
}

TEST(ZkGraphicsD3D11Device, SampleCountRule) {
  FakeLevels fake;
  fake.levels[{ZK_DXGI_FORMAT_R8G8B8A8_UNORM, 4}] = 8;
  fake.levels[{ZK_DXGI_FORMAT_D16_UNORM, 4}] = 3;
  // Eight samples are not supported, so the count drops to 4, which both the colour format and the
  // D16 depth format offer. They report 8 and 3 levels, so the highest common quality is 2 and the
  // requested 30 is cut to it. Count and quality are changed in place.
  int32_t count = 8, quality = 30;
  EXPECT_EQ(G_D3D11_SampleCountRule(AskLevels, &fake, ZK_DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(quality, 2) << "no higher than both level counts minus 1";

  count = 1;
  quality = 5;
  EXPECT_EQ(G_D3D11_SampleCountRule(AskLevels, &fake, ZK_DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0), 0);
  EXPECT_EQ(quality, 0);

  FakeLevels none;
  count = 8;
  quality = 1;
  EXPECT_EQ(G_D3D11_SampleCountRule(AskLevels, &none, ZK_DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(quality, 0);
  // The count is set again because the call before wrote 1 into it. With the last argument at 1,
  // the rule reports failure instead of falling back to a single sample.
  count = 8;
  EXPECT_EQ(G_D3D11_SampleCountRule(AskLevels, &none, ZK_DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 1), -1);
}

// A device whose support bits come from a table (absent formats: the call fails).
std::map<int32_t, uint32_t> g_support;
// Ignores the context and reads the global table, so a test has to fill g_support before it
// probes.
uint32_t Support(void*, int32_t format) {
  auto it = g_support.find(format);
  return it == g_support.end() ? 0 : it->second;
}

TEST(ZkGraphicsD3D11Device, FormatProbe) {
  // RT includes the texture bit, since a draw target is also sampled as a texture. A format with T
  // alone must be passed over for the draw-target rows.
  const uint32_t T = ZK_D3D11_FORMAT_SUPPORT_TEXTURE2D, RT = T | ZK_D3D11_FORMAT_SUPPORT_RENDER_TARGET,
                 D = ZK_D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
  struct Case {
    const char* what;
    std::map<int32_t, uint32_t> support;
    int32_t colorBits;
    std::vector<std::pair<int32_t, int32_t>> expected;  // index, format
  } cases[] = {
      {"a full device",
       {{ZK_DXGI_FORMAT_B5G6R5_UNORM, T}, {ZK_DXGI_FORMAT_B8G8R8X8_UNORM, RT}, {ZK_DXGI_FORMAT_R8G8B8A8_UNORM, RT},
        {ZK_DXGI_FORMAT_B4G4R4A4_UNORM, T}, {ZK_DXGI_FORMAT_B5G5R5A1_UNORM, T}, {ZK_DXGI_FORMAT_BC1_UNORM, T},
        {ZK_DXGI_FORMAT_R8_UNORM, RT}, {ZK_DXGI_FORMAT_D24_UNORM_S8_UINT, D}, {ZK_DXGI_FORMAT_D32_FLOAT, D}},
       32,
       {{6, ZK_DXGI_FORMAT_B5G6R5_UNORM},
        {7, ZK_DXGI_FORMAT_B8G8R8X8_UNORM},
        {12, ZK_DXGI_FORMAT_BC1_UNORM},
        {13, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
        {27, ZK_DXGI_FORMAT_R8_UNORM},
        {35, ZK_DXGI_FORMAT_B8G8R8X8_UNORM},  // B5G6R5 is a texture only
        {36, ZK_DXGI_FORMAT_B8G8R8X8_UNORM},
        {49, ZK_DXGI_FORMAT_B8G8R8X8_UNORM},
        {50, ZK_DXGI_FORMAT_R8_UNORM}}},
      {"no B8G8R8X8, no BC1, no 16-bit colour: the fallbacks",
       {{ZK_DXGI_FORMAT_R8G8B8A8_UNORM, RT}, {ZK_DXGI_FORMAT_B5G5R5A1_UNORM, T}},
       16,
       {{6, ZK_DXGI_FORMAT_B5G5R5A1_UNORM},
        {7, ZK_DXGI_FORMAT_B5G5R5A1_UNORM},  // index 6's format
        {8, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
        {12, ZK_DXGI_FORMAT_B5G5R5A1_UNORM},  // index 10's format
        {16, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
        {24, 0},
        {27, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
        {35, ZK_DXGI_FORMAT_R8G8B8A8_UNORM},
        {49, ZK_DXGI_FORMAT_R8G8B8A8_UNORM}}},
      {"nothing renders: the draw-target rows stay 0",
       {{ZK_DXGI_FORMAT_R8G8B8A8_UNORM, T}, {ZK_DXGI_FORMAT_R32_FLOAT, T}},
       32,
       {{30, ZK_DXGI_FORMAT_R32_FLOAT}, {35, 0}, {36, 0}, {37, 0}, {44, 0}, {49, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_support = c.support;
    D3D11FormatTable table;
    // Fills the table with a pattern first, so that each 32-bit entry reads 0x7F7F7F7F. This tells
    // an entry the probe set to 0 from one it did not touch, which a zeroed table could not.
    std::memset(&table, 0x7F, sizeof(table));
    G_D3D11_ProbeFormats(Support, nullptr, c.colorBits, &table);
    for (auto [index, format] : c.expected) EXPECT_EQ(table.format[index], format) << "index " << index;
    for (int32_t i = 19; i <= 23; i++) EXPECT_EQ(table.format[i], 0x7F7F7F7F) << "index " << i << " is left alone";
    EXPECT_EQ(table.screenFormat, ZK_DXGI_FORMAT_R8G8B8A8_UNORM);
  }
  // Depth: D24S8 and D32 when they hold depth, else the narrower pair.
  g_support = {{ZK_DXGI_FORMAT_D24_UNORM_S8_UINT, D}};
  D3D11FormatTable table = {};
  G_D3D11_ProbeFormats(Support, nullptr, 32, &table);
  // Row 0 is D16 although the fake device lists no support for it. Row 1 pairs a typeless texture
  // with a typed depth view, since a D24S8 texture could not also be read by a shader. Row 2 falls
  // back to D24S8 because D32 is absent.
  EXPECT_EQ(table.depthTexture[0], ZK_DXGI_FORMAT_D16_UNORM);
  EXPECT_EQ(table.depthTexture[1], ZK_DXGI_FORMAT_R24G8_TYPELESS);
  EXPECT_EQ(table.depthView[1], ZK_DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(table.depthView[2], ZK_DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_STREQ(G_D3D11_DxgiFormatName(ZK_DXGI_FORMAT_B8G8R8X8_UNORM), "DXGI_FORMAT_B8G8R8X8_UNORM");
  EXPECT_STREQ(G_D3D11_DxgiFormatName(12345), "DXGI_FORMAT_UNKNOWN");
}

TEST(ZkGraphicsD3D11Rectangles, ReadBackStaysInsideTheLevel) {
  int32_t w, h;
  // Each level halves the size and rounds down, but not below 1: 100 >> 3 is 12, while 7 >> 3 is 0
  // and becomes 1.
  G_D3D11_MipLevelSize(100, 7, 3, &w, &h);
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 1);
  int32_t out[4];
  const int32_t rect[4] = {10, 20, 110, 70};
  ASSERT_EQ(G_D3D11_ReadBackRect(200, 100, rect, out), 0);
  EXPECT_EQ(out[2] - out[0], 100);
  EXPECT_EQ(out[3] - out[1], 50);
  ASSERT_EQ(G_D3D11_ReadBackRect(64, 32, nullptr, out), 0);
  EXPECT_EQ(out[2], 64);
  // One rectangle for each way to fail: right edge past 200, negative left edge, no width, and
  // bottom edge past 100. Right and bottom are exclusive, so 200 and 100 themselves would be
  // allowed.
  const int32_t bad[][4] = {{10, 20, 201, 70}, {-1, 0, 10, 10}, {5, 5, 5, 10}, {0, 0, 10, 101}};
  for (const auto& r : bad) EXPECT_EQ(G_D3D11_ReadBackRect(200, 100, r, out), -1);
}

TEST(ZkGraphicsD3D11Rectangles, PresentClipScalesFromTheLeftEdges) {
  // Destination 100..500 of a 400-wide back buffer, source 0..200: the source keeps what
  // maps onto 100..400, three quarters.
  int32_t source[4] = {0, 0, 200, 100}, dest[4] = {100, 0, 500, 100};
  // Both rectangles are changed in place. The destination keeps 300 of its 400 columns, so the
  // source keeps 200 * 300 / 400 = 150. Scaling by the right edges alone, 400 / 500, would give
  // 160 and stretch the picture.
  G_D3D11_ClipPresentRects(source, dest, 400, 300);
  EXPECT_EQ(dest[2], 400);
  EXPECT_EQ(source[2], 150);
  EXPECT_EQ(source[3], 100);
  // With both left edges 0 the rule is the plain ratio.
  int32_t s2[4] = {0, 0, 640, 480}, d2[4] = {0, 0, 1280, 960};
  G_D3D11_ClipPresentRects(s2, d2, 800, 600);
  EXPECT_EQ(s2[2], 400);
  EXPECT_EQ(s2[3], 300);
  EXPECT_EQ(d2[3], 600);
  // A destination that already fits must leave the source as it is, with no rounding loss.
  int32_t s3[4] = {0, 0, 640, 480}, d3[4] = {0, 0, 640, 480};
  G_D3D11_ClipPresentRects(s3, d3, 640, 480);
  EXPECT_EQ(s3[2], 640);
}

TEST(ZkGraphicsD3D11ShaderPack, WalkerSkipsEmptySlotsAndStopsAtTheEnd) {
  // Sizes 3, 0, 2: the empty slot moves nothing, so slot 2 starts right behind slot 0.
  std::vector<uint8_t> block = {3, 0, 0, 0, 2, 0, 'a', 'b', 'c', 'd', 'e'};
  D3D11ShaderCodeSlot slots[3];
  ASSERT_EQ(G_D3D11_WalkShaderPack(block.data(), block.size(), 3, slots), 0);
  // The slots point into the block itself, so the block has to outlive them.
  EXPECT_EQ(slots[0].code, block.data() + 6);
  EXPECT_EQ(slots[0].size, 3u);
  EXPECT_EQ(slots[1].code, nullptr);
  EXPECT_EQ(slots[1].size, 0u);
  EXPECT_EQ(slots[2].code, block.data() + 9);
  EXPECT_EQ(slots[2].size, 2u);
  // A code that runs past the block, or a table longer than the block, is refused.
  EXPECT_EQ(G_D3D11_WalkShaderPack(block.data(), block.size() - 1, 3, slots), -1);
  // Slot 0 would still have fitted, yet it is cleared too: after a refusal no slot keeps a pointer
  // from a partly walked pack.
  EXPECT_EQ(slots[0].code, nullptr);
  EXPECT_EQ(G_D3D11_WalkShaderPack(block.data(), 5, 3, slots), -1);
  // A pack with nothing but empty slots is valid even though no bytes follow its size table.
  const std::vector<uint8_t> empty = {0, 0, 0, 0};
  ASSERT_EQ(G_D3D11_WalkShaderPack(empty.data(), empty.size(), 2, slots), 0);
  EXPECT_EQ(slots[1].size, 0u);
}

}  // namespace
