// ZkGraphicsD3D11Call: the only place where the Direct3D 11 back end calls Direct3D 11 and
// DXGI. It holds the interface pointers (`D3DInterfaces`), counts the live objects of each
// Direct3D 11 object type, loads d3d11.dll and dxgi.dll from the system folder, creates the
// DXGI factory and the device, and gives the calls that a loading thread may need a
// hand-over form (_AnyThread with a flag, run by the main thread through
// RequestMainThreadCall). It also fills the pure half's call table (g_D3D11Calls).
// Depends on: ZkSystemApi (system-folder loading), ZkMainThreadCall, ZkLog.
// Windows-side header: includes d3d11.h and dxgi1_2.h.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <windows.h>

#include <cstdint>

// The live-object counts, in the order of the dump.
enum D3D11ObjectKind : int32_t {
  D3D11_OBJECT_BUFFER = 0,
  D3D11_OBJECT_TEXTURE1D,
  D3D11_OBJECT_TEXTURE2D,
  D3D11_OBJECT_TEXTURE3D,
  D3D11_OBJECT_SRV,
  D3D11_OBJECT_RTV,
  D3D11_OBJECT_DSV,
  D3D11_OBJECT_INPUT_LAYOUT,
  D3D11_OBJECT_VERTEX_SHADER,
  D3D11_OBJECT_GEOMETRY_SHADER,
  D3D11_OBJECT_PIXEL_SHADER,
  D3D11_OBJECT_BLEND_STATE,
  D3D11_OBJECT_DEPTH_STENCIL_STATE,
  D3D11_OBJECT_RASTERIZER_STATE,
  D3D11_OBJECT_SAMPLER_STATE,
  D3D11_OBJECT_KIND_COUNT
};

struct D3DInterfaces {
  HMODULE d3d11Module;
  HMODULE dxgiModule;
  IDXGIDevice1* dxgiDevice;
  IDXGIAdapter* adapter;
  IDXGIFactory* factory;
  IDXGIFactory1* factory1;  // the same object as `factory` when made by CreateDXGIFactory1
  IDXGIFactory2* factory2;  // the same object as `factory` when made by CreateDXGIFactory2
  ID3D11Device* device;
  ID3D11DeviceContext* context;
  ID3D11DeviceContext* deferredContext;  // only with the multi-thread option; unused
  int32_t liveCounts[D3D11_OBJECT_KIND_COUNT];
};

extern D3DInterfaces g_D3DInterfaces;

// ---------------------------------------------------------------------------------------
// Layer members.

int IsDXGIFactoryCreated();
int ReleaseDXGIFactory();
int ReleaseD3D11DeviceObjects();
int LogD3D11ObjectCounts();
// A count that moves on with every call that may change what a texture holds: draws,
// clears, copies, resolves, uploads and writing maps of textures, the creation and release
// of textures, presents, swap-chain changes and the device's own creation and release. Pixels
// read back from a texture at one count are still what it holds while the count stays.
uint64_t D3D11TextureWriteCount();
// The sum of the counts the dump lists (every kind but geometry shaders).
int32_t D3D11LiveObjectTotal();
int LoadD3D11Library();
int LoadDXGILibrary();
int FreeD3D11Library();
int FreeDXGILibrary();
int CreateDXGIFactoryAny();
int Call_D3D11CreateDevice();
// Points the pure half's call table at these wrappers (idempotent).
void D3D11_InstallDeviceCalls();

// ---------------------------------------------------------------------------------------
// Immediate context.

void Call_ID3D11DeviceContext_VSSetShader(ID3D11VertexShader* shader);
void Call_ID3D11DeviceContext_PSSetShader(ID3D11PixelShader* shader);
void Call_ID3D11DeviceContext_GSSetShader(ID3D11GeometryShader* shader);
void Call_ID3D11DeviceContext_HSSetShader(ID3D11HullShader* shader);
void Call_ID3D11DeviceContext_DSSetShader(ID3D11DomainShader* shader);
void Call_ID3D11DeviceContext_CSSetShader(ID3D11ComputeShader* shader);
void Call_ID3D11DeviceContext_VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers);
void Call_ID3D11DeviceContext_PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers);
void Call_ID3D11DeviceContext_PSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views);
void Call_ID3D11DeviceContext_PSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers);
void Call_ID3D11DeviceContext_IASetInputLayout(ID3D11InputLayout* layout);
void Call_ID3D11DeviceContext_IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers,
                                                 const UINT* strides, const UINT* offsets);
