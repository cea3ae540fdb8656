// The Direct3D 9 call layer and the device creation against a recording fake of the
// Direct3D object (IDirect3D9Ex): the order of the fallbacks (32 bits, 800 x 600, 1024 x
// 768, each with a software retry), a refused extended device (returned at once, the screen
// settings as they were, the extended path off for the next object), software vertex
// processing for an adapter without pixel shader 2.0, the multisample probe in its plain and
// thread-aware forms, and the wrappers without a device.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkSystemWindow.h"

namespace {

// One device creation as the fake saw it. The values are copied out of the present parameters, so
// they stay as they were at that call even if the caller changes the parameters for its next try.
struct Attempt {
  bool extended;
  DWORD flags;
  UINT width, height;
  D3DFORMAT format;
};

// A Direct3D object whose device creations all fail; it records them.
class FakeDirect3D : public IDirect3D9Ex {
 public:
  // In call order; the plain and the extended creation append to the same list, so a mix of the
  // two would show.
  std::vector<Attempt> attempts;
  // The shader versions and the sample limit are what a test may change before it calls the code
  // under test.
  DWORD vertexShaderVersion = D3DVS_VERSION(3, 0);
  DWORD pixelShaderVersion = D3DPS_VERSION(3, 0);
  int maxSamples = 4;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants: the fake is a member of the fixture, so releasing it must not delete
  // it, and Release does not report 0.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return E_NOTIMPL; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9*) override { return E_NOTIMPL; }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override {
    *mode = D3DDISPLAYMODE{1280, 1024, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, WINBOOL) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE,
                                              D3DFORMAT) override {
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT format, WINBOOL,
                                                       D3DMULTISAMPLE_TYPE type, DWORD* levels) override {
    // The 16-bit depth format has a lower limit than the others. With maxSamples at 4, four
    // samples pass for X8R8G8B8 but fail for D16, so a probe that asks about both has to come down
    // to 2.
    const int limit = format == D3DFMT_D16 ? 2 : maxSamples;
    // Three levels mean qualities 0 to 2, so 2 is the highest usable one. The count is written
    // even when the type is refused.
    if (levels) *levels = 3;
    return int(type) <= limit ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override {
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* caps) override {
    *caps = D3DCAPS9{};
    // The rest of the caps stays zero, so the shader versions are the only abilities this adapter
    // reports.
    caps->VertexShaderVersion = vertexShaderVersion;
    caps->PixelShaderVersion = pixelShaderVersion;
    return D3D_OK;
  }
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                                         IDirect3DDevice9** device) override {
    // Recorded before the failure is returned, since the list is the evidence the tests read.
    attempts.push_back({false, flags, pp->BackBufferWidth, pp->BackBufferHeight, pp->BackBufferFormat});
    *device = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT, const D3DDISPLAYMODEFILTER*) override { return 0; }
  HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT, const D3DDISPLAYMODEFILTER*, UINT, D3DDISPLAYMODEEX*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT, D3DDISPLAYMODEEX*, D3DDISPLAYROTATION*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT, D3DDEVTYPE, HWND, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                                           D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device) override {
    attempts.push_back({true, flags, pp->BackBufferWidth, pp->BackBufferHeight, pp->BackBufferFormat});
    *device = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterLUID(UINT, LUID*) override { return E_NOTIMPL; }
};

// The code under test works on global state, so each test starts from the settings in SetUp and
// leaves no interface pointers behind.
class ZkGraphicsD3D9Call : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFileName(ZK_W("ZkGraphicsD3D9CallTest.log"));
    g_WindowState.windowMode = 1;
    // A size that differs from both fallback sizes, so a recorded attempt tells which step it
    // belongs to.
    StoreMainScreenSize(640, 480);
    g_GraphicsState.colorBits = 16;
    g_GraphicsState.multisampleCount = 0;
    // A refused extended device sets this to 1, which would carry over into later tests.
    g_D3D9Creation.extendedPathDisabled = 0;
  }
  void TearDown() override {
    // The globals may point at fake_, which is destroyed with the fixture; left set, they would
    // dangle in the next test.
    g_D3D9Interfaces.direct3D = nullptr;
    g_D3D9Interfaces.direct3DEx = nullptr;
    g_D3D9Interfaces.device = nullptr;
    g_D3D9Interfaces.deviceEx = nullptr;
    g_D3D9Creation.extendedPathDisabled = 0;
  }
  void UsePlain() {
    g_D3D9Interfaces.direct3D = &fake_;
    g_D3D9Interfaces.direct3DEx = nullptr;
  }
  void UseExtended() {
    g_D3D9Interfaces.direct3D = &fake_;
    // One object serves both pointers, because IDirect3D9Ex derives from IDirect3D9.
    g_D3D9Interfaces.direct3DEx = &fake_;
  }
  // Built anew for each test, so the list of attempts starts empty.
  FakeDirect3D fake_;
};

