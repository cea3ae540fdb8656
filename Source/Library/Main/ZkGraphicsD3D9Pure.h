// ZkGraphicsD3D9Pure: the Direct3D 9 back end's fixed tables and rules, kept apart from the
// device so that they can be checked on their own: the blend-mode table, the texture-stage
// programs (generated from their pattern), the batch slots and vertex input kinds, the
// vertex declarations, the texture-format survey, the draw-flags rules, the border-wipe
// bands, the circle walks, the multisample probe and the vertical-blank timing.
// Pure: no Windows header; the device, the log and the clock are reached through arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZkGraphicsD3D9Types.h"
#include "ZkGraphicsDraw.h"

// ---------------------------------------------------------------------------------------
// Draw flags (`D3D9DrawFlags`): what a draw is, as the draw preparation reads it.

constexpr uint32_t D3D9_DRAW_TRANSPARENT = 0x1;
constexpr uint32_t D3D9_DRAW_WHOLE_PIXELS = 0x2;
constexpr uint32_t D3D9_DRAW_GOURAUD = 0x8;
constexpr uint32_t D3D9_DRAW_VERTEX_COLOR = 0x20;
constexpr uint32_t D3D9_DRAW_VERTEX_ALPHA = 0x40;
constexpr uint32_t D3D9_DRAW_FOG = 0x80;
constexpr uint32_t D3D9_DRAW_SHADER = 0x100;
constexpr uint32_t D3D9_DRAW_LIT = 0x200;
constexpr uint32_t D3D9_DRAW_SPECULAR = 0x400;
constexpr uint32_t D3D9_DRAW_3D = 0x800;
constexpr uint32_t D3D9_DRAW_ADDRESS = 0x1000;
constexpr uint32_t D3D9_DRAW_KEEP_SHADERS = 0x2000;
constexpr uint32_t D3D9_DRAW_CULL = 0x4000;
constexpr uint32_t D3D9_DRAW_TEXTURED = 0x8000;
constexpr uint32_t D3D9_DRAW_TEXTURE_ALPHA = 0x10000;
constexpr uint32_t D3D9_DRAW_TEXTURE_ALPHA_TEST = 0x20000;
// Untextured 2D shapes.
constexpr uint32_t D3D9_DRAW_UNTEXTURED_2D = D3D9_DRAW_VERTEX_COLOR;

// The texture-alpha flags of a draw: both 0 unless the draw is textured and transparent and
// its texture has alpha; then a blending mode, or bilinear drawing off whole pixels, blends
// the texture's alpha, and otherwise each flag follows its texture-alpha bit.
void G_D3D_TextureAlphaFlags(uint32_t flags, int32_t blendMode, int32_t drawMode, int32_t* alphaBlend,
                             int32_t* alphaTest);

// ---------------------------------------------------------------------------------------
// Blend modes.

struct D3D9BlendModeRow {
  int32_t srcBlend, destBlend, blendOp;
  int32_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  int32_t blendClass;          // 0-6, the colour treatment
  int32_t blendOn;
  int32_t separateAlpha;
  int32_t unused;
  int32_t alphaTestWithBlend;  // a blending row keeps the "greater than 0" alpha test
};
constexpr int32_t D3D9_BLEND_MODE_COUNT = 28;
extern const D3D9BlendModeRow g_D3D9BlendModeTable[D3D9_BLEND_MODE_COUNT];

constexpr int32_t D3D9_BLEND_CLASS_COUNT = 7;

// ---------------------------------------------------------------------------------------
// Texture-stage programs.

// One texture stage; -1 in any field: the state is not sent. The texture field holds a
// texture, or a Graph or ShadowMap handle in its low 32 bits when the caller says so.
struct D3D9StageEntry {
  IDirect3DBaseTexture9* texture;
  int32_t texCoordIndex;
  int32_t resultToTemp;  // 0: D3DTA_CURRENT, other: D3DTA_TEMP
  int16_t alphaArg1, alphaArg2, alphaOp;
  int16_t colorArg1, colorArg2, colorOp;
};

constexpr int32_t D3D9_STAGES = 16;

// A blend state a caller builds itself (`D3D9UserBlendInfo`): the six blend values may be
// -1 (not sent).
struct D3D9UserBlendInfo {
  int32_t alphaTestEnable, alphaRef, alphaFunc;
  int32_t alphaBlendEnable, separateAlphaEnable;
  uint32_t textureFactor;
  int32_t srcBlend, destBlend, blendOp;
  int32_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  uint32_t stageCount;  // at most 16
  D3D9StageEntry stages[D3D9_STAGES];
};

// A stage program: the active stages, then one disabling stage; the texture fields say
// which texture the stage samples (D3D9_STAGE_TEXTURE_*).
struct D3D9StageProgram {
  int32_t stageCount;  // 0-6
  D3D9StageEntry stages[D3D9_STAGES];
};

