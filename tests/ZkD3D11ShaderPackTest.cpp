// Shader packs of the Direct3D 11 back end, on a real device: the packs unpack, the size-table
// walker handles empty slots, every slot of the base, channel-mix and standard 3D packs and
// every used record of the model pack creates,
// the input layouts of the vertex formats build against the base vertex shaders, the stage
// signatures link, and a table of draws checks what the 2D, mask, transfer and channel-mix
// shaders compute. The device is made here directly, without the back end.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ZkArchive.h"
#include "ZkArchive_Coder.h"
#include "Windows/ZkGraphicsD3D11ShaderPacks.h"
#include "ZkModelDevice.h"

namespace {

// ---------------------------------------------------------------------------------------
// Unpacking, as the back end does it: base64 in place (once per process), then LZ.

enum class ZkShaderPackId { Base, ChannelMix, Filter, Standard3D, Model };

// Returns a writable pointer because the caller decodes over the text itself. The switch names
// each enumerator, so the null return is reached only by a value outside the enum.
char* PackText(ZkShaderPackId id) {
  switch (id) {
    case ZkShaderPackId::Base: return g_D3D11BaseShaderPackText;
    case ZkShaderPackId::ChannelMix: return g_D3D11ChannelMixShaderPackText;
    case ZkShaderPackId::Filter: return g_D3D11FilterShaderArchiveText;
    case ZkShaderPackId::Standard3D: return g_D3D11Standard3DShaderPackText;
    case ZkShaderPackId::Model: return g_D3D11ModelShaderPackText;
  }
  return nullptr;
}

// The unpacked block of a pack; empty when the text or the LZ block is malformed.
const std::vector<uint8_t>& ZkShaderPackBlock(ZkShaderPackId id) {
  // Both arrays are indexed by the enum value, so their size of 5 must grow with ZkShaderPackId.
  // The reference handed out stays valid for the whole process, which is what lets CodeSlot keep
  // raw pointers into a block.
  static std::vector<uint8_t> blocks[5];
  static bool unpacked[5];
  std::vector<uint8_t>& block = blocks[int(id)];
  if (unpacked[int(id)]) return block;
  // Set before the work, not after it: decoding overwrites the base64 text, so a second attempt
  // would read binary as text. A pack that fails here therefore stays empty for the rest of the
  // run instead of being tried again.
  unpacked[int(id)] = true;
  char* text = PackText(id);
  // Source and destination may be the same buffer because base64 turns four characters into three
  // bytes, so the write position stays behind the read position.
  int64_t packedSize = Base64TextToBinary(text, text);
  if (packedSize < LZ_HEAD_SIZE) return block;
  // The first call passes no destination and is used only for the unpacked size; the second one,
  // below, fills the buffer. Both have to see the same packed bytes.
  int64_t size = LZ_Unpack(text, uint64_t(packedSize), nullptr, 0);
  if (size < 0) return block;
  std::vector<uint8_t> out(size_t(size) + 1);  // + 1: a zero-size block still has a buffer
  // Unpacks into a local vector and swaps it in only when the full size came out, so a failure
  // half way leaves the cached block empty rather than partly filled.
  if (LZ_Unpack(text, uint64_t(packedSize), out.data(), uint64_t(size)) != size) return block;
  out.resize(size_t(size));
  block.swap(out);
  return block;
}

// The filter pack is an in-memory ZKA archive (empty until the filters exist).
bool ZkFilterArchiveOpens() {
  // A copy, not a reference: the archive is opened on a writable pointer, and the cached block
  // must stay as it was unpacked. The copy also outlives the archive record, which is freed before
  // the function returns.
  std::vector<uint8_t> image = ZkShaderPackBlock(ZkShaderPackId::Filter);
  if (image.empty()) return false;
  ZKAArchive archive;
  ZKA_InitRecord(&archive);
  int opened = ZKA_OpenFromMemory(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr);
  // Runs whether or not the open succeeded, so the result is kept in a variable first and compared
  // afterwards.
  ZKA_FreeRecord(&archive);
  return opened == 0;
}

// ---------------------------------------------------------------------------------------
// Pack walking.

struct CodeSlot {
  const uint8_t* code = nullptr;
  uint32_t size = 0;
};

// Walks a size-table pack as the back end does: N u16 sizes, then the codes back to back; a
// size of 0 leaves its slot empty and moves nothing. Fails when the table or a code runs past
// the block, or when bytes are left over behind the last code.
bool WalkShaderPack(const std::vector<uint8_t>& block, int count, std::vector<CodeSlot>& slots) {
  // Sized before anything can fail, so even a false result leaves exactly count entries, the
  // unreached ones with a null code and size 0. Walked relies on this to tell a walked pack from
  // one not yet tried.
  slots.assign(count, CodeSlot{});
  size_t position = size_t(count) * 2;
  if (block.size() < position) return false;
  for (int i = 0; i < count; ++i) {
    // The size is little-endian, so bytes 3, 0 mean 3 and a single code can be at most 65535 bytes
    // long.
    uint32_t size = uint32_t(block[i * 2]) | uint32_t(block[i * 2 + 1]) << 8;
    if (size == 0) continue;
    // Written as a subtraction because position never exceeds the block size here; the check above
    // and this one keep it so. Hence the unsigned difference cannot wrap.
    if (block.size() - position < size) return false;
    // Points into the block without copying. The slots are good only while the vector keeps its
    // storage, which the static blocks do.
    slots[i].code = block.data() + position;
    slots[i].size = size;
    position += size;
  }
  return position == block.size();
}

// The 258 base slots are 7 vertex shaders, 14 untextured and 224 textured pixel shaders, 2 masks,
// 8 channel masks, 2 transfer vertex shaders and 1 transfer pixel shader. A wrong count shifts
// where the codes start, so the walk would fail or hand out garbage.
constexpr int kBaseSlots = 258;
// Four selectors with four choices each, times the two pma values: 4 * 4 * 4 * 4 * 2 = 512.
constexpr int kChannelMixSlots = 512;
constexpr int kStandard3DSlots = 2822;
constexpr int kModelSlots = 2474;

// Base-pack slot numbers.
constexpr int kBaseVS = 0;
// The ranges must stay gapless, since the tests loop from one constant to the next: 7 + 7 * 2 = 21
// begins the textured shaders, and 21 + 4 * 56 = 245 begins the masks.
constexpr int kUntexturedPS = 7;
constexpr int kTexturedPS = 21;
constexpr int kMaskPS = 245;
constexpr int kMaskReversePS = 246;
// First of eight slots, 247 to 254: an offset of 0 to 3 picks the channel and adding 4 picks the
// reversed form, so red reversed is 247 + 4 + 1 = 252.
constexpr int kChannelMaskPS = 247;
constexpr int kTransferVS = 255;
constexpr int kTransfer8VS = 256;
constexpr int kTransferPS = 257;

// The variant changes fastest: blend class 2, variant 0 gives 7 + 4 + 0 = 11. Variant 1 is the one
// whose alpha comparison is selectable.
int UntexturedSlot(int blendClass, int variant) { return kUntexturedPS + blendClass * 2 + variant; }
// Mixed-radix number with variant innermost, then opaque, multiply, blend class and block. One
// block holds 7 * 2 * 2 * 2 = 56 shaders. Block 2, class 0, multiply 0, opaque 1, variant 1 gives
// 21 + 112 + 3 = 136.
int TexturedSlot(int block, int blendClass, int multiply, int opaque, int variant) {
  return kTexturedPS + block * 56 + ((blendClass * 2 + multiply) * 2 + opaque) * 2 + variant;
}
// Each argument but the last is the source channel for that output: 0 red, 1 green, 2 blue, 3
// alpha. Swapping red and blue is (2, 1, 0, 3, 0), which gives 256 + 32 + 0 + 6 + 0 = 294.
int ChannelMixSlot(int r, int g, int b, int a, int pma) { return r * 128 + g * 32 + b * 8 + a * 2 + pma; }

// Standard 3D pack: the groups in slot order, vertex shaders marked.
struct Standard3DGroup {
  const char* name;
  // The group covers slots first up to but not including first + count.
  int first, count;
  bool vertex;
};
// Must stay sorted and without gaps; Standard3DGroupsFillThePackInOrder checks this, and the
// vertex flag decides below which kind of shader a slot is created as.
constexpr Standard3DGroup kStandard3DGroups[] = {
    {"per-pixel VS", 0, 8, true},         {"per-pixel PS", 8, 2352, false},
    {"shadow-pass VS", 2360, 2, true},    {"unlit VS", 2362, 4, true},
    {"per-vertex VS", 2366, 160, true},   {"shadow-pass PS", 2526, 2, false},
    {"unlit PS", 2528, 14, false},        {"per-vertex PS", 2542, 280, false},
};
// A slot outside all groups counts as a pixel slot, which the gapless table rules out for slots 0
// to 2821.
bool IsStandard3DVertexSlot(int slot) {
  for (const Standard3DGroup& group : kStandard3DGroups) {
    if (slot >= group.first && slot < group.first + group.count) return group.vertex;
  }
  return false;
}

// Walks a pack on its first use and hands out the same slots afterwards. The count matters only on
// that first call, so each pack has to be asked for with one fixed count, as the small wrappers
// below do.
const std::vector<CodeSlot>& Walked(ZkShaderPackId id, int count) {
  static std::vector<CodeSlot> walked[5];
  std::vector<CodeSlot>& slots = walked[int(id)];
  if (slots.empty()) {
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form. A
    // failed walk still leaves the slots filled with entries, so the failure is reported once per
    // process and later tests see empty slots.
    EXPECT_TRUE(WalkShaderPack(ZkShaderPackBlock(id), count, slots)) << "pack " << int(id);
  }
  return slots;
}
const std::vector<CodeSlot>& BaseSlots() { return Walked(ZkShaderPackId::Base, kBaseSlots); }
const std::vector<CodeSlot>& ChannelMixSlots() { return Walked(ZkShaderPackId::ChannelMix, kChannelMixSlots); }
const std::vector<CodeSlot>& Standard3DSlots() { return Walked(ZkShaderPackId::Standard3D, kStandard3DSlots); }

// Adds up the groups first (8 + 2352 + 2 + 4 + 160 + 2 + 14 + 280 = 2822), then checks that no
// slot of the pack is empty. The other standard 3D tests take their vertex and pixel split from
// this table.
TEST(ZkD3D11ShaderPack, Standard3DGroupsFillThePackInOrder) {
  int next = 0;
  for (const Standard3DGroup& group : kStandard3DGroups) {
    EXPECT_EQ(group.first, next) << group.name;
    next = group.first + group.count;
  }
  EXPECT_EQ(next, kStandard3DSlots);
  const std::vector<CodeSlot>& slots = Standard3DSlots();
  ASSERT_EQ(slots.size(), size_t(kStandard3DSlots));
  for (int i = 0; i < kStandard3DSlots; ++i) {
    // Fatal on purpose: an empty slot has a null code pointer, which the four-byte comparison
    // after it would read.
    ASSERT_GT(slots[i].size, 4u) << "standard 3D slot " << i;
    ASSERT_EQ(std::memcmp(slots[i].code, "DXBC", 4), 0) << "standard 3D slot " << i;
  }
}

const std::vector<CodeSlot>& ModelSlots() { return Walked(ZkShaderPackId::Model, kModelSlots); }

// The model pack's records that no draw selects (the two unused tables and the unused entries
// of the two toon shadow-map tables, the material-type entries of types 0-2).
bool ModelRecordUnused(int record) {
  // Finds the table that holds the record and judges the entry by its position within that table.
  // The first table whose range contains the record decides.
  for (int t = 0; t < MODEL_SHADER_TABLES; ++t) {
    const ModelShaderTable& table = g_ModelShaderTables[t];
    // Negative when the record lies before this table, hence the signed type and the test for both
    // ends.
    const int e = record - table.first;
    if (e < 0 || e >= table.records) continue;
    switch (t) {
      case MST_VS_UNUSED:
      case MST_PS_UNUSED: return true;
      // Two entries per material type, so entries 0 to 5 are types 0, 1 and 2.
      case MST_PS_MATERIAL_TYPE: return e < 6;
      // Only the first four entries of this table are drawn with; all later ones must be empty.
      case MST_PS_SHADOW_MAP_TOON1: return e >= 4;
      // Here the used entries repeat in groups of four: 0 and 1, 4 and 5 are used, while 2 and 3,
      // 6 and 7 are not.
      case MST_PS_SHADOW_MAP_TOON2: return e % 4 >= 2;
      default: return false;
    }
  }
  // A record that belongs to no table counts as unused, so a gap between the tables must be empty
  // in the pack as well.
  return true;
}

// Takes the stage from the table's pixel flag. A record outside the tables also gives false, so
// callers first drop the unused records and only then ask for the stage.
bool ModelRecordIsVertex(int record) {
  for (const ModelShaderTable& table : g_ModelShaderTables) {
    if (record >= table.first && record < table.first + table.records) return table.pixel == 0;
  }
  return false;
}

TEST(ZkD3D11ShaderPack, WalkerSkipsEmptySlots) {
  // Sizes 3, 0, 2: the empty slot moves nothing, so slot 2 starts right behind slot 0.
  std::vector<uint8_t> block = {3, 0, 0, 0, 2, 0, 'a', 'b', 'c', 'd', 'e'};
  std::vector<CodeSlot> slots;
  ASSERT_TRUE(WalkShaderPack(block, 3, slots));
  // The table takes 3 * 2 = 6 bytes, so slot 0 starts at byte 6 and slot 2 at 6 + 3 = 9.
  EXPECT_EQ(slots[0].code, block.data() + 6);
  EXPECT_EQ(slots[0].size, 3u);
  EXPECT_EQ(slots[1].code, nullptr);
  EXPECT_EQ(slots[1].size, 0u);
  EXPECT_EQ(slots[2].code, block.data() + 9);
  EXPECT_EQ(slots[2].size, 2u);

  // Ten bytes remain, so at position 9 only one is left for a code of size 2.
  block.pop_back();  // the last code runs past the block
  EXPECT_FALSE(WalkShaderPack(block, 3, slots));
}

// Checks that the packs have no holes. The base codes are also checked for the container tag; for
// the channel-mix codes that happens in StageSignaturesLink, where ReadSignature refuses anything
// without it.
TEST(ZkD3D11ShaderPack, BaseAndChannelMixPacksAreFull) {
  const std::vector<CodeSlot>& base = BaseSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  for (int i = 0; i < kBaseSlots; ++i) {
    ASSERT_GT(base[i].size, 4u) << "base slot " << i;
    EXPECT_EQ(std::memcmp(base[i].code, "DXBC", 4), 0) << "base slot " << i;
  }
  const std::vector<CodeSlot>& mix = ChannelMixSlots();
  ASSERT_EQ(mix.size(), size_t(kChannelMixSlots));
  for (int i = 0; i < kChannelMixSlots; ++i) ASSERT_GT(mix[i].size, 4u) << "channel-mix slot " << i;
}

TEST(ZkD3D11ShaderPack, ModelPackHoldsEveryUsedRecord) {
  const std::vector<CodeSlot>& model = ModelSlots();
  ASSERT_EQ(model.size(), size_t(kModelSlots));
  for (int i = 0; i < kModelSlots; ++i) {
    // Checked in both directions: an unused record that suddenly has code means the pack and the
    // tables have drifted apart, just as a missing used one does.
    if (ModelRecordUnused(i)) {
      EXPECT_EQ(model[i].size, 0u) << "model record " << i;
    } else {
      ASSERT_GT(model[i].size, 4u) << "model record " << i;
      EXPECT_EQ(std::memcmp(model[i].code, "DXBC", 4), 0) << "model record " << i;
    }
  }
}

TEST(ZkD3D11ShaderPack, FilterArchiveOpens) { EXPECT_TRUE(ZkFilterArchiveOpens()); }

// ---------------------------------------------------------------------------------------
// Stage signatures (the ISGN and OSGN chunks of the DXBC container).

struct SignatureElement {
  // Copied out of the container, so an element does not depend on the shader code staying alive.
  // The remaining fields follow the order of the 24-byte signature record.
  std::string name;
  uint32_t index, systemValue, componentType, reg;
  uint8_t mask;
};

// Assembles the value byte by byte because the codes lie back to back in the pack and may start at
// any address. The casts keep the top byte from being shifted into a sign bit.
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The elements of chunk `tag` of a DXBC container; false when the container is malformed.
bool ReadSignature(const CodeSlot& slot, const char* tag, std::vector<SignatureElement>& out) {
  out.clear();
  // The fixed container head is 32 bytes, with the chunk count in its last four. Having at least
  // 32 bytes also keeps the later size - 8 from wrapping.
  if (slot.size < 32 || std::memcmp(slot.code, "DXBC", 4) != 0) return false;
  uint32_t chunks = Read32(slot.code + 28);
  // Dividing the room instead of multiplying the count keeps a huge count from overflowing; for
  // 100 bytes at most (100 - 32) / 4 = 17 chunk offsets fit.
  if (chunks > (slot.size - 32) / 4) return false;
  for (uint32_t c = 0; c < chunks; ++c) {
    uint32_t offset = Read32(slot.code + 32 + c * 4);
    // A chunk begins with a four-byte tag and a four-byte size, so eight bytes must be there
    // before either is read.
    if (offset > slot.size - 8) return false;
    uint32_t size = Read32(slot.code + offset + 4);
    if (size > slot.size - offset - 8) return false;
    // Chunks in front of the wanted one are skipped, but their bounds have been checked by then,
    // so a damaged earlier chunk makes the whole read fail.
    if (std::memcmp(slot.code + offset, tag, 4) != 0) continue;
    const uint8_t* data = slot.code + offset + 8;
    // A signature chunk opens with eight bytes of its own, the element count first, and the
    // 24-byte records follow.
    if (size < 8) return false;
    uint32_t count = Read32(data);
    if (count > (size - 8) / 24) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = data + 8 + i * 24;
      uint32_t nameOffset = Read32(e);
      // Name offsets count from the start of the chunk data. The search for a terminating zero
      // inside the chunk is needed because the string is built from a bare pointer and would
      // otherwise run on past it.
      if (nameOffset >= size || !std::memchr(data + nameOffset, 0, size - nameOffset)) return false;
      out.push_back({reinterpret_cast<const char*>(data + nameOffset), Read32(e + 4), Read32(e + 8), Read32(e + 12),
                     Read32(e + 16), e[20]});
    }
    return true;
  }
  return false;
}

