// Standard 3D drawing read back as pixels: one table of scenes, run in a whole library life
// cycle (window mode, 640 x 480 at 32 bits) on whichever back end the library chose. The
// test is built twice: once as it starts (Direct3D 11), once with Direct3D 11 switched off
// in Wine so that the library runs on Direct3D 9. The scenes: an unlit textured quad in
// perspective; a quad lit by a directional light and by a point light, its centre within a
// tolerance of the lighting formula computed here; fog at two depths; a shadow cast by one
// quad onto another through a shadow map.
//
// The library has no public 3D polygon call yet, so each back end's step is driven as a model
// draw drives it: the core's transforms and lights, the draw preparation of the back end with
// a draw-flags word, and a list of VERTEX3D triangles with the Graph's texture.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Morvane.h"
#include "Windows/ZkGraphicsD3D11.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsD3D11DrawPure.h"
#include "ZkGraphicsD3D9GraphPure.h"
#include "ZkGraphicsD3D9State.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsShader.h"
#include "ZkGraphicsTestPng.h"

namespace {

GraphicsState& G = g_GraphicsState;

// Draw-flags bits shared by both back ends' preparations.
constexpr int32_t kFog = 0x80;
constexpr int32_t kLighting = 0x200;
constexpr int32_t kDepth3D = 0x800;
constexpr int32_t kTextured = 0x8000;

struct Rgb {
  int r, g, b;
};

// What a scene needs of the back end.
struct SceneHooks {
  const char* name;
  // Draws a triangle list of VERTEX3D with the first tile of `graph` (-1: no texture) as the
  // draw texture, after the back end's preparation for `flags`; 0 or -1.
  int (*draw)(const VERTEX3D* vertices, int count, int graph, int32_t flags);
  // Why shadow maps cannot be drawn here, or null.
  const char* noShadowMaps;
};

GraphRecord* GraphOf(int graph) { return graph < 0 ? nullptr : LookupGraphRecord(graph, 0); }

int DrawD3D11(const VERTEX3D* vertices, int count, int graph, int32_t flags) {
  FlushDrawBatch();
  Batch_Begin3D(0);
  GraphRecord* record = GraphOf(graph);
  if (record != nullptr) {
    const D3D11TileDevice* device = D3D11_TileDevice(record->drawTiles[0].tile);
    if (device == nullptr) return -1;
    G_D3D11_ChangeDrawTexture(device->texture, device->shaderResourceView);
    flags |= kTextured;
  } else {
    G_D3D11_ChangeDrawTexture(nullptr, nullptr);
  }
  G_D3D11_PrepareDraw(flags);
  return G_D3D11_DrawCommon(D3D11_VERTEX3D, ZK_D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, count, 1);
}

int DrawD3D9(const VERTEX3D* vertices, int count, int graph, int32_t flags) {
  FlushDrawBatch();
  Batch_Begin3D(0);
  D3D9Batch_Flush();
  G_D3D_EnsureSceneBegun();
  GraphRecord* record = GraphOf(graph);
  IDirect3DBaseTexture9* texture = record != nullptr ? D3D9_DrawTileTexture(record->drawTiles[0]) : nullptr;
  if (record != nullptr) flags |= kTextured;
  // The fixed pipeline's lit (or vertex) colour, shaded smoothly, modulates the texture.
  flags |= D3D9_DRAW_GOURAUD | D3D9_DRAW_VERTEX_COLOR | D3D9_DRAW_VERTEX_ALPHA;
  if (g_D3D9StateCache.drawTexture != texture) G_D3D_SetDrawTexture(texture);
  G_D3D_PrepareDraw(uint32_t(flags));
  G_D3D_SelectVertexInput(7);
  const HRESULT hr =
      Call_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(count / 3), vertices, UINT(sizeof(VERTEX3D)));
  g_D3D9StateCache.stateChanged = 1;
  return FAILED(hr) ? -1 : 0;
}