// What a program stage's texture field names.
constexpr uintptr_t D3D9_STAGE_TEXTURE_NONE = 0;
constexpr uintptr_t D3D9_STAGE_TEXTURE_DRAW = 1;
constexpr uintptr_t D3D9_STAGE_TEXTURE_BLEND = 2;
inline uintptr_t D3D9_StageTextureKind(const D3D9StageEntry& e) { return reinterpret_cast<uintptr_t>(e.texture); }

// Blend-graph slots: 0 none, 1 cross-fade, 2 border wipe, 3 multiply by the blend alpha.
constexpr int32_t D3D9_BLEND_SLOTS = 4;
// Texture-alpha kinds: 0 the texture's alpha is not used, 1 blended, 2 tested.
constexpr int32_t D3D9_ALPHA_KINDS = 3;
constexpr int32_t D3D9_STAGE_PROGRAM_COUNT = D3D9_BLEND_CLASS_COUNT * D3D9_BLEND_SLOTS * 2 * 2 * D3D9_ALPHA_KINDS;

// Program ((((class x 4 + slot) x 2 + vertex colour) x 2 + vertex alpha) x 3 + alpha kind).
const D3D9StageProgram* G_D3D_StageProgram(int32_t blendClass, int32_t slot, int32_t vertexColor, int32_t vertexAlpha,
                                           int32_t alphaKind);
// Untextured drawing of a class on the fixed path (classes 3 and 6 sample the white texture
// on stage 0).
const D3D9StageProgram* G_D3D_UntexturedStageProgram(int32_t blendClass);
// Untextured subtractive drawing without a hardware reverse-subtract.
const D3D9StageProgram* G_D3D_SubtractiveStageProgram();

// ---------------------------------------------------------------------------------------
// Border wipe (blend-graph type 1) with a soft edge: the texture factor's alpha and the
// operations of stage 0 and stage 1.

struct D3D9WipeBand {
  int32_t alpha;       // 0-255, the texture factor's alpha
  int32_t subtract;    // stage 0 subtracts the factor (else adds it)
  int32_t stage1Op;    // MODULATE, MODULATE2X or MODULATE4X
  float scale;         // 1, 2 or 4
};
// E: border position 0-255, R: range above 1.
D3D9WipeBand G_D3D_WipeBand(int32_t borderPosition, int32_t range);

// ---------------------------------------------------------------------------------------
// Vertex batch slots and vertex input kinds.

struct D3D9BatchSlot {
  int32_t stride;
  int32_t capacity;   // vertices
  int32_t buffer;     // 0-3 (A-D), -1 none
  int32_t inputKind;  // `D3D9VertexInputKind`
};
constexpr int32_t D3D9_BATCH_SLOTS = 6;
extern const D3D9BatchSlot g_D3D9BatchSlots[D3D9_BATCH_SLOTS];
constexpr int32_t D3D9_BATCH_BUFFER_BYTES[4] = {64512, 65536, 65536, 65536};

struct D3D9VertexInputKind {
  uint32_t fvf;
  int32_t fvfOnly;  // always drawn with the FVF
};
constexpr int32_t D3D9_VERTEX_INPUT_KINDS = 10;
extern const D3D9VertexInputKind g_D3D9VertexInputKinds[D3D9_VERTEX_INPUT_KINDS];

// Primitives in n vertices of a primitive type (0 for an unknown type).
uint32_t G_D3D_PrimitiveCount(int32_t type, int32_t vertices);

// ---------------------------------------------------------------------------------------
// Vertex declarations: 12 base declarations (kinds 0-9, then the two user layouts) and 54
// model declarations. Each writer fills `out` (room for 20 elements) including the closing
// element and returns the element count without it; `size` gets the vertex size.

constexpr int32_t D3D9_BASE_DECLARATIONS = 12;
constexpr int32_t D3D9_MODEL_DECLARATIONS = 54;
constexpr int32_t D3D9_DECLARATION_ELEMENTS = 20;
int32_t G_D3D_BaseDeclarationElements(int32_t slot, ZkD3D9VertexElement* out, int32_t* size);
// slot = tangent x 27 + skinning x 9 + texture coordinates (t 0-1, s 0-2, k 0-8).
int32_t G_D3D_ModelDeclarationElements(int32_t slot, ZkD3D9VertexElement* out, int32_t* size);

// ---------------------------------------------------------------------------------------
// Device survey.

// A narrow (ASCII) text as wide text, for the log's wide format.
struct D3D9WideText {
  ZkWChar text[512];
  explicit D3D9WideText(const char* s) {
    size_t i = 0;
    for (; s[i] && i + 1 < sizeof(text) / sizeof(text[0]); i++) text[i] = ZkWChar(uint8_t(s[i]));
    text[i] = 0;
  }
};

