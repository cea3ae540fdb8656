// ZkGraphicsD3D11Call: the Direct3D 11 and DXGI call wrappers, the live-object counts, the
// loading of d3d11.dll and dxgi.dll, the factory chain and the device creation call.
// The hand-over forms pack their arguments into a MainThreadRequest, one 64-bit slot each;
// the replay, run by the main thread, unpacks them and makes the same call. The asking
// thread waits inside RequestMainThreadCall, so pointers into its stack stay valid.
#include "Windows/ZkGraphicsD3D11Call.h"

#include "Windows/ZkGraphicsD3D11.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ZkGraphics.h"
#include "ZkGraphicsD3D11Pure.h"
#include "ZkGraphicsD3D11State.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMainThreadHandOver.h"
#include "ZkModel.h"
#include "ZkSystemApi.h"
#include "ZkSystemCore.h"
#include "ZkSystemWindow.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Call.cpp"

// Zeroed at start, so before loading and creation each pointer is null and each live count is 0.
// The checks in this code read a null pointer as "not loaded" or "not created yet".
D3DInterfaces g_D3DInterfaces = {};

namespace {

// A short alias for the global record, not a copy. The wrappers read the context, device and
// factory through it at the moment of the call, so they pick up a recreated device without being
// told.
D3DInterfaces& I = g_D3DInterfaces;

// See D3D11TextureWriteCount. Every Direct3D call runs on the main thread; the count is
// atomic only so that a stray reader elsewhere never sees a torn value.
std::atomic<uint64_t> g_textureWrites{0};

// Relaxed order is enough because the number guards no other data; a reader only compares it with
// a value it took earlier.
void TextureWritten() { g_textureWrites.fetch_add(1, std::memory_order_relaxed); }

// Buffers (vertices, indices, constants) are mapped and updated for every batch; only a
// texture's contents matter to a read-back.
bool IsTexture(ID3D11Resource* resource) {
  // A null resource is reported as not a texture, so the callers leave the write count alone and
  // GetType is not called through null.
  if (resource == nullptr) return false;
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  resource->GetType(&dimension);
  // Anything that is not a buffer counts as a texture, including a dimension left at unknown.
  // Erring this way costs an extra count and never misses a texture write.
  return dimension != D3D11_RESOURCE_DIMENSION_BUFFER;
}

// Posts F with the arguments to the main thread and returns its result.
template <auto F, typename... Args>
int32_t HandOver(Args... args) {
  // F is a template argument, so each wrapper gets its own replay function that knows the
  // parameter types. The arguments are passed by value, which turns an array such as a clear
  // colour into a pointer; the pointed-to data must stay alive until the main thread has made the
  // call.
  return HandOverMainThreadCall(&ReplayMainThreadCall<F>, args...);
}

// Adds one live object after a creation call. The test is for S_OK exactly, not SUCCEEDED:
// Direct3D answers S_FALSE when a creation call with a null output pointer only validates its
// arguments, and then no object exists to count.
void Count(D3D11ObjectKind kind, HRESULT hr) {
  if (hr == S_OK) I.liveCounts[kind]++;
}

// Counterpart of Count: one release takes one off the kind given by the caller. The number follows
// the references handed out here, not the moment of destruction, so the kind must be the one used
// at creation or two counts drift apart. Null is ignored and changes nothing.
template <typename T>
void CountedRelease(T* object, D3D11ObjectKind kind) {
  if (!object) return;
  I.liveCounts[kind]--;
  object->Release();
}

// For the layer's own pointers, which are not in the live counts. Taking the pointer by reference
// lets it be set to null, so a second call does nothing.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Immediate context

void Call_ID3D11DeviceContext_VSSetShader(ID3D11VertexShader* s) { I.context->VSSetShader(s, nullptr, 0); }
// The null and 0 passed by these shader setters mean that no class instances are used. A null
// shader is a valid argument and switches the stage off.
void Call_ID3D11DeviceContext_PSSetShader(ID3D11PixelShader* s) { I.context->PSSetShader(s, nullptr, 0); }
void Call_ID3D11DeviceContext_GSSetShader(ID3D11GeometryShader* s) { I.context->GSSetShader(s, nullptr, 0); }
// The hull, domain and compute setters are called here only with null, from PureClearUnusedStages.
void Call_ID3D11DeviceContext_HSSetShader(ID3D11HullShader* s) { I.context->HSSetShader(s, nullptr, 0); }
void Call_ID3D11DeviceContext_DSSetShader(ID3D11DomainShader* s) { I.context->DSSetShader(s, nullptr, 0); }
void Call_ID3D11DeviceContext_CSSetShader(ID3D11ComputeShader* s) { I.context->CSSetShader(s, nullptr, 0); }
void Call_ID3D11DeviceContext_VSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) {
  I.context->VSSetConstantBuffers(first, count, buffers);
}
void Call_ID3D11DeviceContext_PSSetConstantBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers) {
  I.context->PSSetConstantBuffers(first, count, buffers);
}
void Call_ID3D11DeviceContext_PSSetShaderResources(UINT first, UINT count, ID3D11ShaderResourceView* const* views) {
  I.context->PSSetShaderResources(first, count, views);
}
void Call_ID3D11DeviceContext_PSSetSamplers(UINT first, UINT count, ID3D11SamplerState* const* samplers) {
  I.context->PSSetSamplers(first, count, samplers);
}
void Call_ID3D11DeviceContext_IASetInputLayout(ID3D11InputLayout* layout) { I.context->IASetInputLayout(layout); }
void Call_ID3D11DeviceContext_IASetVertexBuffers(UINT first, UINT count, ID3D11Buffer* const* buffers,
                                                 const UINT* strides, const UINT* offsets) {
  I.context->IASetVertexBuffers(first, count, buffers, strides, offsets);
}
void Call_ID3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  I.context->IASetIndexBuffer(buffer, format, offset);
}
void Call_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  I.context->IASetPrimitiveTopology(topology);
}
// The factor array is used by blend modes that refer to the blend factor; a null pointer makes
// Direct3D use 1, 1, 1, 1. The sample mask has one bit for each sample, so 0xffffffff lets all
// samples through.
void Call_ID3D11DeviceContext_OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) {
  I.context->OMSetBlendState(state, factor, sampleMask);
}
void Call_ID3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
  I.context->OMSetDepthStencilState(state, stencilRef);
}
void Call_ID3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                                 ID3D11DepthStencilView* depth) {
  I.context->OMSetRenderTargets(count, views, depth);
}
void Call_ID3D11DeviceContext_RSSetState(ID3D11RasterizerState* state) { I.context->RSSetState(state); }
void Call_ID3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  I.context->RSSetViewports(count, viewports);
}
// A draw writes to the bound render targets, so it counts as a texture write whether or not a
// pixel ends up changed. The count therefore says that contents may have changed, not that they
// did.
void Call_ID3D11DeviceContext_Draw(UINT count, UINT first) {
  TextureWritten();
  I.context->Draw(count, first);
}
void Call_ID3D11DeviceContext_DrawIndexed(UINT count, UINT first, INT baseVertex) {
  TextureWritten();
  I.context->DrawIndexed(count, first, baseVertex);
}
void Call_ID3D11DeviceContext_Flush() { I.context->Flush(); }
// Counted without asking what kind of resource the destination is, unlike Map and
// UpdateSubresource, so a copy between buffers raises the count too.
void Call_ID3D11DeviceContext_CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
  TextureWritten();
  I.context->CopyResource(dest, source);
}
void Call_ID3D11DeviceContext_CopySubresourceRegion(ID3D11Resource* dest, UINT destSub, UINT x, UINT y, UINT z,
                                                    ID3D11Resource* source, UINT sourceSub, const D3D11_BOX* box) {
  TextureWritten();
  I.context->CopySubresourceRegion(dest, destSub, x, y, z, source, sourceSub, box);
}
void Call_ID3D11DeviceContext_ResolveSubresource(ID3D11Resource* dest, UINT destSub, ID3D11Resource* source,
                                                 UINT sourceSub, DXGI_FORMAT format) {
  TextureWritten();
  I.context->ResolveSubresource(dest, destSub, source, sourceSub, format);
}

