// Device proof: shaders compiled at build time by the project's compiler, a Direct3D 11
// device and swap chain on a window, one triangle drawn, the back buffer read back through a
// staging texture. Checks a pixel inside the triangle, one outside it, and one inside the
// band that the pixel shader discards.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Draws one red triangle over a blue clear on a hardware Direct3D 11 device and checks three
// pixels on the CPU. Shader bytecode is read first from the executable's folder, so a missing file
// ends the test before a window or device exists. The device then creates the views, shaders and
// buffers, the context binds them for a single draw, and the result is copied out and mapped
// before Present. The COM objects sit in ComPtr, so an ASSERT that returns early still releases
// them.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Holds one reference and releases it at scope end. It never calls AddRef, so it must be filled by
// a call that hands over a reference.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  // Lets a creation call write straight into p. Nothing held before is released, so use it only on
  // an empty ComPtr.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

std::vector<char> ReadFile(const std::string& path) {
  // A file that does not open gives an empty vector, which the size checks in the test catch.
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

std::string ExeDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string s(buf, n);
  // Keeps the trailing separator: "C:\out\t.exe" gives "C:\out\". With no separator, npos + 1
  // wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of("\\/") + 1);
}

LRESULT CALLBACK WndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

HWND MakeWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"MorvaneProofWindow";
  RegisterClassW(&wc);
  // The rectangle starts as the wanted client area. AdjustWindowRect grows it for the frame and
  // can make left and top negative, hence the subtractions below.
  RECT r = {0, 0, kWidth, kHeight};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = CreateWindowW(wc.lpszClassName, L"proof", WS_OVERLAPPEDWINDOW, 0, 0, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(w, SW_SHOW);
  return w;
}

struct Vertex {
  float x, y;
  float r, g, b, a;
};

