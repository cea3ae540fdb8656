// MT19937 against vectors of the 1998 reference generator (sgenrand/genrand), which seeds
// differently from std::mt19937.
#include <gtest/gtest.h>

#include <vector>

#include "ZkRandom.h"

namespace {

struct Vector {
  int position;  // 0-based output index after seeding
  uint32_t value;
};

// First outputs of the 1998 reference seeded with 4357 (its built-in default seed), and
// values around the block boundary.
constexpr Vector kSeed4357[] = {
    {0, 0xAAE64AC3u},  {1, 0x5E7C47DAu},  {2, 0xB98E8121u}, {3, 0xB010F327u},
    {4, 0x92DA86B4u},  {623, 0x23219742u}, {624, 0x3E44719Du}, {1299, 0x4D76DB12u},
};

std::vector<uint32_t> Draw(int count) {
  std::vector<uint32_t> out(count);
  for (auto& v : out) v = Mt19937Next();
  return out;
}

void ResetUnseeded() { g_Mt19937 = Mt19937State{{}, {}, 624, 0}; }

TEST(ZkRandom, UnseededStartsLikeTheReferenceWithItsDefaultSeed) {
  ResetUnseeded();
  auto out = Draw(1300);
  for (const auto& v : kSeed4357) EXPECT_EQ(out[v.position], v.value) << "output " << v.position;
}

TEST(ZkRandom, ExplicitSeedMatchesReference) {
  Mt19937Seed(1);
  EXPECT_EQ(Mt19937Next(), 0xD3F6B9E5u);
  EXPECT_EQ(Mt19937Next(), 0xEF284157u);
  EXPECT_EQ(Mt19937Next(), 0x0D3639C7u);
}

TEST(ZkRandom, ReseedInMidBlockRestartsTheSequence) {
  Mt19937Seed(4357);
  auto first = Draw(700);
  Mt19937Seed(4357);
  Draw(100);  // stop in the middle of a block
  Mt19937Seed(4357);
  EXPECT_EQ(Draw(700), first);
  EXPECT_EQ(first[0], kSeed4357[0].value);
}

}  // namespace
