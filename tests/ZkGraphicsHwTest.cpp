// The dispatch rule: selector 0 does nothing and gives 0, selectors 1 and 2 give the
// Direct3D 9 and Direct3D 11 twin's answer, and the rows whose back end has nothing to do
// give 0 there (the Direct3D 9 constant-buffer release refuses with -1).
// No twin is reached with a device here: every answer compared is a "no device" answer,
// so the native build also checks which twin the dispatcher reached (its null twins note
// their names).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZkGraphicsHw.h"
#if defined(MORVANE_HOST_BUILD)
#include "HostSupport.h"
#endif

namespace {

struct SelectorGuard {
  int32_t saved = g_GraphicsWinState.selector;
  ~SelectorGuard() { g_GraphicsWinState.selector = saved; }
};

TEST(ZkGraphicsHw, DispatchRule) {
  SelectorGuard guard;
  Mat4F m;
  Mat4Identity(&m);
  struct Row {
    const char* name;
    std::function<int()> dispatcher;
    std::function<int()> d3d9;   // the Direct3D 9 answer
    std::function<int()> d3d11;  // the Direct3D 11 answer
  };
  // The prefix of the twin that the last dispatch reached ("" for none).
  auto reached = [](const std::function<int()>& dispatcher) {
#if defined(MORVANE_HOST_BUILD)
    g_HostLastTwin = nullptr;
    dispatcher();
    const std::string twin = g_HostLastTwin != nullptr ? g_HostLastTwin : "";
    if (twin.rfind("G_D3D11_", 0) == 0) return std::string("G_D3D11_");
    if (twin.rfind("G_D3D_", 0) == 0) return std::string("G_D3D_");
    return twin;
#else
    (void)dispatcher;
    return std::string("?");
#endif
  };
  auto expectReached = [&](const Row& row, const char* d3d9, const char* d3d11) {
#if defined(MORVANE_HOST_BUILD)
    g_GraphicsWinState.selector = kBackEndNone;
    EXPECT_EQ(reached(row.dispatcher), "") << row.name;
    g_GraphicsWinState.selector = kBackEndD3D9;
    EXPECT_EQ(reached(row.dispatcher), d3d9) << row.name;
    g_GraphicsWinState.selector = kBackEndD3D11;
    EXPECT_EQ(reached(row.dispatcher), d3d11) << row.name;
#else
    (void)row;
    (void)d3d9;
    (void)d3d11;
    (void)reached;
#endif
  };
  const Row rows[] = {
      {"FlushVertexBatch", [] { return GHw_FlushVertexBatch(0); }, [] { return G_D3D_FlushVertexBatch(0); },
       [] { return G_D3D11_FlushVertexBatch(-1, 0); }},
      {"FillRect", [] { return GHw_FillRect(1, 2, 3, 4, 5); }, [] { return G_D3D_DrawFilledBox(1, 2, 3, 4, 5); },
       [] { return G_D3D11_DrawFilledBox(1, 2, 3, 4, 5); }},
      {"ApplyDrawMode", [] { return GHw_ApplyDrawMode(1); }, [] { return G_D3D_PF_ApplyDrawMode(1); },
       [] { return G_D3D11_PF_ApplyDrawMode(1); }},
      {"ApplyBlendMode", [] { return GHw_ApplyBlendMode(); }, [] { return G_D3D_PF_UpdateDrawColor(); },
       [] { return G_D3D11_PF_UpdateDrawColor(); }},
      {"ApplyAlphaTest", [] { return GHw_ApplyAlphaTest(); }, [] { return G_D3D_PF_UpdateDrawColor(); },
       [] { return G_D3D11_PF_UpdateDrawColor(); }},
      {"ApplyDrawBright", [] { return GHw_ApplyDrawBright(); }, [] { return G_D3D_PF_UpdateDrawColor(); },
       [] { return G_D3D11_PF_UpdateDrawColor(); }},
      {"ApplyViewTransform", [&] { return GHw_ApplyViewTransform(&m); }, [&] { return G_D3D_PF_ApplyViewMatrix(&m); },
       [&] { return G_D3D11_PF_ApplyViewMatrix(&m); }},
      {"EnableLightingState", [] { return GHw_EnableLightingState(1); }, [] { return G_D3D_ApplyLighting(1); },
       [] { return G_D3D11_ChangeLightingEnable(1); }},
      {"ResetTextureCaches", [] { return GHw_ResetTextureCaches(); }, [] { return G_D3D_PF_ResetTextureCaches(); },
       [] { return 0; }},
      {"UpdateMovieGraphTexture", [] { return GHw_UpdateMovieGraphTexture(nullptr, nullptr); },
       [] { return G_D3D_PF_UpdateMovieGraphTexture(nullptr, nullptr); }, [] { return 0; }},
      {"CheckGraphRelease", [] { return GHw_CheckGraphRelease(-2, nullptr); },
       [] { return G_D3D_PF_CheckGraphRelease(-2, nullptr); }, [] { return 0; }},
      {"ShadowMapDrawEnd", [] { return GHw_ShadowMapDrawEnd(nullptr); },
       [] { return G_D3D_PF_ShadowMapDrawEnd(nullptr); }, [] { return 0; }},
      {"ReleaseConstantBuffer", [] { return GHw_ReleaseConstantBuffer(nullptr); }, [] { return -1; },
       [] { return G_D3D11_PF_FreeShaderConstBuffer(nullptr); }},
  };
  for (const Row& row : rows) {
    g_GraphicsWinState.selector = kBackEndNone;
    EXPECT_EQ(row.dispatcher(), 0) << row.name;
    g_GraphicsWinState.selector = 7;  // any other value is "no back end" too
    EXPECT_EQ(row.dispatcher(), 0) << row.name;
    g_GraphicsWinState.selector = kBackEndD3D9;
    EXPECT_EQ(row.dispatcher(), row.d3d9()) << row.name;
    g_GraphicsWinState.selector = kBackEndD3D11;
    EXPECT_EQ(row.dispatcher(), row.d3d11()) << row.name;
  }
  // The rows with a twin on both sides reach the selected back end's twin; the last four have
  // nothing to do on Direct3D 11 (and ReleaseConstantBuffer refuses on Direct3D 9).
  const size_t rowCount = sizeof rows / sizeof rows[0];
  for (size_t i = 0; i < rowCount; i++) {
    const bool d3d11Only = std::string(rows[i].name) == "ReleaseConstantBuffer";
    const bool d3d9Only = i >= rowCount - 5 && !d3d11Only;
    expectReached(rows[i], d3d11Only ? "" : "G_D3D_", d3d9Only ? "" : "G_D3D11_");
  }
}

TEST(ZkGraphicsHw, DialogModeGoesToDirect3D9WhateverTheSelector) {
  SelectorGuard guard;
  for (int32_t selector : {0, 1, 2}) {
    g_GraphicsWinState.selector = selector;
    EXPECT_EQ(GHw_SetDialogMode(1), G_D3D_PF_SetDialogMode(1)) << selector;
  }
}

TEST(ZkGraphicsHw, GdiFlagIsStoredWithoutADevice) {
  SelectorGuard guard;
  g_GraphicsWinState.selector = kBackEndNone;
  EXPECT_EQ(EnableGdiDrawing(1), 0);
  EXPECT_EQ(QueryGdiDrawingFlag(), 1);
  EXPECT_EQ(EnableGdiDrawing(0), 0);
  EXPECT_EQ(QueryGdiDrawingFlag(), 0);
}

}  // namespace
