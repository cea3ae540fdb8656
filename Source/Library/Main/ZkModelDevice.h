// ZkModelDevice: what the two back ends' model halves compute without a device: the
// Direct3D 11 model shader tables and the choice of a shader pair, the vertex formats of
// both back ends and the writers of their vertices, the Direct3D 9 model shader index digits
// of a material, skinning and toon vertex lighting on the processor, the blending of shapes
// into a mesh's work positions and the small rules of outline width and work-buffer size.
// Pure code (ZkModelShaderTables.cpp, ZkModelVertex.cpp, ZkModelSkin.cpp): no device, no
// operating system; the back ends (Windows/ZkModelD3D11.cpp, Windows/ZkModelD3D9.cpp)
// call it with their state.
// Depends on: ZkModel (records), ZkMath.
#pragma once

#include <cstdint>

#include "ZkMath.h"
#include "ZkModel.h"

// ---------------------------------------------------------------------------------------
// Direct3D 11 model shader tables
// ---------------------------------------------------------------------------------------

// The twenty tables of the model shader pack, in pack order.
enum ModelShaderTableId : int32_t {
  MST_VS_PIXEL_LIT = 0,
  MST_PS_PIXEL_LIT_TOON1,
  MST_PS_PIXEL_LIT_TOON2,
  MST_PS_PIXEL_LIT,
  MST_PS_MATERIAL_TYPE,
  MST_VS_UNUSED,
  MST_VS_OUTLINE,
  MST_VS_SHADOW_MAP,
  MST_VS_UNLIT,
  MST_VS_LIT,
  MST_PS_SHADOW_MAP_TOON1,
  MST_PS_SHADOW_MAP_TOON2,
  MST_PS_SHADOW_MAP,
  MST_PS_UNLIT_TOON1,
  MST_PS_UNLIT_TOON2,
  MST_PS_UNUSED,
  MST_PS_UNLIT,
  MST_PS_LIT_TOON1,
  MST_PS_LIT_TOON2,
  MST_PS_LIT,
  MODEL_SHADER_TABLES
};
constexpr int32_t MODEL_SHADER_RECORDS = 2474;

struct ModelShaderTable {
  const char* name;
  int32_t pixel;    // 0 vertex shaders, 1 pixel shaders
  int32_t records;
  int32_t first;    // the table's first record in the pack
};
extern const ModelShaderTable g_ModelShaderTables[MODEL_SHADER_TABLES];

// The keys of one triangle list's shaders.
struct ModelShaderKeys {
  int32_t shadow;        // a shadow-map slot is set for drawing
  int32_t kind;          // 0 rigid, 1 four weights, 2 eight weights (3 counts as 0)
  int32_t tangent;       // the material has normal maps
  int32_t fog;           // fog mode 0-3, 0 when fog is off
  int32_t alpha;         // alpha-test variant 0-1
  int32_t materialType;  // 0-8
  int32_t layer;         // 0, or the second diffuse layer's blend kind + 1
  int32_t toonDiffuse;   // toon diffuse gradation blend kind is 2
  int32_t toonSpecular;  // toon specular gradation blend kind is 1
  int32_t sphere;        // 0 none, 1 sphere mode 2, 2 sphere mode 1
  int32_t lightCombination;  // 0-19
  int32_t lightSet;          // 0-9
  int32_t lightCount;        // lights on - 1 (0-5); -1 when none is on
};

// Light kinds (0 off, 1 point, 2 spot, 3 directional) of slots 0-2 -> 0-19 and 0-9; a
// triple that is not ordered gives 0.
int32_t VQ7_ModelLightCombination(int32_t k0, int32_t k1, int32_t k2);
int32_t VQ7_ModelLightSet(int32_t k0, int32_t k1, int32_t k2);

// The keys that a mesh's materials give (the device-dependent keys are left as they are).
void VQ7_ModelMaterialShaderKeys(const ModelMaterial* material, ModelShaderKeys* keys);

// The chosen records (pack record numbers; -1 for none). The per-pixel pair is set only with
// lighting on and a light on.
struct ModelShaderChoice {
  int32_t vertex, pixel;
  int32_t perPixelVertex, perPixelPixel;
};
// pass: 0 main, 1 outline; shadowMapDrawing: the scene goes into a shadow map.
void VQ7_D3D11_ChooseModelShaders(const ModelShaderKeys& keys, int32_t outline, int32_t shadowMapDrawing,
                                  int32_t lighting, ModelShaderChoice* out);
