// ZkGraphicsD3D11Pure: the Direct3D 11 back end's rules that need no device: the vertex
// formats and the batch's flush rule, the blend-mode table, the indices of the shared state
// objects, the constant-buffer size rule and the common buffers' growth, the fog factors,
// the light-combination tables and the standard 3D shader slots, the sample-count rule, the
// format probe, the feature-level list and capabilities, the read-back and present
// rectangles, and the walk over a shader pack's size table.
// Pure: no Windows header, no allocation, no mutable global state; the device is reached only
// through the callbacks the functions take. Depends on ZkGraphicsD3D11Types.
#pragma once

#include <cstdint>

#include "ZkGraphicsD3D11Types.h"

// ---------------------------------------------------------------------------------------
// Vertex formats and the vertex batch.

constexpr int32_t D3D11_VERTEX_NOTEX_2D = 0;
constexpr int32_t D3D11_VERTEX2D = 1;
constexpr int32_t D3D11_VERTEX_BLENDTEX_2D = 2;
constexpr int32_t D3D11_VERTEX_NOTEX_3D = 3;
constexpr int32_t D3D11_VERTEX_3D = 4;
constexpr int32_t D3D11_VERTEX3D = 5;
constexpr int32_t D3D11_VERTEX3DSHADER = 6;
constexpr int32_t D3D11_VERTEX_FORMAT_COUNT = 7;

// Bytes of the standard vertex buffer that the batch writes into. Batches follow each other
// through the buffer (each mapped without overwriting what earlier draws still read) and it
// is discarded only when the next batch no longer fits behind the last one.
constexpr int32_t D3D11_VERTEX_BATCH_BYTES = 1 << 20;
// Vertices of one batch at most (a draw call): enough for a frame of a few thousand small
// quads in one draw, and at most the vertices a 16-bit quad index can reach.
constexpr int32_t D3D11_VERTEX_BATCH_MAX_VERTICES = 32768;
// Quads of one batch at most, and the 16-bit indices (0 1 2 3 2 1 per quad of four corners)
// of the index buffer that draws them.
constexpr int32_t D3D11_VERTEX_BATCH_MAX_QUADS = D3D11_VERTEX_BATCH_MAX_VERTICES / 4;
constexpr int32_t D3D11_QUAD_INDEX_COUNT = D3D11_VERTEX_BATCH_MAX_QUADS * 6;
static_assert(D3D11_VERTEX_BATCH_MAX_VERTICES <= 65536, "quad indices are 16-bit");
// Vertices the batch draws before it hands the queued commands to the device. A device that
// draws in software collects a whole frame's triangles in memory until then; past a few MiB
// that memory is given back to the system and faulted in again every frame (a large share of
// such a frame), so long runs of batches go out in parts of about 4096 triangles. A quad
// counts its six indexed corners, and a batch of more quads than are left before the mark is
// drawn in parts, each up to the mark.
constexpr int32_t D3D11_BATCH_VERTICES_PER_FLUSH = 12288;

// Vertex size of a format (20, 28, 40, 16, 24, 48, 88); 0 for any other index.
int32_t G_D3D11_VertexFormatStride(int32_t format);
// Vertices of a format that one batch holds: the buffer's bytes divided by the stride, at
// most D3D11_VERTEX_BATCH_MAX_VERTICES; 0 for any other index.
int32_t G_D3D11_VertexBatchCapacity(int32_t format);
// The batch's vertex format for (vertex class 0 2D / 1 3D, texture mode 0, 1, 2); -1 outside.
int32_t G_D3D11_BatchVertexFormat(int32_t vertexClass, int32_t textureMode);
// 1 when a drawing function must flush before appending `count` vertices of `topology`
// (`quads` 1: quads of four corners drawn through the quad indices, 0: plain vertices) to a
// batch holding `batchCount` vertices of `batchTopology` and `batchQuads` in `vertexClass`:
// the class is not 2D, the topology or the kind of vertices differs, or the vertices would
// reach the capacity of the texture mode's 2D format. So a batch never holds more than
// capacity - 1 vertices.
int32_t G_D3D11_BatchNeedsFlush(int32_t vertexClass, int32_t batchTopology, int32_t batchQuads, int32_t batchCount,
                                int32_t textureMode, int32_t topology, int32_t quads, int32_t count);
