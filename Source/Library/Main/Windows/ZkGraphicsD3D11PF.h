// ZkGraphicsD3D11PF: what the Direct3D 11 back end's texture and platform files
// (ZkGraphicsD3D11Texture.cpp, ZkGraphicsD3D11PF.cpp) share besides the dispatch layer's
// twins: the uploads into one tile, the release of a shader-resource view from the pixel
// stage, the blend texture's removal, the draw-target switch, the projection constants and
// the shadow-map textures.
// Windows-side header.
#pragma once

#include "Windows/ZkGraphicsD3D11.h"

struct BaseImage;
struct ColorFormat;

// Copies `srcRect` of the image into `destRect` of a tile texture without mip levels, adding
// an edge column and row when the rectangle ends at the tile's used size. A block-compressed
// image is copied only onto the whole texture (else logged and skipped). 0 or -1 (staging
// memory).
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GraphImageBody* body, const ZkIntRect* srcRect,
                                                         const ZkIntRect* destRect, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BaseImage* image,
                                                         const BaseImage* alphaImage, const ColorFormat* textureFormat,
                                                         int redToAlpha, int transToAlpha, int anyThread);
// The same into a texture with mip levels: the image's own levels when it carries them all
// for the whole texture, else level 0 converted and the others made by halving.
int G_D3D11_UploadImageWithMipmaps(GraphImageBody* body, const ZkIntRect* srcRect, const ZkIntRect* destRect,
                                   ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                   const BaseImage* image, const BaseImage* alphaImage,
                                   const ColorFormat* textureFormat, int redToAlpha, int transToAlpha, int anyThread);

// Frees the copy of the draw target that ReadScreenPixel keeps between reads (with the
// device's resources).
void G_D3D11_ForgetScreenCopy();
// Takes the view out of every pixel-stage slot that holds it and out of the cache, then
// releases it.
int G_D3D11_UnbindShaderResource(ID3D11ShaderResourceView* view);
// Removes the cache's blend texture (flushing first, marking the set-up stale).
void D3D11_ClearBlendTexture();
int G_D3D11_SwitchDrawTarget(GraphRecord* newGraph, GraphRecord* prevGraph, ShadowMapRecord* shadowMap);
// Projection x viewport (or the 2D projection) x inverse draw-area viewport into the
// vertex-shader base constants.
void G_D3D11_UpdateProjectionConstants();
// The shadow map's textures; with `loadingThread` every call is handed to the main thread.
int G_D3D11_CreateShadowMapTexturesEx(ShadowMapRecord* shadowMap, int loadingThread);