// Answers whether a format can be used: 0 accepted, anything else refused. For the texture
// survey `usage` is 0 or D3DUSAGE_RENDERTARGET (1); the depth survey passes 0.
struct D3D9FormatCheck {
  void* context;
  int32_t (*check)(void* context, uint32_t usage, int32_t format);
};

constexpr int32_t D3D9_TEXTURE_FORMATS = 51;
// Fills the texture-format table (`D3D9TextureFormatTable`) and logs each choice; -1, with
// its line, when a mandatory colour format is missing (the rows after it are then left).
int32_t G_D3D_SurveyTextureFormats(const D3D9FormatCheck* check, int32_t backBufferFormat, int32_t colorBits,
                                   int32_t table[D3D9_TEXTURE_FORMATS]);
// Fills the depth formats for 16, 24 and 32 bits (`D3D9DepthFormatTable`) and logs them; the
// 32-bit entry keeps its value when no depth format is accepted.
void G_D3D_ChooseDepthFormats(const D3D9FormatCheck* check, int32_t depth[3]);
// The pixel layout of a D3DFORMAT in memory (25 formats), or null.
const ColorFormat* G_D3D_GetPresetColorFormat(int32_t format);
// "D3DFMT_..." for the formats the survey names ("" for others).
const char* G_D3D_FormatName(int32_t format);

// The multisample probe: lowers *count until the colour format and then D16 accept it and
// keeps *quality at most min(levels) - 1. `query` returns an HRESULT and the quality levels.
typedef int32_t (*D3D9MultiSampleQuery)(void* context, int32_t format, int32_t count, uint32_t* levels);
int32_t G_D3D_MultiSampleProbe(D3D9MultiSampleQuery query, void* context, int32_t format, int32_t* count,
                               uint32_t* quality, int32_t noLowering);

// ---------------------------------------------------------------------------------------
// Vertical-blank timing (DirectDraw 7 waits), over a clock of performance-counter ticks.

struct D3D9VBlankPort {
  void* context;
  uint64_t (*now)(void* context);
  uint64_t (*msToTicks)(void* context, int32_t ms);
  void (*waitBlank)(void* context);
  void (*sleep)(void* context, int32_t ms);
};
// Waits for the next blank, sleeping first while it is far.
void G_D3D_WaitNextVBlankWith(const D3D9VBlankPort* port, int64_t interval, uint64_t* lastTime);
// Measures the interval (-1 when no run of 10 steady intervals came within 60 tries), then
// waits for one blank.
void G_D3D_MeasureVBlankWith(const D3D9VBlankPort* port, int64_t* interval, uint64_t* lastTime);

// ---------------------------------------------------------------------------------------
// Circles. The walks hand over whole-pixel points and spans already clipped to the draw
// area (left, top, right, bottom; right and bottom exclusive).

struct D3D9CircleSink {
  void* context;
  void (*point)(void* context, int32_t x, int32_t y);
  // Pixels left .. right - 1 of a row.
  void (*span)(void* context, int32_t left, int32_t right, int32_t y);
};
// The outline of a circle; shiftX / shiftY move the right / lower half one pixel in.
void G_D3D_CircleOutlinePoints(int32_t cx, int32_t cy, int32_t r, int32_t shiftX, int32_t shiftY,
                               const int32_t area[4], const D3D9CircleSink* sink);
// A filled circle as one span per row at most; `rowFlags` holds one cleared byte per row up
// to the area's bottom and marks the rows drawn.
void G_D3D_CircleFillSpans(int32_t cx, int32_t cy, int32_t r, int32_t shiftX, int32_t shiftY, const int32_t area[4],
                           uint8_t* rowFlags, const D3D9CircleSink* sink);
// A ring from the graphics core's span table (rows top .. bottom - 1 of the area).
void G_D3D_CircleThickSpans(const CircleSpan* table, const int32_t area[4], const D3D9CircleSink* sink);

// ---------------------------------------------------------------------------------------
// Shader files of the base archive.

// "ps_nonetex_type<t>_ach<a>.pso".
void G_D3D_UntexturedShaderName(int32_t type, int32_t ach, char out[64]);
// "ps_blend<b>_type<t>_igcolor<c>_igtalpha<g>_ach<a>.pso".
void G_D3D_BlendShaderName(int32_t blend, int32_t type, int32_t igColor, int32_t igAlpha, int32_t ach, char out[64]);
// "ps_mask_blend_use_grhandle_ch<a|r|g|b>[_reverse].pso".
void G_D3D_MaskShaderName(int32_t channel, int32_t reverse, char out[64]);
