// ZkGraphicsD3D11Shader: the embedded shader packs of the Direct3D 11 back end (decoded and
// unpacked once, walked into code slots), the shader objects made from them, the standard
// 3D shader choice, the shader blit (a textured quad from one texture into a render target,
// bypassing the state cache and restoring it afterwards), the input layouts of the vertex
// formats and the read-back of a texture into memory.
// Depends on: the call wrappers, the state cache, the archive layer (base64 text, LZ,
// in-memory ZKA archives) and the shader packs the build embeds.
#include "Windows/ZkGraphicsD3D11.h"

#include <cstring>

#include "Windows/ZkGraphicsD3D11ShaderPacks.h"
#include "ZkArchive.h"
#include "ZkArchive_Coder.h"
#include "ZkBaseImage.h"
#include "ZkGraphFilter.h"
#include "ZkGraphics.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkThread.h"

// Embedded shader text becomes Direct3D objects in stages: a pack is decoded, decompressed and
// split into code slots, and shaders and input layouts are then created from those slots. Pack
// state lives in g_D3D11BackEnd, while the bound objects and the base shaders live in
// g_D3D11StateCache. The base pack must be unpacked, as G_D3D11_InitShaders does, before
// G_D3D11_CreateBaseInputLayouts reads its slots; that same unpacking builds the light tables used
// by the standard 3D choice. Standard 3D and model code is unpacked on first need and its shaders
// are made one by one. The blit and the read-back work on the device context directly, after
// flushing the pending batches.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D11Shader.cpp"