void Call_ID3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  const FLOAT copy[4] = {color[0], color[1], color[2], color[3]};
  TextureWritten();
  I.context->ClearRenderTargetView(view, copy);
}
// Clears part of a render target by clearing a small texture whole and copying it into place,
// because ClearRenderTargetView takes no rectangle. Returns 0 on success or when there is nothing
// to clear, and -1 when the view is not on a 2D texture or the patch cannot be made. The right and
// bottom edges are exclusive: left 10 and right 10 is an empty rectangle.
int Call_ClearRenderTargetRect(ID3D11RenderTargetView* view, const FLOAT color[4], const D3D11_RECT& rect) {
  if (view == nullptr || rect.right <= rect.left || rect.bottom <= rect.top) return 0;
  ID3D11Resource* resource = nullptr;
  // GetResource adds a reference and QueryInterface adds another to the same object. The first is
  // given back as soon as the typed pointer is known, so from there on only target has to be
  // released.
  view->GetResource(&resource);
  ID3D11Texture2D* target = nullptr;
  const bool isTexture = resource != nullptr &&
                         SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&target)));
  if (resource != nullptr) resource->Release();
  // Nothing needs releasing on this exit: the resource reference is already gone and a failed
  // query gave no target.
  if (!isTexture || target == nullptr) return -1;
  D3D11_TEXTURE2D_DESC targetDesc;
  target->GetDesc(&targetDesc);
  D3D11_RENDER_TARGET_VIEW_DESC viewDesc;
  view->GetDesc(&viewDesc);
  // The subresource the view draws to.
  UINT mip = 0, slice = 0;
  // The copy needs a subresource number, while the view states its mip and slice in a field that
  // depends on its dimension. The multisampled array form has a slice but no mip, because
  // multisampled textures have a single level; the default leaves both at 0. For an array view
  // only its first slice is cleared.
  switch (viewDesc.ViewDimension) {
    case D3D11_RTV_DIMENSION_TEXTURE2D: mip = viewDesc.Texture2D.MipSlice; break;
    case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
      mip = viewDesc.Texture2DArray.MipSlice;
      slice = viewDesc.Texture2DArray.FirstArraySlice;
      break;
    case D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY: slice = viewDesc.Texture2DMSArray.FirstArraySlice; break;
    default: break;
  }
  // A texture of the rectangle's size, of the target's format and samples, cleared whole and
  // copied over the rectangle.
  D3D11_TEXTURE2D_DESC patchDesc = targetDesc;
  // The patch has exactly the rectangle's size: left 10, top 20, right 110, bottom 70 gives 100 by
  // 50 pixels. The early test for an empty rectangle ensures that neither difference is zero or
  // negative here.
  patchDesc.Width = UINT(rect.right - rect.left);
  patchDesc.Height = UINT(rect.bottom - rect.top);
  // One level and one slice, so the patch consists of subresource 0 alone, which is the source
  // index in the copy below.
  patchDesc.MipLevels = 1;
  patchDesc.ArraySize = 1;
  // These fields replace what was taken over from the target. The patch is only cleared and copied
  // from, so it needs no binding but render target, and flags of the target such as sharing or mip
  // generation could ask for bindings the patch does not have.
  patchDesc.Usage = D3D11_USAGE_DEFAULT;
  patchDesc.BindFlags = D3D11_BIND_RENDER_TARGET;
  patchDesc.CPUAccessFlags = 0;
  patchDesc.MiscFlags = 0;
  ID3D11Texture2D* patch = nullptr;
  ID3D11RenderTargetView* patchView = nullptr;
  D3D11_RENDER_TARGET_VIEW_DESC patchViewDesc = {};
  // The format comes from the view, not from the texture, because a texture may be typeless and
  // only the view then says how the colour is to be stored. The patch is cleared through the same
  // format, so it holds the values a clear through the original view would have written.
  patchViewDesc.Format = viewDesc.Format;
  patchViewDesc.ViewDimension =
      patchDesc.SampleDesc.Count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
  int result = -1;
  // Both objects are created on the device directly, not through the counting wrappers, and
  // released directly below, so the live counts never see them. If the view fails after the
  // texture succeeded, the texture is still released at the end and the result stays -1.
  if (SUCCEEDED(I.device->CreateTexture2D(&patchDesc, nullptr, &patch)) && patch != nullptr &&
      SUCCEEDED(I.device->CreateRenderTargetView(patch, &patchViewDesc, &patchView)) && patchView != nullptr) {
    const FLOAT copy[4] = {color[0], color[1], color[2], color[3]};
    TextureWritten();
    I.context->ClearRenderTargetView(patchView, copy);
    // D3D11CalcSubresource gives mip + slice * levels: mip 2 of slice 3 in a texture with 10
    // levels is subresource 32. The null box means the whole patch is copied, with its top left
    // corner at the rectangle's left and top.
    I.context->CopySubresourceRegion(target, D3D11CalcSubresource(mip, slice, targetDesc.MipLevels), UINT(rect.left),
                                     UINT(rect.top), 0, patch, 0, nullptr);
    result = 0;
  }
  // Releasing straight after the copy was recorded is allowed, since Direct3D keeps a resource
  // alive until the commands that use it are done.
  if (patchView != nullptr) patchView->Release();
  if (patch != nullptr) patch->Release();
  target->Release();
  return result;
}
// The form shared by the wrappers ending in _AnyThread: a nonzero handOver sends the call to the
// main thread and waits for it, and zero makes it at once on the calling thread. The function
// decides nothing itself, so the caller must pass zero only where a direct call is allowed.
void Call_ID3D11DeviceContext_ClearRenderTargetView_AnyThread(ID3D11RenderTargetView* view, const FLOAT color[4],
                                                              int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11DeviceContext_ClearRenderTargetView>(view, color);
  } else {
    Call_ID3D11DeviceContext_ClearRenderTargetView(view, color);
  }
}

void Call_ID3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                                    UINT8 stencil) {
  I.context->ClearDepthStencilView(view, flags, depth, stencil);
}
void Call_ID3D11DeviceContext_ClearDepthStencilView_AnyThread(ID3D11DepthStencilView* view, UINT flags, FLOAT depth,
                                                              UINT8 stencil, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11DeviceContext_ClearDepthStencilView>(view, flags, depth, stencil);
  } else {
    Call_ID3D11DeviceContext_ClearDepthStencilView(view, flags, depth, stencil);
  }
}

// Maps a subresource and leaves the record zeroed when that fails, so a caller that looks at the
// data pointer finds null, not a stale address.
HRESULT Call_ID3D11DeviceContext_Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                                     D3D11_MAPPED_SUBRESOURCE* mapped) {
  // Only a map that can write counts. The count goes up before the call, so a failed map raises it
  // as well, which at worst makes a reader fetch unchanged contents again.
  if (type != D3D11_MAP_READ && IsTexture(resource)) TextureWritten();
  HRESULT hr = I.context->Map(resource, sub, type, flags, mapped);
  if (hr != S_OK) std::memset(mapped, 0, sizeof(*mapped));
  return hr;
}
HRESULT Call_ID3D11DeviceContext_Map_AnyThread(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                                               D3D11_MAPPED_SUBRESOURCE* mapped, int handOver) {
  if (!handOver) return Call_ID3D11DeviceContext_Map(resource, sub, type, flags, mapped);
  HRESULT hr = HandOver<&Call_ID3D11DeviceContext_Map>(resource, sub, type, flags, mapped);
  // The record is also cleared on this side, so on a failed result the caller gets zeros without
  // depending on how far the replay came.
  if (hr != S_OK) std::memset(mapped, 0, sizeof(*mapped));
  return hr;
}

