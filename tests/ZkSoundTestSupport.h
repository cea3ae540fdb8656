// Sound test support, for the native and the Windows builds alike:
//  - a virtual output that stands in for the sound device: the library mixes itself into a
//    chosen MixerOutputFormat and the test calls the mixer into its own arrays;
//  - the mixer alone (state, lock, list and work area), for tests without handles;
//  - a fake decoder that the sound core reads through its decoder table: a stream whose
//    bytes begin with a FakeSoundHeader decodes to a byte ramp (byte i of the source is
//    (seed + i) & 0xFF) of the given format and length; any other stream goes to the real
//    decoders;
//  - sample helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZkSound.h"

// --- Formats ----------------------------------------------------------------------------------

D_WAVEFORMATEX PcmFormat(int channels, int rate, int bits);
MixerOutputFormat MixerFormat(int rate, int containerBits, int validBits, bool floatOutput);

// --- Virtual output ---------------------------------------------------------------------------

// The virtual output replaces the platform's until ReleaseVirtualSoundOutput. Its start fills
// the sound system's output format, turns self-mixing on and makes the work area of
// `capacity` frames.
void UseVirtualSoundOutput(const MixerOutputFormat& format, int capacity);
void ReleaseVirtualSoundOutput();
// The device clock the buffer layer reads for play positions; none by default.
void SetVirtualDeviceClock(bool present, uint64_t position, uint64_t frequency);
// How often the virtual output was started and ended.
int VirtualOutputStarts();
int VirtualOutputEnds();

// The mixer without the sound system: state, mixer lock, playing list, tables and work
// area, in self-mixing mode. For tests that drive buffers directly (no handles).
void PrepareMixerOnly(const MixerOutputFormat& format, int capacity);
void ReleaseMixerOnly();

// Mixes `frames` frames into interleaved int16 stereo (16-bit output) and returns them.
std::vector<int16_t> MixInt16(int frames);
std::vector<float> MixFloat(int frames);

// --- Fake decoder -----------------------------------------------------------------------------

enum FakeSoundFlag : int32_t {
  FAKE_STALL = 1,           // every read delivers 0 bytes and no end is ever reported
  FAKE_UNKNOWN_LENGTH = 2,  // the decoder cannot tell its length
  FAKE_REFUSE_SEEK = 4,     // a seek anywhere but where the decoder stands is refused
};

struct FakeSoundSpec {
  D_WAVEFORMATEX format;
  int64_t bytes = 0;  // decoded bytes of the whole sound
  int32_t flags = 0;
  uint8_t seed = 0;
  int64_t loopStart = -1;  // the loop stored in the "file"
  int64_t loopEnd = -1;
};

// The bytes of a fake sound "file" (a header the fake decoder recognises).
std::vector<uint8_t> FakeSoundFile(const FakeSoundSpec& spec);
// Byte i of a fake sound with this seed.
inline uint8_t FakeSoundByte(uint8_t seed, uint64_t i) { return uint8_t(seed + i); }

// Installs the fake decoder in the sound core's decoder table (the real decoders behind it);
// Restore puts the front end back.
void UseFakeDecoder();
void RestoreDecoder();
// Reads the fake decoders served since the last reset.
int64_t FakeDecoderReads();
void ResetFakeDecoderReads();

// A StreamRef over a memory block (the caller keeps the block and releases the stream).
StreamRef MemoryStreamRef(const void* data, uint64_t size);

// The bytes of a 16-bit output as the bytes of the 16-bit samples it holds.
std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples);

// A WAVE file image (RIFF) of these samples.
std::vector<uint8_t> WaveImage(const D_WAVEFORMATEX& format, const void* pcm, size_t bytes);

// Everything the library logged so far in this process, as UTF-16 text (the log file under
// Windows, the host log natively).
std::u16string SoundLogText();
inline bool SoundLogHas(const std::u16string& text) { return SoundLogText().find(text) != std::u16string::npos; }