// Fills `indices` (D3D11_QUAD_INDEX_COUNT entries) with the corners of each quad's two
// triangles, (0, 1, 2) and (3, 2, 1) of its four.
void G_D3D11_BuildQuadIndices(uint16_t* indices);
// Quads of the next draw of a batch that holds `quads` more quads, when `sinceHandOver`
// vertices were drawn since the device last had its commands handed over: all of them, or
// as many as reach D3D11_BATCH_VERTICES_PER_FLUSH (at least one). 0 when `quads` <= 0.
int32_t G_D3D11_QuadsBeforeHandOver(int32_t sinceHandOver, int32_t quads);

// ---------------------------------------------------------------------------------------
// Blend modes.

constexpr int32_t D3D11_BLEND_MODE_COUNT = 28;

// One row of the blend-mode table: the pixel-shader family (blend class), the render-target
// blend fields and whether the mode asks for the default alpha test.
struct D3D11BlendModeRow {
  int8_t blendClass;
  int8_t blendEnable;
  int8_t srcBlend, destBlend, blendOp;
  int8_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  uint8_t writeMask;
  int8_t defaultAlphaTest;
};
extern const D3D11BlendModeRow g_D3D11BlendModeTable[D3D11_BLEND_MODE_COUNT];

// The description of the shared blend state of (mode, keep-target-alpha): every target the
// mode's row; keeping the target's alpha makes the alpha part ZERO, ONE, ADD. -1 (nothing
// written) for a mode outside 0..27.
int32_t G_D3D11_BuildBlendDesc(int32_t blendMode, int32_t keepTargetAlpha, ZkD3D11BlendDesc* out);

// ---------------------------------------------------------------------------------------
// Shared state objects: the table slot a description maps to, or -1 when it is not one of
// the library's usual descriptions (it then gets a one-off object).

constexpr int32_t D3D11_BLEND_STATE_SLOTS = 56;
constexpr int32_t D3D11_DEPTH_STENCIL_STATE_SLOTS = 36;
constexpr int32_t D3D11_RASTERIZER_STATE_SLOTS = 64;
constexpr int32_t D3D11_SAMPLER_STATE_SLOTS = 11664;
constexpr int32_t D3D11_SAMPLER_COUNT = 16;

// mode x 2 + keep; -1 for the full-description mode -1 and any value out of range.
int32_t G_D3D11_BlendStateIndex(int32_t blendMode, int32_t keepTargetAlpha);
int32_t G_D3D11_DepthStencilStateIndex(const ZkD3D11DepthStencilDesc* desc);
int32_t G_D3D11_RasterizerStateIndex(const ZkD3D11RasterizerDesc* desc);
// The 18 standard filter values in order of their index; -1 for any other filter.
int32_t G_D3D11_SamplerFilterIndex(int32_t filter);
int32_t G_D3D11_SamplerStateIndex(const ZkD3D11SamplerDesc* desc);

// Core cull mode (0 none, 1, 2) to the description's CullMode and back.
int32_t G_D3D11_CullModeFromCore(int32_t coreMode);
int32_t G_D3D11_CullModeToCore(int32_t cullMode);
// The maximum anisotropy stored for a requested value: clamped to 1..16.
int32_t G_D3D11_ClampAnisotropy(int32_t value);
// Sampler filter of a draw mode (0 point, 1 bilinear, 2 anisotropic); -1 for other modes.
int32_t G_D3D11_DrawModeFilter(int32_t drawMode);

// Highest enabled light after light `light` was switched to `enable`: enabling raises it to
// the light when lower; disabling the highest lowers it to the next lower enabled light, or
// 0 when none of lights 1 and up is enabled. `enabled` holds the six flags after the change.
int32_t G_D3D11_HighestEnabledLight(const int32_t enabled[6], int32_t highest, int32_t light, int32_t enable);