// Unmap is not told how the resource was mapped, so a texture mapped for reading raises the count
// here as well. A texture mapped for writing raises it twice, once in Map and once here.
void Call_ID3D11DeviceContext_Unmap(ID3D11Resource* resource, UINT sub) {
  // What was written through a map lands with the unmap.
  if (IsTexture(resource)) TextureWritten();
  I.context->Unmap(resource, sub);
}
void Call_ID3D11DeviceContext_Unmap_AnyThread(ID3D11Resource* resource, UINT sub, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11DeviceContext_Unmap>(resource, sub);
  } else {
    Call_ID3D11DeviceContext_Unmap(resource, sub);
  }
}

// For a buffer the pitches have no meaning and a null box replaces the whole contents. For a
// texture, rowPitch is the distance in bytes between rows of the source data, and a box limits the
// update to part of the subresource.
void Call_ID3D11DeviceContext_UpdateSubresource(ID3D11Resource* resource, UINT sub, const D3D11_BOX* box,
                                                const void* data, UINT rowPitch, UINT depthPitch) {
  if (IsTexture(resource)) TextureWritten();
  I.context->UpdateSubresource(resource, sub, box, data, rowPitch, depthPitch);
}
// The box and the source data are passed on as pointers, not copied, so they must remain unchanged
// until this returns.
void Call_ID3D11DeviceContext_UpdateSubresource_AnyThread(ID3D11Resource* resource, UINT sub, const D3D11_BOX* box,
                                                          const void* data, UINT rowPitch, UINT depthPitch,
                                                          int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11DeviceContext_UpdateSubresource>(resource, sub, box, data, rowPitch, depthPitch);
  } else {
    Call_ID3D11DeviceContext_UpdateSubresource(resource, sub, box, data, rowPitch, depthPitch);
  }
}

// ---------------------------------------------------------------------------------------
// Device

HRESULT Call_ID3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
  return I.device->CheckFormatSupport(format, support);
}

namespace {
// Callback for the sample count rule. It answers -1 when the query fails and otherwise the number
// of quality levels, where 0 means that the format does not support this sample count. Valid
// quality values run from 0 to that number minus 1. The first parameter is the rule's context
// pointer, which is not needed as the device is global.
int32_t QualityLevels(void*, int32_t format, int32_t count) {
  UINT levels = 0;
  if (FAILED(I.device->CheckMultisampleQualityLevels(DXGI_FORMAT(format), UINT(count), &levels))) return -1;
  return int32_t(levels);
}
}  // namespace

// The choice itself is made by G_D3D11_SampleCountRule, which asks the device through the
// callback. Keeping the device behind a function pointer lets the rule stay free of Direct3D
// types.
int Call_ID3D11Device_CheckMultisampleQualityLevels(DXGI_FORMAT format, int* count, int* quality, int failFlag) {
  return G_D3D11_SampleCountRule(QualityLevels, nullptr, int32_t(format), count, quality, failFlag);
}
int Call_ID3D11Device_CheckMultisampleQualityLevels_AnyThread(DXGI_FORMAT format, int* count, int* quality,
                                                              int failFlag, int handOver) {
  if (!handOver) return Call_ID3D11Device_CheckMultisampleQualityLevels(format, count, quality, failFlag);
  return HandOver<&Call_ID3D11Device_CheckMultisampleQualityLevels>(format, count, quality, failFlag);
}