// Semantic names are compared without regard to case, as HLSL does; the index, system value,
// component type, register and mask must be equal.
bool SameElement(const SignatureElement& a, const SignatureElement& b) {
  return _stricmp(a.name.c_str(), b.name.c_str()) == 0 && a.index == b.index && a.systemValue == b.systemValue &&
         a.componentType == b.componentType && a.reg == b.reg && a.mask == b.mask;
}

// A pixel shader links behind a vertex shader when its inputs are the vertex shader's
// outputs from the first on, register for register (trailing outputs may go unread).
// `exact` also asks for the same number of elements.
::testing::AssertionResult Links(int vsSlot, const CodeSlot& vs, const char* psName, const CodeSlot& ps, bool exact) {
  std::vector<SignatureElement> out, in;
  if (!ReadSignature(vs, "OSGN", out)) return ::testing::AssertionFailure() << "no OSGN in VS " << vsSlot;
  if (!ReadSignature(ps, "ISGN", in)) return ::testing::AssertionFailure() << "no ISGN in PS " << psName;
  // Comes before the loop because the loop indexes both lists by the pixel shader's count.
  if (in.size() > out.size() || (exact && in.size() != out.size())) {
    return ::testing::AssertionFailure() << "VS " << vsSlot << " writes " << out.size() << " elements, PS " << psName
                                         << " reads " << in.size();
  }
  // Compares by position: element i of one stage must be element i of the other. A pixel shader
  // that skips an output in the middle is refused even if the names it does read exist.
  for (size_t i = 0; i < in.size(); ++i) {
    if (!SameElement(out[i], in[i])) {
      return ::testing::AssertionFailure() << "VS " << vsSlot << " / PS " << psName << ": element " << i << " "
                                           << out[i].name << out[i].index << " r" << out[i].reg << " vs "
                                           << in[i].name << in[i].index << " r" << in[i].reg;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ZkD3D11ShaderPack, StageSignaturesLink) {
  const std::vector<CodeSlot>& base = BaseSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  // The comparison sees a mismatch: a transfer pixel shader behind a 2D vertex shader.
  EXPECT_FALSE(Links(kBaseVS, base[kBaseVS], "257", base[kTransferPS], false));
  // Every base vertex shader feeds every 2D pixel shader, element for element.
  for (int vs = kBaseVS; vs < kBaseVS + 7; ++vs) {
    // Runs over slots 7 to 244, the untextured and textured shaders together, so 7 * 238 = 1666
    // pairs are linked.
    for (int ps = kUntexturedPS; ps < kMaskPS; ++ps) {
      ASSERT_TRUE(Links(vs, base[vs], std::to_string(ps).c_str(), base[ps], true));
    }
  }
  // The mask and transfer pixel shaders and every channel-mix shader run behind both
  // transfer vertex shaders.
  const std::vector<CodeSlot>& mix = ChannelMixSlots();
  for (int vs : {kTransferVS, kTransfer8VS}) {
    // Slots 245 to 254: both masks and the eight channel masks.
    for (int ps = kMaskPS; ps < kTransferVS; ++ps) {
      // The element counts must be equal only behind the plain transfer shader. Behind the one
      // with eight coordinate pairs, trailing outputs may go unread, so matching from the first
      // element on is enough.
      ASSERT_TRUE(Links(vs, base[vs], std::to_string(ps).c_str(), base[ps], vs == kTransferVS));
    }
    ASSERT_TRUE(Links(vs, base[vs], "257", base[kTransferPS], vs == kTransferVS));
    for (int i = 0; i < kChannelMixSlots; ++i) {
      ASSERT_TRUE(Links(vs, base[vs], ("mix " + std::to_string(i)).c_str(), mix[i], vs == kTransferVS));
    }
  }
}

// Every standard 3D vertex shader reads what format VERTEX3D's layout feeds (the base vertex
// shader of format 5), writes no more than the 16 output registers of shader model 4 (a
// device refuses to link more and draws nothing), and feeds every standard 3D pixel shader.
TEST(ZkD3D11ShaderPack, Standard3DSignaturesLink) {
  const std::vector<CodeSlot>& base = BaseSlots();
  const std::vector<CodeSlot>& std3d = Standard3DSlots();
  ASSERT_EQ(std3d.size(), size_t(kStandard3DSlots));
  std::vector<SignatureElement> vertex3D, input, output;
  // Slot 5 stands for the layout with one position, a normal, two colours and two coordinate
  // pairs. InputLayoutsBuildAgainstVertexShaders builds that layout against the same shader, which
  // ties the two checks together.
  ASSERT_TRUE(ReadSignature(base[kBaseVS + 5], "ISGN", vertex3D));
  std::vector<int> pixelSlots;
  for (int slot = 0; slot < kStandard3DSlots; ++slot) {
    // Collected once, before the pair loop: 174 vertex and 2648 pixel shaders make 460752 pairs,
    // so the work inside the inner loop counts.
    if (!IsStandard3DVertexSlot(slot)) pixelSlots.push_back(slot);
  }
  for (int vs = 0; vs < kStandard3DSlots; ++vs) {
    if (!IsStandard3DVertexSlot(vs)) continue;
    ASSERT_TRUE(ReadSignature(std3d[vs], "ISGN", input)) << "VS " << vs;
    // Equal counts are required before the loop below, which indexes vertex3D by the input's size.
    ASSERT_EQ(input.size(), vertex3D.size()) << "VS " << vs;
    for (size_t e = 0; e < input.size(); ++e) ASSERT_TRUE(SameElement(input[e], vertex3D[e])) << "VS " << vs;
    ASSERT_TRUE(ReadSignature(std3d[vs], "OSGN", output)) << "VS " << vs;
    // Registers are numbered from 0, so 15 is the last one allowed.
    for (const SignatureElement& e : output) ASSERT_LT(e.reg, 16u) << "VS " << vs << " " << e.name << e.index;
    for (int ps : pixelSlots) ASSERT_TRUE(Links(vs, std3d[vs], std::to_string(ps).c_str(), std3d[ps], true));
  }
}

// Every model vertex shader writes no more than the 16 output registers of shader model 4 and
// feeds every model pixel shader.
TEST(ZkD3D11ShaderPack, ModelStageSignaturesLink) {
  const std::vector<CodeSlot>& model = ModelSlots();
  ASSERT_EQ(model.size(), size_t(kModelSlots));
  std::vector<int> vertex, pixel;
  for (int i = 0; i < kModelSlots; ++i) {
    // Unused records are dropped first, since they have no code and ModelRecordIsVertex does not
    // look at use.
    if (!ModelRecordUnused(i)) (ModelRecordIsVertex(i) ? vertex : pixel).push_back(i);
  }
  std::vector<SignatureElement> output;
  for (int vs : vertex) {
    ASSERT_TRUE(ReadSignature(model[vs], "OSGN", output)) << "VS " << vs;
    for (const SignatureElement& e : output) ASSERT_LT(e.reg, 16u) << "VS " << vs << " " << e.name << e.index;
    // Not exact: a model pixel shader may read only the first few outputs of the vertex shader.
    for (int ps : pixel) ASSERT_TRUE(Links(vs, model[vs], std::to_string(ps).c_str(), model[ps], false));
  }
}

// The lit tables are keyed by the shadow key outermost: every record of their second half
// (shadow maps in use) is another shader than its twin in the first half, which reads no map.
TEST(ZkD3D11ShaderPack, ModelShadowKeyChangesTheLitShaders) {
  const std::vector<CodeSlot>& model = ModelSlots();
  ASSERT_EQ(model.size(), size_t(kModelSlots));
  for (int t : {MST_VS_PIXEL_LIT, MST_PS_PIXEL_LIT_TOON1, MST_PS_PIXEL_LIT_TOON2, MST_PS_PIXEL_LIT, MST_VS_LIT,
                MST_PS_LIT_TOON1, MST_PS_LIT_TOON2, MST_PS_LIT}) {
    const ModelShaderTable& table = g_ModelShaderTables[t];
    // The outermost key splits the table in two equal halves, so entry e and entry half + e differ
    // in the shadow key alone.
    const int half = table.records / 2;
    for (int e = 0; e < half; ++e) {
      const CodeSlot& plain = model[size_t(table.first + e)];
      const CodeSlot& shadowed = model[size_t(table.first + half + e)];
      ASSERT_GT(shadowed.size, 4u) << table.name << " " << half + e;
      // The sizes are compared first, so the byte comparison never reads beyond the shorter code.
      // Different sizes already prove the shaders different.
      EXPECT_FALSE(plain.size == shadowed.size && std::memcmp(plain.code, shadowed.code, plain.size) == 0)
          << table.name << " " << e;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Device.

template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  // Copying is off because two holders of one pointer would both release it.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
  // Meant for out parameters: it releases what is held and then hands out the empty pointer to be
  // filled. Taking the address of a live holder just to read it therefore loses the object; use
  // the plain pointer conversion for that.
  T** operator&() {
    Reset();
    return &p;
  }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// The test framework builds a fresh fixture for each test, so each one gets its own device and no
// state carries over from another.
class ZkD3D11ShaderDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // Asks for a hardware device of level 11_1 or 11_0 with no software fallback, so the device
    // tests fail on a machine without one. The single-threaded flag means the device may be used
    // from one thread only.
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                                   levels, 2, D3D11_SDK_VERSION, &device_, nullptr, &context_);
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  }

  Com<ID3D11Device> device_;
  // Declared after the device so that it is destroyed before it, members being torn down in
  // reverse order.
  Com<ID3D11DeviceContext> context_;
};

// Applies to the base pack only: slots 0 to 6 plus the two transfer shaders, 255 and 256, which
// lie between pixel shaders.
bool IsVertexSlot(int slot) { return slot < 7 || slot == kTransferVS || slot == kTransfer8VS; }

TEST_F(ZkD3D11ShaderDevice, EveryBaseSlotCreates) {
  const std::vector<CodeSlot>& base = BaseSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  int created = 0;
  for (int i = 0; i < kBaseSlots; ++i) {
    HRESULT hr;
    if (IsVertexSlot(i)) {
      Com<ID3D11VertexShader> vs;
      hr = device_->CreateVertexShader(base[i].code, base[i].size, nullptr, &vs);
    } else {
      Com<ID3D11PixelShader> ps;
      hr = device_->CreatePixelShader(base[i].code, base[i].size, nullptr, &ps);
    }
    EXPECT_TRUE(SUCCEEDED(hr)) << "base slot " << i << ": " << std::hex << hr;
    // Adds 1 for a success and 0 otherwise, so the final comparison shows how many slots failed in
    // all.
    created += SUCCEEDED(hr);
  }
  EXPECT_EQ(created, kBaseSlots);
}

TEST_F(ZkD3D11ShaderDevice, EveryChannelMixSlotCreates) {
  const std::vector<CodeSlot>& mix = ChannelMixSlots();
  ASSERT_EQ(mix.size(), size_t(kChannelMixSlots));
  for (int i = 0; i < kChannelMixSlots; ++i) {
    Com<ID3D11PixelShader> ps;
    HRESULT hr = device_->CreatePixelShader(mix[i].code, mix[i].size, nullptr, &ps);
    EXPECT_TRUE(SUCCEEDED(hr)) << "channel-mix slot " << i << ": " << std::hex << hr;
  }
}

TEST_F(ZkD3D11ShaderDevice, EveryStandard3DSlotCreates) {
  const std::vector<CodeSlot>& slots = Standard3DSlots();
  ASSERT_EQ(slots.size(), size_t(kStandard3DSlots));
  for (int i = 0; i < kStandard3DSlots; ++i) {
    HRESULT hr;
    if (IsStandard3DVertexSlot(i)) {
      Com<ID3D11VertexShader> vs;
      hr = device_->CreateVertexShader(slots[i].code, slots[i].size, nullptr, &vs);
    } else {
      Com<ID3D11PixelShader> ps;
      hr = device_->CreatePixelShader(slots[i].code, slots[i].size, nullptr, &ps);
    }
    // Fatal, unlike in the base test: with 2822 slots, one broken pack would flood the log.
    ASSERT_TRUE(SUCCEEDED(hr)) << "standard 3D slot " << i << ": " << std::hex << hr;
  }
}

// Every used record of the model pack creates; every model vertex shader takes the input
// layout of its vertex kind and tangent frame.
TEST_F(ZkD3D11ShaderDevice, EveryModelRecordCreates) {
  const std::vector<CodeSlot>& model = ModelSlots();
  ASSERT_EQ(model.size(), size_t(kModelSlots));
  const DXGI_FORMAT f3 = DXGI_FORMAT_R32G32B32_FLOAT, f4 = DXGI_FORMAT_R32G32B32A32_FLOAT,
                    c = DXGI_FORMAT_R8G8B8A8_UNORM, u = DXGI_FORMAT_R8G8B8A8_UINT;
  // Builds the element list step by step, since each kind adds to the one before. The common part
  // is 64 bytes, the tangent frame adds 24, and each set of blend indices and weights adds 4 + 16
  // = 20. Kind 2 with tangents thus ends at 88 + 40 = 128 bytes.
  auto layoutOf = [&](int tangent, int kind) {
    auto E = [](const char* name, UINT index, DXGI_FORMAT format, UINT offset) {
      return D3D11_INPUT_ELEMENT_DESC{name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
    };
    std::vector<D3D11_INPUT_ELEMENT_DESC> e = {E("POSITION", 0, f3, 0), E("NORMAL", 0, f3, 12),
                                               E("COLOR", 0, c, 24),    E("COLOR", 1, c, 28),
                                               E("TEXCOORD", 0, f4, 32), E("TEXCOORD", 1, f4, 48)};
    // Offset at which the blend data starts; it moves from 64 to 88 when the tangent and binormal
    // are put in front.
    UINT b = 64;
    if (tangent) e.push_back(E("TANGENT", 0, f3, 64)), e.push_back(E("BINORMAL", 0, f3, 76)), b = 88;
    if (kind >= 1) e.push_back(E("BLENDINDICES", 0, u, b)), e.push_back(E("BLENDWEIGHT", 0, f4, b + 4));
    if (kind >= 2) e.push_back(E("BLENDINDICES", 1, u, b + 20)), e.push_back(E("BLENDWEIGHT", 1, f4, b + 24));
    return e;
  };
  // Which (kind, tangent) a vertex record of each vertex table reads.
  auto vertexKeys = [](int record, int* kind, int* tangent) {
    for (int t = 0; t < MODEL_SHADER_TABLES; ++t) {
      const ModelShaderTable& table = g_ModelShaderTables[t];
      int e = record - table.first;
      if (e < 0 || e >= table.records) continue;
      // Strips the lit table's 20 innermost entries per key before the fog step. Entry 250 becomes
      // 12, then 3 after the division by 4, which reads as tangent 1 and kind 1.
      if (t == MST_VS_LIT) e /= 20;
      // The shadow-map table has no fog key, so dividing there would mix up its kinds.
      if (t != MST_VS_SHADOW_MAP) e /= 4;  // fog
      *tangent = e % 2;
      *kind = e / 2 % 3;
    }
  };
  int created = 0, used = 0;
  for (int i = 0; i < kModelSlots; ++i) {
    if (ModelRecordUnused(i)) continue;
    ++used;
    HRESULT hr;
    if (ModelRecordIsVertex(i)) {
      Com<ID3D11VertexShader> vs;
      hr = device_->CreateVertexShader(model[i].code, model[i].size, nullptr, &vs);
      int kind = 0, tangent = 0;
      vertexKeys(i, &kind, &tangent);
      // Held in a variable because the call below gets a bare pointer to the elements.
      const auto elements = layoutOf(tangent, kind);
      Com<ID3D11InputLayout> layout;
      // The device compares the elements with the shader's input signature and refuses a layout
      // that lacks an input the shader reads, so a wrong kind or tangent from vertexKeys shows up
      // here.
      EXPECT_TRUE(SUCCEEDED(device_->CreateInputLayout(elements.data(), UINT(elements.size()), model[i].code,
                                                       model[i].size, &layout)))
          << "model record " << i << " kind " << kind << " tangent " << tangent;
    } else {
      Com<ID3D11PixelShader> ps;
      hr = device_->CreatePixelShader(model[i].code, model[i].size, nullptr, &ps);
    }
    EXPECT_TRUE(SUCCEEDED(hr)) << "model record " << i << ": " << std::hex << hr;
    created += SUCCEEDED(hr);
  }
  EXPECT_EQ(created, used);
}

// The input layouts of the vertex formats and of the blit, built against the base and
// transfer vertex shaders' input signatures (colours as B8G8R8A8, the BGRA-capable device).
TEST_F(ZkD3D11ShaderDevice, InputLayoutsBuildAgainstVertexShaders) {
  const DXGI_FORMAT c = DXGI_FORMAT_B8G8R8A8_UNORM, f2 = DXGI_FORMAT_R32G32_FLOAT, f3 = DXGI_FORMAT_R32G32B32_FLOAT,
                    f4 = DXGI_FORMAT_R32G32B32A32_FLOAT;
  auto E = [](const char* name, UINT index, DXGI_FORMAT format, UINT offset) {
    return D3D11_INPUT_ELEMENT_DESC{name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
  };
  // The index is the vertex format and also the base slot of its vertex shader, so the rows must
  // stay in slot order. Offsets are written out: in row 2 the 16-byte position and two 4-byte
  // colours put the first coordinate pair at 24.
  const std::vector<D3D11_INPUT_ELEMENT_DESC> layouts[] = {
      {E("POSITION", 0, f4, 0), E("COLOR", 0, c, 16)},
      {E("POSITION", 0, f4, 0), E("COLOR", 0, c, 16), E("TEXCOORD", 0, f2, 20)},
      {E("POSITION", 0, f4, 0), E("COLOR", 0, c, 16), E("COLOR", 1, c, 20), E("TEXCOORD", 0, f2, 24),
       E("TEXCOORD", 1, f2, 32)},
      {E("POSITION", 0, f3, 0), E("COLOR", 0, c, 12)},
      {E("POSITION", 0, f3, 0), E("COLOR", 0, c, 12), E("TEXCOORD", 0, f2, 16)},
      {E("POSITION", 0, f3, 0), E("NORMAL", 0, f3, 12), E("COLOR", 0, c, 24), E("COLOR", 1, c, 28),
       E("TEXCOORD", 0, f2, 32), E("TEXCOORD", 1, f2, 40)},
      {E("POSITION", 0, f3, 0), E("POSITION", 1, f4, 12), E("NORMAL", 0, f3, 28), E("TANGENT", 0, f3, 40),
       E("BINORMAL", 0, f3, 52), E("COLOR", 0, c, 64), E("COLOR", 1, c, 68), E("TEXCOORD", 0, f2, 72),
       E("TEXCOORD", 1, f2, 80)},
  };
  const std::vector<CodeSlot>& base = BaseSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  for (int format = 0; format < 7; ++format) {
    Com<ID3D11InputLayout> layout;
    const auto& elements = layouts[format];
    HRESULT hr = device_->CreateInputLayout(elements.data(), UINT(elements.size()), base[kBaseVS + format].code,
                                            base[kBaseVS + format].size, &layout);
    EXPECT_TRUE(SUCCEEDED(hr)) << "vertex format " << format << ": " << std::hex << hr;
  }
  const std::vector<D3D11_INPUT_ELEMENT_DESC> transfer = {E("POSITION", 0, f2, 0), E("TEXCOORD", 0, f2, 8),
                                                          E("TEXCOORD", 1, f2, 16)};
  std::vector<D3D11_INPUT_ELEMENT_DESC> transfer8 = {E("POSITION", 0, f2, 0)};
  // Eight pairs of 8 bytes behind the 8-byte position; the last one starts at 8 + 56 = 64, which
  // makes a vertex of 72 bytes.
  for (UINT i = 0; i < 8; ++i) transfer8.push_back(E("TEXCOORD", i, f2, 8 + 8 * i));
  // Used for both creations below; taking its address the second time releases the first layout.
  Com<ID3D11InputLayout> layout;
  EXPECT_TRUE(SUCCEEDED(device_->CreateInputLayout(transfer.data(), UINT(transfer.size()), base[kTransferVS].code,
                                                   base[kTransferVS].size, &layout)));
  EXPECT_TRUE(SUCCEEDED(device_->CreateInputLayout(transfer8.data(), UINT(transfer8.size()),
                                                   base[kTransfer8VS].code, base[kTransfer8VS].size, &layout)));
}

// ---------------------------------------------------------------------------------------
// Draws. A small R8G8B8A8 target, blending off, point sampling; each case draws one quad and
// reads pixels back.

struct RGBA {
  // Plain ints rather than bytes, so that the differences in Near can go negative.
  int r, g, b, a;
};
constexpr RGBA kCleared = {1, 2, 3, 4};  // the clear colour, in bytes: a dropped pixel keeps it

// Lets a failed EXPECT_PRED2 print the colours as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const RGBA& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Allows one step per channel for rounding on the way through floats: 200 * 128 / 255 is 100.39,
// and a device may land on either side of a half.
bool Near(const RGBA& a, const RGBA& b) {
  return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && std::abs(a.a - b.a) <= 1;
}

// Gives 0xAARRGGBB, which on a little-endian machine lies in memory as blue, green, red, alpha and
// so matches the B8G8R8A8 vertex element. {51, 102, 204, 255} becomes 0xFF3366CC.
uint32_t PackColor(RGBA c) { return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

class ZkD3D11ShaderDraw : public ZkD3D11ShaderDevice {
 protected:
  static constexpr int kSize = 32;

  void SetUp() override {
    ZkD3D11ShaderDevice::SetUp();
    // A fatal failure in the base SetUp only leaves that function. Without this check the code
    // below would call through a null device.
    if (HasFatalFailure()) return;
    D3D11_TEXTURE2D_DESC td = {};
    td.Width = td.Height = kSize;
    td.MipLevels = td.ArraySize = 1;
    td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_RENDER_TARGET;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&td, nullptr, &target_)));
    ASSERT_TRUE(SUCCEEDED(device_->CreateRenderTargetView(target_, nullptr, &targetView_)));
    // The same description serves for the staging copy, which keeps size and format equal as
    // CopyResource needs. A staging texture may have no bind flags and needs CPU read access to be
    // mapped.
    td.Usage = D3D11_USAGE_STAGING;
    td.BindFlags = 0;
    td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ASSERT_TRUE(SUCCEEDED(device_->CreateTexture2D(&td, nullptr, &staging_)));

    D3D11_SAMPLER_DESC sd = {};
    // Point filtering with clamping returns texels unblended, so the expected values can be worked
    // out from single texels.
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.MaxAnisotropy = 1;
    sd.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sd.MaxLOD = D3D11_FLOAT32_MAX;
    ASSERT_TRUE(SUCCEEDED(device_->CreateSamplerState(&sd, &sampler_)));
    D3D11_RASTERIZER_DESC rd = {};
    rd.FillMode = D3D11_FILL_SOLID;
    // With culling off, the winding of the strips below does not matter.
    rd.CullMode = D3D11_CULL_NONE;
    rd.DepthClipEnable = TRUE;
    ASSERT_TRUE(SUCCEEDED(device_->CreateRasterizerState(&rd, &rasterizer_)));

    // VS b1 (256 bytes): the inverse area viewport of the whole target at 0, identity
    // projection, view and world (stored transposed: one column of the row-vector matrix a row).
    float vsBase[64] = {};
    // Each row is multiplied with (x, y, z, 1). At a width of 32, x = 8 gives 8 * 0.0625 - 1 =
    // -0.5, which the viewport maps back to pixel edge 8; y has the opposite sign because screen
    // rows count downwards.
    const float inverseViewport[16] = {2.0f / kSize, 0, 0, -1, 0, -2.0f / kSize, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(vsBase, inverseViewport, sizeof(inverseViewport));
    // A step of 5 floats walks the diagonal of a matrix with four floats a row. The projection has
    // four rows; view and world have three rows each, 12 floats, so the world starts at 32 + 12 =
    // 44.
    for (int i = 0; i < 4; ++i) vsBase[16 + i * 5] = 1.0f;        // projection, bytes 64-127
    for (int i = 0; i < 3; ++i) vsBase[32 + i * 5] = 1.0f;        // view rows, bytes 128-175
    for (int i = 0; i < 3; ++i) vsBase[44 + i * 5] = 1.0f;        // world rows, bytes 176-223
    vsBase_ = MakeConstants(vsBase, sizeof(vsBase));
    // Starts out as zeros, and a draw that passes no pixel constants leaves the contents alone.
    psBase_ = MakeConstants(nullptr, 64);
  }

  // Null data means a zero-filled buffer. The size must be a multiple of 16, as Direct3D 11 asks
  // of constant buffers. The buffer returned is borrowed: buffers_ holds the reference until
  // TearDown.
  ID3D11Buffer* MakeConstants(const void* data, UINT size) {
    D3D11_BUFFER_DESC bd = {};
    bd.ByteWidth = size;
    bd.Usage = D3D11_USAGE_DEFAULT;
    bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    std::vector<uint8_t> zeros(size);
    D3D11_SUBRESOURCE_DATA init = {data ? data : zeros.data(), 0, 0};
    ID3D11Buffer* buffer = nullptr;
    EXPECT_TRUE(SUCCEEDED(device_->CreateBuffer(&bd, &init, &buffer)));
    buffers_.push_back(buffer);
    return buffer;
  }

  // Releases the raw pointers collected during the test. It runs before the fixture's members are
  // destroyed, so the device is still alive at this point.
  void TearDown() override {
    for (ID3D11Buffer* b : buffers_) b->Release();
    for (IUnknown* o : objects_) o->Release();
  }

  // A texture of w x 1 texels (4 bytes each, or 1 byte each for R8) and its view.
  ID3D11ShaderResourceView* MakeTexture(const std::vector<uint8_t>& bytes, DXGI_FORMAT format, UINT width) {
    D3D11_TEXTURE2D_DESC td = {};
    td.Width = width;
    td.Height = 1;
    td.MipLevels = td.ArraySize = 1;
    td.Format = format;
    td.SampleDesc.Count = 1;
    td.Usage = D3D11_USAGE_DEFAULT;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The texture is a single row, so the row pitch is simply the number of bytes; the caller has
    // to pass width times the texel size.
    D3D11_SUBRESOURCE_DATA init = {bytes.data(), UINT(bytes.size()), 0};
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    EXPECT_TRUE(SUCCEEDED(device_->CreateTexture2D(&td, &init, &texture)));
    if (!texture) return nullptr;
    EXPECT_TRUE(SUCCEEDED(device_->CreateShaderResourceView(texture, nullptr, &view)));
    // Both the texture and its view are recorded for TearDown, so callers use the returned view
    // without releasing it.
    objects_.push_back(texture);
    if (view) objects_.push_back(view);
    return view;
  }

  ID3D11Buffer* MakeVertices(const void* data, UINT size) {
    D3D11_BUFFER_DESC bd = {};
    bd.ByteWidth = size;
    bd.Usage = D3D11_USAGE_DEFAULT;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    D3D11_SUBRESOURCE_DATA init = {data, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    EXPECT_TRUE(SUCCEEDED(device_->CreateBuffer(&bd, &init, &buffer)));
    buffers_.push_back(buffer);
    return buffer;
  }

  // Draws a 4-vertex strip with the given base-pack (or channel-mix) shaders and layout.
  void Draw(const CodeSlot& vsCode, const CodeSlot& psCode, const std::vector<D3D11_INPUT_ELEMENT_DESC>& layout,
            const void* vertices, UINT stride, ID3D11ShaderResourceView* t0, ID3D11ShaderResourceView* t1,
            const float* psConstants) {
    // Shaders and layout are made anew for each draw and drop their references when the function
    // ends; the context keeps its own on whatever is still bound.
    Com<ID3D11VertexShader> vs;
    Com<ID3D11PixelShader> ps;
    Com<ID3D11InputLayout> il;
    ASSERT_TRUE(SUCCEEDED(device_->CreateVertexShader(vsCode.code, vsCode.size, nullptr, &vs)));
    ASSERT_TRUE(SUCCEEDED(device_->CreatePixelShader(psCode.code, psCode.size, nullptr, &ps)));
    ASSERT_TRUE(SUCCEEDED(device_->CreateInputLayout(layout.data(), UINT(layout.size()), vsCode.code, vsCode.size, &il)));
    ID3D11Buffer* vb = MakeVertices(vertices, stride * 4);
    // Copies the whole 64-byte buffer, so the caller's array must hold 16 floats.
    if (psConstants) context_->UpdateSubresource(psBase_, 0, nullptr, psConstants, 0, 0);

    const float clear[4] = {kCleared.r / 255.0f, kCleared.g / 255.0f, kCleared.b / 255.0f, kCleared.a / 255.0f};
    context_->ClearRenderTargetView(targetView_, clear);
    // A plain copy of the pointer, because taking the address of targetView_ itself would release
    // the view.
    ID3D11RenderTargetView* rtv = targetView_;
    context_->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp = {0, 0, float(kSize), float(kSize), 0, 1};
    context_->RSSetViewports(1, &vp);
    context_->RSSetState(rasterizer_);
    context_->IASetInputLayout(il);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    UINT offset = 0;
    context_->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    context_->VSSetShader(vs, nullptr, 0);
    context_->PSSetShader(ps, nullptr, 0);
    // Slot b0 is explicitly left empty; the base constants sit in b1 for both stages.
    ID3D11Buffer* vsBuffers[] = {nullptr, vsBase_};
    context_->VSSetConstantBuffers(0, 2, vsBuffers);
    ID3D11Buffer* psBuffers[] = {nullptr, psBase_};
    context_->PSSetConstantBuffers(0, 2, psBuffers);
    // A null view clears its slot, so a texture from the previous case cannot leak into a shader
    // that takes only one.
    ID3D11ShaderResourceView* views[] = {t0, t1};
    context_->PSSetShaderResources(0, 2, views);
    ID3D11SamplerState* samplers[] = {sampler_, sampler_};
    context_->PSSetSamplers(0, 2, samplers);
    context_->Draw(4, 0);
    // The target itself cannot be read by the CPU. The copy goes to the staging texture, and
    // mapping that without the do-not-wait flag blocks until the draw and the copy are done.
    context_->CopyResource(staging_, target_);
    D3D11_MAPPED_SUBRESOURCE m;
    ASSERT_TRUE(SUCCEEDED(context_->Map(staging_, 0, D3D11_MAP_READ, 0, &m)));
    pixels_.resize(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
      // Rows are found by the pitch the driver reports, which may be larger than the 32 * 4 = 128
      // bytes in use.
      const uint8_t* row = static_cast<const uint8_t*>(m.pData) + y * m.RowPitch;
      for (int x = 0; x < kSize; ++x) pixels_[y * kSize + x] = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
    }
    context_->Unmap(staging_, 0);
  }

  // Reads the copy taken by the last Draw; x and y must lie within 0 to 31, as nothing checks
  // them.
  RGBA Pixel(int x, int y) const { return pixels_[y * kSize + x]; }

  Com<ID3D11Texture2D> target_, staging_;
  Com<ID3D11RenderTargetView> targetView_;
  Com<ID3D11SamplerState> sampler_;
  Com<ID3D11RasterizerState> rasterizer_;
  ID3D11Buffer* vsBase_ = nullptr;
  ID3D11Buffer* psBase_ = nullptr;
  // Own one reference each to what MakeConstants and MakeVertices create; vsBase_ and psBase_ are
  // borrowed from here and must not be released separately.
  std::vector<ID3D11Buffer*> buffers_;
  std::vector<IUnknown*> objects_;
  std::vector<RGBA> pixels_;
};

// Puts every element in vertex buffer slot 0 with per-vertex data, the only kind Draw binds.
D3D11_INPUT_ELEMENT_DESC Element(const char* name, UINT index, DXGI_FORMAT format, UINT offset) {
  return D3D11_INPUT_ELEMENT_DESC{name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

// The 2D vertex shaders put a box given in screen pixels on exactly those pixels; the 3D
// base vertex shader goes through world, view and projection (identity here).
TEST_F(ZkD3D11ShaderDraw, BaseVertexShadersPlaceTheBox) {
  const std::vector<CodeSlot>& base = BaseSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  const RGBA color = {51, 102, 204, 255};
  // Float 5 is the alpha reference. At -1/255 it lies below any alpha, so the greater-than test
  // lets all pixels through.
  const float psConstants[16] = {0, 0, 0, 0, 0, -1.0f / 255.0f};  // alpha test off

  struct NoTex2D {
    float x, y, z, rhw;
    uint32_t color;
  };
  const uint32_t c = PackColor(color);
  // Strip order: top left, top right, bottom left, bottom right.
  const NoTex2D box2D[4] = {{8, 4, 0, 1, c}, {24, 4, 0, 1, c}, {8, 20, 0, 1, c}, {24, 20, 0, 1, c}};
  Draw(base[kBaseVS + 0], base[UntexturedSlot(0, 0)],
       {Element("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0), Element("COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 16)},
       box2D, sizeof(NoTex2D), nullptr, nullptr, psConstants);
  // A pixel is covered when its centre is: 8.5 to 23.5 lie within the box from 8 to 24, so 23 is
  // the last column and 19 the last row. The four checks after these two look one pixel outside
  // each side.
  EXPECT_PRED2(Near, Pixel(8, 4), color);
  EXPECT_PRED2(Near, Pixel(23, 19), color);
  EXPECT_PRED2(Near, Pixel(7, 4), kCleared);
  EXPECT_PRED2(Near, Pixel(24, 4), kCleared);
  EXPECT_PRED2(Near, Pixel(8, 3), kCleared);
  EXPECT_PRED2(Near, Pixel(8, 20), kCleared);

  // VERTEX_NOTEX_3D in NDC: the right half of the target.
  struct NoTex3D {
    float x, y, z;
    uint32_t color;
  };
  // Depth 0.5 keeps the box within the clip range of 0 to 1. The left edge at x = 0 falls on pixel
  // edge 16, so column 15 stays clear and column 16 is drawn.
  const NoTex3D box3D[4] = {{0, 1, 0.5f, c}, {1, 1, 0.5f, c}, {0, -1, 0.5f, c}, {1, -1, 0.5f, c}};
  Draw(base[kBaseVS + 3], base[UntexturedSlot(0, 0)],
       {Element("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0), Element("COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 12)},
       box3D, sizeof(NoTex3D), nullptr, nullptr, psConstants);
  EXPECT_PRED2(Near, Pixel(15, 10), kCleared);
  EXPECT_PRED2(Near, Pixel(16, 10), color);
  EXPECT_PRED2(Near, Pixel(31, 31), color);
}

// What the 2D pixel shaders compute, one full-target quad per case over 1x1 textures.
TEST_F(ZkD3D11ShaderDraw, PixelShadersCompute) {
  const std::vector<CodeSlot>& base = BaseSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  constexpr bool kDropped = true;
  const RGBA drawTexel = {200, 100, 50, 128};
  struct Case {
    const char* what;
    int slot;
    RGBA diffuse;
    RGBA blendTexel;
    // For the cross-fade, the last value is the share of the blend texture. For the wipe, the
    // third is the steepness and the fourth an offset added to the blend texture's alpha.
    float factor[4];
    int alphaRef;   // -1: off
    // Number of the comparison, as the case labels show: 1 never, 3 equal, 7 greater or equal.
    int alphaMode;  // variant 1 only
    RGBA expected;
    // When set, the expected colour is ignored and the pixel must still hold the clear colour.
    bool dropped;
  };
  // Some of the sums: black multiplied at alpha 128 leaves 255 - 128 = 127. The cross-fade gives
  // 200 * 0.75 + 20 * 0.25 = 155 and alpha 96 + 63.75, rounded to 160. The soft wipe scales alpha
  // by (128 / 255 - 0.25) * 2, about 0.504, so 128 becomes about 64. Textured premultiplied scales
  // the colour by the diffuse alpha alone (200 to 100), while the alpha takes both factors (128 to
  // 64).
  const Case cases[] = {
      {"untextured plain", UntexturedSlot(0, 0), {51, 102, 204, 255}, {}, {}, -1, 0, {51, 102, 204, 255}, false},
      {"untextured multiply", UntexturedSlot(1, 0), {0, 0, 0, 128}, {}, {}, -1, 0, {127, 127, 127, 128}, false},
      {"untextured inverted", UntexturedSlot(2, 0), {51, 102, 204, 255}, {}, {}, -1, 0, {204, 153, 51, 255}, false},
      {"untextured times four", UntexturedSlot(3, 0), {32, 64, 100, 255}, {}, {}, -1, 0, {128, 255, 255, 255}, false},
      {"untextured premultiplied", UntexturedSlot(4, 0), {200, 100, 50, 128}, {}, {}, -1, 0, {100, 50, 25, 128}, false},
      {"untextured alpha 0 against reference 0", UntexturedSlot(0, 0), {9, 9, 9, 0}, {}, {}, 0, 0, {}, kDropped},
      {"textured plain", TexturedSlot(0, 0, 0, 0, 0), {255, 255, 255, 255}, {}, {}, -1, 0, {200, 100, 50, 128}, false},
      {"textured times diffuse", TexturedSlot(0, 0, 0, 0, 0), {128, 255, 0, 255}, {}, {}, -1, 0, {100, 100, 0, 128}, false},
      {"textured opaque", TexturedSlot(0, 0, 0, 1, 0), {255, 255, 255, 200}, {}, {}, -1, 0, {200, 100, 50, 200}, false},
      {"textured colour multiply", TexturedSlot(0, 0, 1, 0, 0), {255, 255, 255, 255}, {}, {}, -1, 0, {255, 255, 255, 128}, false},
      {"textured premultiplied", TexturedSlot(0, 4, 0, 0, 0), {255, 255, 255, 128}, {}, {}, -1, 0, {100, 50, 25, 64}, false},
      {"textured inverted", TexturedSlot(0, 2, 0, 0, 0), {255, 255, 255, 255}, {}, {}, -1, 0, {55, 155, 205, 128}, false},
      {"greater: 128 passes 127", TexturedSlot(0, 0, 0, 0, 0), {255, 255, 255, 255}, {}, {}, 127, 0, {200, 100, 50, 128}, false},
      {"greater: 128 fails 128", TexturedSlot(0, 0, 0, 0, 0), {255, 255, 255, 255}, {}, {}, 128, 0, {}, kDropped},
      {"compare >=: 128 passes 128", TexturedSlot(0, 0, 0, 0, 1), {255, 255, 255, 255}, {}, {}, 128, 7, {200, 100, 50, 128}, false},
      {"compare >=: 128 fails 129", TexturedSlot(0, 0, 0, 0, 1), {255, 255, 255, 255}, {}, {}, 129, 7, {}, kDropped},
      {"compare ==: 128 passes 128", TexturedSlot(0, 0, 0, 0, 1), {255, 255, 255, 255}, {}, {}, 128, 3, {200, 100, 50, 128}, false},
      {"compare never", TexturedSlot(0, 0, 0, 0, 1), {255, 255, 255, 255}, {}, {}, 0, 1, {}, kDropped},
      {"cross-fade a quarter to the blend texture", TexturedSlot(1, 0, 0, 0, 0), {255, 255, 255, 255}, {20, 40, 60, 255},
       {1, 1, 1, 0.25f}, -1, 0, {155, 85, 52, 160}, false},
      {"wipe, soft edge", TexturedSlot(2, 0, 0, 0, 0), {255, 255, 255, 255}, {20, 40, 60, 128}, {0, 0, 2, -0.25f}, -1, 0,
       {200, 100, 50, 64}, false},
      {"wipe, hard edge passes", TexturedSlot(2, 0, 0, 1, 1), {255, 255, 255, 255}, {20, 40, 60, 128}, {0, 0, 1, 0}, 128, 7,
       {200, 100, 50, 128}, false},
      {"wipe, hard edge fails", TexturedSlot(2, 0, 0, 1, 1), {255, 255, 255, 255}, {20, 40, 60, 128}, {0, 0, 1, 0}, 129, 7,
       {}, kDropped},
      {"blend alpha multiply", TexturedSlot(3, 0, 0, 0, 0), {255, 255, 255, 255}, {20, 40, 60, 64}, {}, -1, 0,
       {200, 100, 50, 32}, false},
  };

  // Forty bytes without padding; the layout below repeats its offsets by hand, so a change here
  // needs the same change there.
  struct Blend2D {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float blendU, blendV, u, v;
  };
  const std::vector<D3D11_INPUT_ELEMENT_DESC> layout = {
      Element("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0), Element("COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 16),
      Element("COLOR", 1, DXGI_FORMAT_B8G8R8A8_UNORM, 20), Element("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 24),
      Element("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 32)};
  ID3D11ShaderResourceView* drawView =
      MakeTexture({uint8_t(drawTexel.r), uint8_t(drawTexel.g), uint8_t(drawTexel.b), uint8_t(drawTexel.a)},
                  DXGI_FORMAT_R8G8B8A8_UNORM, 1);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    const uint32_t d = PackColor(t.diffuse);
    const float s = float(kSize);
    const Blend2D quad[4] = {{0, 0, 0, 1, d, 0, 0, 0, 0, 0},
                             {s, 0, 0, 1, d, 0, 1, 0, 1, 0},
                             {0, s, 0, 1, d, 0, 0, 1, 0, 1},
                             {s, s, 0, 1, d, 0, 1, 1, 1, 1}};
    // Each case gets its own 1x1 blend texture, kept in objects_ until TearDown. Cases that do not
    // blend pass zeros.
    ID3D11ShaderResourceView* blendView = MakeTexture(
        {uint8_t(t.blendTexel.r), uint8_t(t.blendTexel.g), uint8_t(t.blendTexel.b), uint8_t(t.blendTexel.a)},
        DXGI_FORMAT_R8G8B8A8_UNORM, 1);
    // The reference goes into float 5 and is scaled like a colour byte, so 128 compares equal to a
    // texel alpha of 128.
    float constants[16] = {t.factor[0], t.factor[1], t.factor[2], t.factor[3], 0, t.alphaRef / 255.0f};
    int mode = t.alphaMode;
    // Copies the bits of the integer, because the shader reads this constant as an integer;
    // storing 7 as a float would put quite another bit pattern there.
    std::memcpy(&constants[8], &mode, 4);
    // The format-2 shader serves every case: its draw coordinates are the vertices' second pair.
    Draw(base[kBaseVS + 2], base[t.slot], layout, quad, sizeof(Blend2D), drawView, blendView, constants);
    // The quad fills the target with one colour, so any single pixel tells the result.
    EXPECT_PRED2(Near, Pixel(5, 7), t.dropped ? kCleared : t.expected) << "slot " << t.slot;
  }
}

// The blit's shaders: transfer, masks and a channel mix, over 4x1 textures on the first row.
TEST_F(ZkD3D11ShaderDraw, TransferAndMaskShadersCompute) {
  const std::vector<CodeSlot>& base = BaseSlots();
  const std::vector<CodeSlot>& mix = ChannelMixSlots();
  ASSERT_EQ(base.size(), size_t(kBaseSlots));
  ASSERT_EQ(mix.size(), size_t(kChannelMixSlots));
  const std::vector<uint8_t> source = {10, 20, 30, 255, 40, 50, 60, 200, 70, 80, 90, 100, 110, 120, 130, 0};
  // The 7 shows that a mask byte counts as set when it is anything but zero, not only at 255.
  const std::vector<uint8_t> maskBytes = {0, 255, 0, 7};
  // A mask-source Graph: its red channel is 0, 255, 0, 51 and its alpha 255, 0, 102, 255.
  const std::vector<uint8_t> maskGraph = {0, 9, 9, 255, 255, 9, 9, 0, 0, 9, 9, 102, 51, 9, 9, 255};
  ID3D11ShaderResourceView* sourceView = MakeTexture(source, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
  ID3D11ShaderResourceView* maskView = MakeTexture(maskBytes, DXGI_FORMAT_R8_UNORM, 4);
  ID3D11ShaderResourceView* maskGraphView = MakeTexture(maskGraph, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
  // The texel unchanged, as a plain transfer should deliver it.
  auto S = [&](int i) { return RGBA{source[i * 4], source[i * 4 + 1], source[i * 4 + 2], source[i * 4 + 3]}; };
  // The channel masks keep the source colour and replace the alpha, which this builds from the
  // texel and the expected value.
  auto WithAlpha = [&](int i, int a) { return RGBA{source[i * 4], source[i * 4 + 1], source[i * 4 + 2], a}; };
  constexpr RGBA X = kCleared;
  struct Case {
    const char* what;
    // A pointer, since the shaders come from two different packs.
    const CodeSlot* ps;
    ID3D11ShaderResourceView* second;
    RGBA expected[4];
  };
  // The channel mask writes 255 minus the mask channel as alpha, so 102 gives 153 and 51 gives
  // 204; the reversed form writes the channel itself. The source alpha plays no part: texel 1 has
  // 200 and still ends at 255. In the last mix, texel 1 (40, 50, 60, 200) becomes (200, 200, 40,
  // 50).
  const Case cases[] = {
      {"transfer", &base[kTransferPS], nullptr, {S(0), S(1), S(2), S(3)}},
      {"mask: drawn where the byte is 0", &base[kMaskPS], maskView, {S(0), X, S(2), X}},
      {"reversed mask: drawn where it is not", &base[kMaskReversePS], maskView, {X, S(1), X, S(3)}},
      {"channel mask, alpha", &base[kChannelMaskPS + 0], maskGraphView,
       {WithAlpha(0, 0), WithAlpha(1, 255), WithAlpha(2, 153), WithAlpha(3, 0)}},
      {"channel mask, red", &base[kChannelMaskPS + 1], maskGraphView,
       {WithAlpha(0, 255), WithAlpha(1, 0), WithAlpha(2, 255), WithAlpha(3, 204)}},
      {"reversed channel mask, red", &base[kChannelMaskPS + 4 + 1], maskGraphView,
       {WithAlpha(0, 0), WithAlpha(1, 255), WithAlpha(2, 0), WithAlpha(3, 51)}},
      {"channel mix blue, green, red, alpha", &mix[ChannelMixSlot(2, 1, 0, 3, 0)], nullptr,
       {{30, 20, 10, 255}, {60, 50, 40, 200}, {90, 80, 70, 100}, {130, 120, 110, 0}}},
      {"channel mix alpha, alpha, red, green (PMA)", &mix[ChannelMixSlot(3, 3, 0, 1, 1)], nullptr,
       {{255, 255, 10, 20}, {200, 200, 40, 50}, {100, 100, 70, 80}, {0, 0, 110, 120}}},
  };
  struct Transfer {
    float x, y, u0, v0, u1, v1;
  };
  // NDC quad over the first row of the target (4 pixels wide, 1 high), both pairs 0..1.
  const float right = -1.0f + 2.0f * 4 / kSize, bottom = 1.0f - 2.0f / kSize;
  // The right edge is -1 + 8 / 32 = -0.75 and the bottom 1 - 2 / 32 = 0.9375. Four pixels over u
  // from 0 to 1 sample at 0.125, 0.375, 0.625 and 0.875, the centres of the four texels, so pixel
  // x shows texel x.
  const Transfer quad[4] = {{-1, 1, 0, 0, 0, 0}, {right, 1, 1, 0, 1, 0}, {-1, bottom, 0, 1, 0, 1}, {right, bottom, 1, 1, 1, 1}};
  const std::vector<D3D11_INPUT_ELEMENT_DESC> layout = {Element("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0),
                                                        Element("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 8),
                                                        Element("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 16)};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // No pixel constants are passed, so the zeros from SetUp stay in place for all cases.
    Draw(base[kTransferVS], *t.ps, layout, quad, sizeof(Transfer), sourceView, t.second, nullptr);
    for (int x = 0; x < 4; ++x) EXPECT_PRED2(Near, Pixel(x, 0), t.expected[x]) << "pixel " << x;
    // The neighbours to the right and below must stay clear, which shows that the quad covers no
    // more than its four pixels.
    EXPECT_PRED2(Near, Pixel(4, 0), kCleared);
    EXPECT_PRED2(Near, Pixel(0, 1), kCleared);
  }
}

}  // namespace
