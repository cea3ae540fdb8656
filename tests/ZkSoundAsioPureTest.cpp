// ASIO output's device-independent rules: the sample-type table (listed types give their
// device and mixer formats, unlisted ones are refused), the buffer size chosen from the
// driver's range and the settings, a sample-rate change, and the mixer writing one known
// frame into separate channel buffers in every sample type it can write.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ZkSoundAsio.h"
#include "ZkSoundTestSupport.h"

namespace {

struct FormatCase {
  int32_t type;
  int bits, valid, isFloat, bigEndian;
};

TEST(SoundAsioPureTest, ListedSampleTypesMakeTheFormats) {
  const FormatCase cases[] = {
      {18, 32, 32, 0, 0}, {16, 16, 16, 0, 0}, {19, 32, 32, 1, 0}, {0, 16, 16, 0, 1},
      {27, 32, 24, 0, 0}, {20, 64, 64, 1, 0}, {40, 8, 8, 0, 0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.type);
    D_WAVEFORMATEXTENSIBLE d{};
    MixerOutputFormat m{};
    ASSERT_EQ(BuildAsioDeviceFormat(c.type, 48000.7, &d, &m), 0);
    EXPECT_EQ(d.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(d.Format.nChannels, 2);
    EXPECT_EQ(d.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(d.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(d.Format.nBlockAlign, c.bits * 2 / 8);
    EXPECT_EQ(d.Format.nAvgBytesPerSec, uint32_t(c.bits * 2 / 8 * 48000));
    EXPECT_EQ(d.Format.cbSize, 22);
    EXPECT_EQ(d.ValidBitsPerSample, c.valid);
    EXPECT_EQ(d.ChannelMask, 3u);
    EXPECT_EQ(d.SubFormat[0], c.isFloat ? 3 : 1);
    EXPECT_EQ(std::memcmp(&m.format, &d.Format, 18), 0);
    EXPECT_EQ(m.validBits, c.valid);
    EXPECT_EQ(m.floatOutput, c.isFloat);
    EXPECT_EQ(m.bigEndian, c.bigEndian);
    ASSERT_NE(FindAsioSampleType(c.type), nullptr);
  }
  EXPECT_EQ(std::u16string(FindAsioSampleType(18)->Name), u"ASIOSTInt32LSB");
}

// Types the table does not list (the gaps, negatives, beyond 40) are refused, not read as
// an empty row.
TEST(SoundAsioPureTest, UnlistedSampleTypesAreRefused) {
  for (int32_t type : {5, 7, 12, 15, 21, 23, 28, 31, 34, 39, 41, -1, 1000}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(FindAsioSampleType(type), nullptr);
    D_WAVEFORMATEXTENSIBLE d{};
    d.Format.nChannels = 7;
    MixerOutputFormat m{};
    EXPECT_EQ(BuildAsioDeviceFormat(type, 44100.0, &d, &m), -1);
    EXPECT_EQ(d.Format.nChannels, 7);
  }
}

TEST(SoundAsioPureTest, BufferSizeFromTheRangeAndTheSettings) {
  const struct {
    int32_t given, requested, result;
  } cases[] = {{0, 100, 512}, {1, -1, 512}, {1, 10, 64}, {1, 100000, 2048}, {1, 300, 300}, {1, 64, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseAsioBufferSize(64, 2048, 512, c.given, c.requested), c.result)
        << c.given << " " << c.requested;
  }
}

TEST(SoundAsioPureTest, RateChangeMovesTheRateAndBytesPerSecond) {
  D_WAVEFORMATEXTENSIBLE d{};
  MixerOutputFormat m{};
  ASSERT_EQ(BuildAsioDeviceFormat(18, 44100.0, &d, &m), 0);
  ASSERT_EQ(ApplyAsioRateChange(96000.9, &d, &m), 0);
  EXPECT_EQ(d.Format.nSamplesPerSec, 96000u);
  EXPECT_EQ(d.Format.nAvgBytesPerSec, 96000u * 8);
  EXPECT_EQ(m.format.nSamplesPerSec, 96000u);
  EXPECT_EQ(m.format.nAvgBytesPerSec, 96000u * 8);
  EXPECT_EQ(m.validBits, 32);
  for (double bad : {0.0, -44100.0, 1e12, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(ApplyAsioRateChange(bad, &d, &m), -1);
    EXPECT_EQ(d.Format.nSamplesPerSec, 96000u);
  }
}

struct WrittenCase {
  int32_t type;
  std::vector<uint8_t> first, second;  // the frame 0x1234, -0x1234 in each channel's buffer
};

std::vector<uint8_t> FloatBytes(float v, bool bigEndian) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  if (bigEndian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
  return b;
}
std::vector<uint8_t> DoubleBytes(double v, bool bigEndian) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  if (bigEndian) std::vector<uint8_t>(b.rbegin(), b.rend()).swap(b);
  return b;
}

// One frame (0x1234, -0x1234 = 0xEDCC) mixed at full volume into the two channel buffers of a
// driver of each type: integers at the top of their valid bits, right-aligned in a larger
// container (sign-extended), floats as 0x1234 / 32768, in the type's byte order. The DSD
// types cannot be mixed into and are left alone.
TEST(SoundAsioPureTest, TheMixerWritesEachSampleType) {
  const float f = 4660.0f / 32768.0f;
  const WrittenCase cases[] = {
      {16, {0x34, 0x12}, {0xCC, 0xED}},
      {0, {0x12, 0x34}, {0xED, 0xCC}},
      {17, {0x00, 0x34, 0x12}, {0x00, 0xCC, 0xED}},
      {1, {0x12, 0x34, 0x00}, {0xED, 0xCC, 0x00}},
      {18, {0x00, 0x00, 0x34, 0x12}, {0x00, 0x00, 0xCC, 0xED}},
      {2, {0x12, 0x34, 0x00, 0x00}, {0xED, 0xCC, 0x00, 0x00}},
      {24, {0x34, 0x12, 0x00, 0x00}, {0xCC, 0xED, 0xFF, 0xFF}},
      {8, {0x00, 0x00, 0x12, 0x34}, {0xFF, 0xFF, 0xED, 0xCC}},
      {25, {0xD0, 0x48, 0x00, 0x00}, {0x30, 0xB7, 0xFF, 0xFF}},   // x4
      {9, {0x00, 0x00, 0x48, 0xD0}, {0xFF, 0xFF, 0xB7, 0x30}},
      {26, {0x40, 0x23, 0x01, 0x00}, {0xC0, 0xDC, 0xFE, 0xFF}},   // x16
      {10, {0x00, 0x01, 0x23, 0x40}, {0xFF, 0xFE, 0xDC, 0xC0}},
      {27, {0x00, 0x34, 0x12, 0x00}, {0x00, 0xCC, 0xED, 0xFF}},   // x256
      {11, {0x00, 0x12, 0x34, 0x00}, {0xFF, 0xED, 0xCC, 0x00}},
      {19, FloatBytes(f, false), FloatBytes(-f, false)},
      {3, FloatBytes(f, true), FloatBytes(-f, true)},
      {20, DoubleBytes(f, false), DoubleBytes(-f, false)},
      {4, DoubleBytes(f, true), DoubleBytes(-f, true)},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(CanMixAsioSampleType(c.type), 1);
    D_WAVEFORMATEXTENSIBLE d{};
    MixerOutputFormat m{};
    ASSERT_EQ(BuildAsioDeviceFormat(c.type, 44100.0, &d, &m), 0);
    EXPECT_EQ(m.asioOutput, 1);
    PrepareMixerOnly(m, 16);
    SOUNDBUFFER b{};
    const D_WAVEFORMATEX pcm = PcmFormat(2, 44100, 16);
    ASSERT_EQ(SBuf_Setup(&b, 4, &pcm, nullptr, 0), 0);
    const uint8_t frame[4] = {0x34, 0x12, 0xCC, 0xED};
    std::memcpy(b.wave->data, frame, 4);
    SBuf_RefreshGain(&b);
    ASSERT_EQ(SBuf_Play(&b, 1), 0);
    const size_t bytes = c.first.size();
    ASSERT_EQ(size_t(m.format.wBitsPerSample / 8), bytes);
    // Three frames, with a guard frame after them that must stay as it was.
    std::vector<uint8_t> left(bytes * 4, 0xAB), right(bytes * 4, 0xAB);
    ASSERT_EQ(MixPlayingBuffers(left.data(), right.data(), int(bytes), 3), 0);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(std::vector<uint8_t>(left.begin() + i * bytes, left.begin() + (i + 1) * bytes), c.first) << i;
      EXPECT_EQ(std::vector<uint8_t>(right.begin() + i * bytes, right.begin() + (i + 1) * bytes), c.second) << i;
    }
    EXPECT_EQ(std::vector<uint8_t>(left.end() - bytes, left.end()), std::vector<uint8_t>(bytes, 0xAB));
    SBuf_Release(&b);
    ReleaseMixerOnly();
  }
  for (int32_t dsd : {32, 33, 40}) EXPECT_EQ(CanMixAsioSampleType(dsd), 0) << dsd;
  EXPECT_EQ(CanMixAsioSampleType(5), 0);
}

}  // namespace