// The record of an entry of a table (-1 when the entry lies outside it).
int32_t VQ7_ModelShaderRecord(ModelShaderTableId table, int32_t entry);

// ---------------------------------------------------------------------------------------
// Vertex formats
// ---------------------------------------------------------------------------------------

// The per-vertex skin records of a triangle list: sizes by vertex kind (kind 3: the list's
// own stride), and where their position, normal, weights and matrix numbers lie.
constexpr int32_t MODEL_RIGID_RECORD = 32;
constexpr int32_t MODEL_FOUR_WEIGHT_RECORD = 48;
constexpr int32_t MODEL_EIGHT_WEIGHT_RECORD = 64;
int32_t VQ7_SkinRecordSize(const ModelBaseTriangleList* list);
const float* VQ7_SkinRecordPosition(int32_t kind, const uint8_t* record);
const float* VQ7_SkinRecordNormal(int32_t kind, const uint8_t* record);

// The format kind of a list: its vertex kind, 0 for kind 3, 1 for a rigid list of a packed
// base; -1 for a kind that gets no buffers.
int32_t VQ7_ModelFormatKind(int32_t vertexKind, int32_t packDraw);
// The block slot: kind x 18 + tangent x 9 + sets.
inline int32_t VQ7_ModelFormatSlot(int32_t formatKind, int32_t tangent, int32_t sets) {
  return formatKind * 18 + tangent * 9 + sets;
}

// Direct3D 11: every vertex carries two sets.
int32_t VQ7_D3D11_ModelVertexSize(int32_t tangent, int32_t kind);

// One vertex in the Direct3D 11 layout. Sets may be null (set 1 then repeats set 0, and a
// missing set 0 is 0, 0); colours are B, G, R, A bytes as stored and written R, G, B, A;
// tangent, binormal, the first and the second index/weight groups are written only when
// given. Returns the cursor past the vertex.
uint8_t* VQ7_D3D11_WriteModelVertex(uint8_t* cursor, const float* position, const float* normal,
                                    const uint8_t* diffuse, const uint8_t* specular, const float* set0,
                                    const float* set1, const float* tangent, const float* binormal,
                                    const uint8_t* indices0, const float* weights0, const uint8_t* indices1,
                                    const float* weights1);

// Direct3D 9: the 54 formats. Set count: the mesh's sets, where 0 and 1 count as 2 so
// that every block carries the two sets the model shaders read.
int32_t VQ7_D3D9_ModelFormatSets(int32_t uvSetCount);
struct ModelD3D9Format {
  int32_t stride;
  int32_t setBase;    // offset of set 0
  int32_t normal;     // offsets of the elements (-1 when absent)
  int32_t tangent;
  int32_t binormal;
  int32_t indices0, indices1, weights0, weights1;
  int32_t diffuse, specular;
  uint32_t fvf;  // 0 except for the plain rigid format
};
ModelD3D9Format VQ7_D3D9_ModelFormat(int32_t slot);
// The work vertices of the fixed-function path: position, normal, diffuse and specular
// colours, then four floats per set (the mesh's sets, 0 to 8, at least one, and two more
// where the toon lighting writes its lookups). Their stride, and the flexible vertex format
// that draws them: every set four floats, never more than the 8 sets Direct3D 9 takes (the
// stages read sets 0 to 2 only).
int32_t VQ7_D3D9_WorkVertexStride(int32_t uvSetCount);
uint32_t VQ7_D3D9_WorkVertexFVF(int32_t uvSetCount);

// The matrix-number bytes of a vertex: 3 x (number + shift), in byte arithmetic.
inline uint8_t VQ7_ModelIndexByte(uint32_t number, uint32_t shift) { return uint8_t(3u * (number + shift)); }

// The elements of list vertex v common to both back ends: the mesh vertex's colours and
// sets, the frame's normal-table vectors, the record's weights and matrix numbers.
struct ModelVertexSource {
  const float* position;
  const float* normal;    // the frame's normal, tangent and binormal
  const float* tangent;
  const float* binormal;
  const uint8_t* diffuse;
  const uint8_t* specular;
  const float* set0;  // null when the mesh has no set
  const float* set1;  // null when it has fewer than two
  uint8_t indices[8];
  float weights[8];
};
// Fills `out` for vertex v of the list (position from the record, or from `shapeWork` when
// given: six floats per mesh vertex). The matrix numbers are raised by `shift` before they
// are tripled. Returns false when the list's vertex, normal or position index lies outside
// its arrays.
bool VQ7_ModelVertexSourceOf(const ModelBaseTriangleList* list, int32_t v, uint32_t shift, const float* shapeWork,
                             ModelVertexSource* out);
