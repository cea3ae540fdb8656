// A benchmark program, not a test: the ceiling of the sprite workload (SpriteBenchWorkload.h)
// on this stack, without the library. Direct3D 11 straight: one dynamic vertex buffer
// written once a frame, one static index buffer and one indexed draw call for all N quads,
// a pass-through vertex shader and a one-sample pixel shader (colour only for rectangles),
// alpha blending, a 640 x 480 window, presents without waiting for the vertical blank.
// Beside each frame rate it prints the mean time per frame spent writing and drawing the
// quads, in the present and in the message loop.
//   ZkD3D11CeilingBench [--mode copyex|fillrect] [--size S] [--ns ...] [--secs 3] [--warm 0.5]
//                       [--search 1] [--search-secs 1] [--alpha-test 0|1] [--batch-quads Q]
//                       [--frame-latency L] [--library-shaders 0|1] [--map-early 0|1]
//                       [--buffers B] [--depth 0|1|2|3] [--cb-updates K] [--samplers S]
//                       [--offscreen 0|1|2|3] [--extra-clears K] [--flush-every D]
//                       [--vertex-bytes B]
// --alpha-test 1 adds the library's alpha test to the pixel shader (a discard of pixels whose
// alpha rounds to 0); --batch-quads Q writes 6 vertices per quad and draws Q quads at a time,
// each batch through its own discarding map, as a 64 KiB vertex batch of 389 quads does;
// --frame-latency L sets the device's maximum frame latency before the swap chain is made (the
// library sets 1: a frame's present waits until the device has taken the frame);
// --library-shaders 1 draws with the library's own compiled 2D shaders and vertex format;
// --map-early 1 maps the vertex buffer again right after each draw and keeps it mapped
// until the next batch is written (over the present), as the library's batch does (--map-early
// 2: mapped again without overwriting, then discarded and mapped once more after the present);
// --buffers B makes the swap chain with B buffers (the library makes 2); --depth 1 binds a
// 640 x 480 depth buffer (depth test off) and clears it every frame, as the library does
// (--depth 2: bound, never cleared; --depth 3: cleared every frame but never bound);
// --cb-updates K (with --library-shaders 1) updates the constant buffers K times a frame with
// their own contents, once before the first draw and the rest before the present, as the
// library's state reapply does (it makes 8); --samplers S sets S sampler slots (the library 16);
// --offscreen 1 draws the frame into a 640 x 480 texture and copies it to the back buffer with
// one drawn quad (blending off) before the present, as the library's draw screen does
// (--offscreen 2: copied with CopyResource; --offscreen 3: not copied, the back buffer cleared);
// --extra-clears K clears K small render targets at the end of each frame, each a render
// target change of its own for the device; --flush-every D flushes the device context after
// every D draws and after the last; --vertex-bytes B makes the vertex buffer at least B bytes
// (the library's batch buffer is 1 MiB), still discarded once a frame.
#include <windows.h>
#include <d3d11.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SpriteBenchWorkload.h"

using namespace spritebench;

