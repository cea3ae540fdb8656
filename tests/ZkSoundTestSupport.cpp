// Sound test support (see ZkSoundTestSupport.h).
#include "ZkSoundTestSupport.h"

#include <algorithm>
#include <cstring>

#include "ZkMemory.h"
#if defined(_WIN32)
#include "ZkLog.h"
#include "ZkLogFileSupport.h"
#else
#include "HostSupport.h"
#endif

// --- Formats ----------------------------------------------------------------------------------

D_WAVEFORMATEX PcmFormat(int channels, int rate, int bits) {
  D_WAVEFORMATEX f{};
  f.wFormatTag = SOUND_FORMAT_PCM;
  f.nChannels = uint16_t(channels);
  f.nSamplesPerSec = uint32_t(rate);
  f.wBitsPerSample = uint16_t(bits);
  // One block holds one sample for each channel, and the byte rate below is built from it: 2
  // channels of 16 bits give 4 bytes, and at 44100 Hz that makes 176400 bytes per second.
  f.nBlockAlign = uint16_t(channels * bits / 8);
  f.nAvgBytesPerSec = uint32_t(rate) * f.nBlockAlign;
  return f;
}

// Always stereo. The block size comes from the container width, while validBits is only recorded
// beside the format: 24 valid bits in a 32-bit container still take 2 * 32 / 8 = 8 bytes per
// frame.
MixerOutputFormat MixerFormat(int rate, int containerBits, int validBits, bool floatOutput) {
  MixerOutputFormat m{};
  m.format.wFormatTag = floatOutput ? SOUND_FORMAT_FLOAT : SOUND_FORMAT_PCM;
  m.format.nChannels = 2;
  m.format.nSamplesPerSec = uint32_t(rate);
  m.format.wBitsPerSample = uint16_t(containerBits);
  m.format.nBlockAlign = uint16_t(2 * containerBits / 8);
  m.format.nAvgBytesPerSec = uint32_t(rate) * m.format.nBlockAlign;
  m.validBits = validBits;
  m.floatOutput = floatOutput ? 1 : 0;
  return m;
}

// --- Virtual output ---------------------------------------------------------------------------

namespace {

MixerOutputFormat g_virtualFormat{};
int g_virtualCapacity = 0;
int g_virtualReady = 0;
int g_virtualStarts = 0;
int g_virtualEnds = 0;
bool g_clockPresent = false;
uint64_t g_clockPosition = 0;
uint64_t g_clockFrequency = 0;

// Copies the chosen format into the sound system before the work area is allocated. The start is
// counted before anything can fail, so VirtualOutputStarts includes failed attempts, but the ready
// flag is set only once the allocation has succeeded.
int VirtualStart() {
  g_virtualStarts++;
  g_SoundSystem.outputFormat = g_virtualFormat;
  g_SoundSystem.selfMixing = 1;
  if (AllocMixBuffer(g_virtualFormat.floatOutput, g_virtualCapacity) < 0) return -1;
  g_virtualReady = 1;
  return 0;
}
int VirtualFinishStart() { return 0; }
int VirtualEnd() {
  g_virtualEnds++;
  g_virtualReady = 0;
  return 0;
}
int VirtualStopThreads() { return 0; }
int VirtualIsReady() { return g_virtualReady; }
// Without a clock this returns -1 and leaves both outputs untouched.
int VirtualClock(uint64_t* position, uint64_t* frequency) {
  if (!g_clockPresent) return -1;
  *position = g_clockPosition;
  *frequency = g_clockFrequency;
  return 0;
}

// The entries are positional, so their order must match the members of SoundOutputFuncs.
const SoundOutputFuncs kVirtualOutput = {VirtualStart, VirtualFinishStart, VirtualEnd,
                                         VirtualStopThreads, VirtualIsReady, VirtualClock};

}  // namespace

// Only stores the format and capacity; they reach the sound system when VirtualStart runs. The
// counters restart here, but a clock set earlier stays in force.
void UseVirtualSoundOutput(const MixerOutputFormat& format, int capacity) {
  g_virtualFormat = format;
  g_virtualCapacity = capacity;
  g_virtualStarts = 0;
  g_virtualEnds = 0;
  SelectSoundOutputFuncs(&kVirtualOutput);
}

// The start and end counters are kept, so a test can still read them after the release.
void ReleaseVirtualSoundOutput() {
  SelectSoundOutputFuncs(nullptr);
  g_virtualReady = 0;
  g_clockPresent = false;
}

void SetVirtualDeviceClock(bool present, uint64_t position, uint64_t frequency) {
  g_clockPresent = present;
  g_clockPosition = position;
  g_clockFrequency = frequency;
}

int VirtualOutputStarts() { return g_virtualStarts; }
int VirtualOutputEnds() { return g_virtualEnds; }