TEST(D3D11Proof, TriangleDrawnAndReadBack) {
  auto vsCode = ReadFile(ExeDir() + "Triangle.vs.bin");
  auto psCode = ReadFile(ExeDir() + "Triangle.ps.bin");
  ASSERT_GT(vsCode.size(), 4u);
  ASSERT_GT(psCode.size(), 4u);
  ASSERT_EQ(std::string(vsCode.data(), 4), "DXBC");

  HWND wnd = MakeWindow();
  ASSERT_NE(wnd, nullptr);

  DXGI_SWAP_CHAIN_DESC sd = {};
  sd.BufferCount = 1;
  sd.BufferDesc.Width = kWidth;
  sd.BufferDesc.Height = kHeight;
  // The colour constants and the 4 bytes a pixel in the readback depend on this format.
  sd.BufferDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.OutputWindow = wnd;
  sd.SampleDesc.Count = 1;
  sd.Windowed = TRUE;

  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  ComPtr<IDXGISwapChain> swap;
  ComPtr<ID3D11Device> dev;
  ComPtr<ID3D11DeviceContext> ctx;
  D3D_FEATURE_LEVEL got = {};
  HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2,
                                             D3D11_SDK_VERSION, &sd, &swap, &dev, &got, &ctx);
  ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  EXPECT_GE(got, D3D_FEATURE_LEVEL_11_0);

  ComPtr<ID3D11Texture2D> back;
  ASSERT_TRUE(SUCCEEDED(swap->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))));
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_TRUE(SUCCEEDED(dev->CreateRenderTargetView(back, nullptr, &rtv)));

  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  ASSERT_TRUE(SUCCEEDED(dev->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, &vs)));
  ASSERT_TRUE(SUCCEEDED(dev->CreatePixelShader(psCode.data(), psCode.size(), nullptr, &ps)));

  // The offsets must follow Vertex: x and y fill bytes 0 to 7, so the colour starts at 8 and a
  // vertex takes 24 bytes.
  const D3D11_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ComPtr<ID3D11InputLayout> il;
  ASSERT_TRUE(SUCCEEDED(dev->CreateInputLayout(layout, 2, vsCode.data(), vsCode.size(), &il)));

  // A triangle covering the lower-left half of the screen, in red.
  const Vertex verts[] = {
      {-1.0f, 1.0f, 1, 0, 0, 1}, {1.0f, -1.0f, 1, 0, 0, 1}, {-1.0f, -1.0f, 1, 0, 0, 1}};
  D3D11_BUFFER_DESC bd = {};
  bd.ByteWidth = sizeof(verts);
  bd.Usage = D3D11_USAGE_DEFAULT;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  D3D11_SUBRESOURCE_DATA init = {verts, 0, 0};
  ComPtr<ID3D11Buffer> vb;
  ASSERT_TRUE(SUCCEEDED(dev->CreateBuffer(&bd, &init, &vb)));

  // Discard band: rows [80, 90).
  const float band[4] = {80.0f, 90.0f, 0, 0};
  D3D11_BUFFER_DESC cbd = {};
  // Four floats make 16 bytes. A constant buffer's size must be a multiple of 16, so the two
  // trailing zeros are needed.
  cbd.ByteWidth = sizeof(band);
  cbd.Usage = D3D11_USAGE_DEFAULT;
  cbd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  D3D11_SUBRESOURCE_DATA cinit = {band, 0, 0};
  ComPtr<ID3D11Buffer> cb;
  ASSERT_TRUE(SUCCEEDED(dev->CreateBuffer(&cbd, &cinit, &cb)));

  const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  ctx->ClearRenderTargetView(rtv, clear);
  ID3D11RenderTargetView* rtvs[] = {rtv};
  ctx->OMSetRenderTargets(1, rtvs, nullptr);
  D3D11_VIEWPORT vp = {0, 0, float(kWidth), float(kHeight), 0, 1};
  ctx->RSSetViewports(1, &vp);
  ctx->IASetInputLayout(il);
  ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vbs[] = {vb};
  ctx->IASetVertexBuffers(0, 1, vbs, &stride, &offset);
  ctx->VSSetShader(vs, nullptr, 0);
  ctx->PSSetShader(ps, nullptr, 0);
  ID3D11Buffer* cbs[] = {cb};
  ctx->PSSetConstantBuffers(0, 1, cbs);
  // No rasterizer state is set, so back faces are culled by default. The vertices run clockwise on
  // screen (upper left, lower right, lower left), which makes this a front face.
  ctx->Draw(3, 0);

  D3D11_TEXTURE2D_DESC td;
  back->GetDesc(&td);
  // Size and format stay those of the back buffer, as CopyResource requires. A staging texture may
  // not have bind flags.
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  td.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_TRUE(SUCCEEDED(dev->CreateTexture2D(&td, nullptr, &staging)));
  ctx->CopyResource(staging, back);
  D3D11_MAPPED_SUBRESOURCE m;
  // Mapping for read waits until the GPU has finished the copy.
  ASSERT_TRUE(SUCCEEDED(ctx->Map(staging, 0, D3D11_MAP_READ, 0, &m)));
  // Rows are RowPitch bytes apart, which can be more than 160 * 4 = 640. The mask drops the alpha
  // byte.
  auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(m.pData) + y * m.RowPitch + x * 4) &
           0x00FFFFFFu;
  };
  const uint32_t red = 0x00FF0000u, blue = 0x000000FFu;  // B8G8R8A8 read as a little-endian word
  // The slanted edge runs from (0, 0) to (160, 120), so at x = 20 it lies at y = 15 and row 110 is
  // below it, inside. At x = 150 it lies at y = 112.5, so row 10 is outside.
  EXPECT_EQ(pixel(20, 110), red) << "inside the triangle";
  EXPECT_EQ(pixel(150, 10), blue) << "outside the triangle";
  EXPECT_EQ(pixel(20, 85), blue) << "inside the triangle, in the discarded band";
  ctx->Unmap(staging, 0);
  EXPECT_TRUE(SUCCEEDED(swap->Present(0, 0)));
  DestroyWindow(wnd);
}

}  // namespace