void Call_ID3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
void Call_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
void Call_ID3D11DeviceContext_OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask);
void Call_ID3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef);
void Call_ID3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                                 ID3D11DepthStencilView* depth);
void Call_ID3D11DeviceContext_RSSetState(ID3D11RasterizerState* state);
void Call_ID3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports);
void Call_ID3D11DeviceContext_Draw(UINT count, UINT first);
void Call_ID3D11DeviceContext_DrawIndexed(UINT count, UINT first, INT baseVertex);
void Call_ID3D11DeviceContext_Flush();
void Call_ID3D11DeviceContext_CopyResource(ID3D11Resource* dest, ID3D11Resource* source);
void Call_ID3D11DeviceContext_CopySubresourceRegion(ID3D11Resource* dest, UINT destSub, UINT x, UINT y, UINT z,
                                                    ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box);
void Call_ID3D11DeviceContext_ResolveSubresource(ID3D11Resource* dest, UINT destSub, ID3D11Resource* source,
                                                 UINT sourceSub, DXGI_FORMAT format);
void Call_ID3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]);
// Clears a rectangle (inside the target) of a render-target view of a 2D texture: a texture
// of the rectangle's size and the target's format is cleared and copied over it. 0, or -1
// when the view is not of a 2D texture or the texture could not be made.
int Call_ClearRenderTargetRect(ID3D11RenderTargetView* view, const FLOAT color[4], const D3D11_RECT& rect);
void Call_ID3D11DeviceContext_ClearRenderTargetView_AnyThread(ID3D11RenderTargetView* view, const FLOAT color[4],
                                                              int handOver);
void Call_ID3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                                    UINT8 stencil);
void Call_ID3D11DeviceContext_ClearDepthStencilView_AnyThread(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                                              UINT8 stencil, int handOver);
// NOTE: the result is returned (the mapped pointer is valid only when it is S_OK), so that a
// failed Map is never mistaken for a usable pointer.
HRESULT Call_ID3D11DeviceContext_Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                                     D3D11_MAPPED_SUBRESOURCE* mapped);
HRESULT Call_ID3D11DeviceContext_Map_AnyThread(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                                               D3D11_MAPPED_SUBRESOURCE* mapped, int handOver);
void Call_ID3D11DeviceContext_Unmap(ID3D11Resource* resource, UINT sub);
void Call_ID3D11DeviceContext_Unmap_AnyThread(ID3D11Resource* resource, UINT sub, int handOver);
void Call_ID3D11DeviceContext_UpdateSubresource(ID3D11Resource* resource, UINT sub, const D3D11_BOX* box,
                                                const void* data, UINT rowPitch, UINT depthPitch);
void Call_ID3D11DeviceContext_UpdateSubresource_AnyThread(ID3D11Resource* resource, UINT sub, const D3D11_BOX* box,
                                                          const void* data, UINT rowPitch, UINT depthPitch,
                                                          int handOver);

// ---------------------------------------------------------------------------------------
// Device.

HRESULT Call_ID3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT* support);
// The sample-count rule (lowers the count and quality for the colour format and D16).
int Call_ID3D11Device_CheckMultisampleQualityLevels(DXGI_FORMAT format, int* count, int* quality, int failFlag);
int Call_ID3D11Device_CheckMultisampleQualityLevels_AnyThread(DXGI_FORMAT format, int* count, int* quality,
                                                              int failFlag, int handOver);
HRESULT Call_ID3D11Device_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out);
HRESULT Call_ID3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** out);
HRESULT Call_ID3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out);
HRESULT Call_ID3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out);
HRESULT Call_ID3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                            SIZE_T codeSize, ID3D11InputLayout** out);
HRESULT Call_ID3D11Device_CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                       ID3D11Buffer** out);
HRESULT Call_ID3D11Device_CreateBuffer_AnyThread(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                                 ID3D11Buffer** out, int handOver);
HRESULT Call_ID3D11Device_CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                 ID3D11DepthStencilView** out);
HRESULT Call_ID3D11Device_CreateDepthStencilView_AnyThread(ID3D11Resource* resource,
                                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                           ID3D11DepthStencilView** out, int handOver);
HRESULT Call_ID3D11Device_CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                 ID3D11RenderTargetView** out);
HRESULT Call_ID3D11Device_CreateRenderTargetView_AnyThread(ID3D11Resource* resource,
                                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                           ID3D11RenderTargetView** out, int handOver);
HRESULT Call_ID3D11Device_CreateShaderResourceView(ID3D11Resource* resource,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                   ID3D11ShaderResourceView** out);
HRESULT Call_ID3D11Device_CreateShaderResourceView_AnyThread(ID3D11Resource* resource,
                                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                             ID3D11ShaderResourceView** out, int handOver);
