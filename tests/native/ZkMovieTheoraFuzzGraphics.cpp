// The graphics calls of the Theora decoder's plane Graphs, for the fuzz target, which links
// the decoder without the graphics core: there is no device (shader model 0), so the decoder
// never makes a plane Graph, and every other call refuses.
#include "Morvane.h"
#include "ZkGraphFilter.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkHandle.h"

int GetShaderModelVersion() { return 0; }
int FilterDispatch_YuvToRgbReady() { return 0; }
void InitGraphLoadParamsFromGlobals(GraphSetupParams* params) { *params = GraphSetupParams{}; }
int GetGraphDimensions(int, int*, int*) { return -1; }
int CreateBlankGraph(const GraphSetupParams*, int, int, int, int, int, int, int) { return -1; }
int BltImageToGraphCore(const ZkIntRect*, int, int, int, const BaseImage*, const BaseImage*, int, int, int, int) {
  return -1;
}
int32_t DeleteHandle(int32_t) { return -1; }
int32_t SetHandleLostFlagPointer(int32_t, int32_t*) { return -1; }
