// ZkGraphicsD3D9Pure: see ZkGraphicsD3D9Pure.h.
#include "ZkGraphicsD3D9Pure.h"

#include <cstdio>
#include <cstring>

#include "ZkBaseImage.h"
#include "ZkLog.h"
#include "ZkMemImgCircle.h"

// Works out Direct3D 9 state, vertex layouts, format choices, blank timing and circle geometry
// without holding a device: device answers, the clock and drawing go through function pointers
// given by the caller. Stage programs are built once into shared tables and handed out as pointers
// to constant data. The format survey fills a table in which later rows copy earlier ones, so its
// order matters. The blank measurement yields the interval that the wait function then uses to
// sleep. The circle functions clip to a half-open area and send points or spans to a sink.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkGraphicsD3D9Pure.cpp"

// ---------------------------------------------------------------------------------------
// Draw flags

void G_D3D_TextureAlphaFlags(uint32_t flags, int32_t blendMode, int32_t drawMode, int32_t* alphaBlend,
                             int32_t* alphaTest) {
  *alphaBlend = 0;
  *alphaTest = 0;
  // Both results stay 0 unless the draw is textured, transparent and has at least one of the two
  // alpha kinds.
  const uint32_t alphaBits = D3D9_DRAW_TEXTURE_ALPHA | D3D9_DRAW_TEXTURE_ALPHA_TEST;
  if (!(flags & D3D9_DRAW_TEXTURED) || !(flags & D3D9_DRAW_TRANSPARENT) || !(flags & alphaBits)) return;
  // Here blending is forced whatever kind of alpha the texture has, and the test stays off: with
  // the three conditions met, blend mode 2 and the alpha-test flag alone give alphaBlend 1 and
  // alphaTest 0.
  if ((blendMode != 0 && blendMode != 8) || (!(flags & D3D9_DRAW_WHOLE_PIXELS) && drawMode == 1)) {
    *alphaBlend = 1;
    return;
  }
  *alphaBlend = (flags & D3D9_DRAW_TEXTURE_ALPHA) ? 1 : 0;
  *alphaTest = (flags & D3D9_DRAW_TEXTURE_ALPHA_TEST) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Blend modes

namespace {

constexpr int32_t Z = ZK_D3DBLEND_ZERO, O = ZK_D3DBLEND_ONE, SC = ZK_D3DBLEND_SRCCOLOR,
                  ISC = ZK_D3DBLEND_INVSRCCOLOR, SA = ZK_D3DBLEND_SRCALPHA, ISA = ZK_D3DBLEND_INVSRCALPHA,
                  IDA = ZK_D3DBLEND_INVDESTALPHA, DC = ZK_D3DBLEND_DESTCOLOR, IDC = ZK_D3DBLEND_INVDESTCOLOR;
constexpr int32_t ADD = ZK_D3DBLENDOP_ADD, RS = ZK_D3DBLENDOP_REVSUBTRACT;

}  // namespace

// The position of a row is its blend mode number, so rows must not be moved. The first three
// columns are source factor, destination factor and operation for colour, the next three the same
// for alpha. Row 1 thus gives source * source alpha + destination * (1 - source alpha). Rows with
// -1 name no factor.
const D3D9BlendModeRow g_D3D9BlendModeTable[D3D9_BLEND_MODE_COUNT] = {
    {-1, -1, ADD, -1, -1, ADD, 0, 0, 0, 0, 1},     // 0 none
    {SA, ISA, ADD, SA, ISA, ADD, 0, 1, 0, 0, 1},   // 1 alpha
    {SA, O, ADD, SA, O, ADD, 0, 1, 0, 0, 1},       // 2 add
    {IDC, Z, ADD, IDA, Z, ADD, 0, 1, 0, 0, 1},     // 3 subtract (row 16 where the device subtracts)
    {Z, SC, ADD, Z, SA, ADD, 0, 1, 0, 0, 0},       // 4 multiply
    {SA, O, ADD, SA, O, ADD, 0, 1, 0, 0, 1},       // 5
    {-1, -1, ADD, -1, -1, ADD, 0, 0, 0, 0, 1},     // 6
    {-1, -1, ADD, -1, -1, ADD, 0, 0, 0, 0, 1},     // 7
    {Z, O, ADD, Z, O, ADD, 0, 1, 0, 0, 0},         // 8 destination only
    {IDC, Z, ADD, IDA, Z, ADD, 0, 1, 0, 0, 0},     // 9 invert
    {SA, ISA, ADD, SA, ISA, ADD, 2, 1, 0, 0, 1},   // 10
    {Z, SC, ADD, Z, SA, ADD, 1, 1, 0, 0, 1},       // 11
    {SA, ISA, ADD, SA, ISA, ADD, 3, 1, 0, 0, 1},   // 12
    {SA, O, ADD, SA, O, ADD, 3, 1, 0, 0, 1},       // 13
    {O, Z, ADD, O, Z, ADD, 0, 1, 0, 0, 0},         // 14 opaque copy
    {O, ISA, ADD, O, ISA, ADD, 0, 1, 0, 0, 0},     // 15
    {SA, O, RS, SA, O, RS, 0, 1, 0, 0, 1},         // 16 reverse subtract
    {O, ISA, ADD, O, ISA, ADD, 4, 1, 0, 0, 1},     // 17 premultiplied
    {O, O, ADD, O, O, ADD, 4, 1, 0, 0, 1},         // 18
    {O, O, RS, O, O, RS, 4, 1, 0, 0, 1},           // 19
    {O, ISA, ADD, O, ISA, ADD, 5, 1, 0, 0, 1},     // 20
    {O, ISA, ADD, O, ISA, ADD, 6, 1, 0, 0, 1},     // 21
    {O, O, ADD, O, O, ADD, 6, 1, 0, 0, 1},         // 22
    {Z, Z, ADD, Z, Z, ADD, 0, 1, 0, 0, 0},         // 23
    {O, ISA, ADD, O, ISA, ADD, 0, 1, 0, 0, 0},     // 24
    {O, O, ADD, Z, O, ADD, 0, 1, 0, 0, 0},         // 25
    {DC, ISA, ADD, Z, O, ADD, 0, 1, 1, 0, 0},      // 26
    {Z, ISC, ADD, Z, ISA, ADD, 0, 1, 1, 0, 0},     // 27
};

// ---------------------------------------------------------------------------------------
// Stage programs

namespace {

constexpr int16_t kDiffuse = ZK_D3DTA_DIFFUSE, kCurrent = ZK_D3DTA_CURRENT, kTexture = ZK_D3DTA_TEXTURE,
                  kFactor = ZK_D3DTA_TFACTOR, kSpecular = ZK_D3DTA_SPECULAR, kComplement = ZK_D3DTA_COMPLEMENT,
                  kReplicate = ZK_D3DTA_ALPHAREPLICATE;
constexpr int16_t kDisable = ZK_D3DTOP_DISABLE, kSel1 = ZK_D3DTOP_SELECTARG1, kSel2 = ZK_D3DTOP_SELECTARG2,
                  kMod = ZK_D3DTOP_MODULATE, kMod4 = ZK_D3DTOP_MODULATE4X, kAdd = ZK_D3DTOP_ADD;

// A marker in the texture pointer field, like the D3D9_STAGE_TEXTURE values, and not an address:
// it has to be replaced by a real texture before the stage is bound.
constexpr uintptr_t kStageTextureWhite = 3;

// Direct3D stops the stage cascade at the first disabled colour operation. The arguments are -1,
// which is no argument value, and the caller chooses what the two remaining fields hold.
D3D9StageEntry DisabledEntry(int32_t texCoordIndex, int32_t resultToTemp) {
  D3D9StageEntry e;
  e.texture = nullptr;
  e.texCoordIndex = texCoordIndex;
  e.resultToTemp = resultToTemp;
  e.alphaArg1 = e.alphaArg2 = -1;
  e.colorArg1 = e.colorArg2 = -1;
  e.alphaOp = e.colorOp = kDisable;
  return e;
}

// Appends stages to a program. There is no bounds check: the longest programs built here have four
// stages, so D3D9_STAGES must be at least that.
struct Builder {
  D3D9StageProgram* program;

  D3D9StageEntry& Add(uintptr_t texture, int32_t texCoordIndex) {
    D3D9StageEntry& e = program->stages[program->stageCount++];
    e.texture = reinterpret_cast<IDirect3DBaseTexture9*>(texture);
    e.texCoordIndex = texCoordIndex;
    e.resultToTemp = 0;
    // Until overwritten, both halves pass the current value on, so a caller sets just the half it
    // wants to change. In stage 0 the current value is the diffuse colour by Direct3D's rules.
    Color(e, kSel1, kCurrent, kDiffuse);
    Alpha(e, kSel1, kCurrent, kDiffuse);
    return e;
  }
  static void Color(D3D9StageEntry& e, int16_t op, int16_t a1, int16_t a2) {
    e.colorOp = op;
    e.colorArg1 = a1;
    e.colorArg2 = a2;
  }
  static void Alpha(D3D9StageEntry& e, int16_t op, int16_t a1, int16_t a2) {
    e.alphaOp = op;
    e.alphaArg1 = a1;
    e.alphaArg2 = a2;
  }
};

// What a class adds after its colour stage: class 1 blends towards the texture factor by
// the current alpha; the premultiplied classes scale the colour by the diffuse alpha when
// one stage cannot do both multiplies.
enum class Extra { None, FillTowardsFactor, PremultiplyByDiffuseAlpha };

// The colour of the stage that samples `x` (the texture, or the current colour) by class.
Extra ClassColor(D3D9StageEntry& e, int32_t blendClass, int32_t vertexColor, int32_t vertexAlpha, int16_t x) {
  // Classes 2 and 5 read the source inverted, as 1 - x; the others read it as it is.
  const int16_t source = int16_t(x | ((blendClass == 2 || blendClass == 5) ? kComplement : 0));
  switch (blendClass) {
    case 3:
      // Multiplies by the diffuse colour and by four, clamped at full. A diffuse value of 64 gives
      // about the source's own colour (64 * 4 / 255 is about 1), and higher values brighten it.
      Builder::Color(e, kMod4, x, kDiffuse);
      return Extra::None;
    case 6:
      Builder::Color(e, kMod4, x, kDiffuse);
      return vertexAlpha ? Extra::PremultiplyByDiffuseAlpha : Extra::None;
    case 4:
    case 5:
      // The colour needs two products here, source * diffuse colour * diffuse alpha, but the
      // operation takes two arguments. The second product goes to the stage AppendExtra adds. With
      // vertex alpha alone the replicated alpha is the second argument and one stage is enough.
      if (vertexColor && vertexAlpha) {
        Builder::Color(e, kMod, source, kDiffuse);
        return Extra::PremultiplyByDiffuseAlpha;
      }
      if (vertexColor) {
        Builder::Color(e, kMod, source, kDiffuse);
      } else if (vertexAlpha) {
        Builder::Color(e, kMod, source, int16_t(kDiffuse | kReplicate));
      } else {
        Builder::Color(e, kSel1, source, kDiffuse);
      }
      return Extra::None;
    default:  // 0, 1, 2
      if (vertexColor) {
        Builder::Color(e, kMod, source, kDiffuse);
      } else {
        Builder::Color(e, kSel1, source, kDiffuse);
      }
      return blendClass == 1 ? Extra::FillTowardsFactor : Extra::None;
  }
}

// Appends the stage of `extra`; with `multiplyAlpha` it also multiplies the alpha by the
// diffuse alpha (a stage is added for that alone when there is no extra stage).
void AppendExtra(Builder& b, Extra extra, bool multiplyAlpha) {
  if (extra == Extra::None && !multiplyAlpha) return;
  // Added as a pass-through, so whichever half is not set below hands on the colour or alpha of
  // the stage before.
  D3D9StageEntry& e = b.Add(D3D9_STAGE_TEXTURE_NONE, 0);
  if (extra == Extra::FillTowardsFactor) Builder::Color(e, ZK_D3DTOP_BLENDCURRENTALPHA, kCurrent, kFactor);
  if (extra == Extra::PremultiplyByDiffuseAlpha) Builder::Color(e, kMod, kCurrent, int16_t(kDiffuse | kReplicate));
  if (multiplyAlpha) Builder::Alpha(e, kMod, kCurrent, kDiffuse);
}

// Writes one complete program: slot 0 draws the texture alone, slots 1 to 3 combine it with a
// blend texture. In slots 0 and 1 kind 0 takes the alpha from the diffuse colour and ignores the
// texture's. The draw texture uses coordinate set 0 in slot 0 but set 1 in the other slots, where
// the blend texture has set 0.
void BuildProgram(D3D9StageProgram* p, int32_t cls, int32_t slot, int32_t vc, int32_t va, int32_t kind) {
  p->stageCount = 0;
  Builder b{p};
  if (slot != 0 && cls == 1) {
    // The white fill has no meaning over a blend graph: no active stage.
  } else if (slot == 0) {
    D3D9StageEntry& e = b.Add(D3D9_STAGE_TEXTURE_DRAW, 0);
    const Extra extra = ClassColor(e, cls, vc, va, kTexture);
    if (kind == 0) {
      Builder::Alpha(e, kSel2, kTexture, kDiffuse);
    } else if (va) {
      // The texture's alpha is scaled by the vertex alpha only when va is set; otherwise it goes
      // through alone.
      Builder::Alpha(e, kMod, kTexture, kDiffuse);
    } else {
      Builder::Alpha(e, kSel1, kTexture, kDiffuse);
    }
    AppendExtra(b, extra, false);
  } else if (slot == 1) {
    // Cross-fade: the blend texture, faded into the draw texture by the factor's alpha.
    D3D9StageEntry& s0 = b.Add(D3D9_STAGE_TEXTURE_BLEND, 0);
    Builder::Color(s0, kSel1, kTexture, kDiffuse);
    Builder::Alpha(s0, kSel1, kTexture, kDiffuse);
    D3D9StageEntry& s1 = b.Add(D3D9_STAGE_TEXTURE_DRAW, 1);
    // The result is blend texture * factor alpha + draw texture * (1 - factor alpha). A factor
    // alpha of 255 shows the blend texture alone, 0 the draw texture alone, and 64 about a quarter
    // of the blend texture.
    Builder::Color(s1, ZK_D3DTOP_BLENDFACTORALPHA, kCurrent, kTexture);
    Builder::Alpha(s1, ZK_D3DTOP_BLENDFACTORALPHA, kCurrent, kTexture);
    // Two stages are enough when neither the class, the vertex colour or alpha, nor the alpha kind
    // changes the faded result. The third stage works on the current value because both textures
    // are already mixed.
    if (cls != 0 || vc || va || kind == 0) {
      D3D9StageEntry& s2 = b.Add(D3D9_STAGE_TEXTURE_NONE, 0);
      const Extra extra = ClassColor(s2, cls, vc, va, kCurrent);
      if (kind == 0) {
        Builder::Alpha(s2, kSel2, kCurrent, kDiffuse);
      } else if (va) {
        Builder::Alpha(s2, kMod, kCurrent, kDiffuse);
      }
      AppendExtra(b, extra, false);
    }
  } else if (slot == 2) {
    // Border wipe: the blend texture's alpha moved by the factor's alpha (stage 0), scaled
    // (stage 1's operation, set per band), times the draw texture's alpha.
    D3D9StageEntry& s0 = b.Add(D3D9_STAGE_TEXTURE_BLEND, 0);
    // The colour of this stage is a placeholder, since the draw texture's stage sets the colour
    // anew; what counts here is the alpha sum, which saturates at full.
    Builder::Color(s0, kSel1, kDiffuse, kCurrent);
    Builder::Alpha(s0, kAdd, kTexture, kFactor);
    if (kind == 1) {
      // Kind 1 multiplies the wipe alpha by the specular alpha and by the texture alpha. That is
      // one factor more than a stage takes, so the specular product gets its own stage. In both
      // branches stage 1 holds the alpha multiply whose operation follows the wipe band, so no
      // stage may be put before it.
      D3D9StageEntry& s1 = b.Add(D3D9_STAGE_TEXTURE_NONE, 0);
      Builder::Alpha(s1, kMod, kCurrent, kSpecular);
      D3D9StageEntry& s2 = b.Add(D3D9_STAGE_TEXTURE_DRAW, 1);
      const Extra extra = ClassColor(s2, cls, vc, va, kTexture);
      Builder::Alpha(s2, kMod, kTexture, kCurrent);
      AppendExtra(b, extra, va != 0);
    } else {
      D3D9StageEntry& s1 = b.Add(D3D9_STAGE_TEXTURE_DRAW, 1);
      const Extra extra = ClassColor(s1, cls, vc, va, kTexture);
      Builder::Alpha(s1, kMod, kCurrent, kind == 2 ? kTexture : kSpecular);
      // The wipe has used up the alpha arguments, so the vertex alpha is multiplied in by the
      // appended stage.
      AppendExtra(b, extra, va != 0);
    }
  } else {
    // Multiply by the blend texture's alpha.
    D3D9StageEntry& s0 = b.Add(D3D9_STAGE_TEXTURE_DRAW, 1);
    const Extra extra = ClassColor(s0, cls, vc, va, kTexture);
    // Alpha starts from the specular colour for kind 0 and from the draw texture for other kinds;
    // the next stage multiplies it by the blend texture's alpha and passes the colour through.
    Builder::Alpha(s0, kSel1, kind == 0 ? kSpecular : kTexture, kDiffuse);
    D3D9StageEntry& s1 = b.Add(D3D9_STAGE_TEXTURE_BLEND, 0);
    Builder::Color(s1, kSel1, kCurrent, kDiffuse);
    Builder::Alpha(s1, kMod, kCurrent, kTexture);
    AppendExtra(b, extra, va != 0);
  }
  // Fills the rest of the array, so no entry of a program is left unset whatever its stage count.
  for (int32_t i = p->stageCount; i < D3D9_STAGES; i++) p->stages[i] = DisabledEntry(-1, -1);
}

// Kept for the life of the process, which is why pointers into it can be handed out and held.
struct ProgramTables {
  D3D9StageProgram textured[D3D9_STAGE_PROGRAM_COUNT];
  D3D9StageProgram untextured[D3D9_BLEND_CLASS_COUNT];
  D3D9StageProgram subtractive;
  bool built = false;
};

// The counterpart of BuildProgram for draws without a texture: alpha comes from the diffuse
// colour, and the classes differ in how the colour is formed. Classes 3 and 6 need a white texture
// as the neutral second factor of the times-four multiply.
void BuildUntextured(D3D9StageProgram* p, int32_t cls) {
  p->stageCount = 0;
  Builder b{p};
  const bool white = cls == 3 || cls == 6;
  D3D9StageEntry& e = b.Add(white ? kStageTextureWhite : D3D9_STAGE_TEXTURE_NONE, 0);
  Builder::Alpha(e, kSel2, kTexture, kDiffuse);
  switch (cls) {
    case 0:
      Builder::Color(e, kSel2, kTexture, kDiffuse);
      break;
    case 1:
      // Gives diffuse * diffuse alpha + factor * (1 - diffuse alpha): full alpha shows the vertex
      // colour, zero alpha the factor.
      Builder::Color(e, ZK_D3DTOP_BLENDDIFFUSEALPHA, kDiffuse, kFactor);
      break;
    case 2:
      Builder::Color(e, kSel1, int16_t(kDiffuse | kComplement), kTexture);
      break;
    case 4:
      Builder::Color(e, kMod, kDiffuse, int16_t(kDiffuse | kReplicate));
      break;
    case 5:
      Builder::Color(e, kMod, int16_t(kDiffuse | kComplement), int16_t(kDiffuse | kReplicate));
      break;
    default:  // 3, 6: the white texture times four
      Builder::Color(e, kMod4, kDiffuse, kTexture);
      break;
  }
  // The first stage has already spent its two arguments on diffuse and white, so the multiply by
  // the diffuse alpha takes a second stage.
  if (cls == 6) {
    D3D9StageEntry& s1 = b.Add(D3D9_STAGE_TEXTURE_NONE, 0);
    Builder::Color(s1, kMod, kCurrent, int16_t(kDiffuse | kReplicate));
    Builder::Alpha(s1, kSel1, kCurrent, kDiffuse);
  }
  for (int32_t i = p->stageCount; i < D3D9_STAGES; i++) p->stages[i] = DisabledEntry(-1, -1);
}

ProgramTables& Tables() {
  static ProgramTables tables;
  if (!tables.built) {
    for (int32_t cls = 0; cls < D3D9_BLEND_CLASS_COUNT; cls++) {
      for (int32_t slot = 0; slot < D3D9_BLEND_SLOTS; slot++) {
        for (int32_t vc = 0; vc < 2; vc++) {
          for (int32_t va = 0; va < 2; va++) {
            for (int32_t kind = 0; kind < D3D9_ALPHA_KINDS; kind++) {
              // Must stay the same formula as in G_D3D_StageProgram, with 4 equal to
              // D3D9_BLEND_SLOTS and 3 equal to D3D9_ALPHA_KINDS. Class 2, slot 1, vertex colour
              // 1, vertex alpha 0 and kind 2 give ((9 * 2 + 1) * 2 + 0) * 3 + 2 = 116.
              const int32_t index = (((cls * 4 + slot) * 2 + vc) * 2 + va) * 3 + kind;
              BuildProgram(&tables.textured[index], cls, slot, vc, va, kind);
            }
          }
        }
      }
      BuildUntextured(&tables.untextured[cls], cls);
    }
    // A single stage that passes the diffuse colour and alpha through unchanged.
    D3D9StageProgram& s = tables.subtractive;
    s.stageCount = 0;
    Builder b{&s};
    D3D9StageEntry& e = b.Add(D3D9_STAGE_TEXTURE_NONE, 0);
    Builder::Color(e, kSel1, kDiffuse, kCurrent);
    Builder::Alpha(e, kSel1, kDiffuse, kCurrent);
    for (int32_t i = 1; i < D3D9_STAGES; i++) s.stages[i] = DisabledEntry(0, 0);
    // NOTE: the disabled stages of this program keep defined arguments (diffuse), as the
    // fixed base states expect of every unused stage.
    for (int32_t i = 1; i < D3D9_STAGES; i++) {
      s.stages[i].colorArg1 = s.stages[i].colorArg2 = s.stages[i].alphaArg1 = s.stages[i].alphaArg2 = kDiffuse;
    }
    tables.built = true;
  }
  return tables;
}

}  // namespace

const D3D9StageProgram* G_D3D_StageProgram(int32_t blendClass, int32_t slot, int32_t vertexColor, int32_t vertexAlpha,
                                           int32_t alphaKind) {
  // Class, slot and kind are checked because they index the table; the two vertex flags need no
  // check, as any non-zero value counts as 1 below.
  if (blendClass < 0 || blendClass >= D3D9_BLEND_CLASS_COUNT || slot < 0 || slot >= D3D9_BLEND_SLOTS ||
      alphaKind < 0 || alphaKind >= D3D9_ALPHA_KINDS) {
    return nullptr;
  }
  const int32_t index = (((blendClass * 4 + slot) * 2 + (vertexColor ? 1 : 0)) * 2 + (vertexAlpha ? 1 : 0)) * 3 +
                        alphaKind;
  return &Tables().textured[index];
}

const D3D9StageProgram* G_D3D_UntexturedStageProgram(int32_t blendClass) {
  if (blendClass < 0 || blendClass >= D3D9_BLEND_CLASS_COUNT) return nullptr;
  return &Tables().untextured[blendClass];
}

const D3D9StageProgram* G_D3D_SubtractiveStageProgram() { return &Tables().subtractive; }

// ---------------------------------------------------------------------------------------
// Border wipe

D3D9WipeBand G_D3D_WipeBand(int32_t e, int32_t range) {
  // The range picks a scale that stretches it to about the whole alpha span (64 * 4 = 256, 128 * 2
  // = 256). In each band full is limit + 256. The progress e is expected from 0 to 255.
  int32_t full, limit, aboveScale;
  D3D9WipeBand band;
  if (range <= 64) {
    full = 1280, limit = 1024, aboveScale = 64;
    band.stage1Op = ZK_D3DTOP_MODULATE4X;
    band.scale = 4.0f;
  } else if (range <= 128) {
    full = 768, limit = 512, aboveScale = 128;
    band.stage1Op = ZK_D3DTOP_MODULATE2X;
    band.scale = 2.0f;
  } else {
    full = 512, limit = 256, aboveScale = 255;
    band.stage1Op = ZK_D3DTOP_MODULATE;
    band.scale = 1.0f;
  }
  const int32_t moved = e * full / 255;
  // Runs from full down to 0 as e goes from 0 to 255. Above the limit the offset shrinks to 0, and
  // below it grows again with subtract set, so the two branches meet at an alpha of 0.
  const int32_t v = full - moved;
  if (v < limit) {
    // With range 128 and e 128, moved is 385 and v is 383, so alpha is 255 - 190 = 65 with
    // subtract 1. With e 50, v is 618 and the other branch gives 106 * 128 / 256 = 53 with
    // subtract 0.
    band.alpha = 255 - v * 255 / limit;
    band.subtract = 1;
  } else {
    band.alpha = (v - limit) * aboveScale / 256;
    band.subtract = 0;
  }
  return band;
}

// ---------------------------------------------------------------------------------------
// Batch slots, input kinds, primitives

const D3D9BatchSlot g_D3D9BatchSlots[D3D9_BATCH_SLOTS] = {
    {20, 3225, 0, 1}, {28, 2340, 1, 2}, {40, 1638, 2, 3}, {16, 4096, 3, 5}, {24, 2730, 3, 6}, {0, 0, -1, 0},
};

// NOTE: kind 8 (the 88-byte shader vertex) is not FVF-only: no FVF describes its layout, so
// it is drawn through its vertex declaration.
const D3D9VertexInputKind g_D3D9VertexInputKinds[D3D9_VERTEX_INPUT_KINDS] = {
    {0x144, 0}, {0x44, 0}, {0x144, 0}, {0x2c4, 0}, {0x2c4, 0},
    {0x42, 1},  {0x142, 1}, {0x2d2, 1}, {0x2d2, 0}, {0x844, 0},
};

// Vertices that do not complete a primitive are dropped: 7 vertices make 2 triangles in a list and
// 5 in a strip or fan. Unknown types and counts of zero or less give 0.
uint32_t G_D3D_PrimitiveCount(int32_t type, int32_t n) {
  if (n <= 0) return 0;
  switch (type) {
    case ZK_D3DPT_POINTLIST:
      return uint32_t(n);
    case ZK_D3DPT_LINELIST:
      return uint32_t(n / 2);
    case ZK_D3DPT_LINESTRIP:
      return uint32_t(n - 1);
    case ZK_D3DPT_TRIANGLELIST:
      return uint32_t(n / 3);
    case ZK_D3DPT_TRIANGLESTRIP:
    case ZK_D3DPT_TRIANGLEFAN:
      // Guarded because a single vertex would give -1, which turns into a huge unsigned count.
      return n >= 2 ? uint32_t(n - 2) : 0;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Vertex declarations

namespace {

// Packs elements without gaps into stream 0. The output array must have room for the elements plus
// the end marker, as nothing checks its length.
struct ElementWriter {
  ZkD3D9VertexElement* out;
  int32_t count = 0;
  int32_t offset = 0;

  void Put(uint8_t type, uint8_t usage, uint8_t index) {
    // Indexed by the Direct3D type number: one to four floats, then the packed colour and the four
    // bytes. Types above 5 have no size here and must not be passed.
    static const int32_t kSizes[] = {4, 8, 12, 16, 4, 4};
    out[count++] = ZkD3D9VertexElement{0, uint16_t(offset), type, 0, usage, index};
    offset += kSizes[type];
  }
  int32_t Finish(int32_t* size) {
    // The end marker that Direct3D requires after the last element. It is written to the array but
    // not included in the returned count.
    out[count] = ZkD3D9VertexElement{0xFF, 0, ZK_D3DDECLTYPE_UNUSED, 0, 0, 0};
    if (size) *size = offset;
    return count;
  }
};

}  // namespace

int32_t G_D3D_BaseDeclarationElements(int32_t slot, ZkD3D9VertexElement* out, int32_t* size) {
  // Slots equal input kinds except 10 and 11. Kind 6, for example, has position at 0, colour at 12
  // and coordinates at 16, for a size of 24. An unknown slot gets just the end marker, with count
  // and size 0.
  ElementWriter w{out};
  // The user layouts are those of kinds 7 and 8.
  const int32_t kind = slot == 10 ? 7 : slot == 11 ? 8 : slot;
  switch (kind) {
    case 0:
    case 2:
      w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 0);
      break;
    case 1:
      w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      break;
    case 3:
    case 4:
      w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 1);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 1);
      break;
    case 5:
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      break;
    case 6:
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 0);
      break;
    case 7:
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_NORMAL, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 1);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 1);
      break;
    case 8:
      // The elements of this kind add up to 88 bytes, so the order and types must follow the
      // shader vertex exactly.
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_POSITION, 1);
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_NORMAL, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_TANGENT, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_BINORMAL, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 1);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 0);
      w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, 1);
      break;
    case 9:
      w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_POSITION, 0);
      w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
      // Eight coordinate pairs bring the vertex to 16 + 4 + 64 = 84 bytes.
      for (uint8_t i = 0; i < 8; i++) w.Put(ZK_D3DDECLTYPE_FLOAT2, ZK_D3DDECLUSAGE_TEXCOORD, i);
      break;
    default:
      break;
  }
  return w.Finish(size);
}