// The pattern shared by the creation wrappers: make the call, count the object if it was created,
// and return the result untouched. What is created here must be released through the wrapper of
// the same type, or the live count stays one too high.
HRESULT Call_ID3D11Device_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
  HRESULT hr = I.device->CreateBlendState(desc, out);
  Count(D3D11_OBJECT_BLEND_STATE, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                  ID3D11DepthStencilState** out) {
  HRESULT hr = I.device->CreateDepthStencilState(desc, out);
  Count(D3D11_OBJECT_DEPTH_STENCIL_STATE, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
  HRESULT hr = I.device->CreateRasterizerState(desc, out);
  Count(D3D11_OBJECT_RASTERIZER_STATE, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
  HRESULT hr = I.device->CreateSamplerState(desc, out);
  Count(D3D11_OBJECT_SAMPLER_STATE, hr);
  return hr;
}
// The code is that of a vertex shader, because Direct3D checks the elements against the shader's
// input signature. The layout can be used with other shaders that have the same signature.
HRESULT Call_ID3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                            SIZE_T codeSize, ID3D11InputLayout** out) {
  HRESULT hr = I.device->CreateInputLayout(elements, count, code, codeSize, out);
  Count(D3D11_OBJECT_INPUT_LAYOUT, hr);
  return hr;
}

// The initial data may be null, except for an immutable buffer, which cannot be filled later.
HRESULT Call_ID3D11Device_CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                       ID3D11Buffer** out) {
  HRESULT hr = I.device->CreateBuffer(desc, data, out);
  Count(D3D11_OBJECT_BUFFER, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateBuffer_AnyThread(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                                 ID3D11Buffer** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateBuffer(desc, data, out);
  // The description, the initial data and the output pointer may all lie on the asking thread's
  // stack. The counting happens inside the replayed wrapper, so it takes place on the main thread
  // together with the creation.
  return HandOver<&Call_ID3D11Device_CreateBuffer>(desc, data, out);
}

// A null description makes a view of the whole resource in the resource's own format. That does
// not work for a typeless texture, whose view must name a format. The same holds for the render
// target and shader resource views below.
HRESULT Call_ID3D11Device_CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                 ID3D11DepthStencilView** out) {
  HRESULT hr = I.device->CreateDepthStencilView(resource, desc, out);
  Count(D3D11_OBJECT_DSV, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateDepthStencilView_AnyThread(ID3D11Resource* resource,
                                                           const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                           ID3D11DepthStencilView** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateDepthStencilView(resource, desc, out);
  return HandOver<&Call_ID3D11Device_CreateDepthStencilView>(resource, desc, out);
}

HRESULT Call_ID3D11Device_CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                 ID3D11RenderTargetView** out) {
  HRESULT hr = I.device->CreateRenderTargetView(resource, desc, out);
  Count(D3D11_OBJECT_RTV, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateRenderTargetView_AnyThread(ID3D11Resource* resource,
                                                           const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                                           ID3D11RenderTargetView** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateRenderTargetView(resource, desc, out);
  return HandOver<&Call_ID3D11Device_CreateRenderTargetView>(resource, desc, out);
}

HRESULT Call_ID3D11Device_CreateShaderResourceView(ID3D11Resource* resource,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                   ID3D11ShaderResourceView** out) {
  HRESULT hr = I.device->CreateShaderResourceView(resource, desc, out);
  Count(D3D11_OBJECT_SRV, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateShaderResourceView_AnyThread(ID3D11Resource* resource,
                                                             const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                             ID3D11ShaderResourceView** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateShaderResourceView(resource, desc, out);
  return HandOver<&Call_ID3D11Device_CreateShaderResourceView>(resource, desc, out);
}

HRESULT Call_ID3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                          ID3D11Texture2D** out) {
  // A new texture may take the place of a released one.
  TextureWritten();
  HRESULT hr = I.device->CreateTexture2D(desc, data, out);
  Count(D3D11_OBJECT_TEXTURE2D, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateTexture2D_AnyThread(const D3D11_TEXTURE2D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** out,
                                                    int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateTexture2D(desc, data, out);
  return HandOver<&Call_ID3D11Device_CreateTexture2D>(desc, data, out);
}

namespace {
// Kept local because the form with the handOver argument is the one offered outside. It raises the
// write count for a new texture, as the 2D wrapper does.
HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** out) {
  TextureWritten();
  HRESULT hr = I.device->CreateTexture3D(desc, data, out);
  Count(D3D11_OBJECT_TEXTURE3D, hr);
  return hr;
}
}  // namespace

HRESULT Call_ID3D11Device_CreateTexture3D_AnyThread(const D3D11_TEXTURE3D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** out,
                                                    int handOver) {
  if (!handOver) return CreateTexture3D(desc, data, out);
  // The local function serves as the template argument, so the hand-over gets the same counting as
  // the direct call.
  return HandOver<&CreateTexture3D>(desc, data, out);
}

// The code must stay readable only during the call. The linkage may be null, which is the usual
// case for shaders without dynamic linking.
HRESULT Call_ID3D11Device_CreateVertexShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                             ID3D11VertexShader** out) {
  HRESULT hr = I.device->CreateVertexShader(code, size, linkage, out);
  Count(D3D11_OBJECT_VERTEX_SHADER, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateVertexShader_AnyThread(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                                       ID3D11VertexShader** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateVertexShader(code, size, linkage, out);
  return HandOver<&Call_ID3D11Device_CreateVertexShader>(code, size, linkage, out);
}

HRESULT Call_ID3D11Device_CreatePixelShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                            ID3D11PixelShader** out) {
  HRESULT hr = I.device->CreatePixelShader(code, size, linkage, out);
  Count(D3D11_OBJECT_PIXEL_SHADER, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreatePixelShader_AnyThread(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                                      ID3D11PixelShader** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreatePixelShader(code, size, linkage, out);
  return HandOver<&Call_ID3D11Device_CreatePixelShader>(code, size, linkage, out);
}

HRESULT Call_ID3D11Device_CreateGeometryShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                               ID3D11GeometryShader** out) {
  HRESULT hr = I.device->CreateGeometryShader(code, size, linkage, out);
  Count(D3D11_OBJECT_GEOMETRY_SHADER, hr);
  return hr;
}
HRESULT Call_ID3D11Device_CreateGeometryShader_AnyThread(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage,
                                                         ID3D11GeometryShader** out, int handOver) {
  if (!handOver) return Call_ID3D11Device_CreateGeometryShader(code, size, linkage, out);
  return HandOver<&Call_ID3D11Device_CreateGeometryShader>(code, size, linkage, out);
}

// ---------------------------------------------------------------------------------------
// Release

void Call_ID3D11BlendState_Release(ID3D11BlendState* o) { CountedRelease(o, D3D11_OBJECT_BLEND_STATE); }
// The release wrappers accept null, because CountedRelease tests for it before touching the count.
void Call_ID3D11DepthStencilState_Release(ID3D11DepthStencilState* o) {
  CountedRelease(o, D3D11_OBJECT_DEPTH_STENCIL_STATE);
}
void Call_ID3D11RasterizerState_Release(ID3D11RasterizerState* o) { CountedRelease(o, D3D11_OBJECT_RASTERIZER_STATE); }
void Call_ID3D11SamplerState_Release(ID3D11SamplerState* o) { CountedRelease(o, D3D11_OBJECT_SAMPLER_STATE); }
void Call_ID3D11InputLayout_Release(ID3D11InputLayout* o) { CountedRelease(o, D3D11_OBJECT_INPUT_LAYOUT); }
void Call_ID3D11GeometryShader_Release(ID3D11GeometryShader* o) { CountedRelease(o, D3D11_OBJECT_GEOMETRY_SHADER); }
void Call_ID3D11RenderTargetView_Release(ID3D11RenderTargetView* o) { CountedRelease(o, D3D11_OBJECT_RTV); }
void Call_ID3D11ShaderResourceView_Release(ID3D11ShaderResourceView* o) { CountedRelease(o, D3D11_OBJECT_SRV); }

void Call_ID3D11Buffer_Release(ID3D11Buffer* o) { CountedRelease(o, D3D11_OBJECT_BUFFER); }
void Call_ID3D11Buffer_Release_AnyThread(ID3D11Buffer* o, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11Buffer_Release>(o);
  } else {
    Call_ID3D11Buffer_Release(o);
  }
}
void Call_ID3D11DepthStencilView_Release(ID3D11DepthStencilView* o) { CountedRelease(o, D3D11_OBJECT_DSV); }
void Call_ID3D11DepthStencilView_Release_AnyThread(ID3D11DepthStencilView* o, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11DepthStencilView_Release>(o);
  } else {
    Call_ID3D11DepthStencilView_Release(o);
  }
}
void Call_ID3D11PixelShader_Release(ID3D11PixelShader* o) { CountedRelease(o, D3D11_OBJECT_PIXEL_SHADER); }
void Call_ID3D11PixelShader_Release_AnyThread(ID3D11PixelShader* o, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11PixelShader_Release>(o);
  } else {
    Call_ID3D11PixelShader_Release(o);
  }
}
void Call_ID3D11VertexShader_Release(ID3D11VertexShader* o) { CountedRelease(o, D3D11_OBJECT_VERTEX_SHADER); }
void Call_ID3D11VertexShader_Release_AnyThread(ID3D11VertexShader* o, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11VertexShader_Release>(o);
  } else {
    Call_ID3D11VertexShader_Release(o);
  }
}
// The write count goes up before the null test inside CountedRelease, so releasing a null texture
// raises it too, while the live count stays as it was.
void Call_ID3D11Texture2D_Release(ID3D11Texture2D* o) {
  TextureWritten();
  CountedRelease(o, D3D11_OBJECT_TEXTURE2D);
}
void Call_ID3D11Texture2D_Release_AnyThread(ID3D11Texture2D* o, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11Texture2D_Release>(o);
  } else {
    Call_ID3D11Texture2D_Release(o);
  }
}
void Call_ID3D11Texture3D_Release(ID3D11Texture3D* o) { CountedRelease(o, D3D11_OBJECT_TEXTURE3D); }
void Call_ID3D11Texture3D_Release_AnyThread(ID3D11Texture3D* o, int handOver) {
  if (handOver) {
    HandOver<&Call_ID3D11Texture3D_Release>(o);
  } else {
    Call_ID3D11Texture3D_Release(o);
  }
}
// Releases without touching the counts, for objects that no counting wrapper handed out, such as
// adapters and outputs from the DXGI calls below. A texture or view released here would remain in
// its live count.
void Call_IUnknown_Release(IUnknown* o) {
  if (o) o->Release();
}

// ---------------------------------------------------------------------------------------
// DXGI

HRESULT Call_IDXGIFactory_EnumAdapters(UINT index, IDXGIAdapter** out) { return I.factory->EnumAdapters(index, out); }
// Takes effect on the factory held in the record. DXGI ties the association to the factory that
// made the swap chain, so it must be called on that same factory.
HRESULT Call_IDXGIFactory_MakeWindowAssociation(HWND window, UINT flags) {
  return I.factory->MakeWindowAssociation(window, flags);
}
// DXGI may change fields of the description, which is why it is not const. The device must exist
// already, since the swap chain is created for it.
HRESULT Call_IDXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** out) {
  TextureWritten();
  return I.factory->CreateSwapChain(I.device, desc, out);
}
// Needs factory2, which is set only when CreateDXGIFactoryAny got an IDXGIFactory2; the caller
// must check for that first. The null argument places no restriction on the output used. A null
// fullscreen description gives a windowed swap chain.
HRESULT Call_IDXGIFactory2_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                  const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen,
                                                  IDXGISwapChain1** out) {
  TextureWritten();
  return I.factory2->CreateSwapChainForHwnd(I.device, window, desc, fullscreen, nullptr, out);
}
HRESULT Call_IDXGIAdapter_GetDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc) { return adapter->GetDesc(desc); }
HRESULT Call_IDXGIAdapter_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** out) {
  return adapter->EnumOutputs(index, out);
}
HRESULT Call_IDXGIOutput_GetDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc) { return output->GetDesc(desc); }
// Blocks the calling thread until the output's next vertical blank.
HRESULT Call_IDXGIOutput_WaitForVBlank(IDXGIOutput* output) { return output->WaitForVBlank(); }
// GetBuffer adds a reference to the back buffer, so it is counted like a newly created texture and
// must be given back with Call_ID3D11Texture2D_Release.
HRESULT Call_IDXGISwapChain_GetBuffer(IDXGISwapChain* swapChain, UINT index, ID3D11Texture2D** out) {
  TextureWritten();
  HRESULT hr = swapChain->GetBuffer(index, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(out));
  Count(D3D11_OBJECT_TEXTURE2D, hr);
  return hr;
}
HRESULT Call_IDXGISwapChain_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** out) {
  return swapChain->GetContainingOutput(out);
}
HRESULT Call_IDXGISwapChain_GetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc) {
  return swapChain->GetDesc(desc);
}
// Back buffers from GetBuffer, and views on them, must be released before this call, as DXGI
// refuses to resize while references to them remain. A count of 0 keeps the number of buffers, and
// a width or height of 0 takes the size of the window's client area.
HRESULT Call_IDXGISwapChain_ResizeBuffers(IDXGISwapChain* swapChain, UINT count, UINT width, UINT height,
                                          DXGI_FORMAT format, UINT flags) {
  TextureWritten();
  return swapChain->ResizeBuffers(count, width, height, format, flags);
}
// The output may be null, which leaves the choice to DXGI; it must be null when going back to
// windowed mode.
HRESULT Call_IDXGISwapChain_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullscreen, IDXGIOutput* output) {
  TextureWritten();
  return swapChain->SetFullscreenState(fullscreen, output);
}
HRESULT Call_IDXGISwapChain_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
  // After a present the back buffer may hold another frame, or nothing defined.
  TextureWritten();
  return swapChain->Present(syncInterval, flags);
}
void Call_ID3D11Texture2D_GetDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc) { texture->GetDesc(desc); }
void Call_ID3D11RenderTargetView_GetDesc(ID3D11RenderTargetView* view, D3D11_RENDER_TARGET_VIEW_DESC* desc) {
  view->GetDesc(desc);
}

