// ZkGraphicsD3D11Output: the output windows of the Direct3D 11 back end (a swap chain with
// its back buffer and views per window), the sub back buffer that the screen is drawn into
// when it cannot be drawn into the back buffer directly, the screen-mode change, and the
// present of a frame.
// Depends on: the call wrappers, the state cache, the shader blit, the window layer
// (window mode, client rectangle, size rates) and the graphics core (screen settings).
// A layered window (window layer) is shown from a read-back of the back screen instead of
// the swap chain; while the window is inactive and shows its inactive-screen image, frames
// are not presented.
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D11PF.h"

#include <cstring>

#include "ZkBaseImage.h"
#include "ZkColorConvert.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMemory.h"
#include "ZkModel.h"
#include "ZkSystem.h"
#include "ZkSystemApi.h"
#include "ZkSystemWindow.h"
#include "ZkThread.h"

// Keeps one record per output window in E.outputs and carries each frame from the draw target to
// the window. A record gets its swap chain first and then its buffer and views, because the second
// step reads from the first. Resizing or recreating empties the cache slot that holds the back
// buffer, releases the objects, makes them anew and binds the new buffer to the same slot. The sub
// back buffer is made on demand, becomes the draw target unless a user screen image feeds it, and
// is blitted to the back buffer at present time. E (back-end objects) and C (cached bindings) are
// shared by all these steps, so a released texture must also leave C.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Output.cpp"