HRESULT Call_ID3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture2D** out);
HRESULT Call_ID3D11Device_CreateTexture2D_AnyThread(const D3D11_TEXTURE2D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** out,
                                                    int handOver);
HRESULT Call_ID3D11Device_CreateTexture3D_AnyThread(const D3D11_TEXTURE3D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** out,
                                                    int handOver);
HRESULT Call_ID3D11Device_CreateVertexShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                             ID3D11VertexShader** out);
HRESULT Call_ID3D11Device_CreateVertexShader_AnyThread(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                                       ID3D11VertexShader** out, int handOver);
HRESULT Call_ID3D11Device_CreatePixelShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                            ID3D11PixelShader** out);
HRESULT Call_ID3D11Device_CreatePixelShader_AnyThread(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                                      ID3D11PixelShader** out, int handOver);
HRESULT Call_ID3D11Device_CreateGeometryShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                               ID3D11GeometryShader** out);
HRESULT Call_ID3D11Device_CreateGeometryShader_AnyThread(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                                         ID3D11GeometryShader** out, int handOver);

// ---------------------------------------------------------------------------------------
// Release, one per type (the count goes down, then Release).

void Call_ID3D11BlendState_Release(ID3D11BlendState* object);
void Call_ID3D11DepthStencilState_Release(ID3D11DepthStencilState* object);
void Call_ID3D11RasterizerState_Release(ID3D11RasterizerState* object);
void Call_ID3D11SamplerState_Release(ID3D11SamplerState* object);
void Call_ID3D11InputLayout_Release(ID3D11InputLayout* object);
void Call_ID3D11GeometryShader_Release(ID3D11GeometryShader* object);
void Call_ID3D11RenderTargetView_Release(ID3D11RenderTargetView* object);
void Call_ID3D11ShaderResourceView_Release(ID3D11ShaderResourceView* object);
void Call_ID3D11Buffer_Release(ID3D11Buffer* object);
void Call_ID3D11Buffer_Release_AnyThread(ID3D11Buffer* object, int handOver);
void Call_ID3D11DepthStencilView_Release(ID3D11DepthStencilView* object);
void Call_ID3D11DepthStencilView_Release_AnyThread(ID3D11DepthStencilView* object, int handOver);
void Call_ID3D11PixelShader_Release(ID3D11PixelShader* object);
void Call_ID3D11PixelShader_Release_AnyThread(ID3D11PixelShader* object, int handOver);
void Call_ID3D11VertexShader_Release(ID3D11VertexShader* object);
void Call_ID3D11VertexShader_Release_AnyThread(ID3D11VertexShader* object, int handOver);
void Call_ID3D11Texture2D_Release(ID3D11Texture2D* object);
void Call_ID3D11Texture2D_Release_AnyThread(ID3D11Texture2D* object, int handOver);
void Call_ID3D11Texture3D_Release(ID3D11Texture3D* object);
void Call_ID3D11Texture3D_Release_AnyThread(ID3D11Texture3D* object, int handOver);
// Any COM object without counting (DXGI objects, swap chains, outputs, the adapter).
void Call_IUnknown_Release(IUnknown* object);

// ---------------------------------------------------------------------------------------
// DXGI and the objects' own queries.

HRESULT Call_IDXGIFactory_EnumAdapters(UINT index, IDXGIAdapter** out);
HRESULT Call_IDXGIFactory_MakeWindowAssociation(HWND window, UINT flags);
HRESULT Call_IDXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** out);
HRESULT Call_IDXGIFactory2_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                  const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen,
                                                  IDXGISwapChain1** out);
HRESULT Call_IDXGIAdapter_GetDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc);
HRESULT Call_IDXGIAdapter_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** out);
HRESULT Call_IDXGIOutput_GetDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc);
HRESULT Call_IDXGIOutput_WaitForVBlank(IDXGIOutput* output);
// Counts a Texture2D (released with the Texture2D release wrapper).
HRESULT Call_IDXGISwapChain_GetBuffer(IDXGISwapChain* swapChain, UINT index, ID3D11Texture2D** out);
HRESULT Call_IDXGISwapChain_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** out);
HRESULT Call_IDXGISwapChain_GetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc);
HRESULT Call_IDXGISwapChain_ResizeBuffers(IDXGISwapChain* swapChain, UINT count, UINT width, UINT height,
                                          DXGI_FORMAT format, UINT flags);
HRESULT Call_IDXGISwapChain_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullscreen, IDXGIOutput* output);
HRESULT Call_IDXGISwapChain_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags);
void Call_ID3D11Texture2D_GetDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc);
void Call_ID3D11RenderTargetView_GetDesc(ID3D11RenderTargetView* view, D3D11_RENDER_TARGET_VIEW_DESC* desc);