// Writes vertex v in a Direct3D 9 format; false as above.
bool VQ7_D3D9_WriteModelVertex(uint8_t* vertex, const ModelD3D9Format& format, int32_t sets,
                               const ModelVertexSource& source);

// ---------------------------------------------------------------------------------------
// Device buffer blocks (both back ends)
// ---------------------------------------------------------------------------------------

// One vertex buffer and one 16-bit index buffer shared by the triangle lists of one format.
// The back end's buffers live in the device part, behind the block in the same allocation.
struct ModelVertexBufferBlock {
  int32_t vertexCount;  // reserved so far
  int32_t indexCount;
  void* vertexData;  // Direct3D 11: the system copy; Direct3D 9: the locked buffer
  void* indexData;
  int32_t stride;
  void* devicePart;
  ModelVertexBufferBlock* next;
  ModelVertexBufferBlock* prev;
};
constexpr int32_t MODEL_BLOCK_VERTEX_LIMIT = 0x60000;
constexpr int32_t MODEL_BLOCK_INDEX_LIMIT = 0xC0000;

// The slot of a list, or -1 when it gets no block.
typedef int32_t (*ModelBlockSlotFn)(const ModelBaseRecord* base, const ModelBaseTriangleList* list);
// The copies a list is stored as: its pack count in a packed base, else 1.
int32_t VQ7_ListCopies(const ModelBaseRecord* base, const ModelBaseTriangleList* list);
// Where a packed instance's matrix is read: `position` inside the instance's block of
// `stride` matrices, or the block's first matrix for a position outside it (a frame or bone
// the block has no room for), so that no copy reads its neighbour's matrices or past the
// caller's array. The caller draws nothing when the stride is not positive.
inline int32_t VQ7_PackedMatrixPosition(int32_t position, int32_t stride) {
  return position >= 0 && position < stride ? position : 0;
}
// Assigns every list its block, first vertex, first index and first outline index, opening
// blocks (with a zero-filled device part of the given size) per slot as the limits ask, and
// drops each slot's last block when it received no indices. -1 when a block cannot be
// allocated (every block is freed again then).
int32_t VQ7_AssignModelBlocks(ModelBaseRecord* base, ModelBlockSlotFn slotOf, size_t devicePartSize);
// Takes a block out of its slot's chain, leaves the lists that point to it without a block
// and frees it (its device part must be released first).
void VQ7_DropModelBlock(ModelBaseRecord* base, int32_t slot, ModelVertexBufferBlock* block);
// Frees every block and clears the chains, the counts and the lists' blocks.
void VQ7_ClearModelBlocks(ModelBaseRecord* base);
// Writes a list's triangle indices (with their pack copies) and its outline indices into the
// block's index data.
void VQ7_WriteModelBlockIndices(const ModelBaseRecord* base, const ModelBaseTriangleList* list, uint16_t* indexData);

// ---------------------------------------------------------------------------------------
// Direct3D 9 shader index digits of a material
// ---------------------------------------------------------------------------------------

struct ModelD3D9ShaderIndices {
  int32_t vertex, pixel, secondVertex, secondPixel;
};
// Applies a material's rows to the back end's base indices (types 3 to 8 clear their digits
// first). `specular` is the material's specular flag.
void VQ7_D3D9_ComposeShaderIndices(const ModelMaterial* material, int32_t specular, ModelD3D9ShaderIndices* io);
// Sets the digit of radix `radix` at `place` to 0.
inline int32_t VQ7_ClearDigit(int32_t value, int32_t place, int32_t radix) {
  return value - (value / place % radix) * place;
}

// ---------------------------------------------------------------------------------------
// Skinning and toon vertex lighting on the processor
// ---------------------------------------------------------------------------------------

void VQ7_TransformVec3By3x4F(float* out, const float* in, const Mat3x4F* m);
void VQ7_TransformDirBy3x4F(float* out, const float* in, const Mat3x4F* m);
void VQ7_TransformDirBy3x4D(float* out, const float* in, const Mat3x4D* m);