// ---------------------------------------------------------------------------------------
// Buffers.

// 1 when a constant buffer of `size` bytes can be made (a multiple of 16).
int32_t G_D3D11_ConstantBufferSizeValid(uint32_t size);
// ByteWidth of a common dynamic buffer grown to hold `needed` bytes: 0 when the current
// size already holds them, else needed + 16384 rounded up to a multiple of 16; -1 when
// that does not fit 32 bits.
int64_t G_D3D11_CommonBufferGrowSize(uint32_t currentSize, uint64_t needed);
// Fog constants: end / (end - start), -1 / (end - start), density, e. Start equal to end
// (no fog range) is taken as a range of 1e-6, a step at the end distance.
void G_D3D11_FogFactors(float start, float end, float density, float out[4]);

// ---------------------------------------------------------------------------------------
// Light combinations and the standard 3D shaders.

// Sequence numbers of the non-increasing light-kind sequences, built once: six lights of
// kinds 0..3 (84 sequences), three lights of kinds 0..3 (20) and three of the reduced
// kinds 0..2 (10); -1 marks an index that is no such sequence.
struct D3D11LightTables {
  int16_t six[4096];
  uint8_t sixSequence[84][6];
  int16_t three[64];
  uint8_t threeSequence[20][3];
  int16_t reduced[27];
  uint8_t reducedSequence[10][3];
};
void G_D3D11_BuildLightTables(D3D11LightTables* tables);

// The numbers of a set of light types (0 off, 1 point, 2 spot, 3 directional; anything else
// counts as off). The light blocks keep their slot order, so the types are sorted (largest
// first) before the look-up and each shader reads its blocks' types.
int32_t G_D3D11_SixLightNumber(const D3D11LightTables* tables, const int32_t types[6]);
int32_t G_D3D11_ThreeLightNumber(const D3D11LightTables* tables, const int32_t types[3]);
// Types 1 and 2 as kind 1, type 3 as kind 2.
int32_t G_D3D11_ReducedThreeLightNumber(const D3D11LightTables* tables, const int32_t types[3]);

// Slots of the standard 3D pack (2822).
constexpr int32_t D3D11_STD3D_VS_PER_PIXEL = 0;      // 8
constexpr int32_t D3D11_STD3D_PS_PER_PIXEL = 8;      // 2352
constexpr int32_t D3D11_STD3D_VS_SHADOW = 2360;      // 2
constexpr int32_t D3D11_STD3D_VS_UNLIT = 2362;       // 4
constexpr int32_t D3D11_STD3D_VS_PER_VERTEX = 2366;  // 160
constexpr int32_t D3D11_STD3D_PS_SHADOW = 2526;      // 2
constexpr int32_t D3D11_STD3D_PS_UNLIT = 2528;       // 14
constexpr int32_t D3D11_STD3D_PS_PER_VERTEX = 2542;  // 280
constexpr int32_t D3D11_STD3D_SLOTS = 2822;
// Pack slots of the vertex and pixel shader for: s shadow map in use, g fog mode (0..3),
// P/Q/R the light numbers, b the blend class (0..6), a the alpha-test variant.
void G_D3D11_Std3DPerPixelSlots(int32_t s, int32_t g, int32_t P, int32_t b, int32_t a, int32_t* vs, int32_t* ps);
void G_D3D11_Std3DPerVertexSlots(int32_t s, int32_t g, int32_t Q, int32_t R, int32_t b, int32_t a, int32_t* vs,
                                 int32_t* ps);
void G_D3D11_Std3DUnlitSlots(int32_t g, int32_t b, int32_t a, int32_t* vs, int32_t* ps);
void G_D3D11_Std3DShadowPassSlots(int32_t a, int32_t* vs, int32_t* ps);

// ---------------------------------------------------------------------------------------
// Device creation.