namespace {

D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;

// Given at creation so that DXGI may change the display mode when the chain goes full screen.
constexpr UINT kSwapChainFlags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
// Shader input is needed besides render-target output: G_D3D11_SetupOutputBuffers makes a shader
// resource view of the back buffer, and G_D3D11_SetupSubBackBuffer reads the picture through it.
constexpr UINT kBufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;

// Range check only; a valid index may still name an unused record, so callers that need a live one
// test `used` or the swap chain themselves.
bool ValidIndex(int index) { return index >= 0 && index < D3D11_OUTPUT_WINDOWS; }

// Everything of a record but its key: views, back buffer, outputs, swap chain.
void ReleaseRecordObjects(D3D11OutputWindow& record, int index) {
  // `index` must be the index of `record`, since the buffers are released by index and the rest
  // through the reference. The back buffer and its views go before the swap chain they came from.
  // Pointers are cleared so that a repeated release, as on the failure path of
  // G_D3D11_RecreateOutputWindow, does not meet a stale one.
  G_D3D11_ReleaseOutputBuffers(index);
  Call_IUnknown_Release(record.output1);
  Call_IUnknown_Release(record.output);
  Call_IUnknown_Release(record.swapChain);
  record.output1 = nullptr;
  record.output = nullptr;
  record.swapChain = nullptr;
}

// The render-target slot of the state cache that holds the record's back buffer, emptied
// so that the swap chain's buffers can be resized or released; -1 when none holds it.
int UnbindBackBuffer(const D3D11OutputWindow& record) {
  // Without this test a null back buffer would match the first empty slot and report it as bound.
  if (!record.backBuffer) return -1;
  for (int slot = 0; slot < D3D11_RENDER_TARGETS; slot++) {
    if (C.renderTargetTexture[slot] == record.backBuffer) {
      // Goes through the state cache's own call rather than clearing the fields, so that the
      // device lets go of the texture as well as the cache.
      G_D3D11_ChangeRenderTarget(nullptr, nullptr, slot);
      return slot;
    }
  }
  return -1;
}

// Counterpart of UnbindBackBuffer: call it with the returned slot once the record holds its new
// buffer and view. A slot of -1 means the buffer was not bound, and then nothing changes.
void RebindBackBuffer(const D3D11OutputWindow& record, int slot) {
  if (slot >= 0) G_D3D11_ChangeRenderTarget(record.backBuffer, record.renderTargetView, slot);
}

// Format 0 is DXGI's unknown format and is refused before the device is asked. A successful query
// is not enough: the 2D texture bit must be set in the answer.
bool TextureUsable(int32_t format) {
  UINT support = 0;
  return format != 0 && SUCCEEDED(Call_ID3D11Device_CheckFormatSupport(DXGI_FORMAT(format), &support)) &&
         (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0;
}

// Format of the sub back buffer for a user screen image of colour kind `kind`, and whether
// the image must be converted before its upload.
int32_t UserScreenFormat(int32_t kind, bool* convert) {
  // The 16-bit kinds fall back on entries of the back end's format table. `convert` is set in
  // every case, and its value must agree with the returned format, because it decides whether the
  // image is copied as it stands or goes through ConvertPixelRect.
  const int32_t* f = E.formats.format;
  switch (kind) {
    case 0:
      *convert = f[6] != ZK_DXGI_FORMAT_B5G6R5_UNORM;
      return f[6];
    // This kind is converted whichever format is found; the order of the tests is only a
    // preference.
    case 1:
      *convert = true;
      if (TextureUsable(ZK_DXGI_FORMAT_B5G5R5A1_UNORM)) return ZK_DXGI_FORMAT_B5G5R5A1_UNORM;
      if (TextureUsable(ZK_DXGI_FORMAT_B5G6R5_UNORM)) return ZK_DXGI_FORMAT_B5G6R5_UNORM;
      return f[10];
    case 2:
      // The one 16-bit format that takes this kind unchanged is tried first; B5G6R5 is also 16-bit
      // but lays out its bits differently, hence the conversion.
      if (TextureUsable(ZK_DXGI_FORMAT_B5G5R5A1_UNORM)) {
        *convert = false;
        return ZK_DXGI_FORMAT_B5G5R5A1_UNORM;
      }
      if (TextureUsable(ZK_DXGI_FORMAT_B5G6R5_UNORM)) {
        *convert = true;
        return ZK_DXGI_FORMAT_B5G6R5_UNORM;
      }
      *convert = f[10] != ZK_DXGI_FORMAT_B5G5R5A1_UNORM;
      return f[10];
    case 3:
      *convert = false;
      return ZK_DXGI_FORMAT_R8G8B8A8_UNORM;
    // Kind 4 and any unlisted value land here. B8G8R8A8 takes the image directly; otherwise
    // R8G8B8A8 is used and the pixels are converted.
    default:
      if (TextureUsable(ZK_DXGI_FORMAT_B8G8R8A8_UNORM)) {
        *convert = false;
        return ZK_DXGI_FORMAT_B8G8R8A8_UNORM;
      }
      *convert = true;
      return ZK_DXGI_FORMAT_R8G8B8A8_UNORM;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Output windows

int G_D3D11_AddOutputWindow(HWND window, int displayWindow) {
  // Returns the index of the window's record, which stays the same until the window is removed.
  // Adding a window twice returns the existing index and leaves its record as it was,
  // `displayWindow` included.
  EnsureSystemApi();
  int seen = 0, free = -1;
  // The scan ends once all used records have been seen. With records 0 and 2 used it stops after 2
  // with free = 1; with 0 and 1 used it stops after 1 with free still -1, and the second loop then
  // finds 2.
  for (int i = 0; i < D3D11_OUTPUT_WINDOWS && seen < E.outputCount; i++) {
    if (E.outputs[i].used) {
      seen++;
      if (E.outputs[i].window == window) return i;
    } else {
      free = i;
    }
  }
  if (E.outputCount >= D3D11_OUTPUT_WINDOWS) return -1;
  if (free < 0) {
    for (int i = 0; i < D3D11_OUTPUT_WINDOWS && free < 0; i++) {
      if (!E.outputs[i].used) free = i;
    }
  }
  if (free < 0) return -1;
  D3D11OutputWindow& record = E.outputs[free];
  std::memset(&record, 0, sizeof(record));
  record.window = window;
  record.displayWindow = displayWindow;
  // `used` and the count change only after both steps succeed, so a half-made window is not found
  // by later searches. On failure the record is released and zeroed, ready for another try.
  if (G_D3D11_CreateSwapChain(free) == 0 && G_D3D11_SetupOutputBuffers(free) == 0) {
    record.used = 1;
    E.outputCount++;
    return free;
  }
  ReleaseRecordObjects(record, free);
  std::memset(&record, 0, sizeof(record));
  return -1;
}

// Makes the swap chain and output objects of a record whose `window` and `displayWindow` are
// already filled in. It does not release earlier objects, so the caller must have done that. On
// success the buffers are still missing until G_D3D11_SetupOutputBuffers runs.
int G_D3D11_CreateSwapChain(int index) {
  // A failed device start (a screen-mode change goes on after one) leaves no factory.
  if (!ValidIndex(index) || !HasD3D11Device() || !g_D3DInterfaces.factory) return -1;
  D3D11OutputWindow& record = E.outputs[index];
  GraphicsState& g = g_GraphicsState;
  UINT width = 0, height = 0;
  BOOL windowed = TRUE;
  // A display window takes its size from the screen settings, or from the chosen display mode in
  // full screen. Any other window is windowed and takes the size of its client area.
  if (record.displayWindow) {
    record.fullScreen = QueryWindowModeFlag() ? 0 : 1;
    if (!record.fullScreen) {
      width = UINT(g.screenWidth);
      height = UINT(g.screenHeight);
      E.fullscreenState = 0;
      AppendLogFormatW(ZK_W("[ウインドウモード %dx%d]"), int(width), int(height));
    } else {
      // Must come before the size is read, as it settles the display mode that the next lines use.
      SelectFullscreenDisplayMode();
      width = UINT(g.chosenDisplayMode.width);
      height = UINT(g.chosenDisplayMode.height);
      windowed = FALSE;
      E.fullscreenState = 1;
      AppendLogFormatW(ZK_W("[フルスクリーンモード %dx%d]"), int(width), int(height));
    }
  } else {
    record.fullScreen = 0;
    RECT client = {};
    g_SystemApi.GetClientRect(record.window, &client);
    width = UINT(client.right - client.left);
    height = UINT(client.bottom - client.top);
    AppendLogTextW(ZK_W("[ウインドウモード] "));
  }

  // Multisampling needs a requested count above 1 and feature level 10.0; otherwise count 1,
  // quality 0 is used. The check gets both values by pointer and so can replace them.
  int count = 1, quality = 0;
  if (g.multisampleCount > 1 && E.featureLevel >= ZK_D3D_FEATURE_LEVEL_10_0) {
    count = g.multisampleCount;
    quality = g.multisampleQuality;
    Call_ID3D11Device_CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
  }
  // The values in force are written back to the shared state, so that the sub back buffer and
  // later swap chains start from them and not from the first request.
  g.multisampleCount = count;
  g.multisampleQuality = quality;
  // A refresh rate of 0 means none was chosen and becomes 60/1 Hz.
  const DXGI_RATIONAL refresh = {UINT(g.refreshRate != 0 ? g.refreshRate : 60), 1};

  HRESULT hr;
  const ZkWChar* resultText;
  IDXGISwapChain* swapChain = nullptr;
  // Both branches describe the same chain: two R8G8B8A8 buffers, the same samples, usage and
  // flags. The discard swap effect is the one that allows a multisampled back buffer; the flip
  // effects do not.
  if (g_D3DInterfaces.factory2) {
    AppendLogTextW(ZK_W("IDXGISwapChain2 を作成します.... "));
    DXGI_SWAP_CHAIN_DESC1 desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Stereo = FALSE;
    desc.SampleDesc = {UINT(count), UINT(quality)};
    desc.BufferUsage = kBufferUsage;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = kSwapChainFlags;
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullscreen = {};
    fullscreen.RefreshRate = refresh;
    fullscreen.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    fullscreen.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    fullscreen.Windowed = windowed;
    IDXGISwapChain1* swapChain1 = nullptr;
    hr = Call_IDXGIFactory2_CreateSwapChainForHwnd(record.window, &desc, &fullscreen, &swapChain1);
    swapChain = swapChain1;
    resultText = ZK_W("IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x");
  } else {
    AppendLogTextW(ZK_W("IDXGISwapChain を作成します.... "));
    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = width;
    desc.BufferDesc.Height = height;
    desc.BufferDesc.RefreshRate = refresh;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {UINT(count), UINT(quality)};
    desc.BufferUsage = kBufferUsage;
    desc.BufferCount = 2;
    desc.OutputWindow = record.window;
    desc.Windowed = windowed;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = kSwapChainFlags;
    hr = Call_IDXGIFactory_CreateSwapChain(&desc, &swapChain);
    resultText = ZK_W("IDXGIFactory->CreateSwapChain の戻り値：0x%08x");
  }
  if (SUCCEEDED(hr) && swapChain) {
    record.swapChain = swapChain;
    // Keeps DXGI from reacting to Alt+Enter and window changes by itself, so that full-screen
    // changes go through this back end and E.fullscreenState can follow them.
    Call_IDXGIFactory_MakeWindowAssociation(record.window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    AppendLogTextW(ZK_W("成功\n"));
    AppendLogFormatW(resultText, unsigned(hr));
    Call_IDXGISwapChain_GetDesc(swapChain, &record.swapChainDesc);
    AppendLogTextW(ZK_W("IDXGIOutput を取得します.... "));
    // The output is needed later for the vertical-blank wait and as the target when entering full
    // screen. Failing to get it fails the whole creation, even though the swap chain exists.
    hr = Call_IDXGISwapChain_GetContainingOutput(swapChain, &record.output);
    if (SUCCEEDED(hr) && record.output) {
      // IDXGIOutput1 is optional: where it is not offered the pointer stays null and creation
      // still succeeds.
      if (FAILED(record.output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&record.output1)))) {
        record.output1 = nullptr;
      }
      AppendLogTextW(ZK_W("成功\n"));
      return 0;
    }
    record.output = nullptr;
  }
  AppendLogFormatW(ZK_W("失敗 エラーコード：0x%08x"), unsigned(hr));
  // Reached with a swap chain when the output could not be had. DXGI requires a chain to leave
  // full screen before its release, so this must come before the next line.
  if (record.swapChain && !windowed) Call_IDXGISwapChain_SetFullscreenState(record.swapChain, FALSE, nullptr);
  ReleaseRecordObjects(record, index);
  return -1;
}

// Takes the back buffer out of an existing swap chain and makes its two views; the swap chain must
// not be null here. On failure whatever was already made stays in the record, to be dropped by the
// caller or by the next release.
int G_D3D11_SetupOutputBuffers(int index) {
  if (!ValidIndex(index)) return -1;
  D3D11OutputWindow& record = E.outputs[index];
  // With the discard swap effect buffer 0 is the one that can be read and written, so it alone is
  // fetched. The call adds a reference, which G_D3D11_ReleaseOutputBuffers gives back.
  if (FAILED(Call_IDXGISwapChain_GetBuffer(record.swapChain, 0, &record.backBuffer)) || !record.backBuffer) {
    record.backBuffer = nullptr;
    AppendLogTextW(ZK_W("スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n"));
    return -1;
  }
  // The stored size is what the present compares with the client area to notice a resized window.
  Call_ID3D11Texture2D_GetDesc(record.backBuffer, &record.backBufferDesc);
  // A null description gives a view of the whole texture in its own format, multisampled or not.
  if (FAILED(Call_ID3D11Device_CreateShaderResourceView(record.backBuffer, nullptr, &record.shaderResourceView))) {
    record.shaderResourceView = nullptr;
    AppendLogTextW(ZK_W("スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n"));
    return -1;
  }
  if (FAILED(Call_ID3D11Device_CreateRenderTargetView(record.backBuffer, nullptr, &record.renderTargetView))) {
    record.renderTargetView = nullptr;
    AppendLogTextW(ZK_W("スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n"));
    return -1;
  }
  return 0;
}

// Leaves the state cache alone: a caller whose back buffer may be bound has to empty that slot
// first, as the resize does with UnbindBackBuffer.
int G_D3D11_ReleaseOutputBuffers(int index) {
  if (!ValidIndex(index)) return -1;
  D3D11OutputWindow& record = E.outputs[index];
  Call_ID3D11ShaderResourceView_Release(record.shaderResourceView);
  Call_ID3D11RenderTargetView_Release(record.renderTargetView);
  Call_ID3D11Texture2D_Release(record.backBuffer);
  record.shaderResourceView = nullptr;
  record.renderTargetView = nullptr;
  record.backBuffer = nullptr;
  return 0;
}

int G_D3D11_ResizeOutputBuffers(int index, int width, int height) {
  // A minimised window can have an empty client area; such sizes are refused before anything is
  // released.
  if (width <= 0 || height <= 0 || !ValidIndex(index)) return -1;
  D3D11OutputWindow& record = E.outputs[index];
  if (!record.swapChain) return -1;
  // The order matters: DXGI refuses to resize while a reference to a back buffer is held, so the
  // binding goes first, then the views and texture, and only then are the buffers resized. The
  // slot is remembered for the rebind.
  const int slot = UnbindBackBuffer(record);
  G_D3D11_ReleaseOutputBuffers(index);
  if (FAILED(Call_IDXGISwapChain_ResizeBuffers(record.swapChain, 2, UINT(width), UINT(height),
                                               DXGI_FORMAT_R8G8B8A8_UNORM, 0))) {
    AppendLogTextW(ZK_W("バックバッファのサイズ変更に失敗しました\n"));
    return -1;
  }
  if (G_D3D11_SetupOutputBuffers(index) != 0) return -1;
  RebindBackBuffer(record, slot);
  return 0;
}

// Builds the swap chain anew for the same window, for changes that a resize cannot make, such as
// windowed to full screen. `window` and `displayWindow` survive ReleaseRecordObjects and drive the
// new creation.
int G_D3D11_RecreateOutputWindow(int index) {
  if (!ValidIndex(index)) return -1;
  D3D11OutputWindow& record = E.outputs[index];
  const int slot = UnbindBackBuffer(record);
  // `fullScreen` still describes the old chain here; G_D3D11_CreateSwapChain overwrites it with
  // the new mode, so this test must come first.
  if (record.fullScreen && record.swapChain) {
    Call_IDXGISwapChain_SetFullscreenState(record.swapChain, FALSE, nullptr);
    if (index == E.mainOutput) E.fullscreenState = 0;
  }
  ReleaseRecordObjects(record, index);
  if (G_D3D11_CreateSwapChain(index) != 0) {
    ReleaseRecordObjects(record, index);
    return -1;
  }
  if (G_D3D11_SetupOutputBuffers(index) != 0) return -1;
  RebindBackBuffer(record, slot);
  return 0;
}

// A non-null `window` selects the record and `index` is ignored; with a null window `index` must
// name a used record. Other records keep their places, so their indexes stay valid, and the gap is
// filled by a later add.
int G_D3D11_RemoveOutputWindow(HWND window, int index) {
  if (window) {
    index = -1;
    for (int i = 0; i < D3D11_OUTPUT_WINDOWS && index < 0; i++) {
      if (E.outputs[i].used && E.outputs[i].window == window) index = i;
    }
    if (index < 0) return -1;
  } else if (!ValidIndex(index) || !E.outputs[index].used) {
    return -1;
  }
  D3D11OutputWindow& record = E.outputs[index];
  // A swap chain must leave full screen before it is released.
  if (record.fullScreen && record.swapChain) Call_IDXGISwapChain_SetFullscreenState(record.swapChain, FALSE, nullptr);
  // Every slot is checked, and the cache fields are cleared directly without binding anything
  // else. This has to precede the release, which clears the pointer being compared.
  for (int slot = 0; slot < D3D11_RENDER_TARGETS; slot++) {
    if (record.backBuffer && C.renderTargetTexture[slot] == record.backBuffer) {
      C.renderTargetTexture[slot] = nullptr;
      C.renderTargetView[slot] = nullptr;
    }
  }
  ReleaseRecordObjects(record, index);
  std::memset(&record, 0, sizeof(record));
  E.outputCount--;
  return 0;
}

// Moves the first output window in or out of full screen. Any non-zero `enter` counts as 1 before
// the comparison, so a request for the current state does nothing and still returns 0.
int G_D3D11_SwitchFullscreenState(int enter) {
  D3D11OutputWindow& main = E.outputs[0];
  if (!main.swapChain || (enter ? 1 : 0) == E.fullscreenState) return 0;
  // DXGI accepts a target output only when entering full screen; on leaving it must be null.
  Call_IDXGISwapChain_SetFullscreenState(main.swapChain, enter ? TRUE : FALSE, enter ? main.output : nullptr);
  E.fullscreenState = enter ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Sub back buffer

int G_D3D11_SetupSubBackBuffer() {
  // Makes the call cheap to repeat: the present asks for the buffer each frame that needs it, and
  // it is built once.
  if (E.subBackBuffer) return 0;
  if (!HasD3D11Device()) return -1;
  // Primitives still waiting in the batch belong to the present draw target, so they are drawn
  // before the target changes below.
  D3D11Batch_FlushAll();
  GraphicsState& g = g_GraphicsState;
  const int width = g.screenWidth, height = g.screenHeight;
  // With a user screen image the texture is just an upload destination: single-sampled, without a
  // render-target view, and not bound for drawing.
  const bool user = g.userScreenImage != nullptr;

  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(width);
  desc.Height = UINT(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  int32_t format;
  if (!user) {
    format = ZK_DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    int count = 1, quality = 0;
    if (g.multisampleCount > 1 && E.featureLevel >= ZK_D3D_FEATURE_LEVEL_10_0) {
      count = g.multisampleCount;
      quality = g.multisampleQuality;
      Call_ID3D11Device_CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
    }
    desc.SampleDesc = {UINT(count), UINT(quality)};
  } else {
    bool convert = false;
    format = UserScreenFormat(g.userScreenLayout, &convert);
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.SampleDesc = {1, 0};
    if (convert) {
      // One tightly packed picture in the target format: 640 x 480 at 2 bytes a pixel is 614400
      // bytes. The present takes a non-null conversion buffer as the sign that the image must be
      // converted.
      const size_t bytes = size_t(width) * size_t(height) * size_t(G_D3D11_FormatBytesPerPixel(format));
      E.conversionBuffer = static_cast<uint8_t*>(ZK_CALLOC(bytes));
      if (!E.conversionBuffer) {
        AppendLogTextW(ZK_W("サブバックバッファへのテクスチャ転送用のメモリ確保に失敗しました\n"));
        return -1;
      }
    }
  }
  desc.Format = DXGI_FORMAT(format);
  // The views must name the multisampled dimension when the texture has more than one sample, or
  // the device refuses to make them.
  const bool multisampled = desc.SampleDesc.Count > 1;

  // NOTE: a failure releases whatever this call made, so that a half-made sub back buffer
  // never counts as existing (a later present would blit through null views).
  if (FAILED(Call_ID3D11Device_CreateTexture2D(&desc, nullptr, &E.subBackBuffer)) || !E.subBackBuffer) {
    E.subBackBuffer = nullptr;
    AppendLogFormatW(ZK_W("サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d "), format,
                     width, height);
    G_D3D11_ReleaseSubBackBuffer();
    return -1;
  }
  if (!user) {
    D3D11_RENDER_TARGET_VIEW_DESC rtv = {};
    rtv.Format = desc.Format;
    rtv.ViewDimension = multisampled ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    if (FAILED(Call_ID3D11Device_CreateRenderTargetView(E.subBackBuffer, &rtv, &E.subBackBufferRTV))) {
      E.subBackBufferRTV = nullptr;
      AppendLogFormatW(ZK_W("サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d "),
                       format, width, height);
      G_D3D11_ReleaseSubBackBuffer();
      return -1;
    }
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.Format = desc.Format;
  srv.ViewDimension = multisampled ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
  srv.Texture2D.MostDetailedMip = 0;
  srv.Texture2D.MipLevels = 1;
  if (FAILED(Call_ID3D11Device_CreateShaderResourceView(E.subBackBuffer, &srv, &E.subBackBufferSRV))) {
    E.subBackBufferSRV = nullptr;
    AppendLogFormatW(ZK_W("サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d "),
                     format, width, height);
    G_D3D11_ReleaseSubBackBuffer();
    return -1;
  }
  // These describe the finished buffer; the present uses them to size the upload and to see
  // whether the back buffer differs.
  E.subBackBufferWidth = width;
  E.subBackBufferHeight = height;
  E.subBackBufferFormat = format;

  D3D11OutputWindow& main = E.outputs[0];
  // What has already been drawn this frame is carried over, so that switching targets in mid-frame
  // loses nothing. The area is the smaller of the two in each direction: a 640 x 480 screen and an
  // 800 x 600 back buffer copy 640 x 480.
  if (!user && main.backBuffer && main.shaderResourceView) {
    const RECT copy = {0, 0, LONG(width < int(main.backBufferDesc.Width) ? width : int(main.backBufferDesc.Width)),
                       LONG(height < int(main.backBufferDesc.Height) ? height : int(main.backBufferDesc.Height))};
    G_D3D11_DrawTextureWithShader(main.backBuffer, main.shaderResourceView, &copy, E.subBackBuffer,
                                  E.subBackBufferRTV, &copy, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
  }
  // Done after the copy, which would otherwise read a black picture.
  if (main.renderTargetView) {
    const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Call_ID3D11DeviceContext_ClearRenderTargetView(main.renderTargetView, black);
  }
  // From here on drawing to slot 0 lands in the sub back buffer. `refresh` is raised for this one
  // bind and then put back to its former value.
  if (!user) {
    const int32_t refresh = C.refresh;
    C.refresh = 1;
    G_D3D11_ChangeRenderTarget(E.subBackBuffer, E.subBackBufferRTV, 0);
    C.refresh = refresh;
  }
  return 0;
}

// Also cleans up after a half-finished setup, so any of the pointers may be null. The cache slots
// are compared before the release, while the texture pointer is still known.
int G_D3D11_ReleaseSubBackBuffer() {
  for (int slot = 0; slot < D3D11_RENDER_TARGETS; slot++) {
    if (E.subBackBuffer && C.renderTargetTexture[slot] == E.subBackBuffer) {
      C.renderTargetTexture[slot] = nullptr;
      C.renderTargetView[slot] = nullptr;
    }
  }
  Call_ID3D11ShaderResourceView_Release(E.subBackBufferSRV);
  Call_ID3D11RenderTargetView_Release(E.subBackBufferRTV);
  Call_ID3D11Texture2D_Release(E.subBackBuffer);
  E.subBackBufferSRV = nullptr;
  E.subBackBufferRTV = nullptr;
  E.subBackBuffer = nullptr;
  if (E.conversionBuffer) MemFree(E.conversionBuffer);
  E.conversionBuffer = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Screen-mode change

int G_D3D11_PF_ChangeScreenMode(int mode, int width, int height, int colorBits, int refreshRate) {
  // A non-zero `mode` sets a new size, refresh rate and colour depth; zero rebuilds the device
  // with the settings kept and restarts the input system. Without graphics only those settings or
  // the input restart take effect.
  GraphicsState& g = g_GraphicsState;
  const bool noGraphics = g_LibraryRunState.noGraphicsMode != 0;
  // The old device's objects must be gone before G_D3D11_InitDevice makes a new device, and the
  // handle objects can be recreated only after it.
  if (!noGraphics) GHw_ReleaseDeviceObjects();
  if (mode) {
    StoreMainScreenSize(width, height);
    g.refreshRate = refreshRate;
    g.colorBits = colorBits;
  } else {
    StopInputSystem();
    StartInputSystem();
  }
  if (noGraphics) return 0;
  // A scaling request takes effect here, at a mode change, and the window and present code below
  // read the value in force.
  g.fullscreenDisplayKind = g.fullscreenScalingRequest;
  G_D3D11_InitDevice();
  G_D3D11_RecreateHandleObjects();
  // The device is back: the model bases and instances get their device buffers again.
  VQ7_SetupAllVertexBuffers(0);
  RestoreMaskSurface();
  // Full screen of kind 1 and a changing window style need a new swap chain; in the other cases
  // new buffer sizes are enough.
  if ((QueryWindowModeFlag() == 0 && g.fullscreenDisplayKind == 1) || QueryWindowStyleChanging()) {
    G_D3D11_RecreateOutputWindow(E.mainOutput);
  } else {
    G_D3D11_ResizeOutputBuffers(E.mainOutput, width, height);
  }
  if (!mode && HasD3D11Device()) {
    // NOTE: a rebuild keeps the screen mode and every setting of the graphics core, which
    // nothing sends again: the new device gets what the state cache holds, the vertex batch
    // its mapping and the draw screen its target, so that drawing goes on as before.
    D3D11Batch_MapIfNeeded();
    G_D3D11_PF_ForceReapplyStates();
    // The same handle is looked up both as a graph and as a shadow map, so either kind of draw
    // target is restored.
    const int target = g.renderTargets[0].handle;
    G_D3D11_SwitchDrawTarget(LookupGraphRecord(target, 0), nullptr, LookupShadowMapRecord(target, 0));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Present

namespace {

// Where the sub back buffer goes in the back buffer (rectangles left, top, right, bottom).
// -1 when the shown area is empty.
int PresentRectangles(int output, int clientWidth, int clientHeight, int32_t source[4], int32_t dest[4]) {
  // The cases are tried in order: full screen, a window other than output 0, the 320 x 240
  // emulation, and last the plain window. Only an empty display area fails; `dest` may reach past
  // the back buffer, which is why the caller clips both rectangles afterwards.
  GraphicsState& g = g_GraphicsState;
  const int sw = g.screenWidth, sh = g.screenHeight;
  source[0] = 0;
  source[1] = 0;
  source[2] = sw;
  source[3] = sh;
  // The display area is clamped to the screen: on 640 x 480, an area of -10, 0, 700, 480 becomes
  // 0, 0, 640, 480.
  if (g.displayAreaOn) {
    source[0] = g.displayArea[0] < 0 ? 0 : g.displayArea[0];
    source[1] = g.displayArea[1] < 0 ? 0 : g.displayArea[1];
    source[2] = g.displayArea[2] > sw ? sw : g.displayArea[2];
    source[3] = g.displayArea[3] > sh ? sh : g.displayArea[3];
    if (source[0] >= source[2] || source[1] >= source[3]) return -1;
  }
  if (QueryWindowModeFlag() == 0) {
    if (g.fullscreenDisplayKind == 1) {
      dest[0] = 0;
      dest[1] = 0;
      dest[2] = sw;
      dest[3] = sh;
    } else {
      UpdateWindowFitRect();
      std::memcpy(dest, g.fitRect, sizeof(int32_t) * 4);
    }
    return 0;
  }
  double rateX = 1.0, rateY = 1.0;
  QueryWindowSizeRate(&rateX, &rateY);
  if (output != 0) {
    dest[0] = 0;
    dest[1] = 0;
    // Products are cut to whole pixels: a width of 640 with rate 1.5 and scale 1.0 gives 960.
    dest[2] = int32_t(sw * rateX * g_GraphicsWinState.presentScaleX);
    dest[3] = int32_t(sh * rateY * g_GraphicsWinState.presentScaleY);
    return 0;
  }
  // Replaces any display area set above: the top left 320 x 240 is shown at double size.
  if (g.emulation320x240) {
    source[0] = source[1] = 0;
    source[2] = 320;
    source[3] = 240;
    dest[0] = dest[1] = 0;
    dest[2] = 640;
    dest[3] = 480;
    return 0;
  }
  const int32_t w = int32_t(sw * rateX), h = int32_t(sh * rateY);
  int32_t left = 0, top = 0;
  const WindowState& win = g_WindowState;
  if (win.maximised && !win.clientSizeSet) {
    // Centres the picture in a maximised window: a 1280 x 960 picture in a 1920 x 1080 client area
    // gets left 320 and top 60. A picture larger than the client area gives negative values.
    left = (clientWidth - w) / 2;
    top = (clientHeight - h) / 2;
  }
  dest[0] = left;
  dest[1] = top;
  dest[2] = left + w;
  dest[3] = top + h;
  // With a tool bar the picture sits at the bottom of the client area, overriding the centred top:
  // client height 510 and screen height 480 give 30 to 510.
  if (win.toolBarWindow) {
    dest[3] = clientHeight;
    dest[1] = clientHeight - sh;
  }
  return 0;
}

}  // namespace

int G_D3D11_PF_PresentScreen() {
  EnsureSystemApi();
  if (!HasD3D11Device()) return -1;
  GraphicsState& g = g_GraphicsState;
  if (!IsWindowActive() && g_WindowState.inactiveScreenImage != nullptr && !IsDrawingInactiveScreenImage()) return 0;
  const bool full = QueryWindowModeFlag() == 0;
  // Full screen with scaling or a display area, and user images, cannot go straight to the back
  // buffer. In full screen of kind 1 without a display area no extra copy is requested here.
  if ((full && (g.fullscreenDisplayKind != 1 || g.displayAreaOn)) || g.userScreenImage) G_D3D11_SetupSubBackBuffer();
  D3D11Batch_FlushAll();

  const int output = E.mainOutput;
  D3D11OutputWindow& record = E.outputs[output];
  RECT client = {};
  // Output 0 uses the rectangle kept by the window layer; other windows are asked for theirs.
  if (output == 0) {
    const ZkIntRect& r = g_WindowState.clientRect;
    client = {LONG(r.left), LONG(r.top), LONG(r.right), LONG(r.bottom)};
  } else {
    g_SystemApi.GetClientRect(record.window, &client);
  }
  const int clientWidth = int(client.right - client.left), clientHeight = int(client.bottom - client.top);
  if (clientWidth > 0 && clientHeight > 0 &&
      (UINT(clientWidth) != record.backBufferDesc.Width || UINT(clientHeight) != record.backBufferDesc.Height)) {
    // Comes before the resize because it saves the current picture, which resizing the back buffer
    // would discard. It also moves drawing to a buffer of fixed screen size, so later frames are
    // stretched to the window. An empty client area, as when minimised, skips both.
    G_D3D11_SetupSubBackBuffer();
    G_D3D11_ResizeOutputBuffers(output, clientWidth, clientHeight);
  }

  // Without a sub back buffer the frame is already in the back buffer and nothing has to be
  // copied.
  if (E.subBackBuffer && record.backBuffer && record.renderTargetView) {
    int32_t source[4], dest[4];
    if (PresentRectangles(output, clientWidth, clientHeight, source, dest) != 0) return -1;
    G_D3D11_ClipPresentRects(source, dest, int32_t(record.backBufferDesc.Width), int32_t(record.backBufferDesc.Height));
    if (record.backBufferDesc.Width != UINT(E.subBackBufferWidth) ||
        record.backBufferDesc.Height != UINT(E.subBackBufferHeight)) {
      // When the sizes differ the picture may not cover the whole back buffer, so the borders get
      // the clear colour, scaled from 0-255 to 0-1. It must precede the blit.
      const FLOAT color[4] = {g.clearColor[0] / 255.0f, g.clearColor[1] / 255.0f, g.clearColor[2] / 255.0f,
                              g.clearColor[3] / 255.0f};
      Call_ID3D11DeviceContext_ClearRenderTargetView(record.renderTargetView, color);
    }
    if (g.userScreenImage) {
      // Kinds 0 to 2 are 16-bit images, 3 and 4 32-bit ones.
      const int32_t w = E.subBackBufferWidth, h = E.subBackBufferHeight;
      // Bytes per row of the user's image: a width of 640 gives 1280 for kinds 0 to 2 and 2560 for
      // the others.
      const int32_t imagePitch = w * (g.userScreenLayout <= 2 ? 2 : 4);
      const D3D11_BOX box = {0, 0, 0, UINT(w), UINT(h), 1};
      const ColorFormat* target = G_D3D11_FormatToColorFormat(E.subBackBufferFormat);
      const ColorFormat* image = GetScreenColorFormat(g.userScreenLayout);
      // The two rows differ in pitch: the source uses the image's, the upload the converted
      // format's. If either colour format is not found nothing is uploaded, and the texture keeps
      // its last content.
      if (E.conversionBuffer && target && image) {
        const int32_t pitch = w * G_D3D11_FormatBytesPerPixel(E.subBackBufferFormat);
        ConvertPixelRect(E.conversionBuffer, pitch, target, g.userScreenImage, imagePitch, image, nullptr, 0, nullptr,
                         ImagePoint{0, 0}, ImageRect{0, 0, w, h}, 0, 0, 0, 0, 0, 0, 0, 0);
        Call_ID3D11DeviceContext_UpdateSubresource(E.subBackBuffer, 0, &box, E.conversionBuffer, UINT(pitch), 0);
      } else if (!E.conversionBuffer) {
        Call_ID3D11DeviceContext_UpdateSubresource(E.subBackBuffer, 0, &box, g.userScreenImage, UINT(imagePitch), 0);
      }
    }
    const RECT sourceRect = {source[0], source[1], source[2], source[3]};
    const RECT destRect = {dest[0], dest[1], dest[2], dest[3]};
    G_D3D11_DrawTextureWithShader(E.subBackBuffer, E.subBackBufferSRV, &sourceRect, record.backBuffer,
                                  record.renderTargetView, &destRect, g.nearestPresent ? 0 : 1, 0, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
  }

  if (IsLayeredWindowOn()) {
    // NOTE: some systems do not implement the vertical-blank wait; the frame goes on then.
    if (g.vsyncOff == 0 && record.output) Call_IDXGIOutput_WaitForVBlank(record.output);
    const int shown = PresentLayeredBackScreen();
    GHw_ReapplyState();
    return shown;
  }
  if (record.swapChain) {
    const bool vsync = g.vsyncOff == 0;
    // A sync interval of 1 waits for the next vertical blank, 0 shows the frame at once. The batch
    // is told of the frame only after the present succeeded.
    if (FAILED(Call_IDXGISwapChain_Present(record.swapChain, vsync ? 1 : 0, 0))) return -1;
    D3D11Batch_FramePresented();
    if (QueryRunInBackground() && vsync && IsIconic(record.window)) {
      // NOTE: some systems do not implement the vertical-blank wait; a frame's sleep keeps
      // a minimised program from spinning.
      if (!record.output || FAILED(Call_IDXGIOutput_WaitForVBlank(record.output))) SleepMs(16);
    }
  }
  // Puts the draw settings back after the blit and present, so that the next frame starts from the
  // state the program set.
  GHw_ReapplyState();
  return 0;
}
