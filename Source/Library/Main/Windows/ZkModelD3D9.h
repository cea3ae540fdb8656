// ZkModelD3D9: what the Direct3D 9 model code offers beside the dispatcher twins: its shader
// code, made available to the back end's model shader families.
#pragma once
#include <cstdint>

// Unpacks the model shader code once and hands each family slot its code (null for a slot
// without code). 1 when the code is in place, 0 when it cannot be unpacked.
int VQ7_D3D9_LoadModelShaderCode();
// The number of slots over all families that carry code (0 before the code is loaded).
int32_t VQ7_D3D9_ModelShaderSlotsWithCode();