// The feature levels asked for: { 11_1, 11_0 } without minimum and WARP, else every level of
// the table (11_1 down to 9_1) not below the minimum (10_0 for WARP with no minimum).
// Returns the count written to `out` (at most 7).
int32_t G_D3D11_BuildFeatureLevelList(int32_t minimumLevel, int32_t useWarp, int32_t out[7]);
// Name of a feature level ("D3D_FEATURE_LEVEL_11_1"...), "" for others.
const char* G_D3D11_FeatureLevelName(int32_t level);

// Device capabilities by feature level.
struct D3D11LevelCaps {
  int32_t maxPrimitiveCount;
  int32_t maxTextureSize;
  int32_t renderTargetCount;
  int32_t bgraVertexColors;
  int32_t powerOfTwoOnly;  // -1: left unchanged
};
D3D11LevelCaps G_D3D11_LevelCaps(int32_t level);

// The sample-count rule: lowers `count` until the device reports quality levels for the
// colour format and then for D16, and limits `quality` to one below the smaller level count.
// `levels` returns the device's quality-level count for (format, count), or -1 when the call
// fails. -1 only when a search fails and `failFlag` is set.
typedef int32_t (*D3D11QualityLevelsFn)(void* context, int32_t format, int32_t count);
int32_t G_D3D11_SampleCountRule(D3D11QualityLevelsFn levels, void* context, int32_t colorFormat, int32_t* count,
                                int32_t* quality, int32_t failFlag);

// ---------------------------------------------------------------------------------------
// Format probe.

constexpr int32_t D3D11_TEXTURE_FORMAT_INDICES = 51;

struct D3D11FormatTable {
  int32_t format[D3D11_TEXTURE_FORMAT_INDICES];
  int32_t screenFormat;
  int32_t depthTexture[3];  // 16-, 24-, 32-bit Z
  int32_t depthView[3];
};

// Support bits of a format on the device, or 0 when the call fails.
typedef uint32_t (*D3D11FormatSupportFn)(void* context, int32_t format);
// Fills the table from the candidate chains. `screenColorBits` picks index 49. Indices 19
// to 23 are left as they are.
void G_D3D11_ProbeFormats(D3D11FormatSupportFn support, void* context, int32_t screenColorBits,
                          D3D11FormatTable* table);
// Full DXGI name of a format the probe may choose ("DXGI_FORMAT_R8G8B8A8_UNORM"), else
// "DXGI_FORMAT_UNKNOWN".
const char* G_D3D11_DxgiFormatName(int32_t format);
// Bytes per pixel of the formats the back end uploads or reads (0 for compressed or others).
int32_t G_D3D11_FormatBytesPerPixel(int32_t format);

// ---------------------------------------------------------------------------------------
// Rectangles.

// Size of mip `level` of a width x height texture (halved per level, at least 1).
void G_D3D11_MipLevelSize(int32_t width, int32_t height, int32_t level, int32_t* levelWidth, int32_t* levelHeight);
// The read-back rectangle: the whole level without `rect`; else `rect` when it lies inside
// the level and is not empty. -1 when it does not (nothing may be read outside the level).
int32_t G_D3D11_ReadBackRect(int32_t levelWidth, int32_t levelHeight, const int32_t* rect, int32_t out[4]);
// Clips the present's destination to a back buffer of width x height, moving the source's
// right and bottom edges in proportion (rectangles left, top, right, bottom).
void G_D3D11_ClipPresentRects(int32_t source[4], int32_t destination[4], int32_t backWidth, int32_t backHeight);

// ---------------------------------------------------------------------------------------
// Shader packs.

// One shader's byte code inside an unpacked pack; null and 0 for an empty slot.
struct D3D11ShaderCodeSlot {
  const uint8_t* code;
  uint32_t size;
};
// Walks a pack of `count` u16 little-endian sizes followed by the codes: a non-zero size
// points its slot at the next code, 0 leaves the slot empty and moves nothing. -1 (slots
// cleared) when the table or a code runs past the block.
int32_t G_D3D11_WalkShaderPack(const uint8_t* block, uint64_t blockSize, int32_t count, D3D11ShaderCodeSlot* slots);
