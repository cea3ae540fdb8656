// ZkModelD3D9: the Direct3D 9 half of model drawing, reached through the model dispatchers
// (ZkModel.h). TODO: least form: no model mesh drawing, material and texture-stage set-up,
// skinning or vertex buffers on Direct3D 9 yet; every twin reports failure (-1) and touches
// nothing. The model layer ignores these results, so bases and instances still come and go
// cleanly. The world-matrix reset and the end have nothing to do on Direct3D 9.
#include "ZkGraphicsHw.h"
#include "ZkModel.h"

int VQ7_D3D9_BeginDraw(ModelRecord*) { return -1; }
int VQ7_D3D9_DrawMesh(ModelMesh*, int) { return -1; }
int VQ7_D3D9_UpdateShapeVertices(int) { return -1; }
int VQ7_D3D9_SetupBaseVertexBuffers(int, int, int) { return -1; }
int VQ7_D3D9_SetupInstanceVertexBuffers(int, int) { return -1; }
int VQ7_D3D9_FreeTriangleListWorkArrays(ModelBaseTriangleList*) { return -1; }
int VQ7_D3D9_ReleaseBaseVertexBuffers(int) { return -1; }
int VQ7_D3D9_ReleaseInstanceVertexBuffers(int) { return -1; }

#define ZK_MODEL_D3D9_ENTRY(result, step, params, args, d3d11, d3d9) d3d9,
ModelBackEndTwins g_ModelD3D9Twins = {ZK_MODEL_TWINS(ZK_MODEL_D3D9_ENTRY)};
#undef ZK_MODEL_D3D9_ENTRY