// ---------------------------------------------------------------------------------------
// Layer members

int HasD3D11Device() { return I.device != nullptr ? 1 : 0; }
// The value only ever grows. A caller notes it when reading a texture back; finding the same
// number later means that no counted write has happened in between.
uint64_t D3D11TextureWriteCount() { return g_textureWrites.load(std::memory_order_relaxed); }
int IsDXGIFactoryCreated() { return I.factory != nullptr ? 1 : 0; }

// Only factory holds a reference. factory1 and factory2 are typed aliases of the same object, so
// they are set to null without a Release; releasing them as well would give back one reference
// twice.
int ReleaseDXGIFactory() {
  ReleaseAndClear(I.factory);
  I.factory1 = nullptr;
  I.factory2 = nullptr;
  return 0;
}

// Takes everything down from the contexts to the factory. The modules stay loaded, and the live
// counts are left alone because objects held elsewhere have their own release wrappers.
int ReleaseD3D11DeviceObjects() {
  TextureWritten();
  // The deferred context goes before the immediate one, and both before the device that made them.
  for (ID3D11DeviceContext** context : {&I.deferredContext, &I.context}) {
    // ClearState unbinds what the context still holds, such as targets, shaders and buffers, and
    // so drops its references to them. The flush on the immediate context then lets Direct3D carry
    // out destruction it had put off.
    if (*context) {
      (*context)->ClearState();
      (*context)->Flush();
    }
    ReleaseAndClear(*context);
  }
  ReleaseAndClear(I.dxgiDevice);
  ReleaseAndClear(I.device);
  ReleaseAndClear(I.adapter);
  ReleaseDXGIFactory();
  return 0;
}

namespace {
// Indexed by D3D11ObjectKind, so the entries must stand in the order of that enumeration, and a
// new kind needs an entry at its own place. A null entry keeps a kind out of both the log and the
// total.
const ZkWChar* const kObjectCountFormats[D3D11_OBJECT_KIND_COUNT] = {
    ZK_W("ID3D11Buffer : %d"),
    ZK_W("ID3D11Texture1D : %d"),
    ZK_W("ID3D11Texture2D : %d"),
    ZK_W("ID3D11Texture3D : %d"),
    ZK_W("ID3D11ShaderResourceView : %d"),
    ZK_W("ID3D11RenderTargetView : %d"),
    ZK_W("ID3D11DepthStencilView : %d"),
    ZK_W("ID3D11InputLayout : %d"),
    ZK_W("ID3D11VertexShader : %d"),
    nullptr,  // geometry shaders: counted, not listed
    ZK_W("ID3D11PixelShader : %d"),
    ZK_W("ID3D11BlendState : %d"),
    ZK_W("ID3D11DepthStencilState : %d"),
    ZK_W("ID3D11RasterizerState : %d"),
    ZK_W("ID3D11SamplerState : %d"),
};
}  // namespace

// Sums exactly the kinds that LogD3D11ObjectCounts lists, so the total matches the lines above it.
// With 3 buffers, 2 pixel shaders and 4 geometry shaders alive the result is 5.
int32_t D3D11LiveObjectTotal() {
  int32_t total = 0;
  for (int32_t kind = 0; kind < D3D11_OBJECT_KIND_COUNT; kind++) {
    // The test for more than zero keeps a kind whose count fell below zero from lowering the total
    // and hiding live objects of another kind.
    if (kObjectCountFormats[kind] && I.liveCounts[kind] > 0) total += I.liveCounts[kind];
  }
  return total;
}

// Writes one line for each listed kind that still has live objects, then the total, which is
// written even when it is 0.
int LogD3D11ObjectCounts() {
  AppendLogTextW(ZK_W("Direct3D11 のオブジェクト数を出力\n"));
  for (int32_t kind = 0; kind < D3D11_OBJECT_KIND_COUNT; kind++) {
    if (kObjectCountFormats[kind] && I.liveCounts[kind] > 0) {
      AppendLogFormatW(kObjectCountFormats[kind], I.liveCounts[kind]);
    }
  }
  AppendLogFormatW(ZK_W("Direct3D11 のオブジェクト合計数 : %d"), D3D11LiveObjectTotal());
  return 0;
}

// ---------------------------------------------------------------------------------------
// Libraries, factory and device

