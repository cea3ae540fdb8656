// String conversion of texts with long ASCII runs (which are copied a block at a time) set
// against the same texts converted one character at a time: every format pair, every
// destination size, unit limits, sources at every alignment, and texts that end at a guard
// page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkCharTestSupport.h"

using zktest::Encode;
using zktest::GuardedBuffer;

namespace {

using Bytes = std::vector<uint8_t>;

class ZkCharAsciiRun : public ::testing::Test {
 protected:
  void SetUp() override { zktest::UseTestCodePages(); }
};

constexpr int32_t kSources[] = {TCF_UTF8,     TCF_UTF16LE,      TCF_UTF16BE,         TCF_UTF32LE, TCF_UTF32BE,
                                TCF_SHIFTJIS, TCF_WINDOWS_1252, TCF_ISO_IEC_8859_15, TCF_ASCII};
constexpr int32_t kTargets[] = {TCF_UTF8,         TCF_UTF16LE,         TCF_UTF16BE, TCF_UTF32LE,
                                TCF_UTF32BE,      TCF_SHIFTJIS,        TCF_GB2312,  TCF_WINDOWS_1252,
                                TCF_ISO_IEC_8859_15, TCF_ASCII};

bool IsDirectFormat(int32_t f) {
  return f == TCF_SHIFTJIS || f == TCF_UTF8 || f == TCF_UTF16LE || f == TCF_UTF16BE || f == TCF_UTF32LE ||
         f == TCF_UTF32BE;
}

// Characters other than ASCII that the test can write in a source format.
std::u32string OthersOf(int32_t format) {
  if (format == TCF_SHIFTJIS) return U"\u3042\uFF71\u30BD";
  if (format == TCF_WINDOWS_1252 || format == TCF_ISO_IEC_8859_15 || format == TCF_ASCII) return U"\u00E9\u00A9";
  return U"\u00E9\u3042\uFF71\U0001F600\u20AC";
}

// A text of ASCII runs of lengths around the block size, with other characters between.
std::u32string MakeText(int32_t format, uint32_t seed) {
  static const int kRuns[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 64, 100};
  const std::u32string others = OthersOf(format);
  std::u32string text;
  uint32_t r = seed * 2654435761u + 12345;
  auto next = [&] {
    r = r * 1103515245u + 12345u;
    return r >> 8;
  };
  for (int piece = 0; piece < 5; piece++) {
    const int run = kRuns[next() % (sizeof kRuns / sizeof kRuns[0])];
    for (int i = 0; i < run; i++) text.push_back(char32_t(0x20 + next() % 0x5F));
    if (next() % 4 != 0) text.push_back(others[next() % others.size()]);
  }
  // Control characters and DEL are ASCII too.
  text.push_back(char32_t(1));
  text.push_back(char32_t(0x7F));
  return text;
}

// One character converted alone: its bytes in the target (empty when dropped), and whether
// the exact conversion refuses it.
struct CharResult {
  Bytes bytes;
  bool refused;
};

CharResult ConvertOne(char32_t c, int32_t from, int32_t to) {
  Bytes source = Encode(from, std::u32string(1, c));
  const int32_t unit = GetCodeUnitSize(from);
  const int32_t units = int32_t(source.size()) / unit - 1;
  const int32_t term = GetCodeUnitSize(to);
  uint8_t out[64];
  const int32_t n = ConvertCodeString(source.data(), units, from, out, sizeof out, to);
  uint8_t exact[64];
  const int32_t e = ConvertCodeStringExact(source.data(), units, from, exact, sizeof exact, to);
  return {Bytes(out, out + (n > term ? n - term : 0)), e < 0};
}

// What converting the characters gives, put together from the characters one by one: a
// direct converter skips what does not fit and goes on, the general path stops there and
// also once only the terminator fits. Returns the result and fills `want` (terminator
// included) when the destination is not null.
int32_t Expected(const std::vector<CharResult>& chars, int32_t from, int32_t to, bool toDest, uint64_t destBytes,
                 bool exact, Bytes* want) {
  const uint64_t term = uint64_t(GetCodeUnitSize(to));
  const bool direct = IsDirectFormat(from) && (IsDirectFormat(to) || to == TCF_ASCII);
  want->clear();
  if (toDest && destBytes < term) return 0;
  uint64_t used = 0;
  for (const CharResult& c : chars) {
    if (exact && c.refused) return -1;
    if (c.bytes.empty()) continue;
    if (!toDest) {
      used += c.bytes.size();
      continue;
    }
    if (used + c.bytes.size() + term > destBytes) {
      if (direct) continue;
      break;
    }
    want->insert(want->end(), c.bytes.begin(), c.bytes.end());
    used += c.bytes.size();
    if (!direct && used + term == destBytes) break;
  }
  want->insert(want->end(), size_t(term), 0);
  return int32_t(used + term);
}

// Converts with a destination of `destBytes` (or none) and checks the result and the bytes
// against the expectation, and that nothing past the room was written.
void Check(const uint8_t* source, int32_t units, const std::vector<CharResult>& chars, int32_t from, int32_t to,
           bool toDest, uint64_t destBytes, bool exact, const std::string& where) {
  Bytes want;
  const int32_t expected = Expected(chars, from, to, toDest, destBytes, exact, &want);
  Bytes out(size_t(destBytes) + 16, 0xEE);
  uint8_t* dest = toDest ? out.data() : nullptr;
  const int32_t n = exact ? ConvertCodeStringExact(source, units, from, dest, destBytes, to)
                          : ConvertCodeString(source, units, from, dest, destBytes, to);
  ASSERT_EQ(n, expected) << where << " room " << destBytes << (exact ? " exact" : "");
  if (!toDest) return;
  for (size_t i = 0; n > 0 && i < size_t(n); i++) {
    ASSERT_EQ(out[i], want[i]) << where << " room " << destBytes << ": byte " << i << " of " << n;
  }
  for (size_t i = size_t(destBytes); i < out.size(); i++) {
    ASSERT_EQ(out[i], 0xEE) << where << " room " << destBytes << ": written past the room";
  }
}

TEST_F(ZkCharAsciiRun, RunsConvertAsCharacterByCharacter) {
  for (int32_t from : kSources) {
    const int32_t unit = GetCodeUnitSize(from);
    for (int32_t to : kTargets) {
      if (to == from) continue;
      for (uint32_t seed = 0; seed < 4; seed++) {
        const std::u32string text = MakeText(from, seed * 31 + uint32_t(from) + uint32_t(to));
        std::vector<CharResult> chars;
        for (char32_t c : text) chars.push_back(ConvertOne(c, from, to));
        const Bytes encoded = Encode(from, text);
        // The source at an offset of 0-15 bytes from a 16-byte boundary.
        const size_t offset = (seed * 5 + size_t(to)) % 16;
        std::vector<uint8_t> storage(encoded.size() + 32);
        uint8_t* base = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
        uint8_t* source = base + offset;
        std::copy(encoded.begin(), encoded.end(), source);
        const std::string where =
            std::to_string(from) + " -> " + std::to_string(to) + " seed " + std::to_string(seed);

        Bytes whole;
        const int32_t full = Expected(chars, from, to, true, 1 << 20, false, &whole);
        Check(source, -1, chars, from, to, false, 0, false, where + " counted");
        for (uint64_t room = 0; room <= uint64_t(full) + 2; room++) {
          Check(source, -1, chars, from, to, true, room, false, where);
          Check(source, -1, chars, from, to, true, room, true, where);
          if (::testing::Test::HasFatalFailure()) return;
        }
        // A unit limit at a character boundary inside the text.
        size_t cut = text.size() / 3 + seed;
        const int32_t cutUnits = int32_t(Encode(from, text.substr(0, cut)).size()) / unit - 1;
        const std::vector<CharResult> kept(chars.begin(), chars.begin() + std::ptrdiff_t(cut));
        Check(source, cutUnits, kept, from, to, true, 1 << 12, false, where + " limit");
        Check(source, cutUnits, kept, from, to, false, 0, false, where + " limit counted");
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(ZkCharAsciiRun, NoReadPastTheTerminatorOrTheLimit) {
  // Texts whose terminator (or last unit, when there is none) is the last byte before an
  // inaccessible page, converted into a large destination.
  for (int32_t from : kSources) {
    const int32_t unit = GetCodeUnitSize(from);
    for (int32_t to : kTargets) {
      if (to == from) continue;
      for (size_t length : {40, 47, 48, 63, 64, 65, 200}) {
        std::u32string text;
        for (size_t i = 0; i < length; i++) text.push_back(char32_t('a' + i % 26));
        std::vector<CharResult> chars;
        for (char32_t c : text) chars.push_back(ConvertOne(c, from, to));
        const std::string where = std::to_string(from) + " -> " + std::to_string(to) + " length " +
                                  std::to_string(length);
        const Bytes encoded = Encode(from, text);
        GuardedBuffer terminated(encoded.size());
        Check(terminated.Place(encoded), -1, chars, from, to, true, 4096, false, where);
        Check(terminated.Place(encoded), -1, chars, from, to, false, 0, false, where + " counted");
        const Bytes body(encoded.begin(), encoded.end() - unit);
        GuardedBuffer bare(body.size());
        Check(bare.Place(body), int32_t(length), chars, from, to, true, 4096, false, where + " limit");
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