namespace {

struct Vertex {
  float x, y;
  uint32_t colour;  // R8G8B8A8_UNORM: red in the low byte
  float u, v;
};

// The library's 2D vertex (screen position with z and rhw) for its own shaders.
struct LibraryVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

bool g_quit = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    g_quit = true;
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

std::vector<char> ReadShader(const char* name, const char* folder = MORVANE_SHADER_DIR) {
  std::string path = std::string("Z:") + folder + "/" + name;
  for (char& c : path) c = c == '/' ? '\\' : c;
  std::vector<char> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

template <class T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  const bool copy = o.mode == "copyex";

  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZkD3D11Ceiling";
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
  RECT rect{0, 0, 640, 480};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowW(wc.lpszClassName, L"ceiling", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                              CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                              wc.hInstance, nullptr);
  DXGI_SWAP_CHAIN_DESC sd{};
  sd.BufferCount = UINT(o.buffers);
  sd.BufferDesc.Width = 640;
  sd.BufferDesc.Height = 480;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT | (o.shaderInput ? DXGI_USAGE_SHADER_INPUT : 0);
  sd.OutputWindow = window;
  sd.SampleDesc.Count = 1;
  sd.Windowed = TRUE;
  sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  IDXGISwapChain* chain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  if (o.frameLatency > 0) {
    // The latency is set before the swap chain is made, as the library does: a swap chain
    // takes the device's latency when it is made (set later, it does not reach it here).
    IDXGIDevice1* dxgi = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIFactory* factory = nullptr;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 nullptr, &context)) ||
        FAILED(device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void**>(&dxgi))) ||
        FAILED(dxgi->SetMaximumFrameLatency(UINT(o.frameLatency))) || FAILED(dxgi->GetAdapter(&adapter)) ||
        FAILED(adapter->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateSwapChain(device, &sd, &chain))) {
      std::printf("no Direct3D 11 device with frame latency %d\n", o.frameLatency);
      return 1;
    }
    factory->Release();
    adapter->Release();
    dxgi->Release();
  } else if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                  D3D11_SDK_VERSION, &sd, &chain, &device, nullptr, &context))) {
    std::printf("no Direct3D 11 device\n");
    return 1;
  }
  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back));
  device->CreateRenderTargetView(back, nullptr, &target);
  Release(back);
  ID3D11Texture2D* depthTexture = nullptr;
  ID3D11DepthStencilView* depthView = nullptr;
  ID3D11DepthStencilState* depthState = nullptr;
  if (o.depth) {
    D3D11_TEXTURE2D_DESC dd{};
    dd.Width = 640;
    dd.Height = 480;
    dd.MipLevels = dd.ArraySize = 1;
    dd.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    dd.SampleDesc.Count = 1;
    dd.Usage = D3D11_USAGE_DEFAULT;
    dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    D3D11_DEPTH_STENCIL_DESC ds{};
    ds.DepthEnable = FALSE;
    ds.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    ds.DepthFunc = D3D11_COMPARISON_ALWAYS;
    if (FAILED(device->CreateTexture2D(&dd, nullptr, &depthTexture)) ||
        FAILED(device->CreateDepthStencilView(depthTexture, nullptr, &depthView)) ||
        FAILED(device->CreateDepthStencilState(&ds, &depthState))) {
      std::printf("the depth buffer could not be made\n");
      return 1;
    }
  }

  // --offscreen 1: the frame's own render target, and what copies it to the back buffer.
  ID3D11Texture2D* screenTexture = nullptr;
  ID3D11RenderTargetView* screenTarget = nullptr;
  ID3D11ShaderResourceView* screenView = nullptr;
  if (o.offscreen) {
    D3D11_TEXTURE2D_DESC sd2{};
    sd2.Width = 640;
    sd2.Height = 480;
    sd2.MipLevels = sd2.ArraySize = 1;
    sd2.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd2.SampleDesc.Count = 1;
    sd2.Usage = D3D11_USAGE_DEFAULT;
    sd2.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    if (FAILED(device->CreateTexture2D(&sd2, nullptr, &screenTexture)) ||
        FAILED(device->CreateRenderTargetView(screenTexture, nullptr, &screenTarget)) ||
        FAILED(device->CreateShaderResourceView(screenTexture, nullptr, &screenView))) {
      std::printf("the draw screen could not be made\n");
      return 1;
    }
  }
  // --extra-clears K: small render targets of their own.
  std::vector<ID3D11Texture2D*> extraTextures(size_t(o.extraClears), nullptr);
  std::vector<ID3D11RenderTargetView*> extraTargets(size_t(o.extraClears), nullptr);
  for (size_t k = 0; k < extraTargets.size(); k++) {
    D3D11_TEXTURE2D_DESC ed{};
    ed.Width = ed.Height = 16;
    ed.MipLevels = ed.ArraySize = 1;
    ed.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    ed.SampleDesc.Count = 1;
    ed.Usage = D3D11_USAGE_DEFAULT;
    ed.BindFlags = D3D11_BIND_RENDER_TARGET;
    if (FAILED(device->CreateTexture2D(&ed, nullptr, &extraTextures[k])) ||
        FAILED(device->CreateRenderTargetView(extraTextures[k], nullptr, &extraTargets[k]))) {
      std::printf("a small render target could not be made\n");
      return 1;
    }
  }

  // --library-shaders 1: the library's own compiled 2D shaders (vertex format VERTEX2D; the
  // pixel shader of alpha-blended textured or untextured drawing with its alpha test) and
  // its constant buffers, instead of the minimal pair.
  const bool libraryShaders = o.libraryShaders != 0;
  const std::string psName = std::string(copy ? "ZkD3D11CeilingPSTexture" : "ZkD3D11CeilingPSColour") +
                             (o.alphaTest ? "Test.dxbc" : ".dxbc");
  const std::vector<char> vs = libraryShaders ? ReadShader("base_vs_format1.bin", MORVANE_LIBRARY_SHADER_DIR)
                                              : ReadShader("ZkD3D11CeilingVS.dxbc");
  const std::vector<char> ps =
      libraryShaders ? ReadShader(copy ? "base_ps2d_b0_c0_m0_o0_a0.bin" : "base_ps2d_notex_c0_a0.bin",
                                  MORVANE_LIBRARY_SHADER_DIR)
                     : ReadShader(psName.c_str());
  ID3D11VertexShader* vertexShader = nullptr;
  ID3D11PixelShader* pixelShader = nullptr;
  ID3D11InputLayout* layout = nullptr;
  // --reapply 2: the library's untextured 2D shader, left bound at the end of each frame.
  ID3D11PixelShader* otherPixelShader = nullptr;
  if (libraryShaders && o.reapply >= 2) {
    const std::vector<char> other = ReadShader("base_ps2d_notex_c0_a0.bin", MORVANE_LIBRARY_SHADER_DIR);
    if (!other.empty()) device->CreatePixelShader(other.data(), other.size(), nullptr, &otherPixelShader);
  }
  const DXGI_FORMAT colourFormat = o.bgraColour ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, colourFormat, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  const D3D11_INPUT_ELEMENT_DESC libraryElements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, colourFormat, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  if (vs.empty() || ps.empty() || FAILED(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader)) ||
      FAILED(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader)) ||
      FAILED(device->CreateInputLayout(libraryShaders ? libraryElements : elements, 3, vs.data(), vs.size(),
                                       &layout))) {
    std::printf("the shaders could not be made\n");
    return 1;
  }
  // The copy of the draw screen: the minimal shaders, one quad as a strip of 4 vertices
  // covering the back buffer, white so the texture passes unchanged.
  ID3D11VertexShader* copyVertexShader = nullptr;
  ID3D11PixelShader* copyPixelShader = nullptr;
  ID3D11InputLayout* copyLayout = nullptr;
  ID3D11Buffer* copyVertices = nullptr;
  if (o.offscreen) {
    const std::vector<char> cvs = ReadShader("ZkD3D11CeilingVS.dxbc"), cps = ReadShader("ZkD3D11CeilingPSTexture.dxbc");
    const Vertex quad[4] = {{-1, 1, 0xFFFFFFFFu, 0, 0}, {1, 1, 0xFFFFFFFFu, 1, 0}, {-1, -1, 0xFFFFFFFFu, 0, 1},
                            {1, -1, 0xFFFFFFFFu, 1, 1}};
    D3D11_BUFFER_DESC qd{};
    qd.ByteWidth = sizeof quad;
    qd.Usage = D3D11_USAGE_IMMUTABLE;
    qd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA qdata{quad, 0, 0};
    if (cvs.empty() || cps.empty() ||
        FAILED(device->CreateVertexShader(cvs.data(), cvs.size(), nullptr, &copyVertexShader)) ||
        FAILED(device->CreatePixelShader(cps.data(), cps.size(), nullptr, &copyPixelShader)) ||
        FAILED(device->CreateInputLayout(elements, 3, cvs.data(), cvs.size(), &copyLayout)) ||
        FAILED(device->CreateBuffer(&qd, &qdata, &copyVertices))) {
      std::printf("the draw screen's copy could not be made\n");
      return 1;
    }
  }

  // The sprite texture (R8G8B8A8), nearest sampling, straight alpha blending.
  std::vector<uint32_t> pixels(32 * 32);
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const uint32_t p = SpritePixel(x, y);
      pixels[size_t(y * 32 + x)] = (p & 0xFF000000u) | (p >> 16 & 255) | (p & 0xFF00) | (p & 255) << 16;
    }
  }
  D3D11_TEXTURE2D_DESC td{};
  td.Width = td.Height = 32;
  td.MipLevels = td.ArraySize = 1;
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.SampleDesc.Count = 1;
  td.Usage = D3D11_USAGE_IMMUTABLE;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA init{pixels.data(), 32 * 4, 0};
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  device->CreateTexture2D(&td, &init, &texture);
  device->CreateShaderResourceView(texture, nullptr, &view);
  D3D11_SAMPLER_DESC samplerDesc{};
  samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
  samplerDesc.MaxAnisotropy = UINT(o.anisotropy);
  ID3D11SamplerState* sampler = nullptr;
  device->CreateSamplerState(&samplerDesc, &sampler);
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0].BlendEnable = TRUE;
  bd.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  bd.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  bd.RenderTarget[0].SrcBlendAlpha = o.libraryBlend ? D3D11_BLEND_SRC_ALPHA : D3D11_BLEND_ONE;
  bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  ID3D11BlendState* blend = nullptr;
  device->CreateBlendState(&bd, &blend);
  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_NONE;
  rd.DepthClipEnable = TRUE;
  rd.MultisampleEnable = o.multisample ? TRUE : FALSE;
  ID3D11RasterizerState* raster = nullptr;
  device->CreateRasterizerState(&rd, &raster);

  // The library shaders' constants: lights and fog (zero), the screen-to-NDC matrix of the
  // vertex stage (rows as the shader reads them), the alpha test "greater than 0" of the pixel
  // stage.
  ID3D11Buffer* constants[3] = {};
  std::vector<float> constantData[3];
  if (libraryShaders) {
    std::vector<float> common(768 / 4, 0.f), vsBase(256 / 4, 0.f), psBase(64 / 4, 0.f);
    const float rows[16] = {1 / 320.f, 0, 0, -1, 0, -1 / 240.f, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    std::copy(rows, rows + 16, vsBase.begin());
    const int32_t greater = 5;
    std::memcpy(&psBase[8], &greater, 4);
    const std::vector<float>* data[3] = {&common, &vsBase, &psBase};
    for (int k = 0; k < 3; k++) {
      D3D11_BUFFER_DESC cd{};
      cd.ByteWidth = UINT(data[k]->size() * 4);
      cd.Usage = D3D11_USAGE_DEFAULT;
      cd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
      D3D11_SUBRESOURCE_DATA cdata{data[k]->data(), 0, 0};
      device->CreateBuffer(&cd, &cdata, &constants[k]);
      constantData[k] = *data[k];
    }
  }
  const size_t vertexSize = libraryShaders ? sizeof(LibraryVertex) : sizeof(Vertex);

  ID3D11Buffer* vertices = nullptr;
  ID3D11Buffer* indices = nullptr;
  int capacity = 0;
  // With --batch-quads the buffer holds one batch of quads at 6 vertices each.
  const int batch = o.batchQuads;
  auto grow = [&](int n) {
    Release(vertices);
    Release(indices);
    capacity = n;
    D3D11_BUFFER_DESC vd{};
    vd.ByteWidth = UINT(std::max(vertexSize * (batch > 0 ? 6 * size_t(batch) : 4 * size_t(n)), size_t(o.vertexBytes)));
    vd.Usage = D3D11_USAGE_DYNAMIC;
    vd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    vd.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    device->CreateBuffer(&vd, nullptr, &vertices);
    if (batch > 0) return;
    std::vector<uint32_t> ix(size_t(n) * 6);
    for (uint32_t i = 0; i < uint32_t(n); i++) {
      const uint32_t b = i * 4;
      const uint32_t quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
      std::copy(quad, quad + 6, ix.begin() + std::ptrdiff_t(i) * 6);
    }
    D3D11_BUFFER_DESC id{};
    id.ByteWidth = UINT(ix.size() * 4);
    id.Usage = D3D11_USAGE_IMMUTABLE;
    id.BindFlags = D3D11_BIND_INDEX_BUFFER;
    D3D11_SUBRESOURCE_DATA idata{ix.data(), 0, 0};
    device->CreateBuffer(&id, &idata, &indices);
  };

  const D3D11_VIEWPORT viewport{0, 0, 640, 480, 0, 1};
  std::printf("INFO side=ceiling renderer=direct3d11 mode=%s size=%g\n", o.mode.c_str(), o.size);
  std::fflush(stdout);
  std::vector<Sprite> sprites;
  uint8_t* mappedData = nullptr;  // the vertex buffer while it is mapped
  const float clear[4] = {16 / 255.f, 24 / 255.f, 48 / 255.f, 1.f};
  auto frame = [&](int n) {
    PhaseStart();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    PhaseMark(kPhasePump);
    if (int(sprites.size()) < n) sprites = MakeSprites(n, o.size);
    if (capacity < n) {
      if (mappedData) context->Unmap(vertices, 0);
      mappedData = nullptr;
      grow(n);
    }
    ID3D11RenderTargetView* drawTarget = screenTarget ? screenTarget : target;
    context->OMSetRenderTargets(1, &drawTarget, o.depth == 3 ? nullptr : depthView);
    context->RSSetViewports(1, &viewport);
    context->ClearRenderTargetView(drawTarget, clear);
    if (depthView) {
      if (o.depth == 1 || o.depth == 3) context->ClearDepthStencilView(depthView, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.f, 0);
      context->OMSetDepthStencilState(depthState, 0);
    }
    const UINT stride = UINT(vertexSize), offset = 0;
    context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
    if (batch == 0) context->IASetIndexBuffer(indices, DXGI_FORMAT_R32_UINT, 0);
    context->IASetInputLayout(layout);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(vertexShader, nullptr, 0);
    context->PSSetShader(pixelShader, nullptr, 0);
    context->PSSetShaderResources(0, 1, &view);
    ID3D11SamplerState* samplerSlots[16];
    std::fill(samplerSlots, samplerSlots + 16, sampler);
    context->PSSetSamplers(0, UINT(o.samplers), samplerSlots);
    context->OMSetBlendState(blend, nullptr, 0xFFFFFFFFu);
    context->RSSetState(raster);
    if (libraryShaders) {
      ID3D11Buffer* vsBuffers[2] = {constants[0], constants[1]};
      ID3D11Buffer* psBuffers[2] = {constants[0], constants[2]};
      context->VSSetConstantBuffers(0, 2, vsBuffers);
      context->PSSetConstantBuffers(0, 2, psBuffers);
    }
    // The constants' own contents, sent again (a DEFAULT buffer updated in place).
    auto updateConstants = [&](int k) {
      for (int i = 0; i < k; i++) {
        ID3D11Buffer* b = constants[i % 3];
        context->UpdateSubresource(b, 0, nullptr, constantData[i % 3].data(), 0, 0);
      }
    };
    if (libraryShaders && o.constantUpdates > 0) updateConstants(1);
    const float h = o.size / 2;
    static const float ox[4] = {-1, 1, 1, -1}, oy[4] = {-1, -1, 1, 1}, tu[4] = {0, 1, 1, 0}, tv[4] = {0, 0, 1, 1};
    // Corners of quad i in the order 0 1 2 3 (indexed) or 0 1 2 0 2 3 (6 vertices).
    auto writeQuad = [&](int i, uint8_t* out) {
      Sprite& s = sprites[size_t(i)];
      float c = 1, sn = 0;
      uint32_t colour = 0xFFFFFFFFu;
      float x0 = s.x, y0 = s.y;
      if (copy) {
        s.angle += s.spin;
        const float rad = s.angle * 3.14159265f / 180.f;
        c = std::cos(rad);
        sn = std::sin(rad);
        x0 += h;
        y0 += h;
      } else {
        // Whole-pixel rectangles, as the peer's.
        x0 = float(int(s.x)) + h;
        y0 = float(int(s.y)) + h;
        colour = 160u << 24 | uint32_t(s.b) << 16 | uint32_t(s.g) << 8 | s.r;
        if (o.bgraColour) colour = 160u << 24 | uint32_t(s.r) << 16 | uint32_t(s.g) << 8 | s.b;
      }
      Vertex corner[4];
      LibraryVertex libraryCorner[4];
      for (int k = 0; k < 4; k++) {
        const float px = x0 + h * (ox[k] * c - oy[k] * sn), py = y0 + h * (ox[k] * sn + oy[k] * c);
        corner[k] = {px / 320.f - 1.f, 1.f - py / 240.f, colour, tu[k], tv[k]};
        libraryCorner[k] = {px, py, 0.f, 1.f, colour, tu[k], tv[k]};
      }
      static const int quad[4] = {0, 1, 2, 3}, list[6] = {0, 1, 2, 0, 2, 3};
      for (int k : batch == 0 ? std::vector<int>(quad, quad + 4) : std::vector<int>(list, list + 6)) {
        if (libraryShaders) {
          std::memcpy(out, &libraryCorner[k], sizeof(LibraryVertex));
        } else {
          std::memcpy(out, &corner[k], sizeof(Vertex));
        }
        out += vertexSize;
      }
      return out;
    };
    int draws = 0;
    for (int first = 0; first < n;) {
      const int count = batch > 0 ? std::min(batch, n - first) : n;
      D3D11_MAPPED_SUBRESOURCE mapped;
      if (!mappedData) {
        if (FAILED(context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) break;
        mappedData = static_cast<uint8_t*>(mapped.pData);
      }
      uint8_t* v = mappedData;
      for (int i = first; i < first + count; i++) v = writeQuad(i, v);
      context->Unmap(vertices, 0);
      mappedData = nullptr;
      if (batch > 0) {
        context->Draw(UINT(count) * 6, 0);
      } else {
        context->DrawIndexed(UINT(count) * 6, 0, 0);
      }
      // --map-early 1: the buffer is mapped again at once and stays mapped until the next
      // batch is written, over the present too, as the library's batch does.
      // --map-early 2: mapped again without overwriting, and started over (discarded) after
      // the present.
      const D3D11_MAP again = o.mapEarly == 2 ? D3D11_MAP_WRITE_NO_OVERWRITE : D3D11_MAP_WRITE_DISCARD;
      if (o.mapEarly && SUCCEEDED(context->Map(vertices, 0, again, 0, &mapped))) {
        mappedData = static_cast<uint8_t*>(mapped.pData);
      }
      first += count;
      draws++;
      if (o.flushEvery > 0 && (draws % o.flushEvery == 0 || first >= n)) context->Flush();
    }
    if (libraryShaders && o.constantUpdates > 1) updateConstants(o.constantUpdates - 1);
    if (o.reapply) {  // the library's frame end: unused stages cleared, the draw states set again
      context->HSSetShader(nullptr, nullptr, 0);
      context->DSSetShader(nullptr, nullptr, 0);
      context->CSSetShader(nullptr, nullptr, 0);
      context->GSSetShader(nullptr, nullptr, 0);
      context->PSSetSamplers(0, UINT(o.samplers), samplerSlots);
      context->RSSetState(raster);
      context->OMSetBlendState(blend, nullptr, 0xFFFFFFFFu);
      context->PSSetShaderResources(0, 1, &view);
      context->PSSetShader(pixelShader, nullptr, 0);
      if (o.reapply >= 2 && otherPixelShader) {  // and the untextured shader left bound, no view
        ID3D11ShaderResourceView* none = nullptr;
        context->PSSetShaderResources(0, 1, &none);
        context->PSSetShader(otherPixelShader, nullptr, 0);
      }
    }
    if (screenTarget && o.offscreen == 2) {  // copied by the device's own copy
      ID3D11Resource* backBuffer = nullptr;
      target->GetResource(&backBuffer);
      context->CopyResource(backBuffer, screenTexture);
      Release(backBuffer);
    } else if (screenTarget && o.offscreen == 3) {  // not copied: the back buffer only cleared
      context->OMSetRenderTargets(1, &target, nullptr);
      context->ClearRenderTargetView(target, clear);
    } else if (screenTarget) {  // the draw screen copied to the back buffer
      context->OMSetRenderTargets(1, &target, nullptr);
      const UINT copyStride = sizeof(Vertex), copyOffset = 0;
      context->IASetVertexBuffers(0, 1, &copyVertices, &copyStride, &copyOffset);
      context->IASetInputLayout(copyLayout);
      context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
      context->VSSetShader(copyVertexShader, nullptr, 0);
      context->PSSetShader(copyPixelShader, nullptr, 0);
      context->PSSetShaderResources(0, 1, &screenView);
      context->PSSetSamplers(0, 1, &sampler);
      context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
      context->Draw(4, 0);
      ID3D11ShaderResourceView* none = nullptr;
      context->PSSetShaderResources(0, 1, &none);
    }
    for (ID3D11RenderTargetView* extra : extraTargets) context->ClearRenderTargetView(extra, clear);
    PhaseMark(kPhaseDraw);
    chain->Present(0, 0);
    if (o.mapEarly == 2 && mappedData) {
      context->Unmap(vertices, 0);
      D3D11_MAPPED_SUBRESOURCE mapped;
      mappedData = SUCCEEDED(context->Map(vertices, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))
                       ? static_cast<uint8_t*>(mapped.pData)
                       : nullptr;
    }
    PhaseMark(kPhasePresent);
  };
  RunAll(o, "ceiling", frame);
  if (mappedData) context->Unmap(vertices, 0);
  Release(vertices);
  Release(indices);
  for (ID3D11Buffer*& b : constants) Release(b);
  Release(copyVertices);
  Release(copyLayout);
  Release(copyPixelShader);
  Release(copyVertexShader);
  Release(screenView);
  Release(screenTarget);
  Release(screenTexture);
  for (ID3D11RenderTargetView*& t : extraTargets) Release(t);
  for (ID3D11Texture2D*& t : extraTextures) Release(t);
  Release(depthState);
  Release(depthView);
  Release(depthTexture);
  Release(raster);
  Release(blend);
  Release(sampler);
  Release(view);
  Release(texture);
  Release(layout);
  Release(pixelShader);
  Release(otherPixelShader);
  Release(vertexShader);
  Release(target);
  Release(context);
  Release(chain);
  Release(device);
  DestroyWindow(window);
  return 0;
}
