// Processor skinning of lists with any number of weights reads each vertex's pairs from its
// record only: the maximum number of pairs and the record size are the loader's, and a
// maximum larger than the record has room for stops at the record's end (the records sit
// back to back, the last one at the end of its block).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZkModelDevice.h"

namespace {

Mat3x4F Translate(float x, float y, float z) { return Mat3x4F{{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}}; }

// `count` records of `stride` bytes, exactly as large as they need (so that a read past the
// last one leaves the block): position (1, 1, 1), normal (1, 0, 0), then the pairs that fit.
std::vector<uint8_t> Records(int count, int stride, const std::vector<std::pair<int32_t, float>>& pairs) {
  std::vector<uint8_t> block(size_t(count) * size_t(stride), 0);
  for (int v = 0; v < count; v++) {
    uint8_t* r = block.data() + size_t(v) * size_t(stride);
    const float position[3] = {1, 1, 1}, normal[3] = {1, 0, 0};
    std::memcpy(r, position, sizeof(position));
    std::memcpy(r + 16, normal, sizeof(normal));
    for (size_t k = 0; k < pairs.size() && 32 + 8 * int(k) + 8 <= stride; k++) {
      std::memcpy(r + 32 + 8 * k, &pairs[k].first, 4);
      std::memcpy(r + 36 + 8 * k, &pairs[k].second, 4);
    }
  }
  return block;
}

TEST(ModelSkinRecords, PairsStopAtTheEndOfTheRecord) {
  ModelMatrix3x4 m[2];
  std::memset(m, 0, sizeof(m));
  m[0].f = Translate(4, 0, 0);
  m[1].f = Translate(0, 4, 0);
  ModelMatrix3x4* palette[2] = {&m[0], &m[1]};
  struct Case {
    const char* what;
    int stride;
    int32_t maxWeights;
    float want[3];
  } cases[] = {
      {"room for two pairs, up to eight allowed: both pairs", 48, 8, {3, 3, 1}},
      {"room for one pair, up to four allowed: the first pair", 40, 4, {2.5f, 0.5f, 0.5f}},
      {"room for two pairs, up to 64 allowed", 48, 64, {3, 3, 1}},
      {"no room for a pair: no matrix", 32, 4, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int precision : {0, 1}) {
      if (precision) {
        for (int i = 0; i < 2; i++) {
          const float* f = m[i].f.m;
          double d[12];
          for (int k = 0; k < 12; k++) d[k] = f[k];
          std::memcpy(m[i].d.m, d, sizeof(d));
        }
      } else {
        m[0].f = Translate(4, 0, 0);
        m[1].f = Translate(0, 4, 0);
      }
      // Two vertices; pairs (0, 0.5) and (1, 0.5) with no -1 after them.
      const std::vector<uint8_t> records = Records(2, c.stride, {{0, 0.5f}, {1, 0.5f}});
      float out[2][6] = {};
      VQ7_SkinVertices(3, records.data(), c.stride, c.maxWeights, 2, palette, 2, precision, nullptr,
                       reinterpret_cast<uint8_t*>(out), sizeof(out[0]));
      for (int v = 0; v < 2; v++) {
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out[v][i], c.want[i]) << "precision " << precision << " vertex " << v;
      }
    }
  }
}

}  // namespace