int LoadD3D11Library() {
  // Calling again while the module is loaded is a success without a second load, so a single
  // FreeD3D11Library balances it.
  if (I.d3d11Module) return 0;
  AppendLogTextW(ZK_W("d3d11.dll の読み込み.... "));
  // NOTE: only the system folder is searched, so a d3d11.dll planted beside the program or
  // in the current folder is never loaded.
  I.d3d11Module = SysApi_LoadSystemDll("d3d11.dll");
  if (!I.d3d11Module) {
    AppendLogTextW(ZK_W("失敗\n"));
    return -1;
  }
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// Meant to follow LoadD3D11Library, whose module it gives up on failure. The two libraries are
// useful only together, so a failure here leaves neither loaded and the caller has nothing to
// clean up.
int LoadDXGILibrary() {
  if (I.dxgiModule) return 0;
  AppendLogTextW(ZK_W("dxgi.dll の読み込み.... "));
  I.dxgiModule = SysApi_LoadSystemDll("dxgi.dll");
  if (!I.dxgiModule) {
    // Unloads directly, without the log line of FreeD3D11Library, because the log is in the middle
    // of the line opened above and the failure text must complete it.
    if (I.d3d11Module) FreeLibrary(I.d3d11Module);
    I.d3d11Module = nullptr;
    AppendLogTextW(ZK_W("失敗\n"));
    return -1;
  }
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// Objects made by the library must be released beforehand, with ReleaseD3D11DeviceObjects and the
// release wrappers, because their code lies in the module that is unloaded here.
int FreeD3D11Library() {
  if (I.d3d11Module) {
    AppendLogTextW(ZK_W("d3d11.dll の解放 1\n"));
    FreeLibrary(I.d3d11Module);
    I.d3d11Module = nullptr;
  }
  return 0;
}

// The factory, adapter and swap chain must be gone before this, for the same reason as with
// d3d11.dll.
int FreeDXGILibrary() {
  if (I.dxgiModule) {
    AppendLogTextW(ZK_W("dxgi.dll の解放 1\n"));
    FreeLibrary(I.dxgiModule);
    I.dxgiModule = nullptr;
  }
  return 0;
}

namespace {
// Finds an exported function and gives it the type F. A missing module and a missing export both
// give null, so callers have one case to test. The step through void* avoids a direct cast between
// unrelated function pointer types.
template <typename F>
F LookUp(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

// Tries the newest factory first and falls back twice: CreateDXGIFactory2, then
// CreateDXGIFactory1, then CreateDXGIFactory. Older systems lack the newer exports, which is why
// they are looked up at run time and not linked. Without dxgi.dll all three lookups give null and
// the result is -1.
int CreateDXGIFactoryAny() {
  // Drops a factory from an earlier call, so that its reference is not lost and no old factory1 or
  // factory2 alias survives beside a new factory.
  ReleaseDXGIFactory();

  // CreateDXGIFactory2 takes a flags argument in front, while the two older functions share one
  // signature and so one type.
  typedef HRESULT(WINAPI * Factory2Fn)(UINT, REFIID, void**);
  typedef HRESULT(WINAPI * FactoryFn)(REFIID, void**);

  AppendLogTextW(ZK_W("API CreateDXGIFactory2 のアドレスを取得します.... "));
  Factory2Fn create2 = LookUp<Factory2Fn>(I.dxgiModule, "CreateDXGIFactory2");
  if (create2) {
    AppendLogTextW(ZK_W("成功\n"));
    AppendLogTextW(ZK_W("IDXGIFactory2 を作成します.... "));
    IDXGIFactory2* factory = nullptr;
    if (SUCCEEDED(create2(0, __uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory))) && factory) {
      AppendLogTextW(ZK_W("成功\n"));
      // Both pointers name one object with one reference, held through factory. factory1 stays
      // null on this path although the object also offers that interface, so a non-null factory1
      // means that the second attempt was the one that succeeded.
      I.factory2 = factory;
      I.factory = factory;
      return 0;
    }
  }
  // Reached either when the export is missing or when creation failed. The text closes whichever
  // log line is open at that point, the lookup or the creation.
  AppendLogTextW(ZK_W("失敗\n"));

  AppendLogTextW(ZK_W("API CreateDXGIFactory1 のアドレスを取得します.... "));
  FactoryFn create1 = LookUp<FactoryFn>(I.dxgiModule, "CreateDXGIFactory1");
  if (create1) {
    AppendLogTextW(ZK_W("成功\n"));
    AppendLogTextW(ZK_W("IDXGIFactory1 を作成します.... "));
    IDXGIFactory1* factory = nullptr;
    if (SUCCEEDED(create1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) && factory) {
      AppendLogTextW(ZK_W("成功\n"));
      I.factory1 = factory;
      I.factory = factory;
      return 0;
    }
  }
  AppendLogTextW(ZK_W("失敗\n"));

  AppendLogTextW(ZK_W("API CreateDXGIFactory のアドレスを取得します.... "));
  FactoryFn create = LookUp<FactoryFn>(I.dxgiModule, "CreateDXGIFactory");
  if (create) {
    AppendLogTextW(ZK_W("成功\n"));
    AppendLogTextW(ZK_W("IDXGIFactory を作成します.... "));
    IDXGIFactory* factory = nullptr;
    if (SUCCEEDED(create(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) && factory) {
      AppendLogTextW(ZK_W("成功\n"));
      // With the oldest factory both aliases stay null, so swap chains can be made only through
      // CreateSwapChain.
      I.factory = factory;
      return 0;
    }
  }
  AppendLogTextW(ZK_W("失敗\n"));
  return -1;
}

// Creates the adapter, the device and its contexts, and returns 0, or -1 with all of them released
// again. d3d11.dll must be loaded and the factory created first, as the adapter comes from it. The
// record's device pointers must be empty on entry, because they are written over without a
// release.
int Call_D3D11CreateDevice() {
  if (!I.d3d11Module) return -1;
  // Passes 1 for each composition mode except 2, which passes 0. The setting is touched only when
  // the window mode flag is set.
  if (QueryWindowModeFlag()) ApplyAeroSetting(g_GraphicsWinState.desktopCompositionMode != 2 ? 1 : 0);

  AppendLogTextW(ZK_W("API D3D11CreateDevice のアドレスを取得します.... "));
  PFN_D3D11_CREATE_DEVICE create = LookUp<PFN_D3D11_CREATE_DEVICE>(I.d3d11Module, "D3D11CreateDevice");
  if (!create) {
    AppendLogTextW(ZK_W("失敗\n"));
    return -1;
  }
  AppendLogTextW(ZK_W("成功\n"));

  D3D11BackEndState& E = g_D3D11BackEnd;
  bool failed = false;
  AppendLogTextW(ZK_W("IDXGIAdapter を取得します.... "));
  // The adapter is fetched in the WARP case too, although the device is then made without it. An
  // index beyond the last adapter makes EnumAdapters fail and ends in the common failure branch.
  // The reference is kept in the record until the device objects are released.
  if (FAILED(Call_IDXGIFactory_EnumAdapters(UINT(E.adapterIndex), &I.adapter)) || !I.adapter) {
    failed = true;
  } else {
    AppendLogTextW(ZK_W("成功\n"));
    // Affects the log text only; the levels really asked for come from
    // G_D3D11_BuildFeatureLevelList.
    if (E.minimumFeatureLevel <= 0 && !E.useWarp) {
      AppendLogTextW(ZK_W("Direct3D 11 FeatureLevel 11_0 以上を対象とします\n"));
    } else {
      AppendLogTextW(ZK_W("指定の Direct3D 11 FeatureLevel 以上を対象とします\n"));
    }
    // Both arrays hold seven entries, so the list builder must never return more than seven. The
    // values are built as plain integers and converted one by one, which keeps Direct3D types out
    // of the builder.
    int32_t levelValues[7];
    const int32_t levelCount = G_D3D11_BuildFeatureLevelList(E.minimumFeatureLevel, E.useWarp, levelValues);
    D3D_FEATURE_LEVEL levels[7];
    for (int32_t i = 0; i < levelCount; i++) levels[i] = D3D_FEATURE_LEVEL(levelValues[i]);

    AppendLogTextW(ZK_W("ID3D11Device オブジェクトを取得します.... "));
    // The single-threaded flag makes Direct3D skip its internal locking, which is allowed only
    // while one thread makes the calls. Such a device cannot create deferred contexts, so the flag
    // is left out when one is wanted.
    const UINT flags = g_GraphicsWinState.deferredContextOption ? 0 : D3D11_CREATE_DEVICE_SINGLETHREADED;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    // The first two arguments depend on each other: a given adapter requires the driver type
    // UNKNOWN, and WARP requires a null adapter. Other pairings are rejected as invalid arguments.
    // Direct3D tries the levels in list order and takes the first one it can provide.
    HRESULT hr = create(E.useWarp ? nullptr : I.adapter,
                        E.useWarp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels,
                        UINT(levelCount), D3D11_SDK_VERSION, &I.device, &level, &I.context);
    if (FAILED(hr) || !I.device || !I.context) {
      failed = true;
    } else {
      AppendLogTextW(ZK_W("成功\n"));
      // Records the level that was really granted, which may be lower than the first one in the
      // list.
      E.featureLevel = int32_t(level);
      if (g_GraphicsWinState.deferredContextOption) {
        AppendLogTextW(ZK_W("ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... "));
        // A missing deferred context fails the whole creation, although the device itself is
        // usable by then, because the option asked for it.
        if (FAILED(I.device->CreateDeferredContext(0, &I.deferredContext))) {
          failed = true;
        } else {
          AppendLogTextW(ZK_W("成功\n"));
        }
      }
    }
  }
  // The one way out for each failure above, so the log line left open there is closed here once.
  // Pointers not reached yet are null and are skipped. The factory is kept, so creation can be
  // tried again without making a new one.
  if (failed) {
    AppendLogTextW(ZK_W("失敗\n"));
    ReleaseAndClear(I.deferredContext);
    ReleaseAndClear(I.context);
    ReleaseAndClear(I.device);
    ReleaseAndClear(I.adapter);
    ReleaseAndClear(I.dxgiDevice);
    return -1;
  }

  AppendLogTextW(ZK_W("IDXGIDevice1 を取得します.... "));
  // Optional: without this interface the device works with the default frame queue, so a failure
  // is logged and the function still returns 0.
  if (FAILED(I.device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void**>(&I.dxgiDevice))) ||
      !I.dxgiDevice) {
    I.dxgiDevice = nullptr;
    AppendLogTextW(ZK_W("失敗\n"));
  } else {
    AppendLogTextW(ZK_W("成功\n"));
    // Lets at most one finished frame wait for display, where the DXGI default is three. This
    // shortens the delay between input and picture, at the price of less overlap between processor
    // and graphics work.
    I.dxgiDevice->SetMaximumFrameLatency(1);
    AppendLogTextW(ZK_W("IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n"));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The pure half's call table

// The pure half's records must be the platform's descriptions, byte for byte.
#define ZK_SAME_LAYOUT(ours, theirs)                                                                    \
  static_assert(sizeof(ours) == sizeof(theirs) && alignof(ours) == alignof(theirs), #ours " layout")
// Equal size and alignment are what Convert and the memcpy calls below rely on. A field added or
// widened on one side stops the build here instead of shifting data at run time.
ZK_SAME_LAYOUT(ZkD3D11RenderTargetBlend, D3D11_RENDER_TARGET_BLEND_DESC);
ZK_SAME_LAYOUT(ZkD3D11BlendDesc, D3D11_BLEND_DESC);
ZK_SAME_LAYOUT(ZkD3D11StencilOpDesc, D3D11_DEPTH_STENCILOP_DESC);
ZK_SAME_LAYOUT(ZkD3D11DepthStencilDesc, D3D11_DEPTH_STENCIL_DESC);
ZK_SAME_LAYOUT(ZkD3D11RasterizerDesc, D3D11_RASTERIZER_DESC);
ZK_SAME_LAYOUT(ZkD3D11SamplerDesc, D3D11_SAMPLER_DESC);
ZK_SAME_LAYOUT(ZkD3D11BufferDesc, D3D11_BUFFER_DESC);
ZK_SAME_LAYOUT(ZkD3D11SubresourceData, D3D11_SUBRESOURCE_DATA);
ZK_SAME_LAYOUT(ZkD3D11Mapped, D3D11_MAPPED_SUBRESOURCE);
ZK_SAME_LAYOUT(ZkD3D11Viewport, D3D11_VIEWPORT);
ZK_SAME_LAYOUT(ZkD3D11Texture2DDesc, D3D11_TEXTURE2D_DESC);
#undef ZK_SAME_LAYOUT
// Size alone cannot prove this record: seven 32-bit fields and an 8-bit mask take 29 bytes, padded
// to 32, so a mask of another width could give the same size. The offset pins where the mask
// begins.
static_assert(offsetof(ZkD3D11RenderTargetBlend, RenderTargetWriteMask) ==
                  offsetof(D3D11_RENDER_TARGET_BLEND_DESC, RenderTargetWriteMask),
              "blend write mask");
// The two stencil masks are single bytes followed by padding, a place where fields could move
// without a change in size. Checking the write mask and the back face pins the fields on both
// sides of that gap.
static_assert(offsetof(ZkD3D11DepthStencilDesc, StencilWriteMask) ==
                      offsetof(D3D11_DEPTH_STENCIL_DESC, StencilWriteMask) &&
                  offsetof(ZkD3D11DepthStencilDesc, BackFace) == offsetof(D3D11_DEPTH_STENCIL_DESC, BackFace),
              "depth-stencil fields");
static_assert(offsetof(ZkD3D11SamplerDesc, BorderColor) == offsetof(D3D11_SAMPLER_DESC, BorderColor) &&
                  offsetof(ZkD3D11SamplerDesc, MaxLOD) == offsetof(D3D11_SAMPLER_DESC, MaxLOD),
              "sampler fields");
// Our record has the sample count as a field of its own, where the platform nests it in
// SampleDesc. Count is the first member there, so the offset of SampleDesc is the offset to
// compare with.
static_assert(offsetof(ZkD3D11Texture2DDesc, SampleCount) == offsetof(D3D11_TEXTURE2D_DESC, SampleDesc) &&
                  offsetof(ZkD3D11Texture2DDesc, MiscFlags) == offsetof(D3D11_TEXTURE2D_DESC, MiscFlags),
              "texture fields");
// RowPitch follows a pointer, so its offset is 4 in a 32-bit build and 8 in a 64-bit one; the
// check holds for whichever is being built.
static_assert(offsetof(ZkD3D11Mapped, RowPitch) == offsetof(D3D11_MAPPED_SUBRESOURCE, RowPitch), "mapped fields");

namespace {

// Turns one of our records into the platform's by copying its bytes. A cast of the pointer would
// break the aliasing rules. Use it only for pairs listed in the layout checks above, since it
// reads sizeof(Theirs) bytes from ours.
template <typename Theirs, typename Ours>
Theirs Convert(const Ours& ours) {
  Theirs theirs;
  std::memcpy(&theirs, &ours, sizeof(Theirs));
  return theirs;
}

int32_t PureHasDevice() { return HasD3D11Device(); }
void PureCountDrawCall() { g_GraphicsState.drawCallsThisFrame++; }
int32_t PureIsEndRequested() { return IsLibraryEndRequested(); }
// Draws the model batch that is being held back, if there is one, so it reaches the device before
// what the caller is about to do.
void PureFlushHeldModelDraw() {
  if (g_ModelState.heldBackModel) VQ7_FlushDrawPack();
}
// A hull or domain shader left bound would change how later primitives are processed, so these
// stages are switched off explicitly.
void PureClearUnusedStages() {
  Call_ID3D11DeviceContext_HSSetShader(nullptr);
  Call_ID3D11DeviceContext_DSSetShader(nullptr);
  Call_ID3D11DeviceContext_CSSetShader(nullptr);
}
// Always binds one buffer at slot 0 with offset 0. The call expects arrays, so the addresses of
// the parameters and of the local serve as arrays of one element; they are needed only during the
// call.
void PureIASetVertexBuffer(ID3D11Buffer* buffer, uint32_t stride) {
  const UINT offset = 0;
  Call_ID3D11DeviceContext_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
}
void PureIASetIndexBuffer(ID3D11Buffer* buffer, int32_t format) {
  Call_ID3D11DeviceContext_IASetIndexBuffer(buffer, DXGI_FORMAT(format), 0);
}
void PureIASetPrimitiveTopology(int32_t topology) {
  Call_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(topology));
}
void PureRSSetViewport(const ZkD3D11Viewport* viewport) {
  const D3D11_VIEWPORT v = Convert<D3D11_VIEWPORT>(*viewport);
  Call_ID3D11DeviceContext_RSSetViewports(1, &v);
}
// Maps subresource 0, the only one a buffer has. The flags are 0, so the call may wait for the
// graphics processor where the map type requires it. On failure the caller's record is filled with
// zeros.
int32_t PureMapBuffer(ID3D11Buffer* buffer, int32_t type, ZkD3D11Mapped* mapped) {
  D3D11_MAPPED_SUBRESOURCE m = {};
  HRESULT hr = Call_ID3D11DeviceContext_Map(buffer, 0, D3D11_MAP(type), 0, &m);
  std::memcpy(mapped, &m, sizeof(m));
  return int32_t(hr);
}
void PureUnmapBuffer(ID3D11Buffer* buffer) { Call_ID3D11DeviceContext_Unmap(buffer, 0); }
// The null box replaces the whole buffer, so data must hold as many bytes as the buffer was
// created with.
void PureUpdateBuffer(ID3D11Buffer* buffer, const void* data) {
  Call_ID3D11DeviceContext_UpdateSubresource(buffer, 0, nullptr, data, 0, 0);
}
// Converts into locals and passes their addresses on. With anyThread set the call is handed to the
// main thread, and the locals remain valid because this function does not return before the answer
// is there.
int32_t PureCreateBuffer(const ZkD3D11BufferDesc* desc, const ZkD3D11SubresourceData* data, ID3D11Buffer** out,
                         int32_t anyThread) {
  const D3D11_BUFFER_DESC d = Convert<D3D11_BUFFER_DESC>(*desc);
  D3D11_SUBRESOURCE_DATA initial = {};
  // Null initial data must reach Direct3D as null, since a zeroed record would mean initial data
  // with a null pointer. The local is therefore passed only when data was given.
  if (data) initial = Convert<D3D11_SUBRESOURCE_DATA>(*data);
  return int32_t(Call_ID3D11Device_CreateBuffer_AnyThread(&d, data ? &initial : nullptr, out, anyThread));
}
int32_t PureCreateBlendState(const ZkD3D11BlendDesc* desc, ID3D11BlendState** out) {
  const D3D11_BLEND_DESC d = Convert<D3D11_BLEND_DESC>(*desc);
  return int32_t(Call_ID3D11Device_CreateBlendState(&d, out));
}
int32_t PureCreateDepthStencilState(const ZkD3D11DepthStencilDesc* desc, ID3D11DepthStencilState** out) {
  const D3D11_DEPTH_STENCIL_DESC d = Convert<D3D11_DEPTH_STENCIL_DESC>(*desc);
  return int32_t(Call_ID3D11Device_CreateDepthStencilState(&d, out));
}
int32_t PureCreateRasterizerState(const ZkD3D11RasterizerDesc* desc, ID3D11RasterizerState** out) {
  const D3D11_RASTERIZER_DESC d = Convert<D3D11_RASTERIZER_DESC>(*desc);
  return int32_t(Call_ID3D11Device_CreateRasterizerState(&d, out));
}
int32_t PureCreateSamplerState(const ZkD3D11SamplerDesc* desc, ID3D11SamplerState** out) {
  const D3D11_SAMPLER_DESC d = Convert<D3D11_SAMPLER_DESC>(*desc);
  return int32_t(Call_ID3D11Device_CreateSamplerState(&d, out));
}
// Copies in the opposite direction to Convert, from the platform's description into our record,
// and relies on the same layout check.
void PureGetTextureDesc(ID3D11Texture2D* texture, ZkD3D11Texture2DDesc* desc) {
  D3D11_TEXTURE2D_DESC d = {};
  Call_ID3D11Texture2D_GetDesc(texture, &d);
  std::memcpy(desc, &d, sizeof(d));
}
// Depth 1.0 is the far end of the depth range, so with a usual less-than test anything drawn next
// passes. Stencil goes to 0.
void PureClearDepthStencil(ID3D11DepthStencilView* view) {
  Call_ID3D11DeviceContext_ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
}

// Gives the mip level a target view draws to, so the caller can work out the real size: a 256 wide
// texture at mip 2 is 64 wide. Multisampled views have no mip field and fall under the default, as
// do the other view kinds.
int32_t PureGetRenderTargetViewMip(ID3D11RenderTargetView* view) {
  D3D11_RENDER_TARGET_VIEW_DESC d = {};
  Call_ID3D11RenderTargetView_GetDesc(view, &d);
  switch (d.ViewDimension) {
    case D3D11_RTV_DIMENSION_TEXTURE2D: return int32_t(d.Texture2D.MipSlice);
    case D3D11_RTV_DIMENSION_TEXTURE2DARRAY: return int32_t(d.Texture2DArray.MipSlice);
    default: return 0;
  }
}

}  // namespace

// Fills the table through which the pure half reaches the device, and must run before that half
// makes its first call. It can run before the device exists, because the entries look the device
// up when called and HasDevice tells whether it is there.
void D3D11_InstallDeviceCalls() {
  D3D11DeviceCalls& t = g_D3D11Calls;
  t.HasDevice = PureHasDevice;
  t.CountDrawCall = PureCountDrawCall;
  t.IsEndRequested = PureIsEndRequested;
  t.FlushHeldModelDraw = PureFlushHeldModelDraw;
  // Entries whose parameters need no translation point straight at the wrappers. The Pure
  // functions stand in where a record, an enumeration or a fixed argument has to be converted.
  t.VSSetShader = Call_ID3D11DeviceContext_VSSetShader;
  t.PSSetShader = Call_ID3D11DeviceContext_PSSetShader;
  t.GSSetShader = Call_ID3D11DeviceContext_GSSetShader;
  t.ClearUnusedStages = PureClearUnusedStages;
  t.VSSetConstantBuffers = Call_ID3D11DeviceContext_VSSetConstantBuffers;
  t.PSSetConstantBuffers = Call_ID3D11DeviceContext_PSSetConstantBuffers;
  t.PSSetShaderResources = Call_ID3D11DeviceContext_PSSetShaderResources;
  t.PSSetSamplers = Call_ID3D11DeviceContext_PSSetSamplers;
  t.IASetInputLayout = Call_ID3D11DeviceContext_IASetInputLayout;
  t.IASetVertexBuffer = PureIASetVertexBuffer;
  t.IASetIndexBuffer = PureIASetIndexBuffer;
  t.IASetPrimitiveTopology = PureIASetPrimitiveTopology;
  t.OMSetBlendState = Call_ID3D11DeviceContext_OMSetBlendState;
  t.OMSetDepthStencilState = Call_ID3D11DeviceContext_OMSetDepthStencilState;
  t.OMSetRenderTargets = Call_ID3D11DeviceContext_OMSetRenderTargets;
  t.ClearDepthStencil = PureClearDepthStencil;
  t.RSSetState = Call_ID3D11DeviceContext_RSSetState;
  t.RSSetViewport = PureRSSetViewport;
  t.Draw = Call_ID3D11DeviceContext_Draw;
  t.DrawIndexed = Call_ID3D11DeviceContext_DrawIndexed;
  t.Flush = Call_ID3D11DeviceContext_Flush;
  // These entries use the buffer wrappers, so maps and updates made through the table do not raise
  // the texture write count.
  t.MapBuffer = PureMapBuffer;
  t.UnmapBuffer = PureUnmapBuffer;
  t.UpdateBuffer = PureUpdateBuffer;
  t.CreateBuffer = PureCreateBuffer;
  t.CreateBlendState = PureCreateBlendState;
  t.CreateDepthStencilState = PureCreateDepthStencilState;
  t.CreateRasterizerState = PureCreateRasterizerState;
  t.CreateSamplerState = PureCreateSamplerState;
  // Release goes through the counting wrappers, matching the counted creation entries above, so
  // objects owned by the pure half show up in the live counts and leave them again.
  t.ReleaseBuffer = Call_ID3D11Buffer_Release;
  t.ReleaseBlendState = Call_ID3D11BlendState_Release;
  t.ReleaseDepthStencilState = Call_ID3D11DepthStencilState_Release;
  t.ReleaseRasterizerState = Call_ID3D11RasterizerState_Release;
  t.ReleaseSamplerState = Call_ID3D11SamplerState_Release;
  t.GetTextureDesc = PureGetTextureDesc;
  t.GetRenderTargetViewMip = PureGetRenderTargetViewMip;
}