namespace {

// Short names for the shared state used throughout. S is a part of C, so a shader or layout
// released through S may still be the one C records as bound; the release functions clear that
// record too.
D3D11BackEndState& E = g_D3D11BackEnd;
D3D11DeviceStateCache& C = g_D3D11StateCache;
D3D11StandardShaders& S = g_D3D11StateCache.shaders;

// Gives the record of one pack, filling in its text and slot count on first use. Both tables are
// indexed by D3D11PackId, so their order has to follow that enum.
D3D11ShaderCodePack& Pack(D3D11PackId id) {
  static char* const kTexts[D3D11_PACK_COUNT] = {g_D3D11BaseShaderPackText, g_D3D11ChannelMixShaderPackText,
                                                 g_D3D11FilterShaderArchiveText, g_D3D11Standard3DShaderPackText,
                                                 g_D3D11ModelShaderPackText};
  // The filter pack has 0 slots because it is not walked by a size table: its unpacked block is
  // opened as an archive instead.
  static const int32_t kSlots[D3D11_PACK_COUNT] = {ZK_D3D11_BASE_SHADER_SLOTS, ZK_D3D11_CHANNEL_MIX_SHADER_SLOTS, 0,
                                                   ZK_D3D11_STANDARD3D_SHADER_SLOTS, ZK_D3D11_MODEL_SHADER_SLOTS};
  D3D11ShaderCodePack& pack = E.packs[id];
  if (!pack.text) {
    pack.text = kTexts[id];
    pack.slotCount = kSlots[id];
  }
  return pack;
}

// Drops the unpacked block and the slots but keeps text, textDecoded and decodedSize. The text has
// been overwritten by its decoded form, so a later unpack must start from the LZ step and not
// decode again.
void FreePack(D3D11ShaderCodePack& pack) {
  if (pack.block) MemFree(pack.block);
  if (pack.slots) MemFree(pack.slots);
  pack.block = nullptr;
  pack.slots = nullptr;
  pack.blockSize = 0;
  pack.unpacked = 0;
}

// Decodes the text in place (once per process), unpacks the LZ block and walks its size
// table. 1 when unpacked (or already), 0 when memory or the data failed.
int UnpackPack(D3D11PackId id, bool zeroed) {
  D3D11ShaderCodePack& pack = Pack(id);
  if (pack.unpacked) return 1;
  // The decode writes over its own input, which works because base64 turns four characters into
  // three bytes. The flag is set even if the decode fails, since a second pass would read bytes
  // that are no longer base64 text.
  if (!pack.textDecoded) {
    pack.textDecoded = 1;
    pack.decodedSize = Base64TextToBinary(pack.text, pack.text);
  }
  // Anything shorter than an LZ header cannot be unpacked; this also catches a negative or zero
  // result of the decode.
  if (pack.decodedSize < LZ_HEAD_SIZE) return 0;
  // A first call without a destination yields the unpacked size; the second call below must return
  // the same number or the block is dropped.
  const int64_t size = LZ_Unpack(pack.text, uint64_t(pack.decodedSize), nullptr, 0);
  if (size < 0) return 0;
  // One byte more, so that an empty block still has a buffer.
  uint8_t* block = static_cast<uint8_t*>(zeroed ? ZK_CALLOC(size_t(size) + 1) : ZK_ALLOC(size_t(size) + 1));
  if (!block) return 0;
  if (LZ_Unpack(pack.text, uint64_t(pack.decodedSize), block, uint64_t(size)) != size) {
    MemFree(block);
    return 0;
  }
  // Stays null for a pack without slots, so callers may index slots only in packs whose slotCount
  // is above 0.
  D3D11ShaderCodeSlot* slots = nullptr;
  if (pack.slotCount > 0) {
    slots = static_cast<D3D11ShaderCodeSlot*>(ZK_CALLOC(sizeof(D3D11ShaderCodeSlot) * size_t(pack.slotCount)));
    // Allocation and walk share one failure path: the slots, if any, and the block are freed and
    // the pack record is left without either.
    if (!slots || G_D3D11_WalkShaderPack(block, uint64_t(size), pack.slotCount, slots) != 0) {
      if (slots) MemFree(slots);
      MemFree(block);
      return 0;
    }
  }
  // The record takes ownership only after every step has succeeded, so a failed attempt leaves
  // nothing for FreePack to release and can be repeated.
  pack.block = block;
  pack.blockSize = uint64_t(size);
  pack.slots = slots;
  pack.unpacked = 1;
  return 1;
}

// The standard 3D and model packs may first be needed by a loading thread.
int UnpackLocked(D3D11PackId id) {
  if (Pack(id).unpacked) return 1;
  // G_D3D11_UnpackBaseShaderCode creates the same lock under the same flag, so whichever runs
  // first makes it and the other finds it ready.
  if (!E.shaderCodeLockReady) {
    CreateTracedLock(&E.shaderCodeLock);
    E.shaderCodeLockReady = 1;
  }
  ZK_ENTER_LOCK(&E.shaderCodeLock);
  // UnpackPack tests the unpacked flag again, now inside the lock. A thread that waited here while
  // another did the work therefore returns 1 without unpacking a second time.
  const int result = UnpackPack(id, true);
  LeaveTracedLock(&E.shaderCodeLock);
  return result;
}

// Releases a run of objects and nulls each pointer, so a later create-on-demand test sees an empty
// place. A single pointer is passed as its address with a count of 1.
template <typename T>
void ReleaseRun(T** objects, int count, void (*release)(T*)) {
  for (int i = 0; i < count; i++) {
    release(objects[i]);
    objects[i] = nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Packs

int G_D3D11_UnpackBaseShaderCode() {
  // The tables turn light types into shader numbers for Graphics_D3D11_Shader_Normal3DDraw_Setup.
  // They are built once and are not dropped with the shader code.
  if (!E.lightTablesBuilt) {
    G_D3D11_BuildLightTables(&E.lightTables);
    E.lightTablesBuilt = 1;
  }
  if (!E.shaderCodeLockReady) {
    CreateTracedLock(&E.shaderCodeLock);
    E.shaderCodeLockReady = 1;
  }
  // Counts as ready only when both slot packs are unpacked and the archive is open, since the
  // filter pack alone says nothing about whether its archive could be opened.
  if (Pack(D3D11_PACK_BASE).unpacked && Pack(D3D11_PACK_CHANNEL_MIX).unpacked && E.filterArchiveOpen) return 1;
  // Packs that are already unpacked return 1 at once, so a repeated call only does the missing
  // ones.
  if (UnpackPack(D3D11_PACK_BASE, false) && UnpackPack(D3D11_PACK_CHANNEL_MIX, false) &&
      UnpackPack(D3D11_PACK_FILTER, false)) {
    if (E.filterArchiveOpen) return 1;
    D3D11ShaderCodePack& filter = Pack(D3D11_PACK_FILTER);
    // The archive is opened directly on the unpacked block, which is why the filter pack has to be
    // unpacked before this point.
    ZKA_InitRecord(&E.filterArchive);
    if (ZKA_OpenFromMemory(&E.filterArchive, filter.block, filter.blockSize, 0, 0, nullptr, nullptr) == 0) {
      E.filterArchiveOpen = 1;
      return 1;
    }
    ZKA_FreeRecord(&E.filterArchive);
  }
  // A failure in one pack or in the archive drops the three packs together, so callers do not meet
  // a half-filled set.
  G_D3D11_FreeBaseShaderCode();
  return 0;
}

// Releases the archive record before the block it was opened on. Shader objects that were already
// created are not touched.
int G_D3D11_FreeBaseShaderCode() {
  if (E.filterArchiveOpen) ZKA_FreeRecord(&E.filterArchive);
  E.filterArchiveOpen = 0;
  FreePack(Pack(D3D11_PACK_BASE));
  FreePack(Pack(D3D11_PACK_CHANNEL_MIX));
  FreePack(Pack(D3D11_PACK_FILTER));
  return 1;
}

// Both go through the lock and return 1 on success, 0 on failure; after the first success the call
// costs one flag test.
int G_D3D11_UnpackStandardShaderCode() { return UnpackLocked(D3D11_PACK_STANDARD3D); }
int G_D3D11_UnpackModelShaderCode() { return UnpackLocked(D3D11_PACK_MODEL); }

// Frees byte code only: shaders already held in E.standard3DVS, E.modelVS and their pixel
// counterparts stay usable. The next request for one of the packs unpacks it again from the
// decoded text.
void G_D3D11_FreeStandardAndModelShaderCode() {
  FreePack(Pack(D3D11_PACK_STANDARD3D));
  FreePack(Pack(D3D11_PACK_MODEL));
}

// ---------------------------------------------------------------------------------------
// Shader objects

namespace {
// Creates `count` shaders from consecutive slots. Success is 0; a failure at index n returns -1 -
// n, so index 0 is still distinguishable from success: n = 3 gives -4, and the caller recovers -1
// - (-4) = 3. Shaders made before the failure stay in the array for G_D3D11_ReleaseAllShaders.
template <typename Shader>
int MakeShaders(const D3D11ShaderCodeSlot* slots, Shader** shaders, int count,
                HRESULT (*create)(const void*, SIZE_T, ID3D11ClassLinkage*, Shader**)) {
  for (int n = 0; n < count; n++) {
    if (FAILED(create(slots[n].code, slots[n].size, nullptr, &shaders[n])) || !shaders[n]) {
      shaders[n] = nullptr;
      return -1 - n;
    }
  }
  return 0;
}
}  // namespace

// `slots` points at the first slot of the run, not at the start of the pack. The result is coded
// as in MakeShaders: 0, or -1 - n for the shader that failed.
int G_D3D11_MakeVertexShaders(const D3D11ShaderCodeSlot* slots, ID3D11VertexShader** shaders, int count) {
  return MakeShaders(slots, shaders, count, Call_ID3D11Device_CreateVertexShader);
}

int G_D3D11_MakePixelShaders(const D3D11ShaderCodeSlot* slots, ID3D11PixelShader** shaders, int count) {
  return MakeShaders(slots, shaders, count, Call_ID3D11Device_CreatePixelShader);
}

// Detaches shaders and input layout from the context first, clears the cache's record of them, and
// then releases the objects. Without the cleared record a new shader at a reused address could be
// taken for the one already bound.
void G_D3D11_ReleaseAllShaders() {
  // The graph filters go back to their software forms until the shaders are made again.
  g_GraphFilterGlobals.shaderAvailable = 0;
  if (g_D3DInterfaces.context) {
    Call_ID3D11DeviceContext_VSSetShader(nullptr);
    Call_ID3D11DeviceContext_IASetInputLayout(nullptr);
    Call_ID3D11DeviceContext_PSSetShader(nullptr);
  }
  C.vertexShader = nullptr;
  C.inputLayout = nullptr;
  C.pixelShader = nullptr;
  ReleaseRun(S.baseVS, D3D11_VERTEX_FORMAT_COUNT, Call_ID3D11VertexShader_Release);
  ReleaseRun(S.untexturedPS, 14, Call_ID3D11PixelShader_Release);
  ReleaseRun(S.texturedPS, 224, Call_ID3D11PixelShader_Release);
  ReleaseRun(&S.maskPS, 1, Call_ID3D11PixelShader_Release);
  ReleaseRun(&S.maskReversePS, 1, Call_ID3D11PixelShader_Release);
  ReleaseRun(S.channelMaskPS, 4, Call_ID3D11PixelShader_Release);
  ReleaseRun(S.channelMaskReversePS, 4, Call_ID3D11PixelShader_Release);
  ReleaseRun(&S.simpleTransferVS, 1, Call_ID3D11VertexShader_Release);
  ReleaseRun(&S.simpleTransfer8VS, 1, Call_ID3D11VertexShader_Release);
  ReleaseRun(&S.simpleTransferPS, 1, Call_ID3D11PixelShader_Release);
  // These two arrays and the model arrays are filled on demand, so many places may be empty here;
  // nulling them makes the next draw create its shaders afresh.
  ReleaseRun(E.standard3DVS, D3D11_STD3D_SLOTS, Call_ID3D11VertexShader_Release);
  ReleaseRun(E.standard3DPS, D3D11_STD3D_SLOTS, Call_ID3D11PixelShader_Release);
  ReleaseRun(E.modelVS, ZK_D3D11_MODEL_SHADER_SLOTS, Call_ID3D11VertexShader_Release);
  ReleaseRun(E.modelPS, ZK_D3D11_MODEL_SHADER_SLOTS, Call_ID3D11PixelShader_Release);
}

// Makes the base shaders in runs, each run being a start slot, a target array, a count and a log
// message. Returns 0, or -1 after logging the failure and clearing both availability flags. It
// starts by releasing the old set, so it can be called again for a new device.
int G_D3D11_InitShaders() {
  G_D3D11_ReleaseAllShaders();
  AppendLogTextW(ZK_W("シェーダーコード関係の初期化.... "));
  g_GraphicsState.shadersAvailable = 1;
  if (!G_D3D11_UnpackBaseShaderCode()) {
    AppendLogTextW(ZK_W("シェーダーコードを展開するメモリ領域の確保に失敗しました\n"));
    g_GraphicsState.shadersAvailable = 0;
    return -1;
  }
  // The filter shaders come from the filter archive, which is open now.
  g_GraphFilterGlobals.shaderAvailable = E.filterArchiveOpen ? 1 : 0;
  // Valid because the unpack above succeeded and the base pack has a slot table; the run starts
  // below are offsets into it.
  const D3D11ShaderCodeSlot* base = Pack(D3D11_PACK_BASE).slots;
  // One block of consecutive vertex shaders: where it starts in the pack, where the objects go,
  // and a message with a %d for the index within the block.
  struct VertexRun {
    int first;
    ID3D11VertexShader** shaders;
    int count;
    const ZkWChar* failure;
  };
  // The pixel-shader twin of VertexRun; the separate type is needed because the target arrays hold
  // a different interface.
  struct PixelRun {
    int first;
    ID3D11PixelShader** shaders;
    int count;
    const ZkWChar* failure;
  };
  const ZkWChar* kMask = ZK_W("マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました");
  const ZkWChar* kReverse = ZK_W("反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました");
  const VertexRun baseRun = {ZK_D3D11_BASE_VS_FIRST, S.baseVS, D3D11_VERTEX_FORMAT_COUNT,
                             ZK_W("標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました")};
  const PixelRun pixelRuns[] = {
      {ZK_D3D11_UNTEXTURED_PS_FIRST, S.untexturedPS, 14,
       ZK_W("固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました")},
      {ZK_D3D11_TEXTURED_PS_FIRST, S.texturedPS, 224,
       ZK_W("固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました")},
      {ZK_D3D11_MASK_PS, &S.maskPS, 1, kMask},
      {ZK_D3D11_MASK_REVERSE_PS, &S.maskReversePS, 1, kReverse},
      {ZK_D3D11_CHANNEL_MASK_PS_FIRST, S.channelMaskPS, 4, kMask},
      {ZK_D3D11_CHANNEL_MASK_REVERSE_PS_FIRST, S.channelMaskReversePS, 4, kReverse},
  };
  const VertexRun transferRuns[] = {
      {ZK_D3D11_SIMPLE_TRANSFER_VS, &S.simpleTransferVS, 1,
       ZK_W("単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました")},
      {ZK_D3D11_SIMPLE_TRANSFER8_VS, &S.simpleTransfer8VS, 1,
       ZK_W("テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました")},
  };
  const PixelRun transferPixel = {ZK_D3D11_SIMPLE_TRANSFER_PS, &S.simpleTransferPS, 1,
                                  ZK_W("単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました")};

  int result = G_D3D11_MakeVertexShaders(base + baseRun.first, baseRun.shaders, baseRun.count);
  const ZkWChar* failure = baseRun.failure;
  for (const PixelRun& run : pixelRuns) {
    // Tested before the next run starts, so after a failure both `result` and `failure` still
    // belong to the run that failed.
    if (result != 0) break;
    result = G_D3D11_MakePixelShaders(base + run.first, run.shaders, run.count);
    failure = run.failure;
  }
  for (const VertexRun& run : transferRuns) {
    if (result != 0) break;
    result = G_D3D11_MakeVertexShaders(base + run.first, run.shaders, run.count);
    failure = run.failure;
  }
  if (result == 0) {
    result = G_D3D11_MakePixelShaders(base + transferPixel.first, transferPixel.shaders, transferPixel.count);
    failure = transferPixel.failure;
  }
  if (result != 0) {
    // Turns the coded result back into the index within the run: a result of -1 logs No.0, -4 logs
    // No.3.
    AppendLogFormatW(failure, -1 - result);
    g_GraphicsState.shadersAvailable = 0;
    g_GraphFilterGlobals.shaderAvailable = 0;
    return -1;
  }
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// Picks the plain (0) or alpha-testing (1) form of a shader. Mode 5 counts as no test even when
// testing is enabled: (1, 5) gives 0, (1, 4) gives 1 and (0, 4) gives 0.
int G_D3D11_AlphaTestShaderIndex(int alphaTestEnable, int alphaTestMode) {
  return alphaTestEnable && alphaTestMode != 5 ? 1 : 0;
}

// Chooses the shader pair for a standard 3D draw from the cached state, creates the two on first
// use and binds them if they changed. Returns 1 when both are in place, 0 when the code could not
// be unpacked or a shader could not be created. The light tables must have been built before a lit
// draw.
int Graphics_D3D11_Shader_Normal3DDraw_Setup() {
  if (!G_D3D11_UnpackStandardShaderCode()) return 0;
  const GraphicsState& g = g_GraphicsState;
  // The standard 3D pixel shaders always read texture 0; a draw without a texture reads
  // zeros there, so it takes white in its place (colour multiply) and an alpha of 1.
  const int untextured = C.drawTexture == nullptr ? 1 : 0;
  // Texture alpha is also ignored when nothing would use it: no colour-key alpha test, no alpha
  // blending and no depth test.
  G_D3D11_ChangeIgnoreTextureAlpha(
      untextured ||
              (C.alphaTestForColorKey == 0 && C.alphaBlendForAlpha == 0 && C.depthStencil.desc.DepthEnable == 0)
          ? 1
          : 0);
  if (C.colorMultiply != untextured) G_D3D11_ChangeColorMultiply(untextured);

  // The requested mode is refined into the one whose shader fits. For mode 0 a blend texture with
  // alpha blending wins (1), and only otherwise do extra render targets count (14); mode 3 becomes
  // 16. Other modes pass through.
  int mode = C.requestedBlendMode;
  if (mode == 0) {
    bool extraTargets = false;
    for (int slot = 1; slot < D3D11_RENDER_TARGETS; slot++) extraTargets = extraTargets || C.renderTargetTexture[slot];
    if (C.blendTexture && C.alphaBlendForAlpha == 1) {
      mode = 1;
    } else if (extraTargets) {
      mode = 14;
    }
  } else if (mode == 3) {
    mode = 16;
  }
  // Several blend modes share one shader class, so the table maps mode to class. A mode outside
  // the table falls back to class 0 instead of indexing past its end.
  const int b = mode >= 0 && mode < D3D11_BLEND_MODE_COUNT ? g_D3D11BlendModeTable[mode].blendClass : 0;
  const int a = C.alphaTestVariant ? 1 : 0;
  const int s = g.shadowMapSlotCount > 0 ? 1 : 0;
  // Fog off and an unknown fog mode both become 0, which keeps the slot arithmetic within the four
  // fog values 0 to 3.
  const int fog = C.fogEnable ? (C.fogMode >= 0 && C.fogMode <= 3 ? C.fogMode : 0) : 0;
  int32_t types[6];
  int enabled = 0;
  for (int i = 0; i < 6; i++) {
    // A disabled light counts as type 0, so its stale type does not influence the shader choice.
    // `enabled` counts lights separately because the per-pixel decision depends on the number, not
    // on the types.
    types[i] = C.lightEnable[i] ? C.lights[i].type : 0;
    enabled += C.lightEnable[i] ? 1 : 0;
  }

  const D3D11ShaderCodeSlot* slots = Pack(D3D11_PACK_STANDARD3D).slots;
  int vs, ps;
  // The shadow-map pass comes first and ignores lights, fog and blend class; only the alpha-test
  // variant matters to it.
  if (g.shadowMapDrawing) {
    G_D3D11_Std3DShadowPassSlots(a, &vs, &ps);
  } else if (C.lightingEnable) {
    // NOTE: the light numbers come from the types sorted largest first, so any order of
    // enabled slots finds its shader family; the light blocks stay in slot order and each
    // shader reads its blocks' types.
    const int P = G_D3D11_SixLightNumber(&E.lightTables, types);
    const int Q = G_D3D11_ThreeLightNumber(&E.lightTables, types);
    const int R = G_D3D11_ReducedThreeLightNumber(&E.lightTables, types);
    int pixelVS, pixelPS;
    G_D3D11_Std3DPerPixelSlots(s, fog, P, b, a, &pixelVS, &pixelPS);
    // Per-pixel lighting is used for more than three lights or on request, but only if the pack
    // has code in both slots. With four lights and an empty slot the choice falls back to the
    // per-vertex family, whose numbers come from Q and R.
    const bool perPixel = (enabled > 3 || E.perPixelLighting) && slots[pixelVS].size != 0 && slots[pixelPS].size != 0;
    if (perPixel) {
      vs = pixelVS;
      ps = pixelPS;
    } else {
      G_D3D11_Std3DPerVertexSlots(s, fog, Q, R, b, a, &vs, &ps);
    }
  } else {
    G_D3D11_Std3DUnlitSlots(fog, b, a, &vs, &ps);
  }

  // Each slot's shader is created once and kept until G_D3D11_ReleaseAllShaders. On failure the
  // place is set back to null, so the next draw tries again.
  if (!E.standard3DVS[vs] &&
      FAILED(Call_ID3D11Device_CreateVertexShader(slots[vs].code, slots[vs].size, nullptr, &E.standard3DVS[vs]))) {
    E.standard3DVS[vs] = nullptr;
    AppendLogTextW(ZK_W("Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n"));
    return 0;
  }
  // `refresh` forces the bind even when the cached pointer is equal, for times when the cache may
  // not match the context.
  if (E.standard3DVS[vs] != C.vertexShader || C.refresh) {
    G_D3D11_ChangeVertexShader(E.standard3DVS[vs], 1);
    C.stateChanged = 1;
  }
  // A geometry shader left by an earlier draw would otherwise still run between the vertex and
  // pixel shaders chosen here.
  G_D3D11_ClearGeometryShader();
  if (!E.standard3DPS[ps] &&
      FAILED(Call_ID3D11Device_CreatePixelShader(slots[ps].code, slots[ps].size, nullptr, &E.standard3DPS[ps]))) {
    E.standard3DPS[ps] = nullptr;
    AppendLogTextW(ZK_W("Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n"));
    return 0;
  }
  if (E.standard3DPS[ps] != C.pixelShader || C.refresh) {
    G_D3D11_ChangePixelShader(E.standard3DPS[ps], 1);
    C.stateChanged = 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Shader blit

int G_D3D11_DrawTextureWithShader(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                                  const RECT* sourceRect, ID3D11Texture2D* dest, ID3D11RenderTargetView* destView,
                                  const RECT* destRect, int bilinear, int alphaBlend, ID3D11VertexShader* vertexShader,
                                  ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                                  ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                                  const float* customVertices) {
  // The target and its view are required because the coordinates are scaled by the target's size;
  // source and second texture may be absent.
  if (!HasD3D11Device() || !dest || !destView) return 0;
  // Queued draws have to reach the context before its state is changed, both to keep the drawing
  // order and because they rely on the cached state.
  D3D11Batch_FlushAll();
  D3D11_TEXTURE2D_DESC sourceDesc = {}, destDesc = {}, secondDesc = {};
  if (source) Call_ID3D11Texture2D_GetDesc(source, &sourceDesc);
  if (dest) Call_ID3D11Texture2D_GetDesc(dest, &destDesc);
  if (second) Call_ID3D11Texture2D_GetDesc(second, &secondDesc);
  const float dw = float(destDesc.Width), dh = float(destDesc.Height);
  // Maps target pixels to clip space, where x runs from -1 to 1 and y points up. On a 640 x 480
  // target x = 320 gives 0 and x = 640 gives 1, while y = 0 gives 1 and y = 480 gives -1.
  auto toX = [&](float x) { return x / dw * 2.0f - 1.0f; };
  auto toY = [&](float y) { return -(y / dh * 2.0f - 1.0f); };

  // Sized for the larger form, 4 vertices of 18 floats; the plain quad uses only the first 24
  // floats.
  float vertices[4 * 18];
  UINT stride, bytes;
  if (!customVertices) {
    const RECT d = destRect ? *destRect : RECT{0, 0, LONG(destDesc.Width), LONG(destDesc.Height)};
    const RECT s = sourceRect ? *sourceRect : RECT{0, 0, LONG(sourceDesc.Width), LONG(sourceDesc.Height)};
    const RECT t = secondRect ? *secondRect : RECT{0, 0, LONG(secondDesc.Width), LONG(secondDesc.Height)};
    // A missing texture leaves its description zeroed, so 1 stands in for its size to avoid
    // dividing by zero.
    const float sw = sourceDesc.Width ? float(sourceDesc.Width) : 1.0f;
    const float sh = sourceDesc.Height ? float(sourceDesc.Height) : 1.0f;
    const float tw = secondDesc.Width ? float(secondDesc.Width) : 1.0f;
    const float th = secondDesc.Height ? float(secondDesc.Height) : 1.0f;
    // Corners in the order top left, top right, bottom left, bottom right, which a triangle strip
    // turns into two triangles covering the rectangle.
    const LONG xs[4] = {d.left, d.right, d.left, d.right}, ys[4] = {d.top, d.top, d.bottom, d.bottom};
    const LONG us[4] = {s.left, s.right, s.left, s.right}, vs[4] = {s.top, s.top, s.bottom, s.bottom};
    const LONG u2[4] = {t.left, t.right, t.left, t.right}, v2[4] = {t.top, t.top, t.bottom, t.bottom};
    for (int i = 0; i < 4; i++) {
      float* v = vertices + i * 6;
      v[0] = toX(float(xs[i]));
      v[1] = toY(float(ys[i]));
      v[2] = float(us[i]) / sw;
      v[3] = float(vs[i]) / sh;
      v[4] = second ? float(u2[i]) / tw : 0.0f;
      v[5] = second ? float(v2[i]) / th : 0.0f;
    }
    // Six floats per vertex (position, first and second texture coordinates) make 24 bytes, and
    // four vertices 96. This must match the layout built for the simple transfer.
    stride = 24;
    bytes = 96;
  } else {
    // Custom vertices hold 21 floats: x and y in target pixels, three values that are skipped,
    // then eight coordinate pairs copied unchanged. The output has 2 + 16 = 18 floats, so 72 bytes
    // per vertex and 288 in total.
    for (int i = 0; i < 4; i++) {
      const float* in = customVertices + i * 21;
      float* v = vertices + i * 18;
      v[0] = toX(in[0]);
      v[1] = toY(in[1]);
      std::memcpy(v + 2, in + 5, sizeof(float) * 16);
    }
    stride = 72;
    bytes = 288;
  }
  // This and the mapping are the steps that can still fail; both come before the context's drawing
  // state is changed, so these returns need no restoring.
  if (G_D3D11_GrowCommonVertexBuffer(bytes) != 0) return 0;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Discard gives fresh memory for the buffer, so draws still waiting on its former contents are
  // not disturbed.
  if (FAILED(Call_ID3D11DeviceContext_Map(C.commonVertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return 0;
  std::memcpy(mapped.pData, vertices, bytes);
  Call_ID3D11DeviceContext_Unmap(C.commonVertexBuffer, 0);

  // The target is bound before the source views: Direct3D 11 refuses a view of a texture that is
  // still bound for output, which matters when the source was the draw target until now.
  Call_ID3D11DeviceContext_OMSetRenderTargets(1, &destView, nullptr);
  ID3D11ShaderResourceView* views[2] = {sourceView, secondView};
  // The second slot is touched only when there is a second view; the restore at the end uses the
  // same count.
  Call_ID3D11DeviceContext_PSSetShaderResources(0, secondView ? 2 : 1, views);
  const D3D11_VIEWPORT viewport = {0.0f, 0.0f, dw, dh, 0.0f, 1.0f};
  Call_ID3D11DeviceContext_RSSetViewports(1, &viewport);
  ID3D11SamplerState* sampler = bilinear ? E.bilinearSampler : E.pointSampler;
  ID3D11SamplerState* samplers[2] = {sampler, sampler};
  Call_ID3D11DeviceContext_PSSetSamplers(0, secondView ? 2 : 1, samplers);
  Call_ID3D11DeviceContext_RSSetState(E.transferRasterizer);
  Call_ID3D11DeviceContext_OMSetDepthStencilState(E.transferDepthStencil, 0);
  const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Call_ID3D11DeviceContext_OMSetBlendState(alphaBlend ? E.alphaBlendState : E.copyBlendState, factor, 0xFFFFFFFFu);
  Call_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // Layout and default vertex shader depend on the same test, so a caller's own vertex shader must
  // accept the inputs of the layout chosen here.
  Call_ID3D11DeviceContext_IASetInputLayout(customVertices ? S.simpleTransfer8Layout : S.simpleTransferLayout);
  Call_ID3D11DeviceContext_PSSetShader(pixelShader ? pixelShader : S.simpleTransferPS);
  Call_ID3D11DeviceContext_VSSetShader(vertexShader      ? vertexShader
                                       : customVertices ? S.simpleTransfer8VS
                                                        : S.simpleTransferVS);
  const UINT offset = 0;
  Call_ID3D11DeviceContext_IASetVertexBuffers(0, 1, &C.commonVertexBuffer, &stride, &offset);
  Call_ID3D11DeviceContext_Draw(4, 0);
  g_GraphicsState.drawCallsThisFrame++;

  // The cache did not see any of this: put back what it holds.
  const UINT cachedStride = C.vertexStride;
  Call_ID3D11DeviceContext_IASetVertexBuffers(0, 1, &C.vertexBuffer, &cachedStride, &offset);
  Call_ID3D11DeviceContext_VSSetShader(C.vertexShader);
  Call_ID3D11DeviceContext_PSSetShader(C.pixelShader);
  Call_ID3D11DeviceContext_IASetInputLayout(C.inputLayout);
  Call_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(C.topology));
  Call_ID3D11DeviceContext_OMSetBlendState(C.blend.bound, C.blendFactor, 0xFFFFFFFFu);
  Call_ID3D11DeviceContext_OMSetDepthStencilState(C.depthStencil.bound, 0);
  Call_ID3D11DeviceContext_RSSetState(C.rasterizer.bound);
  Call_ID3D11DeviceContext_PSSetSamplers(0, secondView ? 2 : 1, C.samplers.bound);
  // The blit's target must not stay bound when the cached targets cannot be bound.
  Call_ID3D11DeviceContext_OMSetRenderTargets(0, nullptr, nullptr);
  // Unbinding the targets also removed the depth view, so the cache's record of it is cleared
  // before the targets are bound again.
  C.boundDepthView = nullptr;
  G_D3D11_BindRenderTargets();
  D3D11_VIEWPORT cached;
  // A plain byte copy, so C.viewport has to keep the memory layout of D3D11_VIEWPORT.
  std::memcpy(&cached, &C.viewport, sizeof(cached));
  Call_ID3D11DeviceContext_RSSetViewports(1, &cached);
  // Restored after the targets: if the blit's target is also a cached texture, its view can be
  // bound again only once it is no longer an output.
  Call_ID3D11DeviceContext_PSSetShaderResources(0, secondView ? 2 : 1, C.psViews);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Input layouts

namespace {

// Serves as a marker in the layout table, since the channel order of vertex colours is known only
// at run time; FormatElements puts the real format in its place.
constexpr DXGI_FORMAT kColorMark = DXGI_FORMAT_UNKNOWN;  // replaced by the device's colour format

// One input of a vertex format. A null semantic ends the list, which the zero-filled rest of a
// shorter array provides.
struct LayoutElement {
  const char* semantic;
  UINT index;
  DXGI_FORMAT format;
  UINT offset;
};

// `size` is the vertex size in bytes and equals the end of the last element: the third format ends
// with a pair of floats at 32, so 32 + 8 = 40.
struct VertexFormatLayout {
  const char* shaderName;  // label of the format's base vertex shader
  int size;
  LayoutElement elements[11];
};

const DXGI_FORMAT F2 = DXGI_FORMAT_R32G32_FLOAT, F3 = DXGI_FORMAT_R32G32B32_FLOAT,
                  F4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Indexed by vertex format number. The order must also match the base vertex shaders in the pack,
// because G_D3D11_CreateBaseInputLayouts pairs entry f with slot ZK_D3D11_BASE_VS_FIRST + f.
const VertexFormatLayout kVertexFormatLayouts[D3D11_VERTEX_FORMAT_COUNT] = {
    {"Base_VERTEX_NOTEX_2D.vso", 20, {{"POSITION", 0, F4, 0}, {"COLOR", 0, kColorMark, 16}}},
    {"Base_VERTEX2D.vso", 28, {{"POSITION", 0, F4, 0}, {"COLOR", 0, kColorMark, 16}, {"TEXCOORD", 0, F2, 20}}},
    {"Base_VERTEX_BLENDTEX_2D.vso",
     40,
     {{"POSITION", 0, F4, 0},
      {"COLOR", 0, kColorMark, 16},
      {"COLOR", 1, kColorMark, 20},
      {"TEXCOORD", 0, F2, 24},
      {"TEXCOORD", 1, F2, 32}}},
    {"Base_VERTEX_NOTEX_3D.vso", 16, {{"POSITION", 0, F3, 0}, {"COLOR", 0, kColorMark, 12}}},
    {"Base_VERTEX_3D.vso", 24, {{"POSITION", 0, F3, 0}, {"COLOR", 0, kColorMark, 12}, {"TEXCOORD", 0, F2, 16}}},
    {"Base_VERTEX3D.vso",
     48,
     {{"POSITION", 0, F3, 0},
      {"NORMAL", 0, F3, 12},
      {"COLOR", 0, kColorMark, 24},
      {"COLOR", 1, kColorMark, 28},
      {"TEXCOORD", 0, F2, 32},
      {"TEXCOORD", 1, F2, 40}}},
    {"Base_VERTEX3DSHADER.vso",
     88,
     {{"POSITION", 0, F3, 0},
      {"POSITION", 1, F4, 12},
      {"NORMAL", 0, F3, 28},
      {"TANGENT", 0, F3, 40},
      {"BINORMAL", 0, F3, 52},
      {"COLOR", 0, kColorMark, 64},
      {"COLOR", 1, kColorMark, 68},
      {"TEXCOORD", 0, F2, 72},
      {"TEXCOORD", 1, F2, 80}}},
};

// Fills in what the layouts here have in common: input slot 0, data per vertex and no instance
// stepping.
D3D11_INPUT_ELEMENT_DESC Element(const char* semantic, UINT index, DXGI_FORMAT format, UINT offset) {
  return {semantic, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

// The vertex shader's byte code is needed because Direct3D checks the elements against its input
// signature. On failure the output pointer is set to null, so it can be tested or released later.
HRESULT CreateLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const D3D11ShaderCodeSlot& code,
                     ID3D11InputLayout** out) {
  HRESULT hr = Call_ID3D11Device_CreateInputLayout(elements, count, code.code, code.size, out);
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

// The input elements of vertex format `format`; their count.
UINT FormatElements(int format, D3D11_INPUT_ELEMENT_DESC elements[11]) {
  // Colours are four bytes either way; the flag only changes the order of the channels, so the
  // offsets in the table hold for both.
  const DXGI_FORMAT color = g_GraphicsState.bgraVertexColors ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
  UINT count = 0;
  for (const LayoutElement& e : kVertexFormatLayouts[format].elements) {
    if (!e.semantic) break;
    elements[count++] = Element(e.semantic, e.index, e.format == kColorMark ? color : e.format, e.offset);
  }
  return count;
}

}  // namespace

int G_D3D11_CreateFormatInputLayout(int format, const void* code, size_t size, ID3D11InputLayout** out) {
  *out = nullptr;
  // The range test protects the layout table, which FormatElements indexes without a check of its
  // own.
  if (format < 0 || format >= D3D11_VERTEX_FORMAT_COUNT || !HasD3D11Device()) return -1;
  D3D11_INPUT_ELEMENT_DESC elements[11];
  const UINT count = FormatElements(format, elements);
  // Wraps the caller's byte code as a slot so CreateLayout can be used; the code has to be that of
  // a vertex shader taking this format's inputs.
  const D3D11ShaderCodeSlot slot = {static_cast<const uint8_t*>(code), uint32_t(size)};
  return FAILED(CreateLayout(elements, count, slot, out)) ? -1 : 0;
}

// Makes one layout per vertex format and the two blit layouts. Stops with -1 at the first failure;
// layouts made up to then stay in S until the next call or G_D3D11_ReleaseBaseInputLayouts removes
// them.
int G_D3D11_CreateBaseInputLayouts() {
  G_D3D11_ReleaseBaseInputLayouts();
  AppendLogTextW(ZK_W("各種 ID3D11InputLayout の作成.... "));
  const D3D11ShaderCodeSlot* base = Pack(D3D11_PACK_BASE).slots;
  // No slots means the base pack is not unpacked, either because it was not requested yet or
  // because it has been freed.
  if (!base) {
    AppendLogTextW(ZK_W("標準描画用の ID3D11InputLayout の作成に失敗\n"));
    return -1;
  }
  for (int f = 0; f < D3D11_VERTEX_FORMAT_COUNT; f++) {
    D3D11_INPUT_ELEMENT_DESC elements[11];
    const UINT count = FormatElements(f, elements);
    if (FAILED(CreateLayout(elements, count, base[ZK_D3D11_BASE_VS_FIRST + f], &S.baseLayout[f]))) {
      AppendLogTextW(ZK_W("標準描画用の ID3D11InputLayout の作成に失敗\n"));
      return -1;
    }
  }
  // Offsets 0, 8 and 16 describe the 24-byte vertex that G_D3D11_DrawTextureWithShader writes for
  // a plain quad.
  const D3D11_INPUT_ELEMENT_DESC transfer[3] = {Element("POSITION", 0, F2, 0), Element("TEXCOORD", 0, F2, 8),
                                                Element("TEXCOORD", 1, F2, 16)};
  if (FAILED(CreateLayout(transfer, 3, base[ZK_D3D11_SIMPLE_TRANSFER_VS], &S.simpleTransferLayout))) {
    AppendLogTextW(ZK_W("単純転送用の ID3D11InputLayout の作成に失敗\n"));
    return -1;
  }
  D3D11_INPUT_ELEMENT_DESC transfer8[9];
  transfer8[0] = Element("POSITION", 0, F2, 0);
  // Coordinate i sits at 8 + i * 8, so the last one starts at 64 and ends at 72, the blit's stride
  // for custom vertices.
  for (UINT i = 0; i < 8; i++) transfer8[1 + i] = Element("TEXCOORD", i, F2, 8 + i * 8);
  if (FAILED(CreateLayout(transfer8, 9, base[ZK_D3D11_SIMPLE_TRANSFER8_VS], &S.simpleTransfer8Layout))) {
    AppendLogTextW(ZK_W("テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n"));
    return -1;
  }
  AppendLogTextW(ZK_W("成功\n"));
  return 0;
}

// Clears the cache's current layout when it is one of the format layouts being released, so no
// later comparison meets a dead pointer. The result is -1 without a device, although the pointers
// have been cleared in that case as well.
int G_D3D11_ReleaseBaseInputLayouts() {
  for (ID3D11InputLayout*& layout : S.baseLayout) {
    if (C.inputLayout == layout) C.inputLayout = nullptr;
    Call_ID3D11InputLayout_Release(layout);
    layout = nullptr;
  }
  for (ID3D11InputLayout** layout : {&S.simpleTransferLayout, &S.simpleTransfer8Layout}) {
    Call_ID3D11InputLayout_Release(*layout);
    *layout = nullptr;
  }
  return HasD3D11Device() ? 0 : -1;
}

namespace {
// Elements of the model vertex (tangent use 0/1, skinning 0 none, 1 four weights, 2 eight).
UINT ModelElements(int tangent, int skinning, D3D11_INPUT_ELEMENT_DESC* out) {
  UINT n = 0;
  out[n++] = Element("POSITION", 0, F3, 0);
  out[n++] = Element("NORMAL", 0, F3, 12);
  out[n++] = Element("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 24);
  out[n++] = Element("COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 28);
  out[n++] = Element("TEXCOORD", 0, F4, 32);
  out[n++] = Element("TEXCOORD", 1, F4, 48);
  // Offset of the first skinning element: 64 after the common part, or 88 when tangent and
  // binormal add two groups of 12 bytes.
  UINT next = 64;
  if (tangent) {
    out[n++] = Element("TANGENT", 0, F3, 64);
    out[n++] = Element("BINORMAL", 0, F3, 76);
    next = 88;
  }
  if (skinning >= 1) {
    // One skinning group is 4 index bytes plus four float weights, 20 bytes, hence the second
    // group at next + 20. With tangents and eight weights the groups start at 88 and 108 and the
    // vertex ends at 128, using 12 elements.
    out[n++] = Element("BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, next);
    out[n++] = Element("BLENDWEIGHT", 0, F4, next + 4);
  }
  if (skinning >= 2) {
    out[n++] = Element("BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, next + 20);
    out[n++] = Element("BLENDWEIGHT", 1, F4, next + 24);
  }
  return n;
}
}  // namespace

// Makes the layout of one model vertex form on first request and keeps it; later calls return 0 at
// once. Returns -1 for bad arguments, a missing device or a failed unpack or creation.
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning) {
  if (!HasD3D11Device()) return -1;
  if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2) return -1;
  if (S.modelLayout[tangent][skinning]) return 0;
  D3D11_INPUT_ELEMENT_DESC elements[12];
  const UINT count = ModelElements(tangent, skinning, elements);
  if (!G_D3D11_UnpackModelShaderCode()) return -1;
  // Each of the six vertex forms has a block of 80 slots, and the block's first shader supplies
  // the signature. Tangent 1 with skinning 2 gives (1 + 4) * 80 = 400 slots past the first.
  const int slot = D3D11_MODEL_LAYOUT_VS_FIRST + (tangent + 2 * skinning) * 80;
  const D3D11ShaderCodeSlot& code = Pack(D3D11_PACK_MODEL).slots[slot];
  // The vertex shader of this slot is created along the way and stored in E.modelVS, where
  // G_D3D11_ReleaseAllShaders releases it.
  if (!E.modelVS[slot] &&
      FAILED(Call_ID3D11Device_CreateVertexShader(code.code, code.size, nullptr, &E.modelVS[slot]))) {
    E.modelVS[slot] = nullptr;
    AppendLogTextW(ZK_W("Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n"));
    return -1;
  }
  return FAILED(CreateLayout(elements, count, code, &S.modelLayout[tangent][skinning])) ? -1 : 0;
}

// Nulling each place lets Graphics_D3D11_InputLayout_Model_Create build the layout again. The
// cache's current layout is cleared if it is among those released.
int G_D3D11_ReleaseModelInputLayouts() {
  for (auto& row : S.modelLayout) {
    for (ID3D11InputLayout*& layout : row) {
      if (C.inputLayout == layout) C.inputLayout = nullptr;
      Call_ID3D11InputLayout_Release(layout);
      layout = nullptr;
    }
  }
  return HasD3D11Device() ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// Read-back

int G_D3D11_ReadBackTexture(ID3D11Texture2D* texture, int arrayIndex, int mipLevel, const RECT* rect,
                            BaseImage* image, ID3D11Texture2D** staging) {
  // Pending draws must land in the texture before it is copied. On success the staging texture
  // stays mapped and `image` points into its memory, so the caller has to finish with the pixels
  // before unmapping and releasing it.
  D3D11Batch_FlushAll();
  *staging = nullptr;
  D3D11_TEXTURE2D_DESC desc = {};
  Call_ID3D11Texture2D_GetDesc(texture, &desc);
  // A format without a matching ColorFormat could not be described in `image`, so it is refused
  // together with a level or slice outside the texture.
  const ColorFormat* format = G_D3D11_FormatToColorFormat(int32_t(desc.Format));
  if (!format || mipLevel < 0 || UINT(mipLevel) >= desc.MipLevels || arrayIndex < 0 ||
      UINT(arrayIndex) >= desc.ArraySize) {
    return -1;
  }
  int32_t width, height;
  G_D3D11_MipLevelSize(int32_t(desc.Width), int32_t(desc.Height), mipLevel, &width, &height);
  // NOTE: the rectangle must lie inside the level: the pixel pointer is offset by it.
  int32_t area[4];
  int32_t wanted[4];
  if (rect) {
    wanted[0] = rect->left;
    wanted[1] = rect->top;
    wanted[2] = rect->right;
    wanted[3] = rect->bottom;
  }
  if (G_D3D11_ReadBackRect(width, height, rect ? wanted : nullptr, area) != 0) return -1;

  ID3D11Texture2D* work = nullptr;
  // Subresources are numbered level by level within each slice: level 2 of slice 3 in a texture
  // with 5 levels is 2 + 3 * 5 = 17.
  const UINT subresource = UINT(mipLevel) + UINT(arrayIndex) * desc.MipLevels;
  // CopyResource needs source and destination of the same shape, so one level or slice, or a
  // multisampled texture, first goes into a plain texture of the level's size. A simple texture
  // skips this step.
  if (desc.SampleDesc.Count > 1 || desc.MipLevels > 1 || desc.ArraySize > 1) {
    D3D11_TEXTURE2D_DESC workDesc = {};
    workDesc.Width = UINT(width);
    workDesc.Height = UINT(height);
    workDesc.MipLevels = 1;
    workDesc.ArraySize = 1;
    workDesc.Format = desc.Format;
    workDesc.SampleDesc = {1, 0};
    workDesc.Usage = D3D11_USAGE_DEFAULT;
    if (FAILED(Call_ID3D11Device_CreateTexture2D(&workDesc, nullptr, &work)) || !work) {
      AppendLogTextW(ZK_W("ダウンサンプリング用テクスチャの作成に失敗しました\n"));
      return -1;
    }
    // NOTE: a resolve is defined only for multisampled sources; one level or slice of a
    // single-sample texture is copied instead.
    if (desc.SampleDesc.Count > 1) {
      Call_ID3D11DeviceContext_ResolveSubresource(work, 0, texture, subresource, desc.Format);
    } else {
      Call_ID3D11DeviceContext_CopySubresourceRegion(work, 0, 0, 0, 0, texture, subresource, nullptr);
    }
  }
  D3D11_TEXTURE2D_DESC stagingDesc = {};
  stagingDesc.Width = UINT(width);
  stagingDesc.Height = UINT(height);
  stagingDesc.MipLevels = 1;
  stagingDesc.ArraySize = 1;
  stagingDesc.Format = desc.Format;
  stagingDesc.SampleDesc = {1, 0};
  stagingDesc.Usage = D3D11_USAGE_STAGING;
  stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  if (FAILED(Call_ID3D11Device_CreateTexture2D(&stagingDesc, nullptr, staging)) || !*staging) {
    *staging = nullptr;
    AppendLogTextW(ZK_W("描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n"));
    Call_ID3D11Texture2D_Release(work);
    return -1;
  }
  // Copies the entire level even when a smaller rectangle was asked for; the rectangle is applied
  // below through the pixel pointer.
  Call_ID3D11DeviceContext_CopyResource(*staging, work ? work : texture);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Mapping for reading waits until the GPU has finished the copy, so this call can stall the
  // caller.
  if (FAILED(Call_ID3D11DeviceContext_Map(*staging, 0, D3D11_MAP_READ, 0, &mapped)) || !mapped.pData) {
    AppendLogTextW(ZK_W("描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n"));
    Call_ID3D11Texture2D_Release(*staging);
    *staging = nullptr;
    Call_ID3D11Texture2D_Release(work);
    return -1;
  }
  Call_ID3D11Texture2D_Release(work);
  image->format = *format;
  image->width = area[2] - area[0];
  image->height = area[3] - area[1];
  // The driver's row pitch may exceed width times bytes per pixel, so rows must be stepped by this
  // value.
  image->pitch = int32_t(mapped.RowPitch);
  // Points at the rectangle's top left pixel. With a pitch of 1024, top 10, left 5 and 4 bytes per
  // pixel the offset is 10240 + 20 = 10260 bytes.
  image->pixels = static_cast<uint8_t*>(mapped.pData) + size_t(mapped.RowPitch) * size_t(area[1]) +
                  size_t(area[0]) * format->bytesPerPixel;
  image->mipCount = 0;
  image->cubeFlag = 0;
  return 0;
}
