// ZkGraphicsShader: the device-independent half of the graphics core's Shader, VertexBuffer,
// IndexBuffer, ShaderConstantBuffer and ShadowMap handles: their creation, the user shader
// selections and texture-stage bindings the back ends read when they prepare a draw, the
// buffer data writes, the draws made with the user's shaders, and the shadow-map light and
// pass (aiming the light, fitting its projection around an area, saving and restoring the
// draw settings around a pass).
// The records and their handle callbacks are in ZkGraphicsGraph.h; the public calls are in
// Morvane.h (section "Graphics: shaders, buffers and shadow maps").
// Pure: no Windows header. Device work goes through the dispatch layer (ZkGraphicsHw.h).
// Depends on: ZkHandle, ZkASyncLoad (queued shader creation), ZkGraphics (state, transforms,
// draw screens), ZkMask (the mask switch a pass saves).
#pragma once

#include <cstdint>

#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"

// Shader kinds (ShaderRecord.kind).
constexpr int32_t SHADER_KIND_VERTEX = 0;
constexpr int32_t SHADER_KIND_PIXEL = 1;
constexpr int32_t SHADER_KIND_GEOMETRY = 2;

// Vertex types of VertexBuffer handles and their vertex formats (the vertex-format numbers of
// the back ends: 5 VERTEX3D, 6 VERTEX3DSHADER).
constexpr int32_t VERTEX_BUFFER_TYPE_3D = 0;        // VERTEX3D, 48 bytes
constexpr int32_t VERTEX_BUFFER_TYPE_3D_SHADER = 1;  // VERTEX3DSHADER, 88 bytes
// Index types of IndexBuffer handles.
constexpr int32_t INDEX_BUFFER_TYPE_16 = 0;
constexpr int32_t INDEX_BUFFER_TYPE_32 = 1;

// Vertex formats of the back ends that user-shader draws use.
constexpr int32_t USER_DRAW_FORMAT_2D = 1;         // VERTEX2D
constexpr int32_t USER_DRAW_FORMAT_3D = 5;         // VERTEX3D
constexpr int32_t USER_DRAW_FORMAT_3D_SHADER = 6;  // VERTEX3DSHADER

// Constant-buffer binding slots a program may use per stage, and the largest buffer.
constexpr int32_t SHADER_CONSTANT_SLOTS = 14;
constexpr int32_t SHADER_CONSTANT_BUFFER_MAX_BYTES = 65536;
// Texture stages of user-shader draws.
constexpr int32_t SHADER_TEXTURE_STAGES = 16;

// The constant buffers a program bound for its shaders, per stage (0 vertex, 1 pixel) and
// slot: ShaderConstantBuffer handles, 0 for none. The back end binds them for each draw made
// with the user's shaders and puts its own buffers back afterwards.
struct ShaderConstantBindings {
  int32_t handles[2][SHADER_CONSTANT_SLOTS];
};
extern ShaderConstantBindings g_ShaderConstantBindings;

// One draw with the user's shaders, as the dispatch layer hands it to a back end: either
// immediate vertices (and indices) or the device buffers of VertexBuffer and IndexBuffer
// handles. The core has checked every count against what the arrays and buffers hold.
struct UserShaderDraw {
  int32_t vertexFormat;  // USER_DRAW_FORMAT_*
  int32_t topology;      // 1 point list, 2 line list, 3 line strip, 4 triangle list, 5 triangle strip
  int32_t draw3D;        // 1: the 3D depth settings and transforms apply
  const void* vertices;  // immediate vertices, or null with `vertexBuffer`
  int32_t vertexCount;   // vertices drawn (no index buffer) or vertices referenced
  int32_t firstVertex;
  VertexBufferRecord* vertexBuffer;
  const void* indices;   // immediate indices, or null
  IndexBufferRecord* indexBuffer;
  int32_t indexCount;    // 0: not indexed
  int32_t firstIndex;
  int32_t indexSize;     // 2 or 4
};

// --- Shaders -------------------------------------------------------------------------------

// A Shader handle from compiled code, or -1 (no device, no shader support, not started, or
// the device refused the code). With `freeCode` the back end frees `code` (MemFree) when it
// is done with it. With `async` the creation is queued and the handle returned at once; the
// code must then stay valid until the job has run. `alreadyCounted`: the caller holds a load
// count on the handle it creates (queued creations of other layers).
int CreateShaderFromMemory(int kind, const void* code, int size, int freeCode, int async, int alreadyCounted);
// The record of a Shader handle, or null; a handle still loading only with `acceptLoading`.
ShaderRecord* LookupShaderRecord(int handle, int acceptLoading);
// The selection rules of SelectVertexShader, SelectPixelShader and SelectGeometryShader:
// a handle above 0 must be a loaded Shader of `kind`; 0 or less selects none. 0 or -1.
int SelectUserShader(int32_t* selection, int handle, int kind);

// --- Shadow maps ---------------------------------------------------------------------------

// Turns the light's view to look along `direction` (made unit length); -1 for a bad or
// loading ShadowMap or a direction of zero length. Refits the light while the map is drawn.
int AimShadowMapLight(int handle, const Vec3F* direction);
// The same on a record (also one whose handle is not in the table yet, as in its init).
int AimShadowMapRecord(ShadowMapRecord* map, const Vec3F* direction);
// Fits the light's view and orthographic projection around the map's area and makes them
// the current view and projection. 0.
int FitShadowMapToArea(ShadowMapRecord* map);
// The light-space box of eight points seen through a rotation: its minimum and maximum
// corner (pure helper of FitShadowMapToArea).
void ShadowMapLightBounds(const Vec3F points[8], const Mat4F* rotation, Vec3F* minimum, Vec3F* maximum);