// Skins `count` vertices of a list of vertex kind 1, 2 or 3 from their records (at
// `recordStride`) through the palette (float or double matrices), writing the position at
// byte 0 and the normal at byte 12 of each output vertex (at `outStride`). Positions come
// from `positions` (three floats per vertex) when given. Matrix numbers outside the palette
// are passed over.
void VQ7_SkinVertices(int32_t kind, const uint8_t* records, int32_t recordStride, int32_t maxWeights, int32_t count,
                      ModelMatrix3x4* const* palette, int32_t paletteCount, int32_t doublePrecision,
                      const float* positions, uint8_t* out, int32_t outStride);

void ScaleRGBToMaxBrightnessF(float r, float g, float b, float* outR, float* outG, float* outB);

// The light values the toon vertex lighting reads (the back end's light records and its
// vertex-shader register mirror). Only the first MODEL_TOON_LIGHTS lights have registers.
constexpr int32_t MODEL_TOON_LIGHTS = 4;
struct ModelToonLight {
  int32_t type;  // 1 point, 2 spot, 3 directional
  float position[3];
  float direction[3];
  float theta, phi;
  float diffuse[4];   // Ld
  float specular[4];  // Ls
  float ambient[4];   // La: light ambient x material ambient
  float attenuation[3];
};
struct ModelToonLighting {
  int32_t lightCount;  // the lights in use; more than MODEL_TOON_LIGHTS count as that many
  ModelToonLight lights[MODEL_TOON_LIGHTS];
  float ambient[4];   // A0: global ambient x material ambient + emissive
  float diffuse[4];   // Md
  float specular[4];  // Ms
  float power;
  Mat4F view;
};
// Lights the work vertices of a toon list (layout: position 0, normal 12, colours 24 and 28,
// sets 1 and 2 at 48 and 64). `matrix` (row vectors) moves positions and normals first.
void VQ7_ComputeToonVertexColors(const ModelToonLighting& lighting, const ModelBaseTriangleList* list,
                                 int32_t sphereMap, uint8_t* work, int32_t workStride, int32_t renormalise,
                                 const Mat4F* matrix);

// ---------------------------------------------------------------------------------------
// Materials
// ---------------------------------------------------------------------------------------

// The colours (diffuse, ambient, specular, emissive, each times the mesh's colour scale when
// it has one) and the power of a mesh's material, in the order of the graphics core's
// material record `out` (four colours of four floats, then the power). False when the
// diffuse alpha is 1e-7 or less: the mesh is not drawn.
bool VQ7_MeshMaterialColors(const ModelMesh* mesh, float out[17]);
// The factor colour's alpha of a mesh on the 0-255 scale: its blend parameter (the override
// unless -1) times its effective opacity.
float VQ7_MeshFactorAlpha(const ModelMesh* mesh);
// The blend mode the Direct3D 11 back end is sent for a mesh's mode; -1 sends nothing.
int32_t VQ7_D3D11_SentBlendMode(int32_t mode, int32_t colorMulAlpha);

// ---------------------------------------------------------------------------------------
// Shapes, outline width, work buffer
// ---------------------------------------------------------------------------------------

// The rate of shape s of a frame (frame index f of the model); false when the shape is not
// applied (mode other than 0 and 1, or a rate below 1.0e-7).
bool VQ7_ShapeRate(const ModelRecord* model, int32_t f, int32_t s, float* rate);
// Resets the work positions of the shaped meshes of dirty frames and blends the frames'
// shapes into them; then, for each dirty frame, clears its flag and calls `written` for it.
void VQ7_BlendModelShapes(ModelRecord* model, void (*written)(void* context, ModelFrame* frame), void* context);
// The base mesh's index in the base's mesh array.
int32_t VQ7_BaseMeshIndex(const ModelBaseRecord* base, const ModelBaseMesh* mesh);

// The outline width in world units from the width, the minimum screen width and the
// on-screen span d of the width at the frame's origin.
float VQ7_OutlineWidth(float width, float minWidth, double span);
// The two world points whose screen distance is that span: the frame's origin (the
// translation of its local-to-world matrix, kept in doubles in double-precision mode) and
// that point moved by `width` along the view's first column.
void VQ7_OutlineSpanPoints(const ModelMatrix3x4* localWorld, int32_t doublePrecision, float width, const Mat4D* view,
                           Vec3D* origin, Vec3D* moved);

// The bytes the growing model work buffer allocates for a request.
inline int64_t VQ7_WorkBufferAllocation(int64_t request) { return (request + 16399) / 16 * 16; }