// Builds by hand the state that the mixer works on. The mixer state is reset before releaseLength
// is set, since the reset would wipe it; the length is half the sample rate, 24000 at 48000 Hz.
// Pair it with ReleaseMixerOnly, which frees the work area and deletes the lock created here.
void PrepareMixerOnly(const MixerOutputFormat& format, int capacity) {
  SoundSystemState& s = g_SoundSystem;
  s.outputFormat = format;
  s.selfMixing = 1;
  s.mixer = SoundMixerState{};
  s.mixer.releaseLength = int32_t(format.format.nSamplesPerSec / 2);
  CreateTracedLock(&s.mixerLock);
  SetupPlainList(&s.mixListHead, &s.mixListTail);
  BuildSoundTables(&s);
  AllocMixBuffer(format.floatOutput, capacity);
  s.listener = SoundListener{};
  s.listener.front = Vec3F{0, 0, 1};
  s.listener.innerAngle = 2.617994f;
  s.listener.outerAngle = 5.759587f;
  s.listener.innerVolume = 1.0f;
  s.listener.outerVolume = 0.75f;
  s.listener.sideAxis = Vec3F{1, 0, 0};
}

void ReleaseMixerOnly() {
  SoundSystemState& s = g_SoundSystem;
  FreeMixBuffer();
  DeleteTracedLock(&s.mixerLock);
  s.selfMixing = 0;
}

std::vector<int16_t> MixInt16(int frames) {
  // The fill pattern makes samples the mixer leaves unwritten stand out from silence. Left and
  // right start one sample apart and each advances 4 bytes per frame, which interleaves them.
  std::vector<int16_t> out(size_t(frames) * 2, int16_t(0x5555));
  MixPlayingBuffers(out.data(), out.data() + 1, 4, frames);
  return out;
}

std::vector<float> MixFloat(int frames) {
  // The fill lies far outside the usual -1 to 1 range, so untouched samples are easy to spot. A
  // frame is two floats, hence the step of 8 bytes.
  std::vector<float> out(size_t(frames) * 2, -99.0f);
  MixPlayingBuffers(out.data(), out.data() + 1, 8, frames);
  return out;
}

// --- Fake decoder -----------------------------------------------------------------------------

namespace {

const char kFakeMagic[4] = {'F', 'A', 'K', 'E'};
constexpr int32_t kFakeKind = 100;

// Lives inside the Codec storage of SoundConvertState, so it needs no allocation and closing has
// nothing to free.
struct FakeState {
  int64_t bytes;
  int64_t position;
  int32_t flags;
  uint8_t seed;
  int64_t loopStart;
  int64_t loopEnd;
};

int64_t g_fakeReads = 0;

FakeState* FakeOf(SoundConvertState* s) { return reinterpret_cast<FakeState*>(s->Codec); }
bool IsFake(const SoundConvertState* s) { return s->InitFlag && s->Kind == kFakeKind; }

// Probes the stream from its start for the magic and a complete spec. If either is missing, the
// real open function gets the call, and the other fake functions then pass that state on as well
// because its Kind differs.
int FakeOpen(SoundConvertState* s, const StreamRef* stream, int32_t flags, int32_t vorbisSampleBytes,
             int32_t vorbisAltReader) {
  FakeSoundSpec spec;
  char magic[4] = {};
  stream->funcs.Seek(stream->data, 0, 0);
  const bool fake = stream->funcs.Read(magic, 1, 4, stream->data) == 4 && std::memcmp(magic, kFakeMagic, 4) == 0 &&
                    stream->funcs.Read(&spec, sizeof spec, 1, stream->data) == 1;
  if (!fake) return OpenSoundConvert(s, stream, flags, vorbisSampleBytes, vorbisAltReader);
  // Clearing must come first: it also puts the fake position and EndFlag at zero, which nothing
  // below sets.
  std::memset(s, 0, sizeof *s);
  s->Stream = *stream;
  s->OutFormat = spec.format;
  s->Kind = kFakeKind;
  s->InitFlag = 1;
  FakeState* f = FakeOf(s);
  f->bytes = spec.bytes;
  f->flags = spec.flags;
  f->seed = spec.seed;
  f->loopStart = spec.loopStart;
  f->loopEnd = spec.loopEnd;
  return 0;
}

// The end is flagged only by a read that comes up short. With 8 bytes and reads of 4, the first
// two deliver 4 each with no end flag; the third delivers 0 and sets it.
int64_t FakeRead(SoundConvertState* s, void* dest, uint64_t count) {
  if (!IsFake(s)) return ReadSoundConvert(s, dest, count);
  g_fakeReads++;
  FakeState* f = FakeOf(s);
  // Returning here leaves EndFlag as it was, so a stalled sound never reports its end. Such reads
  // have already been counted above.
  if ((f->flags & FAKE_STALL) || s->EndFlag || count == 0) return 0;
  const uint64_t left = uint64_t(f->bytes - f->position);
  const uint64_t n = std::min(count, left);
  uint8_t* out = static_cast<uint8_t*>(dest);
  for (uint64_t i = 0; i < n; i++) out[i] = FakeSoundByte(f->seed, uint64_t(f->position) + i);
  f->position += int64_t(n);
  s->Position = f->position;
  if (n < count) s->EndFlag = 1;
  return int64_t(n);
}

int FakeDecodeWhole(SoundConvertState* s, D_WAVEFORMATEX* format, void** data, uint64_t* size) {
  if (!IsFake(s)) return DecodeWholeSoundConvert(s, format, data, size);
  FakeState* f = FakeOf(s);
  // Decodes from byte 0 whatever the read position, and leaves that position alone. The extra byte
  // keeps the request above zero for an empty sound. The block passes to the caller.
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(f->bytes) + 1, __FILE__, __LINE__));
  for (int64_t i = 0; i < f->bytes; i++) block[i] = FakeSoundByte(f->seed, uint64_t(i));
  *format = s->OutFormat;
  *data = block;
  *size = uint64_t(f->bytes);
  return 0;
}