int32_t G_D3D_ModelDeclarationElements(int32_t slot, ZkD3D9VertexElement* out, int32_t* size) {
  ElementWriter w{out};
  // A slot out of range still gets a terminated, empty declaration.
  if (slot < 0 || slot >= D3D9_MODEL_DECLARATIONS) return w.Finish(size);
  // The slot packs three choices as tangent * 27 + skinning * 9 + coords. Slot 40 is tangent 1,
  // skinning 1 and 4 coordinate sets: 12 + 4 + 16 + 24 + 12 + 8 + 64 = 140 bytes.
  const int32_t tangent = slot / 27, skinning = slot / 9 % 3, coords = slot % 9;
  w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_POSITION, 0);
  // The index elements come before the weights instead of alternating with them, so with two
  // skinning sets the weights start at byte 20. Vertex data has to be packed in this order.
  for (uint8_t i = 0; i < skinning; i++) w.Put(ZK_D3DDECLTYPE_UBYTE4, ZK_D3DDECLUSAGE_BLENDINDICES, i);
  for (uint8_t i = 0; i < skinning; i++) w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_BLENDWEIGHT, i);
  if (tangent) {
    w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_TANGENT, 0);
    w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_BINORMAL, 0);
  }
  w.Put(ZK_D3DDECLTYPE_FLOAT3, ZK_D3DDECLUSAGE_NORMAL, 0);
  w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 0);
  w.Put(ZK_D3DDECLTYPE_D3DCOLOR, ZK_D3DDECLUSAGE_COLOR, 1);
  for (uint8_t i = 0; i < coords; i++) w.Put(ZK_D3DDECLTYPE_FLOAT4, ZK_D3DDECLUSAGE_TEXCOORD, i);
  return w.Finish(size);
}

