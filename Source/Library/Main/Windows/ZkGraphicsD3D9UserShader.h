// ZkGraphicsD3D9UserShader: how the Direct3D 9 back end keeps the device objects of the
// program's Shader, VertexBuffer, IndexBuffer and ShadowMap handles in their records'
// back-end areas (the first pointer of each area is the one the draw preparation reads).
#pragma once

#include <windows.h>
#include <d3d9.h>

#include "ZkGraphicsGraph.h"

// A ShadowMap's device objects: the render-target texture (read as a texture stage), its
// level-0 surface (the draw screen of a pass) and the depth surface of a pass.
struct D3D9ShadowMapArea {
  IDirect3DTexture9* texture;
  IDirect3DSurface9* surface;
  IDirect3DSurface9* depth;
};
static_assert(sizeof(D3D9ShadowMapArea) <= sizeof(GraphicsBackEndArea), "the shadow-map objects fit the area");

// The area of a shadow map's record, or null.
D3D9ShadowMapArea* D3D9_ShadowMapObjects(ShadowMapRecord* map);