int FakeQueryFormat(SoundConvertState* s, D_WAVEFORMATEX* out) { return QuerySoundConvertFormat(s, out); }

// An unknown length affects only this answer; reads still stop at the spec's byte count.
int64_t FakeQueryBytes(SoundConvertState* s) {
  if (!IsFake(s)) return QuerySoundConvertBytes(s);
  return (FakeOf(s)->flags & FAKE_UNKNOWN_LENGTH) ? -1 : FakeOf(s)->bytes;
}

int FakeQueryEnd(SoundConvertState* s) { return s->EndFlag; }

int FakeSeek(SoundConvertState* s, int64_t sample) {
  if (!IsFake(s)) return SeekSoundConvert(s, sample);
  FakeState* f = FakeOf(s);
  const int64_t target = sample * s->OutFormat.nBlockAlign;
  // The target is compared before it is capped, so a refusing sound accepts only its exact current
  // position. That accepted seek still clears EndFlag.
  if ((f->flags & FAKE_REFUSE_SEEK) && target != f->position) return -1;
  // Samples count in blocks: sample 100 at 4 bytes per block is byte 400. A target past the end
  // lands on the end, which keeps the remaining count in FakeRead from going negative.
  f->position = std::min(target, f->bytes);
  s->Position = f->position;
  s->EndFlag = 0;
  return 0;
}

int FakeSetPreroll(SoundConvertState* s, int64_t sample) { return SetSoundConvertPreroll(s, sample); }

// For a fake sound both outputs are written even when the result is -1; a loop counts as present
// only if neither bound is negative.
int FakeQueryLoop(SoundConvertState* s, int64_t* start, int64_t* end) {
  if (!IsFake(s)) return QuerySoundConvertLoop(s, start, end);
  *start = FakeOf(s)->loopStart;
  *end = FakeOf(s)->loopEnd;
  return *start >= 0 && *end >= 0 ? 0 : -1;
}

int FakeClose(SoundConvertState* s) {
  if (s->InitFlag && s->Kind == kFakeKind) {
    s->InitFlag = 0;
    return 0;
  }
  return CloseSoundConvert(s);
}

const SoundConvertFuncs kFakeDecoder = {FakeOpen,  FakeRead,     FakeDecodeWhole, FakeQueryFormat, FakeQueryBytes,
                                        FakeQueryEnd, FakeSeek, FakeSetPreroll,  FakeQueryLoop,   FakeClose};

}  // namespace

// The spec is stored as its raw memory after the 4 magic bytes, the same layout FakeOpen reads
// back, so the image suits only code built with the same struct layout.
std::vector<uint8_t> FakeSoundFile(const FakeSoundSpec& spec) {
  std::vector<uint8_t> bytes(4 + sizeof spec);
  std::memcpy(bytes.data(), kFakeMagic, 4);
  std::memcpy(bytes.data() + 4, &spec, sizeof spec);
  return bytes;
}

void UseFakeDecoder() { SelectSoundDecoderFuncs(&kFakeDecoder); }
void RestoreDecoder() { SelectSoundDecoderFuncs(nullptr); }
int64_t FakeDecoderReads() { return g_fakeReads; }
void ResetFakeDecoderReads() { g_fakeReads = 0; }

StreamRef MemoryStreamRef(const void* data, uint64_t size) {
  StreamRef ref{*GetMemStreamOps(), MemStream_Open(data, size)};
  return ref;
}

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 0x34, 0x12. The cast to
// unsigned makes the shift well defined for negative samples, so -2 becomes 0xFE, 0xFF.
std::vector<uint8_t> SampleBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); i++) {
    bytes[2 * i] = uint8_t(uint16_t(samples[i]));
    bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
  }
  return bytes;
}

// The library's image is copied into the vector and then freed here, so the caller owns only the
// vector. A failed creation yields an empty one.
std::vector<uint8_t> WaveImage(const D_WAVEFORMATEX& format, const void* pcm, size_t bytes) {
  void* image = nullptr;
  uint64_t size = 0;
  if (CreateTempWaveFileImage(&image, &size, &format, int(sizeof format), pcm, bytes) < 0) return {};
  std::vector<uint8_t> out(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size);
  MemFree(image);
  return out;
}

std::u16string SoundLogText() {
#if defined(_WIN32)
  const std::wstring text = Utf16Text(ReadFileBytes(g_LogFile.path));
  // wchar_t is 16 bits wide on Windows, so copying unit by unit keeps the UTF-16 text intact.
  return std::u16string(text.begin(), text.end());
#else
  return HostLogText();
#endif
}
