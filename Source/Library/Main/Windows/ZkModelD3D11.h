// ZkModelD3D11: the Direct3D 11 half of model drawing (ZkModelD3D11.cpp: draw set-up, mesh
// drawing, shaders, materials and textures; ZkModelD3D11Buffer.cpp: device buffers).
// Depends on: ZkModel, ZkModelDevice, the Direct3D 11 back end.
#pragma once

#include <d3d11.h>

#include "ZkModel.h"
#include "ZkModelDevice.h"

// The device part of a block.
struct ModelD3D11BlockBuffers {
  ID3D11Buffer* vertexBuffer;
  ID3D11Buffer* indexBuffer;
};

// An instance's own data for one shaped list (ModelTriangleList::bufferSlot): the shaped
// positions of a list skinned on the processor, or its own vertex buffer.
struct ModelD3D11InstanceSlot {
  float* positions;
  ID3D11Buffer* vertexBuffer;
};

// The one growing work buffer of the model code.
struct ModelD3D11WorkBuffer {
  void* data;
  int64_t capacity;
};
extern ModelD3D11WorkBuffer g_ModelD3D11WorkBuffer;

// The twins of the dispatchers.
int VQ7_D3D11_BeginModelDraw(ModelRecord* model);
int VQ7_D3D11_RenderMesh(ModelMesh* mesh, int triangleList);
int VQ7_D3D11_RestoreWorldMatrix();
int VQ7_D3D11_UpdateShapeVertices(int modelHandle);
int VQ7_D3D11_SetupBaseVertexBuffers(int baseHandle, int setupValue, int threadFlag);
int VQ7_D3D11_SetupInstanceVertexBuffers(int modelHandle, int threadFlag);
int VQ7_D3D11_FreeTriangleListWorkArrays(ModelBaseTriangleList* list);
int VQ7_D3D11_ReleaseBaseVertexBuffers(int baseHandle);
int VQ7_D3D11_ReleaseInstanceVertexBuffers(int modelHandle);
int VQ7_D3D11_FreeWorkBuffer();

// 0 when the work buffer holds at least `bytes`; -1 (logged) when it cannot grow.
int VQ7_D3D11_ReserveWorkBuffer(int64_t bytes);
// 1 when the list's material has normal maps.
int32_t VQ7_D3D11_ListTangent(const ModelBaseTriangleList* list);
// Writes a list's vertices (and their pack copies) in a format kind's layout.
bool VQ7_D3D11_WriteListVertices(const ModelBaseRecord* base, const ModelBaseTriangleList* list, uint8_t* out,
                                 int32_t stride, int32_t formatKind, int32_t copies, const float* shapeWork);
// Chooses, makes and binds the shaders and the input layout of one list: 1 bound, 0 not.
int VQ7_D3D11_ShaderSetup(ModelMesh* mesh, int vertexKind, int outline);
// false when the mesh is invisible (nothing sent).
bool VQ7_D3D11_SetupMeshMaterial(ModelMesh* mesh);
void VQ7_D3D11_SetupMeshTextures(ModelMesh* mesh);
void VQ7_D3D11_SetupOutlineMaterial(ModelMesh* mesh, float width);
void VQ7_D3D11_SetupOutlineTexture();
