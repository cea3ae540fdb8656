// ZkGraphicsD3D11NextInterim: TODO least forms of the two device-object makers that the
// Direct3D 11 back end's start and rebuild call and that the texture and platform layers
// of the back end own: the maximum-brightness volume and the shadow-map textures. Without
// them nothing is made (the start ignores the volume's result; a ShadowMap keeps no
// textures after a rebuild). Delete this file when those layers define them.
#include "Windows/ZkGraphicsD3D11.h"

int G_D3D11_CreateMaxBrightnessVolume() { return -1; }

int G_D3D11_CreateShadowMapTextures(ShadowMapRecord*) { return -1; }
