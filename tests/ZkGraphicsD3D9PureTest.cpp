// The Direct3D 9 back end's fixed tables and rules: the texture-stage programs, checked per
// blend class by running them on a model of the fixed-function texture stages; the blend
// table; the border-wipe bands; the draw-flags rule; batch slots, input kinds and vertex
// declarations; the texture-format survey against a format oracle; the multisample probe;
// the vertical-blank timing on a fake clock; the circle walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "ZkGraphicsD3D9Pure.h"

namespace {

// ---------------------------------------------------------------------------------------
// A model of the fixed-function texture stages.

struct Color4 {
  float r, g, b, a;
};

// What one pixel offers to the stages. Texels are given directly, one for each kind of texture a
// stage can name, so the model does no sampling and coordinate indices play no part in its result.
struct StageInputs {
  Color4 diffuse;
  Color4 specular;
  Color4 factor;
  Color4 drawTexel;
  Color4 blendTexel;
  Color4 whiteTexel;
};

float Sat(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// The low four bits pick the source and higher bits modify it. With both modifiers set, each
// channel becomes one minus the source's alpha: an alpha of 0.3 gives 0.7 throughout.
Color4 Argument(int arg, const Color4& diffuse, const Color4& current, const Color4& texture, const StageInputs& in) {
  Color4 v;
  switch (arg & 0xF) {
    case ZK_D3DTA_DIFFUSE:
      v = diffuse;
      break;
    case ZK_D3DTA_CURRENT:
      v = current;
      break;
    case ZK_D3DTA_TEXTURE:
      v = texture;
      break;
    case ZK_D3DTA_TFACTOR:
      v = in.factor;
      break;
    case ZK_D3DTA_SPECULAR:
      v = in.specular;
      break;
    default:
      // An unknown source fails the test outright, since a silent zero could still match an
      // expected colour by chance.
      ADD_FAILURE() << "argument " << arg;
      v = Color4{0, 0, 0, 0};
  }
  if (arg & ZK_D3DTA_COMPLEMENT) v = Color4{1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
  if (arg & ZK_D3DTA_ALPHAREPLICATE) v = Color4{v.a, v.a, v.a, v.a};
  return v;
}

// One channel of an operation; `blend` holds the alphas of diffuse, factor and current.
float Operate(int op, float a, float b, float diffuseAlpha, float factorAlpha, float currentAlpha) {
  switch (op) {
    case ZK_D3DTOP_SELECTARG1:
      return a;
    case ZK_D3DTOP_SELECTARG2:
      return b;
    case ZK_D3DTOP_MODULATE:
      return a * b;
    // The scaled products are clamped after the multiplication: 0.8 x 0.9 doubled is 1.44 and
    // becomes 1. The plain product needs no clamp because its inputs lie between 0 and 1.
    case ZK_D3DTOP_MODULATE2X:
      return Sat(2 * a * b);
    case ZK_D3DTOP_MODULATE4X:
      return Sat(4 * a * b);
    case ZK_D3DTOP_ADD:
      return Sat(a + b);
    case ZK_D3DTOP_SUBTRACT:
      return Sat(a - b);
    // In the three blend operations the alpha weighs the first argument and the remainder weighs
    // the second, so swapping a program's arguments reverses its fade.
    case ZK_D3DTOP_BLENDDIFFUSEALPHA:
      return a * diffuseAlpha + b * (1 - diffuseAlpha);
    case ZK_D3DTOP_BLENDFACTORALPHA:
      return a * factorAlpha + b * (1 - factorAlpha);
    case ZK_D3DTOP_BLENDCURRENTALPHA:
      return a * currentAlpha + b * (1 - currentAlpha);
    default:
      ADD_FAILURE() << "operation " << op;
      return 0;
  }
}

// Runs a program's stages up to the first disabled colour operation.
Color4 RunProgram(const D3D9StageProgram& p, const StageInputs& in) {
  // As in the fixed-function pipeline, the current colour of the first stage is the diffuse
  // colour.
  Color4 current = in.diffuse;
  for (int i = 0; i < D3D9_STAGES; i++) {
    const D3D9StageEntry& e = p.stages[i];
    // Only the colour operation ends the program; the alpha operation of a disabled stage is not
    // looked at.
    if (e.colorOp == ZK_D3DTOP_DISABLE) break;
    Color4 texture = {0, 0, 0, 1};  // a stage without a texture samples opaque black
    switch (D3D9_StageTextureKind(e)) {
      case D3D9_STAGE_TEXTURE_DRAW:
        texture = in.drawTexel;
        break;
      case D3D9_STAGE_TEXTURE_BLEND:
        texture = in.blendTexel;
        break;
      case 3:
        texture = in.whiteTexel;
        break;
      default:
        break;
    }
    const Color4 c1 = Argument(e.colorArg1, in.diffuse, current, texture, in);
    const Color4 c2 = Argument(e.colorArg2, in.diffuse, current, texture, in);
    const Color4 a1 = Argument(e.alphaArg1, in.diffuse, current, texture, in);
    const Color4 a2 = Argument(e.alphaArg2, in.diffuse, current, texture, in);
    // The result is gathered apart from current, because the four channels of a stage must all see
    // the alpha left by the stage before. Each result then goes to current: the model does not
    // consult resultToTemp, so a program relying on it would need the model extended.
    Color4 next;
    next.r = Operate(e.colorOp, c1.r, c2.r, in.diffuse.a, in.factor.a, current.a);
    next.g = Operate(e.colorOp, c1.g, c2.g, in.diffuse.a, in.factor.a, current.a);
    next.b = Operate(e.colorOp, c1.b, c2.b, in.diffuse.a, in.factor.a, current.a);
    next.a = Operate(e.alphaOp, a1.a, a2.a, in.diffuse.a, in.factor.a, current.a);
    current = next;
  }
  return current;
}

// What a class does to a source colour (the texture's, or the diffuse colour when drawing
// untextured), as the 2D pixel shaders compute it.
Color4 Reference(int cls, int slot, int vc, int va, int kind, const StageInputs& in) {
  // The formulas are written directly from the inputs and share nothing with the stage tables, so
  // a wrong table entry cannot cancel itself out. A vertex colour or vertex alpha that is switched
  // off counts as 1.
  const Color4& d = in.diffuse;
  const float dc[3] = {vc ? d.r : 1.0f, vc ? d.g : 1.0f, vc ? d.b : 1.0f};
  const float da = va ? d.a : 1.0f;
  Color4 texel = in.drawTexel;
  float extra = 1.0f;
  if (slot == 1) {
    const Color4& t = in.drawTexel;
    const Color4& b = in.blendTexel;
    const float f = in.factor.a;
    // Cross-fade from the draw texel to the blend texel, alpha included. With a factor alpha of
    // 0.35, a red of 0.5 against 0.3 gives 0.5 - 0.2 x 0.35 = 0.43.
    texel = Color4{t.r + (b.r - t.r) * f, t.g + (b.g - t.g) * f, t.b + (b.b - t.b) * f, t.a + (b.a - t.a) * f};
  } else if (slot == 2) {
    // Slots 2 and 3 leave the colour alone and only scale the alpha. For the samples used here the
    // factors are 0.45 + 0.35 = 0.8 for slot 2 and 0.45 for slot 3.
    extra = Sat(in.blendTexel.a + in.factor.a);
  } else if (slot == 3) {
    extra = in.blendTexel.a;
  }
  // Kind 0 treats the texture as opaque; the other kinds use the texel's alpha and share one
  // formula.
  const float alpha = (kind == 0 ? 1.0f : texel.a) * extra * da;
  const float src[3] = {texel.r, texel.g, texel.b};
  float out[3];
  for (int c = 0; c < 3; c++) {
    const float s = src[c];
    const float full[3] = {d.r, d.g, d.b};
    const float f[3] = {in.factor.r, in.factor.g, in.factor.b};
    switch (cls) {
      case 0:
        out[c] = s * dc[c];
        break;
      case 1:
        // Moves from the factor colour to the source by the final alpha. At alpha 0 the source
        // vanishes and the factor colour, white in these samples, is left.
        out[c] = f[c] + (s * dc[c] - f[c]) * alpha;
        break;
      case 2:
        out[c] = (1 - s) * dc[c];
        break;
      case 3:
        // Uses the full diffuse colour even when vc is 0, unlike the classes that go through dc. A
        // source of 0.5 with diffuse 0.8 gives 1.6, clamped to 1.
        out[c] = Sat(4 * s * full[c]);
        break;
      case 4:
        // Classes 4, 5 and 6 are classes 0, 2 and 3 multiplied by the vertex alpha. The texture's
        // alpha is not multiplied in here; it only reaches the output alpha.
        out[c] = s * dc[c] * da;
        break;
      case 5:
        out[c] = (1 - s) * dc[c] * da;
        break;
      default:
        // The clamp comes before the vertex alpha: 1.6 becomes 1 and then 0.6 at alpha 0.6, where
        // clamping last would give 0.96.
        out[c] = Sat(4 * s * full[c]) * da;
        break;
    }
  }
  return Color4{out[0], out[1], out[2], alpha};
}

// Gives nine samples, each of three vertex colours with each of three texels. The texel alphas 1,
// 0.4 and 0 cover opaque, partial and fully transparent texels.
std::vector<StageInputs> SampleInputs(bool vertexAlpha) {
  std::vector<StageInputs> samples;
  const Color4 diffuses[] = {{1, 1, 1, 1}, {0.8f, 0.4f, 0.2f, 0.6f}, {0.1f, 0.9f, 0.5f, 0.3f}};
  const Color4 texels[] = {{0.5f, 0.25f, 0.75f, 1.0f}, {0.9f, 0.1f, 0.3f, 0.4f}, {0.2f, 0.7f, 0.6f, 0.0f}};
  for (const Color4& d0 : diffuses) {
    for (const Color4& t : texels) {
      Color4 d = d0;
      // Without vertex alpha the vertex colour is opaque (the packed colour's alpha is 255
      // unless a blend mode is set, which also sets the vertex-alpha flag).
      if (!vertexAlpha) d.a = 1.0f;
      // The factor's alpha 0.35 and the blend texel's alpha 0.45 differ from each other and from
      // the vertex and texel alphas, so a program that reads the wrong alpha source gives a
      // visibly different result.
      samples.push_back(StageInputs{d, {1, 1, 1, 1}, {1, 1, 1, 0.35f}, t, {0.3f, 0.6f, 0.9f, 0.45f}, {1, 1, 1, 1}});
    }
  }
  return samples;
}

// The stages and the reference formulas round in a different order, so equal colours may differ in
// the last bits; 1e-5 is still far below one step of an 8-bit channel.
bool Near(const Color4& a, const Color4& b) {
  const float e = 1e-5f;
  return std::fabs(a.r - b.r) < e && std::fabs(a.g - b.g) < e && std::fabs(a.b - b.b) < e &&
         std::fabs(a.a - b.a) < e;
}

TEST(ZkGraphicsD3D9StagePrograms, EveryProgramGivesItsClassColour) {
  for (int cls = 0; cls < D3D9_BLEND_CLASS_COUNT; cls++) {
    for (int slot = 0; slot < D3D9_BLEND_SLOTS; slot++) {
      // The white fill has no program over a blend graph.
      if (cls == 1 && slot != 0) continue;
      for (int vc = 0; vc < 2; vc++) {
        for (int va = 0; va < 2; va++) {
          for (int kind = 0; kind < D3D9_ALPHA_KINDS; kind++) {
            const D3D9StageProgram* p = G_D3D_StageProgram(cls, slot, vc, va, kind);
            ASSERT_NE(p, nullptr);
            ASSERT_GE(p->stageCount, 1);
            ASSERT_LE(p->stageCount, 6);
            // The entry just behind the program must be disabled, or the stages after it would run
            // as well. RunProgram relies on the same mark to stop.
            EXPECT_EQ(p->stages[p->stageCount].colorOp, ZK_D3DTOP_DISABLE) << "the stage after the program";
            for (const StageInputs& in : SampleInputs(va != 0)) {
              const Color4 got = RunProgram(*p, in), want = Reference(cls, slot, vc, va, kind, in);
              ASSERT_TRUE(Near(got, want)) << "class " << cls << " slot " << slot << " vc " << vc << " va " << va
                                           << " kind " << kind << ": (" << got.r << ", " << got.g << ", " << got.b
                                           << ", " << got.a << ") want (" << want.r << ", " << want.g << ", "
                                           << want.b << ", " << want.a << ")";
            }
          }
        }
      }
    }
  }
  // The combinations skipped above still return an entry, not null, with a stage count of 0. Only
  // a class beyond the last, such as 7, gives null.
  for (int slot = 1; slot < D3D9_BLEND_SLOTS; slot++) EXPECT_EQ(G_D3D_StageProgram(1, slot, 1, 1, 1)->stageCount, 0);
  EXPECT_EQ(G_D3D_StageProgram(7, 0, 0, 0, 0), nullptr);
}

TEST(ZkGraphicsD3D9StagePrograms, TellingRowsOfClassZero) {
  struct Row {
    int vc, va, kind;
    int colorOp, colorArg1, alphaOp, alphaArg1;
  };
  // Vertex colour turns the colour operation from a plain selection into a product, and vertex
  // alpha does the same for alpha. For kind 0 the alpha selects the second argument, the diffuse
  // alpha, so the texture's alpha is ignored while its argument entry stays in place.
  const Row rows[] = {
      {0, 0, 0, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE, ZK_D3DTOP_SELECTARG2, ZK_D3DTA_TEXTURE},
      {0, 0, 1, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE},
      {0, 0, 2, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE},
      {0, 1, 1, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE, ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE},
      {1, 0, 1, ZK_D3DTOP_MODULATE, ZK_D3DTA_TEXTURE, ZK_D3DTOP_SELECTARG1, ZK_D3DTA_TEXTURE},
  };
  for (const Row& r : rows) {
    const D3D9StageProgram& p = *G_D3D_StageProgram(0, 0, r.vc, r.va, r.kind);
    EXPECT_EQ(p.stageCount, 1);
    EXPECT_EQ(p.stages[0].texCoordIndex, 0);
    EXPECT_EQ(p.stages[0].colorOp, r.colorOp);
    EXPECT_EQ(p.stages[0].colorArg1, r.colorArg1);
    EXPECT_EQ(p.stages[0].alphaOp, r.alphaOp);
    EXPECT_EQ(p.stages[0].alphaArg1, r.alphaArg1);
    EXPECT_EQ(p.stages[0].alphaArg2, ZK_D3DTA_DIFFUSE);
  }
  // Cross-fade: the blend texture first (coordinates 0), the draw texture faded in by the
  // factor's alpha (coordinates 1).
  const D3D9StageProgram& fade = *G_D3D_StageProgram(0, 1, 0, 0, 1);
  EXPECT_EQ(D3D9_StageTextureKind(fade.stages[0]), D3D9_STAGE_TEXTURE_BLEND);
  EXPECT_EQ(D3D9_StageTextureKind(fade.stages[1]), D3D9_STAGE_TEXTURE_DRAW);
  EXPECT_EQ(fade.stages[1].texCoordIndex, 1);
  // This operation gives the factor's alpha to the first argument and the remainder to the second.
  // To match the reference colour, the blend texture must get the factor's alpha: at 0.35 the draw
  // texture keeps 0.65.
  EXPECT_EQ(fade.stages[1].colorOp, ZK_D3DTOP_BLENDFACTORALPHA);
}

TEST(ZkGraphicsD3D9StagePrograms, UntexturedAndSubtractivePrograms) {
  for (int cls = 0; cls < D3D9_BLEND_CLASS_COUNT; cls++) {
    const D3D9StageProgram& p = *G_D3D_UntexturedStageProgram(cls);
    for (const StageInputs& in : SampleInputs(true)) {
      const Color4& d = in.diffuse;
      const float s[3] = {d.r, d.g, d.b}, f[3] = {in.factor.r, in.factor.g, in.factor.b};
      float o[3];
      for (int c = 0; c < 3; c++) {
        // One value for each class, in class order, with the vertex colour standing in for the
        // texel. The samples' texels differ from the vertex colours, so a program that samples a
        // texture by mistake is caught.
        const float values[7] = {s[c],          f[c] + (s[c] - f[c]) * d.a, 1 - s[c], Sat(4 * s[c]),
                                 s[c] * d.a,    (1 - s[c]) * d.a,           Sat(4 * s[c]) * d.a};
        o[c] = values[cls];
      }
      EXPECT_TRUE(Near(RunProgram(p, in), Color4{o[0], o[1], o[2], d.a})) << "class " << cls;
    }
  }
  const D3D9StageProgram& sub = *G_D3D_SubtractiveStageProgram();
  EXPECT_EQ(sub.stageCount, 1);
  EXPECT_EQ(sub.stages[0].colorArg1, ZK_D3DTA_DIFFUSE);
  // Stage 1 lies behind this one-stage program, but its entry must still hold neutral values.
  EXPECT_EQ(sub.stages[1].texCoordIndex, 0) << "later stages keep coordinate index 0 and the current result";
  EXPECT_EQ(sub.stages[1].resultToTemp, 0);
}

// ---------------------------------------------------------------------------------------

TEST(ZkGraphicsD3D9BlendTable, RowsThatDecideTheDraw) {
  // Subtract becomes the reverse-subtract row where the device has blend operations.
  EXPECT_EQ(g_D3D9BlendModeTable[16].blendOp, ZK_D3DBLENDOP_REVSUBTRACT);
  // Reverse subtraction takes the source from the destination, here dest - src x alpha. A
  // destination of 0.8 with source 0.5 at alpha 0.5 leaves 0.55.
  EXPECT_EQ(g_D3D9BlendModeTable[16].srcBlend, ZK_D3DBLEND_SRCALPHA);
  EXPECT_EQ(g_D3D9BlendModeTable[16].destBlend, ZK_D3DBLEND_ONE);
  // No blending for the none rows; the class of every row.
  for (int mode : {0, 6, 7}) EXPECT_EQ(g_D3D9BlendModeTable[mode].blendOn, 0);
  // Indexed by blend mode; the class picks the group of stage programs. Modes 10 and 11 have
  // classes 2 and 1, 17 to 19 have class 4. If the mode count grows, entries missing here count as
  // 0, so a new mode of another class must be added by hand.
  const int classes[D3D9_BLEND_MODE_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 3, 3,
                                              0, 0, 0, 4, 4, 4, 5, 6, 6, 0, 0, 0, 0, 0};
  for (int mode = 0; mode < D3D9_BLEND_MODE_COUNT; mode++) EXPECT_EQ(g_D3D9BlendModeTable[mode].blendClass, classes[mode]);
  EXPECT_EQ(g_D3D9BlendModeTable[26].separateAlpha, 1);
  EXPECT_EQ(g_D3D9BlendModeTable[25].srcBlendAlpha, ZK_D3DBLEND_ZERO);
}

TEST(ZkGraphicsD3D9Wipe, BandsOfTheSoftEdge) {
  // The three calls land in three different bands, told apart by the stage 1 operation. Where that
  // operation multiplies by 4, the scale must say 4 as well.
  const D3D9WipeBand a = G_D3D_WipeBand(128, 64);
  EXPECT_EQ(a.alpha, 97);
  EXPECT_EQ(a.subtract, 1);
  EXPECT_EQ(a.stage1Op, ZK_D3DTOP_MODULATE4X);
  EXPECT_EQ(a.scale, 4.0f);
  const D3D9WipeBand b = G_D3D_WipeBand(0, 100);  // E' 0, V 768 >= 512
  // Written out as the rule computes it: (768 - 512) x 128 / 256 = 128.
  EXPECT_EQ(b.alpha, (768 - 512) * 128 / 256);
  EXPECT_EQ(b.subtract, 0);
  EXPECT_EQ(b.stage1Op, ZK_D3DTOP_MODULATE2X);
  const D3D9WipeBand c = G_D3D_WipeBand(255, 200);  // E' 512, V 0
  EXPECT_EQ(c.alpha, 255);
  EXPECT_EQ(c.subtract, 1);
  EXPECT_EQ(c.stage1Op, ZK_D3DTOP_MODULATE);
}

TEST(ZkGraphicsD3D9DrawFlags, TextureAlphaFlags) {
  struct Row {
    uint32_t flags;
    int blendMode, drawMode;
    int alphaBlend, alphaTest;
  };
  // The two flag words differ only in what the texture offers: a bit for testing its alpha or a
  // bit for blending with it. The rows then show when the blend mode, draw mode or pixel alignment
  // overrides that choice.
  const uint32_t keyed = D3D9_DRAW_TEXTURED | D3D9_DRAW_TRANSPARENT | D3D9_DRAW_TEXTURE_ALPHA_TEST;
  const uint32_t alpha = D3D9_DRAW_TEXTURED | D3D9_DRAW_TRANSPARENT | D3D9_DRAW_TEXTURE_ALPHA;
  const Row rows[] = {
      {keyed, 0, 1, 1, 0},                           // bilinear off whole pixels blends
      {keyed | D3D9_DRAW_WHOLE_PIXELS, 0, 1, 0, 1},  // on whole pixels it tests
      {keyed, 8, 0, 0, 1},                           // mode 8 keeps the word's bits
      {alpha, 8, 0, 1, 0},
      {keyed, 1, 0, 1, 0},                           // a blending mode always blends
      {alpha | D3D9_DRAW_TEXTURE_ALPHA_TEST, 1, 0, 1, 0},
      {keyed & ~D3D9_DRAW_TRANSPARENT, 1, 1, 0, 0},  // not transparent: neither
      {D3D9_DRAW_TEXTURED | D3D9_DRAW_TRANSPARENT, 1, 1, 0, 0},
  };
  for (const Row& r : rows) {
    // Both start at -1, so an output the function leaves unwritten cannot pass as 0.
    int blend = -1, test = -1;
    G_D3D_TextureAlphaFlags(r.flags, r.blendMode, r.drawMode, &blend, &test);
    EXPECT_EQ(blend, r.alphaBlend) << std::hex << r.flags << " mode " << r.blendMode;
    EXPECT_EQ(test, r.alphaTest) << std::hex << r.flags << " mode " << r.blendMode;
  }
}

// ---------------------------------------------------------------------------------------

TEST(ZkGraphicsD3D9Batch, SlotCapacitiesFillTheirBuffers) {
  for (int slot = 0; slot < 5; slot++) {
    const D3D9BatchSlot& s = g_D3D9BatchSlots[slot];
    // The division rounds down: a capacity counts whole vertices, and bytes left at the end of the
    // buffer stay unused. Slot 5 is left out of the loop and has capacity 0.
    EXPECT_EQ(s.capacity, D3D9_BATCH_BUFFER_BYTES[s.buffer] / s.stride) << "slot " << slot;
  }
  EXPECT_EQ(g_D3D9BatchSlots[1].capacity, 2340);
  EXPECT_EQ(g_D3D9BatchSlots[2].capacity, 1638);
  EXPECT_EQ(g_D3D9BatchSlots[5].capacity, 0);
  EXPECT_EQ(g_D3D9VertexInputKinds[1].fvf, 0x44u);
  EXPECT_EQ(g_D3D9VertexInputKinds[7].fvfOnly, 1);
  EXPECT_EQ(g_D3D9VertexInputKinds[8].fvfOnly, 0) << "the shader vertex has no FVF of its layout";
  struct Count {
    int type, vertices;
    uint32_t primitives;
  };
  // Leftover vertices are dropped: 7 in a line list make 3 lines and 5 in a triangle list make 1
  // triangle. Strips lose one or two to their start, a fan of 2 has no triangle yet, and the
  // unknown type 9 gives 0 however many vertices it has.
  const Count counts[] = {{ZK_D3DPT_POINTLIST, 7, 7},    {ZK_D3DPT_LINELIST, 7, 3},   {ZK_D3DPT_LINESTRIP, 7, 6},
                          {ZK_D3DPT_TRIANGLELIST, 5, 1}, {ZK_D3DPT_TRIANGLESTRIP, 7, 5}, {ZK_D3DPT_TRIANGLEFAN, 2, 0},
                          {9, 30, 0}};
  for (const Count& c : counts) EXPECT_EQ(G_D3D_PrimitiveCount(c.type, c.vertices), c.primitives) << c.type;
}

TEST(ZkGraphicsD3D9Declarations, OffsetsAndSizes) {
  ZkD3D9VertexElement e[D3D9_DECLARATION_ELEMENTS];
  int size = 0;
  // The number packs three choices: tangent frame x 27, skinning x 9, and the count of texture
  // coordinates. The largest set used here has eight coordinates of 16 bytes from offset 96, so
  // the last begins at 208 and the vertex ends at 224.
  const int n = G_D3D_ModelDeclarationElements(1 * 27 + 2 * 9 + 8, e, &size);
  EXPECT_EQ(size, 224);
  EXPECT_EQ(e[n - 1].Usage, ZK_D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(e[n - 1].UsageIndex, 7);
  EXPECT_EQ(e[n - 1].Offset, 208);
  // The returned count leaves out the closing element, so the array needs room for one more than
  // n.
  EXPECT_EQ(e[n].Stream, 0xFF) << "closed by the end element";
  // The first texture coordinate by skinning without and with a tangent frame.
  const int firstCoord[2][3] = {{32, 52, 72}, {56, 76, 96}};
  for (int t = 0; t < 2; t++) {
    for (int s = 0; s < 3; s++) {
      // Asking for one coordinate makes it the last element, so its offset is the size of what
      // comes before. In the table each skinning step adds 20 bytes and the tangent frame adds 24.
      const int count = G_D3D_ModelDeclarationElements(t * 27 + s * 9 + 1, e, &size);
      EXPECT_EQ(e[count - 1].Offset, firstCoord[t][s]) << t << " " << s;
    }
  }
  const int sizes[D3D9_BASE_DECLARATIONS] = {28, 20, 28, 40, 40, 16, 24, 48, 88, 84, 48, 88};
  for (int slot = 0; slot < D3D9_BASE_DECLARATIONS; slot++) {
    G_D3D_BaseDeclarationElements(slot, e, &size);
    EXPECT_EQ(size, sizes[slot]) << "slot " << slot;
  }
}

// ---------------------------------------------------------------------------------------
// The format survey against an oracle of accepted formats.

struct Oracle {
  std::set<int> textures;      // accepted with usage 0
  std::set<int> renderTargets;  // accepted with the render-target usage
  std::vector<int> asked;
};

int32_t OracleCheck(void* context, uint32_t usage, int32_t format) {
  Oracle* o = static_cast<Oracle*>(context);
  o->asked.push_back(format);
  // A non-zero usage is taken to mean a render target; usage 0 asks the texture set.
  const std::set<int>& s = usage ? o->renderTargets : o->textures;
  return s.count(format) ? 0 : -1;
}

TEST(ZkGraphicsD3D9Survey, RowsFollowTheCandidatesInOrder) {
  Oracle all;
  for (int f : {ZK_D3DFMT_R5G6B5, ZK_D3DFMT_X1R5G5B5, ZK_D3DFMT_X8R8G8B8, ZK_D3DFMT_A8R8G8B8, ZK_D3DFMT_A4R4G4B4,
                ZK_D3DFMT_A1R5G5B5, ZK_D3DFMT_DXT1, ZK_D3DFMT_R16F}) {
    all.textures.insert(f);
  }
  all.renderTargets = {ZK_D3DFMT_R5G6B5, ZK_D3DFMT_X1R5G5B5, ZK_D3DFMT_X8R8G8B8, ZK_D3DFMT_A8R8G8B8};
  const D3D9FormatCheck check = {&all, OracleCheck};
  int32_t t[D3D9_TEXTURE_FORMATS] = {};
  ASSERT_EQ(G_D3D_SurveyTextureFormats(&check, ZK_D3DFMT_X8R8G8B8, 32, t), 0);
  // Rows 6 to 11 come in pairs of a 16-bit and a 32-bit format: without alpha, with full alpha,
  // and with one-bit alpha, where the 32-bit choice is again A8R8G8B8.
  EXPECT_EQ(t[6], ZK_D3DFMT_R5G6B5);
  EXPECT_EQ(t[7], ZK_D3DFMT_X8R8G8B8);
  EXPECT_EQ(t[8], ZK_D3DFMT_A4R4G4B4);
  EXPECT_EQ(t[9], ZK_D3DFMT_A8R8G8B8);
  EXPECT_EQ(t[10], ZK_D3DFMT_A1R5G5B5);
  EXPECT_EQ(t[11], ZK_D3DFMT_A8R8G8B8);
  EXPECT_EQ(t[0], ZK_D3DFMT_X8R8G8B8) << "rows 0-5 at the screen depth";
  EXPECT_EQ(t[4], ZK_D3DFMT_A8R8G8B8);
  EXPECT_EQ(t[12], ZK_D3DFMT_DXT1);
  EXPECT_EQ(t[13], ZK_D3DFMT_A8R8G8B8) << "DXT2 missing: the 32-bit alpha format";
  EXPECT_EQ(t[17], t[9]);
  EXPECT_EQ(t[20], 0);
  EXPECT_EQ(t[24], 0) << "a missing optional format stores 0";
  EXPECT_EQ(t[29], ZK_D3DFMT_R16F);
  EXPECT_EQ(t[35], ZK_D3DFMT_X1R5G5B5) << "an X8R8G8B8 back buffer tries X1R5G5B5 first";
  EXPECT_EQ(t[36], ZK_D3DFMT_X8R8G8B8);
  EXPECT_EQ(t[37], ZK_D3DFMT_A8R8G8B8);
  // Rows 49 and 50 follow the screen depth. At 32 bits they repeat rows 36 and 11; in the 16-bit
  // survey below they repeat rows 35 and 10.
  EXPECT_EQ(t[49], t[36]);
  EXPECT_EQ(t[50], t[11]);

  int32_t u[D3D9_TEXTURE_FORMATS] = {};
  ASSERT_EQ(G_D3D_SurveyTextureFormats(&check, ZK_D3DFMT_R5G6B5, 16, u), 0);
  EXPECT_EQ(u[35], ZK_D3DFMT_R5G6B5) << "an R5G6B5 back buffer tries R5G6B5 first";
  EXPECT_EQ(u[0], ZK_D3DFMT_R5G6B5);
  EXPECT_EQ(u[49], u[35]);
  EXPECT_EQ(u[50], u[10]);

  // Without 32-bit textures row 7 takes the 16-bit format.
  Oracle no32 = all;
  // A8R8G8B8 is still accepted as a texture, yet row 7 must not turn to it: without X8R8G8B8 it
  // falls back to the opaque 16-bit format.
  no32.textures.erase(ZK_D3DFMT_X8R8G8B8);
  const D3D9FormatCheck check16 = {&no32, OracleCheck};
  int32_t v[D3D9_TEXTURE_FORMATS] = {};
  ASSERT_EQ(G_D3D_SurveyTextureFormats(&check16, ZK_D3DFMT_X8R8G8B8, 32, v), 0);
  EXPECT_EQ(v[7], ZK_D3DFMT_R5G6B5);

  // A missing mandatory row fails the survey.
  Oracle noAlpha = all;
  // Removes both formats that rows 8 and 9 took above. A1R5G5B5 is still accepted, but that does
  // not save the survey.
  noAlpha.textures.erase(ZK_D3DFMT_A4R4G4B4);
  noAlpha.textures.erase(ZK_D3DFMT_A8R8G8B8);
  const D3D9FormatCheck failing = {&noAlpha, OracleCheck};
  int32_t w[D3D9_TEXTURE_FORMATS] = {};
  EXPECT_EQ(G_D3D_SurveyTextureFormats(&failing, ZK_D3DFMT_X8R8G8B8, 32, w), -1);
}

TEST(ZkGraphicsD3D9Survey, DepthFormats) {
  Oracle o;
  // The depth formats go into the set for usage 0, so D32 can only be found if the depth check
  // asks with usage 0.
  o.textures = {ZK_D3DFMT_D32, ZK_D3DFMT_D16};
  const D3D9FormatCheck check = {&o, OracleCheck};
  int32_t d[3] = {0, 0, 0};
  G_D3D_ChooseDepthFormats(&check, d);
  EXPECT_EQ(d[0], ZK_D3DFMT_D16);
  EXPECT_EQ(d[1], ZK_D3DFMT_D32) << "no D24X8: D32";
  EXPECT_EQ(d[2], ZK_D3DFMT_D32);
  Oracle none;
  const D3D9FormatCheck refuse = {&none, OracleCheck};
  // The value 1234 is a marker: it must survive, because a refused 32-bit depth leaves its entry
  // untouched rather than clearing it.
  int32_t e[3] = {0, 0, 1234};
  G_D3D_ChooseDepthFormats(&refuse, e);
  EXPECT_EQ(e[1], ZK_D3DFMT_D16) << "24 bits falls back to D16 unchecked";
  EXPECT_EQ(e[2], 1234) << "32 bits keeps its entry";
}

// ---------------------------------------------------------------------------------------

struct Probe {
  std::map<int, int> maxCount;  // format -> highest accepted count
  // The number of quality levels reported for a query, so the highest usable quality is one less.
  uint32_t levels = 4;
  int asks = 0;
};

int32_t ProbeQuery(void* context, int32_t format, int32_t count, uint32_t* levels) {
  Probe* p = static_cast<Probe*>(context);
  p->asks++;
  *levels = p->levels;
  // A format absent from the map reads as 0 and is therefore refused for counts of 1 and up. The
  // levels are reported before this line, on refusal as well.
  return count <= p->maxCount[format] ? 0 : -1;
}

TEST(ZkGraphicsD3D9MultiSample, LowersOrRefuses) {
  Probe p;
  p.maxCount[ZK_D3DFMT_X8R8G8B8] = 4;
  p.maxCount[ZK_D3DFMT_D16] = 2;
  int32_t count = 8;
  uint32_t quality = 10;
  // The count drops from 8 to 4 for the colour format and to 2 for D16, as both must accept the
  // same count. Quality 10 is then capped at 4 - 1 = 3.
  EXPECT_EQ(G_D3D_MultiSampleProbe(ProbeQuery, &p, ZK_D3DFMT_X8R8G8B8, &count, &quality, 0), 0);
  EXPECT_EQ(count, 2) << "lowered for the colour format, then for D16";
  EXPECT_EQ(quality, 3u);

  count = 8;
  quality = 10;
  // With the last argument at 1 the count may not be lowered, so the request for 8 fails and the
  // quality is cleared. Count and quality are set again first because the previous call changed
  // them.
  EXPECT_EQ(G_D3D_MultiSampleProbe(ProbeQuery, &p, ZK_D3DFMT_X8R8G8B8, &count, &quality, 1), -1);
  EXPECT_EQ(quality, 0u);

  Probe none;
  count = 4;
  quality = 2;
  // When no count is accepted, the probe still succeeds and turns multisampling off.
  EXPECT_EQ(G_D3D_MultiSampleProbe(ProbeQuery, &none, ZK_D3DFMT_X8R8G8B8, &count, &quality, 0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(quality, 0u);
}

// ---------------------------------------------------------------------------------------
// Vertical blank on a fake clock: one tick is one microsecond.

struct FakeClock {
  // Starts well above zero so that a test can place the last wait in the past without the unsigned
  // time wrapping.
  uint64_t now = 1000000;
  std::vector<uint64_t> blankSteps;  // how far each wait moves the clock (the last repeats)
  size_t waits = 0;
  std::vector<int> sleeps;
};

uint64_t ClockNow(void* c) { return static_cast<FakeClock*>(c)->now; }
uint64_t ClockMs(void*, int32_t ms) { return uint64_t(ms) * 1000; }
void ClockWait(void* c) {
  FakeClock* f = static_cast<FakeClock*>(c);
  // Stays on the last step once the list is used up. The list needs at least one entry before the
  // first wait.
  const size_t i = std::min(f->waits, f->blankSteps.size() - 1);
  f->now += f->blankSteps[i];
  f->waits++;
}
void ClockSleep(void* c, int32_t ms) {
  FakeClock* f = static_cast<FakeClock*>(c);
  // A sleep of 0 is recorded although it moves no time, which lets the tests see a yield.
  f->sleeps.push_back(ms);
  f->now += uint64_t(ms) * 1000;
}

TEST(ZkGraphicsD3D9VBlank, WaitsAndMeasures) {
  FakeClock clock;
  clock.blankSteps = {100};
  const D3D9VBlankPort port = {&clock, ClockNow, ClockMs, ClockWait, ClockSleep};
  // Long after the last wait: blocks at once, then yields.
  uint64_t last = clock.now - 20000;
  // The last wait was 20000 ticks ago, longer than the interval of 16667, so there is nothing to
  // sleep away first. Afterwards last must hold the time of this wait, which the next call starts
  // from.
  G_D3D_WaitNextVBlankWith(&port, 16667, &last);
  EXPECT_EQ(clock.waits, 1u);
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 0);
  EXPECT_EQ(last, clock.now);
  // Right after it, unmeasured: sleeps away the 4 ms lead first.
  clock.sleeps.clear();
  G_D3D_WaitNextVBlankWith(&port, -1, &last);
  EXPECT_EQ(clock.sleeps.front(), 0);
  EXPECT_EQ(clock.sleeps.size(), 1u + 4u) << "a yield, then 1 ms at a time up to 4 ms";

  // Steady 16.6 ms blanks: the mean of ten intervals (each wait also follows a 5 ms sleep).
  FakeClock steady;
  // A wait moves the clock by 11600 and the 5 ms sleep by 5000, which makes the expected interval
  // of 16600.
  steady.blankSteps = {11600};
  const D3D9VBlankPort steadyPort = {&steady, ClockNow, ClockMs, ClockWait, ClockSleep};
  int64_t interval = 0;
  uint64_t lastTime = 0;
  G_D3D_MeasureVBlankWith(&steadyPort, &interval, &lastTime);
  EXPECT_EQ(interval, 16600);

  // Jitter of a millisecond or more never completes a run.
  FakeClock jitter;
  jitter.blankSteps.clear();
  // With the 5 ms sleep the intervals alternate between 17000 and 15000 ticks. The list must
  // outlast the waits of the measurement, because its last step repeats and would then look like a
  // steady blank.
  for (int i = 0; i < 200; i++) jitter.blankSteps.push_back(i % 2 ? 10000 : 12000);
  const D3D9VBlankPort jitterPort = {&jitter, ClockNow, ClockMs, ClockWait, ClockSleep};
  G_D3D_MeasureVBlankWith(&jitterPort, &interval, &lastTime);
  // The variable still holds 16600 from the steady run, so -1 shows that giving up overwrites it.
  EXPECT_EQ(interval, -1);
  EXPECT_GE(jitter.waits, 61u) << "60 tries after the first wait";
}

// ---------------------------------------------------------------------------------------
// Circles

struct Recorder {
  std::vector<std::pair<int, int>> points;
  std::vector<std::array<int, 3>> spans;  // left, right (exclusive), row
};

void RecordPoint(void* c, int32_t x, int32_t y) { static_cast<Recorder*>(c)->points.push_back({x, y}); }
void RecordSpan(void* c, int32_t l, int32_t r, int32_t y) { static_cast<Recorder*>(c)->spans.push_back({l, r, y}); }

TEST(ZkGraphicsD3D9Circle, WalksAndClipping) {
  const int32_t area[4] = {0, 0, 640, 480};
  Recorder dot;
  const D3D9CircleSink sink = {&dot, RecordPoint, RecordSpan};
  // The outline is mirrored about the centre without leaving out equal points, so at radius 0 the
  // mirrored points coincide.
  G_D3D_CircleOutlinePoints(50, 60, 0, 0, 0, area, &sink);
  ASSERT_EQ(dot.points.size(), 4u) << "radius 0 writes the centre four times";
  for (const auto& p : dot.points) EXPECT_EQ(p, std::make_pair(50, 60));

  // One byte for each of the area's 480 rows, used to keep a row from being filled twice. It goes
  // into each fill zeroed, so marks of an earlier circle cannot hold back rows of the next.
  std::vector<uint8_t> flags(480, 0);
  Recorder one;
  const D3D9CircleSink oneSink = {&one, RecordPoint, RecordSpan};
  G_D3D_CircleFillSpans(50, 60, 1, 0, 0, area, flags.data(), &oneSink);
  int pixels = 0;
  // The right end is exclusive, so a span's width is a plain difference. The three rows are 1, 3
  // and 1 wide.
  for (const auto& s : one.spans) pixels += s[1] - s[0];
  EXPECT_EQ(pixels, 5) << "radius 1 fills a plus";
  EXPECT_EQ(one.spans.size(), 3u);

  // Every row once; the spans of a radius 20 circle match its outline's extent.
  std::fill(flags.begin(), flags.end(), 0);
  Recorder disc;
  const D3D9CircleSink discSink = {&disc, RecordPoint, RecordSpan};
  G_D3D_CircleFillSpans(100, 100, 20, 0, 0, area, flags.data(), &discSink);
  std::set<int> rows;
  // The insertion reports false for a row already in the set, which is how a second span on one
  // row shows up.
  for (const auto& s : disc.spans) EXPECT_TRUE(rows.insert(s[2]).second) << "row " << s[2] << " twice";
  EXPECT_EQ(rows.size(), 41u);
  EXPECT_EQ(*rows.begin(), 80);
  EXPECT_EQ(*rows.rbegin(), 120);

  // Clipped by the area: only its rows and columns.
  const int32_t small[4] = {95, 95, 105, 105};
  std::fill(flags.begin(), flags.end(), 0);
  Recorder clipped;
  const D3D9CircleSink clippedSink = {&clipped, RecordPoint, RecordSpan};
  G_D3D_CircleFillSpans(100, 100, 20, 0, 0, small, flags.data(), &clippedSink);
  // The bottom bound is exclusive, leaving rows 95 to 104. At 5 rows from the centre the circle
  // still reaches about 19 pixels to each side, so each span fills the clip area from 95 to 105.
  ASSERT_EQ(clipped.spans.size(), 10u);
  for (const auto& s : clipped.spans) {
    EXPECT_EQ(s[0], 95);
    EXPECT_EQ(s[1], 105);
  }
  Recorder outside;
  const D3D9CircleSink outsideSink = {&outside, RecordPoint, RecordSpan};
  // The circle reaches no further than -90 in either direction, so it never touches the area.
  G_D3D_CircleOutlinePoints(-100, -100, 10, 0, 0, area, &outsideSink);
  EXPECT_TRUE(outside.points.empty());
}

TEST(ZkGraphicsD3D9Circle, ShiftsMakeEvenShapes) {
  const int32_t area[4] = {0, 0, 640, 480};
  std::vector<uint8_t> flags(480, 0);
  Recorder r;
  const D3D9CircleSink sink = {&r, RecordPoint, RecordSpan};
  // Without the shifts a radius of 5 spans 5 + 1 + 5 = 11 pixels. Each shift of 1 takes one off
  // its own direction.
  G_D3D_CircleFillSpans(100, 100, 5, 1, 1, area, flags.data(), &sink);
  // The starting extremes lie beyond possible coordinates, so the first span replaces them; if
  // nothing were drawn, the sizes would come out negative and fail.
  int minX = 1000, maxX = -1000, minY = 1000, maxY = -1000;
  for (const auto& s : r.spans) {
    minX = std::min(minX, s[0]);
    // The exclusive right end is turned into the last pixel drawn, so the width below adds 1 just
    // as the height does.
    maxX = std::max(maxX, s[1] - 1);
    minY = std::min(minY, s[2]);
    maxY = std::max(maxY, s[2]);
  }
  EXPECT_EQ(maxX - minX + 1, 10) << "an even width";
  EXPECT_EQ(maxY - minY + 1, 10) << "an even height";
}

}  // namespace
