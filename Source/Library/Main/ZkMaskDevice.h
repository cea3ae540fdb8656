// ZkMaskDevice: the device halves of the mask screen, which the MaskDispatch_ calls of
// ZkMask reach while drawing runs on a device. The native test build defines null
// stand-ins from the same list (tests/host/HostGraphicsStubs.cpp).
//
// Step 0 sets the mask screen aside when it grows, step 1 makes what is missing at the new
// size (the mask image filled from the mask buffer), step 2 brings the old content over
// and rebinds the new mask screen where the old one was bound. The release step also
// releases what a growth set aside (after a failed step 1 there is no step 2). Prepare
// copies the real draw target's rectangle into the mask screen; apply draws it back
// through the mask.
#pragma once

#include <cstdint>

struct ZkIntRect;
struct ID3D11Texture2D;
struct ID3D11RenderTargetView;
struct ID3D11ShaderResourceView;
struct IDirect3DSurface9;

#define ZK_MASK_D3D11_TWINS(X)                                                \
  X(int, G_D3D11_PF_MaskScreenCreateStep0, ())                                \
  X(int, G_D3D11_PF_MaskScreenCreateStep1, (int width, int height))           \
  X(int, G_D3D11_PF_MaskScreenCreateStep2, (int oldWidth, int oldHeight))     \
  X(int, G_D3D11_PF_MaskPrepareRect, (ZkIntRect * rect))                      \
  X(int, G_D3D11_PF_MaskApplyRect, (ZkIntRect * rect))                        \
  X(int, G_D3D11_PF_MaskReleaseSurfaces, ())                                  \
  X(int, G_D3D11_PF_MaskRestoreTarget, ())

#define ZK_MASK_D3D9_TWINS(X)                                                 \
  X(int, G_D3D_PF_MaskScreenCreateStep0, ())                                  \
  X(int, G_D3D_PF_MaskScreenCreateStep1, (int width, int height))             \
  X(int, G_D3D_PF_MaskScreenCreateStep2, (int oldWidth, int oldHeight))       \
  X(int, G_D3D_PF_MaskPrepareRect, (ZkIntRect * rect))                        \
  X(int, G_D3D_PF_MaskApplyRect, (ZkIntRect * rect))                          \
  X(int, G_D3D_PF_MaskReleaseSurfaces, ())                                    \
  X(int, G_D3D_PF_MaskRestoreTarget, ())

#define ZK_MASK_DECLARE_TWIN(result, name, params) result name params;
ZK_MASK_D3D11_TWINS(ZK_MASK_DECLARE_TWIN)
ZK_MASK_D3D9_TWINS(ZK_MASK_DECLARE_TWIN)
#undef ZK_MASK_DECLARE_TWIN

// Direct3D 11 only (no native stand-ins):
// The mask screen's texture and render-target view while the mask is in effect and the
// mask screen exists (the back end binds it in place of the draw screen); false otherwise.
bool G_D3D11_MaskScreenTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view);
// The real draw target: the draw screen Graph's first piece (its view for the draw surface
// index), a ShadowMap, the sub back buffer or the main window's back buffer.
bool G_D3D11_PF_RealDrawTarget(ID3D11Texture2D** texture, ID3D11ShaderResourceView** resource,
                               ID3D11RenderTargetView** view);

// Direct3D 9 only (no native stand-ins):
// The mask screen's surface while the mask is in effect and the mask screen exists (the back
// end binds it in place of the draw screen); false otherwise.
bool G_D3D_MaskScreenTarget(IDirect3DSurface9** surface);
// The surface the draw screen is drawn through: a ShadowMap's, the draw screen Graph's (its
// multisample surface, else its surface for the draw surface index), the sub back buffer or
// the back buffer; null when the Graph has none.
IDirect3DSurface9* G_D3D_PF_RealDrawTarget();
// Writes the mask bytes of `rect` (clamped into the draw area, the mask and the texture, in
// place) into the mask image texture; 0, or -1 without the texture or when it cannot be
// locked.
int G_D3D_PF_MaskUploadImageRect(ZkIntRect* rect);