TEST_F(ZkGraphicsD3D9Call, FallbacksInOrderEachWithASoftwareRetry) {
  UsePlain();
  EXPECT_EQ(G_D3D_CreateDeviceWithFallback(), -1);
  // Four steps of two attempts. The first two share a size because the second changes the colour
  // depth, from 16 to 32 bits. Attempt 5, for example, is in row 5 / 2 = 2, so 800 x 600, and
  // being odd it is the software retry.
  const UINT sizes[4][2] = {{640, 480}, {640, 480}, {800, 600}, {1024, 768}};
  // Must stop the test on a mismatch, as the loop indexes eight entries.
  ASSERT_EQ(fake_.attempts.size(), 8u);
  for (size_t i = 0; i < 8; i++) {
    const Attempt& a = fake_.attempts[i];
    EXPECT_FALSE(a.extended);
    EXPECT_EQ(a.width, sizes[i / 2][0]) << i;
    EXPECT_EQ(a.height, sizes[i / 2][1]) << i;
    EXPECT_EQ(a.format, D3DFMT_X8R8G8B8) << "window mode: the desktop's format";
    EXPECT_EQ(a.flags, i % 2 == 0 ? DWORD(D3DCREATE_MIXED_VERTEXPROCESSING) : DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING))
        << i;
  }
  EXPECT_EQ(g_GraphicsState.screenWidth, 1024) << "the last fallback stays";
  EXPECT_EQ(g_GraphicsState.colorBits, 32);
  EXPECT_EQ(g_D3D9DeviceInfo.hardwareVertexProcessing, 0) << "cleared by the software retry";
}

