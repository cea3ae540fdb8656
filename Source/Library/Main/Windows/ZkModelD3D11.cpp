// ZkModelD3D11: the Direct3D 11 half of model drawing, reached through the model
// dispatchers (ZkModel.h). TODO: least form: no model mesh drawing, shaders, materials or
// vertex buffers on Direct3D 11 yet; every twin reports failure (-1) and touches nothing.
// The model layer ignores these results, so bases and instances still come and go cleanly.
#include "ZkGraphicsHw.h"
#include "ZkModel.h"

int VQ7_D3D11_BeginModelDraw(ModelRecord*) { return -1; }
int VQ7_D3D11_RenderMesh(ModelMesh*, int) { return -1; }
int VQ7_D3D11_RestoreWorldMatrix() { return -1; }
int VQ7_D3D11_UpdateShapeVertices(int) { return -1; }
int VQ7_D3D11_SetupBaseVertexBuffers(int, int, int) { return -1; }
int VQ7_D3D11_SetupInstanceVertexBuffers(int, int) { return -1; }
int VQ7_D3D11_FreeTriangleListWorkArrays(ModelBaseTriangleList*) { return -1; }
int VQ7_D3D11_ReleaseBaseVertexBuffers(int) { return -1; }
int VQ7_D3D11_ReleaseInstanceVertexBuffers(int) { return -1; }
int VQ7_D3D11_FreeWorkBuffer() { return -1; }

#define ZK_MODEL_D3D11_ENTRY(result, step, params, args, d3d11, d3d9) d3d11,
ModelBackEndTwins g_ModelD3D11Twins = {ZK_MODEL_TWINS(ZK_MODEL_D3D11_ENTRY)};
#undef ZK_MODEL_D3D11_ENTRY
