// ASIO output's device-independent rules: the sample-type table (listed types give their
// device and mixer formats, unlisted ones are refused), the buffer size chosen from the
// driver's range and the settings, and a sample-rate change.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "ZkSoundAsio.h"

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

}  // namespace
