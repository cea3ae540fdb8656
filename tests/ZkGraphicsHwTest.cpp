// The dispatch rule: selector 0 does nothing and gives 0, selectors 1 and 2 give the
// Direct3D 9 and Direct3D 11 twin's answer, and the rows whose back end has nothing to do
// give 0 there (the Direct3D 9 constant-buffer release refuses with -1).
// No twin is reached with a device here: every answer compared is a "no device" answer.
#include <gtest/gtest.h>

#include <functional>

#include "ZkGraphicsHw.h"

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
