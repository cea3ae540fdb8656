// ZkSoundAsio: ASIO output's device-independent rules (see ZkSoundAsio.h).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkSoundAsio.cpp"

#include "ZkSoundAsio.h"

#include <cstring>

namespace {

// Turns the sample type and rate that an ASIO driver reports into a device format and a mixer
// format, and picks the buffer size. What is known about a type comes from one constant table, so
// the mixable test and the format builder cannot disagree about it. BuildAsioDeviceFormat has to
// fill both formats before ApplyAsioRateChange is used on them, because the rate change relies on
// the block size already stored there.
struct Row {
  int32_t type;
  AsioSampleTypeInfo info;
};

const Row kRows[] = {
    {0, {u"ASIOSTInt16MSB", 16, 16, 0, 1}},     {1, {u"ASIOSTInt24MSB", 24, 24, 0, 1}},
    {2, {u"ASIOSTInt32MSB", 32, 32, 0, 1}},     {3, {u"ASIOSTFloat32MSB", 32, 32, 1, 1}},
    {4, {u"ASIOSTFloat64MSB", 64, 64, 1, 1}},   {8, {u"ASIOSTInt32MSB16", 32, 16, 0, 1}},
    {9, {u"ASIOSTInt32MSB18", 32, 18, 0, 1}},   {10, {u"ASIOSTInt32MSB20", 32, 20, 0, 1}},
    {11, {u"ASIOSTInt32MSB24", 32, 24, 0, 1}},  {16, {u"ASIOSTInt16LSB", 16, 16, 0, 0}},
    {17, {u"ASIOSTInt24LSB", 24, 24, 0, 0}},    {18, {u"ASIOSTInt32LSB", 32, 32, 0, 0}},
    {19, {u"ASIOSTFloat32LSB", 32, 32, 1, 0}},  {20, {u"ASIOSTFloat64LSB", 64, 64, 1, 0}},
    {24, {u"ASIOSTInt32LSB16", 32, 16, 0, 0}},  {25, {u"ASIOSTInt32LSB18", 32, 18, 0, 0}},
    {26, {u"ASIOSTInt32LSB20", 32, 20, 0, 0}},  {27, {u"ASIOSTInt32LSB24", 32, 24, 0, 0}},
    {32, {u"ASIOSTDSDInt8LSB1", 8, 8, 0, 0}},   {33, {u"ASIOSTDSDInt8MSB1", 8, 8, 0, 1}},
    {40, {u"ASIOSTDSDInt8NER8", 8, 8, 0, 0}},
};

// {00000001-0000-0010-8000-00aa00389b71} and {00000003-...}: integer PCM and IEEE float.
const uint8_t kSubtypePcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
const uint8_t kSubtypeFloat[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
constexpr double kRateLimit = 4294967295.0;

// Both bounds matter for the cast to uint32_t: a rate below 1 would truncate to 0, and one above
// the limit does not fit. NaN fails both comparisons and is refused too.
bool UsableRate(double rate) { return rate >= 1.0 && rate <= kRateLimit; }

// The first 16 bytes run from the format tag to the bits per sample; cbSize follows them and is
// copied on its own.
void MixerFromDevice(const D_WAVEFORMATEXTENSIBLE& device, MixerOutputFormat* mixer) {
  std::memcpy(&mixer->format, &device.Format, 16);
  mixer->format.cbSize = device.Format.cbSize;
}

}  // namespace

const AsioSampleTypeInfo* FindAsioSampleType(int32_t type) {
  for (const Row& r : kRows) {
    if (r.type == type) return &r.info;
  }
  return nullptr;
}

int CanMixAsioSampleType(int32_t type) {
  const AsioSampleTypeInfo* t = FindAsioSampleType(type);
  return t != nullptr && t->Bits >= 16 ? 1 : 0;
}

// With a range of 64 to 2048 and 512 preferred, a request of 4096 gives 2048, 0 gives 64 and -1
// gives 512. The preferred size is returned as it is, without being checked against the range.
int32_t ChooseAsioBufferSize(int32_t minimum, int32_t maximum, int32_t preferred, int32_t settingsGiven,
                             int32_t requested) {
  if (!settingsGiven || requested < 0) return preferred;
  if (requested < minimum) return minimum;
  if (requested > maximum) return maximum;
  return requested;
}

int BuildAsioDeviceFormat(int32_t sampleType, double rate, D_WAVEFORMATEXTENSIBLE* device, MixerOutputFormat* mixer) {
  const AsioSampleTypeInfo* t = FindAsioSampleType(sampleType);
  if (t == nullptr || !UsableRate(rate)) return -1;
  D_WAVEFORMATEXTENSIBLE d{};
  d.Format.wFormatTag = 0xFFFE;
  d.Format.nChannels = 2;
  d.Format.nSamplesPerSec = uint32_t(rate);
  d.Format.wBitsPerSample = uint16_t(t->Bits);
  // Two channels of whole containers: a 24-bit type gives 24 * 2 / 8 = 6 bytes per frame, and at
  // 48000 Hz 288000 bytes per second.
  d.Format.nBlockAlign = uint16_t(t->Bits * 2 / 8);
  d.Format.nAvgBytesPerSec = uint32_t(uint64_t(d.Format.nBlockAlign) * d.Format.nSamplesPerSec);
  d.Format.cbSize = 22;
  d.ValidBitsPerSample = uint16_t(t->ValidBits);
  d.ChannelMask = 3;
  std::memcpy(d.SubFormat, t->IsFloat ? kSubtypeFloat : kSubtypePcm, 16);
  *device = d;
  MixerFromDevice(d, mixer);
  mixer->validBits = t->ValidBits;
  mixer->floatOutput = t->IsFloat;
  mixer->bigEndian = t->BigEndian;
  mixer->asioSampleType = sampleType;
  mixer->asioOutput = 1;
  return 0;
}

int ApplyAsioRateChange(double rate, D_WAVEFORMATEXTENSIBLE* device, MixerOutputFormat* mixer) {
  if (!UsableRate(rate)) return -1;
  device->Format.nSamplesPerSec = uint32_t(rate);
  device->Format.nAvgBytesPerSec = uint32_t(uint64_t(device->Format.nBlockAlign) * device->Format.nSamplesPerSec);
  MixerFromDevice(*device, mixer);
  return 0;
}