const SceneHooks kD3D11 = {"Direct3D 11", DrawD3D11, nullptr};
const SceneHooks kD3D9 = {"Direct3D 9", DrawD3D9, "Direct3D 9 draws 3D with the fixed pipeline, without shadow maps"};

Rgb PixelAt(int x, int y) {
  const uint32_t p = uint32_t(ReadScreenPixel(x, y));
  return Rgb{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

::testing::AssertionResult Near(int x, int y, Rgb want, int tolerance) {
  const Rgb got = PixelAt(x, y);
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << got.r << ", " << got.g << ", "
                                       << got.b << "), expected (" << want.r << ", " << want.g << ", " << want.b
                                       << ") within " << tolerance;
}

// The screen pixel of a world point, as the core's transform chain places it.
void ScreenOf(double x, double y, double z, int* sx, int* sy) {
  const Vec3D s = WorldToScreenPosD(Vec3D{x, y, z});
  *sx = int(std::floor(s.x));
  *sy = int(std::floor(s.y));
}

VERTEX3D Vertex(double x, double y, double z, float u, float v, uint32_t diffuse = 0xFFFFFFFFu) {
  VERTEX3D out = {};
  out.x = float(x);
  out.y = float(y);
  out.z = float(z);
  out.nz = -1.0f;  // towards the default camera, which looks along +z
  out.diffuse = diffuse;
  out.u = u;
  out.v = v;
  return out;
}

// A quad facing the default camera: (x1, y1) to (x2, y2) at depth z, both triangle windings
// drawn once each way so that no cull mode hides it.
std::vector<VERTEX3D> FacingQuad(double x1, double y1, double x2, double y2, double z, uint32_t diffuse = 0xFFFFFFFFu) {
  const VERTEX3D a = Vertex(x1, y1, z, 0, 0, diffuse), b = Vertex(x2, y1, z, 1, 0, diffuse);
  const VERTEX3D c = Vertex(x1, y2, z, 0, 1, diffuse), d = Vertex(x2, y2, z, 1, 1, diffuse);
  return {a, b, c, c, b, d, a, c, b, b, c, d};
}

// The lighting inputs the expected colours below rest on: a white material with no
// ambient, specular or emissive part, vertex colours standing in for the diffuse colour.
void PlainWhiteMaterial() {
  MaterialParams& m = G.material;
  m = MaterialParams{};
  m.diffuse = ColorF{1, 1, 1, 1};
  G.materialChanged = 1;
  G.vertexDiffuseOff = 0;
  G.vertexSpecularOff = 1;
  G.settingsChanged = 1;
}

// A light of the core's table with only a diffuse part; returns its handle.
int DiffuseOnlyLight(int type) {
  const int handle = CreateLightRecord();
  LightRecord* light = LookupLightRecord(handle);
  if (light == nullptr) return -1;
  light->params.type = type;
  light->params.ambient = ColorF{0, 0, 0, 0};
  light->params.specular = ColorF{0, 0, 0, 0};
  light->params.diffuse = ColorF{1, 1, 1, 1};
  return handle;
}

// An 8 x 8 Graph in four 4 x 4 quadrants: red (top left), green (top right), blue (bottom
// left), yellow (bottom right).
constexpr Rgb kQuadrant[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

int QuadrantGraph() {
  const std::vector<uint8_t> png = zktest::MakeTestPng(8, 8, [](int x, int y) {
    const Rgb c = kQuadrant[(y >= 4 ? 2 : 0) + (x >= 4 ? 1 : 0)];
    return 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
  });
  return CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
}

int WhiteGraph() {
  const std::vector<uint8_t> png = zktest::MakeTestPng(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  return CreateGraphFromMemoryImage(png.data(), int(png.size()), nullptr, 0, 1, 1, 1, 0, 0, nullptr);
}

// --- The scenes ------------------------------------------------------------------------

// A quad leaning away from the camera (its top 400 units deeper than its bottom), unlit, with
// the quadrant texture: each quadrant's centre shows its colour where the core's transforms
// put it, and the texture's middle line lies where perspective puts it, not half-way down
// the drawn quad on the screen.
void UnlitTexturedQuadInPerspective(const SceneHooks& hooks) {
  const int graph = QuadrantGraph();
  ASSERT_GE(graph, 0);
  EnableLighting(0);
  // "top" and "bottom" are texture rows; where each world point lands on the screen is
  // asked of the core's transform chain.
  const double left = 220, right = 420, top = 140, bottom = 340, zTop = 400, zBottom = 0;
  auto at = [&](double u, double v, double* x, double* y, double* z) {
    *x = left + (right - left) * u;
    *y = top + (bottom - top) * v;
    *z = zTop + (zBottom - zTop) * v;
  };
  std::vector<VERTEX3D> quad;
  const double corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
  for (const auto& uv : corners) {
    double x, y, z;
    at(uv[0], uv[1], &x, &y, &z);
    quad.push_back(Vertex(x, y, z, float(uv[0]), float(uv[1])));
  }
  for (int i = 5; i >= 0; i--) quad.push_back(quad[size_t(i)]);  // the other winding
  ASSERT_EQ(hooks.draw(quad.data(), int(quad.size()), graph, kDepth3D | kLighting), 0);

  const double centres[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  for (int q = 0; q < 4; q++) {
    double x, y, z;
    at(centres[q][0], centres[q][1], &x, &y, &z);
    int sx, sy;
    ScreenOf(x, y, z, &sx, &sy);
    EXPECT_TRUE(Near(sx, sy, kQuadrant[q], 8)) << "quadrant " << q;
  }
  // Just above and below the texture's middle line, on the left half.
  int sx, topY, bottomY, aboveY, belowY;
  double x, y, z;
  at(0.25, 0.0, &x, &y, &z);
  ScreenOf(x, y, z, &sx, &topY);
  at(0.25, 1.0, &x, &y, &z);
  ScreenOf(x, y, z, &sx, &bottomY);
  at(0.25, 0.46, &x, &y, &z);
  ScreenOf(x, y, z, &sx, &aboveY);
  at(0.25, 0.54, &x, &y, &z);
  ScreenOf(x, y, z, &sx, &belowY);
  const int halfway = (topY + bottomY) / 2;
  ASSERT_GT(std::abs(halfway - (aboveY + belowY) / 2), 8) << "the lean is strong enough to tell the two apart";
  EXPECT_TRUE(Near(sx, aboveY, kQuadrant[0], 8));
  EXPECT_TRUE(Near(sx, belowY, kQuadrant[2], 8));
  EXPECT_TRUE(Near(0, 0, {0, 0, 0}, 0)) << "nothing outside the quad";
  ReleaseGraph(graph);
}

// A lit quad facing the camera, white texture and vertices; lit by one light with only a
// diffuse part, its centre is 255 x N.L x attenuation: a directional light at 60 degrees to
// the normal (N.L = 0.5), and a point light straight in front at distance D with
// attenuation 1 / (a0 + a1 D + a2 D^2).
void LitQuadCentre(const SceneHooks& hooks) {
  const int graph = WhiteGraph();
  ASSERT_GE(graph, 0);
  EnableLighting(1);
  PlainWhiteMaterial();
  const double cx = 320, cy = 240;
  // Small beside the lights' distances, so that lighting at the corners (per vertex) and at
  // the centre (per pixel) agree within the tolerance.
  const std::vector<VERTEX3D> quad = FacingQuad(cx - 12, cy - 12, cx + 12, cy + 12, 0);
  int sx, sy;
  ScreenOf(cx, cy, 0, &sx, &sy);

  struct LightCase {
    const char* name;
    int type;
    Vec3F direction;   // directional
    double distance;   // point: in front of the centre
    float a0, a1, a2;
    double expected;   // 0..1
  };
  const double kCos60 = 0.5;
  const LightCase cases[] = {
      {"directional at 60 degrees", 3, Vec3F{float(std::sin(3.14159265358979 / 3)), 0, float(kCos60)}, 0, 1, 0, 0,
       kCos60},
      {"point light in front", 1, Vec3F{0, 0, 0}, 200, 1.0f, 0.004f, 0.0f, 1.0 / (1.0 + 0.004 * 200)},
      {"point light with squared falloff", 1, Vec3F{0, 0, 0}, 200, 0.25f, 0.0f, 0.00003125f,
       1.0 / (0.25 + 0.00003125 * 200 * 200)},
  };
  for (const LightCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCurrentDrawScreen(nullptr);
    const int light = DiffuseOnlyLight(c.type);
    ASSERT_GE(light, 0);
    LightParams& p = LookupLightRecord(light)->params;
    if (c.type == 3) {
      Vec3Normalize(&p.direction, &c.direction);
    } else {
      p.position = Vec3F{float(cx), float(cy), float(-c.distance)};
      p.range = 10000.0f;
      p.attenuation0 = c.a0;
      p.attenuation1 = c.a1;
      p.attenuation2 = c.a2;
    }
    // Another light of the table stays off: only this one lights the quad.
    if (G.defaultLight > 0) {
      LightRecord* fallback = LookupLightRecord(G.defaultLight);
      if (fallback != nullptr) fallback->enabled = 0;
    }
    G.lightsChanged = 1;
    ASSERT_EQ(hooks.draw(quad.data(), int(quad.size()), graph, kDepth3D | kLighting), 0);
    const int want = int(std::lround(255.0 * std::min(1.0, c.expected)));
    EXPECT_TRUE(Near(sx, sy, {want, want, want}, 6));
    EXPECT_TRUE(Near(sx - 40, sy, {0, 0, 0}, 0)) << "beside the quad";
    ReleaseLight(light);
  }
  ReleaseGraph(graph);
}

// Linear fog from 100 to 900 units in front of the camera towards blue: white quads whose
// view depth is a quarter and three quarters of the way show 3/4 and 1/4 of their white.
void FogAtTwoDepths(const SceneHooks& hooks) {
  EnableLighting(0);
  const double eyeZ = G.cameraEye.z;
  const float start = 100.0f, end = 900.0f;
  G.fogMode = 3;
  G.fogColor = 0x0000FF;
  G.fogStart = start;
  G.fogEnd = end;
  GHw_SetFogMode(3);
  GHw_SetFogColor(0x0000FF);
  GHw_SetFogRange(start, end);
  ASSERT_EQ(EnableFog(1), 0);

  struct Depth {
    double x;
    double fraction;  // of the way from fog start to fog end
  };
  for (const Depth d : {Depth{160, 0.25}, Depth{480, 0.75}}) {
    const double viewZ = start + (end - start) * d.fraction;
    const double z = eyeZ + viewZ;  // the default camera looks along +z
    // Sized to show about 80 pixels at that depth.
    const double half = 40 * viewZ / -eyeZ;
    const double worldX = 320 + (d.x - 320) * viewZ / -eyeZ;
    const std::vector<VERTEX3D> quad = FacingQuad(worldX - half, 240 - half, worldX + half, 240 + half, z);
    ASSERT_EQ(hooks.draw(quad.data(), int(quad.size()), -1, kDepth3D | kFog), 0);
    int sx, sy;
    ScreenOf(worldX, 240, z, &sx, &sy);
    const double f = 1.0 - d.fraction;  // share of the quad's own colour
    const int white = int(std::lround(255 * f));
    EXPECT_TRUE(Near(sx, sy, {white, white, int(std::lround(255 * f + 255 * (1 - f)))}, 6)) << d.fraction;
  }
  EnableFog(0);
}

// A shadow map drawn from a light shining straight along +z: a small quad in front of a
// large one shades the large one where it hides the light, and only there.
void ShadowOfOneQuadOnAnother(const SceneHooks& hooks) {
  if (hooks.noShadowMaps != nullptr) GTEST_SKIP() << hooks.noShadowMaps;
  const int graph = WhiteGraph();
  ASSERT_GE(graph, 0);
  const int shadowMap = CreateShadowMap(512, 512);
  ASSERT_GE(shadowMap, 0);
  ASSERT_EQ(SetShadowMapLightDirection(shadowMap, 0.0f, 0.0f, 1.0f), 0);
  ASSERT_EQ(SetShadowMapArea(shadowMap, 100.0f, 20.0f, -200.0f, 540.0f, 460.0f, 200.0f), 0);
  const std::vector<VERTEX3D> floor = FacingQuad(160, 80, 480, 400, 100);
  const std::vector<VERTEX3D> blocker = FacingQuad(200, 200, 280, 280, -100);
  // The map keeps the nearest surface: depth test and depth writes on (the blocker is drawn
  // first, so draw order alone would leave the floor in the map).
  ASSERT_EQ(SetDepthTest3D(1), 0);
  G.depth3D.writeDepth = 1;

  ASSERT_EQ(BeginShadowMapPass(shadowMap), 0);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(hooks.draw(blocker.data(), int(blocker.size()), graph, kDepth3D), 0);
  ASSERT_EQ(hooks.draw(floor.data(), int(floor.size()), graph, kDepth3D), 0);
  ASSERT_EQ(EndShadowMapPass(), 0);

  EnableLighting(1);
  PlainWhiteMaterial();
  const int light = DiffuseOnlyLight(3);
  ASSERT_GE(light, 0);
  LookupLightRecord(light)->params.direction = Vec3F{0, 0, 1};
  G.lightsChanged = 1;
  ASSERT_EQ(UseShadowMapSlot(0, shadowMap), 0);
  ASSERT_EQ(hooks.draw(floor.data(), int(floor.size()), graph, kDepth3D | kLighting), 0);
  ASSERT_EQ(UseShadowMapSlot(0, -1), 0);

  int lit[2], shaded[2];
  ScreenOf(400, 320, 100, &lit[0], &lit[1]);
  ScreenOf(240, 240, 100, &shaded[0], &shaded[1]);
  EXPECT_TRUE(Near(lit[0], lit[1], {255, 255, 255}, 6)) << "in the light";
  EXPECT_TRUE(Near(shaded[0], shaded[1], {0, 0, 0}, 6)) << "behind the small quad";
  ReleaseLight(light);
  DeleteShadowMap(shadowMap);
  ReleaseGraph(graph);
}

struct SceneCase {
  const char* name;
  void (*run)(const SceneHooks& hooks);
};

const std::vector<SceneCase>& Scenes() {
  static const std::vector<SceneCase> scenes = {
      {"UnlitTexturedQuadInPerspective", UnlitTexturedQuadInPerspective},
      {"LitQuadCentre", LitQuadCentre},
      {"FogAtTwoDepths", FogAtTwoDepths},
      {"ShadowOfOneQuadOnAnother", ShadowOfOneQuadOnAnother},
  };
  return scenes;
}

class ZkGraphics3DScene : public ::testing::TestWithParam<SceneCase> {
 protected:
  void SetUp() override {
    ChangeWindowMode(1);
    ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
    ASSERT_EQ(InitLibrary(), 0);
    ASSERT_EQ(SelectDrawScreen(-2), 0);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }
  void TearDown() override { EndLibrary(); }

  static const SceneHooks* Hooks() {
    switch (g_GraphicsWinState.selector) {
      case kBackEndD3D11:
        return &kD3D11;
      case kBackEndD3D9:
        return &kD3D9;
      default:
        return nullptr;
    }
  }
};

TEST_P(ZkGraphics3DScene, Draws) {
  const SceneHooks* hooks = Hooks();
  ASSERT_NE(hooks, nullptr) << "no device";
#ifdef MORVANE_EXPECT_D3D9
  ASSERT_EQ(hooks, &kD3D9) << "Direct3D 11 was to be switched off";
#else
  ASSERT_EQ(hooks, &kD3D11);
#endif
  GetParam().run(*hooks);
}

INSTANTIATE_TEST_SUITE_P(Scenes, ZkGraphics3DScene, ::testing::ValuesIn(Scenes()),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

}  // namespace