TEST_F(ZkGraphicsD3D9Call, RefusedExtendedDeviceReturnsAtOnce) {
  UseExtended();
  g_GraphicsState.colorBits = 16;
  // The result -2 sets this case apart from the -1 of a plain creation that ran out of fallbacks.
  EXPECT_EQ(G_D3D_CreateDeviceWithFallback(), -2);
  ASSERT_EQ(fake_.attempts.size(), 2u) << "the first attempt and its software retry only";
  EXPECT_TRUE(fake_.attempts[0].extended);
  EXPECT_EQ(fake_.attempts[1].flags, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
  EXPECT_EQ(g_D3D9Creation.extendedPathDisabled, 1);
  EXPECT_EQ(g_GraphicsState.screenWidth, 640) << "the screen settings as they were";
  EXPECT_EQ(g_GraphicsState.screenHeight, 480);
  EXPECT_EQ(g_D3D9Interfaces.device, nullptr);

  // The next object is a plain one.
  g_D3D9Interfaces.direct3D = nullptr;
  // The fake is taken out by hand, so that the checks below see what the real creation stores and
  // the release does not reach the fake.
  g_D3D9Interfaces.direct3DEx = nullptr;
  // From here the real library is used: load, create, release, free, in that order.
  ASSERT_EQ(LoadD3D9Library(), 0);
  ASSERT_EQ(Call_Direct3DCreate9(), 0);
  EXPECT_EQ(HasD3D9Object(), 1);
  // The flag set by the refusal above is still 1, which keeps the extended object from being made.
  EXPECT_EQ(HasD3D9ExObject(), 0);
  EXPECT_EQ(ReleaseDirect3D9Object(), 0);
  EXPECT_EQ(FreeD3D9Library(), 0);
}

TEST_F(ZkGraphicsD3D9Call, AdapterWithoutPixelShader2UsesSoftwareProcessing) {
  UsePlain();
  // The vertex shader version stays at 3.0, so the pixel shader version alone decides the result.
  fake_.pixelShaderVersion = D3DPS_VERSION(1, 4);
  EXPECT_EQ(Call_IDirect3D9_CreateDevice(), -1);
  // The number of attempts is left open here; what counts is that the first one already asks for
  // software processing.
  ASSERT_GE(fake_.attempts.size(), 1u);
  EXPECT_EQ(fake_.attempts[0].flags, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
}

TEST_F(ZkGraphicsD3D9Call, MultiSampleProbeAndThreadForms) {
  UsePlain();
  int count = 8;
  DWORD quality = 10;
  // The count goes from 8 to 2, the D16 limit, and the quality from 10 to 3 - 1 = 2. Both are
  // written back through the pointers.
  EXPECT_EQ(Call_IDirect3D9_CheckDeviceMultiSampleType(D3DFMT_X8R8G8B8, &count, &quality, 0), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(quality, 2u);
  count = 8;
  quality = 10;
  // The fourth argument forbids lowering, so 8 samples fail outright instead of becoming 2.
  EXPECT_EQ(Call_IDirect3D9_CheckDeviceMultiSampleType_AnyThread(D3DFMT_X8R8G8B8, &count, &quality, 1, 0), -1);
  EXPECT_EQ(quality, 0u) << "no lowering: refused with quality 0";
  // Handed over from the main thread, the call runs at once.
  count = 4;
  quality = 10;
  // Lowering is allowed again: 4 samples would do for the colour format, but D16 brings them down
  // to 2.
  EXPECT_EQ(Call_IDirect3D9_CheckDeviceMultiSampleType_AnyThread(D3DFMT_X8R8G8B8, &count, &quality, 0, 1), 0);
  EXPECT_EQ(count, 2);

  // A request for multisampling is lowered by the device creation and written back.
  g_GraphicsState.multisampleCount = 8;
  g_GraphicsState.multisampleQuality = 5;
  // The creation itself fails, yet the lowered values stay in the graphics state: 8 samples become
  // 2 and quality 5 becomes 2.
  EXPECT_EQ(Call_IDirect3D9_CreateDevice(), -1);
  EXPECT_EQ(g_GraphicsState.multisampleCount, 2);
  EXPECT_EQ(g_GraphicsState.multisampleQuality, 2);
}

TEST_F(ZkGraphicsD3D9Call, WithoutADevice) {
  // A made-up address that is not null and is not dereferenced; if the wrapper cleared or filled
  // the output, the comparison below would fail.
  IDirect3DVertexBuffer9* vertexBuffer = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t(1));
  EXPECT_EQ(Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(64, 0, 0, D3DPOOL_DEFAULT, &vertexBuffer, 0), -1);
  EXPECT_EQ(vertexBuffer, reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t(1))) << "nothing was called";
  IDirect3DIndexBuffer9* indexBuffer = nullptr;
  // The last argument is 1 here and 0 for the vertex buffer, so both values are tried without a
  // device.
  EXPECT_EQ(Call_IDirect3DDevice9_CreateIndexBuffer_AnyThread(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indexBuffer, 1),
            -1);
  EXPECT_EQ(Call_IDirect3DDevice9_SetDialogBoxMode(1), -1);
  // The back end's function reports success where the wrapper above reports -1 for the missing
  // device.
  EXPECT_EQ(G_D3D_PF_SetDialogMode(1), 0);
  // Neither UsePlain nor UseExtended ran, so the object pointer is null.
  EXPECT_EQ(G_D3D_CreateDeviceWithFallback(), -1) << "no Direct3D object";
  // The extended device's pointer goes with the device, which is not there.
  g_D3D9Interfaces.deviceEx = reinterpret_cast<IDirect3DDevice9Ex*>(uintptr_t(8));
  // The address 8 is no object, so the pointer has to be cleared without a call through it.
  EXPECT_EQ(ReleaseD3D9Device(), 0);
  EXPECT_EQ(g_D3D9Interfaces.deviceEx, nullptr);
  // This test loaded no library, and freeing still returns 0.
  EXPECT_EQ(FreeD3D9Library(), 0);
}

}  // namespace
