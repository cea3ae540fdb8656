// ZkGraphicsD3D11DrawInterim: TODO least form of the Direct3D 11 draw set-up (the shader
// choice of the fixed-function-compatible pixel shaders), so that the state cache's
// re-send links. It clears the set-up-needed flags and chooses nothing. Replaced as a whole
// by the draw set-up (G_D3D11_PrepareDraw, G_D3D11_SetupNormalDraw); delete this file then.
#include "ZkGraphicsD3D11State.h"

int32_t G_D3D11_SetupNormalDraw() {
  if (g_D3D11Calls.HasDevice == nullptr || g_D3D11Calls.HasDevice() == 0) return -1;
  g_D3D11StateCache.presenceChanged = 0;
  g_D3D11StateCache.textureChanged = 0;
  g_D3D11StateCache.stateChanged = 1;
  return 0;
}