// ---------------------------------------------------------------------------------------
// Device survey

namespace {

struct FormatNameEntry {
  int32_t format;
  const char* name;
};
const FormatNameEntry kFormatNames[] = {
    {ZK_D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},
    {ZK_D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5"},
    {ZK_D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8"},
    {ZK_D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
    {ZK_D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"},
    {ZK_D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5"},
    {ZK_D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16"},
    {ZK_D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F"},
    {ZK_D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F"},
    {ZK_D3DFMT_G16R16, "D3DFMT_G16R16"},
    {ZK_D3DFMT_R16F, "D3DFMT_R16F"},
    {ZK_D3DFMT_G16R16F, "D3DFMT_G16R16F"},
    {ZK_D3DFMT_R32F, "D3DFMT_R32F"},
    {ZK_D3DFMT_G32R32F, "D3DFMT_G32R32F"},
    {ZK_D3DFMT_L8, "D3DFMT_L8"},
    {ZK_D3DFMT_A8L8, "D3DFMT_A8L8"},
    {ZK_D3DFMT_L16, "D3DFMT_L16"},
    {ZK_D3DFMT_D16, "D3DFMT_D16"},
    {ZK_D3DFMT_D24X8, "D3DFMT_D24X8"},
    {ZK_D3DFMT_D32, "D3DFMT_D32"},
};

// The name of a format as a given row logs it.
const char* RowFormatName(int32_t row, int32_t format) {
  // Changes just the logged text of these two rows; the format stored in the table is the same.
  if (format == ZK_D3DFMT_X1R5G5B5 && (row == 35 || row == 36)) return "D3DFMT_R5G5B5";
  return G_D3D_FormatName(format);
}

// The check callback answers 0 for a usable format; any other result, positive ones included,
// counts as refused.
bool Accepts(const D3D9FormatCheck* c, uint32_t usage, int32_t format) {
  return c->check(c->context, usage, format) == 0;
}

// The first accepted candidate, or 0.
int32_t FirstAccepted(const D3D9FormatCheck* c, uint32_t usage, const int32_t* candidates, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    if (Accepts(c, usage, candidates[i])) return candidates[i];
  }
  // 0 is Direct3D's unknown format, so it cannot be confused with an accepted candidate.
  return 0;
}

void LogChosen(const ZkWChar* format, const char* name) {
  // The widened name must outlive the log call, hence the local. The format text has to contain
  // one %s for it.
  D3D9WideText wide(name);
  AppendLogFormatW(format, wide.text);
}

// Rows 24 to 48: label, short label and candidates.
struct OptionalRow {
  const ZkWChar* label;
  const ZkWChar* shortLabel;
  int32_t candidates[4];
};

#define ZK_ROW(label, shortLabel, ...) {ZK_W(label), ZK_W(shortLabel), {__VA_ARGS__}}
const OptionalRow kOptionalRows[] = {
    ZK_ROW("ABGR 整数 16 ビット型", "ABGR整数16ビット型", ZK_D3DFMT_A16B16G16R16),
    ZK_ROW("ABGR 浮動小数点 16 ビット型", "ABGR浮動小数点16ビット型", ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("ABGR 浮動小数点 32 ビット型", "ABGR浮動小数点32ビット型", ZK_D3DFMT_A32B32G32R32F,
           ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("１チャンネル整数 8 ビット型", "１チャンネル整数8ビット型", ZK_D3DFMT_A8R8G8B8),
    ZK_ROW("１チャンネル整数 16 ビット型", "１チャンネル整数16ビット型", ZK_D3DFMT_G16R16, ZK_D3DFMT_A16B16G16R16),
    ZK_ROW("１チャンネル浮動小数点 16 ビット型", "１チャンネル浮動小数点16ビット型", ZK_D3DFMT_R16F, ZK_D3DFMT_G16R16F,
           ZK_D3DFMT_A16B16G16R16F, ZK_D3DFMT_A32B32G32R32F),
    ZK_ROW("１チャンネル浮動小数点 32 ビット型", "１チャンネル浮動小数点32ビット型", ZK_D3DFMT_R32F, ZK_D3DFMT_G32R32F,
           ZK_D3DFMT_A32B32G32R32F, ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("２チャンネル整数 8 ビット型", "２チャンネル整数8ビット型", ZK_D3DFMT_A8R8G8B8),
    ZK_ROW("２チャンネル整数 16 ビット型", "２チャンネル整数16ビット型", ZK_D3DFMT_G16R16, ZK_D3DFMT_A16B16G16R16),
    ZK_ROW("２チャンネル浮動小数点 16 ビット型", "２チャンネル浮動小数点16ビット型", ZK_D3DFMT_G16R16F,
           ZK_D3DFMT_A16B16G16R16F, ZK_D3DFMT_A32B32G32R32F),
    ZK_ROW("２チャンネル浮動小数点 32 ビット型", "２チャンネル浮動小数点32ビット型", ZK_D3DFMT_G32R32F,
           ZK_D3DFMT_A32B32G32R32F, ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("描画用 16bit ", "描画用 16bit ", 0),  // candidates follow the back buffer
    ZK_ROW("描画用 32bit ", "描画用 32bit ", ZK_D3DFMT_X8R8G8B8, ZK_D3DFMT_R5G6B5, ZK_D3DFMT_X1R5G5B5),
    ZK_ROW("描画用アルファ付き 32bit ", "描画用アルファ付き 32bit ", ZK_D3DFMT_A8R8G8B8, ZK_D3DFMT_A4R4G4B4),
    ZK_ROW("描画用 ABGR 整数 16 ビット型", "描画用ABGR整数16ビット型", ZK_D3DFMT_A16B16G16R16),
    ZK_ROW("描画用 ABGR 浮動小数点 16 ビット型", "描画用ABGR浮動小数点16ビット型", ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("描画用 ABGR 浮動小数点 32 ビット型", "描画用ABGR浮動小数点32ビット型", ZK_D3DFMT_A32B32G32R32F,
           ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("描画用１チャンネル整数 8 ビット型", "描画用１チャンネル整数8ビット型", ZK_D3DFMT_L8, ZK_D3DFMT_A8L8,
           ZK_D3DFMT_A8R8G8B8),
    ZK_ROW("描画用１チャンネル整数 16 ビット型", "描画用１チャンネル整数16ビット型", ZK_D3DFMT_L16, ZK_D3DFMT_G16R16,
           ZK_D3DFMT_A16B16G16R16),
    ZK_ROW("描画用１チャンネル浮動小数点 16 ビット型", "描画用１チャンネル浮動小数点16ビット型", ZK_D3DFMT_R16F,
           ZK_D3DFMT_G16R16F, ZK_D3DFMT_A16B16G16R16F, ZK_D3DFMT_A32B32G32R32F),
    ZK_ROW("描画用１チャンネル浮動小数点 32 ビット型", "描画用１チャンネル浮動小数点32ビット型", ZK_D3DFMT_R32F,
           ZK_D3DFMT_G32R32F, ZK_D3DFMT_A32B32G32R32F, ZK_D3DFMT_A16B16G16R16F),
    ZK_ROW("描画用２チャンネル整数 8 ビット型", "描画用２チャンネル整数8ビット型", ZK_D3DFMT_A8L8, ZK_D3DFMT_A8R8G8B8),
    ZK_ROW("描画用２チャンネル整数 16 ビット型", "描画用２チャンネル整数16ビット型", ZK_D3DFMT_G16R16,
           ZK_D3DFMT_A16B16G16R16),
    ZK_ROW("描画用２チャンネル浮動小数点 16 ビット型", "描画用２チャンネル浮動小数点16ビット型", ZK_D3DFMT_G16R16F,
           ZK_D3DFMT_A16B16G16R16F, ZK_D3DFMT_A32B32G32R32F),
    ZK_ROW("描画用２チャンネル浮動小数点 32 ビット型", "描画用２チャンネル浮動小数点32ビット型", ZK_D3DFMT_G32R32F,
           ZK_D3DFMT_A32B32G32R32F, ZK_D3DFMT_A16B16G16R16F),
};
#undef ZK_ROW
// The survey finds an entry by row - 24. This guards the number of entries but not their order.
static_assert(sizeof(kOptionalRows) / sizeof(kOptionalRows[0]) == 25, "rows 24 to 48");

constexpr uint32_t kUsageRenderTarget = 1;

// A mandatory colour row: the first accepted candidate with its line, or the failure text.
bool MandatoryRow(const D3D9FormatCheck* c, const int32_t* candidates, int32_t count, const ZkWChar* chosenFormat,
                  const ZkWChar* missing, int32_t* out) {
  // On failure the missing text is logged and *out is left untouched.
  const int32_t format = FirstAccepted(c, 0, candidates, count);
  if (format == 0) {
    AppendLogTextW(missing);
    return false;
  }
  *out = format;
  LogChosen(chosenFormat, G_D3D_FormatName(format));
  return true;
}

}  // namespace

// Returns an empty string rather than null for a format that is not listed, so the result can go
// straight to LogChosen.
const char* G_D3D_FormatName(int32_t format) {
  for (const FormatNameEntry& e : kFormatNames) {
    if (e.format == format) return e.name;
  }
  return "";
}

// Fills the table and returns 0, or returns -1 when a mandatory row finds no format; the rows
// after that one are then not written. Rows 6 to 11 come first because the screen-depth rows and
// the compressed rows copy from them.
int32_t G_D3D_SurveyTextureFormats(const D3D9FormatCheck* c, int32_t backBufferFormat, int32_t colorBits,
                                   int32_t t[D3D9_TEXTURE_FORMATS]) {
  // Rows 6 to 11.
  static const int32_t k16[] = {ZK_D3DFMT_R5G6B5, ZK_D3DFMT_X1R5G5B5};
  static const int32_t kAlpha16[] = {ZK_D3DFMT_A4R4G4B4, ZK_D3DFMT_A8R8G8B8};
  static const int32_t kAlpha32[] = {ZK_D3DFMT_A8R8G8B8, ZK_D3DFMT_A4R4G4B4};
  static const int32_t kTest16[] = {ZK_D3DFMT_A1R5G5B5, ZK_D3DFMT_A8R8G8B8, ZK_D3DFMT_A4R4G4B4};
  static const int32_t kTest32[] = {ZK_D3DFMT_A8R8G8B8, ZK_D3DFMT_A1R5G5B5, ZK_D3DFMT_A4R4G4B4};
  if (!MandatoryRow(c, k16, 2, ZK_W("16bit カラーフォーマットは %s です"),
                    ZK_W("使用できる 16bit カラーフォーマットが見つかりませんでした\n"), &t[6])) {
    return -1;
  }
  // The 32-bit colour row falls back to the 16-bit one, named as that row names it.
  if (Accepts(c, 0, ZK_D3DFMT_X8R8G8B8)) {
    t[7] = ZK_D3DFMT_X8R8G8B8;
  } else {
    // Relies on row 6 having been filled just above, so a missing 32-bit format is no failure.
    t[7] = t[6];
  }
  LogChosen(ZK_W("32bit カラーフォーマットは %s です"), G_D3D_FormatName(t[7]));
  if (!MandatoryRow(c, kAlpha16, 2, ZK_W("アルファ付き 16bit カラーフォーマットは %s です"),
                    ZK_W("使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"), &t[8]) ||
      !MandatoryRow(c, kAlpha32, 2, ZK_W("アルファ付き 32bit カラーフォーマットは %s です"),
                    ZK_W("使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"), &t[9]) ||
      !MandatoryRow(c, kTest16, 3, ZK_W("アルファテスト用 16bit カラーフォーマットは %s です"),
                    ZK_W("使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"), &t[10]) ||
      !MandatoryRow(c, kTest32, 3, ZK_W("アルファテスト用 32bit カラーフォーマットは %s です"),
                    ZK_W("使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"), &t[11])) {
    return -1;
  }

  // Rows 0 to 5: at the screen depth.
  const bool depth16 = colorBits == 16;
  // Any depth other than 16 uses the 32-bit rows.
  t[0] = t[1] = depth16 ? t[6] : t[7];
  t[2] = t[3] = depth16 ? t[8] : t[9];
  t[4] = t[5] = depth16 ? t[10] : t[11];

  // Rows 12 to 18: the block-compressed kinds.
  static const ZkWChar* const kDxtLines[] = {
      ZK_W("ＤＸＴ１テクスチャフォーマットは%s"), ZK_W("ＤＸＴ２テクスチャフォーマットは%s"),
      ZK_W("ＤＸＴ３テクスチャフォーマットは%s"), ZK_W("ＤＸＴ４テクスチャフォーマットは%s"),
      ZK_W("ＤＸＴ５テクスチャフォーマットは%s")};
  static const ZkWChar* const kDxtNames[] = {ZK_W("D3DFMT_DXT1 です"), ZK_W("D3DFMT_DXT2 です"),
                                             ZK_W("D3DFMT_DXT3 です"), ZK_W("D3DFMT_DXT4 です"),
                                             ZK_W("D3DFMT_DXT5 です")};
  for (int32_t i = 0; i < 5; i++) {
    const int32_t fourcc = ZkD3D9FourCC('D', 'X', 'T', char('1' + i));
    const bool ok = Accepts(c, 0, fourcc);
    // A missing DXT1 is replaced by the 16-bit alpha-test format, as DXT1 carries at most one bit
    // of alpha. The other kinds hold graded alpha and fall back to the 32-bit alpha format.
    t[12 + i] = ok ? fourcc : (i == 0 ? t[10] : t[9]);
    AppendLogFormatW(kDxtLines[i], ok ? kDxtNames[i] : ZK_W("使えません"));
  }
  t[17] = t[18] = t[9];
  for (int32_t i = 19; i <= 23; i++) t[i] = 0;

  // Rows 24 to 48.
  for (int32_t row = 24; row <= 48; row++) {
    const OptionalRow& r = kOptionalRows[row - 24];
    int32_t candidates[4] = {r.candidates[0], r.candidates[1], r.candidates[2], r.candidates[3]};
    // The table has no candidates for this row: the 16-bit layout of the back buffer is tried
    // first, then the other one, then 32 bits.
    if (row == 35) {
      const bool r565 = backBufferFormat == ZK_D3DFMT_R5G6B5;
      candidates[0] = r565 ? ZK_D3DFMT_R5G6B5 : ZK_D3DFMT_X1R5G5B5;
      candidates[1] = r565 ? ZK_D3DFMT_X1R5G5B5 : ZK_D3DFMT_R5G6B5;
      candidates[2] = ZK_D3DFMT_X8R8G8B8;
      candidates[3] = 0;
    }
    int32_t count = 0;
    while (count < 4 && candidates[count] != 0) count++;
    // Rows from 35 on are drawn to, so they are checked as render targets; a format may pass as a
    // plain texture and still be refused here.
    const uint32_t usage = row >= 35 ? kUsageRenderTarget : 0;
    const int32_t format = FirstAccepted(c, usage, candidates, count);
    // An optional format that was not found is stored as 0 and does not fail the survey.
    t[row] = format;
    ZkWChar line[160];
    size_t n = 0;
    auto append = [&](const ZkWChar* s) {
      // Copies while one place remains for the terminator, so an overlong text is cut and not
      // written past the line.
      for (; *s && n + 1 < sizeof(line) / sizeof(line[0]); s++) line[n++] = *s;
      line[n] = 0;
    };
    if (format != 0) {
      // The assembled line is itself used as a format string, so labels must not contain a percent
      // sign.
      append(r.label);
      append(ZK_W("カラーフォーマットは %s です"));
      LogChosen(line, RowFormatName(row, format));
    } else {
      append(ZK_W("使用できる"));
      append(r.shortLabel);
      append(ZK_W("カラーフォーマットがありませんでした\n"));
      AppendLogTextW(line);
    }
  }

  // Rows 49 and 50: at the screen depth.
  t[49] = colorBits == 32 ? t[36] : t[35];
  t[50] = colorBits == 32 ? t[11] : t[10];
  return 0;
}

void G_D3D_ChooseDepthFormats(const D3D9FormatCheck* c, int32_t depth[3]) {
  // Taken without asking the device, and also the fallback for the 24-bit entry below.
  depth[0] = ZK_D3DFMT_D16;
  LogChosen(ZK_W("16bit Zバッファフォーマットは %s です"), G_D3D_FormatName(depth[0]));
  static const int32_t k24[] = {ZK_D3DFMT_D24X8, ZK_D3DFMT_D32};
  const int32_t d24 = FirstAccepted(c, 0, k24, 2);
  depth[1] = d24 != 0 ? d24 : ZK_D3DFMT_D16;
  LogChosen(ZK_W("24bit Zバッファフォーマットは %s です"), G_D3D_FormatName(depth[1]));
  static const int32_t k32[] = {ZK_D3DFMT_D32, ZK_D3DFMT_D24X8, ZK_D3DFMT_D16};
  const int32_t d32 = FirstAccepted(c, 0, k32, 3);
  // When none of the three is accepted the entry keeps the value the caller put there, so depth[2]
  // must be set beforehand.
  if (d32 != 0) depth[2] = d32;
  LogChosen(ZK_W("32bit Zバッファフォーマットは %s です"), G_D3D_FormatName(depth[2]));
}

int32_t G_D3D_MultiSampleProbe(D3D9MultiSampleQuery query, void* context, int32_t format, int32_t* count,
                               uint32_t* quality, int32_t noLowering) {
  // Asks one format, lowering the count on each refusal; false when the count ran out or
  // lowering is not allowed (the result is then in *result).
  auto ask = [&](int32_t askFormat, uint32_t* levels, int32_t* result) {
    // A negative answer is a refusal. *count is lowered in place, so the D16 question below starts
    // from the count the colour format was granted: asked with 8 and granted 4, it goes on with 4.
    while (query(context, askFormat, *count, levels) < 0) {
      // Without lowering, the first refusal is final and the probe returns -1.
      if (noLowering) {
        *quality = 0;
        *result = -1;
        return false;
      }
      // Running out of samples is not an error: the probe returns 0 with count and quality 0,
      // meaning no multisampling.
      if (--*count <= 0) {
        *count = 0;
        *quality = 0;
        *result = 0;
        return false;
      }
    }
    return true;
  };
  uint32_t levelsA = 0, levelsB = 0;
  int32_t result = 0;
  if (!ask(format, &levelsA, &result)) return result;
  if (!ask(ZK_D3DFMT_D16, &levelsB, &result)) return result;
  // The query gives a number of levels, while quality is an index from 0. With 4 and 2 levels the
  // highest common index is 1, so a wanted quality of 3 becomes 1 and a quality of 0 stays 0.
  const uint32_t q = (levelsA < levelsB ? levelsA : levelsB) - 1;
  if (q < *quality) *quality = q;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Vertical blank

void G_D3D_WaitNextVBlankWith(const D3D9VBlankPort* p, int64_t interval, uint64_t* lastTime) {
  // NOTE: an interval shorter than the 3 ms margin leaves no lead time to sleep away.
  uint64_t lead;
  // lead is the time after the last blank that may be slept away. A negative interval means none
  // was measured, and 4 ms is assumed. With 1 ms ticks, an interval of 17 gives a lead of 14.
  if (interval < 0) {
    lead = p->msToTicks(p->context, 4);
  } else {
    const uint64_t margin = p->msToTicks(p->context, 3);
    lead = uint64_t(interval) > margin ? uint64_t(interval) - margin : 0;
  }
  // The lead has already passed, so sleeping first could miss the blank: it waits at once and
  // gives up the time slice afterwards.
  if (p->now(p->context) - *lastTime >= lead) {
    p->waitBlank(p->context);
    *lastTime = p->now(p->context);
    p->sleep(p->context, 0);
    return;
  }
  // Sleeps in short steps up to the lead and leaves the rest to waitBlank, as a sleep may last
  // longer than asked. With a last blank at 100 and a lead of 14, it sleeps until 114 and then
  // waits for the blank due at about 117.
  p->sleep(p->context, 0);
  while (p->now(p->context) - *lastTime < lead) p->sleep(p->context, 1);
  p->waitBlank(p->context);
  *lastTime = p->now(p->context);
}

void G_D3D_MeasureVBlankWith(const D3D9VBlankPort* p, int64_t* interval, uint64_t* lastTime) {
  *interval = -1;
  const uint64_t tolerance = p->msToTicks(p->context, 1);
  // Starts the timing on a blank; otherwise the first interval would begin at an arbitrary moment.
  p->waitBlank(p->context);
  uint64_t previous = p->now(p->context);
  uint64_t previousInterval = 0, sum = 0;
  int32_t run = 0;
  // Ten intervals in a row, each within 1 ms of the one before, count as steady. It gives up after
  // 60 tries.
  for (int32_t tries = 0; tries < 60 && run < 10; tries++) {
    p->waitBlank(p->context);
    const uint64_t now = p->now(p->context);
    const uint64_t current = now - previous;
    // Taken from larger to smaller because the values are unsigned. The first interval is compared
    // with 0, so a normal one fails and just becomes the reference; a steady display therefore
    // needs 11 tries.
    const uint64_t difference = current > previousInterval ? current - previousInterval : previousInterval - current;
    if (difference < tolerance) {
      sum += current;
      run++;
    } else {
      // One uneven interval discards the run, so the average never mixes values from before and
      // after a disturbance.
      sum = 0;
      run = 0;
    }
    previous = now;
    previousInterval = current;
    // If no steady run is found *interval stays -1, which the wait function answers with its fixed
    // lead.
    if (run == 10) *interval = int64_t(sum / 10);
    p->sleep(p->context, 5);
  }
  // The closing wait stores the time of the last blank for later calls. It reads *lastTime first,
  // so the caller must have given it a value.
  G_D3D_WaitNextVBlankWith(p, *interval, lastTime);
}

// ---------------------------------------------------------------------------------------
// Circles

namespace {

// Left and top are inside the area, right and bottom are not. The coordinates are 64-bit so that a
// centre plus a large radius cannot overflow before the test.
bool InsideArea(const int32_t area[4], int64_t x, int64_t y) {
  return x >= area[0] && x < area[2] && y >= area[1] && y < area[3];
}

}  // namespace

void G_D3D_CircleOutlinePoints(int32_t cx, int32_t cy, int32_t r, int32_t s, int32_t t, const int32_t area[4],
                               const D3D9CircleSink* sink) {
  // s pulls the right half in by that many columns and t the lower half by that many rows, which
  // allows even diameters: with cx 10, r 3 and s 1 the centre row runs from 7 to 12, six pixels
  // and not seven.
  const int64_t x0 = cx, y0 = cy, radius = r;
  auto emit = [&](int64_t x, int64_t y) {
    if (InsideArea(area, x, y)) sink->point(sink->context, int32_t(x), int32_t(y));
  };
  // The points on the axes are given apart from the octant walk, and just when the circle has a
  // centre row (t is 0) or a centre column (s is 0).
  if (!t) {
    emit(x0 - radius, y0);
    emit(x0 + radius - s, y0);
  }
  if (!s) {
    emit(x0, y0 + radius - t);
    emit(x0, y0 - radius);
  }
  // The window lets the walk leave out steps that cannot touch the area. It takes the last row and
  // column inside, hence the - 1 on the exclusive bounds.
  const circle_walk::Window window = {circle_walk::MakeReach(y0, t, area[1], area[3] - 1),
                                      circle_walk::MakeReach(x0, s, area[0], area[2] - 1), circle_walk::YRows::kEvery};
  circle_walk::WalkOctant(radius, window, [&](int64_t x, int64_t y, bool) {
    // One octant point is mirrored into eight. With s and t 0, the point (1, 3) yields the offsets
    // (±1, ±3) and (±3, ±1); emit clips each of them separately.
    emit(x0 - y, y0 + x - t);
    emit(x0 + y - s, y0 + x - t);
    emit(x0 + x - s, y0 + y - t);
    emit(x0 - x, y0 + y - t);
    emit(x0 + y - s, y0 - x);
    emit(x0 - y, y0 - x);
    emit(x0 + x - s, y0 - y);
    emit(x0 - x, y0 - y);
  });
}

void G_D3D_CircleFillSpans(int32_t cx, int32_t cy, int32_t r, int32_t s, int32_t t, const int32_t area[4],
                           uint8_t* rowFlags, const D3D9CircleSink* sink) {
  // rowFlags holds one byte per row, indexed by the absolute y, so it needs area[3] entries,
  // cleared beforehand. The first span that reaches a row claims it and later ones are dropped,
  // which keeps a row from being filled twice.
  const int64_t x0 = cx, y0 = cy, radius = r;
  auto span = [&](int64_t a, int64_t b, int64_t y) {
    // The row range first: the flags cover only the rows of the area.
    if (y < area[1] || y >= area[3] || y < 0 || rowFlags[y]) return;
    // A span wholly beside the area returns before the flag is set, so it does not claim the row.
    if (b < area[0] || a >= area[2]) return;
    rowFlags[y] = 1;
    const int64_t left = a > area[0] ? a : area[0];
    // b is the last pixel inside the span, while the sink gets an exclusive end. With an area from
    // 0 to 100, a span from -5 to 20 is sent as 0 to 21 and one ending at 150 as ending at 100.
    const int64_t right = (b < area[2] - 1 ? b : area[2] - 1) + 1;
    sink->span(sink->context, int32_t(left), int32_t(right), int32_t(y));
  };
  if (!t) span(x0 - radius, x0 + radius - s, y0);
  // True for a radius of 1 or less (3 - 2 * 1 = 1, but 3 - 2 * 2 = -1); the top and bottom rows
  // are then given here as the centre column alone.
  if (3 - 2 * radius >= 0) {
    span(x0, x0 - s, y0 + radius - t);
    span(x0, x0 - s, y0 - radius);
  }
  // Columns are left unlimited, unlike for the outline: a span whose two ends lie outside the area
  // can still cross it.
  const circle_walk::Window window = {circle_walk::MakeReach(y0, t, area[1], area[3] - 1), {},
                                      circle_walk::YRows::kLast};
  circle_walk::WalkOctant(radius, window, [&](int64_t x, int64_t y, bool stepsDown) {
    span(x0 - y, x0 + y - s, y0 + x - t);
    span(x0 - y, x0 + y - s, y0 - x);
    // While y stands still x keeps growing, and the first span claims the row. These rows are
    // therefore sent only at the step where y changes, when the span is at its widest.
    if (stepsDown) {
      span(x0 - x, x0 + x - s, y0 + y - t);
      span(x0 - x, x0 + x - s, y0 - y);
    }
  });
}

void G_D3D_CircleThickSpans(const CircleSpan* table, const int32_t area[4], const D3D9CircleSink* sink) {
  auto line = [&](int32_t a, int32_t b, int32_t row) {
    const int32_t left = a > area[0] ? a : area[0];
    const int32_t right = (b < area[2] - 1 ? b : area[2] - 1) + 1;
    // Drops pieces that are empty after clipping to the area.
    if (left < right) sink->span(sink->context, left, right, row);
  };
  // The table is indexed by the absolute row, so it must reach to area[3], and rows above 0 have
  // no entry.
  for (int32_t row = area[1] < 0 ? 0 : area[1]; row < area[3]; row++) {
    const CircleSpan& e = table[row];
    if (e.flags == 0) continue;
    const bool inner = (e.flags & (CIRCLE_SPAN_INNER_LEFT | CIRCLE_SPAN_INNER_RIGHT)) != 0;
    // A row through the hole is sent as two pieces that both include their inner edge: outer 10 to
    // 30 with inner 14 to 26 gives 10 to 14 and 26 to 30. Where the inner edges meet or cross
    // there is no hole, and the row is sent whole.
    if (inner && e.innerLeft < e.innerRight) {
      line(e.outerLeft, e.innerLeft, row);
      line(e.innerRight, e.outerRight, row);
    } else {
      line(e.outerLeft, e.outerRight, row);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Shader file names

void G_D3D_UntexturedShaderName(int32_t type, int32_t ach, char out[64]) {
  // Type 1 with ach 0 gives ps_nonetex_type1_ach0.pso. The names select files, so the text must
  // match them exactly.
  std::snprintf(out, 64, "ps_nonetex_type%d_ach%d.pso", int(type), int(ach));
}

void G_D3D_BlendShaderName(int32_t blend, int32_t type, int32_t igColor, int32_t igAlpha, int32_t ach, char out[64]) {
  std::snprintf(out, 64, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", int(blend), int(type), int(igColor),
                int(igAlpha), int(ach));
}

void G_D3D_MaskShaderName(int32_t channel, int32_t reverse, char out[64]) {
  static const char kChannels[] = {'a', 'r', 'g', 'b'};
  // The mask keeps any channel number inside the four letters, so 5 reads as r. Channel 2 with
  // reverse gives ps_mask_blend_use_grhandle_chg_reverse.pso.
  std::snprintf(out, 64, "ps_mask_blend_use_grhandle_ch%c%s.pso", kChannels[channel & 3], reverse ? "_reverse" : "");
}

// ---------------------------------------------------------------------------------------
// Preset colour formats

namespace {

// Describes a format in one of two ways: a bit depth with colour masks, or a bit depth of 0 with
// the number of channels, the bits of each and whether they are floating point.
struct PresetFormat {
  int32_t format;
  int32_t bitDepth;
  uint32_t r, g, b, a;
  int32_t channels, bits, isFloat;
};
const PresetFormat kPresets[] = {
    {ZK_D3DFMT_R8G8B8, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 0},
    {ZK_D3DFMT_A8R8G8B8, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0, 0, 0},
    {ZK_D3DFMT_X8R8G8B8, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0},
    {ZK_D3DFMT_R5G6B5, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
    {ZK_D3DFMT_X1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
    {ZK_D3DFMT_A1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
    {ZK_D3DFMT_A4R4G4B4, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
    {ZK_D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
    {ZK_D3DFMT_A8R3G3B2, 16, 0x00E0, 0x001C, 0x0003, 0xFF00, 0, 0, 0},
    {ZK_D3DFMT_X4R4G4B4, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},
    {ZK_D3DFMT_A2B10G10R10, 32, 0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {ZK_D3DFMT_A8B8G8R8, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, 0, 0},
    {ZK_D3DFMT_X8B8G8R8, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0, 0, 0, 0},
    {ZK_D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
    {ZK_D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, 0, 0, 0},
    {ZK_D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
    {ZK_D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
    {ZK_D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
    {ZK_D3DFMT_V8U8, 0, 0, 0, 0, 0, 2, 8, 0},
    {ZK_D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
    {ZK_D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
    {ZK_D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
    {ZK_D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
    {ZK_D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
    {ZK_D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
    {ZK_D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
};
constexpr int32_t kPresetCount = int32_t(sizeof(kPresets) / sizeof(kPresets[0]));

}  // namespace

// Returns a shared record that lives as long as the process, or null for a format without a
// preset, such as the DXT and depth formats.
const ColorFormat* G_D3D_GetPresetColorFormat(int32_t format) {
  struct Records {
    ColorFormat f[kPresetCount];
  };
  // Built on the first call; C++ makes the initialisation of a local static run once even when
  // threads arrive together. Record i belongs to kPresets[i], which is what the search below
  // relies on.
  static const Records records = [] {
    Records r;
    for (int32_t i = 0; i < kPresetCount; i++) {
      const PresetFormat& p = kPresets[i];
      BuildColorFormatFromMasks(&r.f[i], p.bitDepth, p.r, p.g, p.b, p.a, p.channels, p.bits, p.isFloat);
    }
    return r;
  }();
  for (int32_t i = 0; i < kPresetCount; i++) {
    if (kPresets[i].format == format) return &records.f[i];
  }
  return nullptr;
}
