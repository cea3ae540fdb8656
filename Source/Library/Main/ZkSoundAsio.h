// ZkSoundAsio: the device-independent rules of ASIO output: the sample types a driver may
// report and what each means for the device format and the mixer, the buffer size chosen
// from the driver's range and the settings, and the format after a sample-rate change.
// Pure code.
#pragma once

#include "ZkSoundMix.h"

// One ASIO sample type: its name, container bits, valid bits, float and big-endian flags.
struct AsioSampleTypeInfo {
  const char16_t* Name;
  int32_t Bits;
  int32_t ValidBits;
  int32_t IsFloat;
  int32_t BigEndian;
};

// The row of a sample type value, or null for a value the table does not list (the output
// cannot mix into such buffers).
const AsioSampleTypeInfo* FindAsioSampleType(int32_t type);
// 1 when the mixer can write buffers of this type: a listed PCM or float type. The 1-bit DSD
// types (8-bit containers of 1-bit samples) and unlisted values give 0.
int CanMixAsioSampleType(int32_t type);

// The buffer size in use, in frames: a requested size (when the ASIO settings are given and
// it is not negative) brought into [minimum, maximum], otherwise the preferred size.
int32_t ChooseAsioBufferSize(int32_t minimum, int32_t maximum, int32_t preferred, int32_t settingsGiven,
                             int32_t requested);

// WAVEFORMATEXTENSIBLE as the output describes its device (40 bytes).
#pragma pack(push, 1)
struct D_WAVEFORMATEXTENSIBLE {
  D_WAVEFORMATEX Format;
  uint16_t ValidBitsPerSample;
  uint32_t ChannelMask;
  uint8_t SubFormat[16];
};
#pragma pack(pop)
static_assert(sizeof(D_WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");

// The two-channel device format of a driver whose output channel has this sample type at
// this rate, and the mixer's format from it. -1 (nothing written) for an unlisted type or a
// rate that is not a positive number the format can hold.
int BuildAsioDeviceFormat(int32_t sampleType, double rate, D_WAVEFORMATEXTENSIBLE* device, MixerOutputFormat* mixer);
// A sample-rate change: the device format's rate and bytes per second follow it, and the
// mixer's format takes the new first 16 bytes. -1 (nothing changed) for a rate as above.
int ApplyAsioRateChange(double rate, D_WAVEFORMATEXTENSIBLE* device, MixerOutputFormat* mixer);
